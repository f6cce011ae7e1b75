// The ABITS mask cache: the merge of DBCM and ASMMDB prefixes, and the
// masks of the sample's routing block type rtb (CRAM prefixes mux_a,
// deep/x, mux_b) for inline intents.
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_crf_assemble2.h"
#include "typevault/asmmdb_abits_mask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;
using P = std::vector<std::int32_t>;

// Result of one merge, gathered so that a test can check the flag and the three output lists
// together.
struct MATCH {
    bool ok;
    // One slot per DBCM name in input order, holding the index of the same name in the ASMMDB
    // input list, or -1 where that list lacks it. It stays empty when nothing matches.
    P permutation;
    L missing_dbcm;
    L missing_asmmdb;
};

MATCH match(const L& dbcm, const L& asmmdb)
{
    MATCH m;
    m.ok = asm2_match_sorted_names(asm2_make_sorted_name_index(dbcm), asm2_make_sorted_name_index(asmmdb),
                                   m.permutation, m.missing_dbcm, &m.missing_asmmdb);
    return m;
}

// One shared name is enough for success. In the first case "a" has no partner and gets -1, while
// "c" is entry 1 of the ASMMDB list, giving {-1, 1}.
TEST(MatchSortedNames, Merge)
{
    MATCH m = match({"a", "c"}, {"b", "c"});
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.permutation, (P{-1, 1}));
    EXPECT_EQ(m.missing_dbcm, (L{"", "a"}));
    EXPECT_EQ(m.missing_asmmdb, (L{"b"}));

    // Input order is kept in the permutation; ASMMDB names after the last
    // DBCM name are not listed.
    m = match({"m", "c"}, {"z", "c", "a", "m", "y"});
    EXPECT_TRUE(m.ok);
    // The names are merged in sorted order, yet the result refers to the unsorted inputs: "m" is
    // entry 3 of the ASMMDB list and "c" is entry 1. Of the unmatched ASMMDB names only "a" sorts
    // before the last DBCM name "m", so "y" and "z" go unreported.
    EXPECT_EQ(m.permutation, (P{3, 1}));
    EXPECT_EQ(m.missing_dbcm, (L{""}));
    EXPECT_EQ(m.missing_asmmdb, (L{"a"}));

    m = match({"x"}, {"y"});
    EXPECT_FALSE(m.ok);
    EXPECT_TRUE(m.permutation.empty());
    EXPECT_EQ(m.missing_dbcm, (L{"", "x"}));

    // With no DBCM names there is no last name to sort before, so "y" is not reported as missing
    // either.
    m = match({}, {"y"});
    EXPECT_FALSE(m.ok);
    EXPECT_TRUE(m.missing_asmmdb.empty());

    // Without a list for the missing ASMMDB names.
    P permutation;
    L missing;
    EXPECT_TRUE(asm2_match_sorted_names(asm2_make_sorted_name_index({"b"}), asm2_make_sorted_name_index({"a", "b"}),
                                        permutation, missing, nullptr));
    EXPECT_EQ(permutation, (P{1}));
}

class AbitsMaskCache : public SampleAssembly {
protected:
    // Parses a chip whose single intent is rtb with the given subs, then points m_sector and
    // m_pblock at the sector type and the rtb_0 block that the lookups take. Call it before
    // make_cache, which reads the parsed chip's device.
    void parse_rtb(const std::string& subs)
    {
        parse_chip("device: \"VX100\" part: \"VX100F25A1\"\nintent { name: \"rtb\" " + subs + " }");
        const ASMMDB_SYMBOLS& symbols = *m_factory->get_symbols();
        m_sector = m_factory->get_device_type(symbols.get_symbol("vx100"))
                       ->get_sector_types()
                       .find(symbols.get_symbol("core_hipi"));
        ASSERT_NE(m_sector, nullptr);
        const std::int32_t index = m_sector->get_pblocks().get_indices(symbols.get_symbol("rtb_0")).at(0);
        // Checked before the cast below, which would turn a negative index into a huge unsigned
        // one.
        ASSERT_GE(index, 0);
        m_pblock = &m_sector->get_pblocks().get_pblock(static_cast<std::uint32_t>(index));
    }
    // A null stream turns the cache's debug output off, at level 2 as well as level 0.
    std::unique_ptr<ABITS_MASK_CACHE> make_cache(bool debug)
    {
        return std::make_unique<ABITS_MASK_CACHE>(m_factory->get_block_types(), *m_factory->get_symbols(),
                                                  m_chip->get_dbcm_chip().get_device(),
                                                  debug ? &asm2_regions_debug_stream() : nullptr);
    }
    // Drains the mask through its own cursor up to kEnd. A null mask gives an empty list, so tests
    // that must tell null from empty compare the pointer itself.
    static std::vector<ASMMDB_TYPE_DPOS> walk(ASMMDB_ABITS_MASK* mask)
    {
        std::vector<ASMMDB_TYPE_DPOS> out;
        if (!mask) return out;
        for (ASMMDB_TYPE_DPOS p = mask->get_next(); p != ASMMDB_ABITS_MASK::kEnd; p = mask->get_next()) out.push_back(p);
        return out;
    }
    static L debug_lines(int level)
    {
        L lines;
        for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
            if (r.tag == "ASM2" && r.level == level) lines.push_back(r.text);
        return lines;
    }
    std::uint32_t rtb() { return m_factory->get_symbols()->get_symbol("rtb").get_id(); }

    const ASMMDB_ITYPE_SECTOR* m_sector = nullptr;
    const ASMMDB_TYPE_PBLOCK* m_pblock = nullptr;
};

// mux_a also exists among the database prefixes and mux_c does not, so one lookup index maps and
// the other is skipped.
const char* const kSubs = R"(
  sub { name: "mux_a" attribute { name: "s" flat_name: "S" rtl_name: "s" kind: ENUMERATION value { name: "off" } default_value: "off" } }
  sub { name: "mux_c" attribute { name: "s" flat_name: "S" rtl_name: "s" kind: ENUMERATION value { name: "off" } default_value: "off" } }
)";

TEST_F(AbitsMaskCache, PathToMaskSkippingMissingPrefixes)
{
    parse_rtb(kSubs);
    cfg_set_value("debug_regions_routing_translation", "on");
    // Drops whatever parsing recorded, so that the exact comparison below sees the cache's lines
    // alone.
    msg_clear_recorded();
    auto cache = make_cache(true);
    // DBCM prefixes [mux_a, mux_c]; ASMMDB prefixes [mux_a, deep/x, mux_b].
    const std::vector<ASMMDB_TYPE_DPOS> a = walk(cache->get_mask(*m_sector, *m_pblock, {0}));
    EXPECT_EQ(a.size(), 2u);  // mux_a/s0 and mux_a/s1
    // Unmapped index 1 is skipped and index 0 still selects mux_a, so the positions equal those of
    // path {0}. Path {1} has nothing left after the skip and yields none.
    EXPECT_EQ(walk(cache->get_mask(*m_sector, *m_pblock, {1, 0})), a);
    EXPECT_TRUE(walk(cache->get_mask(*m_sector, *m_pblock, {1})).empty());

    // The first ten lines come from building the entry. The last four follow the lookups: {0} sets
    // prefix 0, {1, 0} reports mux_c and then sets prefix 0, and {1} reports mux_c again.
    const L expected = {
        "PR CRF assemble ============ ABITS_MASK_CACHE::create rtb ==============",
        " dbcm prefix [0] = mux_a",
        " dbcm prefix [1] = mux_c",
        " asmmdb prefix [0] = mux_a",
        " asmmdb prefix [1] = deep/x",
        " asmmdb prefix [2] = mux_b",
        " Missing dbcm prefix = ",
        " Missing dbcm prefix = mux_c",
        " Missing asmmdb prefix = deep/x",
        " Missing asmmdb prefix = mux_b",
        "PR CRF assemble - set dbcm prefix 0 as abits prefix 0",
        "PR CRF assemble - unable to map DBCM prefix mux_c block rtb",
        "PR CRF assemble - set dbcm prefix 0 as abits prefix 0",
        "PR CRF assemble - unable to map DBCM prefix mux_c block rtb",
    };
    // Built once for the three lookups.
    EXPECT_EQ(debug_lines(0), expected);
    ASSERT_NE(cache->find(rtb()), nullptr);
    EXPECT_EQ(*cache->find(rtb())->permutation, (P{0, -1}));

    // A path index beyond the prefixes is an error, never a read past them.
    EXPECT_INTERNAL_ERROR(cache->get_mask(*m_sector, *m_pblock, {2}),
                          "PR CRF assemble - invalid dbcm path index 2, block rtb");
    cfg_clear_all();
}

// Whole prefixes are compared, so the sub "x" does not match the database's "deep/x". Both cases
// therefore end without a permutation.
TEST_F(AbitsMaskCache, NoMatchAddsNothing)
{
    struct CASE {
        const char* subs;
    } cases[] = {
        {R"(sub { name: "x" attribute { name: "s" flat_name: "S" rtl_name: "s" kind: ENUMERATION value { name: "off" } default_value: "off" } })"},
        {""},  // no RTL prefixes
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.subs);
        parse_rtb(c.subs);
        msg_clear_recorded();
        auto cache = make_cache(true);
        EXPECT_EQ(cache->get_mask(*m_sector, *m_pblock, {0}), nullptr);
        // The repeated lookup must fail the same way; it accounts for the second of the two level
        // 2 lines expected below.
        EXPECT_EQ(cache->get_mask(*m_sector, *m_pblock, {0}), nullptr);
        const L lines = debug_lines(0);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), " Unable to compose DBCM to ASMMDB prefixes for rtb");
        EXPECT_EQ(debug_lines(2), (L{"PR CRF assemble - block rtb has no permutation",
                                     "PR CRF assemble - block rtb has no permutation"}));
        // A failed merge still leaves an entry for the block, marked by a null permutation rather
        // than an empty one.
        ASSERT_NE(cache->find(rtb()), nullptr);
        EXPECT_EQ(cache->find(rtb())->permutation, nullptr);
    }
}

// Uses the same input without prefixes that makes the previous test log at both levels, so the
// silence here comes from the null stream and not from a lack of anything to report.
TEST_F(AbitsMaskCache, QuietWithoutKnob)
{
    parse_rtb("");
    msg_clear_recorded();
    auto cache = make_cache(false);
    EXPECT_EQ(cache->get_mask(*m_sector, *m_pblock, {0}), nullptr);
    EXPECT_TRUE(debug_lines(0).empty());
    EXPECT_TRUE(debug_lines(2).empty());
}

}  // namespace
