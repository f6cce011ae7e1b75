#pragma once
// A chip assembled to bits on a fresh device of a sample part, on the
// caller's thread budget, for the fuzz targets that run the whole assembly.
#include "basekit/basekit.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "common/sample_part.h"

#include <memory>

namespace fuzz {

// The device (the chip its project, its druvel tiles placed) and the
// instance whose bit model it was assembled into; the instance goes first.
struct ASSEMBLED {
    std::unique_ptr<ASM2_IDEVICE> device;
    std::unique_ptr<ASM2_IINSTANCE> instance;
};

inline ASSEMBLED assemble_sample(const SAMPLE_PART& sample, ASM2_ICHIP& chip)
{
    ASSEMBLED made;
    made.device.reset(sample.type_device->create_device());
    made.device->set_project(&chip);
    made.device->setup_druvel();
    made.instance.reset(bitforge_create_iinstance(*sample.factory));
    GEN_PROFILE_BINS::clear();
    made.instance->assemble_to_bits(chip, *made.device);
    return made;
}

}  // namespace fuzz
