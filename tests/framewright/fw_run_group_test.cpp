// The host tool end to end on the sector-family sample: the block group's
// descriptor, the threads' compressed data and pages, and the top
// bitstream made of them, read back from the files fw_run writes.
#include "common/test_dir.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using BYTES = std::vector<unsigned char>;

BYTES read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return BYTES((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t word(const BYTES& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

BYTES sha256(const unsigned char* data, std::size_t size)
{
    BYTES digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr), 1);
    digest.resize(length);
    return digest;
}

// Raw inflate (window bits -13) of a compressed thread without its 8 trailing zero bytes.
bool inflates(const BYTES& data, std::size_t& raw)
{
    raw = 0;
    if (data.size() < 8) return false;
    z_stream s{};
    if (inflateInit2(&s, -13) != Z_OK) return false;
    s.next_in = const_cast<unsigned char*>(data.data());
    s.avail_in = static_cast<uInt>(data.size() - 8);
    BYTES chunk(1 << 16);
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&s, Z_NO_FLUSH);
        raw += chunk.size() - s.avail_out;
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END && s.avail_in == 0 &&
           std::all_of(data.end() - 8, data.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace

TEST(FwRunGroup, SectorSampleWritesTheGroupAndItsTopBitstream)
{
    const std::string out = test_dir::path("out");
    const std::string report = test_dir::path("report.txt");
    const std::string command = std::string("\"") + FW_RUN + "\" --run \"" + FW_SAMPLES_DIR +
                                "/pcf/varlo/vl5_run.txtpb\" \"" + out + "\" > \"" + report + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const BYTES text_bytes = read_file(report);
    const std::string text(text_bytes.begin(), text_bytes.end());

    // The descriptor: CNOC sends (22) and the delay (24), the sector-group
    // action (23), then CNOC sends; the record sizes add up.
    const BYTES d = read_file(out + "/group.descriptor");
    std::vector<std::uint32_t> kinds;
    for (std::size_t at = 0; at < d.size();) {
        ASSERT_LE(at + 8, d.size());
        const std::uint32_t size = word(d, at + 4);
        ASSERT_GE(size, 8u);
        ASSERT_LE(size, d.size() - at);
        kinds.push_back(word(d, at));
        at += size;
    }
    const auto group_action = std::find(kinds.begin(), kinds.end(), 23u);
    ASSERT_NE(group_action, kinds.end());
    ASSERT_NE(group_action, kinds.begin());
    for (auto k = kinds.begin(); k != group_action; ++k) EXPECT_TRUE(*k == 22 || *k == 24) << *k;
    EXPECT_EQ(*(group_action - 1), 24u);
    ASSERT_NE(group_action + 1, kinds.end());
    for (auto k = group_action + 1; k != kinds.end(); ++k) EXPECT_EQ(*k, 22u);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 23u), 1);

    // Each thread's data inflate; the pages alternate them, thread 0 first.
    BYTES threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = read_file(out + "/thread" + std::to_string(t) + ".deflate");
        std::size_t raw = 0;
        EXPECT_TRUE(inflates(threads[t], raw)) << t;
        EXPECT_GT(raw, threads[t].size()) << t;
    }
    const BYTES pages = read_file(out + "/group.pages");
    ASSERT_EQ(pages.size() % 4096, 0u);
    BYTES expected;
    for (std::size_t p = 0; expected.size() < pages.size(); ++p) {
        bool any = false;
        for (const BYTES& data : threads) {
            if (p * 4096 >= data.size()) continue;
            any = true;
            const std::size_t n = std::min<std::size_t>(4096, data.size() - p * 4096);
            const std::size_t from = expected.size();
            expected.insert(expected.end(), data.begin() + p * 4096, data.begin() + p * 4096 + n);
            expected.resize(from + 4096);
        }
        ASSERT_TRUE(any);
    }
    EXPECT_EQ(pages, expected);

    // The top bitstream: its bitfields one after the other, each 4096 bytes,
    // led by the first hash block; the CRAM group's routing-1 chunks (set-up
    // record, codebook, descriptor) and its pages come first, the other
    // groups and blocks behind them.
    const BYTES top = read_file(out + "/top.bin");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("top bitstream: (\\d+) bitfields, (\\d+) after merging, "
                                                      "hash blocks at 0([0-9 ]*), (\\d+) bytes")))
        << text;
    const std::size_t bitfields = std::stoul(m[2]);
    EXPECT_EQ(top.size(), bitfields * 4096);
    EXPECT_EQ(std::stoul(m[4]), top.size());
    ASSERT_GE(top.size(), 4096 + pages.size());
    const auto pages_at = std::search(top.begin() + 4096, top.end(), pages.begin(), pages.end());
    ASSERT_NE(pages_at, top.end());
    EXPECT_EQ((pages_at - top.begin()) % 4096, 0);
    EXPECT_LT(std::search(top.begin() + 4096, top.end(), d.begin(), d.end()), pages_at);

    // Its first hash block (at 0): the digests of the chunks behind it.
    EXPECT_EQ(word(top, 0), 1u);
    const std::uint32_t digests = word(top, 8);
    ASSERT_GT(digests, 0u);
    ASSERT_LE(digests, 126u);
    ASSERT_LT(digests, bitfields);
    for (std::uint32_t i = 0; i < digests; ++i)
        EXPECT_EQ(BYTES(top.begin() + 16 + 32 * i, top.begin() + 16 + 32 * (i + 1)),
                  sha256(top.data() + 4096 * (i + 1), 4096))
            << i;
    EXPECT_NE(text.find("the first with " + std::to_string(digests) + " digests"), std::string::npos) << text;
}
