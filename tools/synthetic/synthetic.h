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

    std::uint64_t instances() const { return std::uint64_t(rows) * columns * blocks; }
};

// The part of the generated device.
inline constexpr const char* SYNTHETIC_PART = "SYNF1";

// Writes the database under `root` and the design to `root`/syn.design
// (text) or `root`/syn.binpb (binary, the same design);
// false with `error` when a file cannot be written or a size is 0 or too
// large (at most 4096 sectors, 65536 blocks per sector, 4096 attributes,
// `blocks` entries per sector, and within the bounds of the assembler
// database, ASMMDB_LIMITS: 16 Mbit of CRAM per sector, a million blocks x
// attributes, half a million blocks; and of a layout: 256 MiB of sections).
bool synthetic_write(const std::string& root, const SYNTHETIC_SIZE& size, std::string& error);

// The design file of a generated root, in the text or the binary form.
inline std::string synthetic_design_path(const std::string& root, bool binary = false)
{
    return root + (binary ? "/syn.binpb" : "/syn.design");
}
