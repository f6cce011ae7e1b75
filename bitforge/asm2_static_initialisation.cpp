// What the library builds when it is loaded, in this order, and takes down
// in the reverse order when it is unloaded (objects of this unit are
// constructed in the order they are defined): the registration of the
// message ids, then the three debug line streams (levels 0, 2, 4).
// The module tag "ASM2" is registered by the module support's own unit;
// nothing here depends on it.
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_messages.h"

#include "noticeboard/noticeboard.h"

namespace {

MSG_ID_REGISTRAR s_message_registration(asm2_message_ids, asm2_message_types, kAsm2MessageCount);

IASM2::VDEBUG_STREAM s_debug_stream_level0(0);
IASM2::VDEBUG_STREAM s_debug_stream_level2(2);
IASM2::VDEBUG_STREAM s_debug_stream_level4(4);

}  // namespace

IASM2::VDEBUG_STREAM& asm2_debug_stream_level0() { return s_debug_stream_level0; }
IASM2::VDEBUG_STREAM& asm2_debug_stream_level2() { return s_debug_stream_level2; }
IASM2::VDEBUG_STREAM& asm2_debug_stream_level4() { return s_debug_stream_level4; }
