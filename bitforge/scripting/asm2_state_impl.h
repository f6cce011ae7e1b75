#pragma once
// The class of the process-wide scripting state (asm2_state.h). The one
// object is defined by the start-up unit (asm2_static_initialisation.cpp,
// step 9); nothing else makes one outside the tests.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/scripting/asm2_metadata_accessors.h"
#include "bitforge/scripting/asm2_state.h"

#include <memory>
#include <string>
#include <vector>

class ASM2_TYPE_DEVICE;
class ASMM_IDEVICE;
class ASMM_ISECTOR;
class ASMMDB_ITYPE_SECTOR;
class POF_ISECTORS;

// Marks the assembly proper (assemble_to_bits of assemble_handle) for its
// duration. A broken invariant there can leave worker threads and a
// half-assembled device behind, so while one runs the Tcl commands' stop,
// which turns an internal error into a Tcl error, gives way to the host's
// own stop (Tcl layer, asm2_tcl_args_auto.cpp).
class ASM2_ASSEMBLY_RUNNING {
public:
    ASM2_ASSEMBLY_RUNNING();
    ~ASM2_ASSEMBLY_RUNNING();
    ASM2_ASSEMBLY_RUNNING(const ASM2_ASSEMBLY_RUNNING&) = delete;
    ASM2_ASSEMBLY_RUNNING& operator=(const ASM2_ASSEMBLY_RUNNING&) = delete;
    // True while any assembly proper runs (read from any thread).
    static bool any();
};

class ASM2_STATE final : public ASM2_ISTATE {
public:
    // No binding, no handle; the registry taken, then the printer made over
    // this object.
    ASM2_STATE();
    // Deletes the printer, then the open devices, the instance, the
    // converter and the type devices, and resets the registry.
    ~ASM2_STATE() override;
    ASM2_STATE(const ASM2_STATE&) = delete;
    ASM2_STATE& operator=(const ASM2_STATE&) = delete;

    void load_devices() override;
    int assemble_project() override;
    void open_project_data(const char* project) override;
    HANDLE open_part(const char* part) override;
    HANDLE open_sof_stream(std::istream& in) override;
    HANDLE open_sof(const char* path) override;
    HANDLE open_chip(ASM2_ICHIP& chip) override;
    void assemble_handle(HANDLE handle) override;
    bool write_sof_stream(HANDLE handle, std::ostream& out) override;
    bool write_sof(HANDLE handle, const char* path) override;
    // Binds the file's part and reads the POF id with a device of it; the
    // binding stays, and the device's handle is closed at once. A read that
    // fails changes neither the binding nor the handle table.
    std::int32_t get_pofid(const char* path) override;
    std::string get_part_name(HANDLE handle) override;
    std::string get_device_name(HANDLE handle) override;
    const POF_IMETADATA2* query_device(HANDLE handle, int ignored, int value) override;
    void close_handle(HANDLE handle) override;
    HANDLE assemble_chip(ASM2_ICHIP& chip) override;
    void print_to_stream(std::ostream& out, const char* url) override;
    void print(const char* url) override;

    void close_all() override;
    ASM2_IINSTANCE* get_instance() override { return m_instance.get(); }
    ASM2_ITYPE_DEVICE* get_type_device() override;
    ASM2_IDEVICE* get_device(HANDLE handle) override;

    // Why the last open_sof, open_sof_stream or get_pofid read no part
    // name from its file ("the file is truncated: ..."); "" when it read one
    // or the file could not be opened (error 23732 says so).
    const std::string& get_read_failure() const { return m_read_failure; }
    // Why the last write_sof wrote no file (its error 23734 gives it too:
    // "an empty path names no file", the file layer's reason); "" after
    // one that wrote.
    const std::string& get_write_failure() const { return m_write_failure; }

    // The number of entries of the handle table (closed ones included).
    std::size_t get_handle_count() const { return m_handles.size(); }
    // The number of type devices the state owns.
    std::size_t get_type_device_count() const { return m_type_devices.size(); }

    // Device-database queries (asm2_state_queries.cpp): they read the type
    // database only. A device the registry does not hold is the internal
    // error "Unknown device name: %s".
    LIST get_devices() override;
    LIST get_parts(const char* device) override;
    LIST get_block_types(const char* device) override;
    LIST get_uids(const char* device, const char* block_type) override;
    LIST get_bit_names(const char* device, const char* block_type) override;
    LIST get_attribute_names(const char* device, const char* block_type) override;
    LIST get_bit_names_for_attribute(const char* device, const char* block_type, const char* attribute) override;
    LIST get_attribute_values(const char* device, const char* block_type, const char* attribute) override;
    LIST get_annotated_attribute_values(const char* device, const char* block_type,
                                        const char* attribute) override;
    bool get_attribute_has_dont_care(const char* device, const char* block_type, const char* attribute) override;
    // "undefined" unless 0 <= bdata < data width and 0 <= badd < address
    // width in the CRAM of the core sector type at (row, column).
    std::string get_cram_bitname_by_address(const char* device, std::int32_t row, std::int32_t column,
                                            std::int32_t bdata, std::int32_t badd) override;

    // Attribute access on open devices (asm2_state_attributes.cpp). The
    // short forms find the uid's sector; a sector address the device lacks
    // is the internal error "No sector at %d, %d, %d".
    std::string get_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                        const char* uid, const char* attribute, ASMMDB_SYMBOL druvel) override;
    std::string get_attribute(HANDLE handle, const char* uid, const char* attribute) override;
    std::string get_attribute_in_binary_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                  std::int32_t column, const char* uid, const char* attribute,
                                                  ASMMDB_SYMBOL druvel) override;
    std::string get_attribute_in_binary(HANDLE handle, const char* uid, const char* attribute) override;
    // False, with nothing written, when a bit of the attribute has no
    // position in the sector.
    bool set_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                 const char* uid, const char* attribute, const char* value,
                                 ASMMDB_SYMBOL druvel) override;
    bool set_attribute(HANDLE handle, const char* uid, const char* attribute, const char* value) override;

    // Bit access and positions (asm2_state_bits.cpp). The invalid position
    // never reaches the bit model: is_bit_defined* answer false, get_bit*
    // take the undefined-bit error, set_bit* answer false. The address
    // reads (get_bit_at_address_cram and its siblings) refuse an address
    // outside their namespace with an internal error that names the
    // address and the namespace's bounds.
    using I32 = std::int32_t;
    using NS = IASMMDB::NSPACE_TYPE;
    using SYM = ASMMDB_SYMBOL;
    using POS = DEVICE_POSITION;
    using TEXT = const char*;
    // "unexpected size" for a namespace the sector type does not define.
    I32 get_max_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, NS nspace, I32 which, SYM druvel) override;
    I32 get_max(HANDLE handle, NS nspace, I32 which) override;
    POS get_position_2d_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, NS nspace, I32 bdata, I32 badd,
                                  SYM druvel) override;
    POS get_position_2d(HANDLE handle, NS nspace, I32 bdata, I32 badd) override;
    POS get_routing_position_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, NS nspace, I32 flag,
                                       I32 index, SYM druvel) override;
    POS get_routing_position(HANDLE handle, NS nspace, I32 flag, I32 index) override;
    POS get_position_1d_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, NS nspace, I32 offset,
                                  SYM druvel) override;
    POS get_position_1d(HANDLE handle, NS nspace, I32 offset) override;
    POS get_bit_position(HANDLE handle, TEXT uid, TEXT bit) override;
    bool is_bit_defined(HANDLE handle, TEXT uid, TEXT bit) override;
    bool is_bit_defined_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, POS position, SYM druvel) override;
    bool is_bit_defined_at(HANDLE handle, POS position) override;
    int get_bit(HANDLE handle, TEXT uid, TEXT bit) override;
    int get_bit_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, POS position, SYM druvel) override;
    int get_bit_at(HANDLE handle, POS position) override;
    bool set_bit(HANDLE handle, TEXT uid, TEXT bit, bool value) override;
    bool set_bit_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, POS position, bool value,
                           SYM druvel) override;
    bool set_bit_at(HANDLE handle, POS position, bool value) override;

    // The thin operations, one table each (defined by asm2_state_bits.cpp).
    // Namespace sizes: (command, namespace, which).
#define ASM2_STATE_MAX_COMMANDS(X)                 \
    X(get_max_cram_bdata, IASMMDB::CRAM, 0)        \
    X(get_max_cram_badd, IASMMDB::CRAM, 1)         \
    X(get_max_eram_badd, IASMMDB::ERAM, 1)         \
    X(get_max_eram_bdata, IASMMDB::ERAM, 0)        \
    X(get_max_cff_offset, IASMMDB::CFF, 0)         \
    X(get_max_mcu_offset, IASMMDB::MCU, 0)
    // Address commands: (is-defined, get, set command, namespace, shape);
    // each has a sector form on the addressed sector and a core form.
#define ASM2_STATE_ADDRESS_COMMANDS(X)                                                                             \
    X(is_bit_defined_at_address_cram, get_bit_at_address_cram, set_bit_at_address_cram, IASMMDB::CRAM, 2D)          \
    X(is_bit_defined_at_address_eram, get_bit_at_address_eram, set_bit_at_address_eram, IASMMDB::ERAM, 2D)          \
    X(is_bit_defined_at_address_cff, get_bit_at_address_cff, set_bit_at_address_cff, IASMMDB::CFF, 1D)              \
    X(is_bit_defined_at_address_mcu, get_bit_at_address_mcu, set_bit_at_address_mcu, IASMMDB::MCU, 1D)              \
    X(is_bit_defined_routing, get_bit_routing, set_bit_routing, IASMMDB::CRAM, ROUTING)
    // Commands on the sector of a block instance: (bus, namespace, shape).
#define ASM2_STATE_INSTANCE_COMMANDS(X)   \
    X(avmm, IASMMDB::AVMM2, 2D)          \
    X(axi4lite, IASMMDB::AXI4LITE, 2D)   \
    X(ahb, IASMMDB::AHB, 2D)             \
    X(vamm0, IASMMDB::VAMM0, 2D)         \
    X(beadbus, IASMMDB::BEADBUS, 1D)
    // The coordinates of each shape.
#define ASM2_STATE_COORDS_2D I32 bdata, I32 badd
#define ASM2_STATE_COORDS_1D I32 offset
#define ASM2_STATE_COORDS_ROUTING I32 index

#define ASM2_STATE_DECLARE_MAX(name, nspace, which)                                         \
    I32 name##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, SYM druvel) override; \
    I32 name(HANDLE handle) override;
#define ASM2_STATE_DECLARE_ADDRESS(defined, get, set, nspace, shape)                                              \
    bool defined##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, ASM2_STATE_COORDS_##shape, SYM druvel)  \
        override;                                                                                                 \
    bool defined(HANDLE handle, ASM2_STATE_COORDS_##shape) override;                                              \
    int get##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, ASM2_STATE_COORDS_##shape, SYM druvel)      \
        override;                                                                                                 \
    int get(HANDLE handle, ASM2_STATE_COORDS_##shape) override;                                                   \
    bool set##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, ASM2_STATE_COORDS_##shape, bool value,      \
                         SYM druvel) override;                                                                    \
    bool set(HANDLE handle, ASM2_STATE_COORDS_##shape, bool value) override;
#define ASM2_STATE_DECLARE_INSTANCE(bus, nspace, shape)                                  \
    int get_bit_at_address_##bus(HANDLE handle, ASM2_STATE_COORDS_##shape, TEXT uid) override; \
    bool set_bit_at_address_##bus(HANDLE handle, ASM2_STATE_COORDS_##shape, TEXT uid, bool value) override;
    ASM2_STATE_MAX_COMMANDS(ASM2_STATE_DECLARE_MAX)
    ASM2_STATE_ADDRESS_COMMANDS(ASM2_STATE_DECLARE_ADDRESS)
    ASM2_STATE_INSTANCE_COMMANDS(ASM2_STATE_DECLARE_INSTANCE)
#undef ASM2_STATE_DECLARE_MAX
#undef ASM2_STATE_DECLARE_ADDRESS
#undef ASM2_STATE_DECLARE_INSTANCE

    // Virtual sections, metadata and register configuration of the
    // device's SOF image (asm2_state_sections.cpp).
    bool set_firmware_data(HANDLE handle, TEXT section, TEXT data) override;
    std::string get_firmware_data(HANDLE handle, TEXT section) override;
    LIST list_firmware_settings(HANDLE handle) override;
    LIST get_metadata_names(HANDLE handle) override;
    std::string get_metadata_value(HANDLE handle, TEXT name) override;
    // These three report only whether the "ACR_CONFIGURATION" section is
    // present: "77" or "-1", true or false (nothing written), "sec1" or
    // nothing.
    std::string get_acr_register_value(HANDLE handle, TEXT reg, I32 index) override;
    bool set_acr_register_value(HANDLE handle, TEXT reg, I32 index, I32 value) override;
    LIST list_acr_sections(HANDLE handle) override;

private:
    // What binding a part makes, before it is committed.
    struct BINDING {
        std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> converter;
        std::unique_ptr<ASM2_IINSTANCE> instance;  // deleted before the converter
        std::unique_ptr<ASM2_TYPE_DEVICE> type_device;
    };

    // The open device of a handle; "device %d not opened" otherwise.
    ASM2_IDEVICE& device_of(HANDLE handle);
    // The instance; the empty-device error when there is none.
    ASM2_IINSTANCE& instance_for(HANDLE handle);
    // Checks the part against the binding and makes what binding it needs
    // (nothing when the part is bound already).
    BINDING prepare_binding(const std::string& part);
    // A device of the part (made from the pending or the bound type device).
    std::unique_ptr<ASM2_IDEVICE> create_device(BINDING& binding);
    // Commits the binding and appends the device: its handle.
    HANDLE commit(BINDING binding, std::unique_ptr<ASM2_IDEVICE> device);
    // The part name stored in a SOF file ("" after 23732 when the file
    // cannot be opened, or when none can be read: m_read_failure says why).
    std::string read_sof_part_name(const std::string& path);
    std::string read_stream_part_name(std::istream& in, const std::string& source);
    VASM_ACCESSOR_PROXY& accessor();
    // The type factory of a device name; "Unknown device name: %s" when the
    // registry holds none.
    ASMMDB_ITYPE_FACTORY& factory_of(const char* device);
    struct SECTOR_ADDRESS {
        std::int32_t kind;
        std::int32_t row;
        std::int32_t column;
        ASMMDB_SYMBOL druvel;
    };
    // The bit-model sector at an address; "No sector at %d, %d, %d" when
    // the device has none there.
    ASMM_ISECTOR& sector_at(HANDLE handle, const SECTOR_ADDRESS& address);
    // Its sector type.
    const ASMMDB_ITYPE_SECTOR& sector_type_at(HANDLE handle, const SECTOR_ADDRESS& address);
    // The sector of a uid and the position of one of its bits there (the
    // invalid position when it has none); "Unknown uid = %s", "Unknown bit
    // name = %s".
    struct BIT_OF_UID {
        SECTOR_ADDRESS address;
        DEVICE_POSITION position;
    };
    BIT_OF_UID locate_bit(HANDLE handle, const char* uid, const char* bit);
    // The internal error of an address read (`command`, coordinates of
    // `shape` "2D", "1D" or "ROUTING") whose coordinates lie outside the
    // namespace of the sector at `address`: they and the bounds, or that
    // the sector has no such namespace.
    [[noreturn]] void no_bit_at_address(const char* command, HANDLE handle, const SECTOR_ADDRESS& address, NS nspace,
                                        const std::string& shape, const std::string& coordinates);
    // The shared read and write of the commands on a block instance's
    // sector: `a` and `b` are (bdata, badd), or `a` the offset of a
    // one-dimensional namespace.
    int read_instance_bit(HANDLE handle, const char* uid, IASMMDB::NSPACE_TYPE nspace, bool one_d, std::int32_t a,
                          std::int32_t b);
    bool write_instance_bit(HANDLE handle, const char* uid, IASMMDB::NSPACE_TYPE nspace, bool one_d,
                            std::int32_t a, std::int32_t b, bool value);
    // The SOF image of a handle's device; "sectors != NULL" when it has none.
    POF_ISECTORS& image_of(HANDLE handle);
    // The text of the first virtual section of that name, or
    // "CANNOT_FIND_SETTING".
    std::string get_vsection_text(HANDLE handle, const std::string& name);
    bool has_acr_section(HANDLE handle);
    struct RESOLVED_ATTRIBUTE;
    // The bit-model device of a handle (needs the instance).
    ASMM_IDEVICE& bit_model_of(HANDLE handle);
    // The sector address of a block instance; "Unknown uid = %s" when none.
    SECTOR_ADDRESS locate_uid(HANDLE handle, const char* uid);
    RESOLVED_ATTRIBUTE resolve_attribute(HANDLE handle, const SECTOR_ADDRESS& address, const char* uid,
                                         const char* attribute);
    // The attribute's bits as the sector stores them; false when one has no
    // position.
    static bool read_attribute_bits(const RESOLVED_ATTRIBUTE& r, std::vector<bool>& bits);

    // Owned. Declared so that the default destruction order would be the
    // mended one too: the devices, the instance, the converter, the type
    // devices.
    std::vector<std::unique_ptr<ASM2_TYPE_DEVICE>> m_type_devices;  // the last is current
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> m_converter;
    std::unique_ptr<ASM2_IINSTANCE> m_instance;
    std::vector<std::unique_ptr<ASM2_IDEVICE>> m_handles;  // a closed handle is null
    ASMMDB_ITYPE_FACTORY_REGISTRY* m_registry;              // not owned
    std::unique_ptr<ASM2_IURL_PRINTER> m_printer;
    ASM2_METADATA_ACCESSORS m_metadata_accessors;
    std::string m_read_failure;
    std::string m_write_failure;
};
