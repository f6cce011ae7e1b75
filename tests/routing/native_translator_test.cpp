// The native translator over the design-language stand-in (netlang).
#include "bitforge/asm2_vdl_translate.h"
#include "common/test_support.h"
#include "routing/debug_lines.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr UTIL::GID64 kNone = UTIL::GID64_NONE;

// Module "lab" with top-level block 0, instance "u1" (node 100):
//   attribute 0: path a.b[3] / x, key 1 (ports 10, 11), sub-node offset 5:
//     port 10, path (p, q)  -> "a_dot_b_br3_rb/x/p"
//     port 11, path (only)  -> "a_dot_b_br3_rb/x"
//   attribute 1: path d, key 2 (ports 12, 13, 14), sub-node offset 0:
//     port 12, path (e, z)  -> "d/e"
//     port 13, path (e, z)  -> "d/e" (the same name twice)
//     port 14, path (zz)    -> "d"
// Module "dsp" with top-level block 1, instance "u2" (node 300).
// Module "io" without a top-level block, instance "u3" (node 400).
// Module "pad" mapped to block 7, past the model's two blocks, instance
// "u4" (node 500). Instance "u5" (node 600) has no module.
struct NATIVE_FIXTURE {
    std::shared_ptr<NETLANG_MODEL> model;

    NATIVE_FIXTURE()
    {
        NETLANG_BUILDER b;
        const std::int32_t lab = b.module("lab");
        const std::uint32_t block = b.tlblock(lab, 5);
        b.attribute(block, {"a.b[3]", "x"}, 1, 5, 7);
        b.attribute(block, {"d"}, 2, 0, 8);
        b.ports(1, {10, 11});
        b.ports(2, {12, 13, 14});
        b.port_path(10, {"p", "q"});
        b.port_path(11, {"only"});
        b.port_path(12, {"e", "z"});
        b.port_path(13, {"e", "z"});
        b.port_path(14, {"zz"});
        b.top_level_node("u1", 100);
        b.node(100, lab, {"top", "u1"});
        b.port_node(7, 105, 10, 200);
        b.port_node(7, 105, 11, 201);
        b.port_node(8, 100, 14, 202);
        b.port_node(8, 100, 12, 203);
        b.node(200, lab, {"top", "u1", "p"});
        b.gid(200, 0xAAA);
        b.gid(201, 0xBBB);
        b.gid(202, 0xCCC);
        b.gid(203, 0xDDD);

        const std::int32_t dsp = b.module("dsp");
        const std::uint32_t block1 = b.tlblock(dsp);
        b.attribute(block1, {"m"}, 3, 0, 9);
        b.ports(3, {30});
        b.port_path(30, {"n", "o"});
        b.top_level_node("u2", 300);
        b.node(300, dsp, {"top", "u2"});
        b.port_node(9, 300, 30, 301);
        b.gid(301, 0xEEE);

        const std::int32_t io = b.module("io");
        b.top_level_node("u3", 400);
        b.node(400, io, {"top", "u3"});

        const std::int32_t pad = b.module("pad");
        b.map_module(pad, 7);
        b.top_level_node("u4", 500);
        b.node(500, pad, {"top", "u4"});

        b.top_level_node("u5", 600);
        model = b.build();
    }

    std::unique_ptr<ASM2_VDL_NATIVE::TRANSLATOR> translator()
    {
        return std::unique_ptr<ASM2_VDL_NATIVE::TRANSLATOR>(asm2_vdl_native_translator_new(model.get()));
    }
};

TEST(VdlNames, EscapesDotsAndBrackets)
{
    EXPECT_EQ(asm2_vdl_escape_name("a.b[3]"), "a_dot_b_br3_rb");
    EXPECT_EQ(asm2_vdl_escape_name("[].x/y"), "_br_rb_dot_x/y");
    EXPECT_EQ(asm2_vdl_escape_name(""), "");
}

TEST(NativeTranslator, FindsTheGidOfAnAttribute)
{
    NATIVE_FIXTURE f;
    auto t = f.translator();
    struct CASE {
        const char* uid;
        const char* attribute;
        UTIL::GID64 gid;
    };
    const CASE cases[] = {
        // The first prefix matches a two-component port path.
        {"u1", "a_dot_b_br3_rb/x/p/bit", 0xAAA},
        // A one-component port path gives the attribute's prefix alone.
        {"u1", "a_dot_b_br3_rb/x/bit", 0xBBB},
        // The second prefix is tried when the first is not found ...
        {"u1", "a_dot_b_br3_rb/x/p/q/bit", 0xAAA},
        // ... but never a third.
        {"u1", "a_dot_b_br3_rb/x/p/q/r/bit", kNone},
        // "d/e" names two entries: it fails at its level and the shorter
        // prefix "d" (port 14) is taken.
        {"u1", "d/e/bit", 0xCCC},
        // Here "d/e" is the second prefix, so "d" would be a third.
        {"u1", "d/e/f/bit", kNone},
        // A name without "/" is never found, even one the cache holds.
        {"u1", "d", kNone},
        {"u1", "bit", kNone},
        {"u1", "", kNone},
        // Not in the cache at all.
        {"u1", "zz/top/bit", kNone},
        // Another block's names.
        {"u2", "m/n/bit", 0xEEE},
        {"u2", "a_dot_b_br3_rb/x/p/bit", kNone},
        // No top-level node; no module for the node.
        {"nobody", "a_dot_b_br3_rb/x/p/bit", kNone},
        {"u5", "a_dot_b_br3_rb/x/p/bit", kNone},
    };
    for (const CASE& c : cases) EXPECT_EQ(t->find_vdl_gid(c.uid, c.attribute), c.gid) << c.uid << " " << c.attribute;
}

TEST(NativeTranslator, PortNodeWithoutGidIsNotFound)
{
    NETLANG_BUILDER b;
    const std::int32_t m = b.module("lab");
    b.attribute(b.tlblock(m), {"x"}, 1, 0, 0);
    b.ports(1, {10});
    b.port_path(10, {"p", "q"});
    b.top_level_node("u", 1);
    b.node(1, m, {"u"});
    auto model = b.build();
    std::unique_ptr<ASM2_VDL_NATIVE::TRANSLATOR> t(asm2_vdl_native_translator_new(model.get()));
    EXPECT_EQ(t->find_vdl_gid("u", "x/p/bit"), kNone);
}

TEST(NativeTranslator, PortPathWithoutComponentsGivesThePrefixAlone)
{
    NETLANG_BUILDER b;
    const std::int32_t m = b.module("lab");
    b.attribute(b.tlblock(m), {"x", "y"}, 1, 0, 0);
    b.ports(1, {10});
    b.port_path(10, {});
    b.top_level_node("u", 1);
    b.node(1, m, {"u"});
    b.port_node(0, 1, 10, 2);
    b.gid(2, 42);
    auto model = b.build();
    std::unique_ptr<ASM2_VDL_NATIVE::TRANSLATOR> t(asm2_vdl_native_translator_new(model.get()));
    EXPECT_EQ(t->find_vdl_gid("u", "x/y/bit"), 42u);
}

TEST(NativeTranslator, BuildsEachBlocksCacheOnce)
{
    NATIVE_FIXTURE f;
    auto t = f.translator();
    EXPECT_EQ(f.model->call_count("ITLBLOCK::get_capacity_hint"), 0);
    t->find_vdl_gid("u1", "a_dot_b_br3_rb/x/p/bit");
    const int paths_read = f.model->call_count("IPORT_TABLES::get_port_paths");
    t->find_vdl_gid("u1", "d/e/bit");
    t->find_vdl_gid("u1", "missing/bit");
    EXPECT_EQ(f.model->call_count("ITLBLOCK::get_capacity_hint"), 1);
    EXPECT_EQ(f.model->call_count("IPORT_TABLES::get_port_paths"), paths_read);
    t->find_vdl_gid("u2", "m/n/bit");
    t->find_vdl_gid("u2", "m/n/bit");
    EXPECT_EQ(f.model->call_count("ITLBLOCK::get_capacity_hint"), 2);
    // The path object is obtained once, at construction.
    EXPECT_EQ(f.model->call_count("IHIERARCHY::new_path"), 1);
}

TEST(NativeTranslator, InternalErrors)
{
    EXPECT_INTERNAL_ERROR(asm2_vdl_native_translator_new(nullptr), "vdl_translator");
    NATIVE_FIXTURE f;
    auto t = f.translator();
    // A module without a top-level block, and one whose block index is
    // past the slots counted at construction.
    EXPECT_INTERNAL_ERROR(t->find_vdl_gid("u3", "a/b"), "tlblock_index != ITLBLOCKS::TLBLOCK_INDEX_INVALID");
    EXPECT_INTERNAL_ERROR(t->find_vdl_gid("u4", "a/b"), "tlblock_index != ITLBLOCKS::TLBLOCK_INDEX_INVALID");
    EXPECT_EQ(f.model->call_count("ITLBLOCKS::get_tlblock"), 0);
}

TEST(NativeTranslator, DebugLinesOfOneLookupWhenTheKnobWasOnAtConstruction)
{
    NATIVE_FIXTURE f;
    cfg_set_value("debug_back_routing_translation", "on");
    auto on = f.translator();
    cfg_set_value("debug_back_routing_translation", "off");
    auto off = f.translator();
    cfg_set_value("debug_back_routing_translation", "on");  // ignored by `off`
    msg_clear_recorded();
    EXPECT_EQ(off->find_vdl_gid("u1", "a_dot_b_br3_rb/x/p/bit"), 0xAAAu);
    EXPECT_TRUE(translator_debug_lines().empty());
    cfg_set_value("debug_back_routing_translation", "off");  // ignored by `on`
    EXPECT_EQ(on->find_vdl_gid("u1", "a_dot_b_br3_rb/x/p/bit"), 0xAAAu);
    EXPECT_EQ(translator_debug_lines(), (std::vector<std::string>{
                                 "======================================",
                                 "find_vdl_gid (u1, a_dot_b_br3_rb/x/p/bit)",
                                 "find_vdl_gid: vdl_node_str = top|u1",
                                 "find_vdl_gid: module = lab",
                                 "BLOCKS_CACHE::create lab ================================",
                                 " tl_index, port_index   <0, 10> = a_dot_b_br3_rb/x/p",
                                 " tl_index, port_index   <0, 11> = a_dot_b_br3_rb/x",
                                 " tl_index, port_index   <1, 12> = d/e",
                                 " tl_index, port_index   <1, 13> = d/e",
                                 " tl_index, port_index   <1, 14> = d",
                                 "find_vdl_gid: tlattribute_index = 0",
                                 "find_vdl_gid: port_index = 10",
                                 "find_vdl_gid: node = 100",
                                 "find_vdl_gid: subnode = 5",
                                 "find_vdl_gid: vdl_port_node_str = top|u1|p",
                                 "find_vdl_gid: vdl_gid = 2730",
                             }));
    msg_clear_recorded();
    on->find_vdl_gid("nobody", "x/y");
    on->find_vdl_gid("u5", "x/y");
    on->find_vdl_gid("u1", "x/y");
    EXPECT_EQ(translator_debug_lines(), (std::vector<std::string>{
                                 "======================================",
                                 "find_vdl_gid (nobody, x/y)",
                                 "find_vdl_gid: Unable to find top-level node for uid: nobody",
                                 "======================================",
                                 "find_vdl_gid (u5, x/y)",
                                 "find_vdl_gid: Unable to find path for node: 600",
                                 "======================================",
                                 "find_vdl_gid (u1, x/y)",
                                 "find_vdl_gid: vdl_node_str = top|u1",
                                 "find_vdl_gid: module = lab",
                                 "find_vdl_gid: Unable to find attribute x/y",
                             }));
}

}  // namespace
