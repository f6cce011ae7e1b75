// The sector grid on arbitrary top-level data: the input is a top family
// text and a top device text separated by a line "---" (without that line
// the whole input is the device text and the sample's family is used). Both
// are written beside copies of the sample's per-sector files; the generator
// loads them, builds and loads every grid, processes all blocks and reads
// every embedded block's parameters and arguments by name, then the S4
// set-up table and every literal codebook with its set-up record.
#include "common/fuzz_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_eblock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string k_sample_dir = FW_SAMPLES_DIR "/pcf/varlo";
constexpr DWORD k_max_codebook_bytes = 1u << 20;

// The working directory with the per-sector files of the sample.
const std::string& grid_dir()
{
    static const std::string dir = [] {
        fs::path d = fs::path(fuzz::scratch_dir()) / "grid";
        fs::create_directories(d);
        for (const auto& entry : fs::directory_iterator(k_sample_dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "varlo_family_npcf.ddb" && name != "vl5_npcf.ddb")
                fs::copy_file(entry.path(), d / name, fs::copy_options::overwrite_existing);
        }
        return d.string();
    }();
    return dir;
}

void read_by_name(FBGEN_EBLOCK& grid)
{
    for (const char* parameter : {"ARRAY_COUNT", "ARRAY_TYPE", "LSM_DELAY_WRITE", "GZIP_TOLVANE_LITERALS_CRAM"}) {
        const DWORD size = grid.get_param_size(parameter);
        if (size > 0) (void)grid.get_param_value(parameter, size - 1);
    }
    if (grid.get_param_size("LSM_DELAY_WRITE") > 0)
        (void)grid.get_param_value("LSM_DELAY_WRITE", std::string("CRAM_INTER_FRAME_DELAY_PR_vl5"));
    for (const char* argument : {"CNOC_ADDRESSES", "BROW_SIZE", "BROW_FRAME_SIZE", "NOP_CNOC_ADDRESSES"}) {
        if (!grid.arg_exists(argument)) continue;
        DWORD width = 0;
        const DWORD depth = grid.get_arg_depth(argument, width);
        (void)grid.get_arg_size(argument);
        if (depth > 0 && grid.get_arg_width(argument) > 0) (void)grid.get_arg_value(argument, depth - 1, width - 1);
    }
    for (DWORD y = 0; y < grid.y_sector_count(); ++y)
        for (DWORD x = 0; x < grid.x_sector_count(); ++x) (void)grid.get_sector(x, y)->generator();
}

// The decompressor's set-up data of what loaded, each part in a run of its
// own so a stop in one leaves the others read.
void read_decomp_setup(FBGEN_GEN& gen)
{
    fuzz::run([&] {
        const DWORD size = gen.get_s4_setup_size();
        if (size == 0) return;
        std::vector<BYTE> table(size);
        gen.copy_s4_setup(table.data(), size);
    });
    fuzz::run([&] {
        std::vector<UINT> types;
        gen.get_tolvane_codebook_types(types);
        for (UINT type : types) {
            // A codebook is as long as its parameter says (up to progdata's
            // bound of values per file): large ones are left unread here.
            const DWORD size = gen.get_tolvane_codebook_size(type);
            if (size == 0 || size > k_max_codebook_bytes) continue;
            std::vector<BYTE> book(size);
            (void)gen.copy_tolvane_codebook(book.data(), size, type, true);
            std::vector<BYTE> record(gen.get_decomp_setup_size(true));
            (void)gen.copy_decomp_setup(record.data(), static_cast<DWORD>(record.size()), 1, nullptr, type, true);
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = grid_dir();
    std::unique_ptr<FBGEN_GEN> gen;
    fuzz::run([&] {
        const std::string input = fuzz::text(data, size);
        std::string family_text;
        std::string device_text;
        const std::size_t separator = input.find("\n---\n");
        if (input.rfind("---\n", 0) == 0) {
            device_text = input.substr(4);
        } else if (separator != std::string::npos) {
            family_text = input.substr(0, separator);
            device_text = input.substr(separator + 5);
        } else {
            family_text = fuzz::read_file(k_sample_dir + "/varlo_family_npcf.ddb");
            device_text = input;
        }
        fuzz::write_file(dir + "/top_family.ddb", family_text);
        fuzz::write_file(dir + "/top_device.ddb", device_text);

        gen.reset(new FBGEN_GEN());
        gen->set_family_pcf(dir + "/top_family.ddb");
        gen->set_device_pcf(dir + "/top_device.ddb");
        if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_VL5) == FBGEN_NO_ERROR) (void)gen->do_all_blocks();
        for (DWORD i = 0; i < gen->max_block_index(); ++i)
            if (auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block_by_index(i))) read_by_name(*grid);
    });
    if (gen) read_decomp_setup(*gen);
    return 0;
}
