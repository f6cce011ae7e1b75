#include "deflatewrap/deflatewrap.h"

int zlib_deflateInit2(z_stream* stream, int level, int method, int window_bits, int mem_level, int strategy)
{
    return deflateInit2(stream, level, method, window_bits, mem_level, strategy);
}

int zlib_deflate(z_stream* stream, int flush) { return deflate(stream, flush); }

int zlib_deflateEnd(z_stream* stream) { return deflateEnd(stream); }

const char* zlib_get_version() { return zlibVersion(); }
