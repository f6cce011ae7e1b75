#pragma once
// The builder-made Brenic device "brt" of the POF-section device tests and
// the PR mask-file tests: its assembler database and its type device.
#include "bitforge/asm2_device.h"
#include "device/device_fixture.h"
#include "typevault/asmmdb_builder.h"

// The core sector of "brt": OPTION and SHADOW_OPTION 64 bits, CRAM 16 data
// bits x 8 addresses, CFF 32 bits, ERAM 8 x 4, MCU 16 bits (unless left
// out) and, with `with_hipi`, HIPI 2 x 2.
inline ASMMDB_ITYPE_FACTORY* brt_types(bool with_mcu = true, bool with_hipi = false)
{
    ASMMDB_BUILDER b("brenic");
    auto core = b.sector_type("default", IASMMDB::CORE);
    core.nspace_1d(IASMMDB::OPTION, 64)
        .nspace_1d(IASMMDB::SHADOW_OPTION, 64)
        .nspace_2d(IASMMDB::CRAM, 16, 8)
        .nspace_1d(IASMMDB::CFF, 32)
        .nspace_2d(IASMMDB::ERAM, 8, 4);
    if (with_mcu) core.nspace_1d(IASMMDB::MCU, 16);
    if (with_hipi) core.nspace_2d(IASMMDB::HIPI, 2, 2);
    b.device("brt", "brt_icd", "v7").sector(IASMMDB::CORE, 0, 0, "default");
    return b.build();
}

// The type device of "brt" (part BRT1, family "brenic"), making the
// POF-section device.
inline TEST_TYPE_DEVICE brenic_type_device()
{
    TEST_TYPE_DEVICE t;
    t.part = "BRT1", t.device = "brt", t.icd_device = "brt_icd", t.icd_version = "v7", t.family = "brenic";
    t.make = asm2_device_new;
    return t;
}
