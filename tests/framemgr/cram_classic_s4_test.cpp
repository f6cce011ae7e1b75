// The classic CRAM manager's second half: the DRA mask of a frame (its own
// S2 DRAs and the forced mask), the S4 expansion of the DRAs in the mask
// guided by the S2 lists and its structural checks, the EDCRC word in an
// expanded frame, single image bits flipped from a location list and
// reported through the injection lists, the column EDCRC words and the
// error-correction option-bit updates.
#include "framemgr/cram_classic_fixture.h"

#include <bit>
#include <cstdio>
#include <optional>

namespace {

using namespace cram_fixture;
using namespace mgr_fixture;

// ---- S2 lists ---------------------------------------------------------------------------

struct SI {
    UINT frame, bit;
    bool flag;
    BYTE code;
};
struct S2_BIT {
    UINT number;
    std::vector<SI> si;
};
using S2_DRA = std::optional<std::vector<S2_BIT>>;  // nullopt: a null entry
using S2_FRAME = std::vector<S2_DRA>;               // empty: no entries at all

// The device's S2 list: `count` image frames, those in `frames` with their
// entries, the others without any.
std::function<void(NPCF_BUILDER&)> s2_lists(UINT count, std::map<UINT, S2_FRAME> frames)
{
    return [count, frames](NPCF_BUILDER& b) {
        for (UINT f = 0; f < count; ++f) {
            S4_SII* frame = b.s4_frame();
            const auto it = frames.find(f);
            if (it == frames.end()) continue;
            frame->dra_list.resize(it->second.size(), nullptr);
            for (UINT d = 0; d < it->second.size(); ++d) {
                if (!it->second[d]) continue;
                for (const S2_BIT& bit : *it->second[d]) {
                    S4_SII_BIT* sb = b.s4_bit(frame, d, bit.number);
                    for (const SI& si : bit.si) b.s4_si(sb, si.frame, si.bit, si.flag, si.code);
                }
            }
        }
    };
}

// DRA_S4_INFO with `mask` on the listed frames.
std::vector<BYTE> s4_info(UINT frames, std::map<UINT, BYTE> masks)
{
    std::vector<BYTE> info(frames, 0);
    for (const auto& [f, m] : masks) info[f] = m;
    return info;
}

// Four-bit codes from LSB-first bytes.
BYTE nibble(const std::vector<BYTE>& bytes, DWORD index) { return (bytes[index / 2] >> (4 * (index % 2))) & 0xF; }

// Independent left-shifting CRC-32 over LSB-first bits.
DWORD crc32_msb(const std::vector<BYTE>& bytes, DWORD first, DWORD bits, DWORD crc, DWORD polynomial)
{
    for (DWORD i = first; i < first + bits; ++i) {
        const bool feedback = ((crc >> 31) != 0) != bit_of(bytes, i);
        crc <<= 1;
        if (feedback) crc ^= polynomial;
    }
    return crc;
}

// The S4 coding (keep) of a word's sixteen bit pairs: 00 0, 01 8, 10 4, 11 12.
std::uint64_t s4_coded(DWORD word)
{
    static const BYTE codes[4] = {0, 8, 4, 12};
    std::uint64_t out = 0;
    for (DWORD j = 0; j < 16; ++j) out |= std::uint64_t(codes[(word >> (2 * j)) & 3]) << (4 * j);
    return out;
}

std::uint64_t le64(const std::vector<BYTE>& bytes, std::size_t offset)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[offset + i];
    return v;
}

// ---- the expansion ---------------------------------------------------------------------

// Four DRAs of 10 words at width 32 (1280 bitstream bits), 2 image frames of
// 400 bits: image bits 0-319 keep their place, 320-399 go to 960-1039 (DRA
// position 3).
DEVICE four_dras(std::vector<UINT> order)
{
    DEVICE d;
    d.frames = 2;
    d.bits = 400;
    d.dras = {10, 10, 10, 10};
    d.order = std::move(order);
    d.remap = {0, 1};
    d.sof_to_rbf = ramp(400);
    for (UINT b = 320; b < 400; ++b) d.sof_to_rbf[b] = b + 640;
    return d;
}

TEST(CramS4, ExpansionSizesAndTheEdcrcWord)
{
    // A flipped image bit 350 (bitstream bit 990) makes the EDCRC word;
    // image bits 0, 3, 4 and 5 of frame 1 are pairs 01, 10 and 11 of the
    // DRA at position 0, the one the mask selects.
    std::vector<BYTE> e(160, 0);
    e[350 / 8] |= 1u << (350 % 8);
    const DWORD w = crc32(e, 1248, 0x88010000u);
    ASSERT_NE(w, 0u);
    const struct {
        DWORD forced;
        std::vector<UINT> order;
    } cases[] = {{1, {0, 1, 2, 3}}, {4, {2, 0, 1, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, four_dras(c.order)));
        set.param().s4_mode = 1;
        set.param().forced_dra_mask = c.forced;
        set.param().location_list_mode = 2;
        set.param().location_list = {NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3, 1, 350};
        set.set_image(bits_set(800, {400, 403, 404, 405}));
        ASSERT_TRUE(set.run());
        const FRAME_VIEW v = view_frame(*set.block, 1);
        EXPECT_EQ(fbgen_get_le32(&v.segment(FBGEN_SEGMENT_HEADER)[8]), c.forced | set.mgr->dra_header_word());
        const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
        ASSERT_EQ(data.size(), 200u);  // 2 x 10 + 3 x 10 words
        EXPECT_EQ(nibble(data, 0), 8);
        EXPECT_EQ(nibble(data, 1), 4);
        EXPECT_EQ(nibble(data, 2), 12);
        for (std::size_t i = 2; i < 160; ++i) {
            EXPECT_EQ(data[i], 0) << i;
        }
        // The flipped bit in the copy of the last DRA.
        EXPECT_EQ(data[163], 0x40) << hex(data, 200);
        if (c.forced & 1) {
            EXPECT_EQ(le64(data, 192), s4_coded(w));
        } else {
            EXPECT_EQ(fbgen_get_le32(&data[196]), w);
            EXPECT_EQ(fbgen_get_le32(&data[192]), 0u);
        }
        // The tag's CRC covers the longer data.
        const std::vector<BYTE> tag = v.segment(FBGEN_SEGMENT_TAG_CRC);
        WORD crc = crc16(v.segment(FBGEN_SEGMENT_HEADER), 96, 0xFFFF);
        crc = crc16(data, 1600, crc);
        crc = crc16({0, 0}, 16, crc);
        EXPECT_EQ(tag[2] | tag[3] << 8, crc);
        // Frame 0 has no flip: no EDCRC word.
        const std::vector<BYTE> frame0 = data_of(*set.block, 0);
        ASSERT_EQ(frame0.size(), 200u);
        EXPECT_EQ(frame0, std::vector<BYTE>(200, 0));
    }
}

// Two DRAs of 2 words; image frame 3 selects DRA 0 and has its S2 list.
struct S2_CASE {
    bool zero_bit = false, zero_bit_data = false;
    std::vector<BYTE> expected;  // the first three bytes of frame 3
};

TEST(CramS4, S2ListsRefineTheCodesOfTheFramesOwnDras)
{
    // Image frame 3: pairs 01 (bits 0, 1), 10 (2, 3), 01 (4, 5), 11 (6, 7),
    // 01 (8, 9). Image frame 5 holds the S4_SI bits 2 and 3.
    const S2_FRAME list = {
        std::vector<S2_BIT>{
            {0, {{5, 1, false, 2}, {5, 2, true, 3}}},  // first set: bit 2, flag 1, code 3 -> 0xF
            {3, {{5, 3, false, 1}}},                   // set, flag 0, code 1 -> 0x5
            {5, {{5, 4, false, 0}}},                   // the 0 bit of pair 2; its S4_SI bit is clear
            {8, {{5, 6, true, 3}}},                    // hit, but nothing set: the code stays
        },
        std::nullopt,
    };
    const S2_CASE cases[] = {
        {false, false, {0x5F, 0xC8, 0x08}},
        {true, false, {0x5F, 0xC0, 0x08}},  // pair 2's 0 bit has an entry: code 0
        {true, true, {0x5F, 0xC8, 0x08}},   // ... only when one of its bits is set
    };
    for (const S2_CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zero_bit << c.zero_bit_data);
        DEVICE device;
        device.remap = {0, 1};
        device.s4_info = s4_info(10, {{3, 1}});
        device.extra = s2_lists(10, {{3, list}});
        FAMILY family;
        family.instructions["DEFAULT_S4_FRAME"] = "address: 0xF6";
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(family, device));
        set.param().s4_mode = 1;
        set.param().cram_s2_check_zero_bit = c.zero_bit;
        set.param().cram_s2_check_zero_bit_data = c.zero_bit_data;
        set.set_image(bits_set(400, {120, 123, 124, 126, 127, 128, 202, 203, 209}));
        ASSERT_TRUE(set.run());
        const FRAME_VIEW v = view_frame(*set.block, 3);
        const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
        EXPECT_EQ(fbgen_get_le32(&header[0]), 0xF6u);  // the S4 frame value
        EXPECT_EQ(fbgen_get_le32(&header[8]), 1u | set.mgr->dra_header_word());
        const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
        ASSERT_EQ(data.size(), 24u);
        EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + 3), c.expected) << hex(data);
        // Frame 5 (without S2 list) is a plain frame with its bits.
        const FRAME_VIEW plain = view_frame(*set.block, 5);
        EXPECT_EQ(fbgen_get_le32(&plain.segment(FBGEN_SEGMENT_HEADER)[0]), k_default_word);
        EXPECT_EQ(fbgen_get_le32(&plain.segment(FBGEN_SEGMENT_HEADER)[8]), set.mgr->plain_dra_header_word());
        EXPECT_EQ(plain.segment(FBGEN_SEGMENT_DATA)[0], 0x0C);
    }
}

TEST(CramS4, TheS2CursorNeverMovesBack)
{
    // Pair 0's 1 bit reads image bit 10, pair 1's image bit 3: the cursor
    // has passed 3 when pair 1 asks, so only pair 0 hits.
    DEVICE device;
    device.remap = {0, 1};
    device.rbf_to_sof.assign(128, 0xFFFFFFFFu);
    for (UINT i = 0; i < 40; ++i) device.rbf_to_sof[i] = i;
    device.rbf_to_sof[0] = 10;
    device.rbf_to_sof[2] = 3;
    device.s4_info = s4_info(10, {{1, 1}});
    device.extra = s2_lists(10, {{1, {std::vector<S2_BIT>{{3, {{0, 0, false, 1}}}, {10, {{0, 0, false, 2}}}},
                                      std::nullopt}}});
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    set.param().s4_mode = 1;
    set.set_image(bits_set(400, {0, 40, 42}));
    ASSERT_TRUE(set.run());
    const std::vector<BYTE> data = data_of(*set.block, 1);
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(nibble(data, 0), 1 | 1 | 2 << 2);
    EXPECT_EQ(nibble(data, 1), 8);
}

TEST(CramS4, StructuralChecksOfTheExpansion)
{
    const std::vector<S2_BIT> bits = {{0, {{0, 0, false, 0}}}};
    const struct {
        const char* text;
        std::map<UINT, S2_FRAME> lists;
        UINT list_frames;
        DWORD forced;
    } cases[] = {
        {"s2_bits_list != NULL", {{3, {}}}, 10, 0},                  // no entries at all
        {"s2_bits_list != NULL", {}, 3, 0},                          // no list for frame 3
        {"s2_bits_list->size() == m_member.dras_count", {{3, {bits}}}, 10, 0},
        {"s2_bits_list->at(effective_dra)->size() > 0", {{3, {std::nullopt, bits}}}, 10, 0},
        {"s2_bits_list == NULL || s2_bits_list->at(effective_dra) == NULL", {{3, {bits, bits}}}, 10, 2},
        {"s2_bits_list->at(effective_dra) == NULL", {{3, {bits, bits}}}, 10, 0},
        {"The S2 list of image frame 3 names image bit 0 of frame 10 (bit 0 of DRA 0), outside the image of 10 "
         "frames of 40 bits",
         {{3, {std::vector<S2_BIT>{{0, {{10, 0, false, 0}}}}, std::nullopt}}}, 10, 0},
        {"The S2 list of image frame 3 names image bit 40 of frame 9 (bit 7 of DRA 0), outside the image of 10 "
         "frames of 40 bits",
         {{3, {std::vector<S2_BIT>{{7, {{9, 40, false, 0}}}}, std::nullopt}}}, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DEVICE device;
        device.s4_info = s4_info(10, {{3, 1}});
        device.extra = s2_lists(c.list_frames, c.lists);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        set.param().s4_mode = 1;
        set.param().forced_dra_mask = c.forced;
        EXPECT_INTERNAL_ERROR(set.run(), c.text);
        // With s4_mode 0 the lists are not read.
        set.param().s4_mode = 0;
        EXPECT_TRUE(set.run());
    }
    {
        // A frame without S2 DRAs is expanded only for a forced mask, and
        // then has no list.
        DEVICE device;
        device.extra = s2_lists(10, {{3, {bits, std::nullopt}}});
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        set.param().s4_mode = 1;
        ASSERT_TRUE(set.run());
        FBGEN_S2_LIST* list = (*set.mgr->member().s2_list)[3]->get_data_list();
        DWORD bits_out = 0;
        EXPECT_INTERNAL_ERROR(set.mgr->convert_frame(3, 3, {}, list, 1, bits_out),
                              "m_dra_fake_s4_segment != 0 && s2_bits_list == NULL");
        EXPECT_INTERNAL_ERROR(set.mgr->convert_frame(3, 3, {}, nullptr, 1, bits_out),
                              "m_dra_fake_s4_segment != 0 && s2_bits_list == NULL");
    }
    {
        // A DRA longer than the first would be read past the frame.
        DEVICE device;
        device.dras = {2, 3};
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        EXPECT_INTERNAL_ERROR(set.run(), "DRA 1 is 3 words long, longer than DRA 0 of 2 words");
    }
}

TEST(CramS4, ForcedDraMask)
{
    const std::vector<S2_BIT> bits = {{0, {{0, 0, false, 0}}}};
    const struct {
        BYTE s4_mode;
        DWORD mask, limit;
        BYTE own;     // DRA_S4_INFO of frame 2
        DWORD fake, expected_limit;
        std::optional<DWORD> m;  // nullopt: the plain DRA header word
    } cases[] = {
        {0, 6, 0, 0, 0, 0, std::nullopt},     // s4_mode 0: no mask
        {1, 16, 0, 0, 0, 0, std::nullopt},    // not below 1 << 4
        {1, 6, 0, 0, 6, 0, 6},
        {1, 6, 5, 0, 6, 0, 6},                // a limit above the DRA count is ignored
        {1, 14, 2, 0, 14, 2, 6},              // the lowest two
        {1, 14, 1, 0, 14, 1, 2},
        {1, 14, 4, 0, 14, 4, 14},
        {1, 12, 2, 1, 12, 2, 5},              // the frame's own DRA counts first
        {1, 0, 3, 1, 0, 0, 1},                // no forced mask: the own DRAs only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " " << c.limit << " " << int(c.own));
        DEVICE device;
        device.dras = {2, 2, 2, 2};
        device.order = {0, 1, 2, 3};
        device.remap = {0, 1};
        device.s4_info = s4_info(10, {{2, c.own}});
        device.extra = s2_lists(10, {{2, {bits, std::nullopt, std::nullopt, std::nullopt}}});
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        set.param().s4_mode = c.s4_mode;
        set.param().forced_dra_mask = c.mask;
        set.param().forced_dra_limit = c.limit;
        ASSERT_TRUE(set.run());
        EXPECT_EQ(set.mgr->dra_fake_s4_segment(), c.fake);
        EXPECT_EQ(set.mgr->forced_dra_limit(), c.expected_limit);
        const FRAME_VIEW v = view_frame(*set.block, 2);
        const DWORD word = fbgen_get_le32(&v.segment(FBGEN_SEGMENT_HEADER)[8]);
        const DWORD m = c.m.value_or(0);
        EXPECT_EQ(word, c.m ? (m | set.mgr->dra_header_word()) : set.mgr->plain_dra_header_word());
        EXPECT_EQ(v.segment(FBGEN_SEGMENT_DATA).size(), 4u * (8 + 2 * std::popcount(m)));
    }
}

// ---- locations ---------------------------------------------------------------------------

// Image bit b goes to bitstream bit 39 - b and to EDCRC bit b + 50; the
// maps back agree.
DEVICE mapped_device()
{
    DEVICE d;
    d.remap = {0, 1};
    d.sof_to_rbf.clear();
    d.sof_to_edcrc.clear();
    d.rbf_to_sof.assign(128, 0xFFFFFFFFu);
    d.edcrc_to_sof.assign(128, 0xFFFFFFFFu);
    for (UINT b = 0; b < 40; ++b) {
        d.sof_to_rbf.push_back(39 - b);
        d.rbf_to_sof[39 - b] = b;
        d.sof_to_edcrc.push_back(b + 50);
        d.edcrc_to_sof[b + 50] = b;
    }
    return d;
}

constexpr DWORD k_key0 = NPCF_FAMILY_BRENIC, k_key1 = NPCF_DEVICE_BRENIC3;

TEST(CramLocations, ModesMapTheSameBitsAndTheFlipsAreReported)
{
    using LISTS = std::vector<std::vector<DWORD>>;
    const struct {
        BYTE mode;
        std::vector<DWORD> list;
    } cases[] = {
        {2, {k_key0, k_key1, 6, 20, 3, 7, 3, 5}},
        {1, {k_key0, k_key1, 3, 34, 6, 19, 3, 32}},
        {0, {k_key0, k_key1, 3, 57, 6, 70, 3, 55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, mapped_device()));
        set.param().location_list_mode = c.mode;
        set.param().location_list = c.list;
        set.set_image(bits_set(400, {3 * 40 + 5, 3 * 40 + 9}));
        ASSERT_TRUE(set.run());
        EXPECT_EQ(set.mgr->locations(), (FBGEN_CRAM_LOCATIONS{{3, 5, 7}, {6, 20}}));
        const FBGEN_MGR_STATSHARE& s = *set.gen->get_mgr_statshare();
        EXPECT_EQ(s.injected_sof_bits, (LISTS{{3, 5, 7}, {6, 20}}));
        EXPECT_EQ(s.injected_rbf_bits, (LISTS{{3, 34, 32}, {6, 19}}));
        EXPECT_EQ(s.injected_edcrc_bits, (LISTS{{3, 55, 57}, {6, 70}}));
        // Frame 3: bit 34 (set) cleared, bit 32 set, bit 30 (image bit 9)
        // stays; the EDCRC word of EDCRC bits 55 and 57.
        std::vector<BYTE> e(16, 0);
        e[6] = 0x80;
        e[7] = 0x02;
        std::vector<BYTE> expected(16, 0);
        expected[4] = 0x01;
        expected[3] = 0x40;
        fbgen_put_le32(crc32(e, 96, 0x88010000u), &expected[12]);
        EXPECT_EQ(data_of(*set.block, 3), expected) << hex(data_of(*set.block, 3));
        const std::vector<BYTE> frame6 = data_of(*set.block, 6);
        EXPECT_TRUE(bit_of(frame6, 19));
        EXPECT_NE(fbgen_get_le32(&frame6[12]), 0u);
        EXPECT_EQ(fbgen_get_le32(&data_of(*set.block, 4)[12]), 0u);
    }
}

TEST(CramLocations, MalformedOrForeignListsFlipNothing)
{
    const std::vector<DWORD> lists[] = {
        {k_key0 + 1, k_key1, 3, 5},  // another device's
        {k_key0, k_key1, 3},         // odd
        {k_key0, k_key1},            // no pair
        {k_key0, k_key1, 3, 5, 10, 1},  // frame 10 of 10
        {k_key0, k_key1, 3, 5, 3, 40},  // bit 40 of 40
        {k_key0, k_key1, 3, 5, 3, 5},   // a repeat
    };
    for (const auto& list : lists) {
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, mapped_device()));
        set.param().location_list_mode = 2;
        set.param().location_list = list;
        ASSERT_TRUE(set.run());
        EXPECT_TRUE(set.mgr->locations().empty());
        EXPECT_TRUE(set.gen->get_mgr_statshare()->injected_sof_bits.empty());
        EXPECT_EQ(data_of(*set.block, 3), std::vector<BYTE>(16, 0));
    }
    // Mode 1: a bitstream bit of no image bit (a dummy) is dropped.
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, mapped_device()));
    set.param().location_list_mode = 1;
    set.param().location_list = {k_key0, k_key1, 3, 100, 3, 34};
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.mgr->locations(), (FBGEN_CRAM_LOCATIONS{{3, 5}}));
}

TEST(CramLocations, InvalidLocationStops)
{
    DEVICE device = mapped_device();
    device.sof_to_rbf[9] = SOF_TO_RBF_SKIP_CONV_EDCRC;
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    set.param().location_list_mode = 2;
    set.param().location_list = {k_key0, k_key1, 2, 9};
    EXPECT_INTERNAL_ERROR(set.run(),
                          "*iter < m_member.image_frame_bits && m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_INVALID && "
                          "m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_SKIP_CONV_EDCRC && "
                          "m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_SKIP_CONV_PB3");
}

TEST(CramLocations, LutramWordsAndMaskedDrasAreNotFlipped)
{
    {
        // 52 frames of 64 bits, LUTRAM mode on data line 0 (bits 8-23).
        DEVICE device;
        device.frames = 52;
        device.bits = 64;
        device.remap = ramp(52);
        device.datalines = {8, 32};
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        set.param().cram_lutram_info = true;
        set.param().location_list_mode = 2;
        set.param().location_list = {k_key0, k_key1, 3, 10, 3, 40, 3, 23, 3, 24};
        set.set_image(bits_set(52 * 64, {50 * 64 + 24}));
        ASSERT_TRUE(set.run());
        EXPECT_EQ(set.gen->get_mgr_statshare()->injected_sof_bits, (std::vector<std::vector<DWORD>>{{3, 24, 40}}));
        const std::vector<BYTE> data = data_of(*set.block, 3);
        EXPECT_FALSE(bit_of(data, 10));
        EXPECT_FALSE(bit_of(data, 23));
        EXPECT_TRUE(bit_of(data, 24));
        EXPECT_TRUE(bit_of(data, 40));
    }
    {
        // Image bit 30 lands in DRA 1, which the forced mask selects.
        DEVICE device;
        device.remap = {0, 1};
        device.sof_to_rbf = ramp(40);
        device.sof_to_rbf[30] = 100;
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        set.param().s4_mode = 1;
        set.param().forced_dra_mask = 2;
        set.param().location_list_mode = 2;
        set.param().location_list = {k_key0, k_key1, 3, 30, 3, 4};
        ASSERT_TRUE(set.run());
        EXPECT_EQ(set.gen->get_mgr_statshare()->injected_sof_bits, (std::vector<std::vector<DWORD>>{{3, 4}}));
        const std::vector<BYTE> data = data_of(*set.block, 3);
        ASSERT_EQ(data.size(), 24u);
        EXPECT_EQ(data[0], 0x10);
        EXPECT_EQ(std::vector<BYTE>(data.begin() + 8, data.end() - 8), std::vector<BYTE>(8, 0));
    }
}

TEST(CramLocations, EachRunReportsItsOwnFlipsAndTheSearchFollowsTheFrameMap)
{
    // Bitstream frame i is image frame 9 - i: the locations are searched
    // from the last group down.
    DEVICE device = mapped_device();
    device.bs_frame_map = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    device.sof_frame_map = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    set.param().location_list_mode = 2;
    set.param().location_list = {k_key0, k_key1, 2, 1, 7, 2};
    ASSERT_TRUE(set.run());
    using LISTS = std::vector<std::vector<DWORD>>;
    const FBGEN_MGR_STATSHARE& s = *set.gen->get_mgr_statshare();
    EXPECT_EQ(s.injected_sof_bits, (LISTS{{7, 2}, {2, 1}}));
    EXPECT_EQ(s.injected_rbf_bits, (LISTS{{2, 37}, {7, 38}}));
    EXPECT_TRUE(bit_of(data_of(*set.block, 7), 38));
    const std::size_t updates = s.option_bit_updates.size();
    EXPECT_EQ(updates, 10u);

    set.param().location_list = {k_key0, k_key1, 4, 0};
    ASSERT_TRUE(set.run());
    EXPECT_EQ(s.injected_sof_bits, (LISTS{{4, 0}}));
    EXPECT_EQ(s.injected_edcrc_bits, (LISTS{{5, 50}}));
    EXPECT_FALSE(bit_of(data_of(*set.block, 7), 38));
    // The option-bit updates are appended at every run.
    EXPECT_EQ(s.option_bit_updates.size(), 2 * updates);

    set.param().location_list.clear();
    ASSERT_TRUE(set.run());
    EXPECT_TRUE(s.injected_sof_bits.empty() && s.injected_rbf_bits.empty() && s.injected_edcrc_bits.empty());
}

// ---- column EDCRC ------------------------------------------------------------------------

TEST(CramColumnEdcrc, WordsRunAcrossTheFramesAndArePrinted)
{
    // Three DRAs of 3 words: two column words over 96 column bits each.
    DEVICE device;
    device.remap = {0, 1};
    device.dras = {3, 3, 3};
    device.order = {2, 0, 1};
    device.sof_to_edcrc = ramp(40, 70);  // column 0: bits 70-95, column 1: 96-109
    device.sof_to_edcrc[1] = 0xFFFFFFFFu;  // feeds no column
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    set.param().column_edcrc = true;
    const std::vector<DWORD> bits = {1, 5, 30, 40 + 2, 40 + 39, 7 * 40 + 25, 9 * 40 + 0};
    set.set_image(bits_set(400, bits));
    testing::internal::CaptureStdout();
    const bool ok = set.run();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    DWORD words[2] = {};
    for (DWORD f = 0; f < 10; ++f) {
        std::vector<BYTE> column(36, 0);
        for (DWORD b : bits)
            if (b / 40 == f && b % 40 != 1) column[(b % 40 + 70) / 8] |= BYTE(1u << ((b % 40 + 70) % 8));
        for (DWORD j = 0; j < 2; ++j) words[j] = crc32_msb(column, j * 96, 96, words[j], 0x8011);
    }
    EXPECT_NE(words[0], 0u);
    EXPECT_NE(words[1], 0u);
    EXPECT_EQ(set.mgr->column_edcrc(), (std::vector<DWORD>{words[0], words[1]}));
    char expected[128];
    std::snprintf(expected, sizeof expected, "Column edcrc for col 0 is %08X.\nColumn edcrc for col 1 is %08X.\n",
                  words[0], words[1]);
    EXPECT_EQ(out, expected);

    // Each run starts from 0; without the switch nothing is printed.
    set.param().column_edcrc = false;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(set.run());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(set.mgr->column_edcrc(), (std::vector<DWORD>{0, 0}));
}

TEST(CramColumnEdcrc, OneWordDrasHaveNoColumns)
{
    DEVICE device;
    device.remap = {0, 1};
    device.bits = 32;
    device.datalines = {0};
    device.dras = {1, 1};
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    set.param().column_edcrc = true;
    set.param().ec_generation = 2;  // 64-bit frames are too short for the frame syndromes
    set.set_image(bits_set(320, {3, 40}));
    testing::internal::CaptureStdout();
    const bool ok = set.run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(set.mgr->column_edcrc().empty());
}

// ---- option-bit updates --------------------------------------------------------------------

// The register of a left-shifting CRC (polynomial 0x8011) after `length`
// zero bits with ones at 0 and `bit`.
DWORD syndrome(DWORD length, DWORD bit)
{
    std::vector<BYTE> message((length + 7) / 8, 0);
    message[0] |= 1;
    message[bit / 8] |= BYTE(1u << (bit % 8));
    return crc32_msb(message, 0, length, 0, 0x8011);
}

struct UPDATE {
    UINT field;
    DWORD value;
    bool flag;
    bool operator==(const UPDATE&) const = default;
};

std::ostream& operator<<(std::ostream& os, const UPDATE& u)
{
    std::string name;
    NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB, u.field, &name);
    return os << "{" << name << ", " << u.value << ", " << u.flag << "}";
}

std::vector<UPDATE> expected_updates(bool flag, DWORD l1, DWORD l2)
{
    return {
        {NPCF_OB_HORIZONTAL_EC_1, syndrome(l1, 0), flag},  {NPCF_OB_HORIZONTAL_EC_2, syndrome(l1, 1), flag},
        {NPCF_OB_HORIZONTAL_EC_3, syndrome(l1, 97), flag}, {NPCF_OB_VERTICAL_EC_1, syndrome(l2, 0), flag},
        {NPCF_OB_VERTICAL_EC_2, syndrome(l2, 1), flag},    {NPCF_OB_VERTICAL_EC_3, syndrome(l2, 31), flag},
        {NPCF_OB_VERTICAL_EC_4, syndrome(l2, 32), flag},   {NPCF_OB_VERTICAL_EC_5, syndrome(l2, 96), flag},
        {NPCF_OB_VERTICAL_EC_6, syndrome(l2, 128), flag},  {NPCF_OB_EN_EC_GEN, 0, flag},
    };
}

TEST(CramOptionBits, UpdatesPerErrorCorrectionGeneration)
{
    // 10 bitstream frames of 2 DRAs of 2 words: L1 = 128; L2 = (F x 2 + 1) x 32.
    std::vector<UPDATE> with_fake = expected_updates(true, 128, (4 * 2 + 1) * 32);
    with_fake.push_back({NPCF_OB_EDCRC_STOP_FRAME, 3, true});
    const struct {
        BYTE ec_generation;
        UINT fake_frames;  // FAKE_EDCRC_FRAME_COUNT; 0: absent
        std::vector<UPDATE> expected;
    } cases[] = {
        {0, 0, expected_updates(true, 128, 21 * 32)},
        {1, 0, expected_updates(false, 128, 21 * 32)},
        {2, 0, {{NPCF_OB_EN_EC_GEN, 1, false}}},
        {7, 4, {{NPCF_OB_EN_EC_GEN, 1, false}}},
        {0, 4, with_fake},
        {0, 10, expected_updates(true, 128, 21 * 32)},  // the frame count itself: no stop frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ec_generation) << " " << c.fake_frames);
        DEVICE device;
        if (c.fake_frames != 0) {
            const UINT fake = c.fake_frames;
            device.extra = [fake](NPCF_BUILDER& b) {
                b.parameter(NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT, k_cram, {fake});
            };
        }
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        set.param().ec_generation = c.ec_generation;
        ASSERT_TRUE(set.run());
        std::vector<UPDATE> got;
        for (const FBGEN_OPTION_BIT_UPDATE& u : set.gen->get_mgr_statshare()->option_bit_updates)
            got.push_back({u.field, u.value, u.flag});
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
