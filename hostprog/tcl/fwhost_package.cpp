// The stand-in host's Tcl package "fwhost" 1.0 (libfwhost.so, prefix
// "Fwhost"): what a real host sets up before a script uses
// "::fenwyx::asm2". Loading it tells cmdbinder the interpreter
// (ktcl_set_interpreter), so that the assembler's package registers its
// commands there, and what a script calls first (ktcl_set_setup_hint), so
// that a command run before the set-up says so. Commands, in the namespace
// "fwhost":
//   set_device_db <dir>       the device-database root; its catalogue is read
//   load_knobs <file>         an INI file of knobs
//   open_project <file>       a project file: projectdesk's current project,
//                             its part partselect's current device; answers
//                             the project's name
//   close_project
//   install_accessor          the demo accessor, installed with
//                             set_and_get_asm2_vasm_accessor (accessor, true)
//   register_part <part>      registers a part of the catalogue, with its
//                             device's assembler database, through the
//                             assembler's register_device (load_devices
//                             registers the parts of four families only, not
//                             Pellix's); nothing when it is registered
// Each answers a Tcl error with the reason when it fails, and then changes
// nothing.
#include "basekit/basekit.h"
#include "bitforge/scripting/asm2_state.h"
#include "cmdbinder/cmdbinder.h"
#include "hostprog/part_registration.h"
#include "hostprog/tcl/demo_accessor.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"

#include <tcl.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace {

int fail(Tcl_Interp* interp, const std::string& text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
    return TCL_ERROR;
}

// The one argument of a command, or null (with the usage as the error).
const char* one_argument(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name)
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, name);
        return nullptr;
    }
    return Tcl_GetString(objv[1]);
}

bool no_argument(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc == 1) return true;
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return false;
}

// Why `dir` names no folder to read a device database from, said as the
// programs say it: "no device database at <dir> (no such folder)" (or
// "(not a folder)", or the system's reason it cannot be looked at), or
// that an empty path names none; "" for a folder.
std::string no_database_folder(const std::string& dir)
{
    if (dir.empty()) return "no device database: an empty path names no folder";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(dir, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "no device database at " + dir + " (no such folder)";
    if (ec) return "no device database at " + dir + " (" + ec.message() + ")";
    if (status.type() != std::filesystem::file_type::directory)
        return "no device database at " + dir + " (not a folder)";
    return "";
}

int set_device_db(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const char* dir = one_argument(interp, objc, objv, "dir");
    if (dir == nullptr) return TCL_ERROR;
    if (const std::string why = no_database_folder(dir); !why.empty()) return fail(interp, why);
    const std::string previous = gen_get_device_db_fullpath();
    gen_set_device_db_fullpath(dir);
    DEV_PART_MANAGER::reload();
    const std::string error = DEV_PART_MANAGER::get_load_error();
    if (!error.empty()) {
        gen_set_device_db_fullpath(previous);
        DEV_PART_MANAGER::reload();
        return fail(interp, error);
    }
    return TCL_OK;
}

int load_knobs(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const char* file = one_argument(interp, objc, objv, "file");
    if (file == nullptr) return TCL_ERROR;
    std::string error;
    if (!cfg_load_ini_file(file, &error)) return fail(interp, error);
    return TCL_OK;
}

int open_project(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const char* file = one_argument(interp, objc, objv, "file");
    if (file == nullptr) return TCL_ERROR;
    std::string error;
    std::unique_ptr<FWHOST_PROJECT> project = fwhost_load_project(file, error);
    if (!project) return fail(interp, error);
    // The design is checked now, so that open_project_data finds it loadable.
    if (!fwhost_load_design(*project, error)) return fail(interp, error);
    const std::string name = project->name;
    const std::string refusal = project->file + ": the part '" + project->part +
                                "' is not in the device database (fwhost::set_device_db first)";
    if (!fwhost_set_open_project(std::move(project))) return fail(interp, refusal);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
    return TCL_OK;
}

int close_project(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (!no_argument(interp, objc, objv)) return TCL_ERROR;
    fwhost_set_open_project(nullptr);
    return TCL_OK;
}

int install_accessor(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (!no_argument(interp, objc, objv)) return TCL_ERROR;
    set_and_get_asm2_vasm_accessor(new FWHOST_DEMO_ACCESSOR(std::cout), true);
    return TCL_OK;
}

int register_part(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const char* part = one_argument(interp, objc, objv, "part");
    if (part == nullptr) return TCL_ERROR;
    std::string error;
    if (!host_register_part(*asmmdb_get_type_factory_registry(), part, error)) return fail(interp, error);
    return TCL_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Fwhost_Init(Tcl_Interp* interp)
{
    ktcl_set_interpreter(interp);
    ktcl_set_setup_hint("First call fwhost::set_device_db <dir>, fwhost::install_accessor and load_devices.");
    Tcl_Eval(interp, "namespace eval ::fwhost { namespace export * }");
    struct COMMAND {
        const char* name;
        Tcl_ObjCmdProc* procedure;
    };
    for (const COMMAND& c : {COMMAND{"::fwhost::set_device_db", &set_device_db},
                             COMMAND{"::fwhost::load_knobs", &load_knobs},
                             COMMAND{"::fwhost::open_project", &open_project},
                             COMMAND{"::fwhost::close_project", &close_project},
                             COMMAND{"::fwhost::install_accessor", &install_accessor},
                             COMMAND{"::fwhost::register_part", &register_part}})
        Tcl_CreateObjCommand(interp, c.name, c.procedure, nullptr, nullptr);
    return Tcl_PkgProvideEx(interp, "fwhost", "1.0", nullptr);
}
