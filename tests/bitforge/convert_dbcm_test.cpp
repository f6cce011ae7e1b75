// Fitter-data conversion: the sample design through both input forms, the
// "__" value-name rule, missing attributes with their once-per-process
// banners and the populate knob, the completeness check and the failures.
#include "bitforge/asm2_convert_dbcm.h"
#include "bitforge/asm2_test_hooks.h"
#include "dbcm_fixture.h"
#include "knobfile/knobfile.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The rule carries its own newline, so the banners can be joined from it directly.
const std::string kRule = "==================================================================\n";

// The report holds one line per missing attribute, each ending in its own newline; the newline
// added after it therefore shows up as an empty line before the closing rule.
std::string missing_banner(const std::string& block, const std::string& report)
{
    return kRule + "== WARNING: \n== WARNING: MISSING BCM Attributes for block_type = " + block + "\n== WARNING:\n" +
           report + "\n" + kRule;
}

// This initializer reads kRule at start-up, so kRule has to stay defined above it in the same
// file. The banner is expected after the missing-attribute banner, and not at all when the
// populate knob is off.
const std::string kPopulateBanner = kRule +
                                    "== WARNING: asm2_populate_missing_attributes = true \n"
                                    "== WARNING: \n"
                                    "== WARNING: POPULATING MISSING BCM ATTRIBUTES WITH DEFAULTS\n"
                                    "== WARNING: SOF file NOT usable on HW. \n"
                                    "== WARNING: Simulation results using SOF file may be invalid. \n"
                                    "== WARNING: Use SOF ONLY for TOLVANE INTERNAL testing. \n" +
                                    kRule;

using ATTRIBUTES = std::unique_ptr<ASMM_IATTRIBUTES>;

// A converter over a bit-model instance of a type factory.
struct CONVERTER {
    // The converter is made from *instance, which works because the member instance is declared,
    // and so initialized, before converter. The factory is taken by reference and has to outlive
    // this object.
    explicit CONVERTER(ASMMDB_ITYPE_FACTORY& factory)
        : instance(bitmodel_create_iinstance(factory)), converter(asm2_convert_dbcm_new(*instance))
    {
    }
    // Flattens the named block and converts the result. The flattened instance is kept in a
    // member, so a test can look at it after the conversion, even one that stopped with an error;
    // the next call replaces it. The returned pointer owns the attributes.
    ATTRIBUTES flattened(const DBCM_CHIP& chip, const char* name)
    {
        DBCM_INSTANCE block = chip.get_instance(bcm(name));
        flattened_instance = chip.flatten(block);
        return ATTRIBUTES(
            converter->convert_flattened_instance(DBCM_SYMBOL(block.get_type()), *flattened_instance));
    }
    // The second input form: the intent of the block's type is flattened first, and the flat
    // instance is then built from it, the chip and the block's name. The chip must hold an intent
    // for that type, since the result of get_intent() is dereferenced at once.
    ATTRIBUTES flat(const DBCM_CHIP& chip, const char* name)
    {
        DBCM_INSTANCE block = chip.get_instance(bcm(name));
        intent = DBCM_FLATTENER().flatten(*chip.get_intent(block.get_type()));
        flat_instance = DBCM_FLAT_INSTANCE(intent, chip, block.get_name());
        return ATTRIBUTES(converter->convert_flat_instance(DBCM_SYMBOL(block.get_type()), flat_instance));
    }

    // Keep this order of the first two members: the constructor needs instance first, and
    // destruction in reverse order removes the converter before the instance it was made from.
    std::unique_ptr<ASMM_IINSTANCE> instance;
    std::unique_ptr<ASM2_ICONVERT_DBCM> converter;
    std::unique_ptr<DBCM_FLATTENED_INSTANCE> flattened_instance;
    DBCM_FLAT_INTENT intent;
    DBCM_FLAT_INSTANCE flat_instance;
};

// The value of every attribute as text ("mode=on lut_mask=10101010 ...").
std::string values_text(const ASMMDB_ITYPE_FACTORY& f, const ASMM_IATTRIBUTES& a)
{
    std::string out;
    const ASMMDB_ITYPE_ATTRIBUTES& type = a.get_type();
    // Walks the attributes in the order of the bit-model type, not of the design, so texts made
    // from different designs or input forms can be compared directly.
    for (std::uint32_t i = 0; i < type.get_count(); ++i) {
        const ASMMDB_ITYPE_ATTRIBUTE& attribute = type.get_attribute(i);
        out += std::string(out.empty() ? "" : " ") + f.get_symbols()->get_name(attribute.get_name()) + "=";
        // Bit vectors are read as bits and enumerations as a value symbol, so the kind of the
        // value type decides which getter applies to index i.
        if (attribute.get_value_type().get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR)
            out += dbcm_bits_text(a.get_direct_attribute_value(i));
        else
            out += f.get_symbols()->get_name(a.get_enum_value(i));
    }
    return out;
}

// Each instance of the design goes through both forms, and the results are compared as text. The
// literal values checked afterwards guard against both forms being wrong in the same way.
TEST(ConvertDbcm, SampleInstancesConvertAlikeInBothForms)
{
    auto design = load_design("varlo_sample.design");
    CONVERTER c(vx100());
    // Capturing starts before the loop, so a banner printed for one instance in either form would
    // make the comparison with the empty text fail.
    CaptureStdout();
    for (int id = 0; id < design->chip.get_ninstances(); ++id) {
        const char* name = design->chip.get_instance(id).get_name().cname();
        ATTRIBUTES flattened = c.flattened(design->chip, name);
        ATTRIBUTES flat = c.flat(design->chip, name);
        ASSERT_TRUE(flattened && flat) << name;
        EXPECT_EQ(values_text(vx100(), *flattened), values_text(vx100(), *flat)) << name;
    }
    // A complete design prints nothing.
    EXPECT_EQ(GetCapturedStdout(), "");

    ATTRIBUTES lab = c.flat(design->chip, "CORE_0_0.lab_0");
    EXPECT_EQ(values_text(vx100(), *lab), "mode=on power=normal clk_inv=true lut_mask=10101010");
    EXPECT_EQ(values_text(vx100(), *c.flattened(design->chip, "HSSI_1_0_ftile.xcvr")), "rate=r10g is_present=FALSE");
    EXPECT_EQ(values_text(vx100(), *c.flattened(design->chip, "IO_0_0.bank_0")), "io_std=lvds drive=101");

    // A null pointer has to be accepted by free_attributes().
    c.converter->free_attributes(nullptr);
    // release() gives up ownership first; otherwise the unique_ptr would delete the same object
    // again at the end of the test.
    c.converter->free_attributes(lab.release());
}

// A tiny database whose value names carry "__" and a design using them.
class ValueNames : public testing::Test {
protected:
    void SetUp() override
    {
        ASMMDB_BUILDER b("tiny");
        // The value lists are chosen so that the two forms differ. Both "SLOW" and "a__b__SLOW"
        // exist, so the full and the shortened name are each valid but distinct. "FAST" exists
        // without its "blk__" form, so the design's "blk__FAST" converts only if it is shortened.
        // "blk__A" has no short twin, so shortening it would fail.
        b.block_type("blk")
            .enum_attribute("speed", {"FAST", "SLOW", "a__b__SLOW"})
            .enum_attribute("share", {"blk__A", "B"})
            .enum_attribute("plain", {"P", "Q"})
            .bitvec_attribute("cfg", 2);
        factory.reset(b.build());
        // I0 uses names that convert in both forms, I1 has the "blk__FAST" that needs shortening,
        // and I2 uses names that the database knows as they stand.
        design = parse_design(R"(
            device: "TINY"
            intent {
              name: "blk"
              attribute {
                name: "speed"
                value { name: "blk__FAST" } value { name: "a__b__SLOW" } value { name: "SLOW" }
              }
              attribute { name: "share" category: LENT value { name: "blk__A" } value { name: "B" } }
              attribute { name: "plain" value { name: "P" } value { name: "Q" } }
              attribute { name: "cfg" kind: BITVEC width: 2 }
            }
            instance {
              name: "I0" type: "blk"
              attr { name: "speed" sym: "a__b__SLOW" } attr { name: "share" sym: "blk__A" }
              attr { name: "plain" sym: "Q" } attr { name: "cfg" bits: "10" }
            }
            instance {
              name: "I1" type: "blk"
              attr { name: "speed" sym: "blk__FAST" } attr { name: "share" sym: "B" }
              attr { name: "plain" sym: "P" } attr { name: "cfg" bits: "01" }
            }
            instance {
              name: "I2" type: "blk"
              attr { name: "speed" sym: "SLOW" } attr { name: "share" sym: "blk__A" }
              attr { name: "plain" sym: "P" } attr { name: "cfg" bits: "11" }
            })");
    }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> factory;
    std::unique_ptr<DBCM_DESIGN> design;
};

TEST_F(ValueNames, FlattenedFormKeepsThePartAfterTheLastDoubleUnderscore)
{
    CONVERTER c(*factory);
    // Reduced after the last "__"; a LENT attribute keeps its whole name; a
    // name without "__" is used whole.
    EXPECT_EQ(values_text(*factory, *c.flattened(design->chip, "I0")), "speed=SLOW share=blk__A plain=Q cfg=10");
    // "blk__FAST" becomes "FAST", which the database has. The LENT attribute share takes "B" as it
    // is.
    EXPECT_EQ(values_text(*factory, *c.flattened(design->chip, "I1")), "speed=FAST share=B plain=P cfg=01");
}

TEST_F(ValueNames, FlatFormUsesValueNamesUnchanged)
{
    CONVERTER c(*factory);
    // Each value name of I2 is also a database name, so nothing has to be shortened.
    EXPECT_EQ(values_text(*factory, *c.flat(design->chip, "I2")), "speed=SLOW share=blk__A plain=P cfg=11");
    // The same instance gave speed=SLOW in the flattened form; here the whole name is looked up
    // and found.
    EXPECT_EQ(values_text(*factory, *c.flat(design->chip, "I0")), "speed=a__b__SLOW share=blk__A plain=Q cfg=10");
    // "blk__FAST" is no value of the database.
    EXPECT_INTERNAL_ERROR(c.flat(design->chip, "I1"), "!sv.is_null()");
}

TEST(ConvertDbcm, ValueNameAfterPrefix)
{
    // "___A" separates a search from the end from one from the start: the last "__" begins at
    // index 1 and leaves "A", while the first would leave "_A". A name that ends in "__" gives an
    // empty string, and a single underscore does not count as a separator.
    const std::pair<const char*, const char*> cases[] = {
        {"lab__LOW", "LOW"}, {"a__b__SLOW", "SLOW"}, {"PLAIN", "PLAIN"}, {"x_y", "x_y"},
        {"ends__", ""},      {"___A", "A"},          {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_STREQ(asm2_value_name_after_prefix(name), expected) << name;
}

TEST(ConvertDbcm, MissingAttributeTakesItsDefaultWithBannersOncePerForm)
{
    asm2_convert_dbcm_reset_banners();  // as in a new process
    auto design = load_design("varlo_missing_attribute.design");
    CONVERTER c(vx100());

    CaptureStdout();
    // The design leaves out clk_inv, whose default is "false"; the other three attributes keep the
    // values of the design.
    ATTRIBUTES first = c.flattened(design->chip, "CORE_0_0.lab_0");
    EXPECT_EQ(GetCapturedStdout(),
              missing_banner("lab", "== WARNING: Missing BCM Attribute: clk_inv (added default)\n") + kPopulateBanner);
    EXPECT_EQ(values_text(vx100(), *first), "mode=on power=normal clk_inv=false lut_mask=10101010");
    // The default is written into the flattened instance.
    EXPECT_EQ(c.flattened_instance->get_symbol(bcm("clk_inv")), bcm("false"));

    CaptureStdout();
    // The block is flattened anew from the chip, so clk_inv is missing again. The silence comes
    // from the banners having been printed once, not from the default written into the earlier
    // flattened instance.
    c.flattened(design->chip, "CORE_0_0.lab_0");
    EXPECT_EQ(GetCapturedStdout(), "");

    // The flat form has banners of its own.
    CaptureStdout();
    // The chip itself was not changed by the conversions above, so this form also finds clk_inv
    // missing and reports it in its own words.
    ATTRIBUTES flat = c.flat(design->chip, "CORE_0_0.lab_0");
    EXPECT_EQ(GetCapturedStdout(),
              missing_banner("lab", "== WARNING: Missing BCM Attribute: clk_inv (default will be used!)\n") +
                  kPopulateBanner);
    EXPECT_EQ(values_text(vx100(), *flat), "mode=on power=normal clk_inv=false lut_mask=10101010");
    // This form records the fallback as a flag on the flat instance, where the flattened form
    // writes the default value in.
    EXPECT_TRUE(c.flat_instance.get_use_default_values());

    CaptureStdout();
    c.flat(design->chip, "CORE_0_0.lab_0");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(ConvertDbcm, PopulateKnobOffStopsAtAMissingAttribute)
{
    // Needed because the banners are remembered for the whole process: an earlier test may have
    // used them up, and the first pass below expects one.
    asm2_convert_dbcm_reset_banners();  // as in a new process
    cfg_set_value("asm2_populate_missing_attributes", "off");
    auto design = load_design("varlo_missing_attribute.design");
    CONVERTER c(vx100());

    // Both members have the same signature, so one loop over member pointers can drive them. Each
    // form must print its own first banner, which also shows that the flattened pass does not use
    // up the banner of the flat one.
    for (auto form : {&CONVERTER::flattened, &CONVERTER::flat}) {
        const std::string suffix = form == &CONVERTER::flattened ? "flattened" : "flat";
        // The banner the first time only; no populate banner; the run stops.
        CaptureStdout();
        // The banner comes out before the stop, so it is in the captured text although the
        // conversion never returns.
        EXPECT_INTERNAL_ERROR((c.*form)(design->chip, "CORE_0_0.lab_0"), "MISSING BCM Attributes for block type = lab\n");
        EXPECT_EQ(GetCapturedStdout(), missing_banner("lab", "== WARNING: Missing BCM Attribute: clk_inv\n")) << suffix;
        CaptureStdout();
        // The banner is limited to once, but the stop is not: a repeated conversion fails again
        // with the same text, only silently.
        EXPECT_INTERNAL_ERROR((c.*form)(design->chip, "CORE_0_0.lab_0"), "MISSING BCM Attributes for block type = lab\n");
        EXPECT_EQ(GetCapturedStdout(), "") << suffix;
    }
    // Nothing was defaulted into the flattened instance.
    EXPECT_FALSE(c.flattened_instance->custom_attr_exists_and_set(bcm("clk_inv")));
}

// A design of the sample device with its own intent for "lab".
std::unique_ptr<DBCM_DESIGN> lab_design(const std::string& attributes, const std::string& values)
{
    // The first argument goes inside the "lab" intent and the second inside its single instance,
    // so a caller can make the two disagree with each other or with the database.
    return parse_design("device: \"VX100\"\nintent {\n  name: \"lab\"\n" + attributes +
                        "}\ninstance {\n  name: \"CORE_0_0.lab_0\" type: \"lab\"\n" + values + "}\n");
}

// These four cover the attributes that the bit model has for lab, and kValues sets each of them;
// used together they form a complete block that converts without a report.
const char* const kMode = R"(attribute { name: "mode" value { name: "off" } value { name: "on" } })";
const char* const kPower = R"(attribute { name: "power" value { name: "normal" } value { name: "low" } })";
const char* const kClkInv = R"(attribute { name: "clk_inv" value { name: "false" } value { name: "true" } })";
const char* const kLutMask = R"(attribute { name: "lut_mask" kind: BITVEC width: 8 })";
const char* const kValues = R"(attr { name: "mode" sym: "on" } attr { name: "power" sym: "low" }
                                attr { name: "clk_inv" sym: "true" } attr { name: "lut_mask" bits: "00000001" })";

// power and clk_inv are absent from the intent itself, not just from the instance, so there is no
// declared default to fall back on. The gap shows when the result is held against the bit-model
// type: 4 attributes less the 2 given leaves 2 missing, listed in the type's order.
TEST(ConvertDbcm, EveryBitModelAttributeMustGetAValue)
{
    auto design = lab_design(std::string(kMode) + kLutMask,
                             R"(attr { name: "mode" sym: "on" } attr { name: "lut_mask" bits: "00000001" })");
    CONVERTER c(vx100());
    CaptureStdout();
    EXPECT_INTERNAL_ERROR(c.flattened(design->chip, "CORE_0_0.lab_0"), "Missing 2 attributes for BLOCK_TYPE = lab");
    EXPECT_EQ(GetCapturedStdout(), "The following attributes for BLOCK_TYPE = lab are missing:\n   power\n   clk_inv\n");
}

// The attributes and values are appended to an otherwise complete lab block; error is the text
// that the conversion must stop with.
struct FAILURE_CASE {
    const char* what;
    std::string attributes;
    std::string values;
    const char* error;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FAILURE_CASE.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const FAILURE_CASE& c, std::ostream* os) { *os << c.what; }

class ConvertFailures : public testing::TestWithParam<FAILURE_CASE> {};

TEST_P(ConvertFailures, StopWithTheirText)
{
    // The base block is complete and valid, so the appended attribute is the one possible cause of
    // the stop.
    auto design = lab_design(std::string(kMode) + kPower + kClkInv + kLutMask + GetParam().attributes,
                             std::string(kValues) + GetParam().values);
    CONVERTER c(vx100());
    EXPECT_INTERNAL_ERROR(c.flattened(design->chip, "CORE_0_0.lab_0"), GetParam().error);
}

// The error texts tell two situations apart for each kind: a name that the database does not know
// at all, and a name that it knows from another block type, where the text says "attribute name".
// The cases are named by index because gtest allows just letters, digits and underscores in such
// names, and the descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertFailures,
    testing::Values(
        FAILURE_CASE{"enumeration unknown to the database",
                     R"(attribute { name: "xyz" value { name: "on" } })", R"(attr { name: "xyz" sym: "on" })",
                     "Unknown enum attribute: lab:xyz"},
        FAILURE_CASE{"enumeration of another block type",
                     R"(attribute { name: "ram_mode" value { name: "sp" } })", R"(attr { name: "ram_mode" sym: "sp" })",
                     "Unknown enum attribute name: lab:ram_mode"},
        FAILURE_CASE{"bit vector unknown to the database", R"(attribute { name: "zz" kind: BITVEC width: 1 })",
                     R"(attr { name: "zz" bits: "1" })", "Unknown bitvec attribute: lab:zz"},
        FAILURE_CASE{"bit vector of another block type", R"(attribute { name: "init" kind: BITVEC width: 16 })",
                     R"(attr { name: "init" bits: "0000000000000001" })", "Unknown bitvec attribute name: lab:init"}),
    [](const testing::TestParamInfo<FAILURE_CASE>& test_info) { return "case" + std::to_string(test_info.index); });

TEST(ConvertDbcm, WidthAndValueMismatches)
{
    CONVERTER c(vx100());
    // The intent and the value agree on 16 bits, so the design is consistent in itself; the
    // mismatch is with the 8 bits of the database.
    auto wide = lab_design(std::string(kMode) + kPower + kClkInv +
                               R"(attribute { name: "lut_mask" kind: BITVEC width: 16 })",
                           R"(attr { name: "mode" sym: "on" } attr { name: "power" sym: "low" }
                              attr { name: "clk_inv" sym: "true" } attr { name: "lut_mask" bits: "0000000000000001" })");
    EXPECT_INTERNAL_ERROR(c.flattened(wide->chip, "CORE_0_0.lab_0"),
                          "Mismatched bitvec attribute lab:lut_mask: expected 8 width, received 16 width");

    // The intent allows "turbo", so the design parses, but the database has no such value for
    // mode. The lookup then yields a null symbol, the same check that stops an unknown name in the
    // flat form.
    auto turbo = lab_design(R"(attribute { name: "mode" value { name: "off" } value { name: "turbo" } })" +
                                std::string(kPower) + kClkInv + kLutMask,
                            R"(attr { name: "mode" sym: "turbo" } attr { name: "power" sym: "low" }
                               attr { name: "clk_inv" sym: "true" } attr { name: "lut_mask" bits: "00000001" })");
    EXPECT_INTERNAL_ERROR(c.flattened(turbo->chip, "CORE_0_0.lab_0"), "!sv.is_null()");
}

TEST(ConvertDbcm, UnknownBlockTypes)
{
    auto design = load_design("varlo_sample.design");
    CONVERTER c(vx100());
    // A valid lab instance is passed in both calls, so the stop can come only from the block type
    // symbol given beside it.
    auto flattened = design->chip.flatten(design->chip.get_instance(bcm("CORE_0_0.lab_0")));
    EXPECT_INTERNAL_ERROR(c.converter->convert_flattened_instance(DBCM_SYMBOL("no_such_type"), *flattened),
                          "Undefined Block Type: no_such_type");
    // A null symbol must be reported as "NULL" rather than as an empty name.
    EXPECT_INTERNAL_ERROR(c.converter->convert_flattened_instance(DBCM_SYMBOL(), *flattened),
                          "Undefined Block Type: NULL");
}

}  // namespace
