// The legacy programming files of the image library: mask files, partial
// masks, legacy images and SMH data (pgmio_legacy.h).
//
// The readers take the whole file, parse it and check everything before
// they fill anything: the header ("FWXMSK" for a mask file, "FWXPMSK" for
// a partial mask, version 1), one form of PR bitstream id, mask sections
// (identifier once, reserved 0, width 1 .. kMaxWidth, (width + 7) / 8
// bytes), and for a partial mask the memories of the image as a POF2 file
// has them (a mask file has none).
#include "imagestore/pgmio_legacy.h"

#include "deflatewrap/deflatewrap.h"
#include "imagestore/imagestore_legacy.pb.h"
#include "imagestore/pgmio_pof2.h"
#include "imagestore/pof2_file.h"

#include <memory>
#include <set>

namespace {

constexpr const char* kMaskFormat = "FWXMSK";
constexpr const char* kPartialFormat = "FWXPMSK";
constexpr const char* kSmhFormat = "FWXSMH";

bool fail(std::string* error, const std::string& reason)
{
    // A null `error` means that the caller does not want the reason.
    if (error != nullptr) *error = reason;
    return false;
}

// Rounds up to whole bytes: 8 bits need 1, 9 need 2. The 64-bit parameter keeps the addition from
// wrapping for large 32-bit widths.
std::size_t byte_count(std::uint64_t bits) { return static_cast<std::size_t>((bits + 7) / 8); }

// ---------------------------------------------------------------- mask files

void fill_legacy(const PGMIO_LEGACY_METADATA& md, const PGMIO_LEGACY_MASK_DATA& mask, const char* format,
                 imagestore_pb::LEGACY_FILE& file)
{
    file.mutable_header()->set_format(format);
    file.mutable_header()->set_version(imagestore_file::kVersion);
    auto* m = file.mutable_metadata();
    m->set_creator(md.creator);
    m->set_device(md.device);
    m->set_icd_device(md.icd_device);
    m->set_icd_version(md.icd_version);
    m->set_comment(md.comment);
    // The optional values are set just when present, so that a reader can tell a missing one from
    // a zero or false one.
    if (md.debug_files) m->set_debug_files(*md.debug_files);
    if (md.pr_bitstream_id32) m->set_pr_bitstream_id32(*md.pr_bitstream_id32);
    for (std::uint64_t id : md.pr_bitstream_ids64) m->add_pr_bitstream_id64(id);
    auto* d = file.mutable_mask_data();
    d->set_name(mask.name);
    for (const auto& [id, section] : mask.get_sections()) {
        auto* s = d->add_section();
        s->set_id(id);
        s->set_width(section.width);
        s->set_reserved(section.reserved);
        s->set_bytes(reinterpret_cast<const char*>(section.bytes.data()), section.bytes.size());
    }
}

bool check_legacy(const imagestore_pb::LEGACY_FILE& file, bool partial, std::string& reason)
{
    // The format text tells the two kinds apart, so a partial mask offered as a mask file stops
    // here.
    if (!imagestore_file::check_header(file.header(), partial ? kPartialFormat : kMaskFormat,
                                       partial ? "a partial mask" : "a mask file", reason))
        return false;
    // One form or neither is accepted; only the two together are refused.
    if (file.metadata().has_pr_bitstream_id32() && file.metadata().pr_bitstream_id64_size() > 0) {
        reason = "the metadata holds a 32-bit and 64-bit PR bitstream ids";
        return false;
    }
    std::set<std::uint32_t> ids;
    for (const auto& s : file.mask_data().section()) {
        const std::string what = "mask section " + std::to_string(s.id());
        // insert() reports whether the id was new, which finds duplicates wherever they stand in
        // the file.
        if (!ids.insert(s.id()).second) {
            reason = what + " appears twice";
            return false;
        }
        if (s.reserved() != 0) {
            reason = what + " has reserved value " + std::to_string(s.reserved()) + ", expected 0";
            return false;
        }
        // Zero is refused too, so an accepted section has at least one byte.
        if (s.width() == 0 || s.width() > PGMIO_LEGACY_MASK_DATA::kMaxWidth) {
            reason = what + " has width " + std::to_string(s.width());
            return false;
        }
        // load_mask_data() later hands over a bare pointer without a length, and byte_count(width)
        // bytes are copied from it. This test is what keeps that copy inside the string. A section
        // of 12 bits must hold exactly 2 bytes.
        if (s.bytes().size() != byte_count(s.width())) {
            reason = what + " holds " + std::to_string(s.bytes().size()) + " bytes, its " + std::to_string(s.width()) +
                     " bits need " + std::to_string(byte_count(s.width()));
            return false;
        }
    }
    if (!partial && file.memories_size() > 0) {
        reason = "a mask file holds no image memories";
        return false;
    }
    // An empty reason means that the memories passed.
    reason = imagestore_file::check_memories(file.memories());
    return reason.empty();
}

bool read_legacy(const std::string& path, bool partial, imagestore_pb::LEGACY_FILE& file, std::string& reason)
{
    std::string bytes;
    if (!imagestore_file::read_bytes(path, bytes, reason)) return false;
    // The partial parse accepts a message that lacks required fields, and IsInitialized() then
    // refuses it, so both kinds of damage end in the same reason here.
    if (!file.ParsePartialFromString(bytes) || !file.IsInitialized()) {
        reason = std::string("the contents are not ") + (partial ? "a partial mask" : "a mask file");
        return false;
    }
    return check_legacy(file, partial, reason);
}

// Expects a message that check_legacy() has passed. The result of add_section() is not looked at
// because unique ids, widths and reserved values have been checked by then.
void load_mask_data(const imagestore_pb::MASK_DATA& in, PGMIO_LEGACY_MASK_DATA& out)
{
    // Filled apart and moved over at the end, so sections that `out` held before are replaced, not
    // added to.
    PGMIO_LEGACY_MASK_DATA mask;
    mask.name = in.name();
    for (const auto& s : in.section())
        mask.add_section(s.id(), s.width(), s.reserved(), reinterpret_cast<const std::uint8_t*>(s.bytes().data()));
    out = std::move(mask);
}

bool write_message(const std::string& path, const google::protobuf::MessageLite& message, std::string* error,
                   std::string* written = nullptr)
{
    std::string bytes;
    if (!message.SerializeToString(&bytes)) return fail(error, "the file cannot be serialised");
    std::string reason;
    if (!imagestore_file::write_bytes(path, bytes, reason)) return fail(error, reason);
    // Hands back the very bytes that went to the file, and just after the write succeeded; on
    // failure `written` is left as it was.
    if (written) *written = std::move(bytes);
    return true;
}

class LEGACY_IO final : public PGMIO_ILEGACY_IO {
public:
    bool write(const std::string& path, const PGMIO_LEGACY_METADATA& metadata, const PGMIO_LEGACY_MASK_DATA& mask_data,
               std::string* error) const override
    {
        imagestore_pb::LEGACY_FILE file;
        fill_legacy(metadata, mask_data, kMaskFormat, file);
        return write_message(path, file, error);
    }

    bool read(const std::string& path, PGMIO_LEGACY_METADATA& metadata, PGMIO_LEGACY_MASK_DATA& mask_data,
              std::string* error) const override
    {
        imagestore_pb::LEGACY_FILE file;
        std::string reason;
        // Reading and checking end here, so a refused file leaves both of the caller's objects
        // untouched.
        if (!read_legacy(path, false, file, reason)) return fail(error, reason);
        const auto& m = file.metadata();
        PGMIO_LEGACY_METADATA md;
        md.creator = m.creator();
        md.device = m.device();
        md.icd_device = m.icd_device();
        md.icd_version = m.icd_version();
        md.comment = m.comment();
        // Copied only when present, which leaves the optional empty otherwise.
        if (m.has_debug_files()) md.debug_files = m.debug_files();
        if (m.has_pr_bitstream_id32()) md.pr_bitstream_id32 = m.pr_bitstream_id32();
        md.pr_bitstream_ids64.assign(m.pr_bitstream_id64().begin(), m.pr_bitstream_id64().end());
        metadata = std::move(md);
        load_mask_data(file.mask_data(), mask_data);
        return true;
    }

    bool write_partial(const std::string& path, const PGMIO_LEGACY_METADATA& metadata, const PGMIO_IPOF2_DATA& image,
                       const PGMIO_LEGACY_MASK_DATA& mask_data, std::string* error) const override
    {
        imagestore_pb::LEGACY_FILE file;
        fill_legacy(metadata, mask_data, kPartialFormat, file);
        // The one part that a partial mask has beyond a mask file, apart from the format text in
        // its header.
        imagestore_file::fill_memories(image, *file.mutable_memories());
        return write_message(path, file, error);
    }

    bool read_partial(const std::string& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                      PGMIO_LEGACY_MASK_DATA& mask_data, std::string* error) const override
    {
        // The memories of the file become the layout of `data`, so an object that already has
        // namespaces or a finished layout is refused before the file is opened.
        if (!data.get_nspaces().empty() || data.is_layout_finished())
            return fail(error, "the data object already has a layout");
        imagestore_pb::LEGACY_FILE file;
        std::string reason;
        if (!read_legacy(path, true, file, reason)) return fail(error, reason);
        // Comes before the metadata and the mask, so if the memories cannot be loaded those two
        // are still as the caller gave them.
        if (!imagestore_file::load_memories(file.memories(), data, reason)) return fail(error, reason);
        const auto& m = file.metadata();
        metadata.set_creator(m.creator());
        metadata.set_device(m.device());
        metadata.set_icd_device(m.icd_device());
        metadata.set_icd_version(m.icd_version());
        metadata.set_comment(m.comment());
        // The file has a value for the first half of the pair alone; the second is read back and
        // kept.
        metadata.set_debug(m.debug_files(), metadata.get_debug().second);
        load_mask_data(file.mask_data(), mask_data);
        return true;
    }

    bool write_image(const std::string& path, const PGMIO_LEGACY_IMAGE& image, std::string* error) const override
    {
        std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
        // The image brings no metadata of its own, so a newly created object goes into the file.
        // What is written is a POF2 file, not the mask form.
        std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(pof2->create_metadata());
        return pof2->write(path, *metadata, image.get_data(), nullptr, error);
    }
};

// ---------------------------------------------------------------- SMH data

class SMH_WRITER final : public PGMIO_ISMH_WRITER {
public:
    std::string get_path(const std::string& base) const override { return base + ".smh"; }

    bool write(const std::string& base, const std::uint8_t* data, std::size_t size, std::string* error) const override
    {
        std::string reason;
        // The data goes out as given, without the header and regions that the other write()
        // builds.
        if (!imagestore_file::write_bytes(get_path(base), std::string(reinterpret_cast<const char*>(data), size),
                                          reason))
            return fail(error, reason);
        return true;
    }

    std::uint32_t write(const std::string& base, const PGMIO_SMH_HEADER& header, const PGMIO_IPOF2_DATA& image,
                        const PGMIO_SMH_REGION_LIST& regions, std::string* error) const override
    {
        imagestore_pb::SMH_FILE file;
        // SMH files are written here but not read, so no check in this code matches this header.
        file.mutable_header()->set_format(kSmhFormat);
        file.mutable_header()->set_version(imagestore_file::kVersion);
        file.set_product(header.product);
        file.set_part(header.part);
        file.set_icd_device(header.icd_device);
        file.set_icd_version(header.icd_version);
        file.set_design(header.design);
        imagestore_file::fill_memories(image, *file.mutable_image_layout(), false);
        for (const auto& e : regions.get_entries()) {
            auto* r = file.add_region();
            r->set_nspace(e.nspace);
            r->set_data_bits(e.data_bits);
            r->set_addresses(e.addresses);
            r->set_region_id(e.region_id);
            // The bytes were copied and sized by PGMIO_SMH_REGION_LIST::add(), so they are written
            // without another check.
            r->set_bytes(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
        }
        std::string written;
        // The id returned is a checksum of the whole file, and kNoSensitivityId stands for
        // failure, with the reason in `error`.
        if (!write_message(get_path(base), file, error, &written)) return kNoSensitivityId;
        const auto crc = static_cast<std::uint32_t>(zlib_crc32_of(written.data(), written.size()));
        // A checksum that happens to equal the failure value is moved down by one, so that a
        // successful write is never taken for a failed one.
        return crc == kNoSensitivityId ? kNoSensitivityId - 1 : crc;
    }
};

}  // namespace

// ---------------------------------------------------------------- data objects

bool PGMIO_LEGACY_MASK_DATA::add_section(std::uint32_t id, std::uint32_t width, std::uint32_t reserved,
                                         const std::uint8_t* bytes)
{
    // A repeated id is refused rather than replacing the first section. `bytes` must point to at
    // least (width + 7) / 8 bytes, which cannot be tested here.
    if (m_sections.count(id) != 0 || width == 0 || width > kMaxWidth || reserved != 0 || bytes == nullptr)
        return false;
    SECTION s;
    s.id = id;
    s.width = width;
    s.reserved = reserved;
    // The section keeps its own copy, so the caller's buffer may go afterwards.
    s.bytes.assign(bytes, bytes + byte_count(width));
    m_sections.emplace(id, std::move(s));
    return true;
}

const PGMIO_LEGACY_MASK_DATA::SECTION* PGMIO_LEGACY_MASK_DATA::find_section(std::uint32_t id) const
{
    auto it = m_sections.find(id);
    // The pointer leads into this object's own storage; null means that there is no such section.
    return it == m_sections.end() ? nullptr : &it->second;
}

PGMIO_LEGACY_IMAGE::PGMIO_LEGACY_IMAGE()
{
    // The POF2 object serves just to make the data and is deleted at the end of the constructor;
    // the data lives on and is deleted by the destructor.
    std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
    m_data = pof2->create_data();
}

PGMIO_LEGACY_IMAGE::~PGMIO_LEGACY_IMAGE() { delete m_data; }

bool PGMIO_LEGACY_IMAGE::add_section_1d(std::uint32_t nspace, std::uint32_t width)
{
    // The limit is tested first, so a namespace above kLastNspace never reaches the data object.
    return nspace <= kLastNspace && m_data->add_memory_1d(nspace, width, 0, 0);
}

bool PGMIO_LEGACY_IMAGE::add_section_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width)
{
    return nspace <= kLastNspace && m_data->add_memory_2d(nspace, data_width, add_width, 0, 0);
}

PGMIO_IPOF2_MEMORY* PGMIO_LEGACY_IMAGE::get_section(std::uint32_t nspace) { return m_data->get_memory(nspace); }

bool PGMIO_SMH_REGION_LIST::add(std::uint32_t nspace, std::uint32_t data_bits, std::uint32_t addresses,
                                std::int32_t region_id, const std::uint8_t* data)
{
    // Widened before multiplying: 65536 bits by 65536 addresses is 2^32, which would wrap to 0 in
    // 32 bits. A zero on either side gives 0 and is refused below.
    const std::uint64_t bits = std::uint64_t{data_bits} * addresses;
    // A full list refuses further entries and keeps those it has.
    if (m_entries.size() >= m_capacity || bits == 0 || bits > PGMIO_LEGACY_MASK_DATA::kMaxWidth ||
        data == nullptr)
        return false;
    // `data` must hold the product rounded up to bytes: 12 bits by 3 addresses is 36 bits, so 5
    // bytes are copied.
    m_entries.push_back(ENTRY{nspace, data_bits, addresses, region_id, {data, data + byte_count(bits)}});
    return true;
}

const PGMIO_ILEGACY_IO& imagestore_file::legacy_io()
{
    // Made on the first call and shared from then on; it holds no state, so callers cannot disturb
    // one another through it.
    static const LEGACY_IO io;
    return io;
}

const PGMIO_ISMH_WRITER& imagestore_file::smh_writer()
{
    // Shared in the same way, and callers must not delete it.
    static const SMH_WRITER writer;
    return writer;
}
