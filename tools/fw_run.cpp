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
// prints a summary of the blocks, of every grid's sectors, of the
// decompressor's set-up data (with a sector array) and of the top
// bitstream. Exit code 0 on success, 1 on bad input, a failed run or an
// output file that could not be written (named in the last line), 2 on a
// malformed command line; broken per-sector data stops the generator
// (exit code 2) after progdata's reason on standard error.
#include "blockhash/blockhash.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_eblock.h"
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
    std::vector<UINT> types;
    gen.get_tolvane_codebook_types(types);
    for (UINT type : types)
        std::printf("  codebook %s: %u bytes\n", block_name(type).c_str(), gen.get_tolvane_codebook_size(type));
    if (types.empty() || gen.get_tolvane_codebook_size(types.front()) == 0) return;
    std::vector<BYTE> record(gen.get_decomp_setup_size(false));
    gen.copy_decomp_setup(record.data(), static_cast<DWORD>(record.size()), 0, nullptr, types.front(), false);
    std::printf("  set-up record of the %s codebook on thread 0:", block_name(types.front()).c_str());
    for (std::size_t at = 0; at + 4 <= record.size(); at += 4)
        std::printf(" %u", static_cast<DWORD>(record[at] | record[at + 1] << 8 | record[at + 2] << 16) |
                               static_cast<DWORD>(record[at + 3]) << 24);
    std::printf("\n");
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
    if (gen->get_block("SECTOR_ARRAY", false) != nullptr) print_decomp_setup(*gen);
    std::printf("text dump: %s\ngolden images: %s/golden/\n", dump_path.c_str(), out_dir.c_str());
    if (!write_top_bitstream(*gen, out_dir + "/top.bin")) return fail("cannot write " + out_dir + "/top.bin");
    if (!processed) return fail("processing the blocks failed");
    return tool_finish(kTool, 0);
}
