#pragma once
// Helpers of the PR mask-file tests: positions, mask bytes, bit-model
// storage for builder-made devices, recorded messages and debug lines.
#include "bitmodel/asmm.h"
#include "common/scratch_files.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pgmio_pof2.h"
#include "noticeboard/noticeboard.h"
#include "regions/regions_fixture.h"
#include "typevault/asmmdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mask_files_test {

inline ASMMDB_TYPE_DPOS pos(std::uint32_t nspace, std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(nspace, flat); }

inline std::vector<std::uint8_t> bytes_of(const ASMM_IMASK& mask)
{
    return {mask.get_data(), mask.get_data() + (mask.get_width() + 7) / 8};
}

using regions_test::STORAGE;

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

// Reads a legacy mask file through the image library.
inline void read_legacy(const std::string& file, PGMIO_LEGACY_METADATA& metadata, PGMIO_LEGACY_MASK_DATA& data)
{
    std::string error;
    ASSERT_TRUE(pgmio_pof2_get_factory()->get_legacy_io().read(file, metadata, data, &error)) << error;
}

}  // namespace mask_files_test
