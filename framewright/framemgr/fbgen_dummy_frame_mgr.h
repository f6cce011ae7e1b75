#pragma once
// The manager of the frame types for which the generator builds nothing
// (TK_ESRAM_BBUS, GH_ESRAM_BBUS): every operation succeeds and does
// nothing; processing leaves the block's frames as they are.
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_DUMMY_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    bool process(FBGEN_DBLOCK*, FBGEN_BLOCK_CONFIG*) override { return true; }
    bool partial_process(FBGEN_DBLOCK*, FBGEN_BLOCK_CONFIG*, DWORD, DWORD) override { return true; }
    void set_block(FBGEN_DBLOCK*) override {}
    FBGEN_DBLOCK* get_block() override { return nullptr; }
    DWORD get_number_of_potential_frames() override { return 0; }
    bool init() override { return true; }
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}
};
