// The knob INI loader on an arbitrary file, then reads of the knobs.
#include "common/fuzz_support.h"
#include "knobfile/knobfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        cfg_clear_all();
        std::string error;
        if (!cfg_load_ini_file(fuzz::write_input("knobs.ini", data, size), &error)) return;
        for (const char* name : {"a", "A", "x", "asm2_debug", "fbgen_level"}) {
            (void)cfg_is_on(name);
            (void)cfg_get_int_value(name, -1);
            (void)cfg_get_value(name);
        }
    });
    return 0;
}
