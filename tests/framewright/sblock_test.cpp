/*
 * Checks how an FBGEN_SBLOCK turns a descriptor of constants and named bit fields into buffer
 * bytes. A test builds the descriptor with an NPCF_BUILDER, makes a block from it, runs process,
 * and compares the raw bytes, return codes or internal error texts with values worked out by hand.
 * The block goes on reading the descriptor's records after it is made, so several tests change a
 * record later and expect the next call to see it. Tests of links also put blocks in a TEST_GEN
 * list, where their order matters, and call update_links only after process.
 */
#include "common/test_dir.h"
#include "framewright/fbgen_sblock.h"

#include "framewright/fbgen_util.h"
#include "framewright/block_fixture.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace {

// Holds the builder that owns the descriptors, set to one family with 32-bit words. Blocks made in
// a test body are locals and die before this fixture member, so the records they point to outlive
// them.
class SblockTest : public ::testing::Test {
protected:
    SblockTest() { builder.family(NPCF_FAMILY_BRENIC, 32); }
    // Takes ownership of the raw pointer from make_sblock. With no gen the words in these tests
    // are 4 bytes wide. Tests that need other blocks in a list pass the raw pointer to gen.add
    // instead.
    std::unique_ptr<FBGEN_SBLOCK> make(const NPCF_BLOCK* descriptor, FBGEN_GEN* gen = nullptr)
    {
        return std::unique_ptr<FBGEN_SBLOCK>(make_sblock(descriptor, gen));
    }
    NPCF_BUILDER builder;
};

// Does no bounds check, so the caller must make sure that offset + 4 does not exceed the size of
// bytes.
DWORD le32_at(const Bytes& bytes, std::size_t offset) { return fbgen_get_le32(bytes.data() + offset); }

}  // namespace

// --- The block interface's answers -----------------------------------------------------

TEST_F(SblockTest, NewBlockAnswersAndNeutralDefaults)
{
    // The length counts data words and the block size counts bytes: 3 words give 12 zero bytes but
    // a get_length of 3.
    auto zeros = make(builder.static_block(NPCF_BLOCK_OPTION_BITS, 3));
    EXPECT_EQ(block_bytes(*zeros), Bytes(12, 0x00));
    EXPECT_EQ(zeros->block_type(), NPCF_BLOCK_OPTION_BITS);
    EXPECT_EQ(zeros->frame_type(), NPCF_FRAME_MAX);
    EXPECT_EQ(zeros->get_number_of_frames(), 0u);
    EXPECT_EQ(zeros->get_frame_data_ptr(0), nullptr);
    EXPECT_EQ(zeros->get_param_value("CRAM_FRAME_COUNT", std::string("name")), 0u);
    EXPECT_EQ(zeros->get_length(), 3u);

    // Two data words plus one CRC word make 12 bytes. Only the first 8 are compared with 0xFF,
    // because the init-one fill is expected of the data words and the last word belongs to the
    // CRC.
    auto ones = make(builder.static_block(NPCF_BLOCK_PAD1, 2, true, true));
    EXPECT_EQ(ones->get_block_size(), 12u);
    EXPECT_TRUE(ones->get_crc());
    EXPECT_TRUE(ones->get_init_one());
    const Bytes filled = block_bytes(*ones);
    EXPECT_EQ(Bytes(filled.begin(), filled.begin() + 8), Bytes(8, 0xFF));

    // A block made without a descriptor must still answer queries, with zero size and an empty
    // value list.
    FBGEN_SBLOCK empty;
    EXPECT_EQ(empty.get_block_size(), 0u);
    EXPECT_EQ(empty.get_dyn_values().size(), 0u);
}

// --- Processing: constants, defaults, placement --------------------------------------------

TEST_F(SblockTest, ProcessWritesConstantsAndFieldDefaults)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 3);
    builder.const_data(d, 0xA1B2C3D4, 0);
    // The 40-bit value covers bits 4 to 43 counted from word 1, so it crosses into word 2 and
    // leaves the constant in word 0 alone.
    NPCF_DYN_DATA* dyn = builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 1, 4, 40);
    builder.option_bits(dyn, NPCF_OB_USER_CODE, 0, 8, 0x5A);
    builder.option_bits(dyn, NPCF_OB_AUTO_RESTART, 30, 4, 0xF);
    auto block = make(d);
    EXPECT_TRUE(block->process(false));
    const Bytes bytes = block_bytes(*block);
    EXPECT_EQ(le32_at(bytes, 0), 0xA1B2C3D4u);
    // The value starts at bit 4 of word 1: 0x5A << 4; bits 30-33 of the
    // value are bits 2-5 of word 2.
    EXPECT_EQ(le32_at(bytes, 4), 0x5A0u);
    EXPECT_EQ(le32_at(bytes, 8), 0x3Cu);
    EXPECT_EQ(block->get_dword_data(1), 0x5A0u);

    // Start at 9 so that an output the call fails to set would show up. For the unknown PAD_FILL
    // field the zero sum then proves that all three were reset.
    DWORD index = 9, key = 9, size = 9;
    block->get_option_info("AUTO_RESTART", "OPTION_BITS", index, key, size);
    EXPECT_EQ(index, 30u);
    EXPECT_EQ(size, 4u);
    block->get_option_info("PAD_FILL", "OPTION_BITS", index, key, size);
    EXPECT_EQ(index + key + size, 0u);
    EXPECT_EQ(block->get_dyn_value_size("OPTION_BITS"), 40u);
    EXPECT_EQ(block->get_dyn_value_size("JTAG_ID"), 0u);
}

// Writes the same 12 one bits through different layouts and reads them back. The mask says which
// bits of a word belong to the value, and the column flag says whether consecutive value bits run
// along a word or down the words.
TEST_F(SblockTest, WholeWordRunsAndSpreadBitsPlaceTheSameValue)
{
    struct Case {
        const char* what;
        UINT mask;
        bool column;
        UINT first_word, bit_offset, size;
        Bytes expected;  // the 4-word buffer after writing 0xFFF at bits 2..13
    };
    // In the column case value bit i goes to word 1 + i % 3 at position i / 3. Bit 2 lands in word
    // 3 at position 0, bits 3 to 11 fill positions 1 to 3 of all three words, and bits 12 and 13
    // take position 4 of words 1 and 2. That gives 0x1E, 0x1E and 0x0F.
    const std::vector<Case> cases = {
        // One run: bits 2+3 .. 13+3 of word 1.
        {"whole words, row order", 0xFFFFFFFFu, false, 1, 3, 64, {0, 0, 0, 0, 0xE0, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Four positions per word (bits 0, 8, 16, 24), a word's positions first.
        {"partial mask, row order", 0x01010101u, false, 0, 0, 16,
         {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        // Column order: one position down words 1-3, then the next position.
        {"whole words, column order", 0xFFFFFFFFu, true, 1, 0, 96,
         {0, 0, 0, 0, 0x1E, 0, 0, 0, 0x1E, 0, 0, 0, 0x0F, 0, 0, 0}},
        // The run reaches past the value's size: bits stop at the size.
        {"past the value's size", 0xFFFFFFFFu, false, 0, 0, 8, {0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const BYTE value[2] = {0xFF, 0x0F};
    for (const Case& c : cases) {
        NPCF_BUILDER local;
        local.family(NPCF_FAMILY_BRENIC, 32);
        NPCF_BLOCK* d = local.static_block(NPCF_BLOCK_OPTION_BITS, 4);
        local.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, c.first_word, c.bit_offset, c.size, c.mask, c.column);
        auto block = make(d);
        // Writing starts at value bit 2, so at most size - 2 bits fit. A size of 8 leaves 6 bits,
        // while a size of 16 leaves 14 and all 12 are written.
        const DWORD expected_count = std::min<DWORD>(12, c.size - 2);
        EXPECT_EQ(block->write_dyn_value("OPTION_BITS", value, 2, 12, nullptr), expected_count) << c.what;
        EXPECT_EQ(block_bytes(*block), c.expected) << c.what;
        // Zeroed first, so bits that the read does not deliver stay clear. In the 6-bit case the
        // result must be exactly 0x3F.
        BYTE back[2] = {};
        EXPECT_EQ(block->read_dyn_value("OPTION_BITS", back, 2, 12), expected_count) << c.what;
        EXPECT_EQ(back[0] | back[1] << 8, (1 << expected_count) - 1) << c.what;
    }
}

// The last argument picks the target: a caller's buffer receives the bits in place of the block,
// and null means the block's own buffer. Refused writes must change neither.
TEST_F(SblockTest, WritesIntoACallerBufferLeaveTheBlockAlone)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_CNT_HEADER, 1);
    NPCF_DYN_DATA* dyn = builder.dyn_data(d, NPCF_DYN_DATA_CNT_HEADER, 0, 0, 32);
    // The field covers bits 4 to 11, so 0xAB becomes 0xAB0, stored low byte first as B0 0A.
    builder.option_bits(dyn, NPCF_OB_CNT_HDR_LEN, 4, 8, 0);
    // A field of size 0 is in the descriptor but counts as absent: writing it reports a missing
    // field, not a value that is too long, and reading it returns 0 bits.
    builder.option_bits(dyn, NPCF_OB_CNT_HDR_RSVD, 12, 0, 0);
    auto block = make(d);
    const BYTE value = 0xAB;
    Bytes buffer(4, 0);
    EXPECT_EQ(block->write_option_bits("CNT_HDR_LEN", "CNT_HEADER", const_cast<BYTE*>(&value), 8, buffer.data()),
              FBGEN_NO_ERROR);
    EXPECT_EQ(buffer, (Bytes{0xB0, 0x0A, 0, 0}));
    EXPECT_EQ(block_bytes(*block), Bytes(4, 0));

    // Nine bits do not fit the 8-bit field. The write is refused as a whole instead of being cut
    // short.
    EXPECT_EQ(block->write_option_bits("CNT_HDR_LEN", "CNT_HEADER", const_cast<BYTE*>(&value), 9, nullptr),
              FBGEN_ERROR_OB_VALUE_TOO_LONG);
    EXPECT_EQ(block->write_option_bits("CNT_HDR_AREG", "CNT_HEADER", const_cast<BYTE*>(&value), 1, nullptr),
              FBGEN_ERROR_OB_FIELD_MISSING);
    EXPECT_EQ(block->write_option_bits("CNT_HDR_RSVD", "CNT_HEADER", const_cast<BYTE*>(&value), 1, nullptr),
              FBGEN_ERROR_OB_FIELD_MISSING);
    // The field name exists, but only under CNT_HEADER. Both names must match.
    EXPECT_EQ(block->write_option_bits("CNT_HDR_LEN", "CNOC_HEADER", const_cast<BYTE*>(&value), 1, nullptr),
              FBGEN_ERROR_OB_FIELD_MISSING);
    EXPECT_EQ(block_bytes(*block), Bytes(4, 0));

    EXPECT_EQ(block->write_option_bits("CNT_HDR_LEN", "CNT_HEADER", const_cast<BYTE*>(&value), 8, nullptr),
              FBGEN_NO_ERROR);
    BYTE back = 0;
    EXPECT_EQ(block->read_option_bits("CNT_HDR_LEN", "CNT_HEADER", &back, 8), 8u);
    EXPECT_EQ(back, 0xAB);
    EXPECT_EQ(block->read_option_bits("CNT_HDR_RSVD", "CNT_HEADER", &back, 8), 0u);
    EXPECT_EQ(block->write_dyn_value("ERAM_HEADER", &value, 0, 8, nullptr), 0u);
}

// --- Shadow masks ----------------------------------------------------------------------------

TEST_F(SblockTest, ShadowMasksKeepWhatTheCallerWrote)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1);
    NPCF_DYN_DATA* dyn = builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32);
    builder.option_bits(dyn, NPCF_OB_USER_CODE, 0, 8, 0x11);      // fully masked
    builder.option_bits(dyn, NPCF_OB_AUTO_RESTART, 8, 8, 0x22);   // partly masked
    builder.option_bits(dyn, NPCF_OB_PAD_FILL, 16, 8, 0x33);      // beyond the mask's size
    auto block = make(d);
    const BYTE caller[3] = {0xA1, 0xA2, 0xA3};
    // Puts the caller's bits in the block before process runs, so that process has to choose
    // between them and the field defaults.
    block->write_dyn_value("OPTION_BITS", caller, 0, 24, nullptr);

    const BYTE mask[4] = {0xFF, 0x7F, 0xFF, 0xFF};
    const BYTE later[4] = {0, 0, 0, 0};
    block->set_option_shadow_mask("JTAG_ID", later, 32);  // no such value: nothing
    block->set_option_shadow_mask("OPTION_BITS", mask, 16);
    // If this all-zero mask replaced the first one, USER_CODE would lose its protection and byte 0
    // would end as the default 0x11.
    block->set_option_shadow_mask("OPTION_BITS", later, 20);  // the first mask stays; the size changes
    EXPECT_INTERNAL_ERROR(block->set_option_shadow_mask("OPTION_BITS", mask, 0), "bit_size > 0");

    ASSERT_TRUE(block->process(false));
    // USER_CODE has all eight mask bits set and keeps 0xA1. The mask byte 0x7F leaves bit 15
    // clear, and AUTO_RESTART ends as its default 0x22. PAD_FILL ends at bit 23, past the mask
    // size of 20, so it gets 0x33.
    EXPECT_EQ(block_bytes(*block), (Bytes{0xA1, 0x22, 0x33, 0x00}));
}

// --- CRC, filler, dump --------------------------------------------------------------------------

TEST_F(SblockTest, CrcWordCoversDataAndFiller)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 2, true);
    builder.const_data(d, 0x04030201, 0);
    builder.const_data(d, 0x08070605, 1);
    auto block = make(d);
    // Must come before process, which computes the CRC over the filler as well.
    block->set_random_filler(0xBEEF);
    ASSERT_TRUE(block->process(false));
    const Bytes bytes = block_bytes(*block);
    ASSERT_EQ(bytes.size(), 12u);
    // The CRC input is the 8 data bytes followed by the filler, low byte first, which makes 10
    // bytes or 80 bits. The CRC then goes in the high half of the last word and the filler in the
    // low half.
    const Bytes covered{1, 2, 3, 4, 5, 6, 7, 8, 0xEF, 0xBE};
    const WORD crc = fbgen_crc16_bits(covered.data(), 0, 80, 0xFFFF);
    EXPECT_EQ(le32_at(bytes, 8), DWORD(crc) << 16 | 0xBEEF);
    EXPECT_EQ(block->get_crc_word(), le32_at(bytes, 8));

    block->set_random_filler(0x0001);
    // Recomputes the CRC without another process call. The data is unchanged, so the new CRC comes
    // from the filler alone.
    block->crc_update();
    EXPECT_NE(block->get_crc_word() >> 16, crc);
    EXPECT_EQ(block->get_crc_word() & 0xFFFF, 1u);
}

TEST_F(SblockTest, DumpWritesHeaderDataAndCrc)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1, true);
    builder.const_data(d, 0x44332211, 0);
    auto block = make(d);
    ASSERT_TRUE(block->process(false));
    const DWORD crc_word = block->get_crc_word();

    const auto path = test_dir::here() / "dump.txt";
    {
        // The inner scope destroys the output stream before the file is opened for reading, so no
        // text is left in a buffer.
        std::tolvane_ofstream out(path.string());
        block->dump(out, FBGEN_OUTPUT_TEXT);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Each 32-bit word is printed as two 16-bit halves, low half first, so 0x44332211 gives 2211
    // and then 4433. The CRC word follows the same order, and the 8 bytes in the header line
    // include it.
    EXPECT_EQ(text.str(), "2211\t// OPTION_BITS  - 8 Bytes\n4433\n" + fbgen_to_hex8(crc_word).substr(4) + "\n" +
                              fbgen_to_hex8(crc_word).substr(0, 4) + "\n");
}

// --- Links ------------------------------------------------------------------------------------------

TEST_F(SblockTest, LinksReceiveTheSizeOfABlockRange)
{
    TEST_GEN gen(32);
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 2);
    NPCF_DYN_DATA* dyn = builder.dyn_data(d, NPCF_DYN_DATA_LINK_BLOCK_SIZE, 0, 0, 64);
    // Blocks 2 and 3 (one further block).
    builder.option_bits(dyn, NPCF_OB_LINK_BLOCK_SIZE, 8, 16, 0xFFFF, 0, 0x00010002);
    // Blocks 3 to 5: beyond the list, so the value stays.
    NPCF_DYN_DATA* far = builder.dyn_data(d, NPCF_DYN_DATA_JTAG_ID, 1, 0, 32);
    builder.option_bits(far, NPCF_OB_LINK_BLOCK_SIZE, 0, 16, 0x1234, 0, 0x00020003);

    // The order of the add calls gives the blocks their numbers: the linking block is 1 and the
    // two pad blocks are 2 and 3.
    FBGEN_SBLOCK* linking = gen.add(make_sblock(d, &gen));
    gen.add(make_sblock(builder.static_block(NPCF_BLOCK_PAD1, 3, true), &gen));  // 16 bytes
    gen.add(make_sblock(builder.static_block(NPCF_BLOCK_PAD2, 5), &gen));        // 20 bytes
    // process writes the defaults 0xFFFF and 0x1234. update_links then overwrites the first with
    // the real size and leaves the second.
    ASSERT_TRUE(linking->process(false));
    linking->update_links();
    const Bytes bytes = block_bytes(*linking);
    // The size is stored in words: 16 + 20 = 36 bytes are 9 words, and the field starts at bit 8,
    // which gives 0x900.
    EXPECT_EQ(le32_at(bytes, 0), (36u / 4) << 8);
    EXPECT_EQ(le32_at(bytes, 4), 0x1234u);
}

TEST_F(SblockTest, LinkErrors)
{
    struct Case {
        UINT link_word;
        UINT field_size;
        const char* text;
    };
    // The first case names block 0, although numbering starts at 1. The second names a valid block
    // but has a 40-bit field, over the 32-bit limit. Both pass process and fail only when the link
    // is resolved.
    for (const Case& c : {Case{0x00010000, 16, "lblock > 0"}, Case{0x00000001, 40, "link.bit_count <= 32"}}) {
        NPCF_BUILDER local;
        local.family(NPCF_FAMILY_BRENIC, 32);
        TEST_GEN gen(32);
        NPCF_BLOCK* d = local.static_block(NPCF_BLOCK_OPTION_BITS, 2);
        NPCF_DYN_DATA* dyn = local.dyn_data(d, NPCF_DYN_DATA_LINK_BLOCK_SIZE, 0, 0, 64);
        local.option_bits(dyn, NPCF_OB_LINK_BLOCK_SIZE, 0, c.field_size, 0, 0, c.link_word);
        FBGEN_SBLOCK* block = gen.add(make_sblock(d, &gen));
        ASSERT_TRUE(block->process(false));
        EXPECT_INTERNAL_ERROR(block->update_links(), c.text);
    }
}

// --- Skip, clean-up, bounds -------------------------------------------------------------------------

TEST_F(SblockTest, SkippedBlockIsNotTouched)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1, true);
    builder.const_data(d, 0xFFFFFFFF, 0);
    auto block = make(d);
    // A skipped block reports success but writes nothing: the constant and the CRC word both stay
    // zero.
    block->set_skip(true);
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block_bytes(*block), Bytes(8, 0x00));
}

TEST_F(SblockTest, CleanUpForgetsTheValuesButLeavesThemToProgdata)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1);
    builder.const_data(d, 7, 0);
    builder.option_bits(builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32), NPCF_OB_USER_CODE, 0, 8, 1);
    auto block = make(d);
    // Empties the block's own lists, so a field lookup afterwards finds nothing and returns size
    // 0. The records belong to the descriptor and must not be freed here, which is why they are
    // read through d below.
    block->clean_up();
    EXPECT_TRUE(block->get_const_values().empty());
    EXPECT_TRUE(block->get_dyn_values().empty());
    EXPECT_EQ(block->get_option_size("USER_CODE", "OPTION_BITS"), 0u);
    // progdata's records are intact.
    EXPECT_EQ((*d->const_data)[0]->value, 7u);
    EXPECT_EQ((*(*d->dyn_data)[0]->ob_list)[0]->size, 8u);
}

TEST_F(SblockTest, ConstantsMustFitAsWholeWords)
{
    // With 16-bit words a constant still takes 4 bytes: offset 1 of a
    // 2-word block (8 bytes) fits, offset 2 does not.
    TEST_GEN gen(16);
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 2, true);
    builder.const_data(d, 0x11111111, 1);
    // Would take bytes 8 to 11, just past the two data words.
    NPCF_CONST_DATA* late = builder.const_data(d, 0x22222222, 2);
    builder.option_bits(builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 0, 0, 8, 0xFFFF), NPCF_OB_USER_CODE, 0, 8,
                        0xAA);
    auto block = make(d, &gen);
    // The constant that does not fit makes process fail. The one that fits is still written, but
    // the field default is not, so byte 0 stays 0 instead of 0xAA.
    EXPECT_FALSE(block->process(false));
    Bytes bytes = block_bytes(*block);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11}));
    EXPECT_NE(block->get_crc_word(), 0u);  // still computed

    // Moves the constant to word 0, under the USER_CODE field. Byte 0 must then be 0xAA and not
    // 0x22, which shows that field defaults are written after constants.
    late->offset = 0;
    EXPECT_TRUE(block->process(false));
    bytes = block_bytes(*block);
    EXPECT_EQ(bytes[0], 0xAA);
}

// The expected texts spell out the failing conditions, so rewording a check in the block's code
// means changing them here too.
TEST_F(SblockTest, AccessOutsideTheBufferIsAnInternalError)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1);
    // The block has 4 bytes. The value starts at bit 24, so its first 8 bits fill byte 3 and the
    // ninth falls in byte 4. That is why 8 bits succeed below and 9 do not.
    builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 0, 24, 64);             // one run past the end
    // Sixteen bits go in each word, so value bit 16 is the first one to need word 1, which the
    // block does not have.
    builder.dyn_data(d, NPCF_DYN_DATA_JTAG_ID, 0, 0, 64, 0x0000FFFF);       // spread past the end
    // Column order needs the number of rows below the first word. The block has one row and the
    // value starts at row 2, so the check fails before any bit is placed.
    builder.dyn_data(d, NPCF_DYN_DATA_PREAMBLE, 2, 0, 8, 0xFFFFFFFF, true);  // column order below the block
    auto block = make(d);
    const BYTE value[4] = {1, 2, 3, 4};
    BYTE out[4];
    EXPECT_INTERNAL_ERROR(block->write_dyn_value("OPTION_BITS", value, 0, 9, nullptr),
                          "dest_base_address < m_block_length");
    EXPECT_EQ(block->write_dyn_value("OPTION_BITS", value, 0, 8, nullptr), 8u);
    EXPECT_INTERNAL_ERROR(block->read_dyn_value("OPTION_BITS", out, 0, 9), "src_base_address < m_block_length");
    EXPECT_INTERNAL_ERROR(block->write_dyn_value("JTAG_ID", value, 16, 1, nullptr),
                          "dest_base_address < m_block_length");
    EXPECT_INTERNAL_ERROR(block->read_dyn_value("JTAG_ID", out, 16, 1), "src_base_address < m_block_length");
    EXPECT_INTERNAL_ERROR(block->write_dyn_value("PREAMBLE", value, 0, 1, nullptr),
                          "word_bytes > 0 && block_bytes / word_bytes > first_row");
    EXPECT_INTERNAL_ERROR(block->get_dword_data(1), "offset * sizeof(DWORD) < m_block_length");
    int state = 0;
    EXPECT_INTERNAL_ERROR(block->invert_byte_data(4, state), "offset < m_block_length");
    // Byte 3 is the last valid offset. It holds 0x01 from the 8-bit write above, and inverting it
    // gives 0xFE.
    block->invert_byte_data(3, state);
    EXPECT_EQ(block_bytes(*block)[3], 0xFE);
}

TEST_F(SblockTest, UnnamedTypesAreInternalErrors)
{
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 1);
    NPCF_DYN_DATA* dyn = builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32);
    NPCF_OB_DATA* ob = builder.option_bits(dyn, NPCF_OB_USER_CODE, 0, 8, 1);
    auto block = make(d);
    // Lookups go by name, so a record's numeric type has to be turned into a name first. A type
    // with no name stops the lookup with an error instead of counting as not found.
    ob->ob_type = 999;
    EXPECT_INTERNAL_ERROR(block->get_option_size("USER_CODE", "OPTION_BITS"), "Unrecognized OB Data type");
    // The field type is still invalid here, but the value's type is resolved first, so the error
    // names the dynamic data type.
    dyn->dyn_data_type = 999;
    EXPECT_INTERNAL_ERROR(block->get_dyn_value_size("OPTION_BITS"), "Unrecognized Dynamic Data type");
    EXPECT_INTERNAL_ERROR(block->process(false),
                          "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, "
                          "dyn_data->get_dyn_data_type(), &dyn_name)");
}

// Classes that own raw buffers or blocks cannot be copied.
static_assert(!std::is_copy_constructible_v<FBGEN_SBLOCK> && !std::is_copy_assignable_v<FBGEN_SBLOCK>);
// Checked at compile time: making either class copyable breaks the build, before two objects could
// free the same memory.
static_assert(!std::is_copy_constructible_v<FBGEN_GEN> && !std::is_copy_assignable_v<FBGEN_GEN>);
