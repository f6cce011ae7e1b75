#pragma once
// Reaches the block group's private record and template writers.
#include "framewright/fbgen_block_group.h"

#include <vector>

struct FBGEN_MBLOCK_GROUP_PROBE {
    using G = FBGEN_MBLOCK_GROUP;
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
        std::vector<BYTE> out(room, 0xEE);
        out.resize(g.fill_templates(out.data(), t));
        return out;
    }
    static DWORD nop_word(G& g, DWORD t)
    {
        BYTE w[4] = {};
        g.fill_nop_cnoc_header(w, t);
        return DWORD(w[0]) | DWORD(w[1]) << 8 | DWORD(w[2]) << 16 | DWORD(w[3]) << 24;
    }
};
