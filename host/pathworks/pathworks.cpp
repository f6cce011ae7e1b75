#include "pathworks/pathworks.h"

#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

FIO_PATH::FIO_PATH(const std::string& path) : m_path(path) {}
FIO_PATH::FIO_PATH(const char* path) : m_path(path ? path : "") {}
FIO_PATH::FIO_PATH(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        m_path = name;
    } else if (directory.back() == '/') {
        m_path = directory + name;
    } else {
        m_path = directory + "/" + name;
    }
}

std::string fio_get_unc_full_path(const std::string& path)
{
    std::error_code ec;
    fs::path p = path.empty() ? fs::current_path(ec) : fs::absolute(fs::path(path), ec);
    if (ec) return path;
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string FIO_PATH::fullpath() const { return fio_get_unc_full_path(m_path); }

std::string FIO_PATH::full_directory() const
{
    std::string full = fullpath();
    if (!m_path.empty() && m_path.back() == '/') return full == "/" ? full : full + "/";
    if (m_path.empty()) return full == "/" ? full : full + "/";
    auto slash = full.rfind('/');
    return full.substr(0, slash + 1);
}

std::string FIO_PATH::filename() const
{
    auto slash = m_path.rfind('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

std::size_t FIO_PATH::name_start() const
{
    if (m_stem_begin != std::string::npos) return m_stem_begin;
    auto slash = m_path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the path, npos when there is none. A
// leading dot of a hidden file's name is not an extension; after a base
// name that was set, the dot is the one that follows it.
std::size_t FIO_PATH::extension_dot() const
{
    if (m_stem_end != std::string::npos) return m_stem_end < m_path.size() ? m_stem_end : std::string::npos;
    const std::size_t start = name_start();
    auto dot = m_path.rfind('.');
    if (dot == std::string::npos || dot <= start) return std::string::npos;
    return dot;
}

std::string FIO_PATH::get_extension() const
{
    auto dot = extension_dot();
    return dot == std::string::npos ? std::string() : m_path.substr(dot + 1);
}

FIO_PATH FIO_PATH::no_extension() const
{
    auto dot = extension_dot();
    FIO_PATH result(dot == std::string::npos ? m_path : m_path.substr(0, dot));
    result.m_stem_begin = m_stem_begin;
    result.m_stem_end = m_stem_end;
    return result;
}

FIO_PATH FIO_PATH::extension(const std::string& ext) const
{
    FIO_PATH result = no_extension();
    result.m_path += "." + ext;
    return result;
}

FIO_PATH FIO_PATH::extension(const std::string& first, const std::string& second) const
{
    return extension(first + "." + second);
}

std::string FIO_PATH::base_name() const
{
    const std::size_t start = name_start();
    const std::size_t dot = extension_dot();
    return m_path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

void FIO_PATH::set_base_name(const std::string& name)
{
    const std::size_t start = name_start();
    const std::size_t dot = extension_dot();
    const std::string ext = dot == std::string::npos ? std::string() : m_path.substr(dot);
    m_path = m_path.substr(0, start) + name + ext;
    m_stem_begin = start;
    m_stem_end = start + name.size();
}

void FIO_PATH::set_filename(const std::string& name)
{
    m_path = m_path.substr(0, name_start()) + name;
    m_stem_begin = std::string::npos;
    m_stem_end = std::string::npos;
}

bool FIO_PATH::operator==(const FIO_PATH& other) const { return fullpath() == other.fullpath(); }

bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path)
{
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(path.fullpath()), ec);
}

bool FIO_FILE_SYSTEM::is_directory(const FIO_PATH& path)
{
    std::error_code ec;
    return fs::is_directory(fs::path(path.fullpath()), ec);
}

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path) { return mkdir(path, nullptr); }

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path, int* error)
{
    std::error_code ec;
    fs::path p(path.fullpath());
    if (fs::is_directory(p, ec)) return true;
    {
        // Made while no stop runs: a stop that removes a run's folders finds
        // every folder made before it, and none is made after it.
        const std::unique_lock<std::mutex> making = fio_detail::while_running();
        fs::create_directories(p, ec);
    }
    if (!ec && fs::is_directory(p)) return true;
    if (error) *error = ec ? ec.value() : ENOTDIR;
    return false;
}

std::FILE* FIO_FILE_SYSTEM::fopen(const FIO_PATH& path, const char* mode)
{
    return std::fopen(path.fullpath().c_str(), mode);
}

std::string fio_folder_refusal(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_directory(fs::path(fio_get_unc_full_path(path)), ec)) return {};
    return path + ": is a folder, not a file";
}

std::string fio_input_refusal(const std::string& path)
{
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(fio_get_unc_full_path(path).c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return path + ": is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return path + ": is not a regular file";
    return {};
}

std::FILE* fio_open_input_file(const std::string& path, std::uint64_t max_bytes, std::uint64_t& size,
                               std::string& refusal)
{
    size = 0;
    refusal.clear();
    // Not blocking, so a pipe without a writer is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode))
        refusal = path + ": is a folder, not a file";
    else if (!S_ISREG(st.st_mode))
        refusal = path + ": is not a regular file";
    else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        refusal = path + ": holds " + std::to_string(st.st_size) + " bytes, more than the " +
                  std::to_string(max_bytes) + " read at most";
    const int flags = refusal.empty() ? ::fcntl(fd, F_GETFL) : -1;
    std::FILE* file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool fio_read_input_file(const std::string& path, std::uint64_t max_bytes, std::string& bytes, std::string& reason)
{
    bytes.clear();
    std::uint64_t size = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fio_open_input_file(path, max_bytes, size, reason),
                                                          &std::fclose);
    if (!file) return false;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = size > 0 ? std::fread(bytes.data(), 1, bytes.size(), file.get()) : 0;
    bytes.resize(got);
    // A file that grows meanwhile is read on, within the bound.
    char piece[1 << 16];
    while (!std::ferror(file.get()) && (got = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
        if (bytes.size() + got > max_bytes) {
            reason = path + ": grew past the " + std::to_string(max_bytes) + " bytes read at most";
            return false;
        }
        bytes.append(piece, got);
    }
    if (std::ferror(file.get())) {
        reason = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- replacing files

namespace fio_detail {

std::string errno_text(int error) { return std::strerror(error); }

std::string folder_of(const std::string& full)
{
    const auto slash = full.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : full.substr(0, slash);
}

std::string name_of(const std::string& full)
{
    const auto slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder + (folder == "/" ? "" : "/") + name;
}

namespace {

FIO_DISK_CALLS s_disk_calls{&::fsync, &::rename, &::flock};

// Every temporary file that exists now (written files not yet in place,
// previous files kept while a set is put in place, commit journals) and
// every temporary folder (a run's staging), so that a process that stops
// removes them before it ends.
struct TEMPORARIES {
    std::mutex mutex;
    std::set<std::string> paths;
    std::set<std::string> folders;
    std::vector<DIAGNOSTIC> diagnostics;  // the runs' diagnostics not yet in place
    bool closed = false;  // the process is stopping: no new one
};

TEMPORARIES& temporaries()
{
    static TEMPORARIES t;
    return t;
}

void note_temporary_locked(TEMPORARIES& t, const std::string& path)
{
    fio_detail::register_stop_cleanup();
    t.paths.insert(path);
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (result == EINVAL || result == ENOTSUP) result = 0;
    return result;
}

void stop_temporaries(bool wait)
{
    TEMPORARIES& t = temporaries();
    std::unique_lock<std::mutex> lock(t.mutex, std::defer_lock);
    // An internal error's stop never comes from inside the lock; should
    // it, the files stay for the next run to remove.
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return;
    t.closed = true;
    // The runs' diagnostics go with the other temporary files: the previous
    // ones stay.
    for (const DIAGNOSTIC& d : t.diagnostics) ::close(d.fd);
    t.diagnostics.clear();
    for (const std::string& path : t.paths) ::unlink(path.c_str());
    t.paths.clear();
    // Nothing new lands in them: no file or folder is made from now on,
    // and what is still written goes to descriptors of removed files.
    for (const std::string& folder : t.folders) remove_tree(folder);
    t.folders.clear();
}

bool stopping()
{
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    return temporaries().closed;
}

std::unique_lock<std::mutex> while_running()
{
    TEMPORARIES& t = temporaries();
    std::unique_lock<std::mutex> lock(t.mutex);
    if (t.closed) {
        // The process is stopping: its end comes from the stopping thread.
        lock.unlock();
        for (;;) ::pause();
    }
    return lock;
}

void note_temporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    note_temporary_locked(temporaries(), path);
}

bool is_own_temporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(temporaries().mutex);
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
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    temporaries().paths.erase(path);
}

void remove_temporary(const std::string& path)
{
    ::unlink(path.c_str());
    forget_temporary(path);
}

// A short form of the name keeps it within the system's limit whatever the
// target's length. The file is made and noted under the lock, so a stop
// that removes the noted files misses none.
std::string make_temporary(const std::string& final, const char* suffix, int& last_error, int* fd_out)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = folder_of(final);
    const std::string name = name_of(final).substr(0, 48);
    last_error = 0;
    const std::unique_lock<std::mutex> lock = while_running();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = joined(folder, "." + name + ".~" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter.fetch_add(1)) + suffix);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

namespace {

using namespace fio_detail;

// A second name for the file `final` beside it (a hard link), so that it
// can be put back after it was replaced; "" when the file system cannot
// give one.
std::string keep_previous(const std::string& final)
{
    int error = 0;
    const std::string name = make_temporary(final, ".old", error);
    if (name.empty()) return {};
    // The link needs the name free: the placeholder goes just before.
    ::unlink(name.c_str());
    if (::link(final.c_str(), name.c_str()) != 0) {
        forget_temporary(name);
        return {};
    }
    return name;
}

// Makes the written file `temp` (open as `fd`) ready to be put in place:
// the permission bits `mode` (-1: its own), and its bytes on the disk; 0,
// or the error.
int ready_to_place(int fd, int mode)
{
    if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno;
    return s_disk_calls.fsync(fd) == 0 ? 0 : errno;
}

// Puts the written file `temp` (open as `fd`) in place of `final` (the
// file that the target names): its bytes reach the disk before the new
// name does, so that a crash right after the rename cannot leave an empty
// or short target; then one rename. False, with the reason naming the
// target, and `final` untouched when either step fails.
bool put_in_place(const std::string& temp, int fd, int mode, const std::string& final, const std::string& target,
                  std::string* error)
{
    if (const int e = ready_to_place(fd, mode)) {
        if (error) *error = target + ": cannot be written to the disk (" + errno_text(e) + ")";
        return false;
    }
    if (s_disk_calls.rename(temp.c_str(), final.c_str()) != 0) {
        if (error) *error = target + ": cannot be replaced (" + errno_text(errno) + ")";
        return false;
    }
    forget_temporary(temp);
    return true;
}

// Makes the renames into `folder` last: the folder's entries reach the
// disk. False, with the reason naming the target, when they cannot (the
// target already holds the new file, but the rename may not survive a
// crash).
bool keep_renames(const std::string& folder, const std::string& target, std::string* error)
{
    if (const int e = sync_folder(folder)) {
        if (error)
            *error = target + ": was replaced, but its folder cannot be written to the disk (" + errno_text(e) + ")";
        return false;
    }
    return true;
}

// The file a target names: a link resolved, and for a file that does not
// exist yet its folder resolved; the target itself when neither resolves.
std::string resolved(const std::string& target, bool exists)
{
    const std::string path = exists ? target : folder_of(target);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return target;
    if (exists) return real.get();
    return joined(real.get(), name_of(target));
}

// Why `target` (whose stat is `st`) may not be written by a run: it is the
// file of the process's standard input, output or error. The report goes
// to the last two (a SOF written there would be mixed into the report, or
// renamed away under it); writing the run's own input loses the output.
// The null device is shared harmlessly.
std::string process_stream_refusal(const std::string& target, const struct stat& st)
{
    struct stat null_st {};
    if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
        null_st.st_rdev == st.st_rdev)
        return {};
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        struct stat stream {};
        if (::fstat(fd, &stream) != 0 || stream.st_dev != st.st_dev || stream.st_ino != st.st_ino) continue;
        if (fd == STDIN_FILENO) return target + ": is the process's standard input";
        return target + ": is the process's " + (fd == STDOUT_FILENO ? "standard output" : "standard error") +
               ", where the run's report goes";
    }
    return {};
}

// Opens a writer's end of the pipe `target` without waiting for a reader
// (the end then blocks as usual, so a slow reader is waited for); -1 with
// `reason` set when none reads it (or it cannot be opened).
int open_pipe_writer(const std::string& target, std::string& reason)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = errno == ENXIO ? target + ": is a pipe that no process reads"
                                : target + ": cannot be opened (" + errno_text(errno) + ")";
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Writes what `buffer` holds to the pipe end `pipe`. False, with the
// reason naming the target, when the reader has gone or stops part way.
bool write_to_pipe(int buffer, int pipe, const std::string& target, std::string* error)
{
    char piece[1 << 16];
    if (::lseek(buffer, 0, SEEK_SET) != 0) {
        if (error) *error = fio_write_failure(target, errno);
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(buffer, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (error) *error = fio_write_failure(target, errno);
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(pipe, piece + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (error) *error = fio_write_failure(target, errno);
                return false;
            }
            done += n;
        }
    }
}

void close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Why a target cannot be written at all, whatever the run: a folder, or a
// symbolic link that names no file. `exists` and `st` are its stat.
std::string target_refusal(const std::string& target, bool exists, const struct stat& st)
{
    if (exists && S_ISDIR(st.st_mode)) return target + ": is a folder, not a file";
    struct stat link_st {};
    if (!exists && ::lstat(target.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        std::string names(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.c_str(), names.data(), names.size());
        names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return target + ": is a symbolic link to \"" + names + "\", which names no file";
    }
    return {};
}

thread_local FIO_OUTPUT_SET* t_innermost = nullptr;

}  // namespace

namespace fio_detail {

void note_diagnostic(DIAGNOSTIC diagnostic)
{
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    temporaries().diagnostics.push_back(std::move(diagnostic));
}

bool place_diagnostic(const std::string& temp, std::string* error)
{
    DIAGNOSTIC d;
    {
        TEMPORARIES& t = temporaries();
        std::lock_guard<std::mutex> lock(t.mutex);
        const auto it = std::find_if(t.diagnostics.begin(), t.diagnostics.end(),
                                     [&](const DIAGNOSTIC& pending) { return pending.temp == temp; });
        if (it == t.diagnostics.end()) return true;
        d = std::move(*it);
        t.diagnostics.erase(it);
    }
    // What the writer still buffers belongs to the file put in place; its
    // stream goes on writing to the same file there.
    if (d.flush != nullptr) d.flush();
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
        std::unique_lock<std::mutex> lock(t.mutex, std::try_to_lock);
        if (!lock.owns_lock() || t.closed || t.diagnostics.empty()) return;
    }
    // A stop on a signal that has begun ends the process here, before any
    // is put in place; one that comes meanwhile waits for the last.
    const FIO_COMMIT_SECTION section;
    std::vector<std::string> pending;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const DIAGNOSTIC& d : t.diagnostics) pending.push_back(d.temp);
    }
    for (const std::string& temp : pending) place_diagnostic(temp, nullptr);
}

}  // namespace fio_detail

bool fio_is_written_in_place(const FIO_PATH& target)
{
    struct stat st {};
    return !target.empty() && ::stat(target.fullpath().c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

std::string fio_write_failure(const std::string& path, int error)
{
    return error == 0 ? path + ": cannot be written" : path + ": cannot be written (" + errno_text(error) + ")";
}

bool fio_check_output_target(const FIO_PATH& target, std::string* reason)
{
    const std::string full = target.fullpath();
    auto fail = [&](const std::string& text) {
        if (reason) *reason = text;
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(full.c_str(), &st) == 0;
    if (std::string refusal = target_refusal(full, exists, st); !refusal.empty()) return fail(refusal);
    if (exists) {
        if (std::string refusal = process_stream_refusal(full, st); !refusal.empty()) return fail(refusal);
        if (S_ISFIFO(st.st_mode)) {
            std::string refusal;
            const int fd = open_pipe_writer(full, refusal);
            if (fd < 0) return fail(refusal);
            // The writer's end stays open with the run's outputs: the pipe
            // is written through it, and a reader that stops at the end of
            // its input sees it only after the run has written.
            if (FIO_OUTPUT_SET* set = FIO_OUTPUT_SET::active())
                set->hold_pipe(full, fd);
            else
                ::close(fd);
            return true;
        }
        if (!S_ISREG(st.st_mode)) return true;
    }
    // A file can be made beside the file the target names. Its folder is
    // held: for the rest of the run when a set is active, else for the
    // probe.
    const std::string final = resolved(full, exists);
    std::string refusal;
    FIO_FOLDER_HOLD hold;
    FIO_OUTPUT_SET* set = FIO_OUTPUT_SET::active();
    if (set != nullptr ? !set->hold(folder_of(final), &refusal)
                       : !hold.take(folder_of(final), FIO_FOLDER_HOLD::SHARED, &refusal))
        return fail(full + ": cannot be written: " + refusal);
    int last_error = 0;
    const std::string temp = make_temporary(final, ".tmp", last_error);
    if (temp.empty())
        return fail(full + ": cannot be written: no file can be created in " + folder_of(final) + " (" +
                    errno_text(last_error) + ")");
    remove_temporary(temp);
    return true;
}

FIO_OPEN_WITHOUT_WAITING::FIO_OPEN_WITHOUT_WAITING(const FIO_PATH& path)
{
    struct stat st {};
    if (::stat(path.fullpath().c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        m_reader = ::open(path.fullpath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

FIO_OPEN_WITHOUT_WAITING::~FIO_OPEN_WITHOUT_WAITING() { close_fd(m_reader); }

FIO_DISK_CALLS fio_set_disk_calls(const FIO_DISK_CALLS& calls)
{
    const FIO_DISK_CALLS previous = s_disk_calls;
    s_disk_calls.fsync = calls.fsync != nullptr ? calls.fsync : &::fsync;
    s_disk_calls.rename = calls.rename != nullptr ? calls.rename : &::rename;
    s_disk_calls.flock = calls.flock != nullptr ? calls.flock : &::flock;
    return previous;
}

FIO_REPLACING_FILE::FIO_REPLACING_FILE(const FIO_PATH& target) : m_target(target.fullpath()) {}

FIO_REPLACING_FILE::~FIO_REPLACING_FILE() { discard(); }

bool FIO_REPLACING_FILE::open(std::string* error)
{
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    if (m_created || m_in_place || m_buffer_fd >= 0) return fail(m_target + ": is already open");
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (std::string refusal = target_refusal(m_target, exists, st); !refusal.empty()) return fail(refusal);
    // A link is followed: the file it names is replaced.
    m_final = resolved(m_target, exists);
    // Within a run's output set the target is claimed for this writer.
    FIO_OUTPUT_SET* set = FIO_OUTPUT_SET::active();
    if (set != nullptr && set->claims(m_target, m_final)) return fail(m_target + ": is already an output of this run");
    if (set != nullptr && exists)
        if (std::string refusal = process_stream_refusal(m_target, st); !refusal.empty()) return fail(refusal);
    if (exists && S_ISFIFO(st.st_mode)) {
        // A pipe: a writer's end that never waited (the set's, from its
        // check, or one opened now while a process reads), and a buffer in
        // memory for the caller to write to by path.
        const int held = set != nullptr ? set->held_pipe(m_target) : -1;
        std::string refusal;
        m_pipe_fd = held >= 0 ? ::fcntl(held, F_DUPFD_CLOEXEC, 0) : open_pipe_writer(m_target, refusal);
        if (m_pipe_fd < 0) return fail(refusal.empty() ? fio_write_failure(m_target, errno) : refusal);
        m_buffer_fd = ::memfd_create("fio-pipe-buffer", MFD_CLOEXEC);
        if (m_buffer_fd < 0) {
            const int e = errno;
            release_pipe();
            return fail(fio_write_failure(m_target, e));
        }
        m_write_path = "/proc/self/fd/" + std::to_string(m_buffer_fd);
    } else if (exists && !S_ISREG(st.st_mode)) {
        m_in_place = true;
        m_write_path = m_target;
    } else {
        // The folder is held while the temporary file exists: for the set,
        // or for this writer.
        std::string refusal;
        if (set != nullptr ? !set->hold(folder_of(m_final), &refusal)
                           : !m_hold.take(folder_of(m_final), FIO_FOLDER_HOLD::SHARED, &refusal))
            return fail(m_target + ": cannot be written: " + refusal);
        int last_error = 0;
        m_temp = make_temporary(m_final, ".tmp", last_error, &m_temp_fd);
        if (m_temp.empty()) {
            m_hold.release();
            return fail(m_target + ": cannot be written: no file can be created in " + folder_of(m_final) + " (" +
                        errno_text(last_error) + ")");
        }
        // The new file takes the permissions of the one it replaces at the
        // commit (a read-only one would refuse the writer now).
        m_mode = exists ? static_cast<int>(st.st_mode & 07777) : -1;
        m_write_path = descriptor_path(m_temp_fd, m_temp);
        m_created = true;
    }
    if (set != nullptr) {
        set->claim(m_target, m_final);
        m_set = set;
    }
    return true;
}

bool FIO_REPLACING_FILE::commit(std::string* error)
{
    if (m_in_place) {
        m_committed = true;
        return true;
    }
    const bool in_set = m_set != nullptr && FIO_OUTPUT_SET::on_thread(m_set);
    if (m_buffer_fd >= 0) {
        // Within a run's output set the pipe gets its bytes with the set.
        if (in_set) {
            m_set->adopt_pipe(m_final, m_buffer_fd, m_pipe_fd);
            m_buffer_fd = -1;
            m_pipe_fd = -1;
            m_committed = true;
            return true;
        }
        const bool ok = write_to_pipe(m_buffer_fd, m_pipe_fd, m_target, error);
        release_pipe();
        m_committed = ok;
        return ok;
    }
    if (!m_created) {
        if (error) *error = m_target + ": was not opened for writing";
        return false;
    }
    // Within a run's output set the file waits for the set's commit.
    if (in_set) {
        m_set->adopt(m_target, m_final, m_temp, m_temp_fd, m_mode);
        m_temp_fd = -1;
        m_created = false;
        m_committed = true;
        return true;
    }
    if (!put_in_place(m_temp, m_temp_fd, m_mode, m_final, m_target, error)) {
        discard();
        return false;
    }
    close_fd(m_temp_fd);
    m_created = false;
    m_committed = true;
    const bool kept = keep_renames(folder_of(m_final), m_target, error);
    m_hold.release();
    return kept;
}

bool FIO_REPLACING_FILE::keep_as_diagnostic(void (*flush)(), std::string* error)
{
    if (m_in_place) {
        m_committed = true;
        return true;
    }
    if (!m_created || m_set == nullptr || !FIO_OUTPUT_SET::on_thread(m_set)) {
        if (error)
            *error = m_target + (m_buffer_fd >= 0 ? ": is a pipe, which cannot be kept as a run's diagnostic"
                                 : m_created  ? ": is written outside a run's output set, so it is no run's diagnostic"
                                              : ": was not opened for writing");
        return false;
    }
    m_set->adopt_diagnostic(m_target, m_final, m_temp, m_temp_fd, m_mode, flush);
    m_temp_fd = -1;
    m_created = false;
    m_committed = true;
    return true;
}

void FIO_REPLACING_FILE::discard()
{
    release_pipe();
    close_fd(m_temp_fd);
    if (m_created) remove_temporary(m_temp);
    m_created = false;
    m_hold.release();
}

void FIO_REPLACING_FILE::release_pipe()
{
    close_fd(m_pipe_fd);
    close_fd(m_buffer_fd);
}

// ---------------------------------------------------------------- output sets

FIO_OUTPUT_SET::FIO_OUTPUT_SET(const FIO_PATH& main_output)
    : m_main(main_output.empty() ? std::string() : main_output.fullpath()), m_outer(t_innermost)
{
    // A main output that is a device or a pipe has no folder of files
    // beside it: side outputs then go to the working directory.
    struct stat st {};
    if (!m_main.empty() && !(::stat(m_main.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) m_beside = folder_of(m_main);
    t_innermost = this;
}

FIO_OUTPUT_SET::~FIO_OUTPUT_SET()
{
    discard();
    if (t_innermost == this) {
        t_innermost = m_outer;
        return;
    }
    // Ended out of order: the set leaves the chain all the same.
    for (FIO_OUTPUT_SET* s = t_innermost; s != nullptr; s = s->m_outer)
        if (s->m_outer == this) s->m_outer = m_outer;
}

FIO_OUTPUT_SET* FIO_OUTPUT_SET::active() { return live_from(t_innermost); }

FIO_OUTPUT_SET* FIO_OUTPUT_SET::live_from(FIO_OUTPUT_SET* set)
{
    for (FIO_OUTPUT_SET* s = set; s != nullptr; s = s->m_outer)
        if (!s->m_ended) return s;
    return nullptr;
}

bool FIO_OUTPUT_SET::on_thread(const FIO_OUTPUT_SET* set)
{
    for (FIO_OUTPUT_SET* s = t_innermost; s != nullptr; s = s->m_outer)
        if (s == set) return !s->m_ended;
    return false;
}

FIO_PATH FIO_OUTPUT_SET::beside_output(const std::string& name)
{
    for (FIO_OUTPUT_SET* s = active(); s != nullptr; s = s->m_outer)
        if (!s->m_ended && !s->m_main.empty()) return s->m_beside.empty() ? FIO_PATH(name) : FIO_PATH(s->m_beside, name);
    return FIO_PATH(name);
}

const FIO_OUTPUT_SET::ENTRY* FIO_OUTPUT_SET::find(const std::string& full) const
{
    for (const FIO_OUTPUT_SET* s = this; s != nullptr; s = s->m_outer)
        for (const ENTRY& e : s->m_entries)
            if (e.target == full || e.final == full) return &e;
    return nullptr;
}

bool FIO_OUTPUT_SET::claims(const std::string& target, const std::string& final) const
{
    return find(target) != nullptr || find(final) != nullptr;
}

void FIO_OUTPUT_SET::claim(const std::string& target, const std::string& final)
{
    m_entries.push_back(ENTRY{target, final, {}});
}

bool FIO_OUTPUT_SET::hold(const std::string& folder, std::string* error)
{
    FIO_FOLDER_HOLD held;
    if (!held.take(folder, FIO_FOLDER_HOLD::EXCLUSIVE, error)) return false;
    m_holds.push_back(std::move(held));
    return true;
}

void FIO_OUTPUT_SET::adopt(const std::string& target, const std::string& final, const std::string& temp, int temp_fd,
                           int mode, bool diagnostic)
{
    for (ENTRY& e : m_entries)
        if (e.final == final && e.temp.empty() && e.buffer < 0) {
            e.temp = temp;
            e.temp_fd = temp_fd;
            e.mode = mode;
            e.diagnostic = diagnostic;
            return;
        }
    m_entries.push_back(ENTRY{target, final, temp, temp_fd, mode, -1, -1, diagnostic});
}

void FIO_OUTPUT_SET::adopt_diagnostic(const std::string& target, const std::string& final, const std::string& temp,
                                      int temp_fd, int mode, void (*flush)())
{
    // The file layer keeps the file, so that a stop finds it; the entry
    // holds the claim.
    note_diagnostic(DIAGNOSTIC{target, final, temp, temp_fd, mode, flush});
    adopt(target, final, temp, -1, mode, true);
}

bool FIO_OUTPUT_SET::place_diagnostics(std::string* error)
{
    if (std::none_of(m_entries.begin(), m_entries.end(), [](const ENTRY& e) { return e.diagnostic; })) return true;
    const FIO_COMMIT_SECTION section;
    bool placed = true;
    for (const ENTRY& e : m_entries) {
        std::string reason;
        if (e.diagnostic && !place_diagnostic(e.temp, &reason) && placed) {
            placed = false;
            if (error) *error = reason;
        }
    }
    return placed;
}

void FIO_OUTPUT_SET::adopt_pipe(const std::string& final, int buffer, int pipe)
{
    for (ENTRY& e : m_entries)
        if (e.final == final && e.temp.empty() && e.buffer < 0) {
            e.buffer = buffer;
            e.pipe = pipe;
            return;
        }
    m_entries.push_back(ENTRY{final, final, {}, -1, -1, buffer, pipe});
}

std::string FIO_OUTPUT_SET::pending_path(const FIO_PATH& target) const
{
    const ENTRY* e = find(target.fullpath());
    return e != nullptr ? e->temp : std::string();
}

bool FIO_OUTPUT_SET::commit(std::string* error)
{
    if (m_ended) {
        if (error) *error = "the run's outputs were already put in place or discarded";
        return false;
    }
    m_ended = true;
    // An enclosing set takes the files, the claims and the holds over.
    if (FIO_OUTPUT_SET* outer = live_from(m_outer)) {
        for (ENTRY& e : m_entries) outer->m_entries.push_back(std::move(e));
        m_entries.clear();
        for (auto& pipe : m_pipes) outer->m_pipes.push_back(std::move(pipe));
        m_pipes.clear();
        for (FIO_FOLDER_HOLD& held : m_holds) outer->m_holds.push_back(std::move(held));
        m_holds.clear();
        return true;
    }
    const auto give_up = [&](const std::string& reason) {
        if (error) *error = reason + "; no output of the run was put in place";
        discard();
        return false;
    };
    // The pipes first: what a reader was given cannot be taken back, so a
    // failed write there leaves every file as it was. Then each written
    // file reaches the disk before any rename.
    std::string reason;
    for (ENTRY& e : m_entries) {
        if (e.buffer < 0) continue;
        if (!write_to_pipe(e.buffer, e.pipe, e.target, &reason)) return give_up(reason);
        close_fd(e.buffer);
        close_fd(e.pipe);
    }
    // The pipes were written; their readers may see the end now.
    release_pipes();
    std::vector<const ENTRY*> files;
    for (const ENTRY& e : m_entries)
        if (!e.temp.empty() && !e.diagnostic) files.push_back(&e);
    for (const ENTRY* e : files)
        if (const int code = e->temp_fd >= 0 ? ready_to_place(e->temp_fd, e->mode) : sync_file(e->temp))
            return give_up(e->target + ": cannot be written to the disk (" + errno_text(code) + ")");
    close_file_entries();

    // The renames, as one commit: each previous file is kept under a second
    // name until all are in place, so that a failure part way (or the next
    // run, after a process that died) can put the earlier ones back.
    FIO_COMMIT_SECTION section;
    // The run's diagnostics first, each whole or not at all, whatever
    // becomes of its outputs: no journal names them, and a process killed
    // from here on leaves none of their temporary files behind.
    std::string unplaced;
    const bool diagnostics_placed = place_diagnostics(&unplaced);
    std::vector<FIO_COMMIT_STEP> steps;
    for (const ENTRY* e : files) {
        struct stat st {};
        FIO_COMMIT_STEP step;
        step.kind = FIO_COMMIT_STEP::PLACE;
        step.from = e->temp;
        step.to = e->final;
        step.had_previous = ::lstat(e->final.c_str(), &st) == 0;
        // One file is one rename, whole or not done: nothing to put back.
        if (step.had_previous && files.size() > 1) step.previous = keep_previous(e->final);
        steps.push_back(std::move(step));
    }
    for (std::size_t i = 0, n = steps.size(); i < n; ++i)
        if (!steps[i].previous.empty()) steps.push_back({FIO_COMMIT_STEP::REMOVE_FILE, steps[i].previous, {}, false, {}});
    // One file needs no journal: a single rename is whole or not done.
    const FIO_COMMIT_RESULT result = fio_commit_files(steps, files.size() > 1);
    // Not begun (no journal could be written): the written files and the
    // second names go, every target stays as it was.
    for (const FIO_COMMIT_STEP& step : steps) {
        if (result.started)
            forget_temporary(step.from);
        else
            remove_temporary(step.from);
        if (step.previous.empty()) continue;
        if (result.started)
            forget_temporary(step.previous);
        else
            remove_temporary(step.previous);
    }
    std::vector<ENTRY> entries;
    entries.swap(m_entries);
    section.set_placed(result.ok);
    if (!result.started) return give_up(result.reason);
    if (!result.ok) {
        if (error) {
            *error = files[result.failed]->target + ": cannot be replaced (" + errno_text(result.error) + ")";
            // What could not be taken back holds the run's new file; the
            // journal stays, marked undone, for the next run to finish.
            std::string held;
            for (std::size_t i : result.not_undone) {
                if (i >= files.size()) continue;
                held += (held.empty() ? "" : "; ") + files[i]->target + " holds the run's new file, " +
                        (steps[i].previous.empty()
                             ? std::string("and its previous file is lost (no second name of it could be kept)")
                             : "and its previous file waits as " + steps[i].previous + " until the next run into " +
                                   folder_of(files[i]->final) + " puts it back");
            }
            if (result.left) {
                std::set<std::string> folders;
                for (const ENTRY* e : files) folders.insert(folder_of(e->final));
                std::string named;
                for (const std::string& folder : folders) named += (named.empty() ? "" : ", ") + folder;
                *error += "; the commit could be neither finished nor taken back (its journal could not be marked: " +
                          errno_text(result.left_error) + "): the next run into " + named + " finishes it";
            } else {
                *error += held.empty() ? "; no output of the run was put in place"
                                       : "; the run's other outputs were taken back, but " + held;
            }
        }
        return false;
    }
    if (!result.unsynced_folder.empty()) {
        // A target in that folder names it.
        const ENTRY* named = files.front();
        for (const ENTRY* e : files)
            if (folder_of(e->final) == result.unsynced_folder) {
                named = e;
                break;
            }
        if (error) *error = named->target + ": was replaced, but its folder cannot be written to the disk (" +
                            errno_text(result.unsynced_error) + ")";
        return false;
    }
    if (!diagnostics_placed) {
        if (error) *error = unplaced + "; the run's outputs were put in place";
        return false;
    }
    return true;
}

void FIO_OUTPUT_SET::discard()
{
    close_file_entries();
    for (const ENTRY& e : m_entries)
        if (!e.temp.empty() && !e.diagnostic) remove_temporary(e.temp);
    // The run's diagnostics explain its failure: they go in place while the
    // set still holds their folders.
    place_diagnostics(nullptr);
    close_pipe_entries();
    m_entries.clear();
    release_pipes();
    m_holds.clear();
    m_ended = true;
}

void FIO_OUTPUT_SET::close_pipe_entries()
{
    for (ENTRY& e : m_entries) {
        close_fd(e.buffer);
        close_fd(e.pipe);
    }
}

void FIO_OUTPUT_SET::close_file_entries()
{
    for (ENTRY& e : m_entries) close_fd(e.temp_fd);
}

void FIO_OUTPUT_SET::hold_pipe(const std::string& target, int fd)
{
    m_pipes.emplace_back(target, fd);
}

int FIO_OUTPUT_SET::held_pipe(const std::string& target) const
{
    for (const FIO_OUTPUT_SET* s = this; s != nullptr; s = s->m_outer)
        for (const auto& [path, fd] : s->m_pipes)
            if (path == target) return fd;
    return -1;
}

void FIO_OUTPUT_SET::release_pipes()
{
    for (const auto& [path, fd] : m_pipes) ::close(fd);
    m_pipes.clear();
}

bool fio_write_file(const FIO_PATH& target, const std::function<bool(std::ostream&)>& write, std::string* error)
{
    FIO_REPLACING_FILE file(target);
    if (!file.open(error)) return false;
    std::ofstream out(file.write_path(), std::ios::binary | std::ios::trunc);
    bool ok = out.is_open() && write(out);
    out.close();
    if (!ok || out.fail()) {
        if (error) *error = file.target_path() + ": cannot be written";
        return false;
    }
    return file.commit(error);
}

std::string fio_make_temporary_folder(const std::string& parent, const std::string& prefix, int& error)
{
    error = 0;
    std::string pattern = joined(parent, prefix + std::to_string(::getpid()) + "-XXXXXX");
    const std::unique_lock<std::mutex> lock = while_running();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = errno;
        return {};
    }
    fio_detail::temporaries().folders.insert(pattern);
    fio_detail::register_stop_cleanup();
    return pattern;
}

void fio_end_temporary_folder(const std::string& path, bool remove)
{
    {
        std::lock_guard<std::mutex> lock(fio_detail::temporaries().mutex);
        fio_detail::temporaries().folders.erase(path);
    }
    if (remove) remove_tree(path);
}
