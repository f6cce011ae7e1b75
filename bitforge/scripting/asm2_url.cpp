/*
 * Answers slash-separated text queries such as "/devices/<name>/info" or
 * "/sof/<handle>/<uid>/bits" by writing a listing to a stream. The printer fills a pattern table
 * once, at construction; the action behind each pattern picks tokens out of the match and calls
 * one print operation. The operations look names up in the type database or read an open device
 * through the scripting state, and where both sources are possible a null device name means that
 * the handle selects the device. Stream, query text and active print object are set at the start
 * of each print call, before the dispatch, and the operations depend on that. An unknown device,
 * block or uid name is an internal error, while a query that fits no pattern gets the help text.
 */
#include "bitforge/scripting/asm2_url.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_util.h"
#include "bitforge/scripting/asm2_pattern_set.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "typevault/asmmdb.h"

#include <dlfcn.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

// Finds the help page relative to the running code, so the answer follows the place of
// installation. Each step that fails falls through to the fixed text at the end, and the
// filesystem calls take an error code so that a missing file does not throw.
std::string asm2_durl_help_address()
{
    // The folder of the code that holds this function: the library, or a
    // program the library's archive is linked into (the loader gives no
    // name for the main program; its file is /proc/self/exe).
    Dl_info info{};
    std::filesystem::path code;
    // dladdr maps the function's own address back to the file it was loaded from. A zero result, a
    // null name or an empty name leaves the path empty for the next step to fill.
    if (dladdr(reinterpret_cast<void*>(&asm2_durl_help_address), &info) != 0 && info.dli_fname != nullptr &&
        *info.dli_fname != '\0')
        code = info.dli_fname;
    std::error_code ec;
    // A bare name such as "prog" has no folder to start from, so it is replaced as well. If the
    // link cannot be read, the error code is set and the page search below is skipped.
    if (code.empty() || !code.has_parent_path()) code = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !code.empty()) {
        // canonical resolves links and ".." parts and fails when the page does not exist, so the
        // error code must be tested before the path is used.
        const std::filesystem::path page =
            std::filesystem::canonical(code.parent_path() / FW_DURL_DOC_FROM_LIB / "DURL.md", ec);
        if (!ec && std::filesystem::is_regular_file(page, ec)) return page.string();
    }
    return "docs/DURL.md of the Fenwyx sources";
}

// Returns the position of the name in the table, ignoring case: "hssi" becomes "HSSI" and gives 1.
// A null, empty or unlisted name gives 20, the same value as the closing "MAX_TYPE" entry, and
// print_address rejects it by comparing with IASMMDB::MAX_TYPE.
std::int32_t asm2_url_sector_kind(const char* name)
{
    // The index is the result, so the order of the entries matters: removing or inserting one
    // would renumber all that follow. The two refused names stay in the list for that reason,
    // which keeps "DIB" at 10.
    static constexpr std::array<const char*, 21> kNames = {
        "CORE", "HSSI", "IO",  "AIB", "UIB",   "ESRAM", "HBM",  "GPIO",        "PIO",   "SDM",      "DIB",
        "ICA",  "HNOC", "HNOC_SSMPLL", "PCTRL", "HVIO", "HSSI_MONO", "ZIP", "CB", "IOPLL", "MAX_TYPE"};
    std::string upper = name != nullptr ? name : "";
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t k = 0; k < kNames.size(); ++k) {
        if (upper != kNames[k]) continue;
        if (k == 6 || k == 9) return 20;  // HBM and SDM are no sector kinds here
        return static_cast<std::int32_t>(k);
    }
    return 20;
}

// Returns the position of the name in the table, so "cram" gives 2 and "iocsr" gives 8. Unlike the
// sector kinds, the match is case-sensitive: "CRAM" gives 18, as do null and unlisted names, and
// print_address compares the result with IASMMDB::MAX_NSPACE.
std::int32_t asm2_url_memory_kind(const char* name)
{
    static constexpr std::array<const char*, 9> kNames = {"option", "shadow_option", "cram", "cff",  "eram",
                                                          "mcu",    "beadbus",       "hipi", "iocsr"};
    // strcmp must not be given a null pointer, so null is answered before the loop.
    if (name == nullptr) return 18;
    for (std::size_t k = 0; k < kNames.size(); ++k)
        if (std::strcmp(name, kNames[k]) == 0) return static_cast<std::int32_t>(k);
    return 18;
}

namespace {

// Turns a null text into an empty one. The result is a temporary, so a c_str() taken from it is
// valid only until the end of the full expression; the callers below use it within a single call.
std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// The print operations over the scripting state and the type database.
class ASM2_URL_PRINT final : public ASM2_IURL_PRINT {
public:
    explicit ASM2_URL_PRINT(ASM2_ISTATE& state) : m_state(&state), m_registry(asmmdb_get_type_factory_registry()) {}

    // Must run before any print operation, since out() dereferences the stream pointer. Only
    // pointers are kept, so the stream and the query text have to stay alive until the dispatch is
    // over.
    void set_call(std::ostream& out, const char* query)
    {
        m_out = &out;
        m_query = query;
    }
    void set_help(const std::string& help) { m_help = &help; }

    void print_devices() override
    {
        for (const std::string& name : m_registry->get_device_names()) out() << name << "\n";
    }

    void print_parts() override
    {
        out() << "PART (DEVICE, POF_STATUS)\n" << "-------------\n";
        // One line for each part, grouped by device in the registry's order, for example "P1
        // (D1,<status>)". A device without parts adds no line.
        for (const std::string& device : m_registry->get_device_names())
            for (const std::string& part : m_registry->get_part_names(device.c_str()))
                out() << part << " (" << device << "," << m_registry->get_part_status(part.c_str()) << ")"
                      << "\n";
    }

    // Joins the single listings into one, each in its own braces. The headings go straight to the
    // stream, so an unknown device is reported only after "Info = {" has been written.
    void print_device(const char* device) override
    {
        out() << "Info = {\n";
        print_device_info(device);
        out() << "}\n" << "Dimensions = {\n";
        print_device_dimensions(device);
        out() << "}\n" << "Blocks = {\n";
        print_device_blocks(device);
        out() << "}\n" << "JSON = {\n" << "Not defined\n" << "}\n" << "Parts = {\n";
        print_device_parts(device);
        out() << "}\n";
    }

    void print_device_blocks(const char* device) override
    {
        // The four columns are filled by the instance count, the attribute count, get_bits() and
        // get_abits(), in that order.
        out() << "# block(num_uids, num_attributes, num_bcm_bits, num_frba_bits)\n";
        ASMMDB_ITYPE_FACTORY& factory = factory_of(device);
        // Weighted by instances, the totals are added up in 64 bits.
        TOTALS totals;
        for (const std::string& name : m_state->get_block_types(device)) {
            const std::int64_t uids = static_cast<std::int64_t>(m_state->get_uids(device, name.c_str()).size());
            const ASMMDB_ITYPE_BLOCK& block = block_by_name(factory, name.c_str());
            const TOTALS counts = count_attributes(block);
            // The line of a block type shows the attribute count of one instance; only the totals
            // below are multiplied by the number of instances. With 3 uids and 10 attributes, 4 of
            // them enumerations, the line says 3 and 10, while the totals grow by 30 and 12.
            out() << name << "(" << uids << "," << counts.all << "," << block.get_bits().get_count() << ","
                  << block.get_abits().get_count() << ")\n";
            totals.all += uids * counts.all;
            totals.enums += uids * counts.enums;
            totals.vectors += uids * counts.vectors;
            totals.width += uids * counts.width;
        }
        print_totals(totals);
    }

    void print_device_dimensions(const char* device) override { dimension_lines(device_type(device, kNoHandle)); }

    void dimension_lines(const ASMMDB_ITYPE_DEVICE& type)
    {
        // The dimensions are taken from the sector type named "default" alone. A device type
        // without that symbol, or with the symbol but no such sector type, is an internal error.
        const ASMMDB_SYMBOL symbol = symbols_of(type).get_symbol("default");
        const ASMMDB_ITYPE_SECTOR* sector = symbol.is_null() ? nullptr : type.get_sector_types().find(symbol);
        if (sector == nullptr) MODULE_INTERNAL_ERROR("type_sector != NULL");
        for (const auto& [nspace, descriptor] : sector->get_nspaces()) {
            if (!descriptor.is_defined()) continue;
            // The text is built apart from the output stream, so a descriptor of an unexpected
            // size raises its error before any part of its line is written.
            std::ostringstream text;
            if (descriptor.get_size() == 1)
                text << "width = " << descriptor.get_width();
            else if (descriptor.get_size() == 2)
                text << "data_width = " << descriptor.get_data_width() << " add_width = " << descriptor.get_add_width();
            else
                MODULE_INTERNAL_ERROR_F("Unknown size %d", static_cast<int>(descriptor.get_size()));
            out() << nspace_display_name(static_cast<std::int32_t>(nspace)) << " : " << text.str() << "\n";
        }
    }

    void print_device_info(const char* device) override { info_lines(device_type(device, kNoHandle)); }

    // Takes the resolved type rather than a name, so that print_device_info and print_sof can
    // share it: one finds the type by device name, the other by handle.
    void info_lines(const ASMMDB_ITYPE_DEVICE& type)
    {
        out() << "Name = " << type.get_name() << "\n"
              << "Family = " << type.get_family() << "\n"
              << "ICD Device = " << type.get_icd_device() << "\n"
              << "ICD Version = " << type.get_icd_version() << "\n";
    }

    void print_device_json(const char* device) override
    {
        (void)device_type(device, kNoHandle);
        out() << "Not defined\n";
    }

    void print_device_parts(const char* device) override
    {
        // Called only for its check: an unknown device name raises the internal error here, before
        // the registry is asked for parts.
        factory_of(device);
        for (const std::string& part : m_registry->get_part_names(text_of(device).c_str()))
            out() << part << " (" << m_registry->get_part_status(part.c_str()) << ")" << "\n";
    }

    void print_block_type(const char* device, const char* block_type) override
    {
        const ASMMDB_ITYPE_BLOCK& block = block_by_name(factory_of(device), block_type);
        // These are the counts of the block type itself, not multiplied by its instances as in
        // print_device_blocks.
        print_totals(count_attributes(block));
        out() << "Number of Bits = " << block.get_bits().get_count() << "\n";
    }

    void print_block_attributes(const char* device, const char* block_type) override
    {
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = block_by_name(factory_of(device), block_type).get_attributes();
        for (std::uint32_t i = 0; i < attributes.get_count(); ++i)
            out() << attributes.get_attribute(i).get_name() << "\n";
    }

    void print_block_bits(const char* device, const char* block_type) override
    {
        const ASMMDB_ITYPE_BITS& bits = block_by_name(factory_of(device), block_type).get_bits();
        for (std::uint32_t i = 0; i < bits.get_count(); ++i) out() << bits.get_bit(i).get_name() << "\n";
    }

    // Lists the instances of a block type by walking the physical blocks of each sector type. How
    // a uid is formed depends on the device family, so the family text selects one of two walks,
    // and a family that matches none of the four words prints nothing.
    void print_block_uids(const char* device, const char* block_type) override
    {
        const ASMMDB_ITYPE_DEVICE& type = device_type(device, kNoHandle);
        const ASMMDB_SYMBOL block = symbols_of(type).get_symbol(text_of(block_type).c_str());
        // This only shows that the text is a known symbol of the device. A symbol that names
        // something other than a block type passes the check and then equals no physical block's
        // type.
        if (block.is_null()) MODULE_INTERNAL_ERROR_F("Unknown block type = %s", text_of(block_type).c_str());
        std::ostringstream family_text;
        family_text << type.get_family();
        const std::string family = family_text.str();
        // A case-sensitive substring test, so a longer family text that contains the word matches
        // too.
        const auto contains = [&family](const char* word) { return family.find(word) != std::string::npos; };
        const ASMMDB_ITYPE_SECTORS& sectors = type.get_sector_types();
        // Here the uid stored in the physical block is printed as it is, once for each sector
        // type. A sector type with 3 matching blocks gives 3 lines, however many sectors of that
        // type the device has.
        if (contains("brenic")) {
            for (std::uint32_t s = 0; s < sectors.get_count(); ++s) {
                const ASMMDB_TYPE_PBLOCKS& pblocks = sectors.get_sector(s).get_pblocks();
                for (std::uint32_t p = 0; p < pblocks.get_count(); ++p) {
                    const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(p);
                    if (pblock.get_type() == block && !pblock.is_excluded()) out() << pblock.get_uid() << "\n";
                }
            }
            return;
        }
        if (!contains("varlo") && !contains("teskar") && !contains("pellix")) return;
        for (std::uint32_t s = 0; s < sectors.get_count(); ++s) {
            const ASMMDB_TYPE_PBLOCKS& pblocks = sectors.get_sector(s).get_pblocks();
            // In these families the physical blocks repeat in each sector of the type, so the uid
            // is composed from the sector id and the block. A type with 2 sectors and 3 matching
            // blocks gives 6 uid lines.
            for (const ASMMDB_TYPE_SECTOR_ID& id : type.get_sector_ids(static_cast<std::int32_t>(s))) {
                // The heading depends on the sector type having physical blocks at all, not on one
                // of them matching, so a heading can stand without uids below it.
                if (pblocks.get_count() > 0) out() << "Instances available at: " << id << std::endl;
                for (std::uint32_t p = 0; p < pblocks.get_count(); ++p) {
                    const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(p);
                    if (pblock.get_type() != block || pblock.is_excluded()) continue;
                    out() << type.get_instance_uid(id, pblock.get_uid(), static_cast<std::int32_t>(p)) << std::endl;
                }
            }
        }
    }

    void print_block_aliases(const char* device, const char* block_type) override
    {
        out() << "\n"
              << "Bit aliases are of the form\n"
              << "\n"
              << "   <bitname>:\n"
              << "      <attribute1>\n"
              << "      <attribute2>\n"
              << "      ...\n"
              << "\n"
              << "Address aliases are of the form\n"
              << "\n"
              << "   <address>:\n"
              << "      <bitname1>\n"
              << "      <bitname2>\n"
              << "      ...\n"
              << "\n";
        const ASMMDB_ITYPE_BLOCK& block = block_by_name(factory_of(device), block_type);
        const ASMMDB_ITYPE_BITS& bits = block.get_bits();
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = block.get_attributes();
        const ASMMDB_ITYPE_ABITS& abits = block.get_abits();
        out() << "{\n" << "   " << "bit_aliases = {\n";
        // A heading is written when the bit differs from that of the previous entry, so the
        // grouping relies on the list's order. Entries for bits 4, 4, 5 give two headings, while
        // 4, 5, 4 would give three.
        ASMMDB_SYMBOL previous_bit;
        for (const ASMMDB_BIT_ATTRIBUTE& alias : block.get_bit_attributes()) {
            const ASMMDB_SYMBOL bit = bits.get_bit(static_cast<std::uint32_t>(alias.bit)).get_name();
            const ASMMDB_SYMBOL attribute =
                attributes.get_attribute(static_cast<std::uint32_t>(alias.attribute)).get_name();
            if (!(bit == previous_bit)) out() << "   " << bit << "(" << alias.bit << "):\n";
            previous_bit = bit;
            out() << "   " << "   " << attribute << "[" << alias.position << "](" << alias.attribute << ")\n";
        }
        out() << "   " << "}\n" << "   " << "address_aliases = {\n";
        // Same grouping for addresses, compared as a pair: going from (0,1) to (0,2) starts a new
        // group even though the first coordinate is unchanged. Starting at -1 makes a first
        // address of (0,0) get its heading.
        std::int32_t previous_a0 = -1;
        std::int32_t previous_a1 = -1;
        for (const ASMMDB_ABIT_ADDRESS& alias : block.get_addresses()) {
            const ASMMDB_SYMBOL abit = abits.get_abit(static_cast<std::uint32_t>(alias.abit)).get_name();
            if (alias.a0 != previous_a0 || alias.a1 != previous_a1)
                out() << "   " << "(" << alias.a0 << "," << alias.a1 << "):\n";
            previous_a0 = alias.a0;
            previous_a1 = alias.a1;
            out() << "   " << "   " << abit << "(" << alias.abit << ")\n";
        }
        out() << "   " << "}\n" << "}" << "\n";
    }

    void print_block_abits(const char* device, const char* block_type) override
    {
        ASMMDB_ITYPE_FACTORY& factory = factory_of(device);
        // The symbol is looked up here rather than through block_by_name, which gives an unknown
        // text the message "type %s is unknown". A known symbol that is no block type still ends
        // in the error of block_by_symbol.
        const ASMMDB_SYMBOL symbol = factory.get_symbols()->get_symbol(text_of(block_type).c_str());
        if (symbol.is_null()) MODULE_INTERNAL_ERROR_F("type %s is unknown", text_of(block_type).c_str());
        const ASMMDB_ITYPE_BLOCK& block = block_by_symbol(factory, symbol);
        out() << "block_type = " << text_of(block_type) << std::endl << std::endl << std::endl;
        const ASMMDB_ITYPE_ABITS& abits = block.get_abits();
        for (std::uint32_t i = 0; i < abits.get_count(); ++i) {
            const ASMMDB_ITYPE_ABIT& abit = abits.get_abit(i);
            out() << abit.get_name() << " = " << abit_position_text(abit.get_address()) << std::endl;
        }
    }

    void print_sof(HANDLE handle) override
    {
        // The null name makes target_of take the type from the open device behind the handle.
        const ASMMDB_ITYPE_DEVICE& type = device_type(nullptr, handle);
        out() << "Device Info = {\n";
        info_lines(type);
        out() << "}\n" << "Device Dimensions = {\n";
        dimension_lines(type);
        out() << "}\n";
    }

    // Serves four listings through two switches: "bits" chooses bits or attributes, and a null
    // name means all of them. The uid is resolved to its sector and then to its physical blocks. A
    // device name turns the bit listing into addresses; with a null name the values come from the
    // handle's open device.
    void print_uid(const char* device, HANDLE handle, const char* uid, bool bits, const char* name) override
    {
        const TARGET target = target_of(device, handle);
        const ASMMDB_ITYPE_DEVICE& type = *target.type;
        const ASMMDB_SYMBOLS& symbols = *target.factory->get_symbols();
        const std::string uid_text = text_of(uid);
        const ASMMDB_SYMBOL uid_symbol = symbols.get_symbol(uid_text.c_str());
        if (uid_symbol.is_null()) MODULE_INTERNAL_ERROR_F("uid %s is unknown", uid_text.c_str());
        ASMMDB_SYMBOL name_symbol;
        if (name != nullptr) {
            name_symbol = symbols.get_symbol(name);
            if (name_symbol.is_null()) MODULE_INTERNAL_ERROR_F("name %s is unknown", name);
        }
        // A symbol that names no block instance (a block type, a device, a
        // sector) has no sector: the same error as an unknown uid.
        const ASMMDB_ITYPE_SECTOR_ID* id = type.get_sector_id(uid_symbol);
        const ASMMDB_ITYPE_SECTOR* sector =
            id == nullptr ? nullptr
                          : type.get_type_sector(id->get_type(), id->get_x0(), id->get_x1(), id->get_druvel());
        if (sector == nullptr) MODULE_INTERNAL_ERROR_F("uid %s is unknown", uid_text.c_str());
        const ASMMDB_TYPE_PBLOCKS& pblocks = sector->get_pblocks();
        // Holds references to the local target and to objects of the type database, so it must not
        // be kept beyond this call.
        const BIT_PLACE place{target, handle, device != nullptr, *id, *sector};
        // One uid can stand for several physical blocks. The named lookups and the attribute
        // listing return from inside the loop, whereas the full bit listing goes through each
        // block.
        for (const std::int32_t index : pblocks.get_indices(uid_symbol)) {
            // The index is checked as signed first, then compared unsigned with the count, so a
            // negative value cannot turn into a large index.
            if (index < 0 || static_cast<std::uint32_t>(index) >= pblocks.get_count())
                MODULE_INTERNAL_ERROR_F("uid %s is unknown", uid_text.c_str());
            const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(index));
            const std::uint32_t used = pblock.get_used_mask();
            const ASMMDB_ITYPE_BLOCK& block = block_by_symbol(*target.factory, pblock.get_type());
            const ASMMDB_ITYPE_ABITS& abits = block.get_abits();
            // A bit counts as used when the block's mask has its mask bit set: with a mask of 5
            // (binary 101), mask bits 0 and 2 are used and 1 is not. The test against 32 comes
            // first because shifting a 32-bit value by 32 or more is undefined; such bits count as
            // unused.
            const auto is_used = [used](const ASMMDB_ITYPE_ABIT& abit) {
                return abit.get_mask_bit() < 32 && ((used >> abit.get_mask_bit()) & 1u) != 0;
            };
            if (bits && name != nullptr) {
                const std::int32_t u = abits.get_index(name_symbol);
                if (u < 0) MODULE_INTERNAL_ERROR_F("bit %s is unknown", name);
                const ASMMDB_ITYPE_ABIT& abit = abits.get_abit(static_cast<std::uint32_t>(u));
                // The name exists in the block type but this block does not use the bit, so the
                // search goes on with the next block of the uid. If no block uses it, nothing is
                // printed.
                if (!is_used(abit)) continue;
                bit_line(place, pblock, abit, static_cast<std::uint32_t>(u));
                out() << std::endl;
                return;
            }
            const ASMMDB_ITYPE_ATTRIBUTES& attributes = block.get_attributes();
            if (name != nullptr) {
                const std::int32_t a = attributes.get_index(name_symbol);
                if (a < 0) MODULE_INTERNAL_ERROR_F("attribute %s is unknown", name);
                // Attribute values are read by uid and not by physical block, so the first block
                // of the uid is enough to answer.
                attribute_line(handle, uid_text, attributes.get_attribute(static_cast<std::uint32_t>(a)));
                out() << std::endl;
                return;
            }
            out() << "block_type = " << pblock.get_type() << std::endl;
            if (!bits) {
                for (std::uint32_t a = 0; a < attributes.get_count(); ++a) {
                    attribute_line(handle, uid_text, attributes.get_attribute(a));
                    out() << std::endl;
                }
                // The bit listing below does not return: each further block of the uid gets its
                // own "block_type" heading and bits.
                return;
            }
            for (std::uint32_t u = 0; u < abits.get_count(); ++u) {
                if (!is_used(abits.get_abit(u))) continue;
                // In a device query bit_line already ends its own line, so the line end that
                // follows leaves an empty line between entries. In a handle query it is the only
                // line end.
                bit_line(place, pblock, abits.get_abit(u), u);
                out() << std::endl;
            }
        }
    }

    void print_uid_bits(const char* device, HANDLE handle, const char* uid) override
    {
        print_uid(device, handle, uid, true, nullptr);
    }

    void print_address_1d(const char* device, HANDLE handle, const char* sector_kind, std::int32_t row,
                          std::int32_t column, const char* memory_kind, std::int32_t offset) override
    {
        // The last 0 is a filler: without the two-dimensional flag only the offset is used.
        print_address(device, handle, sector_kind, row, column, memory_kind, false, offset, 0);
    }

    void print_address_2d(const char* device, HANDLE handle, const char* sector_kind, std::int32_t row,
                          std::int32_t column, const char* memory_kind, std::int32_t bdata,
                          std::int32_t badd) override
    {
        print_address(device, handle, sector_kind, row, column, memory_kind, true, bdata, badd);
    }

    void print_metadata(HANDLE handle) override
    {
        // The handle is passed straight to the state, with no lookup in the type database, and
        // each value is fetched by its name.
        for (const std::string& name : m_state->get_metadata_names(handle))
            out() << name << " = " << m_state->get_metadata_value(handle, name.c_str()) << std::endl;
    }

    void print_metadata_value(HANDLE handle, const char* name) override
    {
        out() << m_state->get_metadata_value(handle, name) << std::endl;
    }

    void print_no_match() override
    {
        // Repeats the query as set_call stored it, which is why the query text has to outlive the
        // dispatch.
        out() << "print(" << text_of(m_query) << ") failed to find a matching pattern\n"
              << "Available Patterns:\n"
              << (m_help != nullptr ? *m_help : std::string()) << "\n";
    }

private:
    static constexpr HANDLE kNoHandle = ASM2_ISCRIPTING0::kInvalidHandle;

    struct TOTALS {
        std::int64_t all = 0;
        std::int64_t enums = 0;
        std::int64_t vectors = 0;
        std::int64_t width = 0;
    };

    // The type factory and device type of a query.
    struct TARGET {
        const ASMMDB_ITYPE_FACTORY* factory;
        const ASMMDB_ITYPE_DEVICE* type;
    };

    // Where the bits of one block instance's listing live: the query's
    // device, handle and kind, the instance's sector and its sector type.
    struct BIT_PLACE {
        // References only: the struct groups the arguments of bit_line and owns nothing.
        const TARGET& target;
        HANDLE handle;
        bool device_query;
        const ASMMDB_ITYPE_SECTOR_ID& id;
        const ASMMDB_ITYPE_SECTOR& sector;
    };

    // A sector coordinate of a query reaches the database unsigned: a
    // negative one is far outside every grid.
    static std::uint32_t coordinate(std::int32_t value) { return static_cast<std::uint32_t>(value); }

    // The position path: "<device>/", the sector part when the device has
    // more than one sector type, the namespace's display text in lower case
    // and the coordinates: "/<bdata>/<badd> (<namespace>@<flat>)" in the
    // two-dimensional CRAM, ERAM and HIPI, "/<flat>" elsewhere.
    static std::string position_path(const ASMMDB_ITYPE_DEVICE& type, const ASMMDB_ITYPE_SECTOR_ID& id,
                                     const ASMMDB_ITYPE_SECTOR& sector, ASMMDB_TYPE_DPOS position)
    {
        std::ostringstream text;
        text << type.get_name() << "/";
        if (type.get_sector_types().get_count() > 1)
            text << id.get_name() << "/" << id.get_x0() << "/" << id.get_x1() << "/";
        // The namespace comes from the position itself, not from the query's memory word, so
        // bit_line, which has no such word, can use the same path.
        const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(position);
        const std::string name = stl_tolower(nspace_display_name(nspace));
        const std::uint32_t flat = position.get_position();
        text << name;
        if (nspace == IASMMDB::CRAM || nspace == IASMMDB::ERAM || nspace == IASMMDB::HIPI) {
            std::uint32_t bdata = 0;
            std::uint32_t badd = 0;
            sector.get_bdata_badd(position, bdata, badd);
            text << "/" << bdata << "/" << badd << " (" << name << "@" << flat << ")";
        } else {
            text << "/" << flat;
        }
        return text.str();
    }

    // '1', '0', or 'X' for a bit without a value (also at the invalid
    // position: the state's checked operations answer it).
    char bit_char(HANDLE handle, std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                  ASMMDB_TYPE_DPOS position, ASMMDB_SYMBOL druvel)
    {
        const ASM2_ISCRIPTING0::DEVICE_POSITION at{position.value()};
        const auto k = static_cast<std::int32_t>(kind);
        const auto r = static_cast<std::int32_t>(row);
        const auto c = static_cast<std::int32_t>(column);
        // The state is asked first whether the bit is defined, and the value is read only after a
        // yes. This keeps "no value" apart from a stored 0.
        if (!m_state->is_bit_defined_in_sector(handle, k, r, c, at, druvel)) return 'X';
        return m_state->get_bit_in_sector(handle, k, r, c, at, druvel) != 0 ? '1' : '0';
    }

    // Common end of the one- and two-dimensional address queries: words to numbers, numbers to a
    // sector, sector to a position, position to the block that owns it. Bad words are internal
    // errors, but an address without an owner is an ordinary answer, "Unknown address".
    void print_address(const char* device, HANDLE handle, const char* sector_kind, std::int32_t row,
                       std::int32_t column, const char* memory_kind, bool two_d, std::int32_t a0, std::int32_t a1)
    {
        const ASMMDB_ITYPE_DEVICE& type = device_type(device, handle);
        const std::int32_t kind = asm2_url_sector_kind(sector_kind);
        if (kind >= IASMMDB::MAX_TYPE) MODULE_INTERNAL_ERROR_F("type %s is unknown", text_of(sector_kind).c_str());
        const std::int32_t nspace = asm2_url_memory_kind(memory_kind);
        if (nspace >= IASMMDB::MAX_NSPACE)
            MODULE_INTERNAL_ERROR_F("section %s is unknown", text_of(memory_kind).c_str());
        // The sector address comes from the query: a device without a
        // sector there answers as a position that no block holds.
        const ASMMDB_ITYPE_SECTOR* sector =
            type.get_type_sector(static_cast<std::uint32_t>(kind), coordinate(row), coordinate(column), 0);
        // In the two-dimensional form a0 and a1 are the data and address coordinates; in the other
        // form a0 is the flat offset and a1 is not read.
        const ASMMDB_TYPE_DPOS position =
            sector == nullptr ? ASMMDB_TYPE_DPOS::invalid()
            : two_d ? sector->get_position_2d(static_cast<std::uint32_t>(nspace), coordinate(a0), coordinate(a1))
                    : sector->get_position_1d(static_cast<std::uint32_t>(nspace), coordinate(a0));
        const std::int32_t index = sector == nullptr ? -1 : sector->get_pblocks().get_owner(position);
        // A null sector has already set the index to -1, so the first test ends the condition
        // before the sector pointer is used. Past this check the sector is known to be non-null.
        if (index < 0 || static_cast<std::uint32_t>(index) >= sector->get_pblocks().get_count()) {
            out() << "Unknown address" << std::endl;
            return;
        }
        const ASMMDB_TYPE_PBLOCK& pblock = sector->get_pblocks().get_pblock(static_cast<std::uint32_t>(index));
        // The unique_ptr takes over the id object that the type creates and frees it at the end of
        // the call, so the reference given to position_path is good only within it.
        const std::unique_ptr<ASMMDB_ITYPE_SECTOR_ID> id(
            type.create_sector_id(static_cast<std::uint32_t>(kind), coordinate(row), coordinate(column)));
        const ASMMDB_SYMBOL address = sector->get_bit_at(position);
        out() << position_path(type, *id, *sector, position) << " = ";
        // A device query has no open device to read from, so it names the block and bit that own
        // the position. A handle query prints the value at that position instead.
        if (device != nullptr) {
            out() << "(" << pblock.get_type() << ") " << type.get_name() << "/" << pblock.get_uid() << "/addr/";
            if (address.is_null())
                out() << "<UNDEFINED>";
            else
                out() << address;
        } else {
            out() << bit_char(handle, id->get_type(), id->get_x0(), id->get_x1(), position, ASMMDB_SYMBOL());
        }
        out() << std::endl;
    }

    // "/sof/<handle>/<uid>/attribute/<name> = <value>".
    void attribute_line(HANDLE handle, const std::string& uid, const ASMMDB_ITYPE_ATTRIBUTE& attribute)
    {
        // The name is streamed into a string because the state takes plain text while the
        // attribute gives a name object.
        std::ostringstream name;
        name << attribute.get_name();
        const std::string value = m_state->get_attribute(handle, uid.c_str(), name.str().c_str());
        out() << "/sof/" << static_cast<std::int32_t>(handle) << "/" << uid << "/attribute/" << name.str() << " = "
              << value;
    }

    // One addressable bit of a physical block: its device address with the
    // position path and position text, or its value in the open SOF. An
    // unlisted bit writes nothing.
    void bit_line(const BIT_PLACE& place, const ASMMDB_TYPE_PBLOCK& pblock, const ASMMDB_ITYPE_ABIT& abit,
                  std::uint32_t u)
    {
        // The test stands before any output, so the caller sees an unlisted bit as no text at all
        // and still writes its own line end.
        if (abit.is_unlisted()) return;
        const ASMMDB_TYPE_DPOS position = pblock.get_position(place.sector, abit, u);
        const ASMMDB_ITYPE_SECTOR_ID& id = place.id;
        // The same bit gives two kinds of line: without an open device its place in the device,
        // otherwise its value as '1', '0' or 'X'.
        if (place.device_query) {
            out() << "/devices/" << place.target.type->get_name() << "/" << static_cast<POF_SECTOR_TYPE>(id.get_type())
                  << "_" << id.get_x0() << "_" << id.get_x1() << "/" << pblock.get_uid() << "/addr/" << abit.get_name()
                  << " = " << position_path(*place.target.type, id, place.sector, position) << " "
                  << abit_position_text(abit.get_address()) << std::endl;
            return;
        }
        // The instance's own sector, druvel included: a cell with several
        // druvel sectors has no sector of druvel 0.
        const char bit = bit_char(place.handle, id.get_type(), id.get_x0(), id.get_x1(), position,
                                  ASMMDB_SYMBOL(id.get_druvel()));
        out() << "/sof/" << static_cast<std::int32_t>(place.handle) << "/" << pblock.get_uid() << "/bit/"
              << abit.get_name() << " = " << bit;
    }

    // The stream pointer is null until set_call has run, so no print operation may be called
    // before that.
    std::ostream& out() { return *m_out; }

    void print_totals(const TOTALS& totals)
    {
        out() << "Number of Attributes      = " << totals.all << "\n"
              << "Number of Enum Attributes = " << totals.enums << "\n"
              << "Number of Bits Attributes = " << totals.vectors << "\n"
              << "Width  of Bits Attributes = " << totals.width << "\n";
    }

    // Counts the attributes of one block type by kind. The width adds up over bit vectors only:
    // one enumeration and two vectors of widths 8 and 3 give all = 3, enums = 1, vectors = 2 and
    // width = 11. Another kind of value is an internal error, so the two kinds always sum to the
    // total.
    static TOTALS count_attributes(const ASMMDB_ITYPE_BLOCK& block)
    {
        TOTALS counts;
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = block.get_attributes();
        for (std::uint32_t i = 0; i < attributes.get_count(); ++i) {
            const ASMMDB_ITYPE_VALUE& value = attributes.get_attribute(i).get_value_type();
            ++counts.all;
            if (value.get_kind() == ASMMDB_ITYPE_VALUE::ENUMERATION) {
                ++counts.enums;
            } else if (value.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR) {
                ++counts.vectors;
                counts.width += value.get_width();
            } else {
                MODULE_INTERNAL_ERROR("Unknown attribute value type");
            }
        }
        return counts;
    }

    static std::string abit_position_text(const ASMMDB_TYPE_ADDRESS& address)
    {
        std::ostringstream text;
        const auto a0 = static_cast<std::int32_t>(address.get_a0());
        const auto a1 = static_cast<std::int32_t>(address.get_a1());
        text << "abit(";
        // The size selects how the two coordinates are labelled, and both are printed either way:
        // values 2 and 17 read "chain=2 index=17" for size 1 and "data=2 add=17" for size 2. Other
        // sizes print "<UNDEFINED>".
        if (address.get_size() == 1)
            text << "chain=" << a0 << " index=" << a1;
        else if (address.get_size() == 2)
            text << "data=" << a0 << " add=" << a1;
        else
            text << "<UNDEFINED>";
        text << ")";
        return text.str();
    }

    // The type factory of a device name; an unknown name is "Unknown device
    // name: %s".
    ASMMDB_ITYPE_FACTORY& factory_of(const char* device)
    {
        ASMMDB_ITYPE_FACTORY* factory = m_registry->get_type_factory(text_of(device).c_str());
        if (factory == nullptr) MODULE_INTERNAL_ERROR_F("Unknown device name: %s", text_of(device).c_str());
        return *factory;
    }

    static const ASMMDB_SYMBOLS& symbols_of(const ASMMDB_ITYPE_DEVICE& type) { return *type.get_symbols(); }

    // The type factory and device type of a device name, or with a null
    // name of an open device's handle.
    TARGET target_of(const char* device, HANDLE handle)
    {
        // A name takes precedence and the handle is then not looked at. The name must be both a
        // symbol of the factory and a device type in it, and each failure has its own message.
        if (device != nullptr) {
            const ASMMDB_ITYPE_FACTORY& factory = factory_of(device);
            const ASMMDB_SYMBOL symbol = factory.get_symbols()->get_symbol(device);
            if (symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown device name: %s", device);
            const ASMMDB_ITYPE_DEVICE* type = factory.get_device_type(symbol);
            if (type == nullptr) MODULE_INTERNAL_ERROR_F("Unknown device type: %s", device);
            return {&factory, type};
        }
        // The handle path needs the type system's own device, which the scripting device yields
        // only for a given ASMM instance. So the instance is fetched first, and each pointer on
        // the way is checked before the next step uses it.
        ASM2_IINSTANCE* instance = m_state->get_instance();
        if (instance == nullptr) MODULE_INTERNAL_ERROR("asm2 instance not available");
        ASMM_IINSTANCE& asmm_instance = instance->get_asmm_instance();
        ASM2_IDEVICE* opened = m_state->get_device(handle);
        if (opened == nullptr) MODULE_INTERNAL_ERROR_F("device %d not opened", static_cast<int>(handle));
        ASMM_IDEVICE* asmm_device = opened->get_asmm_device(asmm_instance);
        if (asmm_device == nullptr) MODULE_INTERNAL_ERROR_F("device %d not opened", static_cast<int>(handle));
        return {&asmm_instance.get_type_factory(), &asmm_device->get_type()};
    }

    const ASMMDB_ITYPE_DEVICE& device_type(const char* device, HANDLE handle)
    {
        return *target_of(device, handle).type;
    }

    const ASMMDB_ITYPE_BLOCK& block_by_name(const ASMMDB_ITYPE_FACTORY& factory, const char* name)
    {
        // An unknown text and a known symbol that is no block type fail at different steps but
        // give the same message.
        const ASMMDB_SYMBOL symbol = factory.get_symbols()->get_symbol(text_of(name).c_str());
        if (symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown block type %s", text_of(name).c_str());
        return block_by_symbol(factory, symbol);
    }

    static const ASMMDB_ITYPE_BLOCK& block_by_symbol(const ASMMDB_ITYPE_FACTORY& factory, ASMMDB_SYMBOL symbol)
    {
        const ASMMDB_ITYPE_BLOCK* block = factory.get_block_types().find(symbol);
        if (block == nullptr) {
            const char* name = factory.get_symbols()->get_name(symbol);
            // The symbol may have no name, and a null pointer must not reach the %s of the
            // message.
            MODULE_INTERNAL_ERROR_F("Unknown block type %s", name != nullptr ? name : "");
        }
        return *block;
    }

    ASM2_ISTATE* m_state;                         // not owned
    std::ostream* m_out = nullptr;                // not owned; per call
    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry;    // not owned
    // Set once by the printer and kept across calls, whereas the query pointer changes with each
    // call.
    const std::string* m_help = nullptr;          // the printer's help string
    const char* m_query = nullptr;                // not owned; per call
};

// One action: calls one print operation with tokens of the match.
template <typename CALL>
class URL_ACTION final : public ASM2_IACTION {
public:
    // Keeps the address of the caller's pointer, not the pointer's value. The actions are made
    // while that pointer is still null, and the printer fills it in on each print call.
    URL_ACTION(ASM2_IURL_PRINT*& print, CALL call) : m_print(&print), m_call(call) {}
    // Follows both pointers at the time of the match, so the printer must have set its active
    // print object before dispatching.
    void execute(ASM2_IMATCH& match) override { m_call(**m_print, match); }

private:
    ASM2_IURL_PRINT** m_print;  // the action set's pointer
    CALL m_call;
};

using HANDLE = ASM2_ISCRIPTING0::HANDLE;
constexpr HANDLE kNoHandle = ASM2_ISCRIPTING0::kInvalidHandle;

// The index is the token's place among all wildcards of the pattern, counted from 0, and not its
// place among the texts: "/devices/~S/~S/~I" reads texts 0 and 1 and integer 2. An index past the
// end gives an empty text. The pointer belongs to the match and lasts no longer than it.
const char* s(ASM2_IMATCH& m, std::size_t k) { return k < m.strings.size() ? m.strings[k].c_str() : ""; }
// Uses the same numbering as the texts, so the first integer of a pattern can have index 2. An
// index past the end gives 0.
std::int32_t i(ASM2_IMATCH& m, std::size_t k) { return k < m.integers.size() ? m.integers[k] : 0; }
// The patterns that carry a handle have it as their first wildcard, hence index 0.
HANDLE h(ASM2_IMATCH& m) { return static_cast<HANDLE>(i(m, 0)); }

// Owns the pattern set, its actions and the default print object. The actions hold the address of
// m_active and the print object holds the address of m_help, so both members must stay in place
// for the printer's lifetime.
class ASM2_URL_PRINTER final : public ASM2_IURL_PRINTER {
public:
    ASM2_URL_PRINTER(ASM2_ISTATE& state, ASM2_IURL_PRINT* target)
        : m_print(state),
          m_patterns(asm2_create_ipattern_set()),
          m_target(target),
          m_help("See " + asm2_durl_help_address() + " for DURL examples")
    {
        using P = ASM2_IURL_PRINT;
        using M = ASM2_IMATCH;
        // Order matters where patterns overlap, because an earlier row takes the queries it shares
        // with a later one. The fixed words such as "blocks" and "info" therefore stand before
        // "/devices/~S/~S", which would otherwise read them as block types.
        add("/devices", [](P& p, M&) { p.print_devices(); });
        add("/parts", [](P& p, M&) { p.print_parts(); });
        add("/devices/~S", [](P& p, M& m) { p.print_device(s(m, 0)); });
        add("/devices/~S/blocks", [](P& p, M& m) { p.print_device_blocks(s(m, 0)); });
        add("/devices/~S/dimensions", [](P& p, M& m) { p.print_device_dimensions(s(m, 0)); });
        add("/devices/~S/info", [](P& p, M& m) { p.print_device_info(s(m, 0)); });
        add("/devices/~S/json", [](P& p, M& m) { p.print_device_json(s(m, 0)); });
        add("/devices/~S/parts", [](P& p, M& m) { p.print_device_parts(s(m, 0)); });
        add("/devices/~S/~S", [](P& p, M& m) { p.print_block_type(s(m, 0), s(m, 1)); });
        add("/devices/~S/~S/attributes", [](P& p, M& m) { p.print_block_attributes(s(m, 0), s(m, 1)); });
        add("/devices/~S/~S/bits", [](P& p, M& m) { p.print_block_bits(s(m, 0), s(m, 1)); });
        add("/devices/~S/~S/uids", [](P& p, M& m) { p.print_block_uids(s(m, 0), s(m, 1)); });
        add("/devices/~S/~S/aliases", [](P& p, M& m) { p.print_block_aliases(s(m, 0), s(m, 1)); });
        add("/devices/~S/~S/abits", [](P& p, M& m) { p.print_block_abits(s(m, 0), s(m, 1)); });
        // Never runs: the block-type row above takes every query it matches.
        add("/devices/~S/~S", [](P& p, M& m) { p.print_uid_bits(s(m, 0), kNoHandle, s(m, 1)); });
        // The true flag selects bits, and with a device name each one is printed as an address
        // rather than a value.
        add("/devices/~S/~S/addrs", [](P& p, M& m) { p.print_uid(s(m, 0), kNoHandle, s(m, 1), true, nullptr); });
        add("/devices/~S/~S/addrs/~A",
            [](P& p, M& m) { p.print_uid(s(m, 0), kNoHandle, s(m, 1), true, s(m, 2)); });
        // Short form that leaves out the sector and uses "core" at row 0, column 0. In
        // "/devices/D/cram/3/7" the second word is the memory kind, 3 the data coordinate and 7
        // the address coordinate.
        add("/devices/~S/~S/~I/~I",
            [](P& p, M& m) { p.print_address_2d(s(m, 0), kNoHandle, "core", 0, 0, s(m, 1), i(m, 2), i(m, 3)); });
        add("/devices/~S/~S/~I",
            [](P& p, M& m) { p.print_address_1d(s(m, 0), kNoHandle, "core", 0, 0, s(m, 1), i(m, 2)); });
        // Full form with the sector spelled out: "/devices/D/hssi/1/2/cram/3/7" means sector kind
        // "hssi", row 1, column 2, then memory kind "cram" with coordinates 3 and 7.
        add("/devices/~S/~S/~I/~I/~S/~I/~I", [](P& p, M& m) {
            p.print_address_2d(s(m, 0), kNoHandle, s(m, 1), i(m, 2), i(m, 3), s(m, 4), i(m, 5), i(m, 6));
        });
        add("/devices/~S/~S/~I/~I/~S/~I", [](P& p, M& m) {
            p.print_address_1d(s(m, 0), kNoHandle, s(m, 1), i(m, 2), i(m, 3), s(m, 4), i(m, 5));
        });
        // The rows from here on pass a null device name, which makes the operations use the handle
        // from the query.
        add("/sof/~I", [](P& p, M& m) { p.print_sof(h(m)); });
        add("/sof/~I/~S", [](P& p, M& m) { p.print_uid_bits(nullptr, h(m), s(m, 1)); });
        // False selects attributes and true, in the "bits" rows below, selects bits; a null name
        // lists all of them.
        add("/sof/~I/~S/attributes", [](P& p, M& m) { p.print_uid(nullptr, h(m), s(m, 1), false, nullptr); });
        add("/sof/~I/~S/attributes/~A", [](P& p, M& m) { p.print_uid(nullptr, h(m), s(m, 1), false, s(m, 2)); });
        add("/sof/~I/~S/bits", [](P& p, M& m) { p.print_uid(nullptr, h(m), s(m, 1), true, nullptr); });
        add("/sof/~I/~S/bits/~A", [](P& p, M& m) { p.print_uid(nullptr, h(m), s(m, 1), true, s(m, 2)); });
        add("/sof/~I/~S/~I/~I",
            [](P& p, M& m) { p.print_address_2d(nullptr, h(m), "core", 0, 0, s(m, 1), i(m, 2), i(m, 3)); });
        add("/sof/~I/~S/~I", [](P& p, M& m) { p.print_address_1d(nullptr, h(m), "core", 0, 0, s(m, 1), i(m, 2)); });
        add("/sof/~I/~S/~I/~I/~S/~I/~I", [](P& p, M& m) {
            p.print_address_2d(nullptr, h(m), s(m, 1), i(m, 2), i(m, 3), s(m, 4), i(m, 5), i(m, 6));
        });
        add("/sof/~I/~S/~I/~I/~S/~I", [](P& p, M& m) {
            p.print_address_1d(nullptr, h(m), s(m, 1), i(m, 2), i(m, 3), s(m, 4), i(m, 5));
        });
        add("/metadata/~I", [](P& p, M& m) { p.print_metadata(h(m)); });
        add("/metadata/~I/~S", [](P& p, M& m) { p.print_metadata_value(h(m), s(m, 1)); });
        // Kept apart from m_actions because it belongs to no pattern; the set gets it as the
        // action for queries that nothing matches.
        m_no_match = make_action([](P& p, M&) { p.print_no_match(); });
        m_patterns->set_no_match_action(m_no_match.get());
        // Done in the body because m_help is declared after m_print and so does not exist yet when
        // m_print is constructed.
        m_print.set_help(m_help);
    }

    // The pattern set holds plain pointers to the actions. Members are destroyed in reverse order
    // of declaration, which would free the actions first, so the set is released here while they
    // still exist.
    ~ASM2_URL_PRINTER() override { m_patterns.reset(); }

    // Sets up the per-call state and hands the text to the pattern set, whose answer it returns.
    // The state lives in the printer, so one printer serves one call at a time.
    bool print(std::ostream& out, const char* query) override
    {
        const char* text = query != nullptr ? query : "";
        m_print.set_call(out, text);
        // Chosen anew on each call, and the actions see it through the pointer whose address they
        // hold. A target supplied by the caller receives the operations, but the stream is set
        // only on the printer's own print object.
        m_active = m_target != nullptr ? m_target : &m_print;
        return m_patterns->dispatch(text);
    }

private:
    // Each lambda has its own type, so each gets its own URL_ACTION class; the common ASM2_IACTION
    // base lets them share one list.
    template <typename CALL>
    std::unique_ptr<ASM2_IACTION> make_action(CALL call)
    {
        return std::make_unique<URL_ACTION<CALL>>(m_active, call);
    }

    template <typename CALL>
    void add(const char* pattern, CALL call)
    {
        // The list becomes the owner before the set receives the plain pointer. When the vector
        // grows it moves the unique_ptrs and not the actions, so pointers given out earlier stay
        // valid.
        m_actions.push_back(make_action(call));
        m_patterns->add_pattern(pattern, m_actions.back().get());
    }

    ASM2_URL_PRINT m_print;
    std::unique_ptr<ASM2_IPATTERN_SET> m_patterns;
    ASM2_IURL_PRINT* m_target;           // not owned; null: the print object
    ASM2_IURL_PRINT* m_active = nullptr;  // the action set's print object
    std::vector<std::unique_ptr<ASM2_IACTION>> m_actions;
    std::unique_ptr<ASM2_IACTION> m_no_match;
    std::string m_help;
};

}  // namespace

// The caller owns the returned printer and has to delete it. The state is kept by address and must
// outlive the printer.
ASM2_IURL_PRINTER* asm2_url_printer_new(ASM2_ISTATE& state) { return new ASM2_URL_PRINTER(state, nullptr); }

// Same as above, but the matched operations go to the given target, which is not owned and must
// also outlive the printer.
ASM2_IURL_PRINTER* asm2_url_printer_new(ASM2_ISTATE& state, ASM2_IURL_PRINT& target)
{
    return new ASM2_URL_PRINTER(state, &target);
}
