#pragma once
// The partitions of one kind (partial reconfiguration or ASD) that the
// host's chip hands to the assembly. Only the region count is declared so
// far; the region queries are added with the partition objects.
#include <cstdint>

class ASM2_IPARTITIONS {
public:
    enum TYPE : std::int32_t { PR = 0, ASD = 1 };

    virtual ~ASM2_IPARTITIONS() = default;
    // The number of regions, region 0 included; 0 when there are none.
    virtual int get_nregions() const = 0;
};
