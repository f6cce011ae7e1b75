#pragma once
// The recorded debug lines of the translators: all "ASM2" at level 2.
#include "noticeboard/noticeboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::vector<std::string> translator_debug_lines()
{
    std::vector<std::string> lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug()) {
        EXPECT_EQ(r.tag, "ASM2");
        EXPECT_EQ(r.level, 2);
        lines.push_back(r.text);
    }
    return lines;
}
