#include "pathworks/pathworks.h"

#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

FIO_PATH::FIO_PATH(const std::string& path) : m_path(path) {}
FIO_PATH::FIO_PATH(const char* path) : m_path(path ? path : "") {}
FIO_PATH::FIO_PATH(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        m_path = name;
    } else if (directory.back() == '/') {
        m_path = directory + name;
    } else {
        m_path = directory + "/" + name;
    }
}

std::string fio_get_unc_full_path(const std::string& path)
{
    std::error_code ec;
    fs::path p = path.empty() ? fs::current_path(ec) : fs::absolute(fs::path(path), ec);
    if (ec) return path;
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string FIO_PATH::fullpath() const { return fio_get_unc_full_path(m_path); }

std::string FIO_PATH::full_directory() const
{
    std::string full = fullpath();
    if (!m_path.empty() && m_path.back() == '/') return full == "/" ? full : full + "/";
    if (m_path.empty()) return full == "/" ? full : full + "/";
    auto slash = full.rfind('/');
    return full.substr(0, slash + 1);
}

std::string FIO_PATH::filename() const
{
    auto slash = m_path.rfind('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

std::size_t FIO_PATH::name_start() const
{
    if (m_stem_begin != std::string::npos) return m_stem_begin;
    auto slash = m_path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the path, npos when there is none. A
// leading dot of a hidden file's name is not an extension; after a base
// name that was set, the dot is the one that follows it.
std::size_t FIO_PATH::extension_dot() const
{
    if (m_stem_end != std::string::npos) return m_stem_end < m_path.size() ? m_stem_end : std::string::npos;
    const std::size_t start = name_start();
    auto dot = m_path.rfind('.');
    if (dot == std::string::npos || dot <= start) return std::string::npos;
    return dot;
}

std::string FIO_PATH::get_extension() const
{
    auto dot = extension_dot();
    return dot == std::string::npos ? std::string() : m_path.substr(dot + 1);
}

FIO_PATH FIO_PATH::no_extension() const
{
    auto dot = extension_dot();
    FIO_PATH result(dot == std::string::npos ? m_path : m_path.substr(0, dot));
    result.m_stem_begin = m_stem_begin;
    result.m_stem_end = m_stem_end;
    return result;
}

FIO_PATH FIO_PATH::extension(const std::string& ext) const
{
    FIO_PATH result = no_extension();
    result.m_path += "." + ext;
    return result;
}

FIO_PATH FIO_PATH::extension(const std::string& first, const std::string& second) const
{
    return extension(first + "." + second);
}

std::string FIO_PATH::base_name() const
{
    const std::size_t start = name_start();
    const std::size_t dot = extension_dot();
    return m_path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

void FIO_PATH::set_base_name(const std::string& name)
{
    const std::size_t start = name_start();
    const std::size_t dot = extension_dot();
    const std::string ext = dot == std::string::npos ? std::string() : m_path.substr(dot);
    m_path = m_path.substr(0, start) + name + ext;
    m_stem_begin = start;
    m_stem_end = start + name.size();
}

void FIO_PATH::set_filename(const std::string& name)
{
    m_path = m_path.substr(0, name_start()) + name;
    m_stem_begin = std::string::npos;
    m_stem_end = std::string::npos;
}

bool FIO_PATH::operator==(const FIO_PATH& other) const { return fullpath() == other.fullpath(); }

bool fio_others_may_write(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != ::geteuid() && folder.st_uid != 0);
}

std::string fio_user_named(uid_t uid) { return fio_detail::user_named(uid); }

bool fio_only_own(const struct stat& file)
{
    return file.st_uid == ::geteuid() && file.st_nlink == 1 && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool fio_same_object(const struct stat& a, const struct stat& b) { return fio_object_key(a) == fio_object_key(b); }

std::pair<dev_t, ino_t> fio_object_key(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool fio_same_object(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && fio_same_object(sa, sb);
}

namespace {

// The length of the UTF-8 sequence at `at` (its code point in `point`); 0
// for a byte that starts none (or an overlong form, or a surrogate).
std::size_t utf8_sequence(const std::string& text, std::size_t at, std::uint32_t& point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4                                 ? 4
                                                                                               : 0;
    if (length == 0 || at + length > text.size()) return 0;
    point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3f);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    return length;
}

// Characters that command a terminal (C1 controls), break a line (the
// line and paragraph separators) or reorder what a message shows
// (bidirectional formatting).
bool commands_display(std::uint32_t point)
{
    return (point >= 0x80 && point <= 0x9f) || point == 0x61c || point == 0x200e || point == 0x200f ||
           (point >= 0x2028 && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string fio_shown(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        std::uint32_t point = 0;
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (const std::size_t length = byte >= 0x80 ? utf8_sequence(text, at, point) : 0; length != 0) {
            if (commands_display(point)) {
                shown += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) shown += digits[(point >> shift) & 15];
            } else {
                shown.append(text, at, length);
            }
            at += length;
            continue;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        }
        ++at;
    }
    return shown;
}

struct stat fio_writable_through(struct stat file, const struct stat& folder)
{
    // (Whether one of the file's group is of the folder's too is known
    // only where the two groups are one.)
    const bool group_in = (folder.st_mode & S_IXGRP) != 0 || (folder.st_gid != file.st_gid && (folder.st_mode & S_IXOTH) != 0);
    const bool others_in = (folder.st_mode & (S_IXGRP | S_IXOTH)) != 0;
    if (!group_in) file.st_mode &= ~S_IWGRP;
    if (!others_in) file.st_mode &= ~S_IWOTH;
    return file;
}

namespace {

// The status of `full`, a link followed: through the held folder on its
// way when there is one, else by its name.
bool status_of(const std::string& full, struct stat& st)
{
    if (!fio_detail::anchored_on_way(full)) return ::stat(full.c_str(), &st) == 0;
    const fio_detail::WALK w = fio_detail::walk(full, true);
    if (!w.ok() || !w.exists) return false;
    st = w.st;
    return true;
}

// Opens `path` (flags as open's; `full` its full form): through the held
// folder on its way when there is one (what a link it ends in names, by
// the link rule), else by its name.
int open_path(const std::string& path, const std::string& full, int flags)
{
    if (!fio_detail::anchored_on_way(full)) return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    const fio_detail::WALK w = fio_detail::walk(full, true);
    if (!w.ok()) {
        errno = w.error != 0 ? w.error : EACCES;
        return -1;
    }
    // A link the walk followed is no longer the last part's: it named the
    // file walked to, which is opened without following.
    return ::openat(w.folder->fd, w.name.c_str(), flags | O_CLOEXEC | (w.proc_object || w.name == "." ? 0 : O_NOFOLLOW),
                    0666);
}

}  // namespace

bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path)
{
    if (path.empty()) return false;
    struct stat st {};
    return status_of(path.fullpath(), st) && S_ISREG(st.st_mode);
}

bool FIO_FILE_SYSTEM::is_directory(const FIO_PATH& path)
{
    struct stat st {};
    return status_of(path.fullpath(), st) && S_ISDIR(st.st_mode);
}

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path) { return mkdir(path, nullptr); }

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path, int* error)
{
    const std::string full = path.fullpath();
    if (fio_detail::anchored_on_way(full)) {
        // Below a held folder: made from its descriptor, folder by folder.
        fio_detail::WALK w = fio_detail::walk(full, true);
        if (w.ok() && w.exists) {
            if (S_ISDIR(w.st.st_mode)) return true;
            if (error) *error = ENOTDIR;
            return false;
        }
        if (!w.refusal.empty() || (w.error != 0 && w.error != ENOENT)) {
            if (error) *error = w.error != 0 ? w.error : EACCES;
            return false;
        }
        return fio_detail::make_missing(w, error);
    }
    std::error_code ec;
    fs::path p(full);
    if (fs::is_directory(p, ec)) return true;
    {
        // Made while no stop runs: a stop that removes a run's folders finds
        // every folder made before it, and none is made after it.
        const std::unique_lock<std::mutex> making = fio_detail::while_running();
        fs::create_directories(p, ec);
    }
    if (!ec && fs::is_directory(p)) return true;
    if (error) *error = ec ? ec.value() : ENOTDIR;
    return false;
}

std::FILE* FIO_FILE_SYSTEM::fopen(const FIO_PATH& path, const char* mode)
{
    const std::string full = path.fullpath();
    if (!fio_detail::anchored_on_way(full)) return std::fopen(full.c_str(), mode);
    // Only reading is asked of a file below a held folder here (files are
    // written through the output room).
    if (mode == nullptr || mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open_path(full, full, O_RDONLY);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

std::string fio_folder_refusal(const std::string& path)
{
    struct stat st {};
    if (path.empty() || !status_of(fio_get_unc_full_path(path), st) || !S_ISDIR(st.st_mode)) return {};
    return path + ": is a folder, not a file";
}

std::string fio_input_refusal(const std::string& path)
{
    if (path.empty()) return {};
    struct stat st {};
    if (!status_of(fio_get_unc_full_path(path), st)) return {};
    if (S_ISDIR(st.st_mode)) return path + ": is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return path + ": is not a regular file";
    return {};
}

std::string fio_unreadable_input(const std::string& path)
{
    if (path.empty()) return "an empty path names no file";
    if (const std::string refusal = fio_input_refusal(path); !refusal.empty()) return refusal;
    // Opened to tell (without waiting: a pipe put there meanwhile is not
    // waited for).
    const int fd = open_path(path, fio_get_unc_full_path(path), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int error = errno;
    return path + (error == ENOENT ? std::string(": no such file")
                                   : ": cannot be read (" + std::string(std::strerror(error)) + ")");
}

std::FILE* fio_open_input_file(const std::string& path, std::uint64_t max_bytes, std::uint64_t& size,
                               std::string& refusal)
{
    size = 0;
    refusal.clear();
    // Not blocking, so a pipe without a writer is refused, not waited on.
    const int fd = open_path(path, fio_get_unc_full_path(path), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode))
        refusal = path + ": is a folder, not a file";
    else if (!S_ISREG(st.st_mode))
        refusal = path + ": is not a regular file";
    else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        refusal = path + ": holds " + std::to_string(st.st_size) + " bytes, more than the " +
                  std::to_string(max_bytes) + " read at most";
    const int flags = refusal.empty() ? ::fcntl(fd, F_GETFL) : -1;
    std::FILE* file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool fio_read_input_file(const std::string& path, std::uint64_t max_bytes, std::string& bytes, std::string& reason)
{
    bytes.clear();
    std::uint64_t size = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fio_open_input_file(path, max_bytes, size, reason),
                                                          &std::fclose);
    if (!file) return false;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = size > 0 ? std::fread(bytes.data(), 1, bytes.size(), file.get()) : 0;
    bytes.resize(got);
    // A file that grows meanwhile is read on, within the bound.
    char piece[1 << 16];
    while (!std::ferror(file.get()) && (got = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
        if (bytes.size() + got > max_bytes) {
            reason = path + ": grew past the " + std::to_string(max_bytes) + " bytes read at most";
            return false;
        }
        bytes.append(piece, got);
    }
    if (std::ferror(file.get())) {
        reason = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace fio_detail {

std::string errno_text(int error) { return std::strerror(error); }

std::string folder_of(const std::string& full)
{
    const auto slash = full.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : full.substr(0, slash);
}

std::string name_of(const std::string& full)
{
    const auto slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder + (folder == "/" ? "" : "/") + name;
}

std::string user_named(uid_t uid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// The registries a stop reads are never destroyed: a stop may come while
// the process exits, after its static objects are gone.
RUN_GATE& run_gate()
{
    static RUN_GATE* const gate = new RUN_GATE;
    return *gate;
}

bool stopping()
{
    std::lock_guard<std::mutex> lock(run_gate().mutex);
    return run_gate().closed;
}

std::unique_lock<std::mutex> while_running()
{
    std::unique_lock<std::mutex> lock(run_gate().mutex);
    if (run_gate().closed) {
        // The process is stopping: its end comes from the stopping thread.
        lock.unlock();
        for (;;) ::pause();
    }
    return lock;
}

OPEN_FOLDER::~OPEN_FOLDER()
{
    if (fd >= 0) ::close(fd);
}

FOLDER folder_from(int fd, bool readable)
{
    return fd < 0 ? FOLDER() : std::make_shared<const OPEN_FOLDER>(fd, readable);
}

FOLDER folder_in(int fd, const FOLDER& parent, bool readable)
{
    if (fd < 0) return {};
    struct stat st {};
    const int stood = !parent || ::fstat(parent->fd, &st) != 0 ? -1
                      : (st.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) == 0 ? 1
                                                                           : 0;
    return std::make_shared<const OPEN_FOLDER>(fd, readable, stood);
}

FOLDER folder_again(int fd, const FOLDER& first, bool readable)
{
    if (fd < 0) return {};
    return std::make_shared<const OPEN_FOLDER>(fd, readable, first ? first->standing : -1);
}

FOLDER root_folder()
{
    static const FOLDER* const root = new FOLDER(folder_from(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)));
    return *root;
}

namespace {

struct ANCHORS {
    std::mutex mutex;
    std::map<std::string, FOLDER> by_path;
};

ANCHORS& anchors()
{
    static ANCHORS* const a = new ANCHORS;
    return *a;
}

// The parts of a path, in order; empty and "." parts left out.
std::vector<std::string> parts_of(const std::string& text)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        std::string part = text.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// Whether the folder `fd` lies on the process file system, whose links
// (a process's descriptors) may name what no path names.
bool on_proc(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What the link `name` in the folder `fd` holds; "" (errno set) when it
// cannot be read.
std::string link_text_at(int fd, const std::string& name)
{
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd, name.c_str(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n == 0) errno = ENOENT;
    return text;
}

// The descriptors open as the process began, listed once before main
// runs (the process's own descriptor folder, or, without one, the first
// thousand numbers tried).
const std::set<int>& descriptors_at_start()
{
    static const std::set<int> at_start = [] {
        std::set<int> open;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            for (const dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir))
                if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && std::atoi(e->d_name) != ::dirfd(dir))
                    open.insert(std::atoi(e->d_name));
            ::closedir(dir);
            return open;
        }
        for (int fd = 0; fd < 1024; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0) open.insert(fd);
        return open;
    }();
    return at_start;
}
[[maybe_unused]] const bool k_descriptors_listed = !descriptors_at_start().empty() || true;

// The number `name` names in the folder `fd` when that folder is this
// process's own descriptor folder (that of /proc/self or
// /proc/thread-self); -1 otherwise.
int own_descriptor_number(int fd, const std::string& name)
{
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos ||
        !on_proc(fd))
        return -1;
    struct stat folder {};
    if (::fstat(fd, &folder) != 0) return -1;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st {};
        if (::stat(own, &st) == 0 && fio_same_object(st, folder)) return std::stoi(name);
    }
    return -1;
}

// The descriptor of this process that the link `name` of a descriptor
// folder of the process file system stands for, when it holds the regular
// file of status `object` open for writing; -1 otherwise (another
// process's descriptor, one open for reading only).
int own_descriptor(const std::string& name, const struct stat& object)
{
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int fd = std::stoi(name);
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !fio_same_object(st, object))
        return -1;
    return fd;
}

}  // namespace

bool given_descriptor(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (descriptors_at_start().count(fd) != 0 || (flags & FD_CLOEXEC) == 0);
}

void anchor(const std::string& full, const FOLDER& folder)
{
    ANCHORS& a = anchors();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.by_path.emplace(full, folder);
}

void unanchor(const std::string& full, const FOLDER& folder)
{
    ANCHORS& a = anchors();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.by_path.find(full);
    if (it != a.by_path.end() && it->second == folder) a.by_path.erase(it);
}

FOLDER anchored(const std::string& full)
{
    ANCHORS& a = anchors();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto it = a.by_path.find(full);
    return it == a.by_path.end() ? FOLDER() : it->second;
}

bool anchored_on_way(const std::string& full)
{
    ANCHORS& a = anchors();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.by_path.empty() || full.empty() || full[0] != '/') return false;
    for (std::string at = full;; at = folder_of(at)) {
        if (a.by_path.count(at) != 0) return true;
        if (at == "/") return false;
    }
}

namespace {

// Whether the system lets only a file's owner (or one who may read and
// write it) give it another name (fs.protected_hardlinks), read once.
bool links_protected()
{
    static const bool on = [] {
        char c = 0;
        std::FILE* f = std::fopen("/proc/sys/fs/protected_hardlinks", "re");
        const bool read = f != nullptr && std::fread(&c, 1, 1, f) == 1;
        if (f != nullptr) std::fclose(f);
        return read && c == '1';
    }();
    return on;
}

// Whether the entry of status `st` has a second name that anyone may have
// given it.
bool named_by_anyone(const struct stat& st) { return st.st_nlink > 1 && !links_protected(); }

}  // namespace

bool trusted_entry(const struct stat& st, const FOLDER& folder)
{
    struct stat fst {};
    if (!folder || ::fstat(folder->fd, &fst) != 0) return false;
    if (!fio_others_may_write(fst)) return true;
    if (named_by_anyone(st)) return false;
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return true;
    if (st.st_uid != fst.st_uid) return false;
    // The folder owner's: trusted where no other user could have put the
    // folder at its name, its own folder standing in one that only its
    // owner writes into (where the walk found it).
    int standing = folder->standing;
    if (standing < 0) {
        const int above = ::openat(folder->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent {};
        standing = above >= 0 && ::fstat(above, &parent) == 0 && (parent.st_mode & (S_ISVTX | S_IWGRP | S_IWOTH)) == 0;
        if (above >= 0) ::close(above);
    }
    return standing == 1;
}

std::string untrusted_entry_refusal(const std::string& path, const char* kind, const char* use, const struct stat& st,
                                    const FOLDER& folder_fd, const std::string& folder, const std::string& remedy)
{
    struct stat folder_st {};
    const bool own_folder = folder_fd && ::fstat(folder_fd->fd, &folder_st) == 0 && folder_st.st_uid == ::geteuid();
    const std::string tail = ", a folder other users may write into: a run does not " + std::string(use) + " it";
    const std::string what =
        named_by_anyone(st) && (st.st_uid == ::geteuid() || st.st_uid == 0 || st.st_uid == folder_st.st_uid)
            ? path + ": is " + kind + " with " + std::to_string(st.st_nlink) + " names in " + folder + tail +
                  " (the system lets anyone give another user's file a name: fs.protected_hardlinks is off)"
            : path + ": is " + kind + " of another user's, " + user_named(st.st_uid) + ", in " + folder + tail +
                  " (any of them may have put it there)";
    return what + "; " + remedy +
           (own_folder ? ", or make " + folder + " private (chmod go-w " + folder + ")" : std::string());
}

std::string foreign_link(const std::string& link, const struct stat& st, const FOLDER& folder_fd,
                         const std::string& folder, const std::string& text)
{
    if (trusted_entry(st, folder_fd)) return {};
    const std::string leads_to = text.empty() ? std::string()
                                 : text[0] == '/' ? fio_get_unc_full_path(text)
                                                  : fio_get_unc_full_path(joined(folder, text));
    return untrusted_entry_refusal(link, "a symbolic link", "follow", st, folder_fd, folder,
                                   "give the path it leads to instead (" + fio_shown(leads_to) + ")");
}

WALK walk(const std::string& full, bool follow_last, bool links, bool into_last)
{
    WALK w;
    const auto stop = [&](const FOLDER& folder, const std::string& folder_path, const std::string& name) {
        w.folder = folder;
        w.folder_path = folder_path;
        w.name = name;
        return w;
    };
    if (full.empty() || full[0] != '/') {
        w.error = ENOENT;
        return w;
    }
    // From the deepest held folder on the way.
    std::string cur_path = "/";
    FOLDER cur;
    for (std::string at = full;; at = folder_of(at)) {
        if ((cur = anchored(at))) {
            cur_path = at;
            break;
        }
        if (at == "/") break;
    }
    if (!cur && !(cur = root_folder())) {
        w.error = EACCES;
        return w;
    }
    if (cur_path == full) {
        // The held folder itself.
        w.exists = ::fstat(cur->fd, &w.st) == 0;
        return stop(cur, cur_path, ".");
    }
    std::vector<std::string> todo;  // the parts still to walk, the next one last
    const auto push = [&](const std::string& text) {
        const std::vector<std::string> parts = parts_of(text);
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push(cur_path == "/" ? full : full.substr(cur_path.size()));
    int followed = 0;
    int again = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == "..") {
            const int fd = ::openat(cur->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                w.error = errno;
                return stop(cur, cur_path, part);
            }
            cur = folder_from(fd);
            cur_path = folder_of(cur_path);
            continue;
        }
        const bool last = todo.empty() && !into_last;
        const std::string next = joined(cur_path, part);
        if (!last) {
            if (FOLDER held = anchored(next)) {
                cur = held;
                cur_path = next;
                continue;
            }
        }
        if (last && w.descriptor < 0) w.descriptor = own_descriptor_number(cur->fd, part);
        struct stat st {};
        if (::fstatat(cur->fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno;
            if (e == ENOENT && last) return stop(cur, cur_path, part);
            if (e == ENOENT && todo.empty()) {
                // The folder walked into is not there.
                w.exists = false;
                w.missing.push_back(part);
                w.error = ENOENT;
                return stop(cur, cur_path, part);
            }
            w.error = e;
            if (e == ENOENT) {
                w.missing.push_back(part);
                w.missing.insert(w.missing.end(), todo.rbegin(), todo.rend());
            }
            return stop(cur, cur_path, part);
        }
        if (S_ISLNK(st.st_mode) && (!todo.empty() || follow_last)) {
            if (!links || ++followed > 40) {
                w.error = ELOOP;
                return stop(cur, cur_path, part);
            }
            // The link itself, opened: its owner and what it holds are of
            // the one link (another may be put at its name meanwhile).
            const int link_fd = ::openat(cur->fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            const bool still = link_fd >= 0 && ::fstat(link_fd, &st) == 0 && S_ISLNK(st.st_mode);
            const std::string text = still ? link_text_at(link_fd, "") : std::string();
            const int text_error = !still ? (link_fd < 0 ? errno : EINVAL) : text.empty() ? errno : 0;
            if (link_fd >= 0) ::close(link_fd);
            if ((text_error == EINVAL || text_error == ENOENT) && !still && ++again < 16) {
                // No longer a link (a folder put in its place): looked at again.
                todo.push_back(part);
                continue;
            }
            if (std::string why = foreign_link(next, st, cur, cur_path, text); !why.empty()) {
                w.refusal = why;
                return stop(cur, cur_path, part);
            }
            if (text.empty()) {
                w.error = text_error;
                return stop(cur, cur_path, part);
            }
            if (todo.empty() && w.link_text.empty()) w.link_text = text;
            const bool no_path = text[0] != '/' && text.find(':') != std::string::npos;
            if ((no_path || last) && on_proc(cur->fd)) {
                // A descriptor of the process's own: a pipe or a socket that
                // no path names, or a pipe, socket or device it holds open,
                // or a file it holds open for writing as that descriptor
                // (whoever made it, wherever it lies: the process was given
                // it), is the object itself, reached by following that link.
                struct stat object {};
                const bool reached = ::fstatat(cur->fd, part.c_str(), &object, 0) == 0;
                const int own = reached && S_ISREG(object.st_mode) ? own_descriptor(part, object) : -1;
                const bool held = reached && !S_ISDIR(object.st_mode) && (!S_ISREG(object.st_mode) || own >= 0);
                if (no_path && !last) {
                    w.error = ENOTDIR;
                    return stop(cur, cur_path, part);
                }
                if (no_path || held) {
                    w.proc_object = true;
                    w.own_fd = own;
                    w.exists = ::fstatat(cur->fd, part.c_str(), &w.st, 0) == 0;
                    return stop(cur, cur_path, part);
                }
            }
            if (text[0] == '/') {
                cur = root_folder();
                cur_path = "/";
            }
            push(text);
            continue;
        }
        if (last) {
            w.exists = true;
            w.st = st;
            return stop(cur, cur_path, part);
        }
        if (!S_ISDIR(st.st_mode)) {
            w.error = ENOTDIR;
            w.missing.assign(todo.rbegin(), todo.rend());
            // (The folder walked into is a file: its status.)
            w.exists = todo.empty();
            w.st = st;
            return stop(cur, cur_path, part);
        }
        const int fd = ::openat(cur->fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Changed since its status was taken (a folder put in its place as
            // a link, or removed): looked at again.
            if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) && ++again < 16) {
                todo.push_back(part);
                continue;
            }
            w.error = errno;
            return stop(cur, cur_path, part);
        }
        cur = folder_in(fd, cur);
        cur_path = next;
    }
    // The path ends in a folder reached by "..", or is the root: the folder
    // itself.
    w.exists = ::fstat(cur->fd, &w.st) == 0;
    return stop(cur, cur_path, ".");
}

bool make_missing(WALK& w, int* error)
{
    const auto fail = [&](int e) {
        if (error) *error = e;
        return false;
    };
    if (!w.refusal.empty()) return fail(EACCES);
    if (w.error != 0 && w.error != ENOENT) return fail(w.error);
    std::vector<std::string> parts = w.error == ENOENT ? w.missing : std::vector<std::string>();
    if (w.error == 0 && !w.exists) parts.push_back(w.name);
    if (parts.empty()) return w.exists && S_ISDIR(w.st.st_mode) ? true : fail(ENOTDIR);
    FOLDER cur = w.folder;
    std::string cur_path = w.folder_path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        {
            // Made while no stop runs (as FIO_FILE_SYSTEM::mkdir).
            const std::unique_lock<std::mutex> making = while_running();
            if (::mkdirat(cur->fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
        }
        if (i + 1 == parts.size()) {
            struct stat st {};
            if (::fstatat(cur->fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
            if (!S_ISDIR(st.st_mode)) return fail(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
            w.folder = cur;
            w.folder_path = cur_path;
            w.name = parts[i];
            w.exists = true;
            w.st = st;
            w.error = 0;
            w.missing.clear();
            return true;
        }
        const int fd = ::openat(cur->fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        cur = folder_in(fd, cur);
        cur_path = joined(cur_path, parts[i]);
    }
    return true;
}

}  // namespace fio_detail

using namespace fio_detail;

int fio_open_by_link_rule(const std::string& path, int flags, std::string& refusal)
{
    refusal.clear();
    const WALK w = walk(fio_get_unc_full_path(path), true);
    if (!w.refusal.empty()) {
        refusal = w.refusal;
        errno = EACCES;
        return -1;
    }
    if (w.error != 0 || !w.exists) {
        errno = w.error != 0 ? w.error : ENOENT;
        return -1;
    }
    // A link the walk followed named the file walked to, which is opened
    // without following (but a descriptor's object of the process file
    // system, reached only through its link).
    return ::openat(w.folder->fd, w.name.c_str(), flags | O_CLOEXEC | (w.proc_object || w.name == "." ? 0 : O_NOFOLLOW));
}

bool fio_is_written_in_place(const FIO_PATH& target)
{
    if (target.empty()) return false;
    const WALK w = walk(target.fullpath(), true);
    return w.ok() && w.exists && (w.own_fd >= 0 || (!S_ISREG(w.st.st_mode) && !S_ISDIR(w.st.st_mode)));
}

std::string fio_write_failure(const std::string& path, int error)
{
    return error == 0 ? path + ": cannot be written" : path + ": cannot be written (" + errno_text(error) + ")";
}
