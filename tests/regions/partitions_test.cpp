// The partition objects of bitforge_create_ipartitions over region sets
// read from small inline designs, and the empty object: region lookups,
// the folding of child identifiers, the ASD region ids, the revision
// information and its report list, and the internal errors of each kind.
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_partitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// An inline design on VX100 whose region sets are given as text (the
// instances CORE_0_0.lab_0 .. lab_3 exist).
std::unique_ptr<DBCM_DESIGN> regions_design(const std::string& sets)
{
    // The four lab instances come before the region sets, so a block in the sets can name
    // CORE_0_0.lab_0 to CORE_0_0.lab_3 without the test declaring them.
    std::string text = "device: \"VX100\" part: \"VX100F25A1\" intents_from: \"varlo_intents.design\"\n";
    for (int i = 0; i < 4; ++i)
        text += "instance { name: \"CORE_0_0.lab_" + std::to_string(i) + "\" type: \"lab\" }\n";
    text += "sector { name: \"CORE_0_0\" name2: \"core_hipi\" instance: \"CORE_0_0.lab_0\" instance: "
            "\"CORE_0_0.lab_1\" instance: \"CORE_0_0.lab_2\" instance: \"CORE_0_0.lab_3\" }\n";
    // The caller's text is appended as it stands at the top level of the design, so it may hold
    // further instances as well as region sets; the internal error test adds EXTRA.blk this way.
    return parse_design(text + sets);
}

// Revision information with one record per region of the set, the ids given.
ASM2_PROJECT_REVISION_INFO info_for(const DBCM_REGIONS& regions)
{
    ASM2_PROJECT_REVISION_INFO info;
    info.output_directory = "out";
    info.output_name = "top.sof";
    // The records go in by region index, one for each region even if it has no identifiers,
    // because creating a PR object requires as many base revisions as regions. The report list
    // stays unset; a test that wants one assigns it afterwards.
    for (int p = 0; p < regions.get_nregions(); ++p) {
        ASM2_BASE_REVISION r;
        r.pr_bitstream_ids = regions.get_revision(p).pr_bitstream_ids;
        r.base_sof_file = regions.get_revision(p).base_sof_file;
        info.base_revisions.push_back(r);
    }
    return info;
}

// Builds the PR object from a matching set of records. The cast gives null if the factory returns
// an object of another kind. Errors raised during creation come out of this call, which the test
// of an instance in two regions relies on.
std::unique_ptr<ASM2_IPR_PARTITIONS> pr_partitions(const DBCM_REGIONS& regions)
{
    ASM2_PROJECT_REVISION_INFO info = info_for(regions);
    return std::unique_ptr<ASM2_IPR_PARTITIONS>(
        dynamic_cast<ASM2_IPR_PARTITIONS*>(bitforge_create_ipartitions(regions, ASM2_IPARTITIONS::PR, info)));
}

// An ASD object needs no base revisions: the default information is accepted whatever the number
// of regions, unlike for the PR kind.
std::unique_ptr<ASM2_IASD_PARTITIONS> asd_partitions(const DBCM_REGIONS& regions)
{
    ASM2_PROJECT_REVISION_INFO info;
    return std::unique_ptr<ASM2_IASD_PARTITIONS>(
        dynamic_cast<ASM2_IASD_PARTITIONS*>(bitforge_create_ipartitions(regions, ASM2_IPARTITIONS::ASD, info)));
}

std::string region(const std::string& name, const std::string& body = "")
{
    return "region { name: \"" + name + "\" " + body + " }\n";
}
// Writes one revision body with a repeated field for each value, in decimal: ids({5, 3}) would
// give "revision { pr_bitstream_id: 5 pr_bitstream_id: 3 }". The wide type holds identifiers that
// use all 64 bits.
std::string ids(std::initializer_list<unsigned long long> values)
{
    std::string text = "revision {";
    for (unsigned long long v : values) text += " pr_bitstream_id: " + std::to_string(v);
    return text + " }";
}

}  // namespace

TEST(Partitions, EmptyObjectHasNoRegionsAndAnswersNothingElse)
{
    ASM2_IPARTITIONS& empty = bitforge_get_empty_partitions();
    EXPECT_EQ(empty.get_nregions(), 0);
    // Equal addresses show that repeated calls hand out one shared object, so callers must not
    // delete it.
    EXPECT_EQ(&empty, &bitforge_get_empty_partitions());
    // Both lookups fail here, whereas a PR object answers the single-region one and an ASD object
    // the list one.
    EXPECT_INTERNAL_ERROR(empty.get_partition_by_symbol(1), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_partitions_by_symbol(1), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_partition_name(0), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_blocks(0), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_routing_elements(0), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_routing_blocks(0), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_power_tiles(0), "Should not reach here");
    EXPECT_INTERNAL_ERROR(empty.get_revision_info(), "Should not reach here");
}

// Child identifiers fold into their ancestors' lists (sorted), from the
// object's own copy of the records.
TEST(Partitions, FoldingOfChildIdentifiers)
{
    // In the first case top.u1 has 5 and its child top.u1.u2 has 3, so top.u1 ends with 3 and 5
    // while the child keeps 3. top.u10 shares the leading characters of top.u1 but is not its
    // child, so its 9 stays apart. In the deeper case the 2 of a.b.c reaches both a.b and a,
    // giving 2, 4 for a.b and 2, 4, 7 for a.
    struct CASE {
        const char* name;
        std::string sets;
        // The outer index is the region's position in the set, with root at 0; an empty inner list
        // means that the region ends without identifiers.
        std::vector<std::vector<std::uint64_t>> expected;  // per region
    } cases[] = {
        {"child and grandchild",
         region("root") + region("top.u1", ids({5})) + region("top.u1.u2", ids({3})) + region("top.u10", ids({9})),
         {{}, {3, 5}, {3}, {9}}},
        {"record 1 with an all-ones upper half folds nothing",
         region("root") + region("top.u1", ids({0xFFFFFFFF00000005ull})) + region("top.u1.u2", ids({3})),
         {{}, {0xFFFFFFFF00000005ull}, {3}}},
        {"a child without identifiers is skipped",
         region("root") + region("top.u1", ids({5})) + region("top.u1.u2"), {{}, {5}, {}}},
        {"deeper descendants fold too", region("root") + region("a", ids({7})) + region("a.b", ids({4})) +
                                            region("a.b.c", ids({2})),
         {{}, {2, 4, 7}, {2, 4}, {2}}},
        {"a static-only set", region("root"), {{}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto design = regions_design("pr_regions { " + c.sets + " }");
        // This reference points into the design, so the design has to outlive every use of it in
        // the loop body.
        const DBCM_REGIONS& regions = *design->chip.get_pr_regions();
        auto pr = pr_partitions(regions);
        ASSERT_TRUE(pr);
        // A fatal check, because the loop below uses the region number as an index into the
        // expected lists.
        ASSERT_EQ(pr->get_nregions(), static_cast<int>(c.expected.size()));
        for (int p = 0; p < pr->get_nregions(); ++p)
            EXPECT_EQ(pr->get_base_revision(static_cast<std::size_t>(p)).pr_bitstream_ids,
                      c.expected[static_cast<std::size_t>(p)])
                << p;
        // The host's records are untouched: record 1 keeps its one id.
        if (regions.get_nregions() > 1) {
            // The static-only set has no record 1, hence the guard. In the first case the object's
            // record 1 holds two identifiers by now, while the host's must still hold one.
            EXPECT_EQ(regions.get_revision(1).pr_bitstream_ids.size(), 1u);
        }
    }
}

TEST(Partitions, RegionsOfInstances)
{
    // lab_3 is left out of both sets to serve as the instance without a region. lab_1 is in two
    // ASD regions, which is allowed there but refused in a PR set.
    auto design = regions_design(
        "pr_regions { " + region("root", "block: \"CORE_0_0.lab_0\"") +
        region("top.u1", "block: \"CORE_0_0.lab_1\" block: \"CORE_0_0.lab_2\" routing_element: 7") + " }\n" +
        "asd_regions { " + region("root", "block: \"CORE_0_0.lab_0\"") + region("1", "block: \"CORE_0_0.lab_1\"") +
        region("3", "block: \"CORE_0_0.lab_1\"") + " }");
    auto pr = pr_partitions(*design->chip.get_pr_regions());
    EXPECT_EQ(pr->get_partition_by_symbol(bcm("CORE_0_0.lab_0").id()), 0);
    EXPECT_EQ(pr->get_partition_by_symbol(bcm("CORE_0_0.lab_2").id()), 1);
    // An instance outside every region gives -1 and no error, so callers must test for it before
    // using the result as an index; the accessors refuse -1.
    EXPECT_EQ(pr->get_partition_by_symbol(bcm("CORE_0_0.lab_3").id()), -1);
    EXPECT_EQ(pr->get_partition_name(1), "top.u1");
    EXPECT_EQ(pr->get_routing_elements(1), std::vector<std::uint32_t>{7});
    EXPECT_INTERNAL_ERROR(pr->get_partitions_by_symbol(1), "Should not reach here");

    auto asd = asd_partitions(*design->chip.get_asd_regions());
    // The results are positions in the set and not the numbers in the region names: the region
    // named "3" is at index 2.
    EXPECT_EQ(asd->get_partitions_by_symbol(bcm("CORE_0_0.lab_1").id()), (std::vector<int>{1, 2}));
    const std::vector<int>& none = asd->get_partitions_by_symbol(bcm("CORE_0_0.lab_3").id());
    EXPECT_TRUE(none.empty());
    // An instance without a region and a name that is in no region at all get the same empty list
    // by reference, so a miss needs no null check.
    EXPECT_EQ(&none, &asd->get_partitions_by_symbol(bcm("NO_SUCH_SYMBOL").id()));
    EXPECT_INTERNAL_ERROR(asd->get_partition_by_symbol(1), "Should not reach here");
    // Base revisions belong to the PR kind; an ASD object refuses the request even for the valid
    // index 0.
    EXPECT_INTERNAL_ERROR(asd->get_base_revision(0), "Should not reach here");
}

TEST(Partitions, AnInstanceInTwoPrRegionsIsRefused)
{
    auto design = regions_design("pr_regions { " + region("root", "block: \"CORE_0_0.lab_0\"") +
                                 region("top.u1", "block: \"CORE_0_0.lab_0\"") + " }");
    // The design itself loads; the clash is found while the object is being built, so no PR object
    // with an ambiguous instance comes into being.
    EXPECT_INTERNAL_ERROR(pr_partitions(*design->chip.get_pr_regions()), "Mapping already exists for CORE_0_0.lab_0");
}

TEST(Partitions, AsdRegionIds)
{
    // Names that the design loader refuses, as a host without it may give
    // them.
    std::vector<DBCM_REGIONS::REGION> named;
    // emplace_back returns the new element, so each region gets its name and keeps defaults for
    // the rest. The order here fixes the indexes 0 to 5 used below.
    for (const char* name : {"root", "12", " 7", "-3", "abc", "99999999999"}) named.emplace_back().name = name;
    const DBCM_REGIONS regions = DBCM_REGIONS::from_regions(std::move(named));
    // Creation succeeds despite the two unusable names; the error comes when the id of such a
    // region is asked for.
    auto asd = asd_partitions(regions);
    EXPECT_EQ(asd->get_region_id(0), 0);
    EXPECT_EQ(asd->get_region_id(1), 12);
    // A leading space and a minus sign are both accepted as parts of a number.
    EXPECT_EQ(asd->get_region_id(2), 7);
    EXPECT_EQ(asd->get_region_id(3), -3);
    EXPECT_INTERNAL_ERROR(asd->get_region_id(4), "Invalid ASD region name abc");
    // 99999999999 is all digits but exceeds 2147483647, the largest 32-bit int, and is refused
    // instead of being cut down to some other id.
    EXPECT_INTERNAL_ERROR(asd->get_region_id(5), "Invalid ASD region name 99999999999");
}

TEST(Partitions, RevisionInformationAndReportLines)
{
    auto design = regions_design("pr_regions { " + region("root", "revision { base_sof_file: \"base.sof\" }") +
                                 region("top.u1", "revision { base_sof_file: \"base.sof\" }") + region("top.u2") +
                                 " }");
    const DBCM_REGIONS& regions = *design->chip.get_pr_regions();
    ASM2_PROJECT_REVISION_INFO info = info_for(regions);
    // The list is a raw pointer with a single owner. Creating the object passes that ownership on
    // and clears the pointer here, so info must not be used to reach the list afterwards.
    info.report_lines = new std::vector<std::string>{"first"};
    std::unique_ptr<ASM2_IPR_PARTITIONS> pr(
        dynamic_cast<ASM2_IPR_PARTITIONS*>(bitforge_create_ipartitions(regions, ASM2_IPARTITIONS::PR, info)));
    // The object took the list over.
    EXPECT_EQ(info.report_lines, nullptr);
    // Three regions give one file name: the name shared by root and top.u1 appears once, and
    // top.u2, which has none, adds no empty entry.
    EXPECT_EQ(pr->get_base_sof_files(), std::vector<std::string>{"base.sof"});
    ASM2_IPROJECT_REVISION_INFO& revision = pr->get_revision_info();
    EXPECT_STREQ(revision.get_output_directory(), "out");
    EXPECT_STREQ(revision.get_output_name(), "top.sof");
    pr->add_report_line("second");
    // The line added through the partitions object shows up in the revision information, after the
    // host's own line, so both work on one list.
    EXPECT_EQ(*revision.get_report_lines(), (std::vector<std::string>{"first", "second"}));

    // Without a list from the host the first line makes one.
    ASM2_PROJECT_REVISION_INFO bare = info_for(regions);
    std::unique_ptr<ASM2_IPR_PARTITIONS> other(
        dynamic_cast<ASM2_IPR_PARTITIONS*>(bitforge_create_ipartitions(regions, ASM2_IPARTITIONS::PR, bare)));
    // Until a line is added the list may be null, so readers have to check before they dereference
    // it.
    EXPECT_EQ(other->get_report_lines(), nullptr);
    other->add_report_line("only");
    ASSERT_NE(other->get_report_lines(), nullptr);
    EXPECT_EQ(*other->get_report_lines(), std::vector<std::string>{"only"});

    // Copies take the list over too; the structure deletes what it holds.
    ASM2_PROJECT_REVISION_INFO source;
    source.report_lines = new std::vector<std::string>{"x"};
    // Copying changes its source: were the pointer left in both structures, the two destructors at
    // the end of the test would delete the same list twice.
    ASM2_PROJECT_REVISION_INFO copy(source);
    EXPECT_EQ(source.report_lines, nullptr);
    EXPECT_EQ(copy.report_lines->size(), 1u);
}

TEST(Partitions, InternalErrorsOfEachKind)
{
    // EXTRA.blk is an instance of the design that the type database lacks.
    auto design = regions_design("instance { name: \"EXTRA.blk\" type: \"lab\" }\n"
                                 "pr_regions { " + region("root", "block: \"CORE_0_0.lab_0\"") +
                                 region("top.u1", "block: \"EXTRA.blk\" routing_block { instance: \"EXTRA.blk\" }") +
                                 " eram_init_block: \"CORE_0_0.lab_0\" }\n" + "asd_regions { " + region("root") + " }");
    const DBCM_REGIONS& pr_set = *design->chip.get_pr_regions();
    // Building the object does not look EXTRA.blk up in the type database; that happens when the
    // block uids are requested, so creation passes here.
    auto pr = pr_partitions(pr_set);
    // The expected text is the failed condition itself, and its spacing differs between accessors.
    // With two regions the valid indexes are 0 and 1, so 2 is the first one past the end and -1
    // the first one below.
    const char* pr_range = "partition > ASM2_PR_UNKNOWN_REGION && partition < m_pr_masks.get_nregions()";
    EXPECT_INTERNAL_ERROR(pr->get_partition_name(2), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_blocks(-1), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_routing_elements(2), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_routing_blocks(2), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_power_tiles(2), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_vectors(2), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_base_revision(2), pr_range);
    EXPECT_INTERNAL_ERROR(pr->get_block_uids(-1, *vx100().get_symbols()), "partition>ASM2_PR_UNKNOWN_REGION");
    EXPECT_INTERNAL_ERROR(pr->get_routing_block_uids(-1, *vx100().get_symbols()), "partition > ASM2_PR_UNKNOWN_REGION");
    const char* no_uid = "Not able to retrieve a valid block uid from ASMMDB_SYMBOL using EXTRA.blk";
    // Region 1 lists EXTRA.blk both as a block and as a routing block, so each of the two
    // conversions meets the unknown name and fails instead of leaving it out.
    EXPECT_INTERNAL_ERROR(pr->get_block_uids(1, *vx100().get_symbols()), no_uid);
    EXPECT_INTERNAL_ERROR(pr->get_routing_block_uids(1, *vx100().get_symbols()), no_uid);
    EXPECT_EQ(pr->get_block_uids(0, *vx100().get_symbols()),
              std::vector<std::uint32_t>{db_sym(vx100(), "CORE_0_0.lab_0").get_id()});
    // lab_0 is both root's one block and the one initialised-ERAM block, so the two lists must be
    // equal.
    EXPECT_EQ(pr->get_eram_init_block_uids(*vx100().get_symbols()), pr->get_block_uids(0, *vx100().get_symbols()));

    auto asd = asd_partitions(*design->chip.get_asd_regions());
    // The ASD set holds just root, so index 1 is already out of range.
    EXPECT_INTERNAL_ERROR(asd->get_partition_name(1),
                          "partition>ASM2_ASD_UNKNOWN_REGION && partition<m_asd_regions.get_nregions()");
    EXPECT_INTERNAL_ERROR(asd->get_region_id(-1),
                          "partition>ASM2_ASD_UNKNOWN_REGION && partition<m_asd_regions.get_nregions()");
    EXPECT_INTERNAL_ERROR(asd->get_blocks(1),
                          "partition>ASM2_ASD_UNKNOWN_REGION && partition < m_asd_regions.get_nregions()");
    EXPECT_INTERNAL_ERROR(asd->get_routing_blocks(1),
                          "partition>ASM2_ASD_UNKNOWN_REGION && partition < m_asd_regions.get_nregions()");

    // With no base revisions against two PR regions, 0 differs from 2 and creation is refused.
    ASM2_PROJECT_REVISION_INFO short_info;
    EXPECT_INTERNAL_ERROR(bitforge_create_ipartitions(pr_set, ASM2_IPARTITIONS::PR, short_info),
                          "m_pr_masks.get_nregions() == m_sof_and_rev_info.base_revisions.size()");
    // The value 2 is neither PR nor ASD. The information still has no records, yet the error
    // reported is the one about the type.
    EXPECT_INTERNAL_ERROR(bitforge_create_ipartitions(pr_set, static_cast<ASM2_IPARTITIONS::TYPE>(2), short_info),
                          "Unknown DBCM Regions Type");
}
