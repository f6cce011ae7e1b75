// The block-type table, the sector listing (absent hard-IP tiles, the
// family whose fitter names its core sector "CB_0_0", the entries of one
// bit-model sector as one item) and the bit model's view of one instance's
// fitter attributes.
#include "bitforge/asm2_dbcm.h"
#include "dbcm_fixture.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <type_traits>

namespace {

bool debug_line(const std::string& text)
{
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 2 && r.text == text) return true;
    return false;
}

// The only device type of a sample database.
const ASMMDB_ITYPE_DEVICE& device_of(const ASMMDB_ITYPE_FACTORY& f) { return f.get_device_types().get_device(0); }

// The listing as "<index>:<uid name>[+<merged index>...]" items.
std::vector<std::string> listing(const ASM2_DBCM& dbcm, const ASMMDB_ITYPE_FACTORY& f)
{
    std::vector<std::string> out;
    for (const ASM2_DBCM::SECTOR_ID_AND_UID& item : dbcm.get_sectors(device_of(f))) {
        std::string text = std::to_string(item.sector_id) + ":" + f.get_symbols()->get_name(ASMMDB_SYMBOL(item.uid));
        for (std::int32_t more : item.more_sector_ids) text += "+" + std::to_string(more);
        out.push_back(text);
    }
    return out;
}

class Dbcm : public SampleDeviceDatabase {
protected:
    void SetUp() override
    {
        SampleDeviceDatabase::SetUp();
        design = load_design("varlo_sample.design");
    }
    std::unique_ptr<DBCM_DESIGN> design;
};

TEST_F(Dbcm, TableHoldsTheBlockTypesWithIntents)
{
    msg_clear_recorded();
    ASM2_DBCM dbcm(&design->chip, &vx100());
    std::vector<std::string> types;
    for (const auto& [id, info] : dbcm.get_block_types()) types.emplace_back(VSYM(id).cname());
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"dsp", "ftile_hip", "hipi_ctl", "io_bank", "lab", "lnd", "m20k",
                                               "opt_ctl", "pctrl_ctl", "prc"}));
    EXPECT_TRUE(debug_line("Missing DBCM INTENT for nocjq8_hps_fn"));
    EXPECT_TRUE(debug_line("Missing DBCM INTENT for etile_hip"));
    EXPECT_FALSE(dbcm.find_block_type(bcm("nocjq8_hps_fn")));

    // The database's order (mode, power, clk_inv, lut_mask) mapped onto the
    // intent's (mode, power, lut_mask, clk_inv) by flat name.
    const ASM2_DBCM::BLOCK_TYPE_INFO* lab = dbcm.find_block_type(bcm("lab"));
    ASSERT_TRUE(lab);
    EXPECT_EQ(lab->m_attribute_index, (std::vector<std::int32_t>{0, 1, 3, 2}));
    EXPECT_EQ(lab->m_block_type, vx100().get_block_types().find(db_sym(vx100(), "lab")));
    ASSERT_EQ(lab->m_enum_maps.size(), 4u);
    EXPECT_TRUE(lab->m_enum_maps[3].empty());
    const auto& mode = lab->m_enum_maps[0];
    ASSERT_EQ(mode.size(), 3u);
    EXPECT_TRUE(std::is_sorted(mode.begin(), mode.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    // Enumeration lookups: each fitter value to the database's, none for a
    // value the attribute lacks.
    for (const char* v : {"off", "on", "bypass"}) EXPECT_EQ(lab->find_enum(0, bcm(v)), db_sym(vx100(), v)) << v;
    EXPECT_TRUE(lab->find_enum(0, bcm("low")).is_null());
    EXPECT_EQ(lab->find_enum(1, bcm("low")), db_sym(vx100(), "low"));

    // The slot arrays answer as the sorted lists do, for every value and
    // for the ids beside each (inside and outside an attribute's range).
    bool any_slots = false;
    for (const auto& [id, info] : dbcm.get_block_types()) {
        ASSERT_EQ(info.m_enum_ranges.size(), info.m_enum_maps.size());
        for (std::uint32_t k = 0; k < info.m_enum_maps.size(); ++k) {
            any_slots = any_slots || info.m_enum_ranges[k].count != 0;
            for (const auto& [value_id, value] : info.m_enum_maps[k]) {
                EXPECT_EQ(info.find_enum(k, VSYM(value_id)), value);
                for (std::uint32_t beside : {value_id - 1, value_id + 1}) {
                    const auto& map = info.m_enum_maps[k];
                    auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == beside; });
                    EXPECT_EQ(info.find_enum(k, VSYM(beside)), it == map.end() ? ASMMDB_SYMBOL() : it->second);
                }
            }
        }
    }
    EXPECT_TRUE(any_slots);
}

TEST_F(Dbcm, UnknownFlatNameStopsTheConstruction)
{
    auto other = parse_design(R"(
        device: "VX100"
        intent { name: "dsp" attribute { name: "dsp_mode" value { name: "off" } } }
        intent { name: "lab" attribute { name: "mode" flat_name: "MODE" value { name: "off" } } })");
    EXPECT_INTERNAL_ERROR(ASM2_DBCM(&other->chip, &vx100()), "Unknown flat name POWER for block lab");
}

TEST_F(Dbcm, SectorsOfTheSample)
{
    msg_clear_recorded();
    ASM2_DBCM dbcm(&design->chip, &vx100());
    const std::vector<std::string> all{"0:CORE_0_0", "1:CORE_0_1",       "2:CORE_1_0", "3:CORE_1_1",
                                       "4:HSSI_0_0_ftile", "5:HSSI_1_0_ftile", "6:IO_0_0",   "7:PCTRL_0_0"};
    // Absent tiles are assembled by default.
    EXPECT_EQ(listing(dbcm, vx100()), all);
    EXPECT_TRUE(debug_line("DBCM Sector 0 = CORE_0_0 (core_hipi)"));
    EXPECT_TRUE(debug_line("DBCM Sector 5 = HSSI_1_0_ftile (hssi_ftile)"));

    // Read at every call: off skips the tile whose instance is not present.
    cfg_set_value("asm2_hssi_assemble_absent_tile", "off");
    std::vector<std::string> present = all;
    present.erase(present.begin() + 5);
    EXPECT_EQ(listing(dbcm, vx100()), present);
    cfg_set_value("asm2_hssi_assemble_absent_tile", "on");
    EXPECT_EQ(listing(dbcm, vx100()), all);
}

TEST_F(Dbcm, HssiTilesWithoutPresenceAreAbsent)
{
    cfg_set_value("asm2_hssi_assemble_absent_tile", "off");
    auto other = parse_design(R"(
        device: "VX100"
        intents_from: "varlo_intents.design"
        instance { name: "HSSI_0_0_ftile.xcvr" type: "ftile_hip" attr { name: "rate" sym: "r10g" } }
        instance { name: "HSSI_1_0_ftile.xcvr" type: "ftile_hip" attr { name: "is_present" sym: "TRUE" } }
        sector { name: "HSSI_0_0_ftile" instance: "HSSI_0_0_ftile.xcvr" }
        sector { name: "HSSI_0_0_etile" }
        sector { name: "HSSI_1_0_ftile" instance: "HSSI_1_0_ftile.xcvr" }
        sector { name: "NOT_A_SECTOR" }
        sector { name: "CORE_0_0" })");
    ASM2_DBCM dbcm(&other->chip, &vx100());
    // A tile whose instance has no "is_present", a tile sector without
    // instances and a sector the database does not know are not listed.
    EXPECT_EQ(listing(dbcm, vx100()), (std::vector<std::string>{"2:HSSI_1_0_ftile", "4:CORE_0_0"}));
}

TEST_F(Dbcm, CoreSectorNamedCbInTheFamilyOfValue44)
{
    const char* const kCbOnly = R"(device: "WY10" sector { name: "CB_0_0" } sector { name: "CB_0_1" })";
    auto cb = parse_design(kCbOnly);
    ASM2_DBCM wy(&cb->chip, &wy10());
    EXPECT_EQ(asm2_device_family("WY10"), 44);
    EXPECT_EQ(listing(wy, wy10()), std::vector<std::string>{"0:CORE_0_0"});

    // Another family lists no "CB_0_0".
    auto varlo = parse_design(R"(device: "VX100" sector { name: "CB_0_0" } sector { name: "CORE_0_1" })");
    ASM2_DBCM vx(&varlo->chip, &vx100());
    EXPECT_EQ(listing(vx, vx100()), std::vector<std::string>{"1:CORE_0_1"});
    // An unknown device has family 0.
    EXPECT_EQ(asm2_device_family("NO_SUCH_DEVICE"), 0);
}

TEST_F(Dbcm, EntriesOfOneBitModelSectorBecomeOneItem)
{
    // Entries that name one bit-model sector, by its uid, by the uid of a
    // block instance it places, or as "CB_0_0" in the family of value 44,
    // are one item (the sector's uid) that takes their instance sets in
    // listing order, whichever comes first.
    struct CASE {
        const char* device;
        const char* sectors;
        std::vector<std::string> listing;
        std::string instances;  // per item, "|" between items
    } cases[] = {
        {"WY10", R"(sector { name: "OTHER" } sector { name: "CB_0_0" instance: "A" }
                    sector { name: "CORE_0_0" instance: "B" })",
         {"1:CORE_0_0+2"}, "A B"},
        {"WY10", R"(sector { name: "OTHER" } sector { name: "CORE_0_0" instance: "A" }
                    sector { name: "CB_0_0" instance: "B" })",
         {"1:CORE_0_0+2"}, "A B"},
        {"WY10", R"(sector { name: "CORE_0_0.lab_0" instance: "A" } sector { name: "CB_0_0" instance: "B" })",
         {"0:CORE_0_0+1"}, "A B"},
        {"VX100", R"(sector { name: "CORE_0_0" instance: "A" } sector { name: "CORE_0_0.lab_1" instance: "B" }
                     sector { name: "CORE_0_1" instance: "C" } sector { name: "CORE_0_0.m20k_0" instance: "D" })",
         {"0:CORE_0_0+1+3", "2:CORE_0_1"}, "A B D|C"},
        {"VX100", R"(sector { name: "CORE_1_1.lab_3" instance: "A" } sector { name: "CORE_1_1.lab_0" instance: "B" }
                     sector { name: "CORE_1_1" instance: "C" })",
         {"0:CORE_1_1+1+2"}, "A B C"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.sectors);
        const ASMMDB_ITYPE_FACTORY& f = std::string(c.device) == "WY10" ? wy10() : vx100();
        auto chip = parse_design(std::string("device: \"") + c.device + R"("
            instance { name: "A" type: "lab" } instance { name: "B" type: "lab" }
            instance { name: "C" type: "lab" } instance { name: "D" type: "lab" })" + c.sectors);
        ASM2_DBCM dbcm(&chip->chip, &f);
        const ASMMDB_ITYPE_DEVICE& device = device_of(f);
        const std::vector<ASM2_DBCM::SECTOR_ID_AND_UID> items = dbcm.get_sectors(device);
        EXPECT_EQ(listing(dbcm, f), c.listing);
        // No two items write one bit-model sector.
        std::set<std::uint32_t> sectors;
        for (const ASM2_DBCM::SECTOR_ID_AND_UID& item : items) {
            ASMMDB_TYPE_PLACEMENT place;
            ASSERT_TRUE(device.get_placement(ASMMDB_SYMBOL(item.uid), place));
            EXPECT_TRUE(sectors.insert(place.sector_uid.get_id()).second)
                << f.get_symbols()->get_name(place.sector_uid) << " in two items";
        }
        std::string instances;
        for (const ASM2_DBCM::SECTOR_ID_AND_UID& item : items) {
            if (!instances.empty()) instances += "|";
            std::string names;
            item.for_each_sector([&](std::int32_t s) {
                for (VSYM name : chip->chip.get_sector(s).get_instances())
                    names += (names.empty() ? "" : " ") + std::string(name.cname());
            });
            instances += names;
        }
        EXPECT_EQ(instances, c.instances);
    }
}

TEST_F(Dbcm, FillAttributesReadsTheFittersValues)
{
    ASM2_DBCM dbcm(&design->chip, &vx100());
    ASM2_DBCM_ATTRIBUTES a;
    const std::uint32_t mode = attribute_index(vx100(), "lab", "mode");
    const std::uint32_t power = attribute_index(vx100(), "lab", "power");
    const std::uint32_t mask = attribute_index(vx100(), "lab", "lut_mask");

    dbcm.fill_attributes(a, bcm("CORE_0_0.lab_1"));
    ASSERT_TRUE(a.get_block_type_info());
    EXPECT_EQ(&a.get_type(), &vx100().get_block_types().find(db_sym(vx100(), "lab"))->get_attributes());
    EXPECT_EQ(a.get_uid(), db_sym(vx100(), "CORE_0_0.lab_1"));
    EXPECT_EQ(a.get_enum_value(mode), db_sym(vx100(), "off"));
    EXPECT_EQ(a.get_enum_value(power), db_sym(vx100(), "low"));
    EXPECT_FALSE(a.is_symbol_used(power));
    EXPECT_EQ(dbcm_bits_text(a.get_direct_attribute_value(mask)), "00001111");
    EXPECT_EQ(dbcm_bits_text(a.get_bitvec_used_mask(mask)), "00001111");
    EXPECT_TRUE(a.is_attribute_defined(mode));

    // The same type again: the flat instance moves to the next block.
    const DBCM_FLAT_INSTANCE* flat = &a.get_flat_instance();
    dbcm.fill_attributes(a, bcm("CORE_0_0.lab_0"));
    EXPECT_EQ(&a.get_flat_instance(), flat);
    EXPECT_EQ(a.get_flat_instance().get_uid(), bcm("CORE_0_0.lab_0"));
    EXPECT_EQ(a.get_enum_value(mode), db_sym(vx100(), "on"));
    EXPECT_TRUE(a.get_bitvec_used_mask(mask).empty());

    // Another type takes its own entry.
    dbcm.fill_attributes(a, bcm("CORE_0_0.m20k_0"));
    EXPECT_EQ(a.get_held_type(), bcm("m20k"));
    EXPECT_EQ(a.get_enum_value(attribute_index(vx100(), "m20k", "ram_mode")), db_sym(vx100(), "dp"));

    // Not offered, and indexes outside the block type.
    EXPECT_INTERNAL_ERROR(a.set_enum_value(0, db_sym(vx100(), "sp")), "Not available");
    EXPECT_INTERNAL_ERROR(a.set_bitvec_value(1, VTL_BOOL_VECTOR(16)), "Not available");
    try {
        a.get_direct_attribute_value(2);
        ADD_FAILURE() << "index 2 of m20k";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
}

// Every enumeration and bit vector of every block of the listed sectors,
// as text, read through one attributes object.
std::string read_all(const ASM2_DBCM& dbcm, const std::vector<ASM2_DBCM::SECTOR_ID_AND_UID>& items)
{
    std::string out;
    ASM2_DBCM_ATTRIBUTES a;
    for (const auto& item : items)
        item.for_each_sector([&](std::int32_t s) {
            for (VSYM name : dbcm.get_chip().get_sector(s).get_instances()) {
                dbcm.fill_attributes(a, name);
                if (!a.get_block_type_info()) continue;
                for (std::uint32_t i = 0; i < a.get_type().get_count(); ++i)
                    out += a.get_type().get_attribute(i).get_value_type().get_kind() == ASMMDB_ITYPE_VALUE::ENUMERATION
                               ? std::string(dbcm.get_symbols()->get_name(a.get_enum_value(i))) + " "
                               : dbcm_bits_text(a.get_direct_attribute_value(i)) + " ";
            }
        });
    return out;
}

TEST_F(Dbcm, SectorTasksShareTheTable)
{
    ASM2_DBCM dbcm(&design->chip, &vx100());
    const std::vector<ASM2_DBCM::SECTOR_ID_AND_UID> items = dbcm.get_sectors(device_of(vx100()));
    const std::string serial = read_all(dbcm, items);
    EXPECT_NE(serial.find("on normal true 10101010 off low false 00001111"), std::string::npos) << serial;
    std::vector<std::string> results(4);
    std::vector<std::thread> tasks;
    for (std::string& r : results) tasks.emplace_back([&] { r = read_all(dbcm, items); });
    for (std::thread& t : tasks) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, serial);
}

// The table is a base class with virtual functions: a derived table
// deleted through it is destroyed whole.
static_assert(std::has_virtual_destructor_v<ASM2_DBCM>);

// A block enabled by no control.
class NO_LAB final : public ASM2_DBCM {
public:
    using ASM2_DBCM::ASM2_DBCM;
    bool is_block_type_enabled(ASMMDB_SYMBOL block_type) const override
    {
        return block_type != get_symbols()->get_symbol("lab");
    }
};

TEST_F(Dbcm, BlocksThatCannotBeAssembledHaveNoEntry)
{
    auto other = parse_design(R"(
        device: "VX100"
        intents_from: "varlo_intents.design"
        instance { name: "HNOC_0_0.nocjq8_hps_fn" type: "nocjq8_hps_fn" }
        instance { name: "CORE_0_0.lab_0" type: "lab" })");
    NO_LAB dbcm(&other->chip, &vx100());
    ASM2_DBCM_ATTRIBUTES a;
    // A type without intent, an instance the chip does not have, a type the
    // control disables.
    for (const char* name : {"HNOC_0_0.nocjq8_hps_fn", "CORE_1_1.lab_3", "CORE_0_0.lab_0"}) {
        dbcm.fill_attributes(a, bcm(name));
        EXPECT_EQ(a.get_block_type_info(), nullptr) << name;
        EXPECT_TRUE(a.get_held_type().is_null()) << name;
        EXPECT_EQ(a.get_uid(), db_sym(vx100(), name)) << name;
    }
}

TEST_F(Dbcm, EnumerationValuesTheDatabaseLacksOrTheFitterLeftOut)
{
    auto other = parse_design(R"(
        device: "VX100"
        intent {
          name: "dsp"
          attribute { name: "dsp_mode" flat_name: "DSP_MODE" value { name: "off" } value { name: "turbo" } }
        }
        instance { name: "CORE_0_1.dsp_0" type: "dsp" attr { name: "dsp_mode" sym: "turbo" } }
        instance { name: "CORE_1_0.dsp_0" type: "dsp" })");
    ASM2_DBCM dbcm(&other->chip, &vx100());
    ASM2_DBCM_ATTRIBUTES a;
    dbcm.fill_attributes(a, bcm("CORE_0_1.dsp_0"));
    EXPECT_INTERNAL_ERROR(a.get_enum_value(0), "Could not find enum for turbo");
    // No value and no default: the null symbol.
    dbcm.fill_attributes(a, bcm("CORE_1_0.dsp_0"));
    EXPECT_FALSE(a.is_attribute_defined(0));
    EXPECT_TRUE(a.get_enum_value(0).is_null());
}

}  // namespace
