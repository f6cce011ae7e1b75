#pragma once
// The host program's chip: a fitted design loaded from its file, offered to
// the assembler as its ASM2_ICHIP. Everything the assembler hands back (the
// hashes, the notifications) is recorded for the host program to read.
//
// A design that names a routing-graph file has a route info: made on the
// first get_route_info by bitforge_create_iroute_info, with the family of
// the design's part as the type device names it (the catalogue's debug
// name, in lower case) and the part's DEV_DEVICE; is_crf_loaded and
// load_crf_bits answer from it (a failed load prints the graph's reason on
// standard error). `load` reads the graph file with the design and refuses
// both when the file is not a valid graph or lacks a node that the CRF
// network names; the route info then serves the graph read there. A design
// without one has a null route info. The CRF network is the design's (null
// when it has none).
//
// The partitions of each kind are made on their first request: with
// bitforge_create_ipartitions from the design's region set and the run's
// revision information, or bitforge_get_empty_partitions when the design
// has no set of that kind. So the output path (set_output_path) must be set
// before assemble_to_bits. The chip deletes them with itself; their report
// lines stay readable until then.
#include "bitforge/asm2_chip.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "fitbundle/dbcm_loader.h"
#include "partcatalog/partcatalog.h"
#include "routegraph/routegraph.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class HOST_CHIP final : public ASM2_ICHIP {
public:
    // What the assembler gave the chip.
    struct RECEIVED {
        std::optional<std::string> cvp_hash;
        std::optional<std::string> io_hash;
        std::optional<std::string> hpio_hash;
        std::optional<std::string> cram_hash;
        std::vector<std::string> mask_hashes;
        std::vector<std::pair<std::string, std::string>> region_mask_hashes;
        std::vector<int> notifications;
        int crf_loads = 0;
    };

    // Takes the design; it becomes the process's current bundle while the
    // chip lives.
    explicit HOST_CHIP(std::unique_ptr<DBCM_DESIGN> design);
    ~HOST_CHIP() override;
    HOST_CHIP(const HOST_CHIP&) = delete;
    HOST_CHIP& operator=(const HOST_CHIP&) = delete;

    // Loads a design file and its routing graph; null with `error`
    // ("file:line: message") when either is malformed or the graph lacks a
    // node of the design's CRF network.
    static std::unique_ptr<HOST_CHIP> load(const std::string& path, std::string& error);

    const DBCM_DESIGN& get_design() const { return *m_design; }
    // Where the SOF goes (get_sof_path), in place of the design's.
    void set_sof_path(std::string path) { m_design->project.sof_path = std::move(path); }
    // The run's output path, which places the mask files. Without it: the
    // design's SOF path, else "<revision>.sof" in the working directory.
    void set_output_path(std::string path) { m_output_path = std::move(path); }
    std::string get_output_path() const;
    // The revision information the partitions of a region set start from:
    // output directory and name, one base-revision record per PR region
    // (copied from the design's records), no report lines.
    ASM2_PROJECT_REVISION_INFO make_revision_info(const DBCM_REGIONS& regions, bool pr) const;
    // A run against a base revision (set before the partitions are made):
    // every PR record takes as its base mask file the file that the base
    // run wrote for its region beside `base_sof` ("<base SOF's base
    // name>.static.msf" for the static region, "<partition>.cmsf" when the
    // record asks for a CMSF, else "<partition>.pmsf"), and as its base SOF
    // `base_sof`, except the regions named in `recompiled`, whose base SOF
    // stays empty.
    void set_base_revision(std::string base_sof, std::vector<std::string> recompiled);
    const RECEIVED& get_received() const { return m_received; }

    const char* get_part_name() const override;
    const char* get_sof_path() const override;
    DBCM_CHIP& get_dbcm_chip() override;
    DBCM_DEVICE& get_dbcm_device() override;
    ASM2_IPARTITIONS& get_pr_partitions() override;
    ASM2_IPARTITIONS& get_asd_partitions() override;
    void notify(int event) override;
    const ASM2_CRF_NETWORK* get_crf_network() const override;
    ASM2_IROUTE_INFO* get_route_info() override;
    bool is_crf_loaded() const override;
    void load_crf_bits() override;
    const char* get_sof_file_name() const override;
    std::int32_t get_legacy_number() const override;
    std::uint8_t get_legacy_flag() const override;
    void set_cvp_hash(const char* hash) override;
    void set_io_hash(const char* hash) override;
    void set_mask_hash(const char* hash) override;
    void set_region_mask_hash(const char* name, const char* hash) override;
    void get_hpsio_sectors(std::vector<HPSIO_SECTOR>& sectors, bool& uib) const override;
    void set_hpio_hash(const char* hash) override;
    void set_cram_hash(const char* hash) override;
    DEBUG_INFO get_debug_info() const override;
    ENCRYPTED_IP get_encrypted_ip() const override;
    std::int32_t get_project_pofid() const override;
    const char* get_revision_name() const override;
    const char* get_project_hash() const override;
    std::int32_t get_option_number() const override;
    std::int32_t get_extra_number() const override;
    bool wants_sof_tag() const override;
    bool wants_gzip() const override;

private:
    ASM2_IROUTE_INFO* route_info() const;
    void apply_base_revision(const DBCM_REGIONS& regions, ASM2_PROJECT_REVISION_INFO& info) const;
    ASM2_IPARTITIONS& partitions(const DBCM_REGIONS* regions, ASM2_IPARTITIONS::TYPE type,
                                 std::unique_ptr<ASM2_IPARTITIONS>& made);

    std::unique_ptr<DBCM_DESIGN> m_design;
    std::optional<std::string> m_output_path;
    // The base revision of set_base_revision: the base SOF and the
    // recompiled regions.
    std::optional<std::pair<std::string, std::vector<std::string>>> m_base_revision;
    // Over the design's region sets: they go before the design.
    std::unique_ptr<ASM2_IPARTITIONS> m_pr_partitions;
    std::unique_ptr<ASM2_IPARTITIONS> m_asd_partitions;
    RECEIVED m_received;
    // The routing graph as `load` read it (null for a chip made from a
    // design directly: the die then reads the file on first use).
    std::shared_ptr<const DYGR_GRAPH_DATA> m_graph;
    // The routing graph's die and the route info over it (made on first use).
    mutable std::unique_ptr<DYGR_DIE_INFO> m_die;
    mutable std::unique_ptr<DEV_DEVICE> m_route_device;
    mutable std::unique_ptr<ASM2_IROUTE_INFO> m_route_info;
    // The design's CRF network as the assembler reads it; none without one.
    std::optional<ASM2_CRF_NETWORK> m_crf_network;
};
