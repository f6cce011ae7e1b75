#pragma once
// partnames: the enumerations of families, devices and parts of the device
// database and their names. The values come from the device-database
// catalogue ("<root>/partcatalog.txtpb", see partcatalog.h); lookups by
// name ignore letter case and accept the user or the debug name.
#include "hostsim_api.h"

#include <cstdint>

enum DEV_FAMILY_ENUM : std::int32_t { DEV_FAMILY_NONE = 0 };
enum DEV_DEVICE_ENUM : std::int32_t { DEV_DEVICE_NONE = 0 };
// Part value 0 is the generic part: no device-level files.
enum DEV_PART_ENUM : std::int32_t { DEV_PART_GENERIC = 0 };

// Debug names ("VARLO", "VX100", "VX100F25A1"); "" for an unknown value.
HOST_API const char* dstr_get_debug_string(DEV_FAMILY_ENUM family);
HOST_API const char* dstr_get_debug_string(DEV_DEVICE_ENUM device);
HOST_API const char* dstr_get_debug_string(DEV_PART_ENUM part);
// User names ("Varlo", "VX100", "VX100-F25A1"); "" for an unknown value.
HOST_API const char* dstr_get_user_string(DEV_FAMILY_ENUM family);
HOST_API const char* dstr_get_user_string(DEV_DEVICE_ENUM device);
HOST_API const char* dstr_get_user_string(DEV_PART_ENUM part);

HOST_API bool dstr_exists_dev_family_enum_by_string(const char* name);
HOST_API bool dstr_exists_dev_device_enum_by_string(const char* name);
HOST_API bool dstr_exists_dev_part_enum_by_string(const char* name);
// The value of a name; DEV_FAMILY_NONE / DEV_DEVICE_NONE / DEV_PART_GENERIC
// for an unknown name.
HOST_API DEV_FAMILY_ENUM dstr_get_dev_family_enum_by_string(const char* name);
HOST_API DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const char* name);
HOST_API DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const char* name);
