#pragma once
// Debug line streams: output streams that turn what is written to them into
// debug messages of the host's debug channel, one message per completed
// line, with the module tag "ASM2" at the stream's level.
//
// Three process-wide streams exist from library load to unload, at the
// levels 0, 2 and 4. Any thread may write. Each stream guards its line with
// a mutex of its own, taken once per call into the stream buffer: a text
// handed over in one call is never interleaved with another writer's
// characters.
// To keep a line whole under concurrent writers, format it first and hand
// it over in one call (write_line, or write with the line end included):
//
//   asm2_debug_stream_level0().write_line(safe_sprintf("%s: %d", name, n));
//
// Formatted insertions (<<) from several threads at once also reset the
// shared stream's field width; single-threaded writers may use them freely.
#include "lockworks/lockworks.h"

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace IASM2 {

class VDEBUG_BUF : public std::streambuf {
public:
    explicit VDEBUG_BUF(std::int32_t level);
    ~VDEBUG_BUF() override;
    VDEBUG_BUF(const VDEBUG_BUF&) = delete;
    VDEBUG_BUF& operator=(const VDEBUG_BUF&) = delete;

    std::int32_t get_level() const { return m_level; }

protected:
    // One character: end-of-file emits nothing and answers 0; a line end
    // emits the buffered line (without the line end) and clears it; any
    // other character is added to the line.
    int_type overflow(int_type c) override;
    // A run of characters under one hold of the mutex.
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    // The caller holds the mutex.
    void put_locked(char c);

    THR_MUTEX* m_mutex;
    std::int32_t m_level;
    std::string m_line;
};

class VDEBUG_STREAM : public std::ostream {
public:
    explicit VDEBUG_STREAM(std::int32_t level);
    ~VDEBUG_STREAM() override;
    VDEBUG_STREAM(const VDEBUG_STREAM&) = delete;
    VDEBUG_STREAM& operator=(const VDEBUG_STREAM&) = delete;

    // Hands `text` and a line end to the stream in one call, so the line
    // is emitted whole whatever other threads write.
    void write_line(std::string_view text);

private:
    VDEBUG_BUF m_buf;
};

}  // namespace IASM2

// The three process-wide streams, built when the library is loaded. Not to
// be used by other static initialisation.
IASM2::VDEBUG_STREAM& asm2_debug_stream_level0();
IASM2::VDEBUG_STREAM& asm2_debug_stream_level2();
IASM2::VDEBUG_STREAM& asm2_debug_stream_level4();
