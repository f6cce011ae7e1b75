/*
 * Holds a configuration image as a set of sectors described by a layout file, and moves it between
 * SOF files, the bit model and a project. The constructor reads the layout and creates an empty
 * sector set; a load replaces that set as a whole. Loading and enabling tiles belong before the
 * first get_asmm_device(), because that call lends the section buffers to the bit model once and
 * for all. Beside each section lies a defined buffer, created only when something needs it.
 * Several free functions here also serve the other device class, such as the bit-model creation
 * and the routing lookup.
 */
#include "bitforge/asm2_device2.h"

#include "bitforge/asm2_vsections_assemble.h"

#include "basekit/basekit.h"
#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_util.h"
#include "bitforge/asm2_version.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "support/tolvane_fstream.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "streamkit/vtl_zostream.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>
#include <tuple>

// ---------------------------------------------------------------- legacy values

std::int32_t MY_LEGACY::get_legacy_number() const
{
    // One m_defined flag covers both values: after either setter, both getters pass this assert.
    MODULE_ASSERT(m_defined);
    return m_legacy_number;
}

void MY_LEGACY::set_legacy_number(std::int32_t number)
{
    m_legacy_number = number;
    m_defined = true;
}

std::uint8_t MY_LEGACY::get_legacy_flag() const
{
    MODULE_ASSERT(m_defined);
    return m_legacy_flag;
}

void MY_LEGACY::set_legacy_flag(std::uint8_t flag)
{
    m_legacy_flag = flag;
    m_defined = true;
}

// ---------------------------------------------------------------- virtual sections

const POF_IVSECTION& ASM2_VSECTIONS::get(std::uint64_t index) const
{
    // The exception is raised explicitly, since operator[] on a vector does not check its index.
    if (index >= m_sections.size()) throw std::out_of_range("invalid vector subscript");
    return m_sections[index];
}

std::uint32_t ASM2_VSECTIONS::get_checksum() const { MODULE_INTERNAL_ERROR("not implemented"); }

void ASM2_VSECTIONS::add(const POF_IVSECTIONS& sections) { asm2_add_vsections(m_sections, sections); }

// Keeps the list in a member and adds a section that is given the member's address. The list is
// therefore stored before the section is added, and the member must stay in place as long as the
// section is used.
void ASM2_VSECTIONS::store_debug_files(const std::string& list)
{
    if (list.empty()) return;
    // One list at a time: a second non-empty one fails here while the first is held, as its
    // section already refers to the member.
    MODULE_ASSERT(m_scopewire_debug_files.size() == 0);
    m_scopewire_debug_files = list;
    m_sections.emplace_back("SCOPEWIRE_DEBUG_FILES", POF_VGROUP::T_SCOPEWIRE_DEBUG, POF_VTYPE::SCOPEWIRE_GENERIC,
                            &m_scopewire_debug_files, 36);
}

// Works as store_debug_files() does, with its own member: an empty list adds no section, and a
// second list fails the assert while one is held.
void ASM2_VSECTIONS::store_core_strings(const std::string& list)
{
    if (list.empty()) return;
    MODULE_ASSERT(m_encrypted_ip_core_strings.size() == 0);
    m_encrypted_ip_core_strings = list;
    m_sections.emplace_back("ENCRYPTED_IP_CORE_STRINGS", POF_VGROUP::T_ENCRYPTED_IP,
                            POF_VTYPE::ENCRYPTED_IP_GENERIC, &m_encrypted_ip_core_strings, POF_VSECTION_NO_FLAGS);
}

// ---------------------------------------------------------------- creation

std::string asm2_device2_layout_node(const std::string& family)
{
    if (family == "varlo") return "/14nm/";
    if (family == "teskar") return "/10nm/";
    if (family == "pellix") return "/corvex16nm/";
    // There is no default directory: a family other than these three ends in an internal error
    // instead of reading a wrong layout.
    MODULE_INTERNAL_ERROR_F("Invalid family %s", family.c_str());
}

// Joins database root, node, device name and kind. For family "varlo", a device D and kind "sof"
// the part after the root is "/14nm/D/sof_meta.pb".
std::string asm2_device2_layout_path(const std::string& family, const std::string& device_name,
                                     const std::string& kind)
{
    const std::string node = asm2_device2_layout_node(family);
    return gen_get_device_db_fullpath() + node + device_name + "/" + kind + "_meta.pb";
}

std::string asm2_device2_sof_layout_path(const ASM2_ITYPE_DEVICE& type_device)
{
    return asm2_device2_layout_path(type_device.get_family(), type_device.get_device_name(), "sof");
}

std::unique_ptr<POF_ILAYOUT> asm2_device2_read_layout(const std::string& path)
{
    // Only a regular file of at most a layout's bound is read: a device or
    // pipe in its place is refused by name, never read without end.
    std::string bytes;
    std::string error;
    if (!fio_read_input_file(path, POF_IIO_FACTORY::kMaxLayoutBytes, bytes, error)) {
        // An empty error text means that the file could not be opened; otherwise the text gives
        // the reason for the refusal.
        if (error.empty()) MODULE_INTERNAL_ERROR_F("Failed to open file: %s", path.c_str());
        MODULE_INTERNAL_ERROR_F("Invalid SOF layout %s", error.c_str());
    }
    std::unique_ptr<POF_ILAYOUT> layout(pof_get_io_factory()->parse_layout(bytes, true, &error));
    if (!layout) MODULE_INTERNAL_ERROR_F("Invalid SOF layout %s: %s", path.c_str(), error.c_str());
    return layout;
}

ASM2_DEVICE2::ASM2_DEVICE2(ASM2_ITYPE_DEVICE* type_device)
    : m_type_device(type_device), m_io_factory(pof_get_io_factory())
{
    // populate() creates the sectors from m_layout, so the layout has to be read first.
    read_layout(asm2_device2_sof_layout_path(*m_type_device));
    populate();
}

ASM2_DEVICE2::~ASM2_DEVICE2()
{
    // The bit model points into the section buffers: it goes first.
    m_asmm_device.reset();
    m_layout.reset();
    m_sectors.reset();
}

void ASM2_DEVICE2::read_layout(const std::string& path)
{
    asm2_print_message(2, "%s", safe_sprintf("Creating SOF protobuf from %s", path.c_str()).c_str());
    m_layout = asm2_device2_read_layout(path);
    // The path is kept for the error messages of later checks, which name the layout file at
    // fault.
    m_layout_path = path;
}

void ASM2_DEVICE2::populate()
{
    MODULE_ASSERT(m_sectors == NULL);
    // The layout is reset before a sector set is made from it; read_sof() does the same before
    // each read.
    m_layout->reset(0);
    m_sectors.reset(m_io_factory->create_sectors(*m_layout));
    MODULE_ASSERT(m_sectors != NULL);
    make_defined_buffers(0x00);
    m_sectors->set_creator(asm2_get_iversion()->product_version_text());
    const std::string& part = m_type_device->get_part_name();
    if (part.empty()) MODULE_INTERNAL_ERROR("Empty Part Name, cannot populate SOF");
    m_sectors->set_device(part);
    m_sectors->set_icd_device(m_type_device->get_icd_device());
    m_sectors->set_title("Untitled");
    // -1 stands until write_sectors() puts in the project's legacy number; without a project it is
    // what gets written.
    m_sectors->set_number(-1);
}

// Only notes that all defined buffers are to be set to this fill value. ensure_defined_buffers()
// does the work on first need, so a load straight after construction replaces the 0x00 request by
// 0xFF and the buffers are filled just once.
void ASM2_DEVICE2::make_defined_buffers(std::uint8_t fill)
{
    m_defined_pending = true;
    m_defined_fill = fill;
}

// Carries out a pending request of make_defined_buffers(): sizes one buffer for each section held
// now and fills it. Code in this class that touches m_defined calls this first, or it would see
// old sizes or old contents. Without a pending request it returns at once.
void ASM2_DEVICE2::ensure_defined_buffers() const
{
    if (!m_defined_pending) return;
    m_defined_pending = false;
    // A buffer that is there already is filled where it lies (no pointer
    // into one is kept while this runs: the bit model is attached later).
    static_assert(kSectionKinds <= 64);
    // One 64-bit mask per sector records which section kinds have a buffer, hence the assert
    // above. Sectors that are new to the vector start with an empty mask.
    const auto count = static_cast<std::size_t>(m_sectors->get_sector_count());
    m_defined.resize(count);
    m_defined_kinds.resize(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const POF_ISECTIONS& sector = *m_sectors->get_sector(static_cast<std::int32_t>(i));
        DEFINED& defined = m_defined[i];
        std::uint64_t held = 0;
        for (std::int32_t k = 0; k < sector.get_section_count(); ++k) {
            const POF_ISECTION& section = *sector.get_section(k);
            const auto kind = static_cast<std::size_t>(section.get_type().get_kind());
            held |= std::uint64_t{1} << kind;
            // assign() sets both the size and every byte, so nothing of earlier contents remains.
            defined[kind].assign(section.get_num_bytes(), m_defined_fill);
        }
        // Only kinds that had a buffer can hold one to drop.
        for (std::uint64_t gone = m_defined_kinds[i] & ~held; gone != 0; gone &= gone - 1)
            defined[static_cast<std::size_t>(__builtin_ctzll(gone))].clear();
        m_defined_kinds[i] = held;
    }
}

// Gives buffers to sections that appeared since the last fill. Unlike make_defined_buffers() it
// keeps what is already known in the others.
void ASM2_DEVICE2::add_defined_buffers(std::uint8_t fill)
{
    ensure_defined_buffers();
    for (std::int32_t i = 0; i < m_sectors->get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *m_sectors->get_sector(i);
        for (POF_SECTION_KIND kind : sector.get_kinds()) {
            const std::uint32_t bytes = sector.get_section_by_kind(kind)->get_num_bytes();
            auto& defined = m_defined[static_cast<std::size_t>(i)][static_cast<std::size_t>(kind)];
            // A buffer of the right size is left alone with its known bits. Only a missing buffer,
            // or one of another size, is made anew.
            if (defined.size() != bytes) defined.assign(bytes, fill);
            m_defined_kinds[static_cast<std::size_t>(i)] |= std::uint64_t{1} << static_cast<unsigned>(kind);
        }
    }
}

const std::vector<std::uint8_t>& ASM2_DEVICE2::get_defined(std::int32_t index, POF_SECTION_KIND kind) const
{
    // This getter is const, yet it may have to build the buffers first, as a request can still be
    // pending. The at() calls below then throw for an index or kind out of range.
    ensure_defined_buffers();
    return m_defined.at(static_cast<std::size_t>(index)).at(static_cast<std::size_t>(kind));
}

// ---------------------------------------------------------------- bit-model device

ASMM_IDEVICE* asm2_create_asmm_device(ASMM_IINSTANCE& instance, const std::string& name)
{
    const ASMMDB_SYMBOLS* symbols = instance.get_type_factory().get_symbols();
    const ASMMDB_SYMBOL device = symbols != nullptr ? symbols->get_symbol(name.c_str()) : ASMMDB_SYMBOL();
    if (device.is_null()) MODULE_INTERNAL_ERROR_F("%s is not a known symbol", name.c_str());
    ASMM_IDEVICE* made = instance.get_value_factory().create_device(device);
    if (made == nullptr) MODULE_INTERNAL_ERROR_F("%s is not a known device name", name.c_str());
    return made;
}

ASMM_IDEVICE* ASM2_DEVICE2::get_asmm_device(ASMM_IINSTANCE& instance)
{
    // Created once; later calls ignore their instance argument. From here on load_from() refuses
    // to run, because the bit model points into the section buffers.
    if (m_asmm_device) return m_asmm_device.get();
    m_asmm_device.reset(asm2_create_asmm_device(instance, m_type_device->get_device_name()));
    attach_storage();
    return m_asmm_device.get();
}

// Walks the layout's sectors, finds the matching sector in the bit model, and lends it the bytes
// of each section together with its defined buffer. What was lent is recorded in LENT, and
// check_layout_covers() then looks for gaps from the database's side.
void ASM2_DEVICE2::attach_storage()
{
    // The buffers must have their final size before data() is taken from them below; a later
    // resize would leave the bit model with dangling pointers.
    ensure_defined_buffers();
    const ASMMDB_ITYPE_DEVICE& type = m_asmm_device->get_type();
    const POF_ITYPE_SECTORS& ids = m_sectors->get_type_sectors();
    // What the layout gives the bit model, checked against the database
    // below.
    LENT lent;
    for (std::int32_t i = 0; i < m_sectors->get_sector_count(); ++i) {
        const POF_ITYPE_SECTOR_ID& id = *ids.get_sector_id(i);
        POF_ISECTIONS* sector = m_sectors->get_sector_by_id(id.get_sector_type(), id.get_x0(), id.get_x1(),
                                                            id.get_druvel_type());
        const std::vector<POF_SECTION_KIND> kinds = sector != nullptr ? sector->get_kinds()
                                                                      : std::vector<POF_SECTION_KIND>{};
        // Sectors without sections, such as tiles marked unused, have nothing to lend. They are
        // left out of the record too, and check_layout_covers() decides whether that is allowed.
        if (kinds.empty()) continue;
        const bool has_druvel = id.get_druvel_type() != "N/A";
        const ASMMDB_SYMBOL druvel =
            has_druvel ? type.get_symbols()->get_symbol(id.get_druvel_type().c_str()) : ASMMDB_SYMBOL();
        // Symbol 0 would find whatever single sector the cell holds: a
        // druvel type the database does not know must not pick it.
        if (has_druvel && druvel.is_null())
            MODULE_INTERNAL_ERROR_F("%s is not a known symbol", id.get_druvel_type().c_str());
        const IASMMDB::SECTOR_TYPE kind = asm2_to_asmmdb_sector_type(id.get_sector_type());
        // MAX_TYPE is the answer for a sector type that has no counterpart in the bit model.
        if (kind == IASMMDB::MAX_TYPE) continue;
        const auto x0 = static_cast<std::uint32_t>(id.get_x0());
        const auto x1 = static_cast<std::uint32_t>(id.get_x1());
        // Recorded before the sections are looked at, so a sector with sections that match no
        // namespace still counts as present and is checked for completeness later.
        lent.sectioned[{kind, x0, x1}] = druvel.get_id();
        const ASMMDB_ITYPE_SECTOR* type_sector = type.get_type_sector(kind, x0, x1, druvel);
        // A SOF sector with sections that the assembler database lacks
        // cannot take the bit model's bits.
        if (type_sector == nullptr)
            MODULE_INTERNAL_ERROR_F("No sector %s_%d_%d (%s) in the assembler database (SOF layout %s)",
                                    std::string(pof_sector_type_name(id.get_sector_type())).c_str(), id.get_x0(),
                                    id.get_x1(), id.get_druvel_type().c_str(), m_layout_path.c_str());
        ASMM_ISECTOR& target = m_asmm_device->get_sector(kind, x0, x1, druvel);
        for (POF_SECTION_KIND k : kinds) {
            const IASMMDB::NSPACE_TYPE nspace = asm2_section_kind_nspace(k, id.get_sector_type());
            const ASMMDB_TYPE_NSPACE& desc = type_sector->get_nspace(nspace);
            // Size 0 means that this sector's type has no such namespace, so the section gets no
            // bits from the bit model.
            if (desc.get_size() == 0) continue;
            POF_ISECTION& section = *sector->get_section_by_kind(k);
            // The defined buffer is found by position i, the sector by the id at position i. The
            // two orders must agree, or a section would be paired with another sector's buffer.
            std::vector<std::uint8_t>& defined = m_defined[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
            // The bit model writes ceil(bits / 8) bytes into both buffers.
            const std::uint64_t needed = (desc.get_bit_count() + 7) / 8;
            // For 1001 bits the need is (1001 + 7) / 8 = 126 bytes. Sizes above 2 skip this test
            // so that they reach the illegal-size error below.
            if (desc.get_size() <= 2 && (section.get_num_bytes() < needed || defined.size() < needed))
                MODULE_INTERNAL_ERROR_F(
                    "SOF section %s of sector %s_%d_%d holds %u bytes, its namespace needs %u (SOF layout %s)",
                    std::string(pof_section_kind_name(k)).c_str(),
                    std::string(pof_sector_type_name(id.get_sector_type())).c_str(), id.get_x0(), id.get_x1(),
                    section.get_num_bytes(), static_cast<unsigned>(needed), m_layout_path.c_str());
            lent.attached.emplace(kind, x0, x1, druvel.get_id(), static_cast<std::uint32_t>(nspace));
            if (desc.get_size() == 1)
                target.attach_storage_1d(nspace, desc.get_width(), section.get_data(), defined.data());
            else if (desc.get_size() == 2)
                target.attach_storage_2d(nspace, desc.get_data_width(), desc.get_add_width(), section.get_data(),
                                         defined.data());
            else
                MODULE_INTERNAL_ERROR_F("Illegal size %d", static_cast<int>(desc.get_size()));
        }
    }
    check_layout_covers(lent);
}

void ASM2_DEVICE2::check_layout_covers(const LENT& lent) const
{
    // A sector of the database is complete in the layout when it holds a
    // section for each of its namespaces. Every core sector must be; a
    // sector of another kind that the layout gives no sections (as a tile
    // left unused, or one that no design uses) is left without storage,
    // but one that holds sections must hold them all. Anything else is a
    // damaged layout, which would give a SOF without those bits, or none
    // where the bit model writes them.
    const ASMMDB_ITYPE_DEVICE& type = m_asmm_device->get_type();
    const ASMMDB_ITYPE_SECTOR_LAYOUT& grid = type.get_sector_layout();
    for (const std::uint32_t kind : grid.get_kinds()) {
        if (kind == IASMMDB::HBM || kind == IASMMDB::SDM) continue;
        const std::string kind_name(
            pof_sector_type_name(asm2_to_pof_sector_type(static_cast<IASMMDB::SECTOR_TYPE>(kind))));
        // One 64-bit value carries both counts, rows in the low half and columns in the high half:
        // 0x0000000300000002 means 2 rows and 3 columns.
        const std::uint64_t dimensions = grid.get_dimensions(kind);
        const auto rows = static_cast<std::uint32_t>(dimensions & 0xFFFFFFFFu);
        const auto columns = static_cast<std::uint32_t>(dimensions >> 32);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < columns; ++c) {
                // A cell for which the database lists no druvel holds no sector, so the layout
                // owes it nothing.
                if (grid.get_druvels(kind, r, c).empty()) continue;
                const std::string where = kind_name + "_" + std::to_string(r) + "_" + std::to_string(c);
                const auto held = lent.sectioned.find({kind, r, c});
                if (held == lent.sectioned.end()) {
                    if (kind != IASMMDB::CORE) continue;
                    MODULE_INTERNAL_ERROR_F("SOF layout %s gives the core sector %s of the assembler database no "
                                            "sections",
                                            m_layout_path.c_str(), where.c_str());
                }
                // The druvel recorded for this cell picks the type to compare with, since the
                // namespaces a sector needs can depend on it.
                const ASMMDB_ITYPE_SECTOR* type_sector = type.get_type_sector(kind, r, c, held->second);
                if (type_sector == nullptr) continue;
                // Only sizes 1 and 2 can have been attached, so only those are demanded here.
                for (const auto& [nspace, desc] : type_sector->get_nspaces())
                    if ((desc.get_size() == 1 || desc.get_size() == 2) &&
                        lent.attached.count({kind, r, c, held->second, nspace}) == 0)
                        MODULE_INTERNAL_ERROR_F("SOF layout %s gives sector %s no section for its namespace %s",
                                                m_layout_path.c_str(), where.c_str(),
                                                nspace_display_name(static_cast<std::int32_t>(nspace)).c_str());
            }
    }
}

// ---------------------------------------------------------------- druvel tiles

void ASM2_DEVICE2::setup_druvel()
{
    // The buffers asked for go to the sections held before any is enabled.
    ensure_defined_buffers();
    const DEV_DEVICE* current = DMGR_UTILITY::get_current_device();
    MODULE_ASSERT(current != NULL);
    const DEV_PART_ENUM part = current->get_basic_info().get_part_enum();
    const POF_ITYPE_SECTORS& grid = m_sectors->get_type_sectors();
    const std::int32_t rows = grid.get_num_rows(POF_ITYPE_SECTOR_ID::SECTOR_TYPE::HSSI);
    const std::int32_t columns = grid.get_num_columns(POF_ITYPE_SECTOR_ID::SECTOR_TYPE::HSSI);
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < columns; ++c) {
            const std::string name = "HSSI_" + std::to_string(r) + "_" + std::to_string(c);
            const std::string type = DEV_PART_MANAGER::get_druvel_type(part, name.c_str());
            if (!type.empty()) {
                // An enabled tile is finished. The other cells, with no tile or with a type that
                // is tolerated but not supported, go on to be marked unused.
                if (m_sectors->enable_location(POF_ITYPE_SECTOR_ID::SECTOR_TYPE::HSSI, r, c, type)) continue;
                // An unsupported type is an internal error unless this setting is on; then it is
                // only reported and the tile is disabled.
                if (!cfg_is_on("asm_enable_advanced_hssi_support", false))
                    MODULE_INTERNAL_ERROR_F("Fail to enable %s druvel in SOF layout as type %s (%s)", name.c_str(),
                                            type.c_str(), m_layout_path.c_str());
                asm2_print_message(2, "%s",
                                   safe_sprintf("The %s druvel type %s is not supported yet and will be disabled "
                                                "in SOF layout",
                                                name.c_str(), type.c_str())
                                       .c_str());
            }
            MODULE_ASSERT(m_sectors->mark_unused_location(POF_ITYPE_SECTOR_ID::SECTOR_TYPE::HSSI, r, c));
        }
    // The tiles enabled here hold sections now: they get their defined
    // buffers, nothing defined yet.
    add_defined_buffers(0x00);
}

// ---------------------------------------------------------------- project and virtual sections

std::string asm2_core_strings(const ASM2_ICHIP::ENCRYPTED_IP& ip)
{
    std::string cores = ip.core_strings;
    if (!cores.empty() && cores.back() == ',') cores.pop_back();
    return cores;
}

void ASM2_DEVICE2::set_project(ASM2_ICHIP* project)
{
    MODULE_ASSERT(project != NULL);
    m_project = project;
    m_legacy.set_legacy_number(project->get_legacy_number());
    // Without a SOF file name only the legacy number is taken over; the settings below are for a
    // SOF that will be written.
    if (project->get_sof_file_name() == nullptr) return;
    const char* hash = project->get_project_hash();
    m_sectors->set_project_hash(hash != nullptr ? hash : "");
    const std::int32_t option = project->get_option_number();
    // -1 means that the project has no option number, so the one in the sector set stays.
    if (option != -1) m_sectors->set_option_number(option);
    const ASM2_ICHIP::DEBUG_INFO debug = project->get_debug_info();
    if (debug.text) m_sectors->set_debug_text(*debug.text);
    // The lists are gathered in m_vsections here and reach the sector set when add_vsections()
    // hands the collection over.
    if (debug.debug_files) m_vsections.store_debug_files(*debug.debug_files);
    const ASM2_ICHIP::ENCRYPTED_IP ip = project->get_encrypted_ip();
    if (ip.present) {
        m_sectors->set_ip_text(ip.text);
        m_vsections.store_core_strings(asm2_core_strings(ip));
    }
}

void ASM2_DEVICE2::add_vsections(const POF_IVSECTIONS& sections)
{
    m_vsections.add(sections);
    // The whole collection is handed over after each addition, not just the new sections.
    m_sectors->set_vsections(m_vsections);
}

void ASM2_DEVICE2::clear_vsections()
{
    m_vsections.clear();
    m_sectors->clear_vsections();
}

// ---------------------------------------------------------------- load and write

namespace {

// A new sector set read from `in` over the SOF layout (its sections'
// bytes where the file was read), as a fresh set of the layout after a
// read; null with the reason in `error` when the file is refused.
std::unique_ptr<POF_ISECTORS> read_sof(POF_ILAYOUT& layout, std::istream& in, POF_ILEGACY* legacy, std::string& error)
{
    // The layout object is reused for each read, so traces of the previous one are reset first.
    layout.reset(0);
    std::unique_ptr<POF_IINPUT_TRANSPORT> transport(pof_get_transport_factory()->create_input(in));
    std::unique_ptr<POF_ISECTORS> sectors(pof_get_io_factory()->read_new_sectors(*transport, layout, legacy, &error));
    // A refusal always carries a reason, because asm2_device2_sof_refusal() returns an empty
    // string for a file that is accepted.
    if (!sectors && error.empty()) error = "the contents are not a SOF";
    return sectors;
}

}  // namespace

// Tries a file against the layout without a device: layout, legacy values and sectors are local
// and dropped at the end. An empty result means that the file can be read.
std::string asm2_device2_sof_refusal(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path)
{
    const std::string full = path.fullpath();
    std::tolvane_ifstream in(full, std::ios::binary);
    if (!in.is_open()) {
        // errno is copied at once, before the string work below can change it.
        const int reason = errno;
        return "cannot be opened" + (reason != 0 ? " (" + std::string(std::strerror(reason)) + ")" : std::string());
    }
    std::unique_ptr<POF_ILAYOUT> layout = asm2_device2_read_layout(asm2_device2_sof_layout_path(type_device));
    MY_LEGACY legacy;
    std::string error;
    return read_sof(*layout, in, &legacy, error) ? std::string() : error;
}

void ASM2_DEVICE2::load_from(std::istream& in, const std::string& source)
{
    // The bit model would keep pointing at the buffers a load replaces.
    if (m_asmm_device) MODULE_INTERNAL_ERROR("Cannot load a SOF once the bit-model device exists");
    std::string error;
    std::unique_ptr<POF_ISECTORS> fresh = read_sof(*m_layout, in, &m_legacy, error);
    if (!fresh) MODULE_INTERNAL_ERROR_F("Failed to read SOF file: %s", (source + ": " + error).c_str());
    // The old set is destroyed here, only after the new one was read in full. Pointers into its
    // sectors and sections end with it.
    m_sectors = std::move(fresh);
    // Every bit from a file counts as known. The sections may differ from those before, and the
    // next use of the buffers adjusts their sizes.
    make_defined_buffers(0xFF);
}

void ASM2_DEVICE2::load_stream(std::istream& in) { load_from(in, "stream"); }

void ASM2_DEVICE2::load(const FIO_PATH& path)
{
    const std::string full = path.fullpath();
    std::tolvane_ifstream in(full, std::ios::binary);
    if (!in.is_open()) {
        asm2_post_message(EASM2_ASM2_FAILED_TO_READ_FILE(full), nullptr);
        return;
    }
    load_from(in, full);
    in.close();
}

// Shared by both ways of writing. The project's number and tag are set just before the write, so
// they hold also when a load has replaced the sector set in between.
bool ASM2_DEVICE2::write_sectors(POF_IOUTPUT_TRANSPORT& out, POF_ILEGACY* legacy)
{
    if (m_project != nullptr) {
        m_sectors->set_number(m_project->get_legacy_number());
        if (m_project->wants_sof_tag()) m_sectors->set_tag("SOF_1");
    }
    return m_io_factory->write(out, *m_sectors, legacy, false, -1);
}

bool ASM2_DEVICE2::write_stream(std::ostream& out)
{
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> transport(pof_get_transport_factory()->create_output(out));
    return write_sectors(*transport, m_legacy.is_defined() ? &m_legacy : nullptr);
}

bool ASM2_DEVICE2::write(const FIO_PATH& path)
{
    // The SOF goes to a temporary file that replaces the target only once
    // it is written and closed without error: a failed write leaves the
    // previous file as it was.
    const std::string full = path.fullpath();
    // Either the setting or the project is enough to turn compression on.
    const bool compress =
        cfg_is_on("PGMIO_GZ_COMPRESS_FILES", false) || (m_project != nullptr && m_project->wants_gzip());
    FIO_REPLACING_FILE file(path);
    std::string reason;
    bool ok = file.open(&reason);
    if (ok) {
        // Cleared so that an old error from elsewhere does not turn up as the reason for a failed
        // write.
        errno = 0;
        std::unique_ptr<std::ostream> out;
        if (compress)
            out = std::make_unique<VTL_ZOFSTREAM>(file.write_path().c_str(), 0x22, true, nullptr, 16, -1, true);
        else
            out = std::make_unique<std::tolvane_ofstream>(file.write_path(), std::ios::binary | std::ios::trunc);
        // A stream that failed to open skips the write but still goes through the close and the
        // failure report below.
        ok = !out->fail();
        if (ok) {
            // The transport lives only inside this block, so it is gone before the stream beneath
            // it is closed.
            std::unique_ptr<POF_IOUTPUT_TRANSPORT> transport(pof_get_transport_factory()->create_output(*out));
            ok = write_sectors(*transport, m_legacy.is_defined() ? &m_legacy : nullptr);
        }
        // std::ostream has no close(), hence the casts. The explicit close matters: buffered bytes
        // may reach the disk only then, so an error such as a full disk can first show in the test
        // that follows.
        if (compress)
            static_cast<VTL_ZOFSTREAM&>(*out).close();
        else
            static_cast<std::tolvane_ofstream&>(*out).close();
        ok = ok && !out->fail();
        if (!ok)
            reason = fio_write_failure(full, errno);
        else
            ok = file.commit(&reason);
    }
    if (ok) return true;
    asm2_post_write_failure(full, reason);
    return false;
}

void ASM2_DEVICE2::reserved_operation_1() { MODULE_INTERNAL_ERROR("Not Yet Implemented"); }

void ASM2_DEVICE2::reserved_operation_2() { MODULE_INTERNAL_ERROR("Not Yet Implemented"); }

PGMIO_IPOF2_DATA* ASM2_DEVICE2::get_pof2_data() { MODULE_INTERNAL_ERROR("Should not reach here"); }

// ---------------------------------------------------------------- routing listener

ASMM_ISECTOR& asm2_core_routing_sector(ASMM_IDEVICE* asmm_device, std::int32_t address, ASMMDB_TYPE_DPOS& position)
{
    // The devices' own condition: routing bits need the bit-model device.
    if (asmm_device == nullptr) MODULE_INTERNAL_ERROR("m_asmm_device != NULL");
    const ASMMDB_ITYPE_SECTOR* core = asmm_device->get_type().get_sector_types().get_type_sector(0, 0);
    MODULE_ASSERT(core != NULL);
    position = core->get_routing_position(IASMMDB::CRAM, 0, static_cast<std::uint32_t>(address));
    // An address outside the core sector's CRAM has no bit to touch.
    if (address < 0 || position == ASMMDB_TYPE_DPOS::invalid())
        MODULE_INTERNAL_ERROR_F("Routing bit %d lies outside the core sector's CRAM", address);
    return asmm_device->get_core_sector(0, 0, ASMMDB_SYMBOL());
}

ASMM_ISECTOR& ASM2_DEVICE2::routing_sector(std::int32_t address, ASMMDB_TYPE_DPOS& position)
{
    return asm2_core_routing_sector(m_asmm_device.get(), address, position);
}

bool ASM2_DEVICE2::set_bit_checked(std::int32_t address, IASMMDB::BIT_VALUE value)
{
    ASMMDB_TYPE_DPOS position;
    // As in the other routing calls, routing_sector() runs first and fills position, then the bit
    // is set in the sector it returns.
    return routing_sector(address, position).set_bit_checked(position, value);
}

void ASM2_DEVICE2::set_bit(std::int32_t address, bool value)
{
    ASMMDB_TYPE_DPOS position;
    routing_sector(address, position).set_bit(position, value);
}

bool ASM2_DEVICE2::is_bit_set_routing(std::int32_t address)
{
    ASMMDB_TYPE_DPOS position;
    bool value = false;
    return routing_sector(address, position).get_bit(position, value);
}

ASM2_IDEVICE* asm2_device2_new(ASM2_ITYPE_DEVICE* type_device) { return new ASM2_DEVICE2(type_device); }
