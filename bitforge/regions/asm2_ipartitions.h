#pragma once
// The partitions of one kind (partial reconfiguration or ASD) that the
// host's chip hands to the assembly, and the project revision information
// of a run: where the mask files go, what the base revision of every region
// left behind, and the lines that report the written files.
//
// The host makes the objects with bitforge_create_ipartitions from the
// fitter's region set (which must outlive them) and its revision
// information, or takes bitforge_get_empty_partitions for a design without
// regions of that kind. Regions are numbered from 0 in the order of the
// region set; for PR, region 0 is the static region and partition p is
// region p; -1 means no region.
//
// The revision-information structures are complete here (inline members),
// so the two factory functions are the only exports.
#include "bitforge/bitforge_api.h"
#include "fitbundle/dbcm.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ASMMDB_SYMBOLS;

// What the base revision of one region left behind (one per region, index =
// region). Byte texts hold raw bytes.
struct ASM2_BASE_REVISION {
    std::string scopewire_debug_files;
    std::string base_mask_file;  // empty: no base to verify against
    std::string base_sof_file;
    // An identifier whose upper 32 bits are all ones carries a 32-bit
    // identifier in its lower half.
    std::vector<std::uint64_t> pr_bitstream_ids;
    std::string pr_options;
    std::string pr_bitstream_id_text;  // reported when pr_bitstream_ids is empty
    std::string design_hash;
    std::string prpof_hash;
    std::array<std::uint8_t, 3> hierarchy_flags{};  // any set: a hierarchical PR design
    std::uint8_t skip = 0;                           // no mask files for this region
    std::uint8_t reserved = 0;                       // carried, never read
    std::uint8_t cmsf = 0;                           // "cmsf" in place of "pmsf"
};

class ASM2_IPROJECT_REVISION_INFO {
public:
    virtual ~ASM2_IPROJECT_REVISION_INFO() = default;
    virtual const char* get_output_directory() const = 0;
    virtual const char* get_output_name() const = 0;
    // The i-th base-revision record.
    virtual const ASM2_BASE_REVISION& get_base_revision(std::size_t i) const = 0;
    // The written-file lines; null when there are none yet.
    virtual std::vector<std::string>* get_report_lines() const = 0;
};

// The revision information of one run. Copying takes over the report list:
// the copy holds it and the source's pointer becomes null; the structure
// deletes the list it holds.
struct ASM2_PROJECT_REVISION_INFO : ASM2_IPROJECT_REVISION_INFO {
    using BASE_REVISION = ASM2_BASE_REVISION;

    std::string output_directory;
    std::string output_name;
    std::vector<BASE_REVISION> base_revisions;
    std::vector<std::string>* report_lines = nullptr;

    ASM2_PROJECT_REVISION_INFO() = default;
    ASM2_PROJECT_REVISION_INFO(ASM2_PROJECT_REVISION_INFO& other)  // NOLINT: takes over the list
        : output_directory(other.output_directory),
          output_name(other.output_name),
          base_revisions(other.base_revisions),
          report_lines(std::exchange(other.report_lines, nullptr))
    {
    }
    ASM2_PROJECT_REVISION_INFO(ASM2_PROJECT_REVISION_INFO&& other) noexcept
        : output_directory(std::move(other.output_directory)),
          output_name(std::move(other.output_name)),
          base_revisions(std::move(other.base_revisions)),
          report_lines(std::exchange(other.report_lines, nullptr))
    {
    }
    ASM2_PROJECT_REVISION_INFO& operator=(ASM2_PROJECT_REVISION_INFO& other)
    {
        if (this == &other) return *this;
        output_directory = other.output_directory;
        output_name = other.output_name;
        base_revisions = other.base_revisions;
        delete report_lines;
        report_lines = std::exchange(other.report_lines, nullptr);
        return *this;
    }
    ~ASM2_PROJECT_REVISION_INFO() override { delete report_lines; }

    const char* get_output_directory() const override { return output_directory.c_str(); }
    const char* get_output_name() const override { return output_name.c_str(); }
    const ASM2_BASE_REVISION& get_base_revision(std::size_t i) const override { return base_revisions.at(i); }
    std::vector<std::string>* get_report_lines() const override { return report_lines; }
};

class ASM2_IPARTITIONS {
public:
    enum TYPE : std::int32_t { PR = 0, ASD = 1 };

    virtual ~ASM2_IPARTITIONS() = default;
    // The number of regions, region 0 included; 0 when there are none.
    virtual int get_nregions() const = 0;
    // PR: the region of an instance (interned symbol id), -1 when none.
    virtual int get_partition_by_symbol(std::uint32_t symbol) const = 0;
    // ASD: the regions of an instance; empty when none.
    virtual const std::vector<int>& get_partitions_by_symbol(std::uint32_t symbol) const = 0;
    virtual const std::string& get_partition_name(int p) const = 0;
    virtual const std::vector<VSYM>& get_blocks(int p) const = 0;
    virtual const std::vector<std::uint32_t>& get_routing_elements(int p) const = 0;
    // Per routing block its instance and DBCM path of routing settings.
    virtual const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int p) const = 0;
    virtual const std::vector<std::uint32_t>& get_power_tiles(int p) const = 0;
    virtual ASM2_IPROJECT_REVISION_INFO& get_revision_info() = 0;
};

class ASM2_IPR_PARTITIONS : public ASM2_IPARTITIONS, public ASM2_IPROJECT_REVISION_INFO {
public:
    // Each distinct non-empty base SOF file of the regions once.
    virtual std::vector<std::string> get_base_sof_files() const = 0;
    // The identification vectors of region p.
    virtual const std::vector<DBCM_REGIONS::VECTOR>& get_vectors(int p) const = 0;
    // Block uids (in the symbol table) of the blocks with RAM
    // initialisation data, of region p's members and of its routing blocks.
    virtual std::vector<std::uint32_t> get_eram_init_block_uids(const ASMMDB_SYMBOLS& symbols) const = 0;
    virtual std::vector<std::uint32_t> get_block_uids(int p, const ASMMDB_SYMBOLS& symbols) const = 0;
    virtual std::vector<std::uint32_t> get_routing_block_uids(int p, const ASMMDB_SYMBOLS& symbols) const = 0;
    // Appends a written-file line (the list is made on first use).
    virtual void add_report_line(const std::string& line) = 0;
};

class ASM2_IASD_PARTITIONS : public ASM2_IPARTITIONS, public ASM2_IPROJECT_REVISION_INFO {
public:
    // The region's id: 0 for "root", else its name as a decimal number.
    virtual int get_region_id(int p) const = 0;
    virtual void add_report_line(const std::string& line) = 0;
};

// A new partition object over the region set (kept by reference) and a copy
// of `info` (whose report list it takes over); type PR or ASD. Owned by the
// caller.
BITFORGE_API ASM2_IPARTITIONS* bitforge_create_ipartitions(const DBCM_REGIONS& regions, ASM2_IPARTITIONS::TYPE type,
                                                           ASM2_PROJECT_REVISION_INFO& info);
// The process-wide object of a design without regions; never deleted.
BITFORGE_API ASM2_IPARTITIONS& bitforge_get_empty_partitions();
