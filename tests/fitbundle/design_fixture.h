#pragma once
// Loading the sample designs and small inline designs in tests.
#include "fitbundle/dbcm_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline std::string design_path(const std::string& name) { return std::string(FW_DESIGNS_DIR) + "/" + name; }

inline std::unique_ptr<DBCM_DESIGN> load_sample(const std::string& name)
{
    std::string error;
    auto design = dbcm_load_design(design_path(name), error);
    EXPECT_TRUE(design) << error;
    return design;
}

// Parses an inline design whose intents come from the sample intents file.
inline std::unique_ptr<DBCM_DESIGN> parse_inline(const std::string& text, std::string& error)
{
    return dbcm_parse_design(text, design_path("inline.design"), error);
}

inline VSYM sym(const char* text) { return VSYM::use(VSYM_BCM_NAMESPACE, text); }
