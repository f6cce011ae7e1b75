#pragma once
// Writers of the packet headers of the sector-grid families. A header's
// layout is an option-bit block of the family data ("CNOC_HEADER",
// "CNT_HEADER", "COMP_FRAME_HDR", "ERAM_HEADER"): each field is an
// option-bit field of the block's dynamic value of the same name. The
// writers fill the fields by name, each with its value's low bits (the
// field's size is asked of the header block given), into the header
// block's own data (null destination) or into a buffer laid out like it.
// A null header block writes nothing; a field the block lacks stops the
// process with an internal error naming the write.
#include "framewright/fbgen_types.h"

class FBGEN_IBLOCK;

void fbgen_write_cnoc_header(FBGEN_IBLOCK* block, DWORD src, DWORD len, DWORD msg_type, DWORD x, DWORD y,
                             BYTE* dest);
// CNT_HDR_RSVD is written only when `rsvd` is not 0.
void fbgen_write_cnt_header(FBGEN_IBLOCK* block, DWORD op, DWORD len, DWORD areg, DWORD offset, DWORD rsvd,
                            BYTE* dest);
// The uncompressed length `len` is written third, after the frame type;
// COMP_HDR_CHEXT and COMP_HDR_BANK only when not 0.
void fbgen_write_comp_frame_header(FBGEN_IBLOCK* block, DWORD ch, DWORD frame_type, DWORD s4, DWORD thr, DWORD len,
                                   DWORD ch_ext, DWORD bank, BYTE* dest);
void fbgen_write_eram_header(FBGEN_IBLOCK* block, DWORD addr, DWORD cmd, DWORD size, DWORD reserved, BYTE* dest);
