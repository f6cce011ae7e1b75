#pragma once
// blockhash: SHA digests of data blocks.
#include "hostsim_api.h"
#include "hostsim_types.h"

#include <cstddef>

// A digest call: the digest of `length` bytes at `data` as a new array of
// digest_length bytes (released with delete[]), or null.
using BLOCKHASH_DIGEST_CALL = BYTE* (*)(const BYTE* data, std::size_t length, UINT digest_length);

class HOST_API BLOCKHASH {
public:
    // The SHA-256 (digest_length 32) or SHA-384 (48) digest of `length`
    // bytes at `data`: a new array of digest_length bytes that the caller
    // releases with delete[]. Null for any other digest length, for null
    // data with a non-zero length, or when the digest cannot be computed.
    // Answered by the digest call in use (OpenSSL's EVP unless replaced).
    static BYTE* get_block_sha(const BYTE* data, std::size_t length, UINT digest_length);
};

// Installs another digest call behind BLOCKHASH::get_block_sha (null:
// OpenSSL's EVP again); returns the previous one. For tests.
HOST_API BLOCKHASH_DIGEST_CALL blockhash_set_digest_call(BLOCKHASH_DIGEST_CALL call);
