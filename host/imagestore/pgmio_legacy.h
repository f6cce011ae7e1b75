#pragma once
// The image library's legacy programming files, beside its POF2 object
// (pgmio_pof2.h), for single-sector devices:
//   - mask files: legacy metadata and mask data (named sections of bits);
//   - partial masks: the same with the device's POF2 image;
//   - legacy images of the dumps: one section per namespace 0 to 5;
//   - SMH data: raw bytes, or a header with a region list and the layout of
//     the device's image, which answers a SEU sensitivity ID.
// All are reached through pgmio_pof2_get_factory() (create_legacy_io,
// create_smh_writer).
//
// File formats (ours): imagestore_legacy.proto in protobuf binary form. The
// readers check the whole file before they fill anything and fail with a
// reason; the writers write through a temporary file renamed over the
// target after a clean close, and answer false when that fails.
#include "hostsim_api.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class PGMIO_IPOF2_DATA;
class PGMIO_IPOF2_METADATA;
class PGMIO_IPOF2_MEMORY;

// The metadata of a legacy mask file.
struct HOST_API PGMIO_LEGACY_METADATA {
    std::string creator;
    std::string device;  // the part name
    std::string icd_device;
    std::string icd_version;
    std::string comment;
    std::optional<std::string> debug_files;
    // The PR bitstream id: none, one 32-bit id, or a list of 64-bit ids.
    std::optional<std::uint32_t> pr_bitstream_id32;
    std::vector<std::uint64_t> pr_bitstream_ids64;

    void set_pr_bitstream_id(std::uint32_t id)
    {
        pr_bitstream_id32 = id;
        pr_bitstream_ids64.clear();
    }
    void set_pr_bitstream_ids(const std::vector<std::uint64_t>& ids)
    {
        pr_bitstream_id32.reset();
        pr_bitstream_ids64 = ids;
    }
};

// The mask data of a legacy mask file: a name and sections of bits, found
// by identifier.
class HOST_API PGMIO_LEGACY_MASK_DATA {
public:
    struct SECTION {
        std::uint32_t id = 0;
        std::uint32_t width = 0;  // bits
        std::uint32_t reserved = 0;
        std::vector<std::uint8_t> bytes;  // (width + 7) / 8; bit i in byte i / 8 at 1 << (i % 8)
    };
    // A section holds at most this many bits.
    static constexpr std::uint32_t kMaxWidth = (std::uint32_t{1} << 31) - 8;

    std::string name;

    // Adds a section with a copy of (width + 7) / 8 bytes of `bytes`. False
    // (nothing added) when the identifier is held already, the width is 0 or
    // above kMaxWidth, or `reserved` is not 0.
    bool add_section(std::uint32_t id, std::uint32_t width, std::uint32_t reserved, const std::uint8_t* bytes);
    // Null when no section has that identifier.
    const SECTION* find_section(std::uint32_t id) const;
    // Identifiers ascending.
    const std::map<std::uint32_t, SECTION>& get_sections() const { return m_sections; }

private:
    std::map<std::uint32_t, SECTION> m_sections;
};

// The legacy image of the dumps: one memory per namespace 0 (OPTION) to
// 5 (MCU), one- or two-dimensional.
class HOST_API PGMIO_LEGACY_IMAGE {
public:
    static constexpr std::uint32_t kLastNspace = 5;

    PGMIO_LEGACY_IMAGE();
    ~PGMIO_LEGACY_IMAGE();
    PGMIO_LEGACY_IMAGE(const PGMIO_LEGACY_IMAGE&) = delete;
    PGMIO_LEGACY_IMAGE& operator=(const PGMIO_LEGACY_IMAGE&) = delete;

    // False for a namespace above 5 or held already, or no bits.
    bool add_section_1d(std::uint32_t nspace, std::uint32_t width);
    bool add_section_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width);
    // Null when not held.
    PGMIO_IPOF2_MEMORY* get_section(std::uint32_t nspace);
    const PGMIO_IPOF2_DATA& get_data() const { return *m_data; }

private:
    PGMIO_IPOF2_DATA* m_data;
};

class PGMIO_ILEGACY_IO {
public:
    virtual ~PGMIO_ILEGACY_IO() = default;

    // A mask file of `metadata` and `mask_data`.
    virtual bool write(const std::string& path, const PGMIO_LEGACY_METADATA& metadata,
                       const PGMIO_LEGACY_MASK_DATA& mask_data, std::string* error = nullptr) const = 0;
    // Reads a mask file; on failure nothing is filled.
    virtual bool read(const std::string& path, PGMIO_LEGACY_METADATA& metadata, PGMIO_LEGACY_MASK_DATA& mask_data,
                      std::string* error = nullptr) const = 0;

    // A partial mask: the mask file with the device's POF2 image.
    virtual bool write_partial(const std::string& path, const PGMIO_LEGACY_METADATA& metadata,
                               const PGMIO_IPOF2_DATA& image, const PGMIO_LEGACY_MASK_DATA& mask_data,
                               std::string* error = nullptr) const = 0;
    // Reads a partial mask into POF2 data (without memories yet), POF2
    // metadata (creator, device, icd device, icd version, comment and the
    // debug files as the first debug text) and mask data; on failure nothing
    // is filled.
    virtual bool read_partial(const std::string& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                              PGMIO_LEGACY_MASK_DATA& mask_data, std::string* error = nullptr) const = 0;

    // A legacy image, written as a POF2 file with empty metadata.
    virtual bool write_image(const std::string& path, const PGMIO_LEGACY_IMAGE& image,
                             std::string* error = nullptr) const = 0;
};

// The header of SMH data.
struct PGMIO_SMH_HEADER {
    std::string product;
    std::string part;
    std::string icd_device;
    std::string icd_version;
    std::string design;
};

// The regions of SMH data: per region a namespace's bits.
class HOST_API PGMIO_SMH_REGION_LIST {
public:
    struct ENTRY {
        std::uint32_t nspace;
        std::uint32_t data_bits;
        std::uint32_t addresses;
        std::int32_t region_id;
        std::vector<std::uint8_t> bytes;  // (data_bits * addresses + 7) / 8
    };
    explicit PGMIO_SMH_REGION_LIST(std::size_t capacity) : m_capacity(capacity) {}
    // Copies (data_bits x addresses + 7) / 8 bytes; false when the list is
    // full or the region has no bits or more than 2^31 - 8.
    bool add(std::uint32_t nspace, std::uint32_t data_bits, std::uint32_t addresses, std::int32_t region_id,
             const std::uint8_t* data);
    const std::vector<ENTRY>& get_entries() const { return m_entries; }

private:
    std::size_t m_capacity;
    std::vector<ENTRY> m_entries;
};

class PGMIO_ISMH_WRITER {
public:
    // The answer of a failed write.
    static constexpr std::uint32_t kNoSensitivityId = 0xFFFFFFFFu;

    virtual ~PGMIO_ISMH_WRITER() = default;
    // The path of the SMH file written from an output base path: base + ".smh".
    virtual std::string get_path(const std::string& base) const = 0;
    // Writes `size` raw bytes; false when the file cannot be written.
    virtual bool write(const std::string& base, const std::uint8_t* data, std::size_t size,
                       std::string* error = nullptr) const = 0;
    // Writes the header, the layout of the device's image and the regions;
    // answers the SEU sensitivity ID (the CRC-32 of the written bytes, with
    // 0xFFFFFFFF taken to 0xFFFFFFFE), kNoSensitivityId on failure.
    virtual std::uint32_t write(const std::string& base, const PGMIO_SMH_HEADER& header,
                                const PGMIO_IPOF2_DATA& image, const PGMIO_SMH_REGION_LIST& regions,
                                std::string* error = nullptr) const = 0;
};
