// The fitted design through the whole assembly on the sample device
// database: the design text (its intents read from samples/designs) is
// parsed, bound as the project of a fresh device of its part (the
// SOF-layout device of VX100F25A1, or the POF-section device of BR20F17A,
// whose CRF and RPI phases read the routing graph beside the design's
// scratch name in samples/designs), assembled to bits on one thread and
// written. Designs of other parts stop after the parse. Designs with PR or
// ASD regions (varlo_pr.design and varlo_regions.design among the seeds)
// run the region roads: their mask files and sensitivity data go beside
// the SOF path, in the scratch directory.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "common/fuzz_support.h"
#include "common/sample_assembly.h"
#include "coreshare/coreshare.h"
#include "fitbundle/dbcm_loader.h"
#include "hostprog/host_chip.h"

#include <memory>
#include <sstream>

namespace {

// The sample part, with the assembly held to one thread (the thread
// checks cover the parallel loop), made once.
const fuzz::SAMPLE_PART& serial_sample_part()
{
    static const fuzz::SAMPLE_PART* part = [] {
        PUT_PROCESSOR_MANAGER::set_budget(1);
        return &fuzz::sample_part();
    }();
    return *part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const fuzz::SAMPLE_PART& varlo = serial_sample_part();
        const fuzz::SAMPLE_PART& brenic = fuzz::brenic_sample_part();
        std::string error;
        std::unique_ptr<DBCM_DESIGN> design =
            dbcm_parse_design(fuzz::text(data, size), FW_DESIGNS_DIR "/fuzz.design", error);
        if (design == nullptr) return;
        auto chip = std::make_unique<HOST_CHIP>(std::move(design));
        // Whatever the design names, files of the run go to the scratch
        // directory only.
        chip->set_output_path(fuzz::scratch_dir() + "/fuzz.sof");
        const std::string part = chip->get_part_name();
        if (part != "VX100F25A1" && part != "BR20F17A") return;
        const fuzz::SAMPLE_PART& sample = part == "BR20F17A" ? brenic : varlo;
        if (!DMGR_UTILITY::set_current_part(part.c_str())) return;

        const fuzz::ASSEMBLED assembled = fuzz::assemble_sample(sample, *chip);
        std::ostringstream out;
        (void)assembled.device->write_stream(out);
    });
    return 0;
}
