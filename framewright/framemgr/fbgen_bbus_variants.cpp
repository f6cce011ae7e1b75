/*
 * Splits a flat table of segment rows into chain variants by length, then clears bits of a chain
 * by segment type. walk packs each row into a record and files the first and last record of a
 * variant under its length. find returns that range, which fbgen_bbus_apply_variant needs along
 * with the records, so walk comes first.
 */
#include "framewright/framemgr/fbgen_bbus_variants.h"

#include "framewright/fbgen_util.h"
#include "support/module_support.h"

namespace {

// Bits count from the lowest of each byte: bit 10 is mask 0x04 of byte 1.
void clear_bits(BYTE* data, DWORD first, DWORD count)
{
    for (DWORD i = first; i < first + count; ++i) data[i / 8] &= static_cast<BYTE>(~(1u << (i % 8)));
}

}  // namespace

FBGEN_BBUS_VARIANTS::WALK_RESULT FBGEN_BBUS_VARIANTS::walk(const std::vector<DWORD>& variant_lengths,
                                                           const std::vector<UINT*>& rows)
{
    m_records.clear();
    m_variants.clear();
    WALK_RESULT result;
    if (variant_lengths.empty()) return result;
    std::size_t variant = 0;
    DWORD start = 0;
    std::uint64_t sum = 0;
    for (DWORD r = 0; r < rows.size(); ++r) {
        const DWORD length = rows[r][0];
        m_records.push_back(record(length, rows[r][1]));
        sum += length;
        const DWORD target = variant_lengths[variant];
        // A variant closes only on an exact sum: lengths {10, 6} with rows of 4, 6 and 6 give rows
        // 0 to 1, then row 2.
        if (sum < target) continue;
        if (sum > target) {
            result.status = WALK_OVERSHOOT;
            result.row = r;
            result.sum = sum;
            result.target = target;
            return result;
        }
        m_variants.emplace(target, std::make_pair(start, r));
        sum = 0;
        start = r + 1;
        if (++variant == variant_lengths.size()) {
            if (r + 1 != rows.size()) {
                result.status = WALK_ROWS_LEFT;
                // The last row used, not the first left over.
                result.row = r;
            }
            return result;
        }
    }
    return result;
}

bool FBGEN_BBUS_VARIANTS::find(DWORD length, DWORD& first, DWORD& last) const
{
    auto it = m_variants.find(length);
    if (it == m_variants.end()) return false;
    first = it->second.first;
    last = it->second.second;
    return true;
}

void fbgen_bbus_apply_variant(BYTE* chain, const std::vector<DWORD>& records, DWORD first, DWORD last,
                              DWORD variant)
{
    // Bit 0 of the chain belongs to record `first`, not record 0.
    DWORD p = 0;
    for (DWORD i = first; i <= last; ++i) {
        const DWORD seg_size = FBGEN_BBUS_VARIANTS::record_length(records[i]);
        const DWORD type = FBGEN_BBUS_VARIANTS::record_type(records[i]);
        const bool typed = type == 1 || type == 2 || type == 3;
        if (variant == FBGEN_BBUS_VARIANT_CLEAR) {
            if (typed) clear_bits(chain, p, seg_size);
        } else if (variant == FBGEN_BBUS_VARIANT_GROUPS) {
            if (type == 1 || type == 3) {
                clear_bits(chain, p, seg_size);
            } else if (type == 2) {
                // With 7 bits the last group would cover bits 6 to 8 and reach into the next
                // segment.
                MODULE_ASSERT((seg_size % 3) == 0);
                for (DWORD g = p; g < p + seg_size; g += 3)
                    if (!fbgen_all_bits_set(chain, g, 3)) clear_bits(chain, g, 3);
            }
        } else if (variant == FBGEN_BBUS_VARIANT_TYPE3) {
            if (type == 3) clear_bits(chain, p, seg_size);
        }
        // Segments left unchanged must advance the position too.
        p += seg_size;
    }
}
