/*
 * Answers the translator's interfaces from tables in memory that a builder fills. One MODEL object
 * implements the service interfaces, so its service getters return the object itself, and each
 * call through them is counted by name. Names are interned in one set, and symbols are pointers
 * into it, so comparing symbols compares addresses. The builder writes straight into the MODEL it
 * owns until build() passes that object on and starts a fresh one.
 */
#include "netlang/netlang.h"

#include "noticeboard/noticeboard.h"

#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace {

// Marked noreturn so that accessors can call it on a bad index and need no return value after it;
// this relies on stop() not coming back.
[[noreturn]] void fail(const std::string& text)
{
    const std::string message = "NETLANG: " + text;
    MSG_INTERNAL_ERROR::report(message.c_str(), "NETLANG", __FILE__, __LINE__);
    MSG_INTERNAL_ERROR::stop();
}

// long long holds both the signed and the unsigned 32-bit indexes, so one helper serves both;
// sizes are cast by the caller.
std::string num(long long v) { return std::to_string(v); }

class PATH final : public UTIL::IHIERARCHY::IPATH {
public:
    std::size_t size() const override { return m_symbols.size(); }
    NS_SYMBOL::SYM at(std::size_t index) const override
    {
        if (index >= m_symbols.size())
            fail("no path element " + num(static_cast<long long>(index)) + " (the path holds " +
                 num(static_cast<long long>(m_symbols.size())) + ")");
        return m_symbols[index];
    }
    void assign(std::vector<NS_SYMBOL::SYM> symbols) override { m_symbols = std::move(symbols); }

private:
    std::vector<NS_SYMBOL::SYM> m_symbols;
};

}  // namespace

const std::string& NS_SYMBOL::SYM::get_name() const
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    return m_name != nullptr ? *m_name : empty;
}

// Symbols named "top" and "u1" give "top|u1". A null symbol adds an empty piece but still gets its
// separator.
std::string util_path_to_string(const UTIL::IHIERARCHY::IPATH& path)
{
    std::string text;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i != 0) text += '|';
        text += path.at(i).get_name();
    }
    return text;
}

// The helpers block, module and ports_of check their argument and fail without counting, so the
// builder can use the first two and leave the call counts alone.
struct NETLANG_BUILDER::MODEL final : NETLANG_MODEL,
                                      VDL::ITLBLOCKS,
                                      VDL::IPORT_TABLES,
                                      VDL::INODE_GIDS,
                                      VDL::ISYMBOLS,
                                      UTIL::IHIERARCHY {
    struct BLOCK final : VDL::ITLBLOCK {
        // Points back to the owning model for call counting. It stays right after build(), which
        // moves the pointer to the MODEL and not the object.
        const MODEL* model = nullptr;
        std::uint32_t index = 0;
        // The number given to the builder, not derived from the attributes.
        std::size_t capacity_hint = 0;
        std::vector<VDL::TLATTRIBUTE> attributes;

        std::uint32_t get_attribute_count() const override
        {
            model->count("ITLBLOCK::get_attribute_count");
            return static_cast<std::uint32_t>(attributes.size());
        }
        std::size_t get_capacity_hint() const override
        {
            model->count("ITLBLOCK::get_capacity_hint");
            return capacity_hint;
        }
        const VDL::TLATTRIBUTE& get_attribute(std::uint32_t i) const override
        {
            model->count("ITLBLOCK::get_attribute");
            if (i >= attributes.size())
                fail("no attribute " + num(i) + " in top-level block " + num(index) + " (it holds " +
                     num(static_cast<long long>(attributes.size())) + ")");
            return attributes[i];
        }
    };
    struct MODULE_REC {
        NS_SYMBOL::SYM symbol;
        std::uint32_t tlblock = VDL::ITLBLOCKS::TLBLOCK_INDEX_INVALID;
    };
    struct NODE_REC {
        std::int32_t module = -1;
        std::vector<NS_SYMBOL::SYM> path;
    };

    std::unordered_set<std::string> names;  // node-based: symbols stay valid
    std::vector<MODULE_REC> modules;
    std::vector<std::unique_ptr<BLOCK>> blocks;
    // Three tables form a chain from key to port ids, from port id to path ids, and from path id
    // to components. In a new model, ports(5, {7}) and then port_path(7, {"a", "b"}) give key 5
    // the port 7, port 7 the path 0, and path 0 the two names.
    std::map<std::int32_t, std::vector<std::int32_t>> key_ports;
    std::map<std::int32_t, std::vector<std::int32_t>> port_paths;
    std::vector<std::vector<std::string>> path_components;
    // Keyed by the address of the interned name, so a symbol from another model finds nothing here
    // even when its text is equal.
    std::unordered_map<const std::string*, VDL::NODE> top_level_nodes;
    std::unordered_map<VDL::NODE, NODE_REC> nodes;
    std::map<std::tuple<std::int32_t, VDL::NODE, std::int32_t>, VDL::NODE> port_nodes;
    std::unordered_map<VDL::NODE, UTIL::GID64> gids;
    // Mutable because const accessors count themselves. The keys are views, so the counted names
    // must outlive the map; the callers here pass string literals.
    mutable std::map<std::string_view, int> calls;

    // Const accessors write to the map through this, so calls from several threads need locking
    // outside the model.
    void count(std::string_view accessor) const { ++calls[accessor]; }
    // Inserting a name that is already present yields the existing element, so equal names get the
    // same address and compare equal as symbols.
    NS_SYMBOL::SYM intern(const std::string& name) { return NS_SYMBOL::SYM(&*names.insert(name).first); }
    // Const, yet it gives a changeable block, because the constness of the vector does not reach
    // through the unique_ptr; attribute() appends through it.
    BLOCK& block(std::uint32_t i) const
    {
        if (i >= blocks.size())
            fail("no top-level block " + num(i) + " (the model holds " + num(static_cast<long long>(blocks.size())) +
                 ")");
        return *blocks[i];
    }
    const MODULE_REC& module(std::int32_t i) const
    {
        if (i < 0 || static_cast<std::size_t>(i) >= modules.size())
            fail("no module " + num(i) + " (the model holds " + num(static_cast<long long>(modules.size())) + ")");
        return modules[static_cast<std::size_t>(i)];
    }
    const std::vector<std::int32_t>& ports_of(std::int32_t key) const
    {
        auto it = key_ports.find(key);
        if (it == key_ports.end()) fail("no port key " + num(key));
        return it->second;
    }

    // NETLANG_MODEL / VDL::ITRANSLATE
    int call_count(std::string_view accessor) const override
    {
        // Uses find so that asking about an accessor that was not called adds no entry. Keys
        // compare by text, so the caller's string need not be the same literal.
        auto it = calls.find(accessor);
        return it == calls.end() ? 0 : it->second;
    }
    VDL::ITLBLOCKS& get_tlblocks() override
    {
        count("ITRANSLATE::get_tlblocks");
        return *this;
    }
    VDL::INODE_GIDS& get_node_gids() override
    {
        count("ITRANSLATE::get_node_gids");
        return *this;
    }

    // VDL::ITLBLOCKS
    std::size_t get_count() const override
    {
        count("ITLBLOCKS::get_count");
        return blocks.size();
    }
    UTIL::IHIERARCHY& get_hierarchy() override
    {
        count("ITLBLOCKS::get_hierarchy");
        return *this;
    }
    VDL::IPORT_TABLES& get_port_tables() override
    {
        count("ITLBLOCKS::get_port_tables");
        return *this;
    }
    std::uint32_t get_tlblock_index(const VDL::MODULE& m) const override
    {
        count("ITLBLOCKS::get_tlblock_index");
        // Goes by the module's index alone; the symbol inside `m` is not compared.
        return module(m.get_index()).tlblock;
    }
    VDL::NODE get_top_level_node(NS_SYMBOL::SYM uid) const override
    {
        count("ITLBLOCKS::get_top_level_node");
        // A null symbol is harmless here: get_name gives the shared empty string, whose address is
        // not that of an interned name.
        auto it = top_level_nodes.find(&uid.get_name());
        return uid.is_null() || it == top_level_nodes.end() ? VDL::NODE_NONE : it->second;
    }
    const VDL::ITLBLOCK& get_tlblock(std::uint32_t index) const override
    {
        count("ITLBLOCKS::get_tlblock");
        return block(index);
    }

    // VDL::IPORT_TABLES
    std::uint32_t get_port_count(std::int32_t key) const override
    {
        count("IPORT_TABLES::get_port_count");
        return static_cast<std::uint32_t>(ports_of(key).size());
    }
    std::int32_t get_port_id(std::int32_t key, std::uint32_t j) const override
    {
        count("IPORT_TABLES::get_port_id");
        const auto& ports = ports_of(key);
        if (j >= ports.size())
            fail("no port " + num(j) + " of port key " + num(key) + " (it holds " +
                 num(static_cast<long long>(ports.size())) + ")");
        return ports[j];
    }
    const std::vector<std::int32_t>& get_port_paths(std::int32_t port_id) const override
    {
        count("IPORT_TABLES::get_port_paths");
        auto it = port_paths.find(port_id);
        // A port id with no paths gives an empty list; failure is for an id that neither ports()
        // nor port_path() has introduced.
        if (it == port_paths.end()) fail("no port id " + num(port_id));
        return it->second;
    }
    const std::vector<std::string>& get_path_components(std::int32_t path_id) const override
    {
        count("IPORT_TABLES::get_path_components");
        if (path_id < 0 || static_cast<std::size_t>(path_id) >= path_components.size())
            fail("no path id " + num(path_id) + " (the model holds " +
                 num(static_cast<long long>(path_components.size())) + ")");
        return path_components[static_cast<std::size_t>(path_id)];
    }

    // VDL::INODE_GIDS
    UTIL::GID64 get_gid(VDL::NODE node) const override
    {
        count("INODE_GIDS::get_gid");
        auto it = gids.find(node);
        return it == gids.end() ? UTIL::GID64_NONE : it->second;
    }

    // VDL::ISYMBOLS
    NS_SYMBOL::SYM get_symbol(const std::string& uid_name) const override
    {
        count("ISYMBOLS::get_symbol");
        // Looks the name up without interning it, so a query does not make an unknown name known.
        auto it = names.find(uid_name);
        return it == names.end() ? NS_SYMBOL::SYM() : NS_SYMBOL::SYM(&*it);
    }
    VDL::MODULE get_module(std::int32_t module_index) const override
    {
        count("ISYMBOLS::get_module");
        // The range check happens inside module(), which fails before a MODULE is made.
        return VDL::MODULE(module_index, module(module_index).symbol);
    }

    // UTIL::IHIERARCHY
    VDL::ISYMBOLS& get_symbols() override
    {
        count("IHIERARCHY::get_symbols");
        return *this;
    }
    IPATH* new_path() const override
    {
        count("IHIERARCHY::new_path");
        return new PATH();
    }
    std::int32_t get_module_index(VDL::NODE node, IPATH& path) const override
    {
        count("IHIERARCHY::get_module_index");
        auto it = nodes.find(node);
        if (it == nodes.end()) {
            // Clears what an earlier call left in the caller's path, so a reused path object does
            // not keep another node's names.
            path.assign({});
            return -1;
        }
        path.assign(it->second.path);
        return it->second.module;
    }
    VDL::NODE get_node(std::int32_t kind, VDL::NODE node, std::int32_t port_id) const override
    {
        count("IHIERARCHY::get_node");
        auto it = port_nodes.find({kind, node, port_id});
        return it == port_nodes.end() ? VDL::NODE_NONE : it->second;
    }
};

NETLANG_BUILDER::NETLANG_BUILDER() : m_model(std::make_unique<MODEL>()) {}
// Defined here, where MODEL is complete, because destroying the unique_ptr needs the full type.
NETLANG_BUILDER::~NETLANG_BUILDER() = default;

std::int32_t NETLANG_BUILDER::module(const std::string& name)
{
    // Adds a record on each call, so repeating a name gives a second module index that shares the
    // symbol.
    m_model->modules.push_back({m_model->intern(name), VDL::ITLBLOCKS::TLBLOCK_INDEX_INVALID});
    return static_cast<std::int32_t>(m_model->modules.size() - 1);
}

std::uint32_t NETLANG_BUILDER::tlblock(std::int32_t module, std::size_t capacity_hint)
{
    // Called for its range check alone, so a bad module index fails before a block is added.
    m_model->module(module);
    auto block = std::make_unique<MODEL::BLOCK>();
    block->model = m_model.get();
    block->index = static_cast<std::uint32_t>(m_model->blocks.size());
    block->capacity_hint = capacity_hint;
    // Copied out first, since `block` is null once it has been moved into the vector.
    const std::uint32_t index = block->index;
    m_model->blocks.push_back(std::move(block));
    m_model->modules[static_cast<std::size_t>(module)].tlblock = index;
    return index;
}

void NETLANG_BUILDER::map_module(std::int32_t module, std::uint32_t tlblock_index)
{
    m_model->module(module);
    // The block index is stored unchecked; an unknown one surfaces as a failure when get_tlblock
    // is called with it.
    m_model->modules[static_cast<std::size_t>(module)].tlblock = tlblock_index;
}

void NETLANG_BUILDER::attribute(std::uint32_t tlblock, const std::vector<std::string>& path, std::int32_t key,
                                std::uint64_t subnode_offset, std::int32_t kind)
{
    std::vector<NS_SYMBOL::SYM> symbols;
    for (const std::string& name : path) symbols.push_back(m_model->intern(name));
    m_model->block(tlblock).attributes.emplace_back(std::move(symbols), key, subnode_offset, kind);
}

void NETLANG_BUILDER::ports(std::int32_t key, const std::vector<std::int32_t>& port_ids)
{
    // Replaces the key's earlier list instead of adding to it.
    m_model->key_ports[key] = port_ids;
    // The bare subscript creates an empty path list for a new port id and leaves an existing one
    // alone. Without it get_port_paths would fail for a port that has no paths.
    for (std::int32_t p : port_ids) m_model->port_paths[p];
}

std::int32_t NETLANG_BUILDER::port_path(std::int32_t port_id, const std::vector<std::string>& components)
{
    // The size before the push is the index the new entry gets, so the first path id is 0.
    const auto id = static_cast<std::int32_t>(m_model->path_components.size());
    m_model->path_components.push_back(components);
    m_model->port_paths[port_id].push_back(id);
    return id;
}

void NETLANG_BUILDER::top_level_node(const std::string& uid_name, VDL::NODE node)
{
    // The address taken is that of the string in the name set, not of anything inside the
    // temporary symbol, so it remains valid as a key.
    m_model->top_level_nodes[&m_model->intern(uid_name).get_name()] = node;
}

void NETLANG_BUILDER::node(VDL::NODE node, std::int32_t module, const std::vector<std::string>& path)
{
    MODEL::NODE_REC rec;
    rec.module = module;
    for (const std::string& name : path) rec.path.push_back(m_model->intern(name));
    // A second call for the same node replaces both its module and its path.
    m_model->nodes[node] = std::move(rec);
}

void NETLANG_BUILDER::port_node(std::int32_t kind, VDL::NODE node, std::int32_t port_id, VDL::NODE port_node)
{
    m_model->port_nodes[{kind, node, port_id}] = port_node;
}

void NETLANG_BUILDER::gid(VDL::NODE node, UTIL::GID64 gid) { m_model->gids[node] = gid; }

std::shared_ptr<NETLANG_MODEL> NETLANG_BUILDER::build()
{
    std::shared_ptr<NETLANG_MODEL> model(std::move(m_model));
    // The move left m_model null, and the other builder methods use it unchecked, so it needs a
    // new MODEL. Indexes start again from 0.
    m_model = std::make_unique<MODEL>();
    return model;
}
