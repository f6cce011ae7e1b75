// Files written through a temporary file, flushed to the disk and renamed
// over the target, the refusal of folders where files are expected, relative paths of the
// assignments file, and the helpers of messages that quote input.
#include "assignbook/assignbook.h"
#include "common/disk_calls.h"
#include "common/scratch_files.h"
#include "common/write_faults.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "typevault/asmmdb_loader.h"
#include "streamkit/vtl_zstream.h"
#include "support/tolvane_fstream.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// The test's scratch folder, emptied.
std::string fresh_dir()
{
    const std::string dir = scratch::scratch_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A path with its folder resolved (the file itself may be gone).
std::string canonical_name(const std::string& path)
{
    return (fs::canonical(fs::path(path).parent_path()) / fs::path(path).filename()).string();
}

auto writes(const std::string& text)
{
    return [text](std::ostream& out) { return bool(out << text); };
}

// The folder of a death test: a death test's child runs the case again
// from the start (threadsafe death tests) and takes the parent's folder
// from the environment variable `variable`; the parent makes it fresh, with
// `prepare` run in it, and sets the variable.
std::string death_test_folder(const char* variable, void (*prepare)(const std::string& dir))
{
    if (const char* parent_folder = std::getenv(variable)) return parent_folder;
    const std::string dir = fresh_dir();
    prepare(dir);
    ::setenv(variable, dir.c_str(), 1);
    return dir;
}

}  // namespace

TEST(ReplacingFile, ReplacesTheTargetKeepingItsPermissionsAndLeavesNoTemporaryFile)
{
    const std::string dir = fresh_dir();
    const std::string path = scratch::write_file("out.txt", "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(fio_write_file(FIO_PATH(path), writes("new text"), &error)) << error;
    EXPECT_EQ(slurp(path), "new text");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"out.txt"});

    // A new file in an existing folder.
    ASSERT_TRUE(fio_write_file(FIO_PATH(dir + "/fresh.txt"), writes("x"), &error)) << error;
    EXPECT_EQ(slurp(dir + "/fresh.txt"), "x");
}

// While a file is written, its new bytes are read by no one the file it
// replaces keeps out: the temporary file gets no more permission than the
// previous file gives (its writer's own read and write besides), and the
// file put in place the previous file's bits.
TEST(ReplacingFile, NewBytesAreAsPrivateAsThePreviousFileWhileTheyAreWritten)
{
    fresh_dir();
    for (const unsigned previous : {0600u, 0640u, 0400u}) {
        SCOPED_TRACE(previous);
        const std::string path = scratch::write_file("private.txt", "old");
        ASSERT_EQ(chmod(path.c_str(), previous), 0);
        FIO_REPLACING_FILE file{FIO_PATH(path)};
        std::string error;
        ASSERT_TRUE(file.open(&error)) << error;
        std::ofstream(file.write_path()) << "new";
        struct stat st {};
        ASSERT_EQ(stat(file.write_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, previous & 0077);
        ASSERT_TRUE(file.commit(&error)) << error;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, previous);
        EXPECT_EQ(slurp(path), "new");
    }
}

TEST(ReplacingFile, ALinkIsFollowedAndStays)
{
    const std::string dir = fresh_dir();
    const std::string real = scratch::write_file("real.txt", "old");
    fs::create_symlink(real, dir + "/link.txt");
    std::string error;
    ASSERT_TRUE(fio_write_file(FIO_PATH(dir + "/link.txt"), writes("new"), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir + "/link.txt"));
    EXPECT_EQ(slurp(real), "new");
}

TEST(ReplacingFile, AFailedWriteLeavesThePreviousFileIntact)
{
    const std::string dir = fresh_dir();
    const std::string old(10000, 'o');
    const std::string path = scratch::write_file("keep.bin", old);
    std::string error;
    {
        // The disk fills up half way through the new file.
        write_faults::FILE_SIZE_LIMIT limit(4096);
        EXPECT_FALSE(fio_write_file(FIO_PATH(path), writes(std::string(1 << 16, 'n')), &error));
    }
    EXPECT_EQ(error, path + ": cannot be written");
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"keep.bin"});

    // The writer gives up.
    EXPECT_FALSE(fio_write_file(FIO_PATH(path), [](std::ostream& out) { return out << "part", false; }, &error));
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"keep.bin"});
}

// The standard durable replacement: the new file's bytes are flushed
// before the rename, the folder's entry after it; a link's file is
// replaced in the folder where it lies.
TEST(ReplacingFile, FlushesTheNewFileBeforeTheRenameAndTheFolderAfterIt)
{
    const std::string dir = fresh_dir();
    fs::create_directories(dir + "/real");
    const std::string real = scratch::write_file("real/file.txt", "old");
    fs::create_symlink(real, dir + "/link.txt");
    const std::string real_folder = fs::canonical(dir + "/real").string();
    for (const std::string& target : {dir + "/new.txt", real, dir + "/link.txt"}) {
        SCOPED_TRACE(target);
        disk_calls::RECORDER disk;
        std::string error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(target), writes("new"), &error)) << error;
        const std::vector<disk_calls::CALL>& calls = disk.calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].what, "fsync");
        EXPECT_FALSE(calls[0].folder);
        EXPECT_EQ(calls[1].what, "rename");
        EXPECT_EQ(canonical_name(calls[1].path), calls[0].path);  // the file synced is the one renamed
        const std::string folder = target == dir + "/new.txt" ? fs::canonical(dir).string() : real_folder;
        const std::string name = target == dir + "/new.txt" ? "new.txt" : "file.txt";
        EXPECT_EQ(canonical_name(calls[1].to), folder + "/" + name);
        EXPECT_EQ(calls[2], (disk_calls::CALL{"fsync", folder, "", true}));
        EXPECT_EQ(slurp(target), "new");
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/link.txt"));

    // A device is written in place: nothing to rename, nothing to flush.
    disk_calls::RECORDER disk;
    std::string error;
    ASSERT_TRUE(fio_write_file(FIO_PATH("/dev/null"), writes("x"), &error)) << error;
    EXPECT_TRUE(disk.calls().empty());
}

TEST(ReplacingFile, ADiskThatCannotTakeTheNewBytesLeavesThePreviousFile)
{
    const std::string dir = fresh_dir();
    const std::string path = scratch::write_file("keep.txt", "old");
    std::string error;
    {
        disk_calls::RECORDER disk;
        disk.fail_file_syncs(EIO);
        EXPECT_FALSE(fio_write_file(FIO_PATH(path), writes("new"), &error));
        EXPECT_EQ(disk.sync_count(), 1);  // no rename, no folder
        EXPECT_EQ(disk.calls().size(), 1u);
    }
    EXPECT_EQ(error, path + ": cannot be written to the disk (Input/output error)");
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"keep.txt"});

    // The folder cannot be flushed after the rename: the new file is in
    // place, and the failure is reported.
    {
        disk_calls::RECORDER disk;
        disk.fail_folder_syncs(EIO);
        EXPECT_FALSE(fio_write_file(FIO_PATH(path), writes("new"), &error));
    }
    EXPECT_EQ(error, path + ": was replaced, but its folder cannot be written to the disk (Input/output error)");
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"keep.txt"});

    // A file system that cannot flush folders at all is no failure.
    disk_calls::RECORDER disk;
    disk.fail_folder_syncs(EINVAL);
    EXPECT_TRUE(fio_write_file(FIO_PATH(path), writes("newer"), &error)) << error;
    EXPECT_EQ(slurp(path), "newer");
}

// A link to a file not made yet is followed as the system follows it: the
// file is made where it leads, and the link stays. A link into a folder
// that does not exist, or through links in a loop, is refused saying
// which, and stays.
TEST(ReplacingFile, ALinkToAFileNotMadeYetMakesItThere)
{
    const std::string dir = fresh_dir();
    fs::create_directory(dir + "/elsewhere");
    fs::create_symlink(dir + "/elsewhere/missing.txt", dir + "/absolute.txt");
    fs::create_symlink("elsewhere/relative.txt", dir + "/relative.txt");
    fs::create_symlink("loop.txt", dir + "/loop.txt");
    fs::create_symlink("round.txt", dir + "/into_loop.txt");
    fs::create_symlink("trip.txt", dir + "/round.txt");
    fs::create_symlink("round.txt", dir + "/trip.txt");
    fs::create_symlink("gone/missing.txt", dir + "/no_folder.txt");
    fs::create_symlink("elsewhere/gone/deeper/missing.txt", dir + "/no_deeper_folder.txt");
    const auto loop = [&](const std::string& link) {
        return ", and the links it leads through form a loop. Make it lead to the file (ln -sfn <path of the file> " +
               link + "), or give that path instead.";
    };
    const auto no_folder = [&](const std::string& link, const std::string& folder) {
        return ", which leads into the folder " + folder + ", and that folder does not exist. Make it (mkdir -p " +
               folder + "), or make the link lead where the file should be (ln -sfn <path of the file> " + link +
               ").";
    };
    const struct {
        std::string link;
        std::string made;     // "" when refused
        std::string refusal;  // after "<link>: is a symbolic link to "<its text>""
    } cases[] = {
        {dir + "/absolute.txt", dir + "/elsewhere/missing.txt", ""},
        {dir + "/relative.txt", dir + "/elsewhere/relative.txt", ""},
        {dir + "/loop.txt", "", loop(dir + "/loop.txt")},
        {dir + "/into_loop.txt", "", loop(dir + "/into_loop.txt")},
        {dir + "/no_folder.txt", "", no_folder(dir + "/no_folder.txt", dir + "/gone")},
        {dir + "/no_deeper_folder.txt", "", no_folder(dir + "/no_deeper_folder.txt", dir + "/elsewhere/gone/deeper")},
    };
    for (const auto& c : cases) {
        const fs::path text = fs::read_symlink(c.link);
        std::string error;
        const bool written = fio_write_file(FIO_PATH(c.link), writes("new"), &error);
        EXPECT_EQ(written, !c.made.empty()) << c.link << ": " << error;
        if (c.made.empty())
            EXPECT_EQ(error, c.link + ": is a symbolic link to \"" + text.string() + "\"" + c.refusal);
        else
            EXPECT_EQ(slurp(c.made), "new") << c.link;
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), text);
    }
    EXPECT_EQ(folder_entries(dir),
              (std::vector<std::string>{"absolute.txt", "elsewhere", "into_loop.txt", "loop.txt", "no_deeper_folder.txt",
                                        "no_folder.txt", "relative.txt", "round.txt", "trip.txt"}));
    EXPECT_EQ(folder_entries(dir + "/elsewhere"), (std::vector<std::string>{"missing.txt", "relative.txt"}));
}

TEST(ReplacingFile, TargetsThatCannotBeWrittenAreRefusedByName)
{
    const std::string dir = fresh_dir();
    const std::string file = scratch::write_file("plain", "x");
    const struct {
        std::string target;
        std::string error;
    } cases[] = {
        {dir, dir + ": is a folder, not a file"},
        {file + "/inside.txt", file + "/inside.txt: cannot be written: no file can be created in " + file},
        {dir + "/missing/out.txt", dir + "/missing/out.txt: cannot be written: no file can be created in " + dir +
                                       "/missing"},
        // A device cannot be renamed over: it is written in place, and a
        // full one fails at the flush.
        {"/dev/full", "/dev/full: cannot be written"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(fio_write_file(FIO_PATH(c.target), writes(std::string(1 << 16, 'x')), &error)) << c.target;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.target;
    }
    EXPECT_EQ(slurp(file), "x");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"plain"});
}

TEST(ReplacingFile, ANameAtTheSystemsLimitStillGetsATemporaryFile)
{
    const std::string name(250, 'n');
    const std::string path = scratch::write_file(name, "old");
    std::string error;
    ASSERT_TRUE(fio_write_file(FIO_PATH(path), writes("new"), &error)) << error;
    EXPECT_EQ(slurp(path), "new");
}

// ---------------------------------------------------------------- output sets

TEST(OutputSet, FilesWaitForTheSetsCommitAndThenAllAreInPlace)
{
    const std::string dir = fresh_dir();
    const std::string a = scratch::write_file("a.sof", "old a");
    const std::string b = scratch::write_file("b.msf", "old b");
    const std::string c = dir + "/c.log";
    std::string error;
    FIO_OUTPUT_SET outputs{FIO_PATH(a)};
    EXPECT_EQ(FIO_OUTPUT_SET::active(), &outputs);
    EXPECT_EQ(FIO_OUTPUT_SET::beside_output("x.log").fullpath(), dir + "/x.log");
    const std::vector<std::pair<std::string, std::string>> writes_of_run = {{a, "new a"}, {b, "new b"}, {c, "new c"}};
    for (const auto& [target, text] : writes_of_run)
        ASSERT_TRUE(fio_write_file(FIO_PATH(target), writes(text), &error)) << error;

    // Nothing replaced yet; the new bytes wait under temporary names.
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(slurp(b), "old b");
    EXPECT_FALSE(fs::exists(c));
    EXPECT_EQ(slurp(outputs.pending_path(FIO_PATH(b))), "new b");
    EXPECT_EQ(outputs.pending_path(FIO_PATH(dir + "/other")), "");

    ASSERT_TRUE(outputs.commit(&error)) << error;
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(slurp(b), "new b");
    EXPECT_EQ(slurp(c), "new c");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "b.msf", "c.log"}));
    // A committed set holds nothing back any more.
    EXPECT_EQ(FIO_OUTPUT_SET::active(), nullptr);
    EXPECT_FALSE(outputs.commit(&error));
}

TEST(OutputSet, ASetThatEndsWithoutCommitLeavesEveryPreviousFileAndNoNewOne)
{
    const std::string dir = fresh_dir();
    const std::string a = scratch::write_file("a.sof", "old a");
    std::string error;
    {
        FIO_OUTPUT_SET outputs{FIO_PATH(a)};
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("new a"), &error)) << error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(dir + "/b.msf"), writes("new b"), &error)) << error;
    }
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.sof"});
    EXPECT_EQ(FIO_OUTPUT_SET::active(), nullptr);
    // Outside a set a file is put in place at once.
    EXPECT_EQ(FIO_OUTPUT_SET::beside_output("x.log").text(), "x.log");
    ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("newer a"), &error)) << error;
    EXPECT_EQ(slurp(a), "newer a");
}

TEST(OutputSet, NoTwoOutputsOfARunShareAFile)
{
    const std::string dir = fresh_dir();
    const std::string a = scratch::write_file("a.sof", "old a");
    fs::create_symlink(a, dir + "/link.sof");
    std::string error;
    FIO_OUTPUT_SET outputs;
    ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("first"), &error)) << error;
    // The same file by another spelling or through a link.
    for (const std::string& again : {a, dir + "/./a.sof", dir + "/link.sof"}) {
        EXPECT_FALSE(fio_write_file(FIO_PATH(again), writes("second"), &error)) << again;
        EXPECT_EQ(error, FIO_PATH(again).fullpath() + ": is already an output of this run");
    }
    // A device is written in place, but only once per run as well.
    ASSERT_TRUE(fio_write_file(FIO_PATH("/dev/null"), writes("x"), &error)) << error;
    EXPECT_FALSE(fio_write_file(FIO_PATH("/dev/null"), writes("x"), &error));
    ASSERT_TRUE(outputs.commit(&error)) << error;
    EXPECT_EQ(slurp(a), "first");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "link.sof"}));
}

TEST(OutputSet, AFailedCommitPutsThePreviousFilesBack)
{
    const std::string dir = fresh_dir();
    const std::string a = scratch::write_file("a.sof", "old a");
    const std::string b = dir + "/b.msf";
    const std::string c = scratch::write_file("c.pmsf", "old c");
    std::string error;
    FIO_OUTPUT_SET outputs;
    for (const std::string& target : {a, b, c}) ASSERT_TRUE(fio_write_file(FIO_PATH(target), writes("new"), &error));
    // The last target turns into a folder before the set is put in place:
    // its file cannot be renamed over it.
    fs::remove(c);
    fs::create_directory(c);
    scratch::write_file("c.pmsf/inside", "x");
    EXPECT_FALSE(outputs.commit(&error));
    EXPECT_THAT(error, HasSubstr(c + ": cannot be replaced ("));
    EXPECT_THAT(error, HasSubstr("; no output of the run was put in place"));
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "c.pmsf"}));
}

TEST(OutputSet, ItsFilesReachTheDiskAsASingleFileDoes)
{
    const std::string dir = fresh_dir();
    const std::string folder = fs::canonical(dir).string();
    const std::string a = scratch::write_file("a.sof", "old a");
    const std::string b = dir + "/b.msf";
    std::string error;
    {
        FIO_OUTPUT_SET outputs;
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("new a"), &error)) << error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(b), writes("new b"), &error)) << error;
        disk_calls::RECORDER disk;
        ASSERT_TRUE(outputs.commit(&error)) << error;
        // Each file flushed, then the folder with their names, then the
        // journal of the renames under a temporary name, renamed into place
        // whole, and its name; the renames; the folder once after all.
        const std::vector<disk_calls::CALL>& calls = disk.calls();
        ASSERT_EQ(calls.size(), 9u);
        for (std::size_t i : {0u, 1u, 3u}) {
            EXPECT_EQ(calls[i].what, "fsync");
            EXPECT_FALSE(calls[i].folder);
        }
        EXPECT_THAT(calls[3].path, EndsWith(".tmp"));
        EXPECT_EQ(calls[4].what, "rename");
        EXPECT_EQ(calls[4].path, calls[3].path);
        EXPECT_EQ(calls[4].to, calls[3].path.substr(0, calls[3].path.size() - 4) + ".journal");
        for (std::size_t i : {2u, 5u, 8u}) EXPECT_EQ(calls[i], (disk_calls::CALL{"fsync", folder, "", true}));
        EXPECT_EQ(calls[6], (disk_calls::CALL{"rename", calls[0].path, folder + "/a.sof", false}));
        EXPECT_EQ(calls[7], (disk_calls::CALL{"rename", calls[1].path, folder + "/b.msf", false}));
    }
    EXPECT_EQ(slurp(a), "new a");
    {
        // New bytes that cannot reach the disk: nothing is put in place.
        FIO_OUTPUT_SET outputs;
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("newer a"), &error)) << error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(dir + "/c.log"), writes("c"), &error)) << error;
        disk_calls::RECORDER disk;
        disk.fail_file_syncs(EIO);
        EXPECT_FALSE(outputs.commit(&error));
    }
    EXPECT_EQ(error, a + ": cannot be written to the disk (Input/output error); no output of the run was put in place");
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "b.msf"}));
    {
        // The folder cannot be flushed: the files are in place, and the
        // failure is reported.
        FIO_OUTPUT_SET outputs;
        ASSERT_TRUE(fio_write_file(FIO_PATH(b), writes("newer b"), &error)) << error;
        disk_calls::RECORDER disk;
        disk.fail_folder_syncs(EIO);
        EXPECT_FALSE(outputs.commit(&error));
    }
    EXPECT_EQ(error, b + ": was replaced, but its folder cannot be written to the disk (Input/output error)");
    EXPECT_EQ(slurp(b), "newer b");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "b.msf"}));
    {
        // Two files, and their folder cannot be flushed before the journal
        // of the renames is written: nothing is put in place, and neither
        // the written files nor the previous files' second names stay.
        FIO_OUTPUT_SET outputs;
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("newest a"), &error)) << error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(b), writes("newest b"), &error)) << error;
        disk_calls::RECORDER disk;
        disk.fail_folder_syncs(EIO);
        EXPECT_FALSE(outputs.commit(&error));
    }
    EXPECT_EQ(error, "the commit journal in " + folder +
                         " cannot be written (Input/output error); no output of the run was put in place");
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(slurp(b), "newer b");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "b.msf"}));
}

TEST(OutputSet, AnInnerSetHandsItsFilesToTheEnclosingOne)
{
    const std::string dir = fresh_dir();
    const std::string a = scratch::write_file("a.sof", "old a");
    std::string error;
    FIO_OUTPUT_SET outer{FIO_PATH(a)};
    {
        FIO_OUTPUT_SET inner;
        EXPECT_EQ(FIO_OUTPUT_SET::active(), &inner);
        // Side outputs go beside the main output of the enclosing run.
        EXPECT_EQ(FIO_OUTPUT_SET::beside_output("x.log").fullpath(), dir + "/x.log");
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("new a"), &error)) << error;
        ASSERT_TRUE(inner.commit(&error)) << error;
        EXPECT_EQ(FIO_OUTPUT_SET::active(), &outer);
    }
    {
        FIO_OUTPUT_SET dropped;
        ASSERT_TRUE(fio_write_file(FIO_PATH(dir + "/b.msf"), writes("b"), &error)) << error;
        // The enclosing run already writes a.sof.
        EXPECT_FALSE(fio_write_file(FIO_PATH(a), writes("again"), &error));
    }
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(slurp(outer.pending_path(FIO_PATH(a))), "new a");
    ASSERT_TRUE(outer.commit(&error)) << error;
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.sof"});
}

TEST(OutputSetDeathTest, AProcessThatStopsOnAnInternalErrorRemovesItsTemporaryFiles)
{
    const char* const kFolder = "FW_OUTPUT_SET_STOP_FOLDER";
    const std::string dir =
        death_test_folder(kFolder, [](const std::string&) { scratch::write_file("a.sof", "old a"); });
    const std::string a = dir + "/a.sof";
    EXPECT_EXIT(
        {
            MSG_INTERNAL_ERROR::set_stop_handler(nullptr);
            FIO_OUTPUT_SET outputs;
            std::string error;
            fio_write_file(FIO_PATH(a), writes("new a"), &error);
            fio_write_file(FIO_PATH(dir + "/b.msf"), writes("b"), &error);
            // A writer that is still open.
            FIO_REPLACING_FILE open_file(FIO_PATH(dir + "/c.log"));
            open_file.open(&error);
            MSG_INTERNAL_ERROR::report("stop", "TEST", __FILE__, __LINE__);
            MSG_INTERNAL_ERROR::stop();
        },
        ::testing::ExitedWithCode(2), "stop");
    ::unsetenv(kFolder);
    EXPECT_EQ(slurp(a), "old a");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"a.sof"});
}

// ---------------------------------------------------------------- a run's diagnostics

namespace {

// A diagnostic of the active set, as a debug log is written: "first\n"
// written and flushed before it is handed to the set, "last\n" after,
// left in the stream's buffer for the set's flush (the callback) to put
// into the file.
struct DIAGNOSTIC_LOG {
    static DIAGNOSTIC_LOG* current;
    static bool flush()
    {
        if (current != nullptr) current->stream.flush();
        return current == nullptr || !current->broken;
    }
    bool broken = false;  // a write of the writer failed
    ~DIAGNOSTIC_LOG() { current = nullptr; }
    void start(const std::string& target)
    {
        file = std::make_unique<FIO_REPLACING_FILE>(FIO_PATH(target));
        std::string error;
        ASSERT_TRUE(file->open(&error)) << error;
        stream.open(file->write_path());
        stream << "first\n" << std::flush;
        ASSERT_TRUE(file->keep_as_diagnostic(&DIAGNOSTIC_LOG::flush, &error)) << error;
        stream << "last\n";
        current = this;
    }
    std::unique_ptr<FIO_REPLACING_FILE> file;
    std::ofstream stream;
};
DIAGNOSTIC_LOG* DIAGNOSTIC_LOG::current = nullptr;

// The hidden entries of a folder: temporary files of the file layer left.
std::vector<std::string> hidden_entries(const std::string& folder)
{
    std::vector<std::string> names = folder_entries(folder);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }),
                names.end());
    return names;
}

}  // namespace

// However the set ends, the run's diagnostic is put in place whole over the
// previous one, and the stream goes on writing to the file in place; the
// outputs are put in place only by a commit that succeeds.
TEST(OutputSet, ARunsDiagnosticIsPutInPlaceWholeHoweverTheSetEnds)
{
    struct END {
        const char* name;
        void (*end)(std::unique_ptr<FIO_OUTPUT_SET>& set, const std::string& dir);
        const char* a;  // what a.sof holds then
    };
    const END ends[] = {
        {"commit",
         [](std::unique_ptr<FIO_OUTPUT_SET>& set, const std::string&) {
             std::string error;
             EXPECT_TRUE(set->commit(&error)) << error;
         },
         "new a"},
        {"a commit that fails",
         [](std::unique_ptr<FIO_OUTPUT_SET>& set, const std::string& dir) {
             // b.msf turns into a folder: its file cannot be renamed over it.
             fs::remove(dir + "/b.msf");
             fs::create_directory(dir + "/b.msf");
             std::string error;
             EXPECT_FALSE(set->commit(&error));
             EXPECT_THAT(error, HasSubstr("; no output of the run was put in place"));
         },
         "old a"},
        {"discard", [](std::unique_ptr<FIO_OUTPUT_SET>& set, const std::string&) { set->discard(); }, "old a"},
        {"destruction", [](std::unique_ptr<FIO_OUTPUT_SET>& set, const std::string&) { set.reset(); }, "old a"},
    };
    for (const END& end : ends) {
        SCOPED_TRACE(end.name);
        const std::string dir = fresh_dir();
        const std::string a = scratch::write_file("a.sof", "old a");
        scratch::write_file("b.msf", "old b");
        const std::string log = scratch::write_file("run.log", "the previous run's log\n");
        DIAGNOSTIC_LOG diagnostic;
        auto set = std::make_unique<FIO_OUTPUT_SET>(FIO_PATH(a));
        std::string error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("new a"), &error)) << error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(dir + "/b.msf"), writes("new b"), &error)) << error;
        diagnostic.start(log);
        EXPECT_EQ(slurp(log), "the previous run's log\n");
        end.end(set, dir);
        EXPECT_EQ(slurp(log), "first\nlast\n");
        EXPECT_EQ(slurp(a), end.a);
        set.reset();
        EXPECT_EQ(slurp(log), "first\nlast\n");
        EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
        diagnostic.stream << "after\n" << std::flush;
        EXPECT_EQ(slurp(log), "first\nlast\nafter\n");
    }
}

// A diagnostic its writer could not write whole (a write to it failed: a
// full disk) does not replace the previous one. A commit puts the outputs
// in place and fails, saying so; a set that ends without commit says so
// on standard error.
TEST(OutputSet, ADiagnosticNotWrittenWholeLeavesThePreviousOne)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "discard");
        const std::string dir = fresh_dir();
        const std::string a = scratch::write_file("a.sof", "old a");
        const std::string log = scratch::write_file("run.log", "the previous run's log\n");
        const std::string why = log + ": cannot be written whole (a write to it failed), so the previous file stays";
        DIAGNOSTIC_LOG diagnostic;
        FIO_OUTPUT_SET set{FIO_PATH(a)};
        std::string error;
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("new a"), &error)) << error;
        diagnostic.start(log);
        diagnostic.broken = true;
        ::testing::internal::CaptureStderr();
        if (commit) {
            EXPECT_FALSE(set.commit(&error));
            EXPECT_EQ(error, why + "; the run's outputs were put in place");
        } else {
            set.discard();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  commit ? "" : "Warning: " + why + "; the run's diagnostic was not put in place\n");
        EXPECT_EQ(slurp(log), "the previous run's log\n");
        EXPECT_EQ(slurp(a), commit ? "new a" : "old a");
        EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    }
}

TEST(OutputSet, ADiagnosticsPathIsClaimedAsAnOutputsIs)
{
    const std::string dir = fresh_dir();
    const std::string a = dir + "/a.sof";
    const std::string log = dir + "/run.log";
    std::string error;
    {
        FIO_OUTPUT_SET outputs;
        DIAGNOSTIC_LOG diagnostic;
        diagnostic.start(log);
        EXPECT_FALSE(fio_write_file(FIO_PATH(log), writes("x"), &error));
        EXPECT_EQ(error, log + ": is already an output of this run");
        ASSERT_TRUE(fio_write_file(FIO_PATH(a), writes("new a"), &error)) << error;
        FIO_REPLACING_FILE second{FIO_PATH(a)};
        EXPECT_FALSE(second.open(&error));
        EXPECT_EQ(error, a + ": is already an output of this run");
        ASSERT_TRUE(outputs.commit(&error)) << error;
    }
    EXPECT_EQ(slurp(a), "new a");
    EXPECT_EQ(slurp(log), "first\nlast\n");
    // Outside a set a file is no run's diagnostic; it stays a temporary file.
    FIO_REPLACING_FILE alone{FIO_PATH(dir + "/alone.log")};
    ASSERT_TRUE(alone.open(&error)) << error;
    EXPECT_FALSE(alone.keep_as_diagnostic(nullptr, &error));
    EXPECT_EQ(error, dir + "/alone.log: is written outside a run's output set, so it is no run's diagnostic");
    alone.discard();
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"a.sof", "run.log"}));
}

TEST(OutputSet, AnInnerSetHandsItsDiagnosticToTheEnclosingOne)
{
    const std::string dir = fresh_dir();
    const std::string log = dir + "/run.log";
    DIAGNOSTIC_LOG diagnostic;
    {
        FIO_OUTPUT_SET outer;
        {
            FIO_OUTPUT_SET inner;
            diagnostic.start(log);
            std::string error;
            ASSERT_TRUE(inner.commit(&error)) << error;
        }
        // The enclosing run is still going: its diagnostic waits.
        EXPECT_FALSE(fs::exists(log));
        std::string error;
        EXPECT_FALSE(fio_write_file(FIO_PATH(log), writes("x"), &error));
    }
    EXPECT_EQ(slurp(log), "first\nlast\n");
}

// An internal error's stop puts the diagnostic in place before the
// temporary files go; the folder the run made to hold it stays.
TEST(OutputSetDeathTest, AnInternalErrorsStopPutsTheRunsDiagnosticInPlace)
{
    const char* const kFolder = "FW_DIAGNOSTIC_STOP_FOLDER";
    const std::string dir = death_test_folder(kFolder, [](const std::string&) {});
    EXPECT_EXIT(
        {
            MSG_INTERNAL_ERROR::set_stop_handler(nullptr);
            FIO_RUN_FOLDER run_folder;
            std::string error;
            run_folder.open(dir + "/new/sub", &error);
            FIO_OUTPUT_SET outputs;
            fio_write_file(FIO_PATH(dir + "/new/sub/a.sof"), writes("new a"), &error);
            DIAGNOSTIC_LOG diagnostic;
            diagnostic.start(dir + "/new/sub/run.log");
            MSG_INTERNAL_ERROR::report("stop", "TEST", __FILE__, __LINE__);
            MSG_INTERNAL_ERROR::stop();
        },
        ::testing::ExitedWithCode(2), "stop");
    ::unsetenv(kFolder);
    EXPECT_EQ(folder_entries(dir + "/new/sub"), std::vector<std::string>{"run.log"});
    EXPECT_EQ(slurp(dir + "/new/sub/run.log"), "first\nlast\n");
}

// A stop on a signal removes the diagnostic with the other temporary
// files: the previous one stays.
TEST(OutputSetDeathTest, AStopOnASignalLeavesThePreviousDiagnostic)
{
    const char* const kFolder = "FW_DIAGNOSTIC_SIGNAL_FOLDER";
    const std::string dir = death_test_folder(kFolder, [](const std::string& folder) {
        std::ofstream(folder + "/run.log") << "the previous run's log\n";
    });
    EXPECT_EXIT(
        {
            fio_guard_run("diagnostic_test");
            FIO_OUTPUT_SET outputs;
            std::string error;
            fio_write_file(FIO_PATH(dir + "/a.sof"), writes("new a"), &error);
            DIAGNOSTIC_LOG diagnostic;
            diagnostic.start(dir + "/run.log");
            ::kill(::getpid(), SIGTERM);
            for (;;) ::pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "diagnostic_test: stopped by SIGTERM; nothing was put in place");
    ::unsetenv(kFolder);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"run.log"});
    EXPECT_EQ(slurp(dir + "/run.log"), "the previous run's log\n");
}

// ---------------------------------------------------------------- a run's outputs checked first

// What a run checks of an output before it does any work: a target it
// cannot write is refused by name, and the check leaves no file behind;
// one it can write (a new file, an old file, a device) passes.
TEST(RunOutputs, TargetsARunCannotWriteAreRefusedByName)
{
    const std::string dir = fresh_dir();
    const std::string file = scratch::write_file("plain", "x");
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(dir + "/nothing", dir + "/dangling");
    fs::create_symlink(dir + "/gone/nothing", dir + "/nowhere");
    const int reading = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    const int closed = ::dup(reading);
    ASSERT_GE(closed, 0);
    ::close(closed);
    const auto not_given = [](int fd) {
        const std::string n = std::to_string(fd);
        return "/dev/fd/" + n + ": descriptor " + n + " was not open when the run began. Open it for writing as the "
               "run starts (in a shell: " + n + ">file at the end of the command).";
    };
    const struct {
        std::string target;
        std::string reason;
    } refused[] = {
        {dir, dir + ": is a folder, not a file"},
        {file + "/out.sof", file + "/out.sof: cannot be written: no file can be created in " + file + " (Not a directory)"},
        {dir + "/missing/out.sof",
         dir + "/missing/out.sof: cannot be written: no file can be created in " + dir + "/missing (No such file or "
                                                                                        "directory)"},
        {"/proc/out.sof", "/proc/out.sof: cannot be written: no file can be created in /proc"},
        {pipe, pipe + ": is a pipe that no process reads"},
        {dir + "/nowhere", dir + "/nowhere: is a symbolic link to \"" + dir + "/gone/nothing\", which leads into the "
                           "folder " + dir + "/gone, and that folder does not exist"},
        // Descriptors of this process's that it was not given: one not
        // open, one it opened for itself (closed on exec).
        {"/dev/fd/" + std::to_string(closed), not_given(closed)},
        {"/dev/fd/" + std::to_string(reading), not_given(reading)},
    };
    for (const auto& c : refused) {
        std::string reason;
        EXPECT_FALSE(fio_check_output_target(FIO_PATH(c.target), &reason)) << c.target;
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
    }
    // (A link to a file not made yet makes it where it leads.)
    for (const std::string& target : {dir + "/new.sof", file, std::string("/dev/null"), dir + "/dangling"}) {
        std::string reason;
        EXPECT_TRUE(fio_check_output_target(FIO_PATH(target), &reason)) << target << ": " << reason;
    }
    ::close(reading);
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"dangling", "nowhere", "pipe", "plain"}));
    EXPECT_EQ(slurp(file), "x");

    EXPECT_TRUE(fio_is_written_in_place(FIO_PATH("/dev/null")));
    EXPECT_TRUE(fio_is_written_in_place(FIO_PATH(pipe)));
    EXPECT_FALSE(fio_is_written_in_place(FIO_PATH(file)));
    EXPECT_FALSE(fio_is_written_in_place(FIO_PATH(dir)));
    EXPECT_FALSE(fio_is_written_in_place(FIO_PATH(dir + "/new.sof")));
}

// A run's report goes to its standard output and error: an output that is
// the same file, named or through a link, is refused (by the check, and by
// a writer of the run's set); the null device is shared harmlessly.
TEST(RunOutputs, TheReportsStreamsAreNoOutputs)
{
    const std::string dir = fresh_dir();
    const std::string report = scratch::write_file("report.txt", "");
    fs::create_symlink(report, dir + "/link.sof");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    const int redirected = ::open(report.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(redirected, 0);
    ::dup2(redirected, STDOUT_FILENO);
    ::close(redirected);
    std::string named, linked, stdout_path, by_writer;
    const bool named_ok = fio_check_output_target(FIO_PATH(report), &named);
    const bool linked_ok = fio_check_output_target(FIO_PATH(dir + "/link.sof"), &linked);
    const bool dev_ok = fio_check_output_target(FIO_PATH("/dev/stdout"), &stdout_path);
    bool writer_ok = false;
    {
        FIO_OUTPUT_SET run(FIO_PATH(dir + "/top.sof"));
        writer_ok = fio_write_file(FIO_PATH(report), writes("sof"), &by_writer);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const std::string refusal =
        ": is the process's standard output, where the run's report goes. To have the output there and the report on "
        "standard error, give /dev/fd/3 in its place and end the command with \"3>&1 >&2\", after any redirection "
        "of standard output (as in \">x.sof 3>&1 >&2\").";
    EXPECT_FALSE(named_ok);
    EXPECT_EQ(named, report + refusal);
    EXPECT_FALSE(linked_ok);
    EXPECT_EQ(linked, dir + "/link.sof" + refusal);
    EXPECT_FALSE(dev_ok);
    EXPECT_EQ(stdout_path, "/dev/stdout" + refusal);
    EXPECT_FALSE(writer_ok);
    EXPECT_EQ(by_writer, report + refusal);
    EXPECT_EQ(slurp(report), "");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"link.sof", "report.txt"}));

    // Standard error that stream too: the report is sent to a file.
    std::fflush(stderr);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_out, 0);
    ASSERT_GE(saved_err, 0);
    const int both = ::open(report.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(both, 0);
    ::dup2(both, STDOUT_FILENO);
    ::dup2(both, STDERR_FILENO);
    ::close(both);
    std::string both_reason;
    const bool both_ok = fio_check_output_target(FIO_PATH("/dev/stdout"), &both_reason);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    EXPECT_FALSE(both_ok);
    EXPECT_EQ(both_reason, "/dev/stdout: is the process's standard output and error, where the run's report goes. To "
                           "have the output there, give /dev/fd/3 in its place and end the command with \"3>&1 "
                           ">report.txt 2>&1\": the report then goes to report.txt.");
    EXPECT_EQ(slurp(report), "");
}

// A pipe is written in place, and only while a process reads it: a writer
// without a reader is refused at once instead of waiting; the run's check
// holds a writer's end open until the run's set ends, so a reader that
// stops at the end of its input sees it only after the run has written.
TEST(RunOutputs, APipeIsWrittenOnlyWhileItIsRead)
{
    const std::string dir = fresh_dir();
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(fio_write_file(FIO_PATH(pipe), writes("lost"), &error));
    EXPECT_EQ(error, pipe + ": is a pipe that no process reads");

    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char buffer[16] = {};
    {
        FIO_OUTPUT_SET run{FIO_PATH(pipe)};
        ASSERT_TRUE(fio_check_output_target(FIO_PATH(pipe), &error)) << error;
        // A writer is open: no end of input yet, only no data.
        errno = 0;
        EXPECT_EQ(::read(reader, buffer, sizeof buffer), -1);
        EXPECT_EQ(errno, EAGAIN);
        ASSERT_TRUE(fio_write_file(FIO_PATH(pipe), writes("sof bytes"), &error)) << error;
        ASSERT_TRUE(run.commit(&error)) << error;
    }
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "sof bytes");
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);  // the end: every writer is closed
    ::close(reader);
}

// A file the process holds open for writing, named by its descriptor
// (/dev/fd/<n>), is written as a pipe is: through that descriptor, where
// it stands, once the set commits, never replaced; side reports go to the
// working folder. Opened for reading only, it is no such target (the check
// refuses it).
TEST(RunOutputs, AFileGivenAsADescriptorIsWrittenThroughIt)
{
    const std::string dir = fresh_dir();
    const std::string file = dir + "/given.sof";
    const struct {
        const char* what;
        int flags;
        std::string before;
        std::string after;
    } cases[] = {
        {"emptied (3>)", O_WRONLY | O_TRUNC, "", "sof bytes"},
        {"appended to (3>>)", O_WRONLY | O_APPEND, "earlier\n", "earlier\nsof bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary) << "earlier\n";
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        // (As a shell opens it for the process: not closed on exec.)
        const int fd = ::open(file.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        const std::string target = "/dev/fd/" + std::to_string(fd);
        std::string error;
        EXPECT_TRUE(fio_is_written_in_place(FIO_PATH(target)));
        {
            FIO_OUTPUT_SET run{FIO_PATH(target)};
            EXPECT_EQ(FIO_OUTPUT_SET::beside_output("report.log").fullpath(), FIO_PATH("report.log").fullpath());
            ASSERT_TRUE(fio_check_output_target(FIO_PATH(target), &error)) << error;
            ASSERT_TRUE(fio_write_file(FIO_PATH(target), writes("sof bytes"), &error)) << error;
            // Nothing reaches the file before the commit.
            EXPECT_EQ(slurp(file), c.before);
            ASSERT_TRUE(run.commit(&error)) << error;
        }
        ::close(fd);
        EXPECT_EQ(slurp(file), c.after);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"given.sof"});
    }
    const int reading = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    EXPECT_FALSE(fio_is_written_in_place(FIO_PATH("/dev/fd/" + std::to_string(reading))));
    ::close(reading);
}

// Streamed inputs are files: a pipe (which would wait for a writer) and a
// device are refused by name before anything is opened.
TEST(InputFiles, StreamsReadOnlyFiles)
{
    const std::string dir = fresh_dir();
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string file = scratch::write_file("file", "x");
    const struct {
        std::string path;
        std::string refusal;
    } cases[] = {
        {pipe, pipe + ": is not a regular file"},
        {"/dev/zero", "/dev/zero: is not a regular file"},
        {dir, dir + ": is a folder, not a file"},
        {file, ""},
        {dir + "/missing", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fio_input_refusal(c.path), c.refusal);
        if (c.refusal.empty()) continue;
        VTL_ZIFSTREAM z(c.path.c_str(), VTL_ZSTREAM_IN, nullptr);
        EXPECT_FALSE(z.is_open()) << c.path;
        std::tolvane_ifstream in(c.path, std::ios::binary);
        EXPECT_TRUE(in.fail()) << c.path;
        std::string error;
        EXPECT_EQ(asmmdb_load_type_factory(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.refusal);
    }
}

TEST(FolderRefusal, LoadersNameAFolderGivenForAFile)
{
    const std::string dir = fresh_dir();
    EXPECT_EQ(fio_folder_refusal(dir), dir + ": is a folder, not a file");
    EXPECT_EQ(fio_folder_refusal(scratch::write_file("f", "x")), "");
    EXPECT_EQ(fio_folder_refusal(dir + "/missing"), "");

    std::string error;
    EXPECT_FALSE(cfg_load_ini_file(dir, &error));
    EXPECT_EQ(error, dir + ": is a folder, not a file");
    error.clear();
    EXPECT_FALSE(acf_load_file(dir, &error));
    EXPECT_EQ(error, dir + ": is a folder, not a file");

    // The libraries' streams do not open a folder for reading.
    VTL_ZIFSTREAM z(dir.c_str(), VTL_ZSTREAM_IN, nullptr);
    EXPECT_FALSE(z.is_open());
    std::tolvane_ifstream in(dir, std::ios::binary);
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.fail());
}

// A file read whole is a regular file within a bound: a device, a pipe
// (no writer is waited for), a folder or a larger file is refused by name
// and nothing is read; the assignments loader refuses them so too.
TEST(InputFiles, OnlyRegularFilesWithinTheBoundAreRead)
{
    const std::string dir = fresh_dir();
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string small = dir + "/small";
    std::ofstream(small) << "abc";
    const struct {
        std::string path;
        std::uint64_t bound;
        std::string reason;
    } cases[] = {
        {"/dev/zero", 1024, "/dev/zero: is not a regular file"},
        {pipe, 1024, pipe + ": is not a regular file"},
        {dir, 1024, dir + ": is a folder, not a file"},
        {small, 2, small + ": holds 3 bytes, more than the 2 read at most"},
        {dir + "/missing", 1024, ""},
    };
    for (const auto& c : cases) {
        std::string bytes = "before";
        std::string reason = "before";
        EXPECT_FALSE(fio_read_input_file(c.path, c.bound, bytes, reason)) << c.path;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(bytes, "");
    }
    std::string bytes;
    std::string reason;
    ASSERT_TRUE(fio_read_input_file(small, 3, bytes, reason)) << reason;
    EXPECT_EQ(bytes, "abc");

    for (const std::string& path : {std::string("/dev/zero"), pipe}) {
        std::string error;
        EXPECT_FALSE(acf_load_file(path, &error));
        EXPECT_EQ(error, path + ": is not a regular file");
    }
    std::string error;
    EXPECT_FALSE(acf_load_file(dir + "/missing", &error));
    EXPECT_EQ(error, dir + "/missing: cannot open assignments file (No such file or directory)");
}

TEST(Assignments, RelativeFilePathsAreTakenFromTheAssignmentsFilesFolder)
{
    const std::string dir = fresh_dir();
    fs::create_directories(dir + "/project");
    const std::string path = dir + "/project/top.assignments";
    std::ofstream(path) << "ACR_CONFIGURATION_FILE = ../acr/top.acr.xml\n1582 = ON\n";
    acf_clear_values();
    std::string error;
    ASSERT_TRUE(acf_load_file(path, &error)) << error;
    EXPECT_EQ(acf_get_value(101, ""), dir + "/acr/top.acr.xml");
    EXPECT_EQ(acf_get_value(1582, ""), "ON");  // not a path

    std::ofstream(path) << "101 = /abs/top.acr.xml\n";
    ASSERT_TRUE(acf_load_file(path, &error)) << error;
    EXPECT_EQ(acf_get_value(101, ""), "/abs/top.acr.xml");
    acf_clear_values();
}

TEST(QuotedInput, LongTextIsCappedAtACharacterBoundary)
{
    EXPECT_EQ(msg_input_excerpt("VX100"), "VX100");
    EXPECT_EQ(msg_input_excerpt(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(msg_input_excerpt(std::string(100000, 'a')), std::string(64, 'a') + "... (100000 bytes)");
    // "é" is two bytes: the cut backs up to its start.
    EXPECT_EQ(msg_input_excerpt("abc\xC3\xA9xyz", 4), "abc... (8 bytes)");
}

TEST(PostedErrors, OnlyErrorsAreCounted)
{
    msg_clear_recorded();
    MSG_W(nullptr).post();
    EXPECT_EQ(msg_posted_error_count(), 0);
    MSG_E(nullptr).post();
    MSG_E(nullptr).post();
    EXPECT_EQ(msg_posted_error_count(), 2);
    msg_clear_recorded();
    EXPECT_EQ(msg_posted_error_count(), 0);
}
