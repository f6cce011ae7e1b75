// The ASD masks assembler over builder-made devices and inline designs,
// with its region set wrapped so that the sensitivity data and test data
// calls are recorded: no regions, the internal errors, the routing form per
// family, the two phases, the report line, the test-data knob and the order
// in which the analyzer and the regions go.
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/symbols_only_factory.h"
#include "knobfile/knobfile.h"
#include "regions/asd_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace asd_test;
using regions_test::DEVICE_WORLD;
using L = std::vector<std::string>;

// The real region set, with generate_smh answering `id` and both data
// calls and the set's deletion written to `log`.
class RECORDING_REGIONS final : public ASM2_IASD_REGIONS {
public:
    RECORDING_REGIONS(ASM2_IASD_REGIONS* real, std::uint32_t id, L& log) : m_real(real), m_id(id), m_log(log) {}
    ~RECORDING_REGIONS() override { m_log.push_back("regions deleted"); }
    int get_nregions() const override { return m_real->get_nregions(); }
    ASM2_IREGION* get_region(int i) const override { return m_real->get_region(i); }
    ASM2_IASD_REGION* get_asd_region(int i) const override { return m_real->get_asd_region(i); }
    std::uint32_t generate_smh(ASM2_IDEVICE&, const FIO_PATH& output) override
    {
        m_log.push_back("smh " + output.fullpath());
        return m_id;
    }
    void generate_test_data(const ASM2_ITYPE_DEVICE&, const ASM2_IASD_PARTITIONS&, int count) override
    {
        m_log.push_back("test data " + std::to_string(count));
    }

private:
    std::unique_ptr<ASM2_IASD_REGIONS> m_real;
    std::uint32_t m_id;
    L& m_log;
};

// The real analyzer; its deletion is written to the log.
class RECORDING_ANALYZER final : public ASM2_IREGIONS_ANALYZER {
public:
    RECORDING_ANALYZER(ASM2_IREGIONS_ANALYZER* real, L& log) : m_real(real), m_log(log) {}
    ~RECORDING_ANALYZER() override { m_log.push_back("analyzer deleted"); }
    std::vector<std::int32_t> regions_with_bit(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                               ASMMDB_TYPE_DPOS position) const override
    {
        return m_real->regions_with_bit(kind, row, column, position);
    }
    std::int32_t count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const override
    {
        return m_real->count_region_bits(nspace, region);
    }
    void check_overlaps() override { m_real->check_overlaps(); }
    bool verify_masks(ASM2_IDEVICE& device, ASM2_IPARTITIONS& partitions) override
    {
        return m_real->verify_masks(device, partitions);
    }
    void merge_child_regions(ASM2_IPARTITIONS& partitions) override { m_real->merge_child_regions(partitions); }
    const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& routing_analyzer() const override { return m_real->routing_analyzer(); }
    void set_bit_lookup(ASM2_IREGIONS_BIT_LOOKUP* lookup) override { m_real->set_bit_lookup(lookup); }
    ASM2_IREGIONS_BIT_LOOKUP* get_bit_lookup() const override { return m_real->get_bit_lookup(); }

private:
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> m_real;
    L& m_log;
};

class RECORDING_ASSEMBLE final : public ASM2_ASD_ASSEMBLE {
public:
    RECORDING_ASSEMBLE(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info, std::uint32_t smh_id)
        : ASM2_ASD_ASSEMBLE(instance, route_info), id(smh_id)
    {
    }
    ASM2_IASD_REGIONS* create_regions(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                      const ASM2_IASD_PARTITIONS& partitions) override
    {
        return new RECORDING_REGIONS(ASM2_ASD_ASSEMBLE::create_regions(device, masks, partitions), id, log);
    }
    ASM2_IREGIONS_ANALYZER* create_analyzer(const ASM2_IASD_REGIONS& regions) override
    {
        return new RECORDING_ANALYZER(ASM2_ASD_ASSEMBLE::create_analyzer(regions), log);
    }
    std::uint32_t id;
    L log;
};

// A run of a family: the builder device "one", an inline design with the
// ASD regions "root" and "1" and its output in the case's directory.
struct RUN {
    explicit RUN(const std::string& family, const std::vector<std::string>& names = {"root", "1"})
        : db(make_db(family)),
          world(*db, "one", static_cast<int>(names.size())),
          design("one", names, test_dir::here().string()),
          type(type_device(family, "one")),
          device(type.get())
    {
        DBCM_BUNDLE_SINGLETON::set_bundle(&design.design->bundle);
        device.asmm = world.device.get();
    }
    ~RUN() { DBCM_BUNDLE_SINGLETON::set_bundle(nullptr); }

    void assemble(ASM2_IMASKS_ASSEMBLE& assembler, bool with_masks = true)
    {
        assembler.assemble(design.design->chip, design.design->device, device, *design.partitions,
                           with_masks ? &world.masks : nullptr);
    }
    std::vector<std::string> report_lines() const
    {
        const std::vector<std::string>* lines = design.partitions->get_report_lines();
        return lines ? *lines : std::vector<std::string>{};
    }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db;
    DEVICE_WORLD world;
    ASD_DESIGN design;
    std::unique_ptr<TEST_TYPE_DEVICE> type;
    DEVICE device;
};

// The ASM2 bins opened since the last clear: "name<parent" per bin.
L bins()
{
    L out;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
        if (r.tag == "ASM2")
            out.push_back(r.name + (r.closed ? "" : " (open)") + (r.level_mask == 2147483391u ? "" : " (level)"));
    return out;
}

}  // namespace

TEST(AsdAssemble, NoRegionsAndInternalErrors)
{
    RUN run("varlo");
    RECORDING_ASSEMBLE assembler(*run.world.instance, nullptr, 1);
    GEN_PROFILE_BINS::clear();
    msg_clear_recorded();
    // No regions: nothing at all, even without masks.
    assembler.assemble(run.design.design->chip, run.design.design->device, run.device,
                       bitforge_get_empty_partitions(), nullptr);
    EXPECT_TRUE(assembler.log.empty());
    EXPECT_TRUE(bins().empty());
    EXPECT_TRUE(msg_recorded_debug().empty());

    EXPECT_INTERNAL_ERROR(run.assemble(assembler, false), "masks != NULL");
    EXPECT_TRUE(assembler.log.empty());

    SYMBOLS_ONLY_FACTORY no_symbols(nullptr);
    TEST_INSTANCE without_symbols;
    without_symbols.types = &no_symbols;
    EXPECT_INTERNAL_ERROR(asm2_asd_masks_assemble_new(without_symbols, nullptr), "m_symbols != NULL");
    std::unique_ptr<ASM2_IMASKS_ASSEMBLE> made(asm2_asd_masks_assemble_new(*run.world.instance, nullptr));
    EXPECT_NE(dynamic_cast<ASM2_ASD_ASSEMBLE*>(made.get()), nullptr);
}

// The phases, the report line of the ID, the sensitivity data at the
// output base path, the analyzer deleted before the regions.
TEST(AsdAssemble, PhasesReportLineAndClearUp)
{
    RUN run("teskar");
    RECORDING_ASSEMBLE assembler(*run.world.instance, nullptr, 4779);
    GEN_PROFILE_BINS::clear();
    run.assemble(assembler);
    const std::string output = FIO_PATH(test_dir::here().string(), "top").fullpath();
    EXPECT_EQ(assembler.log, (L{"smh " + output, "analyzer deleted", "regions deleted"}));
    EXPECT_EQ(run.report_lines(), (L{"SEU sensitivity ID = 0x000012AB ; " + output}));
    EXPECT_EQ(bins(), (L{"assemble_bcm_bits", "assemble_routing_bits"}));

    EXPECT_EQ(ASM2_ASD_ASSEMBLE::report_line(0, FIO_PATH("/d/top")), "SEU sensitivity ID = 0x00000000 ; /d/top");
    EXPECT_EQ(ASM2_ASD_ASSEMBLE::report_line(0xFFFFFFFEu, FIO_PATH("/d/top")),
              "SEU sensitivity ID = 0xFFFFFFFE ; /d/top");

    // No ID: no line; the clean-up still runs.
    RUN none("varlo");
    RECORDING_ASSEMBLE without_id(*none.world.instance, nullptr, 0xFFFFFFFFu);
    none.assemble(without_id);
    EXPECT_EQ(without_id.log, (L{"smh " + output, "analyzer deleted", "regions deleted"}));
    EXPECT_TRUE(none.report_lines().empty());
}

// Routing elements for family "brenic" (they need the route info),
// routing blocks for every other family (the route info is not asked for).
TEST(AsdAssemble, RoutingFormPerFamily)
{
    RUN brenic("brenic");
    RECORDING_ASSEMBLE crf(*brenic.world.instance, nullptr, 1);
    GEN_PROFILE_BINS::clear();
    EXPECT_INTERNAL_ERROR(brenic.assemble(crf), "m_route_info != NULL");
    EXPECT_EQ(bins(), (L{"assemble_bcm_bits", "assemble_routing_bits (open)"}));
    GEN_PROFILE_BINS::close("assemble_routing_bits");

    for (const char* family : {"varlo", "teskar", "pellix"}) {
        SCOPED_TRACE(family);
        RUN run(family);
        RECORDING_ASSEMBLE blocks(*run.world.instance, nullptr, 1);
        run.assemble(blocks);
        EXPECT_EQ(blocks.log.size(), 3u);
    }
}

// "asm2_asd_generate_test_data": unset or empty never calls; any other
// text calls with its number, whether or not there was an ID.
TEST(AsdAssemble, TestDataKnob)
{
    struct CASE {
        const char* value;  // null: unset
        std::uint32_t id;
        L data;
    } cases[] = {
        {nullptr, 7, {}}, {"", 7, {}}, {"0", 7, {"test data 0"}}, {"4", 0xFFFFFFFFu, {"test data 4"}},
        {"x", 7, {"test data 0"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        cfg_clear_all();
        if (c.value) cfg_set_value("asm2_asd_generate_test_data", c.value);
        RUN run("varlo");
        RECORDING_ASSEMBLE assembler(*run.world.instance, nullptr, c.id);
        run.assemble(assembler);
        L data;
        for (const std::string& entry : assembler.log)
            if (entry.rfind("test data", 0) == 0) data.push_back(entry);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(assembler.log.back(), "regions deleted");
    }
}
