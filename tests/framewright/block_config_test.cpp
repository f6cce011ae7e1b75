/*
 * Checks how a block configuration finds, reads and updates parameters and arguments by type, then
 * how blocks behave without a generator. The configuration stores pointers to entries made by the
 * builder, so a copied configuration sees the same values and an update through one shows in the
 * other. Lookups stop at the first entry of a type, while reading a whole value list goes through
 * each element of that entry. The later tests take static blocks from the factory through set-up,
 * processing and read-out, and pin the defaults that an abstract block returns when nothing
 * overrides them.
 */
#include "framewright/fbgen_block_config.h"

#include "framewright/block_fixture.h"
#include "common/test_support.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Values 30 and 31 share index 2 and the name "two", and index 1 is left out, so the tests can
// tell a first match from a last one and see what a gap yields.
class BlockConfigTest : public ::testing::Test {
protected:
    BlockConfigTest()
    {
        builder.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
        // Two parameters of one type: lookups use the first.
        first = builder.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM);
        // The arguments after the parameter are value, index and name, in that order.
        builder.parameter_value(first, 10, 0, "zero");
        builder.parameter_value(first, 30, 2, "two");
        builder.parameter_value(first, 31, 2, "two");
        // Four values of 7 make a lookup that wrongly reaches this second entry visible at once:
        // it would give 7 instead of 10 or 30.
        second = builder.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM, {7, 7, 7, 7});
        config.add_param(first);
        config.add_param(second);
        config.add_arg(builder.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_CRAM, 1, {4}));
        config.add_arg(builder.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_CRAM, 1, {5}));
    }
    NPCF_BUILDER builder;
    NPCF_PARAMETER* first = nullptr;
    NPCF_PARAMETER* second = nullptr;
    FBGEN_BLOCK_CONFIG config;
};

}  // namespace

TEST_F(BlockConfigTest, LookupsByTypeUseTheFirstEntry)
{
    EXPECT_EQ(config.number_of_params(), 2u);
    EXPECT_EQ(config.number_of_args(), 2u);
    EXPECT_EQ(config.get_param(NPCF_PARAMETER_DRAS), first);
    EXPECT_EQ(config.get_param(NPCF_PARAMETER_DRAS_ORDER), nullptr);
    EXPECT_EQ(config.get_arg(NPCF_ARGUMENT_BROW_SIZE)->uint_data, std::vector<UINT>{4});
    EXPECT_EQ(config.get_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE), nullptr);

    EXPECT_EQ(config.get_param_size(NPCF_PARAMETER_DRAS), 3u);
    EXPECT_EQ(config.get_param_value(NPCF_PARAMETER_DRAS, 2), 30u);
    // A gap reads as 0, just like a stored 0, so a caller cannot tell the two apart from the
    // result.
    EXPECT_EQ(config.get_param_value(NPCF_PARAMETER_DRAS, 1), 0u);
    EXPECT_EQ(config.get_param_value(NPCF_PARAMETER_DRAS, std::string("two")), 30u);
    EXPECT_EQ(config.get_param_value(NPCF_PARAMETER_DRAS, std::string("nine")), 0u);

    DWORD count = 0;
    // The caller must free the returned array with delete[], hence the array form of unique_ptr.
    // Elements are written to their index in list order, so 31 overwrites 30.
    std::unique_ptr<DWORD[]> values(config.get_param_values(NPCF_PARAMETER_DRAS, count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(values[0], 10u);
    EXPECT_EQ(values[1], 0u);  // no element has index 1
    EXPECT_EQ(values[2], 31u);  // the last element of an index is the one kept
}

TEST_F(BlockConfigTest, MissingParametersAndValueLists)
{
    // Only the size query accepts a missing parameter; the value calls below stop with an internal
    // error.
    EXPECT_EQ(config.get_param_size(NPCF_PARAMETER_DRAS_ORDER), 0u);
    DWORD count = 0;
    EXPECT_INTERNAL_ERROR(config.get_param_value(NPCF_PARAMETER_DRAS_ORDER, 0), "p != nullptr");
    EXPECT_INTERNAL_ERROR(config.get_param_value(NPCF_PARAMETER_DRAS_ORDER, std::string("a")), "p != nullptr");
    EXPECT_INTERNAL_ERROR(config.get_param_values(NPCF_PARAMETER_DRAS_ORDER, count), "p != nullptr");
    EXPECT_INTERNAL_ERROR(config.set_param_value(NPCF_PARAMETER_DRAS_ORDER, 0, 1), "p != nullptr");
    EXPECT_INTERNAL_ERROR(config.get_param_value(NPCF_PARAMETER_DRAS, std::string()), "!name.empty()");
    EXPECT_INTERNAL_ERROR(config.set_param_value(NPCF_PARAMETER_DRAS, std::string(), 1), "!name.empty()");

    // CRAM_ALGO is a type the fixture has not added, so the lookup reaches this entry and fails on
    // its missing value list, not on a missing parameter.
    NPCF_PARAMETER* bare = builder.parameter(NPCF_PARAMETER_CRAM_ALGO, NPCF_BLOCK_CRAM);
    bare->values = nullptr;
    config.add_param(bare);
    EXPECT_INTERNAL_ERROR(config.get_param_value(NPCF_PARAMETER_CRAM_ALGO, 0), "data != nullptr");
    EXPECT_INTERNAL_ERROR(config.get_param_value(NPCF_PARAMETER_CRAM_ALGO, std::string("x")), "data != nullptr");
    EXPECT_INTERNAL_ERROR(config.get_param_values(NPCF_PARAMETER_CRAM_ALGO, count), "data != nullptr");

    // An index at or beyond the value count.
    builder.parameter_value(second, 9, 8);
    // With the count forced to 4, the element at index 8 would land outside the array. A separate
    // configuration is needed because in config the first DRAS entry hides this one.
    second->value_count = 4;
    FBGEN_BLOCK_CONFIG other;
    other.add_param(second);
    EXPECT_INTERNAL_ERROR(other.get_param_values(NPCF_PARAMETER_DRAS, count), "(*it)->get_offset() < length");
}

TEST_F(BlockConfigTest, UpdatesReachEveryBlockSharingTheParameter)
{
    // Copies the list of pointers, not the parameters behind them.
    FBGEN_BLOCK_CONFIG copy = config;
    config.set_param_value(NPCF_PARAMETER_DRAS, 0, 100);
    // Updates the first element named "two" only: 30 becomes 200 and the 31 after it stays.
    config.set_param_value(NPCF_PARAMETER_DRAS, std::string("two"), 200);
    config.set_param_value(NPCF_PARAMETER_DRAS, 5, 300);                   // no such index: nothing
    config.set_param_value(NPCF_PARAMETER_DRAS, std::string("nine"), 400);  // no such name: nothing
    EXPECT_EQ(copy.get_param_value(NPCF_PARAMETER_DRAS, 0), 100u);
    EXPECT_EQ(copy.get_param_value(NPCF_PARAMETER_DRAS, 2), 200u);
    EXPECT_EQ((*first->values)[2]->value, 31u);
    EXPECT_EQ(copy.get_param_size(NPCF_PARAMETER_DRAS), 3u);
    EXPECT_EQ((*second->values)[0]->value, 7u);
}

// --- The block factory ---------------------------------------------------------------------

TEST(BlockFactory, MakesFreeStandingStaticBlocks)
{
    FBGEN_IBLOCK_FACTORY* factory = fbgen_get_block_factory();
    ASSERT_NE(factory, nullptr);
    // Repeated calls give the same factory until it is deleted.
    EXPECT_EQ(fbgen_get_block_factory(), factory);

    NPCF_BUILDER builder;
    builder.family(NPCF_FAMILY_BRENIC, 32);
    NPCF_BLOCK* d = builder.static_block(NPCF_BLOCK_OPTION_BITS, 2);
    builder.option_bits(builder.dyn_data(d, NPCF_DYN_DATA_OPTION_BITS, 1, 0, 32), NPCF_OB_USER_CODE, 0, 16, 0xCAFE);

    std::unique_ptr<FBGEN_IBLOCK> block(factory->create_sblock(NPCF_BLOCK_OPTION_BITS, true, 2, true));
    auto* sblock = dynamic_cast<FBGEN_SBLOCK*>(block.get());
    ASSERT_NE(sblock, nullptr);
    EXPECT_EQ(sblock->get_gen(), nullptr);
    // Two data words and the CRC: 2 x 4 + 4 = 12.
    EXPECT_EQ(block->get_block_size(), 12u);
    sblock->set_dyn_values(*d->dyn_data);
    ASSERT_TRUE(block->process(false));
    // The block starts with all bits set, and the 16-bit field replaces only the low half of word
    // 1: 0xFFFFFFFF becomes 0xFFFFCAFE.
    EXPECT_EQ(sblock->get_dword_data(1), 0xFFFFCAFEu);  // 32-bit words without a generator
    sblock->update_links();                             // no links: nothing needs a generator

    EXPECT_INTERNAL_ERROR(factory->create_dblock(NPCF_BLOCK_CRAM, nullptr), "parent != nullptr");

    // After this the old pointer must not be used. The next call has to make a new factory, and
    // the addresses are not compared because the allocator may reuse the old one.
    delete factory;
    FBGEN_IBLOCK_FACTORY* fresh = fbgen_get_block_factory();
    ASSERT_NE(fresh, nullptr);
    std::unique_ptr<FBGEN_IBLOCK> again(fresh->create_sblock(NPCF_BLOCK_PAD1, false, 1, false));
    EXPECT_EQ(again->get_block_size(), 4u);
}

// --- The abstract block's neutral answers ---------------------------------------------------------

namespace {
// Fills in just enough to be instantiated and makes the configuration width readable; the rest is
// inherited unchanged.
class BARE_BLOCK : public FBGEN_BLOCK {
public:
    void dump(std::tolvane_ofstream&, FBGEN_OUTPUT_FORMAT) override {}
    void invert_byte_data(DWORD, int&) override {}
    DWORD width() const { return get_config_width(); }
};
}  // namespace

TEST(AbstractBlock, NeutralAnswers)
{
    BARE_BLOCK block;
    FBGEN_IBLOCK& b = block;
    EXPECT_EQ(b.frame_type(), NPCF_FRAME_MAX);
    EXPECT_EQ(b.block_type(), 0u);
    EXPECT_EQ(b.get_block_size(), 0u);
    EXPECT_FALSE(b.process(false));
    EXPECT_EQ(b.get_param_value("DRAS", std::string("x")), 0u);
    EXPECT_EQ(b.write_option_bits("USER_CODE", "OPTION_BITS", nullptr, 1, nullptr), FBGEN_NO_ERROR);
    DWORD index = 7, key = 8, size = 9;
    b.get_option_info("USER_CODE", "OPTION_BITS", index, key, size);
    // 7 + 8 + 9 = 24.
    EXPECT_EQ(index + key + size, 24u);  // untouched
    b.set_block_value(42);
    b.set_random_filler(0x1234);
    EXPECT_EQ(block.get_block_value(), 42u);
    EXPECT_EQ(block.get_random_filler(), 0x1234);
    EXPECT_EQ(block.width(), 32u);

    TEST_GEN gen(16);
    BYTE ignored = 0;
    EXPECT_FALSE(b.get_frame_single_byte(0, 0, ignored));
    // An empty generator also reports 0 as its highest index, so 0 does not prove that a block
    // exists; the null lookup below shows that.
    EXPECT_EQ(gen.max_block_index(), 0u);
    EXPECT_EQ(gen.get_block_by_index(0), nullptr);
}
