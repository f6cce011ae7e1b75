// The programming-sequence and decode-configuration tables: reading plain
// and gzip text, trimming, CR line ends, sorting, row checks, the look-up of
// a range's step and the copy decode function.
#include "bitforge/regconfig/asm2_acr_csv_parser.h"
#include "common/scratch_files.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A plain copy of a table row with a defaulted comparison, so that whole tables can be compared in
// one EXPECT_EQ.
struct ROW {
    std::uint64_t start, end;
    std::int32_t seq, action;
    bool operator==(const ROW&) const = default;
};

std::vector<ROW> rows_of(const ASM2_ACR_PROG_SEQ_LIST& list)
{
    std::vector<ROW> rows;
    for (const ASM2_ACR_PROG_SEQ& r : list) rows.push_back({r.start_address, r.end_address, r.seq_num, r.action});
    return rows;
}

TEST(AcrTables, ProgSeqFieldsTrimmedAndRowsSortedStably)
{
    // Starts 0x200 (a), 0x100 (b), 0x100 (c): sorted b, c, a. CR line ends,
    // no line feed after the last line.
    const std::string text = " 200 , 2FF , 1 , 0 \r\n 100 , 1FF , 3 , 1\r\n0x100,0x17F,4,2";
    // The two rows starting at 0x100 keep their file order although the second has the lower end,
    // so the sort looks at the start alone. Blanks around fields are dropped, and addresses may be
    // written with or without 0x.
    const std::vector<ROW> expected = {{0x100, 0x1ff, 3, 1}, {0x100, 0x17f, 4, 2}, {0x200, 0x2ff, 1, 0}};
    EXPECT_EQ(rows_of(asm2_acr_read_prog_seq_csv(scratch::write_file("plain.csv", text))), expected);
    EXPECT_EQ(rows_of(asm2_acr_read_prog_seq_csv(scratch::write_gzip("packed.csv.enc", text))), expected);
    // A file without any content is a table without rows, whereas a blank line within a file
    // counts as a bad row.
    EXPECT_TRUE(asm2_acr_read_prog_seq_csv(scratch::write_file("empty.csv", "")).empty());
}

TEST(AcrTables, DecodeRowsReadInFileOrder)
{
    // Offsets and addresses are hexadecimal: 10 reads as 0x10. The destination 100000000 is 2^32,
    // which shows that it is kept in 64 bits.
    const std::string text = "  SDM_0 , ACR_MAIN , 10, 8, 100000000, 8 , asm2_decode_copy_func \r\n"
                             "IO_1,CRAM,0,4,20,4,asm2_decode_copy_func\n";
    auto rows = asm2_acr_read_decode_configuration_csv(scratch::write_gzip("msar.csv.enc", text));
    ASSERT_EQ(rows.size(), 2u);
    // The first row has the higher destination and still comes first. Unlike the step table, this
    // one is not sorted.
    EXPECT_EQ(rows[0].uid, "SDM_0");
    EXPECT_EQ(rows[0].section_name, "ACR_MAIN");
    EXPECT_EQ(rows[0].src_starting_address, 0x10u);
    EXPECT_EQ(rows[0].src_size, 8u);
    EXPECT_EQ(rows[0].dst_starting_address, 0x100000000u);
    EXPECT_EQ(rows[0].dst_size, 8u);
    EXPECT_EQ(rows[0].decode_func, &asm2_decode_copy_func);
    EXPECT_EQ(rows[1].uid, "IO_1");
    EXPECT_EQ(rows[1].dst_starting_address, 0x20u);
}

TEST(AcrTables, MissingTablesReadAsEmpty)
{
    const std::string missing = scratch::scratch_dir() + "/acr.progseq.csv.enc";
    // A missing table is an ordinary situation: it leaves a debug line and an empty list, and
    // raises no error.
    EXPECT_TRUE(asm2_acr_read_prog_seq_csv(missing).empty());
    EXPECT_TRUE(scratch::has_debug_line("Empty ASM2_ACR_PROG_SEQ. File not found: " + missing));
    EXPECT_TRUE(asm2_acr_read_decode_configuration_csv(missing).empty());
    EXPECT_TRUE(scratch::has_debug_line("Empty ASM2_ACR_DBCM_DECODE_CONFIGURATION. File not found: " + missing));
    // A directory (the path of a part without device-level files) is no table.
    EXPECT_TRUE(asm2_acr_read_prog_seq_csv(scratch::scratch_dir()).empty());
    EXPECT_TRUE(asm2_acr_read_decode_configuration_csv(scratch::scratch_dir() + "/").empty());
}

TEST(AcrTables, BadRowsAreInternalErrors)
{
    // A row must split into exactly 4 or 7 fields, so a trailing comma makes a fifth, empty one.
    // Steps are decimal ("3a" fails) while addresses are hexadecimal. Actions run from 0 to 2.
    // 10000000000000000 is 2^64 and 100000000 is 2^32, each the first value too large for its
    // field. Lines are counted from 1.
    struct CASE {
        const char* what;
        bool prog_seq;
        std::string text;
        std::string error;  // "%s" stands for the path
    } cases[] = {
        {"blank line", true, "100,1FF,3,1\n\n200,2FF,4,0\n", "row.size() == 4"},
        {"three fields", true, "100,1FF,3\n", "row.size() == 4"},
        {"five fields", true, "100,1FF,3,1,\n", "row.size() == 4"},
        {"blank decode line", false, "\n", "row.size() == 7"},
        {"six decode fields", false, "A,B,0,4,20,4\n", "row.size() == 7"},
        {"not hexadecimal", true, "100,1FG,3,1\n", "Bad end_address '1FG' in line 1 of '%s'."},
        {"empty number", true, "100,1FF,,1\n", "Bad seq_num '' in line 1 of '%s'."},
        {"hexadecimal step", true, "100,1FF,3a,1\n", "Bad seq_num '3a' in line 1 of '%s'."},
        {"unknown action", true, "100,1FF,3,1\n200,2FF,4,3\n", "Bad action '3' in line 2 of '%s'."},
        {"negative action", true, "100,1FF,3,-1\n", "Bad action '-1' in line 1 of '%s'."},
        {"64-bit overflow", true, "10000000000000000,1FF,3,1\n",
         "Bad start_address '10000000000000000' in line 1 of '%s'."},
        {"32-bit overflow", false, "A,B,100000000,4,20,4,asm2_decode_copy_func\n",
         "Bad src_starting_address '100000000' in line 1 of '%s'."},
        {"unknown function", false, "A,B,0,4,20,4,asm2_decode_xor_func\n",
         "it != ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map.end()"},
        {"function name case", false, "A,B,0,4,20,4,ASM2_DECODE_COPY_FUNC\n",
         "it != ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map.end()"},
    };
    for (const CASE& c : cases) {
        std::string path = scratch::write_file("table.csv", c.text);
        // Works on a copy because the table is const and the path is known only once the file has
        // been written.
        std::string error = c.error;
        if (auto at = error.find("%s"); at != std::string::npos) error.replace(at, 2, path);
        if (c.prog_seq)
            EXPECT_INTERNAL_ERROR(asm2_acr_read_prog_seq_csv(path), error);
        else
            EXPECT_INTERNAL_ERROR(asm2_acr_read_decode_configuration_csv(path), error);
    }
}

TEST(AcrTables, CorruptCompressedTableIsAReadError)
{
    std::string text;
    for (int i = 0; i < 2000; ++i) text += std::to_string(i * 0x100) + ",FF,1,0\n";
    std::string packed_path = scratch::write_gzip("full.enc", text);
    std::ifstream f(packed_path, std::ios::binary);
    std::string packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A gzip file ends with 8 bytes of checksum and length. Cutting 12 also removes the end of the
    // compressed data, so unpacking cannot finish. The reader must then report the file and not
    // return the rows it managed to unpack.
    std::string path = scratch::write_file("cut.enc", packed.substr(0, packed.size() - 12));
    EXPECT_INTERNAL_ERROR(asm2_acr_read_prog_seq_csv(path), "Failed to read file - '" + path + "'.");
}

TEST(AcrTables, FindProgSeqOfARange)
{
    ASM2_ACR_PROG_SEQ_LIST rows = {{0x100, 0x1ff, 3, 1}};
    // The start of the range selects the row. A range from 0x80 to 0x180 ends inside the row but
    // begins before it, so it gets {0, 0} like one that lies wholly outside.
    struct CASE {
        std::uint64_t start, end;
        ASM2_ACR_PROG_SEQ_KEY key;
    } cases[] = {
        {0x180, 0x1a0, {3, 1}},  // inside
        {0x100, 0x1ff, {3, 1}},  // the whole range
        {0x80, 0x90, {0, 0}},    // before
        {0x80, 0x180, {0, 0}},   // starting before: no row reaches it
        {0x300, 0x310, {0, 0}},  // after the last row
    };
    for (const CASE& c : cases)
        EXPECT_EQ(asm2_acr_find_prog_seq(rows, c.start, c.end), c.key) << std::hex << c.start << "-" << c.end;
    // Here the start is inside the row and the end 0x20f is past 0x1ff. A range cannot belong to a
    // step in part, so this is an error and not {0, 0}.
    EXPECT_INTERNAL_ERROR(asm2_acr_find_prog_seq(rows, 0x180, 0x20f), "end_address <= prog_seq.end_address");
    EXPECT_EQ(asm2_acr_find_prog_seq({}, 0x180, 0x1a0), ASM2_ACR_PROG_SEQ_KEY(0, 0));

    // Overlapping ranges: the first row in start order that reaches the start decides.
    ASM2_ACR_PROG_SEQ_LIST overlapping = {{0x100, 0x2ff, 3, 0}, {0x200, 0x2ff, 4, 0}};
    // 0x250 to 0x260 fits both rows, and the result is step 3 because that row starts lower. The
    // result thus depends on the rows being sorted, which the table reader does.
    EXPECT_EQ(asm2_acr_find_prog_seq(overlapping, 0x250, 0x260), ASM2_ACR_PROG_SEQ_KEY(3, 0));
    // Ranges up to the top of the address space compare unsigned.
    ASM2_ACR_PROG_SEQ_LIST top = {{0xFFFFFFFFFFFFFF00ull, 0xFFFFFFFFFFFFFFFFull, 9, 2}};
    // The ends are inclusive, which lets a range reach the last address; an end one past it would
    // wrap to 0.
    EXPECT_EQ(asm2_acr_find_prog_seq(top, 0xFFFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFFFFull), ASM2_ACR_PROG_SEQ_KEY(9, 2));
}

TEST(AcrTables, CopyDecodeFunction)
{
    const std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The buffer is larger than the copy, so the zeros left in its last four bytes show that
    // nothing was written beyond the given size.
    std::uint8_t dst[8] = {};
    EXPECT_TRUE(asm2_decode_copy_func(src, 4, dst, 4));
    EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    // A null pointer is accepted when there is nothing to copy. With a size of 4, a null source or
    // destination gives false, while sizes that differ raise an internal error.
    EXPECT_TRUE(asm2_decode_copy_func(nullptr, 0, nullptr, 0));
    EXPECT_FALSE(asm2_decode_copy_func(nullptr, 4, dst, 4));
    EXPECT_FALSE(asm2_decode_copy_func(src, 4, nullptr, 4));
    EXPECT_INTERNAL_ERROR(asm2_decode_copy_func(src, 4, dst, 8), "src_size == dst_size");
}

TEST(AcrTables, DecodeFunctionMapHoldsTheCopyFunctionAfterLoad)
{
    const auto& map = ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map;
    // The map holds the names that the last column of the decode table may use. Registering
    // another decode function changes this count, so the test has to be changed with it.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "asm2_decode_copy_func");
    EXPECT_EQ(map.begin()->second, &asm2_decode_copy_func);
}

}  // namespace
