/*
 * Resolves a part name into its device, family and ICD names through the host's type registry, and
 * picks the device model and the route-info implementation by family. init must have found the
 * device type before the core namespaces can be read. The route-info half puts one interface over
 * the host's route tables: one class answers bit-level questions from the route asm info, the
 * other ends those calls in an internal error and can supply a VDL translator, fetched on first
 * request. Both classes share the small node helpers, so they refuse graph types other than the
 * full graph in the same way.
 */
#include "bitforge/asm2_type_device.h"

#include "bitforge/asm2_device.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_route_info.h"
#include "partcatalog/partcatalog.h"
#include "support/module_support.h"
#include "heapwatch/heapwatch.h"
#include "knobfile/knobfile.h"

#include <memory>
#include <utility>

namespace {

// Building a std::string from a null pointer is undefined, so a null name becomes an empty text
// here.
std::string text_or_empty(const char* text) { return text ? text : ""; }

}  // namespace

// Everything is cleared first, so a repeated call cannot mix names of the previous part with the
// new ones. If an internal error throws half way, the fields set so far stay set.
void ASM2_TYPE_DEVICE::init(bool load_names, const char* part_name)
{
    m_part_name.clear();
    m_device_name.clear();
    m_icd_device.clear();
    m_icd_version.clear();
    m_family.clear();
    m_asmm_type_device = nullptr;

    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    if (load_names) {
        // Stored before the two lookups, which read the member: its c_str() is a valid pointer
        // even when part_name is null.
        m_part_name = text_or_empty(part_name);
        m_device_name = text_or_empty(registry->get_device_name(m_part_name.c_str()));
        // Lower-cased because create_device compares the family byte for byte with a lower-case
        // literal.
        m_family = stl_tolower(text_or_empty(registry->get_family_name(m_part_name.c_str())));
    }

    // With the knob on, only the names above are loaded: the ICD names stay empty and
    // m_asmm_type_device stays null, so get_core_nspaces would stop at its first assert.
    if (cfg_is_on("write_empty_sof", false)) return;

    // A device without a type database (no factory, no symbol table, no
    // symbol or no device type of its name) is an unknown device.
    const ASMMDB_ITYPE_FACTORY* factory = registry->get_type_factory(m_device_name.c_str());
    // A missing factory or symbol table falls through to the null test below instead of being
    // dereferenced. This relies on a default ASMMDB_SYMBOL being null; passing that test then
    // proves factory and symbols non-null, and the later lines use both without testing again.
    const ASMMDB_SYMBOLS* symbols = factory ? factory->get_symbols() : nullptr;
    const ASMMDB_SYMBOL device = symbols ? symbols->get_symbol(m_device_name.c_str()) : ASMMDB_SYMBOL();
    if (device.is_null()) MODULE_INTERNAL_ERROR_F("Unknown device_name = %s", m_device_name.c_str());
    m_asmm_type_device = factory->get_device_type(device);
    if (!m_asmm_type_device) MODULE_INTERNAL_ERROR_F("Unknown device_name = %s", m_device_name.c_str());

    // The ICD device and version are symbols of the same table as the device name, so `symbols`
    // also turns them into text.
    const ASMMDB_SYMBOL icd_device = m_asmm_type_device->get_icd_device();
    if (icd_device.is_null()) MODULE_INTERNAL_ERROR("Undefined icd_device");
    m_icd_device = text_or_empty(symbols->get_name(icd_device));

    const ASMMDB_SYMBOL icd_version = m_asmm_type_device->get_icd_version();
    if (icd_version.is_null()) MODULE_INTERNAL_ERROR("Undefined icd_version");
    m_icd_version = text_or_empty(symbols->get_name(icd_version));
}

const ASM2_NSPACES& ASM2_TYPE_DEVICE::get_core_nspaces() const
{
    // Null until init has got past the knob test and found the device type.
    MODULE_ASSERT(m_asmm_type_device != NULL);
    const ASMMDB_ITYPE_SECTOR* core = m_asmm_type_device->get_sector_types().get_type_sector(0, 0);
    // A device type whose core grid has no sector at (0, 0) has no core
    // namespaces to give.
    MODULE_ASSERT(core != NULL);
    return core->get_nspaces();
}

// Goes through the reference overload, so both of its asserts apply here too, and the old contents
// of `nspaces` are replaced, not merged.
void ASM2_TYPE_DEVICE::get_core_nspaces(ASM2_NSPACES& nspaces) const
{
    nspaces = get_core_nspaces();
}

ASM2_IDEVICE* ASM2_TYPE_DEVICE::create_device()
{
    // The first model needs both the brenic family and the asm2_pof knob off. Brenic with the knob
    // on gets the second model, as does any other family, an empty one included.
    if (m_family == "brenic" && !cfg_is_on("asm2_pof", false)) return asm2_device_new(this);
    return asm2_device2_new(this);
}

ASM2_TYPE_DEVICE* asm2_type_device_new(bool load_names, const char* part_name)
{
    // Owned until init has passed: an internal error may stop it by
    // throwing (the stop handler of tests and fuzz targets).
    auto type_device = std::make_unique<ASM2_TYPE_DEVICE>();
    type_device->init(load_names, part_name);
    return type_device.release();
}

// ------------------------------------------------------------- route info

ASM2_IROUTE_INFO* bitforge_create_iroute_info(DYGR_DIE_INFO& die, std::string family, const DEV_DEVICE* device)
{
    // Compared byte for byte: "Brenic" is another family.
    if (family == "brenic") return new ASM2_ROUTE_INFO(die.get_route_info(), die.get_route_asm_info());
    // Chosen by family alone: the asm2_pof knob that create_device asks plays no part here. The
    // device is passed on only in this branch.
    return new ASM2_ROUTE_INFO2(die.get_route_info(), device);
}

namespace {

// The element enum is cut to 16 bits before the comparison, so only its low 16 bits decide.
bool is_route_element_kind(const DYGR_ROUTE_INFO& route_info, std::uint32_t gid)
{
    return static_cast<std::uint16_t>(route_info.get_route_element(gid).get_element_enum()) ==
           ASM2_ROUTE_ELEMENT_KIND;
}

int num_nodes(const DYGR_ROUTE_INFO& route_info, DYGR_GRAPH_TYPE graph_type)
{
    if (graph_type != DYGR_GRAPH_FULL) MODULE_INTERNAL_ERROR("API only available for full graph for now");
    return route_info.get_num_nodes(graph_type);
}

std::uint32_t node_global_id(const DYGR_ROUTE_INFO& route_info, DYGR_GRAPH_TYPE graph_type, int i)
{
    // The call below takes no graph type, so the test has to come first: an index of another graph
    // would otherwise be read as a full-graph index.
    if (graph_type != DYGR_GRAPH_FULL) MODULE_INTERNAL_ERROR("API only available for full graph for now");
    return route_info.get_global_id(i);
}

DYGR_FORWARD_ITERATOR_RANGE<unsigned> gids_of_kind(const DYGR_ROUTE_INFO& route_info)
{
    return route_info.gids(static_cast<DEV_ELEMENT_ENUM>(ASM2_ROUTE_ELEMENT_KIND));
}

// As [[noreturn]], it lets the value-returning stubs below consist of this call alone, without a
// made-up return value.
[[noreturn]] void should_not_reach_here() { MODULE_INTERNAL_ERROR("Should not reach here"); }

}  // namespace

std::uint32_t ASM2_ROUTE_INFO::get_global_id(DYGR_GRAPH_TYPE graph_type, int node_index)
{
    // Unlike get_node_global_id, this hands the graph type to the host and is not limited to the
    // full graph.
    return m_route_info->get_global_id(graph_type, node_index);
}

std::int32_t ASM2_ROUTE_INFO::get_dest_bit_group(std::uint32_t src_gid, std::uint32_t dest_gid)
{
    return m_route_asm_info.get_destination_bit_group(src_gid, dest_gid);
}

std::int32_t ASM2_ROUTE_INFO::get_exclusion_group_count(std::uint32_t gid)
{
    return m_route_asm_info.get_num_exclusion_groups(gid);
}

std::int32_t ASM2_ROUTE_INFO::get_exclusion_bit_group(std::uint32_t gid, std::int32_t i)
{
    return m_route_asm_info.get_exclusion_bit_group(gid, i);
}

std::int32_t ASM2_ROUTE_INFO::get_bits_in_group(std::uint32_t gid, std::int32_t group)
{
    return m_route_asm_info.get_asm_node(gid).get_num_bits_in_group(group);
}

std::int32_t ASM2_ROUTE_INFO::get_flat_address(std::uint32_t gid, std::int32_t group, std::int32_t bit)
{
    // A bit is reached in steps: gid picks the asm node, then group and bit pick one bit in it.
    // get_bits_in_group gives the size of the group.
    return m_route_asm_info.get_asm_node(gid).get_single_bit(group, bit).get_flat_address();
}

bool ASM2_ROUTE_INFO::get_encoded_bit_high(std::uint32_t gid, std::int32_t group, std::int32_t bit)
{
    return m_route_asm_info.get_asm_node(gid).get_single_bit(group, bit).is_encoded_bit_high();
}

bool ASM2_ROUTE_INFO::use_encoded_setting(std::uint32_t gid, std::int32_t group, std::int32_t bit)
{
    return m_route_asm_info.get_asm_node(gid).get_single_bit(group, bit).use_encoded_setting() != 0;
}

bool ASM2_ROUTE_INFO::is_loaded() { return m_route_info->is_loaded() && m_route_asm_info.is_data_loaded(); }

// The && stops at the first failure, so the route asm info is not tried when the route info fails.
// A false result can also mean that only the first table was loaded.
bool ASM2_ROUTE_INFO::load_data() { return m_route_info->load_data() && m_route_asm_info.load_data(""); }

int ASM2_ROUTE_INFO::get_num_nodes(DYGR_GRAPH_TYPE graph_type) { return num_nodes(*m_route_info, graph_type); }

std::uint32_t ASM2_ROUTE_INFO::get_node_global_id(DYGR_GRAPH_TYPE graph_type, int i)
{
    return node_global_id(*m_route_info, graph_type, i);
}

DYGR_FORWARD_ITERATOR_RANGE<unsigned> ASM2_ROUTE_INFO::get_gids_of_kind() { return gids_of_kind(*m_route_info); }

bool ASM2_ROUTE_INFO::is_element_kind(std::uint32_t gid) { return is_route_element_kind(*m_route_info, gid); }

std::string ASM2_ROUTE_INFO::print(std::uint32_t gid) { return m_route_info->get_node_text(gid); }

// The translator belongs to this object, so a pointer from get_vdl_translator must not be used
// after it is gone.
ASM2_ROUTE_INFO2::~ASM2_ROUTE_INFO2() { delete m_translator; }

// Callers must know which implementation they hold: from here to is_element_kind, each query ends
// in an internal error rather than a default value that could pass for real routing data.
std::uint32_t ASM2_ROUTE_INFO2::get_global_id(DYGR_GRAPH_TYPE, int) { should_not_reach_here(); }
std::int32_t ASM2_ROUTE_INFO2::get_dest_bit_group(std::uint32_t, std::uint32_t) { should_not_reach_here(); }
std::int32_t ASM2_ROUTE_INFO2::get_exclusion_group_count(std::uint32_t) { should_not_reach_here(); }
std::int32_t ASM2_ROUTE_INFO2::get_exclusion_bit_group(std::uint32_t, std::int32_t) { should_not_reach_here(); }
std::int32_t ASM2_ROUTE_INFO2::get_bits_in_group(std::uint32_t, std::int32_t) { should_not_reach_here(); }
std::int32_t ASM2_ROUTE_INFO2::get_flat_address(std::uint32_t, std::int32_t, std::int32_t) { should_not_reach_here(); }
bool ASM2_ROUTE_INFO2::get_encoded_bit_high(std::uint32_t, std::int32_t, std::int32_t) { should_not_reach_here(); }
bool ASM2_ROUTE_INFO2::use_encoded_setting(std::uint32_t, std::int32_t, std::int32_t) { should_not_reach_here(); }
DYGR_FORWARD_ITERATOR_RANGE<unsigned> ASM2_ROUTE_INFO2::get_gids_of_kind() { should_not_reach_here(); }
bool ASM2_ROUTE_INFO2::is_element_kind(std::uint32_t) { should_not_reach_here(); }

bool ASM2_ROUTE_INFO2::is_loaded() { return m_route_info->is_loaded(); }
bool ASM2_ROUTE_INFO2::load_data() { return m_route_info->load_data(); }
int ASM2_ROUTE_INFO2::get_num_nodes(DYGR_GRAPH_TYPE graph_type) { return num_nodes(*m_route_info, graph_type); }

std::uint32_t ASM2_ROUTE_INFO2::get_node_global_id(DYGR_GRAPH_TYPE graph_type, int i)
{
    return node_global_id(*m_route_info, graph_type, i);
}

std::string ASM2_ROUTE_INFO2::print(std::uint32_t gid) { return m_route_info->get_node_text(gid); }

// m_device doubles as the "not asked yet" mark. The first call with a device tries one source and
// clears the mark; later calls return the stored pointer at once, unchanged if nothing was
// obtained.
ASM2_IVDL_TRANSLATOR* ASM2_ROUTE_INFO2::get_vdl_translator()
{
    if (m_device == nullptr) return m_translator;
    // Native needs both the knob and the family number. If it is chosen but the host gives no
    // translator, the emulator is not tried instead, because the else belongs to this outer
    // choice.
    const bool native =
        cfg_is_on("msf_use_native_vdl", false) && m_device->get_basic_info().get_family_enum() == 52;
    if (native) {
        if (std::shared_ptr<DYGR_VDL_TRANSLATOR> translator = DYGR_VDL_TRANSLATOR::obtain_translator(m_device)) {
            ASM2_VDL_NATIVE::TRANSLATOR* vdl = asm2_vdl_native_translator_new(translator->get_vdl_translator());
            // The shared pointer moves into the wrapper so that the host's translator outlives
            // `vdl`, which was built on it. The exchange stores the new object before the old one
            // is deleted, so m_translator does not point at freed memory in between.
            delete std::exchange(m_translator, new ASM2_VDL_TRANSLATOR_NATIVE(std::move(translator), vdl));
        }
    } else if (std::shared_ptr<DYGR_VDL::EMULATOR> emulator = DYGR_VDL::EMULATOR::obtain(m_device, true)) {
        delete std::exchange(m_translator, asm2_vdl_translator_new(std::move(emulator)));
    }
    // Asked once, whether or not a translator was obtained.
    m_device = nullptr;
    return m_translator;
}

ASM2_VDL_TRANSLATOR_NATIVE::ASM2_VDL_TRANSLATOR_NATIVE(std::shared_ptr<DYGR_VDL_TRANSLATOR> translator,
                                                       ASM2_VDL_NATIVE::TRANSLATOR* native)
    : m_translator(std::move(translator)), m_native(native)
{
}

// The destructor body runs before the members are destroyed, so m_native is deleted while the host
// translator is still held.
ASM2_VDL_TRANSLATOR_NATIVE::~ASM2_VDL_TRANSLATOR_NATIVE() { delete m_native; }

std::vector<std::uint32_t> ASM2_VDL_TRANSLATOR_NATIVE::get_global_ids(const std::string& uid_name,
                                                                      const std::string&,
                                                                      const std::string& attribute)
{
    // The block type parameter is unused, since the native lookup derives the block from the uid.
    // The result holds one id at most.
    const UTIL::GID64 gid = m_native->find_vdl_gid(uid_name, attribute);
    if (gid == UTIL::GID64_NONE) return {};
    return {m_translator->convert_vdl_gid_to_dev_global_id(gid)};
}

// The native path works with UTIL::GID64 values and not emulator gids, so this call and
// find_vdl_node end in an internal error.
std::uint32_t ASM2_VDL_TRANSLATOR_NATIVE::get_dygr_gid(const DYGR_VDL::EM_GID&) { should_not_reach_here(); }

std::vector<DYGR_VDL::EM_GID> ASM2_VDL_TRANSLATOR_NATIVE::find_vdl_node(const std::string&, const std::string&,
                                                                        const std::string&)
{
    should_not_reach_here();
}
