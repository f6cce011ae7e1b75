/*
 * Makes no frames: process drops the frames the block held, and the entry points otherwise only
 * assert their wiring. init wants block, configuration and generator, while partial_process wants
 * just the block and its generator and ignores the range.
 */
#include "framewright/framemgr/fbgen_vl_ext_file_mgr.h"

#include "support/module_support.h"
#include "framewright/fbgen_dblock.h"

bool FBGEN_VL_EXT_FILE_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    block->clear_frames();
    return partial_process(block, config, 0, 0);
}

bool FBGEN_VL_EXT_FILE_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    FBGEN_GEN* gen = block != nullptr ? block->get_gen() : nullptr;
    MODULE_ASSERT(gen != NULL);
    return true;
}

bool FBGEN_VL_EXT_FILE_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    return true;
}
