#pragma once
// progdata: the programming configuration data (PCF) of device families and
// devices. A family file describes the blocks of a family's configuration
// bitstream (their kind, length, constant and dynamic data with option-bit
// fields, frame information and instructions); a device file gives one
// device's parameters, arguments, option-bit overrides, S4/S2 lists and
// simplified LUTRAM lists.
//
// Records are plain objects with public members. Every record of a loaded
// (or built) file belongs to its NPCF_INFO and lives exactly as long as it:
// the lists hand out pointers that must not be deleted by their readers.
// Lists that a file may leave out are null pointers, never empty lists.
#include "hostsim_api.h"
#include "hostsim_types.h"
#include "progdata/npcf_types.h"

#include <memory>
#include <string>
#include <vector>

// The kinds of the name/value checks.
enum NPCF_ENUM_TYPE : UINT {
    NPCF_ENUM_TYPE_FAMILY = 0,
    NPCF_ENUM_TYPE_DEVICE = 1,
    NPCF_ENUM_TYPE_BLOCK = 2,
    NPCF_ENUM_TYPE_DYN_DATA = 3,
    NPCF_ENUM_TYPE_OB = 4,
    NPCF_ENUM_TYPE_FRAME = 5,
    NPCF_ENUM_TYPE_PARAMETER = 6,
    NPCF_ENUM_TYPE_INSTRUCTION = 7,
    NPCF_ENUM_TYPE_ARGUMENT = 8,
    NPCF_ENUM_TYPE_COUNT = 9
};

// One 32-bit value: a constant word of a block (value and word offset) or
// one value of a parameter (value, index and an optional name).
class HOST_API NPCF_CONST_DATA {
public:
    NPCF_CONST_DATA() = default;
    NPCF_CONST_DATA(UINT v, UINT o, std::string n) : value(v), offset(o), name(std::move(n)) {}

    UINT get_value() const { return value; }
    UINT get_offset() const { return offset; }
    const std::string& get_name() const { return name; }

    UINT value = 0;
    UINT offset = 0;
    std::string name;
};

// One option-bit field of a dynamic value. The first four words identify
// the field; the default bits may be changed in place.
class HOST_API NPCF_OB_DATA {
public:
    UINT ob_type = 0;  // NPCF_OB_TYPE
    UINT index = 0;    // first bit within the dynamic value
    UINT key = 0;      // second key
    UINT size = 0;     // size in bits
    UINT link = 0;     // link word: first linked block (1-based) in bits 0-7, further blocks in bits 16-31

    // The default bits, least significant first, and their count; null
    // (count 0) when the field has none.
    BYTE* get_data(UINT& length);
    const BYTE* get_data(UINT& length) const;
    // Replaces the default bits; `bits` holds at least (length + 7) / 8 bytes.
    void set_data(std::vector<BYTE> bits, UINT length);

private:
    std::vector<BYTE> m_bits;
    UINT m_length = 0;
};

// A named value placed in a static block's words.
class HOST_API NPCF_DYN_DATA {
public:
    UINT get_dyn_data_type() const { return dyn_data_type; }

    UINT dyn_data_type = 0;        // NPCF_DYN_DATA_TYPE
    UINT first_word = 0;           // first configuration word
    UINT bit_offset = 0;           // first bit within the words
    UINT size = 0;                 // size in bits
    UINT word_mask = 0xFFFFFFFFu;  // bits of a configuration word that the value occupies
    bool column_order = false;     // bits run down the words first
    std::vector<NPCF_OB_DATA*>* ob_list = nullptr;
};

class HOST_API NPCF_INSTRUCTION {
public:
    UINT instruction_type = 0;  // NPCF_INSTRUCTION_TYPE
    UINT address = 0;           // address or value word
    bool doubled_header = false;
    UINT data_count = 0;  // data words
    bool data_fill = false;
    std::int32_t padding_count = 0;  // padding words; negative: computed by the user
    bool padding_fill = false;
};

// Frame information of a dynamic block: the frame type, seven words that
// the frame generator interprets and a byte flag.
class HOST_API NPCF_FRAME_INFO {
public:
    UINT frame_type = 0;  // NPCF_FRAME_TYPE
    UINT words[7] = {};
    BYTE flag = 0;
};

// One block descriptor of a family. Static blocks carry constant and
// dynamic data; dynamic blocks carry frame information and instructions;
// a descriptor with neither is an embedded block (a sector grid).
class HOST_API NPCF_BLOCK {
public:
    UINT block_type = 0;  // NPCF_BLOCK_TYPE
    bool is_static = false;
    UINT length = 0;  // in configuration words
    bool crc = false;
    bool init_one = false;
    std::vector<NPCF_CONST_DATA*>* const_data = nullptr;
    std::vector<NPCF_DYN_DATA*>* dyn_data = nullptr;
    NPCF_FRAME_INFO* frame_info = nullptr;
    std::vector<NPCF_INSTRUCTION*>* instructions = nullptr;
};

class HOST_API NPCF_FAMILY_INFO {
public:
    UINT family_type = NPCF_FAMILY_UNKNOWN;  // NPCF_FAMILY_TYPE
    UINT config_width = 0;                   // bits of one configuration word
    std::vector<NPCF_BLOCK*>* block_list = nullptr;
};

// A device parameter of one block: `value_count` values, each a
// NPCF_CONST_DATA whose offset is its index (indexes may be missing).
class HOST_API NPCF_PARAMETER {
public:
    UINT parameter_type = 0;  // NPCF_PARAMETER_TYPE
    UINT value_count = 0;
    UINT block_type = 0;  // NPCF_BLOCK_TYPE
    std::vector<NPCF_CONST_DATA*>* values = nullptr;
};

enum NPCF_ARG_ELEMENT : BYTE { NPCF_ARG_UINT = 0, NPCF_ARG_BYTE = 1 };

// A device argument of one block: rows of `width` values, either 32-bit
// or byte values.
class HOST_API NPCF_ARG {
public:
    UINT arg_type = 0;    // NPCF_ARGUMENT_TYPE
    UINT block_type = 0;  // NPCF_BLOCK_TYPE
    UINT width = 0;
    NPCF_ARG_ELEMENT element = NPCF_ARG_UINT;
    std::vector<UINT> uint_data;  // the rows one after the other (32-bit arguments)
    std::vector<BYTE> byte_data;  // the same for byte arguments

    UINT row_count() const;
};

// The S4/S2 list of one image frame: per data-register area (DRA) null or
// a list of bits in ascending bit number; per bit the image bits that
// decide its two-bit code.
class HOST_API S4_SI {
public:
    // Gives the image frame, the bit of it and the flag; returns the code.
    BYTE get_data(UINT& frame_out, UINT& bit_out, bool& flag_out) const;

    UINT frame = 0;
    UINT bit = 0;
    bool flag = false;
    BYTE code = 0;
};

class HOST_API S4_SII_BIT {
public:
    // Gives the bit number; returns the bit's list.
    std::vector<S4_SI*>* get_data(UINT& number_out);

    UINT number = 0;
    std::vector<S4_SI*> si_list;
};

class HOST_API S4_SII {
public:
    // One entry per DRA (null for a DRA without bits); null when the frame
    // has no DRA entries at all.
    std::vector<std::vector<S4_SII_BIT*>*>* get_data_list();

    std::vector<std::vector<S4_SII_BIT*>*> dra_list;
};

class HOST_API NPCF_DEVICE_INFO {
public:
    UINT get_device_type() const { return device_type; }

    // own != 0: the S4/S2 list loaded with this device (null when there is
    // none or loading shared another device's); own == 0: the list shared
    // by set_fake_s4 (null when none was set).
    std::vector<S4_SII*>* get_s4_s2_list(BYTE own);
    // Shares another device's S4/S2 list (the pointers are copied; the
    // frames stay the other device's) and the frame count kept beside it.
    void set_fake_s4(const std::vector<S4_SII*>& list, UINT count);
    void get_simplified_lutram(std::vector<UINT>& cols, std::vector<UINT>& rows) const;

    UINT family_type = 0;   // NPCF_FAMILY_TYPE
    UINT device_type = 0;   // die type, NPCF_DEVICE_TYPE
    UINT device_value = 0;  // third word: set by the user of the data
    std::vector<NPCF_PARAMETER*>* parameter_list = nullptr;
    std::vector<NPCF_ARG*>* arg_list = nullptr;
    std::vector<NPCF_OB_DATA*>* ob_list = nullptr;
    std::vector<S4_SII*>* s4_s2_list = nullptr;  // per image frame, loaded with this device
    UINT s4_s2_count = 0;
    std::vector<S4_SII*> fake_s4_s2_list;  // shared from another device
    UINT fake_s4_s2_count = 0;
    std::vector<UINT> simplified_lutram_cols;
    std::vector<UINT> simplified_lutram_rows;
};

// A loaded file: the family section (family files), the device section
// (device files). Owns every record reachable from it.
class HOST_API NPCF_INFO {
public:
    NPCF_INFO();
    ~NPCF_INFO();
    NPCF_INFO(const NPCF_INFO&) = delete;
    NPCF_INFO& operator=(const NPCF_INFO&) = delete;

    NPCF_DEVICE_INFO* get_device_info() const { return device_info; }
    // The file it was read from ("" when built in memory).
    const std::string& get_path() const { return m_path; }

    NPCF_FAMILY_INFO* family_info = nullptr;
    NPCF_DEVICE_INFO* device_info = nullptr;

private:
    friend class NPCF_BUILDER;
    friend class NPCF_DATA_SERVER;
    std::vector<std::shared_ptr<void>> m_records;
    std::string m_path;
};

class HOST_API NPCF_MANAGER {
public:
    // Name of a value of a kind; false (name untouched) when the kind or
    // value has none. `placeholder`, when given, tells whether the entry is
    // one of the UNDEFINED/DUMMY placeholders.
    static bool check_type_enum_supported(UINT kind, UINT value, std::string* name, bool* placeholder = nullptr);
    // Value of a name (exact, case-sensitive); false (value untouched) when
    // unknown.
    static bool check_type_name_supported(UINT kind, const std::string& name, UINT* value,
                                          bool* placeholder = nullptr);
    // Number of values of a kind (value 0 included); 0 for an unknown kind.
    static UINT type_count(UINT kind);

    // The argument's rows as pointers into its data and the row width; an
    // empty list (width 0) for a null argument or one of the other element
    // kind.
    static std::vector<UINT*> get_uint_arg_list(NPCF_ARG* arg, UINT& width);
    static std::vector<BYTE*> get_byte_arg_list(NPCF_ARG* arg, UINT& width);

    // Spare rows: each row of a spare-row argument is the inclusive frame
    // range (first, last) of one spare row. The total counts the frames of
    // all ranges (0 for a null argument); the location of spare row i is
    // first / (last - first + 1), the row number in units of its own size
    // (0xFFFFFFFF for an index beyond the rows). A one-wide argument lists
    // single spare frames.
    static UINT get_total_spare_rows(const NPCF_ARG* arg);
    static UINT get_spare_row_location(const NPCF_ARG* arg, UINT index);
};

class HOST_API NPCF_DATA_SERVER {
public:
    // Loads a family or device file. When no file exists at `path`, the
    // same path with ".ddb" appended is read instead. With `shared_s4` the
    // device's S4/S2 list is not loaded (the user shares another device's,
    // NPCF_DEVICE_INFO::set_fake_s4). Returns a new NPCF_INFO owned by the
    // caller, or null; last_error() then tells why ("file:line: message";
    // "<path>: is a folder, not a file" or "<path>: is not a regular file"
    // when something other than a file is in its place).
    static NPCF_INFO* get_npcf_info(const std::string& path, bool shared_s4);
    // The suite's lookup: with `exact_path` no ".ddb" fallback; with
    // `from_server` a relative path that does not exist is looked up in the
    // device database's "pcf" directory.
    static NPCF_INFO* fenwyx_get_npcf_info(const std::string& path, bool exact_path, bool shared_s4,
                                           bool from_server);
    // Reads the text of a file named `file_name` (for messages); null and
    // `error` set when it is malformed.
    static NPCF_INFO* parse_npcf_text(const std::string& text, const std::string& file_name, bool shared_s4,
                                      std::string& error);
    // Why the last load of the calling thread failed ("" after a success).
    static std::string last_error();
    // The info as the text of a file that parse_npcf_text reads back into
    // an equal info (type fields by name, long arithmetic rows as runs).
    static std::string print_npcf_text(const NPCF_INFO& info);
    // A deterministic text of everything the info holds (for comparisons).
    static std::string dump(const NPCF_INFO& info);
};
