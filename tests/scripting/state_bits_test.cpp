// The scripting state's bit access on open devices (positions, bits by
// position, name and address, namespace sizes, the commands on a block
// instance's sector) and the virtual sections, metadata and register
// configuration of a handle's SOF image.
#include "bitforge/asm2_device.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_state_vsections.h"
#include "scripting/section_bytes.h"
#include "sectionfile/pof_sectors.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using LIST = ASM2_ISCRIPTING0::LIST;
using POS = ASM2_ISCRIPTING0::DEVICE_POSITION;

// Looks through the messages recorded since the last msg_clear_recorded for an exact text, so a
// test that checks a repeated message has to clear the record first.
bool debug_line(const std::string& text)
{
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 2 && r.text == text) return true;
    return false;
}

// Gives the printed form of a position, a namespace name and a flat index such as "CRAM[68]",
// which is easier to compare than the packed number.
std::string text(POS position)
{
    std::ostringstream out;
    out << position;
    return out.str();
}

// The low five bits of a packed position hold its namespace number, 0 to 31; for AVMM2 that is 11.
std::uint64_t nspace_of(POS position) { return position.get_dpos() & 0x1F; }

// Reading a bit that was never written, or one without a valid position, fails with the text of
// this condition.
constexpr const char* kUndefinedBit = "asmm_sector.get_bit(ASMMDB_TYPE_DPOS(dpos.get_dpos()), bit) == true";

// Opens a fresh vx100f25a1 for each test. The state is reached through a global accessor, so
// handles have to be closed on both sides of a test.
class ScriptingBits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Handles left by an earlier test are closed before the sample database is registered, and
        // the device is opened last because it is looked up in that database.
        state().close_all();
        register_sample_ddb();
        msg_clear_recorded();
        h = state().open_part("vx100f25a1");
    }
    void TearDown() override
    {
        state().close_all();
        cfg_clear_all();
    }
    static ASM2_STATE& state() { return static_cast<ASM2_STATE&>(asm2_get_istate()); }

    ASM2_ISCRIPTING0::HANDLE h = 0;
    // The default symbol, passed to the sector forms, which take a symbol as their last argument.
    const ASMMDB_SYMBOL none{};
};

// ---------------------------------------------------------------- positions and sizes

TEST_F(ScriptingBits, PositionsComeFromTheSectorTypeAndPrintAsTheDatabaseDoes)
{
    // Core CRAM: 16 data bits x 64 addresses; flat = badd + bdata x 64.
    const POS p = state().get_position_2d(h, IASMMDB::CRAM, 1, 4);
    // Data bit 1 and address 4 give 4 + 1 x 64 = 68, the same number the routing form takes
    // directly.
    EXPECT_EQ(text(p), "CRAM[68]");
    EXPECT_EQ(state().get_routing_position(h, IASMMDB::CRAM, 0, 68).get_dpos(), p.get_dpos());
    EXPECT_EQ(text(state().get_position_1d(h, IASMMDB::OPTION, 5)), "OPTION[5]");
    // AVMM2 has 8 data bits x 32 addresses in this sector, so the flat index is 7 + 3 x 32 = 103.
    EXPECT_EQ(text(state().get_position_2d_in_sector(h, IASMMDB::PCTRL, 0, 0, IASMMDB::AVMM2, 3, 7, none)),
              "AVMM2[103]");
    // Outside, negative, another flag, a namespace the sector lacks.
    for (const POS q :
         {state().get_position_2d(h, IASMMDB::CRAM, 16, 0), state().get_position_2d(h, IASMMDB::CRAM, 0, 64),
          state().get_position_2d(h, IASMMDB::CRAM, -1, 0), state().get_position_1d(h, IASMMDB::OPTION, 64),
          state().get_routing_position(h, IASMMDB::CRAM, 1, 0), state().get_position_1d(h, IASMMDB::CFF, 0)})
        EXPECT_EQ(q.get_dpos(), POS::kInvalid);
    // 95 is 31 + 1 x 64, that is data bit 1 at address 31.
    EXPECT_EQ(text(state().get_bit_position(h, "CORE_0_1.lab_2", "lut3")), "CRAM[95]");
    // A bit that exists but has no position gives the invalid position; an unknown uid or bit name
    // is an error instead.
    EXPECT_EQ(state().get_bit_position(h, "CORE_0_0.m20k_1", "init3").get_dpos(), POS::kInvalid);
    EXPECT_INTERNAL_ERROR(state().get_bit_position(h, "nosuch", "lut3"), "Unknown uid = nosuch");
    EXPECT_INTERNAL_ERROR(state().get_bit_position(h, "CORE_0_1.lab_2", "nosuch"), "Unknown bit name = nosuch");
    // A missing sector is an error too, unlike an address outside an existing sector, which gives
    // the invalid position.
    EXPECT_INTERNAL_ERROR(state().get_position_2d_in_sector(h, IASMMDB::CORE, 2, 0, IASMMDB::CRAM, 0, 0, none),
                          "No sector at 0, 2, 0");
}

TEST_F(ScriptingBits, NamespaceSizes)
{
    // Sizes are counts, not last indexes: 16 data bits means 0 to 15.
    EXPECT_EQ(state().get_max_cram_bdata(h), 16);
    EXPECT_EQ(state().get_max_cram_badd(h), 64);
    EXPECT_EQ(state().get_max_eram_bdata(h), 4);
    EXPECT_EQ(state().get_max_eram_badd(h), 16);
    EXPECT_EQ(state().get_max(h, IASMMDB::OPTION, 1), 64);
    EXPECT_EQ(state().get_max_in_sector(h, IASMMDB::PCTRL, 0, 0, IASMMDB::BEADBUS, 0, none), 128);
    // The number after the namespace picks the dimension of AVMM2: 0 gives the 8 data bits, 1 the
    // 32 addresses.
    EXPECT_EQ(state().get_max_in_sector(h, IASMMDB::PCTRL, 0, 0, IASMMDB::AVMM2, 0, none), 8);
    EXPECT_EQ(state().get_max_in_sector(h, IASMMDB::PCTRL, 0, 0, IASMMDB::AVMM2, 1, none), 32);
    // The Varlo core sector has no CFF or MCU; the Brenic one has both.
    EXPECT_INTERNAL_ERROR(state().get_max_cff_offset(h), "unexpected size");
    EXPECT_INTERNAL_ERROR(state().get_max_cram_bdata_in_sector(h, IASMMDB::HNOC, 0, 0, none), "unexpected size");
    state().close_all();
    // close_all has ended the handle h, so the rest of the test uses only the new one.
    const ASM2_ISCRIPTING0::HANDLE brenic = state().open_part("br20f17a");
    EXPECT_EQ(state().get_max_cff_offset(brenic), 32);
    EXPECT_EQ(state().get_max_mcu_offset(brenic), 16);
    EXPECT_EQ(state().get_max_cram_badd(brenic), 32);
    EXPECT_EQ(state().get_max_eram_bdata_in_sector(brenic, IASMMDB::CORE, 0, 0, none), 8);
}

// ---------------------------------------------------------------- bits

TEST_F(ScriptingBits, AddressCommandsOnTheCoreSector)
{
    // Undefined is a state of its own, apart from 0: a fresh device has no value here, and reading
    // one is an error.
    EXPECT_FALSE(state().is_bit_defined_at_address_cram(h, 1, 4));
    EXPECT_INTERNAL_ERROR(state().get_bit_at_address_cram(h, 1, 4), kUndefinedBit);
    EXPECT_TRUE(state().set_bit_at_address_cram(h, 1, 4, true));
    EXPECT_TRUE(state().is_bit_defined_at_address_cram(h, 1, 4));
    EXPECT_EQ(state().get_bit_at_address_cram(h, 1, 4), 1);
    // The routing index 68 is the same bit.
    EXPECT_TRUE(state().is_bit_defined_routing(h, 68));
    // Writing false keeps the bit defined with value 0; it does not return it to undefined.
    EXPECT_TRUE(state().set_bit_routing(h, 68, false));
    EXPECT_EQ(state().get_bit_at_address_cram(h, 1, 4), 0);
    // ERAM is 4 data bits x 16 addresses, so 3, 15 is its last bit and tests the upper corner.
    EXPECT_TRUE(state().set_bit_at_address_eram(h, 3, 15, true));
    EXPECT_EQ(state().get_bit_at_address_eram(h, 3, 15), 1);
    EXPECT_EQ(state().get_bit_at(h, state().get_position_2d(h, IASMMDB::ERAM, 3, 15)), 1);

    // Outside the namespace: nothing written, never defined, and a read is
    // an error that names the address and the namespace's bounds.
    const std::string before = section_bytes(*state().get_device(h));
    struct CASE {
        std::int32_t bdata, badd;
        const char* error;
    };
    // The cases step just past the upper and lower limit of one coordinate at a time, with the
    // other at 0. A flat index alone could not tell them apart: data bit 0 at address 64 would be
    // 64, the same as data bit 1 at address 0.
    for (const CASE& c :
         {CASE{16, 0, "get_bit_at_address_cram: bdata 16, badd 0 is outside the CRAM of the sector 0, 0, 0 "
                      "(bdata 0 to 15, badd 0 to 63)"},
          CASE{0, 64, "get_bit_at_address_cram: bdata 0, badd 64 is outside the CRAM of the sector 0, 0, 0 "
                      "(bdata 0 to 15, badd 0 to 63)"},
          CASE{-1, 0, "get_bit_at_address_cram: bdata -1, badd 0 is outside the CRAM of the sector 0, 0, 0 "
                      "(bdata 0 to 15, badd 0 to 63)"},
          CASE{0, -1, "get_bit_at_address_cram: bdata 0, badd -1 is outside the CRAM of the sector 0, 0, 0 "
                      "(bdata 0 to 15, badd 0 to 63)"}}) {
        SCOPED_TRACE(testing::Message() << c.bdata << "," << c.badd);
        EXPECT_FALSE(state().set_bit_at_address_cram(h, c.bdata, c.badd, true));
        EXPECT_FALSE(state().is_bit_defined_at_address_cram(h, c.bdata, c.badd));
        EXPECT_INTERNAL_ERROR(state().get_bit_at_address_cram(h, c.bdata, c.badd), c.error);
    }
    // The sector form reports under the name of the plain command, but with the row and column of
    // the addressed sector.
    EXPECT_INTERNAL_ERROR(state().get_bit_at_address_cram_in_sector(h, IASMMDB::CORE, 1, 1, 16, 0, none),
                          "get_bit_at_address_cram: bdata 16, badd 0 is outside the CRAM of the sector 0, 1, 1 "
                          "(bdata 0 to 15, badd 0 to 63)");
    EXPECT_FALSE(state().set_bit_at_address_cff(h, 0, true));  // no CFF in this sector
    EXPECT_INTERNAL_ERROR(state().get_bit_at_address_cff(h, 0), "get_bit_at_address_cff: the sector 0, 0, 0 has no CFF");
    // 16 x 64 = 1024 is the first routing index past the end; 1023 is the last valid one.
    EXPECT_FALSE(state().set_bit_routing(h, 16 * 64, true));
    EXPECT_INTERNAL_ERROR(state().get_bit_routing(h, 16 * 64),
                          "get_bit_routing: routing index 1024 is outside the CRAM of the sector 0, 0, 0 "
                          "(routing index 0 to 1023)");
    // A false result alone would not show that a write was dropped, so the bytes of the whole
    // device are compared with those taken before the attempts.
    EXPECT_EQ(section_bytes(*state().get_device(h)), before);
    // A default position holds no address to report, so the read gives the general undefined-bit
    // error rather than a message with bounds.
    EXPECT_FALSE(state().is_bit_defined_at(h, POS{}));
    EXPECT_INTERNAL_ERROR(state().get_bit_at(h, POS{}), kUndefinedBit);
    EXPECT_FALSE(state().set_bit_at(h, POS{}, true));
}

TEST_F(ScriptingBits, SectorFormsReadAndWriteTheAddressedSector)
{
    // The two numbers after the sector type are its row and column, followed by data bit and
    // address.
    EXPECT_TRUE(state().set_bit_at_address_cram_in_sector(h, IASMMDB::CORE, 1, 1, 2, 3, true, none));
    EXPECT_EQ(state().get_bit_at_address_cram_in_sector(h, IASMMDB::CORE, 1, 1, 2, 3, none), 1);
    EXPECT_TRUE(state().is_bit_defined_at_address_cram_in_sector(h, IASMMDB::CORE, 1, 1, 2, 3, none));
    // The core sector is untouched.
    EXPECT_FALSE(state().is_bit_defined_at_address_cram(h, 2, 3));
    // Sector 0, 1 is checked as well as 0, 0, so a write that ignored the row would be noticed.
    EXPECT_FALSE(state().is_bit_defined_at_address_cram_in_sector(h, IASMMDB::CORE, 0, 1, 2, 3, none));

    // A periphery sector by position.
    const POS p = state().get_position_1d_in_sector(h, IASMMDB::PCTRL, 0, 0, IASMMDB::BEADBUS, 9, none);
    EXPECT_FALSE(state().is_bit_defined_in_sector(h, IASMMDB::PCTRL, 0, 0, p, none));
    EXPECT_TRUE(state().set_bit_in_sector(h, IASMMDB::PCTRL, 0, 0, p, true, none));
    EXPECT_EQ(state().get_bit_in_sector(h, IASMMDB::PCTRL, 0, 0, p, none), 1);
    // The command that names a block instance finds the same sector through the uid, so it sees
    // the bit just written by position.
    EXPECT_EQ(state().get_bit_at_address_beadbus(h, 9, "PCTRL_0_0.pctrl"), 1);
    // Writing to a missing sector raises an error, while writing outside an existing sector's
    // namespace only returns false.
    EXPECT_INTERNAL_ERROR(state().set_bit_at_address_cram_in_sector(h, IASMMDB::CORE, 0, 9, 0, 0, true, none),
                          "No sector at 0, 0, 9");
}

TEST_F(ScriptingBits, BitsByName)
{
    EXPECT_FALSE(state().is_bit_defined(h, "CORE_0_1.lab_1", "lab_en"));
    EXPECT_INTERNAL_ERROR(state().get_bit(h, "CORE_0_1.lab_1", "lab_en"), kUndefinedBit);
    EXPECT_TRUE(state().set_bit(h, "CORE_0_1.lab_1", "lab_en", true));
    EXPECT_TRUE(state().is_bit_defined(h, "CORE_0_1.lab_1", "lab_en"));
    EXPECT_EQ(state().get_bit(h, "CORE_0_1.lab_1", "lab_en"), 1);
    // The attribute is decoded from the bits in the device, so setting lab_en by name shows up in
    // power at once.
    EXPECT_EQ(state().get_attribute_in_binary(h, "CORE_0_1.lab_1", "power"), "1");
    // A bit without a position: false, the undefined-bit error, false.
    EXPECT_FALSE(state().is_bit_defined(h, "CORE_0_0.m20k_1", "init3"));
    EXPECT_INTERNAL_ERROR(state().get_bit(h, "CORE_0_0.m20k_1", "init3"), kUndefinedBit);
    EXPECT_FALSE(state().set_bit(h, "CORE_0_0.m20k_1", "init3", true));
    EXPECT_INTERNAL_ERROR(state().set_bit(h, "nosuch", "lab_en", true), "Unknown uid = nosuch");
    EXPECT_INTERNAL_ERROR(state().get_bit(h, "CORE_0_1.lab_1", "nosuch"), "Unknown bit name = nosuch");
    // The handle is checked too: 7 was never opened, so valid names do not help.
    EXPECT_INTERNAL_ERROR(state().is_bit_defined(7, "CORE_0_1.lab_1", "lab_en"), "device 7 not opened");
}

// The forms are lambdas so that each write happens inside the loop, after the check that its
// shadow bit is still undefined.
TEST_F(ScriptingBits, EverySetFormMarksTheShadowOfAnOptionBit)
{
    // opt_0's opt_en is OPTION bit 0; OPTION bits 40 and 41 are free.
    const std::function<bool()> forms[] = {
        [&] { return state().set_bit(h, "CORE_0_0.opt_0", "opt_en", true); },
        [&] { return state().set_bit_at(h, state().get_position_1d(h, IASMMDB::OPTION, 40), true); },
        [&] {
            // This form writes false on purpose, to separate the shadow's value from the option's
            // value.
            return state().set_bit_in_sector(h, IASMMDB::CORE, 0, 0,
                                             state().get_position_1d(h, IASMMDB::OPTION, 41), false, none);
        },
    };
    // Runs parallel to forms: entry i is the OPTION offset that form i writes, and the shadow bit
    // has the same offset.
    const std::int32_t offsets[] = {0, 40, 41};
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(offsets[i]);
        const POS shadow = state().get_position_1d(h, IASMMDB::SHADOW_OPTION, offsets[i]);
        EXPECT_FALSE(state().is_bit_defined_at(h, shadow));
        EXPECT_TRUE(forms[i]());
        EXPECT_TRUE(state().is_bit_defined_at(h, shadow));
        // The shadow records that the option was written and is no copy of its value: it reads 1
        // even for offset 41, which was set to false.
        EXPECT_EQ(state().get_bit_at(h, shadow), 1);
    }
}

TEST_F(ScriptingBits, CommandsOnTheSectorOfABlockInstance)
{
    const char* pctrl = "PCTRL_0_0.pctrl";
    // Unlike the CRAM commands, these answer 0 for an undefined or invalid bit and leave only a
    // debug message, so 0 alone does not prove that the bit was written.
    EXPECT_EQ(state().get_bit_at_address_avmm(h, 3, 7, pctrl), 0);
    EXPECT_TRUE(debug_line("bit value at bdata - 3 and badd - 7 is not defined"));
    // Data bit 8 is the first one past the 8 of AVMM2, and address 32 below is the first past its
    // 32 addresses. The message differs from the one for an undefined bit.
    EXPECT_EQ(state().get_bit_at_address_avmm(h, 8, 0, pctrl), 0);
    EXPECT_TRUE(debug_line("device position at bdata and badd is invalid"));
    EXPECT_FALSE(state().set_bit_at_address_avmm(h, 0, 32, pctrl, true));
    // Written to AVMM2 (namespace 11) and read back there.
    EXPECT_TRUE(state().set_bit_at_address_avmm(h, 3, 7, pctrl, true));
    EXPECT_EQ(state().get_bit_at_address_avmm(h, 3, 7, pctrl), 1);
    // Reading through an explicit AVMM2 position proves which namespace the avmm command wrote to;
    // its own read-back could not show that.
    const POS avmm2 = state().get_position_2d_in_sector(h, IASMMDB::PCTRL, 0, 0, IASMMDB::AVMM2, 3, 7, none);
    EXPECT_EQ(nspace_of(avmm2), 11u);
    EXPECT_EQ(state().get_bit_in_sector(h, IASMMDB::PCTRL, 0, 0, avmm2, none), 1);

    // Clears the messages of the avmm calls, so the checks below can only find those of the
    // beadbus calls.
    msg_clear_recorded();
    EXPECT_EQ(state().get_bit_at_address_beadbus(h, 5, pctrl), 0);
    EXPECT_TRUE(debug_line("bit value at offset - 5 is not defined"));
    // BEADBUS has 128 offsets, so 127 is the last valid one.
    EXPECT_FALSE(state().set_bit_at_address_beadbus(h, 128, pctrl, true));
    EXPECT_TRUE(debug_line("device position at offset is invalid"));
    EXPECT_TRUE(state().set_bit_at_address_beadbus(h, 5, pctrl, true));
    EXPECT_EQ(state().get_bit_at_address_beadbus(h, 5, pctrl), 1);

    // AXI4LITE of a hard-NoC block; the sector has no AHB or VAMM0.
    const char* noc = "HNOC_0_0.nocjq8_io96b0_pln";
    EXPECT_TRUE(state().set_bit_at_address_axi4lite(h, 1, 2, noc, true));
    EXPECT_EQ(state().get_bit_at_address_axi4lite(h, 1, 2, noc), 1);
    // A namespace missing from the sector is handled like a bad address: writes return false and
    // reads return 0, without an error.
    EXPECT_FALSE(state().set_bit_at_address_ahb(h, 0, 0, noc, true));
    EXPECT_EQ(state().get_bit_at_address_vamm0(h, 0, 0, noc), 0);
    EXPECT_FALSE(state().set_bit_at_address_vamm0(h, 0, 0, noc, true));
    EXPECT_EQ(state().get_bit_at_address_ahb(h, 0, 0, noc), 0);
    // An unknown uid still raises an error, since no sector can be found for it.
    EXPECT_INTERNAL_ERROR(state().get_bit_at_address_avmm(h, 0, 0, "nosuch"), "Unknown uid = nosuch");
}

// ---------------------------------------------------------------- sections, metadata, register configuration

class ScriptingSections : public ScriptingBits {
protected:
    // The base SetUp must run first: image() reaches the sectors through the handle it opens. Two
    // sections share the name FW but differ in type, which lets the tests see which one a lookup
    // by name takes.
    void SetUp() override
    {
        ScriptingBits::SetUp();
        m_fw = std::string("\x0A\xFF", 2);
        m_other = "xyz";
        POF_VSECTIONS sections;
        sections.add(POF_VSECTION("FW", POF_VGROUP::T_FIRMWARE, POF_VTYPE::FIRMWARE_DATA, &m_fw));
        sections.add(POF_VSECTION("OPT", POF_VGROUP::T_OPTIONS, POF_VTYPE::OPTIONS_GENERIC, &m_other));
        sections.add(POF_VSECTION("FW", POF_VGROUP::T_FIRMWARE, POF_VTYPE::FIRMWARE_CODE, &m_other));
        image().set_vsections(sections);
    }
    POF_ISECTORS& image() { return *state().get_device(h)->get_sectors(); }
    // The content is the arbitrary text "xyz", as the tests depend only on the section being
    // there.
    void add_acr_section()
    {
        POF_VSECTIONS sections;
        sections.add(POF_VSECTION("ACR_CONFIGURATION", POF_VGROUP::T_ACR, POF_VTYPE::ACR_CONFIGURATION, &m_other));
        image().set_vsections(sections);
    }

    // The sections are built from the addresses of these strings, so they are members and not
    // temporaries.
    std::string m_fw;
    std::string m_other;
};

TEST_F(ScriptingSections, SectionsAsTextAndReplacedByName)
{
    // A section prints as name, group and type, then its bytes in upper-case hex on a new line:
    // the bytes 0A and FF give "0AFF".
    EXPECT_EQ(state().get_firmware_data(h, "FW"), "FW : T_FIRMWARE : FIRMWARE_DATA\n0AFF");
    EXPECT_EQ(state().list_firmware_settings(h),
              (LIST{"FW : T_FIRMWARE : FIRMWARE_DATA\n0AFF", "OPT : T_OPTIONS : OPTIONS_GENERIC\n78797A",
                    "FW : T_FIRMWARE : FIRMWARE_CODE\n78797A"}));
    // Names must match in full: "F" does not find "FW". A miss gives this text, not an error.
    EXPECT_EQ(state().get_firmware_data(h, "F"), "CANNOT_FIND_SETTING");

    // The text is stored as it stands; only the first of two equal names.
    EXPECT_TRUE(state().set_firmware_data(h, "FW", "ABC"));
    // "ABC" is not read as hex digits; its three characters are stored and print as 41, 42 and 43.
    // Group and type of the section stay as they were.
    EXPECT_EQ(state().list_firmware_settings(h),
              (LIST{"FW : T_FIRMWARE : FIRMWARE_DATA\n414243", "OPT : T_OPTIONS : OPTIONS_GENERIC\n78797A",
                    "FW : T_FIRMWARE : FIRMWARE_CODE\n78797A"}));
    EXPECT_EQ(m_fw, std::string("\x0A\xFF", 2));  // the image keeps its own copies

    testing::internal::CaptureStdout();
    // A failed replacement reports on standard output and returns false. It does not add a
    // section, so the count stays at three.
    EXPECT_FALSE(state().set_firmware_data(h, "NOSUCH", "ABC"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FAIL: Unable to find vsection NOSUCH\n");
    EXPECT_EQ(state().list_firmware_settings(h).size(), 3u);
}

TEST_F(ScriptingSections, RegisterConfigurationReportsOnlyTheSectionsPresence)
{
    const LIST before = state().list_firmware_settings(h);
    EXPECT_EQ(state().get_acr_register_value(h, "r0", 3), "-1");
    EXPECT_TRUE(debug_line("get_acr_register_value - r0 , 3"));
    EXPECT_FALSE(state().set_acr_register_value(h, "r0", 3, 9));
    EXPECT_TRUE(debug_line("set_acr_register_value - r0 , 3 , 9"));
    EXPECT_TRUE(state().list_acr_sections(h).empty());
    // Comparing the full list shows that the refused write neither created a section nor changed
    // one.
    EXPECT_EQ(state().list_firmware_settings(h), before);

    add_acr_section();
    const LIST with = state().list_firmware_settings(h);
    EXPECT_EQ(state().get_acr_register_value(h, "any", 0), "77");
    EXPECT_TRUE(state().set_acr_register_value(h, "any", 0, 1));
    EXPECT_EQ(state().list_acr_sections(h), LIST{"sec1"});
    EXPECT_EQ(state().list_firmware_settings(h), with);  // nothing written
}

TEST_F(ScriptingSections, MetadataNamesAndValues)
{
    // The names come in alphabetical order, and the comparison depends on that order.
    EXPECT_EQ(state().get_metadata_names(h), (LIST{"bootloader", "comment", "creator", "device", "icd_device",
                                                   "icd_version", "pofid", "project_hash"}));
    // Set at population.
    EXPECT_EQ(state().get_metadata_value(h, "device"), "vx100f25a1");
    EXPECT_EQ(state().get_metadata_value(h, "icd_device"), "vx100_icd");
    EXPECT_EQ(state().get_metadata_value(h, "comment"), "Untitled");
    // An unknown name gives a text, not an error, so callers have to compare the answer.
    EXPECT_EQ(state().get_metadata_value(h, "nosuch"), "<UNDEFINED>");
    // The three values are formatted differently: pofid as a hex number (255 gives "0xff"),
    // project_hash as bytes with a 0x prefix, and bootloader as the same bytes without it.
    image().set_pofid(255);
    image().set_project_hash(std::string("\x01\xAB", 2));
    image().set_bootloader(std::string("\x01\xAB", 2));
    EXPECT_EQ(state().get_metadata_value(h, "pofid"), "0xff");
    EXPECT_EQ(state().get_metadata_value(h, "project_hash"), "0x01ab");
    EXPECT_EQ(state().get_metadata_value(h, "bootloader"), "01ab");

    // The accessors without a current object.
    ASM2_METADATA_ACCESSORS accessors;
    // The name is looked up before the object is needed, so an unknown name is answered even
    // without one, while a known name fails.
    EXPECT_EQ(accessors.get_value("x"), "<UNDEFINED>");
    EXPECT_INTERNAL_ERROR(accessors.get_value("device"), "m_metadata != nullptr");
}

TEST_F(ScriptingSections, PofSectionDeviceAnswersMetadataButNoSections)
{
    // Closes the device opened by SetUp, along with its sections, before the Brenic part is
    // opened.
    state().close_all();
    const ASM2_ISCRIPTING0::HANDLE brenic = state().open_part("br20f17a");
    EXPECT_EQ(state().get_metadata_value(brenic, "device"), "br20f17a");
    // The split lies within the metadata as well: device is answered for this part, but bootloader
    // raises the same error as the section and register calls.
    EXPECT_INTERNAL_ERROR(state().get_metadata_value(brenic, "bootloader"), "not implemented");
    EXPECT_INTERNAL_ERROR(state().list_firmware_settings(brenic), "not implemented");
    EXPECT_INTERNAL_ERROR(state().set_firmware_data(brenic, "FW", "x"), "not implemented");
    EXPECT_INTERNAL_ERROR(state().get_acr_register_value(brenic, "r", 0), "not implemented");
}

}  // namespace
