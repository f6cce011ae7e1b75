#pragma once
// The register-configuration record of an assembly run, built from the
// decoded registers (bytes of the device's sector sections, as the
// decode-configuration table says) and the configurable registers of the
// project's register XML file. Every block is filed under the step of the
// programming-sequence table whose range holds it; the blocks of a step are
// kept sorted by address, joined where they touch, and become one section.
#include "records/acr.pb.h"
#include "bitforge/regconfig/asm2_acr_csv_parser.h"
#include "bitforge/regconfig/asm2_acr_xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Keys ordered as pairs of signed numbers: step first, then action. (A
// type of the library's own, so the map's code stays inside the library
// rather than being exported along with the record classes.)
struct ASM2_ACR_PROG_SEQ_KEY_LESS {
    bool operator()(const ASM2_ACR_PROG_SEQ_KEY& a, const ASM2_ACR_PROG_SEQ_KEY& b) const { return a < b; }
};

// Blocks by (programming-sequence step, action); each list sorted by start
// address (blocks with equal starts in the order they were added).
using ASM2_ACR_SECTION_MAP = std::map<ASM2_ACR_PROG_SEQ_KEY, std::vector<PB::ACR_CONFIGURATION_REGISTER_BLOCK>,
                                      ASM2_ACR_PROG_SEQ_KEY_LESS>;

// The bytes of one section of one sector of the device; owned by the device.
struct ASM2_ACR_SECTION_DATA {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};
class ASMM_IDEVICE;
class POF_ISECTORS;

// The bytes of the section `section_name` (the section type's name, exact)
// of the sector that holds block `uid` of the bit-model device. Internal
// errors: "Unknown uid = %s" (not a block or sector of the device's type),
// "Not able to locate sector from uid %s", "Unknown nspace = %s in uid = %s".
ASM2_ACR_SECTION_DATA asm2_acr_get_section_data(const std::string& uid, const std::string& section_name,
                                                ASMM_IDEVICE& asmm_device, POF_ISECTORS& sectors);

// Where the decoded pass takes its source bytes from, given a decode row's
// uid and section name. In an assembly run: the device's sector sections.
using ASM2_ACR_SECTION_SOURCE =
    std::function<ASM2_ACR_SECTION_DATA(const std::string& uid, const std::string& section_name)>;

// Whether the step goes on after reading the tables. True without XML
// registers whatever the tables hold, and with XML registers when both
// tables have rows; false with XML registers and no table (the device does
// not support the register file). XML registers with exactly one table
// empty are an internal error.
bool asm2_acr_tables_usable(const ASM2_ACR_REGISTER_LIST& xml_registers, std::size_t prog_seq_size,
                            std::size_t msar_size);

// Decodes every row's source bytes into a block at its register address.
void asm2_acr_add_decoded_registers(const ASM2_ACR_SECTION_SOURCE& sections,
                                    const ASM2_ACR_DECODE_CONFIGURATION_LIST& decode_rows,
                                    const ASM2_ACR_PROG_SEQ_LIST& prog_seq, ASM2_ACR_SECTION_MAP& map);

// Adds the XML registers that no block of the map already holds.
void asm2_acr_add_xml_registers(const ASM2_ACR_REGISTER_LIST& registers, const ASM2_ACR_PROG_SEQ_LIST& prog_seq,
                                ASM2_ACR_SECTION_MAP& map);

// Whether a block of the map holds the register's first byte. A register
// that starts inside a block and ends past it is an internal error.
bool asm2_acr_in_maindie_copy(const ASM2_ACR_REGISTER& reg, const ASM2_ACR_SECTION_MAP& map);

// One section per map entry, in key order, with copies of its blocks.
void asm2_acr_fill_sections(const ASM2_ACR_SECTION_MAP& map, PB::ACR_CONFIGURATION& configuration);

// Joins the touching blocks of every section; overlapping blocks are an
// internal error. The blocks must be sorted by start address.
void asm2_acr_merge_register_blocks(PB::ACR_CONFIGURATION& configuration);

// Builds the record from both sources: decoded registers first, then the
// XML registers, sections, merged. False when the record has no section
// (`configuration` is then empty).
bool asm2_acr_build_configuration(const ASM2_ACR_SECTION_SOURCE& sections,
                                  const ASM2_ACR_DECODE_CONFIGURATION_LIST& decode_rows,
                                  const ASM2_ACR_PROG_SEQ_LIST& prog_seq, const ASM2_ACR_REGISTER_LIST& xml_registers,
                                  PB::ACR_CONFIGURATION& configuration);

// The record's wire bytes, with the size and count debug lines.
std::string asm2_acr_serialize(const PB::ACR_CONFIGURATION& configuration);

// What the register-configuration step of an assembly run needs of the
// instance, the device and the message catalogue.
struct ASM2_ACR_STEP_CONTEXT {
    // The register XML file named by the project ("" when none).
    std::string xml_path;
    // The full path of a device-level data file of the device's part.
    std::function<std::string(const std::string& file_name)> device_level_file_path;
    // The device's sector sections.
    ASM2_ACR_SECTION_SOURCE sections;
    // Posts EASM2_ASM2_MISSING_ACR_XML_FILE (22885) for the path; the step goes on.
    std::function<void(const std::string& path)> post_missing_xml_file;
    // Posts EASM2_ASM2_MISSING_MSAR_PROGSEQ_FILE (22884); the step ends.
    std::function<void()> post_unsupported_device;
};

// The step up to the section: reads the XML registers and the device's two
// tables ("acr.progseq.csv.enc", "acr.msar.csv.enc"), builds and serialises
// the record. Returns the section's bytes; empty when no section is to be
// added (no register at all, or a device without tables for XML registers).
std::string asm2_acr_configuration_section(const ASM2_ACR_STEP_CONTEXT& context);
