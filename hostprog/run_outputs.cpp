#include "hostprog/run_outputs.h"

#include "hostprog/host_chip.h"
#include "knobfile/knobfile.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"

#include <ostream>

namespace {
// The assembler's statistics report, beside the run's main output.
const char* const kStatistics = "asm2_statistics.log";
}  // namespace

std::string host_check_run_outputs(const HOST_CHIP& chip, const std::string& sof, const std::string& sof_label)
{
    const std::string refusal = host_check_sof_outputs(sof, sof_label);
    return refusal.empty() ? host_check_design_outputs(chip) : refusal;
}

std::string host_check_sof_outputs(const std::string& sof, const std::string& sof_label)
{
    std::string reason;
    if (!fio_check_output_target(FIO_PATH(sof), &reason)) return sof_label + reason;
    if (cfg_is_on("asm2_print_statistics", false) &&
        !fio_check_output_target(FIO_OUTPUT_SET::beside_output(kStatistics), &reason))
        return "the statistics report " + reason;
    return {};
}

std::string host_check_design_outputs(const HOST_CHIP& chip)
{
    std::string reason;
    if (host_writes_check_points(chip) && !fio_check_output_target(FIO_PATH(kHostCheckPointsFile), &reason))
        return "the ASD check points " + reason;
    return {};
}

bool host_writes_check_points(const HOST_CHIP& chip)
{
    const DBCM_REGIONS* asd = chip.get_design().chip.get_asd_regions();
    return !cfg_get_value("asm2_asd_generate_test_data").empty() && asd != nullptr && asd->get_nregions() > 0;
}

std::string host_side_output_base(const std::string& sof)
{
    if (!fio_is_written_in_place(FIO_PATH(sof))) return sof;
    return FIO_OUTPUT_SET::beside_output(FIO_PATH(sof).filename()).fullpath();
}

std::string host_run_folder(const std::string& sof)
{
    if (fio_is_written_in_place(FIO_PATH(sof))) return FIO_PATH("").fullpath();
    return FIO_PATH(FIO_PATH(sof).full_directory()).fullpath();
}

std::string host_open_run_folder(FIO_RUN_FOLDER& folder, const std::string& sof, const std::string& sof_label)
{
    // A path that ends with "/" names a folder, whether one is there or not
    // (its full path would name the folder as if it were the file).
    if (!sof.empty() && sof.back() == '/')
        return sof_label + sof + ": ends with \"/\", so it names a folder, not a file. Give a file path in it, such as " +
               sof + "x.sof.";
    std::string reason;
    if (folder.open(host_run_folder(sof), &reason)) return {};
    return sof_label + FIO_PATH(sof).fullpath() + ": cannot be written: " + reason;
}

void host_print_repairs(std::ostream& out)
{
    for (const FIO_REPAIR& repair : fio_take_repairs()) out << "Repaired " << repair.folder << ": " << repair.what << "\n";
    out.flush();
}
