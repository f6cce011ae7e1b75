#pragma once
// The run description of fw_run (schema tools/runfile/fw_run_input.proto):
// the family and device files, manager parameters by field name, knobs and
// per-block inputs (user data, second data, custom frame sizes, hard-IP
// variant, programming sequence, data files, partial runs), read and checked before any
// generator is made. Every refusal is "<file>:<line>: <message>", but
// those of the file as a whole: "<file>: the run file is empty: ...",
// "<file>: the run file lacks its required field device" (a message in it
// that lacks one is said at its line: "<file>:<line>: knob lacks its
// required field value").
//
//   fw_run_read      reads and checks the file alone (names, values,
//                    limits, that named files exist);
//   fw_run_check_data  checks the blocks and sectors against the loaded
//                    family and device data;
//   fw_run_fault_line  the line of an input that a block's own check
//                    (FBGEN_DBLOCK::check_inputs) refused;
//   fw_run_apply_mgr_params / fw_run_apply_knobs  hand the settings over.
#include "framewright/fbgen_input_fault.h"
#include "framewright/fbgen_mgr_param.h"
#include "progdata/progdata.h"
#include "records/programming_sequence.pb.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Bits of one slot's user data and of all user data of a run file: a run
// file asking for more is refused rather than allocated.
inline constexpr std::uint32_t k_fw_run_max_user_bits = 1u << 26;
// The one knob of the host a run sets besides the frame generator's
// (fbgen_...): the highest level of debug lines printed.
inline constexpr const char* k_fw_run_debug_knob = "host_debug_print_level";
inline constexpr std::uint64_t k_fw_run_max_total_user_bits = std::uint64_t(1) << 28;
// Values of one manager-parameter list, custom frame sizes and partial runs
// of a block.
inline constexpr std::uint32_t k_fw_run_max_list_values = 1u << 20;
// A firmware area (an entry of fw_sizes): the firmware manager allocates
// an image of its size (16 MiB more for stream_mode 12) and cuts it into
// frames; 16 MiB is the transceiver PHY manager's image limit too.
inline constexpr std::uint64_t k_fw_run_max_fw_area = std::uint64_t(1) << 24;
// The chunks, each a frame of its own, that fw_chunk_size cuts one
// firmware area into.
inline constexpr std::uint64_t k_fw_run_max_fw_chunks = std::uint64_t(1) << 16;

struct FW_RUN_USER_DATA {
    int line = 0;
    int slot = 0;  // FBGEN_BLOCK_DATA_TYPE
    std::vector<BYTE> bytes;
    DWORD bits = 0;
    bool has_second = false;
    std::vector<BYTE> second;
};

struct FW_RUN_DATA_FILE {
    int line = 0;
    int slot = 0;  // FBGEN_BLOCK_DATA_TYPE
    std::string path;  // resolved
};

struct FW_RUN_BLOCK {
    int line = 0;
    std::string block_type;
    UINT block_value = 0;
    // A sector block: the grid's embedded block and the sector.
    bool in_sector = false;
    std::string embedded_block;
    UINT embedded_value = 0;
    DWORD column = 0;
    DWORD row = 0;
    std::vector<FW_RUN_USER_DATA> user_data;
    std::vector<DWORD> custom_frame_sizes;
    std::vector<int> custom_frame_size_lines;
    bool has_variant = false;
    std::string variant;
    std::unique_ptr<PB::BLOCKS_PROGRAMMING_SEQUENCE> programming_sequence;
    // Lines of the sequence's parts by (block, section, address section),
    // -1 below the depth: (-1, -1, -1) is the field itself.
    std::map<std::array<int, 3>, int> sequence_lines;
    std::vector<FW_RUN_DATA_FILE> data_files;
    // Partial runs after the full run: frames start to end.
    std::vector<std::pair<DWORD, DWORD>> partial_ranges;
    std::vector<int> partial_lines;

    // "CRAM" or "SECTOR_ARRAY (1, 0) CRAM".
    std::string label() const;
};

struct FW_RUN_MGR_SETTING {
    int line = 0;
    int field = 0;          // index into the field table
    UINT block_value = 0;   // per-block-type arrays
    std::vector<std::int64_t> values;
    std::vector<int> value_lines;
};

struct FW_RUN_DESCRIPTION {
    std::string path;    // the run file as given
    std::string family;  // resolved against the run file's folder
    std::string device;
    int family_line = 0;
    int device_line = 0;
    std::vector<FW_RUN_MGR_SETTING> mgr_params;
    std::vector<std::pair<std::string, std::string>> knobs;
    std::vector<FW_RUN_BLOCK> blocks;
};

// Reads and checks a run file; false with `error` set when it is refused.
bool fw_run_read(const std::string& path, FW_RUN_DESCRIPTION& run, std::string& error);
// The same over the text of a file named `path` (relative paths resolve
// against its folder).
bool fw_run_parse(const std::string& text, const std::string& path, FW_RUN_DESCRIPTION& run, std::string& error);
// Whether a family data file and a device data file make one data set, as
// the generator takes for granted: the one holds family data of a family
// that is not one sector of a grid (a family such as VARLO_SECTOR is
// generated per sector, by the grid of its top-level family that loads
// it), the other device data with parameters and arguments, both of one
// family, a block
// of SSM parameters (frame type VL_FW_PARAMS) only with a device type its
// manager takes, and every option-bit field the device overrides is a
// field of the family's OPTION_BITS block of as many bits. "" when they
// do; else what does not fit, naming the files.
std::string fw_run_data_mismatch(const NPCF_INFO& family, const NPCF_INFO& device);
// Checks that the family and device data make one data set (refused at the
// device's line), every block against the family data (a block of that
// type, or an embedded block) and every sector against the device's
// ARRAY_COUNT.
bool fw_run_check_data(const FW_RUN_DESCRIPTION& run, const NPCF_INFO& family, const NPCF_INFO& device,
                       std::string& error);
void fw_run_apply_mgr_params(const FW_RUN_DESCRIPTION& run, FBGEN_MGR_PARAM& param);
// The line of the run file that gave the input of a fault that a block's
// check found: `block` is the entry that gave the block its inputs (null
// for none); 0 when the run file set nothing of it.
int fw_run_fault_line(const FW_RUN_DESCRIPTION& run, const FW_RUN_BLOCK* block, const FBGEN_INPUT_FAULT& fault);
// Sets the knobs (knobfile's cfg_set_value).
void fw_run_apply_knobs(const FW_RUN_DESCRIPTION& run);
// The name of a user-data slot, "" for none.
const char* fw_run_slot_name(int slot);
