#pragma once
// The last phase of an assembly: the chip's section store goes into the
// device as virtual sections that refer to the store's bytes (nothing is
// copied), so the chip must outlive the device's SOF write.
#include "bitforge/scripting/asm2_state_vsections.h"

#include <vector>

class ASMM_IINSTANCE;
class ASMMDB_SYMBOLS;
class ASM2_IDEVICE;
class DBCM_CHIP;
class DBCM_DEVICE;

class ASM2_IVSECTIONS_ASSEMBLE {
public:
    virtual ~ASM2_IVSECTIONS_ASSEMBLE() = default;
    // Hands every enabled entry of the chip's store, in store order, to the
    // device's add_vsections; a chip without a store adds nothing.
    virtual void assemble(DBCM_CHIP& chip, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device) = 0;
};

class ASM2_VSECTIONS_ASSEMBLE final : public ASM2_IVSECTIONS_ASSEMBLE {
public:
    ASM2_VSECTIONS_ASSEMBLE(ASMM_IINSTANCE& instance, const ASMMDB_SYMBOLS* symbols);
    void assemble(DBCM_CHIP& chip, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device) override;

private:
    ASMM_IINSTANCE& m_instance;
    const ASMMDB_SYMBOLS* m_symbols;
};

// A new phase object over the bit-model instance; the symbol table of its
// type factory must exist (internal error "m_symbols != NULL").
ASM2_IVSECTIONS_ASSEMBLE* asm2_create_vsections_assemble(ASMM_IINSTANCE& instance);

// Adds a copy of each section of `sections` to `held`: a held section with
// the same name, group and type is replaced in place (the later wins), the
// others are appended in order. A device's add_vsections keeps its
// sections this way, so a second assembly run of the same chip holds each
// section once.
void asm2_add_vsections(std::vector<POF_VSECTION>& held, const POF_IVSECTIONS& sections);
