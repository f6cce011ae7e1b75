/*
 * Maps sector and section kinds between two layers by the names of their enumerators, and wraps
 * the host's message channel and assignment manager. The three conversions share one name lookup
 * and turn its failure into an internal error. The hex formatter stands alone.
 */
#include "bitforge/asm2_util.h"

#include "support/module_support.h"
#include "assignbook/assignbook.h"
#include "noticeboard/noticeboard.h"

#include <cstdarg>

namespace {

// The value of `to` named like `value` of `from`; false when `value` has
// no name or no value of `to` has that name.
template <class TO, class FROM>
bool convert_by_name(FROM value, TO& to)
{
    // `to` is written only on success, so a caller's starting value survives a failed lookup.
    const std::string_view name = enum_name(value);
    if (name.empty()) return false;
    const auto found = enum_value<TO>(name);
    if (!found) return false;
    to = *found;
    return true;
}

}  // namespace

IASMMDB::SECTOR_TYPE asm2_to_asmmdb_sector_type(POF_SECTOR_TYPE type)
{
    IASMMDB::SECTOR_TYPE result = IASMMDB::MAX_TYPE;
    // HBM and SDM are refused even when the lookup finds a value of that name.
    if (!convert_by_name(type, result) || type == POF_SECTOR_TYPE::HBM || type == POF_SECTOR_TYPE::SDM)
        MODULE_INTERNAL_ERROR_F("Unknown sector type = %d", static_cast<int>(type));
    return result;
}

POF_SECTOR_TYPE asm2_to_pof_sector_type(IASMMDB::SECTOR_TYPE type)
{
    POF_SECTOR_TYPE result = POF_SECTOR_TYPE::MAX_TYPE;
    if (!convert_by_name(type, result) || type == IASMMDB::HBM || type == IASMMDB::SDM)
        MODULE_INTERNAL_ERROR_F("Unknown sector type = %d", static_cast<int>(type));
    return result;
}

IASMMDB::NSPACE_TYPE asm2_section_kind_nspace(POF_SECTION_KIND kind, POF_SECTOR_TYPE sector_type)
{
    switch (kind) {
    case POF_SECTION_KIND::OPTIONS: return IASMMDB::OPTION;
    case POF_SECTION_KIND::SHADOW_OPTIONS: return IASMMDB::SHADOW_OPTION;
    // This kind depends on the sector type, which a lookup by name cannot see, so it is settled
    // before the lookup.
    case POF_SECTION_KIND::CFF: return sector_type == POF_SECTOR_TYPE::CORE ? IASMMDB::CFF : IASMMDB::IOCSR;
    default: break;
    }
    IASMMDB::NSPACE_TYPE nspace = IASMMDB::MAX_NSPACE;
    if (!convert_by_name(kind, nspace)) MODULE_INTERNAL_ERROR_F("Unknown nspace = %d", static_cast<int>(kind));
    return nspace;
}

bool asm2_print_message(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool printed = msg_local_vdebug_v(module_tag(), level, format, args);
    va_end(args);
    return printed;
}

bool asm2_read_assignment(int id, const char* default_value, std::string& value)
{
    ACF_MANAGER* manager = ACF_MANAGER::get_acf_manager();
    if (manager == nullptr) return false;
    // Remembers whether this call took the lock: releasing a lock held by an outer caller would
    // end that caller's hold too early.
    bool taken = false;
    if (!manager->is_read_locked()) {
        read_lock(manager, 1);
        taken = true;
    }
    value = manager->is_read_locked() ? acf_get_value(id, default_value) : std::string();
    if (taken) read_unlock(manager);
    return true;
}

std::string asm2_hex_text(const void* bytes, std::size_t size, bool upper)
{
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    const char* digits = upper ? kUpper : kLower;
    // Unsigned bytes keep the index in 0 to 15; a negative char would shift to a negative one.
    const auto* b = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // For example, byte 0x3A gives "3" and then "A", or "a" in lower case.
        text += digits[b[i] >> 4];
        text += digits[b[i] & 0x0F];
    }
    return text;
}
