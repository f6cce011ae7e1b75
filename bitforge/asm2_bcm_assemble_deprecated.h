#pragma once
// The deprecated mode of BCM block assembly: a serial walk over the
// top-level instances of the fitter device's instance tree into the core
// sector (0, 0), converting each block with the fitter-data converter and
// the bit model's external attribute converter. Conflicts are always
// fatal.
#include "bitforge/asm2_bcm_assemble.h"

class ASM2_BCM_ASSEMBLE_DEPRECATED final : public ASM2_IBCM_ASSEMBLE {
public:
    ASM2_BCM_ASSEMBLE_DEPRECATED(ASMM_IINSTANCE& instance, ASM2_ICONVERT_DBCM* converter);

    void assemble(ASM2_IASSEMBLE_CONTROL& control, const DBCM_CHIP& chip, const DBCM_DEVICE& device,
                  ASMM_IDEVICE& asmm_device, const ASM2_IPARTITIONS& partitions,
                  ASMM_IBIT_LISTENER* listener) override;

    const ASM2_ISTATISTICS::COUNTS& get_statistics() const { return m_statistics; }

private:
    ASMM_IINSTANCE* m_instance;
    ASM2_ICONVERT_DBCM* m_converter;
    const ASMMDB_SYMBOLS* m_symbols;
    ASM2_ISTATISTICS::COUNTS m_statistics;
};
