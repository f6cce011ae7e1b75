// The VL CSR, UIB CSR and HVIO BBUS managers over a data set written as
// files: a top family with the outer header blocks and two grids, IO_ARRAY
// (IO_CSR and HVIO_BBUS blocks in each IO sector) and UIB_ARRAY (a UIB_CSR
// block); the chain images, their packet frames, layouts, the auxiliary
// chain, channel maps, the HVIO frames and every configuration check.
//
// Header layouts (grid_fixture::header_blocks, C = T = 8, H = 16):
//   CNOC_HEADER SRC 0:8, LEN 8:12, MSG_TYPE 20:4, X 32:8, Y 40:8;
//   CNT_HEADER  WRITE_OP 0:4, LEN 4:12, AREG 16:8, OFFSET 32:24, RSVD 56:8.
// IO sector i sits at CNOC position (100 + i, 200 + i); the UIB sector at (100, 200).
#include "common/test_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_csr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hvio_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_uib_csr_frame_mgr.h"
#include "framewright/grid_fixture.h"
#include "framemgr/mgr_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <sstream>

namespace {

using Bytes = std::vector<BYTE>;
using mgr_fixture::USER_BITS;

// Outer headers of a frame in bytes: 8 of CNOC_HEADER followed by 8 of CNT_HEADER. The tests cut a
// frame at this offset to reach its payload.
constexpr DWORD k_h = 16;  // C + T

// What the data set holds; the defaults load.
struct SET {
    // When false, the header blocks are left out of the family, and loading then fails in both the
    // VL CSR and the HVIO manager, each with its own text.
    bool top_headers = true;
    // With hvio on, each column needs its own row in chain_sizes; two columns with the default
    // single row fail to load for sector 1,0.
    UINT io_columns = 1;
    // IO_CSR: CSR_OFFSETS (none when not given), frame information (3) and (7).
    bool io_csr = true;
    // The values serve as chain lengths in bits, not as positions: 40 and 8 make chains of 5 and 1
    // bytes, so 6 bytes of user data are expected. An empty optional leaves the parameter out of
    // the device file.
    std::optional<std::vector<UINT>> csr_offsets = std::vector<UINT>{40, 8};
    // Payload of one packet in 32-bit words, with the packet headers coming on top: 32 gives 128
    // bytes, 2 gives 8.
    UINT csr_words = 32;
    // 0 cuts one flat image into packets, 1 wraps each packet in a tag and inner headers, 2 makes
    // slices that each repeat the block header.
    UINT csr_layout = 0;
    // One flag per IO sector: {0, 1} makes the sector in column 1 the master. Once the list is
    // given, at least 2 CSR chains are required, even where the flag is 0.
    std::vector<UINT> aux_master;  // IOSSM_AUX_MASTER; empty: none
    // HVIO_BBUS: BBUS_CHAIN_SIZES of IO_ARRAY (one row per IO sector), frame words.
    bool hvio = true;
    bool chain_sizes_arg = true;
    // Rows of two values load; rows of one or three are refused.
    UINT chain_sizes_width = 2;
    // Each row holds the data bits to send, then further bits that count only in the expected
    // length: {100, 28} expects 128 bits and sends the first 100, rounded up to 13 bytes.
    std::vector<UINT> chain_sizes{200, 0};
    // 16 words are 64 bytes, the smallest size accepted: 16 for packet headers plus the 48-byte
    // prefix, which leaves frame 0 no room for data.
    UINT hvio_words = 16;
    // UIB_CSR: CSR_OFFSETS and CHANNEL_MAP (width, rows).
    bool uib = true;
    // Chain lengths in bits. Each chain starts on a byte boundary in the user data, so 33, 64 and
    // 8 take 40 + 64 + 8 = 112 bits.
    std::vector<UINT> uib_offsets{33, 64, 8};
    // One row per chain, holding the frame the chain goes to and its position there. Without a map
    // each chain gets a frame of its own.
    std::optional<std::pair<UINT, std::vector<UINT>>> channel_map;
};

// The data set written and loaded; user data handed to blocks lives here.
struct LOADED {
    // Writes every file and only then creates the generator, but does not load. Loading is a
    // separate call so that a test can expect an error from it.
    explicit LOADED(const SET& set)
    {
        NPCF_BUILDER f;
        f.family(NPCF_FAMILY_VARLO, 32);
        if (set.top_headers) grid_fixture::header_blocks(f);
        f.embedded_block(NPCF_BLOCK_IO_ARRAY);
        f.embedded_block(NPCF_BLOCK_UIB_ARRAY);
        NPCF_BUILDER d;
        // The grids must agree with the embedded blocks declared in the family above. Only the IO
        // grid varies in width; the UIB grid stays a single sector.
        const std::vector<grid_fixture::GRID> grids{
            grid_fixture::GRID{NPCF_BLOCK_IO_ARRAY, set.io_columns, 1, std::vector<UINT>(set.io_columns, 0)},
            grid_fixture::GRID{NPCF_BLOCK_UIB_ARRAY, 1, 1, {0}}};
        grid_fixture::top_device(d, NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, grids);
        if (!set.aux_master.empty()) d.parameter(NPCF_PARAMETER_IOSSM_AUX_MASTER, NPCF_BLOCK_IO_ARRAY, set.aux_master);
        if (set.chain_sizes_arg)
            d.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, NPCF_BLOCK_IO_ARRAY, set.chain_sizes_width, set.chain_sizes);
        family = dir.write("top_family.ddb", f);
        device = dir.write("top_device.ddb", d);

        NPCF_BUILDER io;
        io.family(NPCF_FAMILY_VARLO_IO, 32);
        // The third number is the core frame size in words and the seventh selects the layout; a
        // change to this list must keep those two positions.
        if (set.io_csr) io.dynamic_block(NPCF_BLOCK_IO_CSR, NPCF_FRAME_VL_CSR, {0, 0, set.csr_words, 0, 0, 0, set.csr_layout});
        if (set.hvio) io.dynamic_block(NPCF_BLOCK_HVIO_BBUS, NPCF_FRAME_VL_HVIO_BBUS, {0, 0, set.hvio_words});
        dir.write("varlo_io_family_npcf.ddb", io);
        NPCF_BUILDER io1;
        io1.device(NPCF_FAMILY_VARLO_IO, NPCF_DEVICE_VL_IO_1);
        // A device file has parameters and arguments: these two are not read.
        io1.parameter(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, NPCF_BLOCK_IO_CSR, {0});
        io1.uint_arg(NPCF_ARGUMENT_IP_SIZES, NPCF_BLOCK_IO_CSR, 1, {16});
        // With no value the parameter is absent altogether, which is a different case from a
        // parameter with an empty list.
        if (set.csr_offsets) io1.parameter(NPCF_PARAMETER_CSR_OFFSETS, NPCF_BLOCK_IO_CSR, *set.csr_offsets);
        dir.write("vl_io_1.ddb", io1);

        NPCF_BUILDER uib;
        uib.family(NPCF_FAMILY_VARLO_UIB, 32);
        if (set.uib) uib.dynamic_block(NPCF_BLOCK_UIB_CSR, NPCF_FRAME_VL_UIB_CSR);
        dir.write("varlo_uib_family_npcf.ddb", uib);
        NPCF_BUILDER uib1;
        uib1.device(NPCF_FAMILY_VARLO_UIB, NPCF_DEVICE_VL_AIB_1);
        uib1.parameter(NPCF_PARAMETER_CSR_OFFSETS, NPCF_BLOCK_UIB_CSR, set.uib_offsets);
        uib1.uint_arg(NPCF_ARGUMENT_IP_SIZES, NPCF_BLOCK_UIB_CSR, 1, {16});
        if (set.channel_map)
            uib1.uint_arg(NPCF_ARGUMENT_CHANNEL_MAP, NPCF_BLOCK_UIB_CSR, set.channel_map->first,
                          set.channel_map->second);
        dir.write("vl_uib_1.ddb", uib1);

        gen.reset(new FBGEN_GEN());
        gen->set_family_pcf(family);
        gen->set_device_pcf(device);
    }
    // Managers check their configuration during this call, so their init errors surface here and
    // not in the constructor. The accessors below are meant for use after it.
    FBGEN_ERROR_CODE load() { return gen->process_pcfs(false, false, false, nullptr, 0); }
    // Looks in row 0 only, which suffices because both grids are one row high. The result is null
    // when the grid is not found.
    FBGEN_GEN* sector(const char* grid, DWORD column = 0) const
    {
        auto* eblock = grid_fixture::eblock(*gen, grid);
        return eblock != nullptr ? grid_fixture::sector_gen(eblock->get_sector(column, 0)) : nullptr;
    }
    // Null stands for a missing sector, a missing block or a block that is not an FBGEN_DBLOCK.
    // Most tests use the result unchecked, since their data set declares the block.
    FBGEN_DBLOCK* block(const char* grid, const char* name, DWORD column = 0) const
    {
        FBGEN_GEN* s = sector(grid, column);
        return s != nullptr ? dynamic_cast<FBGEN_DBLOCK*>(s->get_block(name, false)) : nullptr;
    }
    FBGEN_DBLOCK* io_csr(DWORD column = 0) const { return block("IO_ARRAY", "IO_CSR", column); }
    FBGEN_DBLOCK* hvio(DWORD column = 0) const { return block("IO_ARRAY", "HVIO_BBUS", column); }
    FBGEN_DBLOCK* uib_csr() const { return block("UIB_ARRAY", "UIB_CSR"); }
    // Hands the bits to the block's CSR slot.
    void give(FBGEN_DBLOCK* block, USER_BITS bits)
    {
        // A std::list keeps its elements in place when more are added, so bits handed to one block
        // stay at the same address while others are given later. A vector could move them.
        held.push_back(std::move(bits));
        mgr_fixture::give(*block, FBGEN_BLOCK_DATA_CSR, held.back());
    }
    void headers(bool on) { gen->get_mgr_param()->no_packet_headers = on ? 0 : 1; }

    grid_fixture::GRID_DIR dir;
    std::string family, device;
    std::unique_ptr<FBGEN_GEN> gen;
    std::list<USER_BITS> held;
};

// Managers of a sector read the manager parameters of its generator.
void headers(LOADED& set, const char* grid, bool on)
{
    // The parameter is a negative flag, hence the swapped values. It has to be set on the sector's
    // generator; setting it on the top one would not reach these managers.
    set.sector(grid)->get_mgr_param()->no_packet_headers = on ? 0 : 1;
}

// Returns the bytes by value, so a frame can still be compared after clear_frames() has emptied
// the block.
Bytes frame_of(FBGEN_DBLOCK& block, DWORD index) { return mgr_fixture::view_frame(block, index).bytes; }

using mgr_fixture::bits_at;

// The outer headers of a frame.
struct HEADERS {
    // len counts bytes while cnt_len counts 32-bit words: a 96-byte frame has len 96 and cnt_len
    // 24.
    DWORD len, x, y, op, cnt_len, areg, offset;
    static HEADERS of(const Bytes& f)
    {
        // CNT_HEADER starts after the 64 bits of CNOC_HEADER, so its field positions are shifted
        // by 64: LEN at 4 is read at 68, AREG at 16 is read at 80 and OFFSET at 32 is read at 96.
        return {bits_at(f, 8, 12),  bits_at(f, 32, 8),  bits_at(f, 40, 8), bits_at(f, 64, 4),
                bits_at(f, 68, 12), bits_at(f, 80, 8), bits_at(f, 96, 24)};
    }
};

// Reads little-endian words from the range [from, to), clipped to the size of the data. One to
// three bytes left at the end are dropped, so tests that care about them check the size as well.
std::vector<DWORD> words_of(const Bytes& bytes, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    std::vector<DWORD> words;
    for (std::size_t i = from; i + 4 <= std::min(to, bytes.size()); i += 4) words.push_back(fbgen_get_le32(&bytes[i]));
    return words;
}

// from must not exceed the size, as the iterator arithmetic has no check; callers assert the frame
// size first or know it to be larger.
Bytes tail_of(const Bytes& bytes, std::size_t from) { return Bytes(bytes.begin() + from, bytes.end()); }

// Chains of the given sizes, each from a byte boundary, with the values (up to 64 bits each).
USER_BITS chains(const std::vector<DWORD>& sizes, const std::vector<std::uint64_t>& values)
{
    // Bytes go in low byte first. From byte 8 on a chain is filled with zeros, because shifting a
    // 64-bit value by 64 or more is undefined; a 96-bit chain therefore gets its last 4 bytes as
    // 0.
    USER_BITS u;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        for (DWORD b = 0; b < (sizes[i] + 7) / 8; ++b)
            u.bytes.push_back(static_cast<BYTE>(b < 8 ? values[i] >> (8 * b) : 0));
    // The length includes the padding of each chain: sizes 33, 64 and 8 give 112 bits and not 105,
    // which is the length the managers expect.
    u.bits = static_cast<DWORD>(8 * u.bytes.size());
    return u;
}

// A file that cannot be opened yields an empty string, so a golden image that was not written
// shows up as a failed comparison.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// ---- VL CSR -------------------------------------------------------------------------

TEST(VlCsrMgr, FlatImageHoldsEachChainReversedInASlot)
{
    LOADED set{SET{}};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = set.io_csr();
    auto* mgr = dynamic_cast<FBGEN_VL_CSR_FRAME_MGR*>(block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    // The slot is the longest chain rounded up to whole words: 40 bits are 5 bytes, which become
    // 8.
    EXPECT_EQ(mgr->max_frame_size(), 8u);
    EXPECT_EQ(mgr->core_frame_size(), 128u);
    EXPECT_EQ(mgr->aux_mode(), FBGEN_VL_CSR_FRAME_MGR::AUX_NONE);
    // Before any run this equals the number of chains. It does not foretell the number of packets,
    // which is 1 for the run below.
    EXPECT_EQ(block->get_number_of_potential_frames(), 2u);

    // Chain 0 (40 bits) = 0xAB_12345678, chain 1 (8 bits) = 0xC5.
    set.give(block, chains({40, 8}, {0xAB12345678ull, 0xC5}));
    ASSERT_TRUE(block->process(false));
    // The image takes 32 bytes of block header and two records of 16 + 8 bytes, 80 in all, which
    // fits one packet of 128.
    ASSERT_EQ(block->get_number_of_frames(), 1u);
    const Bytes frame = frame_of(*block, 0);
    ASSERT_EQ(frame.size(), k_h + 80);
    const HEADERS h = HEADERS::of(frame);
    EXPECT_EQ(h.len, frame.size());
    EXPECT_EQ(h.x, 100u);
    EXPECT_EQ(h.y, 200u);
    EXPECT_EQ(h.op, 4u);
    EXPECT_EQ(h.cnt_len, frame.size() / 4);
    EXPECT_EQ(h.areg, 0u);
    EXPECT_EQ(h.offset, 0u);
    // Each record carries its own length, 16 + 8 = 24, and the chain number. The chain's words
    // follow with the highest first, so 0xAB comes before 0x12345678, and chain 1, which needs one
    // word only, is led by a zero word to fill its slot.
    EXPECT_EQ(words_of(frame, k_h), (std::vector<DWORD>{80, 32, 0, 2, 0, 0, 0, 0,  // image block
                                                        24, 0, 0, 0, 0xAB, 0x12345678,  // chain 0
                                                        24, 1, 0, 0, 0, 0xC5}));  // chain 1

    // The golden image: the data chains, one line each.
    const std::string out = set.dir.at("golden");
    set.gen->dump_expected_data(out);
    // Unlike the frame, this text keeps the order of the user data, lowest bit first and without
    // slot padding: the first byte 0x78 reads 00011110, and 0xC5 reads 10100011.
    EXPECT_EQ(read_text(out + "/IO_ARRAYX0Y0/IO_CSR.img"), "0001111001101010001011000100100011010101\n10100011\n");

    // A core of 8 bytes cuts the same image into ten packets.
    SET small;
    // Two words are 8 bytes of payload, and 80 / 8 = 10. Packets may cut through headers and
    // records, since the image is built whole before it is split.
    small.csr_words = 2;
    LOADED cut{small};
    ASSERT_EQ(cut.load(), FBGEN_NO_ERROR);
    cut.give(cut.io_csr(), chains({40, 8}, {0xAB12345678ull, 0xC5}));
    ASSERT_TRUE(cut.io_csr()->process(false));
    ASSERT_EQ(cut.io_csr()->get_number_of_frames(), 10u);
    Bytes image;
    for (DWORD a = 0; a < 10; ++a) {
        const Bytes f = frame_of(*cut.io_csr(), a);
        ASSERT_EQ(f.size(), k_h + 8);
        // 16 bytes of headers and 8 of payload make 24 bytes, or 6 words.
        EXPECT_EQ(HEADERS::of(f).cnt_len, 6u);
        const Bytes payload = tail_of(f, k_h);
        image.insert(image.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(image, tail_of(frame, k_h));

    // The range of a partial run is not used: it makes the flat run again,
    // appended; without outer headers a frame is its payload.
    headers(cut, "IO_ARRAY", false);
    // The start lies beyond the end on purpose, to show that the range has no effect. The ten
    // frames of the first run stay, so the new ones begin at index 10.
    ASSERT_TRUE(cut.io_csr()->partial_process(7, 3));
    ASSERT_EQ(cut.io_csr()->get_number_of_frames(), 20u);
    EXPECT_EQ(frame_of(*cut.io_csr(), 10), Bytes(image.begin(), image.begin() + 8));

}

// Checks each packet from the outside in: outer headers, a 4-byte tag, inner headers, payload.
// Joined together, the payloads must begin with the same block header as in the flat layout.
TEST(VlCsrMgr, WrappedLayoutAddsTagInnerHeadersAndClosingFrame)
{
    SET s;
    s.csr_layout = 1;
    s.csr_words = 8;  // P = 32: the 80-byte image in packets of 32, 32 and 16
    LOADED set{s};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = set.io_csr();
    set.give(block, chains({40, 8}, {0xAB12345678ull, 0xC5}));
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 4u);
    Bytes image;
    const DWORD payloads[] = {32, 32, 16};
    for (DWORD a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        const DWORD c = payloads[a];
        const Bytes f = frame_of(*block, a);
        // The tag and the inner headers come on top of the payload size, so a packet with 32
        // payload bytes is 16 + 4 + 16 + 32 = 68 bytes long.
        ASSERT_EQ(f.size(), k_h + 4 + k_h + c);
        const HEADERS h = HEADERS::of(f);
        EXPECT_EQ(h.len, f.size());
        EXPECT_EQ(h.op, 4u);
        EXPECT_EQ(h.cnt_len, f.size() / 4);
        // The low byte numbers the packets from 1; above it stands the length of inner headers
        // plus payload in words, as bytes * 64 equals words * 256. For 32 payload bytes that is 48
        // * 64 = 0xC00, so the first tag is 0xC01; the last, with 16 bytes, is 0x803.
        EXPECT_EQ(fbgen_get_le32(&f[k_h]), (a + 1) | ((8 + c + 8) * 64 & 0xFFFFFF00u));
        const Bytes inner(f.begin() + k_h + 4, f.begin() + k_h + 4 + k_h);
        const HEADERS i = HEADERS::of(inner);
        EXPECT_EQ(words_of(inner, 0, 8), (std::vector<DWORD>{0, 0}));  // inner CNOC: all 0
        EXPECT_EQ(i.op, 6u);
        EXPECT_EQ(i.areg, 6u);
        // The inner length stays 0 although a payload follows; the length is found in the tag and
        // in the outer headers.
        EXPECT_EQ(i.cnt_len, 0u);
        const Bytes payload = tail_of(f, k_h + 4 + k_h);
        image.insert(image.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(words_of(image, 0, 16), (std::vector<DWORD>{80, 32, 0, 2}));
    // The closing frame is these 16 bytes alone, with no outer headers, tag or payload, although
    // packet headers are switched on.
    EXPECT_EQ(frame_of(*block, 3), (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(VlCsrMgr, SlicedLayoutAndTheAuxiliaryMaster)
{
    // Two IO sectors; the second is the auxiliary master. Chains of 96 and
    // 40 bits (slot 12), the auxiliary chain of 20 bits; P = 8: two slices
    // of 2 and 1 words per record.
    SET s;
    s.io_columns = 2;
    // HVIO_BBUS stays in the data set, so the second IO sector needs its row here or the load
    // would fail before the CSR checks.
    s.chain_sizes = {200, 0, 200, 0};
    s.csr_offsets = std::vector<UINT>{96, 40, 20};
    s.csr_words = 2;
    s.csr_layout = 2;
    s.aux_master = {0, 1};
    LOADED set{s};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    auto* plain = dynamic_cast<FBGEN_VL_CSR_FRAME_MGR*>(set.io_csr(0)->frame_mgr());
    auto* master = dynamic_cast<FBGEN_VL_CSR_FRAME_MGR*>(set.io_csr(1)->frame_mgr());
    EXPECT_EQ(plain->aux_mode(), FBGEN_VL_CSR_FRAME_MGR::AUX_NOT_MASTER);
    EXPECT_EQ(master->aux_mode(), FBGEN_VL_CSR_FRAME_MGR::AUX_MASTER);
    // 96 bits are 12 bytes, or 3 words per slot. With packets of 2 words this gives the uneven
    // slices that the test is after.
    EXPECT_EQ(master->max_frame_size(), 12u);
    // The auxiliary chain counts only in the master's data.
    EXPECT_EQ(plain->expected_user_bytes(), 17u);
    EXPECT_EQ(master->expected_user_bytes(), 20u);

    USER_BITS data = chains({96, 40, 20}, {0, 0x9988776655ull, 0xABCDE});
    // chains() can fill only the low 8 bytes of a chain from its value, so all 12 are set here,
    // with distinct bytes that make a wrong word order visible.
    for (DWORD i = 0; i < 12; ++i) data.bytes[i] = static_cast<BYTE>(0x10 + i);  // chain 0's words
    FBGEN_DBLOCK* block = set.io_csr(1);
    set.give(block, data);
    ASSERT_TRUE(block->process(false));
    // Two slices, then one frame for the auxiliary block.
    ASSERT_EQ(block->get_number_of_frames(), 3u);
    const Bytes slice0 = frame_of(*block, 0);
    // A slice repeats the 32-byte block header and has a record for each chain with that slice's
    // words: 32 + 2 * (16 + 8) = 80, the number in its first word. The next slice has one word per
    // record and so 72.
    ASSERT_EQ(slice0.size(), k_h + 32 + 2 * (16 + 8));
    EXPECT_EQ(HEADERS::of(slice0).x, 101u);
    EXPECT_EQ(words_of(slice0, k_h), (std::vector<DWORD>{80, 32, 0, 2, 0, 0, 0, 0,             //
                                                         24, 0, 0, 0, 0x1B1A1918, 0x17161514,  // chain 0's words 2, 1
                                                         24, 1, 0, 0, 0, 0x99}));              // chain 1: zero, word 1
    const Bytes slice1 = frame_of(*block, 1);
    ASSERT_EQ(slice1.size(), k_h + 32 + 2 * (16 + 4));
    EXPECT_EQ(words_of(slice1, k_h), (std::vector<DWORD>{72, 32, 0, 2, 0, 0, 0, 0,  //
                                                         20, 0, 0, 0, 0x13121110,   // chain 0's word 0
                                                         20, 1, 0, 0, 0x88776655}));
    // The auxiliary block, without packet headers.
    EXPECT_EQ(words_of(frame_of(*block, 2)), (std::vector<DWORD>{52, 32, 0, 1, 0, 0, 0, 0, 20, 32, 0, 0, 0xABCDE}));

    // A partial run makes the flat image, auxiliary block at its end.
    block->clear_frames();
    ASSERT_TRUE(block->partial_process(0, 0));
    Bytes image;
    for (const auto& f : mgr_fixture::view_frames(*block)) image.insert(image.end(), f.bytes.begin() + k_h, f.bytes.end());
    // Here the chains are not sliced, so each record has its full 12-byte slot. The first word of
    // the image is 88 and leaves out the 52 bytes of the auxiliary block that follows it.
    ASSERT_EQ(image.size(), 32 + 2 * (16 + 12) + 52u);
    EXPECT_EQ(words_of(image, 0, 16), (std::vector<DWORD>{88, 32, 0, 2}));
    EXPECT_EQ(words_of(image, 88), (std::vector<DWORD>{52, 32, 0, 1, 0, 0, 0, 0, 20, 32, 0, 0, 0xABCDE}));

    // The sector that is not the master leaves the last chain out of its
    // image and of its expected data.
    set.give(set.io_csr(0), data);
    EXPECT_INTERNAL_ERROR(
        set.io_csr(0)->process(false),
        "Mismatch in user data size: csr_user_size (20 bytes) != csr_pcf_size (17 bytes), where total chain size is 17 bytes");
    set.give(set.io_csr(0), chains({96, 40}, {0, 0x9988776655ull}));
    ASSERT_TRUE(set.io_csr(0)->process(false));
    // Two slices and no third frame, as the auxiliary block belongs to the master.
    ASSERT_EQ(set.io_csr(0)->get_number_of_frames(), 2u);
    EXPECT_EQ(words_of(frame_of(*set.io_csr(0), 1), k_h, k_h + 16), (std::vector<DWORD>{72, 32, 0, 2}));
}

TEST(VlCsrMgr, UserDataLength)
{
    LOADED set{SET{}};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = set.io_csr();
    const char* mismatch =
        "Mismatch in user data size: csr_user_size (5 bytes) != csr_pcf_size (6 bytes), where total chain size is 6 bytes";
    // 40 bits are 5 bytes, one short of the 6 that chains of 40 and 8 bits need.
    set.give(block, mgr_fixture::bits_set(40, {}));
    EXPECT_INTERNAL_ERROR(block->process(false), mismatch);
    // The flat run of a partial range checks it too, and so does the golden image.
    EXPECT_INTERNAL_ERROR(block->partial_process(0, 0), mismatch);
    EXPECT_INTERNAL_ERROR(block->dump_expected_data(set.dir.at("IO_CSR.img")), mismatch);
    // The length is checked before a frame is made, so the failed runs leave nothing behind.
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    // A length of 0 is no data, whatever the pointer.
    USER_BITS none = mgr_fixture::bits_set(48, {1});
    // Only the length is cleared; the bytes remain, so the block still gets data to point at.
    none.bits = 0;
    set.give(block, none);
    EXPECT_TRUE(block->process(false));
    EXPECT_TRUE(block->partial_process(0, 0));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
}

TEST(VlCsrMgr, InitChecksTheConfiguration)
{
    // Every case changes one thing in a data set that would load, and text is what the error
    // raised during load() must say.
    const struct {
        std::function<void(SET&)> change;
        const char* text;
    } cases[] = {
        {[](SET& s) { s.csr_offsets.reset(); }, "m_total_frames > 0"},
        {[](SET& s) { s.csr_words = 0; }, "m_core_frame_size > 0"},
        {[](SET& s) { s.csr_offsets = std::vector<UINT>{40}, s.aux_master = {1}; },
         "IOSSM_AUX_MASTER needs at least 2 CSR chains, found 1"},
        {[](SET& s) { s.csr_offsets = std::vector<UINT>{40}, s.aux_master = {0}; },
         "IOSSM_AUX_MASTER needs at least 2 CSR chains, found 1"},
        {[](SET& s) { s.top_headers = false; }, "m_cnt_blk != NULL && m_cnoc_blk != NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SET s;
        // Other blocks are left out so that the error can only come from the CSR manager. Without
        // top_headers the HVIO manager would fail as well, with a different text.
        s.hvio = false;
        s.uib = false;
        c.change(s);
        LOADED set{s};
        EXPECT_INTERNAL_ERROR(set.load(), c.text);
    }

    // Without chains, the wrapped and sliced layouts load unconfigured: no
    // data is expected.
    for (UINT layout : {1u, 2u}) {
        SCOPED_TRACE(layout);
        SET s;
        s.csr_offsets.reset();
        s.csr_layout = layout;
        // Zero words and no chains are each an error in the flat layout, as the cases above show;
        // these two layouts accept both at once.
        s.csr_words = 0;
        LOADED set{s};
        ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
        FBGEN_DBLOCK* block = set.io_csr();
        EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
        EXPECT_TRUE(block->process(false));
        // Having no data succeeds, but a single byte is already more than the 0 expected.
        set.give(block, mgr_fixture::bits_set(8, {}));
        EXPECT_INTERNAL_ERROR(
            block->process(false),
            "Mismatch in user data size: csr_user_size (1 bytes) != csr_pcf_size (0 bytes), where total chain size is 0 bytes");
    }
}

// ---- UIB CSR -------------------------------------------------------------------------

TEST(VlUibCsrMgr, OneFramePerChainWithoutAMap)
{
    LOADED set{SET{}};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = set.uib_csr();
    auto* mgr = dynamic_cast<FBGEN_VL_UIB_CSR_FRAME_MGR*>(block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->frame_map(), (std::vector<std::vector<DWORD>>{{0}, {1}, {2}}));
    // Slots are sized per frame and not over all chains: 33 bits need 5 bytes and get 8, 64 bits
    // get 8, and 8 bits get 4.
    EXPECT_EQ(mgr->slot_sizes(), (std::vector<DWORD>{8, 8, 4}));
    EXPECT_EQ(block->get_number_of_potential_frames(), 3u);
    EXPECT_EQ(mgr->expected_bits(112), 112u);

    // Chain 0 (33 bits): bit 32 and bit 0 set; chain 1 = 0x0102030405060708; chain 2 = 0x5A.
    set.give(block, chains({33, 64, 8}, {0x100000001ull, 0x0102030405060708ull, 0x5A}));
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 3u);
    const Bytes f0 = frame_of(*block, 0);
    ASSERT_EQ(f0.size(), k_h + 32 + 16 + 8);
    const HEADERS h = HEADERS::of(f0);
    EXPECT_EQ(h.len, f0.size());
    EXPECT_EQ(h.x, 100u);
    EXPECT_EQ(h.y, 200u);
    EXPECT_EQ(h.op, 6u);
    EXPECT_EQ(h.cnt_len, f0.size() / 4);
    EXPECT_EQ(h.areg, 6u);
    // 56 is the block header of 32 plus a record of 16 + 8. The high word comes first, so the
    // first 1 is bit 32 of the chain and the second is bit 0.
    EXPECT_EQ(words_of(f0, k_h), (std::vector<DWORD>{56, 32, 0, 1, 0, 0, 0, 0, 24, 0, 0, 0, 1, 1}));
    // The second word of the record is 0 although this is chain 1: it gives the position inside
    // the frame, not the chain's number.
    EXPECT_EQ(words_of(frame_of(*block, 1), k_h + 32), (std::vector<DWORD>{24, 0, 0, 0, 0x01020304, 0x05060708}));
    EXPECT_EQ(words_of(frame_of(*block, 2), k_h), (std::vector<DWORD>{52, 32, 0, 1, 0, 0, 0, 0, 20, 0, 0, 0, 0x5A}));

    // The end of a partial range is exclusive; beyond the map nothing is made.
    block->clear_frames();
    // An empty range succeeds without making a frame.
    ASSERT_TRUE(block->partial_process(1, 1));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    ASSERT_TRUE(block->partial_process(0, 2));
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    EXPECT_EQ(frame_of(*block, 0), f0);
    // The end is checked against the 3 frames of the map before anything is made, so frame 2,
    // which does exist, is not added either.
    EXPECT_FALSE(block->partial_process(2, 4));
    EXPECT_EQ(block->get_number_of_frames(), 2u);
    headers(set, "UIB_ARRAY", false);
    ASSERT_TRUE(block->partial_process(2, 3));
    EXPECT_EQ(words_of(frame_of(*block, 2)), (std::vector<DWORD>{52, 32, 0, 1, 0, 0, 0, 0, 20, 0, 0, 0, 0x5A}));

    // The expected length and its text.
    set.give(block, mgr_fixture::bits_set(104, {}));
    EXPECT_INTERNAL_ERROR(block->process(false),
                          "UIB bbus or csr data size (104 bits) doesn't mach the expected size is 40 bits");
    set.give(block, mgr_fixture::bits_set(120, {}));
    EXPECT_INTERNAL_ERROR(block->process(false),
                          "UIB bbus or csr data size (120 bits) doesn't mach the expected size is 112 bits");
}

TEST(VlUibCsrMgr, ChannelMapGroupsChainsAndTheLastTwoMayBeMissing)
{
    // Chains 0 and 1 into frame 0, chain 2 into frame 1, chain 3 into frame 2.
    SET s;
    s.uib_offsets = {8, 16, 8, 8};
    // The pairs are read in chain order: chain 0 to (0, 0), chain 1 to (0, 1), chain 2 to (1, 0)
    // and chain 3 to (2, 0).
    s.channel_map = {{2, {0, 0, 0, 1, 1, 0, 2, 0}}};
    LOADED set{s};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = set.uib_csr();
    auto* mgr = dynamic_cast<FBGEN_VL_UIB_CSR_FRAME_MGR*>(block->frame_mgr());
    EXPECT_EQ(mgr->frame_map(), (std::vector<std::vector<DWORD>>{{0, 1}, {2}, {3}}));

    // The data stops after chain 1.
    set.give(block, chains({8, 16}, {0xA1, 0xB2C3}));
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 3u);
    // Both chains fit one word, so each record is 16 + 4 = 20 bytes and the block is 32 + 2 * 20 =
    // 72.
    EXPECT_EQ(words_of(frame_of(*block, 0), k_h),
              (std::vector<DWORD>{72, 32, 0, 2, 0, 0, 0, 0, 20, 0, 0, 0, 0xA1, 20, 1, 0, 0, 0xB2C3}));
    // Frames without data are still made, with a zero word in the place of the chain.
    for (DWORD f : {1u, 2u})
        EXPECT_EQ(words_of(frame_of(*block, f), k_h), (std::vector<DWORD>{52, 32, 0, 1, 0, 0, 0, 0, 20, 0, 0, 0, 0}))
            << f;
    // Its golden image writes the missing chains as zeros.
    const std::string out = set.dir.at("golden");
    set.gen->dump_expected_data(out);
    EXPECT_EQ(read_text(out + "/UIB_ARRAYX0Y0/UIB_CSR.img"),
              "10000101\n1100001101001101\n00000000\n00000000\n");
}

// These cases use partial_process to reach the check made for each frame: a chain without data is
// accepted only if there are more than two frames and its frame is one of the last two.
TEST(VlUibCsrMgr, ChainsBeyondTheDataOnlyInTheLastTwoFrames)
{
    {
        // Two frames: no frame may carry a missing chain.
        SET s;
        s.uib_offsets = {8, 8};
        LOADED set{s};
        ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
        set.give(set.uib_csr(), mgr_fixture::bits_set(8, {0}));
        EXPECT_INTERNAL_ERROR(set.uib_csr()->partial_process(0, 2), "m_num_frames > 2");
        // Frame 0 has its data, yet it is not kept either once the run fails on frame 1.
        EXPECT_EQ(set.uib_csr()->get_number_of_frames(), 0u);
    }
    {
        // Four frames: chain 1 is missing but frame 1 is not one of the last two.
        SET s;
        s.uib_offsets = {8, 8, 8, 8};
        LOADED set{s};
        ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
        set.give(set.uib_csr(), mgr_fixture::bits_set(8, {0}));
        // With four frames the last two are 2 and 3. Chain 1 sits in frame 1, and 1 >= 4 - 2 does
        // not hold.
        EXPECT_INTERNAL_ERROR(set.uib_csr()->partial_process(0, 4), "frame_no >= m_num_frames - 2");
        EXPECT_EQ(set.uib_csr()->get_number_of_frames(), 0u);
        // The same short data passes when the range stops before the first missing chain, since
        // only frames in the range are looked at.
        ASSERT_TRUE(set.uib_csr()->partial_process(0, 1));
        EXPECT_EQ(set.uib_csr()->get_number_of_frames(), 1u);
    }
}

// Unlike the other configuration checks, a bad map does not stop the load: one report is recorded
// and the manager falls back to one frame per chain.
TEST(VlUibCsrMgr, ABadChannelMapIsReportedAndReplaced)
{
    const struct {
        // With three chains a map needs three rows of two, and both numbers of a row must be below
        // 3: frame 5 and position 3 are out of range, while position 2 is the highest allowed.
        std::pair<UINT, std::vector<UINT>> map;
        const char* report;  // null: accepted
        // In the accepted map chain 1 goes to frame 0 at position 2, which leaves positions 0 and
        // 1 unfilled; they read 0, hence {0, 0, 1}.
        std::vector<std::vector<DWORD>> frames;
    } cases[] = {
        {{3, {0, 0, 0, 1, 0, 0, 2, 0, 0}}, "arg_width == 2 && arg_list.size() == m_num_chains", {{0}, {1}, {2}}},
        {{2, {0, 0, 1, 0}}, "arg_width == 2 && arg_list.size() == m_num_chains", {{0}, {1}, {2}}},
        {{2, {0, 0, 5, 0, 1, 0}}, "CHANNEL_MAP row 1 out of range: frame 5, position 0, chains 3", {{0}, {1}, {2}}},
        {{2, {0, 0, 0, 1, 1, 3}}, "CHANNEL_MAP row 2 out of range: frame 1, position 3, chains 3", {{0}, {1}, {2}}},
        // A gap in a valid map holds chain 0.
        {{2, {1, 0, 0, 2, 1, 1}}, nullptr, {{0, 0, 1}, {0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report ? c.report : "accepted");
        SET s;
        s.channel_map = c.map;
        LOADED set{s};
        // Reports pile up over the cases, so they are cleared just before the load whose reports
        // are counted.
        msg_clear_recorded();
        ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
        const auto reports = MSG_INTERNAL_ERROR::reports();
        if (c.report) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].text, c.report);
        } else {
            EXPECT_TRUE(reports.empty());
        }
        auto* mgr = dynamic_cast<FBGEN_VL_UIB_CSR_FRAME_MGR*>(set.uib_csr()->frame_mgr());
        EXPECT_EQ(mgr->frame_map(), c.frames);
    }

    SET none;
    // With no chains there is nothing to fall back to, so here the load does fail.
    none.uib_offsets = {};
    LOADED set{none};
    EXPECT_INTERNAL_ERROR(set.load(), "m_num_frames > 0");
}

// ---- HVIO BBUS ------------------------------------------------------------------------

namespace {

// The first `bytes` bytes of the data, bit-reversed as a whole.
Bytes reversed(const USER_BITS& data, DWORD bytes)
{
    // Bit k of the result is bit 8 * bytes - 1 - k of the data, so the last byte comes first and
    // is itself mirrored: a single byte 0x01 becomes 0x80. The data must hold at least that many
    // bytes.
    Bytes out(bytes, 0);
    for (DWORD k = 0; k < 8 * bytes; ++k)
        if (data.bytes[(8 * bytes - 1 - k) / 8] >> ((8 * bytes - 1 - k) % 8) & 1) out[k / 8] |= BYTE(1u << (k % 8));
    return out;
}

}  // namespace

TEST(VlHvioBbusMgr, FrameZeroCarriesThePrefixAndTheDataGoesOutReversedFromItsEnd)
{
    // S is the frame size less 16 bytes of packet headers: 64 - 16 = 48 and 128 - 16 = 112. Frame
    // 0 gives up another 48 to the prefix. 800 bits are 100 bytes, of which 64 go into frame 0 and
    // 36 into the next; 200 bits are 25 bytes, padded to 28.
    const struct {
        UINT words;  // P / 4
        UINT data_bits;
        std::vector<DWORD> payloads;  // frame 0's after its 48-byte prefix
    } cases[] = {
        {16, 200, {0, 28}},   // S = 48: frame 0 holds only the prefix
        {32, 800, {64, 36}},  // S = 112
        {32, 512, {64}},      // the data fills frame 0 exactly
        {32, 8, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_bits);
        SET s;
        s.hvio_words = c.words;
        s.chain_sizes = {c.data_bits, 0};
        LOADED set{s};
        ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
        FBGEN_DBLOCK* block = set.hvio();
        // The count is known only after a run, because it depends on the data; the same call below
        // then returns the number of frames made.
        EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
        const USER_BITS data = mgr_fixture::bits_pattern(7, c.data_bits);
        set.give(block, data);
        msg_clear_recorded();
        ASSERT_TRUE(block->process(false));
        ASSERT_EQ(block->get_number_of_frames(), c.payloads.size());
        EXPECT_EQ(block->get_number_of_potential_frames(), c.payloads.size());
        const DWORD d = (c.data_bits + 7) / 8;
        // Sent bytes are rounded up to whole words, and the prefix states this padded size: for 25
        // bytes d4 is 28, so its lengths are 28 + 48 = 76 and 28 + 16 = 44.
        const DWORD d4 = (d + 3) / 4 * 4;
        const Bytes f0 = frame_of(*block, 0);
        // The frames hold no packet headers, although room for them is taken off the frame size.
        ASSERT_EQ(f0.size(), 48 + c.payloads[0]);
        EXPECT_EQ(words_of(f0, 0, 48), (std::vector<DWORD>{d4 + 48, 32, 0, 1, 0, 0, 0, 0, d4 + 16, 0, 0, 0}));
        Bytes stream = tail_of(f0, 48);
        for (DWORD j = 1; j < c.payloads.size(); ++j) {
            const Bytes f = frame_of(*block, j);
            EXPECT_EQ(f.size(), c.payloads[j]);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        Bytes expected = reversed(data, d);
        // The padding comes after the reversed data, so the last one to three bytes of the stream
        // may be zeros that are not part of the data.
        expected.resize(stream.size(), 0);
        EXPECT_EQ(stream, expected) << mgr_fixture::hex(stream);
        bool said = false;
        // The debug record was cleared before the run, so a line left by an earlier case with the
        // same number of frames cannot satisfy this.
        for (const auto& line : msg_recorded_debug())
            said |= line.level == 2 &&
                    line.text == "Total number of HVIO BBUS frames generated : " + std::to_string(c.payloads.size());
        EXPECT_TRUE(said);
    }
}

TEST(VlHvioBbusMgr, TheFurtherBitsCountOnlyInTheExpectedLength)
{
    SET s;
    s.chain_sizes = {100, 28};
    LOADED set{s};
    ASSERT_EQ(set.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* block = set.hvio();
    auto* mgr = dynamic_cast<FBGEN_VL_HVIO_BBUS_FRAME_MGR*>(block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->expected_bits(), 128u);
    EXPECT_EQ(mgr->data_bits(), 100u);
    EXPECT_EQ(mgr->frame_size(), 64u);
    EXPECT_EQ(mgr->header_size(), k_h);

    const USER_BITS data = mgr_fixture::bits_pattern(3, 128);
    set.give(block, data);
    ASSERT_TRUE(block->process(false));
    // The frame size of 64 leaves frame 0 with only its prefix, so all of the data is in frame 1.
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    Bytes expected = reversed(data, 13);  // 13 bytes sent, then zeros up to 16
    expected.resize(16, 0);
    EXPECT_EQ(frame_of(*block, 1), expected);
    // The range is not used: a partial run makes every frame again.
    ASSERT_TRUE(block->partial_process(5, 1));
    EXPECT_EQ(block->get_number_of_frames(), 4u);

    // 100 bits would be enough for what is sent, but the length is checked against all 128 bits,
    // 16 bytes against 13.
    set.give(block, mgr_fixture::bits_pattern(3, 100));
    EXPECT_INTERNAL_ERROR(block->process(false),
                          "Mismatch in user data size: csr_user_size (13 bytes) != csr_pcf_size (16 bytes)");
    EXPECT_INTERNAL_ERROR(block->partial_process(0, 0),
                          "Mismatch in user data size: csr_user_size (13 bytes) != csr_pcf_size (16 bytes)");
    // Still the frames of the two good runs; the failed ones added none.
    EXPECT_EQ(block->get_number_of_frames(), 4u);
}

TEST(VlHvioBbusMgr, InitChecksTheConfiguration)
{
    // 15 words are 60 bytes, just below the 64 that headers and prefix need, so that case marks
    // the lower limit of the frame size.
    const struct {
        std::function<void(SET&)> change;
        const char* text;
    } cases[] = {
        {[](SET& s) { s.chain_sizes_width = 3, s.chain_sizes = {1, 2, 3}; }, "arg_width == 1"},
        {[](SET& s) { s.chain_sizes_width = 1, s.chain_sizes = {200}; }, "arg_width == 1"},
        {[](SET& s) { s.chain_sizes_arg = false; }, "arg != nullptr"},
        {[](SET& s) { s.io_columns = 2; }, "BBUS_CHAIN_SIZES has no row for sector 1,0"},
        {[](SET& s) { s.top_headers = false; }, "m_cnt_blk != nullptr && m_cnoc_blk != nullptr"},
        {[](SET& s) { s.hvio_words = 15; },
         "HVIO BBUS frame size (60 bytes) must hold the packet headers (16 bytes) and the 48-byte prefix and fit 32 "
         "bits"},
        {[](SET& s) { s.hvio_words = 0; },
         "HVIO BBUS frame size (0 bytes) must hold the packet headers (16 bytes) and the 48-byte prefix and fit 32 "
         "bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SET s;
        // With the CSR and UIB blocks gone, an error during load comes from the HVIO manager. This
        // matters for top_headers, where the CSR manager has a check of its own.
        s.io_csr = false;
        s.uib = false;
        c.change(s);
        LOADED set{s};
        EXPECT_INTERNAL_ERROR(set.load(), c.text);
    }
}

// ---- the Varlo sample ------------------------------------------------------------------

TEST(VlCsrMgr, TheVarloSampleHasTheIoAndUibBlocks)
{
    // Uses the sample files in place of a written data set, to show that the three managers also
    // load and run together on a full device description.
    auto gen = std::make_unique<FBGEN_GEN>();
    gen->set_family_pcf(FW_SAMPLES_DIR "/pcf/varlo/varlo_family_npcf");
    gen->set_device_pcf(FW_SAMPLES_DIR "/pcf/varlo/vl5_npcf");
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_VL5), FBGEN_NO_ERROR);
    FBGEN_GEN* io = grid_fixture::sector_gen(grid_fixture::eblock(*gen, "IO_ARRAY")->get_sector(0, 0));
    FBGEN_GEN* uib = grid_fixture::sector_gen(grid_fixture::eblock(*gen, "UIB_ARRAY")->get_sector(0, 0));
    ASSERT_NE(io, nullptr);
    ASSERT_NE(uib, nullptr);
    auto* io_csr = dynamic_cast<FBGEN_DBLOCK*>(io->get_block("IO_CSR", false));
    auto* hvio = dynamic_cast<FBGEN_DBLOCK*>(io->get_block("HVIO_BBUS", false));
    auto* uib_csr = dynamic_cast<FBGEN_DBLOCK*>(uib->get_block("UIB_CSR", false));
    ASSERT_NE(io_csr, nullptr);
    ASSERT_NE(hvio, nullptr);
    ASSERT_NE(uib_csr, nullptr);
    EXPECT_EQ(io_csr->frame_type(), NPCF_FRAME_VL_CSR);
    EXPECT_EQ(hvio->frame_type(), NPCF_FRAME_VL_HVIO_BBUS);
    EXPECT_EQ(uib_csr->frame_type(), NPCF_FRAME_VL_UIB_CSR);
    auto* csr = dynamic_cast<FBGEN_VL_CSR_FRAME_MGR*>(io_csr->frame_mgr());
    ASSERT_NE(csr, nullptr);
    EXPECT_EQ(csr->aux_mode(), FBGEN_VL_CSR_FRAME_MGR::AUX_MASTER);
    EXPECT_EQ(csr->expected_user_bytes(), 19u);
    auto* bus = dynamic_cast<FBGEN_VL_HVIO_BBUS_FRAME_MGR*>(hvio->frame_mgr());
    ASSERT_NE(bus, nullptr);
    // 624 bits are 78 bytes of user data for the sector at 0,0.
    EXPECT_EQ(bus->expected_bits(), 624u);
    auto* map = dynamic_cast<FBGEN_VL_UIB_CSR_FRAME_MGR*>(uib_csr->frame_mgr());
    ASSERT_NE(map, nullptr);
    // The sample brings its own channel map, which puts five chains into three frames; the
    // fallback would have made five frames.
    EXPECT_EQ(map->frame_map(), (std::vector<std::vector<DWORD>>{{0, 1}, {2}, {3, 4}}));
    // No user data has been handed over at this point, so this covers a run over all blocks
    // without data.
    EXPECT_TRUE(gen->do_all_blocks());
}
