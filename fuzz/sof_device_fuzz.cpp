// The SOF file as the SOF-layout device of the sample part VX100F25A1
// loads it (plain or gzip). A file that loads is written back and its
// sections are lent to the bit-model device, whose sectors are then read.
//
// An input that starts with the section-file magic or the gzip magic is
// loaded as it is. Any other input is taken as the payload alone and
// framed here with its true length and checksum, so that mutations reach
// the payload's parse instead of stopping at the checksum. The metadata
// reader without a layout (the part name) reads the same bytes first.
//
// A payload is also read once more behind an empty unknown group, which
// protobuf passes over and the reader's own splitter of the writer's form
// leaves to protobuf: both reads must give the same set, or fail for the
// same reason.
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_device2.h"
#include "bitmodel/asmm.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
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

constexpr char kMagic[8] = {'F', 'W', 'X', 'S', 'E', 'C', 'T', '1'};
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

bool is_whole_file(const std::uint8_t* data, std::size_t size)
{
    return (size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0) ||
           (size >= sizeof kGzipMagic && std::memcmp(data, kGzipMagic, sizeof kGzipMagic) == 0);
}

// A payload framed with its true length and checksum.
std::string framed(const std::string& payload)
{
    const auto* data = reinterpret_cast<const Bytef*>(payload.data());
    const std::size_t size = payload.size();
    std::string file(kMagic, sizeof kMagic);
    auto append_le = [&file](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    append_le(size, 8);
    append_le(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)), 4);
    file.append(reinterpret_cast<const char*>(data), size);
    return file;
}

struct LEGACY final : POF_ILEGACY {
    std::int32_t number = -1;
    std::int32_t get_legacy_number() const override { return number; }
    void set_legacy_number(std::int32_t n) override { number = n; }
};

// A section file read into a fresh set of the sample's layout: the set
// written again, or the reason it was refused.
std::string read_and_write_again(const POF_ILAYOUT& layout, const std::string& file)
{
    const POF_IIO_FACTORY& io = *pof_get_io_factory();
    std::istringstream in(file);
    std::unique_ptr<POF_IINPUT_TRANSPORT> input(pof_get_transport_factory()->create_input(in));
    std::unique_ptr<POF_ISECTORS> set(io.create_sectors(layout));
    LEGACY legacy;
    std::string error;
    if (!io.read(*input, *set, &legacy, 0, &error)) return "refused: " + error;
    std::ostringstream out;
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> output(pof_get_transport_factory()->create_output(out));
    if (!io.write(*output, *set, &legacy, false, -1, &error)) return "not written: " + error;
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = is_whole_file(data, size) ? fuzz::text(data, size) : framed(fuzz::text(data, size));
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
    if (!is_whole_file(data, size))
        fuzz::run([&] {
            static const std::unique_ptr<POF_ILAYOUT> layout =
                asm2_device2_read_layout(asm2_device2_sof_layout_path(*fuzz::sample_part().type_device));
            static const std::string kEmptyGroup = "\x9B\x06\x9C\x06";  // field 99, wire types 3 and 4
            const std::string alone = read_and_write_again(*layout, file);
            const std::string parsed = read_and_write_again(*layout, framed(kEmptyGroup + fuzz::text(data, size)));
            if (alone != parsed) {
                std::fprintf(stderr, "the payload reads one way alone and another behind a group:\n%s\n%s\n",
                             alone.substr(0, 200).c_str(), parsed.substr(0, 200).c_str());
                std::abort();
            }
        });
    return 0;
}
