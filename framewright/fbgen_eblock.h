#pragma once
// The embedded block of the sector-grid families: a grid of sectors, each
// a meta block that owns a generator of its own, loaded from the
// per-sector configuration files beside the family's file. Processing the
// embedded block processes every sector's generator. Also the sector-type
// short names that form the names of the per-sector files, and the map from
// a sector-type prefix to its names.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_block.h"
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <map>
#include <span>
#include <string>
#include <vector>

class FBGEN_BLOCK_CONFIG;
class FBGEN_EBLOCK;
class FBGEN_GEN;
class FBGEN_IGEN;

// The short names of one kind of sector, indexed by sector type.
using FBGEN_SECTOR_NAMES = std::span<const char* const>;

// A grid holds at most this many sectors (real grids have a few dozen).
constexpr DWORD FBGEN_MAX_SECTORS = 4096;

// One sector of a grid as hosts, managers and the block group see it.
class FBGEN_API FBGEN_IMBLOCK {
public:
    virtual ~FBGEN_IMBLOCK() = default;
    // The sector's generator.
    virtual FBGEN_IGEN* generator() = 0;
    // The embedded block that owns the sector.
    virtual FBGEN_EBLOCK* eblock() = 0;
};

// A sector: owns its generator (made by the process-wide factory). x and y
// are the grid column and row until the sector is loaded, then the first
// two words of its CNOC_ADDRESSES entry (its position).
class FBGEN_MBLOCK : public FBGEN_IMBLOCK {
public:
    FBGEN_MBLOCK(DWORD x, DWORD y, FBGEN_EBLOCK* eblock);
    ~FBGEN_MBLOCK() override;
    // A copy would share the generator that each deletes.
    FBGEN_MBLOCK(const FBGEN_MBLOCK&) = delete;
    FBGEN_MBLOCK& operator=(const FBGEN_MBLOCK&) = delete;

    FBGEN_IGEN* generator() override { return m_generator; }
    FBGEN_EBLOCK* eblock() override { return m_eblock; }
    DWORD x() const { return m_x; }
    DWORD y() const { return m_y; }
    void set_position(DWORD x, DWORD y)
    {
        m_x = x;
        m_y = y;
    }

private:
    FBGEN_IGEN* m_generator = nullptr;
    FBGEN_EBLOCK* m_eblock = nullptr;
    DWORD m_x = 0;
    DWORD m_y = 0;
};

class FBGEN_API FBGEN_EBLOCK : public FBGEN_BLOCK {
public:
    // No configuration and an empty grid.
    FBGEN_EBLOCK();
    // A block of the generator with an empty configuration.
    FBGEN_EBLOCK(UINT block_type, FBGEN_GEN* gen);
    // The configuration, then the sectors from the last to the first.
    ~FBGEN_EBLOCK() override;
    // A copy would share the sectors and the configuration that each deletes.
    FBGEN_EBLOCK(const FBGEN_EBLOCK&) = delete;
    FBGEN_EBLOCK& operator=(const FBGEN_EBLOCK&) = delete;

    // ---- the grid
    void set_grid_sizes(DWORD x, DWORD y);
    // One meta block per sector, in index order (x + y * X); each sector's
    // generator gets its meta block as parent. A grid of more than
    // FBGEN_MAX_SECTORS sectors is an internal error.
    void create_sectors();
    // Null when column or row lies outside the grid.
    FBGEN_MBLOCK* get_sector(DWORD column, DWORD row) const;
    DWORD x_sector_count() const { return m_XSectorCount; }
    DWORD y_sector_count() const { return m_YSectorCount; }
    FBGEN_BLOCK_CONFIG* block_config() const { return m_block_config; }

    // ---- device parameters and arguments by name
    DWORD get_param_value(const std::string& parameter, std::string value_name) override;
    DWORD get_param_value(const std::string& parameter, DWORD index) override;
    DWORD get_param_size(const std::string& parameter) override;
    DWORD get_arg_value(const std::string& argument, DWORD index, DWORD offset) override;
    DWORD get_arg_size(const std::string& argument) override;
    DWORD get_arg_width(const std::string& argument) override;
    bool arg_exists(const std::string& argument);
    // The argument's number of entries and, through `width`, its width; 0
    // (width unchanged) when the block has no such argument.
    DWORD get_arg_depth(const std::string& argument, DWORD& width);

    // ---- processing: every sector's generator
    void dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format) override;
    // The sectors in index order; the first failing sector ends the walk.
    bool process(bool defer) override;
    void invert_byte_data(DWORD offset, int& state) override;
    void reset_process() override;
    void register_2d_engine() override;
    // Each sector's golden images under `path` followed by "X<x>Y<y>".
    void dump_expected_data(const std::string& path);

    // ---- sector-type names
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

private:
    FBGEN_BLOCK_CONFIG& config() const;
    FBGEN_IGEN* sector_generator(DWORD index) const;

    std::vector<FBGEN_MBLOCK*> m_sectors;  // owned; index x + y * m_XSectorCount
    DWORD m_XSectorCount = 0;
    DWORD m_YSectorCount = 0;
    FBGEN_BLOCK_CONFIG* m_block_config = nullptr;  // owned
};
