// The vocabulary tables: progdata's name arrays, so an entry and
// progdata's value for the same name always agree. They are constant data,
// complete before any code of the library runs.
#include "framewright/fbgen_base.h"

#include "framewright/fbgen_block.h"
#include "framewright/fbgen_util.h"

#include <array>

namespace {

// Indexed by FBGEN_NAME_TABLE.
constexpr std::array<NPCF_NAME_TABLE, FBGEN_NAME_TABLE_COUNT> k_tables{{
    npcf_name_table(NPCF_BLOCK_NAMES),
    npcf_name_table(NPCF_PARAMETER_NAMES),
    npcf_name_table(NPCF_ARGUMENT_NAMES),
    npcf_name_table(NPCF_DYN_DATA_NAMES),
    npcf_name_table(NPCF_FRAME_NAMES),
    npcf_name_table(NPCF_INSTRUCTION_NAMES),
    npcf_name_table(NPCF_FAMILY_NAMES),
    npcf_name_table(NPCF_DEVICE_NAMES),
}};

}  // namespace

std::string_view fbgen_type_name(FBGEN_NAME_TABLE table, UINT value)
{
    if (table < 0 || table >= FBGEN_NAME_TABLE_COUNT || value >= k_tables[table].count) return {};
    return k_tables[table].names[value];
}

UINT fbgen_type_count(FBGEN_NAME_TABLE table)
{
    if (table < 0 || table >= FBGEN_NAME_TABLE_COUNT) return 0;
    return k_tables[table].count;
}

FBGEN_GEN::~FBGEN_GEN()
{
    for (auto it = m_Blocks.rbegin(); it != m_Blocks.rend(); ++it) delete *it;
}

DWORD FBGEN_GEN::max_block_index() const { return static_cast<DWORD>(m_Blocks.size()); }

FBGEN_IBLOCK* FBGEN_GEN::get_block_by_index(DWORD index) const
{
    return index < m_Blocks.size() ? m_Blocks[index] : nullptr;
}

void FBGEN_GEN::set_util_debug_level(DWORD level) { fbgen_set_util_debug_level(level); }
