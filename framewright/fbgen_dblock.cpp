/*
 * Holds the frames of one block and hands their production to a frame manager that is created on
 * first need from the block's frame type. Frame information therefore has to be set before a call
 * that creates the manager, while user data and custom settings are stored here for the manager to
 * fetch through the accessors. The manager receives the block and its configuration; the frames
 * added to the block can then be read, patched, joined or dumped by index. A deferred run splits
 * the work: process(true) comes first and register_2d_engine() later, with m_processed linking the
 * two.
 */
#include "framewright/fbgen_dblock.h"

#include "support/module_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "progdata/progdata.h"

#include <algorithm>
#include <cstring>

// The configuration exists from construction on, so lookups by name have an object to work with.
// The frame information stays null until set_frame_info, and the manager until a call needs it.
FBGEN_DBLOCK::FBGEN_DBLOCK(UINT block_type, FBGEN_GEN* parent)
{
    MODULE_ASSERT(parent != nullptr);
    m_block_type = block_type;
    m_gen = parent;
    m_block_config = new FBGEN_BLOCK_CONFIG();
}

// Deletes what the block owns; members never set are null, which delete accepts. A 2D engine still
// registered here is deleted too, so one that must outlive the block has to be dropped with
// unregister_2d_engine first. Instructions are not freed.
FBGEN_DBLOCK::~FBGEN_DBLOCK()
{
    clear_frames();
    delete m_block_config;
    delete m_frame_info;
    delete m_frame_mgr;
    delete m_2d_engine;
    delete[] m_custom_frame_sizes;
}

// ---- user data and settings ------------------------------------------------------

void FBGEN_DBLOCK::set_druvel_variant(std::string variant) { m_druvel_variant = std::move(variant); }

// Stores the pointers without copying the bytes, so the buffers must stay valid for as long as the
// block may be processed. A second call for the same type replaces the first.
void FBGEN_DBLOCK::set_data(FBGEN_BLOCK_DATA_TYPE type, BYTE* data, DWORD length, BYTE* second_data)
{
    MODULE_ASSERT(static_cast<DWORD>(type) < FBGEN_BLOCK_DATA_COUNT);
    m_user_data[type] = data;
    m_user_data_size[type] = length;
    m_user_second_data[type] = second_data;
}

void FBGEN_DBLOCK::set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* record)
{
    m_programming_seq = record;
}

// Paths pile up in call order, and the type is not kept with them.
void FBGEN_DBLOCK::set_data_from_file(FBGEN_BLOCK_DATA_TYPE, const std::string& path)
{
    m_user_data_files.push_back(path);
}

// Unlike set_data, this copies the caller's array, which may be released afterwards. A null
// pointer or a zero count drops the earlier sizes, so is_custom() becomes false again.
void FBGEN_DBLOCK::set_custom_frame_sizes(DWORD* sizes, DWORD count)
{
    delete[] m_custom_frame_sizes;
    // Cleared before the new allocation: if that throws, the destructor must not find the freed
    // array here.
    m_custom_frame_sizes = nullptr;
    m_custom_frame_count = 0;
    if (sizes == nullptr || count == 0) return;
    m_custom_frame_sizes = new DWORD[count];
    std::copy(sizes, sizes + count, m_custom_frame_sizes);
    m_custom_frame_count = count;
}

void FBGEN_DBLOCK::set_custom_interframe_delay(DWORD delay) { m_custom_interframe_delay = delay; }

// Null when nothing was set for the type, since the arrays start zeroed.
BYTE* FBGEN_DBLOCK::get_user_data(FBGEN_BLOCK_DATA_TYPE type) const
{
    MODULE_ASSERT(static_cast<DWORD>(type) < FBGEN_BLOCK_DATA_COUNT);
    return m_user_data[type];
}

BYTE* FBGEN_DBLOCK::get_user_second_data(FBGEN_BLOCK_DATA_TYPE type) const
{
    MODULE_ASSERT(static_cast<DWORD>(type) < FBGEN_BLOCK_DATA_COUNT);
    return m_user_second_data[type];
}

DWORD FBGEN_DBLOCK::get_user_data_size(FBGEN_BLOCK_DATA_TYPE type) const
{
    MODULE_ASSERT(static_cast<DWORD>(type) < FBGEN_BLOCK_DATA_COUNT);
    return m_user_data_size[type];
}

// ---- accessors -------------------------------------------------------------------------

void FBGEN_DBLOCK::set_frame_info(FRAME_INFO* info)
{
    // Setting the same object again must not delete the one that is about to be kept.
    if (info == m_frame_info) return;
    delete m_frame_info;
    m_frame_info = info;
}

DWORD FBGEN_DBLOCK::config_width() const { return get_config_width(); }

// NPCF_FRAME_MAX stands for a block that has no frame information yet.
NPCF_FRAME_TYPE FBGEN_DBLOCK::frame_type()
{
    return m_frame_info != nullptr ? m_frame_info->frame_type : NPCF_FRAME_MAX;
}

UINT FBGEN_DBLOCK::block_type() { return m_block_type; }

NPCF_INSTRUCTION* FBGEN_DBLOCK::get_instruction(NPCF_INSTRUCTION_TYPE type) const
{
    MODULE_ASSERT(type < NPCF_INSTRUCTION_MAX);
    return m_instructions[type];
}

// A slot can be filled only once: the assertion rejects a second instruction of the same type as
// well as a null one.
void FBGEN_DBLOCK::set_instruction(NPCF_INSTRUCTION_TYPE type, NPCF_INSTRUCTION* instruction)
{
    MODULE_ASSERT(type < NPCF_INSTRUCTION_MAX && instruction != nullptr &&
                  m_instructions[static_cast<DWORD>(type)] == nullptr);
    m_instructions[type] = instruction;
}

// ---- frames ------------------------------------------------------------------------------

void FBGEN_DBLOCK::add_frame(FBGEN_FRAME* frame)
{
    MODULE_ASSERT(frame != nullptr);
    m_frames.push_back(frame);
}

// Counts from the end: with 5 frames and following = 2, the new frame lands at index 3 and two
// frames stay behind it. A value equal to the frame count inserts at the front.
bool FBGEN_DBLOCK::insert_frame_at_end(FBGEN_FRAME* frame, DWORD following)
{
    MODULE_ASSERT(frame != nullptr);
    // A larger value would move the iterator before the start of the list.
    if (following > m_frames.size()) return false;
    m_frames.insert(m_frames.end() - following, frame);
    return true;
}

void FBGEN_DBLOCK::clear_frames()
{
    while (!m_frames.empty()) {
        delete m_frames.back();
        m_frames.pop_back();
    }
}

FBGEN_FRAME* FBGEN_DBLOCK::get_frame_at(DWORD index) const
{
    MODULE_ASSERT(index < m_frames.size());
    return m_frames[index];
}

// The lenient counterpart of get_frame_at: an index past the end gives null, which the size and
// data getters turn into 0 or null instead of an assertion.
FBGEN_FRAME* FBGEN_DBLOCK::frame_or_null(DWORD index) const
{
    return index < m_frames.size() ? m_frames[index] : nullptr;
}

DWORD FBGEN_DBLOCK::get_number_of_frames() { return static_cast<DWORD>(m_frames.size()); }

DWORD FBGEN_DBLOCK::get_frame_size(DWORD frame)
{
    const FBGEN_FRAME* f = frame_or_null(frame);
    return f != nullptr ? f->get_size() : 0;
}

// The destination must have room for get_frame_size(frame) bytes; no capacity is passed in.
DWORD FBGEN_DBLOCK::get_frame_data(DWORD frame, BYTE* destination)
{
    const FBGEN_FRAME* f = frame_or_null(frame);
    if (f == nullptr) return 0;
    const DWORD size = f->get_size();
    if (size == 0) return 0;
    return f->copy_data(destination, size);
}

// Points into the frame's own first segment, so it is valid only while that frame and segment
// live, and it does not cover later segments. get_frame_single_byte, in contrast, asks for the
// data segment by type.
BYTE* FBGEN_DBLOCK::get_frame_data_ptr(DWORD frame)
{
    const FBGEN_FRAME* f = frame_or_null(frame);
    if (f == nullptr || f->m_segments.empty()) return nullptr;
    return f->m_segments.front()->m_data;
}

bool FBGEN_DBLOCK::get_frame_single_byte(DWORD frame_index, DWORD offset, BYTE& value)
{
    if (frame_index >= m_frames.size()) return false;
    const FBGEN_FRAME* frame = m_frames[frame_index];
    MODULE_ASSERT(frame != nullptr);
    const FBGEN_FRAME_SEGMENT* seg = frame->get_segment(FBGEN_SEGMENT_DATA);
    MODULE_ASSERT(seg != nullptr);
    if (offset >= seg->m_length) return false;
    value = seg->m_data[offset];
    return true;
}

bool FBGEN_DBLOCK::update_frame_data(DWORD frame_index, DWORD offset, BYTE value)
{
    FBGEN_FRAME* frame = frame_or_null(frame_index);
    if (frame == nullptr || offset >= frame->get_size()) return false;
    // Success means that write_segment reports exactly the one byte as written.
    return frame->write_segment(FBGEN_SEGMENT_DATA, &value, 1, offset) == 1;
}

DWORD FBGEN_DBLOCK::get_block_size()
{
    DWORD total = 0;
    for (const FBGEN_FRAME* f : m_frames) total += f->get_size();
    return total;
}

// Joins the frames without gaps, so the destination needs get_block_size() bytes. Frames of 16 and
// 24 bytes take 40, the second starting at byte 16.
void FBGEN_DBLOCK::read_block_data(BYTE* destination)
{
    for (const FBGEN_FRAME* f : m_frames) {
        const DWORD size = f->get_size();
        f->copy_data(destination, size);
        destination += size;
    }
}

// Flips the eight bits of one byte, addressed by its offset in the block, so a second call with
// the same offset restores it. frame_bytes receives the configured data length, not the frame's
// real size: a width of 32 bits and 100 data words give 400, and missing frame information gives
// 0.
void FBGEN_DBLOCK::invert_byte_data(DWORD offset, int& frame_bytes)
{
    const DWORD frame_size = get_frame_size(0);
    MODULE_ASSERT(frame_size > 0);
    // Frame 0 sets the size for the whole mapping, which relies on the frames before the target
    // being equally long. With 100-byte frames, offset 250 is byte 50 of frame 2.
    const DWORD frame_index = offset / frame_size;
    const DWORD offset_in_frame = offset % frame_size;
    BYTE value = 0;
    if (!get_frame_single_byte(frame_index, offset_in_frame, value))
        MODULE_INTERNAL_ERROR("get_frame_single_byte(frame_index, offset_in_frame, value)");
    update_frame_data(frame_index, offset_in_frame, static_cast<BYTE>(~value));
    const DWORD data_words = m_frame_info != nullptr ? m_frame_info->data_words : 0;
    frame_bytes = static_cast<int>(get_config_width() * data_words / 8);
}

DWORD FBGEN_DBLOCK::get_frame_2d_segments(DWORD frame, BYTE* destination)
{
    if (m_2d_engine == nullptr) return 0;
    return copy_2d_segments(m_2d_engine->raw_segments(), frame, destination);
}

// Finds the marker of the frame's row, then packs that row's byte ranges into the destination and
// returns their total length. The destination must be large enough for the sum, as no capacity is
// checked.
DWORD FBGEN_DBLOCK::copy_2d_segments(const std::vector<DWORD>& two_d_segs, DWORD frame, BYTE* destination)
{
    const DWORD arg_size = get_arg_size("BROW_FRAME_SIZE");
    MODULE_ASSERT(arg_size > 0);
    const DWORD frames_per_row = get_arg_value("BROW_FRAME_SIZE", 0, 0);
    MODULE_ASSERT(frames_per_row > 0);
    // Integer division groups consecutive frames into rows: with 8 frames per row, frame 19 is in
    // row 2, whose marker is 0x0002FFFF.
    const DWORD row = frame / frames_per_row;
    auto is_marker = [](DWORD e) { return (e & 0xFFFFu) == 0xFFFFu; };
    auto it = std::find(two_d_segs.begin(), two_d_segs.end(), row << 16 | 0xFFFFu);
    MODULE_ASSERT(it != two_d_segs.end());

    const FBGEN_FRAME* f = frame_or_null(frame);
    if (f == nullptr || f->get_size() == 0) return 0;
    const FBGEN_FRAME_SEGMENT* seg = f->get_segment(FBGEN_SEGMENT_DATA);
    MODULE_ASSERT(seg != nullptr);
    DWORD copied = 0;
    // Starts just after the marker and stops at the marker of a higher row or at the end of the
    // list, so the last row needs no terminator.
    for (++it; it != two_d_segs.end() && !(is_marker(*it) && (*it >> 16) > row); ++it) {
        const DWORD start = *it >> 16;
        // The end is exclusive: 0x00100020 covers bytes 16 to 31 and copies 16 bytes. Equal start
        // and end copy nothing.
        const DWORD end = *it & 0xFFFFu;
        // The engine's list comes from a separate computation: an entry
        // outside the data or running backwards would read past the frame.
        if (start > end)
            MODULE_INTERNAL_ERROR_F("2D segment %d-%d of frame %d runs backwards", start, end, frame);
        if (end > seg->m_length)
            MODULE_INTERNAL_ERROR_F("2D segment %d-%d of frame %d lies outside its data segment of %d bytes",
                                    start, end, frame, seg->m_length);
        std::memcpy(destination + copied, seg->m_data + start, end - start);
        copied += end - start;
    }
    return copied;
}

// ---- arguments and parameters by name --------------------------------------

DWORD FBGEN_DBLOCK::get_arg_size(const std::string& argument) { return fbgen_arg_size(*m_block_config, argument); }

DWORD FBGEN_DBLOCK::get_arg_width(const std::string& argument) { return fbgen_arg_width(*m_block_config, argument); }

// Reads one cell of an argument laid out as rows of equal width. With 4 rows of width 3, rows 0 to
// 3 and columns 0 to 2 are accepted.
DWORD FBGEN_DBLOCK::get_arg_value(const std::string& argument, DWORD row, DWORD column)
{
    NPCF_ARG* arg = m_block_config->get_arg(static_cast<NPCF_ARGUMENT_TYPE>(fbgen_argument_enum(argument)));
    UINT width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
    const DWORD row_count = static_cast<DWORD>(rows.size());
    if (row >= row_count || column >= width)
        MODULE_INTERNAL_ERROR_F("Invalid PCF argument access (%s): Index %d (max size %d), Offset %d (max size %d)",
                                argument.c_str(), row, row_count, column, width);
    return rows[row][column];
}

DWORD FBGEN_DBLOCK::get_param_size(const std::string& parameter) { return fbgen_param_size(*m_block_config, parameter); }

DWORD FBGEN_DBLOCK::get_param_value(const std::string& parameter, DWORD index)
{
    return fbgen_param_value(*m_block_config, parameter, index);
}

DWORD FBGEN_DBLOCK::get_param_value(const std::string& parameter, std::string value_name)
{
    return fbgen_param_value(*m_block_config, parameter, value_name);
}

// ---- the frame manager -------------------------------------------------------------

FBGEN_FRAME_MGR* FBGEN_DBLOCK::get_a_frame_manager(NPCF_FRAME_TYPE frame_type)
{
    // The check compares enum order, so a frame type added outside these two bounds is refused
    // until they are moved.
    if (frame_type < NPCF_FRAME_IOCSR || frame_type > NPCF_FRAME_PXR_CLOCK_BBUS)
        MODULE_INTERNAL_ERROR("Unsupported Dynamic Block");
    FBGEN_FRAME_MGR* mgr = fbgen_new_frame_mgr(frame_type);
    mgr->set_block(this);
    return mgr;
}

// The frame type is read only when the manager is created; changing the frame information later
// does not replace an existing manager. This path does not call the manager's init(), which
// init_frame_mgr does.
FBGEN_FRAME_MGR* FBGEN_DBLOCK::ready_frame_mgr()
{
    if (m_frame_mgr == nullptr) m_frame_mgr = get_a_frame_manager(frame_type());
    MODULE_ASSERT(nullptr != m_frame_mgr);
    MODULE_ASSERT(m_block_config != nullptr);
    return m_frame_mgr;
}

// With defer set, 2D engine registration is left to a later register_2d_engine(). Without it,
// registration happens here and m_processed stays false, so another call runs the manager again.
bool FBGEN_DBLOCK::process(bool defer)
{
    if (m_skip || m_processed) return true;
    FBGEN_FRAME_MGR* mgr = ready_frame_mgr();
    const bool ok = mgr->process(this, m_block_config);
    if (!defer) mgr->register_2d_engine(this);
    // The engine pointer is read only now, so an engine set or dropped during the steps above is
    // taken into account.
    if (ok && m_2d_engine != nullptr) m_2d_engine->hash_block_ips();
    // Only a successful deferred run counts as done: a failed one must be
    // repeated, not turned into silent success by later calls.
    m_processed = defer && ok;
    return ok;
}

// Neither consults nor changes the skip and processed flags, so a partial run does not make a
// later process() return early.
bool FBGEN_DBLOCK::partial_process(DWORD start, DWORD end)
{
    return ready_frame_mgr()->partial_process(this, m_block_config, start, end);
}

// Creates the manager if necessary, so the filler can be set before process(), provided the frame
// information is already there.
void FBGEN_DBLOCK::set_random_filler(WORD filler) { ready_frame_mgr()->set_random_filler(filler); }

// Calls init() each time, even on a manager that already exists.
bool FBGEN_DBLOCK::init_frame_mgr()
{
    if (m_frame_mgr == nullptr) m_frame_mgr = get_a_frame_manager(frame_type());
    if (m_frame_mgr == nullptr) return false;
    return m_frame_mgr->init();
}

FBGEN_INPUT_FAULT FBGEN_DBLOCK::check_inputs()
{
    // A skipped block is not processed: nothing of it is read.
    if (m_skip) return {};
    // init() runs here only when the manager is still missing.
    if (m_frame_mgr == nullptr && !init_frame_mgr()) return {};
    MODULE_ASSERT(m_block_config != nullptr);
    return m_frame_mgr->check_inputs(*this);
}

FBGEN_INPUT_FAULT FBGEN_DBLOCK::check_range(DWORD start, DWORD end)
{
    if (m_frame_mgr == nullptr && !init_frame_mgr()) return {};
    return m_frame_mgr->check_range(start, end);
}

// Does not create a manager: the answer is 0 until another call has made one.
DWORD FBGEN_DBLOCK::get_number_of_potential_frames()
{
    return m_frame_mgr != nullptr ? m_frame_mgr->get_number_of_potential_frames() : 0;
}

// Without a manager the count is dropped silently, so init_frame_mgr() or another creating call
// has to come first.
void FBGEN_DBLOCK::overwrite_frame_count(DWORD count)
{
    if (m_frame_mgr != nullptr) m_frame_mgr->overwrite_frame_count(count);
}

void FBGEN_DBLOCK::dump_expected_data(const std::string& path)
{
    MODULE_ASSERT(m_frame_mgr != nullptr);
    m_frame_mgr->dump_expected_data(path);
}

// Second half of a deferred run: once an engine and a manager exist, process(true) must have
// succeeded before this call.
void FBGEN_DBLOCK::register_2d_engine()
{
    if (m_2d_engine == nullptr || m_frame_mgr == nullptr) return;
    MODULE_ASSERT(m_processed);
    m_frame_mgr->register_2d_engine(this);
}

DWORD FBGEN_DBLOCK::get_user_data_lfsr(DWORD a, DWORD b, std::uint64_t c, DWORD d)
{
    return m_frame_mgr != nullptr ? m_frame_mgr->get_user_data_lfsr(this, a, b, c, d) : 0;
}

// Lets the next process() run the manager again. The frames already in the list are not removed
// here; clear_frames does that.
void FBGEN_DBLOCK::reset_process() { m_processed = false; }

void FBGEN_DBLOCK::dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format)
{
    std::string block_name;
    NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, m_block_type, &block_name);
    for (DWORD i = 0; i < m_frames.size(); ++i) {
        const FBGEN_FRAME* frame = m_frames[i];
        MODULE_ASSERT(frame != nullptr);
        // The title carries block name, frame index and size, as in "NAME - Index 0 - 64 Bytes".
        frame->dump(out, format, safe_sprintf("%s - Index %d - %d Bytes", block_name.c_str(), i, frame->get_size()));
    }
}
