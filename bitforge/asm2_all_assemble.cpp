/*
 * Runs one assembly of a chip into a device in three phases: prepare, produce the bits, then
 * finish with region masks, hashes and the copy of the chip's stored sections into the device.
 * Most steps make a short-lived assembler over the shared bit-model instance, run it and drop it.
 * The phases share the bit listener, which the first creates when the chip has partitions, the
 * second hands to the block assembly and the last reads and releases. Sections gathered in the
 * chip's store reach the device only in the last phase, so whatever fills the store has to run
 * before that.
 */
#include "bitforge/asm2_all_assemble.h"

#include "assignbook/assignbook.h"
#include "basekit/basekit.h"
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_convert_dbcm.h"
#include "bitforge/asm2_crf_assemble.h"
#include "bitforge/asm2_rpi_assemble.h"
#include "bitforge/asm2_route_info.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_vsections_assemble.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_masks_assemble.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "fitbundle/dbcm.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partnames/partnames.h"
#include "pathworks/pathworks.h"

#include <memory>

// ---------------------------------------------------------------- services

void asm2_store_vsection(DBCM_CHIP& chip, const std::string& name, std::int32_t group, std::int32_t type,
                         std::string data)
{
    DBCM_VSECTIONS* store = chip.get_vsections();
    // A chip without a store is not an error: the section is dropped with a log line, the caller
    // is not told and the run goes on.
    if (!store) {
        asm2_print_formatted("No section store in the chip: section %s not added", name);
        return;
    }
    store->set(name, group, type, std::move(data), true);
}

std::string asm2_get_acr_file_assignment()
{
    std::string value;
    // A failed read stops here, while an assignment that reads as empty is returned as it is.
    if (!asm2_read_assignment(101, "", value)) MODULE_INTERNAL_ERROR("acf_mgr != NULL");
    return value;
}

namespace {

// The device-level file path of the device's part: false for a generic
// part (no device-level files).
bool device_level_path(ASM2_IDEVICE& device, const std::string& file_name, std::string& path)
{
    const std::string& part_name = device.get_type_device()->get_part_name();
    DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(part_name.c_str());
    // `path` is left untouched here, so a caller that ignores the result must start with an empty
    // string.
    if (part == DEV_PART_GENERIC) return false;
    // The family is taken from the base device, not from the part's own device, so parts that
    // share a base device resolve to the same file.
    DEV_DEVICE_ENUM dev = DEV_PART_MANAGER::get_device_of(part);
    DEV_DEVICE_ENUM base = DEV_PART_MANAGER::get_base_device_of(dev);
    DEV_FAMILY_ENUM family = DEV_PART_MANAGER::get_family_of(base);
    FIO_PATH directory;
    DEV_PATH::build_device_level_file_path(family, base, file_name, directory, false);
    // Only the directory of the built path is used. No separator is added, so the directory text
    // has to end with one.
    path = directory.full_directory() + file_name;
    return true;
}

}  // namespace

std::string asm2_get_programming_sequence_path(ASM2_IDEVICE& device)
{
    std::string path;
    // A generic part leaves before the log line, so the path is printed only when there is one.
    if (!device_level_path(device, "programming_sequence.pb.enc", path)) return {};
    asm2_print_formatted("Programming File Sequence Path : '%s' ", path);
    return path;
}

std::string ASM2_INSTANCE::get_device_level_file_path(ASM2_IDEVICE& device, const std::string& file_name)
{
    std::string text;
    // The result is not checked: for a generic part `text` stays empty and the full path is made
    // from that.
    device_level_path(device, file_name, text);
    std::string full = FIO_PATH(text).fullpath();
    asm2_print_formatted("ACR File: %s", full);
    return full;
}

// Only the pointer to the name is kept, and the destructor uses it again, so the text must outlive
// the object. The string literals passed in this code do.
ASM2_PROFILE_BIN::ASM2_PROFILE_BIN(const char* name) : m_name(name)
{
    GEN_PROFILE_BINS::open_with_tag("ASM2", name, kLevelMask, nullptr);
}

// Closing in the destructor ends the bin on early returns too, and nested bins close in the
// reverse of their opening order.
ASM2_PROFILE_BIN::~ASM2_PROFILE_BIN() { GEN_PROFILE_BINS::close(m_name); }

// ---------------------------------------------------------------- instance

ASM2_INSTANCE::ASM2_INSTANCE(ASMMDB_ITYPE_FACTORY& factory, ASMM_IINSTANCE* asmm_instance)
    : m_factory(factory), m_asmm_instance(asmm_instance), m_converter(nullptr)
{
    // The check has to come before the converter is made, because the next line dereferences the
    // pointer.
    MODULE_ASSERT(m_asmm_instance != NULL);
    m_converter = asm2_convert_dbcm_new(*m_asmm_instance);
}

ASM2_INSTANCE::~ASM2_INSTANCE()
{
    // The listener was made over the bit-model instance, so it is released by hand. Left to the
    // member's own destructor it would go after this body, when that instance is already deleted.
    // It is normally null by now, unless a run did not reach the end of its region masks.
    m_bit_listener.reset();
    // The converter was made over the bit-model instance: it goes first.
    delete m_converter;
    delete m_asmm_instance;
}

void ASM2_INSTANCE::set_block_types(const std::vector<std::string>& types)
{
    // get_block_types() returns a reference to this very member; when a caller passes it back
    // there is nothing to copy.
    if (&types != &m_block_types) m_block_types = types;
}

ASMM_IDEVICE& ASM2_INSTANCE::get_asmm_device(ASM2_IDEVICE& device)
{
    ASMM_IDEVICE* asmm_device = device.get_asmm_device(*m_asmm_instance);
    MODULE_ASSERT(asmm_device != NULL);
    return *asmm_device;
}

void ASM2_INSTANCE::assemble_to_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    ASM2_PROFILE_BIN bin("assemble_to_bits");
    ASM2_ISTATISTICS* statistics = asm2_get_istatistics();
    statistics->begin("assemble_to_bits");
    const std::string device_name = device.get_type_device()->get_device_name();
    std::unique_ptr<ASM2_IASSEMBLE_CONTROL> control(
        asm2_assemble_control_new(*m_asmm_instance, device_name.c_str()));
    // The types go in before the first phase, since the block assembly consults the control while
    // it runs.
    control->add_types(m_block_types);

    pre_assemble(chip, device);
    assemble_sof_bits(*control, chip, device);
    // At this point the block bits are done and the sections are in the store, but masks, hashes
    // and the copy of the store are still to come.
    chip.notify(0);
    post_assemble(chip, device);

    statistics->dump();
}

void ASM2_INSTANCE::pre_assemble(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    // The listener must exist before the block assembly, which takes it as an argument. With no
    // regions of either kind m_bit_listener stays null, and that null later makes post_assemble
    // skip the mask steps.
    ASM2_PROFILE_BIN bin("pre_assemble");
    asm2_print_message(2, "%s", "NYI: dump_asmre");
    asm2_print_message(2, "%s", "NYI: dump_asm_netlist");
    // The ASD partitions are asked only when there are no PR partitions.
    if (chip.get_pr_partitions().get_nregions() != 0 || chip.get_asd_partitions().get_nregions() != 0)
        m_bit_listener.reset(create_bit_listener(chip, device));
}

void ASM2_INSTANCE::assemble_sof_bits(ASM2_IASSEMBLE_CONTROL& control, ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    ASM2_PROFILE_BIN bin("assemble_sof_bits");
    ASMM_IDEVICE& asmm_device = get_asmm_device(device);
    assemble_bcm_phase(control, chip, asmm_device);

    const std::string& family = device.get_type_device()->get_family();
    asm2_print_formatted("family name=%s", family);
    if (family == "brenic") {
        {
            // The inner braces close this bin before the RPI bin opens, so the two times do not
            // overlap.
            ASM2_PROFILE_BIN crf("assemble_crf_bits");
            assemble_crf_bits(chip, device);
        }
        ASM2_PROFILE_BIN rpi("assemble_rpi_bits");
        assemble_rpi_bits(chip, asmm_device);
    }
    // These two steps run for every family, and must precede post_assemble, which copies the store
    // into the device.
    assemble_programming_sequence(chip, device);
    assemble_acr_configuration(chip, device);
}

void ASM2_INSTANCE::assemble_bcm_phase(ASM2_IASSEMBLE_CONTROL& control, ASM2_ICHIP& chip,
                                       ASMM_IDEVICE& asmm_device)
{
    ASM2_PROFILE_BIN bin("assemble_bcm_bits");
    int mode = 0;
    // The compare switch counts only while the first one is on. With neither set the defaults true
    // and false give mode 1; turning compare on gives 2; turning the first off gives 0 whatever
    // compare says.
    if (cfg_is_on("asm2_bcm_assemble_a2b", true)) mode = cfg_is_on("asm2_bcm_assemble_compare", false) ? 2 : 1;
    assemble_bcm_bits(mode, control, chip, asmm_device);
}

void ASM2_INSTANCE::post_assemble(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    ASM2_PROFILE_BIN bin("post_assemble");
    // One listener serves both kinds, so both steps run even if only one kind has regions: 2 PR
    // regions and 0 ASD regions still call assemble_asd_bits.
    if (m_bit_listener) {
        {
            ASM2_PROFILE_BIN pr("assemble_pr_bits");
            assemble_pr_bits(chip, device);
        }
        {
            ASM2_PROFILE_BIN asd("assemble_asd_bits");
            assemble_asd_bits(chip, device);
        }
        // Released only after both steps have read their masks; the next run of this instance then
        // starts with none.
        m_bit_listener.reset();
    }
    // Hashes are stored on the project, so a device without one skips them even in these families.
    const std::string& family = device.get_type_device()->get_family();
    if ((family == "varlo" || family == "teskar" || family == "wyvor") && device.get_project())
        assemble_hashes(chip, device);
    {
        ASM2_PROFILE_BIN vsections("assemble_vsections_bits");
        assemble_vsections_bits(chip, device);
    }
    // The type device is told last, when masks, hashes and sections are finished.
    device.get_type_device()->on_assembled();
}

void ASM2_INSTANCE::assemble_vsections_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    std::unique_ptr<ASM2_IVSECTIONS_ASSEMBLE> vsections(asm2_create_vsections_assemble(*m_asmm_instance));
    vsections->assemble(chip.get_dbcm_chip(), chip.get_dbcm_device(), device);
}

// ---------------------------------------------------------------- steps

ASMM_IBIT_LISTENER* ASM2_INSTANCE::create_bit_listener(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    return asm2_bit_listener_new(device, *m_asmm_instance, chip.get_pr_partitions(), chip.get_asd_partitions());
}

void ASM2_INSTANCE::assemble_bcm_bits(int mode, ASM2_IASSEMBLE_CONTROL& control, ASM2_ICHIP& chip,
                                      ASMM_IDEVICE& asmm_device)
{
    std::unique_ptr<ASM2_IBCM_ASSEMBLE> bcm(asm2_bcm_assemble_new(*m_asmm_instance, get_converter(), mode));
    // The listener argument is null for a chip without partitions.
    bcm->assemble(control, chip.get_dbcm_chip(), chip.get_dbcm_device(), asmm_device, chip.get_pr_partitions(),
                  get_bit_listener());
}

void ASM2_INSTANCE::assemble_crf_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    const ASM2_CRF_NETWORK* network = chip.get_crf_network();
    // A missing network, or one whose root is -1, ends the step with a warning. This comes before
    // the assertion below, so such a design needs no route info here.
    if (!network || network->root == -1) {
        asm2_print_message(0, "%s", "WARNING: No CRF RE NETWORK in the design");
        return;
    }
    ASM2_IROUTE_INFO* route_info = chip.get_route_info();
    MODULE_ASSERT(route_info != NULL);
    // The bits may already be loaded, for instance when the same chip is assembled again; the flag
    // avoids a second load.
    if (!chip.is_crf_loaded()) {
        ASM2_PROFILE_BIN load("load_crf_bits");
        chip.load_crf_bits();
    }
    std::unique_ptr<ASM2_ICRF_ASSEMBLE> crf(asm2_crf_assemble_new(route_info));
    crf->assemble(*chip.get_crf_network(), *route_info, device);
}

void ASM2_INSTANCE::assemble_rpi_bits(ASM2_ICHIP& chip, ASMM_IDEVICE& asmm_device)
{
    std::unique_ptr<ASM2_IRPI_ASSEMBLE> rpi(asm2_rpi_assemble_new(m_asmm_instance));
    rpi->assemble(chip.get_dbcm_chip(), chip.get_dbcm_device(), asmm_device);
}

namespace {

// The region listener's masks of a kind; none when the run's listener is
// another one.
ASM2_IBIT_LISTENER::IMASKS* listener_masks(ASMM_IBIT_LISTENER* listener, bool pr)
{
    // dynamic_cast of a null pointer gives null, so a run without a listener also ends up with no
    // masks.
    auto* regions = dynamic_cast<ASM2_IBIT_LISTENER*>(listener);
    if (!regions) return nullptr;
    return pr ? regions->get_pr_masks() : regions->get_asd_masks();
}

// The route info, with the CRF bits loaded when the chip has not yet.
ASM2_IROUTE_INFO* loaded_route_info(ASM2_ICHIP& chip)
{
    // The pointer is taken before the load and returned after it, so loading must fill this object
    // and not replace it.
    ASM2_IROUTE_INFO* route_info = chip.get_route_info();
    if (!chip.is_crf_loaded()) {
        ASM2_PROFILE_BIN load("load_crf_bits");
        chip.load_crf_bits();
    }
    return route_info;
}

}  // namespace

void ASM2_INSTANCE::assemble_pr_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    ASM2_IROUTE_INFO* route_info = loaded_route_info(chip);
    std::unique_ptr<ASM2_IMASKS_ASSEMBLE> masks(asm2_pr_masks_assemble_new(*m_asmm_instance, route_info));
    // The flag and the partitions must name the same kind: true goes with the PR partitions here,
    // false with the ASD partitions in assemble_asd_bits.
    masks->assemble(chip.get_dbcm_chip(), chip.get_dbcm_device(), device, chip.get_pr_partitions(),
                    listener_masks(get_bit_listener(), true));
}

void ASM2_INSTANCE::assemble_asd_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    ASM2_IROUTE_INFO* route_info = loaded_route_info(chip);
    std::unique_ptr<ASM2_IMASKS_ASSEMBLE> masks(asm2_asd_masks_assemble_new(*m_asmm_instance, route_info));
    masks->assemble(chip.get_dbcm_chip(), chip.get_dbcm_device(), device, chip.get_asd_partitions(),
                    listener_masks(get_bit_listener(), false));
}

// ---------------------------------------------------------------- exports

ASM2_IINSTANCE* bitforge_create_iinstance(ASMMDB_ITYPE_FACTORY& factory)
{
    // The new bit-model instance passes straight to the assembly instance, whose destructor
    // deletes it.
    return new ASM2_INSTANCE(factory, bitmodel_create_iinstance(factory));
}

ASM2_IINSTANCE* bitforge_create_iinstance_deprecated(ASMMDB_ITYPE_FACTORY& factory,
                                                     ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS& a2b)
{
    return new ASM2_INSTANCE(factory, bitmodel_create_iinstance_deprecated(factory, a2b));
}
