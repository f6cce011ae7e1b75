#pragma once
// Stands in the catalogue for a frame type whose manager is not part of
// this build. Its `init` fails, so loading data that needs it ends with
// the frame-manager error; it never makes frames: processing fails and the
// golden image is an internal error. Each manager that lands replaces its
// entry in the catalogue.
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_UNAVAILABLE_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    explicit FBGEN_UNAVAILABLE_FRAME_MGR(UINT frame_type) : m_frame_type(frame_type) {}

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return 0; }
    bool init() override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string& path) override;

    UINT frame_type() const { return m_frame_type; }

private:
    // Tells the debug channel (level 0) why nothing happens.
    void report(const char* operation) const;

    UINT m_frame_type;
    FBGEN_DBLOCK* m_block = nullptr;
};
