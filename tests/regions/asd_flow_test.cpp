// The ASD road end to end through assemble_to_bits on the sample device
// database: the Teskar ASD sample (the SMH file, the SEU sensitivity line,
// the sensitivity infos; with "asm2_asd_generate_test_data" the check
// points in the working directory) and the Varlo regions sample, whose PR and ASD
// partitions share one bit listener (the PR phase first; the PR mask files
// and the SMH file both written).
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_asd_test_data.h"
#include "common/test_dir.h"
#include "heapwatch/heapwatch.h"
#include "partselect/partselect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <memory>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

struct FLOW {
    FLOW(const char* design, const char* part, const char* device_name)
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
        acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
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
    cfg_set_value("asm_pr_disable_mask_verification", "on");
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
