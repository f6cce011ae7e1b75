// The PR mask-file readers on arbitrary bytes: read as an MSF or SMSF and
// as a PMSF into reference regions (with and without PR mask types) of the
// Varlo sample part VX100F25A1, and as a legacy mask file and partial mask
// into a reference region of the Brenic sample part BR20F17A. A read either
// fills the region or stops with an internal error.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitmodel/asmm.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"
#include "pathworks/pathworks.h"
#include "sectionfile/pof_sectors.h"

#include <memory>

namespace {

// A sample part's device with its bit-model device, made once.
struct DEVICE {
    explicit DEVICE(const fuzz::SAMPLE_PART& part)
        : type_device(*part.type_device),
          instance(bitforge_create_iinstance(*part.factory)),
          device(part.type_device->create_device()),
          asmm(device->get_asmm_device(instance->get_asmm_instance()))
    {
    }
    ASM2_ITYPE_DEVICE& type_device;
    std::unique_ptr<ASM2_IINSTANCE> instance;
    std::unique_ptr<ASM2_IDEVICE> device;
    ASMM_IDEVICE* asmm;
};

DEVICE& varlo()
{
    static DEVICE* device = new DEVICE(fuzz::sample_part());
    return *device;
}

DEVICE& brenic()
{
    static DEVICE* device = new DEVICE(fuzz::brenic_sample_part());
    return *device;
}

void read_into(DEVICE& d, bool is_static, bool pmsf, const std::string& path)
{
    std::unique_ptr<ASM2_IPR_REGION> region(asm2_pr_region_new(d.asmm->get_type(), "ref", is_static));
    region->create_masks(*d.asmm);
    std::unique_ptr<POF_ISECTORS> read(pmsf ? region->read_pmsf(d.type_device, FIO_PATH(path))
                                            : region->read_mask_file(d.type_device, FIO_PATH(path)));
    if (read && read->get_sector_count() > 0) (void)read->get_sector(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::write_input("input.msf", data, size);
    for (bool pmsf : {false, true})
        for (bool is_static : {false, true}) {
            fuzz::run([&] { read_into(varlo(), is_static, pmsf, path); });
            fuzz::run([&] { read_into(brenic(), is_static, pmsf, path); });
        }
    return 0;
}
