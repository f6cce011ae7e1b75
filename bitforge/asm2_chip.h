#pragma once
// The host's view of a fitted design: the chip of an assembly and the
// project object a device is bound to. The host implements it; the
// assembler calls it. The operations keep this order.
#include "bitforge/regions/asm2_ipartitions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DBCM_CHIP;
class DBCM_DEVICE;
class ASM2_IROUTE_INFO;

// The design's CRF routing-element network: a tree of routing-graph nodes in
// an array, linked by indices (-1 for none). A parent drives its children.
class ASM2_CRF_NETWORK {
public:
    struct NODE {
        std::int32_t graph_index = 0;  // the node's index in the full routing graph
        std::int32_t first_child = -1;
        std::int32_t next_sibling = -1;
        std::int32_t parent = -1;
    };
    std::vector<NODE> nodes;
    // -1 for an empty network.
    std::int32_t root = -1;
};

class ASM2_ICHIP {
public:
    // A sector shared with the hard processor's IO: the sector key
    // (x0 << 16 | x1) and the units of each part that belong to the HPIO
    // hash, -1 for the whole sector.
    struct HPSIO_SECTOR {
        std::uint32_t key = 0;
        std::int32_t units = -1;
    };
    // Debug information for the SOF: a text for the metadata and the
    // debug-file list; either may be absent.
    struct DEBUG_INFO {
        std::optional<std::string> text;
        std::optional<std::string> debug_files;
    };
    // Encrypted IP of the design: whether there is any, a text for the
    // metadata and the comma-separated core strings.
    struct ENCRYPTED_IP {
        bool present = false;
        std::string text;
        std::string core_strings;
    };

    virtual ~ASM2_ICHIP() = default;

    // The part the design is fitted to, and where its SOF goes (null: none).
    virtual const char* get_part_name() const = 0;
    virtual const char* get_sof_path() const = 0;

    virtual DBCM_CHIP& get_dbcm_chip() = 0;
    virtual DBCM_DEVICE& get_dbcm_device() = 0;
    // Never null; count 0 when the design has no partitions of that kind.
    virtual ASM2_IPARTITIONS& get_pr_partitions() = 0;
    virtual ASM2_IPARTITIONS& get_asd_partitions() = 0;
    virtual void notify(int event) = 0;
    // Null when the design has no CRF network.
    virtual const ASM2_CRF_NETWORK* get_crf_network() const = 0;
    virtual ASM2_IROUTE_INFO* get_route_info() = 0;
    virtual bool is_crf_loaded() const = 0;
    virtual void load_crf_bits() = 0;

    // Null when the project names no SOF file.
    virtual const char* get_sof_file_name() const = 0;
    virtual std::int32_t get_legacy_number() const = 0;
    virtual std::uint8_t get_legacy_flag() const = 0;

    virtual void set_cvp_hash(const char* hash) = 0;
    virtual void set_io_hash(const char* hash) = 0;

    // Hashes of the written PR mask files: of a static MSF or an SMSF, and
    // of a partition's PMSF (the partition's name and the hash).
    virtual void set_mask_hash(const char* hash) = 0;
    virtual void set_region_mask_hash(const char* name, const char* hash) = 0;

    virtual void get_hpsio_sectors(std::vector<HPSIO_SECTOR>& sectors, bool& uib) const = 0;
    virtual void set_hpio_hash(const char* hash) = 0;
    virtual void set_cram_hash(const char* hash) = 0;

    virtual DEBUG_INFO get_debug_info() const = 0;
    virtual ENCRYPTED_IP get_encrypted_ip() const = 0;
    virtual std::int32_t get_project_pofid() const = 0;

    // The project's revision name.
    virtual const char* get_revision_name() const = 0;

    virtual const char* get_project_hash() const = 0;
    // -1 when there is none.
    virtual std::int32_t get_option_number() const = 0;
    virtual std::int32_t get_extra_number() const = 0;
    virtual bool wants_sof_tag() const = 0;
    virtual bool wants_gzip() const = 0;
};
