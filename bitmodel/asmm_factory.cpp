/*
 * Stores the bits of one block instance into a device sector and turns the conflicts met on the
 * way into a readable report. The instance owns the assembler and runs its init before handing it
 * out. Attributes become bits in a converter; assemble_sector then finds the block type, fetches a
 * cached map from bits to addressable bits, and writes the bits at the uid's physical blocks.
 * Conflict records hold table indices, which get_conflict_report later resolves against the same
 * type factory. The map cache is shared by concurrent sector tasks, behind a mutex with a
 * per-thread shortcut in front.
 */
#include "bitmodel/asmm_factory.h"

#include "bitmodel/asmm_value_factory.h"
#include "bitmodel/bitmodel_util.h"
#include "lockworks/lockworks.h"

#include <atomic>

#include <iostream>
#include <sstream>

namespace {

constexpr const char* kIndent = "   ";

// One whole line on standard output, which concurrent assemblies share.
void print_stdout_line(const std::string& line)
{
    // A function-local static is initialised once even when several threads arrive together, so
    // all callers lock the same mutex.
    static THR_MUTEX* const mutex = thr_mutex_create();
    THR_SCOPED_LOCK lock(mutex);
    std::cout << line << std::flush;
}

// The increment and the read are one atomic step, so two assemblers made at the same moment still
// get different numbers. The first result is 1, which leaves 0 free to mean no assembler in the
// per-thread cache of bit_map.
std::uint64_t next_serial()
{
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// Conflict records keep bit values as plain integers with -1 for none. The cast checks nothing, so
// write_conflict asserts that both values are present before it calls this.
IASMMDB::BIT_VALUE as_bit_value(std::int32_t value) { return static_cast<IASMMDB::BIT_VALUE>(value); }

}  // namespace

// ---------------------------------------------------------------- ASMM_ASSEMBLER

ASMM_ASSEMBLER::ASMM_ASSEMBLER(ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* attributes_to_bits)
    : m_attributes_to_bits(attributes_to_bits), m_a2bs(new ASMM_A2BS), m_mutex(thr_mutex_create()),
      m_serial(next_serial())
{
}

ASMM_ASSEMBLER::~ASMM_ASSEMBLER()
{
    // Releasing the converter here makes it go before the mutex; left to the member destructors,
    // it would go after the mutex was destroyed.
    m_a2bs.reset();
    thr_mutex_destroy(m_mutex);
}

void ASMM_ASSEMBLER::init(ASMM_IINSTANCE& instance)
{
    // The instance pointer is set before either converter runs, because type_factory and the
    // conversion methods assert on it and a converter may reach this assembler through the
    // instance it is given.
    m_instance = &instance;
    if (m_attributes_to_bits != nullptr) m_attributes_to_bits->init(instance);
    m_a2bs->init(instance);
}

const ASMMDB_ITYPE_FACTORY& ASMM_ASSEMBLER::type_factory() const
{
    MODULE_ASSERT(m_instance != NULL);
    return m_instance->get_type_factory();
}

// Without a symbol table the result is an empty string and not null, so callers can pass it
// straight to a stream or a %s format.
const char* ASMM_ASSEMBLER::name_of(ASMMDB_SYMBOL symbol) const
{
    const ASMMDB_SYMBOLS* symbols = type_factory().get_symbols();
    return symbols != nullptr ? symbols->get_name(symbol) : "";
}

// Forwards to the table-driven converter, which fills the bits and appends the contradictions. The
// asserts catch a call made before init has tied the assembler to an instance.
void ASMM_ASSEMBLER::attributes_to_bits(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                                        bool check_defined)
{
    MODULE_ASSERT(m_instance != NULL);
    MODULE_ASSERT(m_a2bs != NULL);
    m_a2bs->convert(attributes, bits, conflicts, check_defined);
}

void ASMM_ASSEMBLER::attributes_to_bits_external(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits)
{
    MODULE_ASSERT(m_instance != NULL);
    MODULE_ASSERT(m_attributes_to_bits != NULL);
    m_attributes_to_bits->convert(attributes, bits);
}

void ASMM_ASSEMBLER::translate_bits(const ASMM_IBITS& from, ASMM_IBITS& to)
{
    MODULE_ASSERT(m_instance != NULL);
    const ASMMDB_ITYPE_BITS& from_type = from.get_type();
    const ASMMDB_ITYPE_BITS& to_type = to.get_type();
    // The two tables may order their bits differently, so each source bit is looked up by name in
    // the target. Every source name must exist there, even if the target bit is excluded; target
    // bits with no source counterpart are left alone.
    for (std::uint32_t i = 0; i < from_type.get_count(); ++i) {
        const bool b = from.get_bit(i);
        const ASMMDB_SYMBOL name = from_type.get_bit(i).get_name();
        const std::int32_t c = to_type.get_index(name);
        // This check has to precede the unsigned cast, which would turn -1 into index 4294967295.
        if (c == -1) MODULE_INTERNAL_ERROR_F("Bad bit name = %s", name_of(name));
        const ASMMDB_ITYPE_BIT& target = to_type.get_bit(static_cast<std::uint32_t>(c));
        // A source bit that reads true is written as false when the target is inverted. Only a
        // bool passes through, so finer distinctions between bit values do not survive the
        // translation.
        if (!target.is_excluded()) to.set_bit(static_cast<std::uint32_t>(c), target.is_inverted() ? !b : b);
    }
}

void ASMM_ASSEMBLER::assemble(ASMMDB_SYMBOL uid, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& device)
{
    assemble_sector(uid, bits, conflicts, device, device.get_core_sector(0, 0, ASMMDB_SYMBOL()));
}

// Looks in three places in turn: this thread's last result, the shared map under the mutex, and
// finally a fresh build. The key is the address of the bit table alone, and the block is read only
// while building, so a given bit table must always come with the same block type.
const ASMM_ASSEMBLER::BIT_MAP& ASMM_ASSEMBLER::bit_map(const ASMMDB_ITYPE_BITS& type_bits,
                                                       const ASMMDB_ITYPE_BLOCK& block)
{
    // The last table this thread used: consecutive blocks mostly share a
    // block type, and the tables never move once built (node-based map), so
    // the common case takes no lock shared by the sector tasks.
    struct LAST {
        std::uint64_t assembler = 0;
        const ASMMDB_ITYPE_BITS* type_bits = nullptr;
        const BIT_MAP* map = nullptr;
    };
    // Shared by all assemblers that run on this thread, which is why the serial is part of the
    // match. The initial 0 equals no real serial, so the null map pointer is never dereferenced.
    thread_local LAST last;
    if (last.assembler == m_serial && last.type_bits == &type_bits) return *last.map;
    THR_SCOPED_LOCK lock(m_mutex);
    auto found = m_bit_maps.find(&type_bits);
    if (found != m_bit_maps.end()) {
        last = {m_serial, &type_bits, &found->second};
        return found->second;
    }
    // Built aside, so that a failure leaves no half-built entry behind.
    const ASMMDB_ITYPE_ABITS& abits = block.get_abits();
    BIT_MAP map;
    map.reserve(type_bits.get_count());
    // Entries are pushed in bit-table order with none left out, so entry k describes bit k.
    // assemble_sector relies on this when it reads the block's value for k.
    for (std::uint32_t i = 0; i < type_bits.get_count(); ++i) {
        const ASMMDB_ITYPE_BIT& bit = type_bits.get_bit(i);
        const std::int32_t u = abits.get_index(bit.get_name());
        // Each bit needs an addressable bit of the same name, because without one it has no
        // address to be stored at.
        if (u == -1)
            MODULE_INTERNAL_ERROR_F("Bad bit name = %s at block %s", name_of(bit.get_name()),
                                    name_of(block.get_name()));
        const ASMMDB_ITYPE_ABIT& abit = abits.get_abit(static_cast<std::uint32_t>(u));
        map.push_back({&bit, &abit, static_cast<std::uint32_t>(u), bit.get_name(), abit.get_nspace(),
                       abit.is_inverted(), abit.is_excluded()});
    }
    // The lock has been held since the failed lookup, so no other thread can have added this key
    // and the emplace does insert. The reference stays valid when the map later grows.
    const BIT_MAP& built = m_bit_maps.emplace(&type_bits, std::move(map)).first->second;
    last = {m_serial, &type_bits, &built};
    return built;
}

// Walks the physical blocks of the uid and, within each, the entries of the bit map, so a uid with
// two physical blocks gets its bits stored twice, at different positions. The type lookups come
// before the loop because they are the same for each physical block.
void ASMM_ASSEMBLER::assemble_sector(ASMMDB_SYMBOL uid, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                                     ASMM_IDEVICE& /*device*/, ASMM_ISECTOR& sector)
{
    const ASMMDB_ITYPE_SECTOR* type_sector = sector.get_type_sector();
    // A sector made on demand has no type and can place nothing.
    MODULE_ASSERT(type_sector != NULL);
    const ASMMDB_TYPE_PBLOCKS& pblocks = type_sector->get_pblocks();
    const std::vector<std::int32_t>& indices = pblocks.get_indices(uid);
    const ASMMDB_SYMBOL sector_uid = sector.get_uid();

    if (m_bit_listener != nullptr) m_bit_listener->begin_block(sector_uid, uid, 0, true);

    const ASMMDB_ITYPE_BITS& type_bits = bits.get_type();
    const ASMMDB_ITYPE_BLOCKS& block_types = type_factory().get_block_types();
    const std::int32_t block_index = block_types.get_index(type_bits.get_type());
    // The index is kept for the conflict records as well, where the report uses it to find the
    // block type again.
    if (block_index == -1) MODULE_INTERNAL_ERROR_F("Bad block type = %s", name_of(type_bits.get_type()));
    const BIT_MAP& map = bit_map(type_bits, block_types.get_block(static_cast<std::uint32_t>(block_index)));

    const std::uint32_t n = pblocks.get_count();
    if (n == 0) {
        // The text is put together first and written in one call, so that warnings from concurrent
        // sector tasks do not mix within a line.
        std::ostringstream line;
        line << "Warning: pblocks for sector " << type_sector->get_name()
             << " is not built into assembler database\n";
        print_stdout_line(line.str());
        return;
    }

    for (const std::int32_t w : indices) {
        if (w == -1) MODULE_INTERNAL_ERROR_F("Bad UID = %s", name_of(uid));
        // With four physical blocks the valid indices are 0 to 3; 4 or -2 ends here, before the
        // unsigned cast is used for the access.
        if (w < 0 || static_cast<std::uint32_t>(w) >= n)
            MODULE_INTERNAL_ERROR_F("UID = %s has number of pblocks=%d but pblock index=%d is out of boundary",
                                    name_of(uid), n, w);
        const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(w));
        // An excluded physical block is passed over before the type assertion, so its type is not
        // compared.
        if (pblock.is_excluded()) continue;
        // The positions of a physical block are those of its own block type.
        MODULE_ASSERT(type_bits.get_type() == pblock.get_type());
        const std::uint32_t nspace_mask = pblock.get_nspace_mask();
        for (std::uint32_t k = 0; k < map.size(); ++k) {
            const BIT_MAP_ENTRY& entry = map[k];
            if (entry.abit == nullptr || entry.excluded) continue;
            const std::uint32_t nspace = entry.nspace;
            // The mask selects the namespaces this physical block accepts: 0x5 lets through
            // namespaces 0 and 2 and drops 1. The modulo keeps the shift below the width of the
            // mask, so namespace 35 tests bit 3.
            if (((nspace_mask >> (nspace % 32)) & 1u) == 0) continue;

            const ASMMDB_TYPE_DPOS position = pblock.get_position(*type_sector, *entry.abit, entry.abit_index);
            // Inversion belongs to the addressable bit, so it is applied on the way into the
            // sector and the block's own bits stay as they were. A BIT_1 on an inverted bit goes
            // in as BIT_0.
            const IASMMDB::BIT_VALUE value = asmm_stored_bit_value(bits.get_bit_value(k), entry.inverted);
            const bool conflict = sector.set_bit_checked(position, value);
            // Comes before the conflict test, so the listener also hears of a bit that conflicts.
            if (m_bit_listener != nullptr)
                m_bit_listener->on_bit(sector_uid, entry.name, value, position, -1, bits.is_used(k));
            if (!conflict) continue;

            const ASMMDB_TYPE_ADDRESS& address = entry.abit->get_address();
            if (address.get_size() != 1 && address.get_size() != 2) MODULE_INTERNAL_ERROR("m_size == 1");
            // Each record is copied, completed with what only this level knows, and appended to
            // the caller's list. The fields not assigned here, such as m_bit and the attribute
            // ones, keep what the sector gave them.
            for (ASMM_CONFLICT record : sector.get_conflicts()) {
                record.m_sector_uid = static_cast<std::int32_t>(sector_uid.get_id());
                record.m_block_uid = static_cast<std::int32_t>(uid.get_id());
                record.m_pblock = w;
                record.m_block_type = block_index;
                record.m_abit = static_cast<std::int32_t>(entry.abit_index);
                record.m_nspace = static_cast<std::int32_t>(nspace);
                record.m_a0 = static_cast<std::int32_t>(address.get_a0());
                record.m_a1 = static_cast<std::int32_t>(address.get_a1());
                conflicts.push_back(record);
            }
            // Records left in the sector would be appended again at the next conflict, under the
            // wrong addressable bit and address.
            sector.clear_conflicts();
        }
    }

    if (m_bit_listener != nullptr) m_bit_listener->end_block(uid);
}

// ---------------------------------------------------------------- the conflict report

std::string ASMM_ASSEMBLER::get_conflict_report(const ASMM_IATTRIBUTES& attributes, const ASMM_IBITS& bits,
                                                const ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& /*device*/) const
{
    std::ostringstream os;
    if (conflicts.empty()) {
        os << "No Conflict";
        return os.str();
    }
    os << "Bit Conflict:\n";
    for (const ASMM_CONFLICT& conflict : conflicts) {
        write_conflict(os, attributes, bits, conflict);
        // Both searches return 0 at once when the record lacks the index they need, so a total of
        // zero can mean either nothing matched or nothing could be searched.
        const std::int32_t count =
            attribute_aliases(os, attributes, conflict) + address_aliases(os, attributes, bits, conflict);
        if (count == 0) os << kIndent << "No aliases found - Must be ERROR in Configuration or Software\n";
    }
    return os.str();
}

// Prints whatever the record knows, with -1 marking an absent field. All names hang off the block
// type, so without it only the address and the two values can appear.
void ASMM_ASSEMBLER::write_conflict(std::ostream& os, const ASMM_IATTRIBUTES& /*attributes*/,
                                    const ASMM_IBITS& /*bits*/, const ASMM_CONFLICT& conflict) const
{
    const std::string I = kIndent;
    if (conflict.m_block_type != -1) {
        const ASMMDB_ITYPE_BLOCK& block =
            type_factory().get_block_types().get_block(static_cast<std::uint32_t>(conflict.m_block_type));
        // The record holds the symbol's numeric id, as stored by assemble_sector, and the id
        // converts back to a symbol for the lookup.
        os << I << "Sector UID = " << name_of(static_cast<std::uint32_t>(conflict.m_sector_uid)) << "\n";
        os << I << "Block UID = " << name_of(static_cast<std::uint32_t>(conflict.m_block_uid)) << "\n";
        os << I << "Block Type = " << block.get_name() << "\n";
        if (conflict.m_attribute != -1) {
            const ASMMDB_ITYPE_ATTRIBUTE& attribute =
                block.get_attributes().get_attribute(static_cast<std::uint32_t>(conflict.m_attribute));
            os << I << "Attribute Name = " << attribute.get_name() << "\n";
            if (conflict.m_attribute_value != -1)
                os << I << I << "Attribute Value = "
                   << attribute.get_value_type().get_value(static_cast<std::uint32_t>(conflict.m_attribute_value))
                   << "\n";
            if (conflict.m_attribute_index != -1)
                os << I << I << "Attribute Index = [" << conflict.m_attribute_index << "]\n";
        }
        // The bit, the addressable bit and the address do not end the line; they share it with the
        // old and new values, whose newline closes the entry.
        if (conflict.m_bit != -1)
            os << I << "Bit " << block.get_bits().get_bit(static_cast<std::uint32_t>(conflict.m_bit)).get_name()
               << "(" << conflict.m_bit << ") ";
        if (conflict.m_abit != -1)
            os << I << "ABit "
               << block.get_abits().get_abit(static_cast<std::uint32_t>(conflict.m_abit)).get_name() << "("
               << conflict.m_abit << ") ";
    }
    if (conflict.m_nspace != -1 && conflict.m_a0 != -1 && conflict.m_a1 != -1)
        os << I << "[m_nspace=" << conflict.m_nspace << ", m_a0=" << conflict.m_a0 << ", m_a1=" << conflict.m_a1
           << "]";
    MODULE_ASSERT((conflict.m_existing_value != -1) && (conflict.m_new_value != -1));
    os << " { " << as_bit_value(conflict.m_existing_value) << " --> " << as_bit_value(conflict.m_new_value)
       << " }\n";
}

// Lists the attributes tied to the conflicting bit, with their present values, and returns how
// many there are. The tie's attribute index is used directly on the table of the given attributes,
// so these must be of the block type named in the conflict.
std::int32_t ASMM_ASSEMBLER::attribute_aliases(std::ostream& os, const ASMM_IATTRIBUTES& attributes,
                                               const ASMM_CONFLICT& conflict) const
{
    if (conflict.m_block_type == -1 || conflict.m_bit == -1) return 0;
    const std::string I = kIndent;
    const ASMMDB_ITYPE_BLOCK& block =
        type_factory().get_block_types().get_block(static_cast<std::uint32_t>(conflict.m_block_type));
    const ASMMDB_ITYPE_ATTRIBUTES& table = attributes.get_type();
    os << I << "Searching for attribute aliases of "
       << block.get_bits().get_bit(static_cast<std::uint32_t>(conflict.m_bit)).get_name() << ":\n";
    std::int32_t count = 0;
    for (const ASMMDB_BIT_ATTRIBUTE& tie : block.get_bit_attributes()) {
        if (tie.bit != conflict.m_bit) continue;
        ++count;
        const std::uint32_t a = static_cast<std::uint32_t>(tie.attribute);
        os << I << I << count << ") Attribute " << table.get_attribute(a).get_name();
        // A position of -1 means that the attribute's enumeration value as a whole drives the bit;
        // otherwise the position picks one element of a bit vector.
        if (tie.position == -1) {
            os << " = " << attributes.get_enum_value(a) << "\n";
            continue;
        }
        const VTL_BOOL_VECTOR& v = attributes.get_direct_attribute_value(a);
        if (v.empty())
            os << "[ Unset Attribute ]\n";
        else
            os << "[" << tie.position << "] = " << (v.get(static_cast<std::uint32_t>(tie.position)) ? "1" : "0")
               << "\n";
    }
    // The bit's own attribute is counted too, so a count of one still means there is no alias.
    if (count < 2) os << I << I << "No Bit Name aliases Found\n";
    return count;
}

// Lists the addressable bits of the block type that share the conflict's namespace, a0 and a1,
// each with its value and the attributes that control it. The conflicting bit matches its own
// address, so an alias exists only from a count of two.
std::int32_t ASMM_ASSEMBLER::address_aliases(std::ostream& os, const ASMM_IATTRIBUTES& attributes,
                                             const ASMM_IBITS& bits, const ASMM_CONFLICT& conflict) const
{
    if (conflict.m_block_type == -1 || conflict.m_abit == -1) return 0;
    const std::string I = kIndent;
    const ASMMDB_ITYPE_BLOCK& block =
        type_factory().get_block_types().get_block(static_cast<std::uint32_t>(conflict.m_block_type));
    const ASMMDB_ITYPE_ATTRIBUTES& table = attributes.get_type();
    os << I << "Searching for Address aliases of [m_nspace=" << conflict.m_nspace << ", m_a0=" << conflict.m_a0
       << ", m_a1=" << conflict.m_a1 << "] :\n";
    std::int32_t count = 0;
    for (const ASMMDB_ABIT_ADDRESS& address : block.get_addresses()) {
        if (address.nspace != conflict.m_nspace || address.a0 != conflict.m_a0 || address.a1 != conflict.m_a1)
            continue;
        ++count;
        const ASMMDB_ITYPE_ABIT& abit = block.get_abits().get_abit(static_cast<std::uint32_t>(address.abit));
        const ASMMDB_SYMBOL name = abit.get_name();
        // The addressable bit is found again by name among the block's bits; -1 means it has no
        // counterpart there, and then no value is printed.
        const std::int32_t d = bits.get_type().get_index(name);
        os << I << I << count << ") Bit " << name << "(" << d << ")";
        if (d != -1) os << " = " << bits.get_bit_value(static_cast<std::uint32_t>(d));
        os << "\n";
        os << I << "        " << " Controlled by Attributes: \n";
        for (std::uint32_t k = 0; k < abit.get_num_attributes(); ++k) {
            const ASMMDB_SYMBOL attribute_name = abit.get_attribute_name(k);
            os << I << "            Attribute " << attribute_name;
            const std::int32_t a = table.get_index(attribute_name);
            // An attribute missing from the table is still listed by name, just without a value.
            if (a != -1) {
                const std::uint32_t ai = static_cast<std::uint32_t>(a);
                const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = block.get_a2b().get_mapping(ai);
                if (mapping.get_kind() == ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION) {
                    os << " = " << attributes.get_enum_value(ai);
                } else if (mapping.get_kind() == ASMMDB_ITYPE_A2B_ATTRIBUTE::BIT_VECTOR) {
                    const VTL_BOOL_VECTOR& v = attributes.get_direct_attribute_value(ai);
                    if (v.empty()) {
                        os << "[ Unset Attribute ] \n";
                    } else {
                        const std::vector<std::int32_t>& driven = mapping.get_bits();
                        const std::vector<std::int32_t>& positions = mapping.get_positions();
                        // The two lists run in parallel: with driven bits 4, 5, 6 at positions 0,
                        // 1, 2, bit 5 prints element 1 of the vector. A bit driven from several
                        // positions prints each of them.
                        for (std::size_t q = 0; q < driven.size(); ++q) {
                            if (driven[q] != d) continue;
                            const std::int32_t pos = asmm_at(positions, q);
                            os << "[" << pos << "] = " << (v.get(static_cast<std::uint32_t>(pos)) ? "1" : "0");
                        }
                    }
                }
            }
            os << "\n";
        }
    }
    if (count < 2) os << I << I << "No Bit Address aliases Found\n";
    return count;
}

// ---------------------------------------------------------------- ASMM_INSTANCE

ASMM_INSTANCE::ASMM_INSTANCE(ASMMDB_ITYPE_FACTORY& type_factory,
                             ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* attributes_to_bits)
    : m_assembler(attributes_to_bits), m_type_factory(type_factory)
{
    // Done in the body because m_assembler is declared, and so constructed, before m_type_factory.
    // By now the reference is bound, and a converter can ask the instance for its type factory.
    m_assembler.init(*this);
    m_value_factory = new ASMM_VALUE_FACTORY(m_type_factory);
    MODULE_ASSERT(m_value_factory != NULL);
}

// The body runs before the members are destroyed, so the value factory goes while the assembler
// still exists.
ASMM_INSTANCE::~ASMM_INSTANCE() { delete m_value_factory; }

ASMM_IVALUE_FACTORY& ASMM_INSTANCE::get_value_factory()
{
    MODULE_ASSERT(m_value_factory != NULL);
    return *m_value_factory;
}

// ---------------------------------------------------------------- exports

ASMM_IINSTANCE* bitmodel_create_iinstance(ASMMDB_ITYPE_FACTORY& type_factory)
{
    return new ASMM_INSTANCE(type_factory, nullptr);
}

ASMM_IINSTANCE* bitmodel_create_iinstance_deprecated(ASMMDB_ITYPE_FACTORY& type_factory,
                                                     ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS& converter)
{
    // Only the address is kept, so the converter must stay alive as long as
    // attributes_to_bits_external may be called.
    return new ASMM_INSTANCE(type_factory, &converter);
}
