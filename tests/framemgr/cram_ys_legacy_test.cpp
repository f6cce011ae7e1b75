// The YS CRAM manager (phantomless frames over DR segments, memory frames,
// trailers, the image CRC) and the legacy CRAM manager (plain and S4 data,
// the EDCRC with LUTRAM masking, the tag), on small data sets of their own
// and through the shared frame range.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_legacy_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_ys_cram_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using gen_fixture::TEMP_DIR;
using namespace mgr_fixture;

// The block index under which parameters and arguments are filed here. It also indexes first_frame
// and last_frame in the manager parameters, so the frame range tests reach only the CRAM block.
constexpr UINT k_cram = NPCF_BLOCK_CRAM;
// High bits of a phantomless row's information word. The low byte stays free for a frame mark:
// 0x12345 gives 0x45 in header byte 2, while these flags and the bits between do not show up in
// the header.
constexpr DWORD k_flash = 0x80000000u, k_trailer = 0x40000000u, k_memory = 0x20000000u;

// Doubles as the identity map when start is 0. With an offset it is a shifted map: ramp(16, 16)
// sends bit 5 to 21.
std::vector<UINT> ramp(UINT count, UINT start = 0)
{
    std::vector<UINT> v(count);
    for (UINT i = 0; i < count; ++i) v[i] = start + i;
    return v;
}

// Bit 0 is the low bit of byte 0, the order shared by images, masks and segments. There is no
// bounds check, so bit must be below bytes.size() * 8.
bool bit_of(const std::vector<BYTE>& bytes, DWORD bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// Turns a segment into ascending bit positions, so an expectation can name the few bits it wants
// and at the same time prove that the rest are zero. Bytes {0x09, 0x80} give {0, 3, 15}.
std::vector<DWORD> set_bits(const std::vector<BYTE>& bytes)
{
    std::vector<DWORD> out;
    for (DWORD b = 0; b < bytes.size() * 8; ++b)
        if (bit_of(bytes, b)) out.push_back(b);
    return out;
}

// Independent checksums, bit by bit over LSB-first bits.
WORD crc16(const std::vector<BYTE>& bytes, DWORD bits, WORD crc)
{
    // The start value is a parameter so that checksums can be chained: the tests feed the result
    // for the header into the data, then on to the later segments. From 0xFFFF a 1 bit gives
    // 0x7FFF, and a 0 bit gives 0x7FFF ^ 0xA001 = 0xDFFE. There is no final inversion, which would
    // break the chaining.
    for (DWORD i = 0; i < bits; ++i) {
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc = static_cast<WORD>(crc >> 1);
        if (x) crc ^= 0xA001;
    }
    return crc;
}

// The right-shifting form, used for the YS image CRC. The register is returned as it stands,
// without a final inversion, because the tests compare it directly with ys_image_crc.
DWORD crc32_reflected(const std::vector<bool>& bits, DWORD crc)
{
    for (bool b : bits) {
        const bool x = ((crc & 1u) != 0) != b;
        crc >>= 1;
        if (x) crc ^= 0xEDB88320u;
    }
    return crc;
}

// The left-shifting form, used for the EDCRC. The data bit is compared with the top bit before the
// shift. A non-zero start value matters: from 0, any number of leading zero bits would leave the
// register at 0.
DWORD crc32_msb(const std::vector<bool>& bits, DWORD crc)
{
    for (bool b : bits) {
        const bool x = ((crc >> 31) != 0) != b;
        crc <<= 1;
        if (x) crc ^= 0xF4ACFB13u;
    }
    return crc;
}

// A loaded data set and its CRAM block, with the image it was given.
template <class MGR>
struct CRAM_SET {
    // Declared before gen, so it is destroyed after it: the directory object outlives the
    // generator loaded from its files.
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    // Plain pointers reached through gen and not deleted here, so they must not be used once gen
    // is replaced or gone. They stay null after load_only, which means run and set_image need a
    // successful load first.
    FBGEN_DBLOCK* block = nullptr;
    MGR* mgr = nullptr;
    // Kept so that the expected CRCs can be computed from the same bits that the block was given.
    USER_BITS image;

    // Returns the error code and asserts nothing, so a test can wrap the call in
    // EXPECT_INTERNAL_ERROR when initialisation itself is meant to be refused.
    FBGEN_ERROR_CODE load_only(const std::string& family, const std::string& device)
    {
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(dir.write("fam.ddb", family), dir.write("dev.ddb", device), code);
        return code;
    }
    // The ASSERT macros return from this function alone, not from the test that calls it. Callers
    // therefore wrap it in ASSERT_NO_FATAL_FAILURE; otherwise they would go on with null pointers.
    void load(const std::string& family, const std::string& device, DWORD image_bits)
    {
        ASSERT_EQ(load_only(family, device), FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, "CRAM");
        ASSERT_NE(block, nullptr);
        mgr = dynamic_cast<MGR*>(block->frame_mgr());
        ASSERT_NE(mgr, nullptr);
        // A blank image of the full size, so a test that needs no particular bits can run at once.
        set_image(bits_set(image_bits, {}));
    }
    // May be called again between runs on one loaded set; the S2 test compares two images this
    // way.
    void set_image(USER_BITS bits)
    {
        image = std::move(bits);
        give(*block, FBGEN_BLOCK_DATA_CRAM, image);
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    bool run() { return block->process(false); }
};

// =====================================================================================
// YS CRAM
// =====================================================================================

std::string ys_family(UINT width = 32, UINT header_words = 1)
{
    // The second number of the word list is the header's length in words of config_width bits: one
    // word of width 32 gives the 4-byte header that the tests compare.
    return "family { family_type: \"YASTRO\" config_width: " + std::to_string(width) +
           "\n  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"YS_CRAM\" word: [0, " +
           std::to_string(header_words) + "] } }\n}\n";
}

// One phantomless row: the information word, the real bits (the count is
// their number unless given).
struct YS_ROW {
    // The count is stored apart from the mask so that the two can be made to disagree. With count
    // left empty, text() writes the number of entries in real.
    DWORD info = 0;
    std::vector<DWORD> real;
    std::optional<DWORD> count;
};

// All bits of a frame real.
YS_ROW all_real(DWORD info, DWORD bits) { return YS_ROW{info, ramp(bits), std::nullopt}; }

// Describes a small YASTRO device, two frames of 16 bits by default, which text() turns into a
// loadable data set. A non-empty rows needs at least one entry per frame, since text() reads
// rows[f] for each of them, and a row's real bits must stay below bits or they would land past the
// mask.
struct YS_DEVICE {
    UINT frames = 2;
    UINT bits = 16;
    std::vector<UINT> dras = {4, 8};  // flash, non-flash
    std::vector<YS_ROW> rows;         // empty: every frame non-flash, all bits real
    std::vector<UINT> bs_to_sof;      // empty: identity
    std::vector<UINT> sof_to_rbf;     // empty: identity
    UINT bs_bits = 0;                 // 0: bits
    bool in_frame_seq = false, lowest_frame = true, lowest_bit = true;
    // Runs after everything else has been put into the builder, so it can change or shrink
    // existing entries as well as add new ones.
    std::function<void(NPCF_BUILDER&)> extra;

    std::string text() const
    {
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_YASTRO, NPCF_DEVICE_YS1_NON_VR_CPLD);
        b.parameter(NPCF_PARAMETER_CRAM_ALGO, k_cram, {1});
        b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, k_cram, {frames});
        b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, k_cram, {bits});
        b.parameter(NPCF_PARAMETER_DRAS, k_cram, dras);
        b.parameter(NPCF_PARAMETER_SOF_IN_FRAME_SEQ, k_cram, {in_frame_seq ? 1u : 0u});
        b.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, k_cram, {lowest_frame ? 1u : 0u});
        b.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, k_cram, {lowest_bit ? 1u : 0u});
        // The forward map is derived as the inverse of the given one, so a test sets only
        // bs_to_sof and the pair agrees. {2, 0, 3, 1} gives {1, 3, 0, 2}. Entries not below frames
        // are passed over, which keeps the write inside sof_map.
        std::vector<UINT> bs_map = bs_to_sof.empty() ? ramp(frames) : bs_to_sof;
        std::vector<UINT> sof_map(frames, 0);
        for (UINT i = 0; i < bs_map.size(); ++i)
            if (bs_map[i] < frames) sof_map[bs_map[i]] = i;
        b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, k_cram, frames, sof_map);
        b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, k_cram, frames, bs_map);
        // The bitstream frame may be longer than the image frame. The reverse map is a plain ramp
        // whose length carries that size; it is not the inverse of a custom sof_to_rbf.
        const UINT bs = bs_bits != 0 ? bs_bits : bits;
        b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, k_cram, bits, sof_to_rbf.empty() ? ramp(bits) : sof_to_rbf);
        b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, k_cram, bs, ramp(bs));
        // A row is 16 bytes followed by the mask, one bit per frame bit: the information word at
        // 0, the count at 4, zeros at 8 to 15. A frame of 16 bits needs 18 bytes, one of 128 bits
        // needs 32. Both words are little-endian.
        const UINT width = 16 + (bits + 7) / 8;
        std::vector<BYTE> table;
        for (UINT f = 0; f < frames; ++f) {
            const YS_ROW row = rows.empty() ? all_real(0, bits) : rows[f];
            std::vector<BYTE> r(width, 0);
            fbgen_put_le32(row.info, r.data());
            // An explicit count is written even when the mask contradicts it, which is how the
            // tests for bad counts make their rows.
            fbgen_put_le32(row.count.value_or(static_cast<DWORD>(row.real.size())), r.data() + 4);
            for (DWORD bit : row.real) r[16 + bit / 8] |= static_cast<BYTE>(1u << (bit % 8));
            table.insert(table.end(), r.begin(), r.end());
        }
        b.byte_arg(NPCF_ARGUMENT_PHANTOMLESS_MAP, k_cram, width, table);
        if (extra) extra(b);
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
};

using YS_SET = CRAM_SET<FBGEN_YS_CRAM_FRAME_MGR>;

void load_ys(YS_SET& set, const YS_DEVICE& device, UINT width = 32)
{
    // The image size follows from the device, so changing frames or bits needs no second edit. The
    // header stays at one word.
    set.load(ys_family(width), device.text(), device.frames * device.bits);
}

// Image bit of frame s, bit b in the layout's order (frames vary fastest).
DWORD ys_image_bit(const YS_DEVICE& d, DWORD s, DWORD b) { return s + b * d.frames; }

TEST(YsCramMgr, WorkedExampleAsExactBytes)
{
    // Frame 0: non-flash, 100 real bits (0..99) of 128, width 32, 8
    // segments: d = 4, h = 6, W = 6 (2 padding words), L = 13, F = 4, H = 16.
    YS_DEVICE d;
    // The two rows take different paths through DRAS: frame 0 is non-flash and uses 8 segments,
    // frame 1 is flash and uses 4.
    d.bits = 128;
    d.rows = {YS_ROW{0x12345, ramp(100), std::nullopt}, all_real(k_flash, 128)};
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, d));
    std::vector<DWORD> image;
    // These bits sit at the edges of the segments. 100 bits over 8 segments make four of 13 and
    // four of 12: bits 0 and 12 are the ends of segment 0, 13 opens segment 1, 51 closes segment 3
    // (the last long one), 52 opens segment 4 (the first short one), and 99 closes segment 7.
    for (DWORD b : {0u, 12u, 13u, 51u, 52u, 99u}) image.push_back(ys_image_bit(d, 0, b));
    set.set_image(bits_set(d.frames * d.bits, image));
    // The filler reappears little-endian as the first two bytes of the tag segment, EF BE, and is
    // itself covered by the CRC after it.
    set.block->set_random_filler(0xBEEF);
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 2u);
    const FRAME_VIEW v = view_frame(*set.block, 0);
    ASSERT_EQ(v.segments.size(), 3u);
    const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
    // The top byte is the data word count plus one, 6 + 1 = 7, and byte 2 is the low byte of the
    // information word.
    EXPECT_EQ(header, (std::vector<BYTE>{0x00, 0x00, 0x45, 0x07}));
    // Output bit 64 + segment + 8 x (15 - k): bits 184, 88, 185, 91, 188, 103.
    std::vector<BYTE> data(24, 0);
    // Bits 88 and 91 are bits 0 and 3 of byte 11; bit 103 is bit 7 of byte 12; bits 184, 185 and
    // 188 are bits 0, 1 and 4 of byte 23. The first 8 bytes are the two padding words and stay
    // zero.
    data[11] = 0x09;
    data[12] = 0x80;
    data[23] = 0x13;
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_DATA), data) << hex(v.segment(FBGEN_SEGMENT_DATA));
    // The CRC runs on through header, data and filler in that order. Each call starts from the
    // previous result, so swapping two of them would give another value.
    WORD crc = crc16(header, 32, 0xFFFF);
    crc = crc16(data, 192, crc);
    crc = crc16({0xEF, 0xBE}, 16, crc);
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_TAG_CRC), (std::vector<BYTE>{0xEF, 0xBE, BYTE(crc & 0xFF), BYTE(crc >> 8)}));
    // Frame 1: flash, 4 segments, 128 real bits: d = 4, h = 5, W = 5.
    const FRAME_VIEW f1 = view_frame(*set.block, 1);
    // W = 5 gives 5 + 1 = 6 in the top byte, and the flash flag leaves the other three bytes zero.
    // The data is 5 words of 4 bytes.
    EXPECT_EQ(fbgen_get_le32(f1.segment(FBGEN_SEGMENT_HEADER).data()), 6u << 24);
    EXPECT_EQ(f1.segment(FBGEN_SEGMENT_DATA).size(), 20u);
}

TEST(YsCramMgr, SegmentCountsAndTheirMinimumWords)
{
    // 10 real bits, bit 9 set: with L = ceil(10 / g), F = 10 - g (L - 1)
    // and H = ceil(32 / g) it is bit k of segment i, at output bit
    // (h - 1) x 32 + i + g x (H - 1 - k).
    const struct {
        UINT segments;
        DWORD words;
        DWORD bit;
    } cases[] = {
        {4, 5, 4 * 32 + 3 + 4 * 6},    // L 3, F 2: segments 3 3 2 2, bit 9 is k 1 of 3, H 8
        {8, 6, 5 * 32 + 7 + 8 * 3},    // L 2, F 2: 2 2 1 1 1 1 1 1, k 0 of 7, H 4
        {16, 11, 10 * 32 + 9 + 16},    // L 1, F 10: k 0 of 9, H 2
        {32, 31, 30 * 32 + 9},         // L 1, F 10: k 0 of 9, H 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segments);
        EXPECT_EQ(FBGEN_YS_CRAM_FRAME_MGR::minimum_words(c.segments), c.words);
        YS_DEVICE d;
        // Both DRAS entries are equal, so the flash and the non-flash frame must come out alike
        // and one expectation serves both.
        d.dras = {c.segments, c.segments};
        d.rows = {YS_ROW{0, ramp(10), std::nullopt}, YS_ROW{k_flash, ramp(10), std::nullopt}};
        YS_SET set;
        ASSERT_NO_FATAL_FAILURE(load_ys(set, d));
        set.set_image(bits_set(d.frames * d.bits, {ys_image_bit(d, 0, 9), ys_image_bit(d, 1, 9)}));
        ASSERT_TRUE(set.run());
        for (DWORD f = 0; f < 2; ++f) {
            const FRAME_VIEW v = view_frame(*set.block, f);
            EXPECT_EQ(fbgen_get_le32(v.segment(FBGEN_SEGMENT_HEADER).data()), (c.words + 1) << 24);
            const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
            // Ten real bits need a single 32-bit word, yet the data has the minimum length for the
            // segment count. The words before the last are padding, so the one expected bit falls
            // into the last word: for 8 segments 5 x 32 + 7 + 24 = 191, in word 5 of 0 to 5.
            ASSERT_EQ(data.size(), c.words * 4);
            EXPECT_EQ(set_bits(data), std::vector<DWORD>{c.bit}) << hex(data);
        }
    }
    YS_DEVICE twelve;
    // 12 sits in the non-flash entry, which the default rows use. The data set loads without
    // complaint; the segment count is refused only when a run needs it.
    twelve.dras = {4, 12};
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, twelve));
    EXPECT_INTERNAL_ERROR(set.run(), "dr_segment == 4 || dr_segment == 8 || dr_segment == 16 || dr_segment == 32");
}

TEST(YsCramMgr, ImageBitsOutsideTheRealBitsAndBadCounts)
{
    YS_DEVICE d;
    // The mask has a hole at bit 4, between real bits 3 and 5. An image bit that falls into such a
    // hole has no place in the output, so the run stops and leaves no frames behind.
    d.rows = {YS_ROW{0, {0, 1, 2, 3, 5}, std::nullopt}, all_real(0, 16)};
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, d));
    set.set_image(bits_set(32, {ys_image_bit(d, 0, 4)}));
    EXPECT_INTERNAL_ERROR(set.run(), "!bit_set");
    EXPECT_EQ(set.block->get_number_of_frames(), 0u);

    // A count that the mask does not give, and one beyond the frame's bits
    // (refused before anything is sized by it).
    for (DWORD count : {6u, 17u, 0xFFFFFFF0u}) {
        // The mask gives 5 real bits. 6 is one too many but fits the frame, 17 is the first count
        // beyond its 16 bits, and 0xFFFFFFF0 would be a huge size if anything were allocated from
        // it.
        SCOPED_TRACE(count);
        YS_DEVICE c;
        c.rows = {YS_ROW{0, {0, 1, 2, 3, 5}, count}, all_real(0, 16)};
        YS_SET bad;
        ASSERT_NO_FATAL_FAILURE(load_ys(bad, c));
        EXPECT_INTERNAL_ERROR(bad.run(), "real_bit_detection == real_bit");
    }
    YS_DEVICE none;
    // A frame without any real bit fails as well, because there would be nothing to divide into
    // segments.
    none.rows = {YS_ROW{0, {}, std::nullopt}, all_real(0, 16)};
    YS_SET empty;
    ASSERT_NO_FATAL_FAILURE(load_ys(empty, none));
    EXPECT_INTERNAL_ERROR(empty.run(),
                          "segment_length > 0 && segment_count > 0 && ((segment_count % 4) == 0)");
}

TEST(YsCramMgr, NarrowWordsCannotWritePastTheData)
{
    // Width 8, 16 segments, 88 real bits: d = 11 words = 88 bits, H = 6
    // rows of 16: the first short segment's top row is bit 8 + 80 = 88.
    YS_DEVICE d;
    // 88 bits over 16 segments make eight segments of 6 and eight of 5, so bit 48 is the first bit
    // of segment 8. Six rows of 16 span 96 positions while the data has only 0 to 87, hence the
    // upper half of the top row falls outside. At width 32 the data is a whole number of rows for
    // each of the four segment counts.
    d.frames = 1;
    d.bits = 88;
    d.dras = {16, 16};
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, d, 8));
    EXPECT_INTERNAL_ERROR(set.run(),
                          "YS CRAM image frame 0: real bit 48 goes to data bit 88, beyond the 88 data bits of the frame");
}

// Four frames: 0 flash (the first frame's flash bit), 1 memory, 2 flash
// with a trailer, 3 non-flash with a trailer bit.
YS_DEVICE memory_device()
{
    YS_DEVICE d;
    d.frames = 4;
    // The low bytes 1 to 4 number the frames, so a test can tell from a header which image frame
    // it came from.
    d.rows = {all_real(k_flash | 0x01, 16), all_real(k_memory | 0x02, 16), all_real(k_flash | k_trailer | 0x03, 16),
              all_real(k_trailer | 0x04, 16)};
    return d;
}

// Reads the mark that memory_device puts into the information word. It is the image frame's number
// plus one, whatever position the frame has in the output.
DWORD info_byte(FBGEN_DBLOCK& block, DWORD frame)
{
    return view_frame(block, frame).segment(FBGEN_SEGMENT_HEADER)[2];
}

TEST(YsCramMgr, MemoryFramesAndTrailers)
{
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, memory_device()));
    EXPECT_EQ(set.block->get_number_of_potential_frames(), 4u);
    ASSERT_TRUE(set.run());
    EXPECT_TRUE(set.mgr->first_frame_flash());
    EXPECT_EQ(set.mgr->memory_frame_count(), 1u);
    ASSERT_EQ(set.block->get_number_of_frames(), 4u);
    for (DWORD f = 0; f < 4; ++f) {
        EXPECT_EQ(info_byte(*set.block, f), f + 1);
        const FRAME_VIEW v = view_frame(*set.block, f);
        // Only frame 2: the trailer bit with the first frame's flash bit.
        ASSERT_EQ(v.segments.size(), f == 2 ? 4u : 3u) << f;
        // The trailer is an extra segment after the ordinary three, 64 bytes of ones. It shares
        // the id of the tag segment, so it is reached by its index, not by id.
        if (f == 2) {
            EXPECT_EQ(v.segments[3].id, FBGEN_SEGMENT_TAG_CRC);
            EXPECT_EQ(v.segments[3].bytes, std::vector<BYTE>(64, 0xFF));
        }
    }

    // With the flag set, the potential count falls from 4 to 3 even before the next run, and the
    // memory frame (mark 2) vanishes from the output while the others keep their order.
    set.param().cram_skip_eram_frame = true;
    EXPECT_EQ(set.block->get_number_of_potential_frames(), 3u);
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 3u);
    EXPECT_EQ(info_byte(*set.block, 0), 1u);
    EXPECT_EQ(info_byte(*set.block, 1), 3u);
    EXPECT_EQ(info_byte(*set.block, 2), 4u);
    // The end of the range is inclusive, so with three frames left the highest valid end is 2.
    EXPECT_INTERNAL_ERROR(set.block->partial_process(0, 3),
                          "start_frame <= end_frame && end_frame < final_frame_count");
    // The range of a run counts the frames left.
    set.block->overwrite_frame_count(4);
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.block->get_number_of_frames(), 3u);
    // An override of 0 means none, which lets the first_frame parameter alone set the range.
    set.block->overwrite_frame_count(0);
    set.param().first_frame[k_cram] = 1;
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 2u);
    EXPECT_EQ(info_byte(*set.block, 0), 3u);
}

TEST(YsCramMgr, FrameRangeFromOverrideAndParameters)
{
    const struct {
        DWORD override_count;
        std::int32_t first, last;
        std::vector<DWORD> infos;
    } cases[] = {
        {2, -1, -1, {1, 2}},
        {0, 1, 2, {2, 3}},
        {0, 2, -1, {3, 4}},
        {3, 5, 1, {1, 2}},  // a start beyond the end is ignored
        {0, 2, 1, {3, 4}},  // so is an end below the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_count);
        YS_SET set;
        ASSERT_NO_FATAL_FAILURE(load_ys(set, memory_device()));
        set.block->overwrite_frame_count(c.override_count);
        set.param().first_frame[k_cram] = c.first;
        set.param().last_frame[k_cram] = c.last;
        ASSERT_TRUE(set.run());
        std::vector<DWORD> infos;
        for (DWORD f = 0; f < set.block->get_number_of_frames(); ++f) infos.push_back(info_byte(*set.block, f));
        EXPECT_EQ(infos, c.infos);
    }
}

TEST(YsCramMgr, OrderingFlagsPlaceAnImageBit)
{
    // Image bit 5 of 4 frames of 16 bits.
    const struct {
        bool in_frame_seq, lowest_frame, lowest_bit;
        DWORD frame, bit;
    } cases[] = {
        {false, true, true, 0, 5},   {false, false, true, 3, 5},  {false, true, false, 0, 10},
        {false, false, false, 3, 10}, {true, true, true, 1, 1},   {true, false, false, 2, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_frame_seq << c.lowest_frame << c.lowest_bit);
        YS_DEVICE d;
        d.frames = 4;
        d.in_frame_seq = c.in_frame_seq;
        d.lowest_frame = c.lowest_frame;
        d.lowest_bit = c.lowest_bit;
        YS_SET set;
        ASSERT_NO_FATAL_FAILURE(load_ys(set, d));
        set.set_image(bits_set(64, {5}));
        ASSERT_TRUE(set.run());
        // The user data is checked instead of the frame segments, because it shows the placement
        // before the bits are spread over segments. Each of the four frames is compared, so a bit
        // that turned up twice would be noticed.
        const auto& data = set.mgr->user_sof_data();
        ASSERT_EQ(data.size(), 4u);
        for (DWORD f = 0; f < 4; ++f)
            EXPECT_EQ(set_bits(data[f]), f == c.frame ? std::vector<DWORD>{c.bit} : std::vector<DWORD>{}) << f;
    }
    // The bit map moves the bit into the bitstream frame; codes are passed over.
    YS_DEVICE d;
    // Image bits 5, 6 and 7 are set, but entries 6 and 7 hold codes instead of positions and are
    // passed over without an error. Only bit 5 arrives, at 16 + 5 = 21 of the 32-bit bitstream
    // frame.
    d.bs_bits = 32;
    d.sof_to_rbf = ramp(16, 16);
    d.sof_to_rbf[6] = SOF_TO_RBF_INVALID;
    d.sof_to_rbf[7] = SOF_TO_RBF_SKIP_CONV_PB3;
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, d));
    set.set_image(bits_set(32, {5, 6, 7}));
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set_bits(set.mgr->user_sof_data()[0]), std::vector<DWORD>{21});
    // An entry past the bitstream frame is refused once per run.
    d.sof_to_rbf[3] = 32;
    YS_SET bad;
    // The image stays blank here, so the bad entry is refused even though no set bit uses it.
    ASSERT_NO_FATAL_FAILURE(load_ys(bad, d));
    EXPECT_INTERNAL_ERROR(bad.run(), "SOF_TO_RBF_MAP[3] = 0x00000020 is not below 32");
}

// The independent image CRC over user frames given by frame (image bit
// order, identity bit map, both "lowest" flags set).
DWORD expected_image_crc(const USER_BITS& image, DWORD bits, const std::vector<UINT>& bs_to_sof,
                         const std::set<DWORD>& memory)
{
    // Frames enter the stream in bitstream order. A memory frame adds its full length in zeros
    // instead of being left out, because zero bits still move the CRC register.
    std::vector<bool> stream;
    for (DWORD s : bs_to_sof)
        for (DWORD b = 0; b < bits; ++b) stream.push_back(!memory.count(s) && bit_of(image.bytes, s * bits + b));
    return crc32_reflected(stream, 0xFFFFFFFFu);
}

TEST(YsCramMgr, ImageCrc)
{
    YS_DEVICE d;
    d.frames = 4;
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, d));
    set.set_image(bits_pattern(7, 64));
    ASSERT_TRUE(set.run());
    const DWORD identity = expected_image_crc(set.image, 16, ramp(4), {});
    EXPECT_EQ(set.gen->get_mgr_statshare()->ys_image_crc, identity);

    // A permuted frame map and a memory frame: bitstream index i covers the
    // data of image frame map[i], zero bits for the memory frame.
    YS_DEVICE p = d;
    // Image frame 3 is the memory frame and has bitstream index 2, so its zeros lie in the middle
    // of the stream, where they change all that follows.
    p.bs_to_sof = {2, 0, 3, 1};
    p.rows = {all_real(0, 16), all_real(0, 16), all_real(0, 16), all_real(k_memory, 16)};
    YS_SET permuted;
    ASSERT_NO_FATAL_FAILURE(load_ys(permuted, p));
    permuted.set_image(bits_pattern(7, 64));
    ASSERT_TRUE(permuted.run());
    const DWORD expected = expected_image_crc(permuted.image, 16, p.bs_to_sof, {3});
    EXPECT_EQ(permuted.gen->get_mgr_statshare()->ys_image_crc, expected);
    // Guards the test itself: the map and the memory frame do change the value, so a manager that
    // ignored both could not pass.
    EXPECT_NE(expected, identity);
    // Whatever range was made, the CRC covers the whole image.
    permuted.param().first_frame[k_cram] = 2;
    ASSERT_TRUE(permuted.run());
    EXPECT_EQ(permuted.gen->get_mgr_statshare()->ys_image_crc, expected);
}

TEST(YsCramMgr, InitRefusesWhatThisGenerationCannotUse)
{
    const struct {
        // The texts are the conditions expected to fail while the data set loads. Each mutation
        // breaks one property of an otherwise valid device, so the error can be put down to that
        // property.
        const char* text;
        std::function<void(YS_DEVICE&)> mutate;
    } cases[] = {
        {"m_member.dras_count == 2", [](YS_DEVICE& d) { d.dras = {4, 8, 8}; }},
        {"m_member.dra_s4_info == NULL",
         [](YS_DEVICE& d) {
             d.extra = [](NPCF_BUILDER& b) { b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, k_cram, 1, {0}); };
         }},
        {"m_member.phantomless_map.size() == m_member.image_frame_count",
         [](YS_DEVICE& d) {
             d.frames = 2;
             d.extra = [](NPCF_BUILDER& b) {
                 // Cuts the table down to its first row while the device still has two frames. The
                 // argument is already in the list at that point because extra runs last.
                 for (NPCF_ARG* arg : *b.info()->device_info->arg_list)
                     if (arg->arg_type == NPCF_ARGUMENT_PHANTOMLESS_MAP) arg->byte_data.resize(arg->width);
             };
         }},
        {"m_member.lutram_info == NULL",
         [](YS_DEVICE& d) {
             d.extra = [](NPCF_BUILDER& b) { b.byte_arg(NPCF_ARGUMENT_LUTRAM_INFO, k_cram, 2, {0, 0}); };
         }},
        {"m_member.algo == FBGEN_CRAM_YS_FLOW",
         [](YS_DEVICE& d) {
             d.extra = [](NPCF_BUILDER& b) {
                 // Replaces the value 1 that text() wrote with 2, the algorithm number that the
                 // legacy device uses.
                 for (NPCF_PARAMETER* p : *b.info()->device_info->parameter_list)
                     if (p->parameter_type == NPCF_PARAMETER_CRAM_ALGO) (*p->values)[0]->value = 2;
             };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        YS_DEVICE d;
        c.mutate(d);
        YS_SET set;
        EXPECT_INTERNAL_ERROR(set.load_only(ys_family(), d.text()), c.text);
    }
    YS_DEVICE zero;
    // The default rows are non-flash, yet the flash segment count must still be above zero. Unlike
    // the cases above, the refusal comes with the run, not the load.
    zero.dras = {0, 8};
    YS_SET set;
    ASSERT_NO_FATAL_FAILURE(load_ys(set, zero));
    EXPECT_INTERNAL_ERROR(set.run(), "m_flash_dr_segment > 0");
}

// =====================================================================================
// Legacy CRAM
// =====================================================================================

constexpr DWORD k_first_word = 0xF1, k_last_word = 0xF2, k_default_word = 0xF3;
constexpr DWORD k_first_s4_word = 0xE1, k_last_s4_word = 0xE2, k_default_s4_word = 0xE3;

// The word list gives the header length second and the EDCRC length fourth, both in words of
// config_width bits. At width 8, four EDCRC words make the 4 bytes that hold the CRC, while 0
// makes frames without that segment.
std::string legacy_family(UINT width, UINT header_words, UINT edcrc_words)
{
    return "family { family_type: \"TAVISHV\" config_width: " + std::to_string(width) +
           "\n  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"LEGACY_CRAM\" word: [0, " +
           std::to_string(header_words) + ", 0, " + std::to_string(edcrc_words) +
           "] }\n"
           "    instruction { type: \"FIRST_FRAME\" address: 0xF1 }\n"
           "    instruction { type: \"LAST_FRAME\" address: 0xF2 }\n"
           "    instruction { type: \"DEFAULT_FRAME\" address: 0xF3 }\n"
           "    instruction { type: \"FIRST_S4_FRAME\" address: 0xE1 }\n"
           "    instruction { type: \"LAST_S4_FRAME\" address: 0xE2 }\n"
           "    instruction { type: \"DEFAULT_S4_FRAME\" address: 0xE3 }\n"
           "  }\n}\n";
}

// Width 8: 8 image frames of 64 bits, 4 EDCRC bits, parallel frame size 8,
// DRAS {0, 1, 0, 2, 0, 0, 1, 0}: 4 + 8 x 8 - 4 = 64, balanced. LUTRAM:
// column list {2} (+1: frame 3 holds the mode bits), rows {8, 40}, two
// blocks of 8 bits with gaps of 4 (row size 24), mode bit at 1 + row.
struct LEGACY_DEVICE {
    UINT frames = 8;
    UINT bits = 64;
    UINT width = 8;
    std::vector<UINT> dras = {0, 1, 0, 2, 0, 0, 1, 0};
    UINT edcrc_bits = 4;
    UINT parallel = 8;
    UINT row_size = 24;
    bool odd_bit_flip = false;
    // A LUTRAM_INFO entry indexes this list, and 255 means no masking. Only frame 5 has an entry,
    // 0, so its mode bits come from frame cols[0] + col_offset = 2 + 1 = 3.
    std::vector<UINT> cols = {2};
    std::vector<UINT> rows = {8, 40};
    UINT col_offset = 1;
    UINT row_offset = 1;
    std::vector<BYTE> lutram_info = {255, 255, 255, 255, 255, 0, 255, 255};
    BYTE mram = 0x10;                 // frame 4
    std::vector<UINT> sof_to_rbf;     // empty: identity
    UINT s4_bits = 128;
    std::function<void(NPCF_BUILDER&)> s2;  // the S2 lists
    std::function<void(NPCF_BUILDER&)> extra;
    std::set<UINT> omit_args;  // argument types left out

    std::string text() const
    {
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_TAVISHV, NPCF_DEVICE_TAVISHV_D1);
        // Only arguments added through uarg and barg can be left out by omit_args. Naming one that
        // is added straight through the builder has no effect.
        const auto uarg = [&](UINT type, UINT w, std::vector<UINT> data) {
            if (!omit_args.count(type)) b.uint_arg(type, k_cram, w, std::move(data));
        };
        const auto barg = [&](UINT type, UINT w, std::vector<BYTE> data) {
            if (!omit_args.count(type)) b.byte_arg(type, k_cram, w, std::move(data));
        };
        b.parameter(NPCF_PARAMETER_CRAM_ALGO, k_cram, {2});
        b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, k_cram, {frames});
        b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, k_cram, {bits});
        b.parameter(NPCF_PARAMETER_DRAS, k_cram, dras);
        b.parameter(NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, k_cram, {edcrc_bits});
        b.parameter(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, k_cram, {parallel});
        b.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, k_cram, {1});
        b.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, k_cram, {1});
        b.parameter(NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, k_cram, {2});
        b.parameter(NPCF_PARAMETER_LUTRAM_BLOCK_BITS, k_cram, {8});
        b.parameter(NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, k_cram, {4});
        b.parameter(NPCF_PARAMETER_LUTRAM_ROW_SIZE, k_cram, {row_size});
        b.parameter(NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, k_cram, {col_offset});
        b.parameter(NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, k_cram, {row_offset});
        if (odd_bit_flip) b.parameter(NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, k_cram, {1});
        b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, k_cram, frames, ramp(frames));
        b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, k_cram, frames, ramp(frames));
        b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, k_cram, bits, sof_to_rbf.empty() ? ramp(bits) : sof_to_rbf);
        b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, k_cram, bits, ramp(bits));
        uarg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP, s4_bits, ramp(s4_bits));
        uarg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP, s4_bits, ramp(s4_bits));
        barg(NPCF_ARGUMENT_DRA_S4_INFO, (frames + 7) / 8, std::vector<BYTE>((frames + 7) / 8, 0));
        barg(NPCF_ARGUMENT_LUTRAM_INFO, frames, lutram_info);
        // One bit per frame, with frame 0 in the low bit. Only the first byte can be set, so mram
        // can mark frames 0 to 7.
        std::vector<BYTE> mram_info((frames + 7) / 8, 0);
        mram_info[0] = mram;
        barg(NPCF_ARGUMENT_MRAM_INFO, (frames + 7) / 8, mram_info);
        b.simplified_lutram(cols, rows);
        if (s2) s2(b);
        if (extra) extra(b);
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
};

using LEGACY_SET = CRAM_SET<FBGEN_LEGACY_CRAM_FRAME_MGR>;

void load_legacy(LEGACY_SET& set, const LEGACY_DEVICE& d, UINT header_words = 2, UINT edcrc_words = 4)
{
    set.load(legacy_family(d.width, header_words, edcrc_words), d.text(), d.frames * d.bits);
}

// The EDCRC of a (masked) frame, walked independently.
DWORD expected_edcrc(const LEGACY_DEVICE& d, const std::vector<bool>& frame)
{
    std::vector<bool> stream;
    // The walk starts after the leading EDCRC bits and takes the lanes from the highest down. Each
    // lane gives dras[l] zeros, then frame bits up to the parallel size. With the defaults, lane 7
    // takes bits 4 to 11, lane 6 one zero and bits 12 to 18, and lane 0 ends with bits 56 to 63.
    DWORD o = d.edcrc_bits;
    for (DWORD l = d.width; l-- > 0;) {
        stream.insert(stream.end(), d.dras[l], false);
        for (DWORD k = 0; k < d.parallel - d.dras[l]; ++k) stream.push_back(frame[o++]);
    }
    // Proves that the device is balanced: each frame bit after the leading ones is used once, and
    // each lane is filled to the parallel size. Otherwise the expected value would mean nothing.
    EXPECT_EQ(o, d.bits);
    EXPECT_EQ(stream.size(), d.parallel * d.width);
    return crc32_msb(stream, 1);
}

// Cuts one frame out of an image that is laid out frame after frame. The result matches the
// bitstream frame only for devices whose bit map is the identity.
std::vector<bool> frame_bits(const USER_BITS& image, DWORD frame, DWORD bits)
{
    std::vector<bool> out(bits);
    for (DWORD b = 0; b < bits; ++b) out[b] = bit_of(image.bytes, frame * bits + b);
    return out;
}

DWORD edcrc_of(FBGEN_DBLOCK& block, DWORD frame)
{
    const std::vector<BYTE> seg = view_frame(block, frame).segment(FBGEN_SEGMENT_EDCRC);
    EXPECT_EQ(seg.size(), 4u);
    // ASSERT cannot be used in a function that returns a value, so a short segment is recorded as
    // a failure and the read is avoided. The 0 returned then is also the value of an unmade EDCRC,
    // but the failed size check still shows.
    return seg.size() >= 4 ? fbgen_get_le32(seg.data()) : 0;
}

TEST(LegacyCramMgr, FramesOfPlainData)
{
    LEGACY_DEVICE d;
    // The reversed map sends bit b to 63 - b, so frame 0's bit 0 arrives at 63, and frame 1's bits
    // 1 and 63 arrive at 62 and 0. Bit 2 of frame 0 is set but meets a code, so it must vanish.
    d.sof_to_rbf = ramp(64);
    std::reverse(d.sof_to_rbf.begin(), d.sof_to_rbf.end());
    d.sof_to_rbf[2] = SOF_TO_RBF_SKIP_CONV_EDCRC;
    LEGACY_SET set;
    ASSERT_NO_FATAL_FAILURE(load_legacy(set, d));
    set.set_image(bits_set(512, {0, 2, 64 + 1, 64 + 63}));
    set.block->set_random_filler(0x1234);
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 8u);
    const struct {
        DWORD frame, value;
        std::vector<DWORD> bits;
    } frames[] = {{0, k_first_word, {63}}, {1, k_default_word, {0, 62}}, {7, k_last_word, {}}};
    for (const auto& e : frames) {
        SCOPED_TRACE(e.frame);
        const FRAME_VIEW v = view_frame(*set.block, e.frame);
        ASSERT_EQ(v.segments.size(), 4u);
        const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
        EXPECT_EQ(header, (std::vector<BYTE>{BYTE(e.value), 0}));
        const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
        ASSERT_EQ(data.size(), 8u);
        EXPECT_EQ(set_bits(data), e.bits);
        const std::vector<BYTE> edcrc = v.segment(FBGEN_SEGMENT_EDCRC);
        ASSERT_EQ(edcrc.size(), 4u);
        // At width 8 the tag is one byte: the filler's low byte.
        EXPECT_EQ(v.segment(FBGEN_SEGMENT_TAG_CRC), (std::vector<BYTE>{0x34}));
    }
    // At width 32 the tag holds the CRC, over the first 32 header bits only.
    LEGACY_DEVICE w;
    w.width = 32;
    w.dras.assign(32, 6);  // 4 + 32 x 2 = 68 bits
    w.bits = 68;
    w.s4_bits = 160;
    w.rows = {8};
    w.extra = [](NPCF_BUILDER& b) {
        for (NPCF_ARG* arg : *b.info()->device_info->arg_list)
            if (arg->arg_type == NPCF_ARGUMENT_RBF_TO_SOF_MAP) {
                // Stretches the bitstream frame from 68 to 96 bits, three whole words of 32, which
                // gives the 12 data bytes checked below.
                arg->width = 96;
                arg->uint_data = ramp(96);
            }
    };
    LEGACY_SET wide;
    ASSERT_NO_FATAL_FAILURE(load_legacy(wide, w, 3, 1));
    wide.set_image(bits_pattern(3, 8 * 68));
    wide.block->set_random_filler(0x1234);
    ASSERT_TRUE(wide.run());
    const FRAME_VIEW v = view_frame(*wide.block, 2);
    const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
    ASSERT_EQ(header.size(), 12u);
    const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
    ASSERT_EQ(data.size(), 12u);
    const std::vector<BYTE> edcrc = v.segment(FBGEN_SEGMENT_EDCRC);
    ASSERT_EQ(edcrc.size(), 4u);
    EXPECT_EQ(fbgen_get_le32(edcrc.data()), expected_edcrc(w, frame_bits(wide.image, 2, 68)));
    // The header is 12 bytes long here, but only its first 32 bits enter the CRC. The EDCRC
    // segment is covered too, between the data and the filler.
    WORD crc = crc16(header, 32, 0xFFFF);
    crc = crc16(data, 96, crc);
    crc = crc16(edcrc, 32, crc);
    crc = crc16({0x34, 0x12}, 16, crc);
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_TAG_CRC), (std::vector<BYTE>{0x34, 0x12, BYTE(crc & 0xFF), BYTE(crc >> 8)}));
}

TEST(LegacyCramMgr, EdcrcOfPlainMaskedAndMemoryFrames)
{
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        LEGACY_DEVICE d;
        d.odd_bit_flip = flip;
        LEGACY_SET set;
        ASSERT_NO_FATAL_FAILURE(load_legacy(set, d));
        // Frame 3 holds the mode bits: row 8 in LUTRAM mode (bit 9), row 40
        // not (bit 41 clear). Frames 1, 4 and 5 get a full pattern.
        USER_BITS image = bits_set(512, {});
        const USER_BITS pattern = bits_pattern(11, 512);
        // Frame 4 gets data as well, so that its zero EDCRC must come from the MRAM_INFO bit and
        // cannot be the result of an empty frame.
        for (DWORD f : {1u, 4u, 5u})
            for (DWORD b = 0; b < 64; ++b)
                if (bit_of(pattern.bytes, f * 64 + b)) image.bytes[(f * 64 + b) / 8] |= BYTE(1u << (b % 8));
        // Row 8 plus row_offset 1 puts the mode bit at 9 of frame 3. Row 40's bit at 41 stays
        // clear, and its blocks are touched only when the flip is on.
        image.bytes[(3 * 64 + 9) / 8] |= BYTE(1u << ((3 * 64 + 9) % 8));
        set.set_image(image);
        ASSERT_TRUE(set.run());

        // Frame 1: LUTRAM_INFO 255, unmasked.
        EXPECT_EQ(edcrc_of(*set.block, 1), expected_edcrc(d, frame_bits(set.image, 1, 64)));
        EXPECT_NE(edcrc_of(*set.block, 1), 0u);
        // Frame 4: its MRAM_INFO bit is set, the segment stays zero.
        EXPECT_EQ(edcrc_of(*set.block, 4), 0u);
        // Frame 5: row 8's blocks (bits 8-15, 20-27) cleared; with the flip,
        // row 40's block bits 1, 2, 5, 6 (41, 42, 45, 46, 53, 54, 57, 58) too.
        std::vector<bool> masked = frame_bits(set.image, 5, 64);
        for (DWORD b : {8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u}) masked[b] = false;
        if (flip)
            for (DWORD b : {41u, 42u, 45u, 46u, 53u, 54u, 57u, 58u}) masked[b] = false;
        EXPECT_EQ(edcrc_of(*set.block, 5), expected_edcrc(d, masked));
        // Makes sure that the masked bits were not all zero already, in which case a manager
        // without masking would also pass.
        EXPECT_NE(edcrc_of(*set.block, 5), expected_edcrc(d, frame_bits(set.image, 5, 64)));
    }
}

TEST(LegacyCramMgr, FramesWithAnS2List)
{
    LEGACY_DEVICE d;
    // An S2 list of one frame, frame 0: bits 4 (image bit (1, 0), flag,
    // code 2) and 9 (image bit (1, 1)).
    d.s2 = [](NPCF_BUILDER& b) {
        S4_SII* frame = b.s4_frame();
        // The pair at bit 4 refers to image bit 0 of frame 1, which is position 64 of the image.
        // image_for switches just that bit, and so shows that the code of one frame can depend on
        // the data of another.
        b.s4_si(b.s4_bit(frame, 0, 4), 1, 0, true, 2);
        b.s4_si(b.s4_bit(frame, 0, 9), 1, 1, false, 1);
    };
    LEGACY_SET set;
    ASSERT_NO_FATAL_FAILURE(load_legacy(set, d));
    // Frame 0: pairs (4, 5) = 01, (6, 7) = 10, (8, 9) = 10 whose 1 bit 9
    // names a clear image bit, (10, 11) = 11.
    auto image_for = [](bool with_source) {
        std::vector<DWORD> bits = {4, 7, 9, 10, 11};
        if (with_source) bits.push_back(64);
        return bits_set(512, bits);
    };
    set.set_image(image_for(true));
    ASSERT_TRUE(set.run());
    const FRAME_VIEW v = view_frame(*set.block, 0);
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_HEADER)[0], k_first_s4_word);
    // An S4 frame comes out at the S4 map's length, 128 bits, twice the plain 64, since each pair
    // of bits becomes a 4-bit code. Its EDCRC segment is present but stays zero.
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_EDCRC), std::vector<BYTE>(4, 0));
    const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
    ASSERT_EQ(data.size(), 16u);
    // q = 4 + 2 (p - 4): pair 4 -> 1 | 2 | 8 = 0xB at 4 (bits 4, 5, 7);
    // pair 6 -> code 4 at 8 (bit 10); pair 8 -> 4 at 12 (bit 14); pair 10
    // -> 12 at 16 (bits 18, 19).
    EXPECT_EQ(set_bits(data), (std::vector<DWORD>{4, 5, 7, 10, 14, 18, 19})) << hex(data);
    // Without the source bit, pair 4 (01) becomes code 8 (bit 7).
    set.set_image(image_for(false));
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set_bits(view_frame(*set.block, 0).segment(FBGEN_SEGMENT_DATA)),
              (std::vector<DWORD>{7, 10, 14, 18, 19}));
    // Frames past the list's end are plain, with their EDCRC.
    const FRAME_VIEW plain = view_frame(*set.block, 1);
    EXPECT_EQ(plain.segment(FBGEN_SEGMENT_DATA).size(), 8u);
    EXPECT_EQ(plain.segment(FBGEN_SEGMENT_HEADER)[0], k_default_word);
    EXPECT_EQ(edcrc_of(*set.block, 1), expected_edcrc(d, frame_bits(set.image, 1, 64)));

    const struct {
        const char* text;
        std::function<void(NPCF_BUILDER&)> s2;
    } bad[] = {
        {"The S2 list of image frame 0 names image bit (8, 0), outside the 8 frames of 64 bits",
         [](NPCF_BUILDER& b) { b.s4_si(b.s4_bit(b.s4_frame(), 0, 4), 8, 0, false, 0); }},
        {"s2_bits_list != NULL", [](NPCF_BUILDER& b) { b.s4_frame(); }},
        {"s2_bit_list != NULL", [](NPCF_BUILDER& b) { b.s4_si(b.s4_bit(b.s4_frame(), 1, 4), 0, 0, false, 0); }},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        LEGACY_DEVICE e = d;
        e.s2 = c.s2;
        LEGACY_SET set2;
        ASSERT_NO_FATAL_FAILURE(load_legacy(set2, e));
        set2.set_image(bits_set(512, {4}));
        EXPECT_INTERNAL_ERROR(set2.run(), c.text);
        // The bad list belongs to the first frame, so the run must stop with nothing in the block.
        EXPECT_EQ(set2.block->get_number_of_frames(), 0u);
    }
}

TEST(LegacyCramMgr, InitAndRunChecks)
{
    {
        LEGACY_DEVICE d;
        d.cols = ramp(255);
        LEGACY_SET set;
        EXPECT_INTERNAL_ERROR(set.load_only(legacy_family(8, 2, 4), d.text()), "m_lutram_simplified_col.size() < 255");
    }
    {
        LEGACY_DEVICE d;
        // 254 columns are the most that initialisation accepts; the block above shows that one
        // more is refused.
        d.cols = ramp(254);
        LEGACY_SET set;
        EXPECT_EQ(set.load_only(legacy_family(8, 2, 4), d.text()), FBGEN_NO_ERROR);
    }
    const struct {
        const char* text;
        UINT omitted;
    } refused[] = {
        {"m_member.dra_s4_info != NULL", NPCF_ARGUMENT_DRA_S4_INFO},
        {"m_member.lutram_info != NULL", NPCF_ARGUMENT_LUTRAM_INFO},
        {"m_member.s4_sof_to_rbf_map != NULL && m_member.image_s4_frame_bits != FBGEN_INVALID_DWORD",
         NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        LEGACY_DEVICE d;
        // The S4 maps are dropped as a pair for the last row. The next line narrows the set to a
        // single argument for the other two.
        d.omit_args = {r.omitted, NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP};
        if (r.omitted != NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP) d.omit_args = {r.omitted};
        LEGACY_SET set;
        EXPECT_INTERNAL_ERROR(set.load_only(legacy_family(8, 2, 4), d.text()), r.text);
    }
    {
        // MRAM_INFO is needed only where an EDCRC is made.
        LEGACY_DEVICE d;
        d.omit_args = {NPCF_ARGUMENT_MRAM_INFO};
        LEGACY_SET set;
        ASSERT_NO_FATAL_FAILURE(load_legacy(set, d));
        EXPECT_INTERNAL_ERROR(set.run(), "m_member.mram_info != NULL");
        LEGACY_SET without_edcrc;
        ASSERT_NO_FATAL_FAILURE(load_legacy(without_edcrc, d, 2, 0));
        EXPECT_TRUE(without_edcrc.run());
    }
    const struct {
        const char* text;
        std::function<void(LEGACY_DEVICE&)> mutate;
    } cases[] = {
        {"m_member.dras_count == m_member.config_data_width", [](LEGACY_DEVICE& d) { d.dras.push_back(0); }},
        {"offset == m_member.image_frame_bits && (calculated_size == (m_member.parallel_frame_size * "
         "m_member.config_data_width))",
         [](LEGACY_DEVICE& d) { d.edcrc_bits = 5; }},
        {"DRAS[1] = 9 is above CRAM_PARALLEL_FRAME_SIZE 8", [](LEGACY_DEVICE& d) { d.dras[1] = 9; }},
        {"dest < core_data_bit_size",
         [](LEGACY_DEVICE& d) {
             d.sof_to_rbf = ramp(64);
             d.sof_to_rbf[63] = 64;
         }},
        {"total_lutram_row == m_member.lutram_row_size", [](LEGACY_DEVICE& d) { d.row_size = 20; }},
        {"The LUTRAM column of image frame 5 is frame 8, beyond the 8 image frames",
         [](LEGACY_DEVICE& d) { d.cols = {7}; }},
        {"The LUTRAM mode bit 64 of row 8 lies beyond the 64 bits of a frame",
         [](LEGACY_DEVICE& d) { d.row_offset = 56; }},
        {"The LUTRAM blocks of row 48 reach bit 67, beyond the 64 bits of a frame",
         [](LEGACY_DEVICE& d) { d.rows = {8, 48}; }},
        {"m_member.lutram_info[sof_frame_no] < BYTE(m_lutram_simplified_col.size())",
         [](LEGACY_DEVICE& d) { d.lutram_info[5] = 1; }},
        {"m_lutram_simplified_col.size() > 0 && m_lutram_simplified_row.size() > 0",
         [](LEGACY_DEVICE& d) { d.rows = {}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LEGACY_DEVICE d;
        c.mutate(d);
        LEGACY_SET set;
        ASSERT_NO_FATAL_FAILURE(load_legacy(set, d));
        // Bit 63 of frame 0 is the one whose map entry a case redirects to 64, and bit 9 of frame
        // 3 puts row 8 into LUTRAM mode. One image serves each case.
        set.set_image(bits_set(512, {63, 3 * 64 + 9}));
        EXPECT_INTERNAL_ERROR(set.run(), c.text);
    }
    {
        // The tag's CRC reads the first header word.
        LEGACY_SET set;
        ASSERT_NO_FATAL_FAILURE(load_legacy(set, LEGACY_DEVICE{}, 0, 4));
        EXPECT_INTERNAL_ERROR(set.run(), "The LEGACY_CRAM frame information gives no header word");
    }
    // Without EDCRC words the walk is never made, so it need not balance.
    LEGACY_DEVICE unbalanced;
    // One leading bit more makes the walk need bits 5 to 64 of a 64-bit frame, which is refused
    // above when an EDCRC is made.
    unbalanced.edcrc_bits = 5;
    LEGACY_SET set;
    ASSERT_NO_FATAL_FAILURE(load_legacy(set, unbalanced, 2, 0));
    ASSERT_TRUE(set.run());
    // Header, data and tag remain: with no EDCRC words the segment is left out entirely and not
    // sent empty.
    EXPECT_EQ(view_frame(*set.block, 0).segments.size(), 3u);
}

TEST(LegacyCramMgr, FrameRangeFromOverrideAndParameters)
{
    const struct {
        DWORD override_count;
        std::int32_t first, last;
        DWORD start, count;
    } cases[] = {{3, -1, -1, 0, 3}, {0, 2, 5, 2, 4}, {0, 6, -1, 6, 2}, {4, 6, 2, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_count);
        LEGACY_SET set;
        LEGACY_DEVICE d;
        ASSERT_NO_FATAL_FAILURE(load_legacy(set, d));
        // One set bit per frame, at the frame's number.
        std::vector<DWORD> bits;
        // Frame f has the single bit 8 + f, so the data alone tells which image frame was made: a
        // range starting at frame 2 must begin with bit 10.
        for (DWORD f = 0; f < 8; ++f) bits.push_back(f * 64 + 8 + f);
        set.set_image(bits_set(512, bits));
        set.block->overwrite_frame_count(c.override_count);
        set.param().first_frame[k_cram] = c.first;
        set.param().last_frame[k_cram] = c.last;
        ASSERT_TRUE(set.run());
        ASSERT_EQ(set.block->get_number_of_frames(), c.count);
        for (DWORD i = 0; i < c.count; ++i) {
            const FRAME_VIEW v = view_frame(*set.block, i);
            EXPECT_EQ(set_bits(v.segment(FBGEN_SEGMENT_DATA)), std::vector<DWORD>{8 + c.start + i});
            // The first and last instructions follow the position within the run, not the image
            // frame's number. In the range 2 to 5, frame 2 gets the first word and frame 5 the
            // last.
            EXPECT_EQ(v.segment(FBGEN_SEGMENT_HEADER)[0],
                      i == 0 ? k_first_word : i == c.count - 1 ? k_last_word : k_default_word);
        }
    }
}

}  // namespace
