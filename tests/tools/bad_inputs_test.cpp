// The smaller host programs given a device database, or an assembler
// database file, that is not there or is no database: each says what is
// missing, naming the path (not a part or device missing from a database,
// not a line 0 of a file), exit 1, and writes nothing.
#include "common/other_user.h"
#include "common/run_program.h"
#include "common/test_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using run_program::RUN_RESULT;
using run_program::run;

TEST(ToolBadInputs, WhatIsMissingIsSaid)
{
    // Hand-made: a file, a folder without a part catalogue, one whose
    // catalogue is a folder, an empty assembler database.
    const std::string missing = test_dir::path("nosuch");
    const std::string file = test_dir::path("file.txt");
    const std::string bare = test_dir::path("bare");
    const std::string odd = test_dir::path("odd");
    const std::string empty = test_dir::path("empty.ddb");
    std::ofstream(file) << "not a database\n";
    std::ofstream(empty).close();
    fs::create_directories(bare);
    fs::create_directories(odd + "/partcatalog.txtpb");
    const std::string out = test_dir::path("out");
    const std::string catalogue_there = ": a device database folder holds its part catalogue there";
    const struct {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string error;  // after "<program>: "
    } cases[] = {
        {"sof_demo, no database folder", SOF_DEMO, {missing, out}, "no device database at " + missing + " (no such folder)"},
        {"sof_demo, a file as the database", SOF_DEMO, {file, out}, "no device database at " + file + " (not a folder)"},
        {"sof_demo, a folder without a catalogue", SOF_DEMO, {bare, out},
         bare + "/partcatalog.txtpb: no such file" + catalogue_there},
        {"sof_demo, a folder as the catalogue", SOF_DEMO, {odd, out},
         odd + "/partcatalog.txtpb: is a folder, not a file" + catalogue_there},
        {"typevault_dump, no database folder", TYPEVAULT_DUMP, {"--root", missing, "vx100"},
         "no device database at " + missing + " (no such folder)"},
        {"typevault_dump, a file as the database", TYPEVAULT_DUMP, {"--root", file, "VX100"},
         "no device database at " + file + " (not a folder)"},
        {"typevault_dump, a folder without a catalogue", TYPEVAULT_DUMP, {"--root", bare},
         bare + "/partcatalog.txtpb: no such file" + catalogue_there},
        {"bitmodel_demo, no database file", BITMODEL_DEMO, {"--ddb", missing + ".ddb", "X"},
         missing + ".ddb: no such file"},
        {"bitmodel_demo, an empty database file", BITMODEL_DEMO, {"--ddb", empty, "X"},
         empty + ": the file is empty, no assembler database"},
        {"bitmodel_demo, a folder as the database file", BITMODEL_DEMO, {"--ddb", bare, "X"},
         bare + ": is a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RUN_RESULT r = run(c.program, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, fs::path(c.program).filename().string() + ": " + c.error + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
    }

    // typevault_dump names a database file given on its own the same way,
    // after the catalogue of the database it was given.
    const struct {
        std::string ddb;
        std::string error;
    } alone[] = {
        {missing + ".ddb", missing + ".ddb: no such file"},
        {empty, empty + ": the file is empty, no assembler database"},
    };
    for (const auto& c : alone) {
        SCOPED_TRACE(c.ddb);
        const RUN_RESULT r = run(TYPEVAULT_DUMP, {c.ddb});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "typevault_dump: " + c.error + "\n");
    }
}

// What another user may not read is said with the system's reason: a part
// catalogue, a database folder that user may not search, an assembler
// database file.
TEST(ToolBadInputs, WhatMayNotBeReadIsSaid)
{
    if (!other_user::possible()) GTEST_SKIP() << "acting as another user takes root";
    const std::string closed = test_dir::path("closed");
    const std::string shut = test_dir::path("shut");
    const std::string ddb = test_dir::path("private.ddb");
    fs::create_directories(closed);
    fs::create_directories(shut);
    std::ofstream(closed + "/partcatalog.txtpb") << "# a catalogue\n";
    std::ofstream(shut + "/partcatalog.txtpb") << "# a catalogue\n";
    std::ofstream(ddb) << "family: \"varlo\"\n";
    ASSERT_EQ(::chmod((closed + "/partcatalog.txtpb").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(shut.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(ddb.c_str(), 0600), 0);
    const std::string denied = " cannot be read (Permission denied)";
    const std::string catalogue_there = ": a device database folder holds its part catalogue there";
    const struct {
        const char* what;
        std::string command;
        std::string error;
    } cases[] = {
        {"sof_demo, a catalogue that user may not read",
         std::string(SOF_DEMO) + " " + closed + " " + test_dir::path("out"),
         "sof_demo: " + closed + "/partcatalog.txtpb:" + denied + catalogue_there},
        {"typevault_dump, a database folder that user may not search",
         std::string(TYPEVAULT_DUMP) + " --root " + shut + " VX100",
         "typevault_dump: " + shut + "/partcatalog.txtpb:" + denied + catalogue_there},
        {"bitmodel_demo, a database file that user may not read", std::string(BITMODEL_DEMO) + " --ddb " + ddb + " X",
         "bitmodel_demo: " + ddb + ":" + denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Its standard error alone, and the exit status.
        const std::string said = other_user::run_as(other_user::k_uid, [&] {
            std::string text;
            std::FILE* pipe = ::popen((c.command + " 2>&1 >/dev/null; echo \"exit $?\"").c_str(), "r");
            if (pipe == nullptr) return std::string("no pipe");
            char piece[4096];
            for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, pipe)) > 0;) text.append(piece, n);
            ::pclose(pipe);
            return text;
        });
        EXPECT_EQ(said, c.error + "\nexit 1\n");
    }
}
