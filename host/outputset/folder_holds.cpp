// The folders this process holds: one per folder (by its device and inode,
// whatever path reached it), counted across the process's writers, runs and
// output sets, each with the folder's flock and a lock of the process's
// own there; the first exclusive hold of a folder repairs it.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

using namespace fio_detail;

namespace {

using KEY = std::pair<dev_t, ino_t>;

struct HELD {
    FOLDER folder;                // opened for reading (else O_PATH: unlocked)
    std::string path;             // as first held
    std::set<std::string> names;  // every path it was taken by (anchored, but those reached otherwise)
    unsigned exclusive = 0;
    unsigned shared = 0;
    bool locked = false;  // the folder's flock is held
    // The file system takes locks: the process's own lock file is there
    // and locked (`lock`, `lock_fd`), so what a run of this user's left is
    // told by its lock file; else by its process number.
    bool private_locks = false;
    SPOT lock;
    int lock_fd = -1;
    bool repaired = false;  // repaired since it is held exclusively
};

struct HOLDS {
    // Recursive: the repair of one folder holds the other folders of a
    // commit that spans them, which may repair those in turn.
    std::recursive_mutex mutex;
    std::map<KEY, HELD> held;
    std::vector<FIO_REPAIR> repairs;
    // The folders a run was told are written unlocked (by their path too:
    // another folder may take a removed one's inode number).
    std::set<std::pair<KEY, std::string>> told_unlocked;
};

// Never destroyed: a hold may end, and a stop come, while the process
// exits.
HOLDS& holds()
{
    static HOLDS* const h = new HOLDS;
    return *h;
}

// The processes that hold a flock of a file of `keys` (/proc/locks, read to
// 1 MiB: the system's list of locks, its holders' numbers as this process
// sees them, 0 for one it does not see); false when the list cannot be
// read.
bool flock_holders(const std::set<KEY>& keys, std::set<long>& pids)
{
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return false;
    char line[512];
    for (std::size_t read = 0; read < (1u << 20) && std::fgets(line, sizeof line, locks) != nullptr;
         read += std::strlen(line)) {
        // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's
        // line ("1: -> FLOCK ...") holds nothing.
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major, &minor,
                        &inode) != 7 ||
            std::strcmp(kind, "FLOCK") != 0)
            continue;
        if (keys.count({static_cast<std::uint64_t>(::makedev(major, minor)), inode}) != 0)
            pids.insert(std::max(pid, 0L));
    }
    std::fclose(locks);
    return true;
}

// The lock files of this user's in the folder open as `folder` (a run's
// ".run.~<pid>-<n>.lock"; with `pids`, only those carrying one of them).
std::set<KEY> own_lock_files(const FOLDER& folder, const std::set<long>* pids = nullptr)
{
    std::set<KEY> keys;
    for (const auto& [name, key] : lock_files_of(folder, ::geteuid(), pids)) keys.insert(key);
    return keys;
}

// A process of this user's as a refusal names it: "process <pid>,
// <program>", and where it stands stopped (Ctrl-Z, SIGSTOP), waiting for
// its user, what to do: ", stopped: resume it with fg or kill -CONT <pid>,
// or end it with kill <pid> then kill -CONT <pid>, then run again" (a
// stopped process acts on a kill only once resumed); `stopped` says which.
// "" when it is no process of this user's (or has ended).
std::string process_named(long pid, bool& stopped)
{
    stopped = false;
    const std::string proc = "/proc/" + std::to_string(pid);
    // "<pid> (<program>) <state> ...": the program's name may hold
    // anything, the state follows its last parenthesis.
    struct stat owner {};
    std::FILE* stat_file =
        ::stat(proc.c_str(), &owner) == 0 && owner.st_uid == ::geteuid() ? std::fopen((proc + "/stat").c_str(), "re")
                                                                          : nullptr;
    if (stat_file == nullptr) return {};
    char text[512] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stat_file);
    std::fclose(stat_file);
    const std::string line(text, got);
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line.size()) return {};
    const std::string number = std::to_string(pid);
    std::string named = "process " + number + ", " + fio_shown(line.substr(open + 1, close - open - 1));
    stopped = line[close + 2] == 'T';
    if (stopped)
        named += ", stopped: resume it with fg or kill -CONT " + number + ", or end it with kill " + number +
                 " then kill -CONT " + number + ", then run again";
    return named;
}

// Where a run of this user's that holds the folder open as `folder` stands
// stopped, it waits for its user: " (<process_named>)"; "" otherwise. Its
// holder is the process that holds the folder's flock or a lock file of
// this user's there.
std::string stopped_holder(const FOLDER& folder)
{
    struct stat st {};
    if (!folder || ::fstat(folder->fd, &st) != 0) return {};
    std::set<KEY> keys = own_lock_files(folder);
    keys.insert(fio_object_key(st));
    std::set<long> holders;
    (void)flock_holders(keys, holders);
    for (const long pid : holders) {
        if (pid <= 0) continue;
        bool stopped = false;
        const std::string named = process_named(pid, stopped);
        if (stopped) return " (" + named + ")";
    }
    return {};
}

// Another run of this user's holds the folder open as `folder` (at
// `path`): said, with its process where it stands stopped.
std::string busy(const std::string& path, const FOLDER& folder)
{
    return "another run is writing its outputs into " + path + stopped_holder(folder);
}

// Takes the flock of `fd` in `mode` without waiting: 0, EWOULDBLOCK when
// another process holds it, or another error (no locks on this file
// system).
int lock(int fd, FIO_FOLDER_HOLD::MODE mode)
{
    return disk_flock(fd, (mode == FIO_FOLDER_HOLD::EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : errno;
}

// Says once on standard error that a folder a run writes into is written
// without its flock.
void tell_unlocked(HOLDS& h, const KEY& key, const std::string& folder, bool no_locks)
{
    if (!h.told_unlocked.insert({key, folder}).second) return;
    MSG_INTERNAL_ERROR::wait_if_stopping();
    std::fflush(stdout);
    if (no_locks)
        std::fprintf(stderr,
                     "Warning: %s lies on a file system that takes no locks, so no run into it is kept out while "
                     "this one writes: runs into %s must not overlap\n",
                     folder.c_str(), folder.c_str());
    else
        std::fprintf(stderr,
                     "Warning: %s is locked by a process that is no run of this user's, so this run writes there "
                     "without the folder's lock: this user's other runs are kept out all the same, but runs of other "
                     "users into %s are not\n",
                     folder.c_str(), folder.c_str());
    std::fflush(stderr);
}

// Whether the folder `key` is locked through a descriptor of this process
// that holds its flock: one its caller passed on (a "flock <folder>
// <program>" that runs this one), which keeps other runs out as well as
// the run's own lock would. The system lists a descriptor's own locks
// with it.
bool locked_by_caller(const KEY& key)
{
    DIR* dir = ::opendir("/proc/self/fdinfo");
    if (dir == nullptr) return false;
    bool found = false;
    for (const dirent* e = ::readdir(dir); e != nullptr && !found; e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir) || ::fstat(static_cast<int>(fd), &st) != 0 ||
            fio_object_key(st) != key)
            continue;
        if (std::FILE* info = std::fopen(("/proc/self/fdinfo/" + std::string(e->d_name)).c_str(), "re")) {
            char line[256];
            while (!found && std::fgets(line, sizeof line, info) != nullptr)
                found = std::strncmp(line, "lock:", 5) == 0 && std::strstr(line, "FLOCK") != nullptr;
            std::fclose(info);
        }
    }
    ::closedir(dir);
    return found;
}

// The process's own lock in the folder `h`: a new file only its user can
// open, locked before anything is written there, and still the file at its
// name once locked (a run that took a lock file left by a run that ended,
// in the instant between its making and its locking, removes it: another
// is made). False when none can be made, or the file system takes no
// locks (flock fails otherwise).
bool make_lock_file(HELD& h)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        int error = 0;
        int fd = -1;
        const SPOT spot = make_temporary(SPOT{h.folder, "run", joined(h.path, "run")}, ".lock", error, &fd, 0600);
        if (!spot.folder) return false;
        // Exactly its user's to open, whatever the umask.
        (void)::fchmod(fd, 0600);
        if (disk_flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            // Taken for left over by a repair in that instant: another one.
            if (e == EWOULDBLOCK) {
                forget_temporary(spot.path);
                continue;
            }
            remove_temporary(spot);
            return false;
        }
        struct stat own {};
        struct stat named {};
        if (::fstat(fd, &own) != 0 || ::fstatat(spot.at(), spot.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            fio_object_key(own) != fio_object_key(named)) {
            ::close(fd);
            forget_temporary(spot.path);
            continue;
        }
        h.lock = spot;
        h.lock_fd = fd;
        return true;
    }
    return false;
}

}  // namespace

namespace fio_detail {

std::vector<std::string> names_in(const FOLDER& folder)
{
    std::vector<std::string> names;
    const int fd = folder ? ::openat(folder->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    for (const dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int open_lock_file(const FOLDER& folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return -1;
    const int fd = ::openat(folder->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    // A lock file is one only its user can take: a file of that user's that
    // others may open is no run's lock. And what was opened is what was
    // looked at.
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
                    (opened.st_mode & 07777) != 0600 || !fio_same_object(opened, st))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::set<long> live_runs(const FOLDER& folder, bool remove)
{
    std::set<long> live;
    for (const std::string& name : names_in(folder)) {
        long pid = 0;
        std::string suffix;
        if (!temporary_name(name, pid, suffix) || suffix != ".lock" || is_own_file(folder, name)) continue;
        const int fd = open_lock_file(folder, name);
        if (fd < 0) continue;
        if (disk_flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) live.insert(pid);
        } else if (remove) {
            // Removed while locked: a run that locks it later sees it gone.
            ::unlinkat(folder->fd, name.c_str(), 0);
        }
        ::close(fd);
    }
    return live;
}

}  // namespace fio_detail

namespace {

void drop(HOLDS& h, std::map<KEY, HELD>::iterator it, FIO_FOLDER_HOLD::MODE mode)
{
    HELD& held = it->second;
    (mode == FIO_FOLDER_HOLD::EXCLUSIVE ? held.exclusive : held.shared) -= 1;
    if (held.exclusive == 0 && held.shared == 0) {
        // The lock file goes while it is locked: no run takes it for left over.
        if (held.lock_fd >= 0) {
            ::unlinkat(held.lock.at(), held.lock.name.c_str(), 0);
            forget_temporary(held.lock.path);
            ::close(held.lock_fd);
        }
        for (const std::string& name : held.names) unanchor(name, held.folder);
        h.held.erase(it);
        return;
    }
    // The last exclusive hold ended while single files are still written
    // there: the lock becomes shared (should another run take the folder
    // in that instant, those writers finish unlocked).
    if (mode == FIO_FOLDER_HOLD::EXCLUSIVE && held.exclusive == 0) {
        held.repaired = false;
        if (held.locked && lock(held.folder->fd, FIO_FOLDER_HOLD::SHARED) != 0) held.locked = false;
    }
}

// The folder's flock in `mode` for a folder held without it (new, or held
// shared until now). Refused when a run of this user's holds the folder:
// its lock file there is locked (in any mode for an exclusive hold, whoever
// holds the flock: a run that writes without the flock, beside another
// process's, keeps this user's other runs out all the same), or, without
// locks of its own, the flock is taken. Otherwise a flock another process
// holds is no run of this user's: the folder is written without it.
bool take_flock(HELD& held, FIO_FOLDER_HOLD::MODE mode, std::string& reason)
{
    const int e = held.folder ? lock(held.folder->fd, mode) : EBADF;
    held.locked = e == 0;
    const bool ours = held.private_locks && (e == EWOULDBLOCK || mode == FIO_FOLDER_HOLD::EXCLUSIVE) &&
                      !live_runs(held.folder, false).empty();
    if (ours || (e == EWOULDBLOCK && !held.private_locks)) {
        if (held.locked) (void)disk_flock(held.folder->fd, LOCK_UN);
        held.locked = false;
        reason = busy(held.path, held.folder);
        return false;
    }
    return true;
}

}  // namespace

namespace fio_detail {

FOLDER held_folder(const std::string& full) { return anchored(full); }

SPOT spot_of(const std::string& full, bool strict)
{
    SPOT spot{{}, name_of(full), full};
    const std::string folder = folder_of(full);
    if ((spot.folder = anchored(folder))) return spot;
    WALK w = walk(folder, true, !strict);
    if (!w.ok() || !w.exists) {
        errno = w.error != 0 ? w.error : w.refusal.empty() ? ENOENT : EACCES;
        return spot;
    }
    if (w.name == ".") {
        spot.folder = w.folder;
        return spot;
    }
    spot.folder = folder_in(::openat(w.folder->fd, w.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), w.folder);
    return spot;
}

SPOT spot_below(const FOLDER& from, const std::string& from_path, const std::string& relative)
{
    SPOT spot{{}, {}, joined(from_path, relative)};
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        if (slash > start) parts.push_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.empty() || !from) {
        errno = ENOENT;
        return spot;
    }
    FOLDER cur = from;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int fd = ::openat(cur->fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // O_DIRECTORY answers ENOTDIR for a link as for a file: a link is
        // told as one (ELOOP).
        struct stat st {};
        if (fd < 0 && errno == ENOTDIR && ::fstatat(cur->fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            errno = ELOOP;
        if (fd < 0) return spot;
        cur = folder_in(fd, cur);
    }
    spot.folder = cur;
    spot.name = parts.back();
    return spot;
}

FOLDER open_folder_at(const SPOT& spot, int flags)
{
    if (!spot.folder) return {};
    const int fd = ::openat(spot.at(), spot.name.c_str(),
                            flags | O_DIRECTORY | O_CLOEXEC | (spot.name == "." ? 0 : O_NOFOLLOW));
    struct stat st {};
    if (fd < 0 && errno == ENOTDIR && ::fstatat(spot.at(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        errno = ELOOP;
    return spot.name == "." ? folder_again(fd, spot.folder, (flags & O_PATH) == 0)
                            : folder_in(fd, spot.folder, (flags & O_PATH) == 0);
}

std::map<std::string, std::pair<dev_t, ino_t>> lock_files_of(const FOLDER& held, uid_t owner,
                                                             const std::set<long>* pids)
{
    std::map<std::string, KEY> found;
    for (const std::string& name : names_in(held)) {
        long number = 0;
        std::string suffix;
        struct stat st {};
        if (temporary_name(name, number, suffix) && suffix == ".lock" &&
            (pids == nullptr || pids->count(number) != 0) &&
            ::fstatat(held->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            (st.st_uid == owner || owner == k_any_user))
            found.emplace(name, fio_object_key(st));
    }
    return found;
}

namespace {

// Whether none of `files` is locked (false when that cannot be told).
bool none_locked(const std::map<std::string, KEY>& files)
{
    std::set<KEY> keys;
    for (const auto& [name, key] : files) keys.insert(key);
    std::set<long> holders;
    return keys.empty() || (flock_holders(keys, holders) && holders.empty());
}

}  // namespace

bool run_of_another_ended(const FOLDER& held, uid_t owner, long pid)
{
    if (!held) return false;
    struct stat st {};
    if (::fstat(held->fd, &st) != 0) return false;
    const KEY key = fio_object_key(st);
    {
        HOLDS& h = holds();
        std::lock_guard<std::recursive_mutex> guard(h.mutex);
        const auto it = h.held.find(key);
        if (it == h.held.end() || !it->second.private_locks || it->second.exclusive == 0) return false;
        if (!it->second.locked && !locked_by_caller(key)) return false;
    }
    std::set<long> ignored;
    if (!flock_holders({}, ignored)) return fio_process_ended(pid);
    const std::set<long> one{pid};
    return none_locked(lock_files_of(held, owner, &one));
}

int lock_files_state(const FOLDER& folder, uid_t owner, long pid)
{
    if (!folder) return -1;
    const std::set<long> one{pid};
    std::map<std::string, KEY> files;
    // (A lock file is one only its user can take: of mode 0600.)
    for (const auto& [name, key] : lock_files_of(folder, owner, &one)) {
        struct stat st {};
        if (::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & 07777) == 0600 &&
            fio_object_key(st) == key)
            files.emplace(name, key);
    }
    if (files.empty()) return -1;
    return none_locked(files) ? 0 : 1;
}

void remove_ended_lock_files(const FOLDER& held, uid_t owner, long pid)
{
    if (!held) return;
    const std::set<long> one{pid};
    for (const auto& [name, key] : lock_files_of(held, owner, &one)) {
        struct stat st {};
        if (none_locked({{name, key}}) && ::fstatat(held->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            fio_object_key(st) == key)
            (void)::unlinkat(held->fd, name.c_str(), 0);
    }
}

bool takes_locks(const FOLDER& held)
{
    if (!held) return false;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    struct stat st {};
    const auto it = ::fstat(held->fd, &st) == 0 ? h.held.find(fio_object_key(st)) : h.held.end();
    return it != h.held.end() && it->second.private_locks;
}

void note_repair(const std::string& folder, const std::string& what)
{
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    h.repairs.push_back({folder, what});
}

std::size_t repairs_noted()
{
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    return h.repairs.size();
}

std::vector<FIO_REPAIR> take_repairs_since(std::size_t first)
{
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    if (first >= h.repairs.size()) return {};
    const auto from = h.repairs.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<FIO_REPAIR> taken(from, h.repairs.end());
    h.repairs.erase(from, h.repairs.end());
    return taken;
}

}  // namespace fio_detail

std::vector<FIO_REPAIR> fio_take_repairs()
{
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    std::vector<FIO_REPAIR> taken;
    taken.swap(h.repairs);
    return taken;
}

FIO_FOLDER_HOLD::FIO_FOLDER_HOLD(FIO_FOLDER_HOLD&& other) noexcept
    : m_device(other.m_device), m_inode(other.m_inode), m_mode(other.m_mode), m_held(std::exchange(other.m_held, false))
{
}

FIO_FOLDER_HOLD& FIO_FOLDER_HOLD::operator=(FIO_FOLDER_HOLD&& other) noexcept
{
    if (this != &other) {
        release();
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_mode = other.m_mode;
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

bool FIO_FOLDER_HOLD::take(const std::string& folder, MODE mode, std::string* error)
{
    return take(folder, mode, error, true);
}

bool FIO_FOLDER_HOLD::take(const std::string& folder, MODE mode, std::string* error, bool repair)
{
    release();
    const auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    // A folder this process holds by that path is taken again by its
    // descriptor, not by its name.
    if (FOLDER known = anchored(folder)) return take_folder(known, folder, mode, error, repair, true);
    // Otherwise walked from the root (or the deepest held folder on its
    // way), each folder opened from the one above it without following a
    // link but by the link rule, and opened itself for reading: a folder
    // that cannot be (write and search permission suffice to make files in
    // it) takes a single file unlocked, but a run could neither lock it nor
    // repair it, and is refused.
    const WALK w = walk(folder, true, true, true);
    if (!w.refusal.empty()) return fail(w.refusal);
    if (w.error != 0 || !w.exists) return fail("no file can be created in " + folder + " (" + errno_text(w.error) + ")");
    return take_folder(w.folder, folder, mode, error, repair, true);
}

bool FIO_FOLDER_HOLD::take_opened(const FOLDER& opened, const std::string& folder, MODE mode, std::string* error,
                                  bool repair, bool named)
{
    release();
    if (!opened) {
        if (error) *error = "no file can be created in " + folder + " (" + errno_text(ENOENT) + ")";
        return false;
    }
    return take_folder(opened, folder, mode, error, repair, named);
}

bool FIO_FOLDER_HOLD::take_folder(const FOLDER& opened, const std::string& folder, MODE mode, std::string* error,
                                  bool repair_first, bool named)
{
    const auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    struct stat st {};
    if (::fstat(opened->fd, &st) != 0) return fail("no file can be created in " + folder + " (" + errno_text(errno) + ")");
    if (!S_ISDIR(st.st_mode)) return fail("no file can be created in " + folder + " (" + errno_text(ENOTDIR) + ")");
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const KEY key = fio_object_key(st);
    auto it = h.held.find(key);
    bool repair = false;
    if (it != h.held.end()) {
        HELD& held = it->second;
        // Single files of this process are written there: the lock
        // becomes exclusive, or the folder is refused and stays shared.
        if (mode == EXCLUSIVE && held.exclusive == 0 && held.locked) {
            std::string reason;
            const bool taken = take_flock(held, EXCLUSIVE, reason);
            // A lock that could not be made exclusive may have been let go:
            // the shared one is taken again.
            const bool shared_again = !held.locked && lock(held.folder->fd, SHARED) == 0;
            if (!taken) {
                held.locked = shared_again;
                return fail(reason);
            }
        }
        repair = mode == EXCLUSIVE && !held.repaired;
    } else {
        // Opened for reading, which locking and repairing it takes: a
        // folder that cannot be read (write and search permission suffice
        // to make files in it) takes a single file unlocked, but a run
        // could neither lock it nor repair it, and is refused.
        HELD held;
        held.folder = opened;
        held.path = folder;
        if (!opened->readable) {
            if (FOLDER readable = folder_again(::openat(opened->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), opened, true))
                held.folder = readable;
            else if (errno == EACCES && mode == EXCLUSIVE)
                return fail("the folder " + folder + " cannot be read (" + errno_text(errno) +
                            "): a run locks the folders it writes into and repairs them first, which takes reading "
                            "them");
        }
        if (held.folder->readable) {
            // The process's own lock first, then the folder's: a run of this
            // user's that finds the folder's flock taken sees this one's
            // lock file, whichever came first.
            held.private_locks = make_lock_file(held);
            std::string reason;
            if (!take_flock(held, mode, reason)) {
                if (held.lock_fd >= 0) {
                    ::unlinkat(held.lock.at(), held.lock.name.c_str(), 0);
                    forget_temporary(held.lock.path);
                    ::close(held.lock_fd);
                }
                return fail(reason);
            }
            // Removed (by a run that made it, as it lets the folders it made
            // go) before this run took it: nothing is written into a folder
            // that no path names.
            if (::fstat(held.folder->fd, &st) == 0 && st.st_nlink == 0) {
                if (held.lock_fd >= 0) {
                    forget_temporary(held.lock.path);
                    ::close(held.lock_fd);
                }
                return fail("the folder " + folder + " was removed or replaced by another process while this run took it");
            }
        }
        it = h.held.emplace(key, std::move(held)).first;
        repair = mode == EXCLUSIVE;
    }
    (mode == EXCLUSIVE ? it->second.exclusive : it->second.shared) += 1;
    // Written without the folder's flock: said once.
    if (mode == EXCLUSIVE && !it->second.locked && (!it->second.private_locks || !locked_by_caller(key)))
        tell_unlocked(h, key, folder, !it->second.private_locks);
    if (named && it->second.names.insert(folder).second) anchor(folder, it->second.folder);
    m_device = key.first;
    m_inode = key.second;
    m_mode = mode;
    m_held = true;
    if (repair && repair_first) {
        // Marked first: the repair of a commit over several folders may
        // come back to this one.
        it->second.repaired = true;
        std::string reason;
        const FOLDER held_folder = it->second.folder;
        if (!repair_held_folder(folder, held_folder, reason)) {
            const auto again = h.held.find(key);
            if (again != h.held.end()) again->second.repaired = false;
            release();
            // (Names and journal text others may have chosen, written out.)
            return fail(fio_shown(reason));
        }
    }
    return true;
}

void FIO_FOLDER_HOLD::release()
{
    if (!m_held) return;
    m_held = false;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const auto it = h.held.find(KEY{m_device, m_inode});
    if (it != h.held.end()) drop(h, it, m_mode);
}

void fio_end_holds()
{
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    for (auto& [key, held] : h.held) {
        if (held.lock_fd < 0) continue;
        ::unlinkat(held.lock.at(), held.lock.name.c_str(), 0);
        forget_temporary(held.lock.path);
        ::close(held.lock_fd);
        held.lock_fd = -1;
    }
}

void FIO_FOLDER_HOLD::drop_own_lock()
{
    if (!m_held) return;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const auto it = h.held.find(KEY{m_device, m_inode});
    if (it == h.held.end() || it->second.lock_fd < 0) return;
    HELD& held = it->second;
    ::unlinkat(held.lock.at(), held.lock.name.c_str(), 0);
    forget_temporary(held.lock.path);
    ::close(held.lock_fd);
    held.lock_fd = -1;
}

bool FIO_FOLDER_HOLD::locked() const
{
    if (!m_held) return false;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const auto it = h.held.find(KEY{m_device, m_inode});
    return it != h.held.end() && it->second.locked;
}

int FIO_FOLDER_HOLD::descriptor() const
{
    if (!m_held) return -1;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const auto it = h.held.find(KEY{m_device, m_inode});
    return it != h.held.end() && it->second.folder ? it->second.folder->fd : -1;
}

std::string fio_run_writing(int folder_fd, bool* stopped_run)
{
    if (stopped_run != nullptr) *stopped_run = false;
    const FOLDER folder = folder_from(folder_fd >= 0 ? ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0) : -1, true);
    if (!folder) return {};
    const std::set<long> live = live_runs(folder, false);
    if (live.empty()) return {};
    // Named by the process that holds its lock file: a stopped one first,
    // which waits for its user.
    std::string named;
    std::set<long> holders;
    (void)flock_holders(own_lock_files(folder, &live), holders);
    for (const long pid : holders) {
        if (pid <= 0) continue;
        bool stopped = false;
        const std::string text = process_named(pid, stopped);
        if (stopped) {
            if (stopped_run != nullptr) *stopped_run = true;
            return text;
        }
        if (named.empty()) named = text;
    }
    return !named.empty() ? named : "process " + std::to_string(*live.begin());
}
