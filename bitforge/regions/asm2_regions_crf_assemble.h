#pragma once
// The region CRF routing pass of family "brenic": the routing of a
// partition is a list of routing elements of the routing graph, and the
// route info gives per element its exclusion groups and per group the flat
// CRAM addresses of its bits. The pass sets those bits in the region's CRF
// routing listener, partitions from the highest index down to the static
// region, with one roster of the bits already defined for the device.
//
// PR runs check every repeated bit: it is allowed (and counted as an
// overlap) only when the static region does not hold it, the current region
// does not hold it yet, and all repeated bits of one element have the same
// first owner; otherwise the run stops. PR runs also mark the BYPASS
// (encoded low) and BYPASS_HIGH (encoded high) PR masks of the bits of
// elements of the element kind that carry an encoded setting. ASD runs only
// count repeated bits.
#include "bitforge/regions/asm2_regions_crf_assemble2.h"

#include <cstdint>
#include <ostream>

class ASM2_IREGION_CRF_ROUTING_LISTENER;
class ASM2_IREGIONS_CRF_ROUTING_ANALYZER;
class ASM2_IROUTE_INFO;

// The visitor of the routing elements of one partition.
class ASM2_REGIONS_CRF_ROUTING {
public:
    // Route info and routing view are borrowed.
    ASM2_REGIONS_CRF_ROUTING(ASM2_IROUTE_INFO& route_info, const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& analyzer)
        : m_route_info(route_info), m_analyzer(analyzer)
    {
    }
    virtual ~ASM2_REGIONS_CRF_ROUTING() = default;
    ASM2_REGIONS_CRF_ROUTING(const ASM2_REGIONS_CRF_ROUTING&) = delete;
    ASM2_REGIONS_CRF_ROUTING& operator=(const ASM2_REGIONS_CRF_ROUTING&) = delete;

    // Sets the bits of every exclusion group of the element in the
    // listener and the roster.
    virtual void route_element(std::uint32_t element) = 0;

    // The region's listener (borrowed; null stops route_element with
    // "Unknown pr routing listener").
    void set_listener(ASM2_IREGION_CRF_ROUTING_LISTENER* listener) { m_listener = listener; }
    // The defined-bits roster (borrowed; null stops route_element with
    // "Unknown defined bits roster").
    void set_roster(ASM2_ROUTING_ROSTER* roster) { m_roster = roster; }
    void reset_counts()
    {
        m_bits_set = 0;
        m_overlaps = 0;
    }
    std::uint32_t bits_set() const { return m_bits_set; }
    std::uint32_t overlaps() const { return m_overlaps; }

protected:
    // The two null checks.
    void check_targets() const;
    // The byte test of flat bit b; whether the roster already holds it.
    bool defined(std::uint32_t b) const;
    // Sets b in the listener and the roster and counts it.
    void define(std::uint32_t b);

    ASM2_IREGION_CRF_ROUTING_LISTENER* m_listener = nullptr;
    ASM2_IROUTE_INFO& m_route_info;
    const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& m_analyzer;
    ASM2_ROUTING_ROSTER* m_roster = nullptr;
    std::uint32_t m_bits_set = 0;
    std::uint32_t m_overlaps = 0;
};

// PR runs: repeated bits checked, BYPASS masks marked.
class ASM2_PR_CRF_ROUTING final : public ASM2_REGIONS_CRF_ROUTING {
public:
    using ASM2_REGIONS_CRF_ROUTING::ASM2_REGIONS_CRF_ROUTING;
    void route_element(std::uint32_t element) override;
};

// ASD runs: repeated bits counted.
class ASM2_ASD_CRF_ROUTING final : public ASM2_REGIONS_CRF_ROUTING {
public:
    using ASM2_REGIONS_CRF_ROUTING::ASM2_REGIONS_CRF_ROUTING;
    void route_element(std::uint32_t element) override;
};

// New passes over the route info, the analyzer's routing view and the
// regions debug stream (all borrowed); assemble ignores its analyzer
// argument. Owned by the caller.
ASM2_IREGIONS_CRF_ASSEMBLE* asm2_pr_crf_assemble_new(ASM2_IROUTE_INFO& route_info,
                                                     const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& analyzer,
                                                     std::ostream& debug);
ASM2_IREGIONS_CRF_ASSEMBLE* asm2_asd_crf_assemble_new(ASM2_IROUTE_INFO& route_info,
                                                      const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& analyzer,
                                                      std::ostream& debug);
