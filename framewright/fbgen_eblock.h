#pragma once
// The embedded block of the sector-grid families. So far: the sector-type
// short names that form the names of the per-sector configuration files,
// and the map from a sector-type prefix to its names.
#include "framewright/fbgen_api.h"
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <map>
#include <span>
#include <string>

// The short names of one kind of sector, indexed by sector type.
using FBGEN_SECTOR_NAMES = std::span<const char* const>;

class FBGEN_API FBGEN_EBLOCK {
public:
    static const char* s_vl_sector_types[37];
    static const char* s_tk_sector_types[69];
    static const char* s_gh_sector_types[2];
    static const char* s_aib_types[10];
    static const char* s_io_types[6];
    static const char* s_uib_types[3];
    static const char* s_dib_types[1];
    static const char* s_esram_types[1];
    static const char* s_crypto_types[1];
    static const char* s_hnoc_types[1];
    static const char* s_cssm_types[1];

    // Sector-type prefix ("sector_", "aib_", ...) to its names; empty until
    // init_static_data runs; entries are overwritten, never erased.
    static std::map<std::string, FBGEN_SECTOR_NAMES> s_npcf_map;

    // Fills s_npcf_map for a family: "sector_" for the sector-grid
    // families (and their sector families), the fixed prefixes always.
    static void init_static_data(NPCF_FAMILY_TYPE family_type);
    // Name `index` of the prefix's names; the empty name when the prefix
    // has no entry or the index lies beyond its names.
    static const char* get_npcf_mapped_name(const std::string& prefix, DWORD index);
};
