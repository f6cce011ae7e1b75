/*
 * Sets the CRAM routing bits of each partition in its region's listener, working from lists of
 * routing elements. The assembler sizes one roster of defined bits, lends it to a routing visitor
 * for the whole run, and gives the visitor a new listener and fresh counts for each partition.
 * Because the roster carries over, a bit defined by one partition is seen as repeated by the later
 * ones. The two visitors differ in what they do then: one checks the owners and stops on a
 * conflict, the other just counts. Roster and listener must both be set before the first element
 * is routed.
 */
#include "bitforge/regions/asm2_regions_crf_assemble.h"

#include "bitforge/asm2_route_info.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/regions/asm2_pr_mask_types.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <memory>
#include <utility>
#include <vector>

void ASM2_REGIONS_CRF_ROUTING::check_targets() const
{
    if (m_listener == nullptr) MODULE_INTERNAL_ERROR("Unknown pr routing listener");
    if (m_roster == nullptr) MODULE_INTERNAL_ERROR("Unknown defined bits roster");
}

bool ASM2_REGIONS_CRF_ROUTING::defined(std::uint32_t b) const
{
    // The range test comes first, so the roster is asked only about bits it covers. Both visitors
    // call this before define, which makes no range test of its own.
    if (!m_roster->fits(b)) MODULE_INTERNAL_ERROR("byte_address < m_size");
    return m_roster->holds(b);
}

void ASM2_REGIONS_CRF_ROUTING::define(std::uint32_t b)
{
    m_listener->set_bit_routing(b, true);
    m_roster->set(b);
    // Counts repeated bits as well: ten addresses of which three were already defined give 10 bits
    // set and 3 overlaps.
    ++m_bits_set;
}

void ASM2_PR_CRF_ROUTING::route_element(std::uint32_t e)
{
    check_targets();
    const bool kind = m_route_info.is_element_kind(e);
    bool have_owner = false;
    // Holds a region number only once have_owner is true; the initial 0 is not an owner.
    std::int32_t overlapping_region = 0;
    const std::int32_t groups = m_route_info.get_exclusion_group_count(e);
    for (std::int32_t f = 0; f < groups; ++f) {
        const std::int32_t g = m_route_info.get_exclusion_bit_group(e, f);
        const std::int32_t nbits = m_route_info.get_bits_in_group(e, g);
        for (std::int32_t i = 0; i < nbits; ++i) {
            // A negative address is far outside the roster: the byte test
            // stops it.
            const auto b = static_cast<std::uint32_t>(m_route_info.get_flat_address(e, g, i));
            // The checks on a repeated bit must run before define, which sets the bit in the
            // listener and would make the second check fail for each repeated bit. For the same
            // reason, an address listed twice within one partition stops the run.
            if (defined(b)) {
                if (m_analyzer.region_has_routing_bit(b, ASM2_PR_STATIC_REGION))
                    MODULE_INTERNAL_ERROR(
                        "m_analyzer.is_routing_bit_set_for_region(flat_bit_address, ASM2_PR_STATIC_REGION) == false");
                if (m_listener->is_bit_set_routing(b))
                    MODULE_INTERNAL_ERROR("m_listener->is_bit_set_routing(flat_bit_address) == false");
                const std::vector<std::int32_t> regions = m_analyzer.regions_with_routing_bit(b);
                if (regions.empty()) MODULE_INTERNAL_ERROR("regions.size() != 0");
                // Only the first region in each list is compared. If the element's first repeated
                // bit is held by regions 3 and 4, the owner is 3; a later repeated bit held by 3
                // passes, and one whose list starts with 4 stops the run.
                if (!have_owner) {
                    overlapping_region = regions.at(0);
                    have_owner = true;
                } else if (overlapping_region != regions.at(0)) {
                    MODULE_INTERNAL_ERROR("(DWORD)overlapping_region == regions.at(0)");
                }
                ++m_overlaps;
            }
            define(b);
            if (kind && m_route_info.use_encoded_setting(e, g, i))
                m_listener->set_mask_bit_routing(
                    m_route_info.get_encoded_bit_high(e, g, i) ? ASM2_PR_MASK_BYPASS_HIGH : ASM2_PR_MASK_BYPASS, b, true);
        }
    }
}

void ASM2_ASD_CRF_ROUTING::route_element(std::uint32_t e)
{
    check_targets();
    const std::int32_t groups = m_route_info.get_exclusion_group_count(e);
    for (std::int32_t f = 0; f < groups; ++f) {
        const std::int32_t g = m_route_info.get_exclusion_bit_group(e, f);
        const std::int32_t nbits = m_route_info.get_bits_in_group(e, g);
        for (std::int32_t i = 0; i < nbits; ++i) {
            const auto b = static_cast<std::uint32_t>(m_route_info.get_flat_address(e, g, i));
            // A repeated bit is set again and counted, and its owners are not looked up, so
            // regions may share bits freely here.
            if (defined(b)) ++m_overlaps;
            define(b);
        }
    }
}

namespace {

class ASM2_PR_CRF_ASSEMBLE final : public ASM2_IREGIONS_CRF_ASSEMBLE {
public:
    ASM2_PR_CRF_ASSEMBLE(std::unique_ptr<ASM2_REGIONS_CRF_ROUTING> routing, std::ostream& debug)
        : m_routing(std::move(routing)), m_debug(debug)
    {
    }

    void assemble(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions, ASM2_IREGIONS_ANALYZER*) override
    {
        // The bounds of region 0's CORE sector at 0, 0 size the roster for all partitions, so flat
        // addresses in each region must fit that sector.
        const ASM2_IREGION_SECTOR* sector = regions.get_region(0)->get_sector(IASMMDB::CORE, 0, 0);
        const ASMMDB_ITYPE_SECTOR* type = sector ? sector->get_type_sector() : nullptr;
        const ASMMDB_TYPE_NSPACE cram = type ? type->get_nspace(IASMMDB::CRAM) : ASMMDB_TYPE_NSPACE::absent(IASMMDB::CRAM);
        if (cram.get_size() != 2) MODULE_INTERNAL_ERROR_F("Illegal CRAM bounds %d", static_cast<std::int32_t>(cram.get_size()));
        const std::uint32_t num_data_bits = cram.get_data_width();
        const std::uint32_t num_add_bits = cram.get_add_width();
        // Both widths may be zero, which gives a roster of no bytes, but one zero beside a nonzero
        // width stops the run.
        if (!(((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))))
            MODULE_INTERNAL_ERROR(
                "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))");

        ASM2_ROUTING_ROSTER roster;
        // Bits are rounded up to whole bytes: 10 data bits by 101 addresses are 1010 bits, and
        // (1010 + 7) / 8 gives 127 bytes. The product is formed in 64 bits and narrowed only after
        // the division.
        roster.assign(static_cast<std::uint32_t>((std::uint64_t{num_data_bits} * num_add_bits + 7) / 8));
        m_routing->set_roster(&roster);
        // Region 0 comes last, so the bits of the other partitions are already in the roster when
        // its elements are routed.
        for (int n = partitions.get_nregions() - 1; n >= 0; --n) {
            m_routing->set_listener(regions.get_region(n)->get_crf_routing_listener());
            m_routing->reset_counts();
            for (const std::uint32_t e : partitions.get_routing_elements(n)) m_routing->route_element(e);
            m_debug << "Regions CRF assemble sets " << m_routing->bits_set() << " bits for "
                    << partitions.get_partition_name(n) << " - " << m_routing->overlaps() << " overlaps" << "\n";
        }
        // The roster is a local variable, so the visitor must let go of it before it is destroyed.
        // A later route_element without new targets then stops in check_targets.
        m_routing->set_roster(nullptr);
        m_routing->set_listener(nullptr);
    }

private:
    std::unique_ptr<ASM2_REGIONS_CRF_ROUTING> m_routing;
    std::ostream& m_debug;
};

}  // namespace

// Both factories build the same assembler; the visitor passed in is all that makes a PR or an ASD
// run.
ASM2_IREGIONS_CRF_ASSEMBLE* asm2_pr_crf_assemble_new(ASM2_IROUTE_INFO& route_info,
                                                     const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& analyzer,
                                                     std::ostream& debug)
{
    return new ASM2_PR_CRF_ASSEMBLE(std::make_unique<ASM2_PR_CRF_ROUTING>(route_info, analyzer), debug);
}

ASM2_IREGIONS_CRF_ASSEMBLE* asm2_asd_crf_assemble_new(ASM2_IROUTE_INFO& route_info,
                                                      const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& analyzer,
                                                      std::ostream& debug)
{
    return new ASM2_PR_CRF_ASSEMBLE(std::make_unique<ASM2_ASD_CRF_ROUTING>(route_info, analyzer), debug);
}
