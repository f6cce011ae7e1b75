// The SMH description reader on arbitrary bytes: the parse, then a store of
// two images with its counts, sector map and converter, and a store without
// images.
#include "common/fuzz_support.h"
#include "sectionfile/pof_smh.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::string error;
        std::unique_ptr<POF_ISMH_DESCRIPTION> description(
            pof_get_io_factory()->parse_smh_description(fuzz::text(data, size), 1, &error));
        if (!description) return;
        std::unique_ptr<POF_ISMH_SECTORS> store(pof_get_io_factory()->create_smh_sectors(*description, 2));
        if (!store) return;
        store->tag_image(1, 3);
        const POF_ISMH& smh = *store->get_smh();
        (void)smh.get_sensitive_bits(1);
        (void)smh.get_design_sensitive_bits();
        (void)smh.get_device_cram_bits();
        (void)smh.get_data().size();
        for (std::int32_t s = 0; s < store->get_sector_count(); ++s) {
            const POF_ITYPE_SECTOR_ID& id = store->get_sector(s, 0)->get_id();
            (void)store->get_sector_number(id.get_sector_type(), id.get_x0(), id.get_x1(), id.get_druvel_type());
            std::uint32_t address = 0, bit = 0;
            if (const POF_ISMH_COORDINATE_CONVERTER* c = store->get_coordinate_converter()) {
                (void)c->get_offsets(s, address, bit);
                std::int32_t a = 1, d = 2, sector = 0;
                bool converted = false;
                c->convert(id.get_sector_type(), id.get_x0(), id.get_x1(), POF_SECTION::CRAM, a, d, "N/A", sector,
                           converted);
            }
        }
        // A store without images answers its map and converter only.
        std::unique_ptr<POF_ISMH_SECTORS> bare(pof_get_io_factory()->create_smh_sectors(*description, 0));
        if (!bare) return;
        (void)bare->get_smh()->get_device_cram_bits();
        (void)bare->get_sector_number(POF_SECTOR::CORE, 0, 0, "N/A");
    });
    return 0;
}
