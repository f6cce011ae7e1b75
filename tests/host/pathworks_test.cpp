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

TEST(Pathworks, BaseNameAndFileNameReplacement)
{
    struct CASE {
        const char* path;
        const char* base;
    };
    for (const CASE& c : {CASE{"/out/top.sof", "top"}, CASE{"/out/top", "top"}, CASE{"/out/top.u1.msf", "top.u1"},
                          CASE{"top.sof", "top"}, CASE{"/out/.hidden", ".hidden"}, CASE{"/out/", ""}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FIO_PATH(c.path).base_name(), c.base);
    }

    // A base name set is one component, whatever dots it holds, with and
    // without an extension on the path it replaces.
    for (const char* start : {"/out/top", "/out/top.sof"}) {
        SCOPED_TRACE(start);
        FIO_PATH p(start);
        p.set_base_name("top.u1.u2");
        EXPECT_EQ(p.base_name(), "top.u1.u2");
        const FIO_PATH pmsf = p.extension("pmsf");
        EXPECT_EQ(pmsf.text(), "/out/top.u1.u2.pmsf");
        EXPECT_EQ(pmsf.base_name(), "top.u1.u2");
        EXPECT_EQ(pmsf.get_extension(), "pmsf");
        EXPECT_EQ(pmsf.extension("mask", "sof").text(), "/out/top.u1.u2.mask.sof");
        EXPECT_EQ(pmsf.no_extension().text(), "/out/top.u1.u2");
        FIO_PATH again = pmsf;
        again.set_base_name("u3");
        EXPECT_EQ(again.text(), "/out/u3.pmsf");
    }
    FIO_PATH plain("/out/top.sof");
    plain.set_base_name("top.u1.u2");
    EXPECT_EQ(plain.text(), "/out/top.u1.u2.sof");

    // A name with a separator is answered as given.
    FIO_PATH odd("/out/top");
    odd.set_base_name("a/b");
    EXPECT_EQ(odd.base_name(), "a/b");
    EXPECT_EQ(odd.extension("msf").text(), "/out/a/b.msf");

    // The file name: base name and extension, read from the text again.
    FIO_PATH f("/out/top.u1.u2");
    f.set_base_name("x.y");
    f.set_filename("top.static.msf");
    EXPECT_EQ(f.text(), "/out/top.static.msf");
    EXPECT_EQ(f.base_name(), "top.static");
    EXPECT_EQ(f.get_extension(), "msf");
    FIO_PATH bare("top");
    bare.set_filename("z.sof");
    EXPECT_EQ(bare.text(), "z.sof");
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
