#pragma once
// Builds programming configuration data in memory, record by record: the
// file reader uses it, and so do tests that need data of their own. Every
// call returns the record it made so the caller can adjust its public
// members. Sections are made on first use when not made explicitly.
#include "progdata/progdata.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HOST_API NPCF_BUILDER {
public:
    NPCF_BUILDER();
    ~NPCF_BUILDER();
    NPCF_BUILDER(const NPCF_BUILDER&) = delete;
    NPCF_BUILDER& operator=(const NPCF_BUILDER&) = delete;

    // ---- family section
    NPCF_FAMILY_INFO* family(UINT family_type, UINT config_width);
    NPCF_BLOCK* static_block(UINT block_type, UINT length, bool crc = false, bool init_one = false);
    NPCF_BLOCK* dynamic_block(UINT block_type, UINT frame_type, const std::array<UINT, 7>& words = {},
                              BYTE flag = 0);
    NPCF_BLOCK* embedded_block(UINT block_type);
    NPCF_CONST_DATA* const_data(NPCF_BLOCK* block, UINT value, UINT offset, const std::string& name = {});
    NPCF_DYN_DATA* dyn_data(NPCF_BLOCK* block, UINT dyn_type, UINT first_word, UINT bit_offset, UINT size,
                            UINT word_mask = 0xFFFFFFFFu, bool column_order = false);
    // An option-bit field of a dynamic value whose default is the low
    // `size` bits of `value`.
    NPCF_OB_DATA* option_bits(NPCF_DYN_DATA* dyn, UINT ob_type, UINT index, UINT size, std::uint64_t value,
                              UINT key = 0, UINT link = 0);
    // The same with explicit default bits (least significant first).
    NPCF_OB_DATA* option_bits(NPCF_DYN_DATA* dyn, UINT ob_type, UINT index, UINT size, std::vector<BYTE> bits,
                              UINT length, UINT key = 0, UINT link = 0);
    NPCF_INSTRUCTION* instruction(NPCF_BLOCK* block, const NPCF_INSTRUCTION& fields);

    // ---- device section
    NPCF_DEVICE_INFO* device(UINT family_type, UINT device_type, UINT device_value = 0);
    // A parameter with `values` at offsets 0, 1, ...; its count is their number.
    NPCF_PARAMETER* parameter(UINT parameter_type, UINT block_type, const std::vector<UINT>& values = {});
    // One more value; the count grows to cover its offset.
    NPCF_CONST_DATA* parameter_value(NPCF_PARAMETER* parameter, UINT value, UINT offset,
                                     const std::string& name = {});
    NPCF_ARG* uint_arg(UINT arg_type, UINT block_type, UINT width, std::vector<UINT> data);
    NPCF_ARG* byte_arg(UINT arg_type, UINT block_type, UINT width, std::vector<BYTE> data);
    // An option-bit override of the device (matched with the family's field
    // by its first four words).
    NPCF_OB_DATA* device_option_bits(UINT ob_type, UINT index, UINT size, std::uint64_t value, UINT key = 0,
                                     UINT link = 0);
    NPCF_OB_DATA* device_option_bits(UINT ob_type, UINT index, UINT size, std::vector<BYTE> bits, UINT length,
                                     UINT key = 0, UINT link = 0);
    // S4/S2 list: one frame per call, in image-frame order; bits go to the
    // DRA entry `dra` (entries below it are made null as needed).
    S4_SII* s4_frame();
    S4_SII_BIT* s4_bit(S4_SII* frame, UINT dra, UINT number);
    S4_SI* s4_si(S4_SII_BIT* bit, UINT frame, UINT bit_number, bool flag, BYTE code);
    void simplified_lutram(std::vector<UINT> cols, std::vector<UINT> rows);

    // The info being built; still the builder's.
    NPCF_INFO* info() { return m_info.get(); }
    // Hands the info to the caller; the builder starts a new one.
    NPCF_INFO* release();

private:
    template <class T>
    T* make();
    NPCF_OB_DATA* add_option_bits(std::vector<NPCF_OB_DATA*>*& list, UINT ob_type, UINT index, UINT size,
                                  std::vector<BYTE> bits, UINT length, UINT key, UINT link);
    NPCF_BLOCK* add_block(UINT block_type);

    std::unique_ptr<NPCF_INFO> m_info;
};
