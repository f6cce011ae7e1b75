// The compressed input stream: gzip and plain files read the same; failures
// leave the stream failed and throw nothing.
#include "common/scratch_files.h"
#include "streamkit/vtl_zstream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Puts a bar after each line, so a kept carriage return or an unterminated last line shows in the
// result. The loop ends alike at end of file and on an error; callers tell the two apart with
// read_failed().
std::string read_all(VTL_ZIFSTREAM& in)
{
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) out << line << '|';
    return out.str();
}

TEST(VtlZifstream, ReadsGzipAndPlainAlike)
{
    const std::string text = "a,b\r\nc,d\nlast";
    for (const std::string& path : {scratch::write_file("plain.csv", text), scratch::write_gzip("packed.csv", text)}) {
        VTL_ZIFSTREAM in(path.c_str(), VTL_ZSTREAM_IN, nullptr, 16);
        ASSERT_TRUE(in.is_open()) << path;
        EXPECT_EQ(read_all(in), "a,b\r|c,d|last|");
        EXPECT_FALSE(in.read_failed());
    }
}

TEST(VtlZifstream, LargeFilesCrossBufferBoundaries)
{
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string path = scratch::write_gzip("big.gz", text);
    // The text is 48890 bytes long (30000 of fixed characters, 18890 of digits), and the last
    // argument is 1 here instead of 16.
    VTL_ZIFSTREAM in(path.c_str(), VTL_ZSTREAM_IN, nullptr, 1);
    std::ostringstream out;
    // Copies through the stream buffer, not by getline, so the newlines are compared too.
    out << in.rdbuf();
    EXPECT_EQ(out.str(), text);
}

TEST(VtlZifstream, FailuresLeaveTheStreamFailed)
{
    std::string path = scratch::write_file("plain.txt", "x\n");
    struct CASE {
        const char* what;
        std::string path;
        int mode;
        const char* key;
    } cases[] = {
        {"missing file", scratch::scratch_dir() + "/missing", VTL_ZSTREAM_IN, nullptr},
        {"key given", path, VTL_ZSTREAM_IN, "secret"},
        {"empty key given", path, VTL_ZSTREAM_IN, ""},
        {"not an input mode", path, 0x02, nullptr},
    };
    for (const CASE& c : cases) {
        VTL_ZIFSTREAM in(c.path.c_str(), c.mode, c.key, 16);
        EXPECT_FALSE(in.is_open()) << c.what;
        EXPECT_TRUE(in.fail()) << c.what;
        std::string line;
        EXPECT_FALSE(std::getline(in, line)) << c.what;
    }
}

TEST(VtlZifstream, CorruptOrTruncatedGzipIsAReadFailure)
{
    std::string text(20000, 'q');
    std::string good = scratch::write_gzip("good.gz", text);
    std::ifstream f(good, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string truncated = scratch::write_file("truncated.gz", packed.substr(0, packed.size() / 2));
    std::string corrupt_body = packed;
    // Spares the start of the gzip header and the 8-byte trailer of CRC and length, so the file
    // still passes for gzip and the damage lies in the body.
    for (std::size_t i = 12; i < corrupt_body.size() - 8; ++i) corrupt_body[i] = static_cast<char>(0xff);
    std::string corrupt = scratch::write_file("corrupt.gz", corrupt_body);
    for (const std::string& path : {truncated, corrupt}) {
        VTL_ZIFSTREAM in(path.c_str(), VTL_ZSTREAM_IN, nullptr, 16);
        // Opening has to succeed, since the start of both files is intact; the damage shows while
        // reading.
        ASSERT_TRUE(in.is_open());
        read_all(in);
        EXPECT_TRUE(in.read_failed()) << path;
    }
    VTL_ZIFSTREAM dir(scratch::scratch_dir().c_str(), VTL_ZSTREAM_IN, nullptr, 16);
    read_all(dir);
    // A directory may be refused at opening or at the first read, depending on the platform, so
    // either counts.
    EXPECT_TRUE(!dir.is_open() || dir.read_failed());
}

}  // namespace
