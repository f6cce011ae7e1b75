// The CRAM manager of the classic families: the shared frame range, the
// instruction frames around a run, the frame bytes (header, data, tag with
// CRC-16), the checks of init and their timing values, the conversion of
// an image frame (LUTRAM remap and mode table, EDCRC word, skip codes,
// dummy fill) and the map bounds checked when a run is prepared.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using gen_fixture::TEMP_DIR;
using namespace mgr_fixture;

// Checks a CRAM frame manager against expected bytes worked out by hand or by separate code.
// FAMILY and DEVICE render themselves as data files with defaults that load and run. CRAM_SET
// writes both files to a temporary directory, loads them, finds the CRAM block and its manager and
// gives it an image. A test changes a FAMILY or DEVICE before the load and manager parameters
// after it, because the parameters belong to the loaded generator. It then runs the block and
// reads back frames, child frames or the text of an internal error.
constexpr UINT k_cram = NPCF_BLOCK_CRAM;
// Value words of FIRST_FRAME, LAST_FRAME and DEFAULT_FRAME.
constexpr DWORD k_first_word = 0xF1, k_last_word = 0xF2, k_default_word = 0xF3;
// Addresses of the instruction frames.
constexpr DWORD k_arin = 0x11, k_skip = 0x22, k_write_last = 0x33, k_clear = 0x44, k_done = 0x55;

// Counts up from start, so with the default start it is an identity map. ramp(64, 50) gives 50 to
// 113, which shifts a map by 50.
std::vector<UINT> ramp(UINT count, UINT start = 0)
{
    std::vector<UINT> v(count);
    for (UINT i = 0; i < count; ++i) v[i] = start + i;
    return v;
}

// The CRAM block's instructions as family text, by type name; a test
// removes or changes entries before writing.
std::map<std::string, std::string> default_instructions()
{
    return {
        {"ASSERT_ARIN", "address: 0x11 padding_count: 1"},
        {"SKIP_DOWN", "address: 0x22 padding_count: -1"},
        {"WRITE_LAST_FRAME", "address: 0x33 padding_count: -1"},
        {"CLEAR_AR", "address: 0x44 doubled_header: true"},
        {"CONFIG_DONE", "address: 0x55 data_count: 1"},
        {"FIRST_FRAME", "address: 0xF1"},
        {"LAST_FRAME", "address: 0xF2"},
        {"DEFAULT_FRAME", "address: 0xF3"},
    };
}

// A classic family: the OPTION_BITS block (128 bits of fields) and the
// CRAM block with 3 header words.
struct FAMILY {
    // Bits per configuration word. DEVICE has a width of its own, and a test that wants matching
    // narrow words has to set both.
    UINT width = 32;
    std::map<std::string, std::string> instructions = default_instructions();
    // Further field lines put behind the fixed ones, which already use bits 0 to 31, so new fields
    // start at index 32 and must end by bit 128.
    std::string extra_fields;  // more option-bit fields

    std::string text() const
    {
        std::string t = "family { family_type: \"BRENIC\" config_width: " + std::to_string(width) + "\n";
        // The block length counts configuration words, so the same 128 bits take 4 words at width
        // 32 and 16 words at width 8.
        t += "  block { type: \"OPTION_BITS\" kind: STATIC length: " + std::to_string(128 / width) +
             " crc: true\n"
             "    dyn_data { type: \"OPTION_BITS\" first_word: 0 size: 128\n"
             "      field { type: \"CFG_WRITE_NWB_CNT\" index: 0 size: 4 value: 3 }\n"
             "      field { type: \"CFG_WRITE_ADDEN_HIGH\" index: 4 size: 4 value: 1 }\n"
             "      field { type: \"CFG_WRITE_WB_CNT\" index: 8 size: 4 value: 2 }\n"
             "      field { type: \"CFG_WRITE_ADDEN_LOW\" index: 12 size: 4 value: 1 }\n"
             "      field { type: \"USR_READ_7\" index: 16 size: 8 value: 5 }\n"
             "      field { type: \"N_EDCRC_COLUMNS\" index: 24 size: 8 value: 4 }\n" +
             extra_fields + "    } }\n";
        t += "  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"CRAM\" word: [0, 3] }\n";
        // The map hands out its entries sorted by type name, so the text does not depend on the
        // order in which a test changed them.
        for (const auto& [type, fields] : instructions)
            t += "    instruction { type: \"" + type + "\" " + fields + " }\n";
        t += "  }\n}\n";
        return t;
    }
};

// The CRAM device data: `frames` image frames (all of them bitstream
// frames, identity frame maps) of `bits` bits, DRAs of `dras` words.
struct DEVICE {
    UINT frames = 10;
    // Image bits per frame. With 10 frames the whole image has 400 bits, and a run refuses an
    // image of another size.
    UINT bits = 40;
    UINT width = 32;
    // Two DRAs of 2 words at 32 bits make a bitstream frame of 128 bits. The 40 image bits fill
    // its start, and bits 96 to 127 are the EDCRC word.
    std::vector<UINT> dras = {2, 2};
    std::vector<UINT> order = {0, 1};
    std::vector<UINT> datalines = {8};
    // Entry a names the address line whose words line a takes. The number of entries, N, is also
    // the number of frames in a LUTRAM row, so {1, 0} swaps the frames of each pair.
    std::vector<UINT> remap = {1, 0};  // N = 2
    std::vector<UINT> sof_to_rbf;      // empty: identity
    std::vector<UINT> rbf_to_sof;      // empty: identity on the image bits, dummies behind
    std::vector<UINT> sof_to_edcrc;    // empty: identity
    std::vector<UINT> sof_frame_map;   // empty: identity
    // Types listed here are not written by text(). A test uses this to drop an entry, or to drop
    // the default one and add its own through extra.
    std::set<UINT> omit_params;        // parameter types left out
    std::set<UINT> omit_args;          // argument types left out
    std::function<void(NPCF_BUILDER&)> extra;

    UINT dra_bits = 0;                 // DRA_BIT_INFO's width; 0: dras[0] x width
    UINT bs = 0;                       // bitstream frame bits; 0: DRA bits x DRAs

    // Takes the length of the first DRA for all of them: {12, 12, 5} at width 32 gives 12 x 32 x 3
    // = 1152 bits. A nonzero bs overrides this, so a test can state a frame size that contradicts
    // the DRAs.
    UINT bs_bits() const { return bs != 0 ? bs : dras[0] * width * static_cast<UINT>(dras.size()); }
    UINT dra_width() const { return dra_bits != 0 ? dra_bits : dras[0] * width; }

    std::string text() const
    {
        // Writes the entries the manager's init asks for, then whatever extra adds, and returns
        // the result as text. The sizes given with the entries come from the same fields as the
        // data, so changing frames, bits or dras keeps the defaults consistent.
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
        // The three small lambdas are where the omit sets take effect. Entries added by extra go
        // straight to the builder and are not filtered.
        const auto param = [&](UINT type, std::vector<UINT> values) {
            if (!omit_params.count(type)) b.parameter(type, k_cram, values);
        };
        const auto uarg = [&](UINT type, UINT w, std::vector<UINT> data) {
            if (!omit_args.count(type)) b.uint_arg(type, k_cram, w, std::move(data));
        };
        const auto barg = [&](UINT type, UINT w, std::vector<BYTE> data) {
            if (!omit_args.count(type)) b.byte_arg(type, k_cram, w, std::move(data));
        };
        const UINT bs_count = bs_bits();
        param(NPCF_PARAMETER_CRAM_ALGO, {0});
        param(NPCF_PARAMETER_CRAM_FRAME_COUNT, {frames});
        param(NPCF_PARAMETER_CRAM_BIT_COUNT, {bits});
        param(NPCF_PARAMETER_DRAS, dras);
        param(NPCF_PARAMETER_DRAS_ORDER, order);
        uarg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, frames, sof_frame_map.empty() ? ramp(frames) : sof_frame_map);
        // This reverse frame map stays the identity even when sof_frame_map is set, which is how
        // RunChecks gets two maps that disagree.
        uarg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, frames, ramp(frames));
        uarg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, bits, sof_to_rbf.empty() ? ramp(bits) : sof_to_rbf);
        std::vector<UINT> reverse = rbf_to_sof;
        if (reverse.empty()) {
            // 0xFFFFFFFF marks a bitstream bit without an image bit, a dummy. With 40 image bits
            // in a 128-bit frame, bits 40 to 127 stay dummies.
            reverse.assign(bs_count, 0xFFFFFFFFu);
            // The second bound matters when the bitstream frame is shorter than the image frame,
            // as with two 1-word DRAs at width 8: 16 bits against 40.
            for (UINT i = 0; i < bits && i < bs_count; ++i) reverse[i] = i;
        }
        uarg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, bs_count, reverse);
        barg(NPCF_ARGUMENT_DRA_BIT_INFO, dra_width(), std::vector<BYTE>(dra_width(), 1));
        barg(NPCF_ARGUMENT_DRA_S4_INFO, frames, std::vector<BYTE>(frames, 0));
        uarg(NPCF_ARGUMENT_LUTRAM_DATALINES, static_cast<UINT>(datalines.size()), datalines);
        uarg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, static_cast<UINT>(remap.size()), remap);
        uarg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP, bits, sof_to_edcrc.empty() ? ramp(bits) : sof_to_edcrc);
        // Carries no usable entry. It is here because init refuses a device without an
        // EDCRC_TO_SOF_MAP.
        uarg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, bs_count, std::vector<UINT>(bs_count, 0xFFFFFFFFu));
        // Runs last, while the DEVICE is still alive, so a callback may hold a reference to it.
        if (extra) extra(b);
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
};

// A loaded data set, its CRAM block and manager, and the image it was given.
struct CRAM_SET {
    // Declared before gen and therefore destroyed after it, so the directory outlives the
    // generator loaded from its files.
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
    FBGEN_CRAM_FRAME_MGR* mgr = nullptr;
    // Kept as a member so that the bits handed to the block live as long as the set does.
    USER_BITS image;

    // Returns the load result without checking it and leaves block and mgr null. Tests that expect
    // init itself to stop call this instead of load.
    FBGEN_ERROR_CODE load_only(const FAMILY& family, const DEVICE& device)
    {
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(dir.write("fam.ddb", family.text()), dir.write("dev.ddb", device.text()), code);
        return code;
    }
    // Loads with the manager parameters of the fixture (s4_mode 0, no
    // LUTRAM-mode table) and an empty image.
    void load(const FAMILY& family, const DEVICE& device)
    {
        // An ASSERT leaves only this method, not the test that called it. Callers therefore wrap
        // load in ASSERT_NO_FATAL_FAILURE, otherwise they would go on with null pointers.
        ASSERT_EQ(load_only(family, device), FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, "CRAM");
        ASSERT_NE(block, nullptr);
        // The cast gives null when the block got a different kind of frame manager, so the next
        // check also proves which class was chosen.
        mgr = dynamic_cast<FBGEN_CRAM_FRAME_MGR*>(block->frame_mgr());
        ASSERT_NE(mgr, nullptr);
        // Both values are set on every load, so a test that needs others must change them after
        // load.
        gen->get_mgr_param()->s4_mode = 0;
        gen->get_mgr_param()->cram_lutram_info = false;
        // An image of zeros with exactly frames x bits bits, so a test that does not care about
        // image data can run at once.
        set_image(bits_set(device.frames * device.bits, {}));
    }
    void set_image(USER_BITS bits)
    {
        image = std::move(bits);
        // Called after the move, so the block is given the member and not the emptied argument.
        give(*block, FBGEN_BLOCK_DATA_CRAM, image);
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    // A repeated run starts the frame list afresh: tests run twice on one set and then read the
    // new data at index 0. partial_process, in contrast, appends.
    bool run() { return block->process(false); }
};

// The own data segment of frame `i` (no children).
std::vector<BYTE> data_of(FBGEN_DBLOCK& block, DWORD i) { return view_frame(block, i).segment(FBGEN_SEGMENT_DATA); }

// Bits count from the least significant end of each byte, so bit 9 is bit 1 of byte 1.
bool bit_of(const std::vector<BYTE>& bytes, DWORD bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// Independent checksums: reflected CRC-16 (0xA001) and the reflected
// CRC-32 of a polynomial, bit by bit, LSB-first.
WORD crc16(const std::vector<BYTE>& bytes, DWORD bits, WORD crc)
{
    // The caller passes the running value in and gets it back, so a checksum can be carried over
    // several buffers. A new one starts with the seed the caller chooses.
    for (DWORD i = 0; i < bits; ++i) {
        // Comparing two bools with != is their exclusive or: the bit about to leave the register
        // against the next data bit.
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc = static_cast<WORD>(crc >> 1);
        if (x) crc ^= 0xA001;
    }
    return crc;
}

DWORD crc32(const std::vector<BYTE>& bytes, DWORD bits, DWORD polynomial)
{
    // Starts at zero, so input without a set bit gives 0. The LUTRAM tests depend on that: a frame
    // without LUTRAM bits must have an EDCRC word of 0.
    DWORD crc = 0;
    for (DWORD i = 0; i < bits; ++i) {
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc >>= 1;
        if (x) crc ^= polynomial;
    }
    return crc;
}

// The address word of an instruction frame and its padding bytes.
struct CHILD {
    DWORD address;
    // Counted in bytes, while instruction texts count padding in words. 17 padding words at width
    // 32 are 68 here.
    std::size_t padding_bytes;
    // Lets gtest compare whole lists of children, so a wrong order, count or padding shows up in a
    // single check.
    bool operator==(const CHILD&) const = default;
};

// Reduces child frames to what the tests compare and keeps their order. The address is the first
// header word, so an instruction is recognised by the address its family text gave it.
std::vector<CHILD> children(const std::vector<FBGEN_FRAME*>& frames)
{
    std::vector<CHILD> out;
    for (const FBGEN_FRAME* f : frames) {
        BYTE bytes[4] = {};
        f->read_segment(FBGEN_SEGMENT_HEADER, bytes, 4, 0);
        out.push_back(CHILD{fbgen_get_le32(bytes), f->get_segment_size(FBGEN_SEGMENT_PADDING)});
    }
    return out;
}

// gtest finds this operator through the namespace of CHILD and prints readable values when lists
// differ. The switch back to std::dec keeps the padding decimal.
std::ostream& operator<<(std::ostream& os, const CHILD& c)
{
    return os << "{0x" << std::hex << c.address << std::dec << ", " << c.padding_bytes << "}";
}

// ---- the frame range --------------------------------------------------------------------

TEST(CramFrameRange, OverrideThenFirstAndLastFrame)
{
    // Expected ranges for 10 frames, both ends included. An override count is used if it is
    // neither 0 nor at least 10, so 4 gives 0 to 3. The start is checked against that end before
    // the last frame is applied: for {0, 4, 4}, 4 lies below 9, and then the end moves to 4. In
    // the other order 4 would not lie below 4 and the start would stay 0.
    const struct {
        DWORD override_count;
        std::int32_t first, last;
        DWORD start, end;
    } cases[] = {
        {4, -1, -1, 0, 3},   {0, -1, -1, 0, 9},  {10, -1, -1, 0, 9}, {11, -1, -1, 0, 9},
        {4, 5, -1, 0, 3},    // a start beyond the end is ignored
        {0, 2, 6, 2, 6},     {0, 5, 3, 5, 9},    // an end below the start is ignored
        {0, 9, -1, 0, 9},    // the start must lie below the end
        {0, -2, -2, 0, 9},   // compared unsigned: 0xFFFFFFFE is beyond every frame
        {0, 4, 4, 4, 4},     {0, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.override_count << " " << c.first << " " << c.last);
        FBGEN_MGR_PARAM param;
        param.first_frame[k_cram] = c.first;
        param.last_frame[k_cram] = c.last;
        param.first_frame[NPCF_BLOCK_ERAM] = 1;  // another block type's entry is not read
        const FBGEN_FRAME_RANGE r = fbgen_frame_range(param, k_cram, 10, c.override_count);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.end, c.end);
    }
}

// ---- instruction frames -----------------------------------------------------------------

TEST(CramMgr, InstructionFramesAroundARun)
{
    // WRITE_LAST_FRAME: 3 + 1 + 2 + 1 + 4 x 2 + 2 = 17 padding words.
    const CHILD arin{k_arin, 4}, write_last{k_write_last, 17 * 4}, clear{k_clear, 0}, done{k_done, 0};
    // Before the first frame come ASSERT_ARIN and, if the run starts above 0, SKIP_DOWN. Behind
    // the last come WRITE_LAST_FRAME, then CLEAR_AR if it is asked for, then CONFIG_DONE. The
    // first four terms of the 17 are the values FAMILY gives the CFG_WRITE fields: the manager
    // works out this padding itself and does not take the -1 of the family text. SKIP_DOWN is
    // padded with one word per frame passed over, so a start at 3 gives 12 bytes.
    const struct {
        const char* name;
        std::function<void(CRAM_SET&)> setup;
        DWORD first, last;  // frames made
        std::vector<CHILD> leading, trailing;
    } cases[] = {
        {"from 0", [](CRAM_SET&) {}, 0, 9, {arin}, {write_last, done}},
        {"from 3", [](CRAM_SET& s) { s.param().first_frame[k_cram] = 3; }, 3, 9,
         {arin, CHILD{k_skip, 3 * 4}}, {write_last, done}},
        {"one frame", [](CRAM_SET& s) { s.block->overwrite_frame_count(1); }, 0, 0, {arin}, {write_last, done}},
        {"one frame at 5",
         [](CRAM_SET& s) {
             // With equal ends one frame is both first and last and carries both lists of
             // children.
             s.param().first_frame[k_cram] = 5;
             s.param().last_frame[k_cram] = 5;
         },
         5, 5, {arin, CHILD{k_skip, 5 * 4}}, {write_last, done}},
        {"clear without ERAM",
         [](CRAM_SET& s) {
             // CLEAR_AR needs both settings. The two cases that follow set one of them each and
             // must not get it.
             s.param().skip_block[NPCF_BLOCK_ERAM] = true;
             s.param().cram_clear_ar_without_eram = true;
         },
         0, 9, {arin}, {write_last, clear, done}},
        {"ERAM skipped only", [](CRAM_SET& s) { s.param().skip_block[NPCF_BLOCK_ERAM] = true; }, 0, 9, {arin},
         {write_last, done}},
        {"switch only", [](CRAM_SET& s) { s.param().cram_clear_ar_without_eram = true; }, 0, 9, {arin},
         {write_last, done}},
        {"no first actions", [](CRAM_SET& s) { s.param().first_frame_actions = false; }, 0, 9, {}, {write_last, done}},
        {"no first instructions", [](CRAM_SET& s) { s.param().cram_insert_first_frame_instructions = false; }, 0, 9,
         {}, {write_last, done}},
        {"no last actions", [](CRAM_SET& s) { s.param().last_frame_actions = false; }, 0, 9, {arin}, {}},
        {"no last instructions", [](CRAM_SET& s) { s.param().cram_insert_last_frame_instructions = false; }, 0, 9,
         {arin}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, DEVICE{}));
        // Has to follow load, because the parameters and the block it changes do not exist before.
        c.setup(set);
        ASSERT_TRUE(set.run());
        const DWORD count = c.last - c.first + 1;
        ASSERT_EQ(set.block->get_number_of_frames(), count);
        // i is the position in the block's list, not the frame number: for a run from 3 to 9,
        // position 0 holds frame 3.
        for (DWORD i = 0; i < count; ++i) {
            const FBGEN_FRAME* f = set.block->get_frame_at(i);
            EXPECT_EQ(children(f->m_leading), i == 0 ? c.leading : std::vector<CHILD>{}) << i;
            EXPECT_EQ(children(f->m_trailing), i == count - 1 ? c.trailing : std::vector<CHILD>{}) << i;
        }
        // The first frame's bytes begin with its leading children.
        const FRAME_VIEW first = view_frame(*set.block, 0);
        // Cases that switch off the first actions or instructions have no leading child whose
        // address could be read here.
        if (!c.leading.empty()) {
            EXPECT_EQ(first.word(0), k_arin);
        }
    }
}

TEST(CramMgr, InstructionFramesTakeTheFillerAndTheirFlags)
{
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, DEVICE{}));
    // Turns CLEAR_AR on, so that the last frame has three trailing children: index 1 is CLEAR_AR
    // and index 2 is CONFIG_DONE.
    set.param().skip_block[NPCF_BLOCK_ERAM] = true;
    set.param().cram_clear_ar_without_eram = true;
    set.block->set_random_filler(0x1234);
    ASSERT_TRUE(set.run());
    const FBGEN_FRAME* last = set.block->get_frame_at(9);
    ASSERT_EQ(last->m_trailing.size(), 3u);
    // CLEAR_AR has a doubled header (address, word count 0); CONFIG_DONE one data word.
    const FBGEN_FRAME* clear = last->m_trailing[1];
    EXPECT_EQ(clear->get_segment_size(FBGEN_SEGMENT_HEADER), 8u);
    const FBGEN_FRAME* done = last->m_trailing[2];
    EXPECT_EQ(done->get_segment_size(FBGEN_SEGMENT_DATA), 4u);
    BYTE tag[4] = {};
    done->read_segment(FBGEN_SEGMENT_TAG_CRC, tag, 4, 0);
    // The tag begins with the 16-bit filler, low byte first: 0x1234 is stored as 0x34, 0x12.
    EXPECT_EQ(tag[0], 0x34);
    EXPECT_EQ(tag[1], 0x12);
}

TEST(CramMgr, MissingOrWrongInstructionStops)
{
    // A run from frame 0 with default parameters needs these three. The load succeeds without
    // them, so the gap shows when the run looks the instruction up.
    for (const char* type : {"ASSERT_ARIN", "WRITE_LAST_FRAME", "CONFIG_DONE"}) {
        SCOPED_TRACE(type);
        CRAM_SET set;
        FAMILY family;
        family.instructions.erase(type);
        ASSERT_NO_FATAL_FAILURE(set.load(family, DEVICE{}));
        EXPECT_INTERNAL_ERROR(set.run(), "instruction != NULL");
    }
    {
        CRAM_SET set;
        FAMILY family;
        family.instructions.erase("SKIP_DOWN");
        ASSERT_NO_FATAL_FAILURE(set.load(family, DEVICE{}));
        EXPECT_TRUE(set.run());  // needed only by a run that does not start at 0
        // Moves the start above 0 on the same set, so SKIP_DOWN is now looked up and the run
        // stops.
        set.param().first_frame[k_cram] = 2;
        EXPECT_INTERNAL_ERROR(set.run(), "instruction != NULL");
    }
    {
        // ASSERT_ARIN, CLEAR_AR and CONFIG_DONE take their padding count as
        // it stands: a negative one is refused, not read as 4 G words.
        CRAM_SET set;
        FAMILY family;
        // A count of -2 is accepted by the load and refused when the frame is built. This differs
        // from the -1 of WRITE_LAST_FRAME and SKIP_DOWN, whose padding is calculated.
        family.instructions["CONFIG_DONE"] = "address: 0x55 padding_count: -2";
        ASSERT_NO_FATAL_FAILURE(set.load(family, DEVICE{}));
        EXPECT_INTERNAL_ERROR(set.run(), "Instruction 14 has a negative padding count -2");
    }
    // Here the slot is filled, but with an instruction of another type. The manager must compare
    // the type stored in what it finds, not just test for null.
    const struct {
        const char* slot;
        NPCF_INSTRUCTION_TYPE type;
        const char* text;
    } wrong[] = {
        {"ASSERT_ARIN", NPCF_INSTRUCTION_ASSERT_ARIN, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_ASSERT_ARIN"},
        {"CONFIG_DONE", NPCF_INSTRUCTION_CONFIG_DONE, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_CONFIG_DONE"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.slot);
        // Declared ahead of set because locals are destroyed in reverse order.
        NPCF_INSTRUCTION other;  // outlives the block that points to it
        other.instruction_type = NPCF_INSTRUCTION_CLEAR_AR;
        CRAM_SET set;
        FAMILY family;
        family.instructions.erase(w.slot);
        ASSERT_NO_FATAL_FAILURE(set.load(family, DEVICE{}));
        // Goes in after the load, into the slot left empty by the erased entry.
        set.block->set_instruction(w.type, &other);
        EXPECT_INTERNAL_ERROR(set.run(), w.text);
    }
}

// ---- frame bytes ------------------------------------------------------------------------

TEST(CramMgr, FrameHeaderDataAndTag)
{
    CRAM_SET set;
    DEVICE device;
    // Image bit b of a frame goes to bitstream bit 39 - b.
    for (UINT b = 0; b < device.bits; ++b) device.sof_to_rbf.push_back(device.bits - 1 - b);
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    // With the reversed map, bit 0 of frame 0 lands on 39, bits 1 and 39 of frame 1 on 38 and 0,
    // and bit 5 of frame 9 on 34.
    set.set_image(bits_set(device.frames * device.bits, {0, 40 + 1, 40 + 39, 9 * 40 + 5}));
    set.block->set_random_filler(0x1234);
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.mgr->random_filler(), 0x1234);
    ASSERT_EQ(set.block->get_number_of_frames(), 10u);
    // The word packs two 14-bit DRA lengths above 4 low bits: (2 x 16384 + 2) x 16 = 0x80020, the
    // value the third header word must have below.
    EXPECT_EQ(set.mgr->plain_dra_header_word(), ((2u << 14) | 2u) << 4);
    // The first and last frames carry their own value words and the others the default one. Frame
    // 5 has no image bits, so it shows that empty data is still framed and tagged.
    const struct {
        DWORD frame;
        DWORD value;
        std::vector<DWORD> data_bits;
    } frames[] = {{0, k_first_word, {39}}, {1, k_default_word, {38, 0}}, {5, k_default_word, {}},
                  {9, k_last_word, {34}}};
    for (const auto& e : frames) {
        SCOPED_TRACE(e.frame);
        const FRAME_VIEW v = view_frame(*set.block, e.frame);
        // These are the frame's own header, data and tag. Frames 0 and 9 also have child frames,
        // which are not counted here.
        ASSERT_EQ(v.segments.size(), 3u);
        const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
        ASSERT_EQ(header.size(), 12u);
        EXPECT_EQ(fbgen_get_le32(&header[0]), e.value);
        EXPECT_EQ(fbgen_get_le32(&header[4]), 0xFFFFFFFCu);
        EXPECT_EQ(fbgen_get_le32(&header[8]), 0x80020u);
        const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
        ASSERT_EQ(data.size(), 16u);
        std::vector<DWORD> set_bits;
        // Walks from bit 127 down, so data_bits in the table must be in descending order, such as
        // {38, 0}. Testing before the decrement keeps the unsigned counter from wrapping.
        for (DWORD b = 128; b-- > 0;)
            if (bit_of(data, b)) set_bits.push_back(b);
        EXPECT_EQ(set_bits, e.data_bits) << hex(data);
        const std::vector<BYTE> tag = v.segment(FBGEN_SEGMENT_TAG_CRC);
        ASSERT_EQ(tag.size(), 4u);
        EXPECT_EQ(tag[0], 0x34);
        EXPECT_EQ(tag[1], 0x12);
        // The checksum runs over header, data and the two filler bytes in this order. The seed
        // 0xFFFF belongs to the first call alone; the later calls continue from the result before.
        // The stored CRC bytes themselves are left out.
        WORD crc = crc16(header, 96, 0xFFFF);
        crc = crc16(data, 128, crc);
        crc = crc16({0x34, 0x12}, 16, crc);
        // The CRC takes the upper half of the tag word, low byte first.
        EXPECT_EQ(tag[2] | tag[3] << 8, crc);
    }
}

TEST(CramMgr, RandomFillerParameterAndNarrowWords)
{
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, DEVICE{}));
    // The parameter is 32 bits wide but the tag has room for 16, so 0xABCD5678 becomes 0x5678 and
    // the first tag byte 0x78. No filler is set on the block in this case.
    set.param().random_filler = 0xABCD5678;
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.mgr->random_filler(), 0x5678);
    EXPECT_EQ(view_frame(*set.block, 3).segment(FBGEN_SEGMENT_TAG_CRC)[0], 0x78);

    // 8-bit words: 3 header bytes keep the low byte of the frame value, the
    // tag is one byte.
    CRAM_SET narrow;
    FAMILY family;
    family.width = 8;
    DEVICE device;
    device.width = 8;
    // Longer than the default because 2 x 8 x 2 = 32 bits could not hold 40 image bits. 4 x 8 x 2
    // = 64 does, and it is also a multiple of 32, which init demands.
    device.dras = {4, 4};  // 64-bit bitstream frames
    ASSERT_NO_FATAL_FAILURE(narrow.load(family, device));
    narrow.block->set_random_filler(0x1234);
    ASSERT_TRUE(narrow.run());
    const FRAME_VIEW v = view_frame(*narrow.block, 0);
    // The second and third bytes are plain zeros. The low bytes of the words found there in 32-bit
    // frames, 0xFC and 0x40 for this DRA length, do not appear.
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_HEADER), (std::vector<BYTE>{0xF1, 0, 0}));
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_DATA).size(), 8u);
    // One byte holds the low half of the filler and leaves no room for a CRC.
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_TAG_CRC), (std::vector<BYTE>{0x34}));
    // ASSERT_ARIN with one padding word of one byte.
    EXPECT_EQ(v.bytes.size(), (1 + 1 + 1) + (3 + 8 + 1) );
}

TEST(CramMgr, DraHeaderWords)
{
    CRAM_SET set;
    DEVICE device;
    device.dras = {12, 12};
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    // (12 x 16384 + 12) x 16 = 0x3000C0. With equal DRAs both header words agree. No run is made,
    // so the words must be ready after the load.
    EXPECT_EQ(set.mgr->dra_header_word(), 0x3000C0u);
    EXPECT_EQ(set.mgr->plain_dra_header_word(), 0x3000C0u);
    CRAM_SET uneven;
    device.dras = {12, 12, 5};
    // DRA 2, the one of 5 words, comes first in this order, and its length goes to the low 14 bits
    // of the ordered word. The plain word does not follow the order and has 12 in both places.
    device.order = {2, 0, 1};
    ASSERT_NO_FATAL_FAILURE(uneven.load(FAMILY{}, device));
    EXPECT_EQ(uneven.mgr->dra_header_word(), ((12u << 14) | 5u) << 4);
    EXPECT_EQ(uneven.mgr->plain_dra_header_word(), 0x3000C0u);
}

// ---- init ---------------------------------------------------------------------------------

TEST(CramMgr, InitRefusesWhatThisGenerationCannotUse)
{
    // Makes a callback that adds one parameter. It captures by value because it is called later,
    // when DEVICE::text() runs.
    const auto add_param = [](UINT type, UINT value) {
        return [type, value](NPCF_BUILDER& b) { b.parameter(type, k_cram, {value}); };
    };
    // Each case changes an otherwise valid device so that the quoted check is the one that stops
    // init. Checks against FBGEN_INVALID_DWORD test for presence and not for a value: adding
    // SOF_CRAM_INCLUDE_EDCRC_BITS as 0 is refused as well.
    const struct {
        const char* text;
        std::function<void(DEVICE&)> mutate;
    } cases[] = {
        {"m_member.algo == FBGEN_CRAM_BC_FLOW",
         [](DEVICE& d) {
             // The default entry of 0 is left out first, so that the 3 added here is the sole
             // CRAM_ALGO of the file.
             d.omit_params.insert(NPCF_PARAMETER_CRAM_ALGO);
             d.extra = [](NPCF_BUILDER& b) { b.parameter(NPCF_PARAMETER_CRAM_ALGO, k_cram, {3}); };
         }},
        {"m_member.sof_to_rbf_map != NULL",
         [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_SOF_TO_RBF_MAP, NPCF_ARGUMENT_RBF_TO_SOF_MAP, NPCF_ARGUMENT_EDCRC_TO_SOF_MAP}; }},
        {"m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == FBGEN_INVALID_DWORD",
         [](DEVICE& d) {
             d.extra = [](NPCF_BUILDER& b) {
                 b.uint_arg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP, k_cram, 2, {0, 1});
                 b.uint_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP, k_cram, 2, {0, 1});
             };
         }},
        {"m_member.dras_count > 0 && m_member.dras_count <= 8",
         [](DEVICE& d) {
             // Nine DRAs are one more than the limit of 8. The order list grows with them so that
             // the two parameters still match in length.
             d.dras.assign(9, 2);
             d.order = ramp(9);
         }},
        {"m_member.dras_count > 0 && m_member.dras_count <= 8",
         [](DEVICE& d) { d.omit_params = {NPCF_PARAMETER_DRAS, NPCF_PARAMETER_DRAS_ORDER}; }},
        {"m_member.dras_order != NULL", [](DEVICE& d) { d.omit_params = {NPCF_PARAMETER_DRAS_ORDER}; }},
        {"m_member.dra_bits != FBGEN_INVALID_DWORD", [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_DRA_BIT_INFO}; }},
        {"m_member.dra_s4_info != NULL", [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_DRA_S4_INFO}; }},
        {"m_member.lutram_datalines != NULL", [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_LUTRAM_DATALINES}; }},
        {"m_member.lutram_remap_addrlines != NULL",
         [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES}; }},
        {"m_member.sof_to_edcrc_map != NULL", [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_SOF_TO_EDCRC_MAP}; }},
        {"m_member.edcrc_to_sof_map != NULL", [](DEVICE& d) { d.omit_args = {NPCF_ARGUMENT_EDCRC_TO_SOF_MAP}; }},
        {"m_member.phantomless_map.size() == 0",
         [](DEVICE& d) {
             d.extra = [&d](NPCF_BUILDER& b) {
                 // The bit part is rounded up to whole bytes: 40 bits take (40 + 7) / 8 = 5 bytes
                 // behind the fixed part, once per frame.
                 const UINT w = PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (d.bits + 7) / 8;
                 b.byte_arg(NPCF_ARGUMENT_PHANTOMLESS_MAP, k_cram, w, std::vector<BYTE>(w * d.frames, 0));
             };
         }},
        {"m_member.sof_in_frame_seq == false", [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_SOF_IN_FRAME_SEQ, 1); }},
        {"m_member.sof_filled_with_lowest_frame == false",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, 1); }},
        {"m_member.sof_filled_with_lowest_bit == false",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, 1); }},
        {"m_member.sof_include_edcrc_bits == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, 0); }},
        {"m_member.parallel_frame_size == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, 4); }},
        {"m_member.lutram_odd_bit_flip == false",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, 1); }},
        {"m_member.lutram_info == NULL",
         [](DEVICE& d) {
             d.extra = [&d](NPCF_BUILDER& b) {
                 b.byte_arg(NPCF_ARGUMENT_LUTRAM_INFO, k_cram, d.frames, std::vector<BYTE>(d.frames, 0));
             };
         }},
        {"m_member.lutram_block_count == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, 1); }},
        {"m_member.lutram_block_bits == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_LUTRAM_BLOCK_BITS, 1); }},
        {"m_member.lutram_block_bits_offset == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, 1); }},
        {"m_member.lutram_row_size == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_LUTRAM_ROW_SIZE, 1); }},
        {"m_member.rscnt26_bit_col_offset == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, 1); }},
        {"m_member.rscnt26_bit_row_offset == FBGEN_INVALID_DWORD",
         [&](DEVICE& d) { d.extra = add_param(NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, 1); }},
        {"(m_member.bs_frame_bits % 32) == 0",
         [](DEVICE& d) {
             d.width = 8;  // the family's words stay 32 bits: 1 x 8 x 2 bits
             d.dras = {1, 1};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh device per case, so no change carries over to the next. It stays alive during
        // the load, which the callbacks that hold a reference to it rely on.
        DEVICE device;
        c.mutate(device);
        CRAM_SET set;
        EXPECT_INTERNAL_ERROR(set.load_only(FAMILY{}, device), c.text);
    }
}

TEST(CramMgr, InitNeedsTheOptionBits)
{
    FAMILY family;
    CRAM_SET set;
    // N_EDCRC_COLUMNS missing: the field list without it.
    const std::string text = family.text();
    // A dot does not match a line end, so the pattern takes out exactly the one line with this
    // field. The line closes its own brace, so the rest still parses.
    const std::string without = std::regex_replace(text, std::regex(".*N_EDCRC_COLUMNS.*\n"), "");
    const std::string dev = set.dir.write("dev.ddb", DEVICE{}.text());
    // The generator is made without loading, so that process_pcfs can be the call under the check.
    auto gen = gen_fixture::make_gen(set.dir.write("fam.ddb", without), dev);
    EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0), "found_ob || found != NULL");
}

TEST(CramMgr, TimingValuesInTheStatshare)
{
    // In the notes the cycles are 4C + U and the cover flag is U - 6 >= 16. The added fields raise
    // U and nothing else. The third case sits on the boundary, 22 - 6 = 16, and must still count
    // as covered.
    const struct {
        const char* extra_fields;
        DWORD cycles;
        bool cover;
    } cases[] = {
        // U = 12, C = 4: 4C + U = 28; 12 - 6 < 16.
        {"", 28, false},
        // U = 20 + 1 + 1 + 2 x 2 + 12 = 38: 54; 32 >= 16.
        {"      field { type: \"USR_READ_13\" index: 32 size: 8 value: 20 }\n"
         "      field { type: \"USR_R2W_10\" index: 40 size: 8 value: 1 }\n"
         "      field { type: \"USR_W2R_9\" index: 48 size: 8 value: 1 }\n"
         "      field { type: \"USR_WRITE_16\" index: 56 size: 8 value: 2 }\n",
         54, true},
        // U = 10 + 12 = 22: 38; 16 >= 16.
        {"      field { type: \"USR_READ_13\" index: 32 size: 8 value: 10 }\n", 38, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycles);
        FAMILY family;
        family.extra_fields = c.extra_fields;
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(family, DEVICE{}));
        const FBGEN_MGR_STATSHARE& s = *set.gen->get_mgr_statshare();
        EXPECT_EQ(s.cram_user_cycles, c.cycles);
        // This value and the frame words below are the same in the three cases, which shows that
        // the added fields do not reach them. The 4 frame words are the 128 bits of a frame at
        // width 32.
        EXPECT_EQ(s.cram_user_read_cycles, 8u);
        EXPECT_EQ(s.cram_frame_words, 4u);
        EXPECT_EQ(s.cram_user_cycles_cover_edcrc, c.cover);
    }
}

// ---- runs ---------------------------------------------------------------------------------

TEST(CramMgr, RunChecks)
{
    {
        CRAM_SET set;
        DEVICE device;
        device.sof_frame_map = ramp(10);
        // Frame 3 now maps to 4 in one direction while the reverse map still says 3, so the round
        // trip fails at index 3.
        std::swap(device.sof_frame_map[3], device.sof_frame_map[4]);
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        EXPECT_INTERNAL_ERROR(
            set.run(),
            "sof_index < m_member.image_frame_count && m_member.sof_frame_to_bs_frame_map[sof_index] == index");
    }
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, DEVICE{}));
    ASSERT_TRUE(set.run());
    EXPECT_TRUE(set.block->partial_process(2, 9));  // frames are added to the list
    // Ten frames of the full run plus the eight from 2 to 9.
    EXPECT_EQ(set.block->get_number_of_frames(), 18u);
    // The end is inclusive, so 10 is already one beyond the last of 10 frames.
    EXPECT_INTERNAL_ERROR(set.block->partial_process(0, 10),
                          "start_frame <= end_frame && end_frame < m_member.bs_frame_count");
    EXPECT_INTERNAL_ERROR(set.block->partial_process(4, 3),
                          "start_frame <= end_frame && end_frame < m_member.bs_frame_count");
    // The DRAs must be 14-bit lengths in a permutation that fills the frame.
    const struct {
        // In table order: a DRA named twice, a DRA number out of range, a length with bit 14 set,
        // a stated DRA width of 96 bits against 2 x 32 = 64, and a frame of 160 bits against 64 x
        // 2 = 128. 160 is a multiple of 32, so it gets through init and fails on the product.
        std::vector<UINT> dras, order;
        UINT dra_bits, bs;
        const char* text;
    } dras[] = {
        {{2, 2}, {1, 1}, 0, 0, "m_member.dras_order[dra] < m_member.dras_count && dra_checked[m_member.dras_order[dra]] == false"},
        {{2, 2}, {0, 2}, 0, 0, "m_member.dras_order[dra] < m_member.dras_count && dra_checked[m_member.dras_order[dra]] == false"},
        {{2, 0x4002}, {0, 1}, 0, 0, "(m_member.dras[dra] & dra_max_mask) == 0"},
        {{2, 2}, {0, 1}, 96, 0, "m_member.dra_bits == (m_member.dras[0] * m_member.config_data_width)"},
        {{2, 2}, {0, 1}, 0, 160, "m_member.bs_frame_bits == m_member.dra_bits * m_member.dras_count && (m_member.bs_frame_bits % m_member.config_data_width) == 0"},
    };
    for (const auto& d : dras) {
        SCOPED_TRACE(d.text);
        DEVICE device;
        device.dras = d.dras;
        device.order = d.order;
        device.dra_bits = d.dra_bits;
        device.bs = d.bs;
        CRAM_SET bad;
        // The load has to succeed here, because these checks belong to the run and not to init.
        ASSERT_NO_FATAL_FAILURE(bad.load(FAMILY{}, device));
        EXPECT_INTERNAL_ERROR(bad.run(), d.text);
    }
    {
        CRAM_SET set2;
        ASSERT_NO_FATAL_FAILURE(set2.load(FAMILY{}, DEVICE{}));
        // One bit less than 10 x 40. The size must match exactly.
        USER_BITS short_image = bits_set(399, {});
        set2.set_image(short_image);
        EXPECT_INTERNAL_ERROR(set2.run(), "m.image_bits == image_size");
    }
}

// ---- conversion ---------------------------------------------------------------------------

TEST(CramConversion, WithoutLutramModeTheEdcrcWordIsZero)
{
    CRAM_SET set;
    DEVICE device;
    device.sof_to_rbf = ramp(40);
    // An identity remap keeps the image bits in place, so the result depends on the bit map alone.
    device.remap = {0, 1};
    // Bit 100 lies in the last 32-bit word, bits 96 to 127. Without the LUTRAM-mode table that
    // word is written as 0, so the copied bit must be gone.
    device.sof_to_rbf[7] = 100;  // into the EDCRC word: cleared
    device.sof_to_rbf[8] = SOF_TO_RBF_INVALID;
    device.sof_to_rbf[9] = SOF_TO_RBF_SKIP_CONV_EDCRC;
    device.sof_to_rbf[10] = SOF_TO_RBF_SKIP_CONV_PB3;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    // Bits 6 and 11 survive and give 0x40 in byte 0 and 0x08 in byte 1. Bit 7 is lost to the
    // cleared word, and the codes for 8, 9 and 10 are passed over quietly.
    set.set_image(bits_set(400, {6, 7, 8, 9, 10, 11}));
    ASSERT_TRUE(set.run());
    const std::vector<BYTE> data = data_of(*set.block, 0);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(data, (std::vector<BYTE>{0x40, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << hex(data);

    // cram_skip_image_data: nothing is copied.
    set.param().cram_skip_image_data = true;
    ASSERT_TRUE(set.run());
    EXPECT_EQ(data_of(*set.block, 0), std::vector<BYTE>(16, 0));
}

TEST(CramConversion, LutramRemapReadsEveryWordFirst)
{
    CRAM_SET set;
    DEVICE device;
    // Nine frames and three address lines make three rows of three frames.
    device.frames = 9;
    // In row 1, frame 3 takes from 4, frame 4 from 5 and frame 5 from 3. Copying in place, frame
    // by frame, would give frame 5 the 0x2222 just written to frame 3 and not the old 0x1111.
    device.remap = {1, 2, 0};  // N = 3: line a takes line a + 1's words
    // A data line names the first bit of a 16-bit word. The word at 24 ends with bit 39, the last
    // of the frame.
    device.datalines = {8, 24};
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    // Row 1 (frames 3-5): data line 0 words 0x1111, 0x2222, 0x4444 and one
    // bit outside the words; row 0 line 1 of frame 2: 0x8001.
    std::vector<DWORD> bits;
    const auto word = [&](DWORD frame, DWORD first, WORD value) {
        for (DWORD k = 0; k < 16; ++k)
            if (value >> k & 1) bits.push_back(frame * 40 + first + k);
    };
    word(3, 8, 0x1111);
    word(4, 8, 0x2222);
    word(5, 8, 0x4444);
    word(2, 24, 0x8001);
    // Bit 0 lies before the first data line, so the remap must leave it in frame 3.
    bits.push_back(3 * 40 + 0);
    set.set_image(bits_set(9 * 40, bits));
    ASSERT_TRUE(set.run());
    // Reads the manager's own image frames, where the remap is visible before the bits are spread
    // over the bitstream frame.
    const auto word_at = [&](DWORD frame, DWORD first) {
        const std::vector<BYTE>& f = set.mgr->image_frames()[frame];
        DWORD v = 0;
        for (DWORD k = 0; k < 16; ++k) v |= DWORD(bit_of(f, first + k)) << k;
        return v;
    };
    EXPECT_EQ(word_at(3, 8), 0x2222u);
    EXPECT_EQ(word_at(4, 8), 0x4444u);
    EXPECT_EQ(word_at(5, 8), 0x1111u);
    EXPECT_EQ(word_at(1, 24), 0x8001u);
    EXPECT_EQ(word_at(2, 24), 0u);
    EXPECT_TRUE(bit_of(set.mgr->image_frames()[3], 0));
    // The bitstream frames carry the remapped words (identity bit map).
    const std::vector<BYTE> data = data_of(*set.block, 5);
    // Bytes 1 and 2 are bits 8 to 23, the word of the first data line.
    EXPECT_EQ(data[1] | data[2] << 8, 0x1111) << hex(data);

    // Without cram_lutram_remap the words stay.
    set.param().cram_lutram_remap = false;
    ASSERT_TRUE(set.run());
    EXPECT_EQ(word_at(3, 8), 0x1111u);
}

// N = 52 address lines, one LUTRAM row of 52 frames of 64 bits: line 50
// marks data line 0 (first bit 8) as LUTRAM, line 1 (first bit 32) not.
struct LUTRAM_SET {
    CRAM_SET set;
    DEVICE device;

    void load(std::vector<UINT> sof_to_rbf = {})
    {
        device.frames = 52;
        device.bits = 64;
        device.remap = ramp(52);
        device.datalines = {8, 32};
        // Overwrites whatever a test put into this map directly, so it has to be passed as the
        // argument. Other device fields, such as sof_to_edcrc, may be set before the call.
        device.sof_to_rbf = std::move(sof_to_rbf);
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        // Has to come after the inner load, which switches the table off.
        set.param().cram_lutram_info = true;
    }
    // The image: the marker bit 24 of frame 50 and the given bits.
    void image(std::vector<DWORD> bits)
    {
        bits.push_back(50 * 64 + 24);
        set.set_image(bits_set(52 * 64, bits));
    }
};

TEST(CramConversion, LutramBitsGiveTheEdcrcWord)
{
    LUTRAM_SET l;
    ASSERT_NO_FATAL_FAILURE(l.load());
    // Frame 3: LUTRAM bits 9 and 13 and bit 33 of the plain line 1;
    // frame 4: only the plain bit.
    l.image({3 * 64 + 9, 3 * 64 + 13, 3 * 64 + 33, 4 * 64 + 33});
    ASSERT_TRUE(l.set.run());
    EXPECT_EQ(l.set.mgr->lutram_mode(), (std::vector<BYTE>{1, 0}));
    std::vector<BYTE> edcrc(16, 0);
    edcrc[1] = 0x22;  // EDCRC bits 9 and 13 (identity map)
    // The checksum covers the first 96 bits, the part before the word that receives it.
    const DWORD expected = crc32(edcrc, 96, 0x88010000u);
    // Guards the test itself: an expected value of 0 could not be told apart from a word that was
    // never filled in.
    ASSERT_NE(expected, 0u);
    const std::vector<BYTE> frame3 = data_of(*l.set.block, 3);
    EXPECT_EQ(fbgen_get_le32(&frame3[12]), expected) << hex(frame3);
    EXPECT_EQ(frame3[1], 0x22);  // the bits themselves are copied too
    // Bit 33 is bit 1 of byte 4. It belongs to the plain line, so it is copied but takes no part
    // in the checksum.
    EXPECT_EQ(frame3[4], 0x02);
    const std::vector<BYTE> frame4 = data_of(*l.set.block, 4);
    // The checksum starts at 0 and sees no LUTRAM bit in this frame, so the word stays 0.
    EXPECT_EQ(fbgen_get_le32(&frame4[12]), 0u);
    EXPECT_EQ(frame4[4], 0x02);
}

TEST(CramConversion, LutramEdcrcFollowsItsMap)
{
    LUTRAM_SET l;
    // Image bit 10 becomes EDCRC bit 60, while the bit map is still the identity. A checksum built
    // from bit 10 would differ, which proves that this map is the one followed.
    l.device.sof_to_edcrc = ramp(64, 50);
    ASSERT_NO_FATAL_FAILURE(l.load());
    l.image({7 * 64 + 10});
    ASSERT_TRUE(l.set.run());
    std::vector<BYTE> edcrc(16, 0);
    edcrc[60 / 8] = 1u << (60 % 8);
    const std::vector<BYTE> frame = data_of(*l.set.block, 7);
    EXPECT_EQ(fbgen_get_le32(&frame[12]), crc32(edcrc, 96, 0x88010000u));
}

TEST(CramConversion, LutramSkipCodesStopUnlessPassedOver)
{
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {SOF_TO_RBF_SKIP_CONV_EDCRC, "rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC"},
        {SOF_TO_RBF_SKIP_CONV_PB3, "rbf_index != SOF_TO_RBF_SKIP_CONV_PB3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<UINT> map = ramp(64);
        map[12] = c.code;
        LUTRAM_SET l;
        ASSERT_NO_FATAL_FAILURE(l.load(map));
        l.image({2 * 64 + 12});
        EXPECT_INTERNAL_ERROR(l.set.run(), c.text);
        // With this switch the bit is dropped altogether: it is neither copied nor counted in the
        // checksum, so the frame stays zero.
        l.set.param().cram_ignore_lutram_skip_codes = true;
        ASSERT_TRUE(l.set.run());
        const std::vector<BYTE> frame = data_of(*l.set.block, 2);
        EXPECT_EQ(frame, std::vector<BYTE>(16, 0)) << hex(frame);
    }
    // An EDCRC map entry of 0xFFFFFFFF for a LUTRAM bit.
    LUTRAM_SET l;
    l.device.sof_to_edcrc = ramp(64);
    // This value passes the bounds check before the run, where it is allowed as a code. It stops
    // the run when a set LUTRAM bit actually needs the entry.
    l.device.sof_to_edcrc[12] = 0xFFFFFFFFu;
    ASSERT_NO_FATAL_FAILURE(l.load());
    l.image({2 * 64 + 12});
    EXPECT_INTERNAL_ERROR(l.set.run(), "dest_index != UINT(-1)");
}

TEST(CramConversion, DummyFillSetsExactlyTheDummyBits)
{
    CRAM_SET set;
    DEVICE device;
    // Starts with no dummy at all, so the listed positions are the whole expected result.
    device.rbf_to_sof.assign(128, 0);
    // Chosen at the edges: the first and last bit of the frame and the two sides of the 63/64
    // border. Bit 127 also shows that the fill reaches into the EDCRC word.
    const std::vector<DWORD> dummies = {0, 5, 63, 64, 127};
    for (DWORD d : dummies) device.rbf_to_sof[d] = 0xFFFFFFFFu;
    // One below the dummy mark. It must not count as a dummy, so the fill has to compare with the
    // exact value.
    device.rbf_to_sof[6] = 0xFFFFFFFEu;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    set.param().cram_fill_dummy_bits = true;
    ASSERT_TRUE(set.run());
    std::vector<BYTE> expected(16, 0);
    for (DWORD d : dummies) expected[d / 8] |= BYTE(1u << (d % 8));
    EXPECT_EQ(data_of(*set.block, 4), expected);

    // Only with s4_mode 0.
    set.param().s4_mode = 1;
    ASSERT_TRUE(set.run());
    EXPECT_EQ(data_of(*set.block, 4), std::vector<BYTE>(16, 0));
}

TEST(CramConversion, S4ExpansionIsRefused)
{
    CRAM_SET set;
    DEVICE device;
    // Drops the default mask of zeros, so that the one added by extra is the single entry.
    device.omit_args = {NPCF_ARGUMENT_DRA_S4_INFO};
    device.extra = [](NPCF_BUILDER& b) {
        std::vector<BYTE> masks(10, 0);
        // A mask with bit 1 set selects DRA 1 in frame 6. The masks are ignored while s4_mode is
        // 0.
        masks[6] = 2;
        b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, k_cram, 10, masks);
    };
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    ASSERT_TRUE(set.run());  // s4_mode 0: plain frames
    set.param().s4_mode = 1;
    EXPECT_INTERNAL_ERROR(set.run(), "CRAM frame 6 selects DRAs 0x02 for S4 expansion, which this build does not make");
}

// ---- map bounds ---------------------------------------------------------------------------

TEST(CramMgr, MapsAreBoundedBeforeAnyFrame)
{
    // The limits follow from the sizes. Bit maps must stay below the 128 bits of a bitstream
    // frame. A data line needs 16 bits, so in a 40-bit frame it may start at 24 at most; with the
    // LUTRAM-mode table the marker bit 16 further on must fit too, which lowers the highest start
    // to 23. A remap entry must be below N.
    const struct {
        const char* text;
        bool lutram_info;
        std::function<void(DEVICE&)> mutate;
    } cases[] = {
        {"SOF_TO_RBF_MAP[5] = 0x00000080 is not below 128", false,
         [](DEVICE& d) {
             d.sof_to_rbf = ramp(40);
             d.sof_to_rbf[5] = 128;
         }},
        {"SOF_TO_EDCRC_MAP[39] = 0xFFFFFFFE is not below 128", false,
         [](DEVICE& d) {
             // 0xFFFFFFFE is not a code of this map, in which 0xFFFFFFFF is the one exception, so
             // it is treated as an index out of range.
             d.sof_to_edcrc = ramp(40);
             d.sof_to_edcrc[39] = 0xFFFFFFFEu;
         }},
        {"LUTRAM_DATALINES[1] = 0x00000019 is not below 25", false, [](DEVICE& d) { d.datalines = {8, 25}; }},
        {"LUTRAM_DATALINES[0] = 0x00000018 is not below 24", true,
         [](DEVICE& d) {
             d.frames = 52;
             d.remap = ramp(52);
             d.datalines = {24};
         }},
        {"LUTRAM_REMAP_ADDRLINES[0] = 0x00000002 is not below 2", false, [](DEVICE& d) { d.remap = {2, 0}; }},
        {"LUTRAM_REMAP_ADDRLINES has 50 address lines; the LUTRAM-mode table reads line 50", true,
         [](DEVICE& d) {
             d.frames = 50;
             d.remap = ramp(50);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DEVICE device;
        c.mutate(device);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
        // Switched after the load, which turns it off. It decides which of the two data line
        // limits applies.
        set.param().cram_lutram_info = c.lutram_info;
        EXPECT_INTERNAL_ERROR(set.run(), c.text);
        // The maps are checked before the first frame is made, so a refused run leaves no partial
        // list behind.
        EXPECT_EQ(set.block->get_number_of_frames(), 0u);
    }
    // SOF_TO_RBF_MAP passes its three codes; SOF_TO_EDCRC_MAP its one.
    DEVICE device;
    // The codes lie far outside the frame as numbers, so this run shows that the bounds check
    // knows them and does not reject them.
    device.sof_to_rbf = ramp(40);
    device.sof_to_rbf[1] = SOF_TO_RBF_INVALID;
    device.sof_to_edcrc = ramp(40);
    device.sof_to_edcrc[1] = 0xFFFFFFFFu;
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(FAMILY{}, device));
    EXPECT_TRUE(set.run());
}

}  // namespace

namespace {

// The classic sample: 104 CRAM frames with their instruction frames, the
// padding block lined up behind them.
TEST(CramMgr, ClassicSample)
{
    auto gen = gen_fixture::classic();
    ASSERT_TRUE(gen->do_all_blocks());
    FBGEN_DBLOCK* cram = gen_fixture::dblock(*gen, "CRAM");
    ASSERT_EQ(cram->get_number_of_frames(), 104u);
    // WRITE_LAST_FRAME: 3 + 1 + 2 + 1 + 4 x 2 + 2 = 17 padding words.
    EXPECT_EQ(children(cram->get_frame_at(0)->m_leading), (std::vector<CHILD>{{4, 0}}));
    // The padding agrees with the sum above: 17 words of 4 bytes. CONFIG_DONE has no padding of
    // its own.
    EXPECT_EQ(children(cram->get_frame_at(103)->m_trailing), (std::vector<CHILD>{{13, 17 * 4}, {14, 0}}));
    for (DWORD i = 1; i < 103; ++i) {
        ASSERT_TRUE(cram->get_frame_at(i)->m_leading.empty() && cram->get_frame_at(i)->m_trailing.empty()) << i;
    }
    const struct {
        DWORD frame;
        DWORD value;
    } values[] = {{0, 0x80000001}, {50, 0x80000000}, {103, 0x80000002}};
    for (const auto& v : values) {
        const std::vector<BYTE> header = view_frame(*cram, v.frame).segment(FBGEN_SEGMENT_HEADER);
        ASSERT_EQ(header.size(), 12u);
        // The first and last frame have their own values, and frame 50 stands for those between.
        EXPECT_EQ(fbgen_get_le32(&header[0]), v.value) << v.frame;
        EXPECT_EQ(fbgen_get_le32(&header[8]), 0x80020u) << v.frame;
    }
    // 104 x 32 + 8 + 76 + 8 bytes; the padding fills the CRAM and ERAM
    // (4 x 28 + 84 + 8) bytes up to 16 and 4 more.
    EXPECT_EQ(cram->get_block_size(), 3420u);
    EXPECT_EQ(gen_fixture::dblock(*gen, "ERAM")->get_block_size(), 204u);
    // 3420 + 204 = 3624 leaves 8 when divided by 16, so the padding is 16 - 8 + 4 = 12 bytes.
    EXPECT_EQ(gen_fixture::dblock(*gen, "DYN_OB_PAD")->get_block_size(), 16u - (3420u + 204u) % 16u + 4u);
    const FBGEN_MGR_STATSHARE& s = *gen->get_mgr_statshare();
    // Again 4 x 4 + 12, the same values as the first case of TimingValuesInTheStatshare, here
    // reached through the full sample.
    EXPECT_EQ(s.cram_user_cycles, 28u);
    EXPECT_EQ(s.cram_user_read_cycles, 8u);
    EXPECT_EQ(s.cram_frame_words, 4u);
    EXPECT_FALSE(s.cram_user_cycles_cover_edcrc);
}

}  // namespace
