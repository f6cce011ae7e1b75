#pragma once
// Sizing of the host's chained hash tables.
#include "hostsim_api.h"

#include <cstdint>

// The smallest prime at least 1.5 * n (2 for n below 2).
HOST_API std::uint32_t vtl_hash_50_percent_increase_size(std::uint32_t n);
