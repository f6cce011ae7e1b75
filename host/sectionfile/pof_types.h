#pragma once
// Enumerations of the programming-file layer: the sector kinds of a SOF
// sector and the kinds of sections a sector holds, with their enumerator
// names (index = value).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The kind of a SOF sector (POF_SECTOR_TYPE::HSSI). The assembler type
// database's IASMMDB::SECTOR_TYPE has the same enumerators in the same order.
namespace POF_SECTOR {
enum TYPE : std::int32_t {
    CORE = 0,
    HSSI = 1,
    IO = 2,
    AIB = 3,
    UIB = 4,
    ESRAM = 5,
    HBM = 6,
    GPIO = 7,
    PIO = 8,
    SDM = 9,
    DIB = 10,
    ICA = 11,
    HNOC = 12,
    HNOC_SSMPLL = 13,
    PCTRL = 14,
    HVIO = 15,
    HSSI_MONO = 16,
    ZIP = 17,
    CB = 18,
    IOPLL = 19,
    MAX_TYPE = 20,
};
}  // namespace POF_SECTOR
using POF_SECTOR_TYPE = POF_SECTOR::TYPE;

// Enumerator names of POF_SECTOR_TYPE, by value.
inline constexpr std::array<std::string_view, 21> kPofSectorTypeNames{
    "CORE", "HSSI", "IO",          "AIB",   "UIB",  "ESRAM",     "HBM", "GPIO", "PIO",   "SDM",     "DIB",
    "ICA",  "HNOC", "HNOC_SSMPLL", "PCTRL", "HVIO", "HSSI_MONO", "ZIP", "CB",   "IOPLL", "MAX_TYPE"};

// The kind of a section of a SOF sector (POF_SECTION_KIND::CRAM).
namespace POF_SECTION {
enum KIND : std::int32_t {
    OPTIONS = 0,
    SHADOW_OPTIONS = 1,
    CRAM = 2,
    CFF = 3,
    ERAM = 4,
    MCU = 5,
    UNVM = 6,
    DEBUG_FILES = 7,
    SLD_DATA = 8,
    BEADBUS = 9,
    FIRMWARE = 10,
    AVMM = 11,
    HIPI = 12,
    CRAM_MASK = 13,
    ERAM_MASK = 14,
    INITIALIZED_ERAM_MASK = 15,
    FREEZE_MASK = 16,
    FREEZE_RAM_MASK = 17,
    LUTRAM_MASK = 18,
    FREEZE_ROWCLK_MASK = 19,
    POWER_MASK = 20,
    LATCHOFF_MASK = 21,
    PRECFG_MASK = 22,
    BYPASS_MASK = 23,
    BYPASS_HIGH_MASK = 24,
    MMR = 25,
    AVMM2 = 26,
    BOOTLOADER = 27,
    RTMUX_PULL_MASK = 28,
    CRAM_ACLR_MASK = 29,
    UNUSED_ROUTING_MASK = 30,
    LABCLK0_PINV_MASK = 31,
    POWER_GATE_RAM_MASK = 32,
    HVQK_EN_MASK = 33,
    AXI4LITE = 34,
    AHB = 35,
    VAMM0 = 36,
    AV2BB = 37,
    M20K_HG_MASK = 38,
    M20K_OFF_HG_MASK = 39,
    CLKMUX_RPI_MASK = 40,
    OTHER_OFF_HG_MASK = 41,
    OTHER_HG_MASK = 42,
    MAX_SECTION = 43,
};
}  // namespace POF_SECTION
using POF_SECTION_KIND = POF_SECTION::KIND;

// Enumerator names of POF_SECTION_KIND, by value.
inline constexpr std::array<std::string_view, 44> kPofSectionKindNames{
    "OPTIONS",          "SHADOW_OPTIONS",      "CRAM",
    "CFF",              "ERAM",                "MCU",
    "UNVM",             "DEBUG_FILES",         "SLD_DATA",
    "BEADBUS",          "FIRMWARE",            "AVMM",
    "HIPI",             "CRAM_MASK",           "ERAM_MASK",
    "INITIALIZED_ERAM_MASK", "FREEZE_MASK",    "FREEZE_RAM_MASK",
    "LUTRAM_MASK",      "FREEZE_ROWCLK_MASK",  "POWER_MASK",
    "LATCHOFF_MASK",    "PRECFG_MASK",         "BYPASS_MASK",
    "BYPASS_HIGH_MASK", "MMR",                 "AVMM2",
    "BOOTLOADER",       "RTMUX_PULL_MASK",     "CRAM_ACLR_MASK",
    "UNUSED_ROUTING_MASK", "LABCLK0_PINV_MASK", "POWER_GATE_RAM_MASK",
    "HVQK_EN_MASK",     "AXI4LITE",            "AHB",
    "VAMM0",            "AV2BB",               "M20K_HG_MASK",
    "M20K_OFF_HG_MASK", "CLKMUX_RPI_MASK",     "OTHER_OFF_HG_MASK",
    "OTHER_HG_MASK",    "MAX_SECTION"};

// The name of a value; "" outside the enumeration.
template <std::size_t N>
constexpr std::string_view pof_name_of(const std::array<std::string_view, N>& names, std::int32_t value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[static_cast<std::size_t>(value)]
                                                             : std::string_view{};
}
constexpr std::string_view pof_sector_type_name(std::int32_t value) { return pof_name_of(kPofSectorTypeNames, value); }
constexpr std::string_view pof_section_kind_name(std::int32_t value)
{
    return pof_name_of(kPofSectionKindNames, value);
}

// The value of a name; none for an unknown name and for the counts
// MAX_TYPE and MAX_SECTION, which are no kinds of their own. Layout
// descriptions name sector and section kinds this way.
constexpr std::optional<POF_SECTOR_TYPE> pof_sector_type_of(std::string_view name)
{
    for (std::size_t i = 0; i + 1 < kPofSectorTypeNames.size(); ++i)
        if (kPofSectorTypeNames[i] == name) return static_cast<POF_SECTOR_TYPE>(i);
    return std::nullopt;
}
constexpr std::optional<POF_SECTION_KIND> pof_section_kind_of(std::string_view name)
{
    for (std::size_t i = 0; i + 1 < kPofSectionKindNames.size(); ++i)
        if (kPofSectionKindNames[i] == name) return static_cast<POF_SECTION_KIND>(i);
    return std::nullopt;
}
