// assemble_to_bits on one generated design of 200,000 block instances
// (400 sectors of 500 blocks, 16 attributes each, plus a PR control and a
// routing block per sector; tools/synthetic), without regions and with
// a PR region set of a static region and 8 partitions. With regions the
// bit listener forces the serial BCM loop, so the run without regions is
// measured serially (1 thread) as the reference, and at all threads.
// Each iteration assembles into a fresh SOF-layout device (made outside
// the timing); the PR run writes its mask files into the scratch folder
// every time.
//
//   build/bin/region_assemble_bench [--benchmark_filter=...]
//
// Counters: the profiler bins of the iteration, in milliseconds per run:
// "assemble_bcm_bits", and for PR "assemble_pr_bits" with its phases
// "assemble_region_masks", "post_assemble_region_masks", "verify_regions"
// and "write_files".
//
// The ASD case (the same blocks with 8 ASD regions; the bins
// "assemble_asd_bits" with "assemble_bcm_bits" and "assemble_routing_bits"
// inside it, and the rest of "assemble_asd_bits", chiefly the SMH write)
// is registered only when the filter names it, for example
// --benchmark_filter=asd: it needs the ASD masks assembler.
//
// The generated files go to a directory under the system's temporary
// directory, removed at exit.
#include "basekit/basekit.h"
#include "bench/synthetic_bench.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_type_device.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "noticeboard/noticeboard.h"
#include "tools/synthetic/synthetic_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kRows = 20;
constexpr std::uint32_t kColumns = 20;
constexpr std::uint32_t kBlocksPerSector = 500;
constexpr std::uint32_t kAttributes = 16;
constexpr std::uint32_t kPartitions = 8;
constexpr std::uint32_t kAsdRegions = 8;

enum class REGIONS { NONE, PR, ASD };

const std::filesystem::path& scratch_root()
{
    return bench_scratch_root("asm2_region_bench_");  // built before, so destroyed after, the loaded designs
}

struct LOADED {
    std::string root;
    std::unique_ptr<HOST_CHIP> chip;
};

// Generates and loads the design of a kind once per process (the same
// blocks and attribute values for every kind), and makes its device
// database the current one.
HOST_CHIP& activate(REGIONS kind)
{
    static std::map<REGIONS, LOADED> loaded;
    LOADED& l = loaded[kind];
    if (!l.chip) {
        SYNTHETIC_SIZE size;
        size.rows = kRows;
        size.columns = kColumns;
        size.blocks = kBlocksPerSector;
        size.attributes = kAttributes;
        size.region_blocks = true;
        size.partitions = kind == REGIONS::PR ? kPartitions : 0;
        size.asd_regions = kind == REGIONS::ASD ? kAsdRegions : 0;
        const char* names[] = {"none", "pr", "asd"};
        l.root = (scratch_root() / names[static_cast<int>(kind)]).string();
        std::string error;
        if (!synthetic_write(l.root, size, error)) throw std::runtime_error(error);
        l.chip = HOST_CHIP::load(synthetic_design_path(l.root), error);
        if (!l.chip) throw std::runtime_error(error);
        l.chip->set_output_path(l.root + "/out/syn.sof");
        std::filesystem::create_directories(l.root + "/out");
    }
    std::string error;
    if (!synthetic_activate(l.root, error)) throw std::runtime_error(error);
    return *l.chip;
}

// The bins a case reports, as (parent, name); an empty parent matches any.
std::vector<std::pair<std::string, std::string>> reported_bins(REGIONS kind)
{
    switch (kind) {
    case REGIONS::NONE:
        return {{"", "assemble_bcm_bits"}};
    case REGIONS::PR:
        return {{"", "assemble_bcm_bits"},
                {"", "assemble_pr_bits"},
                {"assemble_pr_bits", "assemble_region_masks"},
                {"assemble_pr_bits", "post_assemble_region_masks"},
                {"assemble_pr_bits", "verify_regions"},
                {"assemble_pr_bits", "write_files"}};
    case REGIONS::ASD:
        return {{"", "assemble_bcm_bits"},
                {"", "assemble_asd_bits"},
                {"assemble_asd_bits", "assemble_bcm_bits"},
                {"assemble_asd_bits", "assemble_routing_bits"}};
    }
    return {};
}

// Seconds of the closed "ASM2" bins of a name under a parent ("" for the
// bins outside the region steps).
double bin_seconds(const std::string& parent, const std::string& name)
{
    double seconds = 0;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records()) {
        if (r.tag != "ASM2" || r.name != name || !r.closed) continue;
        const bool inside_regions = r.parent == "assemble_pr_bits" || r.parent == "assemble_asd_bits";
        if (parent.empty() ? !inside_regions : r.parent == parent) seconds += r.seconds;
    }
    return seconds;
}

// Arguments: the regions (REGIONS), threads (0: all).
void BM_assemble_regions(benchmark::State& state)
{
    const auto kind = static_cast<REGIONS>(state.range(0));
    HOST_CHIP& chip = activate(kind);
    SYNTHETIC_ASSEMBLY assembly(state.range(1));
    const int threads = assembly.threads;
    ASM2_IINSTANCE& instance = *assembly.instance;

    const std::vector<std::pair<std::string, std::string>> bins = reported_bins(kind);
    std::vector<double> seconds(bins.size(), 0.0);
    const int errors = msg_posted_error_count();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ASM2_IDEVICE> device = assembly.new_device(chip);
        msg_clear_recorded();
        GEN_PROFILE_BINS::clear();
        state.ResumeTiming();

        instance.assemble_to_bits(chip, *device);

        state.PauseTiming();
        for (std::size_t i = 0; i < bins.size(); ++i) seconds[i] += bin_seconds(bins[i].first, bins[i].second);
        device.reset();
        state.ResumeTiming();
    }
    if (msg_posted_error_count() != errors) state.SkipWithError("the run posted an error message");
    state.counters["threads"] = threads;
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    for (std::size_t i = 0; i < bins.size(); ++i)
        state.counters[(bins[i].first.empty() ? "" : bins[i].first + "/") + bins[i].second + "_ms"] =
            seconds[i] * 1000.0 / runs;
    // The ASD step has no bin of its own for the SMH write: the rest of
    // "assemble_asd_bits" after its two phases.
    if (kind == REGIONS::ASD)
        state.counters["assemble_asd_bits/rest_smh_ms"] = (seconds[1] - seconds[2] - seconds[3]) * 1000.0 / runs;
}

void register_case(const char* name, REGIONS kind, int threads)
{
    benchmark::RegisterBenchmark(name, BM_assemble_regions)
        ->Args({static_cast<int>(kind), threads})
        ->ArgNames({"regions", "threads"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
}

// Whether the command line's filter names the ASD case.
bool filter_names_asd(int argc, char** argv)
{
    const std::string flag = "--benchmark_filter=";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind(flag, 0) != 0) continue;
        std::transform(arg.begin(), arg.end(), arg.begin(), [](unsigned char c) { return std::tolower(c); });
        if (arg.find("asd", flag.size()) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    register_case("BM_assemble_regions/none", REGIONS::NONE, 1);
    register_case("BM_assemble_regions/none", REGIONS::NONE, 0);
    register_case("BM_assemble_regions/pr", REGIONS::PR, 0);
    if (filter_names_asd(argc, argv)) register_case("BM_assemble_regions/asd", REGIONS::ASD, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
