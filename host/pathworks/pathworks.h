#pragma once
// File paths and the file system.
#include "hostsim_api.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// A file path. Relative paths are taken against the working directory when
// made full; full paths are absolute and lexically normalised.
class HOST_API FIO_PATH {
public:
    FIO_PATH() = default;
    FIO_PATH(const std::string& path);  // NOLINT: implicit from text, as hosts pass texts
    FIO_PATH(const char* path);         // NOLINT
    FIO_PATH(const std::string& directory, const std::string& name);

    const std::string& text() const { return m_path; }
    bool empty() const { return m_path.empty(); }

    // The absolute, normalised path; for an empty path the working directory.
    std::string fullpath() const;
    // The absolute directory of the path, ending in '/'.
    std::string full_directory() const;
    // The last component ("c.txt" of "a/b/c.txt").
    std::string filename() const;
    // The extension of the last component without the dot, "" when none.
    std::string get_extension() const;
    // The path without the extension of its last component.
    FIO_PATH no_extension() const;
    // The path with the extension of its last component replaced by `ext`
    // (added when there is none).
    FIO_PATH extension(const std::string& ext) const;
    // The same with a two-word extension "first.second".
    FIO_PATH extension(const std::string& first, const std::string& second) const;
    // The file name without directory and extension ("c" of "a/b/c.txt").
    std::string base_name() const;
    // Replaces the base name, keeping directory and extension. The name is
    // taken as one component: later extension operations replace what
    // follows it, never a dotted part of it, and base_name answers it as
    // given (also when it holds a '/', which callers that take it from
    // outside refuse).
    void set_base_name(const std::string& name);
    // Replaces the file name (base name and extension), keeping the
    // directory.
    void set_filename(const std::string& name);

    // Paths are equal when their full paths are.
    bool operator==(const FIO_PATH& other) const;
    bool operator!=(const FIO_PATH& other) const { return !(*this == other); }

private:
    // The start of the file name in m_path.
    std::size_t name_start() const;
    // The extension's dot, npos when there is none.
    std::size_t extension_dot() const;

    std::string m_path;
    // Where a base name set by set_base_name lies in m_path; npos when the
    // base name is read from the text.
    std::size_t m_stem_begin = std::string::npos;
    std::size_t m_stem_end = std::string::npos;
};

// The full (absolute, normalised) form of a path; stands for the
// universal-naming form that hosts on other systems use.
HOST_API std::string fio_get_unc_full_path(const std::string& path);

class HOST_API FIO_FILE_SYSTEM {
public:
    // True only for an existing regular file (a directory is not a file).
    static bool exists(const FIO_PATH& path);
    static bool is_directory(const FIO_PATH& path);
    // Creates the directory and its parents; true also when it exists.
    static bool mkdir(const FIO_PATH& path);
    static std::FILE* fopen(const FIO_PATH& path, const char* mode);
};

// "<path>: is a folder, not a file" when the path names a folder, else "".
// Loaders check it before they open a file, so a folder given where a file
// is expected is refused by name instead of read as an empty file.
HOST_API std::string fio_folder_refusal(const std::string& path);
// The same for a file to be read: "<path>: is a folder, not a file", or
// "<path>: is not a regular file" for a pipe, socket or device (opening a
// pipe would wait for a writer, reading a device may never end); "" for a
// regular file or a path that names nothing (its open then fails).
// Readers that stream a file check it before they open it.
HOST_API std::string fio_input_refusal(const std::string& path);

// Opens a file to be read whole: only a regular file of at most
// `max_bytes` bytes. The kind and size are those of the opened descriptor
// (fstat), so the file checked is the file read; a pipe or device is
// refused without waiting for a writer or reading a byte. Answers the
// stream (the caller closes it) and the file's size; or null with
// `refusal` set to "<path>: is a folder, not a file", "<path>: is not a
// regular file" or "<path>: holds N bytes, more than the M read at most";
// or null with `refusal` empty when the file cannot be opened (errno tells
// why). A reader still stops at `max_bytes` should the file grow.
HOST_API std::FILE* fio_open_input_file(const std::string& path, std::uint64_t max_bytes, std::uint64_t& size,
                                        std::string& refusal);
// Reads such a file whole into `bytes`. False when it cannot be read
// whole: with `reason` naming the path (a refusal above, "<path>: cannot
// read: <why>", or "<path>: grew past the M bytes read at most"), or with
// `reason` empty when it cannot be opened (errno tells why).
HOST_API bool fio_read_input_file(const std::string& path, std::uint64_t max_bytes, std::string& bytes,
                                  std::string& reason);

class FIO_OUTPUT_SET;

// Whether a run can write `target`, checked before the run does any work:
// false, with `reason` naming the target, when it is a folder, a symbolic
// link that names no file, the process's standard output or standard error
// (where a run's report goes; the null device excepted), a pipe that no
// process reads (writing would wait for a reader for ever), or a file
// whose folder cannot take a new file (a temporary file is made there and
// removed again). A device or a pipe with a reader passes: it is written
// in place (a pipe's writer end is then held by the active output set,
// until the set ends).
HOST_API bool fio_check_output_target(const FIO_PATH& target, std::string* reason);

// A file written so that a failed write never destroys what was there: the
// bytes go to a new temporary file in the target's folder, and `commit`
// renames it over the target once the caller has flushed and closed its
// stream without error. A temporary file that is not committed is removed.
// The new file keeps the permission bits of the file it replaces; a
// symbolic link is followed, so the file it names is replaced and the link
// stays. A link that names no file is refused (replacing it would put a
// plain file in place of the link).
//
// The replacement is durable: `commit` flushes the new file's bytes to the
// disk before the rename and the folder's entry after it, so that after a
// power cut or a system crash the target holds the previous file or the
// whole new one, never an empty or short file.
//
// A target that exists and is not a regular file (a device such as
// /dev/full, a pipe) cannot be replaced by a rename and holds no previous
// file to keep: it is written in place, and `commit` only confirms. A pipe
// that no process reads is refused when it is opened rather than waited
// on; for one with a reader, the file keeps a writer's end open until it
// is committed or discarded, so the caller's own open does not wait. A
// folder is never a target.
//
// While an output set (FIO_OUTPUT_SET) is active on the calling thread,
// `open` claims the target in the set, refusing a target that the run
// already writes or that is the process's standard output or error (the
// run's report goes there; the null device excepted), and `commit` hands
// the written file to the set, which puts it in place with the run's other
// outputs.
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
    // the new file but the rename may not survive a crash.
    bool commit(std::string* error);
    // Removes the temporary file (the destructor does it too).
    void discard();

private:
    void release_pipe();

    std::string m_target;      // full path as given
    std::string m_final;       // the file to replace (a link resolved)
    std::string m_write_path;  // the temporary file, or the target in place
    FIO_OUTPUT_SET* m_set = nullptr;  // the set that claimed the target
    int m_pipe_fd = -1;               // a writer's end of a pipe target, held while writing
    bool m_in_place = false;
    bool m_created = false;
    bool m_committed = false;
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
// back.
//
// Sets nest: a set made while another is active on the thread hands its
// files to the enclosing set on commit. A set must end on the thread that
// made it, and the sets of a thread end in the reverse order of their
// making. A process that stops on an internal error removes the temporary
// files of every set and writer first.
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
    // commit; "" when the set holds nothing for it.
    std::string pending_path(const FIO_PATH& target) const;

    // Puts every held file in place (an enclosing set takes them over
    // instead), each as durably as FIO_REPLACING_FILE puts a single file:
    // its bytes reach the disk before its rename, and each folder's entries
    // after all renames. When one cannot be put in place, the targets
    // already replaced get their previous files back, every temporary file
    // is removed, and the answer is false with the reason naming the
    // target. When only a folder cannot be flushed, every target already
    // holds its new file, and the answer is false with that reason. A set
    // commits once.
    bool commit(std::string* error);
    // Removes every held temporary file now; the targets stay as they were.
    void discard();

private:
    friend class FIO_REPLACING_FILE;
    struct ENTRY {
        std::string target;  // full path as given
        std::string final;   // the file replaced (a link resolved)
        std::string temp;    // the written file, "" until handed over
    };
    // Whether this set or an enclosing one holds the target (by its path or
    // by the file it names).
    bool claims(const std::string& target, const std::string& final) const;
    // Claims a target for a writer.
    void claim(const std::string& target, const std::string& final);
    // Takes over the written temporary file of a claimed target.
    void adopt(const std::string& target, const std::string& final, const std::string& temp);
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
    bool holds_pipe(const std::string& target) const;
    void release_pipes();

    std::vector<ENTRY> m_entries;
    std::vector<std::pair<std::string, int>> m_pipes;  // target, descriptor
    std::string m_main;
    std::string m_beside;  // the main output's folder; "" for the working directory
    FIO_OUTPUT_SET* m_outer;
    bool m_ended = false;
};

// The system calls through which a replacing file reaches the disk. The
// defaults are the system's own; tests put stand-ins in their place to see
// which calls are made, in which order, or to make one of them fail.
struct FIO_DISK_CALLS {
    int (*fsync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
// Installs `calls` (a null member: the system's own call) and answers the
// calls it replaces.
HOST_API FIO_DISK_CALLS fio_set_disk_calls(const FIO_DISK_CALLS& calls);

// Whether `target` is written in place rather than replaced: it exists and
// is neither a regular file nor a folder (a device, a pipe, a socket). Such
// a file holds no previous contents to keep and is not read back.
HOST_API bool fio_is_written_in_place(const FIO_PATH& target);
// "<path>: cannot be written (<the system's reason for `error`>)", or
// without the parenthesis when `error` is 0: the reason a writer gives when
// its stream fails.
HOST_API std::string fio_write_failure(const std::string& path, int error);

// Writes a binary file through FIO_REPLACING_FILE: `write` fills the stream
// and answers whether it did so completely. False, with the reason naming
// the target, when anything fails; the previous file is then intact.
HOST_API bool fio_write_file(const FIO_PATH& target, const std::function<bool(std::ostream&)>& write,
                             std::string* error);
