/*
 * Presents one loaded design as the chip object that bitstream assembly queries and reports back
 * to. Loading reads the design and checks its routing graph, and the constructor publishes the
 * design's bundle through a shared singleton. Getters then answer from the design, while
 * partitions and route info are built on first request and kept. Setters and notifications collect
 * in m_received. Anything that shapes the partitions, such as the base revision, must be set
 * before they are first requested.
 */
#include "hostprog/host_chip.h"

#include "bitforge/asm2_route_info.h"
#include "partnames/partnames.h"

#include "heapwatch/heapwatch.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {
// Constructing a std::string from a null pointer is undefined, so null becomes empty text here.
std::string text_of(const char* s) { return s ? s : ""; }
}  // namespace

HOST_CHIP::HOST_CHIP(std::unique_ptr<DBCM_DESIGN> design) : m_design(std::move(design))
{
    // The singleton receives a pointer into m_design, so it stays good just as long as this object
    // owns the design; the destructor withdraws it.
    DBCM_BUNDLE_SINGLETON::set_bundle(&m_design->bundle);
    if (m_design->crf_network) {
        ASM2_CRF_NETWORK& network = m_crf_network.emplace();
        network.root = m_design->crf_network->root;
        for (const DBCM_CRF_NETWORK::NODE& n : m_design->crf_network->nodes)
            network.nodes.push_back(ASM2_CRF_NETWORK::NODE{n.graph_index, n.first_child, n.next_sibling, n.parent});
    }
}

HOST_CHIP::~HOST_CHIP()
{
    // Another chip may have published its own bundle since. Clearing without this test would take
    // that bundle away from it.
    if (DBCM_BUNDLE_SINGLETON::get_bundle() == &m_design->bundle) DBCM_BUNDLE_SINGLETON::set_bundle(nullptr);
}

// Returns null with the reason in error when the design or its graph cannot be used. A design
// without a routing graph file loads with m_graph null, and its CRF node indices are then not
// checked.
std::unique_ptr<HOST_CHIP> HOST_CHIP::load(const std::string& path, std::string& error)
{
    std::unique_ptr<DBCM_DESIGN> design = dbcm_load_design(path, error);
    if (!design) return nullptr;
    // The design's routing graph is read and checked now, before anything
    // is assembled or written: a graph that cannot serve the design's CRF
    // network is refused by name.
    std::shared_ptr<const DYGR_GRAPH_DATA> graph;
    if (design->routing_graph_file) {
        const std::string& file = *design->routing_graph_file;
        graph = dygr_load_graph_file(file, error);
        if (!graph) return nullptr;
        // Valid indices run from 0 to the node count less one: with 100 nodes, 99 passes while 100
        // and -1 are refused.
        if (design->crf_network)
            for (const DBCM_CRF_NETWORK::NODE& n : design->crf_network->nodes)
                if (n.graph_index < 0 || static_cast<std::size_t>(n.graph_index) >= graph->nodes.size()) {
                    error = file + ": the routing graph holds " + std::to_string(graph->nodes.size()) +
                            " nodes; the CRF network of " + path + " names node " + std::to_string(n.graph_index);
                    return nullptr;
                }
    }
    // The design is moved away here, so every check that reads it has to come before. Keeping the
    // graph lets route_info work from it without reading the file again.
    auto chip = std::make_unique<HOST_CHIP>(std::move(design));
    chip->m_graph = std::move(graph);
    return chip;
}

const char* HOST_CHIP::get_part_name() const { return m_design->part.c_str(); }

const char* HOST_CHIP::get_sof_path() const
{
    return m_design->project.sof_path ? m_design->project.sof_path->c_str() : nullptr;
}

DBCM_CHIP& HOST_CHIP::get_dbcm_chip() { return m_design->chip; }
DBCM_DEVICE& HOST_CHIP::get_dbcm_device() { return m_design->device; }

// An explicit output path wins, then the project's own path. With neither, revision "top" run from
// /work gives /work/top.sof.
std::string HOST_CHIP::get_output_path() const
{
    if (m_output_path) return *m_output_path;
    if (m_design->project.sof_path) return *m_design->project.sof_path;
    return (std::filesystem::current_path() / (m_design->project.revision + ".sof")).string();
}

ASM2_PROJECT_REVISION_INFO HOST_CHIP::make_revision_info(const DBCM_REGIONS& regions, bool pr) const
{
    const std::filesystem::path path(get_output_path());
    ASM2_PROJECT_REVISION_INFO info;
    // A bare file name has no parent path, so the current directory stands in for it.
    info.output_directory =
        path.has_parent_path() ? path.parent_path().string() : std::filesystem::current_path().string();
    info.output_name = path.filename().string();
    if (!pr) return info;
    // One record is made per region, in region order; apply_base_revision relies on this when it
    // indexes the records by region number.
    for (int p = 0; p < regions.get_nregions(); ++p) {
        const DBCM_REGIONS::REVISION& in = regions.get_revision(p);
        ASM2_BASE_REVISION& out = info.base_revisions.emplace_back();
        out.scopewire_debug_files = in.debug_files;
        out.base_mask_file = in.base_mask_file;
        out.base_sof_file = in.base_sof_file;
        out.pr_bitstream_ids = in.pr_bitstream_ids;
        out.pr_options = in.pr_options;
        out.pr_bitstream_id_text = in.pr_bitstream_id_text;
        out.design_hash = in.design_hash;
        out.prpof_hash = in.prpof_hash;
        out.hierarchy_flags = in.hierarchy_flags;
        out.skip = in.skip;
        out.reserved = in.reserved;
        out.cmsf = in.cmsf;
    }
    // This must follow the loop, because it reads the copied cmsf flag and replaces file names
    // copied there.
    if (m_base_revision) apply_base_revision(regions, info);
    return info;
}

// Partitions that already exist are not rebuilt, so a call after get_pr_partitions has no effect
// on them.
void HOST_CHIP::set_base_revision(std::string base_sof, std::vector<std::string> recompiled)
{
    m_base_revision.emplace(std::move(base_sof), std::move(recompiled));
}

// Requires m_base_revision to be set. Files are looked for beside the base file: for /b/top.sof,
// region 0 gets /b/top.static.msf, and a later region "r1" gets /b/r1.cmsf or /b/r1.pmsf,
// depending on its cmsf flag.
void HOST_CHIP::apply_base_revision(const DBCM_REGIONS& regions, ASM2_PROJECT_REVISION_INFO& info) const
{
    const auto& [base_sof, recompiled] = *m_base_revision;
    const std::filesystem::path sof(base_sof);
    for (int p = 0; p < regions.get_nregions(); ++p) {
        ASM2_BASE_REVISION& record = info.base_revisions[static_cast<std::size_t>(p)];
        const std::string& name = regions.get_name(p);
        const std::string file =
            p == 0 ? sof.stem().string() + ".static.msf" : name + (record.cmsf ? ".cmsf" : ".pmsf");
        record.base_mask_file = (sof.parent_path() / file).string();
        const bool again = std::find(recompiled.begin(), recompiled.end(), name) != recompiled.end();
        // A recompiled region, matched by exact name, gets an empty base file; the others keep the
        // base revision's.
        record.base_sof_file = again ? std::string() : base_sof;
    }
}

ASM2_IPARTITIONS& HOST_CHIP::partitions(const DBCM_REGIONS* regions, ASM2_IPARTITIONS::TYPE type,
                                        std::unique_ptr<ASM2_IPARTITIONS>& made)
{
    // The shared empty object is returned without being stored in made, which would otherwise
    // delete it.
    if (!regions) return bitforge_get_empty_partitions();
    if (!made) {
        ASM2_PROJECT_REVISION_INFO info = make_revision_info(*regions, type == ASM2_IPARTITIONS::PR);
        made.reset(bitforge_create_ipartitions(*regions, type, info));
    }
    return *made;
}

ASM2_IPARTITIONS& HOST_CHIP::get_pr_partitions()
{
    return partitions(m_design->chip.get_pr_regions(), ASM2_IPARTITIONS::PR, m_pr_partitions);
}

ASM2_IPARTITIONS& HOST_CHIP::get_asd_partitions()
{
    return partitions(m_design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, m_asd_partitions);
}

void HOST_CHIP::notify(int event) { m_received.notifications.push_back(event); }

const ASM2_CRF_NETWORK* HOST_CHIP::get_crf_network() const
{
    return m_crf_network ? &*m_crf_network : nullptr;
}

// Null when the design names no routing graph file. Otherwise the first call builds the device,
// die and route info in members, so they outlast this call, and later calls return the same
// object.
ASM2_IROUTE_INFO* HOST_CHIP::route_info() const
{
    if (m_route_info || !m_design->routing_graph_file) return m_route_info.get();
    const DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(m_design->part.c_str());
    const std::string family = stl_tolower(dstr_get_debug_string(DEV_PART_MANAGER::get_family_of(part)));
    m_route_device = std::make_unique<DEV_DEVICE>(part);
    // A chip constructed directly, not through load, has no graph in memory and reads the file
    // here.
    m_die = m_graph ? DYGR_DIE_INFO::from_data(m_graph) : DYGR_DIE_INFO::from_file(*m_design->routing_graph_file);
    m_route_info.reset(bitforge_create_iroute_info(*m_die, family, m_route_device.get()));
    return m_route_info.get();
}

ASM2_IROUTE_INFO* HOST_CHIP::get_route_info() { return route_info(); }

// Asking may itself build the route info, but it does not load the data; load_crf_bits does that.
bool HOST_CHIP::is_crf_loaded() const
{
    ASM2_IROUTE_INFO* info = route_info();
    return info && info->is_loaded();
}

void HOST_CHIP::load_crf_bits()
{
    // The request is counted even when there is no graph or the load fails. A failure goes to
    // stderr and is not returned to the caller.
    ++m_received.crf_loads;
    ASM2_IROUTE_INFO* info = route_info();
    if (info && !info->load_data()) std::cerr << m_die->get_load_error() << "\n";
}

const char* HOST_CHIP::get_sof_file_name() const
{
    return m_design->project.sof_file_name ? m_design->project.sof_file_name->c_str() : nullptr;
}

std::int32_t HOST_CHIP::get_legacy_number() const { return m_design->project.legacy_number; }
std::uint8_t HOST_CHIP::get_legacy_flag() const { return m_design->project.legacy_flag; }

void HOST_CHIP::set_cvp_hash(const char* hash) { m_received.cvp_hash = text_of(hash); }
void HOST_CHIP::set_io_hash(const char* hash) { m_received.io_hash = text_of(hash); }
// Mask hashes accumulate in call order, whereas the single-valued hash setters keep just the
// latest text.
void HOST_CHIP::set_mask_hash(const char* hash) { m_received.mask_hashes.push_back(text_of(hash)); }

void HOST_CHIP::set_region_mask_hash(const char* name, const char* hash)
{
    m_received.region_mask_hashes.emplace_back(text_of(name), text_of(hash));
}

void HOST_CHIP::get_hpsio_sectors(std::vector<HPSIO_SECTOR>& sectors, bool& uib) const
{
    // The caller's vector may hold earlier results, so it is emptied before filling.
    sectors.clear();
    for (const DBCM_HPSIO_SECTOR& s : m_design->hpsio) sectors.push_back(HPSIO_SECTOR{s.key(), s.units});
    uib = m_design->hpsio_uib;
}

void HOST_CHIP::set_hpio_hash(const char* hash) { m_received.hpio_hash = text_of(hash); }
void HOST_CHIP::set_cram_hash(const char* hash) { m_received.cram_hash = text_of(hash); }

ASM2_ICHIP::DEBUG_INFO HOST_CHIP::get_debug_info() const
{
    return DEBUG_INFO{m_design->project.debug_text, m_design->project.debug_files};
}

ASM2_ICHIP::ENCRYPTED_IP HOST_CHIP::get_encrypted_ip() const
{
    const DBCM_PROJECT_DATA& p = m_design->project;
    return ENCRYPTED_IP{p.has_encrypted_ip, p.encrypted_ip_text, p.encrypted_ip_cores};
}

std::int32_t HOST_CHIP::get_project_pofid() const { return m_design->project.pofid; }
// The pointer refers to text inside the design and lasts no longer than this chip. An unset
// revision gives "", unlike get_sof_file_name, which gives null.
const char* HOST_CHIP::get_revision_name() const { return m_design->project.revision.c_str(); }
const char* HOST_CHIP::get_project_hash() const { return m_design->project.project_hash.c_str(); }
std::int32_t HOST_CHIP::get_option_number() const { return m_design->project.option_number; }
std::int32_t HOST_CHIP::get_extra_number() const { return m_design->project.extra_number; }
bool HOST_CHIP::wants_sof_tag() const { return m_design->project.sof_tag; }
bool HOST_CHIP::wants_gzip() const { return m_design->project.gzip; }
