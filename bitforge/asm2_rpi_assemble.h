#pragma once
// RPI assembly of the family Brenic: every routing element of the fitter
// device whose instance has an RPI setting for it gets that value in the
// bit that its (uid, signal) pair names in the core sector; the row "rpi"
// goes to the statistics.
#include "bitforge/asm2_statistics.h"

class ASMM_IDEVICE;
class ASMM_IINSTANCE;
class ASMMDB_SYMBOLS;
class DBCM_CHIP;
class DBCM_DEVICE;

class ASM2_IRPI_ASSEMBLE {
public:
    virtual ~ASM2_IRPI_ASSEMBLE() = default;
    virtual void assemble(const DBCM_CHIP& chip, const DBCM_DEVICE& dbcm_device, ASMM_IDEVICE& device) = 0;
};

class ASM2_RPI_ASSEMBLE final : public ASM2_IRPI_ASSEMBLE {
public:
    // The symbol table is the instance's type factory's; null is an
    // internal error.
    ASM2_RPI_ASSEMBLE(ASMM_IINSTANCE* instance, const ASMMDB_SYMBOLS* symbols);
    // Elements in ascending id order; an element without an instance stops
    // the run, one without a setting is skipped before its names are read.
    void assemble(const DBCM_CHIP& chip, const DBCM_DEVICE& dbcm_device, ASMM_IDEVICE& device) override;

    const ASM2_ISTATISTICS::COUNTS& get_counts() const { return m_counts; }

private:
    ASMM_IINSTANCE* m_instance;       // borrowed
    const ASMMDB_SYMBOLS* m_symbols;  // borrowed
    ASM2_ISTATISTICS::COUNTS m_counts;
};

ASM2_IRPI_ASSEMBLE* asm2_rpi_assemble_new(ASMM_IINSTANCE* instance);
