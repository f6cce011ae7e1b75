/*
 * Hands the enabled sections of a chip's store to a device and merges section lists without
 * repeats. The assemble method gathers sections that point at the store's data in a temporary list
 * and passes that list on in one call, while asm2_add_vsections matches incoming sections against
 * a held list by name, group and type.
 */
#include "bitforge/asm2_vsections_assemble.h"

#include "bitforge/asm2_idevice.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "fitbundle/dbcm.h"

ASM2_VSECTIONS_ASSEMBLE::ASM2_VSECTIONS_ASSEMBLE(ASMM_IINSTANCE& instance, const ASMMDB_SYMBOLS* symbols)
    : m_instance(instance), m_symbols(symbols)
{
    MODULE_ASSERT(m_symbols != NULL);
}

void ASM2_VSECTIONS_ASSEMBLE::assemble(DBCM_CHIP& chip, DBCM_DEVICE&, ASM2_IDEVICE& device)
{
    const DBCM_VSECTIONS* store = chip.get_vsections();
    if (!store) return;
    POF_VSECTIONS sections;
    for (const DBCM_VSECTIONS::SECTION* entry : store->get_sections()) {
        if (!entry->enabled) continue;
        sections.add(POF_VSECTION(entry->name, entry->group, entry->type, &entry->data, POF_VSECTION_NO_FLAGS));
    }
    // Reached even when every entry was disabled, then with an empty list.
    device.add_vsections(sections);
}

ASM2_IVSECTIONS_ASSEMBLE* asm2_create_vsections_assemble(ASMM_IINSTANCE& instance)
{
    return new ASM2_VSECTIONS_ASSEMBLE(instance, instance.get_type_factory().get_symbols());
}

void asm2_add_vsections(std::vector<POF_VSECTION>& held, const POF_IVSECTIONS& sections)
{
    for (std::uint64_t i = 0; i < sections.size(); ++i) {
        const POF_IVSECTION& s = sections.get(i);
        POF_VSECTION copy(s.get_name(), s.get_group(), s.get_type(), &s.get_data(), POF_VSECTION_NO_FLAGS);
        bool replaced = false;
        // Stopping at the first match is enough as long as `held` came in without repeated keys.
        for (POF_VSECTION& h : held) {
            if (h.get_name() == copy.get_name() && h.get_group() == copy.get_group() &&
                h.get_type() == copy.get_type()) {
                h = copy;
                replaced = true;
                break;
            }
        }
        if (!replaced) held.push_back(copy);
    }
}
