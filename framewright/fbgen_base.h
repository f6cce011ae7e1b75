#pragma once
// The generator and its factory, and the vocabulary of the configuration
// data.
//
// The vocabulary of the configuration data as framewright names it: for
// each category a fixed table of names indexed by the value that progdata
// uses for it. Value 0 is the empty name; a value at or beyond a table's
// size has no name (the lookups answer the empty name and never read past
// a table).
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_types.h"
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum FBGEN_NAME_TABLE {
    FBGEN_BLOCK_NAMES,        // NPCF_BLOCK_TYPE, 114 values
    FBGEN_PARAMETER_NAMES,    // NPCF_PARAMETER_TYPE, 100 values
    FBGEN_ARGUMENT_NAMES,     // NPCF_ARGUMENT_TYPE, 58 values
    FBGEN_DYN_DATA_NAMES,     // NPCF_DYN_DATA_TYPE, 40 values
    FBGEN_FRAME_NAMES,        // NPCF_FRAME_TYPE, 35 values
    FBGEN_INSTRUCTION_NAMES,  // NPCF_INSTRUCTION_TYPE, 17 values
    FBGEN_FAMILY_NAMES,       // NPCF_FAMILY_TYPE, 29 values
    FBGEN_DEVICE_NAMES,       // NPCF_DEVICE_TYPE, 83 values
    FBGEN_NAME_TABLE_COUNT
};

// The name of a value; empty for value 0 and for values beyond the table.
std::string_view fbgen_type_name(FBGEN_NAME_TABLE table, UINT value);
// The number of values of a table (its bound: NPCF_BLOCK_MAX and so on).
UINT fbgen_type_count(FBGEN_NAME_TABLE table);

// ============================================================================
// The generator: the root object of the frame generator. The host gets the
// process-wide factory with fbgen_get_factory, creates one generator per
// device, gives it the paths of the family and device configuration data
// and calls process_pcfs, which loads both and builds one block per block
// descriptor of the family; then it processes the blocks and reads the
// outputs.
// ============================================================================

class FBGEN_IBLOCK;
class FBGEN_IMBLOCK;
class FBGEN_MBLOCK;
class FBGEN_IMBLOCK_GROUP;
class FBGEN_ITOP_BITSTREAM;
class FBGEN_VL_2D_ENGINE;
class NPCF_BLOCK;
class NPCF_INFO;
class NPCF_OB_DATA;

// The decompressor's set-up data. A literal codebook holds at least 256
// slots of 8 bytes; the set-up record is six little-endian 32-bit words
// (opcode, record size, pages of 4096 content bytes, decompressor thread,
// content kind, extended flag), followed by 16 zero bytes in the extended
// form.
constexpr DWORD TK_GZIP_TOLVANE_CODEBOOK_SIZE = 2048;
constexpr DWORD VL_DECOMP_SETUP_SIZE = 24;
constexpr DWORD VL_DECOMP_SETUP_EXTENSION = 16;
constexpr DWORD VL_DECOMP_SETUP_OPCODE = 21;
enum FBGEN_DECOMP_CONTENT : DWORD {
    FBGEN_DECOMP_CONTENT_CODEBOOK = 2,  // a literal codebook
    FBGEN_DECOMP_CONTENT_GROUP_2D = 4,  // the 2D set-up of a block group
    FBGEN_DECOMP_CONTENT_2D_LIBS = 8,   // the 2D libraries
};

// Knob-name suffixes of the block group's LSM-delay knobs, by die type
// (device map) or family type (family map).
using FBGEN_LSM_DELAY_MAP = std::map<UINT, std::string>;

class FBGEN_API FBGEN_IGEN {
public:
    FBGEN_IGEN() = default;
    FBGEN_IGEN(const FBGEN_IGEN&) = default;
    FBGEN_IGEN& operator=(const FBGEN_IGEN&) = default;
    virtual ~FBGEN_IGEN() = default;

    virtual void set_family_pcf(const std::string& path) = 0;
    virtual void set_device_pcf(const std::string& path) = 0;
    virtual FBGEN_IMBLOCK* get_meta_block(std::string name, DWORD column, DWORD row) = 0;
    virtual FBGEN_IBLOCK* get_block(UINT block_type, bool fresh_copy) = 0;
    virtual FBGEN_IBLOCK* get_block(const std::string& block_name, bool fresh_copy) = 0;
    virtual FBGEN_IBLOCK* get_block_by_index(DWORD index) = 0;
    virtual FBGEN_ERROR_CODE process_pcfs(bool suite_lookup, bool device_flag, bool server_flag, void* s4_override,
                                          UINT device_value) = 0;
    virtual bool do_all_blocks() = 0;
    virtual void reset_all_blocks() = 0;
    virtual void register_all_blocks_2d_engine() = 0;
    virtual bool do_block(const std::string& block_name) = 0;
    virtual bool do_partial_block(const std::string& block_name, DWORD start, DWORD end) = 0;
    virtual void adjust_num_frames(const std::string& block_name, DWORD count) = 0;
    virtual void skip_block_processing(const std::string& block_name) = 0;
    virtual void overwrite_block_param_type(const std::string& block_name, DWORD column, DWORD row,
                                            DWORD type) = 0;
    virtual int block_index(const std::string& block_name) = 0;
    virtual DWORD max_block_index() = 0;
    virtual DWORD bt_size() = 0;
    virtual FBGEN_IMBLOCK_GROUP* create_group() = 0;
    virtual FBGEN_ITOP_BITSTREAM* create_top_bitstream() = 0;
    virtual void write_to_file(const std::string& path, FBGEN_OUTPUT_FORMAT format) = 0;
    virtual FBGEN_MGR_PARAM* get_mgr_param() = 0;
    virtual FBGEN_MGR_STATSHARE* get_mgr_statshare() = 0;
    virtual void set_util_debug_level(DWORD level) = 0;
    virtual void dump_expected_data(const std::string& directory) = 0;
    virtual DWORD get_2d_libs_size() = 0;
    virtual void copy_2d_libs(BYTE* destination, DWORD bytes) = 0;
    virtual DWORD get_2d_ip_libs_count() = 0;
    virtual DWORD get_ip_offset(DWORD ip_type) = 0;
    virtual void clear_2d_data() = 0;
    virtual DWORD get_2d_pred_settings(DWORD word) = 0;
    virtual DWORD get_s4_setup_size() = 0;
    virtual void copy_s4_setup(BYTE* destination, DWORD bytes) = 0;
    virtual DWORD get_decomp_setup_size(bool extended) = 0;
    virtual DWORD copy_decomp_setup(BYTE* destination, DWORD bytes, DWORD thread, FBGEN_IMBLOCK_GROUP* group,
                                    UINT block_type, bool extended) = 0;
    virtual DWORD get_tolvane_codebook_size(UINT block_type) = 0;
    virtual DWORD copy_tolvane_codebook(BYTE* destination, DWORD bytes, UINT block_type, bool low_byte) = 0;
    virtual void get_tolvane_codebook_types(std::vector<UINT>& types) = 0;
    virtual void set_device_name(std::string name) = 0;
};

class FBGEN_API FBGEN_IGEN_FACTORY {
public:
    virtual ~FBGEN_IGEN_FACTORY() = default;
    // A new generator, owned by the caller.
    virtual FBGEN_IGEN* create_igen() = 0;
};

class FBGEN_GEN_FACTORY : public FBGEN_IGEN_FACTORY {
public:
    // Generators made stay with their owners.
    ~FBGEN_GEN_FACTORY() override;
    FBGEN_IGEN* create_igen() override;
};

// The process-wide generator factory, made on first use (safe from several
// threads at once) and destroyed at exit; not the caller's.
FBGEN_API FBGEN_IGEN_FACTORY* fbgen_get_factory();

// A file the library could not write: the text dump (write_to_file, an
// "output file"), a golden image or the folder of a sector's golden images
// (dump_expected_data: "golden image", "golden image folder"), a top
// bitstream's file ("top bitstream"). The target is left as it was. `path`
// is the path the library was given; `reason` is the file layer's, naming
// the path in full, with the system's reason where there is one ("<path>:
// cannot be written (No space left on device)").
struct FBGEN_WRITE_FAILURE {
    std::string path;
    std::string what;
    std::string reason;
};
// The files the library could not write since the last call (of every
// generator of the process, on any thread), oldest first; the list is
// emptied. Each one is also a level-0 debug line of the library's module:
// "<reason>; the <what> is left as it was".
FBGEN_API std::vector<FBGEN_WRITE_FAILURE> fbgen_take_write_failures();

// Where a block's outputs go: the directory, a "/" unless it ends in one,
// and the block name.
std::string fbgen_block_output_path(const std::string& directory, const std::string& block_name);
// Where a block's golden image goes: the directory, a "/" unless it ends in
// one, the block name and ".img".
std::string fbgen_golden_image_path(const std::string& directory, const std::string& block_name);

class FBGEN_API FBGEN_GEN : public FBGEN_IGEN {
public:
    FBGEN_GEN();
    ~FBGEN_GEN() override;
    // A copy would share the blocks and the loaded data that each deletes.
    FBGEN_GEN(const FBGEN_GEN&) = delete;
    FBGEN_GEN& operator=(const FBGEN_GEN&) = delete;

    // ---- set-up and loading
    void set_family_pcf(const std::string& path) override;
    void set_device_pcf(const std::string& path) override;
    void set_device_name(std::string name) override;
    const std::string& get_family_pcf() const { return m_family_pcf; }
    const std::string& get_device_pcf() const { return m_device_pcf; }
    std::string get_device_name() const { return m_device_name; }
    // Codes: 0, 1 (family data missing), 7 (a frame manager failed to
    // initialise) or the sector grid's (the first non-zero code of a
    // sector's loading).
    FBGEN_ERROR_CODE process_pcfs(bool suite_lookup, bool device_flag, bool server_flag, void* s4_override,
                                  UINT device_value) override;
    NPCF_INFO* get_family_pcf_info() const { return m_family_pcf_info; }
    NPCF_INFO* get_device_pcf_info() const { return m_device_pcf_info; }
    NPCF_FAMILY_TYPE get_family_pcf_type() const;
    DWORD config_width() const { return m_config_width; }
    const FBGEN_LSM_DELAY_MAP* get_device_lsm_delays() const { return m_device_lsm_delays; }
    const FBGEN_LSM_DELAY_MAP* get_family_lsm_delays() const { return m_family_lsm_delays; }
    FBGEN_MBLOCK* mblock() const { return m_parent_mblock; }
    void set_parent_mblock(FBGEN_MBLOCK* parent) { m_parent_mblock = parent; }

    // ---- lookups
    FBGEN_IMBLOCK* get_meta_block(std::string name, DWORD column, DWORD row) override;
    FBGEN_IBLOCK* get_block(UINT block_type, bool fresh_copy) override;
    FBGEN_IBLOCK* get_block(const std::string& block_name, bool fresh_copy) override;
    FBGEN_IBLOCK* get_block_by_index(DWORD index) override;
    int block_index(const std::string& block_name) override;
    DWORD max_block_index() override;

    // ---- per-block settings
    void adjust_num_frames(const std::string& block_name, DWORD count) override;
    void skip_block_processing(const std::string& block_name) override;
    void overwrite_block_param_type(const std::string& block_name, DWORD column, DWORD row, DWORD type) override;

    // ---- processing
    bool do_all_blocks() override;
    void reset_all_blocks() override;
    void register_all_blocks_2d_engine() override;
    // Takes a block's 2D engine into the libraries of this generator (the
    // VL CRAM and VL ERAM managers register their blocks' engines with the
    // generator of the embedded block). An engine already listed stays
    // listed once: a block processed again registers its engine again.
    void register_2d_engine(FBGEN_VL_2D_ENGINE* engine);
    // The engines taken so far, in registration order.
    const std::vector<FBGEN_VL_2D_ENGINE*>& registered_2d_engines() const { return m_2d_engines; }
    // The engine the counts of a library build were merged into; null
    // before the first build and after `clear_2d_data`.
    const FBGEN_VL_2D_ENGINE* top_2d_engine() const { return m_top_eng.get(); }
    bool do_block(const std::string& block_name) override;
    bool do_partial_block(const std::string& block_name, DWORD start, DWORD end) override;

    // ---- outputs
    DWORD bt_size() override;
    FBGEN_IMBLOCK_GROUP* create_group() override;
    FBGEN_ITOP_BITSTREAM* create_top_bitstream() override;
    void write_to_file(const std::string& path, FBGEN_OUTPUT_FORMAT format) override;
    FBGEN_MGR_PARAM* get_mgr_param() override { return &m_mgr_param; }
    FBGEN_MGR_STATSHARE* get_mgr_statshare() override { return &m_mgr_statshare; }
    void set_util_debug_level(DWORD level) override;
    void dump_expected_data(const std::string& directory) override;

    // ---- decompressor set-up, codebooks and 2D libraries
    // The S4 set-up table: 48 bytes for family 10, 136 for family 16 (from
    // the sector array's CORE_IP_LENGTH, CORE_IP_START and S4_HW_MASK), none
    // for other families; built on the first copy and kept.
    // Literal codebooks: a dynamic block's own GZIP_TOLVANE_LITERALS, else
    // the sector array's GZIP_TOLVANE_LITERALS_<block type name>; one 8-byte
    // slot per value. A block type without such a parameter has size 0.
    // The 2D libraries: built by `do_all_blocks` when `flags_2d` is set,
    // from the registered engines (per IP type 0-3 up to two libraries,
    // then the ERAM library); empty (size 0, every offset 0) before and
    // after `clear_2d_data`.
    DWORD get_2d_libs_size() override;
    void copy_2d_libs(BYTE* destination, DWORD bytes) override;
    DWORD get_2d_ip_libs_count() override;
    DWORD get_ip_offset(DWORD ip_type) override;
    void clear_2d_data() override;
    DWORD get_2d_pred_settings(DWORD word) override;
    DWORD get_s4_setup_size() override;
    void copy_s4_setup(BYTE* destination, DWORD bytes) override;
    DWORD get_decomp_setup_size(bool extended) override;
    DWORD copy_decomp_setup(BYTE* destination, DWORD bytes, DWORD thread, FBGEN_IMBLOCK_GROUP* group,
                            UINT block_type, bool extended) override;
    DWORD get_tolvane_codebook_size(UINT block_type) override;
    DWORD copy_tolvane_codebook(BYTE* destination, DWORD bytes, UINT block_type, bool low_byte) override;
    void get_tolvane_codebook_types(std::vector<UINT>& types) override;

private:
    // The block of a family descriptor: static, dynamic or embedded.
    FBGEN_LOCAL FBGEN_IBLOCK* make_block(const NPCF_BLOCK& descriptor, bool brenic5);
    FBGEN_LOCAL bool process_device_parameters(bool suite_lookup, bool device_flag, bool server_flag,
                                               void* s4_override,
                                               UINT device_value);
    FBGEN_LOCAL void post_process();
    FBGEN_LOCAL FBGEN_ERROR_CODE init_sectors(bool suite_lookup, bool device_flag);
    FBGEN_LOCAL bool init_frame_mgrs();
    FBGEN_LOCAL void do_block_links();
    // The sector type recorded for (column, row) of a block by
    // overwrite_block_param_type; `type` stays when none is recorded.
    FBGEN_LOCAL void overwrite_block_type(const std::string& block_name, DWORD column, DWORD row, DWORD& type) const;
    FBGEN_LOCAL FBGEN_IBLOCK* fresh_static_copy(FBGEN_IBLOCK* block);
    // The family type and the device's die type, both loaded and known.
    FBGEN_LOCAL NPCF_FAMILY_TYPE checked_family_type(UINT& d_type) const;
    FBGEN_LOCAL void build_s4_setup();
    // The content size of a decompressor set-up record (never 0).
    FBGEN_LOCAL DWORD decomp_content_size(DWORD thread, FBGEN_IMBLOCK_GROUP* group, UINT block_type);
    // The 2D libraries from the registered engines (the 2D step of
    // do_all_blocks); the buffer of an earlier build is released first.
    FBGEN_LOCAL void merge_and_create_2d_libs();
    // Copies the library `key` of the type out of the first registered
    // engine that holds it, into `slot` bytes at `destination`.
    FBGEN_LOCAL void extract_2d_lib(int ip_type, unsigned key, BYTE* destination, DWORD slot);

protected:
    // Tests of single blocks build generators of their own from these.
    DWORD m_config_width = 0;
    std::vector<FBGEN_IBLOCK*> m_Blocks;

private:
    std::map<UINT, FBGEN_IBLOCK*> m_TypeToBlockMap;
    std::map<FBGEN_IBLOCK*, UINT> m_BlockToNameMap;
    std::multimap<std::string, DWORD> m_ParamTypeOverrides;
    std::string m_family_pcf;
    std::string m_device_pcf;
    NPCF_INFO* m_family_pcf_info = nullptr;
    NPCF_INFO* m_device_pcf_info = nullptr;
    std::vector<NPCF_OB_DATA*>* m_device_ob_list = nullptr;
    const FBGEN_LSM_DELAY_MAP* m_device_lsm_delays = nullptr;
    const FBGEN_LSM_DELAY_MAP* m_family_lsm_delays = nullptr;
    FBGEN_MGR_PARAM m_mgr_param;
    FBGEN_MGR_STATSHARE m_mgr_statshare;
    FBGEN_MBLOCK* m_parent_mblock = nullptr;
    // 2D libraries and S4 set-up
    DWORD m_2d_libs_size = 0;
    DWORD m_s4_setup_size = 0;  // 0 until known
    std::unique_ptr<BYTE[]> m_2d_libs;
    std::unique_ptr<BYTE[]> m_s4_setup_data;
    DWORD m_ip_lib_offsets[4] = {};  // bytes, IP types 0-3
    DWORD m_eram_lib_offset = 0;     // bytes, IP type 16
    std::vector<FBGEN_VL_2D_ENGINE*> m_2d_engines;  // registered block engines
    std::unique_ptr<FBGEN_VL_2D_ENGINE> m_top_eng;  // merges the engines' counts
    std::string m_device_name;
};
