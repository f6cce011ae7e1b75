// The sample devices' mask-file layouts and SMH descriptions (VX100's
// msf, pmsf and smh, TK6's smh) agree with their type databases: every section of a CORE sector masks a namespace that the
// sector's type defines, and holds (w + 7) / 8 bytes for a namespace of w
// bits.
#include "layout_fixture.h"
#include "sectionfile/pof_smh.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

// A sample device: its folder in the device database and its name.
struct SAMPLE_DEVICE {
    const char* folder;
    const char* name;
};
const SAMPLE_DEVICE kVx100{"14nm/vx100", "vx100"};
const SAMPLE_DEVICE kTk6{"10nm/tk6", "tk6"};

// A file that cannot be opened fails the test but still returns an empty string, because the
// ASSERT macros need a function returning void. The caller's parse then reports its own failure.
std::string sample_bytes(const std::string& name, const SAMPLE_DEVICE& sample = kVx100)
{
    std::ifstream in(std::string(FW_SAMPLE_DDB) + "/" + sample.folder + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The namespace a section kind of the region files holds.
std::uint32_t nspace_of(POF_SECTION_KIND kind)
{
    // The ERAM masks guard ERAM bits and all other kinds here belong to CRAM, so a mask is later
    // compared with the size of the namespace it masks and not with one of its own.
    switch (kind) {
    case POF_SECTION::ERAM:
    case POF_SECTION::ERAM_MASK:
    case POF_SECTION::INITIALIZED_ERAM_MASK:
        return IASMMDB::ERAM;
    case POF_SECTION::CRAM:
    case POF_SECTION::CRAM_MASK:
        return IASMMDB::CRAM;
    default:
        // Kinds that reach the default must lie in this run of enum values. Anything outside it
        // fails the test, though CRAM is still returned so that the loop in the caller can go on.
        EXPECT_GE(kind, POF_SECTION::FREEZE_MASK) << kind;
        EXPECT_LE(kind, POF_SECTION::BYPASS_HIGH_MASK) << kind;
        return IASMMDB::CRAM;
    }
}

std::uint64_t namespace_bytes(const ASMMDB_TYPE_NSPACE& d)
{
    // A namespace of size 1 is measured by its width alone, others by data width times address
    // width. For example, 16 by 64 gives 1024 bits and so 128 bytes, while 1025 bits would round
    // up to 129. The cast makes the product 64 bits wide.
    const std::uint64_t bits =
        d.get_size() == 1 ? d.get_width() : std::uint64_t{d.get_data_width()} * d.get_add_width();
    return (bits + 7) / 8;
}

// Checks every CORE sector of the set against the type database and
// answers the kinds seen.
std::set<POF_SECTION_KIND> check_against_database(const POF_ISECTORS& set, const SAMPLE_DEVICE& sample = kVx100)
{
    std::string error;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db(asmmdb_load_type_factory(
        std::string(FW_SAMPLES_DIR) + "/ddb/" + sample.folder + "/" + sample.name + "_asmm.ddb", &error));
    EXPECT_TRUE(db) << error;
    // The empty answer also makes the caller's comparison of kinds fail, so a missing database
    // cannot pass as a match.
    if (!db) return {};
    const ASMMDB_ITYPE_DEVICE& device = *db->get_device_type(db->get_symbols()->get_symbol(sample.name));
    std::set<POF_SECTION_KIND> kinds;
    int core = 0;
    for (std::int32_t i = 0; i < set.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *set.get_sector(i);
        EXPECT_EQ(sector.get_id().get_sector_type(), POF_SECTOR::CORE) << "only CORE sectors";
        ++core;
        const auto x0 = static_cast<std::uint32_t>(sector.get_id().get_x0());
        const auto x1 = static_cast<std::uint32_t>(sector.get_id().get_x1());
        const ASMMDB_ITYPE_SECTOR* type = device.get_type_sector(IASMMDB::CORE, x0, x1, ASMMDB_SYMBOL());
        EXPECT_TRUE(type) << x0 << "," << x1;
        if (!type) continue;
        for (POF_SECTION_KIND kind : sector.get_kinds()) {
            SCOPED_TRACE(std::string(pof_section_kind_name(kind)) + " of CORE " + std::to_string(x0) + "," +
                         std::to_string(x1));
            const auto& nspaces = type->get_nspaces();
            auto it = nspaces.find(nspace_of(kind));
            EXPECT_NE(it, nspaces.end()) << "the sector type does not define the namespace";
            // Without this the end iterator would be dereferenced below. The kind is also left out
            // of the answer, as only compared kinds are inserted.
            if (it == nspaces.end()) continue;
            EXPECT_EQ(sector.get_section_by_kind(kind)->get_type().get_num_bytes(), namespace_bytes(it->second));
            kinds.insert(kind);
        }
    }
    // The parser refuses a sector listed twice, so a count equal to the grid size means that no
    // coordinate of the grid was left out.
    EXPECT_EQ(core, static_cast<int>(device.get_num_x0() * device.get_num_x1()));
    return kinds;
}

// The caller owns the set. The layout is destroyed on return, so the set has to work without it.
std::unique_ptr<POF_ISECTORS> sample_set(const char* file, const char* kind)
{
    std::string error;
    std::unique_ptr<POF_ILAYOUT> layout(pof_get_io_factory()->parse_layout(sample_bytes(file), true, &error));
    EXPECT_TRUE(layout) << error;
    if (!layout) return nullptr;
    EXPECT_EQ(layout->get_kind(), kind);
    return std::unique_ptr<POF_ISECTORS>(pof_get_io_factory()->create_sectors(*layout));
}

}  // namespace

TEST(RegionLayouts, MaskFileLayoutsAgreeWithTheTypeDatabase)
{
    auto msf = sample_set("msf_meta.pb", "msf");
    ASSERT_TRUE(msf);
    // The sets must be equal, so a kind too many in the file fails just as a missing one does.
    EXPECT_EQ(check_against_database(*msf), (std::set<POF_SECTION_KIND>{POF_SECTION::CRAM_MASK, POF_SECTION::ERAM_MASK}));

    auto pmsf = sample_set("pmsf_meta.pb", "pmsf");
    ASSERT_TRUE(pmsf);
    std::set<POF_SECTION_KIND> expected{POF_SECTION::CRAM, POF_SECTION::ERAM};
    // The loop relies on the mask kinds being consecutive enum values. A kind added between these
    // two ends becomes expected here automatically, and nspace_of() must then map it correctly as
    // well.
    for (int k = POF_SECTION::CRAM_MASK; k <= POF_SECTION::BYPASS_HIGH_MASK; ++k)
        expected.insert(static_cast<POF_SECTION_KIND>(k));
    EXPECT_EQ(check_against_database(*pmsf), expected);
}

TEST(RegionLayouts, SmhDescriptionAgreesWithTheTypeDatabase)
{
    // The bit counts are sectors times data width times address width: 4 * 16 * 64 = 4096 for
    // VX100 and 2 * 16 * 32 = 1024 for TK6. The field last is the index of the final sector, one
    // below the sector count.
    struct CASE {
        SAMPLE_DEVICE device;
        std::uint64_t cram_bits;
        std::int32_t last;
        std::uint32_t address, bit;  // the converter's offsets of the last sector
    } cases[] = {{kVx100, 4u * 16 * 64, 3, 64, 16}, {kTk6, 2u * 16 * 32, 1, 32, 0}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device.name);
        std::string error;
        std::unique_ptr<POF_ISMH_DESCRIPTION> d(
            pof_get_io_factory()->parse_smh_description(sample_bytes("smh_meta.pb", c.device), 1, &error));
        ASSERT_TRUE(d) << error;
        // The description carries a layout of its own, so one image's sectors can go through the
        // same database check as the mask files.
        std::unique_ptr<POF_ISECTORS> image(pof_get_io_factory()->create_sectors(d->get_layout()));
        EXPECT_EQ(check_against_database(*image, c.device), std::set<POF_SECTION_KIND>{POF_SECTION::CRAM});
        std::unique_ptr<POF_ISMH_SECTORS> store(pof_get_io_factory()->create_smh_sectors(*d, 3));
        ASSERT_TRUE(store);
        // The store has three images, yet the expected count is that of the device once: 4096 for
        // VX100, not 12288.
        EXPECT_EQ(store->get_smh()->get_device_cram_bits(), c.cram_bits);
        ASSERT_TRUE(store->get_coordinate_converter());
        std::uint32_t address = 0, bit = 0;
        EXPECT_TRUE(store->get_coordinate_converter()->get_offsets(c.last, address, bit));
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(bit, c.bit);
    }
}

// TK6's SOF layout: two CORE sectors, HIPI in the first only.
TEST(RegionLayouts, TeskarSofLayoutAgreesWithTheTypeDatabase)
{
    std::string error;
    std::unique_ptr<POF_ILAYOUT> layout(
        pof_get_io_factory()->parse_layout(sample_bytes("sof_meta.pb", kTk6), true, &error));
    ASSERT_TRUE(layout) << error;
    std::unique_ptr<POF_ISECTORS> set(pof_get_io_factory()->create_sectors(*layout));
    // Stops here on a wrong count, since sectors 0 and 1 are dereferenced next.
    ASSERT_EQ(set->get_sector_count(), 2);
    EXPECT_TRUE(set->get_sector(0)->get_section_by_kind(POF_SECTION::HIPI));
    EXPECT_FALSE(set->get_sector(1)->get_section_by_kind(POF_SECTION::HIPI));
    // TK6 has 16 * 32 = 512 CRAM bits in a sector, which is 64 bytes.
    for (std::int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(set->get_sector(i)->get_section_by_kind(POF_SECTION::CRAM)->get_num_bytes(), 64u) << i;
}
