// Throughput of the configuration hashes' SHA-256 routine (a chunk list fed
// to one EVP digest context) against OpenSSL's one-shot EVP_Digest of the
// same bytes. Arguments: message bytes, number of chunks.
#include "bitforge/asm2_config_hash.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> message(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    // The odd factor 131 makes the bytes run through all 256 values before they repeat: 7, 138, 13
    // and so on. Equal sizes give equal messages in both benchmarks.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

void BM_HashRoutine(benchmark::State& state)
{
    const auto bytes = message(static_cast<std::size_t>(state.range(0)));
    const auto count = static_cast<std::size_t>(state.range(1));
    ASM2_HASH_CHUNKS chunks;
    const std::size_t step = bytes.size() / count;
    // The chunks point into `bytes`, which must outlive them. The last one takes the remainder of
    // the division: 100 bytes in 3 chunks would give 33, 33 and 34. The count must be at least 1.
    for (std::size_t i = 0; i < count; ++i)
        chunks.push_back({bytes.data() + i * step, i + 1 == count ? bytes.size() - i * step : step});
    std::string text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(asm2_calculate_sha256_incremental_hash(chunks, text));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_EvpDigest(benchmark::State& state)
{
    const auto bytes = message(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The sizes match those of BM_EvpDigest. At 4096 bytes and 1 MiB a second run with 16 or 64 chunks
// shows what splitting the same message costs.
BENCHMARK(BM_HashRoutine)->Args({128, 1})->Args({4096, 1})->Args({4096, 16})->Args({1 << 20, 1})->Args({1 << 20, 64});
BENCHMARK(BM_EvpDigest)->Arg(128)->Arg(4096)->Arg(1 << 20);
