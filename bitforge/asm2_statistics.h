#pragma once
// Assembly statistics: per assembly run, how many blocks, attributes and
// bits each phase handled, written with the run's elapsed time to
// "asm2_statistics.log" when the knob "asm2_print_statistics" is on: beside
// the main output of the run's output set (FIO_OUTPUT_SET) when the host
// runs the assembly in one, else in the working directory. A report that
// cannot be opened stops the run (internal error); one that fails while
// it is written or closed is left out, and the run goes on.
//
// The driver begins and dumps; the phases add one row each after their
// work, on the driver's thread. The object has no lock.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class ASM2_ISTATISTICS {
public:
    // One phase's counts ("bcm", "crf", "rpi").
    struct COUNTS {
        std::string name;
        std::int32_t blocks = 0;
        std::int32_t attributes = 0;
        std::int32_t bits = 0;
    };

    virtual ~ASM2_ISTATISTICS() = default;
    // Starts a new collection for a run (the name of its profiler bin,
    // which must stay valid): drops all rows.
    virtual void begin(const char* run_name) = 0;
    // Appends a copy of the row, unless the collection is done.
    virtual void add(const COUNTS& counts) = 0;
    // Ends the collection and writes the report when the knob asks for it.
    // A report that cannot be written (its path now a folder, or a link the
    // run does not follow) posts EASM2_ASM2_FAILED_TO_WRITE_FILE naming it.
    virtual void dump() = 0;
};

class ASM2_STATISTICS final : public ASM2_ISTATISTICS {
public:
    void begin(const char* run_name) override;
    void add(const COUNTS& counts) override;
    void dump() override;

    bool is_done() const { return m_done; }
    const char* get_run_name() const { return m_run_name; }
    const std::vector<COUNTS>& get_rows() const { return m_rows; }
    // The elapsed seconds of the run's profiler bin (module tag "ASM2");
    // 0 without a run name or a closed bin.
    double get_elapsed_seconds() const;

private:
    const char* m_run_name = nullptr;
    bool m_done = true;
    std::vector<COUNTS> m_rows;
};

// The process-wide statistics.
ASM2_ISTATISTICS* asm2_get_istatistics();

// The full path the report goes to if the collection were dumped now.
std::string asm2_statistics_path();

// The report table of a done collection, with the time of its run's
// profiler bin; internal error "statistics.m_done" while collecting.
std::ostream& operator<<(std::ostream& os, const ASM2_STATISTICS& statistics);

// The report of `rows` with `seconds` elapsed (the time section only when
// seconds > 0).
void asm2_write_statistics_report(std::ostream& os, const std::vector<ASM2_ISTATISTICS::COUNTS>& rows,
                                  double seconds);
