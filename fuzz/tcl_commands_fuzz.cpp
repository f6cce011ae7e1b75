// One command line of the Tcl package, run in an interpreter of this
// process with the package registered over a recording scripting state, so
// no file is touched. The line is split as a Tcl list (no substitution, so
// no other Tcl command can run); its first word must name one of the
// package's commands. A Tcl error is an expected rejection; afterwards the
// interpreter must still work.
#include "bitforge/scripting/asm2_tcl_args_auto.h"
#include "cmdbinder/cmdbinder.h"
#include "common/fuzz_support.h"
#include "tcl/recording_scripting.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct PACKAGE {
    Tcl_Interp* interp = Tcl_CreateInterp();
    RECORDING_SCRIPTING state;
    PACKAGE()
    {
        ktcl_set_interpreter(interp);
        asm2_tcl_set_state(&state);
        Asm2_Init(interp);
    }
};

PACKAGE& package()
{
    static PACKAGE p;
    return p;
}

bool is_command(const char* name)
{
    for (int k = 0; k < kAsm2TclCommandCount; ++k)
        if (std::strcmp(asm2_tcl_command_table[k].name, name) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fuzz::text(data, size);
    fuzz::run([&] {
        PACKAGE& p = package();
        p.state.calls.clear();
        Tcl_Obj* line = Tcl_NewStringObj(input.data(), static_cast<int>(input.size()));
        Tcl_IncrRefCount(line);
        int count = 0;
        Tcl_Obj** words = nullptr;
        if (Tcl_ListObjGetElements(p.interp, line, &count, &words) == TCL_OK && count > 0 &&
            is_command(Tcl_GetString(words[0]))) {
            std::vector<Tcl_Obj*> objv(words, words + static_cast<std::size_t>(count));
            objv[0] = Tcl_NewStringObj(("::fenwyx::asm2::" + std::string(Tcl_GetString(words[0]))).c_str(), -1);
            Tcl_IncrRefCount(objv[0]);
            const int code = Tcl_EvalObjv(p.interp, count, objv.data(), TCL_EVAL_GLOBAL);
            Tcl_DecrRefCount(objv[0]);
            if (code == TCL_ERROR && !p.state.calls.empty() &&
                std::string(Tcl_GetStringResult(p.interp)).rfind("wrong # args", 0) == 0)
                throw std::logic_error("a command called its operation and then reported too few values");
        }
        Tcl_DecrRefCount(line);
        Tcl_ResetResult(p.interp);
        if (Tcl_EvalEx(p.interp, "expr {1 + 2}", -1, TCL_EVAL_GLOBAL) != TCL_OK ||
            std::string(Tcl_GetStringResult(p.interp)) != "3")
            throw std::logic_error("the interpreter no longer works");
    });
    return 0;
}
