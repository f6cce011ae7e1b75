// The stream printers of the bit-model interfaces: diagnostic text written
// through the interfaces' virtual operations only.
#include "bitmodel/asmm_instance.h"
#include "bitmodel/bitmodel_util.h"
#include "support/nspace_names.h"

#include <ostream>

namespace {

// get_value reports through its result whether the bit is defined and delivers the bit itself
// through the last argument, so an undefined bit becomes X whatever value holds.
char bit_char(const ASMM_IBITDATA& data, std::uint32_t x0, std::uint32_t x1)
{
    bool value = false;
    if (!data.get_value(x0, x1, value)) return 'X';
    return value ? '1' : '0';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ASMM_IBITDATA& data)
{
    const std::uint32_t w0 = data.get_width0();
    const std::uint32_t w1 = data.get_width1();
    os << (w1 != 0 ? 2 : 1) << "D(" << w0 << "," << w1 << ") {" << "\n";
    for (std::uint32_t x0 = 0; x0 < w0; ++x0) {
        // Widths (2,3) give two rows of three characters, each on its own line. With a second
        // width of 0 or 1 there is one bit per x0, and all of them run together on one line.
        if (w1 > 1) {
            for (std::uint32_t x1 = 0; x1 < w1; ++x1) os << bit_char(data, x0, x1);
            os << "\n";
        } else {
            os << bit_char(data, x0, 0);
        }
    }
    return os << "}";
}

std::ostream& operator<<(std::ostream& os, const ASMM_IABITS& abits)
{
    for (const std::uint32_t nspace : abits.get_type().get_nspaces())
        os << nspace_display_name(static_cast<std::int32_t>(nspace)) << ":\n" << abits.get_bit_data(nspace);
    return os;
}

std::ostream& operator<<(std::ostream& os, const ASMM_IATTRIBUTES& attributes)
{
    const ASMMDB_ITYPE_ATTRIBUTES& table = attributes.get_type();
    for (std::uint32_t i = 0; i < table.get_count(); ++i) {
        const ASMMDB_ITYPE_ATTRIBUTE& attribute = table.get_attribute(i);
        os << attribute.get_name() << " = ";
        switch (attribute.get_value_type().get_kind()) {
        case ASMMDB_ITYPE_VALUE::ENUMERATION:
            os << attributes.get_enum_value(i);
            break;
        case ASMMDB_ITYPE_VALUE::BIT_VECTOR: {
            const VTL_BOOL_VECTOR& v = attributes.get_direct_attribute_value(i);
            os << v.size() << "'b";
            // Counts down from the size to 1 and reads k - 1, because an unsigned index could
            // never fall below zero to end the loop. Four elements with 0 and 2 set print as
            // 4'b0101, and an empty vector as 0'b.
            for (std::uint32_t k = v.size(); k > 0; --k) os << (v.get(k - 1) ? '1' : '0');
            break;
        }
        default:
            MODULE_INTERNAL_ERROR("Illegal Usage");
        }
        os << "\n";
    }
    return os;
}

// get_bit yields a bool, so there is no mark for an undefined bit here, unlike the X in bit data.
std::ostream& operator<<(std::ostream& os, const ASMM_IBITS& bits)
{
    const ASMMDB_ITYPE_BITS& table = bits.get_type();
    for (std::uint32_t i = 0; i < table.get_count(); ++i)
        os << table.get_bit(i).get_name() << " = " << (bits.get_bit(i) ? 1 : 0) << "\n";
    return os;
}

std::ostream& operator<<(std::ostream& os, const ASMM_IDEVICE& /*device*/) { return os; }
