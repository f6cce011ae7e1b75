// The configuration-data loader on arbitrary text; data that loads is
// dumped whole.
#include "common/fuzz_support.h"
#include "progdata/progdata.h"

#include <memory>

// Parses the input as configuration text held in memory and, if it loads, puts the manager's
// argument queries to each argument of the device's list, all within one fuzz::run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::string error;
        std::unique_ptr<NPCF_INFO> info(
            NPCF_DATA_SERVER::parse_npcf_text(fuzz::text(data, size), "fuzz_npcf.ddb", false, error));
        // A null result is an ordinary refusal, so the reason left in error is not looked at.
        if (info == nullptr) return;
        (void)NPCF_DATA_SERVER::dump(*info);
        // Text can load without giving a device or an argument list, so both pointers are tested
        // before the loop.
        if (NPCF_DEVICE_INFO* device = info->get_device_info(); device != nullptr && device->arg_list != nullptr) {
            for (NPCF_ARG* arg : *device->arg_list) {
                UINT width = 0;
                (void)NPCF_MANAGER::get_uint_arg_list(arg, width);
                (void)NPCF_MANAGER::get_byte_arg_list(arg, width);
                (void)NPCF_MANAGER::get_total_spare_rows(arg);
                (void)NPCF_MANAGER::get_spare_row_location(arg, 1);
            }
        }
    });
    return 0;
}
