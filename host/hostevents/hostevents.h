#pragma once
// The calls that a library makes into the stand-in host while it is loaded
// and unloaded, in one process-wide list, so that a test or tool can see
// the order of a library's start-up and unload.
//
// Recording is off until host_events_enable(true); turn it on before
// loading the library. While it is on, the stand-ins append one text per
// call, in the order of the calls:
//
//   "tag register ASM2" / "tag remove ASM2"          MEM_INITIALIZER
//   "message register 16019 0" / "message remove 16019"
//                                                    MSG_ID_REGISTRAR (id, type)
//   "mutex create 3" / "mutex destroy 3"             thr_mutex_create/destroy (the
//                                                    mutex's serial number, from 1)
//   "symbol DBCM_SYM FREEZE"                         VSYM::use (namespace, text),
//                                                    whether the symbol is new or not
//   "registry get" / "registry reset"                asmmdb_get_type_factory_registry,
//                                                    ASMMDB_ITYPE_FACTORY_REGISTRY::reset
#include "hostsim_api.h"

#include <string>
#include <vector>

HOST_API void host_events_enable(bool on);
HOST_API bool host_events_enabled();
// The events recorded so far, oldest first; clearing keeps recording as it is.
HOST_API std::vector<std::string> host_events();
HOST_API void host_events_clear();

// Appends one event when recording is on (for the stand-ins).
HOST_API void host_event_record(std::string event);
