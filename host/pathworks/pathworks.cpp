#include "pathworks/pathworks.h"

#include <filesystem>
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

namespace {
// Position of the extension's dot in the path, npos when there is none. A
// leading dot of a hidden file's name is not an extension.
std::size_t extension_dot(const std::string& path)
{
    auto slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start) return std::string::npos;
    return dot;
}
}  // namespace

std::string FIO_PATH::get_extension() const
{
    auto dot = extension_dot(m_path);
    return dot == std::string::npos ? std::string() : m_path.substr(dot + 1);
}

FIO_PATH FIO_PATH::no_extension() const
{
    auto dot = extension_dot(m_path);
    return FIO_PATH(dot == std::string::npos ? m_path : m_path.substr(0, dot));
}

FIO_PATH FIO_PATH::extension(const std::string& ext) const
{
    return FIO_PATH(no_extension().m_path + "." + ext);
}

FIO_PATH FIO_PATH::extension(const std::string& first, const std::string& second) const
{
    return extension(first + "." + second);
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
