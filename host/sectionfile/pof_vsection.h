#pragma once
// Virtual sections: named blocks of bytes that travel into a section file
// beside its sectors (programming sequence, register configuration, debug
// files, ...). Builders implement these two interfaces; a sector set keeps
// its own copies of what it is given. The order of the operations is fixed.
#include "hostsim_api.h"

#include <cstdint>
#include <string>

class POF_IVSECTION {
public:
    virtual ~POF_IVSECTION() = default;
    virtual const std::string& get_name() const = 0;
    virtual std::int32_t get_group() const = 0;
    virtual std::int32_t get_type() const = 0;
    // Raw bytes; zero bytes allowed.
    virtual const std::string& get_data() const = 0;
    // Set by the builder; 0xFFFF for most sections.
    virtual std::uint16_t get_flags() const = 0;
    // The sum of the data bytes, each taken as a signed 8-bit value.
    virtual std::int64_t get_checksum() const = 0;
};

class POF_IVSECTIONS {
public:
    virtual ~POF_IVSECTIONS() = default;
    virtual std::uint64_t size() const = 0;
    // An index at or past the size throws std::out_of_range
    // ("invalid vector subscript").
    virtual const POF_IVSECTION& get(std::uint64_t index) const = 0;
    // The section checksums summed into a signed 64-bit S; the result is
    // the low 32 bits of (S >> 32) ^ S. 0 for an empty list.
    virtual std::uint32_t get_checksum() const = 0;
};

// The two checksum rules, shared by every implementation.
inline std::int64_t pof_vsection_checksum(const std::string& data)
{
    std::int64_t sum = 0;
    for (char c : data) sum += static_cast<std::int8_t>(c);
    return sum;
}

inline std::uint32_t pof_vsections_checksum(const POF_IVSECTIONS& list)
{
    std::int64_t sum = 0;
    for (std::uint64_t i = 0; i < list.size(); ++i) sum += list.get(i).get_checksum();
    const std::uint64_t s = static_cast<std::uint64_t>(sum);
    return static_cast<std::uint32_t>((s >> 32) ^ s);
}
