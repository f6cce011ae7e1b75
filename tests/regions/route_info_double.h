/*
 * Serves canned routing data to the code under test. A test fills the containers first, and the
 * overridden queries then read them back. Node queries search by gid, and the bit queries go on
 * from the node to one of its bit groups, so an unknown gid or group number fails at the query
 * instead of passing for an empty answer. The translator is owned by the route info and handed out
 * once a test switches it on; it also logs the questions it gets, so a test can check their order.
 */
#pragma once
// A test double of the route info and its design-language translator:
// nodes with a gid and a printed name; per node its exclusion groups, bit
// groups (bits with a flat address and an encoding), destinations and
// element kind; and the translator's answers per (block, block type,
// attribute). Queries of a node the double does not hold, and graph types
// other than the full graph, throw std::logic_error.
#include "bitforge/asm2_route_info.h"
#include "partcatalog/partcatalog.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

class VDL_TRANSLATOR_DOUBLE final : public ASM2_IVDL_TRANSLATOR {
public:
    using KEY = std::tuple<std::string, std::string, std::string>;

    std::vector<std::uint32_t> get_global_ids(const std::string& uid_name, const std::string& block_type,
                                              const std::string& attribute) override
    {
        // Logged before the lookup, so a question without an answer is recorded too. Such a
        // question gets an empty list, where the node queries below would throw.
        queries.emplace_back(uid_name, block_type, attribute);
        auto it = answers.find({uid_name, block_type, attribute});
        return it == answers.end() ? std::vector<std::uint32_t>{} : it->second;
    }
    std::uint32_t get_dygr_gid(const DYGR_VDL::EM_GID&) override { return DEV_ILLEGAL_GLOBAL_ID; }
    std::vector<DYGR_VDL::EM_GID> find_vdl_node(const std::string&, const std::string&, const std::string&) override
    {
        return {};
    }

    std::map<KEY, std::vector<std::uint32_t>> answers;
    std::vector<KEY> queries;  // every get_global_ids, in order
};

class ROUTE_INFO_DOUBLE final : public ASM2_IROUTE_INFO {
public:
    struct BIT {
        std::int32_t flat_address = 0;
        bool encoded = false;  // use_encoded_setting
        bool high = false;     // get_encoded_bit_high
    };
    struct NODE {
        std::uint32_t gid = 0;
        std::string name;
        // Each number here is a key into groups and needs an entry there, or the bit queries
        // throw. The numbers need not start at 0: a node may have exclusion_groups {7} with its
        // bits under groups[7].
        std::vector<std::int32_t> exclusion_groups;       // bit-group number per exclusion group
        std::map<std::int32_t, std::vector<BIT>> groups;  // bit-group number -> bits
        std::map<std::uint32_t, std::int32_t> destinations;  // dest gid -> bit group
        bool element_kind = false;
    };

    // A node with one exclusion group (group 0) holding bits at the given
    // flat addresses.
    NODE& add_node(std::uint32_t gid, const std::string& name, const std::vector<std::int32_t>& addresses = {})
    {
        // The returned reference points into the nodes vector, so finish with it before the next
        // add_node, which may move the elements.
        NODE& node = nodes.emplace_back();
        node.gid = gid;
        node.name = name;
        // Without addresses the node has no exclusion group and no bits; the caller can then fill
        // both through the returned reference.
        if (!addresses.empty()) {
            node.exclusion_groups.push_back(0);
            for (std::int32_t a : addresses) node.groups[0].push_back(BIT{a, false, false});
        }
        return node;
    }

    std::uint32_t get_global_id(DYGR_GRAPH_TYPE type, int index) override { return get_node_global_id(type, index); }
    std::int32_t get_dest_bit_group(std::uint32_t src, std::uint32_t dest) override
    {
        // An unknown source throws, while a destination the source does not list answers -1, the
        // value for no bit group.
        const NODE& n = node(src);
        auto it = n.destinations.find(dest);
        return it == n.destinations.end() ? -1 : it->second;
    }
    std::int32_t get_exclusion_group_count(std::uint32_t gid) override
    {
        return static_cast<std::int32_t>(node(gid).exclusion_groups.size());
    }
    std::int32_t get_exclusion_bit_group(std::uint32_t gid, std::int32_t i) override
    {
        // An index out of range throws std::out_of_range, and so does a negative one, because the
        // cast turns it into a huge position.
        return node(gid).exclusion_groups.at(static_cast<std::size_t>(i));
    }
    std::int32_t get_bits_in_group(std::uint32_t gid, std::int32_t group) override
    {
        return static_cast<std::int32_t>(bits(gid, group).size());
    }
    std::int32_t get_flat_address(std::uint32_t gid, std::int32_t group, std::int32_t bit) override
    {
        return bits(gid, group).at(static_cast<std::size_t>(bit)).flat_address;
    }
    bool get_encoded_bit_high(std::uint32_t gid, std::int32_t group, std::int32_t bit) override
    {
        return bits(gid, group).at(static_cast<std::size_t>(bit)).high;
    }
    bool use_encoded_setting(std::uint32_t gid, std::int32_t group, std::int32_t bit) override
    {
        return bits(gid, group).at(static_cast<std::size_t>(bit)).encoded;
    }
    bool is_loaded() override { return true; }
    bool load_data() override { return true; }
    int get_num_nodes(DYGR_GRAPH_TYPE type) override
    {
        full_graph_only(type);
        return static_cast<int>(nodes.size());
    }
    std::uint32_t get_node_global_id(DYGR_GRAPH_TYPE type, int i) override
    {
        full_graph_only(type);
        return nodes.at(static_cast<std::size_t>(i)).gid;
    }
    DYGR_FORWARD_ITERATOR_RANGE<unsigned> get_gids_of_kind() override
    {
        // The returned range points into m_kind_gids, which is rebuilt on each call, so a later
        // call ends the life of an earlier range.
        m_kind_gids.clear();
        for (const NODE& n : nodes)
            if (n.element_kind) m_kind_gids.push_back(n.gid);
        return {m_kind_gids.data(), m_kind_gids.data() + m_kind_gids.size()};
    }
    bool is_element_kind(std::uint32_t gid) override { return node(gid).element_kind; }
    std::string print(std::uint32_t gid) override { return node(gid).name; }
    // Null until a test sets with_translator, so by default the caller runs without a translator,
    // even if answers are filled in.
    ASM2_IVDL_TRANSLATOR* get_vdl_translator() override { return with_translator ? &translator : nullptr; }

    std::vector<NODE> nodes;  // in index order
    VDL_TRANSLATOR_DOUBLE translator;
    bool with_translator = false;

private:
    static void full_graph_only(DYGR_GRAPH_TYPE type)
    {
        if (type != DYGR_GRAPH_FULL) throw std::logic_error("API only available for full graph for now");
    }
    const NODE& node(std::uint32_t gid) const
    {
        // A linear search in insertion order: of two nodes added with the same gid, the first
        // answers and the second is never reached.
        for (const NODE& n : nodes)
            if (n.gid == gid) return n;
        throw std::logic_error("no node of gid " + std::to_string(gid));
    }
    const std::vector<BIT>& bits(std::uint32_t gid, std::int32_t group) const
    {
        const NODE& n = node(gid);
        auto it = n.groups.find(group);
        // A group that exclusion_groups names but groups lacks ends here, so a half-filled node is
        // noticed rather than read as having no bits.
        if (it == n.groups.end()) throw std::logic_error("no bit group " + std::to_string(group));
        return it->second;
    }

    std::vector<unsigned> m_kind_gids;
};
