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

// The CRC-32 (zlib's) of `size` bytes continued from `crc` (0 to start),
// fed to zlib in pieces that fit its length type.
HOST_API unsigned long zlib_crc32_of(const void* data, std::size_t size, unsigned long crc = 0);
