// The partial-mask reader on arbitrary bytes: the read into POF2 data and
// metadata and mask data, then every memory's bytes and every section.
#include "common/fuzz_support.h"
#include "imagestore/pgmio_pof2.h"

#include <memory>
#include <numeric>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const std::string path = fuzz::write_input("input.pmsf", data, size);
        std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
        std::unique_ptr<PGMIO_IPOF2_DATA> image(pof2->create_data());
        std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(pof2->create_metadata());
        PGMIO_LEGACY_MASK_DATA mask;
        std::string error;
        if (!pgmio_pof2_get_factory()->get_legacy_io().read_partial(path, *metadata, *image, mask, &error)) return;
        for (std::uint32_t nspace : image->get_nspaces()) {
            const PGMIO_IPOF2_MEMORY* m = image->get_memory(nspace);
            (void)std::accumulate(m->get_bytes(), m->get_bytes() + m->get_byte_size(), 0u);
        }
        for (const auto& [id, section] : mask.get_sections()) (void)mask.find_section(id)->bytes.size();
    });
    return 0;
}
