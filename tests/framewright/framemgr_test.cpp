// The frame-manager catalogue and the managers of this build: option-bit
// padding, external file, dummy, and the stand-in for managers a build lacks
// (the VL BBUS, register-scan, firmware and SSM parameters managers have
// their own tests under tests/framemgr).
#include "common/test_support.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_bram_frame_mgr.h"
#include "framewright/framemgr/fbgen_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_dummy_frame_mgr.h"
#include "framewright/framemgr/fbgen_dyn_pad_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hipavmm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_ys_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_legacy_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_iocsr_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_csr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ext_file_mgr.h"
#include "framewright/framemgr/fbgen_vl_fw_file_mgr.h"
#include "framewright/framemgr/fbgen_vl_fw_xcvr_phy_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hnocavmm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hvio_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ioahb_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_iovamm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_regscan_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ssm_params_mgr.h"
#include "framewright/framemgr/fbgen_vl_uib_csr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_uibmmr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_xcvr_avmm_frame_mgr.h"
#include "gen_fixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <typeinfo>

using namespace gen_fixture;

namespace {

// Gives a block something to lose: tests add this frame before processing, then count frames to
// see whether the manager dropped or kept it.
FBGEN_FRAME* one_byte_frame()
{
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, 1, true));
    return frame;
}

std::vector<BYTE> frame_bytes(FBGEN_DBLOCK& block, DWORD index)
{
    // get_frame_data() is given no buffer length, so the buffer has to be sized from the same
    // index first.
    std::vector<BYTE> bytes(block.get_frame_size(index));
    block.get_frame_data(index, bytes.data());
    return bytes;
}

// A family with a padding block after CRAM and ERAM stand-ins of the given
// sizes in words (static blocks named CRAM and ERAM; 0 leaves one out).
std::string padding_family(UINT cram_words, UINT eram_words, const std::string& pad_words,
                           const std::string& instructions)
{
    // Lengths are in words of 4 bytes, so cram_words = 10 counts as 40 bytes in the padding sums.
    // pad_words becomes the padding block's word list as it stands; the test comments count its
    // members from 1, so member 7 is the last of the seven.
    std::string blocks;
    if (cram_words) blocks += "block { type: \"CRAM\" kind: STATIC length: " + std::to_string(cram_words) + " }\n";
    if (eram_words) blocks += "block { type: \"ERAM\" kind: STATIC length: " + std::to_string(eram_words) + " }\n";
    blocks += "block { type: \"DYN_OB_PAD\" kind: DYNAMIC frame_info { frame_type: \"DYN_OB_PAD\" word: [" + pad_words +
              "] }\n" + instructions + "}\n";
    return family_text(blocks);
}

}  // namespace

TEST(FrameMgrCatalogue, EveryFrameTypeHasItsManagerClass)
{
    // Frame types 4 to 34 in order, each with its manager class.
    const std::type_info* const catalogue[] = {
        &typeid(FBGEN_IOCSR_FRAME_MGR),          &typeid(FBGEN_CRAM_FRAME_MGR),
        &typeid(FBGEN_YS_CRAM_FRAME_MGR),        &typeid(FBGEN_LEGACY_CRAM_FRAME_MGR),
        &typeid(FBGEN_ERAM_FRAME_MGR),           &typeid(FBGEN_DYN_OB_PAD_FRAME_MGR),
        &typeid(FBGEN_VL_CRAM_FRAME_MGR),        &typeid(FBGEN_VL_ERAM_FRAME_MGR),
        &typeid(FBGEN_VL_BBUS_FRAME_MGR),        &typeid(FBGEN_VL_CSR_FRAME_MGR),
        &typeid(FBGEN_VL_EXT_FILE_MGR),          &typeid(FBGEN_VL_FW_FILE_MGR),
        &typeid(FBGEN_VL_SSM_PARAMS_MGR),        &typeid(FBGEN_VL_REGSCAN_FRAME_MGR),
        &typeid(FBGEN_VL_HIPAVMM_FRAME_MGR),     &typeid(FBGEN_VL_UIB_CSR_FRAME_MGR),
        &typeid(FBGEN_DUMMY_FRAME_MGR),          &typeid(FBGEN_BRAM_FRAME_MGR),
        &typeid(FBGEN_VL_HNOCAVMM_FRAME_MGR),    &typeid(FBGEN_VL_UIBMMR_FRAME_MGR),
        &typeid(FBGEN_VL_HNOCAVMM_FRAME_MGR),    &typeid(FBGEN_VL_IOVAMM_FRAME_MGR),
        &typeid(FBGEN_VL_IOAHB_FRAME_MGR),       &typeid(FBGEN_DUMMY_FRAME_MGR),
        &typeid(FBGEN_VL_FW_XCVR_PHY_FRAME_MGR), &typeid(FBGEN_VL_XCVR_AVMM_FRAME_MGR),
        &typeid(FBGEN_VL_HVIO_BBUS_FRAME_MGR),   &typeid(FBGEN_PXR_BBUS_FRAME_MGR),
        &typeid(FBGEN_PXR_ERAM_FRAME_MGR),       &typeid(FBGEN_PXR_CRAM_FRAME_MGR),
        &typeid(FBGEN_PXR_BBUS_FRAME_MGR),
    };
    // 34 - 4 + 1 = 31 entries. A frame type added at the end without a row here stops the build,
    // and the loop below cannot index past the table.
    static_assert(std::size(catalogue) == NPCF_FRAME_PXR_CLOCK_BBUS - NPCF_FRAME_IOCSR + 1);
    // The count would still be 31 if both ends moved by the same amount, so the two numbers are
    // pinned as well.
    ASSERT_EQ(NPCF_FRAME_IOCSR, 4u);
    ASSERT_EQ(NPCF_FRAME_PXR_CLOCK_BBUS, 34u);
    // Some classes serve two types: the dummy manager 20 and 27, the HNOC AVMM manager 22 and 24,
    // the PXR BBUS manager 31 and 34. A repeated entry in the table is therefore intended.
    for (UINT type = NPCF_FRAME_IOCSR; type <= NPCF_FRAME_PXR_CLOCK_BBUS; ++type) {
        SCOPED_TRACE(type);
        std::unique_ptr<FBGEN_FRAME_MGR> mgr(fbgen_new_frame_mgr(type));
        // Needed before the typeid below, which throws std::bad_typeid when a null pointer is
        // dereferenced in it.
        ASSERT_NE(mgr, nullptr);
        // typeid compares the exact dynamic type, so a manager merely derived from the expected
        // class would fail, where a dynamic_cast would accept it.
        EXPECT_EQ(typeid(*mgr), *catalogue[type - NPCF_FRAME_IOCSR]);
    }
    // Outside the catalogue nothing is made.
    for (UINT type : {0u, 3u, 35u, 1000u}) EXPECT_INTERNAL_ERROR(fbgen_new_frame_mgr(type), "Unsupported Dynamic Block");
}

TEST(DynObPadMgr, PaddingUpToAMultipleAfterCramAndEram)
{
    // The expected length is A - (S mod A) + member 7, where S is the byte total of the blocks
    // named by counting instructions and A is the second word. For S = 40 and A = 16, 40 mod 16 is
    // 8, which gives 16 - 8 + 4 = 12. For S = 48 the remainder is 0, so a full 16 is added and the
    // length is 20. With A = 0 there is no remainder to take and member 7 stands alone.
    const struct {
        UINT cram_words;
        UINT eram_words;
        const char* pad_words;
        const char* instructions;
        DWORD length;
    } cases[] = {
        // S = 40, A = 16, member 7 = 4: 16 - 8 + 4.
        {10, 0, "0, 16, 0, 0, 0, 0, 4", "instruction { type: \"CRAM_SIZE\" address: 0 }", 12},
        // S = 32 is aligned: a whole A is added.
        {8, 0, "0, 16, 0, 0, 0, 0, 4", "instruction { type: \"CRAM_SIZE\" address: 0 }", 20},
        // CRAM and ERAM: S = 40 + 8.
        {10, 2, "0, 16, 0, 0, 0, 0, 4",
         "instruction { type: \"CRAM_SIZE\" address: 0 } instruction { type: \"ERAM_SIZE\" address: 0 }", 20},
        // An instruction with a non-zero value word does not count.
        {10, 2, "0, 16, 0, 0, 0, 0, 4",
         "instruction { type: \"CRAM_SIZE\" address: 0 } instruction { type: \"ERAM_SIZE\" address: 1 }", 12},
        // No instructions: S = 0.
        {10, 0, "0, 16, 0, 0, 0, 0, 4", "", 20},
        // A = 0: only member 7.
        {10, 0, "0, 0, 0, 0, 0, 0, 5", "instruction { type: \"CRAM_SIZE\" address: 0 }", 5},
        // An instruction for a block the family lacks.
        {0, 0, "0, 16, 0, 0, 0, 0, 0", "instruction { type: \"CRAM_SIZE\" address: 0 }", 16},
    };
    for (const auto& c : cases) {
        // Several rows share their pad words, so the trace needs the instructions too to name the
        // failing one.
        SCOPED_TRACE(std::string(c.pad_words) + " / " + c.instructions);
        TEMP_DIR dir;
        FBGEN_ERROR_CODE code;
        auto gen = load(dir.write("fam.ddb", padding_family(c.cram_words, c.eram_words, c.pad_words, c.instructions)),
                        dir.write("dev.ddb", k_plain_device), code);
        // Stops here on a failed load, because the lines below use the generator.
        ASSERT_EQ(code, FBGEN_NO_ERROR);
        // Runs the whole family first, so the padding block has already been processed once when
        // the loop below starts.
        ASSERT_TRUE(gen->do_all_blocks());
        FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
        // Processing again must replace the frame rather than append one: the count stays at 1 and
        // the length does not grow from run to run.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(pad->process(false));
            ASSERT_EQ(pad->get_number_of_frames(), 1u);
            EXPECT_EQ(frame_bytes(*pad, 0), std::vector<BYTE>(c.length, 0xFF));
            EXPECT_EQ(pad->get_number_of_potential_frames(), 1u);
        }
    }
}

TEST(DynObPadMgr, PaddingToACramFrame)
{
    // The CRAM block's own manager does nothing here (GH_ESRAM_BBUS): only
    // its frame information counts. W = 4 bytes; C = 10 + 2 + 3 + 1 + 1 = 17 words; option bits 4 words
    // and a CRC: 68 - (4 + 20) = 44 bytes.
    TEMP_DIR dir;
    // The fifth word of DYN_OB_PAD is 1 here and 0 in the test above; it selects padding up to a
    // CRAM frame instead of up to a multiple. The 3, 1 and 1 in the CRAM block's word list are the
    // last three terms of C. The option bits take 4 words, 16 bytes, and their CRC 4 more, which
    // makes the 20; the other 4 bytes are the header word.
    const std::string family = dir.write("fam.ddb", family_text(R"(
  block { type: "OPTION_BITS" kind: STATIC length: 4 crc: true }
  block { type: "CRAM" kind: DYNAMIC frame_info { frame_type: "GH_ESRAM_BBUS" word: [0, 3, 0, 1, 1, 0, 0] } }
  block { type: "DYN_OB_PAD" kind: DYNAMIC frame_info { frame_type: "DYN_OB_PAD" word: [0, 0, 0, 0, 1, 0, 0] } })"));
    // Varies the frame size alone and keeps the padding at 2, so C is frame_size + 7 words. Each
    // call needs its own file name, as the files share one directory.
    auto device_with = [&](const char* name, UINT frame_size) {
        return dir.write(name, "device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n"
                               "  parameter { type: \"CRAM_PARALLEL_FRAME_SIZE\" block_type: \"CRAM\" values: [" +
                                   std::to_string(frame_size) +
                                   "] }\n"
                                   "  parameter { type: \"CRAM_RBF_PADDING\" block_type: \"CRAM\" values: [2] }\n"
                                   "  argument { type: \"DRA_BIT_INFO\" block_type: \"SYNC1\" width: 1 data: [0] } }\n");
    };
    FBGEN_ERROR_CODE code;
    auto gen = load(family, device_with("dev.ddb", 10), code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    // Asking for this one block is enough: the length follows from frame information, device
    // parameters and the declared option-bit length, not from CRAM frames.
    ASSERT_TRUE(gen->do_block("DYN_OB_PAD"));
    EXPECT_EQ(frame_bytes(*dblock(*gen, "DYN_OB_PAD"), 0), std::vector<BYTE>(44, 0xFF));

    // C = 0 + 2 + 3 + 1 + 1 = 7 words: 28 bytes leave 4; with C = 5 words
    // the 20 bytes cannot hold the 24, which must not wrap to 4 GiB.
    auto small = load(family, device_with("small.ddb", 0), code);
    ASSERT_TRUE(small->do_block("DYN_OB_PAD"));
    EXPECT_EQ(dblock(*small, "DYN_OB_PAD")->get_block_size(), 4u);  // 28 - 24
    // Written out in full because the lambda fixes CRAM_RBF_PADDING at 2, and C = 5 needs it to be
    // 0.
    auto tiny = load(family, dir.write("tiny.ddb", "device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n"
                                                   "  parameter { type: \"CRAM_PARALLEL_FRAME_SIZE\" block_type: \"CRAM\" values: [0] }\n"
                                                   "  parameter { type: \"CRAM_RBF_PADDING\" block_type: \"CRAM\" values: [0] }\n"
                                                   "  argument { type: \"DRA_BIT_INFO\" block_type: \"SYNC1\" width: 1 data: [0] } }\n"),
                     code);
    // In 32-bit unsigned arithmetic 20 - 24 would be 4294967292, so the sizes have to be compared
    // before they are subtracted. The message carries both byte counts.
    EXPECT_INTERNAL_ERROR(
        tiny->do_block("DYN_OB_PAD"),
        "Option-bit padding: the CRAM frame of 20 bytes cannot hold the header word and option bits of 24 bytes");
}

TEST(DynObPadMgr, PaddingToACramFrameNeedsItsBlocks)
{
    // The rows follow the order of the checks. A static CRAM block has the right name but does not
    // satisfy the first check, which stops before the missing option bits matter. The second row
    // makes CRAM dynamic, passes that check and stops on the absent OPTION_BITS block.
    const struct {
        const char* blocks;
        const char* text;
    } cases[] = {
        {R"(block { type: "CRAM" kind: STATIC length: 1 })", "cram_block != NULL"},
        {R"(block { type: "CRAM" kind: DYNAMIC frame_info { frame_type: "GH_ESRAM_BBUS" } })", "ob_block != NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TEMP_DIR dir;
        FBGEN_ERROR_CODE code;
        auto gen = load(dir.write("fam.ddb", family_text(std::string(c.blocks) + R"(
  block { type: "DYN_OB_PAD" kind: DYNAMIC frame_info { frame_type: "DYN_OB_PAD" word: [0, 0, 0, 0, 1, 0, 0] } })")),
                        dir.write("dev.ddb", k_plain_device), code);
        // The family still loads without these blocks; the error comes when the padding block is
        // run.
        EXPECT_INTERNAL_ERROR(gen->do_block("DYN_OB_PAD"), c.text);
    }
}

TEST(DynObPadMgr, SlotsItDoesNotSupportStop)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    // The padding is a single computed frame, and its manager refuses partial ranges, random
    // filler and a forced frame count with an internal error instead of ignoring them.
    EXPECT_INTERNAL_ERROR(pad->partial_process(0, 1), "Should not be called");
    EXPECT_INTERNAL_ERROR(pad->set_random_filler(1), "Should not be called");
    EXPECT_INTERNAL_ERROR(pad->overwrite_frame_count(1), "Should not be called");
    // The same refusal must come through when the request goes by block name through the
    // generator.
    EXPECT_INTERNAL_ERROR(gen->do_partial_block("DYN_OB_PAD", 0, 1), "Should not be called");
    pad->dump_expected_data("unused.img");  // writes nothing

    // A manager made on its own, with no block attached: init() and process() must stop with an
    // internal error rather than follow a null pointer.
    FBGEN_DYN_OB_PAD_FRAME_MGR unattached;
    EXPECT_INTERNAL_ERROR(unattached.init(), "block != NULL");
    EXPECT_INTERNAL_ERROR(unattached.process(nullptr, nullptr), "block != NULL");
}

TEST(ExtFileMgr, ProcessingLeavesNoFrames)
{
    auto gen = classic();
    FBGEN_DBLOCK* post = dblock(*gen, "POSTAMBLE");
    // Without this frame the count of 0 below would hold even if process() left the block
    // untouched.
    post->add_frame(one_byte_frame());
    EXPECT_TRUE(post->process(false));
    EXPECT_EQ(post->get_number_of_frames(), 0u);
    // The range 3 to 4 lies outside the now empty block and is still accepted.
    EXPECT_TRUE(post->partial_process(3, 4));
    EXPECT_EQ(post->get_number_of_potential_frames(), 0u);
    // Unlike the padding manager, this one has to return normally from both calls.
    post->overwrite_frame_count(9);
    post->set_random_filler(1);
    // The manager keeps a link to its block, whereas the dummy manager's get_block() gives NULL.
    EXPECT_EQ(post->frame_mgr()->get_block(), post);

    // With both pointers null, the message shows which check comes first: process() stops on the
    // block, partial_process() on the generator.
    FBGEN_VL_EXT_FILE_MGR unattached;
    EXPECT_INTERNAL_ERROR(unattached.init(), "block != NULL");
    EXPECT_INTERNAL_ERROR(unattached.process(nullptr, nullptr), "block != NULL");
    EXPECT_INTERNAL_ERROR(unattached.partial_process(nullptr, nullptr, 0, 0), "gen != NULL");
}

TEST(DummyMgr, EveryOperationSucceedsAndKeepsTheFrames)
{
    TEMP_DIR dir;
    FBGEN_ERROR_CODE code;
    // Both frame types here are handled by the dummy manager, so the loop below expects the same
    // from the two blocks.
    auto gen = load(dir.write("fam.ddb", family_text(R"(
  block { type: "ESRAM_BBUS" kind: DYNAMIC frame_info { frame_type: "TK_ESRAM_BBUS" } }
  block { type: "DIB_BBUS" kind: DYNAMIC frame_info { frame_type: "GH_ESRAM_BBUS" } })")),
                    dir.write("dev.ddb", k_plain_device), code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    for (const char* name : {"ESRAM_BBUS", "DIB_BBUS"}) {
        SCOPED_TRACE(name);
        FBGEN_DBLOCK* block = dblock(*gen, name);
        // This frame has to survive both kinds of processing, the reverse of the external file
        // manager, which empties its block.
        block->add_frame(one_byte_frame());
        EXPECT_TRUE(block->process(false));
        EXPECT_TRUE(block->partial_process(0, 5));
        EXPECT_EQ(block->get_number_of_frames(), 1u);
        // The potential count is 0 although the block holds one frame, so it does not come from
        // the frames present.
        EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
        // NULL even though the manager was reached through a block, so code that goes from a
        // manager back to its block has to allow for that.
        EXPECT_EQ(block->frame_mgr()->get_block(), nullptr);
        // For this and the next two calls the test asks no more than that they return without an
        // internal error.
        block->set_random_filler(1);
        block->overwrite_frame_count(2);
        block->dump_expected_data("unused.img");
    }
}
