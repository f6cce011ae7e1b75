/*
 * Gives tests access to a block group through static forwarders and sets up a group to call them
 * on. The probe keeps no state of its own; it turns writers that fill a raw buffer into functions
 * that return byte vectors. The rig loads a generator, makes a group on it and fills the group's
 * threads, after which a test can change parameters or flags and call a writer through the probe.
 */
#pragma once
// Reaches the block group's private record and template writers.
#include "framewright/fbgen_block_group.h"
#include "group_fixture.h"

#include <memory>
#include <string>

#include <vector>

struct FBGEN_MBLOCK_GROUP_PROBE {
    using G = FBGEN_MBLOCK_GROUP;
    // The reference leads into the group itself, so a test changes the thread in place; the other
    // accessors that return a reference work the same way.
    static FBGEN_DC_THREAD& thread(G& g, DWORD t) { return g.m_DcThreads[t]; }
    static DWORD cnoc_delay(G& g, BYTE* d, DWORD l) { return g.cnoc_delay(d, l); }
    static DWORD intr_wait(G& g, BYTE* d, DWORD l) { return g.intr_wait(d, l); }
    static DWORD cnoc_send(G& g, BYTE* d, FBGEN_BLOCK* b, DWORD payload, DWORD t, DWORD pos, DWORD areg, DWORD off)
    {
        return g.cnoc_send_no_cmd_packet(d, b, payload, t, pos, areg, off);
    }
    static DWORD send_to_cnts(G& g, BYTE* d, DWORD fill, DWORD delay, DWORD areg, DWORD off, DWORD spare,
                              const DWORD* sizes)
    {
        return g.cnoc_send_to_cnts(d, fill, delay, areg, off, spare, sizes);
    }
    static DWORD pre_size(G& g) { return g.get_pre_descriptor_size(); }
    static DWORD post_size(G& g) { return g.get_post_descriptor_size(); }
    // The pre- or post-actions written into a zero-filled buffer of `room`
    // bytes; the size written is the vector's size.
    static std::vector<BYTE> pre(G& g, DWORD room = 4096)
    {
        // The writer is given no size, so `room` must cover all it writes; the cut to the returned
        // size comes only afterwards.
        std::vector<BYTE> out(room);
        out.resize(g.write_pre_actions(out.data()));
        return out;
    }
    static std::vector<BYTE> post(G& g, DWORD room = 4096)
    {
        std::vector<BYTE> out(room);
        out.resize(g.write_post_actions(out.data()));
        return out;
    }
    static DWORD num_templates(G& g, DWORD t, bool category) { return g.get_num_templates(t, category); }
    static std::vector<BYTE> templates(G& g, DWORD t, DWORD room = 4096)
    {
        // With the 0xEE fill, a byte that is counted in the returned size but was not written
        // stands out from a written zero.
        std::vector<BYTE> out(room, 0xEE);
        out.resize(g.fill_templates(out.data(), t));
        return out;
    }
    static void create_descriptor(G& g) { g.create_descriptor(); }
    static DWORD num_sector_threads(G& g, DWORD t) { return g.get_num_sector_threads(t); }
    // The thread's slot parameters in a zero-filled buffer of `slots` slots.
    static std::vector<BYTE> dc_params(G& g, DWORD t, DWORD slots, DWORD slot_size = 40)
    {
        // Nothing is cut here: two slots of the default size give 80 bytes, and bytes left
        // unwritten read as zero.
        std::vector<BYTE> out(slots * slot_size);
        g.fill_dc_params(out.data(), t);
        return out;
    }
    static void s4_fs(G& g, FBGEN_BLOCK* b, BYTE* d, DWORD room) { g.write_sector_s4_fs(b, d, room); }
    static DWORD flags(G& g) { return g.descriptor_flags(); }
    static DWORD template_word(G& g, DWORD t) { return g.template_word(t); }
    static DWORD& pages(G& g, DWORD t) { return g.m_thread_pages[t]; }
    static bool& sector_flag_switch(G& g) { return g.m_sector_flag_en; }
    static bool& single_sector_eram(G& g) { return g.m_single_sector_eram; }
    static bool& compress(G& g) { return g.m_compress; }
    static DWORD nop_word(G& g, DWORD t)
    {
        // Joined lowest byte first whatever the host's order: bytes 01 02 03 04 give 0x04030201.
        BYTE w[4] = {};
        g.fill_nop_cnoc_header(w, t);
        return DWORD(w[0]) | DWORD(w[1]) << 8 | DWORD(w[2]) << 16 | DWORD(w[3]) << 24;
    }
};

// A generator of a GROUP_SET and a group of `type` whose threads hold the
// blocks named `block` of the given sectors (index column + row * 2), each
// block with two frames of 16 bytes.
struct GROUP_RIG {
    // Members are destroyed in reverse order: the group, then the generator it was made from, then
    // the directory.
    group_fixture::GRID_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::unique_ptr<FBGEN_MBLOCK_GROUP> group;

    // By default thread 0 holds sectors (0, 0) and (1, 0) and thread 1 holds (0, 1), as column and
    // row. An empty `block` means the blocks are named like the group's type.
    GROUP_RIG(group_fixture::GROUP_SET set, const std::string& type, std::vector<std::vector<DWORD>> threads = {{0, 1}, {2}},
        std::string block = {})
    {
        gen = set.load(dir);
        group = group_fixture::make_group(*gen, type);
        place(threads, block.empty() ? type : block);
    }
    void place(const std::vector<std::vector<DWORD>>& threads, const std::string& block)
    {
        // A listed thread starts empty, so a test can place again; threads past the end of the
        // list keep what they hold.
        for (DWORD t = 0; t < threads.size(); ++t) {
            FBGEN_DC_THREAD& th = FBGEN_MBLOCK_GROUP_PROBE::thread(*group, t);
            th.m_MBlocksArray.clear();
            th.m_DBlocksArray.clear();
            for (DWORD i : threads[t]) {
                // Index 3 is column 3 % 2 = 1 and row 3 / 2 = 1. Each index adds one entry to both
                // arrays, so equal positions belong to the same sector.
                group_fixture::fill(*gen, i % 2, i / 2, block, 2, 16);
                th.m_MBlocksArray.push_back(group_fixture::sector(*gen, i % 2, i / 2));
                th.m_DBlocksArray.push_back(group_fixture::data_block(*gen, i % 2, i / 2, block));
            }
            // A set value, not a sum: 64 for one sector or several, 0 for none.
            th.m_size = threads[t].empty() ? 0 : 64;
        }
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    FBGEN_MBLOCK_GROUP& g() { return *group; }
};

