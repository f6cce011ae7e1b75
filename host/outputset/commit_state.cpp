// How far a commit got, as the disk tells: which of its steps are done,
// whether the files at its names are still the commit's, and which of
// them changed since its journal was written.
#include "outputset/journal_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace fio_journal {

bool RUN::noted_there(const std::string& full, const struct stat& st, std::uint64_t inode) const
{
    const SPOT where = spot(full);
    struct stat folder {};
    if (inode == 0 || st.st_ino != inode || !where.folder || ::fstat(where.at(), &folder) != 0 ||
        st.st_dev != folder.st_dev)
        return false;
    struct statx made {};
    if (!journal_born ||
        ::statx(where.at(), where.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &made) != 0 ||
        (made.stx_mask & STATX_BTIME) == 0 || made.stx_ino != st.st_ino)
        return st.st_uid == ::geteuid();
    return made.stx_btime.tv_sec < journal_born->tv_sec ||
           (made.stx_btime.tv_sec == journal_born->tv_sec && made.stx_btime.tv_nsec <= journal_born->tv_nsec);
}

bool RUN::own_new_file(const FIO_COMMIT_STEP& s, const struct stat& st) const
{
    if (kind == FIO_COMMIT_FOLDER) return true;
    if (st.st_uid != owner || st.st_nlink != 1) return false;
    if (owner != ::geteuid()) return noted_there(at(s.from), st, s.placed_inode);
    return s.placed_inode == 0 || st.st_ino == s.placed_inode || fio_only_own(st);
}

bool RUN::placed(const FIO_COMMIT_STEP& s) const
{
    const SPOT to = spot(at(s.to));
    struct stat st {};
    return to.folder && ::fstatat(to.at(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_uid == owner &&
           ((s.placed_inode != 0 && st.st_ino == s.placed_inode) ||
            (s.placed_time && same_time(st.st_mtim, *s.placed_time)));
}

bool RUN::waiting(const FIO_COMMIT_STEP& s) const
{
    const SPOT from = spot(at(s.from));
    struct stat st {};
    if (!from.folder || ::fstatat(from.at(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return own_new_file(s, st) || !placed(s);
}

bool RUN::keeps_previous(const FIO_COMMIT_STEP& s) const
{
    const SPOT previous = spot(at(s.previous));
    struct stat st {};
    // (In a copy of the folder, whose files have other numbers: one of
    // this user's with one name that nobody else may have written.)
    // (A commit that undoes itself puts back what it set aside a moment
    // ago; a repair only the file noted, or, of this user's, in a copy of
    // the folder, one that nobody else may have written.)
    return !s.previous.empty() && previous.folder &&
           ::fstatat(previous.at(), previous.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (kind != FIO_COMMIT_FILES || !repairing || noted_there(at(s.previous), st, s.previous_inode) ||
            (st.st_uid == ::geteuid() && (s.previous_inode == 0 || fio_only_own(st))));
}

std::size_t RUN::done_steps() const
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = steps[i];
        if ((s.kind == FIO_COMMIT_STEP::PLACE && waiting(s)) ||
            (s.kind == FIO_COMMIT_STEP::ASIDE && has(at(s.from)) && !has(at(s.to))) ||
            (s.kind == FIO_COMMIT_STEP::MAKE_FOLDER && !has_folder(at(s.from))))
            return i;
    }
    return steps.size();
}

bool RUN::placed_at(const std::string& path, std::size_t aside, std::size_t undo_done) const
{
    for (std::size_t i = aside + 1; i < steps.size() && i < undo_done; ++i)
        if (steps[i].kind == FIO_COMMIT_STEP::PLACE && steps[i].to == path && !waiting(steps[i]))
            return true;
    return false;
}

bool RUN::put_back(const std::string& path) const
{
    return kind == FIO_COMMIT_FOLDER &&
           std::any_of(steps.begin(), steps.end(), [&](const FIO_COMMIT_STEP& s) {
               return s.kind == FIO_COMMIT_STEP::ASIDE && s.from == path && !has(at(s.to));
           });
}

void RUN::changed_since(const struct timespec& since, std::vector<std::string>& pending,
                        std::vector<std::string>& done, std::size_t undo_done) const
{
    const auto later = [&](const struct timespec& t) {
        return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec > since.tv_nsec);
    };
    // (Another user's file at a target is kept as a changed one, unless it
    // is the very file the journal noted there, `noted`: the one the step
    // replaces, or its new file: a repair replaces no other file of
    // another user's.)
    const auto changed = [&](const std::string& path, bool status, const std::optional<struct timespec>& placed,
                             std::uint64_t noted) {
        const SPOT s = spot(path);
        struct stat st {};
        return s.folder && ::fstatat(s.at(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               (later(status ? st.st_ctim : st.st_mtim) || (placed && !same_time(st.st_mtim, *placed)) ||
                (kind == FIO_COMMIT_FILES && st.st_uid != ::geteuid() && !noted_there(path, st, noted)));
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = steps[i];
        if (s.kind == FIO_COMMIT_STEP::PLACE) {
            const bool not_done = i >= undo_done || waiting(s);
            // Once undone, the file there is the previous one again (its
            // second name gone, or a second link to it, which the rename
            // back leaves), or the one set aside from there, put back:
            // no undo replaces it.
            const bool undone = s.had_previous ? !s.previous.empty() && (!keeps_previous(s) ||
                                                                         same(at(s.to), at(s.previous)))
                                               : put_back(s.to);
            const bool undo_replaces = not_done || !undone;
            if (undo_replaces && changed(at(s.to), not_done, not_done ? std::nullopt : s.placed_time,
                                         not_done ? s.previous_inode : s.placed_inode))
                (not_done ? pending : done).push_back(at(s.to));
        } else if (s.kind == FIO_COMMIT_STEP::ASIDE) {
            if (i >= undo_done || !has(at(s.to))) {
                if (changed(at(s.from), true, std::nullopt, 0)) pending.push_back(at(s.from));
            } else if (has(at(s.from)) && !placed_at(s.from, i, undo_done)) {
                // Set aside, and a file is there again that the commit
                // did not place: an undo cannot put the previous one back.
                done.push_back(at(s.from));
            }
        }
    }
}

bool RUN::begun() const
{
    return std::any_of(steps.begin(), steps.end(), [&](const FIO_COMMIT_STEP& s) {
        return s.kind == FIO_COMMIT_STEP::PLACE && !waiting(s);
    });
}

}  // namespace fio_journal
