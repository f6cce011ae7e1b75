#pragma once
// The sample device VX100 (and WY10) with the sample designs, bit-model
// instances over them, and small inline designs, for the tests of the
// fitter-data conversion and the block-type table.
#include "basekit/basekit.h"
#include "bitmodel/asmm_instance.h"
#include "common/test_support.h"
#include "fitbundle/dbcm_loader.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

inline std::string samples_dir() { return FW_SAMPLES_DIR; }

// A type factory loaded once per test process ("14nm/vx100/vx100_asmm.ddb").
inline ASMMDB_ITYPE_FACTORY& sample_factory(const std::string& relative)
{
    static std::map<std::string, std::unique_ptr<ASMMDB_ITYPE_FACTORY>> loaded;
    auto& f = loaded[relative];
    if (!f) {
        std::string error;
        f.reset(asmmdb_load_type_factory(samples_dir() + "/ddb/" + relative, &error));
        if (!f) throw std::runtime_error(error);
    }
    return *f;
}
inline ASMMDB_ITYPE_FACTORY& vx100() { return sample_factory("14nm/vx100/vx100_asmm.ddb"); }
inline ASMMDB_ITYPE_FACTORY& wy10() { return sample_factory("wyvor/wy10/wy10_asmm.ddb"); }

inline ASMMDB_SYMBOL db_sym(const ASMMDB_ITYPE_FACTORY& f, const char* name) { return f.get_symbols()->get_symbol(name); }
inline VSYM bcm(const char* text) { return VSYM::use(VSYM_BCM_NAMESPACE, text); }

inline std::unique_ptr<DBCM_DESIGN> load_design(const std::string& name)
{
    std::string error;
    auto design = dbcm_load_design(samples_dir() + "/designs/" + name, error);
    if (!design) throw std::runtime_error(error);
    return design;
}

// A design given as text; "intents_from" names files of samples/designs.
inline std::unique_ptr<DBCM_DESIGN> parse_design(const std::string& text)
{
    std::string error;
    auto design = dbcm_parse_design(text, samples_dir() + "/designs/inline.design", error);
    if (!design) throw std::runtime_error(error);
    return design;
}

// The device database's catalogue of the samples (device families).
class SampleDeviceDatabase : public testing::Test {
protected:
    void SetUp() override { gen_set_device_db_fullpath(samples_dir() + "/ddb"); }
};

// The index of an attribute of a block type.
inline std::uint32_t attribute_index(const ASMMDB_ITYPE_FACTORY& f, const char* block, const char* attribute)
{
    const ASMMDB_ITYPE_BLOCK* b = f.get_block_types().find(db_sym(f, block));
    if (!b) throw std::runtime_error(std::string("no block type ") + block);
    std::int32_t i = b->get_attributes().get_index(db_sym(f, attribute));
    if (i < 0) throw std::runtime_error(std::string("no attribute ") + attribute);
    return static_cast<std::uint32_t>(i);
}
