// Loading a generator: the family and device data, the blocks made from
// the descriptors, the device parameters and arguments, the option-bit
// override and the frame managers.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/framemgr/fbgen_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_dummy_frame_mgr.h"
#include "framewright/framemgr/fbgen_dyn_pad_frame_mgr.h"
#include "framewright/framemgr/fbgen_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_iocsr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ext_file_mgr.h"
#include "gen_fixture.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

using namespace gen_fixture;

namespace {

// Looks only in blocks of type OPTION_BITS, and there only in the first dyn_data entry, so such a
// block must have at least one. The first field of the asked type wins. A family without the field
// gives nullptr, which field_value does not check for, so ask only for a field that the loaded
// family declares.
const NPCF_OB_DATA* family_field(FBGEN_GEN& gen, UINT ob_type)
{
    for (NPCF_BLOCK* b : *gen.get_family_pcf_info()->family_info->block_list) {
        if (b->block_type != NPCF_BLOCK_OPTION_BITS) continue;
        for (NPCF_OB_DATA* ob : *(*b->dyn_data)[0]->ob_list)
            if (ob->ob_type == ob_type) return ob;
    }
    return nullptr;
}

// Rebuilds a number from the field's bytes, lowest bit first: bit i of the value is bit i % 8 of
// byte i / 8. The bytes FE CA thus give 0xCAFE.
DWORD field_value(const NPCF_OB_DATA* ob)
{
    UINT length = 0;
    const BYTE* bits = ob->get_data(length);
    DWORD value = 0;
    // The cast to DWORD comes before the shift, so that bit 31 is not shifted in a signed int. The
    // bound of 32 keeps the shift within the type; a longer field gives its low 32 bits.
    for (UINT i = 0; i < length && i < 32; ++i) value |= DWORD((bits[i / 8] >> (i % 8)) & 1) << i;
    return value;
}

// Text for family_text, which supplies the surrounding family entry and its closing brace.
// USER_CODE fills the first 32 of the 64 bits, and 0xCAFE is what field_value returns as long as
// no device value replaces it.
const char* k_option_bits_family = R"(
  block { type: "OPTION_BITS" kind: STATIC length: 2
    dyn_data { type: "OPTION_BITS" first_word: 0 size: 64
      field { type: "USER_CODE" index: 0 size: 32 value: 0xCAFE } } })";

}  // namespace

// The device file of the sample is present, yet no device data is held afterwards: without family
// data the load gives up as a whole and reports it by code, not by an internal error.
TEST(GenLoad, MissingFamilyDataIsCodeOneAndLoadsNothing)
{
    TEMP_DIR dir;
    FBGEN_ERROR_CODE code;
    auto gen = load(dir.at("none_npcf"), k_brenic_device, code);
    EXPECT_EQ(code, FBGEN_ERROR_NO_FAMILY_DATA);
    EXPECT_EQ(gen->get_family_pcf_info(), nullptr);
    EXPECT_EQ(gen->get_device_pcf_info(), nullptr);
    EXPECT_EQ(gen->max_block_index(), 0u);
}

// The family is asked for as "fam" while the folder holds only "fam.ddb", so the load succeeds
// only through the added extension. The device is named with its extension and needs no such step.
TEST(GenLoad, FallsBackToTheDdbFileKeepingThePath)
{
    TEMP_DIR dir;
    dir.write("fam.ddb", family_text(R"(block { type: "SYNC1" kind: STATIC length: 1 })"));
    const std::string device = dir.write("dev.ddb", k_plain_device);
    FBGEN_ERROR_CODE code;
    auto gen = load(dir.at("fam"), device, code);
    EXPECT_EQ(code, FBGEN_NO_ERROR);
    // The generator reports the path as the caller gave it, without the extension under which the
    // data was found.
    EXPECT_EQ(gen->get_family_pcf(), dir.at("fam"));
    EXPECT_EQ(gen->max_block_index(), 1u);
    EXPECT_EQ(gen->config_width(), 32u);
    EXPECT_EQ(gen->get_family_pcf_type(), NPCF_FAMILY_BRENIC);
}

// The position of a row in the table is the index expected for that block, so a block added to the
// sample or moved in it shifts the rows here too.
TEST(GenLoad, ClassicSampleMakesEveryBlockWithItsManager)
{
    FBGEN_ERROR_CODE code;
    auto gen = load(k_brenic_family, k_brenic_device, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    ASSERT_EQ(gen->max_block_index(), 10u);

    const struct {
        const char* name;
        bool is_static;
        NPCF_FRAME_TYPE frame_type;
    } expected[] = {
        {"SYNC1", true, NPCF_FRAME_MAX},
        {"OPTION_BITS", true, NPCF_FRAME_MAX},
        {"IOCSR", false, NPCF_FRAME_IOCSR},
        {"PAD1", true, NPCF_FRAME_MAX},
        {"CRAM", false, NPCF_FRAME_CRAM},
        {"ERAM", false, NPCF_FRAME_ERAM},
        {"DYN_OB_PAD", false, NPCF_FRAME_DYN_OB_PAD},
        {"POSTAMBLE", false, NPCF_FRAME_VL_EXT_FILE},
        {"ESRAM_BBUS", false, NPCF_FRAME_TK_ESRAM_BBUS},
        {"DIB_BBUS", false, NPCF_FRAME_GH_ESRAM_BBUS},
    };
    // Index, name and block must agree both ways, and a block is either an FBGEN_SBLOCK or an
    // FBGEN_DBLOCK, not both. NPCF_FRAME_MAX in the static rows is not compared with anything, as
    // the frame type is checked for dynamic blocks only.
    for (DWORD i = 0; i < 10; ++i) {
        SCOPED_TRACE(expected[i].name);
        FBGEN_IBLOCK* block = gen->get_block_by_index(i);
        EXPECT_EQ(block, gen->get_block(expected[i].name, false));
        EXPECT_EQ(gen->block_index(expected[i].name), int(i));
        EXPECT_EQ(dynamic_cast<FBGEN_SBLOCK*>(block) != nullptr, expected[i].is_static);
        EXPECT_EQ(dynamic_cast<FBGEN_DBLOCK*>(block) != nullptr, !expected[i].is_static);
        if (!expected[i].is_static) {
            EXPECT_EQ(block->frame_type(), expected[i].frame_type);
        }
    }
    // Valid indices run from 0 to 9, so 10 is the first one outside and gives nullptr. An unknown
    // name gives -1 as an index, since 0 is a real block.
    EXPECT_EQ(gen->get_block_by_index(10), nullptr);
    EXPECT_EQ(gen->block_index("PAD2"), -1);
    // The frame type in the family data decides the class of the manager, so a cast to the
    // concrete class shows that the right one was made.
    EXPECT_NE(dynamic_cast<FBGEN_CRAM_FRAME_MGR*>(dblock(*gen, "CRAM")->frame_mgr()), nullptr);
    EXPECT_NE(dynamic_cast<FBGEN_ERAM_FRAME_MGR*>(dblock(*gen, "ERAM")->frame_mgr()), nullptr);
    EXPECT_NE(dynamic_cast<FBGEN_IOCSR_FRAME_MGR*>(dblock(*gen, "IOCSR")->frame_mgr()), nullptr);
    EXPECT_EQ(gen->get_block("NO_SUCH_BLOCK", false), nullptr);

    EXPECT_NE(dynamic_cast<FBGEN_DYN_OB_PAD_FRAME_MGR*>(dblock(*gen, "DYN_OB_PAD")->frame_mgr()), nullptr);
    EXPECT_NE(dynamic_cast<FBGEN_VL_EXT_FILE_MGR*>(dblock(*gen, "POSTAMBLE")->frame_mgr()), nullptr);
    // The two BBUS blocks have different frame types but share one manager class.
    EXPECT_NE(dynamic_cast<FBGEN_DUMMY_FRAME_MGR*>(dblock(*gen, "ESRAM_BBUS")->frame_mgr()), nullptr);
    EXPECT_NE(dynamic_cast<FBGEN_DUMMY_FRAME_MGR*>(dblock(*gen, "DIB_BBUS")->frame_mgr()), nullptr);

    // Parameters and arguments go to the configuration of their block.
    FBGEN_BLOCK_CONFIG* pad = dblock(*gen, "DYN_OB_PAD")->block_config();
    // The counts are kept per block: a parameter filed under the wrong block would raise one count
    // here and lower another. ESRAM_BBUS has no parameters but still has a configuration to ask.
    EXPECT_EQ(pad->number_of_params(), 2u);
    EXPECT_EQ(pad->number_of_args(), 2u);
    FBGEN_BLOCK_CONFIG* post = dblock(*gen, "POSTAMBLE")->block_config();
    EXPECT_EQ(post->number_of_params(), 1u);
    EXPECT_EQ(post->number_of_args(), 2u);
    EXPECT_EQ(dblock(*gen, "ESRAM_BBUS")->block_config()->number_of_params(), 0u);
    // The fixture's load passes 0 as the last argument of process_pcfs, and that is the value
    // found here.
    EXPECT_EQ(gen->get_device_pcf_info()->get_device_info()->device_value, 0u);
}

// The words of frame_info have different values, so that two swapped members would show. Words 1
// to 5 land in members of their own, while word 6 is split over two.
TEST(GenLoad, FrameInformationAndInstructionsReachTheDynamicBlock)
{
    TEMP_DIR dir;
    const std::string family = dir.write("fam.ddb", family_text(R"(
  block { type: "DYN_OB_PAD" kind: DYNAMIC
    frame_info { frame_type: "DYN_OB_PAD" word: [10, 11, 12, 13, 14, 15, 0x80000007] flag: 9 }
    instruction { type: "ERAM_SIZE" address: 3 }
    instruction { type: "CRAM_SIZE" address: 0 } })"));
    FBGEN_ERROR_CODE code;
    auto gen = load(family, dir.write("dev.ddb", k_plain_device), code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = dblock(*gen, "DYN_OB_PAD");
    const FRAME_INFO* info = block->frame_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->frame_type, NPCF_FRAME_DYN_OB_PAD);
    EXPECT_EQ(info->data_words, 11u);
    EXPECT_EQ(info->core_frame_size, 12u);
    EXPECT_EQ(info->extra_words_a, 13u);
    EXPECT_EQ(info->extra_words_b, 14u);
    EXPECT_EQ(info->extra_value, 15u);
    // Word 6 is 0x80000007. Its top bit goes to mode_top_bit, which is 1, and is left out of mode,
    // which is 7 and not 0x80000007.
    EXPECT_EQ(info->mode, 7u);
    EXPECT_EQ(info->flag, 9);
    EXPECT_EQ(info->mode_top_bit, 1);
    // Instructions are found by type and not by their order in the file, where ERAM_SIZE stands
    // before CRAM_SIZE.
    ASSERT_NE(block->get_instruction(NPCF_INSTRUCTION_ERAM_SIZE), nullptr);
    EXPECT_EQ(block->get_instruction(NPCF_INSTRUCTION_ERAM_SIZE)->address, 3u);
    // Address 0 is a valid address of a declared instruction. One that the family does not declare
    // is told by nullptr, so callers must test the pointer and not the address.
    EXPECT_EQ(block->get_instruction(NPCF_INSTRUCTION_CRAM_SIZE)->address, 0u);
    EXPECT_EQ(block->get_instruction(NPCF_INSTRUCTION_CLEAR_AR), nullptr);
}

// The skip flags must be set before process_pcfs makes the blocks, so this test uses make_gen and
// not load, which does both steps at once. The sample device has parameters for DYN_OB_PAD, and
// the load must still succeed when that block is not made.
TEST(GenLoad, SkippedTypesMakeNoBlockAndDropTheirDeviceData)
{
    auto gen = make_gen(k_brenic_family, k_brenic_device);
    gen->get_mgr_param()->skip_block[NPCF_BLOCK_DYN_OB_PAD] = true;
    gen->get_mgr_param()->skip_block[NPCF_BLOCK_SYNC1] = true;
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), FBGEN_NO_ERROR);
    EXPECT_EQ(gen->max_block_index(), 8u);
    EXPECT_EQ(gen->get_block("DYN_OB_PAD", false), nullptr);
    EXPECT_EQ(gen->get_block(NPCF_BLOCK_SYNC1, false), nullptr);
    // Indices count the blocks that were made, not the entries of the family data: with SYNC1
    // skipped, OPTION_BITS moves from 1 to 0. An index is therefore no fixed name for a block.
    EXPECT_EQ(gen->block_index("OPTION_BITS"), 0);
}

// The two blocks have the same type but different lengths, which tells them apart. A lookup by
// type or by name reaches the first; the second can be had by its index.
TEST(GenLoad, DuplicateTypesKeepBothBlocksAndLookUpTheFirst)
{
    TEMP_DIR dir;
    const std::string family = dir.write("fam.ddb", family_text(R"(
  block { type: "SYNC1" kind: STATIC length: 1 const_data { value: 1 offset: 0 } }
  block { type: "SYNC1" kind: STATIC length: 2 const_data { value: 2 offset: 0 } })"));
    FBGEN_ERROR_CODE code;
    auto gen = load(family, dir.write("dev.ddb", k_plain_device), code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    ASSERT_EQ(gen->max_block_index(), 2u);
    EXPECT_NE(gen->get_block_by_index(0), gen->get_block_by_index(1));
    EXPECT_EQ(gen->get_block(NPCF_BLOCK_SYNC1, false), gen->get_block_by_index(0));
    EXPECT_EQ(gen->get_block("SYNC1", false), gen->get_block_by_index(0));
    EXPECT_EQ(gen->block_index("SYNC1"), 0);
    // The second entry has 2 words of 4 bytes, so 8 bytes show that index 1 holds the second entry
    // and not the first one again.
    EXPECT_EQ(gen->get_block_by_index(1)->get_block_size(), 8u);
}

// PAD5 grows from its 2 declared words to 31 when the family path names brenic and the device path
// brenic5. The rule goes by the paths: the texts of both files are the same in the three cases,
// and the device text says BRENIC3 throughout.
TEST(GenLoad, BrenicFiveLengthRule)
{
    const struct {
        const char* family;
        const char* device;
        UINT pad5_words;
    } cases[] = {
        {"brenic/fam.ddb", "brenic5_dev.ddb", 31},
        {"brenic/fam.ddb", "brenic3_dev.ddb", 2},
        {"other/fam.ddb", "brenic5_dev.ddb", 2},
    };
    // The first row meets both conditions and gives 31. The second changes the device name and the
    // third the family folder, and either change alone brings back 2. PAD4 stands beside PAD5 to
    // show that a neighbour keeps its length.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.device);
        TEMP_DIR dir;
        const std::string family = dir.write(c.family, family_text(R"(
  block { type: "PAD4" kind: STATIC length: 2 }
  block { type: "PAD5" kind: STATIC length: 2 })"));
        FBGEN_ERROR_CODE code;
        auto gen = load(family, dir.write(c.device, k_plain_device), code);
        ASSERT_EQ(code, FBGEN_NO_ERROR);
        EXPECT_EQ(dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("PAD5", false))->get_length(), c.pad5_words);
        EXPECT_EQ(dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("PAD4", false))->get_length(), 2u);
    }
}

// The values are read from the family information, since the override is written into the family's
// own fields. Code that reads those fields after the load sees the device's values and no longer
// the defaults.
TEST(GenLoad, DeviceOptionBitsOverrideTheFamilyDefaults)
{
    FBGEN_ERROR_CODE code;
    auto gen = load(k_brenic_family, k_brenic_device, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    EXPECT_EQ(field_value(family_field(*gen, NPCF_OB_USER_CODE)), 0x12345678u);
    EXPECT_EQ(field_value(family_field(*gen, NPCF_OB_AUTO_RESTART)), 1u);
}

// Covers both halves of a missing pair. In folder a the family has option bits and the device
// brings none, so 0xCAFE stays. In folder b the sample device brings option bits for a family that
// has only SYNC1, and the load must pass over them without an error.
TEST(GenLoad, OptionBitsStayWithoutDeviceBitsOrOptionBitBlock)
{
    TEMP_DIR dir;
    {
        FBGEN_ERROR_CODE code;
        auto gen = load(dir.write("a/fam.ddb", family_text(k_option_bits_family)), dir.write("a/dev.ddb", k_plain_device),
                        code);
        ASSERT_EQ(code, FBGEN_NO_ERROR);
        EXPECT_EQ(field_value(family_field(*gen, NPCF_OB_USER_CODE)), 0xCAFEu);
    }
    {
        FBGEN_ERROR_CODE code;
        auto gen = load(dir.write("b/fam.ddb", family_text(R"(block { type: "SYNC1" kind: STATIC length: 1 })")),
                        k_brenic_device, code);
        EXPECT_EQ(code, FBGEN_NO_ERROR);
    }
}

// The first case asks for index 1 where the family has USER_CODE at index 0, so no field matches.
// The second finds the field, but its length of 16 differs from the family's. Both stop the load
// and give no error code.
TEST(GenLoad, DeviceOptionBitsThatDoNotMatchStop)
{
    const struct {
        const char* field;
        const char* text;
    } cases[] = {
        {R"(option_bits { type: "USER_CODE" index: 1 size: 32 value: 1 })",
         "Cannot match device option bits with family option bits"},
        {R"(option_bits { type: "USER_CODE" index: 0 size: 32 value: 1 length: 16 })", "dev_length == family_length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TEMP_DIR dir;
        // The device is k_plain_device with the option bits put in before the closing brace. The
        // parameter and the argument must stay, because a device without parameters stops the load
        // for another reason, as BrokenDataStops shows.
        const std::string device = dir.write(
            "dev.ddb", std::string("device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n"
                                   "  parameter { type: \"ENABLE_FBGEN\" block_type: \"SYNC1\" values: [1] }\n"
                                   "  argument { type: \"DRA_BIT_INFO\" block_type: \"SYNC1\" width: 1 data: [0] }\n") +
                           c.field + "}\n");
        auto gen = make_gen(dir.write("fam.ddb", family_text(k_option_bits_family)), device);
        EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0), c.text);
    }
}

TEST(GenLoad, ManagerThatCannotStartIsCodeSevenAndLaterBlocksGetNone)
{
    // The SSM parameters manager refuses device type VL5 while the data
    // load (a report, not a stop); the blocks behind it get no manager.
    TEMP_DIR dir;
    // Written out in full because family_text fixes the family type to BRENIC. POSTAMBLE has to
    // stand behind FW_PARAMS to show what becomes of the blocks after the one that fails.
    const std::string family = dir.write("fam.ddb", R"(family { family_type: "VARLO" config_width: 32
  block { type: "CNOC_HEADER" kind: STATIC length: 1 }
  block { type: "CNT_HEADER" kind: STATIC length: 2 }
  block { type: "FW_PARAMS" kind: DYNAMIC frame_info { frame_type: "VL_FW_PARAMS" } }
  block { type: "POSTAMBLE" kind: DYNAMIC frame_info { frame_type: "VL_EXT_FILE" } } }
)");
    const std::string device =
        dir.write("dev.ddb", "device { family_type: \"VARLO\" device_type: \"VL5\"\n"
                             "  parameter { type: \"ENABLE_FBGEN\" block_type: \"CNOC_HEADER\" values: [1] }\n"
                             "  argument { type: \"DRA_BIT_INFO\" block_type: \"CNOC_HEADER\" width: 1 data: [0] } }\n");
    // Reports gather in a list shared by the whole process, so it is emptied here for the count of
    // one to mean this load alone.
    MSG_INTERNAL_ERROR::clear_reports();
    FBGEN_ERROR_CODE code;
    auto gen = load(family, device, code);
    EXPECT_EQ(code, FBGEN_ERROR_FRAME_MGR_INIT);
    // The four blocks exist although the managers were not finished: making a block does not
    // depend on its manager. After this code a caller can find blocks whose frame_mgr is nullptr.
    EXPECT_EQ(gen->max_block_index(), 4u);
    // The manager that failed stays attached to its block, so a manager being there does not prove
    // that it started.
    EXPECT_NE(dblock(*gen, "FW_PARAMS")->frame_mgr(), nullptr);
    EXPECT_EQ(dblock(*gen, "POSTAMBLE")->frame_mgr(), nullptr);
    const std::vector<MSG_INTERNAL_ERROR_RECORD> reports = MSG_INTERNAL_ERROR::reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("SSM parameter block of device type"), std::string::npos) << reports[0].text;
    // Leaves no report behind for a later test that counts them.
    MSG_INTERNAL_ERROR::clear_reports();
}

// The three cases are a device without parameters, a dynamic block whose frame type has no manager
// to go with it, and two instructions of one type in one block, where the second finds its slot
// taken.
TEST(GenLoad, BrokenDataStops)
{
    // Two of the expected texts are the failed condition as it stands in the loader, so a reworded
    // condition must be changed here as well.
    const struct {
        const char* blocks;
        const char* device;
        const char* text;
    } cases[] = {
        {R"(block { type: "SYNC1" kind: STATIC length: 1 })",
         "device { family_type: \"BRENIC\" device_type: \"BRENIC3\" }\n",
         "parameter_list != nullptr && parameter_list->size() > 0"},
        {R"(block { type: "CRAM" kind: DYNAMIC frame_info { frame_type: "DUMMY3" } })", k_plain_device,
         "Unsupported Dynamic Block"},
        {R"(block { type: "CRAM" kind: DYNAMIC frame_info { frame_type: "VL_XCVR_AVMM" }
                    instruction { type: "CRAM_SIZE" } instruction { type: "CRAM_SIZE" } })",
         k_plain_device,
         "type < NPCF_INSTRUCTION_MAX && instruction != nullptr && m_instructions[static_cast<DWORD>(type)] == nullptr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TEMP_DIR dir;
        auto gen = make_gen(dir.write("fam.ddb", family_text(c.blocks)), dir.write("dev.ddb", c.device));
        EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0), c.text);
    }
}

// Set against a missing family file, which gives a code, these stop with an internal error: a
// family file that is there but cannot be parsed, and a device file that is missing.
TEST(GenLoad, MalformedOrMissingDataStops)
{
    TEMP_DIR dir;
    const std::string bad = dir.write("bad.ddb", "family { no_such_field: 1 }\n");
    auto gen = make_gen(bad, k_brenic_device);
    EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0), "Invalid family pcf file");

    auto gen2 = make_gen(k_brenic_family, dir.at("none.ddb"));
    EXPECT_INTERNAL_ERROR(gen2->process_pcfs(false, false, false, nullptr, 0), "Invalid device pcf file");

    // The family file serves as device file here. It can be parsed, so the load gets past the file
    // check and stops at the device section, which the file does not have.
    auto gen3 = make_gen(k_brenic_family, k_brenic_family);
    EXPECT_INTERNAL_ERROR(gen3->process_pcfs(false, false, false, nullptr, 0), "Invalid device info section");
}

// A generator loads once. The family information of the first load is still held, and the second
// call stops on it, so another load needs a new generator.
TEST(GenLoad, LoadingTwiceStops)
{
    FBGEN_ERROR_CODE code;
    auto gen = load(k_brenic_family, k_brenic_device, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0), "m_family_pcf_info == nullptr");
}

// Calls process_pcfs directly because the fixture's load has no way to pass a device value other
// than 0.
TEST(GenLoad, DeviceValueReachesTheDeviceInformation)
{
    auto gen = make_gen(k_brenic_family, k_brenic_device);
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, 77), FBGEN_NO_ERROR);
    EXPECT_EQ(gen->get_device_pcf_info()->get_device_info()->device_value, 77u);
}

// The factory is shared and must not be deleted by callers, while a generator from create_igen
// belongs to the caller, hence the unique_ptr. The pointer g is a view of the same object and must
// not outlive gen.
TEST(GenFactory, SingletonMakesFreshGenerators)
{
    FBGEN_IGEN_FACTORY* factory = fbgen_get_factory();
    EXPECT_EQ(factory, fbgen_get_factory());
    std::unique_ptr<FBGEN_IGEN> gen(factory->create_igen());
    auto* g = dynamic_cast<FBGEN_GEN*>(gen.get());
    ASSERT_NE(g, nullptr);
    // These are the values before a load or a setter has run; width 0 and no blocks mark a
    // generator that is not loaded yet.
    EXPECT_EQ(g->config_width(), 0u);
    EXPECT_EQ(g->max_block_index(), 0u);
    EXPECT_EQ(g->get_family_pcf(), "");
    EXPECT_EQ(g->get_mgr_param()->stream_mode, 15);
    EXPECT_EQ(g->get_mgr_param()->first_frame[NPCF_BLOCK_CRAM], -1);
    EXPECT_EQ(g->get_mgr_statshare()->ys_image_crc, 0xFFFFFFFFu);
    EXPECT_EQ(g->get_device_lsm_delays()->at(63), "_vl5");
    EXPECT_EQ(g->get_family_lsm_delays()->at(22), "_gh");
    g->set_device_name("brenic3");
    EXPECT_EQ(g->get_device_name(), "brenic3");
}

// The first calls of a process, from several threads at once, all get the
// one factory (under the thread checker: without a race on its making).
TEST(GenFactory, ConcurrentFirstCallsShareOneFactory)
{
    // The latch count, the size of seen and the number of threads must be the same. With more
    // counts than threads, arrive_and_wait would block for good.
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<FBGEN_IGEN_FACTORY*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Holds the threads back until the last one has arrived, so that the calls to the
            // factory fall close together and a race has a chance to show.
            start.arrive_and_wait();
            // No lock is needed: seen has its full size before the threads start, and i is
            // captured by value, so a thread writes to its own element.
            seen[i] = fbgen_get_factory();
        });
    // The joins must come before seen is read; they make the writes of the threads visible here.
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen, std::vector<FBGEN_IGEN_FACTORY*>(kThreads, seen[0]));
    EXPECT_EQ(fbgen_get_factory(), seen[0]);
}

// The device has one S4 bit with one entry, so the list has size 1. The first generator loads it
// from the file; the second is given the device information of the first and must end up with an
// equal list.
TEST(GenLoad, SuiteLookupAndASharedS4List)
{
    TEMP_DIR dir;
    const std::string device = dir.write(
        "dev.ddb", std::string("device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n"
                               "  parameter { type: \"ENABLE_FBGEN\" block_type: \"SYNC1\" values: [1] }\n"
                               "  argument { type: \"DRA_BIT_INFO\" block_type: \"SYNC1\" width: 1 data: [0] }\n"
                               "  s4_frame { dra { bit { number: 3 si { frame: 1 bit: 2 code: 1 } } } } }\n"));
    // The first sector loads the list; the next shares it. The device has
    // no CRAM, ERAM and IOCSR data: none of these blocks.
    const UINT skipped[] = {NPCF_BLOCK_CRAM, NPCF_BLOCK_ERAM, NPCF_BLOCK_IOCSR};
    // The skip flags must be set on both generators before their load, since a flag set on one has
    // no effect on the other.
    auto first = make_gen(k_brenic_family, device);
    for (UINT type : skipped) first->get_mgr_param()->skip_block[type] = true;
    ASSERT_EQ(first->process_pcfs(true, false, false, nullptr, 0), FBGEN_NO_ERROR);
    NPCF_DEVICE_INFO* first_info = first->get_device_pcf_info()->get_device_info();
    ASSERT_NE(first_info->get_s4_s2_list(1), nullptr);
    ASSERT_EQ(first_info->get_s4_s2_list(1)->size(), 1u);

    auto second = make_gen(k_brenic_family, device);
    for (UINT type : skipped) second->get_mgr_param()->skip_block[type] = true;
    // first_info points into the data of first, so first must be alive during this call. The value
    // 9 belongs to the second load alone and is not taken from the shared information.
    ASSERT_EQ(second->process_pcfs(true, true, false, first_info, 9), FBGEN_NO_ERROR);
    NPCF_DEVICE_INFO* second_info = second->get_device_pcf_info()->get_device_info();
    ASSERT_NE(second_info->get_s4_s2_list(0), nullptr);
    // Compares the lists themselves and not their addresses. The list is read at index 1 in the
    // first generator and at index 0 in the second.
    EXPECT_EQ(*second_info->get_s4_s2_list(0), *first_info->get_s4_s2_list(1));
    EXPECT_EQ(second_info->device_value, 9u);

    // The suite lookup has no missing-file code: progdata's refusal stops.
    auto missing = make_gen(dir.at("none.ddb"), device);
    EXPECT_INTERNAL_ERROR(missing->process_pcfs(true, false, false, nullptr, 0), "Invalid family pcf file");
}
