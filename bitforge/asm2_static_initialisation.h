#pragma once
// The process-wide objects that the library builds when it is loaded
// (asm2_static_initialisation.cpp) and that the region code reads: the two
// sets of PR mask types of the Brenic region sectors, the twelve "DBCM_SYM" symbols and
// their two lists. Not to be used by other static initialisation.
// The debug streams are reached through asm2_debug_stream.h and the
// decode-function map through ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER.
#include "bitforge/regions/asm2_pr_mask_types.h"
#include "internpool/internpool.h"
#include "typevault/asmmdb_types.h"

#include <set>
#include <vector>

// The empty set (the static Brenic region).
const ASM2_PR_MASK_KINDS& asm2_empty_mask_kinds();
// {0, 1, 2, 3, 4, 9, 10}: "init_ram", "freeze", "freeze_ram", "lutram",
// "lutram_prev", "bypass", "bypass_high" (every other Brenic region).
const ASM2_PR_MASK_KINDS& asm2_brenic_mask_kinds();

// The twelve symbols of the namespace "DBCM_SYM", interned at load in the
// order of the fields.
struct ASM2_DBCM_SYMS {
    VSYM FREEZE;
    VSYM FREEZE_RAM;
    VSYM FREEZE_ROWCLK;
    VSYM HSLP;
    VSYM LATCHOFF;
    VSYM LUTRAM;
    VSYM LUTRAM_PREV;
    VSYM POWERDOWN;
    VSYM PRECFG;
    VSYM BYPASS;
    VSYM BYPASS_HIGH;
    VSYM STATIC;
};
const ASM2_DBCM_SYMS& asm2_dbcm_syms();

using ASM2_SYMBOL_LIST = std::vector<VSYM>;
// The eleven symbols other than STATIC, in the order FREEZE, FREEZE_RAM,
// FREEZE_ROWCLK, HSLP, LATCHOFF, LUTRAM, LUTRAM_PREV, POWERDOWN, PRECFG,
// BYPASS, BYPASS_HIGH.
const ASM2_SYMBOL_LIST& asm2_pr_symbols();
// STATIC alone.
const ASM2_SYMBOL_LIST& asm2_static_symbols();

class ASM2_ISCRIPTING0;
// The scripting-state pointer kept at load for the Tcl command procedures.
ASM2_ISCRIPTING0* asm2_scripting_pointer();
