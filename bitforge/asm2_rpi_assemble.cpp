/*
 * Copies the fitter's RPI settings one bit at a time into core sector (0, 0) and counts them. The
 * routing element supplies the id and the names, its instance's RPI supplies the value, and the
 * symbol table turns the names into the ids that address the bit. A setting whose names are
 * unknown stops the run, so none is dropped silently.
 */
#include "bitforge/asm2_rpi_assemble.h"

#include "bitmodel/asmm_instance.h"
#include "fitbundle/dbcm.h"
#include "support/module_support.h"

ASM2_RPI_ASSEMBLE::ASM2_RPI_ASSEMBLE(ASMM_IINSTANCE* instance, const ASMMDB_SYMBOLS* symbols)
    : m_instance(instance), m_symbols(symbols)
{
    m_counts.name = "rpi";
    MODULE_ASSERT(m_symbols != NULL);
}

void ASM2_RPI_ASSEMBLE::assemble(const DBCM_CHIP& chip, const DBCM_DEVICE& dbcm_device, ASMM_IDEVICE& device)
{
    ASMM_ISECTOR& sector = device.get_core_sector(0, 0, ASMMDB_SYMBOL());
    std::int32_t count = 0;
    const auto& elements = dbcm_device.get_routing_elements();
    for (auto it = elements.begin(); it != elements.end(); ++it) {
        const std::int64_t id = it->first;
        const DBCM_ROUTING_ELEMENT& element = it->second;
        const int instance_id = element.instance_id;
        // Must precede get_rpi, which takes this id to find the instance.
        if (instance_id == DBCM_TREE::INVALID) MODULE_INTERNAL_ERROR("instance_id != DBCM_TREE::INVALID");
        const DBCM_RPI& rpi = chip.get_rpi(instance_id);
        if (!rpi.has_rpi_setting(id)) continue;
        const bool value = rpi.get_rpi_bit(id);
        const ASMMDB_SYMBOL uid = m_symbols->get_symbol(element.uid.c_str());
        if (!uid) MODULE_INTERNAL_ERROR_F("Unknown re_uid=%s", element.uid);
        const ASMMDB_SYMBOL signal = m_symbols->get_symbol(element.signal.c_str());
        if (!signal) MODULE_INTERNAL_ERROR_F("Unknown re_signal=%s", element.signal);
        sector.set_bit_at(uid.get_id(), signal.get_id(), value);
        ++count;
    }
    // Assigned, not added, so a second run reports its own count. Bits written as 0 count as well
    // as those written as 1.
    m_counts.bits = count;
    asm2_get_istatistics()->add(m_counts);
}

// The caller owns the result; the symbol table is borrowed, so the instance's type factory must
// outlive it.
ASM2_IRPI_ASSEMBLE* asm2_rpi_assemble_new(ASMM_IINSTANCE* instance)
{
    return new ASM2_RPI_ASSEMBLE(instance, instance->get_type_factory().get_symbols());
}
