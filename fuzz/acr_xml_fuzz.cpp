// The register-configuration XML reader on an arbitrary file.
#include "bitforge/regconfig/asm2_acr_xml_parser.h"
#include "common/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        ASM2_ACR_REGISTER_LIST registers;
        asm2_acr_parse_xml(fuzz::write_input("registers.acr.xml", data, size), registers);
    });
    return 0;
}
