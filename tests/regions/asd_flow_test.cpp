// The ASD road end to end through assemble_to_bits on the sample device
// database: the Teskar ASD sample (the SMH file, the SEU sensitivity line,
// the sensitivity infos; with "asm2_asd_generate_test_data" the check
// points in the working directory), the Brenic ASD sample (the SMH header
// form) and the Varlo regions sample, whose PR and ASD partitions share one
// bit listener (the PR phase first; the PR mask files and the SMH file both
// written).
#include "bitforge/asm2_version.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_asd_test_data.h"
#include "common/test_dir.h"
#include "deflatewrap/deflatewrap.h"
#include "heapwatch/heapwatch.h"
#include "imagestore/imagestore_legacy.pb.h"
#include "imagestore/pgmio_pof2.h"
#include "partselect/partselect.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

struct FLOW {
    // `acr`: the sample ACR configuration file assigned (the Brenic
    // family takes none).
    FLOW(const char* design, const char* part, const char* device_name, bool acr = true)
    {
        ASMMDB_ITYPE_FACTORY* factory = register_sample_ddb()->get_type_factory(device_name);
        if (factory == nullptr) throw std::runtime_error("no factory");
        if (!DMGR_UTILITY::set_current_part(part)) throw std::runtime_error("no part");
        type_device.reset(asm2_type_device_new(true, stl_tolower(part).c_str()));
        std::string error;
        chip = HOST_CHIP::load(sample_design(design), error);
        if (!chip) throw std::runtime_error(error);
        output = test_dir::path(std::string(design).replace(std::string(design).find(".design"), 7, ".sof"));
        chip->set_output_path(output);
        device.reset(type_device->create_device());
        device->set_project(chip.get());
        device->setup_druvel();
        if (acr) acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
        acf_set_value(1582, "ON");
        instance.reset(bitforge_create_iinstance(*factory));
    }
    void assemble()
    {
        GEN_PROFILE_BINS::clear();
        msg_clear_recorded();
        instance->assemble_to_bits(*chip, *device);
    }
    L lines(ASM2_IPARTITIONS& partitions) const
    {
        const std::vector<std::string>* l = partitions.get_revision_info().get_report_lines();
        return l ? *l : L{};
    }
    // "id:text" of the sensitivity infos and their sub-messages.
    static L infos()
    {
        L out;
        for (const MSG_RECORD& m : msg_recorded_messages()) {
            if (m.id < 19766 || m.id > 19769) continue;
            out.push_back(std::to_string(m.id) + ":" + m.text);
            for (const MSG_RECORD& s : m.subs) out.push_back("  " + std::to_string(s.id) + ":" + s.text);
        }
        return out;
    }
    std::string sensitivity_line() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "SEU sensitivity ID = 0x%08X ; ",
                      device->get_sectors()->get_sensitivity_record()->id);
        return text + output;
    }

    std::unique_ptr<ASM2_TYPE_DEVICE> type_device;
    std::unique_ptr<HOST_CHIP> chip;
    std::unique_ptr<ASM2_IDEVICE> device;
    std::unique_ptr<ASM2_IINSTANCE> instance;
    std::string output;
};

}  // namespace

TEST(AsdFlow, TeskarSampleEndToEnd)
{
    FLOW flow("teskar_asd.design", "TK6F20A", "tk6");
    flow.assemble();
    EXPECT_EQ(msg_posted_error_count(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(flow.output + ".smh"));
    EXPECT_EQ(flow.lines(flow.chip->get_asd_partitions()), (L{flow.sensitivity_line()}));
    const L infos = FLOW::infos();
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[0].rfind("19768:", 0), 0u) << infos[0];
    EXPECT_NE(infos[0].find("across the 2 Advanced SEU Detection (ASD) regions."), std::string::npos);
    EXPECT_NE(infos[1].find("critical for ASD region 1"), std::string::npos);
    EXPECT_NE(infos[2].find("critical for ASD region 7"), std::string::npos);
    EXPECT_EQ(infos[3], "19766:Advanced SEU Detection data size is " +
                            std::to_string(std::filesystem::file_size(flow.output + ".smh")) + " bytes");

    L asd;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
        if (r.tag == "ASM2" && r.parent == "assemble_asd_bits") asd.push_back(r.name);
    EXPECT_EQ(asd, (L{"load_crf_bits", "assemble_bcm_bits", "assemble_routing_bits"}));
    EXPECT_TRUE(flow.device->write(FIO_PATH(flow.output)));
}

TEST(AsdFlow, TeskarSampleWritesCheckPointsWithTheKnob)
{
    // The check points land in the working directory: the case's own.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(test_dir::here());
    asm2_asd_set_test_data_seed(7u);
    const auto run = [](const char* knob) {
        FLOW flow("teskar_asd.design", "TK6F20A", "tk6");
        cfg_set_value("asm2_asd_generate_test_data", knob);
        flow.assemble();
        EXPECT_EQ(msg_posted_error_count(), 0);
        std::ifstream in("asd_check_points.txt");
        L lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const L points = run("2");
    // Two check points for each of the regions 0, 1 and 7, in region order.
    ASSERT_EQ(points.size(), 6u);
    const std::regex form(R"(\(\d+,\d+,\d+\) (\d+))");
    const char* regions[] = {"0", "0", "1", "1", "7", "7"};
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(points[i], m, form)) << points[i];
        EXPECT_EQ(m[1].str(), regions[i]) << points[i];
    }
    EXPECT_EQ(run("2"), points);  // the same seed, the same points
    EXPECT_TRUE(run("0").empty());
    asm2_asd_set_test_data_seed(std::nullopt);
    std::filesystem::current_path(previous);
}

TEST(AsdFlow, VarloRegionsBothPhasesOnOneListener)
{
    FLOW flow("varlo_regions.design", "VX100F25A1", "vx100");
    flow.assemble();
    EXPECT_EQ(msg_posted_error_count(), 0);
    L post;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
        if (r.tag == "ASM2" && r.parent == "post_assemble" && r.name != "assemble_hashes") post.push_back(r.name);
    EXPECT_EQ(post, (L{"assemble_pr_bits", "assemble_asd_bits", "assemble_vsections_bits"}));

    const L pr = flow.lines(flow.chip->get_pr_partitions());
    ASSERT_FALSE(pr.empty());
    for (const std::string& line : pr) {
        const std::string path = line.substr(line.rfind("; ") + 2);
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << line;
    }
    EXPECT_EQ(flow.lines(flow.chip->get_asd_partitions()), (L{flow.sensitivity_line()}));
    EXPECT_TRUE(std::filesystem::is_regular_file(flow.output + ".smh"));
    EXPECT_EQ(FLOW::infos().size(), 2u);  // one ASD region besides root: the single info and the size
}

namespace {

// The field numbers of a serialized message, in the order written, each
// run of one field once.
std::vector<int> field_order(const std::string& bytes)
{
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              static_cast<int>(bytes.size()));
    std::vector<int> order;
    while (const std::uint32_t tag = in.ReadTag()) {
        const int field = google::protobuf::internal::WireFormatLite::GetTagFieldNumber(tag);
        if (order.empty() || order.back() != field) order.push_back(field);
        if (!google::protobuf::internal::WireFormatLite::SkipField(&in, tag)) return {};
    }
    return order;
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The set bits of a region's bytes.
std::set<std::uint32_t> set_bits(const std::string& bytes)
{
    std::set<std::uint32_t> out;
    for (std::uint32_t i = 0; i < bytes.size() * 8; ++i)
        if ((static_cast<std::uint8_t>(bytes[i / 8]) >> (i % 8)) & 1) out.insert(i);
    return out;
}

}  // namespace

// The Brenic ASD sample through the real ASD masks assembler: the region
// BCM pass, the routing pass in the CRF form over the chip's route info,
// and the SMH data in the header form (the device's POF2 layout and every
// region, root included, with its final CRAM mask); the report line names
// the file's base with the writer's ID; this form posts no sensitivity
// infos.
TEST(AsdFlow, BrenicSampleEndToEnd)
{
    FLOW flow("brenic_asd.design", "BR20F17A", "br20", false);
    flow.assemble();
    EXPECT_EQ(msg_posted_error_count(), 0);
    const std::string smh = flow.output + ".smh";
    ASSERT_TRUE(std::filesystem::is_regular_file(smh));
    const std::string bytes = file_bytes(smh);
    EXPECT_EQ(field_order(bytes), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    imagestore_pb::SMH_FILE file;
    ASSERT_TRUE(file.ParseFromString(bytes));
    EXPECT_EQ(file.product(), asm2_get_iversion()->product_version_text());
    EXPECT_EQ(file.part(), "br20f17a");  // the type device's part name
    EXPECT_EQ(file.icd_device(), "br20_icd");
    EXPECT_EQ(file.icd_version(), "v1.3");
    EXPECT_EQ(file.design(), "Untitled");
    // The layout of the device's image, without its bytes.
    std::vector<std::uint32_t> layout;
    for (const auto& memory : file.image_layout()) {
        layout.push_back(memory.nspace());
        EXPECT_TRUE(memory.bytes().empty()) << memory.nspace();
    }
    EXPECT_EQ(layout, flow.device->get_pof2_data()->get_nspaces());

    auto cram = [](std::uint32_t address, std::uint32_t data_bits) {
        std::set<std::uint32_t> out;
        for (std::uint32_t d = 0; d < data_bits; ++d) out.insert(address + 32 * d);
        return out;
    };
    auto join = [](std::initializer_list<std::set<std::uint32_t>> parts) {
        std::set<std::uint32_t> out;
        for (const auto& p : parts) out.insert(p.begin(), p.end());
        return out;
    };
    // root: lab_0, ram_0, iopwr_0 and its routing elements; 3: lab_1, the
    // HSLP bits of pwr_0, pwr_1 and pwr_2, mram_0 and its routing elements
    // (the region BCM pass added pwr_1's and pwr_2's); 5: pwr_1, mram_1 and
    // its routing elements.
    const std::vector<std::pair<int, std::set<std::uint32_t>>> regions = {
        {0, join({cram(0, 6), cram(8, 1), cram(9, 1), cram(7, 1), {261, 262, 271, 272, 273, 274}})},
        {3, join({cram(1, 6), cram(4, 2), cram(5, 2), cram(6, 2), cram(10, 2), {258, 259}})},
        {5, join({cram(5, 2), cram(11, 2), {264, 265, 266}})},
    };
    ASSERT_EQ(file.region_size(), static_cast<int>(regions.size()));
    for (int i = 0; i < file.region_size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = file.region(i);
        EXPECT_EQ(r.region_id(), regions[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(r.nspace(), IASMMDB::CRAM);
        EXPECT_EQ(r.addresses(), 32u);
        EXPECT_EQ(r.bytes().size(), (r.data_bits() * r.addresses() + 7) / 8);
        EXPECT_EQ(set_bits(r.bytes()), regions[static_cast<std::size_t>(i)].second);
    }

    // The ID is the writer's: the CRC-32 of the file.
    char line[64];
    std::snprintf(line, sizeof line, "SEU sensitivity ID = 0x%08X ; ",
                  static_cast<unsigned>(zlib_crc32_of(bytes.data(), bytes.size())));
    EXPECT_EQ(flow.lines(flow.chip->get_asd_partitions()), (L{line + flow.output}));
    EXPECT_TRUE(FLOW::infos().empty());

    const std::vector<MSG_DEBUG_RECORD> debug = msg_recorded_debug();
    L crf;
    for (const MSG_DEBUG_RECORD& r : debug)
        if (r.tag == "ASM2" && r.text.rfind("Regions CRF assemble sets ", 0) == 0) crf.push_back(r.text);
    EXPECT_EQ(crf, (L{"Regions CRF assemble sets 3 bits for 5 - 0 overlaps",
                      "Regions CRF assemble sets 2 bits for 3 - 0 overlaps",
                      "Regions CRF assemble sets 6 bits for root - 0 overlaps"}));
    L asd;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
        if (r.tag == "ASM2" && (r.parent == "assemble_asd_bits" || r.name == "generate_smh")) asd.push_back(r.name);
    EXPECT_EQ(asd, (L{"assemble_bcm_bits", "assemble_routing_bits", "generate_smh"}));
}
