// The layout parser of the programming-file layer, loose and strict. A
// layout that parses makes a sector set, which is written and read back
// into a second set of the same layout.
#include "common/fuzz_support.h"
#include "sectionfile/pof_sectors.h"

#include <memory>
#include <sstream>

namespace {

// Takes a parsed layout through create, read, write and read back, giving up quietly at the first
// step that refuses. The result of the final read is dropped and the two sets are not compared, so
// a mismatch between them goes unreported.
void round_trip(const POF_IIO_FACTORY& io, POF_ILAYOUT& layout)
{
    if (!layout.reset(0)) return;
    std::unique_ptr<POF_ISECTORS> sectors(io.create_sectors(layout));
    if (sectors == nullptr) return;
    for (int i = 0; i < sectors->get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *sectors->get_sector(i);
        for (int k = 0; k < sector.get_section_count(); ++k) {
            const POF_ISECTION& section = *sector.get_section(k);
            // Reading the last byte touches the far end of the section's data; the size test keeps
            // an empty section from being indexed at -1.
            if (section.get_num_bytes() > 0) (void)section.get_data()[section.get_num_bytes() - 1];
        }
    }
    std::ostringstream out;
    std::unique_ptr<POF_IOUTPUT_TRANSPORT> sink(pof_get_transport_factory()->create_output(out));
    std::string error;
    if (!io.write(*sink, *sectors, nullptr, false, -1, &error)) return;
    // The sink is flushed before out.str() is taken below, so that bytes it may still hold are in
    // the copy.
    sink->flush();

    // The layout has already served the first set, so it is reset again before the second is made
    // from it.
    if (!layout.reset(0)) return;
    std::unique_ptr<POF_ISECTORS> back(io.create_sectors(layout));
    std::istringstream in(out.str());
    std::unique_ptr<POF_IINPUT_TRANSPORT> source(pof_get_transport_factory()->create_input(in));
    (void)io.read(*source, *back, nullptr, 0, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        const POF_IIO_FACTORY& io = *pof_get_io_factory();
        const std::string bytes = fuzz::text(data, size);
        for (bool strict : {false, true}) {
            std::string error;
            std::unique_ptr<POF_ILAYOUT> layout(io.parse_layout(bytes, strict, &error));
            // A refusal in loose mode does not end the run: the same bytes are still tried in
            // strict mode.
            if (layout == nullptr) continue;
            (void)layout->get_kind();
            (void)layout->get_sector_count();
            round_trip(io, *layout);
        }
    });
    return 0;
}
