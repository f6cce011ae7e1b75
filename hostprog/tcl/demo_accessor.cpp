#include "hostprog/tcl/demo_accessor.h"

#include "assignbook/assignbook.h"
#include "basekit/basekit.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/scripting/asm2_state.h"
#include "cmdbinder/cmdbinder.h"
#include "hostprog/host_chip.h"
#include "hostprog/run_outputs.h"
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "partselect/partselect.h"
#include "projectdesk/projectdesk.h"
#include "typevault/asmmdb.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

std::unique_ptr<FWHOST_PROJECT>& open_project_slot()
{
    static std::unique_ptr<FWHOST_PROJECT> project;
    return project;
}

// The file is named as every internal error names it, by its path in the
// source tree.
[[noreturn]] void internal_error(const std::string& text, int line)
{
    MSG_INTERNAL_ERROR::report(text.c_str(), "FWHOST", __FILE__, line);
    MSG_INTERNAL_ERROR::stop();
}

// A refusal to write, then that nothing was: a refusal that ends its last
// sentence (its next step) is followed by a sentence of its own.
std::string refused(const std::string& refusal)
{
    if (!refusal.empty() && refusal.back() == '.') return refusal + " Nothing was written.";
    return refusal + "; nothing was written.";
}

}  // namespace

const FWHOST_PROJECT* fwhost_open_project() { return open_project_slot().get(); }

bool fwhost_set_open_project(std::unique_ptr<FWHOST_PROJECT> project)
{
    if (project == nullptr) {
        open_project_slot().reset();
        PROJ_PROJECT::close_project();
        DMGR_UTILITY::clear_current_device();
        return true;
    }
    if (!DMGR_UTILITY::set_current_part(project->part.c_str())) return false;
    PROJ_PROJECT* desk = PROJ_PROJECT::open_project(project->name);
    if (project->active_revision) desk->set_active_revision(*project->active_revision);
    open_project_slot() = std::move(project);
    return true;
}

std::unique_ptr<DBCM_DESIGN> fwhost_load_design(const FWHOST_PROJECT& project, std::string& error)
{
    std::unique_ptr<DBCM_DESIGN> design = dbcm_load_design(project.design, error);
    if (!design) return nullptr;
    if (design->part != project.part) {
        error = project.file + ":" + std::to_string(project.part_line) + ": the project's part '" +
                msg_input_excerpt(project.part) + "' is not its design's ('" + msg_input_excerpt(design->part) +
                "' in " + project.design + ")";
        return nullptr;
    }
    return design;
}

FWHOST_DEMO_ACCESSOR::FWHOST_DEMO_ACCESSOR(std::ostream& out) : m_out(out) {}

FWHOST_DEMO_ACCESSOR::~FWHOST_DEMO_ACCESSOR()
{
    // The handles assembled from the chips go before the chips. A handle
    // number is checked against its device's project: after close_all the
    // number may belong to another device.
    if (!m_handles.empty()) {
        auto& state = static_cast<ASM2_ISTATE&>(asm2_get_iscripting0());
        for (const ASM2_ISCRIPTING0::HANDLE handle : m_handles) {
            const ASM2_IDEVICE* device = state.get_device(handle);
            if (device != nullptr && owns(device->get_project())) state.close_handle(handle);
        }
    }
    // The last chip is the current bundle; the earlier ones go first.
    while (!m_chips.empty()) m_chips.erase(m_chips.begin());
}

bool FWHOST_DEMO_ACCESSOR::owns(const ASM2_ICHIP* chip) const
{
    for (const std::unique_ptr<HOST_CHIP>& mine : m_chips)
        if (static_cast<const ASM2_ICHIP*>(mine.get()) == chip) return true;
    return false;
}

void FWHOST_DEMO_ACCESSOR::load_devices()
{
    // Without a database root register_all would find nothing and say
    // nothing. A set-up call not made is the script's mistake.
    if (gen_get_device_db_fullpath().empty())
        throw KTCL_REFUSAL("load_devices: the host has no device database: call fwhost::set_device_db <dir> first");
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    if (registry == nullptr) internal_error("no assembler type-factory registry", __LINE__);
    std::unique_ptr<ASM2_IREGISTER> registration(bitforge_create_iregister(*registry));
    registration->init();
    registration->register_all();
}

void FWHOST_DEMO_ACCESSOR::open_project_data(const char* name)
{
    const FWHOST_PROJECT* project = fwhost_open_project();
    const std::string wanted = name != nullptr ? name : "";
    if (project == nullptr || project->name != wanted)
        internal_error("the host has no open project named '" + msg_input_excerpt(wanted) + "'", __LINE__);
    std::string error;
    std::unique_ptr<DBCM_DESIGN> design = fwhost_load_design(*project, error);
    if (!design) internal_error(error, __LINE__);
    acf_set_manager_available(true);
    acf_clear_values();
    if (!project->assignments.empty() && !acf_load_file(project->assignments, &error))
        internal_error(error, __LINE__);
    m_chips.push_back(std::make_unique<HOST_CHIP>(std::move(design)));
    m_project_name = project->name;
    m_project_part = project->part;
    m_sof_path = project->sof_path();
    m_chips.back()->set_sof_path(m_sof_path);
    m_chips.back()->set_output_path(m_sof_path);
}

int FWHOST_DEMO_ACCESSOR::assemble_project()
{
    HOST_CHIP* chip = get_chip();
    if (chip == nullptr) {
        std::cerr << "ERROR: No project data is open: run open_project_data first." << std::endl;
        return -1;
    }
    const FWHOST_PROJECT* project = fwhost_open_project();
    // A mistake of the script's, said before anything changed.
    if (project == nullptr)
        throw KTCL_REFUSAL("assemble_project: the host has no open project (the data of '" +
                           msg_input_excerpt(m_project_name) +
                           "' was loaded, then its project was closed): call fwhost::open_project <file> first");
    if (project->name != m_project_name || project->part != m_project_part) {
        // Another project (or the same one of another part) opened since:
        // the loaded data is not the open project's.
        const bool same_name = project->name == m_project_name;
        const auto named = [&](const std::string& name, const std::string& part) {
            return "'" + msg_input_excerpt(name) + "'" + (same_name ? " of part " + msg_input_excerpt(part) : "");
        };
        throw KTCL_REFUSAL("assemble_project: the open project is " + named(project->name, project->part) + ", not " +
                           named(m_project_name, m_project_part) +
                           " whose data open_project_data loaded: call open_project_data for the open project first" +
                           (project->part != m_project_part
                                ? " (an interpreter takes one part, that of the first project it assembles or of "
                                      "the first part or SOF it opens or reads (open_part, open_sof, get_pofid): "
                                      "where that is another than " +
                                      msg_input_excerpt(project->part) + ", assemble this one in a new tclsh)"
                                : std::string()));
    }
    // The SOF's folder, held for the run: made when missing (and removed
    // again when nothing is put in place), locked against a second run,
    // repaired of what an ended run left there.
    FIO_RUN_FOLDER run_folder;
    if (const std::string refusal = host_open_run_folder(run_folder, m_sof_path); !refusal.empty()) {
        std::cerr << "ERROR: The project was not assembled: " << refused(refusal) << std::endl;
        return -1;
    }
    host_print_repairs(std::cout);
    // The run's outputs (the SOF, mask files, SMH file, check points,
    // statistics report) are put in place only when it posted no error.
    FIO_OUTPUT_SET outputs{FIO_PATH(m_sof_path)};
    // A SOF path the run cannot write is answered now, before the assembly,
    // as a failed write is.
    const std::string refusal = host_check_run_outputs(*chip, m_sof_path);
    host_print_repairs(std::cout);
    if (!refusal.empty()) {
        std::cerr << "ERROR: The project was not assembled: " << refused(refusal) << std::endl;
        return -1;
    }
    chip->set_output_path(host_side_output_base(m_sof_path));
    const int errors_before = msg_posted_error_count();
    ASM2_ISCRIPTING0& scripting = asm2_get_iscripting0();
    const ASM2_ISCRIPTING0::HANDLE handle = scripting.assemble_chip(*chip);
    std::string error;
    host_print_repairs(std::cout);
    if (msg_posted_error_count() == errors_before && outputs.commit(&error)) {
        run_folder.keep();
        m_handles.push_back(handle);
        return static_cast<int>(handle);
    }
    outputs.discard();
    scripting.close_handle(handle);
    // A debug dump the run's knobs turned on stays as its diagnostic: only
    // the outputs were held back.
    std::cerr << "ERROR: The project was not assembled: " << (error.empty() ? "the run posted errors" : error)
              << "; no output of the run was put in place." << std::endl;
    return -1;
}

void FWHOST_DEMO_ACCESSOR::dump_re_network(const std::vector<std::string>& arguments)
{
    m_out << "dump_re_network:";
    if (arguments.empty()) m_out << " (no values)";
    for (const std::string& a : arguments) m_out << " " << msg_input_excerpt(a);
    m_out << "\n";
    const HOST_CHIP* chip = get_chip();
    const ASM2_CRF_NETWORK* network = chip != nullptr ? chip->get_crf_network() : nullptr;
    if (network == nullptr) {
        m_out << "no CRF network in the open project" << std::endl;
        return;
    }
    m_out << "CRF network: " << network->nodes.size() << " nodes, root " << network->root << "\n";
    for (std::size_t i = 0; i < network->nodes.size(); ++i)
        m_out << "  node " << i << ": graph index " << network->nodes[i].graph_index << ", parent "
              << network->nodes[i].parent << "\n";
    m_out.flush();
}
