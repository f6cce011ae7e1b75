#pragma once
// Value types of the assembler type database: memory namespaces, bit
// values, bit positions, symbols, sector kinds, addresses and namespace
// descriptors. Everything here is a plain value; the interfaces of the
// database are in "typevault/asmmdb.h".
#include "hostsim_api.h"
#include "noticeboard/noticeboard.h"

#include <cstddef>
#include <cstdint>
#include <functional>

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

// The dimension of a namespace (1 or 2); 0 for MAX_NSPACE and any value
// outside 0..17.
constexpr int nspace_dimension(std::uint32_t nspace)
{
    constexpr int dims[MAX_NSPACE] = {1, 1, 2, 1, 2, 1, 1, 2, 1, 2, 2, 2, 1, 1, 2, 2, 2, 2};
    return nspace < MAX_NSPACE ? dims[nspace] : 0;
}

// The sector kinds of the assembler database: the same 21 enumerators, in
// the same order, as the programming-file layer's POF_SECTOR_TYPE (both are
// made from sector_kinds.def). A device has at most MAX_TYPE (20) kinds.
enum SECTOR_TYPE : std::int32_t {
#define SECTOR_KIND(name, value) name = value,
#include "sector_kinds.def"
};

}  // namespace IASMMDB

// A symbol of the assembler database: a 32-bit handle of a name, 0 the null
// symbol. Symbols are process-wide (one name, one id, whichever database
// holds it), so the stream printer writes a symbol's name without a table.
// Each type factory's symbol table (ASMMDB_SYMBOLS) answers only for the
// names of its own database.
class ASMMDB_SYMBOL {
public:
    constexpr ASMMDB_SYMBOL() = default;
    constexpr ASMMDB_SYMBOL(std::uint32_t id) : m_id(id) {}  // NOLINT: symbols travel as integers

    constexpr std::uint32_t get_id() const { return m_id; }
    constexpr operator std::uint32_t() const { return m_id; }  // NOLINT
    constexpr bool is_null() const { return m_id == 0; }
    constexpr bool is_not_null() const { return m_id != 0; }

private:
    std::uint32_t m_id = 0;
};

template <>
struct std::hash<ASMMDB_SYMBOL> {
    std::size_t operator()(const ASMMDB_SYMBOL& s) const noexcept { return std::hash<std::uint32_t>()(s.get_id()); }
};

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

    // The position the database answers for coordinates that do not exist:
    // the raw value 18 (namespace MAX_NSPACE, flat position 0).
    static constexpr ASMMDB_TYPE_DPOS invalid() { return ASMMDB_TYPE_DPOS(18); }
    constexpr bool is_valid() const { return get_nspace() < 18; }

    constexpr bool operator==(const ASMMDB_TYPE_DPOS& o) const { return m_value == o.m_value; }
    constexpr bool operator!=(const ASMMDB_TYPE_DPOS& o) const { return m_value != o.m_value; }
    constexpr bool operator<(const ASMMDB_TYPE_DPOS& o) const { return m_value < o.m_value; }

private:
    std::uint64_t m_value = 0;
};

// The address of an addressable bit: size 1 (a one-dimensional namespace:
// a0 a word or chain index, a1 the bit in it) or size 2 (a two-dimensional
// namespace: a0 the data bit, a1 the address position). The checked
// accessors stop with the internal errors "m_size == 1" / "m_size == 2".
class ASMMDB_TYPE_ADDRESS {
public:
    constexpr ASMMDB_TYPE_ADDRESS() = default;
    constexpr ASMMDB_TYPE_ADDRESS(std::uint32_t size, std::uint32_t a0, std::uint32_t a1)
        : m_size(size), m_a0(a0), m_a1(a1)
    {
    }

    constexpr std::uint32_t get_size() const { return m_size; }
    // Unchecked coordinates.
    constexpr std::uint32_t get_a0() const { return m_a0; }
    constexpr std::uint32_t get_a1() const { return m_a1; }
    // Checked: the address must be of size 1, else internal error "m_size == 1"
    // (module "ASMMDB").
    void get_1d(std::uint32_t& a0, std::uint32_t& a1) const
    {
        if (m_size != 1) fail("m_size == 1", __LINE__);
        a0 = m_a0;
        a1 = m_a1;
    }
    // Checked: the address must be of size 2, else internal error "m_size == 2".
    void get_2d(std::uint32_t& a0, std::uint32_t& a1) const
    {
        if (m_size != 2) fail("m_size == 2", __LINE__);
        a0 = m_a0;
        a1 = m_a1;
    }
    // Checked: size 1 or 2, else internal error "m_size == 1".
    void get_any(std::uint32_t& a0, std::uint32_t& a1) const
    {
        if (m_size != 1 && m_size != 2) fail("m_size == 1", __LINE__);
        a0 = m_a0;
        a1 = m_a1;
    }

    constexpr bool operator==(const ASMMDB_TYPE_ADDRESS& o) const
    {
        return m_size == o.m_size && m_a0 == o.m_a0 && m_a1 == o.m_a1;
    }

private:
    [[noreturn]] static void fail(const char* text, int line)
    {
        MSG_INTERNAL_ERROR::report(text, "ASMMDB", __FILE__, line);
        MSG_INTERNAL_ERROR::stop();
    }
    std::uint32_t m_size = 0;
    std::uint32_t m_a0 = 0;
    std::uint32_t m_a1 = 0;
};

// The descriptor of one memory namespace as a sector type or a block type's
// addressable-bit table sees it. ASMMDB_TYPE_NSPACE(nspace) alone gives the
// namespace's own dimension (get_size() 1 or 2, 0 for 18 and above) with no
// widths; a sector type answers, for a namespace it lacks, a descriptor of
// size 0 (is_defined() false).
class HOST_API ASMMDB_TYPE_NSPACE {
public:
    // Default word and chain widths of the two one-dimensional mappings.
    static constexpr std::uint32_t kDefaultWordWidth = 32;
    static constexpr std::uint32_t kDefaultChainWidth = 32;

    constexpr ASMMDB_TYPE_NSPACE() = default;
    constexpr explicit ASMMDB_TYPE_NSPACE(std::uint32_t nspace)
        : m_nspace(nspace), m_size(static_cast<std::uint32_t>(IASMMDB::nspace_dimension(nspace)))
    {
    }
    // A one-dimensional namespace of `width` bits.
    static constexpr ASMMDB_TYPE_NSPACE make_1d(std::uint32_t nspace, std::uint32_t width,
                                                std::uint32_t word_width = kDefaultWordWidth,
                                                std::uint32_t chain_width = kDefaultChainWidth)
    {
        ASMMDB_TYPE_NSPACE d(nspace);
        d.m_width = width;
        d.m_word_width = word_width;
        d.m_chain_width = chain_width;
        return d;
    }
    // A two-dimensional namespace: `data_width` bits per address position,
    // `add_width` address positions.
    static constexpr ASMMDB_TYPE_NSPACE make_2d(std::uint32_t nspace, std::uint32_t data_width,
                                                std::uint32_t add_width)
    {
        ASMMDB_TYPE_NSPACE d(nspace);
        d.m_data_width = data_width;
        d.m_add_width = add_width;
        return d;
    }
    // A namespace that is not defined where it was asked (size 0).
    static constexpr ASMMDB_TYPE_NSPACE absent(std::uint32_t nspace)
    {
        ASMMDB_TYPE_NSPACE d;
        d.m_nspace = nspace;
        return d;
    }

    constexpr std::uint32_t get_nspace() const { return m_nspace; }
    // Dimension count: 1, 2, or 0 when not defined.
    constexpr std::uint32_t get_size() const { return m_size; }
    constexpr bool is_defined() const { return m_size != 0; }
    // One-dimensional: width in bits.
    constexpr std::uint32_t get_width() const { return m_width; }
    // Two-dimensional: bits per address position, and address positions.
    constexpr std::uint32_t get_data_width() const { return m_data_width; }
    constexpr std::uint32_t get_add_width() const { return m_add_width; }
    // Number of bits (width, or data width x add width).
    constexpr std::uint64_t get_bit_count() const
    {
        return m_size == 1 ? m_width : static_cast<std::uint64_t>(m_data_width) * m_add_width;
    }
    // First mapping of a one-dimensional address coordinate a0 to a base
    // position (OPTION, SHADOW_OPTION, CFF, MCU): a0 x word width.
    constexpr std::uint32_t get_base(std::uint32_t a0) const { return a0 * m_word_width; }
    // Second mapping (BEADBUS, IOCSR): a0 x chain width.
    constexpr std::uint32_t get_chain_base(std::uint32_t a0) const { return a0 * m_chain_width; }
    constexpr std::uint32_t get_word_width() const { return m_word_width; }
    constexpr std::uint32_t get_chain_width() const { return m_chain_width; }
    // The flat position, within this namespace, of a one-dimensional address
    // (a0, a1) by the bit model's rule: first mapping + a1 for
    // OPTION, SHADOW_OPTION, CFF, MCU; a1 alone for BEADBUS_0/1; second
    // mapping + a1 for BEADBUS and IOCSR.
    constexpr std::uint32_t flat_1d(std::uint32_t a0, std::uint32_t a1) const
    {
        return static_cast<std::uint32_t>(flat_1d_wide(m_nspace, a0, a1, m_word_width, m_chain_width));
    }
    // The same rule in 64 bits, for given mappings (no overflow).
    static constexpr std::uint64_t flat_1d_wide(std::uint32_t nspace, std::uint32_t a0, std::uint32_t a1,
                                                std::uint32_t word_width, std::uint32_t chain_width)
    {
        switch (nspace) {
        case 0: case 1: case 3: case 5: return std::uint64_t(a0) * word_width + a1;
        case 12: case 13: return a1;
        default: return std::uint64_t(a0) * chain_width + a1;
        }
    }

    constexpr bool operator==(const ASMMDB_TYPE_NSPACE& o) const
    {
        return m_nspace == o.m_nspace && m_size == o.m_size && m_width == o.m_width &&
               m_data_width == o.m_data_width && m_add_width == o.m_add_width &&
               m_word_width == o.m_word_width && m_chain_width == o.m_chain_width;
    }

private:
    std::uint32_t m_nspace = 18;
    std::uint32_t m_size = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_data_width = 0;
    std::uint32_t m_add_width = 0;
    std::uint32_t m_word_width = kDefaultWordWidth;
    std::uint32_t m_chain_width = kDefaultChainWidth;
};
