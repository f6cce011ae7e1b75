/*
 * Turns a bit position in a sector into text. The constructor settles two facts that hold for the
 * object's life: how many sector instances the device has, which decides how blocks are named, and
 * whether the family's route info can be searched by bit group. describe_bit then asks the sector
 * type's physical blocks who owns the position, and passes an owned bit to describe_block_bit and
 * an unowned one to the routing search or the phantom text. Nothing is cached between calls, so
 * each call repeats its lookups.
 */
#include "bitforge/regions/asm2_regions_bit_lookup.h"

#include "bitforge/asm2_route_info.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "support/module_support.h"

#include <algorithm>
#include <sstream>

namespace {

class ASM2_REGIONS_BIT_LOOKUP final : public ASM2_IREGIONS_BIT_LOOKUP {
public:
    ASM2_REGIONS_BIT_LOOKUP(const ASMMDB_ITYPE_FACTORY& factory, const ASMMDB_ITYPE_DEVICE& device_type,
                            ASM2_IROUTE_INFO* route_info)
        : m_device_type(device_type), m_factory(factory), m_route_info(route_info)
    {
        const ASMMDB_ITYPE_SECTORS& types = device_type.get_sector_types();
        // Instances are summed over all sector types, so one sector each of two types already
        // counts as two and switches block naming to per-instance uids.
        for (std::uint32_t i = 0; i < types.get_count(); ++i)
            m_num_sector_instances += device_type.get_sector_ids(static_cast<std::int32_t>(i)).size();
        const ASMMDB_SYMBOLS* symbols = device_type.get_symbols();
        // Both a null symbol table and a null name end up as an empty string, because building a
        // std::string from a null pointer is undefined. The comparison is then simply false and
        // the routing search stays off.
        const char* family = symbols ? symbols->get_name(device_type.get_family()) : "";
        m_routing_groups = std::string(family ? family : "") == "brenic";
    }

    std::string describe_bit(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_TYPE_DPOS position) const override
    {
        const ASMMDB_ITYPE_SECTOR* type = sector_type(sector);
        // A sector without a type gives the same -1 as a bit that no block owns, so both take the
        // unowned path below.
        const std::int32_t owner = type ? type->get_pblocks().get_owner(position) : -1;
        if (owner >= 0) return describe_block_bit(sector, owner, position);
        // With a translator the answer is given here, so describe_routing_bit is reached only when
        // the route info has none or is null.
        if (m_route_info && m_route_info->get_vdl_translator()) return " phantom bit";
        return describe_routing_bit(sector, position);
    }

    std::string describe_block_bit(const ASMMDB_ITYPE_SECTOR_ID& sector, std::int32_t pblock_index,
                                   ASMMDB_TYPE_DPOS position) const override
    {
        const ASMMDB_ITYPE_SECTOR* type = sector_type(sector);
        MODULE_ASSERT(type != NULL);
        const ASMMDB_TYPE_PBLOCKS& pblocks = type->get_pblocks();
        const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(pblock_index));
        // A device of one sector names its blocks by their own uids.
        const ASMMDB_SYMBOL name_uid = m_num_sector_instances < 2
                                           ? pblock.get_uid()
                                           : m_device_type.get_instance_uid(sector, pblock.get_uid(), pblock_index);
        const std::string block_name = name(name_uid);
        const std::string type_name = name(pblock.get_type());
        std::ostringstream text;
        text << "block UID " << block_name << " - " << type_name << ", ";

        std::int32_t bit_pblock = -1;
        std::int32_t abit = -1;
        const ASMMDB_SYMBOL bit = type->get_bit_at(position);
        // A caller may pass a block that does not own the position. The block index found for the
        // position must therefore match the one asked for, or the attributes listed below would
        // belong to another block.
        if (bit.is_null() || !pblocks.get_abit_at(position, bit_pblock, abit) || bit_pblock != pblock_index) {
            text << "unknown bit";
            return text.str();
        }
        text << "bit " << name(bit) << " of \n";
        const ASMMDB_ITYPE_BLOCK& block = m_factory.get_block_types().get_block(
            static_cast<std::uint32_t>(pblock.get_type_index()));
        // The attribute mappings list their bits by index within the block type, so the bit's
        // symbol is turned into that index once, before the loop.
        const std::int32_t bit_index = block.get_bits().get_index(bit);
        ASM2_IVDL_TRANSLATOR* translator = m_route_info ? m_route_info->get_vdl_translator() : nullptr;
        const ASMMDB_ITYPE_A2B& a2b = block.get_a2b();
        const char* separator = "";
        for (std::uint32_t i = 0; i < a2b.get_count(); ++i) {
            const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = a2b.get_mapping(i);
            const std::vector<std::int32_t>& bits = mapping.get_bits();
            if (std::find(bits.begin(), bits.end(), bit_index) == bits.end()) continue;
            const std::string attribute = name(mapping.get_name());
            text << separator << attribute;
            // Set only after the first match, so the text neither starts nor ends with a
            // separator: matches A and B give "A;\nB". Mappings that do not contain the bit leave
            // it untouched.
            separator = ";\n";
            if (!translator) continue;
            for (std::uint32_t gid : translator->get_global_ids(block_name, type_name, attribute))
                text << ", node: " << m_route_info->print(gid);
        }
        return text.str();
    }

private:
    const ASMMDB_ITYPE_SECTOR* sector_type(const ASMMDB_ITYPE_SECTOR_ID& sector) const
    {
        return m_device_type.get_type_sector(sector.get_type(), sector.get_x0(), sector.get_x1(),
                                             ASMMDB_SYMBOL(sector.get_druvel()));
    }

    std::string name(ASMMDB_SYMBOL symbol) const
    {
        const ASMMDB_SYMBOLS* symbols = m_device_type.get_symbols();
        const char* text = symbols ? symbols->get_name(symbol) : nullptr;
        return text ? text : "";
    }

    // The routing node whose routing bit sits at the position; "" when
    // none does. Only the Brenic route info answers the bit-group queries:
    // for another family, or without route info, nothing is searched.
    std::string describe_routing_bit(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_TYPE_DPOS position) const
    {
        if (!m_route_info || !m_routing_groups) return "";
        if (asm2_dpos_nspace(position) != IASMMDB::CRAM)
            MODULE_INTERNAL_ERROR("dpos.get_nspace().m_nspace == IASMMDB::NSPACE_TYPE::CRAM");
        // Unlike sector_type, this lookup passes a null symbol in place of the sector's druvel, so
        // the two may return different types for the same sector.
        const ASMMDB_ITYPE_SECTOR* type =
            m_device_type.get_type_sector(sector.get_type(), sector.get_x0(), sector.get_x1(), ASMMDB_SYMBOL());
        // Example for the flat index below: with an address width of 100, data bit 3 at address 7
        // gives 3 * 100 + 7 = 307. The data bit is widened to 64 bits before the multiplication so
        // that a large sector cannot wrap the product.
        std::uint32_t bdata = 0;
        std::uint32_t badd = 0;
        if (!type || !type->get_bdata_badd(position, bdata, badd)) return "";
        // The routing address of a CRAM bit is its flat index in the
        // sector (the one the routing listeners give to the sector type's
        // routing position): data bit x address count + address.
        const std::int64_t address =
            static_cast<std::int64_t>(bdata) * type->get_nspace(IASMMDB::CRAM).get_add_width() + badd;
        const int nodes = m_route_info->get_num_nodes(DYGR_GRAPH_FULL);
        // A plain scan over every node, group and bit that stops at the first match. If several
        // nodes share the address, the one with the lowest node index is reported.
        for (int n = 0; n < nodes; ++n) {
            const std::uint32_t gid = m_route_info->get_node_global_id(DYGR_GRAPH_FULL, n);
            const std::int32_t groups = m_route_info->get_exclusion_group_count(gid);
            for (std::int32_t g = 0; g < groups; ++g) {
                // g only counts the node's groups. The queries on bits and addresses need the
                // group number returned here, which may differ from g.
                const std::int32_t group = m_route_info->get_exclusion_bit_group(gid, g);
                const std::int32_t bits = m_route_info->get_bits_in_group(gid, group);
                for (std::int32_t b = 0; b < bits; ++b) {
                    if (m_route_info->get_flat_address(gid, group, b) != address) continue;
                    std::ostringstream text;
                    text << "node GID " << gid << " - " << m_route_info->print(gid);
                    return text.str();
                }
            }
        }
        return "";
    }

    const ASMMDB_ITYPE_DEVICE& m_device_type;
    const ASMMDB_ITYPE_FACTORY& m_factory;
    ASM2_IROUTE_INFO* m_route_info;
    std::size_t m_num_sector_instances = 0;
    bool m_routing_groups = false;
};

}  // namespace

ASM2_IREGIONS_BIT_LOOKUP* asm2_regions_bit_lookup_new(const ASMMDB_ITYPE_FACTORY& factory,
                                                      const ASMMDB_ITYPE_DEVICE& device_type,
                                                      ASM2_IROUTE_INFO* route_info)
{
    return new ASM2_REGIONS_BIT_LOOKUP(factory, device_type, route_info);
}
