#include "common/test_dir.h"
#include "pathworks/pathworks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(Pathworks, PartsOfAPath)
{
    FIO_PATH p("/db/14nm/dev1/sof_meta.pb");
    EXPECT_EQ(p.filename(), "sof_meta.pb");
    EXPECT_EQ(p.full_directory(), "/db/14nm/dev1/");
    EXPECT_EQ(p.get_extension(), "pb");
    EXPECT_EQ(p.no_extension().text(), "/db/14nm/dev1/sof_meta");
    EXPECT_EQ(p.extension("msf").text(), "/db/14nm/dev1/sof_meta.msf");
    EXPECT_EQ(FIO_PATH("/out/top").extension("asm_debug_regions", "log").text(), "/out/top.asm_debug_regions.log");
    EXPECT_EQ(FIO_PATH("/out/.hidden").get_extension(), "");
    EXPECT_EQ(FIO_PATH("/out", "top.sof").text(), "/out/top.sof");
    EXPECT_EQ(FIO_PATH("/out/", "top.sof").text(), "/out/top.sof");
}

TEST(Pathworks, FullPathsAreAbsoluteAndNormalised)
{
    std::string cwd = fs::current_path().string();
    EXPECT_EQ(fio_get_unc_full_path("a/./b/../c.txt"), cwd + "/a/c.txt");
    EXPECT_EQ(fio_get_unc_full_path("/x//y/"), "/x/y");
    EXPECT_EQ(FIO_PATH().fullpath(), cwd);
    EXPECT_EQ(FIO_PATH("rel/f.txt").full_directory(), cwd + "/rel/");
    EXPECT_TRUE(FIO_PATH("a/../f.txt") == FIO_PATH(cwd + "/f.txt"));
}

TEST(Pathworks, ExistsAnswersForRegularFilesOnly)
{
    const fs::path dir = test_dir::here() / "pw_dir";
    fs::create_directories(dir);
    { std::ofstream(dir / "file.txt") << "x"; }
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH((dir / "file.txt").string())));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.string())));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH()));  // the working directory is no file
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH((dir / "missing.txt").string())));
}

TEST(Pathworks, MkdirSucceedsWhenTheDirectoryExists)
{
    const std::string root = (test_dir::here() / "pw_new").string();
    EXPECT_TRUE(FIO_FILE_SYSTEM::mkdir(FIO_PATH(root + "/a/b")));
    EXPECT_TRUE(FIO_FILE_SYSTEM::is_directory(FIO_PATH(root + "/a/b")));
    EXPECT_TRUE(FIO_FILE_SYSTEM::mkdir(FIO_PATH(root + "/a/b")));
    { std::ofstream(root + "/plain") << "x"; }
    EXPECT_FALSE(FIO_FILE_SYSTEM::mkdir(FIO_PATH(root + "/plain")));  // a file is in the way
}
