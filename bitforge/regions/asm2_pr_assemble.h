#pragma once
// The PR masks assembler of "post_assemble": from the bit listener's PR
// masks it builds the PR region set, runs the region passes (BCM, routing,
// PR masks, vectors), merges child regions, verifies the regions against
// their base revision and, when the verification passes (or knob
// "asm_pr_disable_mask_verification" is on), writes the mask files:
//   - the static MSF "<output base>.static.msf" (region 0, unless skipped);
//   - per partition not skipped: its PMSF (CMSF when the record asks for it)
//     unless in Brenic's MSF-only mode, and its SMSF (MSF in MSF-only mode)
//     when its base mask file is empty and the family writes security
//     files (Brenic only in MSF-only mode, an output name ending ".msf").
//
// Decisions:
//   - only files that were written get a report line; a failed write is
//     posted once, by the writer;
//   - before anything is written, every file is checked (internal errors,
//     so nothing is written after a refusal): each partition name that
//     names a file; that no two files share a path and none is the run's
//     output (a partition named like the output's base name in Brenic's
//     MSF-only mode); that every partition with PR security data has a
//     prpof_hash in its record ("Partition %s holds PR security data, but
//     its revision record has no prpof_hash"); and the grid form's "msf"
//     and "pmsf" layouts.
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_masks_assemble.h"
#include "pathworks/pathworks.h"

#include <string>
#include <vector>

class ASM2_IPR_REGIONS;
class ASMMDB_SYMBOLS;

class ASM2_PR_ASSEMBLE final : public ASM2_IMASKS_ASSEMBLE {
public:
    // Internal error "m_symbols != NULL" when the instance's type factory
    // has no symbol table.
    ASM2_PR_ASSEMBLE(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info);

    void assemble(DBCM_CHIP& chip, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device, ASM2_IPARTITIONS& partitions,
                  ASM2_IBIT_LISTENER::IMASKS* masks) override;

    // The text identifying a written file: "PR bitstream ID = 0x<id>"
    // (the first identifier without its upper 32 bits when those are all
    // ones, further ones as " 0x<id>") or "PR bitstream ID = <id text>";
    // with `with_hash` and a design hash, ",Design hash = <HEX bytes>".
    static std::string report_line(const ASM2_PROJECT_REVISION_INFO::BASE_REVISION& revision, bool with_hash);

private:
    // One mask file of the run.
    struct MASK_FILE {
        int region;  // 0: the static region
        FIO_PATH path;
        bool pmsf;  // else an MSF or SMSF
    };

    void write_files(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions, ASM2_IPR_REGIONS& regions);
    void check_files_before_writing(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions, ASM2_IPR_REGIONS& regions,
                                    const std::vector<MASK_FILE>& files);

    ASMM_IINSTANCE& m_instance;
    ASM2_IROUTE_INFO* m_route_info;
    const ASMMDB_SYMBOLS* m_symbols;
};
