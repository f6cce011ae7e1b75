// The generator's set-up data for the device's decompressor: the S4 set-up
// table, the set-up record of a decompressor thread, the literal codebooks
// and the (still empty) 2D library state.
#include "framewright/fbgen_base.h"

#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The unit in which the set-up record states its content size, rounded up: 4096 bytes are 1 page,
// 4097 are 2.
constexpr DWORD k_page_bytes = 4096;
// Each literal value takes one 64-bit slot of the codebook, although only 8 bits of it carry the
// value.
constexpr DWORD k_codebook_slot_bytes = 8;

// A dynamic block carries its literals under this exact name. The sector array holds one parameter
// per block type, named by the prefix below followed by the block type's name.
const char* const k_codebook_param = "GZIP_TOLVANE_LITERALS";
const std::string k_codebook_prefix = "GZIP_TOLVANE_LITERALS_";

// The S4 set-up table of family 10.
constexpr std::array<DWORD, 12> k_varlo_s4_setup{0x1EF01EF0, 0x03DEF00F, 0x03DEF1E0, 0xFFFF0FFF,
                                                 0xFFFFFFFF, 0x03DE00FF, 0,          0,
                                                 0x30303030, 0x20283030, 0x30302020, 0x20181010};
// This is room for 34 words: two leading words and at most 32 mask rows, as build_s4_setup lays
// them out.
constexpr DWORD k_teskar_s4_setup_size = 136;

// The configuration of the sector array, which must exist.
FBGEN_BLOCK_CONFIG* sector_array_config(FBGEN_GEN& gen)
{
    // The cast yields null for a null pointer as well as for a block of another kind, so one
    // assert covers both.
    auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block("SECTOR_ARRAY", false));
    MODULE_ASSERT(eblock != nullptr);
    FBGEN_BLOCK_CONFIG* config = eblock->block_config();
    MODULE_ASSERT(config != nullptr);
    return config;
}

// The rows of an argument of the configuration, which must exist, and
// their width.
std::vector<UINT*> arg_rows(const FBGEN_BLOCK_CONFIG& config, NPCF_ARGUMENT_TYPE type, UINT& width)
{
    NPCF_ARG* arg = config.get_arg(type);
    MODULE_ASSERT(arg != nullptr);
    return NPCF_MANAGER::get_uint_arg_list(arg, width);
}

// The first value of an argument of width 1.
DWORD first_value(const FBGEN_BLOCK_CONFIG& config, NPCF_ARGUMENT_TYPE type)
{
    UINT width = 0;
    const std::vector<UINT*> rows = arg_rows(config, type, width);
    MODULE_ASSERT(width == 1);
    // Checked before front(), which is undefined on an empty vector.
    MODULE_ASSERT(rows.size() > 0);
    return *rows.front();
}

// The literal-codebook parameter of a block type.
struct CODEBOOK_PARAM {
    const FBGEN_BLOCK_CONFIG* config = nullptr;
    NPCF_PARAMETER_TYPE type{};
    std::string name;
};

// An unknown name is an internal error here, because the callers pass a fixed name. Names composed
// from a block type are looked up in resolve_codebook instead, which reports and returns false.
UINT codebook_param_type(const std::string& name)
{
    UINT type = 0;
    if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &type))
        MODULE_INTERNAL_ERROR_F("Unrecognized parameter name: %s", name.c_str());
    return type;
}

// A dynamic block's own parameter, else the sector array's parameter named
// after the block type. False (with the console error) when the block type
// or its composed parameter name is unknown.
bool resolve_codebook(FBGEN_GEN& gen, UINT block_type, CODEBOOK_PARAM& param)
{
    const UINT own_type = codebook_param_type(k_codebook_param);
    if (auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(gen.get_block(block_type, false))) {
        const FBGEN_BLOCK_CONFIG* config = dblock->block_config();
        MODULE_ASSERT(config != nullptr);
        param = {config, static_cast<NPCF_PARAMETER_TYPE>(own_type), k_codebook_param};
        return true;
    }
    const FBGEN_BLOCK_CONFIG* config = sector_array_config(gen);
    std::string block_name;
    UINT type = 0;
    // The order of the two checks matters: the first fills block_name, which the second appends to
    // the prefix. A block type whose name is ABC needs a parameter named
    // GZIP_TOLVANE_LITERALS_ABC.
    if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, block_type, &block_name) ||
        !NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, k_codebook_prefix + block_name, &type)) {
        fbgen_util_error("block type (%d) not found", block_type);
        return false;
    }
    param = {config, static_cast<NPCF_PARAMETER_TYPE>(type), k_codebook_prefix + block_name};
    return true;
}

}  // namespace

// ---- S4 set-up --------------------------------------------------------------

DWORD FBGEN_GEN::get_s4_setup_size()
{
    UINT d_type = 0;
    // The 12-word table gives 48 bytes and the other listed family 136. Any other family leaves
    // m_s4_setup_size as it was, and copy_s4_setup then stops if that is zero.
    switch (checked_family_type(d_type)) {
    case NPCF_FAMILY_VARLO:
        m_s4_setup_size = static_cast<DWORD>(k_varlo_s4_setup.size() * 4);
        break;
    case NPCF_FAMILY_TESKAR:
        m_s4_setup_size = k_teskar_s4_setup_size;
        break;
    default:
        break;
    }
    return m_s4_setup_size;
}

// Copies the first `bytes` bytes of the table, so a caller may ask for less than the whole but not
// for more. The table is built on the first call and kept; later calls copy the same bytes without
// reading the configuration again.
void FBGEN_GEN::copy_s4_setup(BYTE* addr, DWORD bytes)
{
    MODULE_ASSERT(addr != nullptr && bytes > 0);
    // The size has to be known before the build, since build_s4_setup allocates exactly
    // m_s4_setup_size bytes and checks each word against it.
    if (m_s4_setup_size == 0) get_s4_setup_size();
    MODULE_ASSERT(m_s4_setup_size > 0);
    MODULE_ASSERT(bytes <= m_s4_setup_size);
    if (m_s4_setup_data == nullptr) build_s4_setup();
    std::memcpy(addr, m_s4_setup_data.get(), bytes);
}

void FBGEN_GEN::build_s4_setup()
{
    // Kept only once complete: a stop on bad data leaves no half-made table.
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[m_s4_setup_size]());
    // The nothrow form of new returns null on failure, so this assert is what reports a lack of
    // memory.
    MODULE_ASSERT(data != nullptr);
    // Every word is checked against the table before it is written; bytes
    // no word reaches stay zero.
    DWORD bytes_written = 0;
    // The count is advanced first, so the assert tests where the word would end. With 136 bytes,
    // word 34 ends at 136 and passes, while word 35 would end at 140 and stops before anything is
    // written.
    auto put = [&](DWORD word) {
        bytes_written += 4;
        MODULE_ASSERT(bytes_written <= m_s4_setup_size);
        fbgen_put_le32(word, data.get() + bytes_written - 4);
    };
    UINT d_type = 0;
    const NPCF_FAMILY_TYPE f_type = checked_family_type(d_type);
    if (f_type == NPCF_FAMILY_VARLO) {
        for (DWORD word : k_varlo_s4_setup) put(word);
    } else if (f_type == NPCF_FAMILY_TESKAR) {
        const FBGEN_BLOCK_CONFIG* config = sector_array_config(*this);
        // The length goes into the first word and the start into the second; the mask rows follow
        // from byte 8 on.
        put(first_value(*config, NPCF_ARGUMENT_CORE_IP_LENGTH));
        put(first_value(*config, NPCF_ARGUMENT_CORE_IP_START));
        UINT width = 0;
        const std::vector<UINT*> rows = arg_rows(*config, NPCF_ARGUMENT_S4_HW_MASK, width);
        MODULE_ASSERT(width == 2);
        // The second value of a row forms the upper half of the word and the first the lower:
        // {0x00FF, 0x1234} gives 0x123400FF. The first must fit 16 bits, or its upper bits would
        // mix into the other half.
        for (const UINT* row : rows) put(row[1] << 16 | row[0]);
    }
    m_s4_setup_data = std::move(data);
}

// ---- decompressor set-up record ------------------------------------------------

DWORD FBGEN_GEN::get_decomp_setup_size(bool extended)
{
    return VL_DECOMP_SETUP_SIZE + (extended ? VL_DECOMP_SETUP_EXTENSION : 0);
}

// The size of the content a record announces: a group comes first, then a block type, and with
// neither (null and 0) the 2D libraries. A size of zero stops here, so a codebook that
// get_tolvane_codebook_size could not resolve, or libraries that have not been built yet, never
// reach a record.
DWORD FBGEN_GEN::decomp_content_size(DWORD thread, FBGEN_IMBLOCK_GROUP* group, UINT block_type)
{
    DWORD data_size = 0;
    if (group != nullptr) {
        data_size = group->get_2d_setup_size(thread);
    } else if (block_type != 0) {
        data_size = get_tolvane_codebook_size(block_type);
    } else {
        data_size = get_2d_libs_size();
    }
    MODULE_ASSERT(data_size > 0);
    return data_size;
}

DWORD FBGEN_GEN::copy_decomp_setup(BYTE* addr, DWORD bytes, DWORD thread, FBGEN_IMBLOCK_GROUP* group,
                                   UINT block_type, bool extended)
{
    MODULE_ASSERT(addr != nullptr);
    // A record describes one kind of content, so a group and a block type must not be given
    // together.
    MODULE_ASSERT(group == nullptr || block_type == 0);
    if (thread >= VL_MAX_DC_THREADS)
        MODULE_INTERNAL_ERROR_F("DC thread index (%d) must be < %d", thread, VL_MAX_DC_THREADS);
    const DWORD data_size = get_decomp_setup_size(extended);
    // The buffer must hold the extension too when one is asked for, as it is cleared below.
    MODULE_ASSERT(bytes >= data_size);
    const DWORD content_size = decomp_content_size(thread, group, block_type);
    // The choice follows the same order as decomp_content_size. The two must stay in step, or the
    // record would pair one content's kind with another's size.
    const DWORD kind = group != nullptr    ? FBGEN_DECOMP_CONTENT_GROUP_2D
                       : block_type != 0 ? FBGEN_DECOMP_CONTENT_CODEBOOK
                                         : FBGEN_DECOMP_CONTENT_2D_LIBS;
    // The order of these words is the layout of the record. The page count is formed in 64 bits
    // because adding 4095 to a size near 4 GiB would wrap in 32: 4097 bytes give (4097 + 4095) /
    // 4096 = 2 pages.
    const DWORD words[] = {VL_DECOMP_SETUP_OPCODE,
                           data_size,
                           static_cast<DWORD>((std::uint64_t{content_size} + k_page_bytes - 1) / k_page_bytes),
                           thread,
                           kind,
                           extended ? 1u : 0u};
    DWORD result = 0;
    for (DWORD word : words) {
        fbgen_put_le32(word, addr + result);
        result += 4;
    }
    // Ties the word list to the declared size: a word added or removed above must come with a
    // change of VL_DECOMP_SETUP_SIZE.
    MODULE_ASSERT(result == VL_DECOMP_SETUP_SIZE);
    // The extension carries no data and is only zeroed. The count returned covers the words alone,
    // while the record's second word includes the extension.
    if (extended) std::memset(addr + result, 0, VL_DECOMP_SETUP_EXTENSION);
    return result;
}

// ---- literal codebooks ------------------------------------------------------------

DWORD FBGEN_GEN::get_tolvane_codebook_size(UINT block_type)
{
    CODEBOOK_PARAM param;
    // resolve_codebook has already reported the unknown type, so 0 is returned without a second
    // message.
    if (!resolve_codebook(*this, block_type, param)) return 0;
    const DWORD values = param.config->get_param_size(param.type);
    if (values == 0) {
        fbgen_util_error("param size is zero for param type (%s)", param.name.c_str());
        return 0;
    }
    // The size follows the parameter's number of values: 256 values need 2048 bytes. A codebook
    // below TK_GZIP_TOLVANE_CODEBOOK_SIZE stops at the assert.
    const DWORD codebook_size = k_codebook_slot_bytes * values;
    MODULE_ASSERT(codebook_size >= TK_GZIP_TOLVANE_CODEBOOK_SIZE);
    return codebook_size;
}

// Spreads the values of the block type's literal parameter over 64-bit slots and returns the bytes
// written, or 0 after a console error when the parameter or its values are not found.
DWORD FBGEN_GEN::copy_tolvane_codebook(BYTE* addr, DWORD bytes, UINT block_type, bool low_byte)
{
    MODULE_ASSERT(addr != nullptr);
    MODULE_ASSERT(bytes >= TK_GZIP_TOLVANE_CODEBOOK_SIZE);
    CODEBOOK_PARAM param;
    if (!resolve_codebook(*this, block_type, param)) return 0;
    const NPCF_PARAMETER* p = param.config->get_param(param.type);
    // Tested before the values are fetched, so that a parameter without values ends in a console
    // error and a return of 0.
    if (p == nullptr || p->values == nullptr) {
        fbgen_util_error("param values not found for param type (%s)", param.name.c_str());
        return 0;
    }
    DWORD count = 0;
    // The array returned belongs to this function, and the unique_ptr releases it with delete[] on
    // every return.
    const std::unique_ptr<DWORD[]> values(param.config->get_param_values(param.type, count));
    const DWORD codebook_size = k_codebook_slot_bytes * count;
    // The minimum asserted above is not enough for a longer parameter, so the real size is
    // compared with the buffer before the first slot is written.
    if (codebook_size > bytes)
        MODULE_INTERNAL_ERROR_F("%s codebook size (%d) can't be greater than buffer size (%d)", param.name.c_str(),
                                codebook_size, bytes);
    for (DWORD i = 0; i < count; ++i) {
        // Bits above the low eight are dropped. A value of 0x1A5 becomes 0xA5, stored in bits 0-7
        // of the slot with low_byte set, else in bits 56-63 as 0xA500000000000000.
        const std::uint64_t low = values[i] & 0xFFu;
        fbgen_put_le64(low_byte ? low : low << 56, addr + k_codebook_slot_bytes * i);
    }
    return codebook_size;
}

// Lists the block types that have a literal codebook. Dynamic blocks with the parameter in their
// own configuration win; the sector array is consulted only when there are none, the same
// preference that resolve_codebook has.
void FBGEN_GEN::get_tolvane_codebook_types(std::vector<UINT>& types)
{
    // This return comes before the clear, so without blocks the caller's list keeps what it held.
    if (m_Blocks.empty()) {
        fbgen_util_error("No blocks found");
        return;
    }
    types.clear();
    const auto own_type = static_cast<NPCF_PARAMETER_TYPE>(codebook_param_type(k_codebook_param));
    for (FBGEN_IBLOCK* block : m_Blocks) {
        auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block);
        if (dblock != nullptr && dblock->block_config() != nullptr &&
            dblock->block_config()->get_param(own_type) != nullptr)
            types.push_back(dblock->block_type());
    }
    if (!types.empty()) return;

    const FBGEN_BLOCK_CONFIG* config = sector_array_config(*this);
    for (UINT p = 0; p < fbgen_type_count(FBGEN_PARAMETER_NAMES); ++p) {
        const std::string_view name = fbgen_type_name(FBGEN_PARAMETER_NAMES, p);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The prefix ends in an underscore, which keeps the dynamic blocks' plain parameter
        // name out.
        if (name.rfind(k_codebook_prefix, 0) != 0) continue;
        if (config->get_param(static_cast<NPCF_PARAMETER_TYPE>(p)) == nullptr) continue;
        UINT block_type = 0;
        // What follows the prefix must name a block type; a parameter with another ending is
        // passed over silently.
        if (NPCF_MANAGER::check_type_name_supported(
                NPCF_ENUM_TYPE_BLOCK, std::string(name.substr(k_codebook_prefix.size())), &block_type))
            types.push_back(block_type);
    }
}

// ---- 2D libraries ------------------------------------------------------------------------

namespace {

constexpr int k_lib_types = 4;  // IP types 0-3 have libraries, two each
constexpr int k_eram_type = FBGEN_VL_2D_ENGINE::VL_IP_TYPE_ERAM;

// The die types whose S4 mode 1 means two-bit codes.
bool two_bit_die(UINT device_type) { return device_type == 41 || device_type == 53 || device_type == 63; }

// An engine's library of the type must fit the slot the first engine
// sized: extraction writes, marking and prediction read that many bytes.
void check_lib_slot(FBGEN_VL_2D_ENGINE* eng, int ip_type, DWORD slot)
{
    const DWORD size = eng->get_lib_size(ip_type);
    if (size > slot)
        MODULE_INTERNAL_ERROR_F("Library of IP type %d (%d bytes) exceeds its slot (%d bytes)", ip_type, size, slot);
}

}  // namespace

// Drops the libraries and the engines as well: the engines are owned through m_2d_engines and
// deleted here. merge_and_create_2d_libs, by contrast, resets only the results and keeps the
// engines for another build.
void FBGEN_GEN::clear_2d_data()
{
    m_2d_libs_size = 0;
    std::fill(std::begin(m_ip_lib_offsets), std::end(m_ip_lib_offsets), 0u);
    m_eram_lib_offset = 0;
    m_2d_libs.reset();
    for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) {
        if (eng == nullptr) continue;
        eng->detach_block();
        delete eng;
    }
    m_2d_engines.clear();
    m_top_eng.reset();
}

// Writes the library with this key from the first engine that can supply it. The key was selected
// from the merged counts of these same engines, so finding it in none is an internal error.
void FBGEN_GEN::extract_2d_lib(int ip_type, unsigned key, BYTE* destination, DWORD slot)
{
    for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) {
        check_lib_slot(eng, ip_type, slot);
        if (eng->extract_lib_ip(key, ip_type, destination)) return;
    }
    MODULE_INTERNAL_ERROR("found_lib");
}

// Merges the counts of all engines into m_top_eng, lets it select up to two libraries for each of
// the four IP types and one for eram, and packs their bytes into m_2d_libs. Each engine then marks
// its instances against the chosen libraries and, if enabled, runs its prediction. Without engines
// it returns before touching an earlier result.
void FBGEN_GEN::merge_and_create_2d_libs()
{
    if (m_2d_engines.empty()) return;
    FBGEN_VL_2D_ENGINE* first_eng = m_2d_engines.front();
    MODULE_ASSERT(first_eng != nullptr);
    for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) MODULE_ASSERT(eng != nullptr);
    const FBGEN_MGR_PARAM& param = m_mgr_param;

    // Every build starts from nothing: the libraries, their offsets and the
    // merged counts of an earlier build go (the engines hash afresh).
    m_2d_libs_size = 0;
    std::fill(std::begin(m_ip_lib_offsets), std::end(m_ip_lib_offsets), 0u);
    m_eram_lib_offset = 0;
    m_2d_libs.reset();
    m_top_eng.reset();

    NPCF_INFO* device_pcf = m_device_pcf_info;
    MODULE_ASSERT(device_pcf != nullptr);
    const NPCF_DEVICE_INFO* device_info = device_pcf->get_device_info();
    MODULE_ASSERT(device_info != nullptr);
    m_top_eng = std::make_unique<FBGEN_VL_2D_ENGINE>(nullptr, true);
    MODULE_ASSERT(m_top_eng != nullptr);
    m_top_eng->set_lib_align(param.s4_4bit != 0);
    // Mode 3 is four-bit on every die, mode 1 on all but the two-bit ones: with mode 1, die 41
    // gives false and die 42 true.
    m_top_eng->set_four_bit(param.s4_mode == 3 || (param.s4_mode == 1 && !two_bit_die(device_info->device_value)));
    // Prediction needs both the s4_4bit setting and bit 3 of flags_2d.
    const bool predict = param.s4_4bit != 0 && (param.flags_2d & 8u) != 0;

    // All engines are merged before any selection, so a library is chosen by its use across the
    // whole device and not within one engine.
    for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) FBGEN_VL_2D_ENGINE::merge_hash_info(m_top_eng.get(), eng);

    // The upper bound, with every library selected: sizes of 64 for each IP type and 32 for eram
    // give 32 + 4 * 2 * 64 = 544 bytes. The 64-bit sum lets the check below see an overflow.
    std::uint64_t total = first_eng->get_lib_size(k_eram_type);
    for (int t = 0; t < k_lib_types; ++t) total += 2 * std::uint64_t(first_eng->get_lib_size(t));
    if (total > 0xFFFFFFFFu) MODULE_INTERNAL_ERROR_F("2D libraries of %d bytes do not fit 32 bits", total);
    m_2d_libs.reset(new (std::nothrow) BYTE[total]());
    MODULE_ASSERT(m_2d_libs != nullptr);
    BYTE* libs = m_2d_libs.get();
    DWORD pos = 0;

    msg_local_vdebug(FW_MODULE_TAG, 2, "Running cram lib extraction...");
    const bool combined = cfg_is_on("fbgen_use_combined_2dpred_flow", true);
    for (int t = 0; t < k_lib_types; ++t) {
        // Recorded before any selection, so a type without libraries has the same offset as the
        // next one.
        m_ip_lib_offsets[t] = pos;
        const DWORD lib_size = first_eng->get_lib_size(t);
        for (int lib = 0; lib < 2; ++lib) {
            msg_local_vdebug(FW_MODULE_TAG, 2, "Clear lib %d for IP %d", lib, t);
            unsigned key = 0;
            // An unselected library takes no space, because pos does not advance. If type 0 fills
            // one of its two 64-byte slots, type 1 starts at 64 and not at 128.
            if (!m_top_eng->select_top_lib(t, key)) continue;
            // Extraction comes before marking, which reads the library's bytes from the buffer.
            extract_2d_lib(t, key, libs + pos, lib_size);
            for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) {
                check_lib_slot(eng, t, lib_size);
                eng->mark_lib_instances(t, key, lib, libs + pos);
            }
            pos += lib_size;
        }
        if (!predict) continue;
        // Both library slots of the type lie inside the buffer even when a
        // library was not selected (its bytes are then zero or the next
        // library's, which no prediction prefers over the raw slices).
        const BYTE* type_libs = libs + m_ip_lib_offsets[t];
        for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) {
            check_lib_slot(eng, t, lib_size);
            // The combined flow takes both libraries in one call. The separate flow makes one call
            // for each, the second library lying lib_size bytes after the first, and adds the row
            // prediction only for layout variant 1.
            if (combined) {
                eng->run_combined_prediction(t, type_libs, lib_size);
            } else {
                eng->run_target_prediction(t, type_libs, lib_size, 0);
                eng->run_target_prediction(t, type_libs + lib_size, lib_size, 1);
                if (param.layout_variant == 1) eng->run_row_prediction(t, eng->is_cram());
            }
        }
    }

    msg_local_vdebug(FW_MODULE_TAG, 2, "Running eram lib extraction...");
    m_eram_lib_offset = pos;
    const DWORD eram_size = first_eng->get_lib_size(k_eram_type);
    unsigned key = 0;
    // Eram has a single library and takes the separate prediction calls whatever the combined
    // setting says.
    if (m_top_eng->select_top_lib(k_eram_type, key)) {
        extract_2d_lib(k_eram_type, key, libs + pos, eram_size);
        for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) {
            check_lib_slot(eng, k_eram_type, eram_size);
            eng->mark_lib_instances(k_eram_type, key, 0, libs + pos);
            if (!predict) continue;
            eng->run_target_prediction(k_eram_type, libs + pos, eram_size, 0);
            eng->run_row_prediction(k_eram_type, eng->is_cram());
            eng->apply_lib_prediction(k_eram_type, libs + pos, eram_size, eng->num_rows());
        }
        pos += eram_size;
    }

    // The packed length, which is below the allocated size when some library was not selected. It
    // is set only now, and copy_2d_libs accepts no more than this.
    m_2d_libs_size = pos;
    // Runs last, once the marks and predictions of every type are in place.
    for (FBGEN_VL_2D_ENGINE* eng : m_2d_engines) eng->build_prediction_map();
}

DWORD FBGEN_GEN::get_2d_libs_size() { return m_2d_libs_size; }

void FBGEN_GEN::copy_2d_libs(BYTE* destination, DWORD bytes)
{
    MODULE_ASSERT(bytes <= m_2d_libs_size);
    // A zero-byte copy is skipped, since the buffer may still be null and memcpy must not get a
    // null source.
    if (bytes > 0) std::memcpy(destination, m_2d_libs.get(), bytes);
}

// Four IP types and eram, matching the indices 0 to 4 of get_ip_offset.
DWORD FBGEN_GEN::get_2d_ip_libs_count() { return 5; }

DWORD FBGEN_GEN::get_ip_offset(DWORD ip_type)
{
    // Offsets are kept in bytes and returned in units of 8, so byte offset 128 gives 16. Any type
    // from 4 up gets the eram offset.
    return (ip_type < 4 ? m_ip_lib_offsets[ip_type] : m_eram_lib_offset) / 8;
}

DWORD FBGEN_GEN::get_2d_pred_settings(DWORD wrd_idx)
{
    MODULE_ASSERT(wrd_idx == 0 || wrd_idx == 1);
    if (m_mgr_param.layout_variant == 1) return wrd_idx == 0 ? 0x80012u : 0x32651034u;
    return wrd_idx == 0 ? 0x38284u : 0u;
}
