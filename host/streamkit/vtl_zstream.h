#pragma once
// Compressed file streams of the stream library.
//
// VTL_ZIFSTREAM reads a file that is either gzip-compressed or plain:
// the format is recognised from the file's first bytes, so callers read the
// text the same way in both cases. Files may be protected by a key in
// other hosts; here no key is supported: a stream given a key does not
// open, and there is no built-in key to fall back on.
#include "hostsim_api.h"

#include <istream>
#include <streambuf>
#include <string>

// Open modes, as the host's numeric modes: input 0x01 (binary 0x20 is
// accepted and makes no difference).
constexpr int VTL_ZSTREAM_IN = 0x01;

class HOST_API VTL_ZIFSTREAM_BUF : public std::streambuf {
public:
    VTL_ZIFSTREAM_BUF() = default;
    ~VTL_ZIFSTREAM_BUF() override;
    VTL_ZIFSTREAM_BUF(const VTL_ZIFSTREAM_BUF&) = delete;
    VTL_ZIFSTREAM_BUF& operator=(const VTL_ZIFSTREAM_BUF&) = delete;

    // Opens the file; `buffer_kib` sizes the decompression buffer (KiB,
    // at least 1). False when the file cannot be opened or is a folder.
    bool open(const std::string& path, int buffer_kib);
    void close();
    bool is_open() const { return m_file != nullptr; }
    // A read failed (unreadable file, corrupt or truncated gzip data).
    bool read_failed() const { return m_failed; }

protected:
    int_type underflow() override;

private:
    void* m_file = nullptr;  // the zlib gzFile
    char m_buffer[8192];
    bool m_failed = false;
};

class HOST_API VTL_ZIFSTREAM : public std::istream {
public:
    VTL_ZIFSTREAM();
    // Opens `path` for reading. `mode` must hold VTL_ZSTREAM_IN; `key` must
    // be null (a key is refused); `buffer_kib` sizes the decompression
    // buffer. A stream that cannot be opened is failed; nothing is thrown.
    VTL_ZIFSTREAM(const char* path, int mode, const char* key, int buffer_kib = 16);
    ~VTL_ZIFSTREAM() override;

    void open(const char* path, int mode, const char* key, int buffer_kib = 16);
    bool is_open() const { return m_buf.is_open(); }
    // A read failed: the file is unreadable or its gzip data is corrupt or
    // truncated. The text read so far is not the file's whole text.
    bool read_failed() const { return m_buf.read_failed(); }
    void close();

private:
    VTL_ZIFSTREAM_BUF m_buf;
};
