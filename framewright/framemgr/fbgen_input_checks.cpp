/*
 * Compares the sizes and ranges a host supplies with limits worked out by the caller, and reports
 * a mismatch as a returned fault with a readable message. An empty fault means the input passed,
 * so a caller can test the result in an `if` and hand it on, as the IOCSR manager does. The
 * user-data checks read the slot's size in bits from the block and change nothing. No state is
 * kept between calls.
 */
#include "framewright/framemgr/fbgen_input_checks.h"

#include "framewright/fbgen_dblock.h"

#include <iterator>

namespace {

// Indexed by slot number, so the order must follow the slot values: 2 gives "IOCSR", 3 gives
// "CSR". The assertion below catches a wrong count, not a wrong order.
const char* const k_slot_names[] = {"CRAM",    "ERAM", "IOCSR",     "CSR",       "BBUS",    "SLOT5",   "SLOT6",
                                    "REGSCAN", "AVMM", "BRAM_XCVR", "HNOC_AVMM", "UIB_MMR", "IO_VAMM", "IO_AHB"};
static_assert(std::size(k_slot_names) == FBGEN_BLOCK_DATA_COUNT);

std::string bits_text(std::uint64_t bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits"); }

std::string data_of(FBGEN_BLOCK_DATA_TYPE slot, std::uint64_t bits)
{
    return std::string(fbgen_slot_name(slot)) + " user data of " + bits_text(bits);
}

}  // namespace

const char* fbgen_slot_name(int slot)
{
    // The result is never null, so the message builders can append it to a string even for an
    // out-of-range slot.
    return slot >= 0 && slot < FBGEN_BLOCK_DATA_COUNT ? k_slot_names[slot] : "";
}

FBGEN_INPUT_FAULT fbgen_check_exact_bits(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                         std::uint64_t expected, const std::string& what)
{
    const DWORD bits = block.get_user_data_size(slot);
    // An empty slot passes here; fbgen_check_required_bits is the variant that refuses it.
    if (bits == 0 || bits == expected) return {};
    return FBGEN_INPUT_FAULT::user_data(slot, data_of(slot, bits) + ": the block takes exactly " +
                                                  bits_text(expected) + " (" + what + ")");
}

FBGEN_INPUT_FAULT fbgen_check_exact_bytes(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                          std::uint64_t expected_bytes, const std::string& what)
{
    const DWORD bits = block.get_user_data_size(slot);
    // Widened before adding 7, since a size near 2^32 would wrap in 32 bits. With 4 expected
    // bytes, 25 to 32 bits pass and 33 bits round up to 5.
    if (bits == 0 || (std::uint64_t(bits) + 7) / 8 == expected_bytes) return {};
    return FBGEN_INPUT_FAULT::user_data(slot, data_of(slot, bits) + ": the block takes exactly " +
                                                  std::to_string(expected_bytes) + " bytes (" + what + ")");
}

FBGEN_INPUT_FAULT fbgen_check_whole_words(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot)
{
    const DWORD bits = block.get_user_data_size(slot);
    // Zero bits also pass.
    if (bits % 32 == 0) return {};
    return FBGEN_INPUT_FAULT::user_data(slot, data_of(slot, bits) + ": the block takes whole 32-bit words");
}

FBGEN_INPUT_FAULT fbgen_check_min_bytes(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                        std::uint64_t min_bytes, const std::string& what)
{
    const DWORD bits = block.get_user_data_size(slot);
    // A null pointer counts as no data even when the size is nonzero.
    if (bits == 0 || block.get_user_data(slot) == nullptr || (std::uint64_t(bits) + 7) / 8 >= min_bytes) return {};
    return FBGEN_INPUT_FAULT::user_data(slot, data_of(slot, bits) + ": the block reads at least " +
                                                  std::to_string(min_bytes) + " bytes (" + what + ")");
}

FBGEN_INPUT_FAULT fbgen_check_required_bits(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                            std::uint64_t expected, const std::string& what)
{
    // Absence is ruled out first because the exact check would accept it. Even an `expected` of 0
    // faults on an empty slot, so callers handle that case beforehand.
    if (block.get_user_data_size(slot) != 0 && block.get_user_data(slot) != nullptr)
        return fbgen_check_exact_bits(block, slot, expected, what);
    return FBGEN_INPUT_FAULT::user_data(slot, std::string("the block needs ") + fbgen_slot_name(slot) +
                                                  " user data of " + bits_text(expected) + " (" + what + ")");
}

FBGEN_INPUT_FAULT fbgen_check_sequence_span(std::int64_t offset_words, std::int64_t start_words,
                                            std::int64_t length_words, std::uint64_t base, std::uint64_t user_bytes,
                                            const char* slot_name, int block, int section, int address)
{
    const std::string where = "start_address " + std::to_string(start_words) + ", data_length " +
                              std::to_string(length_words) + (offset_words != 0 ? ", block offset " + std::to_string(offset_words) : "");
    // Must precede the unsigned sum, where an offset of -1 and a start of 1 would cancel out and
    // pass.
    if (offset_words < 0 || start_words < 0 || length_words < 0)
        return FBGEN_INPUT_FAULT::sequence(block, section, address, where + ": word counts cannot be negative");
    // Each value is below 2^31: no sum of them wraps in 64 bits.
    const std::uint64_t end = base + 4 * std::uint64_t(offset_words + start_words + length_words);
    // `end` is exclusive: base 8, start 2 and length 3 give 8 + 4 * 5 = 28, which fits 28 bytes.
    if (end <= user_bytes) return {};
    return FBGEN_INPUT_FAULT::sequence(block, section, address,
                                       where + ": the words end at byte " + std::to_string(end) + ", past the " +
                                           std::to_string(user_bytes) + " bytes of the " + slot_name + " user data");
}

FBGEN_INPUT_FAULT fbgen_check_frame_range(DWORD start, DWORD end, std::uint64_t count)
{
    const std::string range = "frames " + std::to_string(start) + " to " + std::to_string(end);
    if (end < start) return FBGEN_INPUT_FAULT::range(range + ": the range ends before it starts");
    // `end` is inclusive, so 10 frames allow at most 9, and a count of 0 refuses every range. As
    // `start` is no larger, it needs no test.
    if (end < count) return {};
    return FBGEN_INPUT_FAULT::range(range + ": the block has " + std::to_string(count) + " frames");
}
