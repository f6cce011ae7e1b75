#pragma once
// The PR mask types: the special masks of a PR region sector (bits that
// need handling during reconfiguration), with their names and the memory
// namespace their masks live in (ERAM for "init_ram", CRAM for the others).
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <set>

enum ASM2_PR_MASK_TYPE : std::int32_t {
    ASM2_PR_MASK_INIT_RAM = 0,
    ASM2_PR_MASK_FREEZE = 1,
    ASM2_PR_MASK_FREEZE_RAM = 2,
    ASM2_PR_MASK_LUTRAM = 3,
    ASM2_PR_MASK_LUTRAM_PREV = 4,
    ASM2_PR_MASK_FREEZE_ROWCLK = 5,
    ASM2_PR_MASK_RAM_POWER = 6,
    ASM2_PR_MASK_LATCHOFF = 7,
    ASM2_PR_MASK_PRECFG = 8,
    ASM2_PR_MASK_BYPASS = 9,
    ASM2_PR_MASK_BYPASS_HIGH = 10,
};
inline constexpr std::int32_t ASM2_PR_MASK_TYPE_COUNT = 11;

// A region's set of PR mask types (its mask kinds).
using ASM2_PR_MASK_KINDS = std::set<ASM2_PR_MASK_TYPE>;

// The name of a type ("init_ram", "freeze", ...); the internal error
// "Unknown PR mask type = %d" outside 0 .. 10.
const char* asm2_pr_mask_type_name(std::int32_t type);
// The namespace of a type's masks; the same internal error outside 0 .. 10.
IASMMDB::NSPACE_TYPE asm2_pr_mask_type_nspace(std::int32_t type);
