// The attribute-to-bit converter: the decision table, conflicts of
// enumerations and bit vectors, unset and undefined attributes, used flags
// and the two list lookups.
#include "bitmodel/asmm_a2bs.h"
#include "bitmodel/asmm_bits.h"
#include "bitmodel/asmm_value_factory.h"
#include "bitmodel/assembly_db.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Captures the database's log in a string, so that cases can compare warnings word for word, and
// builds the expected conflict records.
class A2bsTest : public AssemblyTest {
protected:
    void SetUp() override { asmmdb_get_iasmmdb()->set_log(&log); }
    // The database object outlives the fixture, so it must let go of the stream before log is
    // destroyed.
    void TearDown() override { asmmdb_get_iasmmdb()->set_log(nullptr); }

    // Fields not set here keep their defaults. As whole records are compared, the cases also check
    // that the converter leaves those fields alone.
    ASMM_CONFLICT record(std::int32_t bit, std::int32_t existing, std::int32_t requested) const
    {
        ASMM_CONFLICT c;
        c.m_bit = bit;
        c.m_existing_value = existing;
        c.m_new_value = requested;
        return c;
    }
    // The record of a conflict of a cell attribute on a cell bit.
    ASMM_CONFLICT cell_record(const ASMM_IATTRIBUTES& attributes, const char* attribute, const ASMM_IBITS& bits,
                              const char* bit, std::int32_t existing, std::int32_t requested) const
    {
        // The caller still has to add what depends on the kind of attribute: the value index for
        // an enumeration, or the position within the vector for a bit vector.
        ASMM_CONFLICT c = record(static_cast<std::int32_t>(bit_index(bits, bit)), existing, requested);
        c.m_block_type = block_index("cell");
        c.m_attribute = static_cast<std::int32_t>(attribute_index(attributes, attribute));
        return c;
    }
    void expect_values(const ASMM_IBITS& bits,
                       std::initializer_list<std::pair<const char*, IASMMDB::BIT_VALUE>> expected) const
    {
        for (const auto& [name, value] : expected) EXPECT_EQ(value_of(bits, name), value) << name;
    }

    std::ostringstream log;
    ASMM_CONFLICTS conflicts;
};

// Every cell of current x requested value through a real conversion: the
// probe's one attribute requests value r of its bit, which starts at c with
// its used flag off (no listener: a stored request carries used = true).
TEST_F(A2bsTest, DecisionTable)
{
    // S: the request is stored; N: nothing changes; C: a conflict is recorded.
    const char* const table[5] = {"SSSSS", "NSCSS", "NCNSS", "NNNNC", "NNNCN"};
    // Rows are the current value, columns the requested one. Row 1 is "NSCSS": a request for 2
    // conflicts, but 3 and 4 replace the 1. Rows 3 and 4 are never overwritten; they conflict only
    // with each other.
    const char* const requests[5] = {"r0", "r1", "r2", "r3", "r4"};
    for (std::uint32_t c = 0; c < 5; ++c) {
        for (std::uint32_t r = 0; r < 5; ++r) {
            SCOPED_TRACE(testing::Message() << "current " << c << " requested " << r);
            auto attributes = make_attributes("probe");
            auto bits = make_bits("probe");
            // Starting with the used flag off makes a store visible even when the value stays the
            // same: for current 0 and requested 0 the action is S, and only the flag changes.
            bits->set_bit_value(0, static_cast<IASMMDB::BIT_VALUE>(c), false);
            set_enum(*attributes, "req", requests[r]);
            // The list is a fixture member shared by all 25 rounds, so it is emptied before each
            // conversion.
            conflicts.clear();
            assembler.attributes_to_bits(*attributes, *bits, conflicts, false);
            const char action = table[c][r];
            // A conflict leaves the bit as it was, just like N; the two differ only in the record.
            EXPECT_EQ(bits->get_bit_value(0), action == 'S' ? r : c);
            EXPECT_EQ(bits->is_used(0), action == 'S');
            if (action == 'C') {
                ASMM_CONFLICT expected = record(0, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r));
                expected.m_block_type = block_index("probe");
                expected.m_attribute = 0;
                // The value index equals r because the probe's values stand in the order r0 to r4.
                expected.m_attribute_value = static_cast<std::int32_t>(r);
                ASSERT_EQ(conflicts.size(), 1u);
                EXPECT_EQ(conflicts[0], expected);
            } else {
                EXPECT_TRUE(conflicts.empty());
            }
        }
    }
}

TEST_F(A2bsTest, SecondEnumerationConflictsWithFirst)
{
    auto attributes = make_attributes("cell");
    auto bits = make_bits("cell");
    set_enum(*attributes, "mode", "on");    // en 4, byp 3
    set_enum(*attributes, "power", "low");  // en 3
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);

    ASMM_CONFLICT expected = cell_record(*attributes, "power", *bits, "en", 4, 3);
    // The index of "low" among the values of power. The record names power, the later attribute,
    // as the one in conflict, and en keeps what mode gave it.
    expected.m_attribute_value = 1;
    EXPECT_EQ(conflicts, ASMM_CONFLICTS{expected});
    expect_values(*bits, {{"en", IASMMDB::BIT_1}, {"byp", IASMMDB::BIT_0}});
}

// pre sets v1 and v2 to definite 1; vec asks 0 everywhere: v0 takes it,
// v1 conflicts and the rest of the vector is not applied.
TEST_F(A2bsTest, BitVectorStopsAtFirstConflict)
{
    auto attributes = make_attributes("cell");
    auto bits = make_bits("cell");
    set_enum(*attributes, "pre", "set");
    set_vector(*attributes, "vec", "0000");
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);

    ASMM_CONFLICT expected = cell_record(*attributes, "vec", *bits, "v1", 4, 3);
    // The position within the vector at which the request failed, here that of v1.
    expected.m_attribute_index = 1;
    EXPECT_EQ(conflicts, ASMM_CONFLICTS{expected});
    // v3 shows that the vector was abandoned: nothing else claims this bit, so it would hold 0 had
    // the loop gone on. v2 would have conflicted as well, yet only one record is expected.
    expect_values(*bits, {{"v0", IASMMDB::BIT_0}, {"v1", IASMMDB::BIT_1}, {"v2", IASMMDB::BIT_1},
                          {"v3", IASMMDB::BIT_UNSET}});
}

TEST_F(A2bsTest, UnsetAttributesAreSkippedWithALogLine)
{
    auto inner = make_attributes("cell");
    // The wrapper lets a case change how single attributes of the inner set present themselves.
    // Here vec is made an empty vector, which counts as unset.
    SHAPED_ATTRIBUTES attributes(*inner);
    attributes.empty_vectors.insert(attribute_index(*inner, "vec"));
    set_enum(attributes, "pre", "set");
    auto bits = make_bits("cell");
    assembler.attributes_to_bits(attributes, *bits, conflicts, false);

    // The lines follow the order of the attributes in the block type; pre is missing because it
    // has a value.
    EXPECT_EQ(log.str(),
              "Warning: Skipping Unset attribute cell:mode\n"
              "Warning: Skipping Unset attribute cell:power\n"
              "Warning: Skipping Unset attribute cell:vec\n"
              "Warning: Skipping Unset attribute cell:aux\n");
    EXPECT_TRUE(conflicts.empty());
    for (const char* name : {"en", "byp", "inv", "skip", "v0", "v3", "er"})
        EXPECT_EQ(value_of(*bits, name), IASMMDB::BIT_UNSET) << name;
    // v1 is set through pre, so skipping the other attributes does not end the conversion.
    EXPECT_EQ(value_of(*bits, "v1"), IASMMDB::BIT_1);
}

TEST_F(A2bsTest, UndefinedAttributeIsSkippedOnlyWhenChecked)
{
    auto inner = make_attributes("cell");
    SHAPED_ATTRIBUTES attributes(*inner);
    set_enum(attributes, "mode", "on");
    set_enum(attributes, "power", "normal");
    set_enum(attributes, "pre", "none");
    set_enum(attributes, "aux", "x");
    // mode has a valid value and is undefined at the same time. The last argument of
    // attributes_to_bits decides which counts: with true it is skipped and en stays unset, with
    // false its value is applied.
    attributes.undefined.insert(attribute_index(*inner, "mode"));

    auto checked = make_bits("cell");
    assembler.attributes_to_bits(attributes, *checked, conflicts, true);
    EXPECT_EQ(log.str(), "WARNING: cell:mode attribute is not defined\n");
    EXPECT_EQ(value_of(*checked, "en"), IASMMDB::BIT_UNSET);

    // Dropping the first warning lets the next check see the second conversion's output alone.
    log.str("");
    auto unchecked = make_bits("cell");
    assembler.attributes_to_bits(attributes, *unchecked, conflicts, false);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(value_of(*unchecked, "en"), IASMMDB::BIT_1);
    EXPECT_TRUE(conflicts.empty());
}

TEST_F(A2bsTest, UsedFlagsComeFromTheAttributesOnlyWithAListener)
{
    auto inner = make_attributes("cell");
    SHAPED_ATTRIBUTES attributes(*inner);
    set_enum(attributes, "mode", "on");
    set_vector(attributes, "vec", "1010");
    // The two kinds of attribute state their use differently: an enumeration is used or unused as
    // a whole, a vector has a mask with one flag per bit. The mask set below marks positions 0 and
    // 3.
    attributes.unused_symbols.insert(attribute_index(*inner, "mode"));
    attributes.used_mask = VTL_BOOL_VECTOR(4);
    attributes.used_mask.set(0, true);
    attributes.used_mask.set(3, true);

    auto without = make_bits("cell");
    // Without a listener neither the unused symbol nor the mask is consulted, so each stored bit
    // is marked used.
    assembler.attributes_to_bits(attributes, *without, conflicts, false);
    for (const char* name : {"en", "byp", "v0", "v1", "v2", "v3"})
        EXPECT_TRUE(without->is_used(bit_index(*without, name))) << name;

    RECORDING_LISTENER listener;
    assembler.set_bit_listener(&listener);
    auto with = make_bits("cell");
    assembler.attributes_to_bits(attributes, *with, conflicts, false);
    // Both bits driven by mode inherit its unused state.
    EXPECT_FALSE(with->is_used(bit_index(*with, "en")));
    EXPECT_FALSE(with->is_used(bit_index(*with, "byp")));
    EXPECT_TRUE(with->is_used(bit_index(*with, "v0")));
    EXPECT_FALSE(with->is_used(bit_index(*with, "v1")));
    EXPECT_FALSE(with->is_used(bit_index(*with, "v2")));
    EXPECT_TRUE(with->is_used(bit_index(*with, "v3")));
    // An unused bit still receives its value. The text "1010" is read from its right end, so
    // position 1 is a 1.
    EXPECT_EQ(value_of(*with, "v1"), IASMMDB::BIT_1);

    // An empty mask: every bit used.
    attributes.used_mask = VTL_BOOL_VECTOR();
    auto all = make_bits("cell");
    assembler.attributes_to_bits(attributes, *all, conflicts, false);
    EXPECT_TRUE(all->is_used(bit_index(*all, "v1")));
    // Setting a listener changes how the flags are found, but the conversion itself does not call
    // it.
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_TRUE(conflicts.empty());
}

TEST_F(A2bsTest, Errors)
{
    auto attributes = make_attributes("cell");
    auto probe_bits = make_bits("probe");
    // Attributes and bits must belong to the same block type; cell attributes with probe bits are
    // refused.
    EXPECT_INTERNAL_ERROR(assembler.attributes_to_bits(*attributes, *probe_bits, conflicts, false),
                          "type == type_bits.get_type()");

    auto bits = make_bits("cell");
    set_enum(*attributes, "mode", "low");  // a symbol, but no value of mode
    EXPECT_INTERNAL_ERROR(assembler.attributes_to_bits(*attributes, *bits, conflicts, false),
                          "value_index cannot be negative");

    auto probe = make_attributes("probe");
    set_enum(*probe, "req", "r3");
    // 7 lies outside the five values of the decision table, so no action exists for it. The
    // request must be a proper one, r3, for the current value to be what fails.
    probe_bits->set_bit_value(0, static_cast<IASMMDB::BIT_VALUE>(7), true);
    EXPECT_INTERNAL_ERROR(assembler.attributes_to_bits(*probe, *probe_bits, conflicts, false), "Bad bit value = 7");

    // Values of a block type that this instance's database lacks.
    ASMMDB_BUILDER other("varlo");
    other.block_type("alien").enum_attribute("a", {"p"}).bit("z");
    // The attributes and bits below are built on types inside this database, so it is declared
    // before them and destroyed after them.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> other_db(other.build());
    const ASMMDB_ITYPE_BLOCK& alien = other_db->get_block_types().get_block(0);
    ASMM_ATTRIBUTES alien_attributes(alien.get_attributes());
    ASMM_BITS alien_bits(alien.get_bits());
    // Both sides share the alien type, so the type comparison passes and the failure comes from
    // looking up the block in the instance's database.
    EXPECT_INTERNAL_ERROR(assembler.attributes_to_bits(alien_attributes, alien_bits, conflicts, false),
                          "block_index != -1");
}

TEST_F(A2bsTest, AttributeLists)
{
    // The converter is used directly here, without the assembler, and has to be initialised from
    // the instance before a lookup.
    ASMM_A2BS a2bs;
    a2bs.init(*instance);
    EXPECT_EQ(a2bs.get_attribute_list(sym("cell"), sym("mode")), (std::vector<ASMMDB_SYMBOL>{sym("en"), sym("byp")}));
    VTL_BOOL_VECTOR value(4);
    value.set(0, true);
    value.set(2, true);
    // Only the bits at the set positions are listed: 0 and 2 give v0 and v2.
    EXPECT_EQ(a2bs.get_attribute_value_list(sym("cell"), sym("vec"), value),
              (std::vector<ASMMDB_SYMBOL>{sym("v0"), sym("v2")}));
    // Both names are known symbols used in the wrong place: en is a bit and not a block type, and
    // req is an attribute of probe, not of cell.
    EXPECT_INTERNAL_ERROR(a2bs.get_attribute_list(sym("en"), sym("mode")), "block_index != -1");
    EXPECT_INTERNAL_ERROR(a2bs.get_attribute_value_list(sym("cell"), sym("req"), value), "attribute_index != -1");
}

}  // namespace
