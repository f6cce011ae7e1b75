// Where a journal's text is written: one step a line, fields apart by
// tabs, put in place whole, and appended to (its undo) through the
// descriptor it was written by.
#include "outputset/journal_internal.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace fio_journal {

namespace {

// "<seconds>.<9 digits of nanoseconds>".
std::string time_text(const struct timespec& t)
{
    const std::string ns = std::to_string(t.tv_nsec);
    // Pads on the left to nine digits, since the fraction would otherwise read wrong: 5000000 ns
    // has seven digits, so two zeros go in front and 3 s gives "3.005000000". The min keeps the
    // unsigned subtraction from wrapping.
    return std::to_string(static_cast<long long>(t.tv_sec)) + "." + std::string(9 - std::min<std::size_t>(9, ns.size()), '0') + ns;
}

// "\t<device>\t<inode>" of an identity judged, "" for none.
std::string identity_text(const std::optional<std::pair<dev_t, ino_t>>& identity)
{
    return identity ? "\t" + std::to_string(static_cast<std::uint64_t>(identity->first)) + "\t" +
                          std::to_string(static_cast<std::uint64_t>(identity->second))
                    : std::string();
}

// Keeps a name from breaking the line format: a raw tab would start a new field and a raw newline
// a new step. The backslash is doubled too, so that a name holding a backslash and a "t" stays
// distinct from one holding a tab.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Writes `text` to `fd` whole; 0, or the error.
int write_all(int fd, const std::string& text)
{
    // A write may take only part of the text, so each round goes on from `done`; an interrupted
    // one is repeated without moving it.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string header_line(int version, FIO_COMMIT_KIND kind)
{
    return k_header + std::to_string(version) + (kind == FIO_COMMIT_FILES ? " files" : " folder");
}

std::string journal_text(const FIO_COMMIT_JOURNAL& journal)
{
    std::string text = header_line(journal.version, journal.kind) + "\n";
    if (!journal.commit.empty()) text += "commit\t" + journal.commit + "\n";
    if (journal.folder_inode != 0) text += "folder\t" + std::to_string(journal.folder_inode) + "\n";
    // `with_inode` may be shorter than `with`; a missing or zero inode leaves its field out.
    for (std::size_t i = 0; i < journal.with.size(); ++i)
        text += "with\t" + escaped(journal.with[i]) +
                (i < journal.with_inode.size() && journal.with_inode[i] != 0
                     ? "\t" + std::to_string(journal.with_inode[i])
                     : std::string()) +
                "\n";
    for (const FIO_COMMIT_STEP& step : journal.steps) {
        // The step's kind is the index into k_words, so the enum and that table must keep the same
        // order.
        text += k_words[step.kind];
        text += "\t" + escaped(step.from);
        // The previous name is written even when empty, so the optional fields after it keep their
        // positions. Inodes are written only after a time, and an ASIDE's folder identity only
        // after the file's own; otherwise a number could be taken for another field. "lost" means
        // there was a previous file but no name is recorded for it.
        if (step.kind == FIO_COMMIT_STEP::PLACE)
            text += "\t" + escaped(step.to) + "\t" +
                    (!step.had_previous ? "new" : step.previous.empty() ? "lost" : "kept") + "\t" +
                    escaped(step.previous) +
                    (step.placed_time ? "\t" + time_text(*step.placed_time) : std::string()) +
                    (step.placed_time && step.placed_inode != 0
                         ? "\t" + std::to_string(step.placed_inode) + "\t" + std::to_string(step.previous_inode)
                         : std::string());
        else if (step.kind == FIO_COMMIT_STEP::ASIDE)
            text += "\t" + escaped(step.to) + identity_text(step.judged) +
                    (step.judged ? identity_text(step.judged_folder) : std::string());
        text += "\n";
    }
    return text + "end\n";
}

// Returns 0 only once the text is written and synced, else the error. A failed write may leave
// part of the text at the end of the file.
int append_durably(const JOURNAL_HANDLE& journal, const std::string& text)
{
    if (!journal || journal->fd < 0) return EBADF;
    // The descriptor's offset need not be at the end, and writing from elsewhere would overwrite
    // earlier lines.
    if (::lseek(journal->fd, 0, SEEK_END) < 0) return errno;
    int result = write_all(journal->fd, text);
    if (result == 0 && disk_fsync(journal->fd) != 0) result = errno;
    return result;
}

// The sync comes before the rename so that a crash cannot leave `path` naming a half-written file;
// the folder is synced last to make the new name itself durable. An error from that last step
// comes after the rename, so `path` may already hold the new text. `fd` stays open, and on failure
// `part` is not removed here.
int place_whole(int fd, const SPOT& part, const SPOT& path, const std::string& text)
{
    int result = write_all(fd, text);
    if (result == 0 && disk_fsync(fd) != 0) result = errno;
    if (result == 0 && disk_rename(part.at(), part.name.c_str(), path.at(), path.name.c_str()) != 0) result = errno;
    return result != 0 ? result : sync_folder(path.folder);
}

std::string new_commit_id()
{
    unsigned char bytes[16] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No random source: the process, the time and a count.
        static std::atomic<unsigned> count{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::snprintf(reinterpret_cast<char*>(bytes), sizeof bytes, "%x%llx%x", static_cast<unsigned>(::getpid()),
                      static_cast<unsigned long long>(now), count.fetch_add(1));
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        // High half first: 0x3f gives "3f", and 16 bytes give 32 digits.
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

}  // namespace fio_journal
