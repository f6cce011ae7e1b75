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
// can be put back after it was replaced; no folder when the file system
// cannot give one.
SPOT keep_previous(const SPOT& final)
{
    int error = 0;
    SPOT name = make_temporary(final, ".old", error);
    if (!name.folder) return {};
    // The link needs the name free: the placeholder goes just before.
    ::unlinkat(name.at(), name.name.c_str(), 0);
    if (::linkat(final.at(), final.name.c_str(), name.at(), name.name.c_str(), 0) != 0) {
        forget_temporary(name.path);
        return {};
    }
    return name;
}

// Makes the written file (open as `fd`) ready to be put in place: the
// permission bits `mode` (-1: its own), and its bytes on the disk; 0, or
// the error.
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
bool put_in_place(const SPOT& temp, int fd, int mode, const SPOT& final, const std::string& target,
                  std::string* error)
{
    if (const int e = ready_to_place(fd, mode)) {
        if (error) *error = target + ": cannot be written to the disk (" + errno_text(e) + ")";
        return false;
    }
    if (disk_rename(temp.at(), temp.name.c_str(), final.at(), final.name.c_str()) != 0) {
        if (error) *error = target + ": cannot be replaced (" + errno_text(errno) + ")";
        return false;
    }
    forget_temporary(temp.path);
    return true;
}

// Makes the renames into `folder` last: the folder's entries reach the
// disk. False, with the reason naming the target, when they cannot (the
// target already holds the new file, but the rename may not survive a
// crash).
bool keep_renames(const FOLDER& folder, const std::string& target, std::string* error)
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

}  // namespace fio_detail

namespace {

// Why `target` (walked as `w`, whose status is its file's) may not be
// written by a run: it is the file of the process's standard input, output
// or error. The report goes to the last two (a SOF written there would be
// mixed into the report, or renamed away under it); writing the run's own
// input loses the output. The null device is shared harmlessly. The
// standard output's refusal says how to have the output there all the
// same, as a shell's command says it: the stream given as descriptor 3
// once the command's own redirections are done (they apply left to
// right), the report moved to standard error, or, when standard error is
// that stream too, to a file.
std::string process_stream_refusal(const std::string& target, const struct stat& st)
{
    struct stat null_st {};
    if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
        null_st.st_rdev == st.st_rdev)
        return {};
    const auto is_stream = [&](int fd) {
        struct stat stream {};
        return ::fstat(fd, &stream) == 0 && fio_same_object(stream, st);
    };
    if (is_stream(STDOUT_FILENO) && is_stream(STDERR_FILENO))
        return target +
               ": is the process's standard output and error, where the run's report goes. To have the output "
               "there, give /dev/fd/3 in its place and end the command with \"3>&1 >report.txt 2>&1\": the report "
               "then goes to report.txt.";
    if (is_stream(STDOUT_FILENO))
        return target +
               ": is the process's standard output, where the run's report goes. To have the output there and the "
               "report on standard error, give /dev/fd/3 in its place and end the command with \"3>&1 >&2\", after "
               "any redirection of standard output (as in \">x.sof 3>&1 >&2\").";
    if (is_stream(STDERR_FILENO)) return target + ": is the process's standard error, where the run's report goes";
    if (is_stream(STDIN_FILENO)) return target + ": is the process's standard input";
    return {};
}

// Opens the file a walk ended at (`w`, an existing pipe or device),
// following the link only where the walk ended in one of the process file
// system's; -1 (errno set) when it cannot be opened, or is no longer the
// file the walk looked at.
int open_walked(const WALK& w, int flags)
{
    const int fd = ::openat(w.folder->fd, w.name.c_str(), flags | O_CLOEXEC | (w.proc_object ? 0 : O_NOFOLLOW));
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !fio_same_object(st, w.st))) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Opens a writer's end of the pipe the walk `w` of `target` ended at
// without waiting for a reader (the end then blocks as usual, so a slow
// reader is waited for); -1 with `reason` set when none reads it (or it
// cannot be opened).
int open_pipe_writer(const std::string& target, const WALK& w, std::string& reason)
{
    const int fd = open_walked(w, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        reason = errno == ENXIO ? target + ": is a pipe that no process reads"
                                : target + ": cannot be opened (" + errno_text(errno) + ")";
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Why a descriptor of the process's that the target names (/dev/fd/<n>)
// cannot take the output: it is none the process was given (not open, or
// one the process opened for itself, as its wake-up pipe), or open for
// reading only (standard input is said as such). "" otherwise.
std::string descriptor_refusal(const std::string& target, const WALK& w)
{
    if (w.descriptor < 0) return {};
    const std::string n = std::to_string(w.descriptor);
    const int flags = ::fcntl(w.descriptor, F_GETFL);
    const bool reading = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
    if (flags < 0 || !given_descriptor(w.descriptor))
        return target + ": descriptor " + n + " was not open when the run began. Open it for writing as the run "
               "starts (in a shell: " + n + ">file at the end of the command).";
    if (reading && w.descriptor != STDIN_FILENO)
        return target + ": descriptor " + n + " is open for reading only in this run (as a shell's " + n +
               "<file opens it). Open it for writing instead (" + n + ">file).";
    return {};
}

// Why a target cannot be written at all, whatever the run, by its walk
// `w`: a link on its way that a run does not follow, a folder, a symbolic
// link that leads into no folder (or in a loop), a way that leads through
// no folder; a pipe,
// socket or device in a folder other users may write into that none of
// them can be trusted with (trusted_entry): another user's, put there to
// be given what the run writes, or to stop it.
std::string target_refusal(const std::string& target, const WALK& w)
{
    if (!w.refusal.empty()) return w.refusal;
    if (std::string refusal = descriptor_refusal(target, w); !refusal.empty()) return refusal;
    // A link that a run follows, to a file not made yet in a folder that is
    // there, is followed as the system follows it: the file is made there.
    if (!w.link_text.empty() && w.error == ELOOP)
        return target + ": is a symbolic link to \"" + w.link_text +
               "\", and the links it leads through form a loop. Make it lead to the file (ln -sfn <path of the "
               "file> " + target + "), or give that path instead.";
    if (!w.link_text.empty() && w.error == ENOENT && w.missing.size() > 1) {
        std::string folder = w.folder_path;
        for (std::size_t i = 0; i + 1 < w.missing.size(); ++i) folder = joined(folder, w.missing[i]);
        return target + ": is a symbolic link to \"" + w.link_text + "\", which leads into the folder " + folder +
               ", and that folder does not exist. Make it (mkdir -p " + folder +
               "), or make the link lead where the file should be (ln -sfn <path of the file> " + target + ").";
    }
    if (!w.link_text.empty() && w.error == ENOENT)
        return target + ": is a symbolic link to \"" + w.link_text + "\", which names no file";
    if (w.error != 0)
        return target + ": cannot be written: no file can be created in " + folder_of(target) + " (" +
               errno_text(w.error) + ")";
    if (!w.exists) return {};
    if (S_ISDIR(w.st.st_mode)) return target + ": is a folder, not a file";
    if (S_ISREG(w.st.st_mode) || w.proc_object || trusted_entry(w.st, w.folder)) return {};
    const char* kind = S_ISFIFO(w.st.st_mode) ? "a pipe" : S_ISSOCK(w.st.st_mode) ? "a socket" : "a device";
    return untrusted_entry_refusal(w.path(), kind, "write into", w.st, w.folder, w.folder_path,
                                   std::string("make the ") + (kind + 2) +
                                       " in a folder only you may write into, or open it yourself and give the run "
                                       "its descriptor (/dev/fd/<n>)");
}

}  // namespace

bool fio_check_output_target(const FIO_PATH& target, std::string* reason)
{
    const std::string full = target.fullpath();
    auto fail = [&](const std::string& text) {
        if (reason) *reason = text;
        return false;
    };
    const WALK w = walk(full, true);
    if (std::string refusal = target_refusal(full, w); !refusal.empty()) return fail(refusal);
    if (w.exists) {
        if (std::string refusal = process_stream_refusal(full, w.st); !refusal.empty()) return fail(refusal);
        if (S_ISFIFO(w.st.st_mode)) {
            std::string refusal;
            const int fd = open_pipe_writer(full, w, refusal);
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
        // A device, or a file given as the process's descriptor: written
        // in place.
        if (!S_ISREG(w.st.st_mode) || w.own_fd >= 0) return true;
    }
    // A file can be made beside the file the target names. Its folder is
    // held: for the rest of the run when a set is active, else for the
    // probe.
    std::string refusal;
    FIO_FOLDER_HOLD hold;
    FIO_OUTPUT_SET* set = FIO_OUTPUT_SET::active();
    if (set != nullptr ? !set->hold(w.folder, w.folder_path, &refusal)
                       : !hold.take_opened(w.folder, w.folder_path, FIO_FOLDER_HOLD::SHARED, &refusal, true, true))
        return fail(full + ": cannot be written: " + refusal);
    int last_error = 0;
    const SPOT temp = make_temporary(SPOT{w.folder, w.name, w.path()}, ".tmp", last_error);
    if (!temp.folder)
        return fail(full + ": cannot be written: no file can be created in " + w.folder_path + " (" +
                    errno_text(last_error) + ")");
    remove_temporary(temp);
    return true;
}

FIO_OPEN_WITHOUT_WAITING::FIO_OPEN_WITHOUT_WAITING(const FIO_PATH& path) : m_path(path.fullpath())
{
    const WALK w = walk(m_path, true);
    if (!w.exists || !target_refusal(m_path, w).empty() || S_ISREG(w.st.st_mode) || S_ISDIR(w.st.st_mode)) return;
    if (S_ISFIFO(w.st.st_mode)) m_reader = open_walked(w, O_RDONLY | O_NONBLOCK);
    m_writer = open_walked(w, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (m_writer < 0) return;
    const int flags = ::fcntl(m_writer, F_GETFL);
    if (flags >= 0) (void)::fcntl(m_writer, F_SETFL, flags & ~O_NONBLOCK);
    m_path = descriptor_path(m_writer, m_path);
}

FIO_OPEN_WITHOUT_WAITING::~FIO_OPEN_WITHOUT_WAITING()
{
    close_fd(m_writer);
    close_fd(m_reader);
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
    // Walked folder by folder from the root (or a held folder on its way);
    // a link is followed by the link rule, so the file it names is
    // replaced.
    const WALK w = walk(m_target, true);
    if (std::string refusal = target_refusal(m_target, w); !refusal.empty()) return fail(refusal);
    const bool exists = w.exists;
    m_final = w.path();
    m_folder = w.folder;
    // Within a run's output set the target is claimed for this writer.
    FIO_OUTPUT_SET* set = FIO_OUTPUT_SET::active();
    if (set != nullptr && set->claims(m_target, m_final, m_folder, w.name))
        return fail(m_target + ": is already an output of this run");
    if (set != nullptr && exists)
        if (std::string refusal = process_stream_refusal(m_target, w.st); !refusal.empty()) return fail(refusal);
    if (exists && (S_ISFIFO(w.st.st_mode) || w.own_fd >= 0)) {
        // A pipe: a writer's end that never waited (the set's, from its
        // check, or one opened now while a process reads), and a buffer in
        // memory for the caller to write to by path. A file the process
        // was given as a descriptor (/dev/fd/<n>) is written as a pipe is,
        // through that descriptor, where it stands: the caller opened it
        // (a shell's "3>file" has emptied it, "3>>file" appends).
        const int held = set != nullptr ? set->held_pipe(m_target) : -1;
        std::string refusal;
        m_pipe_fd = w.own_fd >= 0 ? ::fcntl(w.own_fd, F_DUPFD_CLOEXEC, 0)
                    : held >= 0   ? ::fcntl(held, F_DUPFD_CLOEXEC, 0)
                                  : open_pipe_writer(m_target, w, refusal);
        if (m_pipe_fd < 0) return fail(refusal.empty() ? fio_write_failure(m_target, errno) : refusal);
        m_buffer_fd = ::memfd_create("fio-pipe-buffer", MFD_CLOEXEC);
        if (m_buffer_fd < 0) {
            const int e = errno;
            release_pipe();
            return fail(fio_write_failure(m_target, e));
        }
        m_write_path = descriptor_path(m_buffer_fd, m_target);
    } else if (exists && !S_ISREG(w.st.st_mode)) {
        // A device, written in place through what was looked at.
        m_device_fd = open_walked(w, O_WRONLY | O_NOCTTY);
        if (m_device_fd < 0) return fail(fio_write_failure(m_target, errno));
        m_in_place = true;
        m_write_path = descriptor_path(m_device_fd, m_target);
    } else {
        // The folder is held while the temporary file exists: for the set,
        // or for this writer (but in a run's own temporary folder, which no
        // other run enters).
        std::string refusal;
        m_staged = set == nullptr && in_own_temporary_folder(w.folder_path);
        if (set != nullptr ? !set->hold(w.folder, w.folder_path, &refusal)
                           : !m_staged && !m_hold.take_opened(w.folder, w.folder_path, FIO_FOLDER_HOLD::SHARED,
                                                              &refusal, true, true))
            return fail(m_target + ": cannot be written: " + refusal);
        int last_error = 0;
        // A file that replaces another is read by nobody while it is
        // written (its writer opens it by its descriptor), then takes the
        // permissions it has from that file (take_over: a read-only one
        // would refuse the writer now). A new file is as a new file is,
        // but written by its writer alone.
        const bool replaces = exists && S_ISREG(w.st.st_mode);
        const int fresh = fresh_mode();
        const SPOT temp = make_temporary(SPOT{w.folder, w.name, m_final}, ".tmp", last_error, &m_temp_fd,
                                         replaces ? 0600 : (fresh & 0644) | 0600);
        if (!temp.folder) {
            m_hold.release();
            return fail(m_target + ": cannot be written: no file can be created in " + w.folder_path + " (" +
                        errno_text(last_error) + ")");
        }
        m_temp = temp.path;
        m_mode = replaces ? take_over(m_temp_fd, w.st, fresh, w.folder->fd) : fresh;
        // Its group given, it is as readable as the file it replaces will
        // be, and writable by its writer alone.
        if (replaces) (void)::fchmod(m_temp_fd, static_cast<mode_t>((m_mode & 0644) | 0600));
        m_write_path = descriptor_path(m_temp_fd, m_temp);
        m_created = true;
    }
    if (set != nullptr) {
        set->claim(m_target, m_final, m_folder, w.name);
        m_set = set;
    }
    return true;
}

bool FIO_REPLACING_FILE::commit(std::string* error)
{
    if (m_in_place) {
        close_fd(m_device_fd);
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
        m_set->adopt(m_target, m_final, m_folder, m_temp, m_temp_fd, m_mode);
        m_temp_fd = -1;
        m_created = false;
        m_committed = true;
        return true;
    }
    const SPOT temp{m_folder, name_of(m_temp), m_temp};
    if (!put_in_place(temp, m_temp_fd, m_mode, SPOT{m_folder, name_of(m_final), m_final}, m_target, error)) {
        discard();
        return false;
    }
    close_fd(m_temp_fd);
    m_created = false;
    m_committed = true;
    // (A staged file's folder reaches the disk with its commit.)
    const bool kept = m_staged || keep_renames(m_folder, m_target, error);
    m_hold.release();
    return kept;
}

bool FIO_REPLACING_FILE::keep_as_diagnostic(bool (*flush)(), std::string* error)
{
    if (m_in_place) {
        close_fd(m_device_fd);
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
    m_set->adopt_diagnostic(m_target, m_final, m_folder, m_temp, m_temp_fd, m_mode, flush);
    m_temp_fd = -1;
    m_created = false;
    m_committed = true;
    return true;
}

void FIO_REPLACING_FILE::discard()
{
    release_pipe();
    close_fd(m_temp_fd);
    close_fd(m_device_fd);
    if (m_created) remove_temporary(SPOT{m_folder, name_of(m_temp), m_temp});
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
