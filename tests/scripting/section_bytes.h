#pragma once
// The bytes of every section of a device, one after the other: what the
// scripting tests compare to see that nothing was written.
#include "bitforge/asm2_idevice.h"
#include "sectionfile/pof_sectors.h"

#include <string>

inline std::string section_bytes(ASM2_IDEVICE& device)
{
    std::string bytes;
    POF_ISECTORS& sectors = *device.get_sectors();
    for (int i = 0; i < sectors.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *sectors.get_sector(i);
        for (int k = 0; k < sector.get_section_count(); ++k) {
            const POF_ISECTION& s = *sector.get_section(k);
            bytes.append(reinterpret_cast<const char*>(s.get_data()), s.get_num_bytes());
        }
    }
    return bytes;
}
