// The value factory and what it makes: attribute values, bit values and
// addressable bits of a block type.
#include "bitmodel/asmm_value_factory.h"
#include "bitmodel/tiny_db.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Exercises a value factory over the tiny database: each test names a block type by symbol, asks
// the factory for an object and checks what it holds. The create calls return raw pointers, which
// the tests take over in unique_ptr; attributes and bits are then reached by index. Failures come
// in three forms, kept apart here: a null result, an internal error whose exact text is compared,
// and std::out_of_range for a bad index. GoogleTest builds a new fixture for each test, so values
// set in one are not seen in another.
class ValueFactoryTest : public ::testing::Test {
protected:
    ASMMDB_SYMBOL sym(const char* name) const { return tiny_symbol(*db, name); }

    // Must stay declared before factory, which is initialised from *db: members are built in this
    // order and destroyed in reverse.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db = make_tiny_db();
    ASMM_VALUE_FACTORY factory{*db};
};

TEST_F(ValueFactoryTest, AbsentBlockTypeAnswersNull)
{
    const ASMMDB_SYMBOL absent = sym("vx1");  // a symbol, but no block type
    EXPECT_EQ(factory.create_attributes(absent), nullptr);
    EXPECT_EQ(factory.create_bits(absent), nullptr);
    EXPECT_EQ(factory.create_abits(absent), nullptr);
    EXPECT_FALSE(factory.has_abits(absent));
    EXPECT_FALSE(factory.has_abits(ASMMDB_SYMBOL()));
    EXPECT_TRUE(factory.has_abits(sym("lab")));
    // False here means a known block type without bits, whereas for "vx1" it means no such block
    // type; has_abits alone does not tell the two apart.
    EXPECT_FALSE(factory.has_abits(sym("bare")));
}

TEST_F(ValueFactoryTest, Errors)
{
    // Unlike an absent block type, which answers null, a block type that exists without
    // addressable bits stops with an internal error.
    EXPECT_INTERNAL_ERROR(factory.create_abits(sym("bare")), "No addressable bits in block: bare");
    EXPECT_INTERNAL_ERROR(factory.create_device(sym("lab")), "Unknown Device lab");
}

TEST_F(ValueFactoryTest, AttributesStartUnset)
{
    std::unique_ptr<ASMM_IATTRIBUTES> attributes(factory.create_attributes(sym("lab")));
    ASSERT_NE(attributes, nullptr);
    // Compares addresses: the type must be the database's own object, not an equal copy.
    EXPECT_EQ(&attributes->get_type(), &db->get_block_types().find(sym("lab"))->get_attributes());
    EXPECT_EQ(attributes->get_enum_value(0).get_id(), 0u);
    EXPECT_EQ(attributes->get_direct_attribute_value(1), VTL_BOOL_VECTOR(4, false));
    // Index 0 is "mode" and 1 is "init". Both report defined although nothing was set, so
    // is_attribute_defined does not tell whether a value was given.
    for (std::uint32_t i : {0u, 1u}) {
        EXPECT_TRUE(attributes->is_attribute_defined(i));
        EXPECT_TRUE(attributes->is_symbol_used(i));
        EXPECT_TRUE(attributes->get_bitvec_used_mask(i).empty());
    }
}

TEST_F(ValueFactoryTest, AttributeValuesAndWrongKindOrSize)
{
    std::unique_ptr<ASMM_IATTRIBUTES> attributes(factory.create_attributes(sym("lab")));
    attributes->set_enum_value(0, sym("on"));
    EXPECT_EQ(attributes->get_enum_value(0).get_id(), sym("on").get_id());

    VTL_BOOL_VECTOR bits(4, false);
    bits.set(0, true);
    bits.set(3, true);
    attributes->set_bitvec_value(1, bits);
    EXPECT_EQ(attributes->get_direct_attribute_value(1), bits);

    // Three bits against a width of 4. The expected text is the failed condition itself, so
    // rewording that condition breaks this test; the next line checks that the old value survived.
    EXPECT_INTERNAL_ERROR(attributes->set_bitvec_value(1, VTL_BOOL_VECTOR(3, true)), "m_bits.size() == bits.size()");
    EXPECT_EQ(attributes->get_direct_attribute_value(1), bits);
    EXPECT_INTERNAL_ERROR(attributes->get_enum_value(1), "m_is_enum");
    EXPECT_INTERNAL_ERROR(attributes->set_enum_value(1, sym("on")), "m_is_enum");
    EXPECT_INTERNAL_ERROR(attributes->get_direct_attribute_value(0), "!m_is_enum");
    EXPECT_INTERNAL_ERROR(attributes->set_bitvec_value(0, bits), "!m_is_enum");
    // One past the two attributes: the index fails with out_of_range before any check of the kind.
    EXPECT_THROW(attributes->get_enum_value(2), std::out_of_range);
}

TEST_F(ValueFactoryTest, BitValues)
{
    std::unique_ptr<ASMM_IBITS> bits(factory.create_bits(sym("lab")));
    ASSERT_NE(bits, nullptr);
    const std::uint32_t count = bits->get_type().get_count();
    ASSERT_EQ(count, 5u);
    for (std::uint32_t i = 0; i < count; ++i) {
        // get_bit reads false for an unset bit as well as for a 0; only get_bit_value tells them
        // apart.
        EXPECT_FALSE(bits->get_bit(i));
        EXPECT_EQ(bits->get_bit_value(i), IASMMDB::BIT_UNSET);
        EXPECT_TRUE(bits->is_used(i));
    }
    bits->set_bit(0, true);
    bits->set_bit(1, false);
    EXPECT_EQ(bits->get_bit_value(0), IASMMDB::BIT_1);
    EXPECT_EQ(bits->get_bit_value(1), IASMMDB::BIT_0);
    EXPECT_TRUE(bits->get_bit(0));
    // The last argument is the used flag, kept separately from the value.
    bits->set_bit_value(2, IASMMDB::BIT_WEAK_1, false);
    EXPECT_FALSE(bits->get_bit(2));  // only definite 1 reads as 1
    EXPECT_FALSE(bits->is_used(2));
    bits->fill(IASMMDB::BIT_WEAK_1);
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(bits->get_bit_value(i), IASMMDB::BIT_WEAK_1);
    EXPECT_FALSE(bits->is_used(2));  // fill leaves the used flags
    EXPECT_TRUE(bits->is_used(3));

    try {
        // The index equals the count, one past the end. The two texts differ because values and
        // used flags are refused with different messages.
        bits->get_bit_value(count);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    try {
        bits->is_used(count);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<bool> subscript");
    }
    EXPECT_THROW(bits->set_bit(count, true), std::out_of_range);
}

// Reset bits are as new: every value unset and every bit used, also through
// the interface's own loop.
TEST_F(ValueFactoryTest, ResetBitsAreAsNew)
{
    std::unique_ptr<ASMM_IBITS> bits(factory.create_bits(sym("lab")));
    ASSERT_NE(bits, nullptr);
    const std::uint32_t count = bits->get_type().get_count();
    bits->set_bit(0, true);
    bits->set_bit_value(2, IASMMDB::BIT_WEAK_0, false);
    bits->reset();
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(bits->get_bit_value(i), IASMMDB::BIT_UNSET);
        EXPECT_TRUE(bits->is_used(i));
    }
    // Dirties a value and a used flag again, so that the second reset has something to undo.
    bits->set_bit_value(1, IASMMDB::BIT_1, false);
    // The qualified name bypasses virtual dispatch and runs the interface's own body, even where
    // the object's class overrides it.
    bits->ASMM_IBITS::reset();
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(bits->get_bit_value(i), IASMMDB::BIT_UNSET);
        EXPECT_TRUE(bits->is_used(i));
    }
}

// Addressable bits live where the namespace's rule puts them, byte for byte.
TEST_F(ValueFactoryTest, AddressableBitsStorage)
{
    std::unique_ptr<ASMM_IABITS> abits(factory.create_abits(sym("lab")));
    ASSERT_NE(abits, nullptr);
    const ASMMDB_ITYPE_ABITS& table = abits->get_type();
    // Looks bits up by name, so the test does not depend on their order in the table.
    auto index = [&](const char* name) { return static_cast<std::uint32_t>(table.get_index(sym(name))); };

    // CRAM of the block: data width 2 (largest a0 + 1), add width 2.
    const ASMM_IBITDATA& cram = abits->get_bit_data(IASMMDB::CRAM);
    EXPECT_EQ(cram.get_width0(), 2u);
    EXPECT_EQ(cram.get_width1(), 2u);
    abits->set_bit(index("m0"), true);  // a0 = 0 data, a1 = 1 address: (x0 = 1, x1 = 0)
    bool out = false;
    EXPECT_TRUE(cram.get_value(1, 0, out));
    EXPECT_TRUE(out);
    // The coordinates are swapped for m1 too: a0 = 1, a1 = 0 is read at (0, 1). The result tells
    // whether the bit was written; its value comes through out.
    EXPECT_FALSE(cram.get_value(0, 1, out));  // m1 not written yet

    // BEADBUS_0 (9, 4) is flat 4 whatever a0.
    abits->set_bit(index("bb"), true);
    const ASMM_IBITDATA& bb = abits->get_bit_data(IASMMDB::BEADBUS_0);
    EXPECT_EQ(bb.get_width1(), 1u);
    EXPECT_TRUE(bb.get_value(4, 0, out));
    EXPECT_TRUE(out);
    // OPTION (1, 3) with 8-bit words is flat 11; IOCSR (1, 2) with 16-bit
    // chains is flat 18.
    abits->set_bit(index("o0"), false);
    abits->set_bit(index("io"), true);
    // A written 0 counts as defined: the call answers true and turns out, still true from the read
    // before, to false. The position is 1 * 8 + 3 = 11.
    EXPECT_TRUE(abits->get_bit_data(IASMMDB::OPTION).get_value(11, 0, out));
    EXPECT_FALSE(out);
    EXPECT_TRUE(abits->get_bit_data(IASMMDB::IOCSR).get_value(18, 0, out));
    EXPECT_TRUE(out);

    EXPECT_TRUE(abits->get_bit(index("m0")));
    EXPECT_TRUE(abits->get_bit(index("io")));
    EXPECT_FALSE(abits->get_bit(index("o0")));
    EXPECT_FALSE(abits->get_bit(index("m1")));  // the value bit, defined or not

    EXPECT_INTERNAL_ERROR(abits->get_bit_data(IASMMDB::ERAM), "Trying to get data in undefined block in ERAM");
    EXPECT_THROW(abits->get_bit_data(18), std::out_of_range);
    EXPECT_THROW(abits->get_bit(table.get_count()), std::out_of_range);
}

}  // namespace
