#include "common/test_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace test_dir {
namespace {

namespace fs = std::filesystem;

// The process's directory, made by mkdtemp on first use. A test that
// forks must not remove its parent's directory, so the owner's process id
// is kept with it.
struct ROOT {
    fs::path path;
    pid_t owner = 0;
    ~ROOT() { remove(); }

    const fs::path& get()
    {
        if (path.empty() || owner != ::getpid()) {
            std::string pattern = (fs::temp_directory_path() / "fenwyx-tests-XXXXXX").string();
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (::mkdtemp(buffer.data()) == nullptr)
                throw std::runtime_error("cannot make a temporary directory from " + pattern + ": " +
                                         std::strerror(errno));
            path = buffer.data();
            owner = ::getpid();
        }
        return path;
    }

    void remove()
    {
        if (path.empty() || owner != ::getpid()) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
        path.clear();
    }
};

ROOT& root()
{
    static ROOT r;
    return r;
}

fs::path case_path;  // the current case's directory, once made

std::string case_name()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "process";
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

}  // namespace

fs::path here()
{
    const fs::path dir = root().get() / case_name();
    if (dir != case_path) {
        fs::remove_all(dir);  // left by an earlier run of the case (--gtest_repeat)
        case_path = dir;
    }
    fs::create_directories(dir);  // again if a test removed it
    return dir;
}

std::string path(const std::string& name) { return (here() / name).string(); }

void end_case()
{
    if (case_path.empty()) return;
    std::error_code ignored;
    fs::remove_all(case_path, ignored);
    case_path.clear();
}

void end_process()
{
    end_case();
    root().remove();
}

}  // namespace test_dir
