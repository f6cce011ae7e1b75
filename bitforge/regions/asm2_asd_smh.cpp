// The sensitivity data of the ASD regions: the SMH data placed by the
// device's SMH description (every family but Brenic) or written with a
// header and a region list (Brenic), the sensitivity report and the SEU
// sensitivity ID.
#include "basekit/basekit.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_util.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_version.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pgmio_pof2.h"
#include "pathworks/pathworks.h"
#include "sectionfile/pof_smh.h"
#include "support/module_support.h"

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The largest ASD region id the SMH data of these families supports.
constexpr int kMaxAsdRegionId = 32;

// The share of a count in the device's CRAM bits, rounded; at least 1 when
// the design has sensitive bits at all, 0 on a device without CRAM bits.
int percentage(std::uint64_t count, std::uint64_t design_bits, std::uint64_t device_bits)
{
    // The early return keeps the division below away from a zero divisor, whose infinite or NaN
    // result has no defined conversion to int.
    if (device_bits == 0) return 0;
    // Adding 0.5 before the cast truncates turns it into rounding to the nearest: 3 bits of 200
    // give 1.5 + 0.5 = 2, and 2 of 1000 give 0.2 + 0.5, cut to 0.
    auto percent = static_cast<int>(static_cast<double>(count) * 100.0 / static_cast<double>(device_bits) + 0.5);
    // The test is on the design's bits, not on the count, so a region with a count of 0 also shows
    // 1% as soon as the design has a sensitive bit.
    if (percent == 0 && design_bits != 0) percent = 1;
    return percent;
}

// A failed SMH write: the user message with the file's path and the
// layer's reason.
std::uint32_t smh_write_failed(const std::string& path, const std::string& reason)
{
    asm2_post_message(EASM2_ASM2_FAILED_TO_WRITE_FILE(path, reason), nullptr);
    return PGMIO_ISMH_WRITER::kNoSensitivityId;
}

// Calls `visit` (store sector index, its image-0 sector, x, y) for every
// CORE sector of an SMH store that is in use.
template <typename VISIT>
void for_core_smh_sectors(const POF_ISMH_SECTORS& store, VISIT visit)
{
    // Only image 0 is looked at to decide whether a sector is in use; visitors that need another
    // image fetch it themselves by the index s. A visitor answering false ends the walk, but the
    // caller is not told, so it must keep its own sign of failure.
    for (std::int32_t s = 0; s < store.get_sector_count(); ++s) {
        const POF_ISECTIONS* sector = store.get_sector(s, 0);
        if (sector == nullptr || !sector->is_in_use() || sector->get_id().get_sector_type() != POF_SECTOR::CORE)
            continue;
        if (!visit(s, *sector, sector->get_id().get_x0(), sector->get_id().get_x1())) return;
    }
}

// A description that cannot be read, or that does not fit the device: the
// reason on the debug channel, the user message with the file's path; no
// SMH data are written.
std::uint32_t smh_description_refused(const std::string& path, const std::string& reason)
{
    asm2_print_message(0, "%s", reason.c_str());
    asm2_post_message(EASM2_ASM2_FAILED_TO_READ_FILE(path), nullptr);
    return PGMIO_ISMH_WRITER::kNoSensitivityId;
}

}  // namespace

std::string asm2_asd_smh_meta_path(const std::string& device_name, const std::string& family)
{
    // The concatenation below needs a non-null node, so a new family needs its own branch here
    // before its sets can produce sensitivity data.
    const char* node = nullptr;
    if (family == "varlo")
        node = "/14nm/";
    else if (family == "teskar")
        node = "/10nm/";
    else
        MODULE_INTERNAL_ERROR_F("Invalid family %s", family.c_str());
    return gen_get_device_db_fullpath() + node + device_name + "/smh_meta.pb";
}

std::unique_ptr<POF_ISMH_DESCRIPTION> asm2_asd_read_smh_description(const std::string& path, std::string& reason)
{
    // Only a regular file of at most a layout's bound is read.
    std::string bytes;
    // Clearing first lets the emptiness test after a failed read tell whether the reader gave a
    // reason of its own.
    reason.clear();
    if (!fio_read_input_file(path, POF_IIO_FACTORY::kMaxLayoutBytes, bytes, reason)) {
        if (reason.empty()) reason = path + ": cannot be opened";
        return nullptr;
    }
    std::string error;
    std::unique_ptr<POF_ISMH_DESCRIPTION> description(pof_get_io_factory()->parse_smh_description(bytes, 1, &error));
    // The parser sees only bytes and cannot name the file, so the path is put in front of its
    // error here.
    if (!description) reason = path + ": " + error;
    return description;
}

// ---------------------------------------------------------------- every family but Brenic

std::uint32_t ASM2_ASD_REGIONS2::generate_smh(ASM2_IDEVICE& device, const FIO_PATH& output)
{
    // The order matters: the description is read, region ids are checked, the store is created and
    // compared with the device, and only then are masks copied in. The totals and the data are
    // taken from the filled store, so they must come after fill_smh_images.
    const ASM2_ITYPE_DEVICE* type_device = device.get_type_device();
    MODULE_ASSERT(type_device != NULL);
    const std::string& device_name = type_device->get_device_name();
    const std::string path = asm2_asd_smh_meta_path(device_name, type_device->get_family());
    // A device without a description file is not treated as a user-visible error: it leaves one
    // debug line and no message, unlike a file that exists but cannot be used.
    if (path.empty() || !FIO_FILE_SYSTEM::exists(FIO_PATH(path))) {
        asm2_regions_debug_stream() << "Missing SMH description file for " << device_name << " Fenwyx device\n";
        return PGMIO_ISMH_WRITER::kNoSensitivityId;
    }
    std::string reason;
    std::unique_ptr<POF_ISMH_DESCRIPTION> description = asm2_asd_read_smh_description(path, reason);
    if (!description) return smh_description_refused(path, reason);

    // Region id 0 gets no image, so ids 0, 1 and 2 make a store of two images. The same skip is
    // repeated wherever images are numbered, and all these places must agree.
    int n_images = 0;
    for (const ASM2_ASD_REGION& region : m_regions) {
        const int id = region.get_region_id();
        if (id == 0) continue;
        ++n_images;
        // Id 32 is still accepted and 33 is refused, before a store is created.
        if (id > kMaxAsdRegionId) {
            asm2_post_message(EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID(id, kMaxAsdRegionId), nullptr);
            return PGMIO_ISMH_WRITER::kNoSensitivityId;
        }
    }
    std::unique_ptr<POF_ISMH_SECTORS> smh_sectors(pof_get_io_factory()->create_smh_sectors(*description, n_images));
    if (!smh_sectors) MODULE_INTERNAL_ERROR("smh_sectors");
    // The reason from this check names only the sector, so the path is added here; the reader's
    // reasons above already go through as they are.
    if (!check_smh_sectors(*smh_sectors, reason)) return smh_description_refused(path, path + ": " + reason);
    fill_smh_images(*smh_sectors);

    const POF_ISMH* smh = smh_sectors->get_smh();
    if (smh == nullptr) MODULE_INTERNAL_ERROR("smh");
    const std::string data = smh->get_data();
    // The report precedes the write, so the percentages are given even when writing the file then
    // fails.
    report_sensitivity(*smh, n_images);

    const PGMIO_ISMH_WRITER& writer = pgmio_pof2_get_factory()->get_smh_writer();
    const std::string base = output.fullpath();
    reason.clear();
    if (!writer.write(base, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &reason))
        return smh_write_failed(writer.get_path(base), reason);
    asm2_post_message(IASM2_ASM2_ASD_DATA_SIZE(static_cast<int>(data.size())), nullptr);
    // Neither object is needed from here on: the bytes were written from a separate string, and
    // the id below comes from the sensitivity record of the device's sectors.
    smh_sectors.reset();
    description.reset();

    POF_ISECTORS* sof = device.get_sectors();
    if (sof == nullptr) return 0;
    const std::optional<POF_SENSITIVITY_RECORD> record = sof->get_sensitivity_record();
    return record ? record->id : 0;
}

// The comparison runs both ways: first each CORE sector of the store is looked up in the device
// and its coordinates noted, then the device's grid is walked for masked sectors that the store
// did not mention.
bool ASM2_ASD_REGIONS2::check_smh_sectors(const POF_ISMH_SECTORS& smh_sectors, std::string& reason) const
{
    // The reason doubles as the failure flag, since the walk over the store returns nothing; a
    // leftover text from the caller would be taken for a refusal.
    reason.clear();
    // The regions share the device's grid of core sectors; any region with
    // an image shows it.
    const ASM2_ASD_REGION* region = nullptr;
    for (const ASM2_ASD_REGION& r : m_regions)
        if (r.get_region_id() != 0) {
            region = &r;
            break;
        }
    // With only region 0, or no images, there is nothing to fill, so any description fits.
    if (region == nullptr || smh_sectors.get_n_images() == 0) return true;
    // Coordinates outside the region's grid make this lookup throw std::out_of_range, which both
    // callers below catch; a sector without a type counts as having no mask.
    auto mask_of = [region](std::uint32_t x, std::uint32_t y) -> const ASMM_IMASK* {
        const ASM2_IREGION_SECTOR* sector = region->get_sector(IASMMDB::CORE, x, y);
        return sector->get_type_sector() ? sector->get_mask(IASMMDB::CRAM) : nullptr;
    };
    std::set<std::pair<std::int32_t, std::int32_t>> described;
    for_core_smh_sectors(smh_sectors, [&](std::int32_t, const POF_ISECTIONS& sector, std::int32_t x, std::int32_t y) {
        const std::string where = "sector CORE(" + std::to_string(x) + "," + std::to_string(y) + ")";
        const ASMM_IMASK* mask = nullptr;
        try {
            // A negative coordinate would turn into a huge unsigned index, so it is sent down the
            // same path as one beyond the grid.
            if (x < 0 || y < 0) throw std::out_of_range(where);
            mask = mask_of(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        } catch (const std::out_of_range&) {
            reason = where + " is not a core sector of the device";
            return false;
        }
        for (POF_SECTION_KIND kind : sector.get_kinds()) {
            const POF_ISECTION& section = *sector.get_section_by_kind(kind);
            if (kind != POF_SECTION::CRAM) {
                reason = where + " holds a section " + section.get_type().get_name() + "; SMH data hold CRAM only";
                return false;
            }
            // Widths are in bits and sections in bytes, so the width is rounded up: 12 bits need
            // (12 + 7) / 8 = 2 bytes. Without a mask there is no size to compare.
            if (mask != nullptr && (mask->get_width() + 7) / 8 != section.get_num_bytes()) {
                reason = where + " holds " + std::to_string(section.get_num_bytes()) + " CRAM bytes, the device " +
                         std::to_string((mask->get_width() + 7) / 8);
                return false;
            }
        }
        described.emplace(x, y);
        return true;
    });
    if (!reason.empty()) return false;
    const ASMMDB_ITYPE_DEVICE& type = region->get_type_device();
    for (std::uint32_t x = 0; x < type.get_num_x0(); ++x)
        for (std::uint32_t y = 0; y < type.get_num_x1(); ++y) {
            const ASMM_IMASK* mask = nullptr;
            try {
                mask = mask_of(x, y);
            } catch (const std::out_of_range&) {
                // A grid position the region does not hold cannot have a mask, so the description
                // need not mention it.
                continue;
            }
            // If the device has masks at (0,0) and (1,0) and the store describes only (0,0), the
            // walk stops here at (1,0).
            if (mask != nullptr && described.count({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}) == 0) {
                reason = "no CRAM of sector CORE(" + std::to_string(x) + "," + std::to_string(y) + ") of the device";
                return false;
            }
        }
    return true;
}

void ASM2_ASD_REGIONS2::fill_smh_images(POF_ISMH_SECTORS& smh_sectors) const
{
    for_core_smh_sectors(smh_sectors, [&](std::int32_t s, const POF_ISECTIONS& sector, std::int32_t x, std::int32_t y) {
        const std::vector<POF_SECTION_KIND> kinds = sector.get_kinds();
        // The image count restarts for each sector and advances only for regions with an id other
        // than 0. With ids 0, 3 and 5, region 3 fills image 0 and region 5 image 1 in every sector
        // visited.
        std::int32_t image = 0;
        for (const ASM2_ASD_REGION& region : m_regions) {
            if (region.get_region_id() == 0) continue;
            if (x < 0 || y < 0) MODULE_INTERNAL_ERROR_F("Unsupported SMH sector CORE(%d,%d)", x, y);
            const ASM2_IREGION_SECTOR* region_sector;
            // check_smh_sectors has already refused such coordinates with a user message, so
            // meeting them here is an internal error.
            try {
                region_sector = region.get_sector(IASMMDB::CORE, static_cast<std::uint32_t>(x),
                                                  static_cast<std::uint32_t>(y));
            } catch (const std::out_of_range&) {
                MODULE_INTERNAL_ERROR_F("Unsupported SMH sector CORE(%d,%d)", x, y);
            }
            // The store must have been created with as many images as there are regions with a
            // nonzero id, as generate_smh counts them.
            if (image >= smh_sectors.get_n_images()) MODULE_INTERNAL_ERROR("image < smh_sectors->get_n_images()");
            POF_ISECTIONS* target = smh_sectors.get_sector(s, image);
            MODULE_ASSERT(target != NULL);
            // The kinds come from image 0, and each other image must hold the same sections.
            for (POF_SECTION_KIND kind : kinds) {
                POF_ISECTION* section = target->get_section_by_kind(kind);
                MODULE_ASSERT(section != NULL);
                if (kind != POF_SECTION::CRAM)
                    MODULE_INTERNAL_ERROR_F("Unknown SMH section = %s", section->get_type().get_name().c_str());
                const ASMM_IMASK* mask =
                    region_sector->get_type_sector() ? region_sector->get_mask(IASMMDB::CRAM) : nullptr;
                if (mask != nullptr) asm2_regions_copy_mask(*mask, *section, kind, x, y);
            }
            ++image;
        }
        return true;
    });
    // This loop has to skip and count regions exactly as the one above, or an image would carry
    // another region's id.
    std::int32_t image = 0;
    for (const ASM2_ASD_REGION& region : m_regions)
        if (region.get_region_id() != 0) smh_sectors.tag_image(image++, region.get_region_id());
}

void ASM2_ASD_REGIONS2::report_sensitivity(const POF_ISMH& smh, int n_images) const
{
    const std::uint64_t design_bits = smh.get_design_sensitive_bits();
    const std::uint64_t device_bits = smh.get_device_cram_bits();
    std::ostream& debug = asm2_regions_debug_stream();
    debug << "The design has " << design_bits << " sensitive bits out of " << device_bits;
    // The debug line begun above is left open, and each branch completes it.
    if (n_images > 1) {
        debug << " device CRAM bits, with some bits shared across the " << n_images << " ASD regions:\n";
        std::unique_ptr<MSG_I> total(IASM2_ASM2_ASD_SENSITIVITY_PERCENT_TOTAL(
            percentage(design_bits, design_bits, device_bits), n_images));
        std::int32_t image = 0;
        for (const ASM2_ASD_REGION& region : m_regions) {
            if (region.get_region_id() == 0) continue;
            // The image number follows the order used by fill_smh_images, which keeps each count
            // with its region's id.
            const std::uint64_t bits = smh.get_sensitive_bits(image++);
            debug << "   " << bits << " bits are sensitive for ASD region " << region.get_region_id() << "\n";
            // Regions may share bits, so these percentages need not add up to the total.
            total->add_msg(IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT(percentage(bits, design_bits, device_bits),
                                                                     region.get_region_id()));
        }
        total->post();
    } else {
        debug << " device CRAM bits\n";
        asm2_post_message(IASM2_ASM2_ASD_SENSITIVITY_PERCENT(percentage(design_bits, design_bits, device_bits)),
                          nullptr);
    }
}

// ---------------------------------------------------------------- Brenic

std::uint32_t ASM2_ASD_REGIONS::generate_smh(ASM2_IDEVICE& device, const FIO_PATH& output)
{
    // This variant uses no description: it hands the masks to the writer with a header and the
    // device's image, and the writer itself returns the id.
    ASM2_PROFILE_BIN bin("generate_smh");
    const ASM2_ITYPE_DEVICE* type_device = device.get_type_device();
    MODULE_ASSERT(type_device != NULL);
    const PGMIO_ISMH_WRITER& writer = pgmio_pof2_get_factory()->get_smh_writer();

    PGMIO_SMH_HEADER header;
    header.product = asm2_get_iversion()->product_version_text();
    header.part = type_device->get_part_name();
    if (header.part.empty()) MODULE_INTERNAL_ERROR("Empty Part Name, cannot generate MSF");
    header.icd_device = type_device->get_icd_device();
    header.icd_version = type_device->get_icd_version();
    header.design = "Untitled";

    const ASM2_NSPACES& nspaces = type_device->get_core_nspaces();
    const auto cram = nspaces.find(IASMMDB::CRAM);
    if (cram == nspaces.end()) MODULE_INTERNAL_ERROR("Missing CRAM nspace of the core sector");
    const std::uint32_t data_bits = cram->second.get_data_width();
    const std::uint32_t addresses = cram->second.get_add_width();
    // Widening before the multiplication avoids a 32-bit wrap: 65536 by 65536 would otherwise give
    // 0.
    const std::uint64_t bits = std::uint64_t{data_bits} * addresses;

    PGMIO_SMH_REGION_LIST regions(m_regions.size());
    // One zeroed buffer stands in for the mask of any region without one, sized in whole bytes: 30
    // bits take 4.
    const std::vector<std::uint8_t> empty((bits + 7) / 8);
    // Region id 0 is not skipped here, so the list has an entry for each region of the set.
    for (const ASM2_ASD_REGION& region : m_regions) {
        const ASM2_IREGION_SECTOR& sector = *region.get_sector(IASMMDB::CORE, 0, 0);
        const ASMM_IMASK* mask = sector.get_type_sector() ? sector.get_mask(IASMMDB::CRAM) : nullptr;
        // The list receives a bare pointer without a length, so the mask must have the expected
        // byte count before it is passed on. Comparing bytes lets widths of 29 and 30 bits match.
        if (mask != nullptr && (mask->get_width() + 7) / 8 != (bits + 7) / 8)
            MODULE_INTERNAL_ERROR_F("Size mismatch in CRAM of CORE sector (0, 0): section %d bytes, data %d bytes",
                                    static_cast<int>((bits + 7) / 8), static_cast<int>((mask->get_width() + 7) / 8));
        if (!regions.add(IASMMDB::CRAM, data_bits, addresses, region.get_region_id(),
                         mask ? mask->get_data() : empty.data()))
            MODULE_INTERNAL_ERROR_F("Cannot add ASD region %d to the SMH data", region.get_region_id());
    }

    const PGMIO_IPOF2_DATA* image = device.get_pof2_data();
    if (image == nullptr) MODULE_INTERNAL_ERROR("device.get_pof2_data() != NULL");
    const std::string base = output.fullpath();
    std::string reason;
    const std::uint32_t id = writer.write(base, header, *image, regions, &reason);
    // The writer signals failure through the id itself, so this value can never be a valid result.
    if (id == PGMIO_ISMH_WRITER::kNoSensitivityId) return smh_write_failed(writer.get_path(base), reason);
    return id;
}
