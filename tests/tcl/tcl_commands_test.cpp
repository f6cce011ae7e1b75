// The Tcl package over a recording scripting state, in an interpreter of
// the test process told to cmdbinder: the argument layer (option lookups,
// names, the command cache, the hash), the command table against the
// command list, the special commands, the readers' errors and the
// registration.
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_tcl_args_auto.h"
#include "cmdbinder/cmdbinder.h"
#include "common/test_dir.h"
#include "common/test_support.h"
#include "projectdesk/projectdesk.h"
#include "tcl/recording_scripting.h"
#include "typevault/asmmdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// One expected command. Its position in kRows is the command's index in asm2_tcl_command_table, so
// the order matters as much as the content.
struct ROW {
    const char* name;
    // The id and kind are compared with the first entry of the command's argument definition; the
    // second entry must have id 0, so a command declares at most one argument.
    int id;
    int kind;
    // One letter per value the command reads, in order: i for an integer, s for a text, b for a
    // flag. Thus "issb" stands for an integer, two texts and a flag.
    const char* values;
    // The kind of Tcl result: LIST, TEXT, INT, BYTE or NONE. The command table's own kinds are
    // finer and are folded into these before the comparison.
    const char* result;
};

// The command list: entry, values read and result kind of each command.
const ROW kRows[] = {
    {"load_devices", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "", "NONE"},
    {"get_devices", ASM2_AUTO_ARGUMENT_NAME, 1, "", "LIST"},
    {"get_parts", ASM2_AUTO_ARGUMENT_STR_LIST, 1, "s", "LIST"},
    {"get_block_types", ASM2_AUTO_ARGUMENT_STR_LIST, 1, "s", "LIST"},
    {"get_uids", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ss", "LIST"},
    {"get_bit_names", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ss", "LIST"},
    {"get_attribute_names", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ss", "LIST"},
    {"open_part", ASM2_AUTO_ARGUMENT_NAME, 1, "s", "INT"},
    {"open_sof", ASM2_AUTO_ARGUMENT_NAME, 1, "s", "INT"},
    {"write_sof", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "is", "NONE"},
    {"get_pofid", ASM2_AUTO_ARGUMENT_NAME, 1, "s", "INT"},
    {"close_handle", ASM2_AUTO_ARGUMENT_NAME, 1, "i", "NONE"},
    {"get_device_name", ASM2_AUTO_ARGUMENT_NAME, 1, "i", "TEXT"},
    {"get_part_name", ASM2_AUTO_ARGUMENT_NAME, 1, "i", "TEXT"},
    {"get_attribute", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iss", "TEXT"},
    {"get_attribute_in_binary", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iss", "TEXT"},
    {"set_attribute", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "isss", "BYTE"},
    {"get_bit_names_for_attribute", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "sss", "LIST"},
    {"get_attribute_values", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "sss", "LIST"},
    {"get_annotated_attribute_values", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "sss", "LIST"},
    {"get_attribute_has_dont_care", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "sss", "BYTE"},
    {"is_bit_defined", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iss", "BYTE"},
    {"get_bit", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iss", "BYTE"},
    {"set_bit", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "issb", "BYTE"},
    {"get_max_cram_bdata", ASM2_AUTO_ARGUMENT_DEVICE_HANDLE, 1, "i", "INT"},
    {"get_max_cram_badd", ASM2_AUTO_ARGUMENT_DEVICE_HANDLE, 1, "i", "INT"},
    {"get_max_eram_badd", ASM2_AUTO_ARGUMENT_DEVICE_HANDLE, 1, "i", "INT"},
    {"get_max_eram_bdata", ASM2_AUTO_ARGUMENT_DEVICE_HANDLE, 1, "i", "INT"},
    {"get_max_cff_offset", ASM2_AUTO_ARGUMENT_DEVICE_HANDLE, 1, "i", "INT"},
    {"get_max_mcu_offset", ASM2_AUTO_ARGUMENT_DEVICE_HANDLE, 1, "i", "INT"},
    {"print", ASM2_AUTO_ARGUMENT_NAME, 1, "s", "NONE"},
    {"is_bit_defined_at_address_cram", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iii", "BYTE"},
    {"is_bit_defined_at_address_eram", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iii", "BYTE"},
    {"is_bit_defined_at_address_cff", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ii", "BYTE"},
    {"is_bit_defined_at_address_mcu", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ii", "BYTE"},
    {"is_bit_defined_routing", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ii", "BYTE"},
    {"get_bit_at_address_cram", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iii", "BYTE"},
    {"get_bit_at_address_eram", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iii", "BYTE"},
    {"get_bit_at_address_cff", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ii", "BYTE"},
    {"get_bit_at_address_mcu", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ii", "BYTE"},
    {"get_bit_routing", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "ii", "BYTE"},
    {"set_bit_at_address_cram", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiib", "BYTE"},
    {"set_bit_at_address_eram", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiib", "BYTE"},
    {"set_bit_at_address_cff", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iib", "BYTE"},
    {"set_bit_at_address_mcu", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iib", "BYTE"},
    {"set_bit_routing", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iib", "BYTE"},
    {"set_firmware_data", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iss", "BYTE"},
    {"get_firmware_data", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "is", "TEXT"},
    {"list_firmware_settings", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "i", "LIST"},
    {"get_metadata_names", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "i", "LIST"},
    {"get_metadata_value", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "is", "TEXT"},
    {"open_project_data", ASM2_AUTO_ARGUMENT_NONE, 0, "", "NONE"},
    {"assemble_project", ASM2_AUTO_ARGUMENT_NONE, 0, "", "INT"},
    {"dump_re_network", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "", "NONE"},
    {"get_schematic_path", ASM2_AUTO_ARGUMENT_NAME, 1, "", "NONE"},
    {"get_acr_register_value", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "isi", "TEXT"},
    {"set_acr_register_value", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "isii", "BYTE"},
    {"list_acr_sections", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "i", "LIST"},
    {"get_cram_bitname_by_address", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "siiii", "TEXT"},
    {"get_bit_at_address_avmm", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiis", "BYTE"},
    {"set_bit_at_address_avmm", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiisb", "BYTE"},
    {"get_bit_at_address_axi4lite", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiis", "BYTE"},
    {"set_bit_at_address_axi4lite", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiisb", "BYTE"},
    {"get_bit_at_address_ahb", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiis", "BYTE"},
    {"set_bit_at_address_ahb", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiisb", "BYTE"},
    {"get_bit_at_address_vamm0", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiis", "BYTE"},
    {"set_bit_at_address_vamm0", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iiisb", "BYTE"},
    {"get_bit_at_address_beadbus", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iis", "BYTE"},
    {"set_bit_at_address_beadbus", ASM2_AUTO_ARGUMENT_STR_LIST, 5, "iisb", "BYTE"},
};

// Each test gets its own interpreter, with the package loaded and its commands wired to a
// recording state. The interpreter and state pointers are also handed to the process, so they have
// to be withdrawn again after each test.
class TclPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The interpreter and the state are both in place before Asm2_Init, which registers the
        // commands. If the assertion fails, the test body is skipped, but TearDown still runs.
        interp = Tcl_CreateInterp();
        ktcl_set_interpreter(interp);
        asm2_tcl_set_state(&state);
        ASSERT_EQ(Asm2_Init(interp), TCL_OK);
    }
    void TearDown() override
    {
        // Unregistering comes first because it raises an internal error once no interpreter is
        // set, and it has to work on an interpreter that has not been deleted yet.
        asm2_asm2_unregister_tcl();
        asm2_tcl_set_state(nullptr);
        ktcl_set_interpreter(nullptr);
        // OpenProjectData leaves a project open; closing it here keeps that project from reaching
        // the next test.
        PROJ_PROJECT::close_project();
        Tcl_DeleteInterp(interp);
    }
    // Evaluates `script`; the code, with the result in `result`.
    int eval(const std::string& script)
    {
        // Clearing the record first means calls() covers the latest script alone, so an empty
        // record proves that this script reached no operation.
        state.calls.clear();
        Tcl_ResetResult(interp);
        const int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
        // The text is copied because the interpreter's own result is replaced by the next
        // evaluation.
        result = Tcl_GetStringResult(interp);
        return code;
    }
    // Joins the recorded calls, each followed by a semicolon, as in "get_uids(d,b);". One string
    // comparison thus checks the names, the arguments, the order and the number of calls. Only the
    // fixture's own state is read, not one a test installs in its place.
    std::string calls() const
    {
        std::string all;
        for (const std::string& c : state.calls) all += c + ";";
        return all;
    }

    Tcl_Interp* interp = nullptr;
    RECORDING_SCRIPTING state;
    std::string result;
};

// Scripts use the fully qualified name, so no namespace import is needed; Tcl's own "wrong # args"
// texts repeat this prefix.
const std::string kNs = "::fenwyx::asm2::";

// Raises an internal error in two steps, report and then stop. What happens next depends on the
// stop in force: a throw in a test's own code, a Tcl error inside a command. Being noreturn, it
// lets the overrides below end without a return value.
[[noreturn]] void internal_error(const std::string& text)
{
    MSG_INTERNAL_ERROR::report(text.c_str(), "ASM2", __FILE__, __LINE__);
    MSG_INTERNAL_ERROR::stop();
}

TEST(TclArgs, OptionWordsAndNames)
{
    // A word matches an option by prefix. "h" is an option of its own and gives 1, although it
    // also begins "help"; "he" up to "help" gives 2, and "l" up to "long_help" gives 3. The empty
    // word gives 7, and everything else gives 0, including a word longer than the option and the
    // names of arguments.
    const struct {
        const char* word;
        int id;
    } cases[] = {{"h", 1},         {"he", 2},        {"hel", 2},      {"help", 2},      {"l", 3},
                 {"lon", 3},       {"long_hel", 3},  {"long_help", 3}, {"", 7},         {"x", 0},
                 {"Name", 0},      {"str list", 0},  {"long_helpx", 0}, {"Device_handle", 0}};
    // The first, a middle and the last command index: the options are the same for each of them.
    for (int k : {0, 23, 68})
        for (const auto& c : cases) EXPECT_EQ(asm2_tcl_option_lookup(k, c.word), c.id) << k << " " << c.word;
    EXPECT_STREQ(asm2_auto_argument_name(4), "Device_handle");
    EXPECT_STREQ(asm2_auto_argument_name(6), "str list");
    const char* const illegal = "The calling function has passed an illegal ASM2_AUTO_ARGUMENT_ENUM";
    // 0 and 7 lie outside the named arguments: 0 is the id in the entry after a command's
    // argument, and 7 is one past "str list".
    EXPECT_INTERNAL_ERROR(asm2_auto_argument_name(0), illegal);
    EXPECT_INTERNAL_ERROR(asm2_auto_argument_name(7), illegal);
    EXPECT_INTERNAL_ERROR(asm2_tcl_parse(0, nullptr, nullptr, 0, nullptr), "args != 0");
}

TEST(TclArgs, NameTableHashAndGrowth)
{
    // h = h ^ ((h << 5) + (h >> 2) + c) per byte: "h" is 104; "he" is
    // 104 ^ (3328 + 26 + 101) = 3351; a byte above 127 counts negative.
    EXPECT_EQ(ASM2_TCL_NAME_TABLE::hash("h"), 104u);
    EXPECT_EQ(ASM2_TCL_NAME_TABLE::hash("he"), 3351u);
    // With h still 0, the sum is just the byte's value, -1, which as an unsigned 32-bit number is
    // 0xFFFFFFFF. Reading the byte as 255 would give a different hash.
    EXPECT_EQ(ASM2_TCL_NAME_TABLE::hash("\xff"), 0xFFFFFFFFu);
    ASM2_TCL_NAME_TABLE table;
    EXPECT_EQ(table.bucket_count(), 61u);
    std::vector<std::string> texts;
    // Names are numbered from 1, so slot 0 holds a null pointer and the value stored for each key
    // equals its index.
    std::vector<const char*> keys{nullptr};
    for (int i = 1; i <= 52; ++i) texts.push_back("k" + std::to_string(i));
    // The pointers are taken only after texts is complete. A later push_back could move the
    // strings, and short strings keep their characters inside the object, so earlier pointers
    // would dangle.
    for (const std::string& t : texts) keys.push_back(t.c_str());
    table.add_names(keys.data(), 52);
    // At 52 entries 5 * (52 / 4) = 65 buckets are wanted: the table grows
    // to the smallest prime at least 97.5, and every key moves along.
    EXPECT_EQ(table.bucket_count(), 101u);
    // 52 is the smallest count that makes the table grow: 51 entries want 5 * 12 = 60 buckets,
    // which the first 61 still cover. The prime 97 falls just short of 97.5, hence 101.
    EXPECT_EQ(table.entry_count(), 52);
    for (int i = 1; i <= 52; ++i) {
        // The bucket depends on the table's size, so a key left in its old place after the growth
        // would not be found here.
        const int* value = table.find(keys[static_cast<std::size_t>(i)]);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, i);
    }
    EXPECT_EQ(table.find("k53"), nullptr);
}

TEST_F(TclPackage, SameCommandObjectOnTwoCalls)
{
    ASSERT_EQ(eval(kNs + "get_devices"), TCL_OK);
    // Index 1 is get_devices, as in kRows. The object is compared by address, so a second call
    // that built a fresh command would fail the test.
    KTCL_CMD* first = asm2_tcl_command(1);
    ASSERT_EQ(eval(kNs + "get_devices"), TCL_OK);
    EXPECT_EQ(asm2_tcl_command(1), first);
    // The command refers to the entry in the definition table itself, not to a copy of it.
    EXPECT_EQ(&first->definition(), &asm2_tcl_definitions[1]);
}

TEST_F(TclPackage, EveryCommandAgainstTheList)
{
    // With both answers set to 1, every INT and BYTE command is expected to print "1", and one
    // expected text serves them all.
    state.int_answer = 1;
    state.handle_answer = 1;
    ASSERT_EQ(std::size(kRows), std::size_t{kAsm2TclCommandCount});
    // The table has one entry more than there are commands, with every member zero or null, which
    // marks its end.
    const KTCL_CALLBACK& end = asm2_tcl_command_table[kAsm2TclCommandCount];
    EXPECT_TRUE(end.reserved == 0 && end.name == nullptr && end.procedure == nullptr);
    for (int k = 0; k < kAsm2TclCommandCount; ++k) {
        const ROW& row = kRows[k];
        SCOPED_TRACE(row.name);
        const KTCL_CALLBACK& cb = asm2_tcl_command_table[k];
        EXPECT_EQ(cb.reserved, 0);
        EXPECT_STREQ(cb.name, row.name);
        const KTCL_CMD_DEFINITION& def = asm2_tcl_definitions[k];
        EXPECT_STREQ(def.package, "asm2");
        // EXPECT_EQ on two char pointers compares addresses: the definition and the table entry
        // must share the same string, not merely equal text.
        EXPECT_EQ(def.name, cb.name);
        EXPECT_EQ(def.argument_name, &asm2_auto_argument_name);
        EXPECT_EQ(def.arguments[0].id, row.id);
        EXPECT_EQ(def.arguments[0].kind, row.kind);
        EXPECT_EQ(def.arguments[0].flags, row.id == 0 ? 0 : 0x101);
        EXPECT_EQ(def.arguments[1].id, 0);
        EXPECT_STREQ(asm2_tcl_command_values[k], row.values);
        std::string kind = asm2_tcl_command_results[k];
        // The finer kinds say how a result is checked or made, which the command list does not
        // record; what the script sees on success is an integer or nothing.
        if (kind == "SOF_HANDLE" || kind == "POFID") kind = "INT";
        if (kind == "WRITTEN" || kind == "SPECIAL") kind = "NONE";
        EXPECT_EQ(kind, row.result);

        const std::string name = row.name;
        // These do not fit the generic check. For instance, open_project_data fails while no
        // project is open, and get_schematic_path succeeds without any recorded call.
        if (name == "open_project_data" || name == "dump_re_network" || name == "get_schematic_path") continue;
        // Values 1, 2, ... for ints, t1, t2, ... for texts, "yes" for flags.
        std::string words;
        // The script's words and the expected record are built side by side. For set_bit, "issb"
        // gives the words "1 t2 t3 yes" and the record "set_bit(1,t2,t3,1);", the flag having
        // become a 1.
        std::string args;
        const std::size_t n = std::strlen(row.values);
        for (std::size_t i = 0; i < n; ++i) {
            const char v = row.values[i];
            const std::string number = std::to_string(i + 1);
            words += " " + (v == 'i' ? number : v == 's' ? "t" + number : std::string("yes"));
            args += (i ? "," : "") + (v == 's' ? "t" + number : v == 'i' ? number : std::string("1"));
        }
        ASSERT_EQ(eval(kNs + name + words), TCL_OK) << result;
        EXPECT_EQ(calls(), name + "(" + args + ");");
        const std::string r = row.result;
        // The second list element contains a space, so the braces show that the result is a proper
        // Tcl list and not texts joined by blanks.
        const std::string expected = r == "LIST" ? "a {b c}" : r == "TEXT" ? "text" : r == "NONE" ? "" : "1";
        EXPECT_EQ(result, expected);
        // Help calls nothing.
        ASSERT_EQ(eval(kNs + name + " -h"), TCL_OK);
        EXPECT_EQ(calls(), "");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the argument's name may follow.
        EXPECT_EQ(result.rfind("Usage: asm2::" + name + " ?-h? ?-help? ?-long_help?", 0), 0u) << result;
    }
}

TEST_F(TclPackage, PackageAndNamespace)
{
    ASSERT_EQ(eval("package require ::fenwyx::asm2"), TCL_OK);
    EXPECT_EQ(result, "1.0");
    ASSERT_EQ(eval("llength [info commands ::fenwyx::asm2::*]"), TCL_OK);
    // One for each entry of the command table, so the namespace holds the package's commands and
    // nothing else.
    EXPECT_EQ(result, "69");
    ASSERT_EQ(eval("namespace eval ::fenwyx::asm2 {namespace export}"), TCL_OK);
    EXPECT_EQ(result, "*");
}

TEST_F(TclPackage, ParsingAndSpecialCommands)
{
    // Surplus words are ignored by a command that declares an argument but refused by one that
    // declares none. "--" ends the options, so "-d" after it is a value. "-1" passes as a number,
    // not as an unknown option, and is recorded as 4294967295, its value modulo 2^32.
    const struct {
        const char* script;
        int code;
        const char* result;
        // Empty where the command must end before it reaches the state, as with help, a wrong
        // option or a value that does not parse.
        const char* calls;
    } cases[] = {
        {"get_devices", TCL_OK, "a {b c}", "get_devices();"},
        {"load_devices x y", TCL_OK, "", "load_devices();"},
        {"get_uids d b extra", TCL_OK, "a {b c}", "get_uids(d,b);"},
        {"get_schematic_path x", TCL_OK, "", ""},
        {"assemble_project", TCL_OK, "7", "assemble_project();"},
        {"assemble_project x", TCL_ERROR, "ERROR: Too many arguments", ""},
        {"open_project_data x", TCL_ERROR, "ERROR: Too many arguments", ""},
        {"get_uids -help", TCL_OK, "Usage: asm2::get_uids ?-h? ?-help? ?-long_help? <str list>", ""},
        {"get_max_cram_bdata -long", TCL_OK,
         "Usage: asm2::get_max_cram_bdata ?-h? ?-help? ?-long_help? <Device_handle>", ""},
        {"assemble_project -h", TCL_OK, "Usage: asm2::assemble_project ?-h? ?-help? ?-long_help?", ""},
        {"get_uids -x d b", TCL_ERROR, "ERROR: Unknown option: -x", ""},
        {"get_uids - d b", TCL_ERROR, "ERROR: Missing option name", ""},
        {"get_uids -- -d b", TCL_OK, "a {b c}", "get_uids(-d,b);"},
        {"close_handle -1", TCL_OK, "", "close_handle(4294967295);"},
        // Too few values: Tcl's own text, nothing called.
        {"write_sof 1", TCL_ERROR, "wrong # args: should be \"::fenwyx::asm2::write_sof handle path\"", ""},
        {"get_part_name", TCL_ERROR, "wrong # args: should be \"::fenwyx::asm2::get_part_name handle\"", ""},
        // Ints and flags through Tcl's parsers.
        {"get_attribute abc u a", TCL_ERROR, "expected integer but got \"abc\"", ""},
        {"get_attribute {} u a", TCL_ERROR, "expected integer but got \"\"", ""},
        {"get_attribute 1.5 u a", TCL_ERROR, "expected integer but got \"1.5\"", ""},
        {"get_attribute 0x1 u a", TCL_OK, "text", "get_attribute(1,u,a);"},
        {"set_bit 0 u b true", TCL_OK, "1", "set_bit(0,u,b,1);"},
        {"set_bit 0 u b off", TCL_OK, "1", "set_bit(0,u,b,0);"},
        {"set_bit 0 u b maybe", TCL_ERROR, "expected boolean value but got \"maybe\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(eval(kNs + c.script), c.code);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(TclPackage, OpenProjectData)
{
    // The command checks for an open project first and for an active revision second, so the two
    // errors appear in this order as the test fills in what is missing.
    EXPECT_EQ(eval(kNs + "open_project_data"), TCL_ERROR);
    EXPECT_EQ(result, "ERROR: You must open a project before you can use this command.");
    PROJ_PROJECT* project = PROJ_PROJECT::open_project("top");
    EXPECT_EQ(eval(kNs + "open_project_data"), TCL_ERROR);
    EXPECT_EQ(result, "ERROR: Unable to find active revision. Specify an active revision name using "
                      "\"set_current_revision <revision name>\".");
    EXPECT_EQ(calls(), "");
    project->set_active_revision("rev");
    EXPECT_EQ(eval(kNs + "open_project_data"), TCL_OK);
    // The state receives the project's name, not the revision's.
    EXPECT_EQ(calls(), "open_project_data(top);");
}

// A state whose operations fail as the real one does.
class FAILING_SCRIPTING : public RECORDING_SCRIPTING {
public:
    // Fails through an internal error, whereas the three file operations below report failure by
    // their return value and leave the command to write the error text.
    std::string get_attribute(HANDLE, const char* uid, const char*) override
    {
        internal_error("Unknown uid = " + std::string(uid));
    }
    HANDLE open_sof(const char*) override { return kInvalidHandle; }
    bool write_sof(HANDLE, const char*) override { return false; }
    std::int32_t get_pofid(const char*) override { return -1; }
    // Fails without an ASM2_ASSEMBLY_RUNNING object, so it counts as a check made before the
    // assembly proper and becomes a Tcl error.
    int assemble_project() override { internal_error("asm2_accessor != NULL"); }
};

// A state whose assembly proper breaks an invariant.
class BREAKING_ASSEMBLY : public RECORDING_SCRIPTING {
public:
    int assemble_project() override
    {
        // The assembly counts as running for as long as this object lives. It needs a name: an
        // unnamed temporary would be gone before the error is raised.
        const ASM2_ASSEMBLY_RUNNING running;
        internal_error("broken invariant");
    }
};

// A device name in the process's registry for the scope: the host's
// set-up has registered the devices.
struct REGISTERED_DEVICE {
    REGISTERED_DEVICE() { asmmdb_get_type_factory_registry()->register_device("dev", "dev", true); }
    // Clears the whole registry, not just "dev", so nothing else registered survives the scope.
    ~REGISTERED_DEVICE() { asmmdb_get_type_factory_registry()->clear(); }
};

TEST_F(TclPackage, FailuresAreTclErrors)
{
    // With a device registered, the unknown uid error comes without the added text about a missing
    // set-up, and the message can be compared in full.
    const REGISTERED_DEVICE registered;
    FAILING_SCRIPTING failing;
    asm2_tcl_set_state(&failing);
    EXPECT_EQ(eval(kNs + "get_attribute 0 X a"), TCL_ERROR);
    EXPECT_EQ(result, "Unknown uid = X");
    // A failed command leaves the interpreter usable: an ordinary script still evaluates.
    EXPECT_EQ(eval("expr {1 + 2}"), TCL_OK);
    EXPECT_EQ(result, "3");
    // The test's own stop is back after the command.
    EXPECT_INTERNAL_ERROR(internal_error("after"), "after");

    const std::string missing = test_dir::path("missing.sof");
    const std::string junk = test_dir::path("junk.sof");
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before open_sof looks at it.
    std::ofstream(junk) << "junk";
    EXPECT_EQ(eval(kNs + "open_sof " + missing), TCL_ERROR);
    EXPECT_EQ(result, "Failed to open input file \"" + missing + "\" for reading: no such file");
    EXPECT_EQ(eval(kNs + "get_pofid " + missing), TCL_ERROR);
    EXPECT_EQ(result, "Failed to open input file \"" + missing + "\" for reading: no such file");
    // The state gives the same invalid handle for both files, so the differing messages come from
    // the command's own look at the file: absent in one case, present without a part name in the
    // other.
    EXPECT_EQ(eval(kNs + "open_sof " + junk), TCL_ERROR);
    EXPECT_EQ(result, "No part name in SOF file \"" + junk + "\"");
    EXPECT_EQ(eval(kNs + "write_sof 0 " + missing), TCL_ERROR);
    EXPECT_EQ(result, "Failed to write in file \"" + missing +
                          "\" check for required permissions and enough working space.");
    // assemble_project's checks before the assembly proper too.
    EXPECT_EQ(eval(kNs + "assemble_project"), TCL_ERROR);
    // Only the start is compared, because a text about the missing accessor follows the line
    // break.
    EXPECT_EQ(result.rfind("asm2_accessor != NULL\n", 0), 0u) << result;
    EXPECT_EQ(eval("expr {2 + 3}"), TCL_OK);
}

TEST_F(TclPackage, AnInternalErrorBeforeTheSetUpSaysWhatToCallFirst)
{
    FAILING_SCRIPTING failing;
    asm2_tcl_set_state(&failing);
    // The expected texts below say that no accessor is installed, which holds only if nothing in
    // this process has installed one.
    ASSERT_EQ(set_and_get_asm2_vasm_accessor(nullptr, false), nullptr);
    // Ends the message when the host has set no hint of its own; a non-empty hint replaces it
    // entirely.
    const std::string fallback = "The host installs its accessor (set_and_get_asm2_vasm_accessor) and registers "
                                 "the devices (load_devices) before the commands run.";
    const std::string hint = "Call set_up first.";
    // get_attribute's error mentions only missing devices, while assemble_project's also mentions
    // a missing accessor. With a device registered, the former therefore stays bare and the latter
    // still names the accessor.
    const struct {
        bool devices;  // the registry holds a device
        const char* hint;
        const char* script;
        std::string error;
    } cases[] = {
        {false, "", "get_attribute 0 X a",
         "Unknown uid = X\nThe host's set-up has not run: no devices are registered. " + fallback},
        {false, "", "assemble_project",
         "asm2_accessor != NULL\nThe host's set-up has not run: no accessor is installed and no devices are "
         "registered. " + fallback},
        {false, "Call set_up first.", "get_attribute 0 X a",
         "Unknown uid = X\nThe host's set-up has not run: no devices are registered. " + hint},
        {true, "Call set_up first.", "get_attribute 0 X a", "Unknown uid = X"},
        {true, "Call set_up first.", "assemble_project",
         "asm2_accessor != NULL\nThe host's set-up has not run: no accessor is installed. " + hint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Registers a device for this round only: the optional is destroyed at the end of the
        // iteration, which clears the registry before the next case.
        std::optional<REGISTERED_DEVICE> registered;
        if (c.devices) registered.emplace();
        ktcl_set_setup_hint(c.hint);
        EXPECT_EQ(eval(kNs + c.script), TCL_ERROR);
        EXPECT_EQ(result, c.error);
    }
    // The hint belongs to the process, not to the fixture, so it is emptied here for the tests
    // that follow.
    ktcl_set_setup_hint("");
}

TEST_F(TclPackage, AssemblyProperKeepsTheCallersStop)
{
    // The procedure is called directly: inside the assembly proper the
    // caller's stop (here the test's throwing one) ends the command, not a
    // Tcl error.
    BREAKING_ASSEMBLY breaking;
    asm2_tcl_set_state(&breaking);
    Tcl_Obj* word = Tcl_NewStringObj("assemble_project", -1);
    // A new Tcl object starts with a count of zero. Holding a reference keeps it alive through
    // both calls, even if the procedure takes and drops one of its own.
    Tcl_IncrRefCount(word);
    // Ties the index 52 used below to its command, so an entry inserted earlier in the table shows
    // up here.
    EXPECT_STREQ(asm2_tcl_command_table[52].name, "assemble_project");
    // Calling through the table rather than a script also means that the test's exception does not
    // have to cross Tcl's own C frames.
    EXPECT_INTERNAL_ERROR(asm2_tcl_command_table[52].procedure(nullptr, interp, 1, &word), "broken invariant");
    // The throw destroyed the running mark while unwinding. Had it stayed set, the next command's
    // error would still go to the caller's stop.
    EXPECT_FALSE(ASM2_ASSEMBLY_RUNNING::any());
    // The caller's stop is back, and the next command's errors are Tcl
    // errors again.
    EXPECT_INTERNAL_ERROR(internal_error("after"), "after");
    FAILING_SCRIPTING failing;
    asm2_tcl_set_state(&failing);
    // The same procedure now fails outside the assembly proper and returns an error code, where
    // the first call threw.
    EXPECT_EQ(asm2_tcl_command_table[52].procedure(nullptr, interp, 1, &word), TCL_ERROR);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)).rfind("asm2_accessor != NULL\n", 0), 0u);
    Tcl_DecrRefCount(word);
}

TEST_F(TclPackage, ByteResultOnASharedResultObject)
{
    // The result object is shared with a variable: Tcl_SetIntObj on it
    // would panic.
    ASSERT_EQ(eval("set keep [string repeat x 3]; set keep"), TCL_OK);
    // The variable, the interpreter's result and the reference taken next all hold this one
    // object, and that last reference keeps it valid after the result is replaced.
    Tcl_Obj* shared = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(shared);
    ASSERT_TRUE(Tcl_IsShared(shared));
    // Evaluated directly because the fixture's eval() resets the result first, which would remove
    // the shared object before the command runs.
    EXPECT_EQ(Tcl_EvalEx(interp, "::fenwyx::asm2::get_bit 0 u b", -1, 0), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "7");
    // The variable's value is untouched, so the command put a new object in place instead of
    // writing into the old one.
    EXPECT_STREQ(Tcl_GetString(shared), "xxx");
    Tcl_DecrRefCount(shared);
}

TEST_F(TclPackage, UnregisterDeletesCommandsAndForgetsPackage)
{
    asm2_asm2_unregister_tcl();
    ASSERT_EQ(eval("llength [info commands ::fenwyx::asm2::*]"), TCL_OK);
    EXPECT_EQ(result, "0");
    ASSERT_EQ(eval("package versions ::fenwyx::asm2"), TCL_OK);
    EXPECT_EQ(result, "");
    // Registering again must bring back every command, and it also gives TearDown a registered
    // package to remove.
    ASSERT_EQ(asm2_asm2_register_tcl(), TCL_OK);
    ASSERT_EQ(eval("llength [info commands ::fenwyx::asm2::*]"), TCL_OK);
    EXPECT_EQ(result, "69");
}

TEST(TclEntryPoints, NoInterpreterIsAnInternalError)
{
    // Cleared explicitly, since this test has no fixture and must not depend on what an earlier
    // test left behind.
    ktcl_set_interpreter(nullptr);
    EXPECT_INTERNAL_ERROR(asm2_asm2_register_tcl(),
                          "A Tcl interpreter must exist before registering ::fenwyx::asm2!");
    EXPECT_INTERNAL_ERROR(asm2_asm2_unregister_tcl(),
                          "A Tcl interpreter must exist before unregistering ::fenwyx::asm2!");
}

}  // namespace
