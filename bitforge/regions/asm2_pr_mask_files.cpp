/*
 * Writes the masks of a PR region to files and loads them back, in a grid form with many sectors
 * and a legacy form with the single sector (0, 0). A grid write builds a sections object from a
 * layout, streams it compressed into a replacing file, then hashes that same object into the
 * project. Reads parse the whole file and compare sizes before the first mask bit is set, so a
 * refused file leaves the region's masks unchanged. Internal errors do not return to the caller,
 * while a file that cannot be opened or written gives a posted message and a false or null result.
 */
#include "bitforge/regions/asm2_pr_mask_files.h"

#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_sectors.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_util.h"
#include "bitforge/asm2_version.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/scripting/asm2_state_vsections.h"
#include "bitmodel/asmm.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pgmio_pof2.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "regionseal/regionseal.h"
#include "streamkit/vtl_zostream.h"
#include "streamkit/vtl_zstream.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "support/safe_sprintf.h"
#include "support/tolvane_fstream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Selects the digest step that asm2_pr_region_mask_hash treats as failed: 1 for init, 2 for
// update, 3 for final; 0 lets all three run. The value is shared by every hash computed here and
// stays until it is set again.
int s_hash_failure_step = 0;

// The PR mask type of a section kind of the PR-mask table; none for any
// other kind.
std::optional<std::int32_t> pr_mask_type_of(POF_SECTION_KIND kind)
{
    // ASM2_PR_MASK_LUTRAM_PREV is never answered, as no section kind maps to it: that mask travels
    // in the legacy form only. Callers turn an empty result into an internal error, so a new mask
    // kind in a layout needs a case here before such files can be read.
    switch (kind) {
    case POF_SECTION::INITIALIZED_ERAM_MASK: return ASM2_PR_MASK_INIT_RAM;
    case POF_SECTION::FREEZE_MASK: return ASM2_PR_MASK_FREEZE;
    case POF_SECTION::FREEZE_RAM_MASK: return ASM2_PR_MASK_FREEZE_RAM;
    case POF_SECTION::LUTRAM_MASK: return ASM2_PR_MASK_LUTRAM;
    case POF_SECTION::FREEZE_ROWCLK_MASK: return ASM2_PR_MASK_FREEZE_ROWCLK;
    case POF_SECTION::POWER_MASK: return ASM2_PR_MASK_RAM_POWER;
    case POF_SECTION::LATCHOFF_MASK: return ASM2_PR_MASK_LATCHOFF;
    case POF_SECTION::PRECFG_MASK: return ASM2_PR_MASK_PRECFG;
    case POF_SECTION::BYPASS_MASK: return ASM2_PR_MASK_BYPASS;
    case POF_SECTION::BYPASS_HIGH_MASK: return ASM2_PR_MASK_BYPASS_HIGH;
    default: return std::nullopt;
    }
}

// The legacy identifier of a PR mask type; internal error
// "Unsupported pr mask id = %d" for a type without one.
std::uint32_t legacy_mask_id(std::int32_t type)
{
    // These numbers are the section ids in legacy files, so changing one makes existing files
    // unreadable for that mask. They do not follow the order of the types: BYPASS_HIGH is 12 and
    // BYPASS is 13. FREEZE_ROWCLK, RAM_POWER, LATCHOFF and PRECFG have no id and end in the
    // internal error.
    switch (type) {
    case ASM2_PR_MASK_INIT_RAM: return 6;
    case ASM2_PR_MASK_FREEZE: return 7;
    case ASM2_PR_MASK_FREEZE_RAM: return 11;
    case ASM2_PR_MASK_LUTRAM: return 9;
    case ASM2_PR_MASK_LUTRAM_PREV: return 10;
    case ASM2_PR_MASK_BYPASS: return 13;
    case ASM2_PR_MASK_BYPASS_HIGH: return 12;
    default: MODULE_INTERNAL_ERROR_F("Unsupported pr mask id = %d", type);
    }
}

std::string kind_name(POF_SECTION_KIND kind) { return std::string(pof_section_kind_name(kind)); }

// Rounds the width in bits up to whole bytes: 8 bits give 1, 10 bits give (10 + 7) / 8 = 2, and a
// width of 0 gives 0.
std::uint32_t mask_bytes(const ASMM_IMASK& mask) { return (mask.get_width() + 7) / 8; }

// Tells whether the region uses a mask type at all; a sector may still lack the mask itself, which
// pr_mask reports as null.
bool carries(const ASM2_IPR_REGION& region, std::int32_t type)
{
    return region.get_mask_kinds().count(static_cast<ASM2_PR_MASK_TYPE>(type)) != 0;
}

// The PR mask of a type in a sector; null where the region does not carry
// the type or the sector has no mask of it.
ASMM_IMASK* pr_mask(const ASM2_IPR_REGION& region, const ASM2_IPR_REGION_SECTOR& sector, std::int32_t type)
{
    // Both conditions are tested before the sector is asked, so a sector without a type is never
    // queried for a mask.
    if (!carries(region, type) || sector.get_type_sector() == nullptr) return nullptr;
    return sector.get_pr_mask(type);
}

// The CRAM or ERAM mask of a sector; null for a sector without a type.
ASMM_IMASK* region_mask(const ASM2_IPR_REGION_SECTOR& sector, std::uint32_t nspace)
{
    return sector.get_type_sector() == nullptr ? nullptr : sector.get_mask(nspace);
}

// Ends in an internal error and never returns, which lets callers go on to a copy or a dereference
// right after their size test.
[[noreturn]] void size_mismatch(const std::string& what, std::int32_t x0, std::int32_t x1, std::uint32_t section,
                                std::uint32_t data)
{
    MODULE_INTERNAL_ERROR_F("Size mismatch in %s of CORE sector (%d, %d): section %d bytes, data %d bytes",
                            what.c_str(), x0, x1, static_cast<int>(section), static_cast<int>(data));
}

// Copies a mask's bytes into a section of the same byte count.
void copy_mask(const ASMM_IMASK& mask, POF_ISECTION& section, POF_SECTION_KIND kind, std::int32_t x0, std::int32_t x1)
{
    // The test comes before the copy because the copy length is the section's size; a shorter mask
    // would otherwise be read past its end. Only byte counts are compared, so widths of 10 and 12
    // bits both pass for a 2-byte section.
    if (mask_bytes(mask) != section.get_num_bytes())
        size_mismatch(kind_name(kind), x0, x1, section.get_num_bytes(), mask_bytes(mask));
    std::memcpy(section.get_data(), mask.get_data(), section.get_num_bytes());
}

// Sets a mask's bits from bytes (bit i at byte i / 8, 1 << i % 8); the
// caller has checked the byte count.
void load_mask(ASMM_IMASK& mask, const std::uint8_t* bytes)
{
    // Positions are made from the mask's own name space, so the same loop serves CRAM, ERAM and PR
    // masks. For bit 9 the source is byte 1 with a shift of 1. Padding bits past the width are not
    // looked at: a 10-bit mask ignores the upper six bits of its second byte.
    const auto nspace = static_cast<std::uint32_t>(mask.get_nspace());
    for (std::uint32_t i = 0; i < mask.get_width(); ++i)
        mask.set_bit(ASMMDB_TYPE_DPOS::make(nspace, i), ((bytes[i / 8] >> (i % 8)) & 1) != 0);
}

// True for a count of 0 as well, so an empty section passes as holding no mask data.
bool all_zero(const std::uint8_t* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// Gives the project as a reference; a device without one is an internal error, so callers need no
// null test.
ASM2_ICHIP& project_of(ASM2_IDEVICE& device)
{
    ASM2_ICHIP* project = device.get_project();
    if (project == nullptr) MODULE_INTERNAL_ERROR("device.get_project() != NULL");
    return *project;
}

// Posts the message and answers false, so that a caller can return the result directly as its own
// failure.
bool failed_to_write(const std::string& full, const std::string& reason)
{
    asm2_post_message(EASM2_ASM2_FAILED_TO_WRITE_FILE(full, reason), nullptr);
    return false;
}

// Writes a file through a temporary file renamed over the target after a
// clean close: compressed (the mask files) or plain (the dumps). Posts
// EASM2_ASM2_FAILED_TO_WRITE_FILE and answers false when anything fails.
bool write_replacing(const FIO_PATH& path, bool compressed, const std::function<bool(std::ostream&)>& write)
{
    // The target's name is used in the messages, while the data goes to file.write_path(). The
    // target is touched only by the commit at the end, so every earlier return leaves the previous
    // file in place.
    const std::string full = path.fullpath();
    FIO_REPLACING_FILE file(path);
    std::string reason;
    if (!file.open(&reason)) return failed_to_write(full, reason);
    bool ok = false;
    // Cleared so that a failure reported below does not pick up an errno left by some earlier,
    // unrelated call.
    errno = 0;
    if (compressed) {
        VTL_ZOFSTREAM out;
        out.open(file.write_path().c_str(), 34, true, nullptr, 16, -1, true);
        if (out.fail()) return failed_to_write(full, fio_write_failure(full, errno));
        ok = write(out);
        // Closing can still write buffered or compressed data, so the stream state is tested after
        // the close and not just after the callback. A full disk may show up only here.
        out.close();
        ok = ok && !out.fail();
    } else {
        std::tolvane_ofstream out(file.write_path(), 34, 64);
        if (out.fail()) return failed_to_write(full, fio_write_failure(full, errno));
        ok = write(out);
        out.close();
        ok = ok && !out.fail();
    }
    // Covers both a callback that answered false and a stream that failed while closing; in either
    // case the commit is not reached.
    if (!ok) return failed_to_write(full, fio_write_failure(full, errno));
    // Runs after the stream has been closed in the branch above, so the file is complete when it
    // takes the target's name.
    if (!file.commit(&reason)) return failed_to_write(full, reason);
    return true;
}

// Sends a sections object to an open stream. The transport lives only for this call and is gone
// before write_replacing closes the stream beneath it.
bool write_with_layer(const POF_ISECTORS& sections, std::ostream& out)
{
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> transport(pof_get_transport_factory()->create_output(out));
    return pof_get_io_factory()->write(*transport, sections, nullptr, false, -1);
}

// Writes a sections object through the layer.
bool write_sections(const POF_ISECTORS& sections, const FIO_PATH& path, bool compressed)
{
    return write_replacing(path, compressed,
                           [&sections](std::ostream& out) { return write_with_layer(sections, out); });
}

// Creates a sections object for a layout and hands it to the caller. The result is never null,
// since a factory that returns nothing ends in an internal error.
std::unique_ptr<POF_ISECTORS> new_sections(POF_ILAYOUT& layout)
{
    layout.reset(0);
    std::unique_ptr<POF_ISECTORS> sections(pof_get_io_factory()->create_sectors(layout));
    if (!sections) MODULE_INTERNAL_ERROR("sectors");
    return sections;
}

// Finds and reads the layout for the device's name and family; `kind` picks the variant, such as
// "sof", "msf" or "pmsf".
std::unique_ptr<POF_ILAYOUT> load_layout(const ASM2_IPR_REGION& region, const ASM2_ITYPE_DEVICE& type_device,
                                         const char* kind)
{
    return asm2_pr_load_mask_layout(
        asm2_pr_mask_layout_path(region, type_device.get_device_name(), kind, type_device.get_family()));
}

// Calls `fn` (sector, x0, x1) for each CORE sector of a sections object.
template <class SECTORS, class FN>
void for_core_sectors(SECTORS& sections, FN fn)
{
    // The ids and the sectors run in parallel: index i names the position in one and the contents
    // in the other. Entries without an id, of another sector type or without contents are skipped,
    // so `fn` can rely on a real CORE sector.
    const POF_ITYPE_SECTORS& ids = sections.get_type_sectors();
    for (std::int32_t i = 0; i < sections.get_sector_count(); ++i) {
        const POF_ITYPE_SECTOR_ID* id = ids.get_sector_id(i);
        if (id == nullptr || id->get_sector_type() != POF_SECTOR::CORE) continue;
        auto* sector = sections.get_sector(i);
        if (sector != nullptr) fn(*sector, id->get_x0(), id->get_x1());
    }
}

// Looks up the region's sector for a file's coordinates and serves as the range check as well: -1
// becomes 4294967295 as an unsigned index, which no grid holds.
ASM2_IPR_REGION_SECTOR& region_sector(ASM2_IPR_REGION& region, std::int32_t x0, std::int32_t x1)
{
    // Negative coordinates wrap to out-of-range indices: the grid's range
    // error.
    return *region.get_pr_sector(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1));
}

// The mask a section of a file holds, for reading; none for CRAM and ERAM
// (ignored) and for PR mask kinds the region does not carry. `absent` is
// set where the section has a mask kind whose mask the sector lacks.
struct READ_TARGET {
    // Null with `absent` false means the section is to be ignored; null with `absent` true means
    // the section is acceptable only when it is all zeros. The mask still belongs to the region's
    // sector.
    ASMM_IMASK* mask = nullptr;
    bool absent = false;
};

// Decides where a file section goes. The checking pass and the loading pass of
// asm2_pr_read_grid_file both ask this function, so what was checked is what gets loaded.
READ_TARGET read_target(ASM2_IPR_REGION& region, ASM2_IPR_REGION_SECTOR& sector, POF_SECTION_KIND kind)
{
    READ_TARGET target;
    if (kind == POF_SECTION::CRAM_MASK || kind == POF_SECTION::ERAM_MASK) {
        target.mask = region_mask(sector, kind == POF_SECTION::CRAM_MASK ? IASMMDB::CRAM : IASMMDB::ERAM);
        target.absent = target.mask == nullptr;
        return target;
    }
    // Design bits, as a PMSF carries them, are no masks: they get an empty target, so the region
    // does not take them over.
    if (kind == POF_SECTION::CRAM || kind == POF_SECTION::ERAM) return target;
    const std::optional<std::int32_t> type = pr_mask_type_of(kind);
    // Comes before the test of what the region carries, so a section kind outside the table is
    // refused even for a region without PR masks.
    if (!type) MODULE_INTERNAL_ERROR_F("Unsupported region pr mask section = %d", static_cast<int>(kind));
    // A known kind that this region does not carry is ignored whatever its bytes are, because
    // `absent` stays false.
    if (!carries(region, *type)) return target;
    target.mask = pr_mask(region, sector, *type);
    target.absent = target.mask == nullptr;
    return target;
}

// ---------------------------------------------------------------- security data

// The security data of a group 5, type 50 virtual section; null when the
// data is unavailable on this host.
std::unique_ptr<PRSEC_SECTORS> parse_security_data(const std::string& data)
{
    std::unique_ptr<PRSEC_SECTORS> sec(prsec_create_sectors());
    // A null object is accepted only when the support reports itself unavailable; null in spite of
    // available support is an internal error. The caller sees a null result as "no security data",
    // not as a broken file.
    if (!sec) {
        if (prsec_is_available()) MODULE_INTERNAL_ERROR("!prsec_is_available()");
        return nullptr;
    }
    // Data that does not parse is an internal error. In a grid read this happens before the first
    // mask is loaded.
    if (!sec->parse(data)) MODULE_INTERNAL_ERROR("sec->parse(data)");
    return sec;
}

// ---------------------------------------------------------------- dumps

// The "vectors" and "mask" SOFs of a grid region.
void write_grid_dumps(ASM2_PR_FILE_REGION& file_region, ASM2_IDEVICE& device, const FIO_PATH& path)
{
    // One sections object serves both dumps in turn: the first pass fills CRAM with the vectors
    // and writes, the second overwrites CRAM and ERAM with the masks and writes again. Failed
    // writes post their message and do not change the result of the mask file that was already
    // written.
    ASM2_IPR_REGION& region = file_region.pr_region();
    const ASM2_ITYPE_DEVICE& type_device = *device.get_type_device();
    std::unique_ptr<POF_ILAYOUT> layout = load_layout(region, type_device, "sof");
    std::unique_ptr<POF_ISECTORS> sections = new_sections(*layout);
    sections->set_creator(asm2_get_iversion()->product_version_text());
    if (type_device.get_part_name().empty()) MODULE_INTERNAL_ERROR("Empty Part Name, cannot populate mask SOFs");
    sections->set_device(type_device.get_part_name());
    sections->set_icd_device(type_device.get_icd_device());
    sections->set_title("INVALID SOF");

    // The vectors dump is made only for a region with security data; the mask dump further down is
    // made either way.
    if (file_region.get_security_data() != nullptr) {
        for_core_sectors(*sections, [&](POF_ISECTIONS& sector, std::int32_t x0, std::int32_t x1) {
            region_sector(region, x0, x1);  // the grid's range check
            const ASMM_IMASK* vectors =
                file_region.get_vectors_mask(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1));
            POF_ISECTION* cram = sector.get_section_by_kind(POF_SECTION::CRAM);
            if (vectors != nullptr && cram != nullptr) copy_mask(*vectors, *cram, POF_SECTION::CRAM, x0, x1);
        });
        write_sections(*sections, path.extension("vectors", "sof"), false);
    }
    for_core_sectors(*sections, [&](POF_ISECTIONS& sector, std::int32_t x0, std::int32_t x1) {
        ASM2_IPR_REGION_SECTOR& rs = region_sector(region, x0, x1);
        for (POF_SECTION_KIND kind : {POF_SECTION::CRAM, POF_SECTION::ERAM}) {
            // A layout may leave out CRAM or ERAM for a sector, so a missing section is passed
            // over.
            POF_ISECTION* section = sector.get_section_by_kind(kind);
            if (section == nullptr) continue;
            // A sector without this mask has its section cleared instead of skipped, since CRAM
            // may still hold the vectors copied for the first dump.
            const ASMM_IMASK* mask = region_mask(rs, kind == POF_SECTION::CRAM ? IASMMDB::CRAM : IASMMDB::ERAM);
            if (mask != nullptr)
                copy_mask(*mask, *section, kind, x0, x1);
            else
                std::memset(section->get_data(), 0, section->get_num_bytes());
        }
    });
    write_sections(*sections, path.extension("mask", "sof"), false);
}

// Fills a memory of the legacy image from a mask (zeros without one).
void fill_memory(PGMIO_IPOF2_MEMORY* memory, const ASMM_IMASK* mask, const char* what)
{
    // The sector type may not define the name space this memory stands for; there is then nothing
    // to fill.
    if (memory == nullptr) return;
    // Cleared first because the same image is reused for several dumps; without this a null mask
    // would leave the bits of the previous dump in place.
    std::memset(memory->get_bytes(), 0, memory->get_byte_size());
    if (mask == nullptr) return;
    // The coordinates are given as (0, 0) because the legacy form has just that one sector.
    if (mask_bytes(*mask) != memory->get_byte_size()) size_mismatch(what, 0, 0, memory->get_byte_size(), mask_bytes(*mask));
    std::memcpy(memory->get_bytes(), mask->get_data(), memory->get_byte_size());
}

// Writes one dump. A failure posts a message and is not passed on, so the dumps that follow are
// still attempted.
void write_legacy_image(const PGMIO_LEGACY_IMAGE& image, const FIO_PATH& path)
{
    std::string error;
    const std::string full = path.fullpath();
    if (!pgmio_pof2_get_factory()->get_legacy_io().write_image(full, image, &error)) failed_to_write(full, error);
}

// Lays out one image with a memory for each name space of the sector type, then refills its CRAM
// and ERAM memories for one SOF after another. The CRAM memory doubles as the carrier of the PR
// masks, so those dumps show mask bits and not a design.
void write_legacy_dumps(ASM2_IPR_REGION& region, const FIO_PATH& path)
{
    ASM2_IPR_REGION_SECTOR& sector = *region.get_pr_sector(0, 0);
    const ASMMDB_ITYPE_SECTOR* type = sector.get_type_sector();
    if (type == nullptr) MODULE_INTERNAL_ERROR("&m_region_sector.get_type_sector() != NULL");
    PGMIO_LEGACY_IMAGE image;
    for (const auto& [nspace, desc] : type->get_nspaces()) {
        // Checked before a section is added, as the image has room only for name spaces up to
        // kLastNspace.
        if (nspace > PGMIO_LEGACY_IMAGE::kLastNspace)
            MODULE_INTERNAL_ERROR_F("Unknown nspace %s", nspace_display_name(static_cast<std::int32_t>(nspace)).c_str());
        bool added = false;
        // One dimension needs just a width; two dimensions are described by data width and address
        // width. Other dimension counts have no layout and end in an internal error.
        if (desc.get_size() == 1)
            added = image.add_section_1d(nspace, desc.get_width());
        else if (desc.get_size() == 2)
            added = image.add_section_2d(nspace, desc.get_data_width(), desc.get_add_width());
        else
            MODULE_INTERNAL_ERROR_F("Unknown size %d", static_cast<int>(desc.get_size()));
        if (!added) MODULE_INTERNAL_ERROR_F("Cannot lay out %s", nspace_display_name(static_cast<std::int32_t>(nspace)).c_str());
    }
    PGMIO_IPOF2_MEMORY* cram = image.get_section(IASMMDB::CRAM);
    PGMIO_IPOF2_MEMORY* eram = image.get_section(IASMMDB::ERAM);
    if (!region.get_mask_kinds().empty()) {
        // Pairs each PR mask shown through the CRAM memory with the word that goes into its file's
        // extension. INIT_RAM is missing here because it is shown through the ERAM memory below.
        static constexpr std::array<std::pair<std::int32_t, const char*>, 6> kDumps{{
            {ASM2_PR_MASK_FREEZE, "freeze"},
            {ASM2_PR_MASK_FREEZE_RAM, "freeze_ram"},
            {ASM2_PR_MASK_LUTRAM, "lutram"},
            {ASM2_PR_MASK_LUTRAM_PREV, "lutram_prev"},
            {ASM2_PR_MASK_BYPASS_HIGH, "bidir_up"},
            {ASM2_PR_MASK_BYPASS, "bidir_down"},
        }};
        // Every file of the table is written once the region has any PR mask kind; a type the
        // region does not carry gives null from pr_mask and so an all-zero CRAM.
        for (const auto& [type_of_dump, word] : kDumps) {
            fill_memory(cram, pr_mask(region, sector, type_of_dump), "CRAM");
            write_legacy_image(image, path.extension(word, "sof"));
        }
        // Removes the last mask of the loop from CRAM, so that the init_ram dump shows ERAM bits
        // alone.
        fill_memory(cram, nullptr, "CRAM");
        fill_memory(eram, pr_mask(region, sector, ASM2_PR_MASK_INIT_RAM), "ERAM");
        write_legacy_image(image, path.extension("init_ram", "sof"));
    }
    // Both memories are refilled, as either may still hold a PR mask from the dumps above.
    fill_memory(cram, region_mask(sector, IASMMDB::CRAM), "CRAM");
    fill_memory(eram, region_mask(sector, IASMMDB::ERAM), "ERAM");
    write_legacy_image(image, path.extension("mask", "sof"));
}

}  // namespace

// Refuses a base name that is not one file-name component: empty, with a
// separator, or with a NUL byte (the file would be made under the name's
// first part); and a file name that the file system cannot hold.
void asm2_pr_check_mask_file_name(const FIO_PATH& path)
{
    const std::string name = path.base_name();
    // The length 3 is given explicitly because the text ends in a NUL that belongs to the set;
    // built from the plain literal, the string would stop before it and NUL bytes would pass.
    if (name.empty() || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        MODULE_INTERNAL_ERROR_F("Partition name \"%s\" cannot be used as a mask file name", name.c_str());
    // The whole file name is measured, extension included, and in bytes, so a name with multi-byte
    // characters reaches the limit with fewer characters. The message shows excerpts because the
    // name can be very long here.
    if (path.filename().size() > kAsm2MaxFileNameBytes)
        MODULE_INTERNAL_ERROR_F("Partition name \"%s\" cannot be used as a mask file name: the file name %s would be "
                                "longer than %d bytes",
                                msg_input_excerpt(name).c_str(), msg_input_excerpt(path.filename()).c_str(),
                                static_cast<int>(kAsm2MaxFileNameBytes));
}

// Tests a layout without writing a file: it builds an empty sections object and returns at the
// first sector that has at least one section. Reaching the end means that the layout gives no
// place for mask data, which is an internal error naming the layout's path.
void asm2_pr_check_mask_layout(const ASM2_ITYPE_DEVICE& type_device, const char* kind)
{
    const std::string path = asm2_device2_layout_path(type_device.get_family(), type_device.get_device_name(), kind);
    std::unique_ptr<POF_ILAYOUT> layout = asm2_pr_load_mask_layout(path);
    std::unique_ptr<POF_ISECTORS> sections = new_sections(*layout);
    for (std::int32_t i = 0; i < sections->get_sector_count(); ++i) {
        const POF_ISECTIONS* sector = sections->get_sector(i);
        if (sector != nullptr && sector->get_section_count() > 0) return;
    }
    MODULE_INTERNAL_ERROR_F("Mask-file layout %s describes no section", path.c_str());
}

// Makes the size-checked copy available outside this file's unnamed namespace, with the same
// internal error when the byte counts differ.
void asm2_regions_copy_mask(const ASMM_IMASK& mask, POF_ISECTION& section, POF_SECTION_KIND kind, std::int32_t x0,
                            std::int32_t x1)
{
    copy_mask(mask, section, kind, x0, x1);
}

// Set it back to 0 after use, or later hashes keep failing at the chosen step and grid writes end
// in an internal error.
void asm2_pr_set_hash_failure_for_test(int step) { s_hash_failure_step = step; }

// ---------------------------------------------------------------- layouts

std::string asm2_pr_mask_layout_path(const ASM2_IPR_REGION&, const std::string& device_name, const std::string& kind,
                                     const std::string& family)
{
    // The region is not consulted: all regions of a device share one layout path per kind.
    return asm2_device2_layout_path(family, device_name, kind);
}

std::unique_ptr<POF_ILAYOUT> asm2_pr_load_mask_layout(const std::string& path)
{
    return asm2_device2_read_layout(path);
}

// ---------------------------------------------------------------- building

std::unique_ptr<POF_ISECTORS> asm2_pr_build_mask_file(ASM2_PR_FILE_REGION& file_region, ASM2_IDEVICE& device,
                                                      POF_ISECTORS* design, POF_ILAYOUT& layout)
{
    // With `design` the result is a PMSF whose CRAM and ERAM sections hold masked design bits;
    // with null it is a mask file without them. The caller owns the returned object, and the
    // region is only read.
    ASM2_IPR_REGION& region = file_region.pr_region();
    const ASM2_ITYPE_DEVICE& type_device = *device.get_type_device();
    std::unique_ptr<POF_ISECTORS> sections = new_sections(layout);

    sections->set_creator(asm2_get_iversion()->product_version_text());
    if (type_device.get_part_name().empty()) MODULE_INTERNAL_ERROR("Empty Part Name, cannot populate MSF files");
    sections->set_device(type_device.get_part_name());
    sections->set_icd_device(type_device.get_icd_device());
    sections->set_title("Untitled");
    sections->set_region_name(region.get_name());

    // The sections; a CRAM or ERAM section without the design stops the
    // filling.
    const POF_ITYPE_SECTORS& ids = sections->get_type_sectors();
    // The region is looked up for every CORE sector of the layout, so a layout with coordinates
    // beyond the region's grid stops here with the range error.
    for (std::int32_t i = 0; i < sections->get_sector_count(); ++i) {
        const POF_ITYPE_SECTOR_ID* id = ids.get_sector_id(i);
        POF_ISECTIONS* sector = sections->get_sector(i);
        if (id == nullptr || sector == nullptr || id->get_sector_type() != POF_SECTOR::CORE) continue;
        const std::int32_t x0 = id->get_x0();
        const std::int32_t x1 = id->get_x1();
        ASM2_IPR_REGION_SECTOR& rs = region_sector(region, x0, x1);
        // Without the design's sector the sector is filled as without the
        // design.
        const POF_ISECTIONS* design_sector =
            design != nullptr ? design->get_sector_by_id(POF_SECTOR::CORE, x0, x1, "N/A") : nullptr;
        // The layout decides which sections exist. A mask the region holds but the layout has no
        // section for is not written.
        for (POF_SECTION_KIND kind : sector->get_kinds()) {
            POF_ISECTION& section = *sector->get_section_by_kind(kind);
            const std::uint32_t size = section.get_num_bytes();
            if (kind == POF_SECTION::CRAM || kind == POF_SECTION::ERAM) {
                // Tested before the mask, so a layout with CRAM or ERAM sections cannot be used
                // without a design even where the sector has no mask.
                if (design_sector == nullptr)
                    MODULE_INTERNAL_ERROR("Missing full design SOF data required for PMSF generation");
                const ASMM_IMASK* mask = region_mask(rs, kind == POF_SECTION::CRAM ? IASMMDB::CRAM : IASMMDB::ERAM);
                // The section keeps what the new sections object gave it; design bits are not
                // copied for a sector without a mask.
                if (mask == nullptr) continue;
                const POF_ISECTION* bits = design_sector->get_section_by_kind(kind);
                const std::uint32_t bits_size = bits != nullptr ? bits->get_num_bytes() : 0;
                // Both sources are compared with the section before the loop, because it indexes
                // mask, design and output with the same byte number.
                if (bits_size != size) size_mismatch(kind_name(kind), x0, x1, size, bits_size);
                if (mask_bytes(*mask) != size) size_mismatch(kind_name(kind), x0, x1, size, mask_bytes(*mask));
                const std::uint8_t* m = mask->get_data();
                const std::uint8_t* d = bits->get_data();
                std::uint8_t* out = section.get_data();
                // Keeps the design bits that lie inside the region and clears the rest: mask 0xF0
                // with design 0x3C gives 0x30.
                for (std::uint32_t b = 0; b < size; ++b) out[b] = static_cast<std::uint8_t>(m[b] & d[b]);
            } else if (kind == POF_SECTION::CRAM_MASK || kind == POF_SECTION::ERAM_MASK) {
                const ASMM_IMASK* mask =
                    region_mask(rs, kind == POF_SECTION::CRAM_MASK ? IASMMDB::CRAM : IASMMDB::ERAM);
                // Without a mask the section stays as created. On reading, such a section is
                // accepted for a sector that lacks the mask as long as its bytes are zero.
                if (mask != nullptr) copy_mask(*mask, section, kind, x0, x1);
            } else if (design_sector != nullptr) {
                // PR masks are filled in only when the design has this sector. Without it the
                // sections stay as created and their kinds are not looked up, so the internal
                // error below cannot occur.
                const std::optional<std::int32_t> type = pr_mask_type_of(kind);
                if (!type) MODULE_INTERNAL_ERROR_F("Unsupported region pr mask section = %d", static_cast<int>(kind));
                const ASMM_IMASK* mask = pr_mask(region, rs, *type);
                if (mask != nullptr) copy_mask(*mask, section, kind, x0, x1);
            }
        }
    }

    // The virtual sections; the list refers to texts that live until the
    // sections object has copied them.
    const ASM2_BASE_REVISION* revision = region.get_revision_data();
    POF_VSECTIONS list;
    std::string security;
    // Mask files take the PR options and the security data; the design hash and the debug files go
    // into a PMSF only. The list is set here even when it is empty.
    if (design == nullptr) {
        if (revision != nullptr && !revision->pr_options.empty())
            list.add(POF_VSECTION("PR_OPTIONS", POF_VGROUP::T_OPTIONS, POF_VTYPE::OPTIONS_PARTIAL_RECONFIG,
                                  &revision->pr_options));
        if (const PRSEC_SECTORS* sec = file_region.get_security_data()) {
            // Serialized into `security`, which is declared outside this block because the list
            // entry points at the string until set_vsections has run.
            if (!sec->serialize(security))
                MODULE_INTERNAL_ERROR("Fail to serialize security data required for SMSF generation");
            list.add(POF_VSECTION("PR_SECURITY", POF_VGROUP::T_SECURITY, POF_VTYPE::SECURITY_PARTIAL_RECONFIG,
                                  &security));
        }
        sections->set_vsections(list);
    } else if (revision != nullptr) {
        // A PMSF for a region without revision data gets neither a design hash nor virtual
        // sections.
        sections->set_design_hash(revision->design_hash);
        if (!revision->pr_options.empty())
            list.add(POF_VSECTION("PR_OPTIONS", POF_VGROUP::T_OPTIONS, POF_VTYPE::OPTIONS_PARTIAL_RECONFIG,
                                  &revision->pr_options));
        if (!revision->scopewire_debug_files.empty())
            list.add(POF_VSECTION("SCOPEWIRE_DEBUG_FILES", POF_VGROUP::T_SCOPEWIRE_DEBUG,
                                  POF_VTYPE::SCOPEWIRE_GENERIC, &revision->scopewire_debug_files, 36));
        sections->set_vsections(list);
    }
    return sections;
}

// ---------------------------------------------------------------- hash

std::string asm2_pr_region_mask_hash(const POF_ISECTORS& sectors)
{
    // Holds pointers into the sections, not copies, so the sections object must stay unchanged
    // until the digest is done. Sectors are taken by index and sections by index within them; this
    // order is part of the result. Titles, names and virtual sections do not enter the hash.
    std::vector<std::pair<const std::uint8_t*, std::size_t>> data_list;
    for (std::int32_t i = 0; i < sectors.get_sector_count(); ++i) {
        const POF_ISECTIONS* sector = sectors.get_sector(i);
        if (sector == nullptr) continue;
        for (std::int32_t j = 0; j < sector->get_section_count(); ++j) {
            const POF_ISECTION* section = sector->get_section(j);
            if (section != nullptr) data_list.emplace_back(section->get_data(), section->get_num_bytes());
        }
    }
    // A digest over nothing would look like a valid hash, so an object without any section is an
    // internal error.
    if (data_list.empty()) MODULE_INTERNAL_ERROR("!data_list.empty()");

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) MODULE_INTERNAL_ERROR("ctx != nullptr");
    // Shared exit for the three digest steps: it reports the step, frees the context and gives the
    // empty text that callers test for. Each failing step must return through it, or the context
    // leaks.
    const auto fail = [ctx](const char* step, int value) {
        asm2_print_message(2, "    Error: %s failed - return_val:%d", step, value);
        EVP_MD_CTX_free(ctx);
        return std::string();
    };
    // When the test hook selects this step, the library is not called and 0, its failure value, is
    // used instead.
    int rv = s_hash_failure_step == 1 ? 0 : EVP_DigestInit_ex(ctx, EVP_sha384(), nullptr);
    if (rv == 0) return fail("EVP_DigestInit_ex", rv);
    for (const auto& [bytes, count] : data_list) {
        rv = s_hash_failure_step == 2 ? 0 : EVP_DigestUpdate(ctx, bytes, count);
        if (rv == 0) return fail("EVP_DigestUpdate", rv);
    }
    // Sized from the digest itself: SHA-384 gives 48 bytes, hence 96 hex digits in the text.
    std::vector<unsigned char> hash(static_cast<std::size_t>(EVP_MD_get_size(EVP_sha384())));
    unsigned int length = 0;
    rv = s_hash_failure_step == 3 ? 0 : EVP_DigestFinal_ex(ctx, hash.data(), &length);
    if (rv == 0) return fail("EVP_DigestFinal_ex", rv);
    EVP_MD_CTX_free(ctx);

    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(hash.size() * 2);
    // Runs from the last byte to the first, so the text is the digest in reversed byte order: if
    // hash[47] is 0xAB and hash[0] is 0x12, it starts with "AB" and ends with "12". Digits within
    // a byte keep their order. Comparing it with the output of another SHA-384 tool needs the
    // bytes turned round.
    for (std::size_t i = hash.size(); i-- > 0;) {
        text += kDigits[hash[i] >> 4];
        text += kDigits[hash[i] & 0xF];
    }
    asm2_print_message(2, "  HASH value: hash in bytes hash[0] ... hash[95]");
    // Prints 48 / 8 = 6 rows in digest order, which is the reverse of the text returned. The bound
    // i + 8 keeps a row from reading past the end.
    for (std::size_t i = 0; i + 8 <= hash.size(); i += 8)
        asm2_print_message(2, "    HASH value: %02X %02X %02X %02X %02X %02X %02X %02X", hash[i], hash[i + 1],
                           hash[i + 2], hash[i + 3], hash[i + 4], hash[i + 5], hash[i + 6], hash[i + 7]);
    asm2_print_message(2, "      HASH: hash_str: %s", text.c_str());
    return text;
}

// ---------------------------------------------------------------- grid form

bool asm2_pr_write_grid_file(ASM2_PR_FILE_REGION& file_region, ASM2_IDEVICE& device, const FIO_PATH& path, bool pmsf)
{
    // Answers false in two cases: silently, when a PR region has no security data yet and a mask
    // file is asked for, and with a posted message, when the file cannot be written. A layout,
    // size or hash problem is an internal error instead.
    ASM2_IPR_REGION& region = file_region.pr_region();
    // A PR region gets its SMSF once security sectors were attached.
    if (!pmsf && !region.get_mask_kinds().empty() && file_region.get_security_data() == nullptr) return false;
    // The name and the project are checked before the file is opened, so neither problem can leave
    // anything on disk.
    asm2_pr_check_mask_file_name(path);
    ASM2_ICHIP& project = project_of(device);
    const std::string full = path.fullpath();
    asm2_regions_debug_stream() << (pmsf ? "Write partial-masked SOF file " : "Write mask file ") << full << "\n";

    // The file is opened first: when it cannot be, nothing is built.
    std::unique_ptr<POF_ILAYOUT> layout;
    // Declared outside the callback so that the object that was written can be hashed afterwards,
    // without reading the file back.
    std::unique_ptr<POF_ISECTORS> sections;
    const bool written = write_replacing(path, true, [&](std::ostream& out) {
        layout = load_layout(region, *device.get_type_device(), pmsf ? "pmsf" : "msf");
        // The PMSF takes the design's bits from the device's sectors.
        sections = asm2_pr_build_mask_file(file_region, device, pmsf ? device.get_sectors() : nullptr, *layout);
        return write_with_layer(*sections, out);
    });
    if (!written) return false;

    // Computed after the file has taken its final name, so the project receives a hash only for a
    // file that was really written.
    const std::string hash = asm2_pr_region_mask_hash(*sections);
    if (hash.empty()) MODULE_INTERNAL_ERROR_F("Failed to compute the region mask hash of %s", full.c_str());
    // The hash of a PMSF is recorded under the file's base name, so several regions can each have
    // one; the mask file's hash is set on the project without a name.
    if (pmsf)
        project.set_region_mask_hash(path.base_name().c_str(), hash.c_str());
    else
        project.set_mask_hash(hash.c_str());
    // Both objects are released before the dumps, which load a layout and build sections of their
    // own.
    sections.reset();
    layout.reset();
    // The setting is tested first, so the region's turn for dumps is not used up while dumping is
    // off.
    if (cfg_is_on("asm2_pr_dump_masks", false) && file_region.take_dumps_turn())
        write_grid_dumps(file_region, device, path);
    return true;
}

namespace {

// A grid-form mask file read through the section-file layer into a new
// sections object of the device's "pmsf" or "msf" layout: null with
// `error` empty when the file cannot be opened, null with the reason in
// `error` when the layer refuses its contents.
std::unique_ptr<POF_ISECTORS> read_grid_sections(const ASM2_ITYPE_DEVICE& type_device, const std::string& full,
                                                 bool pmsf, std::string& error)
{
    // Emptied first because callers tell the two kinds of failure apart by whether this text is
    // empty.
    error.clear();
    VTL_ZIFSTREAM in(full.c_str(), 33, nullptr, 16);
    // Returns with `error` still empty, the sign for a file that could not be opened.
    if (in.fail()) return nullptr;
    std::unique_ptr<POF_ILAYOUT> layout = asm2_device2_read_layout(
        asm2_device2_layout_path(type_device.get_family(), type_device.get_device_name(), pmsf ? "pmsf" : "msf"));
    std::unique_ptr<POF_ISECTORS> sections = new_sections(*layout);
    std::unique_ptr<POF_IINPUT_TRANSPORT> transport(pof_get_transport_factory()->create_input(in));
    if (!pof_get_io_factory()->read(*transport, *sections, nullptr, 0, &error)) {
        // Supplies a reason when the layer gave none; with an empty text the failure would be
        // taken for a file that could not be opened.
        if (error.empty()) error = "the contents are not a mask file";
        return nullptr;
    }
    // The stream's text stops early on corrupt or truncated compressed
    // data; what was read is not the file.
    if (in.read_failed()) {
        error = "the compressed data is corrupt or truncated";
        return nullptr;
    }
    return sections;
}

}  // namespace

// Turns the two failures of read_grid_sections into different outcomes: a file that cannot be
// opened posts a message and gives null, while refused contents are an internal error. Callers
// therefore handle null only as "not opened".
std::unique_ptr<POF_ISECTORS> asm2_pr_read_grid_sections(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path,
                                                         bool pmsf)
{
    const std::string full = path.fullpath();
    std::string error;
    std::unique_ptr<POF_ISECTORS> sections = read_grid_sections(type_device, full, pmsf, error);
    if (sections) return sections;
    if (error.empty()) {
        asm2_post_message(EASM2_ASM2_FAILED_TO_READ_FILE(full), nullptr);
        return nullptr;
    }
    MODULE_INTERNAL_ERROR_F("Failed to read mask file: %s", (full + ": " + error).c_str());
}

// Reads a grid file into the region and hands the sections object to the caller, who must delete
// it. Works in two passes over the CORE sectors, first comparing and then loading. Null means that
// the file could not be opened, and the region is then unchanged.
POF_ISECTORS* asm2_pr_read_grid_file(ASM2_PR_FILE_REGION& file_region, const ASM2_ITYPE_DEVICE& type_device,
                                     const FIO_PATH& path, bool pmsf)
{
    ASM2_IPR_REGION& region = file_region.pr_region();
    std::unique_ptr<POF_ISECTORS> sections = asm2_pr_read_grid_sections(type_device, path, pmsf);
    if (!sections) return nullptr;

    // Everything is checked before the region changes.
    for_core_sectors(*sections, [&](const POF_ISECTIONS& sector, std::int32_t x0, std::int32_t x1) {
        ASM2_IPR_REGION_SECTOR& rs = region_sector(region, x0, x1);
        for (POF_SECTION_KIND kind : sector.get_kinds()) {
            const POF_ISECTION& section = *sector.get_section_by_kind(kind);
            const READ_TARGET target = read_target(region, rs, kind);
            // Zeros for a mask the sector lacks are what a writer leaves in such a section, so
            // they pass; a set bit would have no place to go and is refused.
            if (target.absent && !all_zero(section.get_data(), section.get_num_bytes()))
                MODULE_INTERNAL_ERROR_F("Unexpected %s section in CORE sector (%d, %d)", kind_name(kind).c_str(), x0,
                                        x1);
            // This is the check load_mask relies on in the second pass, where the section's bytes
            // are read without a further size test.
            if (target.mask != nullptr && mask_bytes(*target.mask) != section.get_num_bytes())
                size_mismatch(kind_name(kind), x0, x1, section.get_num_bytes(), mask_bytes(*target.mask));
        }
    });
    std::unique_ptr<PRSEC_SECTORS> security;
    bool has_security = false;
    const POF_IVSECTIONS& vsections = sections->get_vsections();
    // Security data is parsed here, ahead of the loading pass, so that broken data stops the read
    // before the region changes. If several sections match, the last one that could be parsed is
    // kept.
    for (std::uint64_t i = 0; i < vsections.size(); ++i) {
        const POF_IVSECTION& v = vsections.get(i);
        if (v.get_group() != POF_VGROUP::T_SECURITY || v.get_type() != POF_VTYPE::SECURITY_PARTIAL_RECONFIG) continue;
        std::unique_ptr<PRSEC_SECTORS> parsed = parse_security_data(v.get_data());
        // Null means that the data is unavailable on this host; the masks are still loaded and the
        // region keeps the security data it had.
        if (!parsed) continue;
        security = std::move(parsed);
        has_security = true;
    }

    // Repeats the walk of the first pass with the same targets. Absent and ignored sections have a
    // null mask and are skipped.
    for_core_sectors(*sections, [&](const POF_ISECTIONS& sector, std::int32_t x0, std::int32_t x1) {
        ASM2_IPR_REGION_SECTOR& rs = region_sector(region, x0, x1);
        for (POF_SECTION_KIND kind : sector.get_kinds()) {
            const READ_TARGET target = read_target(region, rs, kind);
            if (target.mask != nullptr) load_mask(*target.mask, sector.get_section_by_kind(kind)->get_data());
        }
    });
    file_region.set_region_name(sections->get_region_name());
    // Handed over only when something was parsed, so a file without security data does not replace
    // the region's own with null.
    if (has_security) file_region.take_security_data(std::move(security));
    // The unique_ptr gives up the object here; from now on the caller is responsible for it.
    return sections.release();
}

// ---------------------------------------------------------------- legacy form

namespace {

// Links a legacy section id to the region's mask. The pointer does not own the mask and is null
// where the sector lacks it; the name is used in messages.
struct LEGACY_MASK {
    std::uint32_t id;
    std::string name;
    ASMM_IMASK* mask;
    std::int32_t type;  // -1 for the CRAM and ERAM masks
};

// The masks of a legacy file in order: CRAM, ERAM, then the region's PR
// mask types ascending.
std::vector<LEGACY_MASK> legacy_masks(ASM2_IPR_REGION& region)
{
    // The legacy form knows one sector, so only (0, 0) is looked at. The writer and the loader
    // both use this list, which keeps ids and masks paired the same way in both directions.
    ASM2_IPR_REGION_SECTOR& sector = *region.get_pr_sector(0, 0);
    std::vector<LEGACY_MASK> masks{{IASMMDB::CRAM, "CRAM", region_mask(sector, IASMMDB::CRAM), -1},
                                   {IASMMDB::ERAM, "ERAM", region_mask(sector, IASMMDB::ERAM), -1}};
    // A region that carries a type without a legacy id ends in an internal error here, before a
    // file is written or a mask is loaded.
    for (ASM2_PR_MASK_TYPE type : region.get_mask_kinds())
        masks.push_back({legacy_mask_id(type), asm2_pr_mask_type_name(type), pr_mask(region, sector, type), type});
    return masks;
}

// Collects what a legacy file needs, its metadata and mask sections, and leaves the writing to the
// caller.
void fill_legacy(ASM2_IPR_REGION& region, const ASM2_ITYPE_DEVICE& type_device, PGMIO_LEGACY_METADATA& metadata,
                 PGMIO_LEGACY_MASK_DATA& mask_data)
{
    metadata.creator = asm2_get_iversion()->product_version_text();
    if (type_device.get_part_name().empty()) MODULE_INTERNAL_ERROR("Empty Part Name, cannot generate MSF");
    metadata.device = type_device.get_part_name();
    metadata.icd_device = type_device.get_icd_device();
    metadata.icd_version = type_device.get_icd_version();
    metadata.comment = "Untitled";
    if (const ASM2_BASE_REVISION* revision = region.get_revision_data()) {
        if (!revision->scopewire_debug_files.empty()) metadata.debug_files = revision->scopewire_debug_files;
        // An empty list has no id to write (its text form is what the
        // written-file report shows).
        if (!revision->pr_bitstream_ids.empty()) {
            const std::uint64_t first = revision->pr_bitstream_ids.front();
            // The upper half of the first id decides the form: 0xFFFFFFFF00001234 has all ones
            // there, so just the lower half, 0x00001234, is stored as a single 32-bit id. With any
            // other upper half the whole list is stored in 64-bit form.
            if ((first >> 32) == 0xFFFFFFFFu)
                metadata.set_pr_bitstream_id(static_cast<std::uint32_t>(first));
            else
                metadata.set_pr_bitstream_ids(revision->pr_bitstream_ids);
        }
    }
    mask_data.name = region.get_name();
    for (const LEGACY_MASK& m : legacy_masks(region)) {
        // A mask the sector lacks gets no section at all, unlike the grid form, where the layout
        // fixes which sections exist.
        if (m.mask == nullptr) continue;
        if (!mask_data.add_section(m.id, m.mask->get_width(), 0, m.mask->get_data()))
            MODULE_INTERNAL_ERROR_F("Cannot add the %s mask of width %d", m.name.c_str(),
                                    static_cast<int>(m.mask->get_width()));
    }
}

// Checks, then loads the masks of a legacy file into the region.
void load_legacy_masks(ASM2_PR_FILE_REGION& file_region, const PGMIO_LEGACY_MASK_DATA& mask_data,
                       const std::string& full)
{
    // The first loop only compares and may stop with an internal error; the second loop changes
    // the masks. Keeping them apart means a mismatch in the last section cannot leave earlier
    // masks already replaced.
    ASM2_IPR_REGION& region = file_region.pr_region();
    const std::vector<LEGACY_MASK> masks = legacy_masks(region);
    for (const LEGACY_MASK& m : masks) {
        const PGMIO_LEGACY_MASK_DATA::SECTION* section = mask_data.find_section(m.id);
        // A missing section is no error at this stage; the second loop reports it for PR masks.
        if (section == nullptr) continue;
        // There is no mask to load into, so the section is tolerated only when all its bytes are
        // zero.
        if (m.mask == nullptr) {
            if (!all_zero(section->bytes.data(), section->bytes.size()))
                MODULE_INTERNAL_ERROR_F("Unexpected %s section in CORE sector (%d, %d)", m.name.c_str(), 0, 0);
            continue;
        }
        // Widths are compared in bits, stricter than the byte counts of the grid form: 10 and 12
        // bits both take 2 bytes but do not match here.
        if (section->width != m.mask->get_width())
            MODULE_INTERNAL_ERROR_F("Inconsistent MSF section %s: Expected %d, Read %d.", m.name.c_str(),
                                    static_cast<int>(m.mask->get_width()), static_cast<int>(section->width));
    }
    for (const LEGACY_MASK& m : masks) {
        const PGMIO_LEGACY_MASK_DATA::SECTION* section = mask_data.find_section(m.id);
        // When a PR mask has no section, a message is posted and the region's own mask keeps its
        // bits; for CRAM and ERAM, whose type is -1, this happens without a message.
        if (section != nullptr) {
            if (m.mask != nullptr) load_mask(*m.mask, section->bytes.data());
        } else if (m.type >= 0) {
            asm2_regions_debug_stream() << "Missing " << m.type << " mask in reference PR mask file\n";
            asm2_post_message(EASM2_ASM2_PR_MISSING_MASK(full), nullptr);
        }
    }
    file_region.set_region_name(mask_data.name);
}

}  // namespace

bool asm2_pr_write_legacy_file(ASM2_PR_FILE_REGION& file_region, ASM2_IDEVICE& device, const FIO_PATH& path,
                               bool pmsf)
{
    // Unlike the grid form this records no hash in the project and does not go through
    // write_replacing: the image library is given the target's path.
    ASM2_IPR_REGION& region = file_region.pr_region();
    asm2_pr_check_mask_file_name(path);
    const std::string full = path.fullpath();
    asm2_regions_debug_stream() << (pmsf ? "Write partial-masked SOF file " : "Write mask file ") << full << "\n";
    PGMIO_LEGACY_METADATA metadata;
    PGMIO_LEGACY_MASK_DATA mask_data;
    // Filled before the library is called, so an internal error over a mask or a missing part name
    // comes before any output.
    fill_legacy(region, *device.get_type_device(), metadata, mask_data);
    const PGMIO_ILEGACY_IO& io = pgmio_pof2_get_factory()->get_legacy_io();
    std::string error;
    bool written = false;
    if (pmsf) {
        const PGMIO_IPOF2_DATA* image = device.get_pof2_data();
        // A PMSF combines the masks with the design's image, so the device must already hold one;
        // a plain mask file does not need it.
        if (image == nullptr) MODULE_INTERNAL_ERROR("device.get_pof2_data() != NULL");
        written = io.write_partial(full, metadata, *image, mask_data, &error);
    } else {
        written = io.write(full, metadata, mask_data, &error);
    }
    if (!written) return failed_to_write(full, error);
    if (cfg_is_on("asm2_pr_dump_masks", false) && file_region.take_dumps_turn()) write_legacy_dumps(region, path);
    return true;
}

namespace {

// What a legacy mask file holds: the masks, and for a PMSF its image.
struct LEGACY_FILE {
    PGMIO_LEGACY_MASK_DATA mask_data;
    // Both pointers stay null for a plain mask file, whose metadata is read into a local object
    // and dropped.
    std::unique_ptr<PGMIO_IPOF2_DATA> data;
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata;
};

// The legacy file at `full` read whole through the image library: false
// with `error` empty when it cannot be opened, false with the reason in
// `error` when the library refuses its contents.
bool read_legacy_file(const std::string& full, bool pmsf, LEGACY_FILE& file, std::string& error)
{
    error.clear();
    {
        // Opened and closed again only to learn whether the file can be opened; `error` stays
        // empty if not. The library then opens it by name, so its failures can be put down to the
        // contents.
        std::tolvane_ifstream probe(full, 33, 64);
        if (probe.fail()) return false;
    }
    const PGMIO_ILEGACY_IO& io = pgmio_pof2_get_factory()->get_legacy_io();
    bool read = false;
    if (!pmsf) {
        PGMIO_LEGACY_METADATA metadata;
        read = io.read(full, metadata, file.mask_data, &error);
    } else {
        std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
        // The struct takes ownership of both objects before the read, so they are freed if the
        // library refuses the file.
        file.data.reset(pof2->create_data());
        file.metadata.reset(pof2->create_metadata());
        read = io.read_partial(full, *file.metadata, *file.data, file.mask_data, &error);
    }
    // Guarantees a reason for refused contents, since an empty text means "could not be opened" to
    // the callers.
    if (!read && error.empty()) error = "the contents are not a mask file";
    return read;
}

}  // namespace

// Null alone does not mean failure here: a plain mask file also gives null after its masks were
// loaded, because only a PMSF has an image to return. A file that cannot be opened is marked by
// the posted message, and refused contents are an internal error.
POF_ISECTORS* asm2_pr_read_legacy_file(ASM2_PR_FILE_REGION& file_region, const FIO_PATH& path, bool pmsf)
{
    const std::string full = path.fullpath();
    LEGACY_FILE file;
    std::string error;
    if (!read_legacy_file(full, pmsf, file, error)) {
        if (!error.empty()) MODULE_INTERNAL_ERROR_F("Failed to read mask file: %s", (full + ": " + error).c_str());
        asm2_post_message(EASM2_ASM2_FAILED_TO_READ_FILE(full), nullptr);
        return nullptr;
    }
    // Reached only once the whole file has been read, so a truncated or refused file does not
    // touch the region.
    load_legacy_masks(file_region, file.mask_data, full);
    if (!pmsf) return nullptr;
    // Both objects leave the struct here, so its destructor no longer frees them.
    return asm2_sectors_data_new(file.data.release(), file.metadata.release());
}

// Tries to read a file and answers why it cannot be used, or an empty text when it can. It posts
// no message and loads nothing into a region; what was read is discarded. Only the file itself is
// judged, not whether its masks fit a particular region.
std::string asm2_pr_mask_file_refusal(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path, bool pmsf)
{
    const std::string full = path.fullpath();
    std::string error;
    bool read = false;
    // The family chooses the file form: "brenic" is read as a legacy file, all others as a grid
    // file with the device's own layout.
    if (type_device.get_family() == "brenic") {
        LEGACY_FILE file;
        read = read_legacy_file(full, pmsf, file, error);
    } else {
        read = read_grid_sections(type_device, full, pmsf, error) != nullptr;
    }
    if (read) return {};
    if (!error.empty()) return error;
    // Not opened: the system's reason, asked again.
    std::FILE* again = std::fopen(full.c_str(), "rb");
    const int reason = again == nullptr ? errno : 0;
    if (again != nullptr) std::fclose(again);
    // A reason of 0 means that the second attempt succeeded, for example because the file has
    // appeared meanwhile; the text then carries no system reason. Otherwise it reads like "cannot
    // be opened (No such file or directory)".
    return "cannot be opened" + (reason != 0 ? " (" + std::string(std::strerror(reason)) + ")" : std::string());
}
