// gen_synthetic: writes a generated device database and fitted design.
//
//   gen_synthetic OUT_DIR [--rows R] [--columns C] [--blocks B]
//                 [--attributes A] [--seed S] [--entries E] [--binary]
//                 [--partitions P] [--asd-regions R]
//
// OUT_DIR becomes a device-database root (give it to asm2_run --ddb) and
// holds the design OUT_DIR/syn.design (with --binary the same design in the
// binary form, OUT_DIR/syn.binpb): rows x columns sectors of B blocks
// with A attributes each, each sector listed in E sector entries (the
// first named by the sector, the others by an instance uid; blocks dealt
// out to them in turn). --partitions adds a PR region set of a static
// region and P partitions ("top.p1" ...), --asd-regions an ASD region set
// of the root region and R regions ("1" ...); either adds a PR control
// and a routing block to every sector, and the layouts the region runs
// read (tools/synthetic/synthetic.h).
#include "tools/synthetic/synthetic.h"
#include "tools/tool_support.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const TOOL_INFO tool = {"gen_synthetic",
                            "gen_synthetic OUT_DIR [--rows R] [--columns C] [--blocks B] [--attributes A] "
                            "[--seed S] [--entries E] [--binary] [--partitions P] [--asd-regions R]"};
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(tool);
    if (argc < 2) return tool_usage_error(tool, "expected an output folder first");
    if (argv[1][0] == '-') return tool_usage_error(tool, std::string("unknown option ") + argv[1]);
    if (argv[1][0] == '\0') return tool_usage_error(tool, tool_empty_path("the output folder", "folder"));
    SYNTHETIC_SIZE size;
    for (int i = 2; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--binary") {
            size.binary = true;
            --i;
            continue;
        }
        char* end = nullptr;
        const unsigned long value = i + 1 < argc ? std::strtoul(argv[i + 1], &end, 10) : 0;
        if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || value > 1u << 20)
            return tool_usage_error(tool, option + " needs a number");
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
        else if (option == "--partitions")
            size.partitions = v;
        else if (option == "--asd-regions")
            size.asd_regions = v;
        else
            return tool_usage_error(tool, "unknown option " + option);
    }
    std::string error;
    if (!synthetic_write(argv[1], size, error)) return tool_fail(tool, error);
    std::cout << "Wrote " << size.instances() << " block instances (" << size.rows << " x " << size.columns
              << " sectors, " << size.blocks << " blocks, " << size.attributes << " attributes each";
    if (size.has_region_blocks()) std::cout << ", with the PR control and routing blocks";
    if (size.partitions > 0) std::cout << ", " << size.partitions << " PR partitions";
    if (size.asd_regions > 0) std::cout << ", " << size.asd_regions << " ASD regions";
    std::cout << ") to " << synthetic_design_path(argv[1], size.binary) << "\n";
    return tool_finish(tool, 0);
}
