// BCM block assembly over the sample device: the thread budget and its
// knob, serial and parallel runs giving the same bits, the bit listener's
// sector brackets, the counts, and the reports and their per-process caps.
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_test_hooks.h"
#include "bitforge/assembly_fixture.h"
#include "support/module_support.h"
#include "common/scratch_files.h"
#include "coreshare/coreshare.h"
#include "partselect/partselect.h"

#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <thread>

namespace {

// Records the sector brackets and the thread they came on.
class SECTOR_LISTENER final : public ASMM_IBIT_LISTENER {
public:
    void on_bit(ASMMDB_SYMBOL, ASMMDB_SYMBOL, IASMMDB::BIT_VALUE, ASMMDB_TYPE_DPOS, std::int32_t, bool) override
    {
        ++bits;
    }
    void begin_block(ASMMDB_SYMBOL, ASMMDB_SYMBOL, std::int32_t, bool) override {}
    void end_block(ASMMDB_SYMBOL) override {}
    void begin_sector(ASMMDB_SYMBOL uid) override
    {
        events.push_back("begin " + std::to_string(uid.get_id()));
        threads.insert(std::this_thread::get_id());
    }
    void end_sector(ASMMDB_SYMBOL uid) override
    {
        events.push_back("end " + std::to_string(uid.get_id()));
        threads.insert(std::this_thread::get_id());
    }

    std::vector<std::string> events;
    std::set<std::thread::id> threads;
    int bits = 0;
};

// An inline design's header and one complete "lab" instance that the
// database places in CORE_0_1, not in CORE_0_0.
const std::string kLab01Design = R"(device: "VX100"
part: "VX100F25A1"
intents_from: "varlo_intents.design"
instance {
  name: "CORE_0_1.lab_0" type: "lab"
  attr { name: "mode" sym: "on" } attr { name: "power" sym: "normal" }
  attr { name: "lut_mask" bits: "10101010" } attr { name: "clk_inv" sym: "true" }
}
)";

class Bcm : public SampleAssembly {
protected:
    void SetUp() override
    {
        SampleAssembly::SetUp();
        msg_clear_recorded();
        asm2_bcm_assemble_reset_once_state();  // the report's banner and cap, as in a new process
    }

    // One BCM run of the loaded chip into the device's bit-model device.
    ASM2_ISTATISTICS::COUNTS run(ASMM_IBIT_LISTENER* listener = nullptr,
                                 const ASM2_ASSEMBLE_CONTROL::PRESET* presets = nullptr)
    {
        EXPECT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
        m_device->setup_druvel();
        std::unique_ptr<ASM2_ASSEMBLE_CONTROL> control(asm2_assemble_control_new(m_instance->get_asmm_instance(), "vx100", presets));
        std::unique_ptr<ASM2_IBCM_ASSEMBLE> bcm(asm2_bcm_assemble_new(m_instance->get_asmm_instance(), nullptr, 1));
        asm2_get_istatistics()->begin("bcm_test");
        bcm->assemble(*control, m_chip->get_dbcm_chip(), m_chip->get_dbcm_device(),
                      m_instance->get_asmm_device(*m_device), m_chip->get_pr_partitions(), listener);
        auto* statistics = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics());
        EXPECT_EQ(statistics->get_rows().size(), 1u);
        return statistics->get_rows().at(0);
    }

    std::string sof_bytes()
    {
        std::ostringstream out;
        EXPECT_TRUE(m_device->write_stream(out));
        return out.str();
    }

    std::size_t count_lines(const std::string& prefix)
    {
        std::size_t n = 0;
        for (const std::string& line : scratch::debug_lines())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

}  // namespace

// Each case starts as a new process does (the knob not read yet) and
// leaves neither the knob nor its value behind.
class BcmThreads : public ::testing::Test {
protected:
    void SetUp() override { asm2_bcm_assemble_reset_once_state(); }
    void TearDown() override
    {
        cfg_clear_value("asm_max_threads");
        PUT_PROCESSOR_MANAGER::reset_budget();
        asm2_bcm_assemble_reset_once_state();
    }
};

// The budget is the ceiling: the knob lowers a budget of at least 1 and
// never raises it. The knob is read once per process.
TEST_F(BcmThreads, KnobOnlyLowersABudgetOfAtLeastOne)
{
    struct CASE {
        const char* knob;
        int budget;
        int expected;
    } cases[] = {{"3", 8, 3}, {"3", 3, 3}, {"3", 2, 2}, {"3", 1, 1}, {"3", 0, 0}, {"3", -2, -2},
                 {"64", 8, 8}, {"64", 1, 1}, {"1", 8, 1}, {"0", 8, 8}, {"-4", 8, -4}};
    for (const CASE& c : cases) {
        asm2_bcm_assemble_reset_once_state();
        cfg_set_value("asm_max_threads", c.knob);
        PUT_PROCESSOR_MANAGER::set_budget(c.budget);
        EXPECT_EQ(asm2_bcm_thread_count(true), c.expected) << "knob " << c.knob << ", budget " << c.budget;
        EXPECT_EQ(asm2_bcm_thread_count(false), 1) << "knob " << c.knob << ", budget " << c.budget;
    }
    asm2_bcm_assemble_reset_once_state();
    cfg_set_value("asm_max_threads", "3");
    PUT_PROCESSOR_MANAGER::set_budget(8);
    EXPECT_EQ(asm2_bcm_thread_count(true), 3);
    cfg_set_value("asm_max_threads", "6");  // after the first read: no effect
    EXPECT_EQ(asm2_bcm_thread_count(true), 3);
    PUT_PROCESSOR_MANAGER::reset_budget();
}

TEST_F(BcmThreads, NegativeKnobMakesTheLoopSerial)
{
    cfg_set_value("asm_max_threads", "-4");
    PUT_PROCESSOR_MANAGER::set_budget(8);
    EXPECT_LE(asm2_bcm_thread_count(true), 1);
    PUT_PROCESSOR_MANAGER::reset_budget();
}

TEST_F(BcmThreads, WithoutTheKnobTheBudgetHolds)
{
    PUT_PROCESSOR_MANAGER::set_budget(5);
    EXPECT_EQ(asm2_bcm_thread_count(true), 5);
    PUT_PROCESSOR_MANAGER::reset_budget();
}

// Every index runs once; a parallel run holds a claim on the budget of at
// most one thread per item.
TEST_F(BcmThreads, RunParallelVisitsEveryIndexOnce)
{
    struct CASE {
        int threads;
        std::size_t count;
        int claimed;  // 0: serial
    } cases[] = {{1, 1000, 0}, {4, 1000, 4}, {64, 3, 3}, {8, 1, 0}, {8, 0, 0}};
    for (const CASE& c : cases) {
        std::vector<std::atomic<int>> seen(c.count);
        std::atomic<int> claimed{0};
        asm2_run_parallel(seen.size(), c.threads, [&](std::size_t i) {
            seen[i].fetch_add(1);
            claimed.store(PUT_PROCESSOR_MANAGER::claimed_threads());
        });
        for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
        EXPECT_EQ(claimed.load(), c.claimed) << c.threads << " " << c.count;
        EXPECT_EQ(PUT_PROCESSOR_MANAGER::claimed_threads(), 0);
    }
}

TEST_F(BcmThreads, AnInternalErrorOfATaskReachesTheCaller)
{
    EXPECT_INTERNAL_ERROR(asm2_run_parallel(64, 4,
                                            [](std::size_t i) {
                                                if (i == 17) MODULE_INTERNAL_ERROR("task 17");
                                            }),
                          "task 17");
}

// One thread and eight give the same SOF bytes; the counts agree.
TEST_F(Bcm, SerialAndParallelRunsGiveTheSameBits)
{
    std::string bytes[2];
    ASM2_ISTATISTICS::COUNTS counts[2];
    const int budgets[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        SetUp();
        load_chip();
        PUT_PROCESSOR_MANAGER::set_budget(budgets[k]);
        counts[k] = run();
        bytes[k] = sof_bytes();
    }
    PUT_PROCESSOR_MANAGER::reset_budget();
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(counts[0].name, "bcm");
    EXPECT_GT(counts[0].blocks, 0);
    EXPECT_GT(counts[0].bits, 0);
    EXPECT_EQ(counts[0].blocks, counts[1].blocks);
    EXPECT_EQ(counts[0].attributes, counts[1].attributes);
    EXPECT_EQ(counts[0].bits, counts[1].bits);
}

// With a listener the sectors run one after the other on the caller's
// thread, each bracketed, in the order of the listing.
TEST_F(Bcm, ListenerSeesSectorsInOrderOnTheCallersThread)
{
    load_chip();
    PUT_PROCESSOR_MANAGER::set_budget(8);
    SECTOR_LISTENER listener;
    run(&listener);
    PUT_PROCESSOR_MANAGER::reset_budget();
    EXPECT_EQ(listener.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    ASM2_DBCM dbcm(&m_chip->get_dbcm_chip(), m_factory);
    std::vector<std::string> expected;
    for (const auto& item : dbcm.get_sectors(m_instance->get_asmm_device(*m_device).get_type())) {
        expected.push_back("begin " + std::to_string(item.uid));
        expected.push_back("end " + std::to_string(item.uid));
    }
    EXPECT_EQ(listener.events, expected);
    EXPECT_GT(listener.bits, 0);
    // A later run without a listener does not call the old one.
    listener.events.clear();
    run(nullptr);
    EXPECT_TRUE(listener.events.empty());
}

// Two entries name CORE_0_1, by a block instance's uid and by its own: one
// task, bracketed once with the sector's uid, that assembles both blocks.
TEST_F(Bcm, EntriesOfOneSectorAreOneTaskOfTheSector)
{
    parse_chip(kLab01Design + R"(instance {
  name: "CORE_0_1.lab_1" type: "lab"
  attr { name: "mode" sym: "off" } attr { name: "power" sym: "low" }
  attr { name: "lut_mask" bits: "00001111" } attr { name: "clk_inv" sym: "false" }
}
sector { name: "CORE_0_1.lab_1" name2: "core" instance: "CORE_0_1.lab_1" }
sector { name: "CORE_0_1" name2: "core" instance: "CORE_0_1.lab_0" }
)");
    SECTOR_LISTENER listener;
    const ASM2_ISTATISTICS::COUNTS counts = run(&listener);
    const std::string sector = std::to_string(m_factory->get_symbols()->get_symbol("CORE_0_1").get_id());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"begin " + sector, "end " + sector}));
    EXPECT_EQ(counts.blocks, 2);
    EXPECT_GT(counts.bits, 0);
}

TEST_F(Bcm, NoSectorsStillAddsARecord)
{
    parse_chip("device: \"VX100\"\npart: \"VX100F25A1\"\nintents_from: \"varlo_intents.design\"\n");
    const ASM2_ISTATISTICS::COUNTS counts = run();
    EXPECT_EQ(counts.name, "bcm");
    EXPECT_EQ(counts.blocks, 0);
    EXPECT_EQ(counts.attributes, 0);
    EXPECT_EQ(counts.bits, 0);
    EXPECT_TRUE(scratch::has_debug_line("Suppressing blocks: {ENABLE_ALL}"));
}

// A block whose uid the sector cannot place counts as a block with its
// attributes, but sets no bits; a block of a type the control disables is
// reported and not counted.
TEST_F(Bcm, UnknownPlacementAndUnassemblableBlocks)
{
    parse_chip(kLab01Design + R"(instance {
  name: "CORE_0_0.m20k_0" type: "m20k"
  attr { name: "ram_mode" sym: "dp" } attr { name: "init" bits: "1000000000000001" }
}
sector { name: "CORE_0_0" name2: "core_hipi" instance: "CORE_0_1.lab_0" instance: "CORE_0_0.m20k_0" }
)");
    static const char* const disabled[] = {"m20k", nullptr};
    static const ASM2_ASSEMBLE_CONTROL::PRESET presets[] = {
        {"vx100", disabled, ASM2_ASSEMBLE_CONTROL::DISABLE_SOME}, {nullptr, nullptr, 0}};
    const ASM2_ISTATISTICS::COUNTS counts = run(nullptr, presets);
    EXPECT_EQ(counts.blocks, 1);
    EXPECT_EQ(counts.attributes, 4);
    EXPECT_EQ(counts.bits, 0);
    EXPECT_TRUE(scratch::has_debug_line("Unknown UID  = CORE_0_1.lab_0"));
    EXPECT_TRUE(scratch::has_debug_line("Unassemblable uid : CORE_0_0.m20k_0"));
    // Nothing reached the sector's bytes.
    const POF_ISECTIONS* core = m_device->get_sectors()->get_sector_by_id(POF_SECTOR_TYPE::CORE, 0, 0, "N/A");
    ASSERT_NE(core, nullptr);
    for (std::int32_t s = 0; s < core->get_section_count(); ++s) {
        const POF_ISECTION* section = core->get_section(s);
        for (std::uint32_t b = 0; b < section->get_num_bytes(); ++b) EXPECT_EQ(section->get_data()[b], 0);
    }
}

TEST_F(Bcm, ForcedBlockTypesAreNamedAndEnabled)
{
    cfg_set_value("asm2_force_assemble_block_types", "  lab\tm20k ");
    load_chip();
    run();
    EXPECT_THAT(scratch::debug_lines(),
                testing::IsSupersetOf({"Forcing block: lab", "Forcing block: m20k", "Suppressing blocks: {ENABLE_ALL}"}));
}

// The banner once per process, at most 30 attribute lines, on the debug
// stream while defaults are populated.
TEST_F(Bcm, MissingAttributesReportIsCapped)
{
    std::string text = "device: \"VX100\"\npart: \"VX100F25A1\"\nintents_from: \"varlo_intents.design\"\n";
    std::string sector = "sector { name: \"CORE_0_0\" name2: \"core_hipi\"";
    for (int i = 0; i < 20; ++i) {
        const std::string name = "missing_" + std::to_string(i);
        text += "instance { name: \"" + name + "\" type: \"lab\" attr { name: \"mode\" sym: \"on\" } }\n";
        sector += " instance: \"" + name + "\"";
    }
    parse_chip(text + sector + " }\n");
    run();
    run();  // a second run writes neither banner nor lines
    EXPECT_EQ(count_lines("INVALID SOF                 "), 1u);
    EXPECT_EQ(count_lines("Missing attributes in block lab"), 1u);
    EXPECT_EQ(count_lines("Block: << lab Missing attribute: "), 30u);
}

TEST_F(Bcm, MissingAttributesGoToStandardOutputWithoutDefaults)
{
    cfg_set_value("asm2_populate_missing_attributes", "off");
    load_chip("varlo_missing_attribute.design");
    testing::internal::CaptureStdout();
    try {
        run();
    } catch (const INTERNAL_ERROR_STOP&) {
        // Without defaults the bit model may stop on the undefined value.
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("INVALID SOF"));
    EXPECT_THAT(out, testing::HasSubstr("Block: << lab Missing attribute: "));
    EXPECT_EQ(count_lines("INVALID SOF"), 0u);
}

TEST_F(Bcm, ConflictStopsUnlessDebugged)
{
    load_chip("varlo_conflict.design");
    try {
        run();
        ADD_FAILURE() << "a conflict must stop the run";
    } catch (const INTERNAL_ERROR_STOP& stop) {
        EXPECT_NE(stop.record.text, "No Conflict");
        EXPECT_THAT(stop.record.text, testing::HasSubstr("lab_byp"));
    }
}

TEST_F(Bcm, ConflictDebugPrintsTheReportAndGoesOn)
{
    cfg_set_value("asm_conflict_debug", "on");
    load_chip("varlo_conflict.design");
    testing::internal::CaptureStdout();
    const ASM2_ISTATISTICS::COUNTS counts = run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("lab_byp"));
    EXPECT_EQ(counts.blocks, 2);
}

// A sector name that the database knows, but not as a sector.
TEST_F(Bcm, ASectorTheDeviceCannotPlaceStops)
{
    parse_chip(kLab01Design + R"(sector { name: "lab" name2: "core" instance: "CORE_0_1.lab_0" }
)");
    EXPECT_INTERNAL_ERROR(run(), "The device has no sector of uid lab");
}
