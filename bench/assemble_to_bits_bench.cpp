// assemble_to_bits on generated designs (tools/synthetic): sizes of 50,000
// to 200,000 block instances (16 attributes each), at 1, 2, 4 and all
// threads of the processor budget. Each iteration assembles into a fresh
// SOF-layout device (made outside the timing).
//
//   build/bin/assemble_to_bits_bench [--benchmark_filter=...]
//
// Counters: blocks/s, bits/s, ns per attribute, peak resident memory (MB).
// The generated files go to a directory under the system's temporary
// directory, removed at exit.
#include "assignbook/assignbook.h"
#include "basekit/basekit.h"
#include "bench/synthetic_bench.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_type_device.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"
#include "tools/synthetic/synthetic_host.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::uint32_t kAttributes = 16;
constexpr std::uint32_t kBlocksPerSector = 500;

struct LOADED {
    std::string root;
    std::unique_ptr<HOST_CHIP> chip;
};

const std::filesystem::path& scratch_root()
{
    return bench_scratch_root("asm2_bench_");  // built before, so destroyed after, the loaded designs
}

// Generates and loads a design of `sectors` x 500 blocks once per process,
// and makes its device database the current one.
HOST_CHIP& activate(std::uint32_t sectors)
{
    const std::filesystem::path& root = scratch_root();
    static std::map<std::uint32_t, LOADED> loaded;
    LOADED& l = loaded[sectors];
    if (!l.chip) {
        SYNTHETIC_SIZE size;
        size.rows = sectors / 20;
        size.columns = 20;
        size.blocks = kBlocksPerSector;
        size.attributes = kAttributes;
        l.root = (root / std::to_string(sectors)).string();
        std::string error;
        if (!synthetic_write(l.root, size, error)) throw std::runtime_error(error);
        l.chip = HOST_CHIP::load(synthetic_design_path(l.root), error);
        if (!l.chip) throw std::runtime_error(error);
    }
    std::string error;
    if (!synthetic_activate(l.root, error)) throw std::runtime_error(error);
    return *l.chip;
}

double peak_megabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Arguments: sectors (20 per row, 500 blocks each), threads (0: all).
void BM_assemble_to_bits(benchmark::State& state)
{
    const auto sectors = static_cast<std::uint32_t>(state.range(0));
    HOST_CHIP& chip = activate(sectors);
    SYNTHETIC_ASSEMBLY assembly(state.range(1));
    const int threads = assembly.threads;
    ASM2_IINSTANCE& instance = *assembly.instance;

    std::int64_t blocks = 0;
    std::int64_t bits = 0;
    std::int64_t attributes = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ASM2_IDEVICE> device = assembly.new_device(chip);
        msg_clear_recorded();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        instance.assemble_to_bits(chip, *device);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        const auto& rows = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics())->get_rows();
        blocks += rows.at(0).blocks;
        bits += rows.at(0).bits;
        attributes += rows.at(0).attributes;
        device.reset();
        GEN_PROFILE_BINS::clear();
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
    state.counters["bits/s"] = benchmark::Counter(static_cast<double>(bits), benchmark::Counter::kIsRate);
    state.counters["ns/attribute"] = attributes > 0 ? seconds * 1e9 / static_cast<double>(attributes) : 0.0;
    state.counters["peak_MB"] = peak_megabytes();
}

}  // namespace

// 100, 200 and 400 sectors: 50,000, 100,000 and 200,000 block instances.
BENCHMARK(BM_assemble_to_bits)
    ->ArgsProduct({{100, 200, 400}, {1, 2, 4, 0}})
    ->ArgNames({"sectors", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

BENCHMARK_MAIN();
