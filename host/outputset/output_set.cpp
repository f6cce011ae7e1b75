// The outputs of one run, put in place together or not at all
// (FIO_OUTPUT_SET), with the run's diagnostics.
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace fio_detail;

namespace {

// The innermost set of the calling thread (sets nest).
thread_local FIO_OUTPUT_SET* t_innermost = nullptr;

}  // namespace

FIO_OUTPUT_SET::FIO_OUTPUT_SET(const FIO_PATH& main_output)
    : m_main(main_output.empty() ? std::string() : main_output.fullpath()), m_outer(t_innermost)
{
    // A main output that is a device or a pipe, or a file given as a
    // descriptor (/dev/fd/<n>), has no folder of files beside it: side
    // outputs then go to the working directory.
    if (!m_main.empty()) {
        const WALK w = walk(m_main, true);
        if (!(w.ok() && w.exists && (!S_ISREG(w.st.st_mode) || w.own_fd >= 0))) m_beside = folder_of(m_main);
    }
    t_innermost = this;
}

FIO_OUTPUT_SET::~FIO_OUTPUT_SET()
{
    discard();
    if (t_innermost == this) {
        t_innermost = m_outer;
        return;
    }
    // Ended out of order: the set leaves the chain all the same.
    for (FIO_OUTPUT_SET* s = t_innermost; s != nullptr; s = s->m_outer)
        if (s->m_outer == this) s->m_outer = m_outer;
}

FIO_OUTPUT_SET* FIO_OUTPUT_SET::active() { return live_from(t_innermost); }

FIO_OUTPUT_SET* FIO_OUTPUT_SET::live_from(FIO_OUTPUT_SET* set)
{
    for (FIO_OUTPUT_SET* s = set; s != nullptr; s = s->m_outer)
        if (!s->m_ended) return s;
    return nullptr;
}

bool FIO_OUTPUT_SET::on_thread(const FIO_OUTPUT_SET* set)
{
    for (FIO_OUTPUT_SET* s = t_innermost; s != nullptr; s = s->m_outer)
        if (s == set) return !s->m_ended;
    return false;
}

FIO_PATH FIO_OUTPUT_SET::beside_output(const std::string& name)
{
    for (FIO_OUTPUT_SET* s = active(); s != nullptr; s = s->m_outer)
        if (!s->m_ended && !s->m_main.empty()) return s->m_beside.empty() ? FIO_PATH(name) : FIO_PATH(s->m_beside, name);
    return FIO_PATH(name);
}

const FIO_OUTPUT_SET::ENTRY* FIO_OUTPUT_SET::find(const std::string& full) const
{
    for (const FIO_OUTPUT_SET* s = this; s != nullptr; s = s->m_outer)
        for (const ENTRY& e : s->m_entries)
            if (e.target == full || e.final == full) return &e;
    return nullptr;
}

namespace {

// The folder of a claimed file as its device and inode (none for a pipe's
// entry).
std::pair<dev_t, ino_t> folder_key(const FOLDER& folder)
{
    struct stat st {};
    if (!folder || ::fstat(folder->fd, &st) != 0) return {0, 0};
    return fio_object_key(st);
}

}  // namespace

bool FIO_OUTPUT_SET::claims(const std::string& target, const std::string& final, const FOLDER& folder,
                            const std::string& name) const
{
    if (find(target) != nullptr || find(final) != nullptr) return true;
    // The same file by another way to its folder.
    const auto key = folder_key(folder);
    for (const FIO_OUTPUT_SET* s = this; s != nullptr; s = s->m_outer)
        for (const ENTRY& e : s->m_entries)
            if (e.folder && name_of(e.final) == name && folder_key(e.folder) == key) return true;
    return false;
}

void FIO_OUTPUT_SET::claim(const std::string& target, const std::string& final, const FOLDER& folder,
                           const std::string& name)
{
    (void)name;
    ENTRY e;
    e.target = target;
    e.final = final;
    e.folder = folder;
    m_entries.push_back(std::move(e));
}

bool FIO_OUTPUT_SET::hold(const FOLDER& folder, const std::string& path, std::string* error)
{
    FIO_FOLDER_HOLD held;
    if (!held.take_opened(folder, path, FIO_FOLDER_HOLD::EXCLUSIVE, error, true, true)) return false;
    m_holds.push_back(std::move(held));
    return true;
}

void FIO_OUTPUT_SET::adopt(const std::string& target, const std::string& final, const FOLDER& folder,
                           const std::string& temp, int temp_fd, int mode, bool diagnostic)
{
    for (ENTRY& e : m_entries)
        if (e.final == final && e.temp.empty() && e.buffer < 0) {
            e.folder = folder;
            e.temp = temp;
            e.temp_fd = temp_fd;
            e.mode = mode;
            e.diagnostic = diagnostic;
            return;
        }
    ENTRY e;
    e.target = target;
    e.final = final;
    e.folder = folder;
    e.temp = temp;
    e.temp_fd = temp_fd;
    e.mode = mode;
    e.diagnostic = diagnostic;
    m_entries.push_back(std::move(e));
}

void FIO_OUTPUT_SET::adopt_diagnostic(const std::string& target, const std::string& final, const FOLDER& folder,
                                      const std::string& temp, int temp_fd, int mode, bool (*flush)())
{
    // The file layer keeps the file, so that a stop finds it; the entry
    // holds the claim.
    note_diagnostic(DIAGNOSTIC{target, SPOT{folder, name_of(final), final}, SPOT{folder, name_of(temp), temp}, temp_fd,
                               mode, flush});
    adopt(target, final, folder, temp, -1, mode, true);
}

bool FIO_OUTPUT_SET::place_diagnostics(std::string* error)
{
    if (std::none_of(m_entries.begin(), m_entries.end(), [](const ENTRY& e) { return e.diagnostic; })) return true;
    const FIO_COMMIT_SECTION section;
    bool placed = true;
    for (const ENTRY& e : m_entries) {
        std::string reason;
        if (e.diagnostic && !place_diagnostic(e.temp, &reason) && placed) {
            placed = false;
            if (error) *error = reason;
        }
    }
    return placed;
}

void FIO_OUTPUT_SET::adopt_pipe(const std::string& final, int buffer, int pipe)
{
    for (ENTRY& e : m_entries)
        if (e.final == final && e.temp.empty() && e.buffer < 0) {
            e.buffer = buffer;
            e.pipe = pipe;
            return;
        }
    ENTRY e;
    e.target = final;
    e.final = final;
    e.buffer = buffer;
    e.pipe = pipe;
    m_entries.push_back(std::move(e));
}

std::string FIO_OUTPUT_SET::pending_path(const FIO_PATH& target) const
{
    const ENTRY* e = find(target.fullpath());
    if (e == nullptr || e->temp.empty()) return {};
    return e->temp_fd >= 0 ? descriptor_path(e->temp_fd, e->temp) : e->temp;
}

bool FIO_OUTPUT_SET::commit(std::string* error)
{
    if (m_ended) {
        if (error) *error = "the run's outputs were already put in place or discarded";
        return false;
    }
    m_ended = true;
    // An enclosing set takes the files, the claims and the holds over.
    if (FIO_OUTPUT_SET* outer = live_from(m_outer)) {
        for (ENTRY& e : m_entries) outer->m_entries.push_back(std::move(e));
        m_entries.clear();
        for (auto& pipe : m_pipes) outer->m_pipes.push_back(std::move(pipe));
        m_pipes.clear();
        for (FIO_FOLDER_HOLD& held : m_holds) outer->m_holds.push_back(std::move(held));
        m_holds.clear();
        return true;
    }
    // The set ends with its commit: the folders it held are let go.
    struct LET_GO {
        std::vector<FIO_FOLDER_HOLD>& holds;
        ~LET_GO() { holds.clear(); }
    } let_go{m_holds};
    const auto give_up = [&](const std::string& reason) {
        if (error) *error = reason + "; no output of the run was put in place";
        discard();
        return false;
    };
    // The pipes first: what a reader was given cannot be taken back, so a
    // failed write there leaves every file as it was. Then each written
    // file reaches the disk before any rename.
    std::string reason;
    for (ENTRY& e : m_entries) {
        if (e.buffer < 0) continue;
        if (!write_to_pipe(e.buffer, e.pipe, e.target, &reason)) return give_up(reason);
        close_fd(e.buffer);
        close_fd(e.pipe);
    }
    // The pipes were written; their readers may see the end now.
    release_pipes();
    std::vector<const ENTRY*> files;
    for (const ENTRY& e : m_entries)
        if (!e.temp.empty() && !e.diagnostic) files.push_back(&e);
    for (const ENTRY* e : files)
        if (const int code = e->temp_fd >= 0 ? ready_to_place(e->temp_fd, e->mode)
                                             : sync_spot(SPOT{e->folder, name_of(e->temp), e->temp}))
            return give_up(e->target + ": cannot be written to the disk (" + errno_text(code) + ")");
    close_file_entries();

    // The renames, as one commit: each previous file is kept under a second
    // name until all are in place, so that a failure part way (or the next
    // run, after a process that died) can put the earlier ones back.
    FIO_COMMIT_SECTION section;
    // The run's diagnostics first, each whole or not at all, whatever
    // becomes of its outputs: no journal names them, and a process killed
    // from here on leaves none of their temporary files behind.
    std::string unplaced;
    const bool diagnostics_placed = place_diagnostics(&unplaced);
    std::vector<FIO_COMMIT_STEP> steps;
    for (const ENTRY* e : files) {
        struct stat st {};
        FIO_COMMIT_STEP step;
        step.kind = FIO_COMMIT_STEP::PLACE;
        step.from = e->temp;
        step.to = e->final;
        const SPOT final{e->folder, name_of(e->final), e->final};
        step.had_previous = ::fstatat(final.at(), final.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // One file is one rename, whole or not done: nothing to put back.
        if (step.had_previous && files.size() > 1) step.previous = keep_previous(final).path;
        steps.push_back(std::move(step));
    }
    for (std::size_t i = 0, n = steps.size(); i < n; ++i)
        if (!steps[i].previous.empty()) steps.push_back({FIO_COMMIT_STEP::REMOVE_FILE, steps[i].previous, {}, false, {}});
    // One file needs no journal: a single rename is whole or not done.
    const FIO_COMMIT_RESULT result = fio_commit_files(steps, files.size() > 1);
    // Not begun (no journal could be written): the written files and the
    // second names go, every target stays as it was.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FIO_COMMIT_STEP& step = steps[i];
        for (const std::string* path : {&step.from, &step.previous}) {
            if (path->empty()) continue;
            if (result.started)
                forget_temporary(*path);
            else
                remove_temporary(SPOT{files[i]->folder, name_of(*path), *path});
        }
    }
    std::vector<ENTRY> entries;
    entries.swap(m_entries);
    section.set_placed(result.ok);
    if (!result.started) return give_up(result.reason);
    if (!result.ok) {
        if (error) {
            *error = files[result.failed]->target + ": cannot be replaced (" + errno_text(result.error) + ")";
            // What could not be taken back holds the run's new file; the
            // journal stays, marked undone, for the next run to finish.
            std::string held;
            for (std::size_t i : result.not_undone) {
                if (i >= files.size()) continue;
                held += (held.empty() ? "" : "; ") + files[i]->target + " holds the run's new file, " +
                        (steps[i].previous.empty()
                             ? std::string("and its previous file is lost (no second name of it could be kept)")
                             : "and its previous file waits as " + steps[i].previous + " until the next run into " +
                                   folder_of(files[i]->final) + " puts it back");
            }
            if (result.left) {
                std::set<std::string> folders;
                for (const ENTRY* e : files) folders.insert(folder_of(e->final));
                std::string named;
                for (const std::string& folder : folders) named += (named.empty() ? "" : ", ") + folder;
                *error += "; the commit could be neither finished nor taken back (its journal could not be marked: " +
                          errno_text(result.left_error) + "): the next run into " + named + " finishes it";
            } else {
                *error += held.empty() ? "; no output of the run was put in place"
                                       : "; the run's other outputs were taken back, but " + held;
            }
        }
        return false;
    }
    if (!result.unsynced_folder.empty()) {
        // A target in that folder names it.
        const ENTRY* named = files.front();
        for (const ENTRY* e : files)
            if (folder_of(e->final) == result.unsynced_folder) {
                named = e;
                break;
            }
        if (error) *error = named->target + ": was replaced, but its folder cannot be written to the disk (" +
                            errno_text(result.unsynced_error) + ")";
        return false;
    }
    if (!diagnostics_placed) {
        if (error) *error = unplaced + "; the run's outputs were put in place";
        return false;
    }
    return true;
}

void FIO_OUTPUT_SET::discard()
{
    close_file_entries();
    for (const ENTRY& e : m_entries)
        if (!e.temp.empty() && !e.diagnostic) remove_temporary(SPOT{e.folder, name_of(e.temp), e.temp});
    // The run's diagnostics explain its failure: they go in place while the
    // set still holds their folders. One that cannot is said so: the run's
    // messages may name it.
    if (std::string reason; !place_diagnostics(&reason)) {
        std::fflush(stdout);
        std::fprintf(stderr, "Warning: %s; the run's diagnostic was not put in place\n", reason.c_str());
        std::fflush(stderr);
    }
    close_pipe_entries();
    m_entries.clear();
    release_pipes();
    m_holds.clear();
    m_ended = true;
}

void FIO_OUTPUT_SET::close_pipe_entries()
{
    for (ENTRY& e : m_entries) {
        close_fd(e.buffer);
        close_fd(e.pipe);
    }
}

void FIO_OUTPUT_SET::close_file_entries()
{
    for (ENTRY& e : m_entries) close_fd(e.temp_fd);
}

void FIO_OUTPUT_SET::hold_pipe(const std::string& target, int fd)
{
    m_pipes.emplace_back(target, fd);
}

int FIO_OUTPUT_SET::held_pipe(const std::string& target) const
{
    for (const FIO_OUTPUT_SET* s = this; s != nullptr; s = s->m_outer)
        for (const auto& [path, fd] : s->m_pipes)
            if (path == target) return fd;
    return -1;
}

void FIO_OUTPUT_SET::release_pipes()
{
    for (const auto& [path, fd] : m_pipes) ::close(fd);
    m_pipes.clear();
}
