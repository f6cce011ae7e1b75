#pragma once
// The 2D engine of a VL CRAM or VL ERAM block: it sees the block as rows of
// `m_IpHeight` consecutive frames, each frame of a row cut into the same
// sequence of IP slices (the IP list). It hashes every IP instance (the
// slices of one IP over a row's frames), lets a top engine without block
// merge the counts of all block engines and name the most frequent
// contents (the libraries), copies a library out of a block, codes the
// instances equal to a library, rewrites the frames by row, target and
// combined prediction, and builds the set-up tables of the decompressor:
// the 64-byte header, the IP-type table and the code table, with the list
// of byte ranges per row that still have to be sent.
//
// The engine reads and writes a frame's data segment (segment id 1); every
// operation that walks frames first checks that the IP list fits the
// frame's data.
#include "hostsim_types.h"

#include <cstdint>
#include <map>
#include <vector>

class FBGEN_DBLOCK;

class FBGEN_VL_2D_ENGINE {
public:
    static constexpr int VL_IP_TYPE_MAX = 15;        // CRAM IP types are 0 .. 14
    static constexpr int VL_IP_TYPE_ERAM = 16;       // the ERAM block
    static constexpr int VL_IP_TYPE_TOTAL_CNT = 17;  // entries of the size tables

    // Slice sizes in bytes of each IP type, without S4 and with four-bit S4.
    static const DWORD s_ip_sizes[VL_IP_TYPE_TOTAL_CNT];
    static const DWORD s_ip_s4_sizes[VL_IP_TYPE_TOTAL_CNT];
    // Byte-class words of IP types 0..3 (two bits per byte pair).
    static const DWORD s_ip_byte_classes[4];
    static const DWORD s_ip_byte_classes_4bit[4];
    static const DWORD s_ip_byte_classes_v1[4];
    static const DWORD s_ip_byte_classes_v1_4bit[4];

    // IP codes (bits 40 and up of a hash entry).
    enum : DWORD {
        CODE_NONE = 0,
        CODE_ALL_ZERO = 1,
        CODE_LIB0 = 2,  // lib_index + 2
        CODE_ROW_CLASS1 = 8,
        CODE_ROW_CLASS2 = 9,
        CODE_TARGET_LIB0 = 10,  // 10 + lib_index
    };

    // A block engine (CRAM or ERAM) reads the block's arguments and
    // frames; without a block it is the top engine, which only merges
    // counts and selects libraries.
    FBGEN_VL_2D_ENGINE(FBGEN_DBLOCK* block, bool cram);
    ~FBGEN_VL_2D_ENGINE();
    FBGEN_VL_2D_ENGINE(const FBGEN_VL_2D_ENGINE&) = delete;
    FBGEN_VL_2D_ENGINE& operator=(const FBGEN_VL_2D_ENGINE&) = delete;

    // ---- hashing and libraries
    // Hashes every IP instance of the block afresh (nothing when the frame
    // count differs from m_IpHeight x m_NumRows).
    void hash_block_ips();
    // Adds the block engine's counts of IP types 0..3 and 16 into the top engine.
    static void merge_hash_info(FBGEN_VL_2D_ENGINE* top, FBGEN_VL_2D_ENGINE* block_engine);
    // The most frequent remaining hash of the type (lowest hash on a tie);
    // its count drops to 0. False when none is left.
    bool select_top_lib(int ip_type, unsigned& key);
    // Copies the first uncoded instance with that hash: slice i to
    // dest + i x lib_ip_width. False when the block has none.
    bool extract_lib_ip(unsigned key, int ip_type, BYTE* dest);
    // Codes lib_index + 2 on every uncoded instance with that hash whose
    // slices equal the library byte for byte.
    void mark_lib_instances(int ip_type, unsigned key, int lib_index, const BYTE* lib);
    // Bytes of one library of the type.
    DWORD get_lib_size(int ip_type);
    // Bytes one library slice of that size takes.
    DWORD lib_ip_width(int ip_type, DWORD slice_size);
    // Clears the block's pointer to this engine.
    void detach_block();

    // ---- prediction (IP types 0..3 and 16)
    DWORD run_row_prediction(int ip_type, bool cram);
    DWORD run_target_prediction(int ip_type, const BYTE* lib, DWORD lib_size, int lib_index);
    void apply_lib_prediction(int ip_type, const BYTE* lib, DWORD lib_size, DWORD rows);
    // `libs` holds library 0 and then library 1, `lib_size` bytes each.
    DWORD run_combined_prediction(int ip_type, const BYTE* libs, DWORD lib_size);
    // Codes into the code table and the byte ranges still sent per row.
    void build_prediction_map();

    // ---- set-up tables (each copy returns its byte count, 0 without table)
    DWORD copy_setup_header(BYTE* dest) const;
    DWORD copy_setup_table(BYTE* dest) const;
    DWORD copy_prediction_map(BYTE* dest) const;

    // ---- read access
    bool is_cram() const { return m_cram; }
    DWORD setup_table_length() const { return m_SetupTableLength; }
    DWORD num_rows() const { return m_NumRows; }
    DWORD ip_height() const { return m_IpHeight; }
    DWORD num_blocks() const { return m_NumBlocks; }
    // ((4 x rows + 63) / 64) x 8: one code nibble per row.
    DWORD eram_code_table_length() const;
    // Per row the marker row << 16 | 0xFFFF, then start << 16 | end of each
    // byte range of the row's frames that is sent.
    const std::vector<DWORD>& raw_segments() const { return m_RawSegments; }
    // One entry per IP instance, row by row: hash | type << 32 | code << 40.
    const std::vector<std::uint64_t>& full_hash_info() const { return m_FullHashInfo; }
    const std::map<DWORD, DWORD>& hash_counts(int ip_type) const;
    // The IP list: slice size (bits 0..15) | IP type << 16, one per slice.
    const std::vector<DWORD>& ip_list() const { return m_IpList; }
    bool four_bit() const { return m_four_bit != 0; }
    BYTE size_factor() const { return m_size_factor; }
    // Set by the creator of the top engine.
    void set_four_bit(bool on) { m_four_bit = on ? 1 : 0; }
    void set_lib_align(bool on) { m_lib_align = on ? 1 : 0; }

private:
    struct ROW_RECORD {
        DWORD row;
        DWORD offset;
        DWORD ip_type;
        DWORD byte_class;
        DWORD size;
    };
    struct TARGET_RECORD {
        DWORD row;
        DWORD offset;
        DWORD size;
    };
    struct ROW_GEOMETRY {
        DWORD r;
        DWORD limit;
        DWORD extra;
        bool predicted(DWORD p) const { return p >= r && (p < limit || p > r + extra + 7); }
    };

    void init_ip_sizes();
    void init_ip_list();
    void init_byte_classes();
    void init_setup_tables();
    // Argument value i counted over its rows one after the other.
    DWORD arg_value(const char* name, DWORD i);
    DWORD slice_size_of(DWORD ip_type) const;
    static void check_lib_type(int ip_type);
    // The data segment of frame f, checked to hold the IP list.
    BYTE* frame_slices(DWORD f) const;
    std::uint64_t& hash_entry(std::uint64_t ip_idx);
    DWORD code_of(std::uint64_t ip_idx) { return static_cast<DWORD>(hash_entry(ip_idx) >> 40); }
    void set_code(std::uint64_t ip_idx, DWORD code);
    DWORD byte_class(int ip_type, DWORD k) const;
    ROW_GEOMETRY row_geometry(bool cram) const;
    void write_byte(DWORD frame, DWORD offset, BYTE value, const char* text);

    FBGEN_DBLOCK* m_blk = nullptr;
    bool m_cram = true;
    DWORD m_NumRows = 0;
    DWORD m_IpHeight = 0;
    DWORD m_ip_sizes[VL_IP_TYPE_TOTAL_CNT] = {};
    DWORD m_ip_s4_sizes[VL_IP_TYPE_TOTAL_CNT] = {};
    BYTE m_four_bit = 0;
    BYTE m_size_factor = 1;
    BYTE m_lib_align = 0;
    BYTE m_layout_v1 = 0;
    DWORD m_sector_x = 0;
    DWORD m_sector_y = 0;
    std::vector<DWORD> m_IpList;
    std::vector<DWORD> m_IpOffsets;  // byte offset of each IP-list entry in a frame
    DWORD m_RowBytes = 0;            // sum of the slice sizes
    DWORD m_NumBlocks = 0;
    DWORD m_SetupTableLength = 0;
    std::map<DWORD, DWORD> m_HashCounts[VL_IP_TYPE_TOTAL_CNT];
    std::vector<std::uint64_t> m_FullHashInfo;
    DWORD m_ByteClasses[4] = {};
    std::vector<BYTE> m_BStruct;
    std::vector<BYTE> m_FrameStruct;
    std::vector<BYTE> m_BBM;
    std::vector<DWORD> m_RawSegments;
    std::vector<ROW_RECORD> m_RowRecords;
    std::vector<TARGET_RECORD> m_TargetRecords;
};
