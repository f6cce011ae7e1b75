/*
 * Checks how a part name is resolved to a type device, and which kind of device that type device
 * then creates. The fixture wipes the knobs and the registry before each case and fills the
 * registry with small hand-built databases, most of them with one deliberate gap. The lookup runs
 * from part to device name and family, then to the device's database and its ICD texts, and the
 * cases stop it at different points along that path. Knobs are set inside a case, after SetUp has
 * cleared them.
 */
#include "bitforge/asm2_type_device.h"

#include "bitforge/asm2_device.h"

#include "basekit/basekit.h"
#include "common/test_support.h"
#include "knobfile/knobfile.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A device type "<device>" with a core sector of OPTION (64 bits) and
// CRAM (8 data bits x 16 addresses).
ASMMDB_ITYPE_FACTORY* make_factory(const std::string& device, const std::string& icd_device,
                                   const std::string& icd_version)
{
    // The family given to the builder stays "varlo" for every device, even for br1, which is
    // registered as "Brenic". The family a type device reports for br1 therefore has to come from
    // the registry.
    ASMMDB_BUILDER b("varlo");
    b.sector_type("core", IASMMDB::CORE).nspace_1d(IASMMDB::OPTION, 64).nspace_2d(IASMMDB::CRAM, 8, 16);
    b.device(device, icd_device, icd_version).sector(IASMMDB::CORE, 0, 0, "core");
    return b.build();
}

class Asm2TypeDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Knobs and registry outlive a single case, so both are emptied first; otherwise a knob
        // such as write_empty_sof set by one case would still be on in the next.
        cfg_clear_all();
        m_registry = asmmdb_get_type_factory_registry();
        m_registry->clear();
        add("VARLO", "vx9", "vx9f1", make_factory("vx9", "icd_vx9", "v3"));
        add("Brenic", "br1", "br1f1", make_factory("br1", "icd_br1", "v1"));
        // The next two devices each lack one ICD text: vx8 has a version but no device, vx7 a
        // device but no version. Each can thus trip only its own check.
        add("varlo", "vx8", "vx8f1", make_factory("vx8", "", "v1"));
        add("varlo", "vx7", "vx7f1", make_factory("vx7", "icd_vx7", ""));
        // "core" is a symbol of this database but no device type.
        add("varlo", "core", "coref1", make_factory("vx6", "icd", "v1"));
        // A part whose device has no database at all.
        m_registry->register_part("Teskar", "nodb", "nodbf1", 3);
    }

    // The device name is the link between the two registrations: the part leads to the device, and
    // the device to the factory. The name need not match the device inside the factory, which the
    // "core" entry relies on.
    void add(const char* family, const char* device, const char* part, ASMMDB_ITYPE_FACTORY* factory)
    {
        m_registry->register_factory(device, factory);
        m_registry->register_part(family, device, part, 3);
    }

    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry = nullptr;
};

}  // namespace

TEST_F(Asm2TypeDevice, NamesComeFromTheRegistryAndTheDeviceType)
{
    std::unique_ptr<ASM2_TYPE_DEVICE> td(asm2_type_device_new(true, "vx9f1"));
    EXPECT_EQ(td->get_part_name(), "vx9f1");
    EXPECT_EQ(td->get_device_name(), "vx9");
    EXPECT_EQ(td->get_family(), "varlo");  // registered as "VARLO"
    EXPECT_EQ(td->get_icd_device(), "icd_vx9");
    EXPECT_EQ(td->get_icd_version(), "v3");
    ASSERT_NE(td->get_asmm_type_device(), nullptr);

    const ASM2_NSPACES& nspaces = td->get_core_nspaces();
    ASSERT_EQ(nspaces.size(), 2u);
    // OPTION is expected as the first key, so this also pins the order in which the namespaces are
    // iterated.
    EXPECT_EQ(nspaces.begin()->first, static_cast<std::uint32_t>(IASMMDB::OPTION));
    EXPECT_EQ(nspaces.at(IASMMDB::OPTION).get_width(), 64u);
    EXPECT_EQ(nspaces.at(IASMMDB::CRAM).get_data_width(), 8u);
    EXPECT_EQ(nspaces.at(IASMMDB::CRAM).get_add_width(), 16u);
    ASM2_NSPACES copy;
    // Going through the interface reaches the overload that fills a caller's container, which must
    // agree with the one returning a reference.
    static_cast<const ASM2_ITYPE_DEVICE&>(*td).get_core_nspaces(copy);
    EXPECT_EQ(copy, nspaces);
    td->on_assembled();  // does nothing
}

TEST_F(Asm2TypeDevice, InternalErrorsOfInit)
{
    const struct {
        const char* part;
        const char* text;
    } cases[] = {
        {"nodbf1", "Unknown device_name = nodb"},  // no type database for the device
        {"coref1", "Unknown device_name = core"},  // a symbol, but no device type
        {"nosuchpart", "Unknown device_name = "},  // the registry does not know the part
        {"vx8f1", "Undefined icd_device"},
        {"vx7f1", "Undefined icd_version"},
    };
    // For the part the registry does not know, the device name in the message is empty, so the
    // text ends right after the equals sign.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_INTERNAL_ERROR(asm2_type_device_new(true, c.part), c.text);
    }
}

TEST_F(Asm2TypeDevice, WriteEmptySofGivesNamesWithoutADeviceType)
{
    // With this knob on, the missing database of nodb is no error: the registry's names are still
    // filled in, while the ICD texts stay empty and the database pointer null.
    cfg_set_value("write_empty_sof", "on");
    std::unique_ptr<ASM2_TYPE_DEVICE> td(asm2_type_device_new(true, "nodbf1"));
    EXPECT_EQ(td->get_part_name(), "nodbf1");
    EXPECT_EQ(td->get_device_name(), "nodb");
    EXPECT_EQ(td->get_family(), "teskar");
    EXPECT_EQ(td->get_icd_device(), "");
    EXPECT_EQ(td->get_icd_version(), "");
    EXPECT_EQ(td->get_asmm_type_device(), nullptr);
    EXPECT_INTERNAL_ERROR(td->get_core_nspaces(), "m_asmm_type_device != NULL");

    // Without names: all five texts empty.
    std::unique_ptr<ASM2_TYPE_DEVICE> unnamed(asm2_type_device_new(false, "vx9f1"));
    EXPECT_EQ(unnamed->get_part_name(), "");
    EXPECT_EQ(unnamed->get_family(), "");
}

// create_device makes the POF-section device for "brenic" with "asm2_pof"
// off, the SOF-layout device otherwise, which first reads its family's
// layout (none here; Brenic has no layout at all).
TEST_F(Asm2TypeDevice, CreateDeviceChoosesTheDeviceKindByFamilyAndKnob)
{
    std::unique_ptr<ASM2_TYPE_DEVICE> brenic(asm2_type_device_new(true, "br1f1"));
    std::unique_ptr<ASM2_TYPE_DEVICE> varlo(asm2_type_device_new(true, "vx9f1"));
    EXPECT_EQ(brenic->get_family(), "brenic");
    // The path contains the device name, so the message also shows that the layout is looked up
    // per device.
    const std::string varlo_layout = "Failed to open file: " + gen_get_device_db_fullpath() + "/14nm/vx9/sof_meta.pb";
    const struct {
        const char* knob;
        ASM2_TYPE_DEVICE* type_device;
        bool pof_device;
        std::string stop;
    } cases[] = {
        {"off", brenic.get(), true, ""},
        {"on", brenic.get(), false, "Invalid family brenic"},
        {"off", varlo.get(), false, varlo_layout},
        {"on", varlo.get(), false, varlo_layout},
    };
    // Both type devices were made before the loop and serve two rounds each, so the cases hold
    // only if asm2_pof is read when create_device is called, not when the type device is built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type_device->get_family() + " asm2_pof=" + c.knob);
        cfg_set_value("asm2_pof", c.knob);
        if (!c.stop.empty()) {
            EXPECT_INTERNAL_ERROR(c.type_device->create_device(), c.stop);
            continue;
        }
        std::unique_ptr<ASM2_IDEVICE> device(c.type_device->create_device());
        // The cast result tells the two kinds apart: only the POF-section device is an
        // ASM2_DEVICE.
        EXPECT_EQ(dynamic_cast<ASM2_DEVICE*>(device.get()) != nullptr, c.pof_device);
        EXPECT_EQ(device->get_type_device(), c.type_device);
    }
}
