// The temporary files and folders of the process, which a stop removes;
// the disk calls of the file layer (replaceable in tests); the runs'
// diagnostics waiting to be put in place.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace fio_detail;

namespace fio_detail {

namespace {

FIO_DISK_CALLS s_disk_calls{&::fsync, &::rename, &::flock};

// Every temporary file that exists now (written files not yet in place,
// previous files kept while a set is put in place, commit journals) and
// every temporary folder (a run's staging), so that a process that stops
// removes them before it ends.
// They are noted under the run gate's lock (run_gate), which a stop takes
// to remove them, so none is missed.
// Each by its name, with the path it is reached by (through the descriptor
// of the folder the process holds, reach()), which a stop removes: a held
// folder renamed, or its name given to a link, leads the stop nowhere else.
struct TEMPORARIES {
    std::map<std::string, std::string> paths;
    std::map<std::string, std::string> folders;
    std::vector<DIAGNOSTIC> diagnostics;  // the runs' diagnostics not yet in place
};

TEMPORARIES& temporaries()
{
    static TEMPORARIES t;
    return t;
}

void note_temporary_locked(TEMPORARIES& t, const std::string& path, const std::string& reached)
{
    fio_detail::register_stop_cleanup();
    t.paths[path] = reached;
}

bool all_digits(const std::string& text)
{
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int disk_fsync(int fd) { return s_disk_calls.fsync(fd); }
int disk_rename(const char* from, const char* to) { return s_disk_calls.rename(from, to); }
int disk_flock(int fd, int operation) { return s_disk_calls.flock(fd, operation); }

// Opened for writing, as its writer did: a new file may carry the
// permissions of the file it replaces, which need not allow reading.
int sync_file(const std::string& path)
{
    const int fd = ::open(reach(path).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Write and search permission suffice for a rename, so a folder that
// cannot be opened for reading leaves nothing more to do; so does a file
// system that cannot flush folders (EINVAL).
int sync_folder(const std::string& folder)
{
    const int fd = ::open(reach(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (result == EINVAL || result == ENOTSUP) result = 0;
    return result;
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
    for (const auto& [path, reached] : t.paths) ::unlink(reached.c_str());
    t.paths.clear();
    // Nothing new lands in them: no file or folder is made from now on,
    // and what is still written goes to descriptors of removed files.
    for (const auto& [folder, reached] : t.folders) remove_tree(reached);
    t.folders.clear();
}

void note_temporary(const std::string& path)
{
    // Reached before the gate is taken (the folder holds take their own lock).
    const std::string reached = reach(path);
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    note_temporary_locked(temporaries(), path, reached);
}

bool is_own_temporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    return temporaries().paths.count(path) != 0 || temporaries().folders.count(path) != 0;
}

std::string descriptor_path(int fd, const std::string& name)
{
    static const bool offered = ::access("/proc/self/fd", X_OK) == 0;
    return offered ? "/proc/self/fd/" + std::to_string(fd) : name;
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void forget_temporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    temporaries().paths.erase(path);
}

void remove_temporary(const std::string& path)
{
    ::unlink(reach(path).c_str());
    forget_temporary(path);
}

// A short form of the name keeps it within the system's limit whatever the
// target's length. The file is made and noted under the lock, so a stop
// that removes the noted files misses none.
std::string make_temporary(const std::string& final, const char* suffix, int& last_error, int* fd_out, int mode)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = folder_of(final);
    const std::string name = name_of(final).substr(0, 48);
    last_error = 0;
    // Reached before the gate is taken (the folder holds take their own lock).
    const std::string reached = reach(folder);
    const std::unique_lock<std::mutex> lock = while_running();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = joined(folder, "." + name + ".~" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter.fetch_add(1)) + suffix);
        const int fd = ::open(joined(reached, name_of(temp)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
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
        note_temporary_locked(temporaries(), temp, joined(reached, name_of(temp)));
        return temp;
    }
    return {};
}

bool temporary_name(const std::string& name, long& pid, std::string& suffix, bool first_form)
{
    for (const std::string kind : {".tmp", ".old", ".journal"}) {
        if (name.size() <= kind.size() + 1 || name[0] != '.' ||
            name.compare(name.size() - kind.size(), kind.size(), kind) != 0)
            continue;
        const std::string rest = name.substr(0, name.size() - kind.size());  // ".<name>.~<pid>-<n>"
        const auto dot = rest.rfind('.');
        if (dot == 0 || dot == std::string::npos) return false;
        std::string id = rest.substr(dot + 1);
        // The "~" tells the file layer's names from a user's (".notes.2024-03.old").
        if (!first_form && (id.empty() || id[0] != '~')) return false;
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
                                     [&](const DIAGNOSTIC& pending) { return pending.temp == temp; });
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
    return placed && keep_renames(folder_of(d.final), d.target, error);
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
        for (const DIAGNOSTIC& d : t.diagnostics) pending.push_back(d.temp);
    }
    for (const std::string& temp : pending) place_diagnostic(temp, nullptr);
}

}  // namespace fio_detail

FIO_DISK_CALLS fio_set_disk_calls(const FIO_DISK_CALLS& calls)
{
    const FIO_DISK_CALLS previous = s_disk_calls;
    s_disk_calls.fsync = calls.fsync != nullptr ? calls.fsync : &::fsync;
    s_disk_calls.rename = calls.rename != nullptr ? calls.rename : &::rename;
    s_disk_calls.flock = calls.flock != nullptr ? calls.flock : &::flock;
    return previous;
}

std::string fio_make_temporary_folder(const std::string& parent, const std::string& prefix, int& error)
{
    error = 0;
    std::string pattern = joined(reach(parent), prefix + std::to_string(::getpid()) + "-XXXXXX");
    const std::unique_lock<std::mutex> lock = while_running();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = errno;
        return {};
    }
    const std::string made = joined(parent, name_of(pattern));
    fio_detail::temporaries().folders[made] = pattern;
    fio_detail::register_stop_cleanup();
    return made;
}

void fio_end_temporary_folder(const std::string& path, bool remove)
{
    {
        std::lock_guard<std::mutex> lock(run_gate().mutex);
        fio_detail::temporaries().folders.erase(path);
    }
    if (remove) remove_tree(reach(path));
}
