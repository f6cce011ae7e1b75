// The PR analyzer's child merge and its verification before the mask files
// are written: each partition against its base mask file, the static region
// against the base static file, the device against the base SOF (preserved,
// static and whole-section comparisons) and the security masks. Over the
// sample part VX100F25A1: base files are written by the mask-file writers
// and the device itself; bits are changed in the device's SOF sections.
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "common/test_dir.h"
#include "pathworks/pathworks.h"
#include "regions/mask_files_fixture.h"
#include "regionseal/regionseal.h"
#include "sectionfile/pof_sectors.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;

using mask_files_test::messages_with_id;
using mask_files_test::pos;

// PR partitions of a test: names, revision records and vectors.
class PR_PARTITIONS final : public ASM2_IPR_PARTITIONS {
public:
    // Gives every name its own base revision record and vector list, so base(p) and vectors[p] are
    // valid for each partition index from the start. The sizes are taken from m_names because the
    // parameter has already been moved from.
    explicit PR_PARTITIONS(std::vector<std::string> names) : m_names(std::move(names))
    {
        info.output_name = "top.pmsf";
        info.base_revisions.resize(m_names.size());
        vectors.resize(m_names.size());
    }
    int get_nregions() const override { return static_cast<int>(m_names.size()); }
    // No symbol belongs to a partition here; the tests set mask bits directly instead of deriving
    // them from symbols.
    int get_partition_by_symbol(std::uint32_t) const override { return -1; }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t) const override { return m_none; }
    const std::string& get_partition_name(int p) const override { return m_names.at(static_cast<std::size_t>(p)); }
    // The block, routing and power tile getters ignore the partition index and return shared empty
    // lists.
    const std::vector<VSYM>& get_blocks(int) const override { return m_blocks; }
    const std::vector<std::uint32_t>& get_routing_elements(int) const override { return m_ids; }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int) const override { return m_routing; }
    const std::vector<std::uint32_t>& get_power_tiles(int) const override { return m_ids; }
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { return info; }
    const char* get_output_directory() const override { return info.get_output_directory(); }
    const char* get_output_name() const override { return info.get_output_name(); }
    const ASM2_BASE_REVISION& get_base_revision(std::size_t i) const override { return info.get_base_revision(i); }
    std::vector<std::string>* get_report_lines() const override { return nullptr; }
    // Collects the distinct, non-empty base SOF paths in partition order. With paths "base.sof",
    // "" and "base.sof" the result holds one entry, so partitions sharing a base do not repeat it.
    std::vector<std::string> get_base_sof_files() const override
    {
        std::vector<std::string> out;
        for (const ASM2_BASE_REVISION& b : info.base_revisions)
            if (!b.base_sof_file.empty() && std::find(out.begin(), out.end(), b.base_sof_file) == out.end())
                out.push_back(b.base_sof_file);
        return out;
    }
    const std::vector<DBCM_REGIONS::VECTOR>& get_vectors(int p) const override
    {
        return vectors.at(static_cast<std::size_t>(p));
    }
    std::vector<std::uint32_t> get_eram_init_block_uids(const ASMMDB_SYMBOLS&) const override { return {}; }
    std::vector<std::uint32_t> get_block_uids(int, const ASMMDB_SYMBOLS&) const override { return {}; }
    std::vector<std::uint32_t> get_routing_block_uids(int, const ASMMDB_SYMBOLS&) const override { return {}; }
    void add_report_line(const std::string&) override {}

    // Writable access to a partition's base record. A test describes its scenario by filling in
    // paths and flags here; a path left empty means the partition has no such base.
    ASM2_BASE_REVISION& base(int p) { return info.base_revisions.at(static_cast<std::size_t>(p)); }

    ASM2_PROJECT_REVISION_INFO info;
    std::vector<std::vector<DBCM_REGIONS::VECTOR>> vectors;

private:
    std::vector<std::string> m_names;
    std::vector<int> m_none;
    std::vector<VSYM> m_blocks;
    std::vector<std::uint32_t> m_ids;
    std::vector<DBCM_REGIONS::ROUTING_BLOCK> m_routing;
};

// Fixture that pairs a list of partitions with a list of regions under the same indices and runs
// the analyzer over both. A typical test calls make_regions(), sets mask bits through pr(), writes
// base files, changes bits or masks, and then checks the return value, the recorded messages and
// the debug text. The order matters, because a base file captures the state at the moment it is
// written.
class PrVerification : public SampleAssembly {
protected:
    void SetUp() override
    {
        SampleAssembly::SetUp();
        load_chip();
        m_asmm = &m_instance->get_asmm_device(*m_device);
        // Cleared after load_chip() so that the message counts in the tests do not include
        // anything recorded while loading.
        msg_clear_recorded();
        MSG_INDEX::get_default_index()->clear();
        prsec_set_available(true);
    }
    void TearDown() override
    {
        // Message suppression and the security switch live outside the fixture object, so they are
        // put back here; otherwise a test that suppresses ids or turns security off would
        // influence the next one.
        MSG_INDEX::get_default_index()->clear();
        prsec_set_available(true);
    }

    // Region 0 static, the others PR regions, and the analyzer over them.
    void make_regions(const std::vector<std::string>& names)
    {
        // May be called again within a test to start over with other names. The debug stream is
        // not cleared by this, so its text accumulates across calls.
        partitions = std::make_unique<PR_PARTITIONS>(names);
        regions = std::make_unique<ASM2_PR_REGIONS>();
        for (std::size_t i = 0; i < names.size(); ++i) regions->add(region(names[i], i == 0));
        // The last argument reappears at the end of the verification error texts, which is why the
        // expected messages below finish with "hint".
        analyzer = std::make_unique<ASM2_PR_MASKS_ANALYZER>(m_instance->get_asmm_instance(), *regions, debug, "hint");
    }
    // Creates a region with masks laid out for the sample device and hands ownership to the
    // caller. Apart from filling the region list, tests use it for stand-alone regions that are
    // written out as base files under the same name.
    std::unique_ptr<ASM2_IPR_REGION> region(const std::string& name, bool is_static)
    {
        std::unique_ptr<ASM2_IPR_REGION> r(asm2_pr_region_new(m_asmm->get_type(), name, is_static));
        r->create_masks(*m_asmm);
        return r;
    }
    ASM2_IPR_REGION& pr(int i) { return *regions->get_pr_region(i); }

    bool verify() { return analyzer->verify_masks(*m_device, *partitions); }
    // Looks for a substring in everything written since the stream was last reset, so a test that
    // verifies twice has to call debug.str("") in between when an earlier line could match.
    bool has_line(const std::string& line) const { return debug.str().find(line) != std::string::npos; }

    // A CORE (or other) sector's section of the device.
    POF_ISECTION& section(POF_SECTOR_TYPE type, int x0, int x1, POF_SECTION_KIND kind)
    {
        // The lookups are dereferenced without a check, so the coordinates must name a sector of
        // the sample part that has a section of this kind.
        return *m_device->get_sectors()->get_sector_by_id(type, x0, x1, "N/A")->get_section_by_kind(kind);
    }
    // Toggles one bit of the device in memory; bit 12, for example, is byte 1 with mask 0x10.
    // Flipping the same bit again restores it. Files written earlier keep the old value, which is
    // how the tests create a difference from the base.
    void flip(POF_SECTOR_TYPE type, int x0, int x1, POF_SECTION_KIND kind, std::uint32_t bit)
    {
        section(type, x0, x1, kind).get_data()[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    std::string path(const std::string& name) const { return test_dir::path(name); }
    // Writes the device as the base SOF of every partition.
    std::string write_base_sof(const std::string& name = "base.sof")
    {
        // Call this before flip(), since the file is a snapshot of the current device. EXPECT is
        // used rather than ASSERT because ASSERT cannot be used in a function that returns a
        // value.
        const std::string file = path(name);
        EXPECT_TRUE(m_device->write(file));
        return file;
    }

    ASMM_IDEVICE* m_asmm = nullptr;
    std::unique_ptr<PR_PARTITIONS> partitions;
    std::unique_ptr<ASM2_PR_REGIONS> regions;
    // The partitions, regions and debug stream are declared ahead of the analyzer, so they are
    // destroyed after it.
    std::ostringstream debug;
    std::unique_ptr<ASM2_PR_MASKS_ANALYZER> analyzer;
};

}  // namespace

// ---------------------------------------------------------------- merge

TEST_F(PrVerification, ChildrenFoldIntoTheirParents)
{
    // A dot in the name marks the parent: "a.b" belongs to "a", and "top.u1.u2" to both "top.u1"
    // and "top". "topx" merely shares leading letters with "top" and has to stay separate.
    make_regions({"root", "a", "a.b", "top", "top.u1", "top.u1.u2", "topx"});
    pr(1).get_pr_sector(0, 0)->set_bit(pos(CRAM, 1), true);
    pr(2).get_pr_sector(0, 0)->set_bit(pos(CRAM, 2), true);
    // The child's bits are spread over several sectors, two namespaces and the freeze mask, to
    // show that the merge covers more than the CRAM bits of one sector.
    pr(2).get_pr_sector(1, 0)->set_bit(pos(ERAM, 3), true);
    pr(2).get_pr_sector(0, 1)->set_mask_bit(ASM2_PR_MASK_FREEZE, pos(CRAM, 7), true);
    pr(4).get_pr_sector(1, 1)->set_bit(pos(CRAM, 40), true);
    pr(5).get_pr_sector(1, 1)->set_bit(pos(CRAM, 50), true);
    pr(6).get_pr_sector(1, 1)->set_bit(pos(CRAM, 60), true);
    analyzer->merge_child_regions(*partitions);

    EXPECT_TRUE(pr(1).get_pr_sector(0, 0)->is_bit_set(pos(CRAM, 2)));
    EXPECT_TRUE(pr(1).get_pr_sector(1, 0)->is_bit_set(pos(ERAM, 3)));
    EXPECT_TRUE(pr(1).get_pr_sector(0, 1)->is_mask_bit_set(ASM2_PR_MASK_FREEZE, pos(CRAM, 7)));
    EXPECT_FALSE(pr(2).get_pr_sector(0, 0)->is_bit_set(pos(CRAM, 1)));  // never the reverse
    EXPECT_TRUE(pr(3).get_pr_sector(1, 1)->is_bit_set(pos(CRAM, 40)));
    // Bit 50 was set two levels down in region 5. It has to arrive here as well as in the direct
    // parent, region 4, checked below.
    EXPECT_TRUE(pr(3).get_pr_sector(1, 1)->is_bit_set(pos(CRAM, 50)));
    EXPECT_FALSE(pr(3).get_pr_sector(1, 1)->is_bit_set(pos(CRAM, 60)));  // "topx" is no child of "top"
    EXPECT_TRUE(pr(4).get_pr_sector(1, 1)->is_bit_set(pos(CRAM, 50)));
    // "root" is not a name prefix of "a.b", so the static region receives nothing from it.
    EXPECT_FALSE(pr(0).get_pr_sector(0, 0)->is_bit_set(pos(CRAM, 2)));
}

TEST(PrMerge, MasksOfDifferentWidthsStop)
{
    // Builds a device type with a single CORE sector whose CRAM is data_width by 8. Family, device
    // and sector names are the same for both widths, leaving the width as the difference between
    // the two types.
    const auto make = [](std::uint32_t data_width) {
        ASMMDB_BUILDER b("fam");
        b.sector_type("core", IASMMDB::CORE).nspace_2d(IASMMDB::CRAM, data_width, 8);
        b.device("dev").sector(IASMMDB::CORE, 0, 0, "core").grid(IASMMDB::CORE, 1, 1);
        return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
    };
    auto wide = make(20);
    auto narrow = make(16);
    regions_test::DEVICE_WORLD a(*wide, "dev", 1);
    regions_test::DEVICE_WORLD b(*narrow, "dev", 1);
    ASM2_PR_REGIONS regions;
    // The parent "p" gets masks from the 20-wide type and its child "p.c" from the 16-wide one, so
    // folding the child into the parent meets masks that cannot be combined.
    for (auto [world, name] : {std::pair{&a, "root"}, std::pair{&a, "p"}, std::pair{&b, "p.c"}}) {
        std::unique_ptr<ASM2_IPR_REGION> r(asm2_pr_region_new(world->device->get_type(), name, false));
        r->create_masks(*world->device);
        regions.add(std::move(r));
    }
    PR_PARTITIONS named({"root", "p", "p.c"});
    std::ostringstream debug;
    ASM2_PR_MASKS_ANALYZER analyzer(*a.instance, regions, debug, "");
    // The mismatch has to stop the merge with an internal error, since bit positions of a 16-wide
    // mask do not line up with those of a 20-wide one.
    EXPECT_INTERNAL_ERROR(analyzer.merge_child_regions(named), "to.get_width() == from.get_width()");
}

// ---------------------------------------------------------------- region masks

TEST_F(PrVerification, NothingToDoWithoutBases)
{
    make_regions({"root"});
    EXPECT_TRUE(verify());
    // The whole stream can be compared here because this is the first verification in the test.
    // The next call appends to it, hence the substring check there.
    EXPECT_EQ(debug.str(), "ASM2_PR_REGIONS_ANALYZER - nothing to do for static region - going ahead with writing mask\n");

    make_regions({"root", "p1"});
    EXPECT_TRUE(verify());
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - nothing to do for region p1 - going ahead with writing mask\n"));
    EXPECT_TRUE(msg_recorded_messages().empty());
}

TEST_F(PrVerification, BaseFoundUnderTheSwitchedExtensionAndCmsf)
{
    make_regions({"root", "p1"});
    pr(1).get_pr_sector(0, 0)->set_bit(pos(CRAM, 5), true);
    // A base written as "msf" (a region without PR masks, same bits) while
    // this run writes "pmsf".
    auto twin = region("p1", true);
    // The same bit as in the current region, so that the CRAM comparison against this file
    // succeeds.
    twin->get_pr_sector(0, 0)->set_bit(pos(CRAM, 5), true);
    ASSERT_TRUE(twin->write_mask_file(*m_device, path("p1.msf")));
    // No file has the extension "x". The analyzer replaces the extension and, with no p1.pmsf
    // present, settles on p1.msf, as the message below confirms.
    partitions->base(1).base_mask_file = path("p1.x");
    EXPECT_TRUE(verify());
    ASSERT_EQ(messages_with_id(18936).size(), 1u);
    EXPECT_EQ(messages_with_id(18936)[0].text,
              "Using revision " + FIO_PATH(path("p1.msf")).fullpath() + " as a baseline for p1 mask verification");
    EXPECT_TRUE(has_line("Compare p1 CRAM mask - looks good\n"));
    EXPECT_TRUE(has_line("Compare p1 ERAM mask - looks good\n"));
    EXPECT_TRUE(has_line("Compare p1 freeze mask - looks good\n"));
    EXPECT_FALSE(has_line("init_ram"));
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - p1 mask looks good\n"));

    // The cmsf flag reads "cmsf" (as a PMSF) whatever the run writes.
    msg_clear_recorded();
    // p1.msf from the first half still exists, so finding "p1.cmsf" in the message proves that the
    // flag decides which file is read, not merely which file is available.
    ASSERT_TRUE(pr(1).write_pmsf(*m_device, path("p1.cmsf")));
    partitions->base(1).cmsf = 1;
    EXPECT_TRUE(verify());
    ASSERT_EQ(messages_with_id(18936).size(), 1u);
    EXPECT_NE(messages_with_id(18936)[0].text.find("p1.cmsf"), std::string::npos);
}

TEST_F(PrVerification, MissingBasesFailAndSkipTheLaterSteps)
{
    make_regions({"root", "p1"});
    // None of the three base files is ever written. The region file is looked for first, and its
    // absence alone must be reported: the static and SOF messages must not appear.
    partitions->base(1).base_mask_file = path("gone.x");
    partitions->base(0).base_mask_file = path("static.msf");
    partitions->base(1).base_sof_file = path("base.sof");
    EXPECT_FALSE(verify());
    const auto missing = messages_with_id(16019);
    ASSERT_EQ(missing.size(), 1u);
    // The message names gone.pmsf although the record says gone.x, because the extension is
    // switched before the file is looked up.
    EXPECT_EQ(missing[0].text, "The MSF file \"" + FIO_PATH(path("gone.pmsf")).fullpath() +
                                   "\" from the base revision of partial reconfiguration partition cannot be located. "
                                   "Region mask verification will be skipped for p1");
    EXPECT_TRUE(messages_with_id(16020).empty());
    EXPECT_TRUE(messages_with_id(16024).empty());

    msg_clear_recorded();
    // Without a base the region step has nothing to do and passes, so the missing static file now
    // becomes the failure. The SOF step is still skipped after it.
    partitions->base(1).base_mask_file.clear();
    EXPECT_FALSE(verify());
    ASSERT_EQ(messages_with_id(16020).size(), 1u);
    EXPECT_NE(messages_with_id(16020)[0].text.find(FIO_PATH(path("static.msf")).fullpath()), std::string::npos);
    EXPECT_TRUE(messages_with_id(16024).empty());
}

TEST_F(PrVerification, BaselineInfosAndTheirSuppression)
{
    make_regions({"root", "p1"});
    // Both bases are written from the current regions and nothing changes afterwards, so the
    // comparisons have to match and just the two baseline messages are left to check.
    ASSERT_TRUE(pr(0).write_mask_file(*m_device, path("static.msf")));
    ASSERT_TRUE(pr(1).write_pmsf(*m_device, path("p1.pmsf")));
    partitions->base(0).base_mask_file = path("static.msf");
    partitions->base(1).base_mask_file = path("p1.pmsf");
    EXPECT_TRUE(verify());
    ASSERT_EQ(messages_with_id(18938).size(), 1u);
    EXPECT_EQ(messages_with_id(18938)[0].text, "Using revision " + FIO_PATH(path("static.msf")).fullpath() +
                                                   " as a baseline for static mask verification");
    EXPECT_EQ(messages_with_id(18936).size(), 1u);
    EXPECT_TRUE(has_line("Compare static CRAM mask - looks good\n"));

    msg_clear_recorded();
    // Suppressing the ids removes the messages from the record but must not alter the outcome of
    // the verification.
    MSG_INDEX::get_default_index()->suppress(18936);
    MSG_INDEX::get_default_index()->suppress(18938);
    EXPECT_TRUE(verify());
    EXPECT_TRUE(msg_recorded_messages().empty());
}

TEST_F(PrVerification, MaskDifferencesOneErrorPerComparison)
{
    make_regions({"root", "p1"});
    // Written before any of the bits below are set, so each of them is a difference between the
    // current masks and the base.
    ASSERT_TRUE(pr(1).write_pmsf(*m_device, path("p1.pmsf")));
    partitions->base(1).base_mask_file = path("p1.pmsf");
    partitions->base(0).base_mask_file = path("static.msf");  // not reached
    // Two bits of byte 0 in sector (0, 0); bytes 5 and 9 in sector (1, 1):
    // that sector adds its first differing byte only.
    for (std::uint32_t bit : {0u, 3u}) pr(1).get_pr_sector(0, 0)->set_bit(pos(CRAM, bit), true);
    // Bit 41 is bit 1 of byte 5 and bit 74 is bit 2 of byte 9. The scan of this sector ends at
    // byte 5, so bit 74 is not reported.
    for (std::uint32_t bit : {41u, 74u}) pr(1).get_pr_sector(1, 1)->set_bit(pos(CRAM, bit), true);
    pr(1).get_pr_sector(0, 1)->set_bit(pos(ERAM, 2), true);
    pr(1).get_pr_sector(0, 1)->set_mask_bit(ASM2_PR_MASK_FREEZE, pos(CRAM, 9), true);
    // A difference in the init RAM mask adds no error: the three errors expected below are for
    // CRAM, ERAM and freeze.
    pr(1).get_pr_sector(0, 1)->set_mask_bit(ASM2_PR_MASK_INIT_RAM, pos(ERAM, 1), true);
    EXPECT_FALSE(verify());

    const auto errors = messages_with_id(16025);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].text, "Partial reconfiguration region mask verification failed for p1 CRAM mask. The mask "
                              "does not match the mask from the base revision. hint");
    // Each differing bit of a reported byte gets its own sub-message: bits 0 and 3 of sector (0,0)
    // give two and bit 41 of sector (1,1) gives one, three in total.
    ASSERT_EQ(errors[0].subs.size(), 3u);
    for (const MSG_RECORD& sub : errors[0].subs) EXPECT_EQ(sub.id, 18935);
    EXPECT_NE(errors[0].subs[0].text.find("CORE(0,0)"), std::string::npos) << errors[0].subs[0].text;
    EXPECT_NE(errors[0].subs[2].text.find("CORE(1,1)"), std::string::npos) << errors[0].subs[2].text;
    EXPECT_NE(errors[1].text.find("for p1 ERAM mask"), std::string::npos);
    EXPECT_NE(errors[2].text.find("for p1 freeze mask"), std::string::npos);
    EXPECT_TRUE(has_line("MASK comparison FAILED for p1 CRAM mask!\n"));
    EXPECT_TRUE(has_line("Found a mismatch on byte 0 in masked p1 CRAM\n"));
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - p1 mask verification FAILED\n"));
    EXPECT_TRUE(messages_with_id(16020).empty());
    // The region failure ends the run before the static mask is looked at, so the missing
    // static.msf is not reported either.
    EXPECT_FALSE(has_line("static"));
}

TEST_F(PrVerification, SectorPrintWithTheDebugKnob)
{
    make_regions({"root", "p1"});
    for (std::uint32_t bit : {1u, 2u, 3u}) pr(1).get_pr_sector(1, 0)->set_bit(pos(CRAM, bit), true);
    pr(1).get_pr_sector(1, 0)->set_bit(pos(ERAM, 1), true);
    pr(1).get_pr_sector(0, 1)->set_bit(pos(ERAM, 1), true);  // no CRAM bit: not listed
    cfg_set_value("asm2_sector_pr_debug", "on");
    EXPECT_TRUE(verify());
    // The expected text runs from the listing straight into the next analyzer line. This also
    // proves that sector (0,1), which has an ERAM bit but no CRAM bit, does not appear between
    // them.
    EXPECT_TRUE(has_line("Regions Assembler identifies bits for p1 in sectors:\n    CORE(1,0): 3 CRAM, 1 ERAM bits\n"
                         "ASM2_PR_REGIONS_ANALYZER - nothing to do for static region"));
}

// ---------------------------------------------------------------- security masks

TEST_F(PrVerification, SecurityOfAHierarchicalDesignIsNotChecked)
{
    make_regions({"root", "p1"});
    // One hierarchy flag is enough to make the design count as hierarchical. The security check
    // then records an error, yet verify() still returns true.
    partitions->base(1).hierarchy_flags[1] = 1;
    cfg_set_value("debug_pr_security", "on");
    EXPECT_TRUE(verify());
    const auto errors = messages_with_id(23279);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Hierarchical PR designs do not support PR bitstream security verification.");
    EXPECT_EQ(errors[0].report, "");
}

TEST_F(PrVerification, SecurityMasksAgainstTheSmsf)
{
    make_regions({"root", "p1", "p2"});
    cfg_set_value("debug_pr_security", "on");
    partitions->base(1).base_mask_file = path("p1.pmsf");
    partitions->base(2).base_mask_file = path("p2.pmsf");
    // With this flag the base of p2 is read as p2.cmsf, the name it is written under below,
    // although the record says p2.pmsf.
    partitions->base(2).cmsf = 1;
    ASSERT_TRUE(pr(1).write_pmsf(*m_device, path("p1.pmsf")));
    ASSERT_TRUE(pr(2).write_pmsf(*m_device, path("p2.cmsf")));

    // Without vectors from the fitter.
    EXPECT_INTERNAL_ERROR(verify(), "The attack vector information from previous compilation stage is missing for "
                                    "region p1");

    // A single default vector is enough to get past the missing-information check for p1; its
    // contents are not compared here because the reference file does not exist yet.
    partitions->vectors[1].resize(1);
    // A missing SMSF: 20367, and the failure goes to the debug stream.
    EXPECT_TRUE(verify());
    // The reference name comes from the region's base mask path with the extension changed, so
    // p1.pmsf leads to p1.smsf.
    ASSERT_EQ(messages_with_id(20367).size(), 1u);
    EXPECT_EQ(messages_with_id(20367)[0].text, "Unable to perform region p1 security mask verification. Reference "
                                               "SMSF file \"" + FIO_PATH(path("p1.smsf")).fullpath() +
                                                   "\" could not be located.");
    // The vector list of p2 is still empty, but that raises no internal error: the region is
    // passed over before its vectors are required.
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - nothing to do for region p2 security mask checks\n"));
    EXPECT_TRUE(has_line("Secure PR masks verification FAILED! See debug information for more details\n"));

    // Equal vectors: the SMSF of a region with the same vectors.
    ASM2_BASE_REVISION revision;
    revision.prpof_hash = "prpof";
    // Gives a region a one-bit vector at the chosen bit and a two-bit vector over bits 0 and 17.
    // The mask bits 0, 3, 4 and 17 are the same for every call, so regions sealed with 3 and with
    // 4 have equal masks and differ in one vector. Security sectors are attached before the vector
    // listener is fetched from the sector.
    const auto seal = [&](ASM2_IPR_REGION& r, std::uint32_t bit) {
        for (std::uint32_t b : {0u, 3u, 4u, 17u}) r.get_pr_sector(0, 0)->set_bit(pos(CRAM, b), true);
        r.attach_security_sectors(nullptr);
        r.set_revision_data(&revision);
        const ASMMDB_TYPE_DPOS one[] = {pos(CRAM, bit)};
        const ASMMDB_TYPE_DPOS two[] = {pos(CRAM, 0), pos(CRAM, 17)};
        ASSERT_TRUE(r.get_pr_sector(0, 0)->get_vector_listener()->add_vector(one, 1));
        ASSERT_TRUE(r.get_pr_sector(0, 0)->get_vector_listener()->add_vector(two, 2));
    };
    seal(pr(1), 3);
    auto base = region("p1", false);
    seal(*base, 3);
    ASSERT_TRUE(base->write_mask_file(*m_device, path("p1.smsf")));
    // Resets the text so that the checks below cannot be satisfied by lines from the earlier
    // failing run.
    debug.str("");
    msg_clear_recorded();
    // Called directly rather than through verify(), because verify() returned true above even
    // though the security check failed; here the result itself is tested.
    EXPECT_TRUE(analyzer->verify_secure_pr_masks(*m_device, *partitions));
    EXPECT_TRUE(has_line("Using security mask " + FIO_PATH(path("p1.smsf")).fullpath() +
                         " as base for p1 security verification\n"));
    EXPECT_TRUE(has_line("Compare p1 vectors - looks good\n"));
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - p1 security mask looks good\n"));

    // A different vector in the base.
    auto other = region("p1", false);
    seal(*other, 4);
    // Replaces the matching reference at the same path. The current region still holds bit 3 while
    // the file now holds bit 4.
    ASSERT_TRUE(other->write_mask_file(*m_device, path("p1.smsf")));
    debug.str("");
    EXPECT_FALSE(analyzer->verify_secure_pr_masks(*m_device, *partitions));
    EXPECT_TRUE(has_line("Expected peek vectors: "));
    EXPECT_TRUE(has_line(",\n                 got: "));
    EXPECT_TRUE(has_line("VECTORS comparison FAILED for region p1 mask!\n"));
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - p1 security mask verification FAILED\n"));
}

TEST_F(PrVerification, MissingVectorSetsBothWays)
{
    make_regions({"root", "p1"});
    ASM2_BASE_REVISION revision;
    revision.prpof_hash = "prpof";
    auto sealed = region("p1", false);
    // Attaching creates the vector sets without adding a vector. The file therefore differs from
    // the current region in having sets at all, not in their contents.
    sealed->attach_security_sectors(nullptr);
    sealed->set_revision_data(&revision);
    ASSERT_TRUE(sealed->write_mask_file(*m_device, path("p1.smsf")));
    // The current region has no vector sets, the reference has.
    EXPECT_INTERNAL_ERROR(analyzer->verify_security_masks(*m_device, pr(1), "p1", path("p1.smsf")),
                          "Missing attack vector information for CORE sector (0, 0) in security masks");
    // The reference read without security data.
    pr(1).attach_security_sectors(nullptr);
    // The current region now has its sets, so the check on that side passes. Turning security off
    // makes the reference load without its sets, and the error moves to the reference side.
    // TearDown() turns it on again.
    prsec_set_available(false);
    EXPECT_INTERNAL_ERROR(analyzer->verify_security_masks(*m_device, pr(1), "p1", path("p1.smsf")),
                          "Missing attack vector information for CORE sector (0, 0) in reference security masks");
}

TEST_F(PrVerification, AttackVectorComparison)
{
    make_regions({"root"});
    const ASMMDB_ITYPE_SECTOR& type = *m_asmm->get_type().get_type_sector(IASMMDB::CORE, 0, 1, ASMMDB_SYMBOL());
    ASM2_SECTOR_MASK_ANALYZER sector(ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(IASMMDB::CORE, 0, 1), type, *analyzer);
    // Entries are indexed by vector size, so index 0 stays empty and num_sizes is 3 for sizes up
    // to two. Two-bit vectors are stored flat: {9, 4, 5, 7} stands for the pairs (9, 4) and (5,
    // 7).
    const auto set = [](std::vector<std::uint64_t> ones, std::vector<std::uint64_t> twos) {
        ASM2_ATTACK_VECTORS v;
        v.type = 1;
        v.num_sizes = 3;
        v.entries = {{}, std::move(ones), std::move(twos)};
        return v;
    };
    std::ostringstream out;
    EXPECT_TRUE(asm2_compare_attack_vectors(set({1, 2}, {3, 4}), set({1, 2}, {3, 4}), "peek vectors", sector, out));
    EXPECT_EQ(out.str(), "");

    // A two-bit vector differing in its first entry is one mismatch; the
    // next vector is compared.
    EXPECT_FALSE(asm2_compare_attack_vectors(set({1}, {9, 4, 5, 7}), set({1}, {3, 4, 5, 6}), "peek vectors", sector,
                                             out));
    // "Expected" shows the reference and "got" the current value. The pairs (9, 4) and (3, 4)
    // differ in the first entry, (5, 7) and (5, 6) in the second, and just the differing entry of
    // each pair is printed.
    EXPECT_EQ(out.str(), "Expected peek vectors: " + sector.describe_bit(IASMMDB::CRAM, 3) + ",\n" +
                             "                 got: " + sector.describe_bit(IASMMDB::CRAM, 9) + "\n" +
                             "Expected peek vectors: " + sector.describe_bit(IASMMDB::CRAM, 6) + ",\n" +
                             "                 got: " + sector.describe_bit(IASMMDB::CRAM, 7) + "\n");

    // After more than 15 mismatches each size stops after its first entry.
    std::vector<std::uint64_t> ref(20, 1), cur(20, 2);
    out.str("");
    EXPECT_FALSE(asm2_compare_attack_vectors(set(cur, {2, 2}), set(ref, {1, 1}), "peek vectors", sector, out));
    std::size_t lines = 0;
    for (char c : out.str()) lines += c == '\n';
    // The one-bit vectors stop at the 16th mismatch, the first count above 15. The two-bit vectors
    // still add one before stopping, which makes 17 mismatches of two lines each, or 34 lines.
    EXPECT_EQ(lines, 2u * 17u);

    ASM2_ATTACK_VECTORS odd = set({}, {});
    odd.type = 2;
    EXPECT_INTERNAL_ERROR(asm2_compare_attack_vectors(odd, set({}, {}), "peek vectors", sector, out),
                          "vectors.get_type() == ref_vectors.get_type()");
    // Starts again from matching sets so that the number of sizes is the one property that
    // differs.
    odd = set({}, {});
    odd.num_sizes = 2;
    EXPECT_INTERNAL_ERROR(asm2_compare_attack_vectors(odd, set({}, {}), "peek vectors", sector, out),
                          "vectors.get_vector_sizes() == ref_vectors.get_vector_sizes()");
    // One current vector against none in the reference is an internal error, not a mismatch:
    // entries are compared by position, which needs equal counts.
    EXPECT_INTERNAL_ERROR(asm2_compare_attack_vectors(set({1}, {}), set({}, {}), "peek vectors", sector, out),
                          "Number of 1-bit peek vectors for CORE sector (0, 1) doesn't match reference peek vectors");
    // Fewer than two sizes pass at once.
    ASM2_ATTACK_VECTORS none;
    none.type = 1;
    none.num_sizes = 1;
    EXPECT_TRUE(asm2_compare_attack_vectors(none, none, "peek vectors", sector, out));
}

// ---------------------------------------------------------------- preserved logic

TEST(PrPreservedLogic, SectionKindsToNamespaces)
{
    EXPECT_EQ(asm2_pof_section_nspace(POF_SECTION::CFF, POF_SECTOR::CORE), IASMMDB::CFF);
    // The sector type decides here: the same section kind maps to CFF in a CORE sector but to
    // IOCSR in an IO sector.
    EXPECT_EQ(asm2_pof_section_nspace(POF_SECTION::CFF, POF_SECTOR::IO), IASMMDB::IOCSR);
    // AVMM sections have no namespace of their own and yield the MAX_NSPACE bound, whereas an
    // unsupported kind such as UNVM below stops with an internal error.
    EXPECT_EQ(asm2_pof_section_nspace(POF_SECTION::AVMM, POF_SECTOR::CORE), IASMMDB::MAX_NSPACE);
    EXPECT_EQ(asm2_pof_section_nspace(POF_SECTION::AVMM2, POF_SECTOR::HNOC), IASMMDB::MAX_NSPACE);
    EXPECT_EQ(asm2_pof_section_nspace(POF_SECTION::HIPI, POF_SECTOR::CORE), IASMMDB::HIPI);
    EXPECT_EQ(asm2_pof_section_nspace(POF_SECTION::BEADBUS, POF_SECTOR::HNOC), IASMMDB::BEADBUS);
    EXPECT_INTERNAL_ERROR(asm2_pof_section_nspace(POF_SECTION::UNVM, POF_SECTOR::CORE), "Unknown nspace = 6");
}

TEST_F(PrVerification, MissingBaseSof)
{
    make_regions({"root", "p1"});
    EXPECT_FALSE(analyzer->verify_preserved_logic(*m_device, *partitions, path("none.sof")));
    ASSERT_EQ(messages_with_id(16024).size(), 1u);
    EXPECT_EQ(messages_with_id(16024)[0].text, "The SOF file \"" + FIO_PATH(path("none.sof")).fullpath() +
                                                   "\" from base revision cannot be located. Preserved logic "
                                                   "verification will be skipped.");
}

TEST_F(PrVerification, EverythingCompiledIntoTheBase)
{
    make_regions({"root", "p1"});
    const std::string sof = write_base_sof();
    // With both partitions naming this SOF as their base, no region counts as changed. There is
    // then no mask that could excuse a difference, which the second half of the test relies on.
    for (int i : {0, 1}) partitions->base(i).base_sof_file = sof;
    EXPECT_TRUE(analyzer->verify_preserved_logic(*m_device, *partitions, sof));
    ASSERT_EQ(messages_with_id(20949).size(), 1u);
    EXPECT_EQ(messages_with_id(20949)[0].text, "All the logic in partial reconfiguration regions was already compiled "
                                               "into the SOF \"" + FIO_PATH(sof).fullpath() +
                                                   "\" by the base project revision.");
    EXPECT_TRUE(analyzer->changed_regions().empty());
    EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - preserved logic looks good\n"));

    // A differing preserved CRAM bit is not accounted for, with the
    // shared-place knob on or off.
    flip(POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM, 12);
    // The flipped bit stays in place for both passes, while messages and debug text are cleared in
    // each one so that the counts apply to a single run.
    for (const char* knob : {"on", "off"}) {
        SCOPED_TRACE(knob);
        cfg_set_value("vhd_pr_enable_shared_place_region", knob);
        msg_clear_recorded();
        debug.str("");
        EXPECT_FALSE(analyzer->verify_preserved_logic(*m_device, *partitions, sof));
        const auto errors = messages_with_id(16026);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, "Preserved logic verification failed for preserved CRAM bits. hint");
        EXPECT_EQ(errors[0].subs.size(), 1u);
        EXPECT_TRUE(has_line("Found invalid BIT DIFFERENCES in preserved CRAM!\n"));
        EXPECT_TRUE(has_line("ASM2_PR_REGIONS_ANALYZER - preserved logic verification FAILED\n"));
    }
}

TEST_F(PrVerification, RecompiledRegionAccountsForItsBits)
{
    make_regions({"root", "p1", "p2"});
    const std::string sof = write_base_sof();
    // Partition 1 is left without a base SOF and is therefore treated as recompiled; its masks are
    // the ones that may explain differences.
    partitions->base(0).base_sof_file = sof;
    partitions->base(2).base_sof_file = sof;
    // Bit 13 is in the mask but is not flipped below. A region may cover more bits than actually
    // changed; what matters is that every changed bit is covered.
    for (std::uint32_t bit : {12u, 13u, 300u}) pr(1).get_pr_sector(0, 1)->set_bit(pos(CRAM, bit), true);
    pr(1).get_pr_sector(0, 0)->set_bit(pos(ERAM, 4), true);
    for (std::uint32_t bit : {12u, 300u}) flip(POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM, bit);
    flip(POF_SECTOR::CORE, 0, 0, POF_SECTION::ERAM, 4);
    EXPECT_TRUE(analyzer->verify_preserved_logic(*m_device, *partitions, sof));
    ASSERT_EQ(messages_with_id(18937).size(), 1u);
    // The names listed are those of the partitions that have this SOF as their base, so p1 is
    // absent.
    EXPECT_EQ(messages_with_id(18937)[0].text, "Using revision " + FIO_PATH(sof).fullpath() +
                                                   " as a baseline for root, p2 region logic preservation "
                                                   "verification");
    ASSERT_EQ(analyzer->changed_regions().size(), 1u);
    EXPECT_EQ(analyzer->changed_regions()[0], &pr(1));
    EXPECT_TRUE(has_line("All bit differences in preserved CRAM are accounted for\n"));
    EXPECT_TRUE(has_line("All bit differences in preserved ERAM are accounted for\n"));
    EXPECT_TRUE(has_line("All bit differences in preserved HIPI are accounted for\n"));
    EXPECT_TRUE(has_line("Compare masked static CRAM bits - everything ok\n"));
    EXPECT_TRUE(has_line("No bit differences are found in OPTIONS\n"));
    EXPECT_TRUE(has_line("No bit differences are found in CFF\n"));
    EXPECT_TRUE(has_line("No bit differences are found in BEADBUS\n"));
    // The baseline message is the only one recorded, so none of the accepted differences produced
    // an error.
    EXPECT_TRUE(msg_recorded_messages().size() == 1u);

    // A bit outside the region is not accounted for.
    flip(POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM, 14);
    // Bit 14 lies in the same byte as the covered bits 12 and 13, so this also shows that coverage
    // is decided bit by bit and not for whole bytes.
    EXPECT_FALSE(analyzer->verify_preserved_logic(*m_device, *partitions, sof));
    EXPECT_EQ(messages_with_id(16026).size(), 1u);
}

TEST_F(PrVerification, StaticMaskedComparison)
{
    make_regions({"root", "p1"});
    const std::string sof = write_base_sof();
    partitions->base(1).base_sof_file = sof;  // the static region changed
    // These bits form the static CRAM mask of sector (1,0). Bit 18, flipped next, shares a byte
    // with 16 and 17 but is not in the mask.
    for (std::uint32_t bit : {16u, 17u, 40u}) pr(0).get_pr_sector(1, 0)->set_bit(pos(CRAM, bit), true);
    // Outside the static mask (and outside every changed region: the static
    // region is one of them here, so preserved CRAM accounts for its bits).
    flip(POF_SECTOR::CORE, 1, 0, POF_SECTION::CRAM, 18);
    debug.str("");
    // The return value is not checked, since bit 18 concerns the preserved CRAM comparison; this
    // step is about the masked static comparison ignoring it.
    analyzer->verify_preserved_logic(*m_device, *partitions, sof);
    EXPECT_TRUE(has_line("Compare masked static CRAM bits - everything ok\n"));

    // Now the bits inside the static mask differ as well. Bit 18 remains flipped from the step
    // above.
    for (std::uint32_t bit : {16u, 17u, 40u}) flip(POF_SECTOR::CORE, 1, 0, POF_SECTION::CRAM, bit);
    msg_clear_recorded();
    debug.str("");
    EXPECT_FALSE(analyzer->verify_preserved_logic(*m_device, *partitions, sof));
    EXPECT_TRUE(has_line("Found BIT DIFFERENCES in masked static CRAMbits!\n"));
    std::vector<MSG_RECORD> static_errors;
    // Every preserved-logic comparison reports under the same id, so the static CRAM error has to
    // be picked out by its text.
    for (const MSG_RECORD& m : messages_with_id(16026))
        if (m.text.find("static CRAM") != std::string::npos) static_errors.push_back(m);
    ASSERT_EQ(static_errors.size(), 1u);
    // Bits 16 and 17 are in byte 2 and bit 40 is in byte 5, and all three are listed. Unlike the
    // mask file comparison, this one does not stop at the first differing byte of a sector.
    EXPECT_EQ(static_errors[0].subs.size(), 3u);
    EXPECT_TRUE(has_line("Compare masked static ERAM bits - everything ok\n"));
}

TEST_F(PrVerification, SectorDataAndAllComparisonsRun)
{
    make_regions({"root", "p1"});
    const std::string sof = write_base_sof();
    // p1 has no base SOF and counts as changed, but its masks are empty. It therefore cannot
    // account for the CRAM bit flipped in sector (1,1).
    partitions->base(0).base_sof_file = sof;
    // OPTIONS of CORE (0, 0): two bits in byte 1 and one in byte 3 (only
    // the first differing byte counts); CFF of IO (0, 1); a preserved CRAM
    // bit outside the changed region.
    for (std::uint32_t bit : {8u, 10u, 24u}) flip(POF_SECTOR::CORE, 0, 0, POF_SECTION::OPTIONS, bit);
    flip(POF_SECTOR::IO, 0, 1, POF_SECTION::CFF, 3);
    flip(POF_SECTOR::CORE, 1, 1, POF_SECTION::CRAM, 1);
    EXPECT_FALSE(analyzer->verify_preserved_logic(*m_device, *partitions, sof));
    const auto errors = messages_with_id(16026);
    // A failure does not end the run: the preserved CRAM, OPTIONS and CFF comparisons each report
    // once, in that order.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].text, "Preserved logic verification failed for preserved CRAM bits. hint");
    EXPECT_EQ(errors[1].text, "Preserved logic verification failed for OPTIONS bits. hint");
    // Bits 8 and 10 are in byte 1 and give two sub-messages. Bit 24 is in byte 3, after the first
    // differing byte, and is left out.
    EXPECT_EQ(errors[1].subs.size(), 2u);
    EXPECT_EQ(errors[2].text, "Preserved logic verification failed for CFF bits. hint");
    ASSERT_EQ(errors[2].subs.size(), 1u);
    EXPECT_NE(errors[2].subs[0].text.find("IO(0,1)"), std::string::npos) << errors[2].subs[0].text;
    // The section kind is CFF, but in an IO sector its bits are described in the IOCSR namespace.
    EXPECT_NE(errors[2].subs[0].text.find("IOCSR"), std::string::npos) << errors[2].subs[0].text;
    EXPECT_TRUE(has_line("Found BIT DIFFERENCES in OPTIONS!\n"));
    EXPECT_TRUE(has_line("Found BIT DIFFERENCES in CFF!\n"));
    // BEADBUS is still compared after the earlier failures, and its clean result is written to the
    // debug stream.
    EXPECT_TRUE(has_line("No bit differences are found in BEADBUS\n"));
}
