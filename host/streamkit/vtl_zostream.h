#pragma once
// Compressed output file stream of the stream library.
//
// VTL_ZOFSTREAM writes a file through zlib's gzip writer: gzip-compressed
// when both the compress and the gzip flag are given, else plain (zlib's
// transparent mode). Files may be protected by a key in other hosts; here
// no key is supported: a stream given a key does not open, and there is no
// built-in key to fall back on. A stream that cannot be opened is failed;
// nothing is thrown. Write errors, and a failure to finish the file on
// close, set the bad bit.
#include "hostsim_api.h"

#include <ostream>
#include <streambuf>
#include <string>

// Open mode: output 0x02 (binary 0x20 is accepted and makes no difference).
constexpr int VTL_ZSTREAM_OUT = 0x02;

class HOST_API VTL_ZOFSTREAM_BUF : public std::streambuf {
public:
    VTL_ZOFSTREAM_BUF() = default;
    ~VTL_ZOFSTREAM_BUF() override;
    VTL_ZOFSTREAM_BUF(const VTL_ZOFSTREAM_BUF&) = delete;
    VTL_ZOFSTREAM_BUF& operator=(const VTL_ZOFSTREAM_BUF&) = delete;

    // Opens (creates or truncates) the file. `level` is the compression
    // level, -1 for zlib's default; `buffer_kib` sizes zlib's buffer (KiB,
    // at least 1). False when the file cannot be opened.
    bool open(const std::string& path, bool compress, int buffer_kib, int level, bool gzip);
    // Writes what is pending and finishes the file; false when that fails.
    bool close();
    bool is_open() const { return m_file != nullptr; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    bool flush_pending();

    void* m_file = nullptr;  // the zlib gzFile
    char m_buffer[8192];
};

class HOST_API VTL_ZOFSTREAM : public std::ostream {
public:
    VTL_ZOFSTREAM();
    // Opens `path` for writing. `mode` must hold VTL_ZSTREAM_OUT; `key` must
    // be null (a key is refused); `buffer_kib` sizes the compression buffer;
    // `level` -1 is zlib's default level.
    VTL_ZOFSTREAM(const char* path, int mode, bool compress, const char* key, int buffer_kib = 16, int level = -1,
                  bool gzip = true);
    ~VTL_ZOFSTREAM() override;

    void open(const char* path, int mode, bool compress, const char* key, int buffer_kib = 16, int level = -1,
              bool gzip = true);
    bool is_open() const { return m_buf.is_open(); }
    // Finishes the file; the bad bit is set when that fails.
    void close();

private:
    VTL_ZOFSTREAM_BUF m_buf;
};
