// The sample design as the fitter database answers it: sectors, instances,
// intents and their flattening, flat and flattened instances, the section
// store, the instance tree, routing elements and region sets.
#include "design_fixture.h"
#include "records/options.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

namespace {

// Copies the text of each symbol, keeping order and duplicates, so that one EXPECT_EQ checks a
// whole list and a failure prints names a reader can recognise.
std::vector<std::string> names(const std::vector<VSYM>& syms)
{
    std::vector<std::string> out;
    for (VSYM s : syms) out.emplace_back(s.cname());
    return out;
}

// Searches by the attribute's name as a symbol. The overload that takes plain text searches flat
// names instead: in the sample "lab" intent the text "LAB__LUT_MASK" gives 2 and the text
// "lut_mask" gives -1, while this helper finds lut_mask. The result is not checked here, so a
// caller that is unsure of the name has to test it before using it as an index.
int index_of(const DBCM_FLAT_INTENT& flat, const char* name) { return flat.get_attribute_index(sym(name)); }

TEST(FitbundleDesign, SampleLoadsSectorsAndInstances)
{
    auto design = load_sample("varlo_sample.design");
    // load_sample only records a failure and still returns the null pointer, so each test has to
    // stop here before it follows the pointer.
    ASSERT_TRUE(design);
    const DBCM_CHIP& chip = design->chip;
    EXPECT_EQ(chip.get_device_name(), "VX100");
    EXPECT_EQ(design->part, "VX100F25A1");

    // Fatal, because the checks below address sectors by fixed position, up to index 4.
    ASSERT_EQ(chip.get_nsectors(), 8);
    std::vector<std::string> sector_names;
    for (int i = 0; i < chip.get_nsectors(); ++i) sector_names.push_back(chip.get_sector(i).get_name());
    EXPECT_EQ(sector_names, (std::vector<std::string>{"CORE_0_0", "CORE_0_1", "CORE_1_0", "CORE_1_1", "HSSI_0_0_ftile",
                                                      "HSSI_1_0_ftile", "IO_0_0", "PCTRL_0_0"}));
    // Every core sector holds instances, in the file's order.
    for (int i = 0; i < 4; ++i) EXPECT_GT(chip.get_sector(i).size(), 0u) << i;
    // Sector 2 is CORE_1_0 in the list above. Here m20k_1 comes before lab_2, which no sort by
    // name would give, so this also fails if the order of the file is lost.
    EXPECT_EQ(names(chip.get_sector(2).get_instances()),
              (std::vector<std::string>{"CORE_1_0.m20k_1", "CORE_1_0.lab_2"}));
    EXPECT_STREQ(chip.get_sector(4).get_name2().cname(), "hssi_ftile");

    DBCM_INSTANCE lab = chip.get_instance(sym("CORE_0_0.lab_0"));
    ASSERT_FALSE(lab.is_null());
    EXPECT_EQ(lab.get_type(), sym("lab"));
    // Goes from name to id and back to the instance, so the two ways of looking up must agree.
    EXPECT_EQ(chip.get_instance(lab.get_id()).get_name(), lab.get_name());
    EXPECT_EQ(lab.get_symbol(sym("mode")), sym("on"));
    EXPECT_EQ(dbcm_bits_text(lab.get_bitvec(sym("lut_mask"))), "10101010");
    // The text form has the highest bit first. In "10101010" the last character is bit 0, which is
    // clear, and the one before it is bit 1, which is set.
    EXPECT_TRUE(lab.get_bitvec(sym("lut_mask")).get(1));
    EXPECT_FALSE(lab.get_bitvec(sym("lut_mask")).get(0));
    // Asking for the other kind, or an absent attribute, gives no value.
    EXPECT_TRUE(lab.get_symbol(sym("lut_mask")).is_null());
    EXPECT_TRUE(lab.get_bitvec(sym("mode")).empty());
    EXPECT_FALSE(lab.has_attribute(sym("no_such_attribute")));

    EXPECT_TRUE(chip.get_instance(sym("NO_SUCH_INSTANCE")).is_null());
    // Ids run from 0 to get_ninstances() - 1. One step outside at either end gives a null
    // instance, not an exception, so callers test is_null().
    EXPECT_TRUE(chip.get_instance(-1).is_null());
    EXPECT_TRUE(chip.get_instance(chip.get_ninstances()).is_null());

    EXPECT_TRUE(chip.get_intent(sym("lab")));
    // The intent comes back as a pointer, and an unknown block type gives a null one.
    EXPECT_FALSE(chip.get_intent(sym("no_such_type")));
}

TEST(FitbundleDesign, OptionsSectionParsesAsTheDeviceOptionsRecord)
{
    auto design = load_sample("varlo_sample.design");
    ASSERT_TRUE(design);
    const DBCM_VSECTIONS::SECTION* options = design->chip.get_vsections()->find("OPTIONS");
    ASSERT_TRUE(options);
    PB::OPTIONS record;
    // The section's data is a serialised protobuf message. Parsing has to succeed before the
    // record's fields say anything about the design.
    ASSERT_TRUE(record.ParseFromString(options->data));
    ASSERT_EQ(record.sectors_size(), 2);
    // Index 1 is valid only because the size was asserted to be 2. The record's first sector, the
    // CORE one, is checked last.
    const PB::OPTIONS_SECTOR& hssi = record.sectors(1);
    EXPECT_EQ(hssi.type(), PB::OPTIONS_SECTOR_TYPE_HSSI);
    EXPECT_EQ(hssi.x0(), 0u);
    EXPECT_EQ(hssi.x1(), 0u);
    EXPECT_EQ(hssi.druvel_type(), "ftile");
    EXPECT_TRUE(hssi.cvp_enable());
    EXPECT_EQ(record.sectors(0).type(), PB::OPTIONS_SECTOR_TYPE_CORE);
}

// References handed out by add() must stay valid while the store grows, since holders keep
// pointers to sections and to their bytes. The test takes such pointers early, adds 20000 more
// sections and then compares addresses as well as contents.
TEST(FitbundleDesign, StoreKeepsOrderAndDataInPlace)
{
    DBCM_VSECTIONS store;
    const DBCM_VSECTIONS::SECTION& first = store.add("FIRST", 7, 63, "abc", true);
    // Three bytes are few enough that common string implementations keep them inside the string
    // object itself. This pointer would therefore change if the section were moved, even by a move
    // that leaves heap buffers alone.
    const char* bytes = first.data.data();
    // A thousand bytes go into a heap buffer, so this second section covers the other case: its
    // address changes if the data is copied again.
    std::string big(1000, 'x');
    const DBCM_VSECTIONS::SECTION& second = store.add("SECOND", 8, 80, big, false);
    const char* big_bytes = second.data.data();
    // Group, type and data length all vary with i: the group is i, the type is -i and the length
    // runs from 0 to 49. A section that ended up at the wrong position would show in its numbers
    // as well as in its name.
    for (int i = 0; i < 20000; ++i) store.add("S" + std::to_string(i), i, -i, std::string(i % 50, 'y'), true);

    EXPECT_EQ(&store.get(0), &first);
    EXPECT_EQ(store.get(0).data.data(), bytes);
    EXPECT_EQ(store.get(1).data.data(), big_bytes);
    EXPECT_EQ(first.data, "abc");
    EXPECT_EQ(second.data, big);
    EXPECT_FALSE(second.enabled);

    std::vector<const DBCM_VSECTIONS::SECTION*> all = store.get_sections();
    // Two named sections and 20000 numbered ones make 20002, so the last index is 20001 and holds
    // S19999.
    ASSERT_EQ(all.size(), 20002u);
    EXPECT_EQ(all[0]->name, "FIRST");
    EXPECT_EQ(all[1]->name, "SECOND");
    EXPECT_EQ(all[20001]->name, "S19999");
    EXPECT_EQ(all[20001]->group, 19999);
    EXPECT_EQ(all[20001]->type, -19999);
    // The counter doubles as the expected index, so for_each must visit the very same objects in
    // the same order as get_sections(). The total afterwards shows that it did not stop early.
    int visited = 0;
    store.for_each([&](const DBCM_VSECTIONS::SECTION& s) { EXPECT_EQ(&s, all[static_cast<std::size_t>(visited++)]); });
    EXPECT_EQ(visited, 20002);
    EXPECT_EQ(store.find("SECOND"), &second);
    // An unknown name is an ordinary answer and gives null, while a position past the end is an
    // error and throws. 20002 is the first invalid position.
    EXPECT_EQ(store.find("MISSING"), nullptr);
    EXPECT_THROW(store.get(20002), std::out_of_range);
}

TEST(FitbundleDesign, SampleStoreHoldsTheFileSectionsInOrder)
{
    auto design = load_sample("varlo_sample.design");
    ASSERT_TRUE(design);
    const DBCM_VSECTIONS& store = *design->chip.get_vsections();
    // Fatal, since the lines below read positions 0 and 1, and get() throws for a position the
    // store does not have.
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store.get(0).name, "OPTIONS");
    EXPECT_EQ(store.get(1).name, "DESIGN_NOTES");
    EXPECT_EQ(store.get(1).group, 2);
    EXPECT_EQ(store.get(1).type, 20);
    EXPECT_EQ(store.get(1).data, "sample design");
    EXPECT_TRUE(store.get(1).enabled);
}

// A sample design with the flattened intent of its block type "lab".
class FlatLab : public testing::Test {
protected:
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves only this function,
    // so tests wrap the call in ASSERT_NO_FATAL_FAILURE; without it they would go on with a null
    // design and an empty flat intent.
    void load(const char* name)
    {
        design = load_sample(name);
        ASSERT_TRUE(design);
        flat = DBCM_FLATTENER().flatten(*design->chip.get_intent(sym("lab")));
    }

    // Declared before flat and so destroyed after it, which keeps the design alive for as long as
    // the intent flattened from it.
    std::unique_ptr<DBCM_DESIGN> design;
    // Holds nothing until load() has run. Its attribute positions are the handles that the tests
    // pass to DBCM_FLAT_INSTANCE.
    DBCM_FLAT_INTENT flat;
};

TEST_F(FlatLab, FlatteningKeepsFitterFlatAndBitModelNames)
{
    // Turns a fatal failure inside load() into a return from this test.
    ASSERT_NO_FATAL_FAILURE(load("varlo_sample.design"));
    EXPECT_EQ(flat.get_block_type(), sym("lab"));
    ASSERT_EQ(flat.get_nattributes(), 4);
    std::vector<std::string> attribute_names;
    for (int h = 0; h < flat.get_nattributes(); ++h) attribute_names.emplace_back(flat.get_attribute_name(h));
    // The sub-intent "clk" shares the block's path.
    EXPECT_EQ(attribute_names, (std::vector<std::string>{"mode", "power", "lut_mask", "clk_inv"}));
    // Text lookup goes by flat name. The name "lut_mask" is known to the intent, but it is not a
    // flat name, so the text form of the lookup answers -1 for it.
    EXPECT_EQ(flat.get_attribute_index("LAB__LUT_MASK"), 2);
    EXPECT_EQ(flat.get_attribute_index("CLK_INV"), 3);
    EXPECT_EQ(flat.get_attribute_index("lut_mask"), -1);
    // Type 0 is an attribute whose value is a symbol, as for mode, and type 1 is one whose value
    // is a bit vector, as for lut_mask.
    EXPECT_EQ(flat.get_attribute_type(0), 0);
    EXPECT_EQ(flat.get_attribute_type(2), 1);
    EXPECT_EQ(flat.get_rtl_attribute_name(2, true), "lut_mask");
    EXPECT_EQ(flat.get_rtl_attribute_name(3, false), "clk_inv");
    EXPECT_EQ(flat.get_rtl_prefixes(true), (std::vector<std::string>{""}));
    // With true, attributes on the same path share one entry; with false there is an entry for
    // every attribute, here four against one.
    EXPECT_EQ(flat.get_rtl_prefixes(false).size(), 4u);
    EXPECT_EQ(flat.get_attribute(2).width, 8u);
    EXPECT_EQ(flat.get_attribute(0).default_symbol, sym("off"));
    // The default has the full width of the attribute, eight bits, and not an empty vector.
    EXPECT_EQ(dbcm_bits_text(flat.get_attribute(2).default_bits), "00000000");
    // Valid handles are 0 to 3, so 4 is the first one that throws.
    EXPECT_THROW(flat.get_attribute(4), std::out_of_range);

    const DBCM_ATTRIBUTE& power = flat.get_attribute(1);
    EXPECT_TRUE(power.pr_related);
    // This symbol is made in the dbcm_sym_namespace() namespace, whereas sym() uses the BCM one.
    // value_has_symbol takes one of each: the attribute's value first, then the symbol that the
    // value may carry.
    VSYM powerdown = VSYM::use(dbcm_sym_namespace(), "POWERDOWN");
    EXPECT_TRUE(power.value_has_symbol(sym("low"), powerdown));
    // A negative case is needed too, or an answer of true for every value would pass.
    EXPECT_FALSE(power.value_has_symbol(sym("normal"), powerdown));
}

TEST(FitbundleDesign, SharedIntentsHoldThePrControlAndTheLender)
{
    auto design = load_sample("varlo_sample.design");
    ASSERT_TRUE(design);
    // The block types "prc" and "lnd" are flattened from the sample's own intents, so this test
    // also depends on those definitions being reachable through the design.
    DBCM_FLAT_INTENT prc = DBCM_FLATTENER().flatten(*design->chip.get_intent(sym("prc")));
    const DBCM_ATTRIBUTE& mode = prc.get_attribute(index_of(prc, "pr_mode"));
    EXPECT_TRUE(mode.pr_related);
    // Each value names its PR symbol; freeze_ram names FREEZE as well.
    const std::pair<const char*, const char*> named[] = {
        {"static", "STATIC"},   {"freeze", "FREEZE"}, {"freeze_ram", "FREEZE_RAM"}, {"freeze_ram", "FREEZE"},
        {"lutram", "LUTRAM"},   {"latchoff", "LATCHOFF"}, {"precfg", "PRECFG"},     {"powerdown", "POWERDOWN"},
    };
    for (const auto& [value, symbol] : named)
        EXPECT_TRUE(mode.value_has_symbol(sym(value), VSYM::use(dbcm_sym_namespace(), symbol))) << value << " " << symbol;
    // Carrying FREEZE must be particular to the freeze values. The value static carries STATIC
    // alone of these two.
    EXPECT_FALSE(mode.value_has_symbol(sym("static"), VSYM::use(dbcm_sym_namespace(), "FREEZE")));

    DBCM_FLAT_INTENT lnd = DBCM_FLATTENER().flatten(*design->chip.get_intent(sym("lnd")));
    const int lent = index_of(lnd, "A__B");
    // The index is used as a handle straight away, so a missing attribute has to end the test
    // here.
    ASSERT_GE(lent, 0);
    EXPECT_EQ(lnd.get_attribute(lent).category, DBCM_ATTRIBUTE::CAT_LENT);
    // The attribute's name is written A__B, but its RTL name has a slash in place of the two
    // underscores.
    EXPECT_EQ(lnd.get_rtl_attribute_name(lent, true), "A/B");
    EXPECT_EQ(lnd.get_attribute(index_of(lnd, "lnd_mode")).category, DBCM_ATTRIBUTE::CAT_NORMAL);
}

TEST(FitbundleDesign, SubIntentPathsAndCategories)
{
    std::string error;
    // The block's own attributes come first and those of the sub-intent follow, so the handles are
    // mode 0, borrowed__cfg 1, ff/init 2 and ff/sclr 3. The checks below rely on these positions.
    auto design = parse_inline(R"(
        device: "D"
        intent {
          name: "blk"
          attribute { name: "mode" value { name: "blk__FAST" } default_value: "blk__FAST" }
          attribute { name: "borrowed__cfg" kind: BITVEC width: 2 category: LENT }
          sub {
            name: "ff"
            attribute { name: "init" value { name: "LOW" } value { name: "HIGH" } default_value: "LOW" }
            attribute { name: "sclr" kind: BITVEC width: 2 }
          }
        })", error);
    ASSERT_TRUE(design) << error;
    DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(*design->chip.get_intent(sym("blk")));
    ASSERT_EQ(flat.get_nattributes(), 4);
    EXPECT_STREQ(flat.get_attribute_name(2), "ff/init");
    EXPECT_EQ(flat.get_attribute_index("ff/sclr"), 3);
    // An attribute of a sub-intent is known only with its path. The bare name must not match,
    // since two sub-intents could each have an attribute of that name.
    EXPECT_EQ(flat.get_attribute_index("sclr"), -1);
    EXPECT_EQ(flat.get_rtl_attribute_name(2, true), "ff/init");
    // The flag chooses whether the sub-intent's path is put in front: "ff/init" with true and
    // "init" with false.
    EXPECT_EQ(flat.get_rtl_attribute_name(2, false), "init");
    EXPECT_EQ(flat.get_rtl_prefixes(true), (std::vector<std::string>{"", "ff"}));
    // No default is written for sclr, so it gets zeros in its declared width of two.
    EXPECT_EQ(dbcm_bits_text(flat.get_attribute(3).default_bits), "00");
    EXPECT_EQ(flat.get_attribute(1).category, DBCM_ATTRIBUTE::CAT_LENT);
    // An attribute with no category in the text counts as CAT_NORMAL.
    EXPECT_EQ(flat.get_attribute(0).category, DBCM_ATTRIBUTE::CAT_NORMAL);
}

TEST(FitbundleDesign, SharedPathAndOwnNames)
{
    std::string error;
    // The sub-intent grp shares its parent's path and adds nothing to the names below it, so b
    // stays "b". Its own child inner does add a step, which makes c "inner/c" and not
    // "grp/inner/c".
    auto design = parse_inline(R"(
        device: "D"
        intent {
          name: "blk"
          attribute { name: "a" flat_name: "A_FLAT" rtl_name: "a_rtl" }
          sub {
            name: "grp" shares_path: true
            attribute { name: "b" }
            sub { name: "inner" attribute { name: "c" kind: BITVEC width: 3 } }
          }
        })", error);
    ASSERT_TRUE(design) << error;
    DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(*design->chip.get_intent(sym("blk")));
    ASSERT_EQ(flat.get_nattributes(), 3);
    EXPECT_STREQ(flat.get_attribute_name(0), "a");
    EXPECT_EQ(flat.get_attribute(0).flat_name, "A_FLAT");
    EXPECT_EQ(flat.get_rtl_attribute_name(0, true), "a_rtl");
    EXPECT_STREQ(flat.get_attribute_name(1), "b");
    EXPECT_STREQ(flat.get_attribute_name(2), "inner/c");
    EXPECT_EQ(flat.get_attribute_index("A_FLAT"), 0);
    // A flat name that is given replaces the plain name for lookup by text: "A_FLAT" finds handle
    // 0 and "a" no longer finds anything.
    EXPECT_EQ(flat.get_attribute_index("a"), -1);
    // A symbol attribute without a default has a null default symbol, so code that falls back to
    // defaults has to expect null.
    EXPECT_TRUE(flat.get_attribute(0).default_symbol.is_null());
}

TEST_F(FlatLab, FlatInstanceAnswersValuesDefaultsAndUse)
{
    ASSERT_NO_FATAL_FAILURE(load("varlo_sample.design"));
    // The view joins three things: the flat intent gives the handles, the chip gives the values
    // and the name picks the instance. The flat intent must therefore be that of the instance's
    // own block type, here "lab".
    DBCM_FLAT_INSTANCE view(flat, design->chip, sym("CORE_0_0.lab_1"));
    const int mode = index_of(flat, "mode"), mask = index_of(flat, "lut_mask"), power = index_of(flat, "power");

    EXPECT_EQ(view.get_uid(), sym("CORE_0_0.lab_1"));
    EXPECT_TRUE(view.get_missing_attributes().empty());
    EXPECT_EQ(view.get_custom_attribute_value(mode), sym("off"));
    EXPECT_EQ(dbcm_bits_text(view.get_direct_attribute_value(mask)), "00001111");
    // Used flags and masks as the file gives them; all used by default.
    EXPECT_FALSE(view.is_symbol_used(power));
    EXPECT_TRUE(view.is_symbol_used(mode));
    // Read with the highest bit first, this mask marks bits 0 to 3 as used and bits 4 to 7 as
    // unused.
    EXPECT_EQ(dbcm_bits_text(view.get_bitvec_used_mask(mask)), "00001111");

    // Moving to another instance of the same type.
    view.set_uid(sym("CORE_0_0.lab_0"));
    EXPECT_EQ(view.get_custom_attribute_value(mode), sym("on"));
    EXPECT_TRUE(view.is_symbol_used(power));
    // For this instance the mask is empty, which stands for no restriction and must not be read as
    // no bit being used. Code that walks the mask has to handle this case apart. The flags and
    // masks of the earlier instance must not linger after the move.
    EXPECT_TRUE(view.get_bitvec_used_mask(mask).empty());
}

TEST_F(FlatLab, FlatInstanceMissingAttributeAndDefaults)
{
    ASSERT_NO_FATAL_FAILURE(load("varlo_missing_attribute.design"));
    DBCM_FLAT_INSTANCE view(flat, design->chip, sym("CORE_0_0.lab_0"));
    const int clk_inv = index_of(flat, "clk_inv");

    // Missing attributes are reported by handle, so this is a vector with the one element clk_inv.
    EXPECT_EQ(view.get_missing_attributes(), std::vector<int>{clk_inv});
    EXPECT_FALSE(view.is_attribute_defined(clk_inv));
    EXPECT_TRUE(view.is_attribute_defined(index_of(flat, "mode")));
    EXPECT_FALSE(view.get_use_default_values());
    // Defaults are off in a new view, so a missing value shows as a null symbol until they are
    // switched on.
    EXPECT_TRUE(view.get_custom_attribute_value(clk_inv).is_null());

    view.set_use_default_values(true);
    EXPECT_EQ(view.get_custom_attribute_value(clk_inv), sym("false"));
    // Still missing: the default does not make the instance hold a value.
    EXPECT_FALSE(view.is_attribute_defined(clk_inv));
    EXPECT_EQ(view.get_missing_attributes().size(), 1u);
    // An attribute that the instance does not have still counts as used; only an explicit flag
    // makes it unused.
    EXPECT_TRUE(view.is_symbol_used(clk_inv));

    // A view of nothing has no attributes.
    DBCM_FLAT_INSTANCE none;
    EXPECT_TRUE(none.get_missing_attributes().empty());
    // Without an intent there are no valid handles, so even 0 is out of range.
    EXPECT_THROW(none.is_attribute_defined(0), std::out_of_range);

    // An instance name the chip does not know has every attribute missing.
    view.set_uid(sym("NOT_PLACED"));
    EXPECT_EQ(view.get_missing_attributes().size(), 4u);
    // Defaults were switched on above and stay on when the view moves. That is why mode gives its
    // default "off" here, although the instance named does not exist.
    EXPECT_EQ(view.get_custom_attribute_value(index_of(flat, "mode")), sym("off"));
}

TEST(FitbundleDesign, FlattenedInstanceChangesItsOwnCopy)
{
    auto design = load_sample("varlo_missing_attribute.design");
    ASSERT_TRUE(design);
    const DBCM_CHIP& chip = design->chip;
    DBCM_INSTANCE lab = chip.get_instance(sym("CORE_0_0.lab_0"));
    // The caller owns the flattened instance, which carries its own values and its own flat
    // intent. Changes made through it must not reach the chip.
    std::unique_ptr<DBCM_FLATTENED_INSTANCE> f = chip.flatten(lab);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->get_name(), sym("CORE_0_0.lab_0"));
    EXPECT_EQ(f->get_intent().get_nattributes(), 4);

    // "Custom" attributes are those with symbol values and "direct" ones those with bit vectors.
    // Each query is true only if the attribute is of its kind and has a value.
    EXPECT_TRUE(f->custom_attr_exists_and_set(sym("mode")));
    EXPECT_TRUE(f->direct_attr_exists_and_set(sym("lut_mask")));
    // The intent knows clk_inv, but this design gives the instance no value for it. Being known is
    // not enough to count as set.
    EXPECT_FALSE(f->custom_attr_exists_and_set(sym("clk_inv")));
    // The wrong kind or an unknown attribute is never "set".
    EXPECT_FALSE(f->custom_attr_exists_and_set(sym("lut_mask")));
    EXPECT_FALSE(f->direct_attr_exists_and_set(sym("mode")));
    EXPECT_FALSE(f->custom_attr_exists_and_set(sym("no_such_attribute")));

    // Eight clear bits, matching the declared width of lut_mask.
    VTL_BOOL_VECTOR zero(8);
    f->set_bitvec(sym("lut_mask"), zero);
    // This gives a value to an attribute that had none, while the next call replaces a value that
    // was already there. Both must work.
    f->set_symbol(sym("clk_inv"), sym("false"));
    f->set_symbol(sym("mode"), sym("bypass"));
    EXPECT_TRUE(f->custom_attr_exists_and_set(sym("clk_inv")));
    EXPECT_EQ(f->get_bitvec(sym("lut_mask")), zero);
    EXPECT_EQ(f->get_symbol(sym("mode")), sym("bypass"));
    // The chip keeps what the file said.
    EXPECT_EQ(lab.get_symbol(sym("mode")), sym("on"));
    EXPECT_EQ(dbcm_bits_text(lab.get_bitvec(sym("lut_mask"))), "10101010");
    EXPECT_FALSE(lab.has_attribute(sym("clk_inv")));

    // Flattening a null instance gives a null pointer, so the result has to be tested before use.
    EXPECT_FALSE(chip.flatten(DBCM_INSTANCE()));
}

TEST(FitbundleDesign, TreeRoutingElementsAndRpi)
{
    std::string error;
    // Instance ids follow the order of the text: top is 0, top|a is 1, top|a|b is 2 and other is
    // 3. The routing elements are listed out of order on purpose of the check on sorting below,
    // and one of them names no instance.
    auto design = parse_inline(R"(
        device: "D"
        intents_from: "varlo_intents.design"
        instance { name: "top" type: "ftile_hip" }
        instance { name: "top|a" type: "lab" parent: "top" path_element: "|a" }
        instance { name: "top|a|b" type: "lab" parent: "top|a" path_element: "|b" rpi { element: 9 bit: true } }
        instance { name: "other" type: "untyped" }
        routing_element { id: 9 instance: "top|a|b" uid: "U" signal: "S" }
        routing_element { id: -4 uid: "X" signal: "Y" }
        routing_element { id: 2 instance: "other" }
    )", error);
    ASSERT_TRUE(design) << error;
    const DBCM_TREE& tree = design->device.get_tree();
    // INVALID as the parent asks for the roots, the instances that have no parent: top and other.
    EXPECT_EQ(tree.get_children(DBCM_TREE::INVALID), (std::vector<int>{0, 3}));
    EXPECT_EQ(tree.get_children(0), std::vector<int>{1});
    EXPECT_TRUE(tree.get_children(99).empty());
    // The flag reverses the path. With false it runs from the root down to the instance, with true
    // from the instance up to the root.
    EXPECT_EQ(tree.get_path(2, false), (std::vector<std::string>{"top", "|a", "|b"}));
    EXPECT_EQ(tree.get_path(2, true), (std::vector<std::string>{"|b", "|a", "top"}));
    EXPECT_TRUE(tree.get_path(17, false).empty());
    EXPECT_EQ(tree.get_parent(1), 0);

    std::vector<std::int64_t> ids;
    for (const auto& [id, e] : design->device.get_routing_elements()) ids.push_back(id);
    // Iteration goes by ascending id, negative ids included, although the text lists 9, -4 and 2.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{-4, 2, 9}));
    const DBCM_ROUTING_ELEMENT* e = design->device.get_routing_element(9);
    ASSERT_TRUE(e);
    // The instance name in the text has been resolved to the id of top|a|b. An element that names
    // no instance gets INVALID, as the check on -4 shows.
    EXPECT_EQ(e->instance_id, 2);
    EXPECT_EQ(e->uid, "U");
    EXPECT_EQ(e->signal, "S");
    EXPECT_EQ(design->device.get_routing_element(-4)->instance_id, DBCM_TREE::INVALID);

    const DBCM_RPI& rpi = design->chip.get_rpi(2);
    EXPECT_TRUE(rpi.has_rpi_setting(9));
    EXPECT_TRUE(rpi.get_rpi_bit(9));
    // Element 2 exists in the device but has no setting on this instance, so has_rpi_setting tells
    // an absent setting from a bit that is false.
    EXPECT_FALSE(rpi.has_rpi_setting(2));
    // An invalid id gives an object without settings, so the caller can query it with no test
    // beforehand.
    EXPECT_FALSE(design->chip.get_rpi(DBCM_TREE::INVALID).has_rpi_setting(9));
    // An instance whose type has no intent loads and flattens to nothing.
    EXPECT_FALSE(design->chip.flatten(design->chip.get_instance(sym("other"))));
    // A design without sections still has an empty store.
    ASSERT_TRUE(design->chip.get_vsections());
    EXPECT_EQ(design->chip.get_vsections()->size(), 0u);
}

TEST(FitbundleDesign, ChipWithoutSectionStore)
{
    std::string error;
    auto design = parse_inline("device: \"D\" no_vsection_store: true", error);
    ASSERT_TRUE(design) << error;
    // With no_vsection_store the pointer itself is null, unlike a design that merely has no
    // sections, whose store exists and is empty. Code that reads sections has to allow for both.
    EXPECT_EQ(design->chip.get_vsections(), nullptr);
    // Region sets are optional as well, and a design that describes none answers null for both
    // kinds.
    EXPECT_EQ(design->chip.get_pr_regions(), nullptr);
    EXPECT_EQ(design->chip.get_asd_regions(), nullptr);
}

TEST(FitbundleDesign, RegionSets)
{
    auto design = load_sample("varlo_regions.design");
    ASSERT_TRUE(design);
    const DBCM_REGIONS* pr = design->chip.get_pr_regions();
    ASSERT_TRUE(pr);
    ASSERT_EQ(pr->get_nregions(), 2);
    EXPECT_EQ(pr->get_name(0), "root");
    EXPECT_EQ(names(pr->get_blocks(1)),
              (std::vector<std::string>{"CORE_0_1.lab_0", "CORE_1_0.lab_0", "CORE_1_0.m20k_0"}));
    EXPECT_EQ(pr->get_routing_elements(1), (std::vector<std::uint32_t>{200, 201}));
    // Power tiles are the ids of their instances' BCM symbols.
    EXPECT_EQ(pr->get_power_tiles(1), std::vector<std::uint32_t>{sym("CORE_1_0.lab_0").id()});
    ASSERT_EQ(pr->get_routing_blocks(1).size(), 1u);
    EXPECT_EQ(pr->get_routing_blocks(1)[0].path, (std::vector<std::uint16_t>{3, 7}));
    EXPECT_EQ(names(pr->get_eram_init_blocks()), std::vector<std::string>{"CORE_1_0.m20k_0"});
    EXPECT_THROW(pr->get_name(2), std::out_of_range);

    // Settings name attributes by position in the sorted names
    // (clk_inv, lut_mask, mode, power); values ordered by symbol.
    ASSERT_EQ(pr->get_vectors(1).size(), 1u);
    const DBCM_REGIONS::VECTOR& v = pr->get_vectors(1)[0];
    EXPECT_EQ(v.instance, sym("CORE_0_1.lab_0"));
    ASSERT_EQ(v.settings.size(), 2u);
    // In the sorted names 3 is power and 2 is mode. These are not the handles of a flat intent,
    // where power is 1 and mode is 0, so the two kinds of index must not be mixed.
    EXPECT_EQ(v.settings[0].attribute, 3);
    EXPECT_EQ(v.settings[1].attribute, 2);
    EXPECT_EQ(v.settings[1].values.size(), 2u);
    // Settings and values are ordered differently: the settings here stand as 3 then 2, while the
    // values within one setting are sorted.
    EXPECT_TRUE(std::is_sorted(v.settings[1].values.begin(), v.settings[1].values.end()));

    // Revision records of a first revision (no base files); byte fields
    // decoded from hexadecimal.
    const DBCM_REGIONS::REVISION& root = pr->get_revision(0);
    EXPECT_TRUE(root.base_mask_file.empty());
    EXPECT_TRUE(root.base_sof_file.empty());
    // The length is passed because the first byte is zero. Built from the literal alone, the
    // string would end before that byte and be empty.
    EXPECT_EQ(root.design_hash, std::string("\x00\xc0\xff\xee", 4));
    EXPECT_TRUE(root.pr_bitstream_ids.empty());
    EXPECT_EQ(root.cmsf, 0);
    const DBCM_REGIONS::REVISION& u1 = pr->get_revision(1);
    EXPECT_EQ(u1.debug_files, "top_u1.debug");
    EXPECT_TRUE(u1.base_mask_file.empty());
    EXPECT_TRUE(u1.base_sof_file.empty());
    // The id is kept in its full 64 bits, with the upper half all ones. The text form checked
    // below is a field of its own and shows only 0x00000012.
    EXPECT_EQ(u1.pr_bitstream_ids, std::vector<std::uint64_t>{0xFFFFFFFF00000012ull});
    EXPECT_EQ(u1.pr_options, "\x01\x02");
    EXPECT_EQ(u1.pr_bitstream_id_text, "0x00000012");
    EXPECT_EQ(u1.design_hash, "\xa1\xb2\xc3\xd4");
    EXPECT_EQ(u1.prpof_hash, "\x5e\x5e");
    EXPECT_EQ(u1.hierarchy_flags, (std::array<std::uint8_t, 3>{0, 1, 0}));
    EXPECT_EQ(u1.skip, 0);
    EXPECT_EQ(u1.reserved, 0);
    EXPECT_EQ(u1.cmsf, 1);

    const DBCM_REGIONS* asd = design->chip.get_asd_regions();
    ASSERT_TRUE(asd);
    EXPECT_EQ(asd->get_nregions(), 2);
    // A region without a record answers defaults.
    EXPECT_TRUE(asd->get_revision(1).base_mask_file.empty());
    EXPECT_EQ(asd->get_revision(1).skip, 0);
    // Regions are given as lists of block names in the order checked here; the position in the set
    // is the region's number.
    EXPECT_EQ(names(asd->get_blocks(0)), (std::vector<std::string>{"CORE_0_0.lab_0", "CORE_0_1.lab_0"}));
}

// A later revision's record names the base revision's files as written.
TEST(FitbundleDesign, RevisionRecordKeepsTheBaseFiles)
{
    std::string error;
    auto design = parse_inline("device: \"VX100\"\npr_regions { region { name: \"root\" revision {\n"
                               "  base_mask_file: \"base/top.static.msf\" base_sof_file: \"base/top.sof\" } } }\n",
                               error);
    ASSERT_TRUE(design) << error;
    // The only region is number 0. Both paths must come back exactly as written, relative and with
    // no directory put in front.
    const DBCM_REGIONS::REVISION& root = design->chip.get_pr_regions()->get_revision(0);
    EXPECT_EQ(root.base_mask_file, "base/top.static.msf");
    EXPECT_EQ(root.base_sof_file, "base/top.sof");
}

TEST(FitbundleDesign, LenderLookup)
{
    auto design = load_sample("varlo_regions.design");
    ASSERT_TRUE(design);
    EXPECT_EQ(design->asm_data.lookup_lender_uid(DBCM_SYMBOL("CORE_1_0.m20k_0")), sym("CORE_1_0.lab_0"));
    // The lookup goes one way, from the borrowing block to its lender. Asking with the lender's
    // own name gives a null symbol.
    EXPECT_TRUE(design->asm_data.lookup_lender_uid(DBCM_SYMBOL("CORE_1_0.lab_0")).is_null());
    // Compares addresses: the bundle must hand out the design's own asm_data and not a copy of it.
    EXPECT_EQ(design->bundle.get_asm_data(), &design->asm_data);
}

TEST(FitbundleDesign, BitStrings)
{
    VTL_BOOL_VECTOR bits;
    ASSERT_TRUE(dbcm_parse_bits("0110", bits));
    EXPECT_EQ(bits.size(), 4u);
    EXPECT_FALSE(bits.get(0));
    EXPECT_TRUE(bits.get(1));
    EXPECT_TRUE(bits.get(2));
    EXPECT_FALSE(bits.get(3));
    EXPECT_EQ(dbcm_bits_text(bits), "0110");
    // One bad character rejects the whole string, even though the first two could be read. The
    // caller's vector keeps its earlier value, so the result must be checked to know whether it is
    // new.
    EXPECT_FALSE(dbcm_parse_bits("01x", bits));
    EXPECT_EQ(bits.size(), 4u);  // unchanged on failure
    ASSERT_TRUE(dbcm_parse_bits("", bits));
    EXPECT_TRUE(bits.empty());
}

}  // namespace

TEST(FitbundleDesign, PrSampleRegionsAndRecords)
{
    auto design = load_sample("varlo_pr.design");
    ASSERT_TRUE(design);
    const DBCM_REGIONS* pr = design->chip.get_pr_regions();
    ASSERT_TRUE(pr);
    EXPECT_EQ(design->chip.get_asd_regions(), nullptr);
    ASSERT_EQ(pr->get_nregions(), 4);
    // The region numbers used below come from this order: 1 is top.u1, 2 is top.u1.u2 and 3 is
    // top.u2.
    std::vector<std::string> region_names;
    for (int p = 0; p < pr->get_nregions(); ++p) region_names.push_back(pr->get_name(p));
    EXPECT_EQ(region_names, (std::vector<std::string>{"root", "top.u1", "top.u1.u2", "top.u2"}));
    // Every instance is in exactly one region.
    std::map<std::string, int> seen;
    for (int p = 0; p < pr->get_nregions(); ++p)
        for (VSYM b : pr->get_blocks(p)) ++seen[b.cname()];
    // The number of distinct names shows whether an instance was left out, and the counts that
    // follow show whether one was listed twice.
    EXPECT_EQ(static_cast<int>(seen.size()), design->chip.get_ninstances());
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    // Vectors: one setting for top.u1, two for top.u2, none for top.u1.u2.
    EXPECT_EQ(pr->get_vectors(1).at(0).settings.size(), 1u);
    EXPECT_TRUE(pr->get_vectors(2).empty());
    EXPECT_EQ(pr->get_vectors(3).at(0).settings.size(), 2u);
    // Records: the ids as the file gives them (folding is the assembler's).
    EXPECT_EQ(pr->get_revision(1).pr_bitstream_ids, std::vector<std::uint64_t>{5});
    EXPECT_EQ(pr->get_revision(2).pr_bitstream_ids, std::vector<std::uint64_t>{3});
    EXPECT_EQ(pr->get_revision(3).pr_bitstream_ids, std::vector<std::uint64_t>{0xFFFFFFFF00000012ull});
    EXPECT_EQ(pr->get_revision(1).prpof_hash, "\xc0\xff\xee\x01");
    EXPECT_EQ(pr->get_revision(2).hierarchy_flags, (std::array<std::uint8_t, 3>{1, 0, 0}));
    EXPECT_EQ(pr->get_revision(3).cmsf, 1);
    EXPECT_EQ(pr->get_power_tiles(1), std::vector<std::uint32_t>{sym("CORE_0_1.dsp_0").id()});
    EXPECT_EQ(names(pr->get_eram_init_blocks()), (std::vector<std::string>{"CORE_0_0.m20k_0", "CORE_1_0.m20k_1"}));
    EXPECT_EQ(design->asm_data.lookup_lender_uid(DBCM_SYMBOL(sym("CORE_1_0.m20k_1"))), DBCM_SYMBOL(sym("CORE_1_0.lab_2")));
    // top.u1's routing blocks: a path, one with STATIC bits (its block
    // type's pr_mode has a STATIC value), one outside a CORE sector.
    std::vector<std::string> routing;
    for (const DBCM_REGIONS::ROUTING_BLOCK& b : pr->get_routing_blocks(1)) routing.emplace_back(b.instance.cname());
    EXPECT_EQ(routing, (std::vector<std::string>{"CORE_0_1.lab_0", "CORE_0_1.prc_0", "IO_0_0.bank_0"}));
    const DBCM_INSTANCE prc = design->chip.get_instance(sym("CORE_0_1.prc_0"));
    // This is the intent as declared, not flattened, found through the type of the instance.
    const DBCM_INTENT* prc_intent = design->device.get_intent(prc.get_type());
    ASSERT_TRUE(prc_intent);
    const VSYM static_symbol = VSYM::use(dbcm_sym_namespace(), "STATIC");
    // The first attribute of this intent is pr_mode. The instance's current value is what gets
    // tested, so the check holds only while the sample sets it to a value that carries STATIC.
    EXPECT_TRUE(prc_intent->attributes.at(0).value_has_symbol(prc.get_symbol(sym("pr_mode")), static_symbol));
}

TEST(FitbundleDesign, TeskarAsdSampleHasThreeRegions)
{
    auto design = load_sample("teskar_asd.design");
    ASSERT_TRUE(design);
    EXPECT_EQ(design->chip.get_pr_regions(), nullptr);
    const DBCM_REGIONS* asd = design->chip.get_asd_regions();
    ASSERT_TRUE(asd);
    ASSERT_EQ(asd->get_nregions(), 3);
    std::vector<std::string> region_names;
    for (int p = 0; p < asd->get_nregions(); ++p) region_names.push_back(asd->get_name(p));
    // The names "1" and "7" are labels and not positions: region "7" is at index 2.
    EXPECT_EQ(region_names, (std::vector<std::string>{"root", "1", "7"}));
    // CORE_1_0.alm_0 is a member of regions 1 and 7.
    for (int p : {1, 2}) {
        const auto& blocks = asd->get_blocks(p);
        // Only membership is checked, so the order of the blocks and the other members may change
        // freely.
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), sym("CORE_1_0.alm_0")), blocks.end()) << p;
    }
    EXPECT_TRUE(asd->get_routing_blocks(0).empty());
    ASSERT_EQ(asd->get_routing_blocks(2).size(), 1u);
    EXPECT_EQ(asd->get_routing_blocks(2)[0].instance, sym("CORE_1_0.rtb_0"));
    EXPECT_EQ(asd->get_routing_blocks(2)[0].path, (std::vector<std::uint16_t>{1, 0}));
    // A used mask and an unused value, which the ASD masks read.
    DBCM_INSTANCE alm = design->chip.get_instance(sym("CORE_0_0.alm_1"));
    // Highest bit first again: bits 0 and 1 of alm_mask are used, bits 2 and 3 are not.
    EXPECT_EQ(dbcm_bits_text(alm.find(sym("alm_mask"))->used_mask), "0011");
    EXPECT_FALSE(design->chip.get_instance(sym("CORE_1_0.alm_2")).find(sym("alm_mode"))->used);
}

// Compares two revisions of one design value by value and collects every difference, so a failure
// lists all of them and not just the first.
TEST(FitbundleDesign, SecondPrRevisionChangesOneValueOfTopU2)
{
    auto first = load_sample("varlo_pr.design");
    auto second = load_sample("varlo_pr_rev2.design");
    ASSERT_TRUE(first && second);
    // The loop uses one index for both chips, so the counts have to agree first.
    ASSERT_EQ(first->chip.get_ninstances(), second->chip.get_ninstances());
    std::vector<std::string> differences;
    for (int i = 0; i < first->chip.get_ninstances(); ++i) {
        DBCM_INSTANCE a = first->chip.get_instance(i);
        DBCM_INSTANCE b = second->chip.get_instance(i);
        ASSERT_EQ(a.get_name(), b.get_name());
        // Equal name lists are what make the lookups below valid: each name taken from the first
        // instance then also has a value in the second, and neither pointer is null.
        ASSERT_EQ(a.get_attribute_names(), b.get_attribute_names());
        for (VSYM attribute : a.get_attribute_names()) {
            const DBCM_VALUE& x = *a.find(attribute);
            const DBCM_VALUE& y = *b.find(attribute);
            // A difference in the symbol, the bits or the used flag counts, and one attribute is
            // reported once even if several of them differ.
            if (x.symbol != y.symbol || !(x.bits == y.bits) || x.used != y.used)
                differences.push_back(std::string(a.get_name().cname()) + " " + attribute.cname());
        }
    }
    EXPECT_EQ(differences, std::vector<std::string>{"CORE_1_1.lab_0 lut_mask"});
    // The attribute is not PR-related, and its block is in top.u2.
    const DBCM_INTENT* intent = first->device.get_intent(sym("lab"));
    ASSERT_TRUE(intent);
    for (const DBCM_ATTRIBUTE& a : intent->attributes) {
        if (std::string(a.name.cname()) == "lut_mask") {
            EXPECT_FALSE(a.pr_related);
        }
    }
    // Region 3 is top.u2 in this sample.
    const auto& top_u2 = first->chip.get_pr_regions()->get_blocks(3);
    EXPECT_NE(std::find(top_u2.begin(), top_u2.end(), sym("CORE_1_1.lab_0")), top_u2.end());
}

// An instance's values are found by name in any order, whether the
// instance has few values (found by a walk over its names) or many (found
// through its index by name); a name it has no value of finds none.
TEST(FitbundleDesign, ValuesFoundByNameInFewAndManyValues)
{
    // All four sizes must give the same answers, so the way a value is looked up must never show
    // in the result.
    for (const int count : {3, 32, 33, 80}) {
        std::string text = "device: \"D\"\nintent { name: \"t\"";
        for (int a = 0; a < count; ++a)
            text += " attribute { name: \"a" + std::to_string(a) + "\" value { name: \"x\" } value { name: \"y\" } }";
        // The attribute "unset" is declared by the type but gets no value in the instance. It is
        // the name that must find nothing below.
        text += " attribute { name: \"unset\" value { name: \"x\" } } }\ninstance { name: \"i\" type: \"t\"";
        // Listed from the last name to the first, every third value "y".
        for (int a = count - 1; a >= 0; --a)
            text += std::string(" attr { name: \"a") + std::to_string(a) + "\" sym: \"" + (a % 3 == 0 ? "y" : "x") +
                    "\" }";
        text += " }\n";
        std::string error;
        auto design = dbcm_parse_design(text, "values.design", error);
        ASSERT_TRUE(design) << error;
        const DBCM_INSTANCE in = design->chip.get_instance(VSYM::use(VSYM_BCM_NAMESPACE, "i"));
        // Looks the names up in ascending order, the reverse of how they were listed, so a search
        // that relied on the listed order would fail.
        for (int a = 0; a < count; ++a) {
            const VSYM name = VSYM::use(VSYM_BCM_NAMESPACE, "a" + std::to_string(a));
            const DBCM_VALUE* v = in.find(name);
            ASSERT_NE(v, nullptr) << count << " a" << a;
            // With three values, a0 is "y" and a1 and a2 are "x". The varying value shows that the
            // entry found belongs to the name asked for.
            EXPECT_STREQ(v->symbol.cname(), a % 3 == 0 ? "y" : "x") << count << " a" << a;
        }
        EXPECT_EQ(in.find(VSYM::use(VSYM_BCM_NAMESPACE, "unset")), nullptr) << count;
        // Only attributes with a value are listed, so "unset" adds nothing to the count.
        EXPECT_EQ(in.get_attribute_names().size(), static_cast<std::size_t>(count));
    }
}
