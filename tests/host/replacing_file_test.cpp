// Files written through a temporary file, flushed to the disk and renamed
// over the target, the refusal of folders where files are expected, relative paths of the
// assignments file, and the helpers of messages that quote input.
#include "assignbook/assignbook.h"
#include "common/disk_calls.h"
#include "common/scratch_files.h"
#include "common/write_faults.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "streamkit/vtl_zstream.h"
#include "support/tolvane_fstream.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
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

TEST(ReplacingFile, ALinkToNoFileIsRefusedAndStays)
{
    const std::string dir = fresh_dir();
    const std::string link = dir + "/dangling.txt";
    fs::create_symlink(dir + "/missing.txt", link);
    fs::create_symlink("loop.txt", dir + "/loop.txt");
    for (const std::string& target : {link, dir + "/loop.txt"}) {
        std::string error;
        EXPECT_FALSE(fio_write_file(FIO_PATH(target), writes("new"), &error)) << target;
        EXPECT_THAT(error, HasSubstr(target + ": is a symbolic link to \""));
        EXPECT_THAT(error, HasSubstr("\", which names no file"));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), dir + "/missing.txt");
    EXPECT_FALSE(fs::exists(dir + "/missing.txt"));
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"dangling.txt", "loop.txt"}));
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
    EXPECT_EQ(error, dir + "/missing: cannot open assignments file");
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
