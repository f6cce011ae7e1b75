// Commits a dying process leaves repairable: the journal as written before
// the first rename and read back strictly; the next run into the folder
// finishing, or undoing, what a process that ended left, and refusing a
// journal that reaches outside its folder; run folders made, locked and
// removed again.
#include "common/test_dir.h"
#include "pathworks/pathworks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry of a folder with its bytes ("" for a folder).
std::map<std::string, std::string> contents(const std::string& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        found[e.path().filename().string()] = e.is_directory() ? "" : slurp(e.path().string());
    return found;
}

auto writes(const std::string& text)
{
    return [text](std::ostream& out) { return bool(out << text); };
}

// The number of a process that has ended (a child, waited for).
long ended_process()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Runs `work` in a child process and waits for its end: what a process
// that dies part way leaves on the disk.
long in_a_process_that_dies(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The rename of the file layer, with a call that ends the process at once
// (as a kill does) or fails with EIO.
struct RENAMES {
    static inline int calls = 0;
    static inline int die_at = 0;
    static inline int fail_at = 0;
    static inline std::string journal;  // its text at the first rename
    static inline std::string folder;
    static int rename(const char* from, const char* to)
    {
        ++calls;
        if (calls == 1)
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().extension() == ".journal") journal = slurp(e.path().string());
        if (calls == die_at) ::_exit(9);
        if (calls == fail_at) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    }
    static void reset(const std::string& watched)
    {
        calls = die_at = fail_at = 0;
        journal.clear();
        folder = watched;
    }
};

// Three outputs, one new: written in an output set and committed with the
// file layer's rename replaced by RENAMES.
void commit_three(const std::string& dir)
{
    const FIO_DISK_CALLS previous = fio_set_disk_calls({nullptr, &RENAMES::rename});
    {
        FIO_OUTPUT_SET outputs;
        std::string error;
        for (const char* name : {"a.sof", "b.msf", "c.pmsf"})
            if (!fio_write_file(FIO_PATH(dir + "/" + name), writes(std::string("new ") + name), &error)) ::_exit(3);
        outputs.commit(&error);
    }
    fio_set_disk_calls(previous);
}

std::string earlier_set(const std::string& dir)
{
    fs::create_directories(dir);
    put(dir + "/a.sof", "old a.sof");
    put(dir + "/b.msf", "old b.msf");
    return dir;
}

}  // namespace

// The journal is on the disk, complete, before the first rename: each
// file's move over its target with the second name of the file it
// replaces (none for a new one), then the removal of those second names.
TEST(CommitJournal, IsWholeBeforeTheFirstRename)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    RENAMES::reset(dir);
    commit_three(dir);
    FIO_COMMIT_JOURNAL journal;
    std::string error;
    ASSERT_TRUE(fio_parse_commit_journal("journal", RENAMES::journal, journal, error)) << error;
    EXPECT_TRUE(journal.complete);
    EXPECT_FALSE(journal.undo);
    EXPECT_EQ(journal.kind, FIO_COMMIT_FILES);
    ASSERT_EQ(journal.steps.size(), 5u);
    const std::string folder = fs::canonical(dir).string();
    const std::string pid = std::to_string(::getpid());
    for (std::size_t i = 0; i < 3; ++i) {
        const FIO_COMMIT_STEP& s = journal.steps[i];
        const std::string name = std::vector<std::string>{"a.sof", "b.msf", "c.pmsf"}[i];
        EXPECT_EQ(s.kind, FIO_COMMIT_STEP::PLACE);
        EXPECT_EQ(s.to, folder + "/" + name);
        EXPECT_THAT(s.from, MatchesRegex(folder + "/\\." + name + "\\." + pid + "-[0-9]+\\.tmp"));
        EXPECT_EQ(s.had_previous, i < 2);
        if (i < 2) {
            EXPECT_THAT(s.previous, MatchesRegex(folder + "/\\." + name + "\\." + pid + "-[0-9]+\\.old"));
        }
    }
    EXPECT_EQ(journal.steps[3].kind, FIO_COMMIT_STEP::REMOVE_FILE);
    EXPECT_EQ(journal.steps[3].from, journal.steps[0].previous);
    EXPECT_EQ(journal.steps[4].from, journal.steps[1].previous);
    // The commit done, nothing but the outputs stays.
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{
                                 {"a.sof", "new a.sof"}, {"b.msf", "new b.msf"}, {"c.pmsf", "new c.pmsf"}}));
}

// A process killed at each rename of its commit: the next run into the
// folder finishes the commit and says so; a process that dies while it
// undoes a failed commit (its second rename failed): the next run undoes
// it. Either way no temporary file, second name or journal stays.
TEST(CommitJournal, TheNextRunFinishesOrUndoesWhatADeadProcessLeft)
{
    const std::map<std::string, std::string> old_set = {{"a.sof", "old a.sof"}, {"b.msf", "old b.msf"}};
    const std::map<std::string, std::string> new_set = {
        {"a.sof", "new a.sof"}, {"b.msf", "new b.msf"}, {"c.pmsf", "new c.pmsf"}};
    const struct {
        int die_at;
        int fail_at;
        std::map<std::string, std::string> result;
        std::string line;
    } cases[] = {
        {1, 0, new_set, "finished the commit of 3 files"},
        {2, 0, new_set, "finished the commit of 3 files"},
        {3, 0, new_set, "finished the commit of 3 files"},
        // The second rename fails; the undo dies at its first move back.
        {3, 2, old_set, "undid the commit of 3 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("dies at rename " + std::to_string(c.die_at));
        fs::remove_all(test_dir::path("out"));
        const std::string dir = earlier_set(test_dir::path("out"));
        RENAMES::reset(dir);
        RENAMES::die_at = c.die_at;
        RENAMES::fail_at = c.fail_at;
        const long pid = in_a_process_that_dies([&] { commit_three(dir); });
        EXPECT_NE(contents(dir), c.result);
        std::vector<std::string> done;
        std::string error;
        ASSERT_TRUE(fio_repair_folder(dir, done, error)) << error;
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], c.line + " of a run that ended (process " + std::to_string(pid) + ")");
        EXPECT_EQ(contents(dir), c.result);
    }
}

// What a process left before its commit began: its temporary files, and a
// journal it was still writing (no last line) whose steps never ran. The
// next run removes them; a live process's files stay.
TEST(CommitJournal, TemporaryFilesOfProcessesThatEndedAreRemoved)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    const std::string dead = std::to_string(ended_process());
    const std::string live = std::to_string(::getpid());
    put(dir + "/.a.sof." + dead + "-0.tmp", "new a");
    put(dir + "/.a.sof." + dead + "-1.old", "old a");
    put(dir + "/.a.sof." + dead + "-2.journal", "# fenwyx commit journal 1 files\nplace\t" + dir + "/.a.sof." + dead +
                                                    "-0.tmp\t" + dir + "/a.sof\tkept\t" + dir + "/.a.sof." + dead +
                                                    "-1.old\n");
    put(dir + "/.b.msf." + live + "-0.tmp", "this process's");
    put(dir + "/.notes.txt", "a user's hidden file");
    std::vector<std::string> done;
    std::string error;
    ASSERT_TRUE(fio_repair_folder(dir, done, error)) << error;
    EXPECT_EQ(done, (std::vector<std::string>{
                        "removed the unfinished journal of a run that ended (process " + dead + ")",
                        "removed 2 temporary files of runs that ended (process " + dead + ")"}));
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{".b.msf." + live + "-0.tmp", "this process's"},
                                                                 {".notes.txt", "a user's hidden file"},
                                                                 {"a.sof", "old a.sof"},
                                                                 {"b.msf", "old b.msf"}}));
}

// A journal that would move files it may not: one outside its own folder,
// or a file that is no temporary file of the process that wrote it. The
// repair refuses it by line and moves nothing.
TEST(CommitJournal, AJournalReachingOutsideItsFolderIsRefused)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    const std::string other = test_dir::path("other");
    fs::create_directories(other);
    put(other + "/victim", "victim");
    const std::string dead = std::to_string(ended_process());
    const std::string temp = dir + "/.a.sof." + dead + "-0.tmp";
    put(temp, "new a");
    const std::string journal = dir + "/.a.sof." + dead + "-1.journal";
    const struct {
        const char* what;
        std::string step;
        std::string error;
    } cases[] = {
        {"a target in another folder", "place\t" + temp + "\t" + other + "/victim\tnew\t",
         journal + ":2: the step moves a file that is no temporary file of process " + dead + " in " + dir},
        {"a file that is no temporary file", "place\t" + dir + "/b.msf\t" + dir + "/a.sof\tnew\t",
         journal + ":2: the step moves a file that is no temporary file of process " + dead + " in " + dir},
        {"a removal of a file of the user's", "unlink\t" + dir + "/b.msf",
         journal + ":2: the step removes a file that is no temporary file of process " + dead + " in " + dir},
        {"a step of a folder's commit", "rmtree\t" + dir, journal + ":2: a step of its kind has no place in a journal of files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(journal, "# fenwyx commit journal 1 files\n" + c.step + "\nend\nundo\n");
        const std::map<std::string, std::string> before = contents(dir);
        std::vector<std::string> done;
        std::string error;
        EXPECT_FALSE(fio_repair_folder(dir, done, error));
        EXPECT_EQ(error, "the commit of a run that ended (process " + dead + ") cannot be finished: " + c.error);
        EXPECT_EQ(contents(dir), before);
        EXPECT_EQ(slurp(other + "/victim"), "victim");
    }
}

// Journals that are not what a commit writes are refused by line; one cut
// short (a process that died while writing it) reads as not complete.
TEST(CommitJournal, IsReadStrictly)
{
    const std::string head = "# fenwyx commit journal 1 files\n";
    const struct {
        const char* what;
        std::string text;
        std::string error;  // "" when it reads
        bool complete;
    } cases[] = {
        {"empty", "", "j:1: expected \"# fenwyx commit journal 1 files\" or \"# fenwyx commit journal 1 folder\"",
         false},
        {"another header", "# journal\nend\n",
         "j:1: expected \"# fenwyx commit journal 1 files\" or \"# fenwyx commit journal 1 folder\"", false},
        {"cut in its header", "# fenwyx com", "j:1: expected \"# fenwyx commit journal 1 files\" or \"# fenwyx commit journal 1 folder\"", false},
        {"cut before its end", head + "place\t/a\t/b\tnew\t\n", "", false},
        {"cut in its end", head + "place\t/a\t/b\tnew\t\nen", "", false},
        {"whole", head + "place\t/a\t/b\tnew\t\nend\n", "", true},
        {"an unknown step", head + "copy\t/a\t/b\nend\n",
         "j:2: expected a step (place, aside, mkdir, rmdir, unlink, rmtree) or \"end\"", false},
        {"a field too few", head + "place\t/a\t/b\tnew\nend\n", "j:2: expected 4 fields after \"place\", not 3", false},
        {"a field too many", head + "unlink\t/a\t/b\nend\n", "j:2: expected 1 field after \"unlink\", not 2", false},
        {"an empty path", head + "aside\t\t/b\nend\n", "j:2: an empty path", false},
        {"an unknown escape", head + "unlink\t/a\\x\nend\n",
         "j:2: a path with a NUL or an escape other than \\\\, \\t, \\n", false},
        {"a NUL", head + std::string("unlink\t/a\0b\nend\n", 16), "j:2: a path with a NUL or an escape other than \\\\, \\t, \\n",
         false},
        {"an unknown mode", head + "place\t/a\t/b\tmaybe\t\nend\n", "j:2: expected new, kept or lost, not a mode \"maybe\"",
         false},
        {"kept without a name", head + "place\t/a\t/b\tkept\t\nend\n", "j:2: a kept previous file without its name",
         false},
        {"new with a name", head + "place\t/a\t/b\tnew\t/c\nend\n",
         "j:2: a previous file named where none was kept", false},
        {"a step after its end", head + "end\nunlink\t/a\n", "j:3: expected nothing after \"end\" but one \"undo\"",
         false},
        {"undone twice", head + "end\nundo\nundo\n", "j:4: expected nothing after \"end\" but one \"undo\"", false},
        {"a line too long", head + "unlink\t/" + std::string(k_fio_journal_line, 'a') + "\nend\n",
         "j:2: a line of more than " + std::to_string(k_fio_journal_line) + " characters", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FIO_COMMIT_JOURNAL journal;
        std::string error;
        EXPECT_EQ(fio_parse_commit_journal("j", c.text, journal, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(journal.complete, c.complete);
    }
    // Paths with the characters the format escapes read back as written.
    FIO_COMMIT_JOURNAL journal;
    std::string error;
    ASSERT_TRUE(fio_parse_commit_journal("j", head + "unlink\t/a\\tb\\nc\\\\d\nend\nundo\n", journal, error));
    ASSERT_EQ(journal.steps.size(), 1u);
    EXPECT_EQ(journal.steps[0].from, "/a\tb\nc\\d");
    EXPECT_TRUE(journal.undo);
}

// A run folder: the folders it makes go again unless the run keeps them; a
// folder that cannot be made is named with the first one that could not
// be; a second hold on a held folder is refused until the first ends.
TEST(RunFolder, MakesLocksAndRemovesWhatItMade)
{
    const std::string deep = test_dir::path("new/deep");
    {
        FIO_RUN_FOLDER folder;
        std::string error;
        ASSERT_TRUE(folder.open(deep, &error)) << error;
        EXPECT_TRUE(fs::is_directory(deep));
        FIO_RUN_FOLDER second;
        EXPECT_FALSE(second.open(deep, &error));
        EXPECT_EQ(error, "another run is writing its outputs into " + deep);
    }
    EXPECT_FALSE(fs::exists(test_dir::path("new")));
    {
        FIO_RUN_FOLDER folder;
        std::string error;
        ASSERT_TRUE(folder.open(deep, &error)) << error;
        put(deep + "/x.sof", "x");
        folder.keep();
    }
    EXPECT_EQ(slurp(deep + "/x.sof"), "x");
    {
        // Not empty: the folders a failed run made stay as far as they hold
        // something.
        FIO_RUN_FOLDER folder;
        std::string error;
        ASSERT_TRUE(folder.open(test_dir::path("other/deeper"), &error)) << error;
        put(test_dir::path("other/keep.txt"), "k");
    }
    EXPECT_FALSE(fs::exists(test_dir::path("other/deeper")));
    EXPECT_TRUE(fs::exists(test_dir::path("other/keep.txt")));

    put(test_dir::path("plain"), "p");
    FIO_RUN_FOLDER folder;
    std::string error;
    EXPECT_FALSE(folder.open(test_dir::path("plain/new/deep"), &error));
    EXPECT_EQ(error, "the folder " + test_dir::path("plain/new") + " cannot be made (" + test_dir::path("plain") +
                         " is not a folder)");
}
