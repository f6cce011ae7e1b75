// The region BCM pass on the PR sample (varlo_pr.design) after the blocks
// were assembled with the region listener: the lender of top.u1.u2, the
// overlap check, and the PR masks of the Varlo mask kinds.
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/assembly_fixture.h"
#include "regions/pr_sample_fixture.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "bitmodel/asmm_instance.h"
#include "partselect/partselect.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

// Copies the text of the level-0 ASM2 records in the order they were logged, then empties the
// recording. Each call therefore returns only what was logged since the last call or clear, and a
// second call in a row would return an empty list.
L debug_lines()
{
    L lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
    msg_clear_recorded();
    return lines;
}

// Adds nothing to the fixture; it only gives the test a suite name of its own.
class SampleBcmAssemble : public PrSampleRegions {};

TEST_F(SampleBcmAssemble, PrSampleRegions)
{
    build_regions();
    ASM2_IPARTITIONS& partitions = m_chip->get_pr_partitions();
    // The mask step below takes the PR type, while assemble() takes the base type. A reference
    // cast throws std::bad_cast on partitions of another kind, so there is no null to test for.
    const auto& pr = dynamic_cast<const ASM2_IPR_PARTITIONS&>(partitions);
    ASMM_IINSTANCE& instance = m_instance->get_asmm_instance();
    // Declared before the analyzer that is given this stream, so it is destroyed after it. The
    // same order holds for bcm_bits and the pass below.
    std::ostringstream analyzer_debug;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer(
        asm2_pr_masks_analyzer_new(instance, *m_regions, analyzer_debug, ""));
    std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bcm_bits(
        asm2_regions_bcm_bits_new(m_chip->get_dbcm_device(), instance, ASM2_IPARTITIONS::PR));
    std::unique_ptr<ASM2_IREGIONS_BCM_PR_ASSEMBLE> pass(asm2_pr_bcm_assemble_new(instance, *bcm_bits));
    // Drops whatever the setup logged, because the comparison below is exact and would fail on one
    // extra level-0 line.
    msg_clear_recorded();
    pass->assemble(partitions, *m_regions, *analyzer);
    // CORE_1_0.m20k_1 borrows from CORE_1_0.lab_2, whose type lends nothing.
    const L borrowed = {
        "Regions BCM assembler sets 0 borrowed bits from 0 blocks for region root",
        "Regions BCM assembler sets 0 borrowed bits from 0 blocks for region top.u1",
        "Regions BCM assembler sets 0 borrowed bits from 1 blocks for region top.u1.u2",
        "Regions BCM assembler sets 0 borrowed bits from 0 blocks for region top.u2",
    };
    EXPECT_EQ(debug_lines(), borrowed);
    // top.u1's periphery block IO_0_0.bank_0 (also a routing block) lies
    // outside the regions' CORE sectors and is left out. prc_0 is the only
    // block with PR-related bits; its FREEZE list names prc_frz twice.
    pass->assemble_pr_masks(pr, *m_regions);
    // These lines repeat unchanged for each PR region because the symbol counts run on across
    // regions: top.u1 brings FREEZE to 3 bits for 1 block, and the later regions add none, so they
    // print 3 again.
    const L symbol_lines = {
        "  set 3 FREEZE bits for 1 blocks",        "  set 1 LUTRAM bits for 1 blocks",
        "  set 1 LATCHOFF bits for 1 blocks",      "  set 0 PRECFG bits for 0 blocks",
        "  set 2 FREEZE_RAM bits for 1 blocks",    "  set 2 POWERDOWN bits for 1 blocks",
        "  set 0 FREEZE_ROWCLK bits for 0 blocks", "  set 0 BYPASS bits for 0 blocks",
        "  set 0 BYPASS_HIGH bits for 0 blocks",   "  set 0 borrowed BYPASS bits from 0 blocks",
    };
    auto region = [&](const L& head) {
        L lines = head;
        lines.insert(lines.end(), symbol_lines.begin(), symbol_lines.end());
        return lines;
    };
    // One "Missing" line is expected per block, not per type, so dsp appears twice.
    L expected = region({"PR BCM assembler is generating PR masks for region top.u1 - 4 blocks",
                         "  set 0 initialized ERAM bits for 0 blocks",
                         "Missing pr-related bits for block type: dsp",
                         "Missing pr-related bits for block type: dsp"});
    // Unlike the symbol counts, the ERAM count restarts for each region: both print 16, not 16 and
    // then 32.
    for (const char* name : {"top.u1.u2", "top.u2"}) {
        const L more = region({std::string("PR BCM assembler is generating PR masks for region ") + name + " - 2 blocks",
                               "  set 16 initialized ERAM bits for 1 blocks",
                               "Missing pr-related bits for block type: m20k"});
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(debug_lines(), expected);

    const ASMMDB_SYMBOLS& symbols = *m_factory->get_symbols();
    // Index 0 is the root region, so 1 is top.u1; sector (0, 1) is the one holding CORE_0_1.prc_0.
    ASM2_IPR_REGION_SECTOR& sector = *m_regions->get_pr_region(1)->get_pr_sector(0, 1);
    const ASMMDB_TYPE_DPOS frz = sector.get_type_sector()->get_position(
        symbols.get_symbol("CORE_0_1.prc_0").get_id(), symbols.get_symbol("prc_frz").get_id());
    // One position can belong to several masks. LUTRAM also received a bit, but a different one,
    // so its mask must stay clear here.
    EXPECT_TRUE(sector.is_mask_bit_set(ASM2_PR_MASK_FREEZE, frz));
    EXPECT_TRUE(sector.is_mask_bit_set(ASM2_PR_MASK_RAM_POWER, frz));
    EXPECT_FALSE(sector.is_mask_bit_set(ASM2_PR_MASK_LUTRAM, frz));
}

}  // namespace
