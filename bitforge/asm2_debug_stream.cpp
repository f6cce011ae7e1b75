/*
 * Gathers written characters into a line and passes each finished line to asm2_print_message.
 * Stream output arrives through overflow or xsputn, which take the mutex and feed put_locked. The
 * buffer sets no put area, so no character waits outside the mutex.
 */
#include "bitforge/asm2_debug_stream.h"

#include "bitforge/asm2_util.h"

namespace IASM2 {

VDEBUG_BUF::VDEBUG_BUF(std::int32_t level) : m_mutex(thr_mutex_create()), m_level(level) {}

VDEBUG_BUF::~VDEBUG_BUF()
{
    // A line without its line end is dropped.
    m_line.clear();
    thr_mutex_destroy(m_mutex);
}

void VDEBUG_BUF::put_locked(char c)
{
    if (c != '\n') {
        m_line.push_back(c);
        return;
    }
    // The line is the argument, never the format: a '%' in it stays as is.
    asm2_print_message(m_level, "%s", m_line.c_str());
    m_line.clear();
}

VDEBUG_BUF::int_type VDEBUG_BUF::overflow(int_type c)
{
    THR_SCOPED_LOCK lock(m_mutex);
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    put_locked(traits_type::to_char_type(c));
    return c;
}

std::streamsize VDEBUG_BUF::xsputn(const char* text, std::streamsize count)
{
    THR_SCOPED_LOCK lock(m_mutex);
    for (std::streamsize i = 0; i < count; ++i) put_locked(text[i]);
    return count;
}

// The std::ostream base is built before m_buf and destroyed after it, so the buffer is attached in
// the body and detached in the destructor.
VDEBUG_STREAM::VDEBUG_STREAM(std::int32_t level) : std::ostream(nullptr), m_buf(level) { rdbuf(&m_buf); }

VDEBUG_STREAM::~VDEBUG_STREAM() { rdbuf(nullptr); }

void VDEBUG_STREAM::write_line(std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace IASM2
