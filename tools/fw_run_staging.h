#pragma once
// The outputs of one fw_run run, put in place together or not at all, and
// the record of what the last run wrote into the output folder.
//
// A run writes under a staging folder beside the output folder
// (".<name>.fw_run-XXXXXX"); only a run that succeeded commits. The commit
// makes the output folder hold exactly this run's outputs: every file the
// run wrote replaces its target, and what the previous run wrote (by the
// folder's record) and this one does not goes away: its files, then the
// folders fw_run made that are empty then. Nothing the record does not
// name is touched, so a user's files (and the folders holding them) stay;
// nothing is removed through a link or outside the folder. The record
// names this run's files and the folders fw_run made; it is written with
// the outputs, as one of them.
//
// One set: before the first new file moves in, every file it replaces and
// every file that goes away is moved aside into the staging folder; when a
// move fails part way, the new files go, the folders the commit made go
// and everything set aside is put back, so the folder holds the previous
// set byte for byte.
//
// The record, "<output folder>/.fw_run.outputs" (k_fw_run_record): the
// line "# fw_run outputs 1", then one path a line relative to the output
// folder ("/" between its parts), a folder's with a "/" at its end. A
// folder without a record (new, or written by an older fw_run) has nothing
// fw_run knows it wrote: nothing is removed. A damaged record (not a
// regular file of at most k_fw_list_bytes, no header, a path that leaves
// the folder, a path twice) refuses the run before anything is generated.
#include <set>
#include <string>

// What a run wrote into an output folder.
struct FW_RUN_RECORD {
    std::set<std::string> files;    // relative paths
    std::set<std::string> folders;  // the folders fw_run made, without the "/"
};

// Reads the record of the output folder `dir`: true, with nothing in
// `record`, when there is none; false, with "<record>:<line>: <message>"
// (or the reason it cannot be read), when it is damaged.
bool fw_read_run_record(const std::string& dir, FW_RUN_RECORD& record, std::string& error);

// The record's text, its paths sorted.
std::string fw_run_record_text(const FW_RUN_RECORD& record);

class FW_RUN_OUTPUTS {
public:
    // The rename the commit moves files with (tests make one fail).
    using RENAME = int (*)(const char* from, const char* to);

    explicit FW_RUN_OUTPUTS(RENAME rename = nullptr);
    FW_RUN_OUTPUTS(const FW_RUN_OUTPUTS&) = delete;
    FW_RUN_OUTPUTS& operator=(const FW_RUN_OUTPUTS&) = delete;
    ~FW_RUN_OUTPUTS() { discard(); }

    // Reads the record of the output folder `target` and makes the staging
    // folder beside it. False, with the reason, when `target` is not a
    // folder, its record is damaged or no staging folder can be made.
    bool open(const std::string& target, std::string& error);
    // The staging folder ("" before open and after discard).
    const std::string& dir() const { return m_stage; }
    // A path under the staging folder as its place in the output folder.
    std::string shown(const std::string& path) const;
    // Puts the staged outputs in place as one set (see above). False, with
    // the reason naming output folder paths, when a target is in the way or
    // a move fails; the output folder is then as it was.
    bool commit(std::string& error);
    // Removes the staging folder and what it holds (but for what a failed
    // commit could not put back).
    void discard();

private:
    RENAME m_rename;
    std::string m_target;
    std::string m_stage;
    FW_RUN_RECORD m_previous;  // the record the output folder held at open
    bool m_keep = false;       // the staging folder holds previous files
};
