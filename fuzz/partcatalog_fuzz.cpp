// The device catalogue ("partcatalog.txtpb" of the device-database root)
// on arbitrary text, then every query over what was loaded.
#include "basekit/basekit.h"
#include "common/fuzz_support.h"
#include "partcatalog/partcatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        fuzz::write_input("partcatalog.txtpb", data, size);
        // The root has to name the scratch directory before the reload, so that the catalogue just
        // written there is the one loaded.
        gen_set_device_db_fullpath(fuzz::scratch_dir());
        DEV_PART_MANAGER::reload();
        (void)DEV_PART_MANAGER::get_load_error();
        // A load error does not end the run: the queries go over whatever devices and parts the
        // manager holds after the reload.
        for (DEV_DEVICE_ENUM device : DEV_PART_MANAGER::get_devices()) {
            DEV_FAMILY_ENUM family = DEV_PART_MANAGER::get_family_of(device);
            (void)DEV_PART_MANAGER::get_base_device_of(device);
            (void)DEV_PATH::device_level_directory(family, device);
        }
        for (DEV_PART_ENUM part : DEV_PART_MANAGER::filter_part_list({}, {}, {}, true, true)) {
            (void)DEV_PART_MANAGER::get_family_of(part);
            (void)DEV_PART_MANAGER::get_druvel_type(part, "top");
        }
    });
    // Zero even for a refused catalogue, so libFuzzer may still keep the input in its corpus.
    return 0;
}
