#pragma once
// The output room of the file layer: how files are written so that a
// failed or killed run never destroys what was there. One file at a time
// (FIO_REPLACING_FILE, fio_write_file), a run's outputs as one set
// (FIO_OUTPUT_SET) committed through a journal (fio_commit_files,
// fio_commit_folder), the locks of the folders runs write into
// (FIO_FOLDER_HOLD, FIO_RUN_FOLDER), the repair of what a killed run left
// (fio_repair_folder), and a program's stop on signals (fio_guard_run).
// The rules are in host/README.md.
#include "hostsim_api.h"
#include "pathworks/pathworks.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FIO_OUTPUT_SET;
namespace fio_detail {
struct OPEN_FOLDER;
}

// Whether a run can write `target`, checked before the run does any work:
// false, with `reason` naming the target, when it is a folder, a symbolic
// link into no folder (a link to a file not made yet in a folder that is
// there is followed: the file is made there), the process's standard input, output or error
// (the run's report goes to the last two, and writing its own input loses
// the output; the null device excepted), a pipe that no process reads
// (writing would wait for a reader for ever), or a file whose folder cannot
// take a new file (a temporary file is made there and removed again). A
// device or a pipe with a reader passes: it is written in place (a pipe's
// writer end, opened without waiting, is then held by the active output
// set until the set ends, and the pipe is written through it).
HOST_API bool fio_check_output_target(const FIO_PATH& target, std::string* reason);

// For a stream a caller opens by path itself (a log kept open for the
// run), once fio_check_output_target has passed its target: a pipe with a
// reader or a device, written in place, is opened here as that check
// looked at it (walked by descriptor, no link followed but by the link
// rule), a pipe without waiting (a reader's end of its own is held while
// the object lives); open_path() names that descriptor
// ("/proc/self/fd/N"), for the caller to open its stream by, so the file
// it writes is the file checked. Let it end once the stream is open: a
// reader gone by then makes the stream's writes fail (EPIPE; the host
// programs ignore SIGPIPE), never wait. Any other target: open_path() is
// its full path.
class HOST_API FIO_OPEN_WITHOUT_WAITING {
public:
    explicit FIO_OPEN_WITHOUT_WAITING(const FIO_PATH& path);
    ~FIO_OPEN_WITHOUT_WAITING();
    FIO_OPEN_WITHOUT_WAITING(const FIO_OPEN_WITHOUT_WAITING&) = delete;
    FIO_OPEN_WITHOUT_WAITING& operator=(const FIO_OPEN_WITHOUT_WAITING&) = delete;
    const std::string& open_path() const { return m_path; }

private:
    int m_reader = -1;
    int m_writer = -1;
    std::string m_path;
};

// A hold of this process on a folder it writes files into. Every folder of
// the output room is reached by descriptor: opened from the one above it
// without following a link (a link on the way followed only by the link
// rule), checked as opened, and reached through that descriptor for the
// rest of the hold, never by its name again (a path through a held folder
// is walked from it: the folder renamed, or its name given to another
// folder or a link, is still the folder the run writes into).
//
// Two locks keep runs apart:
// - the folder's flock: EXCLUSIVE for a run's output folder (FIO_RUN_FOLDER)
//   and every folder an output set writes into, SHARED for a single file
//   written on its own (FIO_REPLACING_FILE), any number of such writers at
//   once;
// - a lock of the process's own there, which only its user can take: the
//   file ".run.~<pid>-<n>.lock" (mode 0600), flock'ed before anything is
//   written and held until the last hold of the folder ends (the kernel
//   drops it when the process dies, in any pid namespace). A temporary
//   file, journal or staging folder of the file layer exists in a folder
//   only while its process holds it, so what carries a process number none
//   of whose lock files there is locked was left by a run that ended,
//   whatever number it carries, whoever holds the folder's flock.
// A folder whose flock another process holds in a mode that excludes this
// one is refused, never waited for ("another run is writing its outputs
// into <folder>"), when a lock file of this user's there is locked: a run
// of this user's is writing. Otherwise the flock is no run of this user's
// (anyone who may read a folder can lock it): the folder is written
// without it, and the run says so once. The first exclusive hold of the
// process repairs the folder (fio_repair_folder). Holds of one process on
// one folder (by any path to it) count; the locks end with the last. A
// file system without locks (flock fails otherwise) is written unlocked;
// its repair then takes only what processes that have ended left (by the
// number in the names).
class HOST_API FIO_FOLDER_HOLD {
public:
    enum MODE { SHARED, EXCLUSIVE };
    FIO_FOLDER_HOLD() = default;
    ~FIO_FOLDER_HOLD() { release(); }
    FIO_FOLDER_HOLD(FIO_FOLDER_HOLD&& other) noexcept;
    FIO_FOLDER_HOLD& operator=(FIO_FOLDER_HOLD&& other) noexcept;
    FIO_FOLDER_HOLD(const FIO_FOLDER_HOLD&) = delete;
    FIO_FOLDER_HOLD& operator=(const FIO_FOLDER_HOLD&) = delete;

    // Holds the existing folder `folder` (a full path; another hold is
    // released first). False, with the reason, when a run of this user's
    // holds it, the repair that the first exclusive hold runs fails (the
    // reason names the journal and what to do), a link on its way is one a
    // run does not follow, the folder cannot be told ("no file can be
    // created in <folder> (<why>)"), or, held exclusively, cannot be read
    // (it could be neither locked nor repaired), or was removed while this
    // run took it ("the folder <folder> was removed or replaced by another
    // process while this run took it"): nothing is written into a folder
    // that no path names.
    bool take(const std::string& folder, MODE mode, std::string* error);
    // The same without the repair (`repair` false): the repair of a commit
    // over several folders holds the others so, and touches there only
    // what that commit's journals name; the folder's own repair comes with
    // the next hold that repairs.
    bool take(const std::string& folder, MODE mode, std::string* error, bool repair);
    // Holds the folder already opened as `opened` (a walk of it, or a
    // journal's relative path reached it), named `folder` in messages.
    // With `repair`, the first exclusive hold repairs it as take does;
    // with `named`, a path through `folder` is walked from it meanwhile.
    bool take_opened(const std::shared_ptr<const fio_detail::OPEN_FOLDER>& opened, const std::string& folder, MODE mode,
                     std::string* error, bool repair = false, bool named = false);
    void release();
    bool held() const { return m_held; }
    // Removes the process's own lock file from the folder while the hold
    // lasts: a run about to remove the folder it made (empty), still
    // holding its flock.
    void drop_own_lock();
    // Held with the folder's flock (false on a file system without locks,
    // and beside another process's lock that is no run of this user's).
    bool locked() const;
    // The descriptor of the held folder (-1 when none is held): valid while
    // the hold lasts. A caller that reaches files of the folder itself
    // (fw_run's record and staging) goes through it with the *at calls.
    int descriptor() const;

private:
    bool take_folder(const std::shared_ptr<const fio_detail::OPEN_FOLDER>& opened, const std::string& folder,
                     MODE mode, std::string* error, bool repair, bool named);
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    MODE m_mode = SHARED;
    bool m_held = false;
};

// Lets the locks of every folder the process holds go now, its lock files
// removed: what a program does that ends its process at once (std::_Exit)
// once its outputs are in place, so that no lock file of its stays behind.
// The holds stay (they end with the process).
HOST_API void fio_end_holds();

// The run of this user's that writes into the folder open as `folder` now
// (one whose lock file there is locked; this process aside), named as the
// refusal of a second run names it: "process <pid>, <program>", and where
// it stands stopped, ", stopped: resume it with fg or kill -CONT <pid>, or
// end it with kill <pid> then kill -CONT <pid>, then run again" (with
// `stopped`, set to whether it does). "" when none does. What a program
// reads there (fw_run's manifests) is about to change while one does.
HOST_API std::string fio_run_writing(int folder, bool* stopped = nullptr);

// What the repair of a folder did (the first exclusive hold of it).
struct FIO_REPAIR {
    std::string folder;  // full path
    std::string what;    // "finished the commit of 8 files of a run that ended (process 4711)"
};
// The repairs done since the last call, in order; the host programs print
// them ("Repaired <folder>: <what>").
HOST_API std::vector<FIO_REPAIR> fio_take_repairs();

// A file written so that a failed write never destroys what was there: the
// bytes go to a new temporary file in the target's folder, and `commit`
// renames it over the target once the caller has flushed and closed its
// stream without error. A temporary file that is not committed is removed.
// The caller opens the temporary file through write_path(), which names
// the descriptor the writer holds ("/proc/self/fd/N"): should a stop
// remove the file meanwhile, what is still written goes to no name, and
// no file reappears. From open to commit the writer holds the folder
// (FIO_FOLDER_HOLD: shared on its own, exclusive through its output set).
// The new file keeps the permission bits of this user's file it replaces
// (set at the commit, so a read-only file can be replaced; another user's
// file gives none: the new file is as a new one); a symbolic link is
// followed, so the file it names is replaced and the link stays; a link to
// a file not made yet is followed as the system follows it (the file is
// made where it leads). A link into no folder, or in a loop, is refused
// (replacing it would put a plain file in place of the link).
//
// The replacement is durable: `commit` flushes the new file's bytes to the
// disk before the rename and the folder's entry after it, so that after a
// power cut or a system crash the target holds the previous file or the
// whole new one, never an empty or short file.
//
// A target that exists and is not a regular file (a device such as
// /dev/full, a pipe) cannot be replaced by a rename and holds no previous
// file to keep: a device is written in place, and `commit` only confirms.
// A pipe is never opened in a way that waits: a writer's end is opened
// without waiting (or taken over from the output set whose check opened
// one), so a pipe that no process reads is refused when it is opened; the
// caller writes to a buffer in memory (write_path names it), and `commit`
// writes the buffer to the pipe through that end. A reader that has gone
// by then, or stops reading part way, is a failed write naming the target
// (the host programs ignore SIGPIPE, so the write fails with EPIPE). A
// folder is never a target.
//
// While an output set (FIO_OUTPUT_SET) is active on the calling thread,
// `open` claims the target in the set, refusing a target that the run
// already writes or that is the process's standard input, output or error
// (the null device excepted), and `commit` hands the written file (or a
// pipe's buffer) to the set, which puts it in place with the run's other
// outputs.
//
// A run's diagnostic (a debug log that explains how the run ended) is not
// one of its outputs: `keep_as_diagnostic` hands the open temporary file
// to the active set, which claims its path as an output's and puts it in
// place whole when the set ends, whether the run's outputs were put in
// place or not (see FIO_OUTPUT_SET).
class HOST_API FIO_REPLACING_FILE {
public:
    explicit FIO_REPLACING_FILE(const FIO_PATH& target);
    ~FIO_REPLACING_FILE();
    FIO_REPLACING_FILE(const FIO_REPLACING_FILE&) = delete;
    FIO_REPLACING_FILE& operator=(const FIO_REPLACING_FILE&) = delete;

    // Makes the temporary file. False, with the reason naming the target,
    // when the target is a folder or nothing can be created in its folder.
    bool open(std::string* error);
    // The full path the caller writes to, once open.
    const std::string& write_path() const { return m_write_path; }
    // The full path of the target.
    const std::string& target_path() const { return m_target; }
    // Puts the written file in place of the target. False, with the
    // reason, when that fails: when the new bytes cannot be flushed to the
    // disk or the rename fails, the target is untouched; when only the
    // folder cannot be flushed after the rename, the target already holds
    // the new file but the rename may not survive a crash. In a run's own
    // temporary folder (fio_make_temporary_folder) the folder is not
    // flushed file by file: what it holds reaches its place only through
    // fio_commit_folder, which flushes the folders it moves files from
    // before its journal, and a stop removes it all.
    bool commit(std::string* error);
    // Hands the temporary file, still open for its writer, to the output
    // set that claimed the target, as the run's diagnostic: the writer goes
    // on writing to it, and the set puts it in place when it ends (its
    // commit, a failed commit, discard or destruction; `flush` is called
    // first, so the file holds what the writer wrote up to then, and
    // answers whether every write of the writer reached it: a file that is
    // not whole is not put in place, and the previous one stays). An
    // internal error's stop puts it in place before the process ends; a
    // stop on a signal removes it, and the previous file stays. A target
    // written in place (a device) is only confirmed. False, with the
    // reason naming the target, for a file opened outside a set and for a
    // pipe.
    bool keep_as_diagnostic(bool (*flush)(), std::string* error);
    // Removes the temporary file (the destructor does it too).
    void discard();

private:
    void release_pipe();

    std::string m_target;      // full path as given
    std::string m_final;       // the file to replace, as walked (a link read)
    std::shared_ptr<const fio_detail::OPEN_FOLDER> m_folder;  // its folder, reached by descriptor
    std::string m_temp;        // the temporary file's path
    std::string m_write_path;  // the descriptor of the temporary file, pipe buffer or device written in place
    FIO_OUTPUT_SET* m_set = nullptr;  // the set that claimed the target
    FIO_FOLDER_HOLD m_hold;           // on its own: the folder of the temporary file
    int m_temp_fd = -1;               // the temporary file, open until the commit
    int m_device_fd = -1;             // a device written in place, open until the commit
    int m_mode = -1;                  // the permission bits the new file takes, -1 for a new one
    int m_pipe_fd = -1;               // a writer's end of a pipe target, opened without waiting
    int m_buffer_fd = -1;             // what is written for a pipe target, until the commit
    bool m_in_place = false;
    bool m_created = false;
    bool m_committed = false;
    bool m_staged = false;  // written in a run's own temporary folder (its commit syncs the folder)
};

// The outputs of one run, put in place together or not at all. While a set
// is active on a thread, every FIO_REPLACING_FILE (and fio_write_file) of
// that thread writes its temporary file as usual, but its commit only hands
// the file to the set; the targets stay as they were. `commit` of the set
// then renames every temporary file over its target; a set that ends
// without commit (the run failed) removes them, so every previous file
// stays byte for byte.
//
// No two outputs of a run share a file: a target that the set (or a set
// that encloses it) already holds, also through a link to the same file, is
// refused when its writer opens it. Targets that are written in place (a
// device such as /dev/null) are claimed too, but their bytes are not held
// back; a pipe's bytes wait in memory and go to its reader first thing in
// the commit.
//
// Every folder the set writes into (the folder of each target, a link
// resolved, and of each target checked by fio_check_output_target while
// the set is active) is held exclusively (FIO_FOLDER_HOLD) from the first
// claim to the end of the set, so no other run writes there meanwhile and
// what an ended run left there is repaired first.
//
// A run's diagnostics (FIO_REPLACING_FILE::keep_as_diagnostic) are claimed
// as outputs are, but they are no part of the set: each is put in place on
// its own (flushed by its writer's callback, then to the disk, renamed
// over its target as a replacing file is, its folder flushed) when the set
// ends: in its commit, once the outputs are on the disk and before their
// renames, inside the commit's FIO_COMMIT_SECTION, or when a set that ends
// without commit removes the outputs. So a failed run leaves its
// diagnostic beside the previous outputs, and a folder the run made to
// hold it stays. A diagnostic that cannot be put in place (its writer's
// flush tells a failed write, or its rename fails) leaves the previous
// file: the commit then fails, saying so (the outputs are in place), and
// a set that ends without commit says so on standard error ("Warning:
// <target>: ...; the run's diagnostic was not put in place").
//
// Sets nest: a set made while another is active on the thread hands its
// files, diagnostics and holds to the enclosing set on commit. A set must
// end on the thread that made it, and the sets of a thread end in the
// reverse order of their making. A process that stops on an internal error puts the pending
// diagnostics of every set in place, then removes the temporary files of
// every set and writer; a stop on a signal removes them all.
class HOST_API FIO_OUTPUT_SET {
public:
    // Becomes the calling thread's active set. `main_output` is the run's
    // main output (may be empty): side reports go beside it (beside_output).
    explicit FIO_OUTPUT_SET(const FIO_PATH& main_output = FIO_PATH());
    // Without commit: removes every temporary file the set holds.
    ~FIO_OUTPUT_SET();
    FIO_OUTPUT_SET(const FIO_OUTPUT_SET&) = delete;
    FIO_OUTPUT_SET& operator=(const FIO_OUTPUT_SET&) = delete;

    // The innermost set active on the calling thread, null when none.
    static FIO_OUTPUT_SET* active();
    // Where a side output named by the relative path `name` goes: beside
    // the main output of the innermost active set that names one (in the
    // working directory when that output is a device or a pipe), else in
    // the working directory.
    static FIO_PATH beside_output(const std::string& name);

    // The full path of the main output, "" when the set names none.
    const std::string& main_output() const { return m_main; }
    // The temporary file that holds what was written for `target` until
    // commit, by the descriptor the set holds of it ("/proc/self/fd/N"),
    // whatever its folder's name leads to now (a diagnostic: its path); ""
    // when the set holds nothing for it.
    std::string pending_path(const FIO_PATH& target) const;

    // Puts every held file in place (an enclosing set takes them over
    // instead), and the run's diagnostics. First each pipe target gets its
    // bytes and each written file reaches the disk: a failure there (a
    // reader gone, a disk error) puts nothing in place but the diagnostics.
    // Then, as one commit (FIO_COMMIT_SECTION, and with two files or more
    // a journal: fio_commit_files), the diagnostics are put in place and
    // every file is renamed over its target, keeping each previous file under a second name until
    // all are in place, and each folder's entries are flushed. When one
    // cannot be put in place, the targets already replaced get their
    // previous files back, every temporary file is removed, and the answer
    // is false with the reason naming the target; should a previous file
    // not go back, the reason says which output holds the new file and
    // that the next run into its folder puts the previous one back (the
    // journal stays, marked undone). When only a folder cannot be flushed,
    // every target already holds its new file, and the answer is false
    // with that reason. A process that dies part way leaves the journal,
    // and the next run into any of the set's folders finishes the commit
    // (fio_repair_folder). A diagnostic that cannot be put in place makes
    // the answer false, with the reason naming it, when the outputs were.
    // A set commits once.
    bool commit(std::string* error);
    // Removes every held temporary file now; the targets stay as they were.
    // The run's diagnostics are put in place.
    void discard();

private:
    friend class FIO_REPLACING_FILE;
    struct ENTRY {
        std::string target;  // full path as given
        std::string final;   // the file replaced, as walked (a link read)
        std::shared_ptr<const fio_detail::OPEN_FOLDER> folder;  // its folder, held
        std::string temp;    // the written file's path, "" until handed over
        int temp_fd = -1;    // the written file, open until the commit
        int mode = -1;       // the permission bits it takes, -1 to keep its own
        int buffer = -1;     // a pipe target: what was written for it
        int pipe = -1;       // a pipe target: the writer's end it goes through
        bool diagnostic = false;  // a diagnostic of the run (its file kept by the file layer)
    };
    // Whether this set or an enclosing one holds the target (by its path or
    // by the file it names: `name` in the folder `folder`).
    bool claims(const std::string& target, const std::string& final,
                const std::shared_ptr<const fio_detail::OPEN_FOLDER>& folder, const std::string& name) const;
    // Claims a target for a writer.
    void claim(const std::string& target, const std::string& final,
               const std::shared_ptr<const fio_detail::OPEN_FOLDER>& folder, const std::string& name);
    // Holds the folder of a target (opened as `folder`, by the path
    // `path`) exclusively for the rest of the set (and of the set that
    // encloses it); false, with the reason, when it cannot be held.
    bool hold(const std::shared_ptr<const fio_detail::OPEN_FOLDER>& folder, const std::string& path, std::string* error);
    // Takes over the written temporary file of a claimed target (and its
    // descriptor).
    void adopt(const std::string& target, const std::string& final,
               const std::shared_ptr<const fio_detail::OPEN_FOLDER>& folder, const std::string& temp, int temp_fd,
               int mode, bool diagnostic = false);
    // Takes over the buffer and writer's end of a claimed pipe target.
    void adopt_pipe(const std::string& final, int buffer, int pipe);
    // Takes over the written temporary file of a claimed target as a
    // diagnostic of the run (its descriptor goes to the file layer's
    // pending diagnostics, which an internal error's stop puts in place).
    void adopt_diagnostic(const std::string& target, const std::string& final,
                          const std::shared_ptr<const fio_detail::OPEN_FOLDER>& folder, const std::string& temp,
                          int temp_fd, int mode, bool (*flush)());
    // Puts the diagnostics the set holds in place (one commit section);
    // false, with the first reason, when one cannot be.
    bool place_diagnostics(std::string* error);
    // The first set from `set` outward that has not ended, null when none.
    static FIO_OUTPUT_SET* live_from(FIO_OUTPUT_SET* set);
    // Whether `set` is one of the calling thread's sets and has not ended
    // (the pointer is compared, never followed).
    static bool on_thread(const FIO_OUTPUT_SET* set);
    const ENTRY* find(const std::string& full) const;
    // The writer's end of a pipe target that fio_check_output_target found
    // read, kept open until the set ends (a reader then sees the end of
    // its input only after the run has written).
    friend bool fio_check_output_target(const FIO_PATH& target, std::string* reason);
    void hold_pipe(const std::string& target, int fd);
    // That end for `target`, -1 when the set (and those enclosing it)
    // holds none.
    int held_pipe(const std::string& target) const;
    void release_pipes();
    // Closes the pipe buffers and ends of the entries.
    void close_pipe_entries();
    // Closes the written files' descriptors of the entries.
    void close_file_entries();

    std::vector<ENTRY> m_entries;
    std::vector<std::pair<std::string, int>> m_pipes;  // target, descriptor
    std::vector<FIO_FOLDER_HOLD> m_holds;              // the folders the set writes into
    std::string m_main;
    std::string m_beside;  // the main output's folder; "" for the working directory
    FIO_OUTPUT_SET* m_outer;
    bool m_ended = false;
};

// ---------------------------------------------------------------- runs and their commits

// Makes a host program's run end cleanly when it is asked to stop (Ctrl-C,
// a killed job): on SIGINT, SIGTERM or SIGHUP the run's stop cleanups run
// (MSG_INTERNAL_ERROR::run_stop_cleanups: the file layer's temporary
// files, the program's own staging, the folders the run made and did not
// fill), the line "<program>: stopped by <SIGNAL>; nothing was put in
// place" (or "... once its outputs were put in place", after a commit of
// the run did) goes to standard error and the process ends with status
// 128 plus the signal's number, whenever the signal comes, also while the
// process exits. The work of a stop runs on a thread of its own; no
// temporary file is made once a stop has begun. A signal that comes while
// a commit runs (FIO_COMMIT_SECTION) waits until the commit has completed
// or rolled back; the run then ends the same way, its line saying whether
// the outputs were put in place. SIGPIPE is ignored: a write to a pipe
// whose reader has gone fails (EPIPE) and is reported as a failed write.
// Call it once, first thing in main, before any thread starts.
HOST_API void fio_guard_run(const char* program);

// Marks the steps of a commit: while one lives, the stop signals of
// fio_guard_run wait. A commit that would begin after a stop has begun
// never begins (its thread waits for the end of the process).
class HOST_API FIO_COMMIT_SECTION {
public:
    FIO_COMMIT_SECTION();
    ~FIO_COMMIT_SECTION();
    FIO_COMMIT_SECTION(const FIO_COMMIT_SECTION&) = delete;
    FIO_COMMIT_SECTION& operator=(const FIO_COMMIT_SECTION&) = delete;
    // Whether the commit put the outputs in place (the line of a stop that
    // waited for it says so).
    void set_placed(bool placed) { m_placed = placed; }

private:
    bool m_placed = false;
};

// One step of a commit (fio_commit_files, fio_commit_folder).
struct FIO_COMMIT_STEP {
    enum KIND {
        PLACE,          // renames `from` over `to`
        ASIDE,          // renames `from` to the new name `to`: a file that is replaced or goes
        MAKE_FOLDER,    // makes the folder `from`, missing when planned
        REMOVE_FOLDER,  // removes the folder `from` when it is empty
        REMOVE_FILE,    // removes the file `from`
        REMOVE_TREE,    // removes the folder `from` with all it holds
    };
    KIND kind = PLACE;
    std::string from;
    std::string to;
    // PLACE: whether `to` held a file before, and a second name of that
    // file ("" when none could be made: it cannot be put back).
    bool had_previous = false;
    std::string previous;
    // PLACE: the modification time of the new file `from` when the journal
    // was written (none: not noted). Once in place, a file there with
    // another time is another file, even one that kept an older time.
    std::optional<struct timespec> placed_time = std::nullopt;
    // PLACE: the inode numbers of the new file and of the file it replaces
    // (its second name `previous` names it) when the journal was written
    // (0: not noted). A file at those names that is another is none of the
    // commit's (another user may have given one of this user's files such
    // a name since).
    std::uint64_t placed_inode = 0;
    std::uint64_t previous_inode = 0;
    // PLACE, in a folder's commit: the new file keeps the permission bits
    // it was written with, whatever the file it replaces allowed (a file
    // that only its user may write, such as fw_run's record). Otherwise it
    // takes them from that file as a file written alone does.
    bool keeps_mode = false;
    // ASIDE: the file the caller judged at `from` (its device and inode;
    // none: any), and the folder it judged it in (the one that holds it,
    // through which it read it; none: any). The step moves the file only
    // through that folder, reached through the folders of the commit: found
    // another folder on the way, or another file there (put at its name
    // since, or reached through a folder another user swapped in since),
    // it fails with ESTALE rather than move it. Journaled, so a repair that
    // finishes the commit checks them alike.
    std::optional<std::pair<dev_t, ino_t>> judged = std::nullopt;
    std::optional<std::pair<dev_t, ino_t>> judged_folder = std::nullopt;
};

// The two kinds of commit journal. Every path a journal names is relative
// to its folder, so a folder moved (or reached by another path) after a
// run died is repaired as well:
// - FIO_COMMIT_FILES: the files of an output set, each renamed over a
//   target beside it. Each folder the set writes into gets a journal of
//   its own steps, named ".journal.~<pid>-<n>.journal" beside them, whose
//   steps name files of that folder alone (temporary files named as the
//   file layer names them, by the process that wrote the journal). The
//   journals of one commit share its id and name each other's folders
//   (relative paths), so the repair of any of them decides for all.
// - FIO_COMMIT_FOLDER: what a program staged inside its output folder
//   (fw_run): every path relative to that folder (`root`), reached through
//   folders only, the one journal at a path of the caller's.
enum FIO_COMMIT_KIND { FIO_COMMIT_FILES, FIO_COMMIT_FOLDER };

struct FIO_COMMIT_RESULT {
    bool ok = false;
    // The journal was written (or none was asked for): the steps ran. When
    // not, nothing was done and `reason` says why.
    bool started = false;
    std::string reason;
    // The step that failed, and the system's error.
    std::size_t failed = 0;
    int error = 0;
    // The steps whose renames could not be undone after a failure (their
    // files stay where they are, and so does the journal, marked undone:
    // the next run into the folder finishes the undo).
    std::vector<std::size_t> not_undone;
    // After a failure the journal could not be marked undone, for this
    // error: nothing was undone (an undo without its note could be taken
    // for a commit to finish), the journal stays, and the next run into
    // the folder finishes the commit.
    bool left = false;
    int left_error = 0;
    // Every rename is done, but this folder's entries could not be flushed
    // to the disk, for this error.
    std::string unsynced_folder;
    int unsynced_error = 0;
};

// Runs the steps of a commit so that a process that dies part way (a
// kill, a power cut) leaves what it takes to finish it. The caller holds
// every folder the steps touch (FIO_FOLDER_HOLD, exclusive), and the files
// the steps move are already on the disk. First the journal: written
// whole under a temporary name, flushed, renamed into place and its
// folder flushed, so that it is there whole or not at all; a plan that the
// repair would refuse (fio_commit_journal_refusal) is not begun. Then the
// renames (PLACE, ASIDE, MAKE_FOLDER) in order, the folders they touched
// flushed, the removals, and last the journal goes. When a rename fails,
// the journal is marked undone and every step is undone in reverse order:
// a PLACE done puts its previous file back (or removes the new file when
// there was none), one not done removes its file and the previous file's
// second name; an ASIDE moves its file back; a MAKE_FOLDER removes its
// folder. A FIO_COMMIT_FOLDER commit removes its REMOVE_TREE folders (the
// staging) after an undo too, unless something could not be undone.
// `rename` is the call that moves files (tests make it fail); null: the
// file layer's (fio_set_disk_calls).
//
// fio_commit_files: the PLACE and REMOVE_FILE steps of an output set
// (FIO_COMMIT_FILES), with full paths; with `journal` false (a single
// rename, whole or not done) no journal is written.
HOST_API FIO_COMMIT_RESULT fio_commit_files(const std::vector<FIO_COMMIT_STEP>& steps, bool journal,
                                            int (*rename)(int from_folder, const char* from, int to_folder, const char* to) = nullptr);
// fio_commit_folder: steps relative to `root` (FIO_COMMIT_FOLDER), the
// journal at `journal` (a path relative to `root` too). With `for_team`,
// the folder that holds the journal (the run's staging folder, made for
// its user alone) is opened to the group that shares `root` before the
// journal is written, and the journal written so too, where `root` is a
// team's folder and that group may anyway do each step (see
// open_to_team): another member's run then decides the commit should this
// process die in it (fio_temporary_folder_run).
HOST_API FIO_COMMIT_RESULT fio_commit_folder(const std::string& root, const std::string& journal,
                                             const std::vector<FIO_COMMIT_STEP>& steps,
                                             int (*rename)(int from_folder, const char* from, int to_folder, const char* to) = nullptr,
                                             bool for_team = false);

// A commit journal as read back. The text:
//   # fenwyx commit journal 2 files|folder
//   commit <id>                      (files: the commit's id, 32 hex digits)
//   folder <inode>                   (files: its own folder's inode number, may be left out)
//   with <folder> <inode>            (files: another folder of the commit, and
//                                     its inode number when the commit began)
//   place <from> <to> new|kept|lost <previous> <time> <inode> <previous inode>
//                                    (<time>: the new file's modification time,
//                                     <seconds>.<9 digits of nanoseconds>, may be left
//                                     out, and then the inode numbers too; <inode>: the
//                                     new file's, <previous inode>: the replaced
//                                     file's, 0 for none; both may be left out)
//   aside <from> <to> [<device> <inode> [<folder device> <folder inode>]]
//                                    (the file judged, and its folder)
//   mkdir|rmdir|unlink|rmtree <path>
//   end
//   undo <n>                         (the commit is being undone: its first n steps were done)
//   undone <i>                       (step i was undone; each at most once)
// one line each, fields apart by tabs; a backslash, tab or line end in a
// path is written \\, \t, \n. Every undo is safe to repeat, so a process
// that dies between an undo and its "undone" line leaves nothing the next
// run would harm. A journal of the first form ("... journal 1 files", full
// paths, no id, "undo" alone after its end) is still read.
struct FIO_COMMIT_JOURNAL {
    FIO_COMMIT_KIND kind = FIO_COMMIT_FILES;
    int version = 2;
    std::string commit;               // the commit's id (FIO_COMMIT_FILES, 2)
    std::vector<std::string> with;    // the other folders of the commit, relative to this one
    std::vector<std::uint64_t> with_inode;  // each one's inode number (0: not noted)
    std::uint64_t folder_inode = 0;   // its own folder's inode number (0: not noted)
    std::vector<FIO_COMMIT_STEP> steps;
    // Its header and its "end" line are there: the steps may have run.
    // A journal without either (cut short, empty, not a journal at all)
    // means that no step ran; its steps are not read.
    bool complete = false;
    bool undo = false;                // the commit was being undone
    std::size_t undo_done = 0;        // the steps done when it failed (the first form: all)
    std::vector<std::size_t> undone;  // the steps undone since
};
// The journal limits: a file of at most this many bytes, a line of at most
// this many characters.
inline constexpr std::uint64_t k_fio_journal_bytes = std::uint64_t(64) << 20;
inline constexpr std::size_t k_fio_journal_line = 3 * 8192 + 64;

// Reads a commit journal: false, with "<path>:<line>: <what is wrong>" (or
// the reason it cannot be read), when a complete journal is not one.
HOST_API bool fio_read_commit_journal(const std::string& path, FIO_COMMIT_JOURNAL& journal, std::string& error);
// The same over the bytes of a journal; `name` stands for its path in
// messages.
HOST_API bool fio_parse_commit_journal(const std::string& name, const std::string& text, FIO_COMMIT_JOURNAL& journal,
                                       std::string& error);

// Why the journal at `path` may not be replayed: a FIO_COMMIT_FILES step
// naming anything but a file of the journal's folder, or moving or
// removing a file that is not a temporary file of the process that wrote
// the journal (by the journal's name), or a `with` folder that is no
// folder path; a FIO_COMMIT_FOLDER path that leaves `root` (or passes
// through a link or a file in it), or a tree removed that does not hold
// the journal. "" when every step may run.
HOST_API std::string fio_commit_journal_refusal(const FIO_COMMIT_JOURNAL& journal, const std::string& path,
                                                const std::string& root);

// Finishes the FIO_COMMIT_FOLDER commit whose journal a run that is not
// running left at `path` (or undoes it, when that run was undoing it),
// then removes the journal. The caller holds `root` exclusively. A journal
// not complete is removed: none of its steps ran. `what` says what was
// done ("finished" or "undone", with the count of files); "" when the
// journal, of a commit into another folder, lies in a folder others may
// write into (any of them may have moved it there, with what it stages):
// it is left alone, and so is what holds it. False, with the reason naming
// the journal and what to do, when it is damaged, names a path it may not,
// or a step cannot be done; the journal then stays.
// With `journal_folder` (a descriptor of the folder that holds the journal,
// as the caller judged it), the journal and every path through that folder
// are reached through it, whatever lies at its name by then. A journal
// others may write, or in a folder others may change (a staging folder its
// run opened to the group that shares `root`), speaks only for steps each
// of them could do anyway (not sticky, open to their write and search on
// the way), and the staging folder goes only as far as they could empty it
// anyway; else nothing is done, said. With `theirs` (the number of the run
// that made the folder judged, another user's, fio_temporary_folder_run:
// its run has ended), that user's journal there is decided as that user's
// run would, moving that user's files, and that run's lock files in `root`
// go too; an undo not noted yet takes writing the journal. A folder
// commit whose step this user may not do (a folder of the commit's that
// this user may not write into) is undone, and why it cannot be finished
// (whose folders, and a step that works) is said in `unfinished` where
// given, else at the end of `what`.
HOST_API bool fio_replay_commit_journal(const std::string& path, const std::string& root, FIO_COMMIT_KIND kind,
                                        std::string& what, std::string& error, int journal_folder = -1,
                                        long theirs = 0, std::string* unfinished = nullptr);
// Removes the lock files in `root` of the run `pid` of the user `owner`
// that no process holds: those of another member's run that ended before
// its commit began, once a repair removed its staging folder.
HOST_API void fio_remove_ended_run_locks(const std::string& root, uid_t owner, long pid);
// What a run says of the staging folder `stage` of a commit into `root`
// that is no longer at its name (another user who may rename in `root`
// may have moved it): with `judged`, one a repair judged, whose commit
// stays undecided (`commit`: 1 where it holds one, 0 where it holds none,
// -1 where that could not be seen); else the one this run made, from
// which nothing was put in place. Both paths are given as the message is
// to show them.
HOST_API std::string fio_moved_staging_refusal(const std::string& stage, const std::string& root, bool judged,
                                               int commit = 1);

// Whether the process `pid` has ended (none of that number runs).
HOST_API bool fio_process_ended(long pid);

// Whether a run that holds `folder` takes what a run left there at `path`
// (`what` names it: "a commit journal", "a staging folder"), which belongs
// to the user `owner` and carries the process number `pid`. A run acts
// only on what its own user's runs left (the process's effective user,
// root included), never on this process's own files in use, and only on
// what a run that has ended left: one that holds no lock file of its
// number in the folder (FIO_FOLDER_HOLD), or, on a file system without
// locks, a process that has ended. When it does not take it: for a commit
// (`commit`: a journal, or a folder holding one) that could concern this
// user's files, `error` refuses the run, naming it and what to do (another
// user's, outside a sticky folder or of root or of the folder's owner; one
// of this user's whose run may still be writing); otherwise `error` is
// empty and it is left alone.
HOST_API bool fio_take_leftover(const std::string& folder, const std::string& path, const std::string& what,
                                uid_t owner, long pid, bool commit, std::string& error);

// Repairs what runs that are not running left in `folder`, holding it
// exclusively meanwhile (when this process holds it already, there is
// nothing to repair): finishes (or undoes) each journal of the file layer
// there, together with the journals of the same commit in its other
// folders (which are held and repaired too), then removes every other
// temporary file of the file layer but this process's own. Adds one line
// per thing done to `done`. False, with the reason, when the folder is
// held by another run, or a journal cannot be replayed (nothing more is
// then removed; the reason names the journal and what to do).
HOST_API bool fio_repair_folder(const std::string& folder, std::vector<std::string>& done, std::string& error);

// The folder a run writes its outputs into, held for the run. `open`
// makes it (with the folders above it) when missing, holds it exclusively
// (FIO_FOLDER_HOLD: locked against every other run, repaired of what an
// ended run left there; fio_take_repairs tells what was done), and claims
// it against a second run of this process. The folders it made are
// removed again, as far as they are empty, unless the run keeps them:
// when the object ends, and when the process stops (an internal error,
// fio_guard_run's signals). The hold ends with the object.
class HOST_API FIO_RUN_FOLDER {
public:
    FIO_RUN_FOLDER() = default;
    ~FIO_RUN_FOLDER();
    FIO_RUN_FOLDER(const FIO_RUN_FOLDER&) = delete;
    FIO_RUN_FOLDER& operator=(const FIO_RUN_FOLDER&) = delete;

    // False, with the reason: "the folder <F> cannot be made (<why>)" for
    // the first folder that could not be made; "another run is writing its
    // outputs into <folder>"; a repair that failed; the folder removed or
    // replaced by another process each time it was made again (a run that
    // made it, lost it to this one and removed it: made again a few times).
    // A path that exists and is no folder is left to the writers (their
    // checks name it).
    bool open(const std::string& folder, std::string* error);
    // The full path of the folder ("" before open).
    const std::string& path() const { return m_path; }
    // Whether the folder is held with its lock (FIO_FOLDER_HOLD::locked).
    bool locked() const { return m_hold.locked(); }
    // The descriptor of the folder (FIO_FOLDER_HOLD::descriptor): what the
    // program reaches in it itself (fw_run's record and staging), it
    // reaches through this, with the *at calls.
    int descriptor() const { return m_hold.descriptor(); }
    // The run put its outputs in place: the folders it made stay.
    void keep();
    // Removes the folders the run made, deepest first, as far as they are
    // empty (not after keep). A folder is removed only while this run
    // holds its lock (its own run folder) or takes it without waiting: one
    // that another run holds stays, and so do the folders above it, and so
    // does a folder at that path that is not the one this run made.
    void remove_made();
    // The run is done with the folder: the folders it made go (unless it
    // kept them) and the hold ends, with the run's lock file there. Called
    // when the object ends too.
    void end();

private:
    using IDENTITY = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    enum OUTCOME { HELD, FAILED, GONE };
    static constexpr int k_attempts = 3;
    // Makes the missing folders and holds the run's folder: HELD (or a path
    // that is no folder, left to the writers), FAILED with the reason, or
    // GONE when the folder was removed or replaced before it was held.
    OUTCOME make_and_hold(std::string& reason);
    // Removes the folder `path` this run made (`made`) when it is empty,
    // still that folder, and no other run holds it; true when it is gone.
    struct MADE {
        std::string path;
        IDENTITY identity;
        std::shared_ptr<const fio_detail::OPEN_FOLDER> parent;  // the folder it was made in
    };
    bool remove_made_folder(const MADE& made) const;
    std::string m_path;
    std::vector<MADE> m_made;  // in the order made
    FIO_FOLDER_HOLD m_hold;
    IDENTITY m_claim{0, 0};  // the folder claimed
    bool m_claimed = false;
    bool m_kept = false;
};

// A folder for a run's private files inside `parent` (a folder the run
// holds), named `prefix` + "<pid>-XXXXXX" (mkdtemp), noted with the
// process's temporary files: a stop removes it with all it holds (no link
// followed). "" with `error` set when it cannot be made; once the process
// is stopping none is made (the caller waits for the end of the process).
HOST_API std::string fio_make_temporary_folder(const std::string& parent, const std::string& prefix, int& error);
// Removes such a folder with all it holds (no link followed), or only
// forgets it (`remove` false: a commit took it over).
HOST_API void fio_end_temporary_folder(const std::string& path, bool remove);
// A descriptor (the caller's to close) of the temporary folder this run
// made at `path`, the one it made whatever lies at its name now; -1 when
// there is none.
HOST_API int fio_temporary_folder_descriptor(const std::string& path);
// Whether the folder `name` of the folder open as `folder` is a temporary
// folder a run (process `pid`) made: as made, of mode 0700 (its user
// alone), or 0770 where that run opened it to the group that shares
// `folder` for its commit (fio_commit_folder), none may change it who may
// not change what `folder` holds anyway, and it holds that run's lock file (its user's, mode
// 0600), which only that user can take. This user's; or another user's
// that its run opened to a group this process carries, whose run has
// ended where this process holds `folder` and no lock file of that run's
// is locked there or in it (the system's list of locks). -1: it is none
// such (`opened_wider`: its mode is none a run gives it, or others may
// change it who may not change `folder` anyway); 0: the run that made it has ended; 1: that run holds it now.
// With `judged`, a descriptor of the folder judged (-1 for none), which the
// caller closes: fio_remove_folder_tree removes that one, whatever lies at
// its name by then. With `opened` (a descriptor, readable, of the folder the
// caller looked up at `name` and decides by), that folder is the one
// judged: the name is not looked up again. `unlocked`: it was looked into
// and holds no lock file of that run's, as every folder a run makes does.
HOST_API int fio_temporary_folder_run(int folder, const std::string& name, long pid, int* judged = nullptr,
                                      bool* opened_wider = nullptr, int opened = -1, bool* unlocked = nullptr);
// A descriptor (the caller's to close) of the temporary folder `name` of
// the folder open as `folder` that a run (process `pid`) made and that has
// ended, as fio_temporary_folder_run judges it, whichever group it was
// opened to (for root, who may change any): -1 when it is none such.
// `opened`: a descriptor of the folder at that name, judged in its place.
HOST_API int fio_ended_run_folder(int folder, const std::string& name, long pid, int opened = -1);
// A folder in the folder open as `folder_fd` (`shown` as messages name
// it), at any depth down to `depth` levels, that holds something and that
// a removal of the tree leaves: another user's that this user may not
// empty (may not write into, search or read), or any that not each who
// may write it or a folder above it could empty (fio_remove_folder_tree
// empties one only where each of them could), with its status in `found`:
// such as a folder another user put in a staging folder that others may
// change. "" when there is none.
HOST_API std::string fio_unemptiable_folder(int folder_fd, const std::string& shown, struct stat& found,
                                            int depth = 32);
// Whether `name` is one the file layer gives its temporary files
// (".<name>.~<pid>-<n>.tmp", ".old", ".journal" or ".lock"): no output of a
// run bears one.
HOST_API bool fio_is_temporary_name(const std::string& name);
// Removes the entry `name` of the folder open as `folder` (a descriptor of
// a folder the caller holds), a folder with all it holds, following no
// link. False, with the system's error, when it is still there. With
// `opened` (a descriptor of the folder that lay at the name), what that one
// holds is removed through it, and the name only while it leads there:
// false with ESTALE when another entry lies at the name by then, which
// stays.
HOST_API bool fio_remove_folder_tree(int folder, const std::string& name, int& error, int opened = -1);

// The system calls through which a replacing file reaches the disk, and
// the lock of a folder (FIO_FOLDER_HOLD, and a run's removal of a folder it
// made). The defaults are the system's own; tests put stand-ins in their
// place to see which calls are made, in which order, to make one of them
// fail, or to act in the instant before one.
struct FIO_DISK_CALLS {
    int (*fsync)(int fd) = nullptr;
    int (*rename)(int from_folder, const char* from, int to_folder, const char* to) = nullptr;
    int (*flock)(int fd, int operation) = nullptr;
};
// Installs `calls` (a null member: the system's own call) and answers the
// calls it replaces.
HOST_API FIO_DISK_CALLS fio_set_disk_calls(const FIO_DISK_CALLS& calls);

// Writes a binary file through FIO_REPLACING_FILE: `write` fills the stream
// and answers whether it did so completely. False, with the reason naming
// the target, when anything fails; the previous file is then intact.
HOST_API bool fio_write_file(const FIO_PATH& target, const std::function<bool(std::ostream&)>& write,
                             std::string* error);
