// fw_run's record of an output folder: the reader on an arbitrary file; a
// record it takes is written back and must read back the same.
#include "common/fuzz_support.h"
#include "tools/fw_run_staging.h"

#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string dir = fuzz::scratch_dir() + "/out";
        std::filesystem::create_directories(dir);
        fuzz::write_input("out/.fw_run.outputs", data, size);
        FW_RUN_RECORD record;
        std::string error;
        if (!fw_read_run_record(dir, record, error)) return;
        fuzz::write_file(dir + "/.fw_run.outputs", fw_run_record_text(record));
        FW_RUN_RECORD again;
        if (!fw_read_run_record(dir, again, error) || again.files != record.files || again.folders != record.folders)
            std::abort();
    });
    return 0;
}
