/*
 * Turns the two comma-separated device tables into typed rows and answers address lookups on the
 * first of them. Both readers go through read_table, which splits each line, checks the field
 * count and hands the row to a lambda that converts the fields and appends the result. The
 * programming-sequence rows are sorted before they are returned, and asm2_acr_find_prog_seq
 * depends on that order. Bad content stops the read with an internal error, while an absent file
 * gives an empty list.
 */
#include "bitforge/regconfig/asm2_acr_csv_parser.h"

#include "noticeboard/noticeboard.h"
#include "bitforge/regconfig/asm2_acr_util.h"
#include "pathworks/pathworks.h"
#include "streamkit/vtl_zstream.h"

#include <cstring>

namespace {

// One line of a table split at its commas, each field trimmed.
struct CSV_ROW {
    // A reference, not a copy: a row must not outlive the read_table call that made it, so keep
    // the converted values and not the row.
    const std::string& path;
    int line;
    std::vector<std::string> fields;

    std::size_t size() const { return fields.size(); }

    // Field `i` as a number; a field that is not wholly a number of the
    // column's type is an internal error naming the column, line and file.
    template <typename T>
    T number(std::size_t i, int base, const char* column) const
    {
        T value{};
        if (!asm2_acr_to_number(fields[i], base, value))
            MODULE_INTERNAL_ERROR_F("Bad %s '%s' in line %d of '%s'.", column, msg_input_excerpt(fields[i]), line,
                                    path);
        return value;
    }
};

// Keeps empty fields, so the count is the number of commas plus one: "a, b,," gives "a", "b", ""
// and "". An empty line gives one empty field.
std::vector<std::string> split_trimmed(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        std::size_t comma = line.find(',', from);
        if (comma == std::string::npos) {
            fields.push_back(asm2_acr_trim(std::string_view(line).substr(from)));
            return fields;
        }
        fields.push_back(asm2_acr_trim(std::string_view(line).substr(from, comma - from)));
        from = comma + 1;
    }
}

// Reads every line of the table as a row of `columns` fields and hands it
// to `add`. A missing file is an empty table.
template <typename ADD>
void read_table(const std::string& path, const char* table_name, std::size_t columns, const char* size_check,
                ADD add)
{
    if (!FIO_FILE_SYSTEM::exists(path)) {
        asm2_acr_debug("Empty %s. File not found: %s", table_name, path);
        return;
    }
    VTL_ZIFSTREAM in(path.c_str(), VTL_ZSTREAM_IN, nullptr, 16);
    if (!in.is_open()) MODULE_INTERNAL_ERROR_F("Failed to open file - '%s'.", path);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        CSV_ROW row{path, line, split_trimmed(text)};
        // Blank lines are not skipped: one splits into a single field and fails this check, as
        // does a line with a trailing comma.
        if (row.size() != columns) MODULE_INTERNAL_ERROR(size_check);
        add(row);
    }
    // getline stops in the same way at the end of the file and on a read error, so without this
    // test a damaged file would pass for a shorter table.
    if (in.read_failed()) MODULE_INTERNAL_ERROR_F("Failed to read file - '%s'.", path);
}

}  // namespace

ASM2_ACR_PROG_SEQ_LIST asm2_acr_read_prog_seq_csv(const std::string& path)
{
    ASM2_ACR_PROG_SEQ_LIST rows;
    read_table(path, "ASM2_ACR_PROG_SEQ", 4, "row.size() == 4", [&rows, &path](const CSV_ROW& row) {
        ASM2_ACR_PROG_SEQ r;
        r.start_address = row.number<std::uint64_t>(0, 16, "start_address");
        r.end_address = row.number<std::uint64_t>(1, 16, "end_address");
        r.seq_num = row.number<std::int32_t>(2, 10, "seq_num");
        r.action = row.number<std::int32_t>(3, 10, "action");
        // The action becomes a record field that holds only the three values.
        if (r.action < 0 || r.action > 2)
            MODULE_INTERNAL_ERROR_F("Bad %s '%s' in line %d of '%s'.", "action", msg_input_excerpt(row.fields[3]),
                                    row.line, path);
        rows.push_back(r);
    });
    // list::sort is stable: equal starts keep their file order.
    rows.sort([](const ASM2_ACR_PROG_SEQ& a, const ASM2_ACR_PROG_SEQ& b) { return a.start_address < b.start_address; });
    return rows;
}

ASM2_ACR_DECODE_CONFIGURATION_LIST asm2_acr_read_decode_configuration_csv(const std::string& path)
{
    ASM2_ACR_DECODE_CONFIGURATION_LIST rows;
    read_table(path, "ASM2_ACR_DBCM_DECODE_CONFIGURATION", 7, "row.size() == 7", [&rows](const CSV_ROW& row) {
        ASM2_ACR_DBCM_DECODE_CONFIGURATION r;
        r.uid = row.fields[0];
        r.section_name = row.fields[1];
        r.src_starting_address = row.number<std::uint32_t>(2, 16, "src_starting_address");
        r.src_size = row.number<std::uint32_t>(3, 16, "src_size");
        r.dst_starting_address = row.number<std::uint64_t>(4, 16, "dst_starting_address");
        r.dst_size = row.number<std::uint32_t>(5, 16, "dst_size");
        const auto& map = ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map;
        // The name must match a key exactly, case included, after the trimming; an unknown name
        // fails the assertion below, so no row is stored without its function.
        auto it = map.find(row.fields[6]);
        MODULE_ASSERT(it != ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map.end());
        r.decode_func = it->second;
        rows.push_back(std::move(r));
    });
    return rows;
}

ASM2_ACR_PROG_SEQ_KEY asm2_acr_find_prog_seq(const ASM2_ACR_PROG_SEQ_LIST& rows, std::uint64_t start,
                                             std::uint64_t end_address)
{
    for (const ASM2_ACR_PROG_SEQ& prog_seq : rows) {
        // Relies on the rows being sorted by start: once one starts past the address, the later
        // ones do too. With rows 0x100-0x1ff and 0x300-0x3ff, start 0x180 matches the first row,
        // whereas 0x250 passes the first, breaks at the second and gets (0, 0).
        if (prog_seq.start_address > start) break;
        if (prog_seq.end_address >= start) {
            MODULE_ASSERT(end_address <= prog_seq.end_address);
            return {prog_seq.seq_num, prog_seq.action};
        }
    }
    return {0, 0};
}

bool asm2_decode_copy_func(const std::uint8_t* src, std::uint32_t src_size, std::uint8_t* dst,
                           std::uint32_t dst_size)
{
    MODULE_ASSERT(src_size == dst_size);
    // Tested before the pointers, so an empty copy succeeds even when both are null.
    if (src_size == 0) return true;
    if (src == nullptr || dst == nullptr) return false;
    std::memcpy(dst, src, src_size);
    return true;
}
