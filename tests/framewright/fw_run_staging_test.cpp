// fw_run's output set on hand-made folders: a commit leaves the output
// folder holding exactly the run's outputs and the files fw_run never
// wrote; a commit that fails at any move leaves the previous set byte for
// byte; a record is read strictly and never reaches outside the folder.
#include "common/disk_calls.h"
#include "common/other_user.h"
#include "common/test_dir.h"
#include "tools/fw_run_outputs.h"
#include "tools/fw_run_staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string k_header = "# fw_run outputs 1\n";
const std::string k_header_2 = "# fw_run outputs 2\n";
// The SHA-256 of the bytes "c", "new kept" and "top" (sha256sum).
const std::string k_sha_c = "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6";
const std::string k_sha_new_kept = "05810288c7942a1bdf8066f7945cdd232e8cca48214c0cd3faa9b87f1ec45e3f";
const std::string k_sha_top = "28720365c5e7476a011e4f43ac003ee5f16247a263b9d623aa85ed311d73bf39";

void write_text(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry under `dir`, links not followed: a file as "file <bytes>",
// a folder as "folder", a link as "link <target>".
std::map<std::string, std::string> entries(const std::string& dir)
{
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).generic_string();
        if (e.is_symlink()) {
            found[name] = "link " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            found[name] = "folder";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            found[name] = "file " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    return found;
}

// A rename that fails at its `fail_at`-th call (counted from 1) as a disk
// that reports an I/O error does.
struct RENAMES {
    static inline int calls = 0;
    static inline int fail_at = 0;
    static int rename(int from_folder, const char* from, int to_folder, const char* to)
    {
        if (++calls == fail_at) {
            errno = EIO;
            return -1;
        }
        return ::renameat(from_folder, from, to_folder, to);
    }
};

// A rename that, at its first call, first swaps the folders `a` and `b`
// (one rename, as another user who may rename in their folder can), then
// renames as asked.
struct SWAPS {
    static inline int calls = 0;
    static inline std::string a;
    static inline std::string b;
    static int rename(int from_folder, const char* from, int to_folder, const char* to)
    {
        if (++calls == 1 && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return -1;
        return ::renameat(from_folder, from, to_folder, to);
    }
};

// An output folder as two runs left it: the earlier run's record and
// files, a user's files beside them (one in a folder the earlier run made,
// one in a folder of the user's).
std::string earlier_run_folder()
{
    const std::string out = test_dir::path("out");
    write_text(out + "/.fw_run.outputs", k_header +
                                             "frames/\nframes/A/\nframes/A/a.bin\nframes/B/\nframes/B/b.bin\n"
                                             "gone/\ngone/x.bin\nkept.txt\nold.txt\n");
    write_text(out + "/frames/A/a.bin", "a");
    write_text(out + "/frames/B/b.bin", "b");
    write_text(out + "/frames/B/notes.txt", "user's notes");
    write_text(out + "/gone/x.bin", "x");
    write_text(out + "/kept.txt", "old kept");
    write_text(out + "/old.txt", "old");
    write_text(out + "/mine.txt", "mine");
    write_text(out + "/golden/mine.txt", "mine too");
    return out;
}

// This run's outputs, staged: a file that replaces one, two new ones and
// an empty folder.
void stage_this_run(const FW_RUN_OUTPUTS& outputs)
{
    write_text(outputs.dir() + "/kept.txt", "new kept");
    write_text(outputs.dir() + "/top.bin", "top");
    write_text(outputs.dir() + "/frames/C/c.bin", "c");
    fs::create_directories(outputs.dir() + "/golden");
}

}  // namespace

// What the earlier run wrote and this one does not goes, with the folders
// it made once empty; the user's files and folders stay; the record names
// this run's files and the folders fw_run made (golden/ was the user's).
TEST(FwRunStaging, ACommitLeavesOnlyThisRunsOutputs)
{
    const std::string out = earlier_run_folder();
    FW_RUN_OUTPUTS outputs(&RENAMES::rename);
    RENAMES::calls = 0;
    RENAMES::fail_at = 0;
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    stage_this_run(outputs);
    ASSERT_TRUE(outputs.commit(error)) << error;
    const std::map<std::string, std::string> expected = {
        {".fw_run.outputs", "file " + k_header_2 + "frames/\nframes/C/\n" + k_sha_c + " 1 frames/C/c.bin\n" +
                                k_sha_new_kept + " 8 kept.txt\n" + k_sha_top + " 3 top.bin\n"},
        {"frames", "folder"},
        {"frames/B", "folder"},
        {"frames/B/notes.txt", "file user's notes"},
        {"frames/C", "folder"},
        {"frames/C/c.bin", "file c"},
        {"golden", "folder"},
        {"golden/mine.txt", "file mine too"},
        {"kept.txt", "file new kept"},
        {"mine.txt", "file mine"},
        {"top.bin", "file top"},
    };
    EXPECT_EQ(entries(out), expected);
    // Two files replaced and four removed are set aside, four moved in.
    EXPECT_EQ(RENAMES::calls, 10);
    EXPECT_TRUE(outputs.kept().empty());
    // No staging folder is left, in the output folder or beside it.
    EXPECT_EQ(entries(test_dir::here().string()).size(), expected.size() + 1);
}

// A run's outputs reach the disk as one set: each staged file is flushed
// as it is written, but the staging folders are flushed by the commit,
// before its journal (not file by file: once each); the output folders
// that take files are flushed after the renames.
TEST(FwRunStaging, TheStagingFoldersReachTheDiskOnceBeforeTheJournal)
{
    const std::string out = test_dir::path("out");
    fs::create_directories(out);
    FW_RUN_OUTPUTS outputs;
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    const std::string stage = fs::canonical(outputs.dir()).string();
    const auto writes = [](const char* text) { return [text](std::ostream& o) { return bool(o << text); }; };
    fs::create_directories(outputs.dir() + "/frames/C");
    disk_calls::RECORDER disk;
    for (const char* file : {"/a.bin", "/b.bin", "/frames/C/c.bin", "/frames/C/d.bin"})
        ASSERT_TRUE(fio_write_file(FIO_PATH(outputs.dir() + file), writes(file), &error)) << error;
    // Written: each file flushed and renamed to its name, no folder flushed.
    const std::vector<disk_calls::CALL> written = disk.calls();
    ASSERT_EQ(written.size(), 8u);
    for (const disk_calls::CALL& c : written) EXPECT_FALSE(c.folder) << c.path;
    ASSERT_TRUE(outputs.commit(error)) << error;
    const std::vector<disk_calls::CALL>& calls = disk.calls();
    const auto at = [&](const disk_calls::CALL& call) {
        return std::find(calls.begin() + 8, calls.end(), call) - calls.begin();
    };
    const auto synced = [&](const std::string& folder) {
        return std::count(calls.begin(), calls.end(), disk_calls::CALL{"fsync", folder, "", true});
    };
    const auto journal = std::find_if(calls.begin() + 8, calls.end(), [](const disk_calls::CALL& c) {
        return c.what == "rename" && c.to.size() > 8 && c.to.compare(c.to.size() - 8, 8, ".journal") == 0;
    });
    ASSERT_NE(journal, calls.end());
    const auto placed = [&](const std::string& file) {
        return at(disk_calls::CALL{"rename", stage + "/" + file, out + "/" + file, false});
    };
    // (The staging folder holds the journal too: flushed again as the
    // journal is put in place and as it goes.)
    for (const std::string& folder : {stage, stage + "/frames/C"})
        EXPECT_LT(at(disk_calls::CALL{"fsync", folder, "", true}), journal - calls.begin()) << folder;
    EXPECT_EQ(synced(stage + "/frames/C"), 1);
    for (const std::string file : {"a.bin", "b.bin", "frames/C/c.bin", "frames/C/d.bin"}) {
        EXPECT_GT(placed(file), journal - calls.begin()) << file;
        const std::string folder = fs::path(out + "/" + file).parent_path().string();
        EXPECT_GT(at(disk_calls::CALL{"fsync", folder, "", true}), placed(file)) << file;
    }
    EXPECT_EQ(entries(out).at("frames/C/d.bin"), "file /frames/C/d.bin");
}

// A file the record names with its size and digest, which this run does
// not write, goes only while it is as that run wrote it: a user's notes at
// its name, or the same size with other bytes, stay (kept() names them)
// and leave the record; the file that is unchanged goes.
TEST(FwRunStaging, AFileChangedSinceTheRunThatWroteItStays)
{
    const std::string out = test_dir::path("out");
    write_text(out + "/.fw_run.outputs", k_header_2 + k_sha_c + " 1 a.bin\n" + k_sha_c + " 1 b.bin\n" + k_sha_c +
                                             " 1 c.bin\n" + k_sha_top + " 3 top.bin\n");
    write_text(out + "/a.bin", "c");           // as written
    write_text(out + "/b.bin", "d");           // one byte, another one
    write_text(out + "/c.bin", "my notes\n");  // the user's notes
    write_text(out + "/top.bin", "top");
    FW_RUN_OUTPUTS outputs;
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    write_text(outputs.dir() + "/top.bin", "top");
    ASSERT_TRUE(outputs.commit(error)) << error;
    EXPECT_EQ(outputs.kept(), (std::vector<std::string>{"b.bin", "c.bin"}));
    const std::map<std::string, std::string> expected = {
        {".fw_run.outputs", "file " + k_header_2 + k_sha_top + " 3 top.bin\n"},
        {"b.bin", "file d"},
        {"c.bin", "file my notes\n"},
        {"top.bin", "file top"},
    };
    EXPECT_EQ(entries(out), expected);
}

// A move that fails, at each of the commit's ten renames in turn: the new
// files and the folders made for them go, what was set aside comes back,
// the staging folder goes.
TEST(FwRunStaging, ACommitThatFailsPartWayLeavesThePreviousSet)
{
    for (int fail_at = 1; fail_at <= 10; ++fail_at) {
        SCOPED_TRACE("rename " + std::to_string(fail_at) + " fails");
        fs::remove_all(test_dir::here());
        const std::string out = earlier_run_folder();
        const std::map<std::string, std::string> before = entries(test_dir::here().string());
        {
            FW_RUN_OUTPUTS outputs(&RENAMES::rename);
            RENAMES::calls = 0;
            RENAMES::fail_at = fail_at;
            std::string error;
            ASSERT_TRUE(outputs.open(out, error)) << error;
            stage_this_run(outputs);
            EXPECT_FALSE(outputs.commit(error));
            EXPECT_NE(error.find(": " + std::generic_category().message(EIO) +
                                 "; no output of the run was put in place"),
                      std::string::npos)
                << error;
        }
        EXPECT_EQ(entries(test_dir::here().string()), before);
    }
}

// Records that are not what fw_run writes refuse the run, naming the line,
// before a staging folder is made; the folder stays as it was.
TEST(FwRunStaging, ADamagedRecordIsRefusedByLine)
{
    const struct {
        const char* what;
        std::string text;
        std::string error;  // after "<record>"
    } cases[] = {
        {"an empty file", "", ":1: expected \"# fw_run outputs 2\" (or \"# fw_run outputs 1\")"},
        {"no header", "top.bin\n", ":1: expected \"# fw_run outputs 2\" (or \"# fw_run outputs 1\")"},
        {"a path up and out", k_header + "top.bin\n../x\n", ":3: the path ../x is not inside the output folder"},
        {"an absolute path", k_header + "/etc/passwd\n", ":2: the path /etc/passwd is not inside the output folder"},
        {"a path through ..", k_header + "frames/../../x\n",
         ":2: the path frames/../../x is not inside the output folder"},
        {"an absolute folder", k_header + "/tmp/\n", ":2: the path /tmp/ is not inside the output folder"},
        {"an empty line", k_header + "top.bin\n\n", ":3: an empty line"},
        {"a NUL", k_header + std::string("top.bin\0/../../x\n", 18), ":2: a NUL character"},
        {"a path twice", k_header + "top.bin\nframes/\ntop.bin\n", ":4: the path top.bin is listed twice"},
        {"a line longer than a path", k_header + std::string(5000, 'a') + "\n", ":2: line longer than 4224 characters"},
        {"a file without its digest", k_header_2 + "top.bin\n",
         ":2: expected \"<sha256> <size> <path>\" or \"<folder>/\""},
        {"a digest too short", k_header_2 + k_sha_top.substr(1) + " 3 top.bin\n",
         ":2: expected \"<sha256> <size> <path>\" or \"<folder>/\""},
        {"a size that is no number", k_header_2 + k_sha_top + " -3 top.bin\n",
         ":2: expected \"<sha256> <size> <path>\" or \"<folder>/\""},
        {"a digest's path up and out", k_header_2 + k_sha_top + " 3 ../top.bin\n",
         ":2: the path ../top.bin is not inside the output folder"},
        {"a path longer than a path", k_header + std::string(4100, 'a') + "\n",
         ":2: a path longer than 4096 characters"},
        {"a path 65 folders deep", k_header + [] {
             std::string deep;
             for (int i = 0; i < 65; ++i) deep += "d/";
             return deep + "f";
         }() + "\n",
         ":2: a path more than 64 folders deep, deeper than a run writes"},
    };
    const std::string out = test_dir::path("out");
    const std::string record = out + "/.fw_run.outputs";
    write_text(out + "/top.bin", "top");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(record, c.text);
        const std::map<std::string, std::string> before = entries(test_dir::here().string());
        FW_RUN_OUTPUTS outputs;
        std::string error;
        EXPECT_FALSE(outputs.open(out, error));
        EXPECT_EQ(error, record + c.error);
        EXPECT_EQ(outputs.dir(), "");
        EXPECT_EQ(entries(test_dir::here().string()), before);
    }

    fs::remove(record);
    fs::create_directory(record);
    std::string error;
    EXPECT_FALSE(FW_RUN_OUTPUTS().open(out, error));
    EXPECT_EQ(error, "the record " + record + " is a folder, not a file");
    fs::remove(record);
    {
        std::ofstream(record).close();
    }
    fs::resize_file(record, (std::uintmax_t(64) << 20) + 1);
    EXPECT_FALSE(FW_RUN_OUTPUTS().open(out, error));
    EXPECT_EQ(error, "the record " + record + " is larger than 67108864 bytes");
}

// A link in the output folder is neither written through nor replaced:
// one on the way to a path the last run wrote (which a run most likely
// writes again) is refused before anything is generated; one in the way of
// a path this run writes, before anything is moved. Neither the links nor
// what they point to outside the folder change.
TEST(FwRunStaging, ALinkInTheOutputFolderIsRefused)
{
    const std::string outside = test_dir::path("outside");
    write_text(outside + "/victim.bin", "v");
    write_text(outside + "/empty/keep", "k");
    fs::remove(outside + "/empty/keep");
    const std::string out = test_dir::path("out");
    const std::string refused = " is a symbolic link: fw_run neither writes through a link in its output folder nor "
                                "replaces one; move the link away (or write the outputs elsewhere) and run again";
    const struct {
        const char* record;  // the record's lines after its header
        std::string link;    // what the link is named, in the output folder
        std::string target;
        std::string error;
    } recorded[] = {
        {"frames/\nframes/victim.bin\n", "frames", outside, out + "/frames" + refused},
        {"linked.bin\n", "linked.bin", outside + "/victim.bin", out + "/linked.bin" + refused},
        {"empty/\n", "empty", outside + "/empty", out + "/empty" + refused},
    };
    for (const auto& c : recorded) {
        SCOPED_TRACE(c.link);
        fs::remove_all(out);
        write_text(out + "/.fw_run.outputs", k_header + c.record);
        fs::create_symlink(c.target, out + "/" + c.link);
        const std::map<std::string, std::string> before = entries(test_dir::here().string());
        FW_RUN_OUTPUTS outputs;
        std::string error;
        EXPECT_FALSE(outputs.open(out, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(entries(test_dir::here().string()), before);
    }
    // Not recorded: found when the outputs are in, before any is moved.
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_directory_symlink(outside, out + "/frames");
    const std::map<std::string, std::string> before = entries(test_dir::here().string());
    FW_RUN_OUTPUTS outputs;
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    write_text(outputs.dir() + "/frames/victim.bin", "new");
    EXPECT_FALSE(outputs.commit(error));
    EXPECT_EQ(error, out + "/frames" + refused + "; no output of the run was put in place");
    outputs.discard();
    EXPECT_EQ(entries(test_dir::here().string()), before);
}

void give_to_other(const std::string& path, uid_t uid) { EXPECT_TRUE(other_user::give(path, uid)) << path; }

// A run into `out`, which all may write into, writing top.bin alone:
// whether it opened and committed (`error` what failed).
bool run_writing_top(const std::string& out, FW_RUN_OUTPUTS& outputs, std::string& error)
{
    fs::permissions(out, fs::perms::all);
    if (!outputs.open(out, error)) return false;
    write_text(outputs.dir() + "/top.bin", "top");
    return outputs.commit(error);
}

// fw_run finishes only its own user's commits: another user's staging
// folder holding a commit refuses the run where that user's commit could
// replace this user's files (a folder any user may write into); in a
// sticky folder it is left alone, and so is another user's record (the
// run says it writes no record beside it), which elsewhere opens the run.
// A staging folder of this user's whose journal is a link is refused.
// Nothing moves.
TEST(FwRunStaging, ARunActsOnlyOnWhatItsOwnUsersRunsLeft)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::string other = other_user::named(other_user::k_uid);
    const std::string stage_name = ".fw_run.stage.90-abcdef";
    const struct {
        const char* what;
        bool sticky;
        bool record_theirs;  // else a staging folder holding "unlink mine.txt"
        bool link;           // the staging folder is this user's, its journal a link
        std::string error;   // "" when the run opens
    } cases[] = {
        {"another user's record", false, true, false, ""},
        {"another user's record in a sticky folder", true, true, false, ""},
        {"another user's commit", false, false, false,
         "/" + stage_name + ": a staging folder holding a commit journal, which belongs to another user, " + other +
             "; a run acts only on what its own user's runs left: runs of that user leave it alone as well (its "
             "mode is none a run gives it: 0700, or 0770 where the group that shares OUT may change it): once the "
             "files are as wanted, " + other + " removes it"},
        {"another user's commit in a sticky folder", true, false, false, ""},
        {"a journal that is a link", false, false, true,
         "/" + stage_name + "/.fw_run.journal: is a symbolic link, which no commit writes; remove it (with its "
             "staging folder, once the files are as you want them) and run again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test_dir::here());
        const std::string out = test_dir::path("out");
        write_text(out + "/mine.txt", "mine");
        if (c.record_theirs) {
            write_text(out + "/.fw_run.outputs", k_header + "mine.txt\n");
            give_to_other(out + "/.fw_run.outputs", other_user::k_uid);
        } else {
            const std::string journal = out + "/" + stage_name + "/.fw_run.journal";
            const std::string text = "# fenwyx commit journal 2 folder\nunlink\tmine.txt\nrmtree\t" + stage_name + "\nend\n";
            if (c.link) {
                write_text(test_dir::path("elsewhere.journal"), text);
                fs::create_directories(out + "/" + stage_name);
                fs::create_symlink(test_dir::path("elsewhere.journal"), journal);
            } else {
                write_text(journal, text);
                give_to_other(journal, other_user::k_uid);
                give_to_other(out + "/" + stage_name, other_user::k_uid);
            }
        }
        // (This user's own staging folder is a run's in a folder only its
        // user writes into: in one others may write into, a run's holds its
        // run's lock.)
        fs::permissions(out, c.link ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec
                                    : fs::perms::all | (c.sticky ? fs::perms::sticky_bit : fs::perms::none));
        const std::map<std::string, std::string> before = entries(out);
        {
            FW_RUN_OUTPUTS outputs;
            std::string error;
            EXPECT_EQ(outputs.open(out, error), c.error.empty());
            std::string want = c.error.empty() ? "" : out + c.error;
            for (std::size_t at = want.find("OUT"); at != std::string::npos; at = want.find("OUT"))
                want.replace(at, 3, out);
            EXPECT_EQ(error, want);
            EXPECT_EQ(outputs.warnings(), c.sticky && c.record_theirs
                                              ? std::vector<std::string>{out + "/.fw_run.outputs belongs to another "
                                                                         "user, " + other + ", in a sticky folder: "
                                                                         "this run takes nothing from it and writes "
                                                                         "no record of its own there"}
                                              : std::vector<std::string>{});
            outputs.discard();
        }
        EXPECT_EQ(entries(out), before);
    }
}

// A file the previous run wrote that now belongs to another user is not
// this user's run's to remove: it stays, named apart from the files that
// changed.
TEST(FwRunStaging, AnotherUsersFileStays)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::string out = test_dir::path("out");
    write_text(out + "/.fw_run.outputs", k_header_2 + k_sha_c + " 1 a.bin\n" + k_sha_top + " 3 top.bin\n");
    write_text(out + "/a.bin", "c");
    write_text(out + "/top.bin", "top");
    give_to_other(out + "/a.bin", other_user::k_uid);
    FW_RUN_OUTPUTS outputs;
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    write_text(outputs.dir() + "/top.bin", "top");
    ASSERT_TRUE(outputs.commit(error)) << error;
    EXPECT_TRUE(outputs.kept().empty());
    EXPECT_EQ(outputs.kept_of_other_users(), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(entries(out), (std::map<std::string, std::string>{
                                {".fw_run.outputs", "file " + k_header_2 + k_sha_top + " 3 top.bin\n"},
                                {"a.bin", "file c"},
                                {"top.bin", "file top"}}));
}

// Another user's record, outside a sticky folder, is taken for the files
// of its owner's that its owner could remove anyway, and where only the
// owner may have written it, that the owner may reach; never for a file of
// this user's. The run names the files it lists that stay, says whether it
// removed any it lists, and puts its own record in its place.
TEST(FwRunStaging, AnotherUsersRecordIsTakenWhereItsOwnerCouldRemoveItsFiles)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::string other = other_user::named(other_user::k_uid);
    const std::string none = "none of the files it lists";
    const std::string some = "only the files it lists that whoever may have written it could remove anyway";
    const struct {
        const char* what;
        fs::perms folder;
        fs::perms record;
        std::set<std::string> listed;  // mine.txt is this user's, theirs.txt the record owner's
        std::set<std::string> gone;
        std::string removes;  // what the warning says the run removes ("": no warning)
    } cases[] = {
        // (A record gives only files of its owner's: each run's record
        // lists its own outputs.)
        {"this user's file, in a folder anyone may write into", fs::perms::all, fs::perms(0644), {"mine.txt"}, {},
         none},
        {"this user's file, in a folder only this user writes into", fs::perms(0755), fs::perms(0644), {"mine.txt"},
         {}, none},
        {"its owner's file, in a folder only this user writes into", fs::perms(0755), fs::perms(0644),
         {"theirs.txt"}, {"theirs.txt"}, ""},
        {"its owner's file, the record open to its group's write", fs::perms(0755), fs::perms(0664), {"theirs.txt"},
         {}, none},
        {"both, in a folder only this user writes into", fs::perms(0755), fs::perms(0644),
         {"mine.txt", "theirs.txt"}, {"theirs.txt"}, some},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test_dir::here());
        const std::string out = test_dir::path("out");
        write_text(out + "/mine.txt", "mine");
        write_text(out + "/theirs.txt", "theirs");
        give_to_other(out + "/theirs.txt", other_user::k_uid);
        std::string record = k_header;
        for (const std::string& file : c.listed) record += file + "\n";
        write_text(out + "/.fw_run.outputs", record);
        give_to_other(out + "/.fw_run.outputs", other_user::k_uid);
        fs::permissions(out + "/.fw_run.outputs", c.record);
        fs::permissions(out, c.folder);
        FW_RUN_OUTPUTS outputs;
        std::string error;
        ASSERT_TRUE(outputs.open(out, error)) << error;
        write_text(outputs.dir() + "/top.bin", "top");
        ASSERT_TRUE(outputs.commit(error)) << error;
        std::string stays;
        for (const std::string file : {"mine.txt", "theirs.txt"}) {
            EXPECT_EQ(fs::exists(out + "/" + file), c.gone.count(file) == 0) << file;
            if (c.listed.count(file) != 0 && c.gone.count(file) == 0) stays += out + "/" + file;
        }
        EXPECT_EQ(outputs.warnings(),
                  c.removes.empty()
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{out + "/.fw_run.outputs is no record this user's runs wrote (it "
                                                       "belongs to another user, " + other + "): this run removes " +
                                                 c.removes + ", and these stay (remove those you do not want): " +
                                                 stays});
        struct stat st {};
        ASSERT_EQ(::stat((out + "/.fw_run.outputs").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(entries(out).at(".fw_run.outputs"), "file " + k_header_2 + k_sha_top + " 3 top.bin\n");
    }
}

// A record the run does not take as it is gives up a file, or a folder,
// only where each user who may have written it may search every folder
// from the output folder down to the one that holds it (and change that
// one); its owner's own file only where that owner may reach it. Below a
// folder of this user's that others may not search, what it lists stays,
// in either form of the record, whatever the folder that holds it lets
// others do. `sub` (of group 4242) holds `open`, which holds x and the
// empty folder `empty`: the record lists one of them.
TEST(FwRunStaging, ARecordNotTakenAsItIsGivesUpOnlyWhatItsWritersCanReach)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const gid_t group = 4242;
    const std::string k_sha_x = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
    const struct {
        const char* what;
        bool theirs;        // the record is nobody's (0644), else this user's open to its group's write (0664, 4242)
        const char* listed;  // "x", "x (first form)", "empty/", "nobody's x"
        fs::perms sub;
        fs::perms open;
        bool gone;
    } cases[] = {
        {"nobody's record, sub closed to others", true, "x", fs::perms(0700), fs::perms(0777), false},
        {"nobody's record of the first form, sub closed to others", true, "x (first form)", fs::perms(0700),
         fs::perms(0777), false},
        {"nobody's record listing a folder, sub closed to others", true, "empty/", fs::perms(0700), fs::perms(0777),
         false},
        {"nobody's record listing nobody's own x, sub closed to others", true, "nobody's x", fs::perms(0700),
         fs::perms(0777), false},
        {"nobody's record listing this user's x, sub open to others' search", true, "x", fs::perms(0711),
         fs::perms(0777), false},
        {"nobody's record listing a folder, sub open to others' search", true, "empty/", fs::perms(0711),
         fs::perms(0777), true},
        {"nobody's record listing nobody's own x, sub open to others' search", true, "nobody's x", fs::perms(0711),
         fs::perms(0755), true},
        {"a record its group may write, sub closed to the group", false, "x", fs::perms(0700), fs::perms(0770), false},
        {"a record its group may write, sub open to the group's search", false, "x", fs::perms(0710),
         fs::perms(0770), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test_dir::here());
        const std::string out = test_dir::path("out");
        const std::string listed = c.listed;
        write_text(out + "/sub/open/x", "x");
        fs::create_directories(out + "/sub/open/empty");
        fs::permissions(out + "/sub/open/x", fs::perms(0666));
        if (listed == "nobody's x") give_to_other(out + "/sub/open/x", other_user::k_uid);
        write_text(out + "/.fw_run.outputs",
                   listed == "x (first form)" ? k_header + "sub/open/x\n"
                   : listed == "empty/"       ? k_header_2 + "sub/open/empty/\n"
                                              : k_header_2 + k_sha_x + " 1 sub/open/x\n");
        if (c.theirs) {
            give_to_other(out + "/.fw_run.outputs", other_user::k_uid);
        } else {
            ASSERT_EQ(::chown((out + "/.fw_run.outputs").c_str(), ::geteuid(), group), 0);
            fs::permissions(out + "/.fw_run.outputs", fs::perms(0664));
        }
        for (const std::string folder : {"/sub", "/sub/open"})
            ASSERT_EQ(::chown((out + folder).c_str(), ::geteuid(), group), 0);
        fs::permissions(out + "/sub/open", c.open);
        fs::permissions(out + "/sub", c.sub);
        FW_RUN_OUTPUTS outputs;
        std::string error;
        ASSERT_TRUE(run_writing_top(out, outputs, error)) << error;
        EXPECT_EQ(fs::exists(out + "/sub/open/" + (listed == "empty/" ? "empty" : "x")), !c.gone);
        EXPECT_EQ(entries(out).at(".fw_run.outputs"), "file " + k_header_2 + k_sha_top + " 3 top.bin\n");
    }
}

// From a record not this user's own (another user's, or one others may
// write) a run reads no more than 256 MiB, or than the files it writes
// itself hold: a larger file it lists, of the size it gives, is kept,
// named as not read (not as changed), though its bytes are as listed. From
// this user's own record, or within the bound, such a file is compared,
// and goes.
TEST(FwRunStaging, ARecordNotItsOwnHasNoFileHashedLargerThanARunsOutputs)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::uint64_t bound = std::uint64_t(256) << 20;
    // The SHA-256 of bound + 1 zero bytes (head -c 268435457 /dev/zero | sha256sum).
    const std::string k_sha_big = "da6ce8755151acd05195db67ebce3ee0fb5f4012e71e821cc5750f3304eaf41e";
    const struct {
        const char* what;
        const char* record;    // "nobody's", "open to all", "own"
        std::uint64_t largest;  // the size of a file the run writes beside top.bin (0: none)
        bool gone;
        std::uint64_t unread;  // unread_bytes()
    } cases[] = {
        {"nobody's record listing nobody's file", "nobody's", 0, false, bound},
        {"this user's record open to all, in a folder open to all", "open to all", 0, false, bound},
        {"this user's own record", "own", 0, true, bound},
        {"nobody's record, the run writing a larger file", "nobody's", bound + 2, true, bound + 2 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test_dir::here());
        const std::string out = test_dir::path("out");
        write_text(out + "/big.bin", "");
        fs::resize_file(out + "/big.bin", bound + 1);
        write_text(out + "/.fw_run.outputs", k_header_2 + k_sha_big + " " + std::to_string(bound + 1) + " big.bin\n");
        const std::string record = c.record;
        if (record == "nobody's") {
            give_to_other(out + "/big.bin", other_user::k_uid);
            give_to_other(out + "/.fw_run.outputs", other_user::k_uid);
        } else if (record == "open to all") {
            fs::permissions(out + "/.fw_run.outputs", fs::perms(0666));
        }
        fs::permissions(out, fs::perms::all);
        FW_RUN_OUTPUTS outputs;
        std::string error;
        ASSERT_TRUE(outputs.open(out, error)) << error;
        write_text(outputs.dir() + "/top.bin", "top");
        if (c.largest != 0) {
            write_text(outputs.dir() + "/huge.bin", "");
            fs::resize_file(outputs.dir() + "/huge.bin", c.largest);
        }
        ASSERT_TRUE(outputs.commit(error)) << error;
        EXPECT_EQ(fs::exists(out + "/big.bin"), !c.gone);
        EXPECT_TRUE(outputs.kept().empty());
        EXPECT_EQ(outputs.kept_unread(), c.gone ? std::vector<std::string>{} : std::vector<std::string>{"big.bin"});
        EXPECT_EQ(outputs.unread_bytes(), c.unread);
    }
}

// From a record not this user's own, a run reads each file once however
// many names it has, and no more than 256 MiB in all (when its own outputs
// hold less): 40 names of one file of half that and a byte, all as listed,
// all go, the one file read once; a second file of that size, listed
// after them, would take the reading past the bound: it is kept, named as
// not read, though its bytes are as listed.
TEST(FwRunStaging, ARecordNotItsOwnHasEachFileHashedOnceAndNoMoreInAll)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::uint64_t bound = std::uint64_t(256) << 20;
    const std::uint64_t size = bound / 2 + 1;
    // The SHA-256 of bound / 2 + 1 zero bytes (head -c 134217729 /dev/zero | sha256sum).
    const std::string k_sha = "7ea6ce492b9f2e83db0190808df466a16da53a11f25ba786f46c26821243c687";
    const std::string out = test_dir::path("out");
    write_text(out + "/one.bin", "");
    fs::resize_file(out + "/one.bin", size);
    write_text(out + "/second.bin", "");
    fs::resize_file(out + "/second.bin", size);
    std::string record = k_header_2;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "link" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
        fs::create_hard_link(out + "/one.bin", out + "/" + name);
        names.push_back(name);
    }
    for (const std::string& name : names) record += k_sha + " " + std::to_string(size) + " " + name + "\n";
    record += k_sha + " " + std::to_string(size) + " second.bin\n";
    write_text(out + "/.fw_run.outputs", record);
    give_to_other(out + "/one.bin", other_user::k_uid);
    give_to_other(out + "/second.bin", other_user::k_uid);
    give_to_other(out + "/.fw_run.outputs", other_user::k_uid);
    FW_RUN_OUTPUTS outputs;
    std::string error;
    ASSERT_TRUE(run_writing_top(out, outputs, error)) << error;
    for (const std::string& name : names) EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(out + "/second.bin"));
    EXPECT_TRUE(outputs.kept().empty());
    EXPECT_EQ(outputs.kept_unread(), std::vector<std::string>{"second.bin"});
    EXPECT_EQ(outputs.unread_bytes(), bound);
}

// A file that a record not this user's own lists, on which another
// process holds a lease (opening it would wait for that process): kept,
// named as one this user may not read now, and the run goes ahead.
TEST(FwRunStaging, ARecordNotItsOwnListingALeasedFileKeepsIt)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::string out = test_dir::path("out");
    write_text(out + "/leased.bin", "decoy");
    // (The SHA-256 of the bytes "decoy", sha256sum.)
    write_text(out + "/.fw_run.outputs",
               k_header_2 + "bdeb9ba22af8fa73e59fe7c4d3c48ae1165617dd76c720773cdf6cbc33a91dd7 5 leased.bin\n");
    give_to_other(out + "/leased.bin", other_user::k_uid);
    give_to_other(out + "/.fw_run.outputs", other_user::k_uid);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The lease holder: ignores the notice that another opens the
        // file, and holds the lease until it is ended.
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open((out + "/leased.bin").c_str(), O_RDWR);
        const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 'n';
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    FW_RUN_OUTPUTS outputs;
    std::string error;
    const bool ran = held == 'y' && run_writing_top(out, outputs, error);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_EQ(held, 'y') << "no lease could be taken";
    ASSERT_TRUE(ran) << error;
    EXPECT_EQ(outputs.kept_unreadable(), std::vector<std::string>{"leased.bin"});
    EXPECT_TRUE(fs::exists(out + "/leased.bin"));
}

// A file of the record's that goes is moved aside only while it is the
// file the run compared: when its folder is swapped for another user's
// (a folder holding a file of that name) after the comparison, the commit
// fails and is taken back, and that other file stays.
TEST(FwRunStaging, AFileThatGoesIsMovedOnlyWhileItIsTheOneCompared)
{
    // The SHA-256 of the bytes "decoy" and "old kept" (sha256sum).
    const std::string k_sha_decoy = "bdeb9ba22af8fa73e59fe7c4d3c48ae1165617dd76c720773cdf6cbc33a91dd7";
    const std::string k_sha_old_kept = "c42f598cdd85b78488a04b7c706798c1404262aee73afeefb41ac7db4c34e7b1";
    const std::string out = test_dir::path("out");
    write_text(out + "/.fw_run.outputs",
               k_header_2 + k_sha_old_kept + " 8 kept.txt\n" + k_sha_decoy + " 5 sub/secret.txt\nsub/\n");
    write_text(out + "/kept.txt", "old kept");
    write_text(out + "/sub/secret.txt", "decoy");
    write_text(out + "/private/secret.txt", "secret");
    SWAPS::calls = 0;
    SWAPS::a = out + "/sub";
    SWAPS::b = out + "/private";
    FW_RUN_OUTPUTS outputs(&SWAPS::rename);
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    write_text(outputs.dir() + "/kept.txt", "new kept");
    EXPECT_FALSE(outputs.commit(error));
    EXPECT_NE(error.find("sub/secret.txt aside: it is no longer the file the run compared with the record"),
              std::string::npos)
        << error;
    // (The folders' names are swapped: "sub" names the private one now.)
    const auto after = entries(out);
    EXPECT_EQ(after.count("sub/secret.txt") ? after.at("sub/secret.txt") : "none", "file secret");
    EXPECT_EQ(after.count("private/secret.txt") ? after.at("private/secret.txt") : "none", "file decoy");
    EXPECT_EQ(after.count("kept.txt") ? after.at("kept.txt") : "none", "file old kept");
}

// A record of this user's that others may write, with a bad line, takes
// nothing: the run says so as a damaged record is said, naming the files
// it lists that stay, and puts its own record in its place.
TEST(FwRunStaging, ADamagedRecordOthersMayWriteIsSaid)
{
    const std::string out = test_dir::path("out");
    write_text(out + "/.fw_run.outputs", k_header + "old.txt\n\nother.txt\n");
    fs::permissions(out + "/.fw_run.outputs", fs::perms::group_write, fs::perm_options::add);
    write_text(out + "/old.txt", "old");
    write_text(out + "/other.txt", "other");
    fs::permissions(out, fs::perms(0700));
    FW_RUN_OUTPUTS outputs;
    std::string error;
    ASSERT_TRUE(outputs.open(out, error)) << error;
    write_text(outputs.dir() + "/top.bin", "top");
    ASSERT_TRUE(outputs.commit(error)) << error;
    EXPECT_EQ(outputs.warnings(),
              std::vector<std::string>{out + "/.fw_run.outputs:3: an empty line; it is no record this user's runs "
                                             "wrote (others may write it, or it has another name), so this run "
                                             "removes none of the files it lists and writes its own in its place, and "
                                             "these stay (remove those you do not want): " + out + "/old.txt, " + out +
                                       "/other.txt"});
    EXPECT_EQ(entries(out), (std::map<std::string, std::string>{
                                {".fw_run.outputs", "file " + k_header_2 + k_sha_top + " 3 top.bin\n"},
                                {"old.txt", "file old"},
                                {"other.txt", "file other"},
                                {"top.bin", "file top"}}));
}

// The soft limit of open files, lowered for a test case and put back.
class FILE_LIMIT {
public:
    // To `spare` descriptors above those open now.
    explicit FILE_LIMIT(rlim_t spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_was);
        rlim_t open = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open;
        struct rlimit lowered = m_was;
        lowered.rlim_cur = open + spare;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FILE_LIMIT() { ::setrlimit(RLIMIT_NOFILE, &m_was); }
    FILE_LIMIT(const FILE_LIMIT&) = delete;
    FILE_LIMIT& operator=(const FILE_LIMIT&) = delete;
    bool set() const { return m_set; }

private:
    struct rlimit m_was {};
    bool m_set = false;
};

// A record that lists more folders, each in a folder of its own, than the
// process may open files: the run holds a few descriptors whatever it
// walks. The folders it lists go; the files in as many folders go as well
// where the descriptors suffice, and where they do not the run fails
// naming the file it could not set aside, every previous file in place
// and no staging folder left.
TEST(FwRunStaging, ARecordOfManyFoldersTakesFewDescriptors)
{
    const struct {
        const char* what;
        bool files;       // each folder holds a file the record lists too
        rlim_t spare;     // descriptors the process may open beyond those open
        bool committed;
    } cases[] = {
        {"300 folders, each in a folder of its own", false, 40, true},
        {"300 files, each in a folder of its own, with descriptors for them all", true, 400, true},
        {"300 files, each in a folder of its own, with descriptors for a few", true, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test_dir::here());
        const std::string out = test_dir::path("out");
        std::string record = k_header_2;
        for (int i = 0; i < 300; ++i) {
            const std::string folder = "d" + std::to_string(i);
            record += folder + "/\n";
            if (c.files) {
                write_text(out + "/" + folder + "/c.bin", "c");
                record += k_sha_c + " 1 " + folder + "/c.bin\n";
            } else {
                fs::create_directories(out + "/" + folder + "/s");
                record += folder + "/s/\n";
            }
        }
        write_text(out + "/.fw_run.outputs", record);
        const std::map<std::string, std::string> before = entries(out);
        bool committed = false;
        std::string error;
        {
            FILE_LIMIT limit(c.spare);
            ASSERT_TRUE(limit.set());
            FW_RUN_OUTPUTS outputs;
            ASSERT_TRUE(outputs.open(out, error)) << error;
            write_text(outputs.dir() + "/top.bin", "top");
            committed = outputs.commit(error);
        }
        EXPECT_EQ(committed, c.committed) << error;
        if (c.committed) {
            EXPECT_EQ(entries(out), (std::map<std::string, std::string>{
                                        {".fw_run.outputs", "file " + k_header_2 + k_sha_top + " 3 top.bin\n"},
                                        {"top.bin", "file top"}}));
        } else {
            EXPECT_EQ(error.rfind("cannot move the previous " + out + "/d", 0), 0u) << error;
            const std::string tail = "/c.bin aside: Too many open files (raise the limit of open files, ulimit -n, "
                                     "then run again); no output of the run was put in place";
            EXPECT_TRUE(error.size() > tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
                << error;
            EXPECT_EQ(entries(out), before);
        }
    }
}

// A path the record lists that the run cannot look at, other than for its
// not being there (here: its user may not search a folder on its way, or
// read the file), fails the run, naming the path and what to do; nothing
// moves. Done as it says, the next run removes the file.
TEST(FwRunStaging, APathThatCannotBeLookedAtFailsTheRun)
{
    if (!other_user::possible()) GTEST_SKIP() << "running as another user takes root";
    const struct {
        const char* what;
        const char* shut;  // given mode 0200, then 0700 as the words say
        const char* error;  // after OUT
        bool at_open;
    } cases[] = {
        {"a folder on the way that its user may not search", "sub",
         "/sub/c.bin cannot be looked at (Permission denied); give this user search permission on each folder on the "
         "way to it, and read permission on it, then run again",
         true},
        {"a file its user may not read", "sub/c.bin",
         "/sub/c.bin cannot be looked at (Permission denied); give this user search permission on each folder on the "
         "way to it, and read permission on it, then run again; no output of the run was put in place",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(test_dir::here());
        const std::string out = test_dir::path("out");
        write_text(out + "/sub/c.bin", "c");
        write_text(out + "/.fw_run.outputs", k_header_2 + "sub/\n" + k_sha_c + " 1 sub/c.bin\n");
        for (const std::string path : {"", "/sub", "/sub/c.bin", "/.fw_run.outputs"})
            give_to_other(out + path, other_user::k_uid);
        fs::permissions(out + "/" + c.shut, fs::perms(0200));
        const auto run = [&] {
            return other_user::run_as(other_user::k_uid, [&] {
                FW_RUN_OUTPUTS outputs;
                std::string error;
                if (!outputs.open(out, error)) return "not opened: " + error;
                write_text(outputs.dir() + "/top.bin", "top");
                return outputs.commit(error) ? std::string("committed") : "not committed: " + error;
            });
        };
        const std::map<std::string, std::string> before = entries(out);
        EXPECT_EQ(run(), std::string(c.at_open ? "not opened: " : "not committed: ") + out + c.error);
        fs::permissions(out + "/" + c.shut, fs::perms(0700));
        EXPECT_EQ(entries(out), before);
        EXPECT_EQ(run(), "committed");
        EXPECT_EQ(entries(out), (std::map<std::string, std::string>{
                                    {".fw_run.outputs", "file " + k_header_2 + k_sha_top + " 3 top.bin\n"},
                                    {"top.bin", "file top"}}));
    }
}

// A staging folder a run left that this user cannot remove whole (a
// folder in it without write permission) is not said to be removed: the
// run is refused, naming it and the permission it takes.
TEST(FwRunStaging, AStagingFolderThatCannotBeRemovedRefusesTheRun)
{
    if (!other_user::possible()) GTEST_SKIP() << "running as another user takes root";
    const std::string out = test_dir::path("out");
    const std::string stage = out + "/.fw_run.stage.90-abcdef";
    write_text(stage + "/golden/a.img", "a");
    for (const std::string& path : {out, stage, stage + "/golden", stage + "/golden/a.img"})
        give_to_other(path, other_user::k_uid);
    fs::permissions(stage + "/golden", fs::perms::owner_read | fs::perms::owner_exec);
    const std::map<std::string, std::string> before = entries(out);
    const std::string answer = other_user::run_as(other_user::k_uid, [&] {
        FW_RUN_OUTPUTS outputs;
        std::string error;
        const bool opened = outputs.open(out, error);
        std::string told;
        for (const FIO_REPAIR& r : outputs.repairs()) told += "; told " + r.what;
        return (opened ? std::string("opened") : error) + told;
    });
    EXPECT_EQ(answer, stage + ": cannot be removed (Permission denied); a repair takes changing " + out +
                          " and what it holds: give this user that permission (or run as a user who has it), then "
                          "run again");
    EXPECT_EQ(entries(out), before);
}

// A staging folder's name is exactly what mkdtemp makes of the prefix:
// ".fw_run.stage.<pid>-" and six letters or digits. Every other name at
// the top of an output folder is a user's, and a repair leaves it.
TEST(FwRunStaging, OnlyTheNamesMkdtempMakesAreStagingFolders)
{
    const struct {
        const char* name;
        long pid;  // 0: not a staging folder
    } cases[] = {
        {".fw_run.stage.4711-Ab3dEf", 4711},
        {".fw_run.stage.1-000000", 1},
        {".fw_run.stage.42-zzzzzz", 42},
        {".fw_run.stage.123456789012345678-AAAAAA", 123456789012345678},
        {".fw_run.stage.42-mybackup", 0},
        {".fw_run.stage.42-Ab3dE", 0},
        {".fw_run.stage.42-Ab3dEf7", 0},
        {".fw_run.stage.42-", 0},
        {".fw_run.stage.42-Ab3d.f", 0},
        {".fw_run.stage.42-Ab3d-f", 0},
        {".fw_run.stage.42-Ab3dE~", 0},
        {".fw_run.stage.42-Ab3dEf/", 0},
        {".fw_run.stage.42-Ab3d\xc3\xa9", 0},
        {".fw_run.stage.-Ab3dEf", 0},
        {".fw_run.stage.042-Ab3dEf", 0},
        {".fw_run.stage.4x2-Ab3dEf", 0},
        {".fw_run.stage.1234567890123456789-Ab3dEf", 0},
        {".fw_run.stage.42Ab3dEf", 0},
        {".fw_run.stage.", 0},
        {"fw_run.stage.42-Ab3dEf", 0},
        {".fw_run.stage42-Ab3dEf", 0},
        {"x.fw_run.stage.42-Ab3dEf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long pid = -1;
        EXPECT_EQ(fw_is_staging_name(c.name, &pid), c.pid != 0);
        if (c.pid != 0) {
            EXPECT_EQ(pid, c.pid);
        }
    }
}

// The hash of an output (the manifest, the check, the report) reads a
// regular file; a pipe at the name (put there after the folder was
// listed) is refused without waiting for a writer.
TEST(FwRunOutputs, AHashReadsARegularFileAndWaitsForNoPipe)
{
    const std::string file = test_dir::path("abc");
    const std::string pipe = test_dir::path("pipe");
    {
        std::ofstream(file) << "abc";
    }
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string hex;
    std::string error;
    ASSERT_TRUE(fw_file_sha256(file, hex, error)) << error;
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(fw_file_sha256(pipe, hex, error));
    EXPECT_EQ(error, "cannot read " + pipe);
}
