#pragma once
// The static block: a buffer of configuration words described entirely by
// the family data. Processing writes the constant words, then the default
// bits of every option-bit field of every dynamic value (named values such
// as "OPTION_BITS" or "CNOC_HEADER"), except fields that a shadow mask
// protects, and computes the CRC word when the block has one. Callers read
// and write single fields by name; after all blocks are processed, link
// values receive the size of a range of other blocks.
//
// The configuration data (constant and dynamic values, option-bit fields)
// belongs to progdata; the block only refers to it.
#include "framewright/fbgen_block.h"

#include <map>
#include <vector>

class NPCF_CONST_DATA;
class NPCF_DYN_DATA;
class NPCF_OB_DATA;

class FBGEN_API FBGEN_SBLOCK : public FBGEN_BLOCK {
public:
    // An empty block without buffer.
    FBGEN_SBLOCK() = default;
    // A buffer of `length` words of 4 bytes, all 0xFF with `init_one`.
    FBGEN_SBLOCK(UINT block_type, bool crc, UINT length, bool init_one, FBGEN_GEN* gen);
    ~FBGEN_SBLOCK() override;
    FBGEN_SBLOCK(const FBGEN_SBLOCK&) = delete;
    FBGEN_SBLOCK& operator=(const FBGEN_SBLOCK&) = delete;

    void set_const_values(std::vector<NPCF_CONST_DATA*> values) { m_const_values = std::move(values); }
    void set_dyn_values(std::vector<NPCF_DYN_DATA*> values) { m_dyn_values = std::move(values); }
    std::vector<NPCF_CONST_DATA*> get_const_values() const { return m_const_values; }
    std::vector<NPCF_DYN_DATA*> get_dyn_values() const { return m_dyn_values; }
    bool get_crc() const { return m_crc != 0; }
    void set_crc(bool crc) { m_crc = crc ? 1 : 0; }
    bool get_init_one() const { return m_init_one != 0; }
    UINT get_length() const { return m_length; }
    // The CRC word: CRC-16 in the upper half, the random filler below.
    DWORD get_crc_word() const { return m_crc_word; }

    // The first dynamic value (in list order) of that type name; null when none.
    NPCF_DYN_DATA* get_dyn_data_by_name(const std::string& name) const;
    // The first field of that type name in the named dynamic value; null
    // when either is missing.
    NPCF_OB_DATA* get_ob_data_by_name(const std::string& field, const std::string& name) const;
    // The little-endian word at byte 4 x offset.
    DWORD get_dword_data(DWORD offset) const;

    DWORD write_dyn_value(const std::string& name, const BYTE* source, DWORD first_bit, DWORD bit_count,
                          BYTE* destination) override;
    DWORD read_dyn_value(const std::string& name, BYTE* destination, DWORD first_bit, DWORD bit_count) override;
    DWORD get_dyn_value_size(const std::string& name) override;
    FBGEN_ERROR_CODE write_option_bits(const std::string& field, const std::string& name, BYTE* value,
                                       DWORD bit_count, BYTE* destination) override;
    DWORD read_option_bits(const std::string& field, const std::string& name, BYTE* destination,
                           DWORD bit_count) override;
    DWORD get_option_size(const std::string& field, const std::string& name) override;
    void set_option_shadow_mask(const std::string& name, const BYTE* mask, DWORD bit_size) override;
    void get_option_info(const std::string& field, const std::string& name, DWORD& index, DWORD& second_key,
                         DWORD& size) override;

    DWORD get_block_size() override;
    void read_block_data(BYTE* destination) override;
    UINT block_type() override { return m_block_type; }
    // Forgets the constant and dynamic values (and what was recorded about
    // them); the values themselves stay with progdata.
    void clean_up() override;
    void crc_update() override;
    void dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format) override;
    bool process(bool defer) override;
    void invert_byte_data(DWORD offset, int& state) override;

    void reset_process() override {}
    void register_2d_engine() override {}
    void update_links() override;

private:
    struct LINK {
        DWORD word;       // first linked block (1-based) in bits 0-7, further blocks in bits 16-31
        DWORD first_bit;  // where the value goes in the dynamic value
        DWORD bit_count;
    };

    // Copies `count` bits between bits 0.. of `bits` and bits first_bit.. of
    // the dynamic value in `buffer` (the block's own when null); returns
    // the bits copied.
    FBGEN_LOCAL DWORD write_value_bits(const NPCF_DYN_DATA* dyn, const BYTE* bits, DWORD first_bit,
                                       DWORD count, BYTE* buffer);
    FBGEN_LOCAL DWORD read_value_bits(const NPCF_DYN_DATA* dyn, BYTE* bits, DWORD first_bit, DWORD count);
    FBGEN_LOCAL DWORD copy_value_bits(const NPCF_DYN_DATA* dyn, BYTE* bits, DWORD first_bit, DWORD count,
                                      BYTE* buffer, bool write);
    FBGEN_LOCAL DWORD config_bytes() const;

    BYTE m_crc = 0;
    BYTE m_init_one = 0;
    std::vector<NPCF_CONST_DATA*> m_const_values;
    std::vector<NPCF_DYN_DATA*> m_dyn_values;
    std::map<const NPCF_DYN_DATA*, const BYTE*> m_shadow_masks;
    std::map<const NPCF_OB_DATA*, bool> m_shadowed;
    std::map<const NPCF_DYN_DATA*, LINK> m_links;
    DWORD m_crc_word = 0;
    DWORD m_shadow_mask_size = 0;
    UINT m_length = 0;
};
