// The registry of type factories and the device database's catalogue,
// part manager and current device.
#include "common/test_dir.h"
#include "heapwatch/heapwatch.h"
#include "partcatalog/partcatalog.h"
#include "partnames/partnames.h"
#include "partselect/partselect.h"
#include "pathworks/pathworks.h"
#include "typevault_fixture.h"

#include <cstdio>
#include <fstream>

namespace {

// Each case starts with the sample catalogue and an empty registry (both
// process-wide), as in a new process, and leaves the registry empty.
class TypevaultCatalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is process-wide and the malformed-files case points it at a scratch directory,
        // so each case sets it again instead of relying on the order in which cases run.
        gen_set_device_db_fullpath(samples_ddb());
        asmmdb_get_type_factory_registry()->clear();
    }
    void TearDown() override { asmmdb_get_type_factory_registry()->clear(); }
};

// Registers a part the way the assembler's registration does: the base
// device's database by its lower-case name, then the part.
void register_like_the_assembler(DEV_PART_ENUM part)
{
    ASMMDB_ITYPE_FACTORY_REGISTRY& r = *asmmdb_get_type_factory_registry();
    // Going through the base device puts a variant into its base's database: VX100ES resolves to
    // VX100, so the part vx100esf25a1 is registered under vx100.
    DEV_DEVICE_ENUM device = DEV_PART_MANAGER::get_device_of(part);
    DEV_DEVICE_ENUM base = DEV_PART_MANAGER::get_base_device_of(device);
    std::string name = stl_tolower(dstr_get_debug_string(base));
    FIO_PATH path;
    // A failed ASSERT returns from this helper only, not from the test that called it. The part
    // then stays unregistered and the caller goes on with the next one.
    ASSERT_TRUE(DEV_PATH::build_device_level_file_path(DEV_PART_MANAGER::get_family_of(base), base, name + "_asmm",
                                                       path, false));
    FIO_PATH ddb = path.extension("ddb");
    ASSERT_TRUE(FIO_FILE_SYSTEM::exists(ddb)) << ddb.fullpath();
    // The registry takes the path without its extension and looks for the .ddb file itself; the
    // extension above serves the existence check. Parts that share a base device repeat this call
    // with the same name, and the device is still listed once.
    r.register_device(name.c_str(), ddb.no_extension().fullpath().c_str(), false);
    // Kind 3 stands whenever trait 4 is absent, whatever trait 5 says; trait 4 alone gives 1, both
    // give 2. VX100-F25C3 has trait 4 but not 5, so it is registered as kind 1 and reads back as
    // POF_STATUS_PRELIMINARY.
    std::int32_t kind = 3;
    if (DEV_PART_MANAGER::test_part_trait_of(part, static_cast<DEV_PART_TRAIT_ENUM>(4)))
        kind = DEV_PART_MANAGER::test_part_trait_of(part, static_cast<DEV_PART_TRAIT_ENUM>(5)) ? 2 : 1;
    std::string family = stl_tolower(dstr_get_debug_string(DEV_PART_MANAGER::get_family_of(base)));
    // The part's key is its user string in lower case, so a hyphen survives: vx100-f25c3, not the
    // vx100f25c3 that the debug string would give.
    r.register_part(family.c_str(), name.c_str(), stl_tolower(dstr_get_user_string(part)).c_str(), kind);
}

}  // namespace

TEST_F(TypevaultCatalog, FamiliesDevicesAndParts)
{
    EXPECT_EQ(DEV_PART_MANAGER::get_load_error(), "");
    DEV_DEVICE_ENUM vx100 = dstr_get_dev_device_enum_by_string("VX100");
    DEV_DEVICE_ENUM es = dstr_get_dev_device_enum_by_string("vx100es");
    ASSERT_EQ(vx100, 300);
    // Device names are matched without regard to case, and an unknown name gives DEV_DEVICE_NONE
    // instead of an error.
    EXPECT_TRUE(dstr_exists_dev_device_enum_by_string("Vx100"));
    EXPECT_FALSE(dstr_exists_dev_device_enum_by_string("VX999"));
    EXPECT_EQ(dstr_get_dev_device_enum_by_string("VX999"), DEV_DEVICE_NONE);
    EXPECT_STREQ(dstr_get_debug_string(DEV_PART_MANAGER::get_family_of(vx100)), "VARLO");
    EXPECT_STREQ(dstr_get_user_string(DEV_PART_MANAGER::get_family_of(vx100)), "Varlo");
    EXPECT_EQ(DEV_PART_MANAGER::get_base_device_of(es), vx100);
    EXPECT_TRUE(DEV_PART_MANAGER::has_base_device(es));
    // A device without a base is its own base, so callers can use the result without a check;
    // has_base_device tells the two situations apart.
    EXPECT_EQ(DEV_PART_MANAGER::get_base_device_of(vx100), vx100);
    EXPECT_FALSE(DEV_PART_MANAGER::has_base_device(vx100));

    // The family of value 44 and its device.
    DEV_DEVICE_ENUM wy10 = dstr_get_dev_device_enum_by_string("WY10");
    EXPECT_EQ(DEV_PART_MANAGER::get_family_of(wy10), 44);

    DEV_PART_ENUM c3 = dstr_get_dev_part_enum_by_string("VX100-F25C3");
    // The lookup accepts the name with or without the hyphen and in either case. The user string
    // keeps the hyphen, the debug string drops it.
    EXPECT_EQ(c3, dstr_get_dev_part_enum_by_string("vx100f25c3"));
    EXPECT_STREQ(dstr_get_user_string(c3), "VX100-F25C3");
    EXPECT_STREQ(dstr_get_debug_string(c3), "VX100F25C3");
    EXPECT_EQ(DEV_PART_MANAGER::get_device_of(c3), vx100);
    EXPECT_EQ(DEV_PART_MANAGER::get_family_of(c3), 41);
    EXPECT_TRUE(DEV_PART_MANAGER::test_part_trait_of(c3, static_cast<DEV_PART_TRAIT_ENUM>(4)));
    EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(c3, static_cast<DEV_PART_TRAIT_ENUM>(5)));
    EXPECT_EQ(dstr_get_dev_part_enum_by_string("no such part"), DEV_PART_GENERIC);
    // An unknown part becomes DEV_PART_GENERIC, which maps on to DEV_DEVICE_NONE, so a chain of
    // lookups on a bad name ends in a "none" value.
    EXPECT_EQ(DEV_PART_MANAGER::get_device_of(DEV_PART_GENERIC), DEV_DEVICE_NONE);

    EXPECT_EQ(DEV_PART_MANAGER::get_druvel_type(dstr_get_dev_part_enum_by_string("VX100F25E2"), "HSSI_0_0"), "etile");
    // The answer depends on both part and sector, and an empty string means there is no entry:
    // this part has etile at HSSI_0_0 and nothing at HSSI_1_0, where VX100F25A1 has ftile.
    EXPECT_EQ(DEV_PART_MANAGER::get_druvel_type(dstr_get_dev_part_enum_by_string("VX100F25E2"), "HSSI_1_0"), "");

    // An empty list places no restriction, so three empty lists select all nine sample parts.
    EXPECT_EQ(DEV_PART_MANAGER::filter_part_list({}, {}, {}, false, false).size(), 9u);
    EXPECT_EQ(DEV_PART_MANAGER::filter_part_list({static_cast<DEV_FAMILY_ENUM>(44)}, {}, {}, false, false),
              std::vector<DEV_PART_ENUM>{dstr_get_dev_part_enum_by_string("WY10F16A")});
    EXPECT_EQ(DEV_PART_MANAGER::filter_part_list({}, {es}, {}, true, false).size(), 2u);

    FIO_PATH path;
    EXPECT_TRUE(DEV_PATH::build_device_level_file_path(DEV_PART_MANAGER::get_family_of(vx100), vx100,
                                                       "programming_sequence.pb.enc", path, false));
    EXPECT_EQ(path.full_directory(), samples_ddb() + "/14nm/vx100/");
    EXPECT_EQ(path.filename(), "programming_sequence.pb.enc");
    // Without a family no directory can be built, which is reported by the return value.
    EXPECT_FALSE(DEV_PATH::build_device_level_file_path(DEV_FAMILY_NONE, vx100, "x", path, false));
}

TEST_F(TypevaultCatalog, CurrentDevice)
{
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), nullptr);
    EXPECT_FALSE(DMGR_UTILITY::set_current_part("VX0"));
    // This must be an ASSERT: if no part were set, get_current_device would be null and the next
    // line would dereference it.
    ASSERT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
    // The reference is obtained through the current device, so it is read only before
    // clear_current_device below.
    const DEV_BASIC_INFO& info = DMGR_UTILITY::get_current_device()->get_basic_info();
    EXPECT_EQ(info.get_part_enum(), 1001);
    EXPECT_EQ(info.get_device_enum(), 300);
    EXPECT_EQ(info.get_family_enum(), 41);
    EXPECT_EQ(DEV_PART_MANAGER::get_druvel_type(info.get_part_enum(), "HSSI_1_0"), "ftile");
    // The current device is process-wide too. Clearing it keeps the null check at the top of this
    // case true when the tests are repeated in one process.
    DMGR_UTILITY::clear_current_device();
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), nullptr);
}

TEST_F(TypevaultCatalog, RegistryLoadsRegisteredDatabases)
{
    ASMMDB_ITYPE_FACTORY_REGISTRY& r = *asmmdb_get_type_factory_registry();
    EXPECT_EQ(asmmdb_get_type_factory_registry(), &r);
    for (DEV_PART_ENUM p : DEV_PART_MANAGER::filter_part_list({}, {}, {}, false, false)) register_like_the_assembler(p);
    // Five names for six catalogued devices, because VX100ES is folded into vx100. The comparison
    // includes the order, which is not alphabetical.
    EXPECT_EQ(r.get_device_names(), (std::vector<std::string>{"vx100", "wy10", "br20", "tk6", "px2"}));
    EXPECT_EQ(r.get_part_names("vx100"),
              (std::vector<std::string>{"vx100f25a1", "vx100f25e2", "vx100-f25c3", "vx100esf25a1"}));
    EXPECT_STREQ(r.get_device_name("vx100esf25a1"), "vx100");
    EXPECT_STREQ(r.get_family_name("vx100f25a1"), "varlo");
    EXPECT_EQ(r.get_device_name("nope"), nullptr);
    EXPECT_EQ(r.get_part_status("vx100f25a1"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_FINAL);
    EXPECT_EQ(r.get_part_status("vx100f25e2"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_ADVANCE);
    EXPECT_EQ(r.get_part_status("vx100-f25c3"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_PRELIMINARY);
    // Unknown parts have their own status value, whereas the name lookups report them by a null
    // pointer.
    EXPECT_EQ(r.get_part_status("nope"), ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_UNKNOWN);

    EXPECT_FALSE(r.get_flag1() || r.get_flag2());
    r.setup(true, true);
    EXPECT_TRUE(r.get_flag1() && r.get_flag2());

    ASMMDB_ITYPE_FACTORY* f = r.get_type_factory("vx100");
    ASSERT_NE(f, nullptr);
    // The first call loads the database and the second returns the same object, so a factory is
    // loaded once until the registry is reset.
    EXPECT_EQ(r.get_type_factory("vx100"), f);
    // Types are found by symbol, not by text: the name is first turned into a symbol of this
    // factory's own table.
    EXPECT_NE(f->get_device_type(f->get_symbols()->get_symbol("vx100")), nullptr);
    EXPECT_EQ(r.get_type_factory("nope"), nullptr);

    // The sector listing of family 44: "CORE_0_0" is a symbol, "CB_0_0" is not.
    ASMMDB_ITYPE_FACTORY* wy = r.get_type_factory("wy10");
    ASSERT_NE(wy, nullptr);
    EXPECT_NE(wy->get_symbols()->get_symbol("CORE_0_0"), 0u);
    EXPECT_EQ(wy->get_symbols()->get_symbol("CB_0_0"), 0u);

    // The Brenic sample: one core sector of the sector type "default", whose
    // namespaces are the POF-section device's memories.
    EXPECT_STREQ(r.get_family_name("br20f17a"), "brenic");
    ASMMDB_ITYPE_FACTORY* br = r.get_type_factory("br20");
    ASSERT_NE(br, nullptr) << r.get_last_error();
    const ASMMDB_ITYPE_DEVICE* br20 = br->get_device_type(br->get_symbols()->get_symbol("br20"));
    ASSERT_NE(br20, nullptr);
    const ASMMDB_ITYPE_SECTOR* core = br20->get_sector_types().get_type_sector(0, 0);
    ASSERT_NE(core, nullptr);
    EXPECT_STREQ(br->get_symbols()->get_name(core->get_name()), "default");
    // The namespaces are gathered in iteration order, so the comparison checks their sequence as
    // well as their presence.
    std::vector<std::uint32_t> nspaces;
    for (const auto& [nspace, description] : core->get_nspaces()) nspaces.push_back(nspace);
    EXPECT_EQ(nspaces, (std::vector<std::uint32_t>{IASMMDB::OPTION, IASMMDB::SHADOW_OPTION, IASMMDB::CRAM, IASMMDB::CFF,
                                                   IASMMDB::ERAM, IASMMDB::MCU}));
    EXPECT_EQ(core->get_nspace(IASMMDB::ERAM).get_size(), 2u);
    EXPECT_EQ(br20->get_sector_types().get_type_sector(0, 1), nullptr);

    // After a reset the factory loads again; the old one stays usable.
    r.reset();
    ASMMDB_ITYPE_FACTORY* again = r.get_type_factory("vx100");
    ASSERT_NE(again, nullptr);
    // Reading through f after the reset shows that the old factory was not freed, and that both
    // loads give a name the same symbol.
    EXPECT_EQ(f->get_symbols()->get_symbol("lab"), again->get_symbols()->get_symbol("lab"));
    // A reset drops the loaded factories but keeps the registrations.
    EXPECT_EQ(r.get_device_names().size(), 5u);
}

TEST_F(TypevaultCatalog, MalformedFilesAreReportedNotFatal)
{
    std::string dir = (test_dir::here() / "typevault_bad").string();
    FIO_FILE_SYSTEM::mkdir(FIO_PATH(dir));
    std::ofstream(dir + "/partcatalog.txtpb") << "family { name: \"A\" value: 1 }\ndevice { name: \"D\" value: 2 family: \"B\" }\n";
    std::ofstream(dir + "/bad_asmm.ddb") << "family: \"a\"\nblock_type {\n";
    gen_set_device_db_fullpath(dir);
    EXPECT_EQ(DEV_PART_MANAGER::get_load_error(), dir + "/partcatalog.txtpb:2: device D: unknown family B");
    // One bad entry empties the whole catalogue; no partial device list is kept.
    EXPECT_TRUE(DEV_PART_MANAGER::get_devices().empty());

    ASMMDB_ITYPE_FACTORY_REGISTRY& r = *asmmdb_get_type_factory_registry();
    r.register_device("bad", (dir + "/bad_asmm").c_str(), false);
    // Registering the broken file raised no complaint; the fault shows up only when the factory is
    // requested, as a null pointer plus an error text.
    EXPECT_EQ(r.get_type_factory("bad"), nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix:
    // file and line are fixed, the wording after them is free.
    EXPECT_EQ(r.get_last_error().rfind(dir + "/bad_asmm.ddb:3: ", 0), 0u) << r.get_last_error();

    // Back to the samples: the catalogue follows the root.
    gen_set_device_db_fullpath(samples_ddb());
    EXPECT_EQ(DEV_PART_MANAGER::get_load_error(), "");
    // The five base devices plus VX100ES.
    EXPECT_EQ(DEV_PART_MANAGER::get_devices().size(), 6u);
}
