/*
 * Checks how the CNOC, CNT, compressed-frame and ERAM header writers place their values in a
 * header's bit fields. The fixture loads a sample family and makes one block per static block
 * type, and its builder makes small headers with other layouts. A test passes a writer a block,
 * which supplies the layout, and either a buffer to fill or nullptr, in which case the block's own
 * data takes the fields. The result is then compared as a little-endian word with the shifted
 * values.
 */
#include "framewright/fbgen_packet_headers.h"

#include "framewright/fbgen_util.h"
#include "framewright/block_fixture.h"
#include "common/test_support.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

// The header blocks of the sample sector-grid family.
class PacketHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use `blocks`
        // without checking the load.
        info.reset(NPCF_DATA_SERVER::get_npcf_info(FW_SAMPLES_DIR "/pcf/varlo/varlo_family_npcf.ddb", false));
        ASSERT_NE(info, nullptr) << NPCF_DATA_SERVER::last_error();
        // Blocks are keyed by type, so of two static blocks of one type the later would replace
        // the earlier.
        for (const NPCF_BLOCK* d : *info->family_info->block_list)
            if (d->is_static) blocks[d->block_type].reset(make_sblock(d));
    }
    // at() throws for a type of which the family has no static block, rather than adding an empty
    // entry that would be dereferenced.
    FBGEN_SBLOCK* block(NPCF_BLOCK_TYPE type) { return blocks.at(type).get(); }

    // Index and size count bits from the start of the header, so index 32 is the first bit of the
    // second word.
    struct FIELD {
        NPCF_OB_TYPE type;
        UINT index, size;
    };
    // A two-word header block of our own layout; its dynamic value is
    // returned through `dyn` for later changes.
    std::unique_ptr<FBGEN_SBLOCK> own_header(NPCF_BLOCK_TYPE block_type, NPCF_DYN_DATA_TYPE dyn_type,
                                             std::initializer_list<FIELD> fields, NPCF_DYN_DATA** dyn = nullptr)
    {
        // Two 32-bit words hold the 64 bits of the dynamic value, which starts at bit 0; field
        // indexes therefore equal bit positions in the block.
        NPCF_BLOCK* d = builder.static_block(block_type, 2);
        NPCF_DYN_DATA* value = builder.dyn_data(d, dyn_type, 0, 0, 64);
        for (const FIELD& f : fields) builder.option_bits(value, f.type, f.index, f.size, 0);
        if (dyn != nullptr) *dyn = value;
        return std::unique_ptr<FBGEN_SBLOCK>(make_sblock(d));
    }

    // The blocks come last, so they are destroyed before the family data and the builder whose
    // descriptions they were made from.
    NPCF_BUILDER builder;
    std::unique_ptr<NPCF_INFO> info;
    std::map<UINT, std::unique_ptr<FBGEN_SBLOCK>> blocks;
};

std::uint64_t le64(const Bytes& bytes)
{
    // The second half is widened before the shift; shifting a 32-bit value by 32 would be
    // undefined. The vector must hold at least 8 bytes.
    return fbgen_get_le32(bytes.data()) | std::uint64_t(fbgen_get_le32(bytes.data() + 4)) << 32;
}

}  // namespace

TEST_F(PacketHeaderTest, CnocHeaderIntoTheBlockOrACallerBuffer)
{
    // Fields: SRC 0-3, LEN 4-15, MSG_TYPE 16-19, X 20-25, Y 26-31.
    FBGEN_SBLOCK* cnoc = block(NPCF_BLOCK_CNOC_HEADER);
    // The values join to 0x24521231. Since a buffer is given, the block's own four bytes must
    // still be zero afterwards.
    Bytes buffer(4, 0);
    fbgen_write_cnoc_header(cnoc, 1, 0x123, 2, 5, 9, buffer.data());
    EXPECT_EQ(fbgen_get_le32(buffer.data()), 1u | 0x123u << 4 | 2u << 16 | 5u << 20 | 9u << 26);
    EXPECT_EQ(block_bytes(*cnoc), Bytes(4, 0));

    // The cut LEN must not spill into its neighbours: 0x1FFF becomes 0xFFF, MSG_TYPE above it
    // stays 0, and the word is 0x03F0FFF0.
    fbgen_write_cnoc_header(cnoc, 0, 0x1FFF, 0, 0x3F, 0, nullptr);  // LEN keeps its low 12 bits
    EXPECT_EQ(cnoc->get_dword_data(0), 0xFFFu << 4 | 0x3Fu << 20);
    fbgen_write_cnoc_header(nullptr, 1, 1, 1, 1, 1, buffer.data());  // no block: nothing
    EXPECT_EQ(fbgen_get_le32(buffer.data()), 1u | 0x123u << 4 | 2u << 16 | 5u << 20 | 9u << 26);
}

TEST_F(PacketHeaderTest, CntReservedFieldOnlyWhenNotZero)
{
    // Fields: WRITE_OP 0-3, LEN 4-19, AREG 20-23, RSVD 24-31 (8 bits), OFFSET 32-63.
    FBGEN_SBLOCK* cnt = block(NPCF_BLOCK_CNT_HEADER);
    Bytes buffer(8, 0);
    // Byte 3 is bits 24-31, the whole RSVD field. The preset 0xA5 shows whether the field was
    // written: a value of 0 leaves it, 5 replaces it, and 0x1FF is cut to 0xFF.
    buffer[3] = 0xA5;
    fbgen_write_cnt_header(cnt, 4, 100, 6, 0x24000, 0, buffer.data());
    EXPECT_EQ(le64(buffer), 4u | 100u << 4 | 6u << 20 | 0xA5ull << 24 | 0x24000ull << 32);
    fbgen_write_cnt_header(cnt, 4, 100, 6, 0x24000, 5, buffer.data());
    EXPECT_EQ(buffer[3], 5);
    fbgen_write_cnt_header(cnt, 4, 100, 6, 0x24000, 0x1FF, buffer.data());
    EXPECT_EQ(buffer[3], 0xFF);
}

TEST_F(PacketHeaderTest, CompressedFrameHeaderWritesLengthThirdAndOptionalFields)
{
    // Fields: CH 0-4, FRTYPE 5-7, S4 8, THR 9-10, CHEXT 11-13, BANK 14-15, ULEN 32-63.
    FBGEN_SBLOCK* comp = block(NPCF_BLOCK_COMP_FRAME_HDR);
    Bytes buffer(8, 0);
    // 0xF8 in byte 1 sets bits 11-15, that is CHEXT 7 and BANK 3. Passing 0 for both leaves them,
    // so the low word is 0xFD70.
    buffer[1] = 0xF8;  // CHEXT and BANK bits set beforehand
    fbgen_write_comp_frame_header(comp, 16, 3, 1, 2, 1024, 0, 0, buffer.data());
    EXPECT_EQ(le64(buffer), 16u | 3u << 5 | 1u << 8 | 2u << 9 | 0xF800u | 1024ull << 32);
    // Nonzero values replace the old bits instead of being ORed in: CHEXT goes from 7 to 2 and
    // BANK from 3 to 1, giving the low word 0x5570.
    fbgen_write_comp_frame_header(comp, 16, 3, 1, 2, 1024, 2, 1, buffer.data());
    EXPECT_EQ(le64(buffer), 16u | 3u << 5 | 1u << 8 | 2u << 9 | 2u << 11 | 1u << 14 | 1024ull << 32);
}

TEST_F(PacketHeaderTest, EramHeader)
{
    // Fields: ADDR 0-15, CMD 16-19, SIZE 20-31, RESERVED 32-63.
    FBGEN_SBLOCK* eram = block(NPCF_BLOCK_ERAM_HEADER);
    // With no buffer the fields land in the block. RESERVED takes the whole second word, and the
    // first becomes 0x20010077.
    fbgen_write_eram_header(eram, 0x77, 1, 512, 0xDEAD, nullptr);
    EXPECT_EQ(le64(block_bytes(*eram)), 0x77u | 1u << 16 | 512u << 20 | 0xDEADull << 32);
}

TEST_F(PacketHeaderTest, FieldSizesComeFromTheBlockGiven)
{
    // A second family whose CNOC header has other widths, used after the
    // first in the same process: each header keeps its own layout.
    fbgen_write_cnoc_header(block(NPCF_BLOCK_CNOC_HEADER), 0, 0xFFF, 0, 0, 0, nullptr);
    builder.family(NPCF_FAMILY_TESKAR, 32);
    auto narrow = own_header(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER,
                             {{NPCF_OB_CNOC_HDR_SRC, 0, 2},
                              {NPCF_OB_CNOC_HDR_LEN, 2, 6},
                              {NPCF_OB_CNOC_HDR_MSG_TYPE, 8, 2},
                              {NPCF_OB_CNOC_HDR_X, 32, 16},
                              {NPCF_OB_CNOC_HDR_Y, 48, 16}});
    // The same LEN of 0xFFF that fills 12 bits in the sample header is cut to 0x3F by the 6-bit
    // field here, and X and Y fall in the second word.
    fbgen_write_cnoc_header(narrow.get(), 3, 0xFFF, 2, 0x1234, 0x5678, nullptr);
    EXPECT_EQ(le64(block_bytes(*narrow)), 3u | 0x3Fu << 2 | 2u << 8 | 0x1234ull << 32 | 0x5678ull << 48);
    // The sample block is read again after the narrow write, to show that the write left its data
    // alone.
    EXPECT_EQ(block(NPCF_BLOCK_CNOC_HEADER)->get_dword_data(0), 0xFFFu << 4);
}

TEST_F(PacketHeaderTest, MissingFieldsStopWithTheWriteThatFailed)
{
    builder.family(NPCF_FAMILY_VARLO, 32);
    NPCF_DYN_DATA* dyn = nullptr;
    // WRITE_OP and LEN exist, so the writer gets as far as AREG, and the error text quotes that
    // write.
    auto partial = own_header(NPCF_BLOCK_CNT_HEADER, NPCF_DYN_DATA_CNT_HEADER,
                              {{NPCF_OB_CNT_HDR_WRITE_OP, 0, 4}, {NPCF_OB_CNT_HDR_LEN, 4, 16}}, &dyn);
    EXPECT_INTERNAL_ERROR(
        fbgen_write_cnt_header(partial.get(), 3, 1, 0, 0, 0, nullptr),
        "block->write_option_bits(\"CNT_HDR_AREG\", \"CNT_HEADER\", (BYTE*)&areg, areg_size, dest) == FBGEN_NO_ERROR");

    // The wrong header block: its dynamic value has another name.
    const struct {
        // The lambdas delay each call until the loop, where the macro can catch its error; they
        // hold `partial` by reference, so it must outlive them.
        std::function<void()> write;
        const char* text;
    } cases[] = {
        {[&] { fbgen_write_cnoc_header(partial.get(), 0, 0, 0, 0, 0, nullptr); },
         "block->write_option_bits(\"CNOC_HDR_SRC\", \"CNOC_HEADER\", (BYTE*)&src, src_size, dest) == FBGEN_NO_ERROR"},
        {[&] { fbgen_write_comp_frame_header(partial.get(), 0, 0, 0, 0, 0, 0, 0, nullptr); },
         "block->write_option_bits(\"COMP_HDR_CH\", \"COMP_FRAME_HDR\", (BYTE*)&ch, ch_size, dest) == FBGEN_NO_ERROR"},
        {[&] { fbgen_write_eram_header(partial.get(), 0, 0, 0, 0, nullptr); },
         "block->write_option_bits(\"ERAM_HDR_ADDR\", \"ERAM_HEADER\", (BYTE*)&addr, addr_size, dest) == "
         "FBGEN_NO_ERROR"},
    };
    for (const auto& c : cases) EXPECT_INTERNAL_ERROR(c.write(), c.text);

    // A field wider than the 32-bit value it is fed from.
    builder.option_bits(dyn, NPCF_OB_CNT_HDR_AREG, 20, 40, 0);
    EXPECT_INTERNAL_ERROR(fbgen_write_cnt_header(partial.get(), 3, 1, 0, 0, 0, nullptr),
                          "CNT_HEADER field CNT_HDR_AREG is 40 bits wide, wider than its 32-bit value");
}
