// The classic CRAM manager on a large generated device: 8192-bit image
// frames, four DRAs of 66 words, LUTRAM rows of 64 address lines with the
// remap and the LUTRAM-mode table on, and an S2 list on every fourth frame
// (DRA 0, one entry every 16 bits). The device is written as text files into
// a temporary directory, loaded once, and only the run (`process`) is
// timed: the plain conversion (s4_mode 0) and the S4 expansion (s4_mode 1)
// at 2048 and 4096 image frames, as frames and image bits per second.
//
// The VL CRAM manager on a generated sector grid of 8 x 8 sectors, each
// CRAM block 384 frames of two DRs of 1024 bits: the whole grid processed
// with `do_all_blocks`, in LSM mode (each DR behind a CNOC and a CNT
// header) and in two-bit S4 (a VL5 top device), as frames and image bits
// per second.
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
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
// The bitstream frame is 256 bits longer than the 8192-bit image frame, so its last 256 positions
// have no image bit behind them.
constexpr UINT k_dra_words = 66;    // 4 x 66 x 32 = 8448 bitstream bits
constexpr UINT k_dras = 4;
constexpr UINT k_lines = 64;        // address lines per LUTRAM row
constexpr UINT k_s2_step = 16;      // an S2 entry every 16 bits of DRA 0

// A new directory under $TMPDIR (or /tmp) for a set's files.
fs::path make_temp_dir(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and `pattern`
    // holds the real directory name once it returns. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

std::vector<UINT> ramp(UINT count, UINT start = 0)
{
    std::vector<UINT> v(count);
    for (UINT i = 0; i < count; ++i) v[i] = start + i;
    return v;
}

// Describes a static option block and the dynamic CRAM block that the benchmark runs. The six
// option fields follow each other without gaps and fill bits 0 to 31 of the 128.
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

// Builds the device description that belongs to family_text, with tables sized by `frames`. The
// maps are plain identities, so the expected place of a bit is easy to work out; only the DRA
// order and the LUTRAM remap move anything. The result is returned as text and read back by the
// generator.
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
    // Bitstream to image map with one entry for each of the 8448 bitstream bits: the first 8192
    // map to themselves, and the last 256 keep 0xFFFFFFFF because they have no image bit. The
    // EDCRC map below uses the same table.
    std::vector<UINT> reverse(bs, 0xFFFFFFFFu);
    for (UINT i = 0; i < k_bits; ++i) reverse[i] = i;
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, c, bs, reverse);
    b.byte_arg(NPCF_ARGUMENT_DRA_BIT_INFO, c, k_dra_words * 32, std::vector<BYTE>(k_dra_words * 32, 1));
    std::vector<BYTE> s4_info(frames, 0);
    // One byte per frame, used as a mask with one bit per DRA: frames 0, 4, 8 and so on get 4,
    // which is bit 2, and the others stay 0. The loop over the frames below reads this table to
    // decide which ones get a list.
    for (UINT f = 0; f < frames; f += 4) s4_info[f] = 1 << 2;  // DRA 2
    b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, c, frames, s4_info);
    std::vector<UINT> datalines;
    // The eight data lines are 100, 1100 and so on up to 7100, all inside the 8192-bit frame.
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
        // The frame entry is added before the check, so frames without a list get an empty one and
        // the entries stay in step with the frame numbers.
        S4_SII* frame = b.s4_frame();
        if (s4_info[f] == 0) continue;
        frame->dra_list.resize(k_dras, nullptr);
        // From bit 6336 to the end of the image in steps of 16 gives 116 entries for each listed
        // frame.
        for (UINT bit = first; bit < k_bits; bit += k_s2_step) {
            S4_SII_BIT* entry = b.s4_bit(frame, 2, bit);
            // Each entry refers to the same bit in the following frame, for example frame 4 to
            // frame 5; the modulo keeps the number in range for any count. The flag alternates
            // from entry to entry: bit 6336 is step 396 and gives false, bit 6352 is step 397 and
            // gives true.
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

    // Writes the two description files, loads them and gives the CRAM block a random image, so
    // that `run` only has to set parameters and call `process`. Any failure aborts, since no
    // benchmark could go on without the device.
    explicit DEVICE_SET(UINT frames)
    {
        dir = make_temp_dir("cram_frames");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the generator reads it.
        std::ofstream(dir / "fam.ddb") << family_text();
        std::ofstream(dir / "dev.ddb") << device_text(frames);
        gen = std::make_unique<FBGEN_GEN>();
        gen->set_family_pcf((dir / "fam.ddb").string());
        gen->set_device_pcf((dir / "dev.ddb").string());
        if (gen->process_pcfs(false, false, false, nullptr, 0) != FBGEN_NO_ERROR) std::abort();
        block = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block("CRAM", false));
        if (block == nullptr) std::abort();
        // Seeding with the frame count gives the same image in every run, which keeps timings
        // comparable.
        std::mt19937 random(frames);
        image.resize(std::size_t(frames) * k_bits / 8);
        for (BYTE& b : image) b = static_cast<BYTE>(random());
        // The length is in bits, not bytes: 4096 frames give 33,554,432 bits for a 4 MiB image.
        // The image is a member, so the pointer handed over stays valid as long as the generator
        // lives.
        block->set_data(FBGEN_BLOCK_DATA_CRAM, image.data(), frames * k_bits, nullptr);
    }
    // The generator goes first, while `image` still exists, and the directory after it. The
    // error_code form of remove_all reports a failure without throwing, which a destructor must
    // not do.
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
    // Slot 0 is for 2048 frames and slot 1 for any other count, which is enough for the two counts
    // registered below. A third count needs a slot of its own, because a filled slot is returned
    // without comparing its frame count.
    std::unique_ptr<DEVICE_SET>& set = g_sets[frames == 2048 ? 0 : 1];
    if (!set) set = std::make_unique<DEVICE_SET>(frames);
    return *set;
}

// Times `process` alone. The device is fetched before the loop, so loading it is not measured.
// Both benchmarks share one device per frame count, so the parameters are set on every call and do
// not depend on which benchmark ran before.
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
    // An iteration-invariant rate multiplies the value by the number of iterations and divides by
    // the time, so the amount for a single pass is given here.
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bits/s"] =
        benchmark::Counter(double(frames) * k_bits, benchmark::Counter::kIsIterationInvariantRate);
    // A plain value, not a rate: the size of the block's output after the last pass.
    state.counters["bytes"] = set.block->get_block_size();
}

void BM_PlainConversion(benchmark::State& state) { run(state, 0); }
void BM_S4Expansion(benchmark::State& state) { run(state, 1); }

BENCHMARK(BM_PlainConversion)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S4Expansion)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// ---- the VL CRAM manager over a sector grid

constexpr UINT k_grid = 8;            // sectors per side
constexpr UINT k_vl_frames = 384;     // CRAM frames per sector
constexpr UINT k_vl_dr_bits = 1024;   // bits of DR0 and of DR1
// Two DRs side by side make a frame of 2048 bits.
constexpr UINT k_vl_bits = 2 * k_vl_dr_bits;

// Text of a static block of two 32-bit words with a matching 64-bit dyn_data of the same type
// name. The caller supplies the field lines, whose index plus size must stay within 64.
std::string vl_header_block(const char* type, const char* fields)
{
    return std::string("  block { type: \"") + type + "\" kind: STATIC length: 2\n    dyn_data { type: \"" + type +
           "\" size: 64\n" + fields + "    }\n  }\n";
}

// Family of a single sector: the two header blocks and the CRAM block. The CNT fields fill all 64
// bits, while the CNOC fields leave bits 24 to 31 and 48 to 63 without a field.
std::string vl_sector_family()
{
    return "family { family_type: \"VARLO_SECTOR\" config_width: 32\n" +
           vl_header_block("CNOC_HEADER",
                           "      field { type: \"CNOC_HDR_SRC\" index: 0 size: 4 }\n"
                           "      field { type: \"CNOC_HDR_LEN\" index: 4 size: 16 }\n"
                           "      field { type: \"CNOC_HDR_MSG_TYPE\" index: 20 size: 4 }\n"
                           "      field { type: \"CNOC_HDR_X\" index: 32 size: 8 }\n"
                           "      field { type: \"CNOC_HDR_Y\" index: 40 size: 8 }\n") +
           vl_header_block("CNT_HEADER",
                           "      field { type: \"CNT_HDR_WRITE_OP\" index: 0 size: 4 }\n"
                           "      field { type: \"CNT_HDR_LEN\" index: 4 size: 16 }\n"
                           "      field { type: \"CNT_HDR_AREG\" index: 20 size: 4 }\n"
                           "      field { type: \"CNT_HDR_RSVD\" index: 24 size: 8 }\n"
                           "      field { type: \"CNT_HDR_OFFSET\" index: 32 size: 32 }\n") +
           "  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"VL_CRAM\" } }\n}\n";
}

// Describes the CRAM of a single sector, which all sectors of the grid share. DRAS is given in
// bits here, 1024 + 1024 for the 2048 of CRAM_BIT_COUNT, whereas device_text gives it in words.
// The frame and bit maps are written as one run each, which keeps the text short.
std::string vl_sector_device()
{
    const std::string frames = std::to_string(k_vl_frames);
    const std::string bits = std::to_string(k_vl_bits);
    const std::string dr = std::to_string(k_vl_dr_bits);
    auto identity = [](const char* type, const std::string& count) {
        return std::string("  argument { type: \"") + type + "\" block_type: \"CRAM\" width: " + count +
               " run { sequence { count: " + count + " } } }\n";
    };
    return "device { family_type: \"VARLO_SECTOR\" device_type: \"VL_SECTOR_CL\"\n"
           "  parameter { type: \"CRAM_FRAME_COUNT\" block_type: \"CRAM\" values: [" + frames + "] }\n"
           "  parameter { type: \"CRAM_BIT_COUNT\" block_type: \"CRAM\" values: [" + bits + "] }\n"
           "  parameter { type: \"DRAS\" block_type: \"CRAM\" values: [" + dr + ", " + dr + "] }\n" +
           identity("CRAM_SOF_FRAME_TO_BS_FRAME_MAP", frames) + identity("CRAM_BS_FRAME_TO_SOF_FRAME_MAP", frames) +
           identity("SOF_TO_RBF_MAP", bits) + identity("RBF_TO_SOF_MAP", bits) +
           "  argument { type: \"DRA_S4_INFO\" block_type: \"CRAM\" width: " + frames +
           " element: U8 run { fill { value: 0 count: " + frames + " } } }\n"
           "  argument { type: \"BROW_FRAME_SIZE\" block_type: \"CRAM\" width: 1 data: [8] }\n}\n";
}

std::string vl_top_device()
{
    std::string types, cnoc;
    // Sectors are numbered row by row with x running fastest, and each adds four numbers to match
    // the width of 4: x, y, an address and its own number. Sector 9 gives 1, 1, 2560, 9. All 64
    // sectors have type 1.
    for (UINT i = 0; i < k_grid * k_grid; ++i) {
        types += (i ? ", " : "") + std::string("1");
        cnoc += (i ? ", " : "") + std::to_string(i % k_grid) + ", " + std::to_string(i / k_grid) + ", " +
                std::to_string(0x100 * (i + 1)) + ", " + std::to_string(i);
    }
    const std::string side = std::to_string(k_grid);
    return "device { family_type: \"VARLO\" device_type: \"VL5\"\n"
           "  parameter { type: \"ARRAY_COUNT\" block_type: \"SECTOR_ARRAY\" values: [" + side + ", " + side +
           "] }\n"
           "  parameter { type: \"ARRAY_TYPE\" block_type: \"SECTOR_ARRAY\" values: [" + types + "] }\n"
           "  argument { type: \"CNOC_ADDRESSES\" block_type: \"SECTOR_ARRAY\" width: 4 data: [" + cnoc +
           "] }\n}\n";
}

// The loaded grid, every sector's CRAM block given an image of its own.
struct VL_GRID {
    fs::path dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::vector<FBGEN_GEN*> sectors;
    std::vector<FBGEN_DBLOCK*> crams;
    std::vector<std::vector<BYTE>> images;

    // Writes a sector pair and a top pair of files, loads the top device and then collects every
    // sector's generator and CRAM block for run_vl.
    VL_GRID()
    {
        dir = make_temp_dir("vl_cram");
        // Only the paths of the top pair are handed to the generator below. The sector pair is not
        // passed in, so keep these file names and keep the files beside the top ones.
        std::ofstream(dir / "varlo_sector_family_npcf.ddb") << vl_sector_family();
        std::ofstream(dir / "vl_sector_cl.ddb") << vl_sector_device();
        std::ofstream(dir / "top_family.ddb") << "family { family_type: \"VARLO\" config_width: 32\n"
                                                 "  block { type: \"SECTOR_ARRAY\" kind: EMBEDDED } }\n";
        std::ofstream(dir / "top_device.ddb") << vl_top_device();
        gen = std::make_unique<FBGEN_GEN>();
        gen->set_family_pcf((dir / "top_family.ddb").string());
        gen->set_device_pcf((dir / "top_device.ddb").string());
        if (gen->process_pcfs(false, false, false, nullptr, 0) != FBGEN_NO_ERROR) std::abort();
        auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
        if (grid == nullptr) std::abort();
        std::mt19937 random(k_grid);
        for (UINT y = 0; y < k_grid; ++y) {
            for (UINT x = 0; x < k_grid; ++x) {
                auto* sector = dynamic_cast<FBGEN_GEN*>(grid->get_sector(x, y)->generator());
                // A failed cast of the sector leads to a null `cram`, so the one check below
                // covers both a missing generator and a missing block.
                auto* cram = sector != nullptr ? dynamic_cast<FBGEN_DBLOCK*>(sector->get_block("CRAM", false))
                                               : nullptr;
                if (cram == nullptr) std::abort();
                // Each image has 98,304 bytes. When `images` grows, the inner vectors are moved
                // and keep their buffers, so the pointers given to set_data stay valid; the
                // reference `image` itself is good only until the next emplace_back.
                std::vector<BYTE>& image = images.emplace_back(std::size_t(k_vl_frames) * k_vl_bits / 8);
                for (BYTE& b : image) b = static_cast<BYTE>(random());
                cram->set_data(FBGEN_BLOCK_DATA_CRAM, image.data(), k_vl_frames * k_vl_bits, nullptr);
                sectors.push_back(sector);
                crams.push_back(cram);
            }
        }
    }
    // The two lists hold plain pointers to objects reached through `gen`, so they are emptied
    // before it is released. The images are members and are freed only after this body, when the
    // generator is gone.
    ~VL_GRID()
    {
        crams.clear();
        sectors.clear();
        gen.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

std::unique_ptr<VL_GRID> g_vl_grid;

// Runs the whole grid in one of the two modes. The grid is built on first use, before the timed
// loop, and is shared by both benchmarks.
void run_vl(benchmark::State& state, bool lsm)
{
    if (!g_vl_grid) g_vl_grid = std::make_unique<VL_GRID>();
    VL_GRID& grid = *g_vl_grid;
    // Each sector has its own generator and so its own parameters; setting them on the top one
    // alone would not reach these. Both are written in either mode, so nothing is left over from
    // the other benchmark.
    for (FBGEN_GEN* sector : grid.sectors) {
        FBGEN_MGR_PARAM& param = *sector->get_mgr_param();
        param.s4_mode = lsm ? 0 : 1;
        param.no_packet_headers = lsm ? 0 : 1;
    }
    for (auto _ : state) {
        if (!grid.gen->do_all_blocks()) state.SkipWithError("do_all_blocks failed");
        benchmark::DoNotOptimize(grid.crams.back()->get_number_of_frames());
    }
    // The sums are taken after the timed loop and describe the last pass only.
    DWORD frames = 0;
    DWORD bytes = 0;
    for (FBGEN_DBLOCK* cram : grid.crams) {
        frames += cram->get_number_of_frames();
        bytes += cram->get_block_size();
    }
    // The expected total is 8 x 8 x 384 = 24,576 frames. Checking it keeps a run that skipped
    // sectors from being reported as a fast one.
    if (frames != k_grid * k_grid * k_vl_frames) state.SkipWithError("a sector made too few frames");
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    // Counts image bits, not output bits, so headers and S4 expansion do not raise the figure:
    // 24,576 x 2048 = 50,331,648 per pass.
    state.counters["bits/s"] =
        benchmark::Counter(double(frames) * k_vl_bits, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = bytes;
}

void BM_VlCramGridLsm(benchmark::State& state) { run_vl(state, true); }
void BM_VlCramGridTwoBitS4(benchmark::State& state) { run_vl(state, false); }

BENCHMARK(BM_VlCramGridLsm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VlCramGridTwoBitS4)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the loaded devices can be released, and their
// directories removed, before static destruction begins.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the options it knows, so whatever is left is an error. No device is
    // loaded yet at this point, so there is nothing to release.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Slots that a filter left unused are null, and resetting those does nothing.
    for (auto& set : g_sets) set.reset();
    g_vl_grid.reset();
    return 0;
}
