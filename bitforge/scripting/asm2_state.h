#pragma once
// The scripting state: the one process-wide object behind the Tcl package
// and the DURL printer. It keeps the device model of one part at a time
// (an assembly instance, its attribute-to-bit converter and the part's type
// device) and a table of open devices reached by small integer handles.
//
// Handles: a handle indexes the table. Every open appends (the first gives
// 0, each next one the table's size), closing leaves a null entry, and
// only close_all empties the table so numbering starts at 0 again. Every
// operation that takes a handle goes through one checked lookup: a handle
// past the table or a closed one is the internal error
// "device %d not opened"; get_device answers null for both.
//
// Binding: the first open binds its part (instance, converter, type
// device); opening another part before close_all is the internal error
// "Incompatible parts %s and %s". With the knob "write_empty_sof" on, a
// part gets a type device but no instance (empty-device mode): every open
// binds anew, the state owns every type device it makes, and operations
// that need the instance stop with
// "part %s is not built in assembler database (empty device)".
//
// An operation that fails leaves the handle table and the binding as they
// were. The declaration order below is the interface's slot order; the
// operations are defined in asm2_state*.cpp.
#include "bitforge/bitforge_api.h"
#include "bitforge/scripting/asm2_vasm_accessor.h"
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class ASM2_ICHIP;
class ASM2_IDEVICE;
class ASM2_IINSTANCE;
class ASM2_ITYPE_DEVICE;
class ASM2_IURL_PRINTER;
class ASMMDB_ITYPE_FACTORY;
class ASMMDB_ITYPE_FACTORY_REGISTRY;
class POF_IMETADATA2;

class ASM2_ISCRIPTING0 {
public:
    using LIST = std::vector<std::string>;
    using HANDLE = std::uint32_t;
    // What an open answers when it opened nothing (all bits set; -1 as a
    // signed int).
    static constexpr HANDLE kInvalidHandle = 0xFFFFFFFFu;

    // One bit position: the namespace in the low 5 bits, the flat position
    // above. The raw value 18 is the invalid position.
    struct DEVICE_POSITION {
        static constexpr std::uint64_t kInvalid = 18;
        std::uint64_t value = kInvalid;
        std::uint64_t get_dpos() const { return value; }
    };

    virtual ~ASM2_ISCRIPTING0() = default;

    virtual LIST get_devices() = 0;
    virtual LIST get_parts(const char* device) = 0;
    // Forwarded to the installed accessor proxy.
    virtual void load_devices() = 0;
    virtual int assemble_project() = 0;
    virtual void open_project_data(const char* project) = 0;
    virtual LIST get_block_types(const char* device) = 0;
    virtual LIST get_uids(const char* device, const char* block_type) = 0;
    virtual LIST get_bit_names(const char* device, const char* block_type) = 0;
    virtual LIST get_attribute_names(const char* device, const char* block_type) = 0;
    // A new empty device of the part.
    virtual HANDLE open_part(const char* part) = 0;
    // A device loaded from a SOF stream (the part name read with the
    // section-file reader); kInvalidHandle when no part name can be read.
    virtual HANDLE open_sof_stream(std::istream& in) = 0;
    // A device loaded from a SOF file; kInvalidHandle (nothing opened) when
    // no part name can be read, after error 23732 when the file cannot be
    // opened.
    virtual HANDLE open_sof(const char* path) = 0;
    // A device of the chip's part with the chip bound as its project.
    virtual HANDLE open_chip(ASM2_ICHIP& chip) = 0;
    // setup_druvel and assemble_to_bits of the handle's project into it.
    virtual void assemble_handle(HANDLE handle) = 0;
    // The device's write result.
    virtual bool write_sof_stream(HANDLE handle, std::ostream& out) = 0;
    // True when the whole file was written; false after error 23734.
    virtual bool write_sof(HANDLE handle, const char* path) = 0;
    // The device's POF id of the file (999 for the SOF-layout device); -1
    // when no part name can be read. The handle it opens is closed again.
    virtual std::int32_t get_pofid(const char* path) = 0;
    virtual std::string get_part_name(HANDLE handle) = 0;
    virtual std::string get_device_name(HANDLE handle) = 0;
    // The device's metadata view; the other two arguments are not used.
    virtual const POF_IMETADATA2* query_device(HANDLE handle, int ignored, int value) = 0;
    // No effect on a closed handle.
    virtual void close_handle(HANDLE handle) = 0;
    // open_chip, assemble_handle and, when the chip names a SOF path,
    // write_sof there; the handle.
    virtual HANDLE assemble_chip(ASM2_ICHIP& chip) = 0;

    virtual std::string get_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                std::int32_t column, const char* uid, const char* attribute,
                                                ASMMDB_SYMBOL druvel) = 0;
    virtual std::string get_attribute(HANDLE handle, const char* uid, const char* attribute) = 0;
    virtual std::string get_attribute_in_binary_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                          std::int32_t column, const char* uid,
                                                          const char* attribute, ASMMDB_SYMBOL druvel) = 0;
    virtual std::string get_attribute_in_binary(HANDLE handle, const char* uid, const char* attribute) = 0;
    virtual bool set_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                         const char* uid, const char* attribute, const char* value,
                                         ASMMDB_SYMBOL druvel) = 0;
    virtual bool set_attribute(HANDLE handle, const char* uid, const char* attribute, const char* value) = 0;
    virtual LIST get_bit_names_for_attribute(const char* device, const char* block_type, const char* attribute) = 0;
    virtual LIST get_attribute_values(const char* device, const char* block_type, const char* attribute) = 0;
    virtual LIST get_annotated_attribute_values(const char* device, const char* block_type,
                                                const char* attribute) = 0;
    virtual bool get_attribute_has_dont_care(const char* device, const char* block_type, const char* attribute) = 0;

    virtual std::int32_t get_max_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                           IASMMDB::NSPACE_TYPE nspace, std::int32_t which,
                                           ASMMDB_SYMBOL druvel) = 0;
    virtual std::int32_t get_max(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t which) = 0;
    virtual DEVICE_POSITION get_position_2d_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                      std::int32_t column, IASMMDB::NSPACE_TYPE nspace,
                                                      std::int32_t bdata, std::int32_t badd,
                                                      ASMMDB_SYMBOL druvel) = 0;
    virtual DEVICE_POSITION get_position_2d(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t bdata,
                                            std::int32_t badd) = 0;
    virtual DEVICE_POSITION get_routing_position_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                           std::int32_t column, IASMMDB::NSPACE_TYPE nspace,
                                                           std::int32_t flag, std::int32_t index,
                                                           ASMMDB_SYMBOL druvel) = 0;
    virtual DEVICE_POSITION get_routing_position(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t flag,
                                                 std::int32_t index) = 0;
    virtual DEVICE_POSITION get_position_1d_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                      std::int32_t column, IASMMDB::NSPACE_TYPE nspace,
                                                      std::int32_t offset, ASMMDB_SYMBOL druvel) = 0;
    virtual DEVICE_POSITION get_position_1d(HANDLE handle, IASMMDB::NSPACE_TYPE nspace, std::int32_t offset) = 0;
    virtual DEVICE_POSITION get_bit_position(HANDLE handle, const char* uid, const char* bit) = 0;
    virtual bool is_bit_defined(HANDLE handle, const char* uid, const char* bit) = 0;
    virtual bool is_bit_defined_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                          DEVICE_POSITION position, ASMMDB_SYMBOL druvel) = 0;
    virtual bool is_bit_defined_at(HANDLE handle, DEVICE_POSITION position) = 0;
    virtual int get_bit(HANDLE handle, const char* uid, const char* bit) = 0;
    virtual int get_bit_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                  DEVICE_POSITION position, ASMMDB_SYMBOL druvel) = 0;
    virtual int get_bit_at(HANDLE handle, DEVICE_POSITION position) = 0;
    virtual bool set_bit(HANDLE handle, const char* uid, const char* bit, bool value) = 0;
    virtual bool set_bit_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                   DEVICE_POSITION position, bool value, ASMMDB_SYMBOL druvel) = 0;
    virtual bool set_bit_at(HANDLE handle, DEVICE_POSITION position, bool value) = 0;
    // The DURL printer's answer to the query on `out`.
    virtual void print_to_stream(std::ostream& out, const char* url) = 0;

#define ASM2_GET_MAX(name)                                                                                   \
    virtual std::int32_t name##_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column, \
                                          ASMMDB_SYMBOL druvel) = 0;                                         \
    virtual std::int32_t name(HANDLE handle) = 0;
    ASM2_GET_MAX(get_max_cram_bdata)
    ASM2_GET_MAX(get_max_cram_badd)
    ASM2_GET_MAX(get_max_eram_badd)
    ASM2_GET_MAX(get_max_eram_bdata)
    ASM2_GET_MAX(get_max_cff_offset)
    ASM2_GET_MAX(get_max_mcu_offset)
#undef ASM2_GET_MAX

    // print_to_stream on standard output.
    virtual void print(const char* url) = 0;

    // The address commands: cram and eram take (bdata, badd), cff and mcu an
    // offset, routing an index; each sector form takes the sector address
    // after the handle and the druvel symbol last.
#define ASM2_ADDRESS_2D(op, result, ...)                                                                \
    virtual result op##_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,   \
                                  std::int32_t bdata, std::int32_t badd __VA_ARGS__, ASMMDB_SYMBOL druvel) = 0; \
    virtual result op(HANDLE handle, std::int32_t bdata, std::int32_t badd __VA_ARGS__) = 0;
#define ASM2_ADDRESS_1D(op, result, ...)                                                                      \
    virtual result op##_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,   \
                                  std::int32_t offset __VA_ARGS__, ASMMDB_SYMBOL druvel) = 0;                \
    virtual result op(HANDLE handle, std::int32_t offset __VA_ARGS__) = 0;
    ASM2_ADDRESS_2D(is_bit_defined_at_address_cram, bool)
    ASM2_ADDRESS_2D(is_bit_defined_at_address_eram, bool)
    ASM2_ADDRESS_1D(is_bit_defined_at_address_cff, bool)
    ASM2_ADDRESS_1D(is_bit_defined_at_address_mcu, bool)
    ASM2_ADDRESS_1D(is_bit_defined_routing, bool)
    ASM2_ADDRESS_2D(get_bit_at_address_cram, int)
    ASM2_ADDRESS_2D(get_bit_at_address_eram, int)
    ASM2_ADDRESS_1D(get_bit_at_address_cff, int)
    ASM2_ADDRESS_1D(get_bit_at_address_mcu, int)
    ASM2_ADDRESS_1D(get_bit_routing, int)
    ASM2_ADDRESS_2D(set_bit_at_address_cram, bool, , bool value)
    ASM2_ADDRESS_2D(set_bit_at_address_eram, bool, , bool value)
    ASM2_ADDRESS_1D(set_bit_at_address_cff, bool, , bool value)
    ASM2_ADDRESS_1D(set_bit_at_address_mcu, bool, , bool value)
    ASM2_ADDRESS_1D(set_bit_routing, bool, , bool value)
#undef ASM2_ADDRESS_2D
#undef ASM2_ADDRESS_1D

    virtual bool set_firmware_data(HANDLE handle, const char* section, const char* data) = 0;
    virtual std::string get_firmware_data(HANDLE handle, const char* section) = 0;
    virtual LIST list_firmware_settings(HANDLE handle) = 0;
    virtual LIST get_metadata_names(HANDLE handle) = 0;
    virtual std::string get_metadata_value(HANDLE handle, const char* name) = 0;
    virtual std::string get_acr_register_value(HANDLE handle, const char* reg, std::int32_t index) = 0;
    virtual bool set_acr_register_value(HANDLE handle, const char* reg, std::int32_t index, std::int32_t value) = 0;
    virtual LIST list_acr_sections(HANDLE handle) = 0;
    virtual std::string get_cram_bitname_by_address(const char* device, std::int32_t row, std::int32_t column,
                                                    std::int32_t bdata, std::int32_t badd) = 0;

    // The commands on the sector that holds the uid.
#define ASM2_INSTANCE_BITS_2D(bus)                                                                           \
    virtual int get_bit_at_address_##bus(HANDLE handle, std::int32_t bdata, std::int32_t badd,              \
                                         const char* uid) = 0;                                              \
    virtual bool set_bit_at_address_##bus(HANDLE handle, std::int32_t bdata, std::int32_t badd,             \
                                          const char* uid, bool value) = 0;
    ASM2_INSTANCE_BITS_2D(avmm)
    ASM2_INSTANCE_BITS_2D(axi4lite)
    ASM2_INSTANCE_BITS_2D(ahb)
    ASM2_INSTANCE_BITS_2D(vamm0)
#undef ASM2_INSTANCE_BITS_2D
    virtual int get_bit_at_address_beadbus(HANDLE handle, std::int32_t offset, const char* uid) = 0;
    virtual bool set_bit_at_address_beadbus(HANDLE handle, std::int32_t offset, const char* uid, bool value) = 0;
};

// The extension for the DURL printer and the host.
class ASM2_ISTATE : public ASM2_ISCRIPTING0 {
public:
    // Closes every handle in index order, drops the binding and resets the
    // type-factory registry. The printer and the accessor proxy stay.
    virtual void close_all() = 0;
    // Null while no part is bound (and always in empty-device mode).
    virtual ASM2_IINSTANCE* get_instance() = 0;
    // Null while no part was opened.
    virtual ASM2_ITYPE_DEVICE* get_type_device() = 0;
    // Null for a closed handle and a handle past the table.
    virtual ASM2_IDEVICE* get_device(HANDLE handle) = 0;
};

// Writes the position as the type database prints an ASMMDB_TYPE_DPOS
// ("CRAM[1234]"); the stream.
BITFORGE_API std::ostream& operator<<(std::ostream& out, ASM2_ISCRIPTING0::DEVICE_POSITION position);

// The process-wide state (built at load, start-up step 9).
BITFORGE_API ASM2_ISCRIPTING0& asm2_get_iscripting0();
// The same object as ASM2_ISTATE.
ASM2_ISTATE& asm2_get_istate();

// With `set` false: the installed proxy (or null), nothing changed. With
// `set` true: installs `proxy` (may be null; the library owns it from now
// on), deleting the one installed before unless it is `proxy` itself; the
// installed proxy. The proxy is not deleted at unload.
BITFORGE_API VASM_ACCESSOR_PROXY* set_and_get_asm2_vasm_accessor(VASM_ACCESSOR_PROXY* proxy, bool set);
