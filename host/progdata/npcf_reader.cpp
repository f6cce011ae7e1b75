// Reading programming configuration data files (protobuf text format,
// schema progdata/progdata.proto) into records, and the text dump of the
// records. A malformed file is refused with "file:line: message".
#include "basekit/text_positions.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "basekit/basekit.h"
#include "progdata/npcf_builder.h"
#include "progdata/progdata.h"
#include "progdata/progdata.pb.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pb = google::protobuf;

namespace {

// Holds the outcome of this thread's latest load_file: an empty string after a success, the
// refusal text otherwise. Calling parse_npcf_text directly leaves it alone, because that method
// reports through its own error parameter.
thread_local std::string t_last_error;

// Values an argument or parameter may hold, and all of a file's together;
// bits of an option-bit field, and of all of a file's together. A file
// asking for more is refused rather than making the reader or its users
// allocate without bound (a run or a count is a few bytes of text).
constexpr std::uint64_t k_max_arg_values = std::uint64_t(1) << 24;
// 1,048,576 bits, so the buffer that read_option_bits allocates for one field stays within 128
// KiB.
constexpr UINT k_max_option_bits = 1u << 20;
// As large as the limit for one argument, so a single argument of 16,777,216 values uses up the
// whole allowance and a further value in the file is refused.
constexpr std::uint64_t k_max_file_values = std::uint64_t(1) << 24;
// Sixteen fields of the greatest length reach this total exactly and still pass; one more bit is
// refused.
constexpr std::uint64_t k_max_file_option_bits = std::uint64_t(1) << 24;

// Gives the word used in error messages. The table is indexed by the kind's number, so its order
// has to match the enum, and a new kind needs a word here: a short initializer list leaves null
// pointers, which type_of would turn into a std::string.
const char* kind_word(UINT kind)
{
    static const char* const words[NPCF_ENUM_TYPE_COUNT] = {
        "family", "device", "block", "dynamic-data", "option-bit", "frame", "parameter", "instruction", "argument"};
    return kind < NPCF_ENUM_TYPE_COUNT ? words[kind] : "unknown";
}

using PARSE_ERRORS = TEXT_FIRST_ERROR;
using AT = TEXT_AT;

// Walks the parsed message from the top down and hands the checked values to the builder. Each
// read_ method returns false at the first problem, with the message already stored by fail, and
// its callers pass that false straight up. The builder may then hold a half-filled record, so its
// result is to be taken only after read has returned true.
class READER {
public:
    READER(std::string file, bool shared_s4) : m_file(std::move(file)), m_shared_s4(shared_s4) {}

    bool read(const progdata::PcfFile& file, AT at)
    {
        if (!file.has_family() && !file.has_device()) return fail(1, "neither a family nor a device section");
        if (file.has_family() && !read_family(file.family(), at.nested(file, "family"))) return false;
        if (file.has_device() && !read_device(file.device(), at.nested(file, "device"))) return false;
        return true;
    }

    // parse_npcf_text calls release on this once read has succeeded.
    NPCF_BUILDER& builder() { return m_builder; }
    const std::string& error() const { return m_error; }

private:
    // Returns false in every case, so that a caller can store the message and leave in one
    // statement.
    bool fail(int line, const std::string& message)
    {
        m_error = m_file + ":" + std::to_string(line) + ": " + message;
        return false;
    }

    // A type field: a name of the kind, or a number below the kind's count.
    bool type_of(const pb::Message& m, AT at, const char* field, bool has, const std::string& text, UINT kind,
                 UINT& value)
    {
        int line = at.line_of(m, field);
        if (!has || text.empty()) return fail(line, std::string("missing ") + field);
        // Text made of digits alone is taken as a number and is not looked up as a name.
        if (text.find_first_not_of("0123456789") == std::string::npos) {
            // The length test has to come first: nine digits are at most 999,999,999, which fits a
            // UINT, while a much longer string would make std::stoul throw. It also refuses ten
            // digits with leading zeros, such as 0000000001.
            if (text.size() > 9 || std::stoul(text) >= NPCF_MANAGER::type_count(kind))
                return fail(line, std::string(kind_word(kind)) + " type " + text + " out of range (0-" +
                                      std::to_string(NPCF_MANAGER::type_count(kind) - 1) + ")");
            value = static_cast<UINT>(std::stoul(text));
            return true;
        }
        // A successful lookup writes the number into value itself; a failed one ends in a message
        // that quotes an excerpt of the text.
        if (!NPCF_MANAGER::check_type_name_supported(kind, text, &value))
            return fail(line, std::string("unknown ") + kind_word(kind) + " type \"" + msg_input_excerpt(text) + "\"");
        return true;
    }

    bool read_family(const progdata::FamilySection& f, AT at)
    {
        UINT family_type = 0;
        if (!type_of(f, at, "family_type", f.has_family_type(), f.family_type(), NPCF_ENUM_TYPE_FAMILY,
                     family_type))
            return false;
        // The family goes to the builder before its blocks, which are then added in the order of
        // the file.
        m_builder.family(family_type, f.config_width());
        for (int i = 0; i < f.block_size(); ++i)
            if (!read_block(f.block(i), at.nested(f, "block", i))) return false;
        return true;
    }

    // Creates the block according to its kind, fills in the fields common to the kinds, then
    // refuses contents that the kind may not have, and last adds data and instructions.
    // Instructions are accepted for every kind.
    bool read_block(const progdata::Block& b, AT at)
    {
        UINT type = 0;
        if (!type_of(b, at, "type", b.has_type(), b.type(), NPCF_ENUM_TYPE_BLOCK, type)) return false;
        NPCF_BLOCK* block = nullptr;
        switch (b.kind()) {
        case progdata::STATIC:
            block = m_builder.static_block(type, b.length(), b.crc(), b.init_one());
            break;
        case progdata::DYNAMIC: {
            // Checked before frame_info() is read, since protobuf returns a default instance for
            // an unset submessage and the absence would otherwise go unnoticed.
            if (!b.has_frame_info()) return fail(at.line, "a DYNAMIC block needs frame_info");
            const progdata::FrameInfo& fi = b.frame_info();
            AT fat = at.nested(b, "frame_info");
            UINT frame_type = 0;
            if (!type_of(fi, fat, "frame_type", fi.has_frame_type(), fi.frame_type(), NPCF_ENUM_TYPE_FRAME,
                         frame_type))
                return false;
            // Must precede the copy below, which writes into an array of seven. Index 7 is the
            // eighth word, the first one too many, so the message points at its line.
            if (fi.word_size() > 7) return fail(fat.line_of(fi, "word", 7), "frame_info has more than 7 words");
            if (fi.flag() > 0xFF) return fail(fat.line_of(fi, "flag"), "frame_info flag does not fit in a byte");
            // Zeroed so that a short list is padded: with three words given, words[3] to words[6]
            // stay 0.
            std::array<UINT, 7> words{};
            for (int i = 0; i < fi.word_size(); ++i) words[i] = fi.word(i);
            block = m_builder.dynamic_block(type, frame_type, words, static_cast<BYTE>(fi.flag()));
            break;
        }
        // Takes any kind other than STATIC and DYNAMIC.
        default:
            block = m_builder.embedded_block(type);
            break;
        }
        // Set here for all kinds because dynamic_block and embedded_block are not given these
        // three values.
        block->length = b.length();
        block->crc = b.crc();
        block->init_one = b.init_one();
        if (b.kind() != progdata::DYNAMIC && b.has_frame_info())
            return fail(at.line_of(b, "frame_info"), "only a DYNAMIC block has frame_info");
        // Points at the first const_data entry if there is one, otherwise at the first dyn_data
        // entry. Past this check the two loops that follow have something to do only for a STATIC
        // block.
        if (b.kind() != progdata::STATIC && (b.const_data_size() > 0 || b.dyn_data_size() > 0))
            return fail(at.line_of(b, b.const_data_size() > 0 ? "const_data" : "dyn_data", 0),
                        "only a STATIC block has const_data or dyn_data");
        for (const auto& c : b.const_data()) m_builder.const_data(block, c.value(), c.offset(), c.name());
        for (int i = 0; i < b.dyn_data_size(); ++i)
            if (!read_dyn_data(block, b.dyn_data(i), at.nested(b, "dyn_data", i))) return false;
        for (int i = 0; i < b.instruction_size(); ++i) {
            const progdata::Instruction& in = b.instruction(i);
            AT iat = at.nested(b, "instruction", i);
            // Filled completely before it goes to the builder; type_of writes the type straight
            // into it, and an unknown type leaves before the instruction is added.
            NPCF_INSTRUCTION fields;
            if (!type_of(in, iat, "type", in.has_type(), in.type(), NPCF_ENUM_TYPE_INSTRUCTION,
                         fields.instruction_type))
                return false;
            fields.address = in.address();
            fields.doubled_header = in.doubled_header();
            fields.data_count = in.data_count();
            fields.data_fill = in.data_fill();
            fields.padding_count = in.padding_count();
            fields.padding_fill = in.padding_fill();
            m_builder.instruction(block, fields);
        }
        return true;
    }

    bool read_dyn_data(NPCF_BLOCK* block, const progdata::DynData& d, AT at)
    {
        UINT type = 0;
        if (!type_of(d, at, "type", d.has_type(), d.type(), NPCF_ENUM_TYPE_DYN_DATA, type)) return false;
        // The record is created ahead of its fields because read_option_bits needs it to attach
        // each one.
        NPCF_DYN_DATA* dyn =
            m_builder.dyn_data(block, type, d.first_word(), d.bit_offset(), d.size(), d.word_mask(), d.column_order());
        for (int i = 0; i < d.field_size(); ++i)
            if (!read_option_bits(dyn, d.field(i), at.nested(d, "field", i))) return false;
        return true;
    }

    // An option-bit field of a dynamic value, or of the device when `dyn`
    // is null.
    bool read_option_bits(NPCF_DYN_DATA* dyn, const progdata::OptionBits& o, AT at)
    {
        UINT type = 0;
        if (!type_of(o, at, "type", o.has_type(), o.type(), NPCF_ENUM_TYPE_OB, type)) return false;
        // Without an explicit length the field's size serves as the number of default bits.
        UINT length = o.has_length() ? o.length() : o.size();
        // Tested before the bit buffer is allocated, so an oversized request costs no memory.
        if (length > k_max_option_bits) return fail(at.line, "option bits longer than " +
                                                                 std::to_string(k_max_option_bits) + " bits");
        if (o.has_value() && o.has_hex()) return fail(at.line_of(o, "hex"), "give either value or hex, not both");
        // The 64-bit sum cannot wrap: each step adds at most 2^20 and reading stops once the total
        // passes 2^24.
        m_option_bits += length;
        if (m_option_bits > k_max_file_option_bits)
            return fail(at.line, "the file's option-bit fields hold more than " + std::to_string(k_max_file_option_bits) +
                                     " bits");
        // Rounded up to whole bytes, so 10 bits take 2 bytes. All bits start at 0, which is also
        // the default when neither value nor hex is given.
        std::vector<BYTE> bits((length + 7) / 8, 0);
        UINT used = 0;  // bits the default needs
        if (o.has_value()) {
            // Bit i of the value goes to byte i / 8 at position i % 8, lowest bit first. The value
            // 5 sets bits 0 and 2 and leaves used at 3, so it fits a length of 3 but is refused
            // for a length of 2.
            for (UINT i = 0; i < 64; ++i) {
                if (!((o.value() >> i) & 1u)) continue;
                used = i + 1;
                // The guard prevents a write past the buffer, while used has already recorded the
                // excess bit for the check after the loops.
                if (i < length) bits[i / 8] |= static_cast<BYTE>(1u << (i % 8));
            }
        } else if (o.has_hex()) {
            std::string_view hex = o.hex();
            // The prefix is optional. A bare 0x leaves nothing behind and is refused like an empty
            // string.
            if (hex.substr(0, 2) == "0x" || hex.substr(0, 2) == "0X") hex.remove_prefix(2);
            if (hex.empty()) return fail(at.line_of(o, "hex"), "empty hex value");
            UINT bit = 0;
            // Runs from the last digit to the first, since the last holds bits 0 to 3. For 0x1A,
            // the A sets bits 1 and 3 and the 1 sets bit 4, giving the byte 0x1A with used at 5.
            for (auto it = hex.rbegin(); it != hex.rend(); ++it, bit += 4) {
                char c = *it;
                int nibble = c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
                if (nibble < 0) return fail(at.line_of(o, "hex"), std::string("bad hex digit '") + c + "'");
                for (UINT k = 0; k < 4; ++k) {
                    if (!((nibble >> k) & 1)) continue;
                    used = bit + k + 1;
                    if (bit + k < length) bits[(bit + k) / 8] |= static_cast<BYTE>(1u << ((bit + k) % 8));
                }
            }
        }
        // Compares the highest set bit, not the number of digits, so leading zeros do no harm:
        // 0x001A fits in 5 bits, but not in 4.
        if (used > length)
            return fail(at.line_of(o, o.has_hex() ? "hex" : "value"),
                        "default value does not fit in " + std::to_string(length) + " bits");
        // Only one branch runs, so the buffer is moved once; length goes along separately because
        // the byte count no longer tells how many bits are meant.
        if (dyn)
            m_builder.option_bits(dyn, type, o.index(), o.size(), std::move(bits), length, o.key(), o.link());
        else
            m_builder.device_option_bits(type, o.index(), o.size(), std::move(bits), length, o.key(), o.link());
        return true;
    }

    bool read_device(const progdata::DeviceSection& d, AT at)
    {
        UINT family_type = 0;
        UINT device_type = 0;
        // The family type is checked first, so when both are wrong the message is about the
        // family.
        if (!type_of(d, at, "family_type", d.has_family_type(), d.family_type(), NPCF_ENUM_TYPE_FAMILY,
                     family_type) ||
            !type_of(d, at, "device_type", d.has_device_type(), d.device_type(), NPCF_ENUM_TYPE_DEVICE, device_type))
            return false;
        m_builder.device(family_type, device_type, d.device_value());
        for (int i = 0; i < d.parameter_size(); ++i)
            if (!read_parameter(d.parameter(i), at.nested(d, "parameter", i))) return false;
        for (int i = 0; i < d.argument_size(); ++i)
            if (!read_argument(d.argument(i), at.nested(d, "argument", i))) return false;
        for (int i = 0; i < d.option_bits_size(); ++i)
            if (!read_option_bits(nullptr, d.option_bits(i), at.nested(d, "option_bits", i))) return false;
        // With shared S4 data the frames are passed over entirely, so mistakes in them are not
        // reported either.
        if (!m_shared_s4)
            for (int i = 0; i < d.s4_frame_size(); ++i)
                if (!read_s4_frame(d.s4_frame(i), at.nested(d, "s4_frame", i))) return false;
        // The builder is called if either list has entries, and then gets both, one of them
        // possibly empty.
        if (d.simplified_lutram_col_size() > 0 || d.simplified_lutram_row_size() > 0)
            m_builder.simplified_lutram({d.simplified_lutram_col().begin(), d.simplified_lutram_col().end()},
                                        {d.simplified_lutram_row().begin(), d.simplified_lutram_row().end()});
        return true;
    }

    // Takes values in two forms: the plain values list, handed over when the parameter is created,
    // and single value entries that may carry an offset and a name.
    bool read_parameter(const progdata::Parameter& p, AT at)
    {
        UINT type = 0;
        UINT block_type = 0;
        if (!type_of(p, at, "type", p.has_type(), p.type(), NPCF_ENUM_TYPE_PARAMETER, type) ||
            !type_of(p, at, "block_type", p.has_block_type(), p.block_type(), NPCF_ENUM_TYPE_BLOCK, block_type))
            return false;
        NPCF_PARAMETER* param = m_builder.parameter(type, block_type, {p.values().begin(), p.values().end()});
        for (int i = 0; i < p.value_size(); ++i) {
            const progdata::ParamValue& v = p.value(i);
            // The default offset counts from the entry's own position, after the plain values.
            // With three plain values, entries 0 and 1 land at offsets 3 and 4; an explicit offset
            // on one entry does not shift the later ones.
            UINT offset = v.has_offset() ? v.offset() : static_cast<UINT>(p.values_size() + i);
            // A value at this offset would need a count of offset + 1, which wraps to 0 in 32
            // bits.
            if (offset == 0xFFFFFFFFu) return fail(at.line_of(p, "value", i), "parameter value offset out of range");
            m_builder.parameter_value(param, v.value(), offset, v.name());
        }
        // Both numbers are tested because a single entry with a high offset can ask for as much as
        // a large count does.
        if (p.count() > k_max_arg_values || param->value_count > k_max_arg_values)
            return fail(at.line, "parameter of more than " + std::to_string(k_max_arg_values) + " values");
        // An explicit count may extend the parameter but not cut it short: with 5 values needed, a
        // count of 8 is stored and a count of 3 is refused.
        if (p.has_count()) {
            if (p.count() < param->value_count)
                return fail(at.line_of(p, "count"), "count " + std::to_string(p.count()) +
                                                        " is below the values' offsets (" +
                                                        std::to_string(param->value_count) + " needed)");
            param->value_count = p.count();
        }
        return count_values(param->value_count, at.line);
    }

    // Adds up the number of values first and applies the limits to that sum, and only then expands
    // the runs. A run is a few bytes of text but can stand for millions of values.
    bool read_argument(const progdata::Argument& a, AT at)
    {
        UINT type = 0;
        UINT block_type = 0;
        if (!type_of(a, at, "type", a.has_type(), a.type(), NPCF_ENUM_TYPE_ARGUMENT, type) ||
            !type_of(a, at, "block_type", a.has_block_type(), a.block_type(), NPCF_ENUM_TYPE_BLOCK, block_type))
            return false;
        // Zero has to be excluded here because the width is the divisor in the whole-rows check.
        if (a.width() == 0) return fail(at.line_of(a, "width"), "argument width must be > 0");
        std::uint64_t total = std::uint64_t(a.data_size());
        // Summed in 64 bits so that several large run counts cannot wrap round to a small total. A
        // run without a sequence is counted as a fill.
        for (const auto& r : a.run()) total += r.has_sequence() ? r.sequence().count() : r.fill().count();
        if (total > k_max_arg_values)
            return fail(at.line, "argument of " + std::to_string(total) + " values is too large");
        if (!count_values(total, at.line)) return false;
        // With a width of 4, 12 values make 3 rows and 10 are refused. An argument without values
        // passes, as 0 is a multiple of any width.
        if (total % a.width() != 0)
            return fail(at.line, std::to_string(total) + " values are not whole rows of width " +
                                     std::to_string(a.width()));
        // The plain data comes first and the runs follow in their order, wherever they stood
        // relative to each other in the text.
        std::vector<UINT> values(a.data().begin(), a.data().end());
        values.reserve(total);
        for (int i = 0; i < a.run_size(); ++i) {
            const progdata::Run& r = a.run(i);
            if (r.has_sequence()) {
                const progdata::Sequence& s = r.sequence();
                // The sequence is linear, so the values in between lie between start and last.
                // Start 10 with step -3 and count 4 ends at 1 and passes; count 5 would end at -2
                // and is refused. A count of 0 gives a last value that is not part of the
                // sequence, hence the count test in the next line.
                std::int64_t last = std::int64_t(s.start()) + std::int64_t(s.step()) * (std::int64_t(s.count()) - 1);
                if (s.count() > 0 && (last < 0 || last > std::int64_t(0xFFFFFFFFu)))
                    return fail(at.line_of(a, "run", i), "sequence leaves the 32-bit range");
                for (UINT k = 0; k < s.count(); ++k)
                    values.push_back(static_cast<UINT>(std::int64_t(s.start()) + std::int64_t(s.step()) * k));
            } else {
                values.insert(values.end(), r.fill().count(), r.fill().value());
            }
        }
        // Values are gathered as 32-bit numbers and narrowed here, so the byte limit also covers
        // those that came from runs.
        if (a.element() == progdata::U8) {
            std::vector<BYTE> bytes;
            bytes.reserve(values.size());
            for (UINT v : values) {
                if (v > 0xFF)
                    return fail(at.line_of(a, "data"), "value " + std::to_string(v) + " does not fit in a byte");
                bytes.push_back(static_cast<BYTE>(v));
            }
            m_builder.byte_arg(type, block_type, a.width(), std::move(bytes));
        } else {
            m_builder.uint_arg(type, block_type, a.width(), std::move(values));
        }
        return true;
    }

    bool read_s4_frame(const progdata::S4Frame& f, AT at)
    {
        S4_SII* frame = m_builder.s4_frame();
        // Every slot starts out null. A DRA without bits gets no s4_bit call and keeps its null,
        // which dump prints as "dra null", so the positions of the other DRAs are kept.
        frame->dra_list.resize(f.dra_size(), nullptr);
        for (int d = 0; d < f.dra_size(); ++d) {
            const progdata::S4Dra& dra = f.dra(d);
            AT dat = at.nested(f, "dra", d);
            for (int b = 0; b < dra.bit_size(); ++b) {
                const progdata::S4Bit& bit = dra.bit(b);
                // Strictly ascending, so a repeated number is refused too. The first bit has no
                // predecessor and is exempt.
                if (b > 0 && bit.number() <= dra.bit(b - 1).number())
                    return fail(dat.line_of(dra, "bit", b), "S4 bit numbers must ascend within a DRA");
                S4_SII_BIT* sb = m_builder.s4_bit(frame, static_cast<UINT>(d), bit.number());
                AT bat = dat.nested(dra, "bit", b);
                for (int s = 0; s < bit.si_size(); ++s) {
                    const progdata::S4Si& si = bit.si(s);
                    if (si.code() > 0xFF) return fail(bat.line_of(bit, "si", s), "S4 code does not fit in a byte");
                    m_builder.s4_si(sb, si.frame(), si.bit(), si.flag(), static_cast<BYTE>(si.code()));
                }
            }
        }
        return true;
    }

    // Adds values of a parameter or argument to the file's total.
    bool count_values(std::uint64_t count, int line)
    {
        // The callers have already capped each count at 2^24, so this 64-bit sum cannot wrap
        // before the check stops the reading.
        m_values += count;
        if (m_values <= k_max_file_values) return true;
        return fail(line, "the file's parameters and arguments hold more than " + std::to_string(k_max_file_values) +
                              " values");
    }

    std::string m_file;
    // When true, read_device leaves out the s4_frame entries.
    bool m_shared_s4;
    std::uint64_t m_values = 0;       // of the parameters and arguments so far
    std::uint64_t m_option_bits = 0;  // of the option-bit fields so far
    NPCF_BUILDER m_builder;
    std::string m_error;
};

// Tries the path as given, then with .ddb appended unless exact_path is set. Returns null on
// failure, and leaves t_last_error matching the outcome in every case.
NPCF_INFO* load_file(const std::string& path, bool exact_path, bool shared_s4)
{
    std::string file = path;
    if (!FIO_FILE_SYSTEM::exists(file)) {
        if (exact_path || !FIO_FILE_SYSTEM::exists(path + ".ddb")) {
            // A folder, device or pipe in the file's place is named as such.
            std::string refusal = fio_input_refusal(path);
            // The second name is asked about only if the first gave no specific refusal; if
            // neither did, the plain "no such file" message is used.
            if (refusal.empty() && !exact_path) refusal = fio_input_refusal(path + ".ddb");
            t_last_error = !refusal.empty() ? refusal
                                            : path + ": no such file" +
                                                  (exact_path ? std::string() : " (nor " + path + ".ddb)");
            return nullptr;
        }
        file = path + ".ddb";
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the input stream on purpose: for an empty file, inserting the buffer sets the fail bit
    // of the string stream only, so such a file goes on to the parser instead of being reported as
    // unreadable.
    if (!in) {
        t_last_error = file + ": cannot be read";
        return nullptr;
    }
    std::string error;
    NPCF_INFO* info = NPCF_DATA_SERVER::parse_npcf_text(text.str(), file, shared_s4, error);
    // Copied after a success as well, when the parser has emptied it, so no older message remains.
    t_last_error = error;
    return info;
}

// ---------------------------------------------------------------- dump

void dump_name(std::ostream& out, UINT kind, UINT value)
{
    // Falls back to the bare number, so a value without a known name still shows in the dump.
    std::string name;
    if (NPCF_MANAGER::check_type_enum_supported(kind, value, &name))
        out << name;
    else
        out << value;
}

void dump_option_bits(std::ostream& out, const char* indent, const NPCF_OB_DATA& o)
{
    out << indent << "field ";
    dump_name(out, NPCF_ENUM_TYPE_OB, o.ob_type);
    out << " index " << o.index << " key " << o.key << " size " << o.size << " link " << o.link << " bits";
    UINT length = 0;
    // Sets length, counted in bits, which the loop and the printed prefix rely on.
    const BYTE* bits = o.get_data(length);
    out << " " << length << ":";
    // Prints bit 0 first, the reverse of the usual notation: the value 5 in 4 bits appears as
    // 4:1010.
    for (UINT i = 0; i < length; ++i) out << ((bits[i / 8] >> (i % 8)) & 1u);
    out << "\n";
}

}  // namespace

// Parses the text into the protobuf message, then lets READER check it and build the records. On
// failure it returns null with error set; file_name is used for messages and the record's path,
// and no file is opened.
NPCF_INFO* NPCF_DATA_SERVER::parse_npcf_text(const std::string& text, const std::string& file_name, bool shared_s4,
                                             std::string& error)
{
    progdata::PcfFile file;
    pb::TextFormat::Parser parser;
    PARSE_ERRORS errors;
    pb::TextFormat::ParseInfoTree tree;
    parser.RecordErrorsTo(&errors);
    // Has to be set before parsing, because this tree supplies the line numbers for the messages
    // READER produces later.
    parser.WriteLocationsTo(&tree);
    if (!parser.ParseFromString(text, &file)) {
        error = file_name + ":" + (errors.first.empty() ? std::string("1: malformed text") : errors.first);
        return nullptr;
    }
    READER reader(file_name, shared_s4);
    if (!reader.read(file, AT{&tree, 1})) {
        error = reader.error();
        return nullptr;
    }
    // Clears what a caller's reused string may still hold from an earlier call.
    error.clear();
    NPCF_INFO* info = reader.builder().release();
    info->m_path = file_name;
    return info;
}

NPCF_INFO* NPCF_DATA_SERVER::get_npcf_info(const std::string& path, bool shared_s4)
{
    return load_file(path, false, shared_s4);
}

NPCF_INFO* NPCF_DATA_SERVER::fenwyx_get_npcf_info(const std::string& path, bool exact_path, bool shared_s4,
                                                  bool from_server)
{
    std::string file = path;
    // A relative path found neither as given nor with .ddb is looked up under the device database
    // folder: x/y becomes <database>/pcf/x/y. Absolute paths, and relative ones that exist
    // locally, stay unchanged, as does everything when no database path is set. load_file still
    // applies its own .ddb rule to the result.
    if (from_server && !path.empty() && path.front() != '/' && !FIO_FILE_SYSTEM::exists(path) &&
        !FIO_FILE_SYSTEM::exists(path + ".ddb") && !gen_get_device_db_fullpath().empty())
        file = gen_get_device_db_fullpath() + "/pcf/" + path;
    return load_file(file, exact_path, shared_s4);
}

std::string NPCF_DATA_SERVER::last_error() { return t_last_error; }

// Writes the family part and then the device part, leaving out a section or list whose pointer is
// null. Names come from dump_name, so types without a name appear as numbers.
std::string NPCF_DATA_SERVER::dump(const NPCF_INFO& info)
{
    std::ostringstream out;
    if (const NPCF_FAMILY_INFO* f = info.family_info) {
        out << "family ";
        dump_name(out, NPCF_ENUM_TYPE_FAMILY, f->family_type);
        out << " width " << f->config_width << "\n";
        if (f->block_list) {
            for (const NPCF_BLOCK* b : *f->block_list) {
                out << "block ";
                dump_name(out, NPCF_ENUM_TYPE_BLOCK, b->block_type);
                out << (b->is_static ? " static" : "") << " length " << b->length << " crc " << b->crc
                    << " init_one " << b->init_one << "\n";
                if (b->const_data)
                    for (const NPCF_CONST_DATA* c : *b->const_data)
                        out << "  const " << c->value << " @" << c->offset << " '" << c->name << "'\n";
                if (b->dyn_data) {
                    for (const NPCF_DYN_DATA* d : *b->dyn_data) {
                        out << "  dyn ";
                        dump_name(out, NPCF_ENUM_TYPE_DYN_DATA, d->dyn_data_type);
                        out << " word " << d->first_word << " offset " << d->bit_offset << " size " << d->size
                            << " mask " << d->word_mask << " column " << d->column_order << "\n";
                        if (d->ob_list)
                            for (const NPCF_OB_DATA* o : *d->ob_list) dump_option_bits(out, "    ", *o);
                    }
                }
                if (const NPCF_FRAME_INFO* fi = b->frame_info) {
                    out << "  frame ";
                    dump_name(out, NPCF_ENUM_TYPE_FRAME, fi->frame_type);
                    for (UINT w : fi->words) out << " " << w;
                    // Converted because a BYTE would be written to the stream as a character
                    // rather than a number.
                    out << " flag " << unsigned(fi->flag) << "\n";
                }
                if (b->instructions) {
                    for (const NPCF_INSTRUCTION* i : *b->instructions) {
                        out << "  instruction ";
                        dump_name(out, NPCF_ENUM_TYPE_INSTRUCTION, i->instruction_type);
                        out << " address " << i->address << " doubled " << i->doubled_header << " data "
                            << i->data_count << " fill " << i->data_fill << " padding " << i->padding_count
                            << " fill " << i->padding_fill << "\n";
                    }
                }
            }
        }
    }
    if (const NPCF_DEVICE_INFO* d = info.device_info) {
        out << "device family ";
        dump_name(out, NPCF_ENUM_TYPE_FAMILY, d->family_type);
        out << " type ";
        dump_name(out, NPCF_ENUM_TYPE_DEVICE, d->device_type);
        out << " value " << d->device_value << "\n";
        if (d->parameter_list) {
            for (const NPCF_PARAMETER* p : *d->parameter_list) {
                out << "parameter ";
                dump_name(out, NPCF_ENUM_TYPE_PARAMETER, p->parameter_type);
                out << " of ";
                dump_name(out, NPCF_ENUM_TYPE_BLOCK, p->block_type);
                out << " count " << p->value_count << "\n";
                if (p->values)
                    for (const NPCF_CONST_DATA* c : *p->values)
                        out << "  value " << c->value << " @" << c->offset << " '" << c->name << "'\n";
            }
        }
        if (d->arg_list) {
            for (const NPCF_ARG* a : *d->arg_list) {
                out << "argument ";
                dump_name(out, NPCF_ENUM_TYPE_ARGUMENT, a->arg_type);
                out << " of ";
                dump_name(out, NPCF_ENUM_TYPE_BLOCK, a->block_type);
                // The element kind decides both the printed suffix and which of the two value
                // vectors is read.
                out << " width " << a->width << (a->element == NPCF_ARG_BYTE ? " u8" : " u32") << ":";
                if (a->element == NPCF_ARG_BYTE)
                    for (BYTE v : a->byte_data) out << " " << unsigned(v);
                else
                    for (UINT v : a->uint_data) out << " " << v;
                out << "\n";
            }
        }
        if (d->ob_list)
            for (const NPCF_OB_DATA* o : *d->ob_list) dump_option_bits(out, "device ", *o);
        if (d->s4_s2_list) {
            for (const S4_SII* f : *d->s4_s2_list) {
                out << "s4 frame\n";
                // A null entry still gets its own line, so the position of each following DRA can
                // be counted from the dump.
                for (const auto* dra : f->dra_list) {
                    out << "  dra" << (dra ? "" : " null") << "\n";
                    if (!dra) continue;
                    for (const S4_SII_BIT* b : *dra) {
                        out << "    bit " << b->number << ":";
                        for (const S4_SI* si : b->si_list)
                            out << " (" << si->frame << "," << si->bit << "," << si->flag << ","
                                << unsigned(si->code) << ")";
                        out << "\n";
                    }
                }
            }
        }
        // Written for every device, even when both lists are empty.
        out << "lutram cols:";
        for (UINT v : d->simplified_lutram_cols) out << " " << v;
        out << " rows:";
        for (UINT v : d->simplified_lutram_rows) out << " " << v;
        out << "\n";
    }
    return out.str();
}
