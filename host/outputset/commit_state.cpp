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

bool RUN::own_new_file(const FIO_COMMIT_STEP& s, const struct stat& st) const
{
    return kind == FIO_COMMIT_FOLDER ||
           (st.st_uid == ::geteuid() && st.st_nlink == 1 &&
            (s.placed_inode == 0 || st.st_ino == s.placed_inode || fio_only_own(st)));
}

bool RUN::placed(const FIO_COMMIT_STEP& s) const
{
    const SPOT to = spot(at(s.to));
    struct stat st {};
    return to.folder && ::fstatat(to.at(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_uid == ::geteuid() &&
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
    return !s.previous.empty() && previous.folder &&
           ::fstatat(previous.at(), previous.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (kind != FIO_COMMIT_FILES || s.previous_inode == 0 || st.st_ino == s.previous_inode ||
            fio_only_own(st));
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
    // (Another user's file at a target is kept as a changed one: a
    // repair replaces no file of another user's.)
    const auto changed = [&](const std::string& path, bool status, const std::optional<struct timespec>& placed) {
        const SPOT s = spot(path);
        struct stat st {};
        return s.folder && ::fstatat(s.at(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               (later(status ? st.st_ctim : st.st_mtim) || (placed && !same_time(st.st_mtim, *placed)) ||
                (kind == FIO_COMMIT_FILES && st.st_uid != ::geteuid()));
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
            if (undo_replaces && changed(at(s.to), not_done, not_done ? std::nullopt : s.placed_time))
                (not_done ? pending : done).push_back(at(s.to));
        } else if (s.kind == FIO_COMMIT_STEP::ASIDE) {
            if (i >= undo_done || !has(at(s.to))) {
                if (changed(at(s.from), true, std::nullopt)) pending.push_back(at(s.from));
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
