// The temporary files and folders of the process, which a stop removes;
// the disk calls of the file layer (replaceable in tests); the runs'
// diagnostics waiting to be put in place.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace fio_detail;

namespace fio_detail {

namespace {

FIO_DISK_CALLS s_disk_calls{&::fsync, &::renameat, &::flock};

// Every temporary file that exists now (written files not yet in place,
// previous files kept while a set is put in place, commit journals, the
// runs' lock files) and every temporary folder (a run's staging), so that
// a process that stops removes them before it ends.
// They are noted under the run gate's lock (run_gate), which a stop takes
// to remove them, so none is missed.
// Each by its path, with its spot: a stop removes it through the folder it
// was made in, so a held folder renamed, or its name given to a link,
// leads the stop nowhere else.
struct TEMPORARIES {
    std::map<std::string, SPOT> files;
    std::map<std::string, SPOT> folders;
    std::map<std::string, int> folder_locks;  // a temporary folder's lock file, locked while it lives
    std::vector<DIAGNOSTIC> diagnostics;      // the runs' diagnostics not yet in place
};

// Never destroyed, as every registry a stop reads: a stop may come while
// the process exits, after its static objects are gone.
TEMPORARIES& temporaries()
{
    static TEMPORARIES* const t = new TEMPORARIES;
    return *t;
}

void note_temporary_locked(TEMPORARIES& t, const SPOT& spot)
{
    fio_detail::register_stop_cleanup();
    t.files[spot.path] = spot;
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::atomic<unsigned> s_counter{0};

}  // namespace

int disk_fsync(int fd) { return s_disk_calls.fsync(fd); }
int disk_rename(int from_folder, const char* from, int to_folder, const char* to)
{
    return s_disk_calls.rename(from_folder, from, to_folder, to);
}
int disk_flock(int fd, int operation) { return s_disk_calls.flock(fd, operation); }

unsigned next_temporary_number() { return s_counter.fetch_add(1); }

// Opened for writing, as its writer did: a new file may carry the
// permissions of the file it replaces, which need not allow reading.
int sync_spot(const SPOT& file)
{
    // (Without waiting: what lies at the name now may be no file of the run's.)
    const int fd = ::openat(file.at(), file.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    const int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Write and search permission suffice for a rename, so a folder that
// cannot be opened for reading leaves nothing more to do; so does a file
// system that cannot flush folders (EINVAL).
int sync_folder(const FOLDER& folder)
{
    if (!folder) return 0;
    const int fd = folder->readable ? folder->fd : ::openat(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    if (fd != folder->fd) ::close(fd);
    if (result == EINVAL || result == ENOTSUP) result = 0;
    return result;
}

// Removes the temporary folder a run made at `spot`, through the
// descriptor it was made with (`made`) where there is one: another user who
// may rename in the folder that holds it may have put one of this user's
// folders at its name.
void remove_made_folder(const SPOT& spot, const FOLDER& made)
{
    if (made)
        remove_tree_opened(spot.at(), spot.name, made->fd);
    else
        remove_tree(spot.at(), spot.name);
}

void stop_temporaries(bool wait)
{
    TEMPORARIES& t = temporaries();
    std::unique_lock<std::mutex> lock(run_gate().mutex, std::defer_lock);
    // An internal error's stop never comes from inside the lock; should
    // it, the files stay for the next run to remove.
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return;
    run_gate().closed = true;
    // The runs' diagnostics go with the other temporary files: the previous
    // ones stay.
    for (const DIAGNOSTIC& d : t.diagnostics) ::close(d.fd);
    t.diagnostics.clear();
    for (const auto& [path, spot] : t.files) ::unlinkat(spot.at(), spot.name.c_str(), 0);
    t.files.clear();
    // Nothing new lands in them: no file or folder is made from now on,
    // and what is still written goes to descriptors of removed files.
    for (const auto& [path, spot] : t.folders) remove_made_folder(spot, anchored(path));
    t.folders.clear();
    for (const auto& [path, fd] : t.folder_locks) ::close(fd);
    t.folder_locks.clear();
}

void note_temporary(const SPOT& spot)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    note_temporary_locked(temporaries(), spot);
}

bool is_own_temporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    return temporaries().files.count(path) != 0 || temporaries().folders.count(path) != 0;
}

bool in_own_temporary_folder(const std::string& path)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    for (const auto& [folder, spot] : temporaries().folders)
        if (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0) return true;
    return false;
}

bool is_own_file(const FOLDER& folder, const std::string& name)
{
    struct stat at {};
    if (!folder || ::fstat(folder->fd, &at) != 0) return false;
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    for (const auto* noted : {&temporaries().files, &temporaries().folders})
        for (const auto& [path, spot] : *noted) {
            struct stat st {};
            if (spot.name == name && spot.folder &&
                (spot.folder == folder || (::fstat(spot.folder->fd, &st) == 0 && fio_same_object(st, at))))
                return true;
        }
    return false;
}

std::string descriptor_path(int fd, const std::string& name)
{
    static const bool offered = ::access("/proc/self/fd", X_OK) == 0;
    return offered ? "/proc/self/fd/" + std::to_string(fd) : name;
}

namespace {

int remove_below(int folder, const std::string& name, int opened, const FIO_WRITERS* above);

// An entry of `folder` removed, a folder with what it holds (remove_below).
int remove_entry(int folder, const std::string& name, const FIO_WRITERS* above)
{
    if (folder < 0) return EBADF;
    // A folder is opened without following a link; anything else (a link
    // too) is removed as an entry.
    if (::unlinkat(folder, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT ? 0 : errno;
    const int opened = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return errno;
    const int e = remove_below(folder, name, opened, above);
    ::close(opened);
    return e;
}

// What the folder open as `opened` (at `name` of `folder`) holds, then the
// folder. `above`: who may write a folder above it in the tree (null at
// the top).
int remove_below(int folder, const std::string& name, int opened, const FIO_WRITERS* above)
{
    // Whoever may write it or a folder above it in the tree (or owns the
    // tree, where that is another user) may have put anything there,
    // moved from where they could remove it: it is emptied only where each
    // of them could empty it anyway (not sticky, open to their write), so
    // a removal takes no one's file that those could not have taken. A
    // tree only this user writes is removed whole.
    struct stat top {};
    if (::fstat(opened, &top) != 0) return errno;
    FIO_WRITERS writers = above != nullptr ? *above : FIO_WRITERS();
    if (above == nullptr && top.st_uid != ::geteuid()) writers.add_owner(top.st_uid, top.st_gid);
    writers.add(fio_writers_of(opened, top));
    if (!writers.none() && ((top.st_mode & S_ISVTX) != 0 || !fio_writers_may(writers, opened, top, 03)))
        return ENOTEMPTY;
    // What it holds is reached through the descriptor (whatever lies at its
    // name now); the name goes last, only once empty.
    const int fd = ::openat(opened, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    // In an order a removal cut short can be told by: the folders (what a
    // commit set aside among them), then the files, then a journal, last
    // a lock, so that what is left is still known as its run's.
    std::vector<std::pair<int, std::string>> names;
    const auto ends_with = [](const std::string& entry, const std::string& end) {
        return entry.size() >= end.size() && entry.compare(entry.size() - end.size(), end.size(), end) == 0;
    };
    for (const dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir)) {
        const std::string inner = e->d_name;
        if (inner == "." || inner == "..") continue;
        const int rank = ends_with(inner, ".lock") ? 3 : ends_with(inner, ".journal") ? 2 : e->d_type == DT_DIR ? 0 : 1;
        names.emplace_back(rank, inner);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int first = 0;
    for (const auto& [rank, inner] : names)
        if (const int e = remove_entry(::dirfd(dir), inner, &writers); e != 0 && first == 0) first = e;
    ::closedir(dir);
    // Another user who may rename in `folder` may have put another folder
    // at the name; an empty one could still go in the moment between the
    // two calls, which that user could have removed anyway.
    struct stat ours {};
    struct stat there {};
    if (::fstat(opened, &ours) != 0) return first != 0 ? first : errno;
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return first != 0 || errno == ENOENT ? first : errno;
    if (!fio_same_object(ours, there)) return first != 0 ? first : ESTALE;
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && first == 0 && errno != ENOENT) first = errno;
    return first;
}

}  // namespace

int remove_tree(int folder, const std::string& name) { return remove_entry(folder, name, nullptr); }

int remove_tree_opened(int folder, const std::string& name, int opened)
{
    return remove_below(folder, name, opened, nullptr);
}

void forget_temporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    temporaries().files.erase(path);
}

void remove_temporary(const SPOT& spot)
{
    if (spot.folder) ::unlinkat(spot.at(), spot.name.c_str(), 0);
    forget_temporary(spot.path);
}

// A short form of the name keeps it within the system's limit whatever the
// target's length. The file is made and noted under the lock, so a stop
// that removes the noted files misses none.
SPOT make_temporary(const SPOT& final, const char* suffix, int& last_error, int* fd_out, int mode)
{
    const std::string name = final.name.substr(0, 48);
    const std::string folder = folder_of(final.path);
    last_error = 0;
    if (!final.folder) {
        last_error = errno != 0 ? errno : ENOENT;
        return {};
    }
    const std::unique_lock<std::mutex> lock = while_running();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A number no other user can foresee: one who made every name this
        // run would try first could otherwise leave it no file to write.
        std::uint32_t number = 0;
        if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
            number = next_temporary_number();
        SPOT temp{final.folder, "." + name + ".~" + std::to_string(::getpid()) + "-" + std::to_string(number) + suffix,
                  {}};
        temp.path = joined(folder, temp.name);
        const int fd = ::openat(temp.at(), temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode));
        if (fd < 0) {
            last_error = errno;
            if (last_error == EEXIST) continue;
            return {};
        }
        if (fd_out != nullptr)
            *fd_out = fd;
        else
            ::close(fd);
        note_temporary_locked(temporaries(), temp);
        return temp;
    }
    return {};
}

int take_over(int fd, const struct stat& old, int fresh, int folder_fd)
{
    // Group bits that read or write no more than the old file let everyone.
    const auto group_as_others = [](int bits) { return (bits & ~070) | (((bits >> 3) & bits & 7) << 3); };
    int mode = static_cast<int>(old.st_mode & 0777);
    struct stat now {};
    const bool known = ::fstat(fd, &now) == 0;
    // A second name in a folder only this user writes into is this user's
    // doing (a copy made with hard links).
    struct stat folder {};
    const bool private_folder = ::fstat(folder_fd, &folder) == 0 && !fio_others_may_write(folder);
    if (old.st_uid == ::geteuid() && (old.st_nlink == 1 || private_folder)) {
        // This user's own file keeps what the user gave it, as one
        // rewritten in place would; without its group (this user is no
        // member), no one reads it who could not read the old one.
        if (!known || (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0))
            mode = group_as_others(mode);
        return mode;
    }
    // Another user's file: its mode is what that user chose for their own
    // file, not for this user's: the new file is as a new file is (another
    // member's umask narrows no later output of the team's).
    if (old.st_uid != ::geteuid()) return fresh;
    // A second name of one of this user's that another user may have put
    // there (a file of this user's from elsewhere): no wider than a new
    // file, nor than the file replaced, whose group it does not take.
    mode &= fresh;
    if (!known || now.st_gid != old.st_gid) mode = group_as_others(mode);
    return mode;
}

int fresh_mode()
{
    // The process's umask as the system reports it (reading it by setting
    // it would race with another thread making a file).
    int mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
    }
    return 0666 & ~mask;
}

bool temporary_name(const std::string& name, long& pid, std::string& suffix, bool first_form)
{
    for (const std::string kind : {".tmp", ".old", ".journal", ".lock"}) {
        if (name.size() <= kind.size() + 1 || name[0] != '.' ||
            name.compare(name.size() - kind.size(), kind.size(), kind) != 0)
            continue;
        const std::string rest = name.substr(0, name.size() - kind.size());  // ".<name>.~<pid>-<n>"
        const auto dot = rest.rfind('.');
        if (dot == 0 || dot == std::string::npos) return false;
        std::string id = rest.substr(dot + 1);
        // The "~" tells the file layer's names from a user's (".notes.2024-03.old").
        if (!first_form && (id.empty() || id[0] != '~')) return false;
        // The lock files came with the "~".
        if (first_form && kind == ".lock") return false;
        if (!first_form) id.erase(0, 1);
        const auto dash = id.find('-');
        if (dash == std::string::npos || !all_digits(id.substr(0, dash)) || !all_digits(id.substr(dash + 1)))
            return false;
        pid = std::stol(id.substr(0, dash));
        suffix = kind;
        return pid > 0;
    }
    return false;
}

}  // namespace fio_detail

namespace fio_detail {

void note_diagnostic(DIAGNOSTIC diagnostic)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    temporaries().diagnostics.push_back(std::move(diagnostic));
}

bool place_diagnostic(const std::string& temp, std::string* error)
{
    DIAGNOSTIC d;
    {
        TEMPORARIES& t = temporaries();
        std::lock_guard<std::mutex> lock(run_gate().mutex);
        const auto it = std::find_if(t.diagnostics.begin(), t.diagnostics.end(),
                                     [&](const DIAGNOSTIC& pending) { return pending.temp.path == temp; });
        if (it == t.diagnostics.end()) return true;
        d = std::move(*it);
        t.diagnostics.erase(it);
    }
    // What the writer still buffers belongs to the file put in place; its
    // stream goes on writing to the same file there.
    if (d.flush != nullptr && !d.flush()) {
        // A write of its writer failed (a full disk): not whole, it does
        // not replace the previous one.
        if (error) *error = d.target + ": cannot be written whole (a write to it failed), so the previous file stays";
        remove_temporary(d.temp);
        close_fd(d.fd);
        return false;
    }
    const bool placed = put_in_place(d.temp, d.fd, d.mode, d.final, d.target, error);
    if (!placed) remove_temporary(d.temp);
    close_fd(d.fd);
    return placed && keep_renames(d.final.folder, d.target, error);
}

void place_pending_diagnostics()
{
    TEMPORARIES& t = temporaries();
    {
        // An internal error's stop never comes from inside the lock; should
        // it, the diagnostics stay pending and go with the other files.
        std::unique_lock<std::mutex> lock(run_gate().mutex, std::try_to_lock);
        if (!lock.owns_lock() || run_gate().closed || t.diagnostics.empty()) return;
    }
    // A stop on a signal that has begun ends the process here, before any
    // is put in place; one that comes meanwhile waits for the last.
    const FIO_COMMIT_SECTION section;
    std::vector<std::string> pending;
    {
        std::lock_guard<std::mutex> lock(run_gate().mutex);
        for (const DIAGNOSTIC& d : t.diagnostics) pending.push_back(d.temp.path);
    }
    for (const std::string& temp : pending) place_diagnostic(temp, nullptr);
}

}  // namespace fio_detail

FIO_DISK_CALLS fio_set_disk_calls(const FIO_DISK_CALLS& calls)
{
    const FIO_DISK_CALLS previous = s_disk_calls;
    s_disk_calls.fsync = calls.fsync != nullptr ? calls.fsync : &::fsync;
    s_disk_calls.rename = calls.rename != nullptr ? calls.rename : &::renameat;
    s_disk_calls.flock = calls.flock != nullptr ? calls.flock : &::flock;
    return previous;
}

std::string fio_make_temporary_folder(const std::string& parent, const std::string& prefix, int& error)
{
    error = 0;
    const FOLDER folder = held_folder(parent);
    if (!folder) {
        error = ENOENT;
        return {};
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::unique_lock<std::mutex> lock = while_running();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // As mkdtemp names them: six letters or digits after "<pid>-".
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            for (unsigned char& r : random) r = static_cast<unsigned char>(next_temporary_number() * 131 + attempt);
        std::string name = prefix + std::to_string(::getpid()) + "-";
        for (const unsigned char r : random) name += letters[r % (sizeof letters - 1)];
        if (::mkdirat(folder->fd, name.c_str(), 0700) != 0) {
            error = errno;
            if (error == EEXIST) continue;
            return {};
        }
        error = 0;
        const std::string made = joined(parent, name);
        fio_detail::temporaries().folders[made] = SPOT{folder, name, made};
        fio_detail::register_stop_cleanup();
        const FOLDER opened =
            folder_in(::openat(folder->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), folder, true);
        if (!opened) return made;
        // Paths through it are walked from its descriptor, as through a
        // held folder: the run's own, no other run enters it.
        anchor(made, opened);
        // It holds its run's lock, which only that run's user can take: a
        // folder of that name without it is none a run made (another user
        // may have given one of this user's folders the name), and one
        // whose lock no process holds was left by a run that ended.
        const std::string lock_name =
            ".run.~" + std::to_string(::getpid()) + "-" + std::to_string(next_temporary_number()) + ".lock";
        int fd = ::openat(opened->fd, lock_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 && (::fchmod(fd, 0600) != 0 || disk_flock(fd, LOCK_EX | LOCK_NB) != 0)) {
            ::unlinkat(opened->fd, lock_name.c_str(), 0);
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) fio_detail::temporaries().folder_locks[made] = fd;
        return made;
    }
    return {};
}

void fio_end_temporary_folder(const std::string& path, bool remove)
{
    SPOT spot;
    {
        std::lock_guard<std::mutex> lock(run_gate().mutex);
        auto& folders = fio_detail::temporaries().folders;
        const auto it = folders.find(path);
        if (it == folders.end()) return;
        spot = it->second;
        folders.erase(it);
        // Its lock goes with it (or with the commit that removes it).
        auto& locks = fio_detail::temporaries().folder_locks;
        if (const auto held = locks.find(path); held != locks.end()) {
            ::close(held->second);
            locks.erase(held);
        }
    }
    const FOLDER anchored_here = anchored(path);
    if (anchored_here) unanchor(path, anchored_here);
    if (remove) remove_made_folder(spot, anchored_here);
}

int fio_temporary_folder_descriptor(const std::string& path)
{
    const FOLDER made = anchored(path);
    return made ? ::fcntl(made->fd, F_DUPFD_CLOEXEC, 0) : -1;
}

bool fio_remove_folder_tree(int folder, const std::string& name, int& error, int opened)
{
    error = opened >= 0 ? remove_tree_opened(folder, name, opened) : remove_tree(folder, name);
    return error == 0;
}

namespace fio_detail {

int temporary_folder_state(int folder, const std::string& name, long pid, FOLDER* judged, int opened)
{
    if (judged != nullptr) judged->reset();
    const FOLDER inner = folder_from(opened >= 0 ? ::fcntl(opened, F_DUPFD_CLOEXEC, 0)
                                               : ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                     true);
    struct stat st {};
    struct stat holder {};
    if (!inner || ::fstat(inner->fd, &st) != 0 || ::fstat(folder, &holder) != 0) return k_folder_unseen;
    // As its run made it: of the mode a run gives it (0700, or 0770 where
    // its run opened it to the group that shares the folder that holds it),
    // and none may change what it holds who could not change what that
    // folder holds anyway, its user among them where it is another user's.
    // (One of another mode is none a run can tell from a folder of its
    // user's that another user moved there, filled and gave the name: a
    // user's own folders are made as the umask lets, 0775 or 0755.)
    FIO_WRITERS writers = fio_writers_of(inner->fd, st);
    if (st.st_uid != ::geteuid()) writers.add_owner(st.st_uid, st.st_gid);
    if (((st.st_mode & 0777) != 0700 && (st.st_mode & 0777) != 0770) ||
        (!writers.none() && ((holder.st_mode & S_ISVTX) != 0 || !fio_writers_may(writers, folder, holder, 03))))
        return k_folder_opened_wider;
    int found = k_folder_unlocked;
    if (st.st_uid != ::geteuid()) {
        // Another user's, whose lock this user cannot take: its run has
        // ended where this process holds the folder that holds it and no
        // lock file of that run's is locked there or in it (the system's
        // list of locks).
        const int locks = lock_files_state(inner, st.st_uid, pid);
        if (locks < 0) return k_folder_unlocked;
        const FOLDER holding = folder_from(::fcntl(folder, F_DUPFD_CLOEXEC, 0), true);
        found = locks == 0 && run_of_another_ended(holding, st.st_uid, pid) ? k_folder_ended : k_folder_live;
    } else {
        for (const std::string& entry : names_in(inner)) {
            long number = 0;
            std::string suffix;
            if (!temporary_name(entry, number, suffix) || suffix != ".lock" || number != pid) continue;
            const int fd = open_lock_file(inner, entry);
            if (fd < 0) continue;
            const bool held = disk_flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            found = std::max(found, held ? k_folder_live : k_folder_ended);
        }
    }
    if (judged != nullptr && found >= k_folder_ended) *judged = inner;
    return found;
}

}  // namespace fio_detail

int fio_temporary_folder_run(int folder, const std::string& name, long pid, int* judged, bool* opened_wider, int opened,
                             bool* unlocked)
{
    if (judged != nullptr) *judged = -1;
    FOLDER inner;
    const int state = temporary_folder_state(folder, name, pid, &inner, opened);
    if (opened_wider != nullptr) *opened_wider = state == k_folder_opened_wider;
    if (unlocked != nullptr) *unlocked = state == k_folder_unlocked;
    if (state < k_folder_ended) return -1;
    // Another user's is taken only by a member of the group its run opened
    // it to (that user's run left it to them).
    struct stat st {};
    if (::fstat(inner->fd, &st) != 0 ||
        (st.st_uid != ::geteuid() && ((st.st_mode & S_IWGRP) == 0 || !fio_carries_group(st.st_gid))))
        return -1;
    if (judged != nullptr) *judged = ::fcntl(inner->fd, F_DUPFD_CLOEXEC, 0);
    return state == k_folder_live ? 1 : 0;
}

namespace {

// fio_unemptiable_folder below the folder open as `folder_fd`, whose
// writers and those of the folders above it (remove_below's rule) are
// `writers`.
std::string unemptiable_below(int folder_fd, const std::string& shown, struct stat& found, int depth,
                              const FIO_WRITERS& writers)
{
    // (Read through a descriptor of its own: `folder_fd` may be one that
    // only reaches it.)
    const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr && listing >= 0) ::close(listing);
    std::string first;
    for (const dirent* e = dir != nullptr ? ::readdir(dir) : nullptr; e != nullptr && first.empty();
         e = ::readdir(dir)) {
        struct stat st {};
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
            ::fstatat(folder_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const std::string path = shown + "/" + e->d_name;
        // A folder deeper than the judgement goes is none a run made
        // there: it keeps the staging folder whole, as one it could not
        // empty would (a removal would empty what lies above it first).
        if (depth <= 0) {
            found = st;
            first = path;
            break;
        }
        const FOLDER inner =
            folder_from(::openat(folder_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), true);
        FIO_WRITERS below = writers;
        if (inner) below.add(fio_writers_of(inner->fd, st));
        // (One of this user's it may make its own to empty.) A removal
        // empties one, this user's too, only where each who may write it
        // or a folder above could empty it anyway (remove_below).
        bool holds = !inner && st.st_uid != ::geteuid();
        if (inner && ((st.st_uid != ::geteuid() && ::faccessat(inner->fd, ".", W_OK | X_OK, AT_EACCESS) != 0) ||
                      (!below.none() && ((st.st_mode & S_ISVTX) != 0 || !fio_writers_may(below, inner->fd, st, 03))))) {
            DIR* held = ::fdopendir(::fcntl(inner->fd, F_DUPFD_CLOEXEC, 0));
            for (const dirent* f = held != nullptr ? ::readdir(held) : nullptr; f != nullptr && !holds;
                 f = ::readdir(held))
                holds = std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0;
            holds = holds || held == nullptr;
            if (held != nullptr) ::closedir(held);
        }
        if (holds) {
            found = st;
            first = path;
        } else if (inner) {
            first = unemptiable_below(inner->fd, path, found, depth - 1, below);
        }
    }
    if (dir != nullptr) ::closedir(dir);
    return first;
}

}  // namespace

std::string fio_unemptiable_folder(int folder_fd, const std::string& shown, struct stat& found, int depth)
{
    struct stat top {};
    FIO_WRITERS writers;
    if (::fstat(folder_fd, &top) == 0) {
        if (top.st_uid != ::geteuid()) writers.add_owner(top.st_uid, top.st_gid);
        writers.add(fio_writers_of(folder_fd, top));
    }
    return unemptiable_below(folder_fd, shown, found, depth, writers);
}

int fio_ended_run_folder(int folder, const std::string& name, long pid, int opened)
{
    FOLDER inner;
    if (temporary_folder_state(folder, name, pid, &inner, opened) != k_folder_ended || !inner) return -1;
    return ::fcntl(inner->fd, F_DUPFD_CLOEXEC, 0);
}

bool fio_is_temporary_name(const std::string& name)
{
    long pid = 0;
    std::string suffix;
    return temporary_name(name, pid, suffix);
}
