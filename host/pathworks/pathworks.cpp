#include "pathworks/pathworks.h"

#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path) { return mkdir(path, nullptr); }

bool FIO_FILE_SYSTEM::mkdir(const FIO_PATH& path, int* error)
{
    std::error_code ec;
    fs::path p(path.fullpath());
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
    return std::fopen(path.fullpath().c_str(), mode);
}

std::string fio_folder_refusal(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_directory(fs::path(fio_get_unc_full_path(path)), ec)) return {};
    return path + ": is a folder, not a file";
}

std::string fio_input_refusal(const std::string& path)
{
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(fio_get_unc_full_path(path).c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return path + ": is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return path + ": is not a regular file";
    return {};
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

RUN_GATE& run_gate()
{
    static RUN_GATE gate;
    return gate;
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

}  // namespace fio_detail

using namespace fio_detail;

bool fio_is_written_in_place(const FIO_PATH& target)
{
    struct stat st {};
    return !target.empty() && ::stat(target.fullpath().c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

std::string fio_write_failure(const std::string& path, int error)
{
    return error == 0 ? path + ": cannot be written" : path + ": cannot be written (" + errno_text(error) + ")";
}
