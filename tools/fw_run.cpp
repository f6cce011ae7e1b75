// Runs the frame generator on a family and a device configuration data set,
// as a host tool of the suite does: loads both (with the device's die type
// as the device value), processes every block and writes the text dump of
// all blocks and the golden images of the dynamic blocks into a directory,
// then the blocks' bytes as a top bitstream.
//
//   fw_run [--debug] <family data> <device data> <output directory>
//   fw_run [--debug] --run <run file> <output directory>
//
// --debug prints the generator's debug lines up to level 2 (the managers'
// counts, such as "Total number of XCVR_PHY frames generated : <n>") on
// standard error.
//
// A run file (tools/runfile/fw_run_input.proto) names the family and
// device data and gives what a host hands the frame managers: manager
// parameters (to the generator and to every sector's generator), knobs,
// per-block inputs and partial runs (made after every block's full run;
// their frames replace the block's). It is checked whole before the
// generator is made, and every dynamic block's inputs against what its
// manager takes once the data are loaded, before anything is generated; a
// refusal is "<run file>:<line>: <message>" (exit 1). In both forms the
// family and device data must make one data set (fw_run_data_mismatch:
// one family, the lists and option bits the generator takes for granted):
// a pair that does not is refused before the generator is made, naming
// both files and what does not fit. Without a run file a
// data set whose blocks need inputs (user data that processing cannot go
// without) is refused, naming the block, what it needs and a run file
// beside the device data that names the same data set.
//
// The outputs go to a staging folder inside the output directory
// (".fw_run.stage.<pid>-XXXXXX", on the directory's own file system) and
// are put in place only when the whole run succeeded, as one set; a run
// that fails, or is stopped (SIGINT, SIGTERM, SIGHUP: exit 128 plus the
// signal), leaves the output directory as it was. One run at a time writes
// into a directory: a second is refused at once. A run that died during
// its commit (a kill) left a journal in its staging folder: the next run
// finishes that commit first and says so, and removes the staging folders
// of runs that ended before their commit. A run that succeeds leaves the
// directory holding its own outputs: what the previous run wrote there (by
// the record ".fw_run.outputs" that each run leaves beside its outputs,
// with each file's size and SHA-256) and this one does not is removed with
// it, and so are the folders fw_run made that are empty then. Files the
// record does not name (a user's, another tool's) stay, and so does a file
// it names that changed since (a line says so); a directory without a
// record (written by an older fw_run) loses nothing. A damaged record is
// refused as "<record>:<line>: <message>" before anything is generated.
//
// Writes "<output directory>/blocks.txt", one "<block>.img" per dynamic
// block under "<output directory>/golden/" (a directory per sector of a
// sector grid, "<grid>X<x>Y<y>"), one "<block>.bin" of raw bytes per
// dynamic block with frames under "<output directory>/frames/" (the same
// sector directories) and "<output directory>/top.bin", and prints a
// summary of the blocks (with the frame type of each dynamic block), of
// every grid's sectors, of the decompressor's set-up data (with a sector
// array) and of the top bitstream, and last the report of the data set:
// per frame type of the dynamic blocks (sectors included) the blocks,
// frames and bytes, the manager statistics that differ from their
// defaults, the golden images written and the bitstream file with its size
// and SHA-256. Nothing printed or written depends on the time or on
// addresses.
//
// The top bitstream of a flat family (no SECTOR_ARRAY whose CRAM blocks
// made frames) is every block's bytes in list order as hashed bitfields of
// routing 1. On a family with a SECTOR_ARRAY grid whose sectors' CRAM
// blocks all made frames and with the header blocks of a group's
// descriptor, fw_run gathers the CRAM blocks of the grid's first column on
// decompressor thread 0 and of its second column on thread 1 into a block
// group, prints per thread its blocks, frames and bytes, and writes each
// thread's uncompressed data to "thread<t>.bin"; then, when the family has
// the block COMP_FRAME_HDR, the same group compressed (through the literal
// codebook): per thread the raw and compressed bytes and their ratio, each
// thread inflated as a check and written to "thread<t>.deflate", the
// group's descriptor to "group.descriptor" and both threads' interleaved
// 4 KiB pages to "group.pages". top.bin is then the sector family's
// composition, in this order: with 2D libraries (flags_2d) their set-up
// record, the libraries and the CRAM group threads' 2D set-up data; the
// CRAM set-up record and literal codebook, the CRAM group's descriptor
// (routing 1) and pages (routing 3), whose frames carry their 2D segments;
// the
// compressed groups of the SECTOR_ARRAY sectors' ERAM and REGSCAN blocks
// (column t on thread t), of the firmware block CNT_FW (thread 0), of the
// IO sectors' BRAM blocks and of their XCVR_AVMM blocks (group "XCVR";
// sector column t on thread t), each present when its blocks made frames,
// as descriptor (routing 1) and pages (routing 3), the files
// "group_<type>.descriptor" and ".pages"; then every other dynamic block
// with frames as a bitfield of its own (routing 1): the top-level blocks in
// list order, then per grid its sectors column by column. All bitfields
// are merged into 4096-byte chunks with SHA-256 hash blocks.
//
//   fw_run --manifest <output directory> <manifest>
//   fw_run --check <manifest> <output directory>
//
// A manifest lists the SHA-256 of every file of an output directory but
// the record, staging folders and lock files (tools/fw_run_outputs.h), and
// but itself when it is kept there;
// --check names every file that differs, with both sums, every file
// missing and every file the manifest lacks, and exits 1 when there is
// one. Beside a run writing into the directory both refuse, naming it
// (exit 1: nothing was checked or written); a manifest that is not a regular
// file of sane size, a line longer than a manifest line or a path leaving
// the output directory is refused naming the manifest and the line.
// --manifest writes a new file or over a manifest only: a file of the
// output directory (an output, the record) or any file that does not read
// as a manifest is refused, naming it and what to do, before anything is
// written (fw_manifest_target_refusal). Both
// reach the output directory and its files as a run reaches its outputs:
// another user's link on the way, in a folder others may write into, is
// refused as a run refuses it; what no run writes (a folder more than 64
// levels down, a path longer or a name that a manifest line cannot hold)
// is refused naming it, walked no further.
//
// Exit code 0 on success, 1 on bad input, a failed run or an
// output file that could not be written (named in the last line at its
// place in the output directory, with the system's reason: "the text dump
// <out>/blocks.txt could not be written (No space left on device)"), 2 on
// a malformed command line; broken per-sector data stops the generator
// (exit code 2) after progdata's reason on standard error. A report that
// cannot be written to standard output is a failed run too (exit 1): it is
// checked before the commit, so nothing is put in place, and standard
// error says so ("fw_run: the report could not be written to standard
// output (<reason>); nothing was put in place").
#include "blockhash/blockhash.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_vl_top_bitstream.h"
#include "framewright/fbgen_mgr_param.h"
#include "knobfile/knobfile.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "progdata/progdata.h"
#include "tools/runfile/run_description.h"
#include "tools/runfile/run_inputs.h"
#include "hostprog/run_inputs.h"
#include "tools/fw_run_outputs.h"
#include "tools/fw_run_staging.h"
#include "tools/tool_support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

const TOOL_INFO kTool = {"fw_run",
                         "fw_run [--debug] <family data> <device data> <output directory>\n"
                         "       fw_run [--debug] --run <run file> <output directory>\n"
                         "       fw_run --manifest <output directory> <manifest>\n"
                         "       fw_run --check <manifest> <output directory>"};

// ---- the outputs of a run, all or nothing (tools/fw_run_staging.h)

// An internal error or a stop signal ends the process without unwinding:
// the host's stop removes the staging folder then (a temporary folder of
// the file layer), so the stopped run leaves nothing in the output folder.
FW_RUN_OUTPUTS* g_outputs = nullptr;

std::string shown(const std::string& path) { return g_outputs != nullptr ? g_outputs->shown(path) : path; }

// The staging folders the repair left alone, said by a run that puts
// nothing in place (one that does says them among its warnings).
void say_left_alone()
{
    if (g_outputs != nullptr)
        for (const std::string& line : g_outputs->left_alone()) std::fprintf(stderr, "Warning: %s\n", line.c_str());
}

int fail(const std::string& text)
{
    say_left_alone();
    // Paths in the text name the output folder, not the staging one.
    return tool_fail(kTool, g_outputs != nullptr ? g_outputs->shown_in(text) : text);
}

// The first file the generator could not write since the last look, as
// "the <kind> <path> could not be written (<reason>)" (a folder of golden
// images as such); "" when none. The rest are the same run's later
// failures, which the first one stops.
std::string generator_write_failure(const std::string& kind)
{
    const std::vector<FBGEN_WRITE_FAILURE> failures = fbgen_take_write_failures();
    if (failures.empty()) return std::string();
    const FBGEN_WRITE_FAILURE& first = failures.front();
    return fw_write_failure_text(first.what == "golden image folder" ? first.what : kind, first.path, first.reason);
}

// The generator reports what it cannot do as level-0 debug lines of its
// module: the lines a call added.
std::vector<std::string> generator_reports_since(std::size_t first)
{
    std::vector<std::string> lines;
    const std::vector<MSG_DEBUG_RECORD> records = msg_recorded_debug();
    for (std::size_t i = first; i < records.size(); ++i)
        if (records[i].level == 0 && records[i].tag == "FBGEN") lines.push_back(records[i].text);
    return lines;
}

// The generator stops the process on malformed data; read each file once
// beforehand so bad input gets a plain message naming file and line. The
// die type of a device file comes back through `die_type`.
bool readable_data(const std::string& path, std::string& error, UINT* die_type = nullptr,
                   std::unique_ptr<NPCF_INFO>* keep = nullptr)
{
    if (!FIO_FILE_SYSTEM::exists(path)) {
        const std::string refusal = fio_input_refusal(path);
        error = refusal.empty() ? "no such file: " + path : refusal;
        return false;
    }
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, false));
    if (!info) {
        error = NPCF_DATA_SERVER::last_error();
        return false;
    }
    if (die_type != nullptr && info->get_device_info() != nullptr) *die_type = info->get_device_info()->get_device_type();
    if (keep != nullptr) *keep = std::move(info);
    return true;
}

// Reads the family and the device data of the form without a run file and
// checks that they make one data set.
bool readable_data_set(const std::string& family_path, const std::string& device_path, UINT& die_type,
                       std::string& error)
{
    std::unique_ptr<NPCF_INFO> family;
    std::unique_ptr<NPCF_INFO> device;
    if (!readable_data(family_path, error, nullptr, &family) || !readable_data(device_path, error, &die_type, &device))
        return false;
    error = fw_run_data_mismatch(*family, *device);
    return error.empty();
}

// ---- the run description

// Reads the run file and checks it against the family and device data.
bool read_run(const std::string& path, FW_RUN_DESCRIPTION& run, UINT& die_type, std::string& error)
{
    if (!fw_run_read(path, run, error)) return false;
    std::unique_ptr<NPCF_INFO> family;
    std::unique_ptr<NPCF_INFO> device;
    if (!readable_data(run.family, error, nullptr, &family) || !readable_data(run.device, error, &die_type, &device))
        return false;
    return fw_run_check_data(run, *family, *device, error);
}

// ---- outputs of the frames

// A run description beside the device data that names the same family and
// device files: what the classic form can point to ("" for none).
std::string run_file_for(const std::string& family, const std::string& device)
{
    std::error_code ec;
    const fs::path folder = fs::path(device).has_parent_path() ? fs::path(device).parent_path() : fs::path(".");
    std::vector<std::string> candidates;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".txtpb" && it->is_regular_file(ec)) candidates.push_back(it->path().string());
    std::sort(candidates.begin(), candidates.end());
    const auto same = [](const std::string& a, const std::string& b) {
        std::error_code e;
        return fs::equivalent(a, b, e);
    };
    for (const std::string& candidate : candidates) {
        FW_RUN_DESCRIPTION run;
        std::string error;
        if (fw_run_read(candidate, run, error) && same(run.family, family) && same(run.device, device))
            return candidate;
    }
    return std::string();
}


// Writes `data` to `path` (through a temporary name), a `kind` of output
// for the message of a failure (fw_write_output).
bool write_bytes(const std::string& kind, const std::string& path, const std::vector<BYTE>& data, std::string& error)
{
    return fw_write_output(
        kind, path,
        [&](std::ostream& out) {
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        },
        error);
}

// One raw file per dynamic block with frames (read_block_data), sector
// blocks in the "<grid>X<x>Y<y>" folders of the golden images; the paths
// written are added to `written`.
bool write_raw_frames(FBGEN_IGEN& gen, const std::string& dir, std::vector<std::string>& written, std::string& error)
{
    const std::map<FBGEN_IBLOCK*, std::string> grids = fw_run_grids_of(gen);
    for (DWORD i = 0; i < gen.max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen.get_block_by_index(i);
        std::string name;
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, block->block_type(), &name);
        if (auto* grid = dynamic_cast<FBGEN_EBLOCK*>(block)) {
            // An embedded block answers no block type: its name is the grid's.
            auto known = grids.find(block);
            if (known == grids.end()) continue;
            name = known->second;
            for (DWORD x = 0; x < grid->x_sector_count(); ++x)
                for (DWORD y = 0; y < grid->y_sector_count(); ++y) {
                    FBGEN_IMBLOCK* sector = grid->get_sector(x, y);
                    FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
                    if (sector_gen == nullptr) continue;
                    const std::string sub = dir + "/" + name + "X" + std::to_string(x) + "Y" + std::to_string(y);
                    if (!write_raw_frames(*sector_gen, sub, written, error)) return false;
                }
            continue;
        }
        if (dynamic_cast<FBGEN_DBLOCK*>(block) == nullptr || block->get_number_of_frames() == 0) continue;
        std::vector<BYTE> bytes(block->get_block_size());
        if (!bytes.empty()) block->read_block_data(bytes.data());
        if (int made = 0; !FIO_FILE_SYSTEM::mkdir(FIO_PATH(dir), &made)) {
            error = "cannot create the directory " + dir + " (" + std::strerror(made) + ")";
            return false;
        }
        const std::string path = dir + "/" + name + ".bin";
        if (!write_bytes("raw frame file", path, bytes, error)) return false;
        written.push_back(path);
    }
    return true;
}

// The manager statistics that differ from their defaults, one line each.
void print_statshare(const FBGEN_MGR_STATSHARE& s)
{
    const FBGEN_MGR_STATSHARE d;
    std::vector<std::string> lines;
    for (const auto& [key, value] : s.keyed_values)
        lines.push_back("keyed value " + std::to_string(key) + " = " + std::to_string(value));
    auto word = [&lines](const char* name, DWORD value, DWORD base) {
        if (value != base) lines.push_back(std::string(name) + " = " + std::to_string(value));
    };
    word("cram_user_cycles", s.cram_user_cycles, d.cram_user_cycles);
    word("cram_user_read_cycles", s.cram_user_read_cycles, d.cram_user_read_cycles);
    word("cram_frame_words", s.cram_frame_words, d.cram_frame_words);
    if (s.ys_image_crc != d.ys_image_crc) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", s.ys_image_crc);
        lines.push_back(std::string("ys_image_crc = ") + hex);
    }
    if (s.cram_user_cycles_cover_edcrc != d.cram_user_cycles_cover_edcrc)
        lines.push_back("cram_user_cycles_cover_edcrc = true");
    word("option-bit updates", static_cast<DWORD>(s.option_bit_updates.size()), 0);
    auto bits = [](const std::vector<std::vector<DWORD>>& groups) {
        std::size_t n = 0;
        for (const auto& g : groups) n += g.size();
        return static_cast<DWORD>(n);
    };
    word("injected SOF bits", bits(s.injected_sof_bits), 0);
    word("injected RBF bits", bits(s.injected_rbf_bits), 0);
    word("injected EDCRC bits", bits(s.injected_edcrc_bits), 0);
    // The updates one by one, and the injected bits per frame.
    for (const FBGEN_OPTION_BIT_UPDATE& u : s.option_bit_updates) {
        std::string name;
        if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB, u.field, &name))
            name = std::to_string(u.field);
        char value[16];
        std::snprintf(value, sizeof value, "0x%08X", u.value);
        lines.push_back("  option bit " + name + " = " + value + (u.flag ? " (flag)" : ""));
    }
    const auto groups = [&lines](const char* name, const std::vector<std::vector<DWORD>>& list) {
        for (const std::vector<DWORD>& g : list) {
            std::string line = std::string("  ") + name + " [";
            for (std::size_t i = 0; i < g.size(); ++i)
                line += (i == 0 ? "" : i == 1 ? ": " : " ") + std::to_string(g[i]);
            lines.push_back(line + "]");
        }
    };
    groups("injected SOF bits", s.injected_sof_bits);
    groups("injected RBF bits", s.injected_rbf_bits);
    groups("injected EDCRC bits", s.injected_edcrc_bits);
    if (lines.empty()) {
        std::printf("manager statistics: all at their defaults\n");
        return;
    }
    std::printf("manager statistics:\n");
    for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

// Appends `size` bytes as hashed bitfields of at most 4096 bytes.
void add_pieces(FBGEN_ITOP_BITSTREAM& top, const BYTE* bytes, DWORD size, FBGEN_VL_BLOCK_ROUTING routing)
{
    constexpr DWORD chunk = 4096;
    for (DWORD at = 0; at < size; at += chunk) {
        const DWORD length = std::min(chunk, size - at);
        BYTE* piece = new BYTE[length];
        std::copy(bytes + at, bytes + at + length, piece);
        top.add_bitfield(piece, length, routing, true, true);
    }
}

// Merges the bitfields into 4096-byte chunks with SHA-256 hash blocks and
// writes them raw to `path`; prints the summary lines. False, with
// `error`, when the file cannot be written.
bool finish_top_bitstream(FBGEN_ITOP_BITSTREAM& top, const std::string& path, std::string& error)
{
    const DWORD before = top.get_bitfield_count();
    if (before == 0) {
        std::printf("top bitstream: no block data, nothing written\n");
        return true;
    }
    std::uint64_t data_bytes = 0;
    for (DWORD i = 0; i < before; ++i) data_bytes += top.get_bitfield_size(i);
    const std::vector<DWORD> inserted = top.merge_by_routing(4096, 0, before - 1, true, FBGEN_SHA_256);
    const DWORD after = top.get_bitfield_count();
    fbgen_take_write_failures();
    if (!top.write_to_file(path, FBGEN_OUTPUT_BINARY, 0, after - 1, false)) {
        error = generator_write_failure("top bitstream");
        if (error.empty()) error = "the top bitstream " + path + " could not be written";
        return false;
    }

    // Final places of the hash blocks: the positions come last block first,
    // each as it was before the blocks ahead of it went in.
    std::string places;
    for (std::size_t k = inserted.size(); k-- > 0;)
        places += (places.empty() ? "" : " ") + std::to_string(inserted[k] + (inserted.size() - 1 - k));
    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<BYTE[]> digest(BLOCKHASH::get_block_sha(file.data(), file.size(), 32));
    std::string hex;
    for (DWORD i = 0; digest && i < 32; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    std::printf("top bitstream: %u bitfields, %u after merging, hash blocks at %s, %zu bytes, SHA-256 %s\n", before,
                after, places.c_str(), file.size(), hex.c_str());
    if (!inserted.empty()) {
        // The first hash block's digest count (its word at byte 8).
        const BYTE* first = top.get_bitfield_data(inserted.back());
        const DWORD digests = first != nullptr ? static_cast<DWORD>(first[8]) | static_cast<DWORD>(first[9]) << 8 |
                                                     static_cast<DWORD>(first[10]) << 16 |
                                                     static_cast<DWORD>(first[11]) << 24
                                               : 0;
        std::printf("top bitstream: %zu hash block(s), the first with %u digests\n", inserted.size(), digests);
    }
    std::printf("top bitstream: %llu bytes of data besides the hash blocks\n",
                static_cast<unsigned long long>(data_bytes));
    std::printf("top bitstream: %s\n", shown(path).c_str());
    return true;
}

// The top bitstream of the blocks: each block's bytes (blocks of size 0
// left out) as hashed bitfields of routing 1 of at most 4096 bytes, merged
// into 4096-byte chunks with SHA-256 hash blocks and written raw to `path`.
bool write_top_bitstream(FBGEN_IGEN& gen, const std::string& path, std::string& error)
{
    std::unique_ptr<FBGEN_ITOP_BITSTREAM> top(gen.create_top_bitstream());
    for (DWORD i = 0; i < gen.max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen.get_block_by_index(i);
        const DWORD size = block->get_block_size();
        if (size == 0) continue;
        std::vector<BYTE> bytes(size);
        block->read_block_data(bytes.data());
        add_pieces(*top, bytes.data(), size, FBGEN_VL_ROUTING_1);
    }
    return finish_top_bitstream(*top, path, error);
}

// Each dynamic block of a sector that has frames: its frame type, frame
// count, bytes and the sizes of its first frames, and its chunk list.
void print_sector_frames(FBGEN_GEN& sector)
{
    for (DWORD i = 0; i < sector.max_block_index(); ++i) {
        auto* block = dynamic_cast<FBGEN_DBLOCK*>(sector.get_block_by_index(i));
        if (block == nullptr || block->get_number_of_frames() == 0) continue;
        std::string name, frame_type, sizes;
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, block->block_type(), &name);
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_FRAME, block->frame_type(), &frame_type);
        constexpr DWORD shown = 8;
        for (DWORD f = 0; f < block->get_number_of_frames() && f < shown; ++f)
            sizes += (f ? " " : "") + std::to_string(block->get_frame_size(f));
        if (block->get_number_of_frames() > shown) sizes += " ...";
        std::printf("    %-8s %-12s %3u frame(s), %5u bytes: %s\n", name.c_str(), frame_type.c_str(),
                    block->get_number_of_frames(), block->get_block_size(), sizes.c_str());
        // The chunks of a BRAM or transceiver block: first frame and count.
        const std::vector<CHUNK_INFO> chunks = block->get_chunks();
        if (!chunks.empty()) {
            std::string list;
            for (const CHUNK_INFO& c : chunks)
                list += (list.empty() ? "" : " ") + std::string("(") + std::to_string(c.frame_start) + ", " +
                        std::to_string(c.frame_num) + ")";
            std::printf("    %-8s chunks: %s\n", name.c_str(), list.c_str());
        }
    }
}

// A grid's size and, per sector, its place, type, device file and CNOC
// position, and its blocks' frames.
void print_grid(FBGEN_IGEN& gen, const std::string& name)
{
    auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block(name, false));
    std::printf("grid %s: %u x %u sectors\n", name.c_str(), grid->x_sector_count(), grid->y_sector_count());
    const std::string prefix = [&] {
        std::string p = name.substr(0, name.find('_') + 1);
        for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return p;
    }();
    for (DWORD y = 0; y < grid->y_sector_count(); ++y) {
        for (DWORD x = 0; x < grid->x_sector_count(); ++x) {
            const DWORD index = x + y * grid->x_sector_count();
            const DWORD type = grid->get_param_value("ARRAY_TYPE", index);
            auto* sector = dynamic_cast<FBGEN_GEN*>(gen.get_meta_block(name, x, y)->generator());
            std::printf("  sector (%u, %u)  type %u \"%s\"  %s  CNOC (%u, %u)\n", x, y, type,
                        FBGEN_EBLOCK::get_npcf_mapped_name(prefix, type), sector->get_device_pcf().c_str(),
                        grid->get_arg_value("CNOC_ADDRESSES", index, 0), grid->get_arg_value("CNOC_ADDRESSES", index, 1));
            print_sector_frames(*sector);
        }
    }
}

// A decompressor set-up record (of the group's 2D set-up of the thread,
// else of the block type's codebook, else of the 2D libraries), word by
// word after the title.
void print_setup_record(FBGEN_IGEN& gen, const std::string& title, DWORD thread, FBGEN_IMBLOCK_GROUP* group,
                        UINT block_type = 0)
{
    std::vector<BYTE> record(gen.get_decomp_setup_size(false));
    gen.copy_decomp_setup(record.data(), static_cast<DWORD>(record.size()), thread, group, block_type, false);
    std::printf("%s", title.c_str());
    for (std::size_t at = 0; at + 4 <= record.size(); at += 4)
        std::printf(" %u", static_cast<DWORD>(record[at] | record[at + 1] << 8 | record[at + 2] << 16) |
                               static_cast<DWORD>(record[at + 3]) << 24);
    std::printf("\n");
}

// The decompressor's set-up data of a generator with a sector array: the
// S4 set-up size, every literal codebook's size and the set-up record of
// the first codebook on thread 0.
void print_decomp_setup(FBGEN_IGEN& gen)
{
    auto block_name = [](UINT type) {
        std::string name;
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, type, &name);
        return name;
    };
    std::printf("decompressor set-up: S4 set-up %u bytes\n", gen.get_s4_setup_size());
    if (gen.get_2d_libs_size() > 0) {
        std::printf("  2D libraries: %u bytes, offsets (8-byte units)", gen.get_2d_libs_size());
        for (DWORD ip_type : {0u, 1u, 2u, 3u, 16u}) std::printf(" %u", gen.get_ip_offset(ip_type));
        std::printf("\n");
        print_setup_record(gen, "  set-up record of the 2D libraries:", 0, nullptr);
    }
    std::vector<UINT> types;
    gen.get_tolvane_codebook_types(types);
    for (UINT type : types)
        std::printf("  codebook %s: %u bytes\n", block_name(type).c_str(), gen.get_tolvane_codebook_size(type));
    if (types.empty() || gen.get_tolvane_codebook_size(types.front()) == 0) return;
    print_setup_record(gen, "  set-up record of the " + block_name(types.front()) + " codebook on thread 0:", 0,
                       nullptr, types.front());
}

// Whether every sector of the grid has a CRAM block with frames.
bool sectors_have_cram_frames(FBGEN_IGEN& gen, FBGEN_EBLOCK& grid)
{
    for (DWORD y = 0; y < grid.y_sector_count(); ++y) {
        for (DWORD x = 0; x < grid.x_sector_count(); ++x) {
            FBGEN_IMBLOCK* sector = gen.get_meta_block("SECTOR_ARRAY", x, y);
            FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
            FBGEN_IBLOCK* cram = sector_gen != nullptr ? sector_gen->get_block("CRAM", false) : nullptr;
            if (cram == nullptr || cram->get_number_of_frames() == 0) return false;
        }
    }
    return true;
}

// The raw inflate (window bits -13) of a compressed thread without its 8
// trailing zero bytes; false when it is not one whole deflate stream.
bool inflate_thread(const std::vector<BYTE>& data, std::size_t& raw_size)
{
    raw_size = 0;
    if (data.size() < 8) return false;
    z_stream s{};
    if (inflateInit2(&s, -13) != Z_OK) return false;
    std::vector<BYTE> chunk(1 << 16);
    s.next_in = const_cast<BYTE*>(data.data());
    s.avail_in = static_cast<uInt>(data.size() - 8);
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&s, Z_NO_FLUSH);
        raw_size += chunk.size() - s.avail_out;
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole && std::all_of(data.end() - 8, data.end(), [](BYTE b) { return b == 0; });
}

// A collected, compressed group's device programming stream: the
// descriptor ("<prefix>.descriptor") and both threads' interleaved 4 KiB
// pages ("<prefix>.pages"), added to the top bitstream: the descriptor on
// routing 1, the pages on routing 3, cut into hashed bitfields of at most
// 4096 bytes.
bool add_group_stream(FBGEN_IMBLOCK_GROUP& group, const std::string& out_dir, const std::string& prefix,
                      FBGEN_ITOP_BITSTREAM& top, std::string& error)
{
    std::vector<BYTE> descriptor(group.get_group_descriptor_size());
    if (!descriptor.empty()) group.get_group_descriptor_data(descriptor.data(), static_cast<DWORD>(descriptor.size()));
    const DWORD full = group.get_group_full_size();
    std::vector<BYTE> pages(full - descriptor.size());
    if (!pages.empty()) group.get_group_data(pages.data(), static_cast<DWORD>(pages.size()));
    const std::string descriptor_path = out_dir + "/" + prefix + ".descriptor";
    const std::string pages_path = out_dir + "/" + prefix + ".pages";
    if (!write_bytes("block group file", descriptor_path, descriptor, error) ||
        !write_bytes("block group file", pages_path, pages, error))
        return false;
    auto* mgroup = dynamic_cast<FBGEN_MBLOCK_GROUP*>(&group);
    std::printf("block group %s: kind %u, descriptor %zu bytes, %zu pages, full size %u bytes: %s, %s\n",
                group.get_group_type().c_str(), mgroup != nullptr ? mgroup->group_kind() : 0u, descriptor.size(),
                pages.size() / 4096, full, shown(descriptor_path).c_str(), shown(pages_path).c_str());
    add_pieces(top, descriptor.data(), static_cast<DWORD>(descriptor.size()), FBGEN_VL_ROUTING_1);
    add_pieces(top, pages.data(), static_cast<DWORD>(pages.size()), FBGEN_VL_ROUTING_3);
    return true;
}

// With 2D libraries (flags_2d): their set-up record and the libraries
// (routing 1), and the group threads' 2D set-up data (routing 1).
void add_2d_data(FBGEN_IGEN& gen, FBGEN_IMBLOCK_GROUP& group, FBGEN_ITOP_BITSTREAM& top)
{
    const DWORD size = gen.get_2d_libs_size();
    if (size == 0) return;
    std::vector<BYTE> record(gen.get_decomp_setup_size(false));
    record.resize(gen.copy_decomp_setup(record.data(), static_cast<DWORD>(record.size()), 0, nullptr, 0, false));
    add_pieces(top, record.data(), static_cast<DWORD>(record.size()), FBGEN_VL_ROUTING_1);
    std::vector<BYTE> libraries(size);
    gen.copy_2d_libs(libraries.data(), size);
    add_pieces(top, libraries.data(), size, FBGEN_VL_ROUTING_1);
    std::printf("2D libraries in the top bitstream: set-up record %zu bytes, libraries %u bytes\n", record.size(),
                size);
    for (DWORD t = 0; t < VL_MAX_DC_THREADS; ++t) {
        std::vector<BYTE> setup(group.get_2d_setup_size(t));
        if (setup.empty()) continue;
        setup.resize(group.get_2d_setup_data(setup.data(), t));
        add_pieces(top, setup.data(), static_cast<DWORD>(setup.size()), FBGEN_VL_ROUTING_1);
        std::printf("2D set-up of CRAM thread %u in the top bitstream: %zu bytes\n", t, setup.size());
    }
}

// The CRAM group's stream behind the 2D data (with 2D libraries) and the
// CRAM set-up record and literal codebook (routing 1).
bool add_cram_group_stream(FBGEN_IGEN& gen, FBGEN_IMBLOCK_GROUP& group, const std::string& out_dir,
                           FBGEN_ITOP_BITSTREAM& top, std::string& error)
{
    add_2d_data(gen, group, top);
    if (gen.get_tolvane_codebook_size(NPCF_BLOCK_CRAM) > 0) {
        std::vector<BYTE> record(gen.get_decomp_setup_size(false));
        record.resize(gen.copy_decomp_setup(record.data(), static_cast<DWORD>(record.size()), 0, nullptr,
                                            NPCF_BLOCK_CRAM, false));
        add_pieces(top, record.data(), static_cast<DWORD>(record.size()), FBGEN_VL_ROUTING_1);
        std::vector<BYTE> codebook(std::max(gen.get_tolvane_codebook_size(NPCF_BLOCK_CRAM), TK_GZIP_TOLVANE_CODEBOOK_SIZE));
        codebook.resize(gen.copy_tolvane_codebook(codebook.data(), static_cast<DWORD>(codebook.size()),
                                                  NPCF_BLOCK_CRAM, false));
        add_pieces(top, codebook.data(), static_cast<DWORD>(codebook.size()), FBGEN_VL_ROUTING_1);
    }
    return add_group_stream(group, out_dir, "group", top, error);
}

// The CRAM block group of the grid's first two columns (column t on thread
// t): collected uncompressed, each thread printed and its data written to
// thread<t>.bin; then collected compressed through the literal codebook,
// each thread inflated as a check, printed with its raw and compressed
// sizes and written to thread<t>.deflate.
bool write_cram_group(FBGEN_IGEN& gen, FBGEN_EBLOCK& grid, const std::string& out_dir, bool compressed,
                      FBGEN_ITOP_BITSTREAM& top, std::string& error)
{
    FBGEN_MGR_PARAM& param = *gen.get_mgr_param();
    param.group_option = compressed;  // copied by create_group
    param.use_literal_codebook = compressed;
    std::unique_ptr<FBGEN_IMBLOCK_GROUP> group(gen.create_group());
    group->set_group_type("CRAM", "");
    std::string sectors[VL_MAX_DC_THREADS];
    for (DWORD t = 0; t < VL_MAX_DC_THREADS && t < grid.x_sector_count(); ++t) {
        for (DWORD y = 0; y < grid.y_sector_count() && y < VL_MAX_BLOCKS_PER_THREAD; ++y) {
            group->add_mblock(gen.get_meta_block("SECTOR_ARRAY", t, y), t);
            sectors[t] += " (" + std::to_string(t) + ", " + std::to_string(y) + ")";
        }
    }
    group->collect_data(false);
    auto* mgroup = dynamic_cast<FBGEN_MBLOCK_GROUP*>(group.get());
    std::printf("block group CRAM, %s:\n", compressed ? "compressed" : "uncompressed");
    for (DWORD t = 0; t < VL_MAX_DC_THREADS; ++t) {
        const DWORD size = group->get_thread_size(t);
        std::vector<BYTE> data(size);
        group->get_thread_data(data.data(), size, t);
        std::size_t raw_size = 0;
        if (compressed && size > 0 && !inflate_thread(data, raw_size)) {
            error = "the compressed data of thread " + std::to_string(t) + " do not inflate";
            return false;
        }
        const std::string path = out_dir + "/thread" + std::to_string(t) + (compressed ? ".deflate" : ".bin");
        if (!write_bytes("block group file", path, data, error)) return false;
        if (compressed) {
            std::printf("  thread %u: %zu raw bytes, %u compressed bytes, ratio %.2f: %s\n", t, raw_size, size,
                        size > 0 ? static_cast<double>(raw_size) / size : 0.0, shown(path).c_str());
        } else {
            if (group->get_2d_setup_size(t) > 0) {
                print_setup_record(gen,
                                   "  thread " + std::to_string(t) + ": 2D set-up " +
                                       std::to_string(group->get_2d_setup_size(t)) + " bytes, set-up record:",
                                   t, group.get());
            }
            std::printf("  thread %u: %llu blocks%s, %u frames, %u bytes: %s\n", t,
                        static_cast<unsigned long long>(group->group_num_blocks(t)), sectors[t].c_str(),
                        mgroup != nullptr ? mgroup->thread(t).m_DcThreadFrames : 0u, size, shown(path).c_str());
        }
    }
    return !compressed || add_cram_group_stream(gen, *group, out_dir, top, error);
}

// ---- the sector family's top bitstream

// A dynamic block with frames, or null.
FBGEN_DBLOCK* with_frames(FBGEN_IBLOCK* block)
{
    auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block);
    return dblock != nullptr && dblock->get_number_of_frames() > 0 ? dblock : nullptr;
}

// The block `name` of the sector (x, y) of a grid when it has frames.
FBGEN_DBLOCK* sector_block(FBGEN_IGEN& gen, const char* grid, DWORD x, DWORD y, const char* name)
{
    FBGEN_IMBLOCK* sector = gen.get_meta_block(grid, x, y);
    FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
    return sector_gen != nullptr ? with_frames(sector_gen->get_block(name, false)) : nullptr;
}

// One more block group of the demo's composition: its type, and per
// decompressor thread the sectors (meta-blocks, whose block of the type's
// name feeds the group) or the blocks themselves.
struct DEMO_GROUP {
    std::string type;
    std::vector<std::pair<FBGEN_IMBLOCK*, DWORD>> sectors;
    std::vector<std::pair<FBGEN_IBLOCK*, DWORD>> blocks;
    std::vector<FBGEN_IBLOCK*> members;  // the blocks whose frames the group carries
    std::string placement;               // for the summary line
};

// The groups the sector family's blocks fit besides the CRAM group, in the
// demo's order: the SECTOR_ARRAY sectors' ERAM and REGSCAN blocks (column t
// on thread t, at most four a thread), the firmware block CNT_FW (thread 0),
// the IO sectors' memory-block (BRAM) blocks and transceiver (XCVR_AVMM)
// blocks (sector column t on thread t). A group is left out when a sector
// of its kind lacks frames or none has any.
std::vector<DEMO_GROUP> plan_groups(FBGEN_IGEN& gen)
{
    std::vector<DEMO_GROUP> groups;
    auto* array = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block("SECTOR_ARRAY", false));
    for (const char* type : {"ERAM", "REGSCAN"}) {
        DEMO_GROUP g{type, {}, {}, {}, {}};
        bool all = array != nullptr;
        for (DWORD t = 0; all && t < VL_MAX_DC_THREADS && t < array->x_sector_count(); ++t)
            for (DWORD y = 0; all && y < array->y_sector_count() && y < VL_MAX_BLOCKS_PER_THREAD; ++y) {
                FBGEN_DBLOCK* block = sector_block(gen, "SECTOR_ARRAY", t, y, type);
                all = block != nullptr;
                if (!all) break;
                g.sectors.emplace_back(gen.get_meta_block("SECTOR_ARRAY", t, y), t);
                g.members.push_back(block);
                g.placement += " SECTOR_ARRAY (" + std::to_string(t) + ", " + std::to_string(y) + ") on thread " +
                               std::to_string(t) + ";";
            }
        if (all && !g.members.empty()) groups.push_back(g);
    }
    if (FBGEN_DBLOCK* fw = with_frames(gen.get_block("CNT_FW", false))) {
        DEMO_GROUP g{"FW", {}, {{fw, 0}}, {fw}, " CNT_FW on thread 0;"};
        groups.push_back(g);
    }
    auto* io = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block("IO_ARRAY", false));
    const std::pair<const char*, const char*> io_kinds[] = {{"BRAM", "BRAM"}, {"XCVR", "XCVR_AVMM"}};
    for (const auto& [type, name] : io_kinds) {
        DEMO_GROUP g{type, {}, {}, {}, {}};
        for (DWORD x = 0; io != nullptr && x < io->x_sector_count() && x < VL_MAX_DC_THREADS; ++x)
            for (DWORD y = 0; y < io->y_sector_count() && y < VL_MAX_BLOCKS_PER_THREAD; ++y)
                if (FBGEN_DBLOCK* block = sector_block(gen, "IO_ARRAY", x, y, name)) {
                    g.blocks.emplace_back(block, x);
                    g.members.push_back(block);
                    g.placement += std::string(" IO_ARRAY (") + std::to_string(x) + ", " + std::to_string(y) + ") " +
                                   name + " on thread " + std::to_string(x) + ";";
                }
        if (!g.members.empty()) groups.push_back(g);
    }
    return groups;
}

// Collects one planned group compressed and adds its stream to the top
// bitstream ("group_<type>.descriptor" and ".pages").
bool add_demo_group(FBGEN_IGEN& gen, const DEMO_GROUP& plan, const std::string& out_dir, FBGEN_ITOP_BITSTREAM& top,
                    std::string& error)
{
    FBGEN_MGR_PARAM& param = *gen.get_mgr_param();
    param.group_option = true;  // copied by create_group
    param.use_literal_codebook = false;
    std::unique_ptr<FBGEN_IMBLOCK_GROUP> group(gen.create_group());
    group->set_group_type(plan.type, "");
    for (const auto& [sector, thread] : plan.sectors) group->add_mblock(sector, thread);
    for (const auto& [block, thread] : plan.blocks) group->add_dblock(block, thread);
    group->collect_data(false);
    std::printf("block group %s:%s", plan.type.c_str(), plan.placement.c_str());
    for (DWORD t = 0; t < VL_MAX_DC_THREADS; ++t)
        std::printf(" thread %u %u bytes%s", t, group->get_thread_size(t), t + 1 < VL_MAX_DC_THREADS ? "," : "\n");
    return add_group_stream(*group, out_dir, "group_" + plan.type, top, error);
}

// Every dynamic block with frames that no group carries, as bitfields of
// its own on routing 1: the top-level blocks in list order, then per grid
// (in list order) its sectors column by column, each sector's blocks in
// list order.
void add_ungrouped_blocks(FBGEN_IGEN& gen, const std::vector<FBGEN_IBLOCK*>& grouped, FBGEN_ITOP_BITSTREAM& top,
                          const std::string& where, std::vector<std::string>& names)
{
    fw_run_walk(
        gen,
        [&](FBGEN_IBLOCK* block) {
            FBGEN_DBLOCK* dblock = with_frames(block);
            if (dblock == nullptr || std::find(grouped.begin(), grouped.end(), block) != grouped.end()) return false;
            std::vector<BYTE> bytes(dblock->get_block_size());
            if (!bytes.empty()) dblock->read_block_data(bytes.data());
            add_pieces(top, bytes.data(), static_cast<DWORD>(bytes.size()), FBGEN_VL_ROUTING_1);
            std::string name;
            NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, dblock->block_type(), &name);
            names.push_back(where + name + " (" + std::to_string(bytes.size()) + " bytes)");
            return false;
        },
        [&](const std::string& grid, DWORD x, DWORD y, FBGEN_IGEN& sector) {
            add_ungrouped_blocks(sector, grouped, top, grid + "X" + std::to_string(x) + "Y" + std::to_string(y) + "/",
                                 names);
            return false;
        });
}

// The sector family's top bitstream behind the CRAM group's stream (already
// in `top`): the other groups the blocks fit, then every other dynamic
// block with frames as a bitfield of its own; merged and written to
// top.bin.
bool write_sector_top_bitstream(FBGEN_IGEN& gen, const std::string& out_dir, FBGEN_ITOP_BITSTREAM& top,
                                std::vector<FBGEN_IBLOCK*> grouped, std::string& error)
{
    for (const DEMO_GROUP& plan : plan_groups(gen)) {
        if (!add_demo_group(gen, plan, out_dir, top, error)) return false;
        grouped.insert(grouped.end(), plan.members.begin(), plan.members.end());
    }
    std::vector<std::string> names;
    add_ungrouped_blocks(gen, grouped, top, "", names);
    std::printf("blocks of no group, one bitfield each (routing 1): %zu\n", names.size());
    for (const std::string& name : names) std::printf("  %s\n", name.c_str());
    return finish_top_bitstream(top, out_dir + "/top.bin", error);
}

// The SECTOR_ARRAY sectors' CRAM blocks (the CRAM group's members).
std::vector<FBGEN_IBLOCK*> cram_group_members(FBGEN_IGEN& gen, FBGEN_EBLOCK& grid)
{
    std::vector<FBGEN_IBLOCK*> members;
    for (DWORD t = 0; t < VL_MAX_DC_THREADS && t < grid.x_sector_count(); ++t)
        for (DWORD y = 0; y < grid.y_sector_count() && y < VL_MAX_BLOCKS_PER_THREAD; ++y)
            if (FBGEN_DBLOCK* block = sector_block(gen, "SECTOR_ARRAY", t, y, "CRAM")) members.push_back(block);
    return members;
}

// ---- the report of the data set

// Per frame type: the dynamic blocks, their frames and bytes, over the
// generator and every sector of its grids.
struct FRAME_TYPE_TALLY {
    DWORD blocks = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
};

void tally_frame_types(FBGEN_IGEN& gen, std::map<UINT, FRAME_TYPE_TALLY>& tally)
{
    const std::map<FBGEN_IBLOCK*, std::string> grids = fw_run_grids_of(gen);
    for (DWORD i = 0; i < gen.max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen.get_block_by_index(i);
        if (auto* grid = dynamic_cast<FBGEN_EBLOCK*>(block); grid != nullptr && grids.count(block) != 0) {
            for (DWORD x = 0; x < grid->x_sector_count(); ++x)
                for (DWORD y = 0; y < grid->y_sector_count(); ++y) {
                    FBGEN_IMBLOCK* sector = grid->get_sector(x, y);
                    if (FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr)
                        tally_frame_types(*sector_gen, tally);
                }
            continue;
        }
        auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block);
        if (dblock == nullptr) continue;
        FRAME_TYPE_TALLY& t = tally[dblock->frame_type()];
        ++t.blocks;
        t.frames += dblock->get_number_of_frames();
        t.bytes += dblock->get_block_size();
    }
}

// The data set's report: per frame type of the dynamic blocks (sectors
// included) the blocks, frames and bytes; the manager statistics that
// differ from their defaults; the golden images written; the bitstream
// file with its size and SHA-256.
void print_report(FBGEN_IGEN& gen, const std::string& out_dir)
{
    std::printf("report:\n");
    std::map<UINT, FRAME_TYPE_TALLY> tally;
    tally_frame_types(gen, tally);
    for (const auto& [type, t] : tally) {
        std::string name;
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_FRAME, type, &name);
        std::printf("  frame type %s (%u): %u block(s), %llu frame(s), %llu bytes\n", name.c_str(), type, t.blocks,
                    static_cast<unsigned long long>(t.frames), static_cast<unsigned long long>(t.bytes));
    }
    print_statshare(*gen.get_mgr_statshare());
    fw_print_golden_images(out_dir + "/golden");
    fw_print_bitstream_file(out_dir + "/top.bin", shown(out_dir + "/top.bin"));
}

// ---- manifests

// fw_run --manifest <output directory> <manifest>
int write_manifest_command(const std::string& dir, const std::string& manifest)
{
    std::string error;
    // (Names in the folder another user may have chosen: written out.)
    if (!fw_write_manifest(dir, manifest, error)) return fail(fio_shown(error));
    // A manifest written to the process's standard output (/dev/stdout,
    // /dev/fd/1) holds the manifest alone: the line saying so goes to
    // standard error, where it does not make the manifest unreadable.
    struct stat written {};
    struct stat out {};
    const bool on_stdout = ::stat(manifest.c_str(), &written) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                           fio_same_object(written, out);
    std::fprintf(on_stdout ? stderr : stdout, "manifest of %s written to %s\n", fio_shown(dir).c_str(),
                 fio_shown(manifest).c_str());
    return tool_finish(kTool, 0);
}

// fw_run --check <manifest> <output directory>: 1 when a file differs.
int check_manifest_command(const std::string& manifest, const std::string& dir)
{
    std::string error;
    const int differences = fw_check_manifest(manifest, dir, error);
    if (differences < 0) return fail(fio_shown(error));
    return differences == 0 ? tool_finish(kTool, 0) : fail(fio_shown(dir + " does not match " + manifest));
}

// The refusal of an output that would replace a file the run reads, ""
// when none would: the outputs are put in place by their names, so the run
// file or a data file kept in the output folder `out` under the name of
// one of them would be lost. Each staged output's place in `out` is
// compared with the inputs by path and by the file it is. (A block's data
// files are firmware files, named ".hex", ".ihex" or ".rom" as no output
// is.)
std::string input_output_refusal(const FW_RUN_OUTPUTS& outputs, const std::string& out, const FW_RUN_DESCRIPTION& run)
{
    HOST_RUN_INPUTS inputs;
    inputs.add(run.path, "the run file (" + run.path + ")");
    inputs.add(run.family, "the family data (" + run.family + ")");
    inputs.add(run.device, "the device data (" + run.device + ")");
    // The staging folder is this run's own: its regular files are the
    // outputs (the lock files of the run's holds aside).
    std::error_code error;
    for (fs::recursive_directory_iterator it(outputs.dir(), error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || fw_is_lock_name(it->path().filename().string())) continue;
        const std::string file = fs::path(it->path()).lexically_relative(outputs.dir()).string();
        if (std::string refusal = inputs.refusal(out + "/" + file, "the output ",
                                                 "Keep the run's inputs under other names, or give the run another "
                                                 "output folder.");
            !refusal.empty())
            return refusal;
    }
    return "";
}

// The usage error of the first empty argument of a form's three (argv[1]
// to argv[3], the first an option word or the family data), "" when none
// is: an empty argument names no file or folder, and taken as a path it
// would lead to the working folder or the file system's root.
std::string empty_argument(char** argv)
{
    const std::string first = argv[1];
    std::vector<std::string> names = {"family data", "device data", "output directory"};
    if (first == "--run") names = {"", "run file", "output directory"};
    if (first == "--manifest") names = {"", "output directory", "manifest"};
    if (first == "--check") names = {"", "manifest", "output directory"};
    for (int i = 0; i < 3; ++i)
        if (argv[i + 1][0] == '\0' && !names[i].empty())
            return tool_empty_path("the " + names[i], names[i] == "output directory" ? "folder" : "file");
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    fio_guard_run("fw_run");
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(kTool);
    // --debug (first): the generator's debug lines up to level 2 are
    // printed on standard error as the host prints them.
    if (argc > 1 && std::string(argv[1]) == "--debug") {
        cfg_set_value("host_debug_print_level", "2");
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--manifest" || first == "--check") {
        if (argc != 4) return tool_usage_error(kTool, first + " takes two arguments");
        if (const std::string empty = empty_argument(argv); !empty.empty()) return tool_usage_error(kTool, empty);
        return first == "--manifest" ? write_manifest_command(argv[2], argv[3]) : check_manifest_command(argv[2], argv[3]);
    }
    const bool with_run = first == "--run";
    for (int i = with_run ? 2 : 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return tool_usage_error(kTool, std::string("unknown option ") + argv[i]);
    if (with_run && argc != 4) return tool_usage_error(kTool, "--run takes a run file and an output directory");
    if (!with_run && argc != 4) return tool_usage_error(kTool, "expected three arguments");
    if (const std::string empty = empty_argument(argv); !empty.empty()) return tool_usage_error(kTool, empty);
    std::string out_dir = argv[3];
    while (out_dir.size() > 1 && out_dir.back() == '/') out_dir.pop_back();

    std::string error;
    UINT die_type = 0;
    // Outlives the generator: the blocks point into its user data.
    FW_RUN_DESCRIPTION run;
    if (with_run) {
        if (!read_run(argv[2], run, die_type, error)) return fail(error);
    } else {
        run.family = argv[1];
        run.device = argv[2];
        if (!readable_data_set(run.family, run.device, die_type, error)) return fail(error);
    }
    // Everything is written under a staging folder and moved into the
    // output folder only when the whole run succeeded.
    FW_RUN_OUTPUTS outputs;
    g_outputs = &outputs;
    const bool opened = outputs.open(out_dir, error);
    for (const FIO_REPAIR& repair : outputs.repairs())
        std::printf("Repaired %s: %s\n", repair.folder.c_str(), repair.what.c_str());
    if (!opened) return fail(error);
    out_dir = outputs.dir();

    fw_run_apply_knobs(run);
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_igen());
    fw_run_apply_mgr_params(run, *gen->get_mgr_param());
    gen->set_family_pcf(run.family);
    gen->set_device_pcf(run.device);
    // As a host does: the device's die type is the device value.
    const FBGEN_ERROR_CODE code = gen->process_pcfs(false, false, false, nullptr, die_type);
    if (code != FBGEN_NO_ERROR) return fail("loading the configuration data failed with code " + std::to_string(code));
    fw_run_give_sector_mgr_params(*gen, run);
    FW_RUN_ENTRIES entries;
    if (!fw_run_give_block_inputs(*gen, run, entries, error)) return fail(error);
    if (FW_RUN_INPUT_REFUSAL refusal; fw_run_find_input_fault(*gen, entries, refusal)) {
        if (with_run) return fail(fw_run_refusal_text(run, refusal));
        // The form without a run file hands the blocks nothing.
        const std::string description = run_file_for(run.family, run.device);
        return fail(refusal.label + ": " + refusal.fault.text +
                    "; the form without a run description gives no block inputs: run " +
                    (description.empty() ? std::string("a run description that gives them (fw_run --run <run file> "
                                                       "<output directory>)")
                                         : "fw_run --run " + description + " <output directory>"));
    }
    if (FW_RUN_INPUT_REFUSAL refusal; fw_run_find_range_fault(*gen, run, refusal))
        return fail(fw_run_refusal_text(run, refusal));

    const bool processed = gen->do_all_blocks();
    if (processed && !fw_run_partial_ranges(*gen, run, error)) return fail(error);
    auto* sector_array = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
    const bool cram_frames = sector_array != nullptr && processed && sectors_have_cram_frames(*gen, *sector_array);
    const std::string dump_path = out_dir + "/blocks.txt";
    const std::size_t reports = msg_recorded_debug().size();
    fbgen_take_write_failures();
    gen->write_to_file(dump_path, FBGEN_OUTPUT_TEXT);
    if (const std::string failure = generator_write_failure("text dump"); !failure.empty()) return fail(failure);
    if (!generator_reports_since(reports).empty()) return fail("the text dump " + dump_path + " could not be written");
    gen->dump_expected_data(out_dir + "/golden");
    if (const std::string failure = generator_write_failure("golden image"); !failure.empty()) return fail(failure);

    std::printf("%u blocks, %u bytes\n", gen->max_block_index(), gen->bt_size());
    const std::map<FBGEN_IBLOCK*, std::string> grids = fw_run_grids_of(*gen);
    for (DWORD i = 0; i < gen->max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen->get_block_by_index(i);
        std::string name;
        if (auto grid = grids.find(block); grid != grids.end())
            name = grid->second;
        else
            NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, block->block_type(), &name);
        std::string frame_type;
        if (auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block))
            NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_FRAME, dblock->frame_type(), &frame_type);
        std::printf("  %2u  %-12s %3u bytes  %u frame(s)%s%s\n", i, name.c_str(), block->get_block_size(),
                    block->get_number_of_frames(), frame_type.empty() ? "" : "  frame type ", frame_type.c_str());
    }
    for (DWORD i = 0; i < gen->max_block_index(); ++i)
        if (auto grid = grids.find(gen->get_block_by_index(i)); grid != grids.end()) print_grid(*gen, grid->second);
    if (sector_array != nullptr) print_decomp_setup(*gen);
    std::printf("text dump: %s\ngolden images: %s/golden/\n", shown(dump_path).c_str(), shown(out_dir).c_str());
    std::vector<std::string> raw_files;
    if (!write_raw_frames(*gen, out_dir + "/frames", raw_files, error)) return fail(error);
    for (const std::string& path : raw_files) std::printf("raw frames: %s\n", shown(path).c_str());
    // A group's descriptor needs the family's header blocks, the compressed
    // group also the compressed-frame header block; the compressed CRAM
    // group's stream then leads the sector family's top bitstream.
    bool group_headers = cram_frames;
    for (const char* name : {"ACTION_HDR", "CNOC_HEADER", "CNT_HEADER", "ERAM_HEADER", "SECTOR_GROUP_ACTION",
                             "SECTOR_GROUP_HALF", "DC_THREAD_PARAMS"})
        group_headers = group_headers && gen->get_block(name, false) != nullptr;
    const bool headers = group_headers && gen->get_block("COMP_FRAME_HDR", false) != nullptr;
    if (!headers && !write_top_bitstream(*gen, out_dir + "/top.bin", error)) return fail(error);
    std::unique_ptr<FBGEN_ITOP_BITSTREAM> top(gen->create_top_bitstream());
    for (bool compressed : {false, true})
        if (group_headers && (!compressed || headers) &&
            !write_cram_group(*gen, *sector_array, out_dir, compressed, *top, error))
            return fail(error);
    if (headers &&
        !write_sector_top_bitstream(*gen, out_dir, *top, cram_group_members(*gen, *sector_array), error))
        return fail(error);
    print_report(*gen, out_dir);
    if (!processed) return fail("processing the blocks failed");
    // A run that posted an error moves nothing into place either.
    if (msg_posted_error_count() != 0) {
        say_left_alone();
        return tool_finish(kTool, 0, TOOL_NOTHING_PLACED);
    }
    // Nor does a run whose outputs would replace its inputs.
    if (const std::string refusal = input_output_refusal(outputs, argv[3], run); !refusal.empty())
        return fail(refusal);
    // Nor does a run whose report cannot be written to standard output.
    if (!tool_report_written(kTool)) {
        say_left_alone();
        return 1;
    }
    // The commit names the output folder's paths (and, when it could not
    // put a previous file back, where it keeps it).
    if (!outputs.commit(error)) {
        say_left_alone();
        return tool_fail(kTool, error);
    }
    // The names are the record's and the folder's: another user may have
    // chosen them, so they are shown with their control characters written
    // out.
    // A record may list any number of names: each kind is named up to
    // k_fw_named_at_most times, and the rest counted.
    const auto say_kept = [&](const std::vector<std::string>& files, const std::string& why) {
        for (std::size_t i = 0; i < files.size() && i < k_fw_named_at_most; ++i)
            std::printf("Kept %s: %s\n", fio_shown((fs::path(argv[3]) / files[i]).string()).c_str(), why.c_str());
        if (files.size() > k_fw_named_at_most)
            std::printf("Kept %zu more files in %s for the same reason: %s\n", files.size() - k_fw_named_at_most,
                        fio_shown(argv[3]).c_str(), why.c_str());
    };
    say_kept(outputs.kept(), "it changed since the run that wrote it, so it is not removed");
    say_kept(outputs.kept_of_other_users(), "it belongs to another user, so it is not removed");
    say_kept(outputs.kept_unread(), "reading it would take the run past " + std::to_string(outputs.unread_bytes()) +
                                        " bytes, the most it reads in all to compare files with a record this user's "
                                        "runs did not write, so it was not compared and is not removed");
    std::fflush(stdout);
    for (const std::string& line : outputs.warnings()) std::fprintf(stderr, "Warning: %s\n", line.c_str());
    return tool_finish(kTool, 0, TOOL_OUTPUTS_PLACED);
}
