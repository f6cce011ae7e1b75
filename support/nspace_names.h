#pragma once
// The memory namespaces as the libraries see them: enumerator names, the
// dimension of each namespace and the display name used in messages and
// printers.
#include "support/enum_names.h"
#include "heapwatch/heapwatch.h"
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <string>

template <>
struct enum_table<IASMMDB::NSPACE_TYPE> {
    using N = IASMMDB::NSPACE_TYPE;
    static constexpr std::array<enum_entry<N>, 19> entries{{
        {IASMMDB::OPTION, "OPTION"},
        {IASMMDB::SHADOW_OPTION, "SHADOW_OPTION"},
        {IASMMDB::CRAM, "CRAM"},
        {IASMMDB::CFF, "CFF"},
        {IASMMDB::ERAM, "ERAM"},
        {IASMMDB::MCU, "MCU"},
        {IASMMDB::BEADBUS, "BEADBUS"},
        {IASMMDB::HIPI, "HIPI"},
        {IASMMDB::IOCSR, "IOCSR"},
        {IASMMDB::AVMM, "AVMM"},
        {IASMMDB::MMR, "MMR"},
        {IASMMDB::AVMM2, "AVMM2"},
        {IASMMDB::BEADBUS_0, "BEADBUS_0"},
        {IASMMDB::BEADBUS_1, "BEADBUS_1"},
        {IASMMDB::AXI4LITE, "AXI4LITE"},
        {IASMMDB::AHB, "AHB"},
        {IASMMDB::VAMM0, "VAMM0"},
        {IASMMDB::AV2BB, "AV2BB"},
        {IASMMDB::MAX_NSPACE, "MAX_NSPACE"},
    }};
};

// Number of real namespaces; every per-namespace table has this many entries.
constexpr int kNspaceCount = IASMMDB::MAX_NSPACE;

// Dimension (1 or 2) of each namespace, by value.
constexpr std::array<std::int32_t, kNspaceCount> kNspaceDimensions{
    1, 1, 2, 1, 2, 1, 1, 2, 1, 2, 2, 2, 1, 1, 2, 2, 2, 2};

// The dimension of a namespace value; 0 for a value that is no namespace.
constexpr std::int32_t nspace_dimension(std::int64_t nspace)
{
    return (nspace >= 0 && nspace < kNspaceCount) ? kNspaceDimensions[static_cast<std::size_t>(nspace)] : 0;
}

// "Option", "Shadow Option", the upper-case enumerator name for 2 to 18,
// "<UNDEFINED>" for every other value.
inline std::string nspace_display_name(std::int32_t nspace)
{
    if (nspace == IASMMDB::OPTION) return "Option";
    if (nspace == IASMMDB::SHADOW_OPTION) return "Shadow Option";
    if (nspace < IASMMDB::CRAM || nspace > IASMMDB::MAX_NSPACE) return "<UNDEFINED>";
    return stl_toupper(std::string(enum_name(static_cast<IASMMDB::NSPACE_TYPE>(nspace))));
}
