#pragma once
// A list of fixed-size records copied out of a byte array, each with a sort
// key ((second byte & 1) << 8) | (first byte & 0x1F): the control-word bits
// by which the grouped flow orders a thread's templates.
#include "framewright/fbgen_types.h"

#include <vector>

class FBGEN_SORTABLE_RECORDS {
public:
    // `count` records of `record_size` bytes at `data`; a record size of 0
    // stops with "m_size > 0".
    FBGEN_SORTABLE_RECORDS(const BYTE* data, DWORD count, DWORD record_size);

    // Orders the records by key, equal keys keeping their order.
    void sort();
    // Writes the records back to back; returns the bytes written.
    DWORD write(BYTE* dest) const;
    DWORD key(DWORD index) const { return m_records.at(index).key; }
    DWORD size() const { return static_cast<DWORD>(m_records.size()); }

private:
    struct RECORD {
        std::vector<BYTE> bytes;
        DWORD key = 0;
    };
    DWORD m_size = 0;
    std::vector<RECORD> m_records;
};
