/*
 * Checks number parsing, the device database path and front-end flag, and the nesting profiler
 * bins record. The last two use state that outlives a call, so call order matters.
 */
#include "basekit/basekit.h"

#include <gtest/gtest.h>

TEST(Basekit, TextToNumberConversions)
{
    char* end = nullptr;
    EXPECT_EQ(gen_local_strtouint("ff", &end, 16), 255u);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(gen_local_strtouint("1ffffffff", nullptr, 16), 0xffffffffu);  // low 32 bits
    EXPECT_EQ(gen_local_strtoQWORD("1ffffffff", nullptr, 16), 0x1ffffffffull);
    EXPECT_EQ(gen_local_strtoint("-42", nullptr, 10), -42);
    EXPECT_EQ(gen_local_strtouint("zz", &end, 16), 0u);
    EXPECT_EQ(gen_atoi("12abc"), 12);
    EXPECT_EQ(gen_strcmp("a", "a"), 0);
    EXPECT_LT(gen_strcmp("a", "b"), 0);
}

TEST(Basekit, DeviceDatabaseRootAndFrontEnd)
{
    gen_set_device_db_fullpath("/data/ddb/");
    EXPECT_EQ(gen_get_device_db_fullpath(), "/data/ddb");
    // Expects the initial value, so nothing earlier in the process may have set the flag.
    EXPECT_FALSE(gen_get_is_vt());
    gen_set_is_vt(true);
    EXPECT_TRUE(gen_get_is_vt());
}

TEST(Basekit, ProfilerBinsRecordTheirNesting)
{
    // The count and indices checked below hold only from an empty list.
    GEN_PROFILE_BINS::clear();
    GEN_PROFILE_BINS::open_with_tag("ASM2", "assemble_to_bits", 2147483391u, nullptr);
    {
        GEN_PROFILER scoped("ASM2", "pre_assemble", 2147483391u, nullptr, nullptr);
    }
    GEN_PROFILE_BINS::open_with_tag("ASM2", "assemble_sof_bits", 2147483391u, nullptr);
    {
        // Opened under two open bins, hence depth 2; leaving the scope closes it.
        GEN_PROFILER inner("ASM2", "assemble_bcm_bits", 2147483391u, nullptr, nullptr);
    }
    GEN_PROFILE_BINS::close("assemble_sof_bits");
    GEN_PROFILE_BINS::close("assemble_to_bits");

    // Records keep opening order, closed ones included: pre_assemble stays at 1, assemble_bcm_bits
    // is 3.
    auto r = GEN_PROFILE_BINS::records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].name, "assemble_to_bits");
    EXPECT_EQ(r[0].depth, 0);
    EXPECT_EQ(r[1].name, "pre_assemble");
    EXPECT_EQ(r[1].parent, "assemble_to_bits");
    EXPECT_EQ(r[3].name, "assemble_bcm_bits");
    EXPECT_EQ(r[3].parent, "assemble_sof_bits");
    EXPECT_EQ(r[3].depth, 2);
    EXPECT_EQ(r[3].level_mask, 2147483391u);
    for (const auto& rec : r) EXPECT_TRUE(rec.closed) << rec.name;
    // The outer bin was open throughout the inner one's life.
    EXPECT_GE(GEN_PROFILE_BINS::elapsed_seconds("assemble_to_bits"),
              GEN_PROFILE_BINS::elapsed_seconds("assemble_bcm_bits"));
}
