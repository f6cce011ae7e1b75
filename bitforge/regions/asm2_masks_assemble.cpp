/*
 * Serves the ASD side of mask assembly: a run whose partitions hold no ASD regions returns at
 * once, and one that has regions ends in asm2_step_not_available.
 */
#include "bitforge/regions/asm2_masks_assemble.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/regions/asm2_ipartitions.h"

namespace {

class ASD_MASKS_ASSEMBLE final : public ASM2_IMASKS_ASSEMBLE {
public:
    void assemble(DBCM_CHIP&, DBCM_DEVICE&, ASM2_IDEVICE&, ASM2_IPARTITIONS& partitions,
                  ASM2_IBIT_LISTENER::IMASKS*) override
    {
        if (partitions.get_nregions() == 0) return;
        asm2_step_not_available("ASD mask assembly");
    }
};

}  // namespace

ASM2_IMASKS_ASSEMBLE* asm2_asd_masks_assemble_new(ASMM_IINSTANCE&, ASM2_IROUTE_INFO*)
{
    return new ASD_MASKS_ASSEMBLE();
}
