// The hard-IP AVMM manager over a sector grid loaded from text files: the
// variant dispatch, the programming-sequence path with its markers, the
// packing of pieces into write frames, the frame-size and interrupt-wait
// knobs, the segment-table and fixed-range paths with range exclusion and
// segment mapping, and the generic register-pair stream in its layouts.
//
// Header layouts of the top family (C = T = 8):
//   CNOC_HEADER SRC 0:4, LEN 4:16, MSG_TYPE 20:4, X 32:8, Y 40:8;
//   CNT_HEADER  WRITE_OP 0:4, LEN 4:16, AREG 20:4, RSVD 24:8, OFFSET 32:32.
// The sector family has no headers of its own: the manager takes the top
// generator's. Sector i of the grid sits at CNOC position (10 + i, 20 + i).
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_hipavmm_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>

namespace {

using Bytes = std::vector<BYTE>;
using mgr_fixture::FRAME_VIEW;
using mgr_fixture::PROGSEQ_BUILDER;

constexpr DWORD k_c = 8;
constexpr DWORD k_t = 8;
// A write frame opens with one word and then these 16 header bytes, so its constant 1 sits at byte
// 4 + k_h = 20, its byte count at 8 + k_h = 24 and its first run at 12 + k_h = 28.
constexpr DWORD k_h = k_c + k_t;

// Codes passed to set_druvel_variant; in a programming sequence their tiles are the blocks w8160a,
// w8170a and w8180a, in this order.
const char* const k_zuv = "15650";
const char* const k_moz = "15770";
const char* const k_luf = "15780";
// Condition text of the bounds check on pieces. Sequence pieces and segment-table rows both fail
// with it, so the tests of the two paths share this string.
const char* const k_piece = "(seg_size + start_offset) <= user_data_size";
const char* const k_no_sequence = "Fail to locate the expected programming sequence for AVMM";

using mgr_fixture::field;
using mgr_fixture::header_block;
using mgr_fixture::list_text;

// What the fixture's files hold.
struct HIP_DATA {
    UINT core = 16;                      // FRAME_INFO's core frame size in words: F = 64 bytes
    UINT layout = 0;                     // FRAME_INFO's mode
    // Values count words. The segment-table path reads a row as byte address base * 4 and byte
    // count (last - first) * 4, so 0, 3, 0 is [0, 12). The generic path counts last in: 2, 4 is
    // three registers there.
    std::vector<UINT> sof{0, 3, 0, 0};   // SOF_OFFSETS rows of first, last, base, selector; empty: none
    UINT sof_width = 4;
    // False also keeps the GRID constructor from loading, so that a test can call load() itself
    // and catch the error.
    bool headers = true;  // the top family's CNOC_HEADER and CNT_HEADER
};

// Writes the top and the sector descriptions as text, builds the top generator from them and loads
// it. Only the two top paths go to make_gen, so the sector's two files must already lie in the
// directory under their fixed names when load() runs.
struct GRID {
    explicit GRID(const HIP_DATA& data)
    {
        std::string top = "family { family_type: \"VARLO\" config_width: 32\n";
        if (data.headers) {
            top += header_block("CNOC_HEADER", 2,
                                field("CNOC_HDR_SRC", 0, 4) + field("CNOC_HDR_LEN", 4, 16) +
                                    field("CNOC_HDR_MSG_TYPE", 20, 4) + field("CNOC_HDR_X", 32, 8) +
                                    field("CNOC_HDR_Y", 40, 8));
            top += header_block("CNT_HEADER", 2,
                                field("CNT_HDR_WRITE_OP", 0, 4) + field("CNT_HDR_LEN", 4, 16) +
                                    field("CNT_HDR_AREG", 20, 4) + field("CNT_HDR_RSVD", 24, 8) +
                                    field("CNT_HDR_OFFSET", 32, 32));
        }
        top += "  block { type: \"SECTOR_ARRAY\" kind: EMBEDDED }\n}\n";
        // Two columns and one row of sectors. CNOC_ADDRESSES has four values for each sector and
        // the first two are its position, which puts column 1 at (11, 21).
        const std::string device =
            "device { family_type: \"VARLO\" device_type: \"VL5\"\n"
            "  parameter { type: \"ARRAY_COUNT\" block_type: \"SECTOR_ARRAY\" values: [2, 1] }\n"
            "  parameter { type: \"ARRAY_TYPE\" block_type: \"SECTOR_ARRAY\" values: [1, 1] }\n"
            "  argument { type: \"CNOC_ADDRESSES\" block_type: \"SECTOR_ARRAY\" width: 4 data: [10, 20, 256, 0, 11, "
            "21, 512, 1] }\n}\n";
        dir.write("varlo_sector_family_npcf.ddb",
                  "family { family_type: \"VARLO_SECTOR\" config_width: 32\n"
                  "  block { type: \"HIP_AVMM\" kind: DYNAMIC frame_info { frame_type: \"VL_HIP_AVMM\" word: [0, 0, " +
                      std::to_string(data.core) + ", 0, 0, 0, " + std::to_string(data.layout) + "] } }\n}\n");
        // (a sector device has at least one parameter)
        std::string sector_device = "device { family_type: \"VARLO_SECTOR\" device_type: \"VL_SECTOR_CL\"\n"
                                    "  parameter { type: \"IOCSR_LEADING_PADDING_COUNT\" block_type: \"HIP_AVMM\" "
                                    "values: [0] }\n";
        // Without SOF_OFFSETS the device still loads, and the segment-table path then fails its
        // own check, "seg_arg_width > 0". The IP_SIZES line is there just to keep the argument
        // list from being empty.
        if (data.sof.empty())  // (and at least one argument)
            sector_device += "  argument { type: \"IP_SIZES\" block_type: \"HIP_AVMM\" width: 1 data: [16] }\n";
        else
            sector_device += "  argument { type: \"SOF_OFFSETS\" block_type: \"HIP_AVMM\" width: " +
                             std::to_string(data.sof_width) + " data: " + list_text(data.sof) + " }\n";
        dir.write("vl_sector_cl.ddb", sector_device + "}\n");
        gen = gen_fixture::make_gen(dir.write("top_family.ddb", top), dir.write("top_device.ddb", device));
        // A family without headers makes the load raise an internal error, which would escape from
        // the constructor before the test could expect it.
        if (data.headers) {
            EXPECT_EQ(load(), FBGEN_NO_ERROR);
        }
    }
    FBGEN_ERROR_CODE load() { return gen->process_pcfs(false, false, false, nullptr, 0); }
    // The grid has a single row, so a column alone names the sector. Each sector has its own
    // generator and with it its own HIP_AVMM block.
    FBGEN_GEN* sector(DWORD column = 0) const
    {
        auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
        return dynamic_cast<FBGEN_GEN*>(grid->get_sector(column, 0)->generator());
    }
    FBGEN_DBLOCK* block(DWORD column = 0) const { return gen_fixture::dblock(*sector(column), "HIP_AVMM"); }
    // The register image: byte i is i * 7 + 1 (mod 256).
    void image(FBGEN_DBLOCK* b, DWORD bytes, DWORD bits = 0)
    {
        Bytes data(bytes);
        // 7 is odd, so the bytes run through 256 different values before they repeat. A run copied
        // from a wrong offset therefore shows up in the data, unless it is off by a multiple of
        // 256.
        for (DWORD i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(i * 7 + 1);
        held.push_back(std::move(data));
        // A bits argument of 0 means the full 8 * bytes, so a data length of zero bits can't be
        // asked for here; a test that needs it calls set_data directly.
        b->set_data(FBGEN_BLOCK_DATA_AVMM, held.back().data(), bits != 0 ? bits : 8 * bytes, nullptr);
    }
    // Cuts from the latest image, whichever block it was given to. at + n must not exceed its
    // size, as the iterators are not checked.
    Bytes image_bytes(std::uint64_t at, std::uint64_t n) const
    {
        const Bytes& data = held.back();
        return Bytes(data.begin() + at, data.begin() + at + n);
    }

    gen_fixture::TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    // Keeps the buffers whose raw pointers went to set_data. Earlier images stay in the list when
    // a new one is added, so no pointer handed out goes stale while a test runs.
    std::list<Bytes> held;
};

// One run of a write frame.
struct RUN {
    DWORD address;
    DWORD count;
    Bytes data;
};

// Works on write frames only. Each run is an address word, a count word and count data bytes, with
// the next run directly behind. A run of count 0 still takes its 8 bytes, and fewer than 8 bytes
// left over end the walk.
std::vector<RUN> runs_of(const FRAME_VIEW& f)
{
    std::vector<RUN> runs;
    for (std::size_t at = 12 + k_h; at + 8 <= f.bytes.size();) {
        RUN r{f.word(at), f.word(at + 4), {}};
        // A count that reaches past the frame means the layout was misread. The walk stops there,
        // since the assign below would read outside the buffer, and returns the runs found so far.
        if (at + 8 + r.count > f.bytes.size()) {
            ADD_FAILURE() << "run beyond the frame";
            break;
        }
        r.data.assign(f.bytes.begin() + at + 8, f.bytes.begin() + at + 8 + r.count);
        runs.push_back(r);
        at += 8 + r.count;
    }
    return runs;
}

// `count` bits from bit `first`, lowest first.
DWORD bits_at(const Bytes& bytes, std::size_t first, DWORD count)
{
    // Bit 0 is the lowest bit of byte 0. For LEN at bit 4 of a header, 16 bits are gathered from
    // the upper half of byte 0, byte 1 and the lower half of byte 2. at() throws when the range
    // leaves the frame.
    DWORD value = 0;
    for (DWORD i = 0; i < count; ++i)
        if (bytes.at((first + i) / 8) >> ((first + i) % 8) & 1) value |= 1u << i;
    return value;
}

// A CNT header decoded from the byte where it starts. Bits 24 to 31, the reserved field, are not
// read, so comparing two of these says nothing about them.
struct CNT {
    DWORD op, len, areg, offset;
    static CNT at(const Bytes& f, std::size_t byte)
    {
        return {bits_at(f, 8 * byte, 4), bits_at(f, 8 * byte + 4, 16), bits_at(f, 8 * byte + 20, 4),
                bits_at(f, 8 * byte + 32, 32)};
    }
    bool operator==(const CNT&) const = default;
};

// The frames of a block in short: "W<runs>" a write frame with its number
// of runs, "C3035" / "C3037" a command frame, "I" an interrupt-wait frame,
// "E<byte 0>" the closing frame; each checked against its layout.
std::string summary(FBGEN_DBLOCK& block)
{
    std::string text;
    const std::vector<FRAME_VIEW> frames = mgr_fixture::view_frames(block);
    // Counts write frames alone, because the sequence number in byte 0 does too: interrupt waits
    // and commands in between don't advance it, and the closing frame carries the next number. "W1
    // I C3037 E2" shows this.
    DWORD writes = 0;
    for (const FRAME_VIEW& f : frames) {
        std::string token;
        // Has to come before the command branch: an interrupt-wait frame also has its command flag
        // set and would fail the size check there.
        if (f.interrupt_wait) {
            EXPECT_EQ(f.command, 1);
            EXPECT_EQ(f.bytes.size(), 12u);
            EXPECT_EQ(f.word(0), 0x202Bu);
            token = "I";
        } else if (f.command) {
            EXPECT_EQ(f.bytes.size(), k_h + 12);
            EXPECT_EQ(f.word(0), 0x2020u);
            EXPECT_EQ(CNT::at(f.bytes, 4 + k_c), (CNT{6, 0, 1, 0}));
            EXPECT_EQ(f.word(8 + k_h), 1u);
            // The command code is the low half of the word behind the headers. hex puts a blank
            // between the two bytes, so 0x3035 arrives as "30 35" and the next line takes the
            // blank out.
            token = "C" + mgr_fixture::hex({static_cast<BYTE>(f.word(4 + k_h) >> 8), static_cast<BYTE>(f.word(4 + k_h))});
            token.erase(token.find(' '), 1);
        } else if (f.bytes.size() == 16) {
            // What remains is told apart by size alone: a closing frame has 16 bytes, while a
            // write frame with even an empty run has 28 + 8 = 36.
            token = "E" + std::to_string(f.bytes[0]);
        } else {
            ++writes;
            const auto length = static_cast<DWORD>(f.bytes.size());
            // Byte 0 is the sequence number, which wraps at 256, and the bits above hold the
            // number of words after this one. The third write frame of 64 bytes has 3 | 15 << 8 =
            // 0x0F03.
            EXPECT_EQ(f.word(0), (writes % 256) | (length / 4 - 1) << 8);
            EXPECT_EQ(bits_at(f.bytes, 32, 64), 0u);  // CNOC header, all 0
            EXPECT_EQ(CNT::at(f.bytes, 4 + k_c), (CNT{6, 0, 4, 0}));
            EXPECT_EQ(f.word(4 + k_h), 1u);
            // Counts the bytes behind this word plus 8: in a frame of 64 bytes it holds 64 - 16 -
            // 4 = 44, of which 36 are runs.
            EXPECT_EQ(f.word(8 + k_h), length - k_h - 4);
            token = "W" + std::to_string(runs_of(f).size());
        }
        text += (text.empty() ? "" : " ") + token;
    }
    return text;
}

// The index counts all frames of the block, interrupt waits and commands included. In "W1 I W1"
// the second write frame has index 2.
std::vector<RUN> write_runs(FBGEN_DBLOCK& block, DWORD index)
{
    return runs_of(mgr_fixture::view_frame(block, index));
}

// The runs' (address, count) pairs.
std::vector<std::pair<DWORD, DWORD>> spans(const std::vector<RUN>& runs)
{
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const RUN& r : runs) out.emplace_back(r.address, r.count);
    return out;
}

}  // namespace

// ---- the variant table and the dispatch -------------------------------------------------------

TEST(HipAvmmMgr, VariantTableAndKinds)
{
    const auto& table = fbgen_hip_variant_table();
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table.at(5), (std::pair<std::string, std::string>{"w8160a", "15650"}));
    EXPECT_EQ(table.at(10), (std::pair<std::string, std::string>{"w8190a", "16773"}));
    // The lookup must be the inverse of the table, which also means that no two kinds may share a
    // code.
    for (const auto& [kind, entry] : table) EXPECT_EQ(fbgen_hip_variant_kind(entry.second), kind);
    // Kind 0 stands for no match. Only the whole code counts: neither a prefix nor a code with a
    // trailing blank is found.
    EXPECT_EQ(fbgen_hip_variant_kind(""), 0);
    EXPECT_EQ(fbgen_hip_variant_kind("1565"), 0);
    EXPECT_EQ(fbgen_hip_variant_kind("15650 "), 0);
}

TEST(HipAvmmMgr, InitTakesTheHeadersOfTheGridsGenerator)
{
    GRID grid(HIP_DATA{});
    auto* mgr = dynamic_cast<FBGEN_VL_HIPAVMM_FRAME_MGR*>(grid.block()->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->frame_size(), 64u);
    HIP_DATA data;
    data.headers = false;
    GRID bare(data);
    EXPECT_INTERNAL_ERROR(bare.load(), "m_cnt_blk != nullptr && m_cnoc_blk != nullptr");
}

TEST(HipAvmmMgr, UserDataOfKindEight)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    ASSERT_NE(dynamic_cast<FBGEN_VL_HIPAVMM_FRAME_MGR*>(block->frame_mgr()), nullptr);
    EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
    // No data: no frames at all, not even the closing frame.
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    grid.image(block, 8, 0);
    // image() turned its 0 into the full 64 bits, so the same buffer is set again with a true
    // length of 0. A pointer without bits must behave like no data at all.
    block->set_data(FBGEN_BLOCK_DATA_AVMM, grid.held.back().data(), 0, nullptr);
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    // 33 bits: not whole words, in either entry.
    grid.image(block, 8, 33);
    EXPECT_INTERNAL_ERROR(block->process(false), "Mismatch in user data size");
    EXPECT_INTERNAL_ERROR(block->partial_process(0, 0), "Mismatch in user data size");
    EXPECT_EQ(block->get_number_of_frames(), 0u);
}

TEST(HipAvmmMgr, DispatchByVariant)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 32);
    // Unknown and empty codes take the generic path like kinds 1-4.
    block->set_druvel_variant("15000");
    ASSERT_TRUE(block->process(false));
    const std::vector<FRAME_VIEW> generic = mgr_fixture::view_frames(*block);
    // The 32-byte image gives 2 * 32 + 16 = 80 bytes of pairs, hence 64 + 16 and the closing
    // frame.
    ASSERT_EQ(generic.size(), 3u);  // 80 bytes of pairs in frames of 64, and the closing frame
    // The last entry is a tile name from the variant table. The dispatch compares codes, so a name
    // counts as unknown.
    for (const char* code : {"15020", "15010", "15450", "", "99999", "w8160a"}) {
        SCOPED_TRACE(code);
        block->set_druvel_variant(code);
        ASSERT_TRUE(block->process(false));
        const std::vector<FRAME_VIEW> frames = mgr_fixture::view_frames(*block);
        ASSERT_EQ(frames.size(), generic.size());
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes, generic[i].bytes) << i;
    }

    // ZUV without a sequence: the segment table ([0, 12)).
    block->set_druvel_variant(k_zuv);
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W1 E2");
    EXPECT_EQ(spans(write_runs(*block, 0)), (std::vector<std::pair<DWORD, DWORD>>{{0, 12}}));
    // LUF must have one.
    for (const char* luf : {"15780", "15781", "16773"}) {
        block->set_druvel_variant(luf);
        EXPECT_INTERNAL_ERROR(block->process(false),
                              "Fail to locate the expected LUF programming sequence for AVMM in SOF");
    }
    // MOZ without one takes the fixed ranges, whose first lies beyond this image.
    const char* fixed = "addr.start_offset < user_data_size";
    // The fixed ranges begin at byte 0x200000 and the image has 32 bytes. The error thus proves
    // that this path was taken.
    for (const char* moz : {"15770", "15771"}) {
        block->set_druvel_variant(moz);
        EXPECT_INTERNAL_ERROR(block->process(false), fixed);
    }
    // With a sequence MOZ follows it, unless the knob sends it to the fixed ranges.
    PROGSEQ_BUILDER seq;
    // The loop above left the variant at 15771, and its tile is w8170b; a block for w8170a would
    // be skipped and no write frame would come out.
    seq.block("w8170b").section("AVMM").address(0, 1, 0);
    block->set_programming_seq_vdata(&seq.record());
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W1 I C3037 E2");
    // The sequence is still set, so reaching the fixed ranges' error shows that the knob wins over
    // it.
    cfg_set_value("fbgen_moz_avmm2_frm_prog_seq", "off");
    EXPECT_INTERNAL_ERROR(block->process(false), fixed);
}

// ---- the sequence path --------------------------------------------------------------------------

TEST(HipAvmmMgr, SequencePathMarkersAndCommands)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 64);
    // Sequence addresses and lengths are in words, and the image has 16 of them: start 15 with
    // length 2 ends at word 17 and is refused. The two wrap cases need the check done in more than
    // 32 bits, as 0x40000000 * 4 would otherwise become 0 and an empty piece there would pass.
    const struct {
        const char* name;
        const char* variant;
        std::function<void(PROGSEQ_BUILDER&)> build;
        const char* frames;  // or the internal error
        bool error;
    } cases[] = {
        // A -100 marker flushes the pending pieces before the 0x3035 command;
        // after a -50 marker the final 0x3037 is not repeated.
        {"markers", k_moz,
         [](PROGSEQ_BUILDER& s) {
             s.block("w8170a").section("AVMM").address(0, 2, 0).address(4, 1, 0).marker(-100).address(8, 1, 0).marker(-50);
         },
         "W2 I C3035 W1 I C3037 E3", false},
        {"final command added", k_moz,
         [](PROGSEQ_BUILDER& s) { s.block("w8170a").section("AVMM").address(0, 1, 0).marker(-100).address(2, 1, 0); },
         "W1 I C3035 W1 I C3037 E3", false},
        {"blocks of other tiles skipped", k_moz,
         [](PROGSEQ_BUILDER& s) {
             // The section type is checked only in blocks of the variant's own tile, so the
             // AXI4LITE section of w8170b does no harm here, while the same type in the tile's own
             // block is an error.
             s.block("w8170b").section("AXI4LITE").block("w8170a").section("AVMM").address(1, 1, 0);
             // Pieces are collected across blocks of the same tile: this one joins the piece from
             // the block above in one write frame, hence W2.
             s.block("w8170a").section("AVMM").address(3, 1, 0);
         },
         "W2 I C3037 E2", false},
        {"no block of the tile", k_moz, [](PROGSEQ_BUILDER& s) { s.block("w8170b").section("AVMM").address(0, 1, 0); },
         "C3037 E1", false},
        {"marker at the start", k_moz, [](PROGSEQ_BUILDER& s) { s.block("w8170a").section("AVMM").marker(-100); },
         "C3035 C3037 E1", false},
        {"ZUV, no interrupt wait", k_zuv,
         [](PROGSEQ_BUILDER& s) { s.block("w8160a").section("AVMM").address(0, 1, 0).address(5, 2, 0); }, "W2 E2",
         false},
        {"LUF", "15781", [](PROGSEQ_BUILDER& s) { s.block("w8180b").section("AVMM").address(0, 1, 0); }, "W1 I E2",
         false},
        {"another marker value", k_moz, [](PROGSEQ_BUILDER& s) { s.block("w8170a").section("AVMM").marker(-7); },
         "Mismatch in user data size", true},
        {"two sections", k_moz,
         [](PROGSEQ_BUILDER& s) { s.block("w8170a").section("AVMM").address(0, 1, 0).section("AVMM"); }, k_no_sequence,
         true},
        {"not AVMM", k_luf, [](PROGSEQ_BUILDER& s) { s.block("w8180a").section("AXI4LITE").address(0, 1, 0); },
         k_no_sequence, true},
        {"no section", k_zuv, [](PROGSEQ_BUILDER& s) { s.block("w8160a"); }, k_no_sequence, true},
        // (-1, -1) is a marker of MOZ only.
        {"ZUV marker", k_zuv, [](PROGSEQ_BUILDER& s) { s.block("w8160a").section("AVMM").marker(-100); }, k_piece, true},
        {"LUF marker", k_luf, [](PROGSEQ_BUILDER& s) { s.block("w8180a").section("AVMM").marker(-50); }, k_piece, true},
        {"negative start", k_moz, [](PROGSEQ_BUILDER& s) { s.block("w8170a").section("AVMM").address(-2, 4, 0); },
         k_piece, true},
        {"negative length", k_moz, [](PROGSEQ_BUILDER& s) { s.block("w8170a").section("AVMM").address(4, -1, 0); },
         k_piece, true},
        {"end beyond the image", k_luf, [](PROGSEQ_BUILDER& s) { s.block("w8180a").section("AVMM").address(15, 2, 0); },
         k_piece, true},
        {"no wrap", k_luf,
         [](PROGSEQ_BUILDER& s) { s.block("w8180a").section("AVMM").address(0x7FFFFFFF, 0x7FFFFFFF, 0); }, k_piece,
         true},
        {"no wrap to zero", k_luf,
         [](PROGSEQ_BUILDER& s) { s.block("w8180a").section("AVMM").address(0x40000000, 0, 0); }, k_piece, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PROGSEQ_BUILDER seq;
        c.build(seq);
        // All cases run on one block, so the variant and the sequence are set anew each time and a
        // case that ended in an error must leave nothing behind for the next.
        block->set_druvel_variant(c.variant);
        block->set_programming_seq_vdata(&seq.record());
        if (c.error) {
            EXPECT_INTERNAL_ERROR(block->process(false), c.frames);
        } else {
            ASSERT_TRUE(block->process(false));
            EXPECT_EQ(summary(*block), c.frames);
        }
    }
    // The builders lived inside the loop, so the record given for the last case is gone; the block
    // must not be left with a pointer to it.
    block->set_programming_seq_vdata(nullptr);
}

TEST(HipAvmmMgr, SequencePiecesAndDebugLines)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 64);
    PROGSEQ_BUILDER seq;
    // These pieces fill a frame of 64 exactly: 28 bytes up to the first run, then 12, 8 and 16
    // bytes of runs. The last piece ends at byte 64, right at the end of the image, which is still
    // allowed. The order of the sequence is kept, not sorted by address.
    seq.block("w8170a").section("AVMM").address(2, 1, 0).address(0, 0, 0).address(14, 2, 0);
    block->set_druvel_variant(k_moz);
    block->set_programming_seq_vdata(&seq.record());
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W3 I C3037 E2");
    // A piece of length 0 is a run with byte count 0; addresses are byte offsets.
    const std::vector<RUN> runs = write_runs(*block, 0);
    EXPECT_EQ(spans(runs), (std::vector<std::pair<DWORD, DWORD>>{{8, 4}, {0, 0}, {56, 8}}));
    EXPECT_EQ(runs[0].data, grid.image_bytes(8, 4));
    EXPECT_EQ(runs[2].data, grid.image_bytes(56, 8));
    EXPECT_TRUE(scratch::has_debug_line("Block Section Type : AVMM", "FBGEN"));
    EXPECT_TRUE(scratch::has_debug_line("Total number of avmm2 frames generated : 1", "FBGEN"));
}

// ---- packing ----------------------------------------------------------------------------------------

TEST(HipAvmmMgr, PackingSplitsPiecesAcrossFrames)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 128);
    PROGSEQ_BUILDER seq;
    // 18 words are 72 bytes, split into 28 + 28 + 16. The third frame has then used 28 + 8 + 16 =
    // 52 bytes, and the 12 left are just enough for the second piece's 8-byte run header and 4
    // data bytes.
    seq.block("w8180a").section("AVMM").address(0, 18, 0).address(24, 1, 0);
    block->set_druvel_variant(k_luf);
    block->set_programming_seq_vdata(&seq.record());
    // With the waits off, the write frames have the indexes 0, 1 and 2 that the checks below use;
    // with them on they would be at 0, 2 and 4.
    cfg_set_value("fbgen_enable_luf_avmm2_interrupt_wait", "off");
    ASSERT_TRUE(block->process(false));
    // F = 64: 28 bytes of room in a fresh frame; the piece continues at the
    // advanced address; the last frame takes the rest and the next piece.
    EXPECT_EQ(summary(*block), "W1 W1 W2 E4");
    EXPECT_EQ(spans(write_runs(*block, 0)), (std::vector<std::pair<DWORD, DWORD>>{{0, 28}}));
    EXPECT_EQ(spans(write_runs(*block, 1)), (std::vector<std::pair<DWORD, DWORD>>{{28, 28}}));
    EXPECT_EQ(spans(write_runs(*block, 2)), (std::vector<std::pair<DWORD, DWORD>>{{56, 16}, {96, 4}}));
    EXPECT_EQ(write_runs(*block, 1)[0].data, grid.image_bytes(28, 28));
    EXPECT_EQ(write_runs(*block, 2)[1].data, grid.image_bytes(96, 4));
    EXPECT_EQ(block->get_frame_size(0), 64u);
    EXPECT_EQ(block->get_frame_size(2), 64u);

    // The interrupt-wait knob on (its default): one after every write frame.
    cfg_clear_value("fbgen_enable_luf_avmm2_interrupt_wait");
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W1 I W1 I W2 I E4");
}

TEST(HipAvmmMgr, SequenceNumbersWrapAndTheClosingFrameCountsOn)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 300);
    PROGSEQ_BUILDER seq;
    // 75 words are 300 bytes. At one byte per frame that makes 300 write frames, and as this
    // variant has no interrupt waits, the frame index equals the byte address.
    seq.block("w8160a").section("AVMM").address(0, 75, 0);
    block->set_druvel_variant(k_zuv);
    block->set_programming_seq_vdata(&seq.record());
    cfg_set_value("fbgen_zuv_avmm2_frame_size", std::to_string(k_h + 21));  // one data byte per frame
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 301u);
    const std::vector<FRAME_VIEW> frames = mgr_fixture::view_frames(*block);
    for (DWORD i : {0u, 1u, 253u, 254u, 255u, 256u, 299u}) {
        SCOPED_TRACE(i);
        // Numbers start at 1 and pass through 0: index 254 has 255, index 255 has 0 and index 256
        // has 1 again.
        EXPECT_EQ(frames[i].bytes[0], (i + 1) % 256);
        EXPECT_EQ(runs_of(frames[i]).at(0).address, i);
        EXPECT_EQ(runs_of(frames[i]).at(0).count, 1u);
    }
    // The closing frame goes on counting: it is number 301, and 301 - 256 = 45.
    EXPECT_EQ(frames[300].bytes, (Bytes{45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HipAvmmMgr, FrameSizeKnobsOfEachGroup)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 64);
    const struct {
        const char* variant;
        const char* block_name;
        const char* knob;
    } groups[] = {{k_zuv, "w8160a", "fbgen_zuv_avmm2_frame_size"},
                  {k_luf, "w8180a", "fbgen_luf_avmm2_frame_size"},
                  {"16773", "w8190a", "fbgen_luf_avmm2_frame_size"},
                  {k_moz, "w8170a", "fbgen_moz_avmm2_frame_size"},
                  {"15771", "w8170b", "fbgen_moz_avmm2_frame_size"}};
    for (const auto& g : groups) {
        SCOPED_TRACE(g.variant);
        PROGSEQ_BUILDER seq;
        seq.block(g.block_name).section("AVMM").address(0, 10, 0);
        block->set_druvel_variant(g.variant);
        block->set_programming_seq_vdata(&seq.record());
        const std::string moz_tail = std::string(g.knob).find("moz") != std::string::npos ? " C3037" : "";
        // 40 bytes: two frames of the manager's 64, one of 100, eight of 41
        // (5 bytes each); the other groups' knobs change nothing.
        for (const auto& other : groups)
            if (std::string(other.knob) != g.knob) cfg_set_value(other.knob, "41");
        const std::string wait = std::string(g.knob).find("zuv") != std::string::npos ? "" : " I";
        // Both MOZ and LUF have their interrupt wait on by default, so "I" follows each write
        // frame there. The closing number in the checks below is n + 1, whatever stands in
        // between.
        auto writes = [&](int n) {
            std::string text;
            for (int i = 0; i < n; ++i) text += (i ? " W1" : "W1") + wait;
            return text;
        };
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(summary(*block), writes(2) + moz_tail + " E3");
        cfg_set_value(g.knob, "100");
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(summary(*block), writes(1) + moz_tail + " E2");
        cfg_set_value(g.knob, "41");
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(summary(*block), writes(8) + moz_tail + " E9");
        // A value that is not a number leaves the manager's size.
        cfg_set_value(g.knob, "big");
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(summary(*block), writes(2) + moz_tail + " E3");
        // The other groups' knobs are still at 41, and without this the next group would start its
        // first check with its own knob set instead of the manager's 64.
        cfg_clear_all();
    }
}

TEST(HipAvmmMgr, FrameSizesWithoutRoomForDataAreRefused)
{
    PROGSEQ_BUILDER seq;
    seq.block("w8180a").section("AVMM").address(0, 4, 0);
    {
        GRID grid(HIP_DATA{});
        FBGEN_DBLOCK* block = grid.block();
        grid.image(block, 64);
        block->set_druvel_variant(k_luf);
        block->set_programming_seq_vdata(&seq.record());
        cfg_set_value("fbgen_luf_avmm2_frame_size", "36");  // C + T + 20: no room for a byte
        EXPECT_INTERNAL_ERROR(block->process(false),
                              "AVMM2 frame size 36 from fbgen_luf_avmm2_frame_size is too small (minimum 36)");
        cfg_set_value("fbgen_luf_avmm2_frame_size", "-5");
        EXPECT_INTERNAL_ERROR(block->process(false),
                              "AVMM2 frame size -5 from fbgen_luf_avmm2_frame_size is too small (minimum 36)");
        // One byte more than the 36 of fixed parts is enough. The 16 data bytes then need 16 write
        // frames, each followed by an interrupt wait, and the closing frame makes 33.
        cfg_set_value("fbgen_luf_avmm2_frame_size", "37");
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(block->get_number_of_frames(), 2u * 16 + 1);
    }
    // The knob is still at 37 and takes precedence over FRAME_INFO, which would hide the size that
    // the next block wants refused.
    cfg_clear_all();
    {
        HIP_DATA data;
        data.core = 9;  // 36 bytes
        GRID grid(data);
        FBGEN_DBLOCK* block = grid.block();
        grid.image(block, 64);
        block->set_druvel_variant(k_luf);
        block->set_programming_seq_vdata(&seq.record());
        EXPECT_INTERNAL_ERROR(block->process(false), "AVMM2 frame size 36 from FRAME_INFO is too small (minimum 36)");
        block->set_druvel_variant(k_zuv);  // the segment-table path checks it too
        EXPECT_INTERNAL_ERROR(block->process(false), "AVMM2 frame size 36 from FRAME_INFO is too small (minimum 36)");
        EXPECT_EQ(block->get_number_of_frames(), 0u);
    }
    {
        HIP_DATA data;
        // A core size of 0 gets through loading and is only caught when frames are made. No
        // variant is set here, so it is the generic path that meets it.
        data.core = 0;
        GRID grid(data);
        FBGEN_DBLOCK* block = grid.block();
        grid.image(block, 64);
        EXPECT_INTERNAL_ERROR(block->process(false), "m_frame_size > 0");
    }
}

TEST(HipAvmmMgr, EveryRunStartsWithoutInterruptWait)
{
    GRID grid(HIP_DATA{});
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 64);
    auto* mgr = dynamic_cast<FBGEN_VL_HIPAVMM_FRAME_MGR*>(block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    PROGSEQ_BUILDER seq;
    seq.block("w8170a").section("AVMM").address(0, 1, 0);
    // One record serves both variants: each run takes the block of its own tile and skips the
    // other.
    seq.block("w8160a").section("AVMM").address(0, 1, 0);
    block->set_programming_seq_vdata(&seq.record());
    block->set_druvel_variant(k_moz);
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W1 I C3037 E2");
    EXPECT_TRUE(mgr->interrupt_wait());
    block->set_druvel_variant(k_zuv);
    // The manager is the same object as in the MOZ run, which left its flag on. The run has to
    // reset the flag, or this variant would get interrupt waits as well.
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W1 E2");
    EXPECT_FALSE(mgr->interrupt_wait());
    // The MOZ knob off turns them off for MOZ.
    cfg_set_value("fbgen_enable_moz_avmm2_interrupt_wait", "off");
    block->set_druvel_variant(k_moz);
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(summary(*block), "W1 C3037 E2");
}

// ---- the segment table and the fixed ranges --------------------------------------------------------

TEST(HipAvmmMgr, SegmentTablePath)
{
    const struct {
        std::vector<UINT> sof;
        const char* frames;  // or the internal error
        std::vector<std::pair<DWORD, DWORD>> runs;
    } cases[] = {
        {{0, 3, 2, 0, 5, 6, 10, 0}, "W2 E2", {{8, 12}, {40, 4}}},
        {{7, 7, 3, 0}, "W1 E2", {{12, 0}}},  // an empty segment is a run of 0 bytes
        {{0, 16, 0, 0}, "W1 E2", {{0, 64}}},
        {{0, 17, 0, 0}, k_piece, {}},         // beyond the image
        {{5, 4, 0, 0}, k_piece, {}},          // last below first
        {{0, 1, 0xFFFFFFFF, 0}, k_piece, {}},  // no wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(list_text(c.sof));
        HIP_DATA data;
        // 256 bytes per frame, so that even the run over the whole 64-byte image fits into one
        // write frame and index 0 holds all runs.
        data.core = 64;
        data.sof = c.sof;
        GRID grid(data);
        FBGEN_DBLOCK* block = grid.block();
        grid.image(block, 64);
        block->set_druvel_variant(k_zuv);
        // An empty list marks the error cases. The empty segment is not one of them, because it
        // yields a run, (12, 0). In the wrap case base * 4 is 0xFFFFFFFC and adding 4 would give 0
        // in 32 bits.
        if (c.runs.empty()) {
            EXPECT_INTERNAL_ERROR(block->process(false), c.frames);
            continue;
        }
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(summary(*block), c.frames);
        EXPECT_EQ(spans(write_runs(*block, 0)), c.runs);
    }
    HIP_DATA data;
    data.sof = {};
    GRID grid(data);
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 64);
    block->set_druvel_variant(k_zuv);
    EXPECT_INTERNAL_ERROR(block->process(false), "seg_arg_width > 0");
}

TEST(HipAvmmMgr, RangeExclusion)
{
    using R = FBGEN_HIP_RANGES;
    // Ranges are half open. Cutting 60 to 70 out of 50 to 100 leaves 50 to 60 and 70 to 100. A cut
    // that touches an end leaves an empty range such as 0 to 0 instead of dropping it, and the
    // result is ordered by start even where the input is not.
    const struct {
        R list;
        R excluded;
        R result;  // empty: the exclusion-count error
    } cases[] = {
        {{{0, 100}}, {{10, 20}}, {{0, 10}, {20, 100}}},
        {{{0, 100}}, {{0, 10}}, {{0, 0}, {10, 100}}},       // touching the start
        {{{0, 100}}, {{90, 100}}, {{0, 90}, {100, 100}}},   // touching the end
        {{{50, 100}, {0, 40}}, {{60, 70}, {0, 5}}, {{0, 0}, {5, 40}, {50, 60}, {70, 100}}},
        {{{0, 10}, {20, 30}}, {{5, 25}}, {}},  // across two ranges
        {{{0, 10}}, {{40, 50}}, {}},           // inside none
    };
    for (const auto& c : cases) {
        // Each exclusion must lie within a single range. One that spans two ranges or lies outside
        // them all is not counted as done, and the mismatch in the counts raises the error.
        if (c.result.empty()) {
            EXPECT_INTERNAL_ERROR(fbgen_hip_exclude(c.list, c.excluded),
                                  "The number of address range that need to be excluded does not match the actual "
                                  "number of address range that has been excluded.");
        } else {
            EXPECT_EQ(fbgen_hip_exclude(c.list, c.excluded), c.result);
        }
    }
}

TEST(HipAvmmMgr, SegmentMapping)
{
    using R = FBGEN_HIP_RANGES;
    const R segments{{10, 20}, {30, 40}};
    // A piece is the overlap of a range with a segment, and what falls into the gap from 20 to 30
    // is dropped. Pieces follow the order of the ranges, not of the addresses: in the last case 0
    // to 12 comes third, so its piece 10 to 12 ends the list although it is the lowest.
    const struct {
        const char* name;
        R ranges;
        R pieces;
    } cases[] = {
        {"before", {{0, 5}}, {}},
        {"inside", {{12, 15}}, {{12, 15}}},
        {"across", {{15, 35}}, {{15, 20}, {30, 35}}},
        {"after", {{50, 60}}, {}},
        {"over both", {{0, 100}}, {{10, 20}, {30, 40}}},
        {"into the first", {{5, 15}}, {{10, 15}}},
        {"between", {{22, 28}}, {}},
        {"empty, at a segment's start", {{30, 30}}, {{30, 30}}},
        {"two in one segment", {{12, 15}, {16, 18}}, {{12, 15}, {16, 18}}},
        {"one after another across", {{15, 35}, {36, 38}, {0, 12}}, {{15, 20}, {30, 35}, {36, 38}, {10, 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fbgen_hip_map_to_segments(c.ranges, segments, 100), c.pieces);
    }
    EXPECT_INTERNAL_ERROR(fbgen_hip_map_to_segments({{20, 10}}, segments, 100), "end_addr >= addr.start_offset");
    // A start equal to the image size is refused even for an empty range, whereas an end may equal
    // it, as 0 to 100 above does.
    EXPECT_INTERNAL_ERROR(fbgen_hip_map_to_segments({{100, 100}}, segments, 100), "addr.start_offset < user_data_size");
    EXPECT_INTERNAL_ERROR(fbgen_hip_map_to_segments({{90, 101}}, segments, 100), "end_addr <= user_data_size");
    // The range is fine and doesn't reach this segment. Segments are held to the image size too,
    // whether or not a range needs them.
    EXPECT_INTERNAL_ERROR(fbgen_hip_map_to_segments({{0, 5}}, {{10, 20}, {30, 101}}, 100),
                          "valid_end_offset <= user_data_size");
}

TEST(HipAvmmMgr, FixedRangesOfMoz)
{
    // Segments over A, over E, at G's first range and around B's X range;
    // the image reaches the end of D.
    constexpr DWORD k_image = 0x3100000;
    for (const bool x9 : {false, true}) {
        SCOPED_TRACE(x9);
        HIP_DATA data;
        data.core = 1024;
        // In bytes the rows cover 0x200000 to 0x200100, 0x2AC0000 to 0x2AC0010, 0x2C72000 to
        // 0x2C72008 and 0x3061960 to 0x30619B0. The selector of the first row, 9 or 8, decides
        // which X range is cut out of the last one.
        data.sof = {0, 0x40, 0x80000, x9 ? 9u : 8u,
                    0, 4, 0xAB0000, 0,
                    0, 2, 0xB1C800, 0,
                    0, 0x14, 0xC18658, 0};
        GRID grid(data);
        FBGEN_DBLOCK* block = grid.block();
        grid.image(block, k_image);
        block->set_druvel_variant("15771");
        ASSERT_TRUE(block->process(false));
        // R1, G, H (nothing in a segment), E, 0x3035, R2; no 0x3037.
        EXPECT_EQ(summary(*block), "W2 I W1 I W1 I C3035 W4 I E5");
        using S = std::vector<std::pair<DWORD, DWORD>>;
        EXPECT_EQ(spans(write_runs(*block, 0)), (S{{0x200000, 0xE4}, {0x2000E8, 8}}));
        EXPECT_EQ(spans(write_runs(*block, 2)), (S{{0x2C72000, 8}}));
        // These 4 bytes are written before the 0x3035 command and are cut out of R2, whose first
        // two runs below stop at 0x2AC0004 and go on at 0x2AC0008.
        EXPECT_EQ(spans(write_runs(*block, 4)), (S{{0x2AC0004, 4}}));
        // Selector 9 leaves out 0x306196C to 0x30619AC, otherwise it is 0x3061964 to 0x306199C.
        // Either way the last run ends at 0x30619B0, the end of the segment.
        const S r2 = x9 ? S{{0x2AC0000, 4}, {0x2AC0008, 8}, {0x3061960, 0xC}, {0x30619AC, 4}}
                        : S{{0x2AC0000, 4}, {0x2AC0008, 8}, {0x3061960, 4}, {0x306199C, 0x14}};
        // Index 7 because the interrupt waits and the 0x3035 command are frames as well: three
        // pairs of write and wait take 0 to 5, and the command is 6.
        const std::vector<RUN> runs = write_runs(*block, 7);
        EXPECT_EQ(spans(runs), r2);
        EXPECT_EQ(runs.at(3).data, grid.image_bytes(r2[3].first, r2[3].second));
    }
}

// ---- the generic path ------------------------------------------------------------------------------

TEST(HipAvmmMgr, GenericPairBufferInOtherLayouts)
{
    HIP_DATA data;
    data.sof = {2, 4, 0x100, 0};  // three registers from address 0x400
    GRID grid(data);
    FBGEN_DBLOCK* block = grid.block(1);
    grid.image(block, 32);
    ASSERT_TRUE(block->process(false));
    // D = 2 * 32 + 16 = 80 bytes in frames of 64: 64 and 16.
    const std::vector<FRAME_VIEW> frames = mgr_fixture::view_frames(*block);
    ASSERT_EQ(frames.size(), 3u);
    Bytes pairs;
    const DWORD counts[] = {64, 16};
    for (DWORD k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const Bytes& f = frames[k].bytes;
        // Outer headers, one word, inner headers, then the pairs. The outer LEN covers all of
        // this, the inner one only the pairs.
        const DWORD length = k_h + 4 + k_h + counts[k];
        ASSERT_EQ(f.size(), length);
        // Outer headers: the sector's position (11, 21), CNT operation 3.
        EXPECT_EQ(bits_at(f, 0, 4), 0u);
        EXPECT_EQ(bits_at(f, 4, 16), length);
        EXPECT_EQ(bits_at(f, 32, 8), 11u);
        EXPECT_EQ(bits_at(f, 40, 8), 21u);
        EXPECT_EQ(CNT::at(f, k_c), (CNT{3, 16, 0, 0}));
        // The frame number in the low byte and above it the words behind this one: (16 + 64) * 64
        // equals 20 << 8.
        EXPECT_EQ(frames[k].word(k_h), (k + 1) | ((k_h + counts[k]) * 64 & ~0xFFu));
        EXPECT_EQ(bits_at(f, 8 * (k_h + 4), 64), 0u);
        // Operation 6 marks only a last frame that is shorter than the frame size; full frames
        // have 4. OFFSET is the position in the pair buffer, here 0 and 64.
        EXPECT_EQ(CNT::at(f, k_h + 4 + k_c), (CNT{k == 1 ? 6u : 4u, counts[k], 5, 64 * k}));
        pairs.insert(pairs.end(), f.begin() + k_h + 4 + k_h, f.end());
    }
    EXPECT_EQ(frames[2].bytes[0], 3);
    Bytes expected(80);
    // The buffer starts with the register count, padded to 16 bytes. Then come pairs of byte
    // address and value, here for 0x400, 0x404 and 0x408. Values are taken from the start of the
    // image, not from word 2, and the remaining 40 bytes stay 0.
    expected[0] = 3;
    for (DWORD i = 0; i < 3; ++i) {
        fbgen_put_le32(4 * (0x100 + i), expected.data() + 16 + 8 * i);
        const Bytes word = grid.image_bytes(4 * i, 4);
        std::copy(word.begin(), word.end(), expected.begin() + 20 + 8 * i);
    }
    EXPECT_EQ(pairs, expected);

    // D an exact multiple of the frame size: no operation 6 at all.
    grid.image(block, 24);
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    EXPECT_EQ(CNT::at(mgr_fixture::view_frame(*block, 0).bytes, k_h + 4 + k_c), (CNT{4, 64, 5, 0}));

    // Without outer headers the frame starts with its first word.
    grid.sector(1)->get_mgr_param()->no_packet_headers = 1;
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(mgr_fixture::view_frame(*block, 0).word(0), 1u | ((k_h + 64) * 64 & ~0xFFu));
    EXPECT_EQ(block->get_frame_size(0), 4 + k_h + 64);

    // More registers than the image has words.
    grid.image(block, 8);
    // Two words of image can't supply the three registers of the row.
    EXPECT_INTERNAL_ERROR(block->process(false), "config_regs_cnt <= user_data_wrds");
}

TEST(HipAvmmMgr, GenericLayoutOneChannels)
{
    HIP_DATA data;
    data.layout = 1;
    data.core = 31;  // 124 bytes: 4096 bytes in 34 frames
    GRID grid(data);
    FBGEN_DBLOCK* block = grid.block();
    // 6140 bytes are cut down to 4096, and 33 frames of 124 bytes leave 4 bytes for the 34th.
    grid.image(block, 4096 + 2044);  // D: the largest multiple of 2048
    ASSERT_TRUE(block->process(false));
    const std::vector<FRAME_VIEW> frames = mgr_fixture::view_frames(*block);
    ASSERT_EQ(frames.size(), 35u);
    EXPECT_EQ(frames[34].bytes[0], 35);
    // The channel word has a group number from bit 24 up and one bit for the channel within the
    // group. Frames 0 to 23 belong to group 0, 24 to 27 to group 1 and 28 to 33 to group 2, so
    // frame 33 is bit 5 of group 2.
    const struct {
        DWORD k, channel;
    } channels[] = {{0, 1}, {23, 1u << 23}, {24, 1u | 1u << 24}, {27, 8u | 1u << 24}, {28, 1u | 2u << 24},
                    {33, 32u | 2u << 24}};
    for (const auto& c : channels) {
        SCOPED_TRACE(c.k);
        const FRAME_VIEW& f = frames[c.k];
        const DWORD count = c.k == 33 ? 4 : 124;
        const DWORD length = k_h + 4 + k_h + 48 + count;
        ASSERT_EQ(f.bytes.size(), length);
        EXPECT_EQ(f.word(k_h), (c.k + 1) | ((k_h + count) * 64 & ~0xFFu));
        EXPECT_EQ(CNT::at(f.bytes, k_h + 4 + k_c), (CNT{6, count, 4, 0}));
        const DWORD d = k_h + 4 + k_h;
        for (DWORD w = 0; w < 12; ++w) {
            // Twelve words stand between the inner headers and the data. Word 1 is the length of
            // the whole frame, word 9 the channel, and word 10 the nominal 124 even in the last
            // frame, which has only 4 bytes.
            const DWORD expected = w == 0 || w == 2 || w == 8 ? 1u : w == 1 ? length : w == 9 ? c.channel : w == 10 ? 124u : 0u;
            EXPECT_EQ(f.word(d + 4 * w), expected) << w;
        }
        EXPECT_EQ(Bytes(f.bytes.begin() + d + 48, f.bytes.end()), grid.image_bytes(124 * c.k, count));
    }
    // A 35th frame is refused, after the 34 before it.
    grid.image(block, 6144);
    // 6144 bytes would need 50 frames. The check fails on reaching the 35th, and the frames
    // already made stay in the block.
    EXPECT_INTERNAL_ERROR(block->process(false), "frame_no < DRUVEL3_MAX_CH_COUNT");
    EXPECT_EQ(block->get_number_of_frames(), 34u);
}

TEST(HipAvmmMgr, GenericLayoutTwoCommands)
{
    HIP_DATA data;
    data.layout = 2;
    GRID grid(data);
    FBGEN_DBLOCK* block = grid.block();
    grid.image(block, 100);
    ASSERT_TRUE(block->process(false));
    // D = U = 100 in frames of 64; no closing frame.
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    const DWORD counts[] = {64, 36};
    for (DWORD k = 0; k < 2; ++k) {
        const FRAME_VIEW f = mgr_fixture::view_frame(*block, k);
        // Each frame has two command words, 0x2020 between the header pairs and 0x3300 before the
        // data, so the data starts at byte 2 * 16 + 8 = 40. The position in the image is in the
        // OFFSET of the inner header.
        ASSERT_EQ(f.bytes.size(), k_h + 4 + k_h + 4 + counts[k]);
        EXPECT_EQ(f.word(k_h), 0x2020u);
        EXPECT_EQ(CNT::at(f.bytes, k_h + 4 + k_c), (CNT{6, 0, 1, 64 * k}));
        EXPECT_EQ(f.word(k_h + 4 + k_h), 0x3300u);
        EXPECT_EQ(Bytes(f.bytes.begin() + 2 * k_h + 8, f.bytes.end()), grid.image_bytes(64 * k, counts[k]));
    }
    EXPECT_TRUE(scratch::has_debug_line("Total number of avmm2 frames generated : 2", "FBGEN"));
}
