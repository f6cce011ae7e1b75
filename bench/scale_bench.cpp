// A large design end to end, per size. The table that counts is the
// single-shot one: every figure from a fresh process, as a user runs it.
//
//   build/bin/scale_bench --single-shot BASE [--rounds R] [--sizes N,...]
//       For each size (default 25,000 to 400,000 blocks) a generated design
//       (tools/synthetic: 500 blocks of 16 enumeration attributes per
//       sector) in both forms; then R rounds (default 5), each running for
//       every size, in turn with this build and the base build BASE (a
//       folder with bin/asm2_run and bin/scale_bench of another build; the
//       order of the two alternates from round to round):
//         - asm2_run on all threads, once per form: wall time of the whole
//           process per attribute, its peak RSS per block, and the time of
//           its assemble_to_bits phase (the process's only assembly);
//         - asm2_run --threads 1 on the binary form: that phase on one
//           thread;
//         - scale_bench --reload-loop N 300 (of its own build): the SOF
//           loaded back into a fresh device against a read of the same
//           bytes in one call, warm.
//       Every run's SOF must be byte for byte the base build's first one of
//       its size (and for the sizes of the recorded digests, that digest).
//       Prints the load average before and after each size of each round
//       and the medians over the rounds as a table.
//   build/bin/scale_bench [--sizes N,...]
//       The older table, all sizes each in a process of its own (figures
//       from repetitions inside one process; see the per-size notes below).
//   build/bin/scale_bench --blocks N      one size of that table (the parent runs these)
//   build/bin/scale_bench --load FILE     one design load; its time and live heap
//   build/bin/scale_bench --assemble-loop N R
//                                         R one-thread runs of N blocks, for
//                                         a profiler (after "ready"); then
//                                         the time per assembly
//   build/bin/scale_bench --threads-loop N R
//                                         R rounds of one assembly of N
//                                         blocks at 1 thread and one at all
//                                         threads, interleaved; the times
//                                         of each and the speedup
//   build/bin/scale_bench --reload-loop N R
//                                         R reloads of the SOF of N blocks,
//                                         for a profiler (after "ready");
//                                         then the reload against a read
//                                         through a string stream and a
//                                         read of the file in one call
//   build/bin/scale_bench --write-loop N R
//                                         R writes of the SOF of N blocks,
//                                         each against a plain copy
//   build/bin/scale_bench --sync-loop N R R rounds over the SOF of N blocks:
//                                         a replacement of its bytes
//                                         through the durable writer and
//                                         one without the syncs (in turn
//                                         first), then a SOF write; the
//                                         medians and the median of the
//                                         rounds' differences (the syncs)
//   build/bin/scale_bench --sync-file FILE R
//                                         the same two replacements over
//                                         the bytes of FILE (no SOF write)
//   build/bin/scale_bench -h | --help     this usage
//
// Per size, the older table measures
//   - design load (HOST_CHIP::load) of the text and the binary form, each
//     in a fresh process, and the live heap the binary load leaves, per
//     block;
//   - assemble_to_bits at 1 thread and at all threads (median of 3), ns per
//     attribute at 1 thread;
//   - writing the SOF and loading it back into a fresh device (median of
//     5), each against a plain copy of the same bytes in the same run
//     (written with the same atomic writer; read in one call into a
//     buffer of the file's size);
//   - a whole asm2_run (all threads) on each form, in a child process: wall
//     time per attribute and peak RSS per block.
//
// The generated files go to a directory under the system's temporary
// directory, removed at exit.
#include "basekit/basekit.h"
#include "blockhash/blockhash.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_type_device.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "tools/synthetic/synthetic_host.h"

#include <malloc.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kAttributes = 16;
constexpr std::uint32_t kBlocksPerSector = 500;
constexpr std::uint32_t kColumns = 20;

using CLOCK = std::chrono::steady_clock;

double seconds_since(CLOCK::time_point start)
{
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// The CPU time of the whole process, seconds: on a shared machine it shows
// a one-thread step's own cost better than the wall clock.
double process_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::size_t live_heap()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::string self_dir()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

struct CHILD {
    double seconds = 0;
    double peak_mb = 0;
    int status = -1;
};

// Runs a program with its standard output to the file `out` (dropped when
// `out` is empty) and its standard error dropped: wall time, peak RSS and
// exit status.
CHILD run_child(const std::vector<std::string>& args, const std::string& out = "")
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = CLOCK::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        std::FILE* to = out.empty() ? null : std::fopen(out.c_str(), "w");
        if (to) ::dup2(::fileno(to), 1);
        if (null) ::dup2(::fileno(null), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    CHILD c;
    rusage usage{};
    if (::wait4(pid, &c.status, 0, &usage) != pid) throw std::runtime_error("wait failed");
    c.seconds = seconds_since(start);
    c.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return c;
}

struct SCRATCH {
    SCRATCH() : root(std::filesystem::temp_directory_path() / ("scale_bench_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(root);
    }
    ~SCRATCH()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes of a file read in one call into a buffer of its size: the
// least a reader of the file does, the "plain read" the reload is measured
// against (read_bytes copies them through a string stream in chunks).
std::string read_in_one_call(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The seconds a plain copy of `bytes` to `path` takes, through the same
// atomic writer (temporary name, rename) as a SOF write.
double timed_copy(const std::string& path, const std::string& bytes)
{
    std::string error;
    const auto start = CLOCK::now();
    if (!fio_write_file(
            FIO_PATH(path), [&](std::ostream& o) { return bool(o.write(bytes.data(), std::streamsize(bytes.size()))); },
            &error))
        throw std::runtime_error(error);
    return seconds_since(start);
}

// The seconds a replacement of `path` by `bytes` takes without the syncs
// of the durable writer: a temporary file renamed over the target, as the
// file layer wrote before its writes were made durable.
double timed_undurable_copy(const std::string& path, const std::string& bytes)
{
    const auto start = CLOCK::now();
    const std::string temp = path + ".undurable.tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out || std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error(path + ": cannot be written");
    return seconds_since(start);
}

std::unique_ptr<HOST_CHIP> timed_load(const std::string& path, double& seconds)
{
    std::string error;
    const auto start = CLOCK::now();
    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(path, error);
    seconds = seconds_since(start);
    if (!chip) throw std::runtime_error(error);
    return chip;
}

struct LOAD {
    double seconds = 0;
    double heap = 0;  // live heap the load added, bytes
};

// Loads a design in a child process (this program with --load).
LOAD load_in_child(const std::string& design)
{
    const std::string command = "'" + self_dir() + "/scale_bench' --load '" + design + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    LOAD l;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, p)) found = found || std::sscanf(line, "LOAD %lf %lf", &l.seconds, &l.heap) == 2;
    if (::pclose(p) != 0 || !found) throw std::runtime_error("loading " + design + " failed");
    return l;
}

int run_load(const std::string& design)
{
    const std::size_t before = live_heap();
    double seconds = 0;
    std::unique_ptr<HOST_CHIP> chip = timed_load(design, seconds);
    const std::size_t after = live_heap();
    std::printf("LOAD %.4f %.0f\n", seconds, double(after - std::min(after, before)));
    return 0;
}

// One size: prints one line "ROW <fields>".
int run_size(std::uint32_t blocks)
{
    if (blocks % (kBlocksPerSector * kColumns) != 0)
        throw std::runtime_error("--blocks takes a multiple of " + std::to_string(kBlocksPerSector * kColumns));
    const SCRATCH scratch;
    const std::string root = scratch.root.string();
    SYNTHETIC_SIZE size;
    size.rows = blocks / (kBlocksPerSector * kColumns);
    size.columns = kColumns;
    size.blocks = kBlocksPerSector;
    size.attributes = kAttributes;
    std::string error;
    if (!synthetic_write(root, size, error)) throw std::runtime_error(error);
    size.binary = true;
    if (!synthetic_write(root, size, error)) throw std::runtime_error(error);
    const std::string text_design = synthetic_design_path(root, false);
    const std::string binary_design = synthetic_design_path(root, true);
    const double attributes = double(blocks) * kAttributes;

    // Whole runs first, in child processes.
    const std::string asm2_run = self_dir() + "/asm2_run";
    CHILD run_text = run_child({asm2_run, "--ddb", root, "--design", text_design, "--out", root + "/run_text.sof"});
    CHILD run_binary = run_child({asm2_run, "--ddb", root, "--design", binary_design, "--out", root + "/run_binary.sof"});
    if (run_text.status != 0 || run_binary.status != 0) throw std::runtime_error("asm2_run failed");
    if (read_bytes(root + "/run_text.sof") != read_bytes(root + "/run_binary.sof"))
        throw std::runtime_error("the text and binary designs give different SOFs");

    ASMMDB_ITYPE_FACTORY* factory = synthetic_activate(root, error);
    if (!factory) throw std::runtime_error(error);

    // Each load in a fresh process, so neither finds the other's symbols.
    const LOAD binary_load = load_in_child(binary_design);
    const LOAD text_load = load_in_child(text_design);
    double ignored = 0;
    std::unique_ptr<HOST_CHIP> chip = timed_load(binary_design, ignored);

    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "synf1"));
    std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*factory));
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    double assemble[2] = {0, 0};
    std::unique_ptr<ASM2_IDEVICE> device;
    for (int t = 0; t < 2; ++t) {
        PUT_PROCESSOR_MANAGER::set_budget(t == 0 ? 1 : all);
        std::vector<double> times;
        for (int rep = 0; rep < 3; ++rep) {
            device.reset(type_device->create_device());
            device->set_project(chip.get());
            device->setup_druvel();
            msg_clear_recorded();
            const auto start = CLOCK::now();
            instance->assemble_to_bits(*chip, *device);
            times.push_back(seconds_since(start));
            GEN_PROFILE_BINS::clear();
        }
        assemble[t] = median(times);
    }
    PUT_PROCESSOR_MANAGER::reset_budget();

    // SOF write and reload against a plain copy of the same bytes.
    const std::string sof = root + "/bench.sof";
    std::vector<double> write_times, copy_times, reload_times, read_times;
    for (int rep = 0; rep < 5; ++rep) {
        auto start = CLOCK::now();
        device->write(FIO_PATH(sof));
        write_times.push_back(seconds_since(start));
        const std::string bytes = read_bytes(sof);
        copy_times.push_back(timed_copy(root + "/copy.sof", bytes));

        std::unique_ptr<ASM2_IDEVICE> fresh(type_device->create_device());
        start = CLOCK::now();
        fresh->load(FIO_PATH(sof));
        reload_times.push_back(seconds_since(start));
        start = CLOCK::now();
        const std::string again = read_in_one_call(root + "/copy.sof");
        read_times.push_back(seconds_since(start));
        if (again.size() != bytes.size()) throw std::runtime_error("the copy differs");
    }
    if (msg_posted_error_count() > 0) throw std::runtime_error("the run posted an error");
    const double sof_bytes = double(std::filesystem::file_size(sof));

    std::printf("ROW %u %.3f %.3f %.0f %.3f %.1f %.3f %.2f %d %.3f %.3f %.3f %.3f %.0f %.3f %.3f %.0f %.0f\n", blocks,
                text_load.seconds, binary_load.seconds, binary_load.heap / blocks,
                assemble[0] * 1e3, assemble[0] * 1e9 / attributes, assemble[1] * 1e3, assemble[0] / assemble[1], all,
                median(write_times) * 1e3, median(copy_times) * 1e3, median(reload_times) * 1e3,
                median(read_times) * 1e3, sof_bytes, run_text.seconds * 1e6 / attributes,
                run_binary.seconds * 1e6 / attributes, run_text.peak_mb * 1048576.0 / blocks,
                run_binary.peak_mb * 1048576.0 / blocks);
    return 0;
}

// A generated binary design of `blocks` blocks, loaded, with its type
// factory active.
struct PREPARED {
    SCRATCH scratch;
    ASMMDB_ITYPE_FACTORY* factory = nullptr;
    std::unique_ptr<HOST_CHIP> chip;
};

std::unique_ptr<PREPARED> prepare(std::uint32_t blocks)
{
    auto p = std::make_unique<PREPARED>();
    const std::string root = p->scratch.root.string();
    SYNTHETIC_SIZE size;
    size.rows = blocks / (kBlocksPerSector * kColumns);
    size.columns = kColumns;
    size.blocks = kBlocksPerSector;
    size.attributes = kAttributes;
    size.binary = true;
    std::string error;
    if (!synthetic_write(root, size, error)) throw std::runtime_error(error);
    p->factory = synthetic_activate(root, error);
    if (!p->factory) throw std::runtime_error(error);
    double seconds = 0;
    p->chip = timed_load(synthetic_design_path(root, true), seconds);
    return p;
}

// For a profiler: assembles a generated binary design `reps` times on one
// thread after printing "ready"; then the CPU time of each assembly, and
// the median of all but the first, in ns per attribute.
int run_assemble_loop(std::uint32_t blocks, int reps)
{
    const std::unique_ptr<PREPARED> p = prepare(blocks);
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "synf1"));
    std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*p->factory));
    PUT_PROCESSOR_MANAGER::set_budget(1);
    std::cout << "ready" << std::endl;
    std::vector<double> times, cpu;
    for (int rep = 0; rep < reps; ++rep) {
        std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
        device->set_project(p->chip.get());
        device->setup_druvel();
        msg_clear_recorded();
        const auto start = CLOCK::now();
        const double cpu_start = process_cpu_seconds();
        instance->assemble_to_bits(*p->chip, *device);
        cpu.push_back(process_cpu_seconds() - cpu_start);
        times.push_back(seconds_since(start));
        GEN_PROFILE_BINS::clear();
    }
    // All but the first run (which also fills the type database's tables).
    const double attributes = double(blocks) * kAttributes;
    const auto later = [](const std::vector<double>& v) {
        return v.size() > 1 ? median(std::vector<double>(v.begin() + 1, v.end())) : v.front();
    };
    std::printf("ASSEMBLE first %.1f ms, later median %.1f ms wall, %.1f ms CPU: %.1f ns/attr wall, %.1f CPU\n",
                times.front() * 1e3, later(times) * 1e3, later(cpu) * 1e3, later(times) * 1e9 / attributes,
                later(cpu) * 1e9 / attributes);
    return 0;
}

// After "ready", `reps` rounds of one assembly at 1 thread and one at all
// threads of a generated binary design, interleaved, each into a fresh
// device (as the table's figures are taken); per round the wall times, the
// all-thread run's CPU time and the wall time of its BCM block step (the
// parallel part and the serial set-up around it); then the medians and
// the speedup. The first round (which also fills the type database's
// tables and starts the worker threads) is left out of the medians.
int run_threads_loop(std::uint32_t blocks, int reps)
{
    const std::unique_ptr<PREPARED> p = prepare(blocks);
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "synf1"));
    std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*p->factory));
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    std::cout << "ready" << std::endl;
    std::vector<double> one, many, many_cpu, many_bcm, speedup;
    for (int rep = 0; rep < reps; ++rep) {
        double wall[2] = {0, 0};
        double cpu = 0;
        double bcm = 0;
        for (int t = 0; t < 2; ++t) {
            PUT_PROCESSOR_MANAGER::set_budget(t == 0 ? 1 : all);
            std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
            device->set_project(p->chip.get());
            device->setup_druvel();
            msg_clear_recorded();
            GEN_PROFILE_BINS::clear();
            const auto start = CLOCK::now();
            const double cpu_start = process_cpu_seconds();
            instance->assemble_to_bits(*p->chip, *device);
            cpu = process_cpu_seconds() - cpu_start;
            wall[t] = seconds_since(start);
            bcm = GEN_PROFILE_BINS::elapsed_seconds("assemble_bcm_bits");
            GEN_PROFILE_BINS::clear();
        }
        std::printf("round %d: 1 thread %.2f ms, %d threads %.2f ms (CPU %.2f ms, BCM step %.2f ms): %.2fx\n", rep,
                    wall[0] * 1e3, all, wall[1] * 1e3, cpu * 1e3, bcm * 1e3, wall[0] / wall[1]);
        if (rep == 0 && reps > 1) continue;
        one.push_back(wall[0]);
        many.push_back(wall[1]);
        many_cpu.push_back(cpu);
        many_bcm.push_back(bcm);
        speedup.push_back(wall[0] / wall[1]);
    }
    PUT_PROCESSOR_MANAGER::reset_budget();
    if (msg_posted_error_count() > 0) throw std::runtime_error("the run posted an error");
    std::printf("THREADS medians: 1 thread %.2f ms, %d threads %.2f ms (CPU %.2f ms, BCM step %.2f ms); speedup "
                "median %.2fx, of the medians %.2fx\n",
                median(one) * 1e3, all, median(many) * 1e3, median(many_cpu) * 1e3, median(many_bcm) * 1e3,
                median(speedup), median(one) / median(many));
    return 0;
}

// One assembly of a generated binary design with its SOF written to
// "bench.sof" in the scratch folder: what the reload and write loops time.
struct ASSEMBLED_SOF {
    std::unique_ptr<PREPARED> prepared;
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device;
    std::unique_ptr<ASM2_IDEVICE> device;
    std::string sof;
};

ASSEMBLED_SOF assemble_and_write(std::uint32_t blocks)
{
    ASSEMBLED_SOF a;
    a.prepared = prepare(blocks);
    a.type_device.reset(asm2_type_device_new(true, "synf1"));
    std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*a.prepared->factory));
    a.device.reset(a.type_device->create_device());
    a.device->set_project(a.prepared->chip.get());
    a.device->setup_druvel();
    instance->assemble_to_bits(*a.prepared->chip, *a.device);
    a.sof = a.prepared->scratch.root.string() + "/bench.sof";
    a.device->write(FIO_PATH(a.sof));
    return a;
}

// For a profiler: writes the SOF of one assembly, then after "ready" loads
// it back into a fresh device `reps` times; the medians of the reload and
// of a plain read of the same bytes.
int run_reload_loop(std::uint32_t blocks, int reps)
{
    const ASSEMBLED_SOF a = assemble_and_write(blocks);
    const std::string& sof = a.sof;
    std::cout << "ready" << std::endl;
    std::vector<double> reload_times, read_times, one_call_times;
    for (int rep = 0; rep < reps; ++rep) {
        std::unique_ptr<ASM2_IDEVICE> fresh(a.type_device->create_device());
        auto start = CLOCK::now();
        fresh->load(FIO_PATH(sof));
        reload_times.push_back(seconds_since(start));
        start = CLOCK::now();
        const std::string again = read_bytes(sof);
        read_times.push_back(seconds_since(start));
        start = CLOCK::now();
        const std::string once = read_in_one_call(sof);
        one_call_times.push_back(seconds_since(start));
        if (once != again) throw std::runtime_error("the reads differ");
    }
    if (msg_posted_error_count() > 0) throw std::runtime_error("the run posted an error");
    std::printf("RELOAD %.0f bytes: reload %.3f ms, plain read %.3f ms, ratio %.2f\n",
                double(std::filesystem::file_size(sof)), median(reload_times) * 1e3, median(read_times) * 1e3,
                median(reload_times) / median(read_times));
    std::printf("RELOAD against a read in one call: %.3f ms, ratio %.2f\n", median(one_call_times) * 1e3,
                median(reload_times) / median(one_call_times));
    return 0;
}

// For a profiler: after "ready" writes the SOF of one assembly `reps`
// times, each followed by a plain copy of the same bytes through the same
// atomic file write; the medians of both.
int run_write_loop(std::uint32_t blocks, int reps)
{
    const ASSEMBLED_SOF a = assemble_and_write(blocks);
    const std::string& sof = a.sof;
    const std::string root = a.prepared->scratch.root.string();
    ASM2_IDEVICE* const device = a.device.get();
    const std::string bytes = read_bytes(sof);
    std::cout << "ready" << std::endl;
    std::vector<double> write_times, copy_times;
    for (int rep = 0; rep < reps; ++rep) {
        const auto start = CLOCK::now();
        device->write(FIO_PATH(sof));
        write_times.push_back(seconds_since(start));
        copy_times.push_back(timed_copy(root + "/copy.sof", bytes));
    }
    if (msg_posted_error_count() > 0) throw std::runtime_error("the run posted an error");
    std::printf("WRITE %.0f bytes: write %.3f ms, plain copy %.3f ms, ratio %.2f\n", double(bytes.size()),
                median(write_times) * 1e3, median(copy_times) * 1e3, median(write_times) / median(copy_times));
    return 0;
}

// ---------------------------------------------------------------- single shot

// The SHA-256 of the SOFs of the generated designs (both forms give one),
// recorded from a build known to be right.
const std::map<std::uint32_t, std::string> kRecordedDigests = {
    {50000, "95e36a71d98b8c3cef092043bf6d00e3f1e7df9f20ee02c9414a7013f5221769"},
    {100000, "90a22a012f413caf19eb43d4c4642e51f5f989efe2959aa5ed25b053ecf8698b"},
    {200000, "1eddaf088bc23a77f89f51e1553678ed1faca072a532d23076ffd4bf5231224b"},
    {400000, "4594f95395de6178c6943543aae15c692d2831232ed792cedf759fa20ecb0202"},
};

std::string sha256_hex(const std::string& bytes)
{
    std::unique_ptr<BYTE[]> digest(
        BLOCKHASH::get_block_sha(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), 32));
    if (!digest) throw std::runtime_error("no SHA-256");
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The grid of a generated design of `blocks` blocks: 500 per sector, 20
// sectors per row (10 for a size of an odd number of rows of 20).
SYNTHETIC_SIZE grid_of(std::uint32_t blocks)
{
    SYNTHETIC_SIZE size;
    const std::uint32_t sectors = blocks / kBlocksPerSector;
    if (blocks % kBlocksPerSector != 0 || sectors % 10 != 0)
        throw std::runtime_error("a size of the single-shot table is a multiple of 5,000 blocks");
    size.columns = sectors % kColumns == 0 ? kColumns : 10;
    size.rows = sectors / size.columns;
    size.blocks = kBlocksPerSector;
    size.attributes = kAttributes;
    return size;
}

// The milliseconds of asm2_run's top-level phase "assemble_to_bits" in its
// report.
double assemble_phase_ms(const std::string& report)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("  assemble_to_bits ", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name;
        double ms = 0;
        if (fields >> name >> ms) return ms;
    }
    throw std::runtime_error("no assemble_to_bits phase in the report of asm2_run");
}

struct SHOT_FIGURES {
    std::vector<double> run_text, run_binary;        // whole asm2_run, seconds
    std::vector<double> peak_text, peak_binary;      // peak RSS, MB
    std::vector<double> assemble_one, assemble_all;  // the phase, ms
    std::vector<double> reload_ratio;                // reload / one-call read
};

int run_single_shot(const std::string& base, const std::vector<std::uint32_t>& sizes, int rounds)
{
    const std::string builds[2] = {base, std::filesystem::canonical(self_dir() + "/..").string()};
    const char* const names[2] = {"base", "new"};
    for (const std::string& b : builds)
        for (const char* program : {"/bin/asm2_run", "/bin/scale_bench"})
            if (!std::filesystem::exists(b + program)) throw std::runtime_error("no " + b + program);
    const SCRATCH scratch;
    const std::string root = scratch.root.string();
    // No assignments, in every build alike: an empty assignments file (a
    // base from before asm2_run read only what it is given took the
    // sample's without one, and an empty path is no file).
    const std::string no_assignments = root + "/none.assignments";
    std::ofstream(no_assignments).close();
    std::cout << "Single-shot table: " << rounds << " rounds, base " << builds[0] << ", new " << builds[1] << "\n"
              << "Load average at the start: " << load_average() << "\n";
    // The designs, once per size, in both forms.
    std::map<std::uint32_t, std::string> roots;
    for (std::uint32_t blocks : sizes) {
        SYNTHETIC_SIZE size = grid_of(blocks);
        const std::string dir = root + "/d" + std::to_string(blocks);
        std::string error;
        if (!synthetic_write(dir, size, error)) throw std::runtime_error(error);
        size.binary = true;
        if (!synthetic_write(dir, size, error)) throw std::runtime_error(error);
        roots[blocks] = dir;
    }
    std::map<std::pair<std::uint32_t, int>, SHOT_FIGURES> figures;  // (size, build)
    std::map<std::uint32_t, std::string> first_sof;                  // the first SOF of each size
    const std::string report = root + "/report.txt";
    for (int round = 0; round < rounds; ++round) {
        for (std::uint32_t blocks : sizes) {
            const std::string& dir = roots[blocks];
            const std::string before = load_average();
            for (int k = 0; k < 2; ++k) {
                // Base first in even rounds, new first in odd ones.
                const int b = (round + k) % 2;
                SHOT_FIGURES& f = figures[{blocks, b}];
                const std::string asm2_run = builds[b] + "/bin/asm2_run";
                for (const bool binary : {false, true}) {
                    const std::string sof = dir + "/shot.sof";
                    const CHILD c = run_child({asm2_run, "--ddb", dir, "--design", synthetic_design_path(dir, binary),
                                                 "--assignments", no_assignments, "--out", sof},
                                                report);
                    if (c.status != 0) throw std::runtime_error(std::string(names[b]) + " asm2_run failed");
                    (binary ? f.run_binary : f.run_text).push_back(c.seconds);
                    (binary ? f.peak_binary : f.peak_text).push_back(c.peak_mb);
                    f.assemble_all.push_back(assemble_phase_ms(read_bytes(report)));
                    const std::string bytes = read_bytes(sof);
                    const auto [first, added] = first_sof.try_emplace(blocks, bytes);
                    if (!added && bytes != first->second)
                        throw std::runtime_error(std::to_string(blocks) + " blocks: the " + names[b] +
                                                 " build's SOF differs from the first one of the size");
                    auto recorded = kRecordedDigests.find(blocks);
                    if (recorded != kRecordedDigests.end() && sha256_hex(bytes) != recorded->second)
                        throw std::runtime_error(std::to_string(blocks) + " blocks: the " + names[b] +
                                                 " build's SOF is not the recorded one");
                }
                const CHILD one = run_child({asm2_run, "--ddb", dir, "--design", synthetic_design_path(dir, true),
                                               "--assignments", no_assignments, "--threads", "1", "--out",
                                               dir + "/one.sof"},
                                              report);
                if (one.status != 0) throw std::runtime_error(std::string(names[b]) + " asm2_run --threads 1 failed");
                f.assemble_one.push_back(assemble_phase_ms(read_bytes(report)));
                // (The reload loop's designs have rows of 20 sectors.)
                if (blocks % (kBlocksPerSector * kColumns) != 0) continue;
                const CHILD reload = run_child(
                    {builds[b] + "/bin/scale_bench", "--reload-loop", std::to_string(blocks), "300"}, report);
                if (reload.status != 0) throw std::runtime_error(std::string(names[b]) + " --reload-loop failed");
                const std::string text = read_bytes(report);
                const std::size_t at = text.find("RELOAD against a read in one call:");
                double ms = 0, ratio = 0;
                if (at == std::string::npos ||
                    std::sscanf(text.c_str() + at, "RELOAD against a read in one call: %lf ms, ratio %lf", &ms, &ratio) != 2)
                    throw std::runtime_error("no reload ratio from " + builds[b] + "/bin/scale_bench");
                f.reload_ratio.push_back(ratio);
            }
            std::cout << "round " << round + 1 << ", " << blocks << " blocks: load average " << before << " before, "
                      << load_average() << " after" << std::endl;
        }
    }
    std::cout << "\n| blocks | build | asm2_run text | asm2_run binary | peak RSS/block text / binary | "
                 "assemble_to_bits 1 thread | ns/attr | growth | all threads | speedup | SOF reload ÷ one-call read |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    double previous[2] = {0, 0};
    for (std::uint32_t blocks : sizes) {
        for (int b = 0; b < 2; ++b) {
            const SHOT_FIGURES& f = figures[{blocks, b}];
            const double attributes = double(blocks) * kAttributes;
            const double one = median(f.assemble_one), all = median(f.assemble_all);
            char growth[32] = "";
            if (previous[b] > 0) std::snprintf(growth, sizeof growth, "%.2fx", one / previous[b]);
            previous[b] = one;
            char reload[32] = "—";
            if (!f.reload_ratio.empty()) std::snprintf(reload, sizeof reload, "%.2fx", median(f.reload_ratio));
            char line[512];
            std::snprintf(line, sizeof line,
                          "| %uk | %s | %.3f µs/attr | %.3f µs/attr | %.0f / %.0f B | %.1f ms | %.1f | %s | %.1f ms | "
                          "%.2fx | %s |",
                          blocks / 1000, names[b], median(f.run_text) * 1e6 / attributes,
                          median(f.run_binary) * 1e6 / attributes, median(f.peak_text) * 1048576.0 / blocks,
                          median(f.peak_binary) * 1048576.0 / blocks, one, one * 1e6 / attributes, growth, all,
                          one / all, reload);
            std::cout << line << "\n";
        }
    }
    std::cout << "\nLoad average at the end: " << load_average() << "\n"
              << "(medians of " << rounds << " rounds; \"all threads\" is the phase of the whole-run processes, "
              << std::thread::hardware_concurrency() << " threads; growth: the one-thread phase against the size "
              << "before)\n";
    return 0;
}

// `reps` rounds of a durable and an undurable replacement of `bytes` in
// `folder`, each round with the other one first, and with a device also
// a SOF write (durable) to `sof`; prints the medians and the median of
// the rounds' differences, which is what the syncs cost.
void run_sync_rounds(const std::string& folder, const std::string& bytes, int reps, ASM2_IDEVICE* device,
                     const std::string& sof)
{
    std::vector<double> durable, plain, syncs, writes;
    for (int rep = 0; rep < reps; ++rep) {
        double d = 0, p = 0;
        if (rep % 2 == 0) {
            d = timed_copy(folder + "/durable.bin", bytes);
            p = timed_undurable_copy(folder + "/plain.bin", bytes);
        } else {
            p = timed_undurable_copy(folder + "/plain.bin", bytes);
            d = timed_copy(folder + "/durable.bin", bytes);
        }
        durable.push_back(d);
        plain.push_back(p);
        syncs.push_back(d - p);
        if (device) {
            const auto start = CLOCK::now();
            if (!device->write(FIO_PATH(sof))) throw std::runtime_error(sof + ": cannot be written");
            writes.push_back(seconds_since(start));
        }
    }
    std::sort(syncs.begin(), syncs.end());
    std::printf("SYNC %.0f bytes, %d rounds: durable copy %.3f ms, copy without syncs %.3f ms, syncs %.3f ms "
                "(rounds' quartiles %.3f to %.3f ms)",
                double(bytes.size()), reps, median(durable) * 1e3, median(plain) * 1e3, median(syncs) * 1e3,
                syncs[syncs.size() / 4] * 1e3, syncs[syncs.size() * 3 / 4] * 1e3);
    if (device) std::printf("; durable SOF write %.3f ms", median(writes) * 1e3);
    std::printf("\n");
}

int run_sync_loop(std::uint32_t blocks, int reps)
{
    const ASSEMBLED_SOF a = assemble_and_write(blocks);
    run_sync_rounds(a.prepared->scratch.root.string(), read_bytes(a.sof), reps, a.device.get(), a.sof);
    if (msg_posted_error_count() > 0) throw std::runtime_error("the run posted an error");
    return 0;
}

int run_sync_file(const std::string& path, int reps)
{
    const SCRATCH scratch;
    run_sync_rounds(scratch.root.string(), read_bytes(path), reps, nullptr, "");
    return 0;
}

int run_all(const std::vector<std::uint32_t>& sizes)
{
    std::cout << "| blocks | load text | load binary | live heap/block | assemble 1 thread | ns/attr | all threads | "
                 "speedup | SOF write (copy) | ratio | SOF reload (read) | ratio | asm2_run text | asm2_run binary | "
                 "peak RSS/block text | binary |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (std::uint32_t blocks : sizes) {
        const std::string command = "'" + self_dir() + "/scale_bench' --blocks " + std::to_string(blocks);
        std::FILE* p = ::popen(command.c_str(), "r");
        if (!p) throw std::runtime_error("cannot run " + command);
        char line[1024];
        std::string row;
        while (std::fgets(line, sizeof line, p))
            if (std::string(line).rfind("ROW ", 0) == 0) row = line + 4;
        if (::pclose(p) != 0 || row.empty()) {
            std::cout << "| " << blocks << " | (failed) |\n";
            continue;
        }
        std::istringstream in(row);
        double b, lt, lb, heap, a1, ns, aa, sp, threads, w, c, r, rd, bytes, rt, rb, pt, pb;
        in >> b >> lt >> lb >> heap >> a1 >> ns >> aa >> sp >> threads >> w >> c >> r >> rd >> bytes >> rt >> rb >> pt >> pb;
        char out[1024];
        std::snprintf(out, sizeof out,
                      "| %.0fk | %.2f s | %.2f s | %.0f B | %.0f ms | %.1f | %.1f ms (%.0f) | %.2fx | %.2f ms (%.2f) | "
                      "%.2fx | %.2f ms (%.2f) | %.2fx | %.2f us/attr | %.2f us/attr | %.0f B | %.0f B |",
                      b / 1000, lt, lb, heap, a1, ns, aa, threads, sp, w, c, w / c, r, rd, r / rd, rt, rb, pt, pb);
        std::cout << out << std::endl;
    }
    return 0;
}

}  // namespace

const char* const kUsage =
    "usage: scale_bench [--sizes N,...] | --single-shot BASE [--rounds R] [--sizes N,...] | --blocks N |\n"
    "       --load FILE | --assemble-loop N R | --threads-loop N R | --reload-loop N R | --write-loop N R |\n"
    "       --sync-loop N R | --sync-file FILE R | -h | --help\n";

std::vector<std::uint32_t> parse_sizes(const std::string& list)
{
    std::vector<std::uint32_t> sizes;
    std::istringstream in(list);
    std::string s;
    while (std::getline(in, s, ',')) sizes.push_back(static_cast<std::uint32_t>(std::stoul(s)));
    if (sizes.empty()) throw std::runtime_error("--sizes takes a list of block counts");
    return sizes;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
    }
    try {
        if (argc >= 3 && std::string(argv[1]) == "--single-shot") {
            std::vector<std::uint32_t> sizes = {25000, 50000, 100000, 200000, 400000};
            int rounds = 5;
            for (int i = 3; i < argc; i += 2) {
                const std::string option = argv[i];
                if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
                if (option == "--rounds")
                    rounds = std::max(1, std::atoi(argv[i + 1]));
                else if (option == "--sizes")
                    sizes = parse_sizes(argv[i + 1]);
                else
                    throw std::runtime_error("unknown option " + option);
            }
            return run_single_shot(std::filesystem::canonical(argv[2]).string(), sizes, rounds);
        }
        if (argc == 3 && std::string(argv[1]) == "--load") return run_load(argv[2]);
        if (argc == 4 && std::string(argv[1]) == "--assemble-loop")
            return run_assemble_loop(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
        if (argc == 4 && std::string(argv[1]) == "--threads-loop")
            return run_threads_loop(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
        if (argc == 4 && std::string(argv[1]) == "--reload-loop")
            return run_reload_loop(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
        if (argc == 4 && std::string(argv[1]) == "--sync-loop")
            return run_sync_loop(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
        if (argc == 4 && std::string(argv[1]) == "--sync-file") return run_sync_file(argv[2], std::atoi(argv[3]));
        if (argc == 4 && std::string(argv[1]) == "--write-loop")
            return run_write_loop(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
        if (argc == 3 && std::string(argv[1]) == "--blocks")
            return run_size(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
        std::vector<std::uint32_t> sizes = {50000, 100000, 200000, 400000};
        if (argc == 3 && std::string(argv[1]) == "--sizes") {
            sizes = parse_sizes(argv[2]);
        } else if (argc != 1) {
            std::cerr << "scale_bench: unknown command line\n" << kUsage;
            return 2;
        }
        return run_all(sizes);
    } catch (const std::exception& e) {
        std::cerr << "scale_bench: " << e.what() << "\n";
        return 1;
    }
}
