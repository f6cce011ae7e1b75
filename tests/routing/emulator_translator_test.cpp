// The emulator translator over the routing-graph emulator stand-in
// (routeemul).
#include "bitforge/asm2_vdl_translate.h"
#include "common/test_support.h"
#include "routing/debug_lines.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using DYGR_VDL::EM_GID;

std::vector<std::uint64_t> sorted_values(const std::vector<EM_GID>& gids)
{
    std::vector<std::uint64_t> out;
    for (const EM_GID& g : gids) out.push_back(g.value());
    std::sort(out.begin(), out.end());
    return out;
}

std::string hash_text(std::size_t h) { return std::to_string(h); }

// Module "mlab", instance "u1":
//   mux0: "r.s[0]/t" (node gid 0x11 -> 501) and a path without a name;
//   mux1, mux2, mux3: "r_dot_s_br0_rb/t" each (node gids 0x22 -> 501,
//     0x33 without a routing-graph gid, and a gid that is not valid);
//   mux4: "q/w", a path that is not valid;
//   mux5: "h/k", no node for u1.
// Module "mempty": one mux whose two paths have no name.
// Module "one", instance "u2": mux "k[1]/m", node (i, o) with gid
//   0x0102030405060708 -> 9.
struct EMULATOR_FIXTURE {
    std::shared_ptr<DYGR_VDL::EMULATOR> emulator;
    DYGR_VDL::EM_HIER_ROUTING_MUX one_mux;
    DYGR_VDL::EM_HIER_PATH one_path;

    EMULATOR_FIXTURE()
    {
        DYGR_VDL::EMULATOR_BUILDER b;
        const auto mux0 = b.mux("mlab");
        b.path(mux0, "r.s[0]/t");
        b.path(mux0, "");
        b.node("u1", mux0, "i0", "o0", EM_GID(0x11));
        const std::uint64_t gids[] = {0x22, 0x33, ~std::uint64_t{0}};
        for (std::uint64_t g : gids) {
            const auto mux = b.mux("mlab");
            b.path(mux, "r_dot_s_br0_rb/t");
            b.node("u1", mux, "i", "o", EM_GID(g));
        }
        const auto mux4 = b.mux("mlab");
        b.path(mux4, "q/w", false);
        b.node("u1", mux4, "i4", "o4", EM_GID(0x44));
        b.path(b.mux("mlab"), "h/k");
        b.dygr_gid(EM_GID(0x11), 501);
        b.dygr_gid(EM_GID(0x22), 501);

        const auto empty = b.mux("mempty");
        b.path(empty, "");
        b.path(empty, "");

        one_mux = b.mux("one");
        one_path = b.path(one_mux, "k[1]/m");
        b.node("u2", one_mux, "i", "o", EM_GID(0x0102030405060708));
        b.dygr_gid(EM_GID(0x0102030405060708), 9);
        emulator = b.build();
    }

    std::unique_ptr<ASM2_VDL::TRANSLATOR> translator()
    {
        return std::unique_ptr<ASM2_VDL::TRANSLATOR>(asm2_vdl_translator_new(emulator));
    }
};

TEST(EmulatorTranslator, FindsEveryMatchingNode)
{
    EMULATOR_FIXTURE f;
    auto t = f.translator();
    const std::vector<std::uint64_t> all = {0x11, 0x22, 0x33};
    struct CASE {
        const char* uid;
        const char* module;
        const char* attribute;
        std::vector<std::uint64_t> gids;
    };
    const CASE cases[] = {
        // Four paths share the name (one escaped from "r.s[0]/t"); the
        // invalid emulator gid is left out.
        {"u1", "mlab", "r_dot_s_br0_rb/t/bit", all},
        // The third prefix is tried, never a fourth.
        {"u1", "mlab", "r_dot_s_br0_rb/t/a/b/bit", all},
        {"u1", "mlab", "r_dot_s_br0_rb/t/a/b/c/bit", {}},
        // A path that is not valid; a mux without a node for the instance.
        {"u1", "mlab", "q/w/bit", {}},
        {"u1", "mlab", "h/k/bit", {}},
        {"u9", "mlab", "r_dot_s_br0_rb/t/bit", {}},
        // A name without "/" is never found, even one the cache holds.
        {"u1", "mlab", "h/k", {}},
        {"u1", "mlab", "bit", {}},
        // Modules without routing muxes, or whose paths have no names.
        {"u1", "nomod", "r_dot_s_br0_rb/t/bit", {}},
        {"u1", "mempty", "r_dot_s_br0_rb/t/bit", {}},
        {"u2", "one", "k_br1_rb/m/bit", {0x0102030405060708}},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(sorted_values(t->find_vdl_node(c.uid, c.module, c.attribute)), c.gids)
            << c.uid << " " << c.module << " " << c.attribute;
}

TEST(EmulatorTranslator, GlobalIdsKeepDuplicatesAndDropIllegalGids)
{
    EMULATOR_FIXTURE f;
    auto t = f.translator();
    EXPECT_EQ(t->get_global_ids("u1", "mlab", "r_dot_s_br0_rb/t/bit"), (std::vector<std::uint32_t>{501, 501}));
    EXPECT_EQ(t->get_global_ids("u2", "one", "k_br1_rb/m/bit"), (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(t->get_global_ids("u1", "mlab", "q/w/bit").empty());
    EXPECT_EQ(t->get_dygr_gid(EM_GID(0x22)), 501u);
    EXPECT_EQ(t->get_dygr_gid(EM_GID(0x33)), DEV_ILLEGAL_GLOBAL_ID);
}

TEST(EmulatorTranslator, BuildsEachModulesCacheOnce)
{
    EMULATOR_FIXTURE f;
    auto t = f.translator();
    t->find_vdl_node("u1", "mlab", "r_dot_s_br0_rb/t/bit");
    t->get_global_ids("u1", "mlab", "h/k/bit");
    t->find_vdl_node("u1", "mlab", "missing/bit");
    EXPECT_EQ(f.emulator->call_count("HIERARCHY_API::routing_muxes"), 1);
    const int paths_read = f.emulator->call_count("HIERARCHY_API::mux_paths");
    // A module without named paths gets no cache, and is not built again.
    EXPECT_TRUE(t->find_vdl_node("u1", "mempty", "x/y").empty());
    EXPECT_TRUE(t->get_global_ids("u1", "mempty", "x/y").empty());
    EXPECT_EQ(f.emulator->call_count("HIERARCHY_API::routing_muxes"), 2);
    EXPECT_EQ(f.emulator->call_count("HIERARCHY_API::mux_paths"), paths_read + 1);
    // Nor is a module the emulator does not know.
    t->find_vdl_node("u1", "nomod", "x/y");
    t->find_vdl_node("u1", "nomod", "x/y");
    EXPECT_EQ(f.emulator->call_count("HIERARCHY_API::routing_muxes"), 3);
}

TEST(EmulatorTranslator, NullEmulatorIsAnInternalError)
{
    EXPECT_INTERNAL_ERROR(asm2_vdl_translator_new(nullptr), "vdl_emulator");
}

TEST(EmulatorTranslator, SharesTheEmulator)
{
    EMULATOR_FIXTURE f;
    std::weak_ptr<DYGR_VDL::EMULATOR> weak = f.emulator;
    auto t = f.translator();
    f.emulator.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(t->get_global_ids("u2", "one", "k_br1_rb/m/bit"), (std::vector<std::uint32_t>{9}));
    t.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(EmulatorTranslator, DebugLinesOfOneLookupWhenTheKnobWasOnAtConstruction)
{
    EMULATOR_FIXTURE f;
    cfg_set_value("debug_regions_routing_translation", "on");
    auto on = f.translator();
    cfg_set_value("debug_regions_routing_translation", "off");
    auto off = f.translator();
    cfg_set_value("debug_regions_routing_translation", "on");  // ignored by `off`
    msg_clear_recorded();
    EXPECT_EQ(off->find_vdl_node("u2", "one", "k_br1_rb/m/bit").size(), 1u);
    EXPECT_TRUE(translator_debug_lines().empty());
    cfg_set_value("debug_regions_routing_translation", "off");  // ignored by `on`
    EXPECT_EQ(on->find_vdl_node("u2", "one", "k_br1_rb/m/bit").size(), 1u);
    const std::string mux = hash_text(std::hash<DYGR_VDL::EM_HIER_ROUTING_MUX>{}(f.one_mux));
    const std::string path = hash_text(std::hash<DYGR_VDL::EM_HIER_PATH>{}(f.one_path));
    EXPECT_EQ(translator_debug_lines(), (std::vector<std::string>{
                                 "======================================",
                                 "find_vdl_node (u2, k_br1_rb/m/bit)",
                                 "HIERARCHY_RE_CACHE::create one ================================",
                                 "  has 1 hierarchical paths for 1 hierarchical muxes:",
                                 "  hmux, hpath   <" + mux + ", " + path + "> = k_br1_rb/m",
                                 "find_vdl_node: prefix_index = 0",
                                 "find_vdl_node: hpath = " + path + " : k[1]/m",
                                 "find_vdl_node: hmux hash = " + mux,
                                 "find_vdl_node: vdl_node_str = i:o",
                                 // FNV-1a of the gid's bytes 08 07 06 05 04 03 02 01.
                                 "find_vdl_node: vdl_gid hash = 895447315735140821",
                             }));
}

TEST(EmulatorTranslator, DebugLinesOfFailedLookups)
{
    EMULATOR_FIXTURE f;
    cfg_set_value("debug_regions_routing_translation", "on");
    auto t = f.translator();
    msg_clear_recorded();
    t->find_vdl_node("u1", "mempty", "x/y");
    t->find_vdl_node("u1", "mlab", "x/y");
    const std::vector<std::string> lines = translator_debug_lines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{
                  "======================================",
                  "find_vdl_node (u1, x/y)",
                  "HIERARCHY_RE_CACHE::create mempty ================================",
                  "  has no hierarchical muxes",
                  "find_vdl_node: The module mempty has no routing muxes",
              }));
    EXPECT_EQ(lines[7], "HIERARCHY_RE_CACHE::create mlab ================================");
    EXPECT_EQ(lines[8], "  has 6 hierarchical paths for 6 hierarchical muxes:");
    EXPECT_EQ(lines.back(), "find_vdl_node: Unable to find prefix for attribute x/y");

    msg_clear_recorded();
    t->find_vdl_node("u1", "mlab", "q/w/bit");
    t->find_vdl_node("u1", "mlab", "h/k/bit");
    const std::vector<std::string> more = translator_debug_lines();
    ASSERT_EQ(more.size(), 6u);
    EXPECT_EQ(more[2], "find_vdl_node: Unable to map path q/w to a routing hpath");
    EXPECT_EQ(more[5].rfind("find_vdl_node: Unable to get hierarchy node for hmux ", 0), 0u) << more[5];
}

}  // namespace
