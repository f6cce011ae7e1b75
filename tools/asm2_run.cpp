// asm2_run: a small host program that runs one assembly of a fitted design.
//
//   asm2_run --design FILE --out SOF [--ddb DIR] [--ini FILE]
//            [--assignments FILE] [--threads N] [--external-converter]
//            [--state [--attribute UID ATTRIBUTE]... [--metadata]]
//            [--base-revision SOF [--recompiled PARTITION]...] [-h | --help]
//
// The run reads what it is given and the device database (by default the
// build's): --design and --out are needed, and without --assignments or
// --ini the run has none. An empty path names no file: given to any path
// option, it is a usage error.
//
// With --external-converter the assembly instance converts through the
// external attribute converter of the part's family and device (as the
// scripting state makes it), so that the BCM compare and deprecated modes
// can run.
//
// With --state the scripting state assembles instead: the chip is given the
// --out path as its SOF path and handed to assemble_chip, which binds the
// part (an instance over the part's external converter), opens the chip as
// a handle, assembles it and writes the SOF there; the report then reads
// the state's device and ends with the handle and the path. The handle is
// left open: the library's unload closes it. Each --attribute (repeatable,
// with --state only) reads that attribute of the block instance back from
// the assembled handle through the state's get_attribute and prints it;
// --metadata (with --state only) prints the handle's metadata names and
// values and its firmware settings (the run's virtual sections, as text).
// It loads the device database and registers it with the assembler, loads
// the fitted design (its part is registered on its own when register_all
// leaves the part's family out, as it does Pellix), makes the type device
// and its device (the SOF-layout device, or for the family Brenic the
// POF-section device), binds the chip as the device's project, places the
// transceiver tiles, reads the project's assignments, turns the statistics
// on and runs assemble_to_bits.
// Then it writes the SOF, loads it back into a fresh device and prints a
// short report: phases with their times, the statistics rows (and for
// Brenic the numbers of CRF and RPI bits set), conflicts,
// virtual sections, hashes and the output path. A design with ASD regions
// adds the SMH file with its size, the SEU sensitivity line, the regions
// with their ids, the sensitivity infos and the first check points of
// "asd_check_points.txt" (knob "asm2_asd_generate_test_data", set with
// --ini; the file lands in the working directory). The statistics report
// "asm2_statistics.log" goes beside the SOF.
//
// A design with PR regions also gets its mask files beside the output (the
// report prints each file's line, size and the hashes the chip received,
// then per file its region's name and the bits set in each mask section as
// read back through the section-file layer, whether the file's hash is the
// one the chip received, the PR verification's messages and the regions
// debug dump when knob "asm_debug_regions" made one). --base-revision SOF
// assembles against the base run that wrote SOF: each PR record takes the
// base run's mask file of its region (beside SOF) as its base mask file and
// SOF as its base SOF, except the partitions named by --recompiled
// (repeatable), whose base SOF stays empty.
//
// No output replaces a file the run reads (HOST_RUN_INPUTS): the SOF and
// the statistics report are compared with the design, knob, assignments
// and base revision files and the database's catalogue before anything is
// loaded; every output (host_design_output_files adds the mask files, the
// SMH file, the regions debug dump and the check points) with the files
// the design, the assignments and the database name once they are read,
// before the assembly. One that is an input is refused, naming both, exit 1.
//
// Before anything is loaded, the SOF's folder is held for the run (locked
// against a second run, repaired) and the SOF's path and the statistics
// report's are checked (host_check_sof_outputs); the check points' once
// the design says it writes them:
// a folder that cannot take a new file, the run's own standard output or
// error, or a pipe that no process reads is refused by name, exit 1. A SOF
// that is a device or a read pipe is written in place and not read back
// (a line says so), and the run's other files named after it go to the
// working directory; a mask file that is a device or a pipe is written in
// place and not read back either.
//
// The run's outputs are one set (FIO_OUTPUT_SET): the SOF, the mask files,
// the SMH file, the check points and the statistics report are written to
// temporary files, the report reads them there, and they are renamed over
// their targets only when the whole run succeeded. A run that fails leaves
// every previous file byte for byte and no new file (nor the output folders
// it made). The regions debug dump is no output but the run's diagnostic:
// put in place whole when the run ends, failed or not (also on an internal
// error; a folder made to hold it stays), and left as it was by a stop on
// a signal.
//
// The report goes to standard output and is checked before the commit: a
// report that cannot be written there (a full disk) is a failed write, exit
// 1, named on standard error ("asm2_run: the report could not be written to
// standard output (<reason>); nothing was put in place"), and the run puts
// nothing in place.
//
// A clean run ends its process at once after the report (tool_exit): what
// the libraries hold for the process is not freed piece by piece.
//
// The device database (--ddb) must hold the part catalogue, and the device
// folder of the design's part the files the run reads (the assembler
// database, the layouts the device and the design need, the register-
// configuration tables as a pair): before the assembler database is used,
// each one missing or not a regular file is named and the database called
// incomplete, exit 1 (usage text: what a database folder holds).
//
// A --base-revision run reads the base run's mask files and SOF in its PR
// verification, and --attribute reads the assembled chip: both are checked
// before the assembly (each file there and whole, each uid a block
// instance of the part with that attribute), named when they are not.
//
// Inputs that cannot be read give a message and exit code 1, and so does a
// run that posted an error message (the register file not found, a PR
// verification that failed, the SOF not written: a SOF that could not be
// written is not read back) or whose read-back differs; the last line says
// so. An internal error of the assembly (a bit conflict, for one) prints
// its report and ends the process with exit code 2, as does a malformed
// command line (with the usage).
#include "assignbook/assignbook.h"
#include "bitforge/asm2_bcm2bits.h"
#include "basekit/basekit.h"
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/scripting/asm2_state.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "hostprog/part_registration.h"
#include "hostprog/run_inputs.h"
#include "hostprog/run_outputs.h"
#include "imagestore/pgmio_legacy.h"
#include "imagestore/pgmio_pof2.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "tools/tool_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct OPTIONS {
    std::string ddb = FW_SAMPLE_DDB;
    std::string design;       // required
    std::string out;          // required
    std::string ini;          // empty: no knobs
    std::string assignments;  // empty: none
    int threads = 0;  // 0: the machine's
    bool external_converter = false;
    bool state = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // (uid, attribute)
    bool metadata = false;
    std::string base_revision;            // the base run's SOF; empty: none
    std::vector<std::string> recompiled;  // partitions without a base SOF
};

const TOOL_INFO kTool = {"asm2_run",
                         "asm2_run --design FILE --out SOF [--ddb DIR] [--ini FILE] [--assignments FILE] "
                         "[--threads N] [--external-converter] [--state [--attribute UID ATTRIBUTE]... [--metadata]] "
                         "[--base-revision SOF [--recompiled PARTITION]...] [-h | --help]\n"
                         "\n"
                         "--design FILE is the fitted design to assemble, --out SOF where its SOF goes (for the\n"
                         "family Brenic a POF); its mask files (named after its partitions), SMH file and statistics\n"
                         "report go beside it, so give each design a folder of its own. The run reads only what it\n"
                         "is given: without --assignments it has no assignments, without --ini no knobs.\n"
                         "--ddb DIR is the device database, by default the build's copy " FW_SAMPLE_DDB ",\n"
                         "which the build makes from samples/ddb (the sources lack the files it generates).\n"
                         "A database folder holds the part catalogue partcatalog.txtpb and, per device,\n"
                         "<node>/<device>/ with the assembler database <device>_asmm.ddb and the layouts\n"
                         "sof_meta.pb (the SOF-layout families Varlo, Teskar and Pellix), msf_meta.pb and\n"
                         "pmsf_meta.pb (their PR designs) and smh_meta.pb (the SMH file of their ASD\n"
                         "designs); a device may also hold its programming sequence programming_sequence.pb.enc\n"
                         "and its register-configuration tables acr.progseq.csv.enc and acr.msar.csv.enc\n"
                         "(both or neither)."};

int fail(const std::string& text) { return tool_fail(kTool, text); }

// The options of a run against a base revision: true when argv[i] is one
// (i then points at its value; `error` set when the value is missing).
bool parse_pr_option(int argc, char** argv, int& i, OPTIONS& o, std::string& error)
{
    const std::string arg = argv[i];
    if (arg != "--base-revision" && arg != "--recompiled") return false;
    if (i + 1 >= argc) {
        error = tool_missing_value(arg);
        return true;
    }
    const std::string value = argv[++i];
    if (arg == "--base-revision" && value.empty())
        error = tool_empty_path("option " + arg);
    else if (arg == "--base-revision")
        o.base_revision = value;
    else
        o.recompiled.push_back(value);
    return true;
}

bool parse(int argc, char** argv, OPTIONS& o, bool& help, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tool_is_help(arg)) {
            help = true;
            return true;
        }
        if (arg == "--external-converter") {
            o.external_converter = true;
            continue;
        }
        if (arg == "--state") {
            o.state = true;
            continue;
        }
        if (arg == "--metadata") {
            o.metadata = true;
            continue;
        }
        if (arg == "--attribute") {
            if (i + 2 >= argc) {
                error = "option --attribute needs a uid and an attribute";
                return false;
            }
            o.attributes.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
            continue;
        }
        if (parse_pr_option(argc, argv, i, o, error)) {
            if (!error.empty()) return false;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || (arg != "--ddb" && arg != "--design" && arg != "--out" && arg != "--ini" &&
                                        arg != "--assignments" && arg != "--threads")) {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = tool_missing_value(arg);
            return false;
        }
        const std::string value = argv[++i];
        // Every path option: an empty path names nothing, whether the
        // option is needed or not.
        if (value.empty() && arg != "--threads") {
            error = tool_empty_path("option " + arg, arg == "--ddb" ? "folder" : "file");
            return false;
        }
        if (arg == "--ddb")
            o.ddb = value;
        else if (arg == "--design")
            o.design = value;
        else if (arg == "--out")
            o.out = value;
        else if (arg == "--ini")
            o.ini = value;
        else if (arg == "--assignments")
            o.assignments = value;
        else if (arg == "--threads") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || n < 1 || n > 1024) {
                error = "--threads takes a number from 1 to 1024";
                return false;
            }
            o.threads = static_cast<int>(n);
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (!o.attributes.empty() && !o.state) {
        error = "--attribute needs --state";
        return false;
    }
    if (o.metadata && !o.state) {
        error = "--metadata needs --state";
        return false;
    }
    if (!o.recompiled.empty() && o.base_revision.empty()) {
        error = "--recompiled needs --base-revision";
        return false;
    }
    if (o.design.empty()) {
        error = "--design FILE is needed: the fitted design to assemble";
        return false;
    }
    if (o.out.empty()) {
        error = "--out SOF is needed: where the SOF goes, with the run's other files beside it";
        return false;
    }
    return true;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The assembler's profiler bins, one line per place in the tree (a name
// under its chain of enclosing bins) in the order they first opened,
// indented by nesting, with their summed times: a phase name that recurs
// under another parent (the ASD step's "assemble_bcm_bits") keeps a line of
// its own.
void print_phases()
{
    struct PHASE {
        std::string name;
        int depth = 0;
        double seconds = 0;
        int count = 0;
    };
    std::vector<PHASE> phases;
    std::map<std::string, std::size_t> index;      // path -> phase
    std::map<std::string, std::string> last_path;  // name -> path of its latest bin
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records()) {
        if (r.tag != "ASM2") continue;
        // The parent's path is that of the latest bin of its name; a parent
        // that is no bin of the assembler's stands alone.
        std::string path = r.name;
        int depth = 0;
        if (!r.parent.empty()) {
            auto parent = last_path.find(r.parent);
            const std::string& parent_path = parent == last_path.end() ? r.parent : parent->second;
            path = parent_path + "\n" + r.name;
            depth = 1 + static_cast<int>(std::count(parent_path.begin(), parent_path.end(), '\n'));
        }
        last_path[r.name] = path;
        if (!r.closed) continue;
        auto [it, added] = index.try_emplace(path, phases.size());
        if (added) phases.push_back({r.name, std::min(depth, 16), 0, 0});
        phases[it->second].seconds += r.seconds;
        ++phases[it->second].count;
    }
    std::cout << "Phases:\n";
    for (const PHASE& p : phases) {
        const int depth = p.depth;
        std::ostringstream line;
        line << std::string(2 + 2 * depth, ' ') << p.name;
        std::cout << std::left << std::setw(40) << line.str() << std::right << std::fixed << std::setprecision(3)
                  << std::setw(10) << p.seconds * 1000.0 << " ms";
        if (p.count > 1) std::cout << "  (" << p.count << " parts)";
        std::cout << "\n";
    }
}

// The bits set per section of a device, for sections that hold any (at
// most `lines` lines); returns the total.
std::size_t print_set_bits(POF_ISECTORS& set, std::size_t lines)
{
    std::size_t total = 0;
    std::size_t printed = 0;
    for (int i = 0; i < set.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *set.get_sector(i);
        for (int k = 0; k < sector.get_section_count(); ++k) {
            const POF_ISECTION& s = *sector.get_section(k);
            std::size_t n = 0;
            for (std::uint32_t b = 0; b < s.get_num_bytes(); ++b)
                n += static_cast<std::size_t>(__builtin_popcount(s.get_data()[b]));
            total += n;
            if (n == 0) continue;
            if (printed++ < lines) {
                const POF_ITYPE_SECTOR_ID& id = sector.get_id();
                std::cout << "  " << pof_sector_type_name(id.get_sector_type()) << "_" << id.get_x0() << "_"
                          << id.get_x1() << (id.get_druvel_type() != "N/A" ? ":" + id.get_druvel_type() : "")
                          << " " << s.get_type().get_name() << ": " << n << " bits set\n";
            } else if (printed == lines + 1) {
                std::cout << "  ...\n";
            }
        }
    }
    return total;
}

bool same_sections(POF_ISECTORS& a, POF_ISECTORS& b)
{
    if (a.get_sector_count() != b.get_sector_count()) return false;
    for (int i = 0; i < a.get_sector_count(); ++i) {
        const POF_ISECTIONS& x = *a.get_sector(i);
        const POF_ISECTIONS& y = *b.get_sector(i);
        if (x.get_section_count() != y.get_section_count()) return false;
        for (int k = 0; k < x.get_section_count(); ++k) {
            const POF_ISECTION& s = *x.get_section(k);
            const POF_ISECTION& t = *y.get_section(k);
            if (s.get_num_bytes() != t.get_num_bytes() ||
                !std::equal(s.get_data(), s.get_data() + s.get_num_bytes(), t.get_data()))
                return false;
        }
    }
    return true;
}

// The POF-section device's memories (namespaces 0 to 5) that hold any bit
// set, one line each; returns the total.
std::size_t print_memory_bits(const PGMIO_IPOF2_DATA& data)
{
    std::size_t total = 0;
    for (std::uint32_t nspace = 0; nspace < 6; ++nspace) {
        const PGMIO_IPOF2_MEMORY* memory = data.get_memory(nspace);
        if (!memory) continue;
        std::size_t n = 0;
        for (std::uint32_t b = 0; b < memory->get_byte_size(); ++b)
            n += static_cast<std::size_t>(__builtin_popcount(memory->get_bytes()[b]));
        total += n;
        if (n != 0) std::cout << "  " << memory->get_name() << ": " << n << " bits set\n";
    }
    return total;
}

bool same_memories(const PGMIO_IPOF2_DATA& a, const PGMIO_IPOF2_DATA& b)
{
    for (std::uint32_t nspace = 0; nspace < 6; ++nspace) {
        const PGMIO_IPOF2_MEMORY* x = a.get_memory(nspace);
        const PGMIO_IPOF2_MEMORY* y = b.get_memory(nspace);
        if (!x || !y) {
            if (x != y) return false;
            continue;
        }
        if (x->get_byte_size() != y->get_byte_size() ||
            !std::equal(x->get_bytes(), x->get_bytes() + x->get_byte_size(), y->get_bytes()))
            return false;
    }
    return true;
}

// Where the bytes the run wrote for `target` lie until the run's outputs
// are put in place: the set's temporary file, else the target itself.
std::string written_path(const FIO_OUTPUT_SET& outputs, const std::string& target)
{
    const std::string pending = outputs.pending_path(FIO_PATH(target));
    return pending.empty() ? FIO_PATH(target).fullpath() : pending;
}

// "<n> bytes", or "size unknown" when the file cannot be looked at.
std::string file_size_text(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? std::string("size unknown") : std::to_string(size) + " bytes";
}

// The path a partitions' report line names: what follows its last "; "
// (the whole line when there is none).
std::string report_line_path(const std::string& line)
{
    const std::size_t at = line.rfind("; ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

// Points the chip's PR records at the base run that wrote `o.base_revision`
// (HOST_CHIP::set_base_revision); the error text when the SOF is missing,
// the design has no PR partitions or a --recompiled name is none of them.
std::string set_base_revision(HOST_CHIP& chip, const OPTIONS& o)
{
    if (const std::string refusal = fio_input_refusal(o.base_revision); !refusal.empty())
        return "the base revision SOF " + refusal;
    if (!std::filesystem::is_regular_file(o.base_revision)) return "no base revision SOF at " + o.base_revision;
    const DBCM_REGIONS* regions = chip.get_design().chip.get_pr_regions();
    if (!regions || regions->get_nregions() < 2) return "the design has no PR partitions for --base-revision";
    for (const std::string& name : o.recompiled) {
        bool found = false;
        for (int p = 1; p < regions->get_nregions(); ++p) found = found || regions->get_name(p) == name;
        if (!found) return "--recompiled \"" + msg_input_excerpt(name) + "\" names no PR partition of the design";
    }
    chip.set_base_revision(o.base_revision, o.recompiled);
    return "";
}

// The files of the base run that the PR verification of a --base-revision
// run reads, each read now as the verification will read it: every
// region's mask file beside the base SOF (as HOST_CHIP::set_base_revision
// names them) and, where a region keeps its base SOF and the device reads
// SOFs back (any family but Brenic), the base SOF. "" when each is there
// and reads whole; else the first that does not, named, with the reason.
std::string base_files_refusal(const HOST_CHIP& chip, const ASM2_ITYPE_DEVICE& type_device, const OPTIONS& o)
{
    if (o.base_revision.empty()) return "";
    const DBCM_REGIONS& regions = *chip.get_design().chip.get_pr_regions();
    const std::vector<ASM2_BASE_REVISION> records = chip.make_revision_info(regions, true).base_revisions;
    // The static region's mask file is the one named after the SOF: without
    // it no mask file of that SOF lies beside it (a partition's mask file is
    // named by the partition, so another run's may lie there), and the SOF
    // is no base of a PR run.
    std::error_code ec;
    if (!std::filesystem::exists(records.front().base_mask_file, ec) && !ec)
        return "the static region's mask file " + records.front().base_mask_file +
               " is not beside the base revision SOF " + o.base_revision +
               ": without it that SOF is no base of a PR run (its design has no PR regions, or its mask files were "
               "moved). Give the SOF of the base revision's run, with its mask files beside it.";
    bool base_sof_read = false;
    for (std::size_t p = 0; p < records.size(); ++p) {
        const ASM2_BASE_REVISION& record = records[p];
        base_sof_read = base_sof_read || !record.base_sof_file.empty();
        if (record.base_mask_file.empty()) continue;
        const std::string& file = record.base_mask_file;
        const std::string what =
            "the base revision's " + (p == 0 ? std::string("static region's mask file ")
                                             : "mask file of partition " +
                                                   msg_input_excerpt(regions.get_name(static_cast<int>(p))) + " ");
        if (const std::string refusal = fio_input_refusal(file); !refusal.empty()) return what + refusal;
        if (!std::filesystem::exists(file))
            return what + file + ": no such file (the run of " + o.base_revision + " writes it beside that SOF)";
        // A static region's file is an MSF, a partition's a PMSF or CMSF.
        if (const std::string reason = asm2_pr_mask_file_refusal(type_device, FIO_PATH(file), p > 0); !reason.empty())
            return what + file + ": " + reason;
    }
    if (!base_sof_read || type_device.get_family() == "brenic") return "";
    if (const std::string reason = asm2_device2_sof_refusal(type_device, FIO_PATH(o.base_revision)); !reason.empty())
        return "the base revision SOF " + o.base_revision + ": " + reason;
    return "";
}

// The --attribute arguments, checked against the part's assembler database
// before the assembly (the scripting state reads them only after it, and
// an unknown one stops the run there): "" when each names a block instance
// of the part and an attribute of its block type, as the state's
// get_attribute finds them; else the first that does not, named.
std::string attribute_refusal(const ASMMDB_ITYPE_FACTORY& factory, const ASM2_ITYPE_DEVICE& type_device,
                              const std::string& part, const OPTIONS& o)
{
    const ASMMDB_SYMBOLS& symbols = *factory.get_symbols();
    const ASMMDB_ITYPE_DEVICE* device = factory.get_device_type(symbols.get_symbol(type_device.get_device_name().c_str()));
    for (const auto& [uid, attribute] : o.attributes) {
        const std::string argument = "--attribute " + msg_input_excerpt(uid) + " " + msg_input_excerpt(attribute) + ": ";
        const ASMMDB_SYMBOL uid_symbol = symbols.get_symbol(uid.c_str());
        ASMMDB_TYPE_PLACEMENT placement;
        if (device == nullptr || uid_symbol.is_null() || !device->get_placement(uid_symbol, placement))
            return argument + "the part " + msg_input_excerpt(part) + " has no block instance " +
                   msg_input_excerpt(uid);
        // The block type of the uid's first physical block that is not
        // virtual, in the sector it is placed in.
        const ASMMDB_ITYPE_SECTOR* sector = device->get_type_sector(
            static_cast<std::uint32_t>(placement.sector_type), placement.x0, placement.x1, placement.druvel);
        const ASMMDB_ITYPE_BLOCK* block = nullptr;
        if (sector != nullptr) {
            const ASMMDB_TYPE_PBLOCKS& pblocks = sector->get_pblocks();
            for (std::int32_t index : pblocks.get_indices(uid_symbol)) {
                if (index < 0 || static_cast<std::uint32_t>(index) >= pblocks.get_count()) break;
                const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(index));
                if (pblock.is_virtual()) continue;
                block = factory.get_block_types().find(pblock.get_type());
                break;
            }
        }
        if (block == nullptr) return argument + msg_input_excerpt(uid) + " is no block instance with attributes";
        const ASMMDB_SYMBOL attribute_symbol = symbols.get_symbol(attribute.c_str());
        const std::int32_t index = attribute_symbol.is_null() ? -1 : block->get_attributes().get_index(attribute_symbol);
        if (index < 0 || static_cast<std::uint32_t>(index) >= block->get_a2b().get_count())
            return argument + "a block of type " + symbols.get_name(block->get_name()) + " has no attribute " +
                   msg_input_excerpt(attribute);
    }
    return "";
}

// Whether the device of `type_device` is the POF-section device (the
// family Brenic, as the type device makes it), whose POF holds no
// metadata for the scripting state to read.
bool writes_pof(const ASM2_TYPE_DEVICE& type_device)
{
    return type_device.get_family() == "brenic" && !cfg_is_on("asm2_pof", false);
}

// The end of a refusal of a device database that lacks a file.
std::string incomplete_database(const std::string& ddb)
{
    return "the device database at " + ddb + " is incomplete (the ready database is the build's copy " +
           FW_SAMPLE_DDB + ", which the build makes from samples/ddb)";
}

// The --ddb folder: a folder holding the part catalogue; "" when it is one.
std::string database_refusal(const std::string& ddb)
{
    std::error_code error;
    if (!std::filesystem::exists(ddb, error)) return "no device database at " + ddb;
    if (!std::filesystem::is_directory(ddb, error)) return "no device database at " + ddb + ": not a folder";
    const std::string catalogue = ddb + "/partcatalog.txtpb";
    if (std::filesystem::exists(catalogue, error)) return "";
    return catalogue + ": no such file; " + incomplete_database(ddb);
}

// The files the run reads from the device folder of the design's part,
// each with whether the run can go without it: the assembler database
// "<device>_asmm.ddb" (where registration looks for it) and, for a device
// with a SOF layout (any but Brenic's POF-section device, as create_device
// chooses), "sof_meta.pb" and, for a PR design, the mask-file layouts
// "msf_meta.pb" and "pmsf_meta.pb" (a design with partitions); the files a
// device may go without: the programming sequence, and the
// register-configuration tables, which come as a pair (neither optional
// once either is there). None when the part has no device folder.
std::vector<std::pair<std::string, bool>> device_folder_files(ASMMDB_ITYPE_FACTORY_REGISTRY& registry,
                                                              const HOST_CHIP& chip)
{
    const std::string part = lower(chip.get_part_name());
    const DEV_DEVICE_ENUM base = DEV_PART_MANAGER::get_base_device_of(
        DEV_PART_MANAGER::get_device_of(dstr_get_dev_part_enum_by_string(part.c_str())));
    const DEV_FAMILY_ENUM family = DEV_PART_MANAGER::get_family_of(base);
    const std::string folder = DEV_PATH::device_level_directory(family, base);
    if (folder.empty()) return {};
    std::vector<std::pair<std::string, bool>> files;
    FIO_PATH database;
    DEV_PATH::build_device_level_file_path(family, base, lower(dstr_get_debug_string(base)) + "_asmm", database, false);
    files.emplace_back(database.extension("ddb").text(), false);
    const char* family_name = registry.get_family_name(part.c_str());
    const char* device_name = registry.get_device_name(part.c_str());
    if (family_name != nullptr && device_name != nullptr &&
        (lower(family_name) != "brenic" || cfg_is_on("asm2_pof", false))) {
        const auto layout = [&](const char* kind) {
            return asm2_device2_layout_path(lower(family_name), device_name, kind);
        };
        // The design's regions, not the chip's partitions: those take the
        // chip's output path when they are first made.
        const DBCM_REGIONS* pr = chip.get_design().chip.get_pr_regions();
        const int regions = pr != nullptr ? pr->get_nregions() : 0;
        files.emplace_back(layout("sof"), false);
        if (regions > 0) files.emplace_back(layout("msf"), false);
        if (regions > 1) files.emplace_back(layout("pmsf"), false);
    }
    files.emplace_back(folder + "programming_sequence.pb.enc", true);
    const std::string tables[] = {folder + "acr.progseq.csv.enc", folder + "acr.msar.csv.enc"};
    const bool either = std::filesystem::exists(tables[0]) || std::filesystem::exists(tables[1]);
    for (const std::string& table : tables) files.emplace_back(table, !either);
    return files;
}

// The device folder's files (device_folder_files), checked before the
// assembler database is used: "" when the folder holds what the run needs;
// else each file missing or not a regular file, and that the database is
// incomplete.
std::string device_folder_refusal(ASMMDB_ITYPE_FACTORY_REGISTRY& registry, const HOST_CHIP& chip, const OPTIONS& o)
{
    std::vector<std::string> faults;
    std::vector<std::string> missing;
    for (const auto& [path, optional] : device_folder_files(registry, chip)) {
        if (const std::string refusal = fio_input_refusal(path); !refusal.empty())
            faults.push_back(refusal);
        else if (!optional && !std::filesystem::exists(path))
            missing.push_back(path);
    }
    if (faults.empty() && missing.empty()) return "";
    std::string text;
    for (const std::string& fault : faults) text += fault + "; ";
    for (std::size_t i = 0; i < missing.size(); ++i)
        text += missing[i] + (i + 1 < missing.size() ? ", " : ": no such file; ");
    return text + incomplete_database(o.ddb);
}

// The inputs the options name, noted before anything is read: the
// design, the knobs, the assignments, the base revision SOF and the device
// database's part catalogue.
void add_option_inputs(HOST_RUN_INPUTS& inputs, const OPTIONS& o)
{
    inputs.add(o.design, "the design file (--design " + o.design + ")");
    inputs.add(o.ini, "the knob file (--ini " + o.ini + ")");
    inputs.add(o.assignments, "the assignments file (--assignments " + o.assignments + ")");
    inputs.add(o.base_revision, "the base revision SOF (--base-revision " + o.base_revision + ")");
    inputs.add(o.ddb + "/partcatalog.txtpb", "the part catalogue of the device database " + o.ddb);
}

// The inputs that the design, the assignments and the device database name,
// noted once they are known: the intents and routing-graph files the
// design names, the register XML of the assignments, the device folder's
// files and the base files of the PR records (those of --base-revision, or
// those the design's records name).
void add_design_inputs(HOST_RUN_INPUTS& inputs, ASMMDB_ITYPE_FACTORY_REGISTRY& registry, const HOST_CHIP& chip)
{
    const DBCM_DESIGN& design = chip.get_design();
    if (design.intents_file) inputs.add(*design.intents_file, "the intents file the design names (" + *design.intents_file + ")");
    if (design.routing_graph_file)
        inputs.add(*design.routing_graph_file, "the routing-graph file the design names (" + *design.routing_graph_file + ")");
    const std::string acr = asm2_get_acr_file_assignment();
    inputs.add(acr, "the register XML the assignments name (" + acr + ")");
    for (const auto& file : device_folder_files(registry, chip))
        inputs.add(file.first, "a file of the device database (" + file.first + ")");
    const DBCM_REGIONS* pr = design.chip.get_pr_regions();
    if (pr == nullptr || pr->get_nregions() == 0) return;
    // As the PR verification reads them: each record's base mask file (a
    // partition's first under the run's output extension, when there is
    // one so named) and, once the static region has a base mask file, the
    // base SOFs of the records.
    const std::vector<ASM2_BASE_REVISION> records = chip.make_revision_info(*pr, true).base_revisions;
    const std::string extension = FIO_PATH(chip.get_output_path()).get_extension();
    for (std::size_t p = 0; p < records.size(); ++p) {
        const std::string region =
            p == 0 ? std::string("the static region") : "partition " + msg_input_excerpt(pr->get_name(static_cast<int>(p)));
        const std::string& file = records[p].base_mask_file;
        if (file.empty()) continue;
        inputs.add(file, "the base mask file of " + region + " (" + file + ")");
        const std::string first = FIO_PATH(file).extension(records[p].cmsf ? "cmsf" : extension).text();
        if (p > 0 && FIO_FILE_SYSTEM::exists(first)) inputs.add(first, "the base mask file of " + region + " (" + first + ")");
    }
    if (records[0].base_mask_file.empty()) return;
    for (std::size_t p = 0; p < records.size(); ++p)
        inputs.add(records[p].base_sof_file, "the base SOF of the records (" + records[p].base_sof_file + ")");
}

// The refusal of the first of `files` that is one of `inputs`, "" when
// none is.
std::string input_output_refusal(const HOST_RUN_INPUTS& inputs, const std::vector<HOST_OUTPUT_FILE>& files)
{
    for (const HOST_OUTPUT_FILE& file : files)
        if (std::string refusal = inputs.refusal(file.path, file.label, file.advice); !refusal.empty()) return refusal;
    return "";
}

// The regions debug dump, when the run made one: the run's diagnostic, put
// in place when the run ends, whether it failed or not.
void print_regions_dump()
{
    const std::string& dump = asm2_regions_vdebug().dump_path();
    if (!dump.empty()) std::cout << "Regions debug dump: " << dump << "\n";
}

// The PR mask files of the run, read back through the section-file layer:
// per file the region's name, the bits set in each mask section of its
// CORE sectors (CRAM_MASK, ERAM_MASK and the PR-mask kinds, in layout
// order, summed over the sectors) and whether its hash is the one the
// chip received; then the PR verification's messages and the regions
// debug dump. False when a file cannot be read or its hash differs.
bool print_pr_mask_files(HOST_CHIP& chip, const ASM2_ITYPE_DEVICE& type_device, const FIO_OUTPUT_SET& outputs)
{
    ASM2_IPARTITIONS& partitions = chip.get_pr_partitions();
    if (partitions.get_nregions() == 0) return true;
    bool good = true;
    const HOST_CHIP::RECEIVED& received = chip.get_received();
    std::size_t next_mask_hash = 0;  // the MSF and SMSF hashes come in write order
    const std::vector<std::string>* lines = partitions.get_revision_info().get_report_lines();
    for (const std::string& line : lines ? *lines : std::vector<std::string>()) {
        const FIO_PATH path(report_line_path(line));
        const std::string ext = path.get_extension();
        const bool pmsf = ext == "pmsf" || ext == "cmsf";
        if (fio_is_written_in_place(path)) {
            std::cout << "Mask file " << path.filename() << " is not a regular file: written in place, not read back\n";
            if (!pmsf) ++next_mask_hash;
            continue;
        }
        std::unique_ptr<POF_ISECTORS> sections =
            asm2_pr_read_grid_sections(type_device, FIO_PATH(written_path(outputs, path.text())), pmsf);
        if (!sections) {
            good = false;
            continue;
        }
        std::vector<std::pair<POF_SECTION_KIND, std::size_t>> counts;  // in first-seen order
        for (int i = 0; i < sections->get_sector_count(); ++i) {
            const POF_ISECTIONS& sector = *sections->get_sector(i);
            if (sector.get_id().get_sector_type() != POF_SECTOR::CORE) continue;
            for (POF_SECTION_KIND kind : sector.get_kinds()) {
                if (kind < POF_SECTION::CRAM_MASK || kind > POF_SECTION::BYPASS_HIGH_MASK) continue;
                const POF_ISECTION& section = *sector.get_section_by_kind(kind);
                std::size_t n = 0;
                for (std::uint32_t b = 0; b < section.get_num_bytes(); ++b)
                    n += static_cast<std::size_t>(__builtin_popcount(section.get_data()[b]));
                auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kind; });
                if (it == counts.end())
                    counts.emplace_back(kind, n);
                else
                    it->second += n;
            }
        }
        std::cout << "Region " << sections->get_region_name() << ", " << path.filename() << ":";
        for (const auto& [kind, n] : counts) std::cout << " " << pof_section_kind_name(kind) << " " << n;
        std::cout << "\n";
        // The hash the writer handed the chip: a PMSF's under its region's
        // file base name, the others' in order.
        std::optional<std::string> given;
        if (pmsf) {
            for (const auto& [name, hash] : received.region_mask_hashes)
                if (name == path.base_name()) given = hash;
        } else if (next_mask_hash < received.mask_hashes.size()) {
            given = received.mask_hashes[next_mask_hash++];
        }
        const bool same = given && *given == asm2_pr_region_mask_hash(*sections);
        good = good && same;
        std::cout << "  hash " << (same ? "equals" : "DIFFERS from") << " the one the chip received\n";
    }
    std::cout << "PR verification messages:\n";
    std::size_t shown = 0;
    for (const MSG_RECORD& m : msg_recorded_messages()) {
        if (m.id_name.find("_ASM2_PR_") == std::string::npos) continue;
        ++shown;
        std::cout << "  " << m.id << " " << m.text << "\n";
        for (const MSG_RECORD& sub : m.subs) std::cout << "    " << sub.id << " " << sub.text << "\n";
    }
    if (shown == 0) std::cout << "  (none: no region has a base revision)\n";
    print_regions_dump();
    return good;
}

// The ASD part of the report: the SMH file of each sensitivity line with
// its size, the line, the ASD regions with their ids, the sensitivity infos
// as posted, and the first check points of "asd_check_points.txt" in the
// working directory when the run wrote one (read where the run's outputs
// wait to be put in place).
void print_asd_report(ASM2_IPARTITIONS& partitions, const FIO_OUTPUT_SET& outputs)
{
    const int nregions = partitions.get_nregions();
    if (nregions == 0) return;
    const std::vector<std::string>* lines = partitions.get_revision_info().get_report_lines();
    if (lines) {
        const PGMIO_ISMH_WRITER& writer = pgmio_pof2_get_factory()->get_smh_writer();
        for (const std::string& line : *lines) {
            const std::string smh = writer.get_path(report_line_path(line));
            std::cout << "SMH file: " << smh << " (" << file_size_text(written_path(outputs, smh)) << ")\n";
            std::cout << "ASD report: " << line << "\n";
        }
    }
    std::cout << "ASD regions: " << nregions;
    if (auto* asd = dynamic_cast<ASM2_IASD_PARTITIONS*>(&partitions)) {
        std::cout << " (ids";
        for (int i = 0; i < nregions; ++i) std::cout << (i ? ", " : " ") << asd->get_region_id(i);
        std::cout << ")";
    }
    std::cout << "\n";
    // The sensitivity infos: the data size, the device's share, and per ASD
    // region its share of critical bits.
    for (const MSG_RECORD& m : msg_recorded_messages()) {
        if (m.id < 19766 || m.id > 19769) continue;
        std::cout << "  Info (" << m.id << "): " << m.text << "\n";
        for (const MSG_RECORD& sub : m.subs) std::cout << "    Info (" << sub.id << "): " << sub.text << "\n";
    }
    const std::string points_file = outputs.pending_path(FIO_PATH(kHostCheckPointsFile));
    if (points_file.empty()) return;
    std::ifstream points(points_file);
    if (!points) return;
    std::cout << "Check points (" << FIO_PATH(kHostCheckPointsFile).fullpath()
              << ", the first 6 lines):\n";
    std::string point;
    for (int n = 0; n < 6 && std::getline(points, point); ++n) std::cout << "  " << point << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    fio_guard_run("asm2_run");
    OPTIONS o;
    std::string error;
    bool help = false;
    if (!parse(argc, argv, o, help, error)) return tool_usage_error(kTool, error);
    if (help) return tool_help(kTool);

    if (!o.ini.empty() && !cfg_load_ini_file(o.ini, &error)) return fail(error);
    cfg_set_value("asm2_print_statistics", "on");
    if (o.threads > 0) PUT_PROCESSOR_MANAGER::set_budget(o.threads);

    // The folder of the run's outputs, held for the run before anything is
    // loaded: made when missing (and removed again unless the run puts its
    // outputs in place), locked against a second run, repaired of what an
    // ended run left there.
    FIO_RUN_FOLDER run_folder;
    const std::string not_opened = host_open_run_folder(run_folder, o.out, "--out ");
    host_print_repairs(std::cout);
    if (!not_opened.empty()) return fail(not_opened);
    // Every output of the run (the SOF, the mask files, the SMH file, the
    // check points and the statistics report) waits in this set until the
    // run has succeeded; a run that fails leaves every previous file as it
    // was. The statistics report goes beside the SOF.
    FIO_OUTPUT_SET outputs{FIO_PATH(o.out)};
    for (const std::string& side : {asm2_statistics_path(), FIO_PATH(kHostCheckPointsFile).fullpath()})
        if (FIO_PATH(side) == FIO_PATH(o.out))
            return fail("--out " + FIO_PATH(o.out).fullpath() + " is where the run writes another of its outputs");
    // No output may replace a file the run reads (the user's design, say):
    // the inputs the options name are checked now, those the design names
    // once it is read, each before anything is written.
    HOST_RUN_INPUTS inputs;
    add_option_inputs(inputs, o);
    if (const std::string refusal = input_output_refusal(inputs, host_sof_output_files(o.out, "--out "));
        !refusal.empty())
        return fail(refusal);
    // A path the run cannot write is refused now, not after the load and
    // the assembly. The folders of the other outputs (the folder a linked
    // SOF lies in; the check points' working folder, once the design says
    // it has them) are held from here on, and repaired.
    if (const std::string refusal = host_check_sof_outputs(o.out, "--out "); !refusal.empty()) {
        host_print_repairs(std::cout);
        return fail(refusal);
    }
    host_print_repairs(std::cout);

    if (const std::string refusal = database_refusal(o.ddb); !refusal.empty()) return fail(refusal);
    gen_set_device_db_fullpath(o.ddb);
    DEV_PART_MANAGER::reload();
    if (!DEV_PART_MANAGER::get_load_error().empty()) return fail(DEV_PART_MANAGER::get_load_error());
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    {
        std::unique_ptr<ASM2_IREGISTER> registration(bitforge_create_iregister(*registry));
        registration->init();
        registration->register_all();
    }

    std::unique_ptr<HOST_CHIP> chip = HOST_CHIP::load(o.design, error);
    if (!chip) return fail(error);
    // The partitions place the mask files beside the output (in the working
    // directory for a SOF written in place).
    chip->set_output_path(host_side_output_base(o.out));
    if (!o.base_revision.empty()) {
        error = set_base_revision(*chip, o);
        if (!error.empty()) return fail(error);
    }
    const std::string part = chip->get_part_name();
    if (!DMGR_UTILITY::set_current_part(part.c_str()))
        return fail("the part " + msg_input_excerpt(part) + " of " + o.design + " is not in the device database at " +
                    o.ddb);
    // register_all leaves out the parts of families it does not register
    // (Pellix): the design's part is registered on its own.
    if (!host_register_part(*registry, part, error)) return fail(error);

    if (const std::string refusal = device_folder_refusal(*registry, *chip, o); !refusal.empty()) return fail(refusal);

    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, lower(part).c_str()));
    ASMMDB_ITYPE_FACTORY* factory = registry->get_type_factory(type_device->get_device_name().c_str());
    if (!factory) return fail("no assembler database for " + msg_input_excerpt(type_device->get_device_name()));
    // What the assembly and the report would stop on only after the
    // assembly is checked now: the base run's files, the attributes to read.
    if (const std::string refusal = base_files_refusal(*chip, *type_device, o); !refusal.empty()) return fail(refusal);
    if (const std::string refusal = attribute_refusal(*factory, *type_device, part, o); !refusal.empty())
        return fail(refusal);
    if (o.metadata && writes_pof(*type_device))
        return fail("--metadata: the part " + msg_input_excerpt(part) +
                    " is written as a POF, which holds no metadata to print. Run without --metadata.");

    acf_set_manager_available(true);
    if (!o.assignments.empty() && !acf_load_file(o.assignments, &error)) return fail(error);
    // The register XML that the assignments name is read in the assembly,
    // where something other than a file would pass for a missing file.
    if (const std::string refusal = fio_input_refusal(asm2_get_acr_file_assignment()); !refusal.empty())
        return fail("the ACR_CONFIGURATION_FILE assignment of " + o.assignments + ": " + refusal);

    add_design_inputs(inputs, *registry, *chip);
    std::vector<HOST_OUTPUT_FILE> files = host_sof_output_files(o.out, "--out ");
    for (HOST_OUTPUT_FILE& file : host_design_output_files(*chip, type_device->get_family() == "brenic"))
        files.push_back(std::move(file));
    if (const std::string refusal = input_output_refusal(inputs, files); !refusal.empty()) return fail(refusal);

    const std::string refusal = host_check_design_outputs(*chip);
    host_print_repairs(std::cout);
    if (!refusal.empty()) return fail(refusal);
    // A SOF written in place (a device, a pipe) is not read back: reading a
    // pipe would wait for ever, and a device does not give back what it
    // was given.
    const bool in_place = fio_is_written_in_place(FIO_PATH(o.out));

    // The converter outlives the instance that uses it.
    std::unique_ptr<ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS> converter;
    std::unique_ptr<ASM2_IINSTANCE> instance;
    std::unique_ptr<ASM2_IDEVICE> own_device;
    ASM2_IDEVICE* device = nullptr;
    ASM2_ISCRIPTING0::HANDLE handle = ASM2_ISCRIPTING0::kInvalidHandle;
    bool written = false;
    GEN_PROFILE_BINS::clear();
    if (o.state) {
        chip->set_sof_path(o.out);
        handle = asm2_get_iscripting0().assemble_chip(*chip);
        device = asm2_get_istate().get_device(handle);
        // assemble_chip posts the write's failure; nothing else posts it.
        written = true;
        for (const MSG_RECORD& m : msg_recorded_messages()) written = written && m.id != 23734;
    } else {
        own_device.reset(type_device->create_device());
        device = own_device.get();
        device->set_project(chip.get());
        device->setup_druvel();
        if (o.external_converter)
            converter.reset(bitforge_create_bcm2bits(type_device->get_family(), type_device->get_device_name()));
        instance.reset(converter ? bitforge_create_iinstance_deprecated(*factory, *converter)
                                 : bitforge_create_iinstance(*factory));
        instance->assemble_to_bits(*device->get_project(), *device);
        written = device->write(FIO_PATH(o.out));
    }
    // A SOF that was not written is not read back: whatever lies at the
    // path is not this run's.
    if (!written) {
        outputs.discard();
        print_regions_dump();
        return tool_finish(kTool, fail("the SOF " + FIO_PATH(o.out).fullpath() + " could not be written"));
    }

    std::cout << "Assembled " << o.design << " (part " << part << ", "
              << (o.threads > 0 ? std::to_string(o.threads) : std::string("all")) << " threads)\n";
    print_phases();

    std::cout << "Statistics:\n";
    auto* statistics = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics());
    for (const ASM2_ISTATISTICS::COUNTS& row : statistics->get_rows())
        std::cout << "  " << std::left << std::setw(6) << row.name << std::right << " blocks " << std::setw(8)
                  << row.blocks << "  attributes " << std::setw(9) << row.attributes << "  bits " << std::setw(10)
                  << row.bits << "\n";
    // The Brenic family's routing phases: the bits each one set.
    for (const ASM2_ISTATISTICS::COUNTS& row : statistics->get_rows())
        if (row.name == "crf" || row.name == "rpi")
            std::cout << (row.name == "crf" ? "CRF" : "RPI") << " bits set: " << row.bits << "\n";
    std::cout << "Conflicts: none\n";

    // The POF-section device (family Brenic) keeps no virtual sections and
    // offers its image as memories.
    const bool pof = type_device->get_family() == "brenic";
    std::cout << "Virtual sections:\n";
    if (pof) {
        std::cout << "  (none: the POF-section device keeps none)\n";
    } else {
        const POF_IVSECTIONS& vsections = device->get_sectors()->get_vsections();
        for (std::uint64_t i = 0; i < vsections.size(); ++i)
            std::cout << "  " << std::left << std::setw(28) << vsections.get(i).get_name() << std::right
                      << std::setw(8) << vsections.get(i).get_data().size() << " bytes\n";
    }

    const HOST_CHIP::RECEIVED& received = chip->get_received();
    std::cout << "Hashes:\n";
    auto hash = [](const char* name, const std::optional<std::string>& h) {
        std::cout << "  " << std::left << std::setw(6) << name << std::right << (h ? *h : std::string("(none)"))
                  << "\n";
    };
    hash("CVP", received.cvp_hash);
    hash("IO", received.io_hash);
    hash("HPIO", received.hpio_hash);
    hash("CRAM", received.cram_hash);

    bool same = true;
    if (in_place) {
        // A device or a pipe; or a file the run was given as a descriptor
        // (/dev/fd/<n>), written through it as a pipe is.
        struct stat st {};
        const bool given = ::stat(o.out.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        std::cout << "Not reloaded: " << o.out
                  << (given ? " is a file given as a descriptor" : " is not a regular file")
                  << "; the SOF was written to it in place\n";
    } else {
        std::unique_ptr<ASM2_IDEVICE> reloaded(type_device->create_device());
        reloaded->load(FIO_PATH(written_path(outputs, o.out)));
        same = pof ? same_memories(*device->get_pof2_data(), *reloaded->get_pof2_data())
                   : same_sections(*device->get_sectors(), *reloaded->get_sectors());
        std::cout << "Reloaded " << o.out << ":\n";
        const std::size_t total =
            pof ? print_memory_bits(*reloaded->get_pof2_data()) : print_set_bits(*reloaded->get_sectors(), 20);
        std::cout << "  " << total << " bits set, " << (same ? "identical to" : "DIFFERENT from")
                  << " the assembled device\n";
    }
    std::cout << "Output: " << FIO_PATH(o.out).fullpath() << "\n";
    // The lines of the mask files the PR passes wrote.
    if (chip->get_pr_partitions().get_nregions() > 0) {
        const std::vector<std::string>* lines = chip->get_pr_partitions().get_revision_info().get_report_lines();
        for (const std::string& line : lines ? *lines : std::vector<std::string>())
            std::cout << "Mask file: " << line << " ("
                      << file_size_text(written_path(outputs, report_line_path(line))) << ")\n";
    }
    // The mask hashes the chip received from the written mask files.
    for (const std::string& mask_hash : received.mask_hashes) std::cout << "Mask hash: " << mask_hash << "\n";
    for (const auto& [region, region_hash] : received.region_mask_hashes)
        std::cout << "Region mask hash: " << region << " " << region_hash << "\n";
    const bool masks_good = pof || print_pr_mask_files(*chip, *type_device, outputs);
    print_asd_report(chip->get_asd_partitions(), outputs);
    if (o.state) std::cout << "Scripting state: handle " << handle << ", SOF " << chip->get_sof_path() << "\n";
    for (const auto& [uid, attribute] : o.attributes)
        std::cout << "  " << uid << " " << attribute << " = "
                  << asm2_get_iscripting0().get_attribute(handle, uid.c_str(), attribute.c_str()) << "\n";
    if (o.metadata) {
        ASM2_ISCRIPTING0& scripting = asm2_get_iscripting0();
        std::cout << "Metadata of handle " << handle << ":\n";
        for (const std::string& name : scripting.get_metadata_names(handle))
            std::cout << "  " << name << " = " << scripting.get_metadata_value(handle, name.c_str()) << "\n";
        std::cout << "Firmware settings of handle " << handle << ":\n";
        for (const std::string& setting : scripting.list_firmware_settings(handle)) {
            // The name line, then the data (hex) cut to one line.
            const std::size_t end = setting.find('\n');
            const std::string data = end == std::string::npos ? "" : setting.substr(end + 1);
            std::cout << "  " << setting.substr(0, end) << "\n    "
                      << (data.size() > 64 ? data.substr(0, 64) + "... (" + std::to_string(data.size() / 2) + " bytes)"
                                           : data)
                      << "\n";
        }
    }
    // The outputs are put in place only when the whole run succeeded.
    if (!same || !masks_good || msg_posted_error_count() != 0) {
        outputs.discard();
        std::cout << "No output written: the run failed, every previous file stays as it was\n";
        return tool_finish(kTool, 1, TOOL_NOTHING_PLACED);
    }
    host_print_repairs(std::cout);
    // The report is part of the run: one that cannot be written to standard
    // output (a full disk) puts nothing in place.
    if (!tool_report_written(kTool)) {
        outputs.discard();
        return tool_finish(kTool, 1, TOOL_NOTHING_PLACED);
    }
    // The regions debug dump stays open for the process: one written in
    // place (a pipe, a device) gets its last bytes now, since the process
    // may end at once once every output is in place (the set flushes a
    // dump it puts in place itself).
    asm2_regions_debug_flush();
    if (!outputs.commit(&error)) return tool_finish(kTool, fail(error));
    run_folder.keep();
    return tool_exit(kTool, tool_finish(kTool, 0, TOOL_OUTPUTS_PLACED), TOOL_OUTPUTS_PLACED);
}
