/*
 * Turns plain integers into packet headers whose bit positions come from the block, not from this
 * code. Each public writer lists its fields in a table and hands it to write_header, which asks
 * the block for every field's width and writes that many bits. The writers return no status,
 * because a refused write is an internal error.
 */
#include "framewright/fbgen_packet_headers.h"

#include "framewright/fbgen_block.h"
#include "framewright/fbgen_util.h"
#include "support/module_support.h"

#include <initializer_list>

namespace {

// The writers' brace lists initialize this by position, so the member order must match them.
struct HEADER_FIELD {
    const char* field;       // option-bit field name
    const char* value_name;  // names of the value and of its size in the stop text
    const char* size_name;
    DWORD value;
    bool only_non_zero;      // a zero value leaves the destination's bits alone
};

// Writes the fields in order. Each field's size comes from the block given,
// so blocks of different layouts (two families in one process) each get
// their own.
void write_header(FBGEN_IBLOCK* block, const char* header, std::initializer_list<HEADER_FIELD> fields, BYTE* dest)
{
    if (block == nullptr) return;
    for (const HEADER_FIELD& f : fields) {
        // Skipping comes before the lookup, so a layout without the field is accepted as long as
        // the value is 0.
        if (f.only_non_zero && f.value == 0) continue;
        // For an FBGEN_SBLOCK a missing field gives size 0, which passes the width check and is
        // then refused by write_option_bits.
        const DWORD size = block->get_option_size(f.field, header);
        // A field is fed from one 32-bit value.
        if (size > 32)
            MODULE_INTERNAL_ERROR_F("%s field %s is %u bits wide, wider than its 32-bit value", header, f.field, size);
        BYTE value[4];
        fbgen_put_le32(f.value, value);
        if (block->write_option_bits(f.field, header, value, size, dest) != FBGEN_NO_ERROR)
            MODULE_INTERNAL_ERROR_F("block->write_option_bits(\"%s\", \"%s\", (BYTE*)&%s, %s, dest) == FBGEN_NO_ERROR",
                                    f.field, header, f.value_name, f.size_name);
    }
}

}  // namespace

void fbgen_write_cnoc_header(FBGEN_IBLOCK* block, DWORD src, DWORD len, DWORD msg_type, DWORD x, DWORD y, BYTE* dest)
{
    // All five fields are written even when 0, so the layout must define each of them.
    write_header(block, "CNOC_HEADER",
                 {{"CNOC_HDR_SRC", "src", "src_size", src, false},
                  {"CNOC_HDR_LEN", "len", "len_size", len, false},
                  {"CNOC_HDR_MSG_TYPE", "type", "type_size", msg_type, false},
                  {"CNOC_HDR_X", "x", "x_size", x, false},
                  {"CNOC_HDR_Y", "y", "y_size", y, false}},
                 dest);
}

void fbgen_write_cnt_header(FBGEN_IBLOCK* block, DWORD op, DWORD len, DWORD areg, DWORD offset, DWORD rsvd,
                            BYTE* dest)
{
    write_header(block, "CNT_HEADER",
                 {{"CNT_HDR_WRITE_OP", "op", "op_size", op, false},
                  {"CNT_HDR_LEN", "len", "len_size", len, false},
                  {"CNT_HDR_AREG", "areg", "areg_size", areg, false},
                  {"CNT_HDR_OFFSET", "offset", "offset_size", offset, false},
                  {"CNT_HDR_RSVD", "rsvd", "rsvd_size", rsvd, true}},
                 dest);
}

void fbgen_write_comp_frame_header(FBGEN_IBLOCK* block, DWORD ch, DWORD frame_type, DWORD s4, DWORD thr, DWORD len,
                                   DWORD ch_ext, DWORD bank, BYTE* dest)
{
    // The table does not follow the parameter order: s4 and thr are passed before len. As all are
    // DWORD, swapped arguments would compile without complaint.
    write_header(block, "COMP_FRAME_HDR",
                 {{"COMP_HDR_CH", "ch", "ch_size", ch, false},
                  {"COMP_HDR_FRTYPE", "f_type", "fr_type_size", frame_type, false},
                  {"COMP_HDR_ULEN", "len", "fr_len_size", len, false},
                  {"COMP_HDR_S4", "s4", "s4_size", s4, false},
                  {"COMP_HDR_THR", "thr", "thr_size", thr, false},
                  {"COMP_HDR_CHEXT", "ch_ext", "ch_ext_size", ch_ext, true},
                  {"COMP_HDR_BANK", "bank", "bank_size", bank, true}},
                 dest);
}

void fbgen_write_eram_header(FBGEN_IBLOCK* block, DWORD addr, DWORD cmd, DWORD size, DWORD reserved, BYTE* dest)
{
    // Unlike CNT_HDR_RSVD, the reserved field is written even when 0. This clears old bits in a
    // reused buffer, but requires the layout to have the field.
    write_header(block, "ERAM_HEADER",
                 {{"ERAM_HDR_ADDR", "addr", "addr_size", addr, false},
                  {"ERAM_HDR_CMD", "cmd", "cmd_size", cmd, false},
                  {"ERAM_HDR_SIZE", "size", "sz_size", size, false},
                  {"ERAM_HDR_RESERVED", "rsrvd", "rsrvd_size", reserved, false}},
                 dest);
}
