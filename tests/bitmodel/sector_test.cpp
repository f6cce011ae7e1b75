// Sectors over caller storage: layout byte for byte, the conflict-checking
// set, the OPTION shadow rule, attaching and masks.
#include "bitmodel/asmm_sector.h"
#include "bitmodel/fake_sector_type.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using IASMMDB::BIT_VALUE;

// Takes the flat offset within the namespace, also for CRAM, where it is x0 + 5 * x1.
ASMMDB_TYPE_DPOS at(std::uint32_t nspace, std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(nspace, flat); }

// A sector of the fake type with OPTION, SHADOW_OPTION, IOCSR and CRAM attached.
class SectorTest : public ::testing::Test {
protected:
    // The uid 77 is an arbitrary nonzero value that CopySharesTheStorage reads back. The widths
    // attached below must be those of the fake type, or attaching fails.
    SectorTest() : sector(&type, ASMMDB_SYMBOL(77))
    {
        sector.attach_storage_1d(IASMMDB::OPTION, 20, option.data(), option_defined.data());
        sector.attach_storage_1d(IASMMDB::SHADOW_OPTION, 20, shadow.data(), shadow_defined.data());
        sector.attach_storage_1d(IASMMDB::IOCSR, 16, iocsr.data(), iocsr_defined.data());
        sector.attach_storage_2d(IASMMDB::CRAM, FAKE_SECTOR_TYPE::kCramData, FAKE_SECTOR_TYPE::kCramAdd,
                                 cram.data(), cram_defined.data());
    }

    // -1 undefined, else the bit.
    int state(ASMMDB_TYPE_DPOS position) const
    {
        // get_bit returns whether the bit is defined, and out is used only in that case.
        bool out = false;
        return sector.get_bit(position, out) ? int(out) : -1;
    }

    // Zeroes the bytes in place. The vectors must not be resized or reassigned to another buffer,
    // because the sector keeps the pointers given to it when attaching.
    void clear_shadow()
    {
        std::fill(shadow.begin(), shadow.end(), 0);
        std::fill(shadow_defined.begin(), shadow_defined.end(), 0);
    }

    // The type and the byte vectors are declared before the sector, so they exist when the
    // constructor attaches them and are destroyed after it.
    FAKE_SECTOR_TYPE type;
    // 20 bits need 3 bytes, the last one partly used.
    Bytes option = Bytes(3, 0), option_defined = Bytes(3, 0);
    Bytes shadow = Bytes(3, 0), shadow_defined = Bytes(3, 0);
    Bytes iocsr = Bytes(2, 0), iocsr_defined = Bytes(2, 0);
    Bytes cram = Bytes(2, 0), cram_defined = Bytes(2, 0);  // 5 x 3 = 15 bits
    ASMM_SECTOR sector;
};

TEST_F(SectorTest, StoresIntoTheCallersBytes)
{
    // Bit 0 is the lowest bit of byte 0, so offset 9 is byte 1, mask 0x02. Offset 2 is written as
    // 0: its value byte stays 0x00 and only the defined byte shows 0x04.
    sector.set_bit(at(IASMMDB::IOCSR, 9), true);
    sector.set_bit(at(IASMMDB::IOCSR, 2), false);
    EXPECT_EQ(iocsr, (Bytes{0x00, 0x02}));
    EXPECT_EQ(iocsr_defined, (Bytes{0x04, 0x02}));

    // CRAM (x0 = 4, x1 = 2) folds to 4 + 2 * 5 = 14: byte 1, bit 6.
    sector.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 4, 2, FAKE_SECTOR_TYPE::kCramAdd), true);
    sector.set_bit(at(IASMMDB::CRAM, 0), true);
    EXPECT_EQ(cram, (Bytes{0x01, 0x40}));
    EXPECT_EQ(cram_defined, (Bytes{0x01, 0x40}));

    EXPECT_EQ(state(at(IASMMDB::IOCSR, 9)), 1);
    EXPECT_EQ(state(at(IASMMDB::IOCSR, 2)), 0);
    EXPECT_EQ(state(at(IASMMDB::IOCSR, 3)), -1);  // never written
    EXPECT_EQ(state(at(IASMMDB::CRAM, 14)), 1);
    EXPECT_EQ(state(at(IASMMDB::CRAM, 13)), -1);
    // Nothing leaked into the other namespaces.
    EXPECT_EQ(option_defined, Bytes(3, 0));
    EXPECT_EQ(shadow_defined, Bytes(3, 0));
}

TEST_F(SectorTest, PositionsDifferingOnlyAboveBit36AreTheSameBit)
{
    // The write goes through a position with bits 37 and 63 added and the read through the plain
    // one, so both must reach CRAM offset 6.
    const std::uint64_t raw = at(IASMMDB::CRAM, 6).value();
    sector.set_bit(ASMMDB_TYPE_DPOS(raw | (1ull << 37) | (1ull << 63)), true);
    EXPECT_EQ(state(ASMMDB_TYPE_DPOS(raw)), 1);
}

TEST_F(SectorTest, PlainOptionWriteMarksShadowWhateverTheValue)
{
    // The shadow records that an OPTION bit was written, not its value: writing 0 at offset 10
    // still sets byte 1, mask 0x04, in both shadow arrays.
    sector.set_bit(at(IASMMDB::OPTION, 10), false);
    EXPECT_EQ(state(at(IASMMDB::OPTION, 10)), 0);
    EXPECT_EQ(shadow, (Bytes{0x00, 0x04, 0x00}));
    EXPECT_EQ(shadow_defined, (Bytes{0x00, 0x04, 0x00}));
    // No other namespace is coupled.
    sector.set_bit(at(IASMMDB::IOCSR, 3), true);
    EXPECT_EQ(shadow_defined, (Bytes{0x00, 0x04, 0x00}));
}

// The conflict-checking set over every current state and requested value,
// in a one- and a two-dimensional namespace.
TEST_F(SectorTest, CheckedSetTable)
{
    struct Case {
        int current;  // -1 undefined
        std::uint32_t requested;
        // The state expected after the call, again with -1 for undefined.
        int after;
        bool conflict;
    };
    // Request 0 changes nothing. Requests 1 and 2 are the weak 0 and 1, which fill an undefined
    // bit but give way to a defined one. Requests 3 and 4 are the definite 0 and 1, which conflict
    // with a defined opposite value. In a conflict the existing value stays, as in {0, 4, 0,
    // true}.
    const Case cases[] = {
        {-1, 0, -1, false}, {-1, 1, 0, false}, {-1, 2, 1, false}, {-1, 3, 0, false}, {-1, 4, 1, false},
        {0, 0, 0, false},   {0, 1, 0, false},  {0, 2, 0, false},  {0, 3, 0, false},  {0, 4, 0, true},
        {1, 0, 1, false},   {1, 1, 1, false},  {1, 2, 1, false},  {1, 3, 1, true},   {1, 4, 1, false},
    };
    for (std::uint32_t nspace : {std::uint32_t(IASMMDB::IOCSR), std::uint32_t(IASMMDB::CRAM)}) {
        // Each case gets a fresh position, so no case sees the state left by another. The 15 cases
        // use offsets 0 to 14, which is all of CRAM; one more case would run past its width.
        std::uint32_t p = 0;
        for (const Case& c : cases) {
            const ASMMDB_TYPE_DPOS position = at(nspace, p);
            // The plain set creates the starting state without any conflict check; -1 needs no
            // step because the position is untouched.
            if (c.current >= 0) sector.set_bit(position, c.current == 1);
            const bool conflict = sector.set_bit_checked(position, BIT_VALUE(c.requested));
            SCOPED_TRACE(testing::Message() << "nspace " << nspace << " current " << c.current << " requested "
                                            << c.requested);
            EXPECT_EQ(conflict, c.conflict);
            EXPECT_EQ(state(position), c.after);
            if (c.conflict) {
                ASMM_CONFLICT expected;
                expected.m_nspace = static_cast<std::int32_t>(nspace);
                expected.m_position = static_cast<std::int32_t>(p);
                // Turns the current bit into its definite code: 0 becomes 3 and 1 becomes 4.
                expected.m_existing_value = 3 + c.current;
                expected.m_new_value = static_cast<std::int32_t>(c.requested);
                ASSERT_EQ(sector.get_conflicts().size(), 1u);
                EXPECT_EQ(sector.get_conflicts()[0], expected);
                EXPECT_TRUE(sector.get_conflicts()[0].m_valid);
                // The sector's own uid is 77, yet a direct checked set leaves the uid at 0 and the
                // block at -1 in the record.
                EXPECT_EQ(sector.get_conflicts()[0].m_sector_uid, 0);
                EXPECT_EQ(sector.get_conflicts()[0].m_pblock, -1);
                // Conflicts accumulate in the sector, so without this the size check of the next
                // conflicting case and the emptiness check below would fail.
                sector.clear_conflicts();
            }
            EXPECT_TRUE(sector.get_conflicts().empty());
            ++p;
        }
    }
}

TEST_F(SectorTest, CheckedSetOnOptionMarksShadowForEveryNonZeroValue)
{
    // A conflict on OPTION still marks the shadow.
    sector.set_bit_checked(at(IASMMDB::OPTION, 3), IASMMDB::BIT_1);
    // The first write marked the shadow as well; clearing it shows that the mark checked next
    // comes from the conflicting call.
    clear_shadow();
    EXPECT_TRUE(sector.set_bit_checked(at(IASMMDB::OPTION, 3), IASMMDB::BIT_0));
    EXPECT_EQ(shadow, (Bytes{0x08, 0, 0}));
    EXPECT_EQ(shadow_defined, (Bytes{0x08, 0, 0}));
    // A weak value on a defined bit changes nothing but marks the shadow.
    clear_shadow();
    // Offset 3 still holds 1 after the conflict, so a weak 0 gives way without a new conflict.
    EXPECT_FALSE(sector.set_bit_checked(at(IASMMDB::OPTION, 3), IASMMDB::BIT_WEAK_0));
    EXPECT_EQ(shadow_defined, (Bytes{0x08, 0, 0}));
    // The unset value leaves the shadow alone.
    clear_shadow();
    // Uses offset 4, which nothing has written, so the bit must also stay undefined.
    EXPECT_FALSE(sector.set_bit_checked(at(IASMMDB::OPTION, 4), IASMMDB::BIT_UNSET));
    EXPECT_EQ(shadow_defined, Bytes(3, 0));
    EXPECT_EQ(state(at(IASMMDB::OPTION, 4)), -1);
}

TEST_F(SectorTest, BadValuesAndPositions)
{
    // The bad value is tried on an undefined bit here and again below once the bit is defined,
    // since the outcome of a checked set depends on that state.
    EXPECT_INTERNAL_ERROR(sector.set_bit_checked(at(IASMMDB::CRAM, 1), BIT_VALUE(5)), "Should not reach here");
    sector.set_bit(at(IASMMDB::CRAM, 1), true);
    EXPECT_INTERNAL_ERROR(sector.set_bit_checked(at(IASMMDB::CRAM, 1), BIT_VALUE(5)), "Should not reach here");
    EXPECT_INTERNAL_ERROR(sector.set_bit_checked(at(18, 0), IASMMDB::BIT_1), "Should not reach here");

    bool out = false;
    // The plain set and get refuse these namespaces with a message different from that of the
    // checked set above.
    for (std::uint32_t nspace : {18u, 31u}) {
        EXPECT_INTERNAL_ERROR(sector.set_bit(at(nspace, 0), true), "Illegal Usage");
        EXPECT_INTERNAL_ERROR(sector.get_bit(at(nspace, 0), out), "Illegal Usage");
    }
    // Beyond the attached width, and a namespace never attached.
    EXPECT_INTERNAL_ERROR(sector.set_bit(at(IASMMDB::CRAM, 15), true), "x = 15 < m_width = 15 failed");
    // The checked set obeys the same bound as the plain one: with a width of 16 the last valid
    // offset is 15.
    EXPECT_INTERNAL_ERROR(sector.set_bit_checked(at(IASMMDB::IOCSR, 16), IASMMDB::BIT_1),
                          "x = 16 < m_width = 16 failed");
    // A namespace without storage has width 0, so even offset 0 is out of range.
    EXPECT_INTERNAL_ERROR(sector.get_bit(at(IASMMDB::ERAM, 0), out), "x = 0 < m_width = 0 failed");
    EXPECT_INTERNAL_ERROR(sector.set_bit(at(IASMMDB::MCU, 0), true), "x = 0 < m_width = 0 failed");
}

TEST_F(SectorTest, ByPairThroughTheSectorType)
{
    // The fake type maps (a0, a1) to CRAM (x0 = a0, x1 = a1).
    sector.set_bit_at(2, 1, true);
    bool out = false;
    EXPECT_TRUE(sector.get_bit_at(2, 1, out));
    EXPECT_TRUE(out);
    EXPECT_EQ(state(at(IASMMDB::CRAM, 7)), 1);
    // The bit already holds 1, so the definite 0 conflicts, and the record carries the flat
    // position 2 + 1 * 5 = 7 rather than the pair.
    EXPECT_TRUE(sector.set_bit_checked_at(2, 1, IASMMDB::BIT_0));
    EXPECT_EQ(sector.get_conflicts().at(0).m_position, 7);
}

TEST_F(SectorTest, AttachErrors)
{
    FAKE_SECTOR_TYPE other_type;
    // Nothing is attached to this sector, so the failures below come from the checks on dimensions
    // and pointers and not from attaching twice.
    ASMM_SECTOR fresh(&other_type, ASMMDB_SYMBOL(1));
    Bytes a(4, 0), b(4, 0);
    // 15 is the true number of CRAM bits, but a two-dimensional namespace cannot be attached as a
    // flat one.
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_1d(IASMMDB::CRAM, 15, a.data(), b.data()),
                          "ASMMDB_TYPE_NSPACE(nspace).get_size() == 1");
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_2d(IASMMDB::OPTION, 3, 5, a.data(), b.data()),
                          "ASMMDB_TYPE_NSPACE(nspace).get_size() == 2");
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_1d(18, 1, a.data(), b.data()),
                          "ASMMDB_TYPE_NSPACE(nspace).get_size() == 1");
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_1d(IASMMDB::IOCSR, 11, a.data(), b.data()),
                          "Mismatch in IOCSR dimensions, expected 16, received 11");
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_1d(IASMMDB::OPTION, 21, a.data(), b.data()),
                          "Mismatch in Option dimensions, expected 20, received 21");
    // The data width is the first number and the address width the second; this call has the first
    // wrong and the next one the second.
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_2d(IASMMDB::CRAM, 4, 5, a.data(), b.data()),
                          "Mismatch in CRAM dimensions, expected 3, received 4");
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_2d(IASMMDB::CRAM, 3, 6, a.data(), b.data()),
                          "Mismatch in CRAM dimensions, expected 5, received 6");
    // A namespace the sector type lacks has width 0.
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_1d(IASMMDB::MCU, 8, a.data(), b.data()),
                          "Mismatch in MCU dimensions, expected 0, received 8");
    // The width is right here, so the call gets as far as the check of the data pointer.
    EXPECT_INTERNAL_ERROR(fresh.attach_storage_1d(IASMMDB::IOCSR, 16, nullptr, b.data()),
                          "(data != NULL) && (width > 0)");

    // The fixture has already attached both namespaces with these same dimensions: storage can be
    // attached only once, even if nothing about its shape changes.
    EXPECT_INTERNAL_ERROR(sector.attach_storage_1d(IASMMDB::OPTION, 20, a.data(), b.data()),
                          "(m_width == 0) && (m_data == NULL)");
    EXPECT_INTERNAL_ERROR(sector.attach_storage_2d(IASMMDB::CRAM, 3, 5, a.data(), b.data()),
                          "(m_width0 == 0) && (m_width1 == 0)");
}

TEST_F(SectorTest, Masks)
{
    // OPTION is one-dimensional and attached, and still has no mask of this kind.
    EXPECT_INTERNAL_ERROR(sector.get_mask_1d(IASMMDB::OPTION), "Memory type Option not supported");
    EXPECT_INTERNAL_ERROR(sector.get_mask_1d(IASMMDB::CRAM), "Memory type CRAM not supported");

    // A one-dimensional namespace gives null instead of an error, so a caller has to test the
    // result.
    EXPECT_EQ(sector.get_owned_mask(IASMMDB::IOCSR), nullptr);
    // The caller owns the returned mask, which starts out all zero and covers 3 * 5 = 15 bits.
    std::unique_ptr<ASMM_IMASK> owned(sector.get_owned_mask(IASMMDB::CRAM));
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->get_nspace(), IASMMDB::CRAM);
    EXPECT_EQ(owned->get_width(), 15u);
    EXPECT_EQ(owned->get_data()[0], 0);
    EXPECT_EQ(owned->get_data()[1], 0);
    owned->set_bit(at(IASMMDB::CRAM, 14), true);
    EXPECT_EQ(owned->get_data()[1], 0x40);
    EXPECT_EQ(cram_defined, Bytes(2, 0));  // its own array, not the sector's
    // The fake type has no ERAM, so both widths are 0 and no mask can be made; a namespace number
    // out of range fails with a different error.
    EXPECT_INTERNAL_ERROR(sector.get_owned_mask(IASMMDB::ERAM), "(width0 != 0) && (width1 != 0)");
    EXPECT_INTERNAL_ERROR(sector.get_owned_mask(18), "Should not reach here");

    Bytes region(2, 0);
    // This mask writes straight into the caller's region, which must be large enough for 15 bits
    // and outlive the mask.
    std::unique_ptr<ASMM_IMASK> lent(sector.make_mask(IASMMDB::CRAM, 3, 5, region.data()));
    lent->set_bit(at(IASMMDB::CRAM, 3), true);
    EXPECT_EQ(region, (Bytes{0x08, 0x00}));
    lent.reset();  // does not free the caller's array
    EXPECT_EQ(region, (Bytes{0x08, 0x00}));

    EXPECT_INTERNAL_ERROR(sector.make_mask(IASMMDB::IOCSR, 1, 16, region.data()),
                          "ASMMDB_TYPE_NSPACE(nspace).get_size() == 2");
    // Both dimensions must equal those of the sector type; a smaller region is refused as well.
    EXPECT_INTERNAL_ERROR(sector.make_mask(IASMMDB::CRAM, 3, 4, region.data()),
                          "Mismatch in CRAM dimensions, expected 5 add_bits, received 4");
    EXPECT_INTERNAL_ERROR(sector.make_mask(IASMMDB::CRAM, 2, 5, region.data()),
                          "Mismatch in CRAM dimensions, expected 3 data_bits, received 2");
    EXPECT_INTERNAL_ERROR(sector.make_mask(IASMMDB::CRAM, 3, 5, nullptr), "(data != NULL) && (width > 0)");
}

TEST_F(SectorTest, CopySharesTheStorage)
{
    // The copy takes over the pointers to the attached bytes, not the bytes, so a write through
    // either sector shows in both, and both need the fixture's vectors to stay alive.
    ASMM_SECTOR copy = sector;
    copy.set_bit(at(IASMMDB::IOCSR, 0), true);
    EXPECT_EQ(state(at(IASMMDB::IOCSR, 0)), 1);
    EXPECT_EQ(copy.get_uid().get_id(), 77u);
    EXPECT_EQ(copy.get_type_sector(), &type);
}

TEST(SectorOnDemand, HasNoTypeNoBlocksAndUidZero)
{
    // A default-constructed sector has no blocks to index, so bit access ends in std::out_of_range
    // rather than in the internal error given for an unattached namespace.
    ASMM_SECTOR sector;
    EXPECT_EQ(sector.get_type_sector(), nullptr);
    EXPECT_EQ(sector.get_sector_type(), nullptr);
    EXPECT_EQ(sector.get_uid().get_id(), 0u);
    bool out = false;
    EXPECT_THROW(sector.get_bit(at(IASMMDB::CRAM, 0), out), std::out_of_range);
    EXPECT_THROW(sector.set_bit(at(IASMMDB::OPTION, 0), true), std::out_of_range);
    EXPECT_THROW(sector.set_bit_checked(at(IASMMDB::IOCSR, 0), IASMMDB::BIT_1), std::out_of_range);
    // Operations that need the sector type stop with a clear error.
    EXPECT_INTERNAL_ERROR(sector.get_bit_at(0, 0, out), "m_type != NULL");
    // The buffers and the width are usable, so the missing sector type is the only reason for the
    // failure.
    Bytes a(1, 0), b(1, 0);
    EXPECT_INTERNAL_ERROR(sector.attach_storage_1d(IASMMDB::OPTION, 8, a.data(), b.data()), "m_type != NULL");
}

}  // namespace
