#pragma once
// The sample parts of the device database in the build tree
// (FW_SAMPLE_DDB), for the fuzz targets that need a device: the database
// registered with the assembler, the part selected, its type device and
// assembler type factory. Made once per process, on the first call (inside
// fuzz::run, so a broken sample stops as an internal error would).
#include "assignbook/assignbook.h"
#include "basekit/basekit.h"
#include "heapwatch/heapwatch.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_type_device.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace fuzz {

struct SAMPLE_PART {
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device;
    ASMMDB_ITYPE_FACTORY* factory = nullptr;
};

// A sample part (its name as the catalogue has it) of the database
// registered once per process.
inline SAMPLE_PART* load_sample_part(const std::string& part)
{
    static const bool registered = [] {
        gen_set_device_db_fullpath(FW_SAMPLE_DDB);
        DEV_PART_MANAGER::reload();
        ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
        std::unique_ptr<ASM2_IREGISTER> registration(bitforge_create_iregister(*registry));
        registration->init();
        registration->register_all();
        acf_set_manager_available(true);
        return true;
    }();
    (void)registered;
    if (!DMGR_UTILITY::set_current_part(part.c_str()))
        throw std::runtime_error("the sample part " + part + " is not in " FW_SAMPLE_DDB);
    auto* made = new SAMPLE_PART;
    made->type_device.reset(asm2_type_device_new(true, stl_tolower(part).c_str()));
    made->factory =
        asmmdb_get_type_factory_registry()->get_type_factory(made->type_device->get_device_name().c_str());
    if (made->factory == nullptr) throw std::runtime_error("no assembler database of the sample part " + part);
    return made;
}

// The Varlo sample part VX100F25A1 (the SOF-layout device).
inline const SAMPLE_PART& sample_part()
{
    static const SAMPLE_PART* sample = load_sample_part("VX100F25A1");
    return *sample;
}

// The Brenic sample part BR20F17A (the POF-section device).
inline const SAMPLE_PART& brenic_sample_part()
{
    static const SAMPLE_PART* sample = load_sample_part("BR20F17A");
    return *sample;
}

}  // namespace fuzz
