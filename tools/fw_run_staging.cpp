#include "tools/fw_run_staging.h"

#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "tools/fw_run_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char k_header_1[] = "# fw_run outputs 1";
const char k_header_2[] = "# fw_run outputs 2";
// Inside the staging folder: the commit's journal and the previous files
// set aside while it runs.
const char k_journal[] = ".fw_run.journal";
const char k_aside[] = ".fw_run.aside";
// The most of a record that is no run's that is read, to name the files it
// lists: the record of a run of thousands of outputs.
constexpr std::uintmax_t k_untaken_record_bytes = std::uintmax_t(1) << 20;
// The most bytes that the files a record not this user's own (another
// user's, or one others may write) lists are read over all, to compare
// them with it (each file once, however many names it has), unless the run
// writes more itself: as large as the bitstream of a device many times the
// largest here. Whoever wrote such a record costs a run no more reading
// than the run's own outputs could; what lies beyond is kept, not compared.
constexpr std::uint64_t k_untaken_hashed_total = std::uint64_t(256) << 20;
// The most of the entries of a staging folder's set-aside files looked at
// to find the record among them (a commit sets aside one per output).
constexpr std::size_t k_aside_looked_at = 10000;

// A descriptor closed when it goes.
struct FD {
    int fd = -1;
    explicit FD(int descriptor = -1) : fd(descriptor) {}
    ~FD()
    {
        if (fd >= 0) ::close(fd);
    }
    FD(FD&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FD& operator=(FD&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
};

// The most folders BELOW keeps open: as deep as the folders a run writes
// go. A path deeper than that is walked again from there on each look.
constexpr std::size_t k_folders_kept_open = 64;

// Whether `error`, met looking at a path, says only that it is not there
// (or not there as a folder, or not without a link on its way).
bool not_there(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

// The folders below an open folder (`root`), each opened from the one
// above it without following a link. Only the folders on the way to the
// last one looked into are kept open (no more than k_folders_kept_open of
// them), so a plan looks at its paths in their order through few
// descriptors, however many folders they lie in. What cannot be looked at
// for another reason than its not being there (no permission, too many
// open files, a disk error) is noted, the first such path with its error:
// failed() tells it.
class BELOW {
public:
    explicit BELOW(int root) : m_root(root) {}

    // The folder `relative` ("" the root), open until the next look: -1
    // (errno ELOOP for a link, ENOTDIR for a file, ENOENT, or the error
    // noted) when a part is no folder or cannot be opened.
    int folder(const std::string& relative)
    {
        m_deeper = FD();
        std::vector<std::string> parts;
        for (std::size_t start = 0; start < relative.size();) {
            const std::size_t end = std::min(relative.find('/', start), relative.size());
            if (end > start && relative.compare(start, end - start, ".") != 0)
                parts.push_back(relative.substr(start, end - start));
            start = end + 1;
        }
        std::size_t kept = 0;
        while (kept < m_way.size() && kept < parts.size() && m_way[kept].name == parts[kept]) ++kept;
        m_way.erase(m_way.begin() + static_cast<std::ptrdiff_t>(kept), m_way.end());
        int above = m_way.empty() ? m_root : m_way.back().fd.fd;
        for (std::size_t i = kept; i < parts.size(); ++i) {
            FD opened(::openat(above, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (opened.fd < 0) {
                int error = errno;
                struct stat st {};
                if (error == ENOTDIR && ::fstatat(above, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode))
                    error = ELOOP;
                std::string reached;
                for (std::size_t j = 0; j <= i; ++j) reached += (j == 0 ? "" : "/") + parts[j];
                note(reached, error);
                errno = error;
                return -1;
            }
            if (m_way.size() < k_folders_kept_open) {
                m_way.push_back({parts[i], std::move(opened)});
                above = m_way.back().fd.fd;
            } else {
                // (The one it replaces closes as `opened` goes.)
                m_deeper = std::move(opened);
                above = m_deeper.fd;
            }
        }
        return above;
    }
    // The status of `relative`, reached through folders alone (the last
    // part not followed either); false when it is not there so. With
    // `holder`, the folder that holds it (as folder() answers it).
    bool status(const std::string& relative, struct stat& st, int* holder = nullptr)
    {
        const fs::path path(relative);
        const int above = folder(path.parent_path().string());
        if (holder != nullptr) *holder = above;
        if (above < 0) return false;
        if (::fstatat(above, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        note(relative, errno);
        return false;
    }
    // The folders on the way the last look took, from the root down to
    // the last it opened (the one it looked into, or the one it could not
    // look into further), open until the next look.
    std::vector<int> way() const
    {
        std::vector<int> folders{m_root};
        for (const STEP& step : m_way) folders.push_back(step.fd.fd);
        if (m_deeper.fd >= 0) folders.push_back(m_deeper.fd);
        return folders;
    }
    bool present(const std::string& relative)
    {
        struct stat st {};
        return status(relative, st);
    }
    // Whether `relative` names an entry of the kind `kind` (S_IFREG,
    // S_IFDIR) reached through folders alone: no part of it is a link, so
    // it lies inside the root.
    bool plain(const std::string& relative, mode_t kind, struct stat* found = nullptr)
    {
        struct stat st {};
        if (!status(relative, st) || (st.st_mode & S_IFMT) != kind) return false;
        if (found != nullptr) *found = st;
        return true;
    }
    // The SHA-256 and size of the regular file `relative`; false when it
    // cannot be read (noted but where it is not there), and, given `was`,
    // when it is no longer that file (its device, number and size) or grows
    // past that size as it is read.
    bool digest(const std::string& relative, FW_RUN_DIGEST& digest, const struct stat* was = nullptr)
    {
        return digest_in(folder(fs::path(relative).parent_path().string()), relative, digest, was);
    }
    // The same of the file `relative` in the folder open as `above` (-1:
    // none), which holds it.
    bool digest_in(int above, const std::string& relative, FW_RUN_DIGEST& digest, const struct stat* was = nullptr)
    {
        const fs::path path(relative);
        const FD file(above < 0 ? -1
                                : ::openat(above, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.fd < 0 && above >= 0) note(relative, errno);
        struct stat st {};
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (was != nullptr && (!fio_same_object(st, *was) || st.st_size != was->st_size))
            return false;
        digest.size = static_cast<std::uint64_t>(st.st_size);
        std::string ignored;
        errno = 0;
        if (fw_fd_sha256(file.fd, digest.sha256, ignored, was != nullptr ? digest.size : UINT64_MAX)) return true;
        if (was == nullptr || errno != 0) note(relative, errno != 0 ? errno : EIO);
        return false;
    }
    // The first path (relative to the root) that could not be looked at
    // for another reason than its not being there ("" none), and that
    // reason.
    const std::string& failed() const { return m_failed; }
    int failed_error() const { return m_failed_error; }
    // While `lenient`, a path this user may not look at (EACCES, EPERM), or
    // one another process holds a lease on (EWOULDBLOCK: opening it would
    // wait on that process), is not noted as failed but as out of reach:
    // out_of_reach() tells whether one was met since the last call.
    void set_lenient(bool lenient) { m_lenient = lenient; }
    bool out_of_reach() { return std::exchange(m_out_of_reach, false); }

private:
    void note(const std::string& relative, int error)
    {
        if (m_lenient && (error == EACCES || error == EPERM || error == EWOULDBLOCK)) {
            m_out_of_reach = true;
            return;
        }
        if (not_there(error) || !m_failed.empty()) return;
        m_failed = relative;
        m_failed_error = error;
    }

    struct STEP {
        std::string name;
        FD fd;
    };
    int m_root;
    std::vector<STEP> m_way;  // the folders on the way to the last one, from the top
    FD m_deeper;              // the last one, below those kept
    std::string m_failed;
    int m_failed_error = 0;
    bool m_lenient = false;
    bool m_out_of_reach = false;
};

// The regular files and folders under the folder open as `fd` (relative
// to it, "/" between their parts), links left out and not followed.
bool list_below(int fd, const std::string& prefix, std::vector<std::string>& files, std::vector<std::string>& folders)
{
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    std::vector<std::string> names;
    for (const dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {};
        // The file layer's own (the staging folder's lock) are no outputs.
        if (fio_is_temporary_name(name) || ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISREG(st.st_mode)) {
            files.push_back(relative);
        } else if (S_ISDIR(st.st_mode)) {
            folders.push_back(relative);
            const FD inner(::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ok = ok && inner.fd >= 0 && list_below(inner.fd, relative, files, folders);
        }
    }
    ::closedir(dir);
    return ok;
}

std::string reason(int error) { return std::generic_category().message(error); }

// The path `relative` in the output folder `target` (open as `root_fd`)
// could not be looked at for `error` (not for its not being there): what
// to do. Kept out by a folder of another user's (one under umask 077),
// that user is asked to let this user in: the folders of that user's in
// `target` that this user may not search or read, named for the message
// alone (nothing is decided by them).
std::string cannot_look_at(int root_fd, const std::string& target, const std::string& relative, int error)
{
    const std::string said = fio_shown((fs::path(target) / relative).string()) + " cannot be looked at (" +
                             reason(error) + "); ";
    if (error == EMFILE || error == ENFILE) return said + "raise the limit of open files (ulimit -n), then run again";
    if (error != EACCES && error != EPERM) return said + "once the file system reads it again, run again";
    const std::string generic =
        "give this user search permission on each folder on the way to it, and read permission on it, then run again";
    // The first folder on the way that keeps this user out.
    std::string way;
    struct stat keeper {};
    bool found = false;
    for (const auto& part : fs::path(relative)) {
        way = way.empty() ? part.string() : way + "/" + part.string();
        if (::fstatat(root_fd, way.c_str(), &keeper, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(keeper.st_mode)) break;
        if (::faccessat(root_fd, way.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
            found = true;
            break;
        }
    }
    if (!found || keeper.st_uid == ::geteuid()) return said + generic;
    // With the others of that user's in `target` that keep this user out.
    std::set<std::string> folders{way};
    const int listing = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr && listing >= 0) ::close(listing);
    for (const dirent* e = dir != nullptr ? ::readdir(dir) : nullptr; e != nullptr; e = ::readdir(dir)) {
        struct stat st {};
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            ::fstatat(root_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == keeper.st_uid && ::faccessat(root_fd, e->d_name, R_OK | X_OK, AT_EACCESS) != 0)
            folders.insert(e->d_name);
    }
    if (dir != nullptr) ::closedir(dir);
    std::string named;
    std::string listed;
    std::size_t i = 0;
    for (const std::string& folder : folders) {
        const std::string full = fio_shown((fs::path(target) / folder).string());
        named += " " + full;
        listed += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + full;
        ++i;
    }
    const std::string owner = fio_user_named(keeper.st_uid);
    const bool one = folders.size() == 1;
    return said + listed + (one ? " is a folder" : " are folders") + " of " + owner +
           " that this user may not search or read: ask " + owner + " to " +
           (fio_carries_group(keeper.st_gid) ? "open " + std::string(one ? "it" : "them") +
                                                   " to the group (chmod -R g+rwX" + named + ") or to "
                                             : std::string()) +
           "remove " + (one ? "it" : "them") + " (rm -r" + named + "), then run again, or write into another folder";
}

// Whether the user `user` may make, rename and remove entries of the folder
// open as `fd` (of status `folder`); never in a sticky folder.
bool user_may_change(uid_t user, int fd, const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) == 0 && fio_user_may(user, fd, folder, 03);
}

// Whether `path` lies in the folder `folder` (relative paths).
bool lies_in(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool all_digits(const std::string& text, std::size_t max)
{
    return !text.empty() && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<sha256> <size> <path>" of a record of the second form.
bool parse_file_line(const std::string& line, std::string& path, FW_RUN_DIGEST& digest, std::string& fault)
{
    const std::size_t space = line.find(' ');
    const std::size_t second = space == std::string::npos ? space : line.find(' ', space + 1);
    const std::string sha = line.substr(0, space);
    const std::string size = space == std::string::npos ? "" : line.substr(space + 1, second - space - 1);
    if (second == std::string::npos || sha.size() != 64 ||
        !std::all_of(sha.begin(), sha.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) ||
        !all_digits(size, 19)) {
        fault = "expected \"<sha256> <size> <path>\" or \"<folder>/\"";
        return false;
    }
    digest.sha256 = sha;
    digest.size = std::stoull(size);
    path = line.substr(second + 1);
    return true;
}

// The record of the run before a commit, which the commit set aside in
// its staging folder, found by its first line, as the commit's journal
// may be gone. Only a file of this user's with one name counts (no other
// user's file is named as this user's record).
struct SET_ASIDE {
    std::string path;  // "" for none
    std::string name;  // relative to the staging folder
    // Whether another user may have written it (it or a folder it lies in
    // is open to their write).
    bool others_may_write = false;
    FW_RUN_RECORD record;  // what it lists (nothing when it cannot be read)
};

// The record set aside in the staging folder open as `stage_fd` (at
// `stage`), read once. Its files are only looked at.
SET_ASIDE set_aside_record(int stage_fd, const std::string& stage)
{
    SET_ASIDE found;
    const FD aside(::openat(stage_fd, k_aside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat folders[2] = {};
    DIR* dir = aside.fd >= 0 && ::fstat(stage_fd, &folders[0]) == 0 && ::fstat(aside.fd, &folders[1]) == 0
                   ? ::fdopendir(::fcntl(aside.fd, F_DUPFD_CLOEXEC, 0))
                   : nullptr;
    if (dir == nullptr) return found;
    std::size_t looked_at = 0;
    for (const dirent* e = ::readdir(dir); e != nullptr && found.path.empty() && looked_at < k_aside_looked_at;
         e = ::readdir(dir)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        ++looked_at;
        FD file(::openat(aside.fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        char head[sizeof k_header_1] = {};
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            st.st_nlink != 1 || ::read(file.fd, head, sizeof head) != static_cast<ssize_t>(sizeof head) ||
            head[sizeof head - 1] != '\n')
            continue;
        head[sizeof head - 1] = '\0';
        if (std::strcmp(head, k_header_1) != 0 && std::strcmp(head, k_header_2) != 0) continue;
        found.name = std::string(k_aside) + "/" + e->d_name;
        found.path = stage + "/" + found.name;
        found.others_may_write = fio_others_may_write(folders[0]) || fio_others_may_write(folders[1]) ||
                                 (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // (As far as a record of a run goes; one others may have made
        // larger is read for nothing.)
        std::string ignored;
        if (static_cast<std::uintmax_t>(st.st_size) <= k_untaken_record_bytes && ::lseek(file.fd, 0, SEEK_SET) == 0)
            (void)fw_read_run_record_from(std::exchange(file.fd, -1), stage, found.record, ignored);
    }
    ::closedir(dir);
    return found;
}

// Whether the record `aside` that a commit set aside lists a file still in
// the output folder `root` (open as `fd`) that the folder's record does
// not list: one only that record names.
bool record_lists_files_left(int fd, const std::string& root, const SET_ASIDE& aside)
{
    if (aside.path.empty()) return false;
    FW_RUN_RECORD now;
    std::string ignored;
    if (!fw_read_run_record(root, now, ignored, fd)) return false;
    BELOW below(fd);
    // (Files alone: a folder that run made may hold the next run's files.)
    for (const auto& [file, digest] : aside.record.files)
        if (now.files.count(file) == 0 && file != k_fw_run_record && below.present(file)) return true;
    // (One that cannot be looked at may be there.)
    return !below.failed().empty();
}

// Whether the entry `name` of the folder open as `fd` is the folder open
// as `opened`.
bool still_at(int fd, const std::string& name, int opened)
{
    struct stat there {};
    struct stat ours {};
    return ::fstatat(fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(opened, &ours) == 0 &&
           fio_same_object(there, ours);
}

// The staging folder `name` (open as `stage_fd`, -1 when it cannot be
// opened), left alone: `found` says what it is and why no run decides it.
// Noted with what its commit concerns: what the record `aside` lists, and
// what its journal moves into the output folder or makes there (read as
// far as a record of a run goes; others may have written it).
FW_RUN_LEFT_STAGING left_staging(const std::string& name, int stage_fd, const SET_ASIDE& aside,
                                 const std::string& found)
{
    FW_RUN_LEFT_STAGING left{name, found, {}, aside.others_may_write, {}, {}};
    if (!aside.path.empty()) left.record = name + "/" + aside.name;
    for (const auto& [file, digest] : aside.record.files) left.files.insert(file);
    left.folders = aside.record.folders;
    const FD journal(stage_fd < 0 ? -1
                                  : ::openat(stage_fd, k_journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::string text;
    if (journal.fd < 0 || ::fstat(journal.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::uintmax_t>(st.st_size) > k_untaken_record_bytes)
        return left;
    text.resize(static_cast<std::size_t>(st.st_size));
    FIO_COMMIT_JOURNAL steps;
    std::string ignored;
    if (::pread(journal.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        !fio_parse_commit_journal(name + "/" + k_journal, text, steps, ignored))
        return left;
    // Paths inside the output folder alone, of files not in the staging
    // folder (the journal's own paths are relative to the output folder).
    for (const FIO_COMMIT_STEP& s : steps.steps) {
        const std::string& path = s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from;
        if ((s.kind != FIO_COMMIT_STEP::PLACE && s.kind != FIO_COMMIT_STEP::MAKE_FOLDER) ||
            !fw_path_inside_folder(path) || path == name || path.compare(0, name.size() + 1, name + "/") == 0)
            continue;
        (s.kind == FIO_COMMIT_STEP::PLACE ? left.files : left.folders).insert(path);
    }
    return left;
}

// Whether the staging folder `stage` (open as `fd`, of the run `of_run`
// says) of a commit into `root` holds a folder that not all who may change
// it could empty (fio_unemptiable_folder): it is then left whole, its lock
// file in it, as its run's next run knows it. Its run made no such folder
// there: another user may have moved one of that owner's folders in, so
// its owner takes it back, and removes nothing it wants.
bool kept_whole(int fd, const std::string& stage, const std::string& of_run, const std::string& root)
{
    struct stat kept {};
    const std::string inside = fio_unemptiable_folder(fd, fio_shown(stage), kept);
    if (inside.empty()) return false;
    const std::string keeper = fio_user_named(kept.st_uid);
    const std::string step = kept.st_uid == ::geteuid() ? std::string("Look into ") + inside
                                                        : "Ask " + keeper + " to look into " + inside;
    std::fprintf(stderr,
                 "Warning: %s: the staging folder%s holds %s, a folder of %s that not all who may change the "
                 "staging folder could empty, which another user who may change it or rename in %s may have moved "
                 "there, so the repair leaves the staging folder as it is. %s and %s it back where it belongs "
                 "(removing only what is not wanted), then run again.\n",
                 fio_shown(stage).c_str(), of_run.c_str(), inside.c_str(), keeper.c_str(), fio_shown(root).c_str(),
                 step.c_str(), kept.st_uid == ::geteuid() ? "move" : "to move");
    return true;
}

// Whether the staging folder `stage` in `root` that could not be removed
// (`removed` the reason) is said as left there by others: false for a
// reason of this user's.
bool left_unremoved(const std::string& stage, const std::string& root, const std::string& of_run, int removed)
{
    if (removed == ENOTEMPTY) {
        // It holds a folder that others who may change it may have put
        // there and could not empty themselves: that stays.
        std::fprintf(stderr,
                     "Warning: %s: the staging folder%s still holds a folder that others who may change it "
                     "may have put there and could not empty themselves, so the repair leaves that, and the "
                     "staging folder, as they are. Check what it holds, then remove it.\n",
                     fio_shown(stage).c_str(), of_run.c_str());
        return true;
    }
    if (removed == ESTALE) {
        // Another user who may rename here moved it, and may have put
        // another folder at its name: that one stays.
        std::fprintf(stderr,
                     "Warning: %s: the staging folder%s left its name while the repair removed what it held "
                     "(another user who may rename in %s may have moved it). What lies at the name now is "
                     "none a run made, so a run leaves it alone. Remove it once you know it holds nothing "
                     "you want.\n",
                     fio_shown(stage).c_str(), of_run.c_str(), fio_shown(root).c_str());
        return true;
    }
    return false;
}

// Root's run, beside another user's staging folder `name` (status `st`,
// of the run `pid`) that holds no journal, in the output folder `root`
// (open as `fd`): that run ended before its commit began, or began none,
// so the folder holds that run's temporaries alone, which root removes,
// with that run's lock files, once the run has ended (its locks free);
// one that holds what a commit set aside (its journal removed by hand)
// holds another run's files, and stays, said.
void ended_member_staging(const std::string& root, int fd, const std::string& name, const struct stat& st, long pid,
                          std::vector<std::string>& done)
{
    const FD judged(fio_ended_run_folder(fd, name, pid));
    struct stat seen {};
    struct stat journal {};
    if (judged.fd < 0 || ::fstat(judged.fd, &seen) != 0 || fio_object_key(seen) != fio_object_key(st) ||
        ::fstatat(judged.fd, k_journal, &journal, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return;
    const std::string path = (fs::path(root) / name).string();
    const std::string stage = fio_shown(path);
    const std::string whose = fio_user_named(st.st_uid);
    const std::string of_run = " of a run of " + whose + " that ended (process " + std::to_string(pid) + ")";
    // (What a commit set aside is another run's files, whoever's record
    // lists them: any at all keeps the folder.)
    bool set_aside = false;
    if (const FD aside(::openat(judged.fd, k_aside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); aside.fd >= 0) {
        DIR* dir = ::fdopendir(::fcntl(aside.fd, F_DUPFD_CLOEXEC, 0));
        for (const dirent* e = dir != nullptr ? ::readdir(dir) : nullptr; e != nullptr && !set_aside;
             e = ::readdir(dir))
            set_aside = std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        set_aside = set_aside || dir == nullptr;
        if (dir != nullptr) ::closedir(dir);
    } else {
        set_aside = errno != ENOENT;
    }
    // (Kept whole, as a repair keeps one, where not all its writers could
    // empty it: before the step that removes it all.)
    if (kept_whole(judged.fd, path, of_run, root)) return;
    if (set_aside) {
        std::fprintf(stderr,
                     "Warning: %s: the staging folder%s holds what its commit set aside (in %s/%s), but no journal "
                     "to decide that commit by, so a run leaves it alone with what it holds. Once its files are as "
                     "wanted, remove it (rm -r %s).\n",
                     stage.c_str(), of_run.c_str(), stage.c_str(), k_aside, stage.c_str());
        return;
    }
    int removed = 0;
    if (fio_remove_folder_tree(fd, name, removed, judged.fd)) {
        done.push_back("removed the staging folder" + of_run);
        fio_remove_ended_run_locks(root, st.st_uid, pid);
    } else if (!left_unremoved(path, root, of_run, removed)) {
        std::fprintf(stderr, "Warning: %s: the staging folder%s cannot be removed (%s). Remove it (rm -r %s).\n",
                     stage.c_str(), of_run.c_str(), reason(removed).c_str(), stage.c_str());
    }
}

// Why a run leaves a staging folder alone that it cannot tell from a
// folder another user filled and gave the name.
const char k_cannot_tell[] = "A run cannot tell it from a folder another user filled and gave the name, so it leaves "
                             "it alone with what it holds";

// Finishes the commits of runs that ended during their commit, and removes
// the staging folders of runs that ended before it, in the output folder
// `root` (opened as `fd`). A staging folder of this user's is left over
// unless a lock of its run is held there now (on a file system without
// locks: unless its process runs), whatever process number it carries.
// Another user's is left alone, or refuses the run when it holds a commit
// that could concern this user's files (fio_take_leftover); so does one
// whose journal is not a file of this user's (a link is followed by no
// repair). But another member's that its run opened to the group for its
// commit (fio_commit_folder), of a run that has ended
// (fio_temporary_folder_run), is decided as that member's run would. The
// staging folders of this user's that no run decides are noted in `left`.
bool repair_stagings(const std::string& root, int fd, std::vector<std::string>& done,
                     std::vector<FW_RUN_LEFT_STAGING>& left, std::string& error)
{
    std::vector<std::string> names;
    {
        const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (dir == nullptr && copy >= 0) ::close(copy);
        for (const dirent* e = dir != nullptr ? ::readdir(dir) : nullptr; e != nullptr; e = ::readdir(dir))
            names.emplace_back(e->d_name);
        if (dir != nullptr) ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    struct stat root_st {};
    const bool shared = ::fstat(fd, &root_st) == 0 && fio_others_may_write(root_st);
    for (const std::string& name : names) {
        long pid = 0;
        const std::string stage = (fs::path(root) / name).string();
        const std::string journal_path = (fs::path(stage) / k_journal).string();
        struct stat named {};
        if (!fw_is_staging_name(name, &pid) || ::fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(named.st_mode))
            continue;
        // The folder looked up at the name, opened once: its owner, its
        // mode, its lock, its journal and their owners are read through
        // that descriptor, and a repair or removal goes through it. A name
        // that holds another folder while the run looks (a co-user who may
        // rename in `root` swapping one in) refuses the run as a staging
        // folder moved from its name, before anything is decided.
        FD held(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const bool readable = held.fd >= 0;
        if (!readable && errno == EACCES)
            held = FD(::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (held.fd < 0 && errno == ENOENT) continue;
        // (`commit`: whether it holds a commit, -1 where not seen.)
        const auto moved = [&](int commit) {
            error = fio_moved_staging_refusal(fio_shown(stage), fio_shown(root), true, commit);
            return false;
        };
        if (held.fd < 0 || ::fstat(held.fd, &st) != 0 || fio_object_key(st) != fio_object_key(named)) return moved(-1);
        // One that left its name since because it was removed (its run,
        // live while looked at, ended and removed it: the folder held has
        // no name left) is none to decide; one given another name is moved.
        const auto removed_since = [&] {
            struct stat there {};
            struct stat ours {};
            return ::fstatat(fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
                   ::fstat(held.fd, &ours) == 0 && ours.st_nlink == 0;
        };
        // The staging folder judged its run's: removed through what was
        // judged (another user may put a folder at its name since).
        FD judged_stage;
        int judged = -1;
        bool opened_wider = false;
        bool unlocked = false;
        // (One this user may not read cannot be looked into: none a run
        // of this user's decides.)
        const int made =
            readable ? fio_temporary_folder_run(fd, name, pid, &judged, &opened_wider, held.fd, &unlocked) : -1;
        judged_stage = FD(judged);
        // Another member's, of a run that ended, that its run opened to a
        // group of this user's: decided as that member's run would.
        const bool theirs = st.st_uid != ::geteuid() && made == 0;
        // Root, who may change any folder, knows another user's as a run
        // made it, of a run that ended, whichever group it was opened to.
        const bool ended_for_root = ::geteuid() == 0 && st.st_uid != 0 && !theirs && readable &&
                                    FD(fio_ended_run_folder(fd, name, pid, held.fd)).fd >= 0;
        const uid_t owner = st.st_uid;
        if (st.st_uid != ::geteuid() && !theirs) judged_stage = FD();
        struct stat journal {};
        const bool commit = ::fstatat(held.fd, k_journal, &journal, AT_SYMLINK_NOFOLLOW) == 0;
        const int journal_errno = commit ? 0 : errno;
        const int holds_commit = commit ? 1 : journal_errno == ENOENT ? 0 : -1;
        // All looked at: the name still holds the folder looked at, or
        // what was judged is not said by its name.
        if (!still_at(fd, name, held.fd)) {
            if (removed_since()) continue;
            return moved(holds_commit);
        }
        // A refusal names the folder by its name: one that left it since
        // is said as moved; true where it was removed since (no refusal).
        const auto removed_instead = [&] {
            if (still_at(fd, name, held.fd)) return false;
            if (removed_since()) {
                error.clear();
                return true;
            }
            moved(holds_commit);
            return false;
        };
        if (st.st_uid == ::geteuid()) {
            // A staging folder of this user's holds its run's lock: one whose
            // run goes on is left alone. In a folder others may write into,
            // a folder of that name without the lock is none a run made
            // (another user may have given one of this user's folders the
            // name): it stays, but for an empty one a run killed as it made
            // it left.
            if (made == 1) continue;
            if (made < 0 && shared) {
                if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) {
                    done.push_back("removed the staging folder of a run that ended (process " + std::to_string(pid) + ")");
                    continue;
                }
                if (errno == ENOENT) continue;
                const SET_ASIDE aside = set_aside_record(held.fd, stage);
                // A journal is a commit's only where it is this user's own
                // file (another user may put one in a folder it may write).
                const bool own_commit = commit && S_ISREG(journal.st_mode) && journal.st_uid == ::geteuid();
                left.push_back(left_staging(
                    name, held.fd, aside,
                    std::string(opened_wider
                                    ? "a staging folder whose mode is none a run gives it (0700, or 0770 where the "
                                      "group that shares " + root + " may change it)"
                                    : "a staging folder without its run's lock, as a build before such locks or a "
                                      "rename leaves one (or with its lock open to more users)") +
                        ". " + k_cannot_tell +
                        (own_commit      ? " (a commit cut short, and what it set aside)"
                         : !aside.path.empty() ? " (what a commit set aside)"
                                               : "")));
                // (Nothing it holds tells it from a folder of this user's
                // moved there: another user who may write into that folder
                // may have put in what a commit leaves, a journal of this
                // user's too, by a second name or moved from a staging
                // folder. Its step moves it back, never removes it.)
                left.back().may_be_moved = true;
                continue;
            }
        }
        // The record of the run before that its commit set aside, read
        // once, where it is needed.
        std::optional<SET_ASIDE> set_aside;
        const auto aside = [&]() -> const SET_ASIDE& {
            if (!set_aside) set_aside = set_aside_record(held.fd, stage);
            return *set_aside;
        };
        // A run writes the journal of its commit in its own staging folder
        // (a repair of that commit appends to it): one of another user's
        // there was put at its name (a copy, or a journal of another's), and
        // no run of either user decides the commit from it.
        if (commit && journal.st_uid != st.st_uid && (theirs || ended_for_root || st.st_uid == ::geteuid())) {
            const std::string shown = fio_shown(journal_path);
            error = shown + ": is a commit journal of " + fio_user_named(journal.st_uid) +
                    " in the staging folder of a run of " + fio_user_named(st.st_uid) +
                    ", whose run writes its journal itself: it was put at that name (a copy, or another's journal), "
                    "and no run decides the commit from it. " +
                    (journal.st_uid == ::geteuid() ? std::string("Remove it")
                                                   : "Ask " + fio_user_named(journal.st_uid) + " to remove it") +
                    " (rm " + shown + "), then run again, or write into another folder.";
            if (removed_instead()) continue;
            return false;
        }
        // Another user's staging folder that cannot be looked into may hold
        // a commit as well as one that shows it.
        const bool unseen = !commit && journal_errno != ENOENT && st.st_uid != ::geteuid();
        // Another user's folder at the name that no run made as it is
        // (without its run's lock, which every staging folder holds, or of
        // a mode no run gives it), in a folder others may rename in: another
        // user may have put it there in place of a staging folder (with a
        // commit cut short, which no run then sees): no run writes beside it.
        if ((unlocked || opened_wider) && !commit && !unseen && st.st_uid != ::geteuid() && shared &&
            (root_st.st_mode & S_ISVTX) == 0) {
            const std::string shown = fio_shown(stage);
            error = shown + ": is a folder of " + fio_user_named(st.st_uid) + " at a staging folder's name, which no "
                    "run made as it is (without its run's lock, or of a mode no run gives it): another user who may "
                    "rename in " + fio_shown(root) + " may have moved it there in place of a staging folder (with a "
                    "commit cut short), so no run writes there while it lies there. Ask " +
                    fio_user_named(st.st_uid) + " to look into it and to move it back where it belongs (removing "
                    "only what is not wanted) and put back a staging folder moved from that name, then run again, "
                    "or write into another folder.";
            if (removed_instead()) continue;
            return false;
        }
        // Another user's staging folder, or a journal of another user's in
        // one of this user's, speaks for the commit.
        const bool journal_theirs = commit && st.st_uid == ::geteuid() && journal.st_uid != st.st_uid;
        // (Another member's opened to the group whose journal is not in
        // place holds a commit not begun: removed as that member's run
        // would, below.)
        if (!theirs &&
            !fio_take_leftover(root, journal_theirs ? journal_path : stage,
                               journal_theirs ? "a commit journal"
                               : commit       ? "a staging folder holding a commit journal"
                               : unseen       ? "a staging folder that may hold a commit journal (it cannot be looked into)"
                                              : "a staging folder",
                               journal_theirs ? journal.st_uid : st.st_uid, pid, commit || unseen, error)) {
            if (!error.empty()) {
                if (removed_instead()) continue;
                return false;
            }
            if (!commit && !unseen && !journal_theirs && ::geteuid() == 0)
                ended_member_staging(root, fd, name, st, pid, done);
            continue;
        }
        if (commit && !S_ISREG(journal.st_mode)) {
            error = journal_path + ": is " + (S_ISLNK(journal.st_mode) ? "a symbolic link" : "not a regular file") +
                    ", which no commit writes; remove it (with its staging folder, once the files are as you want "
                    "them) and run again";
            if (removed_instead()) continue;
            return false;
        }
        // Without a journal (removed by hand), the record of the run before
        // that its commit set aside is the only list of that run's files
        // still in the folder: such a staging folder stays, said.
        if (judged_stage.fd >= 0 && !commit && record_lists_files_left(fd, root, aside())) {
            left.push_back(left_staging(name, held.fd, aside(),
                                        "a staging folder that holds what a commit set aside, the record of the run "
                                        "before among it, but no journal to decide that commit by. That record is "
                                        "the only list of that run's files still here, so a run leaves the folder "
                                        "alone with what it holds"));
            continue;
        }
        const std::string of_run = " of a run" + (theirs ? " of " + fio_user_named(st.st_uid) : std::string()) +
                                   " that ended (process " + std::to_string(pid) + ")";
        if (commit) {
            std::string what;
            std::string unfinished;
            if (!fio_replay_commit_journal(journal_path, root, FIO_COMMIT_FOLDER, what, error, judged_stage.fd,
                                           theirs ? pid : 0, &unfinished)) {
                // Moved from its name before the repair or while it went on
                // (a step then found it under another name): said as such.
                if (!still_at(fd, name, held.fd)) return moved(1);
                // (Its text others may have chosen, written out.) The
                // record of the run before, which the commit set aside,
                // goes with the journal's folder: named where the journal
                // is to be removed.
                error = "the commit" + of_run + " cannot be finished: " + error;
                if (const SET_ASIDE& record = aside(); !record.path.empty()) {
                    // Said before the remedy that removes the journal.
                    const std::string keep =
                        "; first keep a copy of " + record.path + " (the next run" +
                        (theirs ? " of " + fio_user_named(st.st_uid) + " there" : std::string()) +
                        " removes it with " + stage +
                        "): it is the record of the run before that commit" +
                        (record.others_may_write ? " (others may have written it)" : "") +
                        ", and the files and folders it lists that " + root + "/" + k_fw_run_record +
                        " does not list then stay in " + root + ", no run's to remove";
                    const std::size_t remedy = error.find("; no run writes into the folder until the journal is gone");
                    if (remedy != std::string::npos) error.insert(remedy, keep);
                }
                error = fio_shown(error);
                return false;
            }
            // Another folder's, which another user may have moved here:
            // none of this folder's leftovers.
            if (what.empty()) continue;
            done.push_back(what + of_run + (unfinished.empty() ? "" : ", which cannot be finished: " + unfinished));
        }
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // One that holds a folder of another user's that this user may
            // not empty (put there by one who may change it) is left whole,
            // its lock file in it, as its run's next run knows it; said with
            // whose that folder is.
            const FD looked(judged_stage.fd >= 0
                                ? ::fcntl(judged_stage.fd, F_DUPFD_CLOEXEC, 0)
                                : ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (looked.fd >= 0 && kept_whole(looked.fd, stage, of_run, root)) continue;
            // Said only once it is gone: a repair that cannot finish is none.
            int removed = 0;
            if (fio_remove_folder_tree(fd, name, removed, judged_stage.fd)) {
                done.push_back("removed the staging folder" + of_run);
                // That member's run ended before its commit began: its
                // lock files held nothing but that folder.
                if (theirs && !commit) fio_remove_ended_run_locks(root, owner, pid);
            } else if (!left_unremoved(stage, root, of_run, removed)) {
                error = stage + ": cannot be removed (" + std::generic_category().message(removed) +
                        "); a repair takes changing " + root +
                        " and what it holds: give this user that permission (or run as a user who has it), then "
                        "run again";
                if (removed_instead()) continue;
            return false;
            }
        }
    }
    return true;
}

}  // namespace

bool fw_is_staging_name(const std::string& name, long* pid)
{
    // Exactly as mkdtemp makes them: "<prefix><pid>-" and six letters or
    // digits. Any other name (a user's ".fw_run.stage.42-mybackup") is not
    // fw_run's, and stays.
    const std::string prefix = k_fw_run_staging_prefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || name.size() != dash + 1 + k_fw_run_staging_suffix) return false;
    const std::string digits = name.substr(prefix.size(), dash - prefix.size());
    if (!all_digits(digits, 18) || digits[0] == '0') return false;
    const auto alphanumeric = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(), alphanumeric)) return false;
    if (pid != nullptr) *pid = std::stol(digits);
    return true;
}

bool fw_read_run_record(const std::string& dir, FW_RUN_RECORD& record, std::string& error, int at)
{
    const std::string path = (fs::path(dir) / k_fw_run_record).string();
    const int fd = at == AT_FDCWD ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                                  : ::openat(at, k_fw_run_record, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    return fw_read_run_record_from(fd, dir, record, error);
}

bool fw_read_run_record_from(int fd, const std::string& dir, FW_RUN_RECORD& record, std::string& error,
                             std::string* damage)
{
    record = FW_RUN_RECORD{};
    if (damage != nullptr) damage->clear();
    const std::string path = (fs::path(dir) / k_fw_run_record).string();
    if (fd < 0 && errno == ENOENT) return true;
    int form = 0;
    const std::string expected = std::string("expected \"") + k_header_2 + "\" (or \"" + k_header_1 + "\")";
    // One line of the record into `record`: false, with the fault, when it
    // is bad.
    const auto take = [&](const std::string& line, std::string& fault) {
        if (form == 0) {
            form = line == k_header_2 ? 2 : line == k_header_1 ? 1 : -1;
            if (form > 0) return true;
            fault = expected;
            return false;
        }
        if (line.empty() || line.find('\0') != std::string::npos) {
            fault = line.empty() ? "an empty line" : "a NUL character";
            return false;
        }
        const bool folder = line.back() == '/';
        std::string entry = folder ? line.substr(0, line.size() - 1) : line;
        FW_RUN_DIGEST digest;
        if (!folder && form == 2 && !parse_file_line(line, entry, digest, fault)) return false;
        if (entry.size() > k_fw_list_path_chars) {
            fault = "a path longer than " + std::to_string(k_fw_list_path_chars) + " characters";
            return false;
        }
        if (std::count(entry.begin(), entry.end(), '/') > k_fw_output_depth) {
            fault = "a path more than " + std::to_string(k_fw_output_depth) + " folders deep, deeper than a run writes";
            return false;
        }
        if (!fw_path_inside_folder(entry)) {
            fault = "the path " + entry + (folder ? "/" : "") + " is not inside the output folder";
            return false;
        }
        if (folder ? !record.folders.insert(entry).second : !record.files.emplace(entry, digest).second) {
            fault = "the path " + entry + (folder ? "/" : "") + " is listed twice";
            return false;
        }
        return true;
    };
    int number = 0;
    const bool read = fw_read_lines_from(
        fd, path, "record", k_fw_list_path_chars + 128, k_fw_list_bytes,
        [&](const std::string& line, std::string& fault) {
            ++number;
            if (take(line, fault)) return true;
            // Read on past a bad line, but for the header: without it no
            // line can be read.
            if (damage == nullptr || form <= 0) return false;
            if (damage->empty()) *damage = path + ":" + std::to_string(number) + ": " + fault;
            return true;
        },
        error);
    if (read && form == 0) error = path + ":1: " + expected;
    if (read && form > 0) return true;
    if (damage != nullptr) {
        if (damage->empty()) *damage = error;
        error.clear();
        return true;
    }
    record = FW_RUN_RECORD{};
    return false;
}

std::string fw_run_record_text(const FW_RUN_RECORD& record)
{
    const bool digests = std::all_of(record.files.begin(), record.files.end(),
                                     [](const auto& file) { return !file.second.sha256.empty(); });
    // By path: a folder's key keeps its "/".
    std::map<std::string, std::string> lines;
    for (const auto& [path, digest] : record.files)
        lines[path] = digests ? digest.sha256 + " " + std::to_string(digest.size) + " " + path : path;
    for (const std::string& folder : record.folders) lines[folder + "/"] = folder + "/";
    std::string text = std::string(digests ? k_header_2 : k_header_1) + "\n";
    for (const auto& [path, line] : lines) text += line + "\n";
    return text;
}

FW_RUN_OUTPUTS::FW_RUN_OUTPUTS(RENAME rename) : m_rename(rename) {}

bool FW_RUN_OUTPUTS::open(const std::string& target, std::string& error)
{
    m_target = target;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        error = target + " exists and is not a directory";
        return false;
    }
    // A run that cannot begin is done with its output folder.
    // (What it left alone is said with what stays, while it holds the
    // folder.)
    struct END_UNLESS_OPEN {
        FW_RUN_OUTPUTS& outputs;
        bool open = false;
        ~END_UNLESS_OPEN()
        {
            if (open) return;
            if (!outputs.m_left.empty()) {
                // What stays beside the set is told against the folder's
                // record: one the run was refused before reading is read
                // here.
                FW_RUN_RECORD listed = outputs.m_previous;
                std::string ignored;
                const int at = outputs.m_folder.descriptor();
                if (!outputs.m_record_read && at >= 0)
                    (void)fw_read_run_record(outputs.m_folder.path(), listed, ignored, at);
                outputs.m_left_words = outputs.left_alone_words(listed);
            }
            outputs.m_folder.end();
        }
    } ended{*this};
    const bool opened = m_folder.open(target, &error);
    // The output folder as the user named it.
    for (FIO_REPAIR& repair : fio_take_repairs()) {
        if (repair.folder == m_folder.path()) repair.folder = target;
        m_repairs.push_back(std::move(repair));
    }
    if (!opened) return false;
    // A folder held is reached by its descriptor (what the run checks is
    // what it uses).
    const int root = m_folder.descriptor();
    if (root < 0) {
        error = target + " exists and is not a directory";
        return false;
    }
    std::vector<std::string> done;
    const bool repaired = repair_stagings(m_folder.path(), root, done, m_left, error);
    for (const std::string& what : done) m_repairs.push_back({target, what});
    if (!repaired) {
        // The output folder as the user named it.
        const std::string full = m_folder.path();
        for (std::size_t at = error.find(full); at != std::string::npos; at = error.find(full, at + target.size()))
            error.replace(at, full.size(), target);
        return false;
    }
    // What to remove is taken as it is only from a record of this user's
    // runs: the record read is the one whose owner is looked at.
    const std::string record_path = (fs::path(target) / k_fw_run_record).string();
    m_record_owner = ::geteuid();
    struct stat folder {};
    if (::fstat(root, &folder) != 0) {
        error = "cannot read " + target + " (" + reason(errno) + ")";
        return false;
    }
    // In a sticky folder another user's record cannot lead this user's run
    // to remove anything, nor can this user replace it (and refusing would
    // let another user stop every run into the folder): it is left alone,
    // and this run keeps no record there. One of root's or of the folder's
    // owner, who may change all the folder holds, refuses the run.
    const auto theirs_in_sticky = [&](uid_t owner) {
        if (owner == 0 || owner == folder.st_uid) {
            error = record_path + ": the record of what a run wrote, which belongs to another user, " +
                    fio_user_named(owner) + ", in a sticky folder, where this user's run can neither take what to "
                    "remove from it nor replace it; write the outputs into another folder";
            return false;
        }
        m_record_theirs = true;
        m_warnings.push_back(record_path + " belongs to another user, " + fio_user_named(owner) +
                             ", in a sticky folder: this run takes nothing from it and writes no record of its own "
                             "there");
        return true;
    };
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    // Another user's there is looked at, never opened (its owner may hold
    // a lease on it, that would refuse the open); one opened is looked at
    // again.
    struct stat record {};
    const bool seen = ::fstatat(root, k_fw_run_record, &record, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen && record.st_uid != ::geteuid() && sticky && !theirs_in_sticky(record.st_uid)) return false;
    int record_fd = -1;
    if (!m_record_theirs) {
        record_fd = ::openat(root, k_fw_run_record, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (record_fd >= 0 && ::fstat(record_fd, &record) != 0) {
            ::close(record_fd);
            error = "cannot read the record " + record_path;
            return false;
        }
        if (record_fd >= 0 && record.st_uid != ::geteuid() && sticky) {
            ::close(record_fd);
            record_fd = -1;
            if (!theirs_in_sticky(record.st_uid)) return false;
        }
    }
    const int open_error = errno;
    m_record_mode = record_fd >= 0 && S_ISREG(record.st_mode) && record.st_uid == ::geteuid() ? record.st_mode & 0777 : 0;
    // One of this user's files that others may write, or that has another
    // name, is no record a run wrote as it is (runs write theirs for their
    // user alone): another user may have written it, or named it so, to
    // have this user's run remove files; and another user's outside a
    // sticky folder, which the run replaces with its own, is that user's
    // word. What it lists is read (as far as a record of a run goes), to be
    // taken only where whoever may have written or named it could remove it
    // anyway (a folder only this user writes into, or one open to each of
    // them), or where it names its owner's own file and only that owner
    // may have written it; and to tell the user which files stay.
    const bool theirs = !m_record_theirs && (record_fd >= 0 || seen) && record.st_uid != ::geteuid() &&
                        !(record_fd < 0 && (open_error == ELOOP || open_error == ENOENT));
    if (theirs && record_fd < 0 && (open_error == EACCES || open_error == EPERM)) {
        // Another user's that this user may not read (its owner's run
        // under umask 077) is the only list of what that run wrote: it
        // stays as it is, and this run writes none beside it, until its
        // owner lets this user read it.
        m_record_theirs = true;
        const std::string owner = fio_user_named(record.st_uid);
        m_warnings.push_back(record_path + " belongs to another user, " + owner +
                             ", and this user may not read it: this run takes nothing from it and writes no record "
                             "of its own there, so no later run removes this run's outputs. Once " + owner +
                             " lets this user read it (chmod " +
                             (fio_carries_group(record.st_gid) ? "g+r " : "o+r ") + record_path +
                             "), the next run here takes it");
    } else if (theirs || (record_fd >= 0 && S_ISREG(record.st_mode) && !fio_only_own(record))) {
        m_untaken = true;
        m_record_owner = record.st_uid;
        m_record_owners_alone = theirs && record.st_nlink == 1 && (record.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        // (Those its mode and access list let write it, read through what
        // was looked at: opened, or where it could not be read, reached.)
        FIO_WRITERS& writers = m_untaken_writers;
        const FD reached(record_fd >= 0 ? -1 : ::openat(root, k_fw_run_record, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat looked_at {};
        const int judged = record_fd >= 0 ? record_fd : reached.fd;
        if (judged >= 0 && ::fstat(judged, &looked_at) == 0 && fio_same_object(looked_at, record))
            writers = fio_writers_of(judged, looked_at);
        else
            writers.anyone = true;
        if (theirs) writers.add_user(record.st_uid);
        if (record.st_nlink != 1) {
            writers.anyone = writers.anyone || (folder.st_uid != ::geteuid() && folder.st_uid != 0);
            const FIO_WRITERS naming = fio_writers_of(root, folder);
            writers.anyone = writers.anyone || naming.anyone;
            writers.users.insert(naming.users.begin(), naming.users.end());
            writers.groups.insert(naming.groups.begin(), naming.groups.end());
            writers.others = writers.others || naming.others;
        }
        std::string ignored;
        if (record_fd < 0) {
            m_untaken_damage = "cannot read the record " + record_path + " (" + reason(open_error) + ")";
        } else if (S_ISREG(record.st_mode) && static_cast<std::uintmax_t>(record.st_size) > k_untaken_record_bytes) {
            ::close(record_fd);
            m_untaken_damage = "the record " + record_path + " is larger than " +
                               std::to_string(k_untaken_record_bytes) + " bytes";
        } else {
            fw_read_run_record_from(record_fd, target, m_untaken_record, ignored, &m_untaken_damage);
        }
        record_fd = -1;
    }
    // (No record to take.)
    errno = m_record_theirs || m_untaken ? ENOENT : open_error;
    if (record_fd < 0 && errno == ELOOP) {
        error = record_path +
                " is a symbolic link: fw_run neither writes through a link in its output folder nor replaces one; "
                "move the link away (or write the outputs elsewhere) and run again";
        return false;
    }
    if (!fw_read_run_record_from(record_fd, target, m_previous, error)) return false;
    m_record_read = true;
    // What the last run wrote is what this one most likely writes again: a
    // link on the way to it is refused before anything is generated.
    std::vector<std::string> recorded{k_fw_run_record};
    for (const auto& file : m_previous.files) recorded.push_back(file.first);
    recorded.insert(recorded.end(), m_previous.folders.begin(), m_previous.folders.end());
    if (!no_link_on_the_way(recorded, error)) return false;
    int made = 0;
    m_stage = fio_make_temporary_folder(m_folder.path(), k_fw_run_staging_prefix, made);
    m_dir = m_stage;
    if (m_stage.empty()) {
        error = "cannot create a staging folder in " + target + " (" + std::strerror(made) + ")";
        return false;
    }
    ended.open = true;
    return true;
}

std::vector<std::string> FW_RUN_OUTPUTS::left_alone() const
{
    if (!m_left_words.empty() || m_left.empty()) return m_left_words;
    return left_alone_words(m_previous);
}

std::vector<std::string> FW_RUN_OUTPUTS::left_alone_words(const FW_RUN_RECORD& listed) const
{
    std::vector<std::string> said;
    const auto named = [&](const std::string& relative) { return (fs::path(m_target) / relative).string(); };
    struct stat target {};
    const bool shared = ::fstat(m_folder.descriptor(), &target) == 0 && fio_others_may_write(target);
    for (const FW_RUN_LEFT_STAGING& left : m_left) {
        std::string line = named(left.name) + ": " + left.found;
        if (!left.record.empty())
            line += ", " + named(left.record) + " among it, the record of the run before its commit" +
                    (left.record_others ? " (others may have written it: check it before you act on it)" : "");
        // (Names others may have chosen are written out.) What stays of
        // that commit: its files still there that the folder's record does
        // not list (this run's own are), then the
        // folders that hold none of those the record lists, deepest first,
        // in the order they can be removed.
        BELOW below(m_folder.descriptor());
        std::vector<std::string> staying;
        for (const std::string& file : left.files)
            if (listed.files.count(file) == 0 && file != k_fw_run_record && below.plain(file, S_IFREG))
                staying.push_back(named(file));
        for (auto it = left.folders.rbegin(); it != left.folders.rend(); ++it) {
            const auto inside = [&](const auto& entry) { return entry.first.compare(0, it->size() + 1, *it + "/") == 0; };
            if (listed.folders.count(*it) == 0 && below.plain(*it, S_IFDIR) &&
                std::none_of(listed.files.begin(), listed.files.end(), inside))
                staying.push_back(named(*it) + "/");
        }
        if (staying.empty() && left.may_be_moved) {
            line += ". Another user who may rename in " + m_target +
                    " may have moved a folder of yours there in place of a staging folder: look into it, move it "
                    "back where it belongs (removing only what is not wanted) and put back a staging folder moved "
                    "from that name, then run again.";
        } else if (staying.empty() && shared) {
            // (What it holds may be folders moved there, this user's or
            // another's: looked at before it is removed.)
            line += ". Look into it before you remove it: another user who may rename in " + m_target +
                    " may have moved folders there (yours or another user's); move those back where they belong, "
                    "then remove it.";
        } else if (staying.empty()) {
            line += ". Once you have no use for what it holds, remove it.";
        } else {
            line += ". These of its commit's files stay in " + m_target +
                    ", no run's to remove (remove those you do not want, then the staging folder): ";
            for (std::size_t i = 0; i < staying.size() && i < k_fw_named_at_most; ++i)
                line += (i == 0 ? "" : ", ") + staying[i];
            if (staying.size() > k_fw_named_at_most)
                line += " and " + std::to_string(staying.size() - k_fw_named_at_most) + " more";
        }
        said.push_back(fio_shown(line));
    }
    return said;
}

bool FW_RUN_OUTPUTS::no_link_on_the_way(const std::vector<std::string>& paths, std::string& error) const
{
    BELOW below(m_folder.descriptor());
    // The folders on the way already seen to be folders: each is looked at once.
    std::set<std::string> folders;
    for (const std::string& relative : paths) {
        fs::path shown_at = m_target;
        fs::path leading;
        for (const fs::path& part : fs::path(relative)) {
            shown_at /= part;
            leading /= part;
            if (folders.count(leading.native()) != 0) continue;
            struct stat st {};
            if (!below.status(leading.native(), st)) break;
            if (S_ISDIR(st.st_mode)) folders.insert(leading.native());
            if (S_ISLNK(st.st_mode)) {
                error = shown_at.string() +
                        " is a symbolic link: fw_run neither writes through a link in its output folder nor replaces "
                        "one; move the link away (or write the outputs elsewhere) and run again";
                return false;
            }
        }
    }
    if (!below.failed().empty()) {
        error = cannot_look_at(m_folder.descriptor(), m_target, below.failed(), below.failed_error());
        return false;
    }
    return true;
}

std::string FW_RUN_OUTPUTS::shown(const std::string& path) const
{
    for (const std::string* stage : {&m_dir, &m_stage})
        if (!stage->empty() && path.compare(0, stage->size(), *stage) == 0)
            return m_target + path.substr(stage->size());
    return path;
}

std::string FW_RUN_OUTPUTS::shown_in(const std::string& text) const
{
    std::string shown_text = text;
    for (const std::string* stage : {&m_dir, &m_stage}) {
        if (stage->empty()) continue;
        std::string replaced;
        std::size_t from = 0;
        for (std::size_t at = shown_text.find(*stage); at != std::string::npos; at = shown_text.find(*stage, from)) {
            replaced += shown_text.substr(from, at - from) + m_target;
            from = at + stage->size();
        }
        shown_text = replaced + shown_text.substr(from);
    }
    return shown_text;
}

void FW_RUN_OUTPUTS::discard()
{
    if (!m_done && !m_stage.empty()) fio_end_temporary_folder(m_stage, !m_keep);
    m_done = true;
    // The run is done with its output folder.
    m_folder.end();
}

// What a commit decides, step by step: the run's outputs, listed from the
// staging folder, and the record it writes; the files of the previous
// record that go, each with the file and the folder that holds it as they
// were judged; what of a record not taken as it is stays.
struct FW_RUN_OUTPUTS::PLAN {
    explicit PLAN(int root) : root_fd(root), below(root) {}
    int root_fd;
    FD stage_fd;
    std::string stage_name;
    BELOW below;                 // the output folder's paths
    std::optional<BELOW> staged;  // the staging folder's
    std::vector<std::string> files;    // the run's, relative to both folders
    std::vector<std::string> folders;  // the same
    FW_RUN_RECORD next;
    struct STALE {
        std::string path;
        std::pair<dev_t, ino_t> file;
        std::pair<dev_t, ino_t> folder;
    };
    std::vector<STALE> stale;
    // What a record not taken as it is lists that stays: whether this user
    // may remove it, and else the folder that keeps this user out
    // (relative), whose owner may.
    struct STAYING {
        std::string path;  // a folder's ends in "/"
        bool removable = true;
        std::string keeping;
        struct stat keeper {};
    };
    std::vector<STAYING> staying;
};

bool FW_RUN_OUTPUTS::commit(std::string& error)
{
    PLAN plan(m_folder.descriptor());
    std::string unsynced;
    if (!list_outputs(plan, error)) return false;
    decide_previous(plan);
    if (!write_record(plan, error) || !put_in_place(plan, unsynced, error)) return false;
    m_done = true;
    // What stays beside this run's set (its files, and every folder it
    // wrote into): of the record it found, then of the staging folders left
    // alone.
    FW_RUN_RECORD ours = plan.next;
    ours.folders.insert(plan.folders.begin(), plan.folders.end());
    say_what_stays(plan, ours);
    for (std::string& words : left_alone_words(ours)) m_warnings.push_back(std::move(words));
    m_left.clear();
    m_folder.keep();
    m_folder.end();
    if (!unsynced.empty()) {
        error = unsynced;
        return false;
    }
    return true;
}

bool FW_RUN_OUTPUTS::list_outputs(PLAN& plan, std::string& error)
{
    // The output folder and the staging folder, by their descriptors: the
    // staging folder this run made, which must still lie at its name (in
    // a folder others may rename in, one of them may have put another
    // folder of this user's there).
    plan.stage_name = fs::path(m_stage).filename().string();
    plan.stage_fd = FD(fio_temporary_folder_descriptor(m_stage));
    if (plan.stage_fd.fd >= 0 && !still_at(plan.root_fd, plan.stage_name, plan.stage_fd.fd)) {
        error = fio_moved_staging_refusal(m_stage, m_target, false);
        return false;
    }
    plan.staged.emplace(plan.stage_fd.fd);
    const auto named = [&](const std::string& relative) { return (fs::path(m_target) / relative).string(); };
    // Folders too, so one the run made and left empty (no golden image of
    // a family that writes none) is in place like the files.
    std::vector<std::string>& files = plan.files;
    std::vector<std::string>& folders = plan.folders;
    if (plan.stage_fd.fd < 0 || !list_below(plan.stage_fd.fd, {}, files, folders)) {
        error = "cannot list the outputs: " + std::string(std::strerror(plan.stage_fd.fd < 0 ? errno : EIO));
        return false;
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    // Nothing is written, moved or removed through a link in the output
    // folder, nor is a link replaced.
    {
        std::vector<std::string> paths = files;
        paths.insert(paths.end(), folders.begin(), folders.end());
        paths.push_back(k_fw_run_record);
        if (!no_link_on_the_way(paths, error)) {
            error += "; no output of the run was put in place";
            return false;
        }
    }
    // Every target is checked before the first is moved: a folder in a
    // file's place, or a file in a folder's, keeps the old outputs. (Each
    // folder on the way once: the targets of one folder share it.)
    BELOW& below = plan.below;
    std::set<std::string> open_ways;
    const auto blocked = [&](const std::string& target, const fs::path& relative_folder) {
        fs::path folder;
        for (const fs::path& part : relative_folder) {
            folder /= part;
            if (open_ways.count(folder.native()) != 0) continue;
            struct stat st {};
            if (below.status(folder.native(), st) && !S_ISDIR(st.st_mode)) {
                error = named(target) + " could not be written: " + named(folder.string()) + " is not a folder";
                return true;
            }
            open_ways.insert(folder.native());
        }
        return false;
    };
    for (const std::string& relative : folders)
        if (blocked(relative, relative)) return false;
    for (const std::string& relative : files) {
        if (below.plain(relative, S_IFDIR)) {
            error = named(relative) + " could not be written: a folder is in its place";
            return false;
        }
        if (blocked(relative, fs::path(relative).parent_path())) return false;
    }
    for (const std::vector<std::string>* paths : {&files, &folders})
        for (const std::string& path : *paths)
            if (path.find('\n') != std::string::npos || path.size() > k_fw_list_path_chars) {
                error = "the output " + named(path) + " has a name the record cannot hold";
                return false;
            }
    // The new record's files: this run's, with their digests.
    for (const std::string& file : files) {
        FW_RUN_DIGEST digest;
        if (!plan.staged->digest(file, digest)) {
            error = "cannot read the output " + named(file);
            return false;
        }
        plan.next.files.emplace(file, digest);
    }
    return true;
}

void FW_RUN_OUTPUTS::decide_previous(PLAN& plan)
{
    BELOW& below = plan.below;
    const uid_t me = ::geteuid();
    // What the run writes no longer goes.
    const auto written = [&](const std::string& file) { return plan.next.files.count(file) != 0 || file == k_fw_run_record; };

    // Of a record that the run did not take as it is, what lies where
    // whoever may have written or named it could remove it anyway (each of
    // them may search every folder from the output folder down to the one
    // that holds it, and change that one, which is not sticky), and a file
    // of its owner's that only that owner may have written it about, where
    // that owner may reach it, is taken as from this user's record where
    // this user may remove it; the files it lists elsewhere stay, and so
    // does all a damaged one lists. Each folder is judged by what was
    // opened on the way to the file (once for each folder and status).
    const FIO_WRITERS& writers = m_untaken_writers;
    FIO_WRITERS owner;
    owner.add_user(m_record_owner);
    std::map<std::tuple<dev_t, ino_t, time_t, long>, std::pair<bool, bool>> searched;
    const auto searchable = [&](int folder) -> std::pair<bool, bool> {
        struct stat st {};
        if (::fstat(folder, &st) != 0) return {false, false};
        const auto key = std::make_tuple(st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        const auto known = searched.find(key);
        if (known != searched.end()) return known->second;
        return searched
            .emplace(key, std::make_pair(fio_writers_may(owner, folder, st, 01), fio_writers_may(writers, folder, st, 01)))
            .first->second;
    };
    // Whether this user, and whether every writer, may change the folder
    // open as `folder` (of status `st`): once for each folder and status,
    // as above.
    std::map<std::tuple<dev_t, ino_t, time_t, long, bool>, bool> changeable;
    const auto may_change = [&](int folder, const struct stat& st, bool all_writers = false) {
        const auto key = std::make_tuple(st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, all_writers);
        const auto known = changeable.find(key);
        if (known != changeable.end()) return known->second;
        return changeable
            .emplace(key, all_writers ? fio_writers_may(writers, folder, st, 03) : user_may_change(me, folder, st))
            .first->second;
    };
    // Whether what lies in the folder the last look reached (`holder`, of
    // status `holder_st`), of status `entry`, is taken; `mine`: whether
    // this user may change that folder.
    const auto taken = [&](const struct stat& entry, int holder, const struct stat& holder_st, bool mine) {
        if (!m_untaken_damage.empty()) return false;
        const bool owners = m_record_owners_alone && entry.st_uid == m_record_owner;
        for (const int folder : below.way()) {
            const auto [owner_may, all_may] = searchable(folder);
            if (!(owners ? owner_may : all_may)) return false;
        }
        if ((holder_st.st_mode & S_ISVTX) != 0 || (m_record_owner != me && !mine)) return false;
        return owners || may_change(holder, holder_st, true);
    };
    // What stays of such a record: a path under a folder this user may
    // not look into or not change, said with that folder.
    const auto stays = [&](const std::string& path, bool removable, int keeping) {
        PLAN::STAYING staying{path, removable, {}, {}};
        if (!removable && keeping >= 0) {
            (void)::fstat(keeping, &staying.keeper);
            const std::vector<int> way = below.way();
            // (The folder's path: as far as the way goes.)
            fs::path reached;
            std::size_t depth = 0;
            for (const fs::path& part : fs::path(path).parent_path())
                if (++depth < way.size()) reached /= part;
            staying.keeping = reached.string();
        }
        plan.staying.push_back(std::move(staying));
    };

    // A path it lists that this user may not look at (in a folder of
    // another user's that this one may not search) is not taken, and
    // stays: whoever wrote the record cannot make the run fail so.
    below.set_lenient(m_untaken);
    if (m_untaken)
        for (const std::string& folder : m_untaken_record.folders) {
            struct stat st {};
            struct stat holder_st {};
            int holder = -1;
            (void)below.out_of_reach();
            if (below.status(folder, st, &holder) && !below.out_of_reach() && S_ISDIR(st.st_mode) &&
                ::fstat(holder, &holder_st) == 0 && taken(st, holder, holder_st, may_change(holder, holder_st)))
                m_previous.folders.insert(folder);
        }

    // What the previous run wrote and this one does not: only regular files
    // reached through folders of the output folder, and only as that run
    // wrote them (a file changed since is no longer fw_run's). Each is
    // looked at, judged, read and moved through the folders of one walk
    // from the output folder down.
    m_kept.clear();
    m_kept_theirs.clear();
    m_kept_unread.clear();
    m_kept_unreadable.clear();
    std::uint64_t own_bytes = 0;
    for (const auto& [file, digest] : plan.next.files) own_bytes += digest.size;
    m_unread_bytes = std::max(k_untaken_hashed_total, own_bytes);
    // What a record not this user's own lists: each file read once, by its
    // device and number, and the bytes still to be read for it.
    struct READ {
        std::string sha256;  // "" when it could not be read
        bool unreadable = false;  // this user may not read it
    };
    std::map<std::pair<dev_t, ino_t>, READ> hashed;
    std::uint64_t left_to_read = m_unread_bytes;
    const FW_RUN_RECORD& listed = m_untaken ? m_untaken_record : m_previous;
    for (const auto& [file, digest] : listed.files) {
        if (written(file)) continue;
        struct stat st {};
        struct stat holder_st {};
        int holder = -1;
        (void)below.out_of_reach();
        const bool there = below.status(file, st, &holder) && S_ISREG(st.st_mode);
        if (below.out_of_reach()) {
            stays(file, false, below.way().back());
            continue;
        }
        if (!there || ::fstat(holder, &holder_st) != 0) continue;
        // (Whether this user may change its folder: asked of a record not
        // taken as it is alone.)
        const bool mine = m_untaken && may_change(holder, holder_st);
        if (m_untaken && !taken(st, holder, holder_st, mine)) {
            stays(file, mine, holder);
            continue;
        }
        // A record gives only files of its owner's: each run's record lists
        // its own outputs. (This user's own, another user's record names
        // as staying.)
        if (st.st_uid != m_record_owner) {
            if (st.st_uid == me)
                stays(file, mine, holder);
            else
                m_kept_theirs.push_back(file);
            continue;
        }
        if (m_untaken && !digest.sha256.empty() && static_cast<std::uint64_t>(st.st_size) == digest.size) {
            // Hashed each file once, and in all no more than the run's
            // outputs hold.
            auto seen = hashed.find(fio_object_key(st));
            if (seen == hashed.end()) {
                if (digest.size > left_to_read) {
                    m_kept_unread.push_back(file);
                    continue;
                }
                left_to_read -= digest.size;
                FW_RUN_DIGEST now;
                (void)below.out_of_reach();
                const bool read = below.digest_in(holder, file, now, &st);
                seen = hashed.emplace(fio_object_key(st), READ{read ? now.sha256 : "", !read && below.out_of_reach()}).first;
            }
            if (seen->second.sha256 != digest.sha256) {
                (seen->second.unreadable ? m_kept_unreadable : m_kept).push_back(file);
                continue;
            }
        } else if (FW_RUN_DIGEST now;
                   !digest.sha256.empty() && (static_cast<std::uint64_t>(st.st_size) != digest.size ||
                                              !below.digest_in(holder, file, now, &st) || now.sha256 != digest.sha256)) {
            m_kept.push_back(file);
            continue;
        }
        plan.stale.push_back({file, fio_object_key(st), fio_object_key(holder_st)});
        if (m_untaken) m_previous.files.emplace(file, digest);
    }
    below.set_lenient(false);
}

bool FW_RUN_OUTPUTS::write_record(PLAN& plan, std::string& error)
{
    // The folders fw_run made: those not there yet, and those an earlier
    // run made. Beside another user's record, this user's own folders its
    // outputs lie in too: a run of this user's made them whose record
    // never came to lie there (one beside a record it could not read, or
    // a commit whose journal was removed), and listed by no record they
    // would stay for good, empty once no run writes into them.
    const bool beside_theirs = m_untaken && m_record_owner != ::geteuid();
    for (const std::string& folder : plan.folders) {
        struct stat st {};
        if (!plan.below.status(folder, st) || m_previous.folders.count(folder) != 0 ||
            (beside_theirs && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()))
            plan.next.folders.insert(folder);
    }
    // Beside another user's record that the run leaves alone none is kept.
    if (m_record_theirs) return true;
    const std::string text = fw_run_record_text(plan.next);
    if (!fw_write_output("record", (fs::path(m_dir) / k_fw_run_record).string(), [&text](std::ostream& out) { out << text; },
                         error)) {
        error = shown_in(error);
        return false;
    }
    // Its user's alone to write, whatever the umask: the next run of
    // this user's takes it (one others may write is none a run wrote).
    // One that replaces this user's own keeps who may read it, as any
    // output keeps the bits of the user's file it replaces (a member who
    // let the team read it, as another member's run asks, keeps it so
    // under umask 077 too).
    struct stat written {};
    if (::fstatat(plan.stage_fd.fd, k_fw_run_record, &written, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fchmodat(plan.stage_fd.fd, k_fw_run_record,
                   (m_record_mode != 0 ? m_record_mode | 0600 : written.st_mode) & 0755, 0) != 0) {
        error = "the record " + (fs::path(m_target) / k_fw_run_record).string() + " could not be written (" +
                reason(errno) + ")";
        return false;
    }
    plan.files.push_back(k_fw_run_record);
    return true;
}

bool FW_RUN_OUTPUTS::put_in_place(PLAN& plan, std::string& unsynced, std::string& error)
{
    BELOW& below = plan.below;
    const std::vector<std::string>& files = plan.files;
    // The plan, every path relative to the output folder: the files
    // replaced and those that go are set aside, the folders the new files
    // need are made, the new files move in, the folders earlier runs made
    // that this one does not write go once empty (deepest first), and last
    // the staging folder.
    // Made through the file layer, which makes no folder once a stop has
    // begun (it may be removing the staging folder this minute).
    if (int made = 0; !FIO_FILE_SYSTEM::mkdir(FIO_PATH((fs::path(m_dir) / k_aside).string()), &made)) {
        error = "cannot make a folder in the staging folder to keep the previous outputs in (" + reason(made) + ")";
        return false;
    }
    const std::string aside = plan.stage_name + "/" + k_aside + "/";
    std::vector<FIO_COMMIT_STEP> steps;
    for (const std::string& file : files)
        if (below.present(file))
            steps.push_back({FIO_COMMIT_STEP::ASIDE, file, aside + std::to_string(steps.size()), false, {}});
    // Each file that goes only while it is the one judged, in the folder
    // it was judged in.
    for (const PLAN::STALE& file : plan.stale) {
        steps.push_back({FIO_COMMIT_STEP::ASIDE, file.path, aside + std::to_string(steps.size()), false, {}});
        steps.back().judged = file.file;
        steps.back().judged_folder = file.folder;
    }
    std::set<std::string> needed(plan.folders.begin(), plan.folders.end());
    for (const std::string& file : files)
        for (fs::path f = fs::path(file).parent_path(); !f.empty(); f = f.parent_path()) needed.insert(f.string());
    // A parent sorts before what it holds.
    for (const std::string& folder : needed)
        if (!below.present(folder)) steps.push_back({FIO_COMMIT_STEP::MAKE_FOLDER, folder, {}, false, {}});
    for (const std::string& file : files) {
        steps.push_back({FIO_COMMIT_STEP::PLACE, plan.stage_name + "/" + file, file, false, {}});
        steps.back().keeps_mode = file == k_fw_run_record;
    }
    for (auto it = m_previous.folders.rbegin(); it != m_previous.folders.rend(); ++it)
        if (struct stat st {}; plan.next.folders.count(*it) == 0 && below.plain(*it, S_IFDIR, &st) &&
                               (st.st_uid == ::geteuid() || st.st_uid == m_record_owner))
            steps.push_back({FIO_COMMIT_STEP::REMOVE_FOLDER, *it, {}, false, {}});
    steps.push_back({FIO_COMMIT_STEP::REMOVE_TREE, plan.stage_name, {}, false, {}});

    // Nothing is decided on a path that could not be looked at.
    if (!below.failed().empty()) {
        error = cannot_look_at(plan.root_fd, m_target, below.failed(), below.failed_error()) +
                "; no output of the run was put in place";
        return false;
    }

    FIO_COMMIT_SECTION section;
    const FIO_COMMIT_RESULT result =
        fio_commit_folder(m_folder.path(), plan.stage_name + "/" + k_journal, steps, m_rename, true);
    // Once begun, the commit removes the staging folder, or keeps it for
    // what could not be put back: a stop no longer does.
    if (result.started) fio_end_temporary_folder(m_stage, false);
    section.set_placed(result.ok);
    if (!result.started) {
        // The journal lies in the staging folder.
        error = shown_in(result.reason) + "; no output of the run was put in place";
        return false;
    }
    if (!result.ok) {
        error = commit_failure(steps, result);
        return false;
    }
    if (!result.unsynced_folder.empty())
        unsynced = "the outputs are in " + m_target + ", but the folder " + result.unsynced_folder +
                   " cannot be written to the disk (" + reason(result.unsynced_error) + ")";
    return true;
}

std::string FW_RUN_OUTPUTS::commit_failure(const std::vector<FIO_COMMIT_STEP>& steps, const FIO_COMMIT_RESULT& result)
{
    const auto named = [&](const std::string& relative) { return (fs::path(m_target) / relative).string(); };
    const FIO_COMMIT_STEP& failed = steps[result.failed];
    std::string error = failed.kind == FIO_COMMIT_STEP::ASIDE   ? "cannot move the previous " + named(failed.from) + " aside"
                        : failed.kind == FIO_COMMIT_STEP::PLACE ? "cannot move the output " + named(failed.to) + " into place"
                                                                : "cannot make the output folder " + named(failed.from);
    // The commit opens the folders below the output folder without
    // following a link: one that is a link now was put in place while
    // the run wrote.
    error += ": " + (result.error == ESTALE
                         ? std::string("it is no longer the file the run compared with the record, in the folder "
                                       "it was compared in (another user who may rename in ") +
                               m_target + " may have moved it there), so it stays"
                     : result.error == ELOOP || result.error == ENOTDIR
                         ? std::string("a folder on its way is no longer a folder but ") +
                               (result.error == ELOOP ? "a symbolic link" : "a file") +
                               " (replaced while the run wrote), which the commit does not follow"
                     : result.error == EMFILE || result.error == ENFILE
                         ? reason(result.error) + " (raise the limit of open files, ulimit -n, then run again)"
                         : reason(result.error));
    std::string lost;
    for (std::size_t i : result.not_undone)
        if (steps[i].kind == FIO_COMMIT_STEP::ASIDE)
            lost += (lost.empty() ? "" : ", ") + named(steps[i].from) + " (kept as " +
                    (fs::path(m_folder.path()) / steps[i].to).string() + ")";
    if (result.left) {
        // The staging folder stays with the journal the next run
        // finishes the commit by.
        m_keep = true;
        return error + "; the commit could be neither finished nor taken back (its journal could not be marked: " +
               reason(result.left_error) + "): the next run into " + m_target + " finishes it";
    }
    if (result.not_undone.empty()) return error + "; no output of the run was put in place";
    // The staging folder stays: it holds those previous files, and the
    // journal that the next run finishes the undo with.
    m_keep = true;
    return error + "; the run's outputs were taken back, but the previous files " + lost +
           " could not be put back yet: the next run into " + m_target + " puts them back";
}

void FW_RUN_OUTPUTS::say_what_stays(const PLAN& plan, const FW_RUN_RECORD& ours)
{
    if (!m_untaken) return;
    const auto named = [&](const std::string& relative) { return fio_shown((fs::path(m_target) / relative).string()); };
    const auto listing = [&](const std::vector<std::string>& paths) {
        std::string text;
        for (std::size_t i = 0; i < paths.size() && i < k_fw_named_at_most; ++i) text += (i == 0 ? "" : ", ") + named(paths[i]);
        if (paths.size() > k_fw_named_at_most) text += " and " + std::to_string(paths.size() - k_fw_named_at_most) + " more";
        return text;
    };
    // The folders the record the run found lists that are not the run's
    // and stay, empty but for what stays of that record (or not to be
    // looked into): said with it, deepest first.
    std::set<std::string> staying_paths;
    for (const PLAN::STAYING& s : plan.staying) staying_paths.insert(s.path);
    std::vector<PLAN::STAYING> folders;
    BELOW below(plan.root_fd);
    below.set_lenient(true);
    for (auto it = m_untaken_record.folders.rbegin(); it != m_untaken_record.folders.rend(); ++it) {
        const std::string& folder = *it;
        struct stat st {};
        struct stat holder_st {};
        int holder = -1;
        if (ours.folders.count(folder) != 0 || !below.status(folder, st, &holder) || !S_ISDIR(st.st_mode) ||
            ::fstat(holder, &holder_st) != 0)
            continue;
        PLAN::STAYING said{folder + "/", user_may_change(::geteuid(), holder, holder_st), {}, {}};
        if (!said.removable) {
            said.keeper = holder_st;
            said.keeping = fs::path(folder).parent_path().string();
        }
        // What it holds: each entry a path that stays, or it is not said.
        const FD opened(::openat(holder, fs::path(folder).filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        DIR* dir = opened.fd >= 0 ? ::fdopendir(::fcntl(opened.fd, F_DUPFD_CLOEXEC, 0)) : nullptr;
        bool only_staying = true;
        for (const dirent* e = dir != nullptr ? ::readdir(dir) : nullptr; e != nullptr && only_staying; e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + name;
            only_staying = staying_paths.count(path) != 0 || staying_paths.count(path + "/") != 0;
        }
        if (dir != nullptr) ::closedir(dir);
        if (!only_staying) continue;
        // One this user may not look into is its owner's to empty.
        if (dir == nullptr && said.removable) {
            said.removable = false;
            said.keeper = st;
            said.keeping = folder;
        }
        // One that holds what this user may not remove is not this user's
        // to remove either.
        for (const PLAN::STAYING& s : plan.staying)
            if (said.removable && !s.removable && lies_in(s.path, folder)) {
                said.removable = false;
                said.keeper = s.keeper;
                said.keeping = s.keeping;
            }
        staying_paths.insert(said.path);
        folders.push_back(std::move(said));
    }
    if (plan.staying.empty() && folders.empty() && m_untaken_damage.empty() && m_kept_unreadable.empty()) return;

    // What this user may remove, and what the owners of the folders that
    // keep this user out may (by owner): files first, then folders.
    std::vector<std::string> removable;
    std::map<uid_t, std::vector<const PLAN::STAYING*>> kept_out;
    std::vector<const PLAN::STAYING*> all;
    for (const PLAN::STAYING& s : plan.staying) all.push_back(&s);
    for (const PLAN::STAYING& s : folders) all.push_back(&s);
    for (const PLAN::STAYING* s : all) {
        if (s->removable)
            removable.push_back(s->path);
        else
            kept_out[s->keeper.st_uid].push_back(s);
    }
    std::string kept_out_words;
    for (const auto& [owner, paths] : kept_out) {
        std::vector<std::string> names;
        std::set<std::string> keeping;
        bool group_may_open = true;
        for (const PLAN::STAYING* s : paths) {
            names.push_back(s->path);
            if (keeping.insert(s->keeping).second)
                group_may_open = group_may_open && (s->keeper.st_mode & S_ISVTX) == 0 && fio_carries_group(s->keeper.st_gid);
        }
        std::string opened;
        for (const std::string& folder : keeping) opened += " " + (folder.empty() ? fio_shown(m_target) : named(folder));
        // (What this user may do first, then what that user may.)
        kept_out_words +=
            owner == ::geteuid()
                ? ". These stay in folders of this user's that it may not change: " + listing(names) +
                      ". Make those folders yours to change (chmod u+wx" + opened +
                      ") and remove them (the files, then the folders); or write the outputs into another folder"
                : ". These stay in folders of another user's, " + fio_user_named(owner) +
                      ", that this user may not change: " + listing(names) +
                      ". That user may remove them (the files, then the folders)" +
                      (group_may_open ? ", or make those folders group-writable (chmod g+wx" + opened +
                                            ") for you to remove them"
                                      : std::string()) +
                      "; or write the outputs into another folder";
    }
    // The files of the record's owner that this user may not read: not
    // compared, they stay, and the record that listed them is replaced by
    // this run's (which lists its own outputs alone), so no later run
    // removes them.
    if (!m_kept_unreadable.empty()) {
        const bool own = m_record_owner == ::geteuid();
        kept_out_words += ". These of " + (own ? std::string("this user's") : fio_user_named(m_record_owner) + "'s") +
                          " stay, which this user may not read, so they were not compared: " +
                          listing(m_kept_unreadable) + ". This run's record replaces the one that listed them, so no "
                          "later run removes them: " +
                          (own ? std::string("remove those you do not want") : std::string("that user may remove them")) +
                          (kept_out_words.empty() ? "; or write the outputs into another folder" : "");
    }
    // A record that the run did not take: the files it lists that stay
    // (those this run does not write again), said, and whether it removed
    // any it took; and a damaged one, as a damaged record of this user's
    // refuses a run, though no file it lists stays.
    const std::string whose = m_record_owner == ::geteuid() ? "others may write it, or it has another name"
                                                            : "it belongs to another user, " + fio_user_named(m_record_owner);
    const std::string stays =
        removable.empty() ? "" : ", and these stay (remove those you do not want): " + listing(removable);
    m_warnings.push_back((m_untaken_damage.empty()
                              ? named(k_fw_run_record) + " is no record this user's runs wrote (" + whose +
                                    "): this run removes " +
                                    (plan.stale.empty() ? "none of the files it lists"
                                                        : "only the files it lists that whoever may have written it "
                                                          "could remove anyway") +
                                    stays
                              : fio_shown(m_untaken_damage) + "; it is no record this user's runs wrote (" + whose +
                                    "), so this run removes none of the files it lists and writes its own in its "
                                    "place" + stays) +
                         kept_out_words);
}
