// The NoC manager of frame types VL_HNOC_AVMM and VL_HNOC_AXI4LITE: the
// instance table, the edge of the sector, the section look-up with its
// regenerate text, the pieces and their bus addresses, and the packing of
// write frames with and without the single-run knob.
#include "framewright/framemgr/fbgen_vl_hnocavmm_frame_mgr.h"
#include "framemgr/periphery_fixture.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace periphery_fixture;
using mgr_fixture::PROGSEQ_BUILDER;

const char* const k_regenerate =
    "SOF do not contains HNOC programming sequence, please regenerate SOF with latest fenwyx version";
const char* const k_piece = "(seg_size + start_offset) <= user_data_size";

// Every instance name of the table.
std::set<std::string> all_instances()
{
    std::set<std::string> names;
    for (const auto& [edge, types] : fbgen_hnoc_instance_table())
        for (const auto& [type, list] : types)
            for (const auto& [name, base] : list) names.insert(name);
    return names;
}

// Instance i (in name order) gets, in both section types, one word at
// start 1 + i with top offset 2 i and bottom offset 2 i + 100.
PROGSEQ_BUILDER every_instance()
{
    PROGSEQ_BUILDER seq;
    int i = 0;
    for (const std::string& name : all_instances()) {
        seq.block(name);
        for (const char* type : {"AVMM", "AXI4LITE"}) seq.section(type).offset(2 * i, 2 * i + 100).address(1 + i, 1, 0);
        ++i;
    }
    return seq;
}

int index_of(const std::string& name)
{
    int i = 0;
    for (const std::string& n : all_instances()) {
        if (n == name) return i;
        ++i;
    }
    return -1;
}

struct KNOBS {
    KNOBS() { cfg_clear_all(); }
    ~KNOBS() { cfg_clear_all(); }
};

}  // namespace

TEST(HnocAvmmMgr, InstanceTable)
{
    const auto& table = fbgen_hnoc_instance_table();
    ASSERT_EQ(table.size(), 2u);
    const FBGEN_HNOC_INSTANCES& top22 = table.at("TOP").at(NPCF_FRAME_VL_HNOC_AVMM);
    const FBGEN_HNOC_INSTANCES& top24 = table.at("TOP").at(NPCF_FRAME_VL_HNOC_AXI4LITE);
    const FBGEN_HNOC_INSTANCES& bottom22 = table.at("BOTTOM").at(NPCF_FRAME_VL_HNOC_AVMM);
    const FBGEN_HNOC_INSTANCES& bottom24 = table.at("BOTTOM").at(NPCF_FRAME_VL_HNOC_AXI4LITE);
    EXPECT_EQ(top22.size(), 8u);
    EXPECT_EQ(top24.size(), 7u);
    EXPECT_EQ(bottom22.size(), 9u);
    EXPECT_EQ(bottom24.size(), 8u);
    EXPECT_EQ(top22.front(), (std::pair<std::string, DWORD>{"nocssmpll", 0x4010000}));
    EXPECT_EQ(top22.back(), (std::pair<std::string, DWORD>{"nocjq8_hps_fn", 0x402C000}));
    EXPECT_EQ(top24.front(), (std::pair<std::string, DWORD>{"nocjq8_io96b0_pln", 0x5001000}));
    EXPECT_EQ(top24.back(), (std::pair<std::string, DWORD>{"nocjq8_hps_fn", 0x5009000}));
    EXPECT_EQ(bottom22[1], (std::pair<std::string, DWORD>{"nocjq8_sdm_pln", 0x4020000}));
    EXPECT_EQ(bottom22.back(), (std::pair<std::string, DWORD>{"nocjq8_io96b4_pln", 0x402E000}));
    EXPECT_EQ(bottom24.front(), (std::pair<std::string, DWORD>{"nocjq8_sdm_pln", 0x5000000}));
    EXPECT_EQ(bottom24.back(), (std::pair<std::string, DWORD>{"nocjq8_io96b4_pln", 0x5008000}));
}

// Each sector reads its edge's list in order, with its edge's offsets: the
// meta block at y = 1 the bottom, y = 0 and y = 2 the top; each run is one
// word from 4 (offset + start) at the instance's base + 4 start.
TEST(HnocAvmmMgr, EdgeListsOffsetsAndAddresses)
{
    GRID grid(DATA{1024});  // F = 4096: one frame
    const PROGSEQ_BUILDER seq = every_instance();
    for (DWORD row : {0u, 1u, 2u}) {
        for (const char* name : {"HNOC_AVMM", "HNOC_AXI4LITE"}) {
            SCOPED_TRACE(std::string(name) + " row " + std::to_string(row));
            FBGEN_DBLOCK* block = grid.hnoc(name, row);
            ASSERT_NE(dynamic_cast<FBGEN_VL_HNOCAVMM_FRAME_MGR*>(block->frame_mgr()), nullptr);
            const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_HNOC_AVMM, 1024);
            block->set_programming_seq_vdata(&seq.record());
            ASSERT_TRUE(block->process(false));
            const bool bottom = row == 1;
            const FBGEN_HNOC_INSTANCES& list = fbgen_hnoc_instance_table()
                                                   .at(bottom ? "BOTTOM" : "TOP")
                                                   .at(block->frame_type());
            const auto runs = all_runs(*block);
            EXPECT_EQ(block->get_number_of_frames(), 1u);
            ASSERT_EQ(runs.size(), list.size());
            for (std::size_t k = 0; k < list.size(); ++k) {
                const int i = index_of(list[k].first);
                const DWORD start = 1 + i;
                const DWORD offset = bottom ? 2 * i + 100 : 2 * i;
                EXPECT_EQ(runs[k].run.address, list[k].second + 4 * start) << list[k].first;
                EXPECT_EQ(runs[k].run.data, slice(data, 4 * (offset + start), 4)) << list[k].first;
            }
            block->set_programming_seq_vdata(nullptr);
        }
    }
}

TEST(HnocAvmmMgr, SectionLookUp)
{
    GRID grid(DATA{1024});
    FBGEN_DBLOCK* block = grid.hnoc("HNOC_AVMM", 0);  // top
    grid.image(block, FBGEN_BLOCK_DATA_HNOC_AVMM, 1024);

    // No sequence at all.
    EXPECT_INTERNAL_ERROR(block->process(false), k_regenerate);

    // The first instance's only AVMM section has the bottom offset only; a
    // later section of the same block with the top offset is not looked at.
    PROGSEQ_BUILDER lacking = every_instance();
    lacking.block("nocssmpll").section("AVMM").offset(std::nullopt, 3).address(0, 1, 0);
    lacking.section("AVMM").offset(3, 3).address(0, 1, 0);
    PROGSEQ_BUILDER only_lacking;
    only_lacking.block("nocssmpll").section("AXI4LITE").offset(1, 1).address(0, 1, 0);
    only_lacking.section("AVMM").offset(std::nullopt, 3).address(0, 1, 0);
    only_lacking.section("AVMM").offset(3, 3).address(0, 1, 0);
    block->set_programming_seq_vdata(&only_lacking.record());
    EXPECT_INTERNAL_ERROR(block->process(false), k_regenerate);

    // Two blocks of one name: the first lacks the offset, the second has it
    // and wins; when the first has it, it wins.
    PROGSEQ_BUILDER two;
    two.block("nocssmpll").section("AVMM").offset(std::nullopt, 0).address(7, 1, 0);
    two.block("nocssmpll").section("AVMM").offset(0, 0).address(9, 1, 0);
    two.block("nocssmpll").section("AVMM").offset(0, 0).address(11, 1, 0);
    for (const std::string& name : all_instances())
        if (name != "nocssmpll") two.block(name).section("AVMM").offset(0, 0).address(0, 0, 0);
    block->set_programming_seq_vdata(&two.record());
    ASSERT_TRUE(block->process(false));
    auto runs = all_runs(*block);
    ASSERT_EQ(runs.size(), 8u);
    EXPECT_EQ(runs[0].run.address, 0x4010000u + 4 * 9);
    // (the other instances' sections are empty: runs of byte count 0)
    for (std::size_t k = 1; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].run.count, 0u);
        EXPECT_EQ(runs[k].run.address, fbgen_hnoc_instance_table().at("TOP").at(22)[k].second);
    }
    block->set_programming_seq_vdata(nullptr);
}

// F = 64: a frame holds 8 + runs, a run 8 + its bytes, at most 48 data
// bytes in the first run. Two sections of 5 and 20 words: the first run
// whole (used 36), the second split at the room of 20 bytes and going on at
// the advanced address and data offset; with the knob each frame one run.
TEST(HnocAvmmMgr, PackingAndTheSingleRunKnob)
{
    KNOBS knobs;
    GRID grid;
    FBGEN_DBLOCK* block = grid.hnoc("HNOC_AXI4LITE", 1);  // bottom, 24
    const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_HNOC_AVMM, 256);
    PROGSEQ_BUILDER seq;
    seq.block("nocjq8_sdm_pln").section("AXI4LITE").offset(std::nullopt, 2).address(0, 5, 0).address(10, 20, 0);
    for (const std::string& name : all_instances())
        if (name != "nocjq8_sdm_pln") seq.block(name).section("AXI4LITE").offset(0, 0);
    block->set_programming_seq_vdata(&seq.record());

    struct EXPECTED {
        DWORD frame, address, offset, count;
    };
    auto check = [&](const std::vector<EXPECTED>& expected, const std::vector<DWORD>& sizes) {
        const auto runs = all_runs(*block);
        ASSERT_EQ(runs.size(), expected.size());
        for (std::size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(runs[k].frame, expected[k].frame);
            EXPECT_EQ(runs[k].run.address, expected[k].address);
            EXPECT_EQ(runs[k].run.data, slice(data, expected[k].offset, expected[k].count));
        }
        std::vector<DWORD> got;
        for (DWORD i = 0; i < block->get_number_of_frames(); ++i) got.push_back(block->get_frame_size(i));
        EXPECT_EQ(got, sizes);
    };
    const DWORD base = 0x5000000;
    ASSERT_TRUE(block->process(false));
    check({{0, base, 8, 20}, {0, base + 40, 48, 20}, {1, base + 60, 68, 48}, {2, base + 108, 116, 12}},
          {64, 64, 28});
    EXPECT_TRUE(scratch::has_debug_line("Total number of avmm2 frames generated : 3", "FBGEN"));

    cfg_set_value("fbgen_avmm_single_segment", "on");
    ASSERT_TRUE(block->process(false));
    check({{0, base, 8, 20}, {1, base + 40, 48, 48}, {2, base + 88, 96, 32}}, {36, 64, 48});
    block->set_programming_seq_vdata(nullptr);
}

TEST(HnocAvmmMgr, DataAndItsErrors)
{
    GRID grid;
    FBGEN_DBLOCK* block = grid.hnoc("HNOC_AVMM", 0);
    // No data: true and no frames, with or without a sequence.
    EXPECT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    grid.image(block, FBGEN_BLOCK_DATA_HNOC_AVMM, 8, 33);
    EXPECT_INTERNAL_ERROR(block->process(false), "Mismatch in user data size");

    // The pieces: negative values and ends beyond the data are refused
    // before they wrap (the image is 64 bytes, 16 words).
    grid.image(block, FBGEN_BLOCK_DATA_HNOC_AVMM, 64);
    struct CASE {
        int top, start, length;
        bool ok;
    };
    for (const CASE& c : {CASE{0, 0, 16, true}, CASE{4, 4, 8, true}, CASE{4, 4, 9, false}, CASE{-1, 1, 1, false},
                          CASE{1, -1, 1, false}, CASE{0, 0, -1, false}, CASE{-4, 8, 4, false},
                          CASE{0x40000000, 0, 1, false}, CASE{0, 0x7FFFFFFF, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.top) + " " + std::to_string(c.start) + " " + std::to_string(c.length));
        PROGSEQ_BUILDER ordered;
        ordered.block("nocssmpll").section("AVMM").offset(c.top, 0).address(c.start, c.length, 0);
        for (const std::string& name : all_instances())
            if (name != "nocssmpll") ordered.block(name).section("AVMM").offset(0, 0);
        block->set_programming_seq_vdata(&ordered.record());
        if (c.ok) {
            EXPECT_TRUE(block->process(false));
        } else {
            EXPECT_INTERNAL_ERROR(block->process(false), k_piece);
        }
    }
    block->set_programming_seq_vdata(nullptr);
}

// A frame size with no room for a data byte (16) is an internal error
// before any frame; 20 bytes leave room for 4.
TEST(HnocAvmmMgr, FrameSizeAboveSixteen)
{
    for (UINT core : {4u, 5u}) {
        SCOPED_TRACE(core);
        GRID grid(DATA{core});
        FBGEN_DBLOCK* block = grid.hnoc("HNOC_AVMM", 0);
        grid.image(block, FBGEN_BLOCK_DATA_HNOC_AVMM, 64);
        PROGSEQ_BUILDER seq;
        for (const std::string& name : all_instances()) seq.block(name).section("AVMM").offset(0, 0).address(0, 2, 0);
        block->set_programming_seq_vdata(&seq.record());
        if (core == 5) {
            ASSERT_TRUE(block->process(false));
            // 8 instances of 8 bytes in runs of 4: 16 frames of 20 bytes
            EXPECT_EQ(block->get_number_of_frames(), 16u);
            EXPECT_EQ(block->get_frame_size(15), 20u);
        } else {
            EXPECT_INTERNAL_ERROR(block->process(false),
                                  "AVMM2 frame size " + std::to_string(4 * core) +
                                      " from FRAME_INFO is too small (minimum 16)");
            EXPECT_EQ(block->get_number_of_frames(), 0u);
        }
        block->set_programming_seq_vdata(nullptr);
    }
}
