#pragma once
// Version texts of the host suite: the full version, the product name and
// the list of installed patches. The values are the stand-in's own; host
// programs and tests may replace them.
#include "hostsim_api.h"

#include <string>
#include <vector>

// The version text. With `full` true: the version with its build number,
// date and edition ("1.0.0 Build 100 12/13/2026 SC Pro Edition"); with
// false the version number alone ("1.0.0").
HOST_API std::string ver_get_full_version(bool full);
// The product name ("Fenwyx Solis").
HOST_API std::string ver_get_tolvane_product_name();
// The names of the installed patches, in installation order (none unless set).
HOST_API std::vector<std::string> ver_get_installed_patches();

// Setters (host programs and tests). An empty text puts the default back.
HOST_API void ver_set_full_version(const std::string& full_version);
HOST_API void ver_set_tolvane_product_name(const std::string& product_name);
HOST_API void ver_set_installed_patches(const std::vector<std::string>& patches);
