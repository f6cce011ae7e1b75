#pragma once
// The block interface of the frame generator and the abstract block that
// implements it with neutral defaults. The kinds are the static block
// (FBGEN_SBLOCK), the dynamic block (FBGEN_DBLOCK) and the embedded
// sector-grid block (FBGEN_EBLOCK); callers hold FBGEN_IBLOCK pointers and
// tell the kind by a dynamic cast. The generator owns every block.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_types.h"
#include "support/tolvane_fstream.h"
#include "progdata/npcf_types.h"

#include <cstdint>
#include <string>

namespace PB {
class BLOCKS_PROGRAMMING_SEQUENCE;
}
class FBGEN_GEN;

// The user-data slot of a dynamic block that a frame manager reads.
enum FBGEN_BLOCK_DATA_TYPE : int {
    FBGEN_BLOCK_DATA_CRAM = 0,
    FBGEN_BLOCK_DATA_ERAM = 1,
    FBGEN_BLOCK_DATA_IOCSR = 2,
    FBGEN_BLOCK_DATA_CSR = 3,
    FBGEN_BLOCK_DATA_BBUS = 4,
    FBGEN_BLOCK_DATA_SLOT5 = 5,  // kept, read by no manager
    FBGEN_BLOCK_DATA_SLOT6 = 6,  // kept, read by no manager
    FBGEN_BLOCK_DATA_REGSCAN = 7,
    FBGEN_BLOCK_DATA_AVMM = 8,
    FBGEN_BLOCK_DATA_BRAM_XCVR = 9,
    FBGEN_BLOCK_DATA_HNOC_AVMM = 10,
    FBGEN_BLOCK_DATA_UIB_MMR = 11,
    FBGEN_BLOCK_DATA_IO_VAMM = 12,
    FBGEN_BLOCK_DATA_IO_AHB = 13,
    FBGEN_BLOCK_DATA_COUNT = 14
};

// Every block of a generator, seen through one interface. The operations
// keep this order; bit counts and positions follow the library's bit
// numbering (bit n is bit n mod 8 of byte n / 8).
class FBGEN_API FBGEN_IBLOCK {
public:
    FBGEN_IBLOCK() = default;
    FBGEN_IBLOCK(const FBGEN_IBLOCK&) = default;
    FBGEN_IBLOCK& operator=(const FBGEN_IBLOCK&) = default;
    virtual ~FBGEN_IBLOCK() = default;

    // Dynamic values and option-bit fields (static blocks).
    virtual DWORD write_dyn_value(const std::string& name, const BYTE* source, DWORD first_bit, DWORD bit_count,
                                  BYTE* destination) = 0;
    virtual DWORD read_dyn_value(const std::string& name, BYTE* destination, DWORD first_bit, DWORD bit_count) = 0;
    virtual DWORD get_dyn_value_size(const std::string& name) = 0;
    virtual FBGEN_ERROR_CODE write_option_bits(const std::string& field, const std::string& name, BYTE* value,
                                               DWORD bit_count, BYTE* destination) = 0;
    virtual DWORD read_option_bits(const std::string& field, const std::string& name, BYTE* destination,
                                   DWORD bit_count) = 0;
    virtual DWORD get_option_size(const std::string& field, const std::string& name) = 0;
    virtual void set_option_shadow_mask(const std::string& name, const BYTE* mask, DWORD bit_size) = 0;
    virtual void get_option_info(const std::string& field, const std::string& name, DWORD& index,
                                 DWORD& second_key, DWORD& size) = 0;

    // User data and frame settings (dynamic blocks).
    virtual void set_druvel_variant(std::string variant) = 0;
    virtual void set_data(FBGEN_BLOCK_DATA_TYPE type, BYTE* data, DWORD length, BYTE* second_data) = 0;
    virtual void set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* sequence) = 0;
    virtual void set_data_from_file(FBGEN_BLOCK_DATA_TYPE type, const std::string& path) = 0;
    virtual void set_custom_frame_sizes(DWORD* sizes, DWORD count) = 0;
    virtual void set_custom_interframe_delay(DWORD delay) = 0;

    // Frames (dynamic blocks).
    virtual DWORD get_number_of_frames() = 0;
    virtual DWORD get_number_of_potential_frames() = 0;
    virtual DWORD get_frame_size(DWORD frame) = 0;
    virtual DWORD get_frame_data(DWORD frame, BYTE* destination) = 0;
    virtual BYTE* get_frame_data_ptr(DWORD frame) = 0;
    virtual bool get_frame_single_byte(DWORD frame, DWORD offset, BYTE& value) = 0;
    virtual bool update_frame_data(DWORD frame, DWORD offset, BYTE value) = 0;

    // The block as a whole.
    virtual void set_block_value(DWORD value) = 0;
    virtual DWORD get_block_size() = 0;
    virtual void read_block_data(BYTE* destination) = 0;
    virtual NPCF_FRAME_TYPE frame_type() = 0;
    virtual UINT block_type() = 0;

    // Device parameters and arguments by name.
    virtual DWORD get_param_value(const std::string& parameter, std::string value_name) = 0;
    virtual DWORD get_param_value(const std::string& parameter, DWORD index) = 0;
    virtual DWORD get_param_size(const std::string& parameter) = 0;
    virtual DWORD get_arg_value(const std::string& argument, DWORD row, DWORD column) = 0;
    virtual DWORD get_arg_size(const std::string& argument) = 0;
    virtual DWORD get_arg_width(const std::string& argument) = 0;

    // Processing and output.
    virtual void clean_up() = 0;
    virtual void crc_update() = 0;
    virtual void set_random_filler(WORD filler) = 0;
    virtual void dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format) = 0;
    virtual bool process(bool defer) = 0;
    virtual void invert_byte_data(DWORD offset, int& state) = 0;
    virtual DWORD get_user_data_lfsr(DWORD first, DWORD second, std::uint64_t seed, DWORD count) = 0;
};

// The members all block kinds share, and the neutral answers of the
// operations a kind does not have (0, null, false or nothing).
class FBGEN_BLOCK : public FBGEN_IBLOCK {
public:
    FBGEN_BLOCK() = default;

    DWORD write_dyn_value(const std::string&, const BYTE*, DWORD, DWORD, BYTE*) override { return 0; }
    DWORD read_dyn_value(const std::string&, BYTE*, DWORD, DWORD) override { return 0; }
    DWORD get_dyn_value_size(const std::string&) override { return 0; }
    FBGEN_ERROR_CODE write_option_bits(const std::string&, const std::string&, BYTE*, DWORD, BYTE*) override
    {
        return FBGEN_NO_ERROR;
    }
    DWORD read_option_bits(const std::string&, const std::string&, BYTE*, DWORD) override { return 0; }
    DWORD get_option_size(const std::string&, const std::string&) override { return 0; }
    void set_option_shadow_mask(const std::string&, const BYTE*, DWORD) override {}
    void get_option_info(const std::string&, const std::string&, DWORD&, DWORD&, DWORD&) override {}

    void set_druvel_variant(std::string) override {}
    void set_data(FBGEN_BLOCK_DATA_TYPE, BYTE*, DWORD, BYTE*) override {}
    void set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE*) override {}
    void set_data_from_file(FBGEN_BLOCK_DATA_TYPE, const std::string&) override {}
    void set_custom_frame_sizes(DWORD*, DWORD) override {}
    void set_custom_interframe_delay(DWORD) override {}

    DWORD get_number_of_frames() override { return 0; }
    DWORD get_number_of_potential_frames() override { return 0; }
    DWORD get_frame_size(DWORD) override { return 0; }
    DWORD get_frame_data(DWORD, BYTE*) override { return 0; }
    BYTE* get_frame_data_ptr(DWORD) override { return nullptr; }
    bool get_frame_single_byte(DWORD, DWORD, BYTE&) override { return false; }
    bool update_frame_data(DWORD, DWORD, BYTE) override { return false; }

    void set_block_value(DWORD value) override { m_block_value = value; }
    DWORD get_block_size() override { return 0; }
    void read_block_data(BYTE*) override {}
    NPCF_FRAME_TYPE frame_type() override { return NPCF_FRAME_MAX; }
    UINT block_type() override { return 0; }

    DWORD get_param_value(const std::string&, std::string) override { return 0; }
    DWORD get_param_value(const std::string&, DWORD) override { return 0; }
    DWORD get_param_size(const std::string&) override { return 0; }
    DWORD get_arg_value(const std::string&, DWORD, DWORD) override { return 0; }
    DWORD get_arg_size(const std::string&) override { return 0; }
    DWORD get_arg_width(const std::string&) override { return 0; }

    void clean_up() override {}
    void crc_update() override {}
    void set_random_filler(WORD filler) override { m_random_filler = filler; }
    bool process(bool) override { return false; }
    DWORD get_user_data_lfsr(DWORD, DWORD, std::uint64_t, DWORD) override { return 0; }

    virtual void reset_process() {}
    virtual void register_2d_engine() {}
    virtual void reserved_op() {}
    // Fills link values once every block of the generator is processed.
    virtual void update_links() {}

    // The skip flag: set by the generator; a static block whose flag is
    // set treats processing as done.
    void set_skip(bool skip) { m_skip = skip ? 1 : 0; }
    bool get_skip() const { return m_skip != 0; }
    FBGEN_GEN* get_gen() const { return m_gen; }
    DWORD get_block_value() const { return m_block_value; }
    WORD get_random_filler() const { return m_random_filler; }

protected:
    // The owning generator's configuration width in bits; 32 without one.
    DWORD get_config_width() const;

    BYTE* m_data = nullptr;       // the block's own buffer (static blocks); owned by the kind
    DWORD m_block_length = 0;     // bytes of m_data
    UINT m_block_type = 0;        // NPCF_BLOCK_TYPE
    DWORD m_block_value = 0;      // set by set_block_value, read by nothing
    FBGEN_GEN* m_gen = nullptr;   // not owned
    BYTE m_skip = 0;
    WORD m_random_filler = 0;     // appended to a static block's CRC
};
