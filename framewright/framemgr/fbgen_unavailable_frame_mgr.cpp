/*
 * Answers for frame types that have no manager here: init and both processing calls log the
 * operation with the frame type's name and return false, leaving the block untouched.
 */
#include "framewright/framemgr/fbgen_unavailable_frame_mgr.h"

#include "support/module_support.h"
#include "framewright/fbgen_base.h"
#include "noticeboard/noticeboard.h"

#include <string>

namespace {
// Copied into a string so that callers can pass a terminated text to the %s formats.
std::string frame_type_name(UINT frame_type) { return std::string(fbgen_type_name(FBGEN_FRAME_NAMES, frame_type)); }
}  // namespace

void FBGEN_UNAVAILABLE_FRAME_MGR::report(const char* operation) const
{
    msg_local_vdebug(FW_MODULE_TAG, 0, "%s: the frame manager of frame type %s is not available in this build",
                     operation, frame_type_name(m_frame_type).c_str());
}

bool FBGEN_UNAVAILABLE_FRAME_MGR::init()
{
    report("init");
    return false;
}

bool FBGEN_UNAVAILABLE_FRAME_MGR::process(FBGEN_DBLOCK*, FBGEN_BLOCK_CONFIG*)
{
    report("process");
    return false;
}

bool FBGEN_UNAVAILABLE_FRAME_MGR::partial_process(FBGEN_DBLOCK*, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    report("partial_process");
    return false;
}

void FBGEN_UNAVAILABLE_FRAME_MGR::dump_expected_data(const std::string&)
{
    // This call has no return value to carry a failure, so it raises an internal error instead.
    MODULE_INTERNAL_ERROR_F("The frame manager of frame type %s is not available in this build",
                            frame_type_name(m_frame_type).c_str());
}
