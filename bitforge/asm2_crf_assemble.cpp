/*
 * Writes the configuration bits of a routing network to the device's routing listener. The network
 * is a tree of nodes linked by index; each step from a parent to a child becomes one set_route
 * call, which writes the bits of that connection as firm 0 or 1. Afterwards the elements listed by
 * the route info get their default bits as weak values. Both passes use the listener and the bit
 * count held in m_routing, so the listener must be set before either starts.
 */
#include "bitforge/asm2_crf_assemble.h"

#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_route_info.h"
#include "partcatalog/partcatalog.h"
#include "support/module_support.h"

#include <new>

namespace {
// The routing graph's mark of a bit without a CRAM position.
constexpr std::int32_t kNoCramAddress = 0x0FFFFFFA;
}  // namespace

// A negative group means there is no bit group for this pair; nothing is written or counted then.
void ASM2_CRF_ROUTING::set_route(std::uint32_t src_gid, std::uint32_t dest_gid)
{
    const std::int32_t group = m_route_info->get_dest_bit_group(src_gid, dest_gid);
    if (group < 0) return;
    const std::int32_t n = m_route_info->get_bits_in_group(src_gid, group);
    for (std::int32_t i = 0; i < n; ++i) {
        // A bit marked as having no CRAM position is passed on with address -6 instead of the
        // graph's mark. It still reaches the listener and is counted.
        std::int32_t address = m_route_info->get_flat_address(src_gid, group, i);
        if (address == kNoCramAddress) address = -6;
        // A bit is driven to 1 unless it uses an encoded setting, which may ask for 0.
        bool value = true;
        if (m_route_info->use_encoded_setting(src_gid, group, i))
            value = m_route_info->get_encoded_bit_high(src_gid, group, i);
        m_listener->set_bit_checked(address, value ? IASMMDB::BIT_1 : IASMMDB::BIT_0);
        ++m_count;
    }
}

void ASM2_CRF_ASSEMBLE::assemble(const ASM2_CRF_NETWORK& network, ASM2_IROUTE_INFO& route_info,
                                 ASM2_IDEVICE& device)
{
    m_routing.set_listener(device.get_crf_routing_listener());
    // Routing goes first, so check_element asks the listener before this run has written any weak
    // default.
    route_network(network, route_info);
    set_defaults(route_info);
    m_counts.bits = m_routing.get_count();
    asm2_get_istatistics()->add(m_counts);
}

// Walks the tree without recursion, so its depth does not load the call stack. A root of -1 is an
// empty network and does nothing; any other index outside the node list makes at() throw.
void ASM2_CRF_ASSEMBLE::route_network(const ASM2_CRF_NETWORK& network, ASM2_IROUTE_INFO& route_info)
{
    const auto node = [&network](std::int32_t i) -> const ASM2_CRF_NETWORK::NODE& {
        return network.nodes.at(static_cast<std::size_t>(i));
    };
    std::int32_t b = network.root;
    while (b != -1) {
        const ASM2_CRF_NETWORK::NODE& n = node(b);
        // The root's own gid is not checked.
        const std::uint32_t dest_gid = route_info.get_global_id(DYGR_GRAPH_FULL, n.graph_index);
        if (n.parent != -1) {
            const std::uint32_t src_gid = route_info.get_global_id(DYGR_GRAPH_FULL, node(n.parent).graph_index);
            if (dest_gid == DEV_ILLEGAL_GLOBAL_ID) MODULE_INTERNAL_ERROR("dest_gid != DEV_ILLEGAL_GLOBAL_ID");
            if (src_gid == DEV_ILLEGAL_GLOBAL_ID) MODULE_INTERNAL_ERROR("src_gid != DEV_ILLEGAL_GLOBAL_ID");
            m_routing.set_route(src_gid, dest_gid);
            // Follows set_route because the check needs the bits of this connection already
            // written.
            if (route_info.is_element_kind(dest_gid)) check_element(route_info, dest_gid);
        }
        // Pre-order: the first child, else the next sibling of the node or
        // of its nearest ancestor that has one.
        if (n.first_child != -1) {
            b = n.first_child;
            continue;
        }
        while (b != -1 && node(b).next_sibling == -1) b = node(b).parent;
        // After the climb, b is -1 if no ancestor has a sibling left, which ends the walk. With
        // root 0, children 1 and 2, and 3 below 1, the order is 0, 1, 3, 2: from 3 the climb stops
        // at 1, whose sibling is 2.
        if (b != -1) b = node(b).next_sibling;
    }
}

// Looks up bits with the destination itself as the owner, whereas set_route uses the source. Each
// encoded bit in its exclusion groups must already be set by routing, or the run stops.
void ASM2_CRF_ASSEMBLE::check_element(ASM2_IROUTE_INFO& route_info, std::uint32_t dest_gid)
{
    ASM2_CRF_IROUTING_LISTENER* listener = m_routing.get_listener();
    const std::int32_t groups = route_info.get_exclusion_group_count(dest_gid);
    for (std::int32_t i = 0; i < groups; ++i) {
        const std::int32_t g = route_info.get_exclusion_bit_group(dest_gid, i);
        const std::int32_t bits = route_info.get_bits_in_group(dest_gid, g);
        for (std::int32_t j = 0; j < bits; ++j) {
            if (!route_info.use_encoded_setting(dest_gid, g, j)) continue;
            const std::int32_t flat_bit_address = route_info.get_flat_address(dest_gid, g, j);
            if (!listener->is_bit_set_routing(flat_bit_address))
                MODULE_INTERNAL_ERROR("m_listener->is_bit_set_routing(flat_bit_address)");
        }
    }
}

void ASM2_CRF_ASSEMBLE::set_defaults(ASM2_IROUTE_INFO& route_info)
{
    ASM2_CRF_IROUTING_LISTENER* listener = m_routing.get_listener();
    for (const std::uint32_t gid : route_info.get_gids_of_kind()) {
        const std::int32_t groups = route_info.get_exclusion_group_count(gid);
        for (std::int32_t i = 0; i < groups; ++i) {
            const std::int32_t g = route_info.get_exclusion_bit_group(gid, i);
            const std::int32_t bits = route_info.get_bits_in_group(gid, g);
            for (std::int32_t j = 0; j < bits; ++j) {
                if (route_info.use_encoded_setting(gid, g, j)) {
                    const bool high = route_info.get_encoded_bit_high(gid, g, j);
                    listener->set_bit_checked(route_info.get_flat_address(gid, g, j),
                                              high ? IASMMDB::BIT_WEAK_1 : IASMMDB::BIT_WEAK_0);
                }
                // Counts bits without an encoded setting too, though nothing is written for them:
                // a group of 4 bits with 1 encoded adds 4 to the count and makes one write.
                m_routing.add_count(1);
            }
        }
    }
}

ASM2_ICRF_ASSEMBLE* asm2_crf_assemble_new(ASM2_IROUTE_INFO* route_info) { return new ASM2_CRF_ASSEMBLE(route_info); }

// Gives null when memory runs out instead of throwing, so the caller must check. No listener is
// passed in; one must be set before set_route writes through it.
ASM2_CRF_IROUTING* bitforge_create_crf_irouting(ASM2_IROUTE_INFO& route_info)
{
    return new (std::nothrow) ASM2_CRF_ROUTING(&route_info);
}
