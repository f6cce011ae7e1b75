// Commits that a process which dies part way leaves repairable: the
// journal of a commit's steps, the steps run forward or undone, and the
// repair of a folder by the next run.
//
// A journal is text, one step a line, fields apart by tabs:
//   # fenwyx commit journal 1 files|folder
//   place <from> <to> new|kept|lost <previous>
//   aside <from> <to>
//   mkdir|rmdir|unlink|rmtree <path>
//   end
//   undo                              (once the commit is being undone)
// A backslash, tab or line end inside a path is written \\, \t, \n. A
// journal without its "end" line was cut short while it was written: no
// step had run.
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "pathworks/pathworks_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace fio_detail;

namespace {

// Carries out a group of file renames so that a later run can finish or undo it if the process
// dies. A commit first writes its steps to a journal and flushes it, then RUN::forward() does the
// renames; if one fails, "undo" is appended and RUN::undo() goes back through the steps. After
// success the changed folders are flushed, old files are removed and the journal is deleted. The
// next run parses a journal left behind, checks its paths and calls the same RUN methods, which
// skip renames already done.
const char k_header[] = "# fenwyx commit journal 1";
// The order has to match FIO_COMMIT_STEP::KIND: journal_text() uses the kind as index, and the
// parser casts the index back to a kind.
const char* const k_words[] = {"place", "aside", "mkdir", "rmdir", "unlink", "rmtree"};

using RENAME = int (*)(const char* from, const char* to);

// lstat does not follow links, so a link whose target is missing still counts as present.
bool present(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tab and line end separate fields and steps, so they may not appear raw in a path. The backslash
// is doubled so that a real backslash followed by t is not read back as a tab.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool unescaped(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The paths end up in C calls, which would stop at a NUL and act on a shorter path than
        // the one checked.
        if (text[i] == '\0') return false;
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i == text.size()) return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 't')
            out += '\t';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

// A step that replaces a file reads "place", from, to, "kept" and the previous file's name. The
// mode is "new" when the target did not exist and "lost" when it did but was not saved; the last
// field is then empty, yet its tab is written, so the parser still counts five fields.
std::string journal_text(FIO_COMMIT_KIND kind, const std::vector<const FIO_COMMIT_STEP*>& steps)
{
    std::string text = std::string(k_header) + (kind == FIO_COMMIT_FILES ? " files\n" : " folder\n");
    for (const FIO_COMMIT_STEP* step : steps) {
        text += k_words[step->kind];
        text += "\t" + escaped(step->from);
        if (step->kind == FIO_COMMIT_STEP::PLACE)
            text += "\t" + escaped(step->to) + "\t" +
                    (!step->had_previous ? "new" : step->previous.empty() ? "lost" : "kept") + "\t" +
                    escaped(step->previous);
        else if (step->kind == FIO_COMMIT_STEP::ASIDE)
            text += "\t" + escaped(step->to);
        text += "\n";
    }
    return text + "end\n";
}

// Writes `text` at the end of the file `path` and flushes it, then its
// folder, to the disk; 0, or the error.
int write_durably(const std::string& path, const std::string& text, int flags)
{
    // O_NOFOLLOW makes the open fail if the path is a link. The caller's flags decide whether the
    // file is created, truncated or appended to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0666);
    if (fd < 0) return errno;
    // write() may take only part of the text, so the loop goes on from what was written and
    // repeats a call interrupted by a signal.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may change errno.
            const int error = errno;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    const int result = disk_fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // The folder comes after the file's content: without it, a new file's name might be missing
    // after a power failure.
    return result != 0 ? result : sync_folder(folder_of(path));
}

// The steps of one commit, run forward or undone. Paths of a folder commit
// are relative to `root`.
struct RUN {
    FIO_COMMIT_KIND kind;
    std::string root;
    const std::vector<FIO_COMMIT_STEP>& steps;
    RENAME rename;

    std::string at(const std::string& path) const
    {
        // An empty path stays empty, so that "no previous file" does not turn into the root
        // folder.
        return kind == FIO_COMMIT_FOLDER && !path.empty() ? joined(root, path) : path;
    }

    // The first rename that failed (its index and error), npos when all
    // are done. A step already done (by a process that died) is skipped:
    // a PLACE is done once its file has left, an ASIDE once its file is at
    // its new name.
    std::size_t forward(int& error) const
    {
        // Removal steps match no branch and are passed over. They are left to removals() and
        // trees(), once every rename is done.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const FIO_COMMIT_STEP& s = steps[i];
            const std::string from = at(s.from);
            bool failed = false;
            if (s.kind == FIO_COMMIT_STEP::PLACE)
                failed = present(from) && rename(from.c_str(), at(s.to).c_str()) != 0;
            else if (s.kind == FIO_COMMIT_STEP::ASIDE)
                failed = present(from) && !present(at(s.to)) && rename(from.c_str(), at(s.to).c_str()) != 0;
            else if (s.kind == FIO_COMMIT_STEP::MAKE_FOLDER)
                failed = ::mkdir(from.c_str(), 0777) != 0 && !(errno == EEXIST && is_folder(from));
            if (failed) {
                error = errno;
                return i;
            }
        }
        return std::string::npos;
    }

    // Undoes every step, last first; answers the renames that could not be
    // undone.
    std::vector<std::size_t> undo() const
    {
        std::vector<std::size_t> lost;
        // Counts down without going below 0: three steps are visited as 2, 1, 0. Files therefore
        // leave a folder before the step that made the folder is undone, and rmdir needs it empty.
        for (std::size_t i = steps.size(); i-- > 0;) {
            const FIO_COMMIT_STEP& s = steps[i];
            const std::string from = at(s.from);
            const std::string to = at(s.to);
            const std::string previous = at(s.previous);
            switch (s.kind) {
            case FIO_COMMIT_STEP::PLACE:
                if (present(from)) {
                    // Not done: the target still holds its own file.
                    ::unlink(from.c_str());
                    // The target was not replaced, so its saved copy is not needed.
                    if (!previous.empty()) ::unlink(previous.c_str());
                } else if (!s.had_previous) {
                    ::unlink(to.c_str());
                } else if (previous.empty()) {
                    // The old content was not kept. The new file stays in place and the step is
                    // reported.
                    lost.push_back(i);
                } else if (present(previous) && rename(previous.c_str(), to.c_str()) != 0) {
                    // A previous file that is no longer there counts as already put back by an
                    // undo that was cut short; only a failing rename is reported.
                    lost.push_back(i);
                }
                break;
            case FIO_COMMIT_STEP::ASIDE:
                // If nothing is at the new name, the file was never set aside or has already
                // returned.
                if (present(to) && rename(to.c_str(), from.c_str()) != 0) lost.push_back(i);
                break;
            case FIO_COMMIT_STEP::MAKE_FOLDER:
                ::rmdir(from.c_str());
                break;
            // Removals start only after all renames have succeeded, so there is none to undo.
            default:
                break;
            }
        }
        return lost;
    }

    // Flushes the entries of every folder that a rename or a new folder
    // changed for good: where a file was placed, where one was set aside
    // from (a file that goes), where a folder was made (the folders the
    // files leave, a staging folder, go anyway); the first that cannot be
    // flushed is noted in `result`.
    void sync_folders(FIO_COMMIT_RESULT& result) const
    {
        // A set, so a folder that received many files is flushed once.
        std::set<std::string> folders;
        for (const FIO_COMMIT_STEP& s : steps) {
            if (s.kind == FIO_COMMIT_STEP::PLACE)
                folders.insert(folder_of(at(s.to)));
            else if (s.kind == FIO_COMMIT_STEP::ASIDE || s.kind == FIO_COMMIT_STEP::MAKE_FOLDER)
                folders.insert(folder_of(at(s.from)));
        }
        // A failure does not end the loop; the remaining folders are still flushed.
        for (const std::string& folder : folders)
            if (const int e = sync_folder(folder); e != 0 && result.unsynced_folder.empty()) {
                result.unsynced_folder = folder;
                result.unsynced_error = e;
            }
    }

    // Call it only when no undo can follow, since it deletes the saved previous files. Errors are
    // ignored: rmdir leaves a folder that still holds something.
    void removals() const
    {
        for (const FIO_COMMIT_STEP& s : steps)
            if (s.kind == FIO_COMMIT_STEP::REMOVE_FOLDER)
                ::rmdir(at(s.from).c_str());
            else if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE)
                ::unlink(at(s.from).c_str());
    }

    // Separate from removals() because a tree may contain the journal, which has to be deleted
    // first.
    void trees() const
    {
        for (const FIO_COMMIT_STEP& s : steps)
            if (s.kind == FIO_COMMIT_STEP::REMOVE_TREE) {
                std::error_code ignored;
                fs::remove_all(at(s.from), ignored);
            }
    }

    std::size_t placed() const
    {
        return static_cast<std::size_t>(std::count_if(
            steps.begin(), steps.end(), [](const FIO_COMMIT_STEP& s) { return s.kind == FIO_COMMIT_STEP::PLACE; }));
    }
};

// journal_text() takes pointers so that a commit of files can pass one folder's share of the
// steps; a folder commit passes them all. The pointers are good as long as `steps` is not changed.
std::vector<const FIO_COMMIT_STEP*> all_of(const std::vector<FIO_COMMIT_STEP>& steps)
{
    std::vector<const FIO_COMMIT_STEP*> out;
    for (const FIO_COMMIT_STEP& s : steps) out.push_back(&s);
    return out;
}

// Whether a path of a folder journal stays inside its folder: relative,
// "/" between its parts, none of them empty, "." or "..".
bool inside_folder(const std::string& path)
{
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // This also refuses "a//b" and "a/", whose second part is empty.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Whether the folders that lead from `root` to `path` are folders, not
// links (the last part may be anything, or missing).
bool reached_through_folders(const std::string& root, const std::string& path)
{
    std::string at = root;
    // For "a/b/c" it looks at root/a and root/a/b. A folder that does not exist passes.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        at = joined(root, path.substr(0, slash));
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

std::string files_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

// Answers "" when the journal may be replayed, otherwise the reason. Replaying renames and deletes
// whatever the text names, so the paths are checked first. In a journal of files, everything must
// lie in the journal's own folder, and the temporary files must carry the process id found in the
// journal's name.
std::string fio_commit_journal_refusal(const FIO_COMMIT_JOURNAL& journal, const std::string& path,
                                       const std::string& root)
{
    const std::string folder = folder_of(path);
    // Filled in by temporary_name() for a journal of files. It stays 0 for a folder journal, whose
    // checks do not use it.
    long pid = 0;
    std::string suffix;
    if (journal.kind == FIO_COMMIT_FILES && (!temporary_name(name_of(path), pid, suffix) || suffix != ".journal"))
        return path + ": is no journal of the file layer";
    const auto temporary_of_pid = [&](const std::string& file, const char* wanted) {
        long owner = 0;
        std::string kind;
        return folder_of(file) == folder && temporary_name(name_of(file), owner, kind) && owner == pid &&
               kind == wanted;
    };
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = journal.steps[i];
        const std::string where = path + ":" + std::to_string(i + 2) + ": ";
        if (journal.kind == FIO_COMMIT_FOLDER) {
            // Steps that do not use `to` or `previous` leave them empty, so empty paths are
            // skipped.
            for (const std::string* p : {&s.from, &s.to, &s.previous})
                if (!p->empty() && (!inside_folder(*p) || !reached_through_folders(root, *p)))
                    return where + "the path " + *p + " leaves the folder " + root;
            // The tree a commit removes is its staging, which holds the journal.
            if (s.kind == FIO_COMMIT_STEP::REMOVE_TREE && joined(root, s.from) != folder)
                return where + "the step removes " + s.from + ", which does not hold the journal";
            continue;
        }
        // The target may have any plain name in the folder; only the source and the saved file
        // must be temporary ones.
        const std::string name = name_of(s.to);
        if (s.kind == FIO_COMMIT_STEP::PLACE &&
            (folder_of(s.to) != folder || name.empty() || name == "." || name == ".." ||
             !temporary_of_pid(s.from, ".tmp") || (!s.previous.empty() && !temporary_of_pid(s.previous, ".old"))))
            return where + "the step moves a file that is no temporary file of process " + std::to_string(pid) +
                   " in " + folder;
        if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE && !temporary_of_pid(s.from, ".old"))
            return where + "the step removes a file that is no temporary file of process " + std::to_string(pid) +
                   " in " + folder;
        if (s.kind != FIO_COMMIT_STEP::PLACE && s.kind != FIO_COMMIT_STEP::REMOVE_FILE)
            return where + "a step of its kind has no place in a journal of files";
    }
    return {};
}

// Runs the steps in place, with absolute or working-directory paths as given. If `started` is
// false in the result, no rename was tried and `reason` says why; otherwise `failed` and
// `not_undone` hold indexes into `steps`. A null `rename` means the normal disk rename.
FIO_COMMIT_RESULT fio_commit_files(const std::vector<FIO_COMMIT_STEP>& steps, bool journal, RENAME rename)
{
    FIO_COMMIT_RESULT result;
    // RUN refers to `steps` and does not copy them, so the vector must outlive it.
    const RUN run{FIO_COMMIT_FILES, {}, steps, rename != nullptr ? rename : &disk_rename};
    std::vector<std::string> journals;
    const auto drop_journals = [&](bool keep) {
        for (const std::string& j : journals)
            if (keep)
                forget_temporary(j);  // the next run finishes what it says
            else
                remove_temporary(j);
    };
    if (journal) {
        // One journal per folder, with that folder's steps, written once
        // the new files' entries are on the disk.
        std::map<std::string, std::vector<const FIO_COMMIT_STEP*>> by_folder;
        // A placed file belongs to the folder of its target, other steps to that of their source.
        // Placing /a/x and /b/y gives two journals, each where the repair of that folder will find
        // it.
        for (const FIO_COMMIT_STEP& s : steps) by_folder[folder_of(s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from)].push_back(&s);
        for (const auto& [folder, folder_steps] : by_folder) {
            int error = sync_folder(folder);
            std::string path;
            if (error == 0) {
                // The journal is named after the first file placed, or after "commit" when the
                // folder has only removals.
                const auto first = std::find_if(folder_steps.begin(), folder_steps.end(),
                                                [](const FIO_COMMIT_STEP* s) { return s->kind == FIO_COMMIT_STEP::PLACE; });
                path = make_temporary(first != folder_steps.end() ? (*first)->to : joined(folder, "commit"), ".journal",
                                      error);
            }
            if (!path.empty()) {
                journals.push_back(path);
                // Without O_CREAT the file must exist already; make_temporary() has created it.
                error = write_durably(path, journal_text(FIO_COMMIT_FILES, folder_steps), O_TRUNC);
            }
            if (error != 0) {
                // No step has run yet. The journals already written for other folders go too, or
                // the next run would carry out a commit that was reported as failed.
                drop_journals(false);
                result.reason = "the commit journal in " + folder + " cannot be written (" + errno_text(error) + ")";
                return result;
            }
        }
    }
    result.started = true;
    const std::size_t failed = run.forward(result.error);
    if (failed != std::string::npos) {
        result.failed = failed;
        // Written before the first step is undone. If the process dies in between, the next run
        // goes on undoing instead of running the steps forward again.
        for (const std::string& j : journals) (void)write_durably(j, "undo\n", O_APPEND);
        result.not_undone = run.undo();
        FIO_COMMIT_RESULT ignored;
        run.sync_folders(ignored);
        // A journal stays only when some rename could not be undone, so that the next run can try
        // again.
        drop_journals(!result.not_undone.empty());
        return result;
    }
    // The renames must be on the disk before the saved files are removed, and the journal goes
    // last. In another order a crash could leave neither the old file nor a record of the work.
    run.sync_folders(result);
    run.removals();
    drop_journals(false);
    result.ok = true;
    return result;
}

// Like fio_commit_files(), but with a single journal at a path relative to `root`, like the paths
// in its steps. The placed files come from a staging tree that is removed at the end.
FIO_COMMIT_RESULT fio_commit_folder(const std::string& root, const std::string& journal,
                                    const std::vector<FIO_COMMIT_STEP>& steps, RENAME rename)
{
    FIO_COMMIT_RESULT result;
    const RUN run{FIO_COMMIT_FOLDER, root, steps, rename != nullptr ? rename : &disk_rename};
    const std::string path = joined(root, journal);
    // The staged files' folders reach the disk before the journal does.
    std::set<std::string> sources;
    for (const FIO_COMMIT_STEP& s : steps)
        if (s.kind == FIO_COMMIT_STEP::PLACE) sources.insert(folder_of(run.at(s.from)));
    int error = 0;
    for (const std::string& folder : sources)
        if (error == 0) error = sync_folder(folder);
    // Reached only when every source folder was flushed, so the journal does not name files that a
    // crash could still lose.
    if (error == 0) error = write_durably(path, journal_text(FIO_COMMIT_FOLDER, all_of(steps)), O_CREAT | O_EXCL);
    if (error != 0) {
        ::unlink(path.c_str());
        result.reason = "the commit journal " + path + " cannot be written (" + errno_text(error) + ")";
        return result;
    }
    result.started = true;
    const std::size_t failed = run.forward(result.error);
    if (failed != std::string::npos) {
        result.failed = failed;
        (void)write_durably(path, "undo\n", O_APPEND);
        result.not_undone = run.undo();
        FIO_COMMIT_RESULT ignored;
        run.sync_folders(ignored);
        // If something could not be undone, the journal and the staging tree both stay for the
        // next run.
        if (result.not_undone.empty()) {
            ::unlink(path.c_str());
            run.trees();
        }
        return result;
    }
    run.sync_folders(result);
    run.removals();
    // The journal goes before the staging does: a staging folder without
    // its journal is only removed by the next run.
    ::unlink(path.c_str());
    (void)sync_folder(folder_of(path));
    run.trees();
    result.ok = true;
    return result;
}

// Reads a journal's text without touching the disk. A malformed one gives false, an error with
// name and line, and an empty journal. One that was cut short gives true with `complete` false, so
// callers have to test that before running any step.
bool fio_parse_commit_journal(const std::string& name, const std::string& text, FIO_COMMIT_JOURNAL& journal,
                              std::string& error)
{
    journal = FIO_COMMIT_JOURNAL{};
    std::size_t number = 0;
    const auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        journal = FIO_COMMIT_JOURNAL{};
        return false;
    };
    bool ended = false;
    std::size_t start = 0;
    // A last line without its end was cut short: it is not read.
    for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        // Counted before the line is checked, so errors name lines from 1.
        ++number;
        const std::string line = text.substr(start, end - start);
        if (line.size() > k_fio_journal_line)
            return fail("a line of more than " + std::to_string(k_fio_journal_line) + " characters");
        if (number == 1) {
            if (line == std::string(k_header) + " files")
                journal.kind = FIO_COMMIT_FILES;
            else if (line == std::string(k_header) + " folder")
                journal.kind = FIO_COMMIT_FOLDER;
            else
                return fail(std::string("expected \"") + k_header + " files\" or \"" + k_header + " folder\"");
            continue;
        }
        if (ended) {
            // After "end" a single "undo" is accepted; a second one is an error.
            if (line != "undo" || journal.undo) return fail("expected nothing after \"end\" but one \"undo\"");
            journal.undo = true;
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        std::vector<std::string> fields;
        // Empty fields are kept, also one after a last tab, which is how a "new" or "lost" step
        // writes its missing previous file.
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        const auto word = std::find(std::begin(k_words), std::end(k_words), fields[0]);
        if (word == std::end(k_words)) return fail("expected a step (place, aside, mkdir, rmdir, unlink, rmtree) or \"end\"");
        FIO_COMMIT_STEP step;
        // The position in k_words is the kind: "mkdir" is at 2 and becomes the kind with value 2.
        step.kind = static_cast<FIO_COMMIT_STEP::KIND>(word - std::begin(k_words));
        // These counts include the step word itself, so the message for "place" speaks of 4
        // fields.
        const std::size_t want = step.kind == FIO_COMMIT_STEP::PLACE   ? 5
                                 : step.kind == FIO_COMMIT_STEP::ASIDE ? 3
                                                                       : 2;
        if (fields.size() != want)
            return fail("expected " + std::to_string(want - 1) + (want == 2 ? " field" : " fields") + " after \"" +
                        fields[0] + "\", not " + std::to_string(fields.size() - 1));
        for (std::size_t f = 1; f < fields.size(); ++f) {
            // Field 3 is the mode, not a path; it is checked below.
            if (step.kind == FIO_COMMIT_STEP::PLACE && f == 3) continue;
            std::string path;
            if (!unescaped(fields[f], path)) return fail("a path with a NUL or an escape other than \\\\, \\t, \\n");
            // Only the previous file of a "place" step may be empty.
            if (path.empty() && !(step.kind == FIO_COMMIT_STEP::PLACE && f == 4)) return fail("an empty path");
            (f == 1 ? step.from : f == 2 ? step.to : step.previous) = path;
        }
        if (step.kind == FIO_COMMIT_STEP::PLACE) {
            const std::string& mode = fields[3];
            if (mode != "new" && mode != "kept" && mode != "lost") return fail("expected new, kept or lost, not a mode \"" + msg_input_excerpt(mode) + "\"");
            step.had_previous = mode != "new";
            // True in both bad cases: "kept" without a name, and "new" or "lost" with one.
            if ((mode == "kept") == step.previous.empty())
                return fail(mode == "kept" ? "a kept previous file without its name" : "a previous file named where none was kept");
        }
        journal.steps.push_back(std::move(step));
    }
    if (number == 0) {
        number = 1;
        return fail(std::string("expected \"") + k_header + " files\" or \"" + k_header + " folder\"");
    }
    journal.complete = ended;
    return true;
}

bool fio_read_commit_journal(const std::string& path, FIO_COMMIT_JOURNAL& journal, std::string& error)
{
    std::string text;
    std::string reason;
    if (!fio_read_input_file(path, k_fio_journal_bytes, text, reason)) {
        // An empty reason means that the read itself failed, and errno tells why.
        error = reason.empty() ? path + ": cannot be read (" + errno_text(errno) + ")" : reason;
        return false;
    }
    return fio_parse_commit_journal(path, text, journal, error);
}

// Signal 0 delivers nothing and only tests whether the process exists. ESRCH means it does not;
// another error, such as EPERM for another user's process, counts as still running. Ids of 0 or
// less are refused because kill() would address process groups.
bool fio_process_ended(long pid)
{
    return pid > 0 && pid != static_cast<long>(::getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

// Finishes or undoes one journal left behind. `what` describes the outcome on success, `error` the
// failure, in which case the journal stays where it is. It may be run again after being cut short,
// since RUN skips renames already done.
bool fio_replay_commit_journal(const std::string& path, const std::string& root, FIO_COMMIT_KIND kind,
                               std::string& what, std::string& error)
{
    FIO_COMMIT_JOURNAL journal;
    if (!fio_read_commit_journal(path, journal, error)) return false;
    if (journal.kind != kind) {
        error = path + ":1: a journal of " + (journal.kind == FIO_COMMIT_FILES ? "files" : "a folder") +
                " where one of " + (kind == FIO_COMMIT_FILES ? "files" : "a folder") + " was expected";
        return false;
    }
    if (!journal.complete) {
        // Cut short while it was written: none of its steps ran.
        ::unlink(path.c_str());
        what = "removed the unfinished journal";
        return true;
    }
    // Checked before RUN gets the steps, so a refused journal changes nothing.
    if (std::string refused = fio_commit_journal_refusal(journal, path, root); !refused.empty()) {
        error = refused;
        return false;
    }
    const RUN run{kind, root, journal.steps, &disk_rename};
    if (journal.undo) {
        const std::vector<std::size_t> lost = run.undo();
        if (!lost.empty()) {
            error = path + ":" + std::to_string(lost.front() + 2) + ": the step cannot be undone";
            return false;
        }
        what = "undid the commit of " + files_word(run.placed());
    } else {
        int code = 0;
        const std::size_t failed = run.forward(code);
        if (failed != std::string::npos) {
            error = path + ":" + std::to_string(failed + 2) + ": the step cannot be done (" + errno_text(code) + ")";
            return false;
        }
        // Flushed before the removals, as in the commit itself, though a folder that cannot be
        // flushed is not reported here.
        FIO_COMMIT_RESULT ignored;
        run.sync_folders(ignored);
        run.removals();
        what = "finished the commit of " + files_word(run.placed());
    }
    ::unlink(path.c_str());
    (void)sync_folder(folder_of(path));
    // The tree holds the journal, so it goes after the journal's own removal has been flushed.
    if (kind == FIO_COMMIT_FOLDER) run.trees();
    return true;
}

// Clears up after runs that ended: first their journals, then temporary files that no journal
// accounts for. Files of processes still running, and this process's own, are left alone. `done`
// gets one message per repair.
bool fio_repair_folder(const std::string& folder, std::vector<std::string>& done, std::string& error)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorted so that the order of repairs and messages does not depend on the order in which the
    // folder is listed.
    std::sort(names.begin(), names.end());
    // Accepts a name only if it has the wanted suffix, its process has ended and it is a regular
    // file, not a link. The process id is handed back through `pid`.
    const auto ended_temporary = [&](const std::string& name, const char* wanted, long& pid) {
        std::string suffix;
        struct stat st {};
        return temporary_name(name, pid, suffix) && suffix == wanted && fio_process_ended(pid) &&
               ::lstat(joined(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    // The commits first: their journals name temporary files.
    for (const std::string& name : names) {
        long pid = 0;
        if (!ended_temporary(name, ".journal", pid)) continue;
        std::string what;
        if (!fio_replay_commit_journal(joined(folder, name), {}, FIO_COMMIT_FILES, what, error)) {
            error = "the commit of a run that ended (process " + std::to_string(pid) + ") cannot be finished: " + error;
            // Stops before any temporary file is deleted, because the journal that remains may
            // still need them.
            return false;
        }
        done.push_back(what + " of a run that ended (process " + std::to_string(pid) + ")");
    }
    std::set<long> owners;
    std::size_t removed = 0;
    // The names were listed before the replay. Files it has moved or deleted since are skipped, as
    // lstat no longer finds them.
    for (const std::string& name : names) {
        long pid = 0;
        if (!ended_temporary(name, ".tmp", pid) && !ended_temporary(name, ".old", pid)) continue;
        // A file that cannot be deleted is passed over and not counted; it does not make the
        // repair fail.
        if (::unlink(joined(folder, name).c_str()) != 0) continue;
        ++removed;
        owners.insert(pid);
    }
    if (removed != 0) {
        std::string list;
        // The ids come out once each and in ascending order, as in "(processes 41, 57)".
        for (long pid : owners) list += (list.empty() ? "" : ", ") + std::to_string(pid);
        done.push_back("removed " + std::to_string(removed) + " temporary " + (removed == 1 ? "file" : "files") +
                       " of runs that ended (process" + (owners.size() == 1 ? " " : "es ") + list + ")");
    }
    return true;
}
