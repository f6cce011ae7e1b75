// Commits a dying process leaves repairable: the journal as written before
// the first rename (whole, its paths relative to its folder) and read back
// strictly; the next run that holds the folder finishing, undoing or
// dropping what a process left, whatever process number its files carry,
// in a folder that moved, and over every folder of a commit; a journal
// that reaches outside its folder refused; folders held by another run
// left alone; run folders made, locked and removed again.
#include "common/other_user.h"
#include "common/test_dir.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

using CONTENTS = std::map<std::string, std::string>;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry of a folder with its bytes ("" for a folder).
CONTENTS contents(const std::string& folder)
{
    CONTENTS found;
    for (const auto& e : fs::directory_iterator(folder))
        found[e.path().filename().string()] = e.is_directory() ? "" : slurp(e.path().string());
    return found;
}

// Puts a folder's entries back as `saved` holds them (files only).
void restore(const std::string& folder, const CONTENTS& saved)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : saved) put(folder + "/" + name, bytes);
}

auto writes(const std::string& text)
{
    return [text](std::ostream& out) { return bool(out << text); };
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
// (as a kill does) or fails with EIO. Call 1 puts the (first) journal in
// place; the commit's own renames follow.
struct RENAMES {
    static inline int calls = 0;
    static inline int die_at = 0;
    static inline int fail_at = 0;
    static inline std::string journal;  // its text at the first rename after it was put in place
    static inline std::string folder;
    static int rename(int from_folder, const char* from, int to_folder, const char* to)
    {
        ++calls;
        if (journal.empty())
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().extension() == ".journal") journal = slurp(e.path().string());
        if (calls == die_at) ::_exit(9);
        if (calls == fail_at) {
            errno = EIO;
            return -1;
        }
        return ::renameat(from_folder, from, to_folder, to);
    }
    static void reset(const std::string& watched)
    {
        calls = die_at = fail_at = 0;
        journal.clear();
        folder = watched;
    }
};

// Outputs written in an output set and committed with the file layer's
// rename replaced by RENAMES: full paths and their texts.
void commit_set(const std::vector<std::string>& paths)
{
    const FIO_DISK_CALLS previous = fio_set_disk_calls({nullptr, &RENAMES::rename});
    {
        FIO_OUTPUT_SET outputs;
        std::string error;
        for (const std::string& path : paths)
            if (!fio_write_file(FIO_PATH(path), writes("new " + fs::path(path).filename().string()), &error))
                ::_exit(3);
        outputs.commit(&error);
    }
    fio_set_disk_calls(previous);
}

void commit_three(const std::string& dir) { commit_set({dir + "/a.sof", dir + "/b.msf", dir + "/c.pmsf"}); }

std::string earlier_set(const std::string& dir)
{
    fs::create_directories(dir);
    put(dir + "/a.sof", "old a.sof");
    put(dir + "/b.msf", "old b.msf");
    return dir;
}

const CONTENTS k_old_set = {{"a.sof", "old a.sof"}, {"b.msf", "old b.msf"}};
const CONTENTS k_new_set = {{"a.sof", "new a.sof"}, {"b.msf", "new b.msf"}, {"c.pmsf", "new c.pmsf"}};

std::vector<std::string> repair(const std::string& dir)
{
    std::vector<std::string> done;
    std::string error;
    EXPECT_TRUE(fio_repair_folder(dir, done, error)) << error;
    return done;
}

// The journal in `dir` (its name, "" when none).
std::string journal_in(const std::string& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".journal") return e.path().filename().string();
    return {};
}

// Renames what a process left in `dir` so its files carry the process
// number `pid`, in their names and in the journal's text.
void carry_pid(const std::string& dir, long dead, long pid)
{
    const std::regex number("\\.~" + std::to_string(dead) + "-");
    const std::string other = ".~" + std::to_string(pid) + "-";
    for (const auto& [name, bytes] : contents(dir)) {
        const std::string renamed = std::regex_replace(name, number, other);
        if (renamed == name) continue;
        fs::remove(dir + "/" + name);
        put(dir + "/" + renamed, std::regex_replace(bytes, number, other));
    }
}

// A folder's commit of four outputs over three previous ones (a, b and
// record set aside, then a, b, c and record placed), and its staging in
// `root`.
const std::vector<FIO_COMMIT_STEP> k_four_outputs = {
    {FIO_COMMIT_STEP::ASIDE, "a", "stage/aside/0", false, {}},
    {FIO_COMMIT_STEP::ASIDE, "b", "stage/aside/1", false, {}},
    {FIO_COMMIT_STEP::ASIDE, "record", "stage/aside/2", false, {}},
    {FIO_COMMIT_STEP::PLACE, "stage/a", "a", false, {}},
    {FIO_COMMIT_STEP::PLACE, "stage/b", "b", false, {}},
    {FIO_COMMIT_STEP::PLACE, "stage/c", "c", false, {}},
    {FIO_COMMIT_STEP::PLACE, "stage/record", "record", false, {}},
    {FIO_COMMIT_STEP::REMOVE_TREE, "stage", {}, false, {}},
};
void stage_four_outputs(const std::string& root)
{
    restore(root, {{"a", "old a"}, {"b", "old b"}, {"record", "old record"}});
    fs::create_directories(root + "/stage/aside");
    for (const char* name : {"a", "b", "c", "record"}) put(root + "/stage/" + name, std::string("new ") + name);
}

// Another process holding a folder as another run does: `take` runs in a
// child process, answering whether it holds the folder, and the child
// keeps what it took until the object ends.
class OTHER_PROCESS {
public:
    explicit OTHER_PROCESS(const std::function<bool()>& take)
    {
        if (::pipe(m_ready) != 0 || ::pipe(m_go) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            char c = take() ? 'y' : 'n';
            (void)!::write(m_ready[1], &c, 1);
            (void)!::read(m_go[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        m_holds = m_child > 0 && ::read(m_ready[0], &c, 1) == 1 && c == 'y';
    }
    ~OTHER_PROCESS()
    {
        if (m_go[1] >= 0) (void)!::write(m_go[1], "x", 1);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
        for (const int fd : {m_ready[0], m_ready[1], m_go[0], m_go[1]})
            if (fd >= 0) ::close(fd);
    }
    OTHER_PROCESS(const OTHER_PROCESS&) = delete;
    OTHER_PROCESS& operator=(const OTHER_PROCESS&) = delete;
    bool holds() const { return m_holds; }

private:
    int m_ready[2] = {-1, -1};
    int m_go[2] = {-1, -1};
    pid_t m_child = -1;
    bool m_holds = false;
};

// The lock of `folder` as a run takes it (exclusive, without waiting),
// kept while the process lives.
bool lock_of(const std::string& folder, int how = LOCK_EX)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, how | LOCK_NB) == 0;
}

// The folder held as a run of this user's holds it: a lock file of its own
// there, which only its user can open, locked, then the folder's lock.
bool hold_as_run(const std::string& folder, int how = LOCK_EX)
{
    const std::string lock = folder + "/.run.~" + std::to_string(::getpid()) + "-0.lock";
    const int own = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return own >= 0 && ::flock(own, LOCK_EX | LOCK_NB) == 0 && lock_of(folder, how);
}

// The file layer's folder lock (fio_set_disk_calls) with `act` run before
// an exclusive lock while the object lives: before the first only, or
// before each (`every`). It is what another process does in the instant
// between a run's opening of a folder and its lock.
class BEFORE_A_LOCK {
public:
    BEFORE_A_LOCK(std::function<void()> act, bool every)
    {
        s_act = std::move(act);
        s_every = every;
        m_previous = fio_set_disk_calls({nullptr, nullptr, &BEFORE_A_LOCK::flock});
    }
    ~BEFORE_A_LOCK()
    {
        fio_set_disk_calls(m_previous);
        s_act = nullptr;
    }
    BEFORE_A_LOCK(const BEFORE_A_LOCK&) = delete;
    BEFORE_A_LOCK& operator=(const BEFORE_A_LOCK&) = delete;

private:
    static int flock(int fd, int operation)
    {
        if ((operation & LOCK_EX) != 0 && s_act) {
            const std::function<void()> act = s_every ? s_act : std::exchange(s_act, nullptr);
            act();
        }
        return ::flock(fd, operation);
    }
    static inline std::function<void()> s_act;
    static inline bool s_every = false;
    FIO_DISK_CALLS m_previous;
};

// Gives every entry of `dir` whose name starts with a dot (what a killed
// run left) to the user `uid`.
void give_hidden_to(const std::string& dir, uid_t uid)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') {
            EXPECT_TRUE(other_user::give(e.path().string(), uid)) << e.path();
        }
}

// What a commit of three files that died after its first placed file
// left in `dir` over the earlier set; the dead process's number.
long killed_commit(const std::string& dir)
{
    earlier_set(dir);
    RENAMES::reset(dir);
    RENAMES::die_at = 3;
    return in_a_process_that_dies([&] { commit_three(dir); });
}

// The file layer's folder lock as on a file system that takes none.
int no_locks(int, int)
{
    errno = ENOLCK;
    return -1;
}

}  // namespace

// The journal is on the disk, whole, before the first rename of a file:
// the commit's id, then each file's move over its target with the second
// name of the file it replaces (none for a new one), all by name in the
// journal's folder, then the removal of those second names.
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
    EXPECT_THAT(journal.commit, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_TRUE(journal.with.empty());
    ASSERT_EQ(journal.steps.size(), 5u);
    const std::string pid = std::to_string(::getpid());
    for (std::size_t i = 0; i < 3; ++i) {
        const FIO_COMMIT_STEP& s = journal.steps[i];
        const std::string name = std::vector<std::string>{"a.sof", "b.msf", "c.pmsf"}[i];
        EXPECT_EQ(s.kind, FIO_COMMIT_STEP::PLACE);
        EXPECT_EQ(s.to, name);
        EXPECT_THAT(s.from, MatchesRegex("\\." + name + "\\.~" + pid + "-[0-9]+\\.tmp"));
        EXPECT_EQ(s.had_previous, i < 2);
        if (i < 2) {
            EXPECT_THAT(s.previous, MatchesRegex("\\." + name + "\\.~" + pid + "-[0-9]+\\.old"));
        }
    }
    EXPECT_EQ(journal.steps[3].kind, FIO_COMMIT_STEP::REMOVE_FILE);
    EXPECT_EQ(journal.steps[3].from, journal.steps[0].previous);
    EXPECT_EQ(journal.steps[4].from, journal.steps[1].previous);
    // The commit done, nothing but the outputs stays.
    EXPECT_EQ(contents(dir), k_new_set);
}

// A process killed at each rename of its commit: the next run into the
// folder finishes the commit and says so (killed as the journal was put in
// place, no step had run: the written files go); a process that dies while
// it undoes a failed commit (its second rename failed): the next run undoes
// it. Either way no temporary file, second name or journal stays.
TEST(CommitJournal, TheNextRunFinishesOrUndoesWhatADeadProcessLeft)
{
    const struct {
        int die_at;
        int fail_at;
        CONTENTS result;
        std::vector<std::string> lines;  // "P" stands for the process's number
    } cases[] = {
        {1, 0, k_old_set, {"removed 6 temporary files of runs that ended (process P)"}},
        {2, 0, k_new_set, {"finished the commit of 3 files of a run that ended (process P)"}},
        {3, 0, k_new_set, {"finished the commit of 3 files of a run that ended (process P)"}},
        {4, 0, k_new_set, {"finished the commit of 3 files of a run that ended (process P)"}},
        // The second file's rename fails; the undo dies as it puts the first
        // file's previous one back.
        {4, 3, k_old_set, {"undid the commit of 3 files of a run that ended (process P)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("dies at rename " + std::to_string(c.die_at));
        fs::remove_all(test_dir::path("out"));
        const std::string dir = earlier_set(test_dir::path("out"));
        RENAMES::reset(dir);
        RENAMES::die_at = c.die_at;
        RENAMES::fail_at = c.fail_at;
        const std::string pid = std::to_string(in_a_process_that_dies([&] { commit_three(dir); }));
        EXPECT_NE(contents(dir), c.result);
        std::vector<std::string> lines;
        for (const std::string& line : c.lines) lines.push_back(std::regex_replace(line, std::regex("P"), pid));
        EXPECT_EQ(repair(dir), lines);
        EXPECT_EQ(contents(dir), c.result);
    }
}

// A journal cut short at any length (empty, in its header, before its end
// line) was never put in place by a commit that began: none of its steps
// ran. The repair removes it with the commit's temporary files, and the
// folder holds the previous set; only the whole journal finishes the
// commit.
TEST(CommitJournal, AJournalCutShortMeansNoStepRan)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    RENAMES::reset(dir);
    RENAMES::die_at = 2;  // the journal in place, before the first file moves
    in_a_process_that_dies([&] { commit_three(dir); });
    const CONTENTS left = contents(dir);
    const std::string name = journal_in(dir);
    ASSERT_FALSE(name.empty());
    const std::string whole = left.at(name);
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        CONTENTS cut = left;
        cut[name] = whole.substr(0, length);
        restore(dir, cut);
        // The journal last, as the dead process wrote it: the outputs it
        // names were not changed after it.
        put(dir + "/" + name, cut[name]);
        repair(dir);
        EXPECT_EQ(contents(dir), length == whole.size() ? k_new_set : k_old_set);
    }
}

// Process numbers recur (every fresh pid namespace starts them again), so
// what a run left is repaired whatever number it carries: that of a
// process that runs (this test's own, the first process's), as long as the
// folder is not held. A temporary file this process is writing stays.
TEST(CommitJournal, AProcessNumberIsNoIdentity)
{
    for (const long pid : {static_cast<long>(::getpid()), 1L}) {
        SCOPED_TRACE("files of process " + std::to_string(pid));
        fs::remove_all(test_dir::path("out"));
        const std::string dir = earlier_set(test_dir::path("out"));
        RENAMES::reset(dir);
        RENAMES::die_at = 3;  // one file in place
        const long dead = in_a_process_that_dies([&] { commit_three(dir); });
        carry_pid(dir, dead, pid);
        // A file being written now, by this process, in that folder.
        FIO_REPLACING_FILE writing(FIO_PATH(dir + "/d.txt"));
        std::string error;
        ASSERT_TRUE(writing.open(&error)) << error;
        const std::vector<std::string> done = repair(dir);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], "finished the commit of 3 files of a run that ended (process " + std::to_string(pid) + ")");
        // The writer's file and its lock stay.
        CONTENTS with_writer = k_new_set;
        for (const auto& [name, bytes] : contents(dir))
            if (name.rfind(".d.txt.", 0) == 0 || name.rfind(".run.~" + std::to_string(::getpid()) + "-", 0) == 0)
                with_writer[name] = bytes;
        EXPECT_EQ(contents(dir), with_writer);
        EXPECT_EQ(with_writer.size(), k_new_set.size() + 2);
    }
}

// A user's hidden files whose names look like a run's leftovers stay: the
// file layer's names carry a "~" before the process number, and a file
// named like a journal whose bytes do not begin as one is no journal. An
// empty journal is one cut short, and goes.
TEST(CommitJournal, AUsersFilesNamedLikeLeftoversStay)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    const CONTENTS users = {{".notes.2024-03.old", "notes"},
                            {".work.2024-01.journal", "a journal of mine"},
                            {".draft.~12-3.journal", "not a commit's"},
                            {".plan.2024-1.tmp", "plan"}};
    for (const auto& [name, bytes] : users) put(dir + "/" + name, bytes);
    put(dir + "/.journal.~12-4.journal", "");
    EXPECT_EQ(repair(dir), std::vector<std::string>{"removed the unfinished journal of a run that ended (process 12)"});
    CONTENTS expected = k_old_set;
    expected.insert(users.begin(), users.end());
    EXPECT_EQ(contents(dir), expected);
}

// A folder moved (or reached by another path) after its run died is
// repaired where it is now: the journal names files by their names.
TEST(CommitJournal, AFolderMovedAfterAKillIsRepairedWhereItIs)
{
    const std::string first = earlier_set(test_dir::path("first"));
    RENAMES::reset(first);
    RENAMES::die_at = 3;
    in_a_process_that_dies([&] { commit_three(first); });
    const std::string moved = test_dir::path("moved");
    fs::rename(first, moved);
    EXPECT_THAT(repair(moved), ::testing::ElementsAre(StartsWith("finished the commit of 3 files")));
    EXPECT_EQ(contents(moved), k_new_set);
}

// A commit over two folders: each holds a journal of its own steps, and
// the repair of either decides for both (the other folder is held and
// repaired with it): finished when both journals are there or a file had
// moved, dropped when one of them was never put in place, undone when
// either was being undone. Repairing the other folder after it changes no
// output and leaves nothing hidden.
TEST(CommitJournal, ACommitOverTwoFoldersIsDecidedForBoth)
{
    const std::string x = test_dir::path("x");
    const std::string y = test_dir::path("y");
    const CONTENTS old_x = {{"a.sof", "old a.sof"}};
    const CONTENTS old_y = {{"b.msf", "old b.msf"}};
    const CONTENTS new_x = {{"a.sof", "new a.sof"}};
    const CONTENTS new_y = {{"b.msf", "new b.msf"}};
    const struct {
        int die_at;
        int fail_at;
        bool unmark_y;  // the undo mark of y's journal taken away: died before it was written
        bool finished;
    } cases[] = {
        {1, 0, false, false},  // neither journal in place
        {2, 0, false, false},  // x's journal in place, y's not: no step ran
        {3, 0, false, true},   // both journals in place
        {4, 0, false, true},   // a.sof moved
        {5, 4, false, false},  // b.msf's rename failed; the undo died
        {5, 4, true, false},
    };
    // The outputs of a folder, without hidden entries.
    const auto outputs = [](const std::string& folder) {
        CONTENTS found = contents(folder);
        for (auto it = found.begin(); it != found.end();) it = it->first[0] == '.' ? found.erase(it) : std::next(it);
        return found;
    };
    for (const bool from_x : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("repaired from ") + (from_x ? "x" : "y") + ", dies at rename " +
                         std::to_string(c.die_at) + (c.unmark_y ? ", y not marked undone" : ""));
            restore(x, old_x);
            restore(y, old_y);
            RENAMES::reset(x);
            RENAMES::die_at = c.die_at;
            RENAMES::fail_at = c.fail_at;
            in_a_process_that_dies([&] { commit_set({x + "/a.sof", y + "/b.msf"}); });
            if (c.unmark_y) {
                const std::string journal = y + "/" + journal_in(y);
                const std::string text = slurp(journal);
                ASSERT_NE(text.find("end\nundo\t"), std::string::npos);
                put(journal, text.substr(0, text.find("end\n") + 4));
            }
            repair(from_x ? x : y);
            EXPECT_EQ(outputs(x), c.finished ? new_x : old_x);
            EXPECT_EQ(outputs(y), c.finished ? new_y : old_y);
            repair(from_x ? y : x);
            EXPECT_EQ(contents(x), c.finished ? new_x : old_x);
            EXPECT_EQ(contents(y), c.finished ? new_y : old_y);
        }
}

// While another process holds a folder (a run writing into it), nothing
// of it is repaired or written by this one: the folder is refused at once,
// and what lies there stays.
TEST(CommitJournal, AFolderAnotherRunHoldsIsLeftAlone)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    put(dir + "/.a.sof.~1-0.tmp", "a run's file");
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        FIO_RUN_FOLDER held;
        std::string error;
        char c = held.open(dir, &error) ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The child's repair took the file; a new one stands for a run's own.
    put(dir + "/.a.sof.~1-0.tmp", "a run's file");
    const CONTENTS before = contents(dir);
    std::vector<std::string> done;
    std::string error;
    EXPECT_FALSE(fio_repair_folder(dir, done, error));
    EXPECT_EQ(error, "another run is writing its outputs into " + dir);
    FIO_REPLACING_FILE single(FIO_PATH(dir + "/c.txt"));
    EXPECT_FALSE(single.open(&error));
    EXPECT_EQ(error, dir + "/c.txt: cannot be written: another run is writing its outputs into " + fs::canonical(dir).string());
    FIO_RUN_FOLDER second;
    EXPECT_FALSE(second.open(dir, &error));
    EXPECT_EQ(error, "another run is writing its outputs into " + dir);
    EXPECT_EQ(contents(dir), before);
    (void)!::write(go[1], &c, 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(repair(dir), std::vector<std::string>{"removed 1 temporary file of runs that ended (process 1)"});
    EXPECT_EQ(contents(dir), k_old_set);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// A journal that would move files it may not: one outside its own folder,
// or a file that is no temporary file of the process that wrote it. The
// repair refuses it by line, moves nothing, and says what to do.
TEST(CommitJournal, AJournalReachingOutsideItsFolderIsRefused)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    const std::string other = test_dir::path("other");
    fs::create_directories(other);
    put(other + "/victim", "victim");
    const std::string temp = ".a.sof.~77-0.tmp";
    put(dir + "/" + temp, "new a");
    const std::string journal = dir + "/.a.sof.~77-1.journal";
    const std::string head = "# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n";
    const std::string moves = ":3: the step moves a file that is no temporary file of process 77 in " + dir;
    const struct {
        const char* what;
        std::string step;
        std::string error;
    } cases[] = {
        {"a target in another folder", "place\t" + temp + "\t../other/victim\tnew\t", moves},
        {"a full path", "place\t" + temp + "\t" + other + "/victim\tnew\t", moves},
        {"a file that is no temporary file", "place\tb.msf\ta.sof\tnew\t", moves},
        {"another process's file", "place\t.a.sof.~78-0.tmp\ta.sof\tnew\t", moves},
        {"a removal of a file of the user's", "unlink\tb.msf",
         ":3: the step removes a file that is no temporary file of process 77 in " + dir},
        {"a step of a folder's commit", "rmtree\t.", ":3: a step of its kind has no place in a journal of files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(journal, head + c.step + "\nend\nundo\t1\n");
        const CONTENTS before = contents(dir);
        std::vector<std::string> done;
        std::string error;
        EXPECT_FALSE(fio_repair_folder(dir, done, error));
        EXPECT_EQ(error, "the commit of a run that ended (process 77) cannot be finished: " + journal + c.error +
                             "; no run writes into the folder until the journal is gone: once its files are as you "
                             "want them (it names the hidden files of the commit that was cut short), remove " +
                             journal);
        EXPECT_EQ(contents(dir), before);
        EXPECT_EQ(slurp(other + "/victim"), "victim");
    }
}

// The other folders a journal names are held while its commit is decided,
// but only what that commit's journals there name is touched: a folder
// named by a journal, whose files look like a run's leftovers (another
// commit's journal among them), keeps them.
TEST(CommitJournal, AnotherFolderAJournalNamesKeepsItsFiles)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    const std::string other = test_dir::path("other");
    fs::create_directories(other);
    put(other + "/.x.~5-0.tmp", "not this commit's");
    put(other + "/.journal.~5-1.journal", "# fenwyx commit journal 2 files\ncommit\tffffffffffffffffffffffffffffffff\nend\n");
    put(dir + "/.a.sof.~77-0.tmp", "new a");
    put(dir + "/.journal.~77-1.journal", "# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n"
                                        "with\t../other\nplace\t.a.sof.~77-0.tmp\ta.sof\tlost\t\nend\n");
    const CONTENTS before = contents(other);
    // No journal of this commit there, and no step ran: dropped.
    EXPECT_EQ(repair(dir), std::vector<std::string>{
                               "dropped the commit of 1 file, which had not begun, of a run that ended (process 77)"});
    EXPECT_EQ(contents(dir), k_old_set);
    EXPECT_EQ(contents(other), before);
}

// A folder's commit (a program's staging) whose plan its repair would
// refuse, a path through a link, is not begun: nothing moves.
TEST(CommitJournal, ACommitItsRepairWouldRefuseIsNotBegun)
{
    const std::string root = test_dir::path("root");
    const std::string elsewhere = test_dir::path("elsewhere");
    fs::create_directories(root + "/stage");
    fs::create_directories(elsewhere);
    put(root + "/stage/f.img", "new");
    put(elsewhere + "/f.img", "the user's");
    fs::create_directory_symlink(elsewhere, root + "/linked");
    const std::vector<FIO_COMMIT_STEP> steps = {
        {FIO_COMMIT_STEP::ASIDE, "linked/f.img", "stage/aside0", false, {}},
        {FIO_COMMIT_STEP::PLACE, "stage/f.img", "linked/f.img", false, {}},
        {FIO_COMMIT_STEP::REMOVE_TREE, "stage", {}, false, {}},
    };
    const FIO_COMMIT_RESULT result = fio_commit_folder(root, "stage/.journal", steps);
    EXPECT_FALSE(result.started);
    EXPECT_THAT(result.reason, HasSubstr("the path linked/f.img leaves the folder " + root));
    EXPECT_EQ(slurp(elsewhere + "/f.img"), "the user's");
    EXPECT_EQ(contents(root + "/stage"), (CONTENTS{{"f.img", "new"}}));
}

// A folder's commit (a program's staging) whose rename fails part way,
// and whose undo dies at each of its renames in turn: the next run
// finishes the undo, and the folder holds its previous files, the one
// whose move aside failed included (it never left its place).
TEST(CommitJournal, AFolderCommitUndonePartWayIsUndoneByTheNextRun)
{
    const std::string root = test_dir::path("root");
    const std::vector<FIO_COMMIT_STEP>& steps = k_four_outputs;
    // The commit's renames are 1 to 7; the undo's follow the failed one,
    // one for each file moved aside.
    for (const auto& [fail_at, undo_renames] : {std::pair{3, 2}, std::pair{6, 3}})
        for (int die_at = fail_at + 1; die_at <= fail_at + undo_renames; ++die_at) {
            SCOPED_TRACE("fails at rename " + std::to_string(fail_at) + ", dies at " + std::to_string(die_at));
            stage_four_outputs(root);
            RENAMES::reset(root);
            RENAMES::fail_at = fail_at;
            RENAMES::die_at = die_at;
            in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", steps, &RENAMES::rename); });
            ASSERT_TRUE(fs::exists(root + "/stage/.journal"));
            std::string what;
            std::string error;
            ASSERT_TRUE(fio_replay_commit_journal(root + "/stage/.journal", root, FIO_COMMIT_FOLDER, what, error))
                << error;
            EXPECT_EQ(what, "undid the commit of 4 files");
            EXPECT_EQ(contents(root), (CONTENTS{{"a", "old a"}, {"b", "old b"}, {"record", "old record"}}));
        }
}

// A commit over two folders whose other folder, at the place the journal
// names, is another folder than the commit wrote into (this one was moved
// beside an unrelated folder of that name): not decided without its other
// folder, whose journal is not there. Put back, the repair of either
// decides for both.
TEST(CommitJournal, ACommitOverTwoFoldersIsNotDecidedWithoutItsOtherFolder)
{
    const std::string x = test_dir::path("d/x");
    const std::string y = test_dir::path("d/y");
    restore(x, {{"a.sof", "old a.sof"}});
    restore(y, {{"b.msf", "old b.msf"}});
    fs::create_directories(test_dir::path("e/y"));
    RENAMES::reset(x);
    RENAMES::die_at = 4;  // both journals in place, a.sof moved
    in_a_process_that_dies([&] { commit_set({x + "/a.sof", y + "/b.msf"}); });
    const CONTENTS x_left = contents(x);
    fs::rename(x, test_dir::path("e/x"));
    std::vector<std::string> done;
    std::string error;
    EXPECT_FALSE(fio_repair_folder(test_dir::path("e/x"), done, error));
    EXPECT_THAT(error, HasSubstr("it spans the folder " + test_dir::path("e/y") +
                                 " too, but the folder there is another one than the commit wrote into"));
    EXPECT_EQ(contents(test_dir::path("e/x")), x_left);
    fs::rename(test_dir::path("e/x"), x);
    repair(y);
    EXPECT_EQ(contents(x), (CONTENTS{{"a.sof", "new a.sof"}}));
    EXPECT_EQ(contents(y), (CONTENTS{{"b.msf", "new b.msf"}}));
}

// Where a journal of a commit may be, nothing is decided without it: a
// journal of this user's that is a link (which no commit writes), or a
// folder of this user's at its name (said with how to remove it), in the
// folder repaired or in the commit's other folder, or one there that this
// user cannot read, or that names the commit but is damaged, has a second
// name or may be written by others, refuses the repair before anything
// moves, and no temporary file of the commit goes.
TEST(CommitJournal, ACommitIsNotDecidedWithoutAJournalItCannotRead)
{
    const std::string x = test_dir::path("x");
    const std::string y = test_dir::path("y");
    enum WHERE { HERE, THERE };
    const std::string k_one_name = "; give it one name (remove its other names, or move a copy of it made with "
                                   "\"cp -p\" over it) and run again to have the commit decided, or, once the files "
                                   "are as you want them, remove ";
    const struct {
        const char* what;
        WHERE where;
        const char* change;  // "link", "damage", "unreadable"
        std::string error;   // after the journal's path
    } cases[] = {
        {"a link here", HERE, "link", ": is a symbolic link, where a commit journal may be, and a repair follows none"},
        {"a link in the other folder", THERE, "link", ": is a symbolic link, where a journal of the commit may be"},
        // Anything else of this user's there is no journal: said as what it
        // is, with the removal its kind takes.
        {"a folder here", HERE, "folder",
         ": is a folder, where a commit journal may be, and no run writes into " + x +
             " while it is there. Check what it holds, then remove it (rm -r " + x + "/JOURNAL) or move it out of " +
             x + "."},
        {"a folder in the other folder", THERE, "folder",
         ": is a folder, where a journal of the commit may be, and no run writes into these folders while it is "
         "there. Check what it holds, then remove it (rm -r " + y + "/JOURNAL) or move it out of " + y + "."},
        {"a damaged journal of the commit in the other folder", THERE, "damage", ":5: expected a step"},
        {"a journal this user cannot read in the other folder", THERE, "unreadable",
         ": cannot be read (Permission denied)"},
        // Whoever may have written it or given it a name, it is the
        // commit's by its bytes: the commit waits for the user.
        {"a journal of the commit in the other folder that others may write", THERE, "group-writable",
         ": is a journal of the commit that group or others may write, which a repair does not decide from"},
        {"a journal of the commit in the other folder with a second name", THERE, "second name",
         ": is a commit journal with 2 names (a copy made with hard links, or another user's link), which a "
         "repair does not decide from" + k_one_name},
        {"a journal here with a second name", HERE, "second name",
         ": is a commit journal with 2 names (a copy made with hard links, or another user's link), which a "
         "repair does not decide from" + k_one_name},
        {"a damaged journal here with a second name", HERE, "damage, second name", ":5: expected a step"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool other = std::string(c.change) == "unreadable";
        if (other && !other_user::possible()) continue;
        restore(x, {{"a.sof", "old a.sof"}});
        restore(y, {{"b.msf", "old b.msf"}});
        RENAMES::reset(x);
        RENAMES::die_at = 4;  // both journals in place, a.sof moved
        in_a_process_that_dies([&] { commit_set({x + "/a.sof", y + "/b.msf"}); });
        const std::string folder = c.where == HERE ? x : y;
        const std::string journal_name = journal_in(folder);
        const std::string journal = folder + "/" + journal_name;
        const std::string change = c.change;
        std::string expected = c.error;
        for (std::size_t at; (at = expected.find("JOURNAL")) != std::string::npos;) expected.replace(at, 7, journal_name);
        if (change == "link") {
            fs::rename(journal, test_dir::path("saved.journal"));
            fs::create_symlink(test_dir::path("saved.journal"), journal);
        } else if (change == "folder") {
            // (Holding a file: neither rm nor rmdir removes it.)
            fs::rename(journal, test_dir::path("saved.journal"));
            fs::create_directory(journal);
            put(journal + "/notes", "notes");
        } else if (change == "group-writable") {
            fs::permissions(journal, fs::perms::group_write, fs::perm_options::add);
        }
        if (change.find("damage") != std::string::npos) {
            const std::string text = slurp(journal);
            put(journal, text.substr(0, text.find("place")) + "pla\t\nend\n");
        }
        if (change.find("second name") != std::string::npos)
            fs::create_hard_link(journal, test_dir::path("saved.journal"));
        if (other) {
            for (const std::string& dir : {x, y}) {
                ASSERT_TRUE(other_user::give(dir));
                give_hidden_to(dir, other_user::k_uid);
            }
            fs::permissions(journal, fs::perms::none);
        }
        const CONTENTS x_left = contents(x);
        const CONTENTS y_left = contents(y);
        const std::string error = other ? other_user::run_as(other_user::k_uid, [&] {
            std::vector<std::string> done;
            std::string why;
            return fio_repair_folder(x, done, why) ? std::string("repaired") : why;
        })
                                        : [&] {
                                              std::vector<std::string> done;
                                              std::string why;
                                              EXPECT_FALSE(fio_repair_folder(x, done, why));
                                              EXPECT_TRUE(done.empty());
                                              return why;
                                          }();
        EXPECT_THAT(error, HasSubstr(journal + expected));
        EXPECT_EQ(contents(x), x_left);
        EXPECT_EQ(contents(y), y_left);
        if (change == "folder") {
            // Removed as said (rm -r): the repair stops no more.
            fs::remove_all(journal);
            std::vector<std::string> done;
            std::string why;
            EXPECT_TRUE(fio_repair_folder(x, done, why)) << why;
        }
        if (change == "group-writable") {
            // Its own folder's repair leaves it alone (a co-user may have
            // written it) and keeps what it names: the previous file too.
            // (The killed run's lock file goes: it holds nothing.)
            CONTENTS y_kept = y_left;
            std::erase_if(y_kept, [](const auto& entry) { return entry.first.ends_with(".lock"); });
            repair(y);
            EXPECT_EQ(contents(y), y_kept);
            EXPECT_EQ(contents(x), x_left);
            // One grown past any run's journal (1 MiB of steps) is not read
            // for names, and is still left alone with what it may name: its
            // run's temporary and kept files stay with it.
            const std::string y_journal = y + "/" + journal_in(y);
            std::string text = slurp(y_journal);
            std::string steps;
            while (steps.size() <= (std::size_t(1) << 20)) steps += "unlink\tpadding-" + std::to_string(steps.size()) + "\n";
            text.insert(text.rfind("end\n"), steps);
            put(y_journal, text);
            repair(y);
            std::vector<std::string> names;  // (not the bytes: a failure prints no megabyte)
            for (const auto& [name, bytes] : contents(y)) names.push_back(name);
            EXPECT_EQ(names.size(), 4u);
            EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& name) {
                          return name.ends_with(".tmp") || name.ends_with(".old");
                      }),
                      2);
            EXPECT_THAT(names, ::testing::Contains(fs::path(y_journal).filename().string()));
            EXPECT_THAT(names, ::testing::Contains("b.msf"));
            EXPECT_EQ(slurp(y + "/b.msf"), "old b.msf");
        }
        if (change == "second name") {
            // Neither side decides it alone; with one name again (the other
            // removed, or a copy that keeps its times moved over it) the
            // commit is finished in both folders.
            std::vector<std::string> done;
            std::string why;
            EXPECT_FALSE(fio_repair_folder(y, done, why));
            EXPECT_THAT(why, HasSubstr(journal + ": is a commit journal with 2 names"));
            EXPECT_THAT(why, HasSubstr(k_one_name));
            EXPECT_EQ(contents(x), x_left);
            EXPECT_EQ(contents(y), y_left);
            if (c.where == HERE) {
                struct stat st {};
                ASSERT_EQ(::stat(journal.c_str(), &st), 0);
                fs::copy_file(journal, journal + ".copy");
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, (journal + ".copy").c_str(), times, 0), 0);
                fs::rename(journal + ".copy", journal);
            } else {
                fs::remove(test_dir::path("saved.journal"));
            }
            repair(x);
            EXPECT_EQ(contents(x), (CONTENTS{{"a.sof", "new a.sof"}}));
            EXPECT_EQ(contents(y), (CONTENTS{{"b.msf", "new b.msf"}}));
        }
        fs::remove_all(test_dir::path("saved.journal"));
    }
}

// A copy of one folder of a commit over two (`cp -a` after the kill)
// decides nothing: the other folder's journal names the folder the commit
// wrote into, so the copy's repair is refused, and the original's repair
// decides both as before.
TEST(CommitJournal, ACopyOfAFolderOfACommitDecidesNothingForTheOther)
{
    const std::string x = test_dir::path("d/x");
    const std::string y = test_dir::path("d/y");
    // A commit over x and y killed once both journals were in place and
    // a.sof had moved.
    const auto killed_commit = [&] {
        fs::remove_all(test_dir::path("d"));
        restore(x, {{"a.sof", "old a.sof"}});
        restore(y, {{"b.msf", "old b.msf"}});
        RENAMES::reset(x);
        RENAMES::die_at = 4;
        in_a_process_that_dies([&] { commit_set({x + "/a.sof", y + "/b.msf"}); });
    };
    killed_commit();
    const CONTENTS y_left = contents(y);
    fs::copy(x, test_dir::path("d/copy"), fs::copy_options::recursive);
    std::vector<std::string> done;
    std::string error;
    const CONTENTS copy_left = contents(test_dir::path("d/copy"));
    const std::string refusal = "this folder is another one than the commit wrote into (a copy of it, or moved from "
                                "another file system)";
    EXPECT_FALSE(fio_repair_folder(test_dir::path("d/copy"), done, error));
    EXPECT_THAT(error, HasSubstr(refusal));
    EXPECT_EQ(contents(y), y_left);
    repair(x);
    EXPECT_EQ(contents(x), (CONTENTS{{"a.sof", "new a.sof"}}));
    EXPECT_EQ(contents(y), (CONTENTS{{"b.msf", "new b.msf"}}));
    // Once the original's repair removed y's journal, the copy still
    // decides nothing on its own.
    error.clear();
    EXPECT_FALSE(fio_repair_folder(test_dir::path("d/copy"), done, error));
    EXPECT_THAT(error, HasSubstr(refusal));
    EXPECT_EQ(contents(test_dir::path("d/copy")), copy_left);
    // The copy in the original's place (the original moved aside on its
    // file system): the repair from y is refused, and the original's
    // decides both.
    killed_commit();
    fs::rename(x, test_dir::path("d/original"));
    fs::copy(test_dir::path("d/original"), x, fs::copy_options::recursive);
    const CONTENTS y_before = contents(y);
    error.clear();
    EXPECT_FALSE(fio_repair_folder(y, done, error));
    EXPECT_THAT(error, HasSubstr("it spans the folder " + x + " too, which is another one than the commit wrote into"));
    EXPECT_EQ(contents(y), y_before);
    fs::remove_all(x);
    fs::rename(test_dir::path("d/original"), x);
    repair(y);
    EXPECT_EQ(contents(x), (CONTENTS{{"a.sof", "new a.sof"}}));
    EXPECT_EQ(contents(y), (CONTENTS{{"b.msf", "new b.msf"}}));
    // A journal of the earlier form, without its folder's number: y's
    // journal tells the copy from the original.
    killed_commit();
    const std::string journal = x + "/" + journal_in(x);
    put(journal, std::regex_replace(slurp(journal), std::regex("\nfolder\t[0-9]+\n"), "\n"));
    fs::copy(x, test_dir::path("d/copy"), fs::copy_options::recursive);
    error.clear();
    EXPECT_FALSE(fio_repair_folder(test_dir::path("d/copy"), done, error));
    EXPECT_THAT(error, HasSubstr("it spans the folder " + y + " too, whose journal " + y + "/"));
    EXPECT_THAT(error, HasSubstr("was written with another folder than this one"));
}

// A repair that was undoing a commit and died once it had removed a new
// file of a step not done: that step reads as not done (the journal says
// how many were), so the user's file at its place, which no undo
// replaces, does not stop the next repair.
TEST(CommitJournal, AnUndoCutShortAfterItRemovedANewFileIsFinished)
{
    const std::string dir = earlier_set(test_dir::path("out"));
    RENAMES::reset(dir);
    RENAMES::die_at = 3;  // a.sof moved
    in_a_process_that_dies([&] { commit_three(dir); });
    const std::string journal = dir + "/" + journal_in(dir);
    // The user's b.msf, then what the repair did before it died: the undo
    // noted, b.msf's new file removed.
    put(dir + "/b.msf.user", "the user's b.msf");
    fs::rename(dir + "/b.msf.user", dir + "/b.msf");
    const std::string text = slurp(journal);
    const std::smatch m = [&] {
        std::smatch found;
        EXPECT_TRUE(std::regex_search(text, found, std::regex("place\t([^\t]+)\tb\\.msf\t"))) << text;
        return found;
    }();
    put(journal, text + "undo\t1\n");
    fs::remove(dir + "/" + m[1].str());
    const std::vector<std::string> done = repair(dir);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_THAT(done[0], StartsWith("undid the commit of 3 files of a run that ended"));
    EXPECT_EQ(contents(dir), (CONTENTS{{"a.sof", "old a.sof"}, {"b.msf", "the user's b.msf"}}));
}

// A file changed after the run ended (modified later than the journal) is
// kept: a commit that would replace it going forward is undone instead,
// one that has already replaced it is finished, and one that would
// replace a changed file either way is refused, every file left as it is.
TEST(CommitJournal, AFileChangedAfterTheRunEndedIsKept)
{
    // Changes a file, its modification time after the journal's; or (a
    // name starting with "<") puts a file there that keeps an earlier
    // modification time, as `cp -p` or `mv` do.
    const auto change = [](const std::string& journal, const std::string& name_or_old) {
        const bool old_time = name_or_old[0] == '<';
        const std::string path = old_time ? fs::path(journal).parent_path().string() + "/" + name_or_old.substr(1)
                                          : name_or_old;
        put(path + ".new", "the user's " + fs::path(path).filename().string());
        fs::last_write_time(path + ".new", fs::last_write_time(journal) +
                                               (old_time ? -std::chrono::hours(1) : std::chrono::hours(0)) +
                                               std::chrono::seconds(2));
        fs::rename(path + ".new", path);
    };
    const struct {
        int die_at;                        // 2: no file moved; 3: a.sof moved
        std::vector<std::string> changed;  // the files changed after the kill
        CONTENTS result;                   // empty: refused
        std::string line;                  // the repair's line ("D" the folder)
    } cases[] = {
        {2, {"b.msf"}, {{"a.sof", "old a.sof"}, {"b.msf", "the user's b.msf"}},
         "undid the commit of 3 files (finishing it would replace D/b.msf, changed since)"},
        {2, {"<b.msf"}, {{"a.sof", "old a.sof"}, {"b.msf", "the user's b.msf"}},
         "undid the commit of 3 files (finishing it would replace D/b.msf, changed since)"},
        {3, {"b.msf"}, {{"a.sof", "old a.sof"}, {"b.msf", "the user's b.msf"}},
         "undid the commit of 3 files (finishing it would replace D/b.msf, changed since)"},
        {3, {"a.sof"}, {{"a.sof", "the user's a.sof"}, {"b.msf", "new b.msf"}, {"c.pmsf", "new c.pmsf"}},
         "finished the commit of 3 files"},
        {3, {"a.sof", "b.msf"}, {}, ""},
        // a.sof replaced by a file with an older time: another file than
        // the commit placed there all the same.
        {3, {"<a.sof", "b.msf"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("dies at rename " + std::to_string(c.die_at) + ", " + c.changed.back() + " changed");
        fs::remove_all(test_dir::path("out"));
        const std::string dir = earlier_set(test_dir::path("out"));
        RENAMES::reset(dir);
        RENAMES::die_at = c.die_at;
        in_a_process_that_dies([&] { commit_three(dir); });
        for (const std::string& file : c.changed)
            change(dir + "/" + journal_in(dir), file[0] == '<' ? file : dir + "/" + file);
        const CONTENTS left = contents(dir);
        std::vector<std::string> done;
        std::string error;
        if (c.result.empty()) {
            EXPECT_FALSE(fio_repair_folder(dir, done, error));
            EXPECT_THAT(error, HasSubstr(dir + "/a.sof changed after the run ended, and " + dir +
                                         "/b.msf too: finishing or undoing the commit would replace it"));
            EXPECT_EQ(contents(dir), left);
            continue;
        }
        ASSERT_TRUE(fio_repair_folder(dir, done, error)) << error;
        ASSERT_EQ(done.size(), 1u);
        EXPECT_THAT(done[0], StartsWith(std::regex_replace(c.line, std::regex("D"), dir) + " of a run that ended"));
        EXPECT_EQ(contents(dir), c.result);
    }

    // A folder's commit: a previous output changed before it was set aside.
    const std::string root = test_dir::path("root");
    restore(root, {{"a", "old a"}, {"b", "old b"}});
    fs::create_directories(root + "/stage/aside");
    put(root + "/stage/a", "new a");
    put(root + "/stage/b", "new b");
    const std::vector<FIO_COMMIT_STEP> steps = {
        {FIO_COMMIT_STEP::ASIDE, "a", "stage/aside/0", false, {}},
        {FIO_COMMIT_STEP::ASIDE, "b", "stage/aside/1", false, {}},
        {FIO_COMMIT_STEP::PLACE, "stage/a", "a", false, {}},
        {FIO_COMMIT_STEP::PLACE, "stage/b", "b", false, {}},
        {FIO_COMMIT_STEP::REMOVE_TREE, "stage", {}, false, {}},
    };
    RENAMES::reset(root);
    RENAMES::die_at = 2;  // a set aside, b not
    in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", steps, &RENAMES::rename); });
    change(root + "/stage/.journal", root + "/b");
    std::string what;
    std::string error;
    ASSERT_TRUE(fio_replay_commit_journal(root + "/stage/.journal", root, FIO_COMMIT_FOLDER, what, error)) << error;
    EXPECT_EQ(what, "undid the commit of 2 files (finishing it would replace " + root + "/b, changed since)");
    EXPECT_EQ(contents(root), (CONTENTS{{"a", "old a"}, {"b", "the user's b"}}));
}

// A folder's commit that had set a previous output aside, and a user's
// file there since: finishing would replace it and an undo could not put
// the previous one back, so the repair is refused before it changes
// anything.
TEST(CommitJournal, AFileMadeWhereAPreviousOneWasSetAsideStopsTheRepairBeforeItActs)
{
    const std::string root = test_dir::path("root");
    stage_four_outputs(root);
    RENAMES::reset(root);
    RENAMES::die_at = 4;  // a, b and record set aside, nothing placed
    in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", k_four_outputs, &RENAMES::rename); });
    put(root + "/a", "the user's a");
    const CONTENTS left = contents(root);
    std::string what;
    std::string error;
    EXPECT_FALSE(fio_replay_commit_journal(root + "/stage/.journal", root, FIO_COMMIT_FOLDER, what, error));
    EXPECT_THAT(error, StartsWith(root + "/a changed after the run ended: finishing or undoing the commit would "
                                         "replace it"));
    EXPECT_EQ(contents(root), left);
}

// A folder's journal left in another folder than its commit's: in a copy
// of the folder (the user's copy), the commit is finished there, also in
// a folder its group may write into (whoever could have moved it there
// could as well rename the folder's files); in a sticky folder others may
// write into, where any of them may have moved it there to have the
// user's repair do what they could not, it is left alone with what it
// stages, and the folder's files stay. So too in the commit's own folder
// when that folder was made after the journal was written (the inode
// number of a removed folder given again to a new one).
TEST(CommitJournal, AFolderCommitInAnotherFolderIsFinishedOnlyWhereNoOneElseCouldMoveIt)
{
    const std::string root = test_dir::path("root");
    stage_four_outputs(root);
    RENAMES::reset(root);
    RENAMES::die_at = 4;  // a, b and record set aside, nothing placed
    in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", k_four_outputs, &RENAMES::rename); });
    // The journal as written an hour before its folder was made.
    const auto written_before = [](const std::string& journal) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        return ::utimensat(AT_FDCWD, journal.c_str(), times, 0) == 0;
    };
    for (const bool reused : {false, true}) {
        for (const fs::perms mode : {fs::perms::owner_all, fs::perms::all | fs::perms::sticky_bit,
                                     fs::perms::owner_all | fs::perms::group_all}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (reused ? ", its own folder's inode number" : ", a copy"));
            const std::string copy = reused ? test_dir::path("again") : test_dir::path("copy");
            fs::remove_all(copy);
            ASSERT_EQ(std::system(("cp -a '" + root + "' '" + copy + "'").c_str()), 0);
            if (reused) {
                // Its journal notes this folder's inode number; the folder is
                // younger than the journal.
                const std::string journal = copy + "/stage/.journal";
                std::string text = slurp(journal);
                const auto at = text.find("\nfolder\t");
                ASSERT_NE(at, std::string::npos) << text;
                struct stat st {};
                ASSERT_EQ(::stat(copy.c_str(), &st), 0);
                text.replace(at + 8, text.find('\n', at + 1) - at - 8, std::to_string(st.st_ino));
                put(journal, text);
                ASSERT_TRUE(written_before(journal));
                struct statx made {};
                if (::statx(AT_FDCWD, copy.c_str(), 0, STATX_BTIME, &made) != 0 || (made.stx_mask & STATX_BTIME) == 0) {
                    std::printf("(the file system of %s tells no folder's birth: the reused cases are left out)\n",
                                copy.c_str());
                    continue;
                }
            }
            fs::permissions(copy, mode);
            const CONTENTS left = contents(copy);
            std::string what;
            std::string error;
            ASSERT_TRUE(fio_replay_commit_journal(copy + "/stage/.journal", copy, FIO_COMMIT_FOLDER, what, error)) << error;
            if ((mode & fs::perms::sticky_bit) == fs::perms::none) {
                EXPECT_EQ(what, "finished the commit of 4 files");
                EXPECT_EQ(contents(copy), (CONTENTS{{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"record", "new record"}}));
            } else {
                EXPECT_EQ(what, "");
                EXPECT_EQ(contents(copy), left);
                EXPECT_TRUE(fs::exists(copy + "/stage/.journal"));
            }
        }
    }
}

// A file a folder's commit sets aside as its caller judged it (the file,
// and the folder it was judged in) moves only while both are the ones
// judged: a folder of the user's swapped in at the name of the one judged,
// holding another file or a second name of the file judged, fails the
// commit, taken back, and so does it the repair of that commit cut short,
// where others may rename on the way (the journal carries both): the
// repair is refused, naming the file, the commit taken back (its undo
// noted), and once the folders are put back the next repair finishes that
// undo. In a copy of the folder made where only the user may rename the
// repair finishes the commit.
TEST(CommitJournal, AFileSetAsideMovesOnlyThroughTheFolderItWasJudgedIn)
{
    const auto identity = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::pair<dev_t, ino_t>(st.st_dev, st.st_ino);
    };
    const std::string root = test_dir::path("root");
    // sub/x goes (judged in sub); private holds the user's x, or a second
    // name of sub/x.
    const auto lay_out = [&](bool second_name) {
        fs::remove_all(root);
        fs::create_directories(root + "/stage/aside");
        fs::create_directories(root + "/sub");
        fs::create_directories(root + "/private");
        put(root + "/sub/x", "old x");
        if (second_name)
            fs::create_hard_link(root + "/sub/x", root + "/private/x");
        else
            put(root + "/private/x", "the user's x");
        put(root + "/a", "old a");
        put(root + "/stage/a", "new a");
        std::vector<FIO_COMMIT_STEP> steps = {
            {FIO_COMMIT_STEP::ASIDE, "a", "stage/aside/0", false, {}},
            {FIO_COMMIT_STEP::ASIDE, "sub/x", "stage/aside/1", false, {}},
            {FIO_COMMIT_STEP::PLACE, "stage/a", "a", false, {}},
            {FIO_COMMIT_STEP::REMOVE_TREE, "stage", {}, false, {}},
        };
        steps[1].judged = identity(root + "/sub/x");
        steps[1].judged_folder = identity(root + "/sub");
        return steps;
    };
    const auto swap = [&] {
        ASSERT_EQ(::renameat2(AT_FDCWD, (root + "/sub").c_str(), AT_FDCWD, (root + "/private").c_str(), RENAME_EXCHANGE), 0);
    };
    for (const bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "a second name of the file judged" : "another file");
        const CONTENTS user_x = {{"x", second_name ? "old x" : "the user's x"}};
        // The commit, the folders swapped before its first rename.
        std::vector<FIO_COMMIT_STEP> steps = lay_out(second_name);
        fs::permissions(root, fs::perms::all);
        RENAMES::reset(root);
        RENAMES::die_at = 1;
        in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", steps, &RENAMES::rename); });
        EXPECT_THAT(slurp(root + "/stage/.journal"),
                    HasSubstr("aside\tsub/x\tstage/aside/1\t" + std::to_string(steps[1].judged->first) + "\t" +
                              std::to_string(steps[1].judged->second) + "\t" +
                              std::to_string(steps[1].judged_folder->first) + "\t" +
                              std::to_string(steps[1].judged_folder->second) + "\n"));
        // Its repair, with the folders swapped, in a folder others may
        // rename in: refused, and nothing moves.
        swap();
        std::string what;
        std::string error;
        EXPECT_FALSE(fio_replay_commit_journal(root + "/stage/.journal", root, FIO_COMMIT_FOLDER, what, error));
        EXPECT_THAT(error, HasSubstr(":4: " + root + "/sub/x is not the file the commit noted, or lies in another "
                                     "folder than it did (another user who may rename on its way may have swapped "
                                     "one in). The commit was taken back, and what lies there stays"));
        EXPECT_EQ(contents(root + "/sub"), user_x);
        EXPECT_EQ(slurp(root + "/a"), "old a");
        // Put back, its undo is finished.
        swap();
        ASSERT_TRUE(fio_replay_commit_journal(root + "/stage/.journal", root, FIO_COMMIT_FOLDER, what, error)) << error;
        EXPECT_THAT(what, StartsWith("undid the commit"));
        EXPECT_EQ(slurp(root + "/sub/x"), "old x");
        EXPECT_EQ(slurp(root + "/a"), "old a");
        EXPECT_EQ(contents(root + "/private"), user_x);

        // The same while the commit runs: it fails, taken back.
        steps = lay_out(second_name);
        RENAMES::reset(root);
        const FIO_COMMIT_RESULT result = fio_commit_folder(root, "stage/.journal", steps, [](int a, const char* b, int c, const char* d) {
            const std::string at = RENAMES::folder;
            if (RENAMES::calls++ == 0 &&
                ::renameat2(AT_FDCWD, (at + "/sub").c_str(), AT_FDCWD, (at + "/private").c_str(), RENAME_EXCHANGE) != 0)
                return -1;
            return ::renameat(a, b, c, d);
        });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, ESTALE);
        EXPECT_TRUE(result.not_undone.empty());
        EXPECT_EQ(contents(root + "/sub"), user_x);
        EXPECT_EQ(contents(root + "/private"), (CONTENTS{{"x", "old x"}}));
        EXPECT_EQ(slurp(root + "/a"), "old a");
    }
    // A copy of the folder of a commit cut short, made where only the user
    // may rename: its files are others, and its repair finishes it.
    std::vector<FIO_COMMIT_STEP> steps = lay_out(false);
    fs::permissions(root, fs::perms(0755));
    RENAMES::reset(root);
    RENAMES::die_at = 1;
    in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", steps, &RENAMES::rename); });
    const std::string copy = test_dir::path("copy");
    fs::copy(root, copy, fs::copy_options::recursive);
    // Its journal no older than the copied files (a file changed after the
    // journal was written would make the repair undo the commit instead).
    fs::last_write_time(copy + "/stage/.journal", fs::file_time_type::clock::now());
    std::string what;
    std::string error;
    ASSERT_TRUE(fio_replay_commit_journal(copy + "/stage/.journal", copy, FIO_COMMIT_FOLDER, what, error)) << error;
    EXPECT_EQ(contents(copy), (CONTENTS{{"a", "new a"}, {"private", ""}, {"sub", ""}}));
    EXPECT_EQ(contents(copy + "/private"), (CONTENTS{{"x", "the user's x"}}));
    EXPECT_EQ(contents(copy + "/sub"), CONTENTS{});
}

// An undo of a folder's commit done again (its "undone" notes lost, as on
// a full disk) keeps the previous outputs it has already put back: a new
// file's place holds the previous file again, which is not removed.
TEST(CommitJournal, AFolderCommitUndoneTwiceKeepsWhatItPutBack)
{
    const std::string root = test_dir::path("root");
    const std::vector<FIO_COMMIT_STEP>& steps = k_four_outputs;
    stage_four_outputs(root);
    // record's place fails (rename 7); the undo puts record and b back
    // (renames 8 and 9) and dies before a's.
    RENAMES::reset(root);
    RENAMES::fail_at = 7;
    RENAMES::die_at = 10;
    in_a_process_that_dies([&] { fio_commit_folder(root, "stage/.journal", steps, &RENAMES::rename); });
    const std::string journal = root + "/stage/.journal";
    const std::string text = slurp(journal);
    ASSERT_NE(text.find("end\nundo\t6\nundone\t"), std::string::npos) << text;
    put(journal, text.substr(0, text.find("end\nundo\t6\n") + 11));
    ASSERT_EQ(slurp(root + "/b"), "old b");
    std::string what;
    std::string error;
    ASSERT_TRUE(fio_replay_commit_journal(journal, root, FIO_COMMIT_FOLDER, what, error)) << error;
    EXPECT_EQ(contents(root), (CONTENTS{{"a", "old a"}, {"b", "old b"}, {"record", "old record"}}));
}

// Another user's commit journal is left alone in a sticky folder, where
// that user's commit cannot replace this user's files. Where it could (a
// folder any user may write into), a commit of a run of that user's that
// has ended is decided as that user's run would decide it, but for an
// undo not noted yet, which only that user may note in its journal: here
// the commit's files are all that user's (a file it replaces among them,
// given to that user since the kill), so it is to be undone, and the run
// is refused, told that user's next run takes it on. Either way nothing
// moves. Another user's temporary files of no commit, of a run that holds
// no lock there, go where this user may remove them anyway, said as that
// user's run's.
TEST(CommitJournal, AnotherUsersCommitIsDecidedOnlyAsThatUserCould)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::string other = other_user::named(other_user::k_uid);
    for (const bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "a sticky folder" : "a folder any user may write into");
        const std::string dir = test_dir::path(sticky ? "sticky" : "shared");
        killed_commit(dir);
        give_hidden_to(dir, other_user::k_uid);
        fs::permissions(dir, fs::perms::all | (sticky ? fs::perms::sticky_bit : fs::perms::none));
        const std::string journal = dir + "/" + journal_in(dir);
        const CONTENTS left = contents(dir);
        std::vector<std::string> done;
        std::string error;
        std::smatch number;
        ASSERT_TRUE(std::regex_search(journal, number, std::regex("\\.journal\\.~([0-9]+)-")));
        const std::string pid = number[1];
        EXPECT_EQ(fio_repair_folder(dir, done, error), sticky);
        EXPECT_EQ(error, sticky ? "" : "the commit of a run of " + other + " that ended (process " + pid +
                                           ") cannot be finished: it is to be undone "
                                           "(finishing it would replace " + dir + "/b.msf, changed since), which "
                                           "takes noting that in its journal first, and only its user may write "
                                           "it; the next run of " + other + " into " + dir + " takes it on, so ask "
                                           "that user to run there again, or write into another folder.");
        EXPECT_TRUE(done.empty());
        EXPECT_EQ(contents(dir), left);
    }
    const std::string dir = earlier_set(test_dir::path("temporaries"));
    put(dir + "/.a.sof.~77-0.tmp", "theirs");
    put(dir + "/.b.msf.~77-1.old", "theirs");
    give_hidden_to(dir, other_user::k_uid);
    EXPECT_EQ(repair(dir), (std::vector<std::string>{"removed 2 temporary files of a run of " + other +
                                                     " that ended (process 77)"}));
    EXPECT_EQ(contents(dir), (CONTENTS{{"a.sof", "old a.sof"}, {"b.msf", "old b.msf"}}));
}

// Another user's commit that names a sticky folder holding a file of this
// user's: the folder it lies in refuses the run, and from the sticky folder
// it is left alone; the file keeps this user's bytes and owner.
TEST(CommitJournal, AnotherUsersCommitReachesNoFileOfThisUser)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const std::string ux = test_dir::path("ux");
    const std::string sh2 = test_dir::path("sh2");
    fs::create_directories(ux);
    fs::create_directories(sh2);
    const std::string head = "# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n";
    put(ux + "/.journal.~80-1.journal", head + "with\t../sh2\nend\n");
    put(sh2 + "/.precious.txt.~81-1.tmp", "nobody's");
    put(sh2 + "/.journal.~81-1.journal",
        head + "with\t../ux\nplace\t.precious.txt.~81-1.tmp\tprecious.txt\tnew\t\nend\n");
    give_hidden_to(ux, other_user::k_uid);
    give_hidden_to(sh2, other_user::k_uid);
    ASSERT_EQ(::chown(ux.c_str(), other_user::k_uid, other_user::k_uid), 0);
    fs::permissions(sh2, fs::perms::all | fs::perms::sticky_bit);
    put(sh2 + "/precious.txt", "root's");
    const CONTENTS in_ux = contents(ux);
    const CONTENTS in_sh2 = contents(sh2);
    std::vector<std::string> done;
    std::string error;
    EXPECT_FALSE(fio_repair_folder(ux, done, error));
    EXPECT_EQ(error, "the commit of a run of " + other_user::named(other_user::k_uid) + " that ended (process 80) "
                     "cannot be finished: it spans " + sh2 + " too, a sticky folder, where that user's commit changes "
                     "no file of another's; the next run of " + other_user::named(other_user::k_uid) + " into " + ux +
                     " takes it on, so ask that user to run there again, or write into another folder.");
    EXPECT_TRUE(repair(sh2).empty());
    EXPECT_EQ(contents(ux), in_ux);
    EXPECT_EQ(contents(sh2), in_sh2);
    struct stat st {};
    ASSERT_EQ(::stat((sh2 + "/precious.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// A journal of this user's whose commit names a file of another user's:
// the repair moves none over a target nor removes one. Its new file, still
// to be moved: the repair neither finishes nor undoes the commit, names the
// file, and nothing moves. A target not replaced yet: kept as a changed
// file, the commit undone. Another file at the second name of a file the
// commit replaced (which another user may make once that name has gone):
// left by the commit, which is finished (a co-user who makes such files
// stops no repair), then removed as a temporary file of a run that ended,
// which this user may remove anyway.
TEST(CommitJournal, ARepairMovesNoFileOfAnotherUser)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving files to another user takes root";
    const struct {
        std::string theirs;  // the name, or the start of a hidden one
        bool refused;
        CONTENTS after;  // when not refused, the visible files after it
        std::string done;
    } cases[] = {
        {".c.pmsf.", true, {}, ""},
        {"b.msf", false, {{"a.sof", "old a.sof"}, {"b.msf", "old b.msf"}}, "undid the commit of 3 files"},
        {".a.sof.", false, k_new_set, "finished the commit of 3 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theirs);
        const std::string dir = test_dir::path("out");
        fs::remove_all(dir);
        const long dead = killed_commit(dir);
        std::string file;
        for (const auto& [name, bytes] : contents(dir))
            if (name == c.theirs || (name.rfind(c.theirs, 0) == 0 && c.theirs[0] == '.')) file = dir + "/" + name;
        ASSERT_FALSE(file.empty());
        // A second name that has gone, and another user's file made at it
        // since; else the commit's file given to another user.
        if (c.theirs == ".a.sof.") {
            ASSERT_EQ(::unlink(file.c_str()), 0);
            put(file, "someone else's");
        }
        ASSERT_EQ(::chown(file.c_str(), other_user::k_uid, other_user::k_uid), 0);
        const std::string journal = dir + "/" + journal_in(dir);
        const CONTENTS left = contents(dir);
        std::vector<std::string> done;
        std::string error;
        EXPECT_EQ(fio_repair_folder(dir, done, error), !c.refused) << error;
        if (c.refused) {
            EXPECT_EQ(error, "the commit of a run that ended (process " + std::to_string(dead) +
                                 ") cannot be finished: " + file + " belongs to another user, " +
                                 other_user::named(other_user::k_uid) +
                                 ", and a repair puts in place only the new files of the commit's own user; no run "
                                 "writes into "
                                 "the folder until the journal is gone: once its files are as you want them (it "
                                 "names the hidden files of the commit that was cut short), remove " + journal);
            EXPECT_EQ(contents(dir), left);
            continue;
        }
        ASSERT_FALSE(done.empty());
        EXPECT_THAT(done.front(), StartsWith(c.done));
        EXPECT_EQ(contents(dir), c.after);
        if (file != dir + "/b.msf") continue;
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other_user::k_uid);
    }
}

// A user who cannot change the folder that holds a commit of theirs (its
// owner's, not writable to them) is told the folder's permissions are
// wanted, not to remove what they cannot: whether the commit is to be
// finished or its journal, cut short, removed. No repair is reported.
TEST(CommitJournal, AUserWhoCannotChangeTheFolderIsToldItsPermissions)
{
    if (!other_user::possible()) GTEST_SKIP() << "running as another user takes root";
    const std::string other = other_user::named(other_user::k_uid);
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "an empty journal" : "a whole journal");
        const std::string dir = test_dir::path(cut ? "cut" : "whole");
        const long dead = killed_commit(dir);
        const std::string journal = dir + "/" + journal_in(dir);
        if (cut) put(journal, "");
        give_hidden_to(dir, other_user::k_uid);
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        const CONTENTS left = contents(dir);
        const std::string answer = other_user::run_as(other_user::k_uid, [&] {
            std::vector<std::string> done;
            std::string error;
            const bool repaired = fio_repair_folder(dir, done, error);
            return (repaired ? "repaired" : error) + (done.empty() ? "" : " and told " + done.front());
        });
        const std::string why = cut ? journal + ": cannot be removed (Permission denied)"
                                    : dir + " cannot be changed by this user (" + other + ")";
        EXPECT_EQ(answer, "the commit of a run that ended (process " + std::to_string(dead) +
                              ") cannot be finished: " + why + "; a repair takes reading and changing " + dir +
                              " and the files of the commit there: give this user that permission (or run as a "
                              "user who has it), then run again");
        EXPECT_EQ(contents(dir), left);
    }
}

// On a file system that takes no locks, a run says so once on standard
// error, and never commits beside a journal whose process may still be
// writing (its number is a running process's): it refuses, naming both.
// Once that process has ended, or the number is this process's own (a file
// it did not make), the commit is finished.
TEST(CommitJournal, WithoutLocksACommitWhoseProcessRunsIsRefused)
{
    const FIO_DISK_CALLS previous = fio_set_disk_calls({nullptr, nullptr, &no_locks});
    const std::string dir = test_dir::path("out");
    const long dead = killed_commit(dir);
    carry_pid(dir, dead, 1);
    const std::string journal = dir + "/" + journal_in(dir);
    const CONTENTS left = contents(dir);
    std::vector<std::string> done;
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(fio_repair_folder(dir, done, error));
    EXPECT_FALSE(fio_repair_folder(dir, done, error));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: " + dir + " lies on a file system that takes no locks, so no run into it is kept out while "
                                  "this one writes: runs into " + dir + " must not overlap\n");
    EXPECT_EQ(error, journal + ": a commit journal of process 1, which still runs (or its number recurred): " + dir +
                         " lies on a file system that takes no locks, so whether that run is still writing cannot be "
                         "told; once process 1 has ended, run again (should it be no run into " + dir +
                         ", its number having recurred, remove " + journal + " once the files are as you want them)");
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(contents(dir), left);
    for (const long pid : {dead, static_cast<long>(::getpid())}) {
        SCOPED_TRACE("process " + std::to_string(pid));
        restore(dir, left);
        carry_pid(dir, 1, pid);
        EXPECT_EQ(repair(dir), std::vector<std::string>{"finished the commit of 3 files of a run that ended (process " +
                                                        std::to_string(pid) + ")"});
        EXPECT_EQ(contents(dir), k_new_set);
    }
    fio_set_disk_calls(previous);
}

// A refusal says what fits its cause: a commit whose other folder a
// running run holds waits for that run (removing the journal would lose
// the repair); a journal that names its own folder, or one folder twice,
// as the commit's other folders is none a commit writes.
TEST(CommitJournal, ARefusalSaysWhatFitsItsCause)
{
    const std::string x = earlier_set(test_dir::path("x"));
    const std::string y = test_dir::path("y");
    fs::create_directories(y);
    const std::string head = "# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n";
    const std::string step = "place\t.a.sof.~77-0.tmp\ta.sof\tlost\t\nend\n";
    const std::string journal = x + "/.journal.~77-1.journal";
    const std::string of = "the commit of a run that ended (process 77) cannot be finished: ";
    const std::string remove = "; no run writes into the folder until the journal is gone: once its files are as "
                               "you want them (it names the hidden files of the commit that was cut short), remove " +
                               journal;
    const OTHER_PROCESS other([&] { return hold_as_run(y); });
    ASSERT_TRUE(other.holds());
    const struct {
        const char* what;
        std::string with;
        std::string error;
    } cases[] = {
        {"another folder held by a run", "with\t../y\n",
         of + "it spans " + y + " too, and another run is writing its outputs into " + y +
             "; wait until that run has ended, then run again: the commit is decided for all its folders at once"},
        {"its own folder", "with\t.\n",
         of + journal + ": names the folder " + fs::canonical(x).string() +
             ", its own, as another folder of the commit, which no commit writes" + remove},
        {"its own folder, from above", "with\t../x\n",
         of + journal + ": names the folder " + fs::canonical(x).string() +
             ", its own, as another folder of the commit, which no commit writes" + remove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(x + "/.a.sof.~77-0.tmp", "new a");
        put(journal, head + c.with + step);
        const CONTENTS left = contents(x);
        std::vector<std::string> done;
        std::string error;
        EXPECT_FALSE(fio_repair_folder(x, done, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(contents(x), left);
    }
}

// A folder's journal takes only the steps a folder's commit writes: files
// set aside into the folder that holds the journal, new ones moved out of
// it, folders made and removed outside it, and it removed; no file removed
// by itself. One that is a link is followed by no repair. Each is refused
// by line, and nothing moves.
TEST(CommitJournal, AFolderJournalTakesOnlyTheStepsAFolderCommitWrites)
{
    const std::string root = test_dir::path("root");
    fs::create_directories(root + "/stage/aside");
    fs::create_directories(root + "/other");
    put(root + "/mine.txt", "mine");
    put(root + "/stage/a", "new a");
    put(root + "/other/a", "other a");
    const std::string journal = root + "/stage/.journal";
    const std::string staging = root + "/stage";
    const struct {
        const char* what;
        std::string step;
        std::string error;
    } cases[] = {
        {"a file removed", "unlink\tmine.txt", ":2: a step of its kind has no place in a journal of a folder's commit"},
        {"a new file from outside", "place\tother/a\tmine.txt\tnew\t",
         ":2: the step takes a file from outside, or sets one aside outside, the folder " + staging +
             " that holds the journal"},
        {"a file set aside outside", "aside\tmine.txt\tother/0",
         ":2: the step takes a file from outside, or sets one aside outside, the folder " + staging +
             " that holds the journal"},
        {"a new file placed inside", "place\tstage/a\tstage/aside/a\tnew\t",
         ":2: the step changes stage/aside/a inside the folder that holds the journal, where a commit only stages "
         "its files"},
        {"a folder made inside", "mkdir\tstage/made",
         ":2: the step changes stage/made inside the folder that holds the journal, where a commit only stages "
         "its files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(journal, "# fenwyx commit journal 2 folder\n" + c.step + "\nrmtree\tstage\nend\n");
        const std::map<std::string, std::string> before = {{"mine", slurp(root + "/mine.txt")}};
        std::string what;
        std::string error;
        EXPECT_FALSE(fio_replay_commit_journal(journal, root, FIO_COMMIT_FOLDER, what, error));
        EXPECT_THAT(error, StartsWith(journal + c.error + "; no run writes into the folder"));
        EXPECT_EQ(slurp(root + "/mine.txt"), "mine");
        EXPECT_EQ(slurp(root + "/stage/a"), "new a");
        EXPECT_TRUE(fs::exists(journal));
    }
    SCOPED_TRACE("a journal that is a link");
    put(root + "/other/.journal", "# fenwyx commit journal 2 folder\nplace\tstage/a\tmine.txt\tnew\t\nrmtree\tstage\nend\n");
    fs::remove(journal);
    fs::create_symlink("../other/.journal", journal);
    std::string what;
    std::string error;
    EXPECT_FALSE(fio_replay_commit_journal(journal, root, FIO_COMMIT_FOLDER, what, error));
    EXPECT_THAT(error, StartsWith(journal + ": is a symbolic link, and a repair follows none"));
    EXPECT_EQ(slurp(root + "/mine.txt"), "mine");
}

// Journals are read strictly once whole (their header and their "end"
// line there); one without either was never put in place by a commit that
// began, and reads as not complete, without an error.
TEST(CommitJournal, IsReadStrictly)
{
    const std::string head = "# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n";
    const std::string folder = "# fenwyx commit journal 2 folder\n";
    const std::string k_after_end = "expected nothing after \"end\" but \"undo <steps done>\" and \"undone <step>\" lines";
    const struct {
        const char* what;
        std::string text;
        std::string error;  // "" when it reads
        bool complete;
    } cases[] = {
        {"empty", "", "", false},
        {"another header", "# journal\nend\n", "", false},
        {"cut in its header", "# fenwyx com", "", false},
        {"cut before its end", head + "place\ta\tb\tnew\t\n", "", false},
        {"cut in its end", head + "place\ta\tb\tnew\t\nen", "", false},
        {"garbage without an end", head + "copy\n", "", false},
        {"whole", head + "with\t../y\nplace\ta\tb\tnew\t\nend\n", "", true},
        {"with an inode", head + "with\t../y\t1234\nend\n", "", true},
        {"its folder's inode", head + "folder\t99\nwith\t../y\t1234\nend\n", "", true},
        {"its folder's inode after a with", head + "with\t../y\nfolder\t99\nend\n",
         "j:4: expected a step (place, aside, mkdir, rmdir, unlink, rmtree), \"with\" or \"end\"", false},
        {"a bad folder inode", head + "folder\t0\nend\n", "j:3: expected \"folder\" and the folder's inode number", false},
        {"with a bad inode", head + "with\t../y\t12a\nend\n", "j:3: expected the folder's inode number, not \"12a\"", false},
        {"the first form", "# fenwyx commit journal 1 files\nunlink\t/a\nend\n", "", true},
        {"a folder's", folder + "aside\ta/b\tc\nend\n", "", true},
        {"a folder's with its folder's inode", folder + "folder\t99\naside\ta/b\tc\nend\n", "", true},
        {"an aside with the file judged", folder + "aside\ta/b\tc\t2049\t12\nend\n", "", true},
        {"an aside with the file judged and its folder", folder + "aside\ta/b\tc\t2049\t12\t2049\t11\nend\n", "",
         true},
        {"an aside with a field too many", folder + "aside\ta/b\tc\t2049\nend\n",
         "j:2: expected 2, 4 or 6 fields after \"aside\", not 3", false},
        {"an aside's file judged without its inode", folder + "aside\ta/b\tc\t2049\t0\nend\n",
         "j:2: expected the device and inode numbers of the file judged, not \"2049 0\"", false},
        {"an aside's folder judged not in numbers", folder + "aside\ta/b\tc\t2049\t12\tx\t11\nend\n",
         "j:2: expected the device and inode numbers of the folder it was judged in, not \"x 11\"", false},
        {"a folder's with its folder's inode after a step", folder + "aside\ta/b\tc\nfolder\t99\nend\n",
         "j:3: expected a step (place, aside, mkdir, rmdir, unlink, rmtree) or \"end\"", false},
        {"no commit id", "# fenwyx commit journal 2 files\nplace\ta\tb\tnew\t\nend\n",
         "j:2: expected \"commit\" and the commit's id (32 hex digits)", false},
        {"a short commit id", "# fenwyx commit journal 2 files\ncommit\t0123\nend\n",
         "j:2: expected \"commit\" and the commit's id (32 hex digits)", false},
        {"with after a step", head + "unlink\ta\nwith\t../y\nend\n",
         "j:4: expected a step (place, aside, mkdir, rmdir, unlink, rmtree) or \"end\"", false},
        {"with in a folder's", folder + "with\t../y\nend\n",
         "j:2: expected a step (place, aside, mkdir, rmdir, unlink, rmtree) or \"end\"", false},
        {"an unknown step", head + "copy\ta\tb\nend\n",
         "j:3: expected a step (place, aside, mkdir, rmdir, unlink, rmtree), \"with\" or \"end\"", false},
        {"a place with its file's time", head + "place\ta\tb\tnew\t\t1765800000.000000077\nend\n", "", true},
        {"a place with a time cut short", head + "place\ta\tb\tnew\t\t1765800000.77\nend\n",
         "j:3: expected the new file's modification time (seconds, \".\" and 9 digits), not \"1765800000.77\"",
         false},
        {"a place with a time without seconds", head + "place\ta\tb\tnew\t\t.000000077\nend\n",
         "j:3: expected the new file's modification time (seconds, \".\" and 9 digits), not \".000000077\"", false},
        {"a field too few", head + "place\ta\tb\tnew\nend\n", "j:3: expected 4, 5 or 7 fields after \"place\", not 3",
         false},
        {"a field too many for a place", head + "place\ta\tb\tnew\t\t7.000000000\t7\nend\n",
         "j:3: expected 4, 5 or 7 fields after \"place\", not 6", false},
        {"a place's inode numbers", head + "place\ta\tb\tkept\tc\t7.000000000\t12\t13\nend\n", "", true},
        {"a place's new file without an inode number", head + "place\ta\tb\tnew\t\t7.000000000\t0\t0\nend\n",
         "j:3: expected the new file's inode number and the replaced file's (0 for none), not \"0 0\"", false},
        {"a field too many", head + "unlink\ta\tb\nend\n", "j:3: expected 1 field after \"unlink\", not 2", false},
        {"an empty path", folder + "aside\t\tb\nend\n", "j:2: an empty path", false},
        {"an unknown escape", head + "unlink\ta\\x\nend\n",
         "j:3: a path with a NUL or an escape other than \\\\, \\t, \\n", false},
        {"a NUL", head + std::string("unlink\ta\0b\nend\n", 15),
         "j:3: a path with a NUL or an escape other than \\\\, \\t, \\n", false},
        {"an unknown mode", head + "place\ta\tb\tmaybe\t\nend\n", "j:3: expected new, kept or lost, not a mode \"maybe\"",
         false},
        {"kept without a name", head + "place\ta\tb\tkept\t\nend\n", "j:3: a kept previous file without its name",
         false},
        {"new with a name", head + "place\ta\tb\tnew\tc\nend\n", "j:3: a previous file named where none was kept",
         false},
        {"a step after its end", head + "end\nunlink\ta\n", "j:4: " + k_after_end, false},
        {"undo without the steps done", head + "unlink\ta\nend\nundo\n", "j:5: " + k_after_end, false},
        {"undo twice", head + "unlink\ta\nend\nundo\t1\nundo\t1\n", "j:6: " + k_after_end, false},
        {"more steps done than held", head + "unlink\ta\nend\nundo\t2\n",
         "j:5: more steps done than the journal holds", false},
        {"a step undone that was not done", head + "unlink\ta\nunlink\tb\nend\nundo\t1\nundone\t1\n",
         "j:7: step 1 is no step done, or was undone before", false},
        {"a step undone twice", head + "unlink\ta\nend\nundo\t1\nundone\t0\nundone\t0\n",
         "j:7: step 0 is no step done, or was undone before", false},
        {"undone before undo", head + "unlink\ta\nend\nundone\t0\n", "j:5: " + k_after_end, false},
        {"the first form undone", "# fenwyx commit journal 1 files\nunlink\t/a\nend\nundo\n", "", true},
        {"a line too long", head + "unlink\t" + std::string(k_fio_journal_line, 'a') + "\nend\n",
         "j:3: a line of more than " + std::to_string(k_fio_journal_line) + " characters", false},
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
    ASSERT_TRUE(fio_parse_commit_journal(
        "j", head + "with\t..\\t/y\nunlink\ta\\tb\\nc\\\\d\nplace\te\tf\tnew\t\t-3.000000020\nend\nundo\t2\nundone\t1\n",
        journal, error));
    ASSERT_EQ(journal.steps.size(), 2u);
    ASSERT_TRUE(journal.steps[1].placed_time.has_value());
    EXPECT_EQ(journal.steps[1].placed_time->tv_sec, -3);
    EXPECT_EQ(journal.steps[1].placed_time->tv_nsec, 20);
    EXPECT_EQ(journal.steps[0].from, "a\tb\nc\\d");
    EXPECT_EQ(journal.with, std::vector<std::string>{"..\t/y"});
    EXPECT_TRUE(journal.undo);
    EXPECT_EQ(journal.undo_done, 2u);
    EXPECT_EQ(journal.undone, std::vector<std::size_t>{1});
    // An aside's file judged and its folder read back as written.
    ASSERT_TRUE(fio_parse_commit_journal("j", folder + "aside\ta/b\tc\t2049\t12\t2050\t11\nend\n", journal, error));
    ASSERT_EQ(journal.steps.size(), 1u);
    EXPECT_EQ(journal.steps[0].judged, (std::pair<dev_t, ino_t>(2049, 12)));
    EXPECT_EQ(journal.steps[0].judged_folder, (std::pair<dev_t, ino_t>(2050, 11)));
}

// A folder a run holds is reached by its descriptor, not its name: one
// renamed while the run writes, and a link put in its place to a folder
// of someone else's, takes the run's outputs where the run took it (the
// folder under its new name), and nothing lands where the link points. A
// folder's commit reaches the folders below its root without following a
// link: one put in place of a folder it writes into fails the commit, and
// nothing moves there.
TEST(RunFolder, AFolderRenamedOrReplacedByALinkWhileARunWritesLeadsNowhereElse)
{
    const std::string dir = test_dir::path("out");
    const std::string moved = test_dir::path("out.moved");
    const std::string elsewhere = test_dir::path("elsewhere");
    fs::create_directories(elsewhere);
    put(elsewhere + "/a.sof", "someone else's");
    {
        FIO_RUN_FOLDER run;
        std::string error;
        ASSERT_TRUE(run.open(dir, &error)) << error;
        FIO_OUTPUT_SET outputs{FIO_PATH(dir + "/a.sof")};
        ASSERT_TRUE(fio_check_output_target(FIO_PATH(dir + "/a.sof"), &error)) << error;
        fs::rename(dir, moved);
        fs::create_directory_symlink(elsewhere, dir);
        for (const char* name : {"a.sof", "b.msf"})
            EXPECT_TRUE(fio_write_file(FIO_PATH(dir + "/" + name), writes(std::string("new ") + name), &error))
                << error;
        EXPECT_TRUE(outputs.commit(&error)) << error;
        run.keep();
    }
    EXPECT_EQ(contents(moved), (CONTENTS{{"a.sof", "new a.sof"}, {"b.msf", "new b.msf"}}));
    EXPECT_EQ(contents(elsewhere), (CONTENTS{{"a.sof", "someone else's"}}));

    const std::string root = test_dir::path("root");
    stage_four_outputs(root);
    fs::create_directories(root + "/sub");
    put(root + "/stage/s", "new s");
    std::vector<FIO_COMMIT_STEP> steps = k_four_outputs;
    steps.insert(steps.begin() + 6, {FIO_COMMIT_STEP::PLACE, "stage/s", "sub/s", false, {}});
    FIO_RUN_FOLDER held;
    std::string error;
    ASSERT_TRUE(held.open(root, &error)) << error;
    // sub is put aside and a link put in its place once the commit has
    // checked its plan and begun.
    static std::string s_root;
    static std::string s_elsewhere;
    s_root = root;
    s_elsewhere = elsewhere;
    const auto swapping = [](int from_folder, const char* from, int to_folder, const char* to) {
        if (fs::is_directory(s_root + "/sub") && !fs::is_symlink(s_root + "/sub")) {
            fs::rename(s_root + "/sub", s_root + "/sub.moved");
            fs::create_directory_symlink(s_elsewhere, s_root + "/sub");
        }
        return ::renameat(from_folder, from, to_folder, to);
    };
    const FIO_COMMIT_RESULT result = fio_commit_folder(root, "stage/.journal", steps, swapping);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(steps[result.failed].to, "sub/s");
    EXPECT_EQ(contents(elsewhere), (CONTENTS{{"a.sof", "someone else's"}}));
    EXPECT_EQ(slurp(root + "/a"), "old a");
}

// A folder removed through a descriptor of it is emptied through that
// descriptor wherever it lies now, and its name goes only while it leads
// to it: another folder put at the name since (full or empty) stays, and
// the call says so (ESTALE); nothing at the name is no fault.
TEST(RunFolder, AFolderRemovedThroughItsDescriptorTakesNothingElseAtItsName)
{
    struct CASE {
        const char* what;
        const char* at_name;  // what lies at the name when it is removed
        bool removed;
        int error;
    };
    for (const CASE& c : {CASE{"still at its name", "it", true, 0},
                          CASE{"moved, a full folder at its name", "full", false, ESTALE},
                          CASE{"moved, an empty folder at its name", "empty", false, ESTALE},
                          CASE{"moved, nothing at its name", "", true, 0}}) {
        SCOPED_TRACE(c.what);
        const std::string root = test_dir::path(std::string("tree-") + c.at_name);
        fs::create_directories(root + "/t/inner");
        put(root + "/t/inner/f", "its");
        put(root + "/t/g", "its");
        const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int opened = ::open((root + "/t").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_GE(opened, 0);
        const std::string other = std::string(c.at_name) == "it" ? "" : c.at_name;
        if (std::string(c.at_name) != "it") fs::rename(root + "/t", root + "/moved");
        if (other == "full") {
            fs::create_directories(root + "/t/Q");
            put(root + "/t/Q/secret", "secret");
        } else if (other == "empty") {
            fs::create_directory(root + "/t");
        }
        int error = -1;
        EXPECT_EQ(fio_remove_folder_tree(folder, "t", error, opened), c.removed);
        EXPECT_EQ(error, c.error);
        if (std::string(c.at_name) == "it") {
            EXPECT_FALSE(fs::exists(root + "/t"));
        } else {
            EXPECT_TRUE(fs::is_empty(root + "/moved"));
            EXPECT_EQ(fs::exists(root + "/t"), !other.empty());
            if (other == "full") {
                EXPECT_EQ(slurp(root + "/t/Q/secret"), "secret");
            }
        }
        ::close(opened);
        ::close(folder);
    }
}

// Another process's lock on a folder keeps a run out only when a run of
// this user's holds the folder: its lock file there, which no other user
// can open, is locked (also beside another user's shared lock). Any other
// lock (another user's, one passed on to another user's process, or a
// process of this user's that is no run) keeps no run out: anyone who may
// read a folder can lock it. The run then writes without the folder's
// lock and says so once; its repair takes what runs that ended left, told
// by their lock files.
TEST(RunFolder, ALockOfAnotherUsersProcessKeepsNoRunOut)
{
    if (!other_user::possible()) GTEST_SKIP() << "a process of another user takes root";
    const std::string dir = earlier_set(test_dir::path("out"));
    fs::permissions(dir, fs::perms::all);
    for (const auto& p : {test_dir::here().parent_path(), test_dir::here()})
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    const auto as_other = [] {
        return ::setresgid(other_user::k_uid, other_user::k_uid, other_user::k_uid) == 0 &&
               ::setresuid(other_user::k_uid, other_user::k_uid, other_user::k_uid) == 0;
    };
    const std::string told = "Warning: " + dir +
                             " is locked by a process that is no run of this user's, so this run writes there without "
                             "the folder's lock: this user's other runs are kept out all the same, but runs of "
                             "other users into " + dir + " are not\n";
    {
        const OTHER_PROCESS mine([&] { return hold_as_run(dir); });
        ASSERT_TRUE(mine.holds());
        FIO_RUN_FOLDER run;
        std::string error;
        EXPECT_FALSE(run.open(dir, &error));
        EXPECT_EQ(error, "another run is writing its outputs into " + dir);
    }
    {
        // Shared by a run of this user's (a single file written there) and a
        // process of another user's: still this user's run's, refused.
        const OTHER_PROCESS mine([&] { return hold_as_run(dir, LOCK_SH); });
        const OTHER_PROCESS also([&] { return as_other() && lock_of(dir, LOCK_SH); });
        ASSERT_TRUE(mine.holds() && also.holds());
        FIO_RUN_FOLDER run;
        std::string error;
        EXPECT_FALSE(run.open(dir, &error));
        EXPECT_EQ(error, "another run is writing its outputs into " + dir);
    }
    {
        // Taken by a process of this user's that passed it on to another
        // user's and ended: no run of this user's holds it.
        const OTHER_PROCESS passed([&] {
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
            int ready[2];
            if (::pipe(ready) != 0) return false;
            const pid_t parent = ::getpid();
            if (::fork() == 0) {
                // Ends with its parent (set after the change of user, which
                // clears it).
                const bool other = as_other();
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                if (other) (void)!::write(ready[1], "y", 1);
                for (;;) ::pause();
            }
            char c = 0;
            const bool other = ::read(ready[0], &c, 1) == 1;
            ::close(fd);
            return other;
        });
        ASSERT_TRUE(passed.holds());
        ::testing::internal::CaptureStderr();
        FIO_RUN_FOLDER run;
        std::string error;
        EXPECT_TRUE(run.open(dir, &error)) << error;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), told);
        EXPECT_FALSE(run.locked());
    }
    for (const bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another user's lock" : "a lock of this user's that is no run's");
        // (Another folder: each is told once.)
        const std::string other_dir = earlier_set(test_dir::path(theirs ? "theirs" : "mine"));
        fs::permissions(other_dir, fs::perms::all);
        const OTHER_PROCESS holder([&] { return (!theirs || as_other()) && lock_of(other_dir); });
        ASSERT_TRUE(holder.holds());
        ::testing::internal::CaptureStderr();
        FIO_RUN_FOLDER run;
        std::string error;
        EXPECT_TRUE(run.open(other_dir, &error)) << error;
        const std::string other_told = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(other_told, StartsWith("Warning: " + other_dir + " is locked by a process that is no run of this user's"));
        EXPECT_FALSE(run.locked());
    }
}

// A symbolic link is trusted as the system trusts it, and no further only
// toward other users' links: in a folder other users may write into
// (sticky or not, shared with a group or with anyone, or another user's
// own) another user's link is not followed (any of them may have put it
// there), but for the folder owner's where no other user could have put
// the folder itself there (it stands in a folder only its own owner
// writes into). This user's own links, and any in a folder of this user's
// that only its owner writes into, are followed. A file or a run's folder
// whose path leads through one that is not is refused, naming it and the
// path it leads to (and, in a folder of this user's own, how to make the
// folder private), and what it points to stays.
TEST(RunFolder, ALinkInASharedFolderIsFollowedAsTheSystemTrustsIt)
{
    if (!other_user::possible()) GTEST_SKIP() << "giving a link to another user takes root";
    constexpr fs::perms k_private = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
    constexpr fs::perms k_group = k_private | fs::perms::group_write;
    constexpr fs::perms k_sticky = fs::perms::all | fs::perms::sticky_bit;
    const struct {
        fs::perms mode;          // of the folder holding the links
        bool theirs;             // the links are the other user's
        bool folder_theirs;      // so is the folder
        fs::perms parent;        // the folder it stands in (this user's)
        bool refused;
    } cases[] = {
        {k_sticky, true, false, k_private, true},
        {fs::perms::all, true, false, k_private, true},
        {k_group, true, false, k_private, true},
        {k_sticky, false, false, k_private, false},
        {k_group, false, false, k_group, false},
        {k_private, true, false, k_private, false},
        // The other user's folder, holding its own links: trusted where it
        // stands in a folder only its owner writes into, not where the other
        // user may have put it at the name of a folder of this user's.
        {k_private, true, true, k_private, false},
        {k_group, true, true, k_private, false},
        {k_private, true, true, k_group, true},
        {k_private, true, true, k_sticky, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.theirs ? ", another user's links" : ", this user's links") +
                     (c.folder_theirs ? " in that user's folder" : "") + ", in a folder of mode " +
                     std::to_string(static_cast<int>(c.parent)));
        fs::remove_all(test_dir::here());
        const std::string parent = test_dir::path("parent");
        const std::string shared = parent + "/shared";
        const std::string mine = test_dir::path("mine");
        fs::create_directories(shared);
        fs::create_directories(mine);
        fs::permissions(shared, c.mode);
        fs::permissions(parent, c.parent);
        put(mine + "/important.conf", "mine");
        fs::create_symlink(mine + "/important.conf", shared + "/z.sof");
        fs::create_directory_symlink(mine, shared + "/dir");
        const std::string refused = ": is a symbolic link of another user's, " + other_user::named(other_user::k_uid) +
                                    ", in " + shared + ", a folder other users may write into: a run does not follow "
                                    "it (any of them may have put it there); give the path it leads to instead (";
        const std::string make_private =
            c.folder_theirs ? ")" : "), or make " + shared + " private (chmod go-w " + shared + ")";
        for (const char* link : {"/z.sof", "/dir"})
            ASSERT_TRUE(other_user::give(shared + link, c.theirs ? other_user::k_uid : 0));
        if (c.folder_theirs) {
            ASSERT_TRUE(other_user::give(shared));
        }
        std::string error;
        EXPECT_EQ(fio_write_file(FIO_PATH(shared + "/z.sof"), writes("new"), &error), !c.refused);
        EXPECT_EQ(error, c.refused ? shared + "/z.sof" + refused + mine + "/important.conf" + make_private : "");
        FIO_RUN_FOLDER run;
        error.clear();
        EXPECT_EQ(run.open(shared + "/dir/sub", &error), !c.refused);
        EXPECT_EQ(error, c.refused ? shared + "/dir" + refused + mine + make_private : "");
        EXPECT_EQ(slurp(mine + "/important.conf"), c.refused ? "mine" : "new");
        fs::permissions(parent, fs::perms::owner_all);
    }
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

// Two runs making one missing folder: the run that made it and lost its
// lock to the other leaves it (and the folders above it) to the run that
// holds it; a folder above the run's own that another run takes meanwhile
// stays as well. Only what no run holds is removed.
TEST(RunFolder, AFolderAnotherRunHoldsIsNeverRemoved)
{
    const std::string top = test_dir::path("rk");
    const std::string deep = test_dir::path("rk/d");
    const struct {
        const char* what;
        std::string taken;  // by the other process, as this run takes its folder
        bool opens;
    } cases[] = {
        {"the run's folder, taken between its making and its lock", deep, false},
        {"the folder above it", top, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top);
        std::unique_ptr<OTHER_PROCESS> other;
        {
            const BEFORE_A_LOCK race(
                [&] { other = std::make_unique<OTHER_PROCESS>([&] { return hold_as_run(c.taken); }); }, false);
            FIO_RUN_FOLDER folder;
            std::string error;
            EXPECT_EQ(folder.open(deep, &error), c.opens) << error;
            EXPECT_EQ(error, c.opens ? "" : "another run is writing its outputs into " + deep);
            ASSERT_TRUE(other && other->holds());
        }
        EXPECT_TRUE(fs::is_directory(c.taken));
        EXPECT_TRUE(fs::is_directory(top));
        // The run's own folder, which it held, is gone when the run held it.
        EXPECT_EQ(fs::exists(deep), !c.opens);
        other.reset();
    }
}

// The folder a run made is removed between the run's opening of it and
// its lock (by a run that made it too and let it go): the run makes it
// again, never holding one that no path names; when that happens each
// time, the run is refused, naming the folder, and leaves nothing it made.
// Renamed and another put in its place, it is still the folder the run
// took (by its descriptor); the other stays.
TEST(RunFolder, AFolderRemovedBeforeItsLockIsMadeAgain)
{
    const std::string top = test_dir::path("rk");
    const std::string deep = test_dir::path("rk/d");
    // (With the lock file the run made there first.)
    const auto remove = [&] { fs::remove_all(deep); };
    const auto replace = [&] {
        fs::rename(deep, test_dir::path("rk/moved"));
        fs::create_directory(deep);
    };
    const struct {
        const char* what;
        std::function<void()> act;
        bool every;
        std::string error;  // "" when the run holds its folder
        std::string held;   // the folder it holds then
        std::vector<std::string> left;  // in rk/ after the run
    } cases[] = {
        {"removed once", remove, false, "", deep, {}},
        // The folder put in its place is not the run's: it stays, and so
        // does the run's, which no path it was given names any more.
        {"replaced once", replace, false, "", test_dir::path("rk/moved"), {"d", "moved"}},
        {"removed each time", remove, true,
         "the folder " + deep + " was removed or replaced by another process each time this run made it", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top);
        {
            const BEFORE_A_LOCK race(c.act, c.every);
            FIO_RUN_FOLDER folder;
            std::string error;
            EXPECT_EQ(folder.open(deep, &error), c.error.empty()) << error;
            EXPECT_EQ(error, c.error);
            if (c.error.empty()) {
                EXPECT_TRUE(fs::is_directory(deep));
                // Held: no other process takes it.
                EXPECT_FALSE(OTHER_PROCESS([&] { return lock_of(c.held); }).holds());
            }
        }
        std::vector<std::string> left;
        if (fs::exists(top))
            for (const auto& e : fs::directory_iterator(top)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(fs::exists(top), !c.left.empty());
    }
}

// A folder a run cannot read could be neither locked against another run
// nor repaired: the run is refused, naming it. A single file is written
// there all the same. (Root reads every folder: skipped as root.)
TEST(RunFolder, AFolderItCannotReadIsRefused)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const std::string dir = test_dir::path("unreadable");
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec);
    FIO_RUN_FOLDER folder;
    std::string error;
    EXPECT_FALSE(folder.open(dir, &error));
    EXPECT_EQ(error, "the folder " + dir +
                         " cannot be read (Permission denied): a run locks the folders it writes into and repairs "
                         "them first, which takes reading them");
    EXPECT_TRUE(fio_write_file(FIO_PATH(dir + "/single.txt"), writes("one"), &error)) << error;
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(slurp(dir + "/single.txt"), "one");
}
