// The stand-in host's project files: what a project gives, where its design
// and assignments are found, and the "<file>:<line>: <text>" refusals.
#include "common/test_dir.h"
#include "hostprog/tcl/demo_accessor.h"
#include "hostprog/tcl/fwhost_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// An ofstream does not create folders, so the parent is made first. The temporary stream closes at
// the end of its statement, and the text is on disk when this returns.
void write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// projects/ beside designs/ and assignments/, as under samples/.
class ProjectFile : public ::testing::Test {
protected:
    // The design and assignments files are empty because parsing a project only has to find them.
    // The design is placed in designs/ and not in projects/, so the first look-up must fall back
    // to the neighbouring folder.
    void SetUp() override
    {
        root = test_dir::here();
        write(root / "designs" / "d.design", "");
        write(root / "assignments" / "a.assignments", "");
        std::filesystem::create_directories(root / "projects");
        // Only the path is formed here and no project file is written; the test of an unreadable
        // file relies on that.
        file = (root / "projects" / "p.project").string();
    }
    // The text is passed directly, while file supplies the folder to search from and the prefix of
    // a refusal.
    std::unique_ptr<FWHOST_PROJECT> parse(const std::string& text) { return fwhost_parse_project(text, file, error); }

    std::filesystem::path root;
    std::string file;
    std::string error;
};

TEST_F(ProjectFile, GivesTheProjectWithItsFilesFound)
{
    auto project = parse("name: \"p\"\nactive_revision: \"r\"\npart: \"VX100F25A1\"\ndesign: \"d.design\"\n"
                         "sof: \"p.sof\"\nassignments: \"a.assignments\"\n");
    ASSERT_TRUE(project) << error;
    EXPECT_EQ(project->name, "p");
    EXPECT_EQ(project->active_revision, "r");
    EXPECT_EQ(project->part, "VX100F25A1");
    EXPECT_EQ(project->part_line, 3);
    // The expected path keeps its "..": the found path is compared as it was joined, not in a
    // normalised form.
    EXPECT_EQ(project->design, (root / "projects" / ".." / "designs" / "d.design").string());
    EXPECT_EQ(project->assignments, (root / "projects" / ".." / "assignments" / "a.assignments").string());
    // The project holds a plain file name, and sof_path puts it under out/.
    EXPECT_EQ(project->sof_path(), "out/p.sof");

    // Without an active revision and assignments; a design in the project's
    // own folder comes first.
    write(root / "projects" / "d.design", "");
    // The fields stand on one line here, since the text format separates them by any white space.
    project = parse("name: \"p\" part: \"X\" design: \"d.design\" sof: \"p.sof\"");
    ASSERT_TRUE(project) << error;
    EXPECT_FALSE(project->active_revision);
    EXPECT_EQ(project->assignments, "");
    EXPECT_EQ(project->design, (root / "projects" / "d.design").string());
}

TEST_F(ProjectFile, RefusesAMalformedProjectWithFileAndLine)
{
    const std::string ok = "part: \"X\"\ndesign: \"d.design\"\nsof: \"p.sof\"\n";
    const struct {
        std::string text;
        std::string error;  // after "<file>:"
    } cases[] = {
        {"", "1: the project has no name"},
        {"name: \"p\"\nname: \"q\"\n", "2: Non-repeated field \"name\" is specified multiple times."},
        {"name: \"p\n", "1: String literals cannot cross line boundaries."},
        {"name: \"p\"\nsize: 3\n", "2: Message type \"fwhost.Project\" has no field named \"size\"."},
        {"name: \"p\"\nactive_revision: \"\"\n" + ok, "2: the active revision is empty"},
        {"name: \"p\"\ndesign: \"d.design\"\nsof: \"p.sof\"\n", "1: the project names no part"},
        {"name: \"p\"\npart: \"X\"\ndesign: \"../designs/d.design\"\nsof: \"p.sof\"\n",
         "3: the design '../designs/d.design' is not a plain file name (letters, digits, '.', '_', '-'; not "
         "starting with '.')"},
        {"name: \"p\"\npart: \"X\"\ndesign: \"d.design\"\nsof: \"..\"\n",
         "4: the SOF '..' is not a plain file name (letters, digits, '.', '_', '-'; not starting with '.')"},
        {"name: \"p\"\npart: \"X\"\ndesign: \"d.design\"\nsof: \"\"\n",
         "4: the SOF '' is not a plain file name (letters, digits, '.', '_', '-'; not starting with '.')"},
        {"name: \"p\"\n" + ok + "assignments: \"/etc/passwd\"\n",
         "5: the assignments '/etc/passwd' is not a plain file name (letters, digits, '.', '_', '-'; not starting "
         "with '.')"},
        {"name: \"p\"\npart: \"X\"\ndesign: \"none.design\"\nsof: \"p.sof\"\n",
         "3: design file 'none.design' is found neither in " + (root / "projects").string() + " nor in " +
             (root / "projects" / ".." / "designs").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case so that a text left by the case before cannot satisfy the
        // comparison.
        error.clear();
        EXPECT_FALSE(parse(c.text));
        EXPECT_EQ(error, file + ":" + c.error);
    }
}

TEST_F(ProjectFile, RefusesAFileItCannotReadOrThatIsTooLarge)
{
    // The file does not exist yet, and as nothing was read the refusal carries no line number.
    EXPECT_FALSE(fwhost_load_project(file, error));
    EXPECT_EQ(error, file + ": not a readable project file");
    // The text is one long comment, valid in the format, so only its size can be refused. It has
    // the limit plus three bytes: "# ", the filling and the newline, 65539 in all.
    write(file, "# " + std::string(kFwhostProjectMaxBytes, 'x') + "\n");
    EXPECT_FALSE(fwhost_load_project(file, error));
    EXPECT_EQ(error, file + ":1: the project file is larger than 65536 bytes");
}

// The design is loaded as the accessor loads it: its part must be the
// project's.
TEST_F(ProjectFile, DesignOfAnotherPartIsRefused)
{
    // The sample folder is used because the design is really loaded here, which the empty file of
    // SetUp would not allow.
    const std::string samples = FW_SAMPLES_DIR;
    const std::string project_file = samples + "/projects/p.project";
    auto project = fwhost_parse_project("name: \"p\"\npart: \"BR20F17A\"\ndesign: \"varlo_sample.design\"\nsof: \"s\"\n",
                                        project_file, error);
    // Parsing does not compare the parts, so the project is accepted here and refused only when
    // its design is loaded.
    ASSERT_TRUE(project) << error;
    EXPECT_FALSE(fwhost_load_design(*project, error));
    EXPECT_EQ(error, project_file + ":2: the project's part 'BR20F17A' is not its design's ('VX100F25A1' in " +
                         samples + "/projects/../designs/varlo_sample.design)");
    // Changing nothing but the part makes the same load succeed, which shows that the part alone
    // caused the refusal.
    project->part = "VX100F25A1";
    EXPECT_TRUE(fwhost_load_design(*project, error)) << error;
}

}  // namespace
