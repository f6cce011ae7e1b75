// The folders whose lock this process holds: one flock per folder (by its
// device and inode, whatever path reached it), counted across the
// process's writers, runs and output sets; the first exclusive hold of a
// folder repairs it.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

using namespace fio_detail;

namespace {

struct HELD {
    std::string path;  // as first held
    std::set<std::string> names;  // every path it was taken by
    int fd = -1;       // the open folder that carries the lock, -1 when unlocked
    unsigned exclusive = 0;
    unsigned shared = 0;
    bool locked = false;  // false: the file system takes no locks (or the folder cannot be opened)
    bool unseen = false;  // unlocked beside a lock whose holder cannot be told (a run of this user's, maybe)
    bool repaired = false;  // repaired since it is held exclusively
};

using KEY = std::pair<std::uint64_t, std::uint64_t>;

struct HOLDS {
    // Recursive: the repair of one folder holds the other folders of a
    // commit that spans them, which may repair those in turn.
    std::recursive_mutex mutex;
    std::map<KEY, HELD> held;
    std::vector<FIO_REPAIR> repairs;
    // The folders a run was told are written unlocked (by their path too:
    // another folder may take a removed one's inode number).
    std::set<std::pair<KEY, std::string>> told_unlocked;
    // The paths by which held folders were taken: a folder the process
    // holds is reached through its descriptor, never by its name again.
    std::map<std::string, KEY> by_name;
};

HOLDS& holds()
{
    static HOLDS h;
    return h;
}

std::string busy(const std::string& folder) { return "another run is writing its outputs into " + folder; }

// Takes the lock of `fd` in `mode` without waiting: 0, EWOULDBLOCK when
// another process holds it, or another error (no locks on this file
// system).
int lock(int fd, FIO_FOLDER_HOLD::MODE mode)
{
    return disk_flock(fd, (mode == FIO_FOLDER_HOLD::EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : errno;
}

// Whether `folder` still names the folder `st` tells (opened before its
// lock was taken): a run that made it may have removed it meanwhile,
// holding it then, or something else put another folder in its place.
bool still_named(const std::string& folder, const struct stat& st)
{
    struct stat now {};
    return ::stat(folder.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Says once on standard error that a folder a run writes into cannot be
// locked: nothing keeps another run out of it.
void tell_unlocked(HOLDS& h, const KEY& key, const std::string& folder)
{
    if (!h.told_unlocked.insert({key, folder}).second) return;
    MSG_INTERNAL_ERROR::wait_if_stopping();
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Warning: %s lies on a file system that takes no locks, so no run into it is kept out while "
                 "this one writes: runs into %s must not overlap\n",
                 folder.c_str(), folder.c_str());
    std::fflush(stderr);
}

// The real and effective users of the process `pid`; false when it cannot
// be seen (it has ended, or the system hides it).
bool users_of(long pid, uid_t& real, uid_t& effective)
{
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (status == nullptr) return false;
    char line[256];
    long r = -1;
    long e = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "Uid: %ld %ld", &r, &e) == 2) break;
    std::fclose(status);
    if (r < 0 || e < 0) return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
}

// The descriptors of the process `pid` that are the file `st` (each
// /proc/<pid>/fd/<n> followed is the file it opened); empty when it cannot
// be seen.
std::vector<std::string> descriptors_of(long pid, const struct stat& st)
{
    std::vector<std::string> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) return found;
    for (const dirent* e = ::readdir(fds); e != nullptr; e = ::readdir(fds)) {
        struct stat at {};
        if (e->d_name[0] != '.' && ::stat((folder + "/" + e->d_name).c_str(), &at) == 0 && at.st_dev == st.st_dev &&
            at.st_ino == st.st_ino)
            found.push_back(e->d_name);
    }
    ::closedir(fds);
    return found;
}

// Whether the process `pid` has the flock on the file `st` (`file`,
// "<major>:<minor>:<inode>" as /proc/locks names it) through one of its
// descriptors now: /proc/<pid>/fdinfo/<n> lists the locks taken through
// descriptor n, looked at only for descriptors that are the file.
bool holds_lock(long pid, const struct stat& st, const char* file)
{
    const std::string wanted = std::string(" ") + file + " ";
    for (const std::string& fd : descriptors_of(pid, st)) {
        std::FILE* info = std::fopen(("/proc/" + std::to_string(pid) + "/fdinfo/" + fd).c_str(), "re");
        if (info == nullptr) continue;
        char line[512];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, info) != nullptr)
            found = std::strncmp(line, "lock:", 5) == 0 && std::strstr(line, " FLOCK ") != nullptr &&
                    std::strstr(line, wanted.c_str()) != nullptr;
        std::fclose(info);
        if (found) return true;
    }
    return false;
}

// Whether a process of this user's (really and effectively: a program of
// another user's that took on this user by a set-user-ID bit is none)
// other than this one holds the flock on the folder `st` now: `first`
// (the process /proc/locks names) is looked at first, then every process
// of this user's (another user's, however many descriptors they open, are
// not looked through).
bool held_by_this_user(long first, const struct stat& st, const char* file)
{
    const uid_t me = ::geteuid();
    const auto ours = [&](long pid) {
        uid_t real = 0;
        uid_t effective = 0;
        return pid > 0 && pid != static_cast<long>(::getpid()) && users_of(pid, real, effective) && real == me &&
               effective == me && holds_lock(pid, st, file);
    };
    if (ours(first)) return true;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return true;  // cannot be told: as before, busy
    bool found = false;
    for (const dirent* e = ::readdir(processes); e != nullptr && !found; e = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid == first) continue;
        struct stat process {};
        if (::stat(("/proc/" + std::string(e->d_name)).c_str(), &process) != 0 || process.st_uid != me) continue;
        found = ours(pid);
    }
    ::closedir(processes);
    return found;
}

// Who holds the lock of the folder `st`, as the system lists the locks
// (/proc/locks, naming the process that took each) and each process's
// descriptors show them (/proc/<pid>/fdinfo). OURS when a process of this
// user's holds it (the folder is busy); THEIRS when none does: `pid` is the
// process that took it, `uid` its user, `known` whether that is another
// user's live process (else it has ended, passed the lock on, or cannot be
// seen, and the holder cannot be told). UNKNOWN when no list can be read
// or it names no holder. This process's own lock is not counted.
enum class HOLDER { OURS, THEIRS, UNKNOWN };
HOLDER lock_holder(const struct stat& st, long& pid, uid_t& uid, bool& known)
{
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return HOLDER::UNKNOWN;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    char line[512];
    bool listed = false;
    while (!listed && std::fgets(line, sizeof line, locks) != nullptr) {
        char type[32] = "", kind[32] = "", access[32] = "", file[64] = "";
        long number = 0;
        // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line
        // carries "->" and holds nothing.
        if (std::strstr(line, "->") != nullptr ||
            std::sscanf(line, "%*d: %31s %31s %31s %ld %63s", type, kind, access, &number, file) != 5)
            continue;
        if (std::strcmp(type, "FLOCK") != 0 || std::strcmp(file, wanted) != 0 ||
            number == static_cast<long>(::getpid()))
            continue;
        listed = true;
        pid = number;
    }
    std::fclose(locks);
    if (!listed) return HOLDER::UNKNOWN;
    if (held_by_this_user(pid, st, wanted)) return HOLDER::OURS;
    // The process that took it, when it runs as another user, is told;
    // else it has ended (passing the lock on) or cannot be seen.
    const uid_t me = ::geteuid();
    uid_t real = 0;
    uid_t effective = 0;
    known = pid > 0 && users_of(pid, real, effective) && (real != me || effective != me);
    uid = real != me ? real : effective;
    return HOLDER::THEIRS;
}

// The lock of a folder that another process holds: refused (the run that
// holds it writes its outputs there), unless no process of this user's
// holds it. A run acts only on what its own user's runs left, which no
// process of another user writes; and a lock whose holder has ended or
// cannot be seen is no run of this user's either (another user can pass
// the descriptor of a folder they may read on to any process). The folder
// is then written unlocked, as on a file system without locks (the repair
// takes only what ended processes left), and the run says so once.
bool foreign_holder(HOLDS& h, const KEY& key, const std::string& folder, const struct stat& st, bool& unseen)
{
    long pid = 0;
    uid_t uid = 0;
    bool known = false;
    if (lock_holder(st, pid, uid, known) != HOLDER::THEIRS) return false;
    // One that cannot be seen may be a run of this user's in another pid
    // namespace, whose number tells nothing here: its repair takes nothing.
    unseen = !known;
    if (h.told_unlocked.insert({key, folder}).second) {
        MSG_INTERNAL_ERROR::wait_if_stopping();
        std::fflush(stdout);
        const std::string who = known ? "process " + std::to_string(pid) + " of another user, " + user_named(uid)
                                      : "process " + std::to_string(pid) +
                                            ", which is no process of this user's (it has ended, passing the lock on, "
                                            "or cannot be seen)";
        std::fprintf(stderr,
                     "Warning: %s is locked by %s, so no run into it is kept out while this one writes: runs into "
                     "%s must not overlap\n",
                     folder.c_str(), who.c_str(), folder.c_str());
        std::fflush(stderr);
    }
    return true;
}

void drop(HOLDS& h, std::map<KEY, HELD>::iterator it, FIO_FOLDER_HOLD::MODE mode)
{
    HELD& held = it->second;
    (mode == FIO_FOLDER_HOLD::EXCLUSIVE ? held.exclusive : held.shared) -= 1;
    if (held.exclusive == 0 && held.shared == 0) {
        if (held.fd >= 0) ::close(held.fd);
        for (const std::string& name : held.names) h.by_name.erase(name);
        h.held.erase(it);
        return;
    }
    // The last exclusive hold ended while single files are still written
    // there: the lock becomes shared (should another run take the folder
    // in that instant, those writers finish unlocked).
    if (mode == FIO_FOLDER_HOLD::EXCLUSIVE && held.exclusive == 0) {
        held.repaired = false;
        if (held.locked && lock(held.fd, FIO_FOLDER_HOLD::SHARED) != 0) held.locked = false;
    }
}

}  // namespace

namespace fio_detail {

std::string reach(const std::string& path)
{
    static const bool offered = ::access("/proc/self/fd", X_OK) == 0;
    if (!offered || path.empty() || path[0] != '/') return path;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    if (h.by_name.empty()) return path;
    for (std::string at = path;; at = folder_of(at)) {
        const auto named = h.by_name.find(at);
        if (named != h.by_name.end()) {
            const auto it = h.held.find(named->second);
            if (it != h.held.end() && it->second.fd >= 0) {
                const std::string base = "/proc/self/fd/" + std::to_string(it->second.fd);
                // "/." for the folder itself: its status is the folder's, not
                // the descriptor link's.
                return at == path ? base + "/." : base + path.substr(at == "/" ? 0 : at.size());
            }
        }
        if (at == "/") return path;
    }
}

std::size_t descriptor_end(const std::string& text, std::size_t at)
{
    static const std::string prefix = "/proc/self/fd/";
    if (text.compare(at, prefix.size(), prefix) != 0) return std::string::npos;
    const std::size_t first = at + prefix.size();
    std::size_t end = first;
    while (end < text.size() && end < first + 9 && text[end] >= '0' && text[end] <= '9') ++end;
    return end == first ? std::string::npos : end;
}

std::string named_path(const std::string& path)
{
    const std::size_t end = descriptor_end(path, 0);
    if (end == std::string::npos || (end < path.size() && path[end] != '/')) return path;
    const std::size_t digits = std::string("/proc/self/fd/").size();
    const int fd = std::stoi(path.substr(digits, end - digits));
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    for (const auto& [key, held] : h.held) {
        if (held.fd != fd || held.fd < 0) continue;
        // A name it is reached by (reach() maps it back to the descriptor).
        const std::string& name = h.by_name.count(held.path) != 0 || held.names.empty() ? held.path : *held.names.begin();
        const std::string rest = path.substr(end);
        if (rest.empty() || rest == "/." || rest == "/") return name;
        return name == "/" ? rest : name + rest;
    }
    return path;
}

std::string named_in(std::string text)
{
    for (std::size_t at = text.find("/proc/self/fd/"); at != std::string::npos; at = text.find("/proc/self/fd/", at + 1)) {
        const std::size_t end = descriptor_end(text, at);
        if (end == std::string::npos) continue;
        const std::string reached = text.substr(at, end - at);
        const std::string name = named_path(reached);
        if (name != reached) text.replace(at, reached.size(), name);
    }
    return text;
}

bool has_folder_open(long pid, const std::string& folder)
{
    struct stat st {};
    uid_t real = 0;
    uid_t effective = 0;
    return pid > 0 && pid != static_cast<long>(::getpid()) && ::stat(reach(folder).c_str(), &st) == 0 &&
           users_of(pid, real, effective) && real == ::geteuid() && effective == ::geteuid() &&
           !descriptors_of(pid, st).empty();
}

bool beside_unseen_lock(const std::string& folder)
{
    struct stat st {};
    if (::stat(reach(folder).c_str(), &st) != 0) return false;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const auto it = h.held.find(KEY{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    return it != h.held.end() && it->second.unseen;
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

std::string fio_reached_path(const std::string& path) { return reach(path); }

std::string fio_shown_paths(const std::string& text) { return named_in(text); }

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

bool FIO_FOLDER_HOLD::take(const std::string& folder, MODE mode, std::string* error, bool repair_first)
{
    release();
    const auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    // A folder this process holds is taken again by its descriptor, not by
    // its name: renamed, or its name given to another folder or a link,
    // since the process took it, it is still the folder the run writes
    // into.
    int fd = -1;
    struct stat st {};
    if (const auto named = h.by_name.find(folder); named != h.by_name.end() && h.held.count(named->second) != 0) {
        const HELD& known = h.held.at(named->second);
        if (known.fd >= 0) {
            fd = ::fcntl(known.fd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0 && ::fstat(fd, &st) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    // A folder that cannot be opened for reading (write and search
    // permission suffice to make files in it) is told by its status: a
    // single file is written there unlocked, but a run could neither lock
    // it nor repair it, and is refused.
    // A folder below a held one is reached through that one's descriptor.
    if (fd < 0) fd = ::open(reach(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && mode == EXCLUSIVE && errno == EACCES)
        return fail("the folder " + folder + " cannot be read (" + errno_text(errno) +
                    "): a run locks the folders it writes into and repairs them first, which takes reading them");
    const int told = (fd >= 0 ? ::fstat(fd, &st) : ::stat(folder.c_str(), &st)) != 0 ? errno
                     : !S_ISDIR(st.st_mode)                                         ? ENOTDIR
                                                                                    : 0;
    if (told != 0) {
        if (fd >= 0) ::close(fd);
        return fail("no file can be created in " + folder + " (" + errno_text(told) + ")");
    }
    const KEY key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    auto it = h.held.find(key);
    bool repair = false;
    if (it != h.held.end()) {
        if (fd >= 0) ::close(fd);
        HELD& held = it->second;
        if (mode == EXCLUSIVE && held.exclusive == 0) {
            // Single files of this process are written there: the lock
            // becomes exclusive, or the folder is refused and stays shared.
            if (held.locked) {
                if (const int e = lock(held.fd, EXCLUSIVE); e != 0) {
                    held.locked = lock(held.fd, SHARED) == 0;
                    bool unseen = false;
                    if (e == EWOULDBLOCK && !foreign_holder(h, key, folder, st, unseen)) return fail(busy(folder));
                    if (e == EWOULDBLOCK) {
                        held.locked = false;
                        held.unseen = unseen;
                    }
                }
            }
        }
        repair = mode == EXCLUSIVE && !held.repaired;
    } else {
        HELD held;
        held.path = folder;
        if (fd >= 0) {
            const int e = lock(fd, mode);
            if (e == EWOULDBLOCK && !foreign_holder(h, key, folder, st, held.unseen)) {
                ::close(fd);
                return fail(busy(folder));
            }
            if (!still_named(folder, st)) {
                ::close(fd);
                return fail("the folder " + folder + " was removed or replaced by another process while this run took it");
            }
            held.locked = e == 0;
            held.fd = fd;
        }
        it = h.held.emplace(key, std::move(held)).first;
        repair = mode == EXCLUSIVE;
    }
    (mode == EXCLUSIVE ? it->second.exclusive : it->second.shared) += 1;
    it->second.names.insert(folder);
    h.by_name[folder] = key;
    if (mode == EXCLUSIVE && !it->second.locked) tell_unlocked(h, key, folder);
    m_device = key.first;
    m_inode = key.second;
    m_mode = mode;
    m_held = true;
    if (repair && repair_first) {
        // Marked first: the repair of a commit over several folders may
        // come back to this one.
        it->second.repaired = true;
        std::string reason;
        if (!repair_held_folder(folder, it->second.locked, reason)) {
            const auto again = h.held.find(key);
            if (again != h.held.end()) again->second.repaired = false;
            release();
            return fail(reason);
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

bool FIO_FOLDER_HOLD::locked() const
{
    if (!m_held) return false;
    HOLDS& h = holds();
    std::lock_guard<std::recursive_mutex> guard(h.mutex);
    const auto it = h.held.find(KEY{m_device, m_inode});
    return it != h.held.end() && it->second.locked;
}
