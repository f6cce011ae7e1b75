#pragma once
// netlang: the design-language library as the routing-graph translation
// sees it. A translator (VDL::ITRANSLATE) holds the design's top-level
// blocks (one per module that has one) with their attributes, the port
// tables (ports of a key, port paths of a port, components of a path), the
// instance hierarchy (symbols, modules, nodes and path objects) and the
// node-to-gid service.
//
// The stand-in is an in-memory model filled by NETLANG_BUILDER; it reads
// no file. Names (uid names, module names) that the model does not know
// answer "none"; an index that the model does not hold (a top-level block,
// an attribute, a port key, a port, a port id, a path id, a module index) is
// the internal error "NETLANG: ..." naming it (module tag "NETLANG"), never
// a read outside a table. The model counts the calls of every accessor
// (NETLANG_MODEL::call_count, by "CLASS::operation"), so a test sees how
// often a cache was built from it.
#include "hostsim_api.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace UTIL {
// A gid of the design-language graph; all bits set names nothing.
using GID64 = std::uint64_t;
constexpr GID64 GID64_NONE = ~GID64{0};
class IHIERARCHY;
}  // namespace UTIL

namespace NS_SYMBOL {
// An interned name of the model; the null symbol names nothing. Equal
// symbols of one model have equal names.
class HOST_API SYM {
public:
    SYM() = default;
    explicit SYM(const std::string* name) : m_name(name) {}
    bool is_null() const { return m_name == nullptr; }
    // The text; "" for the null symbol.
    const std::string& get_name() const;
    bool operator==(const SYM&) const = default;

private:
    const std::string* m_name = nullptr;
};
}  // namespace NS_SYMBOL

namespace VDL {

// A node of the design hierarchy; NODE_NONE (-1) names nothing.
using NODE = std::uint64_t;
constexpr NODE NODE_NONE = ~NODE{0};

// A module of the design: its index and its name's symbol.
class MODULE {
public:
    MODULE(std::int32_t index, NS_SYMBOL::SYM symbol) : m_index(index), m_symbol(symbol) {}
    std::int32_t get_index() const { return m_index; }
    NS_SYMBOL::SYM get_symbol() const { return m_symbol; }

private:
    std::int32_t m_index;
    NS_SYMBOL::SYM m_symbol;
};

// The hierarchy's symbol service.
class HOST_API ISYMBOLS {
public:
    virtual ~ISYMBOLS() = default;
    // The symbol of a uid name; the null symbol when the model has none.
    virtual NS_SYMBOL::SYM get_symbol(const std::string& uid_name) const = 0;
    // The module of a module index.
    virtual MODULE get_module(std::int32_t module_index) const = 0;
};

// An attribute of a top-level block: its instance path (symbols), its key
// into the port tables, its sub-node offset and its kind.
class TLATTRIBUTE {
public:
    TLATTRIBUTE(std::vector<NS_SYMBOL::SYM> path, std::int32_t key, std::uint64_t subnode_offset, std::int32_t kind)
        : m_path(std::move(path)), m_key(key), m_subnode_offset(subnode_offset), m_kind(kind)
    {
    }
    const std::vector<NS_SYMBOL::SYM>& get_path() const { return m_path; }
    std::int32_t get_key() const { return m_key; }
    std::uint64_t get_subnode_offset() const { return m_subnode_offset; }
    std::int32_t get_kind() const { return m_kind; }

private:
    std::vector<NS_SYMBOL::SYM> m_path;
    std::int32_t m_key;
    std::uint64_t m_subnode_offset;
    std::int32_t m_kind;
};

class HOST_API ITLBLOCK {
public:
    virtual ~ITLBLOCK() = default;
    virtual std::uint32_t get_attribute_count() const = 0;
    // How many names the block's attributes make, as a capacity hint.
    virtual std::size_t get_capacity_hint() const = 0;
    virtual const TLATTRIBUTE& get_attribute(std::uint32_t index) const = 0;
};

class HOST_API IPORT_TABLES {
public:
    virtual ~IPORT_TABLES() = default;
    // The ports of a key: their count and port id j.
    virtual std::uint32_t get_port_count(std::int32_t key) const = 0;
    virtual std::int32_t get_port_id(std::int32_t key, std::uint32_t j) const = 0;
    // The port paths (path ids) of a port id, in order.
    virtual const std::vector<std::int32_t>& get_port_paths(std::int32_t port_id) const = 0;
    // The components of a path id, in order.
    virtual const std::vector<std::string>& get_path_components(std::int32_t path_id) const = 0;
};

class HOST_API INODE_GIDS {
public:
    virtual ~INODE_GIDS() = default;
    // The gid of a node; UTIL::GID64_NONE when it has none.
    virtual UTIL::GID64 get_gid(NODE node) const = 0;
};

}  // namespace VDL

namespace UTIL {
// The design hierarchy.
class HOST_API IHIERARCHY {
public:
    // An instance path: the symbols from the top down.
    class HOST_API IPATH {
    public:
        virtual ~IPATH() = default;
        virtual std::size_t size() const = 0;
        virtual NS_SYMBOL::SYM at(std::size_t index) const = 0;
        virtual void assign(std::vector<NS_SYMBOL::SYM> symbols) = 0;
    };

    virtual ~IHIERARCHY() = default;
    virtual VDL::ISYMBOLS& get_symbols() = 0;
    // A new path object, owned by the caller.
    virtual IPATH* new_path() const = 0;
    // The module index of a node, filling `path` with the node's path; -1
    // (and an empty path) when the model has no such node.
    virtual std::int32_t get_module_index(VDL::NODE node, IPATH& path) const = 0;
    // The node of a port: (kind, node, port id); VDL::NODE_NONE when the
    // model has none.
    virtual VDL::NODE get_node(std::int32_t kind, VDL::NODE node, std::int32_t port_id) const = 0;
};
}  // namespace UTIL

// The text of a path: the names joined with "|"; "" for an empty path.
HOST_API std::string util_path_to_string(const UTIL::IHIERARCHY::IPATH& path);

namespace VDL {

class HOST_API ITLBLOCKS {
public:
    static constexpr std::uint32_t TLBLOCK_INDEX_INVALID = 0xFFFFFFFFu;

    virtual ~ITLBLOCKS() = default;
    virtual std::size_t get_count() const = 0;
    virtual UTIL::IHIERARCHY& get_hierarchy() = 0;
    virtual IPORT_TABLES& get_port_tables() = 0;
    // The top-level block index of a module; TLBLOCK_INDEX_INVALID when it
    // has none.
    virtual std::uint32_t get_tlblock_index(const MODULE& module) const = 0;
    // The top-level node of a uid symbol; NODE_NONE when there is none.
    virtual NODE get_top_level_node(NS_SYMBOL::SYM uid) const = 0;
    virtual const ITLBLOCK& get_tlblock(std::uint32_t index) const = 0;
};

class HOST_API ITRANSLATE {
public:
    virtual ~ITRANSLATE() = default;
    virtual ITLBLOCKS& get_tlblocks() = 0;
    virtual INODE_GIDS& get_node_gids() = 0;
};

}  // namespace VDL

// A built model: the translator and its call counts.
class HOST_API NETLANG_MODEL : public VDL::ITRANSLATE {
public:
    // How often the accessor was called, by "CLASS::operation" (for example
    // "ITLBLOCK::get_capacity_hint", "IPORT_TABLES::get_port_paths").
    virtual int call_count(std::string_view accessor) const = 0;
};

// Fills a model. Indexes given to the builder must exist (the same
// internal error as the accessors' otherwise); build() hands the model
// over and leaves the builder empty.
class HOST_API NETLANG_BUILDER {
public:
    NETLANG_BUILDER();
    ~NETLANG_BUILDER();
    NETLANG_BUILDER(const NETLANG_BUILDER&) = delete;
    NETLANG_BUILDER& operator=(const NETLANG_BUILDER&) = delete;

    // A new module; answers its index. It has no top-level block yet.
    std::int32_t module(const std::string& name);
    // A new top-level block of the module; answers its index and makes it
    // the module's top-level block.
    std::uint32_t tlblock(std::int32_t module, std::size_t capacity_hint = 0);
    // Sets the module's top-level block index to any value, a block the
    // model does not hold included.
    void map_module(std::int32_t module, std::uint32_t tlblock_index);
    // Appends an attribute to a block; `path` holds the names of its
    // instance path.
    void attribute(std::uint32_t tlblock, const std::vector<std::string>& path, std::int32_t key,
                   std::uint64_t subnode_offset, std::int32_t kind);
    // Sets the port ids of a key (each port id gets an empty list of port
    // paths unless it has one).
    void ports(std::int32_t key, const std::vector<std::int32_t>& port_ids);
    // A new path id with these components, appended to the port's paths.
    std::int32_t port_path(std::int32_t port_id, const std::vector<std::string>& components);
    // The top-level node of a uid name.
    void top_level_node(const std::string& uid_name, VDL::NODE node);
    // A node's module index and instance path (names).
    void node(VDL::NODE node, std::int32_t module, const std::vector<std::string>& path);
    // The node of (kind, node, port id).
    void port_node(std::int32_t kind, VDL::NODE node, std::int32_t port_id, VDL::NODE port_node);
    // The gid of a node.
    void gid(VDL::NODE node, UTIL::GID64 gid);

    std::shared_ptr<NETLANG_MODEL> build();

private:
    struct MODEL;
    std::unique_ptr<MODEL> m_model;
};
