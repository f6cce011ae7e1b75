// SMH descriptions and SMH sector stores (pof_smh.h).
#include "sectionfile/pof_smh.h"

#include "sectionfile/pof_impl.h"
#include "sectionfile/sectionfile.pb.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace sectionfile_detail {
namespace {

// A store of all images holds at most this many section bytes together.
constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{1} << 30;

// Entry i of a vector of these belongs to sector i of the layout; nothing in the struct names its
// sector, so the order of the vector must follow the layout's sectors.
struct OFFSETS {
    std::uint32_t address;
    std::uint32_t data_bit;
};

// The parsed form of a description. The layout data is held through a shared pointer, so stores
// and converters made from it keep the data alive after the description is deleted.
class SMH_DESCRIPTION final : public POF_ISMH_DESCRIPTION {
public:
    SMH_DESCRIPTION(std::shared_ptr<const LAYOUT_DATA> data, std::vector<OFFSETS> offsets, bool has_converter)
        : m_layout(std::move(data)), m_offsets(std::move(offsets)), m_has_converter(has_converter)
    {
    }
    const POF_ILAYOUT& get_layout() const override { return m_layout; }
    const LAYOUT& layout() const { return m_layout; }
    const std::vector<OFFSETS>& offsets() const { return m_offsets; }
    bool has_converter() const { return m_has_converter; }

private:
    LAYOUT m_layout;
    // Empty without a converter, otherwise exactly one entry per sector; parse_smh_description
    // refuses any other count.
    std::vector<OFFSETS> m_offsets;
    bool m_has_converter;
};

// The sector number of (kind, x, y, druvel name) in a layout; -1 when none.
// Locations are never enabled in an SMH store, so every sector is named
// "N/A".
std::int32_t sector_number(const LAYOUT_DATA& layout, POF_SECTOR_TYPE kind, std::int32_t x, std::int32_t y,
                           const std::string& name)
{
    if (name != "N/A") return -1;
    // The position in the layout is the sector number used throughout: it also indexes the images'
    // sectors and the converter's offsets. When two sectors share an identity, the first one is
    // found.
    for (std::size_t i = 0; i < layout.sectors.size(); ++i) {
        const SECTOR_DESC& d = layout.sectors[i];
        if (d.type == kind && d.x0 == x && d.x1 == y) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Holds its own copy of the offsets and a share of the layout, so it does not refer back to the
// description.
class CONVERTER final : public POF_ISMH_COORDINATE_CONVERTER {
public:
    CONVERTER(std::shared_ptr<const LAYOUT_DATA> layout, std::vector<OFFSETS> offsets)
        : m_layout(std::move(layout)), m_offsets(std::move(offsets))
    {
    }
    bool get_offsets(std::int32_t sector, std::uint32_t& address, std::uint32_t& data_bit) const override
    {
        // On failure both outputs keep their old values. A sector number of -1 from sector_number
        // ends here, which is how convert learns that the sector is unknown.
        if (sector < 0 || static_cast<std::size_t>(sector) >= m_offsets.size()) return false;
        address = m_offsets[static_cast<std::size_t>(sector)].address;
        data_bit = m_offsets[static_cast<std::size_t>(sector)].data_bit;
        return true;
    }
    void convert(POF_SECTOR_TYPE kind, std::int32_t x, std::int32_t y, std::uint32_t nspace, std::int32_t& address,
                 std::int32_t& data_bit, const std::string& name, std::int32_t& sector, bool& converted) const override
    {
        // Set before the namespace is looked at, so a caller asking about another namespace still
        // gets the sector number, with converted false.
        sector = sector_number(*m_layout, kind, x, y, name);
        std::uint32_t add = 0, bit = 0;
        converted = nspace == POF_SECTION::CRAM && get_offsets(sector, add, bit);
        if (!converted) return;
        // Offsets are added modulo 2^32, as the device's coordinates are.
        address = static_cast<std::int32_t>(static_cast<std::uint32_t>(address) + add);
        // The sum is made in unsigned arithmetic because signed overflow is undefined. For
        // example, a data bit of -1 with an offset of 5 becomes 0xFFFFFFFF + 5, which wraps to 4.
        data_bit = static_cast<std::int32_t>(static_cast<std::uint32_t>(data_bit) + bit);
    }

private:
    std::shared_ptr<const LAYOUT_DATA> m_layout;
    std::vector<OFFSETS> m_offsets;
};

// The CRAM section of a CORE sector in use; null otherwise.
const POF_ISECTION* core_cram(const POF_ISECTIONS* sector)
{
    // A null sector is accepted because get_sector answers null for an image or index out of
    // range; the callers' loops depend on this.
    if (!sector || !sector->is_in_use() || sector->get_id().get_sector_type() != POF_SECTOR::CORE) return nullptr;
    return sector->get_section_by_kind(POF_SECTION::CRAM);
}

// Counts byte by byte, so alignment and byte order do not matter: the bytes 0x03 and 0x80 give 2 +
// 1 = 3.
std::uint64_t bits_set(const std::uint8_t* bytes, std::size_t n)
{
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += static_cast<std::uint64_t>(std::popcount(bytes[i]));
    return count;
}

class SMH_SECTORS;

// A view over the store that caches nothing: each call walks the sections again, so changes
// written through get_sector show in the next answer.
class SMH final : public POF_ISMH {
public:
    explicit SMH(const SMH_SECTORS& store) : m_store(store) {}
    std::string get_data() const override;
    std::uint64_t get_sensitive_bits(std::int32_t image) const override;
    std::uint64_t get_design_sensitive_bits() const override;
    std::uint64_t get_device_cram_bits() const override;

private:
    const SMH_SECTORS& m_store;
};

class SMH_SECTORS final : public POF_ISMH_SECTORS {
public:
    // The image count must already be checked, as create_smh_sectors does, since a negative one
    // would turn into a huge size here. Passing *this to m_smh before the store is complete is
    // fine because SMH only binds the reference.
    SMH_SECTORS(const SMH_DESCRIPTION& description, std::int32_t images)
        : m_layout(description.layout().data()), m_regions(static_cast<std::size_t>(images), -1), m_smh(*this)
    {
        // Every image is a separate sector set of the same layout, so sector s has the same
        // sections and sizes in each of them. The counts over several images rely on that.
        for (std::int32_t k = 0; k < images; ++k)
            m_images.emplace_back(create_sector_set(description.layout()));
        if (description.has_converter()) m_converter = std::make_unique<CONVERTER>(m_layout, description.offsets());
    }

    std::int32_t get_sector_count() const override { return static_cast<std::int32_t>(m_layout->sectors.size()); }
    POF_ISECTIONS* get_sector(std::int32_t index, std::int32_t image) override
    {
        // Only the image is checked here; the sector set itself answers null for an index out of
        // range.
        return image_ok(image) ? m_images[static_cast<std::size_t>(image)]->get_sector(index) : nullptr;
    }
    const POF_ISECTIONS* get_sector(std::int32_t index, std::int32_t image) const override
    {
        return image_ok(image) ? m_images[static_cast<std::size_t>(image)]->get_sector(index) : nullptr;
    }
    std::int32_t get_n_images() const override { return static_cast<std::int32_t>(m_images.size()); }
    bool tag_image(std::int32_t image, std::int32_t region_id) override
    {
        if (!image_ok(image)) return false;
        m_regions[static_cast<std::size_t>(image)] = region_id;
        return true;
    }
    std::int32_t get_image_region(std::int32_t image) const override
    {
        return image_ok(image) ? m_regions[static_cast<std::size_t>(image)] : -1;
    }
    const POF_ISMH* get_smh() const override { return &m_smh; }
    std::int32_t get_sector_number(POF_SECTOR_TYPE kind, std::int32_t x, std::int32_t y,
                                   const std::string& name) const override
    {
        return sector_number(*m_layout, kind, x, y, name);
    }
    const POF_ISMH_COORDINATE_CONVERTER* get_coordinate_converter() const override { return m_converter.get(); }

    const LAYOUT_DATA& layout() const { return *m_layout; }

private:
    bool image_ok(std::int32_t image) const { return image >= 0 && image < get_n_images(); }

    std::shared_ptr<const LAYOUT_DATA> m_layout;
    std::vector<std::unique_ptr<POF_ISECTORS>> m_images;
    std::vector<std::int32_t> m_regions;
    std::unique_ptr<CONVERTER> m_converter;
    // Refers back to the store that contains it, so it is valid only while that store stays alive
    // at the same address.
    SMH m_smh;
};

std::string SMH::get_data() const
{
    sectionfile_pb::SMH_DATA data;
    data.set_family(m_store.layout().family);
    data.set_device(m_store.layout().device);
    for (std::int32_t k = 0; k < m_store.get_n_images(); ++k) {
        // An entry is added even for an image without CRAM, so entry k is always image k. Untagged
        // images carry region -1.
        sectionfile_pb::SMH_IMAGE* image = data.add_images();
        image->set_region_id(m_store.get_image_region(k));
        // The CRAM sections are written in sector order without their sector numbers; sectors that
        // core_cram refuses leave no placeholder.
        for (std::int32_t s = 0; s < m_store.get_sector_count(); ++s)
            if (const POF_ISECTION* cram = core_cram(m_store.get_sector(s, k)))
                image->add_cram(reinterpret_cast<const char*>(cram->get_data()), cram->get_type().get_num_bytes());
    }
    return data.SerializeAsString();
}

std::uint64_t SMH::get_sensitive_bits(std::int32_t image) const
{
    // An image out of range yields 0, not an error, because every sector lookup then returns null.
    std::uint64_t count = 0;
    for (std::int32_t s = 0; s < m_store.get_sector_count(); ++s)
        if (const POF_ISECTION* cram = core_cram(m_store.get_sector(s, image)))
            count += bits_set(cram->get_data(), cram->get_type().get_num_bytes());
    return count;
}

// Combines the images with OR before counting, so a bit set in several images counts once: 0x03 in
// one and 0x06 in another give 0x07, thus 3 bits, where adding the images' counts would give 4.
std::uint64_t SMH::get_design_sensitive_bits() const
{
    std::uint64_t count = 0;
    std::vector<std::uint8_t> any;
    for (std::int32_t s = 0; s < m_store.get_sector_count(); ++s) {
        // Image 0 stands for all images in deciding whether the sector has CRAM and how large it
        // is. In a store without images this is null for every sector, and the result is 0.
        const POF_ISECTION* first = core_cram(m_store.get_sector(s, 0));
        if (!first) continue;
        const std::size_t n = first->get_type().get_num_bytes();
        // Cleared for each sector, both to drop the previous sector's bits and to fit this one's
        // size.
        any.assign(n, 0);
        for (std::int32_t k = 0; k < m_store.get_n_images(); ++k) {
            // Used without a null check: all images share one layout and enable no location, so a
            // section found in image 0 exists with the same size in image k.
            const std::uint8_t* bytes = core_cram(m_store.get_sector(s, k))->get_data();
            for (std::size_t i = 0; i < n; ++i) any[i] |= bytes[i];
        }
        count += bits_set(any.data(), n);
    }
    return count;
}

// The CORE sectors in use are the fixed ones (an SMH store enables no
// location): counted from the layout, so a store without images counts
// them too.
std::uint64_t SMH::get_device_cram_bits() const
{
    std::uint64_t count = 0;
    for (const SECTOR_DESC& d : m_store.layout().sectors) {
        if (d.type != POF_SECTOR::CORE || d.fixed == nullptr) continue;
        // Widened to 64 bits before the multiplication; a CRAM section of 1000 bytes adds 8000
        // bits.
        for (const auto& section : d.fixed->sections)
            if (section->get_kind() == POF_SECTION::CRAM) count += std::uint64_t{section->get_num_bytes()} * 8;
    }
    return count;
}

// The section bytes of one sector set of the layout (a location at its
// largest option).
std::uint64_t set_bytes(const LAYOUT_DATA& layout)
{
    auto type_bytes = [](const SECTOR_TYPE* t) {
        std::uint64_t n = 0;
        if (t)
            for (const auto& s : t->sections) n += s->get_num_bytes();
        return n;
    };
    std::uint64_t total = 0;
    for (const SECTOR_DESC& d : layout.sectors) {
        // Starts from the fixed sections, or 0 without any, and takes the largest candidate
        // instead of their sum: options of 100 and 250 bytes with no fixed type add 250.
        std::uint64_t most = type_bytes(d.fixed);
        for (const auto& [druvel, t] : d.options) most = std::max(most, type_bytes(t));
        total += most;
    }
    return total;
}

}  // namespace

POF_ISMH_DESCRIPTION* parse_smh_description(const std::string& bytes, int flag, std::string& error)
{
    if (flag != 1) {
        error = "unknown SMH description form " + std::to_string(flag);
        return nullptr;
    }
    auto data = parse_layout_data(bytes, true, error);
    if (!data) return nullptr;
    if (data->kind != "smh") {
        error = "the layout is of kind \"" + data->kind + "\", not an SMH description";
        return nullptr;
    }
    // The bytes are parsed a second time because the coordinates are read from the message itself,
    // not from the layout data.
    sectionfile_pb::LAYOUT msg;
    msg.ParseFromString(bytes);  // parsed above already
    std::vector<OFFSETS> offsets;
    const bool has_converter = msg.smh_coordinates_size() > 0;
    // An exact match is needed because offsets are found by sector number alone; 5 entries for 6
    // sectors are refused. No entries at all is valid and means no converter.
    if (has_converter && static_cast<std::size_t>(msg.smh_coordinates_size()) != data->sectors.size()) {
        error = "the coordinate converter has " + std::to_string(msg.smh_coordinates_size()) +
                " entries for " + std::to_string(data->sectors.size()) + " sectors";
        return nullptr;
    }
    for (const auto& c : msg.smh_coordinates()) offsets.push_back(OFFSETS{c.address(), c.data_bit()});
    return new SMH_DESCRIPTION(std::move(data), std::move(offsets), has_converter);
}

POF_ISMH_SECTORS* create_smh_sectors(const POF_ISMH_DESCRIPTION& description, std::int32_t images)
{
    // Another implementation of the interface is refused with null, since the store needs the
    // layout data and offsets that only this class offers.
    const auto* ours = dynamic_cast<const SMH_DESCRIPTION*>(&description);
    if (!ours || images < 0 || images > POF_IIO_FACTORY::kMaxSmhImages) return nullptr;
    // Checked before anything is allocated. A set of 2^28 bytes allows 4 images, exactly 2^30
    // bytes, while 5 give null. The range check above comes first, so the cast never sees a
    // negative count.
    if (set_bytes(*ours->layout().data()) * static_cast<std::uint64_t>(images) > kMaxStoreBytes) return nullptr;
    return new SMH_SECTORS(*ours, images);
}

}  // namespace sectionfile_detail
