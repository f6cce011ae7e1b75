// Reading configuration data files: the text format, the ".ddb" fallback,
// the suite lookup, and the refusal of malformed files with file and line.
#include "common/test_dir.h"
#include "basekit/basekit.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives the returned raw pointer an owner, so an accepted text is freed when the test ends. The
// name "bad.ddb" is passed as the file name, which is why the messages expected from this helper
// start with it. On refusal the result is null and the reason is in error.
std::unique_ptr<NPCF_INFO> parse(const std::string& text, std::string& error, bool shared_s4 = false)
{
    return std::unique_ptr<NPCF_INFO>(NPCF_DATA_SERVER::parse_npcf_text(text, "bad.ddb", shared_s4, error));
}

// Owns the directory for one test and deletes it with its whole contents on destruction. Declare
// it before anything that reads files from it, and create subfolders before writing into them,
// because an output stream makes no directories.
struct TEMP_DIR {
    TEMP_DIR() : path(test_dir::here()) {}
    ~TEMP_DIR() { fs::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the caller gets the path to read.
        std::ofstream(path / name) << text;
        return (path / name).string();
    }
    fs::path path;
};

// The smallest device text these tests load. It has to end in a closing brace and a newline, since
// SharedS4ListsAreNotLoaded inserts a section just before those last two characters.
const char* k_device = "device { family_type: \"BRENIC\" device_type: \"BRENIC3\" }\n";

}  // namespace

// A type field is a quoted string holding either a name or a decimal number. Here "7" gives the
// Brenic family, "5" the CRAM frame and "41" the sector array, while "CRAM" and "SKIP_DOWN" go by
// name.
TEST(ProgdataReader, TypeFieldsTakeNamesOrNumbers)
{
    std::string error;
    auto info = parse(R"(family {
  family_type: "7"
  config_width: 8
  block { type: "CRAM" kind: DYNAMIC frame_info { frame_type: "5" word: [1, 2] flag: 255 } }
  block { type: "41" kind: EMBEDDED instruction { type: "SKIP_DOWN" padding_count: -1 } }
})",
                      error);
    ASSERT_NE(info, nullptr) << error;
    NPCF_FAMILY_INFO* f = info->family_info;
    EXPECT_EQ(f->family_type, NPCF_FAMILY_BRENIC);
    EXPECT_EQ(f->config_width, 8u);
    ASSERT_EQ(f->block_list->size(), 2u);
    NPCF_BLOCK* cram = (*f->block_list)[0];
    EXPECT_EQ(cram->block_type, NPCF_BLOCK_CRAM);
    EXPECT_FALSE(cram->is_static);
    EXPECT_EQ(cram->frame_info->frame_type, NPCF_FRAME_CRAM);
    EXPECT_EQ(cram->frame_info->words[1], 2u);
    // Only two words are given in the text. The remaining ones read as zero, up to index 6, the
    // last of the seven a frame may have.
    EXPECT_EQ(cram->frame_info->words[6], 0u);
    // 255 is the largest flag accepted; 256 is among the refused cases of the next test.
    EXPECT_EQ(cram->frame_info->flag, 255);
    // Parts the text does not give stay null instead of becoming empty lists, so code walking a
    // block has to test each pointer first.
    EXPECT_EQ(cram->const_data, nullptr);
    EXPECT_EQ(cram->dyn_data, nullptr);
    EXPECT_EQ(cram->instructions, nullptr);
    NPCF_BLOCK* grid = (*f->block_list)[1];
    EXPECT_EQ(grid->block_type, NPCF_BLOCK_SECTOR_ARRAY);
    EXPECT_EQ(grid->frame_info, nullptr);
    // The padding count is signed: -1 comes through as -1 and does not wrap to a large unsigned
    // number.
    EXPECT_EQ((*grid->instructions)[0]->padding_count, -1);
    // One section is enough for a valid file. With only a family given, the device pointer is
    // null.
    EXPECT_EQ(info->device_info, nullptr);
    EXPECT_EQ(info->get_path(), "bad.ddb");
}

TEST(ProgdataReader, MalformedFilesAreRefusedWithFileAndLine)
{
    struct CASE {
        const char* text;
        const char* error;
    };
    // Several cases sit just past a limit. The value 16 needs five bits where four are declared.
    // The sequence from 1 with step -1 and count 3 runs 1, 0, -1 and so leaves the unsigned range.
    // Two listed values take offsets 0 and 1, so a count of 1 is too small. Repeating bit number 4
    // is refused as well, because ascending means strictly ascending.
    const CASE cases[] = {
        {"", "bad.ddb:1: neither a family nor a device section"},
        {"family {\n  family_type: \"VARLO\"\n  config_width: 32\n  block { type: CRAM }\n}\n",
         "bad.ddb:4: Expected string, got: CRAM"},
        {"family {\n  family_type: \"VARLO\"\n  colour: 3\n}\n",
         "bad.ddb:3: Message type \"progdata.FamilySection\" has no field named \"colour\"."},
        {"family {\n  family_type: \"VARLO\"\n", "bad.ddb:3: Expected identifier, got: "},
        {"family {\n  family_type: \"VARLOO\"\n}\n", "bad.ddb:2: unknown family type \"VARLOO\""},
        {"family {\n  config_width: 32\n}\n", "bad.ddb:1: missing family_type"},
        {"family {\n  family_type: \"10\"\n  block {\n    type: \"114\"\n  }\n}\n",
         "bad.ddb:4: block type 114 out of range (0-113)"},
        {"family {\n  family_type: \"10\"\n  block {\n    kind: STATIC\n  }\n}\n", "bad.ddb:3: missing type"},
        {"family {\n  family_type: \"10\"\n  block { type: \"CRAM\" kind: DYNAMIC }\n}\n",
         "bad.ddb:3: a DYNAMIC block needs frame_info"},
        {"family {\n  family_type: \"10\"\n  block { type: \"CRAM\" kind: STATIC\n    frame_info { frame_type: \"CRAM\" }\n  }\n}\n",
         "bad.ddb:4: only a DYNAMIC block has frame_info"},
        {"family {\n  family_type: \"10\"\n  block { type: \"CRAM\" kind: DYNAMIC\n    frame_info { frame_type: \"CRAM\"\n      word: [1, 2, 3, 4, 5, 6, 7, 8] }\n  }\n}\n",
         "bad.ddb:5: frame_info has more than 7 words"},
        {"family {\n  family_type: \"10\"\n  block { type: \"CRAM\" kind: DYNAMIC\n    frame_info { frame_type: \"CRAM\" flag: 256 }\n  }\n}\n",
         "bad.ddb:4: frame_info flag does not fit in a byte"},
        {"family {\n  family_type: \"10\"\n  block { type: \"SECTOR_ARRAY\" kind: EMBEDDED\n    const_data { value: 1 }\n  }\n}\n",
         "bad.ddb:4: only a STATIC block has const_data or dyn_data"},
        {"family {\n  family_type: \"10\"\n  block { type: \"OPTION_BITS\" kind: STATIC\n    dyn_data { type: \"OPTION_BITS\"\n      field { type: \"USER_CODE\" size: 4\n        value: 16 }\n    }\n  }\n}\n",
         "bad.ddb:6: default value does not fit in 4 bits"},
        {"family {\n  family_type: \"10\"\n  block { type: \"OPTION_BITS\" kind: STATIC\n    dyn_data { type: \"OPTION_BITS\"\n      field { type: \"USER_CODE\" size: 8 hex: \"0x1G\" }\n    }\n  }\n}\n",
         "bad.ddb:5: bad hex digit 'G'"},
        {"family {\n  family_type: \"10\"\n  block { type: \"OPTION_BITS\" kind: STATIC\n    dyn_data { type: \"OPTION_BITS\"\n      field { type: \"USER_CODEX\" size: 8 }\n    }\n  }\n}\n",
         "bad.ddb:5: unknown option-bit type \"USER_CODEX\""},
        {"device {\n  family_type: \"BRENIC\"\n}\n", "bad.ddb:1: missing device_type"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  argument { type: \"IP_INFO\" block_type: \"CRAM\" data: [1] }\n}\n",
         "bad.ddb:4: argument width must be > 0"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  argument {\n    type: \"IP_INFO\" block_type: \"CRAM\" width: 2 data: [1, 2, 3] }\n}\n",
         "bad.ddb:4: 3 values are not whole rows of width 2"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  argument { type: \"DRA_S4_INFO\" block_type: \"CRAM\" width: 1 element: U8\n    data: [1, 300] }\n}\n",
         "bad.ddb:5: value 300 does not fit in a byte"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  argument { type: \"IP_INFO\" block_type: \"CRAM\" width: 1\n    run { sequence { start: 1 count: 3 step: -1 } } }\n}\n",
         "bad.ddb:5: sequence leaves the 32-bit range"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  argument { type: \"IP_INFO\" block_type: \"CRAM\" width: 1\n    run { fill { count: 4000000000 } } }\n}\n",
         "bad.ddb:4: argument of 4000000000 values is too large"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  parameter { type: \"DRAS\" block_type: \"CRAM\" values: [1, 2]\n    count: 1 }\n}\n",
         "bad.ddb:5: count 1 is below the values' offsets (2 needed)"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  parameter { type: \"DRAS\" block_type: \"CRAM\"\n    value { offset: 3000000000 } }\n}\n",
         "bad.ddb:4: parameter of more than 16777216 values"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  parameter { type: \"DRAS\" block_type: \"CRAMS\" }\n}\n",
         "bad.ddb:4: unknown block type \"CRAMS\""},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  s4_frame { dra {\n    bit { number: 4 }\n    bit { number: 4 } } }\n}\n",
         "bad.ddb:6: S4 bit numbers must ascend within a DRA"},
        {"device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n  s4_frame { dra { bit { number: 4\n    si { code: 256 } } } }\n}\n",
         "bad.ddb:5: S4 code does not fit in a byte"},
    };
    for (const CASE& c : cases) {
        // A fresh string for each case, so a message left by the case before cannot satisfy the
        // comparison.
        std::string error;
        auto info = parse(c.text, error);
        EXPECT_EQ(info, nullptr) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Sizes that a few bytes declare are bounded for the whole file, not only
// per entry: a count of values, and option-bit fields' lengths.
TEST(ProgdataReader, DeclaredSizesAreBoundedPerFile)
{
    const std::string head = "device {\n  family_type: \"BRENIC\"\n  device_type: \"BRENIC3\"\n";
    std::string error;
    EXPECT_EQ(parse(head + "  parameter { type: \"DRAS\" block_type: \"CRAM\" count: 16777216 }\n"
                           "  argument { type: \"IP_INFO\" block_type: \"CRAM\" width: 1 data: [1] }\n}\n",
                    error),
              nullptr);
    EXPECT_EQ(error, "bad.ddb:5: the file's parameters and arguments hold more than 16777216 values");
    std::string fields = head;
    for (int i = 0; i < 17; ++i) fields += "  option_bits { type: \"USER_CODE\" size: 8 length: 1048576 }\n";
    EXPECT_EQ(parse(fields + "}\n", error), nullptr);
    EXPECT_EQ(error, "bad.ddb:20: the file's option-bit fields hold more than 16777216 bits");
}

// The same text is read twice, once with the shared flag and once without. The flag does not make
// the section an error: the file still loads, but the device's own S4 list stays null.
TEST(ProgdataReader, SharedS4ListsAreNotLoaded)
{
    // Size minus 2 is the position of the closing brace, so the S4 section lands inside the device
    // section.
    const std::string text = std::string(k_device).insert(std::string(k_device).size() - 2,
                                                          " s4_frame { dra { bit { number: 1 } } }");
    std::string error;
    auto own = parse(text, error);
    ASSERT_NE(own, nullptr) << error;
    EXPECT_NE(own->get_device_info()->get_s4_s2_list(1), nullptr);
    auto shared = parse(text, error, true);
    ASSERT_NE(shared, nullptr) << error;
    EXPECT_EQ(shared->get_device_info()->get_s4_s2_list(1), nullptr);
}

TEST(ProgdataReader, FilesFallBackToDdbAndMissingFilesGiveNull)
{
    TEMP_DIR dir;
    std::string plain = dir.write("dev", k_device);
    std::string ddb = dir.write("other.ddb", k_device);
    // Cuts the four characters of ".ddb", leaving a path at which no file exists, so that only the
    // fallback can find it.
    std::string base = ddb.substr(0, ddb.size() - 4);

    std::unique_ptr<NPCF_INFO> a(NPCF_DATA_SERVER::get_npcf_info(plain, false));
    ASSERT_NE(a, nullptr) << NPCF_DATA_SERVER::last_error();
    EXPECT_EQ(a->get_path(), plain);
    EXPECT_EQ(NPCF_DATA_SERVER::last_error(), "");

    std::unique_ptr<NPCF_INFO> b(NPCF_DATA_SERVER::get_npcf_info(base, false));
    ASSERT_NE(b, nullptr);
    // The info reports the path that was really opened, suffix included, and not the name that was
    // asked for.
    EXPECT_EQ(b->get_path(), ddb);
    EXPECT_EQ(b->get_device_info()->device_type, NPCF_DEVICE_BRENIC3);

    // The second argument asks for the exact name and switches the fallback off. The same base
    // name loads two statements further down, where it is false.
    EXPECT_EQ(NPCF_DATA_SERVER::fenwyx_get_npcf_info(base, true, false, false), nullptr);
    EXPECT_EQ(NPCF_DATA_SERVER::last_error(), base + ": no such file");
    std::unique_ptr<NPCF_INFO> c(NPCF_DATA_SERVER::fenwyx_get_npcf_info(base, false, false, false));
    EXPECT_NE(c, nullptr);

    std::string missing = (dir.path / "missing").string();
    EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(missing, false), nullptr);
    // With the fallback on, the message names both paths tried; the exact lookup above names only
    // one.
    EXPECT_EQ(NPCF_DATA_SERVER::last_error(), missing + ": no such file (nor " + missing + ".ddb)");
    // Something other than a file in the file's place is named as such,
    // also when it stands where the ".ddb" fallback looks.
    fs::create_directories(dir.path / "folder.ddb");
    // Only "folder.ddb" exists, so the lookup without the suffix finds nothing and the fallback
    // then meets a folder. With the exact name the fallback is not tried, and the answer is a
    // plain missing file.
    const std::string folder = (dir.path / "folder").string();
    // The device entry matters because /dev/zero can be opened and never reaches an end. It has to
    // be refused by its file type before its contents are read.
    const struct {
        std::string path;
        bool exact;
        std::string error;
    } not_files[] = {
        {dir.path.string(), false, dir.path.string() + ": is a folder, not a file"},
        {dir.path.string(), true, dir.path.string() + ": is a folder, not a file"},
        {"/dev/zero", false, "/dev/zero: is not a regular file"},
        {folder, false, folder + ".ddb: is a folder, not a file"},
        {folder, true, folder + ": no such file"},
    };
    for (const auto& entry : not_files) {
        EXPECT_EQ(NPCF_DATA_SERVER::fenwyx_get_npcf_info(entry.path, entry.exact, false, false), nullptr) << entry.path;
        EXPECT_EQ(NPCF_DATA_SERVER::last_error(), entry.error);
    }

    // Faults in a file read from disk carry its full path in front of the line number, where the
    // texts parsed from memory carry the name given to the parser.
    std::string broken = dir.write("broken.ddb", "device {\n  family_type: \"NOPE\"\n}\n");
    EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(broken, false), nullptr);
    EXPECT_EQ(NPCF_DATA_SERVER::last_error(), broken + ":2: unknown family type \"NOPE\"");
}

TEST(ProgdataReader, SuiteLookupFindsFilesInTheDeviceDatabase)
{
    TEMP_DIR dir;
    // The lookup searches the "pcf" folder below the database path. The folder must exist before
    // the file is written into it.
    fs::create_directories(dir.path / "pcf");
    dir.write("pcf/brenic3.ddb", k_device);
    gen_set_device_db_fullpath(dir.path.string());
    // The last argument turns the database lookup on. The name has no suffix, so the ".ddb"
    // fallback is at work here too.
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::fenwyx_get_npcf_info("brenic3", false, false, true));
    ASSERT_NE(info, nullptr) << NPCF_DATA_SERVER::last_error();
    EXPECT_EQ(info->get_path(), (dir.path / "pcf/brenic3.ddb").string());
    // without the server flag the name is taken as it stands
    EXPECT_EQ(NPCF_DATA_SERVER::fenwyx_get_npcf_info("brenic3", false, false, false), nullptr);
    // The path was set outside this test's own objects and points into a folder that dir deletes
    // on leaving, so it is replaced before that happens.
    gen_set_device_db_fullpath("");
}
