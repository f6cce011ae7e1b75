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
