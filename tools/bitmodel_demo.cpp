// bitmodel_demo: assembles one block instance of the sample device through
// the bit model's exported interface and prints its attribute values, its
// bits, every bit stored into the sector and the conflict report.
//
//   bitmodel_demo [--ddb FILE] [--device NAME] --list
//   bitmodel_demo [--ddb FILE] [--device NAME] UID [ATTRIBUTE=VALUE ...]
//
// UID is a block instance of the device ("CORE_0_1.lab_2"); --list prints
// every block instance with its attributes and their values. An
// enumeration takes one of its values by name, a bit vector its bits
// highest first, with or without the width ("8'b10110001" or "10110001").
// FILE defaults to the sample Varlo device VX100 of the source tree.
#include "bitmodel/asmm_instance.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"
#include "tools/tool_support.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef FW_SAMPLES_DIR
// Fallback when the build does not define the macro. The default database path in main starts with
// it, so that path is then relative and resolves against the working directory.
#define FW_SAMPLES_DIR "samples"
#endif

namespace {

const TOOL_INFO kTool = {"bitmodel_demo",
                         "bitmodel_demo [--ddb FILE] [--device NAME] --list\n"
                         "       bitmodel_demo [--ddb FILE] [--device NAME] UID [ATTRIBUTE=VALUE ...]"};

// Hands the status back so that a caller can print and leave in one statement. main passes 2 for a
// bad command line. For an unknown option it streams its own line first and passes the resulting
// stream on, so the message precedes the usage text.
int usage(std::ostream& os, int status)
{
    os << "usage: " << kTool.usage << "\n";
    return status;
}

// For failures found after the command line has been accepted: these exit with 1, where usage() is
// called with 2.
int fail(const std::string& text)
{
    std::cerr << "bitmodel_demo: " << text << "\n";
    return 1;
}

// Zeroed storage for every namespace of a sector's type, attached to it.
class STORAGE {
public:
    // Each namespace gets two buffers, and the sector receives raw pointers into them. This object
    // therefore has to live as long as the sector reads or writes its storage; main keeps it until
    // it returns.
    explicit STORAGE(ASMM_ISECTOR& sector)
    {
        for (const auto& [nspace, d] : sector.get_type_sector()->get_nspaces()) {
            // Rounds up to whole bytes: 8 bits take (8 + 7) / 8 = 1 byte, 9 bits take 16 / 8 = 2.
            const std::size_t bytes = static_cast<std::size_t>((d.get_bit_count() + 7) / 8);
            m_arrays.emplace_back(bytes, 0);
            std::uint8_t* values = m_arrays.back().data();
            // The second buffer has the same size and also starts at zero, so no position counts
            // as set before assembly.
            m_arrays.emplace_back(bytes, 0);
            std::uint8_t* defined = m_arrays.back().data();
            // A one-dimensional namespace is described by a single width. The other case needs the
            // data width and then the address width; swapping the two would still compile.
            if (d.get_size() == 1)
                sector.attach_storage_1d(nspace, d.get_width(), values, defined);
            else
                sector.attach_storage_2d(nspace, d.get_data_width(), d.get_add_width(), values, defined);
        }
    }

private:
    // A vector's buffer does not move when the outer vector grows.
    std::vector<std::vector<std::uint8_t>> m_arrays;
};

// Prints every bit the assembler stores, with its address in the sector.
class PRINTING_LISTENER final : public ASMM_IBIT_LISTENER {
public:
    // Keeps only a reference. The sector type belongs to the database, which main declares earlier
    // and so destroys later.
    explicit PRINTING_LISTENER(const ASMMDB_ITYPE_SECTOR& sector_type) : m_sector_type(sector_type) {}

    // The flat position is always printed. Its namespace is then looked up in the sector type to
    // find out whether it can also be shown as an address and a data bit.
    void on_bit(ASMMDB_SYMBOL, ASMMDB_SYMBOL bit_name, IASMMDB::BIT_VALUE value, ASMMDB_TYPE_DPOS position,
                std::int32_t, bool used) override
    {
        std::cout << "  " << position;
        const ASMMDB_TYPE_NSPACE& d = m_sector_type.get_nspace(position.get_nspace());
        // Without an address width there is nothing to split by, so such a bit shows its flat
        // position alone.
        if (d.get_size() == 2 && d.get_add_width() != 0) {
            std::uint32_t x0 = 0, x1 = 0;
            // split_2d returns its two parts through x0 and x1.
            position.split_2d(d.get_add_width(), x0, x1);
            std::cout << " address " << x0 << " data bit " << x1;
        }
        std::cout << ": " << bit_name << " = " << value << (used ? "" : " (unused)") << "\n";
    }
    // Prints the heading under which the following on_bit lines stand. The remaining callbacks
    // have nothing to print.
    void begin_block(ASMMDB_SYMBOL sector_uid, ASMMDB_SYMBOL block_uid, std::int32_t, bool) override
    {
        std::cout << "Stored into sector " << sector_uid << " for " << block_uid << ":\n";
    }
    void end_block(ASMMDB_SYMBOL) override {}
    void begin_sector(ASMMDB_SYMBOL) override {}
    void end_sector(ASMMDB_SYMBOL) override {}

private:
    const ASMMDB_ITYPE_SECTOR& m_sector_type;
};

// The value names of an attribute, for --list and for error texts.
std::string value_list(const ASMMDB_ITYPE_VALUE& type)
{
    // A vector of n bits has 2^n values, so its width is given instead of a list.
    if (type.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR)
        return std::to_string(type.get_width()) + "-bit vector";
    std::string out;
    for (std::uint32_t j = 0; j < type.get_num_values(); ++j) {
        // Goes before every name but the first: values A, B and C give "A | B | C", and a type
        // without values gives an empty text.
        if (j != 0) out += " | ";
        std::ostringstream name;
        name << type.get_value(j);
        out += name.str();
    }
    return out;
}

// Prints two parts that are read together: the type in parentheses after an instance leads to that
// type's attributes in the second part.
void list_blocks(const ASMMDB_ITYPE_FACTORY& db, const ASMMDB_ITYPE_DEVICE& device)
{
    const ASMMDB_ITYPE_SECTORS& sector_types = device.get_sector_types();
    for (std::uint32_t t = 0; t < sector_types.get_count(); ++t) {
        const ASMMDB_TYPE_PBLOCKS& pblocks = sector_types.get_sector(t).get_pblocks();
        // Each placed sector of type t is combined with each block of that type, so 3 sectors and
        // 4 blocks give at most 12 lines.
        for (const ASMMDB_TYPE_SECTOR_ID& id : device.get_sector_ids(static_cast<std::int32_t>(t))) {
            for (std::uint32_t p = 0; p < pblocks.get_count(); ++p) {
                const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(p);
                if (pblock.is_excluded()) continue;
                const ASMMDB_SYMBOL uid = device.get_instance_uid(id, pblock.get_uid(), static_cast<std::int32_t>(p));
                // Looks only at the entry just before, so it relies on the entries of one UID
                // standing next to each other: A, A, B prints A and B.
                if (p > 0 && pblocks.get_pblock(p - 1).get_uid() == pblock.get_uid()) continue;  // placed twice
                std::cout << uid << " (" << pblock.get_type() << ")\n";
            }
        }
    }
    std::cout << "\nBlock types:\n";
    // These are the block types of the whole database, so a type can appear here without an
    // instance in the list above.
    const ASMMDB_ITYPE_BLOCKS& blocks = db.get_block_types();
    for (std::uint32_t b = 0; b < blocks.get_count(); ++b) {
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = blocks.get_block(b).get_attributes();
        std::cout << blocks.get_block(b).get_name() << ":\n";
        for (std::uint32_t i = 0; i < attributes.get_count(); ++i)
            std::cout << "  " << attributes.get_attribute(i).get_name() << " = "
                      << value_list(attributes.get_attribute(i).get_value_type()) << "\n";
    }
}

// Parses "<width>'b<bits>" or "<bits>", highest bit first; false when the
// text is no bit vector of that width.
bool parse_bits(const std::string& text, std::uint32_t width, VTL_BOOL_VECTOR& out)
{
    std::string bits = text;
    const std::size_t mark = text.find("'b");
    if (mark != std::string::npos) {
        // The prefix must be exactly the decimal width: for width 8, "8'b" passes, while "08'b"
        // and a bare "'b" are refused.
        if (text.substr(0, mark) != std::to_string(width)) return false;
        bits = text.substr(mark + 2);
    }
    // Short input is not padded and long input is not cut. The check also keeps the bit index
    // below within the vector.
    if (bits.size() != width) return false;
    // The result is replaced before the digits are checked, so after a false return it may be
    // partly filled and must not be used.
    out = VTL_BOOL_VECTOR(width);
    for (std::size_t k = 0; k < bits.size(); ++k) {
        if (bits[k] != '0' && bits[k] != '1') return false;
        // The first character is the highest bit. For "10110001", k = 0 sets bit 7 and k = 7 sets
        // bit 0, both to 1.
        out.set(static_cast<std::uint32_t>(bits.size() - 1 - k), bits[k] == '1');
    }
    return true;
}

// Sets one ATTRIBUTE=VALUE; an error text when it does not fit.
std::string set_attribute(const ASMMDB_SYMBOLS& symbols, ASMM_IATTRIBUTES& attributes, const std::string& arg)
{
    // Splits at the first equals sign, so a value may contain more of them. A text such as "=1"
    // has no name and is refused.
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return "expected ATTRIBUTE=VALUE, got \"" + arg + "\"";
    const std::string name = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    const ASMMDB_ITYPE_ATTRIBUTES& table = attributes.get_type();
    const ASMMDB_SYMBOL name_symbol = symbols.get_symbol(name.c_str());
    // A name missing from the symbol table cannot be an attribute's name. It gets -1 without a
    // lookup and shares the error below with names that get_index does not find.
    const std::int32_t index = name_symbol.is_null() ? -1 : table.get_index(name_symbol);
    if (index < 0) {
        std::ostringstream text;
        text << "block type " << table.get_type() << " has no attribute \"" << name << "\"";
        return text.str();
    }
    const std::uint32_t i = static_cast<std::uint32_t>(index);
    const ASMMDB_ITYPE_VALUE& type = table.get_attribute(i).get_value_type();
    // The type's kind decides how the value is read: as digits for a vector, as a symbol for an
    // enumeration.
    if (type.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR) {
        VTL_BOOL_VECTOR bits;
        if (!parse_bits(value, type.get_width(), bits))
            return "attribute " + name + " takes a " + value_list(type) + ", got \"" + value + "\"";
        attributes.set_bitvec_value(i, bits);
        return "";
    }
    const ASMMDB_SYMBOL value_symbol = symbols.get_symbol(value.c_str());
    // Covers a word the database does not know at all and a known word that is no value of this
    // type. The null test comes first, so the lookup gets only real symbols.
    if (value_symbol.is_null() || type.get_value_index(value_symbol) < 0)
        return "attribute " + name + " takes " + value_list(type) + ", got \"" + value + "\"";
    attributes.set_enum_value(i, value_symbol);
    return "";
}

}  // namespace

// The steps depend on each other: the database resolves the UID, the UID gives the sector and the
// block type, and the type shapes the attributes and bits. In the UID form nothing goes to
// standard output until every assignment has been accepted.
int main(int argc, char** argv)
{
    std::string path = std::string(FW_SAMPLES_DIR) + "/ddb/14nm/vx100/vx100_asmm.ddb";
    std::string device_name;
    bool list = false;
    std::vector<std::string> args;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        // Has to come before the tests below, which read argv[k + 1] without checking that it
        // exists.
        if ((a == "--ddb" || a == "--device") && k + 1 >= argc)
            return tool_usage_error(kTool, tool_missing_value(a));
        // Only the path is refused when empty; an empty device name acts as if the option were
        // absent.
        if (a == "--ddb" && argv[k + 1][0] == '\0')
            return tool_usage_error(kTool, tool_empty_path("option --ddb"));
        if (a == "--ddb")
            path = argv[++k];
        else if (a == "--device")
            device_name = argv[++k];
        else if (a == "--list")
            list = true;
        else if (tool_is_help(a))
            return tool_help(kTool);
        else if (a.rfind("-", 0) == 0)
            return usage(std::cerr << "bitmodel_demo: unknown option " << a << "\n", 2);
        else
            args.push_back(a);
    }
    // With --list, a UID and assignments are accepted but not looked at, because main returns
    // after the listing.
    if (!list && args.empty()) return usage(std::cerr, 2);

    std::string error;
    // Owns the data behind the symbol, device and sector type references used below, so it has to
    // outlive them.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db(asmmdb_load_type_factory(path, &error));
    if (!db) return fail(error);
    const ASMMDB_SYMBOLS& symbols = *db->get_symbols();
    const ASMMDB_ITYPE_DEVICES& devices = db->get_device_types();
    // Without a name the first device is taken. An empty database and an unknown name both end in
    // a null pointer, which the next check handles.
    const ASMMDB_ITYPE_DEVICE* device_type =
        device_name.empty() ? (devices.get_count() > 0 ? &devices.get_device(0) : nullptr)
                            : devices.find(symbols.get_symbol(device_name.c_str()));
    if (device_type == nullptr) return fail("no device " + device_name + " in " + path);
    if (list) {
        list_blocks(*db, *device_type);
        return tool_finish(kTool, 0);
    }

    // Where the block instance lives and what type it is.
    const std::string& uid_text = args[0];
    const ASMMDB_SYMBOL uid = symbols.get_symbol(uid_text.c_str());
    ASMMDB_TYPE_PLACEMENT placement;
    // The placement is filled only for a known symbol, hence the order. A negative index is
    // stopped here because the cast below would turn -1 into 4294967295.
    if (uid.is_null() || !device_type->get_placement(uid, placement) || placement.sector_type_index < 0)
        return fail("\"" + uid_text + "\" is no block instance of the device (see --list)");
    const ASMMDB_ITYPE_SECTOR& sector_type = device_type->get_sector_types().get_sector(
        static_cast<std::uint32_t>(placement.sector_type_index));
    const std::vector<std::int32_t>& indices = sector_type.get_pblocks().get_indices(uid);
    // A negative first index marks the UID of a sector itself, which has no block entry to look
    // up.
    if (indices.empty() || indices[0] < 0)
        return fail("\"" + uid_text + "\" is a sector, not a block instance (see --list)");
    // A block placed more than once has several indices under its UID; the type is read from the
    // first.
    const ASMMDB_SYMBOL block_type =
        sector_type.get_pblocks().get_pblock(static_cast<std::uint32_t>(indices[0])).get_type();

    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*db));
    // The value factory and the assembler are references obtained from the instance, so it must
    // stay alive while they are used.
    ASMM_IVALUE_FACTORY& values = instance->get_value_factory();
    ASMM_IASSEMBLER& assembler = instance->get_assembler();
    std::unique_ptr<ASMM_IATTRIBUTES> attributes(values.create_attributes(block_type));
    std::unique_ptr<ASMM_IBITS> bits(values.create_bits(block_type));
    // Starts at 1 because args[0] is the UID. Assignments are applied in the order given, and the
    // first refused one ends the run.
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string text = set_attribute(symbols, *attributes, args[k]);
        if (!text.empty()) return fail(text);
    }

    std::unique_ptr<ASMM_IDEVICE> device(values.create_device(device_type->get_name()));
    // Uses the placement's sector_type, whereas the type description above was fetched by
    // sector_type_index. The two fields are not interchangeable.
    ASMM_ISECTOR& sector = device->get_sector(static_cast<std::uint32_t>(placement.sector_type), placement.x0,
                                              placement.x1, placement.druvel);
    // Storage has to be attached before assemble_sector runs, since that call stores bits into the
    // sector.
    STORAGE storage(sector);
    PRINTING_LISTENER listener(sector_type);

    std::cout << "Block " << uid << " of type " << block_type << " in sector " << sector.get_uid() << "\n";
    std::cout << "\nAttributes:\n" << *attributes;
    ASMM_CONFLICTS conflicts;
    // The same conflicts object goes through this step and the assembly, so the report at the end
    // is made from both.
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);
    std::cout << "\nBits:\n" << *bits << "\n";
    // The assembler is given a pointer to a local object. It is cleared right after the assembly
    // so that no pointer to the listener remains once main returns.
    assembler.set_bit_listener(&listener);
    assembler.assemble_sector(uid, *bits, conflicts, *device, sector);
    assembler.set_bit_listener(nullptr);
    std::cout << "\n" << assembler.get_conflict_report(*attributes, *bits, conflicts, *device) << "\n";
    return tool_finish(kTool, 0);
}
