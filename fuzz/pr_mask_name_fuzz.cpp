// Partition names as mask-file names: the input is a partition name, set as
// the base name of an output path in a scratch folder, and both writers of
// a Varlo region (PMSF, SMSF) and of a Brenic region (legacy MSF, partial
// mask) write to it. Either the name is refused with its internal error, or
// the file lies in the scratch folder; a file anywhere else is a finding.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitmodel/asmm.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"
#include "hostprog/host_chip.h"
#include "pathworks/pathworks.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// A sample part's device, with a project, and a PR region (with security
// data for its SMSF) bound to masks of its own; made once.
struct WRITER {
    explicit WRITER(const fuzz::SAMPLE_PART& part, HOST_CHIP& project)
        : instance(bitforge_create_iinstance(*part.factory)), device(part.type_device->create_device())
    {
        device->set_project(&project);
        ASMM_IDEVICE* asmm = device->get_asmm_device(instance->get_asmm_instance());
        region.reset(asm2_pr_region_new(asmm->get_type(), "p1", false));
        region->create_masks(*asmm);
        if (part.type_device->get_family() != "brenic") region->attach_security_sectors(nullptr);
    }
    std::unique_ptr<ASM2_IINSTANCE> instance;
    std::unique_ptr<ASM2_IDEVICE> device;
    std::unique_ptr<ASM2_IPR_REGION> region;
};

HOST_CHIP& chip()
{
    static HOST_CHIP* made = [] {
        std::string error;
        std::unique_ptr<HOST_CHIP> c = HOST_CHIP::load(FW_DESIGNS_DIR "/varlo_sample.design", error);
        if (!c) std::abort();
        return c.release();
    }();
    return *made;
}

WRITER& varlo()
{
    static WRITER* w = new WRITER(fuzz::sample_part(), chip());
    return *w;
}

WRITER& brenic()
{
    static WRITER* w = new WRITER(fuzz::brenic_sample_part(), chip());
    return *w;
}

// The names in a folder and below.
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.insert(it->path().string());
    return names;
}

void write_one(WRITER& w, const std::string& name, const char* output, bool pmsf)
{
    const fs::path root(fuzz::scratch_dir());
    const fs::path out = root / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::set<std::string> before = tree(root);
    FIO_PATH path((out / output).string());
    path.set_base_name(name);
    const FIO_PATH target = path.extension(pmsf ? "pmsf" : "smsf");
    bool refused = false;
    try {
        fuzz::run([&] {
            try {
                (void)(pmsf ? w.region->write_pmsf(*w.device, target) : w.region->write_mask_file(*w.device, target));
            } catch (const INTERNAL_ERROR_STOP& stop) {
                if (stop.record.text.find("cannot be used as a mask file name") == std::string::npos) std::abort();
                refused = true;
            }
        });
    } catch (...) {
        std::abort();
    }
    // A name taken names a file of the output folder; nothing new appears
    // in the scratch folder but there.
    if (!refused && fs::path(target.fullpath()).parent_path() != out) std::abort();
    for (const std::string& p : tree(root))
        if (!before.count(p) && fs::path(p).parent_path() != out) std::abort();
    if (refused && !fs::is_empty(out)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name = fuzz::text(data, size);
    for (const char* output : {"top", "top.sof"})
        for (bool pmsf : {false, true}) {
            write_one(varlo(), name, output, pmsf);
            write_one(brenic(), name, output, pmsf);
        }
    return 0;
}
