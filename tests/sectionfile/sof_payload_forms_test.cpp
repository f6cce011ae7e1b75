// The reader takes a payload in the writer's own form apart by hand and
// leaves any other form to protobuf's parser: payloads that protobuf reads
// as the same message load as the same set, and those it refuses, or that
// the set refuses, fail with the same reasons. Files too large to gather
// whole are written in runs with the same bytes.
#include "layout_fixture.h"

#include "sectionfile/sectionfile.pb.h"

#include <zlib.h>

#include <cstring>
#include <functional>
#include <sstream>

namespace {

// Protobuf's wire form, written by hand to make payloads the writer does
// not make.
std::string varint(std::uint64_t v)
{
    std::string out;
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
    return out;
}
// A value below 16384 in three bytes (as a varint may be written).
std::string long_varint(std::uint64_t v)
{
    return {static_cast<char>((v & 0x7F) | 0x80), static_cast<char>((v >> 7) | 0x80), '\0'};
}
std::string tag(int number, int wire) { return varint(static_cast<std::uint64_t>(number) << 3 | static_cast<unsigned>(wire)); }
std::string number_field(int number, std::int64_t v) { return tag(number, 0) + varint(static_cast<std::uint64_t>(v)); }
std::string bytes_field(int number, const std::string& bytes)
{
    return tag(number, 2) + varint(bytes.size()) + bytes;
}

struct SOF_PAYLOAD_FORMS : ::testing::Test {
    std::unique_ptr<POF_ILAYOUT> layout = parse_layout(small_layout());
    const POF_IIO_FACTORY& io = *pof_get_io_factory();
    const POF_ITRANSPORT_FACTORY& transports = *pof_get_transport_factory();

    struct LEGACY final : POF_ILEGACY {
        std::int32_t number = -1;
        std::int32_t get_legacy_number() const override { return number; }
        void set_legacy_number(std::int32_t n) override { number = n; }
    };

    // A placed set with patterned bytes, some metadata and a virtual
    // section.
    std::unique_ptr<POF_ISECTORS> filled()
    {
        auto set = fresh_sectors(*layout);
        EXPECT_TRUE(set->enable_location(POF_SECTOR::HSSI, 0, 0, "DX"));
        EXPECT_TRUE(set->mark_unused_location(POF_SECTOR::HSSI, 1, 0));
        EXPECT_TRUE(set->enable_location(POF_SECTOR::HSSI, 0, 2, "DY"));
        std::uint8_t v = 3;
        for (int i = 0; i < set->get_sector_count(); ++i)
            for (int k = 0; k < set->get_sector(i)->get_section_count(); ++k) {
                POF_ISECTION& sec = *set->get_sector(i)->get_section(k);
                for (std::uint32_t b = 0; b < sec.get_num_bytes(); ++b) sec.get_data()[b] = v += 29;
            }
        set->set_creator("creator");
        set->set_device("VX100-PART");
        set->set_number(5);
        TEST_VSECTION one("PROGRAMMING_SEQUENCE", "seq");
        struct ONE final : POF_IVSECTIONS {
            const TEST_VSECTION& s;
            explicit ONE(const TEST_VSECTION& v) : s(v) {}
            std::uint64_t size() const override { return 1; }
            const POF_IVSECTION& get(std::uint64_t) const override { return s; }
            std::uint32_t get_checksum() const override { return pof_vsections_checksum(*this); }
        };
        set->set_vsections(ONE(one));
        return set;
    }

    std::string written(const POF_ISECTORS& set, std::int32_t legacy_number)
    {
        LEGACY legacy;
        legacy.number = legacy_number;
        std::ostringstream out;
        std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(transports.create_output(out));
        std::string error;
        EXPECT_TRUE(io.write(*t, set, &legacy, false, -1, &error)) << error;
        return out.str();
    }

    // Reads a file into a fresh set; the set written again (its sections,
    // placements, metadata and virtual sections as the writer sees them),
    // or the reason it was refused.
    std::string read_and_write_again(const std::string& file)
    {
        std::istringstream in(file);
        std::unique_ptr<POF_IINPUT_TRANSPORT> t(transports.create_input(in));
        auto set = fresh_sectors(*layout);
        LEGACY legacy;
        std::string error;
        if (!io.read(*t, *set, &legacy, 0, &error)) return "refused: " + error;
        return written(*set, legacy.number);
    }
};

// A sector's fields one at a time, in the given order (a serialised
// message with only that field set each).
std::string sector_fields(const sectionfile_pb::FILE_SECTOR& s, const std::vector<int>& order)
{
    std::string out;
    for (int field : order) {
        sectionfile_pb::FILE_SECTOR one;
        switch (field) {
        case 1: one.set_kind(s.kind()); break;
        case 2: one.set_x0(s.x0()); break;
        case 3: one.set_x1(s.x1()); break;
        case 4: one.set_druvel(s.druvel()); break;
        case 5: one.set_in_use(s.in_use()); break;
        default: *one.mutable_sections() = s.sections(); break;
        }
        out += one.SerializePartialAsString();
    }
    return out;
}

// The payload with the encoded sector `index` replaced by `sector` (its
// bytes, without key and length), written after the key `key`.
std::string with_sector(const sectionfile_pb::SECTION_FILE& file, int index, const std::string& sector,
                        const std::string& key = tag(5, 2))
{
    sectionfile_pb::SECTION_FILE head = file;
    head.clear_sectors();
    head.clear_vsections();
    head.clear_legacy_number();
    sectionfile_pb::SECTION_FILE tail;
    *tail.mutable_vsections() = file.vsections();
    if (file.has_legacy_number()) tail.set_legacy_number(file.legacy_number());
    std::string out = head.SerializePartialAsString();
    for (int i = 0; i < file.sectors_size(); ++i) {
        const std::string bytes = i == index ? sector : file.sectors(i).SerializePartialAsString();
        out += (i == index ? key : tag(5, 2)) + varint(bytes.size()) + bytes;
    }
    return out + tail.SerializePartialAsString();
}

// Key 0x10_0000_002A: a sector (field 5, wire type 2) with a bit above 32.
const std::string kLongSectorKey("\xAA\x80\x80\x80\x10", 5);

// A key of five bytes: `low` with `high` in the bits above 32.
std::string long_key(std::uint32_t low, std::uint32_t high)
{
    std::string out;
    const std::uint64_t v = std::uint64_t{high} << 32 | low;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(((v >> (7 * i)) & 0x7F) | 0x80));
    out.push_back(static_cast<char>(v >> 28));
    return out;
}

}  // namespace

TEST_F(SOF_PAYLOAD_FORMS, PayloadsInOtherFormsLoadAsTheWritersForm)
{
    const std::string original = written(*filled(), 17);
    sectionfile_pb::SECTION_FILE file;
    ASSERT_TRUE(file.ParseFromString(original.substr(20)));
    // Sector 0 is CORE(0,0) (three sections), sector 1 HSSI(0,0) as DX.
    const sectionfile_pb::FILE_SECTOR& core = file.sectors(0);
    const std::string core_plain = core.SerializePartialAsString();
    const std::string section0 = core.sections(0).SerializePartialAsString();
    std::string core_sections;
    for (const auto& s : core.sections()) core_sections += bytes_field(6, s.SerializePartialAsString());

    sectionfile_pb::SECTION_FILE moved = file;  // metadata after the sectors, virtual sections before
    std::string tail_fields;
    {
        sectionfile_pb::SECTION_FILE m;
        *m.mutable_metadata() = file.metadata();
        tail_fields = m.SerializePartialAsString();
        moved.clear_metadata();
    }

    const struct {
        const char* what;
        std::string payload;
    } cases[] = {
        {"sector fields in reverse order", with_sector(file, 0, sector_fields(core, {6, 5, 4, 3, 2, 1}))},
        {"a sector field given twice, the last counts",
         with_sector(file, 0, number_field(2, 9) + core_plain)},
        {"unknown field in a sector", with_sector(file, 0, core_plain + number_field(15, 1))},
        {"unknown field in a section",
         with_sector(file, 0,
                     sector_fields(core, {1, 2, 3, 4, 5}) + bytes_field(6, section0 + number_field(9, 4)) +
                         bytes_field(6, core.sections(1).SerializePartialAsString()) +
                         bytes_field(6, core.sections(2).SerializePartialAsString()))},
        {"in use as a long varint",
         with_sector(file, 0, sector_fields(core, {1, 2, 3, 4}) + tag(5, 0) + "\x81" + std::string(1, '\0') + core_sections)},
        {"a section kind as a long varint",
         with_sector(file, 0,
                     sector_fields(core, {1, 2, 3, 4, 5}) +
                         bytes_field(6, tag(1, 0) + long_varint(core.sections(0).kind()) +
                                            bytes_field(2, core.sections(0).data())) +
                         bytes_field(6, core.sections(1).SerializePartialAsString()) +
                         bytes_field(6, core.sections(2).SerializePartialAsString()))},
        {"an unknown top-level field and a sector field of another wire type",
         original.substr(20) + number_field(99, 1) + number_field(5, 1)},
        {"metadata after the sectors", moved.SerializePartialAsString() + tail_fields},
        // Protobuf keeps a key's low 32 bits: field 5 of wire type 2.
        {"a sector's key in five bytes with bits above 32", with_sector(file, 0, core_plain, kLongSectorKey)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_and_write_again(frame(c.payload)), original) << c.what;
}

TEST_F(SOF_PAYLOAD_FORMS, PayloadsOutsideThePlainFormFailAsBefore)
{
    const std::string original = written(*filled(), 17);
    sectionfile_pb::SECTION_FILE file;
    ASSERT_TRUE(file.ParseFromString(original.substr(20)));
    const sectionfile_pb::FILE_SECTOR& core = file.sectors(0);
    std::string core_sections;
    for (const auto& s : core.sections()) core_sections += bytes_field(6, s.SerializePartialAsString());
    const std::string contents = "refused: the contents are not a section file";

    const struct {
        const char* what;
        std::string payload;
        std::string error;
    } cases[] = {
        {"a sector without in use", with_sector(file, 0, sector_fields(core, {1, 2, 3, 4}) + core_sections), contents},
        {"a section without data",
         with_sector(file, 0, sector_fields(core, {1, 2, 3, 4, 5}) + bytes_field(6, number_field(1, 2))), contents},
        {"a section longer than its sector",
         with_sector(file, 0, sector_fields(core, {1, 2, 3, 4, 5}) + tag(6, 2) + varint(200) + "xy"), contents},
        {"a group never closed", with_sector(file, 0, core.SerializePartialAsString() + tag(12, 3)), contents},
        {"a negative coordinate", with_sector(file, 0, number_field(2, -1) + sector_fields(core, {1, 3, 4, 5, 6})),
         "refused: sector 0 of the file is not CORE(0,0)"},
        {"a section of the wrong size",
         with_sector(file, 0,
                     sector_fields(core, {1, 2, 3, 4, 5}) + bytes_field(6, core.sections(0).SerializePartialAsString()) +
                         bytes_field(6, number_field(1, core.sections(1).kind()) + bytes_field(2, "abc")) +
                         bytes_field(6, core.sections(2).SerializePartialAsString())),
         "refused: sector CORE(0,0): section CRAM holds 3 bytes, the layout gives 8"},
        {"a section of the wrong kind, in the plain form",
         with_sector(file, 0,
                     sector_fields(core, {1, 2, 3, 4, 5}) +
                         bytes_field(6, number_field(1, 7) + bytes_field(2, core.sections(0).data())) +
                         bytes_field(6, core.sections(1).SerializePartialAsString()) +
                         bytes_field(6, core.sections(2).SerializePartialAsString())),
         "refused: sector CORE(0,0): section 0 of the file is not OPTIONS"},
        {"a top-level field cut short", original.substr(20) + tag(99, 2) + varint(10) + "abc", contents},
    };
    for (const auto& c : cases) EXPECT_EQ(read_and_write_again(frame(c.payload)), c.error) << c.what;
}

// Every payload reads as protobuf reads it: the same payload behind an
// empty unknown group (which protobuf passes over and the hand splitter
// leaves to protobuf) loads as the same set, or fails for the same reason.
TEST_F(SOF_PAYLOAD_FORMS, TheSplitterAndProtobufGiveOneAnswer)
{
    const std::string original = written(*filled(), 17);
    const std::string payload = original.substr(20);
    sectionfile_pb::SECTION_FILE file;
    ASSERT_TRUE(file.ParseFromString(payload));
    const std::string core_plain = file.sectors(0).SerializePartialAsString();
    const std::string group = tag(99, 3) + tag(99, 4);
    ASSERT_EQ(read_and_write_again(frame(group + payload)), original);

    const struct {
        const char* what;
        std::string payload;
    } cases[] = {
        {"the writer's payload", payload},
        {"a sector's key with a bit above 32", with_sector(file, 0, core_plain, kLongSectorKey)},
        {"a sector's key with every bit above 32", with_sector(file, 0, core_plain, long_key(0x2A, 7))},
        {"a sector's key in five bytes, nothing above 32", with_sector(file, 0, core_plain, long_key(0x2A, 0))},
        {"a sector more under a key with a bit above 32",
         payload + kLongSectorKey + varint(core_plain.size()) + core_plain},
        {"an unknown field's key with bits above 32", payload + long_key(99 << 3, 2) + varint(5)},
        {"a key with bits above 32 naming field 0", payload + long_key(2, 1) + varint(5)},
        {"a key of six bytes", payload + long_key(99 << 3, 2).replace(4, 1, "\x90\x01", 2) + varint(5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_and_write_again(frame(c.payload)), read_and_write_again(frame(group + c.payload))) << c.what;
}

// A file of more than 8 MiB goes out in gathered runs with its CRC taken
// first: the same bytes as serialising the whole message, and it reads back.
TEST_F(SOF_PAYLOAD_FORMS, FilesTooLargeToGatherWholeAreTheSameBytes)
{
    sectionfile_pb::LAYOUT l = varlo_layout("large");
    add_section(add_sector_type(l, "core"), "CRAM", 3u << 20);
    for (int x = 0; x < 3; ++x) add_sector(l, "CORE", x, 0, "core");
    std::unique_ptr<POF_ILAYOUT> large = parse_layout(l);
    ASSERT_NE(large, nullptr);
    auto set = fresh_sectors(*large);
    std::uint32_t seed = 7;
    for (int i = 0; i < set->get_sector_count(); ++i) {
        POF_ISECTION& s = *set->get_sector(i)->get_section(0);
        for (std::uint32_t b = 0; b < s.get_num_bytes(); ++b) s.get_data()[b] = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    }
    set->set_creator("large");
    const std::string bytes = written(*set, 3);
    ASSERT_GT(bytes.size(), std::size_t{9} << 20);
    sectionfile_pb::SECTION_FILE file;
    ASSERT_TRUE(file.ParseFromString(bytes.substr(20)));
    EXPECT_EQ(bytes, frame(file.SerializePartialAsString()));

    std::istringstream in(bytes);
    std::unique_ptr<POF_IINPUT_TRANSPORT> t(transports.create_input(in));
    auto back = fresh_sectors(*large);
    std::string error;
    ASSERT_TRUE(io.read(*t, *back, nullptr, 0, &error)) << error;
    EXPECT_EQ(all_bytes(*back), all_bytes(*set));
}

// A read stores the file's bytes into the sections where they lie: a
// pointer taken before it sees them.
TEST_F(SOF_PAYLOAD_FORMS, SectionsKeepTheirPlaceThroughARead)
{
    auto source = filled();
    const std::string file = written(*source, 1);
    auto target = fresh_sectors(*layout);
    ASSERT_TRUE(target->enable_location(POF_SECTOR::HSSI, 0, 0, "DX"));
    std::vector<const std::uint8_t*> before;
    for (int i = 0; i < target->get_sector_count(); ++i)
        for (int k = 0; k < target->get_sector(i)->get_section_count(); ++k)
            before.push_back(target->get_sector(i)->get_section(k)->get_data());
    std::istringstream in(file);
    std::unique_ptr<POF_IINPUT_TRANSPORT> t(transports.create_input(in));
    std::string error;
    ASSERT_TRUE(io.read(*t, *target, nullptr, 0, &error)) << error;
    std::size_t n = 0;
    for (int i = 0; i < target->get_sector_count(); ++i)
        for (int k = 0; k < target->get_sector(i)->get_section_count(); ++k) {
            const POF_ISECTION& got = *target->get_sector(i)->get_section(k);
            const POF_ISECTION& want = *source->get_sector(i)->get_section(k);
            if (n < before.size()) {
                EXPECT_EQ(got.get_data(), before[n]) << i << " " << k;
            }
            ++n;
            EXPECT_EQ(std::memcmp(got.get_data(), want.get_data(), want.get_num_bytes()), 0) << i << " " << k;
        }
    EXPECT_GT(n, before.size());  // HSSI(0,2) was enabled by the read
}

// A read into a new set of its own (its sections left where the file was
// read, or copied for a payload protobuf parses) gives the set, and the
// reason for refusing, of a read into a fresh set.
TEST_F(SOF_PAYLOAD_FORMS, AReadIntoANewSetIsAReadIntoAFreshOne)
{
    const std::string original = written(*filled(), 17);
    sectionfile_pb::SECTION_FILE file;
    ASSERT_TRUE(file.ParseFromString(original.substr(20)));
    const std::string core_plain = file.sectors(0).SerializePartialAsString();
    std::string gzipped(compressBound(static_cast<uLong>(original.size())) + 64, '\0');
    {
        z_stream zs{};
        ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(original.data()));
        zs.avail_in = static_cast<uInt>(original.size());
        zs.next_out = reinterpret_cast<Bytef*>(gzipped.data());
        zs.avail_out = static_cast<uInt>(gzipped.size());
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        gzipped.resize(zs.total_out);
        deflateEnd(&zs);
    }
    std::string corrupt = original;
    corrupt.back() = static_cast<char>(corrupt.back() ^ 1);
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"the writer's file", original},
        {"gzip", gzipped},
        {"a payload protobuf parses", frame(with_sector(file, 0, core_plain + number_field(15, 1)))},
        {"a section of the wrong size",
         frame(with_sector(file, 0, number_field(1, 0) + number_field(2, 0) + number_field(3, 0) +
                                        bytes_field(4, "N/A") + number_field(5, 1) +
                                        bytes_field(6, number_field(1, 2) + bytes_field(2, "abc"))))},
        {"a checksum that does not match", corrupt},
        {"a truncated file", original.substr(0, original.size() - 5)},
        {"no file", ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.file);
        std::unique_ptr<POF_IINPUT_TRANSPORT> t(transports.create_input(in));
        LEGACY legacy;
        std::string error;
        std::unique_ptr<POF_ISECTORS> made(io.read_new_sectors(*t, *layout, &legacy, &error));
        const std::string got = made ? written(*made, legacy.number) : "refused: " + error;
        EXPECT_EQ(got, read_and_write_again(c.file)) << c.what;
        if (&c == &cases[0]) {
            EXPECT_EQ(got, original);
        }
    }
}
