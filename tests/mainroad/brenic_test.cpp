// The Brenic main road end to end: the sample design (samples/designs/
// brenic_sample.design with its routing graph brenic_sample.graph.txtpb)
// assembled into the POF-section device of BR20F17A: block bits, the CRF
// network routed through the route info, the weak defaults of the routing
// multiplexers, the RPI bits, the statistics rows and the profiler bins;
// the programming object file written and read back.
#include "basekit/basekit.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/asm2_bcm2bits.h"
#include "bitforge/asm2_statistics.h"
#include "knobfile/knobfile.h"
#include "common/scratch_files.h"
#include "noticeboard/noticeboard.h"
#include "partselect/partselect.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class BrenicMainRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registry = register_sample_ddb();
        m_factory = m_registry->get_type_factory("br20");
        ASSERT_NE(m_factory, nullptr);
        ASSERT_TRUE(DMGR_UTILITY::set_current_part("BR20F17A"));
        m_type_device.reset(asm2_type_device_new(true, "br20f17a"));
    }

    // Assembles a design (a sample's name, or a path) into a fresh device.
    void assemble(const std::string& design)
    {
        std::string error;
        m_chip = HOST_CHIP::load(design.find('/') == std::string::npos ? sample_design(design) : design, error);
        ASSERT_TRUE(m_chip) << error;
        m_device.reset(m_type_device->create_device());
        m_device->set_project(m_chip.get());
        m_instance.reset(bitforge_create_iinstance(*m_factory));
        GEN_PROFILE_BINS::clear();
        m_instance->assemble_to_bits(*m_chip, *m_device);
    }

    // The device's memories of namespaces 0 to 5 (empty where it has none).
    static std::vector<std::string> memories(ASM2_IDEVICE& device)
    {
        std::vector<std::string> out;
        for (std::uint32_t nspace = 0; nspace < 6; ++nspace) {
            PGMIO_IPOF2_MEMORY* memory = device.get_pof2_data()->get_memory(nspace);
            out.emplace_back(memory ? std::string(reinterpret_cast<const char*>(memory->get_bytes()),
                                                  memory->get_byte_size())
                                    : std::string());
        }
        return out;
    }

    // A CRAM bit by flat address (address + 32 x data bit).
    bool cram_bit(std::uint32_t flat)
    {
        PGMIO_IPOF2_MEMORY* memory = m_device->get_pof2_data()->get_memory(IASMMDB::CRAM);
        return (memory->get_bytes()[flat / 8] >> (flat % 8)) & 1;
    }

    static std::vector<std::string> opened_bins()
    {
        std::vector<std::string> names;
        for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
            if (r.tag == "ASM2") names.push_back(r.name);
        return names;
    }

    static std::int32_t row_bits(const char* name)
    {
        for (const auto& row : static_cast<ASM2_STATISTICS*>(asm2_get_istatistics())->get_rows())
            if (row.name == name) return row.bits;
        return -1;
    }

    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry = nullptr;
    ASMMDB_ITYPE_FACTORY* m_factory = nullptr;
    std::unique_ptr<ASM2_TYPE_DEVICE> m_type_device;
    std::unique_ptr<HOST_CHIP> m_chip;
    std::unique_ptr<ASM2_IDEVICE> m_device;
    std::unique_ptr<ASM2_IINSTANCE> m_instance;
};

TEST_F(BrenicMainRoad, SampleGetsBlockRoutedDefaultAndRpiBits)
{
    assemble("brenic_sample.design");
    if (HasFatalFailure()) return;

    // Block bits: lab_0 (CRAM address 0) mode "on" sets lab_en (data 0) to
    // 1 and lab_byp (data 1) to 0; lut_mask "1010" puts lut<i> at data 2 + i.
    EXPECT_TRUE(cram_bit(0));
    EXPECT_FALSE(cram_bit(32));
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(cram_bit(32 * (2 + i)), i % 2 == 1) << "lut" << i;

    // Routed connections (brenic_sample.graph.txtpb): a bit without an
    // encoded setting is 1, an encoded one carries its value.
    const std::pair<std::uint32_t, bool> routed[] = {
        {256, true}, {257, true}, {263, true},                // SRC_CLK -> WIRE_V0, WIRE_H0
        {258, true}, {259, false}, {260, true}, {261, true},  // WIRE_V0 -> MUX_0, MUX_1
        {264, true}, {265, false},                            // WIRE_H0 -> MUX_2
        {267, true}, {268, false}, {269, true}, {270, true},  // MUX_0 -> LAB_IN0, LAB_IN2; MUX_2 -> LAB_IN1
    };
    for (auto [flat, value] : routed) EXPECT_EQ(cram_bit(flat), value) << "routed bit " << flat;
    // Defaults of the unrouted MUX_3: its encoded bits, the plain one untouched.
    EXPECT_TRUE(cram_bit(271));
    EXPECT_FALSE(cram_bit(272));
    EXPECT_FALSE(cram_bit(273));
    EXPECT_TRUE(cram_bit(274));
    // Plain bits of exclusion groups are not written either.
    EXPECT_FALSE(cram_bit(262));
    EXPECT_FALSE(cram_bit(266));

    // RPI bits at (uid, signal): re_k lies at address 24 + k, sig_a data 0,
    // sig_b data 1. Elements 10 (true), 11 (false), 13 and 14 (true); 12 has
    // no setting.
    EXPECT_TRUE(cram_bit(24));        // re_0 sig_a
    EXPECT_FALSE(cram_bit(25 + 32));  // re_1 sig_b
    EXPECT_FALSE(cram_bit(26));       // re_2 sig_a: no setting
    EXPECT_TRUE(cram_bit(27 + 32));   // re_3 sig_b
    EXPECT_TRUE(cram_bit(24 + 32));   // re_0 sig_b

    // 13 routed bits and 11 bits of the exclusion groups of the four
    // multiplexers; 4 RPI bits.
    EXPECT_EQ(row_bits("crf"), 24);
    EXPECT_EQ(row_bits("rpi"), 4);
    EXPECT_GT(row_bits("bcm"), 0);

    // The bins in order, through the programming sequence and the register
    // configuration (no files, nothing added) and the virtual sections.
    const std::vector<std::string> bins = opened_bins();
    const std::vector<std::string> expected = {"assemble_to_bits", "pre_assemble", "assemble_sof_bits",
                                               "assemble_bcm_bits", "assemble_crf_bits", "load_crf_bits",
                                               "assemble_rpi_bits", "post_assemble", "assemble_vsections_bits"};
    std::vector<std::string> seen;
    for (const std::string& b : bins)
        if (std::find(expected.begin(), expected.end(), b) != expected.end()) seen.push_back(b);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(m_chip->get_received().crf_loads, 1);
    EXPECT_EQ(m_chip->get_received().notifications, (std::vector<int>{0}));
    ASSERT_NE(m_chip->get_dbcm_chip().get_vsections(), nullptr);
    EXPECT_TRUE(m_chip->get_dbcm_chip().get_vsections()->get_sections().empty());
    EXPECT_FALSE(m_chip->get_received().cram_hash.has_value());

    // The programming object file read back gives the same memories.
    const std::string path = scratch::scratch_dir() + "/brenic_sample.pof";
    m_device->write(FIO_PATH(path));
    std::unique_ptr<ASM2_IDEVICE> reloaded(m_type_device->create_device());
    reloaded->load(FIO_PATH(path));
    EXPECT_EQ(memories(*reloaded), memories(*m_device));
}

// With "asm2_bcm_assemble_a2b" off the driver takes the deprecated BCM
// mode (the instance tree's top-level blocks through the external
// converter into the core sector); the memories equal the normal mode's.
TEST_F(BrenicMainRoad, DeprecatedModeGivesTheNormalModesMemories)
{
    assemble("brenic_sample.design");
    if (HasFatalFailure()) return;
    const std::vector<std::string> normal = memories(*m_device);

    std::string error;
    m_chip = HOST_CHIP::load(sample_design("brenic_sample.design"), error);
    ASSERT_TRUE(m_chip) << error;
    m_device.reset(m_type_device->create_device());
    m_device->set_project(m_chip.get());
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> converter(bitforge_create_bcm2bits("brenic", "br20"));
    ASSERT_NE(converter, nullptr);
    m_instance.reset(bitforge_create_iinstance_deprecated(*m_factory, *converter));
    cfg_set_value("asm2_bcm_assemble_a2b", "off");
    m_instance->assemble_to_bits(*m_chip, *m_device);
    cfg_clear_value("asm2_bcm_assemble_a2b");
    EXPECT_EQ(memories(*m_device), normal);
    EXPECT_EQ(row_bits("crf"), 24);
    EXPECT_EQ(row_bits("rpi"), 4);
    m_instance.reset();
}

TEST_F(BrenicMainRoad, LoadedCrfBitsAreNotLoadedAgain)
{
    std::string error;
    m_chip = HOST_CHIP::load(sample_design("brenic_sample.design"), error);
    ASSERT_TRUE(m_chip) << error;
    m_chip->load_crf_bits();
    ASSERT_TRUE(m_chip->is_crf_loaded());
    m_device.reset(m_type_device->create_device());
    m_device->set_project(m_chip.get());
    m_instance.reset(bitforge_create_iinstance(*m_factory));
    GEN_PROFILE_BINS::clear();
    m_instance->assemble_to_bits(*m_chip, *m_device);
    const std::vector<std::string> bins = opened_bins();
    EXPECT_NE(std::find(bins.begin(), bins.end(), "assemble_crf_bits"), bins.end());
    EXPECT_EQ(std::find(bins.begin(), bins.end(), "load_crf_bits"), bins.end());
    EXPECT_EQ(m_chip->get_received().crf_loads, 1);
    EXPECT_EQ(row_bits("crf"), 24);
}

TEST_F(BrenicMainRoad, DesignWithoutNetworkWarnsAndGetsRpiBits)
{
    msg_clear_recorded();
    assemble("brenic_no_network.design");
    if (HasFatalFailure()) return;
    std::vector<std::string> lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARNING: No CRF RE NETWORK in the design"), lines.end());
    EXPECT_EQ(row_bits("crf"), -1);
    EXPECT_EQ(row_bits("rpi"), 1);
    EXPECT_TRUE(cram_bit(24));
    EXPECT_EQ(m_chip->get_received().crf_loads, 0);
}

// A network whose root is -1 counts as none: the graph is never loaded.
TEST_F(BrenicMainRoad, EmptyNetworkWarnsLikeNone)
{
    scratch::write_file("unused.graph.txtpb", "node { gid: 1 kind: 12 text: \"A\" }\n");
    const std::string design = scratch::write_file("empty.design", R"(
device: "BR20"
part: "BR20F17A"
routing_graph: "unused.graph.txtpb"
crf_network { root: -1 }
)");
    msg_clear_recorded();
    assemble(design);
    if (HasFatalFailure()) return;
    bool warned = false;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        warned |= r.level == 0 && r.text == "WARNING: No CRF RE NETWORK in the design";
    EXPECT_TRUE(warned);
    EXPECT_EQ(row_bits("crf"), -1);
    EXPECT_EQ(row_bits("rpi"), 0);
    EXPECT_EQ(m_chip->get_received().crf_loads, 0);
}

// A routed bit marked as having no CRAM position (268435450) reaches the
// device's listener as -6, and the device stops with its text.
TEST_F(BrenicMainRoad, RoutedBitWithoutCramPositionStopsInTheDevice)
{
    scratch::write_file("marked.graph.txtpb", R"(
node { gid: 1 kind: 12 text: "A" }
node { gid: 2 kind: 12 text: "B" }
asm_node { gid: 1 group { bit { flat_address: 268435450 } } }
destination { source: 1 destination: 2 group: 0 }
)");
    const std::string design = scratch::write_file("marked.design", R"(
device: "BR20"
part: "BR20F17A"
routing_graph: "marked.graph.txtpb"
crf_network { root: 0 node { graph_index: 0 first_child: 1 } node { graph_index: 1 parent: 0 } }
)");
    EXPECT_INTERNAL_ERROR(assemble(design), "Routing bit -6 lies outside the core sector's CRAM");
}

}  // namespace
