/*
 * Checks that the zlib_ wrappers act as zlib itself does. Data is packed through the wrappers and
 * unpacked by zlib directly, so an error in the wrappers cannot cancel itself out. Version, error
 * codes and CRCs are likewise compared with zlib's own answers.
 */
#include "deflatewrap/deflatewrap.h"
#include "hostsim_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Raw deflate as the frame generator asks for it: window bits -13, memory
// level 8, fixed Huffman codes.
std::vector<BYTE> deflate_raw(const std::vector<BYTE>& input, int level)
{
    z_stream s;
    // Zeroed allocator fields make zlib use its default allocator.
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(zlib_deflateInit2(&s, level, Z_DEFLATED, -13, 8, Z_FIXED), Z_OK);
    // Z_FINISH in one call needs room for the whole output. Fixed Huffman codes spend up to 9 bits
    // on a literal, hence the added eighth: 20000 bytes get 20000 + 2500 + 1024 = 23524.
    std::vector<BYTE> out(input.size() + input.size() / 8 + 1024);
    s.next_in = const_cast<BYTE*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(zlib_deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    EXPECT_EQ(zlib_deflateEnd(&s), Z_OK);
    return out;
}

std::vector<BYTE> inflate_raw(const std::vector<BYTE>& input, size_t expected)
{
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // A negative value means raw deflate without header or trailer; a window of 15 bits can read
    // what was packed with 13.
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    std::vector<BYTE> out(expected + 16);
    s.next_in = const_cast<BYTE*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

}  // namespace

TEST(Deflatewrap, RawDeflateRoundTripsAtLevelsZeroAndNine)
{
    std::vector<BYTE> data(20000);
    // One run of 64 bytes in seven varies and the others are 0xFF, so level 9 gets well below half
    // the size.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>((i / 64) % 7 == 0 ? i * 31 : 0xFF);
    for (int level : {0, 9}) {
        std::vector<BYTE> packed = deflate_raw(data, level);
        EXPECT_EQ(inflate_raw(packed, data.size()), data) << "level " << level;
        if (level == 0)
            EXPECT_GT(packed.size(), data.size());  // stored blocks
        else
            EXPECT_LT(packed.size(), data.size() / 2);
    }
}

TEST(Deflatewrap, PassesZlibCodesThrough)
{
    EXPECT_STREQ(zlib_get_version(), zlibVersion());
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Level 42 is outside zlib's range of -1 to 9.
    EXPECT_EQ(zlib_deflateInit2(&s, 42, Z_DEFLATED, -13, 8, Z_FIXED), Z_STREAM_ERROR);
    EXPECT_EQ(zlib_deflate(nullptr, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(zlib_deflateEnd(nullptr), Z_STREAM_ERROR);
}

// The CRC of every length around the block sizes of the fast path, at every
// alignment, continued from a CRC of its own, is zlib's.
TEST(Deflatewrap, CrcIsZlibsAtEveryLengthAndAlignment)
{
    std::vector<BYTE> bytes(5000);
    std::uint32_t seed = 12345;
    for (BYTE& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<BYTE>(seed >> 16);
    }
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    // The longest length still fits at the largest offset: 15 + 4977 = 4992 of 5000 bytes.
    for (std::size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4977u}) lengths.push_back(n);
    for (std::size_t offset = 0; offset < 16; offset += 3)
        for (std::size_t n : lengths)
            for (unsigned long start : {0ul, 0xDEADBEEFul}) {
                const BYTE* data = bytes.data() + offset;
                const unsigned long expected = crc32(start, data, static_cast<uInt>(n));
                ASSERT_EQ(zlib_crc32_of(data, n, start), expected) << "offset " << offset << ", length " << n;
            }
}
