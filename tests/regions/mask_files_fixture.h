#pragma once
// Helpers of the PR mask-file tests: positions, mask bytes, bit-model
// storage for builder-made devices, recorded messages and debug lines.
#include "bitmodel/asmm.h"
#include "common/scratch_files.h"
#include "noticeboard/noticeboard.h"
#include "typevault/asmmdb.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace mask_files_test {

inline ASMMDB_TYPE_DPOS pos(std::uint32_t nspace, std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(nspace, flat); }

inline std::vector<std::uint8_t> bytes_of(const ASMM_IMASK& mask)
{
    return {mask.get_data(), mask.get_data() + (mask.get_width() + 7) / 8};
}

// Storage of every two-dimensional namespace of the device's core sectors,
// attached to the bit-model sectors (the regions' own masks are sized to
// it).
struct STORAGE {
    explicit STORAGE(ASMM_IDEVICE& device)
    {
        const ASMMDB_ITYPE_DEVICE& type = device.get_type();
        for (std::uint32_t x = 0; x < type.get_num_x0(); ++x)
            for (std::uint32_t y = 0; y < type.get_num_x1(); ++y) {
                ASMM_ISECTOR& sector = device.get_sector(IASMMDB::CORE, x, y, ASMMDB_SYMBOL());
                if (!sector.get_sector_type()) continue;
                for (const auto& [nspace, desc] : sector.get_sector_type()->get_nspaces()) {
                    if (desc.get_size() != 2) continue;
                    const std::size_t bytes = (desc.get_bit_count() + 7) / 8;
                    std::vector<std::uint8_t>& values = buffers.emplace_back(bytes);
                    std::vector<std::uint8_t>& defined = buffers.emplace_back(bytes);
                    sector.attach_storage_2d(nspace, desc.get_data_width(), desc.get_add_width(), values.data(),
                                             defined.data());
                }
            }
    }
    std::deque<std::vector<std::uint8_t>> buffers;
};

inline std::vector<MSG_RECORD> messages_with_id(int id)
{
    std::vector<MSG_RECORD> out;
    for (const MSG_RECORD& m : msg_recorded_messages())
        if (m.id == id) out.push_back(m);
    return out;
}

inline bool has_line_starting(const std::string& start)
{
    for (const std::string& line : scratch::debug_lines())
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

}  // namespace mask_files_test
