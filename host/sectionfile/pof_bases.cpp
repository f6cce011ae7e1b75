/*
 * Reports the default classes' shared internal error, then stops.
 */
#include "sectionfile/pof_bases.h"

#include "noticeboard/noticeboard.h"

void POF_BASES::not_implemented()
{
    MSG_INTERNAL_ERROR::report("not implemented", "POF", __FILE__, __LINE__);
    // Must not return: callers with a result type have no return statement.
    MSG_INTERNAL_ERROR::stop();
}
