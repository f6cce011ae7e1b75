// The abits rule on the sample VX100 database: the abit "path/attribute" of
// a block type is the attribute-to-bit mapping of the bit-model attribute of
// that name, its bit names are the mapping's driven bits in order, and the
// values of a value symbol are get_values(m). A symbol without a mapping in
// the block type is not in the table.
#include "typevault/asmmdb_abits_mask.h"
#include "typevault_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The mapping of abit `name` in block type `type`, null when not in the table.
const ASMMDB_ITYPE_A2B_ATTRIBUTE* abit(const char* type, const char* name)
{
    const ASMMDB_ITYPE_A2B& a2b = block_type(type).get_a2b();
    std::int32_t i = a2b.get_index(sym(name));
    return i < 0 ? nullptr : &a2b.get_mapping(static_cast<std::uint32_t>(i));
}

std::vector<std::string> bit_names(const char* type, const ASMMDB_ITYPE_A2B_ATTRIBUTE& m)
{
    std::vector<std::string> out;
    for (std::int32_t b : m.get_bits())
        out.emplace_back(vx100().get_symbols()->get_name(
            block_type(type).get_bits().get_bit(static_cast<std::uint32_t>(b)).get_name()));
    return out;
}

std::vector<std::uint32_t> values_of(const ASMMDB_ITYPE_A2B_ATTRIBUTE& m, const char* value)
{
    std::int32_t j = m.get_value_type().get_value_index(sym(value));
    EXPECT_GE(j, 0) << value;
    return j < 0 ? std::vector<std::uint32_t>{} : m.get_values(static_cast<std::uint32_t>(j));
}

}  // namespace

TEST(AbitsRule, LentAttributeIsTheAbitOfItsSlashName)
{
    // The fitter's lent "A__B" is the bit-model attribute "A/B".
    const ASMMDB_ITYPE_A2B_ATTRIBUTE* ab = abit("lnd", "A/B");
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(bit_names("lnd", *ab), (std::vector<std::string>{"a/b0", "a/b1"}));
    EXPECT_EQ(values_of(*ab, "keep"), (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(values_of(*ab, "lend"), (std::vector<std::uint32_t>{4, 3}));
    // The database's name conversion gives the flat name.
    EXPECT_EQ(asmmdb_get_name_convert()->to_flat_name("lnd", "A/B"), "A__B");
    EXPECT_EQ(asmmdb_get_name_convert()->to_bitmodel_name("lnd", "A__B"), "A/B");

    // The abit's bits are those of the CRAM prefix "a" of the mask builder.
    const ASMMDB_SYMBOLS& symbols = *vx100().get_symbols();
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> cram(
        block_type("lnd").get_abits().create_mask_builder(IASMMDB::CRAM, symbols));
    ASSERT_EQ(cram->get_prefixes(), std::vector<std::string>{"a"});
    std::vector<std::string> under_a;
    for (std::uint32_t k : cram->get_members()[0])
        under_a.emplace_back(symbols.get_name(block_type("lnd").get_abits().get_abit(k).get_name()));
    EXPECT_EQ(under_a, bit_names("lnd", *ab));
}

TEST(AbitsRule, PrRelatedAttributeValuesAndTheExcludedBit)
{
    const ASMMDB_ITYPE_A2B_ATTRIBUTE* pr = abit("prc", "pr_mode");
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(bit_names("prc", *pr), (std::vector<std::string>{"prc_frz", "prc_ram", "prc_pwr", "prc_spare"}));
    struct Case {
        const char* value;
        std::vector<std::uint32_t> bits;
    };
    const Case cases[] = {
        {"static", {3, 3, 3, 0}},   {"freeze", {4, 3, 3, 0}}, {"freeze_ram", {4, 4, 3, 0}},
        {"lutram", {3, 4, 3, 0}},   {"latchoff", {4, 1, 3, 0}}, {"precfg", {2, 2, 3, 4}},
        {"powerdown", {4, 3, 4, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(values_of(*pr, c.value), c.bits) << c.value;
    // precfg drives prc_spare, a bit the bit model skips, with a 4.
    const ASMMDB_ITYPE_BITS& bits = block_type("prc").get_bits();
    EXPECT_TRUE(bits.get_bit(static_cast<std::uint32_t>(pr->get_bits()[3])).is_excluded());
    EXPECT_FALSE(bits.get_bit(static_cast<std::uint32_t>(pr->get_bits()[0])).is_excluded());
}

TEST(AbitsRule, SymbolsWithoutAMappingAreNotInTheTable)
{
    // A bit name, another type's attribute, a value name, a name that is no symbol.
    for (const char* name : {"prc_frz", "A/B", "lab_en", "static", "no_such_abit"})
        EXPECT_EQ(abit("prc", name), nullptr) << name;
    EXPECT_EQ(abit("lnd", "pr_mode"), nullptr);
    EXPECT_EQ(abit("lnd", "A__B"), nullptr);  // the flat name is not the abit
}
