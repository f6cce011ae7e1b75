/*
 * Pins the names and dimensions of the namespaces and the packing of a namespace and a position
 * into one number. The namespace takes the low five bits and the position lies above them; a
 * two-dimensional position is first folded to x1 * width + x0.
 */
#include "support/nspace_names.h"

#include <gtest/gtest.h>

TEST(Nspace, DisplayNameOfEveryValue)
{
    const char* expected[] = {"Option", "Shadow Option", "CRAM", "CFF", "ERAM", "MCU", "BEADBUS",
                              "HIPI", "IOCSR", "AVMM", "MMR", "AVMM2", "BEADBUS_0", "BEADBUS_1",
                              "AXI4LITE", "AHB", "VAMM0", "AV2BB", "MAX_NSPACE"};
    for (int v = 0; v <= 18; ++v) EXPECT_EQ(nspace_display_name(v), expected[v]) << v;
    // 19 is the first value past the table, and -1 must not be used as an index.
    for (int v : {19, 31, -1, 1000}) EXPECT_EQ(nspace_display_name(v), "<UNDEFINED>") << v;
}

TEST(Nspace, Dimensions)
{
    // This list and the next together cover 0 to 17 once each, 8 values and 10.
    for (int v : {0, 1, 3, 5, 6, 8, 12, 13}) EXPECT_EQ(nspace_dimension(v), 1) << v;
    for (int v : {2, 4, 7, 9, 10, 11, 14, 15, 16, 17}) EXPECT_EQ(nspace_dimension(v), 2) << v;
    EXPECT_EQ(nspace_dimension(18), 0);  // MAX_NSPACE has no dimension
    EXPECT_EQ(nspace_dimension(-1), 0);
}

TEST(Nspace, PositionPackingOneDimensional)
{
    auto p = ASMMDB_TYPE_DPOS::make(IASMMDB::IOCSR, 1234);
    // 1234 shifted by five is 39488, and namespace 8 in the low bits makes 39496.
    EXPECT_EQ(p.value(), (1234ull << 5) | 8u);
    EXPECT_EQ(p.get_nspace(), 8u);
    EXPECT_EQ(p.get_position(), 1234u);
}

TEST(Nspace, PositionFoldingTwoDimensional)
{
    // CRAM with 100 address positions: (x0, x1) = (7, 3) folds to 307.
    auto p = ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 7, 3, 100);
    EXPECT_EQ(p.get_nspace(), static_cast<std::uint32_t>(IASMMDB::CRAM));
    EXPECT_EQ(p.get_position(), 307u);
    std::uint32_t x0 = 0, x1 = 0;
    // Splitting needs the same width as folding: 307 % 100 gives 7 and 307 / 100 gives 3.
    p.split_2d(100, x0, x1);
    EXPECT_EQ(x0, 7u);
    EXPECT_EQ(x1, 3u);
    // The first coordinate stays below the width of 5, or two pairs would fold to one position;
    // the last pair (4, 3) gives 19.
    for (std::uint32_t a = 0; a < 5; ++a)
        for (std::uint32_t d = 0; d < 4; ++d) {
            auto q = ASMMDB_TYPE_DPOS::make_2d(IASMMDB::ERAM, a, d, 5);
            q.split_2d(5, x0, x1);
            EXPECT_EQ(x0, a);
            EXPECT_EQ(x1, d);
        }
}

TEST(Nspace, HighBitsAbove36DoNotChangeTheFlatPosition)
{
    auto p = ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 42);
    // This sets bits 40 and 42, above both the namespace bits and the small position.
    ASMMDB_TYPE_DPOS q(p.value() | (0x5ull << 40));
    EXPECT_EQ(q.get_position(), p.get_position());
    EXPECT_EQ(q.get_nspace(), p.get_nspace());
}

TEST(Nspace, BitValues)
{
    EXPECT_EQ(IASMMDB::definite(false), IASMMDB::BIT_0);
    EXPECT_EQ(IASMMDB::definite(true), 4u);
    EXPECT_TRUE(IASMMDB::is_one(IASMMDB::BIT_1));
    // A weak one is a value of its own and does not count as a one.
    EXPECT_FALSE(IASMMDB::is_one(IASMMDB::BIT_WEAK_1));
}
