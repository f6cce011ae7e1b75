/*
 * Fills the per-block arrays, which have no in-class initializers, with skip-nothing, full-range
 * defaults.
 */
#include "framewright/fbgen_mgr_param.h"

#include <algorithm>

FBGEN_MGR_PARAM::FBGEN_MGR_PARAM()
{
    std::fill(std::begin(skip_block), std::end(skip_block), false);
    std::fill(std::begin(first_frame), std::end(first_frame), -1);
    std::fill(std::begin(last_frame), std::end(last_frame), -1);
}
