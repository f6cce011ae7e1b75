/*
 * Turns the protobuf text of a run file into an FW_RUN_DESCRIPTION, checks that against loaded
 * family and device data, and applies it to the manager parameters and knobs. The text is parsed
 * whole, tested for required fields and then walked by READER, which resolves file names, bounds
 * sizes and stops at the first error. Source lines are stored beside the values, so that the later
 * data check and the generator's input faults can point back into the run file. Manager settings
 * refer to k_mgr_fields by index, and that table drives both their range check and the final
 * write.
 */
#include "tools/runfile/run_description.h"

#include "framewright/fbgen_block.h"
#include "framewright/fbgen_vl_fw_type.h"
#include "knobfile/knobfile.h"
#include "basekit/text_positions.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "tools/runfile/fw_run_input.pb.h"
#include "tools/runfile/user_bits.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace pb = google::protobuf;
namespace fs = std::filesystem;

namespace {

// ---- the names of the slots and of the manager parameters

const char* const k_slot_names[] = {"CRAM",  "ERAM",    "IOCSR",     "CSR",       "BBUS",    "SLOT5",  "SLOT6",
                                    "REGSCAN", "AVMM", "BRAM_XCVR", "HNOC_AVMM", "UIB_MMR", "IO_VAMM", "IO_AHB"};
// A slot's number is its index in k_slot_names, so the order of the names matters as much as their
// count. This assertion catches a wrong count but not two swapped names.
static_assert(std::size(k_slot_names) == FBGEN_BLOCK_DATA_COUNT);

using MEMBER = std::variant<bool FBGEN_MGR_PARAM::*, std::int32_t FBGEN_MGR_PARAM::*, DWORD FBGEN_MGR_PARAM::*,
                            BYTE FBGEN_MGR_PARAM::*, std::vector<DWORD> FBGEN_MGR_PARAM::*,
                            bool (FBGEN_MGR_PARAM::*)[NPCF_BLOCK_MAX],
                            std::int32_t (FBGEN_MGR_PARAM::*)[NPCF_BLOCK_MAX]>;

// Pairs the spelling used in the run file with a pointer to the member. The variant alternative
// held by the pointer decides the accepted values in shape_of and the kind of write in
// fw_run_apply_mgr_params.
struct MGR_FIELD {
    const char* name;
    MEMBER member;
};

// Makes the name from the member itself, so the two cannot drift apart. Renaming a member of
// FBGEN_MGR_PARAM therefore also changes the word that run files must use.
#define FW_FIELD(name) {#name, &FBGEN_MGR_PARAM::name}
// A member that is not listed here is refused by read_mgr_param as unknown.
// FW_RUN_MGR_SETTING::field is an index into this table.
const MGR_FIELD k_mgr_fields[] = {
    FW_FIELD(first_frame_actions),
    FW_FIELD(last_frame_actions),
    FW_FIELD(skip_block),
    FW_FIELD(first_frame),
    FW_FIELD(last_frame),
    FW_FIELD(no_packet_headers),
    FW_FIELD(stream_mode),
    FW_FIELD(random_filler),
    FW_FIELD(group_option),
    FW_FIELD(flags_2d),
    FW_FIELD(store_uncompressed),
    FW_FIELD(reverse_bit_swap),
    FW_FIELD(fw_chunk_size),
    FW_FIELD(fw_sizes),
    FW_FIELD(template_variant),
    FW_FIELD(fw_xcvr_phy_option),
    FW_FIELD(group_flag_2),
    FW_FIELD(group_flag_4),
    FW_FIELD(marked_words),
    FW_FIELD(use_literal_codebook),
    FW_FIELD(group_variant),
    FW_FIELD(layout_variant),
    FW_FIELD(skip_s2_lists),
    FW_FIELD(s4_4bit),
    FW_FIELD(s4_mode),
    FW_FIELD(reserved_byte),
    FW_FIELD(forced_dra_mask),
    FW_FIELD(forced_dra_limit),
    FW_FIELD(cram_insert_first_frame_instructions),
    FW_FIELD(cram_insert_last_frame_instructions),
    FW_FIELD(cram_lutram_remap),
    FW_FIELD(cram_lutram_info),
    FW_FIELD(cram_skip_image_data),
    FW_FIELD(cram_clear_ar_without_eram),
    FW_FIELD(cram_fill_dummy_bits),
    FW_FIELD(cram_ignore_lutram_skip_codes),
    FW_FIELD(cram_s2_check_zero_bit),
    FW_FIELD(cram_s2_check_zero_bit_data),
    FW_FIELD(cram_skip_eram_frame),
    FW_FIELD(location_list_mode),
    FW_FIELD(location_list),
    FW_FIELD(column_edcrc),
    FW_FIELD(ec_generation),
    FW_FIELD(template_option),
    FW_FIELD(eram_end_instr),
};
#undef FW_FIELD

// What a field takes: the range of its values, whether it is a list and
// whether it is indexed by block type.
struct FIELD_SHAPE {
    // Both bounds are inclusive. They are 64 bits wide because one type has to hold the lowest
    // signed 32-bit value as well as 0xFFFFFFFF.
    std::int64_t low;
    std::int64_t high;
    // A list takes zero or more values up to the list limit; the other shapes take exactly one.
    bool list;
    // When set, the setting must name a block_type; when clear, it must not.
    bool per_block;
};

// The case numbers are the positions of the alternatives in MEMBER. Adding or moving an
// alternative there means renumbering here, or a field gets the range of another type; the default
// stands for the last one, the signed array indexed by block type.
FIELD_SHAPE shape_of(const MEMBER& member)
{
    constexpr std::int64_t i32_low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i32_high = std::numeric_limits<std::int32_t>::max();
    switch (member.index()) {
        case 0: return {0, 1, false, false};
        case 1: return {i32_low, i32_high, false, false};
        case 2: return {0, 0xFFFFFFFFll, false, false};
        case 3: return {0, 0xFF, false, false};
        case 4: return {0, 0xFFFFFFFFll, true, false};
        case 5: return {0, 1, false, true};
        default: return {i32_low, i32_high, false, true};
    }
}

// ---- positions in the text

using PARSE_ERRORS = TEXT_FIRST_ERROR;
using AT = TEXT_AT;

// The first required field that the message `m` (the field `name` of the
// message above, at `at`; "" for the file's own) or a message in it lacks:
// "<path>:<line>: <name> lacks its required field <field>", or for the
// file's own "<path>: the run file lacks its required field <field>".
// False when none lacks one.
bool lacks_required(const pb::Message& m, AT at, const std::string& name, const std::string& path, std::string& error)
{
    const pb::Descriptor* type = m.GetDescriptor();
    const pb::Reflection* fields = m.GetReflection();
    // The message's own fields are tested before the nested ones, so an outer gap is reported
    // ahead of one deeper down.
    for (int i = 0; i < type->field_count(); ++i) {
        const pb::FieldDescriptor* f = type->field(i);
        if (!f->is_required() || fields->HasField(m, f)) continue;
        // An empty name marks the file's own message, for which no line is given, since a field
        // that is absent from the whole file has no place in it.
        error = name.empty() ? path + ": the run file lacks its required field " + f->name()
                             : path + ":" + std::to_string(at.line) + ": " + name + " lacks its required field " +
                                   f->name();
        return true;
    }
    for (int i = 0; i < type->field_count(); ++i) {
        const pb::FieldDescriptor* f = type->field(i);
        if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (!f->is_repeated()) {
            // A submessage that is not set is passed over: its required fields count only once it
            // is present. If it is itself required, the first loop has already reported it.
            if (fields->HasField(m, f) &&
                lacks_required(fields->GetMessage(m, f), at.nested(m, f->name().c_str()), f->name(), path, error))
                return true;
            continue;
        }
        // The index k goes into the position as well, so the line is that of the element at fault
        // and not of the first one of that name.
        for (int k = 0; k < fields->FieldSize(m, f); ++k)
            if (lacks_required(fields->GetRepeatedMessage(m, f, k), at.nested(m, f->name().c_str(), k), f->name(),
                               path, error))
                return true;
    }
    return false;
}

// ---- the reader

class READER {
public:
    READER(const std::string& path, FW_RUN_DESCRIPTION& run) : m_path(path), m_run(run)
    {
        // File names are taken relative to the run file's folder, not to the working directory.
        // For a bare "run.txt" parent_path is empty, and "." takes its place.
        const fs::path folder = fs::path(path).parent_path();
        m_folder = folder.empty() ? fs::path(".") : folder;
    }

    // Fills the description in a fixed order and stops at the first failure. What was stored
    // before the failure stays in m_run, and fw_run_parse clears it.
    bool read(const fwrun::RUN& file, AT at)
    {
        m_run.path = m_path;
        // The two lines are stored before the files are looked for, because the failures just
        // below are reported at them.
        m_run.family_line = at.line_of(file, "family");
        m_run.device_line = at.line_of(file, "device");
        if (!existing_file(file.family(), m_run.family_line, "family data", m_run.family, true)) return false;
        if (!existing_file(file.device(), m_run.device_line, "device data", m_run.device, true)) return false;
        for (int i = 0; i < file.mgr_param_size(); ++i)
            if (!read_mgr_param(file.mgr_param(i), at.nested(file, "mgr_param", i))) return false;
        // Has to wait until all manager parameters are read: the chunk size may stand after the
        // sizes it cuts, and a later setting replaces an earlier one.
        if (!firmware_areas_bounded()) return false;
        for (int i = 0; i < file.knob_size(); ++i)
            if (!read_knob(file.knob(i), at.nested(file, "knob", i))) return false;
        for (int i = 0; i < file.block_size(); ++i)
            if (!read_block(file.block(i), at.nested(file, "block", i))) return false;
        return true;
    }

    // Holds the message of the failed step and has a meaning only after read returned false.
    std::string error;

private:
    // Returns false so that a check can store its message and leave in one statement, "return
    // fail(...)".
    bool fail(int line, const std::string& text)
    {
        error = m_path + ":" + std::to_string(line) + ": " + text;
        return false;
    }

    // Dots are folded in the text alone, without a look at the disk: with the run file in /a,
    // "../b/x" becomes "/b/x". An absolute name ignores the folder.
    std::string resolve(const std::string& name) const
    {
        const fs::path p(name);
        return (p.is_absolute() ? p : m_folder / p).lexically_normal().string();
    }

    // A regular file (a configuration data file may also be found with
    // ".ddb" appended, as the loader does).
    bool existing_file(const std::string& name, int line, const char* what, std::string& resolved, bool ddb)
    {
        // Tested before resolving, as an empty name joined to the folder would give the folder
        // itself and a misleading message.
        if (name.empty()) return fail(line, std::string("no file named for the ") + what);
        resolved = resolve(name);
        std::error_code ec;
        // The resolved path stays without ".ddb" even when only the file with that ending exists,
        // so whoever opens it has to try the ending too. The error_code overload keeps a file
        // system error from throwing.
        if (fs::is_regular_file(resolved, ec) || (ddb && fs::is_regular_file(resolved + ".ddb", ec))) return true;
        // A folder, device or pipe in the file's place is named as such.
        std::string refusal = fio_input_refusal(resolved);
        // The name with the ending is examined only if the plain name gave no reason, so a folder
        // under the plain name is the one reported.
        if (refusal.empty() && ddb) refusal = fio_input_refusal(resolved + ".ddb");
        if (!refusal.empty()) return fail(line, std::string("the ") + what + " " + refusal);
        return fail(line, std::string("no such file for the ") + what + ": " + resolved);
    }

    // Compares the whole name with its case and hands back the table index as the slot number. On
    // failure the slot is left as it was.
    bool slot_of(const std::string& name, int line, int& slot)
    {
        for (int i = 0; i < FBGEN_BLOCK_DATA_COUNT; ++i)
            if (name == k_slot_names[i]) {
                slot = i;
                return true;
            }
        return fail(line, "unknown user-data slot '" + msg_input_excerpt(name, 64) + "'");
    }

    // The manager's own name table decides which block types exist, so this reader keeps no list
    // of them. The number it yields is what later lookups in the family data compare.
    bool block_value_of(const std::string& name, int line, UINT& value)
    {
        if (NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, name, &value)) return true;
        return fail(line, "unknown block type '" + msg_input_excerpt(name, 64) + "'");
    }

    // Checks the name, the block type, the number of values and then each value, and stores the
    // setting only when all of them hold. Later code can therefore use a stored setting without
    // testing its range again.
    bool read_mgr_param(const fwrun::MGR_PARAM& p, AT at)
    {
        FW_RUN_MGR_SETTING s;
        s.line = at.line;
        const auto* field = std::find_if(std::begin(k_mgr_fields), std::end(k_mgr_fields),
                                         [&p](const MGR_FIELD& f) { return p.name() == f.name; });
        if (field == std::end(k_mgr_fields))
            return fail(at.line, "unknown manager parameter '" + msg_input_excerpt(p.name(), 64) + "'");
        // The distance from the start of the table is the index that last_setting,
        // fw_run_apply_mgr_params and fw_run_fault_line use to get back to the entry.
        s.field = static_cast<int>(field - std::begin(k_mgr_fields));
        const FIELD_SHAPE shape = shape_of(field->member);
        // A per-block field without a block type would leave no array element to write. The
        // opposite case is refused too, instead of silently ignoring the block type.
        if (shape.per_block) {
            if (!p.has_block_type())
                return fail(at.line, "manager parameter " + p.name() + " is per block type: name its block_type");
            if (!block_value_of(p.block_type(), at.line_of(p, "block_type"), s.block_value)) return false;
        } else if (p.has_block_type()) {
            return fail(at.line_of(p, "block_type"), "manager parameter " + p.name() + " takes no block_type");
        }
        // Applies to per-block fields as well: one setting fills one array element, and several
        // block types need several settings. Only a list may be empty.
        if (!shape.list && p.value_size() != 1)
            return fail(at.line, "manager parameter " + p.name() + " takes one value, not " +
                                     std::to_string(p.value_size()));
        if (static_cast<std::uint64_t>(p.value_size()) > k_fw_run_max_list_values)
            return fail(at.line, "manager parameter " + p.name() + " has more than " +
                                     std::to_string(k_fw_run_max_list_values) + " values");
        // For example, a BYTE field has the range 0..255, so 256 is refused at the line of that
        // value. Without this test the narrowing casts in fw_run_apply_mgr_params would quietly
        // change the number.
        for (int i = 0; i < p.value_size(); ++i) {
            const std::int64_t v = p.value(i);
            if (v < shape.low || v > shape.high)
                return fail(at.line_of(p, "value", i), "manager parameter " + p.name() + ": value " +
                                                           std::to_string(v) + " is outside " +
                                                           std::to_string(shape.low) + ".." +
                                                           std::to_string(shape.high));
        }
        // values and value_lines run in parallel, one line for each value; fault lookups index the
        // second with positions in the first.
        s.values.assign(p.value().begin(), p.value().end());
        for (int i = 0; i < p.value_size(); ++i) s.value_lines.push_back(at.line_of(p, "value", i));
        m_run.mgr_params.push_back(std::move(s));
        return true;
    }

    // The setting that a run gives a member last (null for none).
    const FW_RUN_MGR_SETTING* last_setting(const char* name) const
    {
        // The last setting counts because fw_run_apply_mgr_params writes them in file order, each
        // over the one before. The pointer leads into m_run.mgr_params, so it must not be kept
        // across a push_back to that vector.
        const FW_RUN_MGR_SETTING* last = nullptr;
        for (const FW_RUN_MGR_SETTING& s : m_run.mgr_params)
            if (std::string(k_mgr_fields[s.field].name) == name) last = &s;
        return last;
    }

    // Every fw_sizes entry within k_fw_run_max_fw_area, and cut by
    // fw_chunk_size (2052 for 0) into at most k_fw_run_max_fw_chunks chunks.
    bool firmware_areas_bounded()
    {
        // Only the settings that will take effect are judged; an earlier fw_sizes that a later one
        // replaces is not looked at. Without fw_sizes there is nothing to cut.
        const FW_RUN_MGR_SETTING* sizes = last_setting("fw_sizes");
        if (sizes == nullptr) return true;
        const FW_RUN_MGR_SETTING* chunk_setting = last_setting("fw_chunk_size");
        // front() relies on read_mgr_param, which stores exactly one value for a field that is not
        // a list.
        const std::uint64_t chunk =
            chunk_setting != nullptr && chunk_setting->values.front() != 0 ? chunk_setting->values.front() : 2052;
        for (std::size_t i = 0; i < sizes->values.size(); ++i) {
            const std::uint64_t area = static_cast<std::uint64_t>(sizes->values[i]);
            if (area > k_fw_run_max_fw_area)
                return fail(sizes->value_lines[i], "manager parameter fw_sizes: entry " + std::to_string(i) +
                                                       " of " + std::to_string(area) +
                                                       " bytes exceeds the firmware area limit of " +
                                                       std::to_string(k_fw_run_max_fw_area) + " bytes");
            // Rounds up, so a partial chunk counts as one: 5000 bytes in chunks of 2052 give 7051
            // / 2052 = 3, while 4104 bytes give exactly 2. An empty area gives 0.
            const std::uint64_t chunks = (area + chunk - 1) / chunk;
            // The blame goes to the chunk size if the file sets one, and otherwise to the line of
            // the area that the default cuts too finely.
            if (chunks > k_fw_run_max_fw_chunks)
                return fail(chunk_setting != nullptr ? chunk_setting->value_lines.front() : sizes->value_lines[i],
                            "manager parameter fw_chunk_size: " + std::to_string(chunk) + " bytes cut fw_sizes entry " +
                                std::to_string(i) + " of " + std::to_string(area) + " bytes into " +
                                std::to_string(chunks) + " chunks, more than " +
                                std::to_string(k_fw_run_max_fw_chunks));
        }
        return true;
    }

    // Keeps a run file from setting knobs outside the frame generator's own. Nothing is set here:
    // the pairs are collected in file order and take effect in fw_run_apply_knobs.
    bool read_knob(const fwrun::KNOB& k, AT at)
    {
        const std::string& name = k.name();
        // At least one character has to follow the prefix, so "fbgen_" alone fails, and so does a
        // name with a capital letter. The rule covers the form only and does not ask whether such
        // a knob exists.
        const bool word = name.size() > 6 && name.compare(0, 6, "fbgen_") == 0 &&
                          std::all_of(name.begin(), name.end(), [](char c) {
                              return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                          });
        // besides those, the level of the debug channel that the managers'
        // listings go to
        if (!word && name != k_fw_run_debug_knob)
            return fail(at.line, "unknown knob '" + msg_input_excerpt(name, 64) +
                                     "': a run sets only the frame generator's knobs (fbgen_...) and " +
                                     k_fw_run_debug_knob);
        m_run.knobs.emplace_back(name, k.value());
        return true;
    }

    // Refuses user data beyond the limit of one slot.
    bool within_limit(std::uint64_t bits, int line)
    {
        // Only compares and counts nothing, so it can be asked early, before memory is spent, and
        // again in take_bits. The limit itself is still allowed.
        if (bits <= k_fw_run_max_user_bits) return true;
        return fail(line, "user data of " + std::to_string(bits) + " bits exceeds the limit of " +
                              std::to_string(k_fw_run_max_user_bits) + " bits");
    }

    // Counts bits against the limits of a slot and of the run file.
    bool take_bits(std::uint64_t bits, int line)
    {
        // The slot's limit comes first, so an oversized count is refused before it is added to the
        // running total. Each piece of data must pass here once, or it is charged twice.
        if (!within_limit(bits, line)) return false;
        m_total_bits += bits;
        if (m_total_bits > k_fw_run_max_total_user_bits)
            return fail(line, "the run file's user data exceeds the limit of " +
                                  std::to_string(k_fw_run_max_total_user_bits) + " bits in all");
        return true;
    }

    bool hex_bytes(const std::string& text, int line, std::vector<BYTE>& bytes)
    {
        // Judged on the length of the text, four bits a character, before anything is converted:
        // 10 characters count as 40 bits. The total of the run file is charged later by the
        // caller.
        if (!within_limit(std::uint64_t(text.size()) * 4, line)) return false;
        std::optional<std::vector<BYTE>> parsed = fw_hex_bytes(text);
        if (!parsed) return fail(line, "malformed hex bytes '" + msg_input_excerpt(text, 32) + "'");
        bytes = std::move(*parsed);
        return true;
    }

    // Replaces the content of bytes by the whole file. As in hex_bytes, only the slot limit is
    // tested here and the caller charges the total.
    bool read_file_bytes(const std::string& name, int line, std::vector<BYTE>& bytes)
    {
        std::string path;
        if (!existing_file(name, line, "user data", path, false)) return false;
        std::error_code ec;
        // The size is asked for first, so that a file beyond the limit is refused without being
        // loaded.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) return fail(line, "cannot read " + path);
        if (!within_limit(std::uint64_t(size) * 8, line)) return false;
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The count read is compared with the size asked for earlier, so a short read or a file
        // that changed its length in between is an error and not silently different data.
        if (in.bad() || bytes.size() != size) return fail(line, "cannot read " + path);
        return true;
    }

    // Reads the source into bytes, cuts it to the wanted number of bits, and then reads the
    // optional second data. The line variable follows the field in hand, so that a limit is
    // reported where the deciding number stands.
    bool read_user_data(const fwrun::USER_DATA& u, AT at, FW_RUN_USER_DATA& out)
    {
        out.line = at.line;
        if (!slot_of(u.slot(), at.line_of(u, "slot"), out.slot)) return false;
        int line = at.line;
        switch (u.source_case()) {
            case fwrun::USER_DATA::kHex:
                line = at.line_of(u, "hex");
                if (!hex_bytes(u.hex(), line, out.bytes)) return false;
                break;
            case fwrun::USER_DATA::kPattern:
                line = at.line_of(u, "pattern");
                // Two lengths could contradict each other, so the outer one is refused for a
                // pattern, even if both are equal.
                if (u.has_bits()) return fail(at.line_of(u, "bits"), "a pattern gives its length in its own bits");
                // counted before the bytes are made
                if (!take_bits(u.pattern().bits(), line)) return false;
                out.bytes = fw_periodic_pattern_bits(u.pattern().seed(), u.pattern().bits(), u.pattern().period());
                break;
            case fwrun::USER_DATA::kFile:
                line = at.line_of(u, "file");
                if (!read_file_bytes(u.file(), line, out.bytes)) return false;
                break;
            // Taken when none of the three sources is set.
            default:
                return fail(at.line, "user data of slot " + u.slot() + " names no hex, pattern or file");
        }
        // A pattern's length comes from its declared bits, because a count of whole bytes can
        // express only multiples of eight.
        const std::uint64_t available = u.source_case() == fwrun::USER_DATA::kPattern
                                            ? u.pattern().bits()
                                            : std::uint64_t(out.bytes.size()) * 8;
        std::uint64_t bits = available;
        // The bits field can only shorten the data. Asking for 20 bits of a 2-byte source fails,
        // since 16 are available, while 13 is accepted.
        if (u.has_bits()) {
            line = at.line_of(u, "bits");
            if (u.bits() > available)
                return fail(line, "user data of " + std::to_string(available) + " bits cannot give " +
                                      std::to_string(u.bits()));
            bits = u.bits();
        }
        // A pattern was already charged before its bytes were made. The other sources are charged
        // here with the shortened count, so bits that were cut off do not use up the run file's
        // total.
        if (u.source_case() != fwrun::USER_DATA::kPattern && !take_bits(bits, line)) return false;
        out.bits = static_cast<DWORD>(bits);
        // Rounds up to whole bytes: 13 bits keep (13 + 7) / 8 = 2 bytes, the last of which has 3
        // bits beyond the data. The bit count is passed to the next call for their sake.
        out.bytes.resize((bits + 7) / 8);
        fw_clear_tail_bits(out.bytes, out.bits);
        if (u.has_second_hex()) {
            out.has_second = true;
            line = at.line_of(u, "second_hex");
            if (!hex_bytes(u.second_hex(), line, out.second)) return false;
            // A manager reads the second data alongside the data.
            if (out.second.size() < out.bytes.size())
                return fail(line, "second data of " + std::to_string(out.second.size()) +
                                      " bytes is shorter than the data's " + std::to_string(out.bytes.size()));
            // The second data is charged on top of the first and with its full length, including
            // what reaches past the end of the data. It has the slot limit to itself but shares
            // the run file's total.
            if (!take_bits(std::uint64_t(out.second.size()) * 8, line)) return false;
        }
        return true;
    }

    // The lines of a programming sequence's blocks, sections and address
    // sections.
    static void sequence_lines(const PB::BLOCKS_PROGRAMMING_SEQUENCE& sequence, AT at,
                               std::map<std::array<int, 3>, int>& lines)
    {
        // A key is the path of block, section and address section, with -1 from the first level
        // that is not named. {-1, -1, -1} is the sequence itself, {2, 0, -1} the first section of
        // the third block. The search in fw_run_fault_line depends on this form.
        lines[{-1, -1, -1}] = at.line;
        for (int b = 0; b < sequence.block_size(); ++b) {
            const AT bat = at.nested(sequence, "block", b);
            lines[{b, -1, -1}] = bat.line;
            const auto& block = sequence.block(b);
            for (int s = 0; s < block.block_sections_size(); ++s) {
                const AT sat = bat.nested(block, "block_sections", s);
                lines[{b, s, -1}] = sat.line;
                const auto& section = block.block_sections(s);
                for (int a = 0; a < section.block_address_section_size(); ++a)
                    lines[{b, s, a}] = sat.nested(section, "block_address_section", a).line;
            }
        }
    }

    // Builds the block in a local and moves it into the description at the end, so a block that
    // fails halfway is not added.
    bool read_block(const fwrun::BLOCK& b, AT at)
    {
        FW_RUN_BLOCK block;
        block.line = at.line;
        block.block_type = b.block_type();
        if (!block_value_of(b.block_type(), at.line_of(b, "block_type"), block.block_value)) return false;
        // Naming an embedded block is what makes this a block inside a sector. Whether the grid
        // exists and has that column and row is decided later in fw_run_check_data, once the
        // family and device data are loaded.
        if (b.has_embedded_block()) {
            block.in_sector = true;
            block.embedded_block = b.embedded_block();
            if (!block_value_of(b.embedded_block(), at.line_of(b, "embedded_block"), block.embedded_value))
                return false;
            block.column = b.column();
            block.row = b.row();
        } else if (b.has_column() || b.has_row()) {
            // A position without a grid would have no effect, so it is refused rather than
            // dropped.
            return fail(at.line, "a sector's column and row need its embedded_block");
        }
        for (int i = 0; i < b.user_data_size(); ++i) {
            FW_RUN_USER_DATA u;
            if (!read_user_data(b.user_data(i), at.nested(b, "user_data", i), u)) return false;
            block.user_data.push_back(std::move(u));
        }
        if (static_cast<std::uint64_t>(b.custom_frame_size_size()) > k_fw_run_max_list_values)
            return fail(at.line_of(b, "custom_frame_size"), "more than " + std::to_string(k_fw_run_max_list_values) +
                                                                " custom frame sizes");
        // The sizes and their lines are kept in two parallel lists, as with the manager
        // parameters; an index reported by the generator picks the line from the second.
        block.custom_frame_sizes.assign(b.custom_frame_size().begin(), b.custom_frame_size().end());
        for (int i = 0; i < b.custom_frame_size_size(); ++i)
            block.custom_frame_size_lines.push_back(at.line_of(b, "custom_frame_size", i));
        if (b.has_variant()) {
            block.has_variant = true;
            block.variant = b.variant();
        }
        if (b.has_programming_sequence()) {
            // The description gets a copy of its own, because the parsed message is a local of
            // fw_run_parse and ends with that call.
            block.programming_sequence = std::make_unique<PB::BLOCKS_PROGRAMMING_SEQUENCE>(b.programming_sequence());
            sequence_lines(b.programming_sequence(), at.nested(b, "programming_sequence"), block.sequence_lines);
        }
        for (int i = 0; i < b.data_file_size(); ++i) {
            const fwrun::DATA_FILE& f = b.data_file(i);
            const AT fat = at.nested(b, "data_file", i);
            FW_RUN_DATA_FILE file;
            file.line = fat.line;
            if (!slot_of(f.slot(), fat.line_of(f, "slot"), file.slot)) return false;
            // Only the presence of the file is checked here and its resolved path kept; the
            // content is not read. A path that exists only with ".ddb" appended is refused.
            if (!existing_file(f.path(), fat.line_of(f, "path"), "data file", file.path, false)) return false;
            block.data_files.push_back(std::move(file));
        }
        if (static_cast<std::uint64_t>(b.partial_size()) > k_fw_run_max_list_values)
            return fail(at.line_of(b, "partial"),
                        "more than " + std::to_string(k_fw_run_max_list_values) + " partial runs");
        for (int i = 0; i < b.partial_size(); ++i) {
            // Ranges and lines are filled in step, so that a fault's index into the ranges also
            // finds the line.
            block.partial_ranges.emplace_back(b.partial(i).start(), b.partial(i).end());
            block.partial_lines.push_back(at.line_of(b, "partial", i));
        }
        m_run.blocks.push_back(std::move(block));
        return true;
    }

    std::string m_path;
    // Never empty after construction, since "." stands in for it.
    fs::path m_folder;
    // The caller's object, filled in place, so it has to outlive the reader.
    FW_RUN_DESCRIPTION& m_run;
    // The bits charged so far over all blocks and slots of the run file, second data included.
    std::uint64_t m_total_bits = 0;
};

// The family's block of a type, null when none.
const NPCF_BLOCK* family_block(const NPCF_INFO& family, UINT type)
{
    // Loaded data may lack the family part or its block list, and the list may hold null entries;
    // these count as no match. With several blocks of one type the first in the list is taken.
    if (family.family_info == nullptr || family.family_info->block_list == nullptr) return nullptr;
    for (const NPCF_BLOCK* b : *family.family_info->block_list)
        if (b != nullptr && b->block_type == type) return b;
    return nullptr;
}

// A block that is not static and has no frame description of its own is taken for a grid of
// sectors.
bool is_embedded(const NPCF_BLOCK& b) { return !b.is_static && b.frame_info == nullptr; }

std::string type_name(UINT kind, UINT value)
{
    // The name starts out as the decimal number, so a value for which the manager fills in no name
    // still shows as something in the message.
    std::string name = std::to_string(value);
    NPCF_MANAGER::check_type_enum_supported(kind, value, &name);
    return name;
}

// The option-bit fields of the family's OPTION_BITS block, which a device's
// option bits override; null when the family has none.
const std::vector<NPCF_OB_DATA*>* family_option_bits(const NPCF_INFO& family)
{
    // Also null if the OPTION_BITS block is not static, or if the entry found has no list, so a
    // caller has to test the result just once.
    const NPCF_BLOCK* block = family_block(family, NPCF_BLOCK_OPTION_BITS);
    if (block == nullptr || !block->is_static || block->dyn_data == nullptr) return nullptr;
    for (const NPCF_DYN_DATA* dyn : *block->dyn_data)
        if (dyn != nullptr && dyn->dyn_data_type == NPCF_DYN_DATA_OPTION_BITS) return dyn->ob_list;
    return nullptr;
}

// What does not fit between a device's option bits and the family's
// fields ("" when every one overrides a field of as many bits).
std::string option_bits_mismatch(const NPCF_INFO& family, const NPCF_INFO& device)
{
    // Each override has to find a field with the same type, index, key and size, and then hold the
    // same number of bits. The first misfit ends the search and is returned as the message.
    const std::vector<NPCF_OB_DATA*>* fields = family_option_bits(family);
    const std::vector<NPCF_OB_DATA*>* overrides = device.get_device_info()->ob_list;
    // If either side has no option bits, nothing can clash, and the result is the empty string for
    // a fit.
    if (fields == nullptr || overrides == nullptr) return {};
    for (const NPCF_OB_DATA* o : *overrides) {
        if (o == nullptr) continue;
        const std::string what = device.get_path() + ": the option bits " + type_name(NPCF_ENUM_TYPE_OB, o->ob_type) +
                                 " (index " + std::to_string(o->index) + ", key " + std::to_string(o->key) +
                                 ", size " + std::to_string(o->size) + ")";
        const auto same = [o](const NPCF_OB_DATA* f) {
            return f != nullptr && f->ob_type == o->ob_type && f->index == o->index && f->key == o->key &&
                   f->size == o->size;
        };
        const auto field = std::find_if(fields->begin(), fields->end(), same);
        if (field == fields->end())
            return what + " override no field of the OPTION_BITS block of " + family.get_path();
        // Both counts start at 0 and are filled by get_data, whose returned data is not needed
        // here. The comparison is a second test, as equal keys alone do not prove equal lengths.
        UINT bits = 0;
        UINT field_bits = 0;
        o->get_data(bits);
        (*field)->get_data(field_bits);
        if (bits != field_bits)
            return what + " hold " + std::to_string(bits) + " bits, the field of " + family.get_path() + " " +
                   std::to_string(field_bits);
    }
    return {};
}

}  // namespace

namespace {

// The families whose data describe one sector of a grid: a top-level
// family's embedded block loads them, once per sector, with the sector's
// own parameters; on their own their blocks miss what the grid gives them.
bool sector_family(NPCF_FAMILY_TYPE type)
{
    // A family added to the enumeration falls to the default and is treated as usable on its own,
    // so a new sector family has to be listed here.
    switch (type) {
    case NPCF_FAMILY_VARLO_SECTOR:
    case NPCF_FAMILY_VARLO_AIB:
    case NPCF_FAMILY_VARLO_IO:
    case NPCF_FAMILY_VARLO_DIB:
    case NPCF_FAMILY_VARLO_UIB:
    case NPCF_FAMILY_TESKAR_SECTOR:
    case NPCF_FAMILY_TESKAR_AIB:
    case NPCF_FAMILY_TESKAR_IO:
    case NPCF_FAMILY_TESKAR_UIB:
    case NPCF_FAMILY_TESKAR_ESRAM:
    case NPCF_FAMILY_TESKAR_CRYPTO:
    case NPCF_FAMILY_TESKAR_HNOC:
    case NPCF_FAMILY_TESKAR_CSSM:
    case NPCF_FAMILY_GHELT_SECTOR:
    case NPCF_FAMILY_GHELT_ESRAM:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Returns "" if the two fit, otherwise the first reason against them. The order matters: the tests
// for absent data come before the lines that read through f and d.
std::string fw_run_data_mismatch(const NPCF_INFO& family, const NPCF_INFO& device)
{
    const NPCF_FAMILY_INFO* f = family.family_info;
    const NPCF_DEVICE_INFO* d = device.get_device_info();
    // If the file given as family data holds device data instead, the message names that device's
    // family, which makes two files given in the wrong order easy to recognise.
    if (f == nullptr)
        return family.get_path() + " holds no family data" +
               (family.get_device_info() != nullptr
                    ? ": it is the data of a device of family " +
                          type_name(NPCF_ENUM_TYPE_FAMILY, family.get_device_info()->family_type) +
                          " (the family data comes first, the device data second)"
                    : std::string());
    // Asked before the device data is looked at, because no choice of device would make a sector's
    // data usable on its own.
    if (sector_family(static_cast<NPCF_FAMILY_TYPE>(f->family_type)))
        return family.get_path() + " is the data of family " + type_name(NPCF_ENUM_TYPE_FAMILY, f->family_type) +
               ", one sector of a grid: it is generated per sector by the top-level family data whose grid loads "
               "it, not on its own";
    if (d == nullptr)
        return device.get_path() + " holds no device data" +
               (device.family_info != nullptr
                    ? ": it is the data of family " + type_name(NPCF_ENUM_TYPE_FAMILY, device.family_info->family_type)
                    : std::string());
    if (d->family_type != f->family_type)
        return device.get_path() + " is the data of a device of family " +
               type_name(NPCF_ENUM_TYPE_FAMILY, d->family_type) + ", but " + family.get_path() +
               " is the data of family " + type_name(NPCF_ENUM_TYPE_FAMILY, f->family_type) +
               ": give the family data and the device data of one family";
    if (d->parameter_list == nullptr || d->parameter_list->empty())
        return device.get_path() + " holds device data without parameters: the generator needs the device's "
                                   "parameters";
    if (d->arg_list == nullptr)
        return device.get_path() + " holds device data without arguments: the generator needs the device's arguments";
    // The family's blocks are searched only for a device type without SSM parameters. One block
    // with the frame type VL_FW_PARAMS is then enough to refuse the pair, as nothing could fill
    // it.
    if (!fbgen_vl_ssm_params_device_supported(d->device_type) && f->block_list != nullptr)
        for (const NPCF_BLOCK* b : *f->block_list)
            if (b != nullptr && b->frame_info != nullptr && b->frame_info->frame_type == NPCF_FRAME_VL_FW_PARAMS)
                return device.get_path() + " is the data of a device of type " +
                       type_name(NPCF_ENUM_TYPE_DEVICE, d->device_type) +
                       ", for which the generator makes no SSM parameters, but " + family.get_path() +
                       " holds the block " + type_name(NPCF_ENUM_TYPE_BLOCK, b->block_type) +
                       " of frame type VL_FW_PARAMS that makes them: give family data without it";
    // Comes last because it reads the device information without a null test, which the checks
    // above have settled.
    return option_bits_mismatch(family, device);
}

// A sector's block is written with grid, position and type: type T at column 3, row 1 of grid G
// gives "G (3, 1) T".
std::string FW_RUN_BLOCK::label() const
{
    if (!in_sector) return block_type;
    return embedded_block + " (" + std::to_string(column) + ", " + std::to_string(row) + ") " + block_type;
}

// The description is filled only on success. If the text does not parse, is empty or lacks a
// required field, run stays as it was; if the reader refuses the content, run is reset, so no
// half-read description gets out.
bool fw_run_parse(const std::string& text, const std::string& path, FW_RUN_DESCRIPTION& run, std::string& error)
{
    fwrun::RUN file;
    pb::TextFormat::Parser parser;
    PARSE_ERRORS errors;
    pb::TextFormat::ParseInfoTree tree;
    parser.RecordErrorsTo(&errors);
    // The parser records where each field stood, and the positions handed to the reader point to
    // this tree. It must therefore live until the reader is done.
    parser.WriteLocationsTo(&tree);
    // Required fields are checked below, where a missing one is said with
    // the line of the message that lacks it.
    parser.AllowPartialMessage(true);
    if (!parser.ParseFromString(text, &file)) {
        // Without a recorded error the message still gets a line, namely 1, to keep the form
        // "<path>:<line>: <text>".
        error = path + ":" + (errors.first.empty() ? std::string("1: malformed text") : errors.first);
        return false;
    }
    // A text of nothing but comments or blanks parses without error into a message with no field
    // set. It is caught before the required fields, so the user learns both things to add and not
    // just the first.
    if (file.ByteSizeLong() == 0) {
        error = path + ": the run file is empty: it names no family data (family: \"<file>\") and no device data "
                       "(device: \"<file>\")";
        return false;
    }
    if (!file.IsInitialized()) {
        // The walk gives a message with a line; should it find nothing although the library
        // reports a gap, the library's own list is used, so the error is not left empty.
        if (!lacks_required(file, AT{&tree, 1}, "", path, error))
            error = path + ": required fields missing: " + msg_input_excerpt(file.InitializationErrorString(), 200);
        return false;
    }
    run = FW_RUN_DESCRIPTION();
    READER reader(path, run);
    if (!reader.read(file, AT{&tree, 1})) {
        error = reader.error;
        run = FW_RUN_DESCRIPTION();
        return false;
    }
    error.clear();
    return true;
}

bool fw_run_read(const std::string& path, FW_RUN_DESCRIPTION& run, std::string& error)
{
    std::error_code ec;
    // Tested before opening, since opening a pipe could block and a folder yields no text.
    if (!fs::is_regular_file(path, ec)) {
        const std::string refusal = fio_input_refusal(path);
        error = refusal.empty() ? "no such file: " + path : refusal;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open leaves the stream neither good nor at its end, and is reported here. An empty
    // file passes and is named as empty by fw_run_parse.
    if (!in.good() && !in.eof()) {
        error = "cannot read " + path;
        return false;
    }
    return fw_run_parse(text, path, run, error);
}

// The part of the checking that needs loaded data, which fw_run_parse does not have. First the
// pair of data files is judged, then each block of the run, up to the first failure.
bool fw_run_check_data(const FW_RUN_DESCRIPTION& run, const NPCF_INFO& family, const NPCF_INFO& device,
                       std::string& error)
{
    auto fail = [&](int line, const std::string& text) {
        error = run.path + ":" + std::to_string(line) + ": " + text;
        return false;
    };
    // The fault may lie in either file, but it is reported at the line of the device.
    if (const std::string mismatch = fw_run_data_mismatch(family, device); !mismatch.empty())
        return fail(run.device_line, mismatch);
    for (const FW_RUN_BLOCK& b : run.blocks) {
        // A block outside a sector has to be in the family data and be neither static nor a grid,
        // as the inputs of the run belong to a block that is generated itself.
        if (!b.in_sector) {
            const NPCF_BLOCK* block = family_block(family, b.block_value);
            if (block == nullptr) return fail(b.line, "the family data has no block " + b.block_type);
            if (block->is_static) return fail(b.line, "block " + b.block_type + " is static: it takes no inputs");
            if (is_embedded(*block)) return fail(b.line, "block " + b.block_type + " is a sector grid, not a block");
            continue;
        }
        // For a sector only the grid and the position are tested. The type of the block within the
        // sector is not looked up in this family, whose own list holds the grid.
        const NPCF_BLOCK* grid = family_block(family, b.embedded_value);
        if (grid == nullptr || !is_embedded(*grid))
            return fail(b.line, "the family data has no sector grid " + b.embedded_block);
        // Both stay 0 if the device has no array count for this grid, and then every position is
        // refused below.
        DWORD columns = 0;
        DWORD rows = 0;
        if (const NPCF_DEVICE_INFO* d = device.get_device_info(); d != nullptr && d->parameter_list != nullptr) {
            for (const NPCF_PARAMETER* p : *d->parameter_list) {
                if (p == nullptr || p->parameter_type != NPCF_PARAMETER_ARRAY_COUNT ||
                    p->block_type != b.embedded_value || p->values == nullptr)
                    continue;
                for (const NPCF_CONST_DATA* v : *p->values) {
                    if (v == nullptr) continue;
                    // Offset 0 carries the columns and offset 1 the rows; other offsets are
                    // ignored. If an offset occurs more than once, the last value stands.
                    if (v->offset == 0) columns = v->value;
                    if (v->offset == 1) rows = v->value;
                }
            }
        }
        // Positions count from 0: a grid of 4 x 3 has (3, 2) as its last sector, and (4, 0) is
        // refused.
        if (b.column >= columns || b.row >= rows)
            return fail(b.line, "grid " + b.embedded_block + " of " + std::to_string(columns) + " x " +
                                    std::to_string(rows) + " sectors has no sector (" + std::to_string(b.column) +
                                    ", " + std::to_string(b.row) + ")");
    }
    error.clear();
    return true;
}

// Writes the settings in file order over what param holds, so a later setting of the same member
// wins and members that the run does not name keep their value.
void fw_run_apply_mgr_params(const FW_RUN_DESCRIPTION& run, FBGEN_MGR_PARAM& param)
{
    for (const FW_RUN_MGR_SETTING& s : run.mgr_params) {
        const MEMBER& member = k_mgr_fields[s.field].member;
        // The 0 covers a setting without values, which read_mgr_param lets through for lists only;
        // the list branch does not use it.
        const std::int64_t first = s.values.empty() ? 0 : s.values.front();
        // The type of the member pointer selects the branch at compile time. Casts lose nothing,
        // as read_mgr_param has checked each value against the same type's range. A list is
        // replaced as a whole, while a per-block array changes only in the element of block_value.
        // The final else takes the signed array, so a new alternative in MEMBER needs a branch
        // before it.
        std::visit(
            [&](auto m) {
                using M = decltype(m);
                if constexpr (std::is_same_v<M, bool FBGEN_MGR_PARAM::*>) {
                    param.*m = first != 0;
                } else if constexpr (std::is_same_v<M, std::int32_t FBGEN_MGR_PARAM::*>) {
                    param.*m = static_cast<std::int32_t>(first);
                } else if constexpr (std::is_same_v<M, DWORD FBGEN_MGR_PARAM::*>) {
                    param.*m = static_cast<DWORD>(first);
                } else if constexpr (std::is_same_v<M, BYTE FBGEN_MGR_PARAM::*>) {
                    param.*m = static_cast<BYTE>(first);
                } else if constexpr (std::is_same_v<M, std::vector<DWORD> FBGEN_MGR_PARAM::*>) {
                    (param.*m).assign(s.values.begin(), s.values.end());
                } else if constexpr (std::is_same_v<M, bool (FBGEN_MGR_PARAM::*)[NPCF_BLOCK_MAX]>) {
                    (param.*m)[s.block_value] = first != 0;
                } else {
                    (param.*m)[s.block_value] = static_cast<std::int32_t>(first);
                }
            },
            member);
    }
}

// Translates a fault reported by the generator into a line of the run file, going from the exact
// value to its setting or block. The result is 0 when there is nothing to point at.
int fw_run_fault_line(const FW_RUN_DESCRIPTION& run, const FW_RUN_BLOCK* block, const FBGEN_INPUT_FAULT& fault)
{
    using INPUT = FBGEN_INPUT_FAULT::INPUT;
    // Handled before the null test on block, because a manager parameter belongs to the whole run
    // and can be at fault without a block.
    if (fault.input == INPUT::MGR_PARAM) {
        const FW_RUN_MGR_SETTING* last = nullptr;
        // Picks the last setting of the member, the one whose value took effect in
        // fw_run_apply_mgr_params.
        for (const FW_RUN_MGR_SETTING& s : run.mgr_params)
            if (fault.member == k_mgr_fields[s.field].name) last = &s;
        // An index that is negative or past the stored lines means that no single value is to
        // blame, and the line of the setting is given. If the run does not set the member at all,
        // the block's line has to do.
        if (last != nullptr)
            return fault.index >= 0 && std::size_t(fault.index) < last->value_lines.size()
                       ? last->value_lines[std::size_t(fault.index)]
                       : last->line;
        return block != nullptr ? block->line : 0;
    }
    if (block == nullptr) return 0;
    switch (fault.input) {
    case INPUT::USER_DATA: {
        int line = block->line;
        // If a slot is given more than once in the block, the line of the last one is returned; if
        // it is not given, that of the block.
        for (const FW_RUN_USER_DATA& u : block->user_data)
            if (u.slot == fault.slot) line = u.line;
        return line;
    }
    case INPUT::SEQUENCE: {
        // The deepest part of the path the file has a line for.
        std::array<int, 3> key = {fault.sequence_path[0], fault.sequence_path[1], fault.sequence_path[2]};
        // Shortens the path from the end until a line is found: {2, 0, 5} is tried as it is, then
        // as {2, 0, -1}, {2, -1, -1} and {-1, -1, -1}, the sequence itself.
        for (int depth = 3; depth >= 0; --depth) {
            for (int k = depth; k < 3; ++k) key[std::size_t(k)] = -1;
            if (auto found = block->sequence_lines.find(key); found != block->sequence_lines.end())
                return found->second;
        }
        // Reached when the block has no programming sequence in the run file, so that its map of
        // lines is empty.
        return block->line;
    }
    case INPUT::DATA_FILE:
        return fault.index >= 0 && std::size_t(fault.index) < block->data_files.size()
                   ? block->data_files[std::size_t(fault.index)].line
                   : block->line;
    // The index counts the block's partial ranges in file order, the order in which read_block
    // stored their lines.
    case INPUT::RANGE:
        return fault.index >= 0 && std::size_t(fault.index) < block->partial_lines.size()
                   ? block->partial_lines[std::size_t(fault.index)]
                   : block->line;
    case INPUT::CUSTOM_FRAME_SIZES:
        return fault.index >= 0 && std::size_t(fault.index) < block->custom_frame_size_lines.size()
                   ? block->custom_frame_size_lines[std::size_t(fault.index)]
                   : block->line;
    default:
        return block->line;
    }
}

// Sets the knobs in the order of the run file, so for a name given twice the later value is set
// last. The names were already limited by read_knob.
void fw_run_apply_knobs(const FW_RUN_DESCRIPTION& run)
{
    for (const auto& [name, value] : run.knobs) cfg_set_value(name.c_str(), value);
}

// The inverse of slot_of. A number outside the table gives "" and not null, so the result can be
// printed directly; the string is static and is not to be freed.
const char* fw_run_slot_name(int slot)
{
    return slot >= 0 && slot < FBGEN_BLOCK_DATA_COUNT ? k_slot_names[slot] : "";
}
