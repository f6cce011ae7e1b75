/*
 * Checks that a table of value and name pairs answers look-ups both ways, on a small local enum
 * and on IASMMDB::NSPACE_TYPE.
 */
#include "support/enum_names.h"
#include "support/nspace_names.h"

#include <gtest/gtest.h>

namespace {
// The values are out of order, gapped and negative, so a look-up that used the value as an index
// would fail.
enum class SPARSE { A = 3, B = 10, C = -2 };
}
template <>
struct enum_table<SPARSE> {
    static constexpr std::array<enum_entry<SPARSE>, 3> entries{{{SPARSE::A, "A"}, {SPARSE::B, "B"}, {SPARSE::C, "C"}}};
};

TEST(EnumNames, NameToValueAndBack)
{
    static_assert(enum_name(SPARSE::B) == "B");
    static_assert(enum_count<SPARSE>() == 3);
    // 4 lies between A and B but has no entry, so its name is empty text.
    EXPECT_EQ(enum_name(static_cast<SPARSE>(4)), "");
    EXPECT_EQ(enum_value<SPARSE>("C"), SPARSE::C);
    EXPECT_FALSE(enum_value<SPARSE>("D").has_value());
    EXPECT_EQ(enum_value<IASMMDB::NSPACE_TYPE>("AXI4LITE"), IASMMDB::AXI4LITE);
    for (const auto& e : enum_table<IASMMDB::NSPACE_TYPE>::entries)
        EXPECT_EQ(enum_value<IASMMDB::NSPACE_TYPE>(e.name), e.value);
}
