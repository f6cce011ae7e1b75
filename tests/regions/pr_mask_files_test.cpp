// The PR mask files of the grid regions: the static MSF, the SMSF with the
// region's security data, the PMSF with the design's bits, read back into
// reference regions; the region mask hash against an independent SHA-384;
// the dumps; the failed writes and reads; the partition names that cannot
// be file names. Over the sample device VX100 (its msf, pmsf and sof
// layouts) and, for the sections the sample cannot show (absent masks,
// sizes that disagree), over builder-made databases and layouts.
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_version.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/stub_device.h"
#include "bitmodel/asmm_instance.h"
#include "common/scratch_files.h"
#include "common/test_dir.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "regionseal/regionseal.h"
#include "device/device_fixture.h"
#include "streamkit/vtl_zostream.h"
#include "streamkit/vtl_zstream.h"
#include "typevault/asmmdb_builder.h"
#include "regions/mask_files_fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;

using mask_files_test::bytes_of;
using mask_files_test::has_line_starting;
using mask_files_test::messages_with_id;
using mask_files_test::pos;

// Overloads the imported bytes_of for file sections, so a section read from a file and a mask held
// by a region both become byte vectors and can be compared with one EXPECT_EQ, which prints the
// differing bytes on failure.
std::vector<std::uint8_t> bytes_of(const POF_ISECTION& section)
{
    return {section.get_data(), section.get_data() + section.get_num_bytes()};
}

// Throws rather than returning null, so a missing sector or section ends the test with an
// exception that gtest reports, instead of a null dereference in the caller.
const POF_ISECTION& section_of(POF_ISECTORS& sections, int x0, int x1, POF_SECTION_KIND kind)
{
    POF_ISECTIONS* sector = sections.get_sector_by_id(POF_SECTOR::CORE, x0, x1, "N/A");
    if (sector == nullptr || sector->get_section_by_kind(kind) == nullptr)
        throw std::runtime_error("no such section");
    return *sector->get_section_by_kind(kind);
}

// An independent region mask hash: SHA-384 of every section in file order,
// bytes listed last to first.
std::string expected_hash(const POF_ISECTORS& sections)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha384(), nullptr);
    // SHA-384 depends on the order of its input: sectors go in by index, and within a sector its
    // sections by index. Visiting them in another order would give a different digest for the same
    // bytes.
    for (std::int32_t i = 0; i < sections.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *sections.get_sector(i);
        for (std::int32_t j = 0; j < sector.get_section_count(); ++j)
            EVP_DigestUpdate(ctx, sector.get_section(j)->get_data(), sector.get_section(j)->get_num_bytes());
    }
    unsigned char digest[48];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string text;
    char hex[3];
    // The text starts with digest byte 47 and ends with byte 0, two upper-case digits per byte. A
    // digest of 01 02 ... FF would read "FF...0201", 96 characters in total.
    for (int i = 47; i >= 0; --i) {
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        text += hex;
    }
    return text;
}

// Runs `statement`, expecting an internal error whose text starts with
// `prefix`.
template <class F>
void expect_internal_error_prefix(F statement, const std::string& prefix)
{
    // ADD_FAILURE records a failure without throwing, so it isn't caught below. An exception of
    // another type passes through to gtest. If the error text is shorter than the prefix, substr
    // returns what there is and the comparison fails normally.
    try {
        statement();
        ADD_FAILURE() << "expected internal error: " << prefix;
    } catch (const INTERNAL_ERROR_STOP& stop) {
        EXPECT_EQ(stop.record.text.substr(0, prefix.size()), prefix) << stop.record.text;
    }
}

// The sample part VX100F25A1 with a design as project, and regions of its
// own masks over the bit-model device.
class SampleMaskFiles : public SampleAssembly {
protected:
    // The base fixture and the chip come first, because the bit-model device is looked up for the
    // device they provide. Messages are cleared last among the loading steps, so tests that expect
    // an empty message list don't see those posted while loading.
    void SetUp() override
    {
        SampleAssembly::SetUp();
        load_chip();
        m_asmm = &m_instance->get_asmm_device(*m_device);
        msg_clear_recorded();
        // The availability switch and the hash failure step are not fixture members and outlast a
        // test. They are set to their normal values here and again in TearDown, which also runs
        // after a failed ASSERT.
        prsec_set_available(true);
        asm2_pr_set_hash_failure_for_test(0);
    }
    void TearDown() override
    {
        prsec_set_available(true);
        asm2_pr_set_hash_failure_for_test(0);
    }

    // Gives a region with masks laid out after the sample's bit model, without security sectors or
    // revision data. Tests that need those attach them afterwards, and several depend on their
    // absence.
    std::unique_ptr<ASM2_IPR_REGION> region(const std::string& name, bool is_static)
    {
        std::unique_ptr<ASM2_IPR_REGION> r(asm2_pr_region_new(m_asmm->get_type(), name, is_static));
        r->create_masks(*m_asmm);
        return r;
    }

    // Some CRAM and ERAM bits of a region, in sectors (0, 0) and (1, 1).
    static void own_bits(ASM2_IPR_REGION& r)
    {
        // With eight bits to a byte, bits 0 and 3 give 0x09 in byte 0, bit 17 gives 0x02 in byte 2
        // and bit 1023 gives 0x80 in byte 127, the last of the 128-byte mask. Expected vectors in
        // the tests below are built from these positions, so changing them means changing those
        // too.
        for (std::uint32_t flat : {0u, 3u, 17u, 1023u}) r.get_pr_sector(0, 0)->set_bit(pos(CRAM, flat), true);
        r.get_pr_sector(1, 1)->set_bit(pos(CRAM, 500), true);
        r.get_pr_sector(0, 0)->set_bit(pos(ERAM, 5), true);
        // This ERAM bit goes to sector (1, 0), so three of the four sectors own something. Sector
        // (0, 1) stays empty, and the PMSF test uses it to show that design bits outside the
        // region are dropped.
        r.get_pr_sector(1, 0)->set_bit(pos(ERAM, 63), true);
    }

    // Partition p1 with its own bits, security sectors attached for the
    // dumps, and one vector at CRAM bit 17 of sector (0, 0); null when the
    // vector cannot be added.
    std::unique_ptr<ASM2_IPR_REGION> dumping_region()
    {
        // The security sectors are attached before the vector is added, since a region without
        // security data has no vector recorder. A failed add is returned as null because gtest's
        // ASSERT macros can't be used in a function that returns a value; callers assert on the
        // pointer.
        auto p1 = region("p1", false);
        own_bits(*p1);
        p1->attach_security_sectors(m_asmm);
        const ASMMDB_TYPE_DPOS one[] = {pos(CRAM, 17)};
        if (!p1->get_pr_sector(0, 0)->get_vector_listener()->add_vector(one, 1)) return nullptr;
        return p1;
    }

    // Dereferences the CRAM and ERAM masks of the whole 2 x 2 grid, so it suits the sample device
    // but not the builder-made one, where some sectors have no mask. The trace names the sector
    // and the name space of a mismatch.
    static void expect_equal_masks(ASM2_IPR_REGION& a, ASM2_IPR_REGION& b)
    {
        for (std::uint32_t x = 0; x < 2; ++x)
            for (std::uint32_t y = 0; y < 2; ++y)
                for (std::uint32_t nspace : {CRAM, ERAM}) {
                    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(nspace));
                    EXPECT_EQ(bytes_of(*a.get_pr_sector(x, y)->get_mask(nspace)),
                              bytes_of(*b.get_pr_sector(x, y)->get_mask(nspace)));
                }
    }

    std::string path(const std::string& name) const { return test_dir::path(name); }
    const HOST_CHIP::RECEIVED& received() const { return m_chip->get_received(); }

    // Points at a device that m_instance hands out by reference; the fixture doesn't own it.
    ASMM_IDEVICE* m_asmm = nullptr;
};

// Reads a written file's sections back as they are.
std::unique_ptr<POF_ISECTORS> read_sections(const std::string& file, const std::string& layout)
{
    // Goes straight to the section layer and bypasses the region's own reader, so a fault shared
    // by the region's writer and reader can't hide. The layout must be of the kind the file was
    // written with. A failed read is recorded with EXPECT, since a function returning a value
    // can't use ASSERT, and the sections are returned even then.
    std::unique_ptr<POF_ILAYOUT> l = asm2_pr_load_mask_layout(layout);
    l->reset(0);
    std::unique_ptr<POF_ISECTORS> s(pof_get_io_factory()->create_sectors(*l));
    VTL_ZIFSTREAM in(file.c_str(), 33, nullptr, 16);
    std::unique_ptr<POF_IINPUT_TRANSPORT> t(pof_get_transport_factory()->create_input(in));
    std::string error;
    EXPECT_TRUE(pof_get_io_factory()->read(*t, *s, nullptr, 0, &error)) << error;
    return s;
}

std::string sample_layout(const char* kind) { return sample_ddb() + "/14nm/vx100/" + kind + "_meta.pb"; }

// Writes a sections object compressed, as the mask files are.
void write_sections(const POF_ISECTORS& sections, const std::string& file)
{
    // The stream is closed before returning because callers read the file straight away. A failed
    // ASSERT leaves only this helper, not the calling test, which then fails at its own checks.
    VTL_ZOFSTREAM out(file.c_str(), 34, true, nullptr);
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> t(pof_get_transport_factory()->create_output(out));
    ASSERT_TRUE(pof_get_io_factory()->write(*t, sections, nullptr));
    out.close();
}

}  // namespace

// Checks one written file in two ways: its raw sections against the region's masks, and a read
// into a second region. The hash the project received is compared with one computed over the
// sections read back, which ties it to the bytes that are really in the file.
TEST_F(SampleMaskFiles, StaticMsfRoundTripAndHash)
{
    auto root = region("root", true);
    own_bits(*root);
    const std::string file = path("top.static.msf");
    ASSERT_TRUE(root->write_mask_file(*m_device, file));
    EXPECT_TRUE(scratch::has_debug_line("Write mask file " + FIO_PATH(file).fullpath()));

    std::unique_ptr<POF_ISECTORS> written = read_sections(file, sample_layout("msf"));
    EXPECT_EQ(bytes_of(section_of(*written, 0, 0, POF_SECTION::CRAM_MASK)), bytes_of(*root->get_pr_sector(0, 0)->get_mask(CRAM)));
    // A static region without revision data or security data gets no virtual sections; the SMSF
    // test shows the contrasting case with two.
    EXPECT_EQ(written->get_vsections().size(), 0u);
    EXPECT_EQ(written->get_creator(), asm2_get_iversion()->product_version_text());
    EXPECT_EQ(written->get_device(), m_type_device->get_part_name());
    EXPECT_EQ(written->get_icd_device(), m_type_device->get_icd_device());
    EXPECT_EQ(written->get_comment(), "Untitled");
    EXPECT_EQ(written->get_region_name(), "root");
    ASSERT_EQ(received().mask_hashes.size(), 1u);
    EXPECT_EQ(received().mask_hashes[0], expected_hash(*written));
    // 48 digest bytes at two hexadecimal digits each make 96 characters. The MSF reports its hash
    // through mask_hashes alone; region_mask_hashes is filled by the PMSF writer.
    EXPECT_EQ(received().mask_hashes[0].size(), 96u);
    EXPECT_TRUE(received().region_mask_hashes.empty());

    // Starts with a different name and no bits set, so both the masks and the name "root" checked
    // below must have come from the file.
    auto ref = region("reference", true);
    std::unique_ptr<POF_ISECTORS> read(ref->read_mask_file(*m_type_device, file));
    ASSERT_NE(read, nullptr);
    expect_equal_masks(*root, *ref);
    EXPECT_EQ(ref->get_name(), "root");
    EXPECT_EQ(read->get_vsections().size(), 0u);

    // The same region written again gives the same text.
    ASSERT_TRUE(root->write_mask_file(*m_device, path("again.msf")));
    // The second file has another path but the same hash, so the path doesn't enter the digest.
    ASSERT_EQ(received().mask_hashes.size(), 2u);
    EXPECT_EQ(received().mask_hashes[1], received().mask_hashes[0]);
    // The digest's text lists the bytes last to first.
    EXPECT_EQ(asm2_pr_region_mask_hash(*written), received().mask_hashes[0]);
}

// For a PR region without security sectors the writer returns false and leaves no trace: no file,
// no debug line and no hash sent to the project. A static region in the same state does get its
// file, as the round trip test shows.
TEST_F(SampleMaskFiles, PrRegionWithoutSecurityGetsNoSmsf)
{
    auto p1 = region("p1", false);
    own_bits(*p1);
    EXPECT_FALSE(p1->write_mask_file(*m_device, path("p1.smsf")));
    EXPECT_FALSE(fs::exists(path("p1.smsf")));
    EXPECT_FALSE(has_line_starting("Write mask file"));
    EXPECT_TRUE(received().mask_hashes.empty());
}

TEST_F(SampleMaskFiles, SmsfCarriesOptionsAndSecurityData)
{
    auto p1 = region("p1", false);
    own_bits(*p1);
    ASM2_BASE_REVISION revision;
    // The explicit length of 8 keeps the bytes after the embedded zero; built from the literal
    // alone, the string would end at "opt". Comparing the stored data with it shows that the
    // options travel by length and not as a zero-terminated text.
    revision.pr_options = std::string("opt\0ions", 8);
    revision.prpof_hash = "prpof";
    p1->attach_security_sectors(nullptr);
    p1->set_revision_data(&revision);
    // One vector of a single bit and one of two bits, which are kept in separate stores by size.
    // Both use bits that own_bits gave to this sector.
    const ASMMDB_TYPE_DPOS one[] = {pos(CRAM, 3)};
    const ASMMDB_TYPE_DPOS two[] = {pos(CRAM, 0), pos(CRAM, 17)};
    ASSERT_TRUE(p1->get_pr_sector(0, 0)->get_vector_listener()->add_vector(one, 1));
    ASSERT_TRUE(p1->get_pr_sector(0, 0)->get_vector_listener()->add_vector(two, 2));
    const std::string file = path("p1.smsf");
    ASSERT_TRUE(p1->write_mask_file(*m_device, file));

    std::unique_ptr<POF_ISECTORS> written = read_sections(file, sample_layout("msf"));
    const POF_IVSECTIONS& v = written->get_vsections();
    // The order is fixed: options first, then security data. Their names, group and type numbers
    // are part of the file's contents, and the hand-made PR_SECURITY section of the next test uses
    // the same group and type.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.get(0).get_name(), "PR_OPTIONS");
    EXPECT_EQ(v.get(0).get_group(), 1);
    EXPECT_EQ(v.get(0).get_type(), 11);
    EXPECT_EQ(v.get(0).get_flags(), 0xFFFF);
    EXPECT_EQ(v.get(0).get_data(), revision.pr_options);
    EXPECT_EQ(v.get(1).get_name(), "PR_SECURITY");
    EXPECT_EQ(v.get(1).get_group(), 5);
    EXPECT_EQ(v.get(1).get_type(), 50);
    EXPECT_EQ(v.get(1).get_flags(), 0xFFFF);
    ASSERT_EQ(received().mask_hashes.size(), 1u);
    EXPECT_EQ(received().mask_hashes[0], expected_hash(*written));

    // Read back: the masks, the PR mask types and the vector stores.
    auto ref = region("ref", false);
    std::unique_ptr<POF_ISECTORS> read(ref->read_mask_file(*m_type_device, file));
    ASSERT_NE(read, nullptr);
    expect_equal_masks(*p1, *ref);
    // The region had no security data before the read, so a recorder that isn't null was created
    // from the file. Sector (1, 1), which has no vectors, gets one too, with no entries.
    const PRSEC_VECTOR_STORE* store = ref->get_pr_sector(0, 0)->get_vector_recorder();
    ASSERT_NE(store, nullptr);
    for (int size : {1, 2})
        EXPECT_EQ(store->get_entries(size), p1->get_pr_sector(0, 0)->get_vector_recorder()->get_entries(size));
    EXPECT_TRUE(ref->get_pr_sector(1, 1)->get_vector_recorder()->get_entries(1).empty());
    // A read replaces the set: the region's new set is the file's.
    std::unique_ptr<POF_ISECTORS> again(ref->read_mask_file(*m_type_device, file));
    // The single two-bit vector accounts for two entries. If the second read added to the first
    // instead of replacing it, there would be four.
    EXPECT_EQ(ref->get_pr_sector(0, 0)->get_vector_recorder()->get_entries(2).size(), 2u);

    // With the security data unavailable the region keeps what it had,
    // and nothing is reported.
    prsec_set_available(false);
    auto plain = region("plain", false);
    msg_clear_recorded();
    std::unique_ptr<POF_ISECTORS> unsealed(plain->read_mask_file(*m_type_device, file));
    ASSERT_NE(unsealed, nullptr);
    EXPECT_EQ(plain->get_pr_sector(0, 0)->get_vector_recorder(), nullptr);
    EXPECT_TRUE(msg_recorded_messages().empty());
    expect_equal_masks(*p1, *plain);
}

// Builds otherwise plain files whose security section is either unparsable or names a sector
// outside the grid. In both cases the read must stop with an internal error before the region gets
// a recorder.
TEST_F(SampleMaskFiles, SecurityDataThatCannotBeTaken)
{
    // MSF files with a PR_SECURITY section of given bytes.
    std::unique_ptr<POF_ILAYOUT> layout = asm2_pr_load_mask_layout(sample_layout("msf"));
    const auto file_with = [&](const std::string& name, const std::string& data) {
        // The one layout serves several files, so it is reset before each new sections object is
        // created from it.
        layout->reset(0);
        std::unique_ptr<POF_ISECTORS> s(pof_get_io_factory()->create_sectors(*layout));
        POF_VSECTIONS list;
        list.add(POF_VSECTION("PR_SECURITY", 5, 50, &data));
        s->set_vsections(list);
        write_sections(*s, path(name));
        return path(name);
    };
    // Yields security data that parses correctly but belongs to the given sector. Asking for the
    // sector and its store is what puts an entry into the data. In the 2 x 2 grid the valid
    // coordinates are 0 and 1, so (2, 0) breaks only the first bound and (0, 2) only the second.
    const auto security_at = [](int x0, int x1) {
        PRSEC_SECTORS sec;
        sec.get_sector(POF_SECTOR::CORE, x0, x1)->get_vector_store();
        std::string data;
        EXPECT_TRUE(sec.serialize(data));
        return data;
    };
    struct CASE {
        std::string name, data, error;
    } cases[] = {
        {"garbage.msf", "\xFF\xFF\xFF garbage", "sec->parse(data)"},
        {"row.msf", security_at(2, 0), "id.get_x0() < bounds.num_x0"},
        {"column.msf", security_at(0, 2), "id.get_x1() < bounds.num_x1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh region for each case, so that the null recorder checked afterwards can't be
        // affected by an earlier case.
        auto ref = region("ref", false);
        const std::string file = file_with(c.name, c.data);
        EXPECT_INTERNAL_ERROR(ref->read_mask_file(*m_type_device, file), c.error);
        EXPECT_EQ(ref->get_pr_sector(0, 0)->get_vector_recorder(), nullptr);
    }
}

// A PMSF holds the design's values filtered by the region's mask, the mask itself, and the PR
// masks by type. The test sets these up with known bits, checks the raw file, then reads it into a
// PR region and a static one.
TEST_F(SampleMaskFiles, PmsfHoldsTheDesignBitsOfTheRegion)
{
    auto p1 = region("p1", false);
    own_bits(*p1);
    // Every design CRAM bit of sector (0, 0) is set: only the region's
    // bits reach the file.
    POF_ISECTIONS* design = m_device->get_sectors()->get_sector_by_id(POF_SECTOR::CORE, 0, 0, "N/A");
    POF_ISECTION& design_cram = *design->get_section_by_kind(POF_SECTION::CRAM);
    std::fill(design_cram.get_data(), design_cram.get_data() + design_cram.get_num_bytes(), 0xFF);
    // Byte 0 of the design becomes 0x01 while the region's mask there is 0x09. The file must hold
    // 0x01 & 0x09 = 0x01: bit 3 is owned but 0 in the design, and the other bits of the byte are
    // not owned.
    design_cram.get_data()[0] = 0x01;  // bit 3 of the region is 0 in the design
    // Each type gets its bit in one sector, so a PR mask written under the wrong section kind
    // shows up as a difference.
    p1->get_pr_sector(0, 0)->set_mask_bit(ASM2_PR_MASK_FREEZE, pos(CRAM, 17), true);
    p1->get_pr_sector(0, 0)->set_mask_bit(ASM2_PR_MASK_LUTRAM, pos(CRAM, 3), true);
    p1->get_pr_sector(0, 0)->set_mask_bit(ASM2_PR_MASK_INIT_RAM, pos(ERAM, 5), true);
    p1->get_pr_sector(1, 1)->set_mask_bit(ASM2_PR_MASK_BYPASS_HIGH, pos(CRAM, 500), true);
    ASM2_BASE_REVISION revision;
    revision.design_hash = "design hash";
    revision.pr_options = "options";
    revision.scopewire_debug_files = "a.stp,b.stp";
    p1->set_revision_data(&revision);

    const std::string file = path("p1.pmsf");
    ASSERT_TRUE(p1->write_pmsf(*m_device, file));
    EXPECT_TRUE(scratch::has_debug_line("Write partial-masked SOF file " + FIO_PATH(file).fullpath()));
    std::unique_ptr<POF_ISECTORS> written = read_sections(file, sample_layout("pmsf"));
    // Elsewhere in the sector the design bytes are 0xFF, so what is left is the mask: 17 / 8 = 2
    // remainder 1 gives 0x02 in byte 2, and 1023 / 8 = 127 remainder 7 gives 0x80 in byte 127.
    std::vector<std::uint8_t> cram(128, 0);
    cram[0] = 0x01;       // bit 0 (bit 3 is not a design bit)
    cram[2] = 0x02;       // bit 17
    cram[127] = 0x80;     // bit 1023
    EXPECT_EQ(bytes_of(section_of(*written, 0, 0, POF_SECTION::CRAM)), cram);
    EXPECT_EQ(bytes_of(section_of(*written, 0, 0, POF_SECTION::CRAM_MASK)),
              bytes_of(*p1->get_pr_sector(0, 0)->get_mask(CRAM)));
    // A design bit outside the region reads 0 (sector (0, 1) owns nothing).
    EXPECT_EQ(bytes_of(section_of(*written, 0, 1, POF_SECTION::CRAM)), std::vector<std::uint8_t>(128, 0));
    // Pairs the section kind in the file with the PR mask type of the region it must carry. No bit
    // was set here for the RAM power mask, so that row compares whatever the region holds by
    // itself.
    const struct {
        POF_SECTION_KIND kind;
        int type;
        int x0, x1;
    } pr_sections[] = {
        {POF_SECTION::FREEZE_MASK, ASM2_PR_MASK_FREEZE, 0, 0},
        {POF_SECTION::LUTRAM_MASK, ASM2_PR_MASK_LUTRAM, 0, 0},
        {POF_SECTION::INITIALIZED_ERAM_MASK, ASM2_PR_MASK_INIT_RAM, 0, 0},
        {POF_SECTION::BYPASS_HIGH_MASK, ASM2_PR_MASK_BYPASS_HIGH, 1, 1},
        {POF_SECTION::POWER_MASK, ASM2_PR_MASK_RAM_POWER, 1, 1},
    };
    for (const auto& s : pr_sections) {
        SCOPED_TRACE(s.kind);
        EXPECT_EQ(bytes_of(section_of(*written, s.x0, s.x1, s.kind)),
                  bytes_of(*p1->get_pr_sector(static_cast<std::uint32_t>(s.x0), static_cast<std::uint32_t>(s.x1))
                                ->get_pr_mask(s.type)));
    }
    // Pins one byte to a literal value: bit 17 is 0x02 in byte 2. The loop above compares file and
    // region only with each other and would also pass if both were empty.
    EXPECT_EQ(section_of(*written, 0, 0, POF_SECTION::FREEZE_MASK).get_data()[2], 0x02);

    EXPECT_EQ(written->get_region_name(), "p1");
    EXPECT_EQ(written->get_design_hash(), "design hash");
    EXPECT_EQ(written->get_comment(), "Untitled");
    const POF_IVSECTIONS& v = written->get_vsections();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.get(0).get_name(), "PR_OPTIONS");
    EXPECT_EQ(v.get(0).get_data(), "options");
    EXPECT_EQ(v.get(1).get_name(), "SCOPEWIRE_DEBUG_FILES");
    EXPECT_EQ(v.get(1).get_group(), 2);
    EXPECT_EQ(v.get(1).get_type(), 20);
    EXPECT_EQ(v.get(1).get_flags(), 36);
    EXPECT_EQ(v.get(1).get_data(), "a.stp,b.stp");
    // A PMSF reports its hash together with a name through region_mask_hashes and leaves
    // mask_hashes empty, the reverse of the MSF and SMSF.
    ASSERT_EQ(received().region_mask_hashes.size(), 1u);
    EXPECT_EQ(received().region_mask_hashes[0].first, "p1");
    EXPECT_EQ(received().region_mask_hashes[0].second, expected_hash(*written));
    EXPECT_TRUE(received().mask_hashes.empty());

    // Read back into a region with the PR mask types, and into one
    // without them (which ignores those sections).
    auto ref = region("ref", false);
    std::unique_ptr<POF_ISECTORS> read(ref->read_pmsf(*m_type_device, file));
    ASSERT_NE(read, nullptr);
    expect_equal_masks(*p1, *ref);
    EXPECT_EQ(ref->get_name(), "p1");
    for (int type : {ASM2_PR_MASK_FREEZE, ASM2_PR_MASK_LUTRAM, ASM2_PR_MASK_INIT_RAM})
        EXPECT_EQ(bytes_of(*ref->get_pr_sector(0, 0)->get_pr_mask(type)),
                  bytes_of(*p1->get_pr_sector(0, 0)->get_pr_mask(type)));
    auto plain = region("plain", true);
    std::unique_ptr<POF_ISECTORS> ignored(plain->read_pmsf(*m_type_device, file));
    expect_equal_masks(*p1, *plain);

    // Without revision data: no design hash and no virtual sections.
    auto root = region("root", true);
    ASSERT_TRUE(root->write_pmsf(*m_device, path("root.pmsf")));
    std::unique_ptr<POF_ISECTORS> bare = read_sections(path("root.pmsf"), sample_layout("pmsf"));
    EXPECT_EQ(bare->get_design_hash(), "");
    EXPECT_EQ(bare->get_vsections().size(), 0u);
    // The entry for p1 was received first, so the one for this write is the last.
    EXPECT_EQ(received().region_mask_hashes.back().first, "root");
}

// Forces a failure at each of the three digest steps in turn, then checks that a writer stops on
// one, and finally that a normal run prints its trace. The first write happens with no failure
// set, because its sections are the input for the hashes.
TEST_F(SampleMaskFiles, HashFailuresGiveTheEmptyTextAndStopTheWriters)
{
    auto root = region("root", true);
    own_bits(*root);
    ASSERT_TRUE(root->write_mask_file(*m_device, path("root.msf")));
    std::unique_ptr<POF_ISECTORS> written = read_sections(path("root.msf"), sample_layout("msf"));
    const struct {
        int step;
        const char* line;
    } cases[] = {
        {1, "    Error: EVP_DigestInit_ex failed - return_val:0"},
        {2, "    Error: EVP_DigestUpdate failed - return_val:0"},
        {3, "    Error: EVP_DigestFinal_ex failed - return_val:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        msg_clear_recorded();
        asm2_pr_set_hash_failure_for_test(c.step);
        EXPECT_EQ(asm2_pr_region_mask_hash(*written), "");
        EXPECT_TRUE(scratch::has_debug_line(c.line));
        // The closing trace line belongs to a finished hash, so it must be absent when a step
        // failed.
        EXPECT_FALSE(has_line_starting("      HASH: hash_str:"));
    }
    // Step 3 is still set from the last pass of the loop, which makes this write fail. The single
    // hash received is the one of the first write, so nothing was sent to the project this time.
    const std::string file = path("failed.msf");
    EXPECT_INTERNAL_ERROR(root->write_mask_file(*m_device, file),
                          "Failed to compute the region mask hash of " + FIO_PATH(file).fullpath());
    EXPECT_EQ(received().mask_hashes.size(), 1u);

    asm2_pr_set_hash_failure_for_test(0);
    msg_clear_recorded();
    const std::string text = asm2_pr_region_mask_hash(*written);
    // Counted from the end: the heading is eighth, the first line of byte values seventh, and the
    // complete text last. Lines added to the trace after the heading would shift these positions.
    const std::vector<std::string> lines = scratch::debug_lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[lines.size() - 8], "  HASH value: hash in bytes hash[0] ... hash[95]");
    // The first digest byte is the last one of the text.
    char first[40];
    // The last two of the 96 characters, at offset 94, are digest byte 0. The prefix "    HASH
    // value: " is 16 characters, and two digits and a space bring it to 19, the length compared
    // below.
    std::snprintf(first, sizeof first, "    HASH value: %s ", text.substr(94, 2).c_str());
    EXPECT_EQ(lines[lines.size() - 7].substr(0, 19), std::string(first).substr(0, 19));
    EXPECT_EQ(lines.back(), "      HASH: hash_str: " + text);
}

// The family selects the folder: varlo gives 14nm, teskar 10nm and pellix corvex16nm. The device
// name and the file kind fill in the rest. An unknown family is an internal error rather than a
// default folder, and so is a layout file that can't be opened.
TEST_F(SampleMaskFiles, LayoutPathsPerFamily)
{
    auto root = region("root", true);
    const std::string db = gen_get_device_db_fullpath();
    EXPECT_EQ(asm2_pr_mask_layout_path(*root, "vx100", "msf", "varlo"), db + "/14nm/vx100/msf_meta.pb");
    EXPECT_EQ(asm2_pr_mask_layout_path(*root, "tk6", "pmsf", "teskar"), db + "/10nm/tk6/pmsf_meta.pb");
    EXPECT_EQ(asm2_pr_mask_layout_path(*root, "px", "sof", "pellix"), db + "/corvex16nm/px/sof_meta.pb");
    EXPECT_INTERNAL_ERROR(asm2_pr_mask_layout_path(*root, "br20", "msf", "brenic"), "Invalid family brenic");
    const std::string missing = path("none_meta.pb");
    EXPECT_INTERNAL_ERROR(asm2_pr_load_mask_layout(missing), "Failed to open file: " + missing);
}

TEST_F(SampleMaskFiles, DumpsAreLoadableSofs)
{
    // With this setting on, writing a mask file also writes SOF dumps named after the region. It
    // is cleared at the end so that it doesn't carry over into other tests.
    cfg_set_value("asm2_pr_dump_masks", "on");
    auto p1 = dumping_region();
    ASSERT_NE(p1, nullptr);
    ASSERT_TRUE(p1->write_mask_file(*m_device, path("p1.smsf")));

    for (const char* name : {"p1.vectors.sof", "p1.mask.sof"}) {
        SCOPED_TRACE(name);
        // Loads the dump the way a design SOF is loaded. An empty message list afterwards shows
        // that the loader accepted it without comment, even though its metadata is marked "INVALID
        // SOF".
        std::unique_ptr<ASM2_IDEVICE> loaded(m_type_device->create_device());
        loaded->load(path(name));
        EXPECT_TRUE(msg_recorded_messages().empty());
        EXPECT_EQ(loaded->query_metadata()->get_comment(), "INVALID SOF");
        EXPECT_EQ(loaded->query_metadata()->get_device(), m_type_device->get_part_name());
        POF_ISECTORS& s = *loaded->get_sectors();
        // The vector dump holds just the recorded vector, CRAM bit 17, as 0x02 in byte 2, although
        // the region owns four CRAM bits in this sector. The mask dump holds the four, stored in
        // the CRAM section as if they were design data.
        std::vector<std::uint8_t> expected_cram(128, 0);
        if (std::string(name) == "p1.vectors.sof") {
            expected_cram[2] = 0x02;
        } else {
            expected_cram = bytes_of(*p1->get_pr_sector(0, 0)->get_mask(CRAM));
            EXPECT_EQ(bytes_of(section_of(s, 1, 0, POF_SECTION::ERAM)),
                      bytes_of(*p1->get_pr_sector(1, 0)->get_mask(ERAM)));
        }
        EXPECT_EQ(bytes_of(section_of(s, 0, 0, POF_SECTION::CRAM)), expected_cram);
    }
    // Without security data, only the mask dump.
    auto root = region("root", true);
    ASSERT_TRUE(root->write_mask_file(*m_device, path("root.msf")));
    EXPECT_TRUE(fs::exists(path("root.mask.sof")));
    EXPECT_FALSE(fs::exists(path("root.vectors.sof")));
    cfg_clear_all();
}

// A region's PMSF and SMSF are written in one run (one output set): the
// dumps are named after the region, so only the first file writes them;
// the second writes its own file and no dump, and nothing is posted.
TEST_F(SampleMaskFiles, DumpsOncePerRegionInARun)
{
    cfg_set_value("asm2_pr_dump_masks", "on");
    auto p1 = dumping_region();
    ASSERT_NE(p1, nullptr);
    {
        // Both writes share this output set, which refuses a second write of the same file. The
        // commit must succeed before the block ends, and the files are looked at after that.
        FIO_OUTPUT_SET run(FIO_PATH(path("top.sof")));
        EXPECT_TRUE(p1->write_pmsf(*m_device, path("p1.pmsf")));
        EXPECT_TRUE(p1->write_mask_file(*m_device, path("p1.smsf")));
        // Message 23734 is posted for a refused write. A second attempt at p1.mask.sof or
        // p1.vectors.sof would post it, as the double write in the next test does.
        EXPECT_TRUE(messages_with_id(23734).empty());
        std::string error;
        ASSERT_TRUE(run.commit(&error)) << error;
    }
    for (const char* name : {"p1.pmsf", "p1.smsf", "p1.vectors.sof", "p1.mask.sof"})
        EXPECT_TRUE(fs::is_regular_file(path(name))) << name;
    // The dumps hold the region's masks: the vector bit (CRAM bit 17) and
    // the region's own CRAM and ERAM bits.
    std::unique_ptr<ASM2_IDEVICE> vectors(m_type_device->create_device());
    vectors->load(path("p1.vectors.sof"));
    std::vector<std::uint8_t> vector_cram(128, 0);
    vector_cram[2] = 0x02;
    EXPECT_EQ(bytes_of(section_of(*vectors->get_sectors(), 0, 0, POF_SECTION::CRAM)), vector_cram);
    std::unique_ptr<ASM2_IDEVICE> mask(m_type_device->create_device());
    mask->load(path("p1.mask.sof"));
    std::vector<std::uint8_t> mask_cram(128, 0);
    mask_cram[0] = 0x09;     // bits 0 and 3
    mask_cram[2] = 0x02;     // bit 17
    mask_cram[127] = 0x80;   // bit 1023
    EXPECT_EQ(bytes_of(section_of(*mask->get_sectors(), 0, 0, POF_SECTION::CRAM)), mask_cram);
    EXPECT_EQ(bytes_of(section_of(*mask->get_sectors(), 1, 0, POF_SECTION::ERAM)),
              bytes_of(*p1->get_pr_sector(1, 0)->get_mask(ERAM)));
    EXPECT_EQ(mask->query_metadata()->get_comment(), "INVALID SOF");
    cfg_clear_all();
}

// A write the file layer refuses carries the layer's reason in its message.
TEST_F(SampleMaskFiles, FailedWriteNamesTheReason)
{
    // The same path is written twice within one output set: the first write succeeds and the
    // second is refused. The path therefore appears twice in the message, once in the general text
    // and once in the reason in brackets.
    auto root = region("root", true);
    FIO_OUTPUT_SET run(FIO_PATH(path("top.sof")));
    ASSERT_TRUE(root->write_mask_file(*m_device, path("root.msf")));
    EXPECT_FALSE(root->write_mask_file(*m_device, path("root.msf")));
    const std::vector<MSG_RECORD> posted = messages_with_id(23734);
    ASSERT_EQ(posted.size(), 1u);
    const std::string full = FIO_PATH(path("root.msf")).fullpath();
    EXPECT_EQ(posted[0].text, "Failed to write in file \"" + full +
                                  "\" check for required permissions and enough working space. (" + full +
                                  ": is already an output of this run)");
}

// Covers a write into a missing folder, a read of a missing file and a read of a truncated file.
// The first two post one message and return false or null; truncation is an internal error. In the
// two read cases the region must keep its name and its bits.
TEST_F(SampleMaskFiles, FailedWritesAndReads)
{
    auto root = region("root", true);
    own_bits(*root);
    // A folder that does not exist: one message, no file, no hash.
    for (bool pmsf : {false, true}) {
        SCOPED_TRACE(pmsf);
        msg_clear_recorded();
        const std::string file = path(pmsf ? "missing/root.pmsf" : "missing/root.msf");
        EXPECT_FALSE(pmsf ? root->write_pmsf(*m_device, file) : root->write_mask_file(*m_device, file));
        const std::vector<MSG_RECORD> posted = messages_with_id(23734);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].text.find(FIO_PATH(file).fullpath()), std::string::npos);
        EXPECT_FALSE(fs::exists(file));
    }
    // No hash reached the project for either kind of file, so a failed write can't leave behind a
    // hash without its file.
    EXPECT_TRUE(received().mask_hashes.empty());
    EXPECT_TRUE(received().region_mask_hashes.empty());

    // A base file that cannot be opened: one message, null, the region as
    // it was.
    auto ref = region("ref", true);
    // Bit 9 is not among the bits that own_bits sets, so it isn't in any file written here. A read
    // that had replaced the mask would clear it, and one that had taken the name would turn "ref"
    // into "root".
    ref->get_pr_sector(0, 0)->set_bit(pos(CRAM, 9), true);
    for (bool pmsf : {false, true}) {
        msg_clear_recorded();
        const std::string file = path("absent.msf");
        std::unique_ptr<POF_ISECTORS> read(pmsf ? ref->read_pmsf(*m_type_device, file)
                                                : ref->read_mask_file(*m_type_device, file));
        EXPECT_EQ(read, nullptr);
        const std::vector<MSG_RECORD> posted = messages_with_id(23732);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].text.find(FIO_PATH(file).fullpath()), std::string::npos);
    }
    EXPECT_EQ(ref->get_name(), "ref");
    EXPECT_TRUE(ref->get_pr_sector(0, 0)->is_bit_set(pos(CRAM, 9)));

    // A file cut short: the layer refuses it, the region stays as it was.
    ASSERT_TRUE(root->write_mask_file(*m_device, path("whole.msf")));
    std::ifstream in(path("whole.msf"), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    // Tries each length from 0 up to one byte short of the whole file, so the cut falls in all
    // parts of the compressed data. Only the start of the error text is compared; the reason after
    // the prefix is left open because it comes from the layer below.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        msg_clear_recorded();
        const std::string file = scratch::write_file("cut.msf", whole.substr(0, cut));
        expect_internal_error_prefix([&] { ref->read_mask_file(*m_type_device, file); },
                                     "Failed to read mask file: " + FIO_PATH(file).fullpath() + ": ");
        EXPECT_EQ(ref->get_name(), "ref");
        EXPECT_TRUE(ref->get_pr_sector(0, 0)->is_bit_set(pos(CRAM, 9)));
    }
}

TEST_F(SampleMaskFiles, PartitionNamesThatCannotBeFileNames)
{
    auto p1 = region("p1", false);
    // Without security sectors the SMSF write would just return false, and the refusal of the name
    // would not be seen.
    p1->attach_security_sectors(nullptr);
    const FIO_PATH out(path("top"));
    for (const char* name : {"a/b", "a\\b", ""}) {
        SCOPED_TRACE(name);
        // Starts from a copy of the output path in each pass. The name in the error text is the
        // one put into the path here; the region itself is called "p1" throughout.
        FIO_PATH p = out;
        p.set_base_name(name);
        const std::string text = std::string("Partition name \"") + name + "\" cannot be used as a mask file name";
        EXPECT_INTERNAL_ERROR(p1->write_mask_file(*m_device, p.extension("smsf")), text);
        EXPECT_INTERNAL_ERROR(p1->write_pmsf(*m_device, p.extension("pmsf")), text);
    }
    // An empty folder after six refused writes shows that the name is checked before a file is
    // created.
    EXPECT_TRUE(fs::is_empty(test_dir::here()));
    // Dotted names stay whole, with and without an extension on the output
    // name.
    for (const char* output : {"top", "top.sof"}) {
        SCOPED_TRACE(output);
        FIO_PATH p(path(output));
        p.set_base_name("top.u1.u2");
        // The extension has to be added to the dotted name and not replace its last part:
        // "top.u1.u2" must give "top.u1.u2.pmsf", not "top.u1.pmsf".
        ASSERT_TRUE(p1->write_pmsf(*m_device, p.extension("pmsf")));
        EXPECT_TRUE(fs::exists(path("top.u1.u2.pmsf")));
        // The name sent with the hash follows the file's base name, not the region's own name,
        // which is "p1" here. In the other tests the two are equal and the difference doesn't
        // show.
        EXPECT_EQ(received().region_mask_hashes.back().first, "top.u1.u2");
        // Removed so that the existence check of the second pass can't be satisfied by the file of
        // the first.
        fs::remove(path("top.u1.u2.pmsf"));
    }
}

// ---------------------------------------------------------------- builder-made

namespace {

// Family "varlo": sector type "core" (CRAM 4 x 8, ERAM 2 x 4) and
// "core_noeram" (CRAM only); device "dev": CORE (0, 0) core, (0, 1)
// core_noeram, (1, 0) core, (1, 1) without a sector.
std::unique_ptr<ASMMDB_ITYPE_FACTORY> builder_db()
{
    // The sizes set the byte counts used in the tests below: CRAM is 4 x 8 = 32 bits or 4 bytes,
    // ERAM 2 x 4 = 8 bits or 1 byte. Sector (1, 1) lies inside the 2 x 2 grid but has no type, so
    // a region has no masks there, and (0, 1) has no ERAM mask.
    ASMMDB_BUILDER b("varlo");
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 4, 8);
    core.nspace_2d(IASMMDB::ERAM, 2, 4);
    auto noeram = b.sector_type("core_noeram", IASMMDB::CORE);
    noeram.nspace_2d(IASMMDB::CRAM, 4, 8);
    b.device("dev").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 0, 1, "core_noeram")
        .sector(IASMMDB::CORE, 1, 0, "core").grid(IASMMDB::CORE, 2, 2);
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// A device of the builder's type with a project and, for PMSFs, design
// sectors of a layout of the test's own.
struct BUILDER_DEVICE final : STUB_DEVICE {
    // These are plain pointers to objects owned by the fixture or the test, which must outlive
    // their use through the device.
    ASM2_ITYPE_DEVICE* type = nullptr;
    ASM2_ICHIP* project = nullptr;
    POF_ISECTORS* design = nullptr;
    // When set, the type device from the third request on.
    ASM2_ITYPE_DEVICE* later_type = nullptr;
    // Counts requests while later_type is set; without it the condition stops before the
    // increment. The first two requests after setting it get `type`, the third and later ones get
    // later_type. It is mutable because the getter is const.
    mutable int type_requests = 0;
    ASM2_ITYPE_DEVICE* get_type_device() const override
    {
        return later_type != nullptr && ++type_requests > 2 ? later_type : type;
    }
    ASM2_ICHIP* get_project() const override { return project; }
    POF_ISECTORS* get_sectors() override { return design; }
};

// A mask-file layout of "dev": four CORE sectors of one sector type with
// the given sections.
sectionfile_pb::LAYOUT dev_layout(const char* kind, const std::vector<std::pair<const char*, unsigned>>& sections)
{
    // All four sectors use the one sector type, including (1, 1) and the ERAM of (0, 1), which the
    // bit model lacks. This gap between layout and device is what the tests of absent masks need.
    sectionfile_pb::LAYOUT l;
    l.set_kind(kind);
    l.set_family("varlo");
    l.set_device("dev");
    auto* t = add_sector_type(l, "core");
    for (const auto& [k, n] : sections) add_section(t, k, n);
    for (auto [x0, x1] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}})
        add_sector(l, "CORE", x0, x1, "core");
    return l;
}

// The type device of "dev" (part DEVF, family "varlo").
TEST_TYPE_DEVICE dev_type_device()
{
    // The family and device names must agree with the folder 14nm/dev that the fixture creates,
    // because the path of a layout file is built from them.
    TEST_TYPE_DEVICE t;
    t.part = "DEVF", t.device = "dev", t.icd_device = "dev_icd", t.icd_version = "v1", t.family = "varlo";
    return t;
}

// Supplies the small bit model, a device database folder of its own and a stub device. Tests write
// the layouts they need into that folder with layout(), so section sizes can be made to disagree
// with the masks.
class BuilderMaskFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        msg_clear_recorded();
        cfg_clear_all();
        m_db = builder_db();
        m_instance.reset(bitmodel_create_iinstance(*m_db));
        m_asmm.reset(m_instance->get_value_factory().create_device(m_db->get_symbols()->get_symbol("dev")));
        m_storage = std::make_unique<mask_files_test::STORAGE>(*m_asmm);
        m_ddb = test_dir::path("ddb");
        fs::create_directories(m_ddb + "/14nm/dev");
        // Redirects the layout lookup to the test's own folder, so files written by layout() are
        // the ones that the mask file code opens.
        gen_set_device_db_fullpath(m_ddb);
        std::string error;
        m_chip = HOST_CHIP::load(sample_design("varlo_sample.design"), error);
        ASSERT_TRUE(m_chip) << error;
        m_device.type = &m_type;
        m_device.project = m_chip.get();
    }

    void layout(const char* kind, const std::vector<std::pair<const char*, unsigned>>& sections)
    {
        // The stream is a temporary, so the file is complete and closed when the statement ends
        // and can be loaded at once. Calling this again for the same kind replaces the earlier
        // layout.
        std::ofstream(m_ddb + "/14nm/dev/" + kind + "_meta.pb", std::ios::binary)
            << dev_layout(kind, sections).SerializeAsString();
    }

    std::unique_ptr<ASM2_IPR_REGION> region(const std::string& name, bool is_static)
    {
        std::unique_ptr<ASM2_IPR_REGION> r(asm2_pr_region_new(m_asmm->get_type(), name, is_static));
        r->create_masks(*m_asmm);
        return r;
    }

    // A design sectors object of "dev" ("sof" layout) with a CRAM section
    // of `cram_bytes` bytes in every CORE sector, or no CORE sector.
    void design(unsigned cram_bytes, bool with_core = true)
    {
        // The CRAM size is a parameter so that a test can make the design disagree with the PMSF
        // layout. Without CORE, the sectors stay in the layout but under another kind, so a search
        // for CORE finds nothing.
        sectionfile_pb::LAYOUT l = dev_layout("sof", {{"CRAM", cram_bytes}, {"ERAM", 1}});
        if (!with_core)
            for (auto& s : *l.mutable_sectors()) s.set_kind("HNOC");
        std::string error;
        m_design_layout.reset(pof_get_io_factory()->parse_layout(l.SerializeAsString(), true, &error));
        ASSERT_TRUE(m_design_layout) << error;
        m_design.reset(pof_get_io_factory()->create_sectors(*m_design_layout));
        // The device holds a plain pointer, so it is updated after each call; the previous sectors
        // object has just been freed.
        m_device.design = m_design.get();
    }

    std::string path(const std::string& name) const { return test_dir::path(name); }

    // Members are destroyed in reverse order, so the database declared first outlives the instance
    // and the device built from it. The design layout is likewise declared before the sectors
    // created from it.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> m_db;
    std::unique_ptr<ASMM_IINSTANCE> m_instance;
    std::unique_ptr<ASMM_IDEVICE> m_asmm;
    std::unique_ptr<mask_files_test::STORAGE> m_storage;
    std::string m_ddb;
    std::unique_ptr<HOST_CHIP> m_chip;
    TEST_TYPE_DEVICE m_type = dev_type_device();
    BUILDER_DEVICE m_device;
    std::unique_ptr<POF_ILAYOUT> m_design_layout;
    std::unique_ptr<POF_ISECTORS> m_design;
};

}  // namespace

TEST_F(BuilderMaskFiles, AbsentMasksKeepTheLayersBytesAndMustReadAsZero)
{
    // The layout has sections in all four sectors, while the device has no ERAM in (0, 1) and
    // nothing in (1, 1). Writing leaves those sections at zero, and reading accepts them as long
    // as they are zero.
    layout("msf", {{"CRAM_MASK", 4}, {"ERAM_MASK", 1}});
    auto root = region("root", true);
    // Bit 31 is the last one of the 4-byte CRAM mask and appears as 0x80 in byte 3. Bit 7 of the
    // 1-byte ERAM mask is 0x80 as well.
    root->get_pr_sector(0, 1)->set_bit(pos(CRAM, 31), true);
    root->get_pr_sector(1, 0)->set_bit(pos(ERAM, 7), true);
    ASSERT_TRUE(root->write_mask_file(m_device, path("root.msf")));
    std::unique_ptr<POF_ISECTORS> written = read_sections(path("root.msf"), m_ddb + "/14nm/dev/msf_meta.pb");
    EXPECT_EQ(bytes_of(section_of(*written, 0, 1, POF_SECTION::CRAM_MASK)), (std::vector<std::uint8_t>{0, 0, 0, 0x80}));
    EXPECT_EQ(bytes_of(section_of(*written, 0, 1, POF_SECTION::ERAM_MASK)), std::vector<std::uint8_t>{0});
    EXPECT_EQ(bytes_of(section_of(*written, 1, 0, POF_SECTION::ERAM_MASK)), std::vector<std::uint8_t>{0x80});
    EXPECT_EQ(bytes_of(section_of(*written, 1, 1, POF_SECTION::CRAM_MASK)), std::vector<std::uint8_t>(4, 0));

    auto ref = region("ref", true);
    std::unique_ptr<POF_ISECTORS> read(ref->read_mask_file(m_type, path("root.msf")));
    EXPECT_TRUE(ref->get_pr_sector(0, 1)->is_bit_set(pos(CRAM, 31)));
    EXPECT_TRUE(ref->get_pr_sector(1, 0)->is_bit_set(pos(ERAM, 7)));

    // Bits where the region has no mask cannot be read.
    const struct {
        int x0, x1;
        POF_SECTION_KIND kind;
        const char* error;
    } cases[] = {
        {0, 1, POF_SECTION::ERAM_MASK, "Unexpected ERAM_MASK section in CORE sector (0, 1)"},
        {1, 1, POF_SECTION::CRAM_MASK, "Unexpected CRAM_MASK section in CORE sector (1, 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::unique_ptr<POF_ISECTORS> odd = read_sections(path("root.msf"), m_ddb + "/14nm/dev/msf_meta.pb");
        // Sets a single bit in a section the region has no mask for. The file is read afresh in
        // each pass, so the two cases don't add up.
        odd->get_sector_by_id(POF_SECTOR::CORE, c.x0, c.x1, "N/A")->get_section_by_kind(c.kind)->get_data()[0] = 1;
        write_sections(*odd, path("odd.msf"));
        auto target = region("target", true);
        EXPECT_INTERNAL_ERROR(target->read_mask_file(m_type, path("odd.msf")), c.error);
        // Nothing of the read reached the region.
        EXPECT_FALSE(target->get_pr_sector(0, 1)->is_bit_set(pos(CRAM, 31)));
        EXPECT_EQ(target->get_name(), "target");
    }
}

TEST_F(BuilderMaskFiles, SizeMismatchesWritingAndReading)
{
    auto p1 = region("p1", false);
    p1->attach_security_sectors(nullptr);
    // The section is one byte larger than the 4-byte CRAM mask. The size is compared before the
    // file is created, so no file may be left behind.
    layout("msf", {{"CRAM_MASK", 5}, {"ERAM_MASK", 1}});
    EXPECT_INTERNAL_ERROR(p1->write_mask_file(m_device, path("p1.smsf")),
                          "Size mismatch in CRAM_MASK of CORE sector (0, 0): section 5 bytes, data 4 bytes");
    EXPECT_FALSE(fs::exists(path("p1.smsf")));

    // A file of the larger layout, read with the right one and the other
    // way round: the layer refuses a file of another layout, so the
    // mismatch is shown with a layout that disagrees with the masks.
    layout("msf", {{"CRAM_MASK", 4}, {"ERAM_MASK", 2}});
    expect_internal_error_prefix([&] { p1->write_mask_file(m_device, path("p1.smsf")); },
                                 "Size mismatch in ERAM_MASK of CORE sector (0, 0): section 2 bytes, data 1 bytes");
    {
        // The region's writer refuses this layout, so the file is made directly from empty
        // sections. Since the same layout is used for reading, the section layer accepts the file
        // and the region's own size check is reached.
        std::unique_ptr<POF_ILAYOUT> l = asm2_pr_load_mask_layout(m_ddb + "/14nm/dev/msf_meta.pb");
        l->reset(0);
        std::unique_ptr<POF_ISECTORS> s(pof_get_io_factory()->create_sectors(*l));
        write_sections(*s, path("wide.msf"));
    }
    auto ref = region("ref", true);
    EXPECT_INTERNAL_ERROR(ref->read_mask_file(m_type, path("wide.msf")),
                          "Size mismatch in ERAM_MASK of CORE sector (0, 0): section 2 bytes, data 1 bytes");

    // The design's sections must agree too.
    layout("pmsf", {{"CRAM", 4}, {"ERAM", 1}, {"CRAM_MASK", 4}});
    // The design's CRAM is now 3 bytes against 4 in the PMSF layout, while the region's mask still
    // fits. The design's sections are therefore compared separately from the masks.
    design(3);
    EXPECT_INTERNAL_ERROR(p1->write_pmsf(m_device, path("p1.pmsf")),
                          "Size mismatch in CRAM of CORE sector (0, 0): section 4 bytes, data 3 bytes");
    // The sizes agree again, but the design has no CORE sectors. That is reported as missing
    // design data and not as a size mismatch.
    design(4, false);
    EXPECT_INTERNAL_ERROR(p1->write_pmsf(m_device, path("p1.pmsf")),
                          "Missing full design SOF data required for PMSF generation");
    EXPECT_FALSE(fs::exists(path("p1.pmsf")));
}

TEST_F(BuilderMaskFiles, UnsupportedSectionsAndEmptyPartName)
{
    // The MMR section has no counterpart in a region. Both the writer and the reader must refuse
    // it by its kind number, 25, instead of passing over it. The file for the reader is made
    // directly because the writer can't produce it.
    layout("pmsf", {{"CRAM", 4}, {"CRAM_MASK", 4}, {"MMR", 2}});
    design(4);
    auto p1 = region("p1", false);
    EXPECT_INTERNAL_ERROR(p1->write_pmsf(m_device, path("p1.pmsf")), "Unsupported region pr mask section = 25");
    {
        std::unique_ptr<POF_ILAYOUT> l = asm2_pr_load_mask_layout(m_ddb + "/14nm/dev/pmsf_meta.pb");
        l->reset(0);
        std::unique_ptr<POF_ISECTORS> s(pof_get_io_factory()->create_sectors(*l));
        write_sections(*s, path("mmr.pmsf"));
    }
    EXPECT_INTERNAL_ERROR(p1->read_pmsf(m_type, path("mmr.pmsf")), "Unsupported region pr mask section = 25");

    layout("msf", {{"CRAM_MASK", 4}});
    // The stub device points at m_type, so clearing the part name here is seen by the writer.
    m_type.part.clear();
    auto root = region("root", true);
    EXPECT_INTERNAL_ERROR(root->write_mask_file(m_device, path("root.msf")),
                          "Empty Part Name, cannot populate MSF files");
}

// The dumps check the part name again: the device's type device has lost
// it by then.
TEST_F(BuilderMaskFiles, DumpsNeedAPartName)
{
    TEST_TYPE_DEVICE nameless = dev_type_device();
    nameless.part.clear();
    // The mask file's own check of the part name must still succeed, or the error would be the MSF
    // one. The first two requests therefore return the named type device, and the dump code meets
    // the nameless one.
    m_device.later_type = &nameless;
    layout("msf", {{"CRAM_MASK", 4}, {"ERAM_MASK", 1}});
    // The dumps are SOFs, so they need a layout of that kind in addition to the one for the mask
    // file.
    layout("sof", {{"CRAM", 4}, {"ERAM", 1}});
    cfg_set_value("asm2_pr_dump_masks", "on");
    auto root = region("root", true);
    EXPECT_INTERNAL_ERROR(root->write_mask_file(m_device, path("root.msf")),
                          "Empty Part Name, cannot populate mask SOFs");
    cfg_clear_all();
}
