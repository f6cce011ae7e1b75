/*
 * Turns an instance's uid name and a slash-separated attribute into routing ids, through either
 * the native VDL translator or the VDL emulator. Both work alike: on first use of a block or
 * module they list its paths as escaped names, build a sorted index and keep it beside data held
 * in input order. A lookup then strips trailing components from the attribute until the rest hits
 * the index. The native path accepts only a single hit and yields one gid, while the emulator path
 * follows each hit. A name that cannot be resolved gives an empty result or GID64_NONE, and the
 * reason is printed only in debug mode.
 */
#include "bitforge/asm2_vdl_translate.h"

#include "bitforge/asm2_util.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "support/module_support.h"

#include <cstring>
#include <functional>

namespace {

constexpr const char* kRule = "======================================";

// 64-bit FNV-1a of the emulator gid's eight bytes, as they lie in memory.
std::size_t fnv1a(const DYGR_VDL::EM_GID& gid)
{
    // Serves only the debug print in find_vdl_node. The bytes are taken in memory order, so the
    // number differs between little-endian and big-endian hosts.
    const std::uint64_t value = gid.value();
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char b : bytes) {
        // FNV-1a takes the xor before the multiplication. The product wraps modulo 2^64, which is
        // well defined for unsigned values.
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

// Both overloads serve the debug prints only, as a short number to tell paths and muxes apart.
std::size_t hash_of(const DYGR_VDL::EM_HIER_PATH& path) { return std::hash<DYGR_VDL::EM_HIER_PATH>{}(path); }
std::size_t hash_of(const DYGR_VDL::EM_HIER_ROUTING_MUX& mux)
{
    return std::hash<DYGR_VDL::EM_HIER_ROUTING_MUX>{}(mux);
}

}  // namespace

// For example, "a.b[3]" becomes "a_dot_b_br3_rb". A slash passes unchanged, so a whole path can be
// escaped in one call and keeps its components. The lookups below do not escape the attribute they
// are given, so it must arrive in this form already.
std::string asm2_vdl_escape_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '.')
            out += "_dot_";
        else if (c == '[')
            out += "_br";
        else if (c == ']')
            out += "_rb";
        else
            out += c;
    }
    return out;
}

// ---------------------------------------------------------------- native

namespace ASM2_VDL_NATIVE {

// Builds names and entries in step: position e in one belongs to position e in the other. The
// index leads back to that position, so an entry must be pushed for each name and neither list may
// be reordered alone.
std::unique_ptr<BLOCKS_CACHE> BLOCKS_CACHE::create(bool debug, VDL::ITLBLOCKS& tlblocks, VDL::IPORT_TABLES& ports,
                                                   std::uint32_t tlblock_index, const std::string& module_name)
{
    if (debug) asm2_print_message(2, "BLOCKS_CACHE::create %s ================================", module_name.c_str());
    const VDL::ITLBLOCK& block = tlblocks.get_tlblock(tlblock_index);
    auto cache = std::make_unique<BLOCKS_CACHE>();
    std::vector<std::string> names;
    // Only a hint for reserving memory; both lists grow past it if needed.
    const std::size_t capacity = block.get_capacity_hint();
    names.reserve(capacity);
    cache->entries.reserve(capacity);
    const std::uint32_t count = block.get_attribute_count();
    for (std::uint32_t i = 0; i < count; ++i) {
        const VDL::TLATTRIBUTE& attribute = block.get_attribute(i);
        std::string prefix;
        for (const NS_SYMBOL::SYM& symbol : attribute.get_path()) {
            // The separator goes between components only, so the prefix has no leading slash.
            if (!prefix.empty()) prefix += '/';
            prefix += asm2_vdl_escape_name(symbol.get_name());
        }
        const std::uint32_t nports = ports.get_port_count(attribute.get_key());
        for (std::uint32_t j = 0; j < nports; ++j) {
            const std::int32_t port_id = ports.get_port_id(attribute.get_key(), j);
            for (std::int32_t path_id : ports.get_port_paths(port_id)) {
                const std::vector<std::string>& components = ports.get_path_components(path_id);
                // Every component but the last; a path of one component,
                // or of none, gives the prefix alone.
                std::string name = prefix;
                // Written as k + 1 < size() because size() - 1 would wrap to a huge number for an
                // empty path. With prefix "p" and components "x", "y", "z" the name becomes
                // "p/x/y".
                for (std::size_t k = 0; k + 1 < components.size(); ++k) {
                    name += '/';
                    name += asm2_vdl_escape_name(components[k]);
                }
                // Names may repeat: paths "x/y" and "x/z" under prefix "p" are both stored as
                // "p/x". Such duplicates are kept, and find_attribute then counts the name as
                // ambiguous.
                names.push_back(std::move(name));
                cache->entries.push_back({port_id, static_cast<std::int32_t>(i)});
            }
        }
    }
    if (debug) {
        for (std::size_t e = 0; e < names.size(); ++e)
            asm2_print_message(2, " tl_index, port_index   <%d, %d> = %s", cache->entries[e].tlattribute_index,
                               cache->entries[e].port_id, names[e].c_str());
    }
    cache->index = asm2_make_sorted_name_index(names);
    return cache;
}

// One empty slot per block is made here; each is filled when its block is first asked for. The
// number of slots stays that of construction time.
BLOCKS_CACHE_TABLE::BLOCKS_CACHE_TABLE(bool debug, VDL::ITLBLOCKS& tlblocks)
    : m_debug(debug), m_caches(tlblocks.get_count()), m_tlblocks(tlblocks), m_ports(tlblocks.get_port_tables())
{
}

const BLOCKS_CACHE& BLOCKS_CACHE_TABLE::get(std::uint32_t tlblock_index, const std::string& module_name)
{
    // at() throws for an index past the slots; find_vdl_gid has already tested the index by then.
    // The cache is a separate heap object, so the returned reference stays good while other slots
    // are filled.
    std::unique_ptr<BLOCKS_CACHE>& slot = m_caches.at(tlblock_index);
    if (!slot) slot = BLOCKS_CACHE::create(m_debug, m_tlblocks, m_ports, tlblock_index, module_name);
    return *slot;
}

// Strips one trailing component before each try, so the full name itself is not looked up; the
// stored names lack their last component too. `depth` is the number of tries: with 2, "a/b/c/d"
// tries "a/b/c" and then "a/b".
std::int32_t BLOCKS_CACHE_TABLE::find_attribute(const BLOCKS_CACHE& cache, std::string_view name, int depth) const
{
    for (;; --depth) {
        const std::size_t slash = name.rfind('/');
        // Without a slash there is nothing left to strip, so the search ends even if tries remain.
        if (cache.index.names.empty() || slash == std::string_view::npos) return m_not_found;
        name = name.substr(0, slash);
        const auto [first, last] = asm2_sorted_name_range(cache.index, name);
        // Only a range of exactly one is a hit. Two or more are treated like none, and the search
        // goes on with the shorter name.
        if (last - first == 1) return cache.index.input_by_sorted[first];
        // Tested after the lookup, so a depth of zero or less still gets one try.
        if (depth <= 1) return m_not_found;
    }
}

// The knob is read once, at construction; changing it later does not affect an existing
// translator.
TRANSLATOR::TRANSLATOR(VDL::ITRANSLATE* translate)
    : TRANSLATOR(translate, cfg_is_on("debug_back_routing_translation", false))
{
}

// The host object behind `translate` must stay alive as long as this one, which is why
// ASM2_VDL_TRANSLATOR_NATIVE holds its shared pointer. m_path is one buffer overwritten by each
// lookup, so one translator cannot serve two lookups at the same time.
TRANSLATOR::TRANSLATOR(VDL::ITRANSLATE* translate, bool debug)
    : m_translate(translate),
      m_hierarchy(translate->get_tlblocks().get_hierarchy()),
      m_node_gids(translate->get_node_gids()),
      m_symbols(m_hierarchy.get_symbols()),
      m_caches(debug, translate->get_tlblocks()),
      m_path(m_hierarchy.new_path()),
      m_debug(debug)
{
}

// Goes from the uid to its top-level node, to the node's module, to the module's block, to a
// cached attribute and port, and from there to the port's gid. A name that is not found returns
// GID64_NONE, whereas a module without a valid block index is an internal error.
UTIL::GID64 TRANSLATOR::find_vdl_gid(const std::string& uid_name, const std::string& attribute)
{
    UTIL::GID64 result = UTIL::GID64_NONE;
    if (m_debug) {
        asm2_print_message(2, "%s", kRule);
        asm2_print_message(2, "find_vdl_gid (%s, %s)", uid_name.c_str(), attribute.c_str());
    }
    VDL::ITLBLOCKS& tlblocks = m_translate->get_tlblocks();
    const VDL::NODE node = tlblocks.get_top_level_node(m_symbols.get_symbol(uid_name));
    if (node == VDL::NODE_NONE) {
        if (m_debug)
            asm2_print_message(2, "find_vdl_gid: Unable to find top-level node for uid: %s", uid_name.c_str());
        return result;
    }
    // Also fills m_path with the node's path, which the debug print below relies on.
    const std::int32_t module_index = m_hierarchy.get_module_index(node, *m_path);
    if (module_index == -1) {
        if (m_debug)
            asm2_print_message(2, "find_vdl_gid: Unable to find path for node: %llu",
                               static_cast<unsigned long long>(node));
        return result;
    }
    const VDL::MODULE module = m_symbols.get_module(module_index);
    const std::string& module_name = module.get_symbol().get_name();
    if (m_debug) {
        asm2_print_message(2, "find_vdl_gid: vdl_node_str = %s", util_path_to_string(*m_path).c_str());
        asm2_print_message(2, "find_vdl_gid: module = %s", module_name.c_str());
    }
    // An index past the slots counted at construction is no valid block
    // either: it is never read.
    const std::uint32_t tlblock_index = tlblocks.get_tlblock_index(module);
    if (tlblock_index == VDL::ITLBLOCKS::TLBLOCK_INDEX_INVALID || tlblock_index >= m_caches.size())
        MODULE_INTERNAL_ERROR("tlblock_index != ITLBLOCKS::TLBLOCK_INDEX_INVALID");
    const BLOCKS_CACHE& cache = m_caches.get(tlblock_index, module_name);
    // A depth of 2 drops one trailing component of the attribute, or two if the first try has no
    // single hit.
    const std::int32_t k = m_caches.find_attribute(cache, attribute, 2);
    // find_attribute reports a miss through its m_not_found member, so that member and this
    // constant must agree.
    if (k == ASM2_VDL_NOT_FOUND_INDEX) {
        if (m_debug) asm2_print_message(2, "find_vdl_gid: Unable to find attribute %s", attribute.c_str());
        return result;
    }
    // k is an input position, not a sorted one, so it indexes entries directly.
    const BLOCKS_CACHE::ENTRY entry = cache.entries[static_cast<std::size_t>(k)];
    const VDL::TLATTRIBUTE& tlattribute =
        tlblocks.get_tlblock(tlblock_index).get_attribute(static_cast<std::uint32_t>(entry.tlattribute_index));
    // The cache holds nothing about the instance, so instances of the same block can share it. The
    // instance comes in here through `node`: with node 1000 and a subnode offset of 24, the port
    // is looked up at 1024.
    const VDL::NODE port_node =
        m_hierarchy.get_node(tlattribute.get_kind(), node + tlattribute.get_subnode_offset(), entry.port_id);
    result = m_node_gids.get_gid(port_node);
    if (m_debug) {
        asm2_print_message(2, "find_vdl_gid: tlattribute_index = %d", entry.tlattribute_index);
        asm2_print_message(2, "find_vdl_gid: port_index = %d", entry.port_id);
        asm2_print_message(2, "find_vdl_gid: node = %llu", static_cast<unsigned long long>(node));
        asm2_print_message(2, "find_vdl_gid: subnode = %llu",
                           static_cast<unsigned long long>(tlattribute.get_subnode_offset()));
        // Overwrites the instance's path in m_path with the port's path; the instance's path has
        // already been printed by now.
        m_hierarchy.get_module_index(port_node, *m_path);
        asm2_print_message(2, "find_vdl_gid: vdl_port_node_str = %s", util_path_to_string(*m_path).c_str());
        asm2_print_message(2, "find_vdl_gid: vdl_gid = %zu", static_cast<std::size_t>(result));
    }
    return result;
}

}  // namespace ASM2_VDL_NATIVE

ASM2_VDL_NATIVE::TRANSLATOR* asm2_vdl_native_translator_new(VDL::ITRANSLATE* vdl_translator)
{
    // Tested here because the constructor dereferences the pointer in its initializer list, before
    // its body could check anything.
    if (vdl_translator == nullptr) MODULE_INTERNAL_ERROR("vdl_translator");
    return new ASM2_VDL_NATIVE::TRANSLATOR(vdl_translator);
}

// ---------------------------------------------------------------- emulator

namespace ASM2_VDL {

// Affects speed only: the table starts with at least 8 buckets and grows once it would hold more
// than one entry per bucket on average.
HIERARCHY_RE_CACHE::HIERARCHY_RE_CACHE() : muxes(8) { muxes.max_load_factor(1.0f); }

// Collects each path of each routing mux of the module. names and paths run in step, so an index
// hit leads to a path, and `muxes` then leads from the path to its mux. A module that yields no
// named path gives null instead of an empty cache.
std::unique_ptr<HIERARCHY_RE_CACHE> HIERARCHY_RE_CACHE::create(bool debug, const DYGR_VDL::HIERARCHY_API& api,
                                                               const std::string& module)
{
    if (debug) asm2_print_message(2, "HIERARCHY_RE_CACHE::create %s ================================", module.c_str());
    auto cache = std::make_unique<HIERARCHY_RE_CACHE>();
    std::vector<std::string> names;
    names.reserve(2000);
    const std::vector<DYGR_VDL::EM_HIER_ROUTING_MUX> muxes = api.routing_muxes(module);
    for (const DYGR_VDL::EM_HIER_ROUTING_MUX& mux : muxes) {
        for (const DYGR_VDL::EM_HIER_PATH& path : api.mux_paths(mux)) {
            std::string name = asm2_vdl_escape_name(api.path_to_mux(path));
            // Skipped before anything is pushed, so names and paths keep the same length.
            if (name.empty()) continue;
            names.push_back(std::move(name));
            cache->paths.push_back(path);
            cache->muxes.emplace(path, mux);
        }
    }
    if (cache->paths.empty()) {
        if (debug) asm2_print_message(2, "  has no hierarchical muxes");
        return nullptr;
    }
    if (debug) {
        asm2_print_message(2, "  has %zu hierarchical paths for %zu hierarchical muxes:", names.size(), muxes.size());
        for (std::size_t i = 0; i < cache->paths.size(); ++i) {
            const auto [first, last] = cache->muxes.equal_range(cache->paths[i]);
            for (auto it = first; it != last; ++it)
                asm2_print_message(2, "  hmux, hpath   <%zu, %zu> = %s", hash_of(it->second),
                                   hash_of(cache->paths[i]), names[i].c_str());
        }
    }
    cache->index = asm2_make_sorted_name_index(names);
    return cache;
}

const HIERARCHY_RE_CACHE* HIERARCHY_CACHE_MAP::get(const std::string& module)
{
    auto it = m_caches.find(module);
    // A null result is stored as well, so a module without muxes is scanned only once. The caller
    // gets a borrowed pointer that lives as long as this map's entry.
    if (it == m_caches.end()) it = m_caches.emplace(module, HIERARCHY_RE_CACHE::create(m_debug, m_api, module)).first;
    return it->second.get();
}

// Unlike the native find_attribute, it returns all hits of a level as input positions. It stops at
// the first level that has one, so the longest matching name wins. With depth 3, "a/b/c/d" tries
// "a/b/c", "a/b" and "a" in turn.
std::vector<std::int32_t> HIERARCHY_CACHE_MAP::find_prefix(const HIERARCHY_RE_CACHE& cache, std::string_view name,
                                                           int depth) const
{
    std::vector<std::int32_t> result;
    for (;; --depth) {
        const std::size_t slash = name.rfind('/');
        if (cache.index.names.empty() || slash == std::string_view::npos) return result;
        name = name.substr(0, slash);
        const auto [first, last] = asm2_sorted_name_range(cache.index, name);
        for (std::size_t s = first; s < last; ++s) result.push_back(cache.index.input_by_sorted[s]);
        if (!result.empty() || depth <= 1) return result;
    }
}

TRANSLATOR::TRANSLATOR(std::shared_ptr<DYGR_VDL::EMULATOR> emulator)
    : TRANSLATOR(std::move(emulator), cfg_is_on("debug_regions_routing_translation", false))
{
}

// The parameter is moved from in the first initializer, so the following ones read the emulator
// through the member. m_emulator must therefore be declared before the members built from it.
TRANSLATOR::TRANSLATOR(std::shared_ptr<DYGR_VDL::EMULATOR> emulator, bool debug)
    : m_emulator(std::move(emulator)),
      m_hierarchy_api(m_emulator->get_hierarchy_api()),
      m_node_api(m_emulator->get_node_api()),
      m_caches(m_hierarchy_api, debug),
      m_debug(debug)
{
}

// Each hit goes from path to mux to hierarchy node to emulator gid. One that fails a step is
// skipped and the others go on, so the result can be shorter than the list of hits. Equal gids are
// not merged.
std::vector<DYGR_VDL::EM_GID> TRANSLATOR::find_vdl_node(const std::string& uid_name, const std::string& block_type,
                                                        const std::string& attribute)
{
    std::vector<DYGR_VDL::EM_GID> result;
    if (m_debug) {
        asm2_print_message(2, "%s", kRule);
        asm2_print_message(2, "find_vdl_node (%s, %s)", uid_name.c_str(), attribute.c_str());
    }
    // The block type serves as the module name, so instances of one module share a cache.
    const HIERARCHY_RE_CACHE* cache = m_caches.get(block_type);
    if (cache == nullptr) {
        if (m_debug) asm2_print_message(2, "find_vdl_node: The module %s has no routing muxes", block_type.c_str());
        return result;
    }
    // One try more than on the native path: up to three trailing components may be dropped.
    const std::vector<std::int32_t> indexes = m_caches.find_prefix(*cache, attribute, 3);
    if (indexes.empty()) {
        if (m_debug) asm2_print_message(2, "find_vdl_node: Unable to find prefix for attribute %s", attribute.c_str());
        return result;
    }
    for (std::int32_t i : indexes) {
        const DYGR_VDL::EM_HIER_PATH& path = cache->paths[static_cast<std::size_t>(i)];
        if (!path.valid()) {
            if (m_debug) {
                // index.names is in sorted order while i is an input position, so sorted_by_input
                // has to translate. For input "b", "a" the sorted list is "a", "b", and input 0 is
                // found at sorted place 1.
                const std::string& name =
                    cache->index.names[static_cast<std::size_t>(cache->index.sorted_by_input[static_cast<std::size_t>(i)])];
                asm2_print_message(2, "find_vdl_node: Unable to map path %s to a routing hpath", name.c_str());
            }
            continue;
        }
        auto found = cache->muxes.find(path);
        if (found == cache->muxes.end()) {
            if (m_debug)
                asm2_print_message(2, "find_vdl_node: Unable to map hpath (%zu: %s) to a routing hmux", hash_of(path),
                                   m_hierarchy_api.path_to_mux(path).c_str());
            continue;
        }
        const DYGR_VDL::EM_HIER_ROUTING_MUX mux = found->second;
        // The cached mux belongs to the module; uid_name ties it to one instance here.
        const DYGR_VDL::EM_HIER_NODE node = m_hierarchy_api.get_hier_node(uid_name, mux);
        if (!node.valid()) {
            if (m_debug)
                asm2_print_message(2, "find_vdl_node: Unable to get hierarchy node for hmux %zu", hash_of(mux));
            continue;
        }
        const DYGR_VDL::EM_GID gid = m_node_api.get_emulator_gid(node);
        if (m_debug) {
            asm2_print_message(2, "find_vdl_node: prefix_index = %d", i);
            asm2_print_message(2, "find_vdl_node: hpath = %zu : %s", hash_of(path),
                               m_hierarchy_api.path_to_mux(path).c_str());
            asm2_print_message(2, "find_vdl_node: hmux hash = %zu", hash_of(mux));
            const auto [inst, port] = m_node_api.get_inst_port_pair(node);
            asm2_print_message(2, "find_vdl_node: vdl_node_str = %s:%s", inst.c_str(), port.c_str());
            if (!gid.valid())
                asm2_print_message(2, "find_vdl_node: Unable to find vdl_gid");
            else
                asm2_print_message(2, "find_vdl_node: vdl_gid hash = %zu", fnv1a(gid));
        }
        // Stands outside the debug block, so an invalid gid is dropped whether or not its message
        // was printed.
        if (gid.valid()) result.push_back(gid);
    }
    return result;
}

std::vector<std::uint32_t> TRANSLATOR::get_global_ids(const std::string& uid_name, const std::string& block_type,
                                                      const std::string& attribute)
{
    std::vector<std::uint32_t> result;
    // The returned vector is a temporary that the range-for keeps alive until the loop ends, so
    // the references into it stay valid.
    for (const DYGR_VDL::EM_GID& gid : find_vdl_node(uid_name, block_type, attribute)) {
        const std::uint32_t dev_gid = m_emulator->get_dygr_gid(gid);
        // An emulator gid can lack a device id; it is left out, so callers get usable ids only.
        if (dev_gid != DEV_ILLEGAL_GLOBAL_ID) result.push_back(dev_gid);
    }
    return result;
}

// Passes the emulator's answer on unfiltered, so here the caller has to test for
// DEV_ILLEGAL_GLOBAL_ID, which get_global_ids does itself.
std::uint32_t TRANSLATOR::get_dygr_gid(const DYGR_VDL::EM_GID& gid) { return m_emulator->get_dygr_gid(gid); }

}  // namespace ASM2_VDL

ASM2_VDL::TRANSLATOR* asm2_vdl_translator_new(std::shared_ptr<DYGR_VDL::EMULATOR> vdl_emulator)
{
    // Tested before construction, since the constructor's initializer list already calls through
    // the pointer.
    if (!vdl_emulator) MODULE_INTERNAL_ERROR("vdl_emulator");
    return new ASM2_VDL::TRANSLATOR(std::move(vdl_emulator));
}
