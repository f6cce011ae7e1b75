// The stream printers of the bit-model interfaces.
#include "bitmodel/asmm_bitblock.h"
#include "bitmodel/assembly_db.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

template <class T>
std::string text_of(const T& object)
{
    std::ostringstream os;
    os << object;
    return os.str();
}

TEST(BitDataPrinter, OneDimensional)
{
    std::uint8_t values[1] = {0b1001};
    std::uint8_t defined[1] = {0b1101};  // bit 1 undefined
    ASMM_DEFINED_BITBLOCK1D block;
    block.init(4, values, defined);
    EXPECT_EQ(text_of<ASMM_IBITDATA>(block), "2D(4,1) {\n1X01}");
}

TEST(BitDataPrinter, TwoDimensionalAndUnattached)
{
    // Add width 2, data width 3: bit (x0, x1) at flat x0 + 2 x1.
    std::uint8_t values[1] = {0};
    std::uint8_t defined[1] = {0};
    ASMM_DEFINED_BITBLOCK2D block;
    block.init(2, 3, values, defined);
    block.write(0, 0, true);
    block.write(0, 2, false);
    block.write(1, 1, true);
    EXPECT_EQ(text_of<ASMM_IBITDATA>(block), "2D(2,3) {\n1X0\nX1X\n}");

    EXPECT_EQ(text_of<ASMM_IBITDATA>(ASMM_DEFINED_BITBLOCK2D()), "1D(0,0) {\n}");
}

class ObjectPrinters : public AssemblyTest {};

TEST_F(ObjectPrinters, AttributesBitsAndDevice)
{
    auto attributes = make_attributes("cell");
    set_enum(*attributes, "mode", "on");
    set_vector(*attributes, "vec", "0011");
    EXPECT_EQ(text_of(*attributes), "mode = on\npower = <NULL>\npre = <NULL>\nvec = 4'b0011\naux = <NULL>\n");

    auto bits = make_bits("cell");
    ASMM_CONFLICTS conflicts;
    assembler.attributes_to_bits(*attributes, *bits, conflicts, false);
    EXPECT_EQ(text_of(*bits), "en = 1\nbyp = 0\ninv = 0\nskip = 0\nv0 = 1\nv1 = 1\nv2 = 0\nv3 = 0\ner = 0\n");

    std::unique_ptr<ASMM_IDEVICE> device(values.create_device(sym("dev1")));
    EXPECT_EQ(text_of(*device), "");
}

// Per namespace of the table, ascending: its name and its bit data, the
// blocks following each other right after the closing brace.
TEST_F(ObjectPrinters, AddressableBits)
{
    std::unique_ptr<ASMM_IABITS> abits(values.create_abits(sym("cell")));
    const ASMMDB_ITYPE_ABITS& table = abits->get_type();
    abits->set_bit(static_cast<std::uint32_t>(table.get_index(sym("byp"))), true);  // data 1, address 0
    abits->set_bit(static_cast<std::uint32_t>(table.get_index(sym("v3"))), false);  // data 3, address 1
    abits->set_bit(static_cast<std::uint32_t>(table.get_index(sym("er"))), true);
    EXPECT_EQ(text_of(*abits), "CRAM:\n2D(2,4) {\nX1XX\nXXX0\n}ERAM:\n2D(1,1) {\n1}");
}

}  // namespace
