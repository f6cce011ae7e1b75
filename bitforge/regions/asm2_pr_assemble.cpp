/*
 * Turns the bit listener's PR masks into region masks and then into mask files. assemble() creates
 * the region set, lets the BCM, routing, PR-mask and vector passes work on it in turn, merges
 * child regions and verifies the result; a failed verification means that nothing is written.
 * write_files() first lists the files that the revision records and the device family call for,
 * has the whole list checked, and only then writes them, adding a report line for each success.
 * The region set is the state that passes, analyzer and writer share, so their order matters.
 */
#include "bitforge/regions/asm2_pr_assemble.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "bitforge/regions/asm2_regions_crf_assemble.h"
#include "bitforge/regions/asm2_regions_crf_assemble2.h"
#include "bitforge/regions/asm2_regions_vector_assemble.h"
#include "bitmodel/asmm_instance.h"
#include "knobfile/knobfile.h"
#include "pathworks/pathworks.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>

namespace {

const ASMMDB_SYMBOLS* symbols_of(ASMM_IINSTANCE& instance)
{
    // Checked once at construction, so assemble() can use m_symbols without a null test.
    const ASMMDB_SYMBOLS* symbols = instance.get_type_factory().get_symbols();
    if (symbols == nullptr) MODULE_INTERNAL_ERROR("m_symbols != NULL");
    return symbols;
}

// The output path of the run: directory and name of the revision info.
FIO_PATH output_path(const ASM2_IPROJECT_REVISION_INFO& info)
{
    return FIO_PATH(info.get_output_directory(), info.get_output_name());
}

// Which files a family writes (the lower-case family of the type device).
struct FILE_MODE {
    bool msf_only = false;        // Brenic with an output name ".msf"
    bool security_files = true;   // SMSF (MSF when msf_only)
    bool partition_files = true;  // PMSF or CMSF
};

FILE_MODE file_mode(ASM2_IDEVICE& device, const FIO_PATH& output)
{
    FILE_MODE mode;
    const ASM2_ITYPE_DEVICE* type_device = device.get_type_device();
    // For Brenic the two kinds of file exclude each other: an output "top.msf" gives security
    // files only, any other extension gives partition files only. Other families, and a device
    // without a type device, keep the defaults and may get both.
    if (type_device && type_device->get_family() == "brenic") {
        mode.msf_only = output.get_extension() == "msf";
        mode.security_files = mode.msf_only;
        mode.partition_files = !mode.msf_only;
    }
    return mode;
}

}  // namespace

ASM2_PR_ASSEMBLE::ASM2_PR_ASSEMBLE(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info)
    : m_instance(instance), m_route_info(route_info), m_symbols(symbols_of(instance))
{
}

void ASM2_PR_ASSEMBLE::assemble(DBCM_CHIP&, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device,
                                ASM2_IPARTITIONS& partitions, ASM2_IBIT_LISTENER::IMASKS* masks)
{
    // Without masks the call does nothing: no region set, no files and no report lines.
    if (!masks) return;
    // The interface passes the general partitions type, but assemble_pr_masks() and write_files()
    // need the PR one, so ASD or empty partitions must not be passed with masks.
    auto* pr_partitions = dynamic_cast<ASM2_IPR_PARTITIONS*>(&partitions);
    MODULE_ASSERT(pr_partitions != NULL);

    // Comes before the debug stream and hint are fetched below, which are then handed to the
    // analyzer and the passes.
    asm2_regions_debug_setup(output_path(partitions.get_revision_info()).fullpath());
    ASMM_IDEVICE* asmm_device = device.get_asmm_device(m_instance);
    MODULE_ASSERT(asmm_device != NULL);

    std::unique_ptr<ASM2_PR_REGIONS> regions(asm2_pr_regions_new(*asmm_device, *masks, partitions));
    std::ostream& debug = asm2_regions_debug_stream();
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer(
        asm2_pr_masks_analyzer_new(m_instance, *regions, debug, asm2_regions_debug_hint().c_str()));
    std::unique_ptr<ASM2_IREGIONS_BIT_LOOKUP> lookup(
        asm2_regions_bit_lookup_new(m_instance.get_type_factory(), asmm_device->get_type(), m_route_info));
    // The analyzer gets a plain pointer while the unique_ptr here stays the owner, hence the
    // explicit teardown at the end.
    analyzer->set_bit_lookup(lookup.get());

    {
        ASM2_PROFILE_BIN bin("assemble_region_masks");
        // Shared by the BCM assembler and the non-Brenic routing assembler, so it is declared
        // before both and destroyed after them.
        std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bits(asm2_regions_bcm_bits_new(dbcm_device, m_instance, 0));
        std::unique_ptr<ASM2_IREGIONS_BCM_PR_ASSEMBLE> bcm(asm2_pr_bcm_assemble_new(m_instance, *bits));
        bcm->assemble(partitions, *regions, *analyzer);
        {
            ASM2_PROFILE_BIN routing_bin("assemble_routing_masks");
            const char* family = m_symbols->get_name(m_instance.get_type_factory().get_family());
            std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> routing;
            // The family name may be null, in which case the general routing assembler is used.
            // Only the Brenic one needs the route info, which is why a null m_route_info is
            // accepted until this point.
            if (family && std::string(family) == "brenic") {
                MODULE_ASSERT(m_route_info != NULL);
                routing.reset(asm2_pr_crf_assemble_new(*m_route_info, analyzer->routing_analyzer(), debug));
            } else {
                routing.reset(asm2_pr_routing_assemble2_new(dbcm_device, *bits, m_instance, debug));
            }
            routing->assemble(partitions, *regions, analyzer.get());
        }
        // Uses the same BCM assembler again, after routing has worked on the regions.
        bcm->assemble_pr_masks(*pr_partitions, *regions);
    }
    {
        ASM2_PROFILE_BIN bin("post_assemble_region_masks");
        std::unique_ptr<ASM2_IREGIONS_VECTOR_ASSEMBLE> vectors(
            asm2_regions_vector_assemble_new(dbcm_device, m_instance, debug));
        vectors->assemble(*asmm_device, partitions, *regions);
        // Stands after all the passes and before the verification, so verify_masks() runs on the
        // merged state.
        analyzer->merge_child_regions(partitions);
    }
    // Starts as true so that switching the verification off by the knob still leads to writing.
    // After a failed verification only write_files() is skipped; the teardown below still runs.
    bool verified = true;
    {
        ASM2_PROFILE_BIN bin("verify_regions");
        if (!cfg_is_on("asm_pr_disable_mask_verification")) verified = analyzer->verify_masks(device, partitions);
    }
    if (verified) write_files(device, *pr_partitions, *regions);

    // The analyzer holds the lookup: the lookup goes first, then the
    // analyzer, then the regions it reads.
    analyzer->set_bit_lookup(nullptr);
    lookup.reset();
    analyzer.reset();
    regions.reset();
}

void ASM2_PR_ASSEMBLE::write_files(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions, ASM2_IPR_REGIONS& regions)
{
    ASM2_PROFILE_BIN bin("write_files");
    const ASM2_IPROJECT_REVISION_INFO& info = partitions.get_revision_info();
    const FIO_PATH output = output_path(info);
    const FILE_MODE mode = file_mode(device, output);
    const int nregions = partitions.get_nregions();

    // The files of the run, in writing order.
    std::vector<MASK_FILE> files;
    // Record 0 belongs to the static region. For an output with base name "top" its file is
    // "top.static.msf".
    const ASM2_BASE_REVISION& static_record = info.get_base_revision(0);
    if (!static_record.skip) {
        FIO_PATH path = output;
        path.set_filename(output.base_name() + ".static.msf");
        files.push_back({0, path, false});
    }
    for (int i = 1; i < nregions; ++i) {
        const ASM2_BASE_REVISION& record = info.get_base_revision(static_cast<std::size_t>(i));
        if (record.skip) continue;
        // Each path starts as a copy of the output path, and only the name part is replaced by the
        // partition's name.
        FIO_PATH path = output;
        path.set_base_name(partitions.get_partition_name(i));
        if (mode.partition_files) files.push_back({i, path.extension(record.cmsf ? "cmsf" : "pmsf"), true});
        // A base mask file in the record suppresses only this file; the PMSF or CMSF above does
        // not depend on it. Outside Brenic, a partition "p1" with neither a base mask file nor the
        // cmsf flag gets "p1.pmsf" and then "p1.smsf".
        if (mode.security_files && record.base_mask_file.empty())
            files.push_back({i, path.extension(mode.msf_only ? "msf" : "smsf"), false});
    }
    // Must stay ahead of the loop below: besides checking, it hands each region that is not
    // skipped its revision record.
    check_files_before_writing(device, partitions, regions, files);

    for (const MASK_FILE& file : files) {
        ASM2_IPR_REGION& region = *regions.get_pr_region(file.region);
        if (file.region == 0) {
            // The static region's line carries the path alone, without the identifier text that
            // partition lines start with.
            if (region.write_mask_file(device, file.path)) partitions.add_report_line("; " + file.path.fullpath());
            continue;
        }
        const ASM2_BASE_REVISION& record = info.get_base_revision(static_cast<std::size_t>(file.region));
        // The flag covers CMSF files too, as the list sets it for both. Only these lines include
        // the design hash.
        if (file.pmsf) {
            if (region.write_pmsf(device, file.path))
                partitions.add_report_line(report_line(record, true) + " ; " + file.path.fullpath());
        } else if (region.write_mask_file(device, file.path)) {
            partitions.add_report_line(report_line(record, false) + " ; " + file.path.fullpath());
        }
    }
}

// Everything that can stop the writing is checked before the first file is
// written, so that a refusal leaves no partial set of files: the partition
// names as file names, two files of one path or a file on the run's output,
// the revision data that the security files need, and the layouts.
void ASM2_PR_ASSEMBLE::check_files_before_writing(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions,
                                                  ASM2_IPR_REGIONS& regions, const std::vector<MASK_FILE>& files)
{
    const ASM2_IPROJECT_REVISION_INFO& info = partitions.get_revision_info();
    const std::string output = output_path(info).fullpath();
    auto region_name = [&](int region) {
        return region == 0 ? std::string("the static region") : "partition " + partitions.get_partition_name(region);
    };
    std::map<std::string, int> writers;  // full path -> region
    for (const MASK_FILE& file : files) {
        // The static file is named after the run's output and not after a partition, so the name
        // check does not apply to it.
        if (file.region != 0) asm2_pr_check_mask_file_name(file.path);
        const std::string full = file.path.fullpath();
        // Example: in Brenic's MSF-only mode with output "top.msf", a partition called "top" would
        // get this very path.
        if (full == output)
            MODULE_INTERNAL_ERROR_F("The mask file of %s would replace the run's output %s",
                                    region_name(file.region).c_str(), full.c_str());
        // On a clash emplace leaves the first entry in place, so it->second is the region listed
        // earlier and the message can name both.
        const auto [it, added] = writers.emplace(full, file.region);
        if (!added)
            MODULE_INTERNAL_ERROR_F("The mask files of %s and %s would both be written to %s",
                                    region_name(it->second).c_str(), region_name(file.region).c_str(), full.c_str());
    }
    // The records that the files carry; a region with security data needs
    // its record's prpof_hash.
    for (int i = 1; i < partitions.get_nregions(); ++i) {
        // Goes over the regions and not the file list, so a partition that is not skipped gets its
        // record even when no file of its own is listed.
        const ASM2_BASE_REVISION& record = info.get_base_revision(static_cast<std::size_t>(i));
        if (record.skip) continue;
        ASM2_IPR_REGION& region = *regions.get_pr_region(i);
        const auto* file_region = dynamic_cast<const ASM2_PR_FILE_REGION*>(&region);
        // The hash is demanded only from a region that is an ASM2_PR_FILE_REGION and holds
        // security data; the others pass without one.
        if (file_region != nullptr && file_region->get_security_data() != nullptr && record.prpof_hash.empty())
            MODULE_INTERNAL_ERROR_F("Partition %s holds PR security data, but its revision record has no prpof_hash",
                                    partitions.get_partition_name(i).c_str());
        // Passes the address of the record inside the revision info, so the info has to stay in
        // place while the regions use it.
        region.set_revision_data(&record);
    }
    // The grid form's layouts (the single-sector form of Brenic has none).
    const ASM2_ITYPE_DEVICE* type_device = device.get_type_device();
    if (type_device == nullptr || type_device->get_family() == "brenic") return;
    bool msf = false;
    bool pmsf = false;
    // The conditional selects which of the two flags to set. The static file counts as "msf" and a
    // CMSF as "pmsf", so a layout is checked only if the list holds a file of its kind.
    for (const MASK_FILE& file : files) (file.pmsf ? pmsf : msf) = true;
    if (msf) asm2_pr_check_mask_layout(*type_device, "msf");
    if (pmsf) asm2_pr_check_mask_layout(*type_device, "pmsf");
}

std::string ASM2_PR_ASSEMBLE::report_line(const ASM2_PROJECT_REVISION_INFO::BASE_REVISION& revision, bool with_hash)
{
    std::ostringstream out;
    out << "PR bitstream ID = ";
    if (!revision.pr_bitstream_ids.empty()) {
        std::uint64_t first = revision.pr_bitstream_ids.front();
        // Example: identifiers 0xFFFFFFFF12345678 and 0xAB print as "0x12345678 0xab". Only the
        // first one is shortened, and std::hex stays in force for the rest of the list.
        if ((first >> 32) == 0xFFFFFFFFu) first &= 0xFFFFFFFFu;
        out << "0x" << std::hex << first;
        for (std::size_t k = 1; k < revision.pr_bitstream_ids.size(); ++k)
            out << " 0x" << revision.pr_bitstream_ids[k];
    } else {
        // The record's text stands in when the list of identifiers is empty.
        out << revision.pr_bitstream_id_text;
    }
    if (with_hash && !revision.design_hash.empty()) {
        static const char kDigits[] = "0123456789ABCDEF";
        out << ",Design hash = ";
        for (char c : revision.design_hash) {
            // Without the cast a char of 0x80 or above could be negative and index outside
            // kDigits. Each byte gives two digits, so the bytes 0x0F and 0xA0 print as "0FA0".
            const auto byte = static_cast<unsigned char>(c);
            out << kDigits[byte >> 4] << kDigits[byte & 0xF];
        }
    }
    return out.str();
}

ASM2_IMASKS_ASSEMBLE* asm2_pr_masks_assemble_new(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info)
{
    // The constructor checks the symbol table, so this call can already end in an internal error,
    // before any assembly starts.
    return new ASM2_PR_ASSEMBLE(instance, route_info);
}
