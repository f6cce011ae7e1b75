#pragma once
// The block group: the configuration blocks of one memory kind from up to
// eight sectors, fed to the device's two decompressor threads. The caller
// gets a group from FBGEN_GEN::create_group, fills it with sector meta
// blocks (or dynamic blocks), names its kind, sets partial-reconfiguration
// frame ranges and calls collect_data; then it reads each thread's size,
// frame count and data. The caller owns the group; the group owns its
// header copies, the threads' frame-header copies, the descriptor and the
// frame bitmaps, but not the blocks, meta blocks or generator, which must
// outlive it.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_types.h"
#include "framewright/fbgen_vl_fw_type.h"
#include "support/tolvane_fstream.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FBGEN_BLOCK;
class FBGEN_BLOCK_CONFIG;
class FBGEN_DBLOCK;
class FBGEN_STREAM_BUFFER;
class FBGEN_GEN;
class FBGEN_IBLOCK;
class FBGEN_IMBLOCK;
class FBGEN_MBLOCK;
class FBGEN_SBLOCK;
class FBGEN_VL_2D_ENGINE;

// Decompressor threads per group and blocks (sector positions) per thread.
constexpr DWORD VL_MAX_DC_THREADS = 2;
constexpr DWORD VL_MAX_BLOCKS_PER_THREAD = 4;

// Flag bits of interleave-map values: a command slot (the low 16 bits the
// frame where a range starts, bits 16-23 the repeated rows), a slot this
// block skips, a filler slot (an inter-frame delay in place of a frame).
constexpr DWORD PR_SPARSE_CMD_FLAG = 1u << 31;
constexpr DWORD PR_SPARSE_SKIP_FLAG = 1u << 30;
constexpr DWORD PR_SPARSE_FILLER_FLAG = 1u << 29;
// The key of a range map's filler entry; never a frame.
constexpr DWORD PR_FILLER_KEY = 0x8000;

// The knob-name suffix of the LSM-delay parameters: by the device's die
// type, else by its family type.
FBGEN_LOCAL std::string fbgen_group_lsm_suffix(FBGEN_GEN* gen);
// Fills `table` (of `bytes` bytes) from the block type's literal parameter
// of `config`: table[value k] = k. Returns the number of values.
FBGEN_LOCAL DWORD fbgen_group_literal_table(BYTE* table, DWORD bytes, FBGEN_BLOCK_CONFIG* config, UINT block_type);
// Whether an AVMM2 block's variant takes interrupt waits (by the knobs).
FBGEN_LOCAL bool fbgen_group_interrupt_wait(FBGEN_DBLOCK* block);
// A block engine's share of its thread's 2D set-up data: the 64-byte
// header, the IP-type table of L bytes and the code table (BBM) of M bytes
// (M = rows x L for CRAM engines, the ERAM code-table length otherwise).
FBGEN_LOCAL DWORD fbgen_2d_setup_size(const FBGEN_VL_2D_ENGINE& eng);
FBGEN_LOCAL DWORD fbgen_2d_bbm_size(const FBGEN_VL_2D_ENGINE& eng);

// The sector-group parameter record: when the switch is set, the
// sector-group templates write 0x20000 in place of a CNOC header.
struct FBGEN_SG_PARAM {
    bool sg_header = false;
};

// One entry of a row-repeat list: a range that repeats in `repeat`
// consecutive rows at the same column.
struct FBGEN_PR_ROW_REPEAT {
    DWORD start = 0;
    DWORD length = 0;
    DWORD repeat = 0;
};

// Per block position: start frame -> end frame | action code << 16.
using FBGEN_PR_RANGE_MAP = std::map<DWORD, DWORD>;

// One decompressor thread.
struct FBGEN_DC_THREAD {
    FBGEN_DC_THREAD();
    ~FBGEN_DC_THREAD();
    FBGEN_DC_THREAD(const FBGEN_DC_THREAD&) = delete;
    FBGEN_DC_THREAD& operator=(const FBGEN_DC_THREAD&) = delete;

    std::vector<FBGEN_MBLOCK*> m_MBlocksArray;  // not owned, in the order added
    std::vector<FBGEN_BLOCK*> m_DBlocksArray;   // not owned; the blocks whose frames form the stream
    // The ranges of each position as collect_data uses them (merged,
    // widened, with filler entries); the caller's requests are kept apart.
    FBGEN_PR_RANGE_MAP m_partial_request_frame_info[VL_MAX_BLOCKS_PER_THREAD];
    std::map<DWORD, DWORD> m_eram_row_col_map[VL_MAX_BLOCKS_PER_THREAD];  // ERAM row -> column
    std::map<DWORD, DWORD> m_InterleaveMap[VL_MAX_BLOCKS_PER_THREAD];     // thread slot -> frame | flags
    DWORD m_eram_cols[VL_MAX_BLOCKS_PER_THREAD] = {};
    DWORD m_pr_row_info[VL_MAX_BLOCKS_PER_THREAD] = {};           // end row << 16 | start row
    DWORD m_pr_row_info_adjusted[VL_MAX_BLOCKS_PER_THREAD] = {1, 1, 1, 1};
    BYTE m_sector_flags[VL_MAX_BLOCKS_PER_THREAD] = {};            // second CNOC channel
    int m_comp_ratio = 100;
    DWORD m_size = 0;             // bytes of the thread's stream
    DWORD m_DcThreadFrames = 0;   // frames the stream carries
    DWORD m_pr_frames = 0;        // PR mode 2: the largest slot count of a block
    std::unique_ptr<BYTE[]> m_data;  // the compressed stream
    DWORD m_data_size = 0;           // its size without the trailing 8 zero bytes
    FBGEN_GEN* m_gen = nullptr;      // not owned; set by collect_data
    DWORD m_frame_channel = 0;
    DWORD m_frame_type = 0;          // 1 CRAM, 2 ERAM, 0 otherwise
    bool m_interleave_en = false;
    bool m_sector_flag_en = false;
    // One bit per block frame, least significant first; empty when absent.
    std::vector<BYTE> m_frame_bitmap[VL_MAX_BLOCKS_PER_THREAD];
    std::vector<FBGEN_PR_ROW_REPEAT> m_row_repeat[VL_MAX_BLOCKS_PER_THREAD];
    std::unique_ptr<FBGEN_SBLOCK> m_CompFrmHdrBlk;  // writes every frame header of the stream
    DWORD m_num_rows = 0;
    DWORD m_frames_per_row = 0;
    BYTE m_grouped = 0;       // the grouped flow
    BYTE m_eram_pair = 0;     // ERAM pairing (four-CNOC flow)
    BYTE m_fw_chunk = 0;      // set by the chunk writer
    BYTE m_sparse_ready = 0;  // grouped flow: ready for the sparse equaliser
};

// The interface a host holds; the operations keep this order.
class FBGEN_API FBGEN_IMBLOCK_GROUP {
public:
    FBGEN_IMBLOCK_GROUP() = default;
    FBGEN_IMBLOCK_GROUP(const FBGEN_IMBLOCK_GROUP&) = delete;
    FBGEN_IMBLOCK_GROUP& operator=(const FBGEN_IMBLOCK_GROUP&) = delete;
    virtual ~FBGEN_IMBLOCK_GROUP() = default;

    virtual void add_mblock(FBGEN_IMBLOCK* block, DWORD thread) = 0;
    virtual void add_dblock(FBGEN_IBLOCK* block, DWORD thread) = 0;
    virtual void clear_group() = 0;
    virtual std::uint64_t group_num_blocks(DWORD thread) = 0;
    virtual FBGEN_IMBLOCK* block(int index, DWORD thread) = 0;
    virtual void set_group_type(const std::string& type, const std::string& second) = 0;
    virtual void enable_interleaving(bool on) = 0;
    virtual DWORD get_group_full_size() = 0;
    virtual DWORD get_group_descriptor_size() = 0;
    virtual DWORD get_thread_size(DWORD thread) = 0;
    virtual std::string get_group_type() = 0;
    virtual void get_group_data(BYTE* destination, DWORD size) = 0;
    virtual void get_thread_data(BYTE* destination, DWORD size, DWORD thread) = 0;
    virtual void get_group_descriptor_data(BYTE* destination, DWORD bytes) = 0;
    virtual void dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format) = 0;
    virtual void set_sector_frame_range(DWORD start, DWORD end, DWORD thread, DWORD position, DWORD action,
                                        const std::string& type, bool skip_spare_rows) = 0;
    virtual void collect_data(bool multithread) = 0;
    virtual bool is_thread_active(DWORD thread) = 0;
    virtual int get_comp_ratio(DWORD thread) = 0;
    virtual DWORD get_2d_setup_size(DWORD thread) = 0;
    virtual DWORD get_2d_setup_data(BYTE* destination, DWORD thread) = 0;
    virtual FBGEN_SG_PARAM* get_sg_param() = 0;
};

class FBGEN_API FBGEN_MBLOCK_GROUP : public FBGEN_IMBLOCK_GROUP {
public:
    explicit FBGEN_MBLOCK_GROUP(FBGEN_GEN* gen);
    ~FBGEN_MBLOCK_GROUP() override;
    // A copy would share the owned header copies and buffers.
    FBGEN_MBLOCK_GROUP(const FBGEN_MBLOCK_GROUP&) = delete;
    FBGEN_MBLOCK_GROUP& operator=(const FBGEN_MBLOCK_GROUP&) = delete;

    void add_mblock(FBGEN_IMBLOCK* block, DWORD thread) override;
    void add_dblock(FBGEN_IBLOCK* block, DWORD thread) override;
    void clear_group() override;
    std::uint64_t group_num_blocks(DWORD thread) override;
    FBGEN_IMBLOCK* block(int index, DWORD thread) override;
    void set_group_type(const std::string& type, const std::string& second) override;
    void enable_interleaving(bool on) override;
    DWORD get_group_full_size() override;
    DWORD get_group_descriptor_size() override;
    DWORD get_thread_size(DWORD thread) override;
    std::string get_group_type() override;
    // The threads' 4 KiB pages, alternating, thread 0 first; never more
    // than `size` bytes.
    void get_group_data(BYTE* destination, DWORD size) override;
    // Writes at most `size` bytes; nothing for a thread without blocks.
    void get_thread_data(BYTE* destination, DWORD size, DWORD thread) override;
    void get_group_descriptor_data(BYTE* destination, DWORD bytes) override;
    void dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format) override;
    void set_sector_frame_range(DWORD start, DWORD end, DWORD thread, DWORD position, DWORD action,
                                const std::string& type, bool skip_spare_rows) override;
    void collect_data(bool multithread) override;
    bool is_thread_active(DWORD thread) override;
    int get_comp_ratio(DWORD thread) override;
    DWORD get_2d_setup_size(DWORD thread) override;
    DWORD get_2d_setup_data(BYTE* destination, DWORD thread) override;
    FBGEN_SG_PARAM* get_sg_param() override { return &m_sg_param; }

    bool get_thread_interelave_en(DWORD thread);

    // ---- read access for the stream, descriptor and template writers and tests
    const FBGEN_DC_THREAD& thread(DWORD thread) const;
    DWORD group_kind() const { return m_group_kind; }
    const std::string& group_second_name() const { return m_group_second_name; }
    bool interleaving() const { return m_interleave_en; }
    bool sector_flag_switch() const { return m_sector_flag_en; }
    bool compression() const { return m_compress; }
    bool single_sector_eram() const { return m_single_sector_eram; }
    bool grouped_flow() const { return m_grouped; }
    DWORD row_size() const { return m_brow_size; }
    DWORD row_frame_size() const { return m_brow_frame_size; }
    DWORD thread_pages(DWORD thread) const { return thread < VL_MAX_DC_THREADS ? m_thread_pages[thread] : 0; }
    // The ranges the caller requested for a position of a thread.
    const FBGEN_PR_RANGE_MAP& requested_ranges(DWORD thread, DWORD position) const;

private:
    friend struct FBGEN_MBLOCK_GROUP_PROBE;  // tests reach the record writers through it

    // ---- the descriptor's action records (fbgen_block_group_actions.cpp);
    // each writes at dest and returns the bytes written.
    FBGEN_LOCAL DWORD cnoc_delay(BYTE* dest, DWORD length);
    FBGEN_LOCAL DWORD intr_wait(BYTE* dest, DWORD length);
    // The 28-byte head of a CNOC send action for the block at `position` of
    // `thread`, whose payload of `payload` bytes the caller writes behind it.
    FBGEN_LOCAL DWORD cnoc_send_no_cmd_packet(BYTE* dest, FBGEN_BLOCK* block, DWORD payload, DWORD thread,
                                              DWORD position, DWORD areg, DWORD offset);
    FBGEN_LOCAL DWORD cnoc_send_to_cnts(BYTE* dest, DWORD fill, DWORD delay, DWORD areg, DWORD offset,
                                        DWORD spare_words, const DWORD* sizes);
    FBGEN_LOCAL DWORD get_pre_descriptor_size();
    FBGEN_LOCAL DWORD write_pre_actions(BYTE* dest);
    // Also stores the payload sizes that write_post_actions uses.
    FBGEN_LOCAL DWORD get_post_descriptor_size();
    FBGEN_LOCAL DWORD write_post_actions(BYTE* dest);
    FBGEN_LOCAL DWORD adjust_for_spare_rows(DWORD thread, FBGEN_BLOCK* block, DWORD row);

    // ---- the descriptor (fbgen_block_group_descriptor.cpp)
    // Builds it afresh: pre-actions, the sector-group action with both
    // threads' halves, slot parameters, templates and the page map, then
    // the post-actions; also the threads' page counts.
    FBGEN_LOCAL void create_descriptor();
    FBGEN_LOCAL DWORD get_num_sector_threads(DWORD thread);
    // Writes the thread's slot parameters at dest; returns 0.
    FBGEN_LOCAL DWORD fill_dc_params(BYTE* dest, DWORD thread);
    FBGEN_LOCAL DWORD get_start_end_bbm_offset(DWORD thread, DWORD position);
    // The S4 field nibbles of an advanced-S4 block, within `room` bytes.
    FBGEN_LOCAL void write_sector_s4_fs(FBGEN_BLOCK* block, BYTE* dest, DWORD room);
    FBGEN_LOCAL DWORD descriptor_flags();
    FBGEN_LOCAL DWORD template_word(DWORD thread);

    // ---- the threads' templates (fbgen_block_group_templates.cpp)
    FBGEN_LOCAL DWORD fill_templates(BYTE* dest, DWORD thread);
    FBGEN_LOCAL DWORD get_num_templates(DWORD thread, bool sector_flag_category);
    FBGEN_LOCAL void fill_nop_cnoc_header(BYTE* dest, DWORD thread);
    // Writes (dest not null) or counts a thread's templates of a category
    // (0 ordinary, 1 sector flag, -1 both); returns their number.
    FBGEN_LOCAL DWORD walk_templates(BYTE* dest, DWORD thread, int category);
    FBGEN_LOCAL DWORD fill_tk_eram_templates(BYTE* dest, DWORD thread, bool first, DWORD nop, DWORD nop_cnt, DWORD len,
                                             DWORD slot, DWORD x, DWORD y, DWORD h, int group_variant);

    FBGEN_LOCAL bool check_is_fw_block(DWORD thread, DWORD position);
    FBGEN_LOCAL static void reorder_cnoc_map(const bool* flags, UINT count, UINT* order,
                                             std::vector<FBGEN_BLOCK*>* blocks);
    FBGEN_LOCAL DWORD get_cnoc_address_count(FBGEN_VL_FW_TYPE type);
    FBGEN_LOCAL void set_ip_row_info(DWORD rows, DWORD frames_per_row);
    // collect_data's parts.
    FBGEN_LOCAL void reset_run_state();
    FBGEN_LOCAL void fill_from_meta_blocks(DWORD thread, bool four_cnoc, bool eram_interleave, bool test_mode);
    FBGEN_LOCAL void merge_ranges(DWORD thread);
    FBGEN_LOCAL void normalise_ranges(DWORD thread, bool cram);
    FBGEN_LOCAL void equalise_sparse_ranges(DWORD thread);
    FBGEN_LOCAL void build_interleave_maps(DWORD thread);
    FBGEN_LOCAL FBGEN_DC_THREAD& thread_at(DWORD thread);
    // The thread's stream, built, mapped and compressed into its data;
    // false when zlib fails.
    FBGEN_LOCAL bool compress(DWORD thread);
    FBGEN_LOCAL void write_frames(DWORD thread, FBGEN_STREAM_BUFFER& out, DWORD s4, const DWORD* targets,
                                  const DWORD* flag_values, const DWORD* numbers, DWORD least);
    FBGEN_LOCAL std::size_t write_user_preamble(DWORD thread, UINT type, FBGEN_STREAM_BUFFER& out, DWORD target,
                                                FBGEN_DBLOCK* block);
    FBGEN_LOCAL std::size_t write_user_chunks(DWORD thread, UINT type, FBGEN_STREAM_BUFFER& out, DWORD target,
                                              FBGEN_DBLOCK* block);
    // The range command of an ERAM frame (when it starts a requested range)
    // and the frame's column, | 0x100 on the last requested column of its row.
    FBGEN_LOCAL DWORD write_eram_range_command(DWORD thread, FBGEN_STREAM_BUFFER& out, DWORD position, DWORD target,
                                               DWORD frame);
    // The range command of a CRAM command slot (value: its interleave-map value).
    FBGEN_LOCAL std::size_t write_cram_range_command(DWORD thread, FBGEN_STREAM_BUFFER& out, DWORD position,
                                                     DWORD target, DWORD value, bool first);
    // The delay of a sparse-PR filler slot.
    FBGEN_LOCAL DWORD filler_delay(FBGEN_DBLOCK& block);
    FBGEN_LOCAL bool deflate_stream(DWORD thread, FBGEN_STREAM_BUFFER& out, const std::vector<BYTE>& literals);

    FBGEN_DC_THREAD m_DcThreads[VL_MAX_DC_THREADS];
    DWORD m_thread_pages[VL_MAX_DC_THREADS] = {};
    DWORD m_post_action_sizes[VL_MAX_DC_THREADS * VL_MAX_BLOCKS_PER_THREAD] = {};
    FBGEN_GEN* m_Gen = nullptr;
    std::string m_group_type;
    std::string m_group_second_name;
    bool m_interleave_en = false;
    bool m_sector_flag_en = false;
    bool m_compress = false;
    DWORD m_DescriptorSize = 0;
    std::unique_ptr<BYTE[]> m_Descriptor;
    DWORD m_descriptor_word = 0;
    std::uint64_t m_descriptor_value = 0;
    DWORD m_group_kind = 0;
    std::unique_ptr<FBGEN_SBLOCK> m_action_hdr_blk;
    std::unique_ptr<FBGEN_SBLOCK> m_cnoc_blk;
    std::unique_ptr<FBGEN_SBLOCK> m_cnt_blk;
    std::unique_ptr<FBGEN_SBLOCK> m_eram_hdr_blk;
    std::unique_ptr<FBGEN_SBLOCK> m_sector_grp_action_blk;
    std::unique_ptr<FBGEN_SBLOCK> m_sector_grp_half_block;
    std::unique_ptr<FBGEN_SBLOCK> m_sector_grp_dc_params;
    std::uint64_t m_descriptor_values[2] = {};
    DWORD m_brow_size = 0;
    DWORD m_brow_frame_size = 0;
    bool m_single_sector_eram = false;
    bool m_grouped = false;
    FBGEN_SG_PARAM m_sg_param;

    // Not of the model: what the caller gave, kept apart from what a run
    // derives so that every collect_data starts from the same state.
    FBGEN_PR_RANGE_MAP m_requested_ranges[VL_MAX_DC_THREADS][VL_MAX_BLOCKS_PER_THREAD];
    std::vector<FBGEN_BLOCK*> m_added_dblocks[VL_MAX_DC_THREADS];
    bool m_initial_sector_flag_en = false;
};
