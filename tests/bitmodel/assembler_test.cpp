// The bit-model instance and its assembler: creation, the external
// converter, bit translation, and storing a block's bits into a sector with
// the listener's calls and the conflicts.
#include "bitmodel/asmm_bits.h"
#include "bitmodel/assembly_db.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AssemblerTest : public AssemblyTest {
protected:
    // The cell's bits after converting the given enumeration values and vec.
    std::unique_ptr<ASMM_IBITS> cell_bits(std::initializer_list<std::pair<const char*, const char*>> enums,
                                          const std::string& vec)
    {
        auto attributes = make_attributes("cell");
        for (const auto& [name, value] : enums) set_enum(*attributes, name, value);
        set_vector(*attributes, "vec", vec);
        auto bits = make_bits("cell");
        ASMM_CONFLICTS found;
        assembler.attributes_to_bits(*attributes, *bits, found, false);
        EXPECT_TRUE(found.empty());
        return bits;
    }
    void assemble(const char* uid, ASMM_IBITS& bits)
    {
        assembler.assemble_sector(sym(uid), bits, conflicts, *device, sector);
    }
    // "1" / "0" for a defined bit, "X" for an undefined one.
    std::string bit_at(ASMMDB_TYPE_DPOS position) const
    {
        bool value = false;
        if (!sector.get_bit(position, value)) return "X";
        return value ? "1" : "0";
    }
    // Assembles with the listener set; the on_bit calls it received.
    std::vector<std::string> assemble_told(const char* uid, ASMM_IBITS& bits)
    {
        assembler.set_bit_listener(&listener);
        assemble(uid, bits);
        std::vector<std::string> out;
        for (const std::string& call : listener.calls)
            if (call.rfind("on_bit", 0) == 0) out.push_back(call);
        return out;
    }

    std::unique_ptr<ASMM_IDEVICE> device{values.create_device(sym("dev1"))};
    ASMM_ISECTOR& sector = device->get_core_sector(0, 0, ASMMDB_SYMBOL());
    SECTOR_STORAGE storage{sector};
    RECORDING_LISTENER listener;
    ASMM_CONFLICTS conflicts;
};

// An external converter that records what it is given.
class RECORDING_CONVERTER final : public ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS {
public:
    void init(ASMM_IINSTANCE& instance) override
    {
        inits.push_back(&instance);
        factory_at_init = &instance.get_type_factory();
        if (ask_value_factory) instance.get_value_factory();
    }
    void convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits) override
    {
        converted.emplace_back(&attributes, &bits);
        bits.set_bit(0, true);
    }
    std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL, ASMMDB_SYMBOL) override { return {}; }
    std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL, ASMMDB_SYMBOL,
                                                        const VTL_BOOL_VECTOR&) override
    {
        return {};
    }

    bool ask_value_factory = false;
    std::vector<ASMM_IINSTANCE*> inits;
    const ASMMDB_ITYPE_FACTORY* factory_at_init = nullptr;
    std::vector<std::pair<ASMM_IATTRIBUTES*, ASMM_IBITS*>> converted;
};

TEST_F(AssemblerTest, InstanceHoldsItsParts)
{
    EXPECT_EQ(&instance->get_type_factory(), db.get());
    EXPECT_EQ(&instance->get_assembler(), &assembler);
    EXPECT_EQ(assembler.get_bit_listener(), nullptr);
    assembler.set_bit_listener(&listener);
    EXPECT_EQ(assembler.get_bit_listener(), &listener);
    assembler.set_bit_listener(nullptr);
    EXPECT_EQ(assembler.get_bit_listener(), nullptr);
    auto bits = make_bits("cell");
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(&bits->get_type(), &db->get_block_types().find(sym("cell"))->get_bits());
}

TEST_F(AssemblerTest, ExternalConverterOnlyInADeprecatedInstance)
{
    RECORDING_CONVERTER converter;
    std::unique_ptr<ASMM_IINSTANCE> deprecated(bitmodel_create_iinstance_deprecated(*db, converter));
    ASSERT_EQ(converter.inits.size(), 1u);
    EXPECT_EQ(converter.inits[0], deprecated.get());
    EXPECT_EQ(converter.factory_at_init, db.get());

    auto attributes = make_attributes("cell");
    auto bits = make_bits("cell");
    deprecated->get_assembler().attributes_to_bits_external(*attributes, *bits);
    ASSERT_EQ(converter.converted.size(), 1u);
    EXPECT_EQ(converter.converted[0].first, attributes.get());
    EXPECT_EQ(converter.converted[0].second, bits.get());
    EXPECT_EQ(bits->get_bit_value(0), IASMMDB::BIT_1);

    EXPECT_INTERNAL_ERROR(assembler.attributes_to_bits_external(*attributes, *bits), "m_attributes_to_bits != NULL");
    deprecated.reset();
    EXPECT_EQ(converter.inits.size(), 1u);  // the converter outlives the instance

    // The value factory is made after the converters' init.
    RECORDING_CONVERTER early;
    early.ask_value_factory = true;
    EXPECT_INTERNAL_ERROR(bitmodel_create_iinstance_deprecated(*db, early), "m_value_factory != NULL");
}

TEST_F(AssemblerTest, TranslateBitsByName)
{
    auto from = make_bits("cell");
    from->set_bit(bit_index(*from, "en"), true);
    from->set_bit(bit_index(*from, "inv"), true);
    from->set_bit(bit_index(*from, "skip"), true);
    auto to = make_bits("cell_alt");
    to->set_bit_value(bit_index(*to, "skip"), IASMMDB::BIT_WEAK_1, true);
    assembler.translate_bits(*from, *to);

    EXPECT_EQ(value_of(*to, "en"), IASMMDB::BIT_1);
    EXPECT_EQ(value_of(*to, "byp"), IASMMDB::BIT_0);      // unset reads as 0
    EXPECT_EQ(value_of(*to, "inv"), IASMMDB::BIT_0);      // inverted target: negated
    EXPECT_EQ(value_of(*to, "skip"), IASMMDB::BIT_WEAK_1);  // excluded target: kept

    auto probe = make_bits("probe");
    EXPECT_INTERNAL_ERROR(assembler.translate_bits(*probe, *to), "Bad bit name = b");
}

// The whole call sequence of one block: inverted definite values are
// stored negated, an excluded addressable bit is neither stored nor told.
TEST_F(AssemblerTest, StoresABlockAndTellsTheListener)
{
    auto bits = cell_bits({{"mode", "bypass"}, {"aux", "y"}}, "1001");
    assembler.set_bit_listener(&listener);
    assemble("c0", *bits);

    EXPECT_EQ(listener.calls, (std::vector<std::string>{
                                  "begin_block(CORE_0_0, c0, 0, 1)",
                                  "on_bit(CORE_0_0, en, BIT_1, CRAM[0], -1, 1)",
                                  "on_bit(CORE_0_0, byp, BIT_1, CRAM[12], -1, 1)",
                                  "on_bit(CORE_0_0, inv, BIT_0, CRAM[24], -1, 1)",
                                  "on_bit(CORE_0_0, v0, BIT_1, CRAM[1], -1, 1)",
                                  "on_bit(CORE_0_0, v1, BIT_0, CRAM[13], -1, 1)",
                                  "on_bit(CORE_0_0, v2, BIT_0, CRAM[25], -1, 1)",
                                  "on_bit(CORE_0_0, v3, BIT_1, CRAM[37], -1, 1)",
                                  "on_bit(CORE_0_0, er, BIT_1, ERAM[0], -1, 1)",
                                  "end_block(c0)",
                              }));
    EXPECT_TRUE(conflicts.empty());
    // Address 0 by data bits 0..3 (en, byp, inv, skip), address 1 (v0..v3).
    std::string row0, row1;
    for (std::uint32_t x1 = 0; x1 < 4; ++x1) {
        row0 += bit_at(core_cram(0, x1));
        row1 += bit_at(core_cram(1, x1));
    }
    EXPECT_EQ(row0, "110X");
    EXPECT_EQ(row1, "1001");
    EXPECT_EQ(bit_at(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::ERAM, 0, 0, 4)), "1");
    EXPECT_TRUE(sector.get_conflicts().empty());
}

// Weak values are stored as they are, also for an inverted bit; unset
// values are told to the listener but leave the sector bit undefined.
TEST_F(AssemblerTest, WeakAndUnsetValues)
{
    auto bits = cell_bits({{"mode", "weak"}, {"aux", "w"}}, "0000");
    bits->set_bit_value(bit_index(*bits, "v2"), IASMMDB::BIT_UNSET, false);
    const std::vector<std::string> told = assemble_told("c0", *bits);
    ASSERT_EQ(told.size(), 8u);
    EXPECT_EQ(told[0], "on_bit(CORE_0_0, en, BIT_WEAK_1, CRAM[0], -1, 1)");
    EXPECT_EQ(told[1], "on_bit(CORE_0_0, byp, BIT_UNSET, CRAM[12], -1, 1)");
    EXPECT_EQ(told[2], "on_bit(CORE_0_0, inv, BIT_WEAK_1, CRAM[24], -1, 1)");
    EXPECT_EQ(told[5], "on_bit(CORE_0_0, v2, BIT_UNSET, CRAM[25], -1, 0)");
    EXPECT_EQ(bit_at(core_cram(0, 0)), "1");
    EXPECT_EQ(bit_at(core_cram(0, 1)), "X");
    EXPECT_EQ(bit_at(core_cram(0, 2)), "1");
    EXPECT_EQ(bit_at(core_cram(1, 2)), "X");
}

// c1 has no ERAM area: its ERAM bit is skipped (no store, no call).
TEST_F(AssemblerTest, PhysicalBlockWithoutTheNamespaceSkipsTheBit)
{
    auto bits = cell_bits({{"aux", "y"}}, "1111");
    const std::vector<std::string> told = assemble_told("c1", *bits);
    ASSERT_EQ(told.size(), 7u);
    for (const std::string& call : told) EXPECT_EQ(call.find(", er,"), std::string::npos) << call;
    EXPECT_EQ(told[0], "on_bit(CORE_0_0, en, BIT_UNSET, CRAM[2], -1, 1)");
    for (std::uint8_t byte : storage.defined()[IASMMDB::ERAM]) EXPECT_EQ(byte, 0);
    EXPECT_EQ(bit_at(core_cram(3, 3)), "1");
}

// A uid placed at two physical blocks stores every bit twice, each with
// its own call, in physical-block order.
TEST_F(AssemblerTest, BlockPlacedTwice)
{
    auto bits = cell_bits({{"mode", "on"}}, "0110");
    const std::vector<std::string> told = assemble_told("twice", *bits);
    ASSERT_EQ(told.size(), 16u);
    EXPECT_EQ(told[0], "on_bit(CORE_0_0, en, BIT_1, CRAM[4], -1, 1)");
    EXPECT_EQ(told[7], "on_bit(CORE_0_0, er, BIT_UNSET, ERAM[1], -1, 1)");
    EXPECT_EQ(told[8], "on_bit(CORE_0_0, en, BIT_1, CRAM[6], -1, 1)");
    EXPECT_EQ(told[15], "on_bit(CORE_0_0, er, BIT_UNSET, ERAM[2], -1, 1)");
    for (std::uint32_t address : {4u, 6u}) {
        EXPECT_EQ(bit_at(core_cram(address, 0)), "1");
        EXPECT_EQ(bit_at(core_cram(address, 1)), "0");
        EXPECT_EQ(bit_at(core_cram(address + 1, 1)), "1");
        EXPECT_EQ(bit_at(core_cram(address + 1, 3)), "0");
    }
    EXPECT_EQ(listener.calls.back(), "end_block(twice)");
}

// The sector already holds 0 where the second placement of "twice" puts
// en: the conflict names that placement, the bit keeps its value, the
// listener is still told, and the sector's own list is emptied.
TEST_F(AssemblerTest, ConflictAtTheSecondPhysicalBlock)
{
    sector.set_bit(core_cram(6, 0), false);
    auto bits = cell_bits({{"mode", "on"}}, "0000");
    const std::vector<std::string> told = assemble_told("twice", *bits);

    const std::vector<std::int32_t>& placements = db->get_device_type(sym("dev1"))
                                                      ->get_sector_types()
                                                      .find(sym("core"))
                                                      ->get_pblocks()
                                                      .get_indices(sym("twice"));
    ASSERT_EQ(placements.size(), 2u);
    ASMM_CONFLICT expected;
    expected.m_sector_uid = static_cast<std::int32_t>(sym("CORE_0_0").get_id());
    expected.m_block_uid = static_cast<std::int32_t>(sym("twice").get_id());
    expected.m_pblock = placements[1];
    expected.m_block_type = block_index("cell");
    expected.m_abit = db->get_block_types().find(sym("cell"))->get_abits().get_index(sym("en"));
    expected.m_nspace = IASMMDB::CRAM;
    expected.m_position = 6;
    expected.m_a0 = 0;
    expected.m_a1 = 0;
    expected.m_existing_value = IASMMDB::BIT_0;
    expected.m_new_value = IASMMDB::BIT_1;
    EXPECT_EQ(conflicts, ASMM_CONFLICTS{expected});
    EXPECT_TRUE(sector.get_conflicts().empty());
    EXPECT_EQ(bit_at(core_cram(6, 0)), "0");
    ASSERT_EQ(told.size(), 16u);
    EXPECT_EQ(told[8], "on_bit(CORE_0_0, en, BIT_1, CRAM[6], -1, 1)");
}

TEST_F(AssemblerTest, ExcludedPhysicalBlockStoresNothing)
{
    auto bits = cell_bits({{"mode", "on"}}, "1111");
    assembler.set_bit_listener(&listener);
    assemble("gone", *bits);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"begin_block(CORE_0_0, gone, 0, 1)", "end_block(gone)"}));
    for (std::uint8_t byte : storage.defined()[IASMMDB::CRAM]) EXPECT_EQ(byte, 0);
}

// A sector type without physical blocks: a warning on standard output, the
// block is begun but not ended, nothing is stored.
TEST_F(AssemblerTest, SectorTypeWithoutPhysicalBlocks)
{
    ASMM_ISECTOR& bare = device->get_sector(IASMMDB::HSSI, 0, 0, ASMMDB_SYMBOL());
    SECTOR_STORAGE bare_storage(bare);
    auto bits = cell_bits({{"mode", "on"}}, "1111");
    assembler.set_bit_listener(&listener);
    testing::internal::CaptureStdout();
    assembler.assemble_sector(sym("c0"), *bits, conflicts, *device, bare);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: pblocks for sector bare is not built into assembler database\n");
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"begin_block(HSSI_0_0, c0, 0, 1)"}));
    for (std::uint8_t byte : bare_storage.defined()[IASMMDB::CRAM]) EXPECT_EQ(byte, 0);
}

TEST_F(AssemblerTest, AssembleUsesTheCoreSectorAtZeroZero)
{
    auto bits = cell_bits({{"mode", "on"}}, "0000");
    assembler.assemble(sym("c0"), *bits, conflicts, *device);
    EXPECT_EQ(bit_at(core_cram(0, 0)), "1");
    EXPECT_EQ(bit_at(core_cram(0, 1)), "0");
}

TEST_F(AssemblerTest, Errors)
{
    auto bits = cell_bits({{"mode", "on"}}, "0000");
    EXPECT_INTERNAL_ERROR(assemble("cell", *bits), "Bad UID = cell");

    // Bits of another block type than the physical block's.
    auto probe = make_bits("probe");
    EXPECT_INTERNAL_ERROR(assemble("c0", *probe), "type_bits.get_type() == pblock.get_type()");

    // cell_alt has bits but no addressable bits.
    auto alt = make_bits("cell_alt");
    EXPECT_INTERNAL_ERROR(assemble("c0", *alt), "Bad bit name = en at block cell_alt");

    ASMMDB_BUILDER other("varlo");
    other.block_type("alien").bit("z");
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> other_db(other.build());
    ASMM_BITS alien(other_db->get_block_types().get_block(0).get_bits());
    EXPECT_INTERNAL_ERROR(assemble("c0", alien), "Bad block type = alien");

    // A sector made on demand has no type to place a block with.
    ASMM_ISECTOR& empty = device->get_sector(IASMMDB::HSSI, 0, 1, ASMMDB_SYMBOL());
    EXPECT_INTERNAL_ERROR(assembler.assemble_sector(sym("c0"), *bits, conflicts, *device, empty),
                          "type_sector != NULL");
}

}  // namespace
