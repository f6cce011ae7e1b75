// The VL CRAM and VL ERAM managers over a sector grid loaded from text
// files: the frames of each mode (LSM packets, plain, two-bit and four-bit
// S4 with S2 refinement; ERAM packets with their headers and spare rows),
// the frame ranges, the golden images with the bit-swap list, the 2D
// engine's attachment and the configuration checks.
//
// Header layouts of the fixture (C = T = 8, E = 8):
//   CNOC_HEADER SRC 0:4, LEN 4:16, MSG_TYPE 20:4, X 32:8, Y 40:8;
//   CNT_HEADER  WRITE_OP 0:4, LEN 4:16, AREG 20:4, RSVD 24:8, OFFSET 32:32;
//   ERAM_HEADER ADDR 0:24, CMD 24:8, SIZE 32:24, RESERVED 56:8.
// Sector i of the grid sits at CNOC position (10 + i, 20 + i).
#include "common/test_support.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "framewright/framemgr/fbgen_vl_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_eram_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <list>
#include <numeric>
#include <sstream>

namespace {

using Bytes = std::vector<BYTE>;

// Joins with ", " by testing whether text is still empty, so {1, 2} gives "[1, 2]" and an empty
// vector gives "[]". The empty form is needed by ERAM_SPARE_ROWS, which the default data writes
// without values.
std::string list_text(const std::vector<UINT>& values)
{
    std::string text;
    for (UINT v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "[" + text + "]";
}

// index is the first bit of the field within its header and size its width in bits. The tests read
// headers back with bits_at, so a position changed here must also change in their offsets. The
// text ends in a newline because header_block puts the closing brace straight after it.
std::string field(const char* type, UINT index, UINT size)
{
    return "      field { type: \"" + std::string(type) + "\" index: " + std::to_string(index) +
           " size: " + std::to_string(size) + " }\n";
}

// The block length of 2 counts 32-bit words and the dyn_data size of 64 counts bits, so both give
// the same 8 bytes. A header of another size needs both numbers changed, and also the byte offsets
// the packet tests use.
std::string header_block(const char* type, const std::string& fields)
{
    return "  block { type: \"" + std::string(type) + "\" kind: STATIC length: 2\n    dyn_data { type: \"" + type +
           "\" size: 64\n" + fields + "    }\n  }\n";
}

// width is the number of values in one entry, not the total: CNOC_ADDRESSES has width 4, so a grid
// of two sectors passes 8 values. bytes marks the elements as U8, which the fixture does for
// DRA_S4_INFO.
std::string arg(const char* type, const char* block, UINT width, const std::vector<UINT>& data, bool bytes = false)
{
    return "  argument { type: \"" + std::string(type) + "\" block_type: \"" + block +
           "\" width: " + std::to_string(width) + (bytes ? " element: U8" : "") + " data: " + list_text(data) +
           " }\n";
}

// Unlike arg, a parameter has no width or element type; its values form one flat list.
std::string param(const char* type, const char* block, const std::vector<UINT>& values)
{
    return "  parameter { type: \"" + std::string(type) + "\" block_type: \"" + block + "\" values: " +
           list_text(values) + " }\n";
}

std::vector<UINT> identity(UINT n)
{
    std::vector<UINT> v(n);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

// What the fixture's files hold.
struct SECTOR_DATA {
    UINT columns = 1;
    UINT rows = 1;
    // Reaches the manager through the top device file and matters when s4_mode is 1, see
    // FourBitDefaultFollowsTheTopDeviceType.
    std::string top_type = "VL5";  // the top-level device type the sectors are given
    // CRAM
    UINT cram_rows = 3;
    // For plain and LSM frames this must equal the sum of dras, here 32 + 32. ChecksStopTheRun
    // breaks that with 96 columns over the same DRAs and gets an out-of-range write.
    UINT cram_cols = 64;
    std::vector<UINT> dras{32, 32};
    // Pairs of first and last row, both included: {2, 2} is one spare row and {2, 4} would be
    // three.
    std::vector<UINT> cram_spare;   // CRAM_SPARE_ROWS (width 2); empty: none
    std::vector<UINT> rbf_to_sof;   // empty: identity
    // The tests that reach four-bit S4 set this, as the identity maps above do not bring the
    // _REV32 pair with them.
    bool rev32 = false;             // the _REV32 pair (identity)
    std::vector<UINT> swaps;        // CRAM_BIT_SWAP_IDX (width 2: bit, type)
    std::vector<UINT> mask;         // S4_4BIT_MASK
    // When S4 frames are made it must hold as many bytes as there are image frames, so a test that
    // changes cram_rows has to change this too.
    std::vector<UINT> dra_s4_info;  // DRA_S4_INFO, a byte per frame
    // Raw text placed just before the device's closing brace; one entry per image frame, in frame
    // order.
    std::string s4_frames;          // s4_frame entries of the sector device
    // 1 selects the LSM or plain frames, depending on no_packet_headers. 0 leads to the S4 frames
    // and is refused while packet headers are on.
    UINT frame_mode = 0;            // FRAME_INFO word 6
    // False leaves BROW_FRAME_SIZE out altogether, which process answers with an "arg_size > 0"
    // error.
    bool brow = true;
    UINT brow_frames = 1;           // BROW_FRAME_SIZE
    std::vector<UINT> engine_ips;   // with IPs, the 2D engine's arguments (BROW_SIZE = CRAM frames)
    // ERAM
    UINT eram_rows = 16;
    UINT eram_cols = 32;
    UINT rows_per_block = 4;
    UINT cols_per_block = 8;
    // The second value enters the block address when layout_variant is 1, see
    // AddressUnderLayoutVariantOne.
    std::vector<UINT> dras_eram{0, 16};
    std::vector<UINT> eram_spare;  // ERAM_SPARE_ROWS (width 2)
    // Not the same as an empty eram_spare: an empty list still writes the argument with width 2,
    // while false leaves the argument out and makes load fail.
    bool eram_spare_arg = true;

    std::string top_device() const
    {
        std::string text = "device { family_type: \"VARLO\" device_type: \"" + top_type + "\"\n";
        text += param("ARRAY_COUNT", "SECTOR_ARRAY", {columns, rows});
        std::vector<UINT> types, cnoc;
        for (UINT i = 0; i < columns * rows; ++i) {
            types.push_back(1);
            // Four words per sector, matching the width of 4 below. Sector 1 gets 11, 21, 0x200
            // and 1, so no two sectors share a position and a packet with the wrong address shows
            // up.
            for (UINT w : {10 + i, 20 + i, 0x100 * (i + 1), i}) cnoc.push_back(w);
        }
        text += param("ARRAY_TYPE", "SECTOR_ARRAY", types);
        text += arg("CNOC_ADDRESSES", "SECTOR_ARRAY", 4, cnoc);
        return text + "}\n";
    }
    std::string sector_family() const
    {
        std::string text = "family { family_type: \"VARLO_SECTOR\" config_width: 32\n";
        text += header_block("CNOC_HEADER", field("CNOC_HDR_SRC", 0, 4) + field("CNOC_HDR_LEN", 4, 16) +
                                                field("CNOC_HDR_MSG_TYPE", 20, 4) + field("CNOC_HDR_X", 32, 8) +
                                                field("CNOC_HDR_Y", 40, 8));
        text += header_block("CNT_HEADER", field("CNT_HDR_WRITE_OP", 0, 4) + field("CNT_HDR_LEN", 4, 16) +
                                               field("CNT_HDR_AREG", 20, 4) + field("CNT_HDR_RSVD", 24, 8) +
                                               field("CNT_HDR_OFFSET", 32, 32));
        text += header_block("ERAM_HEADER", field("ERAM_HDR_ADDR", 0, 24) + field("ERAM_HDR_CMD", 24, 8) +
                                                field("ERAM_HDR_SIZE", 32, 24) + field("ERAM_HDR_RESERVED", 56, 8));
        // frame_mode goes into the seventh entry, which is word 6 counted from 0. The six zeros
        // before it hold that position.
        text += "  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"VL_CRAM\" word: [0, 0, 0, 0, 0, "
                "0, " +
                std::to_string(frame_mode) + "] } }\n";
        text += "  block { type: \"ERAM\" kind: DYNAMIC frame_info { frame_type: \"VL_ERAM\" } }\n";
        return text + "}\n";
    }
    std::string sector_device() const
    {
        std::string text = "device { family_type: \"VARLO_SECTOR\" device_type: \"VL_SECTOR_CL\"\n";
        text += param("CRAM_FRAME_COUNT", "CRAM", {cram_rows});
        text += param("CRAM_BIT_COUNT", "CRAM", {cram_cols});
        text += param("DRAS", "CRAM", dras);
        // Number of spare rows over all ranges, ends included. With 3 rows and the range {2, 2} it
        // is 2 - 2 + 1 = 1, so the bitstream map below gets 3 - 1 = 2 entries and the block makes
        // 2 frames.
        UINT spare = 0;
        // Comparing i + 1 with the size keeps an empty list, or a last value without a partner,
        // from being read past its end.
        for (std::size_t i = 0; i + 1 < cram_spare.size(); i += 2) spare += cram_spare[i + 1] - cram_spare[i] + 1;
        if (!cram_spare.empty()) text += arg("CRAM_SPARE_ROWS", "CRAM", 2, cram_spare);
        // Bitstream frame b is image frame b (the spare rows are the last).
        text += arg("CRAM_SOF_FRAME_TO_BS_FRAME_MAP", "CRAM", cram_rows, identity(cram_rows));
        text += arg("CRAM_BS_FRAME_TO_SOF_FRAME_MAP", "CRAM", cram_rows - spare, identity(cram_rows - spare));
        // Only the RBF_TO_SOF side can be replaced; SOF_TO_RBF stays the identity. A test can thus
        // put one bad entry in this map, such as 64 at index 63, and know which map the error
        // comes from.
        const std::vector<UINT> map = rbf_to_sof.empty() ? identity(cram_cols) : rbf_to_sof;
        text += arg("SOF_TO_RBF_MAP", "CRAM", cram_cols, identity(cram_cols));
        // The width follows the map's own length, so a replacement map is written whole even if it
        // does not have cram_cols entries.
        text += arg("RBF_TO_SOF_MAP", "CRAM", UINT(map.size()), map);
        if (rev32) {
            text += arg("SOF_TO_RBF_MAP_REV32", "CRAM", cram_cols, identity(cram_cols));
            text += arg("RBF_TO_SOF_MAP_REV32", "CRAM", UINT(map.size()), map);
        }
        // The optional arguments are left out when their vector is empty instead of being written
        // empty, so the manager sees a device that does not have them.
        if (!swaps.empty()) text += arg("CRAM_BIT_SWAP_IDX", "CRAM", 2, swaps);
        if (!mask.empty()) text += arg("S4_4BIT_MASK", "CRAM", UINT(mask.size()), mask);
        if (!dra_s4_info.empty()) text += arg("DRA_S4_INFO", "CRAM", UINT(dra_s4_info.size()), dra_s4_info, true);
        if (brow) text += arg("BROW_FRAME_SIZE", "CRAM", 1, {brow_frames});
        if (!engine_ips.empty()) {
            std::vector<UINT> sizes, s4_sizes;
            // The engine's tables hold bytes and the arguments take bits, hence the factor of 8.
            // Reading the engine's own tables keeps the fixture in step with them.
            for (DWORD b : FBGEN_VL_2D_ENGINE::s_ip_sizes) sizes.push_back(8 * b);
            for (DWORD b : FBGEN_VL_2D_ENGINE::s_ip_s4_sizes) s4_sizes.push_back(8 * b);
            // Spare rows make no frames, so they are not counted in the engine's row size either.
            text += arg("BROW_SIZE", "CRAM", 1, {cram_rows - spare});
            text += arg("DC_IP_LENGTH", "CRAM", 1, sizes) + arg("DC_S4_IP_LENGTH", "CRAM", 1, s4_sizes);
            text += arg("IP_INFO", "CRAM", 1, engine_ips);
        }
        text += param("ERAM_ROW_COUNT", "ERAM", {eram_rows});
        text += param("ERAM_COL_COUNT", "ERAM", {eram_cols});
        text += param("DRAS_ERAM", "ERAM", dras_eram);
        text += param("ERAM_ROWS_PER_BLOCK", "ERAM", {rows_per_block});
        text += param("ERAM_COLS_PER_BLOCK", "ERAM", {cols_per_block});
        if (eram_spare_arg) text += arg("ERAM_SPARE_ROWS", "ERAM", 2, eram_spare);
        return text + s4_frames + "}\n";
    }
};

// A grid over the fixture's files; user data handed to blocks lives here.
struct GRID {
    // Writes the files and builds the top generator, but leaves reading the sector files to load.
    // That gap lets InvalidFrameRange rewrite the sector device after construction, and lets tests
    // set parameters between load and process.
    explicit GRID(const SECTOR_DATA& data)
    {
        dir.write("varlo_sector_family_npcf.ddb", data.sector_family());
        dir.write("vl_sector_cl.ddb", data.sector_device());
        gen = gen_fixture::make_gen(
            dir.write("top_family.ddb",
                      "family { family_type: \"VARLO\" config_width: 32\n"
                      "  block { type: \"SECTOR_ARRAY\" kind: EMBEDDED } }\n"),
            dir.write("top_device.ddb", data.top_device()));
    }
    // Kept apart from the constructor because some configurations are meant to fail here, such as
    // a bit swap beyond the row or a missing ERAM_SPARE_ROWS.
    FBGEN_ERROR_CODE load() { return gen->process_pcfs(false, false, false, nullptr, 0); }
    // Gives null when the sector array or its generator has another type. block and param
    // dereference the result at once, so they may be used only after load has succeeded and with a
    // position inside the grid.
    FBGEN_GEN* sector(DWORD column = 0, DWORD row = 0) const
    {
        auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
        return grid != nullptr ? dynamic_cast<FBGEN_GEN*>(grid->get_sector(column, row)->generator()) : nullptr;
    }
    FBGEN_DBLOCK* block(const char* name, DWORD column = 0, DWORD row = 0) const
    {
        return gen_fixture::dblock(*sector(column, row), name);
    }
    FBGEN_MGR_PARAM& param(DWORD column = 0, DWORD row = 0) const { return *sector(column, row)->get_mgr_param(); }
    // bits is passed separately from the byte count so that a test can hand over a length that
    // does not fit the configuration. The first image is taken over by held, but second stays the
    // caller's and must outlive the processing.
    void set(FBGEN_DBLOCK* block, FBGEN_BLOCK_DATA_TYPE slot, Bytes bytes, DWORD bits, Bytes* second = nullptr)
    {
        // second may itself point into held, as in SecondImageMakesTheSecondFrames. A list leaves
        // its elements where they are when it grows, so the pointer is still good on the next
        // line; a vector could move them.
        held.push_back(std::move(bytes));
        block->set_data(slot, held.back().data(), bits, second != nullptr ? second->data() : nullptr);
    }

    gen_fixture::TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::list<Bytes> held;
};

// Returns the bytes by value, so a frame read before reset_process can still be compared with one
// from a later run.
Bytes frame_of(FBGEN_DBLOCK& block, DWORD index) { return mgr_fixture::view_frame(block, index).bytes; }

// Bits are numbered from the lowest bit of byte 0 upwards, and the first one read becomes bit 0 of
// the result. For the byte 0x50, bits 4 to 7 are 1, 0, 1, 0, which gives 5. count may be at most
// 32, and a read past the end throws through at().
DWORD bits_at(const Bytes& bytes, DWORD first, DWORD count)
{
    DWORD value = 0;
    for (DWORD i = 0; i < count; ++i)
        if (bytes.at((first + i) / 8) >> ((first + i) % 8) & 1) value |= 1u << i;
    return value;
}

// An image of `bits` bits whose byte i is i + 1 (distinct bytes).
Bytes counting(DWORD bits)
{
    Bytes b((bits + 7) / 8);
    // Each byte is 7 more than the one before, starting at 1 and wrapping at 256. As 7 is odd, no
    // value repeats within 256 bytes; the largest image here has 64. A byte found in a frame
    // therefore names its place in the image.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i * 7 + 1);
    return b;
}

// A file that cannot be opened gives an empty vector, so a comparison with expected rows fails
// instead of the test crashing.
std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// ---- VL CRAM -----------------------------------------------------------------------

TEST(VlCram, WithoutUserDataMakesNoFrames)
{
    GRID grid{SECTOR_DATA{}};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    // With headers on and FRAME_INFO mode 0, process would stop with "S4 and LSM mode not
    // supported" if there were data. Without data it returns true before that matters.
    grid.param().no_packet_headers = 0;
    EXPECT_TRUE(cram->process(true));
    EXPECT_EQ(cram->get_number_of_frames(), 0u);
    // The potential count comes from the configuration, 3 rows and no spare, and does not depend
    // on user data.
    EXPECT_EQ(cram->get_number_of_potential_frames(), 3u);
    FBGEN_DBLOCK* eram = grid.block("ERAM");
    EXPECT_TRUE(eram->process(true));
    EXPECT_EQ(eram->get_number_of_frames(), 0u);
    // A golden image needs data too.
    cram->dump_expected_data(grid.dir.at("c.img"));
    eram->dump_expected_data(grid.dir.at("e.img"));
    EXPECT_FALSE(std::ifstream(grid.dir.at("c.img")).good());
    EXPECT_FALSE(std::ifstream(grid.dir.at("e.img")).good());
}

TEST(VlCram, LsmFramesCarryTwoHeaderPairs)
{
    SECTOR_DATA data;
    data.frame_mode = 1;
    data.cram_spare = {2, 2};  // 3 rows, 2 frames
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    const Bytes image = counting(3 * 64);
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, image, 3 * 64);
    ASSERT_TRUE(cram->process(true));
    ASSERT_EQ(cram->get_number_of_frames(), 2u);
    for (DWORD f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        const Bytes frame = frame_of(*cram, f);
        // Each DR is a packet of its own: 8 bytes of CNOC header, 8 of CNT header and 32 bits of
        // data make 20 bytes, and two of them make 40. The DR0 data thus starts at byte 16, and
        // the second packet at byte 20.
        ASSERT_EQ(frame.size(), 8u + 2 * 16);
        // DR0: CNOC LEN = 16 / 4 + 1 word, CNT op 3, LEN 1, offset 0x24000.
        EXPECT_EQ(bits_at(frame, 4, 16), 5u);
        // Position (10, 20) is the one top_device gives sector 0.
        EXPECT_EQ(bits_at(frame, 32, 8), 10u);
        EXPECT_EQ(bits_at(frame, 40, 8), 20u);
        EXPECT_EQ(bits_at(frame, 64, 4), 3u);
        EXPECT_EQ(bits_at(frame, 68, 16), 1u);
        EXPECT_EQ(bits_at(frame, 96, 32), 0x24000u);
        // An image row is 64 bits or 8 bytes. Its first 4 bytes go to DR0 and the last 4 to DR1,
        // so frame 1 takes image bytes 8 to 11 here.
        EXPECT_EQ(Bytes(frame.begin() + 16, frame.begin() + 20), Bytes(image.begin() + 8 * f, image.begin() + 8 * f + 4));
        // DR1 at 20: the same pair with op 5 and 0x25000.
        EXPECT_EQ(bits_at(frame, 8 * 20 + 4, 16), 5u);
        EXPECT_EQ(bits_at(frame, 8 * 28, 4), 5u);
        EXPECT_EQ(bits_at(frame, 8 * 32, 32), 0x25000u);
        EXPECT_EQ(Bytes(frame.begin() + 36, frame.end()), Bytes(image.begin() + 8 * f + 4, image.begin() + 8 * f + 8));
    }
}

TEST(VlCram, PlainFramePadsAnOddDr0)
{
    for (UINT dr0 : {96u, 128u}) {
        SCOPED_TRACE(dr0);
        SECTOR_DATA data;
        data.dras = {dr0, 32};
        data.cram_cols = dr0 + 32;
        data.frame_mode = 1;
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        grid.param().no_packet_headers = 1;
        FBGEN_DBLOCK* cram = grid.block("CRAM");
        // With all image bits set, a zero byte in the frame can come only from the padding.
        Bytes image(3 * data.cram_cols / 8, 0xFF);
        grid.set(cram, FBGEN_BLOCK_DATA_CRAM, image, 3 * data.cram_cols);
        ASSERT_TRUE(cram->process(true));
        const Bytes frame = frame_of(*cram, 0);
        // DR0 is filled up to a multiple of 64 bits before DR1 begins. 96 bits are three words and
        // get one zero word, so DR1 starts at byte 16 and the frame has 20 bytes; 128 bits are
        // four words and get none.
        const DWORD pad = dr0 == 96 ? 4 : 0;
        Bytes expected(data.cram_cols / 8 + pad, 0xFF);
        std::fill(expected.begin() + dr0 / 8, expected.begin() + dr0 / 8 + pad, 0);
        EXPECT_EQ(frame, expected) << mgr_fixture::hex(frame);
    }
}

TEST(VlCram, FrameRangeFollowsOverrideAndManagerParameters)
{
    // A first or last of -1 leaves that end of the range alone, and an override_count of 0 means
    // no override is made. An override of 9 is held to the 3 frames there are. With first = 1 two
    // frames remain, and the first of them begins at image byte 8, one row of 64 bits in.
    const struct {
        DWORD override_count;
        std::int32_t first, last;
        DWORD frames;
        DWORD first_byte;
    } cases[] = {
        {0, -1, -1, 3, 0}, {3, -1, -1, 3, 0}, {9, -1, -1, 3, 0}, {2, -1, -1, 2, 0}, {0, 1, -1, 2, 8}, {0, -1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.override_count << " " << c.first << " " << c.last);
        SECTOR_DATA data;
        data.frame_mode = 1;
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        grid.param().no_packet_headers = 1;
        grid.param().first_frame[NPCF_BLOCK_CRAM] = c.first;
        grid.param().last_frame[NPCF_BLOCK_CRAM] = c.last;
        FBGEN_DBLOCK* cram = grid.block("CRAM");
        const Bytes image = counting(3 * 64);
        grid.set(cram, FBGEN_BLOCK_DATA_CRAM, image, 3 * 64);
        // The override goes through the sector generator by block name, after the data is set and
        // before process, while first_frame and last_frame are manager parameters.
        if (c.override_count != 0) grid.sector()->adjust_num_frames("CRAM", c.override_count);
        ASSERT_TRUE(cram->process(true));
        ASSERT_EQ(cram->get_number_of_frames(), c.frames);
        EXPECT_EQ(frame_of(*cram, 0)[0], image[c.first_byte]);
    }
}

TEST(VlCram, SecondImageMakesTheSecondFrames)
{
    SECTOR_DATA data;
    data.frame_mode = 1;
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    grid.param().no_packet_headers = 1;
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    Bytes second(24, 0x5A);
    // The copy goes into held before set is called. The argument &grid.held.back() is evaluated
    // before set adds the first image, so it points to this second image and not to the first.
    grid.held.push_back(second);
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, counting(3 * 64), 3 * 64, &grid.held.back());
    ASSERT_TRUE(cram->process(true));
    // Both images give 3 frames each, and they alternate: even frames come from the first image
    // and odd ones from the second, which is why frames 1 and 3 are compared with 0x5A.
    ASSERT_EQ(cram->get_number_of_frames(), 6u);
    EXPECT_EQ(frame_of(*cram, 0)[0], 1u);
    const Bytes again{0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A};  // DR0, pad, DR1
    EXPECT_EQ(frame_of(*cram, 1), again);
    EXPECT_EQ(frame_of(*cram, 3), again);
}

TEST(VlCram, TwoBitCodesAndS2Refinement)
{
    SECTOR_DATA data;
    data.cram_rows = 2;
    data.cram_cols = 8;
    data.dras = {32, 32};
    // One byte for each of the two image frames, as the S4 path requires; leaving it out is an
    // error of its own in ChecksStopTheRun.
    data.dra_s4_info = {1, 0};
    // Image frame 0, DRA 0: bit 2 is refined by image frame 1 bit 3 (select 1, result 2).
    data.s4_frames = "  s4_frame { dra { bit { number: 2 si { frame: 1 bit: 3 flag: true code: 2 } } } }\n"
                     "  s4_frame { }\n";
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_MGR_PARAM& p = grid.param();
    p.no_packet_headers = 1;
    p.s4_mode = 2;
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    // Frame 0 pairs: (0,1) = 01, (2,3) = 01, (4,5) = 10, (6,7) = 11; frame 1 bit 3 set.
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, Bytes{0b11100101, 0b00001000}, 16);
    ASSERT_TRUE(cram->process(true));
    EXPECT_FALSE(cram->is_advanced_s4());
    const Bytes frame = frame_of(*cram, 0);
    ASSERT_EQ(frame.size(), 16u);
    // Codes 4 (no S2 entry at 0), refined (1 << 1) | 1 | (2 << 2) = 11 at 2, 8 (target 5: none), 12.
    EXPECT_EQ(bits_at(frame, 0, 4), 4u);
    EXPECT_EQ(bits_at(frame, 4, 4), 11u);
    EXPECT_EQ(bits_at(frame, 8, 4), 8u);
    EXPECT_EQ(bits_at(frame, 12, 4), 12u);
    // With the S2 lists skipped the code stays.
    p.skip_s2_lists = true;
    cram->reset_process();
    ASSERT_TRUE(cram->process(true));
    // The pair at (2,3) has the value 1, so without its S2 entry it gives 1 << 2 = 4, the same as
    // the pair at (0,1).
    EXPECT_EQ(bits_at(frame_of(*cram, 0), 4, 4), 4u);
}

TEST(VlCram, FourBitCodesFromTheMask)
{
    SECTOR_DATA data;
    data.cram_rows = 1;
    data.cram_cols = 16;
    data.rev32 = true;
    data.dra_s4_info = {0};
    // Entries: none, bits 7..4, a pair at (9 xor 1) = 8, nothing more.
    data.mask = {0xFFFFFFFFu, 7, 0x80000009u};
    // Each entry makes 4 bits and the total must be a multiple of 64, so 16 entries are the
    // smallest mask that is accepted. The added ones are all "none" and give zero codes.
    data.mask.resize(16, 0xFFFFFFFFu);
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_MGR_PARAM& p = grid.param();
    p.no_packet_headers = 1;
    p.s4_mode = 3;
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    // Byte 0 sets bits 4 to 7 for the plain entry, giving 15. Byte 1 sets bit 8 and leaves bit 9
    // clear, so the pair entry has to place them in the right order to give 4.
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, Bytes{0xFF, 0b00000001}, 16);
    ASSERT_TRUE(cram->process(true));
    EXPECT_TRUE(cram->is_advanced_s4());
    const Bytes frame = frame_of(*cram, 0);
    // 16 mask entries of 4 bits are 64 bits, or 8 bytes; the length follows the mask and not the
    // 16 image columns.
    ASSERT_EQ(frame.size(), 8u);
    EXPECT_EQ(bits_at(frame, 0, 4), 0u);
    EXPECT_EQ(bits_at(frame, 4, 4), 15u);
    EXPECT_EQ(bits_at(frame, 8, 4), 4u);  // bits 8, 9 = 1, 0
}

TEST(VlCram, FourBitDefaultFollowsTheTopDeviceType)
{
    // In these cases s4_mode 2 and 3 decide by themselves, two-bit and four-bit, whatever the
    // other columns say. Mode 0 follows s4_4bit. Mode 1 goes by the top device type: VL4 gets
    // four-bit codes and the other types do not, even with s4_4bit set.
    const struct {
        BYTE s4_mode;
        bool s4_4bit;
        const char* top_type;
        bool four_bit;
    } cases[] = {
        {1, false, "VL4", true},   {1, false, "VL5", false},  {1, true, "VL_MINICHIP", false},
        {1, false, "VL_MINIMINICHIP", false}, {2, true, "VL4", false}, {3, false, "VL5", true},
        {0, true, "VL5", true},    {0, false, "VL4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.s4_mode) << " " << c.s4_4bit << " " << c.top_type);
        SECTOR_DATA data;
        data.top_type = c.top_type;
        data.rev32 = true;
        data.frame_mode = 1;  // no S4: the flag is still set
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        FBGEN_MGR_PARAM& p = grid.param();
        p.no_packet_headers = 1;
        p.s4_mode = c.s4_mode;
        p.s4_4bit = c.s4_4bit;
        FBGEN_DBLOCK* cram = grid.block("CRAM");
        grid.set(cram, FBGEN_BLOCK_DATA_CRAM, counting(3 * 64), 3 * 64);
        ASSERT_TRUE(cram->process(true));
        EXPECT_EQ(cram->is_advanced_s4(), c.four_bit);
    }
}

TEST(VlCram, ChecksStopTheRun)
{
    // Each case starts from the default data and parameters and changes just what its check needs.
    // With 96 columns over DRAs of 32 and 32, column 64 lands after the pad at bit 96 of a 96-bit
    // frame. A flagged mask entry needs an odd number, so 0x80000002 fails; an unflagged 2 would
    // read bits 2 down to -1; and 8 entries give 32 bits, not a multiple of 64.
    const struct {
        std::function<void(SECTOR_DATA&)> data;
        std::function<void(FBGEN_MGR_PARAM&)> param;
        DWORD bits;
        const char* text;
        // False for the missing BROW_FRAME_SIZE case, where just process is expected to stop.
        bool in_partial = true;  // partial_process stops too
    } cases[] = {
        {[](SECTOR_DATA&) {}, [](FBGEN_MGR_PARAM&) {}, 3 * 64, "S4 and LSM mode not supported"},
        {[](SECTOR_DATA& d) { d.frame_mode = 1; }, [](FBGEN_MGR_PARAM&) {}, 3 * 64 - 8,
         "Mismatch in user data size:user_cram_size 184 != 192: cram_pcf_size"},
        {[](SECTOR_DATA& d) { d.frame_mode = 1, d.cram_cols = 96; }, [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1; },
         3 * 96, "Write to out-of-range index 96 (max 96)"},
        {[](SECTOR_DATA& d) { d.frame_mode = 1, d.rbf_to_sof = identity(63), d.rbf_to_sof.push_back(64); },
         [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1; }, 3 * 64, "RBF_TO_SOF_MAP[63] = 0x00000040 is not below 64"},
        {[](SECTOR_DATA& d) { d.rev32 = true, d.dra_s4_info = {0, 0, 0}, d.mask = std::vector<UINT>(16, 0x80000002u); },
         [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1, p.s4_mode = 3; }, 3 * 64, "(src_bit & 0x1) != 0"},
        {[](SECTOR_DATA& d) { d.rev32 = true, d.dra_s4_info = {0, 0, 0}, d.mask = std::vector<UINT>(8, 5); },
         [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1, p.s4_mode = 3; }, 3 * 64,
         "((m_member.s4_4bit_mask_count * 4) % 64) == 0"},
        {[](SECTOR_DATA& d) { d.rev32 = true, d.dra_s4_info = {0, 0, 0}, d.mask = std::vector<UINT>(16, 2); },
         [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1, p.s4_mode = 3; }, 3 * 64,
         "S4_4BIT_MASK[0] = 2: bits -1 to 2 are not inside the 64 bits of an image frame"},
        {[](SECTOR_DATA&) {}, [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1, p.s4_mode = 2; }, 3 * 64,
         "S4 frames need DRA_S4_INFO with one byte per image frame"},
        {[](SECTOR_DATA& d) { d.frame_mode = 1, d.brow = false; }, [](FBGEN_MGR_PARAM& p) { p.no_packet_headers = 1; },
         3 * 64, "arg_size > 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SECTOR_DATA data;
        c.data(data);
        // The data must be changed before the grid is built, since the constructor writes the
        // files, while the parameters can be reached only after load. All of these mistakes pass
        // load and are found when the block is processed.
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        c.param(grid.param());
        FBGEN_DBLOCK* cram = grid.block("CRAM");
        grid.set(cram, FBGEN_BLOCK_DATA_CRAM, Bytes((c.bits + 7) / 8, 0xFF), c.bits);
        EXPECT_INTERNAL_ERROR(cram->process(true), c.text);
        if (c.in_partial) {
            EXPECT_INTERNAL_ERROR(cram->partial_process(0, 0), c.text);
        }
    }
}

TEST(VlCram, InvalidFrameRange)
{
    SECTOR_DATA data;
    data.frame_mode = 1;
    GRID grid{data};
    // Bitstream frame 1 maps to image frame 2, which maps back to 2.
    std::string device = data.sector_device();
    // This must match the text sector_device writes, spacing included. The assertion on find makes
    // a change of that format fail here, instead of leaving the file unchanged and the test
    // without a bad map.
    const std::string from = "CRAM_BS_FRAME_TO_SOF_FRAME_MAP\" block_type: \"CRAM\" width: 3 data: [0, 1, 2]";
    const std::size_t at = device.find(from);
    ASSERT_NE(at, std::string::npos);
    device.replace(at, from.size(), "CRAM_BS_FRAME_TO_SOF_FRAME_MAP\" block_type: \"CRAM\" width: 3 data: [0, 2, 2]");
    grid.dir.write("vl_sector_cl.ddb", device);
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    grid.param().no_packet_headers = 1;
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, counting(3 * 64), 3 * 64);
    // Frame 0 maps to itself both ways, so a range that stays clear of the bad entry still works.
    EXPECT_TRUE(cram->partial_process(0, 0));
    EXPECT_INTERNAL_ERROR(cram->partial_process(1, 1), "Invalid frame range");
    // A range past the last frame, which is 2, is reported by returning false and not by an
    // internal error.
    EXPECT_FALSE(cram->partial_process(0, 3));
}

TEST(VlCram, BitSwapEntriesBeyondTheRowStopAtInit)
{
    SECTOR_DATA data;
    data.cram_cols = 64;
    data.swaps = {10, 2};  // copy 60 to 0 at base 10 touches bit 71
    GRID grid{data};
    // Type 2 copies two bits, so the entry reaches base + 61 = 71. The check runs while the files
    // are loaded, before there is any image that the swap could write past.
    EXPECT_INTERNAL_ERROR(grid.load(), "CRAM_BIT_SWAP_IDX entry 0 (type 2 at bit 10) reaches bit 71, beyond the 64 "
                                       "bits of a row");
}

TEST(VlCram, BitSwapTypesBothWays)
{
    // A row of 64 distinct-valued bits: bit i set when i % 3 == 0.
    Bytes row(8);
    for (DWORD i = 0; i < 64; i += 3) row[i / 8] |= static_cast<BYTE>(1u << (i % 8));
    const auto bit = [](const Bytes& r, DWORD i) { return (r[i / 8] >> (i % 8)) & 1; };
    // Type 0 forward at base 0 on bits 0..7 = 1 0 0 1 0 0 1 0:
    // (5,6) -> b5=1 b6=0; (3,6) -> b3=0 b6=1; (2,4) no change (0,0); (1,2) no change.
    Bytes t0 = row;
    // In this call an entry is packed into one word, with the type from bit 16 up and the base bit
    // below. In the device file the same entry is two values, the bit and then the type. The last
    // argument selects the reverse direction.
    FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(t0.data(), {0x00000}, false);
    EXPECT_EQ(t0[0], 0b01100001);
    for (DWORD type : {0u, 4u, 5u}) {
        SCOPED_TRACE(type);
        Bytes r = row;
        FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(r.data(), {type << 16 | 1}, false);
        EXPECT_NE(r, row);
        // These types swap pairs that share bits, so undoing them means going through the pairs in
        // the opposite order. The round trip would not restore the row otherwise, as the type 0
        // trace above shows with bit 6 used twice.
        FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(r.data(), {type << 16 | 1}, true);
        EXPECT_EQ(r, row);
    }
    // Types 1 and 2 copy instead of swapping and overwrite their target, so a round trip would not
    // bring the row back. Each direction is checked from a fresh row: forward copies the far bits
    // to the near ones, reverse copies the near bits to the far ones.
    Bytes t1 = row;  // copy 32, 33 to 3, 4 at base 0
    FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(t1.data(), {1u << 16}, false);
    EXPECT_EQ(bit(t1, 3), bit(row, 32));
    EXPECT_EQ(bit(t1, 4), bit(row, 33));
    Bytes r1 = row;
    FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(r1.data(), {1u << 16}, true);
    EXPECT_EQ(bit(r1, 32), bit(row, 3));
    EXPECT_EQ(bit(r1, 33), bit(row, 4));
    Bytes t2 = row;  // copy 61, 62 onto 1, 2 at base 1
    FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(t2.data(), {2u << 16 | 1}, false);
    EXPECT_EQ(bit(t2, 1), bit(row, 61));
    EXPECT_EQ(bit(t2, 2), bit(row, 62));
    Bytes r2 = row;
    FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(r2.data(), {2u << 16 | 1}, true);
    EXPECT_EQ(bit(r2, 61), bit(row, 1));
    EXPECT_EQ(bit(r2, 62), bit(row, 2));
    // These types leave the row as it is. highest_swap_bit agrees by giving -1 for type 3, which
    // no row length can be too short for.
    for (DWORD type : {3u, 6u, 9u}) {
        Bytes r = row;
        FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(r.data(), {type << 16}, false);
        EXPECT_EQ(r, row);
    }
    // The reach is the base plus the type's highest offset, here 8 + 7 = 15.
    // GoldenImageRowsAfterTheSwapList relies on this, as its row has exactly 16 bits.
    EXPECT_EQ(FBGEN_VL_CRAM_FRAME_MGR::highest_swap_bit(5u << 16 | 8), 15);
    EXPECT_EQ(FBGEN_VL_CRAM_FRAME_MGR::highest_swap_bit(3u << 16 | 8), -1);
}

TEST(VlCram, GoldenImageRowsAfterTheSwapList)
{
    SECTOR_DATA data;
    data.cram_rows = 2;
    data.cram_cols = 16;
    data.swaps = {8, 5};  // type 5 at base 8 reaches bit 15
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    // Selects the forward direction of the swap list, which is the one traced below.
    grid.param().reverse_bit_swap = false;
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    // Two bytes per row, so the last 0x01 is bit 8 of row 1.
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, Bytes{0x01, 0x00, 0x00, 0x01}, 32);
    const std::string path = grid.dir.at("CRAM.img");
    // The image is written from the user data; process has not been called.
    cram->dump_expected_data(path);
    // Row 0: only bit 0 set, printed from bit 15 down. Row 1: bit 8 moves
    // to 4 through (0,4) of type 5 at base 8 -> bit 12.
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{"0000000000000001", "0001000000000000"}));
    // An empty path is an internal error, unlike a path that cannot be opened.
    EXPECT_INTERNAL_ERROR(cram->dump_expected_data(""), "!path.empty()");
    // A folder cannot be opened as a file: skipped.
    cram->dump_expected_data(grid.dir.at(""));
}

TEST(VlCram, TwoDEngineAttachesOnlyWhenAsked)
{
    SECTOR_DATA data;
    data.cram_rows = 2;
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* cram = grid.block("CRAM");
    grid.param().no_packet_headers = 1;
    // FRAME_INFO stays at mode 0 in this test because mode 1 gets no engine whatever flags_2d
    // says.
    grid.param().s4_mode = 0;
    grid.set(cram, FBGEN_BLOCK_DATA_CRAM, counting(2 * 64), 2 * 64);
    ASSERT_TRUE(cram->process(true));
    EXPECT_EQ(cram->get_2d_engine(), nullptr);
    // With flags_2d the engine is built (and here refuses the block, which
    // has no engine arguments), which shows it is asked for.
    grid.param().flags_2d = 1;
    // The engine is looked for during process, so the block has to be reset and run again for the
    // new flag to count.
    cram->reset_process();
    EXPECT_INTERNAL_ERROR(cram->process(true), "arg_size > 0");
    EXPECT_EQ(cram->get_2d_engine(), nullptr);
}

TEST(VlCram, TwoDEngineConditions)
{
    // Each case changes one condition of a set-up that gets an engine. With brow_frames = 2 the 3
    // frames make one and a half rows. Sector (5, 2) is left out where its neighbour (4, 2) is
    // not, unless s4_4bit is set.
    const struct {
        const char* what;
        std::function<void(SECTOR_DATA&)> data;
        std::function<void(FBGEN_MGR_PARAM&)> param;
        DWORD column, row;
        bool engine;
    } cases[] = {
        {"attached", [](SECTOR_DATA&) {}, [](FBGEN_MGR_PARAM&) {}, 0, 0, true},
        {"flags_2d bit 0 clear", [](SECTOR_DATA&) {}, [](FBGEN_MGR_PARAM& p) { p.flags_2d = 2; }, 0, 0, false},
        {"FRAME_INFO mode 1", [](SECTOR_DATA& d) { d.frame_mode = 1; }, [](FBGEN_MGR_PARAM&) {}, 0, 0, false},
        {"frames not whole rows", [](SECTOR_DATA& d) { d.brow_frames = 2; }, [](FBGEN_MGR_PARAM&) {}, 0, 0, false},
        {"sector (5, 2)", [](SECTOR_DATA&) {}, [](FBGEN_MGR_PARAM&) {}, 5, 2, false},
        {"sector (4, 2)", [](SECTOR_DATA&) {}, [](FBGEN_MGR_PARAM&) {}, 4, 2, true},
        {"sector (5, 2) with s4_4bit", [](SECTOR_DATA& d) { d.rev32 = true; },
         [](FBGEN_MGR_PARAM& p) { p.s4_4bit = true; }, 5, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SECTOR_DATA data;
        // 6 by 3 sectors is the smallest grid that contains position (5, 2).
        data.columns = 6;
        data.rows = 3;
        data.dras = {64, 32};  // 12 bytes, no pad: two IPs of type 0
        data.cram_cols = 96;
        data.engine_ips = {0, 0};
        // Applied after the common values so that a case can replace them; the same holds for
        // c.param, where flags_2d goes from 1 to 2.
        c.data(data);
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        // Parameters belong to one sector, so they are taken from the same position as the block.
        // Setting them on sector (0, 0) would have no bearing on the case.
        FBGEN_MGR_PARAM& p = grid.param(c.column, c.row);
        p.no_packet_headers = 1;
        p.s4_mode = 0;
        p.flags_2d = 1;
        c.param(p);
        FBGEN_DBLOCK* cram = grid.block("CRAM", c.column, c.row);
        grid.set(cram, FBGEN_BLOCK_DATA_CRAM, counting(3 * 96), 3 * 96);
        ASSERT_TRUE(cram->process(true));
        ASSERT_EQ(cram->get_number_of_frames(), 3u);
        FBGEN_VL_2D_ENGINE* engine = cram->get_2d_engine();
        ASSERT_EQ(engine != nullptr, c.engine);
        // The cases without an engine end here, after showing that their frames are made all the
        // same.
        if (engine == nullptr) continue;
        // The block hashed its IPs after processing: 3 rows of 2 IPs.
        EXPECT_EQ(engine->full_hash_info().size(), 6u);
        // A second run keeps the engine.
        cram->reset_process();
        ASSERT_TRUE(cram->process(true));
        EXPECT_EQ(cram->get_2d_engine(), engine);
    }
}

// ---- VL ERAM -----------------------------------------------------------------------

TEST(VlEram, PacketsPerMemoryBlock)
{
    SECTOR_DATA data;  // 16 rows of 32 columns, blocks of 4 x 8: d = 4, 16 frames
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* eram = grid.block("ERAM");
    const Bytes image = counting(16 * 32);
    grid.set(eram, FBGEN_BLOCK_DATA_ERAM, image, 16 * 32);
    ASSERT_TRUE(eram->process(true));
    // 16 / 4 = 4 block rows times 32 / 8 = 4 blocks in each row. Frames run along a block row
    // first, so f / 4 is the block row and f % 4 the block within it.
    ASSERT_EQ(eram->get_number_of_frames(), 16u);
    for (DWORD f = 0; f < 16; ++f) {
        SCOPED_TRACE(f);
        const Bytes frame = frame_of(*eram, f);
        const bool row_end = f % 4 == 3;
        // A block of 4 rows by 8 columns has 4 data bytes, and the CNOC, CNT and ERAM headers take
        // 8 bytes each. The last block of a block row also carries 160 zero bytes.
        ASSERT_EQ(frame.size(), 4u + 24 + (row_end ? 160 : 0));
        // The length counts 32-bit words over the whole packet, headers and zero tail included: 28
        // / 4 = 7, or 188 / 4 = 47 at the end of a block row.
        EXPECT_EQ(bits_at(frame, 4, 16), frame.size() / 4);
        EXPECT_EQ(bits_at(frame, 64, 4), row_end ? 6u : 4u);
        EXPECT_EQ(bits_at(frame, 96, 32), 0x26000u);
        EXPECT_EQ(bits_at(frame, 128, 24), f % 4);  // ERAM_HDR_ADDR
        EXPECT_EQ(bits_at(frame, 160, 24), 4u);     // ERAM_HDR_SIZE
        // Rows of the block, highest first: byte c of row r is image byte 4r + c.
        for (DWORD k = 0; k < 4; ++k) EXPECT_EQ(frame[24 + k], image[4 * (4 * (f / 4) + 3 - k) + f % 4]);
        if (row_end) {
            EXPECT_EQ(Bytes(frame.begin() + 28, frame.end()), Bytes(160, 0));
        }
    }
    // Without headers, the data bytes alone.
    grid.param().no_packet_headers = 1;
    eram->reset_process();
    ASSERT_TRUE(eram->process(true));
    // The zero tail goes away together with the headers, so the frames at the end of a block row
    // are 4 bytes too.
    for (DWORD f = 0; f < 16; ++f) EXPECT_EQ(frame_of(*eram, f).size(), 4u);
}

TEST(VlEram, SpareRowsUnderBothLayouts)
{
    // Under variant 1 the blocks of 8 rows step over the spare ones: with 8 and 9 spare they start
    // at 0, 10 and 18. Under variant 0 the same two spare rows move the start to row 2 and the
    // blocks then follow without a gap. With no spare rows variant 1 starts at 0, 8 and 16.
    const struct {
        int layout_variant;
        std::vector<UINT> spare;
        std::vector<DWORD> first_rows;  // per block row
    } cases[] = {
        {1, {8, 9}, {0, 10, 18}},
        {1, {8, 9, 10, 10}, {0, 11, 19}},  // adjacent ranges are both skipped
        {0, {8, 9}, {2, 10, 18}},
        {1, {}, {0, 8, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout_variant << " " << list_text(c.spare));
        SECTOR_DATA data;
        // With three spare rows 24 are left, exactly three blocks of 8, and the last block ends at
        // row 26. The other cases leave rows over that do not fill a block.
        data.eram_rows = 27;
        data.rows_per_block = 8;
        data.eram_cols = 16;
        data.eram_spare = c.spare;
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        FBGEN_MGR_PARAM& p = grid.param();
        p.no_packet_headers = 1;
        p.layout_variant = c.layout_variant;
        FBGEN_DBLOCK* eram = grid.block("ERAM");
        // Row r holds r in both its bytes.
        Bytes image(27 * 2);
        // The value of a byte is its row number, so a frame shows directly which rows it was read
        // from.
        for (DWORD r = 0; r < 27; ++r) image[2 * r] = image[2 * r + 1] = static_cast<BYTE>(r);
        grid.set(eram, FBGEN_BLOCK_DATA_ERAM, image, 27 * 16);
        const DWORD frames = eram->get_number_of_potential_frames();
        ASSERT_TRUE(eram->process(true));
        ASSERT_EQ(eram->get_number_of_frames(), frames);
        std::vector<Bytes> run;
        for (DWORD f = 0; f < frames; ++f) {
            const Bytes frame = frame_of(*eram, f);
            run.push_back(frame);
            // 16 columns in blocks of 8 give two frames per block row, hence f / 2. Rows are
            // written highest first, so byte 0 holds the block's last row and byte 7 its first.
            EXPECT_EQ(frame[0], c.first_rows[f / 2] + 7) << f;
            EXPECT_EQ(frame[7], c.first_rows[f / 2]) << f;
        }
        // A second run, and a range from block row 1, read the same rows.
        eram->reset_process();
        ASSERT_TRUE(eram->process(true));
        // The row offset caused by the spare rows must start afresh in each run; if it were
        // carried over, the second run would read later rows.
        for (DWORD f = 0; f < frames; ++f) EXPECT_EQ(frame_of(*eram, f), run[f]) << f;
        eram->clear_frames();
        // Starting at frame 2 skips block row 0, so the spare rows passed before it must still be
        // counted. The frames made are numbered from 0 again, which is why frame f is read at f -
        // 2.
        ASSERT_TRUE(eram->partial_process(2, frames - 1));
        for (DWORD f = 2; f < frames; ++f) EXPECT_EQ(frame_of(*eram, f - 2), run[f]) << f;
    }
}

TEST(VlEram, AddressUnderLayoutVariantOne)
{
    SECTOR_DATA data;
    data.dras_eram = {0, 16};  // 5 - 16 / 8 = 3
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    grid.param().layout_variant = 1;
    FBGEN_DBLOCK* eram = grid.block("ERAM");
    grid.set(eram, FBGEN_BLOCK_DATA_ERAM, counting(16 * 32), 16 * 32);
    ASSERT_TRUE(eram->process(true));
    // Frames 0 to 3 form the first block row, so their addresses run from 3 to 6. Without the
    // layout variant they are 0 to 3, as in PacketsPerMemoryBlock.
    for (DWORD f = 0; f < 4; ++f) EXPECT_EQ(bits_at(frame_of(*eram, f), 128, 24), f + 3);
}

TEST(VlEram, ChecksStopTheRun)
{
    {
        SECTOR_DATA data;
        data.eram_spare_arg = false;
        GRID grid{data};
        // The argument is required even for a memory without spare rows, and its absence is found
        // at load, before any data is given.
        EXPECT_INTERNAL_ERROR(grid.load(), "NPCF_ARGUMENT_ERAM_SPARE_ROWS width must be larger than 0");
    }
    {
        SECTOR_DATA data;
        GRID grid{data};
        ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
        FBGEN_DBLOCK* eram = grid.block("ERAM");
        // 60 bytes are 480 bits, while the configuration has 16 * 32 = 512. Both process and
        // partial_process make this check.
        grid.set(eram, FBGEN_BLOCK_DATA_ERAM, Bytes(60), 480);
        EXPECT_INTERNAL_ERROR(eram->process(true), "Mismatch in user data size:user_eram_size 480 != 512: eram_pcf_size");
        EXPECT_INTERNAL_ERROR(eram->partial_process(0, 0),
                              "Mismatch in user data size:user_eram_size 480 != 512: eram_pcf_size");
    }
}

TEST(VlEram, GoldenImageAndTwoDEngine)
{
    SECTOR_DATA data;
    data.eram_rows = 2;
    data.eram_cols = 16;
    data.rows_per_block = 1;
    GRID grid{data};
    ASSERT_EQ(grid.load(), FBGEN_NO_ERROR);
    FBGEN_DBLOCK* eram = grid.block("ERAM");
    // Row 0 has just bit 0 set and row 1 just bit 15. Rows are printed from the highest bit down,
    // so the one comes last in the first line and first in the second.
    grid.set(eram, FBGEN_BLOCK_DATA_ERAM, Bytes{0x01, 0x00, 0x00, 0x80}, 32);
    const std::string path = grid.dir.at("ERAM.img");
    eram->dump_expected_data(path);
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{"0000000000000001", "1000000000000000"}));
    grid.param().flags_2d = 1;  // bit 0 is for CRAM
    ASSERT_TRUE(eram->process(true));
    EXPECT_EQ(eram->get_2d_engine(), nullptr);
    grid.param().flags_2d = 2;
    eram->reset_process();
    // Bit 1 of flags_2d asks for the ERAM engine. The fixture gives the ERAM block no engine
    // arguments, so the error shows that building it was tried.
    EXPECT_INTERNAL_ERROR(eram->process(true), "arg_size > 0");
}
