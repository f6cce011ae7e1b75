#pragma once
// A generated device database and fitted design of a chosen size, written
// in the same formats as the samples: the catalogue (partcatalog.txtpb),
// the assembler database (14nm/syn/syn_asmm.ddb), the SOF layout
// (14nm/syn/sof_meta.pb) and the design (syn.design with its intents, or
// its binary form syn.binpb).
//
// The device "SYN" of the family Varlo has a grid of rows x columns CORE
// sectors; each sector holds `blocks` physical blocks of the block type
// "lab", whose `attributes` enumeration attributes a<i> (values v0, v1)
// each drive one CRAM bit b<i>. The design places one instance on every
// physical block, with attribute values drawn from a fixed pseudo-random
// sequence of `seed`, so a size and a seed always give the same files.
// With `entries` above 1 the design deals each sector's blocks out to that
// many sector entries (entry e lists blocks e, e + entries, ...): the first
// is named by the sector, entry e by the uid of its first instance
// ("CORE_0_0.lab_5"), which the database places in that sector, so several
// entries name one bit-model sector and neighbouring blocks lie in
// different entries.
//
// Region designs (`partitions` or `asd_regions` above 0, or `region_blocks`)
// add two physical blocks to every sector, on one more CRAM address: the
// PR control block "prc_0" (block type "prc", whose PR-related attribute
// pr_mode names the PR symbols STATIC, FREEZE and POWERDOWN) and the
// routing block "rtb_0" (block type "rtb": the sub-intents mux_a and mux_b,
// whose attributes drive the CRAM bits "mux_a/..." and "mux_b/...", the
// abits of a routing path). Sector s (row-major) belongs to region
// s mod (n + 1) of each set, region 0 being the static (PR) or root (ASD)
// region: its lab blocks, prc_0 and rtb_0 are members of that region. In
// the sectors of a partition or ASD region, rtb_0 is also a routing block
// of the region (paths 0 and 1) and prc_0 is set to "freeze"; elsewhere
// prc_0 is "static". The PR set ("root" and the partitions "top.p1" ...)
// gives each partition an identification vector (on the lab_0 of its
// first sector: a0 and a1 set to v1) and a revision record (bitstream id
// i, a design hash, options); the root's record is empty and no record
// names a base mask file, so the run writes its mask files without a base
// revision to verify against. The ASD set has the regions "root", "1" ...
// With regions the database also holds the mask-file layouts (msf_meta.pb,
// pmsf_meta.pb) and, with ASD regions, the SMH description (smh_meta.pb).
#include <cstdint>
#include <string>

struct SYNTHETIC_SIZE {
    std::uint32_t rows = 4;
    std::uint32_t columns = 4;
    std::uint32_t blocks = 64;      // per sector
    std::uint32_t attributes = 16;  // per block
    std::uint32_t seed = 1;
    std::uint32_t entries = 1;  // sector entries per sector, at most `blocks`
    bool binary = false;        // the design in the binary form (syn.binpb)
    std::uint32_t partitions = 0;   // PR partitions besides the static region
    std::uint32_t asd_regions = 0;  // ASD regions besides the root region (ids 1 ...)
    bool region_blocks = false;     // prc_0 and rtb_0 in every sector even without regions

    bool has_region_blocks() const { return region_blocks || partitions > 0 || asd_regions > 0; }
    std::uint64_t instances() const
    {
        return std::uint64_t(rows) * columns * (blocks + (has_region_blocks() ? 2 : 0));
    }
};

// The part of the generated device.
inline constexpr const char* SYNTHETIC_PART = "SYNF1";

// Writes the database under `root` and the design to `root`/syn.design
// (text) or `root`/syn.binpb (binary, the same design);
// false with `error` when a file cannot be written or a size is 0 or too
// large (at most 4096 sectors, 65536 blocks per sector, 4096 attributes,
// `blocks` entries per sector, fewer partitions and fewer ASD regions than
// sectors, at most 32 ASD regions, and within the bounds of the assembler
// database, ASMMDB_LIMITS: 16 Mbit of CRAM per sector, a million blocks x
// attributes, half a million blocks; and of a layout: 256 MiB of sections).
bool synthetic_write(const std::string& root, const SYNTHETIC_SIZE& size, std::string& error);

// The design file of a generated root, in the text or the binary form.
inline std::string synthetic_design_path(const std::string& root, bool binary = false)
{
    return root + (binary ? "/syn.binpb" : "/syn.design");
}
