// The legacy mask-file reader on arbitrary bytes: the read, then every
// section found by its identifier.
#include "common/fuzz_support.h"
#include "imagestore/pgmio_pof2.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string path = fuzz::write_input("input.msf", data, size);
        PGMIO_LEGACY_METADATA metadata;
        PGMIO_LEGACY_MASK_DATA mask;
        std::string error;
        if (!pgmio_pof2_get_factory()->get_legacy_io().read(path, metadata, mask, &error)) return;
        for (const auto& [id, section] : mask.get_sections()) {
            const PGMIO_LEGACY_MASK_DATA::SECTION* found = mask.find_section(id);
            if (found->bytes.size() != (std::size_t{section.width} + 7) / 8) throw std::logic_error("section size");
        }
    });
    return 0;
}
