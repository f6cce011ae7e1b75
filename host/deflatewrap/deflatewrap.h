#pragma once
// deflatewrap: thin calls of zlib's deflate, with zlib's own arguments and
// return codes (raw deflate is asked for with negative window bits).
#include "hostsim_api.h"

#include <cstddef>

#include <zlib.h>

HOST_API int zlib_deflateInit2(z_stream* stream, int level, int method, int window_bits, int mem_level,
                               int strategy);
HOST_API int zlib_deflate(z_stream* stream, int flush);
HOST_API int zlib_deflateEnd(z_stream* stream);
HOST_API const char* zlib_get_version();

// The zlib calls behind the three deflate wrappers (zlib's own by default).
// Tests replace them to see how a caller handles a failing call.
struct ZLIB_DEFLATE_OPS {
    int (*init2)(z_stream*, int level, int method, int window_bits, int mem_level, int strategy);
    int (*deflate)(z_stream*, int flush);
    int (*end)(z_stream*);
};
// The calls in use.
HOST_API const ZLIB_DEFLATE_OPS& zlib_deflate_ops();
// Installs other calls (null: zlib's again); returns the previous ones.
HOST_API const ZLIB_DEFLATE_OPS* zlib_set_deflate_ops(const ZLIB_DEFLATE_OPS* ops);

// The CRC-32 (zlib's) of `size` bytes continued from `crc` (0 to start),
// fed to zlib in pieces that fit its length type.
HOST_API unsigned long zlib_crc32_of(const void* data, std::size_t size, unsigned long crc = 0);
