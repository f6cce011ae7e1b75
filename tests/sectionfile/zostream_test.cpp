/*
 * Writes files through VTL_ZOFSTREAM and reads them back independently, raw or through zlib. The
 * tests cover compressed and plain output, opens that must fail, and a device that accepts the
 * open but not the data. Errors are expected in the stream state, not as exceptions.
 */
#include "common/test_dir.h"
#include "streamkit/vtl_zostream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The loop ends on zero (end of data) and on a negative error result alike, so a damaged file
// shows up as text that doesn't match.
std::string gunzip_file(const std::string& path)
{
    gzFile f = gzopen(path.c_str(), "rb");
    std::string out;
    char buf[4096];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

}  // namespace

TEST(CompressedOutputStream, GzipAndPlainOutput)
{
    std::string text;
    // Makes 48,890 repetitive bytes, enough to compress well and to need several 4096-byte reads.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string gz_path = test_dir::path("z_out.gz");
    const std::string plain_path = test_dir::path("z_plain.txt");
    {
        VTL_ZOFSTREAM out(gz_path.c_str(), 0x22, true, nullptr, 16, -1, true);
        ASSERT_TRUE(out.good());
        out << text;
        out.put('!');
        out.close();
        EXPECT_TRUE(out.good());
    }
    const std::string gz = slurp(gz_path);
    ASSERT_GE(gz.size(), 2u);
    // zlib reads files without a gzip header unchanged, so the round trip alone wouldn't prove
    // compression.
    EXPECT_EQ(gz.substr(0, 2), "\x1F\x8B");
    EXPECT_LT(gz.size(), text.size());
    EXPECT_EQ(gunzip_file(gz_path), text + "!");

    {
        VTL_ZOFSTREAM out(plain_path.c_str(), 0x22, false, nullptr);
        out << "plain";
    }  // closed by the destructor
    EXPECT_EQ(slurp(plain_path), "plain");
}

TEST(CompressedOutputStream, RefusalsSetTheFailBitAndThrowNothing)
{
    const std::string keyed_path = test_dir::path("z_keyed.gz");
    VTL_ZOFSTREAM keyed(keyed_path.c_str(), 0x22, true, "secret");
    EXPECT_TRUE(keyed.fail());
    EXPECT_FALSE(keyed.is_open());
    // The refusal must come before the file is created.
    EXPECT_FALSE(std::filesystem::exists(keyed_path));

    VTL_ZOFSTREAM no_dir(test_dir::path("no/such/dir/z.gz").c_str(), 0x22, true, nullptr);
    EXPECT_TRUE(no_dir.fail());
    // Writing to a failed stream must be harmless.
    no_dir << "ignored";

    VTL_ZOFSTREAM input_mode(test_dir::path("z_in.gz").c_str(), 0x01, true, nullptr);
    EXPECT_TRUE(input_mode.fail());
}

TEST(CompressedOutputStream, FailureToFinishTheFileIsReported)
{
    // This device opens normally but fails writes as if the disk were full.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    VTL_ZOFSTREAM out("/dev/full", 0x22, true, nullptr, 1);
    ASSERT_TRUE(out.good());
    out << std::string(100000, 'x');
    // Compressed data may stay buffered until now, so the state is checked after closing.
    out.close();
    EXPECT_TRUE(out.bad());
}
