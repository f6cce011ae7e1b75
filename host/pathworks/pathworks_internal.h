#pragma once
// What the file layer's units share, here and in host/outputset: the parts
// of a full path, the system's text for an error, the run gate under which
// files and folders are made, and the way paths are walked: folder by
// folder through descriptors, from the folders this process holds.
// Not part of the host's interface.
#include "pathworks/pathworks.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fio_detail {

// The folder part of a full path ("/" for a file at the root).
std::string folder_of(const std::string& full);
// The last part of a path.
std::string name_of(const std::string& full);
// `folder` + "/" + `name` ("/name" at the root).
std::string joined(const std::string& folder, const std::string& name);
// The system's text for an errno value.
std::string errno_text(int error);
// The user `uid` in a message: "nobody (uid 65534)", or "uid 65534" for a
// number no user has.
std::string user_named(uid_t uid);

// The run gate: files and folders are made under its lock while no stop
// runs; a stop (host/outputset: stop_temporaries) closes it under the same
// lock, so it finds every file and folder made before it, and none is made
// after it.
struct RUN_GATE {
    std::mutex mutex;
    bool closed = false;  // the process is stopping: nothing new is made
};
RUN_GATE& run_gate();
// Whether the process is stopping (the gate is closed).
bool stopping();
// The gate's lock while no stop runs; once the process is stopping, the
// calling thread waits for its end.
std::unique_lock<std::mutex> while_running();

// ---------------------------------------------------------------- folders by descriptor

// An open folder; its descriptor closes with the last owner, so a folder
// in use stays open whichever thread lets it go first.
struct OPEN_FOLDER {
    int fd = -1;
    bool readable = false;  // opened for reading (not O_PATH): it can be locked, listed, flushed
    // Whether it stood, when opened, in a folder that only its own owner
    // may write into (not sticky, no group or other write): 1 yes, 0 no,
    // -1 not known (the folder that holds it now is looked at).
    int standing = -1;
    OPEN_FOLDER(int descriptor, bool for_reading, int stood = -1)
        : fd(descriptor), readable(for_reading), standing(stood)
    {
    }
    ~OPEN_FOLDER();
    OPEN_FOLDER(const OPEN_FOLDER&) = delete;
    OPEN_FOLDER& operator=(const OPEN_FOLDER&) = delete;
};
using FOLDER = std::shared_ptr<const OPEN_FOLDER>;
// Owns `fd` (null for -1), opened for reading or not (O_PATH).
FOLDER folder_from(int fd, bool readable = false);
// The same for a folder opened from the folder `parent` (what it stood in
// is noted: a folder renamed elsewhere since is judged where it was found).
FOLDER folder_in(int fd, const FOLDER& parent, bool readable = false);
// The same folder opened again (for reading), with what it stood in.
FOLDER folder_again(int fd, const FOLDER& first, bool readable);
// The root folder, opened once.
FOLDER root_folder();

// The folders this process holds (host/outputset), by every path they
// were taken by: a path that leads through one is walked from it, never
// by the folder's name again, so a held folder renamed, or its name given
// to another folder or a link, is still the folder reached.
void anchor(const std::string& full, const FOLDER& folder);
// Forgets `full` when it still stands for `folder`.
void unanchor(const std::string& full, const FOLDER& folder);
// The held folder taken by the path `full`; null when none is.
FOLDER anchored(const std::string& full);
// Whether a held folder lies on the way to `full` (or is `full`).
bool anchored_on_way(const std::string& full);

// Whether a run may follow the symbolic link, or write into the pipe,
// socket or device, of status `st` in the folder open as `folder_fd`, as
// the system guards them in shared folders: where others may not write
// into the folder; else where it is this user's own or root's, or the
// folder owner's where that folder stood, when the walk found it, in one
// that only its own owner may write into (not sticky, no group or other
// write), so that no other user could have put the folder there. Where
// the system lets anyone give another user's file a second name
// (fs.protected_hardlinks off), one with a second name is nobody's in
// particular, and not trusted there. In a folder others may write into,
// any of them may have put another user's there to lead a write elsewhere,
// or to be given what is written. (Whoever may rename this user's things
// there could move one of them onto an output's name: that is trusted as
// the system trusts it.)
bool trusted_entry(const struct stat& st, const FOLDER& folder);
// The refusal of such an entry that is not trusted: "<path>: is <kind> of
// another user's, <user>, in <folder>, a folder other users may write
// into: a run does not <use> it (...); <remedy>", and, in a folder of this
// user's own, the remedy of making it private.
std::string untrusted_entry_refusal(const std::string& path, const char* kind, const char* use, const struct stat& st,
                                    const FOLDER& folder_fd, const std::string& folder, const std::string& remedy);
// Why a run does not follow the symbolic link `link` (status `st`, holding
// `text`) in the folder `folder` (descriptor `folder_fd`): it is not
// trusted (trusted_entry). "" when it is followed.
std::string foreign_link(const std::string& link, const struct stat& st, const FOLDER& folder_fd,
                         const std::string& folder, const std::string& text);

// Whether the descriptor `fd` is one the process was given: open when it
// began (before its main ran), as a shell's redirections open them, or
// one it may hand on (not closed on exec), as one opened for it is. Those
// it opens for itself (the folders it holds, its lock files, its wake-up
// pipe) are closed on exec, and none.
bool given_descriptor(int fd);

// A full path walked folder by folder: each folder opened from the one
// above it without following a link (openat, O_NOFOLLOW), starting at the
// deepest held folder on its way (or at the root). A link on the way is
// read and followed from the folder that holds it, only where the link
// rule allows it (foreign_link), and only with `links`; a link of the
// process file system to one of the process's descriptors that names no
// path (a pipe's, a socket's), or, as the last part, to a pipe, socket or
// device, or to a regular file that the process holds open for writing as
// that descriptor (`own_fd`), ends the walk there (`proc_object`). The checks look at what was opened, never at a name again.
struct WALK {
    FOLDER folder;            // the folder that holds the last part
    std::string folder_path;  // that folder's path, as walked (links read)
    std::string name;         // the last part; "." when the path is that folder itself (a held folder, the root)
    bool exists = false;      // the last part is there; `st` its status (of what a link it ends in names)
    struct stat st {};
    bool proc_object = false;  // the last part is a link of the process file system to a descriptor's object
    int own_fd = -1;           // that object is a regular file the process holds open for writing as this descriptor
    // The path named an entry of the process's own descriptor folder as
    // its last part (/dev/fd/<n>, /proc/self/fd/<n>): its number, whether
    // or not that descriptor is open, and whatever the walk followed after.
    int descriptor = -1;
    std::string link_text;     // what the link the path ends in holds, when it ends in one that was followed
    // The walk stopped: a link the rule refuses (`refusal` says why), or a
    // system error (`error`): ENOENT for a folder on the way that is not
    // there (`missing` holds it and the parts after it), ENOTDIR for a file
    // on the way (`name`; `missing` holds the parts after it), ELOOP for a
    // link where none is followed or too many.
    std::string refusal;
    int error = 0;
    std::vector<std::string> missing;
    bool ok() const { return refusal.empty() && error == 0; }
    // The path of the last part, as walked.
    std::string path() const { return name == "." ? folder_path : joined(folder_path, name); }
};
// `follow_last`: a link in the last part is followed too (by the rule).
// `into_last`: the last part is a folder walked into like the others (the
// walk ends in it: `name` "."), so that no instant lies between its look
// and its opening.
WALK walk(const std::string& full, bool follow_last, bool links = true, bool into_last = false);

// Makes the folders `w.missing` below `w.folder` (a walk that ended in a
// folder that is not there), one by one, under the run gate; false, with
// the system's error, when one cannot be made (EEXIST of a file). On
// success `w` names the last folder made, as a walk of the folder would.
bool make_missing(WALK& w, int* error);

}  // namespace fio_detail
