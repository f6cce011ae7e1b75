/*
 * Checks which bytes the factory's parse_layout() accepts as a layout and which error text it
 * gives for the rest. Most cases start from small_layout(), break one thing, and go through
 * serialisation and a strict parse, so the parser sees bytes just as it would from a file. The
 * last test reads a layout produced by the build and follows it into a sector set.
 */
#include "layout_fixture.h"

#include "support/tolvane_fstream.h"

#include <functional>
#include <iterator>

TEST(SectionLayout, SmallLayoutParses)
{
    std::string error;
    auto layout = parse_layout(small_layout(), &error);
    ASSERT_NE(layout, nullptr) << error;
    EXPECT_EQ(layout->get_kind(), "sof");
    EXPECT_EQ(layout->get_family(), "varlo");
    EXPECT_EQ(layout->get_device(), "tiny");
    EXPECT_EQ(layout->get_sector_count(), 5);
    EXPECT_TRUE(layout->reset(0));
    EXPECT_FALSE(layout->reset(1));
}

TEST(SectionLayout, InvalidLayoutsAreRefusedWithTheReason)
{
    using LAYOUT = sectionfile_pb::LAYOUT;
    // Each edit breaks one rule of a valid small_layout(), whose indexes it uses: sector type 0 is
    // core, its section 2 is CRAM, sector 0 is CORE and sector 1 is HSSI(0,0). The two part cases
    // show both limits: offset 6 plus 3 bytes ends at 9 in an 8-byte section, and 25 bits do not
    // fit the part's 3 bytes, which hold 24.
    const struct {
        const char* what;
        std::function<void(LAYOUT&)> edit;
        const char* error;
    } cases[] = {
        {"unknown section kind", [](LAYOUT& l) { add_section(l.mutable_sector_types(0), "CRAMM", 1); },
         "sector type \"core\": unknown section kind \"CRAMM\""},
        {"count is no kind", [](LAYOUT& l) { add_section(l.mutable_sector_types(0), "MAX_SECTION", 1); },
         "sector type \"core\": unknown section kind \"MAX_SECTION\""},
        {"empty section", [](LAYOUT& l) { add_section(l.mutable_sector_types(0), "CFF", 0); },
         "sector type \"core\": section CFF has a size of 0 bytes (1 to 268435456 allowed)"},
        {"huge section", [](LAYOUT& l) { add_section(l.mutable_sector_types(0), "CFF", 0x10000001u); },
         "sector type \"core\": section CFF has a size of 268435457 bytes (1 to 268435456 allowed)"},
        {"part past the end",
         [](LAYOUT& l) { l.mutable_sector_types(0)->mutable_sections(2)->mutable_parts(0)->set_byte_offset(6); },
         "sector type \"core\": a part of section CRAM lies outside the section"},
        {"part with too many bits",
         [](LAYOUT& l) { l.mutable_sector_types(0)->mutable_sections(2)->mutable_parts(0)->set_num_bits(25); },
         "sector type \"core\": a part of section CRAM lies outside the section"},
        {"section twice", [](LAYOUT& l) { add_section(l.mutable_sector_types(0), "ERAM", 4); },
         "sector type \"core\": section ERAM appears twice"},
        {"sector type twice", [](LAYOUT& l) { l.add_sector_types()->set_name("hx"); },
         "sector type \"hx\" appears twice"},
        {"unknown sector kind", [](LAYOUT& l) { add_sector(l, "CPU", 0, 0); }, "unknown sector kind \"CPU\""},
        {"sector twice", [](LAYOUT& l) { add_sector(l, "CORE", 0, 0); }, "sector CORE(0,0) appears twice"},
        {"negative coordinate", [](LAYOUT& l) { add_sector(l, "IO", -1, 0); },
         "sector IO(-1,0): coordinates must lie in 0 to 65535"},
        {"unknown sector type", [](LAYOUT& l) { add_sector(l, "IO", 0, 0, "io"); },
         "sector IO(0,0): unknown sector type \"io\""},
        {"fixed and placeable", [](LAYOUT& l) { add_option(l.mutable_sectors(0), "DX", "hx"); },
         "sector CORE(0,0): a sector has either fixed sections or druvel options"},
        {"option named N/A", [](LAYOUT& l) { add_option(add_sector(l, "HSSI", 5, 5), "N/A", "hx"); },
         "sector HSSI(5,5): a druvel type must be a name"},
        {"option twice", [](LAYOUT& l) { add_option(l.mutable_sectors(1), "DX", "hy"); },
         "sector HSSI(0,0): druvel type \"DX\" appears twice"},
        {"option of unknown type", [](LAYOUT& l) { add_option(l.mutable_sectors(1), "DZ", "hz"); },
         "sector HSSI(0,0): unknown sector type \"hz\""},
        {"more bytes than a device's",
         [](LAYOUT& l) {
             auto* big = l.add_sector_types();
             big->set_name("big");
             // This size is exactly the limit for one section, so that check passes; the 16 bytes
             // of the core sector then push the total over the device limit.
             add_section(big, "CFF", 0x10000000u);
             add_sector(l, "IO", 0, 0, "big");
         },
         "the layout's sections hold more than 268435456 bytes"},
    };
    for (const auto& c : cases) {
        // A new copy for each case keeps one edit from leaking into the next.
        LAYOUT l = small_layout();
        c.edit(l);
        std::string error;
        EXPECT_EQ(parse_layout(l, &error), nullptr) << c.what;
        // The whole text is compared, so rewording a parser message means changing the table too.
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(SectionLayout, BytesThatAreNoLayoutAreRefused)
{
    // The three inputs are nothing at all, a varint that does not end, and a field that announces
    // 5 bytes but has 3 left. Lengths are given explicitly so that the strings are taken byte for
    // byte.
    for (const std::string& bytes : {std::string(), std::string("\xFF\xFF\xFF", 3), std::string("\x0a\x05sof", 5)}) {
        std::string error;
        EXPECT_EQ(pof_get_io_factory()->parse_layout(bytes, true, &error), nullptr);
        EXPECT_EQ(error, "the bytes are not a layout");
    }
}

TEST(SectionLayout, StrictParseRefusesUnknownFields)
{
    auto l = small_layout();
    std::string bytes = l.SerializeAsString();
    // The tag is 100 << 3 | 0 = 800, or 0x320, which as a varint is A0 06. Appended to a
    // serialised message it still parses as protobuf, so the refusal has to come from the strict
    // check.
    bytes.append("\xA0\x06\x01", 3);  // field 100, varint 1
    std::string error;
    EXPECT_EQ(pof_get_io_factory()->parse_layout(bytes, true, &error), nullptr);
    EXPECT_EQ(error, "the layout holds fields this reader does not know");
    // The same bytes pass when the strict flag is off, which shows that the extra field was the
    // sole reason for the refusal.
    std::unique_ptr<POF_ILAYOUT> lenient(pof_get_io_factory()->parse_layout(bytes, false, &error));
    EXPECT_NE(lenient, nullptr);
}

// The sample device's layout is generated at build time from its text.
TEST(SectionLayout, GeneratedSampleLayoutParses)
{
    // Binary mode matters because newline translation on some platforms would alter the protobuf
    // bytes.
    std::tolvane_ifstream in(std::string(FW_SAMPLE_DDB) + "/14nm/vx100/sof_meta.pb", std::ios::binary);
    ASSERT_TRUE(in.good());
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::unique_ptr<POF_ILAYOUT> layout(pof_get_io_factory()->parse_layout(bytes, true, &error));
    ASSERT_NE(layout, nullptr) << error;
    EXPECT_EQ(layout->get_family(), "varlo");
    EXPECT_EQ(layout->get_device(), "vx100");
    auto sectors = fresh_sectors(*layout);
    const auto* core = sectors->get_sector_by_id(POF_SECTOR::CORE, 0, 0, "N/A");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->get_section_by_kind(POF_SECTION::CRAM)->get_type().get_name(), "cram");
    // Rows follow x0 and columns follow x1, so the sample's HSSI locations reach x0 = 1 and stay
    // at x1 = 0.
    EXPECT_EQ(sectors->get_type_sectors().get_num_rows(POF_SECTOR::HSSI), 2);
    EXPECT_EQ(sectors->get_type_sectors().get_num_columns(POF_SECTOR::HSSI), 1);
}
