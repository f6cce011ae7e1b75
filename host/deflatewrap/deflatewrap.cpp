/*
 * Forwards deflate calls through a replaceable table of function pointers and computes CRC-32
 * values over buffers of any size. Each wrapper loads the current table anew, so a table swapped
 * in the middle of a stream receives that stream's remaining calls. The checksum does not use the
 * table.
 */
#include "deflatewrap/deflatewrap.h"
#include "deflatewrap/crc32_fold.h"

#include <atomic>

namespace {

// zlib provides deflateInit2 as a macro, so a real function is needed to have an address for the
// table.
int zlib_init2_call(z_stream* stream, int level, int method, int window_bits, int mem_level, int strategy)
{
    return deflateInit2(stream, level, method, window_bits, mem_level, strategy);
}
int zlib_deflate_call(z_stream* stream, int flush) { return deflate(stream, flush); }
int zlib_end_call(z_stream* stream) { return deflateEnd(stream); }

const ZLIB_DEFLATE_OPS k_zlib_ops{zlib_init2_call, zlib_deflate_call, zlib_end_call};
std::atomic<const ZLIB_DEFLATE_OPS*> g_ops{&k_zlib_ops};

}  // namespace

const ZLIB_DEFLATE_OPS& zlib_deflate_ops() { return *g_ops.load(); }

const ZLIB_DEFLATE_OPS* zlib_set_deflate_ops(const ZLIB_DEFLATE_OPS* ops)
{
    // Only the pointer is kept, so an installed table must outlive its use.
    return g_ops.exchange(ops != nullptr ? ops : &k_zlib_ops);
}

int zlib_deflateInit2(z_stream* stream, int level, int method, int window_bits, int mem_level, int strategy)
{
    return zlib_deflate_ops().init2(stream, level, method, window_bits, mem_level, strategy);
}

int zlib_deflate(z_stream* stream, int flush) { return zlib_deflate_ops().deflate(stream, flush); }

int zlib_deflateEnd(z_stream* stream) { return zlib_deflate_ops().end(stream); }

const char* zlib_get_version() { return zlibVersion(); }

unsigned long zlib_crc32_of(const void* data, std::size_t size, unsigned long crc)
{
    const auto* bytes = static_cast<const Bytef*>(data);
    // The bulk in 16-byte blocks by carry-less multiplication where the
    // processor has it; the rest (and short runs) through zlib.
    if (size >= 256 && deflatewrap_detail::crc32_fold_available()) {
        // Rounds down to a multiple of 16, as the folding requires: 1000 bytes give 992 here and
        // leave 8 for zlib. The 256-byte threshold also keeps the bulk above the folding's 64-byte
        // minimum.
        const std::size_t bulk = size & ~std::size_t{15};
        crc = deflatewrap_detail::crc32_fold(bytes, bulk, static_cast<std::uint32_t>(crc));
        bytes += bulk;
        size -= bulk;
    }
    // zlib's length type is narrower than size_t on 64-bit platforms, so larger runs go in pieces
    // of 1 GiB, each continuing the previous CRC. With size 0 the loop is skipped and crc returns
    // unchanged.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (size > 0) {
        const std::size_t n = size < kPiece ? size : kPiece;
        crc = crc32(crc, bytes, static_cast<uInt>(n));
        bytes += n;
        size -= n;
    }
    return crc;
}
