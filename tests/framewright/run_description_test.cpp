// The run description of fw_run: what it reads, what it refuses (each
// refusal naming file and line) and how its settings reach the generator.
#include "common/scratch_files.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_mgr_param.h"
#include "knobfile/knobfile.h"
#include "tools/runfile/run_description.h"
#include "tools/runfile/user_bits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

const std::string k_folder = FW_SAMPLES_DIR "/pcf/brenic/";

std::string head()
{
    return "family: \"" + k_folder + "brenic_family_npcf.ddb\"\ndevice: \"" + k_folder + "brenic3_npcf.ddb\"\n";
}

// Parses as a file of the scratch directory; the error text.
std::string refusal(const std::string& text)
{
    FW_RUN_DESCRIPTION run;
    std::string error;
    // A fatal assertion cannot be used in a function that returns a value, so a failed check is
    // recorded and the function goes on.
    EXPECT_FALSE(fw_run_parse(text, scratch::scratch_dir() + "/run.txtpb", run, error)) << text;
    const std::string prefix = scratch::scratch_dir() + "/run.txtpb:";
    EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    // The path is cut off so that the tests compare from the line number on. The min() keeps
    // substr() from throwing when an error is shorter than the prefix.
    return error.substr(std::min(error.size(), prefix.size()));
}

TEST(FwRunInput, ReadsEveryKindOfInput)
{
    // Three bytes, read back below as 24 bits because the run names no bit count for the file.
    scratch::write_file("image.bin", std::string("\x12\x34\x56", 3));
    scratch::write_file("fw.hex", ":00000001FF\n");
    // The text uses each kind of entry once or more, with some values chosen for their edges:
    // negative numbers, a bit count that ends inside a byte, a partial range of 0 to 0, and an
    // embedded block at row 0.
    const std::string text = head() +
                             "mgr_param { name: \"random_filler\" value: 7 }\n"
                             "mgr_param { name: \"skip_block\" block_type: \"ESRAM_BBUS\" value: 1 }\n"
                             "mgr_param { name: \"last_frame\" block_type: \"DYN_OB_PAD\" value: -1 }\n"
                             "mgr_param { name: \"location_list\" value: [1, 2, 3] }\n"
                             "mgr_param { name: \"s4_mode\" value: 3 }\n"
                             "mgr_param { name: \"stream_mode\" value: -5 }\n"
                             "knob { name: \"fbgen_usr_cram_wr_dly\" value: \"100\" }\n"
                             "block {\n"
                             "  block_type: \"POSTAMBLE\"\n"
                             "  user_data { slot: \"CRAM\" hex: \"a5 ff\" bits: 12 second_hex: \"0102\" }\n"
                             "  user_data { slot: \"AVMM\" pattern { seed: 3 bits: 77 } }\n"
                             "  user_data { slot: \"ERAM\" file: \"image.bin\" }\n"
                             "  custom_frame_size: [4, 8]\n"
                             "  partial { start: 2 end: 5 }\n"
                             "  partial { start: 0 end: 0 }\n"
                             "  variant: \"x1\"\n"
                             "  data_file { slot: \"AVMM\" path: \"fw.hex\" }\n"
                             "  programming_sequence { block { block_name: \"hip0\" block_sections {\n"
                             "    section_type: \"AVMM\"\n"
                             "    block_address_section { start_address: -1 data_length: -1 programming_sequence: 2 }\n"
                             "    block_offset { top: 7 } } } }\n"
                             "}\n"
                             "block { block_type: \"CRAM\" embedded_block: \"SECTOR_ARRAY\" column: 1 row: 0 }\n";
    // Written as a real file because fw_run_read() takes a path, and because the relative names
    // image.bin and fw.hex are looked up beside it.
    const std::string path = scratch::write_file("run.txtpb", text);
    FW_RUN_DESCRIPTION run;
    std::string error;
    ASSERT_TRUE(fw_run_read(path, run, error)) << error;
    EXPECT_EQ(run.family, k_folder + "brenic_family_npcf.ddb");
    ASSERT_EQ(run.blocks.size(), 2u);
    const FW_RUN_BLOCK& b = run.blocks[0];
    // Two lines of head, six manager parameters and one knob come first, which makes the block's
    // opening line the tenth.
    EXPECT_EQ(b.line, 10);
    EXPECT_EQ(b.label(), "POSTAMBLE");
    ASSERT_EQ(b.user_data.size(), 3u);
    EXPECT_EQ(b.user_data[0].slot, FBGEN_BLOCK_DATA_CRAM);
    EXPECT_EQ(b.user_data[0].bits, 12u);
    // The space between hex bytes is skipped. Of the 16 bits given 12 are kept, so the second byte
    // loses its upper four bits: 0xFF becomes 0x0F.
    EXPECT_EQ(b.user_data[0].bytes, (std::vector<BYTE>{0xA5, 0x0F}));
    EXPECT_EQ(b.user_data[0].second, (std::vector<BYTE>{0x01, 0x02}));
    EXPECT_EQ(b.user_data[1].slot, FBGEN_BLOCK_DATA_AVMM);
    EXPECT_EQ(b.user_data[1].bits, 77u);
    EXPECT_EQ(b.user_data[1].bytes, fw_pattern_bits(3, 77));
    EXPECT_EQ(b.user_data[2].bits, 24u);
    EXPECT_EQ(b.user_data[2].bytes, (std::vector<BYTE>{0x12, 0x34, 0x56}));
    EXPECT_EQ(b.custom_frame_sizes, (std::vector<DWORD>{4, 8}));
    // Ranges keep the order of the file, and 0 to 0 is kept as a range rather than taken for an
    // absent one.
    EXPECT_EQ(b.partial_ranges, (std::vector<std::pair<DWORD, DWORD>>{{2, 5}, {0, 0}}));
    EXPECT_EQ(b.variant, "x1");
    ASSERT_EQ(b.data_files.size(), 1u);
    // A relative path comes out joined to the folder of the run file, not to the current
    // directory.
    EXPECT_EQ(b.data_files[0].path, scratch::scratch_dir() + "/fw.hex");
    ASSERT_NE(b.programming_sequence, nullptr);
    const auto& section = b.programming_sequence->block(0).block_sections(0);
    // The programming sequence is kept as a message, so -1 survives as a signed value and an
    // offset that was left out can be told from one set to 0.
    EXPECT_EQ(section.block_address_section(0).start_address(), -1);
    EXPECT_TRUE(section.block_offset().has_top());
    EXPECT_FALSE(section.block_offset().has_bottom());
    // A sector block's label names the grid first, then column and row in that order, then the
    // block type; a plain block's label is its type alone.
    EXPECT_EQ(run.blocks[1].label(), "SECTOR_ARRAY (1, 0) CRAM");

    // Parsing only records the settings; these two calls hand them on. The manager parameters go
    // into the object given here, the knobs into the configuration that cfg_get_int_value() reads.
    FBGEN_MGR_PARAM param;
    fw_run_apply_mgr_params(run, param);
    EXPECT_EQ(param.random_filler, 7u);
    EXPECT_TRUE(param.skip_block[NPCF_BLOCK_ESRAM_BBUS]);
    // A setting that names a block type must reach that type's entry only, so a neighbouring type
    // is checked to be off.
    EXPECT_FALSE(param.skip_block[NPCF_BLOCK_POSTAMBLE]);
    EXPECT_EQ(param.last_frame[NPCF_BLOCK_DYN_OB_PAD], -1);
    EXPECT_EQ(param.location_list, (std::vector<DWORD>{1, 2, 3}));
    EXPECT_EQ(param.s4_mode, 3);
    EXPECT_EQ(param.stream_mode, -5);
    fw_run_apply_knobs(run);
    // The default passed is 0, so 100 can only come from the run's knob.
    EXPECT_EQ(cfg_get_int_value("fbgen_usr_cram_wr_dly", 0), 100);
}

// Besides the frame generator's knobs a run sets the debug channel's level.
TEST(FwRunInput, RepeatsAPatternWithItsPeriod)
{
    // The two entries share seed and length and differ in the period: 12 bits is shorter than the
    // data and not a whole number of bytes, while 100 is the full length.
    const std::string path = scratch::write_file(
        "run.txtpb", head() + "block {\n  block_type: \"POSTAMBLE\"\n"
                              "  user_data { slot: \"CRAM\" pattern { seed: 5 bits: 100 period: 12 } }\n"
                              "  user_data { slot: \"ERAM\" pattern { seed: 5 bits: 100 period: 100 } }\n}\n");
    FW_RUN_DESCRIPTION run;
    std::string error;
    ASSERT_TRUE(fw_run_read(path, run, error)) << error;
    const std::vector<BYTE>& bytes = run.blocks[0].user_data[0].bytes;
    // 100 bits round up to 13 bytes, which hold 104 bits.
    ASSERT_EQ(bytes.size(), 13u);
    const std::vector<BYTE> first = fw_pattern_bits(5, 12);
    // The loop runs over the four spare bits too, and those must be zero. Within the data, bit n
    // equals bit n % 12 of the first period, lowest bit first: for n = 21 that is bit 9, found in
    // byte 1 at bit 1.
    for (DWORD n = 0; n < 104; ++n) {
        const int expected = n < 100 ? first[n % 12 / 8] >> (n % 12 % 8) & 1 : 0;
        EXPECT_EQ(bytes[n / 8] >> (n % 8) & 1, expected) << n;
    }
    // A period of the whole length is the plain pattern.
    EXPECT_EQ(run.blocks[0].user_data[1].bytes, fw_pattern_bits(5, 100));
}

// This knob lacks the fbgen_ prefix of the generator's own knobs but is accepted by name; the
// table of refusals below shows another name without the prefix being turned down.
TEST(FwRunInput, SetsTheDebugLevel)
{
    FW_RUN_DESCRIPTION run;
    std::string error;
    ASSERT_TRUE(fw_run_parse(head() + "knob { name: \"host_debug_print_level\" value: \"2\" }\n",
                             scratch::scratch_dir() + "/run.txtpb", run, error))
        << error;
    // The value is text in the run file and takes effect here, not while parsing.
    fw_run_apply_knobs(run);
    EXPECT_EQ(cfg_get_int_value("host_debug_print_level", 0), 2);
}

TEST(FwRunInput, RefusesBadInputWithFileAndLine)
{
    struct CASE {
        std::string body;
        std::string expected;
    };
    // One bit above the limit for a single entry, so the bound itself is not what gets refused.
    const std::string big = std::to_string(k_fw_run_max_user_bits + 1);
    // Several bodies are broken over two lines to show which line is named: a value out of range
    // is reported at the value, not at the start of its entry. The chunk counts round up: 16777216
    // / 255 leaves a remainder and gives 65794, and 65537 bytes in chunks of 1 give 65537. The
    // chunk size is blamed at its own line even when fw_sizes comes after it, so the two are
    // judged together and not in file order.
    const CASE cases[] = {
        {"no_such_field: 1\n", "3: "},
        {"block { block_type: \"POSTAMBLE\"\n", "4: "},
        {"mgr_param { name: \"nope\" value: 1 }\n", "3: unknown manager parameter 'nope'"},
        {"mgr_param { name: \"random_filler\" value: [1, 2] }\n", "3: manager parameter random_filler takes one value, not 2"},
        {"mgr_param { name: \"s4_mode\" value: 256 }\n", "3: manager parameter s4_mode: value 256 is outside 0..255"},
        {"mgr_param { name: \"first_frame_actions\"\n value: 2 }\n",
         "4: manager parameter first_frame_actions: value 2 is outside 0..1"},
        {"mgr_param { name: \"skip_block\" value: 1 }\n",
         "3: manager parameter skip_block is per block type: name its block_type"},
        {"mgr_param { name: \"fw_sizes\"\n block_type: \"CRAM\" }\n", "4: manager parameter fw_sizes takes no block_type"},
        {"knob { name: \"asm2_threads\" value: \"1\" }\n",
         "3: unknown knob 'asm2_threads': a run sets only the frame generator's knobs (fbgen_...) and "
         "host_debug_print_level"},
        {"block { block_type: \"NOT_A_BLOCK\" }\n", "3: unknown block type 'NOT_A_BLOCK'"},
        {"block { block_type: \"CRAM\" column: 1 }\n", "3: a sector's column and row need its embedded_block"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"NOPE\" hex: \"00\" } }\n",
         "4: unknown user-data slot 'NOPE'"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"CRAM\" } }\n",
         "4: user data of slot CRAM names no hex, pattern or file"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"CRAM\" hex: \"abc\" } }\n",
         "4: malformed hex bytes 'abc'"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"CRAM\" hex: \"ab\"\n bits: 9 } }\n",
         "5: user data of 8 bits cannot give 9"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"CRAM\" hex: \"abcd\" second_hex: \"ab\" } }\n",
         "4: second data of 1 bytes is shorter than the data's 2"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"CRAM\" pattern { seed: 1 bits: " + big + " } } }\n",
         "4: user data of " + big + " bits exceeds the limit of " + std::to_string(k_fw_run_max_user_bits) + " bits"},
        {"block { block_type: \"POSTAMBLE\"\n data_file { slot: \"AVMM\" path: \"nothing.hex\" } }\n",
         "4: no such file for the data file: " + scratch::scratch_dir() + "/nothing.hex"},
        {"block { block_type: \"POSTAMBLE\"\n user_data { slot: \"CRAM\" file: \"/\" } }\n",
         "4: the user data /: is a folder, not a file"},
        {"block { block_type: \"POSTAMBLE\"\n data_file { slot: \"AVMM\" path: \"/dev/zero\" } }\n",
         "4: the data file /dev/zero: is not a regular file"},
        // Firmware areas: at most 16 MiB each, cut into at most 65536 chunks
        // (fw_chunk_size, 2052 when 0); the last setting counts.
        {"mgr_param { name: \"fw_sizes\"\n value: [16, 16777217] }\n",
         "4: manager parameter fw_sizes: entry 1 of 16777217 bytes exceeds the firmware area limit of 16777216 bytes"},
        {"mgr_param { name: \"fw_sizes\" value: [16777216] }\nmgr_param { name: \"fw_chunk_size\"\n value: 255 }\n",
         "5: manager parameter fw_chunk_size: 255 bytes cut fw_sizes entry 0 of 16777216 bytes into 65794 chunks, "
         "more than 65536"},
        {"mgr_param { name: \"fw_chunk_size\" value: 1 }\nmgr_param { name: \"fw_sizes\"\n value: [65537] }\n",
         "3: manager parameter fw_chunk_size: 1 bytes cut fw_sizes entry 0 of 65537 bytes into 65537 chunks, more "
         "than 65536"},
        {"mgr_param { name: \"fw_sizes\" value: [134217728] }\nmgr_param { name: \"fw_sizes\" value: [4] }\n"
         "mgr_param { name: \"fw_chunk_size\" value: 0 }\nmgr_param { name: \"fw_sizes\"\n value: [200000000] }\n",
         "7: manager parameter fw_sizes: entry 0 of 200000000 bytes exceeds the firmware area limit of 16777216 bytes"},
    };
    // Each body is parsed by itself, and the body is printed on a failure to tell which entry of
    // the table it was.
    for (const CASE& c : cases) {
        const std::string error = refusal(head() + c.body);
        // the parser's own messages: their line
        if (c.expected.back() == ' ')
            EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.body;
        else
            EXPECT_EQ(error, c.expected) << c.body;
    }

    // The largest area in the smallest chunks that stay within the bound.
    {
        // 16777216 / 256 is exactly 65536 chunks, so both limits are met but not passed; the
        // second area of 0 bytes is accepted as well.
        FW_RUN_DESCRIPTION run;
        std::string error;
        EXPECT_TRUE(fw_run_parse(head() + "mgr_param { name: \"fw_sizes\" value: [16777216, 0] }\n"
                                          "mgr_param { name: \"fw_chunk_size\" value: 256 }\n",
                                 scratch::scratch_dir() + "/run.txtpb", run, error))
            << error;
    }

    EXPECT_EQ(refusal("family: \"none.ddb\"\ndevice: \"none.ddb\"\n"),
              "1: no such file for the family data: " + scratch::scratch_dir() + "/none.ddb");
    // An absolute path is used as it stands. /dev/zero exists but has no end, so it has to be
    // refused by its kind before anything tries to read it whole.
    EXPECT_EQ(refusal("family: \"/dev/zero\"\ndevice: \"none.ddb\"\n"),
              "1: the family data /dev/zero: is not a regular file");
    // The ".ddb" the loader appends to a data file's name is looked at too.
    std::filesystem::create_directories(scratch::scratch_dir() + "/folder.ddb");
    EXPECT_EQ(refusal(head().substr(0, head().find('\n') + 1) + "device: \"folder\"\n"),
              "2: the device data " + scratch::scratch_dir() + "/folder.ddb: is a folder, not a file");
    std::string error;
    FW_RUN_DESCRIPTION run;
    // When the run file itself cannot be read there is no line to name, so these messages give
    // only the path and bypass refusal(), which expects a line prefix.
    EXPECT_FALSE(fw_run_read(scratch::scratch_dir() + "/absent.txtpb", run, error));
    EXPECT_EQ(error, "no such file: " + scratch::scratch_dir() + "/absent.txtpb");
    EXPECT_FALSE(fw_run_read("/dev/zero", run, error));
    EXPECT_EQ(error, "/dev/zero: is not a regular file");
    EXPECT_FALSE(fw_run_read(scratch::scratch_dir(), run, error));
    EXPECT_EQ(error, scratch::scratch_dir() + ": is a folder, not a file");
}

// All user data of a run file together is bounded too.
TEST(FwRunInput, RefusesMoreUserDataThanTheTotalLimit)
{
    std::string text = head() + "block { block_type: \"POSTAMBLE\"\n";
    // Each entry is exactly as large as one may be, so none is refused for its own size and only
    // the sum can fail.
    const std::uint64_t each = k_fw_run_max_user_bits;
    // The whole quotient plus one is the smallest number of such entries whose sum exceeds the
    // total: if the total were 4 times the single limit, 5 entries would be written.
    const std::uint64_t count = k_fw_run_max_total_user_bits / each + 1;
    for (std::uint64_t i = 0; i < count; ++i)
        text += " user_data { slot: \"CRAM\" pattern { seed: 1 bits: " + std::to_string(each) + " } }\n";
    text += "}\n";
    EXPECT_EQ(refusal(text), std::to_string(3 + count) + ": the run file's user data exceeds the limit of " +
                                 std::to_string(k_fw_run_max_total_user_bits) + " bits in all");
}

// A run can be well formed and still ask for something its data lacks. Each run here must parse,
// and fw_run_check_data() then compares its blocks with the loaded family and device.
TEST(FwRunInput, ChecksBlocksAndSectorsAgainstTheData)
{
    std::unique_ptr<NPCF_INFO> family(NPCF_DATA_SERVER::get_npcf_info(k_folder + "brenic_family_npcf.ddb", false));
    std::unique_ptr<NPCF_INFO> device(NPCF_DATA_SERVER::get_npcf_info(k_folder + "brenic3_npcf.ddb", false));
    // Both pointers are dereferenced in the loop, so a failed load ends the test here.
    ASSERT_TRUE(family && device);
    struct CASE {
        std::string body;
        // Starts with the colon, because the run's path is put in front of it for the comparison.
        std::string expected;  // empty: accepted
    };
    const CASE cases[] = {
        {"block { block_type: \"POSTAMBLE\" }\n", ""},
        {"block { block_type: \"PAD2\" }\n", ":3: the family data has no block PAD2"},
        {"block { block_type: \"SYNC1\" }\n", ":3: block SYNC1 is static: it takes no inputs"},
        {"block { block_type: \"CRAM\" embedded_block: \"SECTOR_ARRAY\" }\n",
         ":3: the family data has no sector grid SECTOR_ARRAY"},
    };
    for (const CASE& c : cases) {
        // A new run and an empty error for each case, so that an accepted case can also be checked
        // to leave no message.
        FW_RUN_DESCRIPTION run;
        std::string error;
        const std::string path = scratch::scratch_dir() + "/run.txtpb";
        // Parsing accepts these bodies since the block types are known names; whether the family
        // has such a block is decided only by the check that follows.
        ASSERT_TRUE(fw_run_parse(head() + c.body, path, run, error)) << error;
        EXPECT_EQ(fw_run_check_data(run, *family, *device, error), c.expected.empty()) << c.body;
        EXPECT_EQ(error, c.expected.empty() ? "" : path + c.expected);
    }

    // a sector beyond the grid of the sector-family sample
    const std::string varlo = FW_SAMPLES_DIR "/pcf/varlo/";
    std::unique_ptr<NPCF_INFO> vfamily(NPCF_DATA_SERVER::get_npcf_info(varlo + "varlo_family_npcf.ddb", false));
    std::unique_ptr<NPCF_INFO> vdevice(NPCF_DATA_SERVER::get_npcf_info(varlo + "vl5_npcf.ddb", false));
    ASSERT_TRUE(vfamily && vdevice);
    // The grid has columns 0 and 1, so column 1 with row 1 is its last sector and column 2 is the
    // first one outside.
    for (auto [column, ok] : {std::pair<int, bool>{1, true}, {2, false}}) {
        FW_RUN_DESCRIPTION run;
        std::string error;
        const std::string text = "family: \"" + varlo + "varlo_family_npcf.ddb\"\ndevice: \"" + varlo +
                                 "vl5_npcf.ddb\"\nblock { block_type: \"CRAM\" embedded_block: \"SECTOR_ARRAY\" column: " +
                                 std::to_string(column) + " row: 1 }\n";
        // No file of this name is written: the text is passed in, and the path serves the
        // messages, which repeat it as given.
        ASSERT_TRUE(fw_run_parse(text, "run.txtpb", run, error)) << error;
        EXPECT_EQ(fw_run_check_data(run, *vfamily, *vdevice, error), ok);
        if (!ok) {
            EXPECT_EQ(error, "run.txtpb:3: grid SECTOR_ARRAY of 2 x 2 sectors has no sector (2, 1)");
        }
    }
}

}  // namespace

// What makes a family and a device data file one data set, on small
// hand-made files: the sections each holds, one family, the device's
// parameters and arguments, and its option bits against the family's
// fields. Through a run description a refusal names the device's line.
TEST(FwRunInput, FamilyAndDeviceDataMakeOneDataSet)
{
    // Its OPTION_BITS block has USER_CODE at bits 0-31 and AUTO_RESTART at bit 32. The cases on
    // option bits vary index, size or length against these two fields.
    const std::string family_text =
        "family {\n  family_type: \"BRENIC\"\n  config_width: 32\n"
        "  block {\n    type: \"OPTION_BITS\"\n    kind: STATIC\n    length: 2\n"
        "    dyn_data {\n      type: \"OPTION_BITS\"\n      size: 64\n"
        "      field { type: \"USER_CODE\" index: 0 size: 32 value: 1 }\n"
        "      field { type: \"AUTO_RESTART\" index: 32 size: 1 value: 1 }\n    }\n  }\n}\n";
    // One parameter and one argument, the least that makes device data complete here; two cases
    // leave out one of them each.
    const std::string lists = "  parameter { type: \"ENABLE_FBGEN\" block_type: \"DYN_OB_PAD\" values: [1] }\n"
                              "  argument { type: \"CRAM_SPARE_ROWS\" block_type: \"DYN_OB_PAD\" width: 2 data: [2, 3] }\n";
    // The family name is an argument so that a device can claim another family than the one it is
    // paired with.
    const auto device_text = [](const std::string& family, const std::string& body) {
        return "device {\n  family_type: \"" + family + "\"\n  device_type: \"BRENIC3\"\n" + body + "}\n";
    };
    // A block of SSM parameters, which the devices of type VL5 do not take.
    const std::string ssm_family = "family {\n  family_type: \"VARLO\"\n  config_width: 32\n"
                                   "  block { type: \"FW_PARAMS\" kind: DYNAMIC frame_info { frame_type: "
                                   "\"VL_FW_PARAMS\" } }\n}\n";
    // Only the device type varies, so the pair of VL4 and VL5 cases shows that the refusal depends
    // on the type alone.
    const auto ssm_device = [&lists](const std::string& type) {
        return "device {\n  family_type: \"VARLO\"\n  device_type: \"" + type + "\"\n" + lists + "}\n";
    };
    // Both files are given as text, which lets a case put data in the wrong place: device text as
    // the family, or family text as the device. Overriding option bits must match a field's index,
    // so 33 fails against 32, and its bit count, so a length of 3 fails against the 32 bits of
    // USER_CODE.
    const struct {
        const char* what;
        std::string family;
        std::string device;
        std::string expected;  // empty: one data set; "F" and "D" stand for the files' names
    } cases[] = {
        {"one data set", family_text, device_text("BRENIC", lists), ""},
        {"option bits that override a field", family_text,
         device_text("BRENIC", lists + "  option_bits { type: \"AUTO_RESTART\" index: 32 size: 1 value: 0 }\n"), ""},
        {"two families", family_text, device_text("YASTRO", lists),
         "D is the data of a device of family YASTRO, but F is the data of family BRENIC: give the family data and "
         "the device data of one family"},
        {"device data as the family data", device_text("BRENIC", lists), device_text("BRENIC", lists),
         "F holds no family data: it is the data of a device of family BRENIC (the family data comes first, the "
         "device data second)"},
        {"family data as the device data", family_text, family_text,
         "D holds no device data: it is the data of family BRENIC"},
        {"no parameters", family_text,
         device_text("BRENIC", "  argument { type: \"CRAM_SPARE_ROWS\" block_type: \"DYN_OB_PAD\" width: 1 data: [2] }\n"),
         "D holds device data without parameters: the generator needs the device's parameters"},
        {"no arguments", family_text,
         device_text("BRENIC", "  parameter { type: \"ENABLE_FBGEN\" block_type: \"DYN_OB_PAD\" values: [1] }\n"),
         "D holds device data without arguments: the generator needs the device's arguments"},
        {"option bits at another index", family_text,
         device_text("BRENIC", lists + "  option_bits { type: \"AUTO_RESTART\" index: 33 size: 1 value: 0 }\n"),
         "D: the option bits AUTO_RESTART (index 33, key 0, size 1) override no field of the OPTION_BITS block of F"},
        {"SSM parameters for a VL4", ssm_family, ssm_device("VL4"), ""},
        {"SSM parameters for a VL5", ssm_family, ssm_device("VL5"),
         "D is the data of a device of type VL5, for which the generator makes no SSM parameters, but F holds the "
         "block FW_PARAMS of frame type VL_FW_PARAMS that makes them: give family data without it"},
        {"option bits of another length", family_text,
         device_text("BRENIC", lists + "  option_bits { type: \"USER_CODE\" index: 0 size: 32 value: 7 length: 3 }\n"),
         "D: the option bits USER_CODE (index 0, key 0, size 32) hold 3 bits, the field of F 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The names "F" and "D" passed here are the ones the messages quote. Both texts must parse
        // in every case, even the mismatched ones, since the refusal concerns the pair and not
        // either file.
        const std::unique_ptr<NPCF_INFO> family(NPCF_DATA_SERVER::parse_npcf_text(c.family, "F", false, error));
        ASSERT_NE(family, nullptr) << error;
        const std::unique_ptr<NPCF_INFO> device(NPCF_DATA_SERVER::parse_npcf_text(c.device, "D", false, error));
        ASSERT_NE(device, nullptr) << error;
        // An empty text means that the two belong together.
        EXPECT_EQ(fw_run_data_mismatch(*family, *device), c.expected);

        FW_RUN_DESCRIPTION run;
        ASSERT_TRUE(fw_run_parse(head(), scratch::scratch_dir() + "/run.txtpb", run, error)) << error;
        EXPECT_EQ(fw_run_check_data(run, *family, *device, error), c.expected.empty());
        // On success the error must still be empty: it was passed to each of the calls before, and
        // none may leave text in it.
        EXPECT_EQ(error, c.expected.empty() ? "" : scratch::scratch_dir() + "/run.txtpb:2: " + c.expected);
    }
}
