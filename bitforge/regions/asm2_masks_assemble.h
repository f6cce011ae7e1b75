#pragma once
// The PR and ASD masks assemblers of "post_assemble": they turn the bit
// listener's masks into the region masks and files. The PR assembler is
// ASM2_PR_ASSEMBLE (asm2_pr_assemble.h), the ASD one ASM2_ASD_ASSEMBLE
// (asm2_asd_assemble.h).
#include "bitforge/regions/asm2_bit_listener.h"

class ASM2_IDEVICE;
class ASM2_IPARTITIONS;
class ASM2_IROUTE_INFO;
class DBCM_CHIP;
class DBCM_DEVICE;

class ASM2_IMASKS_ASSEMBLE {
public:
    virtual ~ASM2_IMASKS_ASSEMBLE() = default;
    virtual void assemble(DBCM_CHIP& chip, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device,
                          ASM2_IPARTITIONS& partitions, ASM2_IBIT_LISTENER::IMASKS* masks) = 0;
};

// New assemblers over the bit-model instance and the route info (which may
// be null); owned by the caller.
ASM2_IMASKS_ASSEMBLE* asm2_pr_masks_assemble_new(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info);
ASM2_IMASKS_ASSEMBLE* asm2_asd_masks_assemble_new(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info);
