/*
 * Checks the conversions between the programming-file enumerations and those of the type database.
 * Sector types are converted in both directions and must keep their number, while section kinds
 * map one way to a namespace, partly depending on the sector type. The loops walk the full numeric
 * range, so a value added to one enumeration alone makes a case or a static_assert fail. Rejected
 * values must be named by number in the error text.
 */
#include "bitforge/asm2_util.h"

#include "common/test_support.h"
#include "typevault/asmmdb.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

TEST(Asm2SectorTypes, EveryKindButHbmAndSdmConvertsToTheSameValueBothWays)
{
    // The range includes 20, which is MAX_TYPE: the converters accept it like a real kind.
    for (std::int32_t v = 0; v <= 20; ++v) {
        SCOPED_TRACE(v);
        const auto pof = static_cast<POF_SECTOR_TYPE>(v);
        const auto asmmdb = static_cast<IASMMDB::SECTOR_TYPE>(v);
        // Both enumerations name the value alike.
        EXPECT_EQ(enum_name(pof), enum_name(asmmdb));
        if (v == 6 || v == 9) {  // HBM, SDM
            const std::string text = "Unknown sector type = " + std::to_string(v);
            EXPECT_INTERNAL_ERROR(asm2_to_asmmdb_sector_type(pof), text);
            EXPECT_INTERNAL_ERROR(asm2_to_pof_sector_type(asmmdb), text);
        } else {
            EXPECT_EQ(asm2_to_asmmdb_sector_type(pof), asmmdb);
            EXPECT_EQ(asm2_to_pof_sector_type(asmmdb), pof);
        }
    }
}

// The two libraries keep their own enumerations of the one list of sector
// kinds: distinct types with the same names and values, and the names the
// programming-file layer and the type database print agree with them.
static_assert(!std::is_same_v<POF_SECTOR_TYPE, IASMMDB::SECTOR_TYPE>);
// Equal end markers and an equal last-named kind catch a shifted or lengthened list at compile
// time, before a test runs.
static_assert(static_cast<int>(POF_SECTOR_TYPE::MAX_TYPE) == static_cast<int>(IASMMDB::MAX_TYPE));
static_assert(static_cast<int>(POF_SECTOR_TYPE::HNOC_SSMPLL) == static_cast<int>(IASMMDB::HNOC_SSMPLL));

TEST(Asm2SectorTypes, BothEnumerationsCarryTheSameNamesAndValues)
{
    // The counts are asserted, not just expected, because the loop below indexes the name table
    // with 0 to 20 and relies on 21 entries.
    ASSERT_EQ(enum_count<POF_SECTOR_TYPE>(), 21u);
    ASSERT_EQ(enum_count<IASMMDB::SECTOR_TYPE>(), 21u);
    for (std::int32_t v = 0; v <= 20; ++v) {
        SCOPED_TRACE(v);
        const std::string_view name = kPofSectorTypeNames[static_cast<std::size_t>(v)];
        EXPECT_EQ(enum_name(static_cast<POF_SECTOR_TYPE>(v)), name);
        EXPECT_EQ(enum_name(static_cast<IASMMDB::SECTOR_TYPE>(v)), name);
        EXPECT_EQ(asmmdb_sector_type_name(v), name);
        EXPECT_EQ(asmmdb_sector_type_of(std::string(name).c_str()), v);
        // The layout reader knows the real kinds only, not MAX_TYPE.
        if (v < 20) {
            EXPECT_EQ(pof_sector_type_of(name), static_cast<POF_SECTOR_TYPE>(v));
        }
    }
}

TEST(Asm2SectorTypes, ValuesOutsideTheEnumerationAreRejectedWithTheirValue)
{
    // 21 is the first number past MAX_TYPE and -1 lies just below the first kind, so both edges of
    // the range are covered.
    for (std::int32_t v : {21, 22, 1000, -1}) {
        const std::string text = "Unknown sector type = " + std::to_string(v);
        EXPECT_INTERNAL_ERROR(asm2_to_asmmdb_sector_type(static_cast<POF_SECTOR_TYPE>(v)), text);
        EXPECT_INTERNAL_ERROR(asm2_to_pof_sector_type(static_cast<IASMMDB::SECTOR_TYPE>(v)), text);
    }
}

TEST(Asm2SectionKinds, EveryKindMapsToItsNamespaceOrIsRejected)
{
    // value -> namespace (-1: none); CFF (3) differs by sector type.
    const int expected[44] = {0,  1,  2,  3,  4,  5,  -1, -1, -1, 6,  -1, 9,  7,  -1, -1,
                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1,
                              -1, -1, -1, -1, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1};
    for (std::int32_t k = 0; k < 44; ++k) {
        const auto kind = static_cast<POF_SECTION_KIND>(k);
        for (const auto sector : {POF_SECTOR_TYPE::CORE, POF_SECTOR_TYPE::IO, POF_SECTOR_TYPE::HNOC}) {
            SCOPED_TRACE(std::string(enum_name(kind)) + " in " + std::string(enum_name(sector)));
            int want = expected[k];
            // The table holds the answer for a CORE sector. Kind 3 therefore wants namespace 3 in
            // CORE, but IOCSR in IO and HNOC; the other kinds want the same result in all three.
            if (k == POF_SECTION_KIND::CFF && sector != POF_SECTOR_TYPE::CORE) want = IASMMDB::IOCSR;
            if (want < 0) {
                // The message carries the number of the section kind, not of a namespace: kind 6
                // has -1 in the table and must give "Unknown nspace = 6".
                EXPECT_INTERNAL_ERROR(asm2_section_kind_nspace(kind, sector), "Unknown nspace = " + std::to_string(k));
            } else {
                const auto nspace = asm2_section_kind_nspace(kind, sector);
                EXPECT_EQ(nspace, want);
                EXPECT_NE(nspace, IASMMDB::MAX_NSPACE);
            }
        }
    }
}

TEST(Asm2SectionKinds, KindsOutsideTheEnumerationAreRejected)
{
    // The last kind in the table above is 43, so 44 is the first number outside it.
    for (std::int32_t k : {44, -1, 99})
        EXPECT_INTERNAL_ERROR(asm2_section_kind_nspace(static_cast<POF_SECTION_KIND>(k), POF_SECTOR_TYPE::CORE),
                              "Unknown nspace = " + std::to_string(k));
}
