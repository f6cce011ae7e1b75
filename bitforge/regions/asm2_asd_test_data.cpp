// The ASD test data (asm2_asd_test_data.h): generate_test_data of the
// region set of every family but Brenic, and the random search for a set
// bit inside one physical block of a region sector.
#include "bitforge/regions/asm2_asd_test_data.h"

#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_util.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "sectionfile/pof_smh.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <ratio>
#include <string>
#include <vector>

namespace {

constexpr const char* kCheckPointsFile = "asd_check_points.txt";

// The function-local static is the one place the fixed seed lives. Each generator reads it when it
// is made, so a change affects later generators and not those already running.
std::optional<std::uint32_t>& fixed_seed()
{
    static std::optional<std::uint32_t> seed;
    return seed;
}

// The seed of a new generator: the fixed one, else the system-clock time
// in 100 ns ticks, its low 32 bits.
std::uint32_t generator_seed()
{
    if (fixed_seed()) return *fixed_seed();
    using TICKS = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // One second is 10,000,000 ticks, so the low 32 bits come round again after about 429 seconds,
    // and two generators made within the same tick start with the same seed.
    const TICKS now = std::chrono::duration_cast<TICKS>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.count()));
}

// The generator's result type may be wider than 32 bits, but MT19937 values fit in 32, so the cast
// loses nothing.
std::uint32_t draw(std::mt19937& generator) { return static_cast<std::uint32_t>(generator()); }

// What one call writes to and reads from, shared by its regions.
struct CHECK_POINTS {
    // The references and the converter pointer own nothing: the caller keeps the device type,
    // symbols, store and streams alive for as long as this object is used.
    const ASMMDB_ITYPE_DEVICE& device_type;
    const ASMMDB_SYMBOLS& symbols;
    const POF_ISMH_SECTORS& store;
    const POF_ISMH_COORDINATE_CONVERTER* converter;  // null: sector coordinates
    std::ostream& file;
    std::ostream& debug;
    // Picks the members only. The search inside a block makes its own generator, so the number of
    // bits tried there does not shift the sequence of members.
    std::mt19937 members;

    // The check points of every qualifying physical block of the member
    // `uid` placed in CORE sector (x, y) of the region; the number written.
    std::int64_t write_member(const ASM2_IASD_REGION& region, ASMMDB_SYMBOL uid, std::uint32_t x, std::uint32_t y);
};

// Asks the region's sector for one random set bit per usable physical block of the member and
// writes a line for each hit. A member with three such blocks can thus return anything from 0 to
// 3, and the caller adds that number to its count.
std::int64_t CHECK_POINTS::write_member(const ASM2_IASD_REGION& region, ASMMDB_SYMBOL uid, std::uint32_t x, std::uint32_t y)
{
    const int id = region.get_region_id();
    // The region's sectors are ASD region sectors (asm2_asd_assemble.cpp).
    const auto& sector = static_cast<const ASM2_ASD_REGION_SECTOR&>(*region.get_sector(IASMMDB::CORE, x, y));
    const std::int32_t sx = static_cast<std::int32_t>(x);
    const std::int32_t sy = static_cast<std::int32_t>(y);
    const std::int32_t device_sector = store.get_sector_number(POF_SECTOR::CORE, sx, sy, "N/A");
    const ASMMDB_ITYPE_SECTOR* type_sector = sector.get_type_sector();
    if (type_sector == NULL) MODULE_INTERNAL_ERROR("m_type_sector");
    const ASMMDB_TYPE_PBLOCKS& pblocks = type_sector->get_pblocks();
    std::int64_t written = 0;
    for (const std::int32_t p : pblocks.get_indices(uid)) {
        // A negative index names no physical block; it must be passed over before the cast to
        // unsigned would turn it into a huge one.
        if (p < 0) continue;
        const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(p));
        // The mask holds one bit per namespace. A block without the CRAM bit has to be skipped
        // here, before its CRAM area is looked up.
        if (pblock.is_excluded() || (pblock.get_nspace_mask() & (1u << IASMMDB::CRAM)) == 0) continue;
        auto [data, address] = sector.find_random_set_bit(pblock, IASMMDB::CRAM);
        // The search returns -1 for both values when it finds nothing; such a block writes no line
        // and does not count.
        if (address == -1) continue;
        const std::uint64_t offset = type_sector
                                         ->get_position_2d(IASMMDB::CRAM, static_cast<std::uint32_t>(data),
                                                           static_cast<std::uint32_t>(address))
                                         .value() >>
                                     5;
        debug << "Random set bit for ASD Region " << id << ":\n"
              << "   SOF:  CORE(" << x << ", " << y << ") CRAM add:" << address << ", data:" << data
              << ", offset:" << offset << "\n";
        if (converter != nullptr) {
            std::int32_t converted_sector = -1;
            bool converted = false;
            converter->convert(POF_SECTOR::CORE, sx, sy, IASMMDB::CRAM, address, data, "N/A", converted_sector,
                               converted);
        }
        file << "(" << device_sector << "," << address << "," << data << ") " << id << "\n";
        debug << "   device CRAM:  (" << device_sector << "," << address << "," << data << ")\n";
        ++written;
    }
    return written;
}

}  // namespace

void asm2_asd_set_test_data_seed(std::optional<std::uint32_t> seed) { fixed_seed() = seed; }

// Samples the block's area at random instead of scanning it, and returns the first set bit as
// (data, address), in that order. With a fixed seed, repeated calls for the same block try the
// same positions and give the same answer.
std::pair<std::int32_t, std::int32_t> ASM2_ASD_REGION_SECTOR::find_random_set_bit(const ASMMDB_TYPE_PBLOCK& pblock,
                                                                                  std::uint32_t nspace) const
{
    if (m_type_sector == NULL) MODULE_INTERNAL_ERROR("m_type_sector");
    const ASMMDB_TYPE_AREA& area = pblock.get_area(nspace);
    if (area.size != 2)
        MODULE_INTERNAL_ERROR_F("Random bits lookup is not supported for nspace %d", static_cast<std::int32_t>(nspace));
    std::mt19937 generator(generator_seed());
    // Draws may repeat: a sparse block can yield nothing, an empty area
    // yields nothing.
    const std::uint64_t tries = std::uint64_t{area.num_data} * area.num_addresses;
    // An area of 32 data bits by 100 addresses gets 3,200 tries. If only one of its bits is set,
    // all tries miss it in roughly 37% of searches. A zero dimension makes the count 0, which also
    // keeps the modulo operations below from dividing by zero.
    for (std::uint64_t k = 0; k < tries; ++k) {
        // Two separate statements fix the order of the draws, data first and address second, so
        // that a fixed seed gives repeatable positions.
        const std::uint32_t r1 = draw(generator);
        const std::uint32_t r2 = draw(generator);
        // The remainder keeps the draw inside the area: with first_data 8, num_data 32 and a draw
        // of 70, the data bit is 8 + 6 = 14.
        const std::uint32_t data = area.first_data + r1 % area.num_data;
        const std::uint32_t address = area.first_address + r2 % area.num_addresses;
        if (is_bit_set(m_type_sector->get_position_2d(nspace, data, address)))
            return {static_cast<std::int32_t>(data), static_cast<std::int32_t>(address)};
    }
    return {-1, -1};
}

// Checks its inputs before it creates any output, so a missing or unreadable description leaves no
// new file. Then it draws members region by region until enough lines are written or a limit stops
// the region.
void ASM2_ASD_REGIONS2::generate_test_data(const ASM2_ITYPE_DEVICE& type_device, const ASM2_IASD_PARTITIONS& partitions,
                                           int count)
{
    std::ostream& debug = asm2_regions_debug_stream();
    const std::string& device_name = type_device.get_device_name();
    const std::string path = asm2_asd_smh_meta_path(device_name, type_device.get_family());
    if (path.empty() || !FIO_FILE_SYSTEM::exists(FIO_PATH(path))) {
        debug << "Missing SMH description file for " << device_name << " Fenwyx device\n";
        return;
    }
    std::string reason;
    std::unique_ptr<POF_ISMH_DESCRIPTION> description = asm2_asd_read_smh_description(path, reason);
    if (!description) {
        // The sensitivity data, made first, have reported the file.
        debug << "Cannot read SMH description file " << reason << "\n";
        return;
    }
    // Declared after the description, the store is destroyed before it; the converter pointer
    // taken from the store below is used only while the store lives.
    std::unique_ptr<POF_ISMH_SECTORS> store(pof_get_io_factory()->create_smh_sectors(*description, 0));
    if (!store) MODULE_INTERNAL_ERROR("sectors");

    // Written beside the target and put in place after a clean close.
    const FIO_PATH target(kCheckPointsFile);
    FIO_REPLACING_FILE replacing(target);
    std::tolvane_ofstream file;
    const bool made = replacing.open(nullptr);
    if (made) file.open(replacing.write_path(), std::ios::out | std::ios::trunc);
    if (!made || file.fail()) {
        debug << "Cannot open file " << target.fullpath() << " for writing\n";
        return;
    }

    // Region 0 supplies the device type and symbol table used for all regions.
    const ASMMDB_ITYPE_DEVICE& device_type = get_asd_region(0)->get_type_device();
    const ASMMDB_SYMBOLS* symbols = device_type.get_symbols();
    MODULE_ASSERT(symbols != NULL);
    // The initialisers are matched by position, so they must follow the order in which
    // CHECK_POINTS declares its fields.
    CHECK_POINTS points{device_type,
                        *symbols,
                        *store,
                        store->get_coordinate_converter(),
                        file,
                        debug,
                        std::mt19937(generator_seed())};

    // The clamp must come before the loop, because the draw bound and the messages there use the
    // reduced count.
    if (count > kAsm2AsdMaxCheckPoints) {
        asm2_print_message(0, "WARNING: asm2_asd_generate_test_data asks for %d check points per ASD region; it is "
                              "bounded at %d", count, kAsm2AsdMaxCheckPoints);
        count = kAsm2AsdMaxCheckPoints;
    }
    // The same index selects the members from the partitions and the region from this set, so both
    // must number their regions alike.
    for (int i = 0; i < partitions.get_nregions(); ++i) {
        const std::vector<VSYM>& members = partitions.get_blocks(i);
        const ASM2_IASD_REGION& region = *get_asd_region(i);
        const int id = partitions.get_region_id(i);
        // Without this test the remainder by members.size() below would divide by zero. With a
        // count of 0 or less the draw loop does not run, so an empty region needs no message.
        if (count > 0 && members.empty()) {
            debug << "ASD test data - region " << id << " has no members\n";
            continue;
        }
        // The 64-bit constant makes the product 64-bit; at the largest count it is 4,194,304. For
        // counts below 16 the bound is under 1,024 draws, so it ends the region before the
        // fruitless limit can.
        const std::int64_t bound = kAsm2AsdDrawsPerCheckPoint * std::max(count, 1);
        std::int64_t draws = 0;
        std::int64_t found = 0;
        std::int64_t fruitless = 0;  // draws in a row without a check point
        while (found < count && draws < bound && fruitless < kAsm2AsdFruitlessDraws) {
            ++draws;
            // Counted before the outcome is known, so the early continue for a member outside the
            // core sectors also counts as fruitless; only a written line resets it.
            ++fruitless;
            // Members are drawn with replacement: with 3 members a draw of 7 picks index 1, and
            // the same member can come up again and add further lines.
            const VSYM member = members[draw(points.members) % members.size()];
            const ASMMDB_SYMBOL uid = symbols->get_symbol(member.cname());
            if (uid.is_null())
                MODULE_INTERNAL_ERROR_F("Not able to retrieve a valid block uid from ASMMDB_SYMBOLS using %s",
                                        member.cname());
            const ASMMDB_ITYPE_SECTOR_ID* location = device_type.get_sector_id(uid);
            if (location == nullptr || location->get_type() != IASMMDB::CORE) continue;
            const std::int64_t written = points.write_member(region, uid, location->get_x0(), location->get_x1());
            found += written;
            if (written > 0) fruitless = 0;
        }
        if (fruitless >= kAsm2AsdFruitlessDraws)
            debug << "ASD test data - region " << id << ": no check point in " << kAsm2AsdFruitlessDraws
                  << " draws in a row\n";
        if (found < count)
            debug << "ASD test data - region " << id << ": " << found << " of " << count << " check points after "
                  << draws << " draws\n";
    }

    // Closing flushes the last buffered lines, so a write error can still show in fail(). The
    // commit is reached only when there was none.
    file.close();
    if (file.fail() || !replacing.commit(nullptr)) debug << "Cannot write file " << target.fullpath() << "\n";
}
