// The host program's chip over the sample design: what it answers the
// assembler and what it records of what the assembler hands back.
#include "design_fixture.h"
#include "hostprog/host_chip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace {

// Checks a HOST_CHIP from two sides: what it answers out of a design, and what it keeps of the
// values handed to it. Most of the chips come from a sample file through load_chip, and the others
// are built from a short design text that is parsed and moved into the chip. A failed load is only
// noted here, with the loader's error, and a null pointer is returned, so callers must assert the
// result before using it. The recording tests hand values over through the ASM2_ICHIP interface
// and read them back with get_received on the HOST_CHIP itself.
std::unique_ptr<HOST_CHIP> load_chip(const char* name)
{
    std::string error;
    auto chip = HOST_CHIP::load(design_path(name), error);
    EXPECT_TRUE(chip) << error;
    return chip;
}

TEST(HostChip, AnswersFromTheDesign)
{
    auto host = load_chip("varlo_sample.design");
    ASSERT_TRUE(host);
    // Calls go through the interface reference, as the assembler makes them, while host stays at
    // hand for get_design, which is called on the concrete class.
    ASM2_ICHIP& chip = *host;
    EXPECT_STREQ(chip.get_part_name(), "VX100F25A1");
    EXPECT_EQ(chip.get_sof_path(), nullptr);
    // Addresses are compared, not contents: the chip must hand out the design's own chip and
    // device, so that a change made through one is seen through the other.
    EXPECT_EQ(&chip.get_dbcm_chip(), &host->get_design().chip);
    EXPECT_EQ(&chip.get_dbcm_device(), &host->get_design().device);
    EXPECT_EQ(chip.get_dbcm_chip().get_nsectors(), 8);

    EXPECT_STREQ(chip.get_sof_file_name(), "varlo_sample.sof");
    EXPECT_EQ(chip.get_legacy_number(), 7);
    EXPECT_EQ(chip.get_legacy_flag(), 1);
    EXPECT_EQ(chip.get_project_pofid(), 12345);
    EXPECT_STREQ(chip.get_project_hash(), "5a3f00c1");
    EXPECT_EQ(chip.get_option_number(), -1);
    EXPECT_EQ(chip.get_extra_number(), 3);
    EXPECT_TRUE(chip.wants_sof_tag());
    EXPECT_FALSE(chip.wants_gzip());
    EXPECT_STREQ(chip.get_revision_name(), "varlo_sample");

    ASM2_ICHIP::DEBUG_INFO debug = chip.get_debug_info();
    EXPECT_EQ(debug.text, "varlo sample debug");
    EXPECT_EQ(debug.debug_files, "top.stp");
    EXPECT_FALSE(chip.get_encrypted_ip().present);

    // Both outputs start with wrong values on purpose. Were the call to append, the size would be
    // 3 and not 2, and a flag it left alone would still be true.
    std::vector<ASM2_ICHIP::HPSIO_SECTOR> hpsio{{99, 99}};
    bool uib = true;
    chip.get_hpsio_sectors(hpsio, uib);
    ASSERT_EQ(hpsio.size(), 2u);
    EXPECT_EQ(hpsio[0].key, 0x10000u);
    EXPECT_EQ(hpsio[0].units, 0);
    EXPECT_EQ(hpsio[1].key, 0x1u);
    EXPECT_EQ(hpsio[1].units, -1);
    EXPECT_FALSE(uib);

    // No regions, no routing network.
    EXPECT_EQ(chip.get_pr_partitions().get_nregions(), 0);
    EXPECT_EQ(chip.get_asd_partitions().get_nregions(), 0);
    EXPECT_EQ(chip.get_crf_network(), nullptr);
    EXPECT_EQ(chip.get_route_info(), nullptr);
    EXPECT_FALSE(chip.is_crf_loaded());
}

TEST(HostChip, CrfNetworkOfTheDesign)
{
    auto host = load_chip("brenic_sample.design");
    ASSERT_TRUE(host);
    const ASM2_CRF_NETWORK* network = host->get_crf_network();
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->root, 0);
    ASSERT_EQ(network->nodes.size(), 9u);
    // Node 3: graph index 2, first child 5, next sibling 4, parent 1.
    const ASM2_CRF_NETWORK::NODE& n = network->nodes[3];
    EXPECT_EQ(n.graph_index, 2);
    EXPECT_EQ(n.first_child, 5);
    EXPECT_EQ(n.next_sibling, 4);
    EXPECT_EQ(n.parent, 1);
    // Node 0 is the root, so its parent link is -1, the value that stands for no node.
    EXPECT_EQ(network->nodes[0].parent, -1);

    auto without = load_chip("brenic_no_network.design");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->get_crf_network(), nullptr);

    // A root of -1 with no nodes is an empty network, not a missing one.
    std::string error;
    // The design text is parsed directly, with no node in the network and the root given as -1.
    auto design = dbcm_parse_design("device: \"D\"\ncrf_network { root: -1 }\n", "empty.design", error);
    ASSERT_TRUE(design) << error;
    // The chip takes over the design, so the moved-from pointer is not used again below.
    HOST_CHIP empty(std::move(design));
    // Callers tell the two cases apart by the pointer: null for a design without a crf_network, as
    // above, and an object with root -1 and no nodes for one that declares it empty.
    ASSERT_NE(empty.get_crf_network(), nullptr);
    EXPECT_EQ(empty.get_crf_network()->root, -1);
    EXPECT_TRUE(empty.get_crf_network()->nodes.empty());
}

TEST(HostChip, ProjectDataOfADesignWithoutSofName)
{
    std::string error;
    auto design = parse_inline(R"(
        device: "D"
        project {
          sof_path: "out/top.sof" option_number: 4 gzip: true
          encrypted_ip { text: "ip" core: "a" core: "b" }
        })", error);
    ASSERT_TRUE(design) << error;
    HOST_CHIP chip(std::move(design));
    // The design gives a SOF path but no SOF name, and the name is not derived from the path: it
    // stays null while get_sof_path answers.
    EXPECT_EQ(chip.get_sof_file_name(), nullptr);
    EXPECT_STREQ(chip.get_sof_path(), "out/top.sof");
    EXPECT_EQ(chip.get_option_number(), 4);
    EXPECT_TRUE(chip.wants_gzip());
    // With no debug data in the project the two fields test as false, where the sample design
    // above gives them text.
    EXPECT_FALSE(chip.get_debug_info().text);
    EXPECT_FALSE(chip.get_debug_info().debug_files);
    ASM2_ICHIP::ENCRYPTED_IP ip = chip.get_encrypted_ip();
    EXPECT_TRUE(ip.present);
    EXPECT_EQ(ip.text, "ip");
    // A comma follows each core, the last one included: cores "a" and "b" give "a,b," and not
    // "a,b".
    EXPECT_EQ(ip.core_strings, "a,b,");
}

TEST(HostChip, RecordsWhatItIsGiven)
{
    auto host = load_chip("varlo_sample.design");
    ASSERT_TRUE(host);
    ASM2_ICHIP& chip = *host;
    chip.set_cvp_hash("cvp");
    chip.set_io_hash("IO");
    chip.set_hpio_hash("HPIO");
    chip.set_cram_hash("cram");
    // A second CRAM hash replaces the first, so only "cram2" is expected below, whereas mask
    // hashes are gathered in a list in the order given.
    chip.set_cram_hash("cram2");
    chip.set_mask_hash("m1");
    // A null mask hash still takes its place in the list, as an empty string, so the positions of
    // the entries match the calls.
    chip.set_mask_hash(nullptr);
    chip.set_region_mask_hash("top.u1", "r1");
    chip.notify(0);
    chip.load_crf_bits();

    const HOST_CHIP::RECEIVED& got = host->get_received();
    EXPECT_EQ(got.cvp_hash, "cvp");
    EXPECT_EQ(got.io_hash, "IO");
    EXPECT_EQ(got.hpio_hash, "HPIO");
    EXPECT_EQ(got.cram_hash, "cram2");
    // The extra parentheses keep the comma inside the braces from being read by the macro as one
    // between its own arguments.
    EXPECT_EQ(got.mask_hashes, (std::vector<std::string>{"m1", ""}));
    ASSERT_EQ(got.region_mask_hashes.size(), 1u);
    EXPECT_EQ(got.region_mask_hashes[0], (std::pair<std::string, std::string>{"top.u1", "r1"}));
    EXPECT_EQ(got.notifications, std::vector<int>{0});
    EXPECT_EQ(got.crf_loads, 1);
}

TEST(HostChip, NothingRecordedBeforeTheAssembly)
{
    auto host = load_chip("varlo_sample.design");
    ASSERT_TRUE(host);
    const HOST_CHIP::RECEIVED& got = host->get_received();
    // One check covers four fields: a single recorded hash would make the whole expression true.
    EXPECT_FALSE(got.cvp_hash || got.io_hash || got.hpio_hash || got.cram_hash);
    EXPECT_TRUE(got.notifications.empty());
}

TEST(HostChip, SectionsAddedThroughTheChipStayInPlace)
{
    auto host = load_chip("varlo_sample.design");
    ASSERT_TRUE(host);
    DBCM_VSECTIONS* store = host->get_dbcm_chip().get_vsections();
    ASSERT_TRUE(store);
    // The address of the first section's characters is taken before anything is added, to be
    // compared afterwards.
    const char* options = store->get(0).data.data();
    store->add("PROGRAMMING_SEQUENCE", 7, 63, std::string(64, 'p'), true);
    store->add("ACR_CONFIGURATION", 8, 80, std::string(64, 'a'), true);
    // For char pointers EXPECT_EQ compares the addresses, not the text, so this fails if the two
    // additions moved the stored data, even with its contents intact.
    EXPECT_EQ(store->get(0).data.data(), options);
    std::vector<std::string> order;
    store->for_each([&](const DBCM_VSECTIONS::SECTION& s) { order.push_back(s.name); });
    // Sections are visited in the order they were added: the two of the sample file first, then
    // the two added here.
    EXPECT_EQ(order, (std::vector<std::string>{"OPTIONS", "DESIGN_NOTES", "PROGRAMMING_SEQUENCE", "ACR_CONFIGURATION"}));
}

TEST(HostChip, IsTheCurrentBundleWhileItLives)
{
    {
        // The inner block bounds the chip's life: the bundle is looked up while the chip exists,
        // and after the closing brace the singleton must be null again.
        auto host = load_chip("varlo_regions.design");
        ASSERT_TRUE(host);
        const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
        ASSERT_TRUE(bundle);
        ASSERT_TRUE(bundle->get_asm_data());
        EXPECT_EQ(bundle->get_asm_data()->lookup_lender_uid(DBCM_SYMBOL("CORE_1_0.m20k_0")), sym("CORE_1_0.lab_0"));
    }
    EXPECT_EQ(DBCM_BUNDLE_SINGLETON::get_bundle(), nullptr);
}

TEST(HostChip, MalformedFileIsAnError)
{
    std::string error;
    EXPECT_FALSE(HOST_CHIP::load(design_path("varlo_intents.design"), error));
    EXPECT_EQ(error, design_path("varlo_intents.design") + ":1: the design names no device");
}

// Partition objects over the design's region sets, made on the first
// request and kept: PR with one record per region copied from the
// design's records, ASD without records; the shared empty object for a
// design without a set.
TEST(HostChip, PartitionsOfTheRegionSets)
{
    auto host = load_chip("varlo_regions.design");
    ASSERT_TRUE(host);
    // Set before the partitions are first requested. The revision info checked below splits this
    // path into the directory "out" and the name "varlo_regions.sof".
    host->set_output_path("out/varlo_regions.sof");
    ASM2_IPARTITIONS& pr = host->get_pr_partitions();
    EXPECT_EQ(&pr, &host->get_pr_partitions());
    ASSERT_EQ(pr.get_nregions(), 2);
    EXPECT_EQ(pr.get_partition_name(1), "top.u1");
    EXPECT_EQ(pr.get_partition_by_symbol(VSYM::use(VSYM_BCM_NAMESPACE, "CORE_1_0.m20k_0").id()), 1);
    ASM2_IPROJECT_REVISION_INFO& info = pr.get_revision_info();
    EXPECT_STREQ(info.get_output_directory(), "out");
    EXPECT_STREQ(info.get_output_name(), "varlo_regions.sof");
    EXPECT_EQ(info.get_report_lines(), nullptr);
    // Each record copied field by field from the design's.
    const DBCM_REGIONS& regions = *host->get_design().chip.get_pr_regions();
    for (int p = 0; p < 2; ++p) {
        const DBCM_REGIONS::REVISION& in = regions.get_revision(p);
        const ASM2_BASE_REVISION& out = info.get_base_revision(static_cast<std::size_t>(p));
        // The ties compare twelve fields pairwise as tuples of references, so both lists must keep
        // the same order. A field added to the record needs a place in both.
        EXPECT_EQ(std::tie(out.scopewire_debug_files, out.base_mask_file, out.base_sof_file, out.pr_bitstream_ids,
                           out.pr_options, out.pr_bitstream_id_text, out.design_hash, out.prpof_hash,
                           out.hierarchy_flags, out.skip, out.reserved, out.cmsf),
                  std::tie(in.debug_files, in.base_mask_file, in.base_sof_file, in.pr_bitstream_ids, in.pr_options,
                           in.pr_bitstream_id_text, in.design_hash, in.prpof_hash, in.hierarchy_flags, in.skip,
                           in.reserved, in.cmsf))
            << p;
    }
    // Fixed values back up the comparison above, which two equally empty records would also pass.
    EXPECT_EQ(info.get_base_revision(1).scopewire_debug_files, "top_u1.debug");
    EXPECT_EQ(info.get_base_revision(1).cmsf, 1);

    ASM2_IPARTITIONS& asd = host->get_asd_partitions();
    ASSERT_EQ(asd.get_nregions(), 2);
    EXPECT_EQ(asd.get_partition_name(1), "1");
    // An ASD block may lie in several regions, so this lookup returns a list, here regions 0 and
    // 1, where the PR lookup above gives a single index.
    EXPECT_EQ(asd.get_partitions_by_symbol(VSYM::use(VSYM_BCM_NAMESPACE, "CORE_0_1.lab_0").id()),
              (std::vector<int>{0, 1}));

    auto plain = load_chip("varlo_sample.design");
    ASSERT_TRUE(plain);
    // Compared by address: a design without region sets gets the one shared object for both kinds.
    EXPECT_EQ(&plain->get_pr_partitions(), &bitforge_get_empty_partitions());
    EXPECT_EQ(&plain->get_asd_partitions(), &bitforge_get_empty_partitions());
}

// The output path: set, else the design's SOF path, else the revision
// name with ".sof" in the working directory.
TEST(HostChip, OutputPath)
{
    auto host = load_chip("varlo_sample.design");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->get_output_path(), (std::filesystem::current_path() / "varlo_sample.sof").string());
    host->set_sof_path("sof/sample.sof");
    EXPECT_EQ(host->get_output_path(), "sof/sample.sof");
    // The steps rise in precedence, and each setter overrides what answered before it: the name in
    // the working directory, then the SOF path, then the output path.
    host->set_output_path("out/run.sof");
    EXPECT_EQ(host->get_output_path(), "out/run.sof");
    // An empty region set still gets the directory and name split from the output path, but no
    // base revisions.
    const ASM2_PROJECT_REVISION_INFO info = host->make_revision_info(DBCM_REGIONS(), false);
    EXPECT_EQ(info.output_directory, "out");
    EXPECT_EQ(info.output_name, "run.sof");
    EXPECT_TRUE(info.base_revisions.empty());
}

}  // namespace
