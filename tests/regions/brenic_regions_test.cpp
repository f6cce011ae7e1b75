// The Brenic region samples on the main road, over the sample Brenic device
// BR20 (part BR20F17A) and its routing graph:
// - brenic_pr.design through assemble_to_bits: the files the output name
//   chooses (MSF-only for an output ".msf", else the partial masks), and the
//   legacy files read back: the power tiles' HSLP bits moved or added, the
//   routing elements' bits with their BYPASS masks, the PR masks of the
//   region's blocks, the initialised-ERAM mask and the device's image in
//   the partial mask;
// - brenic_asd.design up to the ASD step, which the test takes over: the
//   ASD region set over the listener's masks with its power tiles and
//   routing elements.
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_pr_mask_types.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "bitforge/regions/asm2_regions_crf_assemble.h"
#include "bitforge/asm2_sectors.h"
#include "common/scratch_files.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pgmio_pof2.h"
#include "partselect/partselect.h"
#include "regions/mask_files_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using mask_files_test::read_legacy;
using BITS = std::set<std::uint32_t>;
using LINES = std::vector<std::string>;

constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;

// Flat positions of BR20's core sector: CRAM has 32 addresses, ERAM 16.
BITS cram(std::uint32_t address, std::uint32_t data_bits)
{
    BITS out;
    for (std::uint32_t d = 0; d < data_bits; ++d) out.insert(address + 32 * d);
    return out;
}
BITS eram(std::uint32_t address, std::uint32_t data_bits)
{
    BITS out;
    for (std::uint32_t d = 0; d < data_bits; ++d) out.insert(address + 16 * d);
    return out;
}
BITS operator+(BITS a, const BITS& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

BITS bits_of(const std::uint8_t* bytes, std::uint32_t width)
{
    BITS out;
    for (std::uint32_t i = 0; i < width; ++i)
        if ((bytes[i / 8] >> (i % 8)) & 1) out.insert(i);
    return out;
}
BITS bits_of(const ASMM_IMASK& mask) { return bits_of(mask.get_data(), mask.get_width()); }
BITS bits_of(const PGMIO_LEGACY_MASK_DATA::SECTION& section) { return bits_of(section.bytes.data(), section.width); }

std::set<std::string> files_in(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
    return names;
}

// The level-0 ASM2 debug lines recorded since the last clear.
LINES level0_lines()
{
    LINES lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
    return lines;
}

// True when `expected` appears in `lines` in order (other lines between).
bool in_order(const LINES& lines, const LINES& expected)
{
    std::size_t at = 0;
    for (const std::string& line : lines)
        if (at < expected.size() && line == expected[at]) ++at;
    return at == expected.size();
}

class BrenicRegions : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registry = register_sample_ddb();
        m_factory = m_registry->get_type_factory("br20");
        ASSERT_NE(m_factory, nullptr);
        ASSERT_TRUE(DMGR_UTILITY::set_current_part("BR20F17A"));
        m_type_device.reset(asm2_type_device_new(true, "br20f17a"));
    }

    // Loads a sample design with its output at `output`, into a fresh
    // device, with `instance` (a new one by default).
    void load(const std::string& design, const std::string& output, ASM2_INSTANCE* instance = nullptr)
    {
        std::string error;
        m_chip = HOST_CHIP::load(sample_design(design), error);
        ASSERT_TRUE(m_chip) << error;
        std::filesystem::create_directories(std::filesystem::path(output).parent_path());
        m_chip->set_output_path(output);
        m_device.reset(m_type_device->create_device());
        m_device->set_project(m_chip.get());
        m_instance.reset(instance ? instance
                                  : static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*m_factory)));
    }

    // Assembles the PR sample with its output at `output`; the report lines.
    LINES assemble_pr(const std::string& output)
    {
        load("brenic_pr.design", output);
        if (HasFatalFailure()) return {};
        msg_clear_recorded();
        m_instance->assemble_to_bits(*m_chip, *m_device);
        const std::vector<std::string>* lines = m_chip->get_pr_partitions().get_revision_info().get_report_lines();
        return lines ? *lines : LINES();
    }

    // A region of the device's type that reads mask files.
    std::unique_ptr<ASM2_IPR_REGION> reader()
    {
        ASMM_IDEVICE* asmm = m_device->get_asmm_device(m_instance->get_asmm_instance());
        std::unique_ptr<ASM2_IPR_REGION> region(asm2_pr_region_new(asmm->get_type(), "ref", false));
        region->create_masks(*asmm);
        return region;
    }

    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry = nullptr;
    ASMMDB_ITYPE_FACTORY* m_factory = nullptr;
    std::unique_ptr<ASM2_TYPE_DEVICE> m_type_device;
    std::unique_ptr<HOST_CHIP> m_chip;
    std::unique_ptr<ASM2_IDEVICE> m_device;
    std::unique_ptr<ASM2_INSTANCE> m_instance;
};

// ---------------------------------------------------------------- the PR sample

// The region bits of brenic_pr.design. root: lab_0 (CRAM address 0), ram_0
// (8 and 9; ERAM 0 and 1), iopwr_0 (7) and its routing elements MUX_1 and
// MUX_3; pwr_1's HSLP bits (5) moved to p1. p1: lab_1 (1), its pwr_0 (4),
// pwr_1 (5) and pwr_2 (6), mram_0 (10; ERAM 2) and mram_1 (11; ERAM 3),
// and MUX_0 and MUX_2.
const BITS kRootCram = cram(0, 6) + cram(8, 1) + cram(9, 1) + cram(7, 1) + BITS{261, 262, 271, 272, 273, 274};
const BITS kRootEram = eram(0, 8) + eram(1, 8);
const BITS kP1Cram =
    cram(1, 6) + cram(4, 2) + cram(5, 2) + cram(6, 2) + cram(10, 2) + cram(11, 2) + BITS{258, 259, 264, 265, 266};
const BITS kP1Eram = eram(2, 8) + eram(3, 8);

// p1's PR masks by type: the initialised ERAM of mram_0; lab_1's FREEZE
// bits; the FREEZE_RAM, LUTRAM and LUTRAM_PREV bits of both memory blocks
// (by block type); the encoded bits of p1's routing elements.
const std::vector<std::pair<int, BITS>> kP1PrMasks = {
    {ASM2_PR_MASK_INIT_RAM, eram(2, 8)},
    {ASM2_PR_MASK_FREEZE, cram(1, 2)},
    {ASM2_PR_MASK_FREEZE_RAM, BITS{10, 11}},
    {ASM2_PR_MASK_LUTRAM, cram(10, 2) + cram(11, 2)},
    {ASM2_PR_MASK_LUTRAM_PREV, cram(10, 2) + cram(11, 2)},
    {ASM2_PR_MASK_BYPASS, BITS{259, 265}},
    {ASM2_PR_MASK_BYPASS_HIGH, BITS{258, 264}},
};

// The output name chooses the files: an ".msf" output gives the static file
// and the partition's MSF only, any other the static file and the
// partition's partial mask only, each with its report line.
TEST_F(BrenicRegions, OutputNameChoosesTheFiles)
{
    const struct {
        const char* output;
        const char* partition_file;
        const char* line;
    } cases[] = {
        {"top.msf", "p1.msf", "PR bitstream ID = 0x2a ; "},
        {"top.sof", "p1.pmsf", "PR bitstream ID = 0x2a,Design hash = 4444DDDD ; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string dir = scratch::scratch_dir() + "/" + c.output + ".d";
        const int errors = msg_posted_error_count();
        const LINES lines = assemble_pr(dir + "/" + c.output);
        EXPECT_EQ(msg_posted_error_count(), errors);
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"top.static.msf", c.partition_file}));
        const std::string full = std::filesystem::canonical(dir).string() + "/";
        EXPECT_EQ(lines, (LINES{"; " + full + "top.static.msf", c.line + full + c.partition_file}));
    }
}

// In the MSF-only mode a partition's MSF takes the partition's name: one
// named like the output (or like the static file) would write the output's
// or the static region's file. The run refuses before it writes anything.
TEST_F(BrenicRegions, AMaskFileOnTheOutputOrOnAnotherMaskFileIsRefusedBeforeAnyIsWritten)
{
    const std::string dir = scratch::scratch_dir() + "/same";
    {
        SCOPED_TRACE("the output p1.msf");
        load("brenic_pr.design", dir + "/p1.msf");
        EXPECT_INTERNAL_ERROR(m_instance->assemble_to_bits(*m_chip, *m_device),
                              "The mask file of partition p1 would replace the run's output " + dir + "/p1.msf");
        EXPECT_TRUE(files_in(dir).empty());
    }
    {
        SCOPED_TRACE("the partition top.static with the output top.msf: its MSF is the static file");
        std::string text;
        {
            std::ifstream in(sample_design("brenic_pr.design"));
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::size_t at = text.find("name: \"p1\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 10, "name: \"top.static\"");
        std::string error;
        std::unique_ptr<DBCM_DESIGN> design = dbcm_parse_design(text, sample_design("renamed.design"), error);
        ASSERT_TRUE(design) << error;
        m_chip = std::make_unique<HOST_CHIP>(std::move(design));
        m_chip->set_output_path(dir + "/top.msf");
        m_device.reset(m_type_device->create_device());
        m_device->set_project(m_chip.get());
        m_instance.reset(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*m_factory)));
        EXPECT_INTERNAL_ERROR(m_instance->assemble_to_bits(*m_chip, *m_device),
                              "The mask files of the static region and partition top.static would both be written to " +
                                  dir + "/top.static.msf");
        EXPECT_TRUE(files_in(dir).empty());
    }
}

// brenic_pr end to end: the passes' lines, the static MSF, p1's partial mask
// and p1's MSF (a second run with an ".msf" output), read back.
TEST_F(BrenicRegions, PrSampleWritesItsLegacyFiles)
{
    const std::string dir = scratch::scratch_dir() + "/pof";
    assemble_pr(dir + "/brenic_pr.pof");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(in_order(level0_lines(), {
        "PR BCM assembler is processing power tiles for region root",
        "  set or move0 HSLP bits for 0 blocks",
        "PR BCM assembler is processing power tiles for region p1",
        "  set or move4 HSLP bits for 2 blocks",
        "Regions CRF assemble sets 5 bits for p1 - 0 overlaps",
        "Regions CRF assemble sets 6 bits for root - 0 overlaps",
        "PR BCM assembler is generating PR masks for region p1 - 4 blocks",
        "  set 8 initialized ERAM bits for 1 blocks",
        "  set 3 FREEZE bits for 1 blocks",
        "  set 2 FREEZE_RAM bits for 2 blocks",
        "  set 4 LUTRAM bits for 2 blocks",
        "  set 4 LUTRAM_PREV bits for 2 blocks",
    })) << ::testing::PrintToString(level0_lines());
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"brenic_pr.static.msf", "p1.pmsf"}));

    // The static MSF: the metadata without revision data, root's CRAM and
    // ERAM masks and no PR mask.
    {
        SCOPED_TRACE("static MSF");
        PGMIO_LEGACY_METADATA metadata;
        PGMIO_LEGACY_MASK_DATA data;
        read_legacy(dir + "/brenic_pr.static.msf", metadata, data);
        if (HasFatalFailure()) return;
        EXPECT_EQ(metadata.device, "br20f17a");
        EXPECT_EQ(metadata.icd_device, "br20_icd");
        EXPECT_EQ(metadata.icd_version, "v1.3");
        EXPECT_EQ(metadata.comment, "Untitled");
        EXPECT_FALSE(metadata.debug_files.has_value());
        EXPECT_FALSE(metadata.pr_bitstream_id32.has_value());
        EXPECT_TRUE(metadata.pr_bitstream_ids64.empty());
        EXPECT_EQ(data.name, "root");
        ASSERT_EQ(data.get_sections().size(), 2u);
        EXPECT_EQ(bits_of(*data.find_section(2)), kRootCram);
        EXPECT_EQ(bits_of(*data.find_section(4)), kRootEram);
    }

    // p1's partial mask through the region reader: the device's image, the
    // region's name and every mask.
    {
        SCOPED_TRACE("p1.pmsf");
        std::unique_ptr<ASM2_IPR_REGION> ref = reader();
        std::unique_ptr<POF_ISECTORS> read(ref->read_pmsf(*m_type_device, FIO_PATH(dir + "/p1.pmsf")));
        auto* image = dynamic_cast<ASM2_SECTORS_DATA*>(read.get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->get_device(), "br20f17a");
        const POF_ISECTION& section = *image->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM);
        const PGMIO_IPOF2_MEMORY& design = *m_device->get_pof2_data()->get_memory(CRAM);
        ASSERT_EQ(section.get_num_bytes(), design.get_byte_size());
        EXPECT_EQ(std::vector<std::uint8_t>(section.get_data(), section.get_data() + section.get_num_bytes()),
                  std::vector<std::uint8_t>(design.get_bytes(), design.get_bytes() + design.get_byte_size()));
        EXPECT_EQ(ref->get_name(), "p1");
        ASM2_IPR_REGION_SECTOR& sector = *ref->get_pr_sector(0, 0);
        EXPECT_EQ(bits_of(*sector.get_mask(CRAM)), kP1Cram);
        EXPECT_EQ(bits_of(*sector.get_mask(ERAM)), kP1Eram);
        for (const auto& [type, bits] : kP1PrMasks) EXPECT_EQ(bits_of(*sector.get_pr_mask(type)), bits) << type;
        EXPECT_TRUE(msg_recorded_messages().empty());
    }

    // p1's MSF: the revision's metadata (the 32-bit ID of the low half) and
    // the same masks by their legacy identifiers.
    {
        SCOPED_TRACE("p1.msf");
        const std::string msf_dir = scratch::scratch_dir() + "/msf";
        assemble_pr(msf_dir + "/brenic_pr.msf");
        PGMIO_LEGACY_METADATA metadata;
        PGMIO_LEGACY_MASK_DATA data;
        read_legacy(msf_dir + "/p1.msf", metadata, data);
        if (HasFatalFailure()) return;
        EXPECT_EQ(metadata.pr_bitstream_id32, std::optional<std::uint32_t>(0x2A));
        EXPECT_EQ(metadata.debug_files, std::optional<std::string>("p1.debug"));
        EXPECT_EQ(data.name, "p1");
        EXPECT_EQ(bits_of(*data.find_section(2)), kP1Cram);
        EXPECT_EQ(bits_of(*data.find_section(4)), kP1Eram);
        const std::pair<int, std::uint32_t> legacy_ids[] = {{ASM2_PR_MASK_INIT_RAM, 6},    {ASM2_PR_MASK_FREEZE, 7},
                                                           {ASM2_PR_MASK_FREEZE_RAM, 11}, {ASM2_PR_MASK_LUTRAM, 9},
                                                           {ASM2_PR_MASK_LUTRAM_PREV, 10}, {ASM2_PR_MASK_BYPASS, 13},
                                                           {ASM2_PR_MASK_BYPASS_HIGH, 12}};
        for (const auto& [type, id] : legacy_ids) {
            const PGMIO_LEGACY_MASK_DATA::SECTION* section = data.find_section(id);
            ASSERT_NE(section, nullptr) << id;
            for (const auto& [mask_type, bits] : kP1PrMasks) {
                if (mask_type == type) {
                    EXPECT_EQ(bits_of(*section), bits) << type;
                }
            }
        }
        // The static file is the same in both modes.
        EXPECT_EQ(files_in(msf_dir), (std::set<std::string>{"brenic_pr.static.msf", "p1.msf"}));
    }
}

// ---------------------------------------------------------------- the ASD sample

// The driver with its ASD step taken over: the ASD region set over the
// listener's masks, its power tiles (the region BCM pass) and its routing
// elements (the CRF routing pass); the counts of each region's CRAM bits.
class ASD_SET_INSTANCE final : public ASM2_INSTANCE {
public:
    using ASM2_INSTANCE::ASM2_INSTANCE;

    struct REGION {
        int id;
        BITS cram;
    };
    std::vector<REGION> regions;
    bool ran = false;

protected:
    void assemble_asd_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device) override
    {
        auto* listener = dynamic_cast<ASM2_IBIT_LISTENER*>(get_bit_listener());
        ASSERT_NE(listener, nullptr);
        ASSERT_NE(listener->get_asd_masks(), nullptr);
        auto& partitions = dynamic_cast<ASM2_IASD_PARTITIONS&>(chip.get_asd_partitions());
        ASMM_IDEVICE& asmm = get_asmm_device(device);
        std::unique_ptr<ASM2_IASD_REGIONS> set(asm2_asd_regions_new(asmm, *listener->get_asd_masks(), partitions));
        std::ostream& debug = asm2_regions_debug_stream();
        std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer(asm2_asd_regions_analyzer_new(*set, debug, ""));
        std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bits(
            asm2_regions_bcm_bits_new(chip.get_dbcm_device(), get_asmm_instance(), 1));
        std::unique_ptr<ASM2_IREGIONS_BCM_ASSEMBLE> bcm(asm2_asd_bcm_assemble_new(get_asmm_instance(), *bits));
        bcm->assemble(partitions, *set, *analyzer);
        ASM2_IROUTE_INFO* route_info = chip.get_route_info();
        ASSERT_NE(route_info, nullptr);
        std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> routing(
            asm2_asd_crf_assemble_new(*route_info, analyzer->routing_analyzer(), debug));
        routing->assemble(partitions, *set, analyzer.get());
        for (int i = 0; i < set->get_nregions(); ++i) {
            ASM2_IASD_REGION& region = *set->get_asd_region(i);
            regions.push_back({region.get_region_id(), bits_of(*region.get_sector(0, 0, 0)->get_mask(CRAM))});
        }
        ran = true;
    }
};

TEST_F(BrenicRegions, AsdSampleBuildsItsRegionSet)
{
    auto* instance = new ASD_SET_INSTANCE(*m_factory, bitmodel_create_iinstance(*m_factory));
    load("brenic_asd.design", scratch::scratch_dir() + "/asd/brenic_asd.pof", instance);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m_chip->get_pr_partitions().get_nregions(), 0);
    EXPECT_EQ(m_chip->get_asd_partitions().get_nregions(), 3);
    msg_clear_recorded();
    const int errors = msg_posted_error_count();
    m_instance->assemble_to_bits(*m_chip, *m_device);
    EXPECT_EQ(msg_posted_error_count(), errors);
    ASSERT_TRUE(instance->ran);

    // root's bits are those of the PR sample's static region (pwr_1 is not
    // root's here). Region 3 gets the HSLP bits of its own pwr_0, region 5's pwr_1 and
    // pwr_2 of no region, nothing of iopwr_0; region 5 keeps pwr_1's.
    EXPECT_TRUE(in_order(level0_lines(), {
        "ASD BCM assembler is processing power tiles for ASD region 0",
        "  set 0 additional HSLP bits from 0 blocks",
        "ASD BCM assembler is processing power tiles for ASD region 3",
        "  set 6 additional HSLP bits from 3 blocks",
        "ASD BCM assembler is processing power tiles for ASD region 5",
        "  set 0 additional HSLP bits from 0 blocks",
        "Regions CRF assemble sets 3 bits for 5 - 0 overlaps",
        "Regions CRF assemble sets 2 bits for 3 - 0 overlaps",
        "Regions CRF assemble sets 6 bits for root - 0 overlaps",
    })) << ::testing::PrintToString(level0_lines());
    ASSERT_EQ(instance->regions.size(), 3u);
    EXPECT_EQ(instance->regions[0].id, 0);
    EXPECT_EQ(instance->regions[0].cram, kRootCram);
    EXPECT_EQ(instance->regions[1].id, 3);
    EXPECT_EQ(instance->regions[1].cram, (cram(1, 6) + cram(4, 2) + cram(5, 2) + cram(6, 2) + cram(10, 2) + BITS{258, 259}));
    EXPECT_EQ(instance->regions[2].id, 5);
    EXPECT_EQ(instance->regions[2].cram, (cram(5, 2) + cram(11, 2) + BITS{264, 265, 266}));
}

}  // namespace
