#include "bitforge/asm2_version.h"

#include "buildstamp/buildstamp.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <string>

// Each case runs in its own process, so the version object is built by the
// first request in the case.

TEST(Asm2Version, WithoutPatchesTheVersionIsTheFullVersion)
{
    ver_set_full_version("2.3.0 Build 7 01/02/2027 SC Pro Edition");
    ver_set_tolvane_product_name("Fenwyx Solis");
    ver_set_installed_patches({});
    ASM2_IVERSION* version = asm2_get_iversion();
    EXPECT_STREQ(version->version_text(), "2.3.0 Build 7 01/02/2027 SC Pro Edition");
    EXPECT_STREQ(version->product_version_text(), "Fenwyx Solis 2.3.0 Build 7 01/02/2027 SC Pro Edition");
}

TEST(Asm2Version, PatchesFollowJoinedByCommas)
{
    ver_set_full_version("2.3.0 Build 7");
    ver_set_tolvane_product_name("Fenwyx Solis");
    ver_set_installed_patches({"0.01", "0.02fw"});
    ASM2_IVERSION* version = asm2_get_iversion();
    EXPECT_STREQ(version->version_text(), "2.3.0 Build 7 Patches 0.01,0.02fw");
    EXPECT_STREQ(version->product_version_text(), "Fenwyx Solis 2.3.0 Build 7 Patches 0.01,0.02fw");
}

TEST(Asm2Version, BuiltOnceAndNeverChanged)
{
    ASM2_IVERSION* version = asm2_get_iversion();
    const std::string before = version->product_version_text();
    EXPECT_EQ(before, ver_get_tolvane_product_name() + " " + ver_get_full_version(true));
    ver_set_full_version("9.9.9");
    ver_set_installed_patches({"1"});
    EXPECT_EQ(asm2_get_iversion(), version);
    EXPECT_EQ(version->product_version_text(), before);
}
