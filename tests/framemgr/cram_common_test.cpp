// The CRAM record shared by the CRAM managers: reading it from a block's
// configuration (each check with its text), binding the image, the frame
// values, location lists, the bit readers and the map bounds.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using gen_fixture::TEMP_DIR;

// Two checks lean on this number: the full read looks at entry 19, the last of the map, and the
// EDCRC_TO_SOF_MAP case cuts that map to 19 to be one entry short.
constexpr UINT k_bs_bits = 20;  // bitstream bits of a frame in the full fixture

// A family with one CRAM block (its frames come from outside, so loading
// needs no CRAM manager) and the value words of the six frame instructions.
std::string cram_family(bool with_default = true)
{
    std::string instructions;
    const char* names[] = {"FIRST_FRAME", "LAST_FRAME", "DEFAULT_FRAME", "FIRST_S4_FRAME", "LAST_S4_FRAME",
                           "DEFAULT_S4_FRAME"};
    for (UINT i = 0; i < 6; ++i) {
        // The address comes from the index, so leaving out DEFAULT_FRAME does not shift the
        // others: FIRST_S4_FRAME is 0x103 with or without it.
        if (!with_default && i == 2) continue;
        instructions += "    instruction { type: \"" + std::string(names[i]) + "\" address: " +
                        std::to_string(0x100 + i) + " }\n";
    }
    return gen_fixture::family_text("  block { type: \"CRAM\" kind: DYNAMIC\n"
                                    "    frame_info { frame_type: \"VL_EXT_FILE\" }\n" +
                                    instructions + "  }\n");
}

std::vector<UINT> ramp(UINT count, UINT start = 0)
{
    std::vector<UINT> v(count);
    // Each entry shows its array and its position: ramp(10, 4000) ends in 4009, so a value read
    // from the wrong map or the wrong index stands out.
    for (UINT i = 0; i < count; ++i) v[i] = start + i;
    return v;
}

// Every parameter and argument the record reads, for `frames` image frames
// of `bits` bits, one spare row (the last frame) and CRAM_ALGO `algo`.
void full_device(NPCF_BUILDER& b, UINT frames, UINT bits, UINT algo)
{
    const UINT C = NPCF_BLOCK_CRAM;
    b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
    b.parameter(NPCF_PARAMETER_CRAM_ALGO, C, {algo});
    b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, C, {frames});
    b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, C, {bits});
    // Both entries name the same row, which counts once: 4 frames leave 3 bitstream frames.
    b.uint_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, C, 2, {frames - 1, frames - 1});
    b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, C, frames, ramp(frames));
    // One entry shorter than the image frame map, because the spare row has no bitstream frame.
    // The width has to follow CRAM_SPARE_ROWS or the read stops at its width check.
    b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, C, frames - 1, ramp(frames - 1));
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, C, bits, ramp(bits));
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, C, k_bs_bits, ramp(k_bs_bits));
    // This map and the ones below start at different thousands, so that swapping two of them in
    // the reader changes a value the test compares.
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32, C, bits, ramp(bits, 1000));
    b.uint_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32, C, k_bs_bits, ramp(k_bs_bits, 2000));
    b.uint_arg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP, C, 8, ramp(8, 3000));
    b.uint_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP, C, 10, ramp(10, 4000));
    b.uint_arg(NPCF_ARGUMENT_S4_4BIT_MASK, C, 2, {0xF0, 0x0F});
    b.uint_arg(NPCF_ARGUMENT_SECTOR_S4_FS, C, 3, {7, 8, 9});
    b.parameter(NPCF_PARAMETER_DRAS, C, {3, 5});
    b.parameter(NPCF_PARAMETER_DRAS_ORDER, C, {1, 0});
    b.byte_arg(NPCF_ARGUMENT_DRA_BIT_INFO, C, 5, {1, 2, 3, 4, 5});
    // Algorithms 1, 2 and 8 upwards pack one bit per frame, rounded up to whole bytes, so 100
    // frames take (100 + 7) / 8 = 13 bytes. The others take a byte per frame, 100 in all.
    const UINT s4_width = (algo == 1 || algo == 2 || algo >= 8) ? (frames + 7) / 8 : frames;
    b.byte_arg(NPCF_ARGUMENT_DRA_S4_INFO, C, s4_width, std::vector<BYTE>(s4_width, 0x3));
    b.uint_arg(NPCF_ARGUMENT_LUTRAM_DATALINES, C, 2, {16, 32});
    b.uint_arg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, C, 4, {3, 2, 1, 0});
    b.uint_arg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP, C, bits, ramp(bits, 5000));
    // All ones is what the record gives back as -1, since it holds this map as signed values.
    // Entry 1 gets a normal value so that both kinds are covered.
    std::vector<UINT> edcrc(k_bs_bits, 0xFFFFFFFFu);
    edcrc[1] = 7;
    b.uint_arg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, C, k_bs_bits, edcrc);
    // The width of one row: a fixed leading part and then one bit per image bit, rounded up to
    // bytes. With 16 bits the second term is 2.
    const UINT phantomless = PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (bits + 7) / 8;
    std::vector<BYTE> rows(frames * phantomless);
    // The bytes count on through all rows without restarting, so the first byte of a row tells
    // where the row was cut from the data. The cast wraps the count at 256.
    for (UINT i = 0; i < rows.size(); ++i) rows[i] = static_cast<BYTE>(i);
    // The width given is that of one row while the data holds `frames` rows, so the argument comes
    // back as a list of rows, 4 for 4 frames.
    b.byte_arg(NPCF_ARGUMENT_PHANTOMLESS_MAP, C, phantomless, rows);
    b.byte_arg(NPCF_ARGUMENT_MRAM_INFO, C, (frames + 7) / 8, std::vector<BYTE>((frames + 7) / 8, 0xA));
    b.byte_arg(NPCF_ARGUMENT_LUTRAM_INFO, C, frames, std::vector<BYTE>(frames, 0xB));
    // The numeric fields get the distinct values 21 to 29, so a field filled from its neighbour's
    // parameter is noticed. The flags get 1, 2 and 0, where 2 shows that a nonzero value other
    // than 1 also reads as true.
    const struct {
        NPCF_PARAMETER_TYPE type;
        UINT value;
    } scalars[] = {{NPCF_PARAMETER_SOF_IN_FRAME_SEQ, 1},
                   {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, 2},
                   {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, 0},
                   {NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, 21},
                   {NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, 22},
                   {NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, 1},
                   {NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, 23},
                   {NPCF_PARAMETER_LUTRAM_BLOCK_BITS, 24},
                   {NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, 25},
                   {NPCF_PARAMETER_LUTRAM_ROW_SIZE, 26},
                   {NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, 27},
                   {NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, 28},
                   {NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT, 29}};
    for (const auto& s : scalars) b.parameter(s.type, C, {s.value});
    // One S4 frame per image frame; the record's s2_list_count is expected to equal this number.
    for (UINT f = 0; f < frames; ++f) b.s4_frame();
}

// ---- mutations of the built device data

NPCF_ARG* find_arg(NPCF_BUILDER& b, UINT type)
{
    // The match is by type alone and the first one wins. That is enough here because the fixture
    // gives each argument type once, under the CRAM block.
    for (NPCF_ARG* a : *b.info()->device_info->arg_list)
        if (a->arg_type == type) return a;
    // ADD_FAILURE records the failure but does not leave the function, so the caller still has to
    // test for null.
    ADD_FAILURE() << "no argument " << type;
    return nullptr;
}

void drop_arg(NPCF_BUILDER& b, UINT type)
{
    auto& list = *b.info()->device_info->arg_list;
    // Takes out every argument of the type. If there is none the list stays as it is and no
    // failure is recorded, unlike find_arg.
    list.erase(std::remove_if(list.begin(), list.end(), [type](NPCF_ARG* a) { return a->arg_type == type; }),
               list.end());
}

void drop_param(NPCF_BUILDER& b, UINT type)
{
    auto& list = *b.info()->device_info->parameter_list;
    list.erase(std::remove_if(list.begin(), list.end(), [type](NPCF_PARAMETER* p) { return p->parameter_type == type; }),
               list.end());
}

// One row of a new width (the data cut or zero-filled).
void set_width(NPCF_BUILDER& b, UINT type, UINT width)
{
    NPCF_ARG* a = find_arg(b, type);
    if (a == nullptr) return;
    // The width and the data have to change together, since the data is laid out as rows of
    // `width` elements.
    a->width = width;
    // `element` tells which of the two vectors holds the data. A map of several rows shrinks to a
    // single one: PHANTOMLESS_MAP at width 17 keeps 17 bytes of its 72.
    if (a->element == NPCF_ARG_UINT)
        a->uint_data.resize(width);
    else
        a->byte_data.resize(width);
}

void set_param(NPCF_BUILDER& b, UINT type, std::vector<UINT> values)
{
    // The old parameter goes first, so that the list does not end up with two entries of one type
    // and leave the result to whichever is found first.
    drop_param(b, type);
    b.parameter(type, NPCF_BLOCK_CRAM, values);
}

// The written data set, loaded; the CRAM block and the device.
struct CRAM_SET {
    // Members are destroyed in reverse order, so `gen` goes before the directory its input files
    // were written to.
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    // Set by load() from the loaded `gen`; it is null before that, and bind and read calls need
    // it.
    FBGEN_DBLOCK* block = nullptr;

    void load(NPCF_BUILDER& device, bool with_default = true) { load(device, cram_family(with_default)); }
    void load(NPCF_BUILDER& device, const std::string& family_text)
    {
        const std::string family = dir.write("cram_family.ddb", family_text);
        // The device data is printed to text at this point, so a mutation of the builder has to
        // happen before load(); a later change does not reach `gen`.
        const std::string path = dir.write("cram_device.ddb", NPCF_DATA_SERVER::print_npcf_text(*device.info()));
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(family, path, code);
        // A failed ASSERT returns from load() alone, not from the test. Callers therefore wrap the
        // call in ASSERT_NO_FATAL_FAILURE, which keeps them from going on with a null `block`.
        ASSERT_EQ(code, FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, "CRAM");
        ASSERT_NE(block, nullptr);
    }
    void read(FBGEN_CRAM_MEMBER& m) const
    {
        fbgen_cram_read_config(m, gen->get_device_pcf_info()->get_device_info(), block->block_config());
    }
};

// Releases the record's arrays at the end of a case.
struct RECORD {
    FBGEN_CRAM_MEMBER m;
    // A destructor also runs when a failed ASSERT returns early from the test, so the dras arrays
    // are released on that path too.
    ~RECORD() { fbgen_cram_release_arrays(m); }
};

TEST(CramReadConfig, FillsEveryFieldFromAFullFixture)
{
    NPCF_BUILDER b;
    full_device(b, 4, 16, 0);
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(b));
    RECORD r;
    set.read(r.m);
    const FBGEN_CRAM_MEMBER& m = r.m;
    // The fixture wrote 0 for CRAM_ALGO, and 0 is the BC_FLOW value.
    EXPECT_EQ(m.algo, FBGEN_CRAM_BC_FLOW);
    EXPECT_EQ(m.image_frame_count, 4u);
    EXPECT_EQ(m.image_frame_bits, 16u);
    EXPECT_EQ(m.bs_frame_count, 3u);
    // A null map would crash the next line, so this is an ASSERT and ends the test rather than the
    // whole program.
    ASSERT_NE(m.sof_frame_to_bs_frame_map, nullptr);
    EXPECT_EQ(m.sof_frame_to_bs_frame_map[3], 3u);
    ASSERT_NE(m.bs_frame_to_sof_frame_map, nullptr);
    EXPECT_EQ(m.bs_frame_to_sof_frame_map[2], 2u);
    // No parameter holds this count; it is the width of RBF_TO_SOF_MAP. The S4 bit counts below
    // come from the widths of their maps in the same way, 8 and 10.
    EXPECT_EQ(m.bs_frame_bits, k_bs_bits);
    EXPECT_EQ(m.sof_to_rbf_map[15], 15u);
    EXPECT_EQ(m.rbf_to_sof_map[19], 19u);
    EXPECT_EQ(m.sof_to_rbf_map_rev32[0], 1000u);
    EXPECT_EQ(m.rbf_to_sof_map_rev32[0], 2000u);
    EXPECT_EQ(m.image_s4_frame_bits, 8u);
    EXPECT_EQ(m.s4_sof_to_rbf_map[0], 3000u);
    EXPECT_EQ(m.bs_s4_frame_bits, 10u);
    EXPECT_EQ(m.s4_rbf_to_sof_map[9], 4009u);
    EXPECT_EQ(m.s4_4bit_mask_count, 2u);
    EXPECT_EQ(m.s4_4bit_mask[1], 0x0Fu);
    EXPECT_EQ(m.sector_s4_fs_width, 3u);
    EXPECT_EQ(m.sector_s4_fs[2], 9u);
    ASSERT_NE(m.s2_list, nullptr);
    EXPECT_EQ(m.s2_list_count, 4u);
    EXPECT_EQ(m.dras_count, 2u);
    ASSERT_NE(m.dras, nullptr);
    EXPECT_EQ(m.dras[0], 3u);
    EXPECT_EQ(m.dras[1], 5u);
    ASSERT_NE(m.dras_order, nullptr);
    EXPECT_EQ(m.dras_order[0], 1u);
    EXPECT_EQ(m.dra_bits, 5u);
    EXPECT_EQ(m.dra_bit_info[4], 5);
    ASSERT_NE(m.dra_s4_info, nullptr);
    EXPECT_EQ(m.dra_s4_info[3], 3);
    EXPECT_EQ(m.lutram_datalines_count, 2u);
    EXPECT_EQ(m.lutram_datalines[1], 32u);
    EXPECT_EQ(m.addrlines_per_row, 4u);
    EXPECT_EQ(m.lutram_remap_addrlines[0], 3u);
    EXPECT_EQ(m.sof_to_edcrc_map[0], 5000u);
    // The stored 0xFFFFFFFF, seen through the signed type of this map.
    EXPECT_EQ(m.edcrc_to_sof_map[0], -1);
    EXPECT_EQ(m.edcrc_to_sof_map[1], 7);
    ASSERT_EQ(m.phantomless_map.size(), 4u);
    EXPECT_EQ(m.phantomless_map[1][0], 18);  // row 1 starts at byte 18
    EXPECT_TRUE(m.sof_in_frame_seq);
    EXPECT_TRUE(m.sof_filled_with_lowest_frame);
    EXPECT_FALSE(m.sof_filled_with_lowest_bit);
    EXPECT_EQ(m.sof_include_edcrc_bits, 21u);
    EXPECT_EQ(m.parallel_frame_size, 22u);
    EXPECT_EQ(m.mram_info[0], 0xA);
    EXPECT_EQ(m.lutram_info[3], 0xB);
    EXPECT_TRUE(m.lutram_odd_bit_flip);
    EXPECT_EQ(m.lutram_block_count, 23u);
    EXPECT_EQ(m.lutram_block_bits, 24u);
    EXPECT_EQ(m.lutram_block_bits_offset, 25u);
    EXPECT_EQ(m.lutram_row_size, 26u);
    EXPECT_EQ(m.rscnt26_bit_col_offset, 27u);
    EXPECT_EQ(m.rscnt26_bit_row_offset, 28u);
    EXPECT_EQ(m.fake_edcrc_frame_count, 29u);

    // A copy shares the map rows but has a list of its own.
    FBGEN_CRAM_MEMBER copy = m;
    // Shortening the copy's list must leave the original at 4 rows, while the row pointers in both
    // stay equal. Releasing a row through one record would therefore affect the other.
    copy.phantomless_map.pop_back();
    EXPECT_EQ(m.phantomless_map.size(), 4u);
    EXPECT_EQ(copy.phantomless_map[0], m.phantomless_map[0]);
}

TEST(CramReadConfig, OptionalFieldsKeepTheirInitialValues)
{
    NPCF_BUILDER b;
    b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
    // The two counts and the two frame maps are the least the read accepts; leaving out a count or
    // the image frame map trips a check.
    b.parameter(NPCF_PARAMETER_CRAM_FRAME_COUNT, NPCF_BLOCK_CRAM, {2});
    b.parameter(NPCF_PARAMETER_CRAM_BIT_COUNT, NPCF_BLOCK_CRAM, {8});
    b.uint_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, NPCF_BLOCK_CRAM, 2, {0, 1});
    // Without CRAM_SPARE_ROWS no frame is taken off, so here both frame maps have the full width
    // of 2.
    b.uint_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, NPCF_BLOCK_CRAM, 2, {0, 1});
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(b));
    RECORD r;
    set.read(r.m);
    EXPECT_EQ(r.m.algo, FBGEN_CRAM_BC_FLOW);  // a missing CRAM_ALGO reads as 0
    EXPECT_EQ(r.m.bs_frame_count, 2u);
    EXPECT_EQ(r.m.bs_frame_bits, FBGEN_INVALID_DWORD);
    EXPECT_EQ(r.m.sof_to_rbf_map, nullptr);
    EXPECT_EQ(r.m.dras, nullptr);
    EXPECT_EQ(r.m.dras_count, FBGEN_INVALID_DWORD);
    EXPECT_EQ(r.m.s2_list, nullptr);
    EXPECT_EQ(r.m.s2_list_count, FBGEN_INVALID_DWORD);
    EXPECT_TRUE(r.m.phantomless_map.empty());
    EXPECT_EQ(r.m.lutram_row_size, FBGEN_INVALID_DWORD);
    // This field starts at 0 and not at FBGEN_INVALID_DWORD, so 0 stands for a missing parameter.
    // That is why a parameter that is present with the value 0 is rejected.
    EXPECT_EQ(r.m.fake_edcrc_frame_count, 0u);
}

// One mutation of the full fixture per case, and the check it fires.
TEST(CramReadConfig, EachCheckFiresWithItsText)
{
    struct CASE {
        const char* what;
        // Runs on a freshly filled builder, before the data is written out and loaded.
        std::function<void(NPCF_BUILDER&)> mutate;
        const char* text;
    };
    const CASE cases[] = {
        {"no frame count", [](NPCF_BUILDER& b) { drop_param(b, NPCF_PARAMETER_CRAM_FRAME_COUNT); },
         "m.image_frame_count > 0"},
        {"no bit count", [](NPCF_BUILDER& b) { set_param(b, NPCF_PARAMETER_CRAM_BIT_COUNT, {0}); },
         "m.image_frame_bits > 0"},
        {"no image frame map", [](NPCF_BUILDER& b) { drop_arg(b, NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP); },
         "arg != NULL"},
        {"image frame map width",
         [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, 3); },
         "arg_width == m.image_frame_count && uint_arg_list.size() == 1"},
        {"bitstream frame map as wide as the image's",
         [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, 4); },
         "arg_width == m.bs_frame_count && uint_arg_list.size() == 1"},
        {"image bit map width", [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_SOF_TO_RBF_MAP, 15); },
         "arg_width == m.image_frame_bits && uint_arg_list.size() == 1"},
        {"reverse map without forward map", [](NPCF_BUILDER& b) { drop_arg(b, NPCF_ARGUMENT_SOF_TO_RBF_MAP); },
         "config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP) == NULL"},
        {"forward map without reverse map", [](NPCF_BUILDER& b) { drop_arg(b, NPCF_ARGUMENT_RBF_TO_SOF_MAP); },
         "arg != NULL"},
        {"S4 reverse map without S4 forward map",
         [](NPCF_BUILDER& b) { drop_arg(b, NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP); },
         "config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP) == NULL"},
        {"DRAS_ORDER count", [](NPCF_BUILDER& b) { set_param(b, NPCF_PARAMETER_DRAS_ORDER, {0, 1, 2}); },
         "param_length == m.dras_count"},
        {"DRAS_ORDER without DRAS", [](NPCF_BUILDER& b) { drop_param(b, NPCF_PARAMETER_DRAS); },
         "config->get_param(NPCF_PARAMETER_DRAS_ORDER) == NULL"},
        {"DRA_BIT_INFO of 32-bit values",
         [](NPCF_BUILDER& b) {
             // The byte version has to go first. The new one is present under the same type but
             // holds 32-bit values, so the reader finds the argument and then no byte row in it.
             drop_arg(b, NPCF_ARGUMENT_DRA_BIT_INFO);
             b.uint_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_CRAM, 1, {1});
         },
         "byte_arg_list.size() == 1"},
        {"phantomless map width", [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_PHANTOMLESS_MAP, 17); },
         "arg_width == PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (m.image_frame_bits + 7)/8"},
        {"MRAM_INFO width", [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_MRAM_INFO, 4); },
         "arg_width == (m.image_frame_count + 7)/8"},
        {"LUTRAM_INFO width", [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_LUTRAM_INFO, 1); },
         "arg_width == m.image_frame_count"},
        {"EDCRC_TO_SOF_MAP width", [](NPCF_BUILDER& b) { set_width(b, NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, 19); },
         "arg_width == m.bs_frame_bits && uint_arg_list.size() == 1"},
        {"FAKE_EDCRC_FRAME_COUNT of 0",
         [](NPCF_BUILDER& b) { set_param(b, NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT, {0}); },
         "m.fake_edcrc_frame_count != 0"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        // A new builder per case keeps one mutation from hiding the check that the next case is
        // meant to reach.
        NPCF_BUILDER b;
        full_device(b, 4, 16, 0);
        c.mutate(b);
        CRAM_SET set;
        // Loading must succeed even with the mutated data: the widths and counts are checked when
        // the record is read, not when the file is loaded.
        ASSERT_NO_FATAL_FAILURE(set.load(b));
        RECORD r;
        EXPECT_INTERNAL_ERROR(set.read(r.m), c.text);
    }
}

// 2 spare rows of 100 frames leave 98 bitstream frames, and the bitstream
// frame map must be 98 wide.
TEST(CramReadConfig, SpareRowsShortenTheBitstreamFrameMap)
{
    for (UINT width : {98u, 100u}) {
        SCOPED_TRACE(width);
        NPCF_BUILDER b;
        full_device(b, 100, 16, 0);
        // The fixture's own spare row has to go, or two CRAM_SPARE_ROWS arguments would stand side
        // by side.
        drop_arg(b, NPCF_ARGUMENT_CRAM_SPARE_ROWS);
        b.uint_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, NPCF_BLOCK_CRAM, 2, {40, 41});
        // The fixture made this map 99 wide for its one spare row, so both widths need setting: 98
        // cuts an entry, 100 adds a zero. The width of 100 equals the image frame count and must
        // still fail.
        set_width(b, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, width);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(b));
        RECORD r;
        if (width == 98) {
            set.read(r.m);
            EXPECT_EQ(r.m.bs_frame_count, 98u);
        } else {
            EXPECT_INTERNAL_ERROR(set.read(r.m), "arg_width == m.bs_frame_count && uint_arg_list.size() == 1");
        }
    }
}

// DRA_S4_INFO holds a byte per frame for algorithm 0 and a bit per frame
// for algorithm 1: 100 and 13 bytes for 100 frames.
TEST(CramReadConfig, DraS4InfoWidthFollowsTheAlgorithm)
{
    struct CASE {
        UINT algo;
        UINT width;
        const char* text;  // null: accepted
    };
    const CASE cases[] = {{0, 100, nullptr},
                          {1, 13, nullptr},
                          {2, 13, nullptr},
                          {5, 100, nullptr},
                          {8, 13, nullptr},
                          {0, 13, "m.image_frame_count == arg_width"},
                          {1, 100, "(m.image_frame_count + 7)/8 == arg_width"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "algo " << c.algo << " width " << c.width);
        NPCF_BUILDER b;
        full_device(b, 100, 16, c.algo);
        // For the accepted cases the fixture already has this width and nothing changes. The last
        // two cases swap the widths, giving algorithm 0 the packed size and algorithm 1 the
        // unpacked one.
        set_width(b, NPCF_ARGUMENT_DRA_S4_INFO, c.width);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(b));
        RECORD r;
        if (c.text == nullptr) {
            set.read(r.m);
            EXPECT_NE(r.m.dra_s4_info, nullptr);
        } else {
            EXPECT_INTERNAL_ERROR(set.read(r.m), c.text);
        }
    }
}

// ---- image, instructions and frame values

TEST(CramBindImage, TakesTheWidthAndAnImageOfFramesTimesBits)
{
    NPCF_BUILDER b;
    full_device(b, 4, 16, 0);
    CRAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(b));
    RECORD r;
    set.read(r.m);
    // The block has no CRAM data yet, and binding stops at that instead of keeping a null image.
    EXPECT_INTERNAL_ERROR(fbgen_cram_bind_image(r.m, *set.block), "m.image_data != NULL");
    // 4 frames of 16 bits make 64. The record keeps a pointer to these bytes and not a copy, as
    // the comparison below shows, so `image` has to outlive the use of the record.
    mgr_fixture::USER_BITS image = mgr_fixture::bits_pattern(7, 64);
    mgr_fixture::give(*set.block, FBGEN_BLOCK_DATA_CRAM, image);
    fbgen_cram_bind_image(r.m, *set.block);
    EXPECT_EQ(r.m.config_data_width, 32u);
    EXPECT_EQ(r.m.config_data_bytes, 4u);
    EXPECT_EQ(r.m.image_bits, 64u);
    EXPECT_EQ(r.m.image_data, image.bytes.data());

    // One bit short of 64: the size has to match exactly.
    mgr_fixture::USER_BITS short_image = mgr_fixture::bits_pattern(7, 63);
    mgr_fixture::give(*set.block, FBGEN_BLOCK_DATA_CRAM, short_image);
    EXPECT_INTERNAL_ERROR(fbgen_cram_bind_image(r.m, *set.block),
                          "m.image_bits == image_size");
}

TEST(CramBindImage, AcceptsWidths8And32Only)
{
    for (UINT width : {8u, 16u, 32u}) {
        SCOPED_TRACE(width);
        NPCF_BUILDER b;
        full_device(b, 4, 16, 0);
        std::string family = cram_family();
        // 16 is the length of the text being replaced, "config_width: 32". If the family text
        // stops containing it, find() returns npos and replace() throws std::out_of_range.
        family.replace(family.find("config_width: 32"), 16, "config_width: " + std::to_string(width));
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(b, family));
        mgr_fixture::USER_BITS image = mgr_fixture::bits_pattern(1, 64);
        mgr_fixture::give(*set.block, FBGEN_BLOCK_DATA_CRAM, image);
        RECORD r;
        set.read(r.m);
        if (width == 16) {
            EXPECT_INTERNAL_ERROR(fbgen_cram_bind_image(r.m, *set.block),
                                  "m.config_data_width == 8 || m.config_data_width == 32");
        } else {
            fbgen_cram_bind_image(r.m, *set.block);
            EXPECT_EQ(r.m.config_data_bytes, width / 8);
        }
    }
}

TEST(CramFrameValue, ChoosesFirstLastOrDefaultWithAndWithoutS4)
{
    for (bool with_default : {true, false}) {
        SCOPED_TRACE(with_default);
        NPCF_BUILDER b;
        full_device(b, 4, 16, 0);
        CRAM_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(b, with_default));
        FBGEN_CRAM_MEMBER m;
        fbgen_cram_read_instructions(m, *set.block);
        EXPECT_EQ(fbgen_cram_frame_value(m, true, false, false), 0x100u);
        // A frame that is both first and last, as in an image of one frame, takes the first value.
        EXPECT_EQ(fbgen_cram_frame_value(m, true, true, false), 0x100u);
        EXPECT_EQ(fbgen_cram_frame_value(m, false, true, false), 0x101u);
        // Without a DEFAULT_FRAME instruction the value is all ones. The S4 values below do not
        // change, since that family still has DEFAULT_S4_FRAME.
        EXPECT_EQ(fbgen_cram_frame_value(m, false, false, false), with_default ? 0x102u : 0xFFFFFFFFu);
        EXPECT_EQ(fbgen_cram_frame_value(m, true, false, true), 0x103u);
        EXPECT_EQ(fbgen_cram_frame_value(m, false, true, true), 0x104u);
        EXPECT_EQ(fbgen_cram_frame_value(m, false, false, true), 0x105u);
    }
}

// ---- location lists

TEST(CramLocations, GroupsPairsByFrameInAscendingOrder)
{
    const DWORD key[2] = {0xAB, 0xCD};
    // After the two key words the list is pairs of frame and bit: 5:9, 2:7, 5:3. Each group starts
    // with its frame, followed by its bits in ascending order, so frame 5 becomes {5, 3, 9}
    // although 9 came first.
    EXPECT_EQ(fbgen_cram_group_locations(key, 10, 16, {0xAB, 0xCD, 5, 9, 2, 7, 5, 3}),
              (FBGEN_CRAM_LOCATIONS{{2, 7}, {5, 3, 9}}));
    struct CASE {
        const char* what;
        std::vector<DWORD> list;
    };
    // A list that breaks a rule gives an empty result and no error, and one bad pair discards the
    // good ones with it: 5:9 is lost when 10:1 follows it. Frames must be below 10 and bits below
    // 16.
    const CASE empty[] = {
        {"wrong key", {0xAB, 0xCE, 5, 9}},
        {"odd length", {0xAB, 0xCD, 5, 9, 2}},
        {"key alone", {0xAB, 0xCD}},
        {"nothing", {}},
        {"frame equal to the frame count", {0xAB, 0xCD, 5, 9, 10, 1}},
        {"bit equal to the bit count", {0xAB, 0xCD, 5, 16}},
        {"repeated pair", {0xAB, 0xCD, 5, 9, 2, 7, 5, 9}},
    };
    for (const CASE& c : empty) EXPECT_TRUE(fbgen_cram_group_locations(key, 10, 16, c.list).empty()) << c.what;
}

TEST(CramLocations, CursorLookupsAscendingAndDescending)
{
    const FBGEN_CRAM_LOCATIONS groups{{2, 7}, {5, 3, 9}, {8, 1}};
    // The cursor counts the groups already passed and is carried from call to call, so the frames
    // have to be asked for in the order of the walk.
    DWORD cursor = 0;
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 0, cursor, true), std::vector<DWORD>{});
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 2, cursor, true), std::vector<DWORD>{7});
    EXPECT_EQ(cursor, 1u);
    // Frame 4 lies between the groups of 2 and 5. Nothing is found, and the cursor stays on the
    // group of frame 5 for a later call.
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 4, cursor, true), std::vector<DWORD>{});
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 8, cursor, true), std::vector<DWORD>{1});  // passes frame 5
    EXPECT_EQ(cursor, 3u);
    // With the cursor at 3, equal to the number of groups, the list is used up and further lookups
    // give an empty list.
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 9, cursor, true), std::vector<DWORD>{});

    // In the descending walk the cursor counts from the end of the list: 0 is the group of frame
    // 8, and the lookup of frame 5 passes it and ends at 2.
    cursor = 0;
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 9, cursor, false), std::vector<DWORD>{});
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 5, cursor, false), (std::vector<DWORD>{3, 9}));
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(fbgen_cram_frame_locations(groups, 2, cursor, false), std::vector<DWORD>{7});
    EXPECT_EQ(cursor, 3u);

    // 3 is still a legal cursor for three groups, meaning the end; 4 is the first value refused.
    cursor = 4;
    EXPECT_INTERNAL_ERROR(fbgen_cram_frame_locations(groups, 2, cursor, true), "index <= DWORD(locations.size())");
    // A group that names a frame but no bits is refused.
    cursor = 0;
    EXPECT_INTERNAL_ERROR(fbgen_cram_frame_locations({{2}}, 2, cursor, true), "(*iter).size() > 1");
}

// ---- bit readers and S4 codes

TEST(CramBits, S4CodeTable)
{
    // The code is the two bits swapped and moved up by two: 1 is 01, swapped 10, shifted 1000 = 8.
    // `keep` leaves the code alone and turns the result to false; without it the result is true
    // where exactly one of the two bits is set.
    const struct {
        BYTE in;
        bool keep;
        BYTE code;
        bool result;
    } cases[] = {{1, false, 8, true}, {2, false, 4, true}, {0, false, 0, false}, {3, false, 12, false},
                 {1, true, 8, false}, {2, true, 4, false}, {0, true, 0, false},  {3, true, 12, false}};
    for (const auto& c : cases) {
        // The function replaces its argument with the code, so it needs a variable that can be
        // written.
        BYTE code = c.in;
        EXPECT_EQ(fbgen_s4_code(code, c.keep), c.result) << int(c.in) << " " << c.keep;
        EXPECT_EQ(code, c.code) << int(c.in) << " " << c.keep;
    }
    BYTE code = 4;
    EXPECT_INTERNAL_ERROR(fbgen_s4_code(code, false), "two_bits < 4");
}

TEST(CramBits, ReadersLeaveTheIndexOnTheLastBitRead)
{
    DWORD index = 4;
    EXPECT_EQ(fbgen_get_dword_bits(0x000000F0u, index, 4), 0xF);
    // Starting at 4 and reading 4 bits ends on 7, not 8, so a caller that reads on has to add one
    // first.
    EXPECT_EQ(index, 7u);
    // Bits 28 to 31 are the last four, so a read may end exactly at the top of the word.
    index = 28;
    EXPECT_EQ(fbgen_get_dword_bits(0xA0000000u, index, 4), 0xA);
    EXPECT_EQ(index, 31u);
    index = 3;
    EXPECT_EQ(fbgen_get_dword_bits(0x8u, index, 1), 1);
    EXPECT_EQ(index, 3u);
    const char* dword_check = "count > 0 && count <= 8 && index < 32 && (index + count) <= 32";
    // One case for each part of the check: no bits, more than 8 bits, a start past the word, and a
    // start inside it whose end, 29 + 4 = 33, is past it.
    for (auto [start, count] : {std::pair<DWORD, DWORD>{0, 0}, {0, 9}, {32, 1}, {29, 4}}) {
        index = start;
        EXPECT_INTERNAL_ERROR(fbgen_get_dword_bits(0, index, count), dword_check);
    }

    const BYTE data[2] = {0x96, 0x01};  // bits 1, 2, 4, 7, 8
    // The first bit read becomes the lowest of the result, so 0, 1, 1 gives binary 110 = 6. The
    // read also crosses from the first byte into the second.
    index = 6;
    EXPECT_EQ(fbgen_get_byte_bits(data, index, 3, true), 0x6);  // bits 6, 7, 8 = 0, 1, 1
    EXPECT_EQ(index, 8u);
    // Going down, the first bit read is again the lowest, so the result is reversed against the
    // order in the data: 1, 1, 0, 0 gives binary 0011 = 3.
    index = 8;
    EXPECT_EQ(fbgen_get_byte_bits(data, index, 4, false), 0x3);  // bits 8, 7, 6, 5 = 1, 1, 0, 0
    EXPECT_EQ(index, 5u);
    index = 2;
    EXPECT_EQ(fbgen_get_byte_bits(data, index, 3, false), 0x3);  // bits 2, 1, 0
    EXPECT_EQ(index, 0u);
    index = 0;
    // One bit at index 0 is fine in the descending direction, since the index need not move. A
    // second bit would take the unsigned index below 0, which the next check stops.
    EXPECT_EQ(fbgen_get_byte_bits(data, index, 1, false), 0);
    EXPECT_INTERNAL_ERROR(fbgen_get_byte_bits(data, index, 2, false), "index > 0");
    EXPECT_INTERNAL_ERROR(fbgen_get_byte_bits(data, index, 0, true), "count > 0 && count <= 8");
    EXPECT_INTERNAL_ERROR(fbgen_get_byte_bits(data, index, 9, true), "count > 0 && count <= 8");
}

// ---- the map bounds pass and the release routine

TEST(CramMaps, BoundsPassRejectsAnEntryAtTheLimitAndPassesTheNamedCodes)
{
    // 9 is the largest value allowed under a limit of 10. The two named codes lie far above the
    // limit and pass just because the caller lists them.
    const DWORD map[] = {0, 9, SOF_TO_RBF_INVALID, SOF_TO_RBF_SKIP_CONV_EDCRC};
    fbgen_cram_check_map("SOF_TO_RBF_MAP", map, 4, 10, {SOF_TO_RBF_INVALID, SOF_TO_RBF_SKIP_CONV_EDCRC});
    // With one code no longer listed, entry 3 is judged as an ordinary value, and the message
    // gives the map name, the index, the value and the limit.
    EXPECT_INTERNAL_ERROR(fbgen_cram_check_map("SOF_TO_RBF_MAP", map, 4, 10, {SOF_TO_RBF_INVALID}),
                          "SOF_TO_RBF_MAP[3] = 0xFFFFFFFE is not below 10");
    // The same 9 fails once the limit is 9. The count of 2 keeps the two codes behind it out of
    // this check, so no list of codes is needed.
    EXPECT_INTERNAL_ERROR(fbgen_cram_check_map("CRAM_BS_FRAME_TO_SOF_FRAME_MAP", map, 2, 9),
                          "CRAM_BS_FRAME_TO_SOF_FRAME_MAP[1] = 0x00000009 is not below 9");
}

TEST(CramMaps, ReleaseClearsBothArraysAndMayRunTwice)
{
    FBGEN_CRAM_MEMBER m;
    // The release routine frees these arrays, so a test that fills them by hand has to allocate
    // them with new[].
    m.dras = new DWORD[2]{1, 2};
    m.dras_order = new DWORD[2]{1, 0};
    fbgen_cram_release_arrays(m);
    EXPECT_EQ(m.dras, nullptr);
    EXPECT_EQ(m.dras_order, nullptr);
    // Both pointers are null by now, and this second call must leave them so without freeing
    // anything again.
    fbgen_cram_release_arrays(m);
    // `dras` may be set while `dras_order` is null; the two are released independently.
    m.dras = new DWORD[1]{3};
    fbgen_cram_release_arrays(m);
    EXPECT_EQ(m.dras, nullptr);
}

}  // namespace
