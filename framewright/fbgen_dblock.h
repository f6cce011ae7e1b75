#pragma once
// The dynamic block: a list of frames produced by the frame manager that
// its frame type selects. The family data gives it its frame information
// and instructions, the device data its arguments and parameters (through
// its block configuration); the host gives it user data, files, the
// programming-sequence record, a hard-IP variant and custom frame sizes.
// The block owns its frames, configuration, frame information, manager and
// 2D engine; user data, files and the record stay with the caller.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_input_fault.h"

#include <string>
#include <vector>

namespace PB {
class BLOCKS_PROGRAMMING_SEQUENCE;
}
class FBGEN_BLOCK_CONFIG;
class FBGEN_FRAME;
class FBGEN_FRAME_MGR;
class FBGEN_GEN;
class FBGEN_VL_2D_ENGINE;
class NPCF_DYN_DATA;
class NPCF_INSTRUCTION;

// The frame information of a dynamic block, from the family's descriptor.
// The managers interpret the six words; each manager says which it uses.
struct FRAME_INFO {
    NPCF_FRAME_TYPE frame_type = NPCF_FRAME_NONE;
    DWORD data_words = 0;       // data length in configuration words; header area for the PXR managers
    DWORD core_frame_size = 0;  // core frame size
    DWORD extra_words_a = 0;    // further words of a CRAM frame
    DWORD extra_words_b = 0;    // further words of a CRAM frame
    DWORD extra_value = 0;      // passed through as the family gives it
    DWORD mode = 0;             // layout mode (31 significant bits)
    BYTE flag = 0;              // the family's byte flag
    BYTE mode_top_bit = 0;      // the top bit of the family's mode word
};

// A run of frames sent together by the block group.
struct CHUNK_INFO {
    DWORD frame_start = 0;
    DWORD frame_num = 0;
};

class FBGEN_API FBGEN_DBLOCK : public FBGEN_BLOCK {
public:
    FBGEN_DBLOCK(UINT block_type, FBGEN_GEN* parent);
    ~FBGEN_DBLOCK() override;
    // A copy would share the frames, configuration and manager that each
    // copy deletes: not offered.
    FBGEN_DBLOCK(const FBGEN_DBLOCK&) = delete;
    FBGEN_DBLOCK& operator=(const FBGEN_DBLOCK&) = delete;

    // ---- user data and settings
    void set_druvel_variant(std::string variant) override;
    void set_data(FBGEN_BLOCK_DATA_TYPE type, BYTE* data, DWORD length, BYTE* second_data) override;
    void set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* record) override;
    void set_data_from_file(FBGEN_BLOCK_DATA_TYPE type, const std::string& path) override;
    void set_custom_frame_sizes(DWORD* sizes, DWORD count) override;
    void set_custom_interframe_delay(DWORD delay) override;

    // ---- frames
    DWORD get_number_of_frames() override;
    DWORD get_number_of_potential_frames() override;
    DWORD get_frame_size(DWORD frame) override;
    DWORD get_frame_data(DWORD frame, BYTE* destination) override;
    BYTE* get_frame_data_ptr(DWORD frame) override;
    bool get_frame_single_byte(DWORD frame, DWORD offset, BYTE& value) override;
    bool update_frame_data(DWORD frame, DWORD offset, BYTE value) override;
    DWORD get_block_size() override;
    void read_block_data(BYTE* destination) override;
    NPCF_FRAME_TYPE frame_type() override;
    UINT block_type() override;

    // ---- arguments and parameters by name
    DWORD get_param_value(const std::string& parameter, std::string value_name) override;
    DWORD get_param_value(const std::string& parameter, DWORD index) override;
    DWORD get_param_size(const std::string& parameter) override;
    DWORD get_arg_value(const std::string& argument, DWORD row, DWORD column) override;
    DWORD get_arg_size(const std::string& argument) override;
    DWORD get_arg_width(const std::string& argument) override;

    // ---- processing (forwarded to the frame manager)
    void set_random_filler(WORD filler) override;
    void dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format) override;
    bool process(bool defer) override;
    void invert_byte_data(DWORD offset, int& frame_bytes) override;
    DWORD get_user_data_lfsr(DWORD a, DWORD b, std::uint64_t c, DWORD d) override;
    void reset_process() override;
    void register_2d_engine() override;

    bool partial_process(DWORD start, DWORD end);
    // Creates the frame manager of the frame type and initialises it.
    bool init_frame_mgr();
    void overwrite_frame_count(DWORD count);
    void dump_expected_data(const std::string& path);
    // The host's inputs checked against what the manager's processing takes
    // (the manager made and initialised when needed): the first that does
    // not fit, or none.
    FBGEN_INPUT_FAULT check_inputs();
    // The range of a partial run checked the same way.
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end);

    // ---- accessors of the managers and the block group
    const FRAME_INFO* frame_info() const { return m_frame_info; }
    // Takes ownership (a previous frame information is freed).
    void set_frame_info(FRAME_INFO* info);
    FBGEN_BLOCK_CONFIG* block_config() const { return m_block_config; }
    // Configuration width in bits (the generator's; 32 without one).
    DWORD config_width() const;
    NPCF_INSTRUCTION* get_instruction(NPCF_INSTRUCTION_TYPE type) const;
    void set_instruction(NPCF_INSTRUCTION_TYPE type, NPCF_INSTRUCTION* instruction);
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* get_programming_seq_vdata() const { return m_programming_seq; }
    std::string get_druvel_variant() const { return m_druvel_variant; }
    BYTE* get_user_data(FBGEN_BLOCK_DATA_TYPE type) const;
    BYTE* get_user_second_data(FBGEN_BLOCK_DATA_TYPE type) const;
    DWORD get_user_data_size(FBGEN_BLOCK_DATA_TYPE type) const;
    std::vector<std::string> get_user_datafile() const { return m_user_data_files; }
    std::vector<CHUNK_INFO> get_chunks() const { return m_chunks; }
    void add_chunk(const CHUNK_INFO& chunk) { m_chunks.push_back(chunk); }
    void clear_chunks() { m_chunks.clear(); }
    const DWORD* custom_frame_sizes() const { return m_custom_frame_sizes; }
    DWORD num_custom_frames() const { return m_custom_frame_count; }
    bool is_custom() const { return m_custom_frame_sizes != nullptr; }
    DWORD get_custom_delay_val() const { return m_custom_interframe_delay; }
    bool is_advanced_s4() const { return m_advanced_s4; }
    void set_advanced_s4(bool on) { m_advanced_s4 = on; }
    void set_dyn_values(std::vector<NPCF_DYN_DATA*> values) { m_dyn_values = std::move(values); }
    FBGEN_VL_2D_ENGINE* get_2d_engine() const { return m_2d_engine; }
    void set_2d_engine(FBGEN_VL_2D_ENGINE* engine) { m_2d_engine = engine; }
    // Forgets the engine without deleting it.
    void unregister_2d_engine() { m_2d_engine = nullptr; }
    FBGEN_FRAME_MGR* frame_mgr() const { return m_frame_mgr; }
    bool is_processed() const { return m_processed; }

    // ---- the frame list (the managers fill it)
    void add_frame(FBGEN_FRAME* frame);
    // Inserts so that `following` frames come after it; false (nothing
    // inserted) when the block has fewer frames.
    bool insert_frame_at_end(FBGEN_FRAME* frame, DWORD following);
    void clear_frames();
    FBGEN_FRAME* get_frame_at(DWORD index) const;
    // The 2D segments of a frame's data, copied one after the other; 0
    // without 2D engine.
    DWORD get_frame_2d_segments(DWORD frame, BYTE* destination);
    // The same over a 2D engine's segment list (row markers row << 16 |
    // 0xFFFF, each followed by that row's entries start << 16 | end).
    // Every entry must lie inside the frame's data segment and run forward.
    DWORD copy_2d_segments(const std::vector<DWORD>& two_d_segs, DWORD frame, BYTE* destination);

private:
    FBGEN_LOCAL FBGEN_FRAME_MGR* get_a_frame_manager(NPCF_FRAME_TYPE frame_type);
    // The manager, made on first need; the configuration must exist.
    FBGEN_LOCAL FBGEN_FRAME_MGR* ready_frame_mgr();
    FBGEN_LOCAL FBGEN_FRAME* frame_or_null(DWORD index) const;

    FRAME_INFO* m_frame_info = nullptr;
    std::vector<FBGEN_FRAME*> m_frames;
    FBGEN_BLOCK_CONFIG* m_block_config = nullptr;
    FBGEN_FRAME_MGR* m_frame_mgr = nullptr;
    FBGEN_VL_2D_ENGINE* m_2d_engine = nullptr;
    BYTE* m_user_data[FBGEN_BLOCK_DATA_COUNT] = {};
    BYTE* m_user_second_data[FBGEN_BLOCK_DATA_COUNT] = {};
    DWORD m_user_data_size[FBGEN_BLOCK_DATA_COUNT] = {};
    std::vector<std::string> m_user_data_files;
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* m_programming_seq = nullptr;
    std::string m_druvel_variant;
    std::vector<CHUNK_INFO> m_chunks;
    std::vector<NPCF_DYN_DATA*> m_dyn_values;
    NPCF_INSTRUCTION* m_instructions[NPCF_INSTRUCTION_MAX] = {};
    DWORD* m_custom_frame_sizes = nullptr;
    DWORD m_custom_frame_count = 0;
    DWORD m_custom_interframe_delay = 0;
    bool m_advanced_s4 = false;
    bool m_processed = false;
};
