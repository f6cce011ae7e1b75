// The device of sectors over a device type, sector lookup by cell, and
// storing addressable bits at the positions of a physical block.
#include "bitmodel/asmm_sector.h"
#include "bitmodel/asmm_value_factory.h"
#include "bitmodel/tiny_db.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class DeviceTest : public ::testing::Test {
protected:
    ASMMDB_SYMBOL sym(const char* name) const { return tiny_symbol(*db, name); }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db = make_tiny_db();
    ASMM_VALUE_FACTORY factory{*db};
    std::unique_ptr<ASMM_IDEVICE> device{factory.create_device(tiny_symbol(*db, "vx1"))};
};

TEST_F(DeviceTest, SectorsCarryTheirTypeAndUid)
{
    const ASMMDB_ITYPE_DEVICE& type = *db->get_device_type(sym("vx1"));
    EXPECT_EQ(&device->get_type(), &type);
    ASMM_ISECTOR& core = device->get_core_sector(1, 0, ASMMDB_SYMBOL());
    ASSERT_NE(core.get_type_sector(), nullptr);
    EXPECT_EQ(core.get_type_sector()->get_name().get_id(), sym("core").get_id());
    EXPECT_EQ(core.get_uid().get_id(), sym("CORE_1_0").get_id());
    EXPECT_EQ(&device->get_sector(IASMMDB::CORE, 1, 0, ASMMDB_SYMBOL()), &core);

    ASMM_ISECTOR& d2 = device->get_sector(IASMMDB::HSSI, 0, 0, sym("d2"));
    EXPECT_EQ(d2.get_uid().get_id(), sym("HSSI_0_0_d2").get_id());
    EXPECT_NE(&d2, &device->get_sector(IASMMDB::HSSI, 0, 0, sym("d1")));
}

TEST_F(DeviceTest, LookupByCell)
{
    // A cell with one sector answers it for druvel 0; get_core_sector only
    // for a sector kept under 0.
    ASMM_ISECTOR& d3 = device->get_sector(IASMMDB::HSSI, 0, 1, ASMMDB_SYMBOL());
    EXPECT_EQ(d3.get_uid().get_id(), sym("HSSI_0_1_d3").get_id());
    EXPECT_EQ(&device->get_sector(IASMMDB::HSSI, 0, 1, sym("d3")), &d3);
    // Two sectors in the cell: druvel 0 is not among them.
    EXPECT_THROW(device->get_sector(IASMMDB::HSSI, 0, 0, ASMMDB_SYMBOL()), std::out_of_range);
    EXPECT_THROW(device->get_sector(IASMMDB::HSSI, 0, 0, sym("d3")), std::out_of_range);

    // An empty cell makes a sector on demand for druvel 0, once; another
    // druvel is an error while the cell is empty.
    EXPECT_INTERNAL_ERROR(device->get_sector(IASMMDB::HSSI, 0, 2, sym("d1")), "druvel_type==ASMMDB_SYMBOL()");
    ASMM_ISECTOR& made = device->get_sector(IASMMDB::HSSI, 0, 2, ASMMDB_SYMBOL());
    EXPECT_EQ(made.get_type_sector(), nullptr);
    EXPECT_EQ(made.get_uid().get_id(), 0u);
    EXPECT_EQ(&device->get_sector(IASMMDB::HSSI, 0, 2, ASMMDB_SYMBOL()), &made);
    EXPECT_THROW(device->get_sector(IASMMDB::HSSI, 0, 2, sym("d1")), std::out_of_range);

    // Outside the tables; a kind the device lacks has no rows.
    EXPECT_THROW(device->get_sector(IASMMDB::HSSI, 1, 0, ASMMDB_SYMBOL()), std::out_of_range);
    EXPECT_THROW(device->get_sector(IASMMDB::HSSI, 0, 3, ASMMDB_SYMBOL()), std::out_of_range);
    EXPECT_THROW(device->get_sector(IASMMDB::IO, 0, 0, ASMMDB_SYMBOL()), std::out_of_range);
    EXPECT_THROW(device->get_sector(IASMMDB::MAX_TYPE, 0, 0, ASMMDB_SYMBOL()), std::out_of_range);
    EXPECT_THROW(device->get_core_sector(2, 0, ASMMDB_SYMBOL()), std::out_of_range);
}

TEST(DeviceKinds, CoreSectorNeedsItsOwnDruvel)
{
    ASMMDB_BUILDER b("varlo");
    b.sector_type("core", IASMMDB::CORE).nspace_2d(IASMMDB::CRAM, 2, 2);
    b.device("vx2").sector(IASMMDB::CORE, 0, 0, "core", "d7");
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db(b.build());
    ASMM_VALUE_FACTORY factory(*db);
    std::unique_ptr<ASMM_IDEVICE> device(factory.create_device(tiny_symbol(*db, "vx2")));
    ASMM_ISECTOR& d7 = device->get_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL());
    EXPECT_EQ(&device->get_core_sector(0, 0, tiny_symbol(*db, "d7")), &d7);
    EXPECT_THROW(device->get_core_sector(0, 0, ASMMDB_SYMBOL()), std::out_of_range);
}

// Storage attached per namespace of the sector type, as the SOF device
// does, and the addressable bits of a block stored at a physical block.
class CoreSectorTest : public DeviceTest {
protected:
    CoreSectorTest()
    {
        const ASMMDB_ITYPE_SECTOR& type = *sector.get_type_sector();
        for (const auto& [nspace, d] : type.get_nspaces()) {
            Bytes& values = storage[nspace];
            Bytes& defined = storage_defined[nspace];
            values.assign((d.get_bit_count() + 7) / 8, 0);
            defined.assign(values.size(), 0);
            if (d.get_size() == 1)
                sector.attach_storage_1d(nspace, d.get_width(), values.data(), defined.data());
            else
                sector.attach_storage_2d(nspace, d.get_data_width(), d.get_add_width(), values.data(), defined.data());
        }
    }

    ASMM_ISECTOR& sector = device->get_core_sector(0, 0, ASMMDB_SYMBOL());
    std::vector<Bytes> storage = std::vector<Bytes>(18);
    std::vector<Bytes> storage_defined = std::vector<Bytes>(18);
};

TEST_F(CoreSectorTest, SetFromAbitsAtThePhysicalBlock)
{
    std::unique_ptr<ASMM_IABITS> abits(factory.create_abits(sym("lab")));
    const ASMMDB_ITYPE_ABITS& table = abits->get_type();
    auto index = [&](const char* name) { return static_cast<std::uint32_t>(table.get_index(sym(name))); };
    // The defined bits of abits do not matter: every addressable bit is stored.
    abits->set_bit(index("m0"), true);
    abits->set_bit(index("io"), true);

    sector.set_from_abits(1, *abits);  // lab_1: CRAM addresses 2-3, data 2-3
    // m0 (data 0, address 1) -> (x0 = 3, x1 = 2): flat 3 + 2 * 8 = 19.
    // m1 (data 1, address 0) -> (x0 = 2, x1 = 3): flat 26, stored as 0.
    EXPECT_EQ(storage[IASMMDB::CRAM], (Bytes{0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(storage_defined[IASMMDB::CRAM], (Bytes{0x00, 0x00, 0x08, 0x04}));
    // io at IOCSR 32 + 18 = 50; o0 at OPTION 16 + 11 = 27, also marked in SHADOW_OPTION.
    EXPECT_EQ(storage[IASMMDB::IOCSR], (Bytes{0, 0, 0, 0, 0, 0, 0x04, 0}));
    EXPECT_EQ(storage_defined[IASMMDB::OPTION], (Bytes{0, 0, 0, 0x08}));
    EXPECT_EQ(storage[IASMMDB::SHADOW_OPTION], (Bytes{0, 0, 0, 0x08}));
    EXPECT_EQ(storage_defined[IASMMDB::BEADBUS_0], (Bytes{0, 0x10}));  // 8 + 4

    EXPECT_THROW(sector.set_from_abits(2, *abits), std::out_of_range);
}

TEST_F(CoreSectorTest, SetFromAbitsOfAnotherBlockType)
{
    ASMMDB_BUILDER b("varlo");
    b.block_type("other").bit_at("x", IASMMDB::CRAM, 0, 0);
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> other_db(b.build());
    ASMM_VALUE_FACTORY other_factory(*other_db);
    std::unique_ptr<ASMM_IABITS> abits(other_factory.create_abits(tiny_symbol(*other_db, "other")));
    EXPECT_INTERNAL_ERROR(sector.set_from_abits(0, *abits), "abits_type.get_type() == pblock.get_type()");
}

TEST_F(CoreSectorTest, ByPairOfBlockUidAndBitName)
{
    // The sector type maps (block uid, bit name) to the bit's position.
    const ASMMDB_SYMBOL uid = sym("lab_0");
    sector.set_bit_at(uid, sym("m1"), true);  // (x0 = 0, x1 = 1): flat 8
    bool out = false;
    EXPECT_TRUE(sector.get_bit_at(uid, sym("m1"), out));
    EXPECT_TRUE(out);
    EXPECT_EQ(storage[IASMMDB::CRAM], (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_FALSE(sector.set_bit_checked_at(uid, sym("m1"), IASMMDB::BIT_WEAK_0));
    EXPECT_TRUE(sector.set_bit_checked_at(uid, sym("m1"), IASMMDB::BIT_0));
}

}  // namespace
