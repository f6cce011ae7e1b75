#pragma once
// Checks of a block's host inputs that several managers' check_inputs
// share: the user data of a slot against a length the loaded data give.
#include "framewright/fbgen_input_fault.h"
#include "framewright/fbgen_block.h"

#include <cstdint>
#include <string>

class FBGEN_DBLOCK;

// The name of a user-data slot ("CRAM" ... "IO_AHB"), "" for none.
const char* fbgen_slot_name(int slot);

// The user data of `slot`, when the block has any, must be `expected`
// bits long; `what` says where that length comes from.
FBGEN_INPUT_FAULT fbgen_check_exact_bits(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                         std::uint64_t expected, const std::string& what);
// The same where the manager compares whole bytes (a length rounded up to
// whole bytes must give `expected_bytes`).
FBGEN_INPUT_FAULT fbgen_check_exact_bytes(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                          std::uint64_t expected_bytes, const std::string& what);
// The user data of `slot` must be whole 32-bit words.
FBGEN_INPUT_FAULT fbgen_check_whole_words(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot);
// The user data of `slot`, when there is any, must hold at least
// `min_bytes` bytes; `what` says what reads them.
FBGEN_INPUT_FAULT fbgen_check_min_bytes(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                        std::uint64_t min_bytes, const std::string& what);
// The user data of `slot` that processing cannot go without: `expected`
// bits, which the block must have.
FBGEN_INPUT_FAULT fbgen_check_required_bits(const FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot,
                                            std::uint64_t expected, const std::string& what);

// A span of the programming sequence's address section in 32-bit words
// from `offset_words` + start (all signed 32-bit values of the record)
// must lie in the first `user_bytes` bytes, behind `base` bytes; the fault
// names the address section at `path` (block, section, address section).
FBGEN_INPUT_FAULT fbgen_check_sequence_span(std::int64_t offset_words, std::int64_t start_words,
                                            std::int64_t length_words, std::uint64_t base, std::uint64_t user_bytes,
                                            const char* slot_name, int block, int section, int address);

// A partial run's frames start to end (both inclusive) among `count`
// frames.
FBGEN_INPUT_FAULT fbgen_check_frame_range(DWORD start, DWORD end, std::uint64_t count);
