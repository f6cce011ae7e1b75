// bitforge and framewright both use the record classes. Loaded into one
// process, in either order, they must share the one copy in the records
// library: a second registration of the same schema file would abort the
// process at load. The program links neither library; it loads them as a
// host does.
#include <google/protobuf/descriptor.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct LOAD_ORDER {
    const char* name;
    std::vector<std::string> paths;
};

void PrintTo(const LOAD_ORDER& order, std::ostream* os) { *os << order.name; }

class RecordsLoad : public ::testing::TestWithParam<LOAD_ORDER> {};

TEST_P(RecordsLoad, BothLibrariesLoadAndTheSchemasAreRegisteredOnce)
{
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const auto& path : GetParam().paths) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // Kept loaded: the registered schemas live in the libraries.
        EXPECT_NE(pool->FindFileByName("programming_sequence.proto"), nullptr) << path;
    }
    for (const char* file : {"programming_sequence.proto", "acr.proto", "options.proto"}) {
        EXPECT_NE(pool->FindFileByName(file), nullptr) << file;
    }
    EXPECT_NE(pool->FindMessageTypeByName("PB.BLOCKS_PROGRAMMING_SEQUENCE.BLOCK_OFFSET"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordsLoad,
                         ::testing::Values(LOAD_ORDER{"BitforgeFirst", {BITFORGE_LIBRARY, FRAMEWRIGHT_LIBRARY}},
                                           LOAD_ORDER{"FramewrightFirst", {FRAMEWRIGHT_LIBRARY, BITFORGE_LIBRARY}}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
