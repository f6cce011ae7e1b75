// The fixtures every manager test builds on: generators over written data
// (classic and sector grid with header blocks), the frame-information
// words, the host's inputs and the frame view.
#include "common/test_support.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/gen_fixture.h"
#include "framewright/grid_fixture.h"
#include "framemgr/mgr_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace mgr_fixture;

TEST(MgrFixtures, ClassicFamilyLoadsAndItsPaddingBlockGivesOneFrame)
{
    // Loading reports through the code as well as the returned pointer, so the code is asserted
    // first; the lines below dereference gen and would crash on a failed load.
    FBGEN_ERROR_CODE code;
    auto gen = gen_fixture::load(gen_fixture::k_brenic_family, gen_fixture::k_brenic_device, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_DBLOCK* pad = gen_fixture::dblock(*gen, "DYN_OB_PAD");
    ASSERT_NE(pad, nullptr);
    // The block has to be processed before view_frames has any frames to show, so a failure here
    // stops the test.
    ASSERT_TRUE(pad->process(false));
    const std::vector<FRAME_VIEW> frames = view_frames(*pad);
    ASSERT_EQ(frames.size(), 1u);
    // 16-byte alignment behind the CRAM and ERAM blocks (not processed:
    // empty), and 4 more bytes.
    EXPECT_EQ(frames[0].bytes, std::vector<BYTE>(20, 0xFF)) << hex(frames[0].bytes);
    // The frame is a single segment with id 1, and it spans all 20 bytes.
    ASSERT_EQ(frames[0].segments.size(), 1u);
    EXPECT_EQ(frames[0].segments[0].id, 1);
    EXPECT_EQ(frames[0].segment(1).size(), 20u);
    EXPECT_EQ(frames[0].word(16), 0xFFFFFFFFu);
    EXPECT_EQ(frames[0].command, 0);
    EXPECT_EQ(frames[0].interrupt_wait, 0);
}

// Each sector of a 2 x 1 grid finds the header blocks of its own family,
// whose fields the packet-header writers fill.
TEST(MgrFixtures, SectorsOfAGridFindTheirOwnHeaderBlocks)
{
    grid_fixture::GRID_DIR dir;
    grid_fixture::GRID_FILES files;
    files.grids = {grid_fixture::GRID{NPCF_BLOCK_SECTOR_ARRAY, 2, 1, {1, 1}}};
    // Both the grid and the headers flag must be set before write(), since the files load() reads
    // are produced there.
    files.headers = true;
    files.write(dir);
    FBGEN_ERROR_CODE code;
    auto gen = grid_fixture::load(files, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_IBLOCK* top_header = gen->get_block("CNOC_HEADER", false);
    ASSERT_NE(top_header, nullptr);
    // Seeding the list with the top-level CNOC_HEADER makes the test fail if a sector's lookup
    // returns the device-wide block instead of its own.
    std::vector<FBGEN_IBLOCK*> seen{top_header};
    for (DWORD x = 0; x < 2; ++x) {
        SCOPED_TRACE(x);
        FBGEN_GEN* sector =
            grid_fixture::sector_gen(grid_fixture::eblock(*gen, "SECTOR_ARRAY")->get_sector(x, 0));
        ASSERT_NE(sector, nullptr);
        for (const char* name : {"CNOC_HEADER", "CNT_HEADER", "ERAM_HEADER", "BBUS_HEADER"}) {
            FBGEN_IBLOCK* header = sector->get_block(name, false);
            ASSERT_NE(header, nullptr) << name;
            // Blocks are compared by address, not by name: the names repeat in each sector, so
            // only distinct pointers show separate blocks. After both sectors the list holds 1 + 2
            // * 4 = 9 entries.
            EXPECT_EQ(std::find(seen.begin(), seen.end(), header), seen.end()) << name;
            seen.push_back(header);
        }
        FBGEN_IBLOCK* cnoc = sector->get_block("CNOC_HEADER", false);
        fbgen_write_cnoc_header(cnoc, 1, 2, 3, grid_fixture::cnoc_x(x), grid_fixture::cnoc_y(x), nullptr);
        // read_block_data() gets only a pointer and no length, so the buffer is sized from the
        // block itself before the read.
        std::vector<BYTE> bytes(cnoc->get_block_size());
        ASSERT_EQ(bytes.size(), 8u);
        cnoc->read_block_data(bytes.data());
        // SRC 1 at bit 0, LEN 2 at bit 8, MSG_TYPE 3 at bit 20, X and Y at bits 32 and 40
        EXPECT_EQ(bytes, (std::vector<BYTE>{0x01, 0x02, 0x30, 0x00, BYTE(100 + x), BYTE(200 + x), 0, 0}))
            << hex(bytes);
        fbgen_write_eram_header(sector->get_block("ERAM_HEADER", false), 0x123456, 0x78, 0x9A, 0, nullptr);
    }
}

// The helper's words load back into the same frame information.
TEST(MgrFixtures, FrameWordsLoadBackIntoTheFrameInformation)
{
    // Each numeric field gets a different value, so two fields swapped while packing or loading
    // cannot cancel out.
    FRAME_INFO info;
    info.data_words = 11;
    info.core_frame_size = 22;
    info.extra_words_a = 33;
    info.extra_words_b = 44;
    info.extra_value = 55;
    info.mode = 0x12345;
    info.flag = 1;
    info.mode_top_bit = 1;
    const FRAME_WORDS w = frame_words(info);
    // The top-bit flag shares a word with the mode: 0x80000000 | 0x12345 gives 0x80012345.
    EXPECT_EQ(w.words[6], 0x80012345u);

    NPCF_BUILDER b;
    b.family(NPCF_FAMILY_BRENIC, 32);
    // The flag travels beside the words as its own argument, and the frame type comes from this
    // call, not from info.
    b.dynamic_block(NPCF_BLOCK_POSTAMBLE, NPCF_FRAME_VL_EXT_FILE, w.words, w.flag);
    gen_fixture::TEMP_DIR dir;
    const std::string family = dir.write("f.ddb", NPCF_DATA_SERVER::print_npcf_text(*b.info()));
    const std::string device = dir.write("d.ddb", gen_fixture::k_plain_device);
    FBGEN_ERROR_CODE code;
    auto gen = gen_fixture::load(family, device, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    const FRAME_INFO* loaded = gen_fixture::dblock(*gen, "POSTAMBLE")->frame_info();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->frame_type, NPCF_FRAME_VL_EXT_FILE);
    EXPECT_EQ(loaded->data_words, 11u);
    EXPECT_EQ(loaded->core_frame_size, 22u);
    EXPECT_EQ(loaded->extra_words_a, 33u);
    EXPECT_EQ(loaded->extra_words_b, 44u);
    EXPECT_EQ(loaded->extra_value, 55u);
    // The loader splits the shared word again, so mode comes back without bit 31, which is
    // reported in mode_top_bit.
    EXPECT_EQ(loaded->mode, 0x12345u);
    EXPECT_EQ(loaded->flag, 1);
    EXPECT_EQ(loaded->mode_top_bit, 1);
}

TEST(MgrFixtures, UserBitStrings)
{
    // Bits count from the low end of each byte: bit 0 gives 0x01, while bits 9 and 11 are bits 1
    // and 3 of the second byte, 0x02 + 0x08 = 0x0A. Twelve bits take two bytes.
    EXPECT_EQ(bits_set(12, {0, 9, 11}).bytes, (std::vector<BYTE>{0x01, 0x0A}));
    const USER_BITS hex_bits = bits_hex("a5 ff 0f", 20);
    EXPECT_EQ(hex_bits.bits, 20u);
    EXPECT_EQ(hex_bits.bytes, (std::vector<BYTE>{0xA5, 0xFF, 0x0F}));
    // Without an explicit count the length follows from the digits, two bytes making 16 bits;
    // colons and upper case are accepted like spaces and lower case.
    EXPECT_EQ(bits_hex("A5:FF").bits, 16u);
    // Bits past the requested length are cleared, so 0xFF cut to 3 bits leaves 0x07.
    EXPECT_EQ(bits_hex("ff", 3).bytes, std::vector<BYTE>{0x07});
    // a seeded pattern is the same every time, and clear past its length
    const USER_BITS p = bits_pattern(42, 13);
    EXPECT_EQ(p.bytes, bits_pattern(42, 13).bytes);
    EXPECT_NE(p.bytes, bits_pattern(43, 13).bytes);
    ASSERT_EQ(p.bytes.size(), 2u);
    // Thirteen bits use 8 in the first byte and 5 in the second, so the mask 0xE0 covers the three
    // bits that must stay zero.
    EXPECT_EQ(p.bytes[1] & 0xE0, 0);
    EXPECT_EQ(bits_pattern(42, 64).bytes.size(), 8u);
    // An odd number of digits and a non-hex character both yield an empty optional rather than
    // partial bytes.
    EXPECT_FALSE(fw_hex_bytes("abc").has_value());
    EXPECT_FALSE(fw_hex_bytes("zz").has_value());
}

TEST(MgrFixtures, ProgrammingSequenceAndFilesReachTheBlock)
{
    PROGSEQ_BUILDER seq;
    // The marker becomes an address entry of its own after the real one, at index 1, with -1 for
    // both start and length. The offset gets a top but no bottom.
    seq.block("hip0").section("AVMM").address(0, 16, 2).marker(3).offset(7, std::nullopt);
    seq.block("hip1").section("MMR").address(64, 8, 4);
    const auto& record = seq.record();
    ASSERT_EQ(record.block_size(), 2);
    const auto& section = record.block(0).block_sections(0);
    EXPECT_EQ(section.block_address_section(1).start_address(), -1);
    EXPECT_EQ(section.block_address_section(1).data_length(), -1);
    EXPECT_TRUE(section.block_offset().has_top());
    EXPECT_FALSE(section.block_offset().has_bottom());
    EXPECT_FALSE(record.block(1).block_sections(0).has_block_offset());

    auto gen = gen_fixture::classic();
    FBGEN_DBLOCK* block = gen_fixture::dblock(*gen, "POSTAMBLE");
    block->set_programming_seq_vdata(&record);
    // The same address comes back, so the block refers to the caller's record and does not copy
    // it; the record must outlive that use.
    EXPECT_EQ(block->get_programming_seq_vdata(), &record);
    // The content is a lone Intel HEX end-of-file record, a valid file that carries no data bytes.
    const std::string firmware = write_firmware("fw.hex", ":00000001FF\n");
    block->set_data_from_file(FBGEN_BLOCK_DATA_AVMM, firmware);
    EXPECT_EQ(block->get_user_datafile().back(), firmware);
    gen->get_mgr_param()->fw_sizes = {4, 8};
    // The second call must reach the same parameter object as the first, or the two sizes would be
    // lost.
    EXPECT_EQ(gen->get_mgr_param()->fw_sizes.size(), 2u);
}

}  // namespace
