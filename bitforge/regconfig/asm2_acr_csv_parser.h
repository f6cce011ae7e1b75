#pragma once
// The device-level register-configuration tables: the programming-sequence
// table ("acr.progseq.csv.enc": which address range belongs to which step
// of the device's programming sequence, and the action after that step) and
// the decode-configuration table ("acr.msar.csv.enc": which bytes of which
// sector section are decoded to which register addresses). Both are
// comma-separated text, plain or gzip-compressed.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One row of the programming-sequence table.
struct ASM2_ACR_PROG_SEQ {
    std::uint64_t start_address = 0;
    std::uint64_t end_address = 0;  // last address of the range (inclusive)
    std::int32_t seq_num = 0;
    std::int32_t action = 0;  // 0 NONE, 1 SPLIT_AFTER_THIS_SEQ, 2 FORK_CMD_AFTER_THIS_SEQ
};
using ASM2_ACR_PROG_SEQ_LIST = std::list<ASM2_ACR_PROG_SEQ>;

// A decode function: decodes `src_size` source bytes into `dst_size`
// destination bytes; true when the destination holds them.
using ASM2_ACR_DECODE_FUNC = bool (*)(const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst,
                                      std::uint32_t dst_size);

// One row of the decode-configuration table.
struct ASM2_ACR_DBCM_DECODE_CONFIGURATION {
    std::string uid;           // symbol whose block placement gives the sector
    std::string section_name;  // the section's type name within that sector
    std::uint32_t src_starting_address = 0;
    std::uint32_t src_size = 0;
    std::uint64_t dst_starting_address = 0;
    std::uint32_t dst_size = 0;
    ASM2_ACR_DECODE_FUNC decode_func = nullptr;
};
using ASM2_ACR_DECODE_CONFIGURATION_LIST = std::vector<ASM2_ACR_DBCM_DECODE_CONFIGURATION>;

class ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER {
public:
    // Decode functions by name; built when the library is loaded (defined
    // in asm2_static_initialisation.cpp, last of the start-up objects).
    static const std::map<std::string, ASM2_ACR_DECODE_FUNC> s_decode_func_map;
};

// The key of a programming-sequence step: (seq_num, action).
using ASM2_ACR_PROG_SEQ_KEY = std::pair<std::int32_t, std::int32_t>;

// Reads the programming-sequence table, sorted by start address (rows with
// equal starts keep their file order). A missing file reads as empty.
ASM2_ACR_PROG_SEQ_LIST asm2_acr_read_prog_seq_csv(const std::string& path);

// Reads the decode-configuration table in file order. A missing file reads
// as empty.
ASM2_ACR_DECODE_CONFIGURATION_LIST asm2_acr_read_decode_configuration_csv(const std::string& path);

// The key of the row whose range holds [start, end], or (0, NONE) when no
// row's range reaches `start`. A range that starts inside a row and ends
// past it is an internal error.
ASM2_ACR_PROG_SEQ_KEY asm2_acr_find_prog_seq(const ASM2_ACR_PROG_SEQ_LIST& rows, std::uint64_t start,
                                             std::uint64_t end);

// The copy decode function: the sizes must be equal.
bool asm2_decode_copy_func(const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst,
                           std::uint32_t dst_size);
