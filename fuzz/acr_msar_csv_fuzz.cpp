// The decode-configuration table of the register configuration on an
// arbitrary file (plain or gzip).
#include "bitforge/regconfig/asm2_acr_csv_parser.h"
#include "common/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        (void)asm2_acr_read_decode_configuration_csv(fuzz::write_input("acr.msar.csv.enc", data, size));
    });
    return 0;
}
