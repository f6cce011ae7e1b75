// The shared library registers its module tag when it is loaded and
// unregisters it when it is unloaded.
#include "heapwatch/heapwatch.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

namespace {
long fbgen_tags()
{
    auto tags = mem_registered_tags();
    return std::count(tags.begin(), tags.end(), "FBGEN");
}
}  // namespace

TEST(FramewrightLoad, RegistersFbgenWhileLoaded)
{
    EXPECT_EQ(fbgen_tags(), 0);
    void* handle = dlopen(FRAMEWRIGHT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(fbgen_tags(), 1);
    EXPECT_NE(dlsym(handle, "_ZN12FBGEN_EBLOCK16init_static_dataE16NPCF_FAMILY_TYPE"), nullptr);
    dlclose(handle);
    EXPECT_EQ(fbgen_tags(), 0);
}
