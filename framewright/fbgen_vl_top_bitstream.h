#pragma once
// The top bitstream: the final, routed form of a device's configuration for
// the sector families. An ordered list of bitfields, each a buffer of bytes
// with a routing code (0-3) telling the device where the bytes go and a
// flag saying whether a digest of it must go into a hash block.
//
// The host creates one through the generator (create_top_bitstream), owns
// it and deletes it through the virtual destructor. It appends its byte
// streams with add_bitfield, has runs of equal routing packed into fixed-
// size chunks by merge_by_routing, which also inserts the chain of hash
// blocks that authenticates the chunks and announces their routing, and
// writes the raw bytes with write_to_file.
//
// Hash block (one bitfield of routing 2 and the chunk length L):
//
//   offset 0   1 (little-endian 32-bit words in the head)
//   offset 4   action size: 16 + n x digest size + 4 x ceil(m / 16)
//   offset 8   n, the number of digests
//   offset 12  m, the number of routing codes
//   offset 16  the digests of the hashed bitfields the block covers, in
//              list order, then (chained) the digest of the next hash block
//   then       m routing codes, two bits each, four per byte, first code in
//              the lowest bits
//   rest       zero up to L
//
// Every part of a hash block is checked against L before it is written.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_types.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

// Where the bytes of a bitfield go: a code from 0 to 3 (two bits in the
// routing codes of a hash block).
enum FBGEN_VL_BLOCK_ROUTING : DWORD {
    FBGEN_VL_ROUTING_0 = 0,
    FBGEN_VL_ROUTING_1 = 1,
    FBGEN_VL_ROUTING_HASH_BLOCK = 2,  // carried by hash blocks
    FBGEN_VL_ROUTING_3 = 3,
};

// The digest of a hash block: 1 selects SHA-256 (32 bytes); any other
// value SHA-384 (48 bytes).
enum FBGEN_SHA_MODE : int {
    FBGEN_SHA_256 = 1,
    FBGEN_SHA_384 = 2,
};

class FBGEN_API FBGEN_ITOP_BITSTREAM {
public:
    FBGEN_ITOP_BITSTREAM() = default;
    FBGEN_ITOP_BITSTREAM(const FBGEN_ITOP_BITSTREAM&) = default;
    FBGEN_ITOP_BITSTREAM& operator=(const FBGEN_ITOP_BITSTREAM&) = default;
    virtual ~FBGEN_ITOP_BITSTREAM() = default;

    // Takes over `data` (an array made with new[]) as a new bitfield, at
    // the end of the list when `append` is true, at the front otherwise.
    virtual void add_bitfield(BYTE* data, DWORD length, FBGEN_VL_BLOCK_ROUTING routing, bool append,
                              bool hashed) = 0;
    // Packs bitfields first to last (inclusive) into chunks of
    // `chunk_length` bytes and, with `hash`, inserts the chain of hash
    // blocks. Answers the insertion positions of the chain's blocks, last
    // block first (empty without `hash` or for a bad range, which changes
    // nothing).
    virtual std::vector<DWORD> merge_by_routing(DWORD chunk_length, DWORD first, DWORD last, bool hash,
                                                FBGEN_SHA_MODE mode) = 0;
    // Writes the digest of the first `length` bytes of bitfield `index` to
    // `dest`, which must hold 32 bytes (mode 1) or 48.
    virtual void insert_block_hash_to_address(DWORD index, DWORD length, FBGEN_SHA_MODE mode, BYTE* dest) = 0;
    virtual DWORD get_bitfield_count() = 0;
    // 0 for an index not below the count.
    virtual DWORD get_bitfield_size(DWORD index) = 0;
    // Null for an index not below the count.
    virtual BYTE* get_bitfield_data(DWORD index) = 0;
    // Does nothing; only the destructor empties the list.
    virtual void clear(bool) = 0;
    // Format 2: the bytes of bitfields first to last (inclusive), nothing
    // between them, to `path` (appended when `append` is true); false when
    // last is not below the count or the file cannot be written. The file
    // is replaced only once it is written whole. Any other format: true,
    // nothing written.
    virtual bool write_to_file(const std::string& path, FBGEN_OUTPUT_FORMAT format, DWORD first, DWORD last,
                               bool append) = 0;
    // The routings of bitfields first to last (inclusive, stopping at the
    // end of the list); empty when last is below first or first is not
    // below the count.
    virtual std::vector<FBGEN_VL_BLOCK_ROUTING> get_bitfiled_routings(DWORD first, DWORD last) = 0;
};

class FBGEN_API FBGEN_VL_TOP_BITSTREAM : public FBGEN_ITOP_BITSTREAM {
public:
    struct VL_BITFIELD {
        FBGEN_VL_BLOCK_ROUTING routing = FBGEN_VL_ROUTING_0;
        std::shared_ptr<BYTE[]> data;  // released with its last owner
        DWORD length = 0;              // bytes
        bool hashed = false;           // its digest goes into a hash block
    };

    FBGEN_VL_TOP_BITSTREAM() = default;
    // Copies would share bitfields.
    FBGEN_VL_TOP_BITSTREAM(const FBGEN_VL_TOP_BITSTREAM&) = delete;
    FBGEN_VL_TOP_BITSTREAM& operator=(const FBGEN_VL_TOP_BITSTREAM&) = delete;
    ~FBGEN_VL_TOP_BITSTREAM() override;

    void add_bitfield(BYTE* data, DWORD length, FBGEN_VL_BLOCK_ROUTING routing, bool append, bool hashed) override;
    std::vector<DWORD> merge_by_routing(DWORD chunk_length, DWORD first, DWORD last, bool hash,
                                        FBGEN_SHA_MODE mode) override;
    void insert_block_hash_to_address(DWORD index, DWORD length, FBGEN_SHA_MODE mode, BYTE* dest) override;
    DWORD get_bitfield_count() override;
    DWORD get_bitfield_size(DWORD index) override;
    BYTE* get_bitfield_data(DWORD index) override;
    void clear(bool) override;
    bool write_to_file(const std::string& path, FBGEN_OUTPUT_FORMAT format, DWORD first, DWORD last,
                       bool append) override;
    std::vector<FBGEN_VL_BLOCK_ROUTING> get_bitfiled_routings(DWORD first, DWORD last) override;

    // Bitfield `index`; null for an index not below the count.
    VL_BITFIELD* get_element(DWORD index);
    // The most digests one hash block holds (126 at construction).
    void set_num_hashes(DWORD count);
    DWORD get_num_hashes() const { return m_NumHashes; }
    // Stored only; the hash blocks use fixed route limits (192 at
    // construction).
    void set_num_routes(DWORD count);
    DWORD get_num_routes() const { return m_NumRoutes; }
    // Digest size in bytes of the last hashing merge (32 at construction).
    DWORD get_hash_size() const { return m_HashSize; }

    // Builds the hash block that covers the bitfields from `start_index`
    // and the rest of its chain (called by merge_by_routing):
    // - init_index: where the chain's first block goes; blocks: the number
    //   of bitfields the chain's routing codes announce beyond its blocks;
    // - hash_index: low half this block's place in the chain (0 first); on
    //   return the high half holds the number of blocks from this one to
    //   the end of the chain;
    // - routes_info: low half the routing codes announced by earlier
    //   blocks, high half the routes in queue (0 for the first block).
    // Appends each inserted block's position (last block first) to
    // `inserted`; answers this block, or null when none was made.
    VL_BITFIELD* insert_hash_blocks_to_list(DWORD init_index, DWORD start_index, DWORD blocks, DWORD block_size,
                                            FBGEN_SHA_MODE mode, DWORD& hash_index, std::vector<DWORD>& inserted,
                                            DWORD routes_info);

private:
    using LIST = std::list<std::unique_ptr<VL_BITFIELD>>;
    struct CHAIN_LINK;

    LIST::iterator position(DWORD index);
    // Digest of the first `length` bytes of `bit_f` into `dest`.
    void digest_to(const VL_BITFIELD& bit_f, DWORD length, DWORD hash_size, BYTE* dest);

    LIST m_BitFieldList;
    DWORD m_NumHashes = 126;
    DWORD m_NumRoutes = 192;
    DWORD m_HashSize = 32;
};
