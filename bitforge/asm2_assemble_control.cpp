/*
 * Decides which block types are assembled by combining a mode with a set of symbol ids. The
 * constructor takes both from the presets that match a name, add_types then widens the choice, and
 * is_enabled answers from the result. The set means different things by mode: the enabled types
 * under ENABLE_SOME, the disabled ones under DISABLE_SOME, and nothing in the other two.
 */
#include "bitforge/asm2_assemble_control.h"

#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"

#include <cstring>

namespace {

// The constructor's loop stops at the null name, so this entry's mode is never read; ENABLE_ALL
// comes from the member's default.
const ASM2_ASSEMBLE_CONTROL::PRESET kSystemPresets[] = {
    {nullptr, nullptr, ASM2_ASSEMBLE_CONTROL::ENABLE_ALL},
};

const char* mode_name(std::int32_t mode)
{
    switch (mode) {
    case ASM2_ASSEMBLE_CONTROL::ENABLE_ALL: return "ENABLE_ALL";
    case ASM2_ASSEMBLE_CONTROL::ENABLE_SOME: return "ENABLE_SOME";
    case ASM2_ASSEMBLE_CONTROL::DISABLE_SOME: return "DISABLE_SOME";
    case ASM2_ASSEMBLE_CONTROL::DISABLE_ALL: return "DISABLE_ALL";
    default: MODULE_INTERNAL_ERROR("Unknown type");
    }
}

}  // namespace

const ASM2_ASSEMBLE_CONTROL::PRESET* ASM2_ASSEMBLE_CONTROL::system_presets() { return kSystemPresets; }

ASM2_ASSEMBLE_CONTROL::ASM2_ASSEMBLE_CONTROL(const ASMMDB_SYMBOLS* symbols, const char* name, const PRESET* presets)
    : m_symbols(symbols)
{
    MODULE_ASSERT(m_symbols != NULL);
    // A null name is treated as empty, because a string_view must not be built from a null
    // pointer.
    const std::string_view wanted = name ? name : "";
    for (const PRESET* preset = presets; preset && preset->name; ++preset) {
        // The search does not stop at a match: if two entries share the name, their types add up
        // and the later mode wins.
        if (wanted != preset->name) continue;
        m_mode = preset->mode;
        for (const char* const* type = preset->type_names; type && *type; ++type) {
            const std::uint32_t id = m_symbols->get_symbol(*type);
            // Names that give id 0 are left out of the set.
            if (id != 0) m_types.insert(id);
        }
    }
}

void ASM2_ASSEMBLE_CONTROL::add_types(const std::vector<std::string>& type_names)
{
    for (const auto& name : type_names) {
        const std::uint32_t id = m_symbols->get_symbol(name.c_str());
        // Starting from DISABLE_ALL with {a, b}, a switches the mode to ENABLE_SOME and enters the
        // set, then b takes the ENABLE_SOME case. Under DISABLE_SOME a type is enabled by erasing
        // it.
        switch (m_mode) {
        case ENABLE_ALL: break;
        case ENABLE_SOME: m_types.insert(id); break;
        case DISABLE_SOME: m_types.erase(id); break;
        case DISABLE_ALL:
            m_mode = ENABLE_SOME;
            m_types.insert(id);
            break;
        default: MODULE_INTERNAL_ERROR("Unknown type");
        }
    }
}

bool ASM2_ASSEMBLE_CONTROL::is_enabled(std::uint32_t type_id) const
{
    switch (m_mode) {
    case ENABLE_ALL: return true;
    case ENABLE_SOME: return m_types.count(type_id) != 0;
    case DISABLE_SOME: return m_types.count(type_id) == 0;
    case DISABLE_ALL: return false;
    default: MODULE_INTERNAL_ERROR("Unknown type");
    }
}

ASM2_ASSEMBLE_CONTROL* asm2_assemble_control_new(ASMM_IINSTANCE& instance, const char* name,
                                                 const ASM2_ASSEMBLE_CONTROL::PRESET* presets)
{
    // A null symbol table is caught by the constructor's assertion.
    return new ASM2_ASSEMBLE_CONTROL(instance.get_type_factory().get_symbols(), name,
                                     presets ? presets : ASM2_ASSEMBLE_CONTROL::system_presets());
}

std::ostream& operator<<(std::ostream& os, const ASM2_ASSEMBLE_CONTROL& control)
{
    os << "{" << mode_name(control.get_mode());
    if (control.get_mode() == ASM2_ASSEMBLE_CONTROL::ENABLE_SOME ||
        control.get_mode() == ASM2_ASSEMBLE_CONTROL::DISABLE_SOME) {
        os << " {";
        for (const std::uint32_t id : control.get_types()) os << control.get_symbols()->get_name(id) << " ";
        os << "}";
    }
    os << "}";
    return os;
}
