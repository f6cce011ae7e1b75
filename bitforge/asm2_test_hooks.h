#pragma once
// Test hooks: put the assembler's once-per-process state back as a new
// process has it, so the cases of a test binary pass when run together and
// in any order. Host programs never call them.

// The attribute conversion's missing-attribute and populate banners show
// again.
void asm2_convert_dbcm_reset_banners();

// The BCM assembly's missing-attribute banner and line count start again,
// and the "asm_max_threads" knob is read again on the next thread count.
// Also the deprecated mode's three 10-line budgets.
void asm2_bcm_assemble_reset_once_state();
void asm2_bcm_assemble_deprecated_reset_once_state();

// The next registration object sets the host's registry up again.
void asm2_register_reset_setup();

// All of the above.
inline void asm2_reset_once_per_process_state()
{
    asm2_convert_dbcm_reset_banners();
    asm2_bcm_assemble_reset_once_state();
    asm2_register_reset_setup();
}
