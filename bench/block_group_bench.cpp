// The block group's collect_data with compression on (stream building,
// literal mapping, raw deflate of both threads, the descriptor) against
// zlib's raw deflate alone on the same raw streams, timed in one run.
//
//   block_group_bench [repetitions]
//   block_group_bench -h | --help        this usage
//
// The data set is the block-group test fixture's sector family, printed
// with the progdata builder into a temporary directory: a top family with
// a SECTOR_ARRAY of 4 x 2 sectors (four per decompressor thread) whose CRAM
// blocks get frames from a fixed-seed generator (mostly zero bytes with
// runs of random bytes), 8 MiB of frames per thread. For each case (level
// 9 and level 0, with and without the literal codebook) it prints the
// best time of collect_data, the best time of the reference (zlib's
// deflateInit2 (level, 8, -13, 8, Z_FIXED), one deflate with all input,
// one with Z_FINISH, deflateEnd, per thread over the group's raw stream,
// which is the group's own output inflated outside the timed part), their
// ratio and the MB/s of raw stream. Target at level 9: within 1.2x of zlib.
//
// The data set's files live in a temporary folder only while the data set
// is loaded, with the signals that end a run (Ctrl-C, a kill, a hang-up)
// held back meanwhile: a run cut short at any point leaves no folder.
#include "group_fixture.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_mgr_param.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <csignal>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

constexpr UINT kFrameBytes = 1024;       // DRAS 0 + DRAS 1 = 8192 bits
constexpr UINT kFramesPerBlock = 2048;   // 2 MiB per block, four blocks per thread

double seconds_since(CLOCK::time_point start) { return std::chrono::duration<double>(CLOCK::now() - start).count(); }

// The fixture's files go to a directory of the run, removed at the end.
struct BENCH_DIR {
    fs::path path = fs::temp_directory_path() / ("block_group_bench_" + std::to_string(::getpid()));
    BENCH_DIR() { fs::create_directories(path); }
    ~BENCH_DIR() { fs::remove_all(path); }
    std::string write(const std::string& name, NPCF_BUILDER& builder) const
    {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << NPCF_DATA_SERVER::print_npcf_text(*builder.info());
        return (path / name).string();
    }
};

void fill_frames(FBGEN_GEN& gen, std::mt19937& random)
{
    for (DWORD y = 0; y < 2; ++y) {
        for (DWORD x = 0; x < 4; ++x) {
            FBGEN_DBLOCK* cram = group_fixture::data_block(gen, x, y, "CRAM");
            if (cram == nullptr) {
                std::fprintf(stderr, "block_group_bench: sector (%u, %u) has no CRAM block\n", x, y);
                std::exit(1);
            }
            cram->clear_frames();
            for (UINT f = 0; f < kFramesPerBlock; ++f) {
                auto* data = new BYTE[kFrameBytes]();
                for (UINT k = 0; k < kFrameBytes; ++k)
                    if (random() % 4 == 0) data[k] = static_cast<BYTE>(random());
                auto* frame = new FBGEN_FRAME();
                frame->add_segment(new FBGEN_FRAME_SEGMENT(1, kFrameBytes, data));
                cram->add_frame(frame);
            }
        }
    }
}

// A thread's raw stream: its compressed data inflated.
std::vector<BYTE> inflate_raw(const std::vector<BYTE>& data)
{
    std::vector<BYTE> raw;
    z_stream s{};
    if (data.size() < 8 || inflateInit2(&s, -13) != Z_OK) std::exit(1);
    s.next_in = const_cast<BYTE*>(data.data());
    s.avail_in = static_cast<uInt>(data.size() - 8);
    std::vector<BYTE> chunk(1 << 20);
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&s, Z_NO_FLUSH);
        raw.insert(raw.end(), chunk.begin(), chunk.end() - s.avail_out);
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END) {
        std::fprintf(stderr, "block_group_bench: a thread's data do not inflate\n");
        std::exit(1);
    }
    return raw;
}

// zlib alone, as the group calls it: one deflate with all input, then Z_FINISH.
std::size_t zlib_deflate(const std::vector<BYTE>& raw, int level, std::vector<BYTE>& out)
{
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -13, 8, Z_FIXED) != Z_OK) std::exit(1);
    s.next_in = const_cast<BYTE*>(raw.data());
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_NO_FLUSH) != Z_OK || deflate(&s, Z_FINISH) != Z_STREAM_END) std::exit(1);
    const std::size_t produced = s.total_out;
    deflateEnd(&s);
    return produced;
}

// Holds back the signals that end a run while it lives; a signal that came
// meanwhile acts when it ends.
class HELD_SIGNALS {
public:
    HELD_SIGNALS()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
        ::sigprocmask(SIG_BLOCK, &held, &m_before);
    }
    ~HELD_SIGNALS() { ::sigprocmask(SIG_SETMASK, &m_before, nullptr); }
    HELD_SIGNALS(const HELD_SIGNALS&) = delete;
    HELD_SIGNALS& operator=(const HELD_SIGNALS&) = delete;

private:
    sigset_t m_before;
};

// Writes the data set's files to a temporary folder, loads them into `gen`
// and removes the folder again, with the signals that end a run held back
// until then.
bool load_data_set(FBGEN_GEN& gen)
{
    const HELD_SIGNALS held;
    const BENCH_DIR dir;
    group_fixture::GROUP_SET set;
    set.x = 4;
    set.y = 2;
    set.cnoc = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}};
    set.brow_size = 64;
    set.brow_frame_size = 32;
    set.dras = {4096, 4096, 8192, 0};
    set.cram_spare_rows = {64, 95};
    // An identity-like codebook of the CRAM block type: literal k at value k.
    set.literals.resize(256);
    for (UINT k = 0; k < 256; ++k) set.literals[k] = (k * 7 + 3) % 256;
    set.write(dir);
    gen.set_family_pcf(set.family_path);
    gen.set_device_pcf(set.device_path);
    return gen.process_pcfs(false, false, false, nullptr, 0) == FBGEN_NO_ERROR && gen.do_all_blocks();
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: block_group_bench [repetitions] | -h | --help\n";
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::printf("%s", usage);
        return 0;
    }
    char* end = nullptr;
    const long given = argc > 1 ? std::strtol(argv[1], &end, 10) : 1;
    if (argc > 2 || (argc > 1 && (end == argv[1] || *end != '\0'))) {
        std::fprintf(stderr, "block_group_bench: unknown command line\n%s", usage);
        return 2;
    }
    const int repetitions = static_cast<int>(std::max(1L, std::min(given, 1000L)));
    std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
    if (!load_data_set(*gen)) {
        std::fprintf(stderr, "block_group_bench: the data set does not load\n");
        return 1;
    }
    std::mt19937 random(20261214);
    fill_frames(*gen, random);
    std::fprintf(stderr, "block_group_bench: data set loaded and filled\n");

    std::printf("block group: 4 x 2 sectors, 4 CRAM blocks per thread of %u frames of %u bytes; best of %d\n",
                kFramesPerBlock, kFrameBytes, repetitions);
    std::printf("%-22s %12s %12s %8s %12s %14s\n", "case", "group", "zlib alone", "ratio", "raw MB/s", "compressed");
    std::fflush(stdout);
    for (const bool codebook : {true, false}) {
        for (const int level : {9, 0}) {
            FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
            param.group_option = true;
            param.use_literal_codebook = codebook;
            param.store_uncompressed = level == 0;
            std::unique_ptr<FBGEN_IMBLOCK_GROUP> group(gen->create_group());
            group->set_group_type("CRAM", "");
            for (DWORD x = 0; x < 4; ++x)
                for (DWORD y = 0; y < 2; ++y) group->add_mblock(gen->get_meta_block("SECTOR_ARRAY", x, y), x / 2);

            double group_time = 1e30;
            for (int r = 0; r < repetitions; ++r) {
                const auto start = CLOCK::now();
                group->collect_data(false);
                group_time = std::min(group_time, seconds_since(start));
            }
            // The raw streams, outside the timed part.
            std::vector<BYTE> raw[2];
            std::size_t raw_bytes = 0, compressed = 0;
            for (DWORD t = 0; t < 2; ++t) {
                std::vector<BYTE> data(group->get_thread_size(t));
                group->get_thread_data(data.data(), static_cast<DWORD>(data.size()), t);
                raw[t] = inflate_raw(data);
                raw_bytes += raw[t].size();
                compressed += data.size();
            }
            double zlib_time = 1e30;
            std::vector<BYTE> out(raw_bytes + raw_bytes / 5 + 1024);
            for (int r = 0; r < repetitions; ++r) {
                const auto start = CLOCK::now();
                for (const std::vector<BYTE>& stream : raw) zlib_deflate(stream, level, out);
                zlib_time = std::min(zlib_time, seconds_since(start));
            }
            char name[64];
            std::snprintf(name, sizeof name, "level %d, %s", level, codebook ? "codebook" : "no codebook");
            std::printf("%-22s %10.1f ms %10.1f ms %8.3f %12.1f %8zu bytes\n", name, group_time * 1e3,
                        zlib_time * 1e3, group_time / zlib_time, raw_bytes / group_time / 1e6, compressed);
            std::fflush(stdout);
            if (raw[0].size() < (8u << 20) || raw[1].size() < (8u << 20)) {
                std::fprintf(stderr, "block_group_bench: a thread's raw stream is below 8 MiB\n");
                return 1;
            }
        }
    }
    return 0;
}
