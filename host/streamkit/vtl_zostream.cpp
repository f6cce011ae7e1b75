/*
 * Collects written characters in a fixed array and hands them to zlib in blocks. A full array, a
 * flush or a close empties it through flush_pending; a write too large for the space left goes
 * straight to zlib after the pending bytes. The stream class turns the buffer's results into state
 * bits, and an open file must be closed before another open succeeds.
 */
#include "streamkit/vtl_zostream.h"

#include <zlib.h>

#include <algorithm>
#include <string>

VTL_ZOFSTREAM_BUF::~VTL_ZOFSTREAM_BUF() { close(); }

bool VTL_ZOFSTREAM_BUF::open(const std::string& path, bool compress, int buffer_kib, int level, bool gzip)
{
    if (m_file != nullptr) return false;
    std::string mode = "wb";
    if (compress && gzip) {
        // Any other level, such as -1, adds no digit and leaves zlib its default.
        if (level >= 0 && level <= 9) mode += static_cast<char>('0' + level);
    } else {
        mode += 'T';
    }
    gzFile f = gzopen(path.c_str(), mode.c_str());
    if (f == nullptr) return false;
    gzbuffer(f, static_cast<unsigned>(std::max(buffer_kib, 1)) * 1024u);
    m_file = f;
    setp(m_buffer, m_buffer + sizeof m_buffer);
    return true;
}

bool VTL_ZOFSTREAM_BUF::flush_pending()
{
    const auto n = static_cast<unsigned>(pptr() - pbase());
    if (n == 0) return true;
    const int written = gzwrite(static_cast<gzFile>(m_file), pbase(), n);
    // The area is emptied even after a short write, so unwritten bytes are dropped, not retried.
    setp(m_buffer, m_buffer + sizeof m_buffer);
    return written == static_cast<int>(n);
}

VTL_ZOFSTREAM_BUF::int_type VTL_ZOFSTREAM_BUF::overflow(int_type c)
{
    if (m_file == nullptr || !flush_pending()) return traits_type::eof();
    // An eof argument asks only for the flush; a real character fits, since the area is now empty.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize VTL_ZOFSTREAM_BUF::xsputn(const char* s, std::streamsize n)
{
    if (m_file == nullptr) return 0;
    if (n <= epptr() - pptr()) return std::streambuf::xsputn(s, n);
    if (!flush_pending()) return 0;
    std::streamsize done = 0;
    while (done < n) {
        // gzwrite returns its count as an int, so 3 GiB goes out as three pieces of 1 GiB.
        const auto chunk = static_cast<unsigned>(std::min<std::streamsize>(n - done, 1 << 30));
        if (gzwrite(static_cast<gzFile>(m_file), s + done, chunk) != static_cast<int>(chunk)) return done;
        done += chunk;
    }
    return done;
}

int VTL_ZOFSTREAM_BUF::sync()
{
    if (m_file == nullptr) return -1;
    return flush_pending() ? 0 : -1;
}

bool VTL_ZOFSTREAM_BUF::close()
{
    if (m_file == nullptr) return false;
    // The result is kept rather than returned at once: gzclose must still run to free the handle.
    const bool flushed = flush_pending();
    const int rc = gzclose(static_cast<gzFile>(m_file));
    m_file = nullptr;
    setp(nullptr, nullptr);
    return flushed && rc == Z_OK;
}

VTL_ZOFSTREAM::VTL_ZOFSTREAM() : std::ostream(&m_buf) {}

VTL_ZOFSTREAM::VTL_ZOFSTREAM(const char* path, int mode, bool compress, const char* key, int buffer_kib, int level,
                             bool gzip)
    : std::ostream(&m_buf)
{
    open(path, mode, compress, key, buffer_kib, level, gzip);
}

// The result is dropped here, so a caller who needs it calls close() first.
VTL_ZOFSTREAM::~VTL_ZOFSTREAM() { m_buf.close(); }

void VTL_ZOFSTREAM::open(const char* path, int mode, bool compress, const char* key, int buffer_kib, int level,
                         bool gzip)
{
    // No key is supported: a keyed stream must not fall back to an unkeyed
    // file.
    if (path == nullptr || key != nullptr || (mode & VTL_ZSTREAM_OUT) == 0 ||
        !m_buf.open(path, compress, buffer_kib, level, gzip)) {
        setstate(std::ios_base::failbit);
        return;
    }
    clear();
}

void VTL_ZOFSTREAM::close()
{
    if (!m_buf.is_open()) {
        setstate(std::ios_base::failbit);
        return;
    }
    if (!m_buf.close()) setstate(std::ios_base::badbit);
}
