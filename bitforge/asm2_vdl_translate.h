#pragma once
// Routing-graph translation: the routing-graph nodes of a configuration bit
// named in design terms (a block instance's uid name, its block type (the
// module) and an attribute name under it).
//
// Two translators:
// - the native translator (ASM2_VDL_NATIVE::TRANSLATOR) over the
//   design-language translator (netlang's VDL::ITRANSLATE): one
//   design-language gid of (uid name, attribute name);
// - the emulator translator (ASM2_VDL::TRANSLATOR) over the routing graph's
//   design-language emulator (routeemul's DYGR_VDL::EMULATOR): the
//   emulator gids and routing-graph gids of (uid name, module, attribute).
//
// Both match the attribute name, cut back at its last "/" (and again, up
// to two prefixes for the native one, three for the emulator one), against
// names built from the design-language hierarchy. The names are built
// lazily into caches, once per top-level block (native) or per module
// (emulator), over a sorted name index, looked up by bisection and kept for
// the translator's lifetime. Names are escaped: "." -> "_dot_",
// "[" -> "_br", "]" -> "_rb".
//
// The debug knobs ("debug_back_routing_translation" for the native
// translator, "debug_regions_routing_translation" for the emulator one) are
// read once, when the translator is made; with them on, the lookups and
// cache builds print debug lines at level 2.
//
// Callers use one translator on one thread.
#include "bitforge/asm2_sorted_name_index.h"
#include "netlang/netlang.h"
#include "routeemul/routeemul.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The escaped form of a design-language name.
std::string asm2_vdl_escape_name(std::string_view name);

// The index that marks a failed name match.
constexpr std::int32_t ASM2_VDL_NOT_FOUND_INDEX = 2147483647;

class ASM2_IVDL_TRANSLATOR {
public:
    virtual ~ASM2_IVDL_TRANSLATOR() = default;
    // The routing-graph gids of a block instance's attribute (possibly
    // none, possibly several and repeated).
    virtual std::vector<std::uint32_t> get_global_ids(const std::string& uid_name, const std::string& block_type,
                                                      const std::string& attribute) = 0;
    // The routing-graph gid of an emulator gid; DEV_ILLEGAL_GLOBAL_ID when
    // there is none.
    virtual std::uint32_t get_dygr_gid(const DYGR_VDL::EM_GID& gid) = 0;
    // The emulator gids of a block instance's attribute.
    virtual std::vector<DYGR_VDL::EM_GID> find_vdl_node(const std::string& uid_name, const std::string& block_type,
                                                        const std::string& attribute) = 0;
};

class ASM2_IVDL_NATIVE_TRANSLATOR {
public:
    virtual ~ASM2_IVDL_NATIVE_TRANSLATOR() = default;
    // The design-language gid of a block instance's attribute; all bits set
    // when not found.
    virtual UTIL::GID64 find_vdl_gid(const std::string& uid_name, const std::string& attribute) = 0;
};

namespace ASM2_VDL_NATIVE {

// The names of one top-level block: for every attribute, port and port
// path, the attribute's escaped path joined with "/", followed by "/" and
// each escaped path component but the last.
struct BLOCKS_CACHE {
    struct ENTRY {
        std::int32_t port_id;
        std::int32_t tlattribute_index;
    };
    ASM2_SORTED_NAME_INDEX index;
    std::vector<ENTRY> entries;  // by input index

    static std::unique_ptr<BLOCKS_CACHE> create(bool debug, VDL::ITLBLOCKS& tlblocks, VDL::IPORT_TABLES& ports,
                                                std::uint32_t tlblock_index, const std::string& module_name);
};

// One cache slot per top-level block (counted at construction).
class BLOCKS_CACHE_TABLE {
public:
    BLOCKS_CACHE_TABLE(bool debug, VDL::ITLBLOCKS& tlblocks);
    // The number of slots.
    std::size_t size() const { return m_caches.size(); }
    // The cache of a top-level block (below size()), built on first use.
    const BLOCKS_CACHE& get(std::uint32_t tlblock_index, const std::string& module_name);
    // The input index of the name matching the attribute name cut at its
    // last "/" (unique matches only), trying `depth` prefixes; the
    // not-found index otherwise.
    std::int32_t find_attribute(const BLOCKS_CACHE& cache, std::string_view name, int depth) const;

private:
    bool m_debug;
    std::vector<std::unique_ptr<BLOCKS_CACHE>> m_caches;
    VDL::ITLBLOCKS& m_tlblocks;
    VDL::IPORT_TABLES& m_ports;
    const std::int32_t m_not_found = ASM2_VDL_NOT_FOUND_INDEX;
};

class TRANSLATOR final : public ASM2_IVDL_NATIVE_TRANSLATOR {
public:
    explicit TRANSLATOR(VDL::ITRANSLATE* translate);
    UTIL::GID64 find_vdl_gid(const std::string& uid_name, const std::string& attribute) override;

private:
    TRANSLATOR(VDL::ITRANSLATE* translate, bool debug);

    VDL::ITRANSLATE* m_translate;
    UTIL::IHIERARCHY& m_hierarchy;
    VDL::INODE_GIDS& m_node_gids;
    VDL::ISYMBOLS& m_symbols;
    BLOCKS_CACHE_TABLE m_caches;
    std::unique_ptr<UTIL::IHIERARCHY::IPATH> m_path;
    bool m_debug;
};

}  // namespace ASM2_VDL_NATIVE

namespace ASM2_VDL {

// The escaped names of one module's hierarchical mux paths.
struct HIERARCHY_RE_CACHE {
    ASM2_SORTED_NAME_INDEX index;
    std::vector<DYGR_VDL::EM_HIER_PATH> paths;  // by input index
    std::unordered_multimap<DYGR_VDL::EM_HIER_PATH, DYGR_VDL::EM_HIER_ROUTING_MUX> muxes;

    HIERARCHY_RE_CACHE();
    // Null when the module has no named hierarchical paths.
    static std::unique_ptr<HIERARCHY_RE_CACHE> create(bool debug, const DYGR_VDL::HIERARCHY_API& api,
                                                      const std::string& module);
};

// One cache per module name, built on first use (a module without
// hierarchical routing muxes is remembered as having none).
class HIERARCHY_CACHE_MAP {
public:
    HIERARCHY_CACHE_MAP(const DYGR_VDL::HIERARCHY_API& api, bool debug) : m_api(api), m_debug(debug) {}
    // The module's cache; null when it has none.
    const HIERARCHY_RE_CACHE* get(const std::string& module);
    // The input indexes, in sorted order, of all names equal to the name
    // cut at its last "/", trying `depth` prefixes.
    std::vector<std::int32_t> find_prefix(const HIERARCHY_RE_CACHE& cache, std::string_view name, int depth) const;

private:
    const DYGR_VDL::HIERARCHY_API& m_api;
    std::map<std::string, std::unique_ptr<HIERARCHY_RE_CACHE>, std::less<>> m_caches;
    // Its lookups answer lists, so a failed match is the empty list.
    [[maybe_unused]] const std::int32_t m_not_found = ASM2_VDL_NOT_FOUND_INDEX;
    bool m_debug;
};

class TRANSLATOR final : public ASM2_IVDL_TRANSLATOR {
public:
    explicit TRANSLATOR(std::shared_ptr<DYGR_VDL::EMULATOR> emulator);
    std::vector<std::uint32_t> get_global_ids(const std::string& uid_name, const std::string& block_type,
                                              const std::string& attribute) override;
    std::uint32_t get_dygr_gid(const DYGR_VDL::EM_GID& gid) override;
    std::vector<DYGR_VDL::EM_GID> find_vdl_node(const std::string& uid_name, const std::string& block_type,
                                                const std::string& attribute) override;

private:
    TRANSLATOR(std::shared_ptr<DYGR_VDL::EMULATOR> emulator, bool debug);

    std::shared_ptr<DYGR_VDL::EMULATOR> m_emulator;
    DYGR_VDL::HIERARCHY_API m_hierarchy_api;
    DYGR_VDL::NODE_API m_node_api;
    HIERARCHY_CACHE_MAP m_caches;
    bool m_debug;
};

}  // namespace ASM2_VDL

// A new native translator over a design-language translator (borrowed);
// null is the internal error "vdl_translator".
ASM2_VDL_NATIVE::TRANSLATOR* asm2_vdl_native_translator_new(VDL::ITRANSLATE* vdl_translator);
// A new emulator translator that shares the emulator; null is the internal
// error "vdl_emulator".
ASM2_VDL::TRANSLATOR* asm2_vdl_translator_new(std::shared_ptr<DYGR_VDL::EMULATOR> vdl_emulator);
