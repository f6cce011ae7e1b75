#pragma once
// The route info: the assembler's view of one die's routing graph (global
// ids of nodes, the routing-assembly bit groups of a node with their flat
// bit addresses and encoded values, element kinds, node texts) and the
// translator from design-language names to global ids. It only forwards to
// the host's routing graph (routegraph) and owns no tables of its own.
//
// The host makes it with bitforge_create_iroute_info: the family "brenic"
// gets ASM2_ROUTE_INFO (graph and routing-assembly data), every other
// family ASM2_ROUTE_INFO2 (graph alone, bit-group queries refused, a
// translator). The implementation lives with the type device
// (asm2_type_device.cpp).
#include "bitforge/asm2_vdl_translate.h"
#include "bitforge/bitforge_api.h"
#include "routegraph/routegraph.h"
#include "routeemul/routeemul.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DEV_DEVICE;

// The one element kind that the assembler asks about.
constexpr std::uint16_t ASM2_ROUTE_ELEMENT_KIND = 1638;

class ASM2_IROUTE_INFO {
public:
    virtual ~ASM2_IROUTE_INFO() = default;
    // The gid of node `node_index` of a graph type.
    virtual std::uint32_t get_global_id(DYGR_GRAPH_TYPE graph_type, int node_index) = 0;
    // The bit group of `src_gid` that connects it to `dest_gid`; negative
    // when none does.
    virtual std::int32_t get_dest_bit_group(std::uint32_t src_gid, std::uint32_t dest_gid) = 0;
    virtual std::int32_t get_exclusion_group_count(std::uint32_t gid) = 0;
    // The bit-group index of exclusion group i.
    virtual std::int32_t get_exclusion_bit_group(std::uint32_t gid, std::int32_t i) = 0;
    virtual std::int32_t get_bits_in_group(std::uint32_t gid, std::int32_t group) = 0;
    // The flat CRAM bit address of a bit of a group.
    virtual std::int32_t get_flat_address(std::uint32_t gid, std::int32_t group, std::int32_t bit) = 0;
    virtual bool get_encoded_bit_high(std::uint32_t gid, std::int32_t group, std::int32_t bit) = 0;
    // Whether the bit carries an encoded setting.
    virtual bool use_encoded_setting(std::uint32_t gid, std::int32_t group, std::int32_t bit) = 0;
    virtual bool is_loaded() = 0;
    // True when the routing data loaded; a failed load is no error.
    virtual bool load_data() = 0;
    // Only the full graph (0); another type is an internal error.
    virtual int get_num_nodes(DYGR_GRAPH_TYPE graph_type) = 0;
    virtual std::uint32_t get_node_global_id(DYGR_GRAPH_TYPE graph_type, int i) = 0;
    // The gids of all elements of kind ASM2_ROUTE_ELEMENT_KIND.
    virtual DYGR_FORWARD_ITERATOR_RANGE<unsigned> get_gids_of_kind() = 0;
    // Whether the gid's element is of kind ASM2_ROUTE_ELEMENT_KIND.
    virtual bool is_element_kind(std::uint32_t gid) = 0;
    // The routing graph's text of the node.
    virtual std::string print(std::uint32_t gid) = 0;
    // Borrowed; null when there is none.
    virtual ASM2_IVDL_TRANSLATOR* get_vdl_translator() = 0;
};

// Route info of the family Brenic: every operation forwards to the graph
// or to the routing-assembly data.
class ASM2_ROUTE_INFO final : public ASM2_IROUTE_INFO {
public:
    ASM2_ROUTE_INFO(DYGR_ROUTE_INFO* route_info, DYGR_ROUTE_ASM_INFO& route_asm_info)
        : m_route_info(route_info), m_route_asm_info(route_asm_info)
    {
    }
    std::uint32_t get_global_id(DYGR_GRAPH_TYPE graph_type, int node_index) override;
    std::int32_t get_dest_bit_group(std::uint32_t src_gid, std::uint32_t dest_gid) override;
    std::int32_t get_exclusion_group_count(std::uint32_t gid) override;
    std::int32_t get_exclusion_bit_group(std::uint32_t gid, std::int32_t i) override;
    std::int32_t get_bits_in_group(std::uint32_t gid, std::int32_t group) override;
    std::int32_t get_flat_address(std::uint32_t gid, std::int32_t group, std::int32_t bit) override;
    bool get_encoded_bit_high(std::uint32_t gid, std::int32_t group, std::int32_t bit) override;
    bool use_encoded_setting(std::uint32_t gid, std::int32_t group, std::int32_t bit) override;
    bool is_loaded() override;
    bool load_data() override;
    int get_num_nodes(DYGR_GRAPH_TYPE graph_type) override;
    std::uint32_t get_node_global_id(DYGR_GRAPH_TYPE graph_type, int i) override;
    DYGR_FORWARD_ITERATOR_RANGE<unsigned> get_gids_of_kind() override;
    bool is_element_kind(std::uint32_t gid) override;
    std::string print(std::uint32_t gid) override;
    ASM2_IVDL_TRANSLATOR* get_vdl_translator() override { return nullptr; }

private:
    DYGR_ROUTE_INFO* m_route_info;          // borrowed
    DYGR_ROUTE_ASM_INFO& m_route_asm_info;  // borrowed
};

// Route info of every other family: the graph alone (the bit-group and
// element-kind operations stop with "Should not reach here") and the
// design-language translator, made on the first request.
class ASM2_ROUTE_INFO2 final : public ASM2_IROUTE_INFO {
public:
    ASM2_ROUTE_INFO2(DYGR_ROUTE_INFO* route_info, const DEV_DEVICE* device)
        : m_route_info(route_info), m_device(device)
    {
    }
    ~ASM2_ROUTE_INFO2() override;
    ASM2_ROUTE_INFO2(const ASM2_ROUTE_INFO2&) = delete;
    ASM2_ROUTE_INFO2& operator=(const ASM2_ROUTE_INFO2&) = delete;

    std::uint32_t get_global_id(DYGR_GRAPH_TYPE graph_type, int node_index) override;
    std::int32_t get_dest_bit_group(std::uint32_t src_gid, std::uint32_t dest_gid) override;
    std::int32_t get_exclusion_group_count(std::uint32_t gid) override;
    std::int32_t get_exclusion_bit_group(std::uint32_t gid, std::int32_t i) override;
    std::int32_t get_bits_in_group(std::uint32_t gid, std::int32_t group) override;
    std::int32_t get_flat_address(std::uint32_t gid, std::int32_t group, std::int32_t bit) override;
    bool get_encoded_bit_high(std::uint32_t gid, std::int32_t group, std::int32_t bit) override;
    bool use_encoded_setting(std::uint32_t gid, std::int32_t group, std::int32_t bit) override;
    bool is_loaded() override;
    bool load_data() override;
    int get_num_nodes(DYGR_GRAPH_TYPE graph_type) override;
    std::uint32_t get_node_global_id(DYGR_GRAPH_TYPE graph_type, int i) override;
    DYGR_FORWARD_ITERATOR_RANGE<unsigned> get_gids_of_kind() override;
    bool is_element_kind(std::uint32_t gid) override;
    std::string print(std::uint32_t gid) override;
    // Made on the first call: the native translator when the knob
    // "msf_use_native_vdl" is on and the device's family enumeration is 52,
    // otherwise the emulator-based one. The device is dropped after the
    // first call, so later calls answer what it gave (possibly null).
    ASM2_IVDL_TRANSLATOR* get_vdl_translator() override;

private:
    DYGR_ROUTE_INFO* m_route_info;           // borrowed
    const DEV_DEVICE* m_device;              // borrowed; null after the first get_vdl_translator
    ASM2_IVDL_TRANSLATOR* m_translator = nullptr;  // owned
};

// The native translator as an ASM2_IVDL_TRANSLATOR: at most one gid, the
// design-language gid converted to a routing-graph gid.
class ASM2_VDL_TRANSLATOR_NATIVE final : public ASM2_IVDL_TRANSLATOR {
public:
    // Shares the routing graph's translator; takes the native translator.
    ASM2_VDL_TRANSLATOR_NATIVE(std::shared_ptr<DYGR_VDL_TRANSLATOR> translator,
                               ASM2_VDL_NATIVE::TRANSLATOR* native);
    ~ASM2_VDL_TRANSLATOR_NATIVE() override;
    ASM2_VDL_TRANSLATOR_NATIVE(const ASM2_VDL_TRANSLATOR_NATIVE&) = delete;
    ASM2_VDL_TRANSLATOR_NATIVE& operator=(const ASM2_VDL_TRANSLATOR_NATIVE&) = delete;

    // The block type is not used.
    std::vector<std::uint32_t> get_global_ids(const std::string& uid_name, const std::string& block_type,
                                              const std::string& attribute) override;
    std::uint32_t get_dygr_gid(const DYGR_VDL::EM_GID& gid) override;
    std::vector<DYGR_VDL::EM_GID> find_vdl_node(const std::string& uid_name, const std::string& block_type,
                                                const std::string& attribute) override;

private:
    std::shared_ptr<DYGR_VDL_TRANSLATOR> m_translator;
    ASM2_VDL_NATIVE::TRANSLATOR* m_native;  // owned
};

// A new route info of a die, owned by the caller: ASM2_ROUTE_INFO for the
// family text exactly "brenic" (the device is not kept), ASM2_ROUTE_INFO2
// over the device for any other.
BITFORGE_API ASM2_IROUTE_INFO* bitforge_create_iroute_info(DYGR_DIE_INFO& die, std::string family,
                                                           const DEV_DEVICE* device);
