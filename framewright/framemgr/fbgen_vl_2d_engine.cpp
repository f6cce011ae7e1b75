/*
 * Works out how each row of a block's frames divides into IP slices, finds slices that are all
 * zero, equal to a library or better stored as an XOR difference, and records a code for each. The
 * constructor fixes the geometry and tables; hash_block_ips then fills m_FullHashInfo, one entry
 * per row and slice, which library selection, marking and prediction share. Library and prediction
 * steps pass over slices that already have a code, so the order of the calls decides which method
 * wins. The predictions rewrite frame bytes in place, and build_prediction_map comes last because
 * it turns the final codes into the table and segment list.
 */
#include "framewright/framemgr/fbgen_vl_2d_engine.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>

// Bytes of a slice in one frame, indexed by IP type. init_ip_sizes compares the block's own
// lengths with these, and in the v1 layout takes entry 14 from here instead of from the block.
const DWORD FBGEN_VL_2D_ENGINE::s_ip_sizes[VL_IP_TYPE_TOTAL_CNT] = {6,  6, 12, 12, 12, 12, 12, 2,   12,
                                                                    5,  1, 2,  2,  3,  4,  0,  2560};
const DWORD FBGEN_VL_2D_ENGINE::s_ip_s4_sizes[VL_IP_TYPE_TOTAL_CNT] = {8, 8, 16, 16, 24, 16, 24, 8,   16,
                                                                       8, 8, 8,  8,  8,  8,  0,  2560};
// Byte classes of types 0 to 3, packed two bits per pair of bytes. init_byte_classes picks one of
// these four tables by layout and four-bit mode, and byte_class unpacks it.
const DWORD FBGEN_VL_2D_ENGINE::s_ip_byte_classes[4] = {1, 1, 0, 0};
const DWORD FBGEN_VL_2D_ENGINE::s_ip_byte_classes_4bit[4] = {165, 165, 23130, 23130};
const DWORD FBGEN_VL_2D_ENGINE::s_ip_byte_classes_v1[4] = {96, 9, 2304, 144};
const DWORD FBGEN_VL_2D_ENGINE::s_ip_byte_classes_v1_4bit[4] = {384, 9, 9216, 144};

namespace {

constexpr DWORD k_hash_polynomial = 0x88010000u;
// An entry of m_FullHashInfo holds the hash in bits 0 to 31, the IP type in bits 32 to 39 and the
// code from bit 40 up. An entry below this value therefore has no code yet, and code 1 marks an
// all-zero slice.
constexpr std::uint64_t k_code_one = std::uint64_t(1) << 40;
constexpr std::uint64_t k_hash_and_type = k_code_one - 1;

// The die types whose S4 mode 1 means two-bit codes.
bool two_bit_die(UINT device_type)
{
    return device_type == NPCF_DEVICE_VL_MINICHIP || device_type == NPCF_DEVICE_VL_MINIMINICHIP ||
           device_type == NPCF_DEVICE_VL5;
}
// The device type reaches two_bit_die as a plain integer, so a renumbered constant would silently
// change the four-bit rule. This stops the build instead.
static_assert(NPCF_DEVICE_VL_MINICHIP == 41 && NPCF_DEVICE_VL_MINIMINICHIP == 53 && NPCF_DEVICE_VL5 == 63);

// Rounds up to a whole multiple, so 13 with multiple 8 gives 20 / 8 * 8 = 16. The multiple must
// not be 0, and a value close to the DWORD maximum would wrap.
DWORD round_up(DWORD value, DWORD multiple) { return (value + multiple - 1) / multiple * multiple; }

// Types whose hashes are counted as library candidates. The type is unsigned, so the first test
// covers exactly 0 to 3.
bool library_type(DWORD type) { return type <= 3 || type == FBGEN_VL_2D_ENGINE::VL_IP_TYPE_ERAM; }

// Adds to a map entry (made at 0). Not map::operator[], whose use of
// std::piecewise_construct puts a unique symbol into the library, which
// then stays loaded after dlclose.
template <class MAP, class V>
void add_to(MAP& map, DWORD key, V value)
{
    // insert leaves an existing entry alone and returns it, so one statement serves both the first
    // and later additions for a key.
    map.insert({key, 0}).first->second += value;
}

// An m_IpList entry packs the slice's byte size into the low 16 bits and its IP type into bits 16
// to 23.
DWORD entry_size(DWORD entry) { return entry & 0xFFFFu; }
DWORD entry_type(DWORD entry) { return entry >> 16 & 0xFFu; }

}  // namespace

// ---- construction ------------------------------------------------------------------

FBGEN_VL_2D_ENGINE::FBGEN_VL_2D_ENGINE(FBGEN_DBLOCK* block, bool cram) : m_blk(block), m_cram(cram)
{
    // Provisional value: init_ip_list sets the factor again once the S4 mode is known.
    m_size_factor = cram ? 2 : 1;
    // Without a block or generator the engine stays empty. The set-up tables then have no bytes,
    // and the copy functions return 0.
    if (block == nullptr || block->get_gen() == nullptr) return;
    FBGEN_GEN* gen = block->get_gen();

    DWORD arg_size = block->get_arg_size("BROW_SIZE");
    MODULE_ASSERT(arg_size > 0);
    const DWORD num_rows = block->get_arg_value("BROW_SIZE", 0, 0);
    MODULE_ASSERT(num_rows > 0);
    arg_size = block->get_arg_size("BROW_FRAME_SIZE");
    MODULE_ASSERT(arg_size > 0);
    const DWORD frames_per_row = block->get_arg_value("BROW_FRAME_SIZE", 0, 0);
    MODULE_ASSERT(frames_per_row > 0);
    m_NumRows = num_rows;
    m_IpHeight = frames_per_row;
    m_layout_v1 = gen->get_mgr_param()->layout_variant == 1 ? 1 : 0;
    if (!cram) {
        const DWORD eram_bit_per_col = block->get_param_value("ERAM_COLS_PER_BLOCK", DWORD(0));
        MODULE_ASSERT(eram_bit_per_col > 0);
        const DWORD eram_cols = block->get_param_value("ERAM_COL_COUNT", DWORD(0)) / eram_bit_per_col;
        MODULE_ASSERT(eram_cols > 0);
        // For ERAM each column counts as its own set of rows, so 4 rows in 8 columns give 32. The
        // product is formed in 64 bits so that an overflow is caught before it is narrowed.
        const std::uint64_t rows = std::uint64_t(m_NumRows) * eram_cols;
        if (rows > 0xFFFFFFFFu) MODULE_INTERNAL_ERROR_F("2D engine: %lu ERAM rows are too many", (unsigned long)rows);
        m_NumRows = static_cast<DWORD>(rows);
    }
    // The order matters. init_ip_list needs the sizes and decides m_four_bit and
    // m_SetupTableLength, init_byte_classes needs m_four_bit, and init_setup_tables needs the list
    // and the table length.
    init_ip_sizes();
    init_ip_list();
    init_byte_classes();
    init_setup_tables();
}

// Destruction does not undo the engine's registration with its block; detach_block does that and
// has to be called while both still exist.
FBGEN_VL_2D_ENGINE::~FBGEN_VL_2D_ENGINE() = default;

// Reads a two-dimensional argument by a flat index: with width 4, index 6 is row 1, column 2.
DWORD FBGEN_VL_2D_ENGINE::arg_value(const char* name, DWORD i)
{
    const DWORD width = m_blk->get_arg_width(name);
    MODULE_ASSERT(width > 0);
    return m_blk->get_arg_value(name, i / width, i % width);
}

void FBGEN_VL_2D_ENGINE::init_ip_sizes()
{
    MODULE_ASSERT(m_blk != NULL);
    DWORD arg_size = m_blk->get_arg_size("DC_IP_LENGTH");
    MODULE_ASSERT(arg_size == VL_IP_TYPE_TOTAL_CNT);
    arg_size = m_blk->get_arg_size("DC_S4_IP_LENGTH");
    MODULE_ASSERT(arg_size == VL_IP_TYPE_TOTAL_CNT);
    for (DWORD i = 0; i < VL_IP_TYPE_TOTAL_CNT; ++i) {
        // The arguments give lengths in bits, while the engine counts in bytes: 96 bits become 12.
        m_ip_sizes[i] = arg_value("DC_IP_LENGTH", i) / 8;
        m_ip_s4_sizes[i] = arg_value("DC_S4_IP_LENGTH", i) / 8;
    }
    if (m_layout_v1) {
        m_ip_sizes[14] = s_ip_sizes[14];
        m_ip_s4_sizes[14] = s_ip_s4_sizes[14];
    } else if (m_cram) {
        // The block's lengths have to agree with the built-in tables for the types this kind of
        // block uses, so data with other slice sizes is caught here and not during prediction.
        for (int i = 0; i < VL_IP_TYPE_MAX; ++i) {
            MODULE_ASSERT(m_ip_sizes[i] == s_ip_sizes[i]);
            MODULE_ASSERT(m_ip_s4_sizes[i] == s_ip_s4_sizes[i]);
        }
    } else {
        const int i = VL_IP_TYPE_ERAM;
        MODULE_ASSERT(m_ip_sizes[i] == s_ip_sizes[i]);
        MODULE_ASSERT(m_ip_s4_sizes[i] == s_ip_s4_sizes[i]);
    }
}

DWORD FBGEN_VL_2D_ENGINE::slice_size_of(DWORD ip_type) const
{
    // The four-bit sizes are used as they stand, whereas the others are scaled: a 12-byte length
    // with factor 2 gives a 24-byte slice. Valid once init_ip_list has set m_four_bit and
    // m_size_factor.
    return m_four_bit ? m_ip_s4_sizes[ip_type] : m_ip_sizes[ip_type] * m_size_factor;
}

void FBGEN_VL_2D_ENGINE::init_ip_list()
{
    FBGEN_GEN* gen = m_blk->get_gen();
    MODULE_ASSERT(gen != NULL);
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    const NPCF_DEVICE_INFO* device_info = device_pcf->get_device_info();
    MODULE_ASSERT(device_info != NULL);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();

    // The device type of the four-bit rule is the top-level one, which the
    // host (or, for a sector, the sector grid) passes as the third word.
    m_four_bit = param.s4_mode == 3 || (param.s4_mode == 1 && !two_bit_die(device_info->device_value));
    // Slices double in size only in a cram block with an S4 mode that is not four-bit. Four-bit
    // mode therefore implies factor 1, which get_lib_size relies on.
    m_size_factor = param.s4_mode != 0 && m_cram && !m_four_bit ? 2 : 1;
    m_lib_align = param.s4_4bit ? 1 : 0;
    // Stays 0 unless this is a cram block with S4 mode 0 and s4_4bit set. Bit 0x20 set means the
    // bit count leaves a remainder of at least 32 when divided by 64, and the row then gets a
    // 32-bit pad slice.
    const DWORD dr0_bits = m_cram && param.s4_mode == 0 && param.s4_4bit ? m_blk->get_param_value("DRAS", DWORD(0)) : 0;
    const bool dr0_pad = (dr0_bits & 0x20u) != 0;

    const DWORD arg_width = m_blk->get_arg_width("IP_INFO");
    MODULE_ASSERT(arg_width > 0);
    const DWORD ip_count = m_blk->get_arg_size("IP_INFO") / arg_width;
    MODULE_ASSERT(ip_count > 0);

    // IP type to (replacing types << 4 | their count); 64 bits so that all
    // fifteen nibbles a count can name are read without an overlong shift.
    std::map<DWORD, std::uint64_t> dc_types;
    const DWORD map_size = m_blk->get_arg_size("S4_TO_DC_IP_TYPE");
    if (map_size > 0) {
        const DWORD width = m_blk->get_arg_width("S4_TO_DC_IP_TYPE");
        if (width == 0) MODULE_INTERNAL_ERROR("NPCF_ARGUMENT_S4_TO_DC_IP_TYPE width must be larger than 0");
        // Column 0 is the type to replace, column 1 the replacing types at one nibble each, and
        // column 3 their count. Types 0x32 with count 2 are stored as 0x322.
        for (DWORD i = 0; i < map_size / width; ++i) {
            const DWORD type = m_blk->get_arg_value("S4_TO_DC_IP_TYPE", i, 0);
            dc_types.erase(type);  // a later entry of the same type replaces an earlier one
            add_to(dc_types, type,
                   std::uint64_t(m_blk->get_arg_value("S4_TO_DC_IP_TYPE", i, 1)) << 4 |
                       m_blk->get_arg_value("S4_TO_DC_IP_TYPE", i, 3));
        }
    }

    std::uint64_t total_bits = 0;
    DWORD appended = 0;
    auto append = [&](DWORD type) {
        if (type >= VL_IP_TYPE_TOTAL_CNT)
            MODULE_INTERNAL_ERROR_F("2D engine: IP type %d is beyond the %d IP types", type, VL_IP_TYPE_TOTAL_CNT);
        // The type has been range-checked by now, since it indexes the size arrays. A size above
        // 65535 would run into the type bits of the packed entry.
        const DWORD size = slice_size_of(type);
        if (size > 0xFFFFu) MODULE_INTERNAL_ERROR_F("2D engine: IP slice of %d bytes is beyond 65535", size);
        m_IpList.push_back(size | type << 16);
        total_bits += std::uint64_t(size) * 8;
    };
    for (DWORD i = 0; i < ip_count; ++i) {
        const DWORD t = m_blk->get_arg_value("IP_INFO", i, 0);
        if (map_size > 0) {
            auto it = dc_types.find(t);
            const std::uint64_t entry = it != dc_types.end() ? it->second : 0;
            // A type that has no mapping reads as entry 0 and so as count 0, which the assertion
            // rejects.
            const DWORD dc_ip_cnt = static_cast<DWORD>(entry & 0xF);
            MODULE_ASSERT(dc_ip_cnt > 0);
            for (DWORD j = 0; j < dc_ip_cnt; ++j) {
                // Replacing types are taken from the lowest nibble up: entry 0x322 appends type 2
                // and then type 3.
                append(static_cast<DWORD>(entry >> (4 + 4 * j) & 0xF));
                ++appended;
            }
        } else {
            append(t);
            ++appended;
        }
        // The pad goes in exactly where the slices so far add up to dr0_bits, so that boundary
        // must fall between two IP_INFO entries. If no running total equals it, no pad is added
        // although m_NumBlocks counts one.
        if (dr0_pad && total_bits == dr0_bits) {
            m_IpList.push_back(4 | 14u << 16);
            // Counting the pad moves the total past dr0_bits, so the test above cannot succeed a
            // second time.
            total_bits += 32;
        }
    }

    // m_NumBlocks is the stride of m_FullHashInfo and has to equal the length of m_IpList;
    // hash_block_ips checks this after filling the entries.
    const DWORD n = m_layout_v1 && m_cram ? appended : ip_count;
    m_NumBlocks = n + (dr0_pad ? 1 : 0);
    // One nibble per slice plus one spare, rounded up to 64-bit words and given in bytes. For n =
    // 15, (60 + 67) / 64 = 1 word or 8 bytes; for n = 16, 131 / 64 = 2 words or 16 bytes.
    m_SetupTableLength = m_cram ? 8 * ((4 * n + 67) / 64) : 0;

    m_IpOffsets.clear();
    DWORD offset = 0;
    // Slices lie back to back in a frame, so sizes 12, 6 and 4 get offsets 0, 12 and 18, and
    // m_RowBytes becomes 22.
    for (DWORD entry : m_IpList) {
        m_IpOffsets.push_back(offset);
        offset += entry_size(entry);
    }
    m_RowBytes = offset;

    if (FBGEN_MBLOCK* sector = gen->mblock()) {
        m_sector_x = sector->x();
        m_sector_y = sector->y();
    }
}

void FBGEN_VL_2D_ENGINE::init_byte_classes()
{
    const DWORD* table = m_layout_v1 ? (m_four_bit ? s_ip_byte_classes_v1_4bit : s_ip_byte_classes_v1)
                                     : (m_four_bit ? s_ip_byte_classes_4bit : s_ip_byte_classes);
    std::copy(table, table + 4, m_ByteClasses);
}

void FBGEN_VL_2D_ENGINE::init_setup_tables()
{
    m_BStruct.assign(64, 0);
    // Each type gets one 32-bit word: type + 1 in the low 4 bits, the slice size in bits from bit
    // 4, and the frames per row from bit 16. Type 2 with 12 bytes and 18 frames gives 3 | 96 << 4
    // | 18 << 16 = 0x120603. A size of 4096 bits or more would run into the frame count.
    for (DWORD i = 0; i < VL_IP_TYPE_MAX; ++i)
        fbgen_put_le32((i + 1) | (8 * slice_size_of(i)) << 4 | m_IpHeight << 16, &m_BStruct[4 * i]);

    m_FrameStruct.assign(m_SetupTableLength, 0);
    if (m_cram) {
        // The table holds one nibble more than the IP count, for the pad.
        if (m_IpList.size() > 2 * std::size_t(m_SetupTableLength))
            MODULE_INTERNAL_ERROR_F("2D engine: %d IP slices do not fit the set-up table of %d bytes",
                                    DWORD(m_IpList.size()), m_SetupTableLength);
        // Two slices share a byte, the even one in the low nibble. Types are stored plus 1 so that
        // 0 means an empty place: types 0 and 2 in the first two slices give byte 0x31.
        for (std::size_t k = 0; k < m_IpList.size(); ++k)
            m_FrameStruct[k / 2] |= static_cast<BYTE>(((entry_type(m_IpList[k]) + 1) & 0xF) << (4 * (k & 1)));
    }

    // The code table grows with the row count, a single value of the data:
    // a block has at least one frame per row.
    const DWORD frames = m_blk->get_number_of_frames();
    if (m_NumRows > frames)
        MODULE_INTERNAL_ERROR_F("2D engine: BROW_SIZE gives %d rows, more than the block's %d frames", m_NumRows,
                                frames);
    // A cram block has one table of m_SetupTableLength bytes for each row, an ERAM block a single
    // nibble per row.
    m_BBM.assign(m_cram ? std::size_t(m_NumRows) * m_SetupTableLength : eram_code_table_length(), 0);
}

DWORD FBGEN_VL_2D_ENGINE::eram_code_table_length() const
{
    // Four bits per row, rounded up to 64-bit words: 16 rows take 8 bytes, 17 rows take 16. The
    // sum is formed in 64 bits so that a large row count cannot wrap.
    return static_cast<DWORD>((4 * std::uint64_t(m_NumRows) + 63) / 64 * 8);
}

const std::map<DWORD, DWORD>& FBGEN_VL_2D_ENGINE::hash_counts(int ip_type) const
{
    MODULE_ASSERT(ip_type >= 0 && ip_type < VL_IP_TYPE_TOTAL_CNT);
    return m_HashCounts[ip_type];
}

void FBGEN_VL_2D_ENGINE::detach_block()
{
    // Unregisters only if the block still points to this engine, so an engine registered later in
    // its place is left alone.
    if (m_blk != nullptr && m_blk->get_2d_engine() == this) m_blk->unregister_2d_engine();
}

// ---- frames and codes ------------------------------------------------------------------

BYTE* FBGEN_VL_2D_ENGINE::frame_slices(DWORD f) const
{
    // A frame number past the end is treated like a frame without a data segment, and both end at
    // the assertion below.
    const FBGEN_FRAME_SEGMENT* seg =
        f < m_blk->get_number_of_frames() ? m_blk->get_frame_at(f)->get_segment(FBGEN_SEGMENT_DATA) : nullptr;
    BYTE* frame_data = seg != nullptr ? seg->m_data : nullptr;
    MODULE_ASSERT(frame_data != NULL);
    // Callers index anywhere within m_RowBytes without further checks, so the whole set of slices
    // has to fit the segment here.
    if (seg->m_length < m_RowBytes)
        MODULE_INTERNAL_ERROR_F("2D engine: the IP slices of %d bytes do not fit frame %d of %d bytes", m_RowBytes,
                                f, seg->m_length);
    return frame_data;
}

std::uint64_t& FBGEN_VL_2D_ENGINE::hash_entry(std::uint64_t ip_idx)
{
    MODULE_ASSERT(ip_idx < m_FullHashInfo.size());
    return m_FullHashInfo[ip_idx];
}

void FBGEN_VL_2D_ENGINE::set_code(std::uint64_t ip_idx, DWORD code)
{
    std::uint64_t& entry = hash_entry(ip_idx);
    // The hash and type survive a change of code, so the entry still tells what the slice held
    // when it was hashed.
    entry = (entry & k_hash_and_type) | std::uint64_t(code) << 40;
}

void FBGEN_VL_2D_ENGINE::write_byte(DWORD frame, DWORD offset, BYTE value, const char* text)
{
    // The text names the failed condition in the error message; a refused write is an error and is
    // not skipped, since the slice's code is already set.
    if (!m_blk->update_frame_data(frame, offset, value)) MODULE_INTERNAL_ERROR(text);
}

// Gives the class of byte k of a slice; row prediction works on classes 1 and 2, and class 0 is
// left out. ERAM bytes are all class 1, and types other than 0 to 3 have class 0.
DWORD FBGEN_VL_2D_ENGINE::byte_class(int ip_type, DWORD k) const
{
    if (ip_type == VL_IP_TYPE_ERAM) return 1;
    if (ip_type < 0 || ip_type > 3) return 0;
    // Masking with 30 gives bytes k and k + 1 the same two bits for even k, and the pattern
    // repeats after 32 bytes. With 165, byte 2 reads 165 >> 2 & 3 = 1 and byte 6 reads 165 >> 6 &
    // 3 = 2.
    return m_ByteClasses[ip_type] >> (k & 30) & 3;
}

void FBGEN_VL_2D_ENGINE::check_lib_type(int ip_type)
{
    if (!((ip_type >= 0 && ip_type < VL_IP_TYPE_MAX) || (ip_type == VL_IP_TYPE_ERAM)))
        MODULE_INTERNAL_ERROR("(ip_type < VL_IP_TYPE_MAX) || (ip_type == VL_IP_TYPE_ERAM)");
}

// ---- hashing ------------------------------------------------------------------------------

void FBGEN_VL_2D_ENGINE::hash_block_ips()
{
    if (m_blk == nullptr) return;
    // A block processed again hashes afresh: nothing of an earlier run
    // stays, neither hashes and codes nor the tables built from them.
    m_FullHashInfo.clear();
    for (auto& counts : m_HashCounts) counts.clear();
    std::fill(m_BBM.begin(), m_BBM.end(), 0);
    m_RawSegments.clear();
    m_RowRecords.clear();
    m_TargetRecords.clear();

    const DWORD num_frames = m_blk->get_number_of_frames();
    // A block whose frame count does not match the geometry is passed over. Its entries and counts
    // are already cleared, so library search and merging find nothing in it.
    if (num_frames != std::uint64_t(m_IpHeight) * m_NumRows) return;
    const std::size_t num_ips = m_IpList.size();
    MODULE_ASSERT(num_ips > 0);

    msg_local_vdebug(FW_MODULE_TAG, 2, "Running 2D engine on sector x:%d y:%d", m_sector_x, m_sector_y);
    std::vector<DWORD> hashes(num_ips, 0);
    std::vector<char> all_zero(num_ips, 1);
    m_FullHashInfo.reserve(std::size_t(m_NumRows) * num_ips);
    for (DWORD f = 0; f < num_frames; ++f) {
        const BYTE* frame_data = frame_slices(f);
        for (std::size_t k = 0; k < num_ips; ++k) {
            const BYTE* slice = frame_data + m_IpOffsets[k];
            const DWORD size = entry_size(m_IpList[k]);
            // The previous result is the starting value, so the hash runs on through the slice's
            // bytes in all frames of the row. It starts again from 0 at the next row.
            hashes[k] = fbgen_crc32_lsb_bits(slice, 0, size * 8, hashes[k], k_hash_polynomial);
            if (all_zero[k]) all_zero[k] = std::all_of(slice, slice + size, [](BYTE b) { return b == 0; });
        }
        // The remaining steps need whole rows and so run only on the last frame of each.
        if (f % m_IpHeight != m_IpHeight - 1) continue;
        const DWORD row = f / m_IpHeight;
        for (std::size_t k = 0; k < num_ips; ++k) {
            const DWORD type = entry_type(m_IpList[k]);
            // Entries are pushed row by row, which puts slice k of a row at row * m_NumBlocks + k.
            // An all-zero slice gets code 1 at once, so later steps leave it alone and it never
            // counts as a library candidate.
            m_FullHashInfo.push_back(hashes[k] | std::uint64_t(type) << 32 | (all_zero[k] ? k_code_one : 0));
            if (all_zero[k])
                msg_local_vdebug(FW_MODULE_TAG, 2, "\t All zero ip found, row:%d ip_index:%d", row, DWORD(k));
            else if (library_type(type))
                add_to(m_HashCounts[type], hashes[k], 1u);
            hashes[k] = 0;
            all_zero[k] = 1;
        }
    }
    if (m_FullHashInfo.size() != std::uint64_t(m_NumRows) * m_NumBlocks)
        MODULE_INTERNAL_ERROR("m_FullHashInfo.size() == (m_NumRows * m_NumBlocks)");
}

// Adds one block's hash counts to those of the top engine, so that libraries are chosen by their
// use across blocks. Run it after hash_block_ips and before select_top_lib, and once per block,
// since a second merge would count the same slices again.
void FBGEN_VL_2D_ENGINE::merge_hash_info(FBGEN_VL_2D_ENGINE* top, FBGEN_VL_2D_ENGINE* block_engine)
{
    MODULE_ASSERT(top != nullptr && block_engine != nullptr);
    for (int type : {0, 1, 2, 3, int(VL_IP_TYPE_ERAM)})
        for (const auto& [hash, count] : block_engine->m_HashCounts[type]) add_to(top->m_HashCounts[type], hash, count);
}

bool FBGEN_VL_2D_ENGINE::select_top_lib(int ip_type, unsigned& key)
{
    check_lib_type(ip_type);
    std::map<DWORD, DWORD>& counts = m_HashCounts[ip_type];
    auto best = counts.end();
    // The map is in ascending hash order and the comparison is strict, so equal counts are settled
    // in favour of the lowest hash and the choice is repeatable.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (best == counts.end() || it->second > best->second) best = it;
    if (best == counts.end() || best->second == 0) return false;
    msg_local_vdebug(FW_MODULE_TAG, 2, "\tFound %d lib instances", best->second);
    key = best->first;
    // Setting the count to 0 retires this hash, so the next call returns the next most frequent
    // one. When just zero counts remain, the call returns false and leaves key unchanged.
    best->second = 0;
    return true;
}

DWORD FBGEN_VL_2D_ENGINE::lib_ip_width(int ip_type, DWORD slice_size)
{
    check_lib_type(ip_type);
    if (ip_type == VL_IP_TYPE_ERAM || !m_lib_align) return slice_size;
    // Distance between the slices of consecutive frames in a library when alignment is on: 6 bytes
    // take 8, 12 take 16, and 24 stay 24.
    return round_up(slice_size, slice_size < 12 ? 4 : 8);
}

DWORD FBGEN_VL_2D_ENGINE::get_lib_size(int ip_type)
{
    check_lib_type(ip_type);
    const DWORD s = m_four_bit ? m_ip_s4_sizes[ip_type] : m_ip_sizes[ip_type];
    if (ip_type == VL_IP_TYPE_ERAM) return round_up(lib_ip_width(ip_type, s), 8);
    // A library holds one slice for each frame of the row. With 12-byte slices aligned to 16 and
    // 18 frames that is 288 bytes. The ERAM size above is one slice, not multiplied by the frame
    // count.
    return round_up(lib_ip_width(ip_type, s * m_size_factor) * m_IpHeight, 8);
}

bool FBGEN_VL_2D_ENGINE::extract_lib_ip(unsigned key, int ip_type, BYTE* dest)
{
    // The code bits are 0 here, so the search matches a slice with this hash and type that has no
    // code yet. Such a slice still has its original bytes, because the predictions set a code on
    // each slice they rewrite.
    const std::uint64_t wanted = std::uint64_t(DWORD(ip_type)) << 32 | key;
    auto it = std::find(m_FullHashInfo.begin(), m_FullHashInfo.end(), wanted);
    if (it == m_FullHashInfo.end()) return false;
    const std::uint64_t nPos = it - m_FullHashInfo.begin();
    if (nPos >= std::uint64_t(m_NumBlocks) * m_NumRows) MODULE_INTERNAL_ERROR("nPos < (m_NumBlocks * m_NumRows)");
    // Undoes the entry index: with 5 slices per row, position 12 is slice 2 of row 2.
    const DWORD row = static_cast<DWORD>(nPos / m_NumBlocks);
    const DWORD ip = static_cast<DWORD>(nPos % m_NumBlocks);
    MODULE_ASSERT(ip < m_IpList.size());
    const DWORD cached_ip_info = entry_type(m_IpList[ip]);
    MODULE_ASSERT(cached_ip_info == (DWORD)ip_type);
    const DWORD size = entry_size(m_IpList[ip]);
    const DWORD w = lib_ip_width(ip_type, size);
    // When the width exceeds the slice size, the bytes between are not written, so dest keeps
    // whatever it held there.
    for (DWORD i = 0; i < m_IpHeight; ++i)
        std::memcpy(dest + std::size_t(i) * w, frame_slices(row * m_IpHeight + i) + m_IpOffsets[ip], size);
    return true;
}

void FBGEN_VL_2D_ENGINE::mark_lib_instances(int ip_type, unsigned key, int lib_index, const BYTE* lib)
{
    DWORD marked = 0;
    for (std::size_t idx = 0; idx < m_FullHashInfo.size(); ++idx) {
        const std::uint64_t entry = m_FullHashInfo[idx];
        // The first test passes over coded slices, which keeps an earlier library or the all-zero
        // mark in place.
        if (entry >= k_code_one || DWORD(entry) != key || (entry >> 32) != DWORD(ip_type)) continue;
        const DWORD row = static_cast<DWORD>(idx / m_NumBlocks);
        const DWORD ip = static_cast<DWORD>(idx % m_NumBlocks);
        MODULE_ASSERT(ip < m_IpList.size());
        const DWORD size = entry_size(m_IpList[ip]);
        const DWORD w = lib_ip_width(ip_type, size);
        // Different slices can share a 32-bit hash, so the bytes are compared as well before a
        // slice is taken to be a copy of the library.
        bool equal = true;
        for (DWORD i = 0; i < m_IpHeight && equal; ++i)
            equal = std::memcmp(frame_slices(row * m_IpHeight + i) + m_IpOffsets[ip], lib + std::size_t(i) * w,
                                size) == 0;
        if (!equal) continue;
        // Code 1 is taken by all-zero slices, so library 0 gets code 2, library 1 code 3 and so
        // on. The frame bytes stay as they are.
        set_code(idx, DWORD(lib_index) + 2);
        ++marked;
    }
    msg_local_vdebug(FW_MODULE_TAG, 2, "\t Found %d libs in sector %d %d", marked, m_sector_x, m_sector_y);
}

// ---- prediction -------------------------------------------------------------------------

FBGEN_VL_2D_ENGINE::ROW_GEOMETRY FBGEN_VL_2D_ENGINE::row_geometry(bool cram) const
{
    // The first value of the result is r, the distance back to the reference frame: 1 for ERAM, 18
    // for the v1 cram layout and 4 otherwise. The code that reads frame f - r relies on
    // predicted() holding only where a frame that far back exists.
    const DWORD extra = m_layout_v1 ? 0 : 48;
    if (!cram) return {1, 65535, extra};
    return m_layout_v1 ? ROW_GEOMETRY{18, 0, extra} : ROW_GEOMETRY{4, 40, extra};
}

DWORD FBGEN_VL_2D_ENGINE::run_row_prediction(int ip_type, bool cram)
{
    m_RowRecords.clear();
    const ROW_GEOMETRY geo = row_geometry(cram);
    msg_local_vdebug(FW_MODULE_TAG, 2, "Running row prediction on sector x:%d y:%d, IP:%d", m_sector_x, m_sector_y,
                     ip_type);
    if (m_blk == nullptr) return 0;
    // A percentage: prediction has to raise the number of zero bytes above this share of the
    // present one. Negative settings count as 0.
    const std::uint64_t threshold = static_cast<std::uint64_t>(
        std::max(0, cfg_get_int_value("fbgen_row_prediction_zero_percentage", 110)));
    const DWORD num_frames = m_blk->get_number_of_frames();
    const std::size_t num_ips = m_IpList.size();
    // Per IP of the row: zero and equal counters of classes 1 and 2.
    struct COUNTS {
        std::uint64_t zero[2];
        std::uint64_t equal[2];
    };
    std::vector<COUNTS> counts(num_ips, COUNTS{});
    // Cram positions restart in each row, so references stay within the row. For others the
    // position is the frame number in the block, and a reference may lie in the row before.
    auto position = [&](DWORD f) { return cram ? f % m_IpHeight : f; };

    for (DWORD f = 0; f < num_frames; ++f) {
        const DWORD row = f / m_IpHeight;
        if (geo.predicted(position(f))) {
            const BYTE* cur = frame_slices(f);
            const BYTE* ref = frame_slices(f - geo.r);
            for (std::size_t j = 0; j < num_ips; ++j) {
                const DWORD size = entry_size(m_IpList[j]);
                if (entry_type(m_IpList[j]) != DWORD(ip_type) || size == 0) continue;
                if (code_of(std::uint64_t(row) * m_NumBlocks + j) != CODE_NONE) continue;
                for (DWORD k = 0; k < size; ++k) {
                    const DWORD c = byte_class(ip_type, k);
                    if (c != 1 && c != 2) continue;
                    const BYTE v = cur[m_IpOffsets[j] + k];
                    if (v == 0) ++counts[j].zero[c - 1];
                    // A byte equal to its reference becomes 0 after the XOR, so this counts the
                    // zeros prediction would give, against those already there.
                    if (v == ref[m_IpOffsets[j] + k]) ++counts[j].equal[c - 1];
                }
            }
        }
        if (f % m_IpHeight != m_IpHeight - 1) continue;
        for (std::size_t j = 0; j < num_ips; ++j) {
            const DWORD size = entry_size(m_IpList[j]);
            if (entry_type(m_IpList[j]) != DWORD(ip_type) || size == 0) continue;
            const std::uint64_t ip_idx = std::uint64_t(row) * m_NumBlocks + j;
            if (code_of(ip_idx) == CODE_NONE) {
                const std::uint64_t b = 8 * std::uint64_t(size);
                // With 40 zeros now and 50 after prediction the ratio is 125. Without zeros now,
                // the gain is measured against 8 times the slice size: for 12 bytes and 11 equal
                // ones, (96 + 11) * 100 / 96 = 111, which passes the default 110, while 10 equal
                // ones give 110 and do not. A class with neither count gives 100, so a threshold
                // below 100 would accept it.
                std::uint64_t ratio[2];
                for (int c = 0; c < 2; ++c)
                    ratio[c] = counts[j].zero[c] != 0 ? counts[j].equal[c] * 100 / counts[j].zero[c]
                                                      : (b + counts[j].equal[c]) * 100 / b;
                if (ratio[0] > threshold || ratio[1] > threshold) {
                    // Just one class of bytes is predicted per slice, the one with the higher
                    // ratio; a tie goes to class 2.
                    const bool class1 = ratio[1] < ratio[0];
                    set_code(ip_idx, class1 ? CODE_ROW_CLASS1 : CODE_ROW_CLASS2);
                    // Records are added in rising row order, which the equal_range search below
                    // depends on. The bytes are changed only after all rows have been judged, so
                    // every comparison sees unpredicted data.
                    m_RowRecords.push_back({row, m_IpOffsets[j], DWORD(ip_type), class1 ? 1u : 2u, size});
                    msg_local_vdebug(FW_MODULE_TAG, 2, "Found row IP at row: %d IP index: %d\n", row, DWORD(j));
                }
            }
            counts[j] = COUNTS{};
        }
    }

    // From the last frame down, so that each reference frame is still as it
    // was before this operation when it is read.
    for (DWORD f = num_frames; f-- > 0;) {
        if (!geo.predicted(position(f))) continue;
        const DWORD row = f / m_IpHeight;
        auto [first, last] = std::equal_range(
            m_RowRecords.begin(), m_RowRecords.end(), ROW_RECORD{row, 0, 0, 0, 0},
            [](const ROW_RECORD& a, const ROW_RECORD& b) { return a.row < b.row; });
        if (first == last) continue;
        const DWORD actual_frame = f;
        const BYTE* cur = frame_slices(actual_frame);
        const BYTE* ref = frame_slices(actual_frame - geo.r);
        for (auto rec = first; rec != last; ++rec) {
            const DWORD ip_start = rec->offset;
            for (DWORD k = 0; k < rec->size; ++k) {
                // Bytes of the other class stay as they are, and the slice's code tells which
                // class was changed.
                if (byte_class(ip_type, k) != rec->byte_class) continue;
                const BYTE frame_val = cur[ip_start + k];
                const BYTE ref_frame_val = ref[ip_start + k];
                write_byte(actual_frame, ip_start + k, ref_frame_val ^ frame_val,
                           "m_blk->update_frame_data(actual_frame, ip_start+k, ref_frame_val ^ frame_val)");
            }
        }
    }
    msg_local_vdebug(FW_MODULE_TAG, 2, "Found %d row IP", DWORD(m_RowRecords.size()));
    return static_cast<DWORD>(m_RowRecords.size());
}

// Looks for uncoded slices that nearly match a library, codes them and records them in
// m_TargetRecords. Except for ERAM, it also replaces their bytes with the XOR against the library;
// ERAM slices keep their bytes until apply_lib_prediction is called, which must happen before the
// next run clears the records.
DWORD FBGEN_VL_2D_ENGINE::run_target_prediction(int ip_type, const BYTE* lib, DWORD lib_size, int lib_index)
{
    m_TargetRecords.clear();
    const std::size_t num_ips = m_IpList.size();
    MODULE_ASSERT(num_ips > 0);
    msg_local_vdebug(FW_MODULE_TAG, 2, "Running target prediction on sector x:%d y:%d, IP:%d for lib %d\n",
                     m_sector_x, m_sector_y, ip_type, lib_index);
    std::uint64_t limit = static_cast<std::uint64_t>(std::max(0, cfg_get_int_value("fbgen_target_mismatch_limit", 80)));
    // Some types may differ in more bytes: from the default 80, type 2 gets 200 and type 3 gets
    // 120.
    if (ip_type == 2) limit = limit * 5 / 2;
    if (ip_type == 3) limit = limit * 3 / 2;

    const DWORD num_frames = m_blk->get_number_of_frames();
    std::vector<std::uint64_t> mismatches(num_ips, 0);
    DWORD lib_pos = 0;
    for (DWORD f = 0; f < num_frames; ++f) {
        const BYTE* frame_data = frame_slices(f);
        DWORD step = 0;
        for (std::size_t j = 0; j < num_ips; ++j) {
            if (entry_type(m_IpList[j]) != DWORD(ip_type)) continue;
            const DWORD size = entry_size(m_IpList[j]);
            step = round_up(size, 8);
            // The library must hold the slice at this position.
            if (std::uint64_t(lib_pos) + size > lib_size)
                MODULE_INTERNAL_ERROR_F(
                    "2D engine: a library of %d bytes ends before the slice of frame %d at library byte %d",
                    lib_size, f, lib_pos);
            // Past the limit the slice is already lost, so its remaining frames in this row are
            // not compared.
            if (mismatches[j] >= limit) continue;
            const BYTE* slice = frame_data + m_IpOffsets[j];
            for (DWORD k = 0; k < size; ++k)
                if (slice[k] != lib[lib_pos + k]) ++mismatches[j];
        }
        lib_pos += step;
        if (f % m_IpHeight != m_IpHeight - 1) continue;
        const DWORD row = f / m_IpHeight;
        for (std::size_t j = 0; j < num_ips; ++j) {
            if (entry_type(m_IpList[j]) != DWORD(ip_type)) continue;
            const std::uint64_t ip_idx = std::uint64_t(row) * m_NumBlocks + j;
            // The count has to stay below the limit, so a limit of 0 accepts nothing, not even an
            // exact match.
            if (mismatches[j] < limit && code_of(ip_idx) == CODE_NONE) {
                set_code(ip_idx, CODE_TARGET_LIB0 + DWORD(lib_index));
                m_TargetRecords.push_back({row, m_IpOffsets[j], entry_size(m_IpList[j])});
                msg_local_vdebug(FW_MODULE_TAG, 2, "Found target IP at row: %d IP index: %d, num mismatches: %d\n",
                                 row, DWORD(j), DWORD(mismatches[j]));
            }
            mismatches[j] = 0;
        }
        // Each row is compared with the same library from its start.
        lib_pos = 0;
    }
    msg_local_vdebug(FW_MODULE_TAG, 2, "Found %d target IP", DWORD(m_TargetRecords.size()));
    if (ip_type != VL_IP_TYPE_ERAM) apply_lib_prediction(ip_type, lib, lib_size, m_NumRows);
    return static_cast<DWORD>(m_TargetRecords.size());
}

// XORs the recorded slices with the library. XOR undoes itself, so a second call with the same
// records and library would restore the original bytes.
void FBGEN_VL_2D_ENGINE::apply_lib_prediction(int ip_type, const BYTE* lib, DWORD lib_size, DWORD rows)
{
    check_lib_type(ip_type);
    MODULE_ASSERT(m_blk != NULL);
    // There are at least as many frames as rows, so this bound lets every recorded ERAM row
    // through, whatever the caller passed.
    if (ip_type == VL_IP_TYPE_ERAM) rows = m_blk->get_number_of_frames();
    const BYTE* lib_ptr = lib;
    for (const TARGET_RECORD& rec : m_TargetRecords) {
        if (rec.row >= rows) continue;
        const DWORD ip_width = lib_ip_width(ip_type, rec.size);
        // The size has to be exactly width times frames, because the loop below derives the frame
        // from the library offset and would otherwise run past the row.
        if (std::uint64_t(lib_size) != std::uint64_t(ip_width) * m_IpHeight)
            MODULE_INTERNAL_ERROR("lib_size == (lib_ip_width * m_IpHeight)");
        for (DWORD lib_offset = 0; lib_offset < lib_size; ++lib_offset) {
            // Passes over alignment padding. With width 16 and size 12, offset 28 is padding,
            // while offset 35 is byte 3 of the slice in frame 2 of the row.
            if (lib_offset % ip_width >= rec.size) continue;
            const DWORD actual_frame = rec.row * m_IpHeight + lib_offset / ip_width;
            const DWORD actual_offset = rec.offset + lib_offset % ip_width;
            BYTE frame_val = 0;
            if (!m_blk->get_frame_single_byte(actual_frame, actual_offset, frame_val))
                MODULE_INTERNAL_ERROR("m_blk->get_frame_single_byte(actual_frame, actual_offset , frame_val)");
            write_byte(actual_frame, actual_offset, frame_val ^ lib_ptr[lib_offset],
                       "m_blk->update_frame_data(actual_frame, actual_offset, frame_val ^ lib_ptr[lib_offset] )");
        }
    }
}

// Tries several predictions on each uncoded slice and keeps the one that leaves the most zero
// bytes, or none if nothing beats the original. libs holds two libraries of lib_size bytes, one
// after the other. The result is the number of slices coded.
DWORD FBGEN_VL_2D_ENGINE::run_combined_prediction(int ip_type, const BYTE* libs, DWORD lib_size)
{
    const std::size_t num_ips = m_IpList.size();
    MODULE_ASSERT(num_ips > 0);
    msg_local_vdebug(FW_MODULE_TAG, 2, "Running targeted and row-history prediction on sector x:%d y:%d, IP:%d \n",
                     m_sector_x, m_sector_y, ip_type);
    const DWORD num_frames = m_blk->get_number_of_frames();
    MODULE_ASSERT(num_frames % m_IpHeight == 0);
    if (ip_type == VL_IP_TYPE_ERAM) return 0;
    check_lib_type(ip_type);
    const ROW_GEOMETRY geo = row_geometry(true);

    DWORD coded = 0;
    std::vector<const BYTE*> frames(m_IpHeight);
    std::vector<BYTE> raw, candidate, best_bytes;
    for (DWORD frame_no = 0; frame_no < num_frames; frame_no += m_IpHeight) {
        const DWORD row = frame_no / m_IpHeight;
        for (DWORD i = 0; i < m_IpHeight; ++i) frames[i] = frame_slices(frame_no + i);
        for (std::size_t j = 0; j < num_ips; ++j) {
            if (entry_type(m_IpList[j]) != DWORD(ip_type)) continue;
            const std::uint64_t ip_idx = std::uint64_t(row) * m_NumBlocks + j;
            if (code_of(ip_idx) != CODE_NONE) continue;  // coded already: never again
            const DWORD size = entry_size(m_IpList[j]);
            const DWORD ip_width = lib_ip_width(ip_type, size);
            // The last slice needs no padding after it: 18 frames of 12 bytes at width 16 need 17
            // * 16 + 12 = 284 bytes.
            if (m_IpHeight > 0 && std::uint64_t(m_IpHeight - 1) * ip_width + size > lib_size)
                MODULE_INTERNAL_ERROR_F("2D engine: libraries of %d bytes are too short for %d slices of %d bytes",
                                        lib_size, m_IpHeight, size);
            // The row's slices, slice i at i x size.
            raw.resize(std::size_t(m_IpHeight) * size);
            for (DWORD i = 0; i < m_IpHeight; ++i)
                std::memcpy(&raw[std::size_t(i) * size], frames[i] + m_IpOffsets[j], size);
            auto zeros = [](const std::vector<BYTE>& v) { return std::count(v.begin(), v.end(), BYTE(0)); };
            auto best = zeros(raw);
            DWORD best_code = CODE_NONE;
            best_bytes = raw;
            auto consider = [&](DWORD code) {
                const auto z = zeros(candidate);
                // A candidate must have strictly more zeros, so on a tie the original bytes or the
                // earlier candidate stay.
                if (z <= best) return;
                best = z;
                best_code = code;
                best_bytes = candidate;
            };
            for (int l = 0; l < 2; ++l) {
                const BYTE* lib = libs + std::size_t(l) * lib_size;
                candidate = raw;
                for (DWORD i = 0; i < m_IpHeight; ++i)
                    for (DWORD k = 0; k < size; ++k) candidate[std::size_t(i) * size + k] ^= lib[std::size_t(i) * ip_width + k];
                consider(CODE_TARGET_LIB0 + DWORD(l));
            }
            // Row prediction competes with the libraries in the v1 layout only. It reads its
            // reference from raw, which is not modified, so the frames can be taken in any order.
            if (m_layout_v1) {
                for (DWORD c = 1; c <= 2; ++c) {
                    candidate = raw;
                    for (DWORD i = 0; i < m_IpHeight; ++i) {
                        if (!geo.predicted(i)) continue;
                        for (DWORD k = 0; k < size; ++k)
                            if (byte_class(ip_type, k) == c)
                                candidate[std::size_t(i) * size + k] ^= raw[std::size_t(i - geo.r) * size + k];
                    }
                    consider(c == 1 ? CODE_ROW_CLASS1 : CODE_ROW_CLASS2);
                }
            }
            if (best_code == CODE_NONE) continue;
            // The code and the rewritten bytes have to change together, since the code tells how
            // the bytes were predicted and stops a second prediction on top of the first.
            set_code(ip_idx, best_code);
            ++coded;
            const BYTE* iprow_data = best_bytes.data();
            for (DWORD frame_offset = 0; frame_offset < m_IpHeight; ++frame_offset) {
                const DWORD actual_frame = frame_no + frame_offset;
                for (DWORD i = 0; i < size; ++i) {
                    const DWORD actual_offset = m_IpOffsets[j] + i;
                    write_byte(actual_frame, actual_offset, iprow_data[frame_offset * size + i],
                               "m_blk->update_frame_data(actual_frame, actual_offset, iprow_data[frame_offset * "
                               "ip_width + i] )");
                }
            }
        }
    }
    return coded;
}

// Writes each slice's code into m_BBM as a nibble and lists in m_RawSegments the byte ranges that
// still have to be stored. Run it after all codes are set, because later changes do not reach
// either table.
void FBGEN_VL_2D_ENGINE::build_prediction_map()
{
    BYTE* tmp = m_BBM.empty() ? nullptr : m_BBM.data();
    MODULE_ASSERT(tmp != NULL);
    // Segment entries hold 16-bit rows and offsets, and an end of 0xFFFF
    // would read as a row marker.
    if (m_NumRows > 0x10000u || m_RowBytes >= 0xFFFFu)
        MODULE_INTERNAL_ERROR_F("2D engine: %d rows of %d bytes do not fit the 16-bit segment entries", m_NumRows,
                                m_RowBytes);
    // Built afresh from the codes: a second call lists each row once.
    std::fill(m_BBM.begin(), m_BBM.end(), 0);
    m_RawSegments.clear();
    for (DWORD row = 0; row < m_NumRows; ++row) {
        // An entry ending in 0xFFFF opens a row. Row 3 with slices of 12, 12 and 6 bytes and codes
        // 0, 2 and 0 gives 0x0003FFFF, 0x0000000C for bytes 0 to 12 and 0x0018001E for bytes 24 to
        // 30, the end being exclusive.
        m_RawSegments.push_back(row << 16 | 0xFFFFu);
        DWORD cursor = 0;
        DWORD start = 0;
        bool open = false;
        for (DWORD k = 0; k < m_NumBlocks; ++k) {
            const std::uint64_t ip_idx = std::uint64_t(row) * m_NumBlocks + k;
            const DWORD code = code_of(ip_idx) & 0xF;
            MODULE_ASSERT(k < m_IpList.size());
            if (m_cram)
                tmp[std::size_t(row) * m_SetupTableLength + k / 2] |= static_cast<BYTE>(code << (4 * (k & 1)));
            else
                tmp[row / 2] |= static_cast<BYTE>(code << (4 * (row & 1)));
            const DWORD size = entry_size(m_IpList[k]);
            // Slices with codes 1 to 7, such as all-zero ones and library copies, need no bytes of
            // their own and close the open range. Other slices extend it, so neighbours share one
            // segment.
            if (code >= 1 && code <= 7) {
                if (open && start < cursor) m_RawSegments.push_back(start << 16 | cursor);
                open = false;
            } else if (!open) {
                start = cursor;
                open = true;
            }
            cursor += size;
        }
        // The range that reaches the end of the row has no later slice to close it; an empty range
        // is not listed.
        if (open && start < cursor) m_RawSegments.push_back(start << 16 | cursor);
    }
}

// ---- set-up tables ----------------------------------------------------------------------

DWORD FBGEN_VL_2D_ENGINE::copy_setup_header(BYTE* dest) const
{
    // dest needs room for the whole table, as its size is not passed in. The result is the number
    // of bytes written, 0 for an engine built without a block.
    if (m_BStruct.empty()) return 0;
    std::memcpy(dest, m_BStruct.data(), m_BStruct.size());
    return static_cast<DWORD>(m_BStruct.size());
}

DWORD FBGEN_VL_2D_ENGINE::copy_setup_table(BYTE* dest) const
{
    // Empty for an ERAM block, which has a set-up table length of 0, so nothing is copied.
    if (m_FrameStruct.empty()) return 0;
    std::memcpy(dest, m_FrameStruct.data(), m_FrameStruct.size());
    return static_cast<DWORD>(m_FrameStruct.size());
}

DWORD FBGEN_VL_2D_ENGINE::copy_prediction_map(BYTE* dest) const
{
    // The table exists with all codes 0 from construction on, so a copy made before
    // build_prediction_map succeeds but shows no codes.
    if (m_BBM.empty()) return 0;
    std::memcpy(dest, m_BBM.data(), m_BBM.size());
    return static_cast<DWORD>(m_BBM.size());
}
