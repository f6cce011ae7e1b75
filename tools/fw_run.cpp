// Runs the frame generator on a family and a device configuration data set,
// as a host tool of the suite does: loads both (with the device's die type
// as the device value), processes every block and writes the text dump of
// all blocks and the golden images of the dynamic blocks into a directory.
//
//   fw_run <family data> <device data> <output directory>
//
// Writes "<output directory>/blocks.txt" and one "<block>.img" per dynamic
// block under "<output directory>/golden/" (a directory per sector of a
// sector grid, "<grid>X<x>Y<y>"), and prints a summary of the blocks and of
// every grid's sectors. Exit code 0 on success, 1 on bad input or a failed
// run; broken per-sector data stops the generator (exit code 2) after
// progdata's reason on standard error.
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_eblock.h"
#include "pathworks/pathworks.h"
#include "progdata/progdata.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

int fail(const std::string& text)
{
    std::fprintf(stderr, "fw_run: %s\n", text.c_str());
    return 1;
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return fail("usage: fw_run <family data> <device data> <output directory>");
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
    gen->write_to_file(dump_path, FBGEN_OUTPUT_TEXT);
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
    if (!processed) return fail("processing the blocks failed");
    return 0;
}
