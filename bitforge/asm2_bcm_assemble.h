#pragma once
// BCM block assembly: every configured block instance of the fitter's chip
// becomes configuration bits in the bit-model device.
//
// The chip's sectors are listed by ASM2_DBCM and one task per sector item
// converts the attribute values of each block of that sector through the
// bit model's attribute-to-bit table and stores the bits into the
// bit-model sector. Tasks run in parallel (oneTBB, inside an arena of the
// granted thread count) unless a bit listener is present or the thread
// budget is at most 1. An item holds every chip sector that resolves to
// its bit-model sector, so each bit-model sector has one writing task and
// a parallel run gives the same bits as a serial one.
//
// Modes: 1 normal; 2 normal with a bit-by-bit comparison against the
// external converter (always serial: the external converter makes one
// conversion at a time); 0 the older serial walk over the instance tree
// through the external converter (asm2_bcm_assemble_deprecated.h). Modes 0
// and 2 need a bit-model instance made with an external converter.
#include "bitforge/asm2_dbcm.h"
#include "bitforge/asm2_statistics.h"
#include "bitmodel/asmm_instance.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ASM2_IASSEMBLE_CONTROL;
class ASM2_ICONVERT_DBCM;
class ASM2_IPARTITIONS;
class DBCM_CHIP;
class DBCM_DEVICE;

class ASM2_IBCM_ASSEMBLE {
public:
    virtual ~ASM2_IBCM_ASSEMBLE() = default;
    // Assembles the chip's blocks into the bit-model device. `listener`
    // (may be null) is handed to the bit model's assembler and told of
    // every sector.
    virtual void assemble(ASM2_IASSEMBLE_CONTROL& control, const DBCM_CHIP& chip, const DBCM_DEVICE& device,
                          ASMM_IDEVICE& asmm_device, const ASM2_IPARTITIONS& partitions,
                          ASMM_IBIT_LISTENER* listener) = 0;
};

class ASM2_BCM_ASSEMBLE final : public ASM2_IBCM_ASSEMBLE {
public:
    // The block-type table whose filter is the assemble control.
    class ASM2_DBCM_CONTROL final : public ASM2_DBCM {
    public:
        ASM2_DBCM_CONTROL(const DBCM_CHIP* chip, const ASMMDB_ITYPE_FACTORY* type_factory,
                          const ASM2_IASSEMBLE_CONTROL& control);
        bool is_block_type_enabled(ASMMDB_SYMBOL block_type) const override;

    private:
        const ASM2_IASSEMBLE_CONTROL& m_control;
    };

    ASM2_BCM_ASSEMBLE(ASMM_IINSTANCE& instance, bool compare);

    void assemble(ASM2_IASSEMBLE_CONTROL& control, const DBCM_CHIP& chip, const DBCM_DEVICE& device,
                  ASMM_IDEVICE& asmm_device, const ASM2_IPARTITIONS& partitions,
                  ASMM_IBIT_LISTENER* listener) override;

    // The counts so far (name "bcm"); they accumulate over assemble calls.
    const ASM2_ISTATISTICS::COUNTS& get_statistics() const { return m_statistics; }

private:
    struct CONTEXT;
    // One task: the blocks of one sector item into its bit-model sector.
    void assemble_sector(const CONTEXT& context, const ASM2_DBCM::SECTOR_ID_AND_UID& item,
                         ASMM_ISECTOR& sector) const;
    // Whether the block goes on to its bits; reports missing attributes.
    bool check_attributes(const CONTEXT& context, ASM2_DBCM_ATTRIBUTES& attributes, ASMMDB_SYMBOL type) const;
    // Compare mode: the block's bits again through the external converter;
    // the first difference is printed and stops the run.
    void compare_external(ASM2_DBCM_ATTRIBUTES& attributes, const ASMM_IBITS& bits, ASMMDB_SYMBOL uid,
                          ASMMDB_SYMBOL type) const;
    // Prints the conflict report and clears the list, or stops with it.
    void report_conflicts(const CONTEXT& context, const ASM2_DBCM_ATTRIBUTES& attributes, const ASMM_IBITS& bits,
                          ASMM_CONFLICTS& conflicts) const;

    ASMM_IINSTANCE* m_instance;
    const ASMMDB_SYMBOLS* m_symbols;
    ASM2_ISTATISTICS::COUNTS m_statistics;
    bool m_compare;
};

// The forced block types of the knob "asm2_force_assemble_block_types"
// into the control, with their "Forcing block: " lines, and the
// "Suppressing blocks: " line (level-0 debug stream).
void asm2_bcm_force_block_types(ASM2_IASSEMBLE_CONTROL& control);

// A new BCM assembler for a mode (0 deprecated, 1 normal, 2 compare); the
// caller owns it. Another mode: internal error "Should not reach here".
ASM2_IBCM_ASSEMBLE* asm2_bcm_assemble_new(ASMM_IINSTANCE& instance, ASM2_ICONVERT_DBCM* converter, int mode);

// The number of threads of a BCM run: 1 (serial) without permission for
// parallel work; otherwise the processor budget, lowered to the knob
// "asm_max_threads" (read once per process) when the budget is at least 1
// and the knob is not 0 (a knob above the budget leaves the budget). A
// result of at most 1 means serial.
int asm2_bcm_thread_count(bool parallel_allowed);

// Runs `task(i)` for every index of [0, count): in order on the caller's
// thread when threads <= 1 (or count <= 1), else with oneTBB in an arena of
// min(threads, count)
// threads under a task-group context of its own, holding a claim on the
// processor budget. An exception of a task (an internal-error stop in
// tests) cancels the rest and reaches the caller.
void asm2_run_parallel(std::size_t count, int threads, const std::function<void(std::size_t)>& task);
