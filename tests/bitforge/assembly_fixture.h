#pragma once
// An assembly of the sample: the device database of the build tree
// (<build>/samples/ddb, with the generated SOF layout, register tables and
// programming sequence), the part VX100F25A1, its type device and
// SOF-layout device, a fitted design as the device's project and an
// assembly instance over the device's type factory.
#include "assignbook/assignbook.h"
#include "basekit/basekit.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_type_device.h"
#include "common/test_support.h"
#include "fitbundle/dbcm.h"
#include "hostprog/host_chip.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "partcatalog/partcatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

inline std::string sample_ddb() { return FW_SAMPLE_DDB; }
inline std::string sample_design(const std::string& name) { return std::string(FW_DESIGNS_DIR) + "/" + name; }

// Clears knobs and assignments and registers the sample device database
// afresh with the assembler; the registry.
inline ASMMDB_ITYPE_FACTORY_REGISTRY* register_sample_ddb()
{
    cfg_clear_all();
    acf_clear_values();
    acf_set_manager_available(true);
    gen_set_device_db_fullpath(sample_ddb());
    DEV_PART_MANAGER::reload();
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    registry->clear();
    std::unique_ptr<ASM2_IREGISTER> registration(bitforge_create_iregister(*registry));
    registration->init();
    registration->register_all();
    return registry;
}

class SampleAssembly : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registry = register_sample_ddb();
        m_factory = m_registry->get_type_factory("vx100");
        ASSERT_NE(m_factory, nullptr);
        m_type_device.reset(asm2_type_device_new(true, "vx100f25a1"));
        m_device.reset(m_type_device->create_device());
        m_instance.reset(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*m_factory)));
    }

    // Loads a design as the device's project.
    void load_chip(const std::string& design = "varlo_sample.design")
    {
        std::string error;
        m_chip = HOST_CHIP::load(sample_design(design), error);
        ASSERT_TRUE(m_chip) << error;
        m_device->set_project(m_chip.get());
    }

    // A design given inline (its intents from the samples).
    void parse_chip(const std::string& text)
    {
        std::string error;
        auto design = dbcm_parse_design(text, sample_design("inline.design"), error);
        ASSERT_TRUE(design) << error;
        m_chip = std::make_unique<HOST_CHIP>(std::move(design));
        m_device->set_project(m_chip.get());
    }

    DBCM_VSECTIONS* store() { return m_chip->get_dbcm_chip().get_vsections(); }

    // The entries of the chip's store with that name.
    std::vector<const DBCM_VSECTIONS::SECTION*> entries(const std::string& name)
    {
        std::vector<const DBCM_VSECTIONS::SECTION*> out;
        for (const auto* s : store()->get_sections())
            if (s->name == name) out.push_back(s);
        return out;
    }

    // The device's virtual sections with that name.
    std::vector<const POF_IVSECTION*> device_sections(const std::string& name)
    {
        std::vector<const POF_IVSECTION*> out;
        const POF_IVSECTIONS& all = m_device->get_sectors()->get_vsections();
        for (std::uint64_t i = 0; i < all.size(); ++i)
            if (all.get(i).get_name() == name) out.push_back(&all.get(i));
        return out;
    }

    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry = nullptr;
    ASMMDB_ITYPE_FACTORY* m_factory = nullptr;
    std::unique_ptr<ASM2_TYPE_DEVICE> m_type_device;
    std::unique_ptr<HOST_CHIP> m_chip;  // outlives the device's sections
    std::unique_ptr<ASM2_IDEVICE> m_device;
    std::unique_ptr<ASM2_INSTANCE> m_instance;
};
