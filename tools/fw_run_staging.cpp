#include "tools/fw_run_staging.h"

#include "pathworks/pathworks.h"
#include "tools/fw_run_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char k_record_header[] = "# fw_run outputs 1";

bool present(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether `relative` names under `root` an entry of the kind `kind`
// (S_IFREG, S_IFDIR) reached through folders alone: no part of it is a
// link, so it lies inside `root`.
bool plain_entry(const fs::path& root, const std::string& relative, mode_t kind)
{
    fs::path at = root;
    const fs::path path(relative);
    for (auto part = path.begin(); part != path.end(); ++part) {
        at /= *part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return false;
        if ((st.st_mode & S_IFMT) != (std::next(part) == path.end() ? kind : S_IFDIR)) return false;
    }
    return true;
}

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

bool fw_read_run_record(const std::string& dir, FW_RUN_RECORD& record, std::string& error)
{
    record = FW_RUN_RECORD{};
    const std::string path = (fs::path(dir) / k_fw_run_record).string();
    if (!present(path)) return true;
    bool header = false;
    const bool read = fw_read_lines(
        path, "record", k_fw_list_path_chars + 1, k_fw_list_bytes,
        [&](const std::string& line, std::string& fault) {
            if (!header) {
                header = true;
                if (line == k_record_header) return true;
                fault = std::string("expected \"") + k_record_header + "\"";
                return false;
            }
            if (line.empty() || line.find('\0') != std::string::npos) {
                fault = line.empty() ? "an empty line" : "a NUL character";
                return false;
            }
            const bool folder = line.back() == '/';
            const std::string entry = folder ? line.substr(0, line.size() - 1) : line;
            if (!fw_path_inside_folder(entry)) {
                fault = "the path " + line + " is not inside the output folder";
                return false;
            }
            if (!(folder ? record.folders : record.files).insert(entry).second) {
                fault = "the path " + line + " is listed twice";
                return false;
            }
            return true;
        },
        error);
    if (read && !header) error = path + ":1: expected \"" + k_record_header + "\"";
    if (read && header) return true;
    record = FW_RUN_RECORD{};
    return false;
}

std::string fw_run_record_text(const FW_RUN_RECORD& record)
{
    std::set<std::string> lines(record.files);
    for (const std::string& folder : record.folders) lines.insert(folder + "/");
    std::string text = std::string(k_record_header) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

FW_RUN_OUTPUTS::FW_RUN_OUTPUTS(RENAME rename) : m_rename(rename != nullptr ? rename : &::rename) {}

bool FW_RUN_OUTPUTS::open(const std::string& target, std::string& error)
{
    m_target = target;
    std::error_code ec;
    if (fs::exists(target, ec) && !fs::is_directory(target, ec)) {
        error = target + " exists and is not a directory";
        return false;
    }
    if (!fw_read_run_record(target, m_previous, error)) return false;
    const fs::path path(target);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::create_directories(parent, ec);
    std::string pattern = (parent / ("." + path.filename().string() + ".fw_run-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a staging folder beside " + target;
        return false;
    }
    m_stage = pattern;
    return true;
}

std::string FW_RUN_OUTPUTS::shown(const std::string& path) const
{
    if (m_stage.empty() || path.compare(0, m_stage.size(), m_stage) != 0) return path;
    return m_target + path.substr(m_stage.size());
}

void FW_RUN_OUTPUTS::discard()
{
    std::error_code ec;
    if (!m_stage.empty() && !m_keep) fs::remove_all(m_stage, ec);
    m_stage.clear();
}

bool FW_RUN_OUTPUTS::commit(std::string& error)
{
    const fs::path root(m_target);
    const fs::path stage(m_stage);
    std::error_code ec;
    std::vector<std::string> files;  // relative to both folders
    // Folders too, so one the run made and left empty (no golden image of
    // a family that writes none) is in place like the files.
    std::vector<std::string> folders;
    for (fs::recursive_directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        const std::string relative = fs::relative(it->path(), stage, ec).generic_string();
        if (it->is_regular_file(ec)) files.push_back(relative);
        else if (it->is_directory(ec)) folders.push_back(relative);
    }
    if (ec) {
        error = "cannot list the outputs: " + ec.message();
        return false;
    }

    // Every target is checked before the first is moved: a folder in a
    // file's place, or a file in a folder's, keeps the old outputs.
    const auto blocked = [&](const fs::path& target, const fs::path& relative_folder) {
        fs::path folder = root;
        for (const fs::path& part : relative_folder) {
            folder /= part;
            if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
                error = target.string() + " could not be written: " + folder.string() + " is not a folder";
                return true;
            }
        }
        return false;
    };
    for (const std::string& relative : folders)
        if (blocked(root / relative, relative)) return false;
    for (const std::string& relative : files) {
        const fs::path target = root / relative;
        if (fs::is_directory(target, ec)) {
            error = target.string() + " could not be written: a folder is in its place";
            return false;
        }
        if (blocked(target, fs::path(relative).parent_path())) return false;
    }

    // The new record: this run's files and the folders fw_run made (those
    // not there yet, and those an earlier run made).
    FW_RUN_RECORD next;
    next.files.insert(files.begin(), files.end());
    for (const std::string& folder : folders)
        if (!present(root / folder) || m_previous.folders.count(folder) != 0) next.folders.insert(folder);
    for (const std::vector<std::string>* paths : {&files, &folders})
        for (const std::string& path : *paths)
            if (path.find('\n') != std::string::npos || path.size() > k_fw_list_path_chars) {
                error = "the output " + (root / path).string() + " has a name the record cannot hold";
                return false;
            }
    const std::string text = fw_run_record_text(next);
    std::string unused;
    if (!fio_write_file(
            FIO_PATH((stage / k_fw_run_record).string()),
            [&text](std::ostream& out) { return static_cast<bool>(out << text); }, &unused)) {
        error = "cannot write the record " + (root / k_fw_run_record).string();
        return false;
    }
    files.push_back(k_fw_run_record);

    // What the previous run wrote and this one does not; only regular
    // files reached through folders of the output folder.
    std::vector<std::string> stale;
    for (const std::string& file : m_previous.files)
        if (next.files.count(file) == 0 && file != k_fw_run_record && plain_entry(root, file, S_IFREG))
            stale.push_back(file);

    std::string aside_dir = (stage / ".aside-XXXXXX").string();
    if (::mkdtemp(aside_dir.data()) == nullptr) {
        error = "cannot make a folder beside the staged outputs to keep the previous outputs in";
        return false;
    }
    struct MOVE {
        fs::path from;
        fs::path to;
    };
    std::vector<MOVE> aside;     // previous files, moved into aside_dir
    std::vector<MOVE> placed;    // new files, moved into the output folder
    std::vector<fs::path> made;  // folders the commit made, in order
    std::string failure;
    const auto move = [&](const fs::path& from, const fs::path& to, std::vector<MOVE>& done, const std::string& what) {
        if (m_rename(from.c_str(), to.c_str()) == 0) {
            done.push_back({from, to});
            return true;
        }
        failure = what + ": " + reason(errno);
        return false;
    };
    // Makes `folder` and the folders above it that are missing.
    const auto make_folders = [&](const fs::path& folder) {
        fs::path at;
        for (const fs::path& part : folder) {
            at /= part;
            if (::mkdir(at.c_str(), 0777) == 0) {
                made.push_back(at);
            } else if (errno != EEXIST) {
                failure = "cannot make the output folder " + at.string() + ": " + reason(errno);
                return false;
            }
        }
        return true;
    };
    const auto set_aside = [&](const fs::path& target) {
        return move(target, fs::path(aside_dir) / std::to_string(aside.size()), aside,
                    "cannot move the previous " + target.string() + " aside");
    };
    const bool moved = [&] {
        for (const std::string& file : files)
            if (present(root / file) && !set_aside(root / file)) return false;
        for (const std::string& file : stale)
            if (!set_aside(root / file)) return false;
        for (const std::string& file : files) {
            const fs::path target = root / file;
            if (!make_folders(target.parent_path()) ||
                !move(stage / file, target, placed, "cannot move the output " + target.string() + " into place"))
                return false;
        }
        for (const std::string& folder : folders)
            if (!make_folders(root / folder)) return false;
        return true;
    }();

    if (!moved) {
        // Back to the previous set: the new files and the folders made for
        // them go, what was set aside comes back.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) ::unlink(it->to.c_str());
        for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
        std::string lost;
        for (auto it = aside.rbegin(); it != aside.rend(); ++it)
            if (m_rename(it->to.c_str(), it->from.c_str()) != 0)
                lost += (lost.empty() ? "" : ", ") + it->from.string() + " (kept as " + it->to.string() + ")";
        error = failure + "; no output of the run was put in place";
        if (!lost.empty()) {
            // The staging folder stays: it holds those previous files.
            m_keep = true;
            error += "; the previous files " + lost + " could not be put back";
        }
        return false;
    }
    // The folders earlier runs made that this one does not write, deepest
    // first, each once it is empty.
    for (auto it = m_previous.folders.rbegin(); it != m_previous.folders.rend(); ++it)
        if (next.folders.count(*it) == 0 && plain_entry(root, *it, S_IFDIR)) ::rmdir((root / *it).c_str());
    discard();
    return true;
}
