#pragma once
// The two records that travel between the host and the frame managers
// through the generator: the manager parameters, which the host sets before
// processing and the managers and block groups read, and the statshare
// record, which the managers fill and the host reads afterwards.
#include "framewright/fbgen_api.h"
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <cstdint>
#include <map>
#include <vector>

struct FBGEN_MGR_PARAM {
    FBGEN_MGR_PARAM();

    bool first_frame_actions = true;
    bool last_frame_actions = true;
    bool skip_block[NPCF_BLOCK_MAX];          // no block of a type whose entry is set
    std::int32_t first_frame[NPCF_BLOCK_MAX];  // -1: from the start
    std::int32_t last_frame[NPCF_BLOCK_MAX];   // -1: to the end
    std::int32_t no_packet_headers = 0;
    std::int32_t stream_mode = 15;
    DWORD random_filler = 0;
    bool group_option = false;
    DWORD flags_2d = 0;
    bool store_uncompressed = false;
    bool reverse_bit_swap = true;
    DWORD fw_chunk_size = 0;  // 0: 2052
    std::vector<DWORD> fw_sizes;
    std::int32_t template_variant = 2;
    std::int32_t fw_xcvr_phy_option = 0;
    bool group_flag_2 = false;
    bool group_flag_4 = false;
    bool marked_words = false;
    bool use_literal_codebook = false;
    std::int32_t group_variant = 0;
    std::int32_t layout_variant = 0;
    bool skip_s2_lists = false;
    bool s4_4bit = false;
    BYTE s4_mode = 1;
    BYTE reserved_byte = 0;  // kept for the host; not read by the library
    DWORD forced_dra_mask = 0;
    DWORD forced_dra_limit = 0;
    bool cram_insert_first_frame_instructions = true;
    bool cram_insert_last_frame_instructions = true;
    bool cram_lutram_remap = true;
    bool cram_lutram_info = true;
    bool cram_skip_image_data = false;
    bool cram_clear_ar_without_eram = false;
    bool cram_fill_dummy_bits = false;
    bool cram_ignore_lutram_skip_codes = false;
    bool cram_s2_check_zero_bit = false;
    bool cram_s2_check_zero_bit_data = false;
    bool cram_skip_eram_frame = false;
    BYTE location_list_mode = 0;
    std::vector<DWORD> location_list;
    bool column_edcrc = false;
    BYTE ec_generation = 0;
    bool template_option = false;
    bool eram_end_instr = true;
};

struct FBGEN_OPTION_BIT_UPDATE {
    DWORD field = 0;
    DWORD value = 0;
    bool flag = false;
};

struct FBGEN_MGR_STATSHARE {
    FBGEN_MGR_STATSHARE() = default;
    FBGEN_MGR_STATSHARE(const FBGEN_MGR_STATSHARE&) = default;
    FBGEN_MGR_STATSHARE& operator=(const FBGEN_MGR_STATSHARE&) = default;

    std::vector<FBGEN_OPTION_BIT_UPDATE> option_bit_updates;
    std::map<std::int32_t, std::int32_t> keyed_values;
    DWORD cram_user_cycles = 0;
    DWORD cram_user_read_cycles = 0;
    DWORD cram_frame_words = 0;
    DWORD ys_image_crc = 0xFFFFFFFFu;
    bool cram_user_cycles_cover_edcrc = false;
    std::vector<std::vector<DWORD>> injected_sof_bits;
    std::vector<std::vector<DWORD>> injected_rbf_bits;
    std::vector<std::vector<DWORD>> injected_edcrc_bits;
};
