// The stream of a decompressor thread: a compressed-frame header before
// every frame, the frame data padded to 8 bytes, the channel rules of the
// stream modes, the per-type channel and target overrides and the delays
// and interrupt waits between frames, or the loader preamble and chunks of
// a user-data block; mapped through the literal codebook when asked and
// raw-deflated with fixed Huffman codes.
#include "framewright/fbgen_block_group.h"

#include "deflatewrap/deflatewrap.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_stream_buffer.h"
#include "framewright/fbgen_util.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Block types by number.
constexpr UINT k_cram = 37, k_eram = 38, k_bbus = 46, k_druvel_csr = 48, k_aib_csr = 50, k_io_csr = 52,
               k_regscan = 62, k_hip_avmm = 64, k_uib_bbus = 78, k_uib_csr = 79, k_avmm2 = 80, k_ehip_avmm = 81,
               k_dib_bbus = 85, k_bram = 90, k_xcvr = 91, k_io_bbus = 95, k_hnoc_avmm = 97, k_uib_mmr = 98,
               k_hnoc_axi4lite = 99, k_io_vamm = 100, k_io_ahb = 101, k_xcvr32p = 103, k_xcvr56 = 104,
               k_pcie = 105, k_eth = 106, k_hvio_bbus = 108, k_xcvr_avmm = 109;
// A device type, compared with get_device_type. It shares the number 62 with the block type
// k_regscan but belongs to another enumeration.
constexpr UINT k_die_vl7 = 62;
// Largest count put into one delay between chunks; write_user_chunks splits longer waits into
// several delay headers.
constexpr DWORD k_max_delay_piece = 16383;
// The ERAM range command writer's mark of the last requested column of a row.
constexpr DWORD k_last_column = 0x100;
constexpr DWORD k_eram_range_opcode = 4116;
constexpr DWORD k_cram_range_opcode = 4115;

bool is_fw_type(UINT type) { return type == 56 || type == 61 || type == 66 || type == 67; }
bool is_user_data_type(UINT type) { return type == k_xcvr || (type >= k_xcvr32p && type <= k_eth); }
bool is_gh_related_block(UINT type) { return type == k_bram || is_user_data_type(type); }

// The classes overlap: modes 6 and 7 are in all three, mode 4 is in a and b, mode 3 in a alone and
// mode 14 in b alone. So in write_frames "class_a && !class_b" singles out mode 3.
bool mode_class_a(int m) { return m == 3 || m == 4 || m == 6 || m == 7; }
bool mode_class_b(int m) { return m == 4 || m == 6 || m == 7 || m == 14; }
bool mode_class_c(int m) { return m == 6 || m == 7; }

DWORD knob(const char* name, DWORD default_value)
{
    return static_cast<DWORD>(cfg_get_int_value(name, static_cast<int>(default_value)));
}

// The writer of one thread's stream.
struct STREAM {
    FBGEN_STREAM_BUFFER& out;
    FBGEN_IBLOCK* header_block;
    DWORD header_size;
    DWORD s4 = 0;

    // Appends just the header; the caller appends the data after it. For data frames the length is
    // in 4-byte words without the padding to 8 bytes, while frame type 3 uses the same field for a
    // delay count.
    void header(DWORD ch, DWORD frame_type, DWORD s4_flag, DWORD target, DWORD length, DWORD ext = 0)
    {
        BYTE* at = out.reserve(header_size);
        fbgen_write_comp_frame_header(header_block, ch, frame_type, s4_flag, target, length, ext, 0, at);
    }
    // (channel, 3, s4, target, count)
    void delay(DWORD ch, DWORD s4_flag, DWORD target, DWORD count) { header(ch, 3, s4_flag, target, count); }
};

const NPCF_DEVICE_INFO* device_info_of(FBGEN_GEN& gen)
{
    NPCF_INFO* info = gen.get_device_pcf_info();
    const NPCF_DEVICE_INFO* device_info = info != nullptr ? info->get_device_info() : nullptr;
    if (device_info == nullptr) MODULE_INTERNAL_ERROR("device_info != nullptr");
    return device_info;
}

std::string enum_name(UINT kind, UINT value)
{
    // Falls back to the number as text, so messages and composed parameter names still identify a
    // value that has no name.
    std::string name;
    if (!NPCF_MANAGER::check_type_enum_supported(kind, value, &name)) name = std::to_string(value);
    return name;
}

}  // namespace

// ---- the bounded writer ---------------------------------------------------------------

void FBGEN_STREAM_BUFFER::check(std::size_t size) const
{
    // Compares with the space left rather than adding size to m_used, so a huge size cannot wrap
    // past the test. That relies on m_used staying within the buffer, which holds because put and
    // reserve check before they advance.
    if (size > m_data.size() - m_used) {
        const std::uint64_t end = static_cast<std::uint64_t>(m_used) + size;
        MODULE_INTERNAL_ERROR_F("Memory Corruption: data_to_compress_size (%d) < offset (%d)",
                                static_cast<int>(m_data.size()), static_cast<int>(std::min<std::uint64_t>(end, 0x7FFFFFFF)));
    }
}

void FBGEN_STREAM_BUFFER::put(const void* bytes, std::size_t size)
{
    // A null source with a nonzero size appends zeros, and size 0 appends nothing.
    check(size);
    if (bytes != nullptr && size > 0)
        std::memcpy(m_data.data() + m_used, bytes, size);
    else if (size > 0)
        std::memset(m_data.data() + m_used, 0, size);
    m_used += size;
}

BYTE* FBGEN_STREAM_BUFFER::reserve(std::size_t size)
{
    // Hands out zeroed space inside the buffer to be filled in place, so fields that the header
    // writer does not set are 0.
    check(size);
    BYTE* at = m_data.data() + m_used;
    std::memset(at, 0, size);
    m_used += size;
    return at;
}

void FBGEN_STREAM_BUFFER::put_word(DWORD value)
{
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    put(bytes, 4);
}

void FBGEN_STREAM_BUFFER::pad8(std::size_t from)
{
    // The length is measured from the caller's mark, not from the start of the stream: 13 bytes
    // since the mark get 3 zeros, 16 get none. The mark must be taken right after the header, or
    // the header would be counted in.
    const std::size_t length = m_used - from;
    if (length % 8 != 0) zeros(8 - length % 8);
}

// ---- lookups --------------------------------------------------------------------------

std::string fbgen_group_lsm_suffix(FBGEN_GEN* gen)
{
    // The device's own entry wins over its family's entry. Having neither is an error, because the
    // suffix becomes part of a parameter name in filler_delay.
    MODULE_ASSERT(gen != nullptr);
    const NPCF_DEVICE_INFO* device_info = device_info_of(*gen);
    const UINT die = device_info->get_device_type();
    if (const FBGEN_LSM_DELAY_MAP* devices = gen->get_device_lsm_delays()) {
        auto it = devices->find(die);
        if (it != devices->end()) return it->second;
    }
    NPCF_INFO* family_pcf = gen->get_family_pcf_info();
    const UINT family = family_pcf != nullptr && family_pcf->family_info != nullptr ? family_pcf->family_info->family_type : 0;
    if (const FBGEN_LSM_DELAY_MAP* families = gen->get_family_lsm_delays()) {
        auto it = families->find(family);
        if (it != families->end()) return it->second;
    }
    MODULE_INTERNAL_ERROR_F("lsm_delay not found for family: %s, device: %s",
                            enum_name(NPCF_ENUM_TYPE_FAMILY, family).c_str(),
                            enum_name(NPCF_ENUM_TYPE_DEVICE, die).c_str());
}

// Builds the inverse of the configured list: the k-th value v gives table[v] = k, so the list 5,
// 9, 0 sets table[5] = 0, table[9] = 1 and table[0] = 2. Returns the number of values, which
// compress compares with 256.
DWORD fbgen_group_literal_table(BYTE* table, DWORD bytes, FBGEN_BLOCK_CONFIG* config, UINT block_type)
{
    if (config == nullptr) MODULE_INTERNAL_ERROR("config != nullptr");
    if (table == nullptr) MODULE_INTERNAL_ERROR("addr != nullptr");
    if (bytes == 0) MODULE_INTERNAL_ERROR("bytes > 0");
    const auto param_type = [](const std::string& name) {
        UINT type = 0;
        if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &type))
            MODULE_INTERNAL_ERROR_F("Unrecognized parameter name: %s", name.c_str());
        return static_cast<NPCF_PARAMETER_TYPE>(type);
    };
    std::string name = "GZIP_TOLVANE_LITERALS";
    NPCF_PARAMETER_TYPE type = param_type(name);
    // The common parameter is tried first; if the configuration lacks it, the one with the block
    // type's name appended must exist.
    if (config->get_param(type) == nullptr) {
        name += "_" + enum_name(NPCF_ENUM_TYPE_BLOCK, block_type);
        type = param_type(name);
    }
    if (config->get_param(type) == nullptr) MODULE_INTERNAL_ERROR("param != nullptr");
    const DWORD size = config->get_param_size(type);
    if (size > bytes)
        MODULE_INTERNAL_ERROR_F("%s param size (%d) can't be greater than buffer size (%d)", name.c_str(),
                                static_cast<int>(size), static_cast<int>(bytes));
    std::memset(table, 0, size);
    DWORD count = 0;
    const std::unique_ptr<DWORD[]> values(config->get_param_values(type, count));
    if (values == nullptr || count == 0) MODULE_INTERNAL_ERROR("literals_data != nullptr");
    std::map<DWORD, DWORD> seen;
    for (DWORD k = 0; k < count; ++k) {
        const DWORD byte_val = values[k];
        // No byte value may appear twice. Together with the limit of 0xFF this makes a list of 256
        // values cover each byte once, so the mapping can be undone.
        if (seen.count(byte_val) != 0) MODULE_INTERNAL_ERROR("tmp_map.count(byte_val) == 0");
        if (byte_val > 0xFF) MODULE_INTERNAL_ERROR("byte_val <= MAXBYTE");
        if (byte_val >= bytes) MODULE_INTERNAL_ERROR("byte_val < bytes");
        seen[byte_val] = k;
        table[byte_val] = static_cast<BYTE>(k);
    }
    return count;
}

bool fbgen_group_interrupt_wait(FBGEN_DBLOCK* block)
{
    // Two sets of variants, each with its own switch that is on by default. The sets do not
    // overlap, so turning one switch off does not let its variants through by the other.
    MODULE_ASSERT(block != nullptr);
    const std::string v = block->get_druvel_variant();
    if (cfg_is_on("fbgen_enable_luf_avmm2_interrupt_wait", true) && (v == "15780" || v == "15781" || v == "16773"))
        return true;
    return cfg_is_on("fbgen_enable_moz_avmm2_interrupt_wait", true) && (v == "15770" || v == "15771");
}

// ---- user data ------------------------------------------------------------------------

namespace {

DWORD load_opcode(UINT type)
{
    switch (type) {
    case k_bram: return 0xA012;
    case k_xcvr: return 0xA016;
    case k_xcvr32p: return 0xA023;
    case k_xcvr56: return 0xA01E;
    case k_pcie: return 0xA01C;
    case k_eth: return 0xA021;
    default: MODULE_INTERNAL_ERROR("Unsupported GH NPCF Block Type");
    }
}

DWORD load_delay(UINT type)
{
    switch (type) {
    case k_bram: return knob("fbgen_usr_bram_load_dly", 4096);
    case k_xcvr: return knob("fbgen_usr_xcvr_load_dly", 4096);
    case k_xcvr32p: return knob("fbgen_usr_xcvr32p_load_dly", 4096);
    case k_xcvr56: return knob("fbgen_usr_xcvr56_load_dly", 4096);
    case k_pcie: return knob("fbgen_usr_pcie_load_dly", 4096);
    case k_eth: return knob("fbgen_usr_eth_load_dly", 4096);
    default: MODULE_INTERNAL_ERROR("Unsupported GH NPCF Block Type");
    }
}

DWORD chunk_delay(UINT type, const std::string& device)
{
    switch (type) {
    case k_bram: return knob("fbgen_usr_bram_chunk_dly", device == "rkv8" ? 15000 : 10000);
    // The defaults depend on the device and can exceed what one delay holds; write_user_chunks
    // splits them.
    case k_xcvr:
        return knob("fbgen_usr_xcvr_chunk_dly", device == "ghd1" || device == "ghd6" ? 26000 : device == "rkv8" ? 35000 : 12000);
    case k_xcvr32p: return knob("fbgen_usr_xcvr32p_chunk_dly", 35000);
    case k_pcie: return knob("fbgen_usr_pcie_chunk_dly", 10000);
    case k_eth: return knob("fbgen_usr_eth_chunk_dly", 10000);
    default: MODULE_INTERNAL_ERROR("Unsupported GH NPCF Block Type");
    }
}

}  // namespace

// Writes the loader command that announces the number of chunks, preceded for BRAM and XCVR blocks
// by a command of their own with its delays. It must come before write_user_chunks. Returns the
// bytes written, and compress treats 0 as a failure.
std::size_t FBGEN_MBLOCK_GROUP::write_user_preamble(DWORD thr_index, UINT type, FBGEN_STREAM_BUFFER& out, DWORD target,
                                                    FBGEN_DBLOCK* block)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    if (target != 0) MODULE_INTERNAL_ERROR("thr_data == 0");
    MODULE_ASSERT(block != nullptr);
    const std::size_t start = out.used();
    STREAM s{out, t.m_CompFrmHdrBlk.get(), t.m_CompFrmHdrBlk->get_block_size()};
    const DWORD opcode = load_opcode(type);
    if (type == k_bram || type == k_xcvr) {
        // The length is 1 word although two are written; the second is the padding to 8 bytes. The
        // load command further down really uses two words and needs none.
        s.header(0, 0, 0, 0, 1);
        out.put_word(type == k_bram ? 0xA014 : 0xA018);
        out.put_word(0);
        s.delay(1, 0, 0,
                type == k_bram ? knob("fbgen_usr_bram_preamble_dly", 200) : knob("fbgen_usr_xcvr_preamble_dly", 200));
        s.delay(0, 0, 0, 2);
    }
    const std::size_t chunks = block->get_chunks().size();
    if (chunks == 0) MODULE_INTERNAL_ERROR("chunks.size() > 0");
    s.header(0, 0, 0, 0, 2);
    out.put_word(opcode);
    out.put_word(static_cast<DWORD>(chunks));
    s.delay(1, 0, 0, load_delay(type));
    return out.used() - start;
}

std::size_t FBGEN_MBLOCK_GROUP::write_user_chunks(DWORD thr_index, UINT type, FBGEN_STREAM_BUFFER& out, DWORD,
                                                  FBGEN_DBLOCK* block)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    MODULE_ASSERT(block != nullptr);
    const std::size_t start = out.used();
    STREAM s{out, t.m_CompFrmHdrBlk.get(), t.m_CompFrmHdrBlk->get_block_size()};
    const std::vector<CHUNK_INFO> chunks = block->get_chunks();
    if (chunks.empty()) MODULE_INTERNAL_ERROR("chunks.size() > 0");
    std::vector<BYTE> frame;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const CHUNK_INFO& chunk = chunks[c];
        // A chunk must lie within the thread's frames. The sum is taken in 64 bits so that a large
        // start cannot wrap and pass.
        if (static_cast<std::uint64_t>(chunk.frame_start) + chunk.frame_num > t.m_DcThreadFrames)
            MODULE_INTERNAL_ERROR("(chunk->frame_start + chunk->frame_num) <= m_DcThreadFrames");
        if (chunk.frame_num > 1) t.m_fw_chunk = 1;
        // Chunks alternate between two target areas, and a chunk's frames lie 2048 apart: frame 2
        // of the second chunk gets the address 0x3800 + 0x1000 = 0x4800.
        const DWORD base = c % 2 == 0 ? 0 : 0x3800;
        for (DWORD j = 0; j < chunk.frame_num; ++j) {
            const DWORD f = chunk.frame_start + j;
            const DWORD size = block->get_frame_size(f);
            // Channel 3 marks the last frame of a chunk; the frames before it use 2.
            const DWORD channel = j + 1 == chunk.frame_num ? 3 : 2;
            // Counts the address word and the data, rounded up to whole words: 2048 data bytes
            // give 2055 / 4 = 513. The 2052 bytes are then padded with 4 zeros, as pad8 counts
            // from the address word.
            s.header(channel, t.m_frame_type, 0, 0, static_cast<DWORD>((static_cast<std::uint64_t>(size) + 7) / 4));
            const std::size_t from = out.used();
            out.put_word(base + j * 2048);
            frame.assign(size, 0);
            if (size > 0) block->get_frame_data(f, frame.data());
            out.put(frame.data(), frame.size());
            out.pad8(from);
        }
        // The wait goes between chunks, not after the last one. A delay of 35000 is written as
        // 16383, 16383 and 2234.
        if (c + 1 < chunks.size()) {
            DWORD d = chunk_delay(type, m_Gen->get_device_name());
            for (; d >= k_max_delay_piece; d -= k_max_delay_piece) s.delay(1, 0, 0, k_max_delay_piece);
            if (d > 0) s.delay(1, 0, 0, d);
        }
    }
    s.delay(0, 0, 0, 2);
    return out.used() - start;
}

// ---- partial reconfiguration inside the stream ---------------------------------------

namespace {

// Whether frame f of the position is requested: its bit in the frame
// bitmap. A block without a bitmap (not of a PR flow) sends every frame.
bool frame_requested(const FBGEN_DC_THREAD& t, DWORD pos, DWORD f)
{
    const std::vector<BYTE>& bitmap = t.m_frame_bitmap[pos];
    if (bitmap.empty()) return true;
    // Frame 10 is bit 2 of byte 1. A frame past the end of the bitmap counts as not requested.
    return f / 8 < bitmap.size() && (bitmap[f / 8] >> (f % 8) & 1) != 0;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

DWORD FBGEN_MBLOCK_GROUP::filler_delay(FBGEN_DBLOCK& block)
{
    // The generator's device name decides (a device data path practically
    // never starts with these letters).
    const std::string device = m_Gen->get_device_name();
    // The fixed value serves grouped blocks on other devices; ungrouped ones and "wv" or "tkm"
    // devices read their delay from the block. The knob overrides either, though the parameter
    // lookup has been made by then.
    DWORD fallback = 181;
    if (!m_grouped || starts_with(device, "wv") || starts_with(device, "tkm"))
        fallback = block.get_param_value("LSM_DELAY_WRITE",
                                         "CRAM_INTER_FRAME_DELAY_PR_SINGLE" + fbgen_group_lsm_suffix(m_Gen));
    return knob("fbgen_pr_interframe_delay_size_single", fallback);
}

// Called before each ERAM frame of a PR. If frame f starts a requested range, it first writes the
// delays and the range command; in either case it returns the frame's column, with k_last_column
// added when it is the last one requested in its row. Callers must separate that mark from the
// column.
DWORD FBGEN_MBLOCK_GROUP::write_eram_range_command(DWORD thr_index, FBGEN_STREAM_BUFFER& out, DWORD pos,
                                                   DWORD target, DWORD f)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    STREAM s{out, t.m_CompFrmHdrBlk.get(), t.m_CompFrmHdrBlk->get_block_size()};
    const DWORD C = t.m_eram_cols[pos];
    if (C == 0) MODULE_INTERNAL_ERROR("eram_cols > 0");
    const FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[pos];
    const auto it = ranges.find(f);
    // Ranges are keyed by their first frame, and the low 15 bits of the value are the last frame.
    // Bit 15 set, or the filler key, means that no command is written.
    if (f != PR_FILLER_KEY && it != ranges.end() && (it->second & 0x8000u) == 0) {
        // Later ranges of a position wait for the one before. The first range of a later position
        // waits longer, and the very first range of the stream does not wait.
        if (it != ranges.begin()) {
            s.delay(1, 0, 0, 256);
        } else if (pos > 0) {
            s.delay(1, 0, 0, 256);
            s.delay(0, 0, 1, 100);
        }
        const DWORD command_target = t.m_grouped ? target : 1;
        const DWORD first_column = f / C;
        // With C = 40, a range from frame 80 to 199 starts at 80 / 40 = 2 and spans 199 / 40 - 2 +
        // 1 = 3, so the second command word is 3 | 3 << 16. The start is sent counted from one.
        const DWORD columns = (it->second & 0x7FFFu) / C - first_column + 1;
        s.header(3, 0, 0, command_target, 3);
        out.put_word(k_eram_range_opcode);
        out.put_word((first_column + 1) | columns << 16);
        // The header announces 3 words; this fourth one fills the data up to 8 bytes.
        out.put_word(0);
        out.put_word(0);
        // Keeps just the flagged bit of the target, so the delay carries the sector flag but not
        // the block number.
        s.delay(1, 0, command_target & 2, 256);
    }
    DWORD column = f % C;
    const auto row = t.m_eram_row_col_map[pos].find(f / C);
    if (row != t.m_eram_row_col_map[pos].end() && row->second == column) column |= k_last_column;
    return column;
}

std::size_t FBGEN_MBLOCK_GROUP::write_cram_range_command(DWORD thr_index, FBGEN_STREAM_BUFFER& out, DWORD pos,
                                                         DWORD target, DWORD value, bool first)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    STREAM s{out, t.m_CompFrmHdrBlk.get(), t.m_CompFrmHdrBlk->get_block_size()};
    const std::size_t start = out.used();
    // The low 16 bits of the map value are the first frame of the range and must be a key of the
    // range map. For grouped threads bits 16 to 23 hold the number of rows the range is repeated
    // over.
    const DWORD a = value & 0xFFFF;
    const FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[pos];
    const auto it = ranges.find(a);
    MODULE_ASSERT(it != ranges.end());
    const DWORD length = (it->second & 0x7FFFu) - a + 1;
    const DWORD action = it->second >> 16 & 0x1F;
    const DWORD rows = t.m_grouped ? value >> 16 & 0xFF : 0;
    const DWORD delay = t.m_grouped ? knob("fbgen_pr_sparse_cmd_nop", 500) : 1280;
    const DWORD P = t.m_frames_per_row;
    MODULE_ASSERT(P > 0);
    const std::uint64_t frame_count = t.m_grouped ? std::uint64_t{length} * rows : length;
    // The count goes into the upper half of a command word, so more than 16 bits would lose its
    // top.
    if (frame_count > 0xFFFF) MODULE_INTERNAL_ERROR("frame_count <= 0xFFFF");

    // Any command but the position's first is preceded by a zero frame as long as the second DRAS
    // value. The header counts whole words and the data are padded to 8 bytes: 1056 bits are 33
    // words, but 136 bytes are written.
    if (!first) {
        auto* bl = t.m_DBlocksArray[pos];
        const DWORD dr1 = bl->get_param_value("DRAS", 1);
        MODULE_ASSERT(dr1 > 0);
        const std::uint64_t bytes = (std::uint64_t{dr1} + 63) / 64 * 8;
        s.header(1, 0, 0, target, static_cast<DWORD>(((std::uint64_t{dr1} + 7) / 8 + 3) / 4));
        out.zeros(static_cast<std::size_t>(bytes));
        s.delay(0, 0, target, delay);
    }
    s.header(2, 0, 0, target, 3);
    out.put_word(k_cram_range_opcode);
    // Start row counted from one, frame within the row, and frame count: a = 70 with P = 32 and 10
    // frames gives 3 | 6 << 8 | 10 << 16, or 0x000A0603.
    out.put_word((a / P + 1) | (a % P) << 8 | static_cast<DWORD>(frame_count) << 16);
    out.put_word(action | rows << 8 | (length | 0x4000) << 16);
    out.put_word(0);
    s.delay(0, 0, target, delay);
    return out.used() - start;
}

// ---- the stream -----------------------------------------------------------------------

bool FBGEN_MBLOCK_GROUP::compress(DWORD thr_index)
{
    // Writes the raw stream into a bounded buffer and passes it to deflate_stream. A thread
    // without blocks succeeds at once and keeps its fields as they are.
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    const DWORD n = static_cast<DWORD>(t.m_DBlocksArray.size());
    if (n == 0) return true;
    t.m_data.reset();
    t.m_data_size = 0;
    if (t.m_CompFrmHdrBlk == nullptr) MODULE_INTERNAL_ERROR("m_CompFrmHdrBlk != nullptr");
    const DWORD H = t.m_CompFrmHdrBlk->get_block_size();
    if (H == 0) MODULE_INTERNAL_ERROR("frame_hdr_size > 0");
    const DWORD F = t.m_DcThreadFrames;
    // Room for the raw data plus five headers and a word per frame and a fixed reserve. m_size is
    // read here as the raw size, and deflate_stream replaces it with the compressed one, so it has
    // to be set again before another run. A stream that outgrows this stops at the buffer's check.
    const std::uint64_t limit = static_cast<std::uint64_t>(t.m_size) + static_cast<std::uint64_t>(F) * (5ull * H + 4) + 4098;
    if (limit > std::numeric_limits<DWORD>::max()) MODULE_INTERNAL_ERROR("stream size exceeds 32 bits");
    FBGEN_STREAM_BUFFER out(static_cast<std::size_t>(limit));
    STREAM s{out, t.m_CompFrmHdrBlk.get(), H};

    // Targets of the positions and the least frame count.
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    // Called for its check: a generator without device information stops here, before anything is
    // written.
    device_info_of(*m_Gen);
    DWORD targets[VL_MAX_BLOCKS_PER_THREAD] = {};
    DWORD flag_values[VL_MAX_BLOCKS_PER_THREAD] = {};
    DWORD numbers[VL_MAX_BLOCKS_PER_THREAD] = {};
    DWORD least = 0;
    {
        DWORD plain = 0, flagged = 0;
        for (DWORD k = 0; k < n; ++k) {
            FBGEN_BLOCK* b = t.m_DBlocksArray[k];
            MODULE_ASSERT(b != nullptr);
            FBGEN_GEN* bgen = b->get_gen();
            const bool flag = bgen != nullptr && bgen->mblock() != nullptr && t.m_sector_flag_en &&
                              k < VL_MAX_BLOCKS_PER_THREAD && t.m_sector_flags[k] != 0;
            // Flagged and plain blocks are numbered separately, and bit 1 of the target marks the
            // flagged ones: flags 0, 1, 1 give numbers 0, 0, 1 and targets 0, 2, 3.
            const DWORD number = flag ? flagged++ : plain++;
            if (k < VL_MAX_BLOCKS_PER_THREAD) {
                numbers[k] = number;
                flag_values[k] = flag ? 2 : 0;
                targets[k] = number | flag_values[k];
            }
            const DWORD count = b->get_number_of_frames();
            // 0 stands for no count yet, so the first block's count is taken as it is; counts 12,
            // 8, 10 leave 8. write_frames uses it to tell when a pair has lost its shorter block.
            if (count <= least || least == 0) least = count;
        }
    }
    auto* last = dynamic_cast<FBGEN_DBLOCK*>(t.m_DBlocksArray[n - 1]);
    if (last == nullptr) MODULE_INTERNAL_ERROR("bl != nullptr");
    // The last block's type stands for the whole thread when the literal table, the S4 flag and
    // the kind of stream are chosen.
    const UINT last_type = last->block_type();

    // The literal table.
    std::vector<BYTE> literals;
    if (param.use_literal_codebook && m_Gen->get_tolvane_codebook_size(last_type) > 0) {
        auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(m_Gen->get_block("SECTOR_ARRAY", false));
        if (eblock == nullptr) MODULE_INTERNAL_ERROR("eblock != nullptr");
        literals.assign(256, 0);
        const DWORD count = fbgen_group_literal_table(literals.data(), 256, eblock->block_config(), last_type);
        // deflate_stream looks up arbitrary stream bytes in the table, so a shorter list would
        // leave some of them without a code of their own.
        if (count != 256) MODULE_INTERNAL_ERROR_F("Unsupported literals size (%d) != %d", static_cast<int>(count), 256);
    }

    s.s4 = param.s4_mode == 0 && last_type == k_cram && param.s4_4bit && (param.flags_2d & 8u) != 0 ? 1 : 0;

    // A BRAM block without frames goes the ordinary way, where the loop over no frames writes
    // nothing; the other user-data types must have frames.
    if ((last_type == k_bram && F != 0) || is_user_data_type(last_type)) {
        if (n != 1) MODULE_INTERNAL_ERROR("blk_count == 1");
        if (!is_gh_related_block(last_type)) MODULE_INTERNAL_ERROR("is_gh_related_block(block_type)");
        if (F == 0) MODULE_INTERNAL_ERROR("m_DcThreadFrames > 0");
        if (write_user_preamble(thr_index, last_type, out, 0, last) == 0) MODULE_INTERNAL_ERROR("data_size > 0");
        if (write_user_chunks(thr_index, last_type, out, 0, last) == 0) MODULE_INTERNAL_ERROR("data_size > 0");
    } else {
        write_frames(thr_index, out, s.s4, targets, flag_values, numbers, least);
    }
    return deflate_stream(thr_index, out, literals);
}

// Walks the thread's F frame slots. Each slot is turned into a block position and a frame number,
// then channel and target are chosen, the frame is written and its delays follow. The choices are
// made in rising precedence: the mode's rules, then the block type's, then a command frame, so
// moving one of these steps changes which one wins.
void FBGEN_MBLOCK_GROUP::write_frames(DWORD thr_index, FBGEN_STREAM_BUFFER& out, DWORD s4_flag, const DWORD* targets,
                                      const DWORD* flag_values, const DWORD* numbers, DWORD least)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    STREAM s{out, t.m_CompFrmHdrBlk.get(), t.m_CompFrmHdrBlk->get_block_size(), s4_flag};
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const int mode = param.stream_mode;
    const bool class_a = mode_class_a(mode), class_b = mode_class_b(mode), class_c = mode_class_c(mode);
    const int pr_mode = param.group_variant;
    const DWORD n = static_cast<DWORD>(t.m_DBlocksArray.size());
    const DWORD F = t.m_DcThreadFrames;
    const UINT die = device_info_of(*m_Gen)->get_device_type();
    auto* first = dynamic_cast<FBGEN_DBLOCK*>(t.m_DBlocksArray[0]);
    if (first == nullptr) MODULE_INTERNAL_ERROR("bl != nullptr");
    const bool fw_split = is_fw_type(first->block_type()) && mode == 2;
    if (fw_split && n != 2) MODULE_INTERNAL_ERROR("blk_count == 2");
    if (t.m_eram_pair != 0 && n != 2) MODULE_INTERNAL_ERROR("blk_count == 2");
    // Interleaving pairs blocks only when there are two to pair.
    const DWORD w = first->block_type() == k_eram && t.m_grouped && t.m_interleave_en && n >= 2 ? 2 : n;
    // Slots of one interleaved set of w blocks. Grouped ERAM is interleaved in pairs; otherwise w
    // is n and there is one set holding all F slots.
    const DWORD G = F / (n / w);
    const DWORD E = first->get_number_of_frames();
    const bool P = t.m_interleave_en && t.m_MBlocksArray.size() >= 2;
    DWORD plain_frames = 0, paired_frames = 0;
    DWORD commands[VL_MAX_BLOCKS_PER_THREAD] = {};  // CRAM range commands written per position
    std::vector<BYTE> data;

    for (DWORD i = 0; i < F; ++i) {
        DWORD pos = 0, f = 0;
        if (fw_split) {
            if (E == 0) break;
            pos = i / E;
            f = i % E;
        } else if (t.m_interleave_en) {
            // With four ERAM blocks in pairs and F = 400, G is 200: slot 203 is position 2 * 1 + 1
            // = 3 and frame 3 / 2 = 1.
            pos = w * (i / G) + (i % w);
            f = (i % G) / w;
        } else {
            // Without interleaving the blocks follow one another: 3 blocks and 30 frames make 10
            // each, so slot 25 is frame 5 of position 2.
            const DWORD per = G / n;
            if (per == 0) break;
            pos = i / per;
            f = i % per;
        }
        if (pos >= n || pos >= VL_MAX_BLOCKS_PER_THREAD) continue;
        DWORD h = targets[pos];
        if (t.m_eram_pair != 0) h *= 2;
        auto* bl = dynamic_cast<FBGEN_DBLOCK*>(t.m_DBlocksArray[pos]);
        if (bl == nullptr) MODULE_INTERNAL_ERROR("bl != nullptr");
        const UINT type = bl->block_type();
        // Sparse PR of a CRAM block: the slot's interleave-map value.
        DWORD v = 0;
        const bool sparse_cram = pr_mode == 2 && type == k_cram;
        if (sparse_cram) {
            // A slot that is missing from the map or marked as skipped writes nothing, not even a
            // delay. A plain value is the number of the frame to send in place of f; commands and
            // fillers are dealt with further down.
            const auto it = t.m_InterleaveMap[pos].find(f);
            if (it == t.m_InterleaveMap[pos].end() || (it->second & PR_SPARSE_SKIP_FLAG) != 0) continue;
            v = it->second;
            if ((v & (PR_SPARSE_CMD_FLAG | PR_SPARSE_FILLER_FLAG)) == 0) f = v;
        }
        const DWORD size = bl->get_frame_size(f);
        const DWORD frames = bl->get_number_of_frames();
        DWORD fw_frames = 0;
        if (class_a && pos == 0) {
            fw_frames = frames;
            if (fw_frames == 0) MODULE_INTERNAL_ERROR("druvel_fw_frames > 0");
        }

        // Channel rules.
        DWORD ch = t.m_frame_channel;
        DWORD target = h;
        DWORD s4 = s.s4;
        // Mode 15 keeps the thread's channel and the block's target. The other modes start from
        // channel 0 and treat the first two positions specially.
        if (mode != 15) {
            ch = 0;
            if (pos == 1) {
                ch = 1;
                target = 0;
                // The delay separates position 1's first frame from what was written before it, so
                // it has to precede the frame's header.
                if (f == 0 && !class_b) s.delay(0, s.s4, 0, 4);
            }
            if (pos == 0) {
                bool skip_next = false;
                // Modes 3 and 4 mark the last frame of position 0 with channel 2, and mode 3 the
                // one before it as well.
                if (class_a && !class_c) {
                    if (f + 1 == fw_frames) ch = 2;
                    if (!class_b && f + 2 == fw_frames) ch = 2;
                }
                // Modes 6 and 7 mark the odd frames ahead of the last two: with 8 frames these are
                // 1, 3 and 5.
                if (class_c && fw_frames >= 2 && f < fw_frames - 2 && f % 2 == 1) ch = 2;
                if (!class_b && f == 0) {
                    ch = class_a ? 2 : 3;
                    skip_next = !class_a;
                }
                if (!skip_next && !class_b && f == 1) ch = 2;
                if (!class_b && (f == 1 || f == 2)) s.delay(0, s.s4, 1, 1024);
            }
        }

        // Type overrides.
        DWORD ext = 0;
        DWORD frame_type = t.m_frame_type;
        if (type == k_bbus) {
            // The lane follows the slot number, so it cycles through the blocks: with 8 blocks
            // slot 13 is lane 13 & 7 = 5, which is channel 1 with target bit 0 set.
            const DWORD lane = (std::min<DWORD>(n, 8) - 1) & i;
            ch = lane % 4;
            target = flag_values[pos] | ((lane >> 2) & 1);
            s4 = 0;
        } else if ((type == k_io_vamm && f == 248) || (type == k_io_ahb && f == 7)) {
            ch = 1;
        } else if (type == k_regscan) {
            // Uses the block's number among its own kind, flagged or plain, rather than its
            // position: number 6 is channel 2 with target bit 0 set.
            const DWORD k = numbers[pos];
            ch = k % 4;
            target = flag_values[pos] | ((k >> 2) & 1);
            s4 = 0;
        } else if (type == k_hvio_bbus && frames > 0 && f + 1 == frames) {
            ch = 1;
        } else if (type == k_eram && t.m_grouped) {
            const DWORD cols = bl->get_param_value("ERAM_COL_COUNT", 0);
            const DWORD per_block = bl->get_param_value("ERAM_COLS_PER_BLOCK", 0);
            if (!(cols > 0 && per_block > 0)) MODULE_INTERNAL_ERROR("col_count > 0 && bits_per_col > 0");
            const DWORD C = cols / per_block;
            if (C == 0) MODULE_INTERNAL_ERROR("col_count > 0 && bits_per_col > 0");
            DWORD column = f % C;
            ch = column == C - 1 ? 1 : 0;
            if (pr_mode != 0) {
                // In a PR the row's last requested column need not be C - 1, so the mark in the
                // return value replaces the test above. The call may also write a range command,
                // which has to stand before this frame's header.
                const DWORD out_column = write_eram_range_command(thr_index, out, pos, h, f);
                column = out_column & 0xFF;
                ch = (out_column & k_last_column) != 0 ? 1 : 0;
            }
            ext = column + 5 - bl->get_param_value("DRAS_ERAM", 1) / per_block;
        } else if (type == k_eram && pr_mode != 0) {
            frame_type = 0;
            const DWORD out_column = write_eram_range_command(thr_index, out, pos, h, f);
            // The last requested column is sent 3 higher, and the sum is split into two channel
            // bits and a target bit: column 3 gives channel 3 and target 0, but as the last column
            // it becomes 6, channel 2 and target 1.
            const DWORD value = (out_column & 0xFF) + ((out_column & k_last_column) != 0 ? 3 : 0);
            ch = value % 4;
            target = (value >> 2) & 1;
        }

        // Sparse PR of a CRAM block: a command or a filler takes the slot.
        if (sparse_cram && (v & PR_SPARSE_CMD_FLAG) != 0) {
            // The counter is kept per position, so each block's first command goes without the
            // zero frame that separates later ones. Like a filler, a command skips the frame and
            // its delays.
            if (write_cram_range_command(thr_index, out, pos, h, v, commands[pos]++ == 0) == 0)
                MODULE_INTERNAL_ERROR("cmd_size > 0");
            continue;
        }
        if (sparse_cram && (v & PR_SPARSE_FILLER_FLAG) != 0) {
            s.delay(0, 0, h, filler_delay(*bl));
            continue;
        }

        // The frame.
        bool wait = false, paired = false;
        // An empty or unrequested frame sends no header or data, but the code below still runs, so
        // it is counted and its delays are written.
        if (size > 0 && (pr_mode == 0 || frame_requested(t, pos, f))) {
            const FBGEN_FRAME* frame = bl->get_frame_at(f);
            // A frame with a command overrides the channel chosen so far; its interrupt mark
            // decides below whether the longer wait is added.
            if (frame != nullptr && frame->m_command != 0) {
                ch = 2;
                wait = true;
                paired = frame->m_interrupt_wait != 0;
            }
            // The length is that of the full frame in words, 13 bytes giving 4, even when the 2D
            // branch below sends fewer bytes.
            s.header(ch, frame_type, s4, target, static_cast<DWORD>((static_cast<std::uint64_t>(size) + 3) / 4), ext);
            data.assign(size, 0);
            if (param.flags_2d != 0 && bl->get_2d_engine() != nullptr) {
                // Only the byte ranges the 2D decompressor does not rebuild
                // (never more than the frame's data).
                const DWORD sent = bl->get_frame_2d_segments(f, data.data());
                s.out.put(data.data(), sent);
            } else {
                bl->get_frame_data(f, data.data());
                // Marked after the header, so that pad8 rounds the frame data alone.
                const std::size_t from = s.out.used();
                s.out.put(data.data(), data.size());
                s.out.pad8(from);
            }
        }
        if (!wait) ++plain_frames;
        if (paired) ++paired_frames;

        // Delays after the frame.
        if (type == k_eram && pr_mode == 0 && die == k_die_vl7) s.delay(0, s.s4, 1, 100);
        // Written once per round, after the last position, so the whole set of blocks shares it. A
        // knob value of 0 selects the delay of 100.
        if (type == k_bbus && pos + 1 == n) {
            const DWORD d = knob("fbgen_vl_bbus_iph_dly", 0);
            s.delay(0, s.s4, 1, d != 0 ? d : 100);
            s.header(16, 3, 0, 0, 4);
        }
        if (type == k_io_csr || type == k_io_bbus) s.delay(0, s.s4, 0, 200);
        // Covers the frames of position 0 up to the last but one. Mode 3 leaves out frame 0 as
        // well; modes 4, 6 and 7 include it.
        const bool fw_wait = class_a && pos == 0 && fw_frames > 0 && f + 1 < fw_frames && (f != 0 || class_b);
        if (type == k_druvel_csr || type == k_ehip_avmm || type == k_hip_avmm || type == k_avmm2 ||
            type == k_hnoc_avmm || type == k_hnoc_axi4lite || fw_wait) {
            if (f < frames) {
                // The later tests win: AVMM2 raises the wait to 15360, and an odd frame in modes 6
                // and 7 brings any of them down to 1024.
                DWORD W = type == k_hnoc_avmm || type == k_hnoc_axi4lite ? 1024 : 4048;
                if (type == k_avmm2) W = 15360;
                if (class_c && f % 2 == 1) W = 1024;
                if (type == k_avmm2 && fbgen_group_interrupt_wait(bl)) {
                    if (wait && !paired) s.delay(0, s.s4, 1, knob("fbgen_moz_nop_delay_size", 1024));
                    // When two sectors are interleaved, one delay serves a pair of frames and is
                    // written after every second one. From frame least on the shorter block has
                    // run out, so each frame gets its own delay again.
                    if (!wait && (!P || plain_frames % 2 == 0 || f >= least))
                        s.delay(0, s.s4, 1, knob("fbgen_moz_nop_delay_size", 1024));
                    // Interrupt waits are shared in the same way but have their own counter,
                    // because command frames with a wait do not count as plain frames.
                    if (paired && (!P || paired_frames % 2 == 0 || f >= least)) {
                        s.delay(0, s.s4, 1, 1024);
                        s.delay(0, s.s4, 0, knob("fbgen_intr_wait_size", W));
                    }
                } else if (wait && class_b) {
                    s.delay(0, s.s4, 1, 1024);
                    if (paired) s.delay(0, s.s4, 0, W);
                } else {
                    s.delay(0, s.s4, 1, W);
                }
            }
        }
        // These frames get a short delay on target 1 and then the long, adjustable one on target
        // 0, in addition to any delay written above.
        if ((mode == 14 || type == k_xcvr_avmm) && f < frames) {
            s.delay(0, s.s4, 1, 1024);
            s.delay(0, s.s4, 0, knob("fbgen_cssm_avmm_delay_size", 15360));
        }
        if (pos == 0 && class_c && fw_frames >= 1 && f % 2 == 1 && f < fw_frames - 1) s.delay(0, s.s4, 0, 4);
        if (class_a && !class_b && pos == 0 && fw_frames > 0 && f + 1 == fw_frames) s.delay(0, s.s4, 1, 1000);
        if (type == k_aib_csr) s.delay(0, s.s4, 1, 1000);
        if (type == k_uib_csr || type == k_uib_bbus || type == k_dib_bbus) s.delay(0, s.s4, 0, 1024);
        if (type == k_uib_mmr) s.delay(0, s.s4, 0, knob("fbgen_uibmmr_dly", 1024));
    }
}

bool FBGEN_MBLOCK_GROUP::deflate_stream(DWORD thr_index, FBGEN_STREAM_BUFFER& out, const std::vector<BYTE>& literals)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const std::uint64_t used = out.used();
    // A fifth more than the input plus 16, so 10000 bytes get 12016. The 8 bytes allocated beyond
    // that are not offered to zlib and stay zero; they are the tail that m_size counts after the
    // compressed data.
    const std::uint64_t room = used * 12 / 10 + 16;
    if (room + 8 > std::numeric_limits<DWORD>::max()) MODULE_INTERNAL_ERROR("stream size exceeds 32 bits");
    std::unique_ptr<BYTE[]> compressed(new BYTE[room + 8]());
    msg_local_vdebug(FW_MODULE_TAG, 5, "zlib_version: %s\n", zlib_get_version());

    z_stream stream{};
    const int level = param.store_uncompressed ? 0 : 9;
    // Negative window bits select raw deflate without header or checksum, with an 8 KiB window;
    // strategy 4 forces the fixed Huffman codes. Level 0 stores the data uncompressed.
    int err = zlib_deflateInit2(&stream, level, 8, -13, 8, 4);
    if (err != 0) {
        fbgen_util_error("zlib_deflateInit2() failed with error: %d", err);
        return false;
    }
    // Maps the finished stream in place, frame headers included, so it must come after the last
    // write and before zlib reads the buffer.
    if (!literals.empty()) {
        BYTE* bytes = out.data();
        for (std::size_t k = 0; k < out.limit(); ++k) bytes[k] = literals[bytes[k]];
    }
    stream.next_in = out.data();
    stream.avail_in = static_cast<uInt>(used);
    stream.next_out = compressed.get();
    stream.avail_out = static_cast<uInt>(room);
    bool ok = true;
    err = zlib_deflate(&stream, 0);
    if (err != 0) {
        fbgen_util_error("zlib_deflate() failed with error: %d", err);
        ok = false;
    }
    if (ok) {
        // The first call passes the input without flushing; this one finishes the stream and must
        // report its end. Any other result, such as running out of output room, is an internal
        // error.
        err = zlib_deflate(&stream, 4);
        if (err != 1) MODULE_INTERNAL_ERROR("err == ZLIB_STREAM_END");
    }
    const DWORD produced = static_cast<DWORD>(stream.total_out);
    // Runs after a failed deflate too, because it frees zlib's state. Its own result then no
    // longer matters, as the first error has been reported.
    err = zlib_deflateEnd(&stream);
    if (err != 0 && ok) {
        fbgen_util_error("zlib_deflateEnd() failed with error: %d", err);
        ok = false;
    }
    if (!ok) return false;
    // The thread takes the buffer only on success; after a failure m_data stays empty, as compress
    // cleared it. m_size is 8 more than the data size, the bound get_group_data applies when it
    // copies pages.
    t.m_data = std::move(compressed);
    t.m_data_size = produced;
    t.m_size = produced + 8;
    return true;
}
