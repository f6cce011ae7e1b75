#pragma once
// The manager of frame type VL_EXT_FILE: the block's content comes from
// outside the frame generator, so the manager makes no frames; it only
// checks that its block is wired to a configuration and a generator.
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_VL_EXT_FILE_MGR : public FBGEN_FRAME_MGR {
public:
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_potential_frames; }
    bool init() override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

private:
    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_potential_frames = 0;
    DWORD m_frame_count_override = 0;  // kept, not used
};
