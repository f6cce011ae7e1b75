#pragma once
// The storage classes of the bit model: plain one- and two-dimensional bit
// arrays over bytes they do not own, the same paired with a defined mask,
// and the two-dimensional mask that sectors hand out.
//
// Bit i of an array is bit (i mod 8) of byte i / 8. A two-dimensional array
// of width0 address positions and width1 data bits keeps bit (x0, x1) at
// flat bit x0 + x1 * width0. Every access is bounds-checked; a failed bound
// is an internal error.
#include "bitmodel/asmm.h"
#include "bitmodel/bitmodel_util.h"

#include <cstddef>
#include <cstdint>

class ASMM_BITBLOCK1D {
public:
    // Sets width and array once: the block must be empty, the array non-null
    // and the width above 0.
    void init(std::uint32_t width, std::uint8_t* data);

    bool get(std::uint32_t i) const
    {
        check(i);
        return (m_data[i >> 3] >> (i & 7)) & 1u;
    }
    void set(std::uint32_t i, bool b)
    {
        check(i);
        set_bit_of(m_data, i, b);
    }
    // The bound test of get and set.
    void check(std::uint32_t i) const { ASMM_CHECK_BOUND("x = %d < m_width = %d failed", i, m_width); }

    // Bit i of a byte array, without a bound.
    static void set_bit_of(std::uint8_t* data, std::uint32_t i, bool b)
    {
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << (i & 7));
        if (b)
            data[i >> 3] |= mask;
        else
            data[i >> 3] &= static_cast<std::uint8_t>(~mask);
    }

    std::uint32_t get_width() const { return m_width; }
    std::uint8_t* get_data() const { return m_data; }

private:
    std::uint32_t m_width = 0;
    std::uint8_t* m_data = nullptr;
};

class ASMM_BITBLOCK2D {
public:
    // width0 address positions by width1 data bits, once; both non-zero.
    void init(std::uint32_t width0, std::uint32_t width1, std::uint8_t* data);

    bool get(std::uint32_t x0, std::uint32_t x1) const { return m_flat.get(flat_index(x0, x1)); }
    void set(std::uint32_t x0, std::uint32_t x1, bool b) { m_flat.set(flat_index(x0, x1), b); }

    std::uint32_t get_width0() const { return m_width0; }
    std::uint32_t get_width1() const { return m_width1; }
    // The flat array of width0 x width1 bits.
    const ASMM_BITBLOCK1D& flat() const { return m_flat; }
    ASMM_BITBLOCK1D& flat() { return m_flat; }

private:
    std::uint32_t flat_index(std::uint32_t x0, std::uint32_t x1) const
    {
        ASMM_CHECK_BOUND("x0 = %d < m_width0 = %d failed", x0, m_width0);
        ASMM_CHECK_BOUND("x1 = %d < m_width1 = %d failed", x1, m_width1);
        return x0 + x1 * m_width0;
    }

    std::uint32_t m_width0 = 0;
    std::uint32_t m_width1 = 0;
    ASMM_BITBLOCK1D m_flat;
};

// Reads and writes on a pair of flat arrays, values and defined bits. The
// defined bit is tested before the value bit.
namespace asmm_flat {

inline bool read(const ASMM_BITBLOCK1D& values, const ASMM_BITBLOCK1D& defined, std::uint32_t p, bool& out)
{
    if (!defined.get(p)) return false;
    out = values.get(p);
    return true;
}

// Both bounds are tested before either array is written; the arrays are
// read before the first store (a byte store may alias anything).
inline void write(ASMM_BITBLOCK1D& values, ASMM_BITBLOCK1D& defined, std::uint32_t p, bool b)
{
    values.check(p);
    defined.check(p);
    std::uint8_t* const value_bytes = values.get_data();
    std::uint8_t* const defined_bytes = defined.get_data();
    ASMM_BITBLOCK1D::set_bit_of(value_bytes, p, b);
    ASMM_BITBLOCK1D::set_bit_of(defined_bytes, p, true);
}

}  // namespace asmm_flat

// A one-dimensional array with its defined mask.
class ASMM_DEFINED_BITBLOCK1D final : public ASMM_IBITDATA {
public:
    std::uint32_t get_width0() const override { return m_values.get_width(); }
    std::uint32_t get_width1() const override { return 1; }
    bool get_value(std::uint32_t x0, std::uint32_t /*x1*/, bool& out) const override { return read(x0, out); }

    void init(std::uint32_t width, std::uint8_t* values, std::uint8_t* defined)
    {
        m_values.init(width, values);
        m_defined.init(width, defined);
    }
    bool read(std::uint32_t p, bool& out) const { return asmm_flat::read(m_values, m_defined, p, out); }
    void write(std::uint32_t p, bool b) { asmm_flat::write(m_values, m_defined, p, b); }

    ASMM_BITBLOCK1D& values() { return m_values; }
    ASMM_BITBLOCK1D& defined() { return m_defined; }
    const ASMM_BITBLOCK1D& values() const { return m_values; }
    const ASMM_BITBLOCK1D& defined() const { return m_defined; }

private:
    ASMM_BITBLOCK1D m_values;
    ASMM_BITBLOCK1D m_defined;
};

// A two-dimensional array with its defined mask.
class ASMM_DEFINED_BITBLOCK2D final : public ASMM_IBITDATA {
public:
    std::uint32_t get_width0() const override { return m_values.get_width0(); }
    std::uint32_t get_width1() const override { return m_values.get_width1(); }
    bool get_value(std::uint32_t x0, std::uint32_t x1, bool& out) const override
    {
        if (!m_defined.get(x0, x1)) return false;
        out = m_values.get(x0, x1);
        return true;
    }

    // width0 = add width, width1 = data width.
    void init(std::uint32_t width0, std::uint32_t width1, std::uint8_t* values, std::uint8_t* defined)
    {
        m_values.init(width0, width1, values);
        m_defined.init(width0, width1, defined);
    }
    bool read(std::uint32_t p, bool& out) const { return asmm_flat::read(m_values.flat(), m_defined.flat(), p, out); }
    void write(std::uint32_t p, bool b) { asmm_flat::write(m_values.flat(), m_defined.flat(), p, b); }
    void write(std::uint32_t x0, std::uint32_t x1, bool b)
    {
        m_values.set(x0, x1, b);
        m_defined.set(x0, x1, true);
    }

    ASMM_BITBLOCK2D& values() { return m_values; }
    ASMM_BITBLOCK2D& defined() { return m_defined; }
    const ASMM_BITBLOCK2D& values() const { return m_values; }
    const ASMM_BITBLOCK2D& defined() const { return m_defined; }

private:
    ASMM_BITBLOCK2D m_values;
    ASMM_BITBLOCK2D m_defined;
};

// A two-dimensional mask of one namespace, over an array it owns or not.
class ASMM_2DMASK final : public ASMM_IMASK {
public:
    // A mask of add_width x data_width bits over `data`; an owning mask
    // takes the array (allocated with new[]) and frees it.
    ASMM_2DMASK(std::int32_t nspace, std::uint32_t add_width, std::uint32_t data_width, std::uint8_t* data,
                bool owns);
    ~ASMM_2DMASK() override;
    ASMM_2DMASK(const ASMM_2DMASK&) = delete;
    ASMM_2DMASK& operator=(const ASMM_2DMASK&) = delete;

    std::int32_t get_nspace() const override { return m_nspace; }
    void set_bit(ASMMDB_TYPE_DPOS position, bool b) override { m_block.flat().set(position.get_position(), b); }
    bool get_bit(ASMMDB_TYPE_DPOS position) const override { return m_block.flat().get(position.get_position()); }
    const std::uint8_t* get_data() const override { return m_block.flat().get_data(); }
    std::uint32_t get_width() const override { return m_block.flat().get_width(); }

    std::uint32_t get_add_width() const { return m_block.get_width0(); }
    std::uint32_t get_data_width() const { return m_block.get_width1(); }

private:
    ASMM_BITBLOCK2D m_block;
    std::int32_t m_nspace;
    bool m_owns;
};
