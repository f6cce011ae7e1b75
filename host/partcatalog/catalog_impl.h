#pragma once
// The loaded catalogue (internal to the host library).
#include "partcatalog/partcatalog.h"

#include <map>
#include <string>
#include <vector>

namespace partcatalog {

struct FAMILY {
    std::string name, debug_name, node_dir;
    std::int32_t value = 0;
};
struct DEVICE {
    std::string name, user_name;
    std::int32_t value = 0;
    std::int32_t family = 0;
    std::int32_t base = 0;  // 0: none
};
struct PART {
    std::string name, debug_name;
    std::int32_t value = 0;
    std::int32_t device = 0;
    std::vector<std::int32_t> traits;
    std::map<std::string, std::string> druvels;
};

struct CATALOG {
    std::vector<FAMILY> families;
    std::vector<DEVICE> devices;
    std::vector<PART> parts;
    std::map<std::int32_t, std::size_t> family_by_value, device_by_value, part_by_value;
    std::map<std::string, std::int32_t> family_by_name, device_by_name, part_by_name;  // upper-case keys
    std::string error;  // the load error, "" when loaded

    const FAMILY* family(std::int32_t v) const;
    const DEVICE* device(std::int32_t v) const;
    const PART* part(std::int32_t v) const;
};

// The catalogue of the current device-database root (loaded on demand).
const CATALOG& catalog();

}  // namespace partcatalog
