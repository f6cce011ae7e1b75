/*
 * Builds a grid of sectors, each with a generator of its own, and passes processing, resets, 2D
 * engine registration and expected-data dumps on to those generators. The grid sizes must be set
 * before create_sectors, which fills m_sectors row by row; the index arithmetic elsewhere relies
 * on that order. Queries for parameters and arguments do not reach the sectors but read the
 * block's own configuration. The sector names are static and shared by all blocks, and
 * get_npcf_mapped_name finds them only after init_static_data has filled the map.
 */
#include "framewright/fbgen_eblock.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "noticeboard/noticeboard.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <cstdint>

// The position is the sector type, so entries must not be reordered: type 0 is "dummy" and type 18
// is "f6_top". The length is repeated in the header's declaration.
const char* FBGEN_EBLOCK::s_vl_sector_types[37] = {
    "dummy",       "cl",          "f1",          "f6",          "fc",          "ir",          "jl",
    "kl",          "kr",          "lr",          "mi",          "pl",          "pr",          "rl",
    "yl",          "g1",          "pb",          "ll",          "f6_top",      "lr_top",      "rl_top",
    "ir_top",      "jl_top",      "f1_top",      "ip",          "mp",          "f1prime",     "f6prime",
    "irprime",     "jlprime",     "pbprime",     "rlprime",     "f1prime_top", "f6prime_top", "irprime_top",
    "jlprime_top", "rlprime_top"};

const char* FBGEN_EBLOCK::s_tk_sector_types[69] = {
    "dummy",  "fs",     "apls",   "afs",    "pls",    "vpls",   "vfs",    "f7",     "apl7",   "af7",
    "pl7",    "vpl7",   "vf7",    "ansfn",  "anspln", "aqsfn",  "arsfn",  "nnmfn",  "nnmpln", "nnnfn",
    "nnnpln", "nnsfn",  "nnspln", "nqmfn",  "nqnfn",  "nqsfn",  "nrmfn",  "nrnfn",  "nrsfn",  "vnnfn",
    "vnnpln", "vnspln", "vqnfn",  "vrnfn",  "vrsfn",  "ansplf", "ansff",  "arsff",  "nnsplf", "nnsff",
    "nrsff",  "nnmplf", "nnmff",  "nrmff",  "nnnplf", "nnnff",  "nrnff",  "vnnplf", "vnnff",  "vrnff",
    "aplf",   "aff",    "plf",    "ff",     "vplf",   "vff",    "anxfv",  "nnxfv",  "vnxfv",  "anxplv",
    "nnxplv", "vnxplv", "bnxplv", "anxfx",  "nnxfx",  "vnxfx",  "anxplx", "nnxplx", "vnxplx"};

const char* FBGEN_EBLOCK::s_gh_sector_types[2] = {"dummy", "cbssm"};
// These numbered tables have no dummy entry, so index 0 gives "1", one more than the index.
const char* FBGEN_EBLOCK::s_aib_types[10] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
const char* FBGEN_EBLOCK::s_io_types[6] = {"1", "2", "3", "4", "5", "6"};
const char* FBGEN_EBLOCK::s_uib_types[3] = {"1", "2", "3"};
const char* FBGEN_EBLOCK::s_dib_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_esram_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_crypto_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_hnoc_types[1] = {"1"};
const char* FBGEN_EBLOCK::s_cssm_types[1] = {"1"};

// The spans only refer to the static arrays, which last as long as the program, and take their
// lengths from them.
std::map<std::string, FBGEN_SECTOR_NAMES> FBGEN_EBLOCK::s_npcf_map;

void FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_TYPE family_type)
{
    switch (family_type) {
    case NPCF_FAMILY_VARLO:
    case NPCF_FAMILY_VARLO_SECTOR:
        s_npcf_map["sector_"] = s_vl_sector_types;
        break;
    case NPCF_FAMILY_TESKAR:
    case NPCF_FAMILY_TESKAR_SECTOR:
        s_npcf_map["sector_"] = s_tk_sector_types;
        break;
    case NPCF_FAMILY_GHELT:
    case NPCF_FAMILY_GHELT_SECTOR:
        s_npcf_map["sector_"] = s_gh_sector_types;
        break;
    // For other families "sector_" keeps the names an earlier call gave it, or stays without an
    // entry.
    default:
        break;
    }
    s_npcf_map["aib_"] = s_aib_types;
    s_npcf_map["io_"] = s_io_types;
    s_npcf_map["dib_"] = s_dib_types;
    s_npcf_map["uib_"] = s_uib_types;
    s_npcf_map["esram_"] = s_esram_types;
    s_npcf_map["crypto_"] = s_crypto_types;
    s_npcf_map["hnoc_"] = s_hnoc_types;
    s_npcf_map["cssm_"] = s_cssm_types;
}

const char* FBGEN_EBLOCK::get_npcf_mapped_name(const std::string& prefix, DWORD index)
{
    // Uses find because operator[] would add an empty entry for an unknown prefix.
    auto it = s_npcf_map.find(prefix);
    if (it == s_npcf_map.end() || index >= it->second.size()) return "";
    return it->second[index];
}

// ============================================================================
// The meta block
// ============================================================================

FBGEN_MBLOCK::FBGEN_MBLOCK(DWORD x, DWORD y, FBGEN_EBLOCK* eblock) : m_eblock(eblock), m_x(x), m_y(y)
{
    // The factory must be in place before the first sector is made, as each one asks it for a
    // generator.
    FBGEN_IGEN_FACTORY* f = fbgen_get_factory();
    MODULE_ASSERT(f != nullptr);
    m_generator = f->create_igen();
    MODULE_ASSERT(m_generator != nullptr);
}

FBGEN_MBLOCK::~FBGEN_MBLOCK() { delete m_generator; }

// ============================================================================
// The embedded block
// ============================================================================

FBGEN_EBLOCK::FBGEN_EBLOCK() = default;

FBGEN_EBLOCK::FBGEN_EBLOCK(UINT block_type, FBGEN_GEN* gen)
{
    m_block_type = block_type;
    m_gen = gen;
    m_block_config = new FBGEN_BLOCK_CONFIG();
}

FBGEN_EBLOCK::~FBGEN_EBLOCK()
{
    delete m_block_config;
    while (!m_sectors.empty()) {
        delete m_sectors.back();
        m_sectors.pop_back();
    }
}

void FBGEN_EBLOCK::set_grid_sizes(DWORD x, DWORD y)
{
    m_XSectorCount = x;
    m_YSectorCount = y;
}

void FBGEN_EBLOCK::create_sectors()
{
    // Both counts must be set and nonzero; the column count is also the divisor in the loop below.
    MODULE_ASSERT(m_XSectorCount > 0 && m_YSectorCount > 0);
    // In 64 bits: the product of two counts from the data must neither wrap
    // nor make a sub-generator per unit of a huge count.
    const std::uint64_t count = std::uint64_t(m_XSectorCount) * m_YSectorCount;
    // Checked before anything is allocated. A grid of 65536 x 65536 would wrap to 0 in 32 bits,
    // but is caught here. Past this point the count also fits the DWORD loop index.
    if (count > FBGEN_MAX_SECTORS) {
        std::string name;
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, m_block_type, &name);
        MODULE_INTERNAL_ERROR_F("Grid %s of %u x %u sectors exceeds 4096 sectors", name.c_str(), m_XSectorCount,
                                m_YSectorCount);
    }
    // Sectors are appended, so an index equals x + y * m_XSectorCount only if the list was empty
    // before.
    m_sectors.reserve(m_sectors.size() + count);
    for (DWORD i = 0; i < count; ++i) {
        // Columns run fastest: in a grid 4 columns wide, sector 6 lies at column 2, row 1.
        auto* s = new FBGEN_MBLOCK(i % m_XSectorCount, i / m_XSectorCount, this);
        MODULE_ASSERT(s != nullptr);
        m_sectors.push_back(s);
        // The factory hands out the interface, while the parent link is set on FBGEN_GEN, so a
        // generator of another class stops here.
        auto* gen = dynamic_cast<FBGEN_GEN*>(s->generator());
        MODULE_ASSERT(gen != nullptr);
        gen->set_parent_mblock(s);
    }
}

FBGEN_MBLOCK* FBGEN_EBLOCK::get_sector(DWORD column, DWORD row) const
{
    if (column >= m_XSectorCount || row >= m_YSectorCount) return nullptr;
    const std::uint64_t index = std::uint64_t(column) + std::uint64_t(row) * m_XSectorCount;
    // The bounds test above uses the set grid sizes, so this second one covers a grid whose
    // sectors have not been created yet and returns null.
    return index < m_sectors.size() ? m_sectors[index] : nullptr;
}

// A default-constructed block has no configuration, so the queries by name stop here instead of
// following a null pointer.
FBGEN_BLOCK_CONFIG& FBGEN_EBLOCK::config() const
{
    MODULE_ASSERT(m_block_config != nullptr);
    return *m_block_config;
}

// ---- device parameters and arguments by name -------------------------------

DWORD FBGEN_EBLOCK::get_param_value(const std::string& parameter, std::string value_name)
{
    return fbgen_param_value(config(), parameter, value_name);
}

DWORD FBGEN_EBLOCK::get_param_value(const std::string& parameter, DWORD index)
{
    return fbgen_param_value(config(), parameter, index);
}

DWORD FBGEN_EBLOCK::get_param_size(const std::string& parameter) { return fbgen_param_size(config(), parameter); }

DWORD FBGEN_EBLOCK::get_arg_value(const std::string& argument, DWORD index, DWORD offset)
{
    NPCF_ARG* arg = config().get_arg(static_cast<NPCF_ARGUMENT_TYPE>(fbgen_argument_enum(argument)));
    UINT arg_width = 0;
    const std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    // `index` picks the entry and `offset` the value within it; both are tested before the row is
    // read.
    MODULE_ASSERT(index < uint_arg_list.size() && offset < arg_width);
    return uint_arg_list[index][offset];
}

DWORD FBGEN_EBLOCK::get_arg_size(const std::string& argument) { return fbgen_arg_size(config(), argument); }

DWORD FBGEN_EBLOCK::get_arg_width(const std::string& argument) { return fbgen_arg_width(config(), argument); }

bool FBGEN_EBLOCK::arg_exists(const std::string& argument)
{
    return config().get_arg(static_cast<NPCF_ARGUMENT_TYPE>(fbgen_argument_enum(argument))) != nullptr;
}

DWORD FBGEN_EBLOCK::get_arg_depth(const std::string& argument, DWORD& width)
{
    NPCF_ARG* arg = config().get_arg(static_cast<NPCF_ARGUMENT_TYPE>(fbgen_argument_enum(argument)));
    if (arg == nullptr) return 0;
    UINT arg_width = 0;
    const std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    width = arg_width;
    return static_cast<DWORD>(uint_arg_list.size());
}

// ---- processing ---------------------------------------------------------------

void FBGEN_EBLOCK::dump(std::tolvane_ofstream&, FBGEN_OUTPUT_FORMAT) {}

void FBGEN_EBLOCK::invert_byte_data(DWORD, int&) {}

// Does not check the index: the callers loop below m_sectors.size().
FBGEN_IGEN* FBGEN_EBLOCK::sector_generator(DWORD index) const
{
    FBGEN_MBLOCK* sector = m_sectors[index];
    MODULE_ASSERT(sector != nullptr);
    FBGEN_IGEN* gen = sector->generator();
    MODULE_ASSERT(gen != nullptr);
    return gen;
}

bool FBGEN_EBLOCK::process(bool)
{
    bool result = true;
    // The loop condition tests result, so the sectors after a failed one are not processed.
    for (DWORD i = 0; i < m_sectors.size() && result; ++i) {
        FBGEN_IGEN* gen = sector_generator(i);
        msg_local_vdebug(FW_MODULE_TAG, 2, "%s",
                         safe_sprintf("Processing sector %d %d", i % m_XSectorCount, i / m_XSectorCount).c_str());
        result = gen->do_all_blocks() && result;
    }
    return result;
}

void FBGEN_EBLOCK::reset_process()
{
    // Unlike process, this visits every sector, whatever an earlier run returned.
    for (DWORD i = 0; i < m_sectors.size(); ++i) sector_generator(i)->reset_all_blocks();
}

void FBGEN_EBLOCK::register_2d_engine()
{
    for (DWORD i = 0; i < m_sectors.size(); ++i) sector_generator(i)->register_all_blocks_2d_engine();
}

void FBGEN_EBLOCK::dump_expected_data(const std::string& path)
{
    // Walks column by column, unlike the index order of the other loops, so sectors are fetched
    // through get_sector.
    for (DWORD x = 0; x < m_XSectorCount; ++x) {
        for (DWORD y = 0; y < m_YSectorCount; ++y) {
            FBGEN_MBLOCK* mblock = get_sector(x, y);
            MODULE_ASSERT(mblock != nullptr);
            FBGEN_IGEN* gen = mblock->generator();
            MODULE_ASSERT(gen != nullptr);
            // The name uses the grid column and row, not the sector's x() and y(), which
            // set_position can change. Nothing is put between path and name: "out/" with column 2,
            // row 1 gives "out/X2Y1".
            gen->dump_expected_data(path + safe_sprintf("X%dY%d", x, y));
        }
    }
}
