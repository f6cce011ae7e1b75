#pragma once
// Helpers of the block tests: static blocks made from configuration data
// built in memory, and a generator whose width and block list a test sets.
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_sblock.h"
#include "progdata/npcf_builder.h"

#include <memory>
#include <vector>

using Bytes = std::vector<BYTE>;

// A generator with a given configuration width that owns the blocks added.
class TEST_GEN : public FBGEN_GEN {
public:
    explicit TEST_GEN(DWORD width) { m_config_width = width; }
    template <class BLOCK>
    BLOCK* add(BLOCK* block)
    {
        m_Blocks.push_back(block);
        return block;
    }
};

// A static block of the descriptor's shape with its constant and dynamic values.
inline FBGEN_SBLOCK* make_sblock(const NPCF_BLOCK* descriptor, FBGEN_GEN* gen = nullptr)
{
    auto* block = new FBGEN_SBLOCK(descriptor->block_type, descriptor->crc, descriptor->length,
                                   descriptor->init_one, gen);
    if (descriptor->const_data != nullptr) block->set_const_values(*descriptor->const_data);
    if (descriptor->dyn_data != nullptr) block->set_dyn_values(*descriptor->dyn_data);
    return block;
}

inline Bytes block_bytes(FBGEN_IBLOCK& block)
{
    Bytes out(block.get_block_size());
    block.read_block_data(out.data());
    return out;
}
