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
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(zlib_deflateInit2(&s, level, Z_DEFLATED, -13, 8, Z_FIXED), Z_OK);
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
    EXPECT_EQ(zlib_deflateInit2(&s, 42, Z_DEFLATED, -13, 8, Z_FIXED), Z_STREAM_ERROR);
    EXPECT_EQ(zlib_deflate(nullptr, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(zlib_deflateEnd(nullptr), Z_STREAM_ERROR);
}
