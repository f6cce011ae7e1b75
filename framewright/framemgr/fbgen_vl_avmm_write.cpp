/*
 * Groundwork shared by managers that turn user data into bus write frames. Set-up resolves the
 * packet headers through the embedded sector grid's generator and derives the frame size in bytes.
 * A process helper rejects data that is not whole words before it discards the block's old frames.
 * Record words become checked byte ranges, which the packer then cuts to the room left in each
 * frame and copies out as address, count and data. The packer does no range check of its own, so
 * its pieces have to come from the checked step.
 */
#include "framewright/framemgr/fbgen_vl_avmm_write.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "support/module_support.h"

#include <cstring>

FBGEN_EBLOCK* fbgen_vl_periphery_init(FBGEN_DBLOCK* block, FBGEN_VL_PACKET_HEADERS& headers,
                                      std::uint64_t& frame_size)
{
    MODULE_ASSERT(block != nullptr);
    const FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != nullptr);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    FBGEN_MBLOCK* mblock = gen->mblock();
    MODULE_ASSERT(mblock != nullptr);
    FBGEN_EBLOCK* eblock = mblock->eblock();
    MODULE_ASSERT(eblock != nullptr);
    FBGEN_IGEN* egen = eblock->get_gen();
    MODULE_ASSERT(egen != nullptr);
    if (!headers.find(egen)) MODULE_INTERNAL_ERROR("m_cnt_blk != nullptr && m_cnoc_blk != nullptr");
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != nullptr);
    // Widening before the multiplication keeps the product in 64 bits, and the size is written
    // only once the headers have been found.
    frame_size = 4 * std::uint64_t(info->core_frame_size);
    return eblock;
}

bool fbgen_process_whole_words(FBGEN_FRAME_MGR& mgr, FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config,
                               FBGEN_BLOCK_DATA_TYPE slot, const char* text)
{
    MODULE_ASSERT(block != nullptr);
    const DWORD bits = block->get_user_data_size(slot);
    // The length is tested before the frames are cleared, so a slot of, say, 40 bits is reported
    // while the block still holds its earlier frames.
    if (bits % 32 != 0) MODULE_INTERNAL_ERROR(text);
    block->clear_frames();
    if (bits == 0 || block->get_user_data(slot) == nullptr) return true;
    return mgr.partial_process(block, config, 0, 0);
}

FBGEN_AVMM_PIECE fbgen_avmm_piece(std::int64_t offset_words, std::int64_t start_words, std::int64_t length_words,
                                  std::uint64_t base, std::uint64_t address, std::uint64_t user_bytes)
{
    // The words come from 32-bit fields and the base is checked against the
    // data first, so no sum below can wrap.
    if (offset_words < 0 || start_words < 0 || length_words < 0 || base > user_bytes)
        MODULE_INTERNAL_ERROR(k_fbgen_avmm_piece_text);
    // With offset 2, start 3, base 16 and length 4 the piece starts at 4 x 5 + 16 = 36 and ends at
    // 52.
    const std::uint64_t start = 4 * std::uint64_t(offset_words + start_words) + base;
    const std::uint64_t end = start + 4 * std::uint64_t(length_words);
    // An end equal to the data size is accepted, since the end is exclusive; so is an empty piece
    // at the very end.
    if (end > user_bytes) MODULE_INTERNAL_ERROR(k_fbgen_avmm_piece_text);
    return FBGEN_AVMM_PIECE{start, end, address};
}

std::unique_ptr<FBGEN_FRAME> fbgen_avmm_data_frame(DWORD length)
{
    auto frame = std::make_unique<FBGEN_FRAME>();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, length, true));
    return frame;
}

// The pieces are taken by value because a piece that is split is advanced in place, leaving the
// caller's list unchanged.
DWORD fbgen_avmm_pack_write_frames(FBGEN_DBLOCK* block, const BYTE* data, FBGEN_AVMM_PIECES pieces,
                                   std::uint64_t frame_size, std::uint64_t reserve, bool one_run)
{
    if (pieces.empty()) return 0;
    const std::uint64_t minimum = reserve + 16;
    // The first run's room is F - reserve - 16. At zero a non-empty piece would never advance and
    // the outer loop would not end.
    if (frame_size <= minimum)
        MODULE_INTERNAL_ERROR_F("AVMM2 frame size %d from %s is too small (minimum %d)", frame_size, "FRAME_INFO",
                                minimum);
    DWORD frames = 0;
    std::size_t next = 0;
    while (next < pieces.size()) {
        std::uint64_t used = reserve + 8;
        FBGEN_AVMM_PIECES runs;
        do {
            FBGEN_AVMM_PIECE& piece = pieces[next];
            // This cannot wrap: the minimum check covers the first run and the loop condition
            // covers later ones, so the room is at least 1.
            const std::uint64_t room = frame_size - used - 8;
            FBGEN_AVMM_PIECE part = piece;
            // With F = 64 and reserve 0 the room is 48, so a 100-byte piece is sent as 48, 48 and
            // 4 bytes, at address + 0, + 48 and + 96.
            if (piece.end - piece.start > room) {
                part.end = piece.start + room;
                piece.start = part.end;
                piece.address += room;
            } else {
                ++next;
            }
            runs.push_back(part);
            used += 8 + (part.end - part.start);
        } while (!one_run && used < frame_size - 8 && next < pieces.size());

        const DWORD length = fbgen_vl_frame_length(used - reserve, "An AVMM write frame");
        std::unique_ptr<FBGEN_FRAME> frame = fbgen_avmm_data_frame(length);
        BYTE* bytes = fbgen_vl_frame_bytes(frame.get());
        fbgen_put_le32(1, bytes);
        fbgen_put_le32(length, bytes + 4);
        std::uint64_t at = 8;
        for (const FBGEN_AVMM_PIECE& part : runs) {
            const std::uint64_t n = part.end - part.start;
            fbgen_put_le32(static_cast<DWORD>(part.address), bytes + at);
            fbgen_put_le32(static_cast<DWORD>(n), bytes + at + 4);
            // An empty piece still yields a run with count 0, but memcpy must not be given a null
            // source even for zero bytes.
            if (n > 0) std::memcpy(bytes + at + 8, data + part.start, n);
            at += 8 + n;
        }
        block->add_frame(frame.release());
        ++frames;
    }
    return frames;
}
