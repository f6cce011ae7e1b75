#pragma once
// Block groups over a sector family built with NPCF_BUILDER and printed
// into the test case's directory under the names the sector grid loads
// (grid_fixture.h). The top family has the header blocks a group copies
// and a SECTOR_ARRAY grid of chosen size, CNOC columns and row sizes (and,
// when asked, an IO_ARRAY grid); every sector's data blocks (CRAM, ERAM,
// REGSCAN and the firmware kinds) are external-file blocks, which get
// frames of known size and content after processing (the external-file
// manager clears frames when it processes).
#include "common/test_support.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "grid_fixture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace group_fixture {

using grid_fixture::GRID_DIR;

// The data blocks of every sector.
inline const std::vector<UINT> k_data_blocks{NPCF_BLOCK_CRAM, NPCF_BLOCK_ERAM, NPCF_BLOCK_REGSCAN, NPCF_BLOCK_CNT_FW,
                                             NPCF_BLOCK_FW_PARAMS};

inline BYTE frame_byte(DWORD sector, UINT block_type, DWORD frame, DWORD offset)
{
    return static_cast<BYTE>(sector * 41 + block_type * 13 + frame * 7 + offset);
}

// A frame of one data segment filled by frame_byte.
inline FBGEN_FRAME* make_frame(DWORD sector, UINT block_type, DWORD frame, DWORD size)
{
    auto* data = new BYTE[size];
    for (DWORD k = 0; k < size; ++k) data[k] = frame_byte(sector, block_type, frame, k);
    auto* f = new FBGEN_FRAME();
    f->add_segment(new FBGEN_FRAME_SEGMENT(1, size, data));
    return f;
}

struct COMP_HDR_FIELD {
    UINT type, index, size;
};
inline const COMP_HDR_FIELD k_comp_hdr_fields[] = {
    {NPCF_OB_COMP_HDR_CH, 0, 5},    {NPCF_OB_COMP_HDR_FRTYPE, 5, 3}, {NPCF_OB_COMP_HDR_S4, 8, 1},
    {NPCF_OB_COMP_HDR_THR, 9, 2},   {NPCF_OB_COMP_HDR_CHEXT, 11, 3}, {NPCF_OB_COMP_HDR_BANK, 14, 2},
    {NPCF_OB_COMP_HDR_ULEN, 32, 32}};

// One compressed-frame header as the fixture's layout places it.
inline std::vector<BYTE> comp_header(DWORD ch, DWORD type, DWORD s4, DWORD thr, DWORD len, DWORD ext = 0)
{
    const DWORD low = (ch & 31) | (type & 7) << 5 | (s4 & 1) << 8 | (thr & 3) << 9 | (ext & 7) << 11;
    std::vector<BYTE> out(8);
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<BYTE>(low >> (8 * k));
        out[4 + k] = static_cast<BYTE>(len >> (8 * k));
    }
    return out;
}

struct GROUP_SET {
    // SECTOR_ARRAY: X x Y sectors; CNOC (x, y) of sector index x + y * X.
    UINT x = 2;
    UINT y = 2;
    std::vector<std::pair<UINT, UINT>> cnoc{{2, 1}, {3, 1}, {2, 2}, {3, 2}};
    UINT brow_size = 4;
    UINT brow_frame_size = 8;
    UINT brow_width = 1;  // 0: no BROW_SIZE argument
    bool headers = true;  // the group's header blocks in the top family
    // IO_ARRAY: A entries in each of C arrays, with their CNOC (x, y).
    std::vector<std::pair<UINT, UINT>> io;
    UINT io_a = 0;
    UINT io_c = 0;
    // Sector data.
    std::vector<UINT> dras{32, 32, 64, 0};
    std::vector<UINT> cram_spare_rows{16, 23};  // width 2: frames of each spare row
    std::vector<UINT> eram_spare_rows{6, 7};
    UINT eram_col_count = 4;
    UINT eram_cols_per_block = 2;
    UINT eram_rows_per_block = 8;

    // GZIP_TOLVANE_LITERALS_CRAM and GZIP_TOLVANE_LITERALS of the sector
    // array (none when empty).
    std::vector<UINT> literals;
    std::vector<UINT> plain_literals;
    // The top device's die type.
    UINT device_type = NPCF_DEVICE_VL5;
    // Further external-file blocks of every sector, of these block types.
    std::vector<UINT> extra_blocks;
    std::vector<UINT> dras_eram{0, 8};
    // LSM_DELAY_WRITE of the sectors' CRAM: its value named
    // "CRAM_INTER_FRAME_DELAY_PR_SINGLE_vl5" (none when 0).
    UINT lsm_delay_write = 0;

    // Packet headers of the top family: CNOC_HEADER of `cnoc_words` words
    // (SRC 0:4, LEN 4:12, MSG_TYPE 16:4, X 20:6, Y 26:6), CNT_HEADER of
    // `cnt_words` words (WRITE_OP 0:4, LEN 4:12, AREG 16:8, OFFSET 32:24,
    // RSVD 56:8), ERAM_HEADER of 2 words (ADDR 0:24, CMD 24:8, SIZE 32:24,
    // RESERVED 56:8).
    UINT cnoc_words = 1;
    UINT cnt_words = 2;
    // NOP_CNOC_ADDRESSES rows (x, y) of the sector array (none when empty).
    std::vector<std::pair<UINT, UINT>> nop_cnoc;
    // Sector data of the records and templates.
    std::vector<UINT> cntr_sel{0xF, 0xF0};
    UINT cram_algo = 1;  // 0: no CRAM_ALGO parameter
    // Words of ACTION_HDR, SECTOR_GROUP_ACTION, SECTOR_GROUP_HALF and
    // DC_THREAD_PARAMS.
    std::vector<UINT> head_words{2, 4, 3, 10};
    // S4_FS_SIZE and SECTOR_S4_FS (one row) of the sectors' CRAM (none when empty).
    std::vector<UINT> s4_fs_size;
    std::vector<UINT> sector_s4_fs;
    // IP_INFO of the sectors' CRAM with the 2D engine's DC_IP_LENGTH and
    // DC_S4_IP_LENGTH (the engine's own sizes); none when empty.
    std::vector<UINT> ip_info;
    // LSM_DELAY_WRITE values of the CRAM and CRAM_HIPI blocks, by name
    // (`lsm_delay_write` replaces its own): by default the CRAM templates'
    // six delays for the suffixes "_vl5" (30 to 80) and "_vl" (1030 to 1080).
    std::vector<std::pair<std::string, UINT>> lsm_delays = default_lsm_delays();

    static std::vector<std::pair<std::string, UINT>> default_lsm_delays()
    {
        std::vector<std::pair<std::string, UINT>> delays;
        for (const std::string suffix : {"_vl5", "_vl"}) {
            const UINT base = suffix == "_vl5" ? 0 : 1000;
            for (const auto& [key, value] : std::vector<std::pair<std::string, UINT>>{
                     {"CRAM_INTER_FRAME_DELAY_PR", 30}, {"CRAM_INTER_FRAME_DELAY_CONFIG", 40},
                     {"CRAM_INTER_ROW_DELAY_CONFIG", 50}, {"CRAM_INTER_FRAME_DELAY_PR_SINGLE", 60},
                     {"CRAM_INTER_FRAME_DELAY_SINGLE", 70}, {"CRAM_INTER_ROW_DELAY_SINGLE", 80}})
                delays.push_back({key + suffix, base + value});
        }
        return delays;
    }

    void packet_headers(NPCF_BUILDER& f) const
    {
        struct FIELD {
            UINT type, index, size;
        };
        auto header = [&f](UINT block_type, UINT dyn_type, UINT words, std::initializer_list<FIELD> fields) {
            NPCF_DYN_DATA* dyn = f.dyn_data(f.static_block(block_type, words), dyn_type, 0, 0, 32 * words);
            for (const FIELD& fd : fields) f.option_bits(dyn, fd.type, fd.index, fd.size, 0);
        };
        header(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, cnoc_words,
               {{NPCF_OB_CNOC_HDR_SRC, 0, 4}, {NPCF_OB_CNOC_HDR_LEN, 4, 12}, {NPCF_OB_CNOC_HDR_MSG_TYPE, 16, 4},
                {NPCF_OB_CNOC_HDR_X, 20, 6}, {NPCF_OB_CNOC_HDR_Y, 26, 6}});
        header(NPCF_BLOCK_CNT_HEADER, NPCF_DYN_DATA_CNT_HEADER, cnt_words,
               {{NPCF_OB_CNT_HDR_WRITE_OP, 0, 4}, {NPCF_OB_CNT_HDR_LEN, 4, 12}, {NPCF_OB_CNT_HDR_AREG, 16, 8},
                {NPCF_OB_CNT_HDR_OFFSET, 32, 24}, {NPCF_OB_CNT_HDR_RSVD, 56, 8}});
        header(NPCF_BLOCK_ERAM_HEADER, NPCF_DYN_DATA_ERAM_HEADER, 2,
               {{NPCF_OB_ERAM_HDR_ADDR, 0, 24}, {NPCF_OB_ERAM_HDR_CMD, 24, 8}, {NPCF_OB_ERAM_HDR_SIZE, 32, 24},
                {NPCF_OB_ERAM_HDR_RESERVED, 56, 8}});
    }

    std::string family_path, device_path;

    // Any directory with write(name, builder) -> path will do.
    template <class DIR>
    void write(const DIR& dir)
    {
        NPCF_BUILDER f;
        f.family(NPCF_FAMILY_VARLO, 32);
        if (headers) {
            // The descriptor's head blocks with their sizes in words.
            const UINT head_blocks[] = {NPCF_BLOCK_ACTION_HDR, NPCF_BLOCK_SECTOR_GROUP_ACTION,
                                        NPCF_BLOCK_SECTOR_GROUP_HALF, NPCF_BLOCK_DC_THREAD_PARAMS};
            for (UINT k = 0; k < 4; ++k) f.static_block(head_blocks[k], head_words[k]);
            packet_headers(f);
            // The compressed-frame header: CH 0:5, FRTYPE 5:3, S4 8:1, THR 9:2,
            // CHEXT 11:3, BANK 14:2, ULEN 32:32.
            NPCF_DYN_DATA* hdr = f.dyn_data(f.static_block(NPCF_BLOCK_COMP_FRAME_HDR, 2), NPCF_DYN_DATA_COMP_FRAME_HDR, 0, 0, 64);
            for (const auto& [ob, index, size] : k_comp_hdr_fields) f.option_bits(hdr, ob, index, size, 0);
        }

        f.embedded_block(NPCF_BLOCK_SECTOR_ARRAY);
        if (io_a * io_c > 0) f.embedded_block(NPCF_BLOCK_IO_ARRAY);

        NPCF_BUILDER d;
        d.device(NPCF_FAMILY_VARLO, device_type);
        if (!nop_cnoc.empty()) {
            std::vector<UINT> rows;
            for (const auto& [nx, ny] : nop_cnoc) rows.insert(rows.end(), {nx, ny});
            d.uint_arg(NPCF_ARGUMENT_NOP_CNOC_ADDRESSES, NPCF_BLOCK_SECTOR_ARRAY, 2, rows);
        }
        d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_SECTOR_ARRAY, {x, y});
        d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_SECTOR_ARRAY, std::vector<UINT>(x * y, 1));
        std::vector<UINT> entries;
        for (UINT i = 0; i < x * y; ++i) {
            const auto [cx, cy] = i < cnoc.size() ? cnoc[i] : std::pair<UINT, UINT>{10 + i, 1};
            entries.insert(entries.end(), {cx, cy, 0x100 * (i + 1), i});
        }
        d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_SECTOR_ARRAY, 4, entries);
        if (brow_width == 1) {
            d.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_SECTOR_ARRAY, 1, {brow_size});
        } else if (brow_width > 1) {
            d.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_SECTOR_ARRAY, brow_width,
                       std::vector<UINT>(brow_width, brow_size));
        }
        if (!literals.empty()) d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_CRAM, NPCF_BLOCK_SECTOR_ARRAY, literals);
        if (!plain_literals.empty())
            d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS, NPCF_BLOCK_SECTOR_ARRAY, plain_literals);
        d.uint_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, NPCF_BLOCK_SECTOR_ARRAY, 1, {brow_frame_size});
        if (io_a * io_c > 0) {
            d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_IO_ARRAY, {io_a, io_c});
            d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_IO_ARRAY, std::vector<UINT>(io_a * io_c, 0));
            std::vector<UINT> io_entries;
            for (UINT i = 0; i < io_a * io_c; ++i) io_entries.insert(io_entries.end(), {io[i].first, io[i].second, 0, 0});
            d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_IO_ARRAY, 4, io_entries);
        }
        family_path = dir.write("set/top_family.ddb", f);
        device_path = dir.write("set/top_device.ddb", d);

        NPCF_BUILDER sf;
        sf.family(NPCF_FAMILY_VARLO_SECTOR, 32);
        sf.static_block(NPCF_BLOCK_CNOC_HEADER, 1);
        for (UINT type : k_data_blocks) sf.dynamic_block(type, NPCF_FRAME_VL_EXT_FILE);
        for (UINT type : extra_blocks) sf.dynamic_block(type, NPCF_FRAME_VL_EXT_FILE);
        dir.write("set/varlo_sector_family_npcf.ddb", sf);

        NPCF_BUILDER sd;
        sd.device(NPCF_FAMILY_VARLO_SECTOR, NPCF_DEVICE_VL_SECTOR_CL);
        sd.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM, dras);
        sd.uint_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, NPCF_BLOCK_CRAM, 2, cram_spare_rows);
        if (!cntr_sel.empty()) sd.parameter(NPCF_PARAMETER_CNTR_SEL, NPCF_BLOCK_REGSCAN, cntr_sel);
        if (cram_algo != 0) sd.parameter(NPCF_PARAMETER_CRAM_ALGO, NPCF_BLOCK_CRAM, {cram_algo});
        if (!s4_fs_size.empty()) sd.uint_arg(NPCF_ARGUMENT_S4_FS_SIZE, NPCF_BLOCK_CRAM, 1, s4_fs_size);
        if (!sector_s4_fs.empty())
            sd.uint_arg(NPCF_ARGUMENT_SECTOR_S4_FS, NPCF_BLOCK_CRAM, static_cast<UINT>(sector_s4_fs.size()), sector_s4_fs);
        if (!ip_info.empty()) {
            std::vector<UINT> plain, s4;
            for (DWORD k = 0; k < FBGEN_VL_2D_ENGINE::VL_IP_TYPE_TOTAL_CNT; ++k) {
                plain.push_back(8 * FBGEN_VL_2D_ENGINE::s_ip_sizes[k]);
                s4.push_back(8 * FBGEN_VL_2D_ENGINE::s_ip_s4_sizes[k]);
            }
            sd.uint_arg(NPCF_ARGUMENT_DC_IP_LENGTH, NPCF_BLOCK_CRAM, 1, plain);
            sd.uint_arg(NPCF_ARGUMENT_DC_S4_IP_LENGTH, NPCF_BLOCK_CRAM, 1, s4);
            sd.uint_arg(NPCF_ARGUMENT_IP_INFO, NPCF_BLOCK_CRAM, 1, ip_info);
            sd.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_CRAM, 1, {brow_size});
            sd.uint_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, NPCF_BLOCK_CRAM, 1, {brow_frame_size});
        }
        std::vector<std::pair<std::string, UINT>> delays = lsm_delays;
        if (lsm_delay_write != 0) {
            const std::string name = "CRAM_INTER_FRAME_DELAY_PR_SINGLE_vl5";
            std::erase_if(delays, [&name](const auto& entry) { return entry.first == name; });
            delays.insert(delays.begin(), {name, lsm_delay_write});
        }
        for (UINT block : {NPCF_BLOCK_CRAM, NPCF_BLOCK_CRAM_HIPI}) {
            if (delays.empty()) break;
            NPCF_PARAMETER* lsm = sd.parameter(NPCF_PARAMETER_LSM_DELAY_WRITE, block);
            for (UINT k = 0; k < delays.size(); ++k) sd.parameter_value(lsm, delays[k].second, k, delays[k].first);
        }
        sd.parameter(NPCF_PARAMETER_ERAM_COL_COUNT, NPCF_BLOCK_ERAM, {eram_col_count});
        sd.parameter(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, NPCF_BLOCK_ERAM, {eram_cols_per_block});
        sd.parameter(NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, NPCF_BLOCK_ERAM, {eram_rows_per_block});
        sd.uint_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS, NPCF_BLOCK_ERAM, 2, eram_spare_rows);
        sd.parameter(NPCF_PARAMETER_DRAS_ERAM, NPCF_BLOCK_ERAM, dras_eram);
        dir.write("set/vl_sector_cl.ddb", sd);

        if (io_a * io_c > 0) {
            NPCF_BUILDER iof;
            iof.family(NPCF_FAMILY_VARLO_IO, 32);
            iof.static_block(NPCF_BLOCK_CNOC_HEADER, 1);
            dir.write("set/varlo_io_family_npcf.ddb", iof);
            NPCF_BUILDER iod;
            iod.device(NPCF_FAMILY_VARLO_IO, NPCF_DEVICE_VL_IO_1);
            iod.parameter(NPCF_PARAMETER_ENABLE_FBGEN, NPCF_BLOCK_CNOC_HEADER, {1});
            iod.uint_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_CNOC_HEADER, 1, {0});
            dir.write("set/vl_io_1.ddb", iod);
        }
    }

    // Written, loaded and processed.
    std::unique_ptr<FBGEN_GEN> load(const GRID_DIR& dir)
    {
        write(dir);
        std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
        gen->set_family_pcf(family_path);
        gen->set_device_pcf(device_path);
        EXPECT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), FBGEN_NO_ERROR);
        EXPECT_TRUE(gen->do_all_blocks());
        return gen;
    }
};

inline FBGEN_MBLOCK* sector(FBGEN_GEN& gen, DWORD column, DWORD row)
{
    return dynamic_cast<FBGEN_MBLOCK*>(gen.get_meta_block("SECTOR_ARRAY", column, row));
}

inline FBGEN_DBLOCK* data_block(FBGEN_GEN& gen, DWORD column, DWORD row, const std::string& name)
{
    FBGEN_GEN* sgen = grid_fixture::sector_gen(sector(gen, column, row));
    return sgen != nullptr ? dynamic_cast<FBGEN_DBLOCK*>(sgen->get_block(name, false)) : nullptr;
}

// Gives the block `name` of sector (column, row) `count` frames of `size`
// bytes (content by frame_byte with the sector index x + y * X).
inline void fill(FBGEN_GEN& gen, DWORD column, DWORD row, const std::string& name, DWORD count, DWORD size)
{
    FBGEN_DBLOCK* block = data_block(gen, column, row, name);
    ASSERT_NE(block, nullptr) << name;
    const DWORD index = column + row * grid_fixture::eblock(gen, "SECTOR_ARRAY")->x_sector_count();
    block->clear_frames();
    for (DWORD f = 0; f < count; ++f) block->add_frame(make_frame(index, block->block_type(), f, size));
}

inline std::unique_ptr<FBGEN_MBLOCK_GROUP> make_group(FBGEN_GEN& gen, const std::string& type)
{
    std::unique_ptr<FBGEN_MBLOCK_GROUP> group(dynamic_cast<FBGEN_MBLOCK_GROUP*>(gen.create_group()));
    EXPECT_NE(group, nullptr);
    if (group) group->set_group_type(type, "");
    return group;
}

// A block's frames one after the other, as get_thread_data writes them.
inline void append_frame(std::vector<BYTE>& out, FBGEN_IBLOCK* block, DWORD frame)
{
    const DWORD size = block->get_frame_size(frame);
    const std::size_t at = out.size();
    out.resize(at + size);
    block->get_frame_data(frame, out.data() + at);
}

// The thread's data as get_thread_data writes it, read with `bytes` of room.
inline std::vector<BYTE> thread_data(FBGEN_MBLOCK_GROUP& group, DWORD thread, DWORD bytes)
{
    std::vector<BYTE> out(bytes + 16, 0xEE);
    group.get_thread_data(out.data(), bytes, thread);
    return out;
}

}  // namespace group_fixture
