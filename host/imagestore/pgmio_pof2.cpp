// The POF2 objects of the image library and their file format.
//
// The reader takes the whole file (at most PGMIO_IPOF2::kMaxFileBytes),
// parses it and checks everything before it fills anything: the header
// ("FWXPOF2", version 1), every memory's namespace (0 .. 17, each once),
// name (the namespace's), dimension (1 or 2) and dimensions (none 0, at
// most PGMIO_IPOF2_DATA::kMaxMemoryBits bits), a byte count that equals
// (bits + 7) / 8, and a legacy flag that fits a byte.
#include "imagestore/pgmio_pof2.h"

#include "imagestore/imagestore.pb.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pof2_file.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "typevault/asmmdb.h"


#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace {

// is_pof2_magic() tests for exactly these seven characters and for a length byte of 7, so a text
// of another length must be changed there and in kPof2MagicBytes too.
constexpr const char* kFormat = "FWXPOF2";
// An exclusive bound: DATA::add() and check_memory() both refuse a namespace equal to it, so what
// passes the file check also passes the data object's own range test.
constexpr std::uint32_t kNspaceCount = IASMMDB::MAX_NSPACE;

// Returns false whatever happens, so a caller can set the reason and leave in one statement. A
// null `error` drops the reason.
bool fail(std::string* error, const std::string& reason)
{
    if (error != nullptr) *error = reason;
    return false;
}

// ---------------------------------------------------------------- memories and data

class MEMORY final : public PGMIO_IPOF2_MEMORY {
public:
    // Checks nothing itself: DATA::add() has settled the namespace, the dimension and the bit
    // limit before it constructs one. The bytes start as zeros and are rounded up to whole bytes,
    // so 12 bits take (12 + 7) / 8 = 2 bytes.
    MEMORY(std::uint32_t nspace, std::uint32_t dimension, std::uint32_t w0, std::uint32_t w1, std::uint32_t flags,
           std::uint64_t bits)
        : m_nspace(nspace), m_name(asmmdb_nspace_name(nspace)), m_dimension(dimension), m_w0(w0), m_w1(w1),
          m_flags(flags), m_bits(bits), m_bytes((bits + 7) / 8, 0)
    {
    }

    // The first number is the namespace itself.
    std::int32_t get_first_number() const override { return static_cast<std::int32_t>(m_nspace); }
    const std::string& get_name() const override { return m_name; }
    // Counts bits; get_byte_size() gives the rounded-up bytes.
    std::int32_t get_size_number() const override { return static_cast<std::int32_t>(m_bits); }
    std::uint32_t get_byte_size() const override { return static_cast<std::uint32_t>(m_bytes.size()); }
    std::uint8_t* get_bytes() override { return m_bytes.data(); }
    const std::uint8_t* get_bytes() const override { return m_bytes.data(); }
    // The second number carries the flags. fill_memories() casts it back to unsigned, so flags
    // with the top bit set come through the signed type unchanged.
    std::int32_t get_second_number() const override { return static_cast<std::int32_t>(m_flags); }
    std::uint32_t get_dimension() const override { return m_dimension; }
    // m_w0 serves both dimensions, so the getters of the other dimension answer 0 instead of a
    // misleading width.
    std::uint32_t get_width() const override { return m_dimension == 1 ? m_w0 : 0; }
    std::uint32_t get_data_width() const override { return m_dimension == 2 ? m_w0 : 0; }
    std::uint32_t get_add_width() const override { return m_dimension == 2 ? m_w1 : 0; }

private:
    std::uint32_t m_nspace;
    std::string m_name;
    std::uint32_t m_dimension;
    // The width of a one-dimensional memory, the data width of a two-dimensional one.
    std::uint32_t m_w0;
    // The address width of a two-dimensional memory; add_memory_1d() passes 0 for it.
    std::uint32_t m_w1;
    std::uint32_t m_flags;
    std::uint64_t m_bits;
    // Sized once; never resized, so the bytes stay in place.
    std::vector<std::uint8_t> m_bytes;
};

// Owns its memories, at most one per namespace. Memories can be added until finish_layout()
// succeeds; after that the set is fixed, while the bytes stay writable through get_memory().
class DATA final : public PGMIO_IPOF2_DATA {
public:
    // Null when the namespace is not held. The pointer belongs to this object and stays valid
    // while more memories are added, because the map holds pointers and nothing here removes an
    // entry.
    PGMIO_IPOF2_MEMORY* get_memory(std::uint32_t nspace) override
    {
        auto it = m_memories.find(nspace);
        return it == m_memories.end() ? nullptr : it->second.get();
    }
    const PGMIO_IPOF2_MEMORY* get_memory(std::uint32_t nspace) const override
    {
        auto it = m_memories.find(nspace);
        return it == m_memories.end() ? nullptr : it->second.get();
    }
    bool add_memory_1d(std::uint32_t nspace, std::uint32_t width, std::uint32_t flags, int mode) override
    {
        return add(nspace, 1, width, 0, flags, mode);
    }
    bool add_memory_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width, std::uint32_t flags,
                       int mode) override
    {
        return add(nspace, 2, data_width, add_width, flags, mode);
    }
    // One way: nothing sets m_finished back. A mode other than 0 changes nothing, and a second
    // call with mode 0 answers true again.
    bool finish_layout(int mode) override
    {
        if (mode != 0) return false;
        m_finished = true;
        return true;
    }
    bool is_layout_finished() const override { return m_finished; }
    // Ascending, from the order of the map. fill_memories() walks this list, so the records of a
    // file do not depend on the order in which the memories were added.
    std::vector<std::uint32_t> get_nspaces() const override
    {
        std::vector<std::uint32_t> out;
        for (const auto& [nspace, memory] : m_memories) out.push_back(nspace);
        return out;
    }
    bool empty() const { return m_memories.empty(); }

private:
    // The common path of both add methods. The refusals come before the map is touched, so false
    // leaves the object as it was.
    bool add(std::uint32_t nspace, std::uint32_t dimension, std::uint32_t w0, std::uint32_t w1, std::uint32_t flags,
             int mode)
    {
        if (mode != 0 || m_finished || nspace >= kNspaceCount || m_memories.count(nspace) != 0) return false;
        // Multiplied in 64 bits, so the limit below sees the true size. In 32 bits 65536 x 65537
        // would wrap to 65536 and could pass for a small memory.
        const std::uint64_t bits = dimension == 1 ? w0 : std::uint64_t{w0} * w1;
        if (bits == 0 || bits > kMaxMemoryBits) return false;
        m_memories.emplace(nspace, std::make_unique<MEMORY>(nspace, dimension, w0, w1, flags, bits));
        return true;
    }

    // Held by pointer, so a MEMORY keeps its address for as long as this object lives.
    std::map<std::uint32_t, std::unique_ptr<MEMORY>> m_memories;
    bool m_finished = false;
};

// ---------------------------------------------------------------- metadata

class METADATA final : public PGMIO_IPOF2_METADATA {
public:
    const std::string& get_creator() const override { return m_creator; }
    const std::string& get_device() const override { return m_device; }
    const std::string& get_icd_device() const override { return m_icd_device; }
    const std::string& get_icd_version() const override { return m_icd_version; }
    const std::string& get_comment() const override { return m_comment; }
    std::int32_t get_pofid() const override { return m_pofid; }
    // A reference into this object: a later set_debug() changes what it shows.
    const PGMIO_POF2_TEXT_PAIR& get_debug() const override { return m_debug; }
    const PGMIO_POF2_TEXT_PAIR& get_encrypted_ip() const override { return m_ip; }
    const std::string& get_project_hash() const override { return m_project_hash; }
    std::int32_t get_extra_number() const override { return m_extra_number; }

    void set_creator(const std::string& text) override { m_creator = text; }
    void set_device(const std::string& text) override { m_device = text; }
    void set_icd_device(const std::string& text) override { m_icd_device = text; }
    void set_icd_version(const std::string& text) override { m_icd_version = text; }
    void set_comment(const std::string& text) override { m_comment = text; }
    void set_pofid(std::int32_t pofid) override { m_pofid = pofid; }
    // Replaces both texts; to change one, pass the other back in, as METADATA_VIEW does. That is
    // allowed even though the argument then refers into m_debug, since the braces build a complete
    // new pair before the old one is assigned over.
    void set_debug(const std::string& first, const std::string& second) override { m_debug = {first, second}; }
    void set_encrypted_ip(const std::string& first, const std::string& second) override { m_ip = {first, second}; }
    void set_project_hash(const std::string& text) override { m_project_hash = text; }
    void set_extra_number(std::int32_t number) override { m_extra_number = number; }

private:
    std::string m_creator, m_device, m_icd_device, m_icd_version, m_comment;
    std::int32_t m_pofid = 0;
    PGMIO_POF2_TEXT_PAIR m_debug, m_ip;
    std::string m_project_hash;
    std::int32_t m_extra_number = 0;
};

// ---------------------------------------------------------------- the metadata view

class EMPTY_VSECTIONS final : public POF_IVSECTIONS {
public:
    // With a size of 0 no index is valid, which is why get() throws without looking at its
    // argument.
    std::uint64_t size() const override { return 0; }
    const POF_IVSECTION& get(std::uint64_t) const override { throw std::out_of_range("invalid vector subscript"); }
    std::uint32_t get_checksum() const override { return 0; }
};

// Shows POF2 metadata through the POF_IMETADATA2 interface. It keeps no copy: setters and getters
// go straight to the bound object, so changes made on either side are seen on the other. Items
// that POF2 metadata has no place for read as fixed empty values, and setting them ends in
// refuse().
class METADATA_VIEW final : public POF_IMETADATA2 {
public:
    // Must come before the forwarding calls, which use m_metadata without a null test. Binding
    // again redirects the view; the bound object is not owned and has to outlive its use here.
    void bind(PGMIO_IPOF2_METADATA& metadata) { m_metadata = &metadata; }

    void set_creator(const std::string& text) override { m_metadata->set_creator(text); }
    void set_device(const std::string& text) override { m_metadata->set_device(text); }
    void set_icd_device(const std::string& text) override { m_metadata->set_icd_device(text); }
    // The title is kept as the comment, so get_comment() reads it back.
    void set_title(const std::string& text) override { m_metadata->set_comment(text); }
    // Refused, not ignored, so a caller cannot believe that a value was stored which would then be
    // absent from the file.
    void set_number(std::int32_t) override { refuse(); }
    void set_tag(const std::string&) override { refuse(); }
    void set_project_hash(const std::string& text) override { m_metadata->set_project_hash(text); }
    // This interface has a single debug text, which is the first of the pair. The second is passed
    // back in so that it survives the change.
    void set_debug_text(const std::string& text) override
    {
        m_metadata->set_debug(text, m_metadata->get_debug().second);
    }
    void set_ip_text(const std::string& text) override
    {
        m_metadata->set_encrypted_ip(text, m_metadata->get_encrypted_ip().second);
    }
    // The option number is kept as the extra number of the POF2 metadata.
    void set_option_number(std::int32_t number) override { m_metadata->set_extra_number(number); }
    void set_icd_version(const std::string& text) override { m_metadata->set_icd_version(text); }
    void set_region_name(const std::string&) override { refuse(); }
    void set_design_hash(const std::string&) override { refuse(); }
    // The id is unsigned here and signed in the POF2 metadata. The casts keep the bits: 0xFFFFFFFF
    // is stored as -1 and get_pofid() gives 0xFFFFFFFF again.
    void set_pofid(std::uint32_t pofid) override { m_metadata->set_pofid(static_cast<std::int32_t>(pofid)); }
    void set_bootloader(const std::string&) override { refuse(); }

    const std::string& get_creator() const override { return m_metadata->get_creator(); }
    const std::string& get_device() const override { return m_metadata->get_device(); }
    const std::string& get_icd_device() const override { return m_metadata->get_icd_device(); }
    const std::string& get_icd_version() const override { return m_metadata->get_icd_version(); }
    const std::string& get_comment() const override { return m_metadata->get_comment(); }
    const std::string& get_region_name() const override { return m_empty; }
    const std::string& get_design_hash() const override { return m_empty; }
    std::uint32_t get_pofid() const override { return static_cast<std::uint32_t>(m_metadata->get_pofid()); }
    const std::string& get_project_hash() const override { return m_metadata->get_project_hash(); }
    const std::string& get_bootloader() const override { return m_empty; }
    // A fixed answer, since set_number() refuses and there is nothing to read.
    std::int32_t get_number() const override { return -1; }
    const std::string& get_tag() const override { return m_empty; }
    const std::string& get_debug_text() const override { return m_metadata->get_debug().first; }
    const std::string& get_ip_text() const override { return m_metadata->get_encrypted_ip().first; }
    std::int32_t get_option_number() const override { return m_metadata->get_extra_number(); }

    const POF_IVSECTIONS& get_vsections() const override { return m_no_vsections; }
    void set_vsections(const POF_IVSECTIONS&) override { refuse(); }
    void clear_vsections() override { refuse(); }

private:
    // Reports an internal error and stops. Being noreturn it relies on stop() not coming back, and
    // the setters that call it have no path after it.
    [[noreturn]] static void refuse()
    {
        MSG_INTERNAL_ERROR::report("not held by POF2 metadata", "PGMIO", __FILE__, __LINE__);
        MSG_INTERNAL_ERROR::stop();
    }

    // Null until bind(); not owned.
    PGMIO_IPOF2_METADATA* m_metadata = nullptr;
    // Gives the getters without a stored value something to return a reference to that lives as
    // long as the view.
    const std::string m_empty;
    EMPTY_VSECTIONS m_no_vsections;
};

// ---------------------------------------------------------------- reading

std::string nspace_text(std::uint32_t nspace) { return "memory of namespace " + std::to_string(nspace); }

// The checks of one memory record; "" when it passes.
std::string check_memory(const imagestore_pb::MEMORY& m, const std::set<std::uint32_t>& seen, bool with_bytes)
{
    // The range test comes first because the name lookup below needs a namespace that exists.
    if (m.nspace() >= kNspaceCount) return "unknown namespace " + std::to_string(m.nspace());
    if (seen.count(m.nspace()) != 0) return nspace_text(m.nspace()) + " appears twice";
    if (m.name() != asmmdb_nspace_name(m.nspace()))
        return nspace_text(m.nspace()) + " is named \"" + m.name() + "\", expected \"" +
               asmmdb_nspace_name(m.nspace()) + "\"";
    // Computed in 64 bits for the same reason as in DATA::add(), since the two dimensions come
    // straight from the file.
    std::uint64_t bits = 0;
    if (m.dimension() == 1) {
        // Presence counts, not value: a one-dimensional record that carries a data width of 0 is
        // refused as well. fill_memories() therefore sets just the fields of the memory's own
        // dimension.
        if (m.has_data_width() || m.has_add_width()) return nspace_text(m.nspace()) + " mixes dimensions";
        bits = m.width();
    } else if (m.dimension() == 2) {
        if (m.has_width()) return nspace_text(m.nspace()) + " mixes dimensions";
        bits = std::uint64_t{m.data_width()} * m.add_width();
    } else {
        return nspace_text(m.nspace()) + " has dimension " + std::to_string(m.dimension());
    }
    if (bits == 0) return nspace_text(m.nspace()) + " has no bits";
    if (bits > PGMIO_IPOF2_DATA::kMaxMemoryBits)
        return nspace_text(m.nspace()) + " has " + std::to_string(bits) + " bits, more than " +
               std::to_string(PGMIO_IPOF2_DATA::kMaxMemoryBits);
    // Records checked without bytes describe a layout alone and must hold none. With bytes the
    // count must match exactly: 12 bits need 2, and both 1 and 3 are refused. load_memories()
    // relies on this when it copies.
    const std::uint64_t expected = with_bytes ? (bits + 7) / 8 : 0;
    if (m.bytes().size() != expected)
        return nspace_text(m.nspace()) + " holds " + std::to_string(m.bytes().size()) + " bytes, its " +
               std::to_string(bits) + " bits need " + std::to_string(expected);
    return "";
}

bool check_file(const imagestore_pb::POF2_FILE& file, std::string& reason)
{
    // The format and version are judged first, so a file of another kind is reported as such and
    // not by some detail of its contents.
    if (!imagestore_file::check_header(file.header(), kFormat, "a programming object file", reason)) return false;
    // read() narrows the flag to a byte; without this test 256 would silently become 0.
    if (file.has_legacy() && file.legacy().flag() > 0xFF) {
        reason = "the legacy flag " + std::to_string(file.legacy().flag()) + " does not fit a byte";
        return false;
    }
    // Overwrites `reason` even on success, when it becomes empty.
    reason = imagestore_file::check_memories(file.memories());
    return reason.empty();
}

// The first bytes of a programming object file: the header record (field
// 1) opens the file, and the format text (its field 1, seven bytes) opens
// the header.
constexpr std::size_t kPof2MagicBytes = 11;

bool is_pof2_magic(const char* head, std::size_t size)
{
    // The size test guards the indexing. head[0] is the tag of the header record, and head[1] is
    // that record's length, which is left unchecked because it varies with the header's contents.
    // head[2] and head[3] are the tag and length of the format text, whose seven characters fill
    // bytes 4 to 10.
    return size >= kPof2MagicBytes && head[0] == 0x0A && head[2] == 0x0A && head[3] == 0x07 &&
           std::memcmp(head + 4, kFormat, 7) == 0;
}

// A section file: its magic, or the gzip magic of a compressed one.
bool is_section_file_magic(const char* head, std::size_t size)
{
    // The casts matter where char is signed: there the byte 0x8B reads as a negative number and
    // would not equal 0x8B.
    return (size >= 8 && std::memcmp(head, "FWXSECT1", 8) == 0) ||
           (size >= 2 && static_cast<unsigned char>(head[0]) == 0x1F && static_cast<unsigned char>(head[1]) == 0x8B);
}

// ---------------------------------------------------------------- writing

void fill_file(const PGMIO_IPOF2_METADATA& md, const PGMIO_IPOF2_DATA& data, PGMIO_IPOF2_LEGACY* legacy,
               imagestore_pb::POF2_FILE& file)
{
    // The same two values that check_header() demands on reading, so a written file passes its own
    // reader.
    file.mutable_header()->set_format(kFormat);
    file.mutable_header()->set_version(imagestore_file::kVersion);
    auto* m = file.mutable_metadata();
    m->set_creator(md.get_creator());
    m->set_device(md.get_device());
    m->set_icd_device(md.get_icd_device());
    m->set_icd_version(md.get_icd_version());
    m->set_comment(md.get_comment());
    m->set_pofid(md.get_pofid());
    m->set_debug_first(md.get_debug().first);
    m->set_debug_second(md.get_debug().second);
    m->set_ip_first(md.get_encrypted_ip().first);
    m->set_ip_second(md.get_encrypted_ip().second);
    m->set_project_hash(md.get_project_hash());
    m->set_extra_number(md.get_extra_number());
    // Without a legacy object the record is left out altogether. read() then finds has_legacy()
    // false and does not touch the legacy object it was given.
    if (legacy != nullptr) {
        file.mutable_legacy()->set_number(legacy->get_legacy_number());
        file.mutable_legacy()->set_flag(legacy->get_legacy_flag());
    }
    imagestore_file::fill_memories(data, *file.mutable_memories());
}

// ---------------------------------------------------------------- the POF2 object

class POF2 final : public PGMIO_IPOF2 {
public:
    // The caller owns the new object, as with create_metadata(); read_identity() puts both into
    // unique_ptrs.
    PGMIO_IPOF2_DATA* create_data() const override { return new DATA; }
    PGMIO_IPOF2_METADATA* create_metadata() const override { return new METADATA; }

    bool read(const std::string& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
              PGMIO_IPOF2_LEGACY* legacy, std::string* error) const override
    {
        // Needs a fresh data object: memories already held could clash with those of the file, and
        // a finished layout takes no more.
        if (!data.get_nspaces().empty() || data.is_layout_finished())
            return fail(error, "the data object already has a layout");
        std::string reason;
        std::string bytes;
        if (!imagestore_file::read_bytes(path, bytes, reason)) return fail(error, reason);
        imagestore_pb::POF2_FILE file;
        // Parsed partially and checked after, so a file without its
        // required fields fails quietly with our reason.
        if (!file.ParsePartialFromString(bytes) || !file.IsInitialized())
            return fail(error, "the contents are not a programming object file");
        if (!check_file(file, reason)) return fail(error, reason);

        // Loaded before the metadata because it is the last step that can fail. Metadata and
        // legacy values are thus set only after the image has been accepted.
        if (!imagestore_file::load_memories(file.memories(), data, reason)) return fail(error, reason);
        const auto& md = file.metadata();
        metadata.set_creator(md.creator());
        metadata.set_device(md.device());
        metadata.set_icd_device(md.icd_device());
        metadata.set_icd_version(md.icd_version());
        metadata.set_comment(md.comment());
        metadata.set_pofid(md.pofid());
        metadata.set_debug(md.debug_first(), md.debug_second());
        metadata.set_encrypted_ip(md.ip_first(), md.ip_second());
        metadata.set_project_hash(md.project_hash());
        metadata.set_extra_number(md.extra_number());
        // Both sides are optional. When the file has no legacy record, the caller's object keeps
        // its values.
        if (legacy != nullptr && file.has_legacy()) {
            legacy->set_legacy_number(file.legacy().number());
            // check_file() has made sure that the flag fits.
            legacy->set_legacy_flag(static_cast<std::uint8_t>(file.legacy().flag()));
        }
        return true;
    }

    bool write(const std::string& path, const PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data,
               PGMIO_IPOF2_LEGACY* legacy, std::string* error) const override
    {
        imagestore_pb::POF2_FILE file;
        // A null `legacy` is accepted and gives a file without a legacy record.
        fill_file(metadata, data, legacy, file);
        std::string bytes;
        if (!file.SerializeToString(&bytes)) return fail(error, "the image cannot be serialised");
        std::string reason;
        if (!imagestore_file::write_bytes(path, bytes, reason)) return fail(error, reason);
        return true;
    }

    bool read_identity(const std::string& path, std::string& part_name, std::int32_t& pofid,
                       std::string* error) const override
    {
        // Asked before the file is opened; a text that is not empty is the reason for refusing the
        // path.
        if (const std::string refusal = fio_input_refusal(path); !refusal.empty()) return fail(error, refusal);
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) return fail(error, "the file cannot be opened");
        // Eleven bytes are enough to tell the two kinds of file apart. The part name and the id
        // are assigned only on the successful paths, so a failure leaves the caller's values
        // alone.
        char head[kPof2MagicBytes] = {};
        in.read(head, sizeof head);
        // A short file gives fewer than eleven bytes. That is no error here, because the magic
        // tests take the count and look no further.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (is_pof2_magic(head, got)) {
            // read() opens the path again itself, so this stream has done its work.
            in.close();
            // An object file is read and checked in full, memories included, even though just two
            // metadata values are wanted. The temporary objects go when the block ends.
            std::unique_ptr<PGMIO_IPOF2_DATA> data(create_data());
            std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(create_metadata());
            if (!read(path, *metadata, *data, nullptr, error)) return false;
            part_name = metadata->get_device();
            pofid = metadata->get_pofid();
            return true;
        }
        if (!is_section_file_magic(head, got)) return fail(error, "the file is neither a programming object file nor a section file");
        // A file shorter than eleven bytes leaves the stream in a failed state, in which seekg()
        // does nothing. Clearing first lets the section reader start from byte 0 in that case too.
        in.clear();
        in.seekg(0);
        // Reads from `in`, so it is declared after it and destroyed before it.
        std::unique_ptr<POF_IINPUT_TRANSPORT> transport(pof_get_transport_factory()->create_input(in));
        POF_FILE_METADATA metadata;
        if (!pof_read_metadata(*transport, metadata, error)) return false;
        part_name = metadata.device;
        pofid = static_cast<std::int32_t>(metadata.pofid);
        return true;
    }

    // Returns the one view held by this object, so a second query also redirects the pointer given
    // out by the first. The result is valid while both this object and `metadata` live.
    const POF_IMETADATA2* query(PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA&) override
    {
        m_view.bind(metadata);
        return &m_view;
    }

private:
    METADATA_VIEW m_view;
};

// Has no state of its own, so a single const instance can serve all callers.
class FACTORY final : public PGMIO_IPOF2_FACTORY {
public:
    // The caller owns the result. Separate objects have separate views, so their queries do not
    // disturb one another.
    PGMIO_IPOF2* create() const override { return new POF2; }
    const PGMIO_ILEGACY_IO& get_legacy_io() const override { return imagestore_file::legacy_io(); }
    const PGMIO_ISMH_WRITER& get_smh_writer() const override { return imagestore_file::smh_writer(); }
};

}  // namespace

// ---------------------------------------------------------------- shared file parts

bool imagestore_file::check_header(const imagestore_pb::HEADER& header, const char* format, const char* what,
                                   std::string& reason)
{
    // `what` completes the message, as in "the file is not a programming object file". The format
    // is tested before the version, since a version number means nothing in a file of another
    // format.
    if (header.format() != format) {
        reason = std::string("the file is not ") + what + " (format \"" + header.format() + "\")";
        return false;
    }
    // Just the one version is read; older and newer numbers are refused alike.
    if (header.version() != kVersion) {
        reason = "unsupported version " + std::to_string(header.version());
        return false;
    }
    return true;
}

std::string imagestore_file::check_memories(const MEMORIES& memories, bool with_bytes)
{
    // Carries the namespaces passed so far from record to record, which is how check_memory()
    // finds a repeated one. The loop stops at the first bad record and returns its reason.
    std::set<std::uint32_t> seen;
    for (const auto& m : memories) {
        std::string reason = check_memory(m, seen, with_bytes);
        if (!reason.empty()) return reason;
        seen.insert(m.nspace());
    }
    return "";
}

void imagestore_file::fill_memories(const PGMIO_IPOF2_DATA& data, MEMORIES& out, bool with_bytes)
{
    // Appends to `out` without clearing it, so records already there would stay in front.
    for (std::uint32_t nspace : data.get_nspaces()) {
        const PGMIO_IPOF2_MEMORY& memory = *data.get_memory(nspace);
        auto* m = out.Add();
        m->set_nspace(nspace);
        m->set_name(memory.get_name());
        m->set_dimension(memory.get_dimension());
        // Only the fields of the memory's dimension are set, because check_memory() treats the
        // mere presence of the others as an error.
        if (memory.get_dimension() == 1) {
            m->set_width(memory.get_width());
        } else {
            m->set_data_width(memory.get_data_width());
            m->set_add_width(memory.get_add_width());
        }
        m->set_flags(static_cast<std::uint32_t>(memory.get_second_number()));
        // Without bytes the field is still set, to an empty text, which matches the size of 0 that
        // check_memory() expects when told the same.
        if (with_bytes)
            m->set_bytes(reinterpret_cast<const char*>(memory.get_bytes()), memory.get_byte_size());
        else
            m->set_bytes("");
    }
}

// Expects records that check_memories() has passed. Adds them in file order and then closes the
// layout. A refusal returns at once, with the earlier memories still in `data` and the layout
// open.
bool imagestore_file::load_memories(const MEMORIES& memories, PGMIO_IPOF2_DATA& data, std::string& reason)
{
    for (const auto& m : memories) {
        const bool added = m.dimension() == 1
                               ? data.add_memory_1d(m.nspace(), m.width(), m.flags(), 0)
                               : data.add_memory_2d(m.nspace(), m.data_width(), m.add_width(), m.flags(), 0);
        // Checked before; a data object of another kind may still refuse.
        if (!added) {
            reason = nspace_text(m.nspace()) + " cannot be added to the data object";
            return false;
        }
        // Copies as many bytes as the record holds, with no length test here: the checked byte
        // count equals the size the new memory was given. A record without bytes copies nothing
        // and leaves the memory as it was created.
        std::copy(m.bytes().begin(), m.bytes().end(), data.get_memory(m.nspace())->get_bytes());
    }
    // Closes the layout, so the namespaces and sizes of a loaded image can no longer be added to.
    data.finish_layout(0);
    return true;
}

bool imagestore_file::read_bytes(const std::string& path, std::string& bytes, std::string& reason)
{
    if (const std::string refusal = fio_input_refusal(path); !refusal.empty()) {
        reason = refusal;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        reason = "the file cannot be opened";
        return false;
    }
    std::unique_ptr<POF_IINPUT_TRANSPORT> transport(pof_get_transport_factory()->create_input(in));
    // The size limit goes to the transport, which applies it while reading and supplies the reason
    // itself on failure.
    return transport->read_all(bytes, PGMIO_IPOF2::kMaxFileBytes, reason);
}

bool imagestore_file::write_bytes(const std::string& path, const std::string& bytes, std::string& reason)
{
    // The same limit as in read_bytes(), so a file that could not be read back is not written.
    // Tested before the target is touched.
    if (bytes.size() > PGMIO_IPOF2::kMaxFileBytes) {
        reason = "the file would exceed " + std::to_string(PGMIO_IPOF2::kMaxFileBytes) + " bytes";
        return false;
    }
    return fio_write_file(
        FIO_PATH(path),
        [&](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Hands the stream's state back, so a failed write makes the whole operation fail
            // instead of being taken for a complete file.
            return static_cast<bool>(out);
        },
        &reason);
}

const PGMIO_IPOF2_FACTORY* pgmio_pof2_get_factory()
{
    // Built on the first call, which the language makes safe between threads, and kept until the
    // program ends. Callers share it and must not delete it.
    static const FACTORY factory;
    return &factory;
}
