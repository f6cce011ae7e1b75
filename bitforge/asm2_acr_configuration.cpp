// The register-configuration step of an assembly run, over the step's
// functions of the register-configuration library: the instance supplies
// the register XML file, the device's tables and sector sections and the
// message posts, and stores the record's bytes in the chip's store.
#include "bitforge/asm2_all_assemble.h"

#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/regconfig/asm2_acr_assemble.h"
#include "support/module_support.h"

void ASM2_INSTANCE::assemble_acr_configuration(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    ASM2_ACR_STEP_CONTEXT context;
    context.xml_path = asm2_get_acr_file_assignment();
    context.device_level_file_path = [this, &device](const std::string& file_name) {
        return get_device_level_file_path(device, file_name);
    };
    context.sections = [this, &device](const std::string& uid, const std::string& section_name) {
        POF_ISECTORS* sectors = device.get_sectors();
        MODULE_ASSERT(sectors != NULL);
        return asm2_acr_get_section_data(uid, section_name, get_asmm_device(device), *sectors);
    };
    context.post_missing_xml_file = [](const std::string& path) {
        asm2_post_message(EASM2_ASM2_MISSING_ACR_XML_FILE(path), nullptr);
    };
    context.post_unsupported_device = [] { asm2_post_message(EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE(), nullptr); };

    std::string acr_configuration = asm2_acr_configuration_section(context);
    if (acr_configuration.empty()) return;
    asm2_print_message(2, "%s", "Add ACR vsection");
    asm2_store_vsection(chip.get_dbcm_chip(), "ACR_CONFIGURATION", 8, 80, std::move(acr_configuration));
}
