// The assembly instance: its driver (phase order and profiler bins), the
// shared services, the virtual-sections phase and a second run on the same
// chip and device, over the sample device and the sample designs.
#include "assembly_fixture.h"
#include "partitions_double.h"
#include "stub_device.h"

#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_vsections_assemble.h"
#include "records/acr.pb.h"
#include "bitforge/regconfig/asm2_acr_assemble.h"
#include "common/scratch_files.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Partitions of a given count.
class COUNTED_PARTITIONS final : public TEST_PARTITIONS {
public:
    // Read anew at each call, so a test can change it between runs without building new
    // partitions.
    int count = 0;
    int get_nregions() const override { return count; }
};

// The sample chip with partitions of the counts the test sets.
class PARTITIONED_CHIP final : public ASM2_ICHIP {
public:
    explicit PARTITIONED_CHIP(HOST_CHIP& chip) : c(chip) {}
    // Handed out by reference from the two partition getters below. These are the only answers
    // that differ from the wrapped chip, so a change in the phases can come from the counts alone.
    COUNTED_PARTITIONS pr, asd;

    const char* get_part_name() const override { return c.get_part_name(); }
    const char* get_sof_path() const override { return c.get_sof_path(); }
    DBCM_CHIP& get_dbcm_chip() override { return c.get_dbcm_chip(); }
    DBCM_DEVICE& get_dbcm_device() override { return c.get_dbcm_device(); }
    ASM2_IPARTITIONS& get_pr_partitions() override { return pr; }
    ASM2_IPARTITIONS& get_asd_partitions() override { return asd; }
    // Forwarded like the hash setters below, so whatever a run reports to this chip ends up in the
    // wrapped one.
    void notify(int event) override { c.notify(event); }
    const ASM2_CRF_NETWORK* get_crf_network() const override { return c.get_crf_network(); }
    ASM2_IROUTE_INFO* get_route_info() override { return c.get_route_info(); }
    bool is_crf_loaded() const override { return c.is_crf_loaded(); }
    void load_crf_bits() override { c.load_crf_bits(); }
    const char* get_sof_file_name() const override { return c.get_sof_file_name(); }
    std::int32_t get_legacy_number() const override { return c.get_legacy_number(); }
    std::uint8_t get_legacy_flag() const override { return c.get_legacy_flag(); }
    void set_cvp_hash(const char* hash) override { c.set_cvp_hash(hash); }
    void set_io_hash(const char* hash) override { c.set_io_hash(hash); }
    void set_mask_hash(const char* hash) override { c.set_mask_hash(hash); }
    void set_region_mask_hash(const char* name, const char* hash) override { c.set_region_mask_hash(name, hash); }
    void get_hpsio_sectors(std::vector<HPSIO_SECTOR>& sectors, bool& uib) const override
    {
        c.get_hpsio_sectors(sectors, uib);
    }
    void set_hpio_hash(const char* hash) override { c.set_hpio_hash(hash); }
    void set_cram_hash(const char* hash) override { c.set_cram_hash(hash); }
    DEBUG_INFO get_debug_info() const override { return c.get_debug_info(); }
    ENCRYPTED_IP get_encrypted_ip() const override { return c.get_encrypted_ip(); }
    std::int32_t get_project_pofid() const override { return c.get_project_pofid(); }
    const char* get_revision_name() const override { return c.get_revision_name(); }
    const char* get_project_hash() const override { return c.get_project_hash(); }
    std::int32_t get_option_number() const override { return c.get_option_number(); }
    std::int32_t get_extra_number() const override { return c.get_extra_number(); }
    bool wants_sof_tag() const override { return c.wants_sof_tag(); }
    bool wants_gzip() const override { return c.wants_gzip(); }

private:
    // Borrowed, not owned: the wrapped chip must outlive this object, because nearly every call
    // goes through to it.
    HOST_CHIP& c;
};

// A bit listener that tells the instance's record when it goes.
class NOTING_LISTENER final : public ASMM_IBIT_LISTENER {
public:
    explicit NOTING_LISTENER(std::vector<std::string>& calls) : m_calls(calls) {}
    // The moment of deletion is what the tests look for. The entry lands in the same list as the
    // phase steps, so its position shows after which step the listener went.
    ~NOTING_LISTENER() override { m_calls.push_back("listener deleted"); }
    // The bit callbacks are empty because the recorded mask phases walk no bits; only the
    // listener's lifetime matters here.
    void on_bit(ASMMDB_SYMBOL, ASMMDB_SYMBOL, IASMMDB::BIT_VALUE, ASMMDB_TYPE_DPOS, std::int32_t, bool) override {}
    void begin_block(ASMMDB_SYMBOL, ASMMDB_SYMBOL, std::int32_t, bool) override {}
    void end_block(ASMMDB_SYMBOL) override {}
    void begin_sector(ASMMDB_SYMBOL) override {}
    void end_sector(ASMMDB_SYMBOL) override {}

private:
    std::vector<std::string>& m_calls;
};

// The instance with its phase steps recorded instead of run (those the
// library does not hold would stop).
class RECORDING_INSTANCE final : public ASM2_INSTANCE {
public:
    using ASM2_INSTANCE::ASM2_INSTANCE;
    // One text for each step, in call order. Listeners write here too, so a listener has to be
    // deleted before this list is destroyed, and a derived class's members go before its base
    // class part.
    std::vector<std::string> calls;

protected:
    void assemble_bcm_bits(int mode, ASM2_IASSEMBLE_CONTROL&, ASM2_ICHIP&, ASMM_IDEVICE&) override
    {
        // The mode goes into the text, so a single comparison checks both that the step ran and
        // which mode the driver picked.
        calls.push_back("bcm " + std::to_string(mode));
    }
    void assemble_crf_bits(ASM2_ICHIP&, ASM2_IDEVICE&) override { calls.push_back("crf"); }
    void assemble_rpi_bits(ASM2_ICHIP&, ASMM_IDEVICE&) override { calls.push_back("rpi"); }
    void assemble_hashes(ASM2_ICHIP&, ASM2_IDEVICE&) override { calls.push_back("hashes"); }
    ASMM_IBIT_LISTENER* create_bit_listener(ASM2_ICHIP&, ASM2_IDEVICE&) override
    {
        calls.push_back("listener");
        // Allocated with new and never deleted in this class: the caller has to delete it, which
        // the "listener deleted" entry then proves.
        return new NOTING_LISTENER(calls);
    }
    void assemble_pr_bits(ASM2_ICHIP&, ASM2_IDEVICE&) override
    {
        // The text differs when no listener is set at this point, so a listener made too late or
        // released too early fails the comparison of the call list.
        calls.push_back(get_bit_listener() ? "pr" : "pr without listener");
    }
    void assemble_asd_bits(ASM2_ICHIP&, ASM2_IDEVICE&) override
    {
        calls.push_back(get_bit_listener() ? "asd" : "asd without listener");
    }
};

// (name, parent) of the profiler bins of the module "ASM2", in open order.
std::vector<std::pair<std::string, std::string>> asm2_bins()
{
    std::vector<std::pair<std::string, std::string>> out;
    // The records are kept in one shared place across runs, so a test clears them before the run
    // it wants to look at.
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records()) {
        if (r.tag != "ASM2") continue;
        // Checked here so that every test reading the bins also proves that each was opened with
        // the same level mask and closed again by the end of the run.
        EXPECT_EQ(r.level_mask, 2147483391u) << r.name;
        EXPECT_TRUE(r.closed) << r.name;
        out.emplace_back(r.name, r.parent);
    }
    return out;
}

// Fixture for the tests of the whole instance. It adds to the sample assembly an instance that
// records its steps, and two helpers that fetch a stored record and a device section, reporting a
// failure themselves when the item is not there.
class Instance : public SampleAssembly {
protected:
    std::unique_ptr<RECORDING_INSTANCE> recording()
    {
        // The instance and its bit-model instance are built from the same type factory, the
        // fixture's own.
        return std::make_unique<RECORDING_INSTANCE>(*m_factory, bitmodel_create_iinstance(*m_factory));
    }

    // The stored register-configuration record.
    PB::ACR_CONFIGURATION stored_acr()
    {
        auto found = entries("ACR_CONFIGURATION");
        EXPECT_EQ(found.size(), 1u);
        PB::ACR_CONFIGURATION r;
        // EXPECT_EQ above does not leave the function, so this guard keeps a missing entry from
        // being indexed; the caller then gets an empty record and its own checks fail as well.
        if (!found.empty()) {
            EXPECT_EQ(found[0]->group, 8);
            EXPECT_EQ(found[0]->type, 80);
            EXPECT_TRUE(r.ParseFromString(found[0]->data));
        }
        return r;
    }

    // The bytes of a section of a sector of the device.
    POF_ISECTION* sof_section(POF_SECTOR_TYPE type, int x0, int x1, const std::string& name)
    {
        POF_ISECTIONS* sector = m_device->get_sectors()->get_sector_by_id(type, x0, x1, "N/A");
        EXPECT_NE(sector, nullptr);
        // The test of the sector in the loop condition is needed because the EXPECT_NE above
        // reports a null sector but goes on.
        for (std::int32_t i = 0; sector && i < sector->get_section_count(); ++i)
            if (sector->get_section(i)->get_type().get_name() == name) return sector->get_section(i);
        ADD_FAILURE() << "no section " << name;
        return nullptr;
    }
};

// A device that knows only its part: enough for the path services.
class PART_ONLY_DEVICE final : public STUB_DEVICE {
public:
    explicit PART_ONLY_DEVICE(const char* part) { m_type.init(true, part); }
    ASM2_ITYPE_DEVICE* get_type_device() const override { return &m_type; }
    ASM2_ICHIP* get_project() const override { return nullptr; }

private:
    // Mutable because get_type_device is const but hands out a pointer through which the type can
    // be changed.
    mutable ASM2_TYPE_DEVICE m_type;
};

}  // namespace

// ---------------------------------------------------------------- driver

TEST_F(Instance, PhasesRunInOrderInTheirProfilerBins)
{
    load_chip();
    auto instance = recording();
    GEN_PROFILE_BINS::clear();
    instance->assemble_to_bits(*m_chip, *m_device);

    using BIN = std::pair<std::string, std::string>;
    // Each pair is a bin and the bin that was open around it, so the list fixes the nesting as
    // well as the order. "assemble_bcm_bits", for instance, must open inside "assemble_sof_bits"
    // and not directly under the top bin.
    EXPECT_EQ(asm2_bins(), (std::vector<BIN>{{"assemble_to_bits", ""},
                                             {"pre_assemble", "assemble_to_bits"},
                                             {"assemble_sof_bits", "assemble_to_bits"},
                                             {"assemble_bcm_bits", "assemble_sof_bits"},
                                             {"post_assemble", "assemble_to_bits"},
                                             {"assemble_vsections_bits", "post_assemble"}}));
    // Varlo with a project: hashes; no CRF or RPI bits outside "brenic".
    EXPECT_EQ(instance->calls, (std::vector<std::string>{"bcm 1", "hashes"}));
    // One run sends the chip a single notification, with event 0.
    EXPECT_EQ(m_chip->get_received().notifications, (std::vector<int>{0}));
    EXPECT_EQ(entries("PROGRAMMING_SEQUENCE").size(), 1u);
    EXPECT_EQ(entries("ACR_CONFIGURATION").size(), 1u);
}

// With partitions of either kind one bit listener lives from pre_assemble
// to the end of the region masks; both mask phases run; every run makes
// its own.
TEST_F(Instance, PartitionsBringABitListenerForTheRun)
{
    load_chip();
    PARTITIONED_CHIP chip(*m_chip);
    struct CASE {
        int pr, asd;
        std::vector<std::string> expected;
    } cases[] = {
        {0, 0, {"bcm 1", "hashes"}},
        {2, 0, {"listener", "bcm 1", "pr", "asd", "listener deleted", "hashes"}},
        {0, 3, {"listener", "bcm 1", "pr", "asd", "listener deleted", "hashes"}},
    };
    for (const CASE& c : cases) {
        chip.pr.count = c.pr;
        chip.asd.count = c.asd;
        auto instance = recording();
        // The same instance runs twice. The second run has to give the full list again, "listener"
        // and "listener deleted" included, which fails if a listener is kept from the first run or
        // not made anew.
        for (int run = 0; run < 2; ++run) {
            GEN_PROFILE_BINS::clear();
            instance->calls.clear();
            instance->assemble_to_bits(chip, *m_device);
            EXPECT_EQ(instance->calls, c.expected) << c.pr << " " << c.asd;
            // Becomes true when a mask phase bin sits directly under "post_assemble". With counts
            // 0 and 0 it must stay false; with 2 and 0, or 0 and 3, it must become true.
            bool pr_bin = false;
            for (const auto& [name, parent] : asm2_bins())
                if (name == "assemble_pr_bits" || name == "assemble_asd_bits") pr_bin |= parent == "post_assemble";
            EXPECT_EQ(pr_bin, c.pr + c.asd > 0);
        }
    }
}

// The sections reach the SOF file the device writes.
TEST_F(Instance, SectionsReachTheWrittenSof)
{
    load_chip();
    auto instance = recording();
    instance->assemble_to_bits(*m_chip, *m_device);
    const std::string path = scratch::scratch_dir() + "/sample.sof";
    m_device->write(FIO_PATH(path));
    // The file is read into a fresh device, so the sections found below can only come from the
    // file and not from the device that wrote it.
    std::unique_ptr<ASM2_IDEVICE> loaded(m_type_device->create_device());
    loaded->load(FIO_PATH(path));
    const POF_IVSECTIONS& sections = loaded->get_sectors()->get_vsections();
    int found = 0;
    for (std::uint64_t i = 0; i < sections.size(); ++i) {
        const POF_IVSECTION& s = sections.get(i);
        for (const char* name : {"PROGRAMMING_SEQUENCE", "ACR_CONFIGURATION"}) {
            if (s.get_name() != name) continue;
            ++found;
            EXPECT_EQ(s.get_data(), entries(name).at(0)->data) << name;
        }
    }
    // Counts matches, not names: one section of each name gives 2, while a section written twice
    // would give 3 and a lost one 1.
    EXPECT_EQ(found, 2);
}

TEST_F(Instance, BcmModeFollowsTheKnobs)
{
    load_chip();
    // With the first knob "off" the mode is 0 whatever the second one says. Otherwise the second
    // decides: "on" gives 2, "off" or not set gives 1. A first knob that is not set behaves like
    // "on" in these cases.
    struct CASE {
        const char* a2b;      // null: not set
        const char* compare;  // null: not set
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "bcm 1"}, {"on", "off", "bcm 1"}, {nullptr, "on", "bcm 2"},
        {"off", "on", "bcm 0"},      {"off", nullptr, "bcm 0"},
    };
    for (const CASE& c : cases) {
        // Knob values stay set until cleared, so without this a null entry would inherit the value
        // of the case before it.
        cfg_clear_all();
        if (c.a2b) cfg_set_value("asm2_bcm_assemble_a2b", c.a2b);
        if (c.compare) cfg_set_value("asm2_bcm_assemble_compare", c.compare);
        auto instance = recording();
        instance->assemble_to_bits(*m_chip, *m_device);
        // The mode step is the first entry because the sample chip brings no partitions; with
        // partitions, "listener" would come before it.
        EXPECT_EQ(instance->calls.at(0), c.expected) << (c.a2b ? c.a2b : "-") << " " << (c.compare ? c.compare : "-");
    }
}

TEST_F(Instance, NoHashesWithoutAProject)
{
    load_chip();
    // This device is never given a project, while the chip passed to the run is the usual one. The
    // hash step therefore depends on the device's project and not on the chip argument.
    std::unique_ptr<ASM2_IDEVICE> unbound(m_type_device->create_device());
    auto instance = recording();
    instance->assemble_to_bits(*m_chip, *unbound);
    EXPECT_EQ(instance->calls, (std::vector<std::string>{"bcm 1"}));
}

// The sample reaches no step that is not built: the run completes.
TEST_F(Instance, SampleRunCompletes)
{
    load_chip();
    ASSERT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
    m_device->setup_druvel();
    // Uses the fixture's plain instance, not the recording one, so the steps that the other driver
    // tests replace are really run here.
    m_instance->assemble_to_bits(*m_chip, *m_device);
    EXPECT_EQ(device_sections("PROGRAMMING_SEQUENCE").size(), 1u);
}

TEST_F(Instance, CreationAndBlockTypes)
{
    std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*m_factory));
    EXPECT_EQ(&instance->get_asmm_instance().get_type_factory(), m_factory);
    EXPECT_NE(instance->get_converter(), nullptr);
    instance->set_block_types({"lab", "m20k"});
    auto* concrete = static_cast<ASM2_INSTANCE*>(instance.get());
    EXPECT_EQ(concrete->get_block_types(), (std::vector<std::string>{"lab", "m20k"}));
    // The argument may refer to the instance's own list. A setter that emptied its list before
    // copying would then lose both names, so this case has to keep working.
    instance->set_block_types(concrete->get_block_types());  // onto itself
    EXPECT_EQ(concrete->get_block_types(), (std::vector<std::string>{"lab", "m20k"}));
}

// ------------------------------------------------------- a second run

// Two runs on one chip and device: each section once in the store and in
// the device, the device's own sections kept, every section of the device
// referring to the store's current bytes.
TEST_F(Instance, SecondRunHoldsEachSectionOnce)
{
    load_chip();
    // Naming a register file makes both runs pass through the step that reads it, so its section
    // is also tested for being replaced and not added again.
    acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
    auto instance = recording();
    instance->assemble_to_bits(*m_chip, *m_device);
    // Sizes after the first run are the reference: a second run that appended its sections instead
    // of replacing them would make either number grow.
    const std::size_t store_size = store()->size();
    const std::uint64_t device_size = m_device->get_sectors()->get_vsections().size();
    instance->assemble_to_bits(*m_chip, *m_device);

    EXPECT_EQ(store()->size(), store_size);
    EXPECT_EQ(m_device->get_sectors()->get_vsections().size(), device_size);
    for (const char* name : {"OPTIONS", "DESIGN_NOTES", "PROGRAMMING_SEQUENCE", "ACR_CONFIGURATION",
                             "SCOPEWIRE_DEBUG_FILES"}) {
        auto held = device_sections(name);
        ASSERT_EQ(held.size(), 1u) << name;
        // This section is compared with a fixed text and is not looked up in the store, so the
        // checks against store entries below are skipped for it.
        if (std::string(name) == "SCOPEWIRE_DEBUG_FILES") {
            EXPECT_EQ(held[0]->get_data(), "top.stp");
            continue;
        }
        ASSERT_EQ(entries(name).size(), 1u) << name;
        EXPECT_EQ(held[0]->get_data(), entries(name)[0]->data) << name;
    }
    // The chip is not reset between the runs, so its record holds one event 0 from each.
    EXPECT_EQ(m_chip->get_received().notifications, (std::vector<int>{0, 0}));
}

// ---------------------------------------------------- virtual sections

TEST_F(Instance, EnabledStoreEntriesReachTheDeviceInStoreOrder)
{
    parse_chip(R"(device: "VX100"
vsection { name: "FIRST" group: 2 type: 20 text: "abc" }
vsection { name: "OFF" group: 2 type: 20 text: "zz" disabled: true }
vsection { name: "SECOND" group: 3 type: 30 hex: "ff01" }
)");
    m_instance->assemble_vsections_bits(*m_chip, *m_device);
    const POF_IVSECTIONS& held = m_device->get_sectors()->get_vsections();
    // Three entries are declared and the disabled one is left out, so "SECOND" moves up to index
    // 1.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held.get(0).get_name(), "FIRST");
    EXPECT_EQ(held.get(0).get_group(), 2);
    EXPECT_EQ(held.get(0).get_type(), 20);
    EXPECT_EQ(held.get(0).get_flags(), 0xFFFF);
    // The expected sums fit an addition of signed bytes: "abc" is 97 + 98 + 99 = 294, and the
    // bytes ff 01 of "SECOND" are -1 + 1 = 0. The sum over both sections is then 294 + 0 = 294.
    EXPECT_EQ(held.get(0).get_checksum(), 294);
    EXPECT_EQ(held.get(1).get_name(), "SECOND");
    EXPECT_EQ(held.get(1).get_checksum(), 0);
    EXPECT_EQ(pof_vsections_checksum(held), 294u);
}

// The device's own list refers to the store's bytes; nothing is copied.
TEST_F(Instance, DeviceSectionsReferToTheStoreBytes)
{
    parse_chip(R"(device: "VX100"
vsection { name: "FIRST" group: 2 type: 20 text: "abc" }
)");
    m_instance->assemble_vsections_bits(*m_chip, *m_device);
    const ASM2_VSECTIONS& own = dynamic_cast<ASM2_DEVICE2&>(*m_device).get_vsections();
    ASSERT_EQ(own.size(), 1u);
    // Compares addresses, not contents: equal bytes in a copy would fail. Since the device only
    // refers to the entry, the store has to stay alive for as long as the device's sections are
    // read.
    EXPECT_EQ(&own.get(0).get_data(), &store()->get(0).data);
}

TEST_F(Instance, StoresWithoutEnabledEntriesAddNothing)
{
    // Two ways to have nothing to add: a store whose only entry is disabled, and a chip with no
    // store at all. The phase has to accept both without stopping.
    for (const char* design : {"device: \"VX100\"\nvsection { name: \"OFF\" group: 2 type: 20 text: \"zz\" disabled: true }\n",
                               "device: \"VX100\"\nno_vsection_store: true\n"}) {
        std::unique_ptr<ASM2_IDEVICE> device(m_type_device->create_device());
        std::string error;
        auto chip = std::make_unique<HOST_CHIP>(dbcm_parse_design(design, sample_design("inline.design"), error));
        device->set_project(chip.get());
        m_instance->assemble_vsections_bits(*chip, *device);
        EXPECT_EQ(device->get_sectors()->get_vsections().size(), 0u) << design;
        // The device was given a raw pointer to the chip and is declared before it, so at the end
        // of the loop body the chip would be destroyed first. The reset makes the device go first.
        device.reset();
    }
}

TEST(Asm2AddVsections, SameNameGroupAndTypeReplaceOthersAppend)
{
    // The sections refer to these strings, so the strings must outlive both lists. Their addresses
    // also tell below which section ended up in which place.
    const std::string a = "a", b = "b", c = "c", d = "d";
    std::vector<POF_VSECTION> held{POF_VSECTION("X", 2, 20, &a, 36), POF_VSECTION("Y", 2, 20, &b)};
    POF_VSECTIONS added;
    added.add(POF_VSECTION("X", 2, 20, &c));  // replaces X in place
    added.add(POF_VSECTION("X", 2, 21, &d));  // another type: appended
    added.add(POF_VSECTION("Y", 3, 20, &d));  // another group: appended
    // Name, group and type together form the key. X/2/20 is already held and is overwritten at
    // index 0, while X/2/21 and Y/3/20 match nothing and go to the end in the order added: 2 held
    // + 2 appended = 4.
    asm2_add_vsections(held, added);
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[0].get_name(), "X");
    EXPECT_EQ(&held[0].get_data(), &c);
    // The held X had flags 36 and the new one was built without flags. The new value here shows
    // that the whole section is replaced and not just its data.
    EXPECT_EQ(held[0].get_flags(), 0xFFFF);
    EXPECT_EQ(&held[1].get_data(), &b);
    EXPECT_EQ(held[2].get_type(), 21);
    EXPECT_EQ(held[3].get_group(), 3);
}

// ------------------------------------------------ register configuration

// The step takes the register file from assignment 101, the tables from the
// device's directory and the decoded bytes from the device's sections.
TEST_F(Instance, RegisterConfigurationFromTheDeviceAndTheRegisterFile)
{
    load_chip();
    acf_set_value(101, std::string(FW_SAMPLES_DIR) + "/acr/sample_design.acr.xml");
    // Points into the device's own section bytes, so the loops below change what the step will
    // decode. Sector (0,0) gets 0x10 to 0x17 and sector (0,1) gets 0x18 to 0x1b.
    std::uint8_t* options00 = sof_section(POF_SECTOR_TYPE::CORE, 0, 0, "options")->get_data();
    std::uint8_t* options01 = sof_section(POF_SECTOR_TYPE::CORE, 0, 1, "options")->get_data();
    for (int i = 0; i < 8; ++i) options00[i] = static_cast<std::uint8_t>(0x10 + i);
    for (int i = 0; i < 4; ++i) options01[i] = static_cast<std::uint8_t>(0x18 + i);

    m_instance->assemble_acr_configuration(*m_chip, *m_device);
    PB::ACR_CONFIGURATION r = stored_acr();
    // The register file accounts for one of the three sections: the test with a missing file ends
    // up with two.
    ASSERT_EQ(r.acr_sections_size(), 3);
    ASSERT_EQ(r.acr_sections(1).registers_size(), 1);
    EXPECT_EQ(r.acr_sections(1).registers(0).start_address(), 0x10000u);
    // The first eight bytes are those written to sector (0,0) above, in the same order; the last
    // four are not among the bytes this test filled in. The explicit length of 12 is needed
    // because the text ends in zero bytes, where a plain C string would be cut off.
    EXPECT_EQ(r.acr_sections(1).registers(0).values(),
              std::string("\x10\x11\x12\x13\x14\x15\x16\x17\xc3\xa5\0\0", 12));
    EXPECT_EQ(r.acr_sections(2).registers(0).values(), "\x18\x19\x1a\x1b");

    // A second run replaces the entry.
    m_instance->assemble_acr_configuration(*m_chip, *m_device);
    EXPECT_EQ(entries("ACR_CONFIGURATION").size(), 1u);
}

TEST_F(Instance, RegisterFileNamedButMissing)
{
    load_chip();
    const std::string missing = scratch::scratch_dir() + "/none.xml";
    acf_set_value(101, missing);
    msg_clear_recorded();
    m_instance->assemble_acr_configuration(*m_chip, *m_device);
    auto messages = msg_recorded_messages();
    // A named file that cannot be found gives exactly one message, and the step still goes on to
    // store its section.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 22885);
    // The decoded registers alone make the section.
    EXPECT_EQ(stored_acr().acr_sections_size(), 2);
}

TEST_F(Instance, RegisterConfigurationWithoutAStore)
{
    parse_chip("device: \"VX100\"\nno_vsection_store: true\n");
    m_instance->assemble_acr_configuration(*m_chip, *m_device);
    // With nowhere to put the section the step leaves a debug line and returns normally, so a chip
    // without a store does not stop a run.
    EXPECT_TRUE(scratch::has_debug_line("No section store in the chip: section ACR_CONFIGURATION not added"));
}

TEST_F(Instance, SectionDataOfABlock)
{
    load_chip();
    ASMM_IDEVICE& asmm_device = m_instance->get_asmm_device(*m_device);
    POF_ISECTORS& sectors = *m_device->get_sectors();
    ASM2_ACR_SECTION_DATA data = asm2_acr_get_section_data("CORE_0_1.opt_0", "options", asmm_device, sectors);
    // The same address is expected, not equal bytes: the result points into the sector's section,
    // so it is valid only as long as the device's sectors are.
    EXPECT_EQ(data.data, sof_section(POF_SECTOR_TYPE::CORE, 0, 1, "options")->get_data());
    EXPECT_EQ(data.size, 8u);
    EXPECT_EQ(asm2_acr_get_section_data("HNOC_1_0.nocssmpll", "avmm2", asmm_device, sectors).size, 256u);

    EXPECT_INTERNAL_ERROR(asm2_acr_get_section_data("no_such_uid", "options", asmm_device, sectors),
                          "Unknown uid = no_such_uid");
    // The block exists here and only the namespace is wrong. "OPTION" must not be taken for
    // "options", so near matches are refused.
    EXPECT_INTERNAL_ERROR(asm2_acr_get_section_data("CORE_0_1.opt_0", "OPTION", asmm_device, sectors),
                          "Unknown nspace = OPTION in uid = CORE_0_1.opt_0");
    // A transceiver tile that was not placed has no sector in the SOF.
    EXPECT_INTERNAL_ERROR(asm2_acr_get_section_data("HSSI_1_0_ftile.xcvr", "hipi", asmm_device, sectors),
                          "Not able to locate sector from uid HSSI_1_0_ftile.xcvr");
}

// ---------------------------------------------------------------- services

// The register file assignment is read under the read lock, taken only when
// not held and released only when taken here.
TEST_F(Instance, AssignmentReadUnderTheReadLock)
{
    ACF_MANAGER* manager = ACF_MANAGER::get_acf_manager();
    acf_set_value(101, "design.acr.xml");

    // The counter only goes up, so the checks compare it with a value taken just before each call.
    int calls = acf_read_lock_count();
    EXPECT_EQ(asm2_get_acr_file_assignment(), "design.acr.xml");
    EXPECT_EQ(acf_read_lock_count(), calls + 1);
    EXPECT_FALSE(manager->is_read_locked());

    // Now the lock is already held by the caller. The function must neither take it a second time
    // nor release it, or the caller would lose its lock halfway through its own work.
    read_lock(manager, 1);
    calls = acf_read_lock_count();
    EXPECT_EQ(asm2_get_acr_file_assignment(), "design.acr.xml");
    EXPECT_EQ(acf_read_lock_count(), calls);  // not taken again
    EXPECT_TRUE(manager->is_read_locked());   // not released
    read_unlock(manager);

    acf_clear_values();
    EXPECT_EQ(asm2_get_acr_file_assignment(), "");
    acf_set_manager_available(false);
    EXPECT_INTERNAL_ERROR(asm2_get_acr_file_assignment(), "acf_mgr != NULL");
    // The switch is not tied to this fixture object, so it is set back for the tests that run
    // later in the same process.
    acf_set_manager_available(true);
}

TEST_F(Instance, DeviceLevelFilePaths)
{
    const std::string dir = fio_get_unc_full_path(sample_ddb() + "/14nm/vx100") + "/";
    EXPECT_EQ(asm2_get_programming_sequence_path(*m_device), dir + "programming_sequence.pb.enc");
    EXPECT_EQ(m_instance->get_device_level_file_path(*m_device, "acr.msar.csv.enc"), dir + "acr.msar.csv.enc");
    // A part of the derivative device uses its base device's directory.
    PART_ONLY_DEVICE derivative("vx100esf25a1");
    EXPECT_EQ(asm2_get_programming_sequence_path(derivative), dir + "programming_sequence.pb.enc");

    // A generic part has no device-level files.
    cfg_set_value("write_empty_sof", "on");
    PART_ONLY_DEVICE generic("");
    EXPECT_EQ(asm2_get_programming_sequence_path(generic), "");
    EXPECT_EQ(m_instance->get_device_level_file_path(generic, "acr.msar.csv.enc"), FIO_PATH("").fullpath());
    load_chip();
    m_instance->assemble_programming_sequence(*m_chip, generic);
    // A device without such a file makes the step return without an entry; the run does not stop
    // for it.
    EXPECT_TRUE(entries("PROGRAMMING_SEQUENCE").empty());
}

// The assembly instance asks the device for its bit-model device with its
// own bit-model instance, and the device's answer is what it hands on.
TEST_F(Instance, TheDeviceGetsTheInstanceOwnBitModelInstance)
{
    class RECORDING_DEVICE final : public STUB_DEVICE {
    public:
        ASMM_IDEVICE* get_asmm_device(ASMM_IINSTANCE& instance) override
        {
            asked = &instance;
            // The device is made on the first request, with the factories of whichever instance
            // asks, and handed out again afterwards. It stays owned here, so the reference the
            // instance returns is valid only while this object lives.
            if (!made) made.reset(instance.get_value_factory().create_device(
                           instance.get_type_factory().get_symbols()->get_symbol("vx100")));
            return made.get();
        }
        ASMM_IINSTANCE* asked = nullptr;
        std::unique_ptr<ASMM_IDEVICE> made;
    } device;
    ASMM_IDEVICE& asmm_device = m_instance->get_asmm_device(device);
    // Addresses are compared, so another bit-model instance of the same kind would not pass.
    EXPECT_EQ(device.asked, &m_instance->get_asmm_instance());
    EXPECT_EQ(&asmm_device, device.made.get());
    // The type object must be the very one from the fixture's factory, which shows that the
    // instance and the fixture share one set of types.
    EXPECT_EQ(&asmm_device.get_type(),
              m_factory->get_device_type(m_factory->get_symbols()->get_symbol("vx100")));
}
