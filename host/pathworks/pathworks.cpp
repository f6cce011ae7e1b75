#include "pathworks/pathworks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path)
{
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(path.fullpath()), ec);
}

bool FIO_FILE_SYSTEM::is_directory(const FIO_PATH& path)
{
    std::error_code ec;
    return fs::is_directory(fs::path(path.fullpath()), ec);
}

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path)
{
    std::error_code ec;
    fs::path p(path.fullpath());
    if (fs::is_directory(p, ec)) return true;
    fs::create_directories(p, ec);
    return !ec && fs::is_directory(p, ec);
}

std::FILE* FIO_FILE_SYSTEM::fopen(const FIO_PATH& path, const char* mode)
{
    return std::fopen(path.fullpath().c_str(), mode);
}

std::string fio_folder_refusal(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_directory(fs::path(fio_get_unc_full_path(path)), ec)) return {};
    return path + ": is a folder, not a file";
}

std::FILE* fio_open_input_file(const std::string& path, std::uint64_t max_bytes, std::uint64_t& size,
                               std::string& refusal)
{
    size = 0;
    refusal.clear();
    // Not blocking, so a pipe without a writer is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

// ---------------------------------------------------------------- replacing files

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// The folder part of a full path ("/" for a file at the root).
std::string folder_of(const std::string& full)
{
    const auto slash = full.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : full.substr(0, slash);
}

FIO_DISK_CALLS s_disk_calls{&::fsync, &::rename};

// Flushes the bytes of the file at `path` to the disk; 0, or the error.
// Opened for writing, as its writer did: a new file may carry the
// permissions of the file it replaces, which need not allow reading.
int sync_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    const int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Flushes the entries of a folder to the disk; 0, or the error. A folder
// that cannot be opened for reading (write and search permission suffice
// for a rename) or a file system that cannot flush folders (EINVAL) leaves
// nothing more to do.
int sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int result = s_disk_calls.fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (result == EINVAL || result == ENOTSUP) result = 0;
    return result;
}

}  // namespace

FIO_DISK_CALLS fio_set_disk_calls(const FIO_DISK_CALLS& calls)
{
    const FIO_DISK_CALLS previous = s_disk_calls;
    s_disk_calls.fsync = calls.fsync != nullptr ? calls.fsync : &::fsync;
    s_disk_calls.rename = calls.rename != nullptr ? calls.rename : &::rename;
    return previous;
}

FIO_REPLACING_FILE::FIO_REPLACING_FILE(const FIO_PATH& target) : m_target(target.fullpath()) {}

FIO_REPLACING_FILE::~FIO_REPLACING_FILE() { discard(); }

bool FIO_REPLACING_FILE::open(std::string* error)
{
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    if (m_created || m_in_place) return fail(m_target + ": is already open");
    m_final = m_target;
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(m_target + ": is a folder, not a file");
    struct stat link_st {};
    if (!exists && ::lstat(m_target.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        std::string names(PATH_MAX, '\0');
        const ssize_t n = ::readlink(m_target.c_str(), names.data(), names.size());
        names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return fail(m_target + ": is a symbolic link to \"" + names + "\", which names no file");
    }
    if (exists && !S_ISREG(st.st_mode)) {
        m_in_place = true;
        m_write_path = m_target;
        return true;
    }
    if (exists) {
        // A link is followed: the file it names is replaced.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(m_target.c_str(), nullptr), &std::free);
        if (real) m_final = real.get();
    }
    // A short form of the name keeps the temporary name within the
    // system's limit whatever the target's length.
    static std::atomic<unsigned> counter{0};
    const std::string folder = folder_of(m_final);
    const std::string name = m_final.substr(m_final.rfind('/') + 1).substr(0, 48);
    int last_error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = folder + (folder == "/" ? "" : "/") + "." + name + "." + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            last_error = errno;
            if (last_error == EEXIST) continue;
            break;
        }
        // The new file keeps the permissions of the one it replaces.
        if (exists) (void)::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
        m_write_path = temp;
        m_created = true;
        return true;
    }
    return fail(m_target + ": cannot be written: no file can be created in " + folder + " (" +
                errno_text(last_error) + ")");
}

bool FIO_REPLACING_FILE::commit(std::string* error)
{
    if (m_in_place) {
        m_committed = true;
        return true;
    }
    if (!m_created) {
        if (error) *error = m_target + ": was not opened for writing";
        return false;
    }
    // The bytes reach the disk before the new name does, so that a crash
    // right after the rename cannot leave an empty or short target.
    if (const int e = sync_file(m_write_path)) {
        discard();
        if (error) *error = m_target + ": cannot be written to the disk (" + errno_text(e) + ")";
        return false;
    }
    if (s_disk_calls.rename(m_write_path.c_str(), m_final.c_str()) != 0) {
        const int e = errno;
        discard();
        if (error) *error = m_target + ": cannot be replaced (" + errno_text(e) + ")";
        return false;
    }
    m_created = false;
    m_committed = true;
    // The rename itself lasts once the folder's entry is on the disk.
    if (const int e = sync_folder(folder_of(m_final))) {
        if (error)
            *error = m_target + ": was replaced, but its folder cannot be written to the disk (" + errno_text(e) + ")";
        return false;
    }
    return true;
}

void FIO_REPLACING_FILE::discard()
{
    if (m_created) ::unlink(m_write_path.c_str());
    m_created = false;
}

bool fio_write_file(const FIO_PATH& target, const std::function<bool(std::ostream&)>& write, std::string* error)
{
    FIO_REPLACING_FILE file(target);
    if (!file.open(error)) return false;
    std::ofstream out(file.write_path(), std::ios::binary | std::ios::trunc);
    bool ok = out.is_open() && write(out);
    out.close();
    if (!ok || out.fail()) {
        if (error) *error = file.target_path() + ": cannot be written";
        return false;
    }
    return file.commit(error);
}
