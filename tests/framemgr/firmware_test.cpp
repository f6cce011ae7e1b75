// The firmware readers (ihex, ROM, image assembly) and the two firmware
// managers: the firmware-file manager's loader frames per mode and the
// transceiver PHY manager's write frames, over blocks of a generator
// loaded from text and firmware files written into the test's scratch
// directory.
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_fw_reader.h"
#include "framewright/gen_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

using namespace gen_fixture;
using namespace std::string_literals;

namespace {

using BYTES = std::vector<BYTE>;

// Little-endian words followed by raw bytes.
BYTES le(std::initializer_list<DWORD> words, const BYTES& tail = {})
{
    // Each word goes out low byte first, so 0x10006 becomes 06 00 01 00. The tail follows the last
    // word directly and is not padded, so callers that expect a padded frame pad the tail
    // themselves.
    BYTES out;
    for (DWORD w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(w >> (8 * i)));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The value is i * 13 + seed modulo 256. Since 13 is odd, 256 consecutive bytes all differ and the
// sequence repeats after 256. A chunk copied from a wrong offset therefore shows up unless it is
// off by a multiple of 256: the chunk at 2052 starts with 53, not with 1.
BYTES pattern(std::size_t count, unsigned seed = 1)
{
    BYTES out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<BYTE>(i * 13 + seed);
    return out;
}

// Builds one ihex line: count, 16-bit address, type, data and checksum as upper-case digit pairs.
// Only the low 16 bits of `address` reach the text, so higher addresses need a base record in
// front, which ihex() adds.
std::string record(DWORD address, DWORD type, const BYTES& data)
{
    std::string line = ":";
    // The mask keeps every value to two digits, which with the terminating NUL fill `text`
    // exactly. It also lets callers pass unmasked values, such as the whole address for its low
    // byte.
    auto hex = [&](unsigned b) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", b & 0xFF);
        line += text;
    };
    // The sum may gather bits above the low byte, because only its low eight bits count in the
    // end.
    unsigned sum = unsigned(data.size()) + (address >> 8) + address + type;
    hex(unsigned(data.size()));
    hex(address >> 8);
    hex(address);
    hex(type);
    for (BYTE b : data) {
        hex(b);
        sum += b;
    }
    // The checksum makes all bytes of the record add up to 0 modulo 256. For one data byte 0x11 at
    // address 0 the sum is 0x01 + 0x11 = 0x12 and the checksum 0xEE, giving ":0100000011EE". A sum
    // of 0 yields 0x100, which hex() cuts to 00.
    hex(0x100 - (sum & 0xFF));
    return line + "\n";
}

// Data records of 16 bytes from `start`, with an extended linear address
// record wherever the upper half of the address changes; no end record.
std::string ihex(std::uint64_t start, const BYTES& data)
{
    std::string text;
    DWORD upper = 0;
    for (std::size_t i = 0; i < data.size(); i += 16) {
        const std::uint64_t a = start + i;
        if (DWORD(a >> 16) != upper || i == 0) {
            upper = DWORD(a >> 16);
            // The base is stored high byte first, unlike the words of le(): for 0x1000000 the
            // upper half is 0x0100 and the data bytes are 01 00.
            text += record(0, 4, {BYTE(upper >> 8), BYTE(upper)});
        }
        // The last record takes what is left. 5000 bytes make 312 full records and one of 8 bytes.
        const std::size_t n = std::min<std::size_t>(16, data.size() - i);
        text += record(DWORD(a & 0xFFFF), 0, BYTES(data.begin() + i, data.begin() + i + n));
    }
    return text;
}

// A record without data, at address 0 and of type 1. The ihex reader stops here and also accepts a
// file that lacks it, so tests append it only where they want it.
const std::string k_end_record = ":00000001FF\n";

// What one reader call left behind. `records` is meaningful after a failure too, since the readers
// keep the records that came before the bad line, and `path` is kept because the messages name the
// file.
struct READ {
    bool ok = false;
    std::string printed;
    FBGEN_FW_RECORDS records;
    std::string path;
};

using READER = bool (*)(const std::string&, std::uint64_t, FBGEN_FW_RECORDS&, DWORD&, DWORD&);

// The widest area a 32-bit address can reach, which itself needs 64 bits. One byte at 0xFFFFFFFF
// ends exactly here and is still accepted.
constexpr std::uint64_t k_whole_space = std::uint64_t(1) << 32;

// Runs a reader on a scratch file of `text` for an area ending at `area`,
// with what it prints.
READ read_with(READER reader, const std::string& name, const std::string& text, std::uint64_t area)
{
    READ r;
    r.path = scratch::write_file(name, text);
    // The readers demand these two out parameters, but no test here looks at their values.
    DWORD last_address = 0;
    DWORD last_length = 0;
    // The capture encloses the reader call alone, so `printed` holds the reader's messages and
    // nothing from writing the file. Each capture has to be ended by GetCapturedStdout before the
    // next one starts.
    testing::internal::CaptureStdout();
    r.ok = reader(r.path, area, r.records, last_address, last_length);
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

// The reader is chosen by the function called here, not by the file's name; the extension matters
// only to fbgen_fw_format and the managers.
READ read_ihex(const std::string& text, std::uint64_t area = k_whole_space)
{
    return read_with(fbgen_read_ihex_file, "fw.hex", text, area);
}
READ read_rom(const std::string& text, std::uint64_t area = k_whole_space)
{
    return read_with(fbgen_read_rom_file, "fw.rom", text, area);
}

// `text` with every '$' replaced by `path`.
std::string with_path(std::string text, const std::string& path)
{
    // The search goes on behind the inserted path. Starting again at `at` would find a '$' that
    // belongs to the path itself and never finish.
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + path.size()))
        text.replace(at, 1, path);
    return text;
}

// (address, data) of each record in file order.
std::vector<std::pair<DWORD, BYTES>> records_of(const FBGEN_FW_RECORDS& records)
{
    // The records share one byte buffer, and each holds an offset and a length into it. Copying
    // the ranges out gives values that compare directly with the expected lists; a record of
    // length 0 becomes an empty vector.
    std::vector<std::pair<DWORD, BYTES>> out;
    for (const FBGEN_FW_RECORD& r : records.records)
        out.push_back({r.address, BYTES(records.bytes.begin() + r.offset, records.bytes.begin() + r.offset + r.length)});
    return out;
}

// A family with a firmware-file block CNT_FW of the given loader mode and a
// transceiver PHY firmware block PHY_CAL.
struct FW_GEN {
    // `mode` becomes the last of the seven frame_info words of CNT_FW, the one the loader takes
    // its mode from when stream_mode does not choose it. PHY_CAL has 0 there whatever `mode` is,
    // so the PHY tests may pass any value.
    explicit FW_GEN(DWORD mode)
    {
        const std::string family = dir.write(
            "fam.ddb", family_text("block { type: \"CNT_FW\" kind: DYNAMIC frame_info { frame_type: \"VL_FW_FILE\" "
                                   "word: [0, 0, 0, 0, 0, 0, " +
                                   std::to_string(mode) +
                                   "] } }\n"
                                   "block { type: \"PHY_CAL\" kind: DYNAMIC frame_info { frame_type: "
                                   "\"VL_FW_XCVR_PHY\" word: [0, 0, 0, 0, 0, 0, 0] } }\n"));
        FBGEN_ERROR_CODE code;
        gen = load(family, dir.write("dev.ddb", k_plain_device), code);
        EXPECT_EQ(code, FBGEN_NO_ERROR);
    }
    // Settings are changed through this after loading and before process(), which works with the
    // values it finds at that moment. A later change takes effect at the next process() on the
    // same generator.
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    FBGEN_DBLOCK& fw() { return *dblock(*gen, "CNT_FW"); }
    FBGEN_DBLOCK& phy() { return *dblock(*gen, "PHY_CAL"); }
    // Hands the block a firmware file written with `text`.
    void give(FBGEN_DBLOCK& block, const std::string& name, const std::string& text)
    {
        // Calling this again adds another file instead of replacing the first. The order of the
        // calls matters: the firmware-file manager pairs the n-th file with the n-th fw_sizes
        // entry, and the PHY manager uses only the first file.
        block.set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), scratch::write_file(name, text));
    }

    // Declared before `gen`, so members are destroyed with the generator first and the directory
    // its files were loaded from last.
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
};

struct PROCESSED {
    bool ok = false;
    std::string printed;
};

// For runs that end with a result, good or bad. Runs expected to stop with an internal error call
// block.process directly inside EXPECT_INTERNAL_ERROR, so no capture is left open when they stop.
PROCESSED process(FBGEN_DBLOCK& block)
{
    PROCESSED p;
    testing::internal::CaptureStdout();
    p.ok = block.process(false);
    p.printed = testing::internal::GetCapturedStdout();
    return p;
}

std::vector<BYTES> frames_of(FBGEN_DBLOCK& block)
{
    std::vector<BYTES> out;
    // Frame sizes differ within a block, so every buffer is sized from its own frame before
    // get_frame_data fills it.
    for (DWORD i = 0; i < block.get_number_of_frames(); ++i) {
        BYTES bytes(block.get_frame_size(i));
        block.get_frame_data(i, bytes.data());
        out.push_back(bytes);
    }
    return out;
}

// (id, length) of each segment of a frame.
std::vector<std::pair<int, DWORD>> segments_of(const FBGEN_FRAME* frame)
{
    std::vector<std::pair<int, DWORD>> out;
    for (const FBGEN_FRAME_SEGMENT* s : frame->m_segments) out.push_back({s->m_id, s->m_length});
    return out;
}

}  // namespace

// A reader's outcome on a text: result, printed messages and records.
// ('$' in `printed` stands for the file's path), the area ending at `area`.
struct READ_CASE {
    // The expected records are listed for failing cases as well: they are those read before the
    // line that stopped the reader, plus the bad line's own record in the case of a bad digit.
    const char* what;
    std::string text;
    bool ok;
    std::string printed;
    std::vector<std::pair<DWORD, BYTES>> records;
    // Last and with a default, so that only the cases about the area's end have to give it.
    std::uint64_t area = k_whole_space;
};

// N is deduced from the table, so a case added to it is checked without a count to keep in step.
// All cases run even when one fails, since the checks are EXPECT and the trace names the case.
template <std::size_t N>
void check_reads(READ (*read)(const std::string&, std::uint64_t), const READ_CASE (&cases)[N])
{
    for (const READ_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        READ r = read(c.text, c.area);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.printed, with_path(c.printed, r.path));
        EXPECT_EQ(records_of(r.records), c.records);
    }
}

// ---- readers ------------------------------------------------------------------------------

TEST(FirmwareReader, IhexCases)
{
    // Data addresses add to the current base. A type 02 base of 0x1000 is shifted by 4 to 0x10000,
    // so a byte at 0x0010 lands at 0x10010; a type 04 base forms the upper 16 bits, and a new base
    // replaces the old one instead of adding to it. A bad digit counts as 0: "1G22" leaves the
    // bytes 0x10 and 0x22 in the records although the read fails. The last line needs its newline
    // here, unlike in a ROM file.
    const READ_CASE cases[] = {
        {"record type 0A", ":0400000A01020304EB\n", false,
         "Error: bad line length or unspported record type 10 at line 1 of $\n", {}},
        {"count and length differ", ":0300000001020304F5\n", false,
         "Error: bad line length or unspported record type 0 at line 1 of $\n", {}},
        {"type 02 count", ":01000002FFFE\n", false,
         "Error: bad type 02 record with incorrect byte count 1 at line 1 of $\n", {}},
        {"type 04 count", "junk\n:03000004000102F6\n", false,
         "Error: bad type 04 record with incorrect byte count 3 at line 2 of $\n", {}},
        {"type 05 count", ":020000050000F9\n", false,
         "Error: bad type 05 record with incorrect byte count 2 at line 1 of $\n", {}},
        {"type 03 count", ":0200000300FFFC\n", false,
         "Error: bad type 03 record with incorrect byte count 2 at line 1 of $\n", {}},
        {"record type 06", ":0000000600\n", false, "Error: bad line length or unspported record type 6 at line 1 of $\n",
         {}},
        {"record type FF", ":000000FF00\n", false,
         "Error: bad line length or unspported record type 255 at line 1 of $\n", {}},
        {"start addresses of count 4 ignored", ":0400000300000100F8\n:0400000500000100F6\n" + k_end_record, true, "",
         {}},
        {"extended linear address 0x0001", ":020000040001F9\n:02000000ABCD86\n" + k_end_record, true, "",
         {{0x10000, {0xAB, 0xCD}}}},
        {"extended segment address shifts by 4", ":020000021000EC\n:01001000AA45\n", true, "",
         {{0x10010, {0xAA}}}},
        {"a base record replaces the base", ":020000040001F9\n:020000040002F8\n:0100000011EE\n", true, "",
         {{0x20000, {0x11}}}},
        {"lines without ':' skipped, the checksum not checked", "; comment\n\n:02000400010200\n", true, "",
         {{4, {1, 2}}}},
        {"an empty data record", ":00002000E0\n", true, "", {{0x20, {}}}},
        {"no end record", ":0100000011EE\n", true, "", {{0, {0x11}}}},
        {"nothing after the end record is read", ":0100000011EE\n:00000001FF\n:0400000A01020304EB\n", true, "",
         {{0, {0x11}}}},
        {"odd number of characters", ":0100000011E\n", false,
         "Error: odd number of hexadecimal digits (11) at line 1 of $\n", {}},
        {"more than 64 byte pairs", ":" + std::string(130, '0') + "\n", false,
         "Error: record of 65 bytes, more than 64 at line 1 of $\n", {}},
        {"bad digit: the line is handled, then the read stops", ":020000001G2201\n:0400000A01020304EB\n", false,
         "Error: bad hexadecimal digit at line 1 of $\n", {{0, {0x10, 0x22}}}},
        {"bad digit in the end record", ":00000001FX\n", false, "Error: bad hexadecimal digit at line 1 of $\n", {}},
        {"last line without its newline", ":0100000011EE\n:0100010022DC", false,
         "Error: line without line end at line 2 of $\n", {{0, {0x11}}}},
        {"a truncated record", ":0100000011EE\n:01000100", false,
         "Error: line without line end at line 2 of $\n", {{0, {0x11}}}},
        {"a line longer than the buffer", std::string(1100, ';') + "\n:0100000011EE\n", false,
         "Error: line longer than 1021 characters at line 1 of $\n", {}},
        {"the longest line the buffer holds", std::string(1021, ';') + "\n:0100000011EE\n", true, "", {{0, {0x11}}}},
        {"a NUL character", ":0100000011EE\n:01000100\0"s + "22DC\n", false, "Error: NUL character at line 2 of $\n",
         {{0, {0x11}}}},
        {"garbage after ':'", ":zz\x01\n", false, "Error: odd number of hexadecimal digits (3) at line 1 of $\n", {}},
        {"trailing white space and CR LF", ":0100000011EE  \r\n", true, "", {{0, {0x11}}}},
        // The area the file feeds: a record that ends past it stops the
        // read at its line, an empty record past it too.
        {"a record that ends at the area's end", ":0200020011225B\n", true, "", {{2, {0x11, 0x22}}}, 4},
        {"a record past the area", ":0100000011EE\n:0200030011225B\n", false,
         "Error: data record of 2 bytes at 0x3 ends past the firmware area of 4 bytes at line 2 of $\n",
         {{0, {0x11}}}, 4},
        {"an empty record past the area", ":00000500FB\n", false,
         "Error: data record of 0 bytes at 0x5 ends past the firmware area of 4 bytes at line 1 of $\n", {}, 4},
        {"4 GiB away", ":02000004FFFFFC\n:01FFFF00AA57\n", false,
         "Error: data record of 1 bytes at 0xFFFFFFFF ends past the firmware area of 16 bytes at line 2 of $\n", {},
         16},
    };
    // The area is checked against start plus length. With an area of 4, two bytes at 2 end at 4
    // and pass, two bytes at 3 end at 5 and fail, and an empty record at 5 fails by its start
    // alone. The byte at 0xFFFFFFFF must fail for an area of 16, which it would not if its end
    // wrapped to 0.
    check_reads(read_ihex, cases);
}

TEST(FirmwareReader, RomCases)
{
    // Each line gives one record of two bytes at twice its line index, the three digits being a
    // 12-bit value: "abc" is 0x0ABC, stored as BC 0A. Blank lines are errors even at the end of
    // the file, but the last line may lack its newline if it has its three digits.
    const READ_CASE cases[] = {
        {"words little-endian at 0, 2, 4", "123\nabc\nFFF\n", true, "",
         {{0, {0x23, 0x01}}, {2, {0xBC, 0x0A}}, {4, {0xFF, 0x0F}}}},
        {"only the first three characters count", "1234567 rest\n00A", true, "", {{0, {0x23, 0x01}}, {2, {0x0A, 0}}}},
        {"a short line", "123\n12\n456\n", false, "Error: bad ROM line at line 2 of $\n", {{0, {0x23, 0x01}}}},
        {"a trailing blank line", "123\n\n", false, "Error: bad ROM line at line 2 of $\n", {{0, {0x23, 0x01}}}},
        {"a character that is not a hexadecimal digit", "12G\n", false, "Error: bad ROM line at line 1 of $\n", {}},
        {"a NUL", "1\0"s + "3\n", false, "Error: bad ROM line at line 1 of $\n", {}},
        {"a short last line without newline", "123\n45", false, "Error: bad ROM line at line 2 of $\n",
         {{0, {0x23, 0x01}}}},
        {"an empty file", "", true, "", {}},
        {"words up to the area's end", "123\n456\n", true, "", {{0, {0x23, 0x01}}, {2, {0x56, 0x04}}}, 4},
        {"a word past the area", "123\n456\n789\n", false,
         "Error: data record of 2 bytes at 0x4 ends past the firmware area of 4 bytes at line 3 of $\n",
         {{0, {0x23, 0x01}}, {2, {0x56, 0x04}}}, 4},
    };
    check_reads(read_rom, cases);
}

// A file larger than its area can fill, or one that is not a regular file,
// is refused before a byte of it is read.
TEST(FirmwareReader, FilesRefusedBeforeTheyAreRead)
{
    // The limit is 32 file bytes per byte of area plus a fixed 65536, so even an area of 0 allows
    // a small file.
    EXPECT_EQ(fbgen_fw_file_limit(0), 65536u);
    EXPECT_EQ(fbgen_fw_file_limit(2048), 2048u * 32 + 65536);
    // For an area of 16 the limit is 16 * 32 + 65536 = 66048, and this text is one byte longer,
    // the 66049 of the message.
    const std::string big(fbgen_fw_file_limit(16) + 1, '0');
    for (READER reader : {fbgen_read_ihex_file, fbgen_read_rom_file}) {
        READ r = read_with(reader, "big.fw", big, 16);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.printed, with_path("Error: firmware file $ of 66049 bytes is larger than a file for an area of 16 "
                                       "bytes can be (at most 66048 bytes)\n",
                                       r.path));
        EXPECT_TRUE(r.records.empty());
        // One byte less is read (and fails on its content, which is no ROM
        // line or ihex line end).
        READ fits = read_with(reader, "fits.fw", big.substr(1), 16);
        // Only the absence of the size message is checked, because the two readers fail on this
        // content in different ways.
        EXPECT_EQ(fits.printed.find("larger than"), std::string::npos);
    }

    // The reader is called directly with the scratch directory as its path, since read_with would
    // write a regular file first.
    FBGEN_FW_RECORDS records;
    DWORD last_address = 0;
    DWORD last_length = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fbgen_read_rom_file(scratch::scratch_dir(), 16, records, last_address, last_length));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: firmware file " + scratch::scratch_dir() + " is not a regular file\n");
}

TEST(FirmwareReader, ImageFromRecordsInAnyOrder)
{
    // A long record first and a short one last: the image ends with the
    // long one, and both are copied inside it.
    READ r = read_ihex(record(0x20, 0, pattern(16)) + record(0, 0, {0xEE, 0xFF}));
    ASSERT_TRUE(r.ok);
    // The end is the largest end of any record, 0x20 + 16, and not that of the last one in the
    // file, which is 2. An image sized by the last record would be too short for the first.
    EXPECT_EQ(r.records.image_end(), 0x30u);
    // Bytes no record covers, here 2 to 0x1F, are expected to be zero.
    BYTES expected(0x30, 0);
    expected[0] = 0xEE;
    expected[1] = 0xFF;
    const BYTES p = pattern(16);
    std::copy(p.begin(), p.end(), expected.begin() + 0x20);
    EXPECT_EQ(fbgen_fw_assemble_image(r.records), expected);

    // Overlapping records and equal starts: copied in address order, at
    // equal addresses in file order (the later wins).
    READ o = read_ihex(record(4, 0, {4, 4, 4, 4}) + record(2, 0, {2, 2, 2, 2}) + record(4, 0, {9}));
    ASSERT_TRUE(o.ok);
    // The record at 2 fills bytes 2 to 5 first, then the first record at 4 overwrites 4 to 7, and
    // the later one at 4 replaces byte 4 with 9. Bytes 0 and 1 stay zero.
    EXPECT_EQ(fbgen_fw_assemble_image(o.records), (BYTES{0, 0, 2, 2, 9, 4, 4, 4}));

    // The end is computed in 64 bits.
    READ far = read_ihex(":02000004FFFFFC\n:01FFFF00AA57\n");
    ASSERT_TRUE(far.ok);
    // 0xFFFFFFFF + 1 would be 0 in 32 bits, and the file would look empty. Only the end is asked
    // for here; assembling this image would take 4 GiB.
    EXPECT_EQ(far.records.image_end(), 0x100000000ull);
    EXPECT_TRUE(fbgen_fw_assemble_image(FBGEN_FW_RECORDS()).empty());
}

TEST(FirmwareReader, FormatByExtension)
{
    // Only the name is examined, so none of these files has to exist. Case is ignored and the last
    // extension decides, which is why "fw.hex.txt" is unknown.
    EXPECT_EQ(fbgen_fw_format("dir/fw.IHEX"), FBGEN_FW_FORMAT::IHEX);
    EXPECT_EQ(fbgen_fw_format("fw.Hex"), FBGEN_FW_FORMAT::IHEX);
    EXPECT_EQ(fbgen_fw_format("fw.ROM"), FBGEN_FW_FORMAT::ROM);
    EXPECT_EQ(fbgen_fw_format("fw.bin"), FBGEN_FW_FORMAT::UNKNOWN);
    EXPECT_EQ(fbgen_fw_format("firmware"), FBGEN_FW_FORMAT::UNKNOWN);
    EXPECT_EQ(fbgen_fw_format("fw.hex.txt"), FBGEN_FW_FORMAT::UNKNOWN);
}

TEST(FirmwareReader, SampleFiles)
{
    const struct {
        const char* name;
        READER reader;
        std::size_t records;
        std::uint64_t end;
    } samples[] = {
        {"cnt_fw.hex", fbgen_read_ihex_file, 176, 0x10100},  // behind an extended linear address
        {"cnt_fw.rom", fbgen_read_rom_file, 1024, 2048},
        {"xcvr_phy.ihex", fbgen_read_ihex_file, 96, 0x100 + 3072},
    };
    // `end` is an address and not a count of data bytes, so it includes any gap below the first
    // record. In the ROM sample the two agree: 1024 lines of two bytes end at 2048.
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        FBGEN_FW_RECORDS records;
        DWORD last_address = 0;
        DWORD last_length = 0;
        // FW_SAMPLES_DIR has to expand to a string literal, as it is joined with "/firmware/" by
        // literal concatenation before the name is added.
        EXPECT_TRUE(s.reader(FW_SAMPLES_DIR "/firmware/" + std::string(s.name), k_whole_space, records, last_address,
                             last_length));
        EXPECT_EQ(records.records.size(), s.records);
        EXPECT_EQ(records.image_end(), s.end);
    }
}

// ---- firmware-file manager ----------------------------------------------------------------

TEST(FwFileMgr, ChunksOfAFiveThousandByteFirmware)
{
    FW_GEN g(1);
    const BYTES data = pattern(5000);
    g.give(g.fw(), "fw.IHEX", ihex(0, data) + k_end_record);
    // The size entry equals the image, and fw_chunk_size stays as loaded, which gives chunks of
    // 2052 bytes here.
    g.param().fw_sizes = {5000};
    PROCESSED p = process(g.fw());
    ASSERT_TRUE(p.ok);
    // Frames A and B, three chunks, count, loader end, 0x2026.
    ASSERT_EQ(g.fw().get_number_of_frames(), 8u);
    EXPECT_EQ(g.fw().get_number_of_potential_frames(), 8u);
    // 5000 = 2 * 2052 + 896; the last chunk keeps its short length and is not filled up.
    const DWORD sizes[] = {2052, 2052, 896};
    for (DWORD j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const FBGEN_FRAME* chunk = g.fw().get_frame_at(2 + j);
        // Segment 0 is the chunk's header of four words, segment 1 the firmware bytes. Chunk
        // frames start at index 2, behind frames A and B.
        EXPECT_EQ(segments_of(chunk), (std::vector<std::pair<int, DWORD>>{{0, 16}, {1, sizes[j]}}));
        const FBGEN_FRAME_SEGMENT* d = chunk->m_segments[1];
        EXPECT_EQ(BYTES(d->m_data, d->m_data + d->m_length),
                  BYTES(data.begin() + j * 2052, data.begin() + j * 2052 + sizes[j]));
    }
    // The first word is the data length plus 12, shifted left by 6 with the low byte cleared, and
    // the chunk's number in that low byte. 2052 + 12 = 2064 gives 0x20400, and with number 1 the
    // word is 0x20401. The 12 matches the three header words that follow.
    EXPECT_EQ(frames_of(g.fw())[2], le({1 | ((2064u << 6) & ~0xFFu), 0, 4, 0}, BYTES(data.begin(), data.begin() + 2052)));

    // A partial build afterwards appends the last file's frames again.
    const std::vector<BYTES> first = frames_of(g.fw());
    // The partial build does not clear the block first, so the 8 frames become 16, the second half
    // equal to the first.
    ASSERT_TRUE(g.gen->do_partial_block("CNT_FW", 0, 0));
    std::vector<BYTES> twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    EXPECT_EQ(frames_of(g.fw()), twice);
}

TEST(FwFileMgr, FrameSequencePerMode)
{
    // Six bytes in chunks of 4: two chunks of 4 and 2 bytes.
    const BYTES d = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const BYTES first(d.begin(), d.begin() + 4);
    const BYTES second(d.begin() + 4, d.end());
    // stream_mode 15 leaves the choice to the mode in the frame information, while 4, 6 and 7
    // override it. In modes 1 and 2 a chunk's first word is (length + 12) << 6 with the low byte
    // replaced by a running number: 4 bytes give 0x401, 2 bytes give 0x380, cut to 0x300, and thus
    // 0x302. Mode 3 adds 20 in the first word and 4 in the inner one, hence 0x601 with 0x201, then
    // 0x502 with 0x102. The loader end takes the next number.
    const struct {
        const char* what;
        DWORD info_mode;
        std::int32_t stream_mode;
        std::int32_t layout_variant;
        std::vector<BYTES> frames;
        DWORD counted;
    } cases[] = {
        {"mode 0", 0, 15, 0,
         {le({7, 0}), le({0, 0, 0}), le({0x4000148, 3, 0}), le({0}, first), le({4}, second), le({0x40000E8, 0, 2})},
         6},
        {"mode 0, grouped flow", 0, 15, 1,
         {le({7, 0}), le({0, 0, 0}), le({0x4000168, 1, 0}), le({0x4000148, 7, 0}), le({0}, first), le({4}, second),
          le({0x40000E8, 0, 2})},
         7},
        {"mode 1", 1, 15, 0,
         {le({0x2020, 0, 0x10006, 0, 7, 0}), le({0x2020, 0, 0, 0, 0, 0}), le({0x401, 0, 4, 0}, first),
          le({0x302, 0, 4, 4}, second), le({3, 0, 0}), le({0x2020, 0, 4, 0x40000E8, 0, 2}), le({0x2026, 0, 0})},
         7},
        {"stream_mode 4: mode 2", 1, 4, 0,
         {le({0x401, 0, 0x40004, 0}, first), le({0x302, 0, 0x40004, 4}, second), le({3, 0, 0}),
          le({0x2020, 0, 0x10006, 0, 0x3019, 0, 0})},
         4},
        {"stream_mode 6: mode 3", 1, 6, 0,
         {le({0x601, 0, 0x20006, 0, 0x201, 0}, first), le({0x202B, 0, 0}), le({0x502, 0, 0x20006, 0, 0x102, 0}, second),
          le({0x202B, 0, 0}), le({0x503, 0, 0x20006, 0, 3, 0}), le({4, 0, 0})},
         6},
        {"stream_mode 7: mode 3 with 0x1000000", 1, 7, 0,
         {le({0x601, 0, 0x20006, 0, 0x201, 0x1000000}, first), le({0x202B, 0, 0}),
          le({0x502, 0, 0x20006, 0, 0x102, 0x1000000}, second), le({0x202B, 0, 0}),
          le({0x503, 0, 0x20006, 0, 3, 0x1000000}), le({4, 0, 0})},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new generator for every case, because processing adds frames to the block and settings
        // would carry over.
        FW_GEN g(c.info_mode);
        // The file holds one record of six bytes; the split into 4 and 2 comes from fw_chunk_size,
        // not from the records.
        g.give(g.fw(), "fw.hex", record(0, 0, d) + k_end_record);
        g.param().fw_sizes = {6};
        g.param().fw_chunk_size = 4;
        g.param().stream_mode = c.stream_mode;
        g.param().layout_variant = c.layout_variant;
        PROCESSED p = process(g.fw());
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(frames_of(g.fw()), c.frames);
        EXPECT_EQ(g.fw().get_number_of_potential_frames(), c.counted);
        // Only the last frame of mode 2 is a command frame.
        for (DWORD i = 0; i < g.fw().get_number_of_frames(); ++i)
            EXPECT_EQ(g.fw().get_frame_at(i)->m_command, c.stream_mode == 4 && i + 1 == c.frames.size() ? 1 : 0);
    }
}

TEST(FwFileMgr, InterruptWaitBetweenFilesOfMode2)
{
    FW_GEN g(1);
    g.give(g.fw(), "a.hex", record(0, 0, {1, 2, 3, 4}));
    g.give(g.fw(), "b.rom", "001\n002\n");
    // One entry per file, both of 4 bytes: the ROM file's two lines make 01 00 02 00. Each file
    // fits in one chunk, so its loader end has number 2, and the numbering starts again at 1 for
    // the second file.
    g.param().fw_sizes = {4, 4};
    g.param().stream_mode = 4;
    ASSERT_TRUE(process(g.fw()).ok);
    const std::vector<BYTES> expected = {
        le({0x401, 0, 0x40004, 0}, {1, 2, 3, 4}),
        le({2, 0, 0}),
        le({0x2020, 0, 0x10006, 0, 0x3019, 0, 0}),
        le({0x202B, 0, 0}),  // between the files
        le({0x401, 0, 0x40004, 0}, {1, 0, 2, 0}),
        le({2, 0, 0}),
        le({0x2020, 0, 0x10006, 0, 0x3019, 0, 0}),
    };
    EXPECT_EQ(frames_of(g.fw()), expected);
    // Index 3 follows the three frames of the first file. The last frame of a file is a command
    // frame as well, so m_interrupt_wait is what tells the wait from it.
    const FBGEN_FRAME* wait = g.fw().get_frame_at(3);
    EXPECT_EQ(wait->m_command, 1);
    EXPECT_EQ(wait->m_interrupt_wait, 1);
    EXPECT_EQ(g.fw().get_frame_at(2)->m_interrupt_wait, 0);
    // The last file's frames, without the wait.
    EXPECT_EQ(g.fw().get_number_of_potential_frames(), 3u);
}

TEST(FwFileMgr, StreamMode12HeadFrameAndOffsets)
{
    // Bytes at 0 for the head frame and six at 0x1000000 for the chunks.
    FW_GEN g(1);
    const BYTES d = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    g.give(g.fw(), "fw.hex", record(0, 0, {0xAA, 0xBB}) + ihex(0x1000000, d) + k_end_record);
    // The entry covers both parts: 1024 bytes for the head frame and the remaining 6 for the
    // chunks, which start at address 0x1000000.
    g.param().fw_sizes = {1024 + 6};
    g.param().fw_chunk_size = 4;
    g.param().stream_mode = 12;
    ASSERT_TRUE(process(g.fw()).ok);
    // The head frame has four zero words and then always 1024 bytes: the two from the file and
    // zeros behind them, 1040 bytes in all.
    BYTES head = le({0, 0, 0, 0});
    head.push_back(0xAA);
    head.push_back(0xBB);
    head.resize(16 + 1024, 0);
    const std::vector<BYTES> frames = frames_of(g.fw());
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[2], head);
    // The offset word holds the address in the image, 0x1000000 and 0x1000004, and does not count
    // from the first chunk.
    EXPECT_EQ(frames[3], le({0x401, 0, 4, 0x1000000}, {0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(frames[4], le({0x302, 0, 4, 0x1000004}, {0x55, 0x66}));
    EXPECT_EQ(frames[5], le({3, 0, 0}));
    EXPECT_EQ(g.fw().get_number_of_potential_frames(), 8u);
}

TEST(FwFileMgr, SizeChecksBeforeAllocation)
{
    const std::string small = record(0, 0, {1, 2, 3, 4});
    const std::string far = ":02000004FFFFFC\n:01FFFF00AA57\n";  // ends at 4 GiB
    // Records past the file's area are the file's errors, at their line:
    // the file makes no frames and fails the processing.
    const struct {
        // A record is measured against the area its fw_sizes entry allows. Even the largest entry,
        // 4294967295, is one byte short of the 4 GiB end. For stream_mode 12 the area ends at
        // 0x1000000 + entry - 1024, so 1025 allows 16777217 bytes, and two bytes at 0x1000000 end
        // one past that.
        const char* what;
        std::string text;
        std::vector<DWORD> sizes;
        std::int32_t stream_mode;
        std::string printed;  // $ stands for the file's path
    } refused[] = {
        {"an entry below the image", small, {3}, 15,
         "Error: data record of 4 bytes at 0x0 ends past the firmware area of 3 bytes at line 1 of $\n"},
        {"the 4 GiB address", far, {16}, 15,
         "Error: data record of 1 bytes at 0xFFFFFFFF ends past the firmware area of 16 bytes at line 2 of $\n"},
        {"the 4 GiB address, largest entry", far, {0xFFFFFFFFu}, 15,
         "Error: data record of 1 bytes at 0xFFFFFFFF ends past the firmware area of 4294967295 bytes at line 2 of "
         "$\n"},
        {"stream_mode 12, image below 0x1000000", small, {2048}, 12,
         "Error: firmware image of $ ends at 0x4, below 0x1000000 where the chunks of stream_mode 12 start\n"},
        {"stream_mode 12, entry below the chunked image", ihex(0x1000000, {1, 2}), {1025}, 12,
         "Error: data record of 2 bytes at 0x1000000 ends past the firmware area of 16777217 bytes at line 2 of $\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        FW_GEN g(1);
        // Written here and not through give(), because the expected message needs the path.
        const std::string path = scratch::write_file("fw.hex", c.text);
        g.fw().set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), path);
        g.param().fw_sizes = c.sizes;
        g.param().stream_mode = c.stream_mode;
        PROCESSED p = process(g.fw());
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.printed, with_path(c.printed, path));
        EXPECT_EQ(g.fw().get_number_of_frames(), 0u);
    }

    // Settings a host gives wrong stay internal errors.
    const std::string s12_text = "stream_mode 12 needs a fw_sizes entry of at least 1024: ";
    // These do not return false with a printed line but stop process() itself, so no result is
    // looked at. Errors in a firmware file are printed and fail the run; errors in fw_sizes end
    // it.
    const struct {
        const char* what;
        std::vector<DWORD> sizes;
        std::int32_t stream_mode;
        std::string error;  // $ stands for the file's path
    } stopped[] = {
        {"no entry", {}, 15, "fw_sizes has no entry for firmware file 0 ($)"},
        {"stream_mode 12, entry below 1024", {1000}, 12, s12_text + "fw_sizes entry 1000 ($)"},
    };
    for (const auto& c : stopped) {
        SCOPED_TRACE(c.what);
        FW_GEN g(1);
        const std::string path = scratch::write_file("fw.hex", small);
        g.fw().set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), path);
        g.param().fw_sizes = c.sizes;
        g.param().stream_mode = c.stream_mode;
        EXPECT_INTERNAL_ERROR(g.fw().process(false), with_path(c.error, path));
    }

    // Two files and one entry: the second has none.
    FW_GEN g(1);
    g.give(g.fw(), "a.hex", small);
    g.give(g.fw(), "b.hex", small);
    g.param().fw_sizes = {4};
    // Files are counted from 0, so the missing entry is that of file 1, b.hex. Entries are not
    // reused for later files.
    EXPECT_INTERNAL_ERROR(g.fw().process(false),
                          "fw_sizes has no entry for firmware file 1 (" + scratch::scratch_dir() + "/b.hex)");
}

TEST(FwFileMgr, AFailedFileFailsTheRunAndTheNextIsProcessed)
{
    FW_GEN g(0);
    g.give(g.fw(), "bad.hex", ":0400000A01020304EB\n");
    g.give(g.fw(), "short.rom", "123\n12\n");
    g.give(g.fw(), "nonhex.rom", "12x\n");
    g.give(g.fw(), "good.rom", "001\n");
    // Entries go by a file's position, so files that fail need theirs too; good.rom is the fourth
    // file and has the fourth entry, 2 bytes.
    g.param().fw_sizes = {4, 4, 4, 2};
    PROCESSED p = process(g.fw());
    // One bad file is enough to fail the run, although the frames of good.rom are still built. A
    // caller must not take the presence of frames for success.
    EXPECT_FALSE(p.ok);
    const std::string dir = scratch::scratch_dir();
    EXPECT_EQ(p.printed, "Error: bad line length or unspported record type 10 at line 1 of " + dir +
                             "/bad.hex\n"
                             "Error: bad ROM line at line 2 of " + dir + "/short.rom\n"
                             "Error: bad ROM line at line 1 of " + dir + "/nonhex.rom\n");
    // Only the good file's frames: A, B, the step frame, one chunk, loader end.
    const std::vector<BYTES> frames = frames_of(g.fw());
    ASSERT_EQ(frames.size(), 5u);
    // In mode 0 a chunk has a single header word, its byte offset. "001" is stored as 01 00.
    EXPECT_EQ(frames[3], le({0}, {1, 0}));

    // The failing file last fails too.
    FW_GEN last(0);
    last.give(last.fw(), "good.rom", "001\n");
    last.give(last.fw(), "bad.hex", ":0100000011EE");
    last.param().fw_sizes = {2, 2};
    EXPECT_FALSE(process(last.fw()).ok);
    // The frames of the good file stay when a later file fails. bad.hex fails because its only
    // line has no newline.
    EXPECT_EQ(last.fw().get_number_of_frames(), 5u);
}

TEST(FwFileMgr, OutOfOrderRecordsWithinTheImage)
{
    FW_GEN g(0);
    g.give(g.fw(), "fw.hex", record(0x20, 0, pattern(16)) + record(0, 0, {0xEE, 0xFF}));
    g.param().fw_sizes = {0x30};
    // A chunk as large as the image puts all of it into frame 3, so one comparison covers both
    // records and the zeros between them.
    g.param().fw_chunk_size = 0x30;
    ASSERT_TRUE(process(g.fw()).ok);
    BYTES image(0x30, 0);
    image[0] = 0xEE;
    image[1] = 0xFF;
    const BYTES p = pattern(16);
    std::copy(p.begin(), p.end(), image.begin() + 0x20);
    EXPECT_EQ(frames_of(g.fw())[3], le({0}, image));
}

TEST(FwFileMgr, RefusedInputs)
{
    // The content is valid ihex text; the name alone leads to the refusal, as the format is never
    // derived from the content.
    for (const char* name : {"fw.bin", "firmware"}) {
        SCOPED_TRACE(name);
        FW_GEN g(1);
        g.give(g.fw(), name, record(0, 0, {1}));
        g.param().fw_sizes = {1};
        EXPECT_INTERNAL_ERROR(g.fw().process(false), "Unknown firmware format");
    }
    FW_GEN g(1);
    // No file of this name is written. A file that cannot be opened stops the processing, unlike
    // one that opens and has bad lines.
    const std::string missing = scratch::scratch_dir() + "/missing.hex";
    g.fw().set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), missing);
    g.param().fw_sizes = {1};
    EXPECT_INTERNAL_ERROR(g.fw().process(false), "Unable to open firmware file (" + missing + ")");

    // A frame-information mode beyond the loader's four stops the build,
    // unless stream_mode chooses the mode.
    FW_GEN five(5);
    five.give(five.fw(), "fw.hex", record(0, 0, {1}));
    five.param().fw_sizes = {1};
    EXPECT_INTERNAL_ERROR(five.fw().process(false), "Unknown firmware loader mode 5");
    // The same generator is processed again after the stop and still has its file. stream_mode 4
    // selects mode 2, so the 5 in the frame information no longer matters.
    five.param().stream_mode = 4;
    EXPECT_TRUE(process(five.fw()).ok);

    // No file: nothing to do.
    FW_GEN none(1);
    // With no file there is nothing to look up in fw_sizes, which is left unset here.
    EXPECT_TRUE(process(none.fw()).ok);
    EXPECT_EQ(none.fw().get_number_of_frames(), 0u);
}

// ---- transceiver PHY firmware manager ------------------------------------------------------

TEST(FwXcvrPhyMgr, FramesOfAnImage)
{
    FW_GEN g(0);
    // 4041 = 2 * 2020 + 1, so the third chunk has a single byte and shows the padding to a
    // multiple of 4.
    const BYTES data = pattern(4041);
    g.give(g.phy(), "phy.ihex", ihex(0, data) + k_end_record);
    g.param().fw_xcvr_phy_option = 0x8000;
    // Earlier tests may have recorded the same debug line; clearing first means the one found at
    // the end comes from this run.
    msg_clear_recorded();
    PROCESSED p = process(g.phy());
    ASSERT_TRUE(p.ok);
    const std::vector<BYTES> frames = frames_of(g.phy());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(g.phy().get_number_of_potential_frames(), 3u);
    // Per chunk its start in the image, its data bytes and its length after padding.
    const struct {
        DWORD a, d, p;
    } chunks[] = {{0, 2020, 2020}, {2020, 2020, 2020}, {4040, 1, 4}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& c = chunks[i];
        BYTES tail(data.begin() + c.a, data.begin() + c.a + c.d);
        tail.resize(c.p, 0);
        // The fourth word is the padded length plus 16, the size of segment 1: four words and the
        // data. The fifth is the option plus the chunk's start, so the chunks go to 0x8000, 0x87E4
        // and 0x8FC8. The last word counts the padded bytes, 4 for the one byte of the last chunk.
        EXPECT_EQ(frames[i], le({0x40006, 0, 1, c.p + 16, 0x8000 + c.a, c.p}, tail));
        EXPECT_EQ(segments_of(g.phy().get_frame_at(i)), (std::vector<std::pair<int, DWORD>>{{0, 8}, {1, c.p + 16}}));
    }
    EXPECT_TRUE(scratch::has_debug_line("Total number of XCVR_PHY frames generated : 3", "FBGEN"));
}

TEST(FwXcvrPhyMgr, RecordsAtAnOffset)
{
    FW_GEN g(0);
    g.give(g.phy(), "phy.hex", record(0x100, 0, {1, 2, 3}));
    g.param().fw_xcvr_phy_option = 0x40;
    ASSERT_TRUE(process(g.phy()).ok);
    // The image starts at address 0 and not at the first record, so the 0x100 zero bytes in front
    // are sent too. The image ends at 0x103 and is padded to 0x104.
    BYTES tail(0x100, 0);
    tail.insert(tail.end(), {1, 2, 3, 0});
    EXPECT_EQ(frames_of(g.phy()), std::vector<BYTES>{le({0x40006, 0, 1, 0x104 + 16, 0x40, 0x104}, tail)});
}

TEST(FwXcvrPhyMgr, FilesWithoutFrames)
{
    {
        SCOPED_TRACE("no data record");
        FW_GEN g(0);
        // The base record alone produces no data record. That is a valid file with an empty image,
        // so the run succeeds without frames.
        g.give(g.phy(), "phy.hex", ":020000040001F9\n" + k_end_record);
        EXPECT_TRUE(process(g.phy()).ok);
        EXPECT_EQ(g.phy().get_number_of_frames(), 0u);
    }
    {
        SCOPED_TRACE("a malformed file");
        FW_GEN g(0);
        // The first line is valid, but its record is dropped with the rest: a file that fails part
        // way makes no frames at all.
        g.give(g.phy(), "phy.hex", record(0, 0, {1}) + ":0400000A01020304EB\n");
        PROCESSED p = process(g.phy());
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.printed, "Error: bad line length or unspported record type 10 at line 2 of " +
                                 scratch::scratch_dir() + "/phy.hex\n");
        EXPECT_EQ(g.phy().get_number_of_frames(), 0u);
        EXPECT_EQ(g.phy().get_number_of_potential_frames(), 0u);
    }
    {
        SCOPED_TRACE("an image beyond the limit");
        FW_GEN g(0);
        // This block takes no fw_sizes entry. Its area is fixed at 16777216 bytes, so a stray high
        // address is refused at its line before an image of that size is built.
        g.give(g.phy(), "phy.hex", ":02000004FFFFFC\n:01FFFF00AA57\n");
        PROCESSED p = process(g.phy());
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.printed, "Error: data record of 1 bytes at 0xFFFFFFFF ends past the firmware area of 16777216 "
                             "bytes at line 2 of " +
                                 scratch::scratch_dir() + "/phy.hex\n");
        EXPECT_EQ(g.phy().get_number_of_frames(), 0u);
    }
}

TEST(FwXcvrPhyMgr, OnlyTheFirstFile)
{
    FW_GEN g(0);
    g.give(g.phy(), "phy.hex", record(0, 0, {1, 2, 3, 4}));
    // Never opened: reading it would stop.
    g.phy().set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), scratch::scratch_dir() + "/missing.hex");
    ASSERT_TRUE(process(g.phy()).ok);
    // One frame from the first file: 4 data bytes need no padding, and the fourth word is 4 + 16 =
    // 20.
    EXPECT_EQ(frames_of(g.phy()), std::vector<BYTES>{le({0x40006, 0, 1, 20, 0, 4}, {1, 2, 3, 4})});
}

TEST(FwXcvrPhyMgr, RefusedInputs)
{
    FW_GEN g(0);
    // The PHY manager takes ihex files only. The text is a valid ROM line and the firmware-file
    // manager knows the extension, yet here it is an unknown format.
    g.give(g.phy(), "phy.rom", "123\n");
    EXPECT_INTERNAL_ERROR(g.phy().process(false), "Unknown firmware format");
    FW_GEN m(0);
    const std::string missing = scratch::scratch_dir() + "/missing.ihex";
    m.phy().set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), missing);
    EXPECT_INTERNAL_ERROR(m.phy().process(false), "Unable to open firmware file (" + missing + ")");
}
