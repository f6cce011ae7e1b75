#include "tools/fw_run_outputs.h"

#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "tools/fw_run_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

std::string fw_sha256_hex(const unsigned char* data, std::size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(size > 0 ? data : reinterpret_cast<const unsigned char*>(""), size, digest, &length,
                   EVP_sha256(), nullptr) != 1)
        return std::string();
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

bool fw_fd_sha256(int fd, std::string& hex, std::string& error, std::uint64_t most)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        error = "cannot read";
        return false;
    }
    // In pieces: a large output is never held whole.
    std::vector<unsigned char> piece(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read";
            return false;
        }
        if (got == 0) break;
        if (static_cast<std::uint64_t>(got) > most) {
            error = "larger than expected";
            return false;
        }
        most -= static_cast<std::uint64_t>(got);
        if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got)) != 1) {
            error = "cannot read";
            return false;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        error = "cannot read";
        return false;
    }
    hex.clear();
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return true;
}

bool fw_file_sha256(const std::string& path, std::string& hex, std::string& error)
{
    // Reached as a run reaches its outputs (a link there of another user's,
    // in a folder others may write into, leads nowhere: it could lead to
    // any file this user may read), opened without waiting (a pipe put at
    // the name after the folder was listed would wait for a writer), and
    // read only as a regular file.
    std::string refusal;
    const int fd = fio_open_by_link_rule(path, O_RDONLY | O_NONBLOCK, refusal);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fw_fd_sha256(fd, hex, error);
    if (fd >= 0) ::close(fd);
    if (!ok) error = refusal.empty() ? "cannot read " + path : refusal;
    return ok;
}

namespace {

// The refusal of the entry at `path` (below the output folder `dir`),
// which is `what`: no run writes such an entry.
std::string refused_entry(const std::string& dir, const std::string& path, const std::string& what)
{
    return fio_shown(dir + "/" + path) + ": " + what + " Move it out of " + fio_shown(dir) + ", then run again.";
}

// The refusal of an entry at `path` (below the output folder `dir`) that
// no run writes, or "" for one a run may have written: a name holding a
// line break or a path longer than a record or manifest line holds.
std::string unlisted_entry(const std::string& dir, const std::string& path)
{
    if (path.find('\n') != std::string::npos)
        return refused_entry(dir, path,
                             "a name with a line break, which no output of a run has, and a manifest line cannot hold it.");
    if (path.size() > k_fw_list_path_chars)
        return refused_entry(dir, path,
                             "a path longer than " + std::to_string(k_fw_list_path_chars) +
                                 " characters inside the output folder, longer than any output of a run and than a "
                                 "manifest line holds.");
    return std::string();
}

// Adds the regular files of the folder open as `fd` (which this closes),
// at `below` ("" or "<folder>/", `depth` folders down) under the output
// folder `dir`, to `files`, and those of its folders, each opened from it
// without following a link. A link there is listed when it names a
// regular file, followed as a run follows it: one that a run does not
// follow refuses the listing, as does an entry no run writes (a folder
// deeper than k_fw_output_depth, whose tree is not walked: each level holds
// a descriptor and a listing; a name unlisted_entry refuses). The file
// `left_out` names (its device and inode), when given, is not listed.
bool list_folder(int fd, const std::string& dir, const std::string& below, int depth, std::vector<std::string>& files,
                 std::string& error, const std::pair<dev_t, ino_t>* left_out)
{
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        error = "cannot list " + dir + (below.empty() ? "" : "/" + below) + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    for (const dirent* e = ::readdir(folder); e != nullptr; e = ::readdir(folder))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    bool ok = true;
    for (const std::string& name : names) {
        // fw_run's own entries at the top: a run's staging folder, its record,
        // the lock files of the runs that held the folder.
        if (below.empty() && (fw_is_staging_name(name) || name == k_fw_run_record || fw_is_lock_name(name))) continue;
        if (std::string refusal = unlisted_entry(dir, below + name); !refusal.empty()) {
            error = refusal;
            ok = false;
            break;
        }
        struct stat st {};
        if (::fstatat(::dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth == k_fw_output_depth) {
                error = refused_entry(dir, below + name,
                                      "a folder more than " + std::to_string(k_fw_output_depth) +
                                          " levels below the output folder, deeper than any output of a run.");
                ok = false;
                break;
            }
            const int sub = ::openat(::dirfd(folder), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (sub < 0) {
                error = "cannot list " + dir + "/" + below + name + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (!(ok = list_folder(sub, dir, below + name + "/", depth + 1, files, error, left_out))) break;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string refusal;
            const int named = fio_open_by_link_rule(dir + "/" + below + name, O_PATH, refusal);
            if (!refusal.empty()) {
                error = refusal;
                ok = false;
                break;
            }
            const bool seen = named >= 0 && ::fstat(named, &st) == 0;
            if (named >= 0) ::close(named);
            if (!seen) continue;
        }
        if (S_ISREG(st.st_mode) && (left_out == nullptr || fio_object_key(st) != *left_out))
            files.push_back(below + name);
    }
    ::closedir(folder);
    return ok;
}

}  // namespace

bool fw_output_files(const std::string& dir, std::vector<std::string>& files, std::string& error,
                     const std::string& left_out)
{
    files.clear();
    // The folder as a run reaches its output folder, then listed through
    // its descriptor: what is listed is what was reached.
    std::string refusal;
    const int fd = fio_open_by_link_rule(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK, refusal);
    if (fd < 0) {
        const int reason = errno;
        struct stat st {};
        if (!refusal.empty())
            error = refusal;
        else if (reason == ENOTDIR && ::stat(dir.c_str(), &st) == 0)
            error = dir + (S_ISREG(st.st_mode) ? ": is a file, not a folder" : ": is not a folder");
        else if (reason == ENOENT || reason == ENOTDIR)
            error = "no such directory: " + dir;
        else
            error = dir + ": the folder cannot be opened (" + std::strerror(reason) + ")";
        return false;
    }
    // What a run writing into the folder is about to change is no set.
    bool stopped = false;
    if (const std::string run = fio_run_writing(fd, &stopped); !run.empty()) {
        ::close(fd);
        error = "a run is writing its outputs into " + dir + " (" + run + "), so what " + dir +
                " holds is about to change" + (stopped ? "" : ": run this again once that run has ended");
        return false;
    }
    // The file left out by what it is, whatever name leads to it there.
    struct stat left {};
    const bool leaving = !left_out.empty() && ::stat(left_out.c_str(), &left) == 0 && S_ISREG(left.st_mode);
    const std::pair<dev_t, ino_t> left_key = fio_object_key(left);
    if (!list_folder(fd, dir, "", 0, files, error, leaving ? &left_key : nullptr)) return false;
    std::sort(files.begin(), files.end());
    return true;
}

bool fw_write_manifest(const std::string& dir, const std::string& manifest, std::string& error)
{
    if (std::string refusal = fw_manifest_target_refusal(dir, manifest); !refusal.empty()) {
        error = std::move(refusal);
        return false;
    }
    std::vector<std::string> files;
    // A manifest written into the folder before is none of its files.
    if (!fw_output_files(dir, files, error, manifest)) {
        // A file given as the folder: likely --check's order.
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) error += ". Note the order: --manifest <out> <file>.";
        return false;
    }
    std::string text;
    for (const std::string& file : files) {
        std::string hex;
        if (!fw_file_sha256(dir + "/" + file, hex, error)) return false;
        text += hex + "  " + file + "\n";
    }
    return fw_write_output("manifest", manifest, [&text](std::ostream& out) { out << text; }, error);
}

std::string fw_write_failure_text(const std::string& kind, const std::string& path, const std::string& reason)
{
    std::string why = reason;
    for (const std::string& named : {fio_get_unc_full_path(path), path})
        if (why.compare(0, named.size() + 2, named + ": ") == 0) {
            why = why.substr(named.size() + 2);
            break;
        }
    // The file layer's "cannot be written" is this text's own verb.
    const std::string verb = "cannot be written";
    if (why.compare(0, verb.size(), verb) == 0)
        why = why.substr(verb.size());
    else if (!why.empty())
        why = ": " + why;
    return "the " + kind + " " + path + " could not be written" + why;
}

bool fw_write_output(const std::string& kind, const std::string& path, const std::function<void(std::ostream&)>& fill,
                     std::string& error)
{
    // The system's error of a write that failed, taken from errno right
    // after the stream failed (the file layer names the file without it).
    int failed = 0;
    std::string reason;
    const bool written = fio_write_file(
        FIO_PATH(path),
        [&](std::ostream& out) {
            errno = 0;
            fill(out);
            out.flush();
            if (out) return true;
            failed = errno;
            return false;
        },
        &reason);
    if (written) return true;
    error = fw_write_failure_text(kind, path, failed != 0 ? fio_write_failure(path, failed) : reason);
    return false;
}

bool fw_is_lock_name(const std::string& name)
{
    const std::string suffix = ".lock";
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           fio_is_temporary_name(name);
}

bool fw_path_inside_folder(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool fw_read_lines(const std::string& path, const std::string& kind, std::size_t max_line,
                   std::uintmax_t max_bytes, const std::function<bool(const std::string& line, std::string& fault)>& take,
                   std::string& error, int folder)
{
    // What is read is what was looked at: the opened file's kind and size.
    const int fd = folder == AT_FDCWD
                       ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                       : ::openat(folder, fs::path(path).filename().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    return fw_read_lines_from(fd, path, kind, max_line, max_bytes, take, error);
}

bool fw_read_lines_from(int fd, const std::string& path, const std::string& kind, std::size_t max_line,
                        std::uintmax_t max_bytes,
                        const std::function<bool(const std::string& line, std::string& fault)>& take, std::string& error)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Said with why: not there, not readable (the system's reason), a
        // folder, or something else than a regular file (a link where none
        // is followed, a device, a pipe).
        const int reason = errno;
        const bool there = fd >= 0 || reason == ELOOP;
        const bool folder = fd >= 0 && S_ISDIR(st.st_mode);
        if (fd >= 0) ::close(fd);
        error = folder  ? "the " + kind + " " + path + " is a folder, not a file"
                : there ? "the " + kind + " " + path + " is not a regular file"
                        : "cannot read the " + kind + " " + path + " (" + std::strerror(reason) + ")";
        return false;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        error = "the " + kind + " " + path + " is larger than " + std::to_string(max_bytes) + " bytes";
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(::fdopen(fd, "rb"), &std::fclose);
    if (!in) {
        ::close(fd);
        error = "cannot read the " + kind + " " + path;
        return false;
    }
    std::string line;
    std::uintmax_t bytes = 0;
    for (int number = 1;; ++number) {
        const auto bad = [&](const std::string& what) {
            error = path + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        // One line, never more than a line can be.
        line.clear();
        int ch = EOF;
        while ((ch = std::fgetc(in.get())) != EOF && ch != '\n') {
            if (line.size() == max_line) return bad("line longer than " + std::to_string(max_line) + " characters");
            line.push_back(static_cast<char>(ch));
        }
        // A file that grows meanwhile is read within the bound.
        bytes += line.size() + 1;
        if (bytes > max_bytes + 1) {
            error = "the " + kind + " " + path + " is larger than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
        if (ch == EOF && line.empty()) break;
        std::string fault;
        if (!take(line, fault)) return bad(fault);
        if (ch == EOF) break;
    }
    if (std::ferror(in.get())) {
        error = "cannot read the " + kind + " " + path;
        return false;
    }
    return true;
}

namespace {

// A manifest line: 64 hex digits, two blanks and a relative path.
constexpr std::size_t k_manifest_line_chars = 64 + 2 + k_fw_list_path_chars;

// Takes one manifest line into `sums`: 64 lower-case hex digits, two
// blanks and a path inside the folder, listed once; false, with `fault`,
// for any other line.
bool take_manifest_line(const std::string& line, std::map<std::string, std::string>& sums, std::string& fault)
{
    if (line.size() < 67 || line.compare(64, 2, "  ") != 0) {
        fault = "expected \"<SHA-256>  <file>\"";
        return false;
    }
    const std::string hex = line.substr(0, 64);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
        })) {
        fault = "the SHA-256 is not 64 lower-case hex digits";
        return false;
    }
    const std::string path = line.substr(66);
    if (!fw_path_inside_folder(path)) {
        fault = "the file " + path + " is not a path inside the output folder";
        return false;
    }
    if (!sums.emplace(path, hex).second) {
        fault = "the file " + path + " is listed twice";
        return false;
    }
    return true;
}

// Reads "<hex>  <path>" lines; false, with `error`, at the first bad line.
bool read_manifest(const std::string& manifest, std::map<std::string, std::string>& sums, std::string& error)
{
    return fw_read_lines(
        manifest, "manifest", k_manifest_line_chars, k_fw_list_bytes,
        [&](const std::string& line, std::string& fault) { return take_manifest_line(line, sums, fault); }, error);
}

}  // namespace

int fw_check_manifest(const std::string& manifest, const std::string& dir, std::string& error)
{
    std::map<std::string, std::string> expected;
    if (!read_manifest(manifest, expected, error)) return -1;
    std::vector<std::string> files;
    // A manifest kept in the folder it checks is none of its files.
    if (!fw_output_files(dir, files, error, manifest)) return -1;
    int differences = 0;
    for (const std::string& file : files) {
        const auto known = expected.find(file);
        if (known == expected.end()) {
            std::printf("%s: not in the manifest\n", fio_shown(file).c_str());
            ++differences;
            continue;
        }
        std::string hex;
        if (!fw_file_sha256(dir + "/" + file, hex, error)) return -1;
        if (hex != known->second) {
            std::printf("%s: differs: manifest %s, output %s\n", fio_shown(file).c_str(), known->second.c_str(), hex.c_str());
            ++differences;
        }
        expected.erase(known);
    }
    for (const auto& [file, hex] : expected) {
        std::printf("%s: missing (manifest %s)\n", fio_shown(file).c_str(), hex.c_str());
        ++differences;
    }
    if (differences == 0)
        std::printf("%s: all %zu files match %s\n", fio_shown(dir).c_str(), files.size(), fio_shown(manifest).c_str());
    else
        std::printf("%s: %d file(s) differ from %s\n", fio_shown(dir).c_str(), differences, fio_shown(manifest).c_str());
    return differences;
}

void fw_print_golden_images(const std::string& dir)
{
    std::vector<std::string> files;
    std::string error;
    if (!fw_output_files(dir, files, error)) files.clear();
    std::printf("  golden images: %zu written\n", files.size());
    for (const std::string& file : files) {
        std::error_code ec;
        const auto size = fs::file_size(dir + "/" + file, ec);
        std::printf("    %s, %llu bytes\n", file.c_str(), static_cast<unsigned long long>(ec ? 0 : size));
    }
}

void fw_print_bitstream_file(const std::string& path, const std::string& shown)
{
    std::string hex, error;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || !fw_file_sha256(path, hex, error)) {
        std::printf("  bitstream: none written\n");
        return;
    }
    std::printf("  bitstream: %s, %llu bytes, SHA-256 %s\n", (shown.empty() ? path : shown).c_str(),
                static_cast<unsigned long long>(size),
                hex.c_str());
}

std::string fw_manifest_target_refusal(const std::string& dir, const std::string& manifest)
{
    // Only a regular file there is replaced: a new name, a device or pipe
    // (written in place) and a file the process holds open for writing
    // (/dev/stdout redirected by the shell) are written as they are, and a
    // folder is the write's own refusal.
    struct stat target {};
    if (manifest.empty() || fio_is_written_in_place(FIO_PATH(manifest)) || ::stat(manifest.c_str(), &target) != 0 ||
        !S_ISREG(target.st_mode))
        return std::string();
    const auto refused = [&](const std::string& what, const std::string& step = "give another file name") {
        return manifest + " " + what + ": fw_run --manifest writes over a manifest only; " + step +
               ". Note the order: --manifest <out> <file>.";
    };
    // The folder's own files, by what the file is (a link to it, a second
    // name): the record and the outputs it lists.
    const auto is_target = [&](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && fio_object_key(st) == fio_object_key(target);
    };
    if (is_target(dir + "/" + k_fw_run_record))
        return refused("is the record of the runs into " + dir + ", not a manifest");
    FW_RUN_RECORD record;
    std::string damage;
    if (fw_read_run_record(dir, record, damage))
        for (const auto& [file, digest] : record.files)
            if (is_target(dir + "/" + file)) return refused("is an output of the last run into " + dir + ", not a manifest");
    // A run's lock file or staging folder, where the file lies in the folder.
    std::error_code ec;
    const fs::path real = fs::canonical(manifest, ec);
    const fs::path folder = ec ? fs::path() : fs::canonical(dir, ec);
    const fs::path inside = ec ? fs::path() : real.lexically_relative(folder);
    if (!inside.empty() && *inside.begin() != "..") {
        const std::string top = inside.begin()->string();
        if (fw_is_staging_name(top)) return refused("lies in a staging folder of a run into " + dir + ", not a manifest");
        if (top == inside.string() && fw_is_lock_name(top))
            return refused("is the lock file of a run into " + dir + ", not a manifest");
    }
    // Any other file is replaced only when it reads as a manifest (an empty
    // one lists no file), read from what was looked at. One this user may
    // not read is refused whoever's it is (another team member's unreadable
    // file may be any of theirs): its owner, when another user, can make it
    // readable or remove it.
    const int fd = ::open(manifest.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || fio_object_key(opened) != fio_object_key(target)) {
        const int reason = errno;
        if (fd >= 0) ::close(fd);
        const bool theirs = fd < 0 && reason == EACCES && target.st_uid != ::geteuid();
        return refused("cannot be read to tell whether it is a manifest (" +
                           std::string(fd < 0 ? std::strerror(reason) : "it changed meanwhile") + ")",
                       theirs ? "give another file name, or its owner, " + fio_user_named(target.st_uid) +
                                    ", makes it readable to you or removes it"
                              : "give another file name");
    }
    std::map<std::string, std::string> sums;
    std::string error;
    if (fw_read_lines_from(
            fd, manifest, "manifest", k_manifest_line_chars, k_fw_list_bytes,
            [&](const std::string& line, std::string& fault) { return take_manifest_line(line, sums, fault); }, error))
        return std::string();
    // "<manifest>:<line>: ..." for a line that is no manifest line; else
    // a file larger than a manifest is.
    if (error.rfind(manifest + ":", 0) == 0) {
        const std::string line = error.substr(manifest.size() + 1, error.find(':', manifest.size() + 1) - manifest.size() - 1);
        return refused("is not a manifest (its line " + line + " is no \"<sha256>  <path>\" line)");
    }
    return refused("is not a manifest (it is larger than " + std::to_string(k_fw_list_bytes) + " bytes)");
}
