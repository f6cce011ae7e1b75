// The external attribute converter over the sample device (its texts, its
// image map and index, its lists against the type database's), and the two
// BCM modes that use it: compare and deprecated.
#include "attrconvert/bcm2bits.h"
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm2bits.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_test_hooks.h"
#include "bitforge/assembly_fixture.h"
#include "common/scratch_files.h"
#include "coreshare/coreshare.h"
#include "partselect/partselect.h"
#include "support/module_support.h"

#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <thread>

namespace {

// Passes every call on and records the threads of the conversions.
class RECORDING_BCM2BITS final : public ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS {
public:
    // Keeps a pointer to the inner converter without owning it, so the inner one has to outlive
    // this object.
    explicit RECORDING_BCM2BITS(ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS& inner) : m_inner(&inner) {}
    void init(ASMM_IINSTANCE& instance) override { m_inner->init(instance); }
    void convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits) override
    {
        // Recorded before the call goes on, so a conversion that stops with an error is counted as
        // well.
        threads.insert(std::this_thread::get_id());
        ++conversions;
        m_inner->convert(attributes, bits);
    }
    // The list queries are passed on unrecorded; the counters cover conversions alone.
    std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL t, ASMMDB_SYMBOL a) override
    {
        return m_inner->get_attribute_list(t, a);
    }
    std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL t, ASMMDB_SYMBOL a,
                                                        const VTL_BOOL_VECTOR& v) override
    {
        return m_inner->get_attribute_value_list(t, a, v);
    }

    std::set<std::thread::id> threads;
    int conversions = 0;

private:
    ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* m_inner;
};

const std::string kHeader = "device: \"VX100\"\npart: \"VX100F25A1\"\nintents_from: \"varlo_intents.design\"\n";

// Two lab blocks and a dsp placed at two physical blocks, all in CORE_0_0.
const std::string kCoreDesign = kHeader + R"(instance {
  name: "CORE_0_0.lab_0" type: "lab"
  attr { name: "mode" sym: "on" } attr { name: "power" sym: "normal" }
  attr { name: "lut_mask" bits: "10101010" } attr { name: "clk_inv" sym: "true" }
}
instance {
  name: "CORE_0_0.lab_1" type: "lab"
  attr { name: "mode" sym: "bypass" } attr { name: "power" sym: "normal" }
  attr { name: "lut_mask" bits: "00001111" } attr { name: "clk_inv" sym: "false" }
}
instance { name: "CORE_0_0.dsp_0" type: "dsp" attr { name: "dsp_mode" sym: "acc" } }
sector { name: "CORE_0_0" name2: "core_hipi" instance: "CORE_0_0.lab_0" instance: "CORE_0_0.lab_1" instance: "CORE_0_0.dsp_0" }
)";

// Gives the sample assembly an instance whose external converter is the recorder wrapped around
// the real converter. A test can then run the BCM modes, or call the converter directly through
// m_converter without being counted.
class Bcm2Bits : public SampleAssembly {
protected:
    void SetUp() override
    {
        // This comes first because it replaces m_instance with one that has no external converter.
        // When a test calls SetUp again, no instance refers to the old converter and recorder any
        // more when they are replaced below.
        SampleAssembly::SetUp();
        msg_clear_recorded();
        // The report limits hold per process. Without this reset, the lines printed by an earlier
        // test would use up the limit of a later one.
        asm2_bcm_assemble_reset_once_state();
        bcm2bits_test_flip_image_value(-1, 0);
        m_converter.reset(bitforge_create_bcm2bits("varlo", "vx100"));
        m_recording = std::make_unique<RECORDING_BCM2BITS>(*m_converter);
        m_instance.reset(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance_deprecated(*m_factory, *m_recording)));
    }
    // The altered image value and the processor budget are process-wide. They are put back here so
    // that a test that fails halfway does not pass them on to the next.
    void TearDown() override
    {
        bcm2bits_test_flip_image_value(-1, 0);
        PUT_PROCESSOR_MANAGER::reset_budget();
    }

    ASMM_IINSTANCE& asmm() { return m_instance->get_asmm_instance(); }
    ASMMDB_SYMBOL symbol(const char* name) { return m_factory->get_symbols()->get_symbol(name); }

    // One BCM run of the loaded chip in a mode.
    ASM2_ISTATISTICS::COUNTS run(int mode)
    {
        // The modes used in this file are 0 for deprecated, 1 for normal and 2 for compare. A chip
        // must have been loaded before, since m_chip is dereferenced below.
        EXPECT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
        m_device->setup_druvel();
        std::unique_ptr<ASM2_ASSEMBLE_CONTROL> control(asm2_assemble_control_new(asmm(), "vx100", nullptr));
        std::unique_ptr<ASM2_IBCM_ASSEMBLE> bcm(asm2_bcm_assemble_new(asmm(), m_instance->get_converter(), mode));
        asm2_get_istatistics()->begin("bcm2bits_test");
        bcm->assemble(*control, m_chip->get_dbcm_chip(), m_chip->get_dbcm_device(), m_instance->get_asmm_device(*m_device),
                      m_chip->get_pr_partitions(), nullptr);
        // The rows are not reached through the interface pointer here, hence the cast. at(0)
        // throws if the run recorded no row, so a caller cannot compare counts that do not exist.
        auto* statistics = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics());
        return statistics->get_rows().at(0);
    }

    std::string sof_bytes()
    {
        std::ostringstream out;
        EXPECT_TRUE(m_device->write_stream(out));
        return out.str();
    }

    // Attributes of a lab block, all set.
    std::unique_ptr<ASMM_IATTRIBUTES> lab_attributes()
    {
        // Attributes are set by their index in the lab type: 0 takes on, 1 normal, 2 true and 3
        // the eight bits. The mask is last here, while the designs write it before clk_inv. An
        // enumeration attribute left unset would stop the conversion, as InternalErrors shows.
        std::unique_ptr<ASMM_IATTRIBUTES> a(asmm().get_value_factory().create_attributes(symbol("lab")));
        a->set_enum_value(0, symbol("on"));
        a->set_enum_value(1, symbol("normal"));
        a->set_enum_value(2, symbol("true"));
        a->set_bitvec_value(3, VTL_BOOL_VECTOR(8, true));
        return a;
    }

    // Counts the recorded debug lines that start with the prefix. SetUp clears the recorded
    // messages, so lines of earlier tests do not count.
    std::size_t count_lines(const std::string& prefix)
    {
        std::size_t n = 0;
        for (const std::string& line : scratch::debug_lines())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // Declared before m_recording, which points to it. Members are destroyed in reverse order, so
    // the recorder goes first.
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> m_converter;
    std::unique_ptr<RECORDING_BCM2BITS> m_recording;
};

}  // namespace

// The part of the flat name before its last double underscore is put in upper case and set in
// front of the value: x__y__mode with low gives X__Y__low. Without a double underscore the value
// stays as it is. TRUE and DISABLE get no prefix, but the match is by letter case, so True becomes
// LAB__True.
TEST(Bcm2BitsText, ValueTextOfAnEnumerationValue)
{
    struct CASE {
        const char* flat;
        const char* value;
        const char* expected;
    } cases[] = {
        {"lab__mode", "TRUE", "TRUE"},           {"a__b__c", "DISABLE", "DISABLE"},
        {"lab__mode", "on", "LAB__on"},          {"x__y__mode", "low", "X__Y__low"},
        {"MODE", "bypass", "bypass"},            {"mode_x", "on", "on"},
        {"__", "v", "__v"},                      {"lab__", "True", "LAB__True"},
    };
    for (const CASE& c : cases) EXPECT_EQ(asm2_bcm2bits_value_text(c.flat, c.value), c.expected) << c.flat << " " << c.value;
}

// Both names are put in upper case at creation. Creating an instance over the converter then
// replaces the family by the database's spelling, varlo, and leaves the device name alone.
TEST_F(Bcm2Bits, NamesAreUpperCaseAndTheFamilyComesFromTheDatabase)
{
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> made(bitforge_create_bcm2bits("Varlo", "vx100"));
    auto& converter = static_cast<ASM2_BCM2BITS&>(*made);
    EXPECT_EQ(converter.get_family(), "VARLO");
    EXPECT_EQ(converter.get_device(), "VX100");
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance_deprecated(*m_factory, converter));
    EXPECT_EQ(converter.get_family(), "varlo");
    EXPECT_EQ(converter.get_device(), "VX100");
}

// Image codes 0..4 map to 3, 4, 0, 1, 2; anything else stops. A bit
// without image index (lab_spare) keeps its value.
TEST_F(Bcm2Bits, ImageMapAndMissingImageIndex)
{
    const ASMMDB_ITYPE_BITS& bit_type = m_factory->get_block_types().find(symbol("lab"))->get_bits();
    const std::int32_t spare = bit_type.get_index(symbol("lab_spare"));
    const std::int32_t en = bit_type.get_index(symbol("lab_en"));
    // get_index returns a signed number, so a missing bit has to be ruled out before the casts to
    // unsigned below. The same holds for slot.
    ASSERT_GE(spare, 0);
    EXPECT_EQ(bit_type.get_image_index(static_cast<std::uint32_t>(spare)), -1);
    const std::int32_t slot = bit_type.get_image_index(static_cast<std::uint32_t>(en));
    ASSERT_GE(slot, 0);
    auto attributes = lab_attributes();
    const int expected[] = {3, 4, 0, 1, 2};
    for (int code = 0; code <= 4; ++code) {
        // Makes the image deliver this code for lab_en. With code 0 the bit must become value 3,
        // with code 2 value 0.
        bcm2bits_test_flip_image_value(slot, code);
        std::unique_ptr<ASMM_IBITS> bits(asmm().get_value_factory().create_bits(symbol("lab")));
        // Set before the conversion, so that finding 4 afterwards shows the conversion did not
        // write this bit.
        bits->set_bit_value(static_cast<std::uint32_t>(spare), IASMMDB::BIT_VALUE(4), true);
        asmm().get_assembler().attributes_to_bits_external(*attributes, *bits);
        EXPECT_EQ(bits->get_bit_value(static_cast<std::uint32_t>(en)), IASMMDB::BIT_VALUE(expected[code])) << code;
        EXPECT_EQ(bits->get_bit_value(static_cast<std::uint32_t>(spare)), IASMMDB::BIT_VALUE(4));
    }
    // Takes codes just outside both ends of 0..4 and one far away. The message has to name the
    // code that was found.
    for (int code : {5, -1, 99}) {
        bcm2bits_test_flip_image_value(slot, code);
        std::unique_ptr<ASMM_IBITS> bits(asmm().get_value_factory().create_bits(symbol("lab")));
        EXPECT_INTERNAL_ERROR(asmm().get_assembler().attributes_to_bits_external(*attributes, *bits),
                              "Illegal BCM2BITS type: " + std::to_string(code));
    }
}

TEST_F(Bcm2Bits, InternalErrors)
{
    auto attributes = lab_attributes();
    std::unique_ptr<ASMM_IBITS> bits(asmm().get_value_factory().create_bits(symbol("lab")));
    // No names: stopped before the (absent) manager is touched.
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> bare(bitforge_create_bcm2bits());
    // Creating an instance over a converter without names succeeds; the check comes with the first
    // conversion or list query.
    std::unique_ptr<ASMM_IINSTANCE> bare_instance(bitmodel_create_iinstance_deprecated(*m_factory, *bare));
    EXPECT_INTERNAL_ERROR(bare->convert(*attributes, *bits), "m_device_str.size() > 0");
    EXPECT_INTERNAL_ERROR(bare->get_attribute_list(symbol("lab"), symbol("mode")), "m_device_str.size() > 0");
    // An unset enumeration value.
    std::unique_ptr<ASMM_IATTRIBUTES> unset(asmm().get_value_factory().create_attributes(symbol("lab")));
    EXPECT_INTERNAL_ERROR(m_converter->convert(*unset, *bits), " lab : MODE has <NULL> value");
    // A default symbol has an empty name, which is refused before any lookup.
    EXPECT_INTERNAL_ERROR(m_converter->get_attribute_list(ASMMDB_SYMBOL(), symbol("mode")), "block_type_str.size() > 0");
    // The host converter's own errors, named.
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> elsewhere(bitforge_create_bcm2bits("varlo", "vx999"));
    std::unique_ptr<ASMM_IINSTANCE> elsewhere_instance(bitmodel_create_iinstance_deprecated(*m_factory, *elsewhere));
    EXPECT_INTERNAL_ERROR(elsewhere->convert(*attributes, *bits),
                          "The attribute converter has no block instance: unknown device VX999");
    // CORE_0_0 is a name the database knows, but not a block type, so the error comes from the
    // converter's lookup and not from the check for an empty name.
    EXPECT_INTERNAL_ERROR(m_converter->get_attribute_list(symbol("CORE_0_0"), symbol("mode")),
                          "The attribute converter has no block instance: device VX100 has no block type CORE_0_0");
}

// Both lists agree with the type database's for every attribute of every
// block type of the sample device.
TEST_F(Bcm2Bits, ListsAgreeWithTheTypeDatabase)
{
    // Asks the converter and the database's own a2b tables the same questions and compares the
    // answers. The loops take the types and attributes from the database, so types added to the
    // sample are covered without a change here.
    const ASMMDB_ITYPE_BLOCKS& blocks = m_factory->get_block_types();
    int compared = 0;
    for (std::uint32_t b = 0; b < blocks.get_count(); ++b) {
        const ASMMDB_ITYPE_BLOCK& block = blocks.get_block(b);
        const ASMMDB_ITYPE_A2B& a2b = block.get_a2b();
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = block.get_attributes();
        for (std::uint32_t i = 0; i < attributes.get_count(); ++i) {
            const ASMMDB_SYMBOL name = attributes.get_attribute(i).get_name();
            const ASMMDB_ITYPE_VALUE& type = attributes.get_attribute(i).get_value_type();
            EXPECT_EQ(m_converter->get_attribute_list(block.get_name(), name), a2b.get_attribute_list(name));
            std::vector<VTL_BOOL_VECTOR> values;
            if (type.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR) {
                // A bit vector has too many values to try them all. All ones, all zeros and every
                // second bit set, starting at bit 0, stand in for them.
                values.emplace_back(type.get_width(), true);
                values.emplace_back(type.get_width(), false);
                VTL_BOOL_VECTOR alternate(type.get_width());
                for (std::uint32_t k = 0; k < type.get_width(); k += 2) alternate.set(k, true);
                values.push_back(alternate);
            } else {
                // An enumeration value is passed as an index in 4 bits, lowest bit first: 5
                // becomes 1, 0, 1, 0. The loop includes get_num_values() itself, so it tries one
                // index more than there are values, and both sides must agree on that one too.
                for (std::uint32_t m = 0; m <= type.get_num_values(); ++m) {
                    VTL_BOOL_VECTOR index(4);
                    for (std::uint32_t k = 0; k < 4; ++k) index.set(k, (m >> k) & 1u);
                    values.push_back(index);
                }
            }
            for (const VTL_BOOL_VECTOR& v : values) {
                EXPECT_EQ(m_converter->get_attribute_value_list(block.get_name(), name, v),
                          a2b.get_attribute_value_list(name, v));
                ++compared;
            }
        }
    }
    // Guards against loops that ran over nothing and would pass without comparing anything.
    EXPECT_GT(compared, 10);
}

// Compare mode on the sample: no difference, the same SOF as the normal
// mode, and every conversion on the caller's thread despite 8 threads.
TEST_F(Bcm2Bits, CompareModeMatchesTheNormalModeAndStaysSerial)
{
    std::string bytes[2];
    ASM2_ISTATISTICS::COUNTS counts[2];
    const int modes[2] = {1, 2};
    for (int k = 0; k < 2; ++k) {
        // Each pass starts from a new device and a new recorder. The checks on m_recording after
        // the loop therefore see only the second pass, the one in compare mode.
        SetUp();
        load_chip();
        // Offers 8 threads, so that staying on the caller's thread is the mode's doing and not the
        // result of a budget of one.
        PUT_PROCESSOR_MANAGER::set_budget(8);
        counts[k] = run(modes[k]);
        bytes[k] = sof_bytes();
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(counts[0].bits, counts[1].bits);
    EXPECT_EQ(counts[0].blocks, counts[1].blocks);
    EXPECT_GT(m_recording->conversions, 0);
    // Equality with a set of one id rules out conversions on any other thread, and rules out an
    // empty set as well.
    EXPECT_EQ(m_recording->threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(Bcm2Bits, CompareModeStopsAtTheFirstDifference)
{
    parse_chip(kCoreDesign);
    const ASMMDB_ITYPE_BITS& bit_type = m_factory->get_block_types().find(symbol("lab"))->get_bits();
    const std::int32_t byp = bit_type.get_index(symbol("lab_byp"));
    // Code 4 maps to value 2, so the external converter now disagrees with the normal path about
    // lab_byp in any lab block.
    bcm2bits_test_flip_image_value(bit_type.get_image_index(static_cast<std::uint32_t>(byp)), 4);  // weak 1
    testing::internal::CaptureStdout();
    EXPECT_INTERNAL_ERROR(run(2), "COMPARE ERROR");
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is compared as a whole. lab_1 has the same type and the same altered bit, so a
    // second line would show that the run went on after the first difference.
    EXPECT_EQ(out, "CORE_0_0.lab_0(lab):lab_byp: bv = BIT_0 bv_deprecated = BIT_WEAK_1\n");
}

// The deprecated mode sets the same bits and counts as the normal mode,
// with a block placed at two physical blocks.
TEST_F(Bcm2Bits, DeprecatedModeMatchesTheNormalMode)
{
    std::string bytes[2];
    ASM2_ISTATISTICS::COUNTS counts[2];
    // The normal mode runs first and is the reference for the bytes and counts of the deprecated
    // mode.
    const int modes[2] = {1, 0};
    for (int k = 0; k < 2; ++k) {
        SetUp();
        parse_chip(kCoreDesign);
        counts[k] = run(modes[k]);
        bytes[k] = sof_bytes();
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(counts[1].name, "bcm");
    // The design has three instances, lab_0, lab_1 and dsp_0. The dsp counts once although it is
    // placed at two physical blocks.
    EXPECT_EQ(counts[1].blocks, 3);
    EXPECT_EQ(counts[0].blocks, counts[1].blocks);
    EXPECT_EQ(counts[0].attributes, counts[1].attributes);
    EXPECT_EQ(counts[0].bits, counts[1].bits);
}

// The status lines, "Missing block: " and the unknown-uid warning: 10 lines
// per process each, across two runs.
TEST_F(Bcm2Bits, DeprecatedModeReportsAreCapped)
{
    std::string text = kHeader;
    // Writes a complete lab instance with its four attributes set, so that the names are the only
    // thing wrong with these blocks.
    auto lab = [](const std::string& name) {
        return "instance { name: \"" + name + "\" type: \"lab\" attr { name: \"mode\" sym: \"on\" } attr { name: \"power\" sym: \"normal\" } attr { name: \"lut_mask\" bits: \"10101010\" } attr { name: \"clk_inv\" sym: \"true\" } }\n";
    };
    // A type the database does not know, and one that is a name of it but
    // no block type.
    for (const char* type : {"zz_unknown", "lab_en"})
        text += std::string("intent { name: \"") + type +
                "\" attribute { name: \"a\" flat_name: \"A\" rtl_name: \"a\" kind: ENUMERATION value { name: \"x\" } } }\n";
    text += "instance { name: \"CORE_0_0.lab_2\" type: \"zz_unknown\" attr { name: \"a\" sym: \"x\" } }\n";
    for (const char* uid : {"lab_1", "lab_3", "m20k_0", "m20k_1", "dsp_0", "opt_0"})
        text += std::string("instance { name: \"CORE_0_0.") + uid +
                "\" type: \"lab_en\" attr { name: \"a\" sym: \"x\" } }\n";
    // Six blocks in no known place, twelve in two runs. Together with the one zz_unknown block
    // that makes seven status lines wanted per run.
    for (int i = 0; i < 6; ++i) text += lab("nowhere_" + std::to_string(i));
    // Three sectors with four blocks each give twelve unknown uids, enough to pass the limit of 10
    // within a single run.
    for (const char* sector : {"CORE_0_1", "CORE_1_0", "CORE_1_1"})
        for (int i = 0; i < 4; ++i) text += lab(std::string(sector) + ".lab_" + std::to_string(i));
    parse_chip(text);
    testing::internal::CaptureStdout();
    run(0);
    run(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_lines("<BLOCK Unknown>:<UID OK> zz_unknown:CORE_0_0.lab_2"), 2u);
    // All status lines share one limit of 10. The first run prints seven, one for zz_unknown and
    // six for nowhere_. The second has three left, which go to zz_unknown and two of nowhere_.
    // That gives 2 and 8.
    EXPECT_EQ(count_lines("<BLOCK OK>:<UID Unknown> lab:nowhere_"), 8u);
    // Six blocks of type lab_en in two runs ask for twelve lines, of which 10 are printed.
    EXPECT_EQ(count_lines("Missing block: lab_en"), 10u);
    std::size_t warnings = 0;
    // These warnings go to standard output, not to the debug lines, so they are counted in the
    // captured text. Moving on by one character keeps find from returning the same match again.
    for (std::size_t at = 0; (at = out.find("== WARNING: UNKNOWN UID = ", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 10u);
    EXPECT_NE(out.find("== WARNING: UNKNOWN UID = CORE_0_1.lab_0 (Skipping)\n"), std::string::npos);
    // Without populated defaults the entry of -1 stops in the bit model.
    cfg_set_value("asm2_populate_missing_attributes", "off");
    // The knob set above needs no undoing here, because the next SetUp clears all knobs through
    // register_sample_ddb.
    EXPECT_INTERNAL_ERROR(run(0), "Bad UID = CORE_0_1.lab_0");
}

// The modes that need an external converter stop in the bit model without
// one.
TEST_F(Bcm2Bits, ModesWithoutAnExternalConverterStop)
{
    parse_chip(kCoreDesign);
    // Replaces the fixture's instance with one made without an external converter. The loaded chip
    // and device stay as they are.
    m_instance.reset(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*m_factory)));
    EXPECT_INTERNAL_ERROR(run(2), "m_attributes_to_bits != NULL");
    EXPECT_INTERNAL_ERROR(run(0), "m_attributes_to_bits != NULL");
    // A mode outside 0 to 2 is refused when the object is created, while the missing converter
    // above shows only during the run.
    EXPECT_INTERNAL_ERROR(asm2_bcm_assemble_new(asmm(), nullptr, 3), "Should not reach here");
}
