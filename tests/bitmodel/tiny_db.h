#pragma once
// A tiny assembler database for the bit-model tests.
//
// Block type "lab": enumeration "mode" {off, on}, bit vector "init" of 4
// bits; bits, each with its addressable bit, m0 (CRAM data 0, address 1),
// m1 (CRAM data 1, address 0), o0 (OPTION word 1 bit 3: flat 11 with
// 8-bit words), bb (BEADBUS_0 (9, 4): flat 4), io (IOCSR chain 1 bit 2:
// flat 18 with 16-bit chains). Block type "bare" has no bits.
// Sector type "core" (CORE): OPTION and SHADOW_OPTION of 32 bits,
// BEADBUS_0 of 16, IOCSR of 64, CRAM of 4 data bits by 8 addresses; two
// physical blocks of lab, lab_0 and lab_1 (CRAM addresses 0-1 / 2-3, data
// 0-1 / 2-3; OPTION 0-15 / 16-31; BEADBUS_0 0-7 / 8-15; IOCSR 0-31 /
// 32-63). Sector type "hssi" (HSSI): CRAM of 2 by 2.
// Device "vx1": CORE (0, 0) and (1, 0); HSSI (0, 0) with druvels d1 and d2,
// (0, 1) with d3 only, (0, 2) empty.
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_builder.h"

#include <memory>

inline std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_tiny_db()
{
    ASMMDB_BUILDER b("varlo");
    b.nspace_rule(IASMMDB::OPTION, 8, 32);
    b.nspace_rule(IASMMDB::IOCSR, 32, 16);
    auto lab = b.block_type("lab");
    lab.enum_attribute("mode", {"off", "on"});
    lab.bitvec_attribute("init", 4);
    lab.bit_at("m0", IASMMDB::CRAM, 0, 1);
    lab.bit_at("m1", IASMMDB::CRAM, 1, 0);
    lab.bit_at("o0", IASMMDB::OPTION, 1, 3);
    lab.bit_at("bb", IASMMDB::BEADBUS_0, 9, 4);
    lab.bit_at("io", IASMMDB::IOCSR, 1, 2);
    lab.map_enum("mode", {"m0"}, {{IASMMDB::BIT_0}, {IASMMDB::BIT_1}});
    lab.map_bitvec("init", {"m1", "o0", "bb", "io"}, {0, 1, 2, 3});
    b.block_type("bare").enum_attribute("kind", {"a", "b"});

    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_1d(IASMMDB::OPTION, 32);
    core.nspace_1d(IASMMDB::SHADOW_OPTION, 32);
    core.nspace_1d(IASMMDB::BEADBUS_0, 16);
    core.nspace_1d(IASMMDB::IOCSR, 64);
    core.nspace_2d(IASMMDB::CRAM, 4, 8);
    core.pblock("lab_0", "lab")
        .area_2d(IASMMDB::CRAM, 0, 2, 0, 2)
        .area_1d(IASMMDB::OPTION, 0, 16)
        .area_1d(IASMMDB::BEADBUS_0, 0, 8)
        .area_1d(IASMMDB::IOCSR, 0, 32);
    core.pblock("lab_1", "lab")
        .area_2d(IASMMDB::CRAM, 2, 2, 2, 2)
        .area_1d(IASMMDB::OPTION, 16, 16)
        .area_1d(IASMMDB::BEADBUS_0, 8, 8)
        .area_1d(IASMMDB::IOCSR, 32, 32);
    b.sector_type("hssi", IASMMDB::HSSI).nspace_2d(IASMMDB::CRAM, 2, 2);

    auto dev = b.device("vx1");
    dev.sector(IASMMDB::CORE, 0, 0, "core");
    dev.sector(IASMMDB::CORE, 1, 0, "core");
    dev.sector(IASMMDB::HSSI, 0, 0, "hssi", "d1");
    dev.sector(IASMMDB::HSSI, 0, 0, "hssi", "d2");
    dev.sector(IASMMDB::HSSI, 0, 1, "hssi", "d3");
    dev.grid(IASMMDB::HSSI, 1, 3);
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// The symbol of a name of the database.
inline ASMMDB_SYMBOL tiny_symbol(const ASMMDB_ITYPE_FACTORY& db, const char* name)
{
    return db.get_symbols()->get_symbol(name);
}
