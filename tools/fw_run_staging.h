#pragma once
// The outputs of one fw_run run, put in place together or not at all, and
// the record of what the last run wrote into the output folder.
//
// A run holds its output folder (FIO_RUN_FOLDER: made when missing, locked
// against a second run, repaired of what a run that ended left) and writes
// under a staging folder inside it (".fw_run.stage.<pid>-XXXXXX"), so that
// moving the outputs into place never crosses a file system, whatever the
// folder is (a mount point, a link to another disk). The listing, the
// manifests and --check leave the staging folders out, as they leave the
// record out. Only a run that succeeded commits. The commit makes the
// output folder hold exactly this run's outputs: every file the run wrote
// replaces its target, and what the previous run wrote (by the folder's
// record) and this one does not goes away: its files, then the folders
// fw_run made that are empty then. Nothing the record does not name is
// touched, so a user's files (and the folders holding them) stay; nothing
// is removed through a link or outside the folder; a file the record names
// whose size or SHA-256 no longer matches it (a user edited it, or put
// their own file at that name) stays too, and is named in kept(). The
// record names this run's files with their sizes and digests, and the
// folders fw_run made; it is written with the outputs, as one of them.
//
// One set (fio_commit_folder): every file it replaces and every file that
// goes away is first moved aside into the staging folder, then the new
// files move in; a journal of those moves is on the disk before the first
// one. When a move fails part way, the new files go, the folders the
// commit made go and everything set aside is put back, so the folder holds
// the previous set byte for byte. A process that dies during the commit
// (a kill, a power cut) leaves the journal in its staging folder: the next
// run into the folder finishes that commit first, and removes the staging
// folders of runs that ended before their commit (the report says so).
//
// The record, "<output folder>/.fw_run.outputs" (k_fw_run_record): the
// line "# fw_run outputs 2", then one line per path relative to the output
// folder ("/" between its parts): a file's as "<sha256> <size> <path>", a
// folder's as "<path>/". Records of the first form ("# fw_run outputs 1",
// a file's line is its path alone) are still read; their files are removed
// without a check of their contents. A folder without a record (new, or
// written by an older fw_run) has nothing fw_run knows it wrote: nothing is
// removed. A damaged record (not a regular file of at most k_fw_list_bytes,
// no header, a path that leaves the folder, a path twice, a malformed
// digest) refuses the run before anything is generated. One the run does
// not take as it is (this user's that others may write or with a second
// name, another user's outside a sticky folder) is taken only in part, and
// a damaged one not at all, said (warnings()).
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

// The start of a staging folder's name in the output folder.
inline constexpr const char* k_fw_run_staging_prefix = ".fw_run.stage.";

// The characters mkdtemp puts after "<pid>-" (letters and digits).
inline constexpr std::size_t k_fw_run_staging_suffix = 6;

// Whether `name` (an entry at the top of an output folder) is a staging
// folder's name, exactly "<prefix><pid>-XXXXXX" (X a letter or digit);
// `pid` is then the process that made it.
bool fw_is_staging_name(const std::string& name, long* pid = nullptr);

// The most files (or folders) of one kind that fw_run names where it says
// what stays: a list longer than that is cut short with a count.
inline constexpr std::size_t k_fw_named_at_most = 100;

// A file as a run wrote it: its size and SHA-256 ("" in a record of the
// first form).
struct FW_RUN_DIGEST {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const FW_RUN_DIGEST&) const = default;
};

// What a run wrote into an output folder.
struct FW_RUN_RECORD {
    std::map<std::string, FW_RUN_DIGEST> files;  // relative paths
    std::set<std::string> folders;               // the folders fw_run made, without the "/"
};

// Reads the record of the output folder `dir`: true, with nothing in
// `record`, when there is none; false, with "<record>:<line>: <message>"
// (or the reason it cannot be read), when it is damaged.
// With `folder`, the record is read through that descriptor of `dir`
// (without following a link).
bool fw_read_run_record(const std::string& dir, FW_RUN_RECORD& record, std::string& error, int folder = -100);
// The same from the record open as `fd` (this takes it over; -1 with errno
// ENOENT: there is none). With `damage`, a damaged record is read as far
// as it can be: its bad lines are passed over, what the others list is
// kept, and the first fault ("<record>:<line>: <message>", or why it cannot
// be read) is put in `damage` ("" when there is none); it returns true.
bool fw_read_run_record_from(int fd, const std::string& dir, FW_RUN_RECORD& record, std::string& error,
                             std::string* damage = nullptr);

// The record's text, its paths sorted: of the first form when a file has
// no digest, else of the second.
std::string fw_run_record_text(const FW_RUN_RECORD& record);

// A staging folder the repair left alone (no run's to decide), and the
// paths its commit concerns, relative to the output folder: the files and
// folders that the record of the run before lists, which the commit set
// aside, and those its journal moves in or makes.
struct FW_RUN_LEFT_STAGING {
    std::string name;   // its entry in the output folder
    std::string found;  // what it is, and why no run decides it: a sentence
    std::string record;  // the record it holds ("" none), relative to the output folder
    bool record_others = false;  // others may have written that record
    std::set<std::string> files;
    std::set<std::string> folders;
    // A folder of this user's another user may have moved to the name (it
    // holds no lock of a run): its step moves it back rather than removes.
    bool may_be_moved = false;
};

class FW_RUN_OUTPUTS {
public:
    // The rename the commit moves files with (tests make one fail).
    using RENAME = int (*)(int from_folder, const char* from, int to_folder, const char* to);

    explicit FW_RUN_OUTPUTS(RENAME rename = nullptr);
    FW_RUN_OUTPUTS(const FW_RUN_OUTPUTS&) = delete;
    FW_RUN_OUTPUTS& operator=(const FW_RUN_OUTPUTS&) = delete;
    ~FW_RUN_OUTPUTS() { discard(); }

    // Opens the output folder `target` (made when missing, locked,
    // repaired), reads its record and makes the staging folder inside it.
    // False, with the reason, when `target` is not a folder or cannot be
    // made, another run holds it, a repair fails, its record is damaged or
    // no staging folder can be made.
    bool open(const std::string& target, std::string& error);
    // What the repair of the output folder did, one line each (the output
    // folder named as open was given it).
    const std::vector<FIO_REPAIR>& repairs() const { return m_repairs; }
    // The staging folder as the run writes into it ("" before open): a path
    // through the output folder, which the run holds, so the file layer
    // reaches it through the output folder's descriptor (the output folder
    // renamed, or replaced by a link, while the run writes does not send
    // its files elsewhere).
    const std::string& dir() const { return m_dir; }
    // A path under the staging folder as its place in the output folder.
    std::string shown(const std::string& path) const;
    // A text (a message) with every path under the staging folder in it
    // shown as its place in the output folder.
    std::string shown_in(const std::string& text) const;
    // Puts the staged outputs in place as one set (see above). False, with
    // the reason naming output folder paths, when a target is in the way,
    // the record or the commit's journal cannot be written (with the
    // system's reason: "the record <output folder>/.fw_run.outputs could not
    // be written (No space left on device)") or a move fails; the output
    // folder is then as it was.
    bool commit(std::string& error);
    // The previous run's files that this run did not write and that
    // changed since (relative paths): they stay, no longer recorded.
    const std::vector<std::string>& kept() const { return m_kept; }
    // The previous run's files that this run did not write and that belong
    // to another user than the record's owner and this user (a record
    // gives only files of its owner's): they stay.
    const std::vector<std::string>& kept_of_other_users() const { return m_kept_theirs; }
    // The files that a record not this user's own lists (another user's, or
    // one others may write), of the size it gives, that were not read as
    // the files read to compare with it (each once, however many names it
    // has) would have come to more than unread_bytes() (256 MiB, or the
    // bytes of the run's own outputs where more): not compared, they stay.
    const std::vector<std::string>& kept_unread() const { return m_kept_unread; }
    // The files such a record lists, of the size it gives, that this user
    // may not read: not compared, they stay (said among the warnings).
    const std::vector<std::string>& kept_unreadable() const { return m_kept_unreadable; }
    std::uint64_t unread_bytes() const { return m_unread_bytes; }
    // What the user is told of the record after a commit, one line each:
    // a record that the run did not take as it is (this user's that others
    // may write, or with another name; another user's), with the files it
    // lists that stay and the folders they alone are in (those this user
    // may remove; those in folders this user may not change, with whose
    // they are and what that user, or this one, may do; those of its
    // owner's this user may not read, which no later run removes), and why
    // it is damaged when it is; another user's record left alone in a
    // sticky folder, or where this user may not read it (so no later run
    // removes this run's outputs; with what its owner may do for the next
    // run to take it).
    const std::vector<std::string>& warnings() const { return m_warnings; }
    // What the user is told of the staging folders the repair left alone,
    // one line each, when the run puts nothing in place (a run that does
    // says it among its warnings): what each is, why it stays, and the
    // files its commit concerns that stay in the output folder, no run's
    // to remove (those its record does not list).
    std::vector<std::string> left_alone() const;
    // Removes the staging folder and what it holds (but for what a failed
    // commit could not put back). A stop removes it too: it is a
    // temporary folder of the file layer.
    void discard();

private:
    // What a commit decides (fw_run_staging.cpp), by concern: the run's
    // outputs listed and checked, with their digests; what of the record
    // the run found goes, each file judged by the trust rules, read and
    // compared through the folders of one walk; the new record; the plan
    // of renames and the commit; what stays, said.
    struct PLAN;
    bool list_outputs(PLAN& plan, std::string& error);
    void decide_previous(PLAN& plan);
    bool write_record(PLAN& plan, std::string& error);
    // `unsynced`: the outputs are in place, but a folder could not be
    // flushed (why).
    bool put_in_place(PLAN& plan, std::string& unsynced, std::string& error);
    std::string commit_failure(const std::vector<FIO_COMMIT_STEP>& steps, const FIO_COMMIT_RESULT& result);
    // What stays of a record not taken as it is beside this run's set
    // (`ours`), with whose it is and what to do, among the warnings.
    void say_what_stays(const PLAN& plan, const FW_RUN_RECORD& ours);
    // Whether no part of the `paths` (relative to the output folder) is a
    // symbolic link: false, with the reason naming the first, when one is.
    bool no_link_on_the_way(const std::vector<std::string>& paths, std::string& error) const;
    // The words on the staging folders left alone, while the run holds the
    // output folder: what stays is what `listed` does not hold (the files
    // and folders of the set in the output folder).
    std::vector<std::string> left_alone_words(const FW_RUN_RECORD& listed) const;

    RENAME m_rename;
    FIO_RUN_FOLDER m_folder;
    std::string m_target;
    std::string m_stage;  // the staging folder's path
    std::string m_dir;    // the same, as the generator is given it
    FW_RUN_RECORD m_previous;  // the record the output folder held at open
    std::vector<FIO_REPAIR> m_repairs;
    std::vector<std::string> m_kept;
    std::vector<std::string> m_kept_theirs;
    std::vector<std::string> m_kept_unread;
    std::vector<std::string> m_kept_unreadable;
    std::uint64_t m_unread_bytes = 0;
    std::vector<std::string> m_warnings;
    std::vector<FW_RUN_LEFT_STAGING> m_left;
    // Their words, once the run let the output folder go without a commit.
    std::vector<std::string> m_left_words;
    // The record is another user's, left alone in a sticky folder: the run
    // writes none.
    bool m_record_theirs = false;
    // The mode of this user's record that the run replaces (0: none): the
    // new one reads no wider.
    mode_t m_record_mode = 0;
    // The record is one the run did not take as it is: this user's that
    // others may write or with another name, or another user's outside a
    // sticky folder. What it lists (when it could be read), why it is
    // damaged ("" when it is not), and who besides this user may have
    // written it or given it its name: its owner, the groups and others
    // that may write it, or, where it has another name, those that may name
    // files in the output folder (`anyone`: the folder is another user's),
    // by their modes and access lists (fio_writers_of). What it lists is
    // taken only where all of them could remove it anyway (each may search
    // every folder on the way to it: fio_writers_may), and, from a record
    // only its owner may have written, where that owner's own file lies
    // where that owner may reach it and this user may remove it; nothing of
    // a damaged one. Any record gives only files of its owner's (each run's
    // record lists its own outputs), and each is judged, read and moved
    // aside through the folders of one walk from the output folder down:
    // the commit moves it only while it, and the folder that holds it, are
    // the ones judged.
    bool m_record_read = false;  // m_previous is the folder's record, read at open
    bool m_untaken = false;
    FW_RUN_RECORD m_untaken_record;
    std::string m_untaken_damage;
    FIO_WRITERS m_untaken_writers;
    // The record's owner (this user for none), and whether it is another
    // user's that only its owner may have written (one name, neither group
    // nor others may write it): the files of that user it names are that
    // user's to have removed.
    uid_t m_record_owner = 0;
    bool m_record_owners_alone = false;
    bool m_keep = false;       // the staging folder holds previous files
    bool m_done = false;       // committed or discarded
};
