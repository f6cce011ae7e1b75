#pragma once
// partcatalog: the device database of families, devices and parts: the
// part manager's queries and the device-level file paths.
//
// The catalogue is the text file "<root>/partcatalog.txtpb" (schema
// host/partcatalog/partcatalog.proto), root = gen_get_device_db_fullpath().
// It is read on first use and again whenever the root changes; a missing
// file is an empty catalogue; a malformed one too, with its first error
// ("<file>:<line>: <text>") printed on standard error and kept
// (DEV_PART_MANAGER::get_load_error).
#include "hostsim_api.h"
#include "partnames/partnames.h"
#include "pathworks/pathworks.h"

#include <cstdint>
#include <string>
#include <vector>

enum DEV_PART_TRAIT_ENUM : std::int32_t { DEV_PART_TRAIT_NONE = 0 };

// A routing-graph global id that names no element (all 32 bits set).
constexpr std::uint32_t DEV_ILLEGAL_GLOBAL_ID = 0xFFFFFFFFu;

class HOST_API DEV_PART_MANAGER {
public:
    // Every part of the catalogue, in its order, that passes the filters (an
    // empty filter passes everything). `include_generic` adds the generic
    // part first; `include_hidden` is kept for the host's signature (the
    // catalogue has no hidden parts).
    static std::vector<DEV_PART_ENUM> filter_part_list(const std::vector<DEV_FAMILY_ENUM>& families,
                                                       const std::vector<DEV_DEVICE_ENUM>& devices,
                                                       const std::vector<std::string>& part_names,
                                                       bool include_generic, bool include_hidden);
    // The device of a part; DEV_DEVICE_NONE for the generic or an unknown part.
    static DEV_DEVICE_ENUM get_device_of(DEV_PART_ENUM part);
    // The family of a device or part; DEV_FAMILY_NONE when unknown.
    static DEV_FAMILY_ENUM get_family_of(DEV_DEVICE_ENUM device);
    static DEV_FAMILY_ENUM get_family_of(DEV_PART_ENUM part);
    // The base device of a device (whose database it shares); the device
    // itself when it has none.
    static DEV_DEVICE_ENUM get_base_device_of(DEV_DEVICE_ENUM device);
    static bool has_base_device(DEV_DEVICE_ENUM device);
    // Whether the part has the trait.
    static bool test_part_trait_of(DEV_PART_ENUM part, DEV_PART_TRAIT_ENUM trait);
    // The druvel type of a part's location ("HSSI_0_0"); "" when none.
    static std::string get_druvel_type(DEV_PART_ENUM part, const char* location);
    // Every device / family of the catalogue, in its order.
    static std::vector<DEV_DEVICE_ENUM> get_devices();
    static std::vector<DEV_FAMILY_ENUM> get_families();
    // Reads the catalogue of the current root again.
    static void reload();
    // The error of the current catalogue's file; "" when it loaded.
    static std::string get_load_error();
};

class HOST_API DEV_PATH {
public:
    // Sets `path` to the device-level file `file_name` of (family, device):
    // <root>/<family node directory>/<device debug name, lower case>/<file>.
    // The node directory is the family's ("14nm"), by default its name in
    // lower case. False (path untouched) for an unknown family or device.
    // `flag` is kept for the host's signature.
    static bool build_device_level_file_path(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device,
                                             const std::string& file_name, FIO_PATH& path, bool flag);
    // The directory alone (ending in '/'); "" when unknown.
    static std::string device_level_directory(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device);
};

// The basic facts of a device as the device manager holds it.
class HOST_API DEV_BASIC_INFO {
public:
    DEV_BASIC_INFO() = default;
    explicit DEV_BASIC_INFO(DEV_PART_ENUM part);
    DEV_PART_ENUM get_part_enum() const { return m_part; }
    DEV_DEVICE_ENUM get_device_enum() const { return m_device; }
    DEV_FAMILY_ENUM get_family_enum() const { return m_family; }

private:
    DEV_PART_ENUM m_part = DEV_PART_GENERIC;
    DEV_DEVICE_ENUM m_device = DEV_DEVICE_NONE;
    DEV_FAMILY_ENUM m_family = DEV_FAMILY_NONE;
};

// A device of the device manager (the host's current device).
class HOST_API DEV_DEVICE {
public:
    explicit DEV_DEVICE(DEV_PART_ENUM part) : m_info(part) {}
    const DEV_BASIC_INFO& get_basic_info() const { return m_info; }

private:
    DEV_BASIC_INFO m_info;
};
