#pragma once
// The bit values of one block instance (ASMM_BITS) and the addressable bits
// of one block type with storage of their own per namespace (ASMM_ABITS).
// Both are made by the value factory.
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_bitblock.h"

#include <array>
#include <cstdint>
#include <vector>

class ASMM_BITS final : public ASMM_IBITS {
public:
    // Every value unset (0), every bit used.
    explicit ASMM_BITS(const ASMMDB_ITYPE_BITS& type);

    const ASMMDB_ITYPE_BITS& get_type() const override { return m_type; }
    bool get_bit(std::uint32_t index) const override { return get_bit_value(index) == IASMMDB::BIT_1; }
    void set_bit(std::uint32_t index, bool b) override { value_at(index) = IASMMDB::definite(b); }
    bool is_used(std::uint32_t index) const override
    {
        return asmm_at(m_used, index, "invalid vector<bool> subscript") != 0;
    }
    void fill(IASMMDB::BIT_VALUE v) override;
    void reset() override;
    IASMMDB::BIT_VALUE get_bit_value(std::uint32_t index) const override
    {
        return asmm_at(m_values, index);
    }
    void set_bit_value(std::uint32_t index, IASMMDB::BIT_VALUE value, bool used) override
    {
        value_at(index) = value;
        asmm_at(m_used, index, "invalid vector<bool> subscript") = used;
    }

private:
    IASMMDB::BIT_VALUE& value_at(std::uint32_t index) { return asmm_at(m_values, index); }

    const ASMMDB_ITYPE_BITS& m_type;
    std::vector<IASMMDB::BIT_VALUE> m_values;
    std::vector<std::uint8_t> m_used;
};

class ASMM_ABITS final : public ASMM_IABITS {
public:
    // Storage for every namespace of the table's namespace set, zeroed (all
    // bits undefined). The block type's name is for error texts.
    ASMM_ABITS(const ASMMDB_ITYPE_ABITS& type, const char* block_type_name);
    ASMM_ABITS(const ASMM_ABITS&) = delete;
    ASMM_ABITS& operator=(const ASMM_ABITS&) = delete;

    const ASMMDB_ITYPE_ABITS& get_type() const override { return m_type; }
    // The value bit of addressable bit i (the defined bit is not consulted).
    bool get_bit(std::uint32_t index) const override;
    // Value bit := b and defined bit := 1.
    void set_bit(std::uint32_t index, bool b) override;
    const ASMM_IBITDATA& get_bit_data(std::uint32_t nspace) const override;

private:
    struct ENTRY {
        std::int32_t dimension = 0;  // 0: the table does not use the namespace
        ASMMDB_TYPE_NSPACE descriptor;
        std::vector<std::uint8_t> values;
        std::vector<std::uint8_t> defined;
        ASMM_DEFINED_BITBLOCK1D block1d;
        ASMM_DEFINED_BITBLOCK2D block2d;
    };

    // The flat position of a one-dimensional address in its namespace.
    static std::uint32_t position_1d(const ENTRY& entry, std::uint32_t nspace, const ASMMDB_TYPE_ADDRESS& address);

    const ASMMDB_ITYPE_ABITS& m_type;
    // One entry per namespace value; never resized once made, so the blocks
    // keep pointing into their own arrays.
    std::vector<ENTRY> m_entries;
};
