// The SSM parameters manager on arbitrary configuration data: the input is
// an optional first line "mode <firmware type> <layout variant> <no packet
// headers> <s4 4-bit>", then a top device text, optionally followed by a
// line "---" and the text of the "cl" sector device (the rest of the
// sample's per-sector files and its SSM family stay). A top device text
// that is empty takes the sample's. The generator loads the data and
// processes the FW_PARAMS block with the mode (firmware type 0 and the
// sample's settings without a mode line).
#include "common/fuzz_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string k_sample_dir = FW_SAMPLES_DIR "/pcf/varlo";

// The working directory with the sample's SSM family and per-sector files.
const std::string& ssm_dir()
{
    static const std::string dir = [] {
        fs::path d = fs::path(fuzz::scratch_dir()) / "ssm";
        fs::create_directories(d);
        for (const char* name : {"varlo_ssm_family_npcf.ddb", "varlo_sector_family_npcf.ddb", "vl_sector_f1.ddb"})
            fs::copy_file(fs::path(k_sample_dir) / name, d / name, fs::copy_options::overwrite_existing);
        return d.string();
    }();
    return dir;
}

struct MODE {
    int fw_type = 0;
    int layout_variant = 0;
    int no_packet_headers = 1;
    int s4_4bit = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = ssm_dir();
    fuzz::run([&] {
        std::string input = fuzz::text(data, size);
        MODE mode;
        if (input.rfind("mode ", 0) == 0) {
            const std::size_t end = input.find('\n');
            const std::string line = input.substr(0, end);
            std::sscanf(line.c_str(), "mode %d %d %d %d", &mode.fw_type, &mode.layout_variant,
                        &mode.no_packet_headers, &mode.s4_4bit);
            input = end == std::string::npos ? std::string() : input.substr(end + 1);
        }
        std::string device_text = input;
        std::string sector_text = fuzz::read_file(k_sample_dir + "/vl_sector_cl.ddb");
        const std::size_t separator = input.find("---\n");
        if (separator != std::string::npos && (separator == 0 || input[separator - 1] == '\n')) {
            device_text = input.substr(0, separator);
            sector_text = input.substr(separator + 4);
        }
        if (device_text.empty()) device_text = fuzz::read_file(k_sample_dir + "/vl4_npcf.ddb");
        fuzz::write_file(dir + "/top_device.ddb", device_text);
        fuzz::write_file(dir + "/vl_sector_cl.ddb", sector_text);

        std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
        gen->set_family_pcf(dir + "/varlo_ssm_family_npcf.ddb");
        gen->set_device_pcf(dir + "/top_device.ddb");
        if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_VL4) != FBGEN_NO_ERROR) return;
        FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
        param.stream_mode = mode.fw_type;
        param.layout_variant = mode.layout_variant;
        param.no_packet_headers = mode.no_packet_headers;
        param.s4_4bit = mode.s4_4bit != 0;
        auto* block = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block("FW_PARAMS", false));
        if (block == nullptr || !block->process(false)) return;
        for (DWORD i = 0; i < block->get_number_of_frames(); ++i) {
            std::string bytes(block->get_frame_size(i), '\0');
            block->get_frame_data(i, reinterpret_cast<BYTE*>(bytes.data()));
        }
    });
    return 0;
}
