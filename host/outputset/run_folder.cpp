// The folder a run writes into: made, locked and repaired for the run; the
// folders it made go again when the run writes nothing.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace fio_detail;

namespace {

// The run folders open in the process, whose made folders a stop removes,
// and the folders they claim (one run of the process at a time in each).
struct OPEN_FOLDERS {
    std::mutex mutex;
    std::vector<FIO_RUN_FOLDER*> folders;
    std::set<std::pair<std::uint64_t, std::uint64_t>> claimed;
};

// Never destroyed (a stop may come while the process exits); a run folder
// leaves it as it ends.
OPEN_FOLDERS& open_folders()
{
    static OPEN_FOLDERS* const o = new OPEN_FOLDERS;
    return *o;
}

// An internal error's stop puts the runs' diagnostics in place first (they
// explain it; a folder that holds one is no longer empty, so it stays);
// after a stop on a signal none is pending any more.
void file_layer_stop()
{
    place_pending_diagnostics();
    stop_temporaries(false);
    OPEN_FOLDERS& o = open_folders();
    std::unique_lock<std::mutex> lock(o.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (FIO_RUN_FOLDER* folder : o.folders) folder->remove_made();
}

}  // namespace

namespace fio_detail {

void register_stop_cleanup()
{
    static std::once_flag once;
    std::call_once(once, [] { MSG_INTERNAL_ERROR::add_stop_cleanup(&file_layer_stop); });
}

}  // namespace fio_detail

FIO_RUN_FOLDER::~FIO_RUN_FOLDER()
{
    end();
    OPEN_FOLDERS& o = open_folders();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (m_claimed) o.claimed.erase(m_claim);
    o.folders.erase(std::remove(o.folders.begin(), o.folders.end(), this), o.folders.end());
}

bool FIO_RUN_FOLDER::open(const std::string& folder, std::string* error)
{
    const auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    if (!m_path.empty()) return fail(m_path + ": is already open for this run");
    m_path = fio_get_unc_full_path(folder);
    register_stop_cleanup();
    {
        OPEN_FOLDERS& o = open_folders();
        std::lock_guard<std::mutex> lock(o.mutex);
        o.folders.push_back(this);
    }
    // Another run that made the folder too, and lost it to this one, may
    // remove it while this run takes it (it removes only what no run
    // holds): the folder is then made again, a few times at most.
    for (int attempt = 1;; ++attempt) {
        std::string reason;
        switch (make_and_hold(reason)) {
        case HELD: return true;
        case FAILED: return fail(reason);
        case GONE: break;
        }
        if (attempt == k_attempts)
            return fail("the folder " + m_path + " was removed or replaced by another process each time this run made it");
    }
}

FIO_RUN_FOLDER::OUTCOME FIO_RUN_FOLDER::make_and_hold(std::string& reason)
{
    // Walked by descriptor from the root, by the link rule; the folders
    // that are missing made from the top down, each in the one above it. A
    // path that exists as something else is left to the writers, whose
    // checks name it.
    WALK w = walk(m_path, true, true, true);
    if (!w.refusal.empty()) {
        reason = w.refusal;
        return FAILED;
    }
    if (w.error == ENOTDIR && !w.missing.empty()) {
        // A file where a folder above the run's folder should be.
        const std::string at = w.path();
        reason = "the folder " + joined(at, w.missing.front()) + " cannot be made (" + at + " is not a folder)";
        return FAILED;
    }
    // What is there and is no folder is left to the writers.
    if (w.error != 0 && w.error != ENOENT) return HELD;
    FOLDER opened = w.folder;
    if (w.error == ENOENT) {
        FOLDER at = w.folder;
        std::string at_path = w.folder_path;
        for (std::size_t i = 0; i < w.missing.size(); ++i) {
            const std::string& part = w.missing[i];
            const std::string path = joined(at_path, part);
            {
                const std::unique_lock<std::mutex> making = while_running();
                if (::mkdirat(at->fd, part.c_str(), 0777) == 0) {
                    // Known by its identity: a folder put at its path later
                    // is not this run's. Made again after another run
                    // removed it, the new one is.
                    struct stat made {};
                    const IDENTITY made_id = ::fstatat(at->fd, part.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0
                                                 ? fio_object_key(made)
                                                 : IDENTITY{0, 0};
                    const auto same =
                        std::find_if(m_made.begin(), m_made.end(), [&](const MADE& m) { return m.path == path; });
                    if (same != m_made.end())
                        *same = MADE{path, made_id, at};
                    else
                        m_made.push_back(MADE{path, made_id, at});
                } else if (errno != EEXIST) {
                    const int e = errno;
                    remove_made();
                    reason = "the folder " + path + " cannot be made (" + errno_text(e) + ")";
                    return FAILED;
                }
            }
            // Opened without following a link; one that is a link by now
            // (or gone) is walked to again.
            FOLDER next = open_folder_at(SPOT{at, part, path}, O_PATH);
            if (!next) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? GONE : FAILED;
            at = next;
            at_path = path;
        }
        opened = at;
    }
    struct stat st {};
    if (::fstat(opened->fd, &st) != 0) return FAILED;
    // One run of this process at a time writes into the folder; the hold
    // keeps every other process out and repairs what an ended run left.
    {
        OPEN_FOLDERS& o = open_folders();
        std::lock_guard<std::mutex> lock(o.mutex);
        m_claim = fio_object_key(st);
        if (!o.claimed.insert(m_claim).second) {
            reason = "another run is writing its outputs into " + m_path;
            return FAILED;
        }
        m_claimed = true;
    }
    // Held by its descriptor from now on: renamed, or another folder or a
    // link put at its path, it is still the folder the run writes into.
    if (m_hold.take_opened(opened, m_path, FIO_FOLDER_HOLD::EXCLUSIVE, &reason, true, true)) return HELD;
    {
        OPEN_FOLDERS& o = open_folders();
        std::lock_guard<std::mutex> lock(o.mutex);
        o.claimed.erase(m_claim);
        m_claimed = false;
    }
    // The folder this run saw was removed before it was held.
    return ::fstat(opened->fd, &st) == 0 && st.st_nlink == 0 ? GONE : FAILED;
}

void FIO_RUN_FOLDER::keep() { m_kept = true; }

void FIO_RUN_FOLDER::end()
{
    // Its own lock file goes first (the folder still held): a folder it
    // made and left empty then is.
    if (!m_kept) m_hold.drop_own_lock();
    remove_made();
    m_hold.release();
    OPEN_FOLDERS& o = open_folders();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (m_claimed) o.claimed.erase(m_claim);
    m_claimed = false;
}

void FIO_RUN_FOLDER::remove_made()
{
    if (m_kept) return;
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
        if (!remove_made_folder(*it)) break;
}

bool FIO_RUN_FOLDER::remove_made_folder(const MADE& made) const
{
    const std::string name = name_of(made.path);
    const int fd = made.parent ? ::openat(made.parent->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : -1;
    // Gone already (the folders above it may still go).
    if (fd < 0) return errno == ENOENT;
    bool removed = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && fio_object_key(st) == made.identity) {
        // The run's own folder is held by the run; any other is locked here,
        // without waiting, and removed while locked, so that no run that
        // holds it, or takes it meanwhile, loses it. A file system without
        // locks removes it unlocked. (A run of this user's that holds it
        // without its lock holds a lock file there: it is not empty.)
        const bool own = m_hold.held() && made.identity == m_claim;
        const bool busy = !own && disk_flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat now {};
        if (!busy && ::fstatat(made.parent->fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            fio_object_key(now) == made.identity)
            removed = ::unlinkat(made.parent->fd, name.c_str(), AT_REMOVEDIR) == 0;
    }
    ::close(fd);
    return removed;
}
