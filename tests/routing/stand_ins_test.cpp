// The design-language stand-ins: the registries keyed by the device and
// the index checks of their accessors.
#include "common/test_support.h"
#include "netlang/netlang.h"
#include "partcatalog/partcatalog.h"
#include "routeemul/routeemul.h"

#include <gtest/gtest.h>

namespace {

// Follows one registration from lazy creation to removal, with `made` counting the runs of the
// source.
TEST(RouteEmulRegistry, EmulatorIsMadeOnceOnTheFirstLoadingObtain)
{
    // Both devices are of the same part, so a registry that looked at the part and not at the
    // device itself would wrongly answer for `other`.
    const DEV_DEVICE device(DEV_PART_GENERIC), other(DEV_PART_GENERIC);
    int made = 0;
    DYGR_VDL::EMULATOR::register_source(&device, [&made] {
        ++made;
        return DYGR_VDL::EMULATOR_BUILDER().build();
    });
    // With false, obtain() only looks: nothing has been made yet, so it returns null and leaves
    // the source unrun.
    EXPECT_EQ(DYGR_VDL::EMULATOR::obtain(&device, false), nullptr);
    EXPECT_EQ(made, 0);
    const auto first = DYGR_VDL::EMULATOR::obtain(&device, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DYGR_VDL::EMULATOR::obtain(&device, true), first);
    // Now that the emulator exists, the same looking call returns it.
    EXPECT_EQ(DYGR_VDL::EMULATOR::obtain(&device, false), first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(DYGR_VDL::EMULATOR::obtain(&other, true), nullptr);

    // The source holds a reference to the local `made` and is filed under a local device, so the
    // entry is removed before both go out of scope. Later even a loading call finds nothing.
    DYGR_VDL::EMULATOR::unregister(&device);
    EXPECT_EQ(DYGR_VDL::EMULATOR::obtain(&device, true), nullptr);
}

TEST(RouteEmulRegistry, TranslatorOfTheDevice)
{
    const DEV_DEVICE device(DEV_PART_GENERIC), other(DEV_PART_GENERIC);
    auto model = NETLANG_BUILDER().build();
    // The map takes gid 7 of the model to global id 70.
    auto translator = std::make_shared<DYGR_VDL_TRANSLATOR>(model, std::unordered_map<UTIL::GID64, std::uint32_t>{{7, 70}});
    DYGR_VDL_TRANSLATOR::register_translator(&device, translator);
    EXPECT_EQ(DYGR_VDL_TRANSLATOR::obtain_translator(&device), translator);
    EXPECT_EQ(DYGR_VDL_TRANSLATOR::obtain_translator(&other), nullptr);
    EXPECT_EQ(translator->get_vdl_translator(), model.get());
    EXPECT_EQ(translator->convert_vdl_gid_to_dev_global_id(7), 70u);
    // A gid that isn't in the map gives the illegal id, not an internal error, so callers have to
    // test for it.
    EXPECT_EQ(translator->convert_vdl_gid_to_dev_global_id(8), DEV_ILLEGAL_GLOBAL_ID);
    // Registering null takes the entry away, so none is left for a device that is about to be
    // destroyed.
    DYGR_VDL_TRANSLATOR::register_translator(&device, nullptr);
    EXPECT_EQ(DYGR_VDL_TRANSLATOR::obtain_translator(&device), nullptr);
}

// Builds the smallest models that have something to index, then asks for entries they lack.
TEST(StandInIndexChecks, IndexesTheModelDoesNotHoldAreItsInternalErrors)
{
    NETLANG_BUILDER nb;
    const std::int32_t m = nb.module("lab");
    const std::uint32_t b = nb.tlblock(m);
    nb.attribute(b, {"x"}, 1, 0, 0);
    // Port key 1 gets a single port whose id is 10. Keys and ids are looked up by value, so 2 and
    // 11 are unknown, while the port's place under its key counts from 0, so 1 is past the end.
    nb.ports(1, {10});
    nb.port_path(10, {"p"});
    auto model = nb.build();
    VDL::ITLBLOCKS& tl = model->get_tlblocks();
    VDL::IPORT_TABLES& ports = tl.get_port_tables();
    EXPECT_INTERNAL_ERROR(tl.get_tlblock(1), "NETLANG: no top-level block 1 (the model holds 1)");
    EXPECT_INTERNAL_ERROR(tl.get_tlblock(0).get_attribute(1), "NETLANG: no attribute 1 in top-level block 0 (it holds 1)");
    EXPECT_INTERNAL_ERROR(ports.get_port_count(2), "NETLANG: no port key 2");
    EXPECT_INTERNAL_ERROR(ports.get_port_id(1, 1), "NETLANG: no port 1 of port key 1 (it holds 1)");
    EXPECT_INTERNAL_ERROR(ports.get_port_paths(11), "NETLANG: no port id 11");
    EXPECT_INTERNAL_ERROR(ports.get_path_components(-1), "NETLANG: no path id -1 (the model holds 1)");
    EXPECT_INTERNAL_ERROR(tl.get_hierarchy().get_symbols().get_module(1), "NETLANG: no module 1 (the model holds 1)");

    DYGR_VDL::EMULATOR_BUILDER eb;
    // One mux and one path are added, so index 0 is the only valid one for either.
    const DYGR_VDL::EM_HIER_ROUTING_MUX mux = eb.mux("lab");
    eb.path(mux, "a/b");
    auto emulator = eb.build();
    const DYGR_VDL::HIERARCHY_API h = emulator->get_hierarchy_api();
    const DYGR_VDL::NODE_API n = emulator->get_node_api();
    EXPECT_INTERNAL_ERROR(h.mux_paths(DYGR_VDL::EM_HIER_ROUTING_MUX(3)), "ROUTEEMUL: no routing mux 3 (the model holds 1)");
    EXPECT_INTERNAL_ERROR(h.path_to_mux(DYGR_VDL::EM_HIER_PATH(1, true)),
                          "ROUTEEMUL: no hierarchical path 1 (the model holds 1)");
    // No hierarchy node was added, so even index 0 is out of range.
    EXPECT_INTERNAL_ERROR(n.get_emulator_gid(DYGR_VDL::EM_HIER_NODE(0)), "ROUTEEMUL: no hierarchy node 0 (the model holds 0)");
    // Names the model does not know answer nothing.
    EXPECT_TRUE(h.routing_muxes("other").empty());
    // Unlike a bad index, an unknown name is an ordinary question: the answer is an empty list, an
    // invalid node or a null symbol.
    EXPECT_FALSE(h.get_hier_node("u", mux).valid());
    EXPECT_TRUE(tl.get_hierarchy().get_symbols().get_symbol("nobody").is_null());
}

}  // namespace
