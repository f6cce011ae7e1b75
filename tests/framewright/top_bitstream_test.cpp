/*
 * Checks the bitfield list of FBGEN_VL_TOP_BITSTREAM: its order and lookups, the merging of
 * neighbours into zero-padded chunks, the chain of hash blocks put in front of those chunks, and
 * raw output to a file. Most tests build a list with make(), which fills each bitfield from its
 * index, so content() shows which input an output came from. Expected hash blocks are built
 * separately with OpenSSL digests over the finished list. The digest call, recorded debug messages
 * and write failures live outside the object, so tests that depend on them clear or restore them.
 */
#include "framewright/fbgen_vl_top_bitstream.h"

#include "blockhash/blockhash.h"
#include "common/test_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using TOP = FBGEN_VL_TOP_BITSTREAM;
namespace fs = std::filesystem;

// Bytes that differ from bitfield to bitfield and from byte to byte.
Bytes pattern(DWORD length, DWORD seed)
{
    Bytes bytes(length);
    // The term i * 7 runs through all 256 byte values before repeating, and the XOR with i >> 8
    // changes the next 256 bytes, so data taken from a wrong offset shows up. Seed 0 starts with
    // byte 1, seed 1 with byte 32.
    for (DWORD i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>((i * 7 + seed * 31 + 1) ^ (i >> 8));
    return bytes;
}

// Gives a raw new[] array to hand to add_bitfield. The tests never delete it after that;
// CountersAndAccessors finds the very same pointer in the list.
BYTE* copy_of(const Bytes& bytes)
{
    BYTE* data = new BYTE[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    return data;
}

struct FIELD {
    DWORD routing;
    DWORD length;
    bool hashed;
};

// A top bitstream of the fields, bitfield i filled with pattern(length, i).
std::unique_ptr<TOP> make(const std::vector<FIELD>& fields)
{
    auto top = std::make_unique<TOP>();
    // The true argument appends at the back, which keeps list index and pattern seed equal; false
    // would put each bitfield in front of the earlier ones.
    for (DWORD i = 0; i < fields.size(); ++i)
        top->add_bitfield(copy_of(pattern(fields[i].length, i)), fields[i].length,
                          static_cast<FBGEN_VL_BLOCK_ROUTING>(fields[i].routing), true, fields[i].hashed);
    return top;
}

// Copies the bytes out. An index past the end has size 0 and null data, so it gives an empty
// vector.
Bytes content(TOP& top, DWORD index)
{
    const BYTE* data = top.get_bitfield_data(index);
    return Bytes(data, data + top.get_bitfield_size(index));
}

// The digest as OpenSSL computes it, without blockhash.
Bytes evp_digest(const BYTE* data, std::size_t length, DWORD digest_size)
{
    // Starts at the largest digest size OpenSSL has and shrinks to the length written. Size 32
    // selects SHA-256, any other size SHA-384.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int written = 0;
    EXPECT_EQ(EVP_Digest(data, length, digest.data(), &written, digest_size == 32 ? EVP_sha256() : EVP_sha384(),
                         nullptr),
              1);
    digest.resize(written);
    return digest;
}

Bytes evp_digest(TOP& top, DWORD index, DWORD digest_size)
{
    return evp_digest(top.get_bitfield_data(index), top.get_bitfield_size(index), digest_size);
}

// The expected hash block at `at` of the final list: the digests of
// `covered` bitfields, then of the next block when there is one, then the
// routing codes of `codes` bitfields from `first_code`.
Bytes expected_hash_block(TOP& top, DWORD block_size, DWORD digest_size, const std::vector<DWORD>& covered,
                          int next, DWORD first_code, DWORD codes)
{
    // Must start as zeros: the codes are ORed in below, and the unused tail is compared as well.
    Bytes block(block_size, 0);
    DWORD offset = 16;
    auto put_digest = [&](DWORD index) {
        const Bytes digest = evp_digest(top, index, digest_size);
        std::copy(digest.begin(), digest.end(), block.begin() + offset);
        offset += digest_size;
    };
    for (DWORD index : covered) put_digest(index);
    if (next >= 0) put_digest(static_cast<DWORD>(next));
    // Taken before the codes, so it counts the link to the next block too: 125 covered bitfields
    // and a next block put offset at 16 + 126 * 32 = 4048, which gives 126.
    const DWORD digests = (offset - 16) / digest_size;
    // Two bits per code, four codes per byte, the first in the lowest bits. Codes 1, 2, 1, 1 give
    // 1 + 8 + 16 + 64 = 0x59.
    for (DWORD i = 0; i < codes; ++i)
        block[offset + i / 4] |= static_cast<BYTE>((top.get_element(first_code + i)->routing & 3) << (2 * (i % 4)));
    fbgen_put_le32(1, block.data());
    // The used length rounds the codes up to whole 32-bit words: 110 codes need 7 words or 28
    // bytes, 192 codes need 12 words or 48 bytes. With no codes it ends right after the digests.
    fbgen_put_le32(offset + 4 * ((codes + 15) / 16), block.data() + 4);
    fbgen_put_le32(digests, block.data() + 8);
    fbgen_put_le32(codes, block.data() + 12);
    return block;
}

std::vector<DWORD> range(DWORD first, DWORD count)
{
    std::vector<DWORD> values(count);
    for (DWORD i = 0; i < count; ++i) values[i] = first + i;
    return values;
}

// Installs a digest call for the life of the object.
class DIGEST_CALL_GUARD {
public:
    explicit DIGEST_CALL_GUARD(BLOCKHASH_DIGEST_CALL call) { blockhash_set_digest_call(call); }
    // Sets null instead of the call that was there before, so guards must not be nested: the inner
    // one would also remove the outer one's call.
    ~DIGEST_CALL_GUARD() { blockhash_set_digest_call(nullptr); }
};

// A temporary directory of the test, removed with the object.
class TEMP_DIR {
public:
    TEMP_DIR()
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
        // and the name is stored only afterwards.
        std::string name = (fs::temp_directory_path() / "top_bitstream_XXXXXX").string();
        EXPECT_NE(::mkdtemp(name.data()), nullptr);
        m_path = name;
    }
    ~TEMP_DIR()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_path)) found.push_back(entry.path().filename().string());
        return found;
    }

private:
    fs::path m_path;
};

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has_fbgen_debug_line(const std::string& text)
{
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "FBGEN" && r.level == 2 && r.text == text) return true;
    return false;
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// --- Accessors ------------------------------------------------------------------

TEST(TopBitstream, CountersAndAccessors)
{
    TOP top;
    EXPECT_EQ(top.get_num_hashes(), 126u);
    EXPECT_EQ(top.get_num_routes(), 192u);
    EXPECT_EQ(top.get_hash_size(), 32u);
    top.set_num_hashes(84);
    top.set_num_routes(100);
    EXPECT_EQ(top.get_num_hashes(), 84u);
    EXPECT_EQ(top.get_num_routes(), 100u);

    EXPECT_EQ(top.get_bitfield_count(), 0u);
    EXPECT_EQ(top.get_bitfield_size(0), 0u);
    EXPECT_EQ(top.get_bitfield_data(0), nullptr);
    EXPECT_EQ(top.get_element(0), nullptr);

    // The pointer is kept to show below that the list stores this array itself and not a copy.
    BYTE* second = copy_of(pattern(20, 2));
    top.add_bitfield(second, 20, FBGEN_VL_ROUTING_1, true, false);
    top.add_bitfield(copy_of(pattern(30, 3)), 30, FBGEN_VL_ROUTING_3, true, true);
    top.add_bitfield(copy_of(pattern(10, 1)), 10, FBGEN_VL_ROUTING_0, false, false);  // goes first
    // All three bitfields must still be there after this call, as the count below confirms.
    top.clear(true);
    ASSERT_EQ(top.get_bitfield_count(), 3u);
    EXPECT_EQ(content(top, 0), pattern(10, 1));
    EXPECT_EQ(top.get_bitfield_data(1), second);
    EXPECT_EQ(top.get_bitfield_size(2), 30u);
    EXPECT_TRUE(top.get_element(2)->hashed);
    EXPECT_EQ(top.get_element(2)->routing, FBGEN_VL_ROUTING_3);
    EXPECT_EQ(top.get_bitfield_size(3), 0u);
    EXPECT_EQ(top.get_bitfield_data(3), nullptr);
    EXPECT_EQ(top.get_element(3), nullptr);

    using R = std::vector<FBGEN_VL_BLOCK_ROUTING>;
    // Both bounds are inclusive. A last index past the end is cut to the list, so 1 to 50 gives
    // bitfields 1 and 2; a reversed range or a first index past the end gives an empty result.
    EXPECT_EQ(top.get_bitfiled_routings(0, 1), (R{FBGEN_VL_ROUTING_0, FBGEN_VL_ROUTING_1}));
    EXPECT_EQ(top.get_bitfiled_routings(1, 1), (R{FBGEN_VL_ROUTING_1}));
    EXPECT_EQ(top.get_bitfiled_routings(1, 50), (R{FBGEN_VL_ROUTING_1, FBGEN_VL_ROUTING_3}));
    EXPECT_EQ(top.get_bitfiled_routings(2, 1), R{});
    EXPECT_EQ(top.get_bitfiled_routings(3, 5), R{});
}

TEST(TopBitstream, DigestToAddress)
{
    auto top = make({{1, 100, true}, {1, 50, false}});
    // Mode 7 is no named mode and must act like SHA-384 with 48 bytes. The extra 0xEE byte behind
    // the digest shows a write past its end, and hashing 60 of 100 bytes shows that the length
    // argument counts, not the bitfield's size.
    for (FBGEN_SHA_MODE mode : {FBGEN_SHA_256, FBGEN_SHA_384, static_cast<FBGEN_SHA_MODE>(7)}) {
        const DWORD size = mode == FBGEN_SHA_256 ? 32 : 48;
        Bytes dest(size + 1, 0xEE);
        top->insert_block_hash_to_address(0, 60, mode, dest.data());
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + size), evp_digest(top->get_bitfield_data(0), 60, size));
        EXPECT_EQ(dest[size], 0xEE);
    }
    BYTE dest[48];
    EXPECT_INTERNAL_ERROR(top->insert_block_hash_to_address(2, 10, FBGEN_SHA_256, dest),
                          "block_idx < m_BitFieldList.size()");
    // Never more bytes than the bitfield holds.
    EXPECT_INTERNAL_ERROR(top->insert_block_hash_to_address(1, 51, FBGEN_SHA_256, dest), "length <= blk_length");
    // The length of 10 matches the bitfield, so the index and length checks pass and the null data
    // is what stops the call.
    top->add_bitfield(nullptr, 10, FBGEN_VL_ROUTING_1, true, true);
    EXPECT_INTERNAL_ERROR(top->insert_block_hash_to_address(2, 10, FBGEN_SHA_256, dest), "blk_data != nullptr");
    {
        // The inner scope removes the failing call again at its end. Index and length are valid
        // here, so the call gets as far as the null digest.
        DIGEST_CALL_GUARD failing([](const BYTE*, std::size_t, UINT) -> BYTE* { return nullptr; });
        EXPECT_INTERNAL_ERROR(top->insert_block_hash_to_address(0, 10, FBGEN_SHA_256, dest), "digest != nullptr");
    }
}

// --- Merging --------------------------------------------------------------------

TEST(TopBitstream, MergeTable)
{
    struct OUT {
        DWORD routing;
        bool hashed;
        std::vector<DWORD> pieces;  // input bitfields whose bytes it holds, in order
        DWORD length;
    };
    // The range from first to last is inclusive and counts input bitfields; chunk is the length
    // that merged output is padded to.
    struct CASE {
        const char* name;
        std::vector<FIELD> in;
        DWORD chunk, first, last;
        std::vector<OUT> out;
    };
    // In the exact-fill case, 3000 + 3000 exceeds 4096, so the first piece is padded alone; 3000 +
    // 1096 fills the next chunk exactly, and the last 10 bytes open a third. In the empty-bitfield
    // case the zero-length entry disappears from the output but still keeps its two neighbours
    // apart.
    const CASE cases[] = {
        {"two short ones packed, a full one kept",
         {{1, 100, false}, {1, 200, false}, {1, 4096, false}},
         4096, 0, 2,
         {{1, false, {0, 1}, 4096}, {1, false, {2}, 4096}}},
        {"a new routing starts a new chunk",
         {{1, 10, false}, {1, 10, false}, {3, 10, false}},
         4096, 0, 2,
         {{1, false, {0, 1}, 4096}, {3, false, {2}, 4096}}},
        {"hashed and unhashed never share a chunk",
         {{1, 10, true}, {1, 10, false}, {1, 10, true}, {1, 10, true}},
         64, 0, 3,
         {{1, true, {0}, 64}, {1, false, {1}, 64}, {1, true, {2, 3}, 64}}},
        {"a bitfield is never split; an exact fill closes the chunk",
         {{2, 3000, false}, {2, 3000, false}, {2, 1096, false}, {2, 10, false}},
         4096, 0, 3,
         {{2, false, {0}, 4096}, {2, false, {1, 2}, 4096}, {2, false, {3}, 4096}}},
        {"bitfields outside the range keep their places",
         {{0, 50, false}, {1, 10, false}, {1, 10, false}, {2, 30, false}},
         64, 1, 2,
         {{0, false, {0}, 50}, {1, false, {1, 2}, 64}, {2, false, {3}, 30}}},
        {"an empty bitfield of another routing ends the run",
         {{1, 10, false}, {3, 0, false}, {1, 10, false}},
         64, 0, 2,
         {{1, false, {0}, 64}, {1, false, {2}, 64}}},
        {"last not below the count changes nothing",
         {{1, 10, false}, {1, 10, false}},
         64, 0, 2,
         {{1, false, {0}, 10}, {1, false, {1}, 10}}},
        {"last below first changes nothing",
         {{1, 10, false}, {1, 10, false}},
         64, 1, 0,
         {{1, false, {0}, 10}, {1, false, {1}, 10}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto top = make(c.in);
        // Fetched before the merge so that its address can be compared afterwards.
        const BYTE* kept = top->get_bitfield_data(static_cast<DWORD>(c.in.size() - 1));
        EXPECT_TRUE(top->merge_by_routing(c.chunk, c.first, c.last, false, FBGEN_SHA_256).empty());
        ASSERT_EQ(top->get_bitfield_count(), c.out.size());
        for (DWORD i = 0; i < c.out.size(); ++i) {
            const OUT& o = c.out[i];
            Bytes expected;
            for (DWORD piece : o.pieces) {
                const Bytes p = pattern(c.in[piece].length, piece);
                expected.insert(expected.end(), p.begin(), p.end());
            }
            // The rest of a chunk is zero; bitfields outside the merged range have their own
            // length here and get no padding.
            expected.resize(o.length, 0);
            EXPECT_EQ(top->get_element(i)->routing, o.routing) << i;
            EXPECT_EQ(top->get_element(i)->hashed, o.hashed) << i;
            EXPECT_EQ(content(*top, i), expected) << i;
        }
        // A last bitfield that was merged with nothing and has kept its length must keep its array
        // too. This covers a full 4096-byte chunk as well as bitfields outside the range.
        if (c.out.back().pieces.size() == 1 && c.out.back().length == c.in.back().length) {
            EXPECT_EQ(top->get_bitfield_data(static_cast<DWORD>(c.out.size() - 1)), kept);
        }
    }
}

TEST(TopBitstream, BitfieldLongerThanTheChunkStopsBeforeAnyChange)
{
    auto top = make({{1, 100, false}, {1, 5000, false}, {1, 10, false}});
    // The overlong bitfield is the second one, so the first could already have been packed when it
    // is met. The list must still be whole, which means the lengths of the range are checked
    // before any change.
    EXPECT_INTERNAL_ERROR(top->merge_by_routing(4096, 0, 2, false, FBGEN_SHA_256), "bit_f->length <= chunk_length");
    ASSERT_EQ(top->get_bitfield_count(), 3u);
    EXPECT_EQ(content(*top, 0), pattern(100, 0));
    EXPECT_EQ(top->get_bitfield_size(1), 5000u);
}

// --- Hash blocks ----------------------------------------------------------------

TEST(TopBitstream, ChainOfThreeSha256Blocks)
{
    auto top = make(std::vector<FIELD>(300, {1, 4096, true}));
    msg_clear_recorded();
    // The result lists where blocks go in the list before insertion, last block first. Each full
    // block covers 125 chunks and spends its 126th digest on the next block, giving 0, 125 and
    // 250. Earlier insertions shift the final places to 0, 126 and 252.
    EXPECT_EQ(top->merge_by_routing(4096, 0, 299, true, FBGEN_SHA_256), (std::vector<DWORD>{250, 125, 0}));
    ASSERT_EQ(top->get_bitfield_count(), 303u);
    for (DWORD at : {0u, 126u, 252u}) {
        EXPECT_EQ(top->get_element(at)->routing, FBGEN_VL_ROUTING_HASH_BLOCK) << at;
        EXPECT_TRUE(top->get_element(at)->hashed) << at;
        EXPECT_EQ(top->get_bitfield_size(at), 4096u) << at;
    }
    // The chunks keep their bytes, in order.
    EXPECT_EQ(content(*top, 1), pattern(4096, 0));
    EXPECT_EQ(content(*top, 302), pattern(4096, 299));

    const BYTE* first = top->get_bitfield_data(0);
    EXPECT_EQ(fbgen_get_le32(first), 1u);
    EXPECT_EQ(fbgen_get_le32(first + 4), 4096u);
    EXPECT_EQ(fbgen_get_le32(first + 8), 126u);
    EXPECT_EQ(fbgen_get_le32(first + 12), 192u);
    const BYTE* codes = first + 16 + 126 * 32;
    // Four chunks of routing 1 make 01010101. In byte 31, code 125 is the second hash block, whose
    // low two routing bits are 2, which turns 0x55 into 0x59.
    EXPECT_EQ(codes[0], 0x55);
    EXPECT_EQ(codes[31], 0x59);  // the second hash block is code 125
    EXPECT_EQ(codes[47], 0x55);

    EXPECT_EQ(content(*top, 0), expected_hash_block(*top, 4096, 32, range(1, 125), 126, 1, 192));
    // Codes run on over the whole list: the first block announces bitfields 1 to 192, the second
    // the remaining 110, 193 to 302, so nothing is left for the third.
    EXPECT_EQ(content(*top, 126), expected_hash_block(*top, 4096, 32, range(127, 125), 252, 193, 110));
    EXPECT_EQ(content(*top, 252), expected_hash_block(*top, 4096, 32, range(253, 50), -1, 0, 0));
    EXPECT_EQ(fbgen_get_le32(top->get_bitfield_data(126) + 12), 110u);
    EXPECT_EQ(fbgen_get_le32(top->get_bitfield_data(252) + 4), 16u + 50 * 32);

    EXPECT_TRUE(has_fbgen_debug_line("Start insert hash function at init index 0, start index 0 for 300 blocks, "
                                        "0 hash block index and 0 routes info\n"));
    // 4200c0 packs two counts: 0xc0 is the 192 codes given so far and 0x42 is 66, the codes that
    // reach beyond the second block. The first 126 codes went to 125 chunks and that block.
    EXPECT_TRUE(has_fbgen_debug_line("Start insert hash function at init index 0, start index 125 for 300 "
                                        "blocks, 1 hash block index and 4200c0 routes info\n"));
    EXPECT_TRUE(has_fbgen_debug_line("\t Non hashed:0, hashed:125\n"));
    EXPECT_TRUE(has_fbgen_debug_line("\t Routable blocks: 192, pre routes: 0, routes_in_queue: 66\n"));
}

TEST(TopBitstream, ChainOfFourSha384BlocksAfterKeptBitfields)
{
    auto plain = make(std::vector<FIELD>(300, {1, 4096, true}));
    // SHA-384 leaves room for 84 digests, as 16 + 84 * 48 + 48 bytes of codes is 4096. One is the
    // link, so blocks are 83 chunks apart.
    EXPECT_EQ(plain->merge_by_routing(4096, 0, 299, true, FBGEN_SHA_384), (std::vector<DWORD>{249, 166, 83, 0}));

    // Two bitfields before the range and one after it that is not hashed.
    std::vector<FIELD> fields{{0, 8, false}, {3, 8, false}};
    fields.insert(fields.end(), 300, {1, 4096, true});
    fields.push_back({0, 4096, false});
    auto top = make(fields);
    // The two bitfields in front shift every place by 2. The merge also sets the hash size and
    // hash count to suit the mode, as checked next.
    EXPECT_EQ(top->merge_by_routing(4096, 2, 301, true, FBGEN_SHA_384), (std::vector<DWORD>{251, 168, 85, 2}));
    EXPECT_EQ(top->get_hash_size(), 48u);
    EXPECT_EQ(top->get_num_hashes(), 84u);
    ASSERT_EQ(top->get_bitfield_count(), 307u);
    EXPECT_EQ(content(*top, 0), pattern(8, 0));
    EXPECT_EQ(content(*top, 1), pattern(8, 1));
    // Final places: blocks at 2, 86, 170, 254. The codes announce the 303
    // bitfields after the first block that the range gave; the bitfield
    // after the range is walked by the last block but not announced.
    EXPECT_EQ(content(*top, 2), expected_hash_block(*top, 4096, 48, range(3, 83), 86, 3, 192));
    EXPECT_EQ(content(*top, 86), expected_hash_block(*top, 4096, 48, range(87, 83), 170, 195, 111));
    EXPECT_EQ(content(*top, 170), expected_hash_block(*top, 4096, 48, range(171, 83), 254, 0, 0));
    EXPECT_EQ(content(*top, 254), expected_hash_block(*top, 4096, 48, range(255, 51), -1, 0, 0));
    EXPECT_EQ(top->get_element(306)->routing, FBGEN_VL_ROUTING_0);
    EXPECT_EQ(content(*top, 306), pattern(4096, 302));
}

TEST(TopBitstream, HashBlockBoundsAtSmallChunks)
{
    // 31 digests and 31 codes fill 1016 of 1024 bytes.
    auto fits = make(std::vector<FIELD>(31, {1, 1024, true}));
    EXPECT_EQ(fits->merge_by_routing(1024, 0, 30, true, FBGEN_SHA_256), std::vector<DWORD>{0});
    // The head takes 16 bytes, the digests 992 and the codes 8, as 31 codes need two 32-bit words.
    EXPECT_EQ(fbgen_get_le32(fits->get_bitfield_data(0) + 4), 1016u);
    EXPECT_EQ(content(*fits, 0), expected_hash_block(*fits, 1024, 32, range(1, 31), -1, 1, 31));
    // A 32nd digest would end past the block: stopped before it is written.
    auto over = make(std::vector<FIELD>(32, {1, 1024, true}));
    // 16 + 32 * 32 is 1040, over 1024. The count below shows that the unfinished block never
    // entered the list.
    EXPECT_INTERNAL_ERROR(over->merge_by_routing(1024, 0, 31, true, FBGEN_SHA_256), "action_size <= block_size");
    EXPECT_EQ(over->get_bitfield_count(), 32u);
    // 25 digests fit 820 bytes, but not with their codes.
    auto codes = make(std::vector<FIELD>(25, {1, 820, true}));
    // Digests end at 816, but 25 codes take 8 more bytes and reach 824.
    EXPECT_INTERNAL_ERROR(codes->merge_by_routing(820, 0, 24, true, FBGEN_SHA_256), "action_size <= block_size");
    // Not even the head fits.
    auto tiny = make({{1, 8, true}});
    EXPECT_INTERNAL_ERROR(tiny->merge_by_routing(8, 0, 0, true, FBGEN_SHA_256), "action_size <= block_size");
}

TEST(TopBitstream, HashingStops)
{
    // Too many unhashed bitfields for the routes one block announces.
    std::vector<FIELD> fields{{1, 256, true}};
    fields.insert(fields.end(), 200, {3, 256, false});
    auto routes = make(fields);
    // One block can announce 192 bitfields, but its one hashed and 200 unhashed bitfields plus the
    // next block make 202, so the next block would go unannounced.
    EXPECT_INTERNAL_ERROR(routes->merge_by_routing(256, 0, 200, true, FBGEN_SHA_256),
                          "routes_in_queue > (num_hashed_blocks + non_hashed + 1)");

    // A hashed bitfield after the range shorter than the chunk length.
    auto shorter = make({{1, 4096, true}, {1, 100, true}});
    // Each hashed bitfield is digested over the full chunk length, 4096 here, not over its own 100
    // bytes.
    EXPECT_INTERNAL_ERROR(shorter->merge_by_routing(4096, 0, 0, true, FBGEN_SHA_256), "length <= blk_length");

    // Called directly: more bitfields announced than follow the block.
    auto announced = make({{1, 4096, true}, {1, 4096, true}});
    DWORD hash_index = 0;
    std::vector<DWORD> inserted;
    EXPECT_INTERNAL_ERROR(
        announced->insert_hash_blocks_to_list(0, 0, 10, 4096, FBGEN_SHA_256, hash_index, inserted, 0),
        "it != m_BitFieldList.end()");
    // A hash count of 1 chains a block that holds no digest to a next one.
    auto empty_link = make({{1, 4096, false}, {1, 4096, true}});
    // The only digest slot is kept for the link, so the first block has none of its own.
    empty_link->set_num_hashes(1);
    hash_index = 0;
    EXPECT_INTERNAL_ERROR(
        empty_link->insert_hash_blocks_to_list(0, 0, 2, 4096, FBGEN_SHA_256, hash_index, inserted, 0),
        "hash_ptr != nullptr");

    // A digest that cannot be computed.
    auto failing = make({{1, 4096, true}});
    DIGEST_CALL_GUARD guard([](const BYTE*, std::size_t, UINT) -> BYTE* { return nullptr; });
    EXPECT_INTERNAL_ERROR(failing->merge_by_routing(4096, 0, 0, true, FBGEN_SHA_256), "digest != nullptr");
}

TEST(TopBitstream, NoHashedBitfieldNoBlock)
{
    auto top = make({{1, 64, false}, {2, 64, false}});
    EXPECT_TRUE(top->merge_by_routing(64, 0, 1, true, FBGEN_SHA_256).empty());
    EXPECT_EQ(top->get_bitfield_count(), 2u);
    DWORD hash_index = 0;
    std::vector<DWORD> inserted;
    // Starting at index 2 of two bitfields leaves nothing to cover: no block is made and no place
    // is recorded.
    EXPECT_EQ(top->insert_hash_blocks_to_list(0, 2, 2, 64, FBGEN_SHA_256, hash_index, inserted, 0), nullptr);
    EXPECT_TRUE(inserted.empty());
}

// --- Writing --------------------------------------------------------------------

TEST(TopBitstream, WriteRawBytes)
{
    TEMP_DIR dir;
    auto top = make({{1, 100, false}, {2, 7, false}, {1, 30, true}});
    const Bytes a = pattern(100, 0), b = pattern(7, 1), c = pattern(30, 2);
    const std::string path = dir.file("top.bin");

    // The last argument chooses appending; false replaces the file's content. The two indexes are
    // inclusive.
    EXPECT_TRUE(top->write_to_file(path, FBGEN_OUTPUT_BINARY, 0, 0, false));
    EXPECT_EQ(read_file(path), a);
    EXPECT_TRUE(top->write_to_file(path, FBGEN_OUTPUT_BINARY, 0, 2, false));
    EXPECT_EQ(read_file(path), concat({a, b, c}));
    EXPECT_TRUE(top->write_to_file(path, FBGEN_OUTPUT_BINARY, 1, 1, true));
    EXPECT_EQ(read_file(path), concat({a, b, c, b}));
    EXPECT_TRUE(top->write_to_file(dir.file("new.bin"), FBGEN_OUTPUT_BINARY, 2, 2, true));
    EXPECT_EQ(read_file(dir.file("new.bin")), c);

    // Last not below the count: false, the file as it was.
    EXPECT_FALSE(top->write_to_file(path, FBGEN_OUTPUT_BINARY, 0, 3, false));
    EXPECT_EQ(read_file(path), concat({a, b, c, b}));
    EXPECT_FALSE(top->write_to_file(dir.file("none.bin"), FBGEN_OUTPUT_BINARY, 0, 3, false));
    // Only the raw format writes.
    EXPECT_TRUE(top->write_to_file(dir.file("text.txt"), FBGEN_OUTPUT_TEXT, 0, 0, false));
    EXPECT_FALSE(top->write_to_file(dir.file("missing/top.bin"), FBGEN_OUTPUT_BINARY, 0, 0, false));
    // No temporary file stays behind.
    auto names = dir.names();
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.bin", "top.bin"}));
}

TEST(TopBitstream, WriteFailureIsReported)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto top = make({{1, 100, false}});
    // Takes out failures left by earlier tests, so that the count of 2 below belongs to the two
    // writes here.
    fbgen_take_write_failures();
    EXPECT_FALSE(top->write_to_file("/dev/full", FBGEN_OUTPUT_BINARY, 0, 0, false));
    EXPECT_FALSE(top->write_to_file("/dev/full", FBGEN_OUTPUT_BINARY, 0, 0, true));
    // The device must still be in place: a failed write may neither remove the target nor put a
    // regular file there.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // Each failure is the host's to read, with the system's reason.
    const std::vector<FBGEN_WRITE_FAILURE> failures = fbgen_take_write_failures();
    ASSERT_EQ(failures.size(), 2u);
    for (const FBGEN_WRITE_FAILURE& failure : failures) {
        EXPECT_EQ(failure.path, "/dev/full");
        EXPECT_EQ(failure.what, "top bitstream");
        EXPECT_EQ(failure.reason, "/dev/full: cannot be written (No space left on device)");
    }
}
