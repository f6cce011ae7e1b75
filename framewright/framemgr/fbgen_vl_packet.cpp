/*
 * Makes the frames that the VL managers fill, finds a generator's sector in its grid and writes
 * chains as text. A manager looks up its header blocks with find, starts an FBGEN_VL_PACKET_RUN
 * with them and takes frames from new_frame; its payload then begins header_size() bytes into
 * fbgen_vl_frame_bytes. The run reads the header switch and the sector's position once, so its
 * frames agree with one another.
 */
#include "framewright/framemgr/fbgen_vl_packet.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"

#include <memory>

DWORD fbgen_vl_frame_length(std::uint64_t length, const char* what)
{
    // The cast below would keep only the low 32 bits: 0x100000010 would turn into a frame of 16
    // bytes.
    if (length > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F("%s of %d bytes is longer than a frame can be", what, length);
    return static_cast<DWORD>(length);
}

bool FBGEN_VL_PACKET_HEADERS::find(FBGEN_IGEN* gen)
{
    // Cleared first, so a failed search does not leave the blocks of an earlier generator behind.
    cnoc = nullptr;
    cnt = nullptr;
    if (gen == nullptr) return false;
    // The cast also gives null for a block of another type, which then counts as not found.
    cnoc = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("CNOC_HEADER", false));
    cnt = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("CNT_HEADER", false));
    if (cnoc == nullptr || cnt == nullptr) return false;
    cnoc_size = cnoc->get_block_size();
    cnt_size = cnt->get_block_size();
    return true;
}

FBGEN_VL_PACKET_RUN::FBGEN_VL_PACKET_RUN(const FBGEN_VL_PACKET_HEADERS& headers, FBGEN_GEN* gen)
    : m_headers(headers)
{
    MODULE_ASSERT(gen != NULL);
    m_with_headers = gen->get_mgr_param()->no_packet_headers == 0;
    // Without headers no sector is needed: m_x and m_y stay 0, and new_frame does not use them.
    if (!m_with_headers) return;
    MODULE_ASSERT(m_headers.cnoc != NULL && m_headers.cnt != NULL);
    FBGEN_MBLOCK* mblock = gen->mblock();
    MODULE_ASSERT(mblock != NULL);
    m_x = mblock->x();
    m_y = mblock->y();
}

// length includes the headers: with header sizes of 8 and 8 and 1024 payload bytes the caller
// passes 1040, which is also the length written to the CNOC header.
FBGEN_FRAME* FBGEN_VL_PACKET_RUN::new_frame(DWORD length, const FBGEN_VL_CNT_FIELDS& cnt) const
{
    // The headers must fit; every manager's lengths include them.
    if (m_with_headers) MODULE_ASSERT(length >= m_headers.size());
    // Held until its headers are written: a header write may stop.
    std::unique_ptr<FBGEN_FRAME> frame(fbgen_vl_new_plain_frame(length));
    if (m_with_headers) {
        BYTE* bytes = fbgen_vl_frame_bytes(frame.get());
        fbgen_write_cnoc_header(m_headers.cnoc, 0, length, 0, m_x, m_y, bytes);
        fbgen_write_cnt_header(m_headers.cnt, cnt.write_op, cnt.len, cnt.areg, cnt.offset, cnt.rsvd,
                               bytes + m_headers.cnoc_size);
    }
    return frame.release();
}

FBGEN_FRAME* fbgen_vl_new_plain_frame(DWORD length)
{
    std::unique_ptr<FBGEN_FRAME> frame(new FBGEN_FRAME());
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, length, true));
    return frame.release();
}

BYTE* fbgen_vl_frame_bytes(FBGEN_FRAME* frame)
{
    // The pointer leads into the frame's segment; do not use it once the frame is gone.
    FBGEN_FRAME_SEGMENT* segment = frame->get_segment(FBGEN_SEGMENT_DATA);
    MODULE_ASSERT(segment != NULL);
    return segment->m_data;
}

FBGEN_VL_SECTOR fbgen_vl_sector(FBGEN_GEN* gen)
{
    MODULE_ASSERT(gen != NULL);
    FBGEN_VL_SECTOR sector;
    sector.mblock = gen->mblock();
    MODULE_ASSERT(sector.mblock != NULL);
    sector.eblock = sector.mblock->eblock();
    MODULE_ASSERT(sector.eblock != NULL);
    FBGEN_BLOCK_CONFIG* econfig = sector.eblock->block_config();
    MODULE_ASSERT(econfig != NULL);
    sector.config = econfig;
    // The meta block's own x and y turn into its CNOC position once the grid
    // has loaded it; its place in the grid stays where the grid keeps it.
    const DWORD columns = sector.eblock->x_sector_count();
    const DWORD rows = sector.eblock->y_sector_count();
    for (DWORD row = 0; row < rows; ++row)
        for (DWORD column = 0; column < columns; ++column)
            if (sector.eblock->get_sector(column, row) == sector.mblock) {
                // These are the grid indices for per-sector tables, not the CNOC position that
                // FBGEN_VL_PACKET_RUN writes into headers.
                sector.column = column;
                sector.row = row;
                return sector;
            }
    MODULE_INTERNAL_ERROR("The sector's meta block is not in its grid");
}

void fbgen_vl_dump_chains(const std::string& path, const BYTE* data, const std::vector<FBGEN_VL_CHAIN>& chains)
{
    // A failure leaves the previous file and is reported with its reason.
    fbgen_write_text_file(path, "golden image", [&](std::tolvane_ofstream& out) {
        for (const FBGEN_VL_CHAIN& chain : chains) {
            if (!out) return;
            // Chains are written in whole bytes: 13 bits give 2 bytes, so the line also shows the
            // 3 bits after the chain's end.
            fbgen_dump_bytes(out, FBGEN_OUTPUT_BITS, data + chain.byte_offset,
                             static_cast<DWORD>((std::uint64_t(chain.bits) + 7) / 8), "");
        }
    });
}
