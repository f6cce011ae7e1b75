/*
 * Works out from the knobs and a chip's regions which paths a run will write, and probes some of
 * them before assembly. The checks probe the SOF, statistics report and check points; mask files,
 * SMH file and debug dump are only listed. Both sides test the same knobs, so a changed condition
 * must change in both. A run opens its folder, activates its output set and then checks, because
 * beside_output depends on that set.
 */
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
    // The SOF's refusal wins: the design's outputs are probed only when this one is empty.
    const std::string refusal = host_check_sof_outputs(sof, sof_label);
    return refusal.empty() ? host_check_design_outputs(chip) : refusal;
}

std::string host_check_sof_outputs(const std::string& sof, const std::string& sof_label)
{
    std::string reason;
    if (!fio_check_output_target(FIO_PATH(sof), &reason)) return sof_label + reason;
    // With the knob off, the && stops before the probe, so an unwritable report path cannot refuse
    // the run.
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

std::vector<HOST_OUTPUT_FILE> host_sof_output_files(const std::string& sof, const std::string& sof_label)
{
    std::vector<HOST_OUTPUT_FILE> files = {{sof, sof_label, "Give the SOF a path of its own."}};
    if (cfg_is_on("asm2_print_statistics", false))
        files.push_back({FIO_OUTPUT_SET::beside_output(kStatistics).fullpath(), "the statistics report ",
                         "Give the SOF a folder of its own: the report goes beside it."});
    return files;
}

std::vector<HOST_OUTPUT_FILE> host_design_output_files(const HOST_CHIP& chip, bool brenic)
{
    std::vector<HOST_OUTPUT_FILE> files;
    const FIO_PATH output(chip.get_output_path());
    const std::string beside = "Give the SOF a folder of its own: the run writes its mask, SMH and debug files "
                               "beside it.";
    const DBCM_REGIONS* pr = chip.get_design().chip.get_pr_regions();
    if (pr != nullptr && pr->get_nregions() > 0) {
        // As the PR assembler names and chooses them (write_files).
        const std::vector<ASM2_BASE_REVISION> records = chip.make_revision_info(*pr, true).base_revisions;
        // For Brenic, an output top.msf lists only .msf partition files, while top.sof lists only
        // .pmsf or .cmsf. Other families list .pmsf or .cmsf and may add .smsf, whatever the
        // output's extension.
        const bool msf_only = brenic && output.get_extension() == "msf";
        const bool security_files = !brenic || msf_only;
        for (std::size_t p = 0; p < records.size(); ++p) {
            // Records and regions share one index: record 0 is the static region, and record p
            // belongs to the partition pr->get_name(p).
            const ASM2_BASE_REVISION& record = records[p];
            if (record.skip) continue;
            FIO_PATH path = output;
            if (p == 0) {
                path.set_filename(output.base_name() + ".static.msf");
                files.push_back({path.fullpath(), "the static region's mask file ", beside});
                continue;
            }
            path.set_base_name(pr->get_name(static_cast<int>(p)));
            const std::string label = "the mask file of partition " + pr->get_name(static_cast<int>(p)) + " ";
            if (!msf_only) files.push_back({path.extension(record.cmsf ? "cmsf" : "pmsf").fullpath(), label, beside});
            // A base mask file drops this second file, so set_base_revision must be called before
            // the list is made.
            if (security_files && record.base_mask_file.empty())
                files.push_back({path.extension(msf_only ? "msf" : "smsf").fullpath(), label, beside});
        }
    }
    const DBCM_REGIONS* asd = chip.get_design().chip.get_asd_regions();
    const bool asd_regions = asd != nullptr && asd->get_nregions() > 0;
    // The suffix is appended, not swapped: /w/top.sof gives /w/top.sof.smh.
    if (asd_regions) files.push_back({output.fullpath() + ".smh", "the SMH file ", beside});
    // Either kind of region is enough for the dump, but it is left out when one of the two debug
    // message knobs is on.
    if ((asd_regions || (pr != nullptr && pr->get_nregions() > 0)) && cfg_is_on("asm_debug_regions", false) &&
        !cfg_is_on("debug_msg", false) && !cfg_is_on("asm2_debug_msg", false))
        files.push_back({output.extension("asm_debug_regions", "log").fullpath(), "the regions debug dump ", beside});
    if (host_writes_check_points(chip))
        files.push_back({FIO_PATH(kHostCheckPointsFile).fullpath(), "the ASD check points ",
                         "Run from another folder: the check points go to the working folder."});
    return files;
}

bool host_writes_check_points(const HOST_CHIP& chip)
{
    const DBCM_REGIONS* asd = chip.get_design().chip.get_asd_regions();
    // Any non-empty knob text counts here; it is not read as on or off.
    return !cfg_get_value("asm2_asd_generate_test_data").empty() && asd != nullptr && asd->get_nregions() > 0;
}

std::string host_side_output_base(const std::string& sof)
{
    // An ordinary SOF path comes back exactly as given; only one written in place is moved,
    // keeping its file name.
    if (!fio_is_written_in_place(FIO_PATH(sof))) return sof;
    return FIO_OUTPUT_SET::beside_output(FIO_PATH(sof).filename()).fullpath();
}

std::string host_run_folder(const std::string& sof)
{
    // The empty path resolves to the working directory.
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
    // The caller owns `folder`, so the hold on it outlasts this call.
    if (folder.open(host_run_folder(sof), &reason)) return {};
    return sof_label + FIO_PATH(sof).fullpath() + ": cannot be written: " + reason;
}

void host_print_repairs(std::ostream& out)
{
    // Taking the repairs also clears them, so each is printed once; the flush puts them ahead of a
    // later message on standard error.
    for (const FIO_REPAIR& repair : fio_take_repairs()) out << "Repaired " << repair.folder << ": " << repair.what << "\n";
    out.flush();
}
