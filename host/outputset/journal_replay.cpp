// Where a journal a run left is replayed: its commit finished, undone or
// dropped, a commit of files with its journals in every folder it wrote
// into, a folder's commit from the journal in its staging folder.
#include "outputset/journal_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace fio_journal {

namespace {

// Why a commit is neither finished nor undone: the first file changed
// that an undo would replace (`done`), and the first one finishing would
// (`pending`) unless the commit was being undone already.
std::string kept_either_way(const std::vector<std::string>& done, const std::vector<std::string>& pending,
                            bool undoing)
{
    if (undoing) return done.front() + " changed after the run ended, and undoing the commit would replace it";
    if (pending.front() == done.front())
        return done.front() + " changed after the run ended: finishing or undoing the commit would replace it";
    return done.front() + " changed after the run ended, and " + pending.front() +
           " too: finishing or undoing the commit would replace it";
}

std::string files_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// What to do when what lies on a step's way is not what the commit noted:
// put it back. (Not the journal removed: its staging folder, with the
// files the commit set aside, would go with it at the next run.)
const char* const k_put_back =
    " (another user who may rename on its way may have swapped one in). Nothing was moved: check it (put back "
    "what was moved there), then run again.";

// The folder `with` names, seen from `folder`: a full, normal path (as
// messages name it; the folder itself is reached from `folder`'s
// descriptor).
std::string other_folder(const std::string& folder, const std::string& with)
{
    std::string path = (fs::path(folder) / with).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// " of a run that ended (process 4711)"; another user's (`owner`):
// " of a run of uid 65533 that ended (process 4711)".
std::string of_run(long pid, uid_t owner = ::geteuid())
{
    return " of a run" + (owner != ::geteuid() ? " of " + user_named(owner) : std::string()) +
           " that ended (process " + std::to_string(pid) + ")";
}

// The commit of files that `part` names, reached through its folder.
RUN run_of(const PART& part)
{
    RUN run{FIO_COMMIT_FILES, {}, part.steps, &disk_rename};
    run.walked->folders[part.folder] = part.folder_fd;
    run.repairing = true;
    run.owner = part.owner;
    run.journal_born = part.born;
    return run;
}

// What to do about a journal with other names (`journal`, a path) that a
// commit waits for: `also`, the commit's other journals to remove with it.
std::string other_names_remedy(const std::string& journal, const std::string& also = {})
{
    return "; give it one name (remove its other names, or move a copy of it made with \"cp -p\" over it) and run "
           "again to have the commit decided, or, once the files are as you want them, remove " + journal + also;
}

// The journals of the commit `id` of the user `owner` in `folder` (opened
// as `fd`, which the process holds). A journal of any other user's is no
// part of it; nor is one of another commit (the folder's own repair deals
// with it). False, with the
// reason, when a journal of this user's there cannot be told from one of
// the commit (it cannot be read, or is a link), or something else of this
// user's stands at a journal's name (`bad_kind` says what to do about it:
// no journal of the commit, it only stops the repair), or is one of it but
// damaged or no longer trusted (a second name, or a write bit for others):
// the commit is decided for all its folders, never without one of them.
bool parts_in(const std::string& folder, const FOLDER& fd, uid_t owner, const std::string& id,
              std::vector<PART>& parts, std::string& error, int& code, std::string& bad, bool& other_names,
              std::string& bad_kind)
{
    code = 0;
    other_names = false;
    bad_kind.clear();
    for (const std::string& name : names_in(fd)) {
        long pid = 0;
        struct stat st {};
        const std::string path = joined(folder, name);
        std::string suffix;
        const bool named = temporary_name(name, pid, suffix) && suffix == ".journal";
        if (::fstatat(fd->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != owner ||
            is_own_file(fd, name))
            continue;
        if (named && !S_ISREG(st.st_mode)) {
            error = path + ": is " + entry_kind(st) + ", where a journal of the commit may be";
            bad = path;
            if (!S_ISLNK(st.st_mode)) bad_kind = clearing_remedy(path, st, folder);
            return false;
        }
        if (!journal_name(folder, fd, name, pid)) continue;
        PART part;
        std::string why;
        if (read_part(folder, fd, name, pid, part, why)) {
            if (part.journal.complete && part.journal.commit == id) parts.push_back(std::move(part));
            continue;
        }
        // Another commit's journal moved here is none of this one; one of
        // this user's that others may have written or named, but that
        // names the commit, cannot be left out of its decision.
        if (part.moved) continue;
        if (part.foreign && part.journal.complete && part.journal.commit != id) continue;
        if (part.read_error != 0 || part.commit_named == id || part.foreign) {
            error = part.others_may_write
                        ? path + ": is a journal of the commit that group or others may write, which a repair does "
                                 "not decide from"
                        : why;
            other_names = part.second_name;
            code = part.read_error;
            bad = path;
            return false;
        }
    }
    return true;
}

// The identity of what lies at `at` (a folder), none when nothing does or
// it is no folder.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const SPOT& at)
{
    struct stat st {};
    if (!at.folder || ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return fio_object_key(st);
}

// Why a folder commit cannot be finished where a step from `failed` on
// was denied: the folders its steps change (those that hold a file it
// sets aside or places, or a folder it makes or removes) that are there and
// that this user may not write into, with whose they are, and in `step`
// what works (the uppermost named, the folders in them with them). False when
// there is none such (the denial came from elsewhere: a folder swapped in
// on the way, or a sticky one).
bool denied_folders(const RUN& run, std::size_t failed, std::string& why, std::string& step)
{
    std::set<std::string> denied;
    std::set<uid_t> owners;
    bool group_may_open = true;
    for (std::size_t i = failed; i < run.steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = run.steps[i];
        const std::string changed = s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from;
        const std::string parent = fs::path(changed).parent_path().string();
        if (denied.count(parent) != 0) continue;
        const FOLDER opened = run.folder(parent);
        struct stat st {};
        if (!opened || ::fstat(opened->fd, &st) != 0 ||
            ::faccessat(opened->fd, ".", W_OK | X_OK, AT_EACCESS) == 0 || (st.st_mode & S_ISVTX) != 0)
            continue;
        // Another folder than one the commit noted there was swapped in.
        for (const FIO_COMMIT_STEP& aside : run.steps)
            if (aside.kind == FIO_COMMIT_STEP::ASIDE && aside.judged_folder &&
                fs::path(aside.from).parent_path().string() == parent &&
                *aside.judged_folder != std::make_pair(st.st_dev, st.st_ino))
                return false;
        denied.insert(parent);
        owners.insert(st.st_uid);
        group_may_open = group_may_open && st.st_uid != ::geteuid() && fio_carries_group(st.st_gid);
    }
    if (denied.empty() || owners.size() != 1) return false;
    // The uppermost: the others lie in them.
    std::vector<std::string> upper;
    for (const std::string& folder : denied)
        if (std::none_of(upper.begin(), upper.end(), [&](const std::string& above) {
                return above.empty() || folder.compare(0, above.size() + 1, above + "/") == 0;
            }))
            upper.push_back(folder);
    std::string named;
    std::string listed;
    for (const std::string& folder : upper) {
        const std::string full = folder.empty() ? run.root : run.at(folder);
        named += " " + full;
        const bool last = folder == upper.back() && upper.size() == denied.size();
        listed += (listed.empty() ? "" : last ? " and " : ", ") + full;
    }
    const uid_t owner = *owners.begin();
    const bool one = denied.size() == 1;
    const std::string it = one ? "it" : "them";
    const std::string recursive = upper.size() == denied.size() ? "" : "-R ";
    const std::string below = upper.size() == denied.size() ? ""
                              : upper.size() == 1           ? " and the folders in it"
                                                            : " and the folders in them";
    why = listed + below +
          (one ? " is a folder of " : " are folders of ") +
          (owner == ::geteuid() ? std::string("this user's") : user_named(owner)) +
          " that this user may not write into, where its steps change what " + (one ? "it holds" : "they hold");
    step = owner == ::geteuid()
               ? ". Make " + it + " yours to write into (chmod " + recursive + "u+rwX" + named +
                     ") and run again, or write into another folder"
               : ". Ask " + user_named(owner) + " to " +
                     (group_may_open
                          ? "make " + it + " group-writable (chmod " + recursive + "g+rwX" + named + ") or to "
                          : std::string()) +
                     "remove " + it + " (rm -r" + named + "), then run again, or write into another folder";
    return true;
}

}  // namespace

bool resolve_files_journal(const std::string& folder, const FOLDER& fd, const std::string& name, long pid,
                           std::string& error, PART* left)
{
    // Whose commit it is: another user's is decided here as that user's
    // next run would decide it, and where it cannot be, that run is the
    // way (removing its journal would leave its files hidden here).
    uid_t owner = ::geteuid();
    const auto foreign = [&] { return owner != ::geteuid(); };
    const auto their_run = [&] {
        return "; the next run of " + user_named(owner) + " into " + folder +
               " takes it on, so ask that user to run there again, or write into another folder.";
    };
    // Each refusal says what to do, as fits its cause: by default remove
    // the journal once its files are as wanted (remedy).
    const auto refuse_with = [&](const std::string& why, const std::string& what_to_do) {
        error = "the commit" + of_run(pid, owner) + " cannot be finished: " + why + what_to_do;
        return false;
    };
    const auto refuse = [&](const SPOT& journal, const std::string& why) {
        return refuse_with(why, foreign() ? their_run() : remedy(journal));
    };
    PART first;
    if (!read_part(folder, fd, name, pid, first, error)) {
        if (first.foreign) return false;  // the reason says it all
        // Nothing of it goes until the user has seen to its other names.
        if (first.second_name) return refuse_with(error, other_names_remedy(first.path));
        // None of this user's runs wrote it as it is: left alone, as a file
        // that only bears a journal's name, with the files it names.
        if (first.untrusted()) {
            if (left != nullptr) *left = std::move(first);
            error.clear();
            return true;
        }
        if (first.read_error == EACCES || first.read_error == EPERM)
            return refuse_with(error, permissions_remedy(folder));
        return refuse(first.spot(), error);
    }
    owner = first.owner;
    if (!first.journal.complete) {
        // A file that only bears a journal's name is left alone.
        if (!first.ours) return true;
        // Never written whole by a commit that began: no step ran. Its
        // temporary files go with the folder's others.
        if (::unlinkat(fd->fd, name.c_str(), 0) != 0)
            return refuse_with(first.path + ": cannot be removed (" + errno_text(errno) + ")",
                               permissions_remedy(folder));
        (void)sync_folder(fd);
        note_repair(folder, "removed the unfinished journal" + of_run(pid, first.owner));
        return true;
    }
    // One that others may write speaks for its own folder alone (they
    // could change this folder's files anyway, but no other): one that
    // names other folders is left alone, with the files it names.
    if (first.shared && !first.journal.with.empty()) {
        first.reaches_out = true;
        first.reaches = other_folder(folder, first.journal.with.front());
        if (left != nullptr) *left = std::move(first);
        return true;
    }
    // A commit over several folders is decided from the folders it wrote
    // into (or one moved on its file system), never from a copy: the
    // other folders' journals may be gone with the original's repair.
    struct stat own {};
    const bool own_known = ::fstat(fd->fd, &own) == 0;
    if (!first.journal.with.empty() && first.journal.folder_inode != 0 &&
        (!own_known || own.st_ino != first.journal.folder_inode))
        return refuse(first.spot(), "this folder is another one than the commit wrote into (a copy of it, or moved "
                                    "from another file system), and the commit spans other folders too, which it "
                                    "cannot be decided without");
    // The commit's other folders, reached from this folder's descriptor
    // without following a link, are held before their journals are read;
    // nothing else of them is touched (their own repair comes with the
    // next run that holds them). One that is not there cannot be decided
    // without.
    std::vector<FIO_FOLDER_HOLD> others;
    std::vector<std::string> other_folders;
    std::vector<FOLDER> other_fds;
    std::set<std::pair<dev_t, ino_t>> folders_seen;
    if (own_known) folders_seen.insert(fio_object_key(own));
    for (const std::string& with : first.journal.with) {
        const std::string other = other_folder(folder, with);
        const SPOT at = spot_below(fd, folder, with);
        const auto identity = folder_identity(at);
        if (!identity) {
            // A link is not followed there: the commit wrote into a folder.
            struct stat st {};
            const bool there = at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            const bool link_on_way = !at.folder && errno == ELOOP;
            return refuse(first.spot(), "it spans the folder " + other + " too, which " +
                                            (link_on_way || (there && S_ISLNK(st.st_mode))
                                                 ? std::string("is a symbolic link now, not a folder")
                                             : !there ? std::string("is not there (moved or removed)")
                                                      : std::string("is a file now, not a folder")) +
                                            "; put the folder back and run again");
        }
        // A commit names each of its other folders once, and never its own.
        if (!folders_seen.insert(*identity).second)
            return refuse(first.spot(), first.path + ": names the folder " + other +
                                            (own_known && *identity == fio_object_key(own)
                                                 ? ", its own, as another folder of the commit"
                                                 : " twice as another folder of the commit") +
                                            ", which no commit writes");
        const FOLDER other_fd = open_folder_at(at, O_PATH);
        FIO_FOLDER_HOLD held;
        std::string why;
        if (!held.take_opened(other_fd, other, FIO_FOLDER_HOLD::EXCLUSIVE, &why)) {
            // Held by a run that writes there now: the commit waits for it.
            if (why.rfind("another run is writing its outputs into ", 0) == 0)
                return refuse_with("it spans " + other + " too, and " + why,
                                   "; wait until that run has ended, then run again: the commit is decided for all "
                                   "its folders at once");
            return refuse_with("it spans " + other + " too, and " + why, permissions_remedy(other));
        }
        // Read through the hold's descriptor (opened for reading).
        other_fds.push_back(folder_from(::fcntl(held.descriptor(), F_DUPFD_CLOEXEC, 0), true));
        others.push_back(std::move(held));
        other_folders.push_back(other);
        // Another user's commit is decided only where that user could have
        // changed the files anyway (no sticky folder of another's), and once
        // its run has ended there too.
        struct stat other_st {};
        if (foreign() && (::fstat(other_fds.back()->fd, &other_st) != 0 || !reaches_this_user(owner, other_st)))
            return refuse_with("it spans " + other + " too, a sticky folder, where that user's commit changes no "
                               "file of another's", their_run());
        if (foreign() && !run_of_another_ended(other_fds.back(), owner, pid))
            return refuse_with("it spans " + other + " too, where whether that run has ended cannot be told",
                               their_run());
    }
    if (!present(first.spot())) return true;
    std::vector<PART> parts;
    // (Copies: `parts` grows below.)
    const std::string commit = first.journal.commit;
    const std::vector<std::uint64_t> with_inode = first.journal.with_inode;
    const SPOT first_journal = first.spot();
    parts.push_back(std::move(first));
    for (std::size_t i = 0; i < other_folders.size(); ++i) {
        const std::size_t before = parts.size();
        std::string why;
        std::string bad;
        int code = 0;
        bool other_names = false;
        std::string bad_kind;
        if (!other_fds[i] ||
            !parts_in(other_folders[i], other_fds[i], parts.front().owner, commit, parts, why, code, bad, other_names,
                      bad_kind))
            return refuse_with("it spans " + other_folders[i] + " too, and " + why,
                               code == EACCES || code == EPERM || !other_fds[i] ? permissions_remedy(other_folders[i])
                               : foreign()   ? their_run()
                               : other_names ? other_names_remedy(bad, " and " + first_journal.path)
                               : !bad_kind.empty()
                                   ? ", and no run writes into these folders while it is there. " + bad_kind
                                   : "; no run writes into these folders until the commit's journals are gone: once "
                                     "their files are as you want them, remove " + bad + " and " + first_journal.path);
        // No journal of the commit there: it was decided before (or never
        // written), unless the folder is another one than the commit wrote
        // into (this one was moved, or is reached another way).
        struct stat st {};
        const bool other_known = ::fstat(other_fds[i]->fd, &st) == 0;
        if (parts.size() == before && i < with_inode.size() && with_inode[i] != 0 &&
            (!other_known || st.st_ino != with_inode[i]))
            return refuse(first_journal, "it spans the folder " + other_folders[i] +
                                             " too, but the folder there is another one than the commit wrote "
                                             "into (moved, or reached another way); put the folders back as "
                                             "they were and run again");
        // A journal of the commit there belongs with this folder when it
        // names it: this folder is the one the commit wrote into, not a
        // copy of it (whose repair would decide the other folder for the
        // original too).
        for (std::size_t p = before; p < parts.size(); ++p)
            if (parts[p].journal.folder_inode != 0 && (!other_known || st.st_ino != parts[p].journal.folder_inode))
                return refuse(first_journal, "it spans the folder " + other_folders[i] +
                                                 " too, which is another one than the commit wrote into (a copy of "
                                                 "it, or moved from another file system)");
        for (std::size_t p = before; p < parts.size() && own_known; ++p) {
            const FIO_COMMIT_JOURNAL& theirs = parts[p].journal;
            bool names_this = false;
            for (std::size_t w = 0; w < theirs.with.size() && !names_this; ++w) {
                if (w < theirs.with_inode.size() && theirs.with_inode[w] != 0) {
                    names_this = theirs.with_inode[w] == static_cast<std::uint64_t>(own.st_ino);
                } else {
                    const auto named = folder_identity(spot_below(other_fds[i], other_folders[i], theirs.with[w]));
                    names_this = named && *named == fio_object_key(own);
                }
            }
            if (!names_this)
                return refuse(first_journal, "it spans the folder " + other_folders[i] + " too, whose journal " +
                                                 parts[p].path +
                                                 " was written with another folder than this one (this one is a "
                                                 "copy, or was moved from another file system)");
        }
        // One that others may write speaks for its own folder alone: it
        // decides nothing for this one.
        for (std::size_t p = before; p < parts.size(); ++p)
            if (parts[p].shared)
                return refuse_with("it spans the folder " + other_folders[i] + " too, whose journal " + parts[p].path +
                                       " others may write, so it decides nothing for " + folder,
                                   ". Once that commit's files in " + other_folders[i] +
                                       " are as you want them, remove it (rm " + parts[p].path +
                                       "), then run again.");
    }
    bool undo = false;
    bool begun = false;
    for (const PART& part : parts) {
        const RUN run = run_of(part);
        undo = undo || part.journal.undo;
        begun = begun || run.begun();
    }
    // Every folder's journal is there, or a step ran: the commit had
    // begun. A journal missing before any step means one was never
    // written: the commit had not begun.
    const bool whole = parts.size() == parts.front().journal.with.size() + 1;
    const bool drop = !undo && !whole && !begun;
    // A file changed since the run ended is kept: a commit that would
    // replace it going forward is undone instead, and one that would
    // replace it either way is left for the user to decide.
    std::vector<std::string> pending;
    std::vector<std::string> changed;
    for (const PART& part : parts)
        run_of(part).changed_since(part.since, pending, changed,
                                   part.journal.undo ? part.journal.undo_done : std::string::npos);
    // A repair changes files of this user's alone (another user's file at a
    // target is kept as a changed one; at a temporary file's name it is none
    // of the commit's), in folders this user can change: checked before
    // anything is done.
    for (const PART& part : parts)
        if (!changeable(part.folder_fd, ::geteuid()))
            return refuse_with(part.folder + " cannot be changed by this user (" + user_named(::geteuid()) + ")",
                               permissions_remedy(part.folder));
    std::string because;
    if (!drop && !changed.empty() && (undo || !pending.empty()))
        return refuse(parts.front().spot(), kept_either_way(changed, pending, undo));
    if (!drop && !undo && !pending.empty()) {
        undo = true;
        if (!pending.empty()) because = " (finishing it would replace " + pending.front() + ", changed since)";
    }
    for (const PART& part : parts) {
        const RUN run = run_of(part);
        const std::size_t done = part.journal.undo ? part.journal.undo_done : run.done_steps();
        // The run's lock files there, all another user's than the journal's:
        // the journal is no file of that run's.
        const std::set<long> its_run{part.pid};
        const auto locks = lock_files_of(part.folder_fd, k_any_user, &its_run);
        const bool copy = !locks.empty() && std::none_of(locks.begin(), locks.end(), [&](const auto& lock) {
            struct stat st {};
            return ::fstatat(part.folder_fd->fd, lock.first.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   st.st_uid == part.owner;
        });
        std::string remedy;
        if (std::string theirs = drop ? std::string() : moved_untrusted(run, undo, done, part.path, copy, remedy);
            !theirs.empty())
            return remedy.empty() ? refuse(part.spot(), theirs) : refuse_with(theirs, remedy);
    }
    // An undo is noted in every journal before anything is undone, which
    // only the commit's user may write: another user's commit is undone
    // here only where that user's run began its undo.
    if (undo && foreign())
        for (const PART& part : parts)
            if (!part.journal.undo)
                return refuse_with("it is to be undone" + because + ", which takes noting that in its journal first, "
                                   "and only its user may write it", their_run());
    // Stop signals wait for the repair as for a commit.
    FIO_COMMIT_SECTION section;
    if (undo)
        for (PART& part : parts) {
            if (part.journal.undo) continue;
            // Not marked yet: nothing was undone anywhere, so the disk tells
            // which of its steps were done.
            const RUN run = run_of(part);
            part.journal.undo = true;
            part.journal.undo_done = run.done_steps();
            if (const int e = append_durably(part.file, "undo\t" + std::to_string(part.journal.undo_done) + "\n"))
                return refuse(part.spot(), part.path + ": cannot be marked undone (" + errno_text(e) + ")");
        }
    if (drop)
        for (const PART& part : parts) {
            if (::unlinkat(part.folder_fd->fd, name_of(part.path).c_str(), 0) != 0)
                return refuse_with(part.path + ": cannot be removed (" + errno_text(errno) + ")",
                                   permissions_remedy(part.folder));
            (void)sync_folder(part.folder_fd);
        }
    std::vector<std::string> done;
    for (const PART& part : parts) {
        const RUN run = run_of(part);
        if (drop) {
            run.drop();
            done.push_back("dropped the commit of " + files_word(run.placed()) + ", which had not begun,");
        } else if (undo) {
            const std::set<std::size_t> undone(part.journal.undone.begin(), part.journal.undone.end());
            const std::vector<std::size_t> lost = run.undo(part.journal.undo_done, undone, [&](std::size_t i) {
                (void)append_durably(part.file, "undone\t" + std::to_string(i) + "\n");
            });
            if (!lost.empty())
                return refuse(part.spot(), part.path + ": the step " + part.journal.steps[lost.front()].to +
                                               " cannot be undone");
            run.clear_from(part.journal.undo_done);
            done.push_back("undid the commit of " + files_word(run.placed()));
        } else {
            int code = 0;
            const std::size_t failed = run.forward(code);
            if (failed != std::string::npos)
                return refuse(part.spot(), part.path + ": a step cannot be done: " + part.steps[failed].from + " (" +
                                               errno_text(code) + ")");
            FIO_COMMIT_RESULT ignored;
            run.sync_folders(ignored);
            run.removals();
            done.push_back("finished the commit of " + files_word(run.placed()));
        }
    }
    // Every folder is finished (or undone) before any journal goes; one
    // that cannot be removed is no repair: the next run would do it again.
    for (const PART& part : parts)
        if (!drop && ::unlinkat(part.folder_fd->fd, name_of(part.path).c_str(), 0) != 0 && errno != ENOENT)
            return refuse_with(part.path + ": cannot be removed (" + errno_text(errno) + ")",
                               permissions_remedy(part.folder));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!drop) (void)sync_folder(parts[i].folder_fd);
        note_repair(parts[i].folder,
                    done[i] + (undo ? because : std::string()) + of_run(parts[i].pid, parts[i].owner));
    }
    // The lock files the commit's run left in its other folders go too
    // (another user's run's in this folder too: this user's own go with
    // the folder's other leftovers).
    if (foreign()) remove_ended_lock_files(fd, owner, parts.front().pid);
    for (std::size_t i = 0; i < other_fds.size(); ++i)
        if (foreign())
            remove_ended_lock_files(other_fds[i], owner, parts.front().pid);
        else if (takes_locks(other_fds[i]))
            (void)live_runs(other_fds[i], true);
    return true;
}

}  // namespace fio_journal

using namespace fio_journal;

bool fio_replay_commit_journal(const std::string& path, const std::string& root, FIO_COMMIT_KIND kind,
                               std::string& what, std::string& error, int journal_folder, long theirs,
                               std::string* unfinished)
{
    // The folder judged stands for its path while the repair runs (another
    // user who may rename beside it may put another folder at its name).
    struct STANDS_FOR {
        std::string path;
        FOLDER folder;
        ~STANDS_FOR()
        {
            if (folder) unanchor(path, folder);
        }
    } judged{folder_of(path), {}};
    if (journal_folder >= 0 && kind == FIO_COMMIT_FOLDER) {
        judged.folder = folder_from(::fcntl(journal_folder, F_DUPFD_CLOEXEC, 0), true);
        if (!judged.folder) {
            error = path + ": cannot be read (" + errno_text(errno) + ")";
            return false;
        }
        // Not decided unless the folder judged is still at its name: moved
        // (with another folder put at its name, or its name given to a
        // folder its steps name), its paths lead elsewhere.
        const SPOT name_at = spot_of(judged.path);
        struct stat there {};
        struct stat ours {};
        if (!name_at.folder || ::fstatat(name_at.at(), name_at.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstat(judged.folder->fd, &ours) != 0 || !fio_same_object(there, ours)) {
            error = fio_moved_staging_refusal(judged.path, root, true);
            return false;
        }
        anchor(judged.path, judged.folder);
    }
    if (kind == FIO_COMMIT_FILES) {
        long pid = 0;
        const FOLDER folder = folder_named(folder_of(path));
        if (!folder || !journal_name(folder_of(path), folder, name_of(path), pid)) {
            error = path + ": is no journal of the file layer";
            return false;
        }
        const std::size_t first = repairs_noted();
        if (!resolve_files_journal(folder_of(path), folder, name_of(path), pid, error)) return false;
        const std::vector<FIO_REPAIR> done = take_repairs_since(first);
        what = done.empty() ? std::string() : done.front().what;
        return true;
    }
    // Reached from the root's descriptor, no link followed on the way.
    const FOLDER root_fd = folder_named(root);
    static const std::vector<FIO_COMMIT_STEP> no_steps;
    RUN located{kind, root, no_steps, &disk_rename};
    located.walked->folders[""] = root_fd;
    located.judged = judged.folder;
    const SPOT at = path.compare(0, root.size() + 1, root + "/") == 0 ? located.spot(path) : SPOT{{}, name_of(path), path};
    const std::string folder = folder_of(path);
    const SPOT folder_at{at.folder, ".", folder};
    FIO_COMMIT_JOURNAL journal;
    JOURNAL_BYTES bytes;
    int read_code = 0;
    if (!read_journal_file(at, bytes, error, read_code, false, judged.folder != nullptr)) {
        error += read_code == EACCES || read_code == EPERM ? permissions_remedy(folder) : remedy(at);
        return false;
    }
    const struct stat& journal_st = bytes.st;
    const std::string& text = bytes.text;
    // Another user's only in the staging folder of that user's run judged
    // (fio_temporary_folder_run): decided as that user's run would.
    struct stat judged_st {};
    if (journal_st.st_uid != ::geteuid() &&
        (theirs == 0 || !judged.folder || ::fstat(judged.folder->fd, &judged_st) != 0 ||
         judged_st.st_uid != journal_st.st_uid)) {
        error = of_another_user(at, "a commit journal", journal_st.st_uid, root, root_fd);
        return false;
    }
    // One others may write is none a run wrote as it is, unless all who
    // may write it could as well do each of its steps (below).
    const bool others_may_write = (journal_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const auto not_taken = [&] {
        error = path + ": is no commit journal a run wrote (others may have written it)" + remedy(at);
        return false;
    };
    if (others_may_write && !bytes.whole) return not_taken();
    if (journal_st.st_nlink != 1) {
        error = path + ": is a commit journal with " + std::to_string(journal_st.st_nlink) +
                " names (a copy made with hard links, or another user's link), which a repair does not decide from" +
                // (Not removed: the files the commit set aside would go with
                // its staging folder, and the record of what they were.)
                "; give it one name (remove its other names, or move a copy of it made with \"cp -p\" over it) and "
                "run again to have the commit decided";
        return false;
    }
    if (!fio_parse_commit_journal(path, text, journal, error)) {
        error += remedy(at);
        return false;
    }
    if (!journal.complete) {
        // Never written whole by a commit that began: none of its steps ran.
        if (::unlinkat(at.at(), at.name.c_str(), 0) != 0) {
            error = path + ": cannot be removed (" + errno_text(errno) + ")" + permissions_remedy(folder);
            return false;
        }
        what = "removed the unfinished journal";
        return true;
    }
    if (journal.kind != kind) {
        error = path + ":1: a journal of files where one of a folder was expected" + remedy(at);
        return false;
    }
    if (moved_in(journal, root_fd, journal_st.st_mtim)) {
        what.clear();
        return true;
    }
    bool on_disk = false;
    if (std::string refused = journal_refusal(journal, path, root, on_disk); !refused.empty()) {
        error = refused + (on_disk ? k_put_back : remedy(at));
        return false;
    }
    RUN run{kind, root, journal.steps, &disk_rename};
    run.walked->folders[""] = root_fd;
    run.repairing = true;
    run.judged = judged.folder;
    run.owner = journal_st.st_uid;
    // Who besides this user may have written the journal, or put what its
    // folder holds there (what its steps move): the commit's user, where it
    // is another, those who may write that folder, and those who may write
    // the journal or a folder in it on a step's way where that folder lets
    // them reach it (a staging folder its run opened to the group that
    // shares the output folder). The journal speaks only for steps each of
    // them could do anyway, through the folders the steps then use.
    FIO_WRITERS writers;
    {
        struct stat held_in {};
        if (!at.folder || ::fstat(at.folder->fd, &held_in) != 0) return not_taken();
        if (journal_st.st_uid != ::geteuid()) writers.add_owner(journal_st.st_uid, held_in.st_gid);
        writers.add(fio_writers_of(at.folder->fd, held_in));
        FIO_WRITERS inner = fio_writers_of(bytes.file->fd, journal_st);
        const std::string staging = folder.size() > root.size() ? folder.substr(root.size() + 1) : std::string();
        std::set<std::string> seen;
        for (const FIO_COMMIT_STEP& s : journal.steps) {
            const std::string& staged = s.kind == FIO_COMMIT_STEP::PLACE   ? s.from
                                        : s.kind == FIO_COMMIT_STEP::ASIDE ? s.to
                                                                           : staging;
            for (std::size_t slash = staged.find('/', staging.size() + 1); slash != std::string::npos;
                 slash = staged.find('/', slash + 1)) {
                const std::string inside = staged.substr(0, slash);
                struct stat st {};
                if (!seen.insert(inside).second) continue;
                if (const FOLDER opened = run.folder(inside); opened && ::fstat(opened->fd, &st) == 0)
                    inner.add(fio_writers_of(opened->fd, st));
            }
        }
        writers.add(fio_writers_through(inner, at.folder->fd, held_in));
    }
    // The line of the journal's first step (after its header and its
    // folder's inode).
    const std::size_t first_step = 2 + (journal.folder_inode != 0 ? 1 : 0);
    std::size_t failed_step = 0;
    std::string changes;
    if (!writers.none() && !run.anyway(writers, failed_step, changes)) {
        const FIO_COMMIT_STEP& s = journal.steps[failed_step];
        error = path + ":" + std::to_string(failed_step + first_step) + ": the step changes " +
                run.at(s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from) + ", in " +
                (changes.empty() ? root : joined(root, changes)) +
                ", which not all who may have written the journal or what its folder holds may change (another user "
                "who may rename on its way may have swapped it in, or its mode was changed), so the journal does not "
                "speak for that step, and nothing was moved. Put back what was moved there, or the folder's mode, and "
                "run again; should it stay so, keep what you want of the files the journal names, then remove " +
                path + ".";
        return false;
    }
    // A repair changes files of this user's alone, in folders this user
    // can change: checked before anything is done.
    for (const auto& [name, opened] : {std::pair<std::string, FOLDER>{root, root_fd}, {folder, at.folder}})
        if (!changeable(opened, ::geteuid())) {
            error = name + " cannot be changed by this user (" + user_named(::geteuid()) + ")" + permissions_remedy(name);
            return false;
        }
    if (std::string another = file_of_another_user(run, journal.steps); !another.empty()) {
        error = another + k_put_back;
        return false;
    }
    // A file changed since the run ended is kept: a commit that would
    // replace it going forward is undone instead, and one that would
    // replace it either way is left for the user to decide.
    std::vector<std::string> pending;
    std::vector<std::string> changed;
    run.changed_since(journal_st.st_mtim, pending, changed, journal.undo ? journal.undo_done : std::string::npos);
    if (!changed.empty() && (journal.undo || !pending.empty())) {
        error = kept_either_way(changed, pending, journal.undo) + remedy(at);
        return false;
    }
    // Another user's commit that has still to make folders is undone where
    // nothing changed since and this user may note that in its journal:
    // finished, those folders would be this user's, holding that user's
    // files, which that user's record gives no one (a record gives only its
    // owner's).
    bool makes_folders = false;
    if (!journal.undo && changed.empty() && journal_st.st_uid != ::geteuid() &&
        (::fcntl(bytes.file->fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
        for (std::size_t i = run.done_steps(); i < journal.steps.size(); ++i)
            makes_folders = makes_folders || journal.steps[i].kind == FIO_COMMIT_STEP::MAKE_FOLDER;
    // An undo is noted in the journal before anything is undone: another
    // user's that this user may not write is left to that user's run.
    if (!journal.undo && !pending.empty() && journal_st.st_uid != ::geteuid() &&
        (::fcntl(bytes.file->fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        error = "it is to be undone (finishing it would replace " + pending.front() +
                ", changed since), which takes noting that in its journal first, and this user may not write it; the "
                "next run of " + user_named(journal_st.st_uid) + " into " + root +
                " takes it on, so ask that user to run there again, or write into another folder.";
        return false;
    }
    // Stop signals wait for the repair as for a commit.
    FIO_COMMIT_SECTION section;
    std::string because;
    if (!journal.undo && (!pending.empty() || makes_folders)) {
        journal.undo = true;
        journal.undo_done = run.done_steps();
        if (const int e = append_durably(bytes.file, "undo\t" + std::to_string(journal.undo_done) + "\n")) {
            error = path + ": cannot be marked undone (" + errno_text(e) + ")" + remedy(at);
            return false;
        }
        if (!pending.empty()) because = " (finishing it would replace " + pending.front() + ", changed since)";
    }
    if (journal.undo) {
        const std::set<std::size_t> undone(journal.undone.begin(), journal.undone.end());
        const std::vector<std::size_t> lost = run.undo(journal.undo_done, undone, [&](std::size_t i) {
            (void)append_durably(bytes.file, "undone\t" + std::to_string(i) + "\n");
        });
        if (!lost.empty()) {
            const FIO_COMMIT_STEP& s = journal.steps[lost.front()];
            error = path + ":" + std::to_string(lost.front() + first_step) + ": the step cannot be undone" +
                    (s.kind == FIO_COMMIT_STEP::ASIDE && run.has(run.at(s.from))
                         ? " (" + run.at(s.from) + " is there again, made after the run ended)"
                         : std::string()) +
                    remedy(at);
            return false;
        }
        what = "undid the commit of " + files_word(run.placed()) + because;
    } else {
        int code = 0;
        const std::size_t failed = run.forward(code);
        if (failed != std::string::npos && code == ESTALE) {
            // Another file than the one noted at a step's place, or in
            // another folder (another user who may rename on its way may
            // have swapped one in): the commit is taken back, as the
            // commit itself takes it back, and what lies there stays.
            const std::string from = run.at(journal.steps[failed].from);
            std::vector<std::size_t> lost;
            const int e = append_durably(bytes.file, "undo\t" + std::to_string(failed) + "\n");
            if (e == 0)
                lost = run.undo(failed, {}, [&](std::size_t i) {
                    (void)append_durably(bytes.file, "undone\t" + std::to_string(i) + "\n");
                });
            error = path + ":" + std::to_string(failed + first_step) + ": " + from +
                    " is not the file the commit noted, or lies in another folder than it did (another user who may "
                    "rename on its way may have swapped one in). " +
                    (e != 0 ? "Nothing more was moved"
                     : lost.empty()
                         ? "The commit was taken back, and what lies there stays"
                         : "The commit was taken back as far as it could be, and the next run goes on with that") +
                    ": check it (put back what was moved there), then run again.";
            return false;
        }
        // One this user may not do: the folder the step changes is one
        // this user may not write into (another member's, made under a
        // umask that keeps the group out). The commit cannot be finished:
        // it is undone, as far as it went, and said with that folder's
        // owner and a step that works.
        if (failed != std::string::npos && (code == EACCES || code == EPERM)) {
            std::string why;
            std::string step;
            if (!denied_folders(run, failed, why, step)) {
                error = path + ":" + std::to_string(failed + first_step) + ": the step cannot be done (" +
                        errno_text(code) + "): a folder on its way is one this user may not change or pass through "
                        "(another user who may rename on its way may have swapped one in, or its mode was changed). "
                        "Put back what was moved there, or the folder's mode, then run again.";
                return false;
            }
            const int e = append_durably(bytes.file, "undo\t" + std::to_string(failed) + "\n");
            const std::vector<std::size_t> lost =
                e != 0 ? std::vector<std::size_t>{failed}
                       : run.undo(failed, {}, [&](std::size_t i) {
                             (void)append_durably(bytes.file, "undone\t" + std::to_string(i) + "\n");
                         });
            if (!lost.empty()) {
                error = path + ":" + std::to_string(failed + first_step) + ": the commit cannot be finished: " + why +
                        (e != 0 ? ". It could not be marked undone (" + errno_text(e) + "), so nothing more was moved"
                                : ". It was undone as far as it could be, and the next run goes on with that") +
                        remedy(at);
                return false;
            }
            what = "undid the commit of " + files_word(run.placed());
            if (unfinished != nullptr)
                *unfinished = why + step;
            else
                what += ", which cannot be finished: " + why + step;
        } else if (failed != std::string::npos) {
            error = path + ":" + std::to_string(failed + first_step) + ": the step cannot be done (" +
                    errno_text(code) + ")" + remedy(at);
            return false;
        } else {
            FIO_COMMIT_RESULT ignored;
            run.sync_folders(ignored);
            run.removals();
            what = "finished the commit of " + files_word(run.placed());
        }
    }
    // One that cannot be removed is no repair: the next run would do it
    // again.
    if (::unlinkat(at.at(), at.name.c_str(), 0) != 0 && errno != ENOENT) {
        error = path + ": cannot be removed (" + errno_text(errno) + ")" + permissions_remedy(folder);
        return false;
    }
    (void)sync_folder(at.folder);
    run.trees();
    // The lock files that user's run left in the root go too (they held
    // nothing); its own run's go with the folder's other leftovers.
    if (journal_st.st_uid != ::geteuid()) remove_ended_lock_files(root_fd, journal_st.st_uid, theirs);
    return true;
}

void fio_remove_ended_run_locks(const std::string& root, uid_t owner, long pid)
{
    remove_ended_lock_files(folder_named(root), owner, pid);
}

std::string fio_moved_staging_refusal(const std::string& stage, const std::string& root, bool judged, int commit)
{
    const std::string stays = commit > 0    ? "its commit stays undecided, with what it holds,"
                              : commit == 0 ? "what it holds stays"
                                            : "what it holds stays, with any commit it holds undecided,";
    return stage + ": the staging folder " + (judged ? "judged" : "this run made") +
           " is no longer at its name (another user who may rename in " + root + " may have moved it); " +
           (judged ? stays + " wherever it lies now: put it back at its name"
                   : "no output of the run was put in place: run again") +
           ", or write into a folder only you may write into";
}
