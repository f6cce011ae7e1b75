/*
 * Checks which devices and parts a registration object hands to a type factory registry, under
 * which names and in which order. The fixture writes a small device catalogue with placeholder
 * database files, points the database root at it and reloads the part manager. A registry double
 * then records the calls as strings, and the cases compare the list, so repeats and order count
 * too. Whether the registry was set up is remembered for the whole process, so that state is reset
 * before each case. The last case uses the sample databases and the host's own registry instead,
 * and queries what arrived there.
 */
#include "common/test_dir.h"
#include "bitforge/asm2_register.h"

#include "bitforge/asm2_test_hooks.h"
#include "bitforge/asm2_type_device.h"
#include "basekit/basekit.h"
#include "common/test_support.h"
#include "partcatalog/partcatalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A registry that records the registration calls it receives.
class RECORDING_REGISTRY final : public ASMMDB_ITYPE_FACTORY_REGISTRY {
public:
    // One string per setup, device or part call, in call order. Flags go through std::to_string,
    // so true reads "1": setup(true, true) becomes "setup 1 1".
    std::vector<std::string> calls;

    void reset() override {}
    const char* get_device_name(const char*) const override { return nullptr; }
    const char* get_family_name(const char*) const override { return nullptr; }
    ASMMDB_ITYPE_FACTORY* get_type_factory(const char*) override { return nullptr; }
    void setup(bool flag1, bool flag2) override
    {
        calls.push_back("setup " + std::to_string(flag1) + " " + std::to_string(flag2));
    }
    bool get_flag1() const override { return false; }
    bool get_flag2() const override { return false; }
    bool is_generic_converter() const override { return false; }
    void set_generic_converter(bool) override {}
    void register_device(const char* device_name, const char* db_path, bool flag) override
    {
        calls.push_back(std::string("device ") + device_name + " " + db_path + " " + std::to_string(flag));
    }
    void register_part(const char* family_name, const char* device_name, const char* part_name,
                       std::int32_t part_kind) override
    {
        calls.push_back(std::string("part ") + family_name + " " + device_name + " " + part_name + " " +
                        std::to_string(part_kind));
    }
    void register_factory(const char*, ASMMDB_ITYPE_FACTORY*) override {}
    const std::vector<std::string>& get_device_names() const override { return m_none; }
    const std::vector<std::string>& get_part_names(const char*) const override { return m_none; }
    POF_STATUS get_part_status(const char*) const override { return POF_STATUS_UNKNOWN; }
    void clear() override {}
    std::string get_last_error() const override { return ""; }

private:
    // The name getters return references, so the empty list they share has to live as long as the
    // registry.
    std::vector<std::string> m_none;
};

// A device database of five families: the four that register_all takes and
// Pellix. TK5 has no assembler database file; VX100ES shares VX100's.
const char* const kCatalog = R"(
family { name: "Brenic" value: 10 }
family { name: "Varlo" value: 41 node_dir: "14nm" }
family { name: "Teskar" value: 42 }
family { name: "Wyvor" value: 44 }
family { name: "Pellix" value: 45 }
device { name: "BR1" value: 100 family: "Brenic" }
device { name: "VX100" value: 300 family: "Varlo" }
device { name: "VX100ES" value: 301 family: "Varlo" base_device: "VX100" }
device { name: "TK5" value: 400 family: "Teskar" }
device { name: "WY10" value: 600 family: "Wyvor" }
device { name: "PX7" value: 700 family: "Pellix" }
part { name: "BR1F1" value: 1000 device: "BR1" }
part { name: "VX100F25A1" value: 1001 device: "VX100" }
part { name: "VX100F25E2" value: 1002 device: "VX100" trait: 4 trait: 5 }
part { name: "VX100-F25C3" debug_name: "VX100F25C3" value: 1003 device: "VX100" trait: 4 }
part { name: "vx100f25d4" debug_name: "VX100F25D4" value: 1005 device: "VX100" trait: 5 }
part { name: "VX100ESF25A1" value: 1004 device: "VX100ES" }
part { name: "TK5F1" value: 1020 device: "TK5" }
part { name: "WY10F16A" value: 1010 device: "WY10" }
part { name: "PX7F1" value: 1030 device: "PX7" }
)";

// The files exist only so that a database is found on disk. No file is written for teskar/tk5,
// which gives the cases their missing database.
class Asm2Register : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The canonical path is absolute and free of links. The expected strings are built from it
        // and compared character by character with the recorded paths.
        m_root = fs::canonical(test_dir::here());
        std::ofstream(m_root / "partcatalog.txtpb") << kCatalog;
        for (const char* db : {"brenic/br1/br1_asmm.ddb", "14nm/vx100/vx100_asmm.ddb", "wyvor/wy10/wy10_asmm.ddb",
                               "pellix/px7/px7_asmm.ddb"}) {
            // Each database lies in its own folder, named after the family in lower case, or after
            // node_dir where the catalogue gives one: Varlo's is under "14nm".
            fs::create_directories((m_root / db).parent_path());
            std::ofstream(m_root / db) << "# placeholder\n";
        }
        gen_set_device_db_fullpath(m_root.string());
        // The reload has to come after the catalogue is written and the root is set, or the part
        // manager would still hold the devices of an earlier test.
        DEV_PART_MANAGER::reload();
        msg_clear_recorded();
        asm2_register_reset_setup();  // as in a new process
    }

    // Full path below the test's root. Callers leave out ".ddb" for the path a registry receives
    // and keep it for the path named in the debug message.
    std::string db(const char* relative) const { return (m_root / relative).string(); }

    fs::path m_root;
};

}  // namespace

TEST_F(Asm2Register, RegisterAllTakesTheFourFamiliesOnly)
{
    RECORDING_REGISTRY registry;
    std::unique_ptr<ASM2_IREGISTER> reg(bitforge_create_iregister(registry));
    reg->register_all();

    // The device call is repeated before each VX100 part that has a database to register, hence
    // one shared string. The last number of a part line is its kind: 3 without traits, 1 for trait
    // 4 alone, 2 for traits 4 and 5 together.
    const std::string vx100 = "device vx100 " + db("14nm/vx100/vx100_asmm") + " 0";
    const std::vector<std::string> expected = {
        "setup 1 1",
        "device br1 " + db("brenic/br1/br1_asmm") + " 0",
        "part brenic br1 br1f1 3",
        vx100,
        "part varlo vx100 vx100f25a1 3",
        vx100,
        "part varlo vx100 vx100f25e2 2",
        vx100,
        // User and debug names differ: registered under both.
        "part varlo vx100 vx100-f25c3 1",
        "part varlo vx100 vx100f25c3 1",
        vx100,
        // Names differing only in letter case: registered once; trait 5
        // without trait 4 keeps the final kind.
        "part varlo vx100 vx100f25d4 3",
        // A device with a base device registers its part under the base,
        // and no database of its own.
        "part varlo vx100 vx100esf25a1 3",
        // A missing database: the part still registers, the device does not.
        "part teskar tk5 tk5f1 3",
        "device wy10 " + db("wyvor/wy10/wy10_asmm") + " 0",
        "part wyvor wy10 wy10f16a 3",
    };
    EXPECT_EQ(registry.calls, expected);

    // The missing database is told on the debug channel at level 2.
    std::vector<std::string> debug;
    // Other modules may write debug lines too, so only those tagged ASM2 are kept, as level and
    // text. Comparing the whole list also proves that TK5 is the one device reported.
    for (const auto& r : msg_recorded_debug())
        if (r.tag == "ASM2") debug.push_back(std::to_string(r.level) + " " + r.text);
    EXPECT_EQ(debug, std::vector<std::string>{"2 Unable to find " + db("teskar/tk5/tk5_asmm.ddb")});
}

TEST_F(Asm2Register, TheRegistryIsSetUpOncePerProcess)
{
    RECORDING_REGISTRY first;
    // This object is destroyed at the end of the statement. The second one is new, yet its init()
    // adds no further "setup 1 1", so the state does not belong to the object.
    std::unique_ptr<ASM2_IREGISTER>(bitforge_create_iregister(first))->init();
    std::unique_ptr<ASM2_IREGISTER> reg(bitforge_create_iregister(first));
    reg->init();
    // 600 and 1010 are the catalogue values of WY10 and its part WY10F16A.
    reg->register_device(static_cast<DEV_DEVICE_ENUM>(600), 1010);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"setup 1 1", "device wy10 " + db("wyvor/wy10/wy10_asmm") + " 0",
                                                      "part wyvor wy10 wy10f16a 3"}));

    // Another object over another registry does not set it up either.
    RECORDING_REGISTRY second;
    std::unique_ptr<ASM2_IREGISTER> other(bitforge_create_iregister(second));
    other->register_all();
    ASSERT_FALSE(second.calls.empty());
    // The first call is already a device: with a setup it would have been "setup 1 1".
    EXPECT_EQ(second.calls.front(), "device br1 " + db("brenic/br1/br1_asmm") + " 0");
}

TEST_F(Asm2Register, RegisterDeviceTakesAnyFamilyAndTheBaseDevice)
{
    RECORDING_REGISTRY registry;
    std::unique_ptr<ASM2_IREGISTER> reg(bitforge_create_iregister(registry));
    // Pellix is the family that register_all passes over; asked for by device, it is registered
    // like the others.
    reg->register_device(static_cast<DEV_DEVICE_ENUM>(700), 1030);
    // Device 301 is VX100ES. Its base VX100 supplies both the database and the device name in the
    // part call, while the part keeps its own name. Device 400 after it has no database file, so
    // only its part call is recorded.
    reg->register_device(static_cast<DEV_DEVICE_ENUM>(301), 1004);
    reg->register_device(static_cast<DEV_DEVICE_ENUM>(400), 1020);
    const std::vector<std::string> expected = {
        "setup 1 1",
        "device px7 " + db("pellix/px7/px7_asmm") + " 0",
        "part pellix px7 px7f1 3",
        "device vx100 " + db("14nm/vx100/vx100_asmm") + " 0",
        "part varlo vx100 vx100esf25a1 3",
        "part teskar tk5 tk5f1 3",
    };
    EXPECT_EQ(registry.calls, expected);
}

// The sample device database registered with the host's own registry.
TEST(Asm2RegisterSamples, TheSampleDatabasesRegisterWithTheHostRegistry)
{
    gen_set_device_db_fullpath(FW_SAMPLES_DIR "/ddb");
    DEV_PART_MANAGER::reload();
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    // The host registry is not created here, so entries from earlier registrations are cleared
    // before the queries below.
    registry->clear();
    asm2_register_reset_setup();  // as in a new process
    std::unique_ptr<ASM2_IREGISTER> reg(bitforge_create_iregister(*registry));
    reg->register_all();

    EXPECT_TRUE(registry->get_flag1());
    EXPECT_TRUE(registry->get_flag2());
    EXPECT_STREQ(registry->get_device_name("vx100esf25a1"), "vx100");
    EXPECT_STREQ(registry->get_family_name("vx100f25a1"), "varlo");
    EXPECT_EQ(registry->get_part_status("vx100f25e2"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_ADVANCE);
    EXPECT_EQ(registry->get_part_status("vx100-f25c3"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_PRELIMINARY);
    EXPECT_EQ(registry->get_part_status("vx100f25c3"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_PRELIMINARY);
    ASSERT_NE(registry->get_type_factory("vx100"), nullptr);
    ASSERT_NE(registry->get_type_factory("wy10"), nullptr);

    // A type device of a sample part of the derivative device.
    std::unique_ptr<ASM2_TYPE_DEVICE> td(asm2_type_device_new(true, "vx100esf25a1"));
    // The part belongs to the derivative device, but the type device reports the base device's
    // name, as the registry did above.
    EXPECT_EQ(td->get_device_name(), "vx100");
    EXPECT_EQ(td->get_family(), "varlo");
    EXPECT_EQ(td->get_icd_device(), "vx100_icd");
    EXPECT_EQ(td->get_icd_version(), "v2.1");
    EXPECT_EQ(td->get_core_nspaces().count(IASMMDB::CRAM), 1u);
}
