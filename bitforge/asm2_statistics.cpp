#include "bitforge/asm2_statistics.h"

#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_util.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"
#include "basekit/basekit.h"
#include "knobfile/knobfile.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"

#include <sys/stat.h>

#include <cerrno>
#include <iomanip>
#include <string>

namespace {

// Nanoseconds per cycle assumed by the report.
constexpr double kNsPerCycle = 28.0;

void write_per_unit(std::ostream& os, double ns, std::int32_t total, const char* ns_label, const char* cycles_label)
{
    if (total <= 0) return;
    const double per_unit = ns / total;
    os << ns_label << per_unit << "\n";
    os << cycles_label << per_unit / kNsPerCycle << "\n";
}

// What lies at the report's path when it is no file the report may
// replace: "a folder", "a symbolic link", "a FIFO", "a socket", "a
// device"; "" for a regular file or nothing.
std::string found_instead_of_report(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::string();
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return std::string();
}

}  // namespace

void ASM2_STATISTICS::begin(const char* run_name)
{
    m_run_name = run_name;
    m_done = false;
    m_rows.clear();
}

void ASM2_STATISTICS::add(const COUNTS& counts)
{
    if (m_done) return;
    m_rows.push_back(counts);
}

void ASM2_STATISTICS::dump()
{
    m_done = true;
    if (!cfg_is_on("asm2_print_statistics", false)) return;

    const std::string path = asm2_statistics_path();
    asm2_debug_stream_level4().write_line("Dumping statistics to " + path);

    // Written beside the target and renamed over it once closed cleanly; in
    // a run's output set it waits for the run's other outputs.
    FIO_REPLACING_FILE replacing{FIO_PATH(path)};
    std::tolvane_ofstream file;
    std::string reason;
    if (!replacing.open(&reason)) {
        // The path was checked when the run began: what lies there now (a
        // folder, a link, a FIFO) was put there since, and is said as
        // such; the link's target, whoever chose it, is no path for the
        // report. The run fails, naming it, and puts nothing in place.
        if (const std::string found = found_instead_of_report(path); !found.empty())
            reason = found + " is at " + fio_shown(path) + ", put there after the run began. Move it away, then run again.";
        asm2_post_message(EASM2_ASM2_FAILED_TO_WRITE_FILE(path, reason), nullptr);
        return;
    }
    file.open(replacing.write_path(), std::ios_base::out | std::ios_base::trunc);
    if (!file.is_open() || !file.good()) {
        replacing.discard();
        asm2_post_message(EASM2_ASM2_FAILED_TO_WRITE_FILE(path, fio_write_failure(path, errno)), nullptr);
        return;
    }
    file << *this;
    file.close();
    // Errors while writing or closing are ignored: the run goes on, and a
    // report that was not written whole does not replace the previous one.
    if (file.fail()) {
        replacing.discard();
        asm2_print_message(0, "Unable to write statistics file: %s", path.c_str());
    } else if (!replacing.commit(&reason)) {
        asm2_print_message(0, "%s", reason.c_str());
    }
}

std::string asm2_statistics_path()
{
    return FIO_OUTPUT_SET::beside_output(FIO_PATH("asm2_statistics").extension("log").text()).fullpath();
}

double ASM2_STATISTICS::get_elapsed_seconds() const
{
    if (!m_run_name) return 0.0;
    double seconds = 0.0;
    for (const auto& record : GEN_PROFILE_BINS::records())
        if (record.closed && record.tag == module_tag() && record.name == m_run_name) seconds += record.seconds;
    return seconds;
}

ASM2_ISTATISTICS* asm2_get_istatistics()
{
    static ASM2_STATISTICS statistics;
    return &statistics;
}

std::ostream& operator<<(std::ostream& os, const ASM2_STATISTICS& statistics)
{
    if (!statistics.is_done()) MODULE_INTERNAL_ERROR("statistics.m_done");
    asm2_write_statistics_report(os, statistics.get_rows(), statistics.get_elapsed_seconds());
    return os;
}

void asm2_write_statistics_report(std::ostream& os, const std::vector<ASM2_ISTATISTICS::COUNTS>& rows,
                                  double seconds)
{
    os << std::setw(20) << "NAME" << std::setw(15) << "BLOCKS" << std::setw(15) << "ATTRIBUTES" << std::setw(15)
       << "BITS" << "\n";
    std::int32_t blocks = 0;
    std::int32_t attributes = 0;
    std::int32_t bits = 0;
    for (const auto& row : rows) {
        os << std::setw(20) << row.name << std::setw(15) << row.blocks << std::setw(15) << row.attributes
           << std::setw(15) << row.bits << "\n";
        // 32-bit sums that wrap rather than overflow.
        blocks = static_cast<std::int32_t>(static_cast<std::uint32_t>(blocks) + static_cast<std::uint32_t>(row.blocks));
        attributes = static_cast<std::int32_t>(static_cast<std::uint32_t>(attributes) +
                                               static_cast<std::uint32_t>(row.attributes));
        bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) + static_cast<std::uint32_t>(row.bits));
    }
    os << std::setw(20) << "TOTAL" << std::setw(15) << blocks << std::setw(15) << attributes << std::setw(15) << bits
       << "\n";

    if (!(seconds > 0.0)) return;
    os << "\n";
    os << "TIME (sec)     = " << seconds << "\n";
    os << "Assuming 28ns/cycle (3.47Ghz)\n";
    const double ns = seconds * 1e9;
    write_per_unit(os, ns, blocks, "        ns/BLOCK = ", "    cycles/BLOCK = ");
    write_per_unit(os, ns, attributes, "    ns/ATTRIBUTE = ", "cycles/ATTRIBUTE = ");
    write_per_unit(os, ns, bits, "          ns/BIT = ", "      cycles/BIT = ");
}
