#pragma once
// The stand-in host's session state behind its Tcl package (fwhost): the
// open project, and the demo accessor that carries out the four forwarded
// scripting commands (VASM_ACCESSOR_PROXY) over it.
//
// - load_devices registers the device databases of the database root with
//   the assembler type-factory registry (bitforge_create_iregister,
//   register_all); without a root (fwhost::set_device_db) it refuses
//   (KTCL_REFUSAL: a Tcl error saying to call fwhost::set_device_db
//   first) and registers nothing.
// - open_project_data (name) loads the open project's design into a host
//   chip that the accessor keeps (with its assignments), the project's
//   name given. A name that is not the open project's, or a design that no
//   longer loads, is an internal error (module "FWHOST").
// - assemble_project answers assemble_chip (chip) of the scripting state:
//   the new handle; the SOF goes to the chip's SOF path, "out/<sof>" of
//   the working directory ("out" is made). The run's outputs are one set
//   (FIO_OUTPUT_SET): when the run posts an error (the SOF cannot be
//   written, a PR verification fails) or they cannot be put in place,
//   nothing is written, the handle is closed, an error goes to standard
//   error and the answer is -1. Without project data it prints an error on
//   standard error and answers -1. With no open project (closed after
//   open_project_data) it throws KTCL_REFUSAL saying to call
//   fwhost::open_project first (a Tcl error). When another project is open
//   than the one whose data was loaded, it is an internal error (module
//   "FWHOST"): the assembly places the druvel tiles of the open project's
//   part.
// - dump_re_network (values) prints the values, then the open design's CRF
//   network one node a line (index, graph index, parent), or "no CRF
//   network in the open project".
//
// Chips that earlier open_project_data calls made stay alive with the
// accessor: the handles assembled from them keep them as their project.
// The accessor's end (set_and_get_asm2_vasm_accessor deletes it when
// another is installed) closes those handles first, so none outlives the
// chip it points at; a script that uses one afterwards gets the closed
// handle's error.
#include "bitforge/scripting/asm2_state.h"
#include "bitforge/scripting/asm2_vasm_accessor.h"
#include "fitbundle/dbcm_loader.h"
#include "hostprog/tcl/fwhost_project.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class HOST_CHIP;

// The open project (null when none is open). Opening one makes it
// projectdesk's current project (with its active revision) and its part
// partselect's current device; closing (null) clears both. False, with
// nothing changed, when the device database does not hold the part.
const FWHOST_PROJECT* fwhost_open_project();
bool fwhost_set_open_project(std::unique_ptr<FWHOST_PROJECT> project);

// The design of a project, loaded as the accessor loads it: null with
// "<file>:<line>: <text>" in `error` when it does not load, or when it is
// for another part than the project's.
std::unique_ptr<DBCM_DESIGN> fwhost_load_design(const FWHOST_PROJECT& project, std::string& error);

class FWHOST_DEMO_ACCESSOR final : public VASM_ACCESSOR_PROXY {
public:
    // Prints to `out` (dump_re_network).
    explicit FWHOST_DEMO_ACCESSOR(std::ostream& out);
    ~FWHOST_DEMO_ACCESSOR() override;

    void load_devices() override;
    int assemble_project() override;
    void open_project_data(const char* project) override;
    void dump_re_network(const std::vector<std::string>& arguments) override;

    // The chip of the last open_project_data, null before the first.
    HOST_CHIP* get_chip() const { return m_chips.empty() ? nullptr : m_chips.back().get(); }

private:
    // Whether `chip` is one of this accessor's chips.
    bool owns(const ASM2_ICHIP* chip) const;

    std::ostream& m_out;
    std::vector<std::unique_ptr<HOST_CHIP>> m_chips;
    std::string m_sof_path;       // of the last chip
    std::string m_project_name;   // the project of the last chip
    std::string m_project_part;
    std::vector<ASM2_ISCRIPTING0::HANDLE> m_handles;  // answered by assemble_project
};
