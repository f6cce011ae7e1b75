// typevault_dump: prints the device database's catalogue (families,
// devices, parts) and the assembler databases of devices: sector grid,
// sector types with namespaces and physical blocks, block types with
// attributes and bits, placements.
//
//   typevault_dump [--root DIR] [--positions] [DEVICE | FILE.ddb] ...
//
// DIR is the device-database root (default: the samples' samples/ddb of the
// source tree); one that is no device database (missing, no folder,
// without a readable part catalogue) is refused saying so (exit 1). A DEVICE name is found through the catalogue: its base
// device's "<name>_asmm.ddb" in its device-level directory.
#include "basekit/basekit.h"
#include "heapwatch/heapwatch.h"
#include "partcatalog/partcatalog.h"
#include "partnames/partnames.h"
#include "typevault/asmmdb_dump.h"
#include "typevault/asmmdb_loader.h"
#include "tools/tool_support.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifndef FW_SAMPLES_DIR
#define FW_SAMPLES_DIR "samples"
#endif

int main(int argc, char** argv)
{
    const TOOL_INFO tool = {"typevault_dump", "typevault_dump [--root DIR] [--positions] [DEVICE | FILE.ddb] ..."};
    std::string root = std::string(FW_SAMPLES_DIR) + "/ddb";
    bool positions = false;
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 >= argc) return tool_usage_error(tool, tool_missing_value(a));
        if (a == "--root" && argv[i + 1][0] == '\0')
            return tool_usage_error(tool, tool_empty_path("option --root", "folder"));
        if (a.empty()) return tool_usage_error(tool, tool_empty_path("a DEVICE or FILE.ddb argument"));
        if (a == "--root") {
            root = argv[++i];
        } else if (a == "--positions") {
            positions = true;
        } else if (tool_is_help(a)) {
            return tool_help(tool);
        } else if (a.rfind("-", 0) == 0) {
            return tool_usage_error(tool, "unknown option " + a);
        } else {
            targets.push_back(a);
        }
    }
    if (const std::string refusal = tool_database_refusal(root); !refusal.empty()) return tool_fail(tool, refusal);
    gen_set_device_db_fullpath(fio_get_unc_full_path(root));
    int status = 0;
    std::cout << "# device database " << gen_get_device_db_fullpath() << "\n";
    asmmdb_dump_catalog(std::cout);
    if (!DEV_PART_MANAGER::get_load_error().empty()) status = 1;
    if (targets.empty())
        for (DEV_DEVICE_ENUM d : DEV_PART_MANAGER::get_devices())
            if (!DEV_PART_MANAGER::has_base_device(d)) targets.push_back(dstr_get_debug_string(d));
    for (const std::string& t : targets) {
        std::string path = t;
        if (t.size() < 4 || t.substr(t.size() - 4) != ".ddb") {
            if (!dstr_exists_dev_device_enum_by_string(t.c_str())) {
                std::cerr << "typevault_dump: unknown device " << t << "\n";
                status = 1;
                continue;
            }
            DEV_DEVICE_ENUM d = DEV_PART_MANAGER::get_base_device_of(dstr_get_dev_device_enum_by_string(t.c_str()));
            FIO_PATH p;
            std::string lower = stl_tolower(dstr_get_debug_string(d));
            DEV_PATH::build_device_level_file_path(DEV_PART_MANAGER::get_family_of(d), d, lower + "_asmm", p, false);
            path = p.extension("ddb").fullpath();
        }
        std::cout << "\n# " << path << "\n";
        std::string error;
        std::unique_ptr<ASMMDB_ITYPE_FACTORY> f(asmmdb_load_type_factory(path, &error));
        if (!f) {
            std::cerr << "typevault_dump: " << error << "\n";
            status = 1;
            continue;
        }
        asmmdb_dump(std::cout, *f, positions);
    }
    std::cout.flush();
    return tool_finish(tool, status);
}
