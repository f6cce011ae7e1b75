// gen_synthetic: writes a generated device database and fitted design.
//
//   gen_synthetic OUT_DIR [--rows R] [--columns C] [--blocks B]
//                 [--attributes A] [--seed S] [--entries E]
//
// OUT_DIR becomes a device-database root (give it to asm2_run --ddb) and
// holds the design OUT_DIR/syn.design: rows x columns sectors of B blocks
// with A attributes each, each sector listed in E sector entries (the
// first named by the sector, the others by an instance uid; blocks dealt
// out to them in turn).
#include "tools/synthetic/synthetic.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::cerr << "usage: gen_synthetic OUT_DIR [--rows R] [--columns C] [--blocks B] [--attributes A] "
                     "[--seed S] [--entries E]\n";
        return 1;
    }
    SYNTHETIC_SIZE size;
    for (int i = 2; i < argc; i += 2) {
        const std::string option = argv[i];
        char* end = nullptr;
        const unsigned long value = i + 1 < argc ? std::strtoul(argv[i + 1], &end, 10) : 0;
        if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || value > 1u << 20) {
            std::cerr << "gen_synthetic: " << option << " needs a number\n";
            return 1;
        }
        const auto v = static_cast<std::uint32_t>(value);
        if (option == "--rows")
            size.rows = v;
        else if (option == "--columns")
            size.columns = v;
        else if (option == "--blocks")
            size.blocks = v;
        else if (option == "--attributes")
            size.attributes = v;
        else if (option == "--seed")
            size.seed = v;
        else if (option == "--entries")
            size.entries = v;
        else {
            std::cerr << "gen_synthetic: unknown option " << option << "\n";
            return 1;
        }
    }
    std::string error;
    if (!synthetic_write(argv[1], size, error)) {
        std::cerr << "gen_synthetic: " << error << "\n";
        return 1;
    }
    std::cout << "Wrote " << size.instances() << " block instances (" << size.rows << " x " << size.columns
              << " sectors, " << size.blocks << " blocks, " << size.attributes << " attributes each) to "
              << synthetic_design_path(argv[1]) << "\n";
    return 0;
}
