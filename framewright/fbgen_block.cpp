/*
 * Defined out of line because it needs FBGEN_GEN's full definition.
 */
#include "framewright/fbgen_block.h"

#include "framewright/fbgen_base.h"

DWORD FBGEN_BLOCK::get_config_width() const { return m_gen != nullptr ? m_gen->config_width() : 32; }
