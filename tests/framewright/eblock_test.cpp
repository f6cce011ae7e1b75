// The sector-type names of the embedded block and their prefix map.
#include "framewright/fbgen_eblock.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

TEST(FbgenEblock, SectorTypeArrays)
{
    // One row per name array: its entry count, then its first and last name, so a lost or added
    // entry shows up in the size or at an end.
    struct CASE {
        FBGEN_SECTOR_NAMES names;
        std::size_t size;
        const char* first;
        const char* last;
    };
    const CASE cases[] = {
        {FBGEN_EBLOCK::s_vl_sector_types, 37, "dummy", "rlprime_top"},
        {FBGEN_EBLOCK::s_tk_sector_types, 69, "dummy", "vnxplx"},
        {FBGEN_EBLOCK::s_gh_sector_types, 2, "dummy", "cbssm"},
        {FBGEN_EBLOCK::s_aib_types, 10, "1", "10"},
        {FBGEN_EBLOCK::s_io_types, 6, "1", "6"},
        {FBGEN_EBLOCK::s_uib_types, 3, "1", "3"},
        {FBGEN_EBLOCK::s_dib_types, 1, "1", "1"},
        {FBGEN_EBLOCK::s_esram_types, 1, "1", "1"},
        {FBGEN_EBLOCK::s_crypto_types, 1, "1", "1"},
        {FBGEN_EBLOCK::s_hnoc_types, 1, "1", "1"},
        {FBGEN_EBLOCK::s_cssm_types, 1, "1", "1"},
    };
    for (const CASE& c : cases) {
        // A wrong size ends the test here, so front() and back() are not reached on an array that
        // is, say, empty.
        ASSERT_EQ(c.names.size(), c.size);
        EXPECT_STREQ(c.names.front(), c.first);
        EXPECT_STREQ(c.names.back(), c.last);
    }
    // Names from inside the two long arrays, because entries swapped there would leave the size
    // and both ends unchanged.
    EXPECT_STREQ(FBGEN_EBLOCK::s_vl_sector_types[1], "cl");
    EXPECT_STREQ(FBGEN_EBLOCK::s_vl_sector_types[2], "f1");
    EXPECT_STREQ(FBGEN_EBLOCK::s_vl_sector_types[18], "f6_top");
    EXPECT_STREQ(FBGEN_EBLOCK::s_tk_sector_types[1], "fs");
    EXPECT_STREQ(FBGEN_EBLOCK::s_tk_sector_types[35], "ansplf");
    EXPECT_STREQ(FBGEN_EBLOCK::s_tk_sector_types[56], "anxfv");
}

TEST(FbgenEblock, MapIsEmptyUntilFilledAndLaterFamiliesOverwriteTheSectorEntry)
{
    // The map is static and outlives a test, so without this clear the empty checks below would
    // depend on which tests ran earlier in the same process.
    FBGEN_EBLOCK::s_npcf_map.clear();  // as in a new process (a generator fills it)
    EXPECT_TRUE(FBGEN_EBLOCK::s_npcf_map.empty());
    EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name("sector_", 1), "");
    EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name("aib_", 0), "");

    FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_TESKAR);
    // Index 1 tells the families apart: index 0 is "dummy" in all three sector arrays, while index
    // 1 is fs, cl or cbssm.
    EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name("sector_", 1), "fs");
    EXPECT_EQ(FBGEN_EBLOCK::s_npcf_map.size(), 9u);
    FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_VARLO);
    EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name("sector_", 1), "cl");
    FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_GHELT_SECTOR);
    EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name("sector_", 1), "cbssm");
    // a family without sector grid leaves the entry as it is
    FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_BRENIC);
    EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name("sector_", 1), "cbssm");
    // Still nine entries, one per prefix: a later family replaces the sector_ entry instead of
    // adding one.
    EXPECT_EQ(FBGEN_EBLOCK::s_npcf_map.size(), 9u);
}

TEST(FbgenEblock, LookupsStayInsideTheArrays)
{
    FBGEN_EBLOCK::init_static_data(NPCF_FAMILY_VARLO_SECTOR);
    struct CASE {
        const char* prefix;
        DWORD index;
        const char* name;
    };
    // The edges are the last valid index and the one after it: with 37 sector names, 36 gives
    // rlprime_top and 37 an empty string. Unknown and empty prefixes give an empty string too, not
    // NULL. Index 0xFFFFFFFF would wrap to 0 in a bounds check that first adds one.
    const CASE cases[] = {
        {"sector_", 2, "f1"},  {"sector_", 36, "rlprime_top"}, {"sector_", 37, ""}, {"aib_", 2, "3"},
        {"aib_", 10, ""},      {"io_", 5, "6"},                {"uib_", 2, "3"},    {"dib_", 0, "1"},
        {"esram_", 0, "1"},    {"crypto_", 0, "1"},            {"hnoc_", 0, "1"},   {"cssm_", 0, "1"},
        {"cssm_", 1, ""},      {"cb_", 0, ""},                 {"", 0, ""},         {"sector_", 0xFFFFFFFFu, ""},
    };
    for (const CASE& c : cases)
        EXPECT_STREQ(FBGEN_EBLOCK::get_npcf_mapped_name(c.prefix, c.index), c.name) << c.prefix << c.index;
}
