/*
 * Sorts the bits set during assembly into masks per core sector and region. The constructor
 * allocates the masks for each kind that has regions. Then begin_block looks up the block's sector
 * and regions and selects the current masks, on_bit sets bits in them, and end_block drops the
 * selection. The current pointers are the only link between those calls, so a bit is recorded only
 * between the begin and end of its block. The masks gather bits over the whole run and stay owned
 * by the listener.
 */
#include "bitforge/regions/asm2_bit_listener.h"

#include "bitforge/asm2_idevice.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "internpool/internpool.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <array>
#include <memory>
#include <vector>

namespace {

using MASK_LIST = std::vector<std::unique_ptr<ASMM_IMASK>>;

// Fills a list with one fresh zeroed mask per region when the sector's
// type defines the namespace; all null otherwise.
void make_masks(ASMM_ISECTOR& sector, std::uint32_t nspace, int nregions, MASK_LIST& masks)
{
    // The list gets its full length even when the sector lacks the namespace. A valid region then
    // finds a null entry instead of raising the range error, and the mask count still equals the
    // number of regions.
    masks.resize(static_cast<std::size_t>(nregions));
    const ASMMDB_ITYPE_SECTOR* type = sector.get_type_sector();
    if (!type || type->get_nspaces().count(nspace) == 0) return;
    // The sector hands over ownership of each mask, and the list deletes it.
    for (auto& mask : masks) mask.reset(sector.get_owned_mask(nspace));
}

ASMM_IMASK* mask_at(const MASK_LIST& masks, int region)
{
    // The negative test comes first, since a cast of -1 to size_t would give a huge index.
    if (region < 0 || static_cast<std::size_t>(region) >= masks.size())
        MODULE_INTERNAL_ERROR("region < masks.size()");
    return masks[static_cast<std::size_t>(region)].get();
}

// The PR masks of one core sector: CRAM, ERAM and HIPI per region.
class PR_SECTOR_MASKS final : public ASM2_IBIT_LISTENER::ISECTOR_MASKS {
public:
    static constexpr std::array<std::uint32_t, 3> kNspaces{IASMMDB::CRAM, IASMMDB::ERAM, IASMMDB::HIPI};

    PR_SECTOR_MASKS(ASMM_ISECTOR& sector, int nregions)
    {
        // The position in kNspaces is also the position in m_masks, which list_of relies on; a
        // further namespace needs both arrays enlarged.
        for (std::size_t k = 0; k < kNspaces.size(); ++k) make_masks(sector, kNspaces[k], nregions, m_masks[k]);
    }
    ASMM_IMASK* get_mask(std::uint32_t nspace, int region) const override
    {
        const MASK_LIST* list = list_of(nspace);
        // A namespace that is not recorded gives null before the region is looked at, so a bad
        // region number raises the error only for recorded namespaces.
        return list ? mask_at(*list, region) : nullptr;
    }
    std::uint32_t get_nmasks(std::uint32_t nspace) const override
    {
        const MASK_LIST* list = list_of(nspace);
        return list ? static_cast<std::uint32_t>(list->size()) : 0;
    }

private:
    const MASK_LIST* list_of(std::uint32_t nspace) const
    {
        for (std::size_t k = 0; k < kNspaces.size(); ++k)
            if (kNspaces[k] == nspace) return &m_masks[k];
        return nullptr;
    }

    std::array<MASK_LIST, 3> m_masks;
};

// The ASD masks of one core sector: CRAM per region.
class ASD_SECTOR_MASKS final : public ASM2_IBIT_LISTENER::ISECTOR_MASKS {
public:
    ASD_SECTOR_MASKS(ASMM_ISECTOR& sector, int nregions) { make_masks(sector, IASMMDB::CRAM, nregions, m_cram); }
    ASMM_IMASK* get_mask(std::uint32_t nspace, int region) const override
    {
        return nspace == IASMMDB::CRAM ? mask_at(m_cram, region) : nullptr;
    }
    std::uint32_t get_nmasks(std::uint32_t nspace) const override
    {
        return nspace == IASMMDB::CRAM ? static_cast<std::uint32_t>(m_cram.size()) : 0;
    }

private:
    MASK_LIST m_cram;
};

// The sector masks of every core sector of a device, [x][y].
template <class SECTOR_MASKS>
class ASM2_BIT_LISTENER_MASKS final : public ASM2_IBIT_LISTENER::IMASKS {
public:
    // The sectors are used only while the masks are made; afterwards just the device type is
    // referenced. A 4 by 5 grid with 3 regions holds up to 180 PR masks (20 sectors, 3 regions, 3
    // namespaces) and up to 60 ASD masks.
    ASM2_BIT_LISTENER_MASKS(ASMM_IDEVICE& device, int nregions) : m_device_type(device.get_type())
    {
        const std::uint32_t nx = m_device_type.get_num_x0();
        const std::uint32_t ny = m_device_type.get_num_x1();
        m_grid.resize(nx);
        for (std::uint32_t x = 0; x < nx; ++x) {
            m_grid[x].reserve(ny);
            for (std::uint32_t y = 0; y < ny; ++y)
                m_grid[x].push_back(
                    std::make_unique<SECTOR_MASKS>(device.get_sector(IASMMDB::CORE, x, y, ASMMDB_SYMBOL()), nregions));
        }
    }
    const ASMMDB_ITYPE_DEVICE& get_device_type() const override { return m_device_type; }
    ASM2_IBIT_LISTENER::ISECTOR_MASKS* get_sector_masks(std::uint32_t kind, std::uint32_t x,
                                                         std::uint32_t y) const override
    {
        if (kind != IASMMDB::CORE) return nullptr;
        // x is tested first, so m_grid[x] is not evaluated for a column that does not exist.
        if (x >= m_grid.size() || y >= m_grid[x].size()) MODULE_INTERNAL_ERROR("x < m_x_size && y < m_y_size");
        return m_grid[x][y].get();
    }

private:
    const ASMMDB_ITYPE_DEVICE& m_device_type;
    std::vector<std::vector<std::unique_ptr<SECTOR_MASKS>>> m_grid;
};

class ASM2_BIT_LISTENER final : public ASM2_IBIT_LISTENER {
public:
    ASM2_BIT_LISTENER(ASM2_IDEVICE& device, ASMM_IINSTANCE& instance, const ASM2_IPARTITIONS& pr,
                      const ASM2_IPARTITIONS& asd)
        : m_instance(instance), m_pr_partitions(pr), m_asd_partitions(asd)
    {
        ASMM_IDEVICE* asmm_device = device.get_asmm_device(instance);
        MODULE_ASSERT(asmm_device != NULL);
        // With no regions the pointer stays null. That switches the kind off in begin_block and
        // on_bit, and the matching getter returns null.
        if (pr.get_nregions() != 0)
            m_pr_masks = std::make_unique<ASM2_BIT_LISTENER_MASKS<PR_SECTOR_MASKS>>(*asmm_device, pr.get_nregions());
        if (asd.get_nregions() != 0) {
            m_asd_masks =
                std::make_unique<ASM2_BIT_LISTENER_MASKS<ASD_SECTOR_MASKS>>(*asmm_device, asd.get_nregions());
            // Room for a block that lies in every ASD region once; clearing the vector keeps the
            // capacity, so selecting masks for later blocks need not allocate.
            m_current_asd.reserve(static_cast<std::size_t>(asd.get_nregions()));
        }
    }

    void on_bit(ASMMDB_SYMBOL, ASMMDB_SYMBOL, IASMMDB::BIT_VALUE value, ASMMDB_TYPE_DPOS position, std::int32_t,
                bool used) override
    {
        // The masks start zeroed and only gain bits, so an unset value has nothing to record and
        // does not erase an earlier set one.
        if (value == IASMMDB::BIT_UNSET) return;
        const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(position);
        if (m_pr_masks) {
            ASMM_IMASK* mask = nspace == IASMMDB::CRAM   ? m_current_cram
                               : nspace == IASMMDB::ERAM ? m_current_eram
                               : nspace == IASMMDB::HIPI ? m_current_hipi
                                                         : nullptr;
            // The mask is null for other namespaces and for blocks outside every PR region. PR
            // ignores the used flag, so unused set bits are recorded too.
            if (mask) mask->set_bit(position, true);
        }
        // A block in ASD regions 1 and 4 with a used CRAM bit sets it in both masks; the same bit
        // without the flag reaches only the PR mask. The entries need no null test because
        // begin_block adds none that are null.
        if (used && m_asd_masks && nspace == IASMMDB::CRAM)
            for (ASMM_IMASK* mask : m_current_asd) mask->set_bit(position, true);
    }

    // The current masks are cleared first: the bit model begins a block of
    // a sector type without physical blocks without ending it, and a block
    // outside every region must not inherit the previous block's masks.
    void begin_block(ASMMDB_SYMBOL, ASMMDB_SYMBOL block_uid, std::int32_t, bool) override
    {
        clear_current();
        if (!m_pr_masks && !m_asd_masks) return;
        const ASMMDB_SYMBOLS* symbols = m_instance.get_type_factory().get_symbols();
        MODULE_ASSERT(symbols != NULL);
        // The uid belongs to the type factory's symbol table, while the partitions are looked up
        // by interned id, so the block's name serves as the bridge between them.
        const VSYM name = VSYM::use(VSYM_BCM_NAMESPACE, symbols->get_name(block_uid));
        if (m_pr_masks) {
            ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector = sector_masks(*m_pr_masks, block_uid);
            const int region = m_pr_partitions.get_partition_by_symbol(name.id());
            // Both are needed: a block outside the core sectors has no sector masks, and region -1
            // would be an internal error in get_mask.
            if (sector && region >= 0) {
                m_current_cram = sector->get_mask(IASMMDB::CRAM, region);
                m_current_eram = sector->get_mask(IASMMDB::ERAM, region);
                m_current_hipi = sector->get_mask(IASMMDB::HIPI, region);
            }
        }
        if (m_asd_masks) {
            ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector = sector_masks(*m_asd_masks, block_uid);
            const std::vector<int>& regions = m_asd_partitions.get_partitions_by_symbol(name.id());
            if (sector)
                for (int region : regions)
                    if (ASMM_IMASK* mask = sector->get_mask(IASMMDB::CRAM, region)) m_current_asd.push_back(mask);
        }
    }

    // Bits that arrive after this and before the next begin_block are not recorded.
    void end_block(ASMMDB_SYMBOL) override { clear_current(); }
    void begin_sector(ASMMDB_SYMBOL) override {}
    void end_sector(ASMMDB_SYMBOL) override {}

    // The listener keeps ownership, so the returned masks must be used before it is deleted.
    IMASKS* get_pr_masks() const override { return m_pr_masks.get(); }
    IMASKS* get_asd_masks() const override { return m_asd_masks.get(); }

private:
    // Finds the masks of the sector the block sits in; null for an unknown block or one outside
    // the core sectors, which the grid does not cover.
    static ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector_masks(const IMASKS& masks, ASMMDB_SYMBOL block_uid)
    {
        const ASMMDB_ITYPE_SECTOR_ID* id = masks.get_device_type().get_sector_id(block_uid);
        if (!id || id->get_type() != IASMMDB::CORE) return nullptr;
        return masks.get_sector_masks(id->get_type(), id->get_x0(), id->get_x1());
    }

    void clear_current()
    {
        m_current_cram = m_current_eram = m_current_hipi = nullptr;
        m_current_asd.clear();
    }

    std::unique_ptr<IMASKS> m_pr_masks;
    // These point into m_pr_masks and own nothing; all three are null between blocks.
    ASMM_IMASK* m_current_cram = nullptr;
    ASMM_IMASK* m_current_eram = nullptr;
    ASMM_IMASK* m_current_hipi = nullptr;
    std::unique_ptr<IMASKS> m_asd_masks;
    std::vector<ASMM_IMASK*> m_current_asd;
    // Held by reference along with the two partition objects, so all three must outlive the
    // listener.
    ASMM_IINSTANCE& m_instance;
    const ASM2_IPARTITIONS& m_pr_partitions;
    const ASM2_IPARTITIONS& m_asd_partitions;
};

}  // namespace

ASM2_IBIT_LISTENER* asm2_bit_listener_new(ASM2_IDEVICE& device, ASMM_IINSTANCE& instance,
                                          const ASM2_IPARTITIONS& pr_partitions,
                                          const ASM2_IPARTITIONS& asd_partitions)
{
    return new ASM2_BIT_LISTENER(device, instance, pr_partitions, asd_partitions);
}
