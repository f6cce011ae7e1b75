#pragma once
// Registration of the device databases: tells the host's assembler
// type-factory registry where the assembler database of each device lies
// ("<device>_asmm.ddb" among the device-level files) and under which
// family, device and part names it is found. The host makes the object with
// bitforge_create_iregister and calls it; what the registry does with the
// registrations is the host's business.
#include "bitforge/bitforge_api.h"
#include "partcatalog/partcatalog.h"
#include "typevault/asmmdb.h"

class ASM2_IREGISTER {
public:
    // Sets the registry up, once per process.
    virtual void init() = 0;
    // Registers the databases and parts of every part of the families
    // "BRENIC", "VARLO", "TESKAR" and "WYVOR".
    virtual void register_all() = 0;
    // Registers the database of the device (or of its base device) and the
    // part (a part number of the part manager) under it.
    virtual void register_device(DEV_DEVICE_ENUM device, int part) = 0;
    // The destructor comes last among the operations.
    virtual ~ASM2_IREGISTER() = default;
};

// A new registration object over the host's registry (not owned); the
// caller owns the object.
BITFORGE_API ASM2_IREGISTER* bitforge_create_iregister(ASMMDB_ITYPE_FACTORY_REGISTRY& registry);
