#pragma once
// Clock-network variants of a bus chain. Some bus chains (chain 0 of a VL
// sector's BBUS block, the clock chains of the PXR blocks) are divided into
// consecutive typed segments, and the chain exists in several variants,
// each known by its length in bits. The configuration gives the variant
// lengths and one segment row (length, type, unused) per segment, the
// segments of each variant in turn; a segment record is one DWORD: length
// in bits 0-15, type (0 to 3) in bits 16-31.
//
// The variant walk turns the rows into records and a map from variant
// length to the variant's first and last record; the variant mask clears
// typed segments of a chain's bytes.
#include "framewright/fbgen_types.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class FBGEN_BBUS_VARIANTS {
public:
    static DWORD record(DWORD length, DWORD type) { return length | type << 16; }
    static DWORD record_length(DWORD record) { return record & 0xFFFF; }
    static DWORD record_type(DWORD record) { return record >> 16; }

    enum WALK_STATUS {
        WALK_DONE,       // every variant found its rows (or the rows ended first)
        WALK_OVERSHOOT,  // a variant's running sum passed its length
        WALK_ROWS_LEFT,  // rows remain after the last variant
    };
    struct WALK_RESULT {
        WALK_STATUS status = WALK_DONE;
        DWORD row = 0;          // the row the walk stopped at
        std::uint64_t sum = 0;  // the running sum there (overshoot)
        DWORD target = 0;       // the variant length then sought (overshoot)
    };

    // Forgets the records and the map, then walks `rows` (each at least two
    // values wide: length, type) in order against the variant lengths: each
    // row becomes a record and adds its length to a running sum; a sum equal
    // to the sought length closes the variant (a length already known keeps
    // its first entry) and the next row starts the next variant. Variants
    // left when the rows end get no entry. The caller reports a fault with
    // its own text.
    WALK_RESULT walk(const std::vector<DWORD>& variant_lengths, const std::vector<UINT*>& rows);

    // The first and last record (inclusive) of the variant of `length` bits;
    // false when no variant has that length.
    bool find(DWORD length, DWORD& first, DWORD& last) const;
    const std::vector<DWORD>& records() const { return m_records; }
    std::size_t variant_count() const { return m_variants.size(); }

private:
    std::vector<DWORD> m_records;
    std::map<DWORD, std::pair<DWORD, DWORD>> m_variants;  // length -> first, last record
};

// The VL variants of a chain: which typed segments a variant frame clears.
enum FBGEN_BBUS_VARIANT : DWORD {
    FBGEN_BBUS_VARIANT_CLEAR = 0,    // types 1, 2 and 3 cleared
    FBGEN_BBUS_VARIANT_GROUPS = 1,   // types 1 and 3 cleared; type 2 kept per group of three set bits
    FBGEN_BBUS_VARIANT_TYPE3 = 2,    // type 3 cleared
    FBGEN_BBUS_VARIANT_FULL = 3,     // the chain as it is
};

// Applies variant `variant` (0 to 2) to the chain bytes over the records
// [first, last], which must add up to no more than the chain's bits. Type-2
// segments of variant 1 must be a multiple of three bits ("(seg_size % 3) == 0").
void fbgen_bbus_apply_variant(BYTE* chain, const std::vector<DWORD>& records, DWORD first, DWORD last,
                              DWORD variant);
