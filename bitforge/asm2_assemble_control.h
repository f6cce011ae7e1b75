#pragma once
// The assemble control: decides, block type by block type, whether the
// BCM block assembly converts blocks of that type into bits. One control
// is made per assembly run for the name of the device's type device; with
// the system's preset table (which holds no preset) every control enables
// all block types.
//
// All add_types calls happen before the parallel BCM tasks ask
// is_enabled, so the control needs no lock.
#include "typevault/asmmdb.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class ASMM_IINSTANCE;

class ASM2_IASSEMBLE_CONTROL {
public:
    virtual ~ASM2_IASSEMBLE_CONTROL() = default;
    // Applies block-type names in order; adding a type always ends with
    // that type enabled.
    virtual void add_types(const std::vector<std::string>& type_names) = 0;
    // Whether blocks of the block type (its symbol id) are assembled.
    virtual bool is_enabled(std::uint32_t type_id) const = 0;
};

class ASM2_ASSEMBLE_CONTROL final : public ASM2_IASSEMBLE_CONTROL {
public:
    enum MODE : std::int32_t { ENABLE_ALL = 0, ENABLE_SOME = 1, DISABLE_SOME = 2, DISABLE_ALL = 3 };

    // A preset for one name: block-type names (null-terminated list) and a
    // mode. Preset tables end with an entry whose name is null.
    struct PRESET {
        const char* name;
        const char* const* type_names;
        std::int32_t mode;
    };

    // The system's preset table: holds no preset, only its terminator.
    static const PRESET* system_presets();

    ASM2_ASSEMBLE_CONTROL(const ASMMDB_SYMBOLS* symbols, const char* name, const PRESET* presets);

    void add_types(const std::vector<std::string>& type_names) override;
    bool is_enabled(std::uint32_t type_id) const override;

    std::int32_t get_mode() const { return m_mode; }
    const std::set<std::uint32_t>& get_types() const { return m_types; }
    const ASMMDB_SYMBOLS* get_symbols() const { return m_symbols; }

private:
    const ASMMDB_SYMBOLS* m_symbols;
    std::int32_t m_mode = ENABLE_ALL;
    std::set<std::uint32_t> m_types;
};

// A new control for `name` over the block-type symbol table of the
// bit-model instance's type factory (none: internal error "m_symbols !=
// NULL"); the caller owns it. `presets` defaults to the system's table.
ASM2_ASSEMBLE_CONTROL* asm2_assemble_control_new(ASMM_IINSTANCE& instance, const char* name,
                                                 const ASM2_ASSEMBLE_CONTROL::PRESET* presets = nullptr);

// "{ENABLE_ALL}", or for ENABLE_SOME / DISABLE_SOME "{ENABLE_SOME {a b }}"
// (the set's type names in ascending id order, each followed by a blank).
std::ostream& operator<<(std::ostream& os, const ASM2_ASSEMBLE_CONTROL& control);
