#pragma once
// Host side of a generated device database: makes it the process's device
// database, registers it with the assembler and selects its part. For host
// programs that link the assembler (benchmarks, tests).
#include "basekit/basekit.h"
#include "bitforge/asm2_register.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"
#include "tools/synthetic/synthetic.h"
#include "typevault/asmmdb.h"

#include <memory>
#include <string>

// The registry's type factory of the generated device; null with `error`.
inline ASMMDB_ITYPE_FACTORY* synthetic_activate(const std::string& root, std::string& error)
{
    gen_set_device_db_fullpath(root);
    DEV_PART_MANAGER::reload();
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    registry->clear();
    std::unique_ptr<ASM2_IREGISTER> registration(bitforge_create_iregister(*registry));
    registration->init();
    registration->register_all();
    if (!DMGR_UTILITY::set_current_part(SYNTHETIC_PART)) {
        error = "the part " + std::string(SYNTHETIC_PART) + " is not in the device database at " + root;
        return nullptr;
    }
    ASMMDB_ITYPE_FACTORY* factory = registry->get_type_factory("syn");
    if (!factory) error = registry->get_last_error();
    return factory;
}
