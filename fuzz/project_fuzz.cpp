// The stand-in host's project-file reader on arbitrary bytes, read as a
// project of samples/projects (so the design and assignments it names are
// looked up among the samples), then the design it names loaded as the
// demo accessor loads it. A refusal must name the file and a line.
#include "common/fuzz_support.h"
#include "hostprog/tcl/demo_accessor.h"
#include "hostprog/tcl/fwhost_project.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        static const std::string file = std::string(FW_SAMPLES_DIR) + "/projects/fuzz.project";
        std::string error;
        std::unique_ptr<FWHOST_PROJECT> project = fwhost_parse_project(fuzz::text(data, size), file, error);
        if (!project) {
            if (error.rfind(file + ":", 0) != 0) std::abort();
            return;
        }
        if (project->name.empty() || project->part.empty() || project->design.empty()) std::abort();
        if (!fwhost_load_design(*project, error) && error.empty()) std::abort();
    });
    return 0;
}
