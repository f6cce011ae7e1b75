#pragma once
// Tests that act as another user than the one running them: giving files
// to another user and running work as that user take root, so those tests
// skip elsewhere, saying so.
#include "common/test_dir.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace other_user {

// The other user of the tests: nobody, as Debian names uid 65534.
constexpr uid_t k_uid = 65534;

// Whether this process can give files to another user and act as one.
inline bool possible() { return ::geteuid() == 0; }

// A user as the file layer names it in a message: "nobody (uid 65534)".
inline std::string named(uid_t uid)
{
    const struct passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? std::string(pw->pw_name) + " (uid " + std::to_string(uid) + ")"
                         : "uid " + std::to_string(uid);
}

// Gives `path` (a link itself, not what it names) to the user `uid`.
inline bool give(const std::string& path, uid_t uid = k_uid) { return ::lchown(path.c_str(), uid, uid) == 0; }

// Runs `work` in a child process as the user `uid`, answering the text it
// answered. The test case's folders are opened to that user first.
inline std::string run_as(uid_t uid, const std::function<std::string()>& work)
{
    namespace fs = std::filesystem;
    for (const fs::path& p : {test_dir::here().parent_path(), test_dir::here()})
        fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    int answer[2];
    if (::pipe(answer) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        const std::string text =
            ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 ? work() : "no setuid";
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = ::read(answer[0], piece, sizeof piece)) > 0;) text.append(piece, static_cast<std::size_t>(n));
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

}  // namespace other_user
