// Building the register-configuration record: decoded and XML registers
// filed by programming-sequence step, duplicates, alignment, sections,
// merging, and the sample data end to end.
#include "bitforge/regconfig/asm2_acr_assemble.h"
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "pathworks/pathworks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using BLOCK = PB::ACR_CONFIGURATION_REGISTER_BLOCK;

// Section bytes of a fake device: "<uid>/<section>" -> bytes.
struct FAKE_DEVICE {
    // Section bytes are held as std::string so a test can write them as literals. A literal
    // assignment stops at the first zero byte, so a section containing zeros has to be built with
    // an explicit length.
    std::map<std::string, std::string> sections;
    // The returned function captures this and hands out pointers into the strings of the map. The
    // FAKE_DEVICE must therefore outlive it, and a section must not be changed while its data is
    // in use. Sections added after the call are still found, because the look-up happens when the
    // function runs.
    ASM2_ACR_SECTION_SOURCE source()
    {
        return [this](const std::string& uid, const std::string& name) -> ASM2_ACR_SECTION_DATA {
            auto it = sections.find(uid + "/" + name);
            // An unknown section gives an empty result instead of failing the test here. The code
            // under test has to notice that itself, which the "no section data" row checks through
            // the src_data error.
            if (it == sections.end()) return {};
            return {reinterpret_cast<const std::uint8_t*>(it->second.data()),
                    static_cast<std::uint32_t>(it->second.size())};
        };
    }
};

// Builds a valid row for section S of unit U. The one size is used for source and destination
// because asm2_decode_copy_func refuses sizes that differ.
ASM2_ACR_DBCM_DECODE_CONFIGURATION copy_row(std::uint32_t src, std::uint32_t size, std::uint64_t dst)
{
    return {"U", "S", src, size, dst, size, &asm2_decode_copy_func};
}

// A section's blocks as "start:hex bytes" texts.
std::vector<std::string> blocks_of(const std::vector<BLOCK>& blocks)
{
    std::vector<std::string> out;
    for (const BLOCK& b : blocks) {
        std::string text = fmt::format("{:x}:", b.start_address());
        // Reading the bytes as unsigned char gives two digits for each one whatever the signedness
        // of char is, so 0xa0 prints as a0.
        for (unsigned char c : b.values()) text += fmt::format("{:02x}", c);
        // The length is a field of its own beside the bytes. Checking it here means that each test
        // comparing block texts also checks that the two agree.
        EXPECT_EQ(b.length(), b.values().size());
        out.push_back(text);
    }
    return out;
}
// Copies the section's repeated field into a vector so that the stored record and the in-memory
// map are compared through the same text form.
std::vector<std::string> blocks_of(const PB::ACR_CONFIGURATION_ACR_SECTION& section)
{
    return blocks_of(std::vector<BLOCK>(section.registers().begin(), section.registers().end()));
}

// The bytes come as a std::string, so a literal argument ends at its first zero byte; use
// std::string(count, value) or an explicit length where zeros matter.
ASM2_ACR_REGISTER reg(std::uint64_t address, std::string bytes) { return {address, std::move(bytes)}; }

// The fields are start, inclusive end, step number and action: 0x100 to 0x1ff is step 3 with
// action 0, and 0x200 to 0x2ff is step 5 with action 1. An address outside both ranges, such as
// 0x900, is filed under {0, 0}.
const ASM2_ACR_PROG_SEQ_LIST k_steps = {{0x100, 0x1ff, 3, 0}, {0x200, 0x2ff, 5, 1}};

TEST(AcrAssemble, TablesUsableDependsOnXmlRegistersAndBothTables)
{
    ASM2_ACR_REGISTER_LIST none, some = {reg(0x100, "abcd")};
    // Without XML registers the table sizes do not matter. With them, two filled tables are
    // usable, two empty ones mean an unsupported device (false), and exactly one filled table is
    // an internal error.
    EXPECT_TRUE(asm2_acr_tables_usable(none, 0, 0));
    EXPECT_TRUE(asm2_acr_tables_usable(none, 0, 3));
    EXPECT_TRUE(asm2_acr_tables_usable(some, 2, 3));
    EXPECT_FALSE(asm2_acr_tables_usable(some, 0, 0));
    EXPECT_INTERNAL_ERROR(asm2_acr_tables_usable(some, 1, 0), "ACR XML file exist but progseq_size = 1; msar_size = 0");
    EXPECT_INTERNAL_ERROR(asm2_acr_tables_usable(some, 0, 2), "ACR XML file exist but progseq_size = 0; msar_size = 2");
}

TEST(AcrAssemble, DecodedRegistersAreFiledByStepAndSorted)
{
    FAKE_DEVICE device;
    device.sections["U/S"] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    // The rows are deliberately out of address order. The first takes source bytes 8 to 11 (09 0a
    // 0b 0c) to 0x180, yet must end up behind the block for 0x100. The last reads bytes 0 and 1 a
    // second time for 0x900, which no step covers.
    ASM2_ACR_DECODE_CONFIGURATION_LIST rows = {copy_row(8, 4, 0x180), copy_row(0, 4, 0x100), copy_row(4, 4, 0x200),
                                               copy_row(0, 2, 0x900)};
    ASM2_ACR_SECTION_MAP map;
    asm2_acr_add_decoded_registers(device.source(), rows, k_steps, map);
    // The count has to be checked before the look-ups below, because operator[] on the map would
    // add a missing key and hide that it was absent.
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(blocks_of(map[{3, 0}]), (std::vector<std::string>{"100:01020304", "180:090a0b0c"}));
    EXPECT_EQ(blocks_of(map[{5, 1}]), (std::vector<std::string>{"200:05060708"}));
    EXPECT_EQ(blocks_of(map[{0, 0}]), (std::vector<std::string>{"900:0102"}));
    // The line shows the first byte of the first row, 0x09, widened to eight digits; it is not the
    // four bytes read as one word.
    EXPECT_TRUE(scratch::has_debug_line("Copied 4 ACR data = 00000009 ..."));
}

// Has the signature of a decode function but reports failure, so a row that is otherwise correct
// reaches the check of the returned value.
bool failing_decode(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) { return false; }

TEST(AcrAssemble, BadDecodeRowsAreInternalErrors)
{
    FAKE_DEVICE device;
    device.sections["U/S"] = std::string(16, '\x11');
    // Rows are checked against a 16-byte section. Source bytes 13 to 16 need 17 bytes, one more
    // than there are. Four bytes at 0x1fe end at 0x201, past the step's inclusive end 0x1ff. Four
    // bytes at 0xFFFFFFFFFFFFFFFE would run on to address 1. The "sizes differ" error comes from
    // the copy function itself, not from the caller.
    struct CASE {
        const char* what;
        ASM2_ACR_DBCM_DECODE_CONFIGURATION row;
        const char* error;
    } cases[] = {
        {"no decode function", {"U", "S", 0, 4, 0x100, 4, nullptr}, "configuration.decode_func"},
        {"no section data", {"U", "OTHER", 0, 4, 0x100, 4, &asm2_decode_copy_func}, "src_data"},
        {"source past the end", copy_row(13, 4, 0x100),
         "size >= configuration.src_starting_address + configuration.src_size"},
        // 0xFFFFFFFF + 2 wraps to 1 in 32 bits; the check is made in 64.
        {"source sum wrapping 32 bits", {"U", "S", 0xFFFFFFFFu, 2, 0x100, 2, &asm2_decode_copy_func},
         "size >= configuration.src_starting_address + configuration.src_size"},
        {"decode fails", {"U", "S", 0, 4, 0x100, 4, &failing_decode}, "success"},
        {"sizes differ", {"U", "S", 0, 4, 0x100, 8, &asm2_decode_copy_func}, "src_size == dst_size"},
        // Checked before anything is allocated for it.
        {"destination of gigabytes", {"U", "S", 0, 4, 0x100, 0xFFFFFFFFu, &asm2_decode_copy_func},
         "ACR block of U/S at 0x100 has 4294967295 bytes, more than 131072"},
        {"destination wraps the address space", copy_row(0, 4, 0xFFFFFFFFFFFFFFFEull),
         "ACR register range at 0xfffffffffffffffe of 4 bytes passes the end of the address space"},
        {"destination crosses a step's end", copy_row(0, 4, 0x1fe), "end_address <= prog_seq.end_address"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh map for each row keeps blocks filed by an earlier case from influencing the next
        // one.
        ASM2_ACR_SECTION_MAP map;
        EXPECT_INTERNAL_ERROR(asm2_acr_add_decoded_registers(device.source(), {c.row}, k_steps, map), c.error);
    }
}

TEST(AcrAssemble, EmptyBlocksAndRegistersAreSkipped)
{
    FAKE_DEVICE device;  // no sections at all: an empty row must not look for one
    ASM2_ACR_SECTION_MAP map;
    ASM2_ACR_DBCM_DECODE_CONFIGURATION empty_row{"U", "S", 0, 0, 0x100, 0, &asm2_decode_copy_func};
    asm2_acr_add_decoded_registers(device.source(), {empty_row}, k_steps, map);
    // Address 0 belongs to no step and 0x140 belongs to step 3. Neither may leave a key behind,
    // not even one with an empty block list, since a key would later become a section.
    asm2_acr_add_xml_registers({reg(0, ""), reg(0x140, "")}, k_steps, map);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(scratch::has_debug_line("Skip empty ACR block of uid=U, section_name=S at 0x100"));
    EXPECT_TRUE(scratch::has_debug_line("Skip empty ACR register 0x0"));
    EXPECT_TRUE(scratch::has_debug_line("Skip empty ACR register 0x140"));
}

TEST(AcrAssemble, XmlRegistersHeldByABlockAreSkipped)
{
    ASM2_ACR_SECTION_MAP map;
    // Starts with a key that has no blocks yet, so filing also has to cope with an empty list that
    // is already in the map.
    map[{3, 0}] = {};
    FAKE_DEVICE device;
    device.sections["U/S"] = "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7";
    asm2_acr_add_decoded_registers(device.source(), {copy_row(0, 8, 0x100)}, k_steps, map);

    // Inside the decoded block, at its end, twice the same register, and
    // one before a block added earlier from the same file.
    asm2_acr_add_xml_registers({reg(0x104, "\x01\x02\x03\x04"), reg(0x180, "\x05\x06\x07\x08"),
                                reg(0x180, "\x0f\x0f\x0f\x0f"), reg(0x108, "\x09\x0a\x0b\x0c"),
                                reg(0x10c, "\x0d")},
                               k_steps, map);
    // 0x104 lies inside the decoded bytes 0x100 to 0x107 and is dropped. The first register at
    // 0x180 is kept and the second dropped. 0x108 starts one past the decoded block, so it is new.
    // Touching blocks stay separate at this stage; joining them is the work of
    // asm2_acr_merge_register_blocks.
    EXPECT_EQ(blocks_of(map[{3, 0}]),
              (std::vector<std::string>{"100:a0a1a2a3a4a5a6a7", "108:090a0b0c", "10c:0d", "180:05060708"}));
    EXPECT_TRUE(scratch::has_debug_line("Skip populating register that exist from maindie copy 0x104"));
    // The same message is used when the block already holding the address came from the XML file
    // and not from the device.
    EXPECT_TRUE(scratch::has_debug_line("Skip populating register that exist from maindie copy 0x180"));

    // Covers 0x106 to 0x109: it begins inside the decoded block that ends at 0x107 and runs out of
    // it. Such a register can be neither skipped nor added whole, so it is an internal error.
    ASM2_ACR_REGISTER crossing = reg(0x106, "\x01\x02\x03\x04");
    EXPECT_INTERNAL_ERROR(asm2_acr_in_maindie_copy(crossing, map),
                          "ACR Register from XML does not align with the maindie register range definition");
    // An address below the first block, and a map without any blocks, both mean "not held" and
    // raise no error.
    EXPECT_FALSE(asm2_acr_in_maindie_copy(reg(0xf0, "\x01"), map));
    EXPECT_FALSE(asm2_acr_in_maindie_copy(reg(0x100, "\x01"), {}));
}

TEST(AcrAssemble, DuplicateDetectionDoesNotDependOnFileOrder)
{
    // A block of a higher address already in the list must not hide a
    // register that lies inside an earlier-filed lower one.
    FAKE_DEVICE device;
    device.sections["U/S"] = "\xb0\xb1\xb2\xb3";
    ASM2_ACR_SECTION_MAP map;
    asm2_acr_add_decoded_registers(device.source(), {copy_row(0, 4, 0x1f0)}, k_steps, map);
    // When 0x104 is looked up, the list already has the block at 0x1f0 and the one for 0x100 to
    // 0x107 filed just before in this same call. The register lies wholly inside the latter, so
    // its 22 bytes must not appear.
    asm2_acr_add_xml_registers({reg(0x100, std::string(8, '\x11')), reg(0x104, std::string(4, '\x22'))}, k_steps, map);
    EXPECT_EQ(blocks_of(map[{3, 0}]), (std::vector<std::string>{"100:1111111111111111", "1f0:b0b1b2b3"}));
}

TEST(AcrAssemble, SectionsInStepOrderWithTheirActions)
{
    ASM2_ACR_SECTION_MAP map;
    // The registers arrive for steps 5, 0 and 3 in that order. The sections must come out as 0, 3,
    // 5, so the order follows the map's key and not the file.
    asm2_acr_add_xml_registers({reg(0x210, "\x02"), reg(0x900, "\x09"), reg(0x110, "\x01")}, k_steps, map);
    PB::ACR_CONFIGURATION configuration;
    asm2_acr_fill_sections(map, configuration);
    ASSERT_EQ(configuration.acr_sections_size(), 3);
    struct EXPECTED {
        int seq;
        PB::ACR_CONFIGURATION_ACTION action;
        std::vector<std::string> blocks;
    } expected[] = {{0, PB::ACR_CONFIGURATION_ACTION_NONE, {"900:09"}},
                    {3, PB::ACR_CONFIGURATION_ACTION_NONE, {"110:01"}},
                    {5, PB::ACR_CONFIGURATION_ACTION_SPLIT_AFTER_THIS_SEQ, {"210:02"}}};
    // Action 0 of the table becomes NONE and action 1 becomes SPLIT_AFTER_THIS_SEQ. Registers
    // outside the table get step 0, which puts their section first.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(configuration.acr_sections(i).programming_sequence(), expected[i].seq);
        EXPECT_EQ(configuration.acr_sections(i).action(), expected[i].action);
        EXPECT_EQ(blocks_of(configuration.acr_sections(i)), expected[i].blocks);
    }

    // One step number with two actions.
    ASM2_ACR_PROG_SEQ_LIST clashing = {{0x100, 0x1ff, 3, 0}, {0x200, 0x2ff, 3, 2}};
    ASM2_ACR_SECTION_MAP clash;
    // Filing accepts this, because {3, 0} and {3, 2} are different keys. The clash shows up when
    // the sections are filled, where two sections would carry step number 3.
    asm2_acr_add_xml_registers({reg(0x110, "\x01"), reg(0x210, "\x02")}, clashing, clash);
    PB::ACR_CONFIGURATION c2;
    EXPECT_INTERNAL_ERROR(asm2_acr_fill_sections(clash, c2), "Having same seq_num with different action");
}

// Builds a record with one section directly, so merging is tested apart from filing. Blocks are
// stored in the order given; the tests list them by ascending start, as filing would leave them.
PB::ACR_CONFIGURATION one_section(std::vector<std::pair<std::uint64_t, std::string>> blocks)
{
    PB::ACR_CONFIGURATION c;
    auto* s = c.add_acr_sections();
    s->set_programming_sequence(3);
    s->set_action(PB::ACR_CONFIGURATION_ACTION_FORK_CMD_AFTER_THIS_SEQ);
    for (auto& [start, bytes] : blocks) {
        auto* b = s->add_registers();
        b->set_start_address(start);
        b->set_length(static_cast<std::uint32_t>(bytes.size()));
        b->set_values(bytes);
    }
    return c;
}

TEST(AcrAssemble, MergeJoinsTouchingBlocksOnly)
{
    // Two blocks touch when start plus length equals the next start: 0x100 + 8 is 0x108 but not
    // 0x110. In the run of three, 0x102 is compared with the block already grown to length 2,
    // hence "102 to 100, length=2". In the last case the second block ends exactly at 2^64, where
    // a 64-bit end address wraps to 0; this must not be taken for an overlap.
    struct CASE {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::string>> blocks;
        std::vector<std::string> merged;
        const char* line;
    } cases[] = {
        {"touching", {{0x100, std::string(8, '\x01')}, {0x108, std::string(4, '\x02')}},
         {"100:010101010101010102020202"}, "seq_num=3, action=2, merging 108 to 100, length=8 (merged)"},
        {"gap", {{0x100, std::string(8, '\x01')}, {0x110, std::string(4, '\x02')}},
         {"100:0101010101010101", "110:02020202"}, "seq_num=3, action=2, merging 110 to 100, length=8 (don't merge)"},
        {"run of three, then a gap",
         {{0x100, "\x01"}, {0x101, "\x02"}, {0x102, "\x03"}, {0x200, "\x04"}, {0x201, "\x05"}},
         {"100:010203", "200:0405"}, "seq_num=3, action=2, merging 102 to 100, length=2 (merged)"},
        {"at the top of the address space",
         {{0xFFFFFFFFFFFFFFF0ull, std::string(8, '\x01')}, {0xFFFFFFFFFFFFFFF8ull, std::string(8, '\x02')}},
         {"fffffffffffffff0:01010101010101010202020202020202"},
         "seq_num=3, action=2, merging fffffffffffffff8 to fffffffffffffff0, length=8 (merged)"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        PB::ACR_CONFIGURATION configuration = one_section(c.blocks);
        asm2_acr_merge_register_blocks(configuration);
        ASSERT_EQ(configuration.acr_sections_size(), 1);
        // Merging rewrites the block list of a section, and the step number and action have to
        // survive that.
        EXPECT_EQ(configuration.acr_sections(0).programming_sequence(), 3);
        EXPECT_EQ(configuration.acr_sections(0).action(), PB::ACR_CONFIGURATION_ACTION_FORK_CMD_AFTER_THIS_SEQ);
        EXPECT_EQ(blocks_of(configuration.acr_sections(0)), c.merged);
        EXPECT_TRUE(scratch::has_debug_line(c.line));
    }
    // The block at 0x104 starts inside 0x100 to 0x107. The debug line marked (IE) is written
    // before the error is raised, so the addresses involved can be read from the log.
    PB::ACR_CONFIGURATION overlapping = one_section({{0x100, std::string(8, '\x01')}, {0x104, "\x02"}});
    EXPECT_INTERNAL_ERROR(asm2_acr_merge_register_blocks(overlapping), "ACR Configuration address overlaped!!!");
    EXPECT_TRUE(scratch::has_debug_line("seq_num=3, action=2, merging 104 to 100, length=8 (IE)"));
}

TEST(AcrAssemble, RecordFromXmlAndTablesCombined)
{
    // The sample design's register file and the sample device's tables.
    ASM2_ACR_REGISTER_LIST xml;
    asm2_acr_parse_xml(ACR_SAMPLE_XML, xml);
    // The counts are asserted first so that a change in the sample files is reported here and not
    // as a puzzling difference in the finished record.
    ASSERT_EQ(xml.size(), 4u);
    auto prog_seq = asm2_acr_read_prog_seq_csv(std::string(ACR_SAMPLE_TABLES) + "/acr.progseq.csv.enc");
    auto decode = asm2_acr_read_decode_configuration_csv(std::string(ACR_SAMPLE_TABLES) + "/acr.msar.csv.enc");
    ASSERT_EQ(prog_seq.size(), 3u);
    ASSERT_EQ(decode.size(), 2u);
    ASSERT_TRUE(asm2_acr_tables_usable(xml, prog_seq.size(), decode.size()));

    FAKE_DEVICE device;
    device.sections["CORE_0_0.opt_0/options"] = "\x10\x11\x12\x13\x14\x15\x16\x17";
    // The explicit length 8 keeps the four zero bytes; the literal alone would give a section of 4
    // bytes. Only the first four reach the record, as the block at 0x11000 shows.
    device.sections["CORE_0_1.opt_0/options"] = std::string("\x18\x19\x1a\x1b\0\0\0\0", 8);
    PB::ACR_CONFIGURATION configuration;
    ASSERT_TRUE(asm2_acr_build_configuration(device.source(), decode, prog_seq, xml, configuration));

    // The checks below read a copy parsed back from the serialized bytes, so they cover what is
    // stored and not just the object in memory.
    std::string wire = asm2_acr_serialize(configuration);
    PB::ACR_CONFIGURATION back;
    ASSERT_TRUE(back.ParseFromString(wire));
    ASSERT_EQ(back.acr_sections_size(), 3);
    EXPECT_EQ(back.acr_sections(0).programming_sequence(), 0);
    EXPECT_EQ(blocks_of(back.acr_sections(0)), (std::vector<std::string>{"30000:efbeadde"}));
    EXPECT_EQ(back.acr_sections(1).programming_sequence(), 3);
    EXPECT_EQ(back.acr_sections(1).action(), PB::ACR_CONFIGURATION_ACTION_NONE);
    // The device's copy at 0x10000 wins over the XML register there; the
    // XML register right after it is joined to it.
    EXPECT_EQ(blocks_of(back.acr_sections(1)), (std::vector<std::string>{"10000:1011121314151617c3a50000"}));
    EXPECT_EQ(back.acr_sections(2).programming_sequence(), 5);
    EXPECT_EQ(back.acr_sections(2).action(), PB::ACR_CONFIGURATION_ACTION_SPLIT_AFTER_THIS_SEQ);
    EXPECT_EQ(blocks_of(back.acr_sections(2)),
              (std::vector<std::string>{"11000:18191a1b", "11010:efcdab8967452301"}));
    EXPECT_TRUE(scratch::has_debug_line("Skip populating register that exist from maindie copy 0x10000"));
    EXPECT_TRUE(scratch::has_debug_line(
        fmt::format("ACR Configuration Protobuf size = {} bytes", configuration.ByteSizeLong())));
    // The figures are taken after merging: two decoded blocks and four XML registers make six,
    // less the one skipped at 0x10000 and the one joined to the block there, which leaves four in
    // three sections.
    EXPECT_TRUE(scratch::has_debug_line("ACR Configuration Protobuf: number of section=3, number of register=4"));
}

TEST(AcrAssemble, SourcesAloneOrNothing)
{
    FAKE_DEVICE device;
    device.sections["U/S"] = "\x01\x02\x03\x04";
    // Decoded registers alone, without a programming-sequence table: step 0.
    PB::ACR_CONFIGURATION decoded_only;
    // With an empty step table no range matches, so the block goes to step 0 with action NONE.
    // Decoded registers do not need the table; XML registers do.
    ASSERT_TRUE(asm2_acr_build_configuration(device.source(), {copy_row(0, 4, 0x100)}, {}, {}, decoded_only));
    ASSERT_EQ(decoded_only.acr_sections_size(), 1);
    EXPECT_EQ(decoded_only.acr_sections(0).programming_sequence(), 0);
    EXPECT_EQ(decoded_only.acr_sections(0).action(), PB::ACR_CONFIGURATION_ACTION_NONE);
    // Nothing at all: no section, nothing to store.
    PB::ACR_CONFIGURATION nothing;
    // A step table on its own yields no section. The false result tells the caller that there is
    // nothing to store.
    EXPECT_FALSE(asm2_acr_build_configuration(device.source(), {}, k_steps, {}, nothing));
    EXPECT_EQ(nothing.acr_sections_size(), 0);
}

}  // namespace

namespace {

// The step as an assembly run drives it, with the device's files in a
// scratch directory and the two messages recorded.
struct STEP {
    FAKE_DEVICE device;
    std::string dir;
    // Messages are kept in the order posted, as the number and, where there is one, the path. An
    // empty list therefore proves that neither callback ran.
    std::vector<std::string> posted;
    // Stays empty until xml() or the test sets it, which stands for a design without a register
    // file assignment.
    std::string xml_path;

    // Each step its own device directory.
    explicit STEP(const std::string& name = "device") : dir(scratch::scratch_dir() + "/" + name)
    {
        std::filesystem::create_directories(dir);
        device.sections["U/S"] = "\x01\x02\x03\x04";
    }
    // One row: 0x100 to 0x1FF is step 3 with action 0. The path passed on starts at name() because
    // the scratch helpers work from the scratch directory, of which dir is a subfolder.
    void progseq() { scratch::write_gzip(name() + "/acr.progseq.csv.enc", "100,1FF,3,0\n"); }
    // One row: copy the four bytes at offset 0 of U/S to address 0x100, inside the range that
    // progseq() covers.
    void msar() { scratch::write_gzip(name() + "/acr.msar.csv.enc", "U,S,0,4,100,4,asm2_decode_copy_func\n"); }
    void xml(const std::string& body)
    {
        xml_path = scratch::write_file(name() + "/regs.xml", "<registers>" + body + "</registers>");
    }
    std::string name() const { return std::filesystem::path(dir).filename().string(); }

    // An empty file_path means that tables are looked up in this step's own directory. A test
    // passes its own function to imitate a part whose look-up leads elsewhere.
    std::string run(std::function<std::string(const std::string&)> file_path = {})
    {
        ASM2_ACR_STEP_CONTEXT context;
        context.xml_path = xml_path;
        context.device_level_file_path =
            file_path ? file_path : [this](const std::string& name) { return dir + "/" + name; };
        context.sections = device.source();
        context.post_missing_xml_file = [this](const std::string& path) { posted.push_back("22885 " + path); };
        context.post_unsupported_device = [this] { posted.push_back("22884"); };
        return asm2_acr_configuration_section(context);
    }
};

// Flattens the record to one text per block, "step/action start:bytes", for example "3/0
// 100:01020304". A section without blocks would leave no trace in this list.
std::vector<std::string> sections_of(const std::string& wire)
{
    PB::ACR_CONFIGURATION c;
    EXPECT_TRUE(c.ParseFromString(wire));
    std::vector<std::string> out;
    for (const auto& s : c.acr_sections())
        for (const std::string& b : blocks_of(s))
            out.push_back(fmt::format("{}/{} {}", s.programming_sequence(), static_cast<int>(s.action()), b));
    return out;
}

// The address is hexadecimal and ends up at 0x180. The 32-bit value is stored lowest byte first,
// so aabbccdd is expected as ddccbbaa.
const char* k_configurable_reg =
    "<register><absolute_address>180</absolute_address><size>32</size><value>aabbccdd</value>"
    "<tags><configurable/></tags></register>";

TEST(AcrStep, NoAssignmentAndNoTablesAddsNothingAndSaysLittle)
{
    STEP step;
    // The debug lines are compared as a complete list further down, so lines recorded before this
    // point have to go first.
    msg_clear_recorded();
    EXPECT_EQ(step.run(), "");
    EXPECT_TRUE(step.posted.empty());
    std::vector<std::string> expected = {"ACR XML file ",
                                         "Empty ASM2_ACR_PROG_SEQ. File not found: " + step.dir + "/acr.progseq.csv.enc",
                                         "Empty ASM2_ACR_DBCM_DECODE_CONFIGURATION. File not found: " + step.dir +
                                             "/acr.msar.csv.enc"};
    // Comparing the whole list makes any additional debug line fail the test. The first line ends
    // in a blank because the path after it is empty.
    EXPECT_EQ(scratch::debug_lines(), expected);
}

TEST(AcrStep, DecodedRegistersAloneMakeTheSection)
{
    // Decoded registers must reach the record whatever happens to the XML file. Without the step
    // table they go to step 0, with it to step 3. A missing XML file posts its message but does
    // not stop the run.
    struct CASE {
        const char* what;
        bool progseq;
        std::string xml;  // "" no assignment; "missing" a missing file; else the file's registers
        std::vector<std::string> sections;
        bool missing_message;
    } cases[] = {
        {"no assignment, decode table only", false, "", {"0/0 100:01020304"}, false},
        {"missing XML file, both tables", true, "missing", {"3/0 100:01020304"}, true},
        {"XML without configurable registers, decode table only", false,
         "<register><absolute_address>180</absolute_address></register>", {"0/0 100:01020304"}, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // The case text names the directory, so tables written for one case are not found by the
        // next.
        STEP step(c.what);
        if (c.progseq) step.progseq();
        step.msar();
        if (c.xml == "missing")
            step.xml_path = step.dir + "/missing.xml";
        else if (!c.xml.empty())
            step.xml(c.xml);
        EXPECT_EQ(sections_of(step.run()), c.sections);
        std::vector<std::string> posted;
        if (c.missing_message) posted.push_back("22885 " + step.xml_path);
        EXPECT_EQ(step.posted, posted);
    }
}

TEST(AcrStep, XmlRegistersNeedBothTables)
{
    // Registers in the XML file but neither table: the device is reported as unsupported and the
    // result is empty, without an internal error.
    STEP none("none");
    none.xml(k_configurable_reg);
    EXPECT_EQ(none.run(), "");
    EXPECT_EQ(none.posted, std::vector<std::string>{"22884"});

    STEP one("one");
    one.xml(k_configurable_reg);
    one.msar();
    EXPECT_INTERNAL_ERROR(one.run(), "ACR XML file exist but progseq_size = 0; msar_size = 1");

    // The decoded block ends at 0x103 and the XML register starts at 0x180, so both belong to step
    // 3 but remain separate blocks.
    STEP both("both");
    both.xml(k_configurable_reg);
    both.progseq();
    both.msar();
    EXPECT_EQ(sections_of(both.run()), (std::vector<std::string>{"3/0 100:01020304", "3/0 180:ddccbbaa"}));
    EXPECT_TRUE(both.posted.empty());
}

TEST(AcrStep, APartWithoutDeviceLevelFilesReadsNoTables)
{
    // A generic part's data-file path is the working directory: no file.
    STEP step;
    // Both table look-ups get the path of a folder. That has to count as a missing table, not as a
    // read error, and must not be reported to the user.
    EXPECT_EQ(step.run([](const std::string&) { return FIO_PATH("").fullpath(); }), "");
    EXPECT_TRUE(step.posted.empty());
}

}  // namespace
