#pragma once
// The type device: the names of one part (part, device, ICD device and
// version, lower-case family) and the assembler database's type of its
// device, and the factory of the device model. It only forwards to the
// host's type database and owns no tables of its own.
#include "typevault/asmmdb.h"

#include <cstdint>
#include <map>
#include <string>

class ASM2_IDEVICE;

// The namespace descriptions of a type sector, by namespace.
using ASM2_NSPACES = std::map<std::uint32_t, ASMMDB_TYPE_NSPACE>;

class ASM2_ITYPE_DEVICE {
public:
    virtual ~ASM2_ITYPE_DEVICE() = default;
    virtual const std::string& get_part_name() const = 0;
    virtual const std::string& get_device_name() const = 0;
    virtual const std::string& get_icd_device() const = 0;
    virtual const std::string& get_icd_version() const = 0;
    // Lower case ("brenic", "varlo").
    virtual const std::string& get_family() const = 0;
    // The namespace descriptions of the device type's core type sector
    // (row 0, column 0).
    virtual const ASM2_NSPACES& get_core_nspaces() const = 0;
    // The same, copied into `nspaces`.
    virtual void get_core_nspaces(ASM2_NSPACES& nspaces) const = 0;
    // A new device of this type, owned by the caller.
    virtual ASM2_IDEVICE* create_device() = 0;
    // Notice at the very end of an assembly run.
    virtual void on_assembled() = 0;
};

class ASM2_TYPE_DEVICE final : public ASM2_ITYPE_DEVICE {
public:
    ASM2_TYPE_DEVICE() = default;

    const std::string& get_part_name() const override { return m_part_name; }
    const std::string& get_device_name() const override { return m_device_name; }
    const std::string& get_icd_device() const override { return m_icd_device; }
    const std::string& get_icd_version() const override { return m_icd_version; }
    const std::string& get_family() const override { return m_family; }
    const ASM2_NSPACES& get_core_nspaces() const override;
    void get_core_nspaces(ASM2_NSPACES& nspaces) const override;
    ASM2_IDEVICE* create_device() override;
    void on_assembled() override {}

    // Loads the names of the part (when load_names) and, unless the knob
    // "write_empty_sof" is on, the device type with its ICD names.
    virtual void init(bool load_names, const char* part_name);

    // The assembler database's device type; null for an empty type device.
    const ASMMDB_ITYPE_DEVICE* get_asmm_type_device() const { return m_asmm_type_device; }

private:
    std::string m_part_name;
    std::string m_device_name;
    std::string m_icd_device;
    std::string m_icd_version;
    std::string m_family;
    const ASMMDB_ITYPE_DEVICE* m_asmm_type_device = nullptr;  // borrowed
};

// A new type device for a part (load_names true: part_name is a part name
// the host's type-factory registry knows); the caller owns it.
ASM2_TYPE_DEVICE* asm2_type_device_new(bool load_names, const char* part_name);
