// ROM firmware files (one 12-bit word per line): read from memory,
// assembled into an image, and processed by the firmware-file manager in
// loader mode 1 with an area that fits the image.
#include "common/firmware_block.h"
#include "common/fuzz_support.h"
#include "framewright/framemgr/fbgen_fw_reader.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::string copy = fuzz::text(data, size);
        FBGEN_FW_RECORDS records;
        if (std::FILE* file = fmemopen(copy.data(), copy.size(), "r")) {
            DWORD last_address = 0;
            DWORD last_length = 0;
            const bool read = fbgen_read_rom(file, FBGEN_FW_SOURCE{"firmware.rom"}, records, last_address, last_length);
            std::fclose(file);
            if (read) (void)fbgen_fw_assemble_image(records);
        }

        const std::string path = fuzz::write_input("firmware.rom", data, size);
        FBGEN_MGR_PARAM& param = *fuzz::firmware_gen().get_mgr_param();
        param.fw_chunk_size = 256;
        param.fw_sizes = {static_cast<DWORD>(records.image_end())};
        fuzz::process_firmware_block(NPCF_BLOCK_CNT_FW, NPCF_FRAME_VL_FW_FILE, 1, path);
    });
    return 0;
}
