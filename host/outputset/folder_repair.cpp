// Where a folder is repaired: the journals a run that ended left there
// first (their commits finished, undone or dropped), then its other
// temporary files and the lock files of runs that ended.
#include "outputset/journal_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace fio_journal;

namespace fio_detail {

namespace {

// What runs that ended left in a folder of files of other users' than
// this one (others_leftovers).
struct OTHERS_LEFT {
    std::size_t removed = 0;
    std::map<long, uid_t> runs;                        // the runs whose files went, with each run's user
    std::map<std::pair<uid_t, long>, std::size_t> stay;  // by the files' user and the run: how many stay
};

// The temporary files (and lock files) of other users' than this one that
// runs which ended left in the folder open as `fd` (held exclusively):
// those of a run that holds no lock there now (of whichever user: a
// commit makes second names of the files it replaces, which are their
// users'), that no journal still there names (`kept`, `kept_runs`, or a
// journal of that run's left), go where this user may remove them anyway
// (the folder not sticky, open to this user's write); the rest stay,
// counted. A live run's files are not touched. `run_user`: whose each
// run was, where that is known.
OTHERS_LEFT others_leftovers(const FOLDER& fd, const std::set<std::string>& kept, const std::set<long>& kept_runs,
                             const std::map<long, uid_t>& run_user)
{
    OTHERS_LEFT result;
    if (!takes_locks(fd)) return result;
    struct LEFT {
        std::string name;
        uid_t owner;
        bool lock;
    };
    std::map<long, std::vector<LEFT>> by_run;
    std::set<long> journaled;
    const std::vector<std::string> names = names_in(fd);
    for (const std::string& name : names) {
        long pid = 0;
        std::string suffix;
        struct stat st {};
        if (!temporary_name(name, pid, suffix) || ::fstatat(fd->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (suffix == ".journal") journaled.insert(pid);
        if (st.st_uid == ::geteuid() || !S_ISREG(st.st_mode) || suffix == ".journal") continue;
        by_run[pid].push_back({name, st.st_uid, suffix == ".lock"});
    }
    for (const auto& [pid, files] : by_run) {
        if (journaled.count(pid) != 0 || kept_runs.count(pid) != 0 || !run_of_another_ended(fd, k_any_user, pid))
            continue;
        // Anything else of that run's still here (a staging folder) keeps
        // its lock files, which tell that run has ended.
        const std::string number = std::to_string(pid) + "-";
        bool more = false;
        for (const std::string& name : names) {
            long other = 0;
            std::string suffix;
            if (!temporary_name(name, other, suffix) && (name.find("." + number) != std::string::npos ||
                                                         name.find("~" + number) != std::string::npos))
                more = true;
        }
        for (bool locks : {false, true})
            for (const LEFT& f : files) {
                if (f.lock != locks || kept.count(f.name) != 0) continue;
                if (!changeable(fd, f.owner)) {
                    if (!f.lock) ++result.stay[{f.owner, pid}];
                    more = true;
                    continue;
                }
                if (f.lock && more) continue;
                if (::unlinkat(fd->fd, f.name.c_str(), 0) != 0) {
                    more = true;
                    continue;
                }
                if (f.lock) continue;
                ++result.removed;
                const auto user = run_user.find(pid);
                result.runs[pid] = user != run_user.end() ? user->second : f.owner;
            }
    }
    return result;
}

}  // namespace

bool repair_held_folder(const std::string& folder, const FOLDER& fd, std::string& error)
{
    const std::vector<std::string> names = names_in(fd);
    // The runs of this user's that hold the folder now, told once.
    const bool locks = takes_locks(fd);
    const std::set<long> live = locks ? live_runs(fd, false) : std::set<long>();
    const auto spot = [&](const std::string& name) { return SPOT{fd, name, joined(folder, name)}; };
    // Left by a run of this user's that is not running (fio_take_leftover).
    const auto left = [&](const std::string& name, const char* wanted, long& pid) {
        std::string suffix;
        struct stat st {};
        std::string ignored;
        return temporary_name(name, pid, suffix) && suffix == wanted &&
               ::fstatat(fd->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               !is_own_file(fd, name) &&
               take_leftover(folder, fd, spot(name), "a temporary file", st.st_uid, pid, false, &live, ignored);
    };
    // Whose each run was, before its commit is decided (and its lock file
    // goes): the user of its lock file, else of its new files.
    std::map<long, uid_t> run_user;
    for (const char* kind : {".lock", ".tmp"})
        for (const std::string& name : names_in(fd)) {
            long pid = 0;
            std::string suffix;
            struct stat st {};
            if (temporary_name(name, pid, suffix) && suffix == kind &&
                ::fstatat(fd->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                run_user.emplace(pid, st.st_uid);
        }
    // The commits first: their journals name temporary files.
    std::set<std::string> kept;  // the files that journals left alone name
    std::set<long> kept_runs;    // the runs whose journals left alone cannot be read whole
    std::set<std::pair<dev_t, ino_t>> left_alone_files;
    for (const std::string& name : names) {
        long pid = 0;
        struct stat st {};
        std::string suffix;
        if (::fstatat(fd->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Where a journal may be, a link (or anything but a file) is none a
        // commit writes: one of this user's refuses the run (the commit it
        // may stand for is not decided without it, nor its files removed).
        if (!S_ISREG(st.st_mode)) {
            if (!temporary_name(name, pid, suffix) || suffix != ".journal") continue;
            const char* what = entry_kind(st);
            if (st.st_uid != ::geteuid()) {
                if (!take_leftover(folder, fd, spot(name), std::string(what) + " named as a commit journal", st.st_uid,
                                   pid, true, &live, error) &&
                    !error.empty())
                    return false;
                continue;
            }
            // A link may lead to a commit's journal; anything else there is
            // none, but stands where one may be. Each is removed its own
            // way (a folder with what it holds).
            const std::string path = spot(name).path;
            error = S_ISLNK(st.st_mode)
                        ? path + ": is a symbolic link, where a commit journal may be, and a repair follows none; once "
                                 "the files are as you want them, remove it"
                        : path + ": is " + what + ", where a commit journal may be, and no run writes into " + folder +
                              " while it is there. " + clearing_remedy(path, st, folder);
            return false;
        }
        // One that others may write, or with more names, is read once,
        // whatever names it has (another user may link it under many, of
        // either form).
        const bool once = st.st_uid == ::geteuid() && ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1);
        if (once && left_alone_files.count(fio_object_key(st)) != 0) continue;
        if (!journal_name(folder, fd, name, pid) || is_own_file(fd, name)) continue;
        // Another user's file that only bears a journal's name is no
        // journal (as one of this user's is left alone below).
        if (st.st_uid != ::geteuid() && !begins_as_journal(spot(name))) continue;
        // Another user's of the current form is decided where that user's
        // run has ended (one of the earlier form is left to that user).
        const bool current = temporary_name(name, pid, suffix) && suffix == ".journal";
        if (!take_leftover(folder, fd, spot(name), "a commit journal", st.st_uid, pid, true, &live, error, current)) {
            if (!error.empty()) return false;
            continue;
        }
        if (once) left_alone_files.insert(fio_object_key(st));
        PART left_alone;
        if (!resolve_files_journal(folder, fd, name, pid, error, &left_alone)) return false;
        // A journal of this user's left alone (another folder's, older than
        // this one, or one others may write: a real one a chmod opened, or
        // one a co-user wrote, who keeps no more than leftovers that way):
        // the files it names stay with it, its commit's previous files
        // among them; where it cannot be read whole, every temporary file
        // of its run (what it names among them).
        const bool alone = left_alone.moved || left_alone.others_may_write || left_alone.reaches_out;
        if (alone && left_alone.journal.complete)
            for (const FIO_COMMIT_STEP& s : left_alone.journal.steps)
                for (const std::string* named : {&s.from, &s.to, &s.previous})
                    if (!named->empty()) kept.insert(name_of(*named));
        if (alone && left_alone.ours && !left_alone.journal.complete) kept_runs.insert(left_alone.pid);
        // Said every time: the commit it may stand for stays undecided.
        if (!left_alone.ours || !alone) continue;
        const std::string found =
            left_alone.moved ? "the journal of a commit into another folder, which others may have moved here"
            : left_alone.reaches_out
                ? "a commit journal of this user's that others may write, and that names another folder (" +
                      left_alone.reaches + ")"
                : "a commit journal of this user's that others may write, so none a run wrote as it is";
        std::fprintf(stderr, "%s\n",
                     fio_shown("Warning: " + left_alone.path + ": " + found + ". " +
                               (left_alone.reaches_out ? "Such a journal speaks for its own folder alone, so a run "
                                                         "leaves it alone"
                                                       : "A run leaves it alone") +
                               " with the files it names, and its commit undecided. Once you have no use for that "
                               "commit's files, remove it; the next run then removes them.")
                         .c_str());
    }
    std::set<long> owners;
    std::size_t removed = 0;
    for (const std::string& name : names) {
        long pid = 0;
        // The lock files of runs that ended go too (unsaid: they held
        // nothing).
        if (left(name, ".lock", pid)) {
            ::unlinkat(fd->fd, name.c_str(), 0);
            continue;
        }
        if (!left(name, ".tmp", pid) && !left(name, ".old", pid)) continue;
        if (kept.count(name) != 0 || kept_runs.count(pid) != 0 || ::unlinkat(fd->fd, name.c_str(), 0) != 0) continue;
        ++removed;
        owners.insert(pid);
    }
    const OTHERS_LEFT others = others_leftovers(fd, kept, kept_runs, run_user);
    removed += others.removed;
    for (const auto& [pid, user] : others.runs) owners.insert(pid);
    if (removed != 0) {
        // A run of another user's is named so, as a journal's repair names it.
        std::string list;
        for (long pid : owners) {
            const auto user = others.runs.find(pid);
            list += (list.empty() ? "" : ", ") + std::to_string(pid) +
                    (user != others.runs.end() && user->second != ::geteuid() ? " of " + user_named(user->second)
                                                                               : std::string());
        }
        const auto one = others.runs.find(*owners.begin());
        note_repair(folder,
                    "removed " + std::to_string(removed) + " temporary " + (removed == 1 ? "file" : "files") + " of " +
                        (owners.size() == 1 && one != others.runs.end() && one->second != ::geteuid()
                             ? "a run of " + user_named(one->second) + " that ended (process " +
                                   std::to_string(one->first) + ")"
                             : "runs that ended (process" + std::string(owners.size() == 1 ? " " : "es ") + list +
                                   ")"));
    }
    // What stays of another user's: whose, and what to do.
    for (const auto& [key, count] : others.stay) {
        const std::string user = user_named(key.first);
        const std::string number = std::to_string(key.second);
        std::fprintf(stderr, "%s\n",
                     fio_shown("Warning: " + folder + ": " + std::to_string(count) + " temporary " +
                               (count == 1 ? "file" : "files") + " of " + user + "'s that a run which ended (process " +
                               number + ") left there stay" + (count == 1 ? "s" : "") +
                               ": a run removes another user's files only where its user may remove them anyway, "
                               "and this user may not there (a sticky folder, or one it may not write). The next run "
                               "of " + user + " into " + folder +
                               " removes them, or that user does (rm " + folder + "/.*.~" + number + "-*).")
                         .c_str());
    }
    return true;
}

}  // namespace fio_detail

bool fio_repair_folder(const std::string& folder, std::vector<std::string>& done, std::string& error)
{
    const std::size_t first = repairs_noted();
    FIO_FOLDER_HOLD held;
    const bool ok = held.take(folder, FIO_FOLDER_HOLD::EXCLUSIVE, &error);
    for (const FIO_REPAIR& repair : take_repairs_since(first))
        done.push_back(repair.folder == folder ? repair.what : repair.folder + ": " + repair.what);
    return ok;
}
