#pragma once
// blockhash: SHA digests of data blocks.
#include "hostsim_api.h"
#include "hostsim_types.h"

#include <cstddef>

class HOST_API BLOCKHASH {
public:
    // The SHA-256 (digest_length 32) or SHA-384 (48) digest of `length`
    // bytes at `data`: a new array of digest_length bytes that the caller
    // releases with delete[]. Null for any other digest length, for null
    // data with a non-zero length, or when the digest cannot be computed.
    static BYTE* get_block_sha(const BYTE* data, std::size_t length, UINT digest_length);
};
