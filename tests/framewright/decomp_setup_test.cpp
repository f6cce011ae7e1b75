// The decompressor's set-up data of the generator: the S4 set-up table, the
// set-up record, the literal codebooks and the empty 2D library state, over
// the sector-family sample and over small data sets with a sector array
// and no sectors.
#include "common/test_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_group.h"
#include "framewright/fbgen_util.h"
#include "grid_fixture.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace grid_fixture;

namespace {

std::unique_ptr<FBGEN_GEN> varlo_sample()
{
    auto gen = std::make_unique<FBGEN_GEN>();
    gen->set_family_pcf(FW_SAMPLES_DIR "/pcf/varlo/varlo_family_npcf");
    gen->set_device_pcf(FW_SAMPLES_DIR "/pcf/varlo/vl5_npcf");
    // gtest's ASSERT macros need a function returning void, so a failed load is only recorded here
    // and the generator is returned regardless.
    EXPECT_EQ(gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_VL5), FBGEN_NO_ERROR);
    return gen;
}

// The sample's codebook values.
DWORD sample_cram_value(DWORD i) { return (3 + 7 * i) % 256; }
// The index runs from 0 to 255, so the subtraction never wraps. The two formulas differ at slot 0
// already, 3 against 255, so a mix-up of the codebooks shows at once.
DWORD sample_eram_value(DWORD i) { return 255 - i; }

using BUILD = std::function<void(NPCF_BUILDER& family, NPCF_BUILDER& device)>;

// A top data set of a family with a sector array but no sectors (no
// ARRAY_COUNT); `build` adds blocks to the family and entries to the device.
std::unique_ptr<FBGEN_GEN> top_only(const GRID_DIR& dir, const std::string& sub, UINT family_type, UINT device_type,
                                    const BUILD& build, bool sector_array = true)
{
    GRID_FILES files;
    files.family_type = family_type;
    files.device_type = device_type;
    // Emptying both sector lists leaves just the top family and device files in the set.
    files.sector_families.clear();
    files.sector_devices.clear();
    // Each data set gets its own `sub` name, so that several sets can share one GRID_DIR within a
    // test.
    files.sub = sub;
    NPCF_BUILDER f;
    // An empty grid list gives a family with no sector array, which tests use to reach the failing
    // block lookup.
    top_family(f, family_type, sector_array ? std::vector<GRID>{GRID{}} : std::vector<GRID>{});
    NPCF_BUILDER d;
    d.device(family_type, device_type);
    d.parameter(NPCF_PARAMETER_ENABLE_FBGEN, NPCF_BLOCK_SECTOR_ARRAY, {1});
    d.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_SECTOR_ARRAY, 1, {4});
    // The callback has to run before the files are written, since whatever it adds to the builders
    // afterwards would not reach the loaded generator.
    build(f, d);
    files.write(dir, f, d);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    EXPECT_EQ(code, FBGEN_NO_ERROR);
    return gen;
}

// A Teskar top set with the sector array's S4 arguments.
std::unique_ptr<FBGEN_GEN> teskar(const GRID_DIR& dir, const std::string& sub, const std::vector<UINT>& mask,
                                  UINT mask_width = 2, UINT length_width = 1)
{
    // Capturing by reference works because top_only calls the callback before it returns, while
    // the parameters of this function are still alive.
    return top_only(dir, sub, NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK6, [&](NPCF_BUILDER&, NPCF_BUILDER& d) {
        // The vector is as long as the declared width, so a test that asks for width 2 gets a
        // well-formed argument that only the set-up code objects to.
        std::vector<UINT> length(length_width, 0x1234);
        d.uint_arg(NPCF_ARGUMENT_CORE_IP_LENGTH, NPCF_BLOCK_SECTOR_ARRAY, length_width, length);
        d.uint_arg(NPCF_ARGUMENT_CORE_IP_START, NPCF_BLOCK_SECTOR_ARRAY, 1, {0x56});
        d.uint_arg(NPCF_ARGUMENT_S4_HW_MASK, NPCF_BLOCK_SECTOR_ARRAY, mask_width, mask);
    });
}

// `count` (first, second) rows of S4_HW_MASK.
std::vector<UINT> mask_rows(UINT count)
{
    // Each row becomes one table word with the second value in the high half and the first in the
    // low half: row 0 is (0xA000, 0x100) and ends up as 0x0100A000. Values that differ per row
    // make a swapped or shifted row visible.
    std::vector<UINT> rows;
    for (UINT i = 0; i < count; ++i) {
        rows.push_back(0xA000 + i);
        rows.push_back(0x100 + i);
    }
    return rows;
}

// The index counts 32-bit words, not bytes, and the bytes are read as little-endian whatever the
// host.
DWORD word_at(const std::vector<BYTE>& bytes, DWORD index) { return fbgen_get_le32(&bytes[4 * index]); }

std::vector<DWORD> words_of(const std::vector<BYTE>& bytes, DWORD count)
{
    std::vector<DWORD> words;
    for (DWORD i = 0; i < count; ++i) words.push_back(word_at(bytes, i));
    return words;
}

}  // namespace

// ---- S4 set-up ---------------------------------------------------------------

TEST(S4Setup, VarloTableIsTheTwelveWords)
{
    auto gen = varlo_sample();
    ASSERT_EQ(gen->get_s4_setup_size(), 48u);
    // The 0xEE filler, used throughout these tests, tells bytes that were written as zero from
    // bytes that were never touched.
    std::vector<BYTE> table(48, 0xEE);
    gen->copy_s4_setup(table.data(), 48);
    EXPECT_EQ(words_of(table, 12), (std::vector<DWORD>{0x1EF01EF0, 0x03DEF00F, 0x03DEF1E0, 0xFFFF0FFF, 0xFFFFFFFF,
                                                        0x03DE00FF, 0, 0, 0x30303030, 0x20283030, 0x30302020,
                                                        0x20181010}));
    // a leading part; the rest of the destination stays
    std::vector<BYTE> part(8, 0xEE);
    // The length need not be a multiple of four. Six bytes are word 0, 0x1EF01EF0, as F0 1E F0 1E,
    // and then the low half of 0x03DEF00F as 0F F0.
    gen->copy_s4_setup(part.data(), 6);
    EXPECT_EQ(part, (std::vector<BYTE>{0xF0, 0x1E, 0xF0, 0x1E, 0x0F, 0xF0, 0xEE, 0xEE}));

    // One byte beyond the table is refused outright and not cut down to the 48 that exist.
    EXPECT_INTERNAL_ERROR(gen->copy_s4_setup(table.data(), 49), "bytes <= m_s4_setup_size");
    EXPECT_INTERNAL_ERROR(gen->copy_s4_setup(table.data(), 0), "addr != nullptr && bytes > 0");
    EXPECT_INTERNAL_ERROR(gen->copy_s4_setup(nullptr, 4), "addr != nullptr && bytes > 0");
}

TEST(S4Setup, TeskarTableFromTheSectorArray)
{
    GRID_DIR dir;
    auto gen = teskar(dir, "three", mask_rows(3));
    // the size is known before the first copy
    ASSERT_EQ(gen->get_s4_setup_size(), 136u);
    // 136 bytes are 34 words: the length, the start and room for 32 mask rows.
    std::vector<BYTE> table(136, 0xEE);
    gen->copy_s4_setup(table.data(), 136);
    // Three rows fill words 2 to 4. The other 29 words must come out as zero, not as filler, so
    // the whole table is written even when rows are missing.
    std::vector<DWORD> expected(34, 0);
    expected[0] = 0x1234;
    expected[1] = 0x56;
    expected[2] = 0x0100A000;
    expected[3] = 0x0101A001;
    expected[4] = 0x0102A002;
    EXPECT_EQ(words_of(table, 34), expected);

    // 32 rows fill the table to its last byte
    auto full = teskar(dir, "full", mask_rows(32));
    full->copy_s4_setup(table.data(), 136);
    // Row 31 lands in word 2 + 31 = 33, the last one, with 0x11F in the high half and 0xA01F in
    // the low half.
    EXPECT_EQ(word_at(table, 33), 0x011FA01Fu);
}

TEST(S4Setup, TeskarArgumentsAreChecked)
{
    GRID_DIR dir;
    // one row too many stops before the word past the table is written
    auto over = teskar(dir, "over", mask_rows(33));
    std::vector<BYTE> table(136, 0xEE);
    // 33 rows would need 2 + 33 = 35 words, or 140 bytes, against a table of 136. The table is put
    // together before anything is copied out, so the caller's buffer keeps its filler.
    EXPECT_INTERNAL_ERROR(over->copy_s4_setup(table.data(), 136), "bytes_written <= m_s4_setup_size");
    EXPECT_EQ(table, std::vector<BYTE>(136, 0xEE));
    // no half-made table was kept: the next copy stops again
    EXPECT_INTERNAL_ERROR(over->copy_s4_setup(table.data(), 4), "bytes_written <= m_s4_setup_size");

    // The mask must have two values per row and the length just one. Asking for four bytes is
    // enough to trigger these checks, because even a short copy builds the complete table.
    EXPECT_INTERNAL_ERROR(teskar(dir, "narrow", {1, 2}, 1)->copy_s4_setup(table.data(), 4), "width == 2");
    EXPECT_INTERNAL_ERROR(teskar(dir, "wide", {1, 2}, 2, 2)->copy_s4_setup(table.data(), 4), "width == 1");
    // The length is present here, so the lookup that fails is the one for the start argument.
    auto no_start = top_only(dir, "no_start", NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK6, [](NPCF_BUILDER&, NPCF_BUILDER& d) {
        d.uint_arg(NPCF_ARGUMENT_CORE_IP_LENGTH, NPCF_BLOCK_SECTOR_ARRAY, 1, {1});
    });
    EXPECT_INTERNAL_ERROR(no_start->copy_s4_setup(table.data(), 4), "arg != nullptr");
    auto no_array =
        top_only(dir, "no_array", NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK6, [](NPCF_BUILDER&, NPCF_BUILDER&) {}, false);
    EXPECT_INTERNAL_ERROR(no_array->copy_s4_setup(table.data(), 4), "eblock != nullptr");
}

TEST(S4Setup, FamilyAndDeviceChecks)
{
    GRID_DIR dir;
    BYTE table[4];
    // a family without S4 set-up
    auto aib = top_only(dir, "aib", NPCF_FAMILY_VARLO_AIB, NPCF_DEVICE_VL5, [](NPCF_BUILDER&, NPCF_BUILDER&) {});
    // Asking for the size is a valid question for such a family and is answered with 0. Copying
    // from the missing table is an error.
    EXPECT_EQ(aib->get_s4_setup_size(), 0u);
    EXPECT_INTERNAL_ERROR(aib->copy_s4_setup(table, 4), "m_s4_setup_size > 0");

    FBGEN_GEN unloaded;
    EXPECT_INTERNAL_ERROR(unloaded.get_s4_setup_size(), "family_info != nullptr");
    EXPECT_INTERNAL_ERROR(unloaded.copy_s4_setup(table, 4), "family_info != nullptr");

    // the family loaded, the device file missing
    GRID_FILES files;
    files.write(dir);
    auto no_device = make_gen(files);
    no_device->set_device_pcf(dir.at("none.ddb"));
    // The family file is read before the device file, so this failure leaves family information
    // behind. The size query below therefore gets past its family check and stops at the device
    // check.
    EXPECT_INTERNAL_ERROR(no_device->process_pcfs(false, false, false, nullptr, 0), "Invalid device pcf file");
    EXPECT_INTERNAL_ERROR(no_device->get_s4_setup_size(), "device_info != nullptr");

    auto gen = varlo_sample();
    // This pointer leads to the generator's live data. Changing a type through it reaches checks
    // that a properly loaded data set would not.
    NPCF_DEVICE_INFO* device = gen->get_device_pcf_info()->get_device_info();
    device->device_type = NPCF_DEVICE_UNKNOWN;
    EXPECT_INTERNAL_ERROR(gen->get_s4_setup_size(), "d_type != NPCF_DEVICE_UNKNOWN");
    EXPECT_INTERNAL_ERROR(gen->copy_s4_setup(table, 4), "d_type != NPCF_DEVICE_UNKNOWN");
    // The device type is put back before the family type is broken, so that just one of them is
    // wrong at a time. The last query returns 48 again, which shows that both types are looked at
    // on every call.
    device->device_type = NPCF_DEVICE_VL5;
    gen->get_family_pcf_info()->family_info->family_type = NPCF_FAMILY_UNKNOWN;
    EXPECT_INTERNAL_ERROR(gen->get_s4_setup_size(), "f_type != NPCF_FAMILY_UNKNOWN");
    gen->get_family_pcf_info()->family_info->family_type = NPCF_FAMILY_VARLO;
    EXPECT_EQ(gen->get_s4_setup_size(), 48u);
}

// ---- decompressor set-up record --------------------------------------------------

TEST(DecompSetup, RecordOfACodebook)
{
    auto gen = varlo_sample();
    EXPECT_EQ(gen->get_decomp_setup_size(false), 24u);
    EXPECT_EQ(gen->get_decomp_setup_size(true), 40u);

    std::vector<BYTE> record(48, 0xEE);
    EXPECT_EQ(gen->copy_decomp_setup(record.data(), 24, 1, nullptr, NPCF_BLOCK_CRAM, false), 24u);
    // Word 1 repeats the size of the record and word 3 is the thread index. Word 2 is 1 for a
    // codebook, where the record of a group further down has 2.
    EXPECT_EQ(words_of(record, 6), (std::vector<DWORD>{21, 24, 1, 1, 2, 0}));
    EXPECT_EQ(record[24], 0xEE);

    // the extended form: size 40, flag 1, 16 zero bytes, still 24 returned
    EXPECT_EQ(gen->copy_decomp_setup(record.data(), 40, 0, nullptr, NPCF_BLOCK_ERAM, true), 24u);
    // Words 6 to 9 must be real zeros, since the buffer held 0xEE there. Word 1 now says 40
    // although the return value remains 24, so callers cannot use that value to step over an
    // extended record.
    EXPECT_EQ(words_of(record, 10), (std::vector<DWORD>{21, 40, 1, 0, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(record[40], 0xEE);
}

TEST(DecompSetup, BadRequestsStop)
{
    auto gen = varlo_sample();
    std::vector<BYTE> record(48, 0xEE);
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(nullptr, 24, 0, nullptr, NPCF_BLOCK_CRAM, false),
                          "addr != nullptr");
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 24, 2, nullptr, NPCF_BLOCK_CRAM, false),
                          "DC thread index (2) must be < 2");
    // Both limits are tried one byte short: 23 against the 24 of the plain record and 39 against
    // the 40 of the extended one.
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 23, 0, nullptr, NPCF_BLOCK_CRAM, false),
                          "bytes >= data_size");
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 39, 0, nullptr, NPCF_BLOCK_CRAM, true),
                          "bytes >= data_size");
    // no 2D libraries, and a block type without a codebook
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 24, 0, nullptr, 0, false), "data_size > 0");
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 24, 0, nullptr, NPCF_BLOCK_CRAM_HIPI, false),
                          "data_size > 0");
    // One buffer serves all the refused calls, so this single comparison proves that each of them
    // stopped before its first write.
    EXPECT_EQ(record, std::vector<BYTE>(48, 0xEE));
}

namespace {

// A group whose 2D set-up of thread 1 is 4097 bytes long.
class GROUP_WITH_2D_SETUP : public FBGEN_MBLOCK_GROUP {
public:
    using FBGEN_MBLOCK_GROUP::FBGEN_MBLOCK_GROUP;
    // Only thread 1 has data, which lets one group cover both the successful record and the
    // refusal for thread 0.
    DWORD get_2d_setup_size(DWORD thread) override { return thread == 1 ? 4097 : 0; }
};

}  // namespace

TEST(DecompSetup, RecordOfAGroups2DSetup)
{
    auto gen = varlo_sample();
    std::vector<BYTE> record(40, 0xEE);
    GROUP_WITH_2D_SETUP group(gen.get());
    // A record describes either a group or a codebook. With a group the block type must be 0, and
    // naming both is refused further down.
    EXPECT_EQ(gen->copy_decomp_setup(record.data(), 24, 1, &group, 0, false), 24u);
    EXPECT_EQ(words_of(record, 6), (std::vector<DWORD>{21, 24, 2, 1, 4, 0}));
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 24, 0, &group, 0, false), "data_size > 0");
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 24, 1, &group, NPCF_BLOCK_CRAM, false),
                          "group == nullptr || block_type == 0");

    // a group of the generator without 2D data
    std::unique_ptr<FBGEN_IMBLOCK_GROUP> plain(gen->create_group());
    EXPECT_INTERNAL_ERROR(gen->copy_decomp_setup(record.data(), 24, 1, plain.get(), 0, false), "data_size > 0");
}

// ---- literal codebooks -------------------------------------------------------------

TEST(Codebook, SlotsOfTheSampleCodebooks)
{
    auto gen = varlo_sample();
    // 256 values at 8 bytes per slot make 2048 bytes.
    EXPECT_EQ(gen->get_tolvane_codebook_size(NPCF_BLOCK_CRAM), 2048u);
    EXPECT_EQ(gen->get_tolvane_codebook_size(NPCF_BLOCK_ERAM), 2048u);
    const struct {
        UINT block_type;
        bool low_byte;
        DWORD (*value)(DWORD);
    } cases[] = {
        {NPCF_BLOCK_CRAM, true, sample_cram_value},
        {NPCF_BLOCK_CRAM, false, sample_cram_value},
        {NPCF_BLOCK_ERAM, true, sample_eram_value},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.block_type) + (c.low_byte ? " low" : " high"));
        // The buffer is one slot larger than the codebook. The byte at 2048 must keep its filler,
        // and the call must return the codebook's size, not the buffer's.
        std::vector<BYTE> book(2056, 0xEE);
        ASSERT_EQ(gen->copy_tolvane_codebook(book.data(), 2056, c.block_type, c.low_byte), 2048u);
        for (DWORD i = 0; i < 256; ++i) {
            std::vector<BYTE> expected(8, 0);
            // Each value takes one byte of its slot, the first for the low form and the last for
            // the high form. The seven others are zero.
            expected[c.low_byte ? 0 : 7] = static_cast<BYTE>(c.value(i));
            ASSERT_EQ(std::vector<BYTE>(book.begin() + 8 * i, book.begin() + 8 * i + 8), expected) << "slot " << i;
        }
        EXPECT_EQ(book[2048], 0xEE);
    }
}

TEST(Codebook, BlockTypesWithoutACodebook)
{
    auto gen = varlo_sample();
    std::vector<BYTE> book(2048, 0xEE);
    // the sector array lacks GZIP_TOLVANE_LITERALS_CRAM_HIPI; BBUS has no
    // codebook parameter name; 500 is no block type
    for (UINT type : {static_cast<UINT>(NPCF_BLOCK_CRAM_HIPI), static_cast<UINT>(NPCF_BLOCK_BBUS), 500u}) {
        SCOPED_TRACE(type);
        // Having no codebook is not an error: both calls answer 0 and the buffer is left as it
        // was.
        EXPECT_EQ(gen->get_tolvane_codebook_size(type), 0u);
        EXPECT_EQ(gen->copy_tolvane_codebook(book.data(), 2048, type, true), 0u);
    }
    EXPECT_EQ(book, std::vector<BYTE>(2048, 0xEE));
    // The buffer must hold at least 2048 bytes.
    EXPECT_INTERNAL_ERROR(gen->copy_tolvane_codebook(book.data(), 2047, NPCF_BLOCK_CRAM, true),
                          "bytes >= TK_GZIP_TOLVANE_CODEBOOK_SIZE");
    EXPECT_INTERNAL_ERROR(gen->copy_tolvane_codebook(nullptr, 2048, NPCF_BLOCK_CRAM, true), "addr != nullptr");
}

TEST(Codebook, SizesAgainstTheBuffer)
{
    GRID_DIR dir;
    auto books = top_only(dir, "books", NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, [](NPCF_BUILDER&, NPCF_BUILDER& d) {
        // 300 values make 300 x 8 = 2400 bytes, more than the usual 2048. The value 0x1FF does not
        // fit in a byte, so the copy shows what becomes of the upper bits.
        d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_CRAM, NPCF_BLOCK_SECTOR_ARRAY, std::vector<UINT>(300, 0x1FF));
        // 255 values make 2040 bytes, one slot less than the smallest codebook.
        d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_ERAM, NPCF_BLOCK_SECTOR_ARRAY, std::vector<UINT>(255, 7));
    });
    std::vector<BYTE> book(2400, 0xEE);
    EXPECT_EQ(books->get_tolvane_codebook_size(NPCF_BLOCK_CRAM), 2400u);
    // The required size is compared with the buffer before any slot is written, so an oversized
    // codebook is refused whole and not truncated.
    EXPECT_INTERNAL_ERROR(books->copy_tolvane_codebook(book.data(), 2048, NPCF_BLOCK_CRAM, true),
                          "GZIP_TOLVANE_LITERALS_CRAM codebook size (2400) can't be greater than buffer size (2048)");
    EXPECT_EQ(book, std::vector<BYTE>(2400, 0xEE));
    ASSERT_EQ(books->copy_tolvane_codebook(book.data(), 2400, NPCF_BLOCK_CRAM, false), 2400u);
    EXPECT_EQ(book[8 * 299 + 7], 0xFF);  // the low byte only
    EXPECT_EQ(book[8 * 299 + 6], 0x00);

    // 255 values are below the smallest codebook; copying them is not checked
    EXPECT_INTERNAL_ERROR(books->get_tolvane_codebook_size(NPCF_BLOCK_ERAM),
                          "codebook_size >= TK_GZIP_TOLVANE_CODEBOOK_SIZE");
    EXPECT_EQ(books->copy_tolvane_codebook(book.data(), 2048, NPCF_BLOCK_ERAM, true), 2040u);
    std::vector<UINT> types;
    books->get_tolvane_codebook_types(types);
    // ERAM is listed even though its size query stops, so a caller that asks for the size of each
    // listed type has to expect that.
    EXPECT_EQ(types, (std::vector<UINT>{NPCF_BLOCK_CRAM, NPCF_BLOCK_ERAM}));
}

TEST(Codebook, ADynamicBlocksOwnCodebookComesFirst)
{
    GRID_DIR dir;
    auto gen = top_only(dir, "own", NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, [](NPCF_BUILDER& f, NPCF_BUILDER& d) {
        f.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_VL_EXT_FILE);
        // The two CRAM sources differ in length and value. The block's own gives 2048 bytes of
        // 0x11, the sector array's would give 300 x 8 = 2400 bytes of 0x22, so the checks below
        // show which one was used.
        d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS, NPCF_BLOCK_CRAM, std::vector<UINT>(256, 0x11));
        d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_CRAM, NPCF_BLOCK_SECTOR_ARRAY, std::vector<UINT>(300, 0x22));
        d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_ERAM, NPCF_BLOCK_SECTOR_ARRAY, std::vector<UINT>(256, 0x33));
    });
    EXPECT_EQ(gen->get_tolvane_codebook_size(NPCF_BLOCK_CRAM), 2048u);
    std::vector<BYTE> book(2048);
    ASSERT_EQ(gen->copy_tolvane_codebook(book.data(), 2048, NPCF_BLOCK_CRAM, true), 2048u);
    EXPECT_EQ(book[0], 0x11);
    // ERAM has no block here: the sector array's
    EXPECT_EQ(gen->get_tolvane_codebook_size(NPCF_BLOCK_ERAM), 2048u);
    // the dynamic block alone, without the sector array's types
    std::vector<UINT> types{99};
    gen->get_tolvane_codebook_types(types);
    EXPECT_EQ(types, std::vector<UINT>{NPCF_BLOCK_CRAM});

    // a dynamic block without its own parameter has no codebook
    auto plain = top_only(dir, "plain", NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, [](NPCF_BUILDER& f, NPCF_BUILDER& d) {
        f.dynamic_block(NPCF_BLOCK_CRAM, NPCF_FRAME_VL_EXT_FILE);
        d.parameter(NPCF_PARAMETER_GZIP_TOLVANE_LITERALS_CRAM, NPCF_BLOCK_SECTOR_ARRAY, std::vector<UINT>(256, 0x22));
    });
    // There is no fallback here. Once a dynamic block of the type exists, the sector array's
    // codebook for that type is not consulted, even though it holds 256 values.
    EXPECT_EQ(plain->get_tolvane_codebook_size(NPCF_BLOCK_CRAM), 0u);
    EXPECT_EQ(plain->copy_tolvane_codebook(book.data(), 2048, NPCF_BLOCK_CRAM, true), 0u);
    plain->get_tolvane_codebook_types(types);
    // The type is listed because the block exists, whether or not it has a codebook, so the size
    // must still be checked for 0.
    EXPECT_EQ(types, std::vector<UINT>{NPCF_BLOCK_CRAM});
}

TEST(Codebook, TypesFromTheSectorArray)
{
    std::vector<UINT> types{99};
    varlo_sample()->get_tolvane_codebook_types(types);
    EXPECT_EQ(types, (std::vector<UINT>{NPCF_BLOCK_CRAM, NPCF_BLOCK_ERAM}));

    GRID_DIR dir;
    auto none = top_only(dir, "none", NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, [](NPCF_BUILDER&, NPCF_BUILDER&) {});
    // The list still holds the two types from the sample, so an empty result proves that it was
    // cleared.
    none->get_tolvane_codebook_types(types);
    EXPECT_TRUE(types.empty());
    EXPECT_EQ(none->get_tolvane_codebook_size(NPCF_BLOCK_CRAM), 0u);

    // no blocks: the list stays
    types = {99};
    FBGEN_GEN unloaded;
    // A generator that has loaded nothing returns before it clears the list, unlike the loaded one
    // above that simply finds no codebooks.
    unloaded.get_tolvane_codebook_types(types);
    EXPECT_EQ(types, std::vector<UINT>{99});

    // blocks but no sector array to fall back on
    auto no_array =
        top_only(dir, "no_array", NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, [](NPCF_BUILDER& f, NPCF_BUILDER&) {
            // One static block keeps the block list from being empty. Without it the call could
            // take the early return of the unloaded case and never look for the sector array.
            f.static_block(NPCF_BLOCK_SYNC1, 1);
        }, false);
    EXPECT_INTERNAL_ERROR(no_array->get_tolvane_codebook_types(types), "eblock != nullptr");
    EXPECT_INTERNAL_ERROR(no_array->get_tolvane_codebook_size(NPCF_BLOCK_CRAM), "eblock != nullptr");
}

// ---- 2D libraries ------------------------------------------------------------------

TEST(TwoDLibraries, EmptyStateAndPredictionSettings)
{
    FBGEN_GEN gen;
    EXPECT_EQ(gen.get_2d_ip_libs_count(), 5u);
    EXPECT_EQ(gen.get_2d_libs_size(), 0u);
    BYTE byte = 0xEE;
    // Copying zero bytes out of an empty library is allowed, while a single byte already exceeds
    // the size of 0.
    gen.copy_2d_libs(&byte, 0);
    EXPECT_INTERNAL_ERROR(gen.copy_2d_libs(&byte, 1), "bytes <= m_2d_libs_size");
    for (DWORD ip : {0u, 1u, 2u, 3u, 7u, 16u}) EXPECT_EQ(gen.get_ip_offset(ip), 0u) << ip;
    EXPECT_EQ(gen.get_ip_offset(7), gen.get_ip_offset(16));

    EXPECT_EQ(gen.get_2d_pred_settings(0), 0x38284u);
    EXPECT_EQ(gen.get_2d_pred_settings(1), 0u);
    // The settings are read on each call, so changing layout_variant takes effect at once and
    // switches both words. Word 1 goes from 0 to a value of its own.
    gen.get_mgr_param()->layout_variant = 1;
    EXPECT_EQ(gen.get_2d_pred_settings(0), 0x80012u);
    EXPECT_EQ(gen.get_2d_pred_settings(1), 0x32651034u);
    EXPECT_INTERNAL_ERROR(gen.get_2d_pred_settings(2), "wrd_idx == 0 || wrd_idx == 1");
}
