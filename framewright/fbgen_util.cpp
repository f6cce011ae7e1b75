/*
 * Gathers the low-level helpers that other code builds frames, checksums and dumps from. Two
 * private accessors, get_bit and set_bit, fix the bit numbering that the copy, CRC, option-bit and
 * dump routines share. Each CRC takes a running register and returns it, so a checksum over
 * several buffers is made by feeding one result into the next call, as fbgen_create_crc_frame does
 * over header, data and tag. Text files are filled through a stream, closed and only then
 * committed; a failure goes into a locked list that stays until fbgen_take_write_failures empties
 * it. Console messages pass one level check and then one terminal check before they are printed.
 */
#include "framewright/fbgen_util.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_frame.h"
#include "support/module_support.h"
#include "heapwatch/heapwatch.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "progdata/progdata.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

namespace {

// Bit 13, for example, is bit 5 of byte 1: 13 >> 3 = 1 and 13 & 7 = 5. There is no range check, so
// the caller must keep n inside the buffer.
inline bool get_bit(const BYTE* data, DWORD n) { return (data[n >> 3] >> (n & 7)) & 1; }

// Changes one bit and leaves the other seven of its byte alone, which lets the copy routines write
// ranges that begin or end inside a byte.
inline void set_bit(BYTE* data, DWORD n, bool value)
{
    const BYTE mask = static_cast<BYTE>(1u << (n & 7));
    if (value)
        data[n >> 3] |= mask;
    else
        data[n >> 3] &= static_cast<BYTE>(~mask);
}

// A bit of a CRC input where null data reads as zero bits.
inline bool input_bit(const BYTE* data, DWORD n) { return data != nullptr && get_bit(data, n); }

// The look-up table is built for this polynomial alone; a CRC with another one must take the
// bit-by-bit path.
constexpr DWORD TABLE_POLYNOMIAL = 0x88010000u;

// The feedback is the register's lowest bit XOR the input bit; only when the two differ is the
// polynomial folded in after the shift.
constexpr DWORD crc32_lsb_step(DWORD crc, bool bit, DWORD polynomial)
{
    return bit != static_cast<bool>(crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
}

// Mirror of crc32_lsb_step: the feedback comes from bit 31 and the register moves left, so the
// same polynomial number means different taps in the two functions.
constexpr DWORD crc32_msb_step(DWORD crc, bool bit, DWORD polynomial)
{
    return bit == static_cast<bool>(crc >> 31) ? crc << 1 : (crc << 1) ^ polynomial;
}

// Entry n is the register after eight zero input bits starting from n. Zero bits suffice because
// the user of the table has already XORed the input byte into the index.
constexpr std::array<DWORD, 256> make_crc32_table()
{
    std::array<DWORD, 256> table{};
    for (DWORD n = 0; n < 256; ++n) {
        DWORD crc = n;
        for (int i = 0; i < 8; ++i) crc = crc32_lsb_step(crc, false, TABLE_POLYNOMIAL);
        table[n] = crc;
    }
    return table;
}

constexpr std::array<DWORD, 256> s_crc32_table = make_crc32_table();

// Atomic, so one thread may change the level while others are deciding whether to print.
std::atomic<DWORD> s_util_debug_level{0};

}  // namespace

// --- Bit ranges -----------------------------------------------------------

bool fbgen_all_bits_set(const BYTE* data, DWORD first_bit, DWORD bit_count)
{
    for (DWORD i = 0; i < bit_count; ++i)
        if (!get_bit(data, first_bit + i)) return false;
    return true;
}

void fbgen_copy_bits(const BYTE* source_base_address, DWORD source_first, BYTE* dest_base_address, DWORD dest_first,
                     DWORD bit_count, bool keep)
{
    // The source must not be null even for an empty range, whereas the destination is only checked
    // once there is something to copy.
    MODULE_ASSERT(source_base_address != nullptr);
    if (bit_count == 0) return;
    MODULE_ASSERT(dest_base_address != nullptr);
    // Whole bytes can be moved at once only when both starts and the length are multiples of 8;
    // one odd value sends the entire range through the bit loop.
    if (source_first % 8 == 0 && dest_first % 8 == 0 && bit_count % 8 == 0) {
        const BYTE* src = source_base_address + source_first / 8;
        BYTE* dst = dest_base_address + dest_first / 8;
        const DWORD bytes = bit_count / 8;
        if (keep) {
            // memmove rather than memcpy, so the two ranges may overlap here.
            std::memmove(dst, src, bytes);
        } else {
            for (DWORD i = 0; i < bytes; ++i) dst[i] = static_cast<BYTE>(~src[i]);
        }
        return;
    }
    // Comparing the source bit with `keep` does both jobs: with true the bit is stored unchanged,
    // with false its opposite is stored.
    for (DWORD i = 0; i < bit_count; ++i)
        set_bit(dest_base_address, dest_first + i, get_bit(source_base_address, source_first + i) == keep);
}

// With source_first 4 and count 3, destination bits 0, 1 and 2 (from dest_first) take source bits
// 6, 5 and 4. The return value is simply `count`, which lets a caller advance its position.
DWORD fbgen_copy_bits_reversed(const BYTE* source, DWORD source_first, BYTE* dest, DWORD dest_first, DWORD count,
                               bool keep)
{
    for (DWORD i = 0; i < count; ++i)
        set_bit(dest, dest_first + i, get_bit(source, source_first + count - 1 - i) == keep);
    return count;
}

void fbgen_swap_bits(BYTE* a, DWORD bit_a, BYTE* b, DWORD bit_b)
{
    const bool va = (*a >> bit_a) & 1;
    const bool vb = (*b >> bit_b) & 1;
    // Equal bits need no work. Different bits are exchanged by flipping both, which also holds
    // when a and b point to the same byte.
    if (va == vb) return;
    *a ^= static_cast<BYTE>(1u << bit_a);
    *b ^= static_cast<BYTE>(1u << bit_b);
}

// A mask of 0x0A writes 1 and 3 and returns 2. The output needs room for as many entries as the
// mask has set bits, up to 32.
WORD fbgen_list_set_bits(WORD* output, DWORD mask)
{
    WORD count = 0;
    for (WORD bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit)) output[count++] = bit;
    return count;
}

// Adds the counts of the two halves: 0xB7 gives 3 for 0x7 plus 3 for 0xB, so 6.
int fbgen_popcount8(BYTE value)
{
    static constexpr int nibble_bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return nibble_bits[value & 0x0F] + nibble_bits[value >> 4];
}

// --- Checksums ---------------------------------------------------------------

WORD fbgen_crc16_bits(const BYTE* data, DWORD first_bit, DWORD bit_count, WORD crc)
{
    for (DWORD i = 0; i < bit_count; ++i) {
        const bool bit = input_bit(data, first_bit + i);
        // Same step as crc32_lsb_step at 16 bits: register 0x0001 with input bit 0 becomes 0xA001,
        // while with input bit 1 it becomes 0.
        crc = bit != static_cast<bool>(crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : static_cast<WORD>(crc >> 1);
    }
    return crc;
}

DWORD fbgen_crc32_lsb_bits(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD polynomial)
{
    // The table consumes whole bytes, so start and length must both be byte-aligned. An empty
    // range is left to the loop below, which returns the register unchanged.
    if (polynomial == TABLE_POLYNOMIAL && first_bit % 8 == 0 && bit_count % 8 == 0 && bit_count != 0) {
        const BYTE* base_address = data;
        const DWORD num_bytes = bit_count / 8;
        MODULE_ASSERT(base_address != NULL && num_bytes > 0);
        const BYTE* bytes = base_address + first_bit / 8;
        // One look-up replaces eight single-bit steps: the low register byte XOR the input byte
        // picks the entry, and the upper 24 bits move down by eight.
        for (DWORD i = 0; i < num_bytes; ++i) crc = (crc >> 8) ^ s_crc32_table[(crc ^ bytes[i]) & 0xFF];
        return crc;
    }
    for (DWORD i = 0; i < bit_count; ++i) crc = crc32_lsb_step(crc, input_bit(data, first_bit + i), polynomial);
    return crc;
}

DWORD fbgen_crc32_msb_bits(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD polynomial)
{
    for (DWORD i = 0; i < bit_count; ++i) crc = crc32_msb_step(crc, input_bit(data, first_bit + i), polynomial);
    return crc;
}

// If the only 1 is the last message bit, the result is the polynomial itself, since one step from
// a zero register shifts nothing and folds it in once. With two different positions the result is
// the XOR of what each would give alone, because the register is linear.
DWORD fbgen_lfsr_two_bit_syndrome(DWORD total_bit, DWORD bit0, DWORD bit1, const BYTE taps[32])
{
    MODULE_ASSERT(bit0 < total_bit && bit1 < total_bit);
    // The register is a left-shifting CRC whose polynomial has bit 0 set
    // and bit k set for every non-zero tap k; the message is walked without
    // being stored.
    DWORD polynomial = 1;
    // Starts at 1 because bit 0 is already set, so taps[0] is never read. Taps at 1 and 3 give 1 +
    // 2 + 8 = 0x0B.
    for (DWORD k = 1; k < 32; ++k)
        if (taps[k] != 0) polynomial |= 1u << k;
    DWORD reg = 0;
    for (DWORD m = 0; m < total_bit; ++m) reg = crc32_msb_step(reg, m == bit0 || m == bit1, polynomial);
    return reg;
}

// --- Option bits, addressing and location lists -------------------------------

DWORD fbgen_get_ob_value(const std::vector<NPCF_OB_DATA*>* ob_list, int key, bool* found)
{
    MODULE_ASSERT(ob_list != NULL);
    // Zeroed first, so bits above the last matching field read as 0 in the result.
    BYTE value[4] = {};
    DWORD dest_index = 0;
    bool found_ob = false;
    for (const NPCF_OB_DATA* entry : *ob_list) {
        // Entries of another type are skipped; a null entry is not skipped quietly but trips the
        // assertion.
        if (entry == nullptr || entry->ob_type != static_cast<UINT>(key)) {
            MODULE_ASSERT(entry != nullptr);
            continue;
        }
        found_ob = true;
        UINT length = 0;
        const BYTE* ob_data = entry->get_data(length);
        // Lengths are in bits. The sum is checked before the copy because `value` holds just 32
        // bits. For fields of 5 and 3 bits, the second lands in bits 5 to 7.
        MODULE_ASSERT(ob_data != NULL && length > 0 && length <= 32 && dest_index <= 32 &&
                      (dest_index + length) <= 32);
        fbgen_copy_bits(ob_data, 0, value, dest_index, length, true);
        dest_index += length;
    }
    if (found != nullptr) *found = found_ob;
    MODULE_ASSERT(found_ob || found != NULL);
    return fbgen_get_le32(value);
}


// Row order fills the listed positions of one row before going down; column order fills one
// position through all rows before taking the next. With 4-byte rows, first_row 2 and positions
// {1, 3}, bit 3 in row order is position 3 of row 3, address 3 + 32 * 3 = 99. In column order with
// a 32-byte block there are 6 usable rows, so bit 7 reaches that same address.
DWORD fbgen_region_mask_bit_address(DWORD word_bytes, DWORD block_bytes, DWORD first_row, DWORD first_bit,
                                    DWORD reg_bit_cnt, WORD mask_bit_cnt, const WORD* mask_bits, bool column_order,
                                    DWORD bit_no)
{
    MODULE_ASSERT(bit_no < reg_bit_cnt);
    // Must come before the row-order branch, which divides by this count.
    if (mask_bit_cnt == 0) MODULE_INTERNAL_ERROR("Region mask bits must be larger than 0");
    // Computed wide, so that values of corrupt data cannot wrap into the block.
    const std::uint64_t n = std::uint64_t(first_bit) + bit_no;
    std::uint64_t address = 0;
    if (column_order) {
        // Rows below the first one; none means the value has no room.
        MODULE_ASSERT(word_bytes > 0 && block_bytes / word_bytes > first_row);
        const DWORD rows = block_bytes / word_bytes - first_row;
        // Keeps the index inside mask_bits: the value may not need more columns than the mask
        // lists.
        MODULE_ASSERT(n / rows < mask_bit_cnt);
        address = mask_bits[n / rows] + 8ull * word_bytes * (first_row + n % rows);
    } else {
        address = mask_bits[n % mask_bit_cnt] + 8ull * word_bytes * (first_row + n / mask_bit_cnt);
    }
    // Makes the narrowing to 32 bits below lossless.
    MODULE_ASSERT(address <= 0xFFFFFFFFu);
    return static_cast<DWORD>(address);
}

namespace {

// Shared body of the two public variants, which differ in the type of y_map and in which mapped y
// values are dropped. Take keys 7 and 9, x_map {4, 5}, and a y_map whose entry 0 is a drop value
// and entry 1 is 2. The input {7, 9, 0, 1, 1, 0} becomes {7, 9, 4, 2}: the first pair is mapped,
// the second dropped.
template <class YMAP, class DROP>
void map_location_list(std::vector<DWORD>& output, DWORD key0, DWORD key1, const int* x_map, const YMAP* y_map,
                       DWORD x_count, DWORD y_count, const std::vector<DWORD>& input, DROP drop)
{
    output.clear();
    // A usable list has both expected keys and at least one complete pair; anything else yields an
    // empty output.
    if (input.size() < 4 || input.size() % 2 != 0 || input[0] != key0 || input[1] != key1) return;
    for (std::size_t i = 2; i < input.size(); i += 2) {
        const DWORD x = input[i];
        const DWORD y = input[i + 1];
        // One pair outside the maps voids the whole list, including pairs already mapped. The
        // check must precede the look-ups it guards.
        if (x >= x_count || y >= y_count) {
            output.clear();
            return;
        }
        const YMAP mapped_y = y_map[y];
        if (drop(mapped_y)) continue;
        // The keys are written only ahead of the first kept pair, so a list whose pairs are all
        // dropped comes out empty rather than as two bare keys.
        if (output.empty()) {
            output.push_back(key0);
            output.push_back(key1);
        }
        output.push_back(static_cast<DWORD>(x_map[x]));
        output.push_back(static_cast<DWORD>(mapped_y));
    }
}

}  // namespace

// The input is taken by value, so a caller may pass the same vector as input and output even
// though the output is cleared first.
void fbgen_map_location_list(std::vector<DWORD>& output, DWORD key0, DWORD key1, const int* x_map,
                             const DWORD* y_map, DWORD x_count, DWORD y_count, std::vector<DWORD> input)
{
    map_location_list(output, key0, key1, x_map, y_map, x_count, y_count, input,
                      [](DWORD y) { return y == 0xFFFFFFFEu || y == 0xFFFFFFFFu; });
}

// Only -1 drops a pair here; a mapped -2 is kept and stored as 0xFFFFFFFE, a value the unsigned
// variant would drop.
void fbgen_map_location_list_signed(std::vector<DWORD>& output, DWORD key0, DWORD key1, const int* x_map,
                                    const int* y_map, DWORD x_count, DWORD y_count, std::vector<DWORD> input)
{
    map_location_list(output, key0, key1, x_map, y_map, x_count, y_count, input, [](int y) { return y == -1; });
}

// --- Scalars -------------------------------------------------------------------------

void fbgen_put_le16(WORD value, BYTE* out)
{
    for (int i = 0; i < 2; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

void fbgen_put_le32(DWORD value, BYTE* out)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

void fbgen_put_le64(std::uint64_t value, BYTE* out)
{
    for (int i = 0; i < 8; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD fbgen_get_le32(const BYTE* bytes)
{
    // Each byte is widened before the shift; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int.
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}

std::string fbgen_to_hex8(DWORD value)
{
    std::string out;
    MEM_DETAIL::stl_raw_sprintf(out, "%08X", value);
    return out;
}

int fbgen_hex_digit_value(char digit)
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    // 55 is 'A' - 10, so 'c' becomes 'C' (67) and yields 12. The cast is needed because toupper
    // does not accept negative char values.
    return std::toupper(static_cast<unsigned char>(digit)) - 55;
}

// --- CRC frame -------------------------------------------------------------------------

FBGEN_FRAME* fbgen_create_crc_frame(DWORD address, DWORD word_bytes, bool double_header, DWORD data_words,
                                    bool data_zero, DWORD pad_words, bool pad_zero, WORD tag)
{
    auto* frame = new FBGEN_FRAME;
    auto* header = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, double_header ? 2 * word_bytes : word_bytes, true);
    frame->add_segment(header);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, address, 0);
    // The count includes the padding words, although the CRC does not cover them.
    if (double_header) frame->write_segment_u32(FBGEN_SEGMENT_HEADER, data_words + pad_words, word_bytes);
    WORD crc = fbgen_crc16_bits(header->m_data, 0, header->m_length * 8, 0xFFFF);

    if (data_words != 0) {
        auto* data = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, word_bytes * data_words, data_zero);
        const BYTE* core_address = data->m_data;
        MODULE_ASSERT(core_address != NULL);
        frame->add_segment(data);
        crc = fbgen_crc16_bits(core_address, 0, data->m_length * 8, crc);
    }

    // The tag takes bytes 0 and 1 of this word and the CRC bytes 2 and 3, so word_bytes must be at
    // least 4.
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, word_bytes, true));
    BYTE tag_bytes[2];
    fbgen_put_le16(tag, tag_bytes);
    frame->write_segment(FBGEN_SEGMENT_TAG_CRC, tag_bytes, 2, 0);
    // The tag is the last input; the CRC field itself is never part of the sum.
    crc = fbgen_crc16_bits(tag_bytes, 0, 16, crc);
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);

    if (pad_words != 0) {
        auto* padding = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_PADDING, word_bytes * pad_words, pad_zero);
        MODULE_ASSERT(padding->m_data != NULL);
        frame->add_segment(padding);
    }
    return frame;
}

// --- Dumps and files -------------------------------------------------------------------

void fbgen_hex_dump(std::ostream& out, const BYTE* data, DWORD data_size, DWORD bytes_per_line,
                    const std::string& comment)
{
    MODULE_ASSERT(data != NULL && data_size > 0 && bytes_per_line > 0);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string line;
    bool first_line = true;
    for (DWORD i = 0; i < data_size; ++i) {
        // Each byte goes in front, so a line reads as one little-endian number.
        const char pair[2] = {digits[data[i] >> 4], digits[data[i] & 0x0F]};
        line.insert(0, pair, 2);
        // The second condition flushes a short last line: bytes 12 34 56 at two per line print as
        // 3412 and then 56.
        if ((i + 1) % bytes_per_line == 0 || i + 1 == data_size) {
            out << line;
            if (first_line && !comment.empty()) out << "\t// " << comment;
            out << "\n";
            first_line = false;
            line.clear();
        }
    }
}

void fbgen_dump_bytes(std::ostream& out, int format, const BYTE* data, DWORD data_size, const std::string& comment)
{
    // Empty data is not accepted in text format, since fbgen_hex_dump asserts a size above 0; in
    // bit format it gives just a line end.
    if (format == FBGEN_OUTPUT_TEXT) {
        fbgen_hex_dump(out, data, data_size, 2, comment);
    } else if (format == FBGEN_OUTPUT_BITS) {
        std::string bits;
        bits.reserve(std::size_t(data_size) * 8 + 1);
        for (DWORD n = 0; n < data_size * 8; ++n) bits += get_bit(data, n) ? '1' : '0';
        out << bits << "\n";
    }
}

void fbgen_open_ofstream(std::tolvane_ofstream& stream, const std::string& path, int mode, int protection)
{
    if (stream.is_open()) return;
    stream.open(path, tolvane_open_mode(mode) | std::ios_base::out, protection);
}

bool fbgen_open_dump_file(std::tolvane_ofstream& stream, const std::string& path, int format)
{
    if (format != FBGEN_OUTPUT_TEXT) return false;
    constexpr int open_out = 0x02;
    constexpr int share_deny_none = 0x40;
    fbgen_open_ofstream(stream, path, open_out, share_deny_none);
    return true;
}

// --- Files that could not be written ---------------------------------------------------------

namespace {
std::mutex s_write_failures_lock;
std::vector<FBGEN_WRITE_FAILURE> s_write_failures;
}  // namespace

void fbgen_report_write_failure(const std::string& path, const char* what, const std::string& reason)
{
    {
        // The inner block releases the lock before the message is sent, so the message code never
        // runs while the list is locked.
        std::lock_guard<std::mutex> hold(s_write_failures_lock);
        s_write_failures.push_back({path, what, reason});
    }
    msg_local_vdebug(FW_MODULE_TAG, 0, "%s; the %s is left as it was", reason.c_str(), what);
}

std::vector<FBGEN_WRITE_FAILURE> fbgen_take_write_failures()
{
    std::lock_guard<std::mutex> hold(s_write_failures_lock);
    std::vector<FBGEN_WRITE_FAILURE> taken;
    // Swapping under the lock hands over the list and empties it in one step, so each failure is
    // returned once.
    taken.swap(s_write_failures);
    return taken;
}

// Every failing path falls through to the report at the end; the only early return is a successful
// commit.
bool fbgen_write_text_file(const std::string& path, const char* what,
                           const std::function<void(std::tolvane_ofstream&)>& fill)
{
    FIO_REPLACING_FILE file{FIO_PATH(path)};
    std::tolvane_ofstream out;
    std::string reason;
    if (file.open(&reason)) {
        constexpr int open_out = 0x02;
        constexpr int share_deny_none = 0x40;
        // Library calls leave errno alone on success, so it is cleared before each step; a
        // leftover value would otherwise be reported as this step's cause.
        errno = 0;
        fbgen_open_ofstream(out, file.write_path(), open_out, share_deny_none);
        if (!out.is_open()) reason = fio_write_failure(file.target_path(), errno);
    }
    if (out.is_open()) {
        // errno is read right after the stream failed: the failed write's
        // error (a full disk), which the file layer's text leaves out.
        errno = 0;
        fill(out);
        int failed = out ? 0 : errno;
        if (out) {
            errno = 0;
            // Pushes buffered text out now, so that an error in writing it is caught separately
            // from one in closing.
            out.flush();
            if (!out) failed = errno;
        }
        errno = 0;
        out.close();
        // An error number already noted from the fill or the flush is kept, because the first
        // failure is the real cause.
        if (out.fail() && failed == 0) failed = errno;
        if (out.fail())
            reason = fio_write_failure(file.target_path(), failed);
        else if (file.commit(&reason))
            return true;
    }
    // Covers a failed step that supplied no text, so the report always has a reason passed through
    // fio_write_failure.
    if (reason.empty()) reason = fio_write_failure(file.target_path(), 0);
    fbgen_report_write_failure(path, what, reason);
    return false;
}

// --- Console messages ---------------------------------------------------------------------

void fbgen_set_util_debug_level(DWORD level) { s_util_debug_level.store(level > 5 ? 5 : level); }

DWORD fbgen_util_debug_level() { return s_util_debug_level.load(); }

void fbgen_console_print(int kind, const char* format, va_list args)
{
    std::string text;
    stl_vsprintf(text, format, args);
    // Redirected output gets neither the message nor its colour codes.
    if (!isatty(fileno(stdout))) return;
    const char* colour = "\033[94m";  // bright blue
    const char* word = "Debug";
    if (kind == FBGEN_CONSOLE_ERROR) {
        colour = "\033[91m";  // bright red
        word = "Error";
    } else if (kind == FBGEN_CONSOLE_WARNING) {
        colour = "\033[96m";  // bright cyan
        word = "Warning";
    }
    // The terminal's own colour comes back afterwards.
    std::fprintf(stdout, "%s%s: %s\n\033[0m", colour, word, text.c_str());
    std::fflush(stdout);
}

namespace {
// Flushes standard output, then prints when the message is enabled.
void print_when(bool enabled, int kind, const char* format, va_list args)
{
    if (!enabled) return;
    // Both output layers are emptied first, so text written earlier through either one appears
    // before the message.
    std::cout.flush();
    std::fflush(stdout);
    fbgen_console_print(kind, format, args);
}
}  // namespace

void fbgen_util_debug(DWORD level, const char* format, ...)
{
    const DWORD current = fbgen_util_debug_level();
    va_list args;
    va_start(args, format);
    // The test against 0 matters for messages of level 0, which would otherwise print while
    // messages are switched off. A level-3 message needs a current level of 3, 4 or 5.
    print_when(current > 0 && current >= level, FBGEN_CONSOLE_DEBUG, format, args);
    va_end(args);
}

void fbgen_util_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_when(fbgen_util_debug_level() > 0, FBGEN_CONSOLE_ERROR, format, args);
    va_end(args);
}

void fbgen_util_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_when(fbgen_util_debug_level() > 0, FBGEN_CONSOLE_WARNING, format, args);
    va_end(args);
}

// Independent of the utility debug level: the message is handed on with its own level, whatever
// fbgen_set_util_debug_level was given.
void fbgen_print_message(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    msg_local_vdebug_v(FW_MODULE_TAG, level, format, args);
    va_end(args);
}
