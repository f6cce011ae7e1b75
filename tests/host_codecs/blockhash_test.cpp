/*
 * Checks the digests of BLOCKHASH::get_block_sha against known SHA-256 and SHA-384 values, chosen
 * by a length of 32 or 48 bytes, and expects null for other lengths. The helper sha() turns a
 * result into lowercase hex, or into the word "null", so digests and refusals compare as strings.
 * The last test replaces the digest call beneath get_block_sha and must put the default back, or
 * later tests would get its null.
 */
#include "blockhash/blockhash.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string hex_of(const BYTE* data, UINT length)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (UINT i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string sha(const std::string& text, UINT length)
{
    // The caller owns the returned array, which is released with delete[].
    std::unique_ptr<BYTE[]> digest(
        BLOCKHASH::get_block_sha(reinterpret_cast<const BYTE*>(text.data()), text.size(), length));
    return digest ? hex_of(digest.get(), length) : std::string("null");
}

}  // namespace

TEST(Blockhash, KnownVectors)
{
    struct CASE {
        std::string text;
        UINT length;
        const char* digest;
    };
    const std::string million_a(1000000, 'a');
    const CASE cases[] = {
        {"abc", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {million_a, 32, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"abc", 48,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"", 48,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    };
    for (const CASE& c : cases) EXPECT_EQ(sha(c.text, c.length), c.digest) << c.text.size() << " " << c.length;
}

TEST(Blockhash, OtherLengthsAndBadInputGiveNull)
{
    for (UINT length : {0u, 20u, 28u, 31u, 33u, 64u}) EXPECT_EQ(sha("abc", length), "null") << length;
    // A null pointer is refused when bytes are claimed, but with length 0 it is hashed as the
    // empty message.
    EXPECT_EQ(BLOCKHASH::get_block_sha(nullptr, 4, 32), nullptr);
    std::unique_ptr<BYTE[]> empty(BLOCKHASH::get_block_sha(nullptr, 0, 32));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(hex_of(empty.get(), 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Blockhash, ReplaceableDigestCall)
{
    // Static, so the lambda needs no capture and still converts to a plain function pointer.
    static int calls = 0;
    const BLOCKHASH_DIGEST_CALL failing = [](const BYTE*, std::size_t, UINT) -> BYTE* {
        ++calls;
        return nullptr;
    };
    blockhash_set_digest_call(failing);
    EXPECT_EQ(sha("abc", 32), "null");
    EXPECT_EQ(calls, 1);
    // The setter returns the call it replaces, and null brings back the default.
    EXPECT_EQ(blockhash_set_digest_call(nullptr), failing);
    EXPECT_EQ(sha("abc", 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(calls, 1);
}
