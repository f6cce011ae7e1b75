/*
 * Turns a block's AVMM register image into frames, by a route chosen from the variant's group. The
 * sequence, segment-table and fixed-range routes each gather byte ranges of the image, and pack
 * fills write frames with them. The generic route slices the image, or address and value pairs
 * built from it, into packets of m_frame_size bytes. partial_process sets up a RUN that carries
 * the data, sizes and frame counter through the chosen route, then adds a closing frame unless the
 * layout is 2. init has to come first, since the headers and the default frame size are members it
 * sets up. check_inputs follows the same choice of route to report bad input ahead of a run.
 */
#include "framewright/framemgr/fbgen_vl_hipavmm_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_avmm_write.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "records/programming_sequence.pb.h"
#include "support/module_support.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The variant groups of the table's kinds.
enum class GROUP { GENERIC, ZUV, LUF, MOZ };

// Each kind maps to the block name looked for in a programming sequence and the variant code that
// selects the kind. A new row also needs a place in group_of, or it takes the generic route.
const std::map<int, std::pair<std::string, std::string>> s_variant_table = {
    {1, {"w8100a", "15000"}}, {2, {"w8120a", "15020"}}, {3, {"w8110a", "15010"}}, {4, {"w8140a", "15450"}},
    {5, {"w8160a", "15650"}}, {6, {"w8170a", "15770"}}, {7, {"w8180a", "15780"}}, {8, {"w8180b", "15781"}},
    {9, {"w8170b", "15771"}}, {10, {"w8190a", "16773"}},
};

GROUP group_of(int kind)
{
    switch (kind) {
    case 5:
        return GROUP::ZUV;
    case 7:
    case 8:
    case 10:
        return GROUP::LUF;
    case 6:
    case 9:
        return GROUP::MOZ;
    default:
        // Kinds 1 to 4 land here, and so does 0, the kind of a variant code the table lacks.
        return GROUP::GENERIC;
    }
}

// Shared by the checks that a piece lies inside the user data.
const char* const k_piece_text = "(seg_size + start_offset) <= user_data_size";

// The fixed address lists of the MOZ path, [start, end) in bytes.
using RANGES = FBGEN_HIP_RANGES;
const RANGES k_list_a = {{0x200000, 0x20FFFC}};
const RANGES k_list_c1 = {{0x2000E4, 0x2000E8}, {0x2000F0, 0x200114}};
const RANGES k_list_d = {{0x2000000, 0x3100000}};
const RANGES k_list_e = {{0x2AC0004, 0x2AC0008}};
const RANGES k_list_g = {{0x2C72000, 0x2C85028}, {0x2D72000, 0x2D85028}, {0x2E72000, 0x2E85028},
                         {0x2F72000, 0x2F85028}};
const RANGES k_list_h = {{0x2CF0004, 0x2CF0008}, {0x2DF0004, 0x2DF0008}, {0x2EF0004, 0x2EF0008},
                         {0x2FF0004, 0x2FF0008}};
const RANGES k_list_b_head = {{0x2C70054, 0x2C7008C}, {0x2D70054, 0x2D7008C}, {0x2E70054, 0x2E7008C},
                              {0x2F70054, 0x2F7008C}};

void put_word(BYTE* bytes, std::uint64_t offset, DWORD value) { fbgen_put_le32(value, bytes + offset); }

// A frame of one zero-filled segment of id 1.
std::unique_ptr<FBGEN_FRAME> new_frame(DWORD length)
{
    auto frame = std::make_unique<FBGEN_FRAME>();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, length, true));
    return frame;
}

}  // namespace

const std::map<int, std::pair<std::string, std::string>>& fbgen_hip_variant_table() { return s_variant_table; }

int fbgen_hip_variant_kind(const std::string& code)
{
    for (const auto& [kind, entry] : s_variant_table)
        if (entry.second == code) return kind;
    // No row has kind 0, so it stands for an unknown code.
    return 0;
}

// One run of the manager.
struct FBGEN_VL_HIPAVMM_FRAME_MGR::RUN {
    FBGEN_DBLOCK* block = nullptr;
    FBGEN_GEN* gen = nullptr;
    const BYTE* data = nullptr;
    DWORD bits = 0;
    std::uint64_t user_bytes = 0;  // U
    std::int64_t frame_size = 0;   // F
    DWORD layout = 0;
    DWORD write_frames = 0;        // write frames made so far
    // The generic path: its data length D and where its data come from
    // (the user data or the pair buffer).
    std::uint64_t data_length = 0;
    const BYTE* source = nullptr;
};

bool FBGEN_VL_HIPAVMM_FRAME_MGR::init()
{
    // The headers are those of the generator that owns the sector's grid.
    fbgen_vl_periphery_init(m_block, m_headers, m_frame_size);
    return true;
}

bool FBGEN_VL_HIPAVMM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    return fbgen_process_whole_words(*this, block, config, FBGEN_BLOCK_DATA_AVMM, "Mismatch in user data size");
}

std::int64_t FBGEN_VL_HIPAVMM_FRAME_MGR::run_frame_size(const char* knob) const
{
    // The 20 bytes are what pack needs besides the packet headers: the first word, two words after
    // the headers, and the address and length in front of a piece. A size must be larger than
    // this, so each frame has room for at least one data byte.
    const std::int64_t minimum = std::int64_t(m_headers.size()) + 20;
    std::int64_t size = std::int64_t(m_frame_size);
    const char* source = "FRAME_INFO";
    // A knob that is not a whole number leaves the default.
    if (cfg_has_value(knob) && cfg_get_int_value(knob, 0) == cfg_get_int_value(knob, 1)) {
        // The two reads differ only in their fallback, 0 and 1, so they agree just when the number
        // comes from the knob itself.
        size = cfg_get_int_value(knob, 0);
        source = knob;
    }
    if (size <= minimum)
        MODULE_INTERNAL_ERROR_F("AVMM2 frame size %d from %s is too small (minimum %d)", size, source, minimum);
    return size;
}

bool FBGEN_VL_HIPAVMM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    RUN run;
    run.block = block;
    run.bits = block->get_user_data_size(FBGEN_BLOCK_DATA_AVMM);
    run.data = block->get_user_data(FBGEN_BLOCK_DATA_AVMM);
    // A block without data gets no frames at all, not even the closing one.
    if (run.bits == 0 || run.data == nullptr) return true;
    // The register image is whole 32-bit words here too: the paths read it
    // word by word.
    if (run.bits % 32 != 0) MODULE_INTERNAL_ERROR("Mismatch in user data size");
    run.gen = block->get_gen();
    MODULE_ASSERT(run.gen != nullptr);
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != nullptr);
    run.layout = info->mode;
    run.user_bytes = (std::uint64_t(run.bits) + 7) / 8;

    const int kind = fbgen_hip_variant_kind(block->get_druvel_variant());
    // Held only for the length of the run and reset at its end. The routes use it to tell whether
    // a sequence is there.
    m_sequence = block->get_programming_seq_vdata();
    // Every run starts without interrupt-wait frames; only the LUF and MOZ
    // knobs turn them on.
    m_interrupt_wait = false;
    m_pairs.clear();

    DWORD frames = 0;
    switch (group_of(kind)) {
    case GROUP::ZUV:
        run.frame_size = run_frame_size("fbgen_zuv_avmm2_frame_size");
        // ZUV prefers a programming sequence and falls back on the segment table. LUF has no
        // fallback and stops without a sequence.
        frames = m_sequence != nullptr ? sequence_path(run, kind) : segment_table_path(run);
        break;
    case GROUP::LUF:
        run.frame_size = run_frame_size("fbgen_luf_avmm2_frame_size");
        m_interrupt_wait = cfg_is_on("fbgen_enable_luf_avmm2_interrupt_wait", true);
        if (m_sequence == nullptr)
            MODULE_INTERNAL_ERROR("Fail to locate the expected LUF programming sequence for AVMM in SOF");
        frames = sequence_path(run, kind);
        break;
    case GROUP::MOZ:
        run.frame_size = run_frame_size("fbgen_moz_avmm2_frame_size");
        m_interrupt_wait = cfg_is_on("fbgen_enable_moz_avmm2_interrupt_wait", true);
        // MOZ follows a sequence only if the block has one and the knob allows it; otherwise its
        // built-in address lists apply.
        if (m_sequence != nullptr && cfg_is_on("fbgen_moz_avmm2_frm_prog_seq", true))
            frames = sequence_path(run, kind);
        else
            frames = fixed_range_path(run);
        break;
    case GROUP::GENERIC:
        frames = generic_path(run);
        break;
    }

    msg_local_vdebug(FW_MODULE_TAG, 2, "%s",
                     safe_sprintf("Total number of avmm2 frames generated : %d", frames).c_str());
    // The closing frame continues the count in a single byte: 3 frames give 4 and 255 give 0. For
    // the packed routes the count covers write frames only, without command or wait frames.
    if (run.layout != 2) {
        std::unique_ptr<FBGEN_FRAME> closing = new_frame(16);
        fbgen_vl_frame_bytes(closing.get())[0] = static_cast<BYTE>((frames + 1) % 256);
        block->add_frame(closing.release());
    }
    // The frames hold their own copies of the data, so the pair buffer can go. shrink_to_fit asks
    // for its memory back too, as the manager may outlive the run.
    m_pairs.clear();
    m_pairs.shrink_to_fit();
    m_sequence = nullptr;
    return true;
}

void FBGEN_VL_HIPAVMM_FRAME_MGR::emit(RUN& run, std::unique_ptr<FBGEN_FRAME> frame)
{
    run.block->add_frame(frame.release());
}

// Builds a frame with a fixed first word, the two packet headers, the command and a 1. It leaves
// the write-frame counter alone, so commands do not shift the numbers of the write frames around
// them.
std::unique_ptr<FBGEN_FRAME> FBGEN_VL_HIPAVMM_FRAME_MGR::command_frame(DWORD command) const
{
    const DWORD c = m_headers.cnoc_size;
    const DWORD t = m_headers.cnt_size;
    std::unique_ptr<FBGEN_FRAME> frame = new_frame(c + t + 12);
    BYTE* bytes = fbgen_vl_frame_bytes(frame.get());
    put_word(bytes, 0, k_command_word);
    fbgen_write_cnoc_header(m_headers.cnoc, 0, 0, 0, 0, 0, bytes + 4);
    fbgen_write_cnt_header(m_headers.cnt, 6, 0, 1, 0, 0, bytes + 4 + c);
    put_word(bytes, 4 + c + t, command);
    put_word(bytes, 8 + c + t, 1);
    frame->m_command = 1;
    return frame;
}

// ---- the sequence path --------------------------------------------------------------------

DWORD FBGEN_VL_HIPAVMM_FRAME_MGR::sequence_path(RUN& run, int kind)
{
    // at() throws for a kind without a row, but the groups that come here hold kinds 5 to 10 only,
    // and all of these are in the table.
    const std::string& tile = s_variant_table.at(kind).first;
    const bool moz = group_of(kind) == GROUP::MOZ;
    const DWORD before = run.write_frames;
    // Pieces collect here across address sections and across blocks of the same name, so that
    // neighbours can share a frame. Only a marker or the end of the sequence sends them to pack.
    PIECES pending;
    bool final_command = false;
    const PB::BLOCKS_PROGRAMMING_SEQUENCE& sequence = *m_sequence;
    for (int b = 0; b < sequence.block_size(); ++b) {
        const auto& seq_block = sequence.block(b);
        if (seq_block.block_name() != tile) continue;
        // A matching block needs exactly one section, of type AVMM; blocks of other names are
        // passed over unchecked.
        if (seq_block.block_sections_size() != 1 || seq_block.block_sections(0).section_type() != "AVMM")
            MODULE_INTERNAL_ERROR("Fail to locate the expected programming sequence for AVMM");
        const auto& section = seq_block.block_sections(0);
        msg_local_vdebug(FW_MODULE_TAG, 2, "%s",
                         safe_sprintf("Block Section Type : %s", section.section_type().c_str()).c_str());
        for (int a = 0; a < section.block_address_section_size(); ++a) {
            const auto& address = section.block_address_section(a);
            const std::int64_t start = address.start_address();
            const std::int64_t length = address.data_length();
            // Only MOZ knows markers. In the other groups the same pair of -1 values fails the
            // span check below.
            if (moz && start == -1 && length == -1) {
                // Everything gathered so far goes out first, so the writes listed before a marker
                // stay ahead of its command.
                pack(run, std::move(pending));
                // A vector that has been moved from has no promised content, so it is emptied
                // before it is used again.
                pending.clear();
                switch (address.programming_sequence()) {
                case -100:
                    emit(run, command_frame(k_command_begin));
                    break;
                case -50:
                    emit(run, command_frame(k_command_final));
                    final_command = true;
                    break;
                default:
                    MODULE_INTERNAL_ERROR("Mismatch in user data size");
                }
                continue;
            }
            // In words; a negative start or length, or an end beyond the
            // image, is refused before anything wraps.
            if (start < 0 || length < 0 || 4 * (start + length) > std::int64_t(run.user_bytes))
                MODULE_INTERNAL_ERROR(k_piece_text);
            // Turns words into a half-open byte range: start 16 with length 3 becomes [64, 76).
            pending.push_back(PIECE{std::uint64_t(4 * start), std::uint64_t(4 * (start + length))});
        }
    }
    // Sends what has gathered since the last marker, or everything if there was none.
    pack(run, std::move(pending));
    // A MOZ sequence that did not bring its own final command gets one at the end, after its last
    // writes.
    if (moz && !final_command) emit(run, command_frame(k_command_final));
    return run.write_frames - before;
}

// ---- packing -------------------------------------------------------------------------------

void FBGEN_VL_HIPAVMM_FRAME_MGR::pack(RUN& run, PIECES pieces)
{
    // Fills frames of up to run.frame_size bytes with pieces in their given order. Small pieces
    // share a frame and large ones are split over several. An empty list makes no frame.
    const std::uint64_t c = m_headers.cnoc_size;
    const std::uint64_t t = m_headers.cnt_size;
    // The frame size leaves room for a data byte (run_frame_size), so every
    // frame takes at least one byte of a piece.
    const auto size = std::uint64_t(run.frame_size);
    MODULE_ASSERT(size > c + t + 20);
    std::size_t next = 0;
    while (next < pieces.size()) {
        // Counts the bytes in front of the first piece: the first word, both headers and two more
        // words.
        std::uint64_t used = c + t + 12;
        PIECES runs;
        do {
            PIECE& piece = pieces[next];
            // Data bytes left once this piece's address and length are placed. It is at least 1:
            // on the first turn by the assertion above, later by the loop condition. The unsigned
            // subtraction therefore cannot wrap.
            const std::uint64_t room = size - used - 8;
            PIECE part = piece;
            // The part that fits is cut off, and the piece keeps its rest for the next frame. With
            // room for 100, a piece [0, 250) goes out as [0, 100), [100, 200) and [200, 250). The
            // third frame then still has room for 42 bytes of the next piece after that one's 8
            // bytes.
            if (piece.end - piece.start > room) {
                part.end = piece.start + room;
                piece.start = part.end;
            } else {
                ++next;
            }
            runs.push_back(part);
            used += 8 + (part.end - part.start);
        } while (used < size - 8 && next < pieces.size());

        // The length goes into word 0 from bit 8 up, and the check holds it to 16 bits.
        if (used / 4 - 1 >= 0x10000) MODULE_INTERNAL_ERROR("data_len_words < 0x10000");
        const auto length = static_cast<DWORD>(used);
        // The frame is as long as its content, so a last frame can be shorter than the frame size.
        std::unique_ptr<FBGEN_FRAME> frame = new_frame(length);
        BYTE* bytes = fbgen_vl_frame_bytes(frame.get());
        ++run.write_frames;
        // The low byte numbers the write frames from 1 and wraps at 256; above it stands the
        // length in words without this first one. The third frame, if 100 bytes long, gets 24 and
        // 3: 0x1803.
        put_word(bytes, 0, (run.write_frames % 256) | (length / 4 - 1) << 8);
        fbgen_write_cnoc_header(m_headers.cnoc, 0, 0, 0, 0, 0, bytes + 4);
        fbgen_write_cnt_header(m_headers.cnt, 6, 0, 4, 0, 0, bytes + 4 + c);
        put_word(bytes, 4 + c + t, 1);
        // Counts from the word just before this one to the end of the frame, both words included.
        put_word(bytes, 8 + c + t, static_cast<DWORD>(length - c - t - 4));
        std::uint64_t at = 12 + c + t;
        for (const PIECE& part : runs) {
            const std::uint64_t n = part.end - part.start;
            // Each part is laid down as its byte offset in the register image, its byte count and
            // its data. A split piece thus carries its own address in every frame.
            put_word(bytes, at, static_cast<DWORD>(part.start));
            put_word(bytes, at + 4, static_cast<DWORD>(n));
            if (n > 0) std::memcpy(bytes + at + 8, run.data + part.start, n);
            at += 8 + n;
        }
        emit(run, std::move(frame));
        // With waits on, each write frame is followed by its own wait frame, which has no number
        // and does not enter the count returned.
        if (m_interrupt_wait) {
            std::unique_ptr<FBGEN_FRAME> wait = new_frame(12);
            put_word(fbgen_vl_frame_bytes(wait.get()), 0, k_interrupt_wait_word);
            wait->m_command = 1;
            wait->m_interrupt_wait = 1;
            emit(run, std::move(wait));
        }
    }
}

// ---- the segment table ---------------------------------------------------------------------

FBGEN_VL_HIPAVMM_FRAME_MGR::PIECES FBGEN_VL_HIPAVMM_FRAME_MGR::segments() const
{
    // The argument is a flat table, so its size divided by the row width gives the number of rows;
    // a width of 0 is refused before the division.
    const DWORD width = m_block->get_arg_width("SOF_OFFSETS");
    if (width == 0) MODULE_INTERNAL_ERROR("seg_arg_width > 0");
    const DWORD n = m_block->get_arg_size("SOF_OFFSETS") / width;
    PIECES table;
    table.reserve(n);
    for (DWORD row = 0; row < n; ++row) {
        const std::int64_t first = m_block->get_arg_value("SOF_OFFSETS", row, 0);
        const std::int64_t last = m_block->get_arg_value("SOF_OFFSETS", row, 1);
        const std::int64_t base = m_block->get_arg_value("SOF_OFFSETS", row, 2);
        // A row whose last lies below its first is no segment.
        if (last < first) MODULE_INTERNAL_ERROR(k_piece_text);
        // The values count words: first 0, last 3 and base 8 give the bytes [32, 44). A row whose
        // first and last are equal gives an empty piece.
        table.push_back(PIECE{std::uint64_t(4 * base), std::uint64_t(4 * (base + last - first))});
    }
    return table;
}

DWORD FBGEN_VL_HIPAVMM_FRAME_MGR::segment_table_path(RUN& run)
{
    const DWORD before = run.write_frames;
    PIECES pieces = segments();
    // All pieces are checked before the first is packed, so a bad row stops the run before it has
    // added frames.
    for (const PIECE& piece : pieces)
        if (piece.end > run.user_bytes) MODULE_INTERNAL_ERROR(k_piece_text);
    pack(run, std::move(pieces));
    return run.write_frames - before;
}

// ---- the fixed-range path ------------------------------------------------------------------

FBGEN_HIP_RANGES fbgen_hip_exclude(FBGEN_HIP_RANGES list, const FBGEN_HIP_RANGES& excluded)
{
    // Counts the cuts made. Each excluded range has to lie wholly inside a range of the list; one
    // that lies outside or straddles an edge makes no cut and leaves the count short.
    std::size_t splits = 0;
    for (const FBGEN_HIP_RANGE& x : excluded) {
        FBGEN_HIP_RANGES rebuilt;
        rebuilt.reserve(list.size() + 1);
        for (const FBGEN_HIP_RANGE& r : list) {
            if (r.start <= x.start && x.end <= r.end) {
                // Replaces the range by what lies on either side of the cut. Taking k_list_c1 out
                // of k_list_a leaves [0x200000, 0x2000E4), [0x2000E8, 0x2000F0) and [0x200114,
                // 0x20FFFC). A cut that touches an edge leaves an empty range there.
                rebuilt.push_back({r.start, x.start});
                rebuilt.push_back({x.end, r.end});
                ++splits;
            } else {
                rebuilt.push_back(r);
            }
        }
        list = std::move(rebuilt);
    }
    if (splits != excluded.size())
        MODULE_INTERNAL_ERROR("The number of address range that need to be excluded does not match the actual number "
                              "of address range that has been excluded.");
    // Ascending order matters to fbgen_hip_map_to_segments, whose cursor moves forward through the
    // segments from one range to the next.
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
    return list;
}

// Cuts each range down to the parts that segments cover and drops what falls in the gaps. With
// segments [0, 100) and [200, 300), the range [50, 250) yields [50, 100) and [200, 250). Ranges
// and segments are both expected in ascending order.
FBGEN_HIP_RANGES fbgen_hip_map_to_segments(const FBGEN_HIP_RANGES& ranges, const FBGEN_HIP_RANGES& segments,
                                           std::uint64_t user_bytes)
{
    const std::size_t n = segments.size();
    const std::uint64_t u = user_bytes;
    FBGEN_HIP_RANGES pieces;
    // The cursor is kept from one range to the next, so the segments are not searched from the
    // start for every range.
    std::size_t i = 0;
    // Goes back one segment, stopping at the first, because the next range may begin in a segment
    // the cursor has already reached or passed.
    auto step_back = [&i] {
        if (i > 0) --i;
    };
    for (const FBGEN_HIP_RANGE& range : ranges) {
        const std::uint64_t s = range.start;
        const std::uint64_t e = range.end;
        if (e < s) MODULE_INTERNAL_ERROR("end_addr >= addr.start_offset");
        if (s >= u) MODULE_INTERNAL_ERROR("addr.start_offset < user_data_size");
        if (e > u) MODULE_INTERNAL_ERROR("end_addr <= user_data_size");
        // True until the range runs past the end of a segment. While it holds, the start of the
        // range still decides where a piece begins; afterwards pieces begin at the segment's
        // start.
        bool first = true;
        // The range before ran off the end of the table, so the search begins again at the first
        // segment.
        if (i == n) i = 0;
        while (i < n) {
            const FBGEN_HIP_RANGE& g = segments[i];
            if (g.end > u) MODULE_INTERNAL_ERROR("valid_end_offset <= user_data_size");
            FBGEN_HIP_RANGE piece;
            if (first) {
                if (s >= g.start) {
                    // The segment ends before the range begins, so a later one is tried.
                    if (s >= g.end) {
                        ++i;
                        continue;
                    }
                    piece.start = s;
                } else {
                    // The range lies wholly before this segment. If it sits in a gap, the loop
                    // runs to the end of the table without a piece, and the next range starts over
                    // from the first segment.
                    if (e <= g.start) {
                        ++i;
                        continue;
                    }
                    piece.start = g.start;
                }
            } else {
                // The range ended in the gap before this segment or at the end of an earlier one.
                // The step back returns to the segment last looked at, where the next range may
                // begin.
                if (e <= g.start) {
                    step_back();
                    break;
                }
                piece.start = g.start;
                // An empty segment gives no piece to a range that is already under way.
                if (g.start >= g.end) {
                    ++i;
                    continue;
                }
            }
            if (e <= g.end) {
                piece.end = e;
            } else {
                // The range goes on beyond this segment, so the loop carries it into the next.
                piece.end = g.end;
                first = false;
            }
            pieces.push_back(piece);
            if (first) {
                // The range ended inside this segment.
                if (e < g.end) step_back();
                break;
            }
            ++i;
        }
    }
    return pieces;
}

DWORD FBGEN_VL_HIPAVMM_FRAME_MGR::fixed_range_path(RUN& run)
{
    const DWORD before = run.write_frames;
    const PIECES table = segments();
    PIECES list_b = k_list_b_head;
    // Column 3 of the first table row picks between two ranges to leave out.
    const bool x9 = m_block->get_arg_value("SOF_OFFSETS", 0, 3) == 9;
    list_b.push_back(x9 ? PIECE{0x306196C, 0x30619AC} : PIECE{0x3061964, 0x306199C});
    list_b.push_back(PIECE{0x30F0400, 0x30F0404});

    const PIECES r1 = fbgen_hip_exclude(k_list_a, k_list_c1);
    // Ranges e, g and h are taken out of d because they go out separately before the command
    // below. The ranges of list_b and k_list_c1 are in none of the lists sent, so their registers
    // are not written on this route.
    const PIECES r2 = fbgen_hip_exclude(
        fbgen_hip_exclude(fbgen_hip_exclude(fbgen_hip_exclude(k_list_d, k_list_e), list_b), k_list_g), k_list_h);
    // Each list is packed by itself, so no frame mixes pieces of two lists, and all four stand
    // ahead of the begin command. Only the rest of d follows it.
    for (const PIECES* list : {&r1, &k_list_g, &k_list_h, &k_list_e})
        pack(run, fbgen_hip_map_to_segments(*list, table, run.user_bytes));
    emit(run, command_frame(k_command_begin));
    pack(run, fbgen_hip_map_to_segments(r2, table, run.user_bytes));
    return run.write_frames - before;
}

// ---- the generic path ----------------------------------------------------------------------

DWORD FBGEN_VL_HIPAVMM_FRAME_MGR::generic_path(RUN& run)
{
    const std::uint64_t f0 = m_frame_size;
    if (f0 == 0) MODULE_INTERNAL_ERROR("m_frame_size > 0");
    const DWORD first = m_block->get_arg_value("SOF_OFFSETS", 0, 0);
    const DWORD last = m_block->get_arg_value("SOF_OFFSETS", 0, 1);
    const DWORD base = m_block->get_arg_value("SOF_OFFSETS", 0, 2);
    // Both ends count: first 0 and last 9 make 10 registers.
    const DWORD registers = last - first + 1;
    const std::uint64_t words = (std::uint64_t(run.bits) + 31) / 32;
    // The pair loop below reads one word of user data per register, so the image must hold at
    // least that many.
    if (registers > words) MODULE_INTERNAL_ERROR("config_regs_cnt <= user_data_wrds");

    std::uint64_t& data_length = run.data_length;
    run.source = run.data;
    if (run.layout == 1) {
        // Layout 1 sends whole 2048-byte units and drops the rest: 5000 bytes become 4096.
        data_length = run.user_bytes / 2048 * 2048;
    } else if (run.layout == 2) {
        data_length = run.user_bytes;
    } else {
        // Room for a 16-byte head and one 8-byte pair for every word of the image. An image of 40
        // bytes gives 96. With 3 registers the pairs fill bytes 16 to 39, and the zeros after them
        // are sent too.
        data_length = 2 * run.user_bytes + 16;
        m_pairs.assign(data_length, 0);
        put_word(m_pairs.data(), 0, registers);
        for (DWORD i = 0; i < registers; ++i) {
            // Each pair is the register's byte address and its value. Values come from the start
            // of the user data, whatever number first has.
            put_word(m_pairs.data(), 16 + 8 * std::uint64_t(i), 4 * (base + i));
            std::memcpy(m_pairs.data() + 20 + 8 * std::uint64_t(i), run.data + 4 * std::uint64_t(i), 4);
        }
        run.source = m_pairs.data();
    }
    // Rounds up, so 96 bytes in frames of 64 make two frames.
    const std::uint64_t frames = (data_length + f0 - 1) / f0;
    const FBGEN_VL_PACKET_RUN packets(m_headers, run.gen);
    for (std::uint64_t k = 0; k < frames; ++k) {
        // Layout 1 gives each frame a channel of its own, so the number of channels limits the
        // frames. The test runs per frame, after the earlier ones have already been added.
        if (run.layout == 1 && k >= k_max_channels) MODULE_INTERNAL_ERROR("frame_no < DRUVEL3_MAX_CH_COUNT");
        emit(run, generic_frame(run, packets, k));
    }
    return static_cast<DWORD>(frames);
}

std::unique_ptr<FBGEN_FRAME> FBGEN_VL_HIPAVMM_FRAME_MGR::generic_frame(const RUN& run,
                                                                       const FBGEN_VL_PACKET_RUN& packets,
                                                                       std::uint64_t k) const
{
    const std::uint64_t f0 = m_frame_size;
    const std::uint64_t c = m_headers.cnoc_size;
    const std::uint64_t t = m_headers.cnt_size;
    // Only a frame that comes up short counts as last. When 128 bytes fill two frames of 64
    // exactly, neither does, which keeps count at 64 where the remainder would be 0.
    const bool last = (k + 1) * f0 > run.data_length;
    const std::uint64_t count = last ? run.data_length % f0 : f0;
    const std::uint64_t offset = k * f0;
    const std::uint64_t h = packets.header_size();
    // Bytes between the packet headers and the data: the 48-byte channel descriptor of layout 1 or
    // the single word of layout 2.
    const std::uint64_t extra = run.layout == 1 ? 48 : run.layout == 2 ? 4 : 0;
    const DWORD length = fbgen_vl_frame_length(h + 4 + c + t + extra + count, "A hard-IP AVMM frame");

    FBGEN_VL_CNT_FIELDS outer;
    outer.write_op = 3;
    // Taken from the full frame size in words, not from count, so a short frame has the same
    // value.
    outer.len = static_cast<DWORD>((f0 + 3) / 4);
    std::unique_ptr<FBGEN_FRAME> frame(packets.new_frame(length, outer));
    BYTE* bytes = fbgen_vl_frame_bytes(frame.get()) + h;
    // Layout 2 has a fixed command word here. The others hold the frame number from 1 and, from
    // bit 8, the words of headers and data: the third frame with 100 such bytes gets 0x1903.
    if (run.layout == 2)
        put_word(bytes, 0, k_command_word);
    else
        put_word(bytes, 0, static_cast<DWORD>((k + 1) | (((c + t + count) * 64) & ~std::uint64_t(0xFF))));
    fbgen_write_cnoc_header(m_headers.cnoc, 0, 0, 0, 0, 0, bytes + 4);
    BYTE* cnt = bytes + 4 + c;
    if (run.layout == 1)
        fbgen_write_cnt_header(m_headers.cnt, 6, static_cast<DWORD>(count), 4, 0, 0, cnt);
    else if (run.layout == 2)
        fbgen_write_cnt_header(m_headers.cnt, 6, 0, 1, static_cast<DWORD>(offset), 0, cnt);
    else
        fbgen_write_cnt_header(m_headers.cnt, last ? 6 : 4, static_cast<DWORD>(count), 5, static_cast<DWORD>(offset),
                               0, cnt);
    BYTE* payload = bytes + 4 + c + t;
    if (run.layout == 1) {
        // The channel descriptor: lanes 0-23 of group 0, 0-3 of group 1,
        // 0-5 of group 2.
        const DWORD group = k < 24 ? 0 : k < 28 ? 1 : 2;
        // The lane counts from 0 within its group, so frame 25 is lane 1 of group 1.
        const DWORD lane = static_cast<DWORD>(k < 24 ? k : k < 28 ? k - 24 : k - 28);
        put_word(payload, 0, 1);
        put_word(payload, 4, length);
        put_word(payload, 8, 1);
        put_word(payload, 32, 1);
        // The lane becomes a single bit and the group stands from bit 24: lane 1 of group 1 gives
        // 0x1000002.
        put_word(payload, 36, (1u << lane) | group << 24);
        put_word(payload, 40, static_cast<DWORD>(f0));
    } else if (run.layout == 2) {
        put_word(payload, 0, 0x3300);
    }
    if (count > 0) std::memcpy(payload + extra, run.source + offset, count);
    return frame;
}

// Looks for input that would stop partial_process and returns the first fault found. The order of
// the tests matters: whole words first, then the route, then the spans that route would read.
FBGEN_INPUT_FAULT FBGEN_VL_HIPAVMM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    if (FBGEN_INPUT_FAULT f = fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_AVMM)) return f;
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_AVMM);
    if (bits == 0 || block.get_user_data(FBGEN_BLOCK_DATA_AVMM) == nullptr) return {};
    const std::uint64_t user_bytes = std::uint64_t(bits) / 8;
    const int kind = fbgen_hip_variant_kind(block.get_druvel_variant());
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* sequence = block.get_programming_seq_vdata();
    const GROUP group = group_of(kind);
    // Must stay in step with the switch in partial_process; otherwise the checks would concern a
    // route the run does not take.
    const bool by_sequence = group == GROUP::LUF || (group == GROUP::ZUV && sequence != nullptr) ||
                             (group == GROUP::MOZ && sequence != nullptr &&
                              cfg_is_on("fbgen_moz_avmm2_frm_prog_seq", true));
    if (group == GROUP::LUF && sequence == nullptr)
        return FBGEN_INPUT_FAULT::sequence(-1, -1, -1, "variant " + block.get_druvel_variant() +
                                                           " takes its registers from a programming sequence, and "
                                                           "the block has none");
    if (!by_sequence) return check_table_paths(block, int(group), user_bytes);
    // The sequence path: the blocks of the tile's name, one AVMM section
    // each, spans inside the user data; MOZ markers (-1, -1) select a
    // command.
    const std::string& tile = s_variant_table.at(kind).first;
    for (int b = 0; b < sequence->block_size(); ++b) {
        const auto& seq_block = sequence->block(b);
        if (seq_block.block_name() != tile) continue;
        if (seq_block.block_sections_size() != 1 || seq_block.block_sections(0).section_type() != "AVMM")
            return FBGEN_INPUT_FAULT::sequence(b, -1, -1,
                                               "block " + tile + " of the programming sequence takes one section, "
                                                                 "of type AVMM");
        const auto& section = seq_block.block_sections(0);
        for (int a = 0; a < section.block_address_section_size(); ++a) {
            const auto& address = section.block_address_section(a);
            // For MOZ the marker pair names a command and no span, so it is judged by its
            // programming_sequence value and skips the span check.
            if (group == GROUP::MOZ && address.start_address() == -1 && address.data_length() == -1) {
                const std::int32_t command = address.programming_sequence();
                if (command == -100 || command == -50) continue;
                return FBGEN_INPUT_FAULT::sequence(b, 0, a, "the marker (-1, -1) takes programming_sequence -100 "
                                                            "or -50, not " + std::to_string(command));
            }
            if (FBGEN_INPUT_FAULT f = fbgen_check_sequence_span(0, address.start_address(), address.data_length(),
                                                                0, user_bytes, "AVMM", b, 0, a))
                return f;
        }
    }
    return {};
}

// Covers the routes that read SOF_OFFSETS. The group comes as an int because GROUP is known only
// inside this source file.
FBGEN_INPUT_FAULT FBGEN_VL_HIPAVMM_FRAME_MGR::check_table_paths(FBGEN_DBLOCK& block, int group,
                                                                std::uint64_t user_bytes) const
{
    const auto too_short = [&](std::uint64_t needed, const std::string& what) {
        return fbgen_check_min_bytes(block, FBGEN_BLOCK_DATA_AVMM, needed, what);
    };
    if (GROUP(group) == GROUP::GENERIC) {
        // The registers of SOF_OFFSETS row 0 come from the image; layout 1
        // sends at most k_max_channels frames.
        if (block.get_arg_size("SOF_OFFSETS") == 0 || m_frame_size == 0) return {};
        const std::uint64_t first = block.get_arg_value("SOF_OFFSETS", 0, 0);
        const std::uint64_t last = block.get_arg_value("SOF_OFFSETS", 0, 1);
        // A first of 0 and a last of 9 need 40 bytes. A last below its first is not judged here.
        if (last >= first)
            if (FBGEN_INPUT_FAULT f = too_short(4 * (last - first + 1), "the registers of SOF_OFFSETS row 0")) return f;
        const FRAME_INFO* info = block.frame_info();
        if (info != nullptr && info->mode == 1) {
            // The same sum as in generic_path: whole 2048-byte units, divided into frames and
            // rounded up. It has to change together with that code.
            const std::uint64_t frames = (user_bytes / 2048 * 2048 + m_frame_size - 1) / m_frame_size;
            if (frames > k_max_channels)
                return FBGEN_INPUT_FAULT::user_data(
                    FBGEN_BLOCK_DATA_AVMM, "AVMM user data of " + std::to_string(8 * user_bytes) +
                                               " bits: layout 1 sends at most " + std::to_string(k_max_channels) +
                                               " frames of " + std::to_string(m_frame_size) + " bytes, not " +
                                               std::to_string(frames));
        }
        return {};
    }
    // The segment table (ZUV without a sequence, MOZ's fixed ranges) must
    // lie in the image; MOZ's ranges reach 0x3100000.
    if (block.get_arg_width("SOF_OFFSETS") == 0) return {};
    // MOZ starts from the end of its largest fixed range, since the mapping refuses any range that
    // ends beyond the user data.
    std::uint64_t end = GROUP(group) == GROUP::MOZ ? k_list_d.front().end : 0;
    // The furthest end decides how many bytes are needed. segments() reads m_block and not the
    // block passed in, so set_block must have been called before this check.
    for (const PIECE& piece : segments()) end = std::max(end, piece.end);
    return too_short(end, GROUP(group) == GROUP::MOZ ? "the fixed ranges of the variant and SOF_OFFSETS"
                                                      : "the segments of SOF_OFFSETS");
}
