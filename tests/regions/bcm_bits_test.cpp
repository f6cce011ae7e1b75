// The region BCM bits over the sample device VX100 and the sample PR
// design: PR-related bits per symbol, STATIC and lent bits, the dump, and
// the errors of intents that do not fit the type database.
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_static_initialisation.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the bit tables from a design and checks both their contents and the debug lines written
// while they are built. A test first sets up a chip, through load_chip, parse_intents or one of
// its own, because construction reads the device behind it. The new object then answers lists of
// bit ids per block type and symbol, which are turned back into names for comparison. Debug
// records are shared state: reading them also clears them, so the order of lookups and debug_lines
// calls decides what a test sees.
class BcmBits : public SampleAssembly {
protected:
    std::unique_ptr<ASM2_IREGIONS_BCM_BITS> make(std::int32_t kind)
    {
        // The raw pointer from the factory function is owned from here on. For VX100, kind 0 gives
        // PR-related and lent bits and kind 1 lent bits alone; 7 ends in an internal error. A chip
        // must be loaded before the call, since m_chip is dereferenced.
        return std::unique_ptr<ASM2_IREGIONS_BCM_BITS>(
            asm2_regions_bcm_bits_new(m_chip->get_dbcm_chip().get_device(), m_instance->get_asmm_instance(), kind));
    }
    std::uint32_t sym(const char* name) { return m_factory->get_symbols()->get_symbol(name).get_id(); }
    std::vector<std::string> names(const ASM2_BIT_LIST& bits)
    {
        std::vector<std::string> out;
        // Order and duplicates survive the translation, so comparing names also checks the order
        // of collection.
        for (std::uint32_t b : bits) out.emplace_back(m_factory->get_symbols()->get_name(ASMMDB_SYMBOL(b)));
        return out;
    }
    // The level-0 debug lines recorded since the last call.
    static std::vector<std::string> debug_lines()
    {
        std::vector<std::string> lines;
        for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
            if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
        // Drops every record, including those the filter passed over, so the next call starts from
        // nothing.
        msg_clear_recorded();
        return lines;
    }
    static bool has_line(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    // An inline design on VX100 with these intents (and no others).
    void parse_intents(const std::string& intents) { parse_chip("device: \"VX100\" part: \"VX100F25A1\"\n" + intents); }
};

TEST_F(BcmBits, SampleBitsPerSymbolStaticAndLent)
{
    load_chip("varlo_pr.design");
    // Discards what loading the design recorded, leaving the lines of make and of the lookups
    // after it.
    msg_clear_recorded();
    auto bits = make(0);
    const ASM2_DBCM_SYMS& s = asm2_dbcm_syms();
    const std::uint32_t prc = sym("prc");
    const std::uint32_t lab = sym("lab");

    using L = std::vector<std::string>;
    EXPECT_EQ(names(bits->get_symbol_bits(prc, s.STATIC)), (L{"prc_frz", "prc_ram", "prc_pwr", "prc_spare"}));
    // A bit is listed once for each value that sets it: freeze gives prc_frz, then freeze_ram
    // gives prc_frz and prc_ram.
    EXPECT_EQ(names(bits->get_symbol_bits(prc, s.FREEZE)), (L{"prc_frz", "prc_frz", "prc_ram"}));  // freeze, then freeze_ram
    EXPECT_EQ(names(bits->get_symbol_bits(prc, s.FREEZE_RAM)), (L{"prc_frz", "prc_ram"}));
    EXPECT_EQ(names(bits->get_symbol_bits(prc, s.LUTRAM)), (L{"prc_ram"}));
    EXPECT_EQ(names(bits->get_symbol_bits(prc, s.POWERDOWN)), (L{"prc_frz", "prc_pwr"}));
    // precfg drives only the excluded prc_spare with a definite 1.
    EXPECT_TRUE(bits->has_symbol_bits(s.PRECFG));
    // An excluded bit is left out here although STATIC above does list prc_spare. The symbol
    // itself still counts as present, so has_symbol_bits and an empty list do not contradict each
    // other.
    EXPECT_TRUE(bits->get_symbol_bits(prc, s.PRECFG).empty());
    // power=low names POWERDOWN but never sets a definite 1.
    EXPECT_TRUE(bits->get_symbol_bits(lab, s.POWERDOWN).empty());
    // Naming a symbol is enough to create the entry: lab has a POWERDOWN key whose bit list is
    // empty. The assertion guards the dereference on the next line.
    ASSERT_NE(bits->get_pr_bits(lab), nullptr);
    EXPECT_EQ(bits->get_pr_bits(lab)->count(s.POWERDOWN.id()), 1u);
    EXPECT_FALSE(bits->has_symbol_bits(s.HSLP));
    // A symbol that no value names answers an empty list instead of failing.
    EXPECT_TRUE(bits->get_symbol_bits(lab, s.HSLP).empty());

    ASSERT_NE(bits->lent_bits(), nullptr);
    EXPECT_EQ(names(bits->lent_bits()->get_lent_bits(sym("lnd"))), (L{"a/b0", "a/b1"}));
    EXPECT_TRUE(bits->lent_bits()->get_lent_bits(lab).empty());
    // The lookup runs from borrower to lender: m20k_1 finds lab_2, while lab_2 as the key finds
    // nothing and yields a null symbol.
    EXPECT_EQ(bits->lent_bits()->lookup_lender_uid(DBCM_SYMBOL("CORE_1_0.m20k_1")), DBCM_SYMBOL("CORE_1_0.lab_2"));
    EXPECT_TRUE(bits->lent_bits()->lookup_lender_uid(DBCM_SYMBOL("CORE_1_0.lab_2")).is_null());

    // Must be read before the get_pr_bits call for rtb. That call logs a line of its own, and the
    // last check expects it to be the sole line recorded since this point.
    const std::vector<std::string> lines = debug_lines();
    EXPECT_TRUE(has_line(lines, "Missing DBCM INTENT for rtb"));
    EXPECT_EQ(bits->get_pr_bits(sym("rtb")), nullptr);
    EXPECT_EQ(debug_lines(), (L{"Missing pr-related bits for block type: rtb"}));
}

TEST_F(BcmBits, DumpIsExactAndStable)
{
    load_chip("varlo_pr.design");
    msg_clear_recorded();
    // The object is destroyed at the end of this statement, so the test depends on the recorded
    // lines alone.
    make(0);
    std::vector<std::string> dump;
    // With start position 0, rfind can match at the front of the line only, which makes this a
    // prefix test. It drops the notes about missing intents and keeps the dump.
    for (const std::string& line : debug_lines())
        if (line.rfind("Missing", 0) != 0) dump.push_back(line);
    // Symbols in ascending id order: the order in which they were interned.
    const std::vector<std::string> expected = {
        "PR related bits for block: lab",
        "PR related bits for block: prc",
        "  FREEZE: prc_frz",
        "  FREEZE: prc_frz",
        "  FREEZE: prc_ram",
        "  FREEZE_RAM: prc_frz",
        "  FREEZE_RAM: prc_ram",
        "  LATCHOFF: prc_frz",
        "  LUTRAM: prc_ram",
        "  POWERDOWN: prc_frz",
        "  POWERDOWN: prc_pwr",
        "  STATIC: prc_frz",
        "  STATIC: prc_ram",
        "  STATIC: prc_pwr",
        "  STATIC: prc_spare",
        "LENT bits for block: lnd",
        "  a/b0",
        "  a/b1",
    };
    // The heading for lab has no lines below it because its one symbol, POWERDOWN, has no bits.
    // Bits under a symbol keep their list order, so prc_frz shows twice under FREEZE.
    EXPECT_EQ(dump, expected);
    // The first run's records were cleared when read, so this second build over the same design is
    // compared on its own lines.
    make(0);
    std::vector<std::string> again;
    for (const std::string& line : debug_lines())
        if (line.rfind("Missing", 0) != 0) again.push_back(line);
    EXPECT_EQ(again, dump);
}

TEST_F(BcmBits, BitInfoTypeByKindAndFamily)
{
    load_chip("varlo_pr.design");
    // ASD on a family other than "brenic": lent bits only.
    auto asd = make(1);
    EXPECT_EQ(asd->get_pr_bits(sym("prc")), nullptr);
    // The same design answers true for kind 0, so the difference comes from the kind and not from
    // the intents.
    EXPECT_FALSE(asd->has_symbol_bits(asm2_dbcm_syms().STATIC));
    ASSERT_NE(asd->lent_bits(), nullptr);
    EXPECT_EQ(asd->lent_bits()->get_lent_bits(sym("lnd")).size(), 2u);
    EXPECT_INTERNAL_ERROR(make(7), "Unknown bit info type = 7");
}

TEST_F(BcmBits, AsdOnBrenicCollectsPrRelatedBits)
{
    // This test leaves the fixture's VX100 chip aside and makes a factory, instance and chip for
    // BR20. They are declared before the bits object and therefore outlive it.
    ASMMDB_ITYPE_FACTORY* factory = m_registry->get_type_factory("br20");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<ASM2_INSTANCE> instance(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*factory)));
    std::string error;
    auto design = dbcm_parse_design(R"(device: "BR20" part: "BR20F17A"
intent { name: "lab"
  attribute { name: "mode" flat_name: "MODE" rtl_name: "mode" kind: ENUMERATION pr_related: true
    value { name: "off" } value { name: "on" pr_symbol: "HSLP" } value { name: "bypass" } default_value: "off" } })",
                                    sample_design("inline.design"), error);
    ASSERT_TRUE(design) << error;
    HOST_CHIP chip(std::move(design));
    std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bits(
        asm2_regions_bcm_bits_new(chip.get_dbcm_chip().get_device(), instance->get_asmm_instance(), 1));
    // The list is held by reference into the bits object, which stays alive to the end of the
    // test. Of the three values, "on" alone carries HSLP, hence one bit.
    const ASM2_BIT_LIST& hslp = bits->get_symbol_bits(factory->get_symbols()->get_symbol("lab"), asm2_dbcm_syms().HSLP);
    ASSERT_EQ(hslp.size(), 1u);
    EXPECT_STREQ(factory->get_symbols()->get_name(ASMMDB_SYMBOL(hslp[0])), "lab_en");
}

TEST_F(BcmBits, WithoutBundleNoLentView)
{
    load_chip("varlo_pr.design");
    // Has to precede make, because the lent view is decided for the object built next. PR-related
    // bits do not depend on the bundle and are still collected.
    DBCM_BUNDLE_SINGLETON::set_bundle(nullptr);
    auto bits = make(0);
    EXPECT_EQ(bits->lent_bits(), nullptr);
    EXPECT_TRUE(bits->has_symbol_bits(asm2_dbcm_syms().STATIC));
}

TEST_F(BcmBits, SubIntentPaths)
{
    // prc's pr_mode sits in a sub-intent sharing prc's path; lnd's B sits in
    // the sub-intent A, so its abit is "A/B".
    parse_intents(R"(
intent { name: "prc"
  sub { name: "inner" shares_path: true
    attribute { name: "pr_mode" flat_name: "PR_MODE" rtl_name: "pr_mode" kind: ENUMERATION pr_related: true
      value { name: "static" } value { name: "freeze" pr_symbol: "FREEZE" } default_value: "static" } } }
intent { name: "lnd"
  sub { name: "A"
    attribute { name: "B" flat_name: "B" rtl_name: "B" kind: ENUMERATION pr_related: true
      value { name: "keep" } value { name: "lend" pr_symbol: "LUTRAM" } default_value: "keep" } } }
)");
    auto bits = make(0);
    using L = std::vector<std::string>;
    // The shared path keeps "inner" out of the attribute name, so pr_mode is found directly. With
    // no freeze_ram value in this design, FREEZE holds a single prc_frz.
    EXPECT_EQ(names(bits->get_symbol_bits(sym("prc"), asm2_dbcm_syms().FREEZE)), (L{"prc_frz"}));
    EXPECT_EQ(names(bits->get_symbol_bits(sym("lnd"), asm2_dbcm_syms().LUTRAM)), (L{"a/b0"}));
}

TEST_F(BcmBits, AbitNotInTableContributesNothing)
{
    // "nosuch" is no symbol; "lab_en" is a bit, not a mapped attribute.
    parse_intents(R"(
intent { name: "lab"
  attribute { name: "nosuch" flat_name: "NOSUCH" rtl_name: "nosuch" kind: ENUMERATION pr_related: true
    value { name: "a" pr_symbol: "FREEZE" } default_value: "a" }
  attribute { name: "lab_en" flat_name: "LAB_EN" rtl_name: "lab_en" kind: ENUMERATION pr_related: true
    value { name: "a" pr_symbol: "FREEZE" } default_value: "a" } }
)");
    auto bits = make(0);
    EXPECT_FALSE(bits->has_symbol_bits(asm2_dbcm_syms().FREEZE));
    // Unmatched PR-related names are passed over without an error and leave no entry at all,
    // unlike a matched attribute whose bits come out empty.
    EXPECT_EQ(bits->get_pr_bits(sym("lab")), nullptr);
}

TEST_F(BcmBits, IntentErrors)
{
    // Each double underscore in a lent name turns into a slash, scanning from the left: "A__B__C"
    // becomes A/B/C, and "X___B" becomes X/_B because the third underscore is left over. Unlike
    // PR-related names, lent names that match no mapped attribute are errors.
    struct CASE {
        const char* intents;
        const char* error;
    } cases[] = {
        {R"(intent { name: "lnd" attribute { name: "X___B" flat_name: "X" rtl_name: "X" kind: ENUMERATION category: LENT
              value { name: "keep" } default_value: "keep" } })",
         "Unknown lent attribute name X/_B"},
        {R"(intent { name: "lnd" attribute { name: "A__B__C" flat_name: "X" rtl_name: "X" kind: ENUMERATION category: LENT
              value { name: "keep" } default_value: "keep" } })",
         "Unknown lent attribute name A/B/C"},
        // A symbol of the table that is no mapped attribute.
        {R"(intent { name: "lnd" attribute { name: "lnd_en" flat_name: "X" rtl_name: "X" kind: ENUMERATION category: LENT
              value { name: "keep" } default_value: "keep" } })",
         "Unknown lent attribute name lnd_en"},
        // A value that the type database's value type lacks.
        {R"(intent { name: "prc" attribute { name: "pr_mode" flat_name: "PR_MODE" rtl_name: "pr_mode" kind: ENUMERATION
              pr_related: true value { name: "bogus" pr_symbol: "FREEZE" } default_value: "bogus" } })",
         "abit_names.size() == abit_values.size()"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.error);
        // Every case replaces the chip, so intents do not pile up. Parsing accepts these designs;
        // the error arises in make.
        parse_intents(c.intents);
        EXPECT_INTERNAL_ERROR(make(0), c.error);
    }
}

}  // namespace
