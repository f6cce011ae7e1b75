#pragma once
// A counting stand-in of the file layer's disk calls (pathworks'
// fio_set_disk_calls): while a RECORDER lives, every fsync and rename of a
// replacing file is recorded, in order, by what it names, and a sync can be
// made to fail as a disk that reports an I/O error does.
#include "outputset/outputset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace disk_calls {

struct CALL {
    std::string what;  // "fsync" or "rename"
    std::string path;  // the synced file or folder, or the rename's source
    std::string to;    // the rename's target
    bool folder = false;
    bool operator==(const CALL&) const = default;
};

class RECORDER {
public:
    // Starts with no calls recorded and no failures.
    RECORDER()
    {
        state() = STATE{};
        m_previous = fio_set_disk_calls({&RECORDER::fsync, &RECORDER::rename});
    }
    ~RECORDER() { fio_set_disk_calls(m_previous); }
    RECORDER(const RECORDER&) = delete;
    RECORDER& operator=(const RECORDER&) = delete;

    const std::vector<CALL>& calls() const { return state().calls; }
    // The next syncs of files (or of folders) fail with `error`; 0 stops it.
    void fail_file_syncs(int error) { state().file_error = error; }
    void fail_folder_syncs(int error) { state().folder_error = error; }
    // The syncs recorded, files and folders.
    int sync_count() const
    {
        int n = 0;
        for (const CALL& c : calls()) n += c.what == "fsync" ? 1 : 0;
        return n;
    }

private:
    struct STATE {
        std::vector<CALL> calls;
        int file_error = 0;
        int folder_error = 0;
    };
    static STATE& state()
    {
        static STATE s;
        return s;
    }
    static int fsync(int fd)
    {
        std::string path(4096, '\0');
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
        path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        struct stat st {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        state().calls.push_back({"fsync", path, "", folder});
        const int error = folder ? state().folder_error : state().file_error;
        if (error != 0) {
            errno = error;
            return -1;
        }
        return ::fsync(fd);
    }
    // The file layer reaches the files of a folder it holds through the
    // folder's descriptor: recorded by the folder's path.
    static std::string named(int folder, const char* name)
    {
        if (folder == AT_FDCWD || name[0] == '/') return name;
        std::string path(4096, '\0');
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), path.data(), path.size());
        path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return path + "/" + name;
    }
    static int rename(int from_folder, const char* from, int to_folder, const char* to)
    {
        state().calls.push_back({"rename", named(from_folder, from), named(to_folder, to), false});
        return ::renameat(from_folder, from, to_folder, to);
    }

    FIO_DISK_CALLS m_previous;
};

}  // namespace disk_calls
