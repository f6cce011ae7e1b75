// Bit arrays, defined bit arrays and masks: storage is a file format, so the
// layouts are checked byte for byte.
#include "bitmodel/asmm_bitblock.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Pins the on-disk layout: bits fill each byte from the least significant end, so 0 and 7 share
// byte 0 (0x01 | 0x80 = 0x81), 8 opens byte 1, and 19 lands in byte 2 as bit 3 (0x08).
TEST(BitBlock1D, BitIIsBitIMod8OfByteIDiv8)
{
    Bytes data(3, 0);
    ASMM_BITBLOCK1D block;
    block.init(20, data.data());
    for (std::uint32_t i : {0u, 7u, 8u, 19u}) block.set(i, true);
    EXPECT_EQ(data, (Bytes{0x81, 0x01, 0x08}));
    EXPECT_TRUE(block.get(7));
    EXPECT_FALSE(block.get(6));
    // Clearing must touch only its own bit: 0x81 becomes 0x01, with bit 0 beside it kept.
    block.set(7, false);
    EXPECT_EQ(data, (Bytes{0x01, 0x01, 0x08}));
    EXPECT_FALSE(block.get(7));
}

TEST(BitBlock1D, InitAndBoundErrors)
{
    Bytes data(3, 0);
    ASMM_BITBLOCK1D block;
    EXPECT_INTERNAL_ERROR(block.init(20, nullptr), "(data != NULL) && (width > 0)");
    EXPECT_INTERNAL_ERROR(block.init(0, data.data()), "(data != NULL) && (width > 0)");
    // An empty block refuses every index.
    EXPECT_INTERNAL_ERROR(block.get(0), "x = 0 < m_width = 0 failed");
    // Succeeds only because the two refused inits left both width and data pointer unset; a block
    // can be attached once, so even the same arguments are refused next.
    block.init(20, data.data());
    EXPECT_INTERNAL_ERROR(block.init(20, data.data()), "(m_width == 0) && (m_data == NULL)");
    EXPECT_INTERNAL_ERROR(block.get(20), "x = 20 < m_width = 20 failed");
    EXPECT_INTERNAL_ERROR(block.set(21, true), "x = 21 < m_width = 20 failed");
}

TEST(BitBlock2D, FoldsX0PlusX1TimesWidth0)
{
    // Add width 3, data width 2: bit (2, 1) is flat bit 5.
    Bytes data(1, 0);
    ASMM_BITBLOCK2D block;
    block.init(3, 2, data.data());
    // Flat index 2 + 1 * 3 = 5, hence 1 << 5 = 0x20 in the first byte.
    block.set(2, 1, true);
    EXPECT_EQ(data, (Bytes{0x20}));
    EXPECT_TRUE(block.flat().get(5));
    EXPECT_TRUE(block.get(2, 1));
    EXPECT_EQ(block.flat().get_width(), 6u);
    // Each coordinate is checked by itself: (3, 0) would fold to flat bit 3, which is inside the 6
    // bits but belongs to (0, 1).
    EXPECT_INTERNAL_ERROR(block.get(3, 0), "x0 = 3 < m_width0 = 3 failed");
    EXPECT_INTERNAL_ERROR(block.set(0, 2, true), "x1 = 2 < m_width1 = 2 failed");
}

// The null-pointer message names the flat width, unlike the zero-width one, which names both
// widths. In the size check, 0x10000 * 0x10000 is 2^32, one past the limit, and would wrap to 0 in
// 32 bits. The refused calls must leave the widths at zero, or the valid init after them would
// fail too.
TEST(BitBlock2D, InitErrors)
{
    Bytes data(4, 0);
    ASMM_BITBLOCK2D block;
    EXPECT_INTERNAL_ERROR(block.init(0, 2, data.data()), "(width0 != 0) && (width1 != 0)");
    EXPECT_INTERNAL_ERROR(block.init(3, 0, data.data()), "(width0 != 0) && (width1 != 0)");
    EXPECT_INTERNAL_ERROR(block.init(3, 2, nullptr), "(data != NULL) && (width > 0)");
    // Flat positions are 32-bit: a larger array is refused.
    EXPECT_INTERNAL_ERROR(block.init(0x10000, 0x10000, data.data()), "bits <= 0xFFFFFFFFull");
    block.init(3, 2, data.data());
    EXPECT_INTERNAL_ERROR(block.init(3, 2, data.data()), "(m_width0 == 0) && (m_width1 == 0)");
}

TEST(DefinedBitBlock, OneDimensional)
{
    Bytes values(1, 0), defined(1, 0);
    ASMM_DEFINED_BITBLOCK1D block;
    block.init(6, values.data(), defined.data());
    EXPECT_EQ(block.get_width0(), 6u);
    EXPECT_EQ(block.get_width1(), 1u);

    bool out = true;
    EXPECT_FALSE(block.get_value(2, 99, out));  // never written: out untouched
    EXPECT_TRUE(out);
    // Writing 0 changes only the defined array, which is how a stored 0 differs from a bit never
    // written: bits 2 and 4 give defined 0x04 | 0x10 = 0x14, but values just 0x10.
    block.write(2, false);
    block.write(4, true);
    EXPECT_EQ(values, (Bytes{0x10}));
    EXPECT_EQ(defined, (Bytes{0x14}));
    EXPECT_TRUE(block.get_value(2, 99, out));  // x1 is ignored
    EXPECT_FALSE(out);
    EXPECT_TRUE(block.read(4, out));
    EXPECT_TRUE(out);
    // The limit is the width, not the storage: bit 6 would still fit in the byte.
    EXPECT_INTERNAL_ERROR(block.get_value(6, 0, out), "x = 6 < m_width = 6 failed");
}

TEST(DefinedBitBlock, TwoDimensional)
{
    Bytes values(1, 0), defined(1, 0);
    ASMM_DEFINED_BITBLOCK2D block;
    block.init(3, 2, values.data(), defined.data());
    EXPECT_EQ(block.get_width0(), 3u);
    EXPECT_EQ(block.get_width1(), 2u);
    block.write(2, 1, true);   // flat 5
    // The two-argument write takes a flat position, the three-argument one a coordinate pair. Both
    // mark the defined array, 0x20 | 0x02 = 0x22.
    block.write(1, false);     // flat 1 = (1, 0)
    EXPECT_EQ(values, (Bytes{0x20}));
    EXPECT_EQ(defined, (Bytes{0x22}));
    bool out = true;
    EXPECT_TRUE(block.get_value(1, 0, out));
    EXPECT_FALSE(out);
    // (0, 1) is flat bit 3, which no write has reached.
    EXPECT_FALSE(block.get_value(0, 1, out));
    EXPECT_INTERNAL_ERROR(block.get_value(0, 2, out), "x1 = 2 < m_width1 = 2 failed");
}

TEST(DefinedBitBlock, UnattachedTwoDimensionalHasZeroWidths)
{
    ASMM_DEFINED_BITBLOCK2D block;
    EXPECT_EQ(block.get_width0(), 0u);
    EXPECT_EQ(block.get_width1(), 0u);
}

TEST(Mask, ByFlatPositionWhateverItsNamespace)
{
    Bytes data(2, 0);
    // The mask works directly on the vector's bytes, so the vector must outlive it. 5 * 3 = 15
    // bits take two bytes.
    ASMM_2DMASK mask(IASMMDB::CRAM, 5, 3, data.data(), false);
    EXPECT_EQ(mask.get_nspace(), IASMMDB::CRAM);
    EXPECT_EQ(mask.get_width(), 15u);
    EXPECT_EQ(mask.get_data(), data.data());
    mask.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 9), true);
    mask.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::ERAM, 2), true);  // namespace not compared
    // Position 9 is bit 1 of byte 1 (0x02) and position 2 is bit 2 of byte 0 (0x04), both in the
    // one array despite their different namespaces.
    EXPECT_EQ(data, (Bytes{0x04, 0x02}));
    EXPECT_TRUE(mask.get_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::HIPI, 9)));
    mask.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 9), false);
    EXPECT_EQ(data, (Bytes{0x04, 0x00}));
    // Bit 15 exists in the second byte as padding, yet lies outside the 15-bit mask.
    EXPECT_INTERNAL_ERROR(mask.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 15), true),
                          "x = 15 < m_width = 15 failed");
    EXPECT_INTERNAL_ERROR(mask.get_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 16)), "x = 16 < m_width = 15 failed");
}

// The constructor reports the same conditions as the 2D block's init: zero widths first, then a
// null array.
TEST(Mask, ConstructionErrors)
{
    EXPECT_INTERNAL_ERROR(ASMM_2DMASK(IASMMDB::CRAM, 0, 3, new std::uint8_t[1](), true),
                          "(width0 != 0) && (width1 != 0)");
    EXPECT_INTERNAL_ERROR(ASMM_2DMASK(IASMMDB::CRAM, 5, 3, nullptr, false), "(data != NULL) && (width > 0)");
}
