// Where a journal is read: the parser of its text, the check of what a
// journal may touch, and how a repair opens and reads a file at a
// journal's name (as far as whose it is allows).
#include "noticeboard/noticeboard.h"
#include "outputset/journal_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fio_journal {

namespace {

bool parse_time(const std::string& text, struct timespec& t)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9 ||
        text.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return false;
    long long seconds = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + dot, seconds);
    if (dot == 0 || error != std::errc() || at != text.data() + dot) return false;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = std::stol(text.substr(dot + 1));
    return true;
}

// An inode number in decimal digits.
bool inode_number(const std::string& digits, std::uint64_t& value)
{
    const char* end = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), end, value);
    return !digits.empty() && digits.front() != '+' && error == std::errc() && at == end;
}

bool unescaped(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return false;
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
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

// Whether a path of a folder journal stays inside its folder: relative,
// "/" between its parts, none of them empty, "." or "..".
bool inside_folder(const std::string& path)
{
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Whether a path of a journal of files names a file of the journal's own
// folder: one part, not "." or "..".
bool plain_name(const std::string& path)
{
    return !path.empty() && path.find('/') == std::string::npos && path != "." && path != "..";
}

// The first of the parts that lead from `root` (opened as `root_fd`;
// null when it is not there) to `path` that is there and is no folder
// this user may pass through, "" when there is none (the last part may be
// anything, or missing); `what` says what it is ("a symbolic link", or
// why it cannot be passed through). `seen` holds the leading folders
// already found to be folders (or missing), so the paths of one journal
// look at each folder once.
std::string no_folder_on_the_way(const FOLDER& root_fd, const std::string& root, const std::string& path,
                                 std::set<std::string>& seen, std::string& what)
{
    if (!root_fd) return {};
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string leading = path.substr(0, slash);
        if (seen.count(leading) != 0) continue;
        const SPOT at = spot_below(root_fd, root, leading);
        const int code = errno;
        struct stat st {};
        // (Not opened: the folder it is in, each of whose own leading
        // folders is one, cannot be passed through now.)
        if (!at.folder && code != ENOENT) {
            what = code == ENOTDIR || code == ELOOP ? std::string("no folder")
                                                    : "a folder this user may not pass through (" + errno_text(code) + ")";
            return folder_of(leading);
        }
        if (at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            what = S_ISLNK(st.st_mode) ? "a symbolic link" : "no folder";
            return leading;
        }
        seen.insert(std::move(leading));
    }
    return {};
}

// The steps of a journal of files as full paths in `folder`.
std::vector<FIO_COMMIT_STEP> full_steps(const FIO_COMMIT_JOURNAL& journal, const std::string& folder)
{
    std::vector<FIO_COMMIT_STEP> steps = journal.steps;
    if (journal.version < 2) return steps;  // full paths already
    for (FIO_COMMIT_STEP& s : steps)
        for (std::string* p : {&s.from, &s.to, &s.previous})
            if (!p->empty()) *p = joined(folder, *p);
    return steps;
}

// The most of a file at a journal's name that is read when it is this
// user's but no journal a run wrote as it is (others may write it, or it
// has another name): a journal of a commit of hundreds of outputs, for
// the files it names. Another user's is read only as far as a journal's
// first words.
constexpr std::size_t k_untrusted_journal_bytes = std::size_t(64) << 10;

// Opens the regular file at `at` without following a link or waiting for
// a writer (`flags` O_RDONLY or O_RDWR): -1, with errno, when it cannot
// be, and, with errno 0, when what lies there (looked at first, then what
// was opened) is no regular file.
int open_regular(const SPOT& at, int flags, struct stat& st)
{
    if (!at.folder) {
        errno = ENOENT;
        return -1;
    }
    if (::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = 0;
        return -1;
    }
    const int fd = ::openat(at.at(), at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// Reads up to `limit` bytes of `fd`; the system's error, or 0.
int read_up_to(int fd, std::size_t limit, std::string& text)
{
    text.clear();
    char piece[1 << 16];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, piece, std::min(sizeof piece, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        text.append(piece, static_cast<std::size_t>(n));
    }
    return 0;
}

// The first `n` bytes of the regular file at `at` (fewer when it is
// shorter); false when it is none or cannot be read.
bool read_head(const SPOT& at, std::size_t n, std::string& head)
{
    struct stat st {};
    const int fd = open_regular(at, O_RDONLY, st);
    if (fd < 0) return false;
    const bool read = read_up_to(fd, n, head) == 0;
    ::close(fd);
    return read;
}

}  // namespace

bool read_journal_file(const SPOT& at, JOURNAL_BYTES& out, std::string& error, int& code, bool theirs, bool team)
{
    out = JOURNAL_BYTES{};
    code = 0;
    // Open for appending too where it is this user's, or a team's this user
    // may write (its undo is noted through it).
    struct stat st {};
    const bool mine = at.folder && ::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_uid == ::geteuid();
    const bool writing = mine || team;
    int fd = open_regular(at, writing ? O_RDWR : O_RDONLY, st);
    if (fd < 0 && writing && (errno == EACCES || errno == EPERM || errno == ETXTBSY))
        fd = open_regular(at, O_RDONLY, st);
    if (fd < 0) {
        code = errno;
        error = code == ELOOP ? at.path + ": is a symbolic link, and a repair follows none"
                : code == 0   ? at.path + ": is not a regular file"
                              : at.path + ": cannot be read (" + errno_text(code) + ")";
        return false;
    }
    out.file = std::make_shared<JOURNAL_FD>(fd);
    out.st = st;
    const bool own = st.st_uid == ::geteuid();
    const bool trusted = own && fio_only_own(st);
    const std::size_t limit = trusted || team ? k_fio_journal_bytes
                              : own || theirs  ? k_untrusted_journal_bytes
                                               : sizeof k_header;
    // (Told by its size: nothing more than the bound is read.)
    const bool more = static_cast<std::uint64_t>(st.st_size) > limit;
    if (trusted && more) {
        error = at.path + ": holds more than the " + std::to_string(k_fio_journal_bytes) + " bytes read at most";
        return false;
    }
    if ((code = read_up_to(fd, limit, out.text)) != 0) {
        error = at.path + ": cannot be read (" + errno_text(code) + ")";
        return false;
    }
    out.whole = !more && out.text.size() == static_cast<std::size_t>(st.st_size);
    if (trusted && !out.whole) {
        // Changed while it was read: no journal a commit left as it is.
        error = at.path + ": changed while it was read";
        return false;
    }
    return true;
}

bool begins_as_journal(const SPOT& at)
{
    std::string head;
    if (!read_head(at, sizeof k_header - 1, head)) return true;
    return head == std::string(k_header, head.size());
}

bool moved_in(const FIO_COMMIT_JOURNAL& journal, const FOLDER& fd, const struct timespec& written)
{
    struct stat st {};
    if (!fd || ::fstat(fd->fd, &st) != 0 || (st.st_mode & S_ISVTX) == 0 || !fio_others_may_write(st)) return false;
    if (journal.folder_inode != 0 && st.st_ino != journal.folder_inode) return true;
    struct statx made {};
    return ::statx(fd->fd, "", AT_EMPTY_PATH, STATX_BTIME, &made) == 0 && (made.stx_mask & STATX_BTIME) != 0 &&
           (made.stx_btime.tv_sec > written.tv_sec ||
            (made.stx_btime.tv_sec == written.tv_sec && made.stx_btime.tv_nsec > written.tv_nsec));
}

bool read_part(const std::string& folder, const FOLDER& fd, const std::string& name, long pid, PART& part,
               std::string& error)
{
    part.folder = folder;
    part.folder_fd = fd;
    part.path = joined(folder, name);
    part.pid = pid;
    // Another user's, taken (take_leftover): read as far as a journal of
    // a run's many outputs goes, and decided as that user's next run
    // decides it where it is one that user's run wrote as it is (nobody
    // else may write it, one name, whole); where it is not, or cannot be
    // read, that user's next run is the way.
    struct stat named {};
    const bool theirs = part.spot().folder &&
                        ::fstatat(part.spot().at(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                        named.st_uid != ::geteuid();
    const auto undecided = [&](const std::string& why) {
        part.foreign = true;
        error = of_another_user(part.spot(), "a commit journal", part.owner, folder, fd, 0, why);
        return false;
    };
    JOURNAL_BYTES bytes;
    if (!read_journal_file(part.spot(), bytes, error, part.read_error, theirs)) {
        part.owner = named.st_uid;
        if (theirs) return undecided(part.read_error == EACCES ? "this user may not read it" : error);
        return false;
    }
    const struct stat& st = bytes.st;
    const std::string& text = bytes.text;
    part.file = bytes.file;
    part.since = st.st_mtim;
    part.owner = st.st_uid;
    struct statx made {};
    if (::statx(part.file->fd, "", AT_EMPTY_PATH, STATX_BTIME, &made) == 0 && (made.stx_mask & STATX_BTIME) != 0)
        part.born = timespec{static_cast<time_t>(made.stx_btime.tv_sec), static_cast<long>(made.stx_btime.tv_nsec)};
    if (st.st_uid != ::geteuid()) {
        std::string why;
        if (!bytes.whole) return undecided("it holds more than any journal a run writes");
        if (!fio_parse_commit_journal(part.path, text, part.journal, why)) return undecided(why);
        if (!part.journal.complete) return true;
        if (part.journal.kind != FIO_COMMIT_FILES)
            return undecided(part.path + ":1: a journal of a folder where one of files was expected");
        if (std::string refused = fio_commit_journal_refusal(part.journal, part.path, {}); !refused.empty())
            return undecided(refused);
        if (st.st_nlink != 1) return undecided("it has " + std::to_string(st.st_nlink) + " names");
        // What it says is done only where each of its writers could do it
        // anyway: that user, who put it in this folder (and in each other
        // folder where its commit changes a file), and whoever else may
        // write it.
        if (!fio_writers_may_anyway(part.file->fd, fd->fd))
            return undecided("others than that user may write it, who may not change " + folder + " anyway");
        part.steps = full_steps(part.journal, folder);
        return true;
    }
    const std::size_t head = std::min(text.size(), sizeof k_header - 1);
    part.ours = text.compare(0, head, k_header, head) == 0;
    // The commit its second line names, whatever follows.
    if (const std::size_t line = text.find('\n'); line != std::string::npos && text.compare(line + 1, 7, "commit\t") == 0)
        part.commit_named = text.substr(line + 8, std::min<std::size_t>(32, text.find('\n', line + 1) - line - 8));
    // Unless all who may write it could as well rename and remove the
    // folder's files themselves (its user gave the group that shares the
    // folder the write, chmod -R g+w): it is as this user's own then.
    const bool anyway = st.st_nlink == 1 && bytes.whole && bytes.file && fio_writers_may_anyway(bytes.file->fd, fd->fd);
    part.shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (part.shared && !anyway) {
        // What it names is read all the same, its files to be kept, as far
        // as a journal of a run's many outputs goes (another user may have
        // written it, to no end of steps).
        part.others_may_write = true;
        std::string ignored;
        if (!bytes.whole || !fio_parse_commit_journal(part.path, text, part.journal, ignored)) part.journal = {};
        error = part.path + ": is no commit journal a run wrote (others may have written it or named it so)";
        return false;
    }
    // Its bytes are this user's alone. A second name is the user's copy made
    // with hard links, or a link anyone could make where the system lets
    // anyone link: read as a journal with one name is, but a whole one is
    // not decided from (below), nor one larger than such a file is read
    // to, which may be whole.
    const auto other_names = [&] {
        part.second_name = true;
        error = part.path + ": is a commit journal with " + std::to_string(st.st_nlink) +
                " names (a copy made with hard links, or another user's link), which a repair does not decide from";
        return false;
    };
    if (!bytes.whole) {
        if (!part.ours) return true;  // a file that only bears the name
        return other_names();
    }
    if (!fio_parse_commit_journal(part.path, text, part.journal, error)) return false;
    if (moved_in(part.journal, fd, part.since)) {
        part.moved = true;
        error = part.path + ": is the journal of a commit into another folder (others may have moved it here)";
        return false;
    }
    if (!part.journal.complete) return true;
    if (part.journal.kind != FIO_COMMIT_FILES) {
        error = part.path + ":1: a journal of a folder where one of files was expected";
        return false;
    }
    if (std::string refused = fio_commit_journal_refusal(part.journal, part.path, {}); !refused.empty()) {
        error = refused;
        return false;
    }
    if (st.st_nlink != 1) return other_names();
    part.steps = full_steps(part.journal, folder);
    return true;
}

bool journal_name(const std::string& folder, const FOLDER& fd, const std::string& name, long& pid)
{
    std::string suffix;
    if (temporary_name(name, pid, suffix)) return suffix == ".journal";
    if (!temporary_name(name, pid, suffix, true) || suffix != ".journal") return false;
    const std::string first = header_line(1, FIO_COMMIT_FILES) + "\n";
    std::string head;
    return read_head(SPOT{fd, name, joined(folder, name)}, first.size(), head) && head == first;
}

}  // namespace fio_journal

using namespace fio_journal;

std::string fio_commit_journal_refusal(const FIO_COMMIT_JOURNAL& journal, const std::string& path,
                                       const std::string& root)
{
    bool on_disk = false;
    return journal_refusal(journal, path, root, on_disk);
}

std::string fio_journal::journal_refusal(const FIO_COMMIT_JOURNAL& journal, const std::string& path,
                                         const std::string& root, bool& on_disk)
{
    on_disk = false;
    const std::string folder = folder_of(path);
    long pid = 0;
    std::string suffix;
    const bool first_form = journal.version < 2;
    if (journal.kind == FIO_COMMIT_FILES &&
        (!temporary_name(name_of(path), pid, suffix, first_form) || suffix != ".journal"))
        return path + ": is no journal of the file layer";
    // A file of the journal's folder: by its name, or (the first form) by
    // its full path.
    const auto in_folder = [&](const std::string& file) {
        return journal.version >= 2 ? plain_name(file) : folder_of(file) == folder && plain_name(name_of(file));
    };
    const auto temporary_of_pid = [&](const std::string& file, const char* wanted) {
        long owner = 0;
        std::string kind;
        return in_folder(file) && temporary_name(name_of(file), owner, kind, first_form) && owner == pid &&
               kind == wanted;
    };
    const std::size_t first_with = 2 + (journal.commit.empty() ? 0 : 1) + (journal.folder_inode != 0 ? 1 : 0);
    const std::size_t first_step = first_with + journal.with.size();
    for (std::size_t i = 0; i < journal.with.size(); ++i)
        if (journal.with[i].empty() || journal.with[i].front() == '/')
            return path + ":" + std::to_string(i + first_with) + ": the folder " + journal.with[i] +
                   " is not named from the journal's own";
    std::set<std::string> folders_seen;
    const FOLDER root_fd = journal.kind == FIO_COMMIT_FOLDER && !root.empty() ? folder_named(root) : FOLDER();
    // A folder's commit stages its files in the folder that holds its
    // journal (`staging`, relative to `root`): it sets the files it
    // replaces aside into it, moves the new ones out of it, makes and
    // removes folders outside it, and removes it last; it removes no file
    // by itself.
    const std::string staging =
        folder.compare(0, root.size() + 1, root + "/") == 0 ? folder.substr(root.size() + 1) : std::string();
    const auto in_staging = [&](const std::string& p) {
        return staging.empty() || p == staging || p.compare(0, staging.size() + 1, staging + "/") == 0;
    };
    // The second names of the files a commit of files replaces: those
    // alone it removes.
    std::set<std::string> previous;
    for (const FIO_COMMIT_STEP& s : journal.steps)
        if (s.kind == FIO_COMMIT_STEP::PLACE && !s.previous.empty()) previous.insert(s.previous);
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
        const FIO_COMMIT_STEP& s = journal.steps[i];
        const std::string where = path + ":" + std::to_string(i + first_step) + ": ";
        if (journal.kind == FIO_COMMIT_FOLDER) {
            for (const std::string* p : {&s.from, &s.to, &s.previous}) {
                if (p->empty()) continue;
                if (!inside_folder(*p)) return where + "the path " + *p + " leaves the folder " + root;
                // What lies on its way now, not what the journal says.
                std::string what;
                const std::string way = no_folder_on_the_way(root_fd, root, *p, folders_seen, what);
                if (way.empty()) continue;
                on_disk = true;
                return where + "the path " + *p +
                       (what == "a symbolic link"
                            ? " leaves the folder " + root + " through the symbolic link " + joined(root, way)
                            : " passes through " + joined(root, way) + ", which is " + what);
            }
            // The tree a commit removes is its staging, which holds the journal.
            if (s.kind == FIO_COMMIT_STEP::REMOVE_TREE && joined(root, s.from) != folder)
                return where + "the step removes " + s.from + ", which does not hold the journal";
            if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE)
                return where + "a step of its kind has no place in a journal of a folder's commit";
            const bool staged = (s.kind == FIO_COMMIT_STEP::PLACE && (!in_staging(s.from) || s.from == staging)) ||
                                (s.kind == FIO_COMMIT_STEP::ASIDE && (!in_staging(s.to) || s.to == staging));
            if (staged)
                return where + "the step takes a file from outside, or sets one aside outside, the folder " +
                       (staging.empty() ? root : joined(root, staging)) + " that holds the journal";
            const std::string& output = s.kind == FIO_COMMIT_STEP::PLACE ? s.to : s.from;
            if (s.kind != FIO_COMMIT_STEP::REMOVE_TREE && in_staging(output))
                return where + "the step changes " + output + " inside the folder that holds the journal, where "
                       "a commit only stages its files";
            continue;
        }
        if (s.kind == FIO_COMMIT_STEP::PLACE &&
            (!in_folder(s.to) || !temporary_of_pid(s.from, ".tmp") ||
             (!s.previous.empty() && !temporary_of_pid(s.previous, ".old"))))
            return where + "the step moves a file that is no temporary file of process " + std::to_string(pid) +
                   " in " + folder;
        if (s.kind == FIO_COMMIT_STEP::REMOVE_FILE && (!temporary_of_pid(s.from, ".old") || previous.count(s.from) == 0))
            return where + "the step removes a file that is no temporary file of process " + std::to_string(pid) +
                   " in " + folder;
        if (s.kind != FIO_COMMIT_STEP::PLACE && s.kind != FIO_COMMIT_STEP::REMOVE_FILE)
            return where + "a step of its kind has no place in a journal of files";
    }
    return {};
}

bool fio_parse_commit_journal(const std::string& name, const std::string& text, FIO_COMMIT_JOURNAL& journal,
                              std::string& error)
{
    journal = FIO_COMMIT_JOURNAL{};
    // The lines, a last one without its line end cut short (not read).
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    // Without its header or its end, no commit began with it: its steps
    // are not read.
    bool known = false;
    for (int version : {1, 2})
        for (FIO_COMMIT_KIND kind : {FIO_COMMIT_FILES, FIO_COMMIT_FOLDER})
            if (!lines.empty() && lines[0] == header_line(version, kind)) {
                journal.version = version;
                journal.kind = kind;
                known = true;
            }
    const auto end_line = std::find(lines.begin() + (lines.empty() ? 0 : 1), lines.end(), std::string("end"));
    if (!known || end_line == lines.end()) {
        const FIO_COMMIT_KIND kind = journal.kind;
        journal = FIO_COMMIT_JOURNAL{};
        if (known) journal.kind = kind;
        return true;
    }
    std::size_t number = 1;
    const auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        journal = FIO_COMMIT_JOURNAL{};
        return false;
    };
    const bool named_commit = journal.kind == FIO_COMMIT_FILES && journal.version >= 2;
    for (auto it = lines.begin() + 1; it != end_line; ++it) {
        ++number;
        const std::string& line = *it;
        if (line.size() > k_fio_journal_line)
            return fail("a line of more than " + std::to_string(k_fio_journal_line) + " characters");
        std::vector<std::string> fields;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (number == 2 && named_commit) {
            if (fields.size() != 2 || fields[0] != "commit" || fields[1].size() != 32 ||
                fields[1].find_first_not_of("0123456789abcdef") != std::string::npos)
                return fail("expected \"commit\" and the commit's id (32 hex digits)");
            journal.commit = fields[1];
            continue;
        }
        if (fields[0] == "folder" && journal.version >= 2 && number == (named_commit ? 3 : 2)) {
            if (fields.size() != 2 || !inode_number(fields[1], journal.folder_inode) || journal.folder_inode == 0)
                return fail("expected \"folder\" and the folder's inode number");
            continue;
        }
        if (fields[0] == "with" && named_commit && journal.steps.empty()) {
            std::string folder;
            if (fields.size() != 2 && fields.size() != 3)
                return fail("expected 1 or 2 fields after \"with\", not " + std::to_string(fields.size() - 1));
            if (!unescaped(fields[1], folder)) return fail("a path with a NUL or an escape other than \\\\, \\t, \\n");
            if (folder.empty()) return fail("an empty path");
            std::uint64_t inode = 0;
            if (fields.size() == 3 && !inode_number(fields[2], inode))
                return fail("expected the folder's inode number, not \"" + msg_input_excerpt(fields[2]) + "\"");
            journal.with.push_back(folder);
            journal.with_inode.push_back(inode);
            continue;
        }
        const auto word = std::find(std::begin(k_words), std::end(k_words), fields[0]);
        if (word == std::end(k_words))
            return fail(std::string("expected a step (place, aside, mkdir, rmdir, unlink, rmtree)") +
                        (named_commit && journal.steps.empty() ? ", \"with\"" : "") + " or \"end\"");
        FIO_COMMIT_STEP step;
        step.kind = static_cast<FIO_COMMIT_STEP::KIND>(word - std::begin(k_words));
        const std::size_t want = step.kind == FIO_COMMIT_STEP::PLACE   ? 5
                                 : step.kind == FIO_COMMIT_STEP::ASIDE ? 3
                                                                       : 2;
        // A place may add the new file's modification time, and then the
        // inode numbers of the new file and of the one it replaces; an
        // aside the device and inode numbers of the file judged, and then
        // of its folder.
        const bool with_inodes = step.kind == FIO_COMMIT_STEP::PLACE && fields.size() == want + 3;
        const bool with_time = step.kind == FIO_COMMIT_STEP::PLACE && (fields.size() == want + 1 || with_inodes);
        const bool with_identity =
            step.kind == FIO_COMMIT_STEP::ASIDE && (fields.size() == want + 2 || fields.size() == want + 4);
        if (fields.size() != want && !with_time && !with_identity)
            return fail("expected " +
                        (step.kind == FIO_COMMIT_STEP::PLACE   ? std::string("4, 5 or 7 fields")
                         : step.kind == FIO_COMMIT_STEP::ASIDE ? std::string("2, 4 or 6 fields")
                                                               : std::to_string(want - 1) + (want == 2 ? " field" : " fields")) +
                        " after \"" + fields[0] + "\", not " + std::to_string(fields.size() - 1));
        if (with_identity) {
            for (std::size_t f = want; f < fields.size(); f += 2) {
                std::uint64_t device = 0;
                std::uint64_t inode = 0;
                if (!inode_number(fields[f], device) || !inode_number(fields[f + 1], inode) || inode == 0 ||
                    static_cast<dev_t>(device) != device || static_cast<ino_t>(inode) != inode)
                    return fail(std::string("expected the device and inode numbers of ") +
                                (f == want ? "the file judged" : "the folder it was judged in") + ", not \"" +
                                msg_input_excerpt(fields[f] + " " + fields[f + 1]) + "\"");
                (f == want ? step.judged : step.judged_folder) =
                    std::pair<dev_t, ino_t>(static_cast<dev_t>(device), static_cast<ino_t>(inode));
            }
            fields.resize(want);
        }
        if (with_inodes) {
            if (!inode_number(fields[want + 1], step.placed_inode) || step.placed_inode == 0 ||
                !inode_number(fields[want + 2], step.previous_inode))
                return fail("expected the new file's inode number and the replaced file's (0 for none), not \"" +
                            msg_input_excerpt(fields[want + 1] + " " + fields[want + 2]) + "\"");
            fields.resize(want + 1);
        }
        if (with_time) {
            struct timespec t {};
            if (!parse_time(fields.back(), t))
                return fail("expected the new file's modification time (seconds, \".\" and 9 digits), not \"" +
                            msg_input_excerpt(fields.back()) + "\"");
            step.placed_time = t;
            fields.pop_back();
        }
        for (std::size_t f = 1; f < fields.size(); ++f) {
            if (step.kind == FIO_COMMIT_STEP::PLACE && f == 3) continue;
            std::string path;
            if (!unescaped(fields[f], path)) return fail("a path with a NUL or an escape other than \\\\, \\t, \\n");
            if (path.empty() && !(step.kind == FIO_COMMIT_STEP::PLACE && f == 4)) return fail("an empty path");
            (f == 1 ? step.from : f == 2 ? step.to : step.previous) = path;
        }
        if (step.kind == FIO_COMMIT_STEP::PLACE) {
            const std::string& mode = fields[3];
            if (mode != "new" && mode != "kept" && mode != "lost")
                return fail("expected new, kept or lost, not a mode \"" + msg_input_excerpt(mode) + "\"");
            step.had_previous = mode != "new";
            if ((mode == "kept") == step.previous.empty())
                return fail(mode == "kept" ? "a kept previous file without its name"
                                           : "a previous file named where none was kept");
        }
        journal.steps.push_back(std::move(step));
    }
    if (named_commit && journal.commit.empty()) {
        number = 2;
        return fail("expected \"commit\" and the commit's id (32 hex digits)");
    }
    // After the end: "undo <steps done>" once, then "undone <step>" for
    // each step undone (the first form: "undo" alone).
    number = static_cast<std::size_t>(end_line - lines.begin()) + 1;
    const auto whole_number = [](const std::string& digits, std::size_t& value) {
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoul(digits);
        return true;
    };
    std::set<std::size_t> undone;  // (a list's search per line would take the square of the lines)
    for (auto it = end_line + 1; it != lines.end(); ++it) {
        ++number;
        const std::size_t tab = it->find('\t');
        const std::string word = it->substr(0, tab);
        const std::string value = tab == std::string::npos ? std::string() : it->substr(tab + 1);
        std::size_t n = 0;
        if (word == "undo" && !journal.undo && (journal.version < 2 ? tab == std::string::npos : whole_number(value, n))) {
            if (n > journal.steps.size()) return fail("more steps done than the journal holds");
            journal.undo = true;
            journal.undo_done = journal.version < 2 ? journal.steps.size() : n;
            continue;
        }
        if (word == "undone" && journal.undo && journal.version >= 2 && whole_number(value, n)) {
            if (n >= journal.undo_done || !undone.insert(n).second)
                return fail("step " + value + " is no step done, or was undone before");
            journal.undone.push_back(n);
            continue;
        }
        return fail(journal.version < 2 ? "expected nothing after \"end\" but one \"undo\""
                                         : "expected nothing after \"end\" but \"undo <steps done>\" and \"undone <step>\" lines");
    }
    journal.complete = true;
    return true;
}

bool fio_read_commit_journal(const std::string& path, FIO_COMMIT_JOURNAL& journal, std::string& error)
{
    std::string text;
    std::string reason;
    if (!fio_read_input_file(path, k_fio_journal_bytes, text, reason)) {
        error = reason.empty() ? path + ": cannot be read (" + errno_text(errno) + ")" : reason;
        return false;
    }
    return fio_parse_commit_journal(path, text, journal, error);
}
