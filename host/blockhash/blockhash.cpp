// SHA digests through OpenSSL's EVP interface.
#include "blockhash/blockhash.h"

#include <openssl/evp.h>

#include <atomic>
#include <memory>

namespace {

// The digest length alone picks the algorithm, so 32 gives SHA-256, 48 gives SHA-384, and 20 finds
// no match and ends in null.
BYTE* evp_block_sha(const BYTE* data, std::size_t length, UINT digest_length)
{
    const EVP_MD* md = digest_length == 32 ? EVP_sha256() : digest_length == 48 ? EVP_sha384() : nullptr;
    if (!md || (!data && length > 0)) return nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) return nullptr;
    auto digest = std::make_unique<BYTE[]>(digest_length);
    unsigned int written = 0;
    // An empty block skips the update, so null data with length 0 still yields the digest of no
    // bytes. The written count must match the requested length.
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        (length > 0 && EVP_DigestUpdate(ctx.get(), data, length) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), digest.get(), &written) != 1 || written != digest_length)
        return nullptr;
    // Ownership passes to the caller only here; earlier returns free the array and context
    // automatically.
    return digest.release();
}

std::atomic<BLOCKHASH_DIGEST_CALL> g_digest_call{&evp_block_sha};

}  // namespace

BYTE* BLOCKHASH::get_block_sha(const BYTE* data, std::size_t length, UINT digest_length)
{
    return g_digest_call.load()(data, length, digest_length);
}

BLOCKHASH_DIGEST_CALL blockhash_set_digest_call(BLOCKHASH_DIGEST_CALL call)
{
    return g_digest_call.exchange(call != nullptr ? call : &evp_block_sha);
}
