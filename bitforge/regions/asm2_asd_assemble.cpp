/*
 * Fills per-region configuration-memory masks for a device and reports on the result.
 * ASM2_ASD_REGIONS holds one region per mask, each a grid of sector records that point to a sector
 * type and a mask. ASM2_ASD_ASSEMBLE::assemble drives the work: it creates the regions and an
 * analyzer over them, runs the block-bit pass and then the routing pass, and lets the analyzer
 * verify the masks before an output file is generated. The family name selects both the region set
 * and the routing pass.
 */
#include "bitforge/regions/asm2_asd_assemble.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "bitforge/regions/asm2_regions_crf_assemble.h"
#include "bitforge/regions/asm2_regions_crf_assemble2.h"
#include "basekit/basekit.h"
#include "knobfile/knobfile.h"
#include "pathworks/pathworks.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "typevault/asmmdb.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

[[noreturn]] void unsupported_nspace_text(ASMMDB_TYPE_DPOS position)
{
    MODULE_INTERNAL_ERROR_F("Unsupported ASD Mask nspace = %s", nspace_display_name(asm2_dpos_nspace(position)));
}

}  // namespace

// ---------------------------------------------------------------- sector

bool ASM2_ASD_REGION_SECTOR::is_bit_set(ASMMDB_TYPE_DPOS position) const
{
    // Reading is stricter than writing: a HIPI position is an error here, while set_bit ignores
    // it.
    if (asm2_dpos_nspace(position) != IASMMDB::CRAM) unsupported_nspace_text(position);
    MODULE_ASSERT(m_cram_mask != NULL);
    return m_cram_mask->get_bit(position);
}

void ASM2_ASD_REGION_SECTOR::set_bit(ASMMDB_TYPE_DPOS position, bool value)
{
    const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(position);
    // HIPI bits have no mask in these records, so they are dropped quietly and callers can pass
    // mixed positions; other name spaces besides CRAM are errors.
    if (nspace == IASMMDB::HIPI) return;
    if (nspace != IASMMDB::CRAM) unsupported_nspace_text(position);
    MODULE_ASSERT(m_cram_mask != NULL);
    m_cram_mask->set_bit(position, value);
}

// Returns the number of bits handed in, not the number changed: a bit that set_bit ignores is
// still counted, as is one that already had the value.
int ASM2_ASD_REGION_SECTOR::set_block_bits(ASMMDB_SYMBOL block_uid, const std::vector<ASMMDB_SYMBOL>& bits,
                                           bool value)
{
    for (ASMMDB_SYMBOL bit : bits) {
        // Inside the loop, so an empty bit list is accepted even before the sector type has been
        // set.
        MODULE_ASSERT(m_type_sector != NULL);
        set_bit(m_type_sector->get_position(block_uid, bit), value);
    }
    return static_cast<int>(bits.size());
}

ASMM_IMASK* ASM2_ASD_REGION_SECTOR::get_mask(std::uint32_t nspace) const
{
    if (nspace != IASMMDB::CRAM)
        MODULE_INTERNAL_ERROR_F("Unsupported ASD Mask nspace = %d", static_cast<std::int32_t>(nspace));
    return m_cram_mask;
}

void ASM2_ASD_REGION_SECTOR::set_type_sector(const ASMMDB_ITYPE_SECTOR* type_sector)
{
    // Can be set once; a second call on a record that already has a type is an error.
    // set_cram_mask keeps the same rule.
    if (m_type_sector != NULL) MODULE_INTERNAL_ERROR("m_type_sector==NULL");
    m_type_sector = type_sector;
}

void ASM2_ASD_REGION_SECTOR::set_cram_mask(ASMM_IMASK* mask)
{
    if (m_cram_mask != NULL) MODULE_INTERNAL_ERROR("m_cram_mask==NULL");
    m_cram_mask = mask;
}

// ---------------------------------------------------------------- region

void ASM2_ASD_REGION::init(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks, int region, int region_id)
{
    m_region_id = region_id;
    const ASMMDB_ITYPE_SECTOR_LAYOUT& layout = m_type_device->get_sector_layout();
    // Both grid sizes are packed in one 64-bit number, x in the low half and y in the high half:
    // 0x0000000300000002 means nx = 2 and ny = 3.
    const std::uint64_t dimensions = layout.get_dimensions(IASMMDB::CORE);
    const auto nx = static_cast<std::uint32_t>(dimensions & 0xFFFFFFFFu);
    const auto ny = static_cast<std::uint32_t>(dimensions >> 32);
    // Starts from fresh records, which the set-once setters below need. The outer index is x and
    // the inner one y, the order get_sector uses.
    m_region_sectors.assign(nx, std::vector<ASM2_ASD_REGION_SECTOR>(ny));
    for (std::uint32_t x = 0; x < nx; ++x)
        for (std::uint32_t y = 0; y < ny; ++y) {
            ASM2_ASD_REGION_SECTOR& record = m_region_sectors[x][y];
            record.set_type_sector(device.get_sector(IASMMDB::CORE, x, y, ASMMDB_SYMBOL()).get_sector_type());
            const ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector_masks = masks.get_sector_masks(IASMMDB::CORE, x, y);
            // A sector without masks gets a null mask here without an error; the assertion fails
            // only if one of its CRAM bits is later read or set.
            record.set_cram_mask(sector_masks ? sector_masks->get_mask(IASMMDB::CRAM, region) : nullptr);
        }
}

ASM2_IREGION_SECTOR* ASM2_ASD_REGION::get_sector(std::uint32_t kind, std::uint32_t x, std::uint32_t y)
{
    if (kind != IASMMDB::CORE) MODULE_INTERNAL_ERROR_F("Unsupported sector type = %d", static_cast<std::int32_t>(kind));
    // Coordinates outside the grid make at() throw std::out_of_range.
    return &m_region_sectors.at(x).at(y);
}

const ASM2_IREGION_SECTOR* ASM2_ASD_REGION::get_sector(std::uint32_t kind, std::uint32_t x, std::uint32_t y) const
{
    if (kind != IASMMDB::CORE) MODULE_INTERNAL_ERROR_F("Unsupported sector type = %d", static_cast<std::int32_t>(kind));
    return &m_region_sectors.at(x).at(y);
}

ASMMDB_TYPE_DPOS ASM2_ASD_REGION::routing_position(std::uint32_t address) const
{
    // A routing address carries no sector coordinates, so it can be resolved only when the grid
    // has a single column; sector (0, 0) then supplies the position.
    if (m_region_sectors.size() != 1) MODULE_INTERNAL_ERROR("m_region_sectors.size() == 1");
    const ASM2_IREGION_SECTOR& region_sector = *get_sector(IASMMDB::CORE, 0, 0);
    const ASMMDB_ITYPE_SECTOR* type = region_sector.get_type_sector();
    if (type == nullptr) MODULE_INTERNAL_ERROR("&region_sector.get_type_sector() != nullptr");
    return type->get_routing_position(IASMMDB::CRAM, 0, address);
}

void ASM2_ASD_REGION::set_bit_routing(std::uint32_t address, bool value)
{
    const ASMMDB_TYPE_DPOS position = routing_position(address);
    m_region_sectors[0].at(0).set_bit(position, value);
}

bool ASM2_ASD_REGION::is_bit_set_routing(std::uint32_t address) const
{
    const ASMMDB_TYPE_DPOS position = routing_position(address);
    return m_region_sectors[0].at(0).is_bit_set(position);
}

void ASM2_ASD_REGION::set_mask_bit_routing(std::int32_t, std::uint32_t, bool)
{
    // These regions take routing bits through set_bit_routing alone; the variants with an extra
    // index are errors by design, for reading as well.
    MODULE_INTERNAL_ERROR("Should not reach here");
}

bool ASM2_ASD_REGION::is_mask_bit_set_routing(std::int32_t, std::uint32_t) const
{
    MODULE_INTERNAL_ERROR("Should not reach here");
}

// ---------------------------------------------------------------- region sets

ASM2_ASD_REGIONS::ASM2_ASD_REGIONS(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                   const ASM2_IASD_PARTITIONS& partitions)
{
    const ASM2_ASD_REGION region_template(device.get_type());
    // The CRAM mask count of sector (0, 0) sets the number of regions for the whole device. The
    // partitions must report the same number, as mask i is paired with partition region i below.
    const ASM2_IBIT_LISTENER::ISECTOR_MASKS* first = masks.get_sector_masks(IASMMDB::CORE, 0, 0);
    MODULE_ASSERT(first != NULL);
    m_regions.assign(first->get_nmasks(IASMMDB::CRAM), region_template);
    const int n_regions = partitions.get_nregions();
    if (n_regions == 0) MODULE_INTERNAL_ERROR("n_regions");
    if (static_cast<std::size_t>(static_cast<std::uint32_t>(n_regions)) != m_regions.size())
        MODULE_INTERNAL_ERROR("DWORD(n_regions) == m_regions.size()");
    for (int i = 0; i < n_regions; ++i)
        m_regions[static_cast<std::size_t>(i)].init(device, masks, i, partitions.get_region_id(i));
}

ASM2_IASD_REGION* ASM2_ASD_REGIONS::get_asd_region(int i) const
{
    // The cast turns a negative index into a huge one, so -1 becomes 4294967295 and at() throws
    // instead of reading outside the vector.
    return &m_regions.at(static_cast<std::size_t>(static_cast<std::uint32_t>(i)));
}


// The caller owns the returned object. A family without a name is treated as an empty string and
// so takes the second implementation.
ASM2_IASD_REGIONS* asm2_asd_regions_new(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                        const ASM2_IASD_PARTITIONS& partitions)
{
    const ASMMDB_ITYPE_DEVICE& type = device.get_type();
    const ASMMDB_SYMBOLS* symbols = type.get_symbols();
    if (symbols == NULL) MODULE_INTERNAL_ERROR("symbols != NULL");
    const char* family = symbols->get_name(type.get_family());
    if (std::string(family ? family : "") == "brenic") return new ASM2_ASD_REGIONS(device, masks, partitions);
    return new ASM2_ASD_REGIONS2(device, masks, partitions);
}

// ---------------------------------------------------------------- masks assembler

namespace {

const ASMMDB_SYMBOLS* instance_symbols(ASMM_IINSTANCE& instance)
{
    const ASMMDB_SYMBOLS* symbols = instance.get_type_factory().get_symbols();
    if (symbols == nullptr) MODULE_INTERNAL_ERROR("m_symbols != NULL");
    return symbols;
}

// The profile bin of the routing phase, opened and closed around the pass.
constexpr const char* kRoutingPhase = "assemble_routing_bits";

}  // namespace

// The route information may be null here; it is required only when the routing pass for "brenic"
// is chosen in assemble.
ASM2_ASD_ASSEMBLE::ASM2_ASD_ASSEMBLE(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info)
    : m_instance(instance), m_route_info(route_info), m_symbols(instance_symbols(instance))
{
}

ASM2_IASD_REGIONS* ASM2_ASD_ASSEMBLE::create_regions(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                                     const ASM2_IASD_PARTITIONS& partitions)
{
    return asm2_asd_regions_new(device, masks, partitions);
}

ASM2_IREGIONS_ANALYZER* ASM2_ASD_ASSEMBLE::create_analyzer(const ASM2_IASD_REGIONS& regions)
{
    return asm2_asd_regions_analyzer_new(regions, asm2_regions_debug_stream(), asm2_regions_debug_hint().c_str());
}

void ASM2_ASD_ASSEMBLE::assemble(DBCM_CHIP&, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device,
                                 ASM2_IPARTITIONS& partitions, ASM2_IBIT_LISTENER::IMASKS* masks)
{
    // Comes before the mask check, so a run without regions may pass null masks.
    if (partitions.get_nregions() == 0) return;
    if (masks == nullptr) MODULE_INTERNAL_ERROR("masks != NULL");
    auto* asd_partitions = dynamic_cast<ASM2_IASD_PARTITIONS*>(&partitions);
    MODULE_ASSERT(asd_partitions != NULL);

    const ASM2_IPROJECT_REVISION_INFO& info = partitions.get_revision_info();
    const char* directory = info.get_output_directory();
    const char* name = info.get_output_name();
    // Must precede create_analyzer, which takes the debug stream and hint that this prepares.
    asm2_regions_debug_setup(FIO_PATH(directory ? directory : "", name ? name : "").fullpath());
    ASMM_IDEVICE* asmm_device = device.get_asmm_device(m_instance);
    MODULE_ASSERT(asmm_device != NULL);
    std::unique_ptr<ASM2_IASD_REGIONS> regions(create_regions(*asmm_device, *masks, *asd_partitions));
    // The analyzer is built on the regions and is declared after them, so it is also destroyed
    // first if an exception unwinds this function.
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer(create_analyzer(*regions));
    std::ostream& debug = asm2_regions_debug_stream();

    {
        GEN_PROFILER profiler("ASM2", "assemble_bcm_bits", ASM2_PROFILE_BIN::kLevelMask, nullptr, nullptr);
        std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bits(asm2_regions_bcm_bits_new(dbcm_device, m_instance, 1));
        std::unique_ptr<ASM2_IREGIONS_BCM_ASSEMBLE> bcm(asm2_asd_bcm_assemble_new(m_instance, *bits));
        bcm->assemble(partitions, *regions, *analyzer);
        // The assembler was built on the bits object, so it is released first; both go before the
        // profiler's scope closes.
        bcm.reset();
        bits.reset();
    }

    GEN_PROFILE_BINS::open_with_tag("ASM2", kRoutingPhase, ASM2_PROFILE_BIN::kLevelMask, nullptr);
    {
        const char* family = m_symbols->get_name(m_instance.get_type_factory().get_family());
        std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> routing;
        // This is the same name test as in asm2_asd_regions_new. A new family has to be considered
        // in both places, or the region set and the routing pass may not fit each other.
        if (family != nullptr && std::string(family) == "brenic") {
            MODULE_ASSERT(m_route_info != NULL);
            routing.reset(asm2_asd_crf_assemble_new(*m_route_info, analyzer->routing_analyzer(), debug));
        } else {
            routing.reset(asm2_asd_routing_assemble2_new(dbcm_device, m_instance, debug));
        }
        routing->assemble(partitions, *regions, analyzer.get());
    }
    GEN_PROFILE_BINS::close(kRoutingPhase);

    // Verification stands first in the condition so that it runs even without an output directory;
    // the file is generated only when it succeeds and there is a directory to write to.
    if (analyzer->verify_masks(device, partitions) && directory != nullptr) {
        const FIO_PATH output(directory, name ? name : "");
        const std::uint32_t id = regions->generate_smh(device, output);
        // An identifier of 0xFFFFFFFF means there is nothing to report, so no line is added.
        if (id != 0xFFFFFFFFu) asd_partitions->add_report_line(report_line(id, output));
    }

    const std::string count = cfg_get_value("asm2_asd_generate_test_data");
    // Test data is produced only when the setting has a value, and that value is passed on as a
    // count. It runs after both passes, so the regions are already filled.
    if (!count.empty()) {
        const ASM2_ITYPE_DEVICE* type_device = device.get_type_device();
        MODULE_ASSERT(type_device != NULL);
        regions->generate_test_data(*type_device, *asd_partitions, gen_atoi(count.c_str()));
    }

    // The analyzer reads the regions: it goes first.
    analyzer.reset();
    regions.reset();
}

std::string ASM2_ASD_ASSEMBLE::report_line(std::uint32_t id, const FIO_PATH& output)
{
    // The formatted part has a fixed length of 34 characters, well inside the buffer; the path,
    // which can be long, is joined as a string. For 0x1A2B the line starts "SEU sensitivity ID =
    // 0x00001A2B ; ".
    char text[64];
    std::snprintf(text, sizeof text, "SEU sensitivity ID = 0x%08X ; ", static_cast<unsigned>(id));
    return text + output.fullpath();
}

// The caller takes ownership of the assembler. The instance and a non-null route_info must outlive
// it, as they are not copied.
ASM2_IMASKS_ASSEMBLE* asm2_asd_masks_assemble_new(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info)
{
    return new ASM2_ASD_ASSEMBLE(instance, route_info);
}
