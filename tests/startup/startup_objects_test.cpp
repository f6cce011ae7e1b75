// The objects that the library builds at load, read through their
// accessors: the namespace sets, the "DBCM_SYM" symbols and their lists, and
// the decode-function map through the decode-table reader's look-up.
#include "bitforge/asm2_static_initialisation.h"
#include "bitforge/regconfig/asm2_acr_csv_parser.h"
#include "bitforge/scripting/asm2_pattern_set.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "fitbundle/dbcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> names(const ASM2_SYMBOL_LIST& list)
{
    std::vector<std::string> texts;
    for (VSYM s : list) texts.push_back(s.cname());
    return texts;
}

TEST(StartupObjects, BrenicMaskKindSets)
{
    EXPECT_TRUE(asm2_empty_mask_kinds().empty());
    std::vector<int> values(asm2_brenic_mask_kinds().begin(), asm2_brenic_mask_kinds().end());
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 9, 10}));
}

TEST(StartupObjects, SymbolListsSplitStaticFromTheEleven)
{
    EXPECT_EQ(names(asm2_pr_symbols()),
              (std::vector<std::string>{"FREEZE", "FREEZE_RAM", "FREEZE_ROWCLK", "HSLP", "LATCHOFF", "LUTRAM",
                                        "LUTRAM_PREV", "POWERDOWN", "PRECFG", "BYPASS", "BYPASS_HIGH"}));
    EXPECT_EQ(names(asm2_static_symbols()), std::vector<std::string>{"STATIC"});
    const VSYM static_sym = asm2_dbcm_syms().STATIC;
    EXPECT_EQ(std::count(asm2_pr_symbols().begin(), asm2_pr_symbols().end(), static_sym), 0);
    EXPECT_EQ(asm2_static_symbols(), ASM2_SYMBOL_LIST{static_sym});
}

TEST(StartupObjects, SymbolsAreTheFitterDatabasesDbcmSymSymbols)
{
    // The fitter's database interns the same names in the same namespace:
    // both sides hold one symbol per name.
    const VSYM_NAMESPACE ns = dbcm_sym_namespace();
    std::vector<VSYM> all = asm2_pr_symbols();
    all.push_back(asm2_dbcm_syms().STATIC);
    for (VSYM s : all) {
        EXPECT_EQ(s.get_namespace(), ns) << s.cname();
        EXPECT_EQ(VSYM::use(ns, s.cname()), s) << s.cname();
    }
    EXPECT_EQ(asm2_dbcm_syms().FREEZE, asm2_pr_symbols().front());
    EXPECT_EQ(asm2_dbcm_syms().BYPASS_HIGH, asm2_pr_symbols().back());
}

TEST(StartupObjects, DecodeFunctionMapAnswersTheCopyFunctionAndNothingElse)
{
    const std::string copy_row = "A,B,0,4,20,4,asm2_decode_copy_func\n";
    auto rows = asm2_acr_read_decode_configuration_csv(scratch::write_file("copy.csv", copy_row));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].decode_func, &asm2_decode_copy_func);

    for (const char* name : {"asm2_decode_copy", "asm2_decode_copy_func_", "Asm2_decode_copy_func", "copy", "-"}) {
        SCOPED_TRACE(name);
        std::string path = scratch::write_file("other.csv", std::string("A,B,0,4,20,4,") + name + "\n");
        EXPECT_INTERNAL_ERROR(asm2_acr_read_decode_configuration_csv(path),
                              "it != ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map.end()");
    }
}

// Step 5: the tokenizer map answers the three letters; step 6: the pointer
// kept for the Tcl procedures is the state of step 9, which starts with no
// binding and no handle.
TEST(StartupObjects, TokenizerMapAndScriptingState)
{
    ASM2_PATTERN pattern("~I/~S/~A", nullptr, asm2_tokenizer_map());
    asm2_tokenizer_map().match("7/s/a/b", pattern);
    EXPECT_EQ(pattern.get_match().score, 7);
    EXPECT_EQ(pattern.get_match().integers, (std::vector<std::int32_t>{7, -1, -1}));
    EXPECT_EQ(pattern.get_match().strings, (std::vector<std::string>{"", "s", "a/b"}));

    EXPECT_EQ(asm2_scripting_pointer(), &asm2_get_iscripting0());
    EXPECT_EQ(&asm2_get_istate(), &asm2_get_iscripting0());
    ASM2_ISTATE& state = asm2_get_istate();
    EXPECT_EQ(state.get_instance(), nullptr);
    EXPECT_EQ(state.get_type_device(), nullptr);
    EXPECT_EQ(state.get_device(0), nullptr);
}

}  // namespace
