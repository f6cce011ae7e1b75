#pragma once
// CRF routing of the family Brenic: the bits of routing connections, read
// from the route info and handed to the device's CRF routing listener.
//
// ASM2_CRF_ROUTING sets the bits of one connection (source gid to
// destination gid); the host can make one of its own with
// bitforge_create_crf_irouting and must give it a listener before the
// first set_route. ASM2_CRF_ASSEMBLE walks the design's CRF network in
// pre-order, routes every parent-to-child connection, checks that the
// encoded bits of routed elements of kind ASM2_ROUTE_ELEMENT_KIND are
// defined, writes the weak encoded defaults of every element of that kind
// and adds the row "crf" to the statistics.
#include "bitforge/asm2_statistics.h"
#include "bitforge/bitforge_api.h"

#include <cstdint>

class ASM2_CRF_IROUTING_LISTENER;
class ASM2_CRF_NETWORK;
class ASM2_IDEVICE;
class ASM2_IROUTE_INFO;

class ASM2_CRF_IROUTING {
public:
    virtual ~ASM2_CRF_IROUTING() = default;
    // The listener that receives the bits (borrowed).
    virtual void set_listener(ASM2_CRF_IROUTING_LISTENER* listener) = 0;
    // Sets the bits of the connection from `src_gid` to `dest_gid`.
    virtual void set_route(std::uint32_t src_gid, std::uint32_t dest_gid) = 0;
};

class ASM2_CRF_ROUTING final : public ASM2_CRF_IROUTING {
public:
    explicit ASM2_CRF_ROUTING(ASM2_IROUTE_INFO* route_info) : m_route_info(route_info) {}
    void set_listener(ASM2_CRF_IROUTING_LISTENER* listener) override { m_listener = listener; }
    // Each bit of the source's destination group: definite 1, or the
    // encoded value when the bit has one. The flat address 0x0FFFFFFA
    // reaches the listener as -6. A connection without a group sets nothing.
    void set_route(std::uint32_t src_gid, std::uint32_t dest_gid) override;

    ASM2_CRF_IROUTING_LISTENER* get_listener() const { return m_listener; }
    ASM2_IROUTE_INFO* get_route_info() const { return m_route_info; }
    // Bits handled so far (routed bits and counted defaults).
    std::int32_t get_count() const { return m_count; }
    void add_count(std::int32_t n) { m_count += n; }

private:
    ASM2_CRF_IROUTING_LISTENER* m_listener = nullptr;  // borrowed
    ASM2_IROUTE_INFO* m_route_info;                    // borrowed
    std::int32_t m_count = 0;
};

class ASM2_ICRF_ASSEMBLE {
public:
    virtual ~ASM2_ICRF_ASSEMBLE() = default;
    virtual void assemble(const ASM2_CRF_NETWORK& network, ASM2_IROUTE_INFO& route_info, ASM2_IDEVICE& device) = 0;
};

class ASM2_CRF_ASSEMBLE final : public ASM2_ICRF_ASSEMBLE {
public:
    explicit ASM2_CRF_ASSEMBLE(ASM2_IROUTE_INFO* route_info) : m_routing(route_info) { m_counts.name = "crf"; }
    void assemble(const ASM2_CRF_NETWORK& network, ASM2_IROUTE_INFO& route_info, ASM2_IDEVICE& device) override;

    const ASM2_CRF_ROUTING& get_routing() const { return m_routing; }
    const ASM2_ISTATISTICS::COUNTS& get_counts() const { return m_counts; }

private:
    // The nodes of the network in pre-order from the root.
    void route_network(const ASM2_CRF_NETWORK& network, ASM2_IROUTE_INFO& route_info);
    // The encoded bits of a routed element of the fixed kind must be defined.
    void check_element(ASM2_IROUTE_INFO& route_info, std::uint32_t dest_gid);
    // The weak encoded defaults of every element of the fixed kind.
    void set_defaults(ASM2_IROUTE_INFO& route_info);

    ASM2_CRF_ROUTING m_routing;
    ASM2_ISTATISTICS::COUNTS m_counts;
};

ASM2_ICRF_ASSEMBLE* asm2_crf_assemble_new(ASM2_IROUTE_INFO* route_info);

// A new routing object over the route info, with no listener and count 0;
// the caller owns it and sets the listener before the first set_route.
BITFORGE_API ASM2_CRF_IROUTING* bitforge_create_crf_irouting(ASM2_IROUTE_INFO& route_info);
