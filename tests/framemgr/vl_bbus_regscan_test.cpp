// The VL BBUS and register-scan managers over sector grids loaded from
// text files: the BBUS chains' frames, variant masks, overwrite bits and
// golden image; the register-scan packets, marked words and custom sizes;
// the configuration checks of both.
//
// Header layouts of the fixture (C = T = 8, B = 4, H = C + T = 16):
//   CNOC_HEADER SRC 0:4, LEN 4:16, MSG_TYPE 20:4, X 32:8, Y 40:8;
//   CNT_HEADER  WRITE_OP 0:4, LEN 4:16, AREG 20:4, RSVD 24:8, OFFSET 32:32;
//   BBUS_HEADER CH 0:4, OP 4:4, SDL 8:24.
// Sector i of the grid sits at CNOC position (10 + i, 20 + i).
#include "common/test_support.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_regscan_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <list>
#include <sstream>

namespace {

using Bytes = std::vector<BYTE>;

using mgr_fixture::field;
using mgr_fixture::header_block;
using mgr_fixture::list_text;

// What the fixture's files hold.
struct SECTOR_DATA {
    UINT columns = 1;
    UINT rows = 1;
    UINT chain_count = 2;                  // BBUS_BIT_COUNT
    // Each sector takes one row of chain_count sizes, so the list needs columns * rows *
    // chain_count entries. Tests that add a sector must extend it too: two sectors with two chains
    // need {9, 13, 9, 13}.
    std::vector<UINT> chain_sizes{9, 13};  // BBUS_CHAIN_SIZES, row x + X·y per sector
    UINT chain_sizes_width = 0;            // 0: the chain count
    bool chain_sizes_arg = true;
    std::vector<UINT> overwrite;           // BBUS_BIT_OVERWRITE; empty: none
    UINT overwrite_width = 1;
    std::vector<UINT> variants{9};                 // CLK_NTW_VARIANTS; empty: none
    // Triples, one per segment: the length in bits, the type, then a third word that is 0 in these
    // tests. The lengths must add up to the variants in order: 3 + 6 = 9 matches variants{9}.
    std::vector<UINT> segments{3, 2, 0, 6, 1, 0};  // CLK_NTW_SEGMENTS (read only with variants)
    UINT segments_width = 3;
    bool bbus_header = true;
    UINT core = 4096;  // REGSCAN's core frame size

    std::string top_device() const
    {
        std::string text = "device { family_type: \"VARLO\" device_type: \"VL5\"\n";
        text += "  parameter { type: \"ARRAY_COUNT\" block_type: \"SECTOR_ARRAY\" values: [" +
                std::to_string(columns) + ", " + std::to_string(rows) + "] }\n";
        std::vector<UINT> types, cnoc;
        for (UINT i = 0; i < columns * rows; ++i) {
            types.push_back(1);
            // Four words per sector, of which the tests check the first two as X and Y in the
            // frame headers. Sector 1 gets 11, 21, 0x200, 1. The position differs from the grid
            // place, so a mix-up of the two shows.
            for (UINT w : {10 + i, 20 + i, 0x100 * (i + 1), i}) cnoc.push_back(w);
        }
        text += "  parameter { type: \"ARRAY_TYPE\" block_type: \"SECTOR_ARRAY\" values: " + list_text(types) + " }\n";
        text += arg("CNOC_ADDRESSES", "SECTOR_ARRAY", 4, cnoc);
        // Leaving the argument out altogether, instead of writing an empty one, is what reaches
        // the manager's check for a null argument.
        if (chain_sizes_arg)
            text += arg("BBUS_CHAIN_SIZES", "SECTOR_ARRAY", chain_sizes_width ? chain_sizes_width : chain_count,
                        chain_sizes);
        // An empty list leaves the argument out, and the manager must still load: overwrite bits
        // are optional, chain sizes are not.
        if (!overwrite.empty()) text += arg("BBUS_BIT_OVERWRITE", "SECTOR_ARRAY", overwrite_width, overwrite);
        return text + "}\n";
    }
    std::string sector_family() const
    {
        std::string text = "family { family_type: \"VARLO_SECTOR\" config_width: 32\n";
        text += header_block("CNOC_HEADER", 2,
                             field("CNOC_HDR_SRC", 0, 4) + field("CNOC_HDR_LEN", 4, 16) +
                                 field("CNOC_HDR_MSG_TYPE", 20, 4) + field("CNOC_HDR_X", 32, 8) +
                                 field("CNOC_HDR_Y", 40, 8));
        text += header_block("CNT_HEADER", 2,
                             field("CNT_HDR_WRITE_OP", 0, 4) + field("CNT_HDR_LEN", 4, 16) +
                                 field("CNT_HDR_AREG", 20, 4) + field("CNT_HDR_RSVD", 24, 8) +
                                 field("CNT_HDR_OFFSET", 32, 32));
        // The BBUS header is one word, while both outer headers are two. Without it the sector
        // still parses, and the BBUS manager's own init check is what fails.
        if (bbus_header)
            text += header_block("BBUS_HEADER", 1,
                                 field("BBUS_HDR_CH", 0, 4) + field("BBUS_HDR_OP", 4, 4) + field("BBUS_HDR_SDL", 8, 24));
        text += "  block { type: \"BBUS\" kind: DYNAMIC frame_info { frame_type: \"VL_BBUS\" } }\n";
        text += "  block { type: \"REGSCAN\" kind: DYNAMIC frame_info { frame_type: \"VL_REGSCAN\" word: [0, 0, " +
                std::to_string(core) + "] } }\n";
        return text + "}\n";
    }
    std::string sector_device() const
    {
        std::string text = "device { family_type: \"VARLO_SECTOR\" device_type: \"VL_SECTOR_CL\"\n";
        text += "  parameter { type: \"BBUS_BIT_COUNT\" block_type: \"BBUS\" values: [" + std::to_string(chain_count) +
                "] }\n";
        // With no variants the parameter is missing but the segments below are still written. The
        // load then succeeds, and the error comes only when a run looks for chain 0's size.
        if (!variants.empty())
            text += "  parameter { type: \"CLK_NTW_VARIANTS\" block_type: \"BBUS\" values: " + list_text(variants) +
                    " }\n";
        text += arg("CLK_NTW_SEGMENTS", "BBUS", segments_width, segments);
        return text + "}\n";
    }
    static std::string arg(const char* type, const char* block, UINT width, const std::vector<UINT>& data)
    {
        // The width is the row length by which the reader cuts the flat data: 4 for the CNOC
        // words, 3 for the segment triples. Nothing here checks that the data fills whole rows, so
        // tests can pass bad shapes.
        return "  argument { type: \"" + std::string(type) + "\" block_type: \"" + block +
               "\" width: " + std::to_string(width) + " data: " + list_text(data) + " }\n";
    }
};

// A grid over the fixture's files; user data handed to blocks lives here.
struct GRID {
    explicit GRID(const SECTOR_DATA& data)
    {
        // The sector files are read during load(), not here. A test may therefore replace one
        // between building the GRID and loading it, as InitNeedsTheOuterHeaders does.
        dir.write("varlo_sector_family_npcf.ddb", data.sector_family());
        dir.write("vl_sector_cl.ddb", data.sector_device());
        gen = gen_fixture::make_gen(
            dir.write("top_family.ddb",
                      "family { family_type: \"VARLO\" config_width: 32\n"
                      "  block { type: \"SECTOR_ARRAY\" kind: EMBEDDED } }\n"),
            dir.write("top_device.ddb", data.top_device()));
    }
    FBGEN_ERROR_CODE load() { return gen->process_pcfs(false, false, false, nullptr, 0); }
    FBGEN_GEN* sector(DWORD column = 0, DWORD row = 0) const
    {
        // Gives null if the grid block is absent. block() dereferences the result unchecked, so
        // tests assert that load() succeeded before they call it.
        auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
        return grid != nullptr ? dynamic_cast<FBGEN_GEN*>(grid->get_sector(column, row)->generator()) : nullptr;
    }
    FBGEN_DBLOCK* block(const char* name, DWORD column = 0, DWORD row = 0) const
    {
        return gen_fixture::dblock(*sector(column, row), name);
    }
    // Hands `bytes` to the block's slot with a length of `bits`.
    void set(FBGEN_DBLOCK* block, FBGEN_BLOCK_DATA_TYPE slot, Bytes bytes, DWORD bits)
    {
        // The bytes move into the list before their address is taken. List elements stay where
        // they are as the list grows, so pointers handed out by earlier calls remain valid for the
        // life of the GRID.
        held.push_back(std::move(bytes));
        block->set_data(slot, held.back().data(), bits, nullptr);
    }

    // Declared before the generator, so it is destroyed after it and the files outlast their
    // reader.
    gen_fixture::TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::list<Bytes> held;
};

Bytes frame_of(FBGEN_DBLOCK& block, DWORD index) { return mgr_fixture::view_frame(block, index).bytes; }

using mgr_fixture::bits_at;

// The outer headers and the BBUS header of a frame.
struct HEADERS {
    DWORD src, len, msg_type, x, y;
    DWORD op, cnt_len, areg, rsvd, offset;
    static HEADERS of(const Bytes& f)
    {
        // The CNOC header fills the first 64 bits, so every CNT field sits at its own bit offset
        // plus 64: LEN at 4 becomes 68, OFFSET at 32 becomes 96. This holds only for frames made
        // with the outer headers.
        return {bits_at(f, 0, 4),       bits_at(f, 4, 16),      bits_at(f, 20, 4),      bits_at(f, 32, 8),
                bits_at(f, 40, 8),      bits_at(f, 64, 4),      bits_at(f, 68, 16),     bits_at(f, 84, 4),
                bits_at(f, 88, 8),      bits_at(f, 96, 32)};
    }
};
struct BBUS_FIELDS {
    DWORD ch, op, sdl;
    static BBUS_FIELDS at(const Bytes& f, DWORD offset)
    {
        // The offset is in bytes: k_h behind the outer headers, 0 when a frame has none.
        return {bits_at(f, 8 * offset, 4), bits_at(f, 8 * offset + 4, 4), bits_at(f, 8 * offset + 8, 24)};
    }
};

// The n chain bits a frame carries reversed from byte `offset`, as a value.
DWORD chain_value(const Bytes& f, DWORD offset, DWORD n)
{
    // Frame bit k is chain bit n - 1 - k. In a 9-bit chain, a set bit 1 of the frame is chain bit
    // 7, giving 0x080. The result is one 32-bit word, so n may be at most 32.
    DWORD value = 0;
    for (DWORD k = 0; k < n; ++k)
        if (bits_at(f, 8 * offset + k, 1)) value |= 1u << (n - 1 - k);
    return value;
}

constexpr DWORD k_h = 16;  // C + T
constexpr DWORD k_b = 4;   // BBUS header

// Chain bytes of the given chain sizes, each chain's value from `values`.
Bytes chain_bytes(const std::vector<DWORD>& sizes, const std::vector<std::uint64_t>& values)
{
    // Every chain starts on a fresh byte and is stored low byte first. Sizes {9, 13} take two
    // bytes each, 32 bits in all, which is the length the tests pass along; 0x1ABC becomes BC 1A.
    Bytes bytes;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        for (DWORD b = 0; b < (sizes[i] + 7) / 8; ++b) bytes.push_back(static_cast<BYTE>(values[i] >> (8 * b)));
    return bytes;
}

}  // namespace

// ---- VL BBUS ------------------------------------------------------------------------

TEST(VlBbusMgr, VariantFramesMaskChainZeroAndSetThisSectorsOverwriteBits)
{
    // Chain 0 of 9 bits: records (3, type 2), (6, type 1). Two sectors; the
    // overwrite bits: 7 for sector (1, 0) and 2 for sector (0, 0).
    SECTOR_DATA data;
    data.columns = 2;
    data.chain_sizes = {9, 13, 9, 13};
    // The low 20 bits name the bit of chain 0 and the bits above them select the sector. Sector
    // (1, 0) must pick up the 7 and leave the 2 alone.
    data.overwrite = {0x10000007, 0x00000002};
    GRID grid(data);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("BBUS", 1, 0);
    auto* mgr = dynamic_cast<FBGEN_VL_BBUS_FRAME_MGR*>(block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->overwrite_bits(), std::vector<DWORD>{7});

    // Variant 0 ignores the chain and carries only the overwrite bit, 1 << 7 = 0x080. Variant 1
    // clears the type-1 bits 3 to 8 and keeps the type-2 bits 0 to 2 only if all three are set:
    // 0x0C7 ends in 111 and gives 0x007, 0x1FD ends in 101 and gives 0. Variant 2 is the chain
    // unchanged.
    const struct {
        DWORD chain0;
        DWORD variant[3];  // frames 0-2: variants 0, 1 and 2
    } cases[] = {
        {0x1FF, {0x080, 0x007, 0x1FF}},  // the group of three set bits stays in variant 1
        {0x1FD, {0x080, 0x000, 0x1FD}},  // a group with a clear bit is cleared
        {0x000, {0x080, 0x000, 0x000}},
        {0x0C7, {0x080, 0x007, 0x0C7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain0);
        grid.set(block, FBGEN_BLOCK_DATA_BBUS, chain_bytes({9, 13}, {c.chain0, 0x1ABC}), 32);
        ASSERT_TRUE(block->process(false));
        // Three variant frames and the full frame of chain 0. A full run does not send chain 1,
        // and the count stays 4 on each pass because process() replaces the earlier frames.
        ASSERT_EQ(block->get_number_of_frames(), 4u);
        for (DWORD v = 0; v < 3; ++v) EXPECT_EQ(chain_value(frame_of(*block, v), k_h + k_b, 9), c.variant[v]) << v;
        EXPECT_EQ(chain_value(frame_of(*block, 3), k_h + k_b, 9), c.chain0);
    }
}

TEST(VlBbusMgr, FrameLayoutOfAThirteenBitChain)
{
    SECTOR_DATA data;
    data.columns = 2;
    data.chain_sizes = {9, 13, 9, 13};
    GRID grid(data);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("BBUS", 1, 0);
    // Chain 1 = 0x1ABC: bit 12 set, bit 0 clear.
    grid.set(block, FBGEN_BLOCK_DATA_BBUS, chain_bytes({9, 13}, {0x155, 0x1ABC}), 32);
    // The range counts chains and includes both ends. The three variant frames of chain 0 come
    // first even though chain 0 is outside the range, so chain 1 is frame 3.
    ASSERT_TRUE(block->partial_process(1, 1));
    ASSERT_EQ(block->get_number_of_frames(), 4u);

    const Bytes chain1 = frame_of(*block, 3);
    ASSERT_EQ(chain1.size(), 24u);  // 16 + 4 + 2 chain bytes, rounded up to 4
    const HEADERS h = HEADERS::of(chain1);
    EXPECT_EQ(h.src, 0u);
    // The CNOC length is in bytes and covers the whole frame, headers and padding included.
    EXPECT_EQ(h.len, 24u);
    EXPECT_EQ(h.msg_type, 0u);
    EXPECT_EQ(h.x, 11u);  // the sector's CNOC position, not its grid place
    EXPECT_EQ(h.y, 21u);
    EXPECT_EQ(h.op, 6u);
    EXPECT_EQ(h.cnt_len, 1u);
    EXPECT_EQ(h.areg, 2u);
    EXPECT_EQ(h.offset, 0u);
    const BBUS_FIELDS b = BBUS_FIELDS::at(chain1, k_h);
    EXPECT_EQ(b.ch, 3u);
    EXPECT_EQ(b.op, 0u);
    EXPECT_EQ(b.sdl, 13u);
    EXPECT_EQ(bits_at(chain1, 8 * (k_h + k_b), 1), 1u);  // chain bit 12 first
    EXPECT_EQ(chain_value(chain1, k_h + k_b, 13), 0x1ABCu);
    // The 13 chain bits start at bit 160 of a 192-bit frame, which leaves 19 padding bits. They
    // must be zero, since the frame length includes them.
    EXPECT_EQ(bits_at(chain1, 8 * (k_h + k_b) + 13, 8 * 24 - 8 * (k_h + k_b) - 13), 0u);

    // Chain 0: CH 2, OP 3 in the variant frames, OP 0 in its full frame;
    // the BBUS header block keeps the last frame's values.
    for (DWORD f = 0; f < 3; ++f) {
        const BBUS_FIELDS v = BBUS_FIELDS::at(frame_of(*block, f), k_h);
        EXPECT_EQ(v.ch, 2u);
        EXPECT_EQ(v.op, 3u);
        EXPECT_EQ(v.sdl, 9u);
        EXPECT_EQ(frame_of(*block, f).size(), 24u);
    }
    // A full run puts chain 0's full frame at index 3, where the partial run had chain 1.
    ASSERT_TRUE(block->process(false));
    const BBUS_FIELDS full = BBUS_FIELDS::at(frame_of(*block, 3), k_h);
    EXPECT_EQ(full.ch, 2u);
    EXPECT_EQ(full.op, 0u);
    auto* header = dynamic_cast<FBGEN_SBLOCK*>(grid.sector(1, 0)->get_block("BBUS_HEADER", false));
    EXPECT_EQ(header->get_dword_data(0), 2u | 0u << 4 | 9u << 8);
}

TEST(VlBbusMgr, WhichFramesARunMakes)
{
    SECTOR_DATA data;
    data.chain_count = 6;
    data.chain_sizes = {9, 8, 16, 3, 24, 1};
    GRID grid(data);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("BBUS");
    // The lengths add up the byte-padded chains: 2 + 1 + 2 + 1 + 3 + 1 = 10 bytes, or 80 bits,
    // although the chains hold only 61 bits.
    grid.set(block, FBGEN_BLOCK_DATA_BBUS, chain_bytes({9, 8, 16, 3, 24, 1}, {1, 2, 3, 4, 5, 1}), 16 + 8 + 16 + 8 + 24 + 8);
    // One per chain. The variant frames are not counted, so a run can make more frames than this
    // number.
    EXPECT_EQ(block->get_number_of_potential_frames(), 6u);
    auto sdls = [&] {
        std::vector<DWORD> sdl;
        for (DWORD f = 0; f < block->get_number_of_frames(); ++f) {
            const Bytes frame = frame_of(*block, f);
            // The position of the BBUS header depends on the setting in force when the frames were
            // made, so the setting must not change between a run and this call.
            const DWORD at = grid.sector()->get_mgr_param()->no_packet_headers ? 0 : k_h;
            sdl.push_back(BBUS_FIELDS::at(frame, at).sdl);
        }
        return sdl;
    };

    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(sdls(), (std::vector<DWORD>{9, 9, 9, 9}));

    block->clear_frames();
    ASSERT_TRUE(block->partial_process(2, 4));
    EXPECT_EQ(sdls(), (std::vector<DWORD>{9, 9, 9, 16, 3, 24}));
    // Chain 4 carries CH 3 just as chain 1 does in the layout test, so CH is not a running chain
    // number.
    EXPECT_EQ(BBUS_FIELDS::at(frame_of(*block, 5), k_h).ch, 3u);

    // Cleared first so that a count of 0 proves the refused runs made nothing. With six chains the
    // last index is 5. A range beyond it is refused whole, not cut to fit, and even the variant
    // frames are left out.
    block->clear_frames();
    EXPECT_FALSE(block->partial_process(5, 7));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    EXPECT_FALSE(block->partial_process(0, 6));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    // First above last is an empty range of chains, not an error.
    ASSERT_TRUE(block->partial_process(3, 2));  // only the variant frames
    EXPECT_EQ(block->get_number_of_frames(), 3u);

    // Without outer headers the frame starts with the BBUS header.
    grid.sector()->get_mgr_param()->no_packet_headers = 1;
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(sdls(), (std::vector<DWORD>{9, 9, 9, 9}));
    EXPECT_EQ(frame_of(*block, 3).size(), 8u);  // 4 + 2, rounded up
    EXPECT_EQ(chain_value(frame_of(*block, 3), k_b, 9), 1u);

    // Layout variant 1: variant 0 and the full frame only.
    grid.sector()->get_mgr_param()->no_packet_headers = 0;
    grid.sector()->get_mgr_param()->layout_variant = 1;
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    EXPECT_EQ(BBUS_FIELDS::at(frame_of(*block, 0), k_h).op, 3u);
    EXPECT_EQ(BBUS_FIELDS::at(frame_of(*block, 1), k_h).op, 0u);
}

TEST(VlBbusMgr, UserDataLength)
{
    GRID grid(SECTOR_DATA{});
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("BBUS");
    const char* mismatch = "Mismatch in user data size: bbus_user_size (24 bytes) != bbus_pcf_size (32 bytes)";
    // Chains of 9 and 13 bits need 2 + 2 bytes, so 32 is the only length accepted here besides 0.
    // The buffer really has four bytes; just the stated length is short.
    grid.set(block, FBGEN_BLOCK_DATA_BBUS, Bytes(4), 24);
    EXPECT_INTERNAL_ERROR(block->process(false), mismatch);
    // partial_process checks it too, before reading any chain.
    EXPECT_INTERNAL_ERROR(block->partial_process(0, 1), mismatch);
    EXPECT_INTERNAL_ERROR(block->dump_expected_data(grid.dir.at("BBUS.img")), mismatch);
    EXPECT_EQ(block->get_number_of_frames(), 0u);

    // A length of 0 is no data, even with a pointer: nothing is made.
    grid.set(block, FBGEN_BLOCK_DATA_BBUS, Bytes(4, 0xFF), 0);
    EXPECT_TRUE(block->process(false));
    EXPECT_TRUE(block->partial_process(0, 1));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    // So is a null pointer of the right length.
    block->set_data(FBGEN_BLOCK_DATA_BBUS, nullptr, 32, nullptr);
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
}

TEST(VlBbusMgr, ChainZeroMustBeAVariant)
{
    const struct {
        std::function<void(SECTOR_DATA&)> change;
        // Size 10 is not among the variants {9}, and an empty list has no match for 9 either.
        // Segments of 4 and 5 bits do add up to 9, so they pass the load, and the rule of three is
        // checked only when variant 1 is built.
        const char* text;
    } cases[] = {
        {[](SECTOR_DATA& d) { d.chain_sizes = {10, 13}; }, "Variant size not found"},
        {[](SECTOR_DATA& d) { d.variants.clear(); }, "Variant size not found"},
        // A type-2 segment of variant 1 must be whole groups of three.
        {[](SECTOR_DATA& d) { d.segments = {4, 2, 0, 5, 1, 0}; }, "(seg_size % 3) == 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SECTOR_DATA data;
        c.change(data);
        GRID grid(data);
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        FBGEN_DBLOCK* block = grid.block("BBUS");
        // Chain 0 rounded up to bytes plus two bytes for the 13-bit chain. The length has to be
        // right, or the size mismatch would be reported before the variant lookup.
        const DWORD bits = 8 * ((data.chain_sizes[0] + 7) / 8 + 2);
        grid.set(block, FBGEN_BLOCK_DATA_BBUS, Bytes(bits / 8, 0xFF), bits);
        EXPECT_INTERNAL_ERROR(block->process(false), c.text);
        EXPECT_EQ(block->get_number_of_frames(), 0u);
        // The range leaves chain 0 out, yet its variant frames belong to every run, so the same
        // error must stop this one.
        EXPECT_INTERNAL_ERROR(block->partial_process(1, 1), c.text);
        EXPECT_EQ(block->get_number_of_frames(), 0u);
    }
}

TEST(VlBbusMgr, InitChecksTheConfiguration)
{
    // Each case spoils one aspect of a valid configuration, so the expected text names the check
    // that has to fire. All of them fail at load, before any block gets data.
    const struct {
        std::function<void(SECTOR_DATA&)> change;
        // With a 9-bit variant, segments 3, 5, 2 step from 8 to 10 and miss the variant's end.
        // Segments 3, 6, 2 end it exactly but leave 2 bits that belong to no variant, which is the
        // other error. An overwrite bit of 9 fails because a 9-bit chain ends at bit 8.
        const char* text;
    } cases[] = {
        {[](SECTOR_DATA& d) { d.segments = {3, 2, 0, 5, 1, 0, 2, 0, 0}; }, "NPCF incorrect bbus variant size"},
        {[](SECTOR_DATA& d) { d.segments = {3, 2, 0, 6, 1, 0, 2, 0, 0}; }, "NPCF incorrect bbus segment chain size"},
        {[](SECTOR_DATA& d) { d.variants = {9, 4}, d.segments = {9, 0, 0, 4, 3, 0, 1, 0, 0}; },
         "NPCF incorrect bbus segment chain size"},
        {[](SECTOR_DATA& d) { d.segments_width = 2, d.segments = {3, 2, 6, 1}; }, "arg_width == 3"},
        {[](SECTOR_DATA& d) { d.chain_sizes_arg = false; }, "arg != NULL"},
        {[](SECTOR_DATA& d) { d.chain_sizes_width = 1; }, "arg_width == m_total_frames"},
        {[](SECTOR_DATA& d) { d.columns = 2; }, "BBUS_CHAIN_SIZES has no row for sector 1,0"},
        {[](SECTOR_DATA& d) { d.rows = 2; }, "BBUS_CHAIN_SIZES has no row for sector 0,1"},
        {[](SECTOR_DATA& d) { d.overwrite = {0x00000009}; }, "(val & 0xFFFFF) < m_chain_sizes[0]"},
        {[](SECTOR_DATA& d) { d.overwrite_width = 2, d.overwrite = {1, 2}; }, "arg_width == 1"},
        {[](SECTOR_DATA& d) { d.bbus_header = false; },
         "m_bbus_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SECTOR_DATA data;
        c.change(data);
        GRID grid(data);
        EXPECT_INTERNAL_ERROR(grid.load(), c.text);
    }

    // Variants the rows do not reach get no entry; another sector's
    // overwrite bit may lie beyond this sector's chain 0.
    SECTOR_DATA data;
    // The segments 3 + 6 fill variant 9 and the 4 fills variant 4. Nothing is left for 7, which is
    // accepted at load.
    data.variants = {9, 4, 7};
    data.segments = {3, 2, 0, 6, 1, 0, 4, 3, 0};
    // The first value names bit 48 but is meant for another sector, so it is neither range-checked
    // nor kept. The second is bit 8, the highest a 9-bit chain allows.
    data.overwrite = {0x01000030, 0x00000008};
    GRID grid(data);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    auto* mgr = dynamic_cast<FBGEN_VL_BBUS_FRAME_MGR*>(grid.block("BBUS")->frame_mgr());
    DWORD first = 0, last = 0;
    // find() returns the first and last record of a variant, both included: 0 to 1 for size 9, and
    // record 2 alone for size 4.
    EXPECT_TRUE(mgr->variants().find(9, first, last));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 1u);
    EXPECT_TRUE(mgr->variants().find(4, first, last));
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(last, 2u);
    EXPECT_FALSE(mgr->variants().find(7, first, last));
    // A record holds the length in its low half and the type from bit 16 up; the third word of the
    // triple does not appear in it.
    EXPECT_EQ(mgr->variants().records(), (std::vector<DWORD>{3 | 2u << 16, 6 | 1u << 16, 4 | 3u << 16}));
    EXPECT_EQ(mgr->overwrite_bits(), std::vector<DWORD>{8});
    EXPECT_EQ(mgr->chain_sizes(), (std::vector<DWORD>{9, 13}));
}

TEST(VlBbusMgr, GoldenImageHasOneLinePerChain)
{
    SECTOR_DATA data;
    data.columns = 2;
    data.chain_sizes = {9, 13, 9, 13};
    GRID grid(data);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    grid.set(grid.block("BBUS", 1, 0), FBGEN_BLOCK_DATA_BBUS, {0x01, 0x01, 0x03, 0x80}, 32);
    const std::string out = grid.dir.at("golden");
    grid.gen->dump_expected_data(out);
    std::ifstream in(out + "/SECTOR_ARRAYX1Y0/BBUS.img");
    std::stringstream text;
    text << in.rdbuf();
    // Bits are written lowest first, the reverse of the frames, and each line covers the chain's
    // full bytes. Bytes 01 01 give 16 digits for a 9-bit chain, and the last 1 of the second line
    // is bit 15 of 03 80, beyond the 13-bit chain.
    EXPECT_EQ(text.str(), "1000000010000000\n1100000000000001\n");
    // The sector without user data writes nothing.
    EXPECT_FALSE(std::filesystem::exists(out + "/SECTOR_ARRAYX0Y0/BBUS.img"));
}

// ---- VL register scan -------------------------------------------------------------------

namespace {

Bytes pattern(DWORD size)
{
    Bytes bytes(size);
    // i * 7 alone repeats every 256 bytes, so all 4096-byte packets would look alike and a wrong
    // start would go unseen. The i / 251 term breaks this: byte 0 is 1, byte 4096 is 17.
    for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251 + 1);
    return bytes;
}

Bytes payload_of(const Bytes& frame, DWORD header = k_h) { return Bytes(frame.begin() + header, frame.end()); }

}  // namespace

TEST(VlRegscanMgr, ImageCutIntoCorePackets)
{
    // 80000 bits are 10000 bytes, or 2 * 4096 + 1808. One byte more leaves 1809, padded to 1812 to
    // keep whole words. 13 bits round up to 2 bytes and then to a 4-byte payload.
    const struct {
        DWORD bits;
        std::vector<DWORD> payloads;
        DWORD last_data;  // image bytes in the last frame
    } cases[] = {
        {80000, {4096, 4096, 1808}, 1808},
        {80008, {4096, 4096, 1812}, 1809},
        {8 * 4096, {4096}, 4096},
        {13, {4}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        GRID grid(SECTOR_DATA{});
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        FBGEN_DBLOCK* block = grid.block("REGSCAN");
        const Bytes image = pattern((c.bits + 7) / 8);
        grid.set(block, FBGEN_BLOCK_DATA_REGSCAN, image, c.bits);
        ASSERT_TRUE(block->process(false));
        ASSERT_EQ(block->get_number_of_frames(), c.payloads.size());
        for (DWORD a = 0; a < c.payloads.size(); ++a) {
            const Bytes frame = frame_of(*block, a);
            ASSERT_EQ(frame.size(), k_h + c.payloads[a]);
            const HEADERS h = HEADERS::of(frame);
            EXPECT_EQ(h.len, frame.size());
            EXPECT_EQ(h.x, 10u);
            EXPECT_EQ(h.y, 20u);
            EXPECT_EQ(h.op, 3u);
            // The CNT length counts 32-bit words where the CNOC length counts bytes, and both
            // include the headers: a full packet has 4112 bytes and 1028 words.
            EXPECT_EQ(h.cnt_len, frame.size() / 4);
            EXPECT_EQ(h.areg, 0u);
            // The offset is the same in every packet; it does not advance with the image.
            EXPECT_EQ(h.offset, 0x21000u);
            const bool last = a + 1 == c.payloads.size();
            const DWORD data = last ? c.last_data : 4096;
            Bytes expected(image.begin() + 4096 * a, image.begin() + 4096 * a + data);
            // Bits past the stated length must not reach the frame. For 13 bits the last byte
            // keeps its low 5 bits, mask 0x1F.
            if (last && c.bits % 8) expected.back() &= static_cast<BYTE>((1u << (c.bits % 8)) - 1);
            expected.resize(c.payloads[a], 0);
            EXPECT_EQ(payload_of(frame), expected);
        }
    }
}

TEST(VlRegscanMgr, MarkedWordsSendTheImageAsOneFrame)
{
    // Marked words take precedence over custom sizes: both passes must give the same single frame.
    for (bool host_sizes : {false, true}) {
        SCOPED_TRACE(host_sizes);
        GRID grid(SECTOR_DATA{});
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        grid.sector()->get_mgr_param()->marked_words = true;
        FBGEN_DBLOCK* block = grid.block("REGSCAN");
        DWORD sizes[] = {100, 200};
        if (host_sizes) block->set_custom_frame_sizes(sizes, 2);
        const Bytes image = pattern(11808);
        grid.set(block, FBGEN_BLOCK_DATA_REGSCAN, image, 8 * 11808);
        ASSERT_TRUE(block->process(false));
        ASSERT_EQ(block->get_number_of_frames(), 1u);
        const Bytes frame = frame_of(*block, 0);
        // The image is not cut at the 4096-byte core size. Two words follow it, so the payload is
        // 11816 bytes and the CNT length (16 + 11816) / 4 = 2958 words.
        ASSERT_EQ(frame.size(), k_h + 11808 + 8);
        const HEADERS h = HEADERS::of(frame);
        EXPECT_EQ(h.len, frame.size());
        EXPECT_EQ(h.op, 5u);
        EXPECT_EQ(h.areg, 4u);
        EXPECT_EQ(h.offset, 0u);
        EXPECT_EQ(h.cnt_len, (k_h + 11816) / 4);
        for (DWORD i = 0; i < 11808 / 4; ++i)
            ASSERT_EQ(fbgen_get_le32(&frame[k_h + 4 * i]), fbgen_get_le32(&image[4 * i]) | 0x80000000u) << i;
        // The first trailing word has the mark and no data; the second is all zero, without the
        // mark.
        EXPECT_EQ(fbgen_get_le32(&frame[k_h + 11808]), 0x80000000u);
        EXPECT_EQ(fbgen_get_le32(&frame[k_h + 11812]), 0u);
        // The host's custom sizes stay as it set them.
        EXPECT_EQ(block->is_custom(), host_sizes);
        if (host_sizes) {
            ASSERT_EQ(block->num_custom_frames(), 2u);
            EXPECT_EQ(block->custom_frame_sizes()[0], 100u);
            EXPECT_EQ(block->custom_frame_sizes()[1], 200u);
        }
    }
}

TEST(VlRegscanMgr, SizeChecksStopBeforeFramesAreCleared)
{
    GRID grid(SECTOR_DATA{});
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("REGSCAN");
    grid.set(block, FBGEN_BLOCK_DATA_REGSCAN, pattern(100), 800);
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 1u);

    // Marked words demand an image of exactly 11808 bytes. The frame from the run above must
    // survive the error, which shows that the check comes before the old frames are cleared.
    grid.sector()->get_mgr_param()->marked_words = true;
    EXPECT_INTERNAL_ERROR(block->process(false),
                          "Mismatch in user data size: regscan_user_size (100 bytes) != expected size (11808 bytes)");
    EXPECT_EQ(block->get_number_of_frames(), 1u);
    grid.sector()->get_mgr_param()->marked_words = false;

    // One byte over the 100 of the image. The sum of the whole list is checked, so even
    // partial_process(0, 0) fails although its own 60 bytes would fit.
    DWORD too_much[] = {60, 41};
    block->set_custom_frame_sizes(too_much, 2);
    EXPECT_INTERNAL_ERROR(
        block->process(false),
        "The custom frame sizes add up to 101 bytes, more than the 100 bytes of the register-scan image");
    EXPECT_INTERNAL_ERROR(
        block->partial_process(0, 0),
        "The custom frame sizes add up to 101 bytes, more than the 100 bytes of the register-scan image");
    EXPECT_EQ(block->get_number_of_frames(), 1u);
}

TEST(VlRegscanMgr, CoreFrameSizeMustBe4096WithoutCustomSizes)
{
    SECTOR_DATA data;
    data.core = 1024;
    GRID grid(data);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("REGSCAN");
    // No data: no check, no frame.
    EXPECT_TRUE(block->process(false));
    // Giving data is what triggers the check; the load accepted 1024 without complaint.
    grid.set(block, FBGEN_BLOCK_DATA_REGSCAN, pattern(2000), 16000);
    EXPECT_INTERNAL_ERROR(block->process(false),
                          "Mismatch in core frame size: m_core_frame_size (1024 bytes) != expected size (4096 bytes)");
    // Custom sizes replace the core size, so the check is skipped and one frame may carry 2000
    // bytes, more than the 1024 configured.
    DWORD sizes[] = {2000};
    block->set_custom_frame_sizes(sizes, 1);
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 1u);

    // Zero is refused at load already, unlike other sizes, which are judged only when a run has
    // data to cut.
    data.core = 0;
    GRID zero(data);
    EXPECT_INTERNAL_ERROR(zero.load(), "m_core_frame_size > 0");
}

TEST(VlRegscanMgr, CustomSizesFollowOneAnother)
{
    GRID grid(SECTOR_DATA{});
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = grid.block("REGSCAN");
    const Bytes image = pattern(64);
    grid.set(block, FBGEN_BLOCK_DATA_REGSCAN, image, 8 * 64);
    DWORD sizes[] = {12, 20, 8};  // the last 24 bytes are not sent
    block->set_custom_frame_sizes(sizes, 3);
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 3u);
    // Each frame starts where the one before it ended: at 0, 12 and 32. The 40 bytes sent may fall
    // short of the image's 64, but may not exceed it.
    DWORD start = 0;
    for (DWORD a = 0; a < 3; ++a) {
        const Bytes frame = frame_of(*block, a);
        EXPECT_EQ(HEADERS::of(frame).cnt_len, (k_h + sizes[a]) / 4);
        EXPECT_EQ(payload_of(frame), Bytes(image.begin() + start, image.begin() + start + sizes[a])) << a;
        start += sizes[a];
    }

    // A range reaching past the frames makes nothing; a range inside them
    // makes its frames; without outer headers the payload starts at 0.
    block->clear_frames();
    EXPECT_FALSE(block->partial_process(1, 3));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    grid.sector()->get_mgr_param()->no_packet_headers = 1;
    // Frame numbers start again at 0, but the data does not: the first frame made is custom frame
    // 1 and must skip the 12 bytes of frame 0.
    ASSERT_TRUE(block->partial_process(1, 2));
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    EXPECT_EQ(frame_of(*block, 0), Bytes(image.begin() + 12, image.begin() + 32));
    EXPECT_EQ(frame_of(*block, 1), Bytes(image.begin() + 32, image.begin() + 40));
}

TEST(VlRegscanMgr, InitNeedsTheOuterHeaders)
{
    GRID grid(SECTOR_DATA{});
    // Replaces the family file that the constructor wrote, before load() reads it. The core size
    // stays at a valid 4096, so the missing CNOC and CNT headers are the only thing left to fail.
    grid.dir.write("varlo_sector_family_npcf.ddb",
                   "family { family_type: \"VARLO_SECTOR\" config_width: 32\n"
                   "  block { type: \"REGSCAN\" kind: DYNAMIC frame_info { frame_type: \"VL_REGSCAN\" word: [0, 0, "
                   "4096] } } }\n");
    EXPECT_INTERNAL_ERROR(grid.load(), "m_cnt_blk != NULL && m_cnoc_blk != NULL");
}
