// The routing-graph file of a die on arbitrary text: both halves loaded,
// then every node's gid, kind and text, and every gid's bit groups, bits,
// exclusion groups and its destination to each of the first few nodes.
#include "common/fuzz_support.h"
#include "routegraph/routegraph.h"

#include <algorithm>
#include <memory>

// Writes the input to a scratch file, loads the routing half and then the assembly half of the die
// from it, and walks the nodes by index. Each index is turned into a gid, and that gid is the key
// for the queries on both halves.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string path = fuzz::write_input("die.graph.txtpb", data, size);
        std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_file(path);
        DYGR_ROUTE_INFO& graph = *die->get_route_info();
        DYGR_ROUTE_ASM_INFO& asm_info = die->get_route_asm_info();
        // The assembly half is loaded only once the routing half has succeeded; if either fails,
        // the load error is fetched and no node is queried.
        if (!graph.load_data() || !asm_info.load_data("")) {
            (void)die->get_load_error();
            return;
        }
        const int nodes = graph.get_num_nodes(DYGR_GRAPH_FULL);
        for (int i = 0; i < nodes; ++i) {
            const std::uint32_t gid = graph.get_global_id(DYGR_GRAPH_FULL, i);
            (void)graph.get_route_element(gid).get_element_enum();
            (void)graph.get_node_text(gid);
            const DYGR_ROUTE_ASM_NODE& node = asm_info.get_asm_node(gid);
            // Group and bit indices stay below the counts the node itself reports, so a node
            // without groups is passed over.
            for (int g = 0; g < node.get_num_groups(); ++g)
                for (int b = 0; b < node.get_num_bits_in_group(g); ++b) {
                    const DYGR_ROUTE_ASM_BIT& bit = node.get_single_bit(g, b);
                    (void)bit.get_flat_address();
                    (void)bit.is_encoded_bit_high();
                    (void)bit.use_encoded_setting();
                }
            for (int e = 0; e < asm_info.get_num_exclusion_groups(gid); ++e)
                (void)node.get_num_bits_in_group(asm_info.get_exclusion_bit_group(gid, e));
            // The cap keeps the pairs linear in the node count: 1000 nodes give 8000 lookups
            // instead of a million, and 3 nodes give 9.
            for (int j = 0; j < std::min(nodes, 8); ++j) {
                const std::int32_t group = asm_info.get_destination_bit_group(gid, graph.get_global_id(j));
                // A negative result is not a group index, so it must not reach the bit count.
                if (group >= 0) (void)node.get_num_bits_in_group(group);
            }
        }
        for (unsigned gid : graph.gids(static_cast<DEV_ELEMENT_ENUM>(1638))) (void)graph.get_node_text(gid);
    });
    return 0;
}
