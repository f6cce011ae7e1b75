// Malformed design files are rejected with the file, the line and what is
// wrong; nothing of them is kept.
#include "common/test_dir.h"
#include "design_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

// Feeds the loader faulty designs and compares its error with the exact text expected, then checks
// its size limits and its handling of files. The short faults are rows of a table, run one by one
// through parse_inline by a parameterised test. The limit tests generate their text, since the
// sizes involved are too large to write out, and the file tests create files in the test directory
// or name devices. Because whole messages are compared, a change to the loader's wording or to its
// line counting has to be matched here. A last test loads the sample designs, so that stricter
// checks do not refuse good files.
struct BAD_CASE {
    const char* what;
    const char* text;
    const char* error;  // after "<file>:"
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// BAD_CASE. Failure reports and test listings then show the short label instead of a dump of the
// struct.
void PrintTo(const BAD_CASE& c, std::ostream* os) { *os << c.what; }

// Each text is a whole design; lines count from 1.
const BAD_CASE kBadCases[] = {
    {"syntax", "device: \"D\"\nsector { name: \"S\" \n", "3: Expected identifier, got: "},
    {"unknown field", "device: \"D\"\ncolour: 3\n",
     "2: Message type \"fitbundle.DESIGN\" has no field named \"colour\"."},
    {"no device", "part: \"P\"\n", "1: the design names no device"},
    {"unknown instance in sector", "device: \"D\"\nsector {\n  name: \"S\"\n  instance: \"X\"\n}\n",
     "4: unknown instance \"X\""},
    {"second instance", "device: \"D\"\ninstance { name: \"A\" type: \"t\" }\ninstance { name: \"A\" type: \"t\" }\n",
     "3: second instance named \"A\""},
    {"instance without type", "device: \"D\"\ninstance { name: \"A\" }\n", "2: instance \"A\" without a type"},
    {"instance in two sectors",
     "device: \"D\"\ninstance { name: \"A\" type: \"t\" }\nsector { name: \"S\" instance: \"A\" }\n"
     "sector { name: \"T\" instance: \"A\" }\n",
     "4: instance \"A\" is already in sector \"S\""},
    {"second sector", "device: \"D\"\nsector { name: \"S\" }\nsector { name: \"S\" }\n", "3: second sector named \"S\""},
    {"parent declared later",
     "device: \"D\"\ninstance { name: \"A\" type: \"t\" parent: \"B\" }\ninstance { name: \"B\" type: \"t\" }\n",
     "2: unknown instance \"B\""},
    {"not a bit string",
     "device: \"D\"\nintents_from: \"varlo_intents.design\"\ninstance {\n  name: \"A\" type: \"lab\"\n"
     "  attr { name: \"lut_mask\" bits: \"01x1\" }\n}\n",
     "5: value of \"lut_mask\" is not a bit string"},
    {"width", "device: \"D\"\nintents_from: \"varlo_intents.design\"\ninstance {\n  name: \"A\" type: \"lab\"\n"
              "  attr { name: \"lut_mask\" bits: \"011\" }\n}\n",
     "5: attribute \"lut_mask\" takes 8 bits, not 3"},
    {"kind", "device: \"D\"\nintents_from: \"varlo_intents.design\"\ninstance {\n  name: \"A\" type: \"lab\"\n"
             "  attr { name: \"mode\" bits: \"1\" }\n}\n",
     "5: attribute \"mode\" takes a value name"},
    {"value not in enumeration",
     "device: \"D\"\nintents_from: \"varlo_intents.design\"\ninstance {\n  name: \"A\" type: \"lab\"\n"
     "  attr { name: \"mode\" sym: \"TURBO\" }\n}\n",
     "5: \"TURBO\" is not a value of \"mode\""},
    {"attribute not in intent",
     "device: \"D\"\nintents_from: \"varlo_intents.design\"\ninstance {\n  name: \"A\" type: \"lab\"\n"
     "  attr { name: \"LAB__LUT_MASK\" bits: \"01\" }\n}\n",
     "5: block type \"lab\" has no attribute \"LAB__LUT_MASK\""},
    {"second value", "device: \"D\"\ninstance {\n  name: \"A\" type: \"t\"\n  attr { name: \"m\" sym: \"X\" }\n"
                     "  attr { name: \"m\" sym: \"Y\" }\n}\n",
     "5: second value of \"m\""},
    {"no value", "device: \"D\"\ninstance {\n  name: \"A\" type: \"t\"\n  attr { name: \"m\" }\n}\n",
     "4: attribute \"m\" has neither sym nor bits"},
    {"used mask width", "device: \"D\"\ninstance {\n  name: \"A\" type: \"t\"\n"
                        "  attr { name: \"m\" bits: \"01\" used_mask: \"1\" }\n}\n",
     "4: used_mask of \"m\" is not a string of 2 bits"},
    {"second intent", "device: \"D\"\nintent { name: \"t\" }\nintent { name: \"t\" }\n",
     "3: second intent for block type \"t\""},
    {"clashing flat names",
     "device: \"D\"\nintent {\n  name: \"t\"\n  attribute { name: \"a\" flat_name: \"F\" }\n"
     "  attribute { name: \"b\" flat_name: \"F\" }\n}\n",
     "2: intent \"t\" has two attributes named \"b\""},
    {"bit vector without width", "device: \"D\"\nintent {\n  name: \"t\"\n  attribute { name: \"v\" kind: BITVEC }\n}\n",
     "4: bit-vector attribute \"v\" without a width"},
    {"width too large",
     "device: \"D\"\nintent {\n  name: \"t\"\n  attribute {\n    name: \"v\" kind: BITVEC\n    width: 4294967295\n  }\n}\n",
     "6: width of \"v\" above 1048576"},
    {"default not a value",
     "device: \"D\"\nintent {\n  name: \"t\"\n  attribute {\n    name: \"e\" value { name: \"X\" }\n"
     "    default_value: \"Y\"\n  }\n}\n",
     "6: default \"Y\" is not a value of \"e\""},
    {"unknown PR symbol",
     "device: \"D\"\nintent {\n  name: \"t\"\n  attribute {\n    name: \"e\"\n"
     "    value { name: \"X\" pr_symbol: \"FROZEN\" }\n  }\n}\n",
     "6: unknown PR symbol \"FROZEN\""},
    {"bad hex", "device: \"D\"\nvsection {\n  name: \"S\"\n  hex: \"0g\"\n}\n", "4: section \"S\": bad hex data"},
    {"sections without store", "device: \"D\"\nno_vsection_store: true\nvsection { name: \"S\" }\n",
     "3: sections for a chip without a section store"},
    {"routing element instance", "device: \"D\"\nrouting_element {\n  id: 1\n  instance: \"Z\"\n}\n",
     "4: unknown instance \"Z\""},
    {"second routing element", "device: \"D\"\nrouting_element { id: 1 }\nrouting_element { id: 1 }\n",
     "3: second routing element 1"},
    {"HPS IO units", "device: \"D\"\nhpsio {\n  sector { x0: 1 units: -2 }\n}\n", "3: HPS IO units below -1"},
    {"region block", "device: \"D\"\npr_regions {\n  region {\n    name: \"root\"\n    block: \"Q\"\n  }\n}\n",
     "5: unknown instance \"Q\""},
    {"region vector attribute",
     "device: \"D\"\nintents_from: \"varlo_intents.design\"\ninstance { name: \"A\" type: \"lab\" }\n"
     "asd_regions {\n  region {\n    name: \"1\"\n    vector {\n      instance: \"A\"\n"
     "      setting { attribute: \"nope\" }\n    }\n  }\n}\n",
     "9: block type \"lab\" has no attribute \"nope\""},
    {"unknown power tile",
     "device: \"D\"\ninstance { name: \"A\" type: \"t\" }\npr_regions {\n  region {\n    name: \"root\"\n"
     "    power_tile: \"A\"\n    power_tile: \"PT\"\n  }\n}\n",
     "7: unknown instance \"PT\""},
    {"revision record in an ASD set",
     "device: \"D\"\nasd_regions {\n  region {\n    name: \"root\"\n    revision { skip: true }\n  }\n}\n",
     "5: region \"root\" of an ASD set has a revision record"},
    {"revision bad hex",
     "device: \"D\"\npr_regions {\n  region {\n    name: \"root\"\n    revision {\n      design_hash: \"abc\"\n"
     "    }\n  }\n}\n",
     "6: design_hash: bad hex data"},
    {"revision four hierarchy flags",
     "device: \"D\"\npr_regions {\n  region {\n    name: \"root\"\n    revision {\n"
     "      hierarchy_flag: true hierarchy_flag: false hierarchy_flag: false\n      hierarchy_flag: true\n"
     "    }\n  }\n}\n",
     "7: a revision record has three hierarchy flags, not 4"},
    // A region's name is its identity: the name of a PR partition's files,
    // the id of an ASD region.
    {"two PR regions of one name",
     "device: \"D\"\npr_regions {\n  region { name: \"root\" }\n  region { name: \"top.u1\" }\n"
     "  region { name: \"top.u2\" }\n  region {\n    name: \"top.u1\"\n  }\n}\n",
     "7: PR regions 1 and 3 are both named \"top.u1\""},
    {"two ASD regions of one name",
     "device: \"D\"\nasd_regions {\n  region { name: \"root\" }\n  region { name: \"root\" }\n}\n",
     "4: ASD regions 0 and 1 are both named \"root\""},
    {"ASD ids written two ways",
     "device: \"D\"\nasd_regions {\n  region { name: \"root\" }\n  region { name: \"7\" }\n"
     "  region { name: \"07\" }\n}\n",
     "5: ASD regions \"7\" and \"07\" both read as region id 7"},
    {"ASD region 0 beside root",
     "device: \"D\"\nasd_regions {\n  region { name: \"root\" }\n  region { name: \"0\" }\n}\n",
     "4: ASD regions \"root\" and \"0\" both read as region id 0"},
    {"ASD id with a sign and blanks",
     "device: \"D\"\nasd_regions {\n  region { name: \"+5\" }\n  region { name: \" 5x\" }\n}\n",
     "4: ASD regions \"+5\" and \" 5x\" both read as region id 5"},
    {"negative ASD id", "device: \"D\"\nasd_regions {\n  region { name: \"root\" }\n  region { name: \"-3\" }\n}\n",
     "4: ASD region \"-3\" reads as the negative region id -3"},
    {"ASD name without an id",
     "device: \"D\"\nasd_regions {\n  region { name: \"root\" }\n  region { name: \"top.u1\" }\n}\n",
     "4: ASD region \"top.u1\" is neither \"root\" nor a region id (a decimal number)"},
    {"ASD id beyond 32 bits",
     "device: \"D\"\nasd_regions {\n  region { name: \"2147483648\" }\n}\n",
     "3: ASD region \"2147483648\" is neither \"root\" nor a region id (a decimal number)"},
    {"lender", "device: \"D\"\ninstance { name: \"A\" type: \"t\" }\nlender { block: \"A\" lender: \"B\" }\n",
     "3: unknown instance \"B\""},
    {"intents file outside the folder", "device: \"D\"\nintents_from: \"../designs/varlo_intents.design\"\n",
     "2: intents_from takes a file name of the same folder, not \"../designs/varlo_intents.design\""},
    {"routing graph outside the folder", "device: \"D\"\nrouting_graph: \"../routegraph/demo.graph.txtpb\"\n",
     "2: routing_graph takes a file name of the same folder, not \"../routegraph/demo.graph.txtpb\""},
    {"routing graph without a name", "device: \"D\"\nrouting_graph: \"\"\n",
     "2: routing_graph takes a file name of the same folder, not \"\""},
    {"legacy flag", "device: \"D\"\nproject {\n  legacy_flag: 256\n}\n", "3: legacy_flag above 255"},
    {"network root outside", "device: \"D\"\ncrf_network {\n  root: 1\n  node { }\n}\n",
     "3: root 1 is not a node of the network"},
    {"network link outside",
     "device: \"D\"\ncrf_network {\n  root: 0\n  node { first_child: 1 }\n  node { parent: 0 next_sibling: 2 }\n}\n",
     "5: next_sibling 2 of node 1 is not a node of the network"},
    {"network negative link", "device: \"D\"\ncrf_network {\n  root: 0\n  node { parent: -2 }\n}\n",
     "4: parent -2 of node 0 is not a node of the network"},
    {"network child of another parent",
     "device: \"D\"\ncrf_network {\n  root: 0\n  node { first_child: 1 }\n  node { parent: -1 }\n}\n",
     "4: the first child of node 0 has another parent"},
    {"network sibling of another parent",
     "device: \"D\"\ncrf_network {\n  root: 0\n  node { first_child: 1 }\n  node { parent: 0 next_sibling: 2 }\n"
     "  node { parent: 1 }\n}\n",
     "5: the next sibling of node 1 has another parent"},
    {"network root with a parent",
     "device: \"D\"\ncrf_network {\n  root: 1\n  node { first_child: 1 }\n  node { parent: 0 }\n}\n",
     "5: the root node 1 has a parent or a sibling"},
    {"network cycle",
     "device: \"D\"\ncrf_network {\n  root: 0\n  node { first_child: 1 }\n  node { parent: 0 next_sibling: 2 }\n"
     "  node { parent: 0 next_sibling: 1 }\n}\n",
     "5: node 1 is reached twice from the root"},
    {"network child that is an ancestor",
     "device: \"D\"\ncrf_network {\n  root: 0\n  node { first_child: 1 }\n  node { parent: 0 first_child: 2 }\n"
     "  node { parent: 1 first_child: 1 }\n}\n",
     "6: the first child of node 2 has another parent"},
    {"network node not reached",
     "device: \"D\"\ncrf_network {\n  root: 0\n  node { }\n  node { parent: 0 }\n}\n",
     "5: node 1 is not reached from the root"},
    {"network empty root with nodes", "device: \"D\"\ncrf_network {\n  node { }\n}\n",
     "3: node 0 is not reached from the root"},
};

// The fixture has no set-up of its own and only carries the table row to the test body.
class LoaderErrors : public testing::TestWithParam<BAD_CASE> {};

TEST_P(LoaderErrors, RejectedWithFileAndLine)
{
    std::string error;
    // The text is read as if it were a file inline.design in the samples' folder, which is why the
    // rows that name varlo_intents.design can find it.
    auto design = parse_inline(GetParam().text, error);
    EXPECT_FALSE(design);
    EXPECT_EQ(error, design_path("inline.design") + ":" + GetParam().error) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderErrors, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BAD_CASE>& test_info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so other characters become underscores: "HPS IO units" turns
                             // into "HPS_IO_units".
                             std::string name;
                             // The character is cast to unsigned char because isalnum is undefined
                             // for negative values other than EOF.
                             for (const char* c = test_info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             // Names must be unique within the suite, so two rows must not have
                             // labels that differ only in blanks or punctuation.
                             return name;
                         });

// Declared sizes that a short text could multiply: the widths of all
// bit-vector attributes together, and vector settings past the 16-bit
// position of an attribute (refused, not wrapped to another attribute).
TEST(LoaderLimits, DeclaredSizesAreBounded)
{
    std::string text = "device: \"D\"\nintent {\n  name: \"t\"\n";
    // Each width is 1048576, the largest a single attribute may have, so no attribute is refused
    // by itself. Sixteen of them make 16777216 bits, exactly the total allowed, and the
    // seventeenth, v16, goes beyond it.
    for (int i = 0; i < 17; ++i)
        text += "  attribute { name: \"v" + std::to_string(i) + "\" kind: BITVEC width: 1048576 }\n";
    text += "}\n";
    std::string error;
    EXPECT_FALSE(parse_inline(text, error));
    EXPECT_EQ(error, design_path("inline.design") +
                         ":20: width of \"v16\": the design's bit-vector attributes hold more than 16777216 bits together");

    text = "device: \"D\"\nintent {\n  name: \"t\"\n";
    // Room enough for the longest name, "a65536", and its terminating zero.
    char name[16];
    // The loop includes 65536 and so makes 65537 attributes, one more than 16 bits can number from
    // 0.
    for (int i = 0; i <= 65536; ++i) {
        // Zero padding to five digits makes the sorted order of the names the same as their
        // numeric order: a00000 is number 0 and a65536 is number 65536. Without it "a10" would
        // sort before "a2" and the positions would not match the names.
        std::snprintf(name, sizeof name, "a%05d", i);
        text += std::string("  attribute { name: \"") + name + "\" }\n";
    }
    // The first setting uses the last position that fits, 65535, and the second the one after it.
    // Cut to 16 bits, 65536 would become 0 and quietly set a00000.
    text += "}\ninstance { name: \"A\" type: \"t\" }\n"
            "pr_regions {\n  region {\n    name: \"r\"\n    vector {\n      instance: \"A\"\n"
            "      setting { attribute: \"a65535\" }\n"
            "      setting { attribute: \"a65536\" }\n    }\n  }\n}\n";
    EXPECT_FALSE(parse_inline(text, error));
    EXPECT_EQ(error, design_path("inline.design") +
                         ":65549: attribute \"a65536\" of block type \"t\" is number 65536 of its sorted names; a "
                         "vector setting names only the first 65536");
}

TEST(LoaderFiles, MissingFile)
{
    std::string error;
    EXPECT_FALSE(dbcm_load_design(design_path("no_such.design"), error));
    // There is no line to name when the file cannot be opened, so the message has the path alone
    // and ends with the system's reason in brackets.
    EXPECT_EQ(error, design_path("no_such.design") + ": cannot open the design file (No such file or directory)");
}

// A design file far beyond the bound (1 TiB, more than memory could hold):
// refused before any buffer is made for it, and its file closed all the same.
TEST(LoaderFiles, AFileBeyondTheBoundIsRefusedAndClosed)
{
    // The shift is done in off_t because 1 << 40 does not fit an int. The result is the
    // 1099511627776 bytes quoted in the expected error.
    constexpr off_t kSize = off_t{1} << 40;
    const std::string path = test_dir::path("huge.design");
    // O_TRUNC empties a file left over from an earlier run, so the size below always comes from
    // this one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, kSize) == 0;  // no blocks: a hole
    ::close(fd);
    // Some file systems have a lower limit on file size. The test cannot be set up there, and it
    // is skipped instead of failing.
    if (!sparse) GTEST_SKIP() << "the file system takes no 1 TiB file";

    // Counts the entries of /proc/self/fd, one for each descriptor the process has open. Listing
    // the folder itself needs a descriptor, but it does so in both counts and cancels out in the
    // comparison.
    const auto open_files = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    // Counted after the test has closed its own descriptor, so that a difference later on can only
    // come from the load.
    const auto before = open_files();
    std::string error;
    EXPECT_FALSE(dbcm_load_design(path, error));
    EXPECT_EQ(error, path + ": holds 1099511627776 bytes, more than the 1073741824 read at most");
    // An equal count shows that the early return on a refused size still closes the file the
    // loader had opened.
    EXPECT_EQ(open_files(), before);
    std::remove(path.c_str());
}

TEST(LoaderFiles, IntentsFileErrorsNameThatFile)
{
    const std::string dir = test_dir::here().string();
    {
        // The streams live in a block of their own, so their destructors flush and close the three
        // files before the loader reads them.
        std::ofstream intents(dir + "/intents.design");
        intents << "intent { name: \"t\" }\ndevice: \"X\"\n";
        std::ofstream design(dir + "/top.design");
        design << "device: \"D\"\nintents_from: \"intents.design\"\n";
        std::ofstream missing(dir + "/missing.design");
        missing << "device: \"D\"\nintents_from: \"nothing_here.design\"\n";
    }
    std::string error;
    EXPECT_FALSE(dbcm_load_design(dir + "/top.design", error));
    // A fault inside the intents file is reported with that file's path and line, not with those
    // of the design that names it.
    EXPECT_EQ(error, dir + "/intents.design:2: an intents file holds intents only, not device");
    EXPECT_FALSE(dbcm_load_design(dir + "/missing.design", error));
    EXPECT_EQ(error, dir + "/missing.design:2: cannot open intents file \"" + dir + "/nothing_here.design\"");
    std::remove((dir + "/intents.design").c_str());
    std::remove((dir + "/top.design").c_str());
    std::remove((dir + "/missing.design").c_str());
}

// A design file, and an intents file it names, is read only when it is a
// regular file of at most kDbcmMaxDesignBytes: a device, a pipe, a folder
// or a larger file (a sparse one of 5 GiB in either form) is refused by
// name before anything is read or allocated for it, also through a link.
TEST(LoaderFiles, OnlyRegularFilesWithinTheBoundAreRead)
{
    namespace fs = std::filesystem;
    const std::string dir = test_dir::here().string();
    // No one writes to this pipe, and an ordinary blocking open for reading would wait for a
    // writer. A loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir + "/pipe.design").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder.design");
    // The link sits in the test folder but leads to a device that never ends. The refusal is
    // expected to name the link, not its target.
    fs::create_symlink("/dev/zero", dir + "/zero.design");
    // 5 GiB is 5368709120 bytes, more than 32 bits can hold. Cut to 32 bits it would read as
    // 1073741824, exactly the bound, and the file would pass, so this size also catches a
    // truncated comparison.
    const std::uintmax_t big = std::uintmax_t{5} << 30;
    for (const char* name : {"/big.binpb", "/big.txtpb"}) {
        // The file has to exist before resize_file can extend it, so an empty one is created and
        // closed first. Extending it then writes no data.
        std::ofstream(dir + name).close();
        fs::resize_file(dir + name, big);
    }
    const std::string not_regular = ": is not a regular file";
    const std::string too_large = ": holds 5368709120 bytes, more than the 1073741824 read at most";
    // Each row pairs a path with the whole refusal for it, path included, so that the loop can use
    // the same text behind a prefix when the file is named as an intents file.
    const struct {
        std::string path;
        std::string refusal;
    } cases[] = {
        {"/dev/zero", "/dev/zero" + not_regular},
        {"/dev/urandom", "/dev/urandom" + not_regular},
        {dir + "/zero.design", dir + "/zero.design" + not_regular},
        {dir + "/pipe.design", dir + "/pipe.design" + not_regular},
        {dir + "/folder.design", dir + "/folder.design: is a folder, not a file"},
        {dir + "/big.binpb", dir + "/big.binpb" + too_large},
        {dir + "/big.txtpb", dir + "/big.txtpb" + too_large},
    };
    // The expected messages spell out 1073741824. If the constant changes, compilation stops here,
    // as a reminder that the texts and the file sizes must change with it.
    static_assert(kDbcmMaxDesignBytes == std::uint64_t{1} << 30);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(dbcm_load_design(c.path, error)) << c.path;
        EXPECT_EQ(error, c.refusal);
        // Searching backwards from position 0 can only match at the start, so this tests whether
        // the path begins with the test folder. The two device paths do not, and as intents_from
        // takes only a file name of the design's own folder, they cannot be tried that way.
        if (c.path.rfind(dir, 0) != 0) continue;
        // The same file as the intents of a design beside it.
        const std::string name = c.path.substr(dir.size() + 1);
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before it is loaded. Opening it anew on each round replaces the design of the round
        // before.
        std::ofstream(dir + "/top.design") << "device: \"D\"\nintents_from: \"" << name << "\"\n";
        EXPECT_FALSE(dbcm_load_design(dir + "/top.design", error)) << name;
        EXPECT_EQ(error, dir + "/top.design:2: intents file " + c.refusal);
    }
}

TEST(LoaderFiles, EverySampleLoads)
{
    // EXPECT_TRUE lets the loop go on after a failure, so one run names all the samples that do
    // not load. Only acceptance is checked here, not what was read.
    for (const char* name : {"varlo_sample.design", "varlo_missing_attribute.design", "varlo_conflict.design",
                             "varlo_regions.design", "varlo_pr.design", "varlo_pr_rev2.design",
                             "brenic_sample.design", "brenic_no_network.design"})
        EXPECT_TRUE(load_sample(name)) << name;
}

}  // namespace
