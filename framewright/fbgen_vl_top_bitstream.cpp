// The top bitstream: routed bitfields, merging into chunks, the chain of
// hash blocks and the raw file.
#include "framewright/fbgen_vl_top_bitstream.h"

#include "blockhash/blockhash.h"
#include "framewright/fbgen_util.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "support/module_support.h"


#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

namespace {

constexpr DWORD kHashBlockHead = 16;     // four 32-bit words
constexpr DWORD kRouteQueueLimit = 240;  // routing codes announced ahead of the stream
constexpr DWORD kRoutesPerBlock = 192;   // routing codes one hash block carries at most
constexpr DWORD kRoutesPerWord = 16;     // two bits each

DWORD digest_length(FBGEN_SHA_MODE mode) { return mode == FBGEN_SHA_256 ? 32 : 48; }

// A part of a hash block that would end past the block stops before it is
// written.
void check_fits(std::uint64_t end, DWORD block_size)
{
    if (end > block_size) MODULE_INTERNAL_ERROR("action_size <= block_size");
}

// The host's numeric open modes and share protection.
constexpr int kOpenOut = 0x02;
constexpr int kOpenAppend = 0x08;
constexpr int kOpenTruncate = 0x10;
constexpr int kOpenBinary = 0x20;
constexpr int kShareDenyNone = 0x40;

bool copy_file_into(const std::string& path, std::ostream& out)
{
    // Through the host's file system, which reaches a folder the host
    // holds by its descriptor.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(FIO_FILE_SYSTEM::fopen(FIO_PATH(path), "rb"), &std::fclose);
    if (!in) return false;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        out.write(buffer, static_cast<std::streamsize>(got));
        if (!out) return false;
    }
    return !std::ferror(in.get());
}

// Writes a binary file through `fill` with the system's replacing write
// (a temporary file renamed over the target after a clean close; devices
// and pipes written in place). Appending starts the new file with a copy of
// the target. False when anything fails; the target is then as it was, and
// the failure is reported with its reason (fbgen_report_write_failure).
bool write_binary_file(const std::string& path, bool append, const std::function<void(std::ostream&)>& fill)
{
    const std::string target = fio_get_unc_full_path(path);
    const bool copy_first = append && FIO_FILE_SYSTEM::exists(FIO_PATH(target));
    // The system's error of a failed write, read from errno right after the
    // stream failed (the file layer's text leaves it out).
    int failed = 0;
    bool unread = false;  // the file appended to could not be read
    std::string reason;
    const bool written = fio_write_file(
        FIO_PATH(target),
        [&](std::ostream& out) {
            errno = 0;
            if (copy_first && !copy_file_into(target, out)) {
                unread = static_cast<bool>(out);
                failed = unread ? 0 : errno;
                return false;
            }
            fill(out);
            if (out) out.flush();
            if (out) return true;
            failed = errno;
            return false;
        },
        &reason);
    if (unread) reason = target + ": cannot be written: the file it is appended to cannot be read";
    if (!written)
        fbgen_report_write_failure(path, "top bitstream", failed != 0 ? fio_write_failure(target, failed) : reason);
    return written;
}

}  // namespace

// One hash block of a chain while the chain is built: first walked from
// its start position, then (last block first) completed and inserted.
struct FBGEN_VL_TOP_BITSTREAM::CHAIN_LINK {
    DWORD start = 0;       // list position the block is inserted at
    DWORD place = 0;       // place in the chain (0 first)
    DWORD pre_routes = 0;  // routing codes announced by earlier blocks
    DWORD routes = 0;      // routing codes this block may announce
    LIST::iterator at;     // the bitfield at `start` (the block goes before it)
    DWORD hashed = 0;      // digests of covered bitfields
    bool chained = false;  // a next block follows
    std::unique_ptr<VL_BITFIELD> block;
};

FBGEN_VL_TOP_BITSTREAM::~FBGEN_VL_TOP_BITSTREAM() = default;

FBGEN_VL_TOP_BITSTREAM::LIST::iterator FBGEN_VL_TOP_BITSTREAM::position(DWORD index)
{
    const std::size_t size = m_BitFieldList.size();
    if (index >= size) return m_BitFieldList.end();
    if (index <= size / 2) return std::next(m_BitFieldList.begin(), index);
    return std::prev(m_BitFieldList.end(), static_cast<std::ptrdiff_t>(size - index));
}

void FBGEN_VL_TOP_BITSTREAM::add_bitfield(BYTE* data, DWORD length, FBGEN_VL_BLOCK_ROUTING routing, bool append,
                                          bool hashed)
{
    std::unique_ptr<VL_BITFIELD> bit_f(new (std::nothrow) VL_BITFIELD{});
    if (bit_f == nullptr) MODULE_INTERNAL_ERROR("bit_f != NULL");
    bit_f->routing = routing;
    bit_f->data.reset(data);
    bit_f->length = length;
    bit_f->hashed = hashed;
    if (append)
        m_BitFieldList.push_back(std::move(bit_f));
    else
        m_BitFieldList.push_front(std::move(bit_f));
}

DWORD FBGEN_VL_TOP_BITSTREAM::get_bitfield_count() { return static_cast<DWORD>(m_BitFieldList.size()); }

FBGEN_VL_TOP_BITSTREAM::VL_BITFIELD* FBGEN_VL_TOP_BITSTREAM::get_element(DWORD index)
{
    const auto it = position(index);
    return it == m_BitFieldList.end() ? nullptr : it->get();
}

DWORD FBGEN_VL_TOP_BITSTREAM::get_bitfield_size(DWORD index)
{
    const VL_BITFIELD* bit_f = get_element(index);
    return bit_f ? bit_f->length : 0;
}

BYTE* FBGEN_VL_TOP_BITSTREAM::get_bitfield_data(DWORD index)
{
    VL_BITFIELD* bit_f = get_element(index);
    return bit_f ? bit_f->data.get() : nullptr;
}

void FBGEN_VL_TOP_BITSTREAM::clear(bool) {}

void FBGEN_VL_TOP_BITSTREAM::set_num_hashes(DWORD count) { m_NumHashes = count; }

void FBGEN_VL_TOP_BITSTREAM::set_num_routes(DWORD count) { m_NumRoutes = count; }

std::vector<FBGEN_VL_BLOCK_ROUTING> FBGEN_VL_TOP_BITSTREAM::get_bitfiled_routings(DWORD first, DWORD last)
{
    std::vector<FBGEN_VL_BLOCK_ROUTING> routings;
    if (last < first || first >= m_BitFieldList.size()) return routings;
    auto it = position(first);
    for (DWORD index = first; it != m_BitFieldList.end(); ++it, ++index) {
        const VL_BITFIELD* block = it->get();
        if (block == nullptr) MODULE_INTERNAL_ERROR("block != NULL");
        routings.push_back(block->routing);
        if (index == last) break;
    }
    return routings;
}

void FBGEN_VL_TOP_BITSTREAM::digest_to(const VL_BITFIELD& bit_f, DWORD length, DWORD hash_size, BYTE* dest)
{
    if (bit_f.data == nullptr) MODULE_INTERNAL_ERROR("blk_data != nullptr");
    if (length > bit_f.length) MODULE_INTERNAL_ERROR("length <= blk_length");
    std::unique_ptr<BYTE[]> digest(BLOCKHASH::get_block_sha(bit_f.data.get(), length, hash_size));
    if (digest == nullptr) MODULE_INTERNAL_ERROR("digest != nullptr");
    std::memcpy(dest, digest.get(), hash_size);
}

void FBGEN_VL_TOP_BITSTREAM::insert_block_hash_to_address(DWORD index, DWORD length, FBGEN_SHA_MODE mode,
                                                          BYTE* dest)
{
    if (index >= m_BitFieldList.size()) MODULE_INTERNAL_ERROR("block_idx < m_BitFieldList.size()");
    digest_to(**position(index), length, digest_length(mode), dest);
}

std::vector<DWORD> FBGEN_VL_TOP_BITSTREAM::merge_by_routing(DWORD chunk_length, DWORD first, DWORD last, bool hash,
                                                            FBGEN_SHA_MODE mode)
{
    std::vector<DWORD> inserted;
    if (last < first || last >= m_BitFieldList.size()) return inserted;

    // Every bitfield of the range must fit a chunk; checked before the list
    // changes.
    const auto begin = position(first);
    auto stop = begin;
    for (DWORD index = first; index <= last; ++index, ++stop) {
        const VL_BITFIELD& bit_f = **stop;
        if (bit_f.length > chunk_length) MODULE_INTERNAL_ERROR("bit_f->length <= chunk_length");
        if (bit_f.length > 0 && bit_f.data == nullptr) MODULE_INTERNAL_ERROR("blk_data != nullptr");
    }

    FBGEN_VL_BLOCK_ROUTING run_routing = (*begin)->routing;
    bool run_hashed = (*begin)->hashed;
    std::shared_ptr<BYTE[]> chunk;
    DWORD pos = 0;  // bytes in the chunk in progress; 0: none
    DWORD in_range = 0;
    // The chunk in progress goes into the list before `before`.
    auto emit = [&](LIST::iterator before) {
        m_BitFieldList.insert(before, std::make_unique<VL_BITFIELD>(
                                          VL_BITFIELD{run_routing, std::move(chunk), chunk_length, run_hashed}));
        chunk.reset();
        pos = 0;
        ++in_range;
    };
    for (auto it = begin; it != stop;) {
        const VL_BITFIELD& bit_f = **it;
        const DWORD n = bit_f.length;
        if (bit_f.routing != run_routing || bit_f.hashed != run_hashed) {
            if (pos > 0) emit(it);
            run_routing = bit_f.routing;
            run_hashed = bit_f.hashed;
        } else if (pos > 0) {
            if (pos + n <= chunk_length) {
                std::memcpy(chunk.get() + pos, bit_f.data.get(), n);
                pos += n;
                if (pos == chunk_length) emit(it);
                it = m_BitFieldList.erase(it);
                continue;
            }
            emit(it);  // zero-padded
        }
        // No chunk in progress.
        if (n == chunk_length) {
            ++in_range;
            ++it;
            continue;
        }
        if (n > 0) {
            chunk.reset(new BYTE[chunk_length]());
            std::memcpy(chunk.get(), bit_f.data.get(), n);
            pos = n;
        }
        it = m_BitFieldList.erase(it);
    }
    if (pos > 0) emit(stop);

    if (hash) {
        m_NumHashes = mode == FBGEN_SHA_256 ? 126 : 84;
        m_HashSize = digest_length(mode);
        DWORD hash_index = 0;
        insert_hash_blocks_to_list(first, first, in_range, chunk_length, mode, hash_index, inserted, 0);
    }
    return inserted;
}

FBGEN_VL_TOP_BITSTREAM::VL_BITFIELD* FBGEN_VL_TOP_BITSTREAM::insert_hash_blocks_to_list(
    DWORD init_index, DWORD start_index, DWORD blocks, DWORD block_size, FBGEN_SHA_MODE mode, DWORD& hash_index,
    std::vector<DWORD>& inserted, DWORD routes_info)
{
    if (start_index >= m_BitFieldList.size()) return nullptr;
    const DWORD digest_size = digest_length(mode);

    // Walk: each block covers the bitfields from its start; a block that
    // fills up with bitfields left over is chained to a next one, which
    // starts right after what it covers. The queue counters are carried
    // whole from block to block.
    std::vector<CHAIN_LINK> chain;
    DWORD start = start_index;
    DWORD place = hash_index & 0xFFFF;
    DWORD pre_routes = routes_info & 0xFFFF;
    DWORD queue = routes_info >> 16;
    auto it = position(start);
    for (;;) {
        msg_local_vdebug(FW_MODULE_TAG, 2,
                         "Start insert hash function at init index %d, start index %d for %d blocks, %x hash "
                         "block index and %x routes info\n",
                         init_index, start, blocks, hash_index, pre_routes | queue << 16);
        CHAIN_LINK& link = chain.emplace_back();
        link.start = start;
        link.place = place;
        link.pre_routes = pre_routes;
        link.at = it;
        DWORD visited = 0;
        DWORD non_hashed = 0;
        while (it != m_BitFieldList.end() && link.hashed < m_NumHashes) {
            const VL_BITFIELD& bit_f = **it;
            if (!bit_f.hashed) {
                ++non_hashed;
            } else {
                const std::uint64_t slot = kHashBlockHead + std::uint64_t{link.hashed} * m_HashSize;
                check_fits(slot + digest_size, block_size);
                if (link.block == nullptr) {
                    std::shared_ptr<BYTE[]> bytes(new BYTE[block_size]());
                    link.block = std::make_unique<VL_BITFIELD>(
                        VL_BITFIELD{FBGEN_VL_ROUTING_HASH_BLOCK, std::move(bytes), block_size, true});
                }
                digest_to(bit_f, block_size, digest_size, link.block->data.get() + slot);
                ++link.hashed;
            }
            ++visited;
            ++it;
            if (link.hashed + 1 == m_NumHashes && it != m_BitFieldList.end()) {
                link.chained = true;
                break;
            }
        }

        DWORD routes = 0;
        if (queue < kRouteQueueLimit) routes = std::min(kRouteQueueLimit - queue, kRoutesPerBlock);
        if (link.chained) routes -= routes % kRoutesPerWord;
        const std::uint64_t used = std::uint64_t{link.hashed} + non_hashed + 1;
        if (used >= std::uint64_t{queue} + routes)
            MODULE_INTERNAL_ERROR("routes_in_queue > (num_hashed_blocks + non_hashed + 1)");
        queue = static_cast<DWORD>(queue + routes - used);
        link.routes = routes;
        msg_local_vdebug(FW_MODULE_TAG, 2, "\t Non hashed:%d, hashed:%d\n", non_hashed, link.hashed);
        msg_local_vdebug(FW_MODULE_TAG, 2, "\t Routable blocks: %d, pre routes: %d, routes_in_queue: %d\n", routes,
                         pre_routes, queue);
        if (!link.chained) break;
        start += visited;
        ++place;
        pre_routes += routes;
        hash_index = (hash_index & 0xFFFF0000u) | (place & 0xFFFF);
    }

    // Completion, last block first: the digest of the next block, the
    // insertion, the routing codes of what follows the chain's first block
    // and the head.
    VL_BITFIELD* next = nullptr;  // what the following block's completion gave
    for (std::size_t j = chain.size(); j-- > 0;) {
        CHAIN_LINK& link = chain[j];
        DWORD digests = link.hashed;
        DWORD after = 0;  // hash blocks after this one
        if (next != nullptr) {
            if (next->data == nullptr) MODULE_INTERNAL_ERROR("blk_data != nullptr");
            if (link.block == nullptr) MODULE_INTERNAL_ERROR("hash_ptr != nullptr");
            const std::uint64_t slot = kHashBlockHead + std::uint64_t{link.hashed} * m_HashSize;
            check_fits(slot + digest_size, block_size);
            digest_to(*next, block_size, digest_size, link.block->data.get() + slot);
            digests = link.hashed + 1;
            after = hash_index >> 16;
        }
        if (link.block == nullptr) {
            next = nullptr;
            continue;
        }
        VL_BITFIELD* block = link.block.get();
        BYTE* data = block->data.get();
        const auto at = m_BitFieldList.insert(link.at, std::move(link.block));
        inserted.push_back(link.start);

        const std::uint64_t following = std::uint64_t{after} + link.place + blocks;
        const DWORD codes = link.pre_routes >= following
                                ? 0
                                : static_cast<DWORD>(std::min<std::uint64_t>(link.routes, following - link.pre_routes));
        const std::uint64_t codes_at = kHashBlockHead + std::uint64_t{digests} * m_HashSize;
        const std::uint64_t action_size = codes_at + 4 * ((std::uint64_t{codes} + kRoutesPerWord - 1) / kRoutesPerWord);
        check_fits(action_size, block_size);
        if (codes > 0) {
            // The first code's bitfield sits at init + 1 + pre - place while
            // the blocks before this one are not inserted; this block is at
            // its start.
            const std::int64_t offset = std::int64_t{init_index} + 1 + link.pre_routes - link.place - link.start;
            auto code_it = at;
            for (std::int64_t step = 0; step < offset; ++step) {
                if (code_it == m_BitFieldList.end()) MODULE_INTERNAL_ERROR("it != m_BitFieldList.end()");
                ++code_it;
            }
            for (std::int64_t step = 0; step > offset; --step) {
                if (code_it == m_BitFieldList.begin()) MODULE_INTERNAL_ERROR("it != m_BitFieldList.end()");
                --code_it;
            }
            for (DWORD i = 0; i < codes; ++i, ++code_it) {
                if (code_it == m_BitFieldList.end()) MODULE_INTERNAL_ERROR("it != m_BitFieldList.end()");
                data[codes_at + i / 4] |= static_cast<BYTE>(((*code_it)->routing & 3u) << (2 * (i % 4)));
            }
        }
        fbgen_put_le32(1, data);
        fbgen_put_le32(static_cast<DWORD>(action_size), data + 4);
        fbgen_put_le32(digests, data + 8);
        fbgen_put_le32(codes, data + 12);
        hash_index = ((after + 1) << 16) | link.place;
        next = block;
    }
    return next;
}

bool FBGEN_VL_TOP_BITSTREAM::write_to_file(const std::string& path, FBGEN_OUTPUT_FORMAT format, DWORD first,
                                           DWORD last, bool append)
{
    if (format != FBGEN_OUTPUT_BINARY) return true;
    if (last >= m_BitFieldList.size()) return false;
    const auto begin = position(first);
    auto stop = begin;
    for (DWORD index = first; index <= last && stop != m_BitFieldList.end(); ++index, ++stop)
        if ((*stop)->length > 0 && (*stop)->data == nullptr) MODULE_INTERNAL_ERROR("blk_data != nullptr");
    return write_binary_file(path, append, [&](std::ostream& out) {
        for (auto it = begin; it != stop && out; ++it)
            out.write(reinterpret_cast<const char*>((*it)->data.get()), (*it)->length);
    });
}
