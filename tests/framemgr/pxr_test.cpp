// The managers of the PXR family: the bus chains sent side by side (BBUS),
// the CRAM image as packets with its image CRC-32, and the embedded memory
// blocks (ERAM), all in the three-segment frame with a CRC-16.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_pxr_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_eram_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using gen_fixture::TEMP_DIR;
using namespace mgr_fixture;

// Builds small family and device descriptions as text, loads them into a generator, runs one frame
// manager on chosen user data and compares the resulting frames with values worked out here.
// DEVICE holds the device settings, family_text names the blocks to load, and SET joins the two:
// load comes first, then give_data, then run or partial. The expected CRCs and bit positions come
// from local helpers, so they do not depend on the managers under test. Bits are counted from the
// lowest bit of byte 0 throughout, so bit 9 is bit 1 of byte 1.
bool bit_of(const std::vector<BYTE>& bytes, std::uint64_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// Independent reflected CRCs, bit by bit, LSB first.
WORD crc16(const std::vector<BYTE>& bytes, DWORD first, DWORD bits, WORD crc)
{
    for (DWORD i = first; i < first + bits; ++i) {
        // The feedback bit is the register's low bit XOR the data bit, taken before the shift
        // drops that low bit. The running value comes in and goes out unchanged, so calls can be
        // chained over several ranges as if they were one stream.
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc = static_cast<WORD>(crc >> 1);
        if (x) crc ^= 0xA001;
    }
    return crc;
}

DWORD crc32(const std::vector<BYTE>& bytes, DWORD first, DWORD bits, DWORD crc)
{
    for (DWORD i = first; i < first + bits; ++i) {
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc >>= 1;
        if (x) crc ^= 0xEDB88320u;
    }
    return crc;
}

WORD le16(const std::vector<BYTE>& b, std::size_t at) { return static_cast<WORD>(b[at] | b[at + 1] << 8); }
DWORD le32(const std::vector<BYTE>& b, std::size_t at) { return fbgen_get_le32(b.data() + at); }

// The CRC word of a PXR frame as the frame form defines it.
WORD expected_crc(const FRAME_VIEW& f, bool over_header)
{
    // The register starts at all ones and runs through the segments in frame order. The header
    // takes part only when the block's flag asks for it.
    WORD crc = 0xFFFF;
    if (over_header) crc = crc16(f.segment(0), 0, static_cast<DWORD>(f.segment(0).size() * 8), crc);
    crc = crc16(f.segment(1), 0, static_cast<DWORD>(f.segment(1).size() * 8), crc);
    // Sixteen zero bits close the calculation. They stand for the first half of the tag, which
    // expect_pxr_frame requires to be zero, so the CRC covers all that precedes it in the tag.
    return crc16({0, 0}, 0, 16, crc);
}

void expect_pxr_frame(const FRAME_VIEW& f, std::size_t header_bytes, std::size_t data_bytes, bool over_header)
{
    // This has to be fatal because the next lines index three segments. A fatal check leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(f.segments.size(), 3u);
    EXPECT_EQ(f.segments[0].id, 0);
    EXPECT_EQ(f.segments[1].id, 1);
    EXPECT_EQ(f.segments[2].id, 3);
    EXPECT_EQ(f.segment(0).size(), header_bytes);
    EXPECT_EQ(f.segment(1).size(), data_bytes);
    // The tag has the id 3, not 2, although it is the third segment. Its four bytes are a zero
    // half word followed by the CRC, both little-endian.
    const std::vector<BYTE> tag = f.segment(3);
    ASSERT_EQ(tag.size(), 4u);
    EXPECT_EQ(le16(tag, 0), 0u);
    EXPECT_EQ(le16(tag, 2), expected_crc(f, over_header));
}

// ---- data sets -------------------------------------------------------------------------

// The family with the named blocks (of PERIPHERY_BBUS, CLOCK_BBUS_P1,
// CLOCK_BBUS_P2, ERAM, CRAM), each with `header_words` header words and the
// CRC flag.
std::string family_text(const std::vector<std::string>& blocks, UINT width = 32, UINT header_words = 2,
                        UINT flag = 0)
{
    std::string t = "family { family_type: \"PELLIX\" config_width: " + std::to_string(width) + "\n";
    for (const std::string& b : blocks) {
        // A name other than the three tested here falls through to the clock frame type, which is
        // how CLOCK_BBUS_P1 and CLOCK_BBUS_P2 share one manager.
        const std::string frame = b == "PERIPHERY_BBUS" ? "PXR_PERIPHERY_BBUS"
                                  : b == "ERAM"         ? "PXR_ERAM"
                                  : b == "CRAM"         ? "PXR_CRAM"
                                                        : "PXR_CLOCK_BBUS";
        // The second member of word sets the header length: 2 gives the 8-byte headers of the BBUS
        // and CRAM tests, 1 the 4-byte header of the first ERAM test.
        t += "  block { type: \"" + b + "\" kind: DYNAMIC frame_info { frame_type: \"" + frame + "\" word: [0, " +
             std::to_string(header_words) + "] flag: " + std::to_string(flag) + " } }\n";
    }
    return t + "}\n";
}

struct CHAIN {
    UINT size;
    UINT type;
};

// Flattens the chains into rows of two values, size then type, which matches the width of 2 passed
// to uint_arg. Two chains {20, 2} and {24, 2} become 20, 2, 24, 2.
std::vector<UINT> chain_rows(const std::vector<CHAIN>& chains)
{
    std::vector<UINT> rows;
    for (const CHAIN& c : chains) rows.insert(rows.end(), {c.size, c.type});
    return rows;
}

// The device data of the blocks a test loads.
struct DEVICE {
    // PERIPHERY_BBUS
    std::vector<CHAIN> periphery = std::vector<CHAIN>(10, CHAIN{30, 0});
    // With this value the tests expect 12 rows of 16 bits in a frame, that is 24 data bytes. The
    // clock value 3 gives 8 rows, or 16 bytes.
    UINT periphery_packet = 5;
    // CLOCK_BBUS_P1
    std::vector<CHAIN> clock = {{20, 2}, {24, 2}, {20, 2}};
    UINT clock_packet = 3;
    // The variant size must equal the sum of the segment lengths below, 8 + 8 + 8 = 24, and it is
    // also the size of the middle clock chain, the one that gets masked.
    std::vector<UINT> variants = {24};
    // Rows of three values: the length comes first and the type second. Only the type 0 segment,
    // bits 0 to 7, is left standing in the masked chain.
    std::vector<UINT> segments = {8, 0, 0, 8, 1, 0, 8, 2, 0};
    // ERAM
    UINT eram_rows = 1024, eram_cols = 160;
    // CRAM
    UINT algo = 7, frames = 4, bits = 64, rows = 2, frame_count = 1, drl = 0, drr = 0;
    std::vector<UINT> r_nram = {0, 0};
    std::vector<UINT> mlab = {1, 8};
    std::function<void(NPCF_BUILDER&)> extra;

    std::string text() const
    {
        // Data for all blocks is written whatever the test loads, since the family text decides
        // which blocks exist. A test therefore changes only the members it cares about.
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_PELLIX, NPCF_DEVICE_PXR4);
        b.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, NPCF_BLOCK_PERIPHERY_BBUS, 2, chain_rows(periphery));
        b.parameter(NPCF_PARAMETER_PKT_SIZE_PERI_BB, NPCF_BLOCK_PERIPHERY_BBUS, {periphery_packet});
        for (UINT block : {NPCF_BLOCK_CLOCK_BBUS_P1, NPCF_BLOCK_CLOCK_BBUS_P2}) {
            b.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, block, 2, chain_rows(clock));
            b.parameter(NPCF_PARAMETER_PKT_SIZE_CLOCK_BB, block, {clock_packet});
        }
        // Only P1 receives variants and segments. P2 has the same chains without them, so it
        // serves as the unmasked counterpart in the clock test.
        b.parameter(NPCF_PARAMETER_CLK_NTW_VARIANTS_SECTORA2, NPCF_BLOCK_CLOCK_BBUS_P1, variants);
        b.uint_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS_SECTORA2, NPCF_BLOCK_CLOCK_BBUS_P1, 3, segments);
        b.parameter(NPCF_PARAMETER_ERAM_ROW_COUNT, NPCF_BLOCK_ERAM, {eram_rows});
        b.parameter(NPCF_PARAMETER_ERAM_COL_COUNT, NPCF_BLOCK_ERAM, {eram_cols});
        b.parameter(NPCF_PARAMETER_CRAM_ALGO, NPCF_BLOCK_CRAM, {algo});
        b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, NPCF_BLOCK_CRAM, {frames});
        b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, NPCF_BLOCK_CRAM, {bits});
        b.parameter(NPCF_PARAMETER_ROW_COUNT, NPCF_BLOCK_CRAM, {rows});
        b.parameter(NPCF_PARAMETER_FRAME_COUNT, NPCF_BLOCK_CRAM, {frame_count});
        b.parameter(NPCF_PARAMETER_DRL_LENGTH, NPCF_BLOCK_CRAM, {drl});
        b.parameter(NPCF_PARAMETER_DRR_LENGTH, NPCF_BLOCK_CRAM, {drr});
        b.uint_arg(NPCF_ARGUMENT_R_NRAM_LOCATION, NPCF_BLOCK_CRAM, 2, r_nram);
        b.uint_arg(NPCF_ARGUMENT_MLAB_LOCATION, NPCF_BLOCK_CRAM, 2, mlab);
        if (extra) extra(b);
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
};

// A loaded data set of one block.
template <class MGR>
struct SET {
    // Declared before gen so that it is destroyed after it, and the folder outlives the generator
    // loaded from it.
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
    MGR* mgr = nullptr;
    // Kept as a member because the block works on this buffer: the CRAM tests change its bytes
    // after give_data and expect the next run to see the change.
    USER_BITS data;

    // Returns the code without checking it, so that a test can wrap the call and look for an error
    // raised while the managers initialise.
    FBGEN_ERROR_CODE load_only(const std::string& family, const DEVICE& device)
    {
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(dir.write("fam.ddb", family), dir.write("dev.ddb", device.text()), code);
        return code;
    }
    void load(const std::string& name, const DEVICE& device, UINT header_words = 2, UINT flag = 0)
    {
        ASSERT_EQ(load_only(family_text({name}, 32, header_words, flag), device), FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, name);
        ASSERT_NE(block, nullptr);
        // The cast also proves that the frame type in the family text led to the expected manager
        // class, as a different class would yield null.
        mgr = dynamic_cast<MGR*>(block->frame_mgr());
        ASSERT_NE(mgr, nullptr);
    }
    void give_data(FBGEN_BLOCK_DATA_TYPE slot, USER_BITS bits)
    {
        data = std::move(bits);
        give(*block, slot, data);
    }
    // Calls the manager directly with the block's own configuration, so the return value and any
    // stop come straight from process.
    bool run() { return mgr->process(block, block->block_config()); }
    bool partial(DWORD start, DWORD end) { return mgr->partial_process(block, block->block_config(), start, end); }
    std::map<std::int32_t, std::int32_t>& keys() { return gen->get_mgr_statshare()->keyed_values; }
};

// Copies the bytes out, so the frames of one run can still be compared after a second run has
// replaced them in the block.
std::vector<std::vector<BYTE>> frame_bytes(FBGEN_DBLOCK& block)
{
    std::vector<std::vector<BYTE>> out;
    for (const FRAME_VIEW& f : view_frames(block)) out.push_back(f.bytes);
    return out;
}

// ---- BBUS ---------------------------------------------------------------------------------

using BBUS_SET = SET<FBGEN_PXR_BBUS_FRAME_MGR>;

// Chain k occupies bit k_periphery_bits[k] of every 16-bit row, so chain 2 is sent in bit 3. Bits
// 2, 6, 7, 10, 14 and 15 carry no chain and must stay zero.
constexpr DWORD k_periphery_bits[] = {0, 1, 3, 4, 5, 8, 9, 11, 12, 13};

TEST(PxrBbus, PeripheryChainsSideBySideFromTheLastBit)
{
    for (UINT flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        BBUS_SET s;
        s.load("PERIPHERY_BBUS", DEVICE{}, 2, flag);
        EXPECT_EQ(s.mgr->packet_size(), 12u);
        // A chain of 30 bits in rows of 12 needs 2.5 frames, rounded up to 3.
        EXPECT_EQ(s.mgr->get_number_of_potential_frames(), 3u);
        // Each chain takes up whole bytes in the user data, so 30 bits use 32, and chain k starts
        // at bit 32 * k.
        s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_pattern(7, 320));  // ten chains of 32 bits
        ASSERT_TRUE(s.run());
        const std::vector<FRAME_VIEW> frames = view_frames(*s.block);
        ASSERT_EQ(frames.size(), 3u);
        for (DWORD a = 0; a < 3; ++a) {
            expect_pxr_frame(frames[a], 8, 24, flag != 0);
            const std::vector<BYTE> rows = frames[a].segment(1);
            for (DWORD r = 0; r < 12; ++r) {
                // The row number counted over all frames, 0 to 35. Three frames offer 36 rows for
                // 30 bits, so the 6 spare rows come first and row e carries chain bit 35 - e: row
                // 6 sends bit 29, row 35 sends bit 0.
                const DWORD e = a * 12 + r;
                for (DWORD k = 0; k < 10; ++k) {
                    // Rows 0-5 of frame 0 come before the 30-bit chains start.
                    const bool want = e >= 6 && bit_of(s.data.bytes, 32 * k + 35 - e);
                    EXPECT_EQ(bit_of(rows, r * 16 + k_periphery_bits[k]), want) << a << " " << r << " " << k;
                }
                for (DWORD unused : {2, 6, 7, 10, 14, 15}) EXPECT_FALSE(bit_of(rows, r * 16 + unused));
            }
        }
        // The frame count of the run is stored under a key of its own: 1 for the periphery chains,
        // 5 for both clock blocks, 3 for CRAM and 4 for ERAM.
        EXPECT_EQ(s.keys()[1], 3);
        // The tables outlive the run: a second run makes the same frames.
        const auto first = frame_bytes(*s.block);
        EXPECT_EQ(s.mgr->get_number_of_potential_frames(), 3u);
        ASSERT_TRUE(s.run());
        EXPECT_EQ(frame_bytes(*s.block), first);
    }
}

TEST(PxrBbus, RowSixCarriesBit29AndTheLastRowBit0)
{
    BBUS_SET s;
    s.load("PERIPHERY_BBUS", DEVICE{});
    std::vector<DWORD> set;
    // Sets just the highest and the lowest used bit of each chain, so exactly two rows may be
    // non-zero and a shift by one row in either direction would show.
    for (DWORD k = 0; k < 10; ++k) set.insert(set.end(), {32 * k + 29, 32 * k});
    s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_set(320, set));
    ASSERT_TRUE(s.run());
    const std::vector<FRAME_VIEW> frames = view_frames(*s.block);
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<BYTE> first = frames[0].segment(1), last = frames[2].segment(1);
    EXPECT_EQ(le16(first, 2 * 6), 0x3B3Bu);  // every chain bit of the layout
    EXPECT_EQ(le16(last, 2 * 11), 0x3B3Bu);
    for (DWORD r = 0; r < 12; ++r) {
        if (r != 6) {
            EXPECT_EQ(le16(first, 2 * r), 0u) << r;
        }
    }
}

TEST(PxrBbus, ClockVariantChainIsSentMasked)
{
    for (const char* name : {"CLOCK_BBUS_P1", "CLOCK_BBUS_P2"}) {
        SCOPED_TRACE(name);
        const bool variants = std::string(name) == "CLOCK_BBUS_P1";
        BBUS_SET s;
        s.load(name, DEVICE{});
        EXPECT_EQ(s.mgr->variants().variant_count(), variants ? 1u : 0u);
        EXPECT_EQ(s.mgr->get_number_of_potential_frames(), 3u);  // 24 bits in rows of o = 8
        // Each chain of 20 or 24 bits takes 24 bits of data, 72 in all. With every bit set, a zero
        // in a frame can come only from the leading spare rows or from the mask.
        s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_hex("ff ff ff ff ff ff ff ff ff", 72));
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(s.run());
            const std::vector<FRAME_VIEW> frames = view_frames(*s.block);
            ASSERT_EQ(frames.size(), 3u);
            for (DWORD a = 0; a < 3; ++a) {
                expect_pxr_frame(frames[a], 8, 16, false);
                for (DWORD r = 0; r < 8; ++r) {
                    const DWORD e = a * 8 + r;
                    const WORD row = le16(frames[a].segment(1), 2 * r);
                    const DWORD chain1_bit = 23 - e;  // segments 8-15 (type 1) and 16-23 (type 2) cleared
                    // Chains 0 and 2 have 20 bits and start at row 4, giving 5; chain 1 has 24
                    // bits and adds 2. On P1 row 4 is 5, because chain bit 19 is masked, and row
                    // 16 is 7, as chain bit 7 belongs to the type 0 segment. On P2 row 0 is
                    // already 2.
                    const WORD want = static_cast<WORD>((e >= 4 ? 5 : 0) | (!variants || chain1_bit < 8 ? 2 : 0));
                    EXPECT_EQ(row, want) << a << " " << r;
                }
            }
            // Checked in both passes: the count is replaced by each run and does not add up to 6.
            EXPECT_EQ(s.keys()[5], 3);
        }
    }
}

TEST(PxrBbus, FrameRangeStops)
{
    BBUS_SET s;
    s.load("PERIPHERY_BBUS", DEVICE{});
    s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_pattern(3, 320));
    EXPECT_INTERNAL_ERROR(s.partial(2, 1), "End frame (1) must be greater or equal to start frame (2)");
    EXPECT_INTERNAL_ERROR(s.partial(0, 3), "End frame (3) must be smaller than total frame size (3)");
    // Both ends are included here, so 1 to 2 makes two frames, and 3 is already out of range for a
    // block of three frames.
    ASSERT_TRUE(s.partial(1, 2));
    EXPECT_EQ(s.block->get_number_of_frames(), 2u);
    // The length is checked as in process; no data makes no frame.
    USER_BITS short_data = bits_pattern(3, 312);
    give(*s.block, FBGEN_BLOCK_DATA_BBUS, short_data);
    EXPECT_INTERNAL_ERROR(s.partial(0, 0),
                          "Mismatch in user data size: bbus_user_size (312 bytes) != bbus_pcf_size (320 bytes)");
    USER_BITS none;
    give(*s.block, FBGEN_BLOCK_DATA_BBUS, none);
    EXPECT_FALSE(s.partial(0, 0));
}

TEST(PxrBbus, ChainChecks)
{
    {
        SCOPED_TRACE("types not contiguous");
        DEVICE d;
        // Type 0 appears again after type 2. The load still returns success, so the fault can be
        // seen only in the recorded report.
        d.periphery = {{8, 0}, {8, 0}, {8, 2}, {8, 0}};
        // Clearing first makes sure that the last report read below belongs to this load.
        msg_clear_recorded();
        BBUS_SET s;
        s.load("PERIPHERY_BBUS", d);  // init returned true
        const auto reports = MSG_INTERNAL_ERROR::reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().text, "m_chain_types values(v1) are not in continuous sequence, verify the "
                                       "BBUS_CHAIN_SIZES list defined in device xml is in correct form.");
    }
    {
        SCOPED_TRACE("nine periphery chains");
        DEVICE d;
        d.periphery.pop_back();
        BBUS_SET s;
        s.load("PERIPHERY_BBUS", d);
        ASSERT_TRUE(s.run());  // no user data: nothing to check
        // Nine chains of 32 bits make 288, so the length is right and the run gets as far as the
        // chain count check.
        s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_pattern(1, 288));
        EXPECT_INTERNAL_ERROR(s.run(), "Periphery beadbus chain count(9) must be 10, review code implementation if "
                                       "the new device chain count is different.");
    }
    {
        SCOPED_TRACE("no clock chains");
        DEVICE d;
        // The clock manager looks for chains of type 2, and this list has only type 0.
        d.clock = {{8, 0}};
        BBUS_SET s;
        s.load("CLOCK_BBUS_P2", d);
        s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_pattern(1, 8));
        EXPECT_INTERNAL_ERROR(s.run(), "bbus_type 2 not found");
    }
    {
        SCOPED_TRACE("empty sending chains");
        DEVICE d;
        d.periphery = std::vector<CHAIN>(10, CHAIN{0, 0});
        // The ten type 0 chains to be sent are empty. The type 1 chain gives the data a length of
        // 8 bits, so the run does not end early for want of data.
        d.periphery.push_back({8, 1});
        BBUS_SET s;
        s.load("PERIPHERY_BBUS", d);
        s.give_data(FBGEN_BLOCK_DATA_BBUS, bits_pattern(1, 8));
        // A stale count is planted to show that a run without frames still writes its 0.
        s.keys()[1] = 9;
        ASSERT_TRUE(s.run());
        EXPECT_EQ(s.block->get_number_of_frames(), 0u);
        EXPECT_EQ(s.keys()[1], 0);
    }
}

TEST(PxrBbus, InitStops)
{
    // The last two cases break the sum of the segments from both sides: with a variant of 20 the
    // segments run over to 24, and with a fourth segment one row is left after the variant of 24
    // is complete.
    const struct {
        UINT width;
        std::function<void(DEVICE&)> change;
        const char* text;
    } cases[] = {
        {8, nullptr, "Invalid configuration data width(8 bit), expected 32 bit"},
        {32, [](DEVICE& d) { d.variants = {20}; }, "NPCF incorrect bbus variant size: var_size(24) cur_var_size(20)"},
        {32, [](DEVICE& d) { d.segments.insert(d.segments.end(), {4, 0, 0}); },
         "NPCF incorrect bbus segment chain size: arg_line_index(2), uint_arg_list size(4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DEVICE d;
        if (c.change) c.change(d);
        BBUS_SET s;
        EXPECT_INTERNAL_ERROR(s.load_only(family_text({"CLOCK_BBUS_P1"}, c.width), d), c.text);
    }
}

// ---- CRAM ---------------------------------------------------------------------------------

using CRAM_SET = SET<FBGEN_PXR_CRAM_FRAME_MGR>;

// The image CRC as defined: MLAB bits set where asked, then per frame the
// DRL bits after the DRR bits, then the DRR bits.
DWORD image_crc(std::vector<BYTE> image, DWORD frames, DWORD bits, DWORD drl, DWORD drr)
{
    // Starts from all ones and has no final inversion, so the result is compared with the stored
    // image CRC as it stands.
    DWORD crc = 0xFFFFFFFFu;
    for (DWORD i = 0; i < frames; ++i) {
        // For a frame of 64 bits with both lengths at 32, bits 32 to 63 go in first and bits 0 to
        // 31 second, the same order in which the packet carries its two words.
        crc = crc32(image, i * bits + drr, drl, crc);
        crc = crc32(image, i * bits, drr, crc);
    }
    return crc;
}

TEST(PxrCram, RowsOfPacketsAndTheImageCrc)
{
    CRAM_SET s;
    s.load("CRAM", DEVICE{});
    s.give_data(FBGEN_BLOCK_DATA_CRAM, bits_pattern(11, 256));
    // MLAB location (1, 8) reads image bit 8 of frame 1.
    s.data.bytes[8 + 1] |= 1;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Reset before each pass, so the second pass has to work out the CRC again and cannot
        // succeed on the value left by the first.
        s.gen->get_mgr_statshare()->ys_image_crc = 0;
        ASSERT_TRUE(s.run());
        const std::vector<FRAME_VIEW> frames = view_frames(*s.block);
        ASSERT_EQ(frames.size(), 4u);
        // The row plus one stands from bit 12 upwards and the place within the row in the low
        // bits, with 0x200 set in all of them. Frame 3 is row 1, place 1: 0x2000 + 0x200 + 1 =
        // 0x2201.
        const DWORD headers[] = {0x1200, 0x1201, 0x2200, 0x2201};
        for (DWORD i = 0; i < 4; ++i) {
            expect_pxr_frame(frames[i], 8, 8, false);
            EXPECT_EQ(le32(frames[i].segment(0), 0), headers[i]);
            // The two 32-bit words of a frame are sent in reverse, the higher one first.
            EXPECT_EQ(le32(frames[i].segment(1), 0), le32(s.data.bytes, 8 * i + 4));
            EXPECT_EQ(le32(frames[i].segment(1), 4), le32(s.data.bytes, 8 * i));
        }
        // The bit that the MLAB location reads was set above, so no mask applies and the CRC is
        // that of the plain user data.
        EXPECT_EQ(s.gen->get_mgr_statshare()->ys_image_crc, image_crc(s.data.bytes, 4, 64, 32, 32));
        EXPECT_EQ(s.keys()[3], 4);
    }
}

TEST(PxrCram, MlabLocationMasksWhenItsBitIsClear)
{
    // R_NRAM at (1, 3); MLAB (0, 4): the bit read is bit 7 of frame 1.
    for (bool set : {true, false}) {
        SCOPED_TRACE(set);
        DEVICE d;
        // The R_NRAM position is added to the MLAB position to find the bit to test: frame 1 + 0,
        // bit 3 + 4 = 7. The mask itself is placed by the MLAB position alone.
        d.r_nram = {1, 3};
        d.mlab = {0, 4};
        d.drl = 1;  // 64 bits, DRR 32 bits, frames of 96
        d.bits = 96;
        CRAM_SET s;
        s.load("CRAM", d);
        s.give_data(FBGEN_BLOCK_DATA_CRAM, bits_set(4 * 96, {}));
        // Frames of 96 bits take 12 bytes, so byte 12 opens frame 1 and 0x80 is its bit 7. With
        // that bit set, the image goes into the CRC unmasked.
        if (set) s.data.bytes[12] = 0x80;
        ASSERT_TRUE(s.run());
        std::vector<BYTE> expected = s.data.bytes;
        if (!set)
            for (DWORD f = 0; f < 2; ++f) expected[f * 12] |= 0xF0;  // bits 4-7 of frames 0 and 1
        EXPECT_EQ(s.gen->get_mgr_statshare()->ys_image_crc, image_crc(expected, 4, 96, 64, 32));
    }
}

TEST(PxrCram, InitChecks)
{
    // The frame_count of 0xFFFFFFFF is treated as empty because adding one wraps it to 0. A drl of
    // 1 asks for 64 bits, and 64 + 32 is more than the frame's 64.
    const struct {
        UINT width;
        std::function<void(DEVICE&)> change;
        const char* text;
    } cases[] = {
        {8, nullptr, "Invalid configuration data width(8 bit), expected 32 bit"},
        {32, [](DEVICE& d) { d.algo = 6; }, "The FBGEN CRAM flow set in NPCF is not supported by PXR flow."},
        {32, [](DEVICE& d) { d.frames = 0; }, "CRAM frame count in NPCF is empty."},
        {32, [](DEVICE& d) { d.bits = 0; }, "CRAM frame size in NPCF is empty."},
        {32, [](DEVICE& d) { d.rows = 0; }, "CRAM row size in NPCF is empty."},
        {32, [](DEVICE& d) { d.frame_count = 0xFFFFFFFFu; }, "CRAM frame per row size in NPCF is empty."},
        {32,
         [](DEVICE& d) {
             // A frame_count of 2 means 3 places per row, and 5 rows of 3 make 15, not 12.
             d.frames = 12;
             d.rows = 5;
             d.frame_count = 2;
         },
         "CRAM frame per row count(3) does not match the number of total CRAM frame(12) and total row count(5)."},
        {32, [](DEVICE& d) { d.bits = 48; }, "CRAM frame size(48) must be a multiple of 32 bits"},
        {32, [](DEVICE& d) { d.drl = 1; }, "DRL and DRR lengths (64 + 32 bits) exceed the CRAM frame size (64 bits)"},
        {32, [](DEVICE& d) { d.r_nram = {0, 0, 1, 1}; },
         "NPCF_ARGUMENT_R_NRAM_LOCATION is expected to have 1 entry, but found 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DEVICE d;
        if (c.change) c.change(d);
        CRAM_SET s;
        EXPECT_INTERNAL_ERROR(s.load_only(family_text({"CRAM"}, c.width), d), c.text);
    }
    DEVICE twelve;
    twelve.frames = 12;
    twelve.rows = 4;
    // Four rows of 3 places give the 12 frames, so the same frame count now loads. Frame 11 is row
    // 3, place 2, hence the header 0x4202.
    twelve.frame_count = 2;
    CRAM_SET s;
    s.load("CRAM", twelve);
    s.give_data(FBGEN_BLOCK_DATA_CRAM, bits_pattern(2, 12 * 64));
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.block->get_number_of_frames(), 12u);
    EXPECT_EQ(le32(view_frame(*s.block, 11).segment(0), 0), 0x4202u);
}

TEST(PxrCram, ImageBoundsStop)
{
    // The image is 4 frames of 64 bits, 32 or 0x20 bytes, so an R_NRAM frame of 4 starts just past
    // its end. A mask covers 2 frames by 4 bits: from frame 3 it would reach frame 4, and from bit
    // 61 it would reach bit 64, while bit 60 would be the last start that fits.
    const struct {
        std::vector<UINT> r_nram, mlab;
        const char* text;
    } cases[] = {
        {{4, 0}, {0, 0}, "r_nram_offset 0x20 is exceeding CRAM size 0x20"},
        {{0, 0}, {3, 0}, "MLAB location (3, 0) masks outside the CRAM image (4 frames of 64 bits)"},
        {{0, 0}, {0, 61}, "MLAB location (0, 61) masks outside the CRAM image (4 frames of 64 bits)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DEVICE d;
        d.r_nram = c.r_nram;
        d.mlab = c.mlab;
        CRAM_SET s;
        s.load("CRAM", d);
        s.give_data(FBGEN_BLOCK_DATA_CRAM, bits_set(256, {}));
        EXPECT_INTERNAL_ERROR(s.run(), c.text);
    }
}

TEST(PxrCram, PartialProcessOfTheCurrentRow)
{
    CRAM_SET s;
    s.load("CRAM", DEVICE{});
    s.give_data(FBGEN_BLOCK_DATA_CRAM, bits_pattern(5, 256));
    // The end is excluded here, unlike in the BBUS and ERAM managers, so 0 to 0 is a valid empty
    // range that succeeds without frames.
    ASSERT_TRUE(s.partial(0, 0));
    EXPECT_EQ(s.block->get_number_of_frames(), 0u);
    EXPECT_INTERNAL_ERROR(s.partial(2, 1), "End frame (1) must be greater than or equal to start frame (2)");
    EXPECT_INTERNAL_ERROR(s.partial(0, 3), "CRAM places 0 to 3 of row 0 are beyond the 2 places of a row");
    // A partial run works on the manager's current row. Place 1 of row 1 therefore yields the
    // header 0x2201.
    s.mgr->set_row(1);
    ASSERT_TRUE(s.partial(1, 2));
    ASSERT_EQ(s.block->get_number_of_frames(), 1u);
    EXPECT_EQ(le32(view_frame(*s.block, 0).segment(0), 0), 0x2201u);
    ASSERT_TRUE(s.run());
    // A full run leaves the row past the last one, so set_row must come before another partial
    // run.
    EXPECT_EQ(s.mgr->row(), 2u);
    EXPECT_INTERNAL_ERROR(s.partial(0, 1), "No CRAM row left for places 0 to 1: row 2 of 2 rows");
    USER_BITS wrong = bits_pattern(5, 128);
    give(*s.block, FBGEN_BLOCK_DATA_CRAM, wrong);
    // The row is put back first, since otherwise the check for a remaining row would stop the call
    // before the data size is looked at.
    s.mgr->set_row(0);
    EXPECT_INTERNAL_ERROR(s.partial(0, 1),
                          "Mismatch in user CRAM data size(128) with NPCF CRAM data size(4 frame * 64 frame size).");
    USER_BITS none;
    give(*s.block, FBGEN_BLOCK_DATA_CRAM, none);
    // Without user data a partial run returns false, while a full run returns true and leaves the
    // block with no frames.
    EXPECT_FALSE(s.partial(0, 1));
    EXPECT_TRUE(s.run());
    EXPECT_EQ(s.block->get_number_of_frames(), 0u);
}

// ---- ERAM ---------------------------------------------------------------------------------

using ERAM_SET = SET<FBGEN_PXR_ERAM_FRAME_MGR>;

TEST(PxrEram, OneFramePerBlockAndGroup)
{
    ERAM_SET s;
    s.load("ERAM", DEVICE{}, 1, 1);
    // A memory block is 40 columns by 512 rows: 160 / 40 = 4 blocks across times 1024 / 512 = 2
    // groups.
    EXPECT_EQ(s.mgr->get_number_of_potential_frames(), 8u);
    s.give_data(FBGEN_BLOCK_DATA_ERAM, bits_pattern(9, 1024 * 160));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(s.run());
        const std::vector<FRAME_VIEW> frames = view_frames(*s.block);
        ASSERT_EQ(frames.size(), 8u);
        // The header code of each block across the row; it does not follow the column order, so it
        // is listed here.
        const DWORD x[] = {5, 4, 0, 1};
        for (DWORD a = 0; a < 8; ++a) {
            SCOPED_TRACE(a);
            expect_pxr_frame(frames[a], 4, 2560, true);
            const DWORD g = a / 4, e = a % 4;
            // The group number plus one is added at bit 18. Frame 5 is group 1, block 1: 4 +
            // 0x20010 + 0x80000 = 0xA0014.
            EXPECT_EQ(le32(frames[a].segment(0), 0), x[e] | 0x20010u | (g + 1) * 262144u);
            const std::vector<BYTE> seg = frames[a].segment(1);
            for (DWORD k = 0; k < 512; ++k) {
                // Rows are sent from the last of the group to the first, packed at 40 bits each
                // without gaps, which gives 512 * 5 = 2560 bytes.
                const std::uint64_t row = 511 - k;
                // A group of 512 rows of 20 bytes takes 10240 bytes, and each block starts 5 bytes
                // after its neighbour. For frame 5 and k = 511 the source is bit (10240 + 5) * 8 =
                // 81960.
                const std::uint64_t source = (10240ull * g + 5 * e) * 8 + row * 160;
                for (DWORD b = 0; b < 40; ++b)
                    ASSERT_EQ(bit_of(seg, 40 * k + b), bit_of(s.data.bytes, source + b)) << k << " " << b;
            }
        }
        EXPECT_EQ(s.keys()[4], 8);
    }
    EXPECT_INTERNAL_ERROR(s.partial(2, 1), "end frame must be greater than start frame");
    // The end is included, as in the BBUS manager, so 7 is the last valid value for 8 frames.
    EXPECT_INTERNAL_ERROR(s.partial(0, 8), "End frame (8) must be smaller than total frame size (8)");
}

TEST(PxrEram, GeometryCases)
{
    {
        SCOPED_TRACE("one block per row");
        DEVICE d;
        // A row of a single block uses the header code 3, which the four-block layout does not
        // contain.
        d.eram_cols = 40;
        ERAM_SET s;
        s.load("ERAM", d);
        s.give_data(FBGEN_BLOCK_DATA_ERAM, bits_pattern(1, 1024 * 40));
        ASSERT_TRUE(s.run());
        ASSERT_EQ(s.block->get_number_of_frames(), 2u);
        EXPECT_EQ(le32(view_frame(*s.block, 0).segment(0), 0), 0x60013u);
        EXPECT_EQ(le32(view_frame(*s.block, 1).segment(0), 0), 0xA0013u);
    }
    {
        SCOPED_TRACE("1000 rows");
        DEVICE d;
        d.eram_rows = 1000;
        ERAM_SET s;
        s.load("ERAM", d);
        // Only whole groups of 512 rows make frames: 1000 / 512 gives 1 group of 4 blocks. The
        // user data must still cover all 1000 rows, 160000 bits.
        EXPECT_EQ(s.mgr->get_number_of_potential_frames(), 4u);
        s.give_data(FBGEN_BLOCK_DATA_ERAM, bits_pattern(1, 1024 * 160));
        EXPECT_INTERNAL_ERROR(s.run(), "Mismatch in user data size:user_eram_size 163840 != 160000: eram_pcf_size");
        s.give_data(FBGEN_BLOCK_DATA_ERAM, bits_pattern(1, 1000 * 160));
        ASSERT_TRUE(s.run());
        EXPECT_EQ(s.block->get_number_of_frames(), 4u);
    }
    // The block size sets the limits: 100 columns is not a multiple of 40, and 511 rows is one
    // short of a single group.
    const struct {
        UINT rows, cols;
        const char* text;
    } stops[] = {
        {1024, 100, "ERAM col count must be multiple of ERAM block width"},
        {1024, 0, "NPCF_PARAMETER_ERAM_COL_COUNT must be greater than 0, but found 0"},
        {0, 160, "NPCF_PARAMETER_ERAM_ROW_COUNT must be greater than 0, but found 0"},
        {511, 160, "NPCF_PARAMETER_ERAM_ROW_COUNT must be at least 512, but found 511"},
    };
    for (const auto& c : stops) {
        SCOPED_TRACE(c.text);
        DEVICE d;
        d.eram_rows = c.rows;
        d.eram_cols = c.cols;
        ERAM_SET s;
        EXPECT_INTERNAL_ERROR(s.load_only(family_text({"ERAM"}), d), c.text);
    }
}

}  // namespace
