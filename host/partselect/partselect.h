#pragma once
// partselect: the device manager's current device (the part the host works
// on). Host programs and tests set it.
#include "hostsim_api.h"
#include "partcatalog/partcatalog.h"

class HOST_API DMGR_UTILITY {
public:
    // The current device; null until a part is selected.
    static DEV_DEVICE* get_current_device();
    // Selects the current part (by value or by name); false for a name the
    // catalogue does not hold (the current device is then unchanged).
    static void set_current_part(DEV_PART_ENUM part);
    static bool set_current_part(const char* part_name);
    static void clear_current_device();
};
