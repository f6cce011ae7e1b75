#include "framewright/framemgr/fbgen_fw_reader.h"

#include "pathworks/pathworks.h"
#include "support/module_support.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

namespace {

constexpr int k_ihex_line_buffer = 1023;  // fgets buffer: 1022 characters and the NUL
constexpr std::size_t k_ihex_max_bytes = 64;  // byte pairs after the ':'

// A hexadecimal digit's value; another character gives what the reader
// has always given it (a letter's upper-case code minus 55), which only
// feeds a line that fails anyway.
unsigned nibble(char ch)
{
    if (ch >= '0' && ch <= '9') return unsigned(ch - '0');
    return unsigned(std::toupper(static_cast<unsigned char>(ch))) - 55u;
}

// The byte count of a record type that has a fixed one; another count is
// printed as an error.
bool count_is(DWORD type, DWORD count, DWORD expected, int line_number)
{
    if (count == expected) return true;
    std::printf("Error: bad type %02u record with incorrect byte count %d at line %d\n", unsigned(type), int(count),
                line_number);
    return false;
}

bool is_hex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// Closes the stream on every way out of a reader.
struct CLOSING_FILE {
    explicit CLOSING_FILE(std::FILE* f) : file(f) {}
    ~CLOSING_FILE() { std::fclose(file); }
    CLOSING_FILE(const CLOSING_FILE&) = delete;
    CLOSING_FILE& operator=(const CLOSING_FILE&) = delete;
    std::FILE* file;
};

std::FILE* open_firmware(const std::string& path)
{
    std::FILE* file = FIO_FILE_SYSTEM::fopen(FIO_PATH(path), "r");
    if (file == nullptr) MODULE_INTERNAL_ERROR_F("Unable to open firmware file (%s)", path.c_str());
    return file;
}

}  // namespace

void FBGEN_FW_RECORDS::add(DWORD address, const BYTE* data, DWORD length)
{
    records.push_back({address, length, bytes.size()});
    bytes.insert(bytes.end(), data, data + length);
}

void FBGEN_FW_RECORDS::clear()
{
    records.clear();
    bytes.clear();
}

std::uint64_t FBGEN_FW_RECORDS::image_end() const
{
    std::uint64_t end = 0;
    for (const FBGEN_FW_RECORD& r : records) end = std::max(end, std::uint64_t(r.address) + r.length);
    return end;
}

bool fbgen_read_ihex(std::FILE* file, FBGEN_FW_RECORDS& records, DWORD& last_address, DWORD& last_length)
{
    char line[k_ihex_line_buffer];
    int line_number = 0;
    DWORD base = 0;
    bool result = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        ++line_number;
        std::size_t length = std::strlen(line);
        // A line too long for the buffer, or the last one without its
        // newline, fails without a message.
        if (length == 0 || !std::isspace(static_cast<unsigned char>(line[length - 1]))) return false;
        while (length > 0 && std::isspace(static_cast<unsigned char>(line[length - 1]))) --length;
        if (length == 0 || line[0] != ':') continue;

        const std::size_t digits = length - 1;
        if (digits % 2 != 0 || digits / 2 > k_ihex_max_bytes) return false;
        const std::size_t k = digits / 2;
        BYTE bytes[k_ihex_max_bytes] = {};
        bool bad_digit = false;
        for (std::size_t i = 0; i < k; ++i) {
            const char high = line[1 + 2 * i];
            const char low = line[2 + 2 * i];
            if (!is_hex(high) || !is_hex(low)) bad_digit = true;
            bytes[i] = static_cast<BYTE>((nibble(high) << 4) | nibble(low));
        }
        // A bad digit fails the read, after the line is handled.
        if (bad_digit) result = false;

        const DWORD count = bytes[0];
        const DWORD type = bytes[3];
        if (count + 5 != k) {
            std::printf("Error: bad line length or unspported record type %d at line %d\n", int(type), line_number);
            return false;
        }
        switch (type) {
        case 0x00: {
            const DWORD address = base + (DWORD(bytes[1]) << 8 | bytes[2]);
            records.add(address, bytes + 4, count);
            last_address = address;
            last_length = count;
            break;
        }
        case 0x01:
            return result;
        case 0x02:
        case 0x04:
            // A base record replaces the base.
            if (!count_is(type, count, 2, line_number)) return false;
            base = (DWORD(bytes[4]) << 8 | bytes[5]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            if (!count_is(type, count, 4, line_number)) return false;
            break;
        default:
            std::printf("Error: bad line length or unspported record type %d at line %d\n", int(type), line_number);
            return false;
        }
        if (!result) return false;
    }
    return result;
}

bool fbgen_read_rom(std::FILE* file, FBGEN_FW_RECORDS& records, DWORD& last_address, DWORD& last_length)
{
    DWORD address = 0;
    int line_number = 0;
    for (int ch = std::getc(file); ch != EOF; ch = std::getc(file)) {
        ++line_number;
        // The line's first three characters and its length, newline counted.
        char first[3] = {};
        std::size_t count = 0;
        for (;;) {
            if (count < 3) first[count] = static_cast<char>(ch);
            ++count;
            if (ch == '\n') break;
            ch = std::getc(file);
            if (ch == EOF) break;
        }
        if (count < 3 || !is_hex(first[0]) || !is_hex(first[1]) || !is_hex(first[2])) {
            std::printf("Error: bad ROM line at line %d\n", line_number);
            return false;
        }
        const DWORD value = nibble(first[0]) << 8 | nibble(first[1]) << 4 | nibble(first[2]);
        const BYTE word[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
        records.add(address, word, 2);
        last_address = address;
        last_length = 2;
        address += 2;
        if (ch == EOF) break;
    }
    return true;
}

bool fbgen_read_ihex_file(const std::string& path, FBGEN_FW_RECORDS& records, DWORD& last_address,
                          DWORD& last_length)
{
    CLOSING_FILE file(open_firmware(path));
    return fbgen_read_ihex(file.file, records, last_address, last_length);
}

bool fbgen_read_rom_file(const std::string& path, FBGEN_FW_RECORDS& records, DWORD& last_address,
                         DWORD& last_length)
{
    CLOSING_FILE file(open_firmware(path));
    return fbgen_read_rom(file.file, records, last_address, last_length);
}

std::vector<BYTE> fbgen_fw_assemble_image(const FBGEN_FW_RECORDS& records)
{
    std::vector<BYTE> image(records.image_end(), 0);
    std::vector<std::size_t> order(records.records.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return records.records[a].address < records.records[b].address;
    });
    // Every record ends at or before image_end(), so each copy stays inside.
    for (std::size_t i : order) {
        const FBGEN_FW_RECORD& r = records.records[i];
        std::copy_n(records.bytes.begin() + std::ptrdiff_t(r.offset), r.length, image.begin() + r.address);
    }
    return image;
}

FBGEN_FW_FORMAT fbgen_fw_format(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension == "hex" || extension == "ihex") return FBGEN_FW_FORMAT::IHEX;
    if (extension == "rom") return FBGEN_FW_FORMAT::ROM;
    return FBGEN_FW_FORMAT::UNKNOWN;
}
