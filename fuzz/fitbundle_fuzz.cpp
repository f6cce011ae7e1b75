// The fitted-design loader on arbitrary text; the intents of a design that
// loads are flattened.
#include "common/fuzz_support.h"
#include "fitbundle/dbcm_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::string error;
        auto design = dbcm_parse_design(fuzz::text(data, size), "fuzz.design", error);
        if (design == nullptr) return;
        for (const DBCM_INTENT& intent : design->device.get_intents()) {
            DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(intent);
            for (int h = 0; h < flat.get_nattributes(); ++h) (void)flat.get_rtl_attribute_name(h, true);
        }
    });
    return 0;
}
