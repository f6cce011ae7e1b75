// A commit's steps: a commit of files or of a folder written with its
// journal and run forward (or undone when a step fails), and the calls
// through which every step reaches its files.
#include "outputset/journal_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fio_journal {

bool present(const SPOT& spot)
{
    struct stat st {};
    return spot.folder && ::fstatat(spot.at(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<struct timespec> modified(const SPOT& spot)
{
    struct stat st {};
    if (!spot.folder || ::fstatat(spot.at(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FOLDER folder_named(const std::string& path)
{
    if (FOLDER held = held_folder(path)) return held;
    const WALK w = walk(path, true);
    if (!w.ok() || !w.exists) return {};
    return open_folder_at(SPOT{w.folder, w.name, path}, O_PATH);
}

SPOT RUN::spot(const std::string& full) const
{
    SPOT s{{}, name_of(full), full};
    if (kind != FIO_COMMIT_FOLDER) {
        const std::string folder = folder_of(full);
        const auto known = walked->folders.find(folder);
        if (known != walked->folders.end()) {
            s.folder = known->second;
        } else {
            s.folder = spot_of(full).folder;
            walked->folders[folder] = s.folder;
            if (walked->passing) walked->passed.push_back(folder);
        }
        return s;
    }
    if (full.compare(0, root.size() + 1, root + "/") != 0) return s;
    const std::string relative = full.substr(root.size() + 1);
    const std::size_t slash = relative.rfind('/');
    s.folder = folder(slash == std::string::npos ? std::string() : relative.substr(0, slash));
    return s;
}

FOLDER RUN::folder(const std::string& relative) const
{
    const auto known = walked->folders.find(relative);
    if (known != walked->folders.end()) return known->second;
    FOLDER opened;
    if (relative.empty()) {
        opened = held_folder(root);
        if (!opened) opened = spot_of(joined(root, "."), true).folder;
        if (!opened) return {};
    } else {
        const std::size_t slash = relative.rfind('/');
        const FOLDER above = folder(slash == std::string::npos ? std::string() : relative.substr(0, slash));
        if (!above) return {};
        const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
        // A folder this run made for itself (its staging folder) is
        // the one it made, whatever lies at its name now.
        opened = kind == FIO_COMMIT_FOLDER ? anchored(joined(root, relative)) : FOLDER();
        if (!opened) opened = open_folder_at(SPOT{above, name, {}}, O_PATH);
        if (opened && judged && opened != judged && fio_same_object(opened->fd, judged->fd)) {
            opened.reset();
            errno = EXDEV;
        }
        if (!opened && errno == ENOENT) return {};
        if (!opened) walked->refused = errno;
        if (!opened && errno != ENOTDIR && errno != ELOOP && errno != EXDEV && walked->unknown == 0)
            walked->unknown = errno;
    }
    walked->folders[relative] = opened;
    if (walked->passing) walked->passed.push_back(relative);
    return opened;
}

bool RUN::has_folder(const std::string& full) const
{
    const SPOT s = spot(full);
    struct stat st {};
    return s.folder && ::fstatat(s.at(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool RUN::same(const std::string& a, const std::string& b) const
{
    const SPOT x = spot(a);
    const SPOT y = spot(b);
    struct stat sa {};
    struct stat sb {};
    return x.folder && y.folder && ::fstatat(x.at(), x.name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(y.at(), y.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && fio_same_object(sa, sb);
}

int RUN::move(const std::string& from, const std::string& to) const
{
    const SPOT a = spot(from);
    const SPOT b = spot(to);
    if (!a.folder || !b.folder) {
        errno = walked->refused != 0 ? walked->refused : ENOENT;
        return -1;
    }
    return rename(a.at(), a.name.c_str(), b.at(), b.name.c_str());
}

std::uint64_t RUN::noted_inode(const std::string& full) const
{
    for (const FIO_COMMIT_STEP& s : steps)
        if (s.kind == FIO_COMMIT_STEP::PLACE) {
            if (full == at(s.from) || full == at(s.to)) return s.placed_inode;
            if (!s.previous.empty() && full == at(s.previous)) return s.previous_inode;
        }
    return 0;
}

void RUN::remove(const std::string& full, int flags) const
{
    const SPOT s = spot(full);
    if (!s.folder) return;
    if (repairing && kind == FIO_COMMIT_FILES) {
        struct stat st {};
        const std::uint64_t noted = noted_inode(full);
        if (::fstatat(s.at(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        // The file noted (its device and inode, whoever's: the previous
        // file of another member's output the commit replaced, another
        // user's commit's new file), or, in a copy of the folder, one of
        // this user's that nobody else may have written or named so.
        const bool of_user_or_second_name = st.st_uid == ::geteuid() || st.st_nlink >= 2;
        if (noted != 0 ? !noted_there(full, st, noted) && !fio_only_own(st) : !of_user_or_second_name) return;
    }
    ::unlinkat(s.at(), s.name.c_str(), flags);
}

int RUN::make_folder(const std::string& full) const
{
    const SPOT s = spot(full);
    if (!s.folder) {
        errno = walked->refused != 0 ? walked->refused : ENOENT;
        return -1;
    }
    return ::mkdirat(s.at(), s.name.c_str(), 0777);
}

bool RUN::judged_there(const FIO_COMMIT_STEP& s) const
{
    // Looked at through the folder the step then moves it from, which is
    // the one judged.
    const SPOT from = spot(at(s.from));
    struct stat st {};
    struct stat folder {};
    if (!from.folder || ::fstatat(from.at(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if ((!s.judged_folder || (::fstat(from.folder->fd, &folder) == 0 && fio_object_key(folder) == *s.judged_folder)) &&
        (!s.judged || fio_object_key(st) == *s.judged))
        return true;
    // A repair (of a copy of the folder, whose files have other numbers, or
    // after the system numbered its devices anew) takes another file there
    // only where no other user may rename a thing on its way, so none could
    // have put it there: a file changed since the run ended is kept all
    // the same (changed_since).
    return repairing && kind == FIO_COMMIT_FOLDER && only_this_user_renames(s.from);
}

bool RUN::back_in_its_folder(const FIO_COMMIT_STEP& s) const
{
    if (!repairing || !s.judged_folder) return true;
    const SPOT from = spot(at(s.from));
    struct stat folder {};
    return (from.folder && ::fstat(from.at(), &folder) == 0 && fio_object_key(folder) == *s.judged_folder) ||
           (kind == FIO_COMMIT_FOLDER && only_this_user_renames(s.from));
}

bool RUN::only_this_user_renames(const std::string& relative) const
{
    // ("" the root, then each folder on the way.)
    for (std::size_t end = 0;;) {
        const FOLDER on_the_way = folder(relative.substr(0, end));
        struct stat st {};
        if (!on_the_way || ::fstat(on_the_way->fd, &st) != 0 || fio_others_may_write(st)) return false;
        end = relative.find('/', end == 0 ? 0 : end + 1);
        if (end == std::string::npos) return true;
    }
}

bool RUN::anyway(const FIO_WRITERS& writers, std::size_t& failed, std::string& changed) const
{
    // Each folder judged once for each need (search, change).
    std::map<std::pair<std::string, mode_t>, bool> known_so;
    const auto may = [&](const std::string& relative, mode_t need) {
        const auto known = known_so.find({relative, need});
        if (known != known_so.end()) return known->second;
        const FOLDER opened = folder(relative);
        struct stat st {};
        const bool so = opened && ::fstat(opened->fd, &st) == 0 && (need == 01 || (st.st_mode & S_ISVTX) == 0) &&
                        fio_writers_may(writers, opened->fd, st, need);
        known_so.emplace(std::make_pair(relative, need), so);
        return so;
    };
    const auto parent = [](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = steps[i];
        std::string at_folder = parent(s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from);
        while (!at_folder.empty() && !folder(at_folder)) at_folder = parent(at_folder);
        // (The folder, then the root and each folder on the way to it.)
        bool so = may(at_folder, 03) && (at_folder.empty() || may("", 01));
        for (std::size_t slash = at_folder.find('/'); so && slash != std::string::npos;
             slash = at_folder.find('/', slash + 1))
            so = may(at_folder.substr(0, slash), 01);
        if (!so) {
            failed = i;
            changed = at_folder;
            return false;
        }
    }
    return true;
}

std::size_t RUN::forward(int& error) const
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = steps[i];
        const std::string from = at(s.from);
        bool failed = false;
        // A folder on a step's way that could not be opened (but for its
        // not being there) fails the step: what lies below it may be there.
        walked->unknown = 0;
        if (s.kind == FIO_COMMIT_STEP::PLACE)
            failed = waiting(s) && move(from, at(s.to)) != 0;
        // (Done, by a run that died, once its file is at its new name.)
        else if (s.kind == FIO_COMMIT_STEP::ASIDE && !has(at(s.to)) && !judged_there(s)) {
            failed = true;
            errno = ESTALE;
        } else if (s.kind == FIO_COMMIT_STEP::ASIDE)
            failed = has(from) && !has(at(s.to)) && move(from, at(s.to)) != 0;
        else if (s.kind == FIO_COMMIT_STEP::MAKE_FOLDER)
            failed = make_folder(from) != 0 && !(errno == EEXIST && has_folder(from));
        if (!failed && walked->unknown != 0) {
            failed = true;
            errno = walked->unknown;
        }
        if (failed) {
            error = errno;
            return i;
        }
    }
    return std::string::npos;
}

std::vector<std::size_t> RUN::undo(std::size_t done, const std::set<std::size_t>& undone,
                                   const std::function<void(std::size_t)>& mark) const
{
    std::vector<std::size_t> lost;
    for (std::size_t i = std::min(done, steps.size()); i-- > 0;) {
        if (undone.count(i) != 0) continue;
        const FIO_COMMIT_STEP& s = steps[i];
        const std::string to = at(s.to);
        const std::string previous = at(s.previous);
        bool failed = false;
        switch (s.kind) {
        case FIO_COMMIT_STEP::PLACE:
            // A new file over one set aside before: once that one is
            // back (an undo repeated), the file there is no longer new.
            if (!s.had_previous && !put_back(s.to))
                remove(to);
            else if (!s.had_previous)
                break;
            else if (previous.empty())
                failed = true;
            else if (keeps_previous(s))
                failed = move(previous, to) != 0;
            break;
        case FIO_COMMIT_STEP::ASIDE:
            // Never over a file that is there again: that one is not the
            // commit's to replace; and a repair, only into the folder the
            // file was noted in (another folder swapped in there since is
            // none of the commit's).
            failed = has(to) && (has(at(s.from)) || !back_in_its_folder(s) || move(to, at(s.from)) != 0);
            break;
        case FIO_COMMIT_STEP::MAKE_FOLDER:
            remove(at(s.from), AT_REMOVEDIR);
            break;
        default:
            continue;
        }
        if (failed)
            lost.push_back(i);
        else
            mark(i);
    }
    return lost;
}

void RUN::clear_from(std::size_t done) const
{
    for (std::size_t i = done; i < steps.size(); ++i)
        if (steps[i].kind == FIO_COMMIT_STEP::PLACE && kind == FIO_COMMIT_FILES) {
            remove(at(steps[i].from));
            if (!steps[i].previous.empty()) remove(at(steps[i].previous));
        }
}

void RUN::drop() const
{
    for (const FIO_COMMIT_STEP& s : steps)
        if (s.kind == FIO_COMMIT_STEP::PLACE) {
            remove(at(s.from));
            if (!s.previous.empty()) remove(at(s.previous));
        }
}

void RUN::sync_folders(FIO_COMMIT_RESULT& result) const
{
    std::map<std::string, FOLDER> folders;
    for (const FIO_COMMIT_STEP& s : steps) {
        const std::string& path = s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from;
        if (s.kind == FIO_COMMIT_STEP::PLACE || s.kind == FIO_COMMIT_STEP::ASIDE ||
            s.kind == FIO_COMMIT_STEP::MAKE_FOLDER)
            folders.emplace(folder_of(at(path)), spot(at(path)).folder);
    }
    for (const auto& [folder, opened] : folders)
        if (const int e = sync_folder(opened); e != 0 && result.unsynced_folder.empty()) {
            result.unsynced_folder = folder;
            result.unsynced_error = e;
        }
}

void RUN::removals() const
{
    // The folders a removal opened are let go once it is done: a commit
    // that removes thousands of folders holds no descriptor for them.
    walked->passing = true;
    for (const FIO_COMMIT_STEP& s : steps) {
        if (s.kind == FIO_COMMIT_STEP::REMOVE_FOLDER)
            remove(at(s.from), AT_REMOVEDIR);
        else if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE)
            remove(at(s.from));
        for (const std::string& opened : walked->passed) walked->folders.erase(opened);
        walked->passed.clear();
    }
    walked->passing = false;
}

void RUN::trees() const
{
    // The folders opened for the steps are let go but the root and the
    // trees': a commit of files from thousands of folders walks its tree
    // with descriptors to spare.
    if (kind == FIO_COMMIT_FOLDER)
        for (auto it = walked->folders.begin(); it != walked->folders.end();)
            it = !it->first.empty() && std::none_of(steps.begin(), steps.end(),
                                                    [&](const FIO_COMMIT_STEP& s) {
                                                        return s.kind == FIO_COMMIT_STEP::REMOVE_TREE &&
                                                               s.from == it->first;
                                                    })
                     ? walked->folders.erase(it)
                     : std::next(it);
    for (const FIO_COMMIT_STEP& s : steps)
        if (s.kind == FIO_COMMIT_STEP::REMOVE_TREE) {
            // Through the folder the commit took its files from (another
            // user may have put a folder of this user's at its name
            // since).
            const SPOT tree = spot(at(s.from));
            const FOLDER opened = kind == FIO_COMMIT_FOLDER ? folder(s.from) : FOLDER();
            // A repair leaves one whole that holds a folder this user may
            // not empty (another user who may change it put it there): its
            // lock file stays in it, as its run's next run knows it by, and
            // the caller says whose that folder is.
            struct stat kept {};
            if (repairing && opened && !fio_unemptiable_folder(opened->fd, at(s.from), kept).empty()) continue;
            if (opened)
                remove_tree_opened(tree.at(), tree.name, opened->fd);
            else
                remove_tree(tree.at(), tree.name);
        }
}

std::size_t RUN::placed() const
{
    return static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.end(), [](const FIO_COMMIT_STEP& s) { return s.kind == FIO_COMMIT_STEP::PLACE; }));
}

namespace {

// Opens `stage`, the folder of this user's that holds a folder commit's
// journal and what the commit stages (the staging folder), to the group
// that shares the commit's root, for another member's run to decide the
// commit should this one die in it: where the root is a team's folder (not
// sticky, of a group this process carries, whose new files and folders
// take that group: a set-group-ID folder, or this process's own group),
// that group may change it, the umask leaves that group the write (a
// team's 002), the staging folder is of that group with no access list (so
// opened to it, it is open to no one else), and each step lies where that
// group may change anyway (RUN::anyway, through the folders the steps then
// use): nothing it could put or change in the staging folder lands where
// it could not have put it itself. What the staging folder holds is the
// run's own until then (made for its user alone).
bool open_to_team(const RUN& run, const FOLDER& stage)
{
    const FOLDER root = run.folder("");
    struct stat root_st {};
    struct stat stage_st {};
    if (!root || !stage || ::fstat(root->fd, &root_st) != 0 || ::fstat(stage->fd, &stage_st) != 0) return false;
    FIO_WRITERS group;
    group.groups.insert(root_st.st_gid);
    std::size_t failed = 0;
    std::string folder;
    if ((root_st.st_mode & S_ISVTX) != 0 || (fresh_mode() & 020) == 0 || !fio_carries_group(root_st.st_gid) ||
        ((root_st.st_mode & S_ISGID) == 0 && root_st.st_gid != ::getegid()) ||
        !fio_writers_may(group, root->fd, root_st, 03) || stage_st.st_uid != ::geteuid() ||
        stage_st.st_gid != root_st.st_gid || fio_has_access_list(stage->fd) || !run.anyway(group, failed, folder))
        return false;
    const mode_t mode = (stage_st.st_mode & S_ISGID) | 0770;
    return ::fchmod(stage->fd, mode) == 0 ||
           ::chmod(("/proc/self/fd/" + std::to_string(stage->fd)).c_str(), mode) == 0;
}

}  // namespace

}  // namespace fio_journal

using namespace fio_journal;

FIO_COMMIT_RESULT fio_commit_files(const std::vector<FIO_COMMIT_STEP>& steps, bool journal, RENAME rename)
{
    FIO_COMMIT_RESULT result;
    const RUN run{FIO_COMMIT_FILES, {}, steps, rename != nullptr ? rename : &disk_rename};
    std::vector<SPOT> journals;
    std::map<std::string, JOURNAL_HANDLE> journal_of;        // folder, its journal (open)
    std::vector<std::pair<std::string, std::size_t>> local;  // each step's folder and place in its journal
    const auto drop_journals = [&](bool keep) {
        for (const SPOT& j : journals)
            if (keep)
                forget_temporary(j.path);  // the next run finishes what it says
            else
                remove_temporary(j);
    };
    if (journal) {
        // One journal per folder, with that folder's steps by name, written
        // once the new files' entries are on the disk; all share the
        // commit's id and name each other's folders.
        std::map<std::string, std::vector<FIO_COMMIT_STEP>> by_folder;
        std::map<std::string, FOLDER> folder_fds;
        for (const FIO_COMMIT_STEP& s : steps) {
            const std::string& file = s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from;
            FIO_COMMIT_STEP named = s;
            if (named.kind == FIO_COMMIT_STEP::PLACE) {
                // The new file and the one it replaces, by inode too: what
                // lies at their names later is the commit's only when it is
                // still they.
                const SPOT from = run.spot(s.from);
                const SPOT to = run.spot(s.to);
                struct stat st {};
                named.placed_time = modified(from);
                if (from.folder && ::fstatat(from.at(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    named.placed_inode = st.st_ino;
                if (s.had_previous && to.folder && ::fstatat(to.at(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    named.previous_inode = st.st_ino;
            }
            for (std::string* p : {&named.from, &named.to, &named.previous})
                if (!p->empty()) *p = name_of(*p);
            std::vector<FIO_COMMIT_STEP>& of_folder = by_folder[folder_of(file)];
            folder_fds[folder_of(file)] = run.spot(file).folder;
            local.push_back({folder_of(file), of_folder.size()});
            of_folder.push_back(std::move(named));
        }
        const auto inode_of = [](const FOLDER& folder) -> std::uint64_t {
            struct stat st {};
            return folder && ::fstat(folder->fd, &st) == 0 ? st.st_ino : 0;
        };
        const std::string id = new_commit_id();
        for (const auto& [folder, folder_steps] : by_folder) {
            const FOLDER fd = folder_fds[folder];
            FIO_COMMIT_JOURNAL text;
            text.commit = id;
            text.steps = folder_steps;
            // Told from a copy of it (which decides nothing for the others)
            // and from another folder it is moved into.
            text.folder_inode = inode_of(fd);
            for (const auto& other : by_folder)
                if (other.first != folder) {
                    text.with.push_back(fs::path(other.first).lexically_relative(folder).string());
                    text.with_inode.push_back(inode_of(folder_fds[other.first]));
                }
            int error = fd ? sync_folder(fd) : ENOENT;
            std::string why;
            if (error == 0) {
                // ".journal.~<pid>-<n>.tmp", renamed to ".journal.~<pid>-<n>.journal",
                // a name nothing holds (a user's file may bear it: the
                // number recurs with the process's in a new pid namespace).
                int part_fd = -1;
                SPOT part;
                SPOT path;
                for (int tries = 0; tries < 100; ++tries) {
                    // Its user's alone to write, whatever the umask; read
                    // as the umask lets (another member's run that finds it
                    // after a kill decides the commit by it).
                    part = make_temporary(SPOT{fd, "journal", joined(folder, "journal")}, ".tmp", error, &part_fd,
                                          0644);
                    if (!part.folder) break;
                    path = SPOT{fd, part.name.substr(0, part.name.size() - 4) + ".journal", {}};
                    path.path = joined(folder, path.name);
                    if (!present(path)) break;
                    ::close(part_fd);
                    remove_temporary(part);
                    part = SPOT();
                    error = EEXIST;
                }
                if (part.folder) {
                    // The repair takes what the commit writes, by one rule.
                    why = fio_commit_journal_refusal(text, path.path, {});
                    if (why.empty()) {
                        note_temporary(path);
                        journals.push_back(path);
                        journal_of[folder] = std::make_shared<JOURNAL_FD>(part_fd);
                        error = place_whole(part_fd, part, path, journal_text(text));
                    } else {
                        ::close(part_fd);
                    }
                    // Renamed into place, or removed.
                    if (error == 0 && why.empty())
                        forget_temporary(part.path);
                    else
                        remove_temporary(part);
                }
            }
            if (error != 0 || !why.empty()) {
                drop_journals(false);
                result.reason = "the commit journal in " + folder + " cannot be written (" +
                                (why.empty() ? errno_text(error) : why) + ")";
                return result;
            }
        }
    }
    result.started = true;
    const std::size_t failed = run.forward(result.error);
    if (failed != std::string::npos) {
        result.failed = failed;
        // Each journal says how many of its steps were done before any is
        // undone, then notes each one undone.
        std::map<std::string, std::size_t> done;
        for (std::size_t i = 0; i < failed && !journals.empty(); ++i) ++done[local[i].first];
        for (const auto& [folder, written] : journal_of)
            if (const int e = append_durably(written, "undo\t" + std::to_string(done[folder]) + "\n"); e != 0 && !result.left) {
                result.left = true;
                result.left_error = e;
            }
        if (result.left) {
            // Undone without a note of it, a commit could be finished by
            // the next run half undone: it stays as it is, and the next run
            // finishes it (or undoes it, should a journal bear the note).
            drop_journals(true);
            return result;
        }
        result.not_undone = run.undo(failed, {}, [&](std::size_t i) {
            if (!journals.empty())
                (void)append_durably(journal_of[local[i].first], "undone\t" + std::to_string(local[i].second) + "\n");
        });
        FIO_COMMIT_RESULT ignored;
        run.sync_folders(ignored);
        drop_journals(!result.not_undone.empty());
        // Undone: what the steps not done had ready goes too.
        if (result.not_undone.empty()) run.clear_from(failed);
        return result;
    }
    run.sync_folders(result);
    run.removals();
    drop_journals(false);
    result.ok = true;
    return result;
}

FIO_COMMIT_RESULT fio_commit_folder(const std::string& root, const std::string& journal,
                                    const std::vector<FIO_COMMIT_STEP>& steps, RENAME rename, bool for_team)
{
    FIO_COMMIT_RESULT result;
    const RUN run{FIO_COMMIT_FOLDER, root, steps, rename != nullptr ? rename : &disk_rename};
    const RUN plan{FIO_COMMIT_FOLDER, root, steps, run.rename};
    const SPOT path = run.spot(joined(root, journal));
    const SPOT part{path.folder, path.name + ".part", path.path + ".part"};
    // The plan is looked at through folders of its own: the steps open
    // theirs as they come to them, so a folder swapped for a link meanwhile
    // is told.
    FIO_COMMIT_JOURNAL text;
    text.kind = FIO_COMMIT_FOLDER;
    text.steps = steps;
    // Another user's file a step sets aside (another member's output the
    // commit replaces) is noted in the journal as the plan finds it, with
    // the folder that holds it, where its caller judged none: a repair that
    // finishes or undoes the commit moves that file alone of another
    // user's. (The folders opened for it are let go as it goes, once the
    // steps come to another folder: a commit from thousands of folders
    // holds no descriptor for them, and the steps of one folder, which
    // follow each other, open it once.)
    const auto let_go = [&plan] {
        for (const std::string& opened : plan.walked->passed) plan.walked->folders.erase(opened);
        plan.walked->passed.clear();
    };
    plan.walked->passing = true;
    std::string looked_in;
    for (FIO_COMMIT_STEP& s : text.steps) {
        if (s.kind != FIO_COMMIT_STEP::ASIDE || s.judged) continue;
        if (const std::string folder = folder_of(plan.at(s.from)); folder != looked_in) {
            let_go();
            looked_in = folder;
        }
        const SPOT from = plan.spot(plan.at(s.from));
        struct stat st {};
        struct stat folder {};
        if (from.folder && ::fstatat(from.at(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_uid != ::geteuid() && ::fstat(from.at(), &folder) == 0) {
            s.judged = fio_object_key(st);
            s.judged_folder = fio_object_key(folder);
        }
    }
    let_go();
    plan.walked->passing = false;
    struct stat root_st {};
    if (const FOLDER root_fd = folder_named(root); root_fd && ::fstat(root_fd->fd, &root_st) == 0)
        text.folder_inode = root_st.st_ino;
    for (FIO_COMMIT_STEP& s : text.steps)
        if (s.kind == FIO_COMMIT_STEP::PLACE) s.placed_time = modified(plan.spot(plan.at(s.from)));
    // The repair takes what the commit writes, by one rule: a plan that
    // leaves the folder is not begun.
    std::string why = fio_commit_journal_refusal(text, path.path, root);
    int error = path.folder ? 0 : errno != 0 ? errno : ENOENT;
    // A file that replaces another takes its permissions from it, as a
    // file written alone does (take_over); the staged files' folders reach
    // the disk before the journal does.
    std::map<std::string, FOLDER> sources;
    for (const FIO_COMMIT_STEP& s : steps) {
        if (s.kind != FIO_COMMIT_STEP::PLACE || error != 0 || !why.empty()) continue;
        const SPOT from = plan.spot(plan.at(s.from));
        const SPOT to = plan.spot(plan.at(s.to));
        sources.emplace(folder_of(from.path), from.folder);
        struct stat old {};
        if (s.keeps_mode || !to.folder || ::fstatat(to.at(), to.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(old.st_mode))
            continue;
        const int fd =
            from.folder ? ::openat(from.at(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        // The staged file is a new one: what a new file gets.
        struct stat fresh {};
        const int mode = fd >= 0 && ::fstat(fd, &fresh) == 0 && S_ISREG(fresh.st_mode)
                             ? take_over(fd, old, static_cast<int>(fresh.st_mode & 0777), to.at())
                             : -1;
        if (fd < 0)
            error = errno;
        else if (mode < 0)
            error = EINVAL;
        else if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
            error = errno;
        if (fd >= 0) ::close(fd);
    }
    for (const auto& [folder, opened] : sources)
        if (error == 0 && why.empty()) error = sync_folder(opened);
    // Once the modes of the new files are set (none opened to the group
    // writes into one given narrower bits since).
    const bool team = for_team && error == 0 && why.empty() && open_to_team(run, path.folder);
    JOURNAL_HANDLE journal_fd;
    if (error == 0 && why.empty()) {
        // Its user's alone to write, whatever the umask; or, in a staging
        // folder opened to the team, that group's too (another member's
        // run notes its undo there), as the umask lets.
        const int fd = ::openat(part.at(), part.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                team ? 0660 : 0600);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) journal_fd = std::make_shared<JOURNAL_FD>(fd);
        if (fd >= 0) error = place_whole(fd, part, path, journal_text(text));
    }
    if (error != 0 || !why.empty()) {
        if (path.folder) {
            ::unlinkat(part.at(), part.name.c_str(), 0);
            ::unlinkat(path.at(), path.name.c_str(), 0);
        }
        result.reason = "the commit journal " + path.path + " cannot be written (" + (why.empty() ? errno_text(error) : why) + ")";
        return result;
    }
    result.started = true;
    const std::size_t failed = run.forward(result.error);
    if (failed != std::string::npos) {
        result.failed = failed;
        if (const int e = append_durably(journal_fd, "undo\t" + std::to_string(failed) + "\n")) {
            // Not undone without a note of it: the next run finishes it.
            result.left = true;
            result.left_error = e;
            return result;
        }
        result.not_undone =
            run.undo(failed, {}, [&](std::size_t i) { (void)append_durably(journal_fd, "undone\t" + std::to_string(i) + "\n"); });
        FIO_COMMIT_RESULT ignored;
        run.sync_folders(ignored);
        if (result.not_undone.empty()) {
            ::unlinkat(path.at(), path.name.c_str(), 0);
            run.trees();
        }
        return result;
    }
    run.sync_folders(result);
    run.removals();
    // The journal goes before the staging does: a staging folder without
    // its journal is only removed by the next run.
    ::unlinkat(path.at(), path.name.c_str(), 0);
    (void)sync_folder(path.folder);
    run.trees();
    result.ok = true;
    return result;
}
