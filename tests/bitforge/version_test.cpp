/*
 * Checks how the version texts are put together from the host's full version, product name and
 * patch list. These are process-wide settings, so the fixture saves them when it is constructed
 * and restores them after each case. asm2_make_version reads the current settings on each call,
 * while asm2_get_iversion keeps handing out one object.
 */
#include "bitforge/asm2_version.h"

#include "buildstamp/buildstamp.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts the host's version texts back after the case.
class Asm2Version : public ::testing::Test {
protected:
    void TearDown() override
    {
        ver_set_full_version(m_full);
        ver_set_tolvane_product_name(m_product);
        ver_set_installed_patches(m_patches);
    }

private:
    // These initialisers run before the test body, so they capture the texts before a case can
    // replace them.
    std::string m_full = ver_get_full_version(true);
    std::string m_product = ver_get_tolvane_product_name();
    std::vector<std::string> m_patches = ver_get_installed_patches();
};

}  // namespace

TEST_F(Asm2Version, WithoutPatchesTheVersionIsTheFullVersion)
{
    ver_set_full_version("2.3.0 Build 7 01/02/2027 SC Pro Edition");
    ver_set_tolvane_product_name("Fenwyx Solis");
    ver_set_installed_patches({});
    auto version = asm2_make_version();
    EXPECT_STREQ(version->version_text(), "2.3.0 Build 7 01/02/2027 SC Pro Edition");
    EXPECT_STREQ(version->product_version_text(), "Fenwyx Solis 2.3.0 Build 7 01/02/2027 SC Pro Edition");
}

TEST_F(Asm2Version, PatchesFollowJoinedByCommas)
{
    ver_set_full_version("2.3.0 Build 7");
    ver_set_tolvane_product_name("Fenwyx Solis");
    ver_set_installed_patches({"0.01", "0.02fw"});
    auto version = asm2_make_version();
    EXPECT_STREQ(version->version_text(), "2.3.0 Build 7 Patches 0.01,0.02fw");
    EXPECT_STREQ(version->product_version_text(), "Fenwyx Solis 2.3.0 Build 7 Patches 0.01,0.02fw");
}

// The process-wide object is built once: later changes of the host's texts
// reach neither the object nor its texts.
TEST_F(Asm2Version, BuiltOnceAndNeverChanged)
{
    ASM2_IVERSION* version = asm2_get_iversion();
    const std::string before = version->product_version_text();
    // rfind with position 0 matches only at the start, making this a prefix test.
    EXPECT_EQ(before.rfind(ver_get_tolvane_product_name() + " ", 0), 0u) << before;
    ver_set_full_version("9.9.9");
    ver_set_installed_patches({"1"});
    EXPECT_EQ(asm2_get_iversion(), version);
    EXPECT_EQ(version->product_version_text(), before);
    // A newly made version does pick up the changed texts, which proves that the setters took
    // effect and that the shared object really ignored them.
    EXPECT_STREQ(asm2_make_version()->product_version_text(), (ver_get_tolvane_product_name() + " 9.9.9 Patches 1").c_str());
}
