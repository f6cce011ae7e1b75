#pragma once
// The SOF-layout device: the in-memory SOF of one device, laid out by the
// device's SOF layout ("sof_meta.pb" of the device database). Every SOF
// section buffer, with a defined buffer of the same size, is lent to the
// bit-model sector of the same identity, so assembled bits land in the SOF
// image directly.
#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/scripting/asm2_state_vsections.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The device's virtual sections: the sections it was given, and two of its
// own over the debug-file and encrypted-IP core-string lists it keeps.
class ASM2_VSECTIONS final : public POF_IVSECTIONS {
public:
    ASM2_VSECTIONS() = default;
    ASM2_VSECTIONS(const ASM2_VSECTIONS&) = delete;
    ASM2_VSECTIONS& operator=(const ASM2_VSECTIONS&) = delete;

    std::uint64_t size() const override { return m_sections.size(); }
    // Past the end: std::out_of_range ("invalid vector subscript").
    const POF_IVSECTION& get(std::uint64_t index) const override;
    // Internal error "not implemented".
    std::uint32_t get_checksum() const override;

    // Copies of the sections; one with the name, group and type of a held
    // section replaces it (a second assembly run of the same chip hands the
    // same sections again), the others are appended.
    void add(const POF_IVSECTIONS& sections);
    void clear() { m_sections.clear(); }
    // Keep a list and add its section; an empty list does nothing, a second
    // list of the same kind is an internal error.
    void store_debug_files(const std::string& list);
    void store_core_strings(const std::string& list);

private:
    std::string m_scopewire_debug_files;
    std::string m_encrypted_ip_core_strings;
    std::vector<POF_VSECTION> m_sections;
};

class ASM2_DEVICE2 final : public ASM2_IDEVICE, public ASM2_CRF_IROUTING_LISTENER {
public:
    // Number of section kinds a sector can hold.
    static constexpr std::size_t kSectionKinds = 43;

    explicit ASM2_DEVICE2(ASM2_ITYPE_DEVICE* type_device);
    ~ASM2_DEVICE2() override;
    ASM2_DEVICE2(const ASM2_DEVICE2&) = delete;
    ASM2_DEVICE2& operator=(const ASM2_DEVICE2&) = delete;

    ASM2_ITYPE_DEVICE* get_type_device() const override { return m_type_device; }
    void set_project(ASM2_ICHIP* project) override;
    ASM2_ICHIP* get_project() const override { return m_project; }
    void load_stream(std::istream& in) override;
    void load(const FIO_PATH& path) override;
    bool write_stream(std::ostream& out) override;
    bool write(const FIO_PATH& path) override;
    std::int32_t read_pofid(const FIO_PATH&) override { return 999; }
    void reserved_operation_1() override;
    void reserved_operation_2() override;
    ASMM_IDEVICE* get_asmm_device(ASMM_IINSTANCE& instance) override;
    // The defined buffers are made before the sections are handed out
    // (see make_defined_buffers).
    POF_ISECTORS* get_sectors() override
    {
        ensure_defined_buffers();
        return m_sectors.get();
    }
    void setup_druvel() override;
    void add_vsections(const POF_IVSECTIONS& sections) override;
    void clear_vsections() override;
    ASM2_CRF_IROUTING_LISTENER* get_crf_routing_listener() override { return this; }
    PGMIO_IPOF2_DATA* get_pof2_data() override;
    const POF_IMETADATA2* query_metadata() const override { return m_sectors.get(); }

    bool set_bit_checked(std::int32_t address, IASMMDB::BIT_VALUE value) override;
    void set_bit(std::int32_t address, bool value) override;
    bool is_bit_set_routing(std::int32_t address) override;

    // The defined buffer of section kind `kind` of sector `index` (empty
    // for a kind the sector does not hold).
    const std::vector<std::uint8_t>& get_defined(std::int32_t index, POF_SECTION_KIND kind) const;
    const ASM2_VSECTIONS& get_vsections() const { return m_vsections; }
    const MY_LEGACY& get_legacy() const { return m_legacy; }

private:
    using DEFINED = std::array<std::vector<std::uint8_t>, kSectionKinds>;

    void read_layout(const std::string& path);
    void populate();
    // All defined buffers anew, every byte `fill`: made for the sections
    // the set holds now, when they are first needed (the bit model's
    // storage, get_defined, the sections handed out or their locations
    // enabled); until then nothing can change which sections the set holds.
    void make_defined_buffers(std::uint8_t fill);
    // Makes the buffers make_defined_buffers asked for, if it has not yet.
    void ensure_defined_buffers() const;
    // Buffers for the sections that have none yet (enabled locations).
    void add_defined_buffers(std::uint8_t fill);
    // What attach_storage lent the bit model, by assembler-database sector
    // kind, x0 and x1: the druvel symbol of each cell whose layout sector
    // holds sections, and each (cell, druvel symbol, namespace) given
    // storage.
    struct LENT {
        std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> sectioned;
        std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> attached;
    };
    void attach_storage();
    // Stops, naming the layout file, when a core sector of the assembler
    // database holds no sections in the layout, or a sector that holds
    // sections lacks the section of one of its namespaces.
    void check_layout_covers(const LENT& lent) const;
    void load_from(std::istream& in, const std::string& source);
    bool write_sectors(POF_IOUTPUT_TRANSPORT& out, POF_ILEGACY* legacy);
    class ASMM_ISECTOR& routing_sector(std::int32_t address, ASMMDB_TYPE_DPOS& position);

    ASM2_ITYPE_DEVICE* m_type_device;
    std::unique_ptr<ASMM_IDEVICE> m_asmm_device;
    std::unique_ptr<POF_ISECTORS> m_sectors;
    // The layout file, named by the errors about its contents.
    std::string m_layout_path;
    mutable std::vector<DEFINED> m_defined;
    // Per sector, the kinds whose defined buffer is not empty (bit `kind`).
    mutable std::vector<std::uint64_t> m_defined_kinds;
    // make_defined_buffers was asked for and its buffers are not made yet.
    mutable bool m_defined_pending = false;
    std::uint8_t m_defined_fill = 0;
    std::unique_ptr<POF_ILAYOUT> m_layout;
    ASM2_ICHIP* m_project = nullptr;
    ASM2_VSECTIONS m_vsections;
    MY_LEGACY m_legacy;
    const POF_IIO_FACTORY* m_io_factory;
};

// The directory of a family's SOF layouts below the device database
// ("/14nm/" for "varlo"); internal error "Invalid family %s" for a family
// without layouts.
std::string asm2_device2_layout_node(const std::string& family);
// The full path of a layout of a device: the device database path, the
// family's node, the device name, "/", kind ("sof", "msf", "pmsf") and
// "_meta.pb".
std::string asm2_device2_layout_path(const std::string& family, const std::string& device_name,
                                     const std::string& kind);
// The full path of the SOF layout of a type device's device.
std::string asm2_device2_sof_layout_path(const ASM2_ITYPE_DEVICE& type_device);
// Why the SOF at `path` cannot be loaded into a device of `type_device`
// (read over its SOF layout as load reads it): "" when it reads whole,
// else the reader's reason ("the file is truncated: ..."), or "cannot be
// opened (<the system's reason>)". Posts nothing and stops nothing: a host
// checks a SOF it will have loaded with it before the assembly.
std::string asm2_device2_sof_refusal(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path);
// The parsed layout of the file at `path`, read whole; internal errors
// "Failed to open file: %s" and "Invalid SOF layout %s: %s".
std::unique_ptr<POF_ILAYOUT> asm2_device2_read_layout(const std::string& path);

// Shared by both devices.
// The bit-model device of the device name, made by the instance's value
// factory; internal errors "%s is not a known symbol" and "%s is not a
// known device name". The caller owns it.
ASMM_IDEVICE* asm2_create_asmm_device(ASMM_IINSTANCE& instance, const std::string& device_name);
// The bit-model core sector (0, 0) of a routing bit, with the bit's position
// in its CRAM; internal errors "m_asmm_device != NULL" without a bit-model
// device and "Routing bit %d lies outside the core sector's CRAM".
class ASMM_ISECTOR& asm2_core_routing_sector(ASMM_IDEVICE* asmm_device, std::int32_t address,
                                            ASMMDB_TYPE_DPOS& position);
// The encrypted-IP core-string list less one trailing ",".
std::string asm2_core_strings(const ASM2_ICHIP::ENCRYPTED_IP& ip);

// A new SOF-layout device for the type device; the caller owns it.
ASM2_IDEVICE* asm2_device2_new(ASM2_ITYPE_DEVICE* type_device);
