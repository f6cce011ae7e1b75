#include "internpool/internpool.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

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
        VSYM_MODIFY_NAMESPACE_SCOPE scope(other);
        EXPECT_EQ(VSYM::use("x_inst").get_namespace(), other);
    }
    EXPECT_EQ(VSYM::use("x_inst"), outside);
    EXPECT_EQ(VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>("x_inst"), outside);
}

TEST(Internpool, OnePoolAcrossSharedLibraries)
{
    VSYM here = VSYM::use(VSYM_BCM_NAMESPACE, "probe_symbol");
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
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kNames));
}

namespace {
struct OTHER_NS {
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
