#pragma once
// The vocabulary of the configuration data as framewright names it: for
// each category a fixed table of names indexed by the value that progdata
// uses for it. Value 0 is the empty name; a value at or beyond a table's
// size has no name (the lookups answer the empty name and never read past
// a table).
#include "framewright/fbgen_api.h"
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <string_view>
#include <vector>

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

class FBGEN_IBLOCK;

// The generator of one device. So far the part its blocks stand on: the
// configuration width, the blocks it owns (in the order of the family's
// block descriptors) and the level of the utility console messages.
class FBGEN_API FBGEN_GEN {
public:
    FBGEN_GEN() = default;
    // Deletes the blocks, last first.
    virtual ~FBGEN_GEN();
    FBGEN_GEN(const FBGEN_GEN&) = delete;
    FBGEN_GEN& operator=(const FBGEN_GEN&) = delete;

    // Bits of one configuration word; 0 until the family data is loaded.
    DWORD config_width() const { return m_config_width; }
    // The number of blocks, and the block at a place of the list (null
    // when the index is not below the count).
    DWORD max_block_index() const;
    FBGEN_IBLOCK* get_block_by_index(DWORD index) const;
    // The level of the utility console messages; above 5 counts as 5.
    void set_util_debug_level(DWORD level);

protected:
    DWORD m_config_width = 0;
    std::vector<FBGEN_IBLOCK*> m_Blocks;
};
