#pragma once
// Free functions shared by the blocks, frame managers and stream builders
// of the frame generator: bit ranges, CRCs, the CRC frame, region-mask
// addressing, location-list remapping, little-endian stores, dumps, output
// files and console messages. The only state is the utility debug level
// and the list of files that could not be written.
//
// Bit n of a byte buffer is bit (n mod 8) of byte n / 8, bit 0 the least
// significant; ranges run upward from their first bit.
#include "framewright/fbgen_types.h"
#include "support/tolvane_fstream.h"

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class FBGEN_FRAME;
class NPCF_OB_DATA;

// --- Bit ranges -----------------------------------------------------------

// True when every bit of the range is 1 (true for an empty range).
bool fbgen_all_bits_set(const BYTE* data, DWORD first_bit, DWORD bit_count);
// Destination bit (dest_first + i) = source bit (source_first + i), inverted
// when `keep` is false; other destination bits stay.
void fbgen_copy_bits(const BYTE* source_base_address, DWORD source_first, BYTE* dest_base_address, DWORD dest_first,
                     DWORD bit_count, bool keep);
// Destination bit (dest_first + i) = source bit (source_first + count - 1 - i).
DWORD fbgen_copy_bits_reversed(const BYTE* source, DWORD source_first, BYTE* dest, DWORD dest_first, DWORD count,
                               bool keep);
// Exchanges bit `bit_a` (0-7) of *a with bit `bit_b` of *b.
void fbgen_swap_bits(BYTE* a, DWORD bit_a, BYTE* b, DWORD bit_b);
// Writes the index of every set bit of `mask`, lowest first; returns the count.
WORD fbgen_list_set_bits(WORD* output, DWORD mask);
int fbgen_popcount8(BYTE value);

// --- Checksums (each continues a running CRC) --------------------------------

// Reflected CRC-16, polynomial 0xA001, bit by bit.
WORD fbgen_crc16_bits(const BYTE* data, DWORD first_bit, DWORD bit_count, WORD crc);
// Reflected (right-shifting) CRC-32; null data reads as zero bits.
DWORD fbgen_crc32_lsb_bits(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD polynomial);
// Left-shifting CRC-32 over the same bit order; null data reads as zero bits.
DWORD fbgen_crc32_msb_bits(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD polynomial);
// The register of a 32-stage left-shifting CRC, from 0, after a message of
// `total_bit` zero bits with ones at bit0 and bit1 (one 1 when equal).
// Stage k takes the feedback when taps[k] is non-zero; stage 0 always does.
DWORD fbgen_lfsr_two_bit_syndrome(DWORD total_bit, DWORD bit0, DWORD bit1, const BYTE taps[32]);

// --- Option bits, addressing and location lists -----------------------------

// The bits of every entry of `ob_list` whose option-bit type equals `key`,
// concatenated in list order from bit 0 up. `found`, when given, tells
// whether any entry matched; no match without `found` is an internal error.
DWORD fbgen_get_ob_value(const std::vector<NPCF_OB_DATA*>* ob_list, int key, bool* found = nullptr);

// Bit address of bit `bit_no` of a value spread over the row positions
// `mask_bits` (as fbgen_list_set_bits lists them) from row `first_row` of
// a block of `block_bytes` bytes made of rows of `word_bytes` bytes.
DWORD fbgen_region_mask_bit_address(DWORD word_bytes, DWORD block_bytes, DWORD first_row, DWORD first_bit,
                                    DWORD reg_bit_cnt, WORD mask_bit_cnt, const WORD* mask_bits, bool column_order,
                                    DWORD bit_no);
// Maps the (x, y) pairs of a location list (two key words, then pairs)
// through the maps; see the definition for the rules.
void fbgen_map_location_list(std::vector<DWORD>& output, DWORD key0, DWORD key1, const int* x_map,
                             const DWORD* y_map, DWORD x_count, DWORD y_count, std::vector<DWORD> input);
void fbgen_map_location_list_signed(std::vector<DWORD>& output, DWORD key0, DWORD key1, const int* x_map,
                                    const int* y_map, DWORD x_count, DWORD y_count, std::vector<DWORD> input);

// --- Scalars ------------------------------------------------------------------

void fbgen_put_le16(WORD value, BYTE* out);
void fbgen_put_le32(DWORD value, BYTE* out);
void fbgen_put_le64(std::uint64_t value, BYTE* out);
DWORD fbgen_get_le32(const BYTE* bytes);
// Eight upper-case hexadecimal digits, most significant first.
std::string fbgen_to_hex8(DWORD value);
// Value of a hexadecimal digit; letters of either case; no validation.
int fbgen_hex_digit_value(char digit);

// --- CRC frame -------------------------------------------------------------------

// Segment ids of the classic header-data-CRC frame.
enum : int {
    FBGEN_SEGMENT_HEADER = 0,
    FBGEN_SEGMENT_DATA = 1,
    FBGEN_SEGMENT_EDCRC = 2,
    FBGEN_SEGMENT_TAG_CRC = 3,
    FBGEN_SEGMENT_PADDING = 4,
};

// A new frame (owned by the caller): header with the address (and the word
// count with a double header), data words, tag with the CRC-16 of header,
// data and tag, padding words.
FBGEN_FRAME* fbgen_create_crc_frame(DWORD address, DWORD word_bytes, bool double_header, DWORD data_words,
                                    bool data_zero, DWORD pad_words, bool pad_zero, WORD tag);

// --- Dumps and files ---------------------------------------------------------------

// Lines of `bytes_per_line` bytes, each printed most significant byte first;
// the first line carries "\t// <comment>" when the comment is not empty.
void fbgen_hex_dump(std::ostream& out, const BYTE* data, DWORD data_size, DWORD bytes_per_line,
                    const std::string& comment);
// Format 1: fbgen_hex_dump with 2 bytes per line; format 3: one "1"/"0" per
// bit, bit 0 of each byte first, then "\n"; other formats write nothing.
void fbgen_dump_bytes(std::ostream& out, int format, const BYTE* data, DWORD data_size, const std::string& comment);
// Opens for output (added to `mode`, the host's numeric open mode) on the
// full path; an open stream is left as it is.
void fbgen_open_ofstream(std::tolvane_ofstream& stream, const std::string& path, int mode, int protection);
// False for any format but 1; otherwise opens the file (truncated) and
// answers true; the stream's state tells whether it opened.
bool fbgen_open_dump_file(std::tolvane_ofstream& stream, const std::string& path, int format);

// Writes the file `path`, a `what` ("output file", "golden image"),
// through the file layer's replacing write (FIO_REPLACING_FILE): `fill`
// writes to a stream on the new file (opened for output, truncated), and
// the new file replaces the target only when every byte reached it. A file
// that cannot be written leaves the target as it was and is reported
// (fbgen_report_write_failure) with the system's reason. True when
// written.
bool fbgen_write_text_file(const std::string& path, const char* what,
                           const std::function<void(std::tolvane_ofstream&)>& fill);
// Reports a file that could not be written: a level-0 debug line "<reason>;
// the <what> is left as it was", and a note for the host
// (fbgen_take_write_failures). `reason` names the path (the file layer's
// text).
void fbgen_report_write_failure(const std::string& path, const char* what, const std::string& reason);

// --- Console messages ---------------------------------------------------------------

// The process-wide level of the console messages (0 at load, at most 5).
void fbgen_set_util_debug_level(DWORD level);
DWORD fbgen_util_debug_level();

enum : int { FBGEN_CONSOLE_ERROR = 0, FBGEN_CONSOLE_WARNING = 1, FBGEN_CONSOLE_DEBUG = 2 };

// Printed only when the level is above 0 and, for debug messages, at least
// `level`; and only to an interactive console.
void fbgen_util_debug(DWORD level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fbgen_util_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fbgen_util_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fbgen_console_print(int kind, const char* format, va_list args);

// A line on the host's debug channel under the library's module tag, at
// `level` (0 warnings, higher levels for detail). Texts that come from
// input go in as arguments, never as the format.
void fbgen_print_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
