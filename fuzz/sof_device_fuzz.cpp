// The SOF file as the SOF-layout device of the sample part VX100F25A1
// loads it (plain or gzip). A file that loads is written back and its
// sections are lent to the bit-model device, whose sectors are then read.
//
// An input that starts with the section-file magic or the gzip magic is
// loaded as it is. Any other input is taken as the payload alone and
// framed here with its true length and checksum, so that mutations reach
// the payload's parse instead of stopping at the checksum. The metadata
// reader without a layout (the part name) reads the same bytes first.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_device2.h"
#include "bitmodel/asmm.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace {

// The bit-model instance over the sample part's database, made once; it
// gives the value factory.
ASM2_IINSTANCE& value_instance()
{
    static ASM2_IINSTANCE* instance = bitforge_create_iinstance(*fuzz::sample_part().factory);
    return *instance;
}

std::string framed(const std::uint8_t* data, std::size_t size)
{
    static constexpr char kMagic[8] = {'F', 'W', 'X', 'S', 'E', 'C', 'T', '1'};
    static constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};
    if ((size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0) ||
        (size >= sizeof kGzipMagic && std::memcmp(data, kGzipMagic, sizeof kGzipMagic) == 0))
        return fuzz::text(data, size);
    std::string file(kMagic, sizeof kMagic);
    auto append_le = [&file](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    append_le(size, 8);
    append_le(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)), 4);
    file.append(reinterpret_cast<const char*>(data), size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = framed(data, size);
    fuzz::run([&] {
        std::istringstream in(file);
        std::unique_ptr<POF_IINPUT_TRANSPORT> transport(pof_get_transport_factory()->create_input(in));
        POF_FILE_METADATA metadata;
        std::string error;
        (void)pof_read_metadata(*transport, metadata, &error);
    });
    fuzz::run([&] {
        const fuzz::SAMPLE_PART& sample = fuzz::sample_part();
        std::unique_ptr<ASM2_IDEVICE> device(sample.type_device->create_device());
        std::istringstream in(file);
        device->load_stream(in);

        std::ostringstream out;
        (void)device->write_stream(out);
        POF_ISECTORS& sectors = *device->get_sectors();
        for (int i = 0; i < sectors.get_sector_count(); ++i) {
            const POF_ISECTIONS& sector = *sectors.get_sector(i);
            for (int k = 0; k < sector.get_section_count(); ++k) {
                const POF_ISECTION& section = *sector.get_section(k);
                if (section.get_num_bytes() > 0) (void)section.get_data()[section.get_num_bytes() - 1];
            }
        }
        (void)device->get_asmm_device(value_instance().get_asmm_instance());
    });
    return 0;
}
