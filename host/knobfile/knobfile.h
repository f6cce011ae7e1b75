#pragma once
// INI-style configuration variables (knobs). Every read looks the knob up
// anew; the default is given at the call site. Knob names compare without
// regard to case. Knobs come from an INI file loaded by the host program or
// are set by tests; the environment is never read.
#include "hostsim_api.h"

#include <cstddef>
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

// Knob files are a few hundred lines at most; a larger file is refused.
inline constexpr std::size_t kCfgIniMaxBytes = 1024 * 1024;

// Loads "name = value" lines; blank lines and lines starting with '#' or
// ';' are skipped, "[section]" headers are accepted and ignored. The file
// must be a regular file (a link to one is followed) of at most
// kCfgIniMaxBytes: a folder, a device such as /dev/zero, a pipe or a
// larger file is refused unread. On a malformed line or a refused or
// unreadable file nothing is set and `error` tells the file (and line).
HOST_API bool cfg_load_ini_file(const std::string& path, std::string* error);
