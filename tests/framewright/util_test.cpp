/*
 * Checks the low-level helpers: bit ranges, checksums, the CRC frame, option bits, addresses,
 * location lists, byte order, dumps and console messages. Bit numbers count from the lowest bit of
 * the first byte throughout the bit-range helpers. Expected values come from published check
 * values, from a second route through the same helper, or from small cases worked out by hand. The
 * console tests share the process-wide debug level and standard output, so a fixture resets the
 * level and StdoutCapture redirects the output until finish() is called.
 */
#include "common/test_dir.h"
#include "framewright/fbgen_util.h"

#include "framewright/fbgen_frame.h"
#include "common/test_support.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Leaves out the terminating null, so "123456789" is 9 bytes or 72 bits.
Bytes ascii(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The bits of `bytes` as a string, bit 0 first.
std::string bit_string(const Bytes& bytes)
{
    std::string s;
    // Bit n is bit n % 8 of byte n / 8, so 0x0D reads as 10110000, the reverse of its usual
    // written form.
    for (DWORD n = 0; n < bytes.size() * 8; ++n) s += (bytes[n / 8] >> (n % 8)) & 1 ? '1' : '0';
    return s;
}

}  // namespace

// --- Bit ranges -------------------------------------------------------------------

TEST(UtilBits, CopyByteWiseEqualsBitWise)
{
    const Bytes source{0x5A, 0xC3, 0x0F, 0xF0};
    for (bool keep : {true, false}) {
        // Bytes 0 and 3 lie outside the 16 copied bits and must keep their 0x81.
        Bytes fast(4, 0x81);
        fbgen_copy_bits(source.data(), 8, fast.data(), 8, 16, keep);
        // The same bits as two unaligned pieces run bit by bit.
        Bytes slow(4, 0x81);
        fbgen_copy_bits(source.data(), 8, slow.data(), 8, 3, keep);
        // Continues at bit 11, where the first piece of 3 bits ended; 3 + 13 makes the same 16
        // bits.
        fbgen_copy_bits(source.data(), 11, slow.data(), 11, 13, keep);
        EXPECT_EQ(fast, slow);
        EXPECT_EQ(fast[0], 0x81);
        EXPECT_EQ(fast[3], 0x81);
        // With keep false the bits are inverted on the way: 0xC3 becomes 0x3C.
        EXPECT_EQ(fast[1], keep ? 0xC3 : 0x3C);
    }
    EXPECT_INTERNAL_ERROR(fbgen_copy_bits(nullptr, 0, nullptr, 0, 1, true), "source_base_address != nullptr");
}

TEST(UtilBits, UnalignedAndReversedCopies)
{
    const Bytes source{0b00001101};
    Bytes dest{0xFF, 0x00};
    // Source bits 0 to 3 are 1, 0, 1, 1 and go to bits 6 to 9, across the byte border. The
    // inverted copy that follows writes 0, 1, 0, 0 over them, so bits must be cleared as well as
    // set.
    fbgen_copy_bits(source.data(), 0, dest.data(), 6, 4, true);
    EXPECT_EQ(bit_string(dest), "1111111011000000");
    fbgen_copy_bits(source.data(), 0, dest.data(), 6, 4, false);
    EXPECT_EQ(bit_string(dest), "1111110100000000");

    Bytes reversed{0x00};
    // The four bits arrive last first, as 1, 1, 0, 1 at bits 2 to 5. The result is 4, the length
    // asked for, not the number of set bits.
    EXPECT_EQ(fbgen_copy_bits_reversed(source.data(), 0, reversed.data(), 2, 4, true), 4u);
    EXPECT_EQ(bit_string(reversed), "00110100");
    fbgen_copy_bits_reversed(source.data(), 0, reversed.data(), 2, 4, false);
    EXPECT_EQ(bit_string(reversed), "00001000");
}

TEST(UtilBits, TestsListsCountsAndSwaps)
{
    // Bits 4 to 11 are set, so a run of 8 from bit 4 passes and one from bit 3 meets a clear bit.
    // An empty run counts as all set.
    const Bytes data{0xF0, 0x0F};
    EXPECT_TRUE(fbgen_all_bits_set(data.data(), 4, 8));
    EXPECT_FALSE(fbgen_all_bits_set(data.data(), 3, 8));
    EXPECT_TRUE(fbgen_all_bits_set(data.data(), 0, 0));

    // One slot for each bit of the 32-bit value, since all of them may be set.
    WORD listed[32];
    ASSERT_EQ(fbgen_list_set_bits(listed, 0x80000105u), 4);
    EXPECT_EQ(std::vector<WORD>(listed, listed + 4), (std::vector<WORD>{0, 2, 8, 31}));
    EXPECT_EQ(fbgen_list_set_bits(listed, 0), 0);

    EXPECT_EQ(fbgen_popcount8(0x00), 0);
    EXPECT_EQ(fbgen_popcount8(0xB7), 6);
    EXPECT_EQ(fbgen_popcount8(0xFF), 8);

    BYTE a = 0x01, b = 0x00;
    fbgen_swap_bits(&a, 0, &b, 7);
    EXPECT_EQ(a, 0x00);
    EXPECT_EQ(b, 0x80);
    // Both bits are 0 here, so swapping them must leave both bytes alone.
    fbgen_swap_bits(&a, 3, &b, 3);
    EXPECT_EQ(a, 0x00);
    EXPECT_EQ(b, 0x80);
}

// --- Checksums -----------------------------------------------------------------------

TEST(UtilCrc, Crc16CheckValueAndEmptyRange)
{
    const Bytes check = ascii("123456789");
    // 0x4B37 is the published CRC-16/MODBUS check value for these nine digits.
    EXPECT_EQ(fbgen_crc16_bits(check.data(), 0, 72, 0xFFFF), 0x4B37);
    // In pieces, split inside a byte.
    WORD crc = fbgen_crc16_bits(check.data(), 0, 13, 0xFFFF);
    // The first result serves as the start value of the second call. This works because the
    // function applies no final inversion, and for the same reason an empty range returns its
    // start value.
    EXPECT_EQ(fbgen_crc16_bits(check.data(), 13, 59, crc), 0x4B37);
    EXPECT_EQ(fbgen_crc16_bits(check.data(), 0, 0, 0x1234), 0x1234);
}

TEST(UtilCrc, Crc32TablePathEqualsBitPath)
{
    const Bytes data = ascii("frame generator check data");
    const DWORD bits = static_cast<DWORD>(data.size() * 8);
    for (DWORD start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        const DWORD table = fbgen_crc32_lsb_bits(data.data(), 0, bits, start, 0x88010000u);
        // Leaving off the last bit makes the length 207, no whole number of bytes, which forces
        // the bit-by-bit path; the missing bit then follows in a call of its own.
        DWORD bitwise = fbgen_crc32_lsb_bits(data.data(), 0, bits - 1, start, 0x88010000u);
        bitwise = fbgen_crc32_lsb_bits(data.data(), bits - 1, 1, bitwise, 0x88010000u);
        EXPECT_EQ(table, bitwise);
    }
    // The standard reflected CRC-32 runs bit by bit.
    const Bytes check = ascii("123456789");
    // The function does no final inversion, so the caller applies it to get the standard value.
    EXPECT_EQ(~fbgen_crc32_lsb_bits(check.data(), 0, 72, 0xFFFFFFFFu, 0xEDB88320u), 0xCBF43926u);
    EXPECT_EQ(fbgen_crc32_lsb_bits(check.data(), 8, 0, 77u, 0x88010000u), 77u);
}

TEST(UtilCrc, Crc32NullDataIsZeroBitsExceptOnTheTablePath)
{
    const Bytes zeros(4, 0);
    // 31 bits are not whole bytes, so this takes the bit path, where null reads as zeros. The same
    // polynomial with 32 bits goes to the table path, which refuses null.
    EXPECT_EQ(fbgen_crc32_lsb_bits(nullptr, 0, 31, 0xFFFFFFFFu, 0x88010000u),
              fbgen_crc32_lsb_bits(zeros.data(), 0, 31, 0xFFFFFFFFu, 0x88010000u));
    EXPECT_EQ(fbgen_crc32_msb_bits(nullptr, 0, 32, 0xFFFFFFFFu, 0x04C11DB7u),
              fbgen_crc32_msb_bits(zeros.data(), 0, 32, 0xFFFFFFFFu, 0x04C11DB7u));
    EXPECT_INTERNAL_ERROR(fbgen_crc32_lsb_bits(nullptr, 0, 32, 0, 0x88010000u), "base_address != NULL && num_bytes > 0");
}

TEST(UtilCrc, Crc32MsbCheckValue)
{
    // CRC-32/MPEG-2: left-shifting, polynomial 0x04C11DB7, bits fed most
    // significant first, hence each byte reversed into our bit order.
    Bytes check = ascii("123456789");
    for (BYTE& b : check) {
        BYTE r = 0;
        // Moves bit i to bit 7 - i: the digit 1, 0x31, becomes 0x8C.
        for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
        b = r;
    }
    EXPECT_EQ(fbgen_crc32_msb_bits(check.data(), 0, 72, 0xFFFFFFFFu, 0x04C11DB7u), 0x0376E6E7u);
}

TEST(UtilCrc, TwoBitSyndromeEqualsTheCrcOfTheSparseMessage)
{
    BYTE taps[32] = {};
    // Entry k stands for the x^k term of 0x04C11DB7, whose low term is left out of the list.
    for (int k : {1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26}) taps[k] = 1;
    taps[0] = 0;  // stage 0 takes the feedback regardless
    const DWORD polynomial = 0x04C11DB7u;

    // Computes the same value the slow way, from a real message of zeros with a few ones. The
    // start value must be 0, so that leading zeros leave the register at 0 and only the ones
    // count.
    auto sparse_crc = [&](DWORD total, std::vector<DWORD> ones) {
        Bytes message((total + 7) / 8, 0);
        for (DWORD one : ones) message[one / 8] |= BYTE(1u << (one % 8));
        return fbgen_crc32_msb_bits(message.data(), 0, total, 0, polynomial);
    };
    // Naming the same bit twice counts it once; the two must not cancel out.
    EXPECT_EQ(fbgen_lfsr_two_bit_syndrome(64, 5, 5, taps), sparse_crc(64, {5}));
    EXPECT_EQ(fbgen_lfsr_two_bit_syndrome(64, 5, 40, taps), sparse_crc(64, {5, 40}));
    // The last valid index is total - 1, here 99999; the two errors below use an index equal to
    // the total.
    EXPECT_EQ(fbgen_lfsr_two_bit_syndrome(100000, 0, 99999, taps), sparse_crc(100000, {0, 99999}));
    EXPECT_INTERNAL_ERROR(fbgen_lfsr_two_bit_syndrome(64, 64, 5, taps), "bit0 < total_bit && bit1 < total_bit");
    EXPECT_INTERNAL_ERROR(fbgen_lfsr_two_bit_syndrome(64, 5, 64, taps), "bit0 < total_bit && bit1 < total_bit");
}

// --- CRC frame ----------------------------------------------------------------------------

TEST(UtilCrcFrame, MinimalFrame)
{
    std::unique_ptr<FBGEN_FRAME> frame(fbgen_create_crc_frame(0x10, 4, false, 0, true, 0, true, 0x1234));
    Bytes bytes(frame->get_size());
    ASSERT_EQ(bytes.size(), 8u);
    frame->copy_data(bytes.data(), 8);
    // The header word, the tag and the CRC are all stored low byte first. The CRC 0x4694 covers
    // the 6 bytes before it, or 48 bits.
    EXPECT_EQ(bytes, (Bytes{0x10, 0x00, 0x00, 0x00, 0x34, 0x12, 0x94, 0x46}));
    EXPECT_EQ(fbgen_crc16_bits(bytes.data(), 0, 48, 0xFFFF), 0x4694);
}

TEST(UtilCrcFrame, DoubleHeaderDataAndPadding)
{
    std::unique_ptr<FBGEN_FRAME> frame(fbgen_create_crc_frame(0xA0B0C0D0, 4, true, 2, false, 1, true, 0xBEEF));
    // The segments are a header of 8 bytes, data of 8, tag and CRC of 4, and padding of 4. Their
    // ids skip 2.
    ASSERT_EQ(frame->m_segments.size(), 4u);
    EXPECT_EQ(frame->m_segments[0]->m_id, 0);
    EXPECT_EQ(frame->m_segments[1]->m_id, 1);
    EXPECT_EQ(frame->m_segments[2]->m_id, 3);
    EXPECT_EQ(frame->m_segments[3]->m_id, 4);
    Bytes bytes(frame->get_size());
    ASSERT_EQ(bytes.size(), 8u + 8u + 4u + 4u);
    frame->copy_data(bytes.data(), static_cast<DWORD>(bytes.size()));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0xD0, 0xC0, 0xB0, 0xA0, 3, 0, 0, 0}));
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 16), Bytes(8, 0xFF));
    // Header, data and tag are covered; the padding is not.
    const WORD crc = fbgen_crc16_bits(bytes.data(), 0, (16 + 2) * 8, 0xFFFF);
    EXPECT_EQ(bytes[16], 0xEF);
    EXPECT_EQ(bytes[17], 0xBE);
    EXPECT_EQ(bytes[18] | bytes[19] << 8, crc);
    EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.end()), Bytes(4, 0x00));
}

// --- Option bits, addressing and location lists ---------------------------------------------

TEST(UtilOptionBits, ValueGathersTheMatchingEntriesInOrder)
{
    NPCF_BUILDER builder;
    builder.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
    builder.device_option_bits(NPCF_OB_USER_CODE, 0, 4, 0xA);
    builder.device_option_bits(NPCF_OB_PAD_FILL, 0, 8, 0xFF);
    builder.device_option_bits(NPCF_OB_USER_CODE, 9, 12, 0x123);
    // Points at the builder's own list, so entries added further down are seen through it.
    const std::vector<NPCF_OB_DATA*>* list = builder.info()->device_info->ob_list;

    bool found = false;
    // The second entry lands right above the first one's 4 bits, whatever its own start position
    // 9, and the pad fill entry between them is skipped: 0xA | 0x1230 is 0x123A.
    EXPECT_EQ(fbgen_get_ob_value(list, NPCF_OB_USER_CODE, &found), 0xAu | 0x123u << 4);
    EXPECT_TRUE(found);
    EXPECT_EQ(fbgen_get_ob_value(list, NPCF_OB_PAD_FILL), 0xFFu);
    // Passing found makes a missing option an ordinary result of 0 and false. Without it the same
    // request is an error.
    EXPECT_EQ(fbgen_get_ob_value(list, NPCF_OB_AUTO_RESTART, &found), 0u);
    EXPECT_FALSE(found);
    EXPECT_INTERNAL_ERROR(fbgen_get_ob_value(list, NPCF_OB_AUTO_RESTART), "found_ob || found != NULL");
    EXPECT_INTERNAL_ERROR(fbgen_get_ob_value(nullptr, NPCF_OB_USER_CODE, &found), "ob_list != NULL");

    // Together longer than 32 bits, and an entry without bits.
    builder.device_option_bits(NPCF_OB_USER_CODE, 0, 20, 1);
    builder.device_option_bits(NPCF_OB_CONF_DONE_PULLUP, 0, 0, 0);
    const char* text =
        "ob_data != NULL && length > 0 && length <= 32 && dest_index <= 32 && (dest_index + length) <= 32";
    EXPECT_INTERNAL_ERROR(fbgen_get_ob_value(list, NPCF_OB_USER_CODE, &found), text);
    EXPECT_INTERNAL_ERROR(fbgen_get_ob_value(list, NPCF_OB_CONF_DONE_PULLUP, &found), text);
}


TEST(UtilAddressing, RegionMaskBitAddressInRowAndColumnOrder)
{
    const WORD mask_bits[] = {1, 4, 6};  // three positions per 2-byte row
    // Row order: a row's positions fill first.
    EXPECT_EQ(fbgen_region_mask_bit_address(2, 8, 1, 0, 9, 3, mask_bits, false, 0), 1u + 16);
    EXPECT_EQ(fbgen_region_mask_bit_address(2, 8, 1, 0, 9, 3, mask_bits, false, 2), 6u + 16);
    // The fourth argument is added to the bit number: 1 + 2 is 3, which with three positions per
    // row is the first position one row further, row 2. Each 2-byte row adds 16 to the address.
    EXPECT_EQ(fbgen_region_mask_bit_address(2, 8, 1, 1, 9, 3, mask_bits, false, 2), 1u + 32);
    // Column order: one position down the three rows from row 1, then the next.
    EXPECT_EQ(fbgen_region_mask_bit_address(2, 8, 1, 0, 9, 3, mask_bits, true, 0), 1u + 16);
    EXPECT_EQ(fbgen_region_mask_bit_address(2, 8, 1, 0, 9, 3, mask_bits, true, 2), 1u + 48);
    // Rows 1 to 3 of the 8-byte block hold one position each. Index 4 is 4 / 3 = 1, the second
    // position, and 4 % 3 = 1, one row below row 1, hence 4 + 32.
    EXPECT_EQ(fbgen_region_mask_bit_address(2, 8, 1, 0, 9, 3, mask_bits, true, 4), 4u + 32);
}

TEST(UtilAddressing, RegionMaskBitAddressRejectsImpossibleLayouts)
{
    const WORD mask_bits[] = {0, 1};
    EXPECT_INTERNAL_ERROR(fbgen_region_mask_bit_address(4, 8, 0, 0, 4, 2, mask_bits, false, 4), "bit_no < reg_bit_cnt");
    EXPECT_INTERNAL_ERROR(fbgen_region_mask_bit_address(4, 8, 0, 0, 4, 0, mask_bits, false, 0),
                          "Region mask bits must be larger than 0");
    // Column order: no rows below the first row, and an index past the mask.
    EXPECT_INTERNAL_ERROR(fbgen_region_mask_bit_address(4, 8, 2, 0, 4, 2, mask_bits, true, 0),
                          "word_bytes > 0 && block_bytes / word_bytes > first_row");
    EXPECT_INTERNAL_ERROR(fbgen_region_mask_bit_address(4, 8, 0, 0, 8, 2, mask_bits, true, 4), "n / rows < mask_bit_cnt");
    // Positions of corrupt data far beyond any block.
    EXPECT_INTERNAL_ERROR(fbgen_region_mask_bit_address(4, 8, 0xFFFFFFF0u, 0xFFFFFFFFu, 4, 2, mask_bits, false, 3),
                          "address <= 0xFFFFFFFFu");
}

TEST(UtilAddressing, LocationListMapping)
{
    const int x_map[] = {10, 11, 12};
    // The unsigned form drops pairs whose y maps to either of the two highest values. The signed
    // form drops only -1 and passes -2 on as 0xFFFFFFFE, which is why one case below expects
    // different results.
    const DWORD y_map[] = {20, 0xFFFFFFFEu, 0xFFFFFFFFu, 23};
    const int y_map_signed[] = {20, -2, -1, 23};
    const DWORD K0 = 7, K1 = 9;
    struct Case {
        const char* what;
        std::vector<DWORD> input;
        std::vector<DWORD> unsigned_out;
        std::vector<DWORD> signed_out;
    };
    const std::vector<Case> cases = {
        {"only the keys", {K0, K1}, {}, {}},
        {"odd length", {K0, K1, 0, 0, 1}, {}, {}},
        {"wrong key", {K0, 8, 0, 0}, {}, {}},
        {"mapped", {K0, K1, 0, 0, 2, 3}, {K0, K1, 10, 20, 12, 23}, {K0, K1, 10, 20, 12, 23}},
        {"dropped pairs", {K0, K1, 1, 1, 0, 2, 2, 0}, {K0, K1, 12, 20}, {K0, K1, 11, 0xFFFFFFFEu, 12, 20}},
        {"all dropped", {K0, K1, 0, 2}, {}, {}},
        {"x out of range after kept pairs", {K0, K1, 0, 0, 3, 0}, {}, {}},
        {"y out of range", {K0, K1, 0, 4}, {}, {}},
    };
    for (const Case& c : cases) {
        // The 99 must be gone afterwards, whether pairs are stored or the list is rejected. Any
        // bad key, odd length or index out of range empties the output, even after good pairs, and
        // so does a list with no pair left.
        std::vector<DWORD> out{99};
        fbgen_map_location_list(out, K0, K1, x_map, y_map, 3, 4, c.input);
        EXPECT_EQ(out, c.unsigned_out) << c.what;
        out = {99};
        fbgen_map_location_list_signed(out, K0, K1, x_map, y_map_signed, 3, 4, c.input);
        EXPECT_EQ(out, c.signed_out) << c.what;
    }
}

// --- Scalars -------------------------------------------------------------------------------

TEST(UtilScalars, LittleEndianHexAndDigits)
{
    BYTE out[8];
    fbgen_put_le16(0x1234, out);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x34, 0x12}));
    fbgen_put_le32(0x89ABCDEFu, out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(fbgen_get_le32(out), 0x89ABCDEFu);
    fbgen_put_le64(0x0102030405060708ull, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(fbgen_to_hex8(0xABC), "00000ABC");
    EXPECT_EQ(fbgen_hex_digit_value('7'), 7);
    EXPECT_EQ(fbgen_hex_digit_value('A'), 10);
    EXPECT_EQ(fbgen_hex_digit_value('f'), 15);
}

// --- Dumps and files ------------------------------------------------------------------------

TEST(UtilDump, HexDumpLinesReadAsLittleEndianNumbers)
{
    const Bytes data{0x01, 0x02, 0x03};
    std::ostringstream out;
    fbgen_hex_dump(out, data.data(), 3, 2, "x");
    // Each line is printed last byte first, so bytes 01 02 read as the number 0201. The comment
    // follows the first line only, and an empty one adds nothing.
    EXPECT_EQ(out.str(), "0201\t// x\n03\n");
    std::ostringstream wide;
    fbgen_hex_dump(wide, data.data(), 3, 4, "");
    EXPECT_EQ(wide.str(), "030201\n");
    EXPECT_INTERNAL_ERROR(fbgen_hex_dump(out, data.data(), 0, 2, ""),
                          "data != NULL && data_size > 0 && bytes_per_line > 0");
    EXPECT_INTERNAL_ERROR(fbgen_hex_dump(out, data.data(), 3, 0, ""),
                          "data != NULL && data_size > 0 && bytes_per_line > 0");
}

TEST(UtilDump, DumpFormats)
{
    const Bytes data{0x81, 0xA5, 0xFF};
    std::ostringstream text, bits, raw;
    fbgen_dump_bytes(text, FBGEN_OUTPUT_TEXT, data.data(), 3, "block");
    EXPECT_EQ(text.str(), "A581\t// block\nFF\n");
    fbgen_dump_bytes(bits, FBGEN_OUTPUT_BITS, data.data(), 3, "block");
    // Bits are printed lowest first, so 0xA5 happens to read the same both ways. The binary format
    // writes nothing to the stream.
    EXPECT_EQ(bits.str(), "100000011010010111111111\n");
    fbgen_dump_bytes(raw, FBGEN_OUTPUT_BINARY, data.data(), 3, "block");
    EXPECT_EQ(raw.str(), "");
}

TEST(UtilDump, DumpFileOpensOnlyForText)
{
    const auto dir = test_dir::here();
    const std::string path = (dir / "dump.txt").string();
    {
        std::ofstream old(path);
        old << "old content\n";
    }
    std::tolvane_ofstream binary;
    EXPECT_FALSE(fbgen_open_dump_file(binary, path, FBGEN_OUTPUT_BINARY));
    EXPECT_FALSE(binary.is_open());

    std::tolvane_ofstream text;
    ASSERT_TRUE(fbgen_open_dump_file(text, path, FBGEN_OUTPUT_TEXT));
    ASSERT_TRUE(text.is_open());
    text << "new\n";
    // An open stream stays on its file.
    fbgen_open_ofstream(text, (dir / "other.txt").string(), 0x02, 0x40);
    // Closing flushes the buffered text, so the file can be read back below.
    text.close();
    EXPECT_FALSE(std::filesystem::exists(dir / "other.txt"));
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "new\n");

    std::tolvane_ofstream missing;
    // The result only says that the format calls for a file. Whether it opened must be read from
    // the stream itself.
    EXPECT_TRUE(fbgen_open_dump_file(missing, (dir / "no" / "such" / "dir.txt").string(), FBGEN_OUTPUT_TEXT));
    EXPECT_TRUE(missing.fail());
}

// --- Console messages -------------------------------------------------------------------------

namespace {

// Standard output redirected to the slave side of a pseudo-terminal (an
// interactive console) or to a pipe, while the object lives.
class StdoutCapture {
public:
    explicit StdoutCapture(bool console)
    {
        // Text already buffered belongs to the real output and must leave before the switch.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int writer = -1;
        if (console) {
            reader_ = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(reader_, 0);
            grantpt(reader_);
            unlockpt(reader_);
            writer = open(ptsname(reader_), O_RDWR | O_NOCTTY);
            termios mode{};
            tcgetattr(writer, &mode);
            // Raw mode turns off output processing, which would otherwise change each newline to a
            // carriage return and newline and break the exact comparisons.
            cfmakeraw(&mode);
            tcsetattr(writer, TCSANOW, &mode);
        } else {
            int fds[2];
            EXPECT_EQ(pipe(fds), 0);
            reader_ = fds[0];
            writer = fds[1];
        }
        dup2(writer, STDOUT_FILENO);
        // Standard output is now the only descriptor here for the writing side, so restoring it in
        // finish() closes that side.
        close(writer);
    }

    // Restores standard output and returns what was written.
    std::string finish()
    {
        // Flushes while output still goes to the capture, then switches back. Call this exactly
        // once: no destructor does it, and until then all later output stays redirected.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::string text;
        char buffer[512];
        pollfd p{reader_, POLLIN, 0};
        // Stops after 200 ms without data, or when the closed writing side reports no more input.
        // On a pseudo-terminal that end may show up as a failed read instead, which the check on n
        // handles.
        while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(reader_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(reader_);
        return text;
    }

private:
    int saved_ = -1;
    int reader_ = -1;
};

// Sends one message of each kind, with debug levels 3 and 4 on either side of the gate used below.
void print_all_kinds()
{
    fbgen_util_error("bad %d", 1);
    fbgen_util_warning("odd %s", "thing");
    fbgen_util_debug(3, "level %d", 3);
    fbgen_util_debug(4, "level %d", 4);
}

// The debug level is process-wide: each case starts at 0, as a process
// does, and puts it back.
class UtilConsole : public ::testing::Test {
protected:
    void SetUp() override { fbgen_set_util_debug_level(0); }
    void TearDown() override { fbgen_set_util_debug_level(0); }
};

}  // namespace

TEST_F(UtilConsole, LevelZeroPrintsNothing)
{
    EXPECT_EQ(fbgen_util_debug_level(), 0u);
    // A console is used so that the silence comes from the level alone; at 0 even errors are held
    // back.
    StdoutCapture capture(true);
    print_all_kinds();
    EXPECT_EQ(capture.finish(), "");
}

TEST_F(UtilConsole, LevelGatesDebugMessages)
{
    fbgen_set_util_debug_level(3);
    StdoutCapture capture(true);
    print_all_kinds();
    const std::string text = capture.finish();
    // Level 3 lets the level 3 message through and stops level 4. Each message gets its prefix and
    // newline inside its own color sequence, with the reset after the newline.
    EXPECT_EQ(text,
              "\033[91mError: bad 1\n\033[0m"
              "\033[96mWarning: odd thing\n\033[0m"
              "\033[94mDebug: level 3\n\033[0m");
}

TEST_F(UtilConsole, LevelIsCappedAtFive)
{
    fbgen_set_util_debug_level(9);
    EXPECT_EQ(fbgen_util_debug_level(), 5u);
    StdoutCapture capture(true);
    fbgen_util_debug(5, "five");
    // The cap makes this 6 against 5, although 9 was asked for.
    fbgen_util_debug(6, "six");
    EXPECT_EQ(capture.finish(), "\033[94mDebug: five\n\033[0m");
}

TEST_F(UtilConsole, NothingIsWrittenWhenStandardOutputIsNotAConsole)
{
    fbgen_set_util_debug_level(5);
    // A pipe with the level at its highest, so only the missing console can explain the empty
    // result.
    StdoutCapture capture(false);
    print_all_kinds();
    EXPECT_EQ(capture.finish(), "");
}
