// What a host program sees of framewright: only the shared library's
// exported interface (this test does not link the library's archive).
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_vl_top_bitstream.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <memory>

TEST(FramewrightApi, StaticBlocksAndConfigurationsThroughTheExports)
{
    NPCF_BUILDER builder;
    builder.family(NPCF_FAMILY_BRENIC, 32);
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1, true);
    builder.option_bits(builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32), NPCF_OB_USER_CODE, 0, 32,
                        0x12345678);

    // After the type come the CRC switch, the length in 32-bit words and the fill switch. The
    // caller owns the result and deletes it through the interface, so sblock below is only a
    // borrowed view.
    std::unique_ptr<FBGEN_IBLOCK> block(fbgen_get_block_factory()->create_sblock(NPCF_BLOCK_OPTION_BITS, true, 1, false));
    auto* sblock = dynamic_cast<FBGEN_SBLOCK*>(block.get());
    ASSERT_NE(sblock, nullptr);
    sblock->set_dyn_values(*d->dyn_data);
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(block->get_option_size("USER_CODE", "OPTION_BITS"), 32u);
    EXPECT_EQ(sblock->get_dword_data(0), 0x12345678u);
    // One 4-byte data word plus 4 bytes for the CRC gives 8.
    EXPECT_EQ(block->get_block_size(), 8u);

    builder.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
    FBGEN_BLOCK_CONFIG config;
    config.add_param(builder.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM, {5, 6}));
    EXPECT_EQ(config.get_param_value(NPCF_PARAMETER_DRAS, 1), 6u);
}

TEST(FramewrightApi, TopBitstreamThroughTheExports)
{
    FBGEN_VL_TOP_BITSTREAM top;
    for (int i = 0; i < 3; ++i) top.add_bitfield(new BYTE[64](), 64, FBGEN_VL_ROUTING_1, true, true);
    // Three bitfields of 64 bytes make 192 bytes, which chunks of at most 128 bytes split into 128
    // + 64.
    EXPECT_EQ(top.merge_by_routing(128, 0, 2, true, FBGEN_SHA_256), std::vector<DWORD>{0});
    // The count is 3 before the merge as well, so it does not show by itself that anything was
    // merged; the routing of the first entry, checked next, does.
    ASSERT_EQ(top.get_bitfield_count(), 3u);  // the hash block and two chunks
    EXPECT_EQ(top.get_bitfiled_routings(0, 0), std::vector<FBGEN_VL_BLOCK_ROUTING>{FBGEN_VL_ROUTING_HASH_BLOCK});
}

TEST(FramewrightApi, FramesWithSegmentsGoIntoADynamicBlock)
{
    std::unique_ptr<FBGEN_IGEN> igen(fbgen_get_factory()->create_igen());
    auto* gen = dynamic_cast<FBGEN_GEN*>(igen.get());
    ASSERT_NE(gen, nullptr);
    // Declared after igen so that it is destroyed first, while the generator it was given as
    // parent still exists.
    std::unique_ptr<FBGEN_DBLOCK> block(fbgen_get_block_factory()->create_dblock(NPCF_BLOCK_CRAM, gen));
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(1, 4, new BYTE[4]{1, 2, 3, 4}));
    frame->add_segment(new FBGEN_FRAME_SEGMENT(2, 2, true));
    // The block keeps this very object, as the pointer comparison below shows, and its size
    // becomes the sum of the segments: 4 + 2 = 6 bytes.
    block->add_frame(frame);
    EXPECT_EQ(block->get_frame_at(0), frame);
    EXPECT_EQ(block->get_number_of_frames(), 1u);
    EXPECT_EQ(block->get_block_size(), 6u);
    BYTE data[6] = {};
    EXPECT_EQ(block->get_frame_data(0, data), 6u);
    EXPECT_EQ(std::vector<BYTE>(data, data + 6), (std::vector<BYTE>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(frame->get_segment_size(2), 2u);
}
