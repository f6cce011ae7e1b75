// The scripting state's device-database queries: devices and parts, block
// types, uids in both family forms, bits, attributes and their values, and
// the bit name at a CRAM address; over the sample databases and a small
// database built in code.
#include "bitforge/assembly_fixture.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using LIST = ASM2_ISCRIPTING0::LIST;

// A Varlo-family device "tq1": the block type "probe" with an enumerated
// attribute over five bits (patterns with weak entries and one all
// definite), a bit vector and an attribute without bits; placed in a
// global_uids sector type twice (uid "probe_0" in both sector instances)
// and under the uid "<DO NOT USE>".
void register_builder_device(ASMMDB_ITYPE_FACTORY_REGISTRY& registry, const std::string& family = "varlo")
{
    ASMMDB_BUILDER b(family);
    b.block_type("probe")
        .enum_attribute("sel", {"pat", "firm"})
        .enum_attribute("hard", {"lo", "hi"})
        .bitvec_attribute("vec", 3)
        .enum_attribute("present", {"no", "yes"})
        .bit_at("b0", IASMMDB::CRAM, 0, 0)
        .bit_at("b1", IASMMDB::CRAM, 1, 0)
        .bit_at("b2", IASMMDB::CRAM, 2, 0)
        .bit_at("b3", IASMMDB::CRAM, 3, 0)
        .bit_at("b4", IASMMDB::CRAM, 4, 0)
        .map_enum("sel", {"b0", "b1", "b2", "b3", "b4"}, {{4, 3, 2, 1, 0}, {3, 4, 3, 4, 3}})
        .map_enum("hard", {"b0"}, {{3}, {4}})
        .map_bitvec("vec", {"b2", "b3", "b4"}, {0, 1, 2});
    auto sector = b.sector_type("shared", IASMMDB::CORE);
    sector.global_uids().nspace_2d(IASMMDB::CRAM, 8, 4);
    sector.pblock("probe_0", "probe").area_2d(IASMMDB::CRAM, 0, 1, 0, 5);
    sector.pblock("<DO NOT USE>", "probe").area_2d(IASMMDB::CRAM, 1, 1, 0, 5);
    sector.pblock("probe_v", "probe").area_2d(IASMMDB::CRAM, 2, 1, 0, 5).excluded();
    b.device("tq1").sector(IASMMDB::CORE, 0, 0, "shared").sector(IASMMDB::CORE, 0, 1, "shared");
    registry.register_factory("tq1", b.build());
}

class ScriptingQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        state().close_all();
        m_registry = register_sample_ddb();
        msg_clear_recorded();
    }
    void TearDown() override
    {
        state().close_all();
        cfg_clear_all();
    }
    static ASM2_STATE& state() { return static_cast<ASM2_STATE&>(asm2_get_istate()); }

    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry = nullptr;
};

TEST_F(ScriptingQueries, DevicesPartsBlockTypesBitsAndAttributesInDatabaseOrder)
{
    EXPECT_EQ(state().get_devices(), m_registry->get_device_names());
    const LIST devices = state().get_devices();
    EXPECT_NE(std::find(devices.begin(), devices.end(), "vx100"), devices.end());
    const LIST parts = state().get_parts("vx100");
    EXPECT_NE(std::find(parts.begin(), parts.end(), "vx100f25a1"), parts.end());
    EXPECT_TRUE(state().get_parts("nosuch").empty());

    const LIST types = state().get_block_types("vx100");
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ((LIST{types[0], types[1], types[2]}), (LIST{"lab", "m20k", "dsp"}));
    EXPECT_EQ(state().get_attribute_names("vx100", "lab"), (LIST{"mode", "power", "clk_inv", "lut_mask"}));
    const LIST bits = state().get_bit_names("vx100", "m20k");
    ASSERT_EQ(bits.size(), 18u);
    EXPECT_EQ(bits[0], "m20k_en");
    EXPECT_EQ(bits[17], "init15");
    EXPECT_EQ(state().get_bit_names_for_attribute("vx100", "lab", "mode"), (LIST{"lab_en", "lab_byp"}));
    EXPECT_TRUE(state().get_bit_names_for_attribute("vx100", "ftile_hip", "is_present").empty());
    // Nothing was opened or bound.
    EXPECT_EQ(state().get_handle_count(), 0u);
    EXPECT_EQ(state().get_type_device(), nullptr);
}

TEST_F(ScriptingQueries, AttributeValuesPlainAndAnnotated)
{
    EXPECT_EQ(state().get_attribute_values("vx100", "lab", "mode"), (LIST{"off", "on", "bypass"}));
    EXPECT_EQ(state().get_annotated_attribute_values("vx100", "lab", "mode"),
              (LIST{"off : 00", "on : 10", "bypass : 11"}));
    // Without enumeration: empty lists, not an error.
    EXPECT_TRUE(state().get_attribute_values("vx100", "lab", "lut_mask").empty());
    EXPECT_TRUE(state().get_annotated_attribute_values("vx100", "lab", "lut_mask").empty());
    EXPECT_EQ(state().get_annotated_attribute_values("vx100", "gpr", "gpr_mode"),
              (LIST{"off : 00", "<DO NOT USE> : 10", "on : 11"}));

    register_builder_device(*m_registry);
    EXPECT_EQ(state().get_annotated_attribute_values("tq1", "probe", "sel"), (LIST{"pat : 10100", "firm : 01010"}));
    // An attribute without bits: the value names with empty patterns.
    EXPECT_EQ(state().get_annotated_attribute_values("tq1", "probe", "present"), (LIST{"no : ", "yes : "}));
}

TEST_F(ScriptingQueries, DontCareIsAWeakOrUnsetEntryOfAnEnumeratedPattern)
{
    register_builder_device(*m_registry);
    EXPECT_TRUE(state().get_attribute_has_dont_care("tq1", "probe", "sel"));
    EXPECT_FALSE(state().get_attribute_has_dont_care("tq1", "probe", "hard"));
    EXPECT_FALSE(state().get_attribute_has_dont_care("tq1", "probe", "vec"));
    EXPECT_TRUE(state().get_attribute_has_dont_care("vx100", "hipi_ctl", "hipi_en"));  // weak 1 in "32"
    EXPECT_TRUE(state().get_attribute_has_dont_care("vx100", "lab", "mode"));          // weak 0 in "13"
    EXPECT_FALSE(state().get_attribute_has_dont_care("vx100", "dsp", "dsp_mode"));
}

TEST_F(ScriptingQueries, UidsInBothFamilyForms)
{
    // First form: the first sector type's physical blocks, in order, not
    // deduplicated.
    EXPECT_EQ(state().get_uids("br20", "ram"), (LIST{"ram_0", "ram_0"}));
    EXPECT_EQ(state().get_uids("br20", "lab"), (LIST{"lab_0", "lab_1"}));
    // Second form: every sector instance, once per uid, without virtual
    // blocks and "<DO NOT USE>".
    EXPECT_EQ(state().get_uids("vx100", "dsp"),
              (LIST{"CORE_0_0.dsp_0", "CORE_1_1.dsp_0", "CORE_0_1.dsp_0", "CORE_1_0.dsp_0"}));
    // gpr_g sits in both GPIO sectors of the sample (a global_uids sector type).
    EXPECT_EQ(state().get_uids("vx100", "gpr"),
              (LIST{"CORE_0_0.gpr_0", "CORE_1_1.gpr_0", "CORE_0_1.gpr_0", "CORE_1_0.gpr_0", "gpr_g"}));
    register_builder_device(*m_registry);
    EXPECT_EQ(state().get_uids("tq1", "probe"), (LIST{"probe_0"}));
}

TEST_F(ScriptingQueries, CramBitNameByAddress)
{
    // CORE_0_0 (core_hipi): lab_0 at addresses 0..11, data bits 0..3.
    EXPECT_EQ(state().get_cram_bitname_by_address("VX100", 0, 0, 0, 0), "lab_en");
    EXPECT_EQ(state().get_cram_bitname_by_address("vx100", 0, 0, 1, 0), "lab_byp");
    bool debug_line = false;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        debug_line |= r.tag == "ASM2" && r.level == 2 &&
                      r.text == "core_sector - 0 , 0, data_width - 16 , add_width - 64";
    EXPECT_TRUE(debug_line);

    struct CASE {
        std::int32_t row, column, bdata, badd;
    };
    for (const CASE& c : {CASE{0, 0, 16, 0}, CASE{0, 0, 0, 64}, CASE{0, 0, 16, 64}, CASE{0, 0, -1, 0},
                          CASE{0, 0, 0, -1}, CASE{2, 0, 0, 0}, CASE{0, -1, 0, 0}, CASE{-1, 0, 0, 0},
                          CASE{0, 0, 15, 63}}) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column << "," << c.bdata << "," << c.badd);
        EXPECT_EQ(state().get_cram_bitname_by_address("vx100", c.row, c.column, c.bdata, c.badd), "undefined");
    }
    // Inside a block's area where no bit sits: "<UNDEFINED>" on standard
    // output and an empty answer (lab_0 has no bit at data 3, address 1).
    testing::internal::CaptureStdout();
    const std::string answer = state().get_cram_bitname_by_address("vx100", 0, 0, 3, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<UNDEFINED>");
    EXPECT_EQ(answer, "");
}

TEST_F(ScriptingQueries, ErrorTexts)
{
    EXPECT_INTERNAL_ERROR(state().get_block_types("nosuch"), "Unknown device name: nosuch");
    EXPECT_INTERNAL_ERROR(state().get_uids("nosuch", "lab"), "Unknown device name: nosuch");
    EXPECT_INTERNAL_ERROR(state().get_bit_names("vx100", ""), "Unknown block type ");
    EXPECT_INTERNAL_ERROR(state().get_attribute_names("vx100", "nosuch"), "Unknown block type nosuch");
    // A name of the table that is not a block type.
    EXPECT_INTERNAL_ERROR(state().get_bit_names("vx100", "mode"), "Unknown block type mode");
    EXPECT_INTERNAL_ERROR(state().get_uids("vx100", "nosuch"), "Unknown block type = nosuch");
    EXPECT_INTERNAL_ERROR(state().get_attribute_values("vx100", "lab", "nosuch"), "Unknown attribute = nosuch");
    EXPECT_INTERNAL_ERROR(state().get_attribute_values("vx100", "lab", "init"), "Unknown attribute = init");
    EXPECT_INTERNAL_ERROR(state().get_bit_names_for_attribute("vx100", "lab", "x"), "Unknown attribute = x");
    EXPECT_INTERNAL_ERROR(state().get_annotated_attribute_values("vx100", "lab", "x"), "Unknown attribute = x");
    EXPECT_INTERNAL_ERROR(state().get_attribute_has_dont_care("vx100", "lab", "x"),
                          "get_attribute_has_dont_care: Unknown attribute = x");
    EXPECT_INTERNAL_ERROR(state().get_cram_bitname_by_address("nosuch", 0, 0, 0, 0), "Unknown device name: nosuch");

    register_builder_device(*m_registry, "wyvern");
    EXPECT_INTERNAL_ERROR(state().get_uids("tq1", "probe"), "Unrecognized device family");
}

}  // namespace
