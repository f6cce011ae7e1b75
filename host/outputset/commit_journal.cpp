// Commits that a process which dies part way leaves repairable: the
// journal of a commit's steps, the steps run forward or undone, and the
// repair of a folder by the next run that holds it.
//
// A journal is text, one step a line, fields apart by tabs (the format is
// in pathworks.h, FIO_COMMIT_JOURNAL). It is written whole under a
// temporary name, flushed and renamed into place, so a journal without its
// header or its "end" line was never written by a commit that began: no
// step had run.
//
// Whoever repairs a folder holds it, and nobody writes a journal or a
// temporary file into a folder without holding it and a lock of its own
// there: a journal of this user's whose process holds no lock file there
// is a commit that is not running, whatever process number it carries, and
// so is every other temporary file it left. Every file is reached through
// the folders the process holds, by descriptor. The journals of a
// commit over several folders are decided together: undone when any of
// them was being undone, finished when all are there or any step had run,
// else (a journal of the commit never written) dropped with the commit's
// temporary files, since no step had run.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace fio_detail;

namespace {

const char k_header[] = "# fenwyx commit journal ";
const char* const k_words[] = {"place", "aside", "mkdir", "rmdir", "unlink", "rmtree"};

using RENAME = int (*)(int from_folder, const char* from, int to_folder, const char* to);

bool present(const SPOT& spot)
{
    struct stat st {};
    return spot.folder && ::fstatat(spot.at(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The modification time of what is at `spot`, none when nothing is.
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

// "<seconds>.<9 digits of nanoseconds>".
std::string time_text(const struct timespec& t)
{
    const std::string ns = std::to_string(t.tv_nsec);
    return std::to_string(static_cast<long long>(t.tv_sec)) + "." + std::string(9 - std::min<std::size_t>(9, ns.size()), '0') + ns;
}

bool parse_time(const std::string& text, struct timespec& t)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9 ||
        text.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return false;
    long long seconds = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + dot, seconds);
    if (dot == 0 || error != std::errc() || at != text.data() + dot) return false;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = std::stol(text.substr(dot + 1));
    return true;
}

// An inode number in decimal digits.
bool inode_number(const std::string& digits, std::uint64_t& value)
{
    const char* end = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), end, value);
    return !digits.empty() && digits.front() != '+' && error == std::errc() && at == end;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool unescaped(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return false;
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 't')
            out += '\t';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

std::string header_line(int version, FIO_COMMIT_KIND kind)
{
    return k_header + std::to_string(version) + (kind == FIO_COMMIT_FILES ? " files" : " folder");
}

std::string journal_text(const FIO_COMMIT_JOURNAL& journal)
{
    std::string text = header_line(journal.version, journal.kind) + "\n";
    if (!journal.commit.empty()) text += "commit\t" + journal.commit + "\n";
    if (journal.folder_inode != 0) text += "folder\t" + std::to_string(journal.folder_inode) + "\n";
    for (std::size_t i = 0; i < journal.with.size(); ++i)
        text += "with\t" + escaped(journal.with[i]) +
                (i < journal.with_inode.size() && journal.with_inode[i] != 0
                     ? "\t" + std::to_string(journal.with_inode[i])
                     : std::string()) +
                "\n";
    for (const FIO_COMMIT_STEP& step : journal.steps) {
        text += k_words[step.kind];
        text += "\t" + escaped(step.from);
        if (step.kind == FIO_COMMIT_STEP::PLACE)
            text += "\t" + escaped(step.to) + "\t" +
                    (!step.had_previous ? "new" : step.previous.empty() ? "lost" : "kept") + "\t" +
                    escaped(step.previous) +
                    (step.placed_time ? "\t" + time_text(*step.placed_time) : std::string()) +
                    (step.placed_time && step.placed_inode != 0
                         ? "\t" + std::to_string(step.placed_inode) + "\t" + std::to_string(step.previous_inode)
                         : std::string());
        else if (step.kind == FIO_COMMIT_STEP::ASIDE)
            text += "\t" + escaped(step.to);
        text += "\n";
    }
    return text + "end\n";
}

// Writes `text` to `fd` whole; 0, or the error.
int write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A journal open for appending: the descriptor it was written or read
// through, never its name again (another user who may rename files in its
// folder could have put a pipe at the name meanwhile).
struct JOURNAL_FD {
    int fd = -1;
    explicit JOURNAL_FD(int descriptor) : fd(descriptor) {}
    ~JOURNAL_FD()
    {
        if (fd >= 0) ::close(fd);
    }
    JOURNAL_FD(const JOURNAL_FD&) = delete;
    JOURNAL_FD& operator=(const JOURNAL_FD&) = delete;
};
using JOURNAL_HANDLE = std::shared_ptr<JOURNAL_FD>;

// Appends `text` to the journal open as `journal` (at its end) and flushes
// it to the disk; 0, or the error.
int append_durably(const JOURNAL_HANDLE& journal, const std::string& text)
{
    if (!journal || journal->fd < 0) return EBADF;
    if (::lseek(journal->fd, 0, SEEK_END) < 0) return errno;
    int result = write_all(journal->fd, text);
    if (result == 0 && disk_fsync(journal->fd) != 0) result = errno;
    return result;
}

// Puts `text` at `path` whole or not at all: written to `part` (open as
// `fd`, in the same folder; the caller keeps it, the journal's descriptor
// from then on), flushed, renamed to `path`, and the folder flushed; 0, or
// the error (`part` is then left to the caller).
int place_whole(int fd, const SPOT& part, const SPOT& path, const std::string& text)
{
    int result = write_all(fd, text);
    if (result == 0 && disk_fsync(fd) != 0) result = errno;
    if (result == 0 && disk_rename(part.at(), part.name.c_str(), path.at(), path.name.c_str()) != 0) result = errno;
    return result != 0 ? result : sync_folder(path.folder);
}

// An id for a commit that no other commit shares.
std::string new_commit_id()
{
    unsigned char bytes[16] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No random source: the process, the time and a count.
        static std::atomic<unsigned> count{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::snprintf(reinterpret_cast<char*>(bytes), sizeof bytes, "%x%llx%x", static_cast<unsigned>(::getpid()),
                      static_cast<unsigned long long>(now), count.fetch_add(1));
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

// The folders a commit has opened on the way to its paths: a folder's
// commit each folder below its root from the one above it without
// following a link, from the root's descriptor (the commit's root is a
// folder the process holds); a commit of files the folders it holds.
struct WALKED {
    std::map<std::string, FOLDER> folders;  // folder relative to the root ("" the root), or full path
    int refused = 0;                        // why the last folder not opened was not (ELOOP: a link)
};

// The steps of one commit, run forward or undone. Paths of a folder commit
// are relative to `root`; those of a commit of files are full. at() gives
// a step's path as messages name it; the calls reach it through the
// folders the process holds (spot), and a folder commit's paths through
// folders opened without following a link, so a folder renamed or put in
// place as a link while the commit runs does not lead it elsewhere.
// Whether two open folders are one.
bool same_folder(const FOLDER& a, const FOLDER& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a->fd, &sa) == 0 && ::fstat(b->fd, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct RUN {
    FIO_COMMIT_KIND kind;
    std::string root;
    const std::vector<FIO_COMMIT_STEP>& steps;
    RENAME rename;
    std::shared_ptr<WALKED> walked = std::make_shared<WALKED>();
    // The repair of a commit that a run which ended left: what lies at the
    // commit's names may have been put there since (see remove).
    bool repairing = false;
    // The folder a repair judged (the staging folder that holds the
    // journal), reached by its path alone: found under another name,
    // another user moved it there, and it is no folder of that name.
    FOLDER judged = nullptr;

    std::string at(const std::string& path) const
    {
        return kind == FIO_COMMIT_FOLDER && !path.empty() ? joined(root, path) : path;
    }

    // Where the calls find a path at() gave: a spot without a folder when
    // a folder on its way is a link, no folder, or missing.
    SPOT spot(const std::string& full) const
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
            }
            return s;
        }
        if (full.compare(0, root.size() + 1, root + "/") != 0) return s;
        const std::string relative = full.substr(root.size() + 1);
        const std::size_t slash = relative.rfind('/');
        s.folder = folder(slash == std::string::npos ? std::string() : relative.substr(0, slash));
        return s;
    }

    // The folder `relative` to the root, opened without following a link
    // on the way (null when one is a link or missing; a missing one is not
    // remembered, a step may make it).
    FOLDER folder(const std::string& relative) const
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
            if (opened && judged && opened != judged && same_folder(opened, judged)) {
                opened.reset();
                errno = EXDEV;
            }
            if (!opened && errno == ENOENT) return {};
            if (!opened) walked->refused = errno;
        }
        walked->folders[relative] = opened;
        return opened;
    }

    // present, is_folder and same_file of paths at() gave.
    bool has(const std::string& full) const { return present(spot(full)); }
    // Whether the file at the new file's temporary name of the PLACE step
    // `s` (status `st`) may be the commit's own: this user's, with one name
    // (no other user made a second name of it there), and the file noted
    // (whose inode number it has) or, in a copy of the folder (whose files
    // have other numbers), one nobody else may have written.
    bool own_new_file(const FIO_COMMIT_STEP& s, const struct stat& st) const
    {
        return kind == FIO_COMMIT_FOLDER ||
               (st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                (s.placed_inode == 0 || st.st_ino == s.placed_inode || fio_only_own(st)));
    }
    // Whether the target of the PLACE step `s` holds the file the commit
    // placed there, as the journal noted it (its inode number, or its time).
    bool placed(const FIO_COMMIT_STEP& s) const
    {
        const SPOT to = spot(at(s.to));
        struct stat st {};
        return to.folder && ::fstatat(to.at(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               st.st_uid == ::geteuid() &&
               ((s.placed_inode != 0 && st.st_ino == s.placed_inode) ||
                (s.placed_time && same_time(st.st_mtim, *s.placed_time)));
    }
    // Whether the new file of the PLACE step `s` still waits at its
    // temporary name: the step is not done. A file there that may not be
    // the commit's (another user's, or a second name of one of this
    // user's, made there once the step had moved the new file away, in a
    // folder others may write into) waits only when the target does not
    // hold the file the commit placed (and then the repair refuses to move
    // it: moved_untrusted).
    bool waiting(const FIO_COMMIT_STEP& s) const
    {
        const SPOT from = spot(at(s.from));
        struct stat st {};
        if (!from.folder || ::fstatat(from.at(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return own_new_file(s, st) || !placed(s);
    }
    bool has_folder(const std::string& full) const
    {
        const SPOT s = spot(full);
        struct stat st {};
        return s.folder && ::fstatat(s.at(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    bool same(const std::string& a, const std::string& b) const
    {
        const SPOT x = spot(a);
        const SPOT y = spot(b);
        struct stat sa {};
        struct stat sb {};
        return x.folder && y.folder && ::fstatat(x.at(), x.name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstatat(y.at(), y.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }
    // A rename through a folder that is a link now (or no folder) fails as
    // such (ELOOP, ENOTDIR), not as a path that names nothing.
    int move(const std::string& from, const std::string& to) const
    {
        const SPOT a = spot(from);
        const SPOT b = spot(to);
        if (!a.folder || !b.folder) {
            errno = walked->refused != 0 ? walked->refused : ENOENT;
            return -1;
        }
        return rename(a.at(), a.name.c_str(), b.at(), b.name.c_str());
    }
    // The inode number a commit of files noted for the file at `full` (its
    // new file, at its temporary name or once in place; the previous file
    // at its second name); 0 when none was noted.
    std::uint64_t noted_inode(const std::string& full) const
    {
        for (const FIO_COMMIT_STEP& s : steps)
            if (s.kind == FIO_COMMIT_STEP::PLACE) {
                if (full == at(s.from) || full == at(s.to)) return s.placed_inode;
                if (!s.previous.empty() && full == at(s.previous)) return s.previous_inode;
            }
        return 0;
    }
    // Whether the previous file of the PLACE step `s` is at its second name:
    // the file the journal noted, when it noted one.
    bool keeps_previous(const FIO_COMMIT_STEP& s) const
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
    // Removes the file (or, with `flags` AT_REMOVEDIR, the empty folder) at a
    // path at() gave. A repair of a commit of files removes only the files
    // the commit noted (by inode), and, of a journal that noted none, no
    // file of another user's (but a second name of one: a previous file
    // kept, whose target still names it): another user may have given a
    // file of theirs, or one of this user's, a name the commit's file has
    // left. (So the second name of another user's file that the commit
    // replaced stays, that user's to remove.)
    void remove(const std::string& full, int flags = 0) const
    {
        const SPOT s = spot(full);
        if (!s.folder) return;
        if (repairing && kind == FIO_COMMIT_FILES) {
            struct stat st {};
            const std::uint64_t noted = noted_inode(full);
            if (::fstatat(s.at(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            // The file noted (its inode number, which a file made there
            // later may reuse: so this user's, or a second name), or, in a
            // copy of the folder, one of this user's that nobody else may
            // have written or named so.
            const bool of_user_or_second_name = st.st_uid == ::geteuid() || st.st_nlink >= 2;
            if (noted != 0 && st.st_ino == noted ? !of_user_or_second_name
                : noted != 0                     ? !fio_only_own(st)
                                                 : !of_user_or_second_name)
                return;
        }
        ::unlinkat(s.at(), s.name.c_str(), flags);
    }
    int make_folder(const std::string& full) const
    {
        const SPOT s = spot(full);
        if (!s.folder) {
            errno = walked->refused != 0 ? walked->refused : ENOENT;
            return -1;
        }
        return ::mkdirat(s.at(), s.name.c_str(), 0777);
    }

    // The first rename that failed (its index and error), npos when all
    // are done. A step already done (by a process that died) is skipped:
    // a PLACE is done once its file has left, an ASIDE once its file is at
    // its new name.
    std::size_t forward(int& error) const
    {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const FIO_COMMIT_STEP& s = steps[i];
            const std::string from = at(s.from);
            bool failed = false;
            if (s.kind == FIO_COMMIT_STEP::PLACE)
                failed = waiting(s) && move(from, at(s.to)) != 0;
            else if (s.kind == FIO_COMMIT_STEP::ASIDE)
                failed = has(from) && !has(at(s.to)) && move(from, at(s.to)) != 0;
            else if (s.kind == FIO_COMMIT_STEP::MAKE_FOLDER)
                failed = make_folder(from) != 0 && !(errno == EEXIST && has_folder(from));
            if (failed) {
                error = errno;
                return i;
            }
        }
        return std::string::npos;
    }

    // The number of steps done, as the disk tells while nothing was undone
    // yet: the steps run in order, so those done are the first ones.
    std::size_t done_steps() const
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

    // Undoes the first `done` steps, last first, but those in `undone`
    // (undone before); `mark(i)` notes each once undone. Every undo is
    // safe to repeat, so a process that dies between an undo and its note
    // leaves nothing the next undo would harm: a PLACE done puts its
    // previous file back (or removes the new file when there was none), an
    // ASIDE moves its file back, a MAKE_FOLDER removes its folder. Answers
    // the steps that could not be undone.
    std::vector<std::size_t> undo(std::size_t done, const std::set<std::size_t>& undone,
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
                // commit's to replace.
                failed = has(to) && (has(at(s.from)) || move(to, at(s.from)) != 0);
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

    // Whether a step after `aside` (an ASIDE of `path`) placed its new file
    // at `path`, as far as the steps done go.
    bool placed_at(const std::string& path, std::size_t aside, std::size_t undo_done) const
    {
        for (std::size_t i = aside + 1; i < steps.size() && i < undo_done; ++i)
            if (steps[i].kind == FIO_COMMIT_STEP::PLACE && steps[i].to == path && !waiting(steps[i]))
                return true;
        return false;
    }

    // Whether the file a step set aside from `path` (a folder's commit) is
    // back in its place: the undo of that step ran.
    bool put_back(const std::string& path) const
    {
        return kind == FIO_COMMIT_FOLDER &&
               std::any_of(steps.begin(), steps.end(), [&](const FIO_COMMIT_STEP& s) {
                   return s.kind == FIO_COMMIT_STEP::ASIDE && s.from == path && !has(at(s.to));
               });
    }

    // The files changed after `since` (the journal's last change, made by
    // the run that wrote it or by a repair): in `pending` those at steps
    // not done, which finishing the commit would replace; in `done` the
    // new files of steps done, which undoing it would replace. A file at a
    // step not done is changed when its status changed later (written,
    // renamed there or made anew, whatever modification time it was given:
    // the commit touched it last before its journal); a new file in place
    // when its modification time is later (the commit's own rename changed
    // its status) or is not the new file's (noted in the journal: a file
    // put there that kept an older time), and only while an undo would
    // still replace it. A commit being undone had done its first
    // `undo_done` steps (the journal says so); the others are not done,
    // whatever the disk tells (its undo may have removed their files).
    void changed_since(const struct timespec& since, std::vector<std::string>& pending, std::vector<std::string>& done,
                       std::size_t undo_done) const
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

    // Removes what the steps from `done` on had ready, once the commit is
    // undone: the new files of a commit of files and the second names of
    // the files they were to replace (a folder's commit removes its
    // staging instead).
    void clear_from(std::size_t done) const
    {
        for (std::size_t i = done; i < steps.size(); ++i)
            if (steps[i].kind == FIO_COMMIT_STEP::PLACE && kind == FIO_COMMIT_FILES) {
                remove(at(steps[i].from));
                if (!steps[i].previous.empty()) remove(at(steps[i].previous));
            }
    }

    // Whether any step had run: a PLACE whose file has left.
    bool begun() const
    {
        return std::any_of(steps.begin(), steps.end(), [&](const FIO_COMMIT_STEP& s) {
            return s.kind == FIO_COMMIT_STEP::PLACE && !waiting(s);
        });
    }

    // Drops a commit none of whose steps ran: its new files and the
    // second names of the previous ones go, every target stays.
    void drop() const
    {
        for (const FIO_COMMIT_STEP& s : steps)
            if (s.kind == FIO_COMMIT_STEP::PLACE) {
                remove(at(s.from));
                if (!s.previous.empty()) remove(at(s.previous));
            }
    }

    // Flushes the entries of every folder that a rename or a new folder
    // changed for good: where a file was placed, where one was set aside
    // from (a file that goes), where a folder was made (the folders the
    // files leave, a staging folder, go anyway); the first that cannot be
    // flushed is noted in `result`.
    void sync_folders(FIO_COMMIT_RESULT& result) const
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

    void removals() const
    {
        for (const FIO_COMMIT_STEP& s : steps)
            if (s.kind == FIO_COMMIT_STEP::REMOVE_FOLDER)
                remove(at(s.from), AT_REMOVEDIR);
            else if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE)
                remove(at(s.from));
    }

    void trees() const
    {
        for (const FIO_COMMIT_STEP& s : steps)
            if (s.kind == FIO_COMMIT_STEP::REMOVE_TREE) {
                // Through the folder the commit took its files from (another
                // user may have put a folder of this user's at its name
                // since).
                const SPOT tree = spot(at(s.from));
                const FOLDER opened = kind == FIO_COMMIT_FOLDER ? folder(s.from) : FOLDER();
                if (opened)
                    remove_tree_opened(tree.at(), tree.name, opened->fd);
                else
                    remove_tree(tree.at(), tree.name);
            }
    }

    std::size_t placed() const
    {
        return static_cast<std::size_t>(std::count_if(
            steps.begin(), steps.end(), [](const FIO_COMMIT_STEP& s) { return s.kind == FIO_COMMIT_STEP::PLACE; }));
    }
};

// Whether a path of a folder journal stays inside its folder: relative,
// "/" between its parts, none of them empty, "." or "..".
bool inside_folder(const std::string& path)
{
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Whether a path of a journal of files names a file of the journal's own
// folder: one part, not "." or "..".
bool plain_name(const std::string& path)
{
    return !path.empty() && path.find('/') == std::string::npos && path != "." && path != "..";
}

// The folder at the full path `path`: the one the process holds by it, else
// walked to by the link rule; null when it cannot be reached.
FOLDER folder_named(const std::string& path)
{
    if (FOLDER held = held_folder(path)) return held;
    const WALK w = walk(path, true);
    if (!w.ok() || !w.exists) return {};
    return open_folder_at(SPOT{w.folder, w.name, path}, O_PATH);
}

// Whether the folders that lead from `root` (opened as `root_fd`; null
// when it is not there) to `path` are folders, not links (the last part
// may be anything, or missing). `seen` holds the leading folders already
// found to be folders (or missing), so the paths of one journal look at
// each folder once.
bool reached_through_folders(const FOLDER& root_fd, const std::string& root, const std::string& path,
                             std::set<std::string>& seen)
{
    if (!root_fd) return true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string leading = path.substr(0, slash);
        if (seen.count(leading) != 0) continue;
        const SPOT at = spot_below(root_fd, root, leading);
        struct stat st {};
        if (!at.folder && errno != ENOENT) return false;
        if (at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return false;
        seen.insert(std::move(leading));
    }
    return true;
}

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

// The folder `with` names, seen from `folder`: a full, normal path (as
// messages name it; the folder itself is reached from `folder`'s
// descriptor).
std::string other_folder(const std::string& folder, const std::string& with)
{
    std::string path = (fs::path(folder) / with).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The steps of a journal of files as full paths in `folder`.
std::vector<FIO_COMMIT_STEP> full_steps(const FIO_COMMIT_JOURNAL& journal, const std::string& folder)
{
    std::vector<FIO_COMMIT_STEP> steps = journal.steps;
    if (journal.version < 2) return steps;  // full paths already
    for (FIO_COMMIT_STEP& s : steps)
        for (std::string* p : {&s.from, &s.to, &s.previous})
            if (!p->empty()) *p = joined(folder, *p);
    return steps;
}

std::string of_run(long pid) { return " of a run that ended (process " + std::to_string(pid) + ")"; }

// ---------------------------------------------------------------- whose files, and what to do

// Whether the runs of the user `owner` can replace or remove this user's
// files in a folder of status `folder` (write permission aside): in a
// sticky folder only a file's owner, the folder's owner and root can.
bool reaches_this_user(uid_t owner, const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) == 0 || owner == 0 || owner == folder.st_uid;
}

// Whether this user can remove an entry of `folder` that belongs to
// `owner`, and make and rename files there.
bool changeable(const FOLDER& folder, uid_t owner)
{
    struct stat st {};
    if (!folder || ::fstat(folder->fd, &st) != 0 || ::faccessat(folder->fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    const uid_t me = ::geteuid();
    return (st.st_mode & S_ISVTX) == 0 || me == 0 || owner == me || st.st_uid == me;
}

// What to do when this user cannot change `folder` or read what lies there.
std::string permissions_remedy(const std::string& folder)
{
    return "; a repair takes reading and changing " + folder +
           " and the files of the commit there: give this user that permission (or run as a user who has it), "
           "then run again";
}

// What to do with a journal of this user's that cannot be replayed: once
// its files are as wanted, it is removed; where this user cannot remove
// it, the folder's permissions come first.
std::string remedy(const SPOT& journal)
{
    if (!changeable(journal.folder, ::geteuid())) return permissions_remedy(folder_of(journal.path));
    return "; no run writes into the folder until the journal is gone: once its files are as you want them "
           "(it names the hidden files of the commit that was cut short), remove " +
           journal.path;
}

// Why a run leaves alone what lies at `at`, which belongs to the user
// `owner`, and what to do: that user's next run into `folder` (opened as
// `folder_fd`) repairs it, or it is removed once the files are as wanted
// (by this user, or else by its owner or the folder's). With `live`, the
// number of that user's run whose lock file is there and whose process
// runs: it may still be writing, and is waited for (another user's lock
// cannot be tried).
std::string of_another_user(const SPOT& at, const std::string& what, uid_t owner, const std::string& folder,
                            const FOLDER& folder_fd, long live = 0)
{
    const std::string user = user_named(owner);
    // A folder of another user's holding files is removed only by that
    // user (or root), and moved to another folder only by them too (its
    // ".." changes); given another name in its folder, it is no run's.
    struct stat st {};
    const bool folder_of_theirs = ::geteuid() != 0 && at.folder &&
                                  ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISDIR(st.st_mode);
    // A staging folder is made for its user alone: one opened to more users
    // since is left alone by that user's runs too.
    const bool opened_since = folder_of_theirs && (st.st_mode & 0777) != 0700;
    const std::string repair =
        opened_since
            ? "runs of that user leave it alone as well (it is no longer as a run made it, for its user alone): once "
              "the files are as wanted, " + user + " removes it"
            : "the next run of " + user + " into " + folder + " repairs it, or, once the files are as wanted, " +
                  (!changeable(folder_fd, owner) ? "that user or the owner of " + folder + " removes it"
                   : folder_of_theirs ? "give it another name in " + folder + " (only that user can remove what it holds)"
                                      : "remove it");
    if (live != 0)
        return at.path + ": " + what + ", which belongs to another user, " + user + ", whose run (process " +
               std::to_string(live) + ") may still be writing into " + folder +
               "; a run acts only on what its own user's runs left: once that run has ended, run again";
    return at.path + ": " + what + ", which belongs to another user, " + user +
           "; a run acts only on what its own user's runs left: " + repair;
}

// The first file of `steps` (full paths, reached as `run` reaches them)
// that is there and belongs to another user than this one: a repair never
// replaces or removes such a file. "" when there is none.
std::string file_of_another_user(const RUN& run, const std::vector<FIO_COMMIT_STEP>& steps)
{
    for (const FIO_COMMIT_STEP& s : steps)
        for (const std::string* p : {&s.from, &s.to, &s.previous}) {
            if (p->empty()) continue;
            const SPOT at = run.spot(run.at(*p));
            struct stat st {};
            if (at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_uid != ::geteuid())
                return run.at(*p) + " belongs to another user, " + user_named(st.st_uid) +
                       ", and a repair replaces or removes only its own user's files";
        }
    return {};
}

// The first file a repair of a commit of files would move that may not be
// the commit's, the way it goes (`undo`, the first `done` steps done): the
// new file of a step still to be done, which finishing moves over its
// target, or the previous file of a step done, which undoing puts back.
// Another user's file there is named as such; one of this user's that may
// not be the commit's (a second name of a file, one others may write) is
// named as no file of the commit. Another user's file that the repair only
// leaves (at a temporary name the commit's file has left, at a second name
// that goes, at a target kept as changed) stops nothing: a co-user who may
// make files there could otherwise stop the repair. "" when none.
std::string moved_untrusted(const RUN& run, bool undo, std::size_t done)
{
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = run.steps[i];
        if (s.kind != FIO_COMMIT_STEP::PLACE) continue;
        const std::string* moved = undo ? (i < done && s.had_previous ? &s.previous : nullptr)
                                        : (run.waiting(s) ? &s.from : nullptr);
        if (moved == nullptr || moved->empty()) continue;
        const SPOT at = run.spot(run.at(*moved));
        struct stat st {};
        if (!at.folder || ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_uid != ::geteuid())
            return run.at(*moved) + " belongs to another user, " + user_named(st.st_uid) +
                   ", and a repair replaces or removes only its own user's files";
        if (!undo && !run.own_new_file(s, st))
            return run.at(*moved) + " is no file the commit made (it has another name too, or others may write "
                                    "it), and a repair moves only the commit's files";
    }
    return {};
}

// The most of a file at a journal's name that is read when it is this
// user's but no journal a run wrote as it is (others may write it, or it
// has another name): a journal of a commit of hundreds of outputs, for
// the files it names. Another user's is read only as far as a journal's
// first words.
constexpr std::size_t k_untrusted_journal_bytes = std::size_t(64) << 10;

// A file at a journal's name, as a repair read it.
struct JOURNAL_BYTES {
    JOURNAL_HANDLE file;   // open (for appending too, where it is this user's)
    struct stat st {};     // the status of what was opened
    std::string text;      // its bytes, as far as they were read
    bool whole = true;     // all of them (false: it holds more than its kind is read to)
};

// Opens the regular file at `at` without following a link or waiting for
// a writer (`flags` O_RDONLY or O_RDWR): -1, with errno, when it cannot
// be, and, with errno 0, when what lies there (looked at first, then what
// was opened) is no regular file.
int open_regular(const SPOT& at, int flags, struct stat& st)
{
    if (!at.folder) {
        errno = ENOENT;
        return -1;
    }
    if (::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = 0;
        return -1;
    }
    const int fd = ::openat(at.at(), at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// Reads up to `limit` bytes of `fd`; the system's error, or 0.
int read_up_to(int fd, std::size_t limit, std::string& text)
{
    text.clear();
    char piece[1 << 16];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, piece, std::min(sizeof piece, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        text.append(piece, static_cast<std::size_t>(n));
    }
    return 0;
}

// Reads the file at `at` as a repair takes a journal: looked at without
// following a link, opened without waiting, the status of what was opened
// taken before a byte is read, and read as far as its kind allows: a file
// of this user's with one name that nobody else may write whole (at most
// k_fio_journal_bytes), another of this user's up to
// k_untrusted_journal_bytes, another user's only as far as a journal's
// first words (what another user leaves costs a repair little more than
// listing it). False, with the reason naming it and the system's error in
// `code` (0 when it is no regular file, or too large).
bool read_journal_file(const SPOT& at, JOURNAL_BYTES& out, std::string& error, int& code)
{
    out = JOURNAL_BYTES{};
    code = 0;
    // Open for appending too where it is this user's (its undo is noted
    // through it).
    struct stat st {};
    const bool mine = at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_uid == ::geteuid();
    int fd = open_regular(at, mine ? O_RDWR : O_RDONLY, st);
    if (fd < 0 && mine && (errno == EACCES || errno == EPERM || errno == ETXTBSY)) fd = open_regular(at, O_RDONLY, st);
    if (fd < 0) {
        code = errno;
        error = code == ELOOP ? at.path + ": is a symbolic link, and a repair follows none"
                : code == 0   ? at.path + ": is not a regular file"
                              : at.path + ": cannot be read (" + errno_text(code) + ")";
        return false;
    }
    out.file = std::make_shared<JOURNAL_FD>(fd);
    out.st = st;
    const bool own = st.st_uid == ::geteuid();
    const bool trusted = own && fio_only_own(st);
    const std::size_t limit = trusted ? k_fio_journal_bytes : own ? k_untrusted_journal_bytes : sizeof k_header;
    // (Told by its size: nothing more than the bound is read.)
    const bool more = static_cast<std::uint64_t>(st.st_size) > limit;
    if (trusted && more) {
        error = at.path + ": holds more than the " + std::to_string(k_fio_journal_bytes) + " bytes read at most";
        return false;
    }
    if ((code = read_up_to(fd, limit, out.text)) != 0) {
        error = at.path + ": cannot be read (" + errno_text(code) + ")";
        return false;
    }
    out.whole = !more && out.text.size() == static_cast<std::size_t>(st.st_size);
    if (trusted && !out.whole) {
        // Changed while it was read: no journal a commit left as it is.
        error = at.path + ": changed while it was read";
        return false;
    }
    return true;
}

// The first `n` bytes of the regular file at `at` (fewer when it is
// shorter); false when it is none or cannot be read.
bool read_head(const SPOT& at, std::size_t n, std::string& head)
{
    struct stat st {};
    const int fd = open_regular(at, O_RDONLY, st);
    if (fd < 0) return false;
    const bool read = read_up_to(fd, n, head) == 0;
    ::close(fd);
    return read;
}

// Whether the file at `at` begins as a journal does (or is one cut short,
// an empty one included), or cannot be read to tell.
bool begins_as_journal(const SPOT& at)
{
    std::string head;
    if (!read_head(at, sizeof k_header - 1, head)) return true;
    return head == std::string(k_header, head.size());
}

// One journal of a commit of files, read and allowed.
struct PART {
    std::string folder;
    FOLDER folder_fd;
    std::string path;
    long pid = 0;
    JOURNAL_HANDLE file;  // as read: a repair appends its undo through it
    FIO_COMMIT_JOURNAL journal;
    std::vector<FIO_COMMIT_STEP> steps;  // full paths
    struct timespec since {};            // the journal's last change
    uid_t owner = 0;
    bool foreign = false;  // it belongs to another user (the reason says so)
    // The commit its second line names, however damaged the rest.
    std::string commit_named;
    // This user's file, but one others may write (a write bit for group or
    // others, which no journal is made with): none of this user's runs'
    // journals. What it names is read all the same, its files to be kept.
    bool others_may_write = false;
    // A journal of this user's run, but of a commit into another folder (or
    // older than this folder): left alone, with the files it names.
    bool moved = false;
    // A whole journal of this user's run, nobody else may write it, but it
    // has a second name (a copy made with hard links, or a link another
    // user made where the system lets anyone link): its commit is not
    // decided from it, and nothing of it goes.
    bool second_name = false;
    // Its bytes begin as a journal's (or are a journal's cut short, none
    // at all included): a file that only bears such a name is no journal.
    bool ours = true;
    int read_error = 0;  // the system's error when it could not be read
    // None of this user's runs' journals as it is: left alone.
    bool untrusted() const { return others_may_write || moved || second_name; }
    SPOT spot() const { return SPOT{folder_fd, name_of(path), path}; }
};

// Whether `journal` (last written at `written`) was written in another
// folder than `fd` and may have been moved here by another user to have
// this user's repair do what that user could not: `fd` is a sticky folder
// others may write into (where they may add names, but not rename or
// remove this user's files), and it is not the folder the journal notes,
// or it was made after the journal was written (a removed folder's inode
// number, given again). (Anywhere else, whoever could have moved it there
// could as well rename this user's files there themselves: another
// folder's journal is a copy of that folder's, decided as such.)
bool moved_in(const FIO_COMMIT_JOURNAL& journal, const FOLDER& fd, const struct timespec& written)
{
    struct stat st {};
    if (!fd || ::fstat(fd->fd, &st) != 0 || (st.st_mode & S_ISVTX) == 0 || !fio_others_may_write(st)) return false;
    if (journal.folder_inode != 0 && st.st_ino != journal.folder_inode) return true;
    struct statx made {};
    return ::statx(fd->fd, "", AT_EMPTY_PATH, STATX_BTIME, &made) == 0 && (made.stx_mask & STATX_BTIME) != 0 &&
           (made.stx_btime.tv_sec > written.tv_sec ||
            (made.stx_btime.tv_sec == written.tv_sec && made.stx_btime.tv_nsec > written.tv_nsec));
}

// The commit of files that `part` names, reached through its folder.
RUN run_of(const PART& part)
{
    RUN run{FIO_COMMIT_FILES, {}, part.steps, &disk_rename};
    run.walked->folders[part.folder] = part.folder_fd;
    run.repairing = true;
    return run;
}

// Reads the journal `name` of `folder` (opened as `fd`; a file layer's
// name, whose pid is `pid`) and checks what it may touch: false, with the
// reason.
bool read_part(const std::string& folder, const FOLDER& fd, const std::string& name, long pid, PART& part,
               std::string& error)
{
    part.folder = folder;
    part.folder_fd = fd;
    part.path = joined(folder, name);
    part.pid = pid;
    JOURNAL_BYTES bytes;
    if (!read_journal_file(part.spot(), bytes, error, part.read_error)) return false;
    const struct stat& st = bytes.st;
    const std::string& text = bytes.text;
    part.file = bytes.file;
    part.since = st.st_mtim;
    part.owner = st.st_uid;
    if (st.st_uid != ::geteuid()) {
        part.foreign = true;
        error = of_another_user(part.spot(), "a commit journal", st.st_uid, folder, fd);
        return false;
    }
    const std::size_t head = std::min(text.size(), sizeof k_header - 1);
    part.ours = text.compare(0, head, k_header, head) == 0;
    // The commit its second line names, whatever follows.
    if (const std::size_t line = text.find('\n'); line != std::string::npos && text.compare(line + 1, 7, "commit\t") == 0)
        part.commit_named = text.substr(line + 8, std::min<std::size_t>(32, text.find('\n', line + 1) - line - 8));
    // Unless all who may write it could as well rename and remove the
    // folder's files themselves (its user gave the group that shares the
    // folder the write, chmod -R g+w): it is as this user's own then.
    struct stat folder_st {};
    const bool anyway = st.st_nlink == 1 && bytes.whole && ::fstat(fd->fd, &folder_st) == 0 &&
                        fio_writers_may_anyway(st, folder_st);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !anyway) {
        // What it names is read all the same, its files to be kept, as far
        // as a journal of a run's many outputs goes (another user may have
        // written it, to no end of steps).
        part.others_may_write = true;
        std::string ignored;
        if (!bytes.whole || !fio_parse_commit_journal(part.path, text, part.journal, ignored)) part.journal = {};
        error = part.path + ": is no commit journal a run wrote (others may have written it or named it so)";
        return false;
    }
    // Its bytes are this user's alone. A second name is the user's copy made
    // with hard links, or a link anyone could make where the system lets
    // anyone link: read as a journal with one name is, but a whole one is
    // not decided from (below), nor one larger than such a file is read
    // to, which may be whole.
    const auto other_names = [&] {
        part.second_name = true;
        error = part.path + ": is a commit journal with " + std::to_string(st.st_nlink) +
                " names (a copy made with hard links, or another user's link), which a repair does not decide from";
        return false;
    };
    if (!bytes.whole) {
        if (!part.ours) return true;  // a file that only bears the name
        return other_names();
    }
    if (!fio_parse_commit_journal(part.path, text, part.journal, error)) return false;
    if (moved_in(part.journal, fd, part.since)) {
        part.moved = true;
        error = part.path + ": is the journal of a commit into another folder (others may have moved it here)";
        return false;
    }
    if (!part.journal.complete) return true;
    if (part.journal.kind != FIO_COMMIT_FILES) {
        error = part.path + ":1: a journal of a folder where one of files was expected";
        return false;
    }
    if (std::string refused = fio_commit_journal_refusal(part.journal, part.path, {}); !refused.empty()) {
        error = refused;
        return false;
    }
    if (st.st_nlink != 1) return other_names();
    part.steps = full_steps(part.journal, folder);
    return true;
}

// What to do about a journal with other names (`journal`, a path) that a
// commit waits for: `also`, the commit's other journals to remove with it.
std::string other_names_remedy(const std::string& journal, const std::string& also = {})
{
    return "; give it one name (remove its other names, or move a copy of it made with \"cp -p\" over it) and run "
           "again to have the commit decided, or, once the files are as you want them, remove " + journal + also;
}

// Whether `name` (in `folder`, opened as `fd`) is a journal of the file
// layer's, and its pid: by its name, or (a journal of the earlier form) by
// its name of that form and its first line.
bool journal_name(const std::string& folder, const FOLDER& fd, const std::string& name, long& pid)
{
    std::string suffix;
    if (temporary_name(name, pid, suffix)) return suffix == ".journal";
    if (!temporary_name(name, pid, suffix, true) || suffix != ".journal") return false;
    const std::string first = header_line(1, FIO_COMMIT_FILES) + "\n";
    std::string head;
    return read_head(SPOT{fd, name, joined(folder, name)}, first.size(), head) && head == first;
}

// The journals of the commit `id` in `folder` (opened as `fd`, which the
// process holds). Another user's journal is no part of it; nor is one of
// another commit (the folder's own repair deals with it). False, with the
// reason, when a journal of this user's there cannot be told from one of
// the commit (it cannot be read, or is a link), or is one of it but
// damaged or no longer trusted (a second name, or a write bit for others):
// the commit is decided for all its folders, never without one of them.
bool parts_in(const std::string& folder, const FOLDER& fd, const std::string& id, std::vector<PART>& parts,
              std::string& error, int& code, std::string& bad, bool& other_names)
{
    code = 0;
    other_names = false;
    for (const std::string& name : names_in(fd)) {
        long pid = 0;
        struct stat st {};
        const std::string path = joined(folder, name);
        std::string suffix;
        const bool named = temporary_name(name, pid, suffix) && suffix == ".journal";
        if (::fstatat(fd->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid() ||
            is_own_file(fd, name))
            continue;
        if (named && !S_ISREG(st.st_mode)) {
            error = path + ": is " + (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file") +
                    ", where a journal of the commit may be";
            bad = path;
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
        if (part.read_error != 0 || part.commit_named == id) {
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
    return std::pair<dev_t, ino_t>{st.st_dev, st.st_ino};
}

// Finishes, undoes or drops the commit whose journal `name` a run that is
// not running left in `folder` (opened as `fd`), with the journals of the
// same commit in its other folders. The decision is the same whichever
// journal it starts from, and stays so however far a repair that is cut
// short got: an undo is noted in every journal before anything is undone,
// a commit finished or undone in every folder before any journal goes, and
// a commit dropped loses its journals before its files.
bool resolve_files_journal(const std::string& folder, const FOLDER& fd, const std::string& name, long pid,
                           std::string& error, PART* left = nullptr)
{
    // Each refusal says what to do, as fits its cause: by default remove
    // the journal once its files are as wanted (remedy).
    const auto refuse_with = [&](const std::string& why, const std::string& what_to_do) {
        error = "the commit" + of_run(pid) + " cannot be finished: " + why + what_to_do;
        return false;
    };
    const auto refuse = [&](const SPOT& journal, const std::string& why) { return refuse_with(why, remedy(journal)); };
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
    if (!first.journal.complete) {
        // A file that only bears a journal's name is left alone.
        if (!first.ours) return true;
        // Never written whole by a commit that began: no step ran. Its
        // temporary files go with the folder's others.
        if (::unlinkat(fd->fd, name.c_str(), 0) != 0)
            return refuse_with(first.path + ": cannot be removed (" + errno_text(errno) + ")",
                               permissions_remedy(folder));
        (void)sync_folder(fd);
        note_repair(folder, "removed the unfinished journal" + of_run(pid));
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
    if (own_known) folders_seen.insert({own.st_dev, own.st_ino});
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
                                            (own_known && identity->first == own.st_dev && identity->second == own.st_ino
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
        if (!other_fds[i] || !parts_in(other_folders[i], other_fds[i], commit, parts, why, code, bad, other_names))
            return refuse_with("it spans " + other_folders[i] + " too, and " + why,
                               code == EACCES || code == EPERM || !other_fds[i] ? permissions_remedy(other_folders[i])
                               : other_names ? other_names_remedy(bad, " and " + first_journal.path)
                                             : "; no run writes into these folders until the commit's journals are "
                                               "gone: once their files are as you want them, remove " + bad + " and " +
                                                   first_journal.path);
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
                    names_this = named && named->first == own.st_dev && named->second == own.st_ino;
                }
            }
            if (!names_this)
                return refuse(first_journal, "it spans the folder " + other_folders[i] + " too, whose journal " +
                                                 parts[p].path +
                                                 " was written with another folder than this one (this one is a "
                                                 "copy, or was moved from another file system)");
        }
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
        because = " (finishing it would replace " + pending.front() + ", changed since)";
    }
    for (const PART& part : parts) {
        const RUN run = run_of(part);
        const std::size_t done = part.journal.undo ? part.journal.undo_done : run.done_steps();
        if (std::string theirs = drop ? std::string() : moved_untrusted(run, undo, done); !theirs.empty())
            return refuse(part.spot(), theirs);
    }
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
        note_repair(parts[i].folder, done[i] + (undo ? because : std::string()) + of_run(parts[i].pid));
    }
    // The lock files the commit's run left in its other folders go too.
    for (std::size_t i = 0; i < other_fds.size(); ++i)
        if (takes_locks(other_fds[i])) (void)live_runs(other_fds[i], true);
    return true;
}

}  // namespace
std::string fio_commit_journal_refusal(const FIO_COMMIT_JOURNAL& journal, const std::string& path,
                                       const std::string& root)
{
    const std::string folder = folder_of(path);
    long pid = 0;
    std::string suffix;
    const bool first_form = journal.version < 2;
    if (journal.kind == FIO_COMMIT_FILES &&
        (!temporary_name(name_of(path), pid, suffix, first_form) || suffix != ".journal"))
        return path + ": is no journal of the file layer";
    // A file of the journal's folder: by its name, or (the first form) by
    // its full path.
    const auto in_folder = [&](const std::string& file) {
        return journal.version >= 2 ? plain_name(file) : folder_of(file) == folder && plain_name(name_of(file));
    };
    const auto temporary_of_pid = [&](const std::string& file, const char* wanted) {
        long owner = 0;
        std::string kind;
        return in_folder(file) && temporary_name(name_of(file), owner, kind, first_form) && owner == pid &&
               kind == wanted;
    };
    const std::size_t first_with = 2 + (journal.commit.empty() ? 0 : 1) + (journal.folder_inode != 0 ? 1 : 0);
    const std::size_t first_step = first_with + journal.with.size();
    for (std::size_t i = 0; i < journal.with.size(); ++i)
        if (journal.with[i].empty() || journal.with[i].front() == '/')
            return path + ":" + std::to_string(i + first_with) + ": the folder " + journal.with[i] +
                   " is not named from the journal's own";
    std::set<std::string> folders_seen;
    const FOLDER root_fd = journal.kind == FIO_COMMIT_FOLDER && !root.empty() ? folder_named(root) : FOLDER();
    // A folder's commit stages its files in the folder that holds its
    // journal (`staging`, relative to `root`): it sets the files it
    // replaces aside into it, moves the new ones out of it, makes and
    // removes folders outside it, and removes it last; it removes no file
    // by itself.
    const std::string staging =
        folder.compare(0, root.size() + 1, root + "/") == 0 ? folder.substr(root.size() + 1) : std::string();
    const auto in_staging = [&](const std::string& p) {
        return staging.empty() || p == staging || p.compare(0, staging.size() + 1, staging + "/") == 0;
    };
    // The second names of the files a commit of files replaces: those
    // alone it removes.
    std::set<std::string> previous;
    for (const FIO_COMMIT_STEP& s : journal.steps)
        if (s.kind == FIO_COMMIT_STEP::PLACE && !s.previous.empty()) previous.insert(s.previous);
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = journal.steps[i];
        const std::string where = path + ":" + std::to_string(i + first_step) + ": ";
        if (journal.kind == FIO_COMMIT_FOLDER) {
            for (const std::string* p : {&s.from, &s.to, &s.previous})
                if (!p->empty() && (!inside_folder(*p) || !reached_through_folders(root_fd, root, *p, folders_seen)))
                    return where + "the path " + *p + " leaves the folder " + root;
            // The tree a commit removes is its staging, which holds the journal.
            if (s.kind == FIO_COMMIT_STEP::REMOVE_TREE && joined(root, s.from) != folder)
                return where + "the step removes " + s.from + ", which does not hold the journal";
            if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE)
                return where + "a step of its kind has no place in a journal of a folder's commit";
            const bool staged = (s.kind == FIO_COMMIT_STEP::PLACE && (!in_staging(s.from) || s.from == staging)) ||
                                (s.kind == FIO_COMMIT_STEP::ASIDE && (!in_staging(s.to) || s.to == staging));
            if (staged)
                return where + "the step takes a file from outside, or sets one aside outside, the folder " +
                       (staging.empty() ? root : joined(root, staging)) + " that holds the journal";
            const std::string& output = s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from;
            if (s.kind != FIO_COMMIT_STEP::REMOVE_TREE && in_staging(output))
                return where + "the step changes " + output + " inside the folder that holds the journal, where "
                       "a commit only stages its files";
            continue;
        }
        if (s.kind == FIO_COMMIT_STEP::PLACE &&
            (!in_folder(s.to) || !temporary_of_pid(s.from, ".tmp") ||
             (!s.previous.empty() && !temporary_of_pid(s.previous, ".old"))))
            return where + "the step moves a file that is no temporary file of process " + std::to_string(pid) +
                   " in " + folder;
        if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE && (!temporary_of_pid(s.from, ".old") || previous.count(s.from) == 0))
            return where + "the step removes a file that is no temporary file of process " + std::to_string(pid) +
                   " in " + folder;
        if (s.kind != FIO_COMMIT_STEP::PLACE && s.kind != FIO_COMMIT_STEP::REMOVE_FILE)
            return where + "a step of its kind has no place in a journal of files";
    }
    return {};
}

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
                    // Its user's alone to write, whatever the umask.
                    part = make_temporary(SPOT{fd, "journal", joined(folder, "journal")}, ".tmp", error, &part_fd, 0600);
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
                                    const std::vector<FIO_COMMIT_STEP>& steps, RENAME rename)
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
    JOURNAL_HANDLE journal_fd;
    if (error == 0 && why.empty()) {
        // Its user's alone to write, whatever the umask.
        const int fd = ::openat(part.at(), part.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

bool fio_parse_commit_journal(const std::string& name, const std::string& text, FIO_COMMIT_JOURNAL& journal,
                              std::string& error)
{
    journal = FIO_COMMIT_JOURNAL{};
    // The lines, a last one without its line end cut short (not read).
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    // Without its header or its end, no commit began with it: its steps
    // are not read.
    bool known = false;
    for (int version : {1, 2})
        for (FIO_COMMIT_KIND kind : {FIO_COMMIT_FILES, FIO_COMMIT_FOLDER})
            if (!lines.empty() && lines[0] == header_line(version, kind)) {
                journal.version = version;
                journal.kind = kind;
                known = true;
            }
    const auto end_line = std::find(lines.begin() + (lines.empty() ? 0 : 1), lines.end(), std::string("end"));
    if (!known || end_line == lines.end()) {
        const FIO_COMMIT_KIND kind = journal.kind;
        journal = FIO_COMMIT_JOURNAL{};
        if (known) journal.kind = kind;
        return true;
    }
    std::size_t number = 1;
    const auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        journal = FIO_COMMIT_JOURNAL{};
        return false;
    };
    const bool named_commit = journal.kind == FIO_COMMIT_FILES && journal.version >= 2;
    for (auto it = lines.begin() + 1; it != end_line; ++it) {
        ++number;
        const std::string& line = *it;
        if (line.size() > k_fio_journal_line)
            return fail("a line of more than " + std::to_string(k_fio_journal_line) + " characters");
        std::vector<std::string> fields;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (number == 2 && named_commit) {
            if (fields.size() != 2 || fields[0] != "commit" || fields[1].size() != 32 ||
                fields[1].find_first_not_of("0123456789abcdef") != std::string::npos)
                return fail("expected \"commit\" and the commit's id (32 hex digits)");
            journal.commit = fields[1];
            continue;
        }
        if (fields[0] == "folder" && journal.version >= 2 && number == (named_commit ? 3 : 2)) {
            if (fields.size() != 2 || !inode_number(fields[1], journal.folder_inode) || journal.folder_inode == 0)
                return fail("expected \"folder\" and the folder's inode number");
            continue;
        }
        if (fields[0] == "with" && named_commit && journal.steps.empty()) {
            std::string folder;
            if (fields.size() != 2 && fields.size() != 3)
                return fail("expected 1 or 2 fields after \"with\", not " + std::to_string(fields.size() - 1));
            if (!unescaped(fields[1], folder)) return fail("a path with a NUL or an escape other than \\\\, \\t, \\n");
            if (folder.empty()) return fail("an empty path");
            std::uint64_t inode = 0;
            if (fields.size() == 3 && !inode_number(fields[2], inode))
                return fail("expected the folder's inode number, not \"" + msg_input_excerpt(fields[2]) + "\"");
            journal.with.push_back(folder);
            journal.with_inode.push_back(inode);
            continue;
        }
        const auto word = std::find(std::begin(k_words), std::end(k_words), fields[0]);
        if (word == std::end(k_words))
            return fail(std::string("expected a step (place, aside, mkdir, rmdir, unlink, rmtree)") +
                        (named_commit && journal.steps.empty() ? ", \"with\"" : "") + " or \"end\"");
        FIO_COMMIT_STEP step;
        step.kind = static_cast<FIO_COMMIT_STEP::KIND>(word - std::begin(k_words));
        const std::size_t want = step.kind == FIO_COMMIT_STEP::PLACE   ? 5
                                 : step.kind == FIO_COMMIT_STEP::ASIDE ? 3
                                                                       : 2;
        // A place may add the new file's modification time, and then the
        // inode numbers of the new file and of the one it replaces.
        const bool with_inodes = step.kind == FIO_COMMIT_STEP::PLACE && fields.size() == want + 3;
        const bool with_time = step.kind == FIO_COMMIT_STEP::PLACE && (fields.size() == want + 1 || with_inodes);
        if (fields.size() != want && !with_time)
            return fail("expected " +
                        (step.kind == FIO_COMMIT_STEP::PLACE ? std::string("4, 5 or 7 fields")
                                                             : std::to_string(want - 1) + (want == 2 ? " field" : " fields")) +
                        " after \"" + fields[0] + "\", not " + std::to_string(fields.size() - 1));
        if (with_inodes) {
            if (!inode_number(fields[want + 1], step.placed_inode) || step.placed_inode == 0 ||
                !inode_number(fields[want + 2], step.previous_inode))
                return fail("expected the new file's inode number and the replaced file's (0 for none), not \"" +
                            msg_input_excerpt(fields[want + 1] + " " + fields[want + 2]) + "\"");
            fields.resize(want + 1);
        }
        if (with_time) {
            struct timespec t {};
            if (!parse_time(fields.back(), t))
                return fail("expected the new file's modification time (seconds, \".\" and 9 digits), not \"" +
                            msg_input_excerpt(fields.back()) + "\"");
            step.placed_time = t;
            fields.pop_back();
        }
        for (std::size_t f = 1; f < fields.size(); ++f) {
            if (step.kind == FIO_COMMIT_STEP::PLACE && f == 3) continue;
            std::string path;
            if (!unescaped(fields[f], path)) return fail("a path with a NUL or an escape other than \\\\, \\t, \\n");
            if (path.empty() && !(step.kind == FIO_COMMIT_STEP::PLACE && f == 4)) return fail("an empty path");
            (f == 1 ? step.from : f == 2 ? step.to : step.previous) = path;
        }
        if (step.kind == FIO_COMMIT_STEP::PLACE) {
            const std::string& mode = fields[3];
            if (mode != "new" && mode != "kept" && mode != "lost")
                return fail("expected new, kept or lost, not a mode \"" + msg_input_excerpt(mode) + "\"");
            step.had_previous = mode != "new";
            if ((mode == "kept") == step.previous.empty())
                return fail(mode == "kept" ? "a kept previous file without its name"
                                           : "a previous file named where none was kept");
        }
        journal.steps.push_back(std::move(step));
    }
    if (named_commit && journal.commit.empty()) {
        number = 2;
        return fail("expected \"commit\" and the commit's id (32 hex digits)");
    }
    // After the end: "undo <steps done>" once, then "undone <step>" for
    // each step undone (the first form: "undo" alone).
    number = static_cast<std::size_t>(end_line - lines.begin()) + 1;
    const auto whole_number = [](const std::string& digits, std::size_t& value) {
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoul(digits);
        return true;
    };
    std::set<std::size_t> undone;  // (a list's search per line would take the square of the lines)
    for (auto it = end_line + 1; it != lines.end(); ++it) {
        ++number;
        const std::size_t tab = it->find('\t');
        const std::string word = it->substr(0, tab);
        const std::string value = tab == std::string::npos ? std::string() : it->substr(tab + 1);
        std::size_t n = 0;
        if (word == "undo" && !journal.undo && (journal.version < 2 ? tab == std::string::npos : whole_number(value, n))) {
            if (n > journal.steps.size()) return fail("more steps done than the journal holds");
            journal.undo = true;
            journal.undo_done = journal.version < 2 ? journal.steps.size() : n;
            continue;
        }
        if (word == "undone" && journal.undo && journal.version >= 2 && whole_number(value, n)) {
            if (n >= journal.undo_done || !undone.insert(n).second)
                return fail("step " + value + " is no step done, or was undone before");
            journal.undone.push_back(n);
            continue;
        }
        return fail(journal.version < 2 ? "expected nothing after \"end\" but one \"undo\""
                                         : "expected nothing after \"end\" but \"undo <steps done>\" and \"undone <step>\" lines");
    }
    journal.complete = true;
    return true;
}

bool fio_read_commit_journal(const std::string& path, FIO_COMMIT_JOURNAL& journal, std::string& error)
{
    std::string text;
    std::string reason;
    if (!fio_read_input_file(path, k_fio_journal_bytes, text, reason)) {
        error = reason.empty() ? path + ": cannot be read (" + errno_text(errno) + ")" : reason;
        return false;
    }
    return fio_parse_commit_journal(path, text, journal, error);
}

bool fio_process_ended(long pid)
{
    return pid > 0 && pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

bool fio_replay_commit_journal(const std::string& path, const std::string& root, FIO_COMMIT_KIND kind,
                               std::string& what, std::string& error, int journal_folder)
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
            ::fstat(judged.folder->fd, &ours) != 0 || there.st_dev != ours.st_dev || there.st_ino != ours.st_ino) {
            error = judged.path + ": the staging folder judged is no longer at its name (another user who may rename in " +
                    root + " may have moved it); its commit stays undecided, with what it holds, wherever it lies now: "
                    "put it back at its name, or write into a folder only you may write into";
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
    if (!read_journal_file(at, bytes, error, read_code)) {
        error += read_code == EACCES || read_code == EPERM ? permissions_remedy(folder) : remedy(at);
        return false;
    }
    const struct stat& journal_st = bytes.st;
    const std::string& text = bytes.text;
    if (journal_st.st_uid != ::geteuid()) {
        error = of_another_user(at, "a commit journal", journal_st.st_uid, root, root_fd);
        return false;
    }
    // One others may write is none a run wrote as it is, unless all who
    // may write it could as well change every folder its steps touch
    // (below).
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
    if (std::string refused = fio_commit_journal_refusal(journal, path, root); !refused.empty()) {
        error = refused + remedy(at);
        return false;
    }
    RUN run{kind, root, journal.steps, &disk_rename};
    run.walked->folders[""] = root_fd;
    run.repairing = true;
    run.judged = judged.folder;
    if (others_may_write) {
        // Only those its folder keeps out (a staging folder is made for its
        // user alone): then no one else can have written it. (A commit of
        // a folder removes a staging folder whole: one that others may have
        // written is not decided from.)
        struct stat held_in {};
        if (!at.folder || ::fstat(at.folder->fd, &held_in) != 0 ||
            (fio_writable_through(journal_st, held_in).st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return not_taken();
    }
    // A repair changes files of this user's alone, in folders this user
    // can change: checked before anything is done.
    for (const auto& [name, opened] : {std::pair<std::string, FOLDER>{root, root_fd}, {folder, at.folder}})
        if (!changeable(opened, ::geteuid())) {
            error = name + " cannot be changed by this user (" + user_named(::geteuid()) + ")" + permissions_remedy(name);
            return false;
        }
    if (std::string theirs = file_of_another_user(run, journal.steps); !theirs.empty()) {
        error = theirs + remedy(at);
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
    // Stop signals wait for the repair as for a commit.
    FIO_COMMIT_SECTION section;
    std::string because;
    if (!journal.undo && !pending.empty()) {
        journal.undo = true;
        journal.undo_done = run.done_steps();
        if (const int e = append_durably(bytes.file, "undo\t" + std::to_string(journal.undo_done) + "\n")) {
            error = path + ": cannot be marked undone (" + errno_text(e) + ")" + remedy(at);
            return false;
        }
        because = " (finishing it would replace " + pending.front() + ", changed since)";
    }
    if (journal.undo) {
        const std::set<std::size_t> undone(journal.undone.begin(), journal.undone.end());
        const std::vector<std::size_t> lost = run.undo(journal.undo_done, undone, [&](std::size_t i) {
            (void)append_durably(bytes.file, "undone\t" + std::to_string(i) + "\n");
        });
        if (!lost.empty()) {
            const FIO_COMMIT_STEP& s = journal.steps[lost.front()];
            error = path + ":" + std::to_string(lost.front() + 2) + ": the step cannot be undone" +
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
        if (failed != std::string::npos) {
            error = path + ":" + std::to_string(failed + 2) + ": the step cannot be done (" + errno_text(code) + ")" +
                    remedy(at);
            return false;
        }
        FIO_COMMIT_RESULT ignored;
        run.sync_folders(ignored);
        run.removals();
        what = "finished the commit of " + files_word(run.placed());
    }
    // One that cannot be removed is no repair: the next run would do it
    // again.
    if (::unlinkat(at.at(), at.name.c_str(), 0) != 0 && errno != ENOENT) {
        error = path + ": cannot be removed (" + errno_text(errno) + ")" + permissions_remedy(folder);
        return false;
    }
    (void)sync_folder(at.folder);
    run.trees();
    return true;
}

std::string fio_another_user_refusal(const std::string& path, const std::string& what, uid_t owner,
                                     const std::string& folder)
{
    const std::string user = user_named(owner);
    return path + ": " + what + ", which belongs to another user, " + user +
           "; a run takes what to remove only from its own user's record: write into another folder, or " +
           (changeable(folder_named(folder), owner) ? "remove it" : "have " + user + " or the owner of " + folder + " remove it") +
           " (this user's run then writes its own)";
}

namespace {

// Whether `folder` holds a lock file of the user `owner`'s run `pid`
// (".run.~<pid>-<n>.lock"): a run of that user's that holds the folder, or
// that was killed.
bool lock_file_of(const FOLDER& folder, uid_t owner, long pid)
{
    for (const std::string& name : names_in(folder)) {
        long number = 0;
        std::string suffix;
        struct stat st {};
        if (temporary_name(name, number, suffix) && suffix == ".lock" && number == pid &&
            ::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == owner)
            return true;
    }
    return false;
}

// fio_take_leftover, with the runs of this user's that hold the folder
// now (`live`: null to ask for them).
bool take_leftover(const std::string& folder, const FOLDER& folder_fd, const SPOT& at, const std::string& what,
                   uid_t owner, long pid, bool commit, const std::set<long>* live, std::string& error)
{
    error.clear();
    if (owner != ::geteuid()) {
        // Another user's: its commit can replace or remove this user's
        // files only outside a sticky folder (or when that user is root or
        // owns the folder); there it is refused, elsewhere left alone.
        struct stat st {};
        if (!commit || !folder_fd || ::fstat(folder_fd->fd, &st) != 0 || !reaches_this_user(owner, st)) return false;
        // That user's run may still be going (its lock file is there, and
        // its process runs; a lock of another user's cannot be tried): it
        // is waited for.
        const bool going = lock_file_of(folder_fd, owner, pid) && !fio_process_ended(pid);
        error = of_another_user(at, what, owner, folder, folder_fd, going ? pid : 0);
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

}  // namespace

bool fio_take_leftover(const std::string& folder, const std::string& path, const std::string& what, uid_t owner,
                       long pid, bool commit, std::string& error)
{
    const FOLDER folder_fd = folder_named(folder);
    SPOT at{{}, name_of(path), path};
    if (path.compare(0, folder.size() + 1, folder + "/") == 0) at = spot_below(folder_fd, folder, path.substr(folder.size() + 1));
    return take_leftover(folder, folder_fd, at, what, owner, pid, commit, nullptr, error);
}

namespace fio_detail {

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
    // The commits first: their journals name temporary files.
    std::set<std::string> kept;  // the files that journals left alone name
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
            if (st.st_uid != ::geteuid()) {
                if (!take_leftover(folder, fd, spot(name), "a link named as a commit journal", st.st_uid, pid, true,
                                   &live, error) &&
                    !error.empty())
                    return false;
                continue;
            }
            error = spot(name).path + ": is " + (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file") +
                    ", where a commit journal may be, and a repair follows none; once the files are as you want "
                    "them, remove it";
            return false;
        }
        // One that others may write, or with more names, is read once,
        // whatever names it has (another user may link it under many, of
        // either form).
        const bool once = st.st_uid == ::geteuid() && ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1);
        if (once && left_alone_files.count({st.st_dev, st.st_ino}) != 0) continue;
        if (!journal_name(folder, fd, name, pid) || is_own_file(fd, name)) continue;
        // Another user's file that only bears a journal's name is no
        // journal (as one of this user's is left alone below).
        if (st.st_uid != ::geteuid() && !begins_as_journal(spot(name))) continue;
        if (!take_leftover(folder, fd, spot(name), "a commit journal", st.st_uid, pid, true, &live, error)) {
            if (!error.empty()) return false;
            continue;
        }
        if (once) left_alone_files.insert({st.st_dev, st.st_ino});
        PART left_alone;
        if (!resolve_files_journal(folder, fd, name, pid, error, &left_alone)) return false;
        // A journal of this user's left alone (another folder's, older than
        // this one, or one others may write: a real one a chmod opened, or
        // one a co-user wrote, who keeps no more than leftovers that way):
        // the files it names stay with it, its commit's previous files
        // among them.
        if (left_alone.moved || (left_alone.others_may_write && left_alone.journal.complete))
            for (const FIO_COMMIT_STEP& s : left_alone.journal.steps)
                for (const std::string* named : {&s.from, &s.to, &s.previous})
                    if (!named->empty()) kept.insert(name_of(*named));
        // Said every time: the commit it may stand for stays undecided.
        if (left_alone.ours && (left_alone.moved || left_alone.others_may_write))
            std::fprintf(stderr, "Warning: %s: %s, which a run leaves alone, with the files it names: %s\n",
                         fio_shown(left_alone.path).c_str(),
                         left_alone.moved ? "is the journal of a commit into another folder, which others may have "
                                            "moved here"
                                          : "is a commit journal of this user's that others may write, and so none "
                                            "a run wrote as it is",
                         "its commit stays undecided, and the outputs of this folder's runs are theirs alone; "
                         "once you have no use for that commit's files, remove it (the next run removes them)");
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
        if (kept.count(name) != 0 || ::unlinkat(fd->fd, name.c_str(), 0) != 0) continue;
        ++removed;
        owners.insert(pid);
    }
    if (removed != 0) {
        std::string list;
        for (long pid : owners) list += (list.empty() ? "" : ", ") + std::to_string(pid);
        note_repair(folder, "removed " + std::to_string(removed) + " temporary " + (removed == 1 ? "file" : "files") +
                                " of runs that ended (process" + (owners.size() == 1 ? " " : "es ") + list + ")");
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
