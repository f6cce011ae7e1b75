// A large design end to end, per size, each size in a process of its own:
// generated designs (tools/synthetic, 500 blocks of 16 enumeration
// attributes per sector, 20 sectors per row) of 50k, 100k, 200k and 400k
// blocks. Per size it measures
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
//   build/bin/scale_bench                 all sizes, one table
//   build/bin/scale_bench --blocks N      one size (the parent runs these)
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
//
// The generated files go to a directory under the system's temporary
// directory, removed at exit.
#include "basekit/basekit.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_type_device.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "noticeboard/noticeboard.h"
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

// Runs a program with its output dropped; wall time and peak RSS.
CHILD run_child(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = CLOCK::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            ::dup2(::fileno(null), 1);
            ::dup2(::fileno(null), 2);
        }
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
    CHILD run_text = run_child({asm2_run, "--ddb", root, "--design", text_design, "--assignments", "", "--out",
                                root + "/run_text.sof"});
    CHILD run_binary = run_child({asm2_run, "--ddb", root, "--design", binary_design, "--assignments", "", "--out",
                                  root + "/run_binary.sof"});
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

int main(int argc, char** argv)
{
    try {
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
            sizes.clear();
            std::istringstream in(argv[2]);
            std::string s;
            while (std::getline(in, s, ',')) sizes.push_back(static_cast<std::uint32_t>(std::stoul(s)));
        }
        return run_all(sizes);
    } catch (const std::exception& e) {
        std::cerr << "scale_bench: " << e.what() << "\n";
        return 1;
    }
}
