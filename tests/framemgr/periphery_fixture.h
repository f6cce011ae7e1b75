#pragma once
// The periphery managers' data set, written as text files: a top family
// with CNOC_HEADER and CNT_HEADER (2 words each: C = T = 8) and three grids:
//   HNOC_ARRAY 1 x 3, sectors at meta positions (5, 0), (5, 1), (5, 2)
//     (y = 1 is the bottom edge), blocks HNOC_AVMM (VL_HNOC_AVMM) and
//     HNOC_AXI4LITE (VL_HNOC_AXI4LITE);
//   IO_ARRAY 2 x 1, sectors at (0, 0) and (1, 0), with QUAD_COUNT and
//     QUAD_SIZE, blocks IO_VAMM, IO_AHB, XCVR_AVMM and BRAM;
//   UIB_ARRAY 1 x 1, block UIB_MMR.
// Every dynamic block has the same core frame size (F = 4 x core bytes).
#include "common/test_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace periphery_fixture {

using Bytes = std::vector<BYTE>;
using mgr_fixture::field;
using mgr_fixture::header_block;
using mgr_fixture::list_text;

constexpr DWORD k_c = 8;
constexpr DWORD k_t = 8;

struct DATA {
    UINT core = 16;                        // F = 64 bytes
    std::vector<UINT> quad_count{2, 1};    // QUAD_COUNT values 0 and 1
    UINT quad_size = 256;                  // QUAD_SIZE
};

inline std::string dynamic_block(const char* type, const char* frame_type, UINT core)
{
    return std::string("  block { type: \"") + type + "\" kind: DYNAMIC frame_info { frame_type: \"" + frame_type +
           "\" word: [0, 0, " + std::to_string(core) + "] } }\n";
}

// A sector device file (a parameter and an argument, of `block`).
inline std::string sector_device(const char* family, const char* device, const char* block)
{
    return std::string("device { family_type: \"") + family + "\" device_type: \"" + device +
           "\"\n  parameter { type: \"IOCSR_LEADING_PADDING_COUNT\" block_type: \"" + block +
           "\" values: [0] }\n  argument { type: \"IP_SIZES\" block_type: \"" + block +
           "\" width: 1 data: [16] }\n}\n";
}

struct GRID {
    explicit GRID(const DATA& data = DATA{})
    {
        std::string top = "family { family_type: \"VARLO\" config_width: 32\n";
        top += header_block("CNOC_HEADER", 2,
                            field("CNOC_HDR_SRC", 0, 4) + field("CNOC_HDR_LEN", 4, 16) +
                                field("CNOC_HDR_MSG_TYPE", 20, 4) + field("CNOC_HDR_X", 32, 8) +
                                field("CNOC_HDR_Y", 40, 8));
        top += header_block("CNT_HEADER", 2,
                            field("CNT_HDR_WRITE_OP", 0, 4) + field("CNT_HDR_LEN", 4, 16) +
                                field("CNT_HDR_AREG", 20, 4) + field("CNT_HDR_RSVD", 24, 8) +
                                field("CNT_HDR_OFFSET", 32, 32));
        top += "  block { type: \"HNOC_ARRAY\" kind: EMBEDDED }\n"
               "  block { type: \"IO_ARRAY\" kind: EMBEDDED }\n"
               "  block { type: \"UIB_ARRAY\" kind: EMBEDDED }\n}\n";
        const std::string device =
            "device { family_type: \"VARLO\" device_type: \"VL5\"\n"
            "  parameter { type: \"ARRAY_COUNT\" block_type: \"HNOC_ARRAY\" values: [1, 3] }\n"
            "  parameter { type: \"ARRAY_TYPE\" block_type: \"HNOC_ARRAY\" values: [0, 0, 0] }\n"
            "  argument { type: \"CNOC_ADDRESSES\" block_type: \"HNOC_ARRAY\" width: 4 "
            "data: [5, 0, 256, 0, 5, 1, 512, 1, 5, 2, 768, 2] }\n"
            "  parameter { type: \"ARRAY_COUNT\" block_type: \"IO_ARRAY\" values: [2, 1] }\n"
            "  parameter { type: \"ARRAY_TYPE\" block_type: \"IO_ARRAY\" values: [0, 0] }\n"
            "  argument { type: \"CNOC_ADDRESSES\" block_type: \"IO_ARRAY\" width: 4 "
            "data: [0, 0, 1024, 0, 1, 0, 1280, 1] }\n"
            "  parameter { type: \"QUAD_COUNT\" block_type: \"IO_ARRAY\" values: " +
            list_text(data.quad_count) +
            " }\n"
            "  parameter { type: \"QUAD_SIZE\" block_type: \"IO_ARRAY\" values: [" + std::to_string(data.quad_size) +
            "] }\n"
            "  parameter { type: \"ARRAY_COUNT\" block_type: \"UIB_ARRAY\" values: [1, 1] }\n"
            "  parameter { type: \"ARRAY_TYPE\" block_type: \"UIB_ARRAY\" values: [0] }\n"
            "  argument { type: \"CNOC_ADDRESSES\" block_type: \"UIB_ARRAY\" width: 4 data: [4, 0, 1536, 4] }\n}\n";
        dir.write("varlo_hnoc_family_npcf.ddb",
                  "family { family_type: \"VARLO_IO\" config_width: 32\n" +
                      dynamic_block("HNOC_AVMM", "VL_HNOC_AVMM", data.core) +
                      dynamic_block("HNOC_AXI4LITE", "VL_HNOC_AXI4LITE", data.core) + "}\n");
        dir.write("vl_hnoc_1.ddb", sector_device("VARLO_IO", "VL_IO_1", "HNOC_AVMM"));
        dir.write("varlo_io_family_npcf.ddb", "family { family_type: \"VARLO_IO\" config_width: 32\n" +
                                                  dynamic_block("IO_VAMM", "VL_IO_VAMM", data.core) +
                                                  dynamic_block("IO_AHB", "VL_IO_AHB", data.core) +
                                                  dynamic_block("XCVR_AVMM", "VL_XCVR_AVMM", data.core) +
                                                  dynamic_block("BRAM", "BRAM_XCVR", data.core) + "}\n");
        dir.write("vl_io_1.ddb", sector_device("VARLO_IO", "VL_IO_1", "IO_VAMM"));
        dir.write("varlo_uib_family_npcf.ddb", "family { family_type: \"VARLO_UIB\" config_width: 32\n" +
                                                   dynamic_block("UIB_MMR", "VL_UIB_MMR", data.core) + "}\n");
        dir.write("vl_uib_1.ddb", sector_device("VARLO_UIB", "VL_AIB_1", "UIB_MMR"));
        gen = gen_fixture::make_gen(dir.write("top_family.ddb", top), dir.write("top_device.ddb", device));
        EXPECT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), FBGEN_NO_ERROR);
    }

    FBGEN_GEN* sector(const char* grid, DWORD column, DWORD row) const
    {
        auto* e = dynamic_cast<FBGEN_EBLOCK*>(gen->get_block(grid, false));
        EXPECT_NE(e, nullptr) << grid;
        return e != nullptr ? dynamic_cast<FBGEN_GEN*>(e->get_sector(column, row)->generator()) : nullptr;
    }
    // HNOC sector of row `row` (meta y = row), the IO sector of column
    // `column`, the UIB sector.
    FBGEN_DBLOCK* hnoc(const char* name, DWORD row) const { return gen_fixture::dblock(*sector("HNOC_ARRAY", 0, row), name); }
    FBGEN_DBLOCK* io(const char* name, DWORD column = 0) const
    {
        return gen_fixture::dblock(*sector("IO_ARRAY", column, 0), name);
    }
    FBGEN_DBLOCK* uib() const { return gen_fixture::dblock(*sector("UIB_ARRAY", 0, 0), "UIB_MMR"); }

    // An image of `bytes` bytes (byte i = i x 7 + 1 mod 256) handed to the
    // slot with `bits` bits (8 x bytes when 0); kept for the fixture's life.
    const Bytes& image(FBGEN_DBLOCK* block, FBGEN_BLOCK_DATA_TYPE slot, std::size_t bytes, DWORD bits = 0)
    {
        Bytes data(bytes);
        for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(i * 7 + 1);
        held.push_back(std::move(data));
        block->set_data(slot, held.back().data(), bits != 0 ? bits : static_cast<DWORD>(8 * bytes), nullptr);
        return held.back();
    }

    gen_fixture::TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::list<Bytes> held;
};

inline Bytes slice(const Bytes& data, std::uint64_t at, std::uint64_t n)
{
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// One run of an AVMM write frame.
struct RUN {
    DWORD address = 0;
    DWORD count = 0;
    Bytes data;
};

// The runs of an AVMM write frame, its head (1, its length) checked.
inline std::vector<RUN> runs_of(const mgr_fixture::FRAME_VIEW& f)
{
    std::vector<RUN> runs;
    EXPECT_EQ(f.segments.size(), 1u);
    EXPECT_EQ(f.word(0), 1u);
    EXPECT_EQ(f.word(4), f.bytes.size());
    for (std::size_t at = 8; at + 8 <= f.bytes.size();) {
        RUN r{f.word(at), f.word(at + 4), {}};
        if (at + 8 + r.count > f.bytes.size()) {
            ADD_FAILURE() << "run beyond the frame";
            break;
        }
        r.data.assign(f.bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      f.bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + r.count));
        runs.push_back(r);
        at += 8 + r.count;
    }
    return runs;
}

// Every run of every write frame of a block (frames with the command flag
// are not write frames), in order, with the frame index each came from.
struct PLACED_RUN {
    DWORD frame = 0;
    RUN run;
};
inline std::vector<PLACED_RUN> all_runs(FBGEN_DBLOCK& block)
{
    std::vector<PLACED_RUN> out;
    const auto frames = mgr_fixture::view_frames(block);
    for (DWORD i = 0; i < frames.size(); ++i)
        if (!frames[i].command)
            for (RUN& r : runs_of(frames[i])) out.push_back(PLACED_RUN{i, std::move(r)});
    return out;
}

}  // namespace periphery_fixture
