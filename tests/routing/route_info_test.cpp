// The route info (bitforge_create_iroute_info, ASM2_ROUTE_INFO for Brenic,
// ASM2_ROUTE_INFO2 for every other family, the native translator wrapper)
// over the routing-graph stand-in, and the host chip's route info.
#include "basekit/basekit.h"
#include "bitforge/asm2_route_info.h"
#include "common/test_support.h"
#include "hostprog/host_chip.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partnames/partnames.h"
#include "routing/route_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using route_fixtures::TEMP_DIR;

// The raw pointer that the factory returns is owned by the caller, so it goes straight into a
// unique_ptr. The die is only passed by reference, so each test declares it before the route info
// and it is destroyed after it. Without a device there is no source for a translator:
// get_vdl_translator() then gives null, as ForwardsEveryOperation checks.
std::unique_ptr<ASM2_IROUTE_INFO> make(DYGR_DIE_INFO& die, const std::string& family,
                                       const DEV_DEVICE* device = nullptr)
{
    return std::unique_ptr<ASM2_IROUTE_INFO>(bitforge_create_iroute_info(die, family, device));
}

// Goes through near misses of the one matching name: other capitals, a trailing space, a longer
// name and the empty text. Both casts are checked for each, so a class that fits neither
// expectation fails too, not just a swap of the two.
TEST(RouteInfoExport, FamilyIsComparedExactly)
{
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    const struct {
        const char* family;
        bool brenic;
    } cases[] = {{"brenic", true}, {"Brenic", false}, {"BRENIC", false}, {"brenic ", false},
                 {"brenic2", false}, {"varlo", false}, {"", false}};
    for (const auto& c : cases) {
        std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, c.family);
        EXPECT_EQ(dynamic_cast<ASM2_ROUTE_INFO*>(info.get()) != nullptr, c.brenic) << c.family;
        EXPECT_EQ(dynamic_cast<ASM2_ROUTE_INFO2*>(info.get()) != nullptr, !c.brenic) << c.family;
    }
}

// Each answer is paired with a call count on the graph or the assembly data, which shows that the
// route info asked the expected query and did not work the value out some other way. The counts
// add up over the whole test, so a query added or moved here shifts the numbers expected after it.
TEST(BrenicRouteInfo, ForwardsEveryOperation)
{
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    const DYGR_ROUTE_INFO& graph = *die->get_route_info();
    const DYGR_ROUTE_ASM_INFO& asm_info = die->get_route_asm_info();
    std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "brenic");
    ASSERT_TRUE(info->load_data());
    ASSERT_TRUE(info->is_loaded());

    // Index 1 is the second node that build_demo adds, hence gid 101.
    EXPECT_EQ(info->get_global_id(DYGR_GRAPH_FULL, 1), 101u);
    EXPECT_EQ(graph.call_count("DYGR_ROUTE_INFO::get_global_id"), 1);
    // Destinations have a direction: 100 -> 200 was added with group 0, while the reverse pair was
    // never added and gives -1 instead of an error.
    EXPECT_EQ(info->get_dest_bit_group(100, 200), 0);
    EXPECT_EQ(info->get_dest_bit_group(200, 100), -1);
    // The query that found nothing is counted as well.
    EXPECT_EQ(asm_info.call_count("DYGR_ROUTE_ASM_INFO::get_destination_bit_group"), 2);
    EXPECT_EQ(info->get_exclusion_group_count(200), 2);
    EXPECT_EQ(asm_info.call_count("DYGR_ROUTE_ASM_INFO::get_num_exclusion_groups"), 1);
    // The second argument is an index into the exclusion groups of gid 200, and the answer is a
    // bit group. build_demo added groups 0 and 1 in that order, so index 1 gives group 1.
    EXPECT_EQ(info->get_exclusion_bit_group(200, 1), 1);
    EXPECT_EQ(asm_info.call_count("DYGR_ROUTE_ASM_INFO::get_exclusion_bit_group"), 1);

    // The group and bit queries go through the gid's assembly node.
    EXPECT_EQ(info->get_bits_in_group(100, 0), 2);
    // Group 0 of gid 100 holds addresses 4096 and 4097; its second group holds 4100 alone, which
    // is why bit index 1 of group 1 is out of range further down.
    EXPECT_EQ(info->get_bits_in_group(100, 1), 1);
    EXPECT_EQ(info->get_flat_address(100, 0, 1), 4097);
    EXPECT_EQ(info->get_flat_address(201, 0, 1), 7169);
    // Bit 0 of the group was built with true and bit 1 with false; the answer is that flag,
    // whatever the encoding of the bit.
    EXPECT_TRUE(info->get_encoded_bit_high(100, 0, 0));
    EXPECT_FALSE(info->get_encoded_bit_high(100, 0, 1));
    EXPECT_TRUE(info->use_encoded_setting(101, 0, 0));   // binary
    EXPECT_FALSE(info->use_encoded_setting(101, 0, 1));  // none
    // One assembly node lookup for each of the eight group and bit queries above. The check stands
    // before the out-of-range query, which would otherwise have to be reckoned into the number.
    EXPECT_EQ(asm_info.call_count("DYGR_ROUTE_ASM_INFO::get_asm_node"), 8);
    EXPECT_INTERNAL_ERROR(info->get_flat_address(100, 1, 1),
                          "ROUTEGRAPH: bit group 1 of gid 100 has no bit 1 (it holds 1)");

    EXPECT_EQ(info->get_num_nodes(DYGR_GRAPH_FULL), 6);
    EXPECT_EQ(graph.call_count("DYGR_ROUTE_INFO::get_num_nodes"), 1);
    EXPECT_EQ(info->get_node_global_id(DYGR_GRAPH_FULL, 5), 301u);
    // Two by now: get_node_global_id() ends in the same graph query as the get_global_id() call
    // near the top of the test.
    EXPECT_EQ(graph.call_count("DYGR_ROUTE_INFO::get_global_id"), 2);
    // Only gids 200 and 201 were built with kind 1638; the wires and the 300s have other kinds and
    // must not appear.
    const DYGR_FORWARD_ITERATOR_RANGE<unsigned> kind = info->get_gids_of_kind();
    EXPECT_EQ(std::vector<unsigned>(kind.begin(), kind.end()), (std::vector<unsigned>{200, 201}));
    EXPECT_EQ(graph.call_count("DYGR_ROUTE_INFO::gids"), 1);
    EXPECT_TRUE(info->is_element_kind(201));
    EXPECT_FALSE(info->is_element_kind(100));
    EXPECT_EQ(graph.call_count("DYGR_ROUTE_INFO::get_route_element"), 2);
    EXPECT_EQ(info->print(300), "LAB_IN0[x1y1]");
    EXPECT_EQ(graph.call_count("DYGR_ROUTE_INFO::get_node_text"), 1);
    // This route info was made without a device, so there is nothing to get a translator from.
    EXPECT_EQ(info->get_vdl_translator(), nullptr);
}

// Once loaded, one route info answers several threads at once, a node
// without assembly data included, and counts every call (the thread checker
// runs this case).
TEST(BrenicRouteInfo, ReadsFromSeveralThreadsAgree)
{
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "brenic");
    // Loading is finished before the first thread starts; the threads only query.
    ASSERT_TRUE(info->load_data());
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    // One counter per thread: each thread writes its own element alone, so the vector needs no
    // lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. info
        // and wrong are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&info, &wrong, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts at another gid, so first queries of a
                // gid meet in different orders.
                const std::uint32_t no_data = (round + t) % 2 == 0 ? 300u : 301u;
                // The chain stops at the first wrong answer, so a failure here also lowers the
                // call counts checked after the join. The exact multiples below hold only if every
                // round runs through to the end.
                const bool right = info->is_loaded() && info->get_global_id(DYGR_GRAPH_FULL, 1) == 101u &&
                                   info->get_dest_bit_group(100, 200) == 0 &&
                                   info->get_dest_bit_group(200, 100) == -1 &&
                                   info->get_exclusion_group_count(200) == 2 &&
                                   info->get_exclusion_bit_group(200, 1) == 1 &&
                                   info->get_bits_in_group(100, 0) == 2 &&
                                   info->get_flat_address(201, 0, 1) == 7169 &&
                                   info->get_encoded_bit_high(100, 0, 0) && info->use_encoded_setting(101, 0, 0) &&
                                   info->get_exclusion_group_count(no_data) == 0 &&
                                   info->get_num_nodes(DYGR_GRAPH_FULL) == 6 &&
                                   info->get_node_global_id(DYGR_GRAPH_FULL, 5) == 301u &&
                                   info->get_gids_of_kind().size() == 2 && info->is_element_kind(201) &&
                                   !info->is_element_kind(no_data) && info->print(300) == "LAB_IN0[x1y1]";
                // Threads only count their failures; the verdict is given on the test's own thread
                // after the join.
                if (!right) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    // The join has to come before wrong and the call counts are read, since the threads write both
    // until they end.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    // 4 threads of 200 rounds make 800 calls of a query that appears once in a round.
    const int calls = kThreads * kRounds;
    // Twice a round, for gid 200 and for the gid without assembly data: 1600.
    EXPECT_EQ(die->get_route_asm_info().call_count("DYGR_ROUTE_ASM_INFO::get_num_exclusion_groups"), 2 * calls);
    // Four times a round, for the bits in a group, the flat address, the high bit and the encoded
    // setting: 3200. The other queries of the round must not look up an assembly node.
    EXPECT_EQ(die->get_route_asm_info().call_count("DYGR_ROUTE_ASM_INFO::get_asm_node"), 4 * calls);
    EXPECT_EQ(die->get_route_info()->call_count("DYGR_ROUTE_INFO::get_route_element"), 2 * calls);
    // get_global_id() and get_node_global_id() share this graph query, so one round counts it
    // twice.
    EXPECT_EQ(die->get_route_info()->call_count("DYGR_ROUTE_INFO::get_global_id"), 2 * calls);
}

TEST(BrenicRouteInfo, IsLoadedNeedsBothHalvesAndAsksInOrder)
{
    const struct {
        bool graph;
        bool assembly;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        // A fresh die per case, so that nothing is loaded yet and the call counts start from zero.
        std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
        if (c.graph) {
            // Each half is loaded through the die itself and not through the route info, whose
            // load_data() could not leave the assembly data loaded without the graph.
            ASSERT_TRUE(die->get_route_info()->load_data());
        }
        if (c.assembly) {
            ASSERT_TRUE(die->get_route_asm_info().load_data(""));
        }
        std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "brenic");
        EXPECT_EQ(info->is_loaded(), c.graph && c.assembly) << c.graph << c.assembly;
        // The graph is asked in all four cases, which fixes it as the first of the two queries.
        EXPECT_EQ(die->get_route_info()->call_count("DYGR_ROUTE_INFO::is_loaded"), 1);
        // The second query is not made when the first answers false.
        EXPECT_EQ(die->get_route_asm_info().call_count("DYGR_ROUTE_ASM_INFO::is_data_loaded"), c.graph ? 1 : 0);
    }
}

TEST(BrenicRouteInfo, LoadDataLoadsTheGraphThenTheAssemblyData)
{
    const struct {
        bool graph_fails;
        bool asm_fails;
        // What both load_data() and a later is_loaded() must answer.
        bool loaded;
        // How often the assembly data is asked to load: 0 when the graph fails first, but 1 when
        // the assembly load is tried and fails itself.
        int asm_loads;
    } cases[] = {{false, false, true, 1}, {true, false, false, 0}, {false, true, false, 1}, {true, true, false, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<DYGR_DIE_INFO> die =
            DYGR_DIE_INFO::from_data(route_fixtures::demo_data(c.graph_fails, c.asm_fails));
        std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "brenic");
        EXPECT_EQ(info->load_data(), c.loaded);
        EXPECT_EQ(info->is_loaded(), c.loaded);
        EXPECT_EQ(die->get_route_info()->call_count("DYGR_ROUTE_INFO::load_data"), 1);
        EXPECT_EQ(die->get_route_asm_info().call_count("DYGR_ROUTE_ASM_INFO::load_data"), c.asm_loads);
        // The die's own data set (the empty text) was the one asked for.
        EXPECT_EQ(die->get_route_asm_info().is_data_loaded(), !c.graph_fails && !c.asm_fails);
    }
}

TEST(RouteInfo, NodeQueriesOnlyOfTheFullGraph)
{
    // The restriction holds for both route info classes, so one family of each kind is run.
    for (const char* family : {"brenic", "varlo"}) {
        std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
        std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, family);
        ASSERT_TRUE(info->load_data());
        EXPECT_INTERNAL_ERROR(info->get_num_nodes(DYGR_GRAPH_LOCAL), "API only available for full graph for now");
        EXPECT_INTERNAL_ERROR(info->get_node_global_id(DYGR_GRAPH_LOCAL, 0),
                              "API only available for full graph for now");
        // The refusal comes before the graph is asked. This must be checked ahead of the loop
        // below, whose condition calls get_num_nodes() on each pass.
        EXPECT_EQ(die->get_route_info()->call_count("DYGR_ROUTE_INFO::get_num_nodes"), 0);
        std::vector<std::uint32_t> gids;
        for (int i = 0; i < info->get_num_nodes(DYGR_GRAPH_FULL); ++i)
            gids.push_back(info->get_node_global_id(DYGR_GRAPH_FULL, i));
        // Indexes run from 0 to 5 and give the gids in the order build_demo added them.
        EXPECT_EQ(gids, (std::vector<std::uint32_t>{100, 101, 200, 201, 300, 301})) << family;
    }
}

TEST(OtherFamilyRouteInfo, AnswersFromTheGraphAlone)
{
    // The assembly data would fail to load: only the graph is asked.
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data(false, true));
    std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "varlo");
    // Not loaded at first, so the true after load_data() is due to that call.
    EXPECT_FALSE(info->is_loaded());
    EXPECT_TRUE(info->load_data());
    EXPECT_TRUE(info->is_loaded());
    EXPECT_EQ(info->print(200), "MUX_A[x1y1]");
    EXPECT_EQ(die->get_route_asm_info().call_count("DYGR_ROUTE_ASM_INFO::load_data"), 0);
    EXPECT_EQ(die->get_route_asm_info().call_count("DYGR_ROUTE_ASM_INFO::is_data_loaded"), 0);

    // The queries that this class refuses, kept as callables so that one loop can check them all.
    // The node count, node gid and print queries are absent because it answers those from the
    // graph.
    const std::function<void()> refused[] = {
        [&] { info->get_global_id(DYGR_GRAPH_FULL, 0); },
        [&] { info->get_dest_bit_group(100, 200); },
        [&] { info->get_exclusion_group_count(200); },
        [&] { info->get_exclusion_bit_group(200, 0); },
        [&] { info->get_bits_in_group(100, 0); },
        [&] { info->get_flat_address(100, 0, 0); },
        [&] { info->get_encoded_bit_high(100, 0, 0); },
        [&] { info->use_encoded_setting(100, 0, 0); },
        [&] { info->get_gids_of_kind(); },
        [&] { info->is_element_kind(200); },
    };
    for (const auto& call : refused) EXPECT_INTERNAL_ERROR(call(), "Should not reach here");
}

// A device-database root of its own: the family "Natvia" (value 52) and
// "Emvia" (44), one device and part each, and "Brenic" (60) with part
// "BR1P". The previous root comes back at the end.
class CATALOG_ROOT {
public:
    // The old root is read while the members are initialised, before the body sets a new one.
    // Devices are looked up by part name, so a test needs this object before it makes any
    // DEV_DEVICE.
    CATALOG_ROOT() : m_previous(gen_get_device_db_fullpath())
    {
        // The entries are linked by name: part "NV1P" belongs to device "NV1", that to family
        // "Natvia", and so its family value is 52. A name changed in one entry must be changed
        // where it is referred to.
        m_dir.write("partcatalog.txtpb", R"(
            family { name: "Natvia" value: 52 }
            family { name: "Emvia" value: 44 }
            family { name: "Brenic" value: 60 }
            device { name: "NV1" value: 10 family: "Natvia" }
            device { name: "EV1" value: 11 family: "Emvia" }
            device { name: "BR1" value: 12 family: "Brenic" }
            part { name: "NV1P" value: 100 device: "NV1" }
            part { name: "EV1P" value: 101 device: "EV1" }
            part { name: "BR1P" value: 102 device: "BR1" }
        )");
        // The root is set before the reload, so that the reload reads the catalog just written. An
        // error in its text shows up in the check that follows.
        gen_set_device_db_fullpath(m_dir.path());
        DEV_PART_MANAGER::reload();
        EXPECT_EQ(DEV_PART_MANAGER::get_load_error(), "");
    }
    // The body runs before the members are destroyed, so the manager is back on the previous root
    // before the temporary directory is removed.
    ~CATALOG_ROOT()
    {
        gen_set_device_db_fullpath(m_previous);
        DEV_PART_MANAGER::reload();
    }
    // Tests also put their design and graph files here, beside the catalog; they vanish with the
    // root.
    const TEMP_DIR& dir() const { return m_dir; }

private:
    std::string m_previous;
    TEMP_DIR m_dir;
};

// A design-language model where instance "u" attribute "x/p/..." has the
// design-language gid 0x77, and "v/q/..." has 0x78; the routing graph's
// translator converts 0x77 to gid 770 and knows nothing of 0x78.
std::shared_ptr<DYGR_VDL_TRANSLATOR> native_translator()
{
    // The numbers tie the calls together. Attribute "x" leads to port 10, port 10 to node 2 and
    // node 2 to 0x77; "v" leads in the same way over port 11 and node 3 to 0x78. Changing one
    // number breaks the chain unless its partner changes too.
    NETLANG_BUILDER b;
    const std::int32_t m = b.module("lab");
    const std::uint32_t block = b.tlblock(m);
    b.attribute(block, {"x"}, 1, 0, 0);
    b.attribute(block, {"v"}, 2, 0, 0);
    b.ports(1, {10});
    b.ports(2, {11});
    b.port_path(10, {"p", "q"});
    b.port_path(11, {"q", "r"});
    b.top_level_node("u", 1);
    b.node(1, m, {"top", "u"});
    b.port_node(0, 1, 10, 2);
    b.port_node(0, 1, 11, 3);
    b.gid(2, 0x77);
    b.gid(3, 0x78);
    // 0x78 is left out of the map on purpose: it gives the tests a gid that is found in the model
    // but cannot be converted.
    return std::make_shared<DYGR_VDL_TRANSLATOR>(b.build(), std::unordered_map<UTIL::GID64, std::uint32_t>{{0x77, 770}});
}

// Both translator sources registered for a device, forgotten at the end;
// counts how often the emulator's source ran.
class TRANSLATOR_SOURCES {
public:
    // The emulator source captures this to count its runs, so the object has to stay where it is
    // until the destructor has unregistered the source. The emulator is built on demand, whereas
    // the native translator is made here at once.
    explicit TRANSLATOR_SOURCES(const DEV_DEVICE* device) : m_device(device)
    {
        DYGR_VDL::EMULATOR::register_source(device, [this] {
            ++emulators_made;
            return DYGR_VDL::EMULATOR_BUILDER().build();
        });
        DYGR_VDL_TRANSLATOR::register_translator(device, native_translator());
    }
    ~TRANSLATOR_SOURCES()
    {
        // Both registrations go by the device's address, so the device must still exist here.
        // Tests declare it before this object. Registering null takes the native translator away
        // again.
        DYGR_VDL::EMULATOR::unregister(m_device);
        DYGR_VDL_TRANSLATOR::register_translator(m_device, nullptr);
    }
    int emulators_made = 0;

private:
    // Not owned.
    const DEV_DEVICE* m_device;
};

TEST(RouteInfoTranslator, NativeOnlyWithTheKnobOnFamilyFiftyTwo)
{
    CATALOG_ROOT root;
    const DEV_DEVICE natvia(dstr_get_dev_part_enum_by_string("NV1P"));
    const DEV_DEVICE emvia(dstr_get_dev_part_enum_by_string("EV1P"));
    // Checks the catalog first: with other family values the table below would test nothing of the
    // rule.
    ASSERT_EQ(natvia.get_basic_info().get_family_enum(), 52);
    ASSERT_EQ(emvia.get_basic_info().get_family_enum(), 44);
    TRANSLATOR_SOURCES natvia_sources(&natvia), emvia_sources(&emvia);
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());

    const struct {
        const char* knob;  // null: not set
        const DEV_DEVICE* device;
        bool native;
    } cases[] = {
        {"on", &natvia, true},   {"off", &natvia, false}, {nullptr, &natvia, false},
        {"on", &emvia, false},   {"off", &emvia, false},  {nullptr, &emvia, false},
    };
    for (const auto& c : cases) {
        if (c.knob) cfg_set_value("msf_use_native_vdl", c.knob);
        else cfg_clear_value("msf_use_native_vdl");
        // A new route info for each case, because one that has made its translator keeps it. The
        // family text is "natvia" even for the Emvia device, so the expected choice can come only
        // from the device's own family and the knob.
        std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "natvia", c.device);
        ASM2_IVDL_TRANSLATOR* translator = info->get_vdl_translator();
        ASSERT_NE(translator, nullptr);
        EXPECT_EQ(dynamic_cast<ASM2_VDL_TRANSLATOR_NATIVE*>(translator) != nullptr, c.native)
            << (c.knob ? c.knob : "unset") << " " << c.device->get_basic_info().get_family_enum();
        EXPECT_EQ(dynamic_cast<ASM2_VDL::TRANSLATOR*>(translator) != nullptr, !c.native);
    }
    // The emulator of a device is made once and shared by its route infos.
    EXPECT_EQ(natvia_sources.emulators_made, 1);
    EXPECT_EQ(emvia_sources.emulators_made, 1);
    // The knob is set for the whole process, so it is cleared for the tests that follow.
    cfg_clear_value("msf_use_native_vdl");
}

TEST(RouteInfoTranslator, MadeOnceWithTheKnobReadOnce)
{
    CATALOG_ROOT root;
    const DEV_DEVICE natvia(dstr_get_dev_part_enum_by_string("NV1P"));
    TRANSLATOR_SOURCES sources(&natvia);
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "natvia", &natvia);

    cfg_set_value("msf_use_native_vdl", "off");
    ASM2_IVDL_TRANSLATOR* first = info->get_vdl_translator();
    ASSERT_NE(dynamic_cast<ASM2_VDL::TRANSLATOR*>(first), nullptr);
    // The knob now asks for the native one, but it is not read again.
    cfg_set_value("msf_use_native_vdl", "on");
    // Comparing pointers shows that the same object comes back, not merely another of the same
    // class.
    EXPECT_EQ(info->get_vdl_translator(), first);
    EXPECT_EQ(info->get_vdl_translator(), first);
    EXPECT_EQ(sources.emulators_made, 1);
    cfg_clear_value("msf_use_native_vdl");
}

TEST(RouteInfoTranslator, NothingObtainedStaysNull)
{
    CATALOG_ROOT root;
    const DEV_DEVICE emvia(dstr_get_dev_part_enum_by_string("EV1P"));
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    std::unique_ptr<ASM2_IROUTE_INFO> info = make(*die, "emvia", &emvia);
    // No source for the device yet: nothing is obtained, and the device is
    // dropped, so a source registered later is never asked.
    EXPECT_EQ(info->get_vdl_translator(), nullptr);
    // Registered only after the first query, which has already settled on null.
    TRANSLATOR_SOURCES sources(&emvia);
    EXPECT_EQ(info->get_vdl_translator(), nullptr);
    EXPECT_EQ(sources.emulators_made, 0);

    // The same on the native road: no translator registered for the device.
    const DEV_DEVICE natvia(dstr_get_dev_part_enum_by_string("NV1P"));
    cfg_set_value("msf_use_native_vdl", "on");
    // The first query finds the knob on and family 52 but no translator; the one registered
    // afterwards must not be picked up.
    std::unique_ptr<ASM2_IROUTE_INFO> native = make(*die, "natvia", &natvia);
    EXPECT_EQ(native->get_vdl_translator(), nullptr);
    TRANSLATOR_SOURCES later(&natvia);
    EXPECT_EQ(native->get_vdl_translator(), nullptr);
    cfg_clear_value("msf_use_native_vdl");
}

TEST(RouteInfoTranslator, NativeWrapperGivesAtMostOneConvertedGid)
{
    std::shared_ptr<DYGR_VDL_TRANSLATOR> shared = native_translator();
    // The wrapper gets both the shared translator, which holds the gid conversion, and a native
    // translator made from the model inside it.
    ASM2_VDL_TRANSLATOR_NATIVE wrapper(shared, asm2_vdl_native_translator_new(shared->get_vdl_translator()));
    // The path gives 0x77 in the model, and the map turns that into 770.
    EXPECT_EQ(wrapper.get_global_ids("u", "lab", "x/p/bit"), (std::vector<std::uint32_t>{770}));
    // The block type is not used.
    EXPECT_EQ(wrapper.get_global_ids("u", "other", "x/p/bit"), (std::vector<std::uint32_t>{770}));
    // Found by the native translator but not converted: the illegal gid.
    EXPECT_EQ(wrapper.get_global_ids("u", "lab", "v/q/bit"), (std::vector<std::uint32_t>{DEV_ILLEGAL_GLOBAL_ID}));
    // An unknown attribute or an unknown instance gives an empty list, unlike the path above that
    // was found but not converted, which gives one entry.
    EXPECT_TRUE(wrapper.get_global_ids("u", "lab", "nothing/bit").empty());
    EXPECT_TRUE(wrapper.get_global_ids("nobody", "lab", "x/p/bit").empty());
    EXPECT_INTERNAL_ERROR(wrapper.get_dygr_gid(DYGR_VDL::EM_GID(1)), "Should not reach here");
    EXPECT_INTERNAL_ERROR(wrapper.find_vdl_node("u", "lab", "x/p/bit"), "Should not reach here");
}

// ------------------------------------------------------------- host chip

std::unique_ptr<HOST_CHIP> load_chip(const TEMP_DIR& dir, const std::string& design_text)
{
    std::string error;
    // The design is written into the same directory as its graph, which it names by bare file
    // name. On failure the chip is null and the reason is reported here. Callers still need their
    // own ASSERT, because a gtest ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(dir.write("top.design", design_text), error);
    EXPECT_TRUE(chip) << error;
    return chip;
}

TEST(HostChipRouteInfo, WithoutAGraphThereIsNone)
{
    CATALOG_ROOT root;
    std::unique_ptr<HOST_CHIP> chip = load_chip(root.dir(), "device: \"BR1\" part: \"BR1P\"\n");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->get_route_info(), nullptr);
    EXPECT_FALSE(chip->is_crf_loaded());
    chip->load_crf_bits();
    // The request is counted even though there was no graph to load.
    EXPECT_EQ(chip->get_received().crf_loads, 1);
    EXPECT_FALSE(chip->is_crf_loaded());
}

TEST(HostChipRouteInfo, AnswersFromTheDesignsGraph)
{
    CATALOG_ROOT root;
    // A copy beside the design lets the design name the graph without a directory.
    std::filesystem::copy_file(route_fixtures::sample_graph_path(), root.dir().path() + "/die.graph.txtpb");
    const struct {
        const char* part;
        bool brenic;
    } cases[] = {{"BR1P", true}, {"EV1P", false}};
    // The two designs differ only in the part, so the class of the route info must follow from it:
    // "BR1P" leads to family "Brenic", "EV1P" to "Emvia". Each round overwrites top.design and
    // makes a new chip, which is why crf_loads is 1 both times.
    for (const auto& c : cases) {
        std::unique_ptr<HOST_CHIP> chip = load_chip(
            root.dir(), std::string("device: \"D\" part: \"") + c.part + "\" routing_graph: \"die.graph.txtpb\"\n");
        ASSERT_TRUE(chip);
        ASM2_IROUTE_INFO* info = chip->get_route_info();
        ASSERT_NE(info, nullptr);
        // The chip hands out one and the same route info, and keeps it: the raw pointer is not the
        // caller's to delete.
        EXPECT_EQ(chip->get_route_info(), info);
        EXPECT_EQ(dynamic_cast<ASM2_ROUTE_INFO*>(info) != nullptr, c.brenic) << c.part;
        EXPECT_FALSE(chip->is_crf_loaded());
        chip->load_crf_bits();
        EXPECT_TRUE(chip->is_crf_loaded());
        EXPECT_EQ(chip->get_received().crf_loads, 1);
        EXPECT_EQ(info->get_num_nodes(DYGR_GRAPH_FULL), 6);
        // Asked for Brenic alone, since the class for other families raises an internal error on
        // this query.
        if (c.brenic) {
            EXPECT_EQ(info->get_dest_bit_group(101, 201), 0);
        }
    }
}

// A chip made from a design directly reads its graph on first use: a
// failed load prints the graph's reason.
TEST(HostChipRouteInfo, AFailedLoadPrintsTheGraphsReason)
{
    CATALOG_ROOT root;
    const std::string graph = root.dir().write("die.graph.txtpb", "node { gid: 1 kind: 2 }\nnode { gid: 1 }\n");
    std::string error;
    // The design is loaded without HOST_CHIP::load, which would refuse this graph before there was
    // a chip to test.
    std::unique_ptr<DBCM_DESIGN> design = dbcm_load_design(
        root.dir().write("top.design", "device: \"D\" part: \"BR1P\" routing_graph: \"die.graph.txtpb\"\n"), error);
    ASSERT_TRUE(design) << error;
    auto chip = std::make_unique<HOST_CHIP>(std::move(design));
    // The capture covers the load alone, so the comparison can be exact, down to the newline.
    testing::internal::CaptureStderr();
    chip->load_crf_bits();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), graph + ":2: second node with gid 1\n");
    EXPECT_EQ(chip->get_received().crf_loads, 1);
    EXPECT_FALSE(chip->is_crf_loaded());
}

// Loading a design reads its routing graph too, before anything is
// assembled: a graph that is no graph (empty, cut, not a regular file) or
// lacks a node that the design's CRF network names is refused with the
// design, by the graph file's name.
TEST(HostChipRouteInfo, AGraphThatCannotServeTheDesignIsRefusedWithIt)
{
    CATALOG_ROOT root;
    const std::string dir = root.dir().path();
    const std::string graph = dir + "/die.graph.txtpb";
    const std::string design = dir + "/top.design";
    // The network names graph indexes 0 and 2, so the graph must hold at least three nodes to
    // serve it.
    root.dir().write("top.design", "device: \"D\" part: \"BR1P\" routing_graph: \"die.graph.txtpb\"\n"
                                   "crf_network { root: 0 node { graph_index: 0 first_child: 1 }\n"
                                   "  node { graph_index: 2 parent: 0 } }\n");
    // Each line is 24 characters long with its newline, so the first 48 characters used below are
    // exactly two whole nodes: a well-formed graph that lacks only index 2. A change to this text
    // moves that cut.
    const std::string three_nodes = "node { gid: 1 kind: 2 }\nnode { gid: 2 kind: 2 }\nnode { gid: 3 kind: 2 }\n";
    const struct {
        const char* what;
        std::string text;  // the graph file's
        // The expected beginning of the error. For the node cut in the middle it stops after the
        // line number and leaves the wording of the rest open.
        std::string error;
    } cases[] = {
        {"empty", "", graph + ":1: the routing graph holds no nodes"},
        {"cut before its first node", "# die D\n", graph + ":1: the routing graph holds no nodes"},
        {"cut inside a node", "node { gid: 1 kind: 2 }\nnode { gid: 2", graph + ":2: "},
        {"cut after its second node", three_nodes.substr(0, 48),
         graph + ": the routing graph holds 2 nodes; the CRF network of " + design + " names node 2"},
        {"malformed", "node { gid: 1 kind: 2 }\nnode { gid: 1 }\n", graph + ":2: second node with gid 1"},
    };
    for (const auto& c : cases) {
        root.dir().write("die.graph.txtpb", c.text);
        std::string error;
        EXPECT_FALSE(HOST_CHIP::load(design, error)) << c.what;
        // Only as much of the error as the case spells out is compared.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what;
    }
    // The name must be free before the link can be made. /dev/zero never comes to an end, so a
    // loader that read it to the end would hang; the refusal has to come from the kind of file.
    std::filesystem::remove(graph);
    std::filesystem::create_symlink("/dev/zero", graph);
    std::string error;
    EXPECT_FALSE(HOST_CHIP::load(design, error));
    EXPECT_EQ(error, graph + ": is not a regular file");

    // The whole graph serves the network.
    std::filesystem::remove(graph);
    // The link had to go first: writing through it would have reached the device instead of making
    // a new file.
    root.dir().write("die.graph.txtpb", three_nodes);
    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(design, error);
    // error was last filled by the refusal above, so the chip is what is tested here.
    ASSERT_TRUE(chip) << error;
    chip->load_crf_bits();
    // Reading the graph along with the design does not replace load_crf_bits(), which is still
    // called before this check.
    EXPECT_TRUE(chip->is_crf_loaded());
    EXPECT_EQ(chip->get_route_info()->get_num_nodes(DYGR_GRAPH_FULL), 3);
}

}  // namespace
