// The run-description reader of fw_run on arbitrary text, as a run file
// beside the classic sample (its relative paths name the sample's files),
// and a description it takes checked against the sample's data.
#include "common/fuzz_support.h"
#include "progdata/progdata.h"
#include "tools/runfile/run_description.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = FW_SAMPLES_DIR "/pcf/brenic/";
    static const std::unique_ptr<NPCF_INFO> family(
        NPCF_DATA_SERVER::get_npcf_info(folder + "brenic_family_npcf.ddb", false));
    static const std::unique_ptr<NPCF_INFO> device(NPCF_DATA_SERVER::get_npcf_info(folder + "brenic3_npcf.ddb", false));
    fuzz::run([&] {
        FW_RUN_DESCRIPTION run;
        std::string error;
        if (!fw_run_parse(fuzz::text(data, size), folder + "fuzz_run.txtpb", run, error)) return;
        if (family && device) (void)fw_run_check_data(run, *family, *device, error);
        for (const FW_RUN_BLOCK& b : run.blocks) (void)b.label();
    });
    return 0;
}
