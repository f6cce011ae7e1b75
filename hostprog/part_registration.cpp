/*
 * Resolves a part name to its catalogue enum, then has bitforge enter that part and its device in
 * the caller's registry; a part already held returns early, so a repeated call registers nothing
 * twice.
 */
#include "hostprog/part_registration.h"

#include "bitforge/asm2_register.h"
#include "heapwatch/heapwatch.h"
#include "noticeboard/noticeboard.h"
#include "partcatalog/partcatalog.h"

#include <memory>

bool host_register_part(ASMMDB_ITYPE_FACTORY_REGISTRY& registry, const std::string& part_name, std::string& error)
{
    const DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(part_name.c_str());
    // DEV_PART_GENERIC is the lookup's answer for an unknown name, so it is refused before the
    // registry is touched.
    if (part == DEV_PART_GENERIC) {
        error = "the part '" + msg_input_excerpt(part_name) + "' is not in the device database";
        return false;
    }
    // The registry keeps part names in lower case.
    if (registry.get_device_name(stl_tolower(part_name).c_str()) != nullptr) return true;
    std::unique_ptr<ASM2_IREGISTER> registration(bitforge_create_iregister(registry));
    registration->register_device(DEV_PART_MANAGER::get_device_of(part), part);
    return true;
}
