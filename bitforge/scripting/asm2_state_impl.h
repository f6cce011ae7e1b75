#pragma once
// The class of the process-wide scripting state (asm2_state.h). The one
// object is defined by the start-up unit (asm2_static_initialisation.cpp,
// step 9); nothing else makes one outside the tests.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/scripting/asm2_state.h"

#include <memory>
#include <string>
#include <vector>

class ASM2_TYPE_DEVICE;
class ASMM_IDEVICE;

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

    // ------------------------------------------------ operations of later work
#define ASM2_LATER(result, name, params) \
    result name params override { asm2_step_not_available(#name); }
    using I32 = std::int32_t;
    using NS = IASMMDB::NSPACE_TYPE;
    using SYM = ASMMDB_SYMBOL;
    using POS = DEVICE_POSITION;
    using TEXT = const char*;
    ASM2_LATER(I32, get_max_in_sector, (HANDLE, I32, I32, I32, NS, I32, SYM))
    ASM2_LATER(I32, get_max, (HANDLE, NS, I32))
    ASM2_LATER(POS, get_position_2d_in_sector, (HANDLE, I32, I32, I32, NS, I32, I32, SYM))
    ASM2_LATER(POS, get_position_2d, (HANDLE, NS, I32, I32))
    ASM2_LATER(POS, get_routing_position_in_sector, (HANDLE, I32, I32, I32, NS, I32, I32, SYM))
    ASM2_LATER(POS, get_routing_position, (HANDLE, NS, I32, I32))
    ASM2_LATER(POS, get_position_1d_in_sector, (HANDLE, I32, I32, I32, NS, I32, SYM))
    ASM2_LATER(POS, get_position_1d, (HANDLE, NS, I32))
    ASM2_LATER(POS, get_bit_position, (HANDLE, TEXT, TEXT))
    ASM2_LATER(bool, is_bit_defined, (HANDLE, TEXT, TEXT))
    ASM2_LATER(bool, is_bit_defined_in_sector, (HANDLE, I32, I32, I32, POS, SYM))
    ASM2_LATER(bool, is_bit_defined_at, (HANDLE, POS))
    ASM2_LATER(int, get_bit, (HANDLE, TEXT, TEXT))
    ASM2_LATER(int, get_bit_in_sector, (HANDLE, I32, I32, I32, POS, SYM))
    ASM2_LATER(int, get_bit_at, (HANDLE, POS))
    ASM2_LATER(bool, set_bit, (HANDLE, TEXT, TEXT, bool))
    ASM2_LATER(bool, set_bit_in_sector, (HANDLE, I32, I32, I32, POS, bool, SYM))
    ASM2_LATER(bool, set_bit_at, (HANDLE, POS, bool))
#define ASM2_LATER_SECTOR_AND_CORE(result, name, ...)                          \
    ASM2_LATER(result, name##_in_sector, (HANDLE, I32, I32, I32 __VA_ARGS__, SYM)) \
    ASM2_LATER(result, name, (HANDLE __VA_ARGS__))
    ASM2_LATER_SECTOR_AND_CORE(I32, get_max_cram_bdata)
    ASM2_LATER_SECTOR_AND_CORE(I32, get_max_cram_badd)
    ASM2_LATER_SECTOR_AND_CORE(I32, get_max_eram_badd)
    ASM2_LATER_SECTOR_AND_CORE(I32, get_max_eram_bdata)
    ASM2_LATER_SECTOR_AND_CORE(I32, get_max_cff_offset)
    ASM2_LATER_SECTOR_AND_CORE(I32, get_max_mcu_offset)
    ASM2_LATER_SECTOR_AND_CORE(bool, is_bit_defined_at_address_cram, , I32, I32)
    ASM2_LATER_SECTOR_AND_CORE(bool, is_bit_defined_at_address_eram, , I32, I32)
    ASM2_LATER_SECTOR_AND_CORE(bool, is_bit_defined_at_address_cff, , I32)
    ASM2_LATER_SECTOR_AND_CORE(bool, is_bit_defined_at_address_mcu, , I32)
    ASM2_LATER_SECTOR_AND_CORE(bool, is_bit_defined_routing, , I32)
    ASM2_LATER_SECTOR_AND_CORE(int, get_bit_at_address_cram, , I32, I32)
    ASM2_LATER_SECTOR_AND_CORE(int, get_bit_at_address_eram, , I32, I32)
    ASM2_LATER_SECTOR_AND_CORE(int, get_bit_at_address_cff, , I32)
    ASM2_LATER_SECTOR_AND_CORE(int, get_bit_at_address_mcu, , I32)
    ASM2_LATER_SECTOR_AND_CORE(int, get_bit_routing, , I32)
    ASM2_LATER_SECTOR_AND_CORE(bool, set_bit_at_address_cram, , I32, I32, bool)
    ASM2_LATER_SECTOR_AND_CORE(bool, set_bit_at_address_eram, , I32, I32, bool)
    ASM2_LATER_SECTOR_AND_CORE(bool, set_bit_at_address_cff, , I32, bool)
    ASM2_LATER_SECTOR_AND_CORE(bool, set_bit_at_address_mcu, , I32, bool)
    ASM2_LATER_SECTOR_AND_CORE(bool, set_bit_routing, , I32, bool)
#undef ASM2_LATER_SECTOR_AND_CORE
    ASM2_LATER(bool, set_firmware_data, (HANDLE, TEXT, TEXT))
    ASM2_LATER(std::string, get_firmware_data, (HANDLE, TEXT))
    ASM2_LATER(LIST, list_firmware_settings, (HANDLE))
    ASM2_LATER(LIST, get_metadata_names, (HANDLE))
    ASM2_LATER(std::string, get_metadata_value, (HANDLE, TEXT))
    ASM2_LATER(std::string, get_acr_register_value, (HANDLE, TEXT, I32))
    ASM2_LATER(bool, set_acr_register_value, (HANDLE, TEXT, I32, I32))
    ASM2_LATER(LIST, list_acr_sections, (HANDLE))
    ASM2_LATER(int, get_bit_at_address_avmm, (HANDLE, I32, I32, TEXT))
    ASM2_LATER(bool, set_bit_at_address_avmm, (HANDLE, I32, I32, TEXT, bool))
    ASM2_LATER(int, get_bit_at_address_axi4lite, (HANDLE, I32, I32, TEXT))
    ASM2_LATER(bool, set_bit_at_address_axi4lite, (HANDLE, I32, I32, TEXT, bool))
    ASM2_LATER(int, get_bit_at_address_ahb, (HANDLE, I32, I32, TEXT))
    ASM2_LATER(bool, set_bit_at_address_ahb, (HANDLE, I32, I32, TEXT, bool))
    ASM2_LATER(int, get_bit_at_address_vamm0, (HANDLE, I32, I32, TEXT))
    ASM2_LATER(bool, set_bit_at_address_vamm0, (HANDLE, I32, I32, TEXT, bool))
    ASM2_LATER(int, get_bit_at_address_beadbus, (HANDLE, I32, TEXT))
    ASM2_LATER(bool, set_bit_at_address_beadbus, (HANDLE, I32, TEXT, bool))
#undef ASM2_LATER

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
    // cannot be opened, or when none can be read).
    std::string read_sof_part_name(const std::string& path);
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
    struct RESOLVED_ATTRIBUTE;
    // The bit-model device of a handle (needs the instance).
    ASMM_IDEVICE& bit_model_of(HANDLE handle);
    // The sector address of a block instance; "Unknown uid = %s" when none.
    SECTOR_ADDRESS locate_uid(HANDLE handle, const char* uid);
    RESOLVED_ATTRIBUTE resolve_attribute(HANDLE handle, const SECTOR_ADDRESS& address, const char* uid,
                                         const char* attribute);
    // The attribute's bits; false when one has no position.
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
};
