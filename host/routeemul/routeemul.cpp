/*
 * Holds routing models in memory, answers queries on them, and keeps a registry that maps a device
 * to its emulator and its translator. An EMULATOR_BUILDER fills an EMULATOR_DATA, and build()
 * moves it into an EMULATOR, whose HIERARCHY_API and NODE_API objects read it through a plain
 * pointer. Mux, path and node handles carry an index into that model's vectors, so a handle has
 * meaning only with the model that issued it. One mutex guards the registry for emulators and
 * translators alike.
 */
#include "routeemul/routeemul.h"

#include "noticeboard/noticeboard.h"
#include "partcatalog/partcatalog.h"

#include <map>
#include <mutex>

namespace DYGR_VDL {

struct EMULATOR_DATA {
    struct PATH_REC {
        std::string name;
        bool valid = true;
    };
    struct NODE_REC {
        std::string inst;
        std::string port;
        EM_GID gid;
    };

    std::map<std::string, std::vector<EM_HIER_ROUTING_MUX>, std::less<>> module_muxes;
    std::vector<std::vector<EM_HIER_PATH>> mux_paths;  // by mux id
    std::vector<PATH_REC> paths;                       // by path id
    std::map<std::pair<std::string, std::uint32_t>, EM_HIER_NODE> hier_nodes;
    std::vector<NODE_REC> nodes;  // by node id
    std::unordered_map<std::uint64_t, std::uint32_t> dygr_gids;
    // Mutable so that the const query methods can count themselves. The keys are views, not
    // copies, which holds because count() is given string literals here.
    mutable std::map<std::string_view, int> calls;

    void count(std::string_view operation) const { ++calls[operation]; }

    [[noreturn]] static void fail(const std::string& text)
    {
        const std::string message = "ROUTEEMUL: " + text;
        MSG_INTERNAL_ERROR::report(message.c_str(), "ROUTEEMUL", __FILE__, __LINE__);
        MSG_INTERNAL_ERROR::stop();
    }
    // Ids are vector positions, so with 3 paths id 2 passes and id 3 stops. A default-made handle
    // has id 4294967295 and fails against a vector shorter than that.
    static void check(std::uint32_t id, std::size_t size, const char* what)
    {
        if (id >= size)
            fail(std::string("no ") + what + " " + std::to_string(id) + " (the model holds " + std::to_string(size) +
                 ")");
    }
    // get_hier_node() and several builder methods call this for its check alone and drop the
    // result, to reject an unknown mux before they go on.
    const std::vector<EM_HIER_PATH>& paths_of(EM_HIER_ROUTING_MUX mux) const
    {
        check(mux.id(), mux_paths.size(), "routing mux");
        return mux_paths[mux.id()];
    }
    const PATH_REC& path(EM_HIER_PATH p) const
    {
        check(p.id(), paths.size(), "hierarchical path");
        return paths[p.id()];
    }
    const NODE_REC& node(EM_HIER_NODE n) const
    {
        check(n.id(), nodes.size(), "hierarchy node");
        return nodes[n.id()];
    }
};

namespace {

struct REGISTRY {
    std::mutex mutex;
    struct ENTRY {
        EMULATOR::SOURCE source;
        // Records that the source was taken, whether or not it gave an emulator: a source that
        // answers null is not run again until the device is registered anew.
        bool made = false;
        std::shared_ptr<EMULATOR> emulator;
    };
    std::map<const DEV_DEVICE*, ENTRY> emulators;
    std::map<const DEV_DEVICE*, std::shared_ptr<DYGR_VDL_TRANSLATOR>> translators;
};

REGISTRY& registry()
{
    // Built on the first call, so code that registers from another file's static initializer finds
    // the maps ready.
    static REGISTRY r;
    return r;
}

}  // namespace

std::vector<EM_HIER_ROUTING_MUX> HIERARCHY_API::routing_muxes(const std::string& module) const
{
    m_data->count("HIERARCHY_API::routing_muxes");
    auto it = m_data->module_muxes.find(module);
    return it == m_data->module_muxes.end() ? std::vector<EM_HIER_ROUTING_MUX>{} : it->second;
}

std::vector<EM_HIER_PATH> HIERARCHY_API::mux_paths(EM_HIER_ROUTING_MUX mux) const
{
    m_data->count("HIERARCHY_API::mux_paths");
    return m_data->paths_of(mux);
}

std::string HIERARCHY_API::path_to_mux(EM_HIER_PATH path) const
{
    m_data->count("HIERARCHY_API::path_to_mux");
    return m_data->path(path).name;
}

EM_HIER_NODE HIERARCHY_API::get_hier_node(const std::string& uid_name, EM_HIER_ROUTING_MUX mux) const
{
    m_data->count("HIERARCHY_API::get_hier_node");
    // An unknown mux is an internal error, while a known mux with no node for this uid name is an
    // ordinary miss that gives the invalid node.
    m_data->paths_of(mux);
    auto it = m_data->hier_nodes.find({uid_name, mux.id()});
    return it == m_data->hier_nodes.end() ? EM_HIER_NODE() : it->second;
}

EM_GID NODE_API::get_emulator_gid(EM_HIER_NODE node) const
{
    m_data->count("NODE_API::get_emulator_gid");
    return m_data->node(node).gid;
}

std::pair<std::string, std::string> NODE_API::get_inst_port_pair(EM_HIER_NODE node) const
{
    m_data->count("NODE_API::get_inst_port_pair");
    const EMULATOR_DATA::NODE_REC& n = m_data->node(node);
    return {n.inst, n.port};
}

EMULATOR::EMULATOR(std::unique_ptr<EMULATOR_DATA> data) : m_data(std::move(data)) {}
// Defaulted here because destroying the unique_ptr needs the full EMULATOR_DATA, which the header
// only declares.
EMULATOR::~EMULATOR() = default;

std::shared_ptr<EMULATOR> EMULATOR::obtain(const DEV_DEVICE* device, bool load)
{
    REGISTRY& r = registry();
    SOURCE source;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.emulators.find(device);
        if (it == r.emulators.end()) return nullptr;
        if (it->second.made || !load) return it->second.emulator;
        // Set before the lock is released, so overlapping callers cannot run one registration's
        // source twice. The source is copied out because the entry may be erased or replaced while
        // it runs.
        it->second.made = true;
        source = it->second.source;
    }
    // The source runs without the lock (it may obtain other devices).
    std::shared_ptr<EMULATOR> emulator = source ? source() : nullptr;
    std::lock_guard<std::mutex> lock(r.mutex);
    // The entry is looked up again because the map may have changed while the source ran. If the
    // device was unregistered, or registered anew and not obtained since, the emulator goes to
    // this caller and is not stored.
    auto it = r.emulators.find(device);
    if (it != r.emulators.end() && it->second.made && !it->second.emulator) it->second.emulator = emulator;
    return emulator;
}

void EMULATOR::register_source(const DEV_DEVICE* device, SOURCE source)
{
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The whole entry is replaced, so the next loading obtain() runs the new source. Holders of
    // the old emulator keep it alive through their shared_ptr.
    r.emulators[device] = REGISTRY::ENTRY{std::move(source), false, nullptr};
}

void EMULATOR::unregister(const DEV_DEVICE* device)
{
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.emulators.erase(device);
}

HIERARCHY_API EMULATOR::get_hierarchy_api() const
{
    m_data->count("EMULATOR::get_hierarchy_api");
    // The returned object does not own the model: it must not be used after the emulator is
    // destroyed.
    return HIERARCHY_API(m_data.get());
}

NODE_API EMULATOR::get_node_api() const
{
    m_data->count("EMULATOR::get_node_api");
    return NODE_API(m_data.get());
}

std::uint32_t EMULATOR::get_dygr_gid(const EM_GID& gid) const
{
    m_data->count("EMULATOR::get_dygr_gid");
    auto it = m_data->dygr_gids.find(gid.value());
    return it == m_data->dygr_gids.end() ? DEV_ILLEGAL_GLOBAL_ID : it->second;
}

int EMULATOR::call_count(std::string_view operation) const
{
    auto it = m_data->calls.find(operation);
    return it == m_data->calls.end() ? 0 : it->second;
}

EMULATOR_BUILDER::EMULATOR_BUILDER() : m_data(std::make_unique<EMULATOR_DATA>()) {}
EMULATOR_BUILDER::~EMULATOR_BUILDER() = default;

EM_HIER_ROUTING_MUX EMULATOR_BUILDER::mux(const std::string& module)
{
    // The id is the vector's size before the push, so the first mux gets 0 and the next 1. paths
    // and nodes are numbered the same way.
    const EM_HIER_ROUTING_MUX mux(static_cast<std::uint32_t>(m_data->mux_paths.size()));
    m_data->mux_paths.emplace_back();
    m_data->module_muxes[module].push_back(mux);
    return mux;
}

EM_HIER_PATH EMULATOR_BUILDER::path(EM_HIER_ROUTING_MUX mux, const std::string& name, bool valid)
{
    m_data->paths_of(mux);
    const EM_HIER_PATH path(static_cast<std::uint32_t>(m_data->paths.size()), valid);
    m_data->paths.push_back({name, valid});
    m_data->mux_paths[mux.id()].push_back(path);
    return path;
}

void EMULATOR_BUILDER::add_path(EM_HIER_ROUTING_MUX mux, EM_HIER_PATH path)
{
    m_data->paths_of(mux);
    m_data->path(path);
    m_data->mux_paths[mux.id()].push_back(path);
}

EM_HIER_NODE EMULATOR_BUILDER::node(const std::string& uid_name, EM_HIER_ROUTING_MUX mux, const std::string& inst,
                                    const std::string& port, EM_GID gid)
{
    m_data->paths_of(mux);
    const EM_HIER_NODE node(static_cast<std::uint32_t>(m_data->nodes.size()));
    m_data->nodes.push_back({inst, port, gid});
    // A second node for the same uid name and mux takes over the lookup; the earlier record stays
    // in `nodes` and its handle still works.
    m_data->hier_nodes[{uid_name, mux.id()}] = node;
    return node;
}

void EMULATOR_BUILDER::dygr_gid(EM_GID gid, std::uint32_t dev_gid) { m_data->dygr_gids[gid.value()] = dev_gid; }

std::shared_ptr<EMULATOR> EMULATOR_BUILDER::build()
{
    auto emulator = std::make_shared<EMULATOR>(std::move(m_data));
    // The emulator takes the model and the builder gets a fresh one, where ids start from 0 again.
    // Handles issued before this call belong to the emulator and must not be passed to the
    // builder's next model.
    m_data = std::make_unique<EMULATOR_DATA>();
    return emulator;
}

}  // namespace DYGR_VDL

DYGR_VDL_TRANSLATOR::DYGR_VDL_TRANSLATOR(std::shared_ptr<VDL::ITRANSLATE> translate,
                                         std::unordered_map<UTIL::GID64, std::uint32_t> dev_gids)
    : m_translate(std::move(translate)), m_dev_gids(std::move(dev_gids))
{
}

std::shared_ptr<DYGR_VDL_TRANSLATOR> DYGR_VDL_TRANSLATOR::obtain_translator(const DEV_DEVICE* device)
{
    auto& r = DYGR_VDL::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.translators.find(device);
    // The shared_ptr is copied under the lock, so the caller's translator survives a later change
    // of the registration.
    return it == r.translators.end() ? nullptr : it->second;
}

void DYGR_VDL_TRANSLATOR::register_translator(const DEV_DEVICE* device,
                                              std::shared_ptr<DYGR_VDL_TRANSLATOR> translator)
{
    auto& r = DYGR_VDL::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (translator)
        r.translators[device] = std::move(translator);
    else
        r.translators.erase(device);
}

std::uint32_t DYGR_VDL_TRANSLATOR::convert_vdl_gid_to_dev_global_id(UTIL::GID64 gid) const
{
    auto it = m_dev_gids.find(gid);
    return it == m_dev_gids.end() ? DEV_ILLEGAL_GLOBAL_ID : it->second;
}
