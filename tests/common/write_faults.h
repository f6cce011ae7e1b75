#pragma once
// Writes that fail in ways root cannot bypass (tests run as root, so a
// read-only folder stops nothing): a file-size limit makes a write fail half
// way with EFBIG, as a disk that fills up does; /dev/full fails every flush.
#include <sys/resource.h>

#include <csignal>

namespace write_faults {

// While it lives, no file of this process can grow past `bytes`; SIGXFSZ
// is ignored, so the write returns an error instead of ending the process.
class FILE_SIZE_LIMIT {
public:
    explicit FILE_SIZE_LIMIT(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FILE_SIZE_LIMIT()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FILE_SIZE_LIMIT(const FILE_SIZE_LIMIT&) = delete;
    FILE_SIZE_LIMIT& operator=(const FILE_SIZE_LIMIT&) = delete;

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = SIG_DFL;
};

}  // namespace write_faults
