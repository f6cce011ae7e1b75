// The programming-sequence table of the register configuration on an
// arbitrary file (plain or gzip), then a lookup over the rows read.
#include "bitforge/regconfig/asm2_acr_csv_parser.h"
#include "common/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        ASM2_ACR_PROG_SEQ_LIST rows = asm2_acr_read_prog_seq_csv(fuzz::write_input("acr.progseq.csv.enc", data, size));
        for (const ASM2_ACR_PROG_SEQ& row : rows) (void)asm2_acr_find_prog_seq(rows, row.start_address, row.start_address);
    });
    return 0;
}
