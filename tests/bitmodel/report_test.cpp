// The conflict report: exact texts for conflicts of the converter and of
// the sector, with their attribute and address alias searches.
#include "bitmodel/assembly_db.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ReportTest : public AssemblyTest {
protected:
    // The attributes and bits are parameters, so a test can report recorded conflicts against
    // attributes other than those that caused them.
    std::string report(const ASMM_IATTRIBUTES& of_attributes, const ASMM_IBITS& of_bits) const
    {
        return assembler.get_conflict_report(of_attributes, of_bits, conflicts, *device);
    }

    std::unique_ptr<ASMM_IDEVICE> device{values.create_device(sym("dev1"))};
    std::unique_ptr<ASMM_IATTRIBUTES> attributes = make_attributes("cell");
    std::unique_ptr<ASMM_IBITS> bits = make_bits("cell");
    ASMM_CONFLICTS conflicts;
};

TEST_F(ReportTest, NoConflict) { EXPECT_EQ(report(*attributes, *bits), "No Conflict"); }

TEST_F(ReportTest, RecordWithoutIdentity)
{
    // Only the two values are filled in, so the report has no sector, block or attribute to name
    // and nothing to search aliases for.
    ASMM_CONFLICT bare;
    bare.m_existing_value = IASMMDB::BIT_0;
    bare.m_new_value = IASMMDB::BIT_1;
    conflicts.push_back(bare);
    EXPECT_EQ(report(*attributes, *bits),
              "Bit Conflict:\n"
              " { BIT_0 --> BIT_1 }\n"
              "   No aliases found - Must be ERROR in Configuration or Software\n");

    // -1 stands for a value that was not recorded; the report refuses such a record instead of
    // printing it.
    conflicts[0].m_new_value = -1;
    EXPECT_INTERNAL_ERROR(report(*attributes, *bits),
                          "(conflict.m_existing_value != -1) && (conflict.m_new_value != -1)");
}

// Two enumerations ask for opposite definite values of en.
TEST_F(ReportTest, TwoAttributeConflict)
{
    // mode = on gives en the value 1 first, so the conflict names power = low, which then asks for
    // 0. The alias search lists both.
    set_enum(*attributes, "mode", "on");
    set_enum(*attributes, "power", "low");
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);
    EXPECT_EQ(report(*attributes, *bits),
              "Bit Conflict:\n"
              "   Sector UID = \n"
              "   Block UID = \n"
              "   Block Type = cell\n"
              "   Attribute Name = power\n"
              "      Attribute Value = low\n"
              "   Bit en(0)  { BIT_1 --> BIT_0 }\n"
              "   Searching for attribute aliases of en:\n"
              "      1) Attribute mode = on\n"
              "      2) Attribute power = low\n");
}

// A bit-vector position conflicts with an enumeration; then the same with
// the vector unset as the report sees it.
TEST_F(ReportTest, BitVectorConflict)
{
    // pre = set makes v1 1, and index 1 of the vector then asks for 0. The 5 in v1(5) is the
    // zero-based place of v1 among the bits of cell, after en, byp, inv, skip and v0.
    set_enum(*attributes, "pre", "set");
    set_vector(*attributes, "vec", "0000");
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);
    const std::string head =
        "Bit Conflict:\n"
        "   Sector UID = \n"
        "   Block UID = \n"
        "   Block Type = cell\n"
        "   Attribute Name = vec\n"
        "      Attribute Index = [1]\n"
        "   Bit v1(5)  { BIT_1 --> BIT_0 }\n"
        "   Searching for attribute aliases of v1:\n"
        "      1) Attribute pre = set\n";
    EXPECT_EQ(report(*attributes, *bits), head + "      2) Attribute vec[1] = 0\n");

    // The conflict list is left as it was and only the attributes seen by the report change. The
    // head therefore stays the same, while the alias line can no longer give a value for vec.
    SHAPED_ATTRIBUTES unset(*attributes);
    unset.empty_vectors.insert(attribute_index(*attributes, "vec"));
    EXPECT_EQ(report(unset, *bits), head + "      2) Attribute vec[ Unset Attribute ]\n");
}

// A conflict with a bit already in the sector names the sector, block,
// addressable bit and address, and lists the attributes controlling it.
TEST_F(ReportTest, SectorConflictWithAddressAliases)
{
    ASMM_ISECTOR& sector = device->get_core_sector(0, 0, ASMMDB_SYMBOL());
    // Has to come before the set_bit below, because a sector accepts writes only where storage is
    // attached.
    SECTOR_STORAGE storage(sector);
    sector.set_bit(core_cram(1, 1), true);  // where c0 puts v1
    set_enum(*attributes, "pre", "none");
    // pre = none and a zero vector agree on v1, so conversion records nothing and the one conflict
    // reported comes from the sector.
    set_vector(*attributes, "vec", "0000");
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);
    ASSERT_TRUE(conflicts.empty());
    // c0 puts v1 = 0 on the address already holding 1. This record carries the sector and block
    // uid, which the conversion conflicts above leave blank.
    assembler.assemble_sector(sym("c0"), *bits, conflicts, *device, sector);

    const std::string head =
        "Bit Conflict:\n"
        "   Sector UID = CORE_0_0\n"
        "   Block UID = c0\n"
        "   Block Type = cell\n"
        "   ABit v1(5)    [m_nspace=2, m_a0=1, m_a1=1] { BIT_1 --> BIT_0 }\n"
        "   Searching for Address aliases of [m_nspace=2, m_a0=1, m_a1=1] :\n"
        "      1) Bit v1(5) = BIT_0\n"
        "            Controlled by Attributes: \n"
        "               Attribute pre = none\n";
    const std::string tail = "      No Bit Address aliases Found\n";
    EXPECT_EQ(report(*attributes, *bits), head + "               Attribute vec[1] = 0\n" + tail);

    // Only the attribute line changes: the address alias still shows BIT_0, since the bits passed
    // in are the same.
    SHAPED_ATTRIBUTES unset(*attributes);
    unset.empty_vectors.insert(attribute_index(*attributes, "vec"));
    EXPECT_EQ(report(unset, *bits), head + "               Attribute vec[ Unset Attribute ] \n\n" + tail);
}

}  // namespace
