// The image library's POF2 objects: memories, metadata, the file format's
// round trip, the reader's refusals and the writer's failures.
#include "imagestore/pof2_files.h"

#include "common/test_support.h"
#include "imagestore/imagestore.pb.h"

#include <fstream>

using pof2_test::IMAGE;
using pof2_test::TEMP_DIR;
using pof2_test::TEST_LEGACY;

namespace {

// OPTION 64 bits, CRAM 16 x 8, ERAM 3 x 3 (9 bits: a partial last byte).
IMAGE sample_image()
{
    // The memories take 8, 16 and 2 bytes. In the file they stand at index 0, 1 and 2 with
    // namespaces 0, 2 and 4, which the refusal cases below count on.
    IMAGE image({{IASMMDB::OPTION, 64, 0, 1, 0x00}, {IASMMDB::CRAM, 16, 8, 0x601, 0x00}, {IASMMDB::ERAM, 3, 3, 1, 0x00}},
                "BR20F17A");
    std::uint8_t* cram = image.data->get_memory(IASMMDB::CRAM)->get_bytes();
    // Gives 16 different bytes, so a shifted or swapped byte is noticed: 3 for i = 0, 241 for i =
    // 14, and 258 cut down to 2 for i = 15.
    for (std::uint32_t i = 0; i < 16; ++i) cram[i] = static_cast<std::uint8_t>(i * 17 + 3);
    // Index 1 is the partial last byte, which holds the ninth bit; a size rounded down would lose
    // it.
    image.data->get_memory(IASMMDB::ERAM)->get_bytes()[1] = 0x01;
    image.data->get_memory(IASMMDB::OPTION)->get_bytes()[7] = 0x80;
    PGMIO_IPOF2_METADATA& m = *image.metadata;
    m.set_creator("creator 1");
    m.set_icd_device("br20_icd");
    m.set_icd_version("v1.3");
    m.set_comment("comment");
    // Negative, so that losing the sign in the file would show.
    m.set_pofid(-42);
    m.set_debug("debug text", "a.stp,b.stp");
    m.set_encrypted_ip("ip text", "core1,core2");
    m.set_project_hash("hash");
    m.set_extra_number(7);
    return image;
}

// The partial form also takes messages from which a required part was removed, as the refusal
// cases need.
std::string serialized(const imagestore_pb::POF2_FILE& file) { return file.SerializePartialAsString(); }

imagestore_pb::POF2_FILE parsed_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    imagestore_pb::POF2_FILE file;
    // An ASSERT cannot be used in a function that returns a value, so after a failure the test
    // goes on with whatever was parsed.
    EXPECT_TRUE(file.ParseFromIstream(&in));
    return file;
}

}  // namespace

TEST(Pof2Data, MemoriesAndTheirNumbers)
{
    IMAGE image;
    PGMIO_IPOF2_DATA& data = *image.data;
    ASSERT_TRUE(data.add_memory_2d(IASMMDB::CRAM, 16, 8, 0x601, 0));
    PGMIO_IPOF2_MEMORY* cram = data.get_memory(IASMMDB::CRAM);
    // Kept to check below that adding another memory does not move the bytes of this one; callers
    // may hold such pointers while the layout grows.
    const std::uint8_t* bytes = cram->get_bytes();
    ASSERT_TRUE(data.add_memory_1d(IASMMDB::OPTION, 36, 1, 0));
    // Refused: a namespace held twice or outside 0 .. 17, no bits, too
    // many bits, another mode.
    EXPECT_FALSE(data.add_memory_1d(IASMMDB::CRAM, 8, 1, 0));
    EXPECT_FALSE(data.add_memory_1d(18, 8, 1, 0));
    EXPECT_FALSE(data.add_memory_1d(IASMMDB::CFF, 0, 1, 0));
    // The product is 2 to the power of 32, which would wrap to 0 in 32 bits.
    EXPECT_FALSE(data.add_memory_2d(IASMMDB::ERAM, 0x10000, 0x10000, 1, 0));
    EXPECT_FALSE(data.add_memory_1d(IASMMDB::CFF, 8, 1, 1));
    // A refused finish leaves the layout open, so the next call can still close it.
    EXPECT_FALSE(data.finish_layout(1));
    EXPECT_TRUE(data.finish_layout(0));
    // Namespace and width are acceptable here; the call fails because the layout is finished.
    EXPECT_FALSE(data.add_memory_1d(IASMMDB::CFF, 8, 1, 0));

    // CRAM was added first, yet the namespaces come in ascending order.
    EXPECT_EQ(data.get_nspaces(), (std::vector<std::uint32_t>{IASMMDB::OPTION, IASMMDB::CRAM}));
    EXPECT_EQ(data.get_memory(IASMMDB::CFF), nullptr);
    EXPECT_EQ(cram->get_bytes(), bytes);  // in place
    EXPECT_EQ(cram->get_first_number(), IASMMDB::CRAM);
    EXPECT_EQ(cram->get_name(), "CRAM");
    // For two dimensions the size is the product, 16 x 8 = 128 bits, or 16 bytes.
    EXPECT_EQ(cram->get_size_number(), 128);
    EXPECT_EQ(cram->get_byte_size(), 16u);
    EXPECT_EQ(cram->get_second_number(), 0x601);
    EXPECT_EQ(cram->get_dimension(), 2u);
    EXPECT_EQ(cram->get_data_width(), 16u);
    EXPECT_EQ(cram->get_add_width(), 8u);
    const PGMIO_IPOF2_MEMORY& option = *data.get_memory(IASMMDB::OPTION);
    EXPECT_EQ(option.get_size_number(), 36);
    // 36 bits are rounded up to 5 bytes.
    EXPECT_EQ(option.get_byte_size(), 5u);
    EXPECT_EQ(option.get_width(), 36u);
    // A new memory starts out as zeros.
    for (std::uint32_t i = 0; i < option.get_byte_size(); ++i) EXPECT_EQ(option.get_bytes()[i], 0);
}

TEST(Pof2File, RoundTripOfMemoriesMetadataAndLegacyValues)
{
    TEMP_DIR dir;
    IMAGE image = sample_image();
    TEST_LEGACY legacy;
    legacy.set_legacy_number(12);
    legacy.set_legacy_flag(0xA5);
    const std::string path = dir.file("image.pof");
    ASSERT_TRUE(image.write(path, &legacy));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"image.pof"});  // no temporary file left

    IMAGE back;
    TEST_LEGACY read_legacy;
    ASSERT_EQ(back.read(path, &read_legacy), "");
    EXPECT_TRUE(back.data->is_layout_finished());
    // Has to stop the test on a difference, because the loop dereferences the memory of each
    // namespace in both images.
    ASSERT_EQ(back.data->get_nspaces(), image.data->get_nspaces());
    for (std::uint32_t nspace : image.data->get_nspaces()) {
        SCOPED_TRACE(nspace);
        const PGMIO_IPOF2_MEMORY& a = *image.data->get_memory(nspace);
        const PGMIO_IPOF2_MEMORY& b = *back.data->get_memory(nspace);
        EXPECT_EQ(b.get_name(), a.get_name());
        EXPECT_EQ(b.get_size_number(), a.get_size_number());
        EXPECT_EQ(b.get_second_number(), a.get_second_number());
        EXPECT_EQ(b.get_dimension(), a.get_dimension());
        EXPECT_EQ(b.get_width(), a.get_width());
        EXPECT_EQ(b.get_data_width(), a.get_data_width());
        EXPECT_EQ(b.get_add_width(), a.get_add_width());
        // Compares whole contents, including the partial last byte of ERAM.
        EXPECT_EQ(std::vector<std::uint8_t>(b.get_bytes(), b.get_bytes() + b.get_byte_size()),
                  std::vector<std::uint8_t>(a.get_bytes(), a.get_bytes() + a.get_byte_size()));
    }
    const PGMIO_IPOF2_METADATA& m = *back.metadata;
    EXPECT_EQ(m.get_creator(), "creator 1");
    EXPECT_EQ(m.get_device(), "BR20F17A");
    EXPECT_EQ(m.get_icd_device(), "br20_icd");
    EXPECT_EQ(m.get_icd_version(), "v1.3");
    EXPECT_EQ(m.get_comment(), "comment");
    EXPECT_EQ(m.get_pofid(), -42);
    EXPECT_EQ(m.get_debug(), (PGMIO_POF2_TEXT_PAIR{"debug text", "a.stp,b.stp"}));
    EXPECT_EQ(m.get_encrypted_ip(), (PGMIO_POF2_TEXT_PAIR{"ip text", "core1,core2"}));
    EXPECT_EQ(m.get_project_hash(), "hash");
    EXPECT_EQ(m.get_extra_number(), 7);
    // The flag is set by the setters alone, so it proves that the reader passed the values on and
    // did not leave the defaults.
    EXPECT_TRUE(read_legacy.defined);
    EXPECT_EQ(read_legacy.number, 12);
    EXPECT_EQ(read_legacy.flag, 0xA5);

    // Written without a legacy object: the file has none, a given legacy
    // object is left alone. Writing again replaces the file.
    ASSERT_TRUE(image.write(path));
    EXPECT_FALSE(parsed_file(path).has_legacy());
    IMAGE again;
    TEST_LEGACY untouched;
    ASSERT_EQ(again.read(path, &untouched), "");
    EXPECT_FALSE(untouched.defined);
    // A data object that already has a layout is not filled.
    EXPECT_EQ(again.read(path), "the data object already has a layout");
}

// Files the reader refuses, each made from a good file with one fault; the
// objects it was given stay as they were.
TEST(Pof2File, RejectedFilesFillNothing)
{
    TEMP_DIR dir;
    IMAGE image = sample_image();
    TEST_LEGACY legacy;
    // The good file carries legacy values, so a reader that handed them over before finding the
    // fault would be caught by the check on target_legacy.
    legacy.set_legacy_number(3);
    const std::string good = dir.file("good.pof");
    ASSERT_TRUE(image.write(good, &legacy));
    const imagestore_pb::POF2_FILE file = parsed_file(good);
    const std::string bytes = serialized(file);

    // Copies the good file for each edit, so the faults do not add up.
    auto changed = [&file](auto edit) {
        imagestore_pb::POF2_FILE f = file;
        edit(f);
        return serialized(f);
    };
    // Reasons are compared word for word. For the huge dimensions, 16 x 0x40000000 is 17179869184
    // bits, which would wrap to 0 in 32 bits; the limit 2147483640 is the largest multiple of 8
    // that a signed 32-bit number holds. A legacy flag of 256 would turn into 0 if it were simply
    // cut to a byte.
    const struct {
        const char* name;
        std::string contents;
        std::string reason;
    } cases[] = {
        {"empty", "", "the contents are not a programming object file"},
        {"garbage", "not a programming object file at all", "the contents are not a programming object file"},
        {"truncated", bytes.substr(0, bytes.size() - 5), "the contents are not a programming object file"},
        {"no header", changed([](auto& f) { f.clear_header(); }), "the contents are not a programming object file"},
        {"bad format", changed([](auto& f) { f.mutable_header()->set_format("FWXSECT1"); }),
         "the file is not a programming object file (format \"FWXSECT1\")"},
        {"bad version", changed([](auto& f) { f.mutable_header()->set_version(2); }), "unsupported version 2"},
        {"unknown namespace", changed([](auto& f) { f.mutable_memories(0)->set_nspace(18); }),
         "unknown namespace 18"},
        {"namespace twice", changed([](auto& f) { *f.add_memories() = f.memories(0); }),
         "memory of namespace 0 appears twice"},
        {"wrong name", changed([](auto& f) { f.mutable_memories(1)->set_name("ERAM"); }),
         "memory of namespace 2 is named \"ERAM\", expected \"CRAM\""},
        {"oversized memory", changed([](auto& f) { f.mutable_memories(1)->mutable_bytes()->append(1, '\0'); }),
         "memory of namespace 2 holds 17 bytes, its 128 bits need 16"},
        {"short memory", changed([](auto& f) { f.mutable_memories(2)->mutable_bytes()->resize(1); }),
         "memory of namespace 4 holds 1 bytes, its 9 bits need 2"},
        {"huge dimensions", changed([](auto& f) { f.mutable_memories(1)->set_add_width(0x40000000); }),
         "memory of namespace 2 has 17179869184 bits, more than 2147483640"},
        {"no bits", changed([](auto& f) { f.mutable_memories(0)->set_width(0); }), "memory of namespace 0 has no bits"},
        {"dimension 3", changed([](auto& f) { f.mutable_memories(0)->set_dimension(3); }),
         "memory of namespace 0 has dimension 3"},
        {"mixed dimensions", changed([](auto& f) { f.mutable_memories(0)->set_add_width(4); }),
         "memory of namespace 0 mixes dimensions"},
        {"wide legacy flag", changed([](auto& f) { f.mutable_legacy()->set_flag(256); }),
         "the legacy flag 256 does not fit a byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.pof");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
        IMAGE target;
        // The creator is set beforehand and the device left empty: the first shows that nothing
        // was overwritten, the second that nothing was added.
        target.metadata->set_creator("kept");
        TEST_LEGACY target_legacy;
        EXPECT_EQ(target.read(path, &target_legacy), c.reason);
        EXPECT_TRUE(target.data->get_nspaces().empty());
        EXPECT_FALSE(target.data->is_layout_finished());
        EXPECT_EQ(target.metadata->get_creator(), "kept");
        EXPECT_EQ(target.metadata->get_device(), "");
        EXPECT_FALSE(target_legacy.defined);
    }
    IMAGE missing;
    EXPECT_EQ(missing.read(dir.file("missing.pof")), "the file cannot be opened");
}

TEST(Pof2File, UnwritablePathsAnswerFalseAndLeaveNothing)
{
    TEMP_DIR dir;
    IMAGE image = sample_image();
    std::string error;
    // Calls the POF2 object directly, because IMAGE::write reports a failed write as a test
    // failure.
    EXPECT_FALSE(image.pof2->write(dir.file("no/such/folder/x.pof"), *image.metadata, *image.data, nullptr, &error));
    EXPECT_NE(error.find("no file can be created in"), std::string::npos) << error;
    // A folder in the way of the target is refused by name.
    std::filesystem::create_directories(dir.file("taken.pof/inside"));
    EXPECT_FALSE(image.pof2->write(dir.file("taken.pof"), *image.metadata, *image.data, nullptr, &error));
    EXPECT_NE(error.find("taken.pof"), std::string::npos) << error;
    // Just the folder itself is listed, so no temporary file was left beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.pof"});
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.pof")));
}

TEST(Pof2Query, MetadataViewOverThePof2Metadata)
{
    IMAGE image = sample_image();
    // The query gives a view that is const; the cast allows the setters to be tried further down.
    POF_IMETADATA2& view = const_cast<POF_IMETADATA2&>(*image.pof2->query(*image.metadata, *image.data));
    EXPECT_EQ(view.get_creator(), "creator 1");
    EXPECT_EQ(view.get_device(), "BR20F17A");
    EXPECT_EQ(view.get_icd_version(), "v1.3");
    EXPECT_EQ(view.get_comment(), "comment");
    // The view returns the number unsigned, so -42 reads as 4294967254.
    EXPECT_EQ(view.get_pofid(), static_cast<std::uint32_t>(-42));
    EXPECT_EQ(view.get_debug_text(), "debug text");
    EXPECT_EQ(view.get_ip_text(), "ip text");
    EXPECT_EQ(view.get_project_hash(), "hash");
    // The view's option number is the extra number of the POF2 metadata.
    EXPECT_EQ(view.get_option_number(), 7);
    // This number, the tag and the sections were not set by the sample; the view answers them with
    // fixed defaults.
    EXPECT_EQ(view.get_number(), -1);
    EXPECT_EQ(view.get_tag(), "");
    EXPECT_EQ(view.get_vsections().size(), 0u);
    // A live view: setters reach the POF2 metadata.
    view.set_title("new comment");
    EXPECT_EQ(image.metadata->get_comment(), "new comment");
    view.set_debug_text("new debug");
    // Setting the text through the view replaces the first half of the pair and keeps the second.
    EXPECT_EQ(image.metadata->get_debug(), (PGMIO_POF2_TEXT_PAIR{"new debug", "a.stp,b.stp"}));
    // Setters for values that POF2 metadata has no place for raise an internal error, so the value
    // is not dropped silently.
    EXPECT_INTERNAL_ERROR(view.set_tag("SOF_1"), "not held by POF2 metadata");
    EXPECT_INTERNAL_ERROR(view.clear_vsections(), "not held by POF2 metadata");
}
