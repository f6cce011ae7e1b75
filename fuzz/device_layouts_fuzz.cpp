// The device database's layout files against the assembler database, on
// arbitrary bytes: each input is the SOF layout ("sof_meta.pb") of the
// sample part VX100F25A1, whose device is made, its druvel tiles placed,
// its storage lent to the bit-model device and its SOF written; and then,
// beside the sample's own SOF layout, its SMH description ("smh_meta.pb"),
// with which the sample design with ASD regions is assembled, so the
// sensitivity data read it. The files lie in a copy of the sample part's
// folder in the scratch directory, whose device database the target uses
// while an input runs.
#include "basekit/basekit.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "common/fuzz_support.h"
#include "common/sample_assembly.h"
#include "common/sample_part.h"
#include "coreshare/coreshare.h"
#include "fitbundle/dbcm_loader.h"
#include "hostprog/host_chip.h"

#include <filesystem>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The scratch device database: the sample catalogue and the sample part's
// folder, made once.
const std::string& scratch_ddb()
{
    static const std::string root = [] {
        const fs::path to = fs::path(fuzz::scratch_dir()) / "ddb";
        fs::create_directories(to / "14nm");
        fs::copy_file(fs::path(FW_SAMPLE_DDB) / "partcatalog.txtpb", to / "partcatalog.txtpb",
                      fs::copy_options::overwrite_existing);
        fs::copy(fs::path(FW_SAMPLE_DDB) / "14nm" / "vx100", to / "14nm" / "vx100",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return to.string();
    }();
    return root;
}

std::string part_file(const char* name) { return scratch_ddb() + "/14nm/vx100/" + name; }

// The sample's own layout files.
const std::string& sample_file(const char* name)
{
    static const std::string sof = fuzz::read_file(FW_SAMPLE_DDB "/14nm/vx100/sof_meta.pb");
    static const std::string smh = fuzz::read_file(FW_SAMPLE_DDB "/14nm/vx100/smh_meta.pb");
    return std::string(name) == "sof_meta.pb" ? sof : smh;
}

// The scratch database for one input, the sample's own afterwards.
struct SCRATCH_ROOT {
    SCRATCH_ROOT() { gen_set_device_db_fullpath(scratch_ddb()); }
    ~SCRATCH_ROOT() { gen_set_device_db_fullpath(FW_SAMPLE_DDB); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzz::text(data, size);
    fuzz::run([&] {
        const fuzz::SAMPLE_PART& sample = fuzz::sample_part();
        PUT_PROCESSOR_MANAGER::set_budget(1);
        fuzz::write_file(part_file("sof_meta.pb"), input);
        fuzz::write_file(part_file("smh_meta.pb"), sample_file("smh_meta.pb"));
        SCRATCH_ROOT root;
        if (!DMGR_UTILITY::set_current_part("VX100F25A1")) return;
        std::unique_ptr<ASM2_IDEVICE> device(sample.type_device->create_device());
        device->setup_druvel();
        std::unique_ptr<ASM2_IINSTANCE> instance(bitforge_create_iinstance(*sample.factory));
        (void)device->get_asmm_device(instance->get_asmm_instance());
        std::ostringstream out;
        (void)device->write_stream(out);
    });
    fuzz::run([&] {
        const fuzz::SAMPLE_PART& sample = fuzz::sample_part();
        fuzz::write_file(part_file("sof_meta.pb"), sample_file("sof_meta.pb"));
        fuzz::write_file(part_file("smh_meta.pb"), input);
        SCRATCH_ROOT root;
        if (!DMGR_UTILITY::set_current_part("VX100F25A1")) return;
        std::string error;
        std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(FW_DESIGNS_DIR "/varlo_regions.design", error);
        if (!chip) return;
        chip->set_output_path(fuzz::scratch_dir() + "/regions.sof");
        (void)fuzz::assemble_sample(sample, *chip);
    });
    return 0;
}
