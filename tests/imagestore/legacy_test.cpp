// The image library's legacy files: mask files with both forms of PR
// bitstream id and sections found by identifier, partial masks with the
// device image, legacy images of the dumps, both SMH writers, refused
// files that fill nothing and writes that fail.
#include "imagestore/pof2_files.h"

#include "common/test_support.h"
#include "imagestore/imagestore_legacy.pb.h"

#include <fstream>
#include <iterator>

using pof2_test::IMAGE;
using pof2_test::TEMP_DIR;

namespace {

const PGMIO_ILEGACY_IO& io() { return pgmio_pof2_get_factory()->get_legacy_io(); }
const PGMIO_ISMH_WRITER& smh() { return pgmio_pof2_get_factory()->get_smh_writer(); }

// Uses the 64-bit form of the PR bitstream ids. A test that wants the 32-bit form sets it on its
// own copy, since a file with both forms is refused.
PGMIO_LEGACY_METADATA sample_metadata()
{
    PGMIO_LEGACY_METADATA md;
    md.creator = "Fenwyx 1.0";
    md.device = "BR20F17A";
    md.icd_device = "br20_icd";
    md.icd_version = "v1.3";
    md.comment = "Untitled";
    md.debug_files = "top_u1.debug";
    md.set_pr_bitstream_ids({3, 5});
    return md;
}

// CRAM (2) of 12 bits and a PR mask section 6 of 3 bits.
PGMIO_LEGACY_MASK_DATA sample_masks()
{
    PGMIO_LEGACY_MASK_DATA mask;
    mask.name = "top.u1";
    // Bytes are the bit count rounded up: 12 bits take 2 bytes and 3 bits take 1. The tests below
    // rely on section 2 coming first and section 6 second.
    const std::uint8_t cram[] = {0xA5, 0x0F};
    const std::uint8_t freeze[] = {0x05};
    EXPECT_TRUE(mask.add_section(2, 12, 0, cram));
    EXPECT_TRUE(mask.add_section(6, 3, 0, freeze));
    return mask;
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, so a failed write shows up in the
    // comparison or parse that follows.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a reader opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST(LegacyMaskData, SectionsByIdentifier)
{
    PGMIO_LEGACY_MASK_DATA mask = sample_masks();
    const std::uint8_t byte[] = {1, 2};
    EXPECT_FALSE(mask.add_section(2, 8, 0, byte));  // held
    EXPECT_FALSE(mask.add_section(9, 0, 0, byte));  // no bits
    EXPECT_FALSE(mask.add_section(9, 8, 1, byte));  // reserved not 0
    // The array has 2 bytes and the claimed width is far larger, so the width has to be refused
    // before the bytes are read.
    EXPECT_FALSE(mask.add_section(9, PGMIO_LEGACY_MASK_DATA::kMaxWidth + 1, 0, byte));
    ASSERT_TRUE(mask.find_section(2));
    EXPECT_EQ(mask.find_section(2)->width, 12u);
    EXPECT_EQ(mask.find_section(2)->bytes, (std::vector<std::uint8_t>{0xA5, 0x0F}));
    EXPECT_EQ(mask.find_section(4), nullptr);
    // The four refused calls have left no section behind.
    EXPECT_EQ(mask.get_sections().size(), 2u);
}

TEST(LegacyMaskFile, RoundTripOfBothIdFormsAndSections)
{
    TEMP_DIR dir;
    PGMIO_LEGACY_MASK_DATA mask = sample_masks();
    // The first pass writes two 64-bit ids and a debug file list, the second a single 32-bit id
    // and no list. Both use the same path, so the second write also replaces an existing file.
    for (bool id32 : {false, true}) {
        SCOPED_TRACE(id32);
        PGMIO_LEGACY_METADATA md = sample_metadata();
        if (id32) {
            // Takes the place of the ids 3 and 5 from the sample; had they stayed, the read below
            // would be refused for holding both forms.
            md.set_pr_bitstream_id(0x12);
            // An absent value has to come back absent, not as an empty text, which the comparison
            // of the optionals below checks.
            md.debug_files.reset();
        }
        const std::string path = dir.file("r.msf");
        std::string error;
        ASSERT_TRUE(io().write(path, md, mask, &error)) << error;
        PGMIO_LEGACY_METADATA back;
        PGMIO_LEGACY_MASK_DATA back_mask;
        ASSERT_TRUE(io().read(path, back, back_mask, &error)) << error;
        EXPECT_EQ(back.creator, md.creator);
        EXPECT_EQ(back.device, "BR20F17A");
        EXPECT_EQ(back.icd_device, md.icd_device);
        EXPECT_EQ(back.icd_version, md.icd_version);
        EXPECT_EQ(back.comment, "Untitled");
        EXPECT_EQ(back.debug_files, md.debug_files);
        EXPECT_EQ(back.pr_bitstream_id32, md.pr_bitstream_id32);
        EXPECT_EQ(back.pr_bitstream_ids64, md.pr_bitstream_ids64);
        EXPECT_EQ(back_mask.name, "top.u1");
        // Stops the test here if the section is missing, as the next line dereferences the
        // pointer.
        ASSERT_TRUE(back_mask.find_section(6));
        EXPECT_EQ(back_mask.find_section(6)->bytes, std::vector<std::uint8_t>{0x05});
        EXPECT_EQ(back_mask.find_section(2)->bytes, (std::vector<std::uint8_t>{0xA5, 0x0F}));
    }
}

TEST(LegacyMaskFile, PartialMaskCarriesTheDeviceImage)
{
    TEMP_DIR dir;
    IMAGE image({{IASMMDB::CRAM, 16, 2, 1, 0x00}, {IASMMDB::ERAM, 3, 3, 1, 0x00}}, "BR20F17A");
    // CRAM is 16 x 2 = 32 bits, so index 3 is its last byte and a shortened copy would be noticed.
    image.data->get_memory(IASMMDB::CRAM)->get_bytes()[3] = 0x7E;
    const std::string path = dir.file("r.pmsf");
    std::string error;
    ASSERT_TRUE(io().write_partial(path, sample_metadata(), *image.data, sample_masks(), &error)) << error;

    // Starts without memories, because read_partial refuses a data object that already has a
    // layout.
    IMAGE back;
    PGMIO_LEGACY_MASK_DATA mask;
    ASSERT_TRUE(io().read_partial(path, *back.metadata, *back.data, mask, &error)) << error;
    EXPECT_EQ(back.data->get_nspaces(), (std::vector<std::uint32_t>{IASMMDB::CRAM, IASMMDB::ERAM}));
    // The reader closes the layout itself; the caller does not call finish_layout.
    EXPECT_TRUE(back.data->is_layout_finished());
    EXPECT_EQ(back.data->get_memory(IASMMDB::CRAM)->get_bytes()[3], 0x7E);
    // ERAM is 3 x 3 = 9 bits, so its width has to come from the file and cannot be worked out from
    // its 2 bytes.
    EXPECT_EQ(back.data->get_memory(IASMMDB::ERAM)->get_data_width(), 3u);
    EXPECT_EQ(back.metadata->get_device(), "BR20F17A");
    EXPECT_EQ(back.metadata->get_comment(), "Untitled");
    EXPECT_EQ(back.metadata->get_debug().first, "top_u1.debug");
    EXPECT_EQ(mask.name, "top.u1");
    EXPECT_EQ(mask.get_sections().size(), 2u);

    // A mask file is not a partial mask, nor the other way round.
    PGMIO_LEGACY_METADATA md;
    EXPECT_FALSE(io().read(path, md, mask, &error));
    // The message quotes the format found in the file's header, here that of a partial mask.
    EXPECT_EQ(error, "the file is not a mask file (format \"FWXPMSK\")");
    // A data object with a layout is refused.
    EXPECT_FALSE(io().read_partial(path, *back.metadata, *back.data, mask, &error));
    EXPECT_EQ(error, "the data object already has a layout");
}

TEST(LegacyMaskFile, RejectedFilesFillNothing)
{
    TEMP_DIR dir;
    const std::string good = dir.file("good.msf");
    ASSERT_TRUE(io().write(good, sample_metadata(), sample_masks()));
    imagestore_pb::LEGACY_FILE file;
    ASSERT_TRUE(file.ParseFromString(file_bytes(good)));
    // Each edit works on a fresh copy of the good file, so a case has just its own fault. The
    // partial form of serializing is needed because some edits remove a required part, which the
    // plain form does not accept.
    auto changed = [&file](auto edit) {
        imagestore_pb::LEGACY_FILE f = file;
        edit(f);
        return f.SerializePartialAsString();
    };
    // Each reason is compared in full, so a case cannot pass by being refused for something else.
    // Section 0 of the file is the 12-bit section 2, and section 1 is the 3-bit section 6.
    const struct {
        const char* name;
        std::string contents;
        std::string reason;
    } cases[] = {
        {"empty", "", "the contents are not a mask file"},
        {"truncated", file_bytes(good).substr(0, 20), "the contents are not a mask file"},
        {"no mask data", changed([](auto& f) { f.clear_mask_data(); }), "the contents are not a mask file"},
        {"bad version", changed([](auto& f) { f.mutable_header()->set_version(9); }), "unsupported version 9"},
        {"both id forms", changed([](auto& f) { f.mutable_metadata()->set_pr_bitstream_id32(1); }),
         "the metadata holds a 32-bit and 64-bit PR bitstream ids"},
        {"section twice", changed([](auto& f) { *f.mutable_mask_data()->add_section() = f.mask_data().section(0); }),
         "mask section 2 appears twice"},
        {"reserved", changed([](auto& f) { f.mutable_mask_data()->mutable_section(1)->set_reserved(4); }),
         "mask section 6 has reserved value 4, expected 0"},
        {"no width", changed([](auto& f) { f.mutable_mask_data()->mutable_section(1)->set_width(0); }),
         "mask section 6 has width 0"},
        {"short bytes", changed([](auto& f) { f.mutable_mask_data()->mutable_section(0)->set_bytes("x"); }),
         "mask section 2 holds 1 bytes, its 12 bits need 2"},
        {"memories in a mask file",
         changed([](auto& f) {
             // The memory is well formed in itself, 8 bits in 1 byte under its right name, so the
             // refusal comes from the kind of file.
             auto* m = f.add_memories();
             m->set_nspace(2);
             m->set_name("CRAM");
             m->set_dimension(1);
             m->set_width(8);
             m->set_flags(0);
             m->set_bytes("x");
         }),
         "a mask file holds no image memories"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.msf");
        write_bytes(path, c.contents);
        PGMIO_LEGACY_METADATA md;
        // Marks the output objects beforehand. The reader has to check the whole file before it
        // stores anything, or these values would be lost.
        md.creator = "kept";
        PGMIO_LEGACY_MASK_DATA mask;
        mask.name = "kept";
        std::string error;
        EXPECT_FALSE(io().read(path, md, mask, &error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(md.creator, "kept");
        EXPECT_EQ(mask.name, "kept");
        EXPECT_TRUE(mask.get_sections().empty());
    }
    // A partial mask with a bad memory fills no data.
    IMAGE image({{IASMMDB::CRAM, 8, 1, 1, 0x00}}, "P");
    const std::string partial = dir.file("p.pmsf");
    ASSERT_TRUE(io().write_partial(partial, sample_metadata(), *image.data, sample_masks()));
    imagestore_pb::LEGACY_FILE pf;
    ASSERT_TRUE(pf.ParseFromString(file_bytes(partial)));
    // Changes the name and leaves the namespace at 2, so the two no longer agree. The required
    // fields are still set, so plain serializing works below.
    pf.mutable_memories(0)->set_name("ERAM");
    write_bytes(partial, pf.SerializeAsString());
    IMAGE target;
    PGMIO_LEGACY_MASK_DATA mask;
    std::string error;
    EXPECT_FALSE(io().read_partial(partial, *target.metadata, *target.data, mask, &error));
    EXPECT_EQ(error, "memory of namespace 2 is named \"ERAM\", expected \"CRAM\"");
    EXPECT_TRUE(target.data->get_nspaces().empty());
    // The metadata of this file is good, yet it must not be handed over when a memory is refused.
    EXPECT_EQ(target.metadata->get_device(), "");
}

TEST(LegacyImage, SectionsOfNamespacesZeroToFive)
{
    TEMP_DIR dir;
    PGMIO_LEGACY_IMAGE image;
    EXPECT_TRUE(image.add_section_1d(IASMMDB::OPTION, 32));
    EXPECT_TRUE(image.add_section_2d(IASMMDB::CRAM, 16, 4));
    // Namespace 6 is the first one past the range. The next call is refused because CRAM is
    // already held, even though it asks for another dimension.
    EXPECT_FALSE(image.add_section_1d(6, 8));
    EXPECT_FALSE(image.add_section_1d(IASMMDB::CRAM, 8));
    // The section is 16 x 4 bits, 8 bytes, so index 2 lies inside it.
    image.get_section(IASMMDB::CRAM)->get_bytes()[2] = 0x3C;
    const std::string path = dir.file("r.freeze.sof");
    ASSERT_TRUE(io().write_image(path, image));
    IMAGE back;
    // Read back through the ordinary POF2 reader and not the legacy one, so a legacy image has to
    // be a file that this reader accepts. An empty string means success.
    EXPECT_EQ(back.read(path), "");
    EXPECT_EQ(back.data->get_nspaces(), (std::vector<std::uint32_t>{IASMMDB::OPTION, IASMMDB::CRAM}));
    EXPECT_EQ(back.data->get_memory(IASMMDB::CRAM)->get_bytes()[2], 0x3C);
}

TEST(SmhWriter, RawBytesAndTheRegionForm)
{
    TEMP_DIR dir;
    const std::string base = dir.file("design");
    EXPECT_EQ(smh().get_path(base), base + ".smh");
    // Ends in a zero byte to show that the writer goes by the given length and does not stop at a
    // terminator.
    const std::uint8_t raw[] = {1, 2, 3, 0};
    ASSERT_TRUE(smh().write(base, raw, sizeof raw));
    // The explicit length 4 keeps the last zero byte in the expected string; the same holds for
    // the region bytes below.
    EXPECT_EQ(file_bytes(base + ".smh"), std::string("\x01\x02\x03\x00", 4));

    PGMIO_SMH_HEADER header{"Fenwyx", "BR20F17A", "br20_icd", "v1.3", "Untitled"};
    IMAGE image({{IASMMDB::CRAM, 16, 2, 1, 0x00}}, "BR20F17A");
    // The argument is the number of regions the list can take, which is why the third add is
    // refused.
    PGMIO_SMH_REGION_LIST regions(2);
    // A region mask covers the whole memory: 16 x 2 bits are 4 bytes.
    const std::uint8_t mask0[] = {0xFF, 0x00, 0x0F, 0xF0};
    const std::uint8_t mask1[] = {0x00, 0x01, 0x00, 0x80};
    EXPECT_TRUE(regions.add(IASMMDB::CRAM, 16, 2, 0, mask0));
    EXPECT_TRUE(regions.add(IASMMDB::CRAM, 16, 2, 7, mask1));
    EXPECT_FALSE(regions.add(IASMMDB::CRAM, 16, 2, 8, mask1));  // full
    // This form replaces the raw file written above at the same path. It returns the sensitivity
    // ID, with one value set aside to mean failure.
    const std::uint32_t id = smh().write(base, header, *image.data, regions);
    EXPECT_NE(id, PGMIO_ISMH_WRITER::kNoSensitivityId);
    imagestore_pb::SMH_FILE file;
    ASSERT_TRUE(file.ParseFromString(file_bytes(base + ".smh")));
    EXPECT_EQ(file.part(), "BR20F17A");
    EXPECT_EQ(file.design(), "Untitled");
    ASSERT_EQ(file.region_size(), 2);
    EXPECT_EQ(file.region(1).region_id(), 7);
    EXPECT_EQ(file.region(1).bytes(), std::string("\x00\x01\x00\x80", 4));
    ASSERT_EQ(file.image_layout_size(), 1);
    EXPECT_EQ(file.image_layout(0).add_width(), 2u);
    // The file describes the memory's dimensions but leaves out its contents.
    EXPECT_TRUE(file.image_layout(0).bytes().empty());
    // The same input gives the same ID; a changed region another.
    EXPECT_EQ(smh().write(base, header, *image.data, regions), id);
    // Differs from the first list in the number of regions as well as in the mask of region 7.
    PGMIO_SMH_REGION_LIST other(1);
    EXPECT_TRUE(other.add(IASMMDB::CRAM, 16, 2, 7, mask0));
    EXPECT_NE(smh().write(base, header, *image.data, other), id);
}

TEST(SmhWriter, FailedWritesAnswerFalseAndAllOnes)
{
    TEMP_DIR dir;
    // The parent folders do not exist, and the writers are expected to fail and not to create
    // them.
    const std::string base = dir.file("no/such/folder/design");
    const std::uint8_t raw[] = {1};
    std::string error;
    EXPECT_FALSE(smh().write(base, raw, 1, &error));
    EXPECT_FALSE(error.empty());
    IMAGE image({{IASMMDB::CRAM, 8, 1, 1, 0x00}}, "P");
    // This form has no bool to return, so the failure is told by the reserved ID.
    EXPECT_EQ(smh().write(base, PGMIO_SMH_HEADER{}, *image.data, PGMIO_SMH_REGION_LIST(0), &error),
              PGMIO_ISMH_WRITER::kNoSensitivityId);
    EXPECT_FALSE(io().write(dir.file("no/such/x.msf"), sample_metadata(), sample_masks(), &error));
    // After three failed writes there is neither a folder nor a leftover temporary file.
    EXPECT_TRUE(dir.names().empty());
}
