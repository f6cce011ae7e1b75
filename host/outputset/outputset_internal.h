#pragma once
// What the units of the output room share: temporary files, disk calls, the
// names the file layer gives the files it leaves beside a target, the steps
// of a replacing file, and the repair's notes. Not part of the host's
// interface.
#include "outputset/outputset.h"
#include "pathworks/pathworks_internal.h"

#include <mutex>
#include <string>
#include <vector>

namespace fio_detail {

// The disk calls in use (fio_set_disk_calls).
int disk_fsync(int fd);
int disk_rename(const char* from, const char* to);
int disk_flock(int fd, int operation);
// Flushes a file's bytes (opened for writing) or a folder's entries to the
// disk; 0, or the error. A folder that cannot be opened, or a file system
// that cannot flush folders, leaves nothing to do.
int sync_file(const std::string& path);
int sync_folder(const std::string& folder);

// A new empty file beside `final` named ".<name>.~<pid>-<n><suffix>" (the
// file layer's temporary names; `suffix` ".tmp", ".old" or ".journal"),
// noted as a temporary file of the process; "" with `last_error` set when
// none can be made. With `fd`, the file stays open for writing there.
// Once the process is stopping (fio_guard_run) no new one is made: the
// caller waits for the end of the process. The caller holds the folder.
// The file is made with the permission bits `mode` (the process's umask
// applied).
std::string make_temporary(const std::string& final, const char* suffix, int& last_error, int* fd = nullptr,
                           int mode = 0666);
// Notes a file made under a temporary name of the process by other means
// (a journal renamed into place).
void note_temporary(const std::string& path);
// Forgets a temporary file that was renamed or is removed by its owner.
void forget_temporary(const std::string& path);
// Removes a temporary file and forgets it.
void remove_temporary(const std::string& path);
// Whether `path` is a temporary file or folder this process has noted (and
// not forgotten): one of its own, in use.
bool is_own_temporary(const std::string& path);
// "/proc/self/fd/<fd>": a path that opens the file behind the descriptor,
// whatever name it has (or none); `name` when the system offers no such
// path.
std::string descriptor_path(int fd, const std::string& name);
// Removes a folder with all it holds, following no link.
void remove_tree(const std::string& path);

// Whether a file name is one the file layer gives its temporary files
// (".<name>.~<pid>-<n>.tmp", ".old" or ".journal"; with `first_form`, the
// names of an earlier file layer, without the "~"); `pid` and `suffix` are
// then set.
bool temporary_name(const std::string& name, long& pid, std::string& suffix, bool first_form = false);

// The stop of the file layer (fio_guard_run): removes every temporary file
// and folder and makes no new one (nor any folder: FIO_FILE_SYSTEM::mkdir
// waits for the end of the process); with `wait`, waits for the lock of
// the temporary files rather than leaving them to a later run.
void stop_temporaries(bool wait);

// A run's diagnostic waiting to be put in place (FIO_OUTPUT_SET): its
// temporary file (noted as a temporary file of the process), open as `fd`.
struct DIAGNOSTIC {
    std::string target;
    std::string final;
    std::string temp;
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

// Repairs `folder`, which the calling process has just taken exclusively
// (fio_repair_folder's work); `locked` false for a file system without
// locks, where only what processes that have ended left is taken. Notes
// what it did (note_repair).
bool repair_held_folder(const std::string& folder, bool locked, std::string& error);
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

// The path by which this process reaches `path` (full): through the
// descriptor of the folder it names, or of the nearest folder above it,
// that the process holds (FIO_FOLDER_HOLD), as "/proc/self/fd/<n>/...",
// so a held folder renamed, or its name given to another folder or a
// link, since the process took it is still the folder reached; `path`
// itself when no folder on its way is held (or the system offers no such
// path). Files are made, renamed and removed through it; messages name
// `path`.
std::string reach(const std::string& path);
// The end of "/proc/self/fd/<n>" at `at` in `text` (just past its
// digits); npos when none starts there.
std::size_t descriptor_end(const std::string& text, std::size_t at);
// The path by name of a path reach() gave ("/proc/self/fd/<n>/..." of a
// folder the process holds): the name the folder was taken by, then the
// rest; `path` itself otherwise.
std::string named_path(const std::string& path);
// `text` with every path reach() gave in it by name (named_path): what
// messages show.
std::string named_in(std::string text);
// An error text that is shown by name when it is set (named_in).
struct NAMED_ERROR {
    std::string* error;
    ~NAMED_ERROR()
    {
        if (error != nullptr && !error->empty()) *error = named_in(*error);
    }
};
// Whether the process `pid`, a live one of this user's other than this
// one, has `folder` open (one of its descriptors is the folder): a run
// that holds the folder, locked or not.
bool has_folder_open(long pid, const std::string& folder);
// Whether the process holds `folder` unlocked beside a lock whose holder
// cannot be told (it has ended, passing the lock on, or cannot be seen):
// it may be a run of this user's in another pid namespace, still writing.
bool beside_unseen_lock(const std::string& folder);

// Why a run does not write through the path `full` (or into it, a folder):
// a symbolic link on its way, or its last part, that belongs to another
// user and lies in a sticky folder anyone may write into (anyone may have
// put it there), unless it belongs to the folder's owner; the system
// guards such links the same way. "" when none is on its way.
std::string link_refusal(const std::string& full);

// The user `uid` in a message: "nobody (uid 65534)", or "uid 65534" for a
// number no user has.
std::string user_named(uid_t uid);

// The steps of a replacing file that an output set and a diagnostic share
// (host/outputset/replacing_file.cpp).
// A second name for the file `final` beside it (a hard link), so that it
// can be put back after it was replaced; "" when the file system cannot
// give one.
std::string keep_previous(const std::string& final);
// Makes a written file (open as `fd`) ready to be put in place: the
// permission bits `mode` (-1: its own), and its bytes on the disk; 0, or
// the error.
int ready_to_place(int fd, int mode);
// Puts the written file `temp` (open as `fd`) in place of `final` (the file
// the target names): its bytes on the disk first, then one rename. False,
// with the reason naming `target`, and `final` untouched when either fails.
bool put_in_place(const std::string& temp, int fd, int mode, const std::string& final, const std::string& target,
                  std::string* error);
// Makes the renames into `folder` last (its entries flushed); false, with
// the reason naming `target`, when they cannot be.
bool keep_renames(const std::string& folder, const std::string& target, std::string* error);
// Writes what `buffer` holds to the pipe end `pipe`; false, with the
// reason naming `target`, when the reader has gone or stops part way.
bool write_to_pipe(int buffer, int pipe, const std::string& target, std::string* error);
// Closes a descriptor, if open, and marks it closed (-1).
void close_fd(int& fd);

}  // namespace fio_detail
