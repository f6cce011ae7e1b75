// The classic CRAM manager on a large generated device: 8192-bit image
// frames, four DRAs of 66 words, LUTRAM rows of 64 address lines with the
// remap and the LUTRAM-mode table on, and an S2 list on every fourth frame
// (DRA 0, one entry every 16 bits). The device is written as text files into
// a temporary directory, loaded once, and only the run (`process`) is
// timed: the plain conversion (s4_mode 0) and the S4 expansion (s4_mode 1)
// at 2048 and 4096 image frames, as frames and image bits per second.
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_mgr_param.h"
#include "progdata/npcf_builder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr UINT k_bits = 8192;       // image frame bits
constexpr UINT k_dra_words = 66;    // 4 x 66 x 32 = 8448 bitstream bits
constexpr UINT k_dras = 4;
constexpr UINT k_lines = 64;        // address lines per LUTRAM row
constexpr UINT k_s2_step = 16;      // an S2 entry every 16 bits of DRA 0

std::vector<UINT> ramp(UINT count, UINT start = 0)
{
    std::vector<UINT> v(count);
    for (UINT i = 0; i < count; ++i) v[i] = start + i;
    return v;
}

std::string family_text()
{
    return "family { family_type: \"BRENIC\" config_width: 32\n"
           "  block { type: \"OPTION_BITS\" kind: STATIC length: 4 crc: true\n"
           "    dyn_data { type: \"OPTION_BITS\" first_word: 0 size: 128\n"
           "      field { type: \"CFG_WRITE_NWB_CNT\" index: 0 size: 4 value: 3 }\n"
           "      field { type: \"CFG_WRITE_ADDEN_HIGH\" index: 4 size: 4 value: 1 }\n"
           "      field { type: \"CFG_WRITE_WB_CNT\" index: 8 size: 4 value: 2 }\n"
           "      field { type: \"CFG_WRITE_ADDEN_LOW\" index: 12 size: 4 value: 1 }\n"
           "      field { type: \"USR_READ_7\" index: 16 size: 8 value: 5 }\n"
           "      field { type: \"N_EDCRC_COLUMNS\" index: 24 size: 8 value: 4 }\n"
           "    } }\n"
           "  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"CRAM\" word: [0, 3] }\n"
           "    instruction { type: \"ASSERT_ARIN\" address: 0x11 }\n"
           "    instruction { type: \"SKIP_DOWN\" address: 0x22 padding_count: -1 }\n"
           "    instruction { type: \"WRITE_LAST_FRAME\" address: 0x33 padding_count: -1 }\n"
           "    instruction { type: \"CONFIG_DONE\" address: 0x55 }\n"
           "  }\n}\n";
}

std::string device_text(UINT frames)
{
    const UINT c = NPCF_BLOCK_CRAM;
    const UINT bs = k_dra_words * 32 * k_dras;
    NPCF_BUILDER b;
    b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
    b.parameter(NPCF_PARAMETER_CRAM_ALGO, c, {0});
    b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, c, {frames});
    b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, c, {k_bits});
    b.parameter(NPCF_PARAMETER_DRAS, c, std::vector<UINT>(k_dras, k_dra_words));
    b.parameter(NPCF_PARAMETER_DRAS_ORDER, c, {3, 1, 0, 2});
    b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, c, frames, ramp(frames));
    b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, c, frames, ramp(frames));
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, c, k_bits, ramp(k_bits));
    std::vector<UINT> reverse(bs, 0xFFFFFFFFu);
    for (UINT i = 0; i < k_bits; ++i) reverse[i] = i;
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, c, bs, reverse);
    b.byte_arg(NPCF_ARGUMENT_DRA_BIT_INFO, c, k_dra_words * 32, std::vector<BYTE>(k_dra_words * 32, 1));
    std::vector<BYTE> s4_info(frames, 0);
    for (UINT f = 0; f < frames; f += 4) s4_info[f] = 1 << 2;  // DRA 2
    b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, c, frames, s4_info);
    std::vector<UINT> datalines;
    for (UINT d = 0; d < 8; ++d) datalines.push_back(100 + 1000 * d);
    b.uint_arg(NPCF_ARGUMENT_LUTRAM_DATALINES, c, static_cast<UINT>(datalines.size()), datalines);
    std::vector<UINT> remap(k_lines);
    for (UINT a = 0; a < k_lines; ++a) remap[a] = (a + 1) % k_lines;
    b.uint_arg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, c, k_lines, remap);
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP, c, k_bits, ramp(k_bits));
    b.uint_arg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, c, bs, reverse);
    // DRA 2 is emitted at position 3: bitstream bits 3 x 2112 on, image
    // bits 6336 to 8191 of the identity map.
    const UINT first = 3 * k_dra_words * 32;
    for (UINT f = 0; f < frames; ++f) {
        S4_SII* frame = b.s4_frame();
        if (s4_info[f] == 0) continue;
        frame->dra_list.resize(k_dras, nullptr);
        for (UINT bit = first; bit < k_bits; bit += k_s2_step) {
            S4_SII_BIT* entry = b.s4_bit(frame, 2, bit);
            b.s4_si(entry, (f + 1) % frames, bit, (bit / k_s2_step) % 2 != 0, static_cast<BYTE>(bit % 4));
        }
    }
    return NPCF_DATA_SERVER::print_npcf_text(*b.info());
}

// One loaded generator per frame count, its files in a temporary directory.
struct DEVICE_SET {
    fs::path dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
    std::vector<BYTE> image;

    explicit DEVICE_SET(UINT frames)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cram_frames_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        std::ofstream(dir / "fam.ddb") << family_text();
        std::ofstream(dir / "dev.ddb") << device_text(frames);
        gen = std::make_unique<FBGEN_GEN>();
        gen->set_family_pcf((dir / "fam.ddb").string());
        gen->set_device_pcf((dir / "dev.ddb").string());
        if (gen->process_pcfs(false, false, false, nullptr, 0) != FBGEN_NO_ERROR) std::abort();
        block = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block("CRAM", false));
        if (block == nullptr) std::abort();
        std::mt19937 random(frames);
        image.resize(std::size_t(frames) * k_bits / 8);
        for (BYTE& b : image) b = static_cast<BYTE>(random());
        block->set_data(FBGEN_BLOCK_DATA_CRAM, image.data(), frames * k_bits, nullptr);
    }
    ~DEVICE_SET()
    {
        block = nullptr;
        gen.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Made on first use, released before the program ends.
std::unique_ptr<DEVICE_SET> g_sets[2];

DEVICE_SET& device_set(UINT frames)
{
    std::unique_ptr<DEVICE_SET>& set = g_sets[frames == 2048 ? 0 : 1];
    if (!set) set = std::make_unique<DEVICE_SET>(frames);
    return *set;
}

void run(benchmark::State& state, BYTE s4_mode)
{
    const UINT frames = static_cast<UINT>(state.range(0));
    DEVICE_SET& set = device_set(frames);
    FBGEN_MGR_PARAM& param = *set.gen->get_mgr_param();
    param.s4_mode = s4_mode;
    param.cram_lutram_remap = true;
    param.cram_lutram_info = true;
    for (auto _ : state) {
        if (!set.block->process(false)) state.SkipWithError("process failed");
        benchmark::DoNotOptimize(set.block->get_number_of_frames());
    }
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bits/s"] =
        benchmark::Counter(double(frames) * k_bits, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = set.block->get_block_size();
}

void BM_PlainConversion(benchmark::State& state) { run(state, 0); }
void BM_S4Expansion(benchmark::State& state) { run(state, 1); }

BENCHMARK(BM_PlainConversion)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S4Expansion)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& set : g_sets) set.reset();
    return 0;
}
