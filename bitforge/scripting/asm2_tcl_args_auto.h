#pragma once
// The Tcl package "::fenwyx::asm2" 1.0: 69 commands, each a thin procedure
// over one operation of ASM2_ISCRIPTING0, all generated from one table
// (asm2_tcl_commands.def).
//
// A procedure parses its words with cmdbinder, reads its positional values
// in the table's order (an int with Tcl_GetIntFromObj, a flag with
// Tcl_GetBooleanFromObj, a text as it stands), calls the operation and
// sets the Tcl result. Too few values is Tcl's "wrong # args" error and
// calls nothing; extra values are ignored. For its duration a procedure
// installs a throwing internal-error stop (restoring the previous one), so
// an internal error inside the operation becomes a Tcl error with the same
// text and the interpreter lives on. A refusal of the host's (KTCL_REFUSAL,
// cmdbinder) becomes a Tcl error with its text.
#include "bitforge/bitforge_api.h"

#include <tcl.h>

#include <cstdint>
#include <cstdlib>

class ASM2_ISCRIPTING0;
class KTCL_CMD;
class KTCL_ARGS;
struct KTCL_CALLBACK;
struct KTCL_CMD_DEFINITION;

enum ASM2_AUTO_ARGUMENT_ENUM : std::int32_t {
    ASM2_AUTO_ARGUMENT_NONE = 0,
    ASM2_AUTO_ARGUMENT_H = 1,
    ASM2_AUTO_ARGUMENT_HELP = 2,
    ASM2_AUTO_ARGUMENT_LONG_HELP = 3,
    ASM2_AUTO_ARGUMENT_DEVICE_HANDLE = 4,
    ASM2_AUTO_ARGUMENT_NAME = 5,
    ASM2_AUTO_ARGUMENT_STR_LIST = 6,
};

// A chained hash table from static texts (not copied) to ints.
class ASM2_TCL_NAME_TABLE {
public:
    ASM2_TCL_NAME_TABLE();
    ~ASM2_TCL_NAME_TABLE() { clear(); }
    ASM2_TCL_NAME_TABLE(const ASM2_TCL_NAME_TABLE&) = delete;
    ASM2_TCL_NAME_TABLE& operator=(const ASM2_TCL_NAME_TABLE&) = delete;

    static std::uint32_t hash(const char* key);
    // The value of `key`, or null when absent.
    const int* find(const char* key) const;
    // The value of `key`, added as 0 when absent.
    int& find_or_add(const char* key);
    // names[1..n] get the ids 1..n.
    void add_names(const char* const* names, int n);
    void grow_check(int entries);
    void clear();
    std::uint32_t bucket_count() const { return m_bucket_count; }
    int entry_count() const { return m_entries; }

private:
    struct NODE {
        const char* key;
        int value;
        NODE* next;
        NODE* prev;
    };
    std::uint32_t m_bucket_count = 0;
    int m_entries = 0;
    NODE** m_buckets = nullptr;
};

constexpr int kAsm2TclCommandCount = 69;

// The command table (69 records and the all-zero one) and definitions.
extern const KTCL_CALLBACK asm2_tcl_command_table[kAsm2TclCommandCount + 1];
extern const KTCL_CMD_DEFINITION asm2_tcl_definitions[kAsm2TclCommandCount];
// The values each command reads ("i" int, "s" text, "b" flag, in order)
// and the result kind's name ("NONE", "LIST", "TEXT", "INT", "BYTE", ...).
extern const char* const asm2_tcl_command_values[kAsm2TclCommandCount];
extern const char* const asm2_tcl_command_results[kAsm2TclCommandCount];

// The name of ids 1 to 6; any other id is an internal error.
const char* asm2_auto_argument_name(int id);
// The option lookup of command k.
int asm2_tcl_option_lookup(int k, const char* word);
// The cached command object of command k (made on first use).
KTCL_CMD* asm2_tcl_command(int k);
// The parse function of command k.
int asm2_tcl_parse(int k, KTCL_ARGS* args, bool* help, int objc, Tcl_Obj* const objv[]);

// The state the procedures call (asm2_get_iscripting0 unless replaced);
// tests and the fuzz target replace it, null restores the default.
ASM2_ISCRIPTING0& asm2_tcl_state();
void asm2_tcl_set_state(ASM2_ISCRIPTING0* state);

extern "C" {
BITFORGE_API int Asm2_Init(Tcl_Interp* interp);
BITFORGE_API int Asm2_Unload(Tcl_Interp* interp, int flags);
BITFORGE_API int asm2_asm2_register_tcl();
BITFORGE_API void asm2_asm2_unregister_tcl();
}
