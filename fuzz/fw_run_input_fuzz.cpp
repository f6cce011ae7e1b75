// The run-description reader of fw_run on arbitrary text, as a run file
// beside the classic sample (its relative paths name the sample's files,
// "../varlo/..." those of the sector family), and a description it takes
// handed to the data set it names as fw_run does: checked against the
// loaded data, the blocks' inputs checked against their managers and, when
// they fit and are small, processed with the partial runs. A refusal of
// bad input is expected; a memory blow-up, a hang or a sanitizer report
// after the checks passed is a finding.
#include "common/fuzz_support.h"
#include "framewright/fbgen_base.h"
#include "progdata/progdata.h"
#include "tools/runfile/run_description.h"
#include "tools/runfile/run_inputs.h"

#include <memory>

namespace {

// Processing after the checks is kept to descriptions with little user
// data, so that one input stays well inside the fuzzer's time limit.
constexpr std::uint64_t k_processed_bits = std::uint64_t(1) << 20;

std::uint64_t user_bits(const FW_RUN_DESCRIPTION& run)
{
    std::uint64_t bits = 0;
    for (const FW_RUN_BLOCK& b : run.blocks)
        for (const FW_RUN_USER_DATA& u : b.user_data) bits += u.bits;
    return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = FW_SAMPLES_DIR "/pcf/brenic/";
    fuzz::run([&] {
        FW_RUN_DESCRIPTION run;
        std::string error;
        if (!fw_run_parse(fuzz::text(data, size), folder + "fuzz_run.txtpb", run, error)) return;
        for (const FW_RUN_BLOCK& b : run.blocks) (void)b.label();
        const std::unique_ptr<NPCF_INFO> family(NPCF_DATA_SERVER::get_npcf_info(run.family, false));
        const std::unique_ptr<NPCF_INFO> device(NPCF_DATA_SERVER::get_npcf_info(run.device, false));
        if (!family || !device || device->get_device_info() == nullptr) return;
        if (!fw_run_check_data(run, *family, *device, error)) return;

        std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_igen());
        fw_run_apply_mgr_params(run, *gen->get_mgr_param());
        gen->set_family_pcf(run.family);
        gen->set_device_pcf(run.device);
        if (gen->process_pcfs(false, false, false, nullptr, device->get_device_info()->get_device_type()) !=
            FBGEN_NO_ERROR)
            return;
        fw_run_give_sector_mgr_params(*gen, run);
        FW_RUN_ENTRIES entries;
        if (!fw_run_give_block_inputs(*gen, run, entries, error)) return;
        if (FW_RUN_INPUT_REFUSAL refusal; fw_run_find_input_fault(*gen, entries, refusal)) {
            (void)fw_run_refusal_text(run, refusal);
            return;
        }
        if (FW_RUN_INPUT_REFUSAL refusal; fw_run_find_range_fault(*gen, run, refusal)) {
            (void)fw_run_refusal_text(run, refusal);
            return;
        }
        if (user_bits(run) > k_processed_bits) return;
        if (gen->do_all_blocks()) (void)fw_run_partial_ranges(*gen, run, error);
    });
    return 0;
}
