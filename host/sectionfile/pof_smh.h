#pragma once
// SMH sensitivity data of the programming-file layer: the SMH description
// of a device ("smh_meta.pb") and the SMH sector store made from it.
//
// A description is a layout of kind "smh" (sectionfile.proto LAYOUT) with,
// optionally, a coordinate converter: per sector of the description its
// address and data-bit offset in the device (smh_coordinates). The store
// holds n images of the description's sectors (n may be 0: a store that
// only answers its sector map and converter); image k may be tagged with
// a region id. Its SMH object answers the data bytes and the counts:
//   - sensitive bits of image k: bits set in the CRAM sections of its CORE
//     sectors;
//   - sensitive bits of the design: bits set in any image;
//   - CRAM bits of the device: the bits of the CRAM sections of the CORE
//     sectors that the description lists.
// Data bytes (ours): one sectionfile_pb::SMH_DATA in protobuf binary form.
#include "hostsim_api.h"
#include "sectionfile/pof_sectors.h"

#include <cstdint>
#include <string>
#include <vector>

class POF_ISMH_DESCRIPTION {
public:
    virtual ~POF_ISMH_DESCRIPTION() = default;
    virtual const POF_ILAYOUT& get_layout() const = 0;
};

// Per sector of a store (by sector number) where it lies in the device.
class POF_ISMH_COORDINATE_CONVERTER {
public:
    virtual ~POF_ISMH_COORDINATE_CONVERTER() = default;
    // False for a sector number outside the store.
    virtual bool get_offsets(std::int32_t sector, std::uint32_t& address, std::uint32_t& data_bit) const = 0;
    // Converts a CRAM bit of the sector (kind, x, y, druvel name: "N/A" for
    // none) from sector coordinates to device coordinates in place: the
    // address and the data bit gain the sector's offsets. `sector` receives
    // the sector number and `converted` whether anything changed; a sector
    // the store does not hold, or another namespace than CRAM, leaves the
    // coordinates as they are (sector -1 for the former).
    virtual void convert(POF_SECTOR_TYPE kind, std::int32_t x, std::int32_t y, std::uint32_t nspace,
                         std::int32_t& address, std::int32_t& data_bit, const std::string& name,
                         std::int32_t& sector, bool& converted) const = 0;
};

class POF_ISMH {
public:
    virtual ~POF_ISMH() = default;
    virtual std::string get_data() const = 0;
    virtual std::uint64_t get_sensitive_bits(std::int32_t image) const = 0;
    virtual std::uint64_t get_design_sensitive_bits() const = 0;
    virtual std::uint64_t get_device_cram_bits() const = 0;
};

class POF_ISMH_SECTORS {
public:
    virtual ~POF_ISMH_SECTORS() = default;
    virtual std::int32_t get_sector_count() const = 0;
    // Sector i of image m; null outside the store.
    virtual POF_ISECTIONS* get_sector(std::int32_t index, std::int32_t image) = 0;
    virtual const POF_ISECTIONS* get_sector(std::int32_t index, std::int32_t image) const = 0;
    virtual std::int32_t get_n_images() const = 0;
    // Tags image k with a region id; false outside the images.
    virtual bool tag_image(std::int32_t image, std::int32_t region_id) = 0;
    // The region id of image k; -1 untagged or outside.
    virtual std::int32_t get_image_region(std::int32_t image) const = 0;
    // The SMH object over the images as they are (owned by the store).
    virtual const POF_ISMH* get_smh() const = 0;
    // The sector number of (kind, x, y, druvel name: "N/A" for none); -1
    // when the store has no such sector.
    virtual std::int32_t get_sector_number(POF_SECTOR_TYPE kind, std::int32_t x, std::int32_t y,
                                           const std::string& name) const = 0;
    // The converter, null when the description has none.
    virtual const POF_ISMH_COORDINATE_CONVERTER* get_coordinate_converter() const = 0;
};
