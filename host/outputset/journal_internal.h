#pragma once
// Commits that a process which dies part way leaves repairable: the
// journal of a commit's steps, the steps run forward or undone, and the
// repair of a folder by the next run that holds it.
//
// A journal is text, one step a line, fields apart by tabs (the format is
// in pathworks.h, FIO_COMMIT_JOURNAL). It is written whole under a
// temporary name, flushed and renamed into place, so a journal without its
// header or its "end" line was never written by a commit that began: no
// step had run.
//
// Whoever repairs a folder holds it, and nobody writes a journal or a
// temporary file into a folder without holding it and a lock of its own
// there: a journal of this user's whose process holds no lock file there
// is a commit that is not running, whatever process number it carries, and
// so is every other temporary file it left. Every file is reached through
// the folders the process holds, by descriptor. The journals of a
// commit over several folders are decided together: undone when any of
// them was being undone, finished when all are there or any step had run,
// else (a journal of the commit never written) dropped with the commit's
// temporary files, since no step had run.
//
// Not part of the host's interface. The units: journal_text.cpp writes a
// journal, journal_read.cpp reads one and checks what it may touch,
// commit_steps.cpp runs a commit's steps forward or undoes them
// (commit_state.cpp tells from the disk how far they got),
// journal_replay.cpp finishes, undoes or drops the commit a journal left,
// leftovers.cpp judges whose a leftover is and what to do about it, and
// folder_repair.cpp repairs a folder.
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fio_journal {

using namespace fio_detail;

inline constexpr char k_header[] = "# fenwyx commit journal ";
inline constexpr const char* k_words[] = {"place", "aside", "mkdir", "rmdir", "unlink", "rmtree"};

using RENAME = int (*)(int from_folder, const char* from, int to_folder, const char* to);

// ---------------------------------------------------------------- where the files are (commit_steps.cpp)

// Whether anything lies at `spot`.
bool present(const SPOT& spot);
// The modification time of what is at `spot`, none when nothing is.
std::optional<struct timespec> modified(const SPOT& spot);
// Whether two times are the same, to the nanosecond.
bool same_time(const struct timespec& a, const struct timespec& b);

// The folder at the full path `path`: the one the process holds by it, else
// walked to by the link rule; null when it cannot be reached.
FOLDER folder_named(const std::string& path);

// ---------------------------------------------------------------- writing a journal (journal_text.cpp)

// The first line of a journal of the format `version` and of `kind`.
std::string header_line(int version, FIO_COMMIT_KIND kind);
// The whole text of `journal`.
std::string journal_text(const FIO_COMMIT_JOURNAL& journal);

// A journal open for appending: the descriptor it was written or read
// through, never its name again (another user who may rename files in its
// folder could have put a pipe at the name meanwhile).
struct JOURNAL_FD {
    int fd = -1;
    explicit JOURNAL_FD(int descriptor) : fd(descriptor) {}
    ~JOURNAL_FD()
    {
        if (fd >= 0) ::close(fd);
    }
    JOURNAL_FD(const JOURNAL_FD&) = delete;
    JOURNAL_FD& operator=(const JOURNAL_FD&) = delete;
};
using JOURNAL_HANDLE = std::shared_ptr<JOURNAL_FD>;

// Appends `text` to the journal open as `journal` (at its end) and flushes
// it to the disk; 0, or the error.
int append_durably(const JOURNAL_HANDLE& journal, const std::string& text);
// Puts `text` at `path` whole or not at all: written to `part` (open as
// `fd`, in the same folder; the caller keeps it, the journal's descriptor
// from then on), flushed, renamed to `path`, and the folder flushed; 0, or
// the error (`part` is then left to the caller).
int place_whole(int fd, const SPOT& part, const SPOT& path, const std::string& text);
// An id for a commit that no other commit shares.
std::string new_commit_id();

// ---------------------------------------------------------------- a commit's steps (commit_steps.cpp, commit_state.cpp)

// The folders a commit has opened on the way to its paths: a folder's
// commit each folder below its root from the one above it without
// following a link, from the root's descriptor (the commit's root is a
// folder the process holds); a commit of files the folders it holds.
struct WALKED {
    std::map<std::string, FOLDER> folders;  // folder relative to the root ("" the root), or full path
    int refused = 0;                        // why the last folder not opened was not (ELOOP: a link)
    // The first error a folder's commit met opening a folder that is no
    // link, file or missing one (no permission, too many open files, a
    // disk error): what lies below it is not known to be missing. 0: none.
    int unknown = 0;
    // While `passing`, the folders opened are noted in `passed`, to be let
    // go once the step that opened them is done.
    bool passing = false;
    std::vector<std::string> passed;
};

// The steps of one commit, run forward or undone. Paths of a folder commit
// are relative to `root`; those of a commit of files are full. at() gives
// a step's path as messages name it; the calls reach it through the
// folders the process holds (spot), and a folder commit's paths through
// folders opened without following a link, so a folder renamed or put in
// place as a link while the commit runs does not lead it elsewhere.
struct RUN {
    FIO_COMMIT_KIND kind;
    std::string root;
    const std::vector<FIO_COMMIT_STEP>& steps;
    RENAME rename;
    std::shared_ptr<WALKED> walked = std::make_shared<WALKED>();
    // The repair of a commit that a run which ended left: what lies at the
    // commit's names may have been put there since (see remove).
    bool repairing = false;
    // The folder a repair judged (the staging folder that holds the
    // journal), reached by its path alone: found under another name,
    // another user moved it there, and it is no folder of that name.
    FOLDER judged = nullptr;
    // Whose commit it is (the journal's user): its new files are that
    // user's. Another user's commit that a repair decides moves a file of
    // user's commit that a repair decides moves a file of another user's
    // another user's than this one only where it is the very file the
    // journal noted (noted_there).
    uid_t owner = ::geteuid();
    // When the journal a repair decides by was made (none: not known).
    std::optional<struct timespec> journal_born = std::nullopt;

    std::string at(const std::string& path) const
    {
        return kind == FIO_COMMIT_FOLDER && !path.empty() ? joined(root, path) : path;
    }
    // Where the calls find a path at() gave: a spot without a folder when
    // a folder on its way is a link, no folder, or missing.
    SPOT spot(const std::string& full) const;
    // The folder `relative` to the root, opened without following a link
    // on the way (null when one is a link or missing; a missing one is not
    // remembered, a step may make it).
    FOLDER folder(const std::string& relative) const;
    // present, is_folder and same_file of paths at() gave.
    bool has(const std::string& full) const { return present(spot(full)); }
    // Whether the file of status `st` at the path `full` (at() gave it) is
    // the one the journal noted by the inode number `inode` (0: none was
    // noted): that number, on the device of the folder it lies in, looked
    // at through that folder's descriptor, and made before the journal
    // (a file made at that name since may have been given the number of
    // one removed). Where the file system tells no such time, only one of
    // this user's is taken by its number.
    bool noted_there(const std::string& full, const struct stat& st, std::uint64_t inode) const;
    // Whether the file at the new file's temporary name of the PLACE step
    // `s` (status `st`) may be the commit's own: its user's, with one name
    // (no other user made a second name of it there), and the file noted
    // (whose inode number it has) or, in a copy of the folder (whose files
    // have other numbers), one nobody else may have written (of another
    // user's commit: the file noted alone).
    bool own_new_file(const FIO_COMMIT_STEP& s, const struct stat& st) const;
    // Whether the target of the PLACE step `s` holds the file the commit
    // placed there, as the journal noted it (its inode number, or its time).
    bool placed(const FIO_COMMIT_STEP& s) const;
    // Whether the new file of the PLACE step `s` still waits at its
    // temporary name: the step is not done. A file there that may not be
    // the commit's (another user's, or a second name of one of this
    // user's, made there once the step had moved the new file away, in a
    // folder others may write into) waits only when the target does not
    // hold the file the commit placed (and then the repair refuses to move
    // it: moved_untrusted).
    bool waiting(const FIO_COMMIT_STEP& s) const;
    bool has_folder(const std::string& full) const;
    bool same(const std::string& a, const std::string& b) const;
    // A rename through a folder that is a link now (or no folder) fails as
    // such (ELOOP, ENOTDIR), not as a path that names nothing.
    int move(const std::string& from, const std::string& to) const;
    // The inode number a commit of files noted for the file at `full` (its
    // new file, at its temporary name or once in place; the previous file
    // at its second name); 0 when none was noted.
    std::uint64_t noted_inode(const std::string& full) const;
    // Whether the previous file of the PLACE step `s` is at its second name:
    // the file the journal noted, when it noted one.
    bool keeps_previous(const FIO_COMMIT_STEP& s) const;
    // Removes the file (or, with `flags` AT_REMOVEDIR, the empty folder) at a
    // path at() gave. A repair of a commit of files removes only the files
    // the commit noted (by device and inode, noted_there: another user's
    // too, such as the previous file of another member's output the
    // commit replaced), and, of a journal that noted none, no file of
    // another user's (but a second name of one: a previous file kept,
    // whose target still names it): another user may have given a file of
    // theirs, or one of this user's, a name the commit's file has left.
    void remove(const std::string& full, int flags = 0) const;
    int make_folder(const std::string& full) const;
    // The first rename that failed (its index and error), npos when all
    // are done. A step already done (by a process that died) is skipped:
    // a PLACE is done once its file has left, an ASIDE once its file is at
    // its new name.
    std::size_t forward(int& error) const;
    // Whether the file at an ASIDE step's `from` is the one its caller
    // judged, reached through the folder it judged it in (or none was
    // noted, or nothing is there).
    bool judged_there(const FIO_COMMIT_STEP& s) const;
    // Whether the folder an ASIDE step's file is put back into, at `from`,
    // is the one it was noted in (`judged_folder`; or none was noted, or it
    // is no repair, or no other user may rename on the way: a copy).
    bool back_in_its_folder(const FIO_COMMIT_STEP& s) const;
    // Whether no other user may rename what the folders from the root
    // down to the one that holds `relative` (a folder commit's path) hold.
    bool only_this_user_renames(const std::string& relative) const;
    // Whether each of `writers` could do every step of a folder's commit
    // anyway: the folder each changes (the one holding the file it sets
    // aside or places, or the folder it makes or removes; the nearest that
    // is there, for one the commit makes) is no sticky one, each of them
    // may write and search it and search every folder from the root down
    // to it, as opened for the steps. False, with the first step that is
    // not so in `failed`, and its folder (relative) in `folder`.
    bool anyway(const FIO_WRITERS& writers, std::size_t& failed, std::string& folder) const;
    // The number of steps done, as the disk tells while nothing was undone
    // yet: the steps run in order, so those done are the first ones.
    std::size_t done_steps() const;
    // Undoes the first `done` steps, last first, but those in `undone`
    // (undone before); `mark(i)` notes each once undone. Every undo is
    // safe to repeat, so a process that dies between an undo and its note
    // leaves nothing the next undo would harm: a PLACE done puts its
    // previous file back (or removes the new file when there was none), an
    // ASIDE moves its file back, a MAKE_FOLDER removes its folder. Answers
    // the steps that could not be undone.
    std::vector<std::size_t> undo(std::size_t done, const std::set<std::size_t>& undone,
                                  const std::function<void(std::size_t)>& mark) const;
    // Whether a step after `aside` (an ASIDE of `path`) placed its new file
    // at `path`, as far as the steps done go.
    bool placed_at(const std::string& path, std::size_t aside, std::size_t undo_done) const;
    // Whether the file a step set aside from `path` (a folder's commit) is
    // back in its place: the undo of that step ran.
    bool put_back(const std::string& path) const;
    // The files changed after `since` (the journal's last change, made by
    // the run that wrote it or by a repair): in `pending` those at steps
    // not done, which finishing the commit would replace; in `done` the
    // new files of steps done, which undoing it would replace. A file at a
    // step not done is changed when its status changed later (written,
    // renamed there or made anew, whatever modification time it was given:
    // the commit touched it last before its journal); a new file in place
    // when its modification time is later (the commit's own rename changed
    // its status) or is not the new file's (noted in the journal: a file
    // put there that kept an older time), and only while an undo would
    // still replace it. A commit being undone had done its first
    // `undo_done` steps (the journal says so); the others are not done,
    // whatever the disk tells (its undo may have removed their files).
    void changed_since(const struct timespec& since, std::vector<std::string>& pending, std::vector<std::string>& done,
                       std::size_t undo_done) const;
    // Removes what the steps from `done` on had ready, once the commit is
    // undone: the new files of a commit of files and the second names of
    // the files they were to replace (a folder's commit removes its
    // staging instead).
    void clear_from(std::size_t done) const;
    // Whether any step had run: a PLACE whose file has left.
    bool begun() const;
    // Drops a commit none of whose steps ran: its new files and the
    // second names of the previous ones go, every target stays.
    void drop() const;
    // Flushes the entries of every folder that a rename or a new folder
    // changed for good: where a file was placed, where one was set aside
    // from (a file that goes), where a folder was made (the folders the
    // files leave, a staging folder, go anyway); the first that cannot be
    // flushed is noted in `result`.
    void sync_folders(FIO_COMMIT_RESULT& result) const;
    void removals() const;
    void trees() const;
    std::size_t placed() const;
};

// ---------------------------------------------------------------- reading a journal (journal_read.cpp)

// A file at a journal's name, as a repair read it.
struct JOURNAL_BYTES {
    JOURNAL_HANDLE file;   // open (for appending too, where it is this user's)
    struct stat st {};     // the status of what was opened
    std::string text;      // its bytes, as far as they were read
    bool whole = true;     // all of them (false: it holds more than its kind is read to)
};

// Reads the file at `at` as a repair takes a journal: looked at without
// following a link, opened without waiting, the status of what was opened
// taken before a byte is read, and read as far as its kind allows: a file
// of this user's with one name that nobody else may write whole (at most
// k_fio_journal_bytes), another of this user's up to
// k_untrusted_journal_bytes, another user's only as far as a journal's
// first words (what another user leaves costs a repair little more than
// listing it), but as far as one of this user's that others may write
// where the caller takes it (`theirs`: the journal of a run of that
// user's that has ended). With `team` (the journal of a staging folder
// judged as its run made it, where all who may change it could change the
// output folder anyway), read as far as one of this user's with one name,
// and opened for appending where this user may write it. False, with the
// reason naming it and the system's error in `code` (0 when it is no
// regular file, or too large).
bool read_journal_file(const SPOT& at, JOURNAL_BYTES& out, std::string& error, int& code, bool theirs = false,
                       bool team = false);
// Whether the file at `at` begins as a journal does (or is one cut short,
// an empty one included), or cannot be read to tell.
bool begins_as_journal(const SPOT& at);

// One journal of a commit of files, read and allowed.
struct PART {
    std::string folder;
    FOLDER folder_fd;
    std::string path;
    long pid = 0;
    JOURNAL_HANDLE file;  // as read: a repair appends its undo through it
    FIO_COMMIT_JOURNAL journal;
    std::vector<FIO_COMMIT_STEP> steps;  // full paths
    struct timespec since {};            // the journal's last change
    // When the journal was made (none where the file system does not
    // tell): every file a commit notes is older (noted_there).
    std::optional<struct timespec> born;
    uid_t owner = 0;  // whose the journal is: the commit's files are that user's
    // It belongs to another user and is not decided here (the reason says
    // so and what to do).
    bool foreign = false;
    // The commit its second line names, however damaged the rest.
    std::string commit_named;
    // This user's file, but one others may write (a write bit for group or
    // others, which no journal is made with): none of this user's runs'
    // journals. What it names is read all the same, its files to be kept.
    bool others_may_write = false;
    // A journal of this user's run, but of a commit into another folder (or
    // older than this folder): left alone, with the files it names.
    bool moved = false;
    // Others may write it, but only where they may change its folder's
    // files anyway: it speaks for its own folder alone.
    bool shared = false;
    // Such a journal that names other folders (the first of them, `reaches`,
    // a full path): left alone, with the files it names.
    bool reaches_out = false;
    std::string reaches;
    // A whole journal of this user's run, nobody else may write it, but it
    // has a second name (a copy made with hard links, or a link another
    // user made where the system lets anyone link): its commit is not
    // decided from it, and nothing of it goes.
    bool second_name = false;
    // Its bytes begin as a journal's (or are a journal's cut short, none
    // at all included): a file that only bears such a name is no journal.
    bool ours = true;
    int read_error = 0;  // the system's error when it could not be read
    // None of this user's runs' journals as it is: left alone.
    bool untrusted() const { return others_may_write || moved || second_name || reaches_out; }
    SPOT spot() const { return SPOT{folder_fd, name_of(path), path}; }
};

// Whether `journal` (last written at `written`) was written in another
// folder than `fd` and may have been moved here by another user to have
// this user's repair do what that user could not: `fd` is a sticky folder
// others may write into (where they may add names, but not rename or
// remove this user's files), and it is not the folder the journal notes,
// or it was made after the journal was written (a removed folder's inode
// number, given again). (Anywhere else, whoever could have moved it there
// could as well rename this user's files there themselves: another
// folder's journal is a copy of that folder's, decided as such.)
bool moved_in(const FIO_COMMIT_JOURNAL& journal, const FOLDER& fd, const struct timespec& written);
// Reads the journal `name` of `folder` (opened as `fd`; a file layer's
// name, whose pid is `pid`) and checks what it may touch: false, with the
// reason.
bool read_part(const std::string& folder, const FOLDER& fd, const std::string& name, long pid, PART& part,
               std::string& error);
// Whether `name` (in `folder`, opened as `fd`) is a journal of the file
// layer's, and its pid: by its name, or (a journal of the earlier form) by
// its name of that form and its first line.
bool journal_name(const std::string& folder, const FOLDER& fd, const std::string& name, long& pid);
// fio_commit_journal_refusal, with `on_disk` telling whether the refusal
// is of what lies on a path's way now (a link or a file where the journal
// passes through a folder) rather than of the journal's text.
std::string journal_refusal(const FIO_COMMIT_JOURNAL& journal, const std::string& path, const std::string& root,
                            bool& on_disk);

// ---------------------------------------------------------------- whose files, and what to do (leftovers.cpp)

// Whether the runs of the user `owner` can replace or remove this user's
// files in a folder of status `folder` (write permission aside): in a
// sticky folder only a file's owner, the folder's owner and root can.
bool reaches_this_user(uid_t owner, const struct stat& folder);
// Whether this user can remove an entry of `folder` that belongs to
// `owner`, and make and rename files there.
bool changeable(const FOLDER& folder, uid_t owner);
// What to do when this user cannot change `folder` or read what lies there.
std::string permissions_remedy(const std::string& folder);
// What lies at a journal's name that is no regular file (status `st`): "a
// symbolic link", "a folder", "a FIFO", "a socket" or "a device".
const char* entry_kind(const struct stat& st);
// What to do about an entry of this user's at a journal's name in
// `folder`, at `path` (status `st`), that is neither a regular file nor a
// link: none a commit makes, it is removed the way its kind is (a folder
// with what it holds, once checked, or moved out of the folder).
std::string clearing_remedy(const std::string& path, const struct stat& st, const std::string& folder);
// What to do with a journal of this user's that cannot be replayed: once
// its files are as wanted, it is removed; where this user cannot remove
// it, the folder's permissions come first.
std::string remedy(const SPOT& journal);
// Why a run leaves alone what lies at `at`, which belongs to the user
// `owner`, and what to do: that user's next run into `folder` (opened as
// `folder_fd`) repairs it, or it is removed once the files are as wanted
// (by this user, or else by its owner or the folder's). With `live`, the
// number of that user's run whose lock file is there and whose process
// runs: it may still be writing, and is waited for (another user's lock
// cannot be tried). `because` says why it is left alone, where that is
// not that a run acts only on what its own user's runs left. With `pid`,
// a folder at `at` is judged as a temporary folder of that run's
// (temporary_folder_state): one that user's runs leave alone is said so.
std::string of_another_user(const SPOT& at, const std::string& what, uid_t owner, const std::string& folder,
                            const FOLDER& folder_fd, long live = 0, const std::string& because = {},
                            long pid = 0);
// The first file of `steps` (full paths, reached as `run` reaches them)
// that is there and belongs to another user than this one, but the file an
// ASIDE step noted (`judged`, in the folder `judged_folder`): a repair
// replaces or removes no other such file. "" when there is none.
std::string file_of_another_user(const RUN& run, const std::vector<FIO_COMMIT_STEP>& steps);
// The first file a repair of a commit of files would move that may not be
// the commit's, the way it goes (`undo`, the first `done` steps done): the
// new file of a step still to be done, which finishing moves over its
// target, or the previous file of a step done, which undoing puts back.
// Another user's file there that is not the very file the journal noted
// (noted_there) is named as such; one of the commit's user's that may not
// be the commit's (a second name of a file, one others may write) is
// named as no file of the commit. Another user's file that the repair only
// leaves (at a temporary name the commit's file has left, at a second name
// that goes, at a target kept as changed) stops nothing: a co-user who may
// make files there could otherwise stop the repair. "" when none.
// `journal`: the journal's path, as messages name it; `remedy` says what
// to do where the cause is plain (else ""): files of
// another user's put at the commit's names after its journal (that user
// removes them), or a journal whose user the files made before it do not
// belong to, where `copy` (the run's lock files there are another user's
// than the journal's): a copy another user put at its name, which that
// user removes.
std::string moved_untrusted(const RUN& run, bool undo, std::size_t done, const std::string& journal, bool copy,
                            std::string& remedy);
// fio_take_leftover, with the runs of this user's that hold the folder
// now (`live`: null to ask for them). With `theirs`, the caller decides a
// commit of files that another user's run left, outside a sticky folder,
// once it can tell that run has ended (run_of_another_ended): it is taken.
bool take_leftover(const std::string& folder, const FOLDER& folder_fd, const SPOT& at, const std::string& what,
                   uid_t owner, long pid, bool commit, const std::set<long>* live, std::string& error,
                   bool theirs = false);

// ---------------------------------------------------------------- a commit a run left (journal_replay.cpp)

// Finishes, undoes or drops the commit whose journal `name` a run that is
// not running left in `folder` (opened as `fd`), with the journals of the
// same commit in its other folders. The decision is the same whichever
// journal it starts from, and stays so however far a repair that is cut
// short got: an undo is noted in every journal before anything is undone,
// a commit finished or undone in every folder before any journal goes, and
// a commit dropped loses its journals before its files.
bool resolve_files_journal(const std::string& folder, const FOLDER& fd, const std::string& name, long pid,
                           std::string& error, PART* left = nullptr);

}  // namespace fio_journal
