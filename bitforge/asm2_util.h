#pragma once
// Enumeration helpers of the assembler: conversions between the sector
// kinds of the programming-file layer and of the assembler type database,
// and the memory namespace of a SOF section kind; the debug print.
//
// The conversions go by the enumerators' names, never by their numbers, so
// a change in either enumeration's order cannot map a kind to another.
#include "support/enum_names.h"
#include "support/nspace_names.h"
#include "support/safe_sprintf.h"
#include "sectionfile/pof_types.h"
#include "typevault/asmmdb_types.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

template <>
struct enum_table<IASMMDB::SECTOR_TYPE> {
    using S = IASMMDB::SECTOR_TYPE;
    static constexpr std::array<enum_entry<S>, 21> entries{{
#define SECTOR_KIND(name, value) {IASMMDB::name, #name},
#include "sector_kinds.def"
    }};
};

// An enum table from a list of names indexed by value.
template <class E, std::size_t N>
constexpr std::array<enum_entry<E>, N> enum_entries_by_value(const std::array<std::string_view, N>& names)
{
    std::array<enum_entry<E>, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = {static_cast<E>(i), names[i]};
    return out;
}

template <>
struct enum_table<POF_SECTOR_TYPE> {
    static constexpr auto entries = enum_entries_by_value<POF_SECTOR_TYPE>(kPofSectorTypeNames);
};

template <>
struct enum_table<POF_SECTION_KIND> {
    static constexpr auto entries = enum_entries_by_value<POF_SECTION_KIND>(kPofSectionKindNames);
};

// The assembler database's sector kind of the same name. HBM, SDM and a
// value without a name are the internal error "Unknown sector type = %d".
IASMMDB::SECTOR_TYPE asm2_to_asmmdb_sector_type(POF_SECTOR_TYPE type);
// The programming-file layer's sector kind of the same name; the same
// internal error for HBM, SDM and a value without a name.
POF_SECTOR_TYPE asm2_to_pof_sector_type(IASMMDB::SECTOR_TYPE type);

// The memory namespace of a bit position: its low 5 bits.
constexpr IASMMDB::NSPACE_TYPE asm2_dpos_nspace(ASMMDB_TYPE_DPOS position)
{
    return static_cast<IASMMDB::NSPACE_TYPE>(position.value() & ASMMDB_TYPE_DPOS::kNspaceMask);
}

// The memory namespace in which the bit model holds the bits of a section
// kind in a sector of the given kind: OPTIONS -> OPTION, SHADOW_OPTIONS ->
// SHADOW_OPTION, CFF -> CFF in a CORE sector and IOCSR elsewhere, any other
// kind the namespace of the same name. A kind without a namespace is the
// internal error "Unknown nspace = %d".
IASMMDB::NSPACE_TYPE asm2_section_kind_nspace(POF_SECTION_KIND kind, POF_SECTOR_TYPE sector_type);

// Two hexadecimal digits per byte (upper or lower case), high digit
// first, no separators.
std::string asm2_hex_text(const void* bytes, std::size_t size, bool upper);

// A debug line on the host's debug channel with the module tag "ASM2" at
// `level` (0 warnings, 2 detail, higher for more). Answers what the
// channel answers (whether the line was printed).
bool asm2_print_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The formatted debug printer: formats printf-style (safe_sprintf) and
// prints the text at level 2.
template <typename... Args>
bool asm2_print_formatted(const char* format, const Args&... args)
{
    return asm2_print_message(2, "%s", safe_sprintf(format, args...).c_str());
}

// Reads project assignment `id` under the revision's read lock, which is
// taken only when nobody holds it and then released again. `value` is the
// assignment (or `default_value` when it is not set) while the revision is
// read-locked, else the empty text. False, `value` unchanged, when the host
// has no assignment manager.
bool asm2_read_assignment(int id, const char* default_value, std::string& value);
