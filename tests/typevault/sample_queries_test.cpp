// The queries the assembler, the bit model and the scripting layer make on
// the sample VX100 database.
#include "internpool/internpool.h"
#include "typevault_fixture.h"

#include <sstream>
#include <vector>

namespace {

// Turns symbols into readable text for comparison, in the same order. The names come from the
// VX100 table, so symbols of another database do not belong here; a null symbol would show up as
// an empty string.
std::vector<std::string> names(const std::vector<ASMMDB_SYMBOL>& v)
{
    std::vector<std::string> out;
    for (ASMMDB_SYMBOL s : v) out.push_back(vx100().get_symbols()->get_name(s));
    return out;
}

// Formats through the type's own stream operator, so comparing the result also tests that printer.
template <class T>
std::string text(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace

TEST(TypevaultSample, SymbolTableAndFactory)
{
    const ASMMDB_SYMBOLS& t = *vx100().get_symbols();
    ASMMDB_SYMBOL lab = t.get_symbol("lab");
    EXPECT_TRUE(lab.is_not_null());
    EXPECT_STREQ(t.get_name(lab), "lab");
    EXPECT_TRUE(t.contains(lab));
    EXPECT_EQ(t.get_symbol("no_such_name"), 0u);
    // A null pointer is treated like an unknown name and gives the null symbol, 0.
    EXPECT_EQ(t.get_symbol(nullptr), 0u);
    // The name of the null symbol is an empty string, not a null pointer, so it can be used as
    // text directly. The stream printer writes "<NULL>" for the same symbol.
    EXPECT_STREQ(t.get_name(ASMMDB_SYMBOL()), "");
    EXPECT_STREQ(t.get_name(vx100().get_family()), "varlo");
    EXPECT_EQ(vx100().get_family("vx100"), vx100().get_family());
    EXPECT_EQ(vx100().get_family("vx999"), 0u);

    const ASMMDB_ITYPE_DEVICE& d = vx100_device();
    // "lab" is a valid symbol but names a block type. Being in the symbol table does not make a
    // name a device.
    EXPECT_EQ(vx100().get_device_types().find(sym("lab")), nullptr);
    EXPECT_STREQ(t.get_name(d.get_icd_device()), "vx100_icd");
    EXPECT_STREQ(t.get_name(d.get_icd_version()), "v2.1");
    EXPECT_EQ(d.get_symbols(), vx100().get_symbols());
    EXPECT_EQ(d.get_num_x0(), 2u);
    EXPECT_EQ(d.get_num_x1(), 2u);

    const ASMMDB_ITYPE_BLOCKS& blocks = vx100().get_block_types();
    EXPECT_EQ(blocks.get_count(), 9u + 11u + 6u);
    EXPECT_EQ(blocks.get_index(lab), 0);
    // The reverse holds as well: a device's name has no index among the block types, and -1 says
    // so.
    EXPECT_EQ(blocks.get_index(sym("vx100")), -1);
    EXPECT_EQ(blocks.find(ASMMDB_SYMBOL()), nullptr);
    EXPECT_EQ(&blocks.get_block(0), blocks.find(lab));
    // The count is the first index out of range, and it throws instead of returning a stray
    // reference.
    EXPECT_THROW(blocks.get_block(blocks.get_count()), std::out_of_range);
}

// A symbol of another namespace (a design's instance name) finds the
// database's symbol of its text; a text the database does not hold finds
// none, also when another database holds it.
TEST(TypevaultSample, SymbolOfAnotherNamespacesSymbol)
{
    const ASMMDB_SYMBOLS& t = *vx100().get_symbols();
    const ASMMDB_SYMBOL uid = t.get_symbol("CORE_0_0.lab_0");
    ASSERT_TRUE(uid.is_not_null());
    // The symbol interned here belongs to the design's namespace and has its own id; get_symbol_of
    // goes from that id to the text and from there to the database's symbol.
    EXPECT_EQ(t.get_symbol_of(VSYM::use(VSYM_BCM_NAMESPACE, "CORE_0_0.lab_0").id()), uid);
    EXPECT_EQ(t.get_symbol_of(uid.get_id()), uid);
    EXPECT_EQ(t.get_symbol_of(0), 0u);
    EXPECT_EQ(t.get_symbol_of(VSYM::use(VSYM_BCM_NAMESPACE, "no_vx100_name").id()), 0u);
    // Taken before the second database is loaded, so that the last check can tell whether loading
    // it changed this table.
    const std::uint32_t count = t.get_count();

    // "alm" is a block type of the TK6 database only.
    std::string error;
    // The loader hands over ownership of the factory; on failure the pointer is null and the
    // reason is in the error string.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> tk6(
        asmmdb_load_type_factory(samples_ddb() + "/10nm/tk6/tk6_asmm.ddb", &error));
    ASSERT_TRUE(tk6) << error;
    const ASMMDB_SYMBOLS& other = *tk6->get_symbols();
    const ASMMDB_SYMBOL alm = other.get_symbol("alm");
    ASSERT_TRUE(alm.is_not_null());
    EXPECT_TRUE(other.contains(alm));
    EXPECT_FALSE(t.contains(alm));
    EXPECT_EQ(t.get_symbol("alm"), 0u);
    const VSYM alm_in_design = VSYM::use(VSYM_BCM_NAMESPACE, "alm");
    EXPECT_EQ(t.get_symbol_of(alm_in_design.id()), 0u);
    EXPECT_EQ(other.get_symbol_of(alm_in_design.id()), alm);
    // Even the id of a real database symbol is refused when this database does not hold the name,
    // so membership is decided per database.
    EXPECT_EQ(t.get_symbol_of(alm.get_id()), 0u);
    // A name both databases hold is one symbol; building the second one
    // added nothing to the first.
    EXPECT_EQ(other.get_symbol("CORE_0_0"), t.get_symbol("CORE_0_0"));
    EXPECT_EQ(t.get_count(), count);
}

TEST(TypevaultSample, AttributesBitsAndAddressableBits)
{
    const ASMMDB_ITYPE_BLOCK& lab = block_type("lab");
    const ASMMDB_ITYPE_ATTRIBUTES& attrs = lab.get_attributes();
    EXPECT_EQ(attrs.get_type(), sym("lab"));
    ASSERT_EQ(attrs.get_count(), 4u);
    // An enumeration lists its values by index: 1 is "on" and 2 is "bypass". These indices are the
    // ones the attribute-to-bit table and the matching use.
    const ASMMDB_ITYPE_VALUE& mode = attrs.get_attribute(0).get_value_type();
    EXPECT_EQ(mode.get_kind(), ASMMDB_ITYPE_VALUE::ENUMERATION);
    EXPECT_EQ(mode.get_num_values(), 3u);
    EXPECT_EQ(mode.get_value(2), sym("bypass"));
    EXPECT_EQ(mode.get_value_index(sym("on")), 1);
    EXPECT_EQ(mode.get_value_index(sym("low")), -1);
    const ASMMDB_ITYPE_VALUE& lut = attrs.get_attribute(attrs.get_index(sym("lut_mask"))).get_value_type();
    EXPECT_EQ(lut.get_kind(), ASMMDB_ITYPE_VALUE::BIT_VECTOR);
    EXPECT_EQ(lut.get_width(), 8u);
    // A bit vector is described by its width alone; it has no list of values.
    EXPECT_EQ(lut.get_num_values(), 0u);
    // lab_en is a configuration bit, not an attribute. The two are separate index spaces, so its
    // name is unknown here.
    EXPECT_EQ(attrs.get_index(sym("lab_en")), -1);

    const ASMMDB_ITYPE_BITS& bits = lab.get_bits();
    EXPECT_EQ(bits.get_type(), sym("lab"));
    ASSERT_EQ(bits.get_count(), 12u);
    EXPECT_TRUE(bits.get_bit(bits.get_index(sym("clk_inv_n"))).is_inverted());
    EXPECT_TRUE(bits.get_bit(bits.get_index(sym("lab_spare"))).is_excluded());
    EXPECT_FALSE(bits.get_bit(0).is_inverted() || bits.get_bit(0).is_excluded());

    const ASMMDB_ITYPE_ABITS& abits = lab.get_abits();
    EXPECT_EQ(abits.get_nspaces(), std::vector<std::uint32_t>{IASMMDB::CRAM});
    EXPECT_EQ(abits.get_nspace(IASMMDB::CRAM).get_data_width(), 4u);
    EXPECT_EQ(abits.get_nspace(IASMMDB::CRAM).get_add_width(), 12u);
    EXPECT_EQ(abits.get_nspace(IASMMDB::OPTION).get_size(), 0u);
    // A namespace that the block does not use has size 0, and so has the number 40; neither lookup
    // fails.
    EXPECT_EQ(abits.get_nspace(40).get_size(), 0u);
    const ASMMDB_ITYPE_ABIT& lut3 = abits.get_abit(abits.get_index(sym("lut3")));
    EXPECT_EQ(lut3.get_nspace(), static_cast<std::uint32_t>(IASMMDB::CRAM));
    std::uint32_t a0 = 0, a1 = 0;
    // The first coordinate is the data bit and the second the address, both relative to the block:
    // lut3 is at data bit 1, address 7, inside the block's 4 by 12 area.
    lut3.get_address().get_2d(a0, a1);
    EXPECT_EQ(a0, 1u);
    EXPECT_EQ(a1, 7u);
    // Reading a two-dimensional address through the one-dimensional getter is an internal error,
    // so the caller must know which form the namespace uses.
    EXPECT_INTERNAL_ERROR(lut3.get_address().get_1d(a0, a1), "m_size == 1");
    const ASMMDB_ITYPE_ABIT& en = abits.get_abit(0);
    ASSERT_EQ(en.get_num_attributes(), 2u);  // mode and power drive lab_en
    EXPECT_EQ(en.get_attribute_name(0), sym("mode"));
    EXPECT_EQ(en.get_attribute_name(1), sym("power"));

    // One-dimensional addresses: OPTION by the first mapping (a0 x 32 + a1),
    // IOCSR by the second (a0 x 16 + a1).
    const ASMMDB_ITYPE_ABITS& opt = block_type("opt_ctl").get_abits();
    EXPECT_EQ(opt.get_nspace(IASMMDB::OPTION).get_width(), 36u);
    // With the first mapping, 1 x 32 + 3 = 35, which is the last position of a namespace 36 bits
    // wide.
    EXPECT_EQ(opt.get_nspace(IASMMDB::OPTION).flat_1d(1, 3), 35u);
    EXPECT_INTERNAL_ERROR(opt.get_abit(1).get_address().get_2d(a0, a1), "m_size == 2");
    const ASMMDB_ITYPE_ABITS& io = block_type("io_bank").get_abits();
    EXPECT_EQ(io.get_nspace(IASMMDB::IOCSR).get_width(), 19u);
    // Chain 1 starts at 1 x 16 = 16. With a width of 19 the last position is 18, the third bit of
    // that chain.
    EXPECT_EQ(io.get_nspace(IASMMDB::IOCSR).get_chain_base(1), 16u);
}

TEST(TypevaultSample, AttributeToBitTableAndConflictLists)
{
    const ASMMDB_ITYPE_BLOCK& lab = block_type("lab");
    const ASMMDB_ITYPE_A2B& a2b = lab.get_a2b();
    // There is one mapping for each attribute, and index 0 is "mode" in both lists.
    ASSERT_EQ(a2b.get_count(), lab.get_attributes().get_count());
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& mode = a2b.get_mapping(0);
    EXPECT_EQ(mode.get_name(), sym("mode"));
    EXPECT_EQ(mode.get_kind(), ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION);
    // The addresses are compared: the mapping refers to the attribute's own value type and holds
    // no copy.
    EXPECT_EQ(&mode.get_value_type(), &lab.get_attributes().get_attribute(0).get_value_type());
    EXPECT_EQ(mode.get_bits(), (std::vector<std::int32_t>{0, 1}));
    // One code for each bit, in the order of get_bits. The matching cases below show how the codes
    // read: 1 and 3 as 0, 2 and 4 as 1, and 0 is unset.
    EXPECT_EQ(mode.get_values(0), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(mode.get_values(2), (std::vector<std::uint32_t>{4, 4}));
    EXPECT_TRUE(mode.get_positions().empty());
    EXPECT_THROW(mode.get_values(3), std::out_of_range);
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& lut = a2b.get_mapping(a2b.get_index(sym("lut_mask")));
    EXPECT_EQ(lut.get_kind(), ASMMDB_ITYPE_A2B_ATTRIBUTE::BIT_VECTOR);
    // Only bit vectors have positions. Entry i says which element of the vector drives the i-th
    // bit of the mapping.
    EXPECT_EQ(lut.get_positions(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(a2b.get_index(sym("lab_en")), -1);

    EXPECT_EQ(names(a2b.get_attribute_list(sym("mode"))), (std::vector<std::string>{"lab_en", "lab_byp"}));
    EXPECT_TRUE(a2b.get_attribute_list(sym("nothing")).empty());
    // For an enumeration the vector holds the value's index in binary with the lowest bit first,
    // and two bits are enough for three values.
    VTL_BOOL_VECTOR on(2);
    on.set(0, true);  // value index 1, "on": lab_en definite 1
    // Value 1 has the pattern 4, 3: lab_en is driven to 1 and is listed, lab_byp is driven to 0
    // and is left out. For all bits of the attribute, get_attribute_list is the one to ask.
    EXPECT_EQ(names(a2b.get_attribute_value_list(sym("mode"), on)), std::vector<std::string>{"lab_en"});
    VTL_BOOL_VECTOR mask(8);
    mask.set(2, true);
    mask.set(7, true);
    // For a bit vector the list holds the bits whose elements are set, here 2 and 7.
    EXPECT_EQ(names(a2b.get_attribute_value_list(sym("lut_mask"), mask)), (std::vector<std::string>{"lut2", "lut7"}));
    // io_bank's drive bits run backwards through the vector.
    const ASMMDB_ITYPE_A2B& io = block_type("io_bank").get_a2b();
    EXPECT_EQ(io.get_mapping(1).get_positions(), (std::vector<std::int32_t>{2, 1, 0}));

    // Bit-to-attribute ties: lab_en (bit 0) by mode and power.
    std::vector<ASMMDB_BIT_ATTRIBUTE> ties;
    for (const auto& t : lab.get_bit_attributes())
        if (t.bit == 0) ties.push_back(t);
    // The fields are bit, attribute index and vector position. An enumeration has no position,
    // hence -1; the last tie below joins bit 11 to element 7 of attribute 3.
    EXPECT_EQ(ties, (std::vector<ASMMDB_BIT_ATTRIBUTE>{{0, 0, -1}, {0, 1, -1}}));
    EXPECT_EQ(lab.get_bit_attributes().back(), (ASMMDB_BIT_ATTRIBUTE{11, 3, 7}));
    ASSERT_EQ(lab.get_addresses().size(), 12u);
    EXPECT_EQ(lab.get_addresses()[4], (ASMMDB_ABIT_ADDRESS{IASMMDB::CRAM, 1, 4, 4}));
}

// The value a bit vector reads as: every bit a pattern drives to 1 or 0,
// weak or definite, must read so; unset entries match anything; the first
// matching value wins.
TEST(TypevaultSample, MatchingValueOfABitVector)
{
    const ASMMDB_ITYPE_A2B& a2b = block_type("lab").get_a2b();
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& mode = a2b.get_mapping(a2b.get_index(sym("mode")));  // "13" "43" "44"
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& power = a2b.get_mapping(a2b.get_index(sym("power")));  // "0" "3"
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& lut = a2b.get_mapping(a2b.get_index(sym("lut_mask")));
    struct CASE {
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* mapping;
        std::vector<bool> bits;
        std::int32_t expected;
    };
    const ASMMDB_ITYPE_A2B& hipi = block_type("hipi_ctl").get_a2b();  // "32" "41"
    const ASMMDB_ITYPE_A2B& gpr = block_type("gpr").get_a2b();  // "33" "43" "44": off, <DO NOT USE>, on
    // Traced for "mode": (1, 0) fails "13" at its first bit, which must read 0, and fits "43", so
    // the result is 1. (0, 1) fails "13" at the second bit and both other patterns at the first,
    // so it is -1. For "power", the unset first pattern fits 0 and 1 alike, so its second value is
    // not reached although "3" would also fit a 0.
    for (const CASE& c : std::vector<CASE>{
             {&mode, {false, false}, 0},
             {&mode, {true, false}, 1},
             {&mode, {true, true}, 2},
             {&mode, {false, true}, -1},
             {&mode, {false}, -1},  // another length
             {&power, {true}, 0},   // unset matches anything
             {&power, {false}, 0},
             {&hipi.get_mapping(0), {false, true}, 0},
             {&hipi.get_mapping(0), {true, false}, 1},
             {&hipi.get_mapping(0), {true, true}, -1},
             {&lut, std::vector<bool>(8, true), -1},  // a bit vector has no values
             {&gpr.get_mapping(0), {true, false}, 1},
             {&gpr.get_mapping(0), {false, true}, -1},
         }) {
        // All cases share one expectation line, so the trace adds the attribute and the vector's
        // length to a failure message.
        SCOPED_TRACE(testing::Message() << text(c.mapping->get_name()) << " " << c.bits.size());
        EXPECT_EQ(c.mapping->get_matching_value(c.bits), c.expected);
    }
}

TEST(TypevaultSample, SectorLayoutOfTheDevice)
{
    const ASMMDB_ITYPE_DEVICE& d = vx100_device();
    const ASMMDB_ITYPE_SECTOR_LAYOUT& lay = d.get_sector_layout();
    EXPECT_EQ(lay.get_kinds(), (std::vector<std::uint32_t>{IASMMDB::CORE, IASMMDB::HSSI, IASMMDB::IO, IASMMDB::AIB,
                                                           IASMMDB::UIB, IASMMDB::GPIO, IASMMDB::PIO, IASMMDB::HNOC,
                                                           IASMMDB::PCTRL}));
    EXPECT_EQ(lay.get_dimensions(IASMMDB::CORE), (std::uint64_t(2) << 32) | 2u);
    // Two 32-bit counts are packed into one 64-bit value; IO has 2 in the upper half and 1 in the
    // lower. The cast has to come before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ(lay.get_dimensions(IASMMDB::IO), (std::uint64_t(2) << 32) | 1u);
    EXPECT_EQ(lay.get_dimensions(IASMMDB::SDM), 0u);
    EXPECT_EQ(names(lay.get_druvels(IASMMDB::HSSI, 0, 0)), (std::vector<std::string>{"ftile", "etile"}));
    // An occupied cell without druvels gives a list holding one null symbol, while an empty cell
    // gives an empty list. Callers must keep the two apart, because only the first has a sector.
    EXPECT_EQ(lay.get_druvels(IASMMDB::CORE, 0, 0), std::vector<ASMMDB_SYMBOL>{ASMMDB_SYMBOL()});
    EXPECT_TRUE(lay.get_druvels(IASMMDB::UIB, 0, 0).empty());  // an empty cell
    // Coordinates outside the grid behave like an empty cell and do not throw.
    EXPECT_TRUE(lay.get_druvels(IASMMDB::CORE, 5, 0).empty());
    std::int32_t ti = lay.get_sector_type_index(IASMMDB::HSSI, 0, 0, sym("etile"));
    EXPECT_EQ(lay.get_sector_type(ti).get_name(), sym("hssi_etile"));
    EXPECT_EQ(lay.get_uid(IASMMDB::HSSI, 0, 0, sym("etile")), sym("HSSI_0_0_etile"));
    EXPECT_EQ(lay.get_sector_type_index(IASMMDB::UIB, 0, 0, ASMMDB_SYMBOL()), -1);
    // The -1 returned for an empty cell is not a usable index, so it must be checked before it is
    // passed on.
    EXPECT_THROW(lay.get_sector_type(-1), std::out_of_range);

    // Type sectors: druvel 0 finds a cell's only sector, not one of two.
    EXPECT_EQ(type_sector(IASMMDB::CORE, 0, 1)->get_name(), sym("core"));
    EXPECT_EQ(type_sector(IASMMDB::CORE, 1, 1)->get_name(), sym("core_hipi"));
    EXPECT_EQ(type_sector(IASMMDB::HSSI, 1, 0)->get_name(), sym("hssi_ftile"));
    // Two druvels share this cell, so asking without naming one is ambiguous and gives null; the
    // cell at (1,0) has a single sector and can be asked either way.
    EXPECT_EQ(type_sector(IASMMDB::HSSI, 0, 0), nullptr);
    EXPECT_EQ(type_sector(IASMMDB::HSSI, 0, 0, "etile")->get_name(), sym("hssi_etile"));
    // The form with two coordinates looks among the core sectors and returns the same object as
    // the general lookup.
    EXPECT_EQ(d.get_sector_types().get_type_sector(1, 0), type_sector(IASMMDB::CORE, 1, 0));
    EXPECT_EQ(d.get_druvel_index("N/A"), 0);
    // Index 0 stands for "N/A", and other names must be turned into an index first. An unknown
    // name gives -1.
    EXPECT_EQ(d.get_type_sector_by_index(IASMMDB::HSSI, 0, 0, d.get_druvel_index("etile")),
              type_sector(IASMMDB::HSSI, 0, 0, "etile"));
    EXPECT_EQ(d.get_druvel_index("ztile"), -1);

    // Sector instances of a sector type and the instance uids of their blocks.
    std::int32_t core = d.get_sector_types().get_index(sym("core"));
    const auto& ids = d.get_sector_ids(core);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(text(ids[1]), "CORE_1_0");
    const ASMMDB_TYPE_PBLOCKS& pbs = type_sector(IASMMDB::CORE, 1, 0)->get_pblocks();
    // The type sector's uid is translated into that of the given instance. Uid and block index
    // must belong together: index 2 gives CORE_1_0.lab_2, while index 3 with the same uid gives
    // the null symbol.
    EXPECT_EQ(d.get_instance_uid(ids[1], pbs.get_pblock(2).get_uid(), 2), sym("CORE_1_0.lab_2"));
    EXPECT_EQ(d.get_instance_uid(ids[1], pbs.get_pblock(2).get_uid(), 3), 0u);
    // This marker is shared by excluded blocks, so it comes back unchanged instead of getting an
    // instance prefix.
    EXPECT_EQ(d.get_instance_uid(ids[1], sym("<DO NOT USE>"), 9), sym("<DO NOT USE>"));
    // A global_uids sector type placed twice: one uid names a block in both.
    const auto& gpio = d.get_sector_ids(d.get_sector_types().get_index(sym("gpio_gpr")));
    ASSERT_EQ(gpio.size(), 2u);
    EXPECT_EQ(text(gpio[0]) + " " + text(gpio[1]), "GPIO_0_0 GPIO_1_0");
    for (const ASMMDB_TYPE_SECTOR_ID& id : gpio) EXPECT_EQ(d.get_instance_uid(id, sym("gpr_g"), 0), sym("gpr_g"));
    // The caller owns the created id, so it is put into a unique_ptr at once. Its name is the
    // sector kind alone, and the coordinates appear only when it is printed.
    std::unique_ptr<ASMMDB_ITYPE_SECTOR_ID> made(d.create_sector_id(IASMMDB::PCTRL, 0, 0));
    EXPECT_EQ(made->get_name(), "PCTRL");
    EXPECT_EQ(text(*made), "PCTRL_0_0");
}

TEST(TypevaultSample, PlacementsAndPhysicalBlocks)
{
    const ASMMDB_ITYPE_DEVICE& d = vx100_device();
    ASMMDB_TYPE_PLACEMENT p;
    // An ASSERT, because the fields of p carry a result only when the lookup succeeds.
    ASSERT_TRUE(d.get_placement(sym("HSSI_0_0_etile.xcvr"), p));
    EXPECT_EQ(p.sector_type, IASMMDB::HSSI);
    EXPECT_EQ(p.x0, 0u);
    EXPECT_EQ(p.x1, 0u);
    EXPECT_EQ(p.druvel, sym("etile"));
    EXPECT_STREQ(p.sector_type_name, "HSSI");
    EXPECT_EQ(p.sector_uid, sym("HSSI_0_0_etile"));
    // A block type's name is no instance, and the marker for excluded blocks names no particular
    // place, so neither has a placement.
    EXPECT_FALSE(d.get_placement(sym("lab"), p));
    EXPECT_FALSE(d.get_placement(sym("<DO NOT USE>"), p));
    EXPECT_EQ(text(*d.get_sector_id(sym("CORE_1_1.hipi_0"))), "CORE_1_1");

    // A uid at two physical blocks; an unknown uid is the list {-1}.
    const ASMMDB_ITYPE_SECTOR& core = *type_sector(IASMMDB::CORE, 0, 1);
    const ASMMDB_TYPE_PBLOCKS& pbs = core.get_pblocks();
    EXPECT_EQ(pbs.get_indices(sym("CORE_0_1.dsp_0")), (std::vector<std::int32_t>{6, 7}));
    // CORE_0_1 and CORE_1_0 are of the same sector type and share this block list, so the uid of
    // either instance finds the same indices.
    EXPECT_EQ(pbs.get_indices(sym("CORE_1_0.dsp_0")), (std::vector<std::int32_t>{6, 7}));
    // hipi_0 belongs to the other core sector type. "Not found" is a list with the single entry
    // -1, so testing for an empty list would miss it.
    EXPECT_EQ(pbs.get_indices(sym("CORE_0_0.hipi_0")), std::vector<std::int32_t>{-1});
    EXPECT_EQ(pbs.get_indices(ASMMDB_SYMBOL(0xFFFFFFu)), std::vector<std::int32_t>{-1});
    const ASMMDB_TYPE_PBLOCK& m20k = pbs.get_pblock(4);
    EXPECT_EQ(m20k.get_type(), sym("m20k"));
    // The index refers to the factory's block types, which saves a search by name.
    EXPECT_EQ(m20k.get_type_index(), vx100().get_block_types().get_index(sym("m20k")));
    // Bit n of the mask stands for namespace n, so the mask is tested with 1 shifted by the
    // namespace number.
    EXPECT_EQ(m20k.get_nspace_mask(), (1u << IASMMDB::CRAM) | (1u << IASMMDB::ERAM));
    EXPECT_TRUE(pbs.get_pblock(9).get_uid() == sym("<DO NOT USE>") && pbs.get_pblock(9).is_excluded());
    EXPECT_THROW(pbs.get_pblock(pbs.get_count()), std::out_of_range);
    // The m20k_1 of a HIPI core sector lacks ERAM: its init bits have no position.
    const ASMMDB_TYPE_PBLOCK& m20k1 = type_sector(IASMMDB::CORE, 0, 0)->get_pblocks().get_pblock(5);
    EXPECT_EQ(m20k1.get_nspace_mask(), 1u << IASMMDB::CRAM);
    // Positions keep the index of the block type's addressable bits. A missing namespace leaves an
    // invalid entry in its place instead of moving the later ones up.
    EXPECT_FALSE(m20k1.get_position(2).is_valid());
    EXPECT_TRUE(m20k1.get_position(0).is_valid());

    // Positions of a physical block's addressable bits: lab_2 of a core
    // sector lives at CRAM addresses 24.. and data bits 0..3.
    const ASMMDB_TYPE_PBLOCK& lab2 = pbs.get_pblock(2);
    const ASMMDB_ITYPE_ABITS& abits = block_type("lab").get_abits();
    std::uint32_t u = static_cast<std::uint32_t>(abits.get_index(sym("lut3")));
    // Block-relative (1, 7) becomes data bit 1 and address 24 + 7 = 31; the last argument is the
    // sector's CRAM address width, 64.
    EXPECT_EQ(lab2.get_position(core, abits.get_abit(u), u), ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 24 + 7, 1, 64));
    // The same position is reached from the ids of the instance uid and the bit name, or directly
    // from the bit's index.
    EXPECT_EQ(core.get_position(sym("CORE_0_1.lab_2").get_id(), sym("lut3").get_id()), lab2.get_position(u));
    // dsp_en exists in the database but is no bit of a lab, so the result is an invalid position
    // and not an error.
    EXPECT_FALSE(core.get_position(sym("CORE_0_1.lab_2").get_id(), sym("dsp_en").get_id()).is_valid());
    EXPECT_EQ(core.get_position(1, 2), ASMMDB_TYPE_DPOS::invalid());
    EXPECT_EQ(ASMMDB_TYPE_DPOS::invalid().value(), 18u);
}

TEST(TypevaultSample, HardNocOffsetsAndHashNamespaces)
{
    // What the programming-sequence step computes: the AVMM2/AXI4LITE layout
    // offset of a hard-NoC block in the HNOC sectors at (0,0) and (1,0).
    const ASMMDB_ITYPE_DEVICE& d = vx100_device();
    // Gives one offset for each of the two sectors: that of the first block of the wanted type
    // which also has the namespace, or -1 if there is none. A block of the right type without the
    // namespace is passed over and the search goes on.
    auto offsets = [&](const char* block, std::uint32_t ns) {
        std::vector<int> out;
        for (std::uint32_t x = 0; x < 2; ++x) {
            const ASMMDB_TYPE_PBLOCKS& pbs = d.get_type_sector(IASMMDB::HNOC, x, 0, ASMMDB_SYMBOL())->get_pblocks();
            int found = -1;
            for (std::uint32_t i = 0; i < pbs.get_count(); ++i) {
                const ASMMDB_TYPE_PBLOCK& p = pbs.get_pblock(i);
                if (p.get_type() != sym(block)) continue;
                // The mask is tested before the layout is read, because a missing namespace still
                // returns a layout, with offset -1 and length 0.
                if (p.get_nspace_mask() & (1u << ns)) {
                    found = p.get_layout(ns).offset;
                    break;
                }
            }
            out.push_back(found);
        }
        return out;
    };
    EXPECT_EQ(offsets("nocjq8_hps_fn", IASMMDB::AVMM2), (std::vector<int>{0, 0}));
    // The same block type can sit at different offsets in the two sectors, 20 and 4 here, so an
    // offset must not be carried over from one sector to another.
    EXPECT_EQ(offsets("nocssmpll", IASMMDB::AVMM2), (std::vector<int>{20, 4}));
    EXPECT_EQ(offsets("nocjq8_sdm_pln", IASMMDB::AVMM2), (std::vector<int>{4, -1}));   // absent at the top
    EXPECT_EQ(offsets("nocjq8_io96b1_fn", IASMMDB::AXI4LITE), (std::vector<int>{4, -1}));  // lacks the namespace
    EXPECT_EQ(offsets("nocjq8_io96b3_fn", IASMMDB::AXI4LITE), (std::vector<int>{12, 0}));
    const ASMMDB_TYPE_PBLOCK& hps = d.get_type_sector(IASMMDB::HNOC, 1, 0, ASMMDB_SYMBOL())->get_pblocks().get_pblock(0);
    // The pair is offset and length. This block starts at 0 and is 4 long.
    EXPECT_EQ(hps.get_layout(IASMMDB::AVMM2), (ASMMDB_TYPE_LAYOUT{0, 4}));
    EXPECT_EQ(hps.get_layout(IASMMDB::AXI4LITE), (ASMMDB_TYPE_LAYOUT{-1, 0}));
    // The layout holds every bit of the block: 4 bytes x length from 4 x offset.
    for (const ASMMDB_TYPE_DPOS& pos : hps.get_positions()) {
        EXPECT_GE(pos.get_position() / 32, 0u);
        // Positions count bits, so dividing by 32 gives the word: bit 127 is in word 3, the last
        // one allowed by a length of 4, and bit 128 would fail.
        EXPECT_LT(pos.get_position() / 32, 4u);
    }
    // PCTRL at (0,0) with BEADBUS and AVMM2; UIB at (1,0).
    const ASMMDB_ITYPE_SECTOR& pctrl = *type_sector(IASMMDB::PCTRL, 0, 0);
    EXPECT_EQ(pctrl.get_nspace(IASMMDB::BEADBUS).get_size(), 1u);
    EXPECT_EQ(pctrl.get_nspace(IASMMDB::AVMM2).get_size(), 2u);
    EXPECT_NE(type_sector(IASMMDB::UIB, 1, 0), nullptr);
    EXPECT_NE(type_sector(IASMMDB::AIB, 1, 0), nullptr);
    EXPECT_NE(type_sector(IASMMDB::PIO, 0, 0), nullptr);
}

TEST(TypevaultSample, CramAddressDecoding)
{
    // Row 0, column 1, CRAM (bdata, badd): the owner and the bit name.
    const ASMMDB_ITYPE_SECTOR& core = *type_sector(IASMMDB::CORE, 0, 1);
    const ASMMDB_TYPE_NSPACE& cram = core.get_nspace(IASMMDB::CRAM);
    EXPECT_EQ(cram.get_data_width(), 16u);
    EXPECT_EQ(cram.get_add_width(), 64u);
    // lab_1 starts at address 12 and lut2 is at address 6 inside a lab, so the sector address is
    // 18, on data bit 1.
    ASMMDB_TYPE_DPOS pos = core.get_position_2d(IASMMDB::CRAM, 1, 12 + 6);  // lab_1's lut2
    EXPECT_EQ(core.get_pblocks().get_owner(pos), 1);
    EXPECT_EQ(core.get_bit_at(pos), sym("lut2"));
    // Ownership follows the block's whole rectangle, so a position can have an owner and still
    // hold no bit. Both lookups are needed to tell used from spare.
    ASMMDB_TYPE_DPOS spare = core.get_position_2d(IASMMDB::CRAM, 2, 12 + 6);  // inside lab_1, no bit there
    EXPECT_EQ(core.get_pblocks().get_owner(spare), 1);
    EXPECT_EQ(core.get_bit_at(spare), 0u);
    ASMMDB_TYPE_DPOS free = core.get_position_2d(IASMMDB::CRAM, 9, 3);  // no block
    EXPECT_EQ(core.get_pblocks().get_owner(free), -1);
    EXPECT_EQ(core.get_bit_at(free), 0u);
    // The data width is 16, so 15 is the last data bit. Out-of-range coordinates give an invalid
    // position, and asking for the owner of one gives -1.
    EXPECT_FALSE(core.get_position_2d(IASMMDB::CRAM, 16, 0).is_valid());
    EXPECT_FALSE(core.get_position_2d(IASMMDB::HIPI, 0, 0).is_valid());  // a core sector without HIPI
    EXPECT_TRUE(type_sector(IASMMDB::CORE, 0, 0)->get_position_2d(IASMMDB::HIPI, 0, 0).is_valid());
    EXPECT_EQ(core.get_pblocks().get_owner(ASMMDB_TYPE_DPOS::invalid()), -1);
    // One-dimensional: OPTION bit 33 is opt_0's opt_v1.
    ASMMDB_TYPE_DPOS opt = core.get_position_1d(IASMMDB::OPTION, 33);
    EXPECT_EQ(core.get_bit_at(opt), sym("opt_v1"));
    EXPECT_EQ(core.get_pblocks().get_owner(core.get_position_1d(IASMMDB::OPTION, 40)), -1);
    EXPECT_FALSE(core.get_position_1d(IASMMDB::OPTION, 64).is_valid());
    // CRAM has two dimensions, so a single coordinate gives an invalid position. Unlike the
    // address getters, this call raises no internal error for the wrong form.
    EXPECT_FALSE(core.get_position_1d(IASMMDB::CRAM, 0).is_valid());
}

TEST(TypevaultSample, NameConversionLogAndPrinters)
{
    // The result is dropped on purpose: the call makes sure the sample database is loaded before
    // its names are converted.
    vx100();
    const ASMMDB_ITYPE_NAME_CONVERT& nc = *asmmdb_get_name_convert();
    // Upper case is not the whole rule: lut_mask also gets its block type as a prefix, while mode
    // becomes plain MODE. The way back therefore needs the block type as well.
    EXPECT_EQ(nc.to_flat_name("lab", "lut_mask"), "LAB__LUT_MASK");
    EXPECT_EQ(nc.to_bitmodel_name("lab", "LAB__LUT_MASK"), "lut_mask");
    EXPECT_EQ(nc.to_flat_name("lab", "mode"), "MODE");
    EXPECT_EQ(nc.to_bitmodel_name("m20k", "RAM_MODE"), "ram_mode");

    std::ostringstream log;
    asmmdb_get_iasmmdb()->set_log(&log);
    asmmdb_get_iasmmdb()->write_line("Warning: one\n");
    asmmdb_get_iasmmdb()->get_log() << sym("lab") << "\n";
    // The log is a local stream and the object that points to it outlives this test, so it must be
    // detached before the stream is destroyed.
    asmmdb_get_iasmmdb()->set_log(nullptr);
    EXPECT_EQ(log.str(), "Warning: one\nlab\n");

    EXPECT_EQ(text(sym("bypass")), "bypass");
    EXPECT_EQ(text(ASMMDB_SYMBOL()), "<NULL>");
    EXPECT_EQ(text(IASMMDB::BIT_WEAK_1), "BIT_WEAK_1");
    // A value without a name is printed as its type and number, so bad data stays readable in a
    // log.
    EXPECT_EQ(text(static_cast<IASMMDB::BIT_VALUE>(7)), "BIT_VALUE(7)");
    EXPECT_EQ(text(ASMMDB_TYPE_DPOS::make(IASMMDB::ERAM, 17)), "ERAM[17]");
    EXPECT_EQ(text(ASMMDB_TYPE_NSPACE(IASMMDB::AXI4LITE)), "AXI4LITE");
    // The druvel follows the coordinates after a colon; an id without one, such as CORE_1_0, ends
    // at the coordinates.
    EXPECT_EQ(text(ASMMDB_TYPE_SECTOR_ID(IASMMDB::HSSI, 1, 0, sym("ftile"))), "HSSI_1_0:ftile");
    EXPECT_EQ(text(ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_FINAL), "POF_STATUS_FINAL");
    EXPECT_EQ(text(POF_SECTOR::HNOC_SSMPLL), "HNOC_SSMPLL");
    EXPECT_EQ(text(static_cast<POF_SECTOR_TYPE>(21)), "POF_SECTOR_TYPE(21)");
    EXPECT_STREQ(asmmdb_sector_type_name(IASMMDB::HNOC_SSMPLL), "HNOC_SSMPLL");
    // The plain name function has a fixed text for unknown numbers, so the number itself is lost,
    // unlike in the printer above.
    EXPECT_STREQ(asmmdb_sector_type_name(21), "<UNDEFINED>");
    EXPECT_EQ(asmmdb_sector_type_of("PCTRL"), IASMMDB::PCTRL);
    // Sector type names must match in case, unlike device and part names, and an unknown one gives
    // -1.
    EXPECT_EQ(asmmdb_sector_type_of("pctrl"), -1);
}
