#pragma once
// The regions bit lookup: a readable text for one configuration bit of a
// sector, for the messages of the regions analyzers. A bit that a physical
// block owns is named by its block, its bit and the attributes that drive
// it (with their routing nodes when the route info has a design-language
// translator); an unowned bit is " phantom bit" with a translator, and
// otherwise the routing node whose routing bit sits at the position (family
// "brenic" only: no other route info answers the bit-group queries, and
// without route info the text is empty).
//
// The PR masks assembler makes one lookup per run and hands it to its
// analyzer; the lookup borrows the device type and the route info.
#include "typevault/asmmdb.h"

#include <cstdint>
#include <string>

class ASM2_IROUTE_INFO;

class ASM2_IREGIONS_BIT_LOOKUP {
public:
    virtual ~ASM2_IREGIONS_BIT_LOOKUP() = default;
    // The text of a position of the sector at `sector`: the owning block's
    // text, " phantom bit", a routing node's text or "".
    virtual std::string describe_bit(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_TYPE_DPOS position) const = 0;
    // "block UID <name> - <type>, " followed by "unknown bit" or "bit <name>
    // of \n" and the driving attributes joined by ";\n" (each with ", node:
    // <node>" per routing node when there is a translator).
    virtual std::string describe_block_bit(const ASMMDB_ITYPE_SECTOR_ID& sector, std::int32_t pblock_index,
                                           ASMMDB_TYPE_DPOS position) const = 0;
};

// A new lookup over the bit-model device's type, the type factory that
// holds its block types and the route info (may be null); all borrowed.
// Owned by the caller.
ASM2_IREGIONS_BIT_LOOKUP* asm2_regions_bit_lookup_new(const ASMMDB_ITYPE_FACTORY& factory,
                                                      const ASMMDB_ITYPE_DEVICE& device_type,
                                                      ASM2_IROUTE_INFO* route_info);
