/*
 * Connects packages of commands to a Tcl interpreter and parses the words of their calls. One
 * mutex-guarded record holds the host's settings, the package being set up and the commands
 * created so far. Setup runs in order: the host sets the interpreter, begin stores the package
 * name, register creates commands under that name, and end clears it. Parsing is separate from
 * that record: it works on a command's definition and leaves usage or error text in the
 * interpreter's result.
 */
#include "cmdbinder/cmdbinder.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct PACKAGE {
    std::string version;
    std::vector<std::string> commands;  // fully qualified
};

// The mutex is not recursive, so code that holds it must not call another function here that locks
// it.
struct BINDER {
    std::mutex lock;
    bool dynamic = true;
    Tcl_Interp* interp = nullptr;
    std::string setup_hint;
    std::string package;  // of the setup in progress
    std::string version;
    std::map<std::string, PACKAGE> packages;
};

BINDER& binder()
{
    static BINDER b;
    return b;
}

// A word such as "-1" or "-0x2" or "-1.5" is a number, not an option.
bool is_number(const char* word)
{
    // The whole word must convert: "-1.5" is a number, while "-1x" stops at the x and counts as an
    // option. A bare "-" converts nothing, so it also goes to the option lookup.
    if (*word == '\0') return false;
    char* end = nullptr;
    errno = 0;
    std::strtod(word, &end);
    return end != word && *end == '\0';
}

int error(Tcl_Interp* interp, const std::string& text)
{
    ktcl_error_msg_impl(interp, text.c_str());
    return TCL_ERROR;
}

}  // namespace

const KTCL_ARG_ENTRY* KTCL_CMD::entry() const
{
    // Id 0 marks the end of the list, so a list whose first entry has it is treated like a null
    // list.
    const KTCL_ARG_ENTRY* e = m_definition->arguments;
    return (e != nullptr && e->id != 0) ? e : nullptr;
}

std::string KTCL_CMD::usage() const
{
    std::string text = std::string("Usage: ") + m_definition->package + "::" + m_definition->name +
                       " ?-h? ?-help? ?-long_help?";
    if (const KTCL_ARG_ENTRY* e = entry(); e != nullptr && m_definition->argument_name != nullptr) {
        text += " <";
        text += m_definition->argument_name(e->id);
        text += ">";
    }
    return text;
}

int KTCL_ARGS::process_tcl_command_arguments(KTCL_CMD* command, bool* help, int objc, Tcl_Obj* const objv[])
{
    // Results of an earlier parse are dropped first, so one object can serve several calls.
    m_positional.clear();
    if (help != nullptr) *help = false;
    const KTCL_CMD_DEFINITION& def = command->definition();
    bool options_done = false;
    // Word 0 is the command's own name, so values start at word 1.
    for (int i = 1; i < objc; ++i) {
        const char* word = Tcl_GetString(objv[i]);
        if (!options_done && word[0] == '-' && !is_number(word)) {
            if (word[1] == '-' && word[2] == '\0') {
                // From here on even "-help" is kept as a positional value. A second "--" is a
                // value too.
                options_done = true;
                continue;
            }
            const int id = def.option_lookup != nullptr ? def.option_lookup(word + 1) : 0;
            if (id >= 1 && id <= 3) {
                // Help returns the success code with no values, so the caller has to test the flag
                // before doing the command's work. Words after the help option are not looked at.
                if (help != nullptr) *help = true;
                m_positional.clear();
                Tcl_SetObjResult(m_interp, Tcl_NewStringObj(command->usage().c_str(), -1));
                return TCL_OK;
            }
            if (id == 7) return error(m_interp, "ERROR: Missing option name");
            if (id == 0) return error(m_interp, std::string("ERROR: Unknown option: ") + word);
            return error(m_interp, std::string("ERROR: Option ") + word + " takes no value here");
        }
        m_positional.emplace_back(word);
    }
    // Checked only after the loop, so a help option still wins over a surplus value: "cmd x -help"
    // gives the usage text, not this error. Without an argument entry, one value is already too
    // many; with one, the number of values is not limited here.
    if (!m_positional.empty() && command->entry() == nullptr) {
        m_positional.clear();
        return error(m_interp, "ERROR: Too many arguments");
    }
    return TCL_OK;
}

const char* KTCL_ARGS::get_one_arg_pos_option(int index) const
{
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one.
    if (index < 0 || static_cast<std::size_t>(index) >= m_positional.size()) return nullptr;
    // The pointer refers to the stored string and stops being valid when this object parses again
    // or is destroyed.
    return m_positional[static_cast<std::size_t>(index)].c_str();
}

bool ktcl_is_dynamically_loading()
{
    std::lock_guard<std::mutex> g(binder().lock);
    return binder().dynamic;
}

void ktcl_set_dynamically_loading(bool dynamic)
{
    std::lock_guard<std::mutex> g(binder().lock);
    binder().dynamic = dynamic;
}

Tcl_Interp* ktcl_get_interpreter()
{
    std::lock_guard<std::mutex> g(binder().lock);
    return binder().interp;
}

void ktcl_set_interpreter(Tcl_Interp* interp)
{
    std::lock_guard<std::mutex> g(binder().lock);
    binder().interp = interp;
}

std::string ktcl_get_setup_hint()
{
    std::lock_guard<std::mutex> g(binder().lock);
    return binder().setup_hint;
}

void ktcl_set_setup_hint(const std::string& hint)
{
    std::lock_guard<std::mutex> g(binder().lock);
    binder().setup_hint = hint;
}

void ktcl_begin_package_setup(const char* package, const char* version, const char*, const char*, bool)
{
    std::lock_guard<std::mutex> g(binder().lock);
    binder().package = package != nullptr ? package : "";
    binder().version = version != nullptr ? version : "";
}

void ktcl_register_callbacks(const KTCL_CALLBACK* table)
{
    // Read before the lock is taken, since the getter locks the same mutex and would otherwise
    // block this thread on itself.
    Tcl_Interp* interp = ktcl_get_interpreter();
    std::lock_guard<std::mutex> g(binder().lock);
    BINDER& b = binder();
    // Without an interpreter, a table or a begun setup nothing is registered, and the caller gets
    // no sign of it.
    if (interp == nullptr || table == nullptr || b.package.empty()) return;
    PACKAGE& package = b.packages[b.package];
    package.version = b.version;
    // The namespace has to exist before commands are created in it. The result is then reset so
    // that this script leaves no text behind for the caller.
    const std::string ns_script = "namespace eval " + b.package + " { namespace export * }";
    Tcl_EvalEx(interp, ns_script.c_str(), -1, TCL_EVAL_GLOBAL);
    Tcl_ResetResult(interp);
    // Full names are recorded as the commands are made, because unregistering deletes by this
    // list. A further table for the same package adds to it.
    for (const KTCL_CALLBACK* r = table; r->name != nullptr; ++r) {
        std::string full = b.package + "::" + r->name;
        Tcl_CreateObjCommand(interp, full.c_str(), r->procedure, nullptr, nullptr);
        package.commands.push_back(std::move(full));
    }
}

void ktcl_end_package_setup()
{
    std::lock_guard<std::mutex> g(binder().lock);
    binder().package.clear();
    binder().version.clear();
}

void ktcl_unregister_package(Tcl_Interp* interp)
{
    std::lock_guard<std::mutex> g(binder().lock);
    BINDER& b = binder();
    // The package is found by the name begin stored, so unregistering works only between begin and
    // end. After end the name is empty, and no package is ever registered under an empty name.
    auto it = b.packages.find(b.package);
    if (it == b.packages.end()) return;
    // With a null interpreter only the binder's own record of the package is erased.
    if (interp != nullptr) {
        for (const std::string& name : it->second.commands) Tcl_DeleteCommand(interp, name.c_str());
        const std::string forget = "package forget " + b.package;
        Tcl_EvalEx(interp, forget.c_str(), -1, TCL_EVAL_GLOBAL);
        Tcl_ResetResult(interp);
    }
    b.packages.erase(it);
}

void ktcl_error_msg_impl(Tcl_Interp* interp, const char* message)
{
    if (interp == nullptr) return;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message != nullptr ? message : "", -1));
}

KTCL_REFUSAL::~KTCL_REFUSAL() = default;
