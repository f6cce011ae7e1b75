#pragma once
// What a frame-manager test needs besides its configuration data (which it
// writes as files with gen_fixture.h or grid_fixture.h): the family's
// frame-information words of a FRAME_INFO, the host's inputs (user-data bit
// strings, programming-sequence records, firmware files) and a view of the
// frames a block made, so that a manager test is a table of expected frames.
#include "records/programming_sequence.pb.h"
#include "common/scratch_files.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "tools/runfile/user_bits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mgr_fixture {

// ---- frame information --------------------------------------------------------------

// The seven words and the flag of the family's frame information that load
// as `info` (members data_words ... mode_top_bit); word 0 is not read.
struct FRAME_WORDS {
    std::array<UINT, 7> words{};
    BYTE flag = 0;
};

inline FRAME_WORDS frame_words(const FRAME_INFO& info)
{
    FRAME_WORDS w;
    w.words = {0,
               info.data_words,
               info.core_frame_size,
               info.extra_words_a,
               info.extra_words_b,
               info.extra_value,
               (info.mode & 0x7FFFFFFFu) | (static_cast<UINT>(info.mode_top_bit & 1u) << 31)};
    w.flag = info.flag;
    return w;
}

// ---- configuration-data text ----------------------------------------------------------

// A list of values as the text format writes it: "[1, 2, 3]".
inline std::string list_text(const std::vector<UINT>& values)
{
    std::string text;
    for (UINT v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "[" + text + "]";
}

// An option-bit field of a header block's dynamic data.
inline std::string field(const char* type, UINT index, UINT size)
{
    return "      field { type: \"" + std::string(type) + "\" index: " + std::to_string(index) +
           " size: " + std::to_string(size) + " }\n";
}

// A static header block of `words` 32-bit words with its fields.
inline std::string header_block(const char* type, UINT words, const std::string& fields)
{
    return "  block { type: \"" + std::string(type) + "\" kind: STATIC length: " + std::to_string(words) +
           "\n    dyn_data { type: \"" + type + "\" size: " + std::to_string(32 * words) + "\n" + fields +
           "    }\n  }\n";
}

// ---- user data ------------------------------------------------------------------------

// A bit string of user data: bytes LSB-first and its length in bits (the
// length a block's set_data takes).
struct USER_BITS {
    std::vector<BYTE> bytes;
    DWORD bits = 0;
};

// `bits` bits, those listed set.
inline USER_BITS bits_set(DWORD bits, const std::vector<DWORD>& set)
{
    USER_BITS u{std::vector<BYTE>((bits + 7) / 8), bits};
    for (DWORD b : set) {
        EXPECT_LT(b, bits);
        if (b < bits) u.bytes[b / 8] |= static_cast<BYTE>(1u << (b % 8));
    }
    return u;
}

// Hex bytes as written ("a5 0f"), cut to `bits` bits (all of them when 0).
inline USER_BITS bits_hex(const std::string& hex, DWORD bits = 0)
{
    std::optional<std::vector<BYTE>> bytes = fw_hex_bytes(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    USER_BITS u{bytes.value_or(std::vector<BYTE>{}), bits};
    if (bits == 0) u.bits = static_cast<DWORD>(u.bytes.size() * 8);
    EXPECT_LE(u.bits, u.bytes.size() * 8) << hex;
    u.bytes.resize((u.bits + 7) / 8);
    fw_clear_tail_bits(u.bytes, u.bits);
    return u;
}

// The seeded pattern of a run file's `pattern { seed bits }`.
inline USER_BITS bits_pattern(std::uint32_t seed, DWORD bits) { return USER_BITS{fw_pattern_bits(seed, bits), bits}; }

// Hands the bits to a block's slot. The block keeps the pointer: `u` must
// outlive the block's use of it.
inline void give(FBGEN_DBLOCK& block, FBGEN_BLOCK_DATA_TYPE slot, USER_BITS& u, BYTE* second = nullptr)
{
    block.set_data(slot, u.bytes.data(), u.bits, second);
}

// ---- programming sequences ------------------------------------------------------------

// Builds a PB::BLOCKS_PROGRAMMING_SEQUENCE: blocks, their sections, address
// sections (with the (-1, -1) markers) and offsets.
class PROGSEQ_BUILDER {
public:
    using RECORD = PB::BLOCKS_PROGRAMMING_SEQUENCE;

    PROGSEQ_BUILDER& block(const std::string& name)
    {
        m_block = m_record.add_block();
        m_block->set_block_name(name);
        m_section = nullptr;
        return *this;
    }
    PROGSEQ_BUILDER& section(const std::string& type)
    {
        m_section = m_block->add_block_sections();
        m_section->set_section_type(type);
        return *this;
    }
    PROGSEQ_BUILDER& address(std::int32_t start, std::int32_t length, std::int32_t step)
    {
        auto* a = m_section->add_block_address_section();
        a->set_start_address(start);
        a->set_data_length(length);
        a->set_programming_sequence(step);
        return *this;
    }
    // The marker entry (-1, -1) of a step.
    PROGSEQ_BUILDER& marker(std::int32_t step) { return address(-1, -1, step); }
    // The section's offset; a member left empty is absent from the record.
    PROGSEQ_BUILDER& offset(std::optional<std::int32_t> top, std::optional<std::int32_t> bottom)
    {
        auto* o = m_section->mutable_block_offset();
        if (top) o->set_top(*top);
        if (bottom) o->set_bottom(*bottom);
        return *this;
    }
    const RECORD& record() const { return m_record; }

private:
    RECORD m_record;
    RECORD::BLOCK* m_block = nullptr;
    RECORD::BLOCK_SECTIONS* m_section = nullptr;
};

// ---- files ----------------------------------------------------------------------------

// A firmware or data file of the test case (scratch directory); its path.
inline std::string write_firmware(const std::string& name, const std::string& text)
{
    return scratch::write_file(name, text);
}

// ---- frames ---------------------------------------------------------------------------

struct SEGMENT_VIEW {
    int id = 0;
    std::vector<BYTE> bytes;
};

// One frame of a block: its bytes as get_frame_data gives them (leading
// children, own segments, trailing children), its own segments and flags.
struct FRAME_VIEW {
    std::vector<BYTE> bytes;
    std::vector<SEGMENT_VIEW> segments;
    BYTE command = 0;
    BYTE interrupt_wait = 0;

    // The little-endian word at a byte offset of `bytes`.
    DWORD word(std::size_t offset) const
    {
        EXPECT_LE(offset + 4, bytes.size());
        if (offset + 4 > bytes.size()) return 0;
        return DWORD(bytes[offset]) | DWORD(bytes[offset + 1]) << 8 | DWORD(bytes[offset + 2]) << 16 |
               DWORD(bytes[offset + 3]) << 24;
    }
    // The bytes of the first own segment with the id (empty when none).
    std::vector<BYTE> segment(int id) const
    {
        for (const SEGMENT_VIEW& s : segments)
            if (s.id == id) return s.bytes;
        return {};
    }
};

inline FRAME_VIEW view_frame(FBGEN_DBLOCK& block, DWORD index)
{
    FRAME_VIEW v;
    const DWORD size = block.get_frame_size(index);
    v.bytes.resize(size);
    if (size > 0) {
        EXPECT_EQ(block.get_frame_data(index, v.bytes.data()), size);
    }
    if (const FBGEN_FRAME* frame = block.get_frame_at(index)) {
        for (const FBGEN_FRAME_SEGMENT* s : frame->m_segments)
            v.segments.push_back(SEGMENT_VIEW{s->m_id, std::vector<BYTE>(s->m_data, s->m_data + s->m_length)});
        v.command = frame->m_command;
        v.interrupt_wait = frame->m_interrupt_wait;
    }
    return v;
}

inline std::vector<FRAME_VIEW> view_frames(FBGEN_DBLOCK& block)
{
    std::vector<FRAME_VIEW> frames;
    for (DWORD i = 0; i < block.get_number_of_frames(); ++i) frames.push_back(view_frame(block, i));
    return frames;
}

// `count` (at most 32) bits of `bytes` from bit `first`, lowest first.
inline DWORD bits_at(const std::vector<BYTE>& bytes, DWORD first, DWORD count)
{
    DWORD value = 0;
    for (DWORD i = 0; i < count; ++i)
        if (bytes.at((first + i) / 8) >> ((first + i) % 8) & 1) value |= 1u << i;
    return value;
}

// Compact hex for failure messages: "0a 1b ..." in rows of 16, cut after
// `limit` bytes with the total named.
inline std::string hex(const std::vector<BYTE>& bytes, std::size_t limit = 64)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        if (i > 0) out += i % 16 == 0 ? '\n' : ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    if (bytes.size() > limit) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace mgr_fixture
