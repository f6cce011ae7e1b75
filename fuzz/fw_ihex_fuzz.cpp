// Firmware files in the hexadecimal object-file format. The first five
// bytes choose the settings (loader mode, stream_mode, fw_chunk_size and
// the fw_sizes entry), the rest is the file: read from memory, assembled
// into an image (the area of the transceiver PHY manager's limit), then
// processed by the transceiver PHY manager and by the firmware-file
// manager's frame program. The sample files among the seeds give their
// first five characters as settings (their first line is then skipped as
// a line without ':'), the rest of them is read as it stands.
#include "common/firmware_block.h"
#include "common/fuzz_support.h"
#include "framewright/framemgr/fbgen_fw_reader.h"
#include "framewright/framemgr/fbgen_vl_fw_xcvr_phy_frame_mgr.h"

#include <cstdio>

namespace {

constexpr std::size_t k_settings = 5;
constexpr std::int32_t k_stream_modes[] = {0, 4, 6, 7, 12, 15};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        if (size < k_settings) return;
        const std::uint8_t* text = data + k_settings;
        const std::size_t length = size - k_settings;

        // The reader on memory and the image it gives.
        std::string copy(reinterpret_cast<const char*>(text), length);
        if (std::FILE* file = fmemopen(copy.data(), copy.size(), "r")) {
            FBGEN_FW_RECORDS records;
            DWORD last_address = 0;
            DWORD last_length = 0;
            const FBGEN_FW_SOURCE source{"firmware.hex", FBGEN_VL_FW_XCVR_PHY_FRAME_MGR::k_image_limit};
            const bool read = fbgen_read_ihex(file, source, records, last_address, last_length);
            std::fclose(file);
            if (read) (void)fbgen_fw_assemble_image(records);
        }

        // Both managers on the same bytes as a file. The area is bounded
        // here, as a host bounds what it asks for: at most 1 MiB past the
        // head of stream_mode 12.
        const std::string path = fuzz::write_input("firmware.hex", text, length);
        FBGEN_MGR_PARAM& param = *fuzz::firmware_gen().get_mgr_param();
        param.stream_mode = k_stream_modes[data[1] % (sizeof k_stream_modes / sizeof k_stream_modes[0])];
        param.fw_chunk_size = 64u * data[2];
        param.fw_sizes = {(DWORD(data[3]) | DWORD(data[4]) << 8) * 16u};
        param.layout_variant = data[0] >> 7;
        param.fw_xcvr_phy_option = data[3];
        fuzz::process_firmware_block(NPCF_BLOCK_PHY_CAL, NPCF_FRAME_VL_FW_XCVR_PHY, 0, path);
        fuzz::process_firmware_block(NPCF_BLOCK_CNT_FW, NPCF_FRAME_VL_FW_FILE, data[0] & 3, path);
    });
    return 0;
}
