// Where leftovers are judged: whose a file a run left is, whether that
// run still runs, and what the user is told to do about what a run
// leaves alone.
#include "outputset/journal_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fio_journal {

bool reaches_this_user(uid_t owner, const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) == 0 || owner == 0 || owner == folder.st_uid;
}

bool changeable(const FOLDER& folder, uid_t owner)
{
    struct stat st {};
    if (!folder || ::fstat(folder->fd, &st) != 0 || ::faccessat(folder->fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    const uid_t me = ::geteuid();
    return (st.st_mode & S_ISVTX) == 0 || me == 0 || owner == me || st.st_uid == me;
}

std::string permissions_remedy(const std::string& folder)
{
    return "; a repair takes reading and changing " + folder +
           " and the files of the commit there: give this user that permission (or run as a user who has it), "
           "then run again";
}

const char* entry_kind(const struct stat& st)
{
    return S_ISLNK(st.st_mode)    ? "a symbolic link"
           : S_ISDIR(st.st_mode)  ? "a folder"
           : S_ISFIFO(st.st_mode) ? "a FIFO"
           : S_ISSOCK(st.st_mode) ? "a socket"
                                  : "a device";
}

std::string clearing_remedy(const std::string& path, const struct stat& st, const std::string& folder)
{
    return S_ISDIR(st.st_mode) ? "Check what it holds, then remove it (rm -r " + path + ") or move it out of " + folder +
                                     "."
                               : "Remove it (rm " + path + ").";
}

std::string remedy(const SPOT& journal)
{
    if (!changeable(journal.folder, ::geteuid())) return permissions_remedy(folder_of(journal.path));
    return "; no run writes into the folder until the journal is gone: once its files are as you want them "
           "(it names the hidden files of the commit that was cut short), remove " +
           journal.path;
}

std::string of_another_user(const SPOT& at, const std::string& what, uid_t owner, const std::string& folder,
                            const FOLDER& folder_fd, long live, const std::string& because, long pid)
{
    const std::string user = user_named(owner);
    // A folder of another user's holding files is removed only by that
    // user (or root), and moved to another folder only by them too (its
    // ".." changes); given another name in its folder, it is no run's.
    struct stat st {};
    const bool a_folder = at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode);
    const bool folder_of_theirs = ::geteuid() != 0 && a_folder;
    // A staging folder not as its run made it (of another mode, or one more
    // users may change than its run let), or that holds no lock of its
    // run's, is one that user's runs leave alone too (where this user, or
    // root, may look into it to tell).
    const int state = a_folder && pid != 0 ? temporary_folder_state(at.at(), at.name, pid) : k_folder_unseen;
    // Their staging folder given another name would let this user run now,
    // but then no run repairs what its commit left, and the folder stays
    // where only that user can remove it: that user's run is the way.
    // (A journal of that user's that a run could not decide here: that
    // user's run decides it; removed by hand, it would leave that run's
    // files hidden here.)
    // One this user cannot look into, with no lock file of that run's
    // beside it (which a run's staging folder has until its commit is
    // decided): none that user's run left as it is.
    const std::set<long> run_of_it{pid};
    const bool unmade = folder_of_theirs && pid != 0 && state == k_folder_unseen &&
                        lock_files_of(folder_fd, owner, &run_of_it).empty();
    // One this user cannot look into may be that user's staging folder or
    // a folder moved there (that user's own, by one who may rename in
    // `folder`), which that user's runs leave alone: no repair promised.
    const bool unseen = folder_of_theirs && pid != 0 && state == k_folder_unseen;
    const std::string repair =
        unmade ? "no lock file of a run of that user's lies beside it in " + folder +
                     ", as one does while that run's commit is undecided, so it is none that user's run left as it is, "
                     "and runs of that user leave it alone as well. Ask " + user + " to remove it (rm -r " + at.path +
                     ") once its files are as wanted, or write into another folder."
        : state == k_folder_opened_wider || state == k_folder_unlocked
            ? "runs of that user leave it alone as well (" +
                  std::string(state == k_folder_unlocked
                                  ? "it holds no lock of its run's, as a rename leaves one, or its lock is open to more users"
                                  : "its mode is none a run gives it: 0700, or 0770 where the group that shares " +
                                        folder + " may change it") +
                  "): once the files are as wanted, " + user + " removes it"
        : unseen
            ? "this user cannot tell a staging folder of that user's (which that user's next run into " + folder +
                  " repairs) from a folder moved there. Ask " + user + " to look into it and to run there again, or "
                  "write into another folder."
        : (folder_of_theirs || !because.empty()) && changeable(folder_fd, owner)
            ? "the next run of " + user + " into " + folder + " repairs it, so ask that user to run there again, or "
              "write into another folder."
            : "the next run of " + user + " into " + folder + " repairs it, or, once the files are as wanted, " +
                  (!changeable(folder_fd, owner) ? "that user or the owner of " + folder + " removes it" : "remove it");
    if (live != 0)
        return at.path + ": " + what + ", which belongs to another user, " + user + ", whose run (process " +
               std::to_string(live) + ") may still be writing into " + folder + "; " +
               (because.empty() ? "a run acts only on what its own user's runs left: " : "") +
               "once that run has ended, run again";
    return at.path + ": " + what + ", which belongs to another user, " + user + "; " +
           (because.empty() ? std::string("a run acts only on what its own user's runs left") : because) + ": " +
           repair;
}

std::string file_of_another_user(const RUN& run, const std::vector<FIO_COMMIT_STEP>& steps)
{
    // The file an ASIDE step set aside, or is to (a target it replaces
    // among them), where it is the very file the commit noted: its device
    // and inode, and, where it is still to go, those of the folder that
    // holds it, reached through the folders the repair holds (another
    // member's output the commit replaces).
    const auto noted = [&](const std::string& path, const SPOT& at, const struct stat& st) {
        struct stat folder {};
        const auto in_folder_noted = [&](const FIO_COMMIT_STEP& s) {
            return !s.judged_folder || (::fstat(at.at(), &folder) == 0 && fio_object_key(folder) == *s.judged_folder);
        };
        return std::any_of(steps.begin(), steps.end(), [&](const FIO_COMMIT_STEP& s) {
            return s.kind == FIO_COMMIT_STEP::ASIDE && s.judged && fio_object_key(st) == *s.judged &&
                   (path == s.to || (path == s.from && in_folder_noted(s)));
        });
    };
    for (const FIO_COMMIT_STEP& s : steps)
        for (const std::string* p : {&s.from, &s.to, &s.previous}) {
            if (p->empty()) continue;
            const SPOT at = run.spot(run.at(*p));
            struct stat st {};
            // (A folder a step removes goes only while it holds nothing:
            // the empty folders another member's run made, which the
            // commit's record no longer lists.)
            if (!at.folder || ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                st.st_uid == ::geteuid() || st.st_uid == run.owner || noted(*p, at, st) ||
                (s.kind == FIO_COMMIT_STEP::REMOVE_FOLDER && S_ISDIR(st.st_mode)))
                continue;
            return run.at(*p) + " belongs to another user, " + user_named(st.st_uid) +
                   ", and a repair replaces or removes only its own user's files, and another user's only where it "
                   "is the very file the commit noted";
        }
    return {};
}

namespace {

// Whether what lies at `at` (of inode `inode`) was made after the journal
// of `run`: 1 so, 0 before it, -1 where the file system does not tell.
int made_after_journal(const RUN& run, const SPOT& at, ino_t inode)
{
    struct statx made {};
    if (!run.journal_born || ::statx(at.at(), at.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &made) != 0 ||
        (made.stx_mask & STATX_BTIME) == 0 || made.stx_ino != inode)
        return -1;
    const struct timespec& born = *run.journal_born;
    return made.stx_btime.tv_sec > born.tv_sec ||
                   (made.stx_btime.tv_sec == born.tv_sec && made.stx_btime.tv_nsec > born.tv_nsec)
               ? 1
               : 0;
}

// What to do about files of the user `owner` that a repair will not move:
// " (rm <paths>)", by that user.
std::string removal_by(uid_t owner, const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& p : paths) list += " " + p;
    return owner == ::geteuid() ? ". Remove " + std::string(paths.size() == 1 ? "it" : "them") + " (rm" + list +
                                      "), then run again, or write into another folder."
                                : ". Ask " + user_named(owner) + " to remove " +
                                      (paths.size() == 1 ? "it" : "them") + " (rm" + list +
                                      "), then run again, or write into another folder.";
}

}  // namespace

std::string moved_untrusted(const RUN& run, bool undo, std::size_t done, const std::string& journal, bool copy,
                            std::string& remedy)
{
    remedy.clear();
    // The files of another user's than the commit's that were put at the
    // names of its files after its journal (a co-user's copies), by their
    // user: that user removes them, and the commit is decided.
    std::map<uid_t, std::vector<std::string>> put_since;
    std::string first;
    uid_t first_owner = 0;
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = run.steps[i];
        if (s.kind != FIO_COMMIT_STEP::PLACE) continue;
        const std::string* moved = undo ? (i < done && s.had_previous ? &s.previous : nullptr)
                                        : (run.waiting(s) ? &s.from : nullptr);
        if (moved == nullptr || moved->empty()) continue;
        const SPOT at = run.spot(run.at(*moved));
        struct stat st {};
        if (!at.folder || ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Another user's file is moved only where it is the very file the
        // journal noted there: another member's output the commit
        // replaced, or the new file of another user's commit.
        std::string why;
        if (!undo && st.st_uid != run.owner)
            why = run.at(*moved) + " belongs to another user, " + user_named(st.st_uid) +
                  ", and a repair puts in place only the new files of the commit's own user";
        else if (undo && st.st_uid != ::geteuid() && !run.noted_there(run.at(*moved), st, s.previous_inode))
            why = run.at(*moved) + " belongs to another user, " + user_named(st.st_uid) +
                  ", and is not the file the commit set aside there: a repair moves another user's file only where "
                  "it is the very file the commit noted";
        else if (!undo && !run.own_new_file(s, st))
            return run.at(*moved) + " is no file the commit made (it has another name too, or others may write "
                                    "it), and a repair moves only the commit's files";
        if (why.empty()) continue;
        const int after = made_after_journal(run, at, st.st_ino);
        if (after == 1) {
            if (first.empty()) {
                first = why;
                first_owner = st.st_uid;
            }
            put_since[st.st_uid].push_back(run.at(*moved));
            continue;
        }
        if (!first.empty()) continue;
        // Made before the journal, and yet not its user's, beside a lock
        // file of that run's of another user's than the journal's: the
        // journal is the odd one (another user's copy put at its name),
        // which no run decides that commit from.
        if (after == 0 && copy && st.st_uid != run.owner)
            remedy = ": " + user_named(run.owner) + " owns the journal, not the commit's files, so it is no journal "
                     "a run of that user's left as it is (a copy put at its name), and no run decides the commit "
                     "from it" + removal_by(run.owner, {journal});
        return why;
    }
    if (first.empty()) return {};
    // Put there after the run ended: no run's doing.
    const std::vector<std::string>& paths = put_since[first_owner];
    remedy = ": " + user_named(first_owner) + " put " + (paths.size() == 1 ? "it" : "such files") +
             " there after the run ended, in place of the commit's" + removal_by(first_owner, paths);
    return first;
}

bool take_leftover(const std::string& folder, const FOLDER& folder_fd, const SPOT& at, const std::string& what,
                   uid_t owner, long pid, bool commit, const std::set<long>* live, std::string& error, bool theirs)
{
    error.clear();
    if (owner != ::geteuid()) {
        // Another user's: its commit can replace or remove this user's
        // files only outside a sticky folder (or when that user is root or
        // owns the folder); there it is refused, elsewhere left alone.
        struct stat st {};
        if (!commit || !folder_fd || ::fstat(folder_fd->fd, &st) != 0 || !reaches_this_user(owner, st)) return false;
        // A commit of files of a run of that user's that has ended is
        // decided as that user's next run would decide it (a member's run
        // killed in a team folder holds back no other member).
        if (theirs && run_of_another_ended(folder_fd, owner, pid)) return true;
        // That user's run may still be going (its lock file is there, and
        // its process runs; a lock of another user's cannot be tried): it
        // is waited for.
        const std::set<long> run{pid};
        const bool going = !lock_files_of(folder_fd, owner, &run).empty() && !fio_process_ended(pid);
        error = of_another_user(at, what, owner, folder, folder_fd, going ? pid : 0,
                                theirs ? "whether that user's run has ended cannot be told here" : std::string(), pid);
        return false;
    }
    // This process's own, in use.
    if (is_own_temporary(at.path)) return false;
    const std::string number = std::to_string(pid);
    if (takes_locks(folder_fd)) {
        // A run of this user's that holds the folder holds a lock file of
        // its own there, which no other user can take: what carries a
        // number none of whose lock files is locked was left by a run that
        // ended, whatever its number, whoever holds the folder's flock.
        const std::set<long> asked = live != nullptr ? std::set<long>() : live_runs(folder_fd, false);
        if ((live != nullptr ? *live : asked).count(pid) == 0) return true;
        if (commit)
            error = at.path + ": " + what + " of process " + number + ", a run of this user's whose lock in " + folder +
                    " is held now: it may still be writing there; once it has ended, run again";
        return false;
    }
    // Without locks, only what a process that has ended left is taken (this
    // process's number on a file it did not make: a process before it).
    if (fio_process_ended(pid) || pid == static_cast<long>(::getpid())) return true;
    if (commit)
        error = at.path + ": " + what + " of process " + number + ", which still runs (or its number recurred): " +
                folder + " lies on a file system that takes no locks, so whether that run is still writing cannot be "
                "told; once process " + number + " has ended, run again (should it be no run into " + folder +
                ", its number having recurred, remove " + at.path + " once the files are as you want them)";
    return false;
}

}  // namespace fio_journal

using namespace fio_journal;

bool fio_process_ended(long pid)
{
    return pid > 0 && pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

bool fio_take_leftover(const std::string& folder, const std::string& path, const std::string& what, uid_t owner,
                       long pid, bool commit, std::string& error)
{
    const FOLDER folder_fd = folder_named(folder);
    SPOT at{{}, name_of(path), path};
    if (path.compare(0, folder.size() + 1, folder + "/") == 0) at = spot_below(folder_fd, folder, path.substr(folder.size() + 1));
    return take_leftover(folder, folder_fd, at, what, owner, pid, commit, nullptr, error);
}
