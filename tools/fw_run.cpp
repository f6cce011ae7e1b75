// Runs the frame generator on a family and a device configuration data set,
// as a host tool of the suite does: loads both (with the device's die type
// as the device value), processes every block and writes the text dump of
// all blocks and the golden images of the dynamic blocks into a directory,
// then the blocks' bytes as a top bitstream.
//
//   fw_run <family data> <device data> <output directory>
//
// Writes "<output directory>/blocks.txt", one "<block>.img" per dynamic
// block under "<output directory>/golden/" (a directory per sector of a
// sector grid, "<grid>X<x>Y<y>") and "<output directory>/top.bin", and
// prints a summary of the blocks, of every grid's sectors and of the top
// bitstream. On a family with a SECTOR_ARRAY grid whose sectors' CRAM
// blocks are external-file blocks, it gives each such block BROW_SIZE x
// BROW_FRAME_SIZE frames of (DRAS 0 + DRAS 1) / 8 bytes from a fixed-seed
// generator (mostly zero bytes with random runs), gathers the CRAM blocks
// of the grid's first column on decompressor thread 0 and of its second
// column on thread 1 into a block group, prints per thread its blocks,
// frames and bytes, and writes each thread's uncompressed data to
// "<output directory>/thread<t>.bin". Exit code 0 on success, 1 on bad input, a failed run or an
// output file that could not be written (named in the last line), 2 on a
// malformed command line; broken per-sector data stops the generator
// (exit code 2) after progdata's reason on standard error.
#include "blockhash/blockhash.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_vl_top_bitstream.h"
#include "pathworks/pathworks.h"
#include "progdata/progdata.h"
#include "tools/tool_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

namespace {

const TOOL_INFO kTool = {"fw_run", "fw_run <family data> <device data> <output directory>"};

int fail(const std::string& text) { return tool_fail(kTool, text); }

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
bool readable_data(const std::string& path, std::string& error, UINT* die_type = nullptr)
{
    if (!FIO_FILE_SYSTEM::exists(path)) {
        error = "no such file: " + path;
        return false;
    }
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, false));
    if (!info) {
        error = NPCF_DATA_SERVER::last_error();
        return false;
    }
    if (die_type != nullptr && info->get_device_info() != nullptr) *die_type = info->get_device_info()->get_device_type();
    return true;
}

// The top bitstream of the blocks: each block's bytes (blocks of size 0
// left out) as hashed bitfields of routing 1 of at most 4096 bytes, merged
// into 4096-byte chunks with SHA-256 hash blocks and written raw to `path`.
// Prints one summary line; false when the file cannot be written.
bool write_top_bitstream(FBGEN_IGEN& gen, const std::string& path)
{
    constexpr DWORD chunk = 4096;
    std::unique_ptr<FBGEN_ITOP_BITSTREAM> top(gen.create_top_bitstream());
    for (DWORD i = 0; i < gen.max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen.get_block_by_index(i);
        const DWORD size = block->get_block_size();
        if (size == 0) continue;
        std::vector<BYTE> bytes(size);
        block->read_block_data(bytes.data());
        for (DWORD at = 0; at < size; at += chunk) {
            const DWORD length = std::min(chunk, size - at);
            BYTE* piece = new BYTE[length];
            std::copy(bytes.begin() + at, bytes.begin() + at + length, piece);
            top->add_bitfield(piece, length, FBGEN_VL_ROUTING_1, true, true);
        }
    }
    const DWORD before = top->get_bitfield_count();
    if (before == 0) {
        std::printf("top bitstream: no block data, nothing written\n");
        return true;
    }
    const std::vector<DWORD> inserted = top->merge_by_routing(chunk, 0, before - 1, true, FBGEN_SHA_256);
    const DWORD after = top->get_bitfield_count();
    if (!top->write_to_file(path, FBGEN_OUTPUT_BINARY, 0, after - 1, false)) return false;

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
    std::printf("top bitstream: %s\n", path.c_str());
    return true;
}

// The embedded blocks that form sector grids, by name.
const char* const k_grid_names[] = {"SECTOR_ARRAY", "AIB_ARRAY",    "IO_ARRAY",  "UIB_ARRAY", "DIB_ARRAY",
                                    "ESRAM_ARRAY",  "CRYPTO_ARRAY", "HNOC_ARRAY", "CSSM_ARRAY"};

std::map<FBGEN_IBLOCK*, std::string> grids_of(FBGEN_IGEN& gen)
{
    std::map<FBGEN_IBLOCK*, std::string> grids;
    for (const char* name : k_grid_names)
        if (auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block(name, false))) grids[grid] = name;
    return grids;
}

// A grid's size and, per sector, its place, type, device file and CNOC position.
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
        }
    }
}

// The CRAM block of a sector of the grid when its content comes from
// outside the generator (frame type VL_EXT_FILE); null otherwise.
FBGEN_DBLOCK* external_cram(FBGEN_IGEN& gen, DWORD x, DWORD y)
{
    FBGEN_IMBLOCK* sector = gen.get_meta_block("SECTOR_ARRAY", x, y);
    FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
    auto* cram = sector_gen != nullptr ? dynamic_cast<FBGEN_DBLOCK*>(sector_gen->get_block("CRAM", false)) : nullptr;
    return cram != nullptr && cram->frame_type() == NPCF_FRAME_VL_EXT_FILE ? cram : nullptr;
}

// Frames for the external CRAM blocks of the grid's sectors: mostly zero
// bytes with runs of random bytes, from a fixed seed. Answers whether
// every sector's CRAM block was filled.
bool fill_cram_frames(FBGEN_IGEN& gen, FBGEN_EBLOCK& grid)
{
    std::mt19937 random(20261214);
    const DWORD frames = grid.get_arg_value("BROW_SIZE", 0, 0) * grid.get_arg_value("BROW_FRAME_SIZE", 0, 0);
    for (DWORD y = 0; y < grid.y_sector_count(); ++y) {
        for (DWORD x = 0; x < grid.x_sector_count(); ++x) {
            FBGEN_DBLOCK* cram = external_cram(gen, x, y);
            if (cram == nullptr) return false;
            const DWORD bytes = (cram->get_param_value("DRAS", 0) + cram->get_param_value("DRAS", 1)) / 8;
            cram->clear_frames();
            for (DWORD f = 0; f < frames; ++f) {
                auto* data = new BYTE[bytes]();
                for (DWORD k = 0; k < bytes; ++k)
                    if (random() % 4 == 0) data[k] = static_cast<BYTE>(random());
                auto* frame = new FBGEN_FRAME();
                frame->add_segment(new FBGEN_FRAME_SEGMENT(1, bytes, data));
                cram->add_frame(frame);
            }
        }
    }
    return true;
}

// The CRAM block group of the grid's first two columns (column t on thread
// t), collected uncompressed: prints each thread and writes its data.
bool write_cram_group(FBGEN_IGEN& gen, FBGEN_EBLOCK& grid, const std::string& out_dir, std::string& error)
{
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
    std::printf("block group CRAM, uncompressed:\n");
    for (DWORD t = 0; t < VL_MAX_DC_THREADS; ++t) {
        const DWORD size = group->get_thread_size(t);
        std::vector<BYTE> data(size);
        group->get_thread_data(data.data(), size, t);
        const std::string path = out_dir + "/thread" + std::to_string(t) + ".bin";
        const bool written = fio_write_file(
            FIO_PATH(path),
            [&](std::ostream& out) {
                out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
                return static_cast<bool>(out);
            },
            &error);
        if (!written) return false;
        std::printf("  thread %u: %llu blocks%s, %u frames, %u bytes: %s\n", t,
                    static_cast<unsigned long long>(group->group_num_blocks(t)), sectors[t].c_str(),
                    mgroup != nullptr ? mgroup->thread(t).m_DcThreadFrames : 0u, size, path.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(kTool);
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return tool_usage_error(kTool, std::string("unknown option ") + argv[i]);
    if (argc != 4) return tool_usage_error(kTool, "expected three arguments");
    const std::string family = argv[1];
    const std::string device = argv[2];
    std::string out_dir = argv[3];
    while (out_dir.size() > 1 && out_dir.back() == '/') out_dir.pop_back();

    std::string error;
    UINT die_type = 0;
    if (!readable_data(family, error) || !readable_data(device, error, &die_type)) return fail(error);
    if (!FIO_FILE_SYSTEM::mkdir(out_dir)) return fail("cannot create the directory " + out_dir);

    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_igen());
    gen->set_family_pcf(family);
    gen->set_device_pcf(device);
    // As a host does: the device's die type is the device value.
    const FBGEN_ERROR_CODE code = gen->process_pcfs(false, false, false, nullptr, die_type);
    if (code != FBGEN_NO_ERROR) return fail("loading the configuration data failed with code " + std::to_string(code));

    const bool processed = gen->do_all_blocks();
    auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
    // The sectors' external CRAM blocks get their frames here, as a host
    // gives them content from outside the generator.
    const bool cram_frames = grid != nullptr && processed && fill_cram_frames(*gen, *grid);
    const std::string dump_path = out_dir + "/blocks.txt";
    const std::size_t reports = msg_recorded_debug().size();
    gen->write_to_file(dump_path, FBGEN_OUTPUT_TEXT);
    if (!generator_reports_since(reports).empty()) return fail("the text dump " + dump_path + " could not be written");
    gen->dump_expected_data(out_dir + "/golden");

    std::printf("%u blocks, %u bytes\n", gen->max_block_index(), gen->bt_size());
    const std::map<FBGEN_IBLOCK*, std::string> grids = grids_of(*gen);
    for (DWORD i = 0; i < gen->max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen->get_block_by_index(i);
        std::string name;
        if (auto grid = grids.find(block); grid != grids.end())
            name = grid->second;
        else
            NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, block->block_type(), &name);
        std::printf("  %2u  %-12s %3u bytes  %u frame(s)\n", i, name.c_str(), block->get_block_size(),
                    block->get_number_of_frames());
    }
    for (DWORD i = 0; i < gen->max_block_index(); ++i)
        if (auto grid = grids.find(gen->get_block_by_index(i)); grid != grids.end()) print_grid(*gen, grid->second);
    std::printf("text dump: %s\ngolden images: %s/golden/\n", dump_path.c_str(), out_dir.c_str());
    if (!write_top_bitstream(*gen, out_dir + "/top.bin")) return fail("cannot write " + out_dir + "/top.bin");
    if (cram_frames && !write_cram_group(*gen, *grid, out_dir, error)) return fail(error);
    if (!processed) return fail("processing the blocks failed");
    return tool_finish(kTool, 0);
}
