#pragma once
// routeemul: the routing graph's design-language emulator and its
// design-language translator, as the routing-graph translation sees them.
//
// The emulator (DYGR_VDL::EMULATOR) answers, per module name, the
// hierarchical routing muxes, the hierarchical paths of each mux with
// their names, the hierarchy node of a (uid name, mux) pair, each node's
// emulator gid and instance/port pair, and the routing-graph gid of an
// emulator gid. DYGR_VDL_TRANSLATOR holds a design-language translator
// (netlang's VDL::ITRANSLATE) and converts its gids to routing-graph gids.
//
// The stand-in is an in-memory model filled by DYGR_VDL::EMULATOR_BUILDER;
// it reads no file. Both are found through a registry keyed by the device
// (partcatalog's DEV_DEVICE), which tests and host programs fill. Unknown
// names answer nothing; a mux, path or node the model does not hold is the
// internal error "ROUTEEMUL: ..." naming it (module tag "ROUTEEMUL"). The
// emulator counts the calls of its operations (call_count, by
// "CLASS::operation"), so a test sees how often a cache was built from it.
#include "hostsim_api.h"
#include "netlang/netlang.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class DEV_DEVICE;

namespace DYGR_VDL {

// A gid of the emulator's graph (eight bytes); all bits set is not valid.
class EM_GID {
public:
    EM_GID() = default;
    explicit EM_GID(std::uint64_t value) : m_value(value) {}
    bool valid() const { return m_value != ~std::uint64_t{0}; }
    std::uint64_t value() const { return m_value; }
    bool operator==(const EM_GID&) const = default;

private:
    std::uint64_t m_value = ~std::uint64_t{0};
};

// A node of the emulator's hierarchy; the default one is not valid.
class EM_HIER_NODE {
public:
    EM_HIER_NODE() = default;
    explicit EM_HIER_NODE(std::uint32_t id) : m_id(id) {}
    bool valid() const { return m_id != ~std::uint32_t{0}; }
    std::uint32_t id() const { return m_id; }
    bool operator==(const EM_HIER_NODE&) const = default;

private:
    std::uint32_t m_id = ~std::uint32_t{0};
};

// A hierarchical path of a routing mux. Its validity is its own: the model
// may hold a path that is not valid but still has a name.
class EM_HIER_PATH {
public:
    EM_HIER_PATH() = default;
    EM_HIER_PATH(std::uint32_t id, bool valid) : m_id(id), m_valid(valid) {}
    bool valid() const { return m_valid; }
    std::uint32_t id() const { return m_id; }
    bool operator==(const EM_HIER_PATH&) const = default;

private:
    std::uint32_t m_id = ~std::uint32_t{0};
    bool m_valid = false;
};

// A hierarchical routing mux.
class EM_HIER_ROUTING_MUX {
public:
    EM_HIER_ROUTING_MUX() = default;
    explicit EM_HIER_ROUTING_MUX(std::uint32_t id) : m_id(id) {}
    std::uint32_t id() const { return m_id; }
    bool operator==(const EM_HIER_ROUTING_MUX&) const = default;

private:
    std::uint32_t m_id = ~std::uint32_t{0};
};

struct EMULATOR_DATA;

class HOST_API HIERARCHY_API {
public:
    HIERARCHY_API() = default;
    // The hierarchical routing muxes of a module, in order; none for a
    // module the model does not know.
    std::vector<EM_HIER_ROUTING_MUX> routing_muxes(const std::string& module) const;
    // The hierarchical paths of a mux, in order.
    std::vector<EM_HIER_PATH> mux_paths(EM_HIER_ROUTING_MUX mux) const;
    // The name of a path ("" when it has none).
    std::string path_to_mux(EM_HIER_PATH path) const;
    // The hierarchy node of a block instance (uid name) at a mux; not valid
    // when there is none.
    EM_HIER_NODE get_hier_node(const std::string& uid_name, EM_HIER_ROUTING_MUX mux) const;

private:
    friend class EMULATOR;
    explicit HIERARCHY_API(const EMULATOR_DATA* data) : m_data(data) {}
    const EMULATOR_DATA* m_data = nullptr;
};

class HOST_API NODE_API {
public:
    NODE_API() = default;
    // The emulator gid of a node (possibly not valid).
    EM_GID get_emulator_gid(EM_HIER_NODE node) const;
    // The instance and port names of a node.
    std::pair<std::string, std::string> get_inst_port_pair(EM_HIER_NODE node) const;

private:
    friend class EMULATOR;
    explicit NODE_API(const EMULATOR_DATA* data) : m_data(data) {}
    const EMULATOR_DATA* m_data = nullptr;
};

class HOST_API EMULATOR {
public:
    // Makes a device's emulator when it is first obtained; may answer null.
    using SOURCE = std::function<std::shared_ptr<EMULATOR>()>;

    explicit EMULATOR(std::unique_ptr<EMULATOR_DATA> data);
    ~EMULATOR();
    EMULATOR(const EMULATOR&) = delete;
    EMULATOR& operator=(const EMULATOR&) = delete;

    // The registry: the emulator already made for the device; when none
    // was made yet and `load` is true, the one made now from the device's
    // source (at most once per registration; every later caller shares
    // it). Null for a device without a source, or without a made emulator
    // when `load` is false.
    static std::shared_ptr<EMULATOR> obtain(const DEV_DEVICE* device, bool load);
    // Registers the device's source, forgetting any emulator made before.
    static void register_source(const DEV_DEVICE* device, SOURCE source);
    // Forgets the device's source and emulator.
    static void unregister(const DEV_DEVICE* device);

    HIERARCHY_API get_hierarchy_api() const;
    NODE_API get_node_api() const;
    // The routing-graph gid of an emulator gid; DEV_ILLEGAL_GLOBAL_ID when
    // it has none.
    std::uint32_t get_dygr_gid(const EM_GID& gid) const;

    int call_count(std::string_view operation) const;

private:
    std::unique_ptr<EMULATOR_DATA> m_data;
};

class HOST_API EMULATOR_BUILDER {
public:
    EMULATOR_BUILDER();
    ~EMULATOR_BUILDER();
    EMULATOR_BUILDER(const EMULATOR_BUILDER&) = delete;
    EMULATOR_BUILDER& operator=(const EMULATOR_BUILDER&) = delete;

    // A new routing mux of the module (muxes of a module keep this order).
    EM_HIER_ROUTING_MUX mux(const std::string& module);
    // A new path with this name, listed under the mux.
    EM_HIER_PATH path(EM_HIER_ROUTING_MUX mux, const std::string& name, bool valid = true);
    // Lists an existing path under a mux too.
    void add_path(EM_HIER_ROUTING_MUX mux, EM_HIER_PATH path);
    // A new node of a block instance at a mux, with its instance and port
    // names and its emulator gid (possibly not valid).
    EM_HIER_NODE node(const std::string& uid_name, EM_HIER_ROUTING_MUX mux, const std::string& inst,
                      const std::string& port, EM_GID gid);
    // The routing-graph gid of an emulator gid.
    void dygr_gid(EM_GID gid, std::uint32_t dev_gid);

    // Hands the model over; the builder starts empty again.
    std::shared_ptr<EMULATOR> build();

private:
    std::unique_ptr<EMULATOR_DATA> m_data;
};

}  // namespace DYGR_VDL

template <>
struct std::hash<DYGR_VDL::EM_HIER_PATH> {
    std::size_t operator()(const DYGR_VDL::EM_HIER_PATH& p) const noexcept
    {
        return std::hash<std::uint64_t>{}((std::uint64_t{p.id()} << 1) | (p.valid() ? 1u : 0u));
    }
};

template <>
struct std::hash<DYGR_VDL::EM_HIER_ROUTING_MUX> {
    std::size_t operator()(const DYGR_VDL::EM_HIER_ROUTING_MUX& m) const noexcept
    {
        return std::hash<std::uint32_t>{}(m.id());
    }
};

// The routing graph's design-language translator of a device.
class HOST_API DYGR_VDL_TRANSLATOR {
public:
    DYGR_VDL_TRANSLATOR(std::shared_ptr<VDL::ITRANSLATE> translate,
                        std::unordered_map<UTIL::GID64, std::uint32_t> dev_gids);

    // The registry: the translator registered for the device; null when none.
    static std::shared_ptr<DYGR_VDL_TRANSLATOR> obtain_translator(const DEV_DEVICE* device);
    // Registers the device's translator; null forgets it.
    static void register_translator(const DEV_DEVICE* device, std::shared_ptr<DYGR_VDL_TRANSLATOR> translator);

    VDL::ITRANSLATE* get_vdl_translator() const { return m_translate.get(); }
    // The routing-graph gid of a design-language gid; DEV_ILLEGAL_GLOBAL_ID
    // when it has none.
    std::uint32_t convert_vdl_gid_to_dev_global_id(UTIL::GID64 gid) const;

private:
    std::shared_ptr<VDL::ITRANSLATE> m_translate;
    std::unordered_map<UTIL::GID64, std::uint32_t> m_dev_gids;
};
