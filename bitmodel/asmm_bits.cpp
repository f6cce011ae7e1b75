/*
 * Implements two kinds of bit storage. ASMM_BITS keeps one value and one used flag per bit of a
 * block instance. ASMM_ABITS allocates value and defined arrays for each namespace its type lists,
 * once, in the constructor; get_bit and set_bit then look up the addressable bit's namespace and
 * address, turn the address into a position and go to the one- or two-dimensional block of that
 * entry. An entry whose dimension is still 0 has no storage, and using it is an internal error.
 */
#include "bitmodel/asmm_bits.h"

#include "support/nspace_names.h"

#include <algorithm>

// ---------------------------------------------------------------- ASMM_BITS

ASMM_BITS::ASMM_BITS(const ASMMDB_ITYPE_BITS& type)
    : m_type(type), m_values(type.get_count(), IASMMDB::BIT_UNSET), m_used(type.get_count(), 1)
{
}

// Overwrites the values only; the used flags stay as they are, unlike in reset.
void ASMM_BITS::fill(IASMMDB::BIT_VALUE v) { std::fill(m_values.begin(), m_values.end(), v); }

// Restores the state the constructor leaves: all values unset and all bits used.
void ASMM_BITS::reset()
{
    std::fill(m_values.begin(), m_values.end(), IASMMDB::BIT_UNSET);
    std::fill(m_used.begin(), m_used.end(), std::uint8_t{1});
}

// ---------------------------------------------------------------- ASMM_ABITS

ASMM_ABITS::ASMM_ABITS(const ASMMDB_ITYPE_ABITS& type, const char* block_type_name)
    : m_type(type), m_entries(kNspaceCount)
{
    for (std::uint32_t nspace : type.get_nspaces()) {
        ENTRY& entry = asmm_at(m_entries, nspace);
        const ASMMDB_TYPE_NSPACE& descriptor = type.get_nspace(nspace);
        switch (descriptor.get_size()) {
        case 1: {
            const std::uint32_t width = descriptor.get_width();
            // Refused here, where the block type and namespace can be named in the message; the
            // block's own init would otherwise stop on a bare assertion.
            if (width == 0)
                MODULE_INTERNAL_ERROR_F("Tried to create %s:%s with 0 bits width", block_type_name,
                                        nspace_display_name(static_cast<std::int32_t>(nspace)).c_str());
            entry.values.assign(asmm_bytes_for_bits(width), 0);
            entry.defined.assign(asmm_bytes_for_bits(width), 0);
            // The block stores raw pointers into the two vectors, so they must have their final
            // size before this call and must not be resized later.
            entry.block1d.init(width, entry.values.data(), entry.defined.data());
            entry.dimension = 1;
            break;
        }
        case 2: {
            const std::uint32_t add_width = descriptor.get_add_width();
            const std::uint32_t data_width = descriptor.get_data_width();
            if (add_width == 0 || data_width == 0)
                MODULE_INTERNAL_ERROR_F("Tried to create %s:%s with 0 bits add_width or data_width", block_type_name,
                                        nspace_display_name(static_cast<std::int32_t>(nspace)).c_str());
            // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and give an
            // array far too small.
            const std::size_t bytes = asmm_bytes_for_bits(static_cast<std::uint64_t>(add_width) * data_width);
            entry.values.assign(bytes, 0);
            entry.defined.assign(bytes, 0);
            entry.block2d.init(add_width, data_width, entry.values.data(), entry.defined.data());
            entry.dimension = 2;
            break;
        }
        default:
            break;
        }
        entry.descriptor = descriptor;
    }
}

// Maps the address pair (a0, a1) to a flat position in one of three ways: an offset from the
// descriptor's base for a0, a1 alone, or an offset from the chain base for a0. If the base for a0
// = 3 is 96, then a1 = 5 gives position 101.
std::uint32_t ASMM_ABITS::position_1d(const ENTRY& entry, std::uint32_t nspace, const ASMMDB_TYPE_ADDRESS& address)
{
    std::uint32_t a0 = 0;
    std::uint32_t a1 = 0;
    address.get_1d(a0, a1);
    switch (nspace) {
    case IASMMDB::OPTION:
    case IASMMDB::SHADOW_OPTION:
    case IASMMDB::CFF:
    case IASMMDB::MCU:
        return entry.descriptor.get_base(a0) + a1;
    case IASMMDB::BEADBUS_0:
    case IASMMDB::BEADBUS_1:
        return a1;
    default:
        return entry.descriptor.get_chain_base(a0) + a1;
    }
}

bool ASMM_ABITS::get_bit(std::uint32_t index) const
{
    const ASMMDB_ITYPE_ABIT& abit = m_type.get_abit(index);
    const std::uint32_t nspace = abit.get_nspace();
    const ENTRY& entry = asmm_at(m_entries, nspace);
    std::uint32_t a0 = 0;
    std::uint32_t a1 = 0;
    switch (entry.dimension) {
    case 1:
        return entry.block1d.values().get(position_1d(entry, nspace, abit.get_address()));
    case 2:
        abit.get_address().get_2d(a0, a1);
        // The pair is swapped on purpose: a1 is the address position and a0 the data bit, while
        // the block takes the address position first. With an add width of 128, a0 = 2 and a1 = 5
        // land on flat bit 5 + 2 * 128 = 261.
        return entry.block2d.values().get(a1, a0);
    default:
        MODULE_INTERNAL_ERROR_F("Trying to get bit in undefined block in %s",
                                nspace_display_name(static_cast<std::int32_t>(nspace)));
    }
}

void ASMM_ABITS::set_bit(std::uint32_t index, bool b)
{
    const ASMMDB_ITYPE_ABIT& abit = m_type.get_abit(index);
    const std::uint32_t nspace = abit.get_nspace();
    ENTRY& entry = asmm_at(m_entries, nspace);
    std::uint32_t a0 = 0;
    std::uint32_t a1 = 0;
    switch (entry.dimension) {
    case 1:
        entry.block1d.write(position_1d(entry, nspace, abit.get_address()), b);
        return;
    case 2:
        abit.get_address().get_2d(a0, a1);
        // Same swapped order as in get_bit, so both reach the same flat bit; the write also marks
        // it defined.
        entry.block2d.write(a1, a0, b);
        return;
    default:
        MODULE_INTERNAL_ERROR_F("Trying to set bit in undefined block in %s",
                                nspace_display_name(static_cast<std::int32_t>(nspace)));
    }
}

// Returns the live block, not a copy: later set_bit calls show through it, and it lasts only as
// long as this object. Its get_value reports undefined bits by returning false, which get_bit
// cannot do.
const ASMM_IBITDATA& ASMM_ABITS::get_bit_data(std::uint32_t nspace) const
{
    const ENTRY& entry = asmm_at(m_entries, nspace);
    switch (entry.dimension) {
    case 1:
        return entry.block1d;
    case 2:
        return entry.block2d;
    default:
        MODULE_INTERNAL_ERROR_F("Trying to get data in undefined block in %s",
                                nspace_display_name(static_cast<std::int32_t>(nspace)));
    }
}
