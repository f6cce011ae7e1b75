#pragma once
// The sample device database for the typevault tests.
#include "basekit/basekit.h"
#include "common/test_support.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline std::string samples_ddb() { return std::string(FW_SAMPLES_DIR) + "/ddb"; }
inline std::string vx100_path() { return samples_ddb() + "/14nm/vx100/vx100_asmm.ddb"; }

// The sample VX100 database, loaded once per test process.
inline const ASMMDB_ITYPE_FACTORY& vx100()
{
    static std::unique_ptr<ASMMDB_ITYPE_FACTORY> f;
    if (!f) {
        std::string error;
        f.reset(asmmdb_load_type_factory(vx100_path(), &error));
        EXPECT_TRUE(f) << error;
    }
    return *f;
}

inline ASMMDB_SYMBOL sym(const char* name) { return vx100().get_symbols()->get_symbol(name); }

inline const ASMMDB_ITYPE_DEVICE& vx100_device() { return *vx100().get_device_type(sym("vx100")); }

inline const ASMMDB_ITYPE_BLOCK& block_type(const char* name) { return *vx100().get_block_types().find(sym(name)); }

// The type sector of a cell (druvel by name, "" for none).
inline const ASMMDB_ITYPE_SECTOR* type_sector(std::int32_t kind, std::uint32_t x0, std::uint32_t x1,
                                              const char* druvel = "")
{
    return vx100_device().get_type_sector(kind, x0, x1, *druvel ? sym(druvel) : ASMMDB_SYMBOL());
}
