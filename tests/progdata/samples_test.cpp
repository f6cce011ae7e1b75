// The sample configuration data sets load and equal their builder twins.
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The macro must expand to a string literal, because it is joined to "/pcf/" at compile time. The
// trailing slash lets load() append a relative path directly, and the round-trip test walks the
// same directory recursively.
const std::string k_dir = FW_SAMPLES_DIR "/pcf/";

// Wraps the raw pointer from get_npcf_info in a unique_ptr, so the caller owns the result. A
// failed load is recorded as a test failure and still returns null, so code that reads through the
// result has to check it first.
std::unique_ptr<NPCF_INFO> load(const std::string& path, bool shared_s4 = false)
{
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(k_dir + path, shared_s4));
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and so
    // compile only in functions returning void. The loader's own error text is added to the
    // failure message.
    EXPECT_NE(info, nullptr) << NPCF_DATA_SERVER::last_error();
    return info;
}

// Equality is judged on the two dumps, so a difference shows only if dump() writes it out. The
// ASSERT here leaves this helper alone and not the calling test, which runs on afterwards; that is
// why the sector file test asserts again before it reads its loaded device.
void expect_same(const std::unique_ptr<NPCF_INFO>& loaded, NPCF_BUILDER& twin)
{
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(NPCF_DATA_SERVER::dump(*loaded), NPCF_DATA_SERVER::dump(*twin.info()));
}

// Sets just the type and the address. A caller that needs another member, such as padding_count,
// keeps the returned object in a variable and changes it before adding it to a block. The address
// default of 0 serves the two size instructions, which are given none.
NPCF_INSTRUCTION instruction(UINT type, UINT address = 0)
{
    NPCF_INSTRUCTION i;
    i.instruction_type = type;
    i.address = address;
    return i;
}

// Builds count values from start, each differing from the one before by step: sequence(31, 32, -1)
// gives 31, 30, ... 0. A count of 0 gives an empty list.
std::vector<UINT> sequence(UINT start, UINT count, int step = 1)
{
    std::vector<UINT> v;
    // The index is cast to int so that a negative step multiplies as a signed number. The sum is
    // then taken as UINT, where wrap-around gives the wanted value: 31 with step -1 at index 5
    // gives 26.
    for (UINT i = 0; i < count; ++i) v.push_back(static_cast<UINT>(start + step * static_cast<int>(i)));
    return v;
}

// The option-bit fields of a header: (type, index, size) each, no defaults.
void header_fields(NPCF_BUILDER& b, NPCF_DYN_DATA* dyn, std::initializer_list<std::array<UINT, 3>> fields)
{
    // The last argument is 0 for each field added here. A field that needs another value there
    // goes through option_bits directly, as the command field in eram_header does.
    for (const auto& f : fields) b.option_bits(dyn, f[0], f[1], f[2], 0);
}

// Both layouts fill their blocks without gaps or overlaps. The first takes 4 + 12 + 4 + 6 + 6 = 32
// bits, one word; the second 4 + 16 + 4 + 8 + 32 = 64 bits, two words. When a size changes, the
// later start indexes and the block's word count have to move with it.
void packet_headers(NPCF_BUILDER& b)
{
    header_fields(b, b.dyn_data(b.static_block(NPCF_BLOCK_CNOC_HEADER, 1), NPCF_DYN_DATA_CNOC_HEADER, 0, 0, 32),
                  {{NPCF_OB_CNOC_HDR_SRC, 0, 4},
                   {NPCF_OB_CNOC_HDR_LEN, 4, 12},
                   {NPCF_OB_CNOC_HDR_MSG_TYPE, 16, 4},
                   {NPCF_OB_CNOC_HDR_X, 20, 6},
                   {NPCF_OB_CNOC_HDR_Y, 26, 6}});
    header_fields(b, b.dyn_data(b.static_block(NPCF_BLOCK_CNT_HEADER, 2), NPCF_DYN_DATA_CNT_HEADER, 0, 0, 64),
                  {{NPCF_OB_CNT_HDR_WRITE_OP, 0, 4},
                   {NPCF_OB_CNT_HDR_LEN, 4, 16},
                   {NPCF_OB_CNT_HDR_AREG, 20, 4},
                   {NPCF_OB_CNT_HDR_RSVD, 24, 8},
                   {NPCF_OB_CNT_HDR_OFFSET, 32, 32}});
}

// The three fields fill the single word: 4 + 4 + 24 = 32 bits. The top-level family and the sector
// family both use this helper, so a change reaches both twins.
void bbus_header(NPCF_BUILDER& b)
{
    header_fields(b, b.dyn_data(b.static_block(NPCF_BLOCK_BBUS_HEADER, 1), NPCF_DYN_DATA_BBUS_HEADER, 0, 0, 32),
                  {{NPCF_OB_BBUS_HDR_CH, 0, 4}, {NPCF_OB_BBUS_HDR_OP, 4, 4}, {NPCF_OB_BBUS_HDR_SDL, 8, 24}});
}

// Four fields tile two words, 16 + 4 + 12 + 32 = 64 bits. They are added in index order, the first
// two one by one and the rest through header_fields.
void eram_header(NPCF_BUILDER& b)
{
    NPCF_DYN_DATA* dyn = b.dyn_data(b.static_block(NPCF_BLOCK_ERAM_HEADER, 2), NPCF_DYN_DATA_ERAM_HEADER, 0, 0, 64);
    b.option_bits(dyn, NPCF_OB_ERAM_HDR_ADDR, 0, 16, 0);
    // Added on its own because its last argument is 1, while header_fields passes 0 for all its
    // fields.
    b.option_bits(dyn, NPCF_OB_ERAM_HDR_CMD, 16, 4, 1);
    header_fields(b, dyn, {{NPCF_OB_ERAM_HDR_SIZE, 20, 12}, {NPCF_OB_ERAM_HDR_RESERVED, 32, 32}});
}

// The SECTOR_ARRAY grid of the sample's top devices (2 x 2 sectors), then
// the bus-chain lengths of each sector (x, y order) as `chain_sizes`.
// The sample grid's sector CNOC positions: x, y, CNOC address, distance.
const std::vector<UINT> k_sector_cnoc = {2, 1, 0x100, 0, 3, 1, 0x200, 1, 2, 2, 0x300, 1, 3, 2, 0x400, 2};

// Shared by the two top-level device twins, which differ here in the chain sizes and, for the
// second, in the CNOC positions. Both lists must describe four sectors in the same order: three
// chain sizes per sector (12 numbers) and four CNOC numbers per sector (16 numbers).
void sector_array(NPCF_BUILDER& d, const std::vector<UINT>& chain_sizes,
                  const std::vector<UINT>& cnoc = k_sector_cnoc)
{
    // 2 x 2 makes four sectors, and the per-sector lists below are sized to that: four types here,
    // 16 CNOC numbers and 12 chain sizes further down.
    d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_SECTOR_ARRAY, {2, 2});
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_SECTOR_ARRAY, {1, 2, 1, 2});
    std::vector<UINT> cram_literals;
    // Because 7 is odd, the formula yields each value from 0 to 255 exactly once, in a scrambled
    // order: 3, 10, 17, ... 255 at index 36, then 262 % 256 = 6 at index 37. An entry that is
    // moved or lost in loading therefore changes the dump.
    for (UINT i = 0; i < 256; ++i) cram_literals.push_back((i * 7 + 3) % 256);
    d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_CRAM, NPCF_BLOCK_SECTOR_ARRAY, cram_literals);
    // The second table holds the same 256 values in plain descending order, 255 to 0, so the two
    // tables cannot be mistaken for each other.
    d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_ERAM, NPCF_BLOCK_SECTOR_ARRAY, sequence(255, 256, -1));
    // Created without values; they are attached one at a time below because each carries its own
    // offset and name.
    NPCF_PARAMETER* lsm = d.parameter(NPCF_PARAMETER_LSM_DELAY_WRITE, NPCF_BLOCK_SECTOR_ARRAY);
    d.parameter_value(lsm, 20, 0, "CRAM_INTER_FRAME_DELAY_CONFIG_vl5");
    d.parameter_value(lsm, 40, 1, "CRAM_INTER_ROW_DELAY_CONFIG_vl5");
    d.parameter_value(lsm, 51, 2, "CRAM_INTER_FRAME_DELAY_PR_vl5");
    d.parameter_value(lsm, 12, 3, "CRAM_INTER_FRAME_DELAY_PR_SINGLE_vl5");
    // The number before the data is the length of one record: 16 values at 4 per record make one
    // record of x, y, address and distance for each of the four sectors.
    d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_SECTOR_ARRAY, 4, cnoc);
    d.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_SECTOR_ARRAY, 1, {4});
    d.uint_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, NPCF_BLOCK_SECTOR_ARRAY, 1, {8});
    d.uint_arg(NPCF_ARGUMENT_NOP_CNOC_ADDRESSES, NPCF_BLOCK_SECTOR_ARRAY, 2, {0, 0, 1, 0, 4, 0});
    // Three lengths per sector. In the first device's list the third sector owns entries 6 to 8,
    // which are 24, 48 and 9.
    d.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, NPCF_BLOCK_SECTOR_ARRAY, 3, chain_sizes);
}

// A sector device of the sample: its CRAM, ERAM, BBUS and REGSCAN data
// (the register-scan selections given) and 32 empty S4/S2 frames (the
// caller adds the bits).
void sector_device(NPCF_BUILDER& b, UINT device_type, UINT ret_path_sel, std::vector<UINT> cntr_sel)
{
    b.device(NPCF_FAMILY_VARLO_SECTOR, device_type);
    // The 32 frames and 64 bits per frame given here set the sizes of the frame maps, the bit maps
    // and the frame loop further down; they have to change together.
    b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, NPCF_BLOCK_CRAM, {32});
    b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, NPCF_BLOCK_CRAM, {64});
    b.parameter(NPCF_PARAMETER_CRAM_ALGO, NPCF_BLOCK_CRAM, {5});
    b.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM, {32, 32, 64, 0});
    b.parameter(NPCF_PARAMETER_DRAS_ORDER, NPCF_BLOCK_CRAM, {0, 1, 2, 3});
    NPCF_PARAMETER* lsm = b.parameter(NPCF_PARAMETER_LSM_DELAY_WRITE, NPCF_BLOCK_CRAM);
    // The order of this table matters, as the loop below numbers the entries from 0 by position.
    // Inserting a row shifts the offset of those after it: 51 stands at offset 2 and would move to
    // 3.
    const std::pair<UINT, const char*> delays[] = {{20, "CRAM_INTER_FRAME_DELAY_CONFIG_vl5"},
                                                   {40, "CRAM_INTER_ROW_DELAY_CONFIG_vl5"},
                                                   {51, "CRAM_INTER_FRAME_DELAY_PR_vl5"},
                                                   {30, "CRAM_INTER_FRAME_DELAY_SINGLE_vl5"},
                                                   {60, "CRAM_INTER_ROW_DELAY_SINGLE_vl5"},
                                                   {12, "CRAM_INTER_FRAME_DELAY_PR_SINGLE_vl5"}};
    UINT offset = 0;
    for (const auto& [value, name] : delays) b.parameter_value(lsm, value, offset++, name);
    b.uint_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, NPCF_BLOCK_CRAM, 2, {16, 23, 24, 31});
    // Frames 0 to 15 map to themselves and 16 to 31 hold 0xFFFFFFFF, which fills the record of 32.
    // The inverse map accordingly has just 16 entries, and none of them names a frame above 15.
    std::vector<UINT> sof_to_bs = sequence(0, 16);
    sof_to_bs.insert(sof_to_bs.end(), 16, 0xFFFFFFFF);
    b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, NPCF_BLOCK_CRAM, 32, sof_to_bs);
    b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, NPCF_BLOCK_CRAM, 16, sequence(0, 16));
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, NPCF_BLOCK_CRAM, 64, sequence(0, 64));
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, NPCF_BLOCK_CRAM, 64, sequence(0, 64));
    // Reverses the bit order inside each group of 32: positions 0 to 31 hold 31 to 0, and
    // positions 32 to 63 hold 63 to 32. Position 5 holds 26 and position 26 holds 5, so the map is
    // its own inverse and one vector serves both directions.
    std::vector<UINT> rev32 = sequence(31, 32, -1);
    const std::vector<UINT> high = sequence(63, 32, -1);
    rev32.insert(rev32.end(), high.begin(), high.end());
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32, NPCF_BLOCK_CRAM, 64, rev32);
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32, NPCF_BLOCK_CRAM, 64, rev32);
    b.uint_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, NPCF_BLOCK_CRAM, 1, {8});
    // The two length lists run in parallel with 17 entries each, so an entry added to one needs a
    // partner in the other: entry 0 pairs 48 with 64, entry 4 pairs 96 with 192. They are kept in
    // variables because the CRAM and the ERAM block both receive them.
    const std::vector<UINT> ip_bits{48, 48, 96, 96, 96, 96, 96, 16, 96, 40, 8, 16, 16, 24, 32, 0, 20480};
    const std::vector<UINT> ip_s4_bits{64, 64, 128, 128, 192, 128, 192, 64, 128, 64, 64, 64, 64, 64, 64, 0, 20480};
    b.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_CRAM, 1, {2});
    b.uint_arg(NPCF_ARGUMENT_DC_IP_LENGTH, NPCF_BLOCK_CRAM, 1, ip_bits);
    b.uint_arg(NPCF_ARGUMENT_DC_S4_IP_LENGTH, NPCF_BLOCK_CRAM, 1, ip_s4_bits);
    b.uint_arg(NPCF_ARGUMENT_S4_TO_DC_IP_TYPE, NPCF_BLOCK_CRAM, 4, {0, 14, 0, 1, 1, 1, 0, 1, 2, 14, 0, 1});
    // Only entry 0 of 32 is set, in step with the callers, which add their S4 bits to frame 0
    // alone.
    std::vector<BYTE> s4_info(32, 0);
    s4_info[0] = 1;
    b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, NPCF_BLOCK_CRAM, 32, s4_info);
    b.parameter(NPCF_PARAMETER_ERAM_ROW_COUNT, NPCF_BLOCK_ERAM, {5082});
    b.parameter(NPCF_PARAMETER_ERAM_COL_COUNT, NPCF_BLOCK_ERAM, {16});
    b.parameter(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, NPCF_BLOCK_ERAM, {8});
    b.parameter(NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, NPCF_BLOCK_ERAM, {2540});
    b.parameter(NPCF_PARAMETER_DRAS_ERAM, NPCF_BLOCK_ERAM, {32, 32});
    b.uint_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS, NPCF_BLOCK_ERAM, 2, {6, 7});
    b.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_ERAM, 1, {2});
    b.uint_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, NPCF_BLOCK_ERAM, 1, {1});
    b.uint_arg(NPCF_ARGUMENT_IP_INFO, NPCF_BLOCK_ERAM, 1, {16});
    b.uint_arg(NPCF_ARGUMENT_DC_IP_LENGTH, NPCF_BLOCK_ERAM, 1, ip_bits);
    b.uint_arg(NPCF_ARGUMENT_DC_S4_IP_LENGTH, NPCF_BLOCK_ERAM, 1, ip_s4_bits);
    b.parameter(NPCF_PARAMETER_BBUS_BIT_COUNT, NPCF_BLOCK_BBUS, {3});
    b.parameter(NPCF_PARAMETER_CLK_NTW_VARIANTS, NPCF_BLOCK_BBUS, {24, 16});
    // Seven records of three. Their first numbers add up to the two variants of the parameter
    // above: 6 + 9 + 9 = 24 for the first three records and 4 + 6 + 3 + 3 = 16 for the other four.
    // Changing a segment length means keeping these sums.
    b.uint_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS, NPCF_BLOCK_BBUS, 3,
               {6, 0, 0, 9, 2, 1, 9, 1, 2, 4, 0, 0, 6, 2, 1, 3, 3, 3, 3, 1, 2});
    b.parameter(NPCF_PARAMETER_RET_PATH_SEL, NPCF_BLOCK_REGSCAN, {ret_path_sel});
    b.parameter(NPCF_PARAMETER_CNTR_SEL, NPCF_BLOCK_REGSCAN, cntr_sel);
    b.uint_arg(NPCF_ARGUMENT_IP_INFO, NPCF_BLOCK_CRAM, 1, {0, 1, 0, 2, 1, 0});
    b.uint_arg(NPCF_ARGUMENT_IP_SIZES, NPCF_BLOCK_CRAM, 3, {12, 8, 20});
    // One entry per CRAM frame, so a frame's number is its position in the list. The frames that
    // stay empty still count, and the sector file test expects a count of 32.
    for (int i = 0; i < 32; ++i) b.s4_frame();
}

}  // namespace

// Builds the family twin block by block and compares it with the loaded file. Each block pointer
// returned by the builder is kept just where instructions or data have to be attached to it.
TEST(ProgdataSamples, ClassicFamilyEqualsItsTwin)
{
    NPCF_BUILDER b;
    b.family(NPCF_FAMILY_BRENIC, 32);
    b.const_data(b.static_block(NPCF_BLOCK_SYNC1, 1), 0xAA995566, 0, "SYNC");
    // Four words give the 128 bits of this area, but the fields need not cover it. Bits 34 to 39
    // and 80 to 127 have no field here, and the twin shows them as absent by not adding any.
    NPCF_DYN_DATA* ob = b.dyn_data(b.static_block(NPCF_BLOCK_OPTION_BITS, 4, true), NPCF_DYN_DATA_OPTION_BITS, 0, 0, 128);
    b.option_bits(ob, NPCF_OB_USER_CODE, 0, 32, 0xFFFFFFFF);
    b.option_bits(ob, NPCF_OB_AUTO_RESTART, 32, 1, 1);
    b.option_bits(ob, NPCF_OB_CONF_DONE_PULLUP, 33, 1, 0);
    b.option_bits(ob, NPCF_OB_PAD_FILL, 40, 8, 0xFF);
    b.option_bits(ob, NPCF_OB_CFG_WRITE_NWB_CNT, 48, 4, 3);
    b.option_bits(ob, NPCF_OB_CFG_WRITE_ADDEN_HIGH, 52, 4, 1);
    b.option_bits(ob, NPCF_OB_CFG_WRITE_WB_CNT, 56, 4, 2);
    b.option_bits(ob, NPCF_OB_CFG_WRITE_ADDEN_LOW, 60, 4, 1);
    b.option_bits(ob, NPCF_OB_USR_READ_7, 64, 8, 5);
    b.option_bits(ob, NPCF_OB_N_EDCRC_COLUMNS, 72, 8, 4);
    NPCF_BLOCK* iocsr = b.dynamic_block(NPCF_BLOCK_IOCSR, NPCF_FRAME_IOCSR, {0, 2, 8, 0, 0, 0, 0x80000040}, 1);
    b.instruction(iocsr, instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME, 13));
    NPCF_BLOCK* pad = b.static_block(NPCF_BLOCK_PAD1, 2, false, true);
    b.const_data(pad, 0, 1);
    // The shift binds tighter than the OR, so the last argument is 0x20005: 5 in the low 16 bits
    // and 2 in the high 16 bits.
    b.option_bits(b.dyn_data(pad, NPCF_DYN_DATA_LINK_BLOCK_SIZE, 0, 0, 32), NPCF_OB_LINK_BLOCK_SIZE, 0, 32, 0, 0,
                  5 | 2 << 16);
    NPCF_BLOCK* cram = b.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_CRAM, {0, 3});
    b.instruction(cram, instruction(NPCF_INSTRUCTION_ASSERT_ARIN, 4));
    // Held in a variable so that padding_count can be changed to -1 before the instruction is
    // added. The write-last instruction below takes the same route, while the others go in as the
    // helper returns them.
    NPCF_INSTRUCTION skip_down = instruction(NPCF_INSTRUCTION_SKIP_DOWN, 6);
    skip_down.padding_count = -1;
    b.instruction(cram, skip_down);
    NPCF_INSTRUCTION write_last = instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME, 13);
    write_last.padding_count = -1;
    b.instruction(cram, write_last);
    b.instruction(cram, instruction(NPCF_INSTRUCTION_CONFIG_DONE, 14));
    b.instruction(cram, instruction(NPCF_INSTRUCTION_FIRST_FRAME, 0x80000001));
    b.instruction(cram, instruction(NPCF_INSTRUCTION_LAST_FRAME, 0x80000002));
    b.instruction(cram, instruction(NPCF_INSTRUCTION_DEFAULT_FRAME, 0x80000000));
    b.instruction(cram, instruction(NPCF_INSTRUCTION_DEFAULT_S4_FRAME, 0x80000004));
    NPCF_BLOCK* eram = b.dynamic_block(NPCF_BLOCK_ERAM, NPCF_FRAME_ERAM, {0, 2});
    b.instruction(eram, instruction(NPCF_INSTRUCTION_CONFIG_DONE, 14));
    NPCF_BLOCK* filler = b.dynamic_block(NPCF_BLOCK_DYN_OB_PAD, NPCF_FRAME_DYN_OB_PAD, {0, 16, 0, 0, 0, 0, 4});
    // Neither of these two size instructions is given an address, so both carry the helper's
    // default of 0.
    b.instruction(filler, instruction(NPCF_INSTRUCTION_CRAM_SIZE));
    b.instruction(filler, instruction(NPCF_INSTRUCTION_ERAM_SIZE));
    b.dynamic_block(NPCF_BLOCK_POSTAMBLE, NPCF_FRAME_VL_EXT_FILE);
    // The empty list is there only to reach the argument after it; the next block needs no such
    // argument and leaves both out.
    b.dynamic_block(NPCF_BLOCK_ESRAM_BBUS, NPCF_FRAME_TK_ESRAM_BBUS, {}, 1);
    b.dynamic_block(NPCF_BLOCK_DIB_BBUS, NPCF_FRAME_GH_ESRAM_BBUS);

    // named without its ".ddb", as the frame generator names it
    expect_same(load("brenic/brenic_family_npcf"), b);
}

// A device twin of 104 frames with 64 bits each. The frame maps, the S4 flags and the bit maps are
// sized from these two numbers, and the per-frame S2 lists come last.
TEST(ProgdataSamples, ClassicDeviceEqualsItsTwin)
{
    NPCF_BUILDER b;
    b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
    b.parameter(NPCF_PARAMETER_ENABLE_FBGEN, NPCF_BLOCK_DYN_OB_PAD, {1});
    b.parameter_value(b.parameter(NPCF_PARAMETER_CRAM_RBF_PADDING, NPCF_BLOCK_DYN_OB_PAD), 2, 0, "PAD");
    // The count is overwritten after the two values are stored, so the twin declares 4 but holds
    // 2. The returned pointer makes this possible, and the comparison then covers the declared
    // count as well as the values.
    b.parameter(NPCF_PARAMETER_CFF_BITS, NPCF_BLOCK_POSTAMBLE, {8, 16})->value_count = 4;
    b.uint_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, NPCF_BLOCK_DYN_OB_PAD, 2, {28, 31});
    b.byte_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_DYN_OB_PAD, 4, {1, 2, 3, 4, 5, 6, 7, 8});
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, NPCF_BLOCK_POSTAMBLE, 64, sequence(0, 64));
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, NPCF_BLOCK_POSTAMBLE, 64, sequence(63, 64, -1));
    const UINT C = NPCF_BLOCK_CRAM;
    b.parameter(NPCF_PARAMETER_CRAM_ALGO, C, {0});
    b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, C, {104});
    b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, C, {64});
    b.parameter(NPCF_PARAMETER_DRAS, C, {2, 2});
    b.parameter(NPCF_PARAMETER_DRAS_ORDER, C, {0, 1});
    b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, C, 104, sequence(0, 104));
    b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, C, 104, sequence(0, 104));
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, C, 64, sequence(0, 64));
    // Positions 0 to 63 map to themselves, and 64 to 127 hold 0xFFFFFFFF because no image bit
    // belongs to them. The forward maps have just 64 entries, so only the reverse direction needs
    // the longer 128-entry record. Both reverse maps, RBF and EDCRC, share this vector.
    std::vector<UINT> image_then_dummies = sequence(0, 64);
    image_then_dummies.insert(image_then_dummies.end(), 64, 0xFFFFFFFF);
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, C, 128, image_then_dummies);
    b.byte_arg(NPCF_ARGUMENT_DRA_BIT_INFO, C, 64, std::vector<BYTE>(64, 1));
    std::vector<BYTE> s4_info(104, 0);
    // Flags frames 10, 11 and 60, the same three that receive S2 bits in the loop at the end. The
    // two places have to be changed together.
    s4_info[10] = s4_info[11] = s4_info[60] = 1;
    b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, C, 104, s4_info);
    b.uint_arg(NPCF_ARGUMENT_LUTRAM_DATALINES, C, 1, {20});
    b.uint_arg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, C, 52, sequence(51, 52, -1));
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP, C, 64, sequence(0, 64));
    b.uint_arg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, C, 128, image_then_dummies);
    b.parameter(NPCF_PARAMETER_ERAM_ROW_COUNT, NPCF_BLOCK_ERAM, {4});
    b.parameter(NPCF_PARAMETER_ERAM_COL_COUNT, NPCF_BLOCK_ERAM, {120});
    // Reversing four frames gives 3, 2, 1, 0, which is its own inverse, so both directions hold
    // the same values.
    b.uint_arg(NPCF_ARGUMENT_ERAM_BS_FRAME_TO_SOF_FRAME_MAP, NPCF_BLOCK_ERAM, 4, sequence(3, 4, -1));
    b.uint_arg(NPCF_ARGUMENT_ERAM_SOF_FRAME_TO_BS_FRAME_MAP, NPCF_BLOCK_ERAM, 4, sequence(3, 4, -1));
    const UINT I = NPCF_BLOCK_IOCSR;
    // Starts with 32 equal entries and then overrides the exceptions, here 2, 6 and 27. The
    // position in the vector is what identifies an entry, so the exceptions are set by index and
    // not appended.
    std::vector<UINT> iocsr_cff(32, 24);
    iocsr_cff[2] = 20;
    iocsr_cff[6] = 22;
    iocsr_cff[27] = 21;
    b.parameter(NPCF_PARAMETER_IOCSR_CFF, I, iocsr_cff);
    std::vector<UINT> mcu_cff(32, 8);
    mcu_cff[4] = 6;
    mcu_cff[30] = 6;
    b.parameter(NPCF_PARAMETER_MCU_CFF, I, mcu_cff);
    b.parameter(NPCF_PARAMETER_MCU_CFF_SEQ, I, sequence(31, 32, -1));
    b.parameter(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, I, {1});
    b.device_option_bits(NPCF_OB_USER_CODE, 0, 32, 0x12345678);
    b.simplified_lutram({1, 2}, {3});
    // The S2 lists of frames 0 to 60: DRA 0 of frames 10, 11 and 60.
    for (UINT f = 0; f <= 60; ++f) {
        // Called before the skip below, so that frames without bits still take a place in the
        // list. Were it moved after the continue, frame 10 would land at position 0.
        S4_SII* frame = b.s4_frame();
        if (f != 10 && f != 11 && f != 60) continue;
        // Adds one bit of DRA 0 to the current frame with its list of entries. Each entry is
        // written as frame, bit, flag, code, and its frame may differ from the current one: bit 12
        // of frame 11 lists frame 9 bit 0 and then frame 11 bit 19.
        const auto bit = [&](UINT number, std::vector<S4_SI> list) {
            S4_SII_BIT* sb = b.s4_bit(frame, 0, number);
            for (const S4_SI& si : list) b.s4_si(sb, si.frame, si.bit, si.flag, si.code);
        };
        if (f == 10) {
            bit(9, {{10, 1, true, 2}});
            bit(11, {{10, 2, false, 1}, {10, 4, false, 3}});
            bit(17, {{10, 3, false, 1}});
            bit(51, {{10, 51, false, 2}});
        } else if (f == 11) {
            bit(3, {{11, 0, true, 3}});
            bit(12, {{9, 0, false, 1}, {11, 19, false, 2}});
            bit(44, {{11, 44, true, 0}});
        } else {
            bit(1, {{60, 1, false, 2}});
            bit(5, {{60, 0, false, 2}});
            // Refers to frame 61, one past the last list made here. An entry therefore need not
            // point at a frame that has an S2 list of its own.
            bit(33, {{61, 33, true, 1}});
            bit(62, {{59, 62, false, 3}});
        }
        // Brings the list to two entries, with null for the second DRA, which has no bits. Only
        // the three frames with bits get here, because the others have already left through the
        // continue.
        frame->dra_list.resize(2, nullptr);
    }

    auto loaded = load("brenic/brenic3_npcf.ddb");
    expect_same(loaded, b);
    // Loading the device file by itself must leave family_info null, although the matching family
    // file lies in the same directory.
    EXPECT_EQ(loaded->family_info, nullptr);
}

// One builder per file: the family file and the device file are loaded separately and each is
// compared with its own twin.
TEST(ProgdataSamples, YastroPairEqualsItsTwins)
{
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_YASTRO, 32);
    f.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_YS_CRAM, {0, 1});
    expect_same(load("yastro/yastro_family_npcf.ddb"), f);

    NPCF_BUILDER d;
    const UINT C = NPCF_BLOCK_CRAM;
    d.device(NPCF_FAMILY_YASTRO, NPCF_DEVICE_YS1_NON_VR_CPLD);
    d.parameter(NPCF_PARAMETER_CRAM_ALGO, C, {1});
    d.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, C, {8});
    d.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, C, {64});
    d.parameter(NPCF_PARAMETER_DRAS, C, {8, 4});
    d.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, C, {1});
    d.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, C, {1});
    d.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, C, 8, sequence(0, 8));
    d.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, C, 8, sequence(0, 8));
    d.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, C, 64, sequence(0, 64));
    d.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, C, 64, sequence(0, 64));
    // Per frame: the information word, the real bit count, 8 reserved
    // bytes and the real-bit mask.
    const struct {
        // The low byte counts the frames from 1 to 8, and the top bits vary from frame to frame.
        // The word is stored whole, so the twin needs no meaning for those bits.
        UINT info;
        // Equals the number of one bits in the mask beside it. In the third row 0xD5 has 5 and
        // 0x89 has 3, and six full bytes add 48, which makes 56. A changed mask needs a new count
        // here.
        BYTE bits;
        std::array<BYTE, 8> mask;
    } frames[] = {
        {0x80000001, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x80000002, 60, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x78}},
        {0x00000003, 56, {0xD5, 0x89, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x20000004, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xC0000005, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x00000006, 58, {0xFF, 0xFF, 0xFF, 0xFF, 0x49, 0xFE, 0xFF, 0xFF}},
        {0x40000007, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x80000008, 64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    std::vector<BYTE> map;
    for (const auto& fr : frames) {
        // Writes the information word low byte first, whatever the byte order of the host:
        // 0x80000001 becomes 01 00 00 80.
        for (int k = 0; k < 4; ++k) map.push_back(static_cast<BYTE>(fr.info >> (8 * k)));
        // Twelve bytes: the bit count as the low byte of a four-byte number, then the 8 reserved
        // bytes. With the 4 bytes before and the 8 mask bytes after, a record is 24 bytes, the
        // record length passed to byte_arg below, and the eight frames make 192.
        map.insert(map.end(), {fr.bits, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        map.insert(map.end(), fr.mask.begin(), fr.mask.end());
    }
    d.byte_arg(NPCF_ARGUMENT_PHANTOMLESS_MAP, C, 24, map);
    expect_same(load("yastro/ys1_npcf.ddb"), d);
}

// Here the family is created with 8 where the other families use 32, and the instruction addresses
// all fit in one byte.
TEST(ProgdataSamples, LegacyPairEqualsItsTwins)
{
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_TAVISHV, 8);
    NPCF_BLOCK* cram = f.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_LEGACY_CRAM, {0, 2, 0, 4});
    f.instruction(cram, instruction(NPCF_INSTRUCTION_FIRST_FRAME, 0x81));
    f.instruction(cram, instruction(NPCF_INSTRUCTION_LAST_FRAME, 0x82));
    f.instruction(cram, instruction(NPCF_INSTRUCTION_DEFAULT_FRAME, 0x80));
    // The three S4 addresses are the plain ones with bit 0x40 added: 0x81 becomes 0xC1, 0x82
    // becomes 0xC2 and 0x80 becomes 0xC0.
    f.instruction(cram, instruction(NPCF_INSTRUCTION_FIRST_S4_FRAME, 0xC1));
    f.instruction(cram, instruction(NPCF_INSTRUCTION_LAST_S4_FRAME, 0xC2));
    f.instruction(cram, instruction(NPCF_INSTRUCTION_DEFAULT_S4_FRAME, 0xC0));
    expect_same(load("tavishv/tavishv_family_npcf.ddb"), f);

    NPCF_BUILDER d;
    const UINT C = NPCF_BLOCK_CRAM;
    d.device(NPCF_FAMILY_TAVISHV, NPCF_DEVICE_TAVISHV_D1);
    d.parameter(NPCF_PARAMETER_CRAM_ALGO, C, {2});
    d.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, C, {16});
    d.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, C, {64});
    d.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, C, {1});
    d.parameter(NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, C, {1});
    d.parameter(NPCF_PARAMETER_DRAS, C, {0, 1, 0, 2, 0, 0, 1, 0});
    d.parameter(NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, C, {4});
    d.parameter(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, C, {8});
    d.parameter(NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, C, {2});
    d.parameter(NPCF_PARAMETER_LUTRAM_BLOCK_BITS, C, {8});
    d.parameter(NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, C, {4});
    d.parameter(NPCF_PARAMETER_LUTRAM_ROW_SIZE, C, {24});
    d.parameter(NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, C, {1});
    d.parameter(NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, C, {1});
    d.parameter(NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, C, {1});
    d.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, C, 16, sequence(0, 16));
    d.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, C, 16, sequence(0, 16));
    // The first four positions have no counterpart and hold 0xFFFFFFFE; the other 60 count down
    // from 59, so position 4 maps to 59 and position 63 to 0. The total must stay at 64, the
    // record length.
    std::vector<UINT> sof_to_rbf(4, 0xFFFFFFFE);
    const std::vector<UINT> down = sequence(59, 60, -1);
    sof_to_rbf.insert(sof_to_rbf.end(), down.begin(), down.end());
    d.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, C, 64, sof_to_rbf);
    // The inverse of the map above: 63 down to 4, so position 59 leads back to 4. Its four unused
    // places come at the end and hold 0xFFFFFFFF, not the 0xFFFFFFFE of the forward map, so the
    // two fill values must not be merged.
    std::vector<UINT> rbf_to_sof = sequence(63, 60, -1);
    rbf_to_sof.insert(rbf_to_sof.end(), 4, 0xFFFFFFFF);
    d.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, C, 64, rbf_to_sof);
    d.uint_arg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP, C, 128, sequence(0, 128));
    d.uint_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP, C, 128, sequence(0, 128));
    d.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, C, 2, {0, 0});
    // All 16 entries are 255 except entry 5, which is 0, so the comparison also catches a shifted
    // position.
    std::vector<BYTE> lutram(16, 255);
    lutram[5] = 0;
    d.byte_arg(NPCF_ARGUMENT_LUTRAM_INFO, C, 16, lutram);
    d.byte_arg(NPCF_ARGUMENT_MRAM_INFO, C, 2, {0x00, 0x02});
    S4_SII* frame = d.s4_frame();
    // Built from the inside out: s4_bit creates bit 4 of DRA 0 in the frame and s4_si attaches an
    // entry to it, naming frame 1, bit 0, with flag and code.
    d.s4_si(d.s4_bit(frame, 0, 4), 1, 0, true, 2);
    d.s4_si(d.s4_bit(frame, 0, 9), 1, 1, false, 1);
    d.simplified_lutram({2}, {8, 40});
    expect_same(load("tavishv/tavishv_d1_npcf.ddb"), d);
}

// Unlike the other device twins with a CRAM block, this one gives no frame or bit maps; it
// describes the CRAM through counts and location pairs.
TEST(ProgdataSamples, PellixPairEqualsItsTwins)
{
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_PELLIX, 32);
    f.dynamic_block(NPCF_BLOCK_PERIPHERY_BBUS, NPCF_FRAME_PXR_PERIPHERY_BBUS, {0, 2}, 1);
    f.dynamic_block(NPCF_BLOCK_CLOCK_BBUS_P1, NPCF_FRAME_PXR_CLOCK_BBUS, {0, 2}, 1);
    f.dynamic_block(NPCF_BLOCK_ERAM, NPCF_FRAME_PXR_ERAM, {0, 1}, 0);
    f.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_PXR_CRAM, {0, 1}, 1);
    expect_same(load("pellix/pellix_family_npcf.ddb"), f);

    NPCF_BUILDER d;
    d.device(NPCF_FAMILY_PELLIX, NPCF_DEVICE_PXR4);
    // Ten records of two numbers. The clock block below has three such records, and there the
    // second number is 2 where it is 0 here.
    d.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, NPCF_BLOCK_PERIPHERY_BBUS, 2,
               {30, 0, 30, 0, 28, 0, 30, 0, 24, 0, 30, 0, 30, 0, 16, 0, 30, 0, 30, 0});
    d.parameter(NPCF_PARAMETER_PKT_SIZE_PERI_BB, NPCF_BLOCK_PERIPHERY_BBUS, {5});
    const UINT K = NPCF_BLOCK_CLOCK_BBUS_P1;
    d.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, K, 2, {20, 2, 24, 2, 16, 2});
    d.parameter(NPCF_PARAMETER_PKT_SIZE_CLOCK_BB, K, {3});
    d.parameter(NPCF_PARAMETER_CLK_NTW_VARIANTS_SECTORA2, K, {24});
    // Three records whose first numbers add up to the variant above: 8 + 8 + 8 = 24, the same
    // relation as in the sector devices.
    d.uint_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS_SECTORA2, K, 3, {8, 0, 0, 8, 1, 0, 8, 2, 0});
    d.parameter(NPCF_PARAMETER_ERAM_ROW_COUNT, NPCF_BLOCK_ERAM, {1024});
    d.parameter(NPCF_PARAMETER_ERAM_COL_COUNT, NPCF_BLOCK_ERAM, {160});
    const UINT C = NPCF_BLOCK_CRAM;
    d.parameter(NPCF_PARAMETER_CRAM_ALGO, C, {7});
    d.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, C, {8});
    d.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, C, {64});
    d.parameter(NPCF_PARAMETER_ROW_COUNT, C, {2});
    d.parameter(NPCF_PARAMETER_FRAME_COUNT, C, {3});
    d.parameter(NPCF_PARAMETER_DRL_LENGTH, C, {0});
    d.parameter(NPCF_PARAMETER_DRR_LENGTH, C, {0});
    d.uint_arg(NPCF_ARGUMENT_R_NRAM_LOCATION, C, 2, {0, 0});
    d.uint_arg(NPCF_ARGUMENT_MLAB_LOCATION, C, 2, {0, 8, 4, 16});
    expect_same(load("pellix/pxr4_npcf.ddb"), d);
}

// The family twin supplies the headers and four embedded arrays, and the device twin gives the
// counts, types and addresses for those same four: sector, IO, UIB and HNOC. An array added on one
// side needs its data on the other.
TEST(ProgdataSamples, SectorFamilyTopLevelEqualsItsTwins)
{
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_VARLO, 32);
    packet_headers(f);
    eram_header(f);
    // The fields end at bit 16 and resume at 32. Bits 16 to 31 have no field, so this header does
    // not tile its two words as the packet headers do.
    header_fields(f, f.dyn_data(f.static_block(NPCF_BLOCK_COMP_FRAME_HDR, 2), NPCF_DYN_DATA_COMP_FRAME_HDR, 0, 0, 64),
                  {{NPCF_OB_COMP_HDR_CH, 0, 5},
                   {NPCF_OB_COMP_HDR_FRTYPE, 5, 3},
                   {NPCF_OB_COMP_HDR_S4, 8, 1},
                   {NPCF_OB_COMP_HDR_THR, 9, 2},
                   {NPCF_OB_COMP_HDR_CHEXT, 11, 3},
                   {NPCF_OB_COMP_HDR_BANK, 14, 2},
                   {NPCF_OB_COMP_HDR_ULEN, 32, 32}});
    bbus_header(f);
    header_fields(f, f.dyn_data(f.static_block(NPCF_BLOCK_ACTION_HDR, 2), NPCF_DYN_DATA_ACTION_HDR, 0, 0, 64),
                  {{NPCF_OB_ACTION_TYPE, 0, 32}, {NPCF_OB_ACTION_SIZE, 32, 32}});
    header_fields(f,
                  f.dyn_data(f.static_block(NPCF_BLOCK_SECTOR_GROUP_ACTION, 4), NPCF_DYN_DATA_SECTOR_GROUP_ACTION, 0,
                             0, 128),
                  {{NPCF_OB_SECTOR_GRP_ACTION_NUM_BLOCKS, 0, 32},
                   {NPCF_OB_SECTOR_GRP_ACTION_FLAGS, 32, 32},
                   {NPCF_OB_SECTOR_GRP_ACTION_TYPE, 64, 32},
                   {NPCF_OB_SECTOR_GRP_ACTION_AES, 96, 32}});
    // This block and the next hold one data area each without option bits: 3 words are 96 bits and
    // 10 words are 320. Going through header_fields would gain nothing, as there are no fields to
    // add.
    f.dyn_data(f.static_block(NPCF_BLOCK_SECTOR_GROUP_HALF, 3), NPCF_DYN_DATA_SECTOR_GROUP_HALF, 0, 0, 96);
    f.dyn_data(f.static_block(NPCF_BLOCK_DC_THREAD_PARAMS, 10), NPCF_DYN_DATA_DC_PARAMS, 0, 0, 320);
    f.dynamic_block(NPCF_BLOCK_CNT_FW, NPCF_FRAME_VL_FW_FILE, {0, 0, 0, 0, 0, 0, 1});
    f.dynamic_block(NPCF_BLOCK_PHY_CAL, NPCF_FRAME_VL_FW_XCVR_PHY);
    f.embedded_block(NPCF_BLOCK_SECTOR_ARRAY);
    f.embedded_block(NPCF_BLOCK_IO_ARRAY);
    f.embedded_block(NPCF_BLOCK_UIB_ARRAY);
    f.embedded_block(NPCF_BLOCK_HNOC_ARRAY);
    expect_same(load("varlo/varlo_family_npcf"), f);

    NPCF_BUILDER d;
    d.device(NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5);
    // Without a third argument the grid takes the default CNOC positions. The SSM device passes
    // its own.
    sector_array(d, {24, 40, 12, 16, 40, 12, 24, 48, 9, 16, 48, 9});
    d.uint_arg(NPCF_ARGUMENT_BBUS_BIT_OVERWRITE, NPCF_BLOCK_SECTOR_ARRAY, 1, {0x10000003, 0x01000011});
    d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_IO_ARRAY, {2, 1});
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_IO_ARRAY, {0, 0});
    // Two IO elements (2 x 1) need two records of four, in the same layout of x, y, address and
    // distance as the sectors.
    d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_IO_ARRAY, 4, {0, 3, 0x500, 3, 1, 3, 0x600, 4});
    d.parameter(NPCF_PARAMETER_IOSSM_AUX_MASTER, NPCF_BLOCK_IO_ARRAY, {1, 0});
    d.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, NPCF_BLOCK_IO_ARRAY, 2, {600, 24, 600, 24});
    d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_UIB_ARRAY, {1, 1});
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_UIB_ARRAY, {0});
    d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_UIB_ARRAY, 4, {4, 0, 0x600, 4});
    d.parameter(NPCF_PARAMETER_QUAD_COUNT, NPCF_BLOCK_IO_ARRAY, {2, 1});
    d.parameter(NPCF_PARAMETER_QUAD_SIZE, NPCF_BLOCK_IO_ARRAY, {0x800});
    d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_HNOC_ARRAY, {1, 2});
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_HNOC_ARRAY, {0, 0});
    d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_HNOC_ARRAY, 4, {6, 0, 0x700, 5, 6, 1, 0x800, 6});
    expect_same(load("varlo/vl5_npcf"), d);
}

// The pair of the SSM parameters: the same grid and sectors (the second row
// at CNOC x 34 and 35), with the FW_PARAMS block, which selects the
// sectors from x 32 (member 2 of its frame information), and the bus-chain
// lengths.
TEST(ProgdataSamples, SsmParametersTopLevelEqualsItsTwins)
{
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_VARLO, 32);
    packet_headers(f);
    f.embedded_block(NPCF_BLOCK_SECTOR_ARRAY);
    f.dynamic_block(NPCF_BLOCK_FW_PARAMS, NPCF_FRAME_VL_FW_PARAMS, {0, 2, 0});
    expect_same(load("varlo/varlo_ssm_family_npcf"), f);

    NPCF_BUILDER d;
    d.device(NPCF_FAMILY_VARLO, NPCF_DEVICE_VL4);
    // Passing the positions replaces the default list completely, so all four sectors are written
    // out even though the first two are unchanged. The chain sizes follow the same order: the
    // sector at x 34, y 2 has 24, 280 and 16.
    sector_array(d, {24, 300, 24, 16, 300, 24, 24, 280, 16, 16, 280, 16},
                 {2, 1, 0x100, 0, 3, 1, 0x200, 1, 34, 2, 0x300, 1, 35, 2, 0x400, 2});
    expect_same(load("varlo/vl4_npcf"), d);
}

// Goes through the sector, IO, UIB and NoC edge files in turn, each with a fresh builder. The two
// sector devices share sector_device and then add their own bits to frame 0.
TEST(ProgdataSamples, SectorFilesEqualTheirTwins)
{
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_VARLO_SECTOR, 32);
    packet_headers(f);
    eram_header(f);
    bbus_header(f);
    f.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_VL_CRAM, {0, 0, 2, 0, 0, 0, 0});
    f.dynamic_block(NPCF_BLOCK_ERAM, NPCF_FRAME_VL_ERAM, {0, 0, 2});
    f.dynamic_block(NPCF_BLOCK_BBUS, NPCF_FRAME_VL_BBUS);
    f.dynamic_block(NPCF_BLOCK_REGSCAN, NPCF_FRAME_VL_REGSCAN, {0, 0, 4096});
    expect_same(load("varlo/varlo_sector_family_npcf"), f);

    NPCF_BUILDER cl;
    sector_device(cl, NPCF_DEVICE_VL_SECTOR_CL, 1, {2, 5});
    // Frame 0 exists because sector_device has already added 32 frames. The pointer leads into the
    // twin itself, so the bits added through it become part of what is compared.
    S4_SII* frame0 = (*cl.info()->device_info->s4_s2_list)[0];
    S4_SII_BIT* bit3 = cl.s4_bit(frame0, 0, 3);
    // One bit can hold several entries. Bit 3 gets two, for bit 5 of frame 0 and bit 5 of frame 1,
    // which is why its pointer is kept in a variable.
    cl.s4_si(bit3, 0, 5, true, 2);
    cl.s4_si(bit3, 1, 5, false, 1);
    cl.s4_si(cl.s4_bit(frame0, 0, 9), 2, 9, false, 3);
    // Appended after the DRA 0 bits, so the empty entry comes behind them. It is the counterpart
    // of the resize in the classic device test.
    frame0->dra_list.push_back(nullptr);
    auto loaded_cl = load("varlo/vl_sector_cl");
    expect_same(loaded_cl, cl);
    // Needed although expect_same has checked the pointer already: that assertion ends the helper
    // only, and the next line reads through the pointer.
    ASSERT_NE(loaded_cl, nullptr);
    EXPECT_EQ(loaded_cl->get_device_info()->s4_s2_count, 32u);

    NPCF_BUILDER f1;
    sector_device(f1, NPCF_DEVICE_VL_SECTOR_F1, 0, {3, 6});
    S4_SII* f1_frame0 = (*f1.info()->device_info->s4_s2_list)[0];
    f1.s4_si(f1.s4_bit(f1_frame0, 0, 7), 0, 7, false, 1);
    f1_frame0->dra_list.push_back(nullptr);
    expect_same(load("varlo/vl_sector_f1"), f1);

    NPCF_BUILDER io;
    io.family(NPCF_FAMILY_VARLO_IO, 32);
    packet_headers(io);
    io.dynamic_block(NPCF_BLOCK_IO_CSR, NPCF_FRAME_VL_CSR, {0, 0, 8, 0, 0, 0, 1});
    io.dynamic_block(NPCF_BLOCK_HVIO_BBUS, NPCF_FRAME_VL_HVIO_BBUS, {0, 0, 32});
    io.dynamic_block(NPCF_BLOCK_HIP_AVMM, NPCF_FRAME_VL_HIP_AVMM, {0, 0, 64, 0, 0, 0, 0});
    io.dynamic_block(NPCF_BLOCK_IO_VAMM, NPCF_FRAME_VL_IO_VAMM, {0, 0, 64});
    io.dynamic_block(NPCF_BLOCK_IO_AHB, NPCF_FRAME_VL_IO_AHB, {0, 0, 64});
    io.dynamic_block(NPCF_BLOCK_XCVR_AVMM, NPCF_FRAME_VL_XCVR_AVMM, {0, 0, 128});
    io.dynamic_block(NPCF_BLOCK_BRAM, NPCF_FRAME_BRAM_XCVR, {0, 0, 512});
    expect_same(load("varlo/varlo_io_family_npcf"), io);

    NPCF_BUILDER io1;
    io1.device(NPCF_FAMILY_VARLO_IO, NPCF_DEVICE_VL_IO_1);
    io1.parameter(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, NPCF_BLOCK_IO_CSR, {0});
    io1.uint_arg(NPCF_ARGUMENT_IP_SIZES, NPCF_BLOCK_IO_CSR, 1, {16});
    io1.parameter(NPCF_PARAMETER_CSR_OFFSETS, NPCF_BLOCK_IO_CSR, {40, 72, 20, 12});
    // Two records of four numbers; the second starts at 16, right after the 15 that ends the first
    // pair.
    io1.uint_arg(NPCF_ARGUMENT_SOF_OFFSETS, NPCF_BLOCK_HIP_AVMM, 4, {0, 15, 0x100, 0, 16, 31, 0x200, 0});
    expect_same(load("varlo/vl_io_1"), io1);

    NPCF_BUILDER uib;
    uib.family(NPCF_FAMILY_VARLO_UIB, 32);
    packet_headers(uib);
    uib.dynamic_block(NPCF_BLOCK_UIB_CSR, NPCF_FRAME_VL_UIB_CSR);
    uib.dynamic_block(NPCF_BLOCK_UIB_MMR, NPCF_FRAME_VL_UIB_MMR, {0, 0, 64});
    expect_same(load("varlo/varlo_uib_family_npcf"), uib);

    NPCF_BUILDER uib1;
    uib1.device(NPCF_FAMILY_VARLO_UIB, NPCF_DEVICE_VL_AIB_1);
    uib1.parameter(NPCF_PARAMETER_CSR_OFFSETS, NPCF_BLOCK_UIB_CSR, {33, 64, 16, 8, 8});
    uib1.uint_arg(NPCF_ARGUMENT_CHANNEL_MAP, NPCF_BLOCK_UIB_CSR, 2, {0, 0, 0, 1, 1, 0, 2, 0, 2, 1});
    expect_same(load("varlo/vl_uib_1"), uib1);

    // The NoC edge sector: the vocabulary has no family type of its own.
    NPCF_BUILDER hnoc;
    // The family and device types are the same as for the IO files above, so the types cannot tell
    // the two pairs apart. The blocks differ, and so do the file names.
    hnoc.family(NPCF_FAMILY_VARLO_IO, 32);
    packet_headers(hnoc);
    hnoc.dynamic_block(NPCF_BLOCK_HNOC_AVMM, NPCF_FRAME_VL_HNOC_AVMM, {0, 0, 32});
    hnoc.dynamic_block(NPCF_BLOCK_HNOC_AXI4LITE, NPCF_FRAME_VL_HNOC_AXI4LITE, {0, 0, 32});
    expect_same(load("varlo/varlo_hnoc_family_npcf"), hnoc);

    NPCF_BUILDER hnoc1;
    hnoc1.device(NPCF_FAMILY_VARLO_IO, NPCF_DEVICE_VL_IO_1);
    hnoc1.parameter(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, NPCF_BLOCK_HNOC_AVMM, {0});
    hnoc1.uint_arg(NPCF_ARGUMENT_IP_SIZES, NPCF_BLOCK_HNOC_AVMM, 1, {16});
    expect_same(load("varlo/vl_hnoc_1"), hnoc1);
}

TEST(ProgdataSamples, SectorFileNamesFollowTheGridNaming)
{
    // family prefix + sector prefix + "family_npcf"; short prefix + sector
    // prefix + the sector type's short name
    for (const char* name :
         {"varlo_sector_family_npcf", "vl_sector_cl", "vl_sector_f1", "varlo_io_family_npcf", "vl_io_1",
          "varlo_uib_family_npcf", "vl_uib_1", "varlo_hnoc_family_npcf", "vl_hnoc_1"}) {
        // Loads with shared_s4 set to true, unlike the twin tests, so both settings are exercised
        // on the same files. The names carry no extension.
        auto info = load(std::string("varlo/") + name, true);
        ASSERT_NE(info, nullptr) << name;
        // Family files have no device part, so the list check applies to the device files only.
        // For those, list 1 must be null even with shared_s4 set.
        if (info->device_info) {
            EXPECT_EQ(info->device_info->get_s4_s2_list(1), nullptr) << name;
        }
    }
}

// Takes each data file through load, print and parse, and expects the parsed result to dump like
// the loaded one. New samples are covered as soon as they lie below the directory.
TEST(ProgdataSamples, EverySampleFilePrintsToAnEqualText)
{
    // Walks subdirectories too. A directory that does not exist makes the iterator throw, which
    // gtest reports as a failure.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(k_dir)) {
        // configuration data files (run descriptions of fw_run lie beside them)
        if (!entry.is_regular_file() || entry.path().extension() != ".ddb") continue;
        // Adds the file's path to each failure reported in this pass, as the messages below do not
        // name the file themselves.
        SCOPED_TRACE(entry.path().string());
        // Calls the server directly, since the path is already complete and load() would put the
        // directory in front of it again.
        std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(entry.path().string(), false));
        ASSERT_NE(info, nullptr) << NPCF_DATA_SERVER::last_error();
        const std::string text = NPCF_DATA_SERVER::print_npcf_text(*info);
        std::string error;
        // The parser reports through its own error string, not through last_error. The failure
        // message prints that string together with the text, which is needed to find the place
        // because the text is never written to a file.
        std::unique_ptr<NPCF_INFO> back(NPCF_DATA_SERVER::parse_npcf_text(text, "printed", false, error));
        ASSERT_NE(back, nullptr) << error << "\n" << text;
        // Compares the dumps and not the texts, so the printer is free to lay out a file
        // differently from its source as long as the content is equal.
        EXPECT_EQ(NPCF_DATA_SERVER::dump(*back), NPCF_DATA_SERVER::dump(*info)) << text;
    }
}

// Builds one object with a case for each form the printer can choose, checks that the text
// contains those forms, and then parses the text back to show that nothing was lost by them.
TEST(ProgdataSamples, PrinterWritesRunsNamesAndOptionBits)
{
    NPCF_BUILDER b;
    b.family(NPCF_FAMILY_VARLO, 32);
    NPCF_DYN_DATA* dyn = b.dyn_data(b.static_block(NPCF_BLOCK_OPTION_BITS, 4), NPCF_DYN_DATA_OPTION_BITS, 0, 0, 128);
    b.option_bits(dyn, NPCF_OB_USER_CODE, 0, 32, 0x12345678);
    // Ten bytes make an 80-bit value, too wide for a single UINT. Byte 9 holds bits 72 to 79, so
    // 0x80 there sets only the highest. Starting at index 32 the field ends at bit 111, inside the
    // 128-bit area.
    std::vector<BYTE> wide(10, 0);
    wide[9] = 0x80;  // bit 79 of an 80-bit default
    b.option_bits(dyn, NPCF_OB_PAD_FILL, 32, 80, wide, 80);
    b.embedded_block(NPCF_BLOCK_SECTOR_ARRAY);
    // Called on the builder that already holds the family, so family and device are printed and
    // parsed back as one object.
    b.device(NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, 7);
    NPCF_PARAMETER* p = b.parameter(NPCF_PARAMETER_LSM_DELAY_WRITE, NPCF_BLOCK_SECTOR_ARRAY);
    // The only value sits at offset 3, and the count set on the next line is 9. The gaps and the
    // larger count must both survive printing and parsing.
    b.parameter_value(p, 5, 3, "LATE");
    p->value_count = 9;
    // Puts 34 values together in four parts: the irregular 7, 9, 4; then 20 values from 100 down
    // to 43 in steps of 3; then ten times 0xFFFFFFFF; then a single 1.
    std::vector<UINT> values{7, 9, 4};
    for (UINT v : sequence(100, 20, -3)) values.push_back(v);
    values.insert(values.end(), 10, 0xFFFFFFFF);
    values.push_back(1);
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, NPCF_BLOCK_SECTOR_ARRAY, 1, values);
    const std::string text = NPCF_DATA_SERVER::print_npcf_text(*b.info());
    EXPECT_NE(text.find("type: \"SECTOR_ARRAY\""), std::string::npos) << text;
    EXPECT_NE(text.find("device_type: \"VL5\""), std::string::npos) << text;
    // The irregular values must form a list of exactly these three. Taking 100 into it, or
    // starting a run earlier, would break the match.
    EXPECT_NE(text.find("data: [7, 9, 4]"), std::string::npos) << text;
    EXPECT_NE(text.find("step: -3"), std::string::npos) << text;
    EXPECT_NE(text.find("fill {"), std::string::npos) << text;
    // The wide default is written highest digit first, so the 0x80 of byte 9 leads. Written from
    // byte 0, the text would begin with zeros.
    EXPECT_NE(text.find("hex: \"0x8"), std::string::npos) << text;
    std::string error;
    std::unique_ptr<NPCF_INFO> back(NPCF_DATA_SERVER::parse_npcf_text(text, "printed", false, error));
    ASSERT_NE(back, nullptr) << error << "\n" << text;
    EXPECT_EQ(NPCF_DATA_SERVER::dump(*back), NPCF_DATA_SERVER::dump(*b.info())) << text;
}
