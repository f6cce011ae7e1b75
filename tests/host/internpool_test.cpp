/*
 * Checks the symbol pool and the map keyed by symbol ids. The pool tests intern texts under
 * namespaces and compare the symbols that come back: one namespace and text must give one symbol,
 * whichever thread, scope or binary asks. Where a result depends on a text being absent, the text
 * must not be interned there earlier. The threaded tests gather symbols per thread and compare
 * them after joining.
 */
#include "internpool/internpool.h"
#include "internpool/symbol_map.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

// C linkage leaves the parameter types out of the linked name, so the linker would not notice if
// this declaration and the definition in host_probe.cpp drifted apart.
extern "C" unsigned host_probe_symbol(const char* text);

TEST(Internpool, SymbolsAreInternedOncePerNamespace)
{
    VSYM_NAMESPACE dbcm = VSYM::use_namespace("DBCM_SYM");
    EXPECT_EQ(VSYM::use_namespace("DBCM_SYM"), dbcm);
    EXPECT_NE(dbcm, VSYM_BCM_NAMESPACE);
    EXPECT_EQ(VSYM::use_namespace("BCM"), VSYM_BCM_NAMESPACE);

    VSYM a = VSYM::use(dbcm, "FREEZE");
    VSYM b = VSYM::use(dbcm, "FREEZE");
    VSYM c = VSYM::use(VSYM_BCM_NAMESPACE, "FREEZE");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_STREQ(a.cname(), "FREEZE");
    EXPECT_EQ(a.get_namespace(), dbcm);
    EXPECT_TRUE(VSYM::find(dbcm, "NOT_THERE").is_null());
    EXPECT_STREQ(VSYM().cname(), "");
}

TEST(Internpool, ScopeChangesTheCurrentNamespace)
{
    VSYM_NAMESPACE other = VSYM::use_namespace("OTHER");
    VSYM outside = VSYM::use("x_inst");
    EXPECT_EQ(outside.get_namespace(), VSYM_BCM_NAMESPACE);
    {
        // The inner braces end this object's life, and the check after them needs the namespace to
        // be BCM again.
        VSYM_MODIFY_NAMESPACE_SCOPE scope(other);
        EXPECT_EQ(VSYM::use("x_inst").get_namespace(), other);
    }
    EXPECT_EQ(VSYM::use("x_inst"), outside);
    EXPECT_EQ(VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>("x_inst"), outside);
}

TEST(Internpool, OnePoolAcrossSharedLibraries)
{
    VSYM here = VSYM::use(VSYM_BCM_NAMESPACE, "probe_symbol");
    // Ids are compared because the probe returns a bare number. A second copy of the pool on the
    // probe's side would number its symbols separately, and the ids would agree only by chance.
    EXPECT_EQ(host_probe_symbol("probe_symbol"), here.id());
}

TEST(Internpool, ConcurrentInterningAgrees)
{
    constexpr int kThreads = 8, kNames = 3000;
    std::vector<std::vector<VSYM>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &got] {
            for (int i = 0; i < kNames; ++i) {
                // 7 shares no factor with 3000, so each thread visits each name exactly once,
                // shifted by 13 per thread: thread 0 takes 0, 7, 14 and thread 1 takes 13, 20, 27.
                int n = (i * 7 + t * 13) % kNames;
                VSYM s = VSYM::use(VSYM_BCM_NAMESPACE, "conc_" + std::to_string(n));
                got[t].push_back(s);
                if (std::string(s.cname()) != "conc_" + std::to_string(n)) ADD_FAILURE() << s.cname();
            }
        });
    for (auto& th : threads) th.join();
    std::set<std::uint32_t> ids;
    for (auto& v : got)
        for (auto s : v) ids.insert(s.id());
    // 24000 symbols were gathered, 8 for each name. More than 3000 ids would mean one text was
    // interned twice, fewer that two texts shared an id.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kNames));
}

namespace {
struct OTHER_NS {
    // Set during static initialisation, before the tests run; the test's own use_namespace call
    // with this name gets the same value back.
    static inline const VSYM_NAMESPACE id = VSYM::use_namespace("SCOPED_OTHER");
};
}  // namespace

TEST(Internpool, ScopedSymbolOfAnotherNamespaceIsAnInternalError)
{
    VSYM_NAMESPACE other = VSYM::use_namespace("SCOPED_OTHER");
    EXPECT_STREQ(VSYM::namespace_name(VSYM_BCM_NAMESPACE), "BCM");
    EXPECT_STREQ(VSYM::namespace_name(other), "SCOPED_OTHER");
    VSYM foreign = VSYM::use(other, "lab_x");
    EXPECT_INTERNAL_ERROR(VSYM_SCOPED_SYMBOL<BCM_NAMESPACE> s(foreign),
                          "Symbol lab_x does not belong to namespace BCM");
    VSYM bcm = VSYM::use(VSYM_BCM_NAMESPACE, "lab_y");
    EXPECT_INTERNAL_ERROR(VSYM_SCOPED_SYMBOL<OTHER_NS> s(bcm), "Symbol lab_y does not belong to namespace SCOPED_OTHER");
    EXPECT_EQ(VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>(bcm), bcm);
    EXPECT_TRUE(VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>(VSYM()).is_null());
}

// The symbols of one text in several namespaces lead to each other without
// a lookup by text, share the text's bytes, and a namespace that never
// interned the text has no symbol of it.
TEST(Internpool, SymbolsOfOneTextLeadToEachOther)
{
    const VSYM_NAMESPACE a = VSYM::use_namespace("RING_A");
    const VSYM_NAMESPACE b = VSYM::use_namespace("RING_B");
    const VSYM_NAMESPACE c = VSYM::use_namespace("RING_C");
    const VSYM in_a = VSYM::use(a, "ring_text");
    // Must come before the text is interned in b: asking for the symbol there must not create it.
    EXPECT_TRUE(in_a.in_namespace(b).is_null());
    const VSYM in_b = VSYM::use(b, "ring_text");
    const VSYM in_bcm = VSYM::use(VSYM_BCM_NAMESPACE, "ring_text");
    for (const VSYM s : {in_a, in_b, in_bcm}) {
        EXPECT_EQ(s.in_namespace(a), in_a);
        EXPECT_EQ(s.in_namespace(b), in_b);
        EXPECT_EQ(s.in_namespace(VSYM_BCM_NAMESPACE), in_bcm);
        EXPECT_TRUE(s.in_namespace(c).is_null());
        // Compares pointers, not characters, which is what shows that the bytes are shared.
        EXPECT_EQ(s.cname(), in_a.cname());
    }
    EXPECT_NE(in_a, in_b);
    EXPECT_EQ(in_b.get_namespace(), b);
    EXPECT_EQ(VSYM::find(b, "ring_text"), in_b);
    EXPECT_TRUE(VSYM::find(c, "ring_text").is_null());
    EXPECT_TRUE(VSYM().in_namespace(a).is_null());
    // The empty text and texts that differ only in length are texts of
    // their own.
    const VSYM empty = VSYM::use(a, "");
    EXPECT_STREQ(empty.cname(), "");
    EXPECT_FALSE(empty.is_null());
    EXPECT_EQ(VSYM::use(b, "").in_namespace(a), empty);
    EXPECT_NE(VSYM::use(a, "ring_tex"), in_a);
    // Length 10 takes in the zero byte after the nine characters, so this text differs from in_a
    // though both print alike as C strings.
    EXPECT_NE(VSYM::use(a, std::string("ring_text\0", 10)), in_a);
}

// Threads intern the same texts in three namespaces while others go from
// symbol to symbol: every symbol found is of its namespace and text, and
// each (namespace, text) has one symbol.
TEST(Internpool, ConcurrentNamespacesAgree)
{
    constexpr int kThreads = 6, kNames = 2000;
    const VSYM_NAMESPACE ns[3] = {VSYM::use_namespace("CONC_A"), VSYM::use_namespace("CONC_B"),
                                  VSYM::use_namespace("CONC_C")};
    std::vector<std::vector<VSYM>> got(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Six threads over three namespaces put two on each: threads 0 and 3 both intern in
            // CONC_A, so races within a namespace are covered as well as those across namespaces.
            const VSYM_NAMESPACE mine = ns[t % 3];
            for (int i = 0; i < kNames; ++i) {
                const std::string text = "conc_ns_" + std::to_string((i * 7 + t) % kNames);
                const VSYM s = VSYM::use(mine, text);
                got[static_cast<std::size_t>(t)].push_back(s);
                for (const VSYM_NAMESPACE other : ns) {
                    const VSYM o = s.in_namespace(other);
                    // A null result is no error here, since the threads of the other namespace may
                    // not have reached this text yet.
                    if (!o.is_null() && (o.get_namespace() != other || text != o.cname())) ++wrong;
                }
                if (s.in_namespace(mine) != s || text != s.cname()) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (const VSYM s : got[static_cast<std::size_t>(t)]) {
            EXPECT_EQ(VSYM::find(ns[t % 3], s.cname()), s);
            // With the threads joined, each namespace holds all 2000 texts, so going from symbol
            // to symbol must agree exactly with looking up by text.
            for (const VSYM_NAMESPACE other : ns) EXPECT_EQ(s.in_namespace(other), VSYM::find(other, s.cname()));
        }
}

// The map from symbol ids to values: one value per id (the first kept),
// id 0 never held, every entry found again after the table grows, also
// ids that all fall on one spot of a small table.
TEST(SymbolIdMap, OneValuePerIdThroughGrowth)
{
    VSYM_ID_MAP<int> map;
    EXPECT_EQ(map.find(7), nullptr);
    EXPECT_FALSE(map.emplace(0, 1));
    EXPECT_EQ(map.find(0), nullptr);
    EXPECT_TRUE(map.emplace(7, 70));
    EXPECT_FALSE(map.emplace(7, 71));
    ASSERT_NE(map.find(7), nullptr);
    EXPECT_EQ(*map.find(7), 70);
    // Consecutive ids, ids 16 apart and ids 4096 apart, through several
    // growths of the table.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 3000; ++i) ids.push_back(100000 + i);
    for (std::uint32_t i = 1; i <= 3000; ++i) ids.push_back(1000000 + 16 * i);
    // 300 << 12 is 1228800, above the last id of the loop before, 1048000, so no id repeats and
    // each emplace below must succeed.
    for (std::uint32_t i = 300; i < 600; ++i) ids.push_back(i << 12);
    for (const std::uint32_t id : ids) EXPECT_TRUE(map.emplace(id, static_cast<int>(id % 1000)));
    // 6300 ids from the three loops, plus id 7 from above.
    EXPECT_EQ(map.size(), ids.size() + 1);
    for (const std::uint32_t id : ids) {
        const int* v = map.find(id);
        ASSERT_NE(v, nullptr) << id;
        EXPECT_EQ(*v, static_cast<int>(id % 1000));
    }
    EXPECT_EQ(map.find(100000), nullptr);
    EXPECT_EQ(map.find(1000000 + 17), nullptr);
    std::size_t seen = 0;
    map.for_each([&](std::uint32_t id, int value) {
        ++seen;
        // Id 7 kept 70, where id % 1000 would give 7.
        EXPECT_EQ(value, id == 7 ? 70 : static_cast<int>(id % 1000));
    });
    EXPECT_EQ(seen, map.size());
    // Room made up front holds as many without growing.
    VSYM_ID_MAP<int> sized;
    sized.reserve(5000);
    for (std::uint32_t i = 1; i <= 5000; ++i) sized.emplace(i, 1);
    EXPECT_EQ(sized.size(), 5000u);
}
