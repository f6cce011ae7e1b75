// A programming object file (POF2) as the image library reads it and as
// the POF-section device of the Brenic sample part BR20F17A loads it.
//
// The input goes through the reader into fresh objects; when it reads, the
// sector view is made over them (it refuses data without the four view
// memories) and its sections are read. Then a fresh device of the sample
// part loads the same file; a file that loads lends its memories to the
// bit-model device and is written back. The image library's identity
// reader (part name and POF id of a programming object file or a section
// file) reads the same file.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_device.h"
#include "bitmodel/asmm.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"

#include <memory>

namespace {

// The bit-model instance over the sample part's database, made once.
ASM2_IINSTANCE& value_instance()
{
    static ASM2_IINSTANCE* instance = bitforge_create_iinstance(*fuzz::brenic_sample_part().factory);
    return *instance;
}

void touch_sections(POF_ISECTORS& view)
{
    POF_ISECTIONS& sector = *view.get_sector(0);
    for (POF_SECTION_KIND kind : sector.get_kinds()) {
        const POF_ISECTION& section = *sector.get_section_by_kind(kind);
        if (section.get_num_bytes() > 0) (void)section.get_data()[section.get_num_bytes() - 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::write_input("input.pof", data, size);
    fuzz::run([&] {
        std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
        std::unique_ptr<PGMIO_IPOF2_DATA> image(pof2->create_data());
        std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(pof2->create_metadata());
        std::string error;
        if (!pof2->read(path, *metadata, *image, nullptr, &error)) return;
        std::unique_ptr<ASM2_SECTORS_DATA> view(asm2_sectors_data_new(image.release(), metadata.release()));
        touch_sections(*view);
    });
    fuzz::run([&] {
        std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
        std::string part;
        std::int32_t pofid = 0;
        std::string error;
        (void)pof2->read_identity(path, part, pofid, &error);
    });
    fuzz::run([&] {
        const fuzz::SAMPLE_PART& sample = fuzz::brenic_sample_part();
        std::unique_ptr<ASM2_IDEVICE> device(sample.type_device->create_device());
        device->load(path);
        touch_sections(*device->get_sectors());
        (void)device->get_asmm_device(value_instance().get_asmm_instance());
        device->write(fuzz::scratch_dir() + "/output.pof");
    });
    return 0;
}
