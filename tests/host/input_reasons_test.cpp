// An input file that cannot be opened is named with the system's reason, so
// that a file that is not there and one this user may not read read
// differently: the design, the knob file and the assignments file.
#include "assignbook/assignbook.h"
#include "common/other_user.h"
#include "common/test_dir.h"
#include "fitbundle/dbcm_loader.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

struct READER {
    const char* name;
    const char* cannot;  // the reader's words for a file it cannot open
    std::function<std::string(const std::string&)> read;  // the error text, "" when read
};

const READER kReaders[] = {
    {"design", "cannot open the design file",
     [](const std::string& path) {
         std::string error;
         return dbcm_load_design(path, error) ? std::string() : error;
     }},
    {"knobs", "cannot open knob file",
     [](const std::string& path) {
         std::string error;
         return cfg_load_ini_file(path, &error) ? std::string() : error;
     }},
    {"assignments", "cannot open assignments file",
     [](const std::string& path) {
         std::string error;
         return acf_load_file(path, &error) ? std::string() : error;
     }},
};

}  // namespace

TEST(InputReasons, AFileNotThereIsSaidSo)
{
    for (const READER& r : kReaders) {
        const std::string path = test_dir::path(std::string("none.") + r.name);
        EXPECT_EQ(r.read(path), path + ": " + r.cannot + " (No such file or directory)") << r.name;
    }
}

TEST(InputReasons, AFileThisUserMayNotReadIsSaidSo)
{
    if (!other_user::possible()) GTEST_SKIP() << "acting as another user takes root";
    for (const READER& r : kReaders) {
        const std::string path = test_dir::path(std::string("private.") + r.name);
        std::ofstream(path) << "\n";
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        EXPECT_EQ(other_user::run_as(other_user::k_uid, [&] { return r.read(path); }),
                  path + ": " + r.cannot + " (Permission denied)")
            << r.name;
    }
}
