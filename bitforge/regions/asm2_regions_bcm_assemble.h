#pragma once
// The region BCM bits: per block type of the device, the bits that a
// PR-related attribute sets for each "DBCM_SYM" symbol its values name,
// the STATIC bits, and the bits a lender lends. Built once per PR or ASD
// run from the fitter's intents and the type database, then only read.
#include "fitbundle/dbcm.h"

#include <cstdint>
#include <map>
#include <vector>

class ASMM_IINSTANCE;

using ASM2_BIT_LIST = std::vector<std::uint32_t>;
// Symbol id ("DBCM_SYM") to bit list, ascending ids.
using ASM2_SYMBOL_BITS = std::map<std::uint32_t, ASM2_BIT_LIST>;

class ASM2_IREGIONS_LENT_BITS {
public:
    // The lent bit list of a block type; a shared empty list when none.
    virtual const ASM2_BIT_LIST& get_lent_bits(std::uint32_t block_type) const = 0;
    // The block that lends bits to `block`; the null symbol when none.
    virtual DBCM_SYMBOL lookup_lender_uid(DBCM_SYMBOL block) const = 0;

protected:
    ~ASM2_IREGIONS_LENT_BITS() = default;
};

class ASM2_IREGIONS_BCM_BITS {
public:
    virtual ~ASM2_IREGIONS_BCM_BITS() = default;
    // Whether some PR-related attribute has a value naming the symbol.
    virtual bool has_symbol_bits(VSYM symbol) const = 0;
    // The bits of (block type, symbol); a shared empty list when none.
    virtual const ASM2_BIT_LIST& get_symbol_bits(std::uint32_t block_type, VSYM symbol) const = 0;
    // The block type's map, or null (with a line on the regions debug
    // stream).
    virtual const ASM2_SYMBOL_BITS* get_pr_bits(std::uint32_t block_type) const = 0;
    // The lent-bits view; null without a fitter bundle.
    virtual const ASM2_IREGIONS_LENT_BITS* lent_bits() const = 0;
};

// `kind` is the partition kind of the run (0 PR, 1 ASD). Writes the dump to
// the regions debug stream. Caller deletes.
ASM2_IREGIONS_BCM_BITS* asm2_regions_bcm_bits_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                  std::int32_t kind);

// ---------------------------------------------------------------- region BCM assembly
//
// The region BCM pass: after the bit listener has recorded the bits each
// block set itself, it adds the block-configuration bits that belong to a
// region without being set by one of its blocks, then (PR) fills the PR
// masks of every PR region but the static one.
//
// Family "brenic": power tiles move (PR) or add (ASD) their HSLP bits, and
// the PR masks are filled from FREEZE, FREEZE_RAM, LUTRAM and LUTRAM_PREV.
// Every other family: the bits a lender lends join the borrowing block's
// region, the PR masks are filled for the mask kinds of PR region 1
// (block bits with BIT_1, routing-block bits with BIT_WEAK_1), and lent
// bits also mark BYPASS and BYPASS_HIGH.
//
// Everything written goes to the regions debug stream; the per-region bit
// counts only while regions debugging is enabled. Broken invariants are
// internal errors.

class ASM2_IPARTITIONS;
class ASM2_IPR_PARTITIONS;
class ASM2_IREGIONS;
class ASM2_IPR_REGIONS;
class ASM2_IREGIONS_ANALYZER;

class ASM2_IREGIONS_BCM_ASSEMBLE {
public:
    virtual ~ASM2_IREGIONS_BCM_ASSEMBLE() = default;
    // Adds the region BCM bits, then runs the analyzer's overlap check and
    // writes the per-region counts. The ASD form of family "brenic" needs
    // ASD partitions.
    virtual void assemble(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions,
                          ASM2_IREGIONS_ANALYZER& analyzer) = 0;
};

class ASM2_IREGIONS_BCM_PR_ASSEMBLE : public ASM2_IREGIONS_BCM_ASSEMBLE {
public:
    // Fills the PR masks of regions 1 to get_nregions - 1. The counts of
    // the per-symbol lines are running totals over the regions of one call.
    virtual void assemble_pr_masks(const ASM2_IPR_PARTITIONS& partitions, ASM2_IPR_REGIONS& regions) = 0;
};

// The PR and ASD forms of the device's family ("brenic" exactly, or any
// other). The instance and the bits are borrowed and must outlive the
// assembler; owned by the caller.
ASM2_IREGIONS_BCM_PR_ASSEMBLE* asm2_pr_bcm_assemble_new(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits);
ASM2_IREGIONS_BCM_ASSEMBLE* asm2_asd_bcm_assemble_new(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits);
