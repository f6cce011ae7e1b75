// framewright's vocabulary tables and its module start-up.
#include "framewright/fbgen_base.h"

#include "support/module_support.h"
#include "heapwatch/heapwatch.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// One name table with what the test expects of it: `count` is the first value without a name, so
// the legal values run from 0 to count - 1, and `progdata_kind` selects the manager enum whose
// names must match.
struct TABLE_CASE {
    FBGEN_NAME_TABLE table;
    UINT count;
    UINT progdata_kind;
};

// Some bounds are written as plain numbers, so a table that grows must have its row here changed
// too.
const TABLE_CASE k_tables[] = {
    {FBGEN_BLOCK_NAMES, NPCF_BLOCK_MAX, NPCF_ENUM_TYPE_BLOCK},
    {FBGEN_PARAMETER_NAMES, 100, NPCF_ENUM_TYPE_PARAMETER},
    {FBGEN_ARGUMENT_NAMES, 58, NPCF_ENUM_TYPE_ARGUMENT},
    {FBGEN_DYN_DATA_NAMES, 40, NPCF_ENUM_TYPE_DYN_DATA},
    {FBGEN_FRAME_NAMES, 35, NPCF_ENUM_TYPE_FRAME},
    {FBGEN_INSTRUCTION_NAMES, NPCF_INSTRUCTION_MAX, NPCF_ENUM_TYPE_INSTRUCTION},
    {FBGEN_FAMILY_NAMES, NPCF_FAMILY_UNKNOWN, NPCF_ENUM_TYPE_FAMILY},
    {FBGEN_DEVICE_NAMES, NPCF_DEVICE_UNKNOWN, NPCF_ENUM_TYPE_DEVICE},
};

}  // namespace

TEST(FbgenVocabulary, ModuleTagIsRegisteredAtLoad)
{
    // The test makes no explicit registration call; the tag is expected to be in the list by the
    // time this body runs.
    EXPECT_STREQ(module_tag(), "FBGEN");
    auto tags = mem_registered_tags();
    EXPECT_NE(std::find(tags.begin(), tags.end(), "FBGEN"), tags.end());
}

TEST(FbgenVocabulary, TablesAgreeWithProgdataAndEndAtTheirBounds)
{
    for (const TABLE_CASE& t : k_tables) {
        // An ASSERT, because `count` bounds the loop below; a mismatch ends the whole test,
        // leaving the later tables unchecked.
        ASSERT_EQ(fbgen_type_count(t.table), t.count) << t.table;
        EXPECT_EQ(fbgen_type_name(t.table, 0), "") << t.table;
        // Starts at 1, since value 0 has the empty name checked just above.
        for (UINT v = 1; v < t.count; ++v) {
            std::string name;
            // `name` is filled through the pointer, so a failed lookup must stop here before the
            // comparison uses it.
            ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(t.progdata_kind, v, &name));
            EXPECT_EQ(fbgen_type_name(t.table, v), name) << t.table << " " << v;
        }
        // a value at or beyond the size has no name
        EXPECT_EQ(fbgen_type_name(t.table, t.count), "");
        EXPECT_EQ(fbgen_type_name(t.table, 0xFFFFFFFFu), "");
    }
    // The enumerator count taken as a table selector is itself one past the last table: size 0 and
    // an empty name are expected, not another table's data.
    EXPECT_EQ(fbgen_type_count(FBGEN_NAME_TABLE_COUNT), 0u);
    EXPECT_EQ(fbgen_type_name(FBGEN_NAME_TABLE_COUNT, 1), "");
}

TEST(FbgenVocabulary, NamesOfTheValuesTheGeneratorUses)
{
    struct CASE {
        FBGEN_NAME_TABLE table;
        UINT value;
        const char* name;
    };
    // These pairs pin literal numbers; the comparison with progdata alone would still pass if both
    // sides were renumbered alike.
    const CASE cases[] = {
        {FBGEN_BLOCK_NAMES, 1, "UNDEFINED"},      {FBGEN_BLOCK_NAMES, 4, "DUMMY3"},
        {FBGEN_BLOCK_NAMES, 37, "CRAM"},          {FBGEN_BLOCK_NAMES, 42, "CNOC_HEADER"},
        {FBGEN_PARAMETER_NAMES, 1, "DUMMY1"},     {FBGEN_PARAMETER_NAMES, 57, "ERAM_COLS_PER_BLOCK"},
        {FBGEN_ARGUMENT_NAMES, 52, "BROW_FRAME_SIZE"}, {FBGEN_DYN_DATA_NAMES, 10, "OPTION_BITS"},
        {FBGEN_FRAME_NAMES, 10, "VL_CRAM"},       {FBGEN_INSTRUCTION_NAMES, 13, "WRITE_LAST_FRAME"},
        {FBGEN_FAMILY_NAMES, 10, "VARLO"},        {FBGEN_DEVICE_NAMES, 63, "VL5"},
    };
    for (const CASE& c : cases) EXPECT_EQ(fbgen_type_name(c.table, c.value), c.name) << c.table << " " << c.value;
}

TEST(FbgenVocabulary, LiteralCodebookParametersFollowTheBlockNames)
{
    // "GZIP_TOLVANE_LITERALS_" + a block type's name names its parameter
    UINT value = 0;
    std::string name = "GZIP_TOLVANE_LITERALS_" + std::string(fbgen_type_name(FBGEN_BLOCK_NAMES, NPCF_BLOCK_CRAM));
    ASSERT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &value));
    EXPECT_EQ(value, 83u);
    // and back: every parameter with that prefix names a block type
    const std::string prefix = "GZIP_TOLVANE_LITERALS_";
    std::vector<std::string> blocks;
    for (UINT p = 0; p < fbgen_type_count(FBGEN_PARAMETER_NAMES); ++p) {
        std::string_view param = fbgen_type_name(FBGEN_PARAMETER_NAMES, p);
        // `substr` clamps to the length, so a name shorter than the prefix, such as the empty one
        // of value 0, simply compares unequal and is skipped.
        if (param.substr(0, prefix.size()) != prefix) continue;
        std::string block(param.substr(prefix.size()));
        EXPECT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, block, &value)) << block;
        blocks.push_back(block);
    }
    // Vector equality also checks the order, which is that of rising parameter values.
    EXPECT_EQ(blocks, (std::vector<std::string>{"CRAM", "ERAM", "CRAM_HIPI"}));
}
