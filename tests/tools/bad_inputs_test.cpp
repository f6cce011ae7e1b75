// The smaller host programs given a device database, an assembler
// database file, a routing-graph file or a manifest that is not there, is
// no database or may not be read: each says what is missing or why it
// cannot be read, naming the path (not a part or device missing from a
// database, not a line 0 of a file), exit 1, and writes nothing.
#include "common/other_user.h"
#include "common/run_program.h"
#include "common/test_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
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
        {"route_dump, no graph file", ROUTE_DUMP, {missing},
         missing + ": cannot open the routing-graph file (No such file or directory)"},
        {"fw_run --check, no manifest", FW_RUN, {"--check", missing, bare},
         "cannot read the manifest " + missing + " (No such file or directory)"},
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

// Runs `program` with `args` (each quoted) in the folder `cwd`, its output
// kept beside that folder.
RUN_RESULT run_in(const std::string& cwd, const std::string& program, const std::vector<std::string>& args)
{
    const std::string out = cwd + ".stdout";
    const std::string err = cwd + ".stderr";
    std::string command = "cd \"" + cwd + "\" && \"" + program + "\"";
    for (const std::string& a : args) command += " \"" + a + "\"";
    command += " > \"" + out + "\" 2> \"" + err + "\" < /dev/null";
    const int status = std::system(command.c_str());
    RUN_RESULT r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = run_program::read_text(out);
    r.err = run_program::read_text(err);
    return r;
}

// A path argument given as "" names no file or folder (taken as a path it
// leads to the working folder or to the file system's root, as "" + "/x"),
// and an option given last lacks its value: each is a usage error, exit 2,
// that says which argument and writes nothing, in the working folder or
// elsewhere.
TEST(ToolBadInputs, EmptyPathsAndMissingValuesAreUsageErrors)
{
    const std::string samples = FW_SAMPLES_DIR;
    const std::string design = samples + "/designs/varlo_sample.design";
    const std::string pr = samples + "/designs/varlo_pr.design";
    const std::string run_file = samples + "/pcf/varlo/vl4_run.txtpb";
    const std::string layout = samples + "/ddb/14nm/vx100/sof_meta.txtpb";
    const std::string empty_file = " is given an empty path, which names no file";
    const std::string empty_folder = " is given an empty path, which names no folder";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string error;  // the first line of standard error, after "<program>: "
    } cases[] = {
        // asm2_run: every path option alike, whether needed or not.
        {ASM2_RUN, {"--design", design, "--out", "o/x.sof", "--ini", ""}, "option --ini" + empty_file},
        {ASM2_RUN, {"--design", design, "--out", "o/x.sof", "--assignments", ""}, "option --assignments" + empty_file},
        {ASM2_RUN, {"--design", pr, "--out", "o/x.sof", "--base-revision", ""}, "option --base-revision" + empty_file},
        {ASM2_RUN, {"--design", pr, "--out", "o/x.sof", "--base-revision", "", "--recompiled", "top.u2"},
         "option --base-revision" + empty_file},
        {ASM2_RUN, {"--design", design, "--ddb", "", "--out", "o/x.sof"}, "option --ddb" + empty_folder},
        // fw_run: each argument of each form.
        {FW_RUN, {"--run", run_file, ""}, "the output directory" + empty_folder},
        {FW_RUN, {"--run", "", "o"}, "the run file" + empty_file},
        {FW_RUN, {"", samples + "/pcf/brenic/brenic3_npcf.ddb", "o"}, "the family data" + empty_file},
        {FW_RUN, {samples + "/pcf/brenic/brenic_family_npcf.ddb", "", "o"}, "the device data" + empty_file},
        {FW_RUN, {"--manifest", "", "m.sha256"}, "the output directory" + empty_folder},
        {FW_RUN, {"--manifest", ".", ""}, "the manifest" + empty_file},
        {FW_RUN, {"--check", "", "."}, "the manifest" + empty_file},
        {FW_RUN, {"--check", samples + "/pcf/varlo/vl4_run.sha256", ""}, "the output directory" + empty_folder},
        // The smaller programs.
        {ASM2_INFO, {""}, "the library folder" + empty_folder},
        {SOF_DEMO, {""}, "the device database root" + empty_folder},
        {SOF_DEMO, {FW_SAMPLE_DDB, ""}, "the output directory" + empty_folder},
        {CHIP_DUMP, {""}, "the design file" + empty_file},
        {ROUTE_DUMP, {""}, "the graph file" + empty_file},
        {GEN_SYNTHETIC, {"", "--rows", "1"}, "the output folder" + empty_folder},
        {SECTIONFILE_LAYOUT, {"", "x.pb"}, "the layout text" + empty_file},
        {SECTIONFILE_LAYOUT, {layout, ""}, "the layout file" + empty_file},
        {TYPEVAULT_DUMP, {"--root", ""}, "option --root" + empty_folder},
        {TYPEVAULT_DUMP, {""}, "a DEVICE or FILE.ddb argument" + empty_file},
        {BITMODEL_DEMO, {"--ddb", "", "CORE_0_1.lab_2"}, "option --ddb" + empty_file},
        // An option without its value.
        {TYPEVAULT_DUMP, {"--root"}, "option --root needs a value"},
        {BITMODEL_DEMO, {"--ddb"}, "option --ddb needs a value"},
        {BITMODEL_DEMO, {"CORE_0_1.lab_2", "--device"}, "option --device needs a value"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string program = fs::path(c.program).filename().string();
        std::string shown = program;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const std::string cwd = test_dir::path("run" + std::to_string(n++));
        fs::create_directories(cwd);
        const RUN_RESULT r = run_in(cwd, c.program, c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), program + ": " + c.error);
        EXPECT_NE(r.err.find("\nusage: " + program), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_empty(cwd)) << "the run wrote into its working folder";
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
        {"route_dump, a graph file that user may not read", std::string(ROUTE_DUMP) + " " + ddb,
         "route_dump: " + ddb + ": cannot open the routing-graph file (Permission denied)"},
        {"fw_run --check, a manifest that user may not read", std::string(FW_RUN) + " --check " + ddb + " " + shut,
         "fw_run: cannot read the manifest " + ddb + " (Permission denied)"},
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
