#include "common/other_user.h"
#include "common/test_dir.h"
#include "pathworks/pathworks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(Pathworks, NamesOthersChoseAreShownWithTheirControlCharactersWrittenOut)
{
    EXPECT_EQ(fio_shown("/out/x.sof"), "/out/x.sof");
    EXPECT_EQ(fio_shown("a\nfw_run: done"), "a\\nfw_run: done");
    EXPECT_EQ(fio_shown("a\tb\x1b[2K\x7f"), "a\\tb\\x1b[2K\\x7f");
    EXPECT_EQ(fio_shown("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 stays as it is
    EXPECT_EQ(fio_shown("\xe2\x82\xac\xf0\x9f\x99\x82"), "\xe2\x82\xac\xf0\x9f\x99\x82");  // so do 3 and 4 bytes
    // ...but for what reorders or breaks a line or commands a terminal:
    // U+202E, U+2028, U+2029, U+2067, U+200F, U+061C, U+009B (CSI)...
    EXPECT_EQ(fio_shown("a\xe2\x80\xaetxt.exe"), "a\\u202etxt.exe");
    EXPECT_EQ(fio_shown("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c"), "a\\u2028b\\u2029c");
    EXPECT_EQ(fio_shown("\xe2\x81\xa7\xe2\x80\x8f\xd8\x9c\xc2\x9b" "2J"), "\\u2067\\u200f\\u061c\\u009b2J");
    // ...and bytes of no UTF-8 character: a lone C1 byte, a cut sequence,
    // an overlong form, a surrogate.
    EXPECT_EQ(fio_shown("\x9b" "2J"), "\\x9b2J");
    EXPECT_EQ(fio_shown("x\xe2\x80"), "x\\xe2\\x80");
    EXPECT_EQ(fio_shown("\xc0\xaf"), "\\xc0\\xaf");
    EXPECT_EQ(fio_shown("\xed\xa0\x80"), "\\xed\\xa0\\x80");
}

namespace {

// `path` with the mode `mode`, the group `group` and, unless empty, the
// access list `acl` (in the form of getfacl, entries apart by commas).
void set_access(const std::string& path, mode_t mode, gid_t group, const std::string& acl = {})
{
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (acl.empty()) return;
    acl_t list = ::acl_from_text(acl.c_str());
    ASSERT_NE(list, nullptr) << acl;
    ASSERT_EQ(::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, list), 0) << acl << ": " << std::strerror(errno);
    ::acl_free(list);
}

// The descriptor of `path`, as the walks open folders (O_PATH).
struct OPENED {
    int fd;
    struct stat st {};
    explicit OPENED(const std::string& path) : fd(::open(path.c_str(), O_PATH | O_CLOEXEC)) { ::fstat(fd, &st); }
    ~OPENED() { ::close(fd); }
};

}  // namespace

// Whether all who besides its user may write a file (mode `file`, group
// `file_group`, access list `file_acl`) may as well change what a folder
// (`folder`, `folder_group`, `folder_acl`) holds: by the entries the kernel
// reads for them, whatever groups their processes carry.
TEST(Pathworks, WritersOfAFileMayChangeTheFolderAnyway)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to a group this process is not in takes root";
    const gid_t team = 4242;
    struct CASE {
        mode_t file;
        gid_t file_group;
        const char* file_acl;
        mode_t folder;
        gid_t folder_group;
        const char* folder_acl;
        bool anyway;
    };
    const CASE cases[] = {
        {0644, 10, "", 0755, 10, "", true},    // only its user writes it
        {0664, 10, "", 0775, 10, "", true},    // its group may change the folder
        {0664, 10, "", 02775, 10, "", true},   // set-group-ID alike
        {0664, 10, "", 01775, 10, "", false},  // sticky: they may not rename what is the user's
        {0664, 10, "", 0775, 11, "", false},   // another group's folder
        {0664, 10, "", 0755, 10, "", false},   // the group may not change the folder
        {0664, 10, "", 0765, 10, "", false},   // nor without going into it
        {0664, 10, "", 0777, 11, "", true},    // anyone may change the folder
        {0666, 10, "", 0775, 10, "", false},   // anyone may write it, the group alone change the folder
        {0666, 10, "", 0777, 10, "", true},
        // Others may change the folder, its group may not: the group's
        // members are held to the group's bits.
        {0664, team, "", 02757, team, "", false},
        // An access list that keeps the group out, or lets it in.
        {0664, team, "", 0777, 0, "u::rwx,g::rwx,g:4242:r-x,m::rwx,o::rwx", false},
        {0664, team, "", 0770, 0, "u::rwx,g::rwx,g:4242:rwx,m::rwx,o::---", true},
        {0664, team, "", 0770, 0, "u::rwx,g::rwx,g:4242:rwx,m::r-x,o::---", false},  // the mask
        // A named user may write it: judged alone, as one of no group the
        // database lists (nobody), whom every group's entry must let in.
        {0640, 10, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", 0770, 10, "", false},
        {0640, 10, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", 0770, 10, "u::rwx,u:65534:rwx,g::rwx,m::rwx,o::---",
         true},
        {0640, 10, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", 0777, 10, "", true},
        // Nor does a named user's entry without write make a writer.
        {0640, 10, "u::rw-,u:65534:r--,g::r--,m::rw-,o::---", 0755, 10, "", true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + " " + c.file_acl + " in " + std::to_string(c.folder) + " " + c.folder_acl);
        const std::string folder = test_dir::path("folder");
        fs::create_directories(folder);
        std::ofstream(folder + "/journal") << "j";
        set_access(folder + "/journal", c.file, c.file_group, c.file_acl);
        set_access(folder, c.folder, c.folder_group, c.folder_acl);
        {
            const int file = ::open((folder + "/journal").c_str(), O_RDONLY | O_CLOEXEC);
            const OPENED held(folder);
            EXPECT_EQ(fio_writers_may_anyway(file, held.fd), c.anyway);
            ::close(file);
        }
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }
}

// A user is judged by the groups the user database lists it in, and,
// where its processes may carry others (any user's but this process's),
// by every group's entry and the others' bits as well: nobody (uid 65534,
// of group nogroup) in a folder of group 4242, which the database does
// not list it in; uid 65533, which the database does not know.
TEST(Pathworks, AUserIsJudgedByEveryGroupItsProcessesMayCarry)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to a group this process is not in takes root";
    const gid_t nogroup = 65534;
    const struct {
        const char* what;
        uid_t user;
        mode_t folder;
        gid_t group;
        const char* acl;
        bool may;
    } cases[] = {
        {"others may change it, the group may not", 65534, 02757, 4242, "", false},
        {"others and the group may", 65534, 02777, 4242, "", true},
        {"the group may, others may not", 65534, 02775, 4242, "", false},
        {"its own group may, others may not", 65534, 0775, nogroup, "", true},
        {"its own group may not, others may", 65534, 0757, nogroup, "", false},
        {"a user the database does not know, others may change it, the group may not", 65533, 02757, 4242, "", false},
        {"a user the database does not know, all may", 65533, 02777, 4242, "", true},
        {"its entry lets it", 65534, 0770, 4242, "u::rwx,u:65534:rwx,g::rwx,m::rwx,o::---", true},
        {"its entry lets it, but not the mask", 65534, 0770, 4242, "u::rwx,u:65534:rwx,g::rwx,m::r-x,o::---", false},
        {"others may, a named group may not", 65534, 0777, 0, "u::rwx,g::rwx,g:4242:r-x,m::rwx,o::rwx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = test_dir::path("folder");
        fs::create_directories(folder);
        set_access(folder, c.folder, c.group, c.acl);
        {
            const OPENED held(folder);
            EXPECT_EQ(fio_user_may(c.user, held.fd, held.st, 03), c.may);
            // Root may all.
            EXPECT_TRUE(fio_user_may(0, held.fd, held.st, 03));
        }
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }
}

// Whom the folder that holds a file keeps out cannot write it.
TEST(Pathworks, AFileIsWritableOnlyByThoseItsFolderLetsIn)
{
    struct stat journal {};
    struct stat staging {};
    journal.st_mode = S_IFREG | 0662;
    journal.st_gid = 10;
    staging.st_mode = S_IFDIR | 0720;  // (chmod -R g+w of a 0700 folder)
    staging.st_gid = 10;
    EXPECT_EQ(fio_writable_through(journal, staging).st_mode & 0777, 0640u);
    staging.st_mode = S_IFDIR | 0771;
    EXPECT_EQ(fio_writable_through(journal, staging).st_mode & 0777, 0662u);
    staging.st_mode = S_IFDIR | 0701;  // its group kept out, the rest let in
    EXPECT_EQ(fio_writable_through(journal, staging).st_mode & 0777, 0642u);
    staging.st_gid = 11;  // (the group's members may be others to the folder)
    EXPECT_EQ(fio_writable_through(journal, staging).st_mode & 0777, 0662u);
}

// One object, whatever names or descriptors reach it: a second name of a
// file is that file, a copy with the same bytes is another.
TEST(Pathworks, SameObjectByDeviceAndInode)
{
    const fs::path dir = test_dir::here();
    { std::ofstream(dir / "file") << "x"; }
    { std::ofstream(dir / "copy") << "x"; }
    fs::create_hard_link(dir / "file", dir / "second");
    struct stat file {};
    struct stat second {};
    struct stat copy {};
    ASSERT_EQ(::stat((dir / "file").c_str(), &file), 0);
    ASSERT_EQ(::stat((dir / "second").c_str(), &second), 0);
    ASSERT_EQ(::stat((dir / "copy").c_str(), &copy), 0);
    EXPECT_TRUE(fio_same_object(file, second));
    EXPECT_FALSE(fio_same_object(file, copy));

    const int a = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open((dir / "second").c_str(), O_RDONLY | O_CLOEXEC);
    const int c = ::open((dir / "copy").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(fio_same_object(a, b));
    EXPECT_FALSE(fio_same_object(a, c));
    ::close(c);
    EXPECT_FALSE(fio_same_object(a, c));  // a closed descriptor is no object
    ::close(b);
    ::close(a);
}
