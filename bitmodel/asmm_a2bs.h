#pragma once
// The bit model's own attribute-to-bit converter: turns the attribute
// values of one block instance into its bit values by the block type's
// attribute-to-bit table, and records a conflict whenever two attributes ask
// for incompatible values of the same bit.
#include "bitmodel/asmm_instance.h"

#include <cstdint>
#include <vector>

class ASMM_IA2BS {
public:
    virtual ~ASMM_IA2BS() = default;
    // Remembers the instance's type factory, its assembler (for the bit
    // listener), the symbol table and the block-type table.
    virtual void init(ASMM_IINSTANCE& instance) = 0;
    virtual void convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                         bool check_defined) = 0;
    // The name symbols of the bits an attribute drives.
    virtual std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL block_type,
                                                          ASMMDB_SYMBOL attribute) const = 0;
    // The name symbols of the bits that one value of the attribute sets.
    virtual std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute,
                                                                const VTL_BOOL_VECTOR& value) const = 0;
};

// What a request does to a bit, by its current and the requested value.
enum class ASMM_A2B_ACTION : std::uint8_t { SET, NOP, CONFLICT };

// The decision table (current value by requested value, both
// IASMMDB::BIT_VALUE): a definite value overrides a weak one, a weak value
// never changes a definite one, two values of opposite sense and equal
// strength conflict. A value outside 0..4 is an internal error.
ASMM_A2B_ACTION asmm_a2b_action(std::uint32_t current, std::uint32_t requested);

class ASMM_A2BS final : public ASMM_IA2BS {
public:
    void init(ASMM_IINSTANCE& instance) override;
    void convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                 bool check_defined) override;
    std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute) const override;
    std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute,
                                                        const VTL_BOOL_VECTOR& value) const override;

private:
    // Applies one request to bit j; true when it recorded a conflict.
    static bool apply(ASMM_IBITS& bits, std::int32_t j, std::uint32_t requested, bool used,
                      ASMM_CONFLICTS& conflicts);
    // The attribute-to-bit table of a block type whose attribute table has
    // the attribute (both must exist).
    const ASMMDB_ITYPE_A2B& find_a2b(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute) const;

    ASMMDB_ITYPE_FACTORY* m_type_factory = nullptr;
    ASMM_IASSEMBLER* m_assembler = nullptr;
    const ASMMDB_SYMBOLS* m_symbols = nullptr;
    const ASMMDB_ITYPE_BLOCKS* m_block_types = nullptr;
};
