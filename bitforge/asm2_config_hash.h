#pragma once
// The configuration hashes of an assembly run: SHA-256 digests over parts
// of the assembled SOF, handed as 64 hexadecimal digits to the device's
// project object (the host's chip), which records them in the design's
// options.
//
// - CVP: the PCTRL sector's "beadbus" and "avmm2" sections, or the HSSI and
//   AIB sectors of the CVP transceiver tile (lower-case digits).
// - IO: the IO and PIO sectors, less the bits shared with the hard
//   processor's IO (upper-case digits).
// - HPIO: the hard processor's IO: its share of the IO sectors, hard-NoC
//   blocks and the UIB sector (upper-case digits).
// - CRAM: the "cram" sections of the core sectors (lower-case digits).
//
// Where a hash is not computed a fixed placeholder is stored instead (HPIO
// and CRAM store nothing in some cases; see each function).
//
// The hashes read the device through ASM2_HASH_DEVICE, which the assembly
// instance implements over its device (ASM2_INSTANCE::do_cvp_hash and the
// others; "post_assemble" runs the four in the order CVP, IO, HPIO, CRAM
// for the families Varlo, Teskar and Wyvor when the device has a project). Every split, part and block layout
// that comes from the host's lists or the databases is checked against the
// section it reads; a violation is an internal error naming the sector.
#include "bitforge/asm2_chip.h"
#include "sectionfile/pof_sectors.h"
#include "typevault/asmmdb.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_md_ctx_st;
struct evp_md_st;
struct engine_st;

// One run of bytes of a message.
struct ASM2_HASH_CHUNK {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
// Runs hashed in list order as one message.
using ASM2_HASH_CHUNKS = std::vector<ASM2_HASH_CHUNK>;

// Stored when the CVP or IO hash is not computed.
inline constexpr char ASM2_CVP_IO_HASH_PLACEHOLDER[] =
    "0123456789ABCDEF001122334455667788889999AAAABBBBCCCCDDDDEEEEFFFF";
// Stored when the HPIO or CRAM hash is not computed.
inline constexpr char ASM2_HPIO_CRAM_HASH_PLACEHOLDER[] =
    "0000111122223333444455556666777788889999AAAABBBBCCCCDDDDEEEEFFFF";

// The project assignment that turns the CRAM hash on (yes/no).
inline constexpr int ASM2_CRAM_HASH_ASSIGNMENT = 1582;

// Bits per unit of the first five parts of a section of a sector shared
// with the hard processor's IO.
inline constexpr std::array<std::uint32_t, 5> ASM2_HPSIO_UNIT_BITS{3363, 3363, 2559, 3363, 3363};

// What the hashes need of the device.
class ASM2_HASH_DEVICE {
public:
    virtual ~ASM2_HASH_DEVICE() = default;
    // The family of the device's type device, lower case ("varlo").
    virtual std::string get_family() const = 0;
    // The SOF sector set; null when the device has none.
    virtual POF_ISECTORS* get_sectors() = 0;
    // The project object the device is bound to; null when none.
    virtual ASM2_ICHIP* get_project() = 0;
    // The assembler database's device type (the hard-NoC blocks of the HPIO
    // hash); null when it cannot be had.
    virtual const ASMMDB_ITYPE_DEVICE* get_asmmdb_device() = 0;
};

// SHA-256 of the chunks in order. On success `text` becomes the 64
// lower-case hexadecimal digits and the answer is true; on a failed digest
// call (a level-2 line says which) `text` is unchanged and the answer false.
bool asm2_calculate_sha256_incremental_hash(const ASM2_HASH_CHUNKS& chunks, std::string& text);

// The CVP hash; always stores a text (the placeholder unless a digest was
// completed). `chip` gives the "OPTIONS" section of its store.
void asm2_do_cvp_hash(ASM2_HASH_DEVICE& device, ASM2_ICHIP& chip);
// The IO hash; always stores a text.
void asm2_do_io_hash(ASM2_HASH_DEVICE& device);
// The HPIO hash, for Varlo and Teskar with "ASM2_ENABLE_HPIO_HASH" on.
// Stores nothing with an empty HPS IO list (and the UIB flag clear), after
// a failed digest call, or when a pass over the sectors consumes no entry
// of the list while entries remain.
void asm2_do_hpio_hash(ASM2_HASH_DEVICE& device);
// The CRAM hash, when the project assignment and "ASM2_ENABLE_CRAM_HASH"
// are on; returns the text (the placeholder when not computed).
std::string asm2_do_cram_hash(ASM2_HASH_DEVICE& device);

// The bits of split part `part` (of `num_bits` bits) that belong to the IO
// hash when `units` units of it belong to the HPIO hash: unit x (num_bits /
// unit - units). `part` below 5 and 0 <= units <= num_bits / unit.
std::uint32_t asm2_hpsio_io_bits(std::uint32_t part, std::uint32_t num_bits, std::int32_t units);

// The digest calls the hashes make (OpenSSL's EVP interface by default).
// Tests replace them to see how each hash handles a failing call.
struct ASM2_DIGEST_OPS {
    evp_md_ctx_st* (*ctx_new)();
    int (*init)(evp_md_ctx_st*, const evp_md_st*, engine_st*);
    int (*update)(evp_md_ctx_st*, const void*, std::size_t);
    int (*final)(evp_md_ctx_st*, unsigned char*, unsigned int*);
    void (*ctx_free)(evp_md_ctx_st*);
};
// The calls in use.
const ASM2_DIGEST_OPS& asm2_digest_ops();
// Installs other calls (null: OpenSSL's again); returns the previous ones.
const ASM2_DIGEST_OPS* asm2_set_digest_ops(const ASM2_DIGEST_OPS* ops);
