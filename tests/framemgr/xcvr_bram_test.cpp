// The transceiver AVMM manager (quads of register images after the
// programming sequence or the default address list, write frames packed
// with room for the headers, marker frames) and the BRAM transceiver
// manager (the host's chunk sizes into frames of 2048 bytes, a CHUNK_INFO
// per chunk).
#include "framewright/framemgr/fbgen_bram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_xcvr_avmm_frame_mgr.h"
#include "framemgr/periphery_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace periphery_fixture;
using mgr_fixture::PROGSEQ_BUILDER;

const char* const k_piece = "(seg_size + start_offset) <= user_data_size";

// The frames in short: "M" a marker frame (8 bytes, 0x300E and 1, both
// flags), "W<runs>" a write frame.
std::string summary(FBGEN_DBLOCK& block)
{
    std::string text;
    for (const mgr_fixture::FRAME_VIEW& f : mgr_fixture::view_frames(block)) {
        std::string token;
        if (f.command) {
            EXPECT_EQ(f.interrupt_wait, 1);
            EXPECT_EQ(f.bytes.size(), 8u);
            EXPECT_EQ(f.word(0), 0x300Eu);
            EXPECT_EQ(f.word(4), 1u);
            token = "M";
        } else {
            EXPECT_EQ(f.interrupt_wait, 0);
            token = "W" + std::to_string(runs_of(f).size());
        }
        text += (text.empty() ? "" : " ") + token;
    }
    return text;
}

FBGEN_VL_XCVR_AVMM_FRAME_MGR* xcvr_mgr(FBGEN_DBLOCK* block)
{
    return dynamic_cast<FBGEN_VL_XCVR_AVMM_FRAME_MGR*>(block->frame_mgr());
}

}  // namespace

// ---- transceiver AVMM ---------------------------------------------------------------

// Sector (0, 0) reads QUAD_COUNT's value 0, sector (1, 0) value 1.
TEST(XcvrAvmmMgr, QuadCountBySectorPosition)
{
    DATA data;
    data.quad_count = {3, 5};
    data.quad_size = 512;
    GRID grid(data);
    ASSERT_NE(xcvr_mgr(grid.io("XCVR_AVMM", 0)), nullptr);
    EXPECT_EQ(xcvr_mgr(grid.io("XCVR_AVMM", 0))->quad_count(), 3u);
    EXPECT_EQ(xcvr_mgr(grid.io("XCVR_AVMM", 1))->quad_count(), 5u);
    EXPECT_EQ(xcvr_mgr(grid.io("XCVR_AVMM", 1))->quad_size(), 512u);
}

// F = 64, C + T = 16: a frame's runs take at most 64 - 16 - 16 = 32 data
// bytes; the sequence repeats for both quads (size 256) and the markers
// flush the pending pieces first.
TEST(XcvrAvmmMgr, SequencePerQuadWithMarkers)
{
    GRID grid;  // quad count 2 at (0, 0)
    FBGEN_DBLOCK* block = grid.io("XCVR_AVMM", 0);
    const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_AVMM, 512);
    PROGSEQ_BUILDER seq;
    seq.block("any name").section("AVMM").address(1, 2, 0).address(4, 10, 0).marker(0).marker(0);
    seq.block("another").section("AVMM").address(20, 1, 0);
    block->set_programming_seq_vdata(&seq.record());
    ASSERT_TRUE(block->process(false));
    // Quad 0's pieces [4, 12) and [16, 56) go out before the first marker
    // (the second run split at the room of 16 bytes); "another"'s piece of
    // quad 0 waits with quad 1's pieces for quad 1's first marker; the
    // last piece goes out at the end.
    EXPECT_EQ(summary(*block), "W2 W1 M M W3 W1 W1 M M W1");
    const auto runs = all_runs(*block);
    struct EXPECTED {
        DWORD address, count;
    };
    const std::vector<EXPECTED> expected = {{4, 8},   {16, 16}, {32, 24}, {80, 4},  {260, 8},
                                            {272, 4}, {276, 32}, {308, 4}, {336, 4}};
    ASSERT_EQ(runs.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(runs[k].run.address, expected[k].address);
        EXPECT_EQ(runs[k].run.data, slice(data, expected[k].address, expected[k].count));
    }
    for (DWORD i = 0; i < block->get_number_of_frames(); ++i) EXPECT_LE(block->get_frame_size(i), 64u - 16u);
    EXPECT_EQ(block->get_number_of_potential_frames(), 6u);
    EXPECT_TRUE(scratch::has_debug_line("Block Section Type : AVMM", "FBGEN"));
    EXPECT_TRUE(scratch::has_debug_line("Total number of XCVR AVMM frames generated : 6", "FBGEN"));
    block->set_programming_seq_vdata(nullptr);
}

TEST(XcvrAvmmMgr, SequenceErrors)
{
    GRID grid;
    FBGEN_DBLOCK* block = grid.io("XCVR_AVMM", 0);
    grid.image(block, FBGEN_BLOCK_DATA_AVMM, 512);
    PROGSEQ_BUILDER two;
    two.block("x").section("AVMM").address(0, 1, 0).section("AVMM");
    PROGSEQ_BUILDER axi;
    axi.block("x").section("AXI4LITE").address(0, 1, 0);
    PROGSEQ_BUILDER none;
    none.block("x");
    for (const PROGSEQ_BUILDER* seq : {&two, &axi, &none}) {
        block->set_programming_seq_vdata(&seq->record());
        EXPECT_INTERNAL_ERROR(block->process(false), "Fail to locate the expected programming sequence for AVMM");
    }
    // Pieces: quad 1's piece ends beyond the data although quad 0's fits
    // (two quads of 256 bytes, 384 bytes of data); negative values.
    grid.image(block, FBGEN_BLOCK_DATA_AVMM, 384);
    struct CASE {
        int start, length;
        bool ok;
    };
    for (const CASE& c : {CASE{0, 32, true}, CASE{8, 24, true}, CASE{8, 25, false}, CASE{-2, 4, false},
                          CASE{0, -2, false}, CASE{0x7FFFFFFF, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.length));
        PROGSEQ_BUILDER seq;
        seq.block("x").section("AVMM").address(c.start, c.length, 0);
        block->set_programming_seq_vdata(&seq.record());
        if (c.ok) {
            EXPECT_TRUE(block->process(false));
        } else {
            EXPECT_INTERNAL_ERROR(block->process(false), k_piece);
        }
    }
    block->set_programming_seq_vdata(nullptr);
}

// Without a sequence each quad sends the default list; the debug line says
// so. A list reaching beyond the data is refused.
TEST(XcvrAvmmMgr, DefaultList)
{
    DATA data;
    data.core = 1024;  // F = 4096
    data.quad_count = {2, 0};
    data.quad_size = 0x300000;
    GRID grid(data);
    FBGEN_DBLOCK* block = grid.io("XCVR_AVMM", 0);
    const std::size_t need = 0x300000 + 0x210000;
    const Bytes& image = grid.image(block, FBGEN_BLOCK_DATA_AVMM, need);
    ASSERT_TRUE(block->process(false));
    EXPECT_TRUE(scratch::has_debug_line("XCVR_AVMM using default address list quad_count=2 quad_size=3145728",
                                        "FBGEN"));
    // The runs, joined where a frame split them, are the list per quad.
    std::vector<std::pair<DWORD, DWORD>> ranges;
    for (const PLACED_RUN& r : all_runs(*block)) {
        EXPECT_EQ(r.run.data, slice(image, r.run.address, r.run.count));
        if (!ranges.empty() && ranges.back().second == r.run.address)
            ranges.back().second += r.run.count;
        else
            ranges.emplace_back(r.run.address, r.run.address + r.run.count);
    }
    const std::vector<std::pair<DWORD, DWORD>> list = {{0, 0x2000},         {0x2040, 0x2140},    {0x5080, 0x6000},
                                                       {0x6200, 0x17200},   {0x1D000, 0x1D800},  {0x1F000, 0x123000},
                                                       {0x20F000, 0x210000}};
    std::vector<std::pair<DWORD, DWORD>> both = list;
    for (const auto& [s, e] : list) both.emplace_back(s + 0x300000, e + 0x300000);
    EXPECT_EQ(ranges, both);
    EXPECT_EQ(block->get_number_of_potential_frames(), block->get_number_of_frames());
    for (DWORD i = 0; i < block->get_number_of_frames(); ++i) EXPECT_LE(block->get_frame_size(i), 4096u - 16u);

    // A run without data keeps the count of the last run.
    const DWORD count = block->get_number_of_potential_frames();
    block->set_data(FBGEN_BLOCK_DATA_AVMM, nullptr, 0, nullptr);
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    EXPECT_EQ(block->get_number_of_potential_frames(), count);

    // The second quad's list ends beyond a shorter image.
    grid.image(block, FBGEN_BLOCK_DATA_AVMM, need - 4);
    EXPECT_INTERNAL_ERROR(block->process(false), k_piece);
}

TEST(XcvrAvmmMgr, QuadCountZeroAndQuadSizeZero)
{
    DATA data;
    data.quad_count = {1, 0};
    GRID grid(data);
    FBGEN_DBLOCK* block = grid.io("XCVR_AVMM", 1);  // quad count 0
    grid.image(block, FBGEN_BLOCK_DATA_AVMM, 512);
    PROGSEQ_BUILDER seq;
    seq.block("x").section("AVMM").address(0, 4, 0).marker(0);
    for (const PROGSEQ_BUILDER* s : std::vector<const PROGSEQ_BUILDER*>{&seq, nullptr}) {
        block->set_programming_seq_vdata(s != nullptr ? &s->record() : nullptr);
        ASSERT_TRUE(block->process(false));
        EXPECT_EQ(block->get_number_of_frames(), 0u);
        EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
    }
    data.quad_size = 0;
    GRID zero(data);
    FBGEN_DBLOCK* first = zero.io("XCVR_AVMM", 0);
    zero.image(first, FBGEN_BLOCK_DATA_AVMM, 512);
    EXPECT_INTERNAL_ERROR(first->process(false), "QUAD size from database is zero");
    zero.image(first, FBGEN_BLOCK_DATA_AVMM, 8, 33);
    EXPECT_INTERNAL_ERROR(first->process(false), "Mismatch in user data size");
}

// F = C + T + 16 = 32 leaves no room for a data byte.
TEST(XcvrAvmmMgr, FrameSizeAboveHeadersAndSixteen)
{
    for (UINT core : {8u, 9u}) {
        SCOPED_TRACE(core);
        DATA data;
        data.core = core;
        GRID grid(data);
        FBGEN_DBLOCK* block = grid.io("XCVR_AVMM", 0);
        grid.image(block, FBGEN_BLOCK_DATA_AVMM, 512);
        PROGSEQ_BUILDER seq;
        seq.block("x").section("AVMM").marker(0).address(0, 2, 0);
        block->set_programming_seq_vdata(&seq.record());
        if (core == 9) {
            ASSERT_TRUE(block->process(false));
            // per quad: the marker, then 8 bytes in runs of 4
            EXPECT_EQ(summary(*block), "M W1 W1 M W1 W1");
            EXPECT_EQ(block->get_frame_size(1), 20u);
        } else {
            EXPECT_INTERNAL_ERROR(block->process(false),
                                  "AVMM2 frame size 32 from FRAME_INFO is too small (minimum 32)");
            EXPECT_EQ(summary(*block), "M");
        }
        block->set_programming_seq_vdata(nullptr);
    }
}

// ---- BRAM ---------------------------------------------------------------------------

namespace {

std::vector<std::pair<DWORD, DWORD>> chunks_of(FBGEN_DBLOCK& block)
{
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const CHUNK_INFO& c : block.get_chunks()) out.emplace_back(c.frame_start, c.frame_num);
    return out;
}

std::vector<DWORD> frame_sizes(FBGEN_DBLOCK& block)
{
    std::vector<DWORD> out;
    for (DWORD i = 0; i < block.get_number_of_frames(); ++i) out.push_back(block.get_frame_size(i));
    return out;
}

}  // namespace

TEST(BramMgr, ChunksIntoFrames)
{
    GRID grid;
    FBGEN_DBLOCK* block = grid.io("BRAM");
    ASSERT_NE(dynamic_cast<FBGEN_BRAM_FRAME_MGR*>(block->frame_mgr()), nullptr);
    const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_BRAM_XCVR, 4 * (512 + 513 + 3584 + 100));
    // No custom sizes: true and nothing.
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    EXPECT_TRUE(block->get_chunks().empty());

    DWORD sizes[] = {512, 513, 3584, 200};
    block->set_custom_frame_sizes(sizes, 4);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(block->process(false));
        // the last chunk is cut at the data's end: 100 words, one frame
        EXPECT_EQ(chunks_of(*block), (std::vector<std::pair<DWORD, DWORD>>{{0, 1}, {1, 2}, {3, 7}, {10, 1}}));
    }
    EXPECT_EQ(frame_sizes(*block),
              (std::vector<DWORD>{2048, 2048, 4, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 400}));
    EXPECT_EQ(mgr_fixture::view_frame(*block, 2).bytes, slice(data, 4096, 4));
    EXPECT_EQ(mgr_fixture::view_frame(*block, 3).bytes, slice(data, 4100, 2048));
    EXPECT_EQ(mgr_fixture::view_frame(*block, 10).bytes, slice(data, 4 * (512 + 513 + 3584), 400));
    EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
}

TEST(BramMgr, ChunkErrors)
{
    GRID grid;
    FBGEN_DBLOCK* block = grid.io("BRAM");
    grid.image(block, FBGEN_BLOCK_DATA_BRAM_XCVR, 4 * 4096);
    struct CASE {
        std::vector<DWORD> sizes;
        const char* text;
    };
    for (const CASE& c : {CASE{{3585}, "data_size_bytes <= static_cast<DWORD>(NW_BUFFER_SIZE)"},
                          CASE{{0xFFFFFFFF}, "data_size_bytes <= static_cast<DWORD>(NW_BUFFER_SIZE)"},
                          CASE{{512, 0}, "total_frames_in_chunk <= get_max_frame_num()"},
                          CASE{{3584, 512, 1}, "start_loc < user_data_bytes"}}) {
        SCOPED_TRACE(c.sizes.size());
        std::vector<DWORD> sizes = c.sizes;
        block->set_custom_frame_sizes(sizes.data(), static_cast<DWORD>(sizes.size()));
        EXPECT_INTERNAL_ERROR(block->process(false), c.text);
    }
    grid.image(block, FBGEN_BLOCK_DATA_BRAM_XCVR, 8, 33);
    EXPECT_INTERNAL_ERROR(block->process(false), "Mismatch in user data size");
}
