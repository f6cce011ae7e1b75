#pragma once
// The host's Tcl command binder: packages of Tcl object commands described
// by tables of records, and the parsing of a command's words against its
// definition.
//
// Parsing (KTCL_ARGS::process_tcl_command_arguments):
// - "--" ends the options; every later word is a positional value.
// - A word that begins with "-" and is not a number is an option word; the
//   text after the "-" goes to the definition's option lookup. Ids 1 to 3
//   mean help: the usage text becomes the result, the help flag is set and
//   the code is 0. Id 7 (a bare "-") is the error "ERROR: Missing option
//   name"; id 0 the error "ERROR: Unknown option: <word>"; any other id the
//   error "ERROR: Option -<word> takes no value here".
// - Every other word is a positional value. A definition without an
//   argument entry takes none ("ERROR: Too many arguments").
// - The usage text is "Usage: asm2::<command> ?-h? ?-help? ?-long_help?
//   <label>", the label being the argument-name function's name of the
//   entry's id (the part "<label>" is left out without an entry).
// Errors set the interpreter's result and answer 1 (TCL_ERROR).
#include "hostsim_api.h"

#include <tcl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One command of a package's table; a table ends with an all-zero record.
struct KTCL_CALLBACK {
    std::intptr_t reserved;
    const char* name;
    Tcl_ObjCmdProc* procedure;
};

// One argument entry; a list ends with an all-zero entry.
struct KTCL_ARG_ENTRY {
    std::int32_t id;
    std::int32_t kind;  // 1: one positional value; 5: a list of them
    std::int32_t flags;
    std::int32_t reserved[3];
};

using KTCL_ARG_NAME_FN = const char* (*)(int id);
using KTCL_OPTION_LOOKUP_FN = int (*)(const char* word);

struct KTCL_CMD_DEFINITION {
    const char* package;
    const char* name;
    KTCL_ARG_NAME_FN argument_name;
    KTCL_OPTION_LOOKUP_FN option_lookup;
    const void* reserved1;
    const void* reserved2;
    const KTCL_ARG_ENTRY* arguments;
    const void* reserved3;
    const void* reserved4;
    const void* reserved5;
};

// A command object made from a definition.
class HOST_API KTCL_CMD {
public:
    explicit KTCL_CMD(const KTCL_CMD_DEFINITION& definition) : m_definition(&definition) {}
    const KTCL_CMD_DEFINITION& definition() const { return *m_definition; }
    // The first argument entry, or null without one.
    const KTCL_ARG_ENTRY* entry() const;
    std::string usage() const;

private:
    const KTCL_CMD_DEFINITION* m_definition;
};

// The parsed words of one call.
class HOST_API KTCL_ARGS {
public:
    // Errors and help texts go to `interp`.
    explicit KTCL_ARGS(Tcl_Interp* interp) : m_interp(interp) {}
    // 0 on success (help sets *help and the usage as the result), else 1
    // with the error as the result.
    int process_tcl_command_arguments(KTCL_CMD* command, bool* help, int objc, Tcl_Obj* const objv[]);
    // The positional value `index`, or null when absent.
    const char* get_one_arg_pos_option(int index) const;
    // All positional values in order (never null).
    const std::vector<std::string>* get_mult_arg_pos_option() const { return &m_positional; }

private:
    Tcl_Interp* m_interp;
    std::vector<std::string> m_positional;
};

// True by default: Tcl loads packages dynamically. Set before bitforge is
// loaded.
HOST_API bool ktcl_is_dynamically_loading();
HOST_API void ktcl_set_dynamically_loading(bool dynamic);

// The interpreter that packages are registered in (null until the host sets
// one).
HOST_API Tcl_Interp* ktcl_get_interpreter();
HOST_API void ktcl_set_interpreter(Tcl_Interp* interp);
// What a script calls first to set up the host (its set-up commands, in
// the host's words), for a package's error about a set-up that has not run
// to say; "" until the host sets one.
HOST_API std::string ktcl_get_setup_hint();
HOST_API void ktcl_set_setup_hint(const std::string& hint);

// Package setup: begin names the package, register creates one command per
// record ("<package>::<name>", with "namespace export *"), end closes the
// setup.
HOST_API void ktcl_begin_package_setup(const char* package, const char* version, const char* library,
                                       const char* function_prefix, bool unloading);
HOST_API void ktcl_register_callbacks(const KTCL_CALLBACK* table);
HOST_API void ktcl_end_package_setup();
// Deletes every command made for the package in setup and forgets the
// package (also in the interpreter's package table).
HOST_API void ktcl_unregister_package(Tcl_Interp* interp);
// Sets `message` as the interpreter's error result.
HOST_API void ktcl_error_msg_impl(Tcl_Interp* interp, const char* message);

// What host code that a package's command runs (an accessor the host
// installed) throws for a mistake of the script's that it can name, such
// as a set-up call not made, before it has changed anything. A package's
// command catches it and ends in a Tcl error with the text; no internal
// error is reported.
class HOST_API KTCL_REFUSAL : public std::runtime_error {
public:
    explicit KTCL_REFUSAL(const std::string& text) : std::runtime_error(text) {}
    ~KTCL_REFUSAL() override;
};
