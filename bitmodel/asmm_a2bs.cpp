/*
 * Drives the bits of a block instance from its attribute values. init must run first, because
 * convert and the lookups assert the block-type table it stores. convert walks the attributes in
 * index order, turns each into bit requests through its mapping, and hands them one by one to
 * apply, which consults the decision table and either writes the bit or appends a conflict.
 * convert then completes the new records with block type and attribute. The two list getters share
 * find_a2b, which checks the block type and attribute before the table is queried.
 */
#include "bitmodel/asmm_a2bs.h"

#include "bitmodel/bitmodel_util.h"

#include <array>
#include <sstream>
#include <string>

namespace {

using A = ASMM_A2B_ACTION;

// Rows: current value; columns: requested value.
constexpr std::array<std::array<A, 5>, 5> kDecisions{{
    /* unset  */ {A::SET, A::SET, A::SET, A::SET, A::SET},
    /* weak 0 */ {A::NOP, A::SET, A::CONFLICT, A::SET, A::SET},
    /* weak 1 */ {A::NOP, A::CONFLICT, A::NOP, A::SET, A::SET},
    /* def. 0 */ {A::NOP, A::NOP, A::NOP, A::NOP, A::CONFLICT},
    /* def. 1 */ {A::NOP, A::NOP, A::NOP, A::CONFLICT, A::NOP},
}};

// One whole line on the type database's log, so that lines of concurrent
// conversions never interleave.
void log_attribute_line(const char* prefix, const ASMMDB_ITYPE_ATTRIBUTES& table, std::uint32_t i,
                        const char* suffix)
{
    std::ostringstream line;
    line << prefix << table.get_type() << ":" << table.get_attribute(i).get_name() << suffix;
    asmmdb_get_iasmmdb()->write_line(line.str());
}

void log_unset(const ASMMDB_ITYPE_ATTRIBUTES& table, std::uint32_t i)
{
    log_attribute_line("Warning: Skipping Unset attribute ", table, i, "\n");
}

}  // namespace

// Both values are tested first because indexing a std::array is unchecked. The order of arguments
// matters: current 1 with requested 3 gives SET, since definite beats weak, while current 3 with
// requested 1 gives NOP, and 3 with 4 gives CONFLICT.
ASMM_A2B_ACTION asmm_a2b_action(std::uint32_t current, std::uint32_t requested)
{
    if (current >= kDecisions.size()) MODULE_INTERNAL_ERROR_F("Bad bit value = %d", current);
    if (requested >= kDecisions.size()) MODULE_INTERNAL_ERROR_F("Bad bit value = %d", requested);
    return kDecisions[current][requested];
}

void ASMM_A2BS::init(ASMM_IINSTANCE& instance)
{
    m_type_factory = &instance.get_type_factory();
    m_assembler = &instance.get_assembler();
    // Reads through the factory pointer stored above, so that assignment has to come first. Only
    // pointers are kept, so the factory and assembler must outlive the use of this converter.
    m_symbols = m_type_factory->get_symbols();
    m_block_types = &m_type_factory->get_block_types();
}

bool ASMM_A2BS::apply(ASMM_IBITS& bits, std::int32_t j, std::uint32_t requested, bool used,
                      ASMM_CONFLICTS& conflicts)
{
    // Tested before the cast, which would turn -1 into 4294967295.
    if (j < 0) asmm_throw_out_of_range("invalid vector subscript");
    const std::uint32_t index = static_cast<std::uint32_t>(j);
    const IASMMDB::BIT_VALUE current = bits.get_bit_value(index);
    switch (asmm_a2b_action(current, requested)) {
    case ASMM_A2B_ACTION::SET:
        bits.set_bit_value(index, static_cast<IASMMDB::BIT_VALUE>(requested), used);
        return false;
    // Neither the value nor the used flag is touched, so the flag of the request that last set the
    // bit stays in force.
    case ASMM_A2B_ACTION::NOP:
        return false;
    case ASMM_A2B_ACTION::CONFLICT:
        break;
    }
    // The bit keeps its existing value. Only the bit and the two values are known here; convert
    // fills in the block type and attribute afterwards.
    ASMM_CONFLICT conflict;
    conflict.m_bit = j;
    conflict.m_existing_value = static_cast<std::int32_t>(current);
    conflict.m_new_value = static_cast<std::int32_t>(requested);
    conflicts.push_back(conflict);
    return true;
}

void ASMM_A2BS::convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                        bool check_defined)
{
    MODULE_ASSERT(m_block_types != NULL);
    const ASMMDB_ITYPE_ATTRIBUTES& table = attributes.get_type();
    const ASMMDB_ITYPE_BITS& type_bits = bits.get_type();
    const ASMMDB_SYMBOL type = table.get_type();
    // Attributes and bits must belong to the same block type, since the mapping found below takes
    // its attribute index from one table and yields bit indexes for the other.
    MODULE_ASSERT(type == type_bits.get_type());
    const std::int32_t block_index = m_block_types->get_index(type);
    MODULE_ASSERT(block_index != -1);
    const ASMMDB_ITYPE_A2B& a2b = m_block_types->get_block(static_cast<std::uint32_t>(block_index)).get_a2b();
    // Used flags are worked out only when a bit listener is attached; otherwise every request
    // counts as used.
    const bool listening = m_assembler != nullptr && m_assembler->get_bit_listener() != nullptr;

    for (std::uint32_t i = 0; i < table.get_count(); ++i) {
        const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = a2b.get_mapping(i);
        const ASMMDB_ITYPE_VALUE& value_type = mapping.get_value_type();
        if (check_defined && !attributes.is_attribute_defined(i)) {
            log_attribute_line("WARNING: ", table, i, " attribute is not defined\n");
            continue;
        }
        // The caller's list may already hold records from earlier attributes or calls. With 2
        // records on entry and 1 added here, only record 2 is completed below.
        const std::size_t first_record = conflicts.size();
        const std::vector<std::int32_t>& bit_list = mapping.get_bits();
        switch (mapping.get_kind()) {
        case ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION: {
            const ASMMDB_SYMBOL s = attributes.get_enum_value(i);
            // A null symbol means no value was chosen: the attribute is logged and skipped, and
            // its bits keep what they had. This is also how an undefined attribute can end up when
            // check_defined is false.
            if (s.is_null()) {
                log_unset(table, i);
                continue;
            }
            const std::int32_t value_index = value_type.get_value_index(s);
            if (value_index < 0) MODULE_INTERNAL_ERROR("value_index cannot be negative");
            const bool used = listening ? attributes.is_symbol_used(i) : true;
            // The row for this enum value runs parallel to bit_list. With bits {4, 7} and row {3,
            // 4}, bit 4 is asked for value 3 and bit 7 for value 4. Every bit is tried even after
            // a conflict, so one attribute can add several records.
            const std::vector<std::uint32_t>& requested = mapping.get_values(static_cast<std::uint32_t>(value_index));
            for (std::size_t k = 0; k < bit_list.size(); ++k)
                apply(bits, bit_list[k], asmm_at(requested, k), used, conflicts);
            for (std::size_t r = first_record; r < conflicts.size(); ++r) {
                conflicts[r].m_block_type = block_index;
                conflicts[r].m_attribute = static_cast<std::int32_t>(i);
                conflicts[r].m_attribute_value = value_index;
            }
            break;
        }
        case ASMMDB_ITYPE_A2B_ATTRIBUTE::BIT_VECTOR: {
            const VTL_BOOL_VECTOR& v = attributes.get_direct_attribute_value(i);
            if (v.empty()) {
                log_unset(table, i);
                continue;
            }
            VTL_BOOL_VECTOR mask;
            if (listening) mask = attributes.get_bitvec_used_mask(i);
            // Entry k names the element of the attribute vector that drives bit_list[k]. With bits
            // {10, 11} and positions {1, 0}, bit 10 follows v[1] and bit 11 follows v[0].
            const std::vector<std::int32_t>& positions = mapping.get_positions();
            for (std::size_t k = 0; k < bit_list.size(); ++k) {
                const std::int32_t pos = asmm_at(positions, k);
                const std::uint32_t p = static_cast<std::uint32_t>(pos);
                const std::uint32_t requested = v.get(p) ? IASMMDB::BIT_1 : IASMMDB::BIT_0;
                // The mask stays empty when nobody listens, and an empty mask marks each bit as
                // used.
                const bool used = mask.empty() ? true : mask.get(p);
                // The first conflict ends this attribute: bits already written stay written, the
                // remaining ones are not requested, and at most one record is added. That record
                // also carries the vector element that caused it.
                if (apply(bits, bit_list[k], requested, used, conflicts)) {
                    conflicts.back().m_attribute_index = pos;
                    break;
                }
            }
            for (std::size_t r = first_record; r < conflicts.size(); ++r) {
                conflicts[r].m_block_type = block_index;
                conflicts[r].m_attribute = static_cast<std::int32_t>(i);
            }
            break;
        }
        default:
            MODULE_INTERNAL_ERROR("Should not reach here");
        }
    }
}

const ASMMDB_ITYPE_A2B& ASMM_A2BS::find_a2b(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute) const
{
    MODULE_ASSERT(m_block_types != NULL);
    const std::int32_t block_index = m_block_types->get_index(block_type);
    MODULE_ASSERT(block_index != -1);
    const ASMMDB_ITYPE_BLOCK& block = m_block_types->get_block(static_cast<std::uint32_t>(block_index));
    // The index serves only to assert that the block type has this attribute; the table returned
    // covers the whole block type.
    const std::int32_t attribute_index = block.get_attributes().get_index(attribute);
    MODULE_ASSERT(attribute_index != -1);
    return block.get_a2b();
}

std::vector<ASMMDB_SYMBOL> ASMM_A2BS::get_attribute_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute) const
{
    return find_a2b(block_type, attribute).get_attribute_list(attribute);
}

std::vector<ASMMDB_SYMBOL> ASMM_A2BS::get_attribute_value_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute,
                                                               const VTL_BOOL_VECTOR& value) const
{
    return find_a2b(block_type, attribute).get_attribute_value_list(attribute, value);
}
