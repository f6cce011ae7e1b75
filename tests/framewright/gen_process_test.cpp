// Processing and outputs of a generator: all blocks, single blocks, the
// text dump, golden images, sizes, fresh copies and the slots of later work.
#include "common/test_support.h"
#include "common/write_faults.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/fbgen_vl_top_bitstream.h"
#include "gen_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

using namespace gen_fixture;

namespace {

// A file that cannot be opened gives an empty string and no error, so a check that some text is
// absent would also pass on a missing file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(GenProcess, AllBlocksOfTheClassicSample)
{
    auto gen = classic();
    ASSERT_TRUE(gen->do_all_blocks());
    // SYNC1 4, OPTION_BITS 16 + CRC 4, IOCSR 5 x 44, PAD1 8, CRAM 3444
    // (three frames S4-coded), ERAM 4 x 28 + end sequence 84 + CONFIG_DONE
    // 8, padding 20 (16 - (3444 + 204) % 16 + 4).
    EXPECT_EQ(gen->bt_size(), 3920u);
    // IOCSR has 5 frames of 44 bytes, which is its share of 220 in the total. A dynamic block
    // without frames, such as POSTAMBLE, adds nothing.
    EXPECT_EQ(dblock(*gen, "IOCSR")->get_number_of_frames(), 5u);
    EXPECT_EQ(dblock(*gen, "CRAM")->get_number_of_frames(), 104u);
    EXPECT_EQ(dblock(*gen, "ERAM")->get_number_of_frames(), 4u);
    EXPECT_EQ(dblock(*gen, "DYN_OB_PAD")->get_number_of_frames(), 1u);
    EXPECT_EQ(dblock(*gen, "POSTAMBLE")->get_number_of_frames(), 0u);
    EXPECT_EQ(dblock(*gen, "ESRAM_BBUS")->get_number_of_frames(), 0u);
    // PAD1 counts the words of the CRAM, ERAM and padding blocks.
    BYTE link[8] = {};
    // The link word can be right only after the blocks that it counts have their final size: (3444
    // + 204 + 20) / 4 is 917 words.
    gen->get_block("PAD1", false)->read_block_data(link);
    EXPECT_EQ(fbgen_get_le32(link), (3444u + 204 + 20) / 4);
    EXPECT_TRUE(gen->do_block("DYN_OB_PAD"));
    EXPECT_TRUE(gen->do_block("CRAM"));
    EXPECT_TRUE(gen->do_partial_block("CRAM", 0, 1));
    // The 104 frames of the whole block and two more from the partial call: the range 0 to 1
    // includes both ends, and its frames are added and do not replace the old ones.
    EXPECT_EQ(dblock(*gen, "CRAM")->get_number_of_frames(), 106u);
    // An unknown name, and a partial run of a static block, are answered with false and not with
    // an internal error.
    EXPECT_FALSE(gen->do_block("PAD2"));
    EXPECT_FALSE(gen->do_partial_block("SYNC1", 0, 1));
}

TEST(GenProcess, FirstFailureEndsProcessingButEveryBlockIsLinked)
{
    TEMP_DIR dir;
    // The ERAM block has no image of its 4 x 40 bits: its manager fails.
    // PAD1's link word counts the words of block 1 (SYNC1).
    const std::string family = dir.write("fam.ddb", family_text(R"(
  block { type: "SYNC1" kind: STATIC length: 1 const_data { value: 7 offset: 0 } }
  block { type: "ERAM" kind: DYNAMIC frame_info { frame_type: "ERAM" word: [0, 2] } }
  block { type: "DYN_OB_PAD" kind: DYNAMIC frame_info { frame_type: "DYN_OB_PAD" word: [0, 0, 0, 0, 0, 0, 4] } }
  block { type: "PAD1" kind: STATIC length: 1
    dyn_data { type: "LINK_BLOCK_SIZE" first_word: 0 size: 32
      field { type: "LINK_BLOCK_SIZE" index: 0 size: 32 value: 0 link: 1 } } })"));
    FBGEN_ERROR_CODE code;
    // The device announces 4 rows of 40 columns, and set_data is not called for them. This does
    // not disturb the load; the lack shows when the ERAM block is processed.
    const std::string device = dir.write(
        "dev.ddb", "device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n"
                   "  parameter { type: \"ERAM_ROW_COUNT\" block_type: \"ERAM\" values: [4] }\n"
                   "  parameter { type: \"ERAM_COL_COUNT\" block_type: \"ERAM\" values: [40] }\n"
                   "  argument { type: \"ERAM_BS_FRAME_TO_SOF_FRAME_MAP\" block_type: \"ERAM\" width: 4 data: [0, 1, 2, 3] }\n"
                   "  argument { type: \"ERAM_SOF_FRAME_TO_BS_FRAME_MAP\" block_type: \"ERAM\" width: 4 data: [0, 1, 2, 3] }\n"
                   "  argument { type: \"DRA_BIT_INFO\" block_type: \"SYNC1\" width: 1 data: [0] } }\n");
    auto gen = load(family, device, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    // The links need a processed PAD1: process it alone first.
    ASSERT_TRUE(gen->do_block("PAD1"));

    EXPECT_FALSE(gen->do_all_blocks());
    // DYN_OB_PAD stands behind the failing ERAM block, so zero frames show that processing ended
    // there.
    EXPECT_EQ(dblock(*gen, "DYN_OB_PAD")->get_number_of_frames(), 0u);
    BYTE pad[4] = {};
    gen->get_block("PAD1", false)->read_block_data(pad);
    // The field was declared with value 0, and SYNC1 is one word long, so the 1 can come only from
    // the linking that runs in spite of the failure. The content of SYNC1 is 7, to keep it apart
    // from its length.
    EXPECT_EQ(fbgen_get_le32(pad), 1u);
}

TEST(GenProcess, TextDumpOfEveryBlock)
{
    TEMP_DIR dir;
    auto gen = classic();
    ASSERT_TRUE(gen->do_all_blocks());
    const std::string path = dir.at("blocks.txt");
    gen->write_to_file(path, FBGEN_OUTPUT_TEXT);
    const std::string text = read_file(path);
    // SYNC1 holds 0xAA995566, and its low half 5566 ends up on the line that carries the block's
    // name.
    EXPECT_NE(text.find("5566\t// SYNC1"), std::string::npos) << text;
    EXPECT_NE(text.find("FFFF\t// DYN_OB_PAD - Index 0 - 20 Bytes"), std::string::npos) << text;
    // POSTAMBLE is processed but has no frames, so the dump does not mention it.
    EXPECT_EQ(text.find("POSTAMBLE"), std::string::npos) << text;

    // The format is refused before the file is created, so a wrong format leaves no empty file
    // behind.
    EXPECT_INTERNAL_ERROR(gen->write_to_file(dir.at("raw.bin"), FBGEN_OUTPUT_BINARY), "Invalid output format");
    EXPECT_FALSE(fs::exists(dir.at("raw.bin")));
}

TEST(GenProcess, UnopenableDumpFileIsToldOnTheDebugChannel)
{
    TEMP_DIR dir;
    auto gen = classic();
    // Both records outlive a single test, so they are emptied first; otherwise the counts of one
    // below could include older entries.
    msg_clear_recorded();
    fbgen_take_write_failures();
    const std::string path = dir.at("no/such/folder/blocks.txt");
    gen->write_to_file(path, FBGEN_OUTPUT_TEXT);
    const auto lines = msg_recorded_debug();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "FBGEN");
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_NE(lines[0].text.find("no/such/folder/blocks.txt"), std::string::npos) << lines[0].text;
    // The host gets the file and the reason, with the system's.
    const std::vector<FBGEN_WRITE_FAILURE> failures = fbgen_take_write_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, path);
    EXPECT_EQ(failures[0].what, "output file");
    EXPECT_EQ(failures[0].reason, path + ": cannot be written: no file can be created in " + dir.at("no/such/folder") +
                                      " (No such file or directory)");
    // The debug line is the host's reason with a fixed ending, so the two texts must be changed
    // together.
    EXPECT_EQ(lines[0].text, failures[0].reason + "; the output file is left as it was");
    // Taking the failures also empties the list, so a second call returns nothing. Code that needs
    // them twice must keep the first result.
    EXPECT_TRUE(fbgen_take_write_failures().empty());
}

TEST(GenProcess, DumpThatFailsHalfWayKeepsThePreviousFileAndTellsWhy)
{
    TEMP_DIR dir;
    auto gen = classic();
    ASSERT_TRUE(gen->do_all_blocks());
    const std::string path = dir.write("blocks.txt", "previous");
    fbgen_take_write_failures();
    {
        // The dump is far longer than this: a write fails part way (EFBIG).
        write_faults::FILE_SIZE_LIMIT limit(64);
        gen->write_to_file(path, FBGEN_OUTPUT_TEXT);
    }
    // The old text survives in full, so the target must not be touched before the new dump is
    // complete.
    EXPECT_EQ(read_file(path), "previous");
    const std::vector<FBGEN_WRITE_FAILURE> failures = fbgen_take_write_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, path);
    EXPECT_EQ(failures[0].reason, path + ": cannot be written (File too large)");
    // No temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"blocks.txt"});
}

// Both spellings must lead to the same folder, and the image path must have one slash before the
// file name, not two.
TEST(GenProcess, GoldenImageDirectoryWithAndWithoutTrailingSlash)
{
    for (const char* name : {"golden", "golden/"}) {
        SCOPED_TRACE(name);
        TEMP_DIR dir;
        auto gen = classic();
        ASSERT_TRUE(gen->do_all_blocks());
        const std::string directory = dir.at(name);
        gen->dump_expected_data(directory);
        EXPECT_TRUE(fs::is_directory(dir.at("golden")));
        EXPECT_EQ(fbgen_golden_image_path(directory, "DYN_OB_PAD"), dir.at("golden") + "/DYN_OB_PAD.img");
    }
    TEMP_DIR dir;
    const std::string file = dir.write("plain_file", "x");
    auto gen = classic();
    // A path that is itself a plain file is a wrong argument and stops. A folder that cannot be
    // made below such a file is a failure of the system and goes to the list of write failures
    // instead.
    EXPECT_INTERNAL_ERROR(gen->dump_expected_data(file), "Invalid path for dumping golden image");
    // A folder that cannot be made is a write failure, with its reason.
    ASSERT_TRUE(gen->do_all_blocks());
    fbgen_take_write_failures();
    gen->dump_expected_data(file + "/golden");
    const std::vector<FBGEN_WRITE_FAILURE> failures = fbgen_take_write_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, file + "/golden");
    EXPECT_EQ(failures[0].what, "golden image folder");
    EXPECT_EQ(failures[0].reason, file + "/golden: cannot be written (Not a directory)");
}

TEST(GenProcess, FreshCopiesOfStaticBlocksOnly)
{
    auto gen = classic();
    ASSERT_TRUE(gen->do_all_blocks());
    FBGEN_IBLOCK* original = gen->get_block("SYNC1", false);
    // With true, get_block makes a new block that the caller owns and must free. With false it
    // lends the generator's own block, which must not be deleted.
    std::unique_ptr<FBGEN_IBLOCK> copy(gen->get_block("SYNC1", true));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), original);
    EXPECT_NE(dynamic_cast<FBGEN_SBLOCK*>(copy.get()), nullptr);
    BYTE a[4] = {}, b[4] = {};
    original->read_block_data(a);
    copy->read_block_data(b);
    EXPECT_EQ(fbgen_get_le32(b), 0xAA995566u);
    EXPECT_EQ(fbgen_get_le32(a), fbgen_get_le32(b));
    // The copy is not entered in the generator, so the count stays at 10 and lookups still find
    // the original.
    EXPECT_EQ(gen->max_block_index(), 10u);

    // A copy of a dynamic block is refused with an internal error, while an unknown name gives
    // nullptr even when a copy is asked for.
    EXPECT_INTERNAL_ERROR(gen->get_block(NPCF_BLOCK_DYN_OB_PAD, true), "sblock != nullptr");
    EXPECT_EQ(gen->get_block("PAD2", true), nullptr);
}

TEST(GenProcess, PerBlockSettingsByName)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    // These four calls must have no effect that stops the test: unknown names are passed over, and
    // so is a frame count for the static SYNC1. For DYN_OB_PAD the call goes through and is
    // refused.
    gen->skip_block_processing("NO_SUCH_BLOCK");
    gen->skip_block_processing("CRAM");
    gen->adjust_num_frames("NO_SUCH_BLOCK", 3);
    gen->adjust_num_frames("SYNC1", 3);
    EXPECT_INTERNAL_ERROR(gen->adjust_num_frames("DYN_OB_PAD", 3), "Should not be called");

    gen->skip_block_processing("DYN_OB_PAD");
    // A skipped block counts as success, so the run returns true although the padding block has
    // made no frames.
    EXPECT_TRUE(gen->do_all_blocks());
    EXPECT_EQ(pad->get_number_of_frames(), 0u);
}

// Values above 5 are cut to 5, so 9 becomes 5, and 2 stays as it is. The level is set through a
// generator but read without one, so it holds for other generators too and remains after this one
// is gone.
TEST(GenProcess, UtilityDebugLevelIsCapped)
{
    auto gen = classic();
    gen->set_util_debug_level(9);
    EXPECT_EQ(fbgen_util_debug_level(), 5u);
    gen->set_util_debug_level(2);
    EXPECT_EQ(fbgen_util_debug_level(), 2u);
}

TEST(GenProcess, ResetAllowsAnotherPass)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    ASSERT_TRUE(pad->process(true));
    EXPECT_TRUE(pad->is_processed());
    gen->reset_all_blocks();
    // The reset clears the processed mark on the generator's existing blocks, so pointers such as
    // pad stay valid across it.
    EXPECT_FALSE(pad->is_processed());
    gen->register_all_blocks_2d_engine();
}

TEST(GenProcess, CreatesAnEmptyTopBitstreamForTheCaller)
{
    auto gen = classic();
    // The caller owns the bitstream, and it starts without bitfields although the generator has
    // blocks loaded.
    std::unique_ptr<FBGEN_ITOP_BITSTREAM> top(gen->create_top_bitstream());
    ASSERT_NE(dynamic_cast<FBGEN_VL_TOP_BITSTREAM*>(top.get()), nullptr);
    EXPECT_EQ(top->get_bitfield_count(), 0u);
}
