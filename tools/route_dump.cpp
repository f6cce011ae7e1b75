// Prints a routing-graph file: the node count, the gids of element kind
// 1638 and, for each gid named on the command line, its bit groups (flat
// addresses, encoded values and encodings) and its exclusion groups.
//
//   route_dump <graph file> [gid ...]
//
// A file that does not load prints its reason and exits with 1.
#include "routegraph/routegraph.h"
#include "tools/tool_support.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::uint16_t kElementKind = 1638;

const TOOL_INFO kTool = {"route_dump", "route_dump <graph file> [gid ...]"};

const char* encoding_name(DYGR_ASM_TYPE_OF_ENCODING encoding)
{
    switch (encoding) {
    case DYGR_ASM_ENCODING_NONE: return "none";
    case DYGR_ASM_ENCODING_ONE_HOT: return "one_hot";
    case DYGR_ASM_ENCODING_BINARY: return "binary";
    }
    // Reached for a value that is none of the three enumerators, so the caller's printf still gets
    // a valid string.
    return "?";
}

// True only when from_chars consumes the whole text: "12x" stops at the x and fails on p != end.
// An empty text, a leading space or plus sign, and a number beyond 32 bits fail through ec.
bool parse_gid(const char* text, std::uint32_t& gid)
{
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, gid);
    return ec == std::errc() && p == end;
}

}  // namespace

int main(int argc, char** argv)
{
    // Help is looked for in a pass of its own, so it wins over an unknown option that stands
    // before it.
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(kTool);
    // A lone "-" passes as an ordinary argument, while a negative number such as "-5" is refused
    // here and does not reach parse_gid.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return tool_usage_error(kTool, std::string("unknown option ") + argv[i]);
    if (argc < 2) return tool_usage_error(kTool, "expected a graph file");
    if (argv[1][0] == '\0') return tool_usage_error(kTool, tool_empty_path("the graph file"));
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_file(argv[1]);
    DYGR_ROUTE_INFO& graph = *die->get_route_info();
    DYGR_ROUTE_ASM_INFO& asm_info = die->get_route_asm_info();
    // The assembly data is loaded only once the graph has loaded; either failure is told through
    // the die's one load error.
    if (!graph.load_data() || !asm_info.load_data("")) {
        std::fprintf(stderr, "route_dump: %s\n", die->get_load_error().c_str());
        return 1;
    }

    const int nodes = graph.get_num_nodes(DYGR_GRAPH_FULL);
    std::printf("Nodes: %d\n", nodes);
    const DYGR_FORWARD_ITERATOR_RANGE<unsigned> kind = graph.gids(static_cast<DEV_ELEMENT_ENUM>(kElementKind));
    std::printf("Gids of element kind %u (%zu):", kElementKind, kind.size());
    for (unsigned gid : kind) std::printf(" %u", gid);
    std::printf("\n");

    int status = 0;
    for (int a = 2; a < argc; ++a) {
        std::uint32_t gid = 0;
        // A bad or unknown gid does not end the run: the remaining gids are still printed and the
        // exit status stays 1. The test also keeps gids that the graph lacks away from
        // get_asm_node below.
        if (!parse_gid(argv[a], gid) || !graph.has_gid(gid)) {
            std::fprintf(stderr, "route_dump: no gid %s in %s\n", argv[a], argv[1]);
            status = 1;
            continue;
        }
        const DYGR_ROUTE_ASM_NODE& node = asm_info.get_asm_node(gid);
        std::printf("Gid %u (%s): %d bit groups\n", gid, graph.get_node_text(gid).c_str(), node.get_num_groups());
        for (int g = 0; g < node.get_num_groups(); ++g) {
            std::printf("  group %d:", g);
            for (int b = 0; b < node.get_num_bits_in_group(g); ++b) {
                const DYGR_ROUTE_ASM_BIT& bit = node.get_single_bit(g, b);
                // Reads as address=value(encoding), so address 120 with a high encoded bit in
                // one-hot form prints " 120=1(one_hot)".
                std::printf(" %d=%d(%s)", bit.get_flat_address(), bit.is_encoded_bit_high() ? 1 : 0,
                            encoding_name(bit.use_encoded_setting()));
            }
            std::printf("\n");
        }
        const int exclusions = asm_info.get_num_exclusion_groups(gid);
        std::printf("  exclusion groups (%d):", exclusions);
        for (int e = 0; e < exclusions; ++e) std::printf(" %d", asm_info.get_exclusion_bit_group(gid, e));
        std::printf("\n");
    }
    return tool_finish(kTool, status);
}
