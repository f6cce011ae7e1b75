/*
 * Builds, loads and serves a die's routing graph and its routing-assembly data. Text in protobuf
 * text format is parsed and fed element by element to DYGR_GRAPH_BUILDER, which checks it and
 * hands out a constant DYGR_GRAPH_DATA. DYGR_ROUTE_INFO and DYGR_ROUTE_ASM_INFO each load from a
 * source on load_data(), and their data queries stop with an internal error until that has
 * succeeded. Bad input during loading is reported as an error text instead, while a wrong gid or
 * index in a later query is an internal error. DYGR_DIE_INFO joins the two halves over one source.
 */
#include "routegraph/routegraph.h"

#include "noticeboard/noticeboard.h"
#include "partcatalog/partcatalog.h"
#include "pathworks/pathworks.h"
#include "routegraph/routegraph.pb.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace pb = google::protobuf;

namespace {

[[noreturn]] void fail(const std::string& text)
{
    const std::string message = "ROUTEGRAPH: " + text;
    MSG_INTERNAL_ERROR::report(message.c_str(), "ROUTEGRAPH", __FILE__, __LINE__);
    MSG_INTERNAL_ERROR::stop();
}

// The valid range is 0 to size - 1: with 3 groups, index 2 passes and 3 stops. A size of 0 refuses
// every index, which get_global_id() uses for graph types that hold no nodes.
void check_index(std::int64_t index, std::size_t size, const std::string& what, const std::string& holder)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= size)
        fail(holder + " has no " + what + " " + std::to_string(index) + " (it holds " + std::to_string(size) + ")");
}

// The counted operations of the graph and of the assembly data, by their
// index in the call counts.
enum GRAPH_OPERATION : int {
    GRAPH_LOAD_DATA,
    GRAPH_GET_GLOBAL_ID,
    GRAPH_HAS_GID,
    GRAPH_GIDS,
    GRAPH_IS_LOADED,
    GRAPH_GET_NUM_NODES,
    GRAPH_GET_ROUTE_ELEMENT,
    GRAPH_GET_NODE_TEXT,
};
// The order must follow GRAPH_OPERATION, since data() picks a name by the enum value and
// count_of() uses a name's position as the counter's index. The assertion below compares the
// number of entries, not their order.
constexpr const char* kGraphOperations[] = {
    "DYGR_ROUTE_INFO::load_data",     "DYGR_ROUTE_INFO::get_global_id",     "DYGR_ROUTE_INFO::has_gid",
    "DYGR_ROUTE_INFO::gids",          "DYGR_ROUTE_INFO::is_loaded",         "DYGR_ROUTE_INFO::get_num_nodes",
    "DYGR_ROUTE_INFO::get_route_element", "DYGR_ROUTE_INFO::get_node_text",
};
static_assert(sizeof kGraphOperations / sizeof *kGraphOperations == GRAPH_GET_NODE_TEXT + 1);

enum ASM_OPERATION : int {
    ASM_LOAD_DATA,
    ASM_IS_DATA_LOADED,
    ASM_GET_DESTINATION_BIT_GROUP,
    ASM_GET_NUM_EXCLUSION_GROUPS,
    ASM_GET_EXCLUSION_BIT_GROUP,
    ASM_GET_ASM_NODE,
};
constexpr const char* kAsmOperations[] = {
    "DYGR_ROUTE_ASM_INFO::load_data",
    "DYGR_ROUTE_ASM_INFO::is_data_loaded",
    "DYGR_ROUTE_ASM_INFO::get_destination_bit_group",
    "DYGR_ROUTE_ASM_INFO::get_num_exclusion_groups",
    "DYGR_ROUTE_ASM_INFO::get_exclusion_bit_group",
    "DYGR_ROUTE_ASM_INFO::get_asm_node",
};
static_assert(sizeof kAsmOperations / sizeof *kAsmOperations == ASM_GET_ASM_NODE + 1);

template <std::size_t N>
std::unique_ptr<std::atomic<int>[]> make_counts(const char* const (&)[N])
{
    // The array form of make_unique value-initializes its elements, so the counters start at zero.
    return std::make_unique<std::atomic<int>[]>(N);
}

void count(const std::unique_ptr<std::atomic<int>[]>& calls, int operation)
{
    // Relaxed order is enough: the increment must be atomic, but no other data is published
    // through a counter.
    calls[static_cast<std::size_t>(operation)].fetch_add(1, std::memory_order_relaxed);
}

template <std::size_t N>
int count_of(const std::unique_ptr<std::atomic<int>[]>& calls, const char* const (&names)[N],
             std::string_view operation)
{
    for (std::size_t i = 0; i < N; ++i)
        if (operation == names[i]) return calls[i].load(std::memory_order_relaxed);
    // An unknown operation name gives 0, the same answer as a known operation that was not called.
    return 0;
}

std::string gid_text(std::uint32_t gid) { return "gid " + std::to_string(gid); }

}  // namespace

// ---------------------------------------------------------------- asm node

const std::vector<DYGR_ROUTE_ASM_BIT>& DYGR_ROUTE_ASM_NODE::group_at(std::int32_t group) const
{
    check_index(group, m_groups.size(), "bit group", gid_text(m_gid));
    return m_groups[static_cast<std::size_t>(group)];
}

std::int32_t DYGR_ROUTE_ASM_NODE::get_num_bits_in_group(std::int32_t group) const
{
    return static_cast<std::int32_t>(group_at(group).size());
}

const DYGR_ROUTE_ASM_BIT& DYGR_ROUTE_ASM_NODE::get_single_bit(std::int32_t group, std::int32_t bit) const
{
    const std::vector<DYGR_ROUTE_ASM_BIT>& bits = group_at(group);
    check_index(bit, bits.size(), "bit", "bit group " + std::to_string(group) + " of " + gid_text(m_gid));
    return bits[static_cast<std::size_t>(bit)];
}

// ----------------------------------------------------------------- builder

DYGR_GRAPH_BUILDER::DYGR_GRAPH_BUILDER() : m_data(std::make_unique<DYGR_GRAPH_DATA>()) {}
DYGR_GRAPH_BUILDER::~DYGR_GRAPH_BUILDER() = default;

// Keeps the first fault and drops later ones, so the message names the original cause. It returns
// false so that known() can pass the result on.
bool DYGR_GRAPH_BUILDER::fault(std::string text)
{
    if (m_error.empty()) m_error = std::move(text);
    return false;
}

// Gids are resolved against the nodes added so far, so a node must be added before assembly data
// or a destination names it.
bool DYGR_GRAPH_BUILDER::known(std::uint32_t gid, const char* what)
{
    if (m_data->node_of.count(gid)) return true;
    return fault(std::string(what) + " names unknown " + gid_text(gid));
}

// Makes the assembly entry on first use, so group() works without asm_node(). The reverse order is
// refused: once group() has made the entry, asm_node() for that gid counts as a second one.
DYGR_ROUTE_ASM_NODE* DYGR_GRAPH_BUILDER::asm_of(std::uint32_t gid, const char* what)
{
    if (!known(gid, what)) return nullptr;
    auto it = m_data->asm_nodes.find(gid);
    if (it == m_data->asm_nodes.end()) it = m_data->asm_nodes.emplace(gid, DYGR_ROUTE_ASM_NODE(gid)).first;
    return &it->second;
}

void DYGR_GRAPH_BUILDER::node(std::uint32_t gid, std::uint32_t kind, std::string text)
{
    // After the first fault the adding methods do nothing, so a caller may add a whole graph and
    // look at the error once at the end.
    if (!m_error.empty()) return;
    // Tested before the node is added, so exactly max_nodes nodes are accepted and the next one is
    // the fault. The other limits work the same way.
    if (m_data->nodes.size() >= DYGR_GRAPH_LIMITS::max_nodes)
        return (void)fault("more than " + std::to_string(DYGR_GRAPH_LIMITS::max_nodes) + " nodes");
    // This value is what gid lookups answer for "none", so a node that owned it could not be told
    // from a miss.
    if (gid == DEV_ILLEGAL_GLOBAL_ID) return (void)fault("node with the illegal gid " + std::to_string(gid));
    // gids_of_kind is keyed by 16 bits: without this test kind 65536 would wrap to 0 and the node
    // would be listed under kind 0.
    if (kind > 0xFFFFu) return (void)fault("element kind " + std::to_string(kind) + " of " + gid_text(gid) +
                                           " is outside 16 bits");
    // The node's position in `nodes`, taken before the push. The emplace below refuses a repeated
    // gid before `nodes` and gids_of_kind change, so the three stay in step.
    const auto index = static_cast<std::uint32_t>(m_data->nodes.size());
    if (!m_data->node_of.emplace(gid, index).second) return (void)fault("second node with " + gid_text(gid));
    m_data->nodes.push_back(DYGR_GRAPH_DATA::NODE{gid, static_cast<DEV_ELEMENT_ENUM>(kind), std::move(text)});
    m_data->gids_of_kind[static_cast<std::uint16_t>(kind)].push_back(gid);
}

void DYGR_GRAPH_BUILDER::asm_node(std::uint32_t gid)
{
    if (!m_error.empty() || !known(gid, "assembly data")) return;
    if (!m_data->asm_nodes.emplace(gid, DYGR_ROUTE_ASM_NODE(gid)).second)
        fault("second assembly data for " + gid_text(gid));
}

std::int32_t DYGR_GRAPH_BUILDER::group(std::uint32_t gid)
{
    if (!m_error.empty()) return -1;
    DYGR_ROUTE_ASM_NODE* node = asm_of(gid, "bit group");
    if (!node) return -1;
    // The comma expression records the fault and then returns -1, as fault() itself returns a
    // bool.
    if (node->m_groups.size() >= DYGR_GRAPH_LIMITS::max_groups_per_gid)
        return fault(gid_text(gid) + " has more than " + std::to_string(DYGR_GRAPH_LIMITS::max_groups_per_gid) +
                     " bit groups"),
               -1;
    node->m_groups.emplace_back();
    // Groups are numbered per gid from 0 in the order they are added; bit(), exclusion_group() and
    // destination() refer to them by this number.
    return static_cast<std::int32_t>(node->m_groups.size() - 1);
}

void DYGR_GRAPH_BUILDER::bit(std::uint32_t gid, std::int32_t group, std::int32_t flat_address, bool high,
                             DYGR_ASM_TYPE_OF_ENCODING encoding)
{
    if (!m_error.empty()) return;
    DYGR_ROUTE_ASM_NODE* node = asm_of(gid, "bit");
    if (!node) return;
    if (group < 0 || static_cast<std::size_t>(group) >= node->m_groups.size())
        return (void)fault("bit of " + gid_text(gid) + " names bit group " + std::to_string(group) + " (it has " +
                           std::to_string(node->m_groups.size()) + ")");
    if (flat_address < 0)
        return (void)fault("bit of " + gid_text(gid) + " has the negative flat address " +
                           std::to_string(flat_address));
    // The loader casts a plain number from the file to this enum, so a value outside the
    // enumerators can arrive here and has to be refused.
    if (encoding < DYGR_ASM_ENCODING_NONE || encoding > DYGR_ASM_ENCODING_BINARY)
        return (void)fault("bit of " + gid_text(gid) + " has the unknown encoding " + std::to_string(encoding));
    std::vector<DYGR_ROUTE_ASM_BIT>& bits = node->m_groups[static_cast<std::size_t>(group)];
    if (bits.size() >= DYGR_GRAPH_LIMITS::max_bits_per_group)
        return (void)fault("bit group " + std::to_string(group) + " of " + gid_text(gid) + " has more than " +
                           std::to_string(DYGR_GRAPH_LIMITS::max_bits_per_group) + " bits");
    // m_bits counts over all gids and groups, unlike the limit above, which is for one group. It
    // is raised only once a bit has passed the checks.
    if (m_bits >= DYGR_GRAPH_LIMITS::max_bits)
        return (void)fault("more than " + std::to_string(DYGR_GRAPH_LIMITS::max_bits) + " bits");
    ++m_bits;
    bits.emplace_back(flat_address, high, encoding);
}

void DYGR_GRAPH_BUILDER::exclusion_group(std::uint32_t gid, std::int32_t group)
{
    if (!m_error.empty()) return;
    DYGR_ROUTE_ASM_NODE* node = asm_of(gid, "exclusion group");
    if (!node) return;
    if (group < 0 || static_cast<std::size_t>(group) >= node->m_groups.size())
        return (void)fault("exclusion group of " + gid_text(gid) + " names bit group " + std::to_string(group) +
                           " (it has " + std::to_string(node->m_groups.size()) + ")");
    if (node->m_exclusion_groups.size() >= DYGR_GRAPH_LIMITS::max_exclusion_groups_per_gid)
        return (void)fault(gid_text(gid) + " has more than " +
                           std::to_string(DYGR_GRAPH_LIMITS::max_exclusion_groups_per_gid) + " exclusion groups");
    // Stores the number of an existing bit group, so groups come before the exclusion groups that
    // name them. Repeats are not refused: adding group 2 twice gives two entries.
    node->m_exclusion_groups.push_back(group);
}

void DYGR_GRAPH_BUILDER::destination(std::uint32_t source, std::uint32_t destination, std::int32_t group)
{
    if (!m_error.empty() || !known(source, "destination") || !known(destination, "destination")) return;
    // Looks up without asm_of() so that a source without assembly data gets no entry made for it.
    // It counts as having 0 groups, and the range test then refuses the destination.
    auto it = m_data->asm_nodes.find(source);
    const std::size_t groups = it == m_data->asm_nodes.end() ? 0 : it->second.m_groups.size();
    if (group < 0 || static_cast<std::size_t>(group) >= groups)
        return (void)fault("destination " + std::to_string(source) + " -> " + std::to_string(destination) +
                           " names bit group " + std::to_string(group) + " of " + gid_text(source) + " (it has " +
                           std::to_string(groups) + ")");
    if (m_data->destinations.size() >= DYGR_GRAPH_LIMITS::max_destinations)
        return (void)fault("more than " + std::to_string(DYGR_GRAPH_LIMITS::max_destinations) + " destinations");
    // A source and destination pair has one group: a second entry is a fault even when it names
    // the same group, and the first is not overwritten.
    if (!m_data->destinations.emplace(std::make_pair(source, destination), group).second)
        fault("second destination " + std::to_string(source) + " -> " + std::to_string(destination));
}

// These two reasons are stored in the data and do not make build() fail. load_half() turns each
// into a failed load of its own half, so the graph can load while the assembly data is refused, or
// the other way round.
void DYGR_GRAPH_BUILDER::fail_graph_load(std::string reason) { m_data->graph_failure = std::move(reason); }
void DYGR_GRAPH_BUILDER::fail_asm_load(std::string reason) { m_data->asm_failure = std::move(reason); }

std::shared_ptr<const DYGR_GRAPH_DATA> DYGR_GRAPH_BUILDER::build()
{
    // The model leaves the builder before the error is looked at, so a faulty one is dropped here
    // and a new empty one takes its place.
    std::unique_ptr<DYGR_GRAPH_DATA> data = std::exchange(m_data, std::make_unique<DYGR_GRAPH_DATA>());
    m_bits = 0;
    if (!m_error.empty()) return nullptr;
    return std::shared_ptr<const DYGR_GRAPH_DATA>(std::move(data));
}

// ------------------------------------------------------------------ loader

namespace {

// Thrown by the parsing steps and caught in dygr_parse_graph(), which puts the file name in front.
// Lines count from 1.
struct LOAD_ERROR {
    int line;
    std::string text;
};

class FIRST_ERROR final : public pb::io::ErrorCollector {
public:
    void AddError(int line, pb::io::ColumnNumber, const std::string& message) override
    {
        if (!error) error = LOAD_ERROR{line + 1, message};
    }
    std::optional<LOAD_ERROR> error;
};

// The line of element `index` of a repeated field of a message, else `line`.
int line_of(const pb::TextFormat::ParseInfoTree* tree, const pb::Descriptor* type, const char* field, int index,
            int line)
{
    const pb::FieldDescriptor* f = type->FindFieldByName(field);
    if (!tree || !f) return line;
    const pb::TextFormat::ParseLocation at = tree->GetLocation(f, index);
    // Protobuf gives line -1 for a place it did not record; the caller's line, usually that of the
    // enclosing element, is used then.
    return at.line >= 0 ? at.line + 1 : line;
}

const pb::TextFormat::ParseInfoTree* nested(const pb::TextFormat::ParseInfoTree* tree, const pb::Descriptor* type,
                                            const char* field, int index)
{
    // The result may be null, and line_of() accepts that, so a missing location tree costs
    // precision in the message but not the message itself.
    return tree ? tree->GetTreeForNested(type->FindFieldByName(field), index) : nullptr;
}

// Feeds the parsed file to the builder, giving each fault its line.
void build_from(const routegraph::GRAPH& in, const pb::TextFormat::ParseInfoTree& tree, DYGR_GRAPH_BUILDER& b)
{
    const pb::Descriptor* graph = routegraph::GRAPH::descriptor();
    // Called after each builder call. Since the builder keeps its first fault, checking at once
    // ties that fault to the element that caused it.
    auto check = [&](int line) {
        if (!b.error().empty()) throw LOAD_ERROR{line, b.error()};
    };
    // All nodes go in before assembly data and destinations, so those may name a node that stands
    // later in the file.
    for (int i = 0; i < in.node_size(); ++i) {
        const routegraph::NODE& n = in.node(i);
        b.node(n.gid(), n.kind(), n.text());
        check(line_of(&tree, graph, "node", i, 1));
    }
    for (int i = 0; i < in.asm_node_size(); ++i) {
        const routegraph::ASM_NODE& a = in.asm_node(i);
        const int line = line_of(&tree, graph, "asm_node", i, 1);
        const pb::TextFormat::ParseInfoTree* t = nested(&tree, graph, "asm_node", i);
        const pb::Descriptor* type = routegraph::ASM_NODE::descriptor();
        // Called before the groups so that a second block for the same gid is reported as a
        // duplicate instead of adding to the first.
        b.asm_node(a.gid());
        check(line);
        for (int g = 0; g < a.group_size(); ++g) {
            const int group = b.group(a.gid());
            const int group_line = line_of(t, type, "group", g, line);
            // Must come before the bits are added: on a fault `group` is -1, and the bits would
            // have no group to go to.
            check(group_line);
            const routegraph::BIT_GROUP& bits = a.group(g);
            for (int k = 0; k < bits.bit_size(); ++k) {
                const routegraph::BIT& bit = bits.bit(k);
                b.bit(a.gid(), group, bit.flat_address(), bit.high(),
                      static_cast<DYGR_ASM_TYPE_OF_ENCODING>(bit.encoding()));
                // The fallback lines narrow step by step: the bit's own line, else its group's,
                // else that of the assembly node, else 1.
                check(line_of(nested(t, type, "group", g), routegraph::BIT_GROUP::descriptor(), "bit", k, group_line));
            }
        }
        for (int e = 0; e < a.exclusion_group_size(); ++e) {
            b.exclusion_group(a.gid(), a.exclusion_group(e));
            check(line_of(t, type, "exclusion_group", e, line));
        }
    }
    // Destinations go last because the builder checks their group number against the groups the
    // source already has.
    for (int i = 0; i < in.destination_size(); ++i) {
        const routegraph::DESTINATION& d = in.destination(i);
        b.destination(d.source(), d.destination(), d.group());
        check(line_of(&tree, graph, "destination", i, 1));
    }
}

}  // namespace

// On failure returns null and sets `error` to file, line and reason, such as "a.txt:12: second
// node with gid 7". On success `error` is left untouched.
std::shared_ptr<const DYGR_GRAPH_DATA> dygr_parse_graph(const std::string& text, const std::string& file,
                                                        std::string& error)
{
    try {
        if (text.size() > DYGR_GRAPH_LIMITS::max_file_bytes)
            throw LOAD_ERROR{1, "the file is larger than " + std::to_string(DYGR_GRAPH_LIMITS::max_file_bytes) +
                                    " bytes"};
        routegraph::GRAPH in;
        pb::TextFormat::ParseInfoTree tree;
        FIRST_ERROR errors;
        pb::TextFormat::Parser parser;
        parser.RecordErrorsTo(&errors);
        parser.WriteLocationsTo(&tree);
        if (!parser.ParseFromString(text, &in)) throw errors.error.value_or(LOAD_ERROR{1, "cannot parse the graph"});
        // A die without routing nodes: an empty file, or one cut before its
        // first node.
        if (in.node_size() == 0) throw LOAD_ERROR{1, "the routing graph holds no nodes"};
        DYGR_GRAPH_BUILDER b;
        build_from(in, tree, b);
        // build_from() throws on the first fault, so the builder has no error when this is reached
        // and the result is not null.
        return b.build();
    } catch (const LOAD_ERROR& e) {
        error = file + ":" + std::to_string(e.line) + ": " + e.text;
        return nullptr;
    }
}

std::shared_ptr<const DYGR_GRAPH_DATA> dygr_load_graph_file(const std::string& path, std::string& error)
{
    // Only a regular file within the limit is read (a device or pipe is
    // refused unread).
    std::uint64_t size = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        fio_open_input_file(path, DYGR_GRAPH_LIMITS::max_file_bytes, size, error), &std::fclose);
    if (!in) {
        // errno is used only when the open function left no reason of its own in `error`.
        if (error.empty()) error = path + ": cannot open the routing-graph file (" + std::strerror(errno) + ")";
        return nullptr;
    }
    // Read in pieces, stopping one byte past the limit (enough to refuse
    // a file that grew meanwhile).
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char piece[1 << 16];
    std::size_t got = 0;
    // The size is tested before each read, so the text can pass the limit by at most one piece,
    // 65536 bytes. dygr_parse_graph() then refuses it by its size.
    while (text.size() <= DYGR_GRAPH_LIMITS::max_file_bytes && (got = std::fread(piece, 1, sizeof piece, in.get())) > 0)
        text.append(piece, got);
    // fread() returns 0 both at the end of the file and on an error. Without this test a file cut
    // short by a read error would be parsed as if complete.
    if (std::ferror(in.get())) {
        error = path + ": cannot read the routing-graph file";
        return nullptr;
    }
    return dygr_parse_graph(text, path, error);
}

// -------------------------------------------------------------- route info

namespace {

// One half's load from the source: the data, or null with `error` set
// (the source's reason, the builder's switch for this half, or `none`).
std::shared_ptr<const DYGR_GRAPH_DATA> load_half(const DYGR_GRAPH_SOURCE& source,
                                                 std::string DYGR_GRAPH_DATA::*failure, const char* none,
                                                 std::string& error)
{
    // Clears the reason of an earlier failed load, so a load that now succeeds leaves no error
    // behind.
    error.clear();
    std::shared_ptr<const DYGR_GRAPH_DATA> data = source ? source(error) : nullptr;
    // `failure` selects the field of the half being loaded. With only asm_failure set, the routing
    // graph loads from this same data and the assembly half gets null.
    if (data && !((*data).*failure).empty()) {
        error = (*data).*failure;
        data = nullptr;
    }
    if (!data && error.empty()) error = none;
    return data;
}

}  // namespace

DYGR_ROUTE_INFO::DYGR_ROUTE_INFO(DYGR_GRAPH_SOURCE source)
    : m_source(std::move(source)), m_calls(make_counts(kGraphOperations))
{
}
DYGR_ROUTE_INFO::~DYGR_ROUTE_INFO() = default;

bool DYGR_ROUTE_INFO::load_data()
{
    count(m_calls, GRAPH_LOAD_DATA);
    // Loaded data is kept and the source is not asked again. After a failure m_data is still null,
    // so the next call runs the source once more.
    if (!m_data) m_data = load_half(m_source, &DYGR_GRAPH_DATA::graph_failure, "the die has no routing graph", m_error);
    return m_data != nullptr;
}

// The common entry of the queries that need the graph: it counts the call, then stops with the
// operation's name if nothing is loaded.
const DYGR_GRAPH_DATA& DYGR_ROUTE_INFO::data(int operation) const
{
    count(m_calls, operation);
    if (!m_data) fail(std::string(kGraphOperations[operation]) + ": the routing graph is not loaded");
    return *m_data;
}

// Reads m_data without testing it, so callers must go through data() first, as get_route_element()
// and get_node_text() do.
const DYGR_GRAPH_DATA::NODE& DYGR_ROUTE_INFO::node_of(std::uint32_t gid) const
{
    auto it = m_data->node_of.find(gid);
    if (it == m_data->node_of.end()) fail("no " + gid_text(gid) + " in the routing graph");
    return m_data->nodes[it->second];
}

std::uint32_t DYGR_ROUTE_INFO::get_global_id(DYGR_GRAPH_TYPE type, int index) const
{
    const DYGR_GRAPH_DATA& d = data(GRAPH_GET_GLOBAL_ID);
    // A type other than DYGR_GRAPH_FULL is treated as a graph of 0 nodes, so every index stops
    // here. This agrees with get_num_nodes(), which answers 0 for it.
    check_index(index, type == DYGR_GRAPH_FULL ? d.nodes.size() : 0, "node",
                "the graph of type " + std::to_string(type));
    return d.nodes[static_cast<std::size_t>(index)].gid;
}

std::uint32_t DYGR_ROUTE_INFO::get_global_id(int index) const
{
    const DYGR_GRAPH_DATA& d = data(GRAPH_GET_GLOBAL_ID);
    check_index(index, d.nodes.size(), "node", "the routing graph");
    return d.nodes[static_cast<std::size_t>(index)].gid;
}

bool DYGR_ROUTE_INFO::has_gid(std::uint32_t gid) const
{
    return data(GRAPH_HAS_GID).node_of.count(gid) != 0;
}

DYGR_FORWARD_ITERATOR_RANGE<unsigned> DYGR_ROUTE_INFO::gids(DEV_ELEMENT_ENUM kind) const
{
    const DYGR_GRAPH_DATA& d = data(GRAPH_GIDS);
    auto it = d.gids_of_kind.find(static_cast<std::uint16_t>(kind));
    if (it == d.gids_of_kind.end()) return {};
    // The range points into the loaded data and copies nothing, so it must not be used after that
    // data is gone. The gids come in the order the nodes were added.
    return {it->second.data(), it->second.data() + it->second.size()};
}

bool DYGR_ROUTE_INFO::is_loaded() const
{
    // Does not use data(), which would stop when nothing is loaded, the very case this has to
    // answer.
    count(m_calls, GRAPH_IS_LOADED);
    return m_data != nullptr;
}

int DYGR_ROUTE_INFO::get_num_nodes(DYGR_GRAPH_TYPE type) const
{
    const DYGR_GRAPH_DATA& d = data(GRAPH_GET_NUM_NODES);
    return type == DYGR_GRAPH_FULL ? static_cast<int>(d.nodes.size()) : 0;
}

DYGR_ROUTE_ELEMENT DYGR_ROUTE_INFO::get_route_element(std::uint32_t gid) const
{
    // Called for the count and the loaded check; the result is not needed because node_of() reads
    // m_data itself.
    data(GRAPH_GET_ROUTE_ELEMENT);
    return DYGR_ROUTE_ELEMENT(node_of(gid).kind);
}

std::string DYGR_ROUTE_INFO::get_node_text(std::uint32_t gid) const
{
    data(GRAPH_GET_NODE_TEXT);
    return node_of(gid).text;
}

int DYGR_ROUTE_INFO::call_count(std::string_view operation) const
{
    return count_of(m_calls, kGraphOperations, operation);
}

// ---------------------------------------------------------- assembly data

DYGR_ROUTE_ASM_INFO::DYGR_ROUTE_ASM_INFO(DYGR_GRAPH_SOURCE source)
    : m_source(std::move(source)), m_calls(make_counts(kAsmOperations))
{
}
DYGR_ROUTE_ASM_INFO::~DYGR_ROUTE_ASM_INFO() = default;

bool DYGR_ROUTE_ASM_INFO::load_data(const std::string& name)
{
    count(m_calls, ASM_LOAD_DATA);
    // Once data is loaded the name is not looked at: a later call with another name also answers
    // true.
    if (m_data) return true;
    if (!name.empty()) {
        m_error = "no routing-assembly data set \"" + name + "\" (only the die's own, \"\")";
        return false;
    }
    m_data = load_half(m_source, &DYGR_GRAPH_DATA::asm_failure, "the die has no routing-assembly data", m_error);
    if (!m_data) return false;
    // Prepares an empty assembly node for each graph node without assembly data. node_for() can
    // then return a reference for it from a const method without changing the object.
    for (const auto& [gid, index] : m_data->node_of)
        if (!m_data->asm_nodes.count(gid)) m_empty_nodes.try_emplace(gid, gid);
    return true;
}

bool DYGR_ROUTE_ASM_INFO::is_data_loaded() const
{
    count(m_calls, ASM_IS_DATA_LOADED);
    return m_data != nullptr;
}

const DYGR_GRAPH_DATA& DYGR_ROUTE_ASM_INFO::data(int operation) const
{
    count(m_calls, operation);
    if (!m_data) fail(std::string(kAsmOperations[operation]) + ": the routing-assembly data is not loaded");
    return *m_data;
}

std::int32_t DYGR_ROUTE_ASM_INFO::get_destination_bit_group(std::uint32_t source, std::uint32_t destination) const
{
    const DYGR_GRAPH_DATA& d = data(ASM_GET_DESTINATION_BIT_GROUP);
    // Unknown gids stop here, so the -1 below means that both nodes exist but no destination joins
    // them. Group 0 is a real answer.
    for (std::uint32_t gid : {source, destination})
        if (!d.node_of.count(gid)) fail("no " + gid_text(gid) + " in the routing-assembly data");
    auto it = d.destinations.find({source, destination});
    return it == d.destinations.end() ? -1 : it->second;
}

std::int32_t DYGR_ROUTE_ASM_INFO::get_num_exclusion_groups(std::uint32_t gid) const
{
    const DYGR_ROUTE_ASM_NODE& node = node_for(gid, ASM_GET_NUM_EXCLUSION_GROUPS);
    return static_cast<std::int32_t>(node.m_exclusion_groups.size());
}

std::int32_t DYGR_ROUTE_ASM_INFO::get_exclusion_bit_group(std::uint32_t gid, std::int32_t index) const
{
    const DYGR_ROUTE_ASM_NODE& node = node_for(gid, ASM_GET_EXCLUSION_BIT_GROUP);
    check_index(index, node.m_exclusion_groups.size(), "exclusion group", gid_text(gid));
    // `index` is a position in the gid's exclusion list and the result is a bit group number: for
    // the list 2, 0, index 0 gives 2.
    return node.m_exclusion_groups[static_cast<std::size_t>(index)];
}

const DYGR_ROUTE_ASM_NODE& DYGR_ROUTE_ASM_INFO::get_asm_node(std::uint32_t gid) const
{
    return node_for(gid, ASM_GET_ASM_NODE);
}

// Takes the operation from its caller so that the call is counted, and a failure named, under the
// public method and not under this helper.
const DYGR_ROUTE_ASM_NODE& DYGR_ROUTE_ASM_INFO::node_for(std::uint32_t gid, int operation) const
{
    const DYGR_GRAPH_DATA& d = data(operation);
    auto it = d.asm_nodes.find(gid);
    if (it != d.asm_nodes.end()) return it->second;
    // A node without assembly data: no groups.
    auto empty = m_empty_nodes.find(gid);
    // The two maps together cover each node of the graph, so a gid found in neither is not a node.
    if (empty == m_empty_nodes.end()) fail("no " + gid_text(gid) + " in the routing-assembly data");
    return empty->second;
}

int DYGR_ROUTE_ASM_INFO::call_count(std::string_view operation) const
{
    return count_of(m_calls, kAsmOperations, operation);
}

// --------------------------------------------------------------------- die

DYGR_DIE_INFO::DYGR_DIE_INFO(DYGR_GRAPH_SOURCE source) : m_route_info(source), m_asm_info(std::move(source)) {}

std::unique_ptr<DYGR_DIE_INFO> DYGR_DIE_INFO::from_file(const std::string& path)
{
    // Nothing is read here, so a missing file shows up at load_data(). Each half holds its own
    // copy of this source and reads the file for itself when it loads.
    return std::make_unique<DYGR_DIE_INFO>([path](std::string& error) { return dygr_load_graph_file(path, error); });
}

std::unique_ptr<DYGR_DIE_INFO> DYGR_DIE_INFO::from_data(std::shared_ptr<const DYGR_GRAPH_DATA> data)
{
    // Both halves share the one data object, kept alive by the captured pointer. For null data the
    // reason set here is reported by both halves, in place of load_half()'s own text for the
    // assembly half.
    return std::make_unique<DYGR_DIE_INFO>([data](std::string& error) {
        if (!data) error = "the die has no routing graph";
        return data;
    });
}

std::string DYGR_DIE_INFO::get_load_error() const
{
    // The routing graph's error goes first when both halves failed. The result is empty when
    // neither has an error.
    return !m_route_info.get_load_error().empty() ? m_route_info.get_load_error() : m_asm_info.get_load_error();
}
