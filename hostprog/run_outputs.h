#pragma once
// What a host program checks of a run's outputs before it assembles, and
// where the run's files beside the SOF go. A wrong output path is found
// before minutes of assembly, and named.
#include <iosfwd>
#include <string>
#include <vector>

class FIO_RUN_FOLDER;
class HOST_CHIP;

// Where the ASD test data's check points go: the working directory.
inline constexpr const char* kHostCheckPointsFile = "asd_check_points.txt";

// Whether the run of `chip` can write its SOF at `sof` and the side files
// it will write (the statistics report when knob "asm2_print_statistics"
// is on; the check points of "asm2_asd_generate_test_data" for a design
// with ASD regions): "" when it can, else the reason, naming the path
// (fio_check_output_target: a folder, a link into no folder, the process's
// standard output or error, a pipe that no process reads, a folder that
// cannot take a new file). A reason about the SOF starts with `sof_label`
// (as "--out "), one about a side file with its name ("the statistics
// report "). Call it with the run's output set active and the SOF's
// folders made. The same as host_check_sof_outputs, then
// host_check_design_outputs.
std::string host_check_run_outputs(const HOST_CHIP& chip, const std::string& sof,
                                   const std::string& sof_label = std::string());
// The part of that check that needs no design: the SOF and the statistics
// report, so that a run checks them before it loads anything.
std::string host_check_sof_outputs(const std::string& sof, const std::string& sof_label = std::string());
// The part that needs the design: the ASD check points.
std::string host_check_design_outputs(const HOST_CHIP& chip);

// A file a run writes, with how a message names it ("the statistics
// report ") and what a user does when it may not be written there.
struct HOST_OUTPUT_FILE {
    std::string path;
    std::string label;
    std::string advice;
};
// The files a run of the SOF `sof` writes whatever its design: the SOF
// (named as `sof_label` names it) and the statistics report beside it
// (knob "asm2_print_statistics"). Call it with the run's output set active.
std::vector<HOST_OUTPUT_FILE> host_sof_output_files(const std::string& sof, const std::string& sof_label);
// The files the run of `chip` writes for its design, at the paths the
// assembler gives them (after HOST_CHIP::set_output_path and, for a run
// against a base revision, set_base_revision): the PR mask files of each
// region whose record is not skipped (the static region's
// "<output>.static.msf"; a partition's "<partition>.pmsf", or ".cmsf" as
// its record asks, and, without a base mask file, "<partition>.smsf"; for
// the family Brenic, `brenic`, the legacy files: partition files only, or
// with an output named ".msf" the MSF files alone), the SMH file of a
// design with ASD regions ("<output>.smh"), the regions debug dump of knob
// "asm_debug_regions" ("<output>.asm_debug_regions.log", a design with
// regions) and the ASD check points (host_writes_check_points). The mask
// dumps of the debug knob "asm2_pr_dump_masks" are not among them.
std::vector<HOST_OUTPUT_FILE> host_design_output_files(const HOST_CHIP& chip, bool brenic);

// Whether the run of `chip` writes the ASD check points (knob
// "asm2_asd_generate_test_data", a design with ASD regions): they go to
// the working directory (kHostCheckPointsFile).
bool host_writes_check_points(const HOST_CHIP& chip);

// The folder a run of the SOF `sof` writes into, which it holds for the
// run (FIO_RUN_FOLDER): the SOF's folder, or the working directory for a
// SOF written in place (a device or a pipe), where its side files go.
std::string host_run_folder(const std::string& sof);

// Opens that folder for the run: made when missing, locked against a
// second run, repaired of what a run that ended there left (the repairs
// are told by host_print_repairs). "" when it is open, else the reason,
// naming the SOF as `sof_label` names it: "<label><SOF>: cannot be
// written: <why>". A SOF path that ends with "/" names a folder: refused
// as such, with a file path in that folder to give instead, before
// anything is made.
std::string host_open_run_folder(FIO_RUN_FOLDER& folder, const std::string& sof,
                                 const std::string& sof_label = std::string());

// Prints what the file layer repaired since the last call, a line each:
// "Repaired <folder>: <what was done>".
void host_print_repairs(std::ostream& out);

// The path the run's mask files, SMH file and regions debug dump are named
// after (HOST_CHIP::set_output_path): the SOF's own, or, for a SOF written
// in place (a device or a pipe, which has no folder of files beside it),
// its file name in the working directory, where the statistics report
// goes too.
std::string host_side_output_base(const std::string& sof);
