#pragma once
// The abstract frame manager. A dynamic block makes exactly one, chosen by
// its frame type, owns it and reaches it only through these operations;
// the manager turns the block's configuration, user data and instructions
// into frames that it stores in the block. The base holds no data.
#include "framewright/fbgen_input_fault.h"
#include "hostsim_types.h"

#include <cstdint>
#include <string>

class FBGEN_DBLOCK;
class FBGEN_BLOCK_CONFIG;

class FBGEN_FRAME_MGR {
public:
    FBGEN_FRAME_MGR() = default;
    FBGEN_FRAME_MGR(const FBGEN_FRAME_MGR&) = delete;
    FBGEN_FRAME_MGR& operator=(const FBGEN_FRAME_MGR&) = delete;
    virtual ~FBGEN_FRAME_MGR() = default;

    virtual bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) = 0;
    virtual bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) = 0;
    virtual void set_block(FBGEN_DBLOCK* block) = 0;
    virtual FBGEN_DBLOCK* get_block() = 0;
    virtual DWORD get_number_of_potential_frames() = 0;
    virtual bool init() = 0;
    virtual void set_random_filler(WORD filler) = 0;
    virtual void overwrite_frame_count(DWORD count) = 0;
    virtual void dump_expected_data(const std::string& path) = 0;
    virtual void register_2d_engine(FBGEN_DBLOCK* /*block*/) {}
    virtual DWORD get_user_data_lfsr(FBGEN_DBLOCK* /*block*/, DWORD, DWORD, std::uint64_t, DWORD) { return 0; }
    // After init: the host's inputs of the block (user data, files, the
    // programming sequence, custom frame sizes and the manager parameters
    // it reads) against what processing takes; the first that does not
    // fit, or none. Not one of the slots the catalogue calls.
    virtual FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& /*block*/) const { return {}; }
    // The same for the range of a partial run (after process): a range that
    // partial_process would stop on, or none. A range that it only
    // refuses (false) is not a fault here.
    virtual FBGEN_INPUT_FAULT check_range(DWORD /*start*/, DWORD /*end*/) { return {}; }
};

// The manager of a frame type (4-34), not yet attached to a block; the
// caller owns it. Any other type is the internal error "Unsupported
// Dynamic Block".
FBGEN_FRAME_MGR* fbgen_new_frame_mgr(UINT frame_type);
