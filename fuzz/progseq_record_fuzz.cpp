// The programming-sequence record ("programming_sequence.pb.enc", plain or
// gzip) as the assembler reads it for the sample part VX100F25A1: parsed,
// the hard-NoC block offsets filled from the device's HNOC sectors, and
// the kept blocks serialised as the stored section would be.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_idevice.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"

#include <memory>

namespace {

struct SAMPLE_ASSEMBLY {
    std::unique_ptr<ASM2_IDEVICE> device;
    std::unique_ptr<ASM2_INSTANCE> instance;
};

// A device of the sample part and an assembly instance over its database,
// made once (the bit-model device is made on the first read and kept).
SAMPLE_ASSEMBLY& sample_assembly()
{
    static SAMPLE_ASSEMBLY* sample = [] {
        const fuzz::SAMPLE_PART& part = fuzz::sample_part();
        auto* made = new SAMPLE_ASSEMBLY;
        made->device.reset(part.type_device->create_device());
        made->instance.reset(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*part.factory)));
        return made;
    }();
    return *sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        SAMPLE_ASSEMBLY& sample = sample_assembly();
        const std::string path = fuzz::write_input("programming_sequence.pb.enc", data, size);
        ASM2_PROGRAMMING_SEQUENCE_BLOCKS blocks = sample.instance->read_programming_sequence(*sample.device, path);
        PB::BLOCKS_PROGRAMMING_SEQUENCE record;
        for (const auto& [name, block] : blocks) record.add_block()->CopyFrom(block);
        std::string bytes;
        (void)record.SerializeToString(&bytes);
    });
    return 0;
}
