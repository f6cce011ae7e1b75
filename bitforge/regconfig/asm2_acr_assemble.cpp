/*
 * Turns decoded device sections and registers read from an XML file into one serialized ACR
 * configuration. The entry point at the end reads the inputs and checks the tables, then the build
 * step collects register blocks in a map keyed by programming step. Each step's list is kept
 * sorted by start address, and both the XML lookup and the final merging of neighbouring blocks
 * rely on that order. Inconsistent input is mostly an internal error, while an empty result string
 * means there is nothing to write.
 */
#include "bitforge/regconfig/asm2_acr_assemble.h"

#include "bitforge/asm2_util.h"
#include "bitforge/regconfig/asm2_acr_util.h"
#include "bitmodel/asmm.h"
#include "sectionfile/pof_sectors.h"
#include "pathworks/pathworks.h"

#include <algorithm>
#include <limits>

namespace {

using BLOCK = PB::ACR_CONFIGURATION_REGISTER_BLOCK;

// The last address of `length` bytes from `start` (length at least 1: empty
// blocks are skipped before); a range that wraps past the end of the
// address space is an internal error.
std::uint64_t last_address(std::uint64_t start, std::uint64_t length)
{
    // Comparing with the room left above `start` avoids a sum that could itself wrap: from the
    // highest address, length 1 passes (0 > 0 is false) and length 2 fails (1 > 0).
    if (length - 1 > std::numeric_limits<std::uint64_t>::max() - start)
        MODULE_INTERNAL_ERROR_F("ACR register range at 0x%llx of %llu bytes passes the end of the address space",
                                static_cast<unsigned long long>(start), static_cast<unsigned long long>(length));
    return start + (length - 1);
}

// Files the block under the step whose range holds it, keeping the list
// sorted: detection of duplicates and overlaps then does not depend on the
// order of the sources.
void file_block(const ASM2_ACR_PROG_SEQ_LIST& prog_seq, BLOCK block, ASM2_ACR_SECTION_MAP& map)
{
    std::uint64_t start = block.start_address();
    ASM2_ACR_PROG_SEQ_KEY key = asm2_acr_find_prog_seq(prog_seq, start, last_address(start, block.length()));
    auto& list = map[key];
    // A block goes behind those with the same start, so equal addresses end up side by side, where
    // asm2_acr_merge_register_blocks reports them as an overlap.
    auto at = std::upper_bound(list.begin(), list.end(), start,
                               [](std::uint64_t s, const BLOCK& b) { return s < b.start_address(); });
    list.insert(at, std::move(block));
}

BLOCK make_block(std::uint64_t start, std::string values)
{
    BLOCK block;
    block.set_start_address(start);
    // Has to come before the next line, which moves the bytes away. Taking the length from the
    // bytes keeps the two in step.
    block.set_length(static_cast<std::uint32_t>(values.size()));
    block.set_values(std::move(values));
    return block;
}

}  // namespace

// Goes from uid to symbol to placement, and the placement's sector type, x0, x1 and druvel pick
// the sector that is searched for the section name. The result carries the pointer the section
// hands out, not a copy made here, so it must not be used after the section's data is gone. A uid,
// sector or section that is not found is an internal error.
ASM2_ACR_SECTION_DATA asm2_acr_get_section_data(const std::string& uid, const std::string& section_name,
                                                ASMM_IDEVICE& asmm_device, POF_ISECTORS& sectors)
{
    const ASMMDB_ITYPE_DEVICE& type = asmm_device.get_type();
    const ASMMDB_SYMBOLS* symbols = type.get_symbols();
    MODULE_ASSERT(symbols != NULL);
    const ASMMDB_SYMBOL symbol = symbols->get_symbol(uid.c_str());
    ASMMDB_TYPE_PLACEMENT placement;
    if (symbol.is_null() || !type.get_placement(symbol, placement)) MODULE_INTERNAL_ERROR_F("Unknown uid = %s", uid);
    const std::string druvel = placement.druvel.is_null() ? "N/A" : symbols->get_name(placement.druvel);
    asm2_acr_debug("uid=%s, sector_type=%s, x0=%d, x1=%d, druvel=%s", uid, placement.sector_type_name,
                   static_cast<int>(placement.x0), static_cast<int>(placement.x1), druvel);
    POF_ISECTIONS* sector = sectors.get_sector_by_id(
        asm2_to_pof_sector_type(static_cast<IASMMDB::SECTOR_TYPE>(placement.sector_type)),
        static_cast<std::int32_t>(placement.x0), static_cast<std::int32_t>(placement.x1), druvel);
    if (!sector) MODULE_INTERNAL_ERROR_F("Not able to locate sector from uid %s", uid);
    for (std::int32_t i = 0; i < sector->get_section_count(); ++i) {
        POF_ISECTION* section = sector->get_section(i);
        if (!section || section->get_type().get_name() != section_name) continue;
        const std::uint32_t size = section->get_num_bytes();
        asm2_acr_debug("section_name=%s, size=%u bytes, dataPtr=%p", section_name, size,
                       static_cast<const void*>(section->get_data()));
        return {section->get_data(), size};
    }
    MODULE_INTERNAL_ERROR_F("Unknown nspace = %s in uid = %s", section_name, uid);
}

// Without XML registers the tables may be empty and the answer is true. With XML registers, two
// empty tables mean an unsupported device (false), while just one empty table, say 12 steps and 0
// decode rows, is an internal error because the tables are needed as a pair.
bool asm2_acr_tables_usable(const ASM2_ACR_REGISTER_LIST& xml_registers, std::size_t prog_seq_size,
                            std::size_t msar_size)
{
    if (xml_registers.empty()) return true;
    if (prog_seq_size == 0 && msar_size == 0) return false;
    if (prog_seq_size == 0 || msar_size == 0)
        MODULE_INTERNAL_ERROR_F("ACR XML file exist but progseq_size = %zu; msar_size = %zu", prog_seq_size, msar_size);
    return true;
}

void asm2_acr_add_decoded_registers(const ASM2_ACR_SECTION_SOURCE& sections,
                                    const ASM2_ACR_DECODE_CONFIGURATION_LIST& decode_rows,
                                    const ASM2_ACR_PROG_SEQ_LIST& prog_seq, ASM2_ACR_SECTION_MAP& map)
{
    for (const ASM2_ACR_DBCM_DECODE_CONFIGURATION& configuration : decode_rows) {
        MODULE_ASSERT(configuration.decode_func);
        // Empty rows must leave here: last_address needs a length of at least 1, and the debug
        // line after decoding reads the first byte of the buffer.
        if (configuration.dst_size == 0) {
            asm2_acr_debug("Skip empty ACR block of uid=%s, section_name=%s at 0x%llx", configuration.uid,
                           configuration.section_name,
                           static_cast<unsigned long long>(configuration.dst_starting_address));
            continue;
        }
        // The table is read from a file: a destination of gigabytes is a
        // damaged row, not a reason to allocate that much. Decoded blocks
        // are held to the size limit of a register.
        if (configuration.dst_size > ASM2_ACR_MAX_REGISTER_BITS / 8)
            MODULE_INTERNAL_ERROR_F("ACR block of %s/%s at 0x%llx has %u bytes, more than %u", configuration.uid,
                                    configuration.section_name,
                                    static_cast<unsigned long long>(configuration.dst_starting_address),
                                    configuration.dst_size, ASM2_ACR_MAX_REGISTER_BITS / 8);
        ASM2_ACR_SECTION_DATA section = sections(configuration.uid, configuration.section_name);
        const std::uint8_t* src_data = section.data;
        MODULE_ASSERT(src_data);
        // In 64 bits: the sum of two 32-bit values must not wrap.
        std::uint64_t size = section.size;
        // The source range may end exactly at the section's end: in a section of 64 bytes, start
        // 60 with size 4 passes (64 >= 64) and with size 5 fails.
        if (!(size >= std::uint64_t{configuration.src_starting_address} + configuration.src_size))
            MODULE_INTERNAL_ERROR("size >= configuration.src_starting_address + configuration.src_size");
        std::string buffer(configuration.dst_size, '\0');
        bool success = configuration.decode_func(src_data + configuration.src_starting_address, configuration.src_size,
                                                 reinterpret_cast<std::uint8_t*>(buffer.data()),
                                                 configuration.dst_size);
        MODULE_ASSERT(success);
        asm2_acr_debug("Copied %u ACR data = %08x ...", configuration.dst_size,
                       static_cast<unsigned>(static_cast<std::uint8_t>(buffer[0])));
        file_block(prog_seq, make_block(configuration.dst_starting_address, std::move(buffer)), map);
    }
}

// Tells whether a block of any step already holds the whole register. With a block at 0x100 of 16
// bytes, which ends at 0x10F, a register at 0x108 of 4 bytes is held, while one of 16 bytes would
// run to 0x117 and is an internal error. Only a block that contains the register's first byte is
// compared.
bool asm2_acr_in_maindie_copy(const ASM2_ACR_REGISTER& reg, const ASM2_ACR_SECTION_MAP& map)
{
    if (reg.bytes.empty()) return false;  // no byte to hold
    const std::uint64_t a = reg.address;
    const std::uint64_t e = last_address(a, reg.bytes.size());
    for (const auto& [key, blocks] : map) {
        for (const BLOCK& block : blocks) {
            // Relies on file_block keeping the list sorted: later blocks of this step start above
            // the register too. The outer loop still goes on to the next step.
            if (block.start_address() > a) break;
            if (block.length() == 0) continue;
            std::uint64_t block_last = block.start_address() + (block.length() - 1);
            if (block_last < a) continue;
            if (e > block_last) MODULE_INTERNAL_ERROR("ACR Register from XML does not align with the maindie register range definition");
            return true;
        }
    }
    return false;
}

void asm2_acr_add_xml_registers(const ASM2_ACR_REGISTER_LIST& registers, const ASM2_ACR_PROG_SEQ_LIST& prog_seq,
                                ASM2_ACR_SECTION_MAP& map)
{
    for (const ASM2_ACR_REGISTER& reg : registers) {
        if (reg.bytes.empty()) {
            asm2_acr_debug("Skip empty ACR register 0x%llx", static_cast<unsigned long long>(reg.address));
            continue;
        }
        // The map also holds the XML registers filed earlier in this loop, so a repeat that fits
        // inside an earlier one is skipped and the earlier bytes stay.
        if (asm2_acr_in_maindie_copy(reg, map)) {
            asm2_acr_debug("Skip populating register that exist from maindie copy 0x%zx",
                           static_cast<std::size_t>(reg.address));
            continue;
        }
        file_block(prog_seq, make_block(reg.address, reg.bytes), map);
    }
}

void asm2_acr_fill_sections(const ASM2_ACR_SECTION_MAP& map, PB::ACR_CONFIGURATION& configuration)
{
    const ASM2_ACR_PROG_SEQ_KEY* previous = nullptr;
    for (const auto& entry : map) {
        const ASM2_ACR_PROG_SEQ_KEY& key = entry.first;
        // Looking back one entry relies on the map running in order of sequence number, so that
        // equal numbers are neighbours: sequence 3 with action 1 followed by sequence 3 with
        // action 2 stops here.
        if (previous && previous->first == key.first) MODULE_INTERNAL_ERROR("Having same seq_num with different action");
        MODULE_ASSERT(PB::ACR_CONFIGURATION_ACTION_IsValid(key.second));
        PB::ACR_CONFIGURATION_ACR_SECTION* section = configuration.add_acr_sections();
        section->set_programming_sequence(key.first);
        section->set_action(static_cast<PB::ACR_CONFIGURATION_ACTION>(key.second));
        for (const BLOCK& block : entry.second) *section->add_registers() = block;
        previous = &key;
    }
}

// Rebuilds each section with touching blocks joined: `s`, `l` and `bytes` describe the open run,
// and a gap closes it. Blocks of 4 bytes at 0x100, 0x104 and 0x110 become one of 8 bytes at 0x100
// and one of 4 at 0x110. The blocks must come sorted by start address, as asm2_acr_fill_sections
// leaves them, because a start below the open run counts as an overlap.
void asm2_acr_merge_register_blocks(PB::ACR_CONFIGURATION& configuration)
{
    // Taken before the clear, since the loop reads the old sections while writing new ones into
    // the same message.
    const PB::ACR_CONFIGURATION copy(configuration);
    configuration.clear_acr_sections();
    for (const PB::ACR_CONFIGURATION_ACR_SECTION& old_section : copy.acr_sections()) {
        PB::ACR_CONFIGURATION_ACR_SECTION* section = configuration.add_acr_sections();
        section->set_programming_sequence(old_section.programming_sequence());
        section->set_action(old_section.action());
        const auto& blocks = old_section.registers();
        if (blocks.empty()) continue;

        std::uint64_t s = blocks[0].start_address();
        std::uint64_t l = blocks[0].length();
        std::string bytes = blocks[0].values();
        // Moves `bytes` out, so after a call the run must be started anew with fresh bytes or be
        // finished.
        auto end_run = [&] { *section->add_registers() = make_block(s, std::move(bytes)); };
        for (int i = 1; i < blocks.size(); ++i) {
            const BLOCK& next = blocks[i];
            std::uint64_t n = next.start_address();
            // Compared by distance from s: no sum that could wrap.
            bool overlap = n < s || n - s < l;
            bool touching = !overlap && n - s == l;
            const char* verdict = overlap ? "(IE)" : touching ? "(merged)" : "(don't merge)";
            asm2_acr_debug("seq_num=%d, action=%d, merging %lx to %lx, length=%u %s",
                           old_section.programming_sequence(), static_cast<int>(old_section.action()), n, s,
                           static_cast<std::uint32_t>(l), verdict);
            if (overlap) MODULE_INTERNAL_ERROR("ACR Configuration address overlaped!!!");
            if (touching) {
                bytes += next.values();
                l += next.length();
            } else {
                end_run();
                s = n;
                l = next.length();
                bytes = next.values();
            }
        }
        // The loop closes a run only when a gap follows, so the last run, or a single block, is
        // still open here.
        end_run();
    }
}

bool asm2_acr_build_configuration(const ASM2_ACR_SECTION_SOURCE& sections,
                                  const ASM2_ACR_DECODE_CONFIGURATION_LIST& decode_rows,
                                  const ASM2_ACR_PROG_SEQ_LIST& prog_seq, const ASM2_ACR_REGISTER_LIST& xml_registers,
                                  PB::ACR_CONFIGURATION& configuration)
{
    ASM2_ACR_SECTION_MAP map;
    // The decoded blocks must be in the map before the XML registers are tried: an XML register is
    // skipped when the map already holds its address range, so for an address in both sources the
    // decoded bytes win.
    asm2_acr_add_decoded_registers(sections, decode_rows, prog_seq, map);
    asm2_acr_add_xml_registers(xml_registers, prog_seq, map);
    asm2_acr_fill_sections(map, configuration);
    // An empty map gives no sections, provided the message came in empty, because
    // asm2_acr_fill_sections appends to what is there.
    if (configuration.acr_sections_size() == 0) return false;
    asm2_acr_merge_register_blocks(configuration);
    return true;
}

std::string asm2_acr_serialize(const PB::ACR_CONFIGURATION& acr_configuration_pb)
{
    int registers = 0;
    for (const auto& section : acr_configuration_pb.acr_sections()) registers += section.registers_size();
    asm2_acr_debug("ACR Configuration Protobuf size = %zu bytes", acr_configuration_pb.ByteSizeLong());
    asm2_acr_debug("ACR Configuration Protobuf: number of section=%d, number of register=%d",
                   acr_configuration_pb.acr_sections_size(), registers);
    std::string acr_configuration;
    MODULE_ASSERT(acr_configuration_pb.SerializeToString(&acr_configuration));
    return acr_configuration;
}

// The result is empty in two cases: the tables cannot serve the XML registers, which is posted, or
// neither source gave a register, which is not. A named XML file that does not exist is posted
// too, but the run goes on with the decoded registers alone.
std::string asm2_acr_configuration_section(const ASM2_ACR_STEP_CONTEXT& context)
{
    asm2_acr_debug("ACR XML file %s", context.xml_path);
    ASM2_ACR_REGISTER_LIST xml_registers;
    if (!context.xml_path.empty()) {
        if (FIO_FILE_SYSTEM::exists(context.xml_path))
            asm2_acr_parse_xml(context.xml_path, xml_registers);
        else
            context.post_missing_xml_file(context.xml_path);
    }
    ASM2_ACR_PROG_SEQ_LIST prog_seq = asm2_acr_read_prog_seq_csv(context.device_level_file_path("acr.progseq.csv.enc"));
    ASM2_ACR_DECODE_CONFIGURATION_LIST decode_rows =
        asm2_acr_read_decode_configuration_csv(context.device_level_file_path("acr.msar.csv.enc"));
    if (!asm2_acr_tables_usable(xml_registers, prog_seq.size(), decode_rows.size())) {
        context.post_unsupported_device();
        return {};
    }
    PB::ACR_CONFIGURATION configuration;
    if (!asm2_acr_build_configuration(context.sections, decode_rows, prog_seq, xml_registers, configuration))
        return {};
    return asm2_acr_serialize(configuration);
}
