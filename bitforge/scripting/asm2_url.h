#pragma once
// The DURL printer: answers path queries about devices, parts and open SOFs
// on an output stream. One pattern set holds the 33 query patterns; each
// pattern's action calls one operation of the print object (ASM2_IURL_PRINT)
// with the tokens its placeholders captured. A query that matches no
// pattern prints the no-match text:
//
//   print(<query>) failed to find a matching pattern
//   Available Patterns:
//   See <prefix>/share/doc/fenwyx/DURL.md for DURL examples
//
// and `print` answers false. DURL.md (docs/ in the sources) lists one query
// per pattern; the help line names it where it lies (asm2_durl_help_address).
//
// Lookup failures (unknown device, block type, closed handle, sector or
// memory kind, uid, name, bit, attribute) are internal errors raised before
// the failing item is written; what was written before stays on the stream.
//
// A bit position is named by its position path: "<device>/", then
// "<KIND>/<row>/<column>/" when the device has more than one sector type,
// then the namespace's display text in lower case and "/<bdata>/<badd>
// (<namespace>@<flat>)" for CRAM, ERAM and HIPI or "/<flat>" for the
// others ("vx100/CORE/0/1/cram/5/7 (cram@327)", "br20/cff/1"). An address
// whose sector the device does not have, or that no physical block holds,
// answers "Unknown address".
#include "bitforge/scripting/asm2_state.h"

#include <cstdint>
#include <ostream>
#include <string>

class ASM2_ISTATE;

class ASM2_IURL_PRINTER {
public:
    virtual ~ASM2_IURL_PRINTER() = default;
    // Dispatches the query with `out` as the current output: true when a
    // pattern matched and its operation ran, false when the no-match text
    // was printed.
    virtual bool print(std::ostream& out, const char* query) = 0;
};

// The print operations, in slot order. "device" is a device name or null;
// "handle" a handle of the scripting state (kInvalidHandle, -1, when a
// device name is given). The print object is a member of its printer and is
// never deleted through this interface.
class ASM2_IURL_PRINT {
public:
    using HANDLE = ASM2_ISCRIPTING0::HANDLE;

    virtual void print_devices() = 0;
    virtual void print_parts() = 0;
    virtual void print_device(const char* device) = 0;
    virtual void print_device_blocks(const char* device) = 0;
    virtual void print_device_dimensions(const char* device) = 0;
    virtual void print_device_info(const char* device) = 0;
    virtual void print_device_json(const char* device) = 0;
    virtual void print_device_parts(const char* device) = 0;
    virtual void print_block_type(const char* device, const char* block_type) = 0;
    virtual void print_block_attributes(const char* device, const char* block_type) = 0;
    virtual void print_block_bits(const char* device, const char* block_type) = 0;
    virtual void print_block_uids(const char* device, const char* block_type) = 0;
    virtual void print_block_aliases(const char* device, const char* block_type) = 0;
    virtual void print_block_abits(const char* device, const char* block_type) = 0;
    virtual void print_sof(HANDLE handle) = 0;
    virtual void print_uid(const char* device, HANDLE handle, const char* uid, bool bits, const char* name) = 0;
    virtual void print_uid_bits(const char* device, HANDLE handle, const char* uid) = 0;
    virtual void print_address_1d(const char* device, HANDLE handle, const char* sector_kind, std::int32_t row,
                                  std::int32_t column, const char* memory_kind, std::int32_t offset) = 0;
    virtual void print_address_2d(const char* device, HANDLE handle, const char* sector_kind, std::int32_t row,
                                  std::int32_t column, const char* memory_kind, std::int32_t bdata,
                                  std::int32_t badd) = 0;
    virtual void print_metadata(HANDLE handle) = 0;
    virtual void print_metadata_value(HANDLE handle, const char* name) = 0;
    virtual void print_no_match() = 0;

protected:
    ~ASM2_IURL_PRINT() = default;
};

// The help line's address of the DURL documentation: the full path of the
// page DURL.md where the build and the install put it beside the code that
// holds the printer (from the library's folder, ../share/doc/fenwyx with
// the default install folders), or "docs/DURL.md of the Fenwyx sources"
// when the page is not there.
std::string asm2_durl_help_address();

// A printer over the scripting state (not owned); the caller owns it.
ASM2_IURL_PRINTER* asm2_url_printer_new(ASM2_ISTATE& state);
// A printer whose patterns call `target` (not owned) in place of its own
// print object: the pattern table seen from outside (tests).
ASM2_IURL_PRINTER* asm2_url_printer_new(ASM2_ISTATE& state, ASM2_IURL_PRINT& target);

// Sector kind of a name, upper-cased and compared with the POF_SECTOR_TYPE
// names (CORE 0 ... IOPLL 19); HBM, SDM, MAX_TYPE and any other text give
// 20 (no sector kind).
std::int32_t asm2_url_sector_kind(const char* name);
// Memory kind of a name, exact lower-case comparison ("option" 0 ...
// "iocsr" 8); any other text gives 18 (no memory kind).
std::int32_t asm2_url_memory_kind(const char* name);
