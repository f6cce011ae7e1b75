// The Pellix main road: the sample design (samples/designs/
// pellix_sample.design) assembled into the SOF-layout device of the sample
// part PX2F12A (samples/ddb/corvex16nm/px2/), the SOF written, read back
// and written again byte for byte, every section's bytes checked against
// values worked out here from px2_asmm.ddb and the design; and what the
// family does not do: register_all leaves its part out, no CRF or RPI bits
// and no configuration hash are assembled, and ASD regions stop at the
// sensitivity data with "Invalid family pellix".
#include "basekit/basekit.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_statistics.h"
#include "common/scratch_files.h"
#include "hostprog/part_registration.h"
#include "partselect/partselect.h"

#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace {

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sample fixture over the Pellix part: its registry, type factory,
// type device, a fresh device and an assembly instance.
class PellixMainRoad : public SampleAssembly {
protected:
    void SetUp() override
    {
        m_registry = register_sample_ddb();
        // register_all registers the families Brenic, Varlo, Teskar and
        // Wyvor only; the host registers the Pellix part on its own.
        ASSERT_EQ(m_registry->get_device_name("px2f12a"), nullptr);
        std::string error;
        ASSERT_TRUE(host_register_part(*m_registry, "PX2F12A", error)) << error;
        ASSERT_STREQ(m_registry->get_device_name("px2f12a"), "px2");
        ASSERT_STREQ(m_registry->get_family_name("px2f12a"), "pellix");
        m_factory = m_registry->get_type_factory("px2");
        ASSERT_NE(m_factory, nullptr);
        ASSERT_TRUE(DMGR_UTILITY::set_current_part("PX2F12A"));
        m_type_device.reset(asm2_type_device_new(true, "px2f12a"));
        m_device.reset(m_type_device->create_device());
        m_instance.reset(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*m_factory)));
    }

    // Assembles the loaded chip, the device's project.
    void assemble()
    {
        m_device->setup_druvel();
        m_instance->assemble_to_bits(*m_chip, *m_device);
    }
};

using SECTION_KEY = std::tuple<POF_SECTOR_TYPE, std::int32_t, std::int32_t, POF_SECTION_KIND>;

// Every section of the sector set by (sector kind, x0, x1, section kind).
std::map<SECTION_KEY, std::string> sections_of(const POF_ISECTORS& sectors)
{
    std::map<SECTION_KEY, std::string> out;
    for (std::int32_t i = 0; i < sectors.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *sectors.get_sector(i);
        const POF_ITYPE_SECTOR_ID& id = sector.get_id();
        for (POF_SECTION_KIND kind : sector.get_kinds()) {
            const POF_ISECTION& section = *sector.get_section_by_kind(kind);
            out[{id.get_sector_type(), id.get_x0(), id.get_x1(), kind}] =
                std::string(reinterpret_cast<const char*>(section.get_data()), section.get_num_bytes());
        }
    }
    return out;
}

std::string bytes(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

}  // namespace

TEST_F(PellixMainRoad, SampleAssemblesWritesAndReadsBackByteForByte)
{
    load_chip("pellix_sample.design");
    // The CRAM hash asked for: the family computes no hash all the same.
    acf_set_value(1582, "ON");
    const int errors = msg_posted_error_count();
    GEN_PROFILE_BINS::clear();
    assemble();
    EXPECT_EQ(msg_posted_error_count(), errors);

    // The phases: no CRF or RPI bits (family Brenic only), no hashes.
    std::vector<std::string> sof_phases, post_phases;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records()) {
        if (r.tag != "ASM2") continue;
        if (r.parent == "assemble_sof_bits") sof_phases.push_back(r.name);
        if (r.parent == "post_assemble") post_phases.push_back(r.name);
    }
    EXPECT_EQ(sof_phases, std::vector<std::string>{"assemble_bcm_bits"});
    EXPECT_EQ(post_phases, std::vector<std::string>{"assemble_vsections_bits"});

    const auto& rows = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics())->get_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "bcm");
    EXPECT_EQ(rows[0].blocks, 8);

    // The configuration hashes run for Varlo, Teskar and Wyvor only.
    const HOST_CHIP::RECEIVED& received = m_chip->get_received();
    EXPECT_FALSE(received.cvp_hash.has_value());
    EXPECT_FALSE(received.io_hash.has_value());
    EXPECT_FALSE(received.hpio_hash.has_value());
    EXPECT_FALSE(received.cram_hash.has_value());

    const std::string path = scratch::scratch_dir() + "/pellix_sample.sof";
    ASSERT_TRUE(m_device->write(FIO_PATH(path)));
    std::unique_ptr<ASM2_IDEVICE> reloaded(m_type_device->create_device());
    reloaded->load(FIO_PATH(path));

    // CRAM: flat = address + 16 x data bit; plb_k owns addresses 4k..4k+3
    // (plb_en data 0, plb_byp data 1, lut<i> data 2 at address 4k + i),
    // pram_k CRAM address k at data bit 4. ERAM: flat = address + 8 x data
    // bit, pram_k's init<i> at data bit k, address i. OPTION / BEADBUS:
    // opt_en at 0; pbus<i> at i, cbus_on at 1 x 16 + 0.
    //   CORE_0_0: plb_0 on, lut 1001 -> 0, 32, 35; plb_1 bypass, lut 0110
    //   -> 4, 20, 37, 38; pram_0 on -> 64, init 10000001 -> ERAM 0, 7;
    //   opt_0 b -> OPTION 0.
    //   CORE_0_1: plb_2 on, lut 1111 -> 8, 40..43; pram_1 on -> 65, init
    //   00001111 -> ERAM 8..11; opt_0 a: OPTION 0 stays 0.
    //   Both: writing OPTION 0 marks SHADOW_OPTION 0, whatever the value.
    //   PCTRL_0_0: pbus_cfg 0101 -> 0, 2; cbus_en on -> 16.
    using S = POF_SECTOR_TYPE;
    using K = POF_SECTION_KIND;
    const std::map<SECTION_KEY, std::string> expected = {
        {{S::CORE, 0, 0, K::OPTIONS}, bytes({0x01, 0, 0, 0})},
        {{S::CORE, 0, 0, K::SHADOW_OPTIONS}, bytes({0x01, 0, 0, 0})},
        {{S::CORE, 0, 0, K::CRAM}, bytes({0x11, 0, 0x10, 0, 0x69, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0})},
        {{S::CORE, 0, 0, K::ERAM}, bytes({0x81, 0})},
        {{S::CORE, 0, 1, K::OPTIONS}, bytes({0, 0, 0, 0})},
        {{S::CORE, 0, 1, K::SHADOW_OPTIONS}, bytes({0x01, 0, 0, 0})},
        {{S::CORE, 0, 1, K::CRAM}, bytes({0, 0x01, 0, 0, 0, 0x0F, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0})},
        {{S::CORE, 0, 1, K::ERAM}, bytes({0, 0x0F})},
        {{S::PCTRL, 0, 0, K::BEADBUS}, bytes({0x05, 0, 0x01, 0})},
    };
    EXPECT_EQ(sections_of(*m_device->get_sectors()), expected);
    EXPECT_EQ(sections_of(*reloaded->get_sectors()), expected);

    // The design's virtual section travels; the device has neither a
    // programming sequence nor register tables, so no record is added.
    const POF_IVSECTIONS& vsections = reloaded->get_sectors()->get_vsections();
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < vsections.size(); ++i) names.push_back(vsections.get(i).get_name());
    EXPECT_EQ(names, std::vector<std::string>{"DESIGN_NOTES"});

    // The reloaded device writes the same file again.
    const std::string again = scratch::scratch_dir() + "/again.sof";
    ASSERT_TRUE(reloaded->write(FIO_PATH(again)));
    const std::string first = read_bytes(path);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(read_bytes(again), first);
}

// ASD regions: the masks assembly reaches the sensitivity data, whose
// description lies under "/14nm/" for Varlo and "/10nm/" for Teskar only.
TEST_F(PellixMainRoad, AsdRegionsStopAtTheSensitivityDataWithInvalidFamily)
{
    const std::string text = R"(
device: "PX2"
part: "PX2F12A"
intents_from: "pellix_intents.design"
instance {
  name: "CORE_0_0.plb_0" type: "plb"
  attr { name: "plb_mode" sym: "on" }
  attr { name: "plb_lut" bits: "0001" }
}
instance {
  name: "CORE_0_1.plb_0" type: "plb"
  attr { name: "plb_mode" sym: "bypass" }
  attr { name: "plb_lut" bits: "1000" }
}
sector { name: "CORE_0_0" name2: "default" instance: "CORE_0_0.plb_0" }
sector { name: "CORE_0_1" name2: "default" instance: "CORE_0_1.plb_0" }
asd_regions {
  region { name: "root" block: "CORE_0_0.plb_0" }
  region { name: "1" block: "CORE_0_1.plb_0" }
}
)";
    parse_chip(text);
    m_chip->set_output_path(scratch::scratch_dir() + "/pellix_asd.sof");
    EXPECT_INTERNAL_ERROR(assemble(), "Invalid family pellix");
}
