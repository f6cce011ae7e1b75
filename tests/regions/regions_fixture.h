#pragma once
// Doubles shared by the region tests: listener masks over a bit-model
// device (zeroed CRAM, ERAM and HIPI masks per region and core sector),
// partitions that answer only their count and names, and the storage that
// the bit model's masks are sized to.
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitmodel/asmm_instance.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace regions_test {

// Listener masks: per core sector with a sector type and per region a
// zeroed CRAM, ERAM and HIPI mask where the sector type has the namespace.
class FAKE_MASKS final : public ASM2_IBIT_LISTENER::IMASKS {
public:
    class SECTOR final : public ASM2_IBIT_LISTENER::ISECTOR_MASKS {
    public:
        ASMM_IMASK* get_mask(std::uint32_t nspace, int region) const override
        {
            auto it = masks.find(nspace);
            return it == masks.end() ? nullptr : it->second.at(static_cast<std::size_t>(region)).get();
        }
        std::uint32_t get_nmasks(std::uint32_t nspace) const override
        {
            return nspace == IASMMDB::CRAM ? nmasks : 0;
        }
        std::map<std::uint32_t, std::vector<std::unique_ptr<ASMM_IMASK>>> masks;
        std::uint32_t nmasks = 0;
    };

    FAKE_MASKS(ASMM_IDEVICE& device, int nregions) : m_type(device.get_type())
    {
        for (std::uint32_t x = 0; x < m_type.get_num_x0(); ++x)
            for (std::uint32_t y = 0; y < m_type.get_num_x1(); ++y) {
                SECTOR& s = m_sectors[{x, y}];
                s.nmasks = static_cast<std::uint32_t>(nregions);
                ASMM_ISECTOR& sector = device.get_sector(IASMMDB::CORE, x, y, ASMMDB_SYMBOL());
                if (!sector.get_sector_type()) continue;
                for (std::uint32_t nspace : {std::uint32_t{IASMMDB::CRAM}, std::uint32_t{IASMMDB::ERAM}, std::uint32_t{IASMMDB::HIPI}}) {
                    if (!sector.get_sector_type()->get_nspaces().count(nspace)) continue;
                    for (int r = 0; r < nregions; ++r)
                        s.masks[nspace].emplace_back(sector.get_owned_mask(nspace));
                }
            }
    }
    const ASMMDB_ITYPE_DEVICE& get_device_type() const override { return m_type; }
    ASM2_IBIT_LISTENER::ISECTOR_MASKS* get_sector_masks(std::uint32_t kind, std::uint32_t x,
                                                         std::uint32_t y) const override
    {
        if (kind != IASMMDB::CORE || without_sectors) return nullptr;
        return const_cast<SECTOR*>(&m_sectors.at({x, y}));
    }
    SECTOR& sector(std::uint32_t x, std::uint32_t y) { return m_sectors.at({x, y}); }
    bool without_sectors = false;

private:
    const ASMMDB_ITYPE_DEVICE& m_type;
    std::map<std::pair<std::uint32_t, std::uint32_t>, SECTOR> m_sectors;
};

// PR partitions named "root", "p1", ...: only the count and names are read.
class FAKE_PARTITIONS final : public ASM2_IPARTITIONS {
public:
    explicit FAKE_PARTITIONS(int n)
    {
        for (int i = 0; i < n; ++i) m_names.push_back(i == 0 ? "root" : "p" + std::to_string(i));
    }
    int get_nregions() const override { return static_cast<int>(m_names.size()); }
    int get_partition_by_symbol(std::uint32_t) const override { return -1; }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t) const override { return m_none; }
    const std::string& get_partition_name(int p) const override { return m_names.at(static_cast<std::size_t>(p)); }
    const std::vector<VSYM>& get_blocks(int) const override { return m_blocks; }
    const std::vector<std::uint32_t>& get_routing_elements(int) const override { return m_ids; }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int) const override { return m_routing; }
    const std::vector<std::uint32_t>& get_power_tiles(int) const override { return m_ids; }
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { return m_info; }

private:
    std::vector<std::string> m_names;
    std::vector<int> m_none;
    std::vector<VSYM> m_blocks;
    std::vector<std::uint32_t> m_ids;
    std::vector<DBCM_REGIONS::ROUTING_BLOCK> m_routing;
    ASM2_PROJECT_REVISION_INFO m_info;
};

// Storage of every two-dimensional namespace of the device's core
// sectors, attached to the bit-model sectors (masks are sized to it).
struct STORAGE {
    explicit STORAGE(ASMM_IDEVICE& device)
    {
        const ASMMDB_ITYPE_DEVICE& type = device.get_type();
        for (std::uint32_t x = 0; x < type.get_num_x0(); ++x)
            for (std::uint32_t y = 0; y < type.get_num_x1(); ++y) {
                ASMM_ISECTOR& sector = device.get_sector(IASMMDB::CORE, x, y, ASMMDB_SYMBOL());
                if (!sector.get_sector_type()) continue;
                for (const auto& [nspace, desc] : sector.get_sector_type()->get_nspaces()) {
                    if (desc.get_size() != 2) continue;
                    const std::size_t bytes = (desc.get_bit_count() + 7) / 8;
                    std::vector<std::uint8_t>& values = buffers.emplace_back(bytes);
                    std::vector<std::uint8_t>& defined = buffers.emplace_back(bytes);
                    sector.attach_storage_2d(nspace, desc.get_data_width(), desc.get_add_width(), values.data(),
                                             defined.data());
                }
            }
    }
    std::deque<std::vector<std::uint8_t>> buffers;
};

// The number of set bits of a mask.
inline int count_set_bits(const ASMM_IMASK& mask)
{
    int n = 0;
    for (std::uint32_t i = 0; i < mask.get_width(); ++i) n += (mask.get_data()[i / 8] >> (i % 8)) & 1;
    return n;
}

// A type factory, a bit-model instance and a device of it with storage and
// listener masks of `nregions` regions.
struct DEVICE_WORLD {
    DEVICE_WORLD(ASMMDB_ITYPE_FACTORY& factory, const char* device_name, int nregions)
        : instance(bitmodel_create_iinstance(factory)),
          device(instance->get_value_factory().create_device(factory.get_symbols()->get_symbol(device_name))),
          storage(*device),
          masks(*device, nregions)
    {
    }
    // The listener's mask of a region for the namespace of `position` in
    // core sector (x, y).
    ASMM_IMASK& mask(int region, std::uint32_t x, std::uint32_t y, std::uint32_t nspace)
    {
        return *masks.sector(x, y).get_mask(nspace, region);
    }
    void own(int region, std::uint32_t x, std::uint32_t y, ASMMDB_TYPE_DPOS position)
    {
        mask(region, x, y, position.get_nspace()).set_bit(position, true);
    }

    std::unique_ptr<ASMM_IINSTANCE> instance;
    std::unique_ptr<ASMM_IDEVICE> device;
    STORAGE storage;
    FAKE_MASKS masks;
};

}  // namespace regions_test
