#include "framewright/framemgr/fbgen_fw_reader.h"

#include "pathworks/pathworks.h"
#include "support/module_support.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <numeric>

namespace {

constexpr std::size_t k_ihex_line_chars = 1022;  // a line with its line end, as a 1023-byte fgets buffer holds it
constexpr std::size_t k_ihex_max_bytes = 64;     // byte pairs after the ':'
constexpr std::uint64_t k_text_per_byte = 32;
constexpr std::uint64_t k_text_slack = 64 * 1024;

// A hexadecimal digit's value; another character gives what the reader
// has always given it (a letter's upper-case code minus 55), which only
// feeds a line that fails anyway.
unsigned nibble(char ch)
{
    if (ch >= '0' && ch <= '9') return unsigned(ch - '0');
    return unsigned(std::toupper(static_cast<unsigned char>(ch))) - 55u;
}

bool is_hex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// One format error: "Error: <text> at line <n> of <file>".
bool format_error(const FBGEN_FW_SOURCE& source, int line_number, const std::string& text)
{
    std::printf("Error: %s at line %d of %s\n", text.c_str(), line_number, source.name.c_str());
    return false;
}

// The byte count of a record type that has a fixed one; another count is
// printed as an error.
bool count_is(const FBGEN_FW_SOURCE& source, DWORD type, DWORD count, DWORD expected, int line_number)
{
    if (count == expected) return true;
    char text[96];
    std::snprintf(text, sizeof text, "bad type %02u record with incorrect byte count %d", unsigned(type), int(count));
    return format_error(source, line_number, text);
}

// A data record must end inside the area the file feeds.
bool inside_area(const FBGEN_FW_SOURCE& source, DWORD address, DWORD count, int line_number)
{
    if (std::uint64_t(address) + count <= source.area_end) return true;
    char text[160];
    std::snprintf(text, sizeof text, "data record of %u bytes at 0x%X ends past the firmware area of %llu bytes",
                  unsigned(count), unsigned(address), static_cast<unsigned long long>(source.area_end));
    return format_error(source, line_number, text);
}

// Reads one line as a 1023-byte fgets buffer would take it: up to and with
// its line end, at most k_ihex_line_chars characters. False at the end of
// the file; `chars` holds what was read, `nul` tells of a NUL among it.
bool read_line(std::FILE* file, std::string& chars, bool& nul)
{
    chars.clear();
    nul = false;
    int ch;
    while (chars.size() < k_ihex_line_chars && (ch = std::getc(file)) != EOF) {
        nul = nul || ch == '\0';
        chars.push_back(static_cast<char>(ch));
        if (ch == '\n') break;
    }
    return !chars.empty();
}

// Closes the stream on every way out of a reader.
struct CLOSING_FILE {
    explicit CLOSING_FILE(std::FILE* f) : file(f) {}
    ~CLOSING_FILE() { std::fclose(file); }
    CLOSING_FILE(const CLOSING_FILE&) = delete;
    CLOSING_FILE& operator=(const CLOSING_FILE&) = delete;
    std::FILE* file;
};

// Checks the path before it is opened: a regular file no larger than the
// area allows; prints the refusal.
bool readable_size(const std::string& path, std::uint64_t area_end)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::printf("Error: firmware file %s is not a regular file\n", path.c_str());
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return true;  // opening it says what is wrong
    const std::uint64_t limit = fbgen_fw_file_limit(area_end);
    if (size <= limit) return true;
    std::printf("Error: firmware file %s of %llu bytes is larger than a file for an area of %llu bytes can be (at "
                "most %llu bytes)\n",
                path.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(area_end),
                static_cast<unsigned long long>(limit));
    return false;
}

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

bool fbgen_read_ihex(std::FILE* file, const FBGEN_FW_SOURCE& source, FBGEN_FW_RECORDS& records,
                     DWORD& last_address, DWORD& last_length)
{
    std::string line;
    bool nul = false;
    int line_number = 0;
    DWORD base = 0;
    while (read_line(file, line, nul)) {
        ++line_number;
        if (nul) return format_error(source, line_number, "NUL character");
        // A line too long for the buffer, or the last one without its
        // newline, fails.
        if (!std::isspace(static_cast<unsigned char>(line.back())))
            return format_error(source, line_number,
                                line.size() == k_ihex_line_chars
                                    ? "line longer than " + std::to_string(k_ihex_line_chars - 1) + " characters"
                                    : std::string("line without line end"));
        std::size_t length = line.size();
        while (length > 0 && std::isspace(static_cast<unsigned char>(line[length - 1]))) --length;
        if (length == 0 || line[0] != ':') continue;

        const std::size_t digits = length - 1;
        if (digits % 2 != 0)
            return format_error(source, line_number, "odd number of hexadecimal digits (" + std::to_string(digits) + ")");
        if (digits / 2 > k_ihex_max_bytes)
            return format_error(source, line_number,
                                "record of " + std::to_string(digits / 2) + " bytes, more than " +
                                    std::to_string(k_ihex_max_bytes));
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
        const auto bad_digit_error = [&] { return format_error(source, line_number, "bad hexadecimal digit"); };

        const DWORD count = k > 0 ? bytes[0] : 0;
        const DWORD type = k > 3 ? bytes[3] : 0;
        if (count + 5 != k)
            return format_error(source, line_number,
                                "bad line length or unspported record type " + std::to_string(type));
        switch (type) {
        case 0x00: {
            const DWORD address = base + (DWORD(bytes[1]) << 8 | bytes[2]);
            if (!inside_area(source, address, count, line_number)) return false;
            records.add(address, bytes + 4, count);
            last_address = address;
            last_length = count;
            break;
        }
        case 0x01:
            return bad_digit ? bad_digit_error() : true;
        case 0x02:
        case 0x04:
            // A base record replaces the base.
            if (!count_is(source, type, count, 2, line_number)) return false;
            base = (DWORD(bytes[4]) << 8 | bytes[5]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            if (!count_is(source, type, count, 4, line_number)) return false;
            break;
        default:
            return format_error(source, line_number,
                                "bad line length or unspported record type " + std::to_string(type));
        }
        if (bad_digit) return bad_digit_error();
    }
    return true;
}

bool fbgen_read_rom(std::FILE* file, const FBGEN_FW_SOURCE& source, FBGEN_FW_RECORDS& records,
                    DWORD& last_address, DWORD& last_length)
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
        if (count < 3 || !is_hex(first[0]) || !is_hex(first[1]) || !is_hex(first[2]))
            return format_error(source, line_number, "bad ROM line");
        if (!inside_area(source, address, 2, line_number)) return false;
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

std::uint64_t fbgen_fw_file_limit(std::uint64_t area_end) { return area_end * k_text_per_byte + k_text_slack; }

bool fbgen_read_ihex_file(const std::string& path, std::uint64_t area_end, FBGEN_FW_RECORDS& records,
                          DWORD& last_address, DWORD& last_length)
{
    if (!readable_size(path, area_end)) return false;
    CLOSING_FILE file(open_firmware(path));
    return fbgen_read_ihex(file.file, FBGEN_FW_SOURCE{path, area_end}, records, last_address, last_length);
}

bool fbgen_read_rom_file(const std::string& path, std::uint64_t area_end, FBGEN_FW_RECORDS& records,
                         DWORD& last_address, DWORD& last_length)
{
    if (!readable_size(path, area_end)) return false;
    CLOSING_FILE file(open_firmware(path));
    return fbgen_read_rom(file.file, FBGEN_FW_SOURCE{path, area_end}, records, last_address, last_length);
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
