#pragma once
// The regions debug output: one process-wide stream that every region pass
// writes its diagnostic text to. By default it is the level-0 debug line
// stream; with the knob "asm_debug_regions" (and neither "debug_msg" nor
// "asm2_debug_msg" on) the first set-up of the process opens a dump file
// beside the output ("<output>.asm_debug_regions.log") and keeps it for the
// rest of the process, and the mismatch messages of the analyzers then
// carry a hint naming it. The PR and ASD masks assemblers call the set-up
// once at the start of their run.
#include "pathworks/pathworks.h"

#include <memory>
#include <ostream>
#include <string>

class ASM2_IREGIONS_VDEBUG {
public:
    virtual ~ASM2_IREGIONS_VDEBUG() = default;
};

class ASM2_REGIONS_VDEBUG final : public ASM2_IREGIONS_VDEBUG {
public:
    ASM2_REGIONS_VDEBUG() = default;
    ~ASM2_REGIONS_VDEBUG() override;
    ASM2_REGIONS_VDEBUG(const ASM2_REGIONS_VDEBUG&) = delete;
    ASM2_REGIONS_VDEBUG& operator=(const ASM2_REGIONS_VDEBUG&) = delete;

    // Opens the dump file (called by the set-up only). A file that cannot
    // be opened is reported on the level-0 stream; output stays enabled
    // there.
    void open_dump_file(const FIO_PATH& path);

    std::ostream* dump_stream() const { return m_dump.get(); }
    const std::string& hint() const { return m_hint; }
    bool enabled() const { return m_enabled; }
    void set_enabled(bool enabled) { m_enabled = enabled; }

private:
    std::unique_ptr<std::ostream> m_dump;
    std::string m_hint;
    bool m_enabled = false;
};

// The process-wide holder (made on first use).
ASM2_REGIONS_VDEBUG& asm2_regions_vdebug();
// Configures the holder from the knobs for a run whose output path is
// `output_path`.
void asm2_regions_debug_setup(const std::string& output_path);
// The stream to write regions debug text to: the dump file when one is
// open, else the level-0 debug line stream. Never null.
std::ostream& asm2_regions_debug_stream();
// "Refer to \"<dump file name>\" file for more detailed information." while
// a dump file is open; empty otherwise.
const std::string& asm2_regions_debug_hint();
bool asm2_regions_debug_enabled();
