/*
 * Feeds an istream from zlib in blocks of up to 8192 bytes, fetched by underflow when the get area
 * runs out. Opening closes the previous file first, so one object can read several files in turn.
 * A failed read ends the text just as a normal end does, so only read_failed() tells them apart.
 */
#include "streamkit/vtl_zstream.h"

#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"

#include <zlib.h>

VTL_ZIFSTREAM_BUF::~VTL_ZIFSTREAM_BUF() { close(); }

bool VTL_ZIFSTREAM_BUF::open(const std::string& path, int buffer_kib)
{
    close();
    m_failed = false;
    // A folder opens on this system but reads nothing, and a pipe would
    // wait for a writer: only files are read.
    if (!fio_input_refusal(path).empty()) return false;
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    gzbuffer(file, static_cast<unsigned>(buffer_kib < 1 ? 1 : buffer_kib) * 1024u);
    m_file = file;
    setg(m_buffer, m_buffer, m_buffer);
    return true;
}

void VTL_ZIFSTREAM_BUF::close()
{
    if (m_file != nullptr) gzclose_r(static_cast<gzFile>(m_file));
    m_file = nullptr;
    // The empty get area discards unread bytes, so a later read reaches underflow and ends there.
    setg(m_buffer, m_buffer, m_buffer);
}

VTL_ZIFSTREAM_BUF::int_type VTL_ZIFSTREAM_BUF::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_file == nullptr || m_failed) return traits_type::eof();
    gzFile file = static_cast<gzFile>(m_file);
    int n = gzread(file, m_buffer, sizeof m_buffer);
    if (n <= 0) {
        // zlib reports truncated data only as an error state at the end.
        int err = Z_OK;
        gzerror(file, &err);
        m_failed = n < 0 || err != Z_OK;
        return traits_type::eof();
    }
    setg(m_buffer, m_buffer, m_buffer + n);
    return traits_type::to_int_type(*gptr());
}

// m_buf is constructed after the base, so the base starts without a buffer and init attaches it.
VTL_ZIFSTREAM::VTL_ZIFSTREAM() : std::istream(nullptr) { init(&m_buf); }

VTL_ZIFSTREAM::VTL_ZIFSTREAM(const char* path, int mode, const char* key, int buffer_kib) : std::istream(nullptr)
{
    init(&m_buf);
    open(path, mode, key, buffer_kib);
}

VTL_ZIFSTREAM::~VTL_ZIFSTREAM() = default;

void VTL_ZIFSTREAM::open(const char* path, int mode, const char* key, int buffer_kib)
{
    m_buf.close();
    clear();
    if (key != nullptr) {
        msg_local_vdebug("STREAMKIT", 0, "Keyed streams are not supported: '%s' not opened", path ? path : "");
        setstate(std::ios_base::failbit);
        return;
    }
    // The tests run left to right, so a null path never reaches the path conversion.
    if (path == nullptr || (mode & VTL_ZSTREAM_IN) == 0 || !m_buf.open(fio_get_unc_full_path(path), buffer_kib))
        setstate(std::ios_base::failbit);
}

void VTL_ZIFSTREAM::close()
{
    // m_failed is left as it is, so read_failed() still answers after a close.
    m_buf.close();
}
