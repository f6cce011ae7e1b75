#pragma once
// What the units of the output room share: where its files are (a name in
// a folder it holds, reached by descriptor), temporary files, disk calls,
// the names the file layer gives the files it leaves beside a target, the
// steps of a replacing file, the runs' private locks, and the repair's
// notes. Not part of the host's interface.
#include "outputset/outputset.h"
#include "pathworks/pathworks_internal.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fio_detail {

// The disk calls in use (fio_set_disk_calls).
int disk_fsync(int fd);
int disk_rename(int from_folder, const char* from, int to_folder, const char* to);
int disk_flock(int fd, int operation);

// A file of the output room: its name in a folder opened by descriptor,
// and the full path messages name it by. Every call that makes, renames or
// removes it goes through the folder (the *at calls), never its path.
struct SPOT {
    FOLDER folder;     // null when the way to it could not be walked
    std::string name;  // its name in the folder ("." for the folder itself)
    std::string path;  // as messages name it
    int at() const { return folder ? folder->fd : -1; }
};
// The spot of the full path `full`: in the held folder it names the folder
// of, else in its folder walked from the root by the link rule (a caller
// that holds no folder). `strict`: no link followed on the way. A spot
// whose folder cannot be reached has no folder (errno tells why).
SPOT spot_of(const std::string& full, bool strict = false);
// The spot `relative` (parts apart by "/", ".." allowed) below `from`,
// each folder on the way opened without following a link; its folder is
// null when one is a link (errno ELOOP), no folder or missing.
SPOT spot_below(const FOLDER& from, const std::string& from_path, const std::string& relative);
// The folder at `spot` itself, opened without following a link (`flags`
// O_PATH or O_RDONLY); null when it cannot be (errno tells why).
FOLDER open_folder_at(const SPOT& spot, int flags);

// Flushes a file's bytes or a folder's entries to the disk; 0, or the
// error. A folder that cannot be opened for reading, or a file system that
// cannot flush folders, leaves nothing to do.
int sync_folder(const FOLDER& folder);
int sync_spot(const SPOT& file);

// A new empty file beside `final` (in its folder) named
// ".<name>.~<pid>-<n><suffix>" (the file layer's temporary names; `suffix`
// ".tmp", ".old" or ".journal"), noted as a temporary file of the process;
// a spot without a folder, with `last_error` set, when none can be made.
// With `fd`, the file stays open for writing there. Once the process is
// stopping (fio_guard_run) no new one is made: the caller waits for the end
// of the process. The caller holds the folder. The file is made with the
// permission bits `mode` (the process's umask applied). Its number is a
// random one, which no other user can take first.
SPOT make_temporary(const SPOT& final, const char* suffix, int& last_error, int* fd = nullptr, int mode = 0666);
// The next number of the process's temporary names.
unsigned next_temporary_number();
// Notes a file made under a temporary name of the process by other means
// (a journal renamed into place).
void note_temporary(const SPOT& spot);
// Forgets a temporary file that was renamed or is removed by its owner.
void forget_temporary(const std::string& path);
// Removes a temporary file and forgets it.
void remove_temporary(const SPOT& spot);
// Whether `path` is a temporary file or folder this process has noted (and
// not forgotten): one of its own, in use.
bool is_own_temporary(const std::string& path);
// The same for `name` in `folder`, whatever path the folder was reached by.
bool is_own_file(const FOLDER& folder, const std::string& name);
// Whether the folder `path` is, or lies in, a temporary folder of this
// process (a run's staging, mode 0700): the run's own, which no other run
// writes into, repairs or takes; a file written there needs no hold.
bool in_own_temporary_folder(const std::string& path);
// The names in `folder` (but "." and ".."), sorted; none when it cannot be
// read.
std::vector<std::string> names_in(const FOLDER& folder);
// "/proc/self/fd/<fd>": a path that opens the file behind the descriptor,
// whatever name it has (or none), for a writer that opens files by path;
// `name` when the system offers no such path.
std::string descriptor_path(int fd, const std::string& name);
// Removes the folder `name` of `folder` with all it holds, following no
// link; 0, or the first error that kept something there. A folder in the
// tree that others may write (or, with the tree another user's, that user)
// is emptied only where all who may write it or a folder above it, and
// that user, could empty it anyway (not sticky, open to their write):
// else it stays, with what it holds and the folders above it (ENOTEMPTY).
int remove_tree(int folder, const std::string& name);
// The same for the folder open as `opened` (any descriptor of it) that lay
// at `name` of `folder`: what it holds is removed through the descriptor,
// and the name last, only while it still leads to that folder. ESTALE when
// another entry lies at the name (the folder opened is emptied wherever it
// is now, and what lies at the name stays).
int remove_tree_opened(int folder, const std::string& name, int opened);

// What the folder `name` of `folder` is as a temporary folder of a run
// (process `pid`) of its owner's (fio_temporary_folder_run): it cannot be
// looked into (or is no folder); its mode is none a run gives it, or
// others may change it who may not change what `folder` holds anyway; it
// holds no lock of that run's; that run has
// ended; it holds it now (or, another user's, whether it has ended cannot
// be told). With `judged`, the folder opened, once it is one a run made.
// With `opened` (a descriptor of the folder read, opened by the caller), that
// folder is the one judged, not what lies at the name by then.
inline constexpr int k_folder_unseen = -3;
inline constexpr int k_folder_opened_wider = -2;
inline constexpr int k_folder_unlocked = -1;
inline constexpr int k_folder_ended = 0;
inline constexpr int k_folder_live = 1;
int temporary_folder_state(int folder, const std::string& name, long pid, FOLDER* judged = nullptr, int opened = -1);

// Whether a file name is one the file layer gives its temporary files
// (".<name>.~<pid>-<n>.tmp", ".old", ".journal" or ".lock"; with
// `first_form`, the names of an earlier file layer, without the "~");
// `pid` and `suffix` are then set.
bool temporary_name(const std::string& name, long& pid, std::string& suffix, bool first_form = false);

// The stop of the file layer (fio_guard_run): removes every temporary file
// and folder and makes no new one (nor any folder: FIO_FILE_SYSTEM::mkdir
// waits for the end of the process); with `wait`, waits for the lock of
// the temporary files rather than leaving them to a later run.
void stop_temporaries(bool wait);

// The permission bits a new file (open as `fd`, given while it is
// written) takes from the regular file it replaces (status `old`, in the
// folder open as `folder_fd`); `fresh` the bits a new file gets. This
// user's own file with one name (or any number, in a folder only this
// user writes into) gives its bits (but set-user-ID, set-group-ID and
// sticky) and its group, where this user may give it (a member of the
// group, or root), else its group's bits narrowed to those the old file
// gave everyone. A second name of one of this user's gives no more than
// both `fresh` and its own bits, and no group: where the new file's group
// is another, its group bits are narrowed so. So this user's file is never
// replaced by a more readable or writable one. Another user's file gives
// nothing: the new file gets `fresh`, as a new file does (that user chose
// its mode for their own file, and one member's umask narrows no later
// output of the team's).
int take_over(int fd, const struct stat& old, int fresh, int folder_fd);
// The permission bits a new file gets (0666 less the process's umask).
int fresh_mode();

// A run's diagnostic waiting to be put in place (FIO_OUTPUT_SET): its
// temporary file (noted as a temporary file of the process), open as `fd`.
struct DIAGNOSTIC {
    std::string target;
    SPOT final;
    SPOT temp;
    int fd = -1;
    int mode = -1;
    bool (*flush)() = nullptr;  // false: a write of its writer failed, the file is not whole
};
// Notes a pending diagnostic, process-wide: stop_temporaries removes it
// with the other temporary files, place_diagnostic puts it in place.
void note_diagnostic(DIAGNOSTIC diagnostic);
// Puts the pending diagnostic whose temporary file is `temp` in place:
// its writer's flush, its bytes to the disk, the rename over its target,
// the folder flushed. True when it is in place, or no longer pending (put
// in place already, or removed by a stop); false, with the reason naming
// the target, when it cannot be put in place (its temporary file is then
// removed). The caller is inside a FIO_COMMIT_SECTION.
bool place_diagnostic(const std::string& temp, std::string* error);
// An internal error's stop: puts every pending diagnostic in place, inside
// a FIO_COMMIT_SECTION, unless the process is stopping already (a stop on
// a signal has begun: they stay pending, for it to remove).
void place_pending_diagnostics();

// ---------------------------------------------------------------- holds and the runs' private locks

// The folder this process holds by the path `full` (FIO_FOLDER_HOLD), null
// when it holds none by that path.
FOLDER held_folder(const std::string& full);

// The process numbers of the runs of this user's that hold `folder` now: those whose lock file there (".run.~<pid>-<n>.lock", which
// only its user can open) is locked, this process's own aside. What a run
// of this user's left there carrying another number was left by a run that
// ended. With `remove`, the lock files of this user's that no process
// holds (left by runs that ended) go.
std::set<long> live_runs(const FOLDER& folder, bool remove);
// Opens the lock file `name` of `folder` for its lock to be tried: -1 when
// it is none a run of this user's made (this user's regular file of mode
// 0600, which only its user can open to lock, the file looked at). Its
// names count for nothing: a second name another user gave a live run's
// lock file (where the system lets anyone link) must not hide that run,
// and one a copy made with hard links gave it must not hide the folder's.
int open_lock_file(const FOLDER& folder, const std::string& name);
// Any user, where lock files are looked for (lock_files_of,
// run_of_another_ended): the run that made a file may be another user's
// than the file's (a second name of the file its commit replaces).
inline constexpr uid_t k_any_user = static_cast<uid_t>(-1);
// The lock files (".run.~<pid>-<n>.lock") of the user `owner`'s runs in the
// folder `held` (with `pids`, of those runs alone), by name, with their
// device and inode: a run of that user's that holds the folder, or that
// was killed.
std::map<std::string, std::pair<dev_t, ino_t>> lock_files_of(const FOLDER& held, uid_t owner,
                                                             const std::set<long>* pids = nullptr);
// Whether the run `pid` of another user (`owner`) has ended, as far as what
// it left in the folder `held` goes: this process holds the folder
// exclusively with its flock (or its caller passes the flock on), which a
// run of any user's holds while it writes there, and no lock file of that
// user's bearing that number there is locked (a run that writes without
// the folder's flock still holds its own; the system's list of locks
// tells, or, where it cannot be read, the process number). False when
// that cannot be told (a file system without locks, another process
// holding the flock).
bool run_of_another_ended(const FOLDER& held, uid_t owner, long pid);
// The lock files of the run `pid` of the user `owner` in `folder` (that
// user's regular files of mode 0600): -1 none, 0 none of them locked, 1 one
// is (or that cannot be told: the system's list of locks cannot be read).
int lock_files_state(const FOLDER& folder, uid_t owner, long pid);
// Removes the lock files of that run in the folder `held` that no process
// holds (once its commit is decided: they held nothing).
void remove_ended_lock_files(const FOLDER& held, uid_t owner, long pid);
// Whether the held folder `folder` lies on a file system that takes locks
// (its lock files tell the runs that hold it; else their numbers do).
bool takes_locks(const FOLDER& folder);

// Repairs `folder` (opened as `fd`), which the calling process has just
// taken exclusively (fio_repair_folder's work). Notes what it did
// (note_repair).
bool repair_held_folder(const std::string& folder, const FOLDER& fd, std::string& error);
// Notes a repair (fio_take_repairs answers them).
void note_repair(const std::string& folder, const std::string& what);
// The number of repairs noted so far; takes those noted since `first`
// (fio_take_repairs no longer answers them).
std::size_t repairs_noted();
std::vector<FIO_REPAIR> take_repairs_since(std::size_t first);

// Adds the file layer's stop cleanup (MSG_INTERNAL_ERROR::add_stop_cleanup)
// once: the temporary files go, then the folders that open run folders
// made and did not keep.
void register_stop_cleanup();

// The steps of a replacing file that an output set and a diagnostic share
// (host/outputset/replacing_file.cpp).
// A second name for the file `final` beside it (a hard link), so that it
// can be put back after it was replaced; a spot without a folder when the
// file system cannot give one.
SPOT keep_previous(const SPOT& final);
// Makes a written file (open as `fd`) ready to be put in place: the
// permission bits `mode` (-1: its own), and its bytes on the disk; 0, or
// the error.
int ready_to_place(int fd, int mode);
// Puts the written file `temp` (open as `fd`) in place of `final` (the file
// the target names): its bytes on the disk first, then one rename. False,
// with the reason naming `target`, and `final` untouched when either fails.
bool put_in_place(const SPOT& temp, int fd, int mode, const SPOT& final, const std::string& target,
                  std::string* error);
// Makes the renames into `folder` last (its entries flushed); false, with
// the reason naming `target`, when they cannot be.
bool keep_renames(const FOLDER& folder, const std::string& target, std::string* error);
// Writes what `buffer` holds to the pipe end `pipe`; false, with the
// reason naming `target`, when the reader has gone or stops part way.
bool write_to_pipe(int buffer, int pipe, const std::string& target, std::string* error);
// Closes a descriptor, if open, and marks it closed (-1).
void close_fd(int& fd);

}  // namespace fio_detail
