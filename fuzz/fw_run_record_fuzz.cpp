// fw_run's record of an output folder: the reader on an arbitrary file; a
// record it takes is written back and must read back the same. Read as one
// that is not taken as it is (past its bad lines), it keeps what a strict
// read keeps, and tells the fault a strict read refuses it with.
#include "common/fuzz_support.h"
#include "tools/fw_run_staging.h"

#include <fcntl.h>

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
        const bool taken = fw_read_run_record(dir, record, error);
        FW_RUN_RECORD lenient;
        std::string damage, none;
        if (!fw_read_run_record_from(::open((dir + "/.fw_run.outputs").c_str(), O_RDONLY | O_CLOEXEC), dir, lenient,
                                     none, &damage) ||
            !none.empty() || damage != (taken ? std::string() : error))
            std::abort();
        if (!taken) return;
        if (lenient.files != record.files || lenient.folders != record.folders) std::abort();
        fuzz::write_file(dir + "/.fw_run.outputs", fw_run_record_text(record));
        FW_RUN_RECORD again;
        if (!fw_read_run_record(dir, again, error) || again.files != record.files || again.folders != record.folders)
            std::abort();
    });
    return 0;
}
