#pragma once
// File paths, the file system and reading files whole. Files are written
// through the output room (host/outputset: replacing files, a run's output
// set, its commit and the repair of what a killed run left).
#include "hostsim_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct stat;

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
    // Once the process is stopping (fio_guard_run) no folder is made: the
    // caller waits for the end of the process.
    static bool mkdir(const FIO_PATH& path);
    // The same, with the system's error in `error` when it fails (ENOTDIR
    // when a path on the way is no folder).
    static bool mkdir(const FIO_PATH& path, int* error);
    static std::FILE* fopen(const FIO_PATH& path, const char* mode);
};

// Whether other users may change what the folder of status `folder` holds
// ("a folder other users may write into"): group or others may write into
// it, or it belongs to another user than this process's (its owner may
// give it any entries, and change its mode), root's aside. What lies in
// such a folder may have been put or moved there by any of them: a run
// follows a link there, or writes into a pipe, only where the system would
// trust it (this user's own, root's, or the folder owner's), and takes
// only its own user's leftovers there.
HOST_API bool fio_others_may_write(const struct stat& folder);
// The user `uid` as messages name it: "nobody (uid 65534)", or "uid 65533"
// for a number no user has.
HOST_API std::string fio_user_named(uid_t uid);
// Whether the file of status `file` can only be this process's user's own
// doing: it is that user's, has one name and neither group nor others may
// write it. A journal, record or leftover that is not may have been written
// by another user, or given its name (a second name of it) by one.
HOST_API bool fio_only_own(const struct stat& file);
// Who a judgement of permissions is about: users (each with the groups the
// user database lists it in: its processes carry those, and may carry any
// other, as a process started before a change of the database, or given a
// group, does; but this process's user, whose groups are this process's),
// every process that carries one of `groups`, and, with `others`, every
// user. `anyone`: who cannot be told, so no judgement lets them.
struct HOST_API FIO_WRITERS {
    struct GROUPS {
        std::vector<gid_t> listed;
        bool exact = false;  // this process's user: no other group
    };
    std::map<uid_t, GROUPS> users;
    std::set<gid_t> groups;
    bool others = false;
    bool anyone = false;
    // Adds the user `user`, with the groups the database lists it in.
    void add_user(uid_t user);
    // Adds the user `user` as the owner of a thing of the group `group`
    // (a run's staging folder, opened to the group that shares its
    // output folder): as add_user, but a user the database does not know
    // (a user of a container) is taken to carry that group, as its run,
    // which opened the thing to that group, did.
    void add_owner(uid_t user, gid_t group);
    // Adds all of `other`.
    void add(const FIO_WRITERS& other);
    // Whether it names no one.
    bool none() const { return users.empty() && groups.empty() && !others && !anyone; }
};
// Who besides its owner may write the file or folder open as `fd` (of
// status `st`): by its mode and, where it has one, its access list as the
// kernel reads it (named users and groups under its mask). One whose
// access list cannot be read has `anyone`.
HOST_API FIO_WRITERS fio_writers_of(int fd, const struct stat& st);
// Whether each of `writers` has the permissions `need` (of 07: 04 read,
// 02 write, 01 search) on the folder or file open as `fd` (of status
// `st`), as the kernel reads its mode and access list for them, with every
// set of groups their processes may carry: a user the database does not
// list in a group is judged both as one of it and as one of the others.
// One whose access list cannot be read is closed to them; root may do all.
HOST_API bool fio_writers_may(const FIO_WRITERS& writers, int fd, const struct stat& st, mode_t need);
// The same for the user `user` alone.
HOST_API bool fio_user_may(uid_t user, int fd, const struct stat& st, mode_t need);
// Of `writers` (who may write a thing the folder open as `fd`, of status
// `st`, holds), those the folder lets reach it: all where it has an access
// list (or it cannot be read); else its group's members where it lets its
// group search it, the other groups and users where it lets its group or
// others search it, and everyone where it lets others search it.
HOST_API FIO_WRITERS fio_writers_through(const FIO_WRITERS& writers, int fd, const struct stat& st);
// Whether this process carries the group `group` (its effective group or
// one of its others).
HOST_API bool fio_carries_group(gid_t group);
// Whether the file or folder open as `fd` has an access list beyond its
// mode (true where that cannot be told).
HOST_API bool fio_has_access_list(int fd);
// Whether all who besides its owner may write the file open as `file` may
// as well rename and remove what the folder open as `folder` holds: the
// folder is not sticky and lets each of them in to write (fio_writers_may,
// 03). What they could write into the file they could then do to the
// folder's files themselves (a user's `chmod -R g+w` of a folder only the
// group shares). True for a file only its owner may write.
HOST_API bool fio_writers_may_anyway(int file, int folder);
// Whether the statuses `a` and `b` are of one object (file or folder):
// the same device and inode number, whatever names led to them.
HOST_API bool fio_same_object(const struct stat& a, const struct stat& b);
// The device and inode number of the status `st`: the object's identity
// as a key of sets and maps.
HOST_API std::pair<dev_t, ino_t> fio_object_key(const struct stat& st);
// The same for the objects open as the descriptors `a` and `b`; false
// when either cannot be looked at.
HOST_API bool fio_same_object(int a, int b);
// `text` (a name another user may have chosen) as a message shows it: its
// control characters written out ("\n", "\x1b"), those of UTF-8 too (C1
// controls, the line and paragraph separators and the bidirectional
// formatting marks, as "\u202e"), and any
// byte that is no part of a UTF-8 character ("\xff"), so that it can
// neither add a line to the message, nor reorder what it shows, nor
// command the terminal.
HOST_API std::string fio_shown(const std::string& text);
// The status of a file that the folder of status `folder` holds, with the
// write bits left out for those whom the folder does not let in (a folder
// of mode 0720 keeps its group from every file in it, whatever their modes).
HOST_API struct stat fio_writable_through(struct stat file, const struct stat& folder);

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
// Why the file `path` cannot be read as input, said with its path: as
// fio_input_refusal, or "<path>: no such file", or "<path>: cannot be read
// (<the system's reason>)" (it is opened, without waiting, to tell); "" for
// a regular file this process may open.
HOST_API std::string fio_unreadable_input(const std::string& path);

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

// Opens `path` to be read as a run reaches its outputs: walked folder by
// folder from the root (or a held folder on its way), a symbolic link on
// the way or at its end followed only where a run follows it (another
// user's in a folder other users may write into is not: host/README.md,
// "Who made it, and what a run does"). Answers the descriptor (`flags` as
// open's, O_CLOEXEC added), or -1 with `refusal` set to why a link is not
// followed ("<link>: is a symbolic link of another user's, <user>, in
// <folder>, ...; give the path it leads to instead (<path>)"), or with
// `refusal` empty and errno set. Tools that read what lies in an output
// folder (fw_run's manifests) read it so.
HOST_API int fio_open_by_link_rule(const std::string& path, int flags, std::string& refusal);

// Whether `target` is written in place rather than replaced: it exists and
// is neither a regular file nor a folder (a device, a pipe, a socket), or
// it is a file the process holds open for writing, named by its descriptor
// (/dev/fd/<n>), which is written through that descriptor. Such a target
// holds no previous contents to keep and is not read back.
HOST_API bool fio_is_written_in_place(const FIO_PATH& target);
// "<path>: cannot be written (<the system's reason for `error`>)", or
// without the parenthesis when `error` is 0: the reason a writer gives when
// its stream fails.
HOST_API std::string fio_write_failure(const std::string& path, int error);
