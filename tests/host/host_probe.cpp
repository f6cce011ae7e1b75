/*
 * Forwards to the knob, notice and symbol code through exported, unmangled names, so a caller in
 * another binary can reach this side's state and compare it with its own.
 */
#include "internpool/internpool.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"

#define PROBE_API extern "C" __attribute__((visibility("default")))

PROBE_API int host_probe_int_knob(const char* name) { return cfg_get_int_value(name, -1); }
PROBE_API bool host_probe_suppressed(int id) { return MSG_INDEX::get_default_index()->is_suppressed(id); }
PROBE_API unsigned host_probe_symbol(const char* text) { return VSYM::use(VSYM_BCM_NAMESPACE, text).id(); }
PROBE_API void host_probe_report(const char* text) { MSG_INTERNAL_ERROR::report(text, "PROBE", "probe.cpp", 7); }
