#pragma once
// routegraph: the routing graph of one die and its routing-assembly data,
// as the assembler's route info sees them.
//
// The graph (DYGR_ROUTE_INFO) holds the nodes by index, each with its
// global id (gid), its element kind and its text. The routing-assembly data
// (DYGR_ROUTE_ASM_INFO) holds, per gid, its bit groups (each bit with its
// flat CRAM address, its encoded value and its encoding), its exclusion
// groups (bit-group indices) and the destination map from (source gid,
// destination gid) to a bit group of the source.
//
// Both come from one file of protobuf text format (schema
// routegraph/routegraph.proto) or from a DYGR_GRAPH_BUILDER (unit tests);
// the file loader goes through the builder, so a file and its builder twin
// give equal data. Each half loads by its own load_data: a missing or
// malformed file makes it answer false and keep its reason
// ("<file>:<line>: <text>"), and nothing of the failed load is kept.
//
// Every accessor checks its indices: a gid, node, group or bit that the
// data does not hold, or a query before the data is loaded, is the internal
// error "ROUTEGRAPH: ..." naming it (module tag "ROUTEGRAPH"). The graph and
// the assembly data count the calls of their operations (call_count, by
// "CLASS::operation"), so a test sees which queries were made.
//
// Once loaded, the graph and the assembly data may be read from several
// threads at once: their const operations change nothing but the call
// counts, which are atomic. Loading (load_data) is not safe to run beside
// any other call on the same object.
#include "hostsim_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The element kind of a routing element (the device database's 16-bit
// enumeration).
enum DEV_ELEMENT_ENUM : std::uint16_t {};

// A graph of the die: only the full graph (0) holds nodes.
enum DYGR_GRAPH_TYPE : std::int32_t { DYGR_GRAPH_FULL = 0, DYGR_GRAPH_LOCAL = 1 };

// How a routing-assembly bit carries its value; any value other than
// DYGR_ASM_ENCODING_NONE means the bit carries an encoded setting.
enum DYGR_ASM_TYPE_OF_ENCODING : std::int32_t {
    DYGR_ASM_ENCODING_NONE = 0,
    DYGR_ASM_ENCODING_ONE_HOT = 1,
    DYGR_ASM_ENCODING_BINARY = 2,
};

// A forward range over a sequence held elsewhere (valid while its holder
// lives and is not reloaded).
template <typename T>
class DYGR_FORWARD_ITERATOR_RANGE {
public:
    using iterator = const T*;
    DYGR_FORWARD_ITERATOR_RANGE() = default;
    DYGR_FORWARD_ITERATOR_RANGE(const T* first, const T* last) : m_first(first), m_last(last) {}
    iterator begin() const { return m_first; }
    iterator end() const { return m_last; }
    std::size_t size() const { return static_cast<std::size_t>(m_last - m_first); }
    bool empty() const { return m_first == m_last; }

private:
    const T* m_first = nullptr;
    const T* m_last = nullptr;
};

// The routing element of a gid.
class DYGR_ROUTE_ELEMENT {
public:
    DYGR_ROUTE_ELEMENT() = default;
    explicit DYGR_ROUTE_ELEMENT(DEV_ELEMENT_ENUM kind) : m_kind(kind) {}
    DEV_ELEMENT_ENUM get_element_enum() const { return m_kind; }
    bool operator==(const DYGR_ROUTE_ELEMENT&) const = default;

private:
    DEV_ELEMENT_ENUM m_kind{};
};

// One bit of a bit group.
class DYGR_ROUTE_ASM_BIT {
public:
    DYGR_ROUTE_ASM_BIT() = default;
    DYGR_ROUTE_ASM_BIT(std::int32_t flat_address, bool high, DYGR_ASM_TYPE_OF_ENCODING encoding)
        : m_flat_address(flat_address), m_high(high), m_encoding(encoding)
    {
    }
    std::int32_t get_flat_address() const { return m_flat_address; }
    bool is_encoded_bit_high() const { return m_high; }
    DYGR_ASM_TYPE_OF_ENCODING use_encoded_setting() const { return m_encoding; }
    bool operator==(const DYGR_ROUTE_ASM_BIT&) const = default;

private:
    std::int32_t m_flat_address = 0;
    bool m_high = false;
    DYGR_ASM_TYPE_OF_ENCODING m_encoding = DYGR_ASM_ENCODING_NONE;
};

// The routing-assembly data of one gid: its bit groups and its exclusion
// groups.
class HOST_API DYGR_ROUTE_ASM_NODE {
public:
    DYGR_ROUTE_ASM_NODE() = default;
    explicit DYGR_ROUTE_ASM_NODE(std::uint32_t gid) : m_gid(gid) {}
    std::uint32_t get_gid() const { return m_gid; }
    std::int32_t get_num_groups() const { return static_cast<std::int32_t>(m_groups.size()); }
    std::int32_t get_num_bits_in_group(std::int32_t group) const;
    const DYGR_ROUTE_ASM_BIT& get_single_bit(std::int32_t group, std::int32_t bit) const;
    bool operator==(const DYGR_ROUTE_ASM_NODE&) const = default;

private:
    friend class DYGR_GRAPH_BUILDER;
    friend class DYGR_ROUTE_ASM_INFO;
    const std::vector<DYGR_ROUTE_ASM_BIT>& group_at(std::int32_t group) const;

    std::uint32_t m_gid = 0;
    std::vector<std::vector<DYGR_ROUTE_ASM_BIT>> m_groups;
    std::vector<std::int32_t> m_exclusion_groups;  // bit-group indices
};

// Everything one file (or one builder) gives: the graph half and the
// assembly half, already checked.
struct HOST_API DYGR_GRAPH_DATA {
    struct NODE {
        std::uint32_t gid = 0;
        DEV_ELEMENT_ENUM kind{};
        std::string text;
        bool operator==(const NODE&) const = default;
    };
    // The graph half.
    std::vector<NODE> nodes;                                   // by node index
    std::unordered_map<std::uint32_t, std::uint32_t> node_of;  // gid -> node index
    std::map<std::uint16_t, std::vector<unsigned>> gids_of_kind;
    // The assembly half.
    std::unordered_map<std::uint32_t, DYGR_ROUTE_ASM_NODE> asm_nodes;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> destinations;
    // Builder switches: the reason a load of that half fails ("" loads).
    std::string graph_failure;
    std::string asm_failure;

    bool operator==(const DYGR_GRAPH_DATA&) const = default;
};

// Limits of one graph, so bad data cannot make it grow without bound.
struct DYGR_GRAPH_LIMITS {
    static constexpr std::size_t max_file_bytes = 64u << 20;
    static constexpr std::size_t max_nodes = 1u << 20;
    static constexpr std::size_t max_groups_per_gid = 4096;
    static constexpr std::size_t max_bits_per_group = 4096;
    static constexpr std::size_t max_exclusion_groups_per_gid = 4096;
    static constexpr std::size_t max_bits = 1u << 22;
    static constexpr std::size_t max_destinations = 1u << 22;
};

// Builds graph data, checking each reference as it is added. The first
// fault is kept (error()) and every later call is ignored; build() then
// answers null.
class HOST_API DYGR_GRAPH_BUILDER {
public:
    DYGR_GRAPH_BUILDER();
    ~DYGR_GRAPH_BUILDER();
    DYGR_GRAPH_BUILDER(const DYGR_GRAPH_BUILDER&) = delete;
    DYGR_GRAPH_BUILDER& operator=(const DYGR_GRAPH_BUILDER&) = delete;

    // The next node (index = number of nodes so far); the gid must be new
    // and not all ones, the kind within 16 bits.
    void node(std::uint32_t gid, std::uint32_t kind, std::string text);
    // Starts the assembly data of a node's gid (once per gid).
    void asm_node(std::uint32_t gid);
    // A new, empty bit group of the gid (starting its assembly data when
    // needed); its index.
    std::int32_t group(std::uint32_t gid);
    // A bit appended to a bit group of the gid.
    void bit(std::uint32_t gid, std::int32_t group, std::int32_t flat_address, bool high,
             DYGR_ASM_TYPE_OF_ENCODING encoding);
    // An exclusion group (a bit-group index of the gid).
    void exclusion_group(std::uint32_t gid, std::int32_t group);
    // The bit group of `source` that connects it to `destination`.
    void destination(std::uint32_t source, std::uint32_t destination, std::int32_t group);
    // Makes the load of the graph or of the assembly data fail with the
    // reason.
    void fail_graph_load(std::string reason);
    void fail_asm_load(std::string reason);

    // "" while no fault was found.
    const std::string& error() const { return m_error; }
    // The data; null when a fault was found. The builder starts empty again.
    std::shared_ptr<const DYGR_GRAPH_DATA> build();

private:
    bool fault(std::string text);
    DYGR_ROUTE_ASM_NODE* asm_of(std::uint32_t gid, const char* what);
    bool known(std::uint32_t gid, const char* what);

    std::unique_ptr<DYGR_GRAPH_DATA> m_data;
    std::size_t m_bits = 0;
    std::string m_error;
};

// Where graph data comes from: answers the data, or null with the reason.
using DYGR_GRAPH_SOURCE = std::function<std::shared_ptr<const DYGR_GRAPH_DATA>(std::string& error)>;

// Loads the graph file at `path`; null with `error` ("<file>:<line>:
// <text>", or "<file>: <text>" when it cannot be read) on failure. Only a
// regular file of at most DYGR_GRAPH_LIMITS::max_file_bytes is read, and a
// graph without nodes (an empty file, or one cut before its first node) is
// refused.
HOST_API std::shared_ptr<const DYGR_GRAPH_DATA> dygr_load_graph_file(const std::string& path, std::string& error);
// The same for text already read; `file` names it in messages.
HOST_API std::shared_ptr<const DYGR_GRAPH_DATA> dygr_parse_graph(const std::string& text, const std::string& file,
                                                                 std::string& error);

// The routing graph of a die.
class HOST_API DYGR_ROUTE_INFO {
public:
    explicit DYGR_ROUTE_INFO(DYGR_GRAPH_SOURCE source);
    virtual ~DYGR_ROUTE_INFO();
    DYGR_ROUTE_INFO(const DYGR_ROUTE_INFO&) = delete;
    DYGR_ROUTE_INFO& operator=(const DYGR_ROUTE_INFO&) = delete;

    // Loads the graph (once; true at once when it is loaded). False with
    // the reason kept (get_load_error) when the source fails.
    bool load_data();
    const std::string& get_load_error() const { return m_error; }

    // The gid of node `index` of a graph type.
    std::uint32_t get_global_id(DYGR_GRAPH_TYPE type, int index) const;
    // The gid of node `index` of the full graph.
    std::uint32_t get_global_id(int index) const;
    // Whether a node of the graph has the gid.
    bool has_gid(std::uint32_t gid) const;
    // The gids of all nodes of an element kind, in node order.
    DYGR_FORWARD_ITERATOR_RANGE<unsigned> gids(DEV_ELEMENT_ENUM kind) const;

    // Whether the graph is loaded.
    virtual bool is_loaded() const;
    // The number of nodes of a graph type (0 for a type other than the
    // full graph).
    virtual int get_num_nodes(DYGR_GRAPH_TYPE type) const;
    // The routing element of a gid.
    virtual DYGR_ROUTE_ELEMENT get_route_element(std::uint32_t gid) const;
    // The text of a gid's node.
    virtual std::string get_node_text(std::uint32_t gid) const;

    int call_count(std::string_view operation) const;

private:
    // The data, counting one call of the operation (routegraph.cpp's table).
    const DYGR_GRAPH_DATA& data(int operation) const;
    const DYGR_GRAPH_DATA::NODE& node_of(std::uint32_t gid) const;

    DYGR_GRAPH_SOURCE m_source;
    std::shared_ptr<const DYGR_GRAPH_DATA> m_data;
    std::string m_error;
    // Calls per operation, in the order of routegraph.cpp's table.
    std::unique_ptr<std::atomic<int>[]> m_calls;
};

// The routing-assembly data of a die.
class HOST_API DYGR_ROUTE_ASM_INFO {
public:
    explicit DYGR_ROUTE_ASM_INFO(DYGR_GRAPH_SOURCE source);
    ~DYGR_ROUTE_ASM_INFO();
    DYGR_ROUTE_ASM_INFO(const DYGR_ROUTE_ASM_INFO&) = delete;
    DYGR_ROUTE_ASM_INFO& operator=(const DYGR_ROUTE_ASM_INFO&) = delete;

    // Loads the assembly data of the data set `name` ("" is the die's own,
    // the only one there is); once, true at once when it is loaded. False
    // with the reason kept (get_load_error) when it cannot be loaded.
    bool load_data(const std::string& name);
    bool is_data_loaded() const;
    const std::string& get_load_error() const { return m_error; }

    // The bit group of `source` that connects it to `destination`; -1 when
    // none does.
    std::int32_t get_destination_bit_group(std::uint32_t source, std::uint32_t destination) const;
    std::int32_t get_num_exclusion_groups(std::uint32_t gid) const;
    // The bit-group index of exclusion group `index` of the gid.
    std::int32_t get_exclusion_bit_group(std::uint32_t gid, std::int32_t index) const;
    // The assembly data of a gid (no groups when the gid has none).
    const DYGR_ROUTE_ASM_NODE& get_asm_node(std::uint32_t gid) const;

    int call_count(std::string_view operation) const;

private:
    // The data, counting one call of the operation (routegraph.cpp's table).
    const DYGR_GRAPH_DATA& data(int operation) const;
    const DYGR_ROUTE_ASM_NODE& node_for(std::uint32_t gid, int operation) const;

    DYGR_GRAPH_SOURCE m_source;
    std::shared_ptr<const DYGR_GRAPH_DATA> m_data;
    std::string m_error;
    // Calls per operation, in the order of routegraph.cpp's table.
    std::unique_ptr<std::atomic<int>[]> m_calls;
    // The assembly data of the graph's nodes that have none (no groups),
    // made by the load so that queries only read.
    std::unordered_map<std::uint32_t, DYGR_ROUTE_ASM_NODE> m_empty_nodes;
};

// One die: its routing graph and its routing-assembly data over one source.
class HOST_API DYGR_DIE_INFO {
public:
    explicit DYGR_DIE_INFO(DYGR_GRAPH_SOURCE source);
    // Over a graph file (read by each load).
    static std::unique_ptr<DYGR_DIE_INFO> from_file(const std::string& path);
    // Over built data (a builder's fault switches included).
    static std::unique_ptr<DYGR_DIE_INFO> from_data(std::shared_ptr<const DYGR_GRAPH_DATA> data);

    DYGR_ROUTE_INFO* get_route_info() { return &m_route_info; }
    DYGR_ROUTE_ASM_INFO& get_route_asm_info() { return m_asm_info; }
    // The reason of the graph's failed load, else of the assembly data's;
    // "" when neither failed.
    std::string get_load_error() const;

private:
    DYGR_ROUTE_INFO m_route_info;
    DYGR_ROUTE_ASM_INFO m_asm_info;
};
