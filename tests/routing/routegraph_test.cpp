// The routing-graph stand-in (routegraph): its file loader against the
// builder, its refusals of malformed files, its separate loads and its
// checked accessors.
#include "common/test_support.h"
#include "routing/route_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>

namespace {

using route_fixtures::TEMP_DIR;

// Loads the sample file through the loader and compares it with the graph that demo_data() makes
// through the builder. The two must stay twins, because other tests here use one or the other and
// expect the same gids from both.
TEST(RouteGraphFile, SampleEqualsItsBuilderTwin)
{
    std::string error;
    std::shared_ptr<const DYGR_GRAPH_DATA> file = dygr_load_graph_file(route_fixtures::sample_graph_path(), error);
    // An ASSERT, not an EXPECT: a failed load leaves a null pointer, which the comparison below
    // would dereference.
    ASSERT_TRUE(file) << error;
    std::shared_ptr<const DYGR_GRAPH_DATA> built = route_fixtures::demo_data();
    ASSERT_TRUE(built);
    // Compares the graphs themselves, not the two pointers, which belong to separate objects.
    EXPECT_EQ(*file, *built);
    // Equality alone would also hold for two graphs that lack the same nodes, so the sizes are
    // pinned as well.
    EXPECT_EQ(file->nodes.size(), 6u);
    EXPECT_EQ(file->destinations.size(), 2u);
}

// One malformed input and the start of the message it must give. `what` also becomes the test's
// name, so two entries may not differ only in their punctuation or spaces.
struct BAD_FILE {
    const char* what;
    const char* text;
    const char* error;  // after "<file>:"
};

// The same inputs seed the fuzz corpus (fuzz/corpus/routegraph/bad_*).
const BAD_FILE kBadFiles[] = {
    {"empty", "", "1: the routing graph holds no nodes"},
    {"cut before its first node", "# The routing graph of a die.\n# Its nodes:\n",
     "1: the routing graph holds no nodes"},
    {"cut inside a node", "node { gid: 1 kind: 2 text: \"A\" }\nnode { gid: 2 ki", "2: "},
    {"syntax", "node { gid: 1 kind: 2 text: \"A\" }\nnode { gid: 2 kind: 3\n",
     "3: Expected identifier, got: "},
    {"unknown gid", "node { gid: 1 kind: 2 text: \"A\" }\nasm_node {\n  gid: 9\n}\n",
     "2: assembly data names unknown gid 9"},
    {"exclusion group outside the groups",
     "node { gid: 1 kind: 1638 text: \"A\" }\nasm_node {\n  gid: 1\n  group { bit { flat_address: 3 } }\n"
     "  exclusion_group: 1\n}\n",
     "5: exclusion group of gid 1 names bit group 1 (it has 1)"},
    {"destination group outside the groups",
     "node { gid: 1 kind: 2 text: \"A\" }\nnode { gid: 2 kind: 2 text: \"B\" }\n"
     "asm_node { gid: 1 group { bit { flat_address: 3 } } }\ndestination { source: 1 destination: 2 group: 4 }\n",
     "4: destination 1 -> 2 names bit group 4 of gid 1 (it has 1)"},
    {"duplicate gid", "node { gid: 1 kind: 2 text: \"A\" }\nnode { gid: 1 kind: 2 text: \"B\" }\n",
     "2: second node with gid 1"},
    {"kind outside 16 bits", "node { gid: 1 kind: 65536 text: \"A\" }\n",
     "1: element kind 65536 of gid 1 is outside 16 bits"},
    {"illegal gid", "node { gid: 4294967295 kind: 2 text: \"A\" }\n", "1: node with the illegal gid 4294967295"},
    {"negative flat address", "node { gid: 1 kind: 2 }\nasm_node { gid: 1 group { bit { flat_address: -4 } } }\n",
     "2: bit of gid 1 has the negative flat address -4"},
    {"second assembly data", "node { gid: 1 kind: 2 }\nasm_node { gid: 1 }\nasm_node { gid: 1 }\n",
     "3: second assembly data for gid 1"},
};

class RouteGraphBadFile : public testing::TestWithParam<BAD_FILE> {};

// Takes one bad file by two roads: straight through the loader, then through a die made from the
// same path. Both must give the same reason, and the die must stay unloaded in both halves.
TEST_P(RouteGraphBadFile, RejectedWithFileAndLineKeepingNothing)
{
    TEMP_DIR dir;
    const std::string path = dir.write("bad.graph.txtpb", GetParam().text);
    std::string error;
    EXPECT_FALSE(dygr_load_graph_file(path, error));
    EXPECT_EQ(error.rfind(path + ":" + GetParam().error, 0), 0u) << error;

    // Both halves refuse it, keep the reason and hold nothing.
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_file(path);
    // from_file() hands back a die even for a bad file; the refusal shows only when a half is
    // loaded.
    EXPECT_FALSE(die->get_route_info()->load_data());
    // The whole text is compared here, not a prefix: the die must pass on the loader's message
    // unchanged.
    EXPECT_EQ(die->get_route_info()->get_load_error(), error);
    EXPECT_FALSE(die->get_route_asm_info().load_data(""));
    EXPECT_EQ(die->get_route_asm_info().get_load_error(), error);
    EXPECT_FALSE(die->get_route_info()->is_loaded());
    EXPECT_FALSE(die->get_route_asm_info().is_data_loaded());
    // After a failed load an accessor reports an internal error rather than answering from an
    // empty graph.
    EXPECT_INTERNAL_ERROR(die->get_route_info()->get_global_id(0),
                          "ROUTEGRAPH: DYGR_ROUTE_INFO::get_global_id: the routing graph is not loaded");
}

// GoogleTest takes only letters, digits and underscores in a case's name, so other characters
// become '_': "cut inside a node" runs as cut_inside_a_node.
INSTANTIATE_TEST_SUITE_P(Cases, RouteGraphBadFile, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BAD_FILE>& param_info) {
                             std::string name;
                             // std::isalnum is undefined for negative values other than EOF, hence
                             // the cast to unsigned char.
                             for (const char* c = param_info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(RouteGraphFile, MissingFile)
{
    TEMP_DIR dir;
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_file(dir.path() + "/none.graph.txtpb");
    EXPECT_FALSE(die->get_route_info()->load_data());
    // Nothing was read, so the message has the path but no line number after it, unlike those for
    // malformed text.
    EXPECT_EQ(die->get_load_error(), dir.path() + "/none.graph.txtpb: cannot open the routing-graph file (No such file or directory)");
}

// Only a regular file within the size limit is read: a device, a pipe
// (no writer is waited for), a folder or a larger file is refused by name.
TEST(RouteGraphFile, OnlyRegularFilesWithinTheLimitAreRead)
{
    TEMP_DIR dir;
    const std::string pipe = dir.path() + "/pipe.graph.txtpb";
    // Opening a pipe for reading normally blocks until a writer comes. None does here, so a loader
    // that simply opened it would hang this test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string big = dir.write("big.graph.txtpb", "");
    // Grows the empty file to one byte past the limit without writing its contents. The limit is
    // 67108864 bytes (64 * 1024 * 1024), so the size reported is 67108865.
    std::filesystem::resize_file(big, DYGR_GRAPH_LIMITS::max_file_bytes + 1);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"/dev/zero", "/dev/zero: is not a regular file"},
        {pipe, pipe + ": is not a regular file"},
        {dir.path(), dir.path() + ": is a folder, not a file"},
        {big, big + ": holds 67108865 bytes, more than the 67108864 read at most"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(dygr_load_graph_file(c.path, error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

// The parser keeps the same limit for text handed to it directly, where no file size could be
// checked beforehand. "big.txtpb" is no file here, just the name that the message starts with.
TEST(RouteGraphFile, TextPastTheSizeLimitIsRefusedUnread)
{
    std::string error;
    EXPECT_FALSE(dygr_parse_graph(std::string(DYGR_GRAPH_LIMITS::max_file_bytes + 1, ' '), "big.txtpb", error));
    EXPECT_EQ(error, "big.txtpb:1: the file is larger than 67108864 bytes");
}

// Runs the four combinations of the two failure switches and checks that loading one half neither
// loads nor blocks the other.
TEST(RouteGraphLoad, HalvesLoadSeparately)
{
    // Each switch fails its own half only.
    for (const bool graph_fails : {false, true})
        for (const bool asm_fails : {false, true}) {
            // A fresh die for each combination, since what a half has loaded, or failed to load,
            // stays with its die.
            std::unique_ptr<DYGR_DIE_INFO> die =
                DYGR_DIE_INFO::from_data(route_fixtures::demo_data(graph_fails, asm_fails));
            DYGR_ROUTE_INFO& graph = *die->get_route_info();
            DYGR_ROUTE_ASM_INFO& asm_info = die->get_route_asm_info();
            EXPECT_FALSE(graph.is_loaded());
            EXPECT_FALSE(asm_info.is_data_loaded());
            EXPECT_EQ(graph.load_data(), !graph_fails);
            EXPECT_EQ(graph.is_loaded(), !graph_fails);
            // The graph has had its load by now, yet the assembly half must still be unloaded
            // until its own call.
            EXPECT_FALSE(asm_info.is_data_loaded());
            EXPECT_EQ(asm_info.load_data(""), !asm_fails);
            EXPECT_EQ(asm_info.is_data_loaded(), !asm_fails);
            // With both switched off, the die reports the graph's message and not the assembly
            // data's.
            EXPECT_EQ(die->get_load_error(), graph_fails ? "graph switched off"
                                             : asm_fails ? "assembly data switched off"
                                                         : "");
        }

    // Only the die's own data set exists.
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    // Refusing an unknown data set leaves the half usable: the die's own set still loads
    // afterwards.
    EXPECT_FALSE(die->get_route_asm_info().load_data("other"));
    EXPECT_EQ(die->get_load_error(), "no routing-assembly data set \"other\" (only the die's own, \"\")");
    EXPECT_TRUE(die->get_route_asm_info().load_data(""));
}

TEST(RouteGraphAccess, AnswersOfTheSample)
{
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_file(route_fixtures::sample_graph_path());
    DYGR_ROUTE_INFO& graph = *die->get_route_info();
    DYGR_ROUTE_ASM_INFO& asm_info = die->get_route_asm_info();
    // The && tries the assembly data only after the graph has loaded, so the error printed belongs
    // to the half that failed.
    ASSERT_TRUE(graph.load_data() && asm_info.load_data("")) << die->get_load_error();

    EXPECT_EQ(graph.get_num_nodes(DYGR_GRAPH_FULL), 6);
    EXPECT_EQ(graph.get_num_nodes(DYGR_GRAPH_LOCAL), 0);
    // The argument is a node's position in the graph, counted from 0, and the answer is its gid:
    // position 2 holds gid 200 and position 4 holds gid 300.
    EXPECT_EQ(graph.get_global_id(4), 300u);
    EXPECT_EQ(graph.get_global_id(DYGR_GRAPH_FULL, 2), 200u);
    const DYGR_FORWARD_ITERATOR_RANGE<unsigned> kind = graph.gids(static_cast<DEV_ELEMENT_ENUM>(1638));
    EXPECT_EQ(std::vector<unsigned>(kind.begin(), kind.end()), (std::vector<unsigned>{200, 201}));
    // A kind that no node has gives an empty range, not an error; an unknown gid, by contrast, is
    // an internal error (see the next test).
    EXPECT_TRUE(graph.gids(static_cast<DEV_ELEMENT_ENUM>(5)).empty());
    EXPECT_EQ(graph.get_route_element(101).get_element_enum(), 12);
    EXPECT_EQ(graph.get_node_text(301), "LAB_IN1[x1y1]");

    // The order of the pair matters: 101 to 201 is configured by bit group 0, while the reverse
    // has no destination entry and gives -1.
    EXPECT_EQ(asm_info.get_destination_bit_group(101, 201), 0);
    EXPECT_EQ(asm_info.get_destination_bit_group(201, 101), -1);
    EXPECT_EQ(asm_info.get_num_exclusion_groups(200), 2);
    EXPECT_EQ(asm_info.get_exclusion_bit_group(200, 1), 1);
    // A node without assembly data has no groups.
    EXPECT_EQ(asm_info.get_asm_node(300).get_num_groups(), 0);
    EXPECT_EQ(asm_info.get_num_exclusion_groups(300), 0);
    const DYGR_ROUTE_ASM_BIT& bit = asm_info.get_asm_node(101).get_single_bit(0, 1);
    EXPECT_EQ(bit.get_flat_address(), 5121);
    EXPECT_FALSE(bit.is_encoded_bit_high());
    EXPECT_EQ(bit.use_encoded_setting(), DYGR_ASM_ENCODING_NONE);
}

// Each bad index must be stopped with a message that names it and, where there is a count, how
// many entries there are.
TEST(RouteGraphAccess, IndicesOutsideTheDataAreInternalErrors)
{
    std::unique_ptr<DYGR_DIE_INFO> die = DYGR_DIE_INFO::from_data(route_fixtures::demo_data());
    DYGR_ROUTE_INFO& graph = *die->get_route_info();
    DYGR_ROUTE_ASM_INFO& asm_info = die->get_route_asm_info();
    // Has to run before the load below: afterwards gid 100 is found and the call succeeds.
    EXPECT_INTERNAL_ERROR(asm_info.get_asm_node(100),
                          "ROUTEGRAPH: DYGR_ROUTE_ASM_INFO::get_asm_node: the routing-assembly data is not loaded");
    ASSERT_TRUE(graph.load_data() && asm_info.load_data(""));

    // The calls are kept as functions so that they run inside the macro below, where the error is
    // expected, and not while the table is built. Many indices are the first one past the end: six
    // nodes are numbered 0 to 5, so 6 must fail. An unknown destination gid is an error too,
    // whereas two known gids without a connection give -1.
    const struct {
        std::function<void()> call;
        const char* error;
    } cases[] = {
        {[&] { graph.get_global_id(6); }, "ROUTEGRAPH: the routing graph has no node 6 (it holds 6)"},
        {[&] { graph.get_global_id(-1); }, "ROUTEGRAPH: the routing graph has no node -1 (it holds 6)"},
        {[&] { graph.get_global_id(DYGR_GRAPH_LOCAL, 0); }, "ROUTEGRAPH: the graph of type 1 has no node 0 (it holds 0)"},
        {[&] { graph.get_route_element(999); }, "ROUTEGRAPH: no gid 999 in the routing graph"},
        {[&] { graph.get_node_text(999); }, "ROUTEGRAPH: no gid 999 in the routing graph"},
        {[&] { asm_info.get_asm_node(999); }, "ROUTEGRAPH: no gid 999 in the routing-assembly data"},
        {[&] { asm_info.get_destination_bit_group(100, 999); }, "ROUTEGRAPH: no gid 999 in the routing-assembly data"},
        {[&] { asm_info.get_exclusion_bit_group(201, 1); }, "ROUTEGRAPH: gid 201 has no exclusion group 1 (it holds 1)"},
        {[&] { asm_info.get_asm_node(100).get_num_bits_in_group(2); },
         "ROUTEGRAPH: gid 100 has no bit group 2 (it holds 2)"},
        {[&] { asm_info.get_asm_node(300).get_num_bits_in_group(0); },
         "ROUTEGRAPH: gid 300 has no bit group 0 (it holds 0)"},
        {[&] { asm_info.get_asm_node(100).get_single_bit(1, 1); },
         "ROUTEGRAPH: bit group 1 of gid 100 has no bit 1 (it holds 1)"},
    };
    for (const auto& c : cases) EXPECT_INTERNAL_ERROR(c.call(), c.error);
}

// The builder doesn't stop at a fault but keeps the first one, so a chain of calls can be checked
// once at its end.
TEST(RouteGraphBuilder, FirstFaultWinsAndBuildsNothing)
{
    DYGR_GRAPH_BUILDER b;
    b.node(1, 2, "A");
    // Gid 7 was never added, so there is no group to number and -1 comes back; this is the first
    // fault.
    EXPECT_EQ(b.group(7), -1);
    // A second fault, the repeated gid 1. It must not replace the message about gid 7.
    b.node(1, 2, "again");
    EXPECT_EQ(b.error(), "bit group names unknown gid 7");
    EXPECT_FALSE(b.build());
}

}  // namespace
