// Single files written so that a failed write never destroys what was
// there (FIO_REPLACING_FILE, fio_write_file), the check of a run's output
// paths, and the writes to pipes and devices.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace fio_detail;

namespace fio_detail {

// A second name for the file `final` beside it (a hard link), so that it
// can be put back after it was replaced; "" when the file system cannot
// give one.
std::string keep_previous(const std::string& final)
{
    int error = 0;
    const std::string name = make_temporary(final, ".old", error);
    if (name.empty()) return {};
    // The link needs the name free: the placeholder goes just before.
    ::unlink(reach(name).c_str());
    if (::link(reach(final).c_str(), reach(name).c_str()) != 0) {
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
    return disk_fsync(fd) == 0 ? 0 : errno;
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
    if (disk_rename(reach(temp).c_str(), reach(final).c_str()) != 0) {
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

// What the symbolic link at `path` holds; "" when it cannot be read.
std::string link_text(const std::string& path)
{
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(reach(path).c_str(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Why a run does not follow the symbolic link `link` (status `st`) in the
// folder `folder`: it belongs to another user and lies in a folder other
// users may write into (group or others may; sticky or not), whose owner
// it does not belong to either: any of them may have put it there, to
// lead this user's write elsewhere. The system guards such links in
// sticky folders anyone may write into; a folder shared with a group is
// no safer. "" when it follows it.
std::string foreign_link(const std::string& link, const struct stat& st, const std::string& folder)
{
    struct stat fst {};
    if (::stat(reach(folder).c_str(), &fst) != 0 || (fst.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
        st.st_uid == ::geteuid() || st.st_uid == fst.st_uid)
        return {};
    return link + ": is a symbolic link of another user's, " + user_named(st.st_uid) + ", in " + folder +
           ", a folder other users may write into: a run does not follow it (any of them may have put it there)";
}

// Why a run does not write through the path `full`: a link on its way, or
// its last part, that foreign_link refuses. "" when none does.
std::string link_refusal(const std::string& full)
{
    std::vector<std::string> todo;
    const auto push = [&](const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t slash = std::min(text.find('/', start), text.size());
            parts.push_back(text.substr(start, slash - start));
            start = slash + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    // A path through a held folder's descriptor starts at that folder (by
    // its name, which reach() maps back to the descriptor): it was looked
    // at when it was taken, and is not reached by its name again.
    const std::string named = named_path(full);
    std::string at = "/";
    if (named != full && named.find("/..") == std::string::npos) {
        const std::string base = full.substr(0, descriptor_end(full, 0));
        at = named_path(base);
        push(named.substr(at.size()));
    } else {
        push(full);
    }
    for (int links = 0; !todo.empty();) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = folder_of(at);
            continue;
        }
        const std::string next = joined(at, part);
        struct stat st {};
        if (::lstat(reach(next).c_str(), &st) != 0) return {};
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        // The system ends a loop of links itself (ELOOP).
        if (++links > 40) return {};
        if (std::string why = foreign_link(next, st, at); !why.empty()) return why;
        const std::string text = link_text(next);
        if (text.empty()) return {};
        if (text[0] == '/') at = "/";
        push(text);
    }
    return {};
}

}  // namespace fio_detail

namespace {

// The file a target names: a link resolved, and for a file that does not
// exist yet its folder resolved; the target itself when neither resolves.
// A folder the process holds is not resolved again by its name: a link in
// the last part is followed from the folder's descriptor.
std::string resolved(const std::string& reached_target, bool exists)
{
    // A path through a held folder's descriptor, by its name (reached by
    // the descriptor again): the folder is not resolved by its name.
    const std::string target = named_path(reached_target);
    const std::string folder = folder_of(target);
    const std::string held = reach(folder);
    std::string path = exists ? target : folder;
    if (held != folder) {
        struct stat st {};
        if (!exists || ::lstat(reach(target).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        const std::string text = link_text(target);
        if (text.empty()) return target;
        path = text[0] == '/' ? text : held + "/" + text;
    }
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

// Why a target cannot be written at all, whatever the run: a folder, or a
// symbolic link that names no file. `exists` and `st` are its stat.
std::string target_refusal(const std::string& target, bool exists, const struct stat& st)
{
    if (exists && S_ISDIR(st.st_mode)) return target + ": is a folder, not a file";
    struct stat link_st {};
    if (!exists && ::lstat(reach(target).c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        std::string names(PATH_MAX, '\0');
        const ssize_t n = ::readlink(reach(target).c_str(), names.data(), names.size());
        names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return target + ": is a symbolic link to \"" + names + "\", which names no file";
    }
    return {};
}

}  // namespace

bool fio_check_output_target(const FIO_PATH& target, std::string* reason)
{
    const std::string full = target.fullpath();
    auto fail = [&](const std::string& text) {
        if (reason) *reason = text;
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(reach(full).c_str(), &st) == 0;
    if (std::string refusal = target_refusal(full, exists, st); !refusal.empty()) return fail(refusal);
    if (std::string refusal = link_refusal(full); !refusal.empty()) return fail(refusal);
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

FIO_REPLACING_FILE::FIO_REPLACING_FILE(const FIO_PATH& target) : m_target(target.fullpath()) {}

FIO_REPLACING_FILE::~FIO_REPLACING_FILE() { discard(); }

bool FIO_REPLACING_FILE::open(std::string* error)
{
    const NAMED_ERROR shown{error};
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    if (m_created || m_in_place || m_buffer_fd >= 0) return fail(m_target + ": is already open");
    struct stat st {};
    const bool exists = ::stat(reach(m_target).c_str(), &st) == 0;
    if (std::string refusal = target_refusal(m_target, exists, st); !refusal.empty()) return fail(refusal);
    if (std::string refusal = link_refusal(m_target); !refusal.empty()) return fail(refusal);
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
        // Read by no one the file it replaces keeps out (a private previous
        // file's new bytes are as private while they are written), and
        // readable and writable to its writer, who opens it by path.
        m_temp = make_temporary(m_final, ".tmp", last_error, &m_temp_fd,
                                exists ? static_cast<int>((st.st_mode & 0666) | 0600) : 0666);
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
    const NAMED_ERROR shown{error};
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

bool FIO_REPLACING_FILE::keep_as_diagnostic(bool (*flush)(), std::string* error)
{
    const NAMED_ERROR shown{error};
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
