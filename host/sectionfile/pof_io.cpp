// Reading and writing section files, and the two factories.
//
// A section file is a 20-byte header followed by the payload, a
// sectionfile_pb::SECTION_FILE in protobuf binary form:
//   bytes 0-7    the magic "FWXSECT1"
//   bytes 8-15   the payload's length, unsigned 64-bit little-endian
//   bytes 16-19  the payload's CRC-32 (zlib), unsigned 32-bit little-endian
// The whole file may be gzip-compressed; the reader recognises the gzip
// magic and inflates in memory. It stops inflating as soon as the output
// passes the length that the header declares, or the most a file of the
// layout can hold, so a small compressed file cannot make it inflate much.
#include "sectionfile/pof_impl.h"
#include "sectionfile/sectionfile.pb.h"
#include "deflatewrap/deflatewrap.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr char kMagic[8] = {'F', 'W', 'X', 'S', 'E', 'C', 'T', '1'};
constexpr std::size_t kHeaderBytes = 20;

bool fail(std::string* error, const std::string& reason)
{
    if (error != nullptr) *error = reason;
    return false;
}

bool is_gzip(std::string_view bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
           static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::uint64_t read_le(std::string_view bytes, std::size_t at, int count)
{
    std::uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// Inflates one gzip member; the output may not exceed `limit` bytes nor,
// once its header is out, the length the header declares; no bytes may
// follow the member.
bool gunzip(std::string_view in, std::string& out, std::size_t limit, std::string& error)
{
    bool header_read = false;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        error = "the decompressor cannot start";
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    out.clear();
    std::array<char, 1 << 16> chunk{};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            error = rc == Z_BUF_ERROR ? "the compressed data is truncated" : "the compressed data is corrupt";
            return false;
        }
        if (out.size() + produced > limit) {
            inflateEnd(&zs);
            error = header_read ? "the file holds bytes past its payload"
                                : "the decompressed file holds more than " + std::to_string(limit) + " bytes";
            return false;
        }
        out.append(chunk.data(), produced);
        if (!header_read && out.size() >= kHeaderBytes) {
            header_read = true;
            if (std::memcmp(out.data(), kMagic, sizeof kMagic) != 0) {
                inflateEnd(&zs);
                error = "the file is not a section file";
                return false;
            }
            const std::uint64_t length = read_le(out, 8, 8);
            if (length > limit - kHeaderBytes) {
                inflateEnd(&zs);
                error = "the file declares " + std::to_string(length) +
                        " payload bytes, more than a file of its layout holds (" + std::to_string(limit) +
                        " bytes in all)";
                return false;
            }
            limit = kHeaderBytes + static_cast<std::size_t>(length);
            if (out.size() > limit) {
                inflateEnd(&zs);
                error = "the file holds bytes past its payload";
                return false;
            }
        }
    }
    const bool trailing = zs.avail_in != 0;
    inflateEnd(&zs);
    if (trailing) {
        error = "bytes follow the compressed data";
        return false;
    }
    return true;
}

void append_le(std::string& bytes, std::uint64_t v, int count)
{
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The CRC-32 of bytes, continuing the CRC `crc` of the bytes before them.
std::uint32_t crc_of(const char* data, std::size_t size, uLong crc = crc32(0L, Z_NULL, 0))
{
    return static_cast<std::uint32_t>(zlib_crc32_of(data, size, crc));
}

// Checks the framing of a whole file; the payload is the bytes after the
// header (not copied). `payload_crc`: the payload's CRC when it was taken
// as the bytes were read.
bool unframe(std::string_view bytes, std::string& error, std::optional<std::uint32_t> payload_crc = std::nullopt)
{
    if (bytes.size() < kHeaderBytes) {
        error = bytes.empty() ? "the file is empty" : "the file is truncated inside its header";
        return false;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = "the file is not a section file";
        return false;
    }
    const std::uint64_t length = read_le(bytes, 8, 8);
    const std::uint64_t held = bytes.size() - kHeaderBytes;
    if (held < length) {
        error = "the file is truncated: " + std::to_string(held) + " of " + std::to_string(length) +
                " payload bytes";
        return false;
    }
    if (held > length) {
        error = "the file holds " + std::to_string(held - length) + " bytes past its payload";
        return false;
    }
    const auto crc = static_cast<std::uint32_t>(read_le(bytes, 16, 4));
    if ((payload_crc ? *payload_crc : crc_of(bytes.data() + kHeaderBytes, length)) != crc) {
        error = "the file is corrupt: its checksum does not match";
        return false;
    }
    return true;
}

class INPUT_TRANSPORT final : public POF_IINPUT_TRANSPORT {
public:
    explicit INPUT_TRANSPORT(std::istream& in) : m_in(in) {}
    bool read_all(std::string& bytes, std::size_t limit, std::string& error) override
    {
        bytes.clear();
        if (!m_in.good()) {
            error = "the stream cannot be read";
            return false;
        }
        // What a seekable stream holds is read in one piece straight into
        // the string; the loop below then finds its end (or reads a stream
        // of unknown size in chunks).
        std::uint64_t left = 0;
        if (!bytes_left(left, limit, error)) return false;
        if (left > 0) {
            bytes.resize(static_cast<std::size_t>(left));
            m_in.read(bytes.data(), static_cast<std::streamsize>(left));
            bytes.resize(static_cast<std::size_t>(m_in.gcount()));
        }
        m_in.clear(m_in.rdstate() & ~std::ios::failbit);
        std::array<char, 1 << 16> chunk{};
        while (m_in) {
            m_in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto got = static_cast<std::size_t>(m_in.gcount());
            if (bytes.size() + got > limit) {
                error = "the file holds more than " + std::to_string(limit) + " bytes";
                return false;
            }
            bytes.append(chunk.data(), got);
        }
        if (m_in.bad() || !m_in.eof()) {
            error = "the stream failed while reading";
            return false;
        }
        return true;
    }

    bool read_all_raw(std::unique_ptr<char[]>& bytes, std::size_t& size, std::size_t limit,
                      std::string& error) override
    {
        // What a seekable stream holds is read in one piece into a buffer
        // of its size, not filled first; any other stream, or one that
        // holds more than it said, is read through read_all.
        if (m_in.good()) {
            const std::istream::pos_type here = m_in.tellg();
            std::uint64_t left = 0;
            if (!bytes_left(left, limit, error)) return false;
            if (left > 0) {
                bytes.reset(new char[static_cast<std::size_t>(left)]);
                size = read_checked(bytes.get(), static_cast<std::size_t>(left));
                if (size == left && m_in.peek() == std::istream::traits_type::eof() && !m_in.bad()) {
                    // At its end, as read_all leaves it.
                    m_in.setstate(std::ios::failbit);
                    return true;
                }
                // Fewer or more bytes than it said: from the start again,
                // the general way (without a CRC taken on the way).
                m_crc.reset();
                m_in.clear();
                if (!m_in.seekg(here)) {
                    error = "the stream failed while reading";
                    return false;
                }
            }
        }
        return POF_IINPUT_TRANSPORT::read_all_raw(bytes, size, limit, error);
    }

    // The CRC of the bytes that read_all_raw read in one piece, from
    // byte `from` of them on (taken as each run of bytes came, while in the
    // cache); none when it read them otherwise.
    void take_crc_from(std::size_t from)
    {
        m_crc_from = from;
        m_crc.reset();
    }
    const std::optional<std::uint32_t>& crc() const { return m_crc; }

private:
    // Reads `count` bytes into `out` in runs of 256 KiB, the CRC of each
    // run (past m_crc_from) taken right after it; how many came.
    std::size_t read_checked(char* out, std::size_t count)
    {
        constexpr std::size_t kRun = std::size_t{1} << 18;
        uLong crc = crc32(0L, Z_NULL, 0);
        std::size_t done = 0;
        while (done < count) {
            const std::size_t want = std::min(kRun, count - done);
            m_in.read(out + done, static_cast<std::streamsize>(want));
            const auto got = static_cast<std::size_t>(m_in.gcount());
            // (A compressed file's CRC is the inflated bytes'.)
            if (done == 0 && is_gzip(std::string_view(out, got))) m_crc_from = std::numeric_limits<std::size_t>::max();
            if (done + got > m_crc_from) {
                const std::size_t from = std::max(done, m_crc_from);
                crc = crc_of(out + from, done + got - from, crc);
            }
            done += got;
            if (got < want) break;
        }
        if (done == count && count >= m_crc_from) m_crc = static_cast<std::uint32_t>(crc);
        return done;
    }

    // How many bytes a seekable stream holds from its position on (the
    // position kept): 0 when it cannot tell (a stream that cannot seek is
    // left without the failure of the attempt). False, with the error,
    // when that is more than `limit`.
    bool bytes_left(std::uint64_t& left, std::size_t limit, std::string& error)
    {
        left = 0;
        const std::istream::pos_type here = m_in.tellg();
        if (here == std::istream::pos_type(-1) || !m_in.seekg(0, std::ios::end)) {
            m_in.clear(m_in.rdstate() & ~std::ios::failbit);
            return true;
        }
        const std::istream::pos_type end = m_in.tellg();
        m_in.seekg(here);
        if (end == std::istream::pos_type(-1) || end <= here || !m_in.good()) return true;
        left = static_cast<std::uint64_t>(end - here);
        if (left <= limit) return true;
        error = "the file holds more than " + std::to_string(limit) + " bytes";
        return false;
    }

    std::istream& m_in;
    std::size_t m_crc_from = std::numeric_limits<std::size_t>::max();
    std::optional<std::uint32_t> m_crc;
};

// Reads a whole section file (plain or gzip, at most `limit` bytes either
// way) and checks its framing; the payload is the bytes after the header.
bool read_framed(POF_IINPUT_TRANSPORT& in, std::size_t limit, sectionfile_detail::FILE_BYTES& bytes,
                 std::string& reason)
{
    // Our transport takes the payload's CRC while it reads.
    auto* ours = dynamic_cast<INPUT_TRANSPORT*>(&in);
    if (ours) ours->take_crc_from(kHeaderBytes);
    if (!in.read_all_raw(bytes.raw, bytes.raw_size, limit, reason)) return false;
    if (is_gzip(bytes.view())) {
        if (!gunzip(bytes.view(), bytes.inflated, limit, reason)) return false;
        bytes.is_inflated = true;
        bytes.raw.reset();
        bytes.raw_size = 0;
        return unframe(bytes.view(), reason);
    }
    return unframe(bytes.view(), reason, ours ? ours->crc() : std::nullopt);
}

// Parses a payload (or a part of one) partially and checks it after, so a
// file without its required fields fails quietly with our reason.
bool parse_payload(std::string_view payload, sectionfile_pb::SECTION_FILE& file, std::string& reason)
{
    if (payload.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !file.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size())) || !file.IsInitialized()) {
        reason = "the contents are not a section file";
        return false;
    }
    return true;
}

// Reads a whole section file and parses its payload in place, without a
// copy.
bool read_section_file(POF_IINPUT_TRANSPORT& in, std::size_t limit, sectionfile_pb::SECTION_FILE& file,
                       std::string& reason)
{
    sectionfile_detail::FILE_BYTES bytes;
    if (!read_framed(in, limit, bytes, reason)) return false;
    return parse_payload(bytes.view().substr(kHeaderBytes), file, reason);
}

// The sectors of a parsed message as views into it.
void view_sectors(const sectionfile_pb::SECTION_FILE& file, sectionfile_detail::FILE_SECTORS& out)
{
    out.sectors.clear();
    out.sections.clear();
    out.sectors.reserve(static_cast<std::size_t>(file.sectors_size()));
    for (const auto& fs : file.sectors()) {
        out.sectors.push_back({fs.kind(), fs.x0(), fs.x1(), fs.druvel(), fs.in_use(), out.sections.size(),
                               static_cast<std::size_t>(fs.sections_size())});
        for (const auto& sec : fs.sections()) out.sections.push_back({sec.kind(), sec.data()});
    }
}

// A payload in its plain form is split without protobuf's parser: each
// sector is read here, its sections' bytes referred to where they lie, and
// the payload's other fields are gathered, as they stand, for the parser.
// The plain form is what the writer makes: in every sector each of its
// fields once, sections with their kind and bytes once each, numbers
// non-negative in at most five bytes, known wire types, keys that fit in
// 32 bits. Anything else (which protobuf may still accept, or refuse) is
// left to protobuf's parser over the whole payload, so that both give one
// result: protobuf reads a key of five bytes as its low 32 bits, so a key
// with bits above them may name a sector to it.
class PLAIN_PAYLOAD {
public:
    // False when the payload is not in the plain form.
    static bool split(std::string_view payload, sectionfile_detail::FILE_SECTORS& sectors, std::string& rest)
    {
        const char* p = payload.data();
        const char* const end = p + payload.size();
        while (p < end) {
            const char* const start = p;
            std::uint64_t tag = 0;
            if (!varint(p, end, tag, 5) || tag > std::numeric_limits<std::uint32_t>::max() || (tag >> 3) == 0)
                return false;
            if ((tag >> 3) == 5) {
                std::uint64_t length = 0;
                if ((tag & 7) != 2 || !varint(p, end, length, 5) || length > static_cast<std::uint64_t>(end - p) ||
                    !read_sector(std::string_view(p, static_cast<std::size_t>(length)), sectors))
                    return false;
                p += length;
                continue;
            }
            if (!skip(p, end, tag & 7)) return false;
            rest.append(start, static_cast<std::size_t>(p - start));
        }
        return true;
    }

private:
    // A varint of at most `most` bytes; the one-byte ones (keys, kinds,
    // small lengths) inline.
    static bool varint(const char*& p, const char* end, std::uint64_t& v, int most)
    {
        if (p < end && static_cast<unsigned char>(*p) < 0x80) {
            v = static_cast<unsigned char>(*p++);
            return true;
        }
        return long_varint(p, end, v, most);
    }
    [[gnu::noinline]] static bool long_varint(const char*& p, const char* end, std::uint64_t& v, int most)
    {
        v = 0;
        for (int i = 0; i < most && p < end; ++i) {
            const auto b = static_cast<unsigned char>(*p++);
            v |= std::uint64_t{b & 0x7Fu} << (7 * i);
            if (b < 0x80) return true;
        }
        return false;
    }
    // A non-negative int32 in at most five bytes.
    static bool int32(const char*& p, const char* end, std::int32_t& v)
    {
        std::uint64_t u = 0;
        if (!varint(p, end, u, 5) || u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    static bool bytes(const char*& p, const char* end, std::string_view& v)
    {
        std::uint64_t length = 0;
        if (!varint(p, end, length, 5) || length > static_cast<std::uint64_t>(end - p)) return false;
        v = std::string_view(p, static_cast<std::size_t>(length));
        p += length;
        return true;
    }
    // Skips a field's value of a wire type other than a group.
    static bool skip(const char*& p, const char* end, std::uint64_t wire)
    {
        std::uint64_t v = 0;
        std::string_view b;
        switch (wire) {
        case 0:
            return varint(p, end, v, 10);
        case 1:
        case 5: {
            const std::ptrdiff_t n = wire == 1 ? 8 : 4;
            if (end - p < n) return false;
            p += n;
            return true;
        }
        case 2:
            return bytes(p, end, b);
        default:
            return false;
        }
    }
    static bool read_sector(std::string_view in, sectionfile_detail::FILE_SECTORS& out)
    {
        sectionfile_detail::FILE_SECTOR_VIEW s;
        s.first = out.sections.size();
        const char* p = in.data();
        const char* const end = p + in.size();
        unsigned seen = 0;
        while (p < end) {
            std::uint64_t tag = 0;
            if (!varint(p, end, tag, 1)) return false;
            const unsigned field = static_cast<unsigned>(tag >> 3);
            if (field >= 1 && field <= 5) {
                if ((seen & (1u << field)) != 0) return false;
                seen |= 1u << field;
            }
            bool ok = false;
            switch (tag) {
            case 1 << 3: ok = int32(p, end, s.kind); break;
            case 2 << 3: ok = int32(p, end, s.x0); break;
            case 3 << 3: ok = int32(p, end, s.x1); break;
            case 4 << 3 | 2: ok = bytes(p, end, s.druvel); break;
            case 5 << 3:
                // A bool as the writer writes it: 0 or 1.
                ok = p < end && (*p == 0 || *p == 1);
                if (ok) s.in_use = *p++ == 1;
                break;
            case 6 << 3 | 2: {
                std::string_view section;
                ok = bytes(p, end, section) && read_section(section, out);
                break;
            }
            default: return false;
            }
            if (!ok) return false;
        }
        if (seen != 0x3Eu) return false;
        s.count = out.sections.size() - s.first;
        out.sectors.push_back(s);
        return true;
    }
    static bool read_section(std::string_view in, sectionfile_detail::FILE_SECTORS& out)
    {
        sectionfile_detail::FILE_SECTION_VIEW s;
        const char* p = in.data();
        const char* const end = p + in.size();
        unsigned seen = 0;
        while (p < end) {
            std::uint64_t tag = 0;
            if (!varint(p, end, tag, 1)) return false;
            bool ok = false;
            if (tag == (1 << 3) && (seen & 1u) == 0) {
                seen |= 1u;
                ok = int32(p, end, s.kind);
            } else if (tag == (2 << 3 | 2) && (seen & 2u) == 0) {
                seen |= 2u;
                ok = bytes(p, end, s.data);
            }
            if (!ok) return false;
        }
        if (seen != 3u) return false;
        out.sections.push_back(s);
        return true;
    }
};

// The file's message without its sectors (the writer frames them itself).
void fill_file(const POF_ISECTORS& set, POF_ILEGACY* legacy, bool sections_only, sectionfile_pb::SECTION_FILE& file)
{
    file.set_layout_kind(set.get_layout_kind());
    file.set_family(set.get_family());
    file.set_device(set.get_layout_device());
    auto* m = file.mutable_metadata();
    if (!sections_only) {
        m->set_creator(set.get_creator());
        m->set_device(set.get_device());
        m->set_icd_device(set.get_icd_device());
        m->set_icd_version(set.get_icd_version());
        m->set_title(set.get_comment());
        m->set_region_name(set.get_region_name());
        m->set_design_hash(set.get_design_hash());
        m->set_pofid(set.get_pofid());
        m->set_project_hash(set.get_project_hash());
        m->set_bootloader(set.get_bootloader());
        m->set_number(set.get_number());
        m->set_tag(set.get_tag());
        m->set_debug_text(set.get_debug_text());
        m->set_ip_text(set.get_ip_text());
        m->set_option_number(set.get_option_number());
        const POF_IVSECTIONS& vs = set.get_vsections();
        for (std::uint64_t i = 0; i < vs.size(); ++i) {
            const POF_IVSECTION& s = vs.get(i);
            auto* v = file.add_vsections();
            v->set_name(s.get_name());
            v->set_group(s.get_group());
            v->set_type(s.get_type());
            v->set_data(s.get_data());
            v->set_flags(s.get_flags());
        }
    }
    if (legacy != nullptr) file.set_legacy_number(legacy->get_legacy_number());
}

class OUTPUT_TRANSPORT final : public POF_IOUTPUT_TRANSPORT {
public:
    explicit OUTPUT_TRANSPORT(std::ostream& out) : m_out(out) {}
    bool write(const char* bytes, std::size_t count) override
    {
        m_out.write(bytes, static_cast<std::streamsize>(count));
        return m_out.good();
    }
    bool flush() override
    {
        m_out.flush();
        return m_out.good();
    }

private:
    std::ostream& m_out;
};

class TRANSPORT_FACTORY final : public POF_ITRANSPORT_FACTORY {
public:
    POF_IINPUT_TRANSPORT* create_input(std::istream& in) const override { return new INPUT_TRANSPORT(in); }
    POF_IOUTPUT_TRANSPORT* create_output(std::ostream& out) const override { return new OUTPUT_TRANSPORT(out); }
};

// Reads a whole section file (at most `limit` bytes) into `bytes`, checks
// its framing and parses its payload, then hands the sectors, whether they
// refer to their bytes in `bytes`, and the file's other fields to `store`.
// The sectors of a payload in the plain form are read in place; any other
// payload is parsed whole. Either gives the same sectors, fields and
// errors.
template <class STORE>
bool read_parsed(POF_IINPUT_TRANSPORT& in, std::size_t limit, std::int32_t sector_count,
                 sectionfile_detail::FILE_BYTES& bytes,
                 std::string& reason, STORE&& store)
{
    // The parsed messages live in an arena, freed in one piece.
    google::protobuf::ArenaOptions options;
    options.start_block_size = 64 << 10;
    options.max_block_size = 1 << 20;
    google::protobuf::Arena arena(options);
    auto& file = *google::protobuf::Arena::CreateMessage<sectionfile_pb::SECTION_FILE>(&arena);
    if (!read_framed(in, limit, bytes, reason)) return false;
    const std::string_view payload = bytes.view().substr(kHeaderBytes);
    sectionfile_detail::FILE_SECTORS file_sectors;
    file_sectors.sectors.reserve(static_cast<std::size_t>(std::max(sector_count, 0)));
    file_sectors.sections.reserve(file_sectors.sectors.capacity());
    std::string rest;
    const bool plain = payload.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                       PLAIN_PAYLOAD::split(payload, file_sectors, rest);
    if (plain) {
        if (!parse_payload(rest, file, reason)) return false;
    } else {
        if (!parse_payload(payload, file, reason)) return false;
        view_sectors(file, file_sectors);
    }
    return store(file_sectors, plain, file);
}

class IO_FACTORY final : public POF_IIO_FACTORY {
public:
    POF_ILAYOUT* parse_layout(const std::string& bytes, bool strict, std::string* error) const override
    {
        std::string reason;
        auto data = sectionfile_detail::parse_layout_data(bytes, strict, reason);
        if (data == nullptr) {
            fail(error, reason);
            return nullptr;
        }
        return new sectionfile_detail::LAYOUT(std::move(data));
    }

    POF_ISMH_DESCRIPTION* parse_smh_description(const std::string& bytes, int flag, std::string* error) const override
    {
        std::string reason;
        POF_ISMH_DESCRIPTION* description = sectionfile_detail::parse_smh_description(bytes, flag, reason);
        if (!description) fail(error, reason);
        return description;
    }

    POF_ISMH_SECTORS* create_smh_sectors(const POF_ISMH_DESCRIPTION& description, std::int32_t images) const override
    {
        return sectionfile_detail::create_smh_sectors(description, images);
    }

    POF_ISECTORS* create_sectors(const POF_ILAYOUT& layout) const override
    {
        return sectionfile_detail::create_sector_set(layout);
    }

    bool read(POF_IINPUT_TRANSPORT& in, POF_ISECTORS& sectors, POF_ILEGACY* legacy, int mode,
              std::string* error) const override
    {
        if (mode != 0) return fail(error, "unknown read mode " + std::to_string(mode));
        std::string reason;
        sectionfile_detail::FILE_BYTES bytes;
        const bool ok = read_parsed(
            in, static_cast<std::size_t>(sectionfile_detail::max_file_bytes(sectors)), sectors.get_sector_count(),
            bytes, reason, [&](const sectionfile_detail::FILE_SECTORS& file_sectors, bool,
                               const sectionfile_pb::SECTION_FILE& file) {
                return sectionfile_detail::store_section_file(sectors, file_sectors, file, legacy, reason);
            });
        return ok || fail(error, reason);
    }

    POF_ISECTORS* read_new_sectors(POF_IINPUT_TRANSPORT& in, const POF_ILAYOUT& layout, POF_ILEGACY* legacy,
                                   std::string* error) const override
    {
        const auto* ours = dynamic_cast<const sectionfile_detail::LAYOUT*>(&layout);
        if (ours == nullptr) {
            fail(error, "the layout was not made by this layer");
            return nullptr;
        }
        std::string reason;
        // The bytes stay where they are read: the set may keep them.
        auto bytes = std::make_unique<sectionfile_detail::FILE_BYTES>();
        POF_ISECTORS* made = nullptr;
        read_parsed(in, static_cast<std::size_t>(ours->data()->max_file_bytes), layout.get_sector_count(), *bytes,
                    reason,
                    [&](const sectionfile_detail::FILE_SECTORS& file_sectors, bool in_file,
                        const sectionfile_pb::SECTION_FILE& file) {
                        made = sectionfile_detail::read_sector_set(layout, bytes, in_file, file_sectors, file, legacy,
                                                                   reason);
                        return made != nullptr;
                    });
        if (made == nullptr) fail(error, reason);
        return made;
    }

    bool write(POF_IOUTPUT_TRANSPORT& out, const POF_ISECTORS& sectors, POF_ILEGACY* legacy, bool sections_only,
               int image, std::string* error) const override
    {
        if (image != -1) return fail(error, "a section file holds one image; image " + std::to_string(image));
        PAYLOAD payload;
        if (!encode(sectors, legacy, sections_only, payload)) return fail(error, "the sector set cannot be serialised");
        // Never a file that the reader would refuse.
        const std::uint64_t limit = sectionfile_detail::max_file_bytes(sectors);
        if (payload.size + kHeaderBytes > limit)
            return fail(error, "the section file would exceed " + std::to_string(limit) + " bytes");
        if (payload.size + kHeaderBytes <= kGatherBytes) {
            // A file that fits the buffer is gathered whole, its CRC taken
            // over the gathered bytes (a run at a time, while they are in
            // the cache) and written into the header.
            std::string bytes(kMagic, sizeof kMagic);
            bytes.reserve(static_cast<std::size_t>(payload.size) + kHeaderBytes);
            append_le(bytes, payload.size, 8);
            append_le(bytes, 0, 4);
            uLong crc = crc32(0L, Z_NULL, 0);
            std::size_t summed = kHeaderBytes;
            payload.for_each([&](const char* data, std::size_t size) {
                bytes.append(data, size);
                if (bytes.size() - summed >= kCrcRunBytes) {
                    const std::size_t run = (bytes.size() - summed) & ~std::size_t{15};
                    crc = crc_of(bytes.data() + summed, run, crc);
                    summed += run;
                }
                return true;
            });
            crc = crc_of(bytes.data() + summed, bytes.size() - summed, crc);
            for (int i = 0; i < 4; ++i) bytes[16 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
            if (!out.write(bytes.data(), bytes.size()) || !out.flush())
                return fail(error, "the stream failed while writing");
            return true;
        }
        uLong crc = crc32(0L, Z_NULL, 0);
        payload.for_each([&](const char* data, std::size_t size) {
            crc = crc_of(data, size, crc);
            return true;
        });
        std::string header(kMagic, sizeof kMagic);
        append_le(header, payload.size, 8);
        append_le(header, crc, 4);
        // The many small pieces go out gathered into large writes: a
        // stream passes each piece of a kilobyte or more to the system as
        // a call of its own.
        GATHER gather(out, kGatherBytes);
        if (!gather.put(header.data(), header.size()) ||
            !payload.for_each([&](const char* data, std::size_t size) { return gather.put(data, size); }) ||
            !gather.flush() || !out.flush())
            return fail(error, "the stream failed while writing");
        return true;
    }

private:
    static constexpr std::size_t kGatherBytes = std::size_t{8} << 20;
    // The gathered bytes are summed in runs of about this size.
    static constexpr std::size_t kCrcRunBytes = std::size_t{32} << 10;

    // Joins writes into one buffer of up to `capacity` bytes; a write that
    // fills it goes out with what the buffer holds.
    class GATHER {
    public:
        GATHER(POF_IOUTPUT_TRANSPORT& out, std::uint64_t capacity) : m_out(out)
        {
            m_buffer.reserve(static_cast<std::size_t>(capacity));
        }
        bool put(const char* data, std::size_t size)
        {
            if (m_buffer.size() + size > m_buffer.capacity()) {
                if (!flush()) return false;
                if (size >= m_buffer.capacity()) return m_out.write(data, size);
            }
            m_buffer.append(data, size);
            return true;
        }
        bool flush()
        {
            const bool ok = m_buffer.empty() || m_out.write(m_buffer.data(), m_buffer.size());
            m_buffer.clear();
            return ok;
        }

    private:
        POF_IOUTPUT_TRANSPORT& m_out;
        std::string m_buffer;
    };

    // The payload as pieces in file order: encoded framing (field keys,
    // lengths, the small fields) and the sections' own bytes, referred to
    // where they lie, so they are never copied before the write.
    struct PAYLOAD {
        struct PIECE {
            const char* data;  // null: `offset` into `frame`
            std::size_t offset;
            std::size_t size;
        };
        std::string frame;
        std::vector<PIECE> pieces;
        std::uint64_t size = 0;

        // Appends encoded bytes to the frame (joined to the last piece when
        // that is framing too).
        void framing(std::string_view bytes)
        {
            if (bytes.empty()) return;
            if (!pieces.empty() && pieces.back().data == nullptr)
                pieces.back().size += bytes.size();
            else
                pieces.push_back(PIECE{nullptr, frame.size(), bytes.size()});
            frame += bytes;
            size += bytes.size();
        }
        void data(const char* bytes, std::size_t count)
        {
            if (count == 0) return;
            pieces.push_back(PIECE{bytes, 0, count});
            size += count;
        }
        template <class F>
        bool for_each(F&& f) const
        {
            for (const PIECE& p : pieces)
                if (!f(p.data ? p.data : frame.data() + p.offset, p.size)) return false;
            return true;
        }
    };

    // Writes a varint (at most 10 bytes) at `out`; its length.
    static std::size_t varint_to(char* out, std::uint64_t v)
    {
        std::size_t n = 0;
        for (; v >= 0x80; v >>= 7) out[n++] = static_cast<char>(v | 0x80);
        out[n++] = static_cast<char>(v);
        return n;
    }
    // An int32 field (number below 16) as protobuf encodes it (a negative
    // value sign-extended to ten bytes) at `out`; its length.
    static std::size_t int32_field(char* out, int number, std::int32_t v)
    {
        out[0] = static_cast<char>(number << 3);
        return 1 + varint_to(out + 1, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    }
    // The most bytes of a section's head: key 6 and its length, key 1 and
    // the kind, key 2 and the length.
    static constexpr std::size_t kSectionHeadBytes = 3 * 11;

    // The same bytes as serialising the whole SECTION_FILE (fields in
    // number order): the fields before the sectors and those after them are
    // serialised as messages of their own, each sector's and section's
    // framing by hand around the section bytes.
    static bool encode(const POF_ISECTORS& set, POF_ILEGACY* legacy, bool sections_only, PAYLOAD& payload)
    {
        sectionfile_pb::SECTION_FILE head;
        sectionfile_pb::SECTION_FILE tail;
        fill_file(set, legacy, sections_only, head);
        tail.mutable_vsections()->Swap(head.mutable_vsections());
        if (head.has_legacy_number()) tail.set_legacy_number(head.legacy_number());
        head.clear_legacy_number();
        std::string bytes;
        if (!head.AppendPartialToString(&bytes)) return false;
        payload.framing(bytes);
        // Each sector's fields (kind, x0, x1, druvel, in use) and each
        // section's key, kind and length are encoded here as protobuf
        // encodes them (fields in number order); one buffer of section
        // heads serves every sector.
        std::vector<char> heads;
        std::vector<std::size_t> head_ends;
        for (std::int32_t i = 0; i < set.get_sector_count(); ++i) {
            const POF_ISECTIONS& sector = *set.get_sector(i);
            const POF_ITYPE_SECTOR_ID& id = sector.get_id();
            const std::string& druvel = id.get_druvel_type();
            char fields[4 * 11 + 10];
            std::size_t f = 0;
            f += int32_field(fields + f, 1, id.get_sector_type());
            f += int32_field(fields + f, 2, id.get_x0());
            f += int32_field(fields + f, 3, id.get_x1());
            fields[f++] = static_cast<char>(4 << 3 | 2);
            f += varint_to(fields + f, druvel.size());
            const char in_use[2] = {static_cast<char>(5 << 3), static_cast<char>(sector.is_in_use() ? 1 : 0)};
            // Each section: key 6 with its length, key 1 (kind), key 2
            // (data) with its length.
            const std::int32_t count = sector.get_section_count();
            heads.resize(static_cast<std::size_t>(count) * kSectionHeadBytes);
            head_ends.clear();
            std::uint64_t length = f + druvel.size() + sizeof in_use;
            std::size_t h = 0;
            for (std::int32_t k = 0; k < count; ++k) {
                const POF_ITYPE_SECTION& type = sector.get_section(k)->get_type();
                const std::uint64_t size = type.get_num_bytes();
                char inner[2 * 11];
                std::size_t n = 0;
                inner[n++] = static_cast<char>(1 << 3);
                n += varint_to(inner + n, static_cast<std::uint64_t>(static_cast<std::int64_t>(type.get_kind())));
                inner[n++] = static_cast<char>(2 << 3 | 2);
                n += varint_to(inner + n, size);
                const std::size_t start = h;
                heads[h++] = static_cast<char>(6 << 3 | 2);
                h += varint_to(heads.data() + h, n + size);
                std::memcpy(heads.data() + h, inner, n);
                h += n;
                length += (h - start) + size;
                head_ends.push_back(h);
            }
            char sector_key[11];
            sector_key[0] = static_cast<char>(5 << 3 | 2);
            payload.framing(std::string_view(sector_key, 1 + varint_to(sector_key + 1, length)));
            payload.framing(std::string_view(fields, f));
            payload.framing(druvel);
            payload.framing(std::string_view(in_use, sizeof in_use));
            std::size_t start = 0;
            for (std::int32_t k = 0; k < count; ++k) {
                const POF_ISECTION& section = *sector.get_section(k);
                const std::size_t end = head_ends[static_cast<std::size_t>(k)];
                payload.framing(std::string_view(heads.data() + start, end - start));
                start = end;
                payload.data(reinterpret_cast<const char*>(section.get_data()), section.get_type().get_num_bytes());
            }
        }
        bytes.clear();
        if (!tail.AppendPartialToString(&bytes)) return false;
        payload.framing(bytes);
        return true;
    }
};

}  // namespace

const POF_IIO_FACTORY* pof_get_io_factory()
{
    static const IO_FACTORY factory;
    return &factory;
}

const POF_ITRANSPORT_FACTORY* pof_get_transport_factory()
{
    static const TRANSPORT_FACTORY factory;
    return &factory;
}

bool pof_read_metadata(POF_IINPUT_TRANSPORT& in, POF_FILE_METADATA& metadata, std::string* error)
{
    std::string reason;
    sectionfile_pb::SECTION_FILE file;
    if (!read_section_file(in, POF_IIO_FACTORY::kMaxFileBytes, file, reason)) return fail(error, reason);
    metadata.creator = file.metadata().creator();
    metadata.device = file.metadata().device();
    metadata.pofid = file.metadata().pofid();
    metadata.layout_device = file.device();
    return true;
}
