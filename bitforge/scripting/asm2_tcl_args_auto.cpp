// The Tcl package: the command table, the definitions, the option lookups
// with their name tables, the command cache and the procedures, all
// generated from asm2_tcl_commands.def.
#include "bitforge/scripting/asm2_tcl_args_auto.h"

#include "basekit/basekit.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "cmdbinder/cmdbinder.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "projectdesk/projectdesk.h"
#include "streamkit/vtl_hash.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// ---------------------------------------------------------------- name tables

ASM2_TCL_NAME_TABLE::ASM2_TCL_NAME_TABLE() : m_bucket_count(61), m_buckets(new NODE*[61]()) {}

// Each byte goes through signed char, so bytes from 0x80 up are sign-extended alike whether the
// platform's char is signed or not. For "h" the hash is 104, which is bucket 43 of 61. For "he"
// the second step adds 3328, 26 and 101 to 3455, and 104 xor 3455 gives 3351.
std::uint32_t ASM2_TCL_NAME_TABLE::hash(const char* key)
{
    std::uint32_t h = 0;
    for (const char* p = key; *p != '\0'; ++p) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        h ^= (h << 5) + (h >> 2) + c;
    }
    return h;
}

// The result points into the node itself. Growing relinks nodes without copying them, so the
// pointer stays good until clear() deletes the node.
const int* ASM2_TCL_NAME_TABLE::find(const char* key) const
{
    for (NODE* n = m_buckets[hash(key) % m_bucket_count]; n != nullptr; n = n->next)
        if (gen_strcmp(n->key, key) == 0) return &n->value;
    return nullptr;
}

// The node keeps the key pointer, not a copy of the text, so the key must outlive the table; the
// callers here pass string literals. A new key starts with value 0, and the caller assigns through
// the returned reference.
int& ASM2_TCL_NAME_TABLE::find_or_add(const char* key)
{
    if (const int* found = find(key)) return *const_cast<int*>(found);
    NODE*& head = m_buckets[hash(key) % m_bucket_count];
    NODE* node = new NODE{key, 0, head, nullptr};
    if (head != nullptr) head->prev = node;
    head = node;
    ++m_entries;
    // This may replace the bucket array that head refers into, so head must not be used
    // afterwards. The node itself does not move, which keeps the returned reference valid.
    grow_check(m_entries);
    return node->value;
}

void ASM2_TCL_NAME_TABLE::add_names(const char* const* names, int n)
{
    // Counting starts at 1 because slot 0 of the name arrays is null and must not reach hash. The
    // index becomes the name's id.
    for (int i = 1; i <= n; ++i) find_or_add(names[i]) = i;
}

void ASM2_TCL_NAME_TABLE::grow_check(int entries)
{
    // The integer division makes the target move in steps of four entries. The initial 61 buckets
    // last through 51 entries, where 5 * 12 = 60; at 52 entries the target is 5 * 13 = 65 and the
    // table grows.
    const std::uint32_t wanted = 5u * static_cast<std::uint32_t>(entries / 4);
    if (m_bucket_count >= wanted) return;
    const std::uint32_t count = vtl_hash_50_percent_increase_size(wanted);
    NODE** buckets = new NODE*[count]();
    for (std::uint32_t b = 0; b < m_bucket_count; ++b) {
        for (NODE* n = m_buckets[b]; n != nullptr;) {
            // The successor is saved first, because linking the node into its new chain overwrites
            // n->next. Chains may come out in another order, which does no harm as find_or_add
            // keeps keys unique.
            NODE* next = n->next;
            NODE*& head = buckets[hash(n->key) % count];
            n->next = head;
            n->prev = nullptr;
            if (head != nullptr) head->prev = n;
            head = n;
            n = next;
        }
    }
    delete[] m_buckets;
    m_buckets = buckets;
    m_bucket_count = count;
}

void ASM2_TCL_NAME_TABLE::clear()
{
    // A table already cleared has no bucket array, so a second call does nothing.
    if (m_buckets == nullptr) return;
    for (std::uint32_t b = 0; b < m_bucket_count; ++b) {
        for (NODE* n = m_buckets[b]; n != nullptr;) {
            NODE* next = n->next;
            delete n;
            n = next;
        }
    }
    delete[] m_buckets;
    // With no buckets left, the table can be neither searched nor filled again; the constructor
    // alone creates the first bucket array.
    m_buckets = nullptr;
    m_bucket_count = 0;
    m_entries = 0;
}

namespace {

// Slot 0 is null so that the position equals the id. Ids 1 to 3 are the words option_lookup
// accepts; 4 to 6 name positional values and are looked up by asm2_auto_argument_name for display
// or messages.
const char* const kArgumentNames[] = {nullptr, "h", "help", "long_help", "Device_handle", "Name", "str list"};
const char* const kAbbreviations[] = {nullptr, "he", "hel", "l", "lo", "lon", "long", "long_", "long_h", "long_he",
                                      "long_hel"};

ASM2_TCL_NAME_TABLE& argument_table()
{
    static ASM2_TCL_NAME_TABLE table;
    // The static initializer runs once, so the shared table is filled on the first call and later
    // calls only return it.
    static const bool filled = (table.add_names(kArgumentNames, 6), true);
    (void)filled;
    return table;
}

struct ABBREVIATION_TABLE {
    ASM2_TCL_NAME_TABLE table;
    ABBREVIATION_TABLE()
    {
        table.grow_check(20);
        // Positions 1 and 2, "he" and "hel", stand for id 2, "help"; positions 3 to 10, "l" to
        // "long_hel", stand for id 3, "long_help". A bare "h" is missing here because it is a full
        // name with its own id 1.
        for (int i = 1; i <= 10; ++i) table.find_or_add(kAbbreviations[i]) = i <= 2 ? 2 : 3;
    }
};

// The template parameter does not enter the lookup; it gives each command its own function and its
// own abbreviation table, while the full names are shared. The answer is 1 to 3 for a known word,
// 0 for an unknown one and 7 for a null or empty one. "long" gives 3; "Name" is found as id 5,
// refused by the range check, and ends as 0.
template <int K>
int option_lookup(const char* word)
{
    const ASM2_TCL_NAME_TABLE& names = argument_table();
    if (word != nullptr && *word != '\0') {
        if (const int* id = names.find(word); id != nullptr && *id >= 1 && *id <= 3) return *id;
    }
    // Built on the first call that the full names do not settle, so a command used only with full
    // option names never builds it.
    static ABBREVIATION_TABLE abbreviations;
    if (word == nullptr || *word == '\0') return 7;
    const int* id = abbreviations.table.find(word);
    return id != nullptr ? *id : 0;
}

// ---------------------------------------------------------------- the table

enum ASM2_TCL_COMMAND_INDEX {
// The .def file is included repeatedly with a different meaning of ASM2_TCL_COMMAND. Its row order
// fixes the command index here, and the other tables built from it follow the same order, so one k
// fits them all.
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call) ASM2_TCL_CMD_##name,
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
    ASM2_TCL_CMD_COUNT
};
// Stops the build when the number of rows in the .def file differs from the constant that sizes
// the arrays.
static_assert(ASM2_TCL_CMD_COUNT == kAsm2TclCommandCount);

enum class RESULT { NONE, LIST, TEXT, INT, BYTE, SOF_HANDLE, POFID, WRITTEN, SPECIAL };

struct ARG_ENTRIES {
    KTCL_ARG_ENTRY entries[2];
};

// An id of 0 leaves both entries zero. Otherwise the first entry carries the kind that run_command
// later reads as arguments[0].kind to decide how to fetch the values.
constexpr ARG_ENTRIES entries_of(std::int32_t id, std::int32_t kind)
{
    if (id == 0) return ARG_ENTRIES{{{0, 0, 0, {0, 0, 0}}, {0, 0, 0, {0, 0, 0}}}};
    return ARG_ENTRIES{{{id, kind, 0x101, {0, 0, 0}}, {0, 0, 0, {0, 0, 0}}}};
}

const ARG_ENTRIES kEntries[] = {
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call) \
    entries_of(ASM2_AUTO_ARGUMENT_##id, kind),
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
};

// The usage text that run_command hands to Tcl_WrongNumArgs when too few values are given.
const char* const kValueNames[] = {
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call) names,
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
};

using OPTION_LOOKUPS = std::array<KTCL_OPTION_LOOKUP_FN, kAsm2TclCommandCount>;
// Expands the indices 0 to count - 1 into one function pointer per command, so entry k holds
// option_lookup<k>.
template <std::size_t... K>
constexpr OPTION_LOOKUPS make_lookups(std::index_sequence<K...>)
{
    return {&option_lookup<static_cast<int>(K)>...};
}
constexpr OPTION_LOOKUPS kLookups = make_lookups(std::make_index_sequence<kAsm2TclCommandCount>());

// While null, asm2_tcl_state falls back to asm2_get_iscripting0(). The pointer is not owned, so
// the state it names must stay alive while it is set.
ASM2_ISCRIPTING0* g_state_override = nullptr;

// ---------------------------------------------------------------- procedures

// The internal-error stop of a command's duration: the internal error
// becomes the command's Tcl error, and the interpreter goes on. Inside the
// assembly proper (ASM2_ASSEMBLY_RUNNING) it gives way to the stop that
// the command replaced, the host's: that one ends the process.
struct COMMAND_STOP {
    std::string text;
};
MSG_STOP_HANDLER g_host_stop = nullptr;  // null: the default stop

[[noreturn]] void throw_command_stop(const MSG_INTERNAL_ERROR_RECORD& record)
{
    if (ASM2_ASSEMBLY_RUNNING::any()) {
        // The handler has to be put back before stop() is called, so that stop() reaches the
        // host's handler and not this function again.
        MSG_INTERNAL_ERROR::set_stop_handler(g_host_stop);
        MSG_INTERNAL_ERROR::stop();
    }
    throw COMMAND_STOP{record.text};
}

struct STOP_SCOPE {
    // The member initializer installs the handler and keeps the replaced one, before the
    // constructor body looks at it.
    MSG_STOP_HANDLER previous = MSG_INTERNAL_ERROR::set_stop_handler(&throw_command_stop);
    STOP_SCOPE()
    {
        // When one command runs inside another, the replaced handler is throw_command_stop itself.
        // Recording that as the host's stop would make an internal error during assembly come back
        // here, so the value from the outer scope is kept.
        if (previous != &throw_command_stop) g_host_stop = previous;
    }
    STOP_SCOPE(const STOP_SCOPE&) = delete;
    STOP_SCOPE& operator=(const STOP_SCOPE&) = delete;
    ~STOP_SCOPE() { MSG_INTERNAL_ERROR::set_stop_handler(previous); }
};

// The positional values of one call, converted in order.
class ASM2_TCL_VALUES {
public:
    // The index n is not checked and must be below the number of kinds last read. An 's' position
    // holds 0 in m_ints, so a row has to use the accessor that fits its kind.
    ASM2_ISCRIPTING0::HANDLE i(int n) const { return static_cast<ASM2_ISCRIPTING0::HANDLE>(m_ints[idx(n)]); }
    // The pointer belongs to this object and is valid until the next read or the end of the
    // object.
    const char* s(int n) const { return m_texts[idx(n)].c_str(); }
    bool b(int n) const { return m_ints[idx(n)] != 0; }

    // Reads `kinds` from `texts`; false (with Tcl's error as the result)
    // when a value does not convert.
    bool read(Tcl_Interp* interp, const char* kinds, const std::vector<std::string>& texts)
    {
        const std::size_t count = std::strlen(kinds);
        m_ints.assign(count, 0);
        // The caller must supply at least count texts; surplus ones are dropped. With kinds "is"
        // and the texts "3", "x" and "y", m_ints becomes {3, 0} and m_texts becomes {"3", "x"}.
        m_texts.assign(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(count));
        for (std::size_t n = 0; n < count; ++n) {
            if (kinds[n] == 's') continue;
            Tcl_Obj* word = Tcl_NewStringObj(m_texts[n].c_str(), -1);
            // A new Tcl object starts with no references. Taking one here lets the matching
            // decrement free the word on success and on failure alike, which is why it comes
            // before the code is tested.
            Tcl_IncrRefCount(word);
            int value = 0;
            // Kinds other than 's' and 'i' are read as Tcl booleans, so words such as "yes" or
            // "off" are accepted and stored as 1 or 0.
            const int code = kinds[n] == 'i' ? Tcl_GetIntFromObj(interp, word, &value)
                                             : Tcl_GetBooleanFromObj(interp, word, &value);
            Tcl_DecrRefCount(word);
            if (code != TCL_OK) return false;
            m_ints[n] = value;
        }
        return true;
    }

private:
    static std::size_t idx(int n) { return static_cast<std::size_t>(n); }
    std::vector<int> m_ints;
    std::vector<std::string> m_texts;
};

int tcl_error(Tcl_Interp* interp, const std::string& text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_ERROR;
}

// open_sof or get_pofid that read no part name: the file cannot be opened
// (error 23732's text, then why: the path names nothing, is empty, a
// folder or no regular file, or may not be read), or the reason the state
// gives (a cut file, another kind of file).
int open_error(Tcl_Interp* interp, const char* path)
{
    const std::string file = path;
    // The search with position 0 matches only at the start of the reason. For the path "a.sof" the
    // prefix "a.sof: " is 7 characters, the path's 5 plus 2, and is cut off.
    if (std::string why = fio_unreadable_input(file); !why.empty()) {
        // The reason names the path, which the text names already.
        if (why.rfind(file + ": ", 0) == 0) why.erase(0, file.size() + 2);
        return tcl_error(interp, "Failed to open input file \"" + file + "\" for reading: " + why);
    }
    // A real attempt to open the file catches failures that the check above did not report. Only a
    // file that opens gets as far as the reason kept by the state.
    std::ifstream in(path, std::ios::binary);
    if (!in) return tcl_error(interp, std::string("Failed to open input file \"") + path + "\" for reading.");
    // The state may be an override of another class. The cast then gives null and the general
    // message about the missing part name is used.
    const auto* state = dynamic_cast<const ASM2_STATE*>(&asm2_tcl_state());
    if (state != nullptr && !state->get_read_failure().empty())
        return tcl_error(interp, std::string("Cannot read SOF file \"") + path + "\": " + state->get_read_failure());
    return tcl_error(interp, std::string("No part name in SOF file \"") + path + "\"");
}

// After an internal error of command k: what of the host's set-up has not
// run, when that is why the command failed. The four commands forwarded to
// the accessor need it installed; the commands that name a part or device
// need the devices registered (load_devices). The host says what to call
// (ktcl_get_setup_hint). "" when the set-up has run.
std::string setup_note(int k)
{
    std::string missing;
    const bool forwarded = k == ASM2_TCL_CMD_load_devices || k == ASM2_TCL_CMD_open_project_data ||
                           k == ASM2_TCL_CMD_assemble_project || k == ASM2_TCL_CMD_dump_re_network;
    if (forwarded && set_and_get_asm2_vasm_accessor(nullptr, false) == nullptr) missing = "no accessor is installed";
    // Checked for every command, not just the forwarded ones. When both parts are missing, the
    // text reads "no accessor is installed and no devices are registered".
    const ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    if (registry == nullptr || registry->get_device_names().empty())
        missing += std::string(missing.empty() ? "" : " and ") + "no devices are registered";
    if (missing.empty()) return "";
    // The host's own wording comes first; the built-in sentence is used when the host has set
    // none.
    std::string hint = ktcl_get_setup_hint();
    if (hint.empty())
        hint = "The host installs its accessor (set_and_get_asm2_vasm_accessor) and registers the devices "
               "(load_devices) before the commands run.";
    return "\nThe host's set-up has not run: " + missing + ". " + hint;
}

// The start of the binding's error for a part the registry does not hold;
// its text names the suite's program to list the parts.
const char* const kUnknownPart = "Unknown part_name: ";

// The Tcl error of an internal error in command k: the text, then what of
// the set-up has not run, or else, for a part the registry does not hold,
// the Tcl command that lists the parts.
int internal_error_result(Tcl_Interp* interp, int k, std::string text)
{
    // A missing set-up takes precedence over the part-name hint, since with no devices registered,
    // listing the parts would not help.
    std::string note = setup_note(k);
    if (note.empty() && text.rfind(kUnknownPart, 0) == 0)
        note = "\nIn a Tcl script: print /parts prints the known devices and part names.";
    // Both notes begin with a line end, so trailing ones are removed from the text first to avoid
    // blank lines between them. Without a note the text stays as it was.
    if (!note.empty())
        while (!text.empty() && text.back() == '\n') text.pop_back();
    return tcl_error(interp, text + note);
}

// Only the branch for R is compiled for a given row, so the answer's type has to suit that branch
// alone. A kind without a branch sets no result and returns TCL_OK.
template <RESULT R, class ANSWER>
int set_result(Tcl_Interp* interp, const ASM2_TCL_VALUES& v, const ANSWER& answer)
{
    if constexpr (R == RESULT::LIST) {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        // Each text is appended as an element of its own, so spaces or line ends inside a
        // section's text do not split it.
        for (const std::string& text : answer) Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(text.c_str(), -1));
        Tcl_SetObjResult(interp, list);
    } else if constexpr (R == RESULT::TEXT) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.c_str(), -1));
    } else if constexpr (R == RESULT::INT) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(answer)));
    } else if constexpr (R == RESULT::BYTE) {
        // The conversion through unsigned char keeps the number between 0 and 255: a signed byte
        // of -1 is returned as 255.
        Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<unsigned char>(answer)));
    } else if constexpr (R == RESULT::SOF_HANDLE) {
        // The first value of the row must be the path, because the error text is built from it.
        // The same holds for POFID below.
        if (answer == ASM2_ISCRIPTING0::kInvalidHandle) return open_error(interp, v.s(0));
        Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(answer)));
    } else if constexpr (R == RESULT::POFID) {
        if (answer == -1) return open_error(interp, v.s(0));
        Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int>(answer)));
    } else if constexpr (R == RESULT::WRITTEN) {
        // Error 23734's text, then why (without the path, which the text
        // names already), as open_sof says why.
        if (!answer) {
            // The state is fetched again to ask why the write failed; a state that is not an
            // ASM2_STATE gives no reason, and the bracketed part is left out.
            const auto* state = dynamic_cast<const ASM2_STATE*>(&asm2_tcl_state());
            std::string why = state != nullptr ? state->get_write_failure() : std::string();
            // The path is the row's second value. An empty one skips FIO_PATH and appears as empty
            // quotes in the message. Otherwise the full path is used, both in the message and to
            // strip the same prefix from the reason.
            const std::string file = v.s(1)[0] != '\0' ? FIO_PATH(v.s(1)).fullpath() : std::string();
            if (!file.empty() && why.rfind(file + ": ", 0) == 0) why.erase(0, file.size() + 2);
            return tcl_error(interp, "Failed to write in file \"" + file +
                                         "\" check for required permissions and enough working space." +
                                         (why.empty() ? "" : " (" + why + ")"));
        }
    }
    return TCL_OK;
}

// Handles the rows whose work does not fit a single call expression. Errors the user can mend are
// reported through the interpreter, while a missing accessor is raised as an internal error.
int run_special(int k, Tcl_Interp* interp, const KTCL_ARGS& args)
{
    if (k == ASM2_TCL_CMD_open_project_data) {
        PROJ_PROJECT* project = PROJ_PROJECT::get_current_project();
        if (project == nullptr) {
            ktcl_error_msg_impl(interp, "ERROR: You must open a project before you can use this command.");
            return TCL_ERROR;
        }
        if (project->get_active_revision() == nullptr) {
            ktcl_error_msg_impl(interp,
                                "ERROR: Unable to find active revision. Specify an active revision name using "
                                "\"set_current_revision <revision name>\".");
            return TCL_ERROR;
        }
        asm2_tcl_state().open_project_data(project->get_name().c_str());
    } else if (k == ASM2_TCL_CMD_dump_re_network) {
        VASM_ACCESSOR_PROXY* proxy = set_and_get_asm2_vasm_accessor(nullptr, false);
        // The error leaves as COMMAND_STOP when no assembly is running, and run_command passes it
        // to setup_note, which adds that no accessor is installed.
        if (proxy == nullptr) MODULE_INTERNAL_ERROR("asm2_accessor != NULL");
        proxy->dump_re_network(*args.get_mult_arg_pos_option());
    }
    return TCL_OK;  // get_schematic_path only parses
}

// One command: parse, read the values, call, set the result.
template <RESULT R, class CALL>
int run_command(int k, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const CALL& call)
{
    // Declared before the try block, so the previous handler is restored on every way out, after
    // the catch clauses have finished.
    const STOP_SCOPE stop;
    try {
        KTCL_ARGS args(interp);
        bool help = false;
        const int code = asm2_tcl_parse(k, &args, &help, objc, objv);
        // A request for help ends the command here with the parser's code, before values are read
        // or the state is touched.
        if (code != TCL_OK || help) return code;
        if constexpr (R == RESULT::SPECIAL) {
            return run_special(k, interp, args);
        } else {
            const char* kinds = asm2_tcl_command_values[k];
            const std::size_t wanted = std::strlen(kinds);
            std::vector<std::string> texts;
            // A command of kind 1 has one value, which is repeated to fill the wanted number of
            // texts. If the value was not given, texts stays empty and the count check below
            // reports it.
            if (asm2_tcl_definitions[k].arguments[0].kind == 1) {
                if (const char* one = args.get_one_arg_pos_option(0)) texts.assign(wanted, one);
            } else {
                texts = *args.get_mult_arg_pos_option();
            }
            // Only too few values are refused here; read ignores the surplus.
            if (texts.size() < wanted) {
                // The 1 keeps just the command word from objv, so the message shows the command
                // followed by the row's value names.
                Tcl_WrongNumArgs(interp, 1, objv, kValueNames[k]);
                return TCL_ERROR;
            }
            ASM2_TCL_VALUES v;
            if (!v.read(interp, kinds, texts)) return TCL_ERROR;
            ASM2_ISCRIPTING0& s = asm2_tcl_state();
            using ANSWER = decltype(call(s, v));
            // The row's call expression decides this: a void call sets no result, while an answer
            // goes through set_result, whose error replaces the parser's code.
            if constexpr (std::is_void_v<ANSWER>) {
                call(s, v);
                return code;
            } else {
                const ANSWER answer = call(s, v);
                const int set = set_result<R>(interp, v, answer);
                return set != TCL_OK ? set : code;
            }
        }
    } catch (const COMMAND_STOP& stop_) {
        // The exception is turned into a Tcl error here, because it must not travel on through the
        // interpreter's C frames.
        return internal_error_result(interp, k, stop_.text);
    } catch (const KTCL_REFUSAL& refusal) {
        return tcl_error(interp, refusal.what());
    }
}

// Makes one Tcl procedure per row. The row's call text is pasted into the lambda and can refer to
// its parameters as s and v, so renaming them would break rows that use them. A row that needs
// neither is covered by maybe_unused.
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call)                                     \
    int proc_##name(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])                      \
    {                                                                                                     \
        return run_command<RESULT::result>(                                                               \
            ASM2_TCL_CMD_##name, interp, objc, objv,                                                      \
            []([[maybe_unused]] ASM2_ISCRIPTING0& s, [[maybe_unused]] const ASM2_TCL_VALUES& v) { return call; }); \
    }
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND

struct COMMAND_CACHE {
    std::array<KTCL_CMD*, kAsm2TclCommandCount> slots{};
    ~COMMAND_CACHE()
    {
        // The cache owns its commands and deletes them when the program ends; slots of commands
        // that were never parsed are still null, which delete accepts.
        for (KTCL_CMD*& slot : slots) {
            delete slot;
            slot = nullptr;
        }
    }
};

COMMAND_CACHE& command_cache()
{
    static COMMAND_CACHE cache;
    return cache;
}

}  // namespace

// The extra row of nulls marks the end, as ktcl_register_callbacks is given the table without a
// count.
const KTCL_CALLBACK asm2_tcl_command_table[kAsm2TclCommandCount + 1] = {
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call) {0, #name, &proc_##name},
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
    {0, nullptr, nullptr}};

// The definitions hold pointers into kEntries and kLookups, which have static storage and so stay
// valid for the cached commands.
const KTCL_CMD_DEFINITION asm2_tcl_definitions[kAsm2TclCommandCount] = {
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call)                                              \
    {"asm2", #name, &asm2_auto_argument_name, kLookups[ASM2_TCL_CMD_##name], nullptr, nullptr,                 \
     kEntries[ASM2_TCL_CMD_##name].entries, nullptr, nullptr, nullptr},
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
};

const char* const asm2_tcl_command_values[kAsm2TclCommandCount] = {
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call) values,
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
};

// Holds the spelling of each row's result kind, so a row marked WRITTEN gives the text "WRITTEN".
const char* const asm2_tcl_command_results[kAsm2TclCommandCount] = {
#define ASM2_TCL_COMMAND(name, id, kind, values, names, result, call) #result,
#include "bitforge/scripting/asm2_tcl_commands.def"
#undef ASM2_TCL_COMMAND
};

const char* asm2_auto_argument_name(int id)
{
    argument_table();
    // The range matches the six names; id 0 is refused as well, since its slot is null.
    if (id < 1 || id > 6) MODULE_INTERNAL_ERROR("The calling function has passed an illegal ASM2_AUTO_ARGUMENT_ENUM");
    return kArgumentNames[id];
}

// The index k is not checked and must lie between 0 and kAsm2TclCommandCount - 1.
int asm2_tcl_option_lookup(int k, const char* word) { return kLookups[static_cast<std::size_t>(k)](word); }

// Creates the command on first use and returns the same object afterwards. The cache keeps
// ownership, so callers must not delete it; k must be a valid index.
KTCL_CMD* asm2_tcl_command(int k)
{
    KTCL_CMD*& slot = command_cache().slots[static_cast<std::size_t>(k)];
    if (slot == nullptr) slot = new KTCL_CMD(asm2_tcl_definitions[k]);
    return slot;
}

// Parsing goes through the cached command, so the first parse of a command also creates it.
int asm2_tcl_parse(int k, KTCL_ARGS* args, bool* help, int objc, Tcl_Obj* const objv[])
{
    MODULE_ASSERT(args != 0);  // NOLINT: the text is the condition
    return args->process_tcl_command_arguments(asm2_tcl_command(k), help, objc, objv);
}

// The choice is made anew at each call, so an override takes effect at the next use. run_command
// and the error texts both come through here, which lets a failure reason be read from the state
// that ran the command.
ASM2_ISCRIPTING0& asm2_tcl_state()
{
    return g_state_override != nullptr ? *g_state_override : asm2_get_iscripting0();
}

// Passing null returns to the built-in state. The caller keeps ownership.
void asm2_tcl_set_state(ASM2_ISCRIPTING0* state) { g_state_override = state; }

// ---------------------------------------------------------------- entry points

extern "C" int asm2_asm2_register_tcl()
{
    ktcl_begin_package_setup("::fenwyx::asm2", "1.0", nullptr, nullptr, false);
    ktcl_register_callbacks(asm2_tcl_command_table);
    ktcl_end_package_setup();
    Tcl_Interp* interp = ktcl_get_interpreter();
    if (interp == nullptr) MODULE_INTERNAL_ERROR("A Tcl interpreter must exist before registering ::fenwyx::asm2!");
    // Tcl refuses this when another version of the package is already provided, and that error
    // code is the function's answer.
    return Tcl_PkgProvideEx(interp, "::fenwyx::asm2", "1.0", nullptr);
}

extern "C" void asm2_asm2_unregister_tcl()
{
    Tcl_Interp* interp = ktcl_get_interpreter();
    // Checked before the package set-up begins, so a missing interpreter does not leave a set-up
    // open.
    if (interp == nullptr)
        MODULE_INTERNAL_ERROR("A Tcl interpreter must exist before unregistering ::fenwyx::asm2!");
    ktcl_begin_package_setup("::fenwyx::asm2", "1.0", "bitforge", "asm2_asm2", true);
    ktcl_unregister_package(interp);
    ktcl_end_package_setup();
}

// Tcl's load command finds this entry point by its name, the package prefix followed by _Init. The
// interpreter passed in is not used; registration asks ktcl_get_interpreter instead.
extern "C" int Asm2_Init(Tcl_Interp*)
{
    asm2_asm2_register_tcl();  // its answer is ignored
    return TCL_OK;
}

// Counterpart of Asm2_Init for Tcl's unload command. The flags are ignored, so the package is
// unregistered whether Tcl detaches it from one interpreter or from the whole process.
extern "C" int Asm2_Unload(Tcl_Interp*, int)
{
    asm2_asm2_unregister_tcl();
    return TCL_OK;
}
