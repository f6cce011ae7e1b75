// The vocabulary tables: progdata's name arrays, so an entry and
// progdata's value for the same name always agree. They are constant data,
// complete before any code of the library runs.
#include "framewright/fbgen_base.h"

#include "support/module_support.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/fbgen_vl_top_bitstream.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "noticeboard/noticeboard.h"
#include "heapwatch/heapwatch.h"
#include "pathworks/pathworks.h"
#include "progdata/progdata.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// Indexed by FBGEN_NAME_TABLE.
constexpr std::array<NPCF_NAME_TABLE, FBGEN_NAME_TABLE_COUNT> k_tables{{
    npcf_name_table(NPCF_BLOCK_NAMES),
    npcf_name_table(NPCF_PARAMETER_NAMES),
    npcf_name_table(NPCF_ARGUMENT_NAMES),
    npcf_name_table(NPCF_DYN_DATA_NAMES),
    npcf_name_table(NPCF_FRAME_NAMES),
    npcf_name_table(NPCF_INSTRUCTION_NAMES),
    npcf_name_table(NPCF_FAMILY_NAMES),
    npcf_name_table(NPCF_DEVICE_NAMES),
}};

}  // namespace

std::string_view fbgen_type_name(FBGEN_NAME_TABLE table, UINT value)
{
    // The table is tested first because value can only be compared with the count of a valid
    // table. An unknown table or value gives an empty view, not an error.
    if (table < 0 || table >= FBGEN_NAME_TABLE_COUNT || value >= k_tables[table].count) return {};
    return k_tables[table].names[value];
}

UINT fbgen_type_count(FBGEN_NAME_TABLE table)
{
    // Valid values run from 0 to one below the count, so an unknown table reads as an empty one
    // and a loop over it does nothing.
    if (table < 0 || table >= FBGEN_NAME_TABLE_COUNT) return 0;
    return k_tables[table].count;
}

// ============================================================================
// The generator factory
// ============================================================================

namespace {

// Suffixes of the block group's LSM-delay knobs; built at load, never changed.
const FBGEN_LSM_DELAY_MAP s_device_lsm_delays{{63, "_vl5"}, {38, "_vl"}};
const FBGEN_LSM_DELAY_MAP s_family_lsm_delays{{10, "_vl"}, {16, "_tk"}, {22, "_gh"}};

// The dynamic block's view of the family's frame information: the first
// word is left out, the top bit of the seventh becomes a flag of its own.
FRAME_INFO* frame_info_of(const NPCF_FRAME_INFO& fi)
{
    // The caller takes over the new object; make_block passes it on to the dynamic block.
    auto* info = new FRAME_INFO();
    info->frame_type = static_cast<NPCF_FRAME_TYPE>(fi.frame_type);
    info->data_words = fi.words[1];
    info->core_frame_size = fi.words[2];
    info->extra_words_a = fi.words[3];
    info->extra_words_b = fi.words[4];
    info->extra_value = fi.words[5];
    // Word 6 is split in two: 0x80000005 gives mode 5 here and mode_top_bit 1 below.
    info->mode = fi.words[6] & 0x7FFFFFFFu;
    info->flag = fi.flag;
    info->mode_top_bit = static_cast<BYTE>(fi.words[6] >> 31);
    return info;
}

// The configuration that takes a block's device parameters and arguments:
// a dynamic or embedded block's; null for other blocks and no block.
FBGEN_BLOCK_CONFIG* device_config_of(FBGEN_IBLOCK* block)
{
    // A dynamic block's configuration is passed on unchecked and the callers test it for null,
    // whereas an embedded block has to have one.
    if (auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block)) return dblock->block_config();
    if (auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(block)) {
        FBGEN_BLOCK_CONFIG* econfig = eblock->block_config();
        MODULE_ASSERT(econfig != nullptr);
        return econfig;
    }
    return nullptr;
}

}  // namespace

FBGEN_GEN_FACTORY::~FBGEN_GEN_FACTORY() = default;

// Each call makes a separate generator, which the caller has to delete; the factory keeps no
// record of it.
FBGEN_IGEN* FBGEN_GEN_FACTORY::create_igen() { return new FBGEN_GEN(); }

FBGEN_IGEN_FACTORY* fbgen_get_factory()
{
    // Made once, also when the first calls come from several threads at
    // once (the language makes other callers wait for the initialisation).
    static FBGEN_GEN_FACTORY factory;
    // The factory is a static object, so callers must not delete what they get.
    return &factory;
}

// ============================================================================
// The generator: set-up and loading
// ============================================================================

FBGEN_GEN::FBGEN_GEN() : m_device_lsm_delays(&s_device_lsm_delays), m_family_lsm_delays(&s_family_lsm_delays) {}

FBGEN_GEN::~FBGEN_GEN()
{
    // The blocks refer to records of the loaded data: they go first.
    while (!m_Blocks.empty()) {
        delete m_Blocks.back();
        m_Blocks.pop_back();
    }
    // Either pointer is still null if loading never got that far, and deleting null does nothing.
    delete m_family_pcf_info;
    delete m_device_pcf_info;
}

void FBGEN_GEN::set_family_pcf(const std::string& path)
{
    if (&path != &m_family_pcf) m_family_pcf = path;
}

void FBGEN_GEN::set_device_pcf(const std::string& path)
{
    if (&path != &m_device_pcf) m_device_pcf = path;
}

void FBGEN_GEN::set_device_name(std::string name) { m_device_name = std::move(name); }

NPCF_FAMILY_TYPE FBGEN_GEN::get_family_pcf_type() const
{
    // The family type exists only once process_pcfs has loaded the family file.
    MODULE_ASSERT(m_family_pcf_info != nullptr && m_family_pcf_info->family_info != nullptr);
    return static_cast<NPCF_FAMILY_TYPE>(m_family_pcf_info->family_info->family_type);
}

// Loads the family file, makes a block for each descriptor, then applies the device file to those
// blocks. A generator loads once, and the assertion stops a second call. init_sectors calls this
// method again on the generator of each sector, so grids are loaded by recursion; it ends after
// one level because a sector may not hold a grid itself.
FBGEN_ERROR_CODE FBGEN_GEN::process_pcfs(bool suite_lookup, bool device_flag, bool server_flag, void* s4_override,
                                         UINT device_value)
{
    MODULE_ASSERT(m_family_pcf_info == nullptr);
    if (suite_lookup) {
        m_family_pcf_info = NPCF_DATA_SERVER::fenwyx_get_npcf_info(m_family_pcf, false, true, server_flag);
    } else {
        // A file absent under both names is reported as an error code the host can handle. A file
        // that is there but cannot be loaded stops with an internal error further down.
        if (!FIO_FILE_SYSTEM::exists(m_family_pcf) && !FIO_FILE_SYSTEM::exists(m_family_pcf + ".ddb"))
            return FBGEN_ERROR_NO_FAMILY_DATA;
        m_family_pcf_info = NPCF_DATA_SERVER::get_npcf_info(m_family_pcf, false);
    }
    if (m_family_pcf_info == nullptr) {
        msg_local_vdebug(FW_MODULE_TAG, 0, "%s", NPCF_DATA_SERVER::last_error().c_str());
        MODULE_INTERNAL_ERROR("Invalid family pcf file");
    }
    const NPCF_FAMILY_INFO* family_info = m_family_pcf_info->family_info;
    if (family_info == nullptr) MODULE_INTERNAL_ERROR("Invalid family info section");
    m_config_width = family_info->config_width;
    if (m_config_width == 0) MODULE_INTERNAL_ERROR("Invalid configuration data width");
    const auto f_type = static_cast<NPCF_FAMILY_TYPE>(family_info->family_type);
    MODULE_ASSERT(f_type != NPCF_FAMILY_UNKNOWN);

    // The embedded blocks' shared data depends on the family, so it is set up before the loop
    // makes such blocks and before init_sectors asks for their mapped names.
    FBGEN_EBLOCK::init_static_data(f_type);

    // The flag is taken from the two file paths, not from the loaded data, and needs both
    // substrings.
    const bool brenic5 =
        m_family_pcf.find("brenic") != std::string::npos && m_device_pcf.find("brenic5") != std::string::npos;
    if (family_info->block_list != nullptr) {
        for (auto it = family_info->block_list->begin(); it != family_info->block_list->end(); ++it) {
            MODULE_ASSERT((*it) != nullptr);
            const NPCF_BLOCK& descriptor = **it;
            const UINT block_type_val = descriptor.block_type;
            MODULE_ASSERT(block_type_val < NPCF_BLOCK_MAX);
            // A skipped type gets no block at all: get_block later answers null for it, and its
            // device parameters and arguments are passed over.
            if (m_mgr_param.skip_block[block_type_val]) continue;

            FBGEN_IBLOCK* block = make_block(descriptor, brenic5);
            // The vector owns the blocks and sets the order of processing and output. The two maps
            // only refer to them, one from type to block and the other from block back to type.
            m_Blocks.push_back(block);
            m_TypeToBlockMap.emplace(block_type_val, block);
            m_BlockToNameMap[block] = block_type_val;
        }
    }

    // The order of these steps matters. post_process needs the option-bit list that this call
    // stores, and init_sectors reads the array parameters that it adds to the block
    // configurations.
    process_device_parameters(suite_lookup, device_flag, server_flag, s4_override, device_value);
    post_process();
    const FBGEN_ERROR_CODE sectors = init_sectors(suite_lookup, device_flag);
    // Frame managers are set up even when a sector failed to load, and a failure here is returned
    // in place of the sector's error code.
    if (!init_frame_mgrs()) return FBGEN_ERROR_FRAME_MGR_INIT;
    return sectors;
}

// The static flag decides first; otherwise the presence of frame information separates dynamic
// from embedded blocks. The caller takes over the new block.
FBGEN_IBLOCK* FBGEN_GEN::make_block(const NPCF_BLOCK& descriptor, bool brenic5)
{
    const UINT block_type_val = descriptor.block_type;
    if (descriptor.is_static) {
        // The one device of the classic family whose PAD5 is longer than
        // the family says.
        const UINT length = brenic5 && block_type_val == NPCF_BLOCK_PAD5 ? 31 : descriptor.length;
        // Owned here until it is complete: a setter that stops on bad data
        // must not leave the half-made block behind.
        auto sblock = std::make_unique<FBGEN_SBLOCK>(block_type_val, descriptor.crc, length, descriptor.init_one, this);
        if (descriptor.const_data != nullptr) sblock->set_const_values(*descriptor.const_data);
        if (descriptor.dyn_data != nullptr) sblock->set_dyn_values(*descriptor.dyn_data);
        return sblock.release();
    }
    // Neither static nor with frames: a sector grid. It has no instruction
    // table, so instructions on its descriptor are ignored.
    if (descriptor.frame_info == nullptr) return new FBGEN_EBLOCK(block_type_val, this);
    auto dblock = std::make_unique<FBGEN_DBLOCK>(block_type_val, this);
    // The frame information is a new object copied from the descriptor, while the instructions
    // below are passed as pointers to the loaded family records.
    dblock->set_frame_info(frame_info_of(*descriptor.frame_info));
    if (descriptor.instructions != nullptr) {
        for (NPCF_INSTRUCTION* instruction : *descriptor.instructions) {
            MODULE_ASSERT(instruction != nullptr);
            dblock->set_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(instruction->instruction_type), instruction);
        }
    }
    return dblock.release();
}

// Hands the device file's parameters and arguments to the blocks already made, so it has to follow
// the block loop of process_pcfs. Bad data stops with an internal error instead of a false result.
bool FBGEN_GEN::process_device_parameters(bool suite_lookup, bool device_flag, bool server_flag, void* s4_override,
                                          UINT device_value)
{
    MODULE_ASSERT(m_device_pcf_info == nullptr);
    if (suite_lookup)
        m_device_pcf_info = NPCF_DATA_SERVER::fenwyx_get_npcf_info(m_device_pcf, false, device_flag, server_flag);
    else
        m_device_pcf_info = NPCF_DATA_SERVER::get_npcf_info(m_device_pcf, device_flag);
    if (m_device_pcf_info == nullptr) {
        msg_local_vdebug(FW_MODULE_TAG, 0, "%s", NPCF_DATA_SERVER::last_error().c_str());
        MODULE_INTERNAL_ERROR("Invalid device pcf file");
    }
    NPCF_DEVICE_INFO* device_info = m_device_pcf_info->get_device_info();
    if (device_info == nullptr) MODULE_INTERNAL_ERROR("Invalid device info section");
    // For a sector this is the device type of the generator that holds the grid, passed down by
    // init_sectors.
    device_info->device_value = device_value;

    // The untyped pointer must point to an NPCF_DEVICE_INFO; init_sectors passes a record from
    // loaded_devices. Without device_flag it is ignored.
    if (device_flag && s4_override != nullptr) {
        // A sector loaded earlier from the same device file: share its S4/S2 list.
        auto* shared = static_cast<NPCF_DEVICE_INFO*>(s4_override);
        // The list that the shared record owns is preferred; if it has none, the fake list and
        // count in that record are passed on.
        if (const std::vector<S4_SII*>* own = shared->get_s4_s2_list(1))
            device_info->set_fake_s4(*own, shared->s4_s2_count);
        else
            device_info->set_fake_s4(shared->fake_s4_s2_list, shared->fake_s4_s2_count);
    }

    const std::vector<NPCF_PARAMETER*>* parameter_list = device_info->parameter_list;
    // A device file without a single parameter is refused, while the argument list further down
    // may be empty but must exist.
    MODULE_ASSERT(parameter_list != nullptr && parameter_list->size() > 0);
    for (NPCF_PARAMETER* p : *parameter_list) {
        MODULE_ASSERT(p != nullptr);
        const auto btype = static_cast<NPCF_BLOCK_TYPE>(p->block_type);
        MODULE_ASSERT(btype < NPCF_BLOCK_MAX);
        std::string block_name;
        // A type number without a name stops the loading. The argument loop has no such test and
        // looks its block up by number.
        if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, btype, &block_name, nullptr))
            MODULE_INTERNAL_ERROR("NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, btype, &block_name)");
        // Static, skipped and absent blocks have no configuration here, so their parameters are
        // dropped without a message.
        if (FBGEN_BLOCK_CONFIG* config = device_config_of(get_block(block_name, false))) config->add_param(p);
    }

    const std::vector<NPCF_ARG*>* arg_list = device_info->arg_list;
    MODULE_ASSERT(arg_list != nullptr);
    for (NPCF_ARG* a : *arg_list) {
        MODULE_ASSERT(a != nullptr);
        const auto btype = static_cast<NPCF_BLOCK_TYPE>(a->block_type);
        MODULE_ASSERT(btype < static_cast<NPCF_BLOCK_TYPE>(NPCF_BLOCK_MAX));
        if (FBGEN_BLOCK_CONFIG* config = device_config_of(get_block(btype, false))) config->add_arg(a);
    }

    m_device_ob_list = device_info->ob_list;
    return true;
}

// Puts the device's option bits in place of the family's inside the dynamic data of the
// OPTION_BITS block. A missing block, data record or list means there is nothing to do, but a
// device entry without a family counterpart is an internal error.
void FBGEN_GEN::post_process()
{
    auto* sblock = dynamic_cast<FBGEN_SBLOCK*>(get_block("OPTION_BITS", false));
    if (sblock == nullptr) return;
    std::string ob_name;
    MODULE_ASSERT(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &ob_name));
    const NPCF_DYN_DATA* dyn = sblock->get_dyn_data_by_name(ob_name);
    if (dyn == nullptr || dyn->ob_list == nullptr || m_device_ob_list == nullptr) return;

    for (NPCF_OB_DATA* device_ob : *m_device_ob_list) {
        MODULE_ASSERT(device_ob != nullptr);
        NPCF_OB_DATA* family_ob = nullptr;
        for (NPCF_OB_DATA* candidate : *dyn->ob_list) {
            // All four fields have to agree, and the first match is taken. A family entry with the
            // same type, index and key but size 8 does not match a device entry of size 16.
            if (candidate != nullptr && candidate->ob_type == device_ob->ob_type &&
                candidate->index == device_ob->index && candidate->key == device_ob->key &&
                candidate->size == device_ob->size) {
                family_ob = candidate;
                break;
            }
        }
        if (family_ob == nullptr) MODULE_INTERNAL_ERROR("Cannot match device option bits with family option bits");
        UINT dev_length = 0;
        UINT family_length = 0;
        const BYTE* dev_bits = device_ob->get_data(dev_length);
        BYTE* family_bits = family_ob->get_data(family_length);
        // Both sides are copied from offset 0 over the full length, so equal lengths ensure that
        // the whole family value is replaced and nothing beyond it is touched.
        MODULE_ASSERT(dev_length == family_length);
        if (dev_length > 0) fbgen_copy_bits(dev_bits, 0, family_bits, 0, dev_length, true);
    }
}

namespace {

// The parts of the per-sector file names of a grid.
struct SECTOR_FILE_NAMES {
    std::string sector_prefix;  // "sector_", "aib_", ...
    std::string family_prefix;  // "varlo_", "teskar_", "ghelt_" or empty
    std::string short_prefix;   // "vl_", "tk_", "tk_reva_", "gh_" or empty

    // For a Varlo grid with the prefix "sector_" this gives "varlo_sector_family_npcf".
    std::string family_file() const { return family_prefix + sector_prefix + "family_npcf"; }
    std::string device_file(const std::string& short_name) const
    {
        // These files carry no family prefix: the short name "x1" gives "aib_x1" in every family,
        // where a Varlo grid with "sector_" gives "vl_sector_x1".
        if (sector_prefix == "aib_") return "aib_" + short_name;
        return short_prefix + sector_prefix + short_name;
    }
};

SECTOR_FILE_NAMES sector_file_names(const std::string& block_name, NPCF_FAMILY_TYPE f_type, UINT d_type)
{
    SECTOR_FILE_NAMES names;
    // The prefix runs up to and including the first underscore, in lower case, so AIB_TOP gives
    // "aib_". Without an underscore no file name can be formed.
    const std::size_t i = block_name.find('_');
    if (i == std::string::npos) MODULE_INTERNAL_ERROR("i != STL_STRING::npos");
    names.sector_prefix = stl_tolower(block_name.substr(0, i + 1));
    switch (f_type) {
    case NPCF_FAMILY_VARLO:
        names.family_prefix = "varlo_";
        names.short_prefix = "vl_";
        break;
    case NPCF_FAMILY_TESKAR:
        names.family_prefix = "teskar_";
        // Only a TK6 device takes the longer prefix, and only for grids other than "aib_", whose
        // device file names leave the short prefix out anyway.
        names.short_prefix = names.sector_prefix == "aib_" || d_type != NPCF_DEVICE_TK6 ? "tk_" : "tk_reva_";
        break;
    case NPCF_FAMILY_GHELT:
        names.family_prefix = "ghelt_";
        names.short_prefix = "gh_";
        break;
    // Other families keep both prefixes empty, so their file names begin with the sector prefix,
    // as in "sector_family_npcf".
    default:
        break;
    }
    return names;
}

}  // namespace

// Sizes each grid, creates its sectors and loads every sector through its own generator. The first
// error ends the loading and is returned.
FBGEN_ERROR_CODE FBGEN_GEN::init_sectors(bool suite_lookup, bool device_flag)
{
    // Device path to the device information of the first sector loaded
    // from it with an S4/S2 list of its own, for all grids of this generator.
    std::map<std::string, NPCF_DEVICE_INFO*> loaded_devices;
    FBGEN_ERROR_CODE result = FBGEN_NO_ERROR;
    for (FBGEN_IBLOCK* block : m_Blocks) {
        auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(block);
        if (eblock == nullptr) continue;
        auto it = m_BlockToNameMap.find(block);
        MODULE_ASSERT(it != m_BlockToNameMap.end());
        std::string block_name;
        if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, it->second, &block_name))
            MODULE_INTERNAL_ERROR(
                "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, it->second, &block_name)");
        FBGEN_BLOCK_CONFIG* config = eblock->block_config();
        MODULE_ASSERT(config != nullptr);
        // An embedded block without array counts has no grid to fill and is left as it is.
        if (config->get_param(NPCF_PARAMETER_ARRAY_COUNT) == nullptr) continue;
        // A sector holding a grid of its own would load grids within grids
        // without end when the files name each other.
        if (m_parent_mblock != nullptr)
            MODULE_INTERNAL_ERROR_F("Sector data %s holds the grid %s", m_family_pcf.c_str(), block_name.c_str());

        UINT d_type = 0;
        // The call also fills d_type, which helps to choose the file prefix and is handed to each
        // sector as its device value.
        const NPCF_FAMILY_TYPE f_type = checked_family_type(d_type);
        const SECTOR_FILE_NAMES names = sector_file_names(block_name, f_type, d_type);

        const DWORD x_count = config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
        const DWORD y_count = config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 1);
        eblock->set_grid_sizes(x_count, y_count);
        eblock->create_sectors();
        // Grids after a failure still get their sizes and sectors, so get_sector has something to
        // work on, but no more files are read.
        if (result != FBGEN_NO_ERROR) continue;  // an earlier sector failed: no further loading

        // Both sector files are looked for in the folder of the family file, the device file
        // included.
        const std::string directory = FIO_PATH(m_family_pcf).full_directory();
        for (DWORD x = 0; x < x_count && result == FBGEN_NO_ERROR; ++x) {
            for (DWORD y = 0; y < y_count && result == FBGEN_NO_ERROR; ++y) {
                // Sectors are numbered with x running fastest: in a grid 4 wide, x = 1 and y = 2
                // give 1 + 2 * 4 = 9. The loops go down each column, so the indexes are not
                // visited in ascending order.
                const DWORD index = x + y * x_count;
                const DWORD cnoc_x = eblock->get_arg_value("CNOC_ADDRESSES", index, 0);
                const DWORD cnoc_y = eblock->get_arg_value("CNOC_ADDRESSES", index, 1);
                eblock->get_arg_value("CNOC_ADDRESSES", index, 2);  // every entry has its CNOC address

                DWORD type = config->get_param_value(NPCF_PARAMETER_ARRAY_TYPE, index);
                // An override set through overwrite_block_param_type replaces the type from the
                // device file. The result is written back so that the configuration agrees with
                // the file actually loaded.
                overwrite_block_type(block_name, x, y, type);
                config->set_param_value(NPCF_PARAMETER_ARRAY_TYPE, index, type);
                const std::string dev_type = FBGEN_EBLOCK::get_npcf_mapped_name(names.sector_prefix, type);
                MODULE_ASSERT(dev_type.size() > 0);

                FBGEN_MBLOCK* sector = eblock->get_sector(x, y);
                MODULE_ASSERT(sector != nullptr);
                auto* sector_gen = dynamic_cast<FBGEN_GEN*>(sector->generator());
                MODULE_ASSERT(sector_gen != nullptr);
                sector_gen->set_family_pcf(directory + names.family_file());
                const std::string device_path = directory + names.device_file(dev_type);
                sector_gen->set_device_pcf(device_path);

                // If three sectors use one device file and the first brings an S4/S2 list, the
                // other two find its record here. They then load with device_flag true and borrow
                // that list instead of having their own. The record belongs to the first sector's
                // generator, which has to stay alive while the list is shared.
                auto found = loaded_devices.find(device_path);
                const bool real_rif_exist = found != loaded_devices.end();
                const FBGEN_ERROR_CODE code =
                    sector_gen->process_pcfs(suite_lookup, real_rif_exist || device_flag, false,
                                             real_rif_exist ? found->second : nullptr, d_type);
                if (code == FBGEN_NO_ERROR) {
                    NPCF_DEVICE_INFO* sector_info = sector_gen->get_device_pcf_info()->get_device_info();
                    // Only a sector with its own list is entered as a source for later ones. A
                    // borrowing sector must not have one, which the assertion checks.
                    if (sector_info->get_s4_s2_list(1) != nullptr) {
                        MODULE_ASSERT(!real_rif_exist);
                        loaded_devices.emplace(device_path, sector_info);
                    }
                }
                // The position is set even when this sector failed to load; the code stored next
                // ends both loops.
                sector->set_position(cnoc_x, cnoc_y);
                result = code;
            }
        }
    }
    return result;
}

// Returns the family type and gives the device type through d_type. Both files must be loaded and
// both types known, so init_sectors can rely on them without further tests.
NPCF_FAMILY_TYPE FBGEN_GEN::checked_family_type(UINT& d_type) const
{
    const NPCF_FAMILY_INFO* family_info = m_family_pcf_info != nullptr ? m_family_pcf_info->family_info : nullptr;
    MODULE_ASSERT(family_info != nullptr);
    const auto f_type = static_cast<NPCF_FAMILY_TYPE>(family_info->family_type);
    MODULE_ASSERT(f_type != NPCF_FAMILY_UNKNOWN);
    const NPCF_DEVICE_INFO* device_info = m_device_pcf_info != nullptr ? m_device_pcf_info->get_device_info() : nullptr;
    MODULE_ASSERT(device_info != nullptr);
    d_type = device_info->get_device_type();
    MODULE_ASSERT(d_type != NPCF_DEVICE_UNKNOWN);
    return f_type;
}

bool FBGEN_GEN::init_frame_mgrs()
{
    for (FBGEN_IBLOCK* block : m_Blocks) {
        if (auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block)) {
            // The first failure ends the set-up, and the dynamic blocks after it keep no
            // initialised manager.
            if (!dblock->init_frame_mgr()) return false;
        }
    }
    return true;
}

void FBGEN_GEN::overwrite_block_type(const std::string& block_name, DWORD column, DWORD row, DWORD& type) const
{
    // The shift binds before the or: column 3 and row 2 give 0x2003. An override to type 5 for
    // that place is stored as 0x05002003, so the low 24 bits are compared and the top 8 are the
    // type. Columns and rows must stay below 4096 and types below 256 to keep the fields apart.
    const DWORD key = column | row << 12;
    auto [first, last] = m_ParamTypeOverrides.equal_range(block_name);
    for (auto it = first; it != last; ++it) {
        if ((it->second & 0xFFFFFFu) == key) {
            // The first matching entry decides; without a match the caller's type is left
            // unchanged.
            type = it->second >> 24;
            return;
        }
    }
}

// ============================================================================
// The generator: lookups, settings, processing and outputs
// ============================================================================

FBGEN_IMBLOCK* FBGEN_GEN::get_meta_block(std::string name, DWORD column, DWORD row)
{
    auto* meta_block = dynamic_cast<FBGEN_EBLOCK*>(get_block(name, false));
    // The name has to be that of an embedded block; an unknown name or another kind of block fails
    // here instead of giving null.
    MODULE_ASSERT(meta_block != nullptr);
    return meta_block->get_sector(column, row);
}

// Makes a second static block from the same constant and dynamic values and processes it at once,
// so the caller gets it with its bits built. It is not added to m_Blocks, so the destructor does
// not delete it and the caller has to.
FBGEN_IBLOCK* FBGEN_GEN::fresh_static_copy(FBGEN_IBLOCK* block)
{
    auto* sblock = dynamic_cast<FBGEN_SBLOCK*>(block);
    MODULE_ASSERT(sblock != nullptr);
    auto* new_sblock = new FBGEN_SBLOCK(sblock->block_type(), sblock->get_crc(), sblock->get_length(),
                                        sblock->get_init_one(), this);
    MODULE_ASSERT(new_sblock != nullptr);
    new_sblock->set_const_values(sblock->get_const_values());
    new_sblock->set_dyn_values(sblock->get_dyn_values());
    new_sblock->process(false);
    return new_sblock;
}

FBGEN_IBLOCK* FBGEN_GEN::get_block(UINT block_type, bool fresh_copy)
{
    auto it = m_TypeToBlockMap.find(block_type);
    // Types the family lacks and types skipped at loading both end here with null.
    if (it == m_TypeToBlockMap.end()) return nullptr;
    FBGEN_IBLOCK* result = it->second;
    MODULE_ASSERT(result != nullptr);
    // A fresh copy can only be asked of a static block; for other kinds fresh_static_copy fails
    // its assertion.
    return fresh_copy ? fresh_static_copy(result) : result;
}

FBGEN_IBLOCK* FBGEN_GEN::get_block(const std::string& block_name, bool fresh_copy)
{
    UINT block_type = 0;
    // The name is first turned into its type number, so an unknown name and a known name without a
    // block both give null.
    if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, block_name, &block_type)) return nullptr;
    return get_block(block_type, fresh_copy);
}

FBGEN_IBLOCK* FBGEN_GEN::get_block_by_index(DWORD index)
{
    return index < max_block_index() ? m_Blocks[index] : nullptr;
}

int FBGEN_GEN::block_index(const std::string& block_name)
{
    FBGEN_IBLOCK* block = get_block(block_name, false);
    if (block == nullptr) return -1;
    // The position found is the one get_block_by_index accepts; -1 is kept for names without a
    // block.
    auto it = std::find(m_Blocks.begin(), m_Blocks.end(), block);
    MODULE_ASSERT(it != m_Blocks.end());
    return static_cast<int>(it - m_Blocks.begin());
}

DWORD FBGEN_GEN::max_block_index() { return static_cast<DWORD>(m_Blocks.size()); }

void FBGEN_GEN::adjust_num_frames(const std::string& block_name, DWORD count)
{
    // Unknown names and blocks without frames are ignored, so the host gets no sign that the count
    // was not applied.
    if (auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(get_block(block_name, false)))
        dblock->overwrite_frame_count(count);
}

void FBGEN_GEN::skip_block_processing(const std::string& block_name)
{
    // The flag only affects processing: the block stays in m_Blocks and is still found, unlike a
    // type left out through skip_block.
    if (auto* block = dynamic_cast<FBGEN_BLOCK*>(get_block(block_name, false))) block->set_skip(true);
}

void FBGEN_GEN::overwrite_block_param_type(const std::string& block_name, DWORD column, DWORD row, DWORD type)
{
    // The override takes effect while init_sectors runs, so it has to be set before process_pcfs.
    // The layout is the one overwrite_block_type unpacks.
    m_ParamTypeOverrides.emplace(block_name, column | row << 12 | type << 24);
}

// Processes the blocks in loading order and stops at the first failure. The links and, when asked
// for, the 2D libraries are made even then, so the result is what tells the host that the run was
// incomplete.
bool FBGEN_GEN::do_all_blocks()
{
    bool ok = true;
    for (FBGEN_IBLOCK* block : m_Blocks) {
        if (!block->process(false)) {
            ok = false;
            break;
        }
    }
    do_block_links();
    if (m_mgr_param.flags_2d != 0) merge_and_create_2d_libs();
    return ok;
}

void FBGEN_GEN::do_block_links()
{
    for (FBGEN_IBLOCK* block : m_Blocks) {
        auto* b = dynamic_cast<FBGEN_BLOCK*>(block);
        // The block list holds interface pointers, while the link, reset and engine steps belong
        // to FBGEN_BLOCK. A block of another class fails the assertion instead of being passed
        // over.
        MODULE_ASSERT(b != nullptr);
        b->update_links();
    }
}

void FBGEN_GEN::reset_all_blocks()
{
    for (FBGEN_IBLOCK* block : m_Blocks) {
        auto* b = dynamic_cast<FBGEN_BLOCK*>(block);
        MODULE_ASSERT(b != nullptr);
        b->reset_process();
    }
}

void FBGEN_GEN::register_all_blocks_2d_engine()
{
    for (FBGEN_IBLOCK* block : m_Blocks) {
        auto* b = dynamic_cast<FBGEN_BLOCK*>(block);
        MODULE_ASSERT(b != nullptr);
        b->register_2d_engine();
    }
}

void FBGEN_GEN::register_2d_engine(FBGEN_VL_2D_ENGINE* engine)
{
    // Repeated calls with the same engine leave a single entry.
    if (engine != nullptr && std::find(m_2d_engines.begin(), m_2d_engines.end(), engine) != m_2d_engines.end())
        return;
    m_2d_engines.push_back(engine);
}

bool FBGEN_GEN::do_block(const std::string& block_name)
{
    FBGEN_IBLOCK* block = get_block(block_name, false);
    // An unknown name and a failed block both give false.
    return block != nullptr && block->process(false);
}

bool FBGEN_GEN::do_partial_block(const std::string& block_name, DWORD start, DWORD end)
{
    auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(get_block(block_name, false));
    // Only dynamic blocks can be processed in part; any other name gives false without doing
    // anything.
    return dblock != nullptr && dblock->partial_process(start, end);
}

DWORD FBGEN_GEN::bt_size()
{
    DWORD total = 0;
    for (FBGEN_IBLOCK* block_val : m_Blocks) {
        MODULE_ASSERT(block_val != nullptr);
        total += block_val->get_block_size();
    }
    return total;
}

// The new group works on this generator and belongs to the caller.
FBGEN_IMBLOCK_GROUP* FBGEN_GEN::create_group() { return new FBGEN_MBLOCK_GROUP(this); }

FBGEN_ITOP_BITSTREAM* FBGEN_GEN::create_top_bitstream() { return new FBGEN_VL_TOP_BITSTREAM(); }

void FBGEN_GEN::write_to_file(const std::string& path, FBGEN_OUTPUT_FORMAT format)
{
    if (format != FBGEN_OUTPUT_TEXT) MODULE_INTERNAL_ERROR("Invalid output format");
    // The dump goes to a temporary file that replaces the target only once
    // it is written and closed cleanly: a failure leaves the previous file,
    // and is reported with its reason (fbgen_take_write_failures).
    fbgen_write_text_file(path, "output file", [this](std::tolvane_ofstream& out) {
        for (FBGEN_IBLOCK* block : m_Blocks) {
            block->dump(out, FBGEN_OUTPUT_TEXT);
            // Once the stream has failed, the remaining blocks could not be written either, so the
            // dump ends early.
            if (!out) return;
        }
    });
}

void FBGEN_GEN::set_util_debug_level(DWORD level) { fbgen_set_util_debug_level(level); }

std::string fbgen_block_output_path(const std::string& directory, const std::string& block_name)
{
    // The slash is added only when missing: "out" and "out/" both lead to "out/PAD5".
    const bool slash = !directory.empty() && directory.back() == '/';
    return directory + (slash ? "" : "/") + block_name;
}

std::string fbgen_golden_image_path(const std::string& directory, const std::string& block_name)
{
    // The directory "out" and the block PAD5 give "out/PAD5.img".
    return fbgen_block_output_path(directory, block_name) + ".img";
}

// Writes the golden images of the dynamic and embedded blocks below the directory, which is made
// if it does not exist. Static blocks have no image and are passed over.
void FBGEN_GEN::dump_expected_data(const std::string& directory)
{
    if (!FIO_FILE_SYSTEM::is_directory(directory)) {
        // A path that names something else is the host's mistake; a folder
        // that cannot be made (a full disk) is a write failure, reported
        // with its reason, and its images are not written.
        const std::string full = fio_get_unc_full_path(directory);
        if (FIO_FILE_SYSTEM::exists(FIO_PATH(full)) || fio_is_written_in_place(FIO_PATH(full)))
            MODULE_INTERNAL_ERROR("Invalid path for dumping golden image");
        int error = 0;
        if (!FIO_FILE_SYSTEM::mkdir(FIO_PATH(full), &error)) {
            fbgen_report_write_failure(directory, "golden image folder", fio_write_failure(full, error));
            return;
        }
    }
    for (FBGEN_IBLOCK* block : m_Blocks) {
        auto itt = m_BlockToNameMap.find(block);
        MODULE_ASSERT(itt != m_BlockToNameMap.end());
        std::string block_name;
        MODULE_ASSERT(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, itt->second, &block_name));
        // A dynamic block gets a path ending in .img, while an embedded block gets the bare path
        // without that ending.
        if (auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block))
            dblock->dump_expected_data(fbgen_golden_image_path(directory, block_name));
        else if (auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(block))
            eblock->dump_expected_data(fbgen_block_output_path(directory, block_name));
    }
}
