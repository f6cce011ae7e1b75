#pragma once
// The CRAM data shared by the managers that turn a dynamic block's CRAM
// image into frames: the record of the image (the "SOF" side: image frames
// of image bits) and of the bitstream it becomes (the "BS"/"RBF" side),
// the maps between them, the data-register areas (DRAs), LUTRAM and EDCRC
// geometry and the frame values of the block's instructions; its loading
// from the block configuration, its binding to the block's image, location
// lists that flip single image bits, and three small bit readers.
//
// Map pointers point into argument rows owned by the configuration data;
// the record never frees them. `dras` and `dras_order` are the record's
// own and are freed by fbgen_cram_release_arrays, which each owning
// manager's destructor calls. A copy is member by member: it shares the
// rows of `phantomless_map` (the list itself is duplicated) and the DRA
// arrays, so only one copy may release them.
#include "framewright/fbgen_input_fault.h"
#include "framewright/fbgen_types.h"
#include "progdata/progdata.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

class FBGEN_BLOCK_CONFIG;
class FBGEN_DBLOCK;
struct FBGEN_MGR_PARAM;
class FBGEN_FRAME;

enum FBGEN_CRAM_ALGO : DWORD {
    FBGEN_CRAM_BC_FLOW = 0,
    FBGEN_CRAM_YS_FLOW = 1,
    FBGEN_CRAM_LEGACY_FLOW = 2,
    FBGEN_CRAM_ALGO_INVALID = 0xFFFFFFFFu
};

// Codes in the maps.
inline constexpr DWORD SOF_TO_RBF_INVALID = 0xFFFFFFFDu;          // image bit without bitstream position
inline constexpr DWORD SOF_TO_RBF_SKIP_CONV_EDCRC = 0xFFFFFFFEu;  // an EDCRC bit, not copied
inline constexpr DWORD SOF_TO_RBF_SKIP_CONV_PB3 = 0xFFFFFFFFu;    // an image bit of the third kind, not copied
inline constexpr DWORD RBF_TO_SOF_SKIP_CONV_DUMMY = 0xFFFFFFFFu;  // a bitstream bit fed by no image bit

// Bytes ahead of the bits of a PHANTOMLESS_MAP row.
inline constexpr DWORD PGM_PHANTOMLESS_INFO_REVERSED_BYTE = 16;

struct FBGEN_CRAM_MEMBER {
    FBGEN_CRAM_ALGO algo = FBGEN_CRAM_ALGO_INVALID;
    DWORD image_bits = 0;
    const BYTE* image_data = nullptr;
    DWORD image_frame_count = FBGEN_INVALID_DWORD;
    DWORD image_frame_bits = FBGEN_INVALID_DWORD;
    DWORD image_s4_frame_bits = FBGEN_INVALID_DWORD;
    DWORD config_data_width = FBGEN_INVALID_DWORD;
    DWORD config_data_bytes = FBGEN_INVALID_DWORD;
    DWORD bs_frame_count = FBGEN_INVALID_DWORD;
    const DWORD* sof_frame_to_bs_frame_map = nullptr;
    const DWORD* bs_frame_to_sof_frame_map = nullptr;
    DWORD bs_frame_bits = FBGEN_INVALID_DWORD;
    DWORD bs_s4_frame_bits = FBGEN_INVALID_DWORD;
    const DWORD* sof_to_rbf_map = nullptr;
    const DWORD* rbf_to_sof_map = nullptr;
    const DWORD* sof_to_rbf_map_rev32 = nullptr;
    const DWORD* rbf_to_sof_map_rev32 = nullptr;
    const DWORD* s4_sof_to_rbf_map = nullptr;
    const DWORD* s4_rbf_to_sof_map = nullptr;
    DWORD s4_4bit_mask_count = 0;
    const DWORD* s4_4bit_mask = nullptr;
    std::vector<S4_SII*>* s2_list = nullptr;  // one entry per image frame
    DWORD s2_list_count = FBGEN_INVALID_DWORD;
    DWORD sector_s4_fs_width = 0;
    const DWORD* sector_s4_fs = nullptr;
    DWORD dras_count = FBGEN_INVALID_DWORD;
    DWORD* dras = nullptr;        // owned: length of each DRA in configuration words
    DWORD* dras_order = nullptr;  // owned: the order the DRAs are emitted in
    DWORD dra_bits = FBGEN_INVALID_DWORD;
    const BYTE* dra_bit_info = nullptr;
    const BYTE* dra_s4_info = nullptr;
    DWORD lutram_datalines_count = FBGEN_INVALID_DWORD;
    const DWORD* lutram_datalines = nullptr;
    DWORD addrlines_per_row = FBGEN_INVALID_DWORD;
    const DWORD* lutram_remap_addrlines = nullptr;
    const DWORD* sof_to_edcrc_map = nullptr;
    const std::int32_t* edcrc_to_sof_map = nullptr;  // -1: none
    DWORD first_frame_word = FBGEN_INVALID_DWORD;
    DWORD last_frame_word = FBGEN_INVALID_DWORD;
    DWORD default_frame_word = FBGEN_INVALID_DWORD;
    DWORD first_s4_frame_word = FBGEN_INVALID_DWORD;
    DWORD last_s4_frame_word = FBGEN_INVALID_DWORD;
    DWORD default_s4_frame_word = FBGEN_INVALID_DWORD;
    std::vector<const BYTE*> phantomless_map;  // one row per image frame
    bool sof_in_frame_seq = false;
    bool sof_filled_with_lowest_frame = false;
    bool sof_filled_with_lowest_bit = false;
    DWORD sof_include_edcrc_bits = FBGEN_INVALID_DWORD;
    DWORD parallel_frame_size = FBGEN_INVALID_DWORD;
    const BYTE* mram_info = nullptr;
    const BYTE* lutram_info = nullptr;  // one byte per image frame
    bool lutram_odd_bit_flip = false;
    DWORD lutram_block_count = FBGEN_INVALID_DWORD;
    DWORD lutram_block_bits = FBGEN_INVALID_DWORD;
    DWORD lutram_block_bits_offset = FBGEN_INVALID_DWORD;
    DWORD lutram_row_size = FBGEN_INVALID_DWORD;
    DWORD rscnt26_bit_col_offset = FBGEN_INVALID_DWORD;
    DWORD rscnt26_bit_row_offset = FBGEN_INVALID_DWORD;
    DWORD fake_edcrc_frame_count = 0;
};

// Groups of (image frame, its image bits in ascending order), in ascending
// frame order, no frame twice.
using FBGEN_CRAM_LOCATIONS = std::vector<std::vector<DWORD>>;

// Fills the record from the block configuration and the device's S4/S2
// list; every failed check stops with an internal error.
void fbgen_cram_read_config(FBGEN_CRAM_MEMBER& m, NPCF_DEVICE_INFO* device, const FBGEN_BLOCK_CONFIG* config);
// The value words of the FIRST_FRAME ... DEFAULT_S4_FRAME instructions the
// block has; absent ones leave their field unchanged.
void fbgen_cram_read_instructions(FBGEN_CRAM_MEMBER& m, const FBGEN_DBLOCK& block);
// The block's configuration width (8 or 32) and its CRAM image, whose
// length must be image frames x image frame bits.
void fbgen_cram_bind_image(FBGEN_CRAM_MEMBER& m, const FBGEN_DBLOCK& block);
// The image that fbgen_cram_bind_image requires, as a host's input: CRAM
// user data of the image frames' bits.
FBGEN_INPUT_FAULT fbgen_cram_check_image(const FBGEN_CRAM_MEMBER& m, const FBGEN_DBLOCK& block);
// The value word of a frame: first, else last, else default; the S4 words
// with `s4`.
DWORD fbgen_cram_frame_value(FBGEN_CRAM_MEMBER m, bool first, bool last, bool s4);
// The words of one CRAM frame of a CRAM block, which must have its
// configuration ("cram_config != NULL") and frame information:
// CRAM_PARALLEL_FRAME_SIZE + CRAM_RBF_PADDING of its configuration + its
// header and further words (frame information members 2, 4 and 5).
std::uint64_t fbgen_cram_frame_words(const FBGEN_DBLOCK& cram_block);
// Closes a frame of the classic form with its tag segment (id 3) of one
// configuration word: the filler at offset 0 and, at offset 2, the CRC-16
// from 0xFFFF over the header segment (with `with_header`), the data
// segment and the filler's 16 bits (also where the word is narrower than
// them; what does not fit the segment is clipped).
void fbgen_classic_close_frame(FBGEN_FRAME& frame, DWORD word_bytes, WORD filler, bool with_header);
// Frees `dras` and `dras_order` when present and clears both pointers; may
// run again.
void fbgen_cram_release_arrays(FBGEN_CRAM_MEMBER& m);

// The manager parameters of the generator that owns a CRAM-family block
// (the block and its generator must exist).
FBGEN_MGR_PARAM& fbgen_cram_mgr_param(FBGEN_DBLOCK* m_parent);
// Checks once per run that every one of `count` entries of a map is below
// `limit` or one of `codes`; an internal error names the map, the index
// and the value.
void fbgen_cram_check_map(const char* name, const DWORD* map, DWORD count, DWORD limit,
                          std::initializer_list<DWORD> codes = {});

// The block's image (bound by fbgen_cram_bind_image) split into one
// zeroed LSB-first array of `frame_bytes` bytes per image frame. Image bit
// n is bit b of frame a: with `sof_in_frame_seq` a = n mod frames and
// b = n / frames (frames vary fastest), else a = n / frame bits and
// b = n mod frame bits; a counts from the last frame unless
// `sof_filled_with_lowest_frame` is set, b from the last bit unless
// `sof_filled_with_lowest_bit` is set. Without `bit_map` bit b of array a
// is set; with it bit bit_map[b], entries from SOF_TO_RBF_INVALID up
// being passed over (the caller has checked the others against
// `frame_bytes`).
std::vector<std::vector<BYTE>> fbgen_cram_user_frames(const FBGEN_CRAM_MEMBER& m, DWORD frame_bytes,
                                                      const DWORD* bit_map);

// A location list (the key's two words, then (frame, bit) pairs) grouped;
// empty when the list is malformed, out of range or repeats a pair.
FBGEN_CRAM_LOCATIONS fbgen_cram_group_locations(const DWORD key[2], DWORD frame_count, DWORD bit_count,
                                                std::vector<DWORD> list);
// The bits of `frame`, searched from group `cursor` on (counted from the
// end when descending); the cursor passes the groups it looked at. The
// list is read in place: a run looks every frame up in it.
std::vector<DWORD> fbgen_cram_frame_locations(const FBGEN_CRAM_LOCATIONS& locations, DWORD frame, DWORD& cursor,
                                              bool ascending);

// Bits index .. index + count - 1 of a value as the low bits of a byte; on
// return index designates the last bit read.
BYTE fbgen_get_dword_bits(DWORD value, DWORD& index, DWORD count);
// `count` bits of LSB-first data from bit `index` on, forward or backward,
// as the low bits of a byte; on return index designates the last bit read.
BYTE fbgen_get_byte_bits(const BYTE* data, DWORD& index, DWORD count, bool forward);
// Two data bits made a four-bit S4 code (shifted into bits 2 and 3; data
// 01 and 10 exchanged). True when they were exchanged and `keep` is false.
bool fbgen_s4_code(BYTE& code, bool keep);
