// The programming-sequence section of an assembly run, on the sample device
// (whose HNOC sectors give the hard-NoC block offsets: a block's layout
// offset in 4-byte words is its first data bit, see vx100_asmm.ddb).
#include "assembly_fixture.h"

#include "records/programming_sequence.pb.h"
#include "common/scratch_files.h"

#include <fstream>
#include <iterator>

#include <optional>

namespace {

using RECORD = PB::BLOCKS_PROGRAMMING_SEQUENCE;
using BLOCK = PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK;

BLOCK block(const std::string& name, const std::string& section_type, int sequence)
{
    BLOCK b;
    b.set_block_name(name);
    auto* section = b.add_block_sections();
    section->set_section_type(section_type);
    auto* range = section->add_block_address_section();
    range->set_start_address(0);
    range->set_data_length(16);
    range->set_programming_sequence(sequence);
    return b;
}

std::string bytes_of(const std::vector<BLOCK>& blocks)
{
    RECORD r;
    for (const BLOCK& b : blocks) *r.add_block() = b;
    return r.SerializePartialAsString();
}

// (bottom, top) of the first section of a block; nullopt for an absent field.
struct OFFSETS {
    std::optional<int> bottom;
    std::optional<int> top;
    bool operator==(const OFFSETS&) const = default;
};
OFFSETS offsets_of(const BLOCK& b)
{
    const auto& section = b.block_sections(0);
    OFFSETS o;
    if (section.has_block_offset() && section.block_offset().has_bottom()) o.bottom = section.block_offset().bottom();
    if (section.has_block_offset() && section.block_offset().has_top()) o.top = section.block_offset().top();
    return o;
}

class ProgrammingSequence : public SampleAssembly {
protected:
    RECORD stored_record()
    {
        auto found = entries("PROGRAMMING_SEQUENCE");
        EXPECT_EQ(found.size(), 1u);
        RECORD r;
        if (!found.empty()) {
            EXPECT_TRUE(r.ParseFromString(found[0]->data));
        }
        return r;
    }
};

}  // namespace

// The sample device's file: blocks in name order, the later "nocssmpll"
// kept, offsets from the bottom (x = 0) and top (x = 1) HNOC sectors, a
// non-NoC block's own offsets kept, "AVMM" kept as written.
TEST_F(ProgrammingSequence, SampleDeviceFileBecomesTheSection)
{
    load_chip();
    m_instance->assemble_programming_sequence(*m_chip, *m_device);

    auto found = entries("PROGRAMMING_SEQUENCE");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->group, 7);
    EXPECT_EQ(found[0]->type, 63);
    EXPECT_TRUE(found[0]->enabled);
    RECORD r = stored_record();

    std::vector<std::string> names;
    for (const BLOCK& b : r.block()) names.push_back(b.block_name());
    EXPECT_EQ(names, (std::vector<std::string>{"nocjq8_hps_fn", "nocjq8_io96b1_fn", "nocjq8_sdm_pln", "nocssmpll",
                                               "sdm_mailbox"}));

    // nocssmpll: the second entry of the file (step 5), offsets 20 / 4.
    EXPECT_EQ(r.block(3).block_sections(0).block_address_section(0).programming_sequence(), 5);
    EXPECT_EQ(r.block(3).block_sections(0).section_type(), "AVMM");

    struct CASE {
        int index;
        OFFSETS expected;
    } cases[] = {
        {0, {0, 0}},              // nocjq8_hps_fn: both sectors
        {1, {4, std::nullopt}},   // io96b1 has its AXI4LITE area only at the bottom
        {2, {4, std::nullopt}},   // sdm_pln exists only at the bottom
        {3, {20, 4}},             // nocssmpll
        {4, {3, 7}},              // sdm_mailbox: the file's own offsets
    };
    for (const CASE& c : cases) EXPECT_EQ(offsets_of(r.block(c.index)), c.expected) << names[c.index];
    // The two address ranges of nocjq8_hps_fn survive the copy.
    EXPECT_EQ(r.block(0).block_sections(0).block_address_section_size(), 2);
}

TEST_F(ProgrammingSequence, BlockOffsets)
{
    load_chip();
    struct CASE {
        const char* name;
        const char* section_type;
        std::vector<int> expected;
    } cases[] = {
        {"nocjq8_hps_fn", "AVMM", {0, 0}},        // read as AVMM2
        {"nocjq8_hps_fn", "AVMM2", {0, 0}},
        {"nocjq8_hps_fn", "AXI4LITE", {-1, -1}},  // no area in that namespace
        {"nocjq8_uib0_fn", "AVMM2", {8, 8}},
        {"nocjq8_io96b3_fn", "AXI4LITE", {12, 0}},
        {"nocjq8_io96b1_fn", "AVMM2", {-1, 12}},  // found at x = 1 only
        {"nocjq8_uib2_fn", "AVMM2", {16, -1}},
        {"nocjq8_io96b4_pln", "AXI4LITE", {16, -1}},
        {"sdm_mailbox", "AVMM2", {}},              // not a hard-NoC block
        {"lab", "CRAM", {}},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(m_instance->get_block_offset(*m_device, c.name, c.section_type), c.expected)
            << c.name << " " << c.section_type;

    EXPECT_INTERNAL_ERROR(m_instance->get_block_offset(*m_device, "nocssmpll", "AVMM3"),
                          "Unknown section type 'AVMM3' of hard NoC block 'nocssmpll'");
}

// Files that give no section, and files that are errors.
TEST_F(ProgrammingSequence, FilesWithoutBlocksAndBadFiles)
{
    load_chip();
    const std::string empty = scratch::write_file("empty.pb.enc", "");
    EXPECT_TRUE(m_instance->read_programming_sequence(*m_device, empty).empty());
    EXPECT_TRUE(m_instance->read_programming_sequence(*m_device, scratch::scratch_dir() + "/missing.pb.enc").empty());
    EXPECT_TRUE(m_instance->read_programming_sequence(*m_device, "").empty());

    const std::string bad = scratch::write_file("bad.pb.enc", "\x0a\x05junk");
    EXPECT_INTERNAL_ERROR(m_instance->read_programming_sequence(*m_device, bad), "Error in parsing pb file");

    // A range without its programming-sequence step fails the parse.
    BLOCK incomplete = block("nocssmpll", "AVMM", 1);
    incomplete.mutable_block_sections(0)->mutable_block_address_section(0)->clear_programming_sequence();
    const std::string missing_field = scratch::write_file("missing_field.pb.enc", bytes_of({incomplete}));
    EXPECT_INTERNAL_ERROR(m_instance->read_programming_sequence(*m_device, missing_field),
                          "Error in parsing pb file");

    // A truncated gzip file is an error, not a shorter record.
    std::string gz =
        scratch::write_gzip("cut.pb.enc", bytes_of({block("nocssmpll", "AVMM", 1), block("sdm_mailbox", "MMR", 2)}));
    {
        std::ifstream in(gz, std::ios::binary);
        std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        gz = scratch::write_file("cut.pb.enc", whole.substr(0, whole.size() - 6));
    }
    EXPECT_INTERNAL_ERROR(m_instance->read_programming_sequence(*m_device, gz),
                          ("Failed to read file - '" + gz + "'.").c_str());
}

// The last block of a name wins, with its own offsets filled in; the map is
// in byte order of the names.
TEST_F(ProgrammingSequence, ReductionKeepsTheLastBlockOfAName)
{
    load_chip();
    BLOCK first = block("nocjq8_uib0_fn", "AVMM", 1);
    first.mutable_block_sections(0)->mutable_block_offset()->set_top(99);
    const std::string path = scratch::write_gzip(
        "seq.pb.enc", bytes_of({block("b_plain", "MMR", 7), first, block("A_plain", "MMR", 8),
                                block("nocjq8_uib0_fn", "AVMM", 2)}));
    auto blocks = m_instance->read_programming_sequence(*m_device, path);
    std::vector<std::string> names;
    for (const auto& [name, b] : blocks) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"A_plain", "b_plain", "nocjq8_uib0_fn"}));
    const BLOCK& kept = blocks.at("nocjq8_uib0_fn");
    EXPECT_EQ(kept.block_sections(0).block_address_section(0).programming_sequence(), 2);
    EXPECT_EQ(offsets_of(kept), (OFFSETS{8, 8}));
}

// A chip without a section store: nothing is added, a level-2 line says so.
TEST_F(ProgrammingSequence, NoStoreSkipsTheSection)
{
    parse_chip("device: \"VX100\"\nno_vsection_store: true\n");
    msg_clear_recorded();
    m_instance->assemble_programming_sequence(*m_chip, *m_device);
    EXPECT_EQ(store(), nullptr);
    EXPECT_TRUE(scratch::has_debug_line("No section store in the chip: section PROGRAMMING_SEQUENCE not added"));
}

// A second run replaces the section's bytes in place: one entry, at the
// same address, so references taken by the device stay valid.
TEST_F(ProgrammingSequence, SecondRunReplacesTheEntry)
{
    load_chip();
    m_instance->assemble_programming_sequence(*m_chip, *m_device);
    const DBCM_VSECTIONS::SECTION* first = entries("PROGRAMMING_SEQUENCE").at(0);
    const std::string* bytes = &first->data;
    const std::size_t count = store()->size();
    m_instance->assemble_programming_sequence(*m_chip, *m_device);
    EXPECT_EQ(store()->size(), count);
    ASSERT_EQ(entries("PROGRAMMING_SEQUENCE").size(), 1u);
    EXPECT_EQ(&entries("PROGRAMMING_SEQUENCE")[0]->data, bytes);
}
