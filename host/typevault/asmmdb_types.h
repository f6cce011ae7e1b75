#pragma once
// Value types of the assembler type database: memory namespaces, bit
// values and bit positions.
#include <cstdint>

namespace IASMMDB {

// The kind of configuration memory a bit lives in. Values, order and
// dimensions are fixed: OPTION, SHADOW_OPTION, CFF, MCU, BEADBUS, IOCSR,
// BEADBUS_0 and BEADBUS_1 are one-dimensional, the others two-dimensional.
enum NSPACE_TYPE : std::int32_t {
    OPTION = 0,
    SHADOW_OPTION = 1,
    CRAM = 2,
    CFF = 3,
    ERAM = 4,
    MCU = 5,
    BEADBUS = 6,
    HIPI = 7,
    IOCSR = 8,
    AVMM = 9,
    MMR = 10,
    AVMM2 = 11,
    BEADBUS_0 = 12,
    BEADBUS_1 = 13,
    AXI4LITE = 14,
    AHB = 15,
    VAMM0 = 16,
    AV2BB = 17,
    MAX_NSPACE = 18,
};

// A bit's required value while a block is converted.
enum BIT_VALUE : std::uint32_t {
    BIT_UNSET = 0,
    BIT_WEAK_0 = 1,
    BIT_WEAK_1 = 2,
    BIT_0 = 3,
    BIT_1 = 4,
};

// A boolean as a definite value, and a value read back as a boolean.
constexpr BIT_VALUE definite(bool b) { return b ? BIT_1 : BIT_0; }
constexpr bool is_one(BIT_VALUE v) { return v == BIT_1; }

}  // namespace IASMMDB

// A bit position: the low 5 bits hold the namespace, the upper bits the
// flat position of the bit within that namespace of one sector. In a
// two-dimensional namespace bit (x0, x1), x0 the address position and x1
// the data bit, has flat position x0 + x1 * (number of address positions).
class ASMMDB_TYPE_DPOS {
public:
    static constexpr std::uint64_t kNspaceMask = 0x1F;
    static constexpr unsigned kNspaceBits = 5;

    constexpr ASMMDB_TYPE_DPOS() = default;
    constexpr explicit ASMMDB_TYPE_DPOS(std::uint64_t value) : m_value(value) {}

    static constexpr ASMMDB_TYPE_DPOS make(std::uint32_t nspace, std::uint64_t flat)
    {
        return ASMMDB_TYPE_DPOS((flat << kNspaceBits) | (nspace & kNspaceMask));
    }
    // Folds (x0, x1) of a two-dimensional namespace with `add_width` address
    // positions.
    static constexpr ASMMDB_TYPE_DPOS make_2d(std::uint32_t nspace, std::uint32_t x0, std::uint32_t x1,
                                              std::uint32_t add_width)
    {
        return make(nspace, static_cast<std::uint64_t>(x0) + static_cast<std::uint64_t>(x1) * add_width);
    }

    constexpr std::uint64_t value() const { return m_value; }
    constexpr std::uint32_t get_nspace() const { return static_cast<std::uint32_t>(m_value & kNspaceMask); }
    // The flat position, truncated to 32 bits.
    constexpr std::uint32_t get_position() const { return static_cast<std::uint32_t>(m_value >> kNspaceBits); }
    // Splits the flat position of a two-dimensional namespace back into
    // (x0, x1); `add_width` must not be 0.
    constexpr void split_2d(std::uint32_t add_width, std::uint32_t& x0, std::uint32_t& x1) const
    {
        x0 = get_position() % add_width;
        x1 = get_position() / add_width;
    }

    constexpr bool operator==(const ASMMDB_TYPE_DPOS& o) const { return m_value == o.m_value; }
    constexpr bool operator!=(const ASMMDB_TYPE_DPOS& o) const { return m_value != o.m_value; }
    constexpr bool operator<(const ASMMDB_TYPE_DPOS& o) const { return m_value < o.m_value; }

private:
    std::uint64_t m_value = 0;
};
