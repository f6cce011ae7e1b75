#include "bitforge/asm2_type_device.h"

#include "bitforge/asm2_device.h"
#include "bitforge/asm2_device2.h"
#include "support/module_support.h"
#include "heapwatch/heapwatch.h"
#include "knobfile/knobfile.h"

#include <memory>

namespace {

std::string text_or_empty(const char* text) { return text ? text : ""; }

}  // namespace

void ASM2_TYPE_DEVICE::init(bool load_names, const char* part_name)
{
    m_part_name.clear();
    m_device_name.clear();
    m_icd_device.clear();
    m_icd_version.clear();
    m_family.clear();
    m_asmm_type_device = nullptr;

    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    if (load_names) {
        m_part_name = text_or_empty(part_name);
        m_device_name = text_or_empty(registry->get_device_name(m_part_name.c_str()));
        m_family = stl_tolower(text_or_empty(registry->get_family_name(m_part_name.c_str())));
    }

    if (cfg_is_on("write_empty_sof", false)) return;

    // A device without a type database (no factory, no symbol table, no
    // symbol or no device type of its name) is an unknown device.
    const ASMMDB_ITYPE_FACTORY* factory = registry->get_type_factory(m_device_name.c_str());
    const ASMMDB_SYMBOLS* symbols = factory ? factory->get_symbols() : nullptr;
    const ASMMDB_SYMBOL device = symbols ? symbols->get_symbol(m_device_name.c_str()) : ASMMDB_SYMBOL();
    if (device.is_null()) MODULE_INTERNAL_ERROR_F("Unknown device_name = %s", m_device_name.c_str());
    m_asmm_type_device = factory->get_device_type(device);
    if (!m_asmm_type_device) MODULE_INTERNAL_ERROR_F("Unknown device_name = %s", m_device_name.c_str());

    const ASMMDB_SYMBOL icd_device = m_asmm_type_device->get_icd_device();
    if (icd_device.is_null()) MODULE_INTERNAL_ERROR("Undefined icd_device");
    m_icd_device = text_or_empty(symbols->get_name(icd_device));

    const ASMMDB_SYMBOL icd_version = m_asmm_type_device->get_icd_version();
    if (icd_version.is_null()) MODULE_INTERNAL_ERROR("Undefined icd_version");
    m_icd_version = text_or_empty(symbols->get_name(icd_version));
}

const ASM2_NSPACES& ASM2_TYPE_DEVICE::get_core_nspaces() const
{
    MODULE_ASSERT(m_asmm_type_device != NULL);
    const ASMMDB_ITYPE_SECTOR* core = m_asmm_type_device->get_sector_types().get_type_sector(0, 0);
    // A device type whose core grid has no sector at (0, 0) has no core
    // namespaces to give.
    MODULE_ASSERT(core != NULL);
    return core->get_nspaces();
}

void ASM2_TYPE_DEVICE::get_core_nspaces(ASM2_NSPACES& nspaces) const
{
    nspaces = get_core_nspaces();
}

ASM2_IDEVICE* ASM2_TYPE_DEVICE::create_device()
{
    if (m_family == "brenic" && !cfg_is_on("asm2_pof", false)) return asm2_device_new(this);
    return asm2_device2_new(this);
}

ASM2_TYPE_DEVICE* asm2_type_device_new(bool load_names, const char* part_name)
{
    // Owned until init has passed: an internal error may stop it by
    // throwing (the stop handler of tests and fuzz targets).
    auto type_device = std::make_unique<ASM2_TYPE_DEVICE>();
    type_device->init(load_names, part_name);
    return type_device.release();
}
