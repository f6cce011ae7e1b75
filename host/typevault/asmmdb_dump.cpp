// The canonical dump of a database and of the catalogue.
#include "typevault/asmmdb_dump.h"

#include "partcatalog/partcatalog.h"
#include "partnames/partnames.h"
#include "typevault/asmmdb_abits_mask.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// Turns a symbol into text for the printers below. The null test comes first, so a null symbol
// prints as <NULL> and the table is not asked about it. `t` must be the table of the same database
// the symbol came from, since a symbol has no text of its own here.
const char* name(const ASMMDB_SYMBOL& s, const ASMMDB_SYMBOLS& t) { return s.is_null() ? "<NULL>" : t.get_name(s); }

// Chooses the form by the number of dimensions. A one-dimensional namespace gives its width with
// the word and chain widths, a two-dimensional one gives data by add, and another size prints as
// absent. It ends without a newline, because block() puts several namespaces on one line.
void nspace_text(std::ostream& os, const ASMMDB_TYPE_NSPACE& d)
{
    os << asmmdb_nspace_name(d.get_nspace());
    if (d.get_size() == 1)
        os << " width " << d.get_width() << " (word " << d.get_word_width() << ", chain " << d.get_chain_width() << ")";
    else if (d.get_size() == 2)
        os << " data " << d.get_data_width() << " x add " << d.get_add_width();
    else
        os << " absent";
}

void block(std::ostream& os, const ASMMDB_ITYPE_BLOCK& b, std::uint32_t index, const ASMMDB_SYMBOLS& t)
{
    // The index after # is the position in the type table, so two databases with the same block
    // types in a different order give different dumps.
    os << "block_type " << name(b.get_name(), t) << " (#" << index << ")\n";
    const auto& attrs = b.get_attributes();
    for (std::uint32_t i = 0; i < attrs.get_count(); ++i) {
        const auto& a = attrs.get_attribute(i);
        const auto& v = a.get_value_type();
        os << "  attribute " << i << " " << name(a.get_name(), t);
        // Whatever is not a bit vector is listed as an enum, so a value type without values prints
        // as "enum {}".
        if (v.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR) {
            os << " bitvec[" << v.get_width() << "]\n";
        } else {
            os << " enum {";
            // The separator is written before each value except the first, which gives "{A, B}"
            // with no trailing comma.
            for (std::uint32_t j = 0; j < v.get_num_values(); ++j) os << (j ? ", " : "") << name(v.get_value(j), t);
            os << "}\n";
        }
    }
    const auto& bits = b.get_bits();
    for (std::uint32_t i = 0; i < bits.get_count(); ++i) {
        const auto& x = bits.get_bit(i);
        os << "  bit " << i << " " << name(x.get_name(), t) << (x.is_inverted() ? " inverted" : "")
           << (x.is_excluded() ? " excluded" : "") << "\n";
    }
    const auto& abits = b.get_abits();
    os << "  abit namespaces:";
    // Walks the namespaces that the abits report rather than the whole range up to MAX_NSPACE. The
    // same list drives the prefix lines further down, so both come in the same order.
    for (std::uint32_t ns : abits.get_nspaces()) {
        os << " ";
        nspace_text(os, abits.get_nspace(ns));
        os << ";";
    }
    os << "\n";
    for (std::uint32_t i = 0; i < abits.get_count(); ++i) {
        const auto& x = abits.get_abit(i);
        const auto& a = x.get_address();
        os << "  abit " << i << " " << name(x.get_name(), t) << " " << asmmdb_nspace_name(x.get_nspace()) << " ("
           << a.get_a0() << ", " << a.get_a1() << ")" << (x.is_inverted() ? " inverted" : "")
           << (x.is_excluded() ? " excluded" : "");
        // The attribute list is optional: an abit without controlling attributes ends its line
        // after the flags.
        if (x.get_num_attributes()) {
            os << " controlled by";
            for (std::uint32_t k = 0; k < x.get_num_attributes(); ++k) os << " " << name(x.get_attribute_name(k), t);
        }
        os << "\n";
    }
    // The abits prefixes of each namespace that has some.
    for (std::uint32_t ns : abits.get_nspaces()) {
        // The builder comes back as a raw pointer that the caller has to free, and one is made per
        // namespace, so the unique_ptr releases it at the end of each turn, also on the `continue`
        // below.
        std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> builder(abits.create_mask_builder(ns, t));
        if (builder->get_prefixes().empty()) continue;
        os << "  abits prefixes " << asmmdb_nspace_name(ns) << ":";
        // Prefixes and members are parallel lists: entry k of get_members() belongs to prefix k,
        // and only the number of members is printed, in parentheses.
        for (std::size_t k = 0; k < builder->get_prefixes().size(); ++k)
            os << " [" << k << "] " << builder->get_prefixes()[k] << " (" << builder->get_members()[k].size() << ")";
        os << "\n";
    }
    const auto& a2b = b.get_a2b();
    for (std::uint32_t i = 0; i < a2b.get_count(); ++i) {
        const auto& m = a2b.get_mapping(i);
        os << "  map " << name(m.get_name(), t) << (m.get_kind() == 1 ? " enum" : " bitvec") << " bits [";
        // A mapping holds indexes into this block's own bit table, not names, so each one is
        // looked up in `bits` to get a readable name.
        for (std::size_t k = 0; k < m.get_bits().size(); ++k)
            os << (k ? " " : "") << name(bits.get_bit(m.get_bits()[k]).get_name(), t);
        os << "]";
        // Kind 1 carries one bit pattern per enum value, and the other kind carries one position
        // per bit, so each branch reads only the data that belongs to its kind.
        if (m.get_kind() == 1) {
            for (std::uint32_t j = 0; j < m.get_value_type().get_num_values(); ++j) {
                os << " " << name(m.get_value_type().get_value(j), t) << "=";
                // The bit values are written without a separator: a value X with 1, 0, 1 prints as
                // "X=101". This reads back clearly as long as each bit value is a single digit, as
                // in the patterns the loader accepts.
                for (std::uint32_t v : m.get_values(j)) os << v;
            }
        } else {
            os << " positions [";
            for (std::size_t k = 0; k < m.get_positions().size(); ++k) os << (k ? " " : "") << m.get_positions()[k];
            os << "]";
        }
        os << "\n";
    }
}

// Prints one sector type with its namespaces and physical blocks. `positions` adds one more line
// per physical block with the position of each addressable bit, which can make the dump much
// longer.
void sector(std::ostream& os, const ASMMDB_ITYPE_SECTOR& s, std::uint32_t index, const ASMMDB_SYMBOLS& t,
            bool positions)
{
    os << "sector_type " << name(s.get_name(), t) << " (#" << index << ") " << asmmdb_sector_type_name(s.get_kind())
       << "\n";
    for (const auto& [ns, d] : s.get_nspaces()) {
        os << "  nspace ";
        nspace_text(os, d);
        os << "\n";
    }
    const auto& pbs = s.get_pblocks();
    for (std::uint32_t i = 0; i < pbs.get_count(); ++i) {
        const auto& p = pbs.get_pblock(i);
        // The mask is the only hexadecimal number. std::hex stays set on the stream, so std::dec
        // has to follow at once, or the later offsets, and the caller's own output, would come out
        // in hexadecimal.
        os << "  pblock " << i << " " << name(p.get_uid(), t) << " type " << name(p.get_type(), t)
           << (p.is_excluded() ? " excluded" : "") << " mask 0x" << std::hex << p.get_nspace_mask() << std::dec;
        for (std::uint32_t ns = 0; ns < IASMMDB::MAX_NSPACE; ++ns) {
            const auto& a = p.get_area(ns);
            // An area of size 0 means that the block has nothing in this namespace, so its layout
            // is not asked for either.
            if (a.size == 0) continue;
            os << " | " << asmmdb_nspace_name(ns);
            // The number after the plus sign is a count, not an end: "[8, +4)" stands for 8 to 11.
            if (a.size == 1)
                os << " bits [" << a.offset << ", +" << a.length << ")";
            else
                os << " addr [" << a.first_address << ", +" << a.num_addresses << ") data [" << a.first_data << ", +"
                   << a.num_data << ")";
            auto l = p.get_layout(ns);
            os << " layout " << l.offset << "+" << l.length;
        }
        os << "\n";
        if (positions) {
            os << "    positions:";
            for (const auto& pos : p.get_positions()) os << " " << pos;
            os << "\n";
        }
    }
}

// Prints one device in two passes over the same grid: first the sectors with their types, then the
// physical blocks of each sector with their instance names and placements.
void device(std::ostream& os, const ASMMDB_ITYPE_DEVICE& d, const ASMMDB_SYMBOLS& t)
{
    os << "device " << name(d.get_name(), t) << " family " << name(d.get_family(), t) << " icd "
       << name(d.get_icd_device(), t) << " " << name(d.get_icd_version(), t) << "\n";
    const auto& lay = d.get_sector_layout();
    const auto& types = d.get_sector_types();
    for (std::uint32_t k : lay.get_kinds()) {
        std::uint64_t dims = lay.get_dimensions(k);
        // The two dimensions come packed in one 64-bit number, rows in the low half and columns in
        // the high half. For example 0x0000000300000002 gives 2 rows and 3 columns.
        std::uint32_t rows = static_cast<std::uint32_t>(dims), cols = static_cast<std::uint32_t>(dims >> 32);
        os << "  grid " << asmmdb_sector_type_name(static_cast<std::int32_t>(k)) << " " << rows << " x " << cols << "\n";
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < cols; ++c)
                for (ASMMDB_SYMBOL dr : lay.get_druvels(k, r, c)) {
                    // One grid cell can hold several sectors that differ only in `dr`, so the type
                    // index is looked up with all four coordinates.
                    std::int32_t ti = lay.get_sector_type_index(k, r, c, dr);
                    os << "    sector " << name(lay.get_uid(k, r, c, dr), t) << " at ("
                       << asmmdb_sector_type_name(static_cast<std::int32_t>(k)) << ", " << r << ", " << c << ", "
                       << (dr.is_null() ? "N/A" : t.get_name(dr)) << ") type "
                       << name(types.get_sector(static_cast<std::uint32_t>(ti)).get_name(), t) << "\n";
                }
    }
    os << "  placements:\n";
    for (std::uint32_t k : lay.get_kinds()) {
        std::uint64_t dims = lay.get_dimensions(k);
        std::uint32_t rows = static_cast<std::uint32_t>(dims), cols = static_cast<std::uint32_t>(dims >> 32);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < cols; ++c)
                for (ASMMDB_SYMBOL dr : lay.get_druvels(k, r, c)) {
                    std::int32_t ti = lay.get_sector_type_index(k, r, c, dr);
                    const auto& st = lay.get_sector_type(ti);
                    // The four coordinates together identify the sector instance, and the instance
                    // name of each of its physical blocks is derived from this id.
                    ASMMDB_TYPE_SECTOR_ID id(k, r, c, dr);
                    for (std::uint32_t i = 0; i < st.get_pblocks().get_count(); ++i) {
                        const auto& p = st.get_pblocks().get_pblock(i);
                        // The uid stored in the sector type is shared by all sectors of that type.
                        // The device combines it with the sector id and the block index to get the
                        // name of this one instance.
                        ASMMDB_SYMBOL u = d.get_instance_uid(id, p.get_uid(), static_cast<std::int32_t>(i));
                        os << "    " << name(u, t) << " -> " << id << " pblock " << i << " type "
                           << name(p.get_type(), t);
                        ASMMDB_TYPE_PLACEMENT pl;
                        // `pl` is read only when the lookup succeeds; an instance without a
                        // placement keeps its line but has no "placed" part.
                        if (d.get_placement(u, pl))
                            os << " placed " << pl.sector_type_name << "_" << pl.x0 << "_" << pl.x1 << " "
                               << (pl.druvel.is_null() ? "N/A" : t.get_name(pl.druvel));
                        os << "\n";
                    }
                }
    }
}

}  // namespace

// Prints block types, then sector types, then devices, each in table order. Names go through the
// factory's own symbol table, so `f` has to stay alive during the call.
void asmmdb_dump(std::ostream& os, const ASMMDB_ITYPE_FACTORY& f, bool positions)
{
    const ASMMDB_SYMBOLS& t = *f.get_symbols();
    os << "database family " << name(f.get_family(), t) << ", " << t.get_count() << " symbols\n";
    const auto& blocks = f.get_block_types();
    for (std::uint32_t i = 0; i < blocks.get_count(); ++i) block(os, blocks.get_block(i), i, t);
    const auto& devs = f.get_device_types();
    // The sector types are reached through the first device, which is why the count is tested
    // first: a database without devices prints no sector types.
    if (devs.get_count()) {
        const auto& types = devs.get_device(0).get_sector_types();
        for (std::uint32_t i = 0; i < types.get_count(); ++i) sector(os, types.get_sector(i), i, t, positions);
    }
    for (std::uint32_t i = 0; i < devs.get_count(); ++i) device(os, devs.get_device(i), t);
}

// Needs no loaded database, as it reads only the part manager. Each family, device and part takes
// one line, with the numeric enum value beside the name, so a renumbered enum shows up as a
// difference.
void asmmdb_dump_catalog(std::ostream& os)
{
    for (DEV_FAMILY_ENUM f : DEV_PART_MANAGER::get_families())
        os << "family " << dstr_get_user_string(f) << " (" << dstr_get_debug_string(f) << ") value " << int(f) << "\n";
    for (DEV_DEVICE_ENUM d : DEV_PART_MANAGER::get_devices()) {
        os << "device " << dstr_get_debug_string(d) << " value " << int(d) << " family "
           << dstr_get_debug_string(DEV_PART_MANAGER::get_family_of(d));
        // The base device is asked for only after has_base_device() confirms that there is one.
        if (DEV_PART_MANAGER::has_base_device(d))
            os << " base " << dstr_get_debug_string(DEV_PART_MANAGER::get_base_device_of(d));
        os << " dir " << DEV_PATH::device_level_directory(DEV_PART_MANAGER::get_family_of(d), d) << "\n";
    }
    for (DEV_PART_ENUM p : DEV_PART_MANAGER::filter_part_list({}, {}, {}, false, false)) {
        os << "part " << dstr_get_user_string(p) << " (" << dstr_get_debug_string(p) << ") value " << int(p)
           << " device " << dstr_get_debug_string(DEV_PART_MANAGER::get_device_of(p)) << " traits";
        // Tries the trait numbers 0 to 15 and prints those the part has as plain numbers; a trait
        // numbered 16 or higher would need a larger bound here.
        for (int tr = 0; tr < 16; ++tr)
            if (DEV_PART_MANAGER::test_part_trait_of(p, static_cast<DEV_PART_TRAIT_ENUM>(tr))) os << " " << tr;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                // Builds the sixteen names HSSI_0_0 to HSSI_3_3 and asks the part for each. An
                // empty answer is left out, so only locations with a type appear on the line.
                std::string loc = "HSSI_" + std::to_string(r) + "_" + std::to_string(c);
                std::string ty = DEV_PART_MANAGER::get_druvel_type(p, loc.c_str());
                if (!ty.empty()) os << " " << loc << "=" << ty;
            }
        os << "\n";
    }
}
