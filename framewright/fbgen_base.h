#pragma once
// The vocabulary of the configuration data as framewright names it: for
// each category a fixed table of names indexed by the value that progdata
// uses for it. Value 0 is the empty name; a value at or beyond a table's
// size has no name (the lookups answer the empty name and never read past
// a table).
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <string_view>

enum FBGEN_NAME_TABLE {
    FBGEN_BLOCK_NAMES,        // NPCF_BLOCK_TYPE, 114 values
    FBGEN_PARAMETER_NAMES,    // NPCF_PARAMETER_TYPE, 100 values
    FBGEN_ARGUMENT_NAMES,     // NPCF_ARGUMENT_TYPE, 58 values
    FBGEN_DYN_DATA_NAMES,     // NPCF_DYN_DATA_TYPE, 40 values
    FBGEN_FRAME_NAMES,        // NPCF_FRAME_TYPE, 35 values
    FBGEN_INSTRUCTION_NAMES,  // NPCF_INSTRUCTION_TYPE, 17 values
    FBGEN_FAMILY_NAMES,       // NPCF_FAMILY_TYPE, 29 values
    FBGEN_DEVICE_NAMES,       // NPCF_DEVICE_TYPE, 83 values
    FBGEN_NAME_TABLE_COUNT
};

// The name of a value; empty for value 0 and for values beyond the table.
std::string_view fbgen_type_name(FBGEN_NAME_TABLE table, UINT value);
// The number of values of a table (its bound: NPCF_BLOCK_MAX and so on).
UINT fbgen_type_count(FBGEN_NAME_TABLE table);
