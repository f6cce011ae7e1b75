// The project-assignment loader on an arbitrary file.
#include "assignbook/assignbook.h"
#include "common/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        // Clears values left by the previous input, so that each run depends on its own file.
        acf_clear_values();
        std::string error;
        // A failed load skips the lookup.
        if (!acf_load_file(fuzz::write_input("assignments.qsf", data, size), &error)) return;
        (void)acf_get_value(101, "");
    });
    return 0;
}
