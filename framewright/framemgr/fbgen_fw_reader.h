#pragma once
// Firmware files of the firmware managers: the hexadecimal object-file
// reader ("ihex"), the ROM text reader (one 12-bit word per line) and the
// assembly of a memory image from the records read.
//
// The readers work on an open stream so that any source can feed them;
// format errors are printed to standard output (printf), naming the file
// and the line, and make the reader return false. Everything read is
// bounded by the input and by the area the file feeds: an ihex record
// holds at most 59 data bytes, a ROM line gives 2 bytes, and a record that
// ends past the area stops the read at its line. The image end is computed
// from the records themselves, in 64 bits.
#include "hostsim_types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One data record: `length` bytes at `address`, stored at `offset` of the
// record list's byte pool.
struct FBGEN_FW_RECORD {
    DWORD address = 0;
    DWORD length = 0;
    std::size_t offset = 0;
};

// The data records of one firmware file in file order, their bytes in one
// pool.
struct FBGEN_FW_RECORDS {
    std::vector<FBGEN_FW_RECORD> records;
    std::vector<BYTE> bytes;

    void add(DWORD address, const BYTE* data, DWORD length);
    void clear();
    bool empty() const { return records.empty(); }
    // The end of the image: the largest address + length over the records
    // (0 without records), in 64 bits.
    std::uint64_t image_end() const;
};

// Where a reader's records may go: the file's name for the messages, and
// the end of the area the file feeds (a record that ends past it is an
// error at its line). The default allows the whole 32-bit address space.
struct FBGEN_FW_SOURCE {
    std::string name;
    std::uint64_t area_end = std::uint64_t(1) << 32;
};

// The ihex reader: lines of at most 1022 characters; record types 00 data,
// 01 end of file, 02 extended segment address, 04 extended linear address,
// 03 and 05 start addresses (ignored). The checksum byte is not checked.
// Appends the data records; `last_address` and `last_length` get those of
// the last data record read (unchanged when there is none). Every format
// error prints one line "Error: ... at line <n> of <name>".
bool fbgen_read_ihex(std::FILE* file, const FBGEN_FW_SOURCE& source, FBGEN_FW_RECORDS& records,
                     DWORD& last_address, DWORD& last_length);

// The ROM reader: each line's first three characters are hexadecimal
// digits a, b, c giving the word a << 8 | b << 4 | c, stored as 2 bytes
// little-endian at address 0, 2, 4, ...; a line shorter than three
// characters (its newline counted) or with another character among the
// three is a format error. `last_address` and `last_length` get those of
// the last word read.
bool fbgen_read_rom(std::FILE* file, const FBGEN_FW_SOURCE& source, FBGEN_FW_RECORDS& records,
                    DWORD& last_address, DWORD& last_length);

// The largest firmware file that can feed an area ending at `area_end`:
// an ihex data record of one byte takes 14 characters with its line end, a
// ROM line of two bytes 4; comments, blank lines and address records come
// on top, so a file may hold 32 characters per byte of the area and 64 KiB
// besides. A larger file is refused before it is read.
std::uint64_t fbgen_fw_file_limit(std::uint64_t area_end);

// The readers on a path, opened with the host's file system in mode "r";
// a file that cannot be opened is the internal error "Unable to open
// firmware file (<path>)". A path that is not a regular file, or a file
// larger than fbgen_fw_file_limit, is a format error printed with its name.
bool fbgen_read_ihex_file(const std::string& path, std::uint64_t area_end, FBGEN_FW_RECORDS& records,
                          DWORD& last_address, DWORD& last_length);
bool fbgen_read_rom_file(const std::string& path, std::uint64_t area_end, FBGEN_FW_RECORDS& records,
                         DWORD& last_address, DWORD& last_length);

// The image of `records`: image_end() zero bytes with every record copied
// to its address, records in ascending address order and, at equal
// addresses, in file order (the later wins). The caller checks the size
// before it asks.
std::vector<BYTE> fbgen_fw_assemble_image(const FBGEN_FW_RECORDS& records);

// The firmware formats, told by the path's extension (the text after its
// last '.', compared without regard to case).
enum class FBGEN_FW_FORMAT { IHEX, ROM, UNKNOWN };
FBGEN_FW_FORMAT fbgen_fw_format(const std::string& path);
