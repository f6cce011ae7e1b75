// The PR mask files of the Brenic region: the image library's legacy mask
// files and partial masks written and read back, their metadata and
// section identifiers, the checks of the reader and the legacy dumps. Over
// a builder-made single-sector Brenic device with the POF-section device.
#include "bitforge/asm2_all_assemble.h"
#include "device/brt_fixture.h"
#include "bitforge/asm2_device.h"
#include "bitforge/asm2_sectors.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_version.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/stub_device.h"
#include "bitmodel/asmm_instance.h"
#include "common/test_dir.h"
#include "common/test_support.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pgmio_pof2.h"
#include "knobfile/knobfile.h"
#include "pathworks/pathworks.h"
#include "regions/mask_files_fixture.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mask_files_test::bytes_of;
using mask_files_test::messages_with_id;
using mask_files_test::pos;
using mask_files_test::read_legacy;

constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;

// Fixture for a region over the single sector at (0, 0). GoogleTest builds a fresh fixture for
// each test, so a test may alter m_type_device or the device's bytes without touching the next
// one. Knobs and recorded messages are process-wide, which is why SetUp clears both.
class LegacyMaskFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg_clear_all();
        msg_clear_recorded();
        asmmdb_get_type_factory_registry()->setup(true, true);
        m_types.reset(brt_types());
        const ASMMDB_ITYPE_DEVICE& type = *m_types->get_device_type(m_types->get_symbols()->get_symbol("brt"));
        // The namespaces come from the sector type itself and are filled in before create_device,
        // so the device is made from a type device that already knows them. Keep this order.
        m_type_device.nspaces = type.get_sector_types().get_type_sector(0, 0)->get_nspaces();
        m_device.reset(m_type_device.create_device());
        m_instance.reset(bitforge_create_iinstance(*m_types));
        m_asmm = m_device->get_asmm_device(m_instance->get_asmm_instance());
    }
    // Tests switch on knobs such as asm2_pr_dump_masks. Clearing them here also covers a test that
    // stops early at a failed ASSERT.
    void TearDown() override { cfg_clear_all(); }

    // Makes a region with its masks already created, since the tests set bits or read files into
    // it straight away. A static region has no PR mask types, only the CRAM and ERAM region masks.
    std::unique_ptr<ASM2_IPR_REGION> region(const std::string& name, bool is_static)
    {
        std::unique_ptr<ASM2_IPR_REGION> r(asm2_pr_region_new(m_asmm->get_type(), name, is_static));
        r->create_masks(*m_asmm);
        return r;
    }

    // Bits of the region masks and of every PR mask type of the region.
    static void own_bits(ASM2_IPR_REGION& r)
    {
        // Bits 0 and 127 are the first and last of the 128-bit CRAM mask, so a round trip that
        // loses either end shows up.
        ASM2_IPR_REGION_SECTOR& s = *r.get_pr_sector(0, 0);
        s.set_bit(pos(CRAM, 0), true);
        s.set_bit(pos(CRAM, 127), true);
        s.set_bit(pos(ERAM, 9), true);
        // The counter moves on with each type, so the types get bits 1, 2, 3 and so on. No two
        // types share a bit number, and a writer or reader that swaps two masks of the same
        // namespace fails the comparison.
        std::uint32_t flat = 1;
        for (ASM2_PR_MASK_TYPE type : r.get_mask_kinds())
            s.set_mask_bit(type, pos(asm2_pr_mask_type_nspace(type), flat++), true);
    }

    // Compares the region masks and then each PR mask type that `a` has. A type present only in
    // `b` would go unnoticed, so pass the region that was written as `a`.
    static void expect_equal_masks(ASM2_IPR_REGION& a, ASM2_IPR_REGION& b)
    {
        ASM2_IPR_REGION_SECTOR& x = *a.get_pr_sector(0, 0);
        ASM2_IPR_REGION_SECTOR& y = *b.get_pr_sector(0, 0);
        EXPECT_EQ(bytes_of(*x.get_mask(CRAM)), bytes_of(*y.get_mask(CRAM)));
        EXPECT_EQ(bytes_of(*x.get_mask(ERAM)), bytes_of(*y.get_mask(ERAM)));
        for (ASM2_PR_MASK_TYPE type : a.get_mask_kinds()) {
            SCOPED_TRACE(type);
            EXPECT_EQ(bytes_of(*x.get_pr_mask(type)), bytes_of(*y.get_pr_mask(type)));
        }
    }

    std::string path(const std::string& name) const { return test_dir::path(name); }

    TEST_TYPE_DEVICE m_type_device = brenic_type_device();
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> m_types;
    std::unique_ptr<ASM2_IDEVICE> m_device;
    std::unique_ptr<ASM2_IINSTANCE> m_instance;
    // Not owned here: a plain pointer obtained from m_device in SetUp.
    ASMM_IDEVICE* m_asmm = nullptr;
};

}  // namespace

TEST_F(LegacyMaskFiles, MaskFileRoundTrip)
{
    auto p1 = region("p1", false);
    own_bits(*p1);
    const std::string file = path("p1.msf");
    ASSERT_TRUE(p1->write_mask_file(*m_device, file));
    EXPECT_TRUE(scratch::has_debug_line("Write mask file " + FIO_PATH(file).fullpath()));

    PGMIO_LEGACY_METADATA metadata;
    PGMIO_LEGACY_MASK_DATA data;
    read_legacy(file, metadata, data);
    EXPECT_EQ(metadata.creator, asm2_get_iversion()->product_version_text());
    EXPECT_EQ(metadata.device, "BRT1");
    EXPECT_EQ(metadata.icd_device, "brt_icd");
    EXPECT_EQ(metadata.icd_version, "v7");
    // No revision data was set on this region, so the comment is "Untitled" and the debug files
    // and both identifier forms are absent.
    EXPECT_EQ(metadata.comment, "Untitled");
    EXPECT_FALSE(metadata.debug_files.has_value());
    EXPECT_FALSE(metadata.pr_bitstream_id32.has_value());
    EXPECT_TRUE(metadata.pr_bitstream_ids64.empty());
    EXPECT_EQ(data.name, "p1");
    // CRAM 2, ERAM 4, then the types 0, 1, 2, 3, 4, 9, 10 by their legacy
    // identifiers 6, 7, 11, 9, 10, 13, 12.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, section] : data.get_sections()) ids.push_back(id);
    // Nine sections: the two region masks plus one for each of the seven PR mask types, listed in
    // ascending identifier order and not in type order.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4, 6, 7, 9, 10, 11, 12, 13}));
    // Pairs of mask type and legacy section identifier. The mapping does not follow the type
    // order: type 2 is stored as 11, type 9 as 13 and type 10 as 12, so each pair is checked
    // against its own mask's width and bytes.
    const std::pair<int, std::uint32_t> identifiers[] = {{0, 6}, {1, 7}, {2, 11}, {3, 9}, {4, 10}, {9, 13}, {10, 12}};
    for (const auto& [type, id] : identifiers) {
        SCOPED_TRACE(type);
        const ASMM_IMASK& mask = *p1->get_pr_sector(0, 0)->get_pr_mask(type);
        EXPECT_EQ(data.find_section(id)->width, mask.get_width());
        EXPECT_EQ(data.find_section(id)->bytes, bytes_of(mask));
    }
    EXPECT_EQ(data.find_section(2)->bytes, bytes_of(*p1->get_pr_sector(0, 0)->get_mask(CRAM)));

    auto ref = region("ref", false);
    // A null result is the normal outcome for a mask file. Success shows in the filled masks and
    // in the region taking over the name stored in the file, "ref" becoming "p1".
    EXPECT_EQ(ref->read_mask_file(m_type_device, file), nullptr);
    expect_equal_masks(*p1, *ref);
    EXPECT_EQ(ref->get_name(), "p1");
    // A complete file must also read back silently; an absent PR mask type would have recorded
    // message 20357.
    EXPECT_TRUE(msg_recorded_messages().empty());
}

TEST_F(LegacyMaskFiles, PartialMaskRoundTrip)
{
    auto p1 = region("p1", false);
    own_bits(*p1);
    PGMIO_IPOF2_MEMORY& cram = *m_device->get_pof2_data()->get_memory(CRAM);
    // Changes the device's own configuration data, not a mask. The partial mask file has to carry
    // these bytes next to the region's masks, and 0x5A is the value looked for after reading.
    cram.get_bytes()[1] = 0x5A;
    const std::string file = path("p1.pmsf");
    ASSERT_TRUE(p1->write_pmsf(*m_device, file));

    auto ref = region("ref", false);
    // Unlike read_mask_file, read_pmsf hands back the configuration sections, and the caller owns
    // them. The masks go into the region in the same call.
    std::unique_ptr<POF_ISECTORS> read(ref->read_pmsf(m_type_device, file));
    auto* view = dynamic_cast<ASM2_SECTORS_DATA*>(read.get());
    ASSERT_NE(view, nullptr);
    const POF_ISECTION& section = *view->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM);
    ASSERT_EQ(section.get_num_bytes(), cram.get_byte_size());
    EXPECT_EQ(section.get_data()[1], 0x5A);
    EXPECT_EQ(view->get_device(), "BRT1");
    expect_equal_masks(*p1, *ref);
    EXPECT_EQ(ref->get_name(), "p1");
}

TEST_F(LegacyMaskFiles, RevisionMetadataAndIdForms)
{
    // The first identifier picks the form. With all ones in its upper half, 0xFFFFFFFF00001234 is
    // stored as the 32-bit value 0x1234 and the following 7 is not written. With 5 first, the
    // whole list is kept as 64-bit values, even though its second entry has all ones in the upper
    // half. Without identifiers both fields stay empty.
    const struct {
        const char* name;
        std::vector<std::uint64_t> ids;
        const char* debug_files;
        std::optional<std::uint32_t> id32;
        std::vector<std::uint64_t> ids64;
    } cases[] = {
        {"none", {}, "", std::nullopt, {}},
        {"id32", {0xFFFFFFFF00001234ull, 7}, "a.stp", 0x1234u, {}},
        {"ids64", {5, 0xFFFFFFFF00000001ull}, "", std::nullopt, {5, 0xFFFFFFFF00000001ull}},
    };
    // One region serves all the cases, so each pass also shows that nothing from the previous
    // revision record lingers, such as the "a.stp" of the second case in the third.
    auto p1 = region("p1", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASM2_BASE_REVISION revision;
        revision.pr_bitstream_ids = c.ids;
        revision.scopewire_debug_files = c.debug_files;
        // The record is passed by address; it is local to the loop body and stays alive until
        // after the write below.
        p1->set_revision_data(&revision);
        const std::string file = path(std::string(c.name) + ".msf");
        ASSERT_TRUE(p1->write_mask_file(*m_device, file));
        PGMIO_LEGACY_METADATA metadata;
        PGMIO_LEGACY_MASK_DATA data;
        read_legacy(file, metadata, data);
        EXPECT_EQ(metadata.pr_bitstream_id32, c.id32);
        EXPECT_EQ(metadata.pr_bitstream_ids64, c.ids64);
        // An empty debug file list is expected as an absent field, not as an empty string.
        if (*c.debug_files)
            EXPECT_EQ(metadata.debug_files, std::optional<std::string>(c.debug_files));
        else
            EXPECT_FALSE(metadata.debug_files.has_value());
    }
}

TEST_F(LegacyMaskFiles, ReaderChecks)
{
    auto p1 = region("p1", false);
    own_bits(*p1);
    // The files below are written through the image library directly, because the region's own
    // writer would not produce a wrong width or leave sections out.
    const PGMIO_ILEGACY_IO& io = pgmio_pof2_get_factory()->get_legacy_io();
    PGMIO_LEGACY_METADATA metadata;
    metadata.device = "BRT1";

    // A CRAM section of another width.
    PGMIO_LEGACY_MASK_DATA narrow;
    narrow.name = "narrow";
    const std::vector<std::uint8_t> zeros(16, 0);
    // Section 2 is CRAM. Its width is given as 64 bits, which is 8 bytes, so the 16-byte buffer is
    // more than enough; the reader expects 128 bits.
    ASSERT_TRUE(narrow.add_section(2, 64, 0, zeros.data()));
    ASSERT_TRUE(io.write(path("narrow.msf"), metadata, narrow));
    auto ref = region("ref", false);
    EXPECT_INTERNAL_ERROR(ref->read_mask_file(m_type_device, path("narrow.msf")),
                          "Inconsistent MSF section CRAM: Expected 128, Read 64.");
    // A refused file leaves the region's name alone: "narrow" was not taken over.
    EXPECT_EQ(ref->get_name(), "ref");

    // Only the region masks: every PR mask type is reported missing.
    PGMIO_LEGACY_MASK_DATA masks_only;
    masks_only.name = "masks only";
    // 16 bytes make the full 128 bits, so this section passes the width check. The pattern 0x11
    // differs from a cleared mask, which proves that the bytes were loaded.
    const std::vector<std::uint8_t> cram(16, 0x11);
    ASSERT_TRUE(masks_only.add_section(2, 128, 0, cram.data()));
    ASSERT_TRUE(io.write(path("old.msf"), metadata, masks_only));
    msg_clear_recorded();
    // Missing PR mask types are reported but do not stop the read: the CRAM mask and the name are
    // still taken from the file.
    EXPECT_EQ(ref->read_mask_file(m_type_device, path("old.msf")), nullptr);
    for (int type : {0, 1, 2, 3, 4, 9, 10})
        EXPECT_TRUE(scratch::has_debug_line("Missing " + std::to_string(type) + " mask in reference PR mask file"))
            << type;
    const std::vector<MSG_RECORD> missing = messages_with_id(20357);
    // One message for each of the seven types. The file has no ERAM section either, and that adds
    // no message with this number.
    ASSERT_EQ(missing.size(), 7u);
    EXPECT_NE(missing[0].text.find(FIO_PATH(path("old.msf")).fullpath()), std::string::npos);
    EXPECT_EQ(bytes_of(*ref->get_pr_sector(0, 0)->get_mask(CRAM)), cram);
    EXPECT_EQ(ref->get_name(), "masks only");
    // The static region has no PR mask types to miss.
    msg_clear_recorded();
    auto root = region("root", true);
    EXPECT_EQ(root->read_mask_file(m_type_device, path("old.msf")), nullptr);
    EXPECT_TRUE(messages_with_id(20357).empty());

    // A file that cannot be opened; a file that is not a mask file.
    msg_clear_recorded();
    // Here a null result does mean failure, accompanied by message 23732, since a successful
    // read_pmsf returns sections.
    EXPECT_EQ(ref->read_pmsf(m_type_device, path("absent.pmsf")), nullptr);
    EXPECT_EQ(messages_with_id(23732).size(), 1u);
    const std::string junk = scratch::write_file("junk.msf", "not a mask file");
    try {
        ref->read_mask_file(m_type_device, junk);
        ADD_FAILURE() << "expected internal error";
    } catch (const INTERNAL_ERROR_STOP& stop) {
        // Only the start of the text is compared, because the reason that follows the path is not
        // fixed by this test. That is why the error is caught by hand.
        const std::string prefix = "Failed to read mask file: " + FIO_PATH(junk).fullpath() + ": ";
        EXPECT_EQ(stop.record.text.substr(0, prefix.size()), prefix);
    }
    EXPECT_EQ(ref->get_name(), "masks only");
}

TEST_F(LegacyMaskFiles, WritersRefuseWhatTheyCannotWrite)
{
    auto p1 = region("p1", false);
    msg_clear_recorded();
    EXPECT_FALSE(p1->write_mask_file(*m_device, path("missing/p1.msf")));
    EXPECT_FALSE(p1->write_pmsf(*m_device, path("missing/p1.pmsf")));
    // The directory "missing" does not exist. Each of the two writers returns false and records
    // one message instead of raising an internal error.
    EXPECT_EQ(messages_with_id(23734).size(), 2u);
    for (const char* name : {"a/b", "a\\b", ""}) {
        SCOPED_TRACE(name);
        FIO_PATH p(path("top"));
        // The name is set as a base name on a finished path. Put into the path string, "a/b" would
        // merely name a file b in a directory a.
        p.set_base_name(name);
        const std::string text = std::string("Partition name \"") + name + "\" cannot be used as a mask file name";
        EXPECT_INTERNAL_ERROR(p1->write_mask_file(*m_device, p.extension("msf")), text);
        EXPECT_INTERNAL_ERROR(p1->write_pmsf(*m_device, p.extension("pmsf")), text);
    }
    // None of the eight attempts above may leave anything behind, neither a file nor the missing
    // directory.
    EXPECT_TRUE(fs::is_empty(test_dir::here()));
    // m_device was created from this type device before the part name was emptied, so the refusal
    // shows that the writer looks at the name when it writes.
    m_type_device.part.clear();
    EXPECT_INTERNAL_ERROR(p1->write_mask_file(*m_device, path("p1.msf")), "Empty Part Name, cannot generate MSF");
}

TEST_F(LegacyMaskFiles, OnlyLegacyTypesHaveIdentifiers)
{
    // A region of another family's mask kinds, written in the legacy form.
    ASMMDB_BUILDER b("varlo");
    b.sector_type("core", IASMMDB::CORE).nspace_2d(IASMMDB::CRAM, 4, 8).nspace_2d(IASMMDB::ERAM, 2, 4);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    // The instance and the device are built over these types, so `db` is declared first and
    // destroyed last.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db(b.build());
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*db));
    std::unique_ptr<ASMM_IDEVICE> device(
        instance->get_value_factory().create_device(db->get_symbols()->get_symbol("one")));
    mask_files_test::STORAGE storage(*device);
    std::unique_ptr<ASM2_IPR_REGION> varlo(asm2_pr_region_new(device->get_type(), "p1", false));
    varlo->create_masks(*device);
    // The legacy writer takes the file-region interface, so the region is cast to it and the
    // writer is called directly, without going through write_mask_file.
    auto* file_region = dynamic_cast<ASM2_PR_FILE_REGION*>(varlo.get());
    ASSERT_NE(file_region, nullptr);
    EXPECT_INTERNAL_ERROR(asm2_pr_write_legacy_file(*file_region, *m_device, path("p1.msf"), false),
                          "Unsupported pr mask id = 5");
}

TEST_F(LegacyMaskFiles, Dumps)
{
    cfg_set_value("asm2_pr_dump_masks", "on");
    auto p1 = region("p1", false);
    own_bits(*p1);
    ASSERT_TRUE(p1->write_mask_file(*m_device, path("p1.msf")));
    // Each row is one dump file, p1.<word>.sof, with the mask type expected in its CRAM and in its
    // ERAM. Type 0 is the only PR mask that lands in ERAM, so "init_ram" has zeros in CRAM and the
    // other type dumps have zeros in ERAM.
    const struct {
        const char* word;
        int cram_type;  // -1: the CRAM mask, -2: zeros
        int eram_type;  // -1: the ERAM mask, -2: zeros
    } dumps[] = {
        {"freeze", 1, -2},     {"freeze_ram", 2, -2}, {"lutram", 3, -2},   {"lutram_prev", 4, -2},
        {"bidir_up", 10, -2},  {"bidir_down", 9, -2}, {"init_ram", -2, 0}, {"mask", -1, -1},
    };
    ASM2_IPR_REGION_SECTOR& s = *p1->get_pr_sector(0, 0);
    // Expected bytes for one namespace: zeros of its full size (16 bytes for CRAM, 4 for ERAM),
    // the region mask, or the mask of the given type.
    const auto expected = [&](int which, std::uint32_t nspace) {
        if (which == -2) return std::vector<std::uint8_t>(nspace == CRAM ? 16 : 4, 0);
        if (which == -1) return bytes_of(*s.get_mask(nspace));
        return bytes_of(*s.get_pr_mask(which));
    };
    for (const auto& d : dumps) {
        SCOPED_TRACE(d.word);
        std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
        std::unique_ptr<PGMIO_IPOF2_DATA> data(pof2->create_data());
        std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(pof2->create_metadata());
        std::string error;
        ASSERT_TRUE(pof2->read(path(std::string("p1.") + d.word + ".sof"), *metadata, *data, nullptr, &error)) << error;
        // A dump holds all six namespaces of the device, not just the two that receive mask bits.
        EXPECT_EQ(data->get_nspaces(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        const PGMIO_IPOF2_MEMORY& cram = *data->get_memory(CRAM);
        const PGMIO_IPOF2_MEMORY& eram = *data->get_memory(ERAM);
        EXPECT_EQ(std::vector<std::uint8_t>(cram.get_bytes(), cram.get_bytes() + cram.get_byte_size()),
                  expected(d.cram_type, CRAM));
        EXPECT_EQ(std::vector<std::uint8_t>(eram.get_bytes(), eram.get_bytes() + eram.get_byte_size()),
                  expected(d.eram_type, ERAM));
        EXPECT_EQ(data->get_memory(IASMMDB::CFF)->get_width(), 32u);
    }
    // The static region: only the mask dump.
    auto root = region("root", true);
    ASSERT_TRUE(root->write_mask_file(*m_device, path("root.msf")));
    EXPECT_TRUE(fs::exists(path("root.mask.sof")));
    // "freeze" stands for all the type dumps: without PR mask types there is nothing to fill them
    // from.
    EXPECT_FALSE(fs::exists(path("root.freeze.sof")));
}

TEST_F(LegacyMaskFiles, DumpsKnowNamespacesUpToMcu)
{
    cfg_set_value("asm2_pr_dump_masks", "on");
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> types(brt_types(true, true));
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*types));
    std::unique_ptr<ASMM_IDEVICE> device(
        instance->get_value_factory().create_device(types->get_symbols()->get_symbol("brt")));
    mask_files_test::STORAGE storage(*device);
    std::unique_ptr<ASM2_IPR_REGION> p1(asm2_pr_region_new(device->get_type(), "p1", false));
    p1->create_masks(*device);
    // The region belongs to the local device, whose types include the HIPI namespace, while
    // m_device remains the fixture's. With dumping on, that namespace ends the write in an
    // internal error.
    EXPECT_INTERNAL_ERROR(p1->write_mask_file(*m_device, path("p1.msf")), "Unknown nspace HIPI");
}
