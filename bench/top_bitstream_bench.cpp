// The top bitstream's hashing merge against OpenSSL's one-shot EVP_Digest of
// the same chunks, timed in one run.
//
//   top_bitstream_bench [repetitions]
//
// 64 MiB of fixed-seed content as 16,384 hashed bitfields of 4096 bytes:
// merge_by_routing(4096, 0, last, true, mode) for mode 1 (SHA-256) and mode
// 2 (SHA-384) against EVP_Digest of each chunk; the best of the repetitions
// of each side and their ratio are printed. Then the same 64 MiB as 100-byte
// bitfields, where packing the chunks adds to the digests (no target).
#include "framewright/fbgen_vl_top_bitstream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr DWORD kChunk = 4096;
constexpr std::size_t kTotal = std::size_t{64} << 20;

using CLOCK = std::chrono::steady_clock;

double seconds_since(CLOCK::time_point start)
{
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

std::vector<BYTE> content()
{
    std::vector<BYTE> bytes(kTotal);
    std::mt19937 random(20261213);
    for (std::size_t i = 0; i < kTotal; i += 4) {
        const std::uint32_t word = random();
        for (std::size_t k = 0; k < 4 && i + k < kTotal; ++k) bytes[i + k] = static_cast<BYTE>(word >> (8 * k));
    }
    return bytes;
}

std::unique_ptr<FBGEN_VL_TOP_BITSTREAM> top_of(const std::vector<BYTE>& bytes, DWORD piece)
{
    auto top = std::make_unique<FBGEN_VL_TOP_BITSTREAM>();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const DWORD length = static_cast<DWORD>(std::min<std::size_t>(piece, bytes.size() - at));
        BYTE* data = new BYTE[length];
        std::copy_n(bytes.data() + at, length, data);
        top->add_bitfield(data, length, FBGEN_VL_ROUTING_1, true, true);
    }
    return top;
}

// Best time of the merge over fresh top bitstreams of `piece`-byte bitfields.
double merge_time(const std::vector<BYTE>& bytes, DWORD piece, FBGEN_SHA_MODE mode, int repetitions,
                  DWORD& blocks)
{
    double best = 1e30;
    for (int r = 0; r < repetitions; ++r) {
        auto top = top_of(bytes, piece);
        const DWORD last = top->get_bitfield_count() - 1;
        const auto start = CLOCK::now();
        blocks = static_cast<DWORD>(top->merge_by_routing(kChunk, 0, last, true, mode).size());
        best = std::min(best, seconds_since(start));
    }
    return best;
}

double evp_time(const std::vector<BYTE>& bytes, const EVP_MD* md, int repetitions)
{
    double best = 1e30;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    unsigned sink = 0;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = CLOCK::now();
        for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
            if (EVP_Digest(bytes.data() + at, kChunk, digest, &length, md, nullptr) != 1) std::abort();
            sink ^= digest[0];
        }
        best = std::min(best, seconds_since(start));
    }
    if (sink == 0x100) std::puts("");  // keeps the digests alive (never true)
    return best;
}

double mb_per_s(double secs) { return static_cast<double>(kTotal) / secs / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<BYTE> bytes = content();
    std::printf("64 MiB, best of %d runs\n", repetitions);
    std::printf("%-34s %10s %10s %10s %7s\n", "input", "merge", "EVP", "ratio", "blocks");
    struct MODE {
        FBGEN_SHA_MODE mode;
        const EVP_MD* md;
        const char* name;
    };
    const MODE modes[] = {{FBGEN_SHA_256, EVP_sha256(), "SHA-256"}, {FBGEN_SHA_384, EVP_sha384(), "SHA-384"}};
    for (const MODE& m : modes) {
        DWORD blocks = 0;
        const double merge = merge_time(bytes, kChunk, m.mode, repetitions, blocks);
        const double evp = evp_time(bytes, m.md, repetitions);
        std::printf("16,384 x 4096 B, %-17s %7.0f MB/s %5.0f MB/s %9.3f %7u\n", m.name, mb_per_s(merge),
                    mb_per_s(evp), merge / evp, blocks);
    }
    for (const MODE& m : modes) {
        DWORD blocks = 0;
        const double merge = merge_time(bytes, 100, m.mode, repetitions, blocks);
        const double evp = evp_time(bytes, m.md, repetitions);
        std::printf("100 B bitfields, %-17s %7.0f MB/s %5.0f MB/s %9.3f %7u\n", m.name, mb_per_s(merge),
                    mb_per_s(evp), merge / evp, blocks);
    }
    return 0;
}
