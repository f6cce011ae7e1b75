#pragma once
// INI-style configuration variables (knobs). Every read looks the knob up
// anew; the default is given at the call site. Knob names compare without
// regard to case. Knobs come from an INI file loaded by the host program or
// are set by tests; the environment is never read.
#include "hostsim_api.h"

#include <string>

// Boolean knob: "on", "true", "yes", "1" (any case) are on; "off", "false",
// "no", "0" are off; anything else, or no value, gives the default.
HOST_API bool cfg_is_on(const char* name, bool default_value = false);
// Integer knob in decimal, or hexadecimal with "0x"; a value that is not a
// whole number gives the default.
HOST_API int cfg_get_int_value(const char* name, int default_value = 0);
// Text knob.
HOST_API std::string cfg_get_value(const char* name, const char* default_value = "");
HOST_API bool cfg_has_value(const char* name);

// Setting and clearing (host programs and tests).
HOST_API void cfg_set_value(const char* name, const std::string& value);
HOST_API void cfg_clear_value(const char* name);
HOST_API void cfg_clear_all();

// Loads "name = value" lines; blank lines and lines starting with '#' or
// ';' are skipped, "[section]" headers are accepted and ignored. On a
// malformed line or an unreadable file nothing is set and `error` tells
// the file and line.
HOST_API bool cfg_load_ini_file(const std::string& path, std::string* error);
