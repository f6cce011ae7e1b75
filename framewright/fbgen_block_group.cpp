// The block group's model and read-out: construction, the filling slots,
// the kinds table and the threads' uncompressed data. Collection and frame
// ranges are in fbgen_block_group_collect.cpp.
#include "framewright/fbgen_block_group.h"

#include "support/module_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "progdata/progdata.h"

#include <algorithm>
#include <cstring>

namespace {

// One row of the kinds table: set_group_type gives kind to the group and frame_type to every
// thread.
struct GROUP_KIND {
    const char* name;
    DWORD kind;
    DWORD frame_type;
};

// The kinds by type name (compared exactly); any other name is kind 0.
constexpr GROUP_KIND k_group_kinds[] = {
    {"CRAM", 1, 1},    {"CRAM_HIPI", 1, 1}, {"ERAM", 2, 2},    {"FW", 4, 0},   {"REGSCAN", 5, 0},
    {"BRAM", 6, 0},    {"XCVR", 6, 0},      {"XCVR32P", 6, 0}, {"XCVR56", 6, 0}, {"PCIE", 6, 0},
    {"ETH", 6, 0},
};

// A private copy of a static block of the generator; null when the family
// has no block of that name.
std::unique_ptr<FBGEN_SBLOCK> header_copy(FBGEN_GEN& gen, const char* name)
{
    FBGEN_IBLOCK* copy = gen.get_block(name, true);
    auto* sblock = dynamic_cast<FBGEN_SBLOCK*>(copy);
    // The cast yields null both for a missing block and for one of another kind; only the first is
    // allowed through.
    MODULE_ASSERT(copy == nullptr || sblock != nullptr);
    return std::unique_ptr<FBGEN_SBLOCK>(sblock);
}

// The first value of a one-column argument of the sector array.
DWORD row_value(const FBGEN_BLOCK_CONFIG& config, NPCF_ARGUMENT_TYPE type)
{
    NPCF_ARG* arg = config.get_arg(type);
    MODULE_ASSERT(arg != nullptr);
    UINT width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
    // One column and at least one row must be there before rows[0][0] is read. Later rows are
    // ignored.
    MODULE_ASSERT(width == 1);
    MODULE_ASSERT(!rows.empty());
    return rows[0][0];
}

}  // namespace

FBGEN_DC_THREAD::FBGEN_DC_THREAD() = default;
FBGEN_DC_THREAD::~FBGEN_DC_THREAD() = default;

// ---- construction ---------------------------------------------------------------

FBGEN_MBLOCK_GROUP::FBGEN_MBLOCK_GROUP(FBGEN_GEN* gen) : m_Gen(gen)
{
    MODULE_ASSERT(m_Gen != nullptr);
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    m_sector_flag_en = param.group_flag_2;
    m_initial_sector_flag_en = m_sector_flag_en;
    m_compress = param.group_option;
    m_grouped = param.layout_variant == 1;
    std::fill(std::begin(m_post_action_sizes), std::end(m_post_action_sizes), 1u);

    m_action_hdr_blk = header_copy(*m_Gen, "ACTION_HDR");
    m_cnoc_blk = header_copy(*m_Gen, "CNOC_HEADER");
    m_cnt_blk = header_copy(*m_Gen, "CNT_HEADER");
    m_eram_hdr_blk = header_copy(*m_Gen, "ERAM_HEADER");
    m_sector_grp_action_blk = header_copy(*m_Gen, "SECTOR_GROUP_ACTION");
    m_sector_grp_half_block = header_copy(*m_Gen, "SECTOR_GROUP_HALF");
    m_sector_grp_dc_params = header_copy(*m_Gen, "DC_THREAD_PARAMS");

    // Only read during construction and not kept, so it stays with the generator. Unlike the
    // header copies above it must exist, because the row sizes come from it.
    auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(m_Gen->get_block("SECTOR_ARRAY", false));
    MODULE_ASSERT(eblock != nullptr);
    const FBGEN_BLOCK_CONFIG* config = eblock->block_config();
    MODULE_ASSERT(config != nullptr);
    m_brow_size = row_value(*config, NPCF_ARGUMENT_BROW_SIZE);
    m_brow_frame_size = row_value(*config, NPCF_ARGUMENT_BROW_FRAME_SIZE);
    set_ip_row_info(m_brow_size, m_brow_frame_size);
}

FBGEN_MBLOCK_GROUP::~FBGEN_MBLOCK_GROUP() = default;

// Gives all threads the same two values. The group's own m_brow_size and m_brow_frame_size are not
// changed by a later call.
void FBGEN_MBLOCK_GROUP::set_ip_row_info(DWORD rows, DWORD frames_per_row)
{
    for (FBGEN_DC_THREAD& t : m_DcThreads) {
        t.m_num_rows = rows;
        t.m_frames_per_row = frames_per_row;
    }
}

// Range check for the methods that reach a thread through it: the index must be below
// VL_MAX_DC_THREADS.
FBGEN_DC_THREAD& FBGEN_MBLOCK_GROUP::thread_at(DWORD thr_index)
{
    MODULE_ASSERT(thr_index < VL_MAX_DC_THREADS);
    return m_DcThreads[thr_index];
}

const FBGEN_DC_THREAD& FBGEN_MBLOCK_GROUP::thread(DWORD thr_index) const
{
    MODULE_ASSERT(thr_index < VL_MAX_DC_THREADS);
    return m_DcThreads[thr_index];
}

const FBGEN_PR_RANGE_MAP& FBGEN_MBLOCK_GROUP::requested_ranges(DWORD thr_index, DWORD sector_idx) const
{
    MODULE_ASSERT(thr_index < VL_MAX_DC_THREADS);
    MODULE_ASSERT(sector_idx < VL_MAX_BLOCKS_PER_THREAD);
    return m_requested_ranges[thr_index][sector_idx];
}

// ---- filling ----------------------------------------------------------------------

void FBGEN_MBLOCK_GROUP::add_mblock(FBGEN_IMBLOCK* block, DWORD thr_index)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    // The thread's array holds FBGEN_MBLOCK pointers, so a null or a block of another class is
    // refused. clear_group later drops the pointer without deleting the block.
    auto* b = dynamic_cast<FBGEN_MBLOCK*>(block);
    MODULE_ASSERT(b != nullptr);
    t.m_MBlocksArray.push_back(b);
}

void FBGEN_MBLOCK_GROUP::add_dblock(FBGEN_IBLOCK* block, DWORD thr_index)
{
    // The range check in here also covers the m_added_dblocks index used below.
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    auto* b = dynamic_cast<FBGEN_BLOCK*>(block);
    MODULE_ASSERT(b != nullptr);
    t.m_DBlocksArray.push_back(b);
    // The block is recorded twice: get_thread_data reads the thread's array, while this list is
    // kept apart by thread index. clear_group empties neither.
    m_added_dblocks[thr_index].push_back(b);
}

// Empties the threads' MBLOCK lists only; their DBLOCK arrays, sizes and data stay as they are.
void FBGEN_MBLOCK_GROUP::clear_group()
{
    for (FBGEN_DC_THREAD& t : m_DcThreads) {
        while (!t.m_MBlocksArray.empty()) {
            // Taken before the pop, so it is the index of the block being removed: three blocks
            // clear flags 2, 1 and 0 in turn. Positions from VL_MAX_BLOCKS_PER_THREAD on have no
            // flag to clear.
            const std::size_t position = t.m_MBlocksArray.size() - 1;
            t.m_MBlocksArray.pop_back();
            if (m_sector_flag_en && position < VL_MAX_BLOCKS_PER_THREAD) t.m_sector_flags[position] = 0;
        }
        t.m_interleave_en = m_interleave_en;
    }
}

std::uint64_t FBGEN_MBLOCK_GROUP::group_num_blocks(DWORD thr_index) { return thread_at(thr_index).m_MBlocksArray.size(); }

FBGEN_IMBLOCK* FBGEN_MBLOCK_GROUP::block(int index, DWORD thr_index)
{
    const FBGEN_DC_THREAD& t = thread_at(thr_index);
    // A block index out of range on either side answers null, whereas a bad thread index fails the
    // check in thread_at.
    if (index < 0 || static_cast<std::size_t>(index) >= t.m_MBlocksArray.size()) return nullptr;
    return t.m_MBlocksArray[index];
}

// "CRAM" gives kind 1 and frame type 1, "XCVR" gives kind 6 and frame type 0. An unlisted name is
// still stored but gives 0 for both, so a frame type of 0 alone does not mean the name was
// unknown.
void FBGEN_MBLOCK_GROUP::set_group_type(const std::string& type, const std::string& second)
{
    m_group_type = type;
    m_group_second_name = second;
    m_group_kind = 0;
    DWORD frame_type = 0;
    for (const GROUP_KIND& k : k_group_kinds) {
        if (type == k.name) {
            m_group_kind = k.kind;
            frame_type = k.frame_type;
            break;
        }
    }
    for (FBGEN_DC_THREAD& t : m_DcThreads) t.m_frame_type = frame_type;
}

// The group and its threads each hold the flag and must agree: get_thread_data reads the group's,
// get_thread_interelave_en the thread's.
void FBGEN_MBLOCK_GROUP::enable_interleaving(bool on)
{
    m_interleave_en = on;
    for (FBGEN_DC_THREAD& t : m_DcThreads) t.m_interleave_en = on;
}

bool FBGEN_MBLOCK_GROUP::get_thread_interelave_en(DWORD thr_index) { return thread_at(thr_index).m_interleave_en; }

// ---- sizes and read-out -------------------------------------------------------

DWORD FBGEN_MBLOCK_GROUP::get_group_descriptor_size() { return m_DescriptorSize; }

DWORD FBGEN_MBLOCK_GROUP::get_thread_size(DWORD thr_index) { return thread_at(thr_index).m_size; }

std::string FBGEN_MBLOCK_GROUP::get_group_type() { return m_group_type; }

// May copy just the first part of the descriptor. A request for 0 bytes skips the copy, so it
// works before there is a descriptor, but the address must be non-null even then.
void FBGEN_MBLOCK_GROUP::get_group_descriptor_data(BYTE* address, DWORD bytes)
{
    MODULE_ASSERT(address != nullptr);
    MODULE_ASSERT(bytes <= m_DescriptorSize);
    if (bytes > 0) std::memcpy(address, m_Descriptor.get(), bytes);
}

void FBGEN_MBLOCK_GROUP::dump(std::tolvane_ofstream&, FBGEN_OUTPUT_FORMAT) {}

// Judged by m_size and not by the blocks held, so add_dblock alone does not make a thread active.
bool FBGEN_MBLOCK_GROUP::is_thread_active(DWORD thr_index) { return thread_at(thr_index).m_size != 0; }

int FBGEN_MBLOCK_GROUP::get_comp_ratio(DWORD thr_index) { return thread_at(thr_index).m_comp_ratio; }

// Fills at most size bytes, either from the compressed stream or frame by frame from the thread's
// blocks. The count is not reported, and when the data is shorter the rest of destination is left
// untouched.
void FBGEN_MBLOCK_GROUP::get_thread_data(BYTE* destination, DWORD size, DWORD thr_index)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    if (m_compress) {
        // The stream as compressed, never more than it holds.
        const DWORD bytes = std::min(size, t.m_data ? t.m_data_size + 8 : 0u);
        if (bytes > 0) std::memcpy(destination, t.m_data.get(), bytes);
        return;
    }
    const DWORD n = static_cast<DWORD>(t.m_DBlocksArray.size());
    // Also protects the divisions by n below.
    if (n == 0) return;
    const DWORD frames = t.m_DcThreadFrames;
    // Two blocks side by side only when there are two to pair.
    const bool pairs = m_grouped && m_interleave_en && n >= 2 &&
                       t.m_DBlocksArray[0]->block_type() == NPCF_BLOCK_ERAM;
    // a is how many blocks take turns and b how many frames one such set holds. For 4 blocks and 8
    // frames, pairing gives a = 2 and b = 4; otherwise a = 4 and b = 8. Pairing needs n >= 2, so n
    // / a is at least 1.
    const DWORD a = pairs ? 2 : n;
    const DWORD per_block = frames / n;
    const DWORD b = frames / (n / a);
    const bool paired_fw = check_is_fw_block(thr_index, 0) && m_Gen->get_mgr_param()->stream_mode == 2;
    DWORD fw_frames = 0;
    if (paired_fw) {
        const DWORD blk_count = n;
        MODULE_ASSERT(blk_count == 2);
        // The first block's frame count serves as the divisor for both blocks, hence the check for
        // zero.
        fw_frames = t.m_DBlocksArray[0]->get_number_of_frames();
        if (fw_frames == 0) MODULE_INTERNAL_ERROR("Number of frames per sector cannot be zero");
    }

    DWORD written = 0;
    std::vector<BYTE> piece;
    for (DWORD i = 0; i < frames && written < size; ++i) {
        DWORD blk = 0;
        DWORD frame = 0;
        if (paired_fw) {
            // One block after the other: with 3 frames per block, i = 4 is frame 1 of block 1.
            blk = i / fw_frames;
            frame = i % fw_frames;
        } else if (m_interleave_en) {
            // b is 0 when there are fewer frames than sets of blocks; stopping here avoids
            // dividing by it.
            if (b == 0) break;
            // With a = 2 and b = 4, i = 0 to 3 visits blocks 0, 1, 0, 1 at frames 0, 0, 1, 1, and
            // i = 4 moves on to block 2, frame 0.
            blk = a * (i / b) + (i % a);
            frame = (i % b) / a;
        } else {
            if (per_block == 0) break;
            // With 8 frames over 4 blocks, per_block is 2 and i = 5 is frame 1 of block 2.
            blk = i / per_block;
            frame = i % per_block;
        }
        // Holds only while the frame count fits the blocks: 9 frames over 4 blocks would put i = 8
        // in block 4, past the last one.
        MODULE_ASSERT(blk < n);
        FBGEN_BLOCK* block = t.m_DBlocksArray[blk];
        const DWORD frame_size = block->get_frame_size(frame);
        if (frame_size == 0) continue;
        // The loop keeps written below size, so the subtraction cannot wrap.
        if (frame_size <= size - written) {
            written += block->get_frame_data(frame, destination + written);
        } else {
            // get_frame_data takes no length limit, so a frame that does not fit is fetched whole
            // into a side buffer and cut. With size 10, 8 bytes written and a frame of 4, only its
            // first 2 bytes are copied. Setting written to size then ends the loop.
            piece.resize(frame_size);
            block->get_frame_data(frame, piece.data());
            std::memcpy(destination + written, piece.data(), size - written);
            written = size;
        }
    }
}

// ---- 2D set-up data ----------------------------------------------------------------

DWORD fbgen_2d_setup_size(const FBGEN_VL_2D_ENGINE& eng)
{
    // For CRAM the table length counts once here and again for each row in fbgen_2d_bbm_size:
    // length 16 and 3 rows give 64 + 16 + 48 = 128.
    return 64 + eng.setup_table_length() + fbgen_2d_bbm_size(eng);
}

DWORD fbgen_2d_bbm_size(const FBGEN_VL_2D_ENGINE& eng)
{
    return eng.is_cram() ? eng.num_rows() * eng.setup_table_length() : eng.eram_code_table_length();
}

namespace {

// The thread's blocks, each checked to be a dynamic block.
std::vector<FBGEN_DBLOCK*> thread_dblocks(const std::vector<FBGEN_BLOCK*>& blocks)
{
    std::vector<FBGEN_DBLOCK*> result;
    for (FBGEN_BLOCK* b : blocks) {
        // add_dblock accepts any FBGEN_BLOCK, so the dynamic kind that get_2d_engine needs is
        // checked here.
        auto* blk = dynamic_cast<FBGEN_DBLOCK*>(b);
        MODULE_ASSERT(blk != nullptr);
        result.push_back(blk);
    }
    return result;
}

}  // namespace

// Blocks without a 2D engine add nothing, so a thread with none answers 0. get_2d_setup_data walks
// the same list and skips the same blocks.
DWORD FBGEN_MBLOCK_GROUP::get_2d_setup_size(DWORD thr_index)
{
    MODULE_ASSERT(thr_index < VL_MAX_DC_THREADS);
    DWORD size = 0;
    for (FBGEN_DBLOCK* blk : thread_dblocks(m_DcThreads[thr_index].m_DBlocksArray))
        if (const FBGEN_VL_2D_ENGINE* eng = blk->get_2d_engine()) size += fbgen_2d_setup_size(*eng);
    return size;
}

// Packs header, table and prediction map of each engine back to back, in block order. No size is
// passed, so dest must have room for everything the engines write.
DWORD FBGEN_MBLOCK_GROUP::get_2d_setup_data(BYTE* dest, DWORD thr_index)
{
    MODULE_ASSERT(thr_index < VL_MAX_DC_THREADS);
    DWORD written = 0;
    for (FBGEN_DBLOCK* blk : thread_dblocks(m_DcThreads[thr_index].m_DBlocksArray)) {
        const FBGEN_VL_2D_ENGINE* eng = blk->get_2d_engine();
        if (eng == nullptr) continue;
        // Each copy returns its byte count, which places the next part; the order of the three
        // calls is the layout of the data.
        written += eng->copy_setup_header(dest + written);
        written += eng->copy_setup_table(dest + written);
        written += eng->copy_prediction_map(dest + written);
    }
    return written;
}
