#pragma once
// Shared parts of the benchmarks on generated designs (tools/synthetic):
// the folder of the generated files and the assembly of the generated
// device.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_type_device.h"
#include "coreshare/coreshare.h"
#include "hostprog/host_chip.h"
#include "typevault/asmmdb.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

// The folder of a benchmark's generated files: `prefix` and the process id
// under the system's temporary directory, made on the first call and
// removed at exit. Call it before anything that must be destroyed first
// (loaded designs) is built, so that it outlives them.
inline const std::filesystem::path& bench_scratch_root(const char* prefix)
{
    struct SCRATCH {
        explicit SCRATCH(const char* name)
            : root(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid())))
        {
            std::filesystem::create_directories(root);
        }
        ~SCRATCH()
        {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
        std::filesystem::path root;
    };
    static const SCRATCH scratch(prefix);
    return scratch.root;
}

// The assembly of the active generated device ("syn", part SYNF1) with a
// processor budget of `threads` (0: all of the processor's) for its life.
struct SYNTHETIC_ASSEMBLY {
    explicit SYNTHETIC_ASSEMBLY(std::int64_t threads_argument)
        : threads(threads_argument > 0 ? static_cast<int>(threads_argument)
                                       : static_cast<int>(std::thread::hardware_concurrency()))
    {
        PUT_PROCESSOR_MANAGER::set_budget(threads);
        ASMMDB_ITYPE_FACTORY* factory = asmmdb_get_type_factory_registry()->get_type_factory("syn");
        if (!factory) throw std::runtime_error("no assembler database of the generated device");
        type_device.reset(asm2_type_device_new(true, "synf1"));
        instance.reset(bitforge_create_iinstance(*factory));
    }
    ~SYNTHETIC_ASSEMBLY() { PUT_PROCESSOR_MANAGER::reset_budget(); }
    SYNTHETIC_ASSEMBLY(const SYNTHETIC_ASSEMBLY&) = delete;
    SYNTHETIC_ASSEMBLY& operator=(const SYNTHETIC_ASSEMBLY&) = delete;

    // A fresh device with `chip` as its project, ready for assemble_to_bits.
    std::unique_ptr<ASM2_IDEVICE> new_device(HOST_CHIP& chip) const
    {
        std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
        device->set_project(&chip);
        device->setup_druvel();
        return device;
    }

    int threads;
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device;
    std::unique_ptr<ASM2_IINSTANCE> instance;
};
