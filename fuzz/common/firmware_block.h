#pragma once
// The firmware managers over a file of the fuzz input: a dynamic block of
// the given frame type and loader mode on a generator of its own (no
// configuration data needed), handed the file with set_data_from_file and
// processed; every frame made is read back.
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"

#include <string>
#include <vector>

namespace fuzz {

// The generator whose manager parameters the target sets (made once).
inline FBGEN_GEN& firmware_gen()
{
    static FBGEN_GEN* gen = new FBGEN_GEN();
    return *gen;
}

inline void process_firmware_block(NPCF_BLOCK_TYPE block_type, NPCF_FRAME_TYPE frame_type, DWORD mode,
                                   const std::string& path)
{
    FBGEN_DBLOCK block(block_type, &firmware_gen());
    auto* info = new FRAME_INFO();
    info->frame_type = frame_type;
    info->mode = mode;
    block.set_frame_info(info);
    block.set_data_from_file(FBGEN_BLOCK_DATA_TYPE(0), path);
    if (!block.init_frame_mgr()) return;
    (void)block.process(false);
    std::vector<BYTE> bytes;
    for (DWORD i = 0; i < block.get_number_of_frames(); ++i) {
        bytes.resize(block.get_frame_size(i));
        block.get_frame_data(i, bytes.data());
    }
}

}  // namespace fuzz
