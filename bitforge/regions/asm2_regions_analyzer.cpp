#include "bitforge/regions/asm2_regions_analyzer.h"

#include "bitforge/asm2_debug_stream.h"
#include "knobfile/knobfile.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"

ASM2_REGIONS_VDEBUG::~ASM2_REGIONS_VDEBUG()
{
    m_dump.reset();
    m_hint.clear();
}

void ASM2_REGIONS_VDEBUG::open_dump_file(const FIO_PATH& path)
{
    if (m_dump) {
        m_dump.reset();
        m_hint.clear();
    }
    m_enabled = false;
    auto stream = std::make_unique<std::tolvane_ofstream>();
    stream->open(path.fullpath(), std::ios_base::out);
    if (stream->fail()) {
        asm2_debug_stream_level0() << "Unable to redirect regions assembler debug information to " << path.fullpath()
                                   << ". Fail to open the file.\n";
    } else {
        m_dump = std::move(stream);
        m_hint = safe_sprintf("Refer to \"%s\" file for more detailed information.", path.filename().c_str());
        asm2_debug_stream_level0() << "Dumping regions assembler debug information to " << path.fullpath() << "\n";
    }
    m_enabled = true;
}

ASM2_REGIONS_VDEBUG& asm2_regions_vdebug()
{
    static ASM2_REGIONS_VDEBUG holder;
    return holder;
}

void asm2_regions_debug_setup(const std::string& output_path)
{
    ASM2_REGIONS_VDEBUG& holder = asm2_regions_vdebug();
    if (holder.dump_stream()) return;
    if (cfg_is_on("debug_msg") || cfg_is_on("asm2_debug_msg")) {
        holder.set_enabled(true);
        return;
    }
    if (!cfg_is_on("asm_debug_regions")) {
        holder.set_enabled(false);
        return;
    }
    holder.open_dump_file(FIO_PATH(output_path).extension("asm_debug_regions", "log"));
}

std::ostream& asm2_regions_debug_stream()
{
    std::ostream* dump = asm2_regions_vdebug().dump_stream();
    return dump ? *dump : asm2_debug_stream_level0();
}

const std::string& asm2_regions_debug_hint() { return asm2_regions_vdebug().hint(); }

bool asm2_regions_debug_enabled() { return asm2_regions_vdebug().enabled(); }
