/*
 * Narrows a block's frames to one inclusive range: the override shortens the end, then the block
 * type's first and last frame parameters cut into what remains.
 */
#include "framewright/framemgr/fbgen_frame_range.h"

#include "support/module_support.h"

FBGEN_FRAME_RANGE fbgen_frame_range(const FBGEN_MGR_PARAM& param, UINT block_type, DWORD frame_count,
                                    DWORD override_count)
{
    MODULE_ASSERT(block_type < NPCF_BLOCK_MAX);
    FBGEN_FRAME_RANGE range;
    range.end = (override_count != 0 && override_count < frame_count) ? override_count - 1 : frame_count - 1;
    const DWORD first = static_cast<DWORD>(param.first_frame[block_type]);
    // With 10 frames and an override of 4, end is 3: a first_frame of 2 is taken, while 3 is not
    // below end and leaves start at 0.
    if (param.first_frame[block_type] != -1 && first < range.end) range.start = first;
    const DWORD last = static_cast<DWORD>(param.last_frame[block_type]);
    // Needs the final start: with start 2, a last_frame of 1 is ignored.
    if (param.last_frame[block_type] != -1 && last < range.end && last >= range.start) range.end = last;
    return range;
}
