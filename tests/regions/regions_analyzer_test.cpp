// The regions analyzers over PR and ASD region sets of builder-made
// devices: regions holding a bit or a routing bit, bit counts, the PR
// overlap check, the ASD analyzer's slots, and the sector analyzer's names,
// descriptions, comparisons and merge.
#include "bitforge/asm2_messages.h"
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "bitforge/stub_device.h"
#include "regions/regions_fixture.h"
#include "sectionfile/pof_sectors.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using regions_test::DEVICE_WORLD;
using regions_test::FAKE_PARTITIONS;
using SECTOR_ID = ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID;

// Builds small in-memory devices, gives chosen bits to chosen regions, and checks what the region
// and sector analyzers report about them. A world fixture ties a device, its masks, partitions and
// regions to one analyzer. Tests set ownership through world.own() first and then query the
// analyzer or compare its debug stream and errors. The sector tests instead feed raw byte arrays
// to an ASM2_SECTOR_MASK_ANALYZER, which calls back into its owning analyzer for the bit lookup,
// the accounted-for question and the debug stream. Differences found there collect as messages on
// the sector analyzer until a summary message takes them over.
constexpr IASMMDB::NSPACE_TYPE CRAM = IASMMDB::CRAM;
constexpr IASMMDB::NSPACE_TYPE ERAM = IASMMDB::ERAM;
constexpr IASMMDB::NSPACE_TYPE HIPI = IASMMDB::HIPI;
constexpr IASMMDB::NSPACE_TYPE OPTION = IASMMDB::OPTION;

// A flat index counts addresses fastest: flat = data * addresses + add. With the 8 CRAM addresses
// of "core", 3 + 17 * 8 = 139 is data 17, add 3; with the 4 ERAM addresses, 6 is data 1, add 2.
// The expected error texts below rely on this.
ASMMDB_TYPE_DPOS pos(std::uint32_t nspace, std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(nspace, flat); }

// Block type "lab" with CRAM bit c0 (data 0, address 0). Sector type
// "core": OPTION of 36 bits, CRAM 20 data bits by 8 addresses (20 bytes),
// ERAM 2 by 4 (1 byte), lab_0 at addresses 0-1, data 0-1; "cram_only":
// CRAM 20 by 8. Device "dev": CORE (0, 0) core, (0, 1) cram_only, (1, 0)
// core, (1, 1) no sector. Device "one": CORE (0, 0) core.
std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db(const std::string& family)
{
    ASMMDB_BUILDER b(family);
    b.block_type("lab").enum_attribute("mode", {"off", "on"}).bit_at("c0", IASMMDB::CRAM, 0, 0)
        .map_enum("mode", {"c0"}, {{3}, {4}});
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_1d(IASMMDB::OPTION, 36).nspace_2d(IASMMDB::CRAM, 20, 8).nspace_2d(IASMMDB::ERAM, 2, 4);
    // The area starts at the sector's origin, so the block's own bit c0 at data 0, address 0 is
    // also flat CRAM bit 0 of the sector. The overlap test with a real lookup needs this to get a
    // named bit.
    core.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 2, 0, 2);
    // This type defines no ERAM or OPTION, so device-wide counts over "dev" also pass a sector
    // that lacks the namespace asked for.
    b.sector_type("cram_only", IASMMDB::CORE).nspace_2d(IASMMDB::CRAM, 20, 8);
    b.device("dev").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 0, 1, "cram_only")
        .sector(IASMMDB::CORE, 1, 0, "core").grid(IASMMDB::CORE, 2, 2);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    // build() returns a raw pointer, and the unique_ptr takes ownership of it here.
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// PR regions of `n` partitions over the device, with their analyzer
// writing to `debug`.
struct PR_WORLD {
    // Members are initialised in declaration order, not in the order of this list. The regions
    // need the device, masks and partitions, and the analyzer is given the regions and the debug
    // stream, so the analyzer has to stay the last member. It is then also destroyed first.
    PR_WORLD(ASMMDB_ITYPE_FACTORY& factory, const char* device, int n)
        : world(factory, device, n),
          partitions(n),
          regions(asm2_pr_regions_new(*world.device, world.masks, partitions)),
          analyzer(asm2_pr_masks_analyzer_new(*world.instance, *regions, debug, "hint"))
    {
    }
    DEVICE_WORLD world;
    FAKE_PARTITIONS partitions;
    std::unique_ptr<ASM2_PR_REGIONS> regions;
    std::ostringstream debug;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer;
};

// ASD partitions of an inline design: regions "root", "1", ... "n-1".
std::unique_ptr<DBCM_DESIGN> asd_design(int n)
{
    // For n = 3 the text ends up with regions named "root", "1" and "2", so a region's index and
    // its name agree except for index 0.
    std::string text = "device: \"VX100\" part: \"VX100F25A1\" intents_from: \"varlo_intents.design\"\nasd_regions {";
    for (int i = 0; i < n; ++i) text += " region { name: \"" + (i == 0 ? std::string("root") : std::to_string(i)) + "\" }";
    return parse_design(text + " }\n");
}

struct ASD_WORLD {
    // The same n sizes the device world and the design, which keeps the region indices used in
    // world.own() in step with the partitions. The remaining members are filled in the body
    // because each step dereferences the result of the one before: partitions, then regions, then
    // analyzer.
    ASD_WORLD(ASMMDB_ITYPE_FACTORY& factory, const char* device, int n)
        : world(factory, device, n), design(asd_design(n))
    {
        ASM2_PROJECT_REVISION_INFO info;
        partitions.reset(dynamic_cast<ASM2_IASD_PARTITIONS*>(
            bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info)));
        regions.reset(asm2_asd_regions_new(*world.device, world.masks, *partitions));
        analyzer.reset(asm2_asd_regions_analyzer_new(*regions, debug, ""));
    }
    // Destruction runs in reverse of this order: the analyzer goes before the stream and regions
    // it was given, and the partitions go before the design they were created from.
    DEVICE_WORLD world;
    std::unique_ptr<DBCM_DESIGN> design;
    std::unique_ptr<ASM2_IASD_PARTITIONS> partitions;
    std::unique_ptr<ASM2_IASD_REGIONS> regions;
    std::ostringstream debug;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer;
};

// A lookup that answers one text and remembers what it was asked.
class FIXED_LOOKUP final : public ASM2_IREGIONS_BIT_LOOKUP {
public:
    explicit FIXED_LOOKUP(std::string text) : m_text(std::move(text)) {}
    // Logs sector name, x0, x1 and the packed position value separated by blanks, for example
    // "CORE 3 12 " followed by the value. The packed value carries the namespace too, so a test
    // can tell that the right namespace was passed.
    std::string describe_bit(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_TYPE_DPOS position) const override
    {
        asked.emplace_back(sector.get_name() + " " + std::to_string(sector.get_x0()) + " " +
                           std::to_string(sector.get_x1()) + " " + std::to_string(position.value()));
        return m_text;
    }
    std::string describe_block_bit(const ASMMDB_ITYPE_SECTOR_ID&, std::int32_t, ASMMDB_TYPE_DPOS) const override
    {
        return m_text;
    }
    // Mutable because describe_bit() is const in the interface but has to record its calls.
    mutable std::vector<std::string> asked;

private:
    std::string m_text;
};

// An analyzer over no regions that accounts for the bits of even flat
// positions and remembers what it was asked.
class TEST_ANALYZER final : public ASM2_REGIONS_ANALYZER {
public:
    class NO_REGIONS final : public ASM2_IREGIONS {
    public:
        int get_nregions() const override { return 0; }
        // With get_nregions() at 0 a loop over the regions does not get here; a call with any
        // index is a test failure and surfaces as an exception.
        ASM2_IREGION* get_region(int) const override { throw std::logic_error("no regions"); }
    };
    TEST_ANALYZER() : ASM2_REGIONS_ANALYZER(m_none, debug, "") {}
    void check_overlaps() override {}
    bool verify_masks(ASM2_IDEVICE&, ASM2_IPARTITIONS&) override { return true; }
    void merge_child_regions(ASM2_IPARTITIONS&) override {}
    // Records the flat index without the namespace, in call order, so a test can see which bits
    // were asked about and in what sequence. Bit 24 is answered with true, bit 25 with false.
    bool is_bit_accounted_for(const ASM2_SECTOR_MASK_ANALYZER&, ASMMDB_TYPE_DPOS position) override
    {
        asked.push_back(position.get_position());
        return position.get_position() % 2 == 0;
    }
    std::ostringstream debug;
    std::vector<std::uint32_t> asked;

private:
    // Static because the base class constructor takes the regions before non-static members of
    // this class exist. Sharing one object between instances works since it holds no state.
    static inline NO_REGIONS m_none;
};

// A section of `size` bytes (data given or zero).
class SECTION final : public POF_ISECTION {
public:
    class TYPE final : public POF_ITYPE_SECTION {
    public:
        explicit TYPE(std::uint32_t size) : m_size(size) {}
        POF_SECTION_KIND get_kind() const override { return POF_SECTION_KIND::CRAM; }
        const std::string& get_name() const override { return m_name; }
        std::uint32_t get_num_bytes() const override { return m_size; }
        const std::vector<POF_SECTION_PART>& get_parts() const override { return m_parts; }

    private:
        std::uint32_t m_size;
        std::string m_name = "cram";
        std::vector<POF_SECTION_PART> m_parts;
    };
    // The size is read from data before data is moved from, and that holds because m_type is
    // declared before m_data. Swapping the two members would make the type report the size of a
    // moved-from vector.
    explicit SECTION(std::vector<std::uint8_t> data) : m_type(static_cast<std::uint32_t>(data.size())), m_data(std::move(data)) {}
    const POF_ITYPE_SECTION& get_type() const override { return m_type; }
    std::uint8_t* get_data() override { return m_data.data(); }
    const std::uint8_t* get_data() const override { return m_data.data(); }

private:
    TYPE m_type;
    std::vector<std::uint8_t> m_data;
};

// A sector type answering as `base` except that its CRAM descriptor claims
// three dimensions, which no database gives (fields in declaration order:
// namespace, dimension count, width, data width, add width, word width,
// chain width).
class THREE_DIMENSIONAL_CRAM final : public ASMMDB_ITYPE_SECTOR {
public:
    // The base type is kept by reference and must outlive this object. The bit_cast compiles only
    // while the descriptor is exactly seven 32-bit words, but a reordering of its fields would go
    // unnoticed here; the ASSERT on get_size() in the test catches that for the dimension count.
    explicit THREE_DIMENSIONAL_CRAM(const ASMMDB_ITYPE_SECTOR& base)
        : m_base(base), m_cram(std::bit_cast<ASMMDB_TYPE_NSPACE>(std::array<std::uint32_t, 7>{2, 3, 0, 4, 4, 32, 32}))
    {
    }
    ASMMDB_SYMBOL get_name() const override { return m_base.get_name(); }
    std::int32_t get_kind() const override { return m_base.get_kind(); }
    const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const override
    {
        return nspace == IASMMDB::CRAM ? m_cram : m_base.get_nspace(nspace);
    }
    // The map still comes from the base and shows the ordinary two-dimensional CRAM. Only
    // get_nspace() returns the altered descriptor.
    const std::map<std::uint32_t, ASMMDB_TYPE_NSPACE>& get_nspaces() const override { return m_base.get_nspaces(); }
    ASMMDB_TYPE_DPOS get_position(std::uint32_t a0, std::uint32_t a1) const override
    {
        return m_base.get_position(a0, a1);
    }
    ASMMDB_TYPE_DPOS get_position_1d(std::uint32_t nspace, std::uint32_t offset) const override
    {
        return m_base.get_position_1d(nspace, offset);
    }
    ASMMDB_TYPE_DPOS get_position_2d(std::uint32_t nspace, std::uint32_t bdata, std::uint32_t badd) const override
    {
        return m_base.get_position_2d(nspace, bdata, badd);
    }
    ASMMDB_TYPE_DPOS get_routing_position(std::uint32_t nspace, std::uint32_t flag, std::uint32_t index) const override
    {
        return m_base.get_routing_position(nspace, flag, index);
    }
    bool get_bdata_badd(ASMMDB_TYPE_DPOS position, std::uint32_t& bdata, std::uint32_t& badd) const override
    {
        return m_base.get_bdata_badd(position, bdata, badd);
    }
    const ASMMDB_TYPE_PBLOCKS& get_pblocks() const override { return m_base.get_pblocks(); }
    ASMMDB_SYMBOL get_bit_at(ASMMDB_TYPE_DPOS position) const override { return m_base.get_bit_at(position); }

private:
    const ASMMDB_ITYPE_SECTOR& m_base;
    ASMMDB_TYPE_NSPACE m_cram;
};

const ASMMDB_ITYPE_SECTOR& core_type(const ASMMDB_ITYPE_FACTORY& db)
{
    // Takes the type from sector (0, 0) of "dev", which is "core". Tests may pair it with a
    // SECTOR_ID of other coordinates, such as (3, 12), because the analyzer is handed the
    // identifier and the type separately.
    return *db.get_device_type(db.get_symbols()->get_symbol("dev"))
                ->get_type_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL());
}

std::vector<std::string> texts(const std::vector<MSG_POST*>& messages)
{
    std::vector<std::string> list;
    for (const MSG_POST* m : messages) {
        // Checks the message id along the way, so tests that compare texts also cover the kind of
        // message. A wrong id fails the test but the text is still collected.
        EXPECT_EQ(m->get_id(), 18935);
        list.push_back(m->get_text());
    }
    return list;
}

}  // namespace

TEST(RegionsAnalyzer, RegionsWithBitAndBitCounts)
{
    auto db = make_db("varlo");
    PR_WORLD w(*db, "dev", 3);
    w.world.own(0, 0, 0, pos(CRAM, 5));
    w.world.own(1, 0, 0, pos(CRAM, 9));
    w.world.own(2, 0, 0, pos(CRAM, 9));
    // Sector (0, 1) is the "cram_only" one, and 159 below is the last CRAM bit, 19 * 8 + 7. Region
    // 1 thus holds CRAM bits 9, 100 and 159 in three different sectors, which gives the count of 3
    // further down.
    w.world.own(1, 0, 1, pos(CRAM, 100));
    w.world.own(1, 1, 0, pos(CRAM, 159));
    w.world.own(1, 1, 0, pos(ERAM, 2));
    ASM2_IREGIONS_ANALYZER& a = *w.analyzer;
    EXPECT_TRUE(a.regions_with_bit(IASMMDB::CORE, 0, 0, pos(CRAM, 7)).empty());
    EXPECT_EQ(a.regions_with_bit(IASMMDB::CORE, 0, 0, pos(CRAM, 5)), std::vector<std::int32_t>{0});
    // Shared bits are legal input to this query; it lists the holders in ascending order. The
    // overlap is reported by check_overlaps(), not here.
    EXPECT_EQ(a.regions_with_bit(IASMMDB::CORE, 0, 0, pos(CRAM, 9)), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(a.count_region_bits(CRAM, 1), 3);
    EXPECT_EQ(a.count_region_bits(CRAM, 0), 1);
    EXPECT_EQ(a.count_region_bits(ERAM, 1), 1);
    // HIPI is defined by no sector type of this device and counts as 0 rather than raising an
    // error. OPTION is defined in "core" but no region owns a bit there.
    EXPECT_EQ(a.count_region_bits(HIPI, 1), 0);
    EXPECT_EQ(a.count_region_bits(OPTION, 1), 0);
    EXPECT_EQ(a.get_bit_lookup(), nullptr);
    FIXED_LOOKUP lookup("x");
    a.set_bit_lookup(&lookup);
    EXPECT_EQ(a.get_bit_lookup(), &lookup);
}

// No two PR regions may hold the same bit: CRAM is checked before ERAM,
// and the error names the bit (through the lookup when there is one) and
// the first two regions holding it.
TEST(RegionsAnalyzer, PrOverlapCheck)
{
    auto db = make_db("varlo");
    const struct {
        const char* name;
        // Each tuple is region, x, y and position, in the argument order of world.own(). In the
        // "disjoint" case regions 0 and 1 both hold CRAM bit 1, but in different sectors, so it is
        // no overlap.
        std::vector<std::tuple<int, std::uint32_t, std::uint32_t, ASMMDB_TYPE_DPOS>> owned;
        const char* error;  // null: no overlap
    } cases[] = {
        {"disjoint", {{0, 0, 0, pos(CRAM, 1)}, {1, 0, 0, pos(CRAM, 2)}, {2, 1, 0, pos(ERAM, 1)}, {1, 0, 1, pos(CRAM, 1)}},
         nullptr},
        {"cram", {{1, 1, 0, pos(CRAM, 3 + 17 * 8)}, {2, 1, 0, pos(CRAM, 3 + 17 * 8)}},
         "Found illegal overlapping bit address: CORE(1,0) CRAM <data=17 add=3> in regions 1 and 2"},
        {"three holders", {{0, 0, 1, pos(CRAM, 9)}, {1, 0, 1, pos(CRAM, 9)}, {2, 0, 1, pos(CRAM, 9)}},
         "Found illegal overlapping bit address: CORE(0,1) CRAM <data=1 add=1> in regions 0 and 1"},
        {"eram", {{0, 1, 0, pos(ERAM, 6)}, {2, 1, 0, pos(ERAM, 6)}},
         "Found illegal overlapping bit address: CORE(1,0) ERAM <data=1 add=2> in regions 0 and 2"},
        {"cram first", {{0, 0, 0, pos(ERAM, 0)}, {1, 0, 0, pos(ERAM, 0)}, {1, 1, 0, pos(CRAM, 0)}, {2, 1, 0, pos(CRAM, 0)}},
         "Found illegal overlapping bit address: CORE(1,0) CRAM <data=0 add=0> in regions 1 and 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case keeps the bits owned in one case from causing an overlap in
        // the next.
        PR_WORLD w(*db, "dev", 3);
        for (const auto& [region, x, y, p] : c.owned) w.world.own(region, x, y, p);
        if (c.error)
            EXPECT_INTERNAL_ERROR(w.analyzer->check_overlaps(), c.error);
        else
            w.analyzer->check_overlaps();
    }

    PR_WORLD w(*db, "dev", 3);
    // The unique_ptr keeps ownership of the lookup, while the analyzer gets a plain pointer
    // through get(). It has to stay alive during check_overlaps(), which calls it to name the bit.
    std::unique_ptr<ASM2_IREGIONS_BIT_LOOKUP> lookup(
        asm2_regions_bit_lookup_new(*db, w.world.device->get_type(), nullptr));
    w.analyzer->set_bit_lookup(lookup.get());
    // Bit 0 is the one bit the database names, c0 of lab_0. That is why the expected text has the
    // block and enum in front of the address.
    w.world.own(1, 0, 0, pos(CRAM, 0));
    w.world.own(2, 0, 0, pos(CRAM, 0));
    EXPECT_INTERNAL_ERROR(w.analyzer->check_overlaps(),
                          "Found illegal overlapping bit block UID CORE_0_0.lab_0 - lab, bit c0 of \nmode, address: "
                          "CORE(0,0) CRAM <data=0 add=0> in regions 1 and 2");
}

TEST(RegionsAnalyzer, PrAnalyzerWithoutChangedRegions)
{
    auto db = make_db("varlo");
    PR_WORLD w(*db, "dev", 2);
    // Region 1 owns the very bit asked about below, so the false answer comes from the missing
    // changed regions and not from an unowned bit.
    w.world.own(1, 0, 0, pos(CRAM, 0));
    auto& pr = dynamic_cast<ASM2_PR_MASKS_ANALYZER&>(*w.analyzer);
    ASM2_SECTOR_MASK_ANALYZER sector(SECTOR_ID(IASMMDB::CORE, 0, 0), core_type(*db), pr);
    // No SOF selected changed regions: nothing is accounted for.
    EXPECT_FALSE(pr.is_bit_accounted_for(sector, pos(CRAM, 0)));
    // Partitions that are not of a PR run.
    STUB_DEVICE device;
    EXPECT_INTERNAL_ERROR(w.analyzer->verify_masks(device, w.partitions), "partitions of partial reconfiguration");
}

TEST(RegionsAnalyzer, AsdAnalyzerSlots)
{
    auto db = make_db("varlo");
    ASD_WORLD w(*db, "dev", 3);
    w.world.own(0, 0, 0, pos(CRAM, 7));
    w.world.own(1, 0, 1, pos(CRAM, 40));  // regions 1 and 2 share it, region 0 lacks it
    w.world.own(2, 0, 1, pos(CRAM, 40));
    w.world.own(0, 1, 0, pos(CRAM, 3));  // regions 0 and 1 share it
    w.world.own(1, 1, 0, pos(CRAM, 3));
    w.world.own(2, 1, 0, pos(CRAM, 8));
    auto& asd = dynamic_cast<ASM2_ASD_REGIONS_ANALYZER&>(*w.analyzer);
    // Counts positions held by two or more regions: CRAM 40 in sector (0, 1) and CRAM 3 in sector
    // (1, 0). The number of holders does not add to it, and bits 7 and 8 have one holder each.
    EXPECT_EQ(asd.count_shared_bits(CRAM), 2);
    // Shared bits count in full for each holder: region 1 has bits 40 and 3, region 2 has bits 40
    // and 8.
    EXPECT_EQ(asd.count_region_bits(CRAM, 1), 2);
    EXPECT_EQ(asd.count_region_bits(CRAM, 2), 2);
    EXPECT_EQ(asd.count_region_bits(ERAM, 1), 0);
    EXPECT_EQ(asd.count_region_bits(OPTION, 1), 0);

    ASM2_REGIONS_VDEBUG& vdebug = asm2_regions_vdebug();
    // The debug switch is reached through a shared accessor, so its state is saved here and put
    // back after the second check, to leave other tests unaffected.
    const bool was_enabled = vdebug.enabled();
    vdebug.set_enabled(false);
    asd.check_overlaps();
    EXPECT_EQ(w.debug.str(), "");
    vdebug.set_enabled(true);
    // Unlike the PR check, shared bits do not raise an error for ASD regions. The call prints
    // their number, and only while the debug switch is on.
    asd.check_overlaps();
    vdebug.set_enabled(was_enabled);
    EXPECT_EQ(w.debug.str(), "  2 BCM bits are set for 2 or more regions\n");

    STUB_DEVICE device;
    EXPECT_TRUE(asd.verify_masks(device, *w.partitions));
    asd.merge_child_regions(*w.partitions);
    // Region 1 still has its two CRAM bits, so merge_child_regions() has not changed the masks for
    // these partitions.
    EXPECT_EQ(asd.count_region_bits(CRAM, 1), 2);
    ASM2_SECTOR_MASK_ANALYZER sector(SECTOR_ID(IASMMDB::CORE, 0, 0), core_type(*db), asd);
    // No region owns CRAM bit 1, yet the ASD analyzer reports it as accounted for, while the PR
    // analyzer above returns false even for an owned bit.
    EXPECT_TRUE(asd.is_bit_accounted_for(sector, pos(CRAM, 1)));
}

TEST(RegionsAnalyzer, RoutingViewInAscendingOrder)
{
    auto db = make_db("brenic");
    ASD_WORLD w(*db, "one", 3);
    // Region 2 is set before region 0 on purpose: the expected {0, 2} shows that the result
    // follows the region index and not the order of the calls.
    w.regions->get_region(2)->get_crf_routing_listener()->set_bit_routing(5, true);
    w.regions->get_region(0)->get_crf_routing_listener()->set_bit_routing(5, true);
    w.regions->get_region(1)->get_crf_routing_listener()->set_bit_routing(6, true);
    const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& view = w.analyzer->routing_analyzer();
    EXPECT_EQ(view.regions_with_routing_bit(5), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(view.regions_with_routing_bit(6), std::vector<std::int32_t>{1});
    EXPECT_TRUE(view.regions_with_routing_bit(7).empty());
    // The routing bit comes first and the region second. Both are plain integers, so swapped
    // arguments would still compile.
    EXPECT_TRUE(view.region_has_routing_bit(5, 2));
    EXPECT_FALSE(view.region_has_routing_bit(5, 1));
}

TEST(SectorMaskAnalyzer, SectorIdentifiers)
{
    const char* names[] = {"CORE", "HSSI", "IO", "AIB", "UIB", "ESRAM", "<UNDEFINED>", "GPIO", "PIO", "<UNDEFINED>",
                           "DIB", "ICA", "HNOC", "HNOC_SSMPLL", "PCTRL", "HVIO", "HSSI_MONO", "ZIP", "CB", "IOPLL",
                           "<UNDEFINED>", "<UNDEFINED>"};
    // The array index is the sector kind. Kinds 6, 9, 20 and 21 have no name and give
    // "<UNDEFINED>" instead of an error, so a new kind has to be added at its own index.
    for (std::uint32_t kind = 0; kind < std::size(names); ++kind)
        EXPECT_EQ(SECTOR_ID(kind, 0, 0).get_name(), names[kind]) << kind;
    const SECTOR_ID core(IASMMDB::CORE, 3, 12, 0);
    std::ostringstream printed;
    printed << core << " " << SECTOR_ID(6, 1, 2);
    EXPECT_EQ(printed.str(), "CORE(3,12) <UNDEFINED>(1,2)");
    EXPECT_EQ(core.get_type(), 0u);
    EXPECT_EQ(core.get_x0(), 3u);
    EXPECT_EQ(core.get_x1(), 12u);
    EXPECT_EQ(core.get_druvel(), 0u);
}

TEST(SectorMaskAnalyzer, ByteCountsPositionsAndDescriptions)
{
    auto db = make_db("varlo");
    TEST_ANALYZER owner;
    ASM2_SECTOR_MASK_ANALYZER s(SECTOR_ID(IASMMDB::CORE, 3, 12), core_type(*db), owner);
    // Bits are rounded up to whole bytes: 36 OPTION bits need 5 bytes, 20 * 8 CRAM bits give 20,
    // and 2 * 4 ERAM bits give 1. An undefined namespace such as HIPI has 0 bytes.
    EXPECT_EQ(s.get_num_bytes(OPTION), 5u);
    EXPECT_EQ(s.get_num_bytes(CRAM), 20u);
    EXPECT_EQ(s.get_num_bytes(ERAM), 1u);
    EXPECT_EQ(s.get_num_bytes(HIPI), 0u);
    EXPECT_EQ(s.get_position(CRAM, 4 + 17 * 8), pos(CRAM, 4 + 17 * 8));
    EXPECT_EQ(s.get_position(OPTION, 12), pos(OPTION, 12));
    // Asking for a position in an undefined namespace is an internal error, although
    // get_num_bytes() answers 0 for the same namespace. describe_bit() fails in the same way.
    EXPECT_INTERNAL_ERROR(s.get_position(HIPI, 0), "Illegal nspace HIPI for CORE sector (3, 12)");
    EXPECT_INTERNAL_ERROR(s.describe_bit(IASMMDB::SHADOW_OPTION, 0),
                          "Illegal nspace Shadow Option for CORE sector (3, 12)");

    // Flat index 4 + 17 * 8 = 140 splits into 140 / 8 = 17 for data and 140 % 8 = 4 for add.
    // One-dimensional OPTION keeps its index in brackets.
    EXPECT_EQ(s.describe_bit(CRAM, 4 + 17 * 8), "address: CORE(3,12) CRAM <data=17 add=4>");
    EXPECT_EQ(s.describe_bit(OPTION, 12), "address: CORE(3,12) OPTION[12]");
    // describe_position() takes a ready position and falls back to "<unknown>" for an undefined
    // namespace, where describe_bit() stops with an error.
    EXPECT_EQ(s.describe_position(pos(HIPI, 3)), "address: CORE(3,12) <unknown>");
    FIXED_LOOKUP named("block UID lab_0 - lab, bit c0 of \nmode");
    owner.set_bit_lookup(&named);
    EXPECT_EQ(s.describe_bit(CRAM, 0), "block UID lab_0 - lab, bit c0 of \nmode, address: CORE(3,12) CRAM <data=0 add=0>");
    // One description makes exactly one lookup call, with the sector's identifier and the packed
    // position.
    EXPECT_EQ(named.asked, std::vector<std::string>{"CORE 3 12 " + std::to_string(pos(CRAM, 0).value())});
    FIXED_LOOKUP empty("");
    owner.set_bit_lookup(&empty);
    EXPECT_EQ(s.describe_bit(OPTION, 35), "address: CORE(3,12) OPTION[35]");

    const THREE_DIMENSIONAL_CRAM odd(core_type(*db));
    ASM2_SECTOR_MASK_ANALYZER three(SECTOR_ID(IASMMDB::CORE, 0, 0), odd, owner);
    // An ASSERT rather than an EXPECT: if the descriptor did not report three dimensions, the
    // errors expected below would have no basis, so the test stops here.
    ASSERT_EQ(odd.get_nspace(CRAM).get_size(), 3u);
    EXPECT_INTERNAL_ERROR(three.get_num_bytes(CRAM), "Illegal size 3");
    EXPECT_INTERNAL_ERROR(three.get_position(CRAM, 0), "Illegal size 3");
    EXPECT_EQ(three.describe_position(pos(CRAM, 0)), "address: CORE(0,0) <unknown>");
}

// Bytes 3 and 9 differ: only byte 3 is recorded, one message per
// differing bit; the messages go to the summary that takes them.
TEST(SectorMaskAnalyzer, FirstDifferenceComparison)
{
    auto db = make_db("varlo");
    TEST_ANALYZER owner;
    ASM2_SECTOR_MASK_ANALYZER s(SECTOR_ID(IASMMDB::CORE, 0, 0), core_type(*db), owner);
    std::vector<std::uint8_t> base(20, 0);
    std::vector<std::uint8_t> current(20, 0);
    EXPECT_TRUE(s.compare_first_difference(CRAM, base.data(), current.data(), "p1 CRAM"));
    // 0x05 and 0x06 differ in bits 0 and 1 and agree in bit 2, which makes two messages. Byte 3
    // starts at flat bit 24, hence data 3 with add 0 and add 1; the first goes from 1 to 0, the
    // second from 0 to 1.
    base[3] = 0x05;
    current[3] = 0x06;
    current[9] = 0x80;
    // An undefined namespace compares as equal even though the two buffers already differ here.
    EXPECT_TRUE(s.compare_first_difference(HIPI, base.data(), current.data(), "p1 HIPI"));
    EXPECT_FALSE(s.compare_first_difference(CRAM, base.data(), current.data(), "p1 CRAM"));
    EXPECT_EQ(owner.debug.str(), "Found a mismatch on byte 3 in masked p1 CRAM\n");
    EXPECT_EQ(texts(s.get_messages()),
              (std::vector<std::string>{
                  "The bit at address: CORE(0,0) CRAM <data=3 add=0>, original value: 1, current value: 0",
                  "The bit at address: CORE(0,0) CRAM <data=3 add=1>, original value: 0, current value: 1"}));
    std::unique_ptr<MSG_POST> summary(EASM2_ASM2_PR_INVALID_MASK("p1 CRAM", ""));
    // The messages move to the summary, which then has both as sub-messages, and the analyzer's
    // own list is left empty.
    s.add_messages_to(*summary);
    EXPECT_EQ(summary->get_sub_msgs().size(), 2u);
    EXPECT_TRUE(s.get_messages().empty());
}

TEST(SectorMaskAnalyzer, MaskedComparison)
{
    auto db = make_db("varlo");
    DEVICE_WORLD w(*db, "dev", 1);
    TEST_ANALYZER owner;
    ASM2_SECTOR_MASK_ANALYZER s(SECTOR_ID(IASMMDB::CORE, 0, 0), core_type(*db), owner);
    ASMM_ISECTOR& sector = w.device->get_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL());
    // The mask comes from a real device sector so that its width matches the 160 CRAM bits. The
    // caller owns it.
    std::unique_ptr<ASMM_IMASK> mask(sector.get_owned_mask(CRAM));
    // Bit 120 lies in byte 15, where both data sets are equal, so being under the mask does not
    // produce a message by itself.
    for (std::uint32_t bit : {24u, 25u, 72u, 79u, 120u}) mask->set_bit(pos(CRAM, bit), true);
    std::vector<std::uint8_t> base(20, 0);
    std::vector<std::uint8_t> current(20, 0);
    base[3] = 0x03;     // bits 24, 25: both under the mask
    current[5] = 0xFF;  // byte 5: nothing under the mask
    current[9] = 0x81;  // bits 72 and 79, both under the mask
    EXPECT_TRUE(s.compare_masked(CRAM, *mask, SECTION(base), SECTION(base), "static CRAM"));
    EXPECT_FALSE(s.compare_masked(CRAM, *mask, SECTION(base), SECTION(current), "static CRAM"));
    // Differing bytes under the mask are all reported, not just the first as in
    // compare_first_difference(). Byte 5 differs too but has no mask bit, so it is missing here.
    EXPECT_EQ(owner.debug.str(),
              "Found a mismatch on byte 3 in masked static CRAM\nFound a mismatch on byte 9 in masked static CRAM\n");
    // One message per differing bit under the mask: 24 and 25 from 0x03, 72 and 79 from 0x81.
    EXPECT_EQ(s.get_messages().size(), 4u);

    std::unique_ptr<ASMM_IMASK> eram_mask(sector.get_owned_mask(ERAM));
    const std::vector<std::uint8_t> short_data(19, 0);
    // Here an undefined namespace is an internal error, whereas compare_first_difference() treats
    // it as equal.
    EXPECT_INTERNAL_ERROR(s.compare_masked(HIPI, *mask, SECTION(base), SECTION(base), "x"),
                          "m_sector_type.get_bounds().is_defined(nspace)");
    // Reference data, current data and mask are each checked against the 20 bytes of the sector's
    // CRAM. 19 bytes fail on either side, and the ERAM mask fails because its 8 bits make 1 byte.
    EXPECT_INTERNAL_ERROR(s.compare_masked(CRAM, *mask, SECTION(short_data), SECTION(base), "x"),
                          "num_bytes == ref_data.get_type().get_num_bytes()");
    EXPECT_INTERNAL_ERROR(s.compare_masked(CRAM, *mask, SECTION(base), SECTION(short_data), "x"),
                          "num_bytes == data.get_type().get_num_bytes()");
    EXPECT_INTERNAL_ERROR(s.compare_masked(CRAM, *eram_mask, SECTION(base), SECTION(base), "x"),
                          "num_bytes == BITS_TO_BYTES(mask.get_width())");
}

TEST(SectorMaskAnalyzer, AccountedComparisonAsksTheAnalyzer)
{
    auto db = make_db("varlo");
    TEST_ANALYZER owner;
    ASM2_SECTOR_MASK_ANALYZER s(SECTOR_ID(IASMMDB::CORE, 0, 0), core_type(*db), owner);
    std::vector<std::uint8_t> base(20, 0);
    std::vector<std::uint8_t> current(20, 0);
    current[3] = 0x03;  // bits 24 (accounted for) and 25 (not)
    current[9] = 0x01;  // bit 72 (accounted for)
    // The result has the opposite sense of the other comparisons: true means that at least one
    // differing bit is not accounted for, here bit 25.
    EXPECT_TRUE(s.compare_accounted(CRAM, base.data(), current.data(), "p1"));
    // The analyzer is asked about differing bits alone, in ascending order, and the scan goes on
    // to byte 9 after the unaccounted bit 25.
    EXPECT_EQ(owner.asked, (std::vector<std::uint32_t>{24, 25, 72}));
    EXPECT_EQ(texts(s.get_messages()),
              std::vector<std::string>{
                  "The bit at address: CORE(0,0) CRAM <data=3 add=1>, original value: 0, current value: 1"});
    EXPECT_EQ(owner.debug.str(), "");
    // Now bits 24 and 72 are the remaining differences. Both are even and so accounted for, which
    // turns the result to false; an undefined namespace gives false as well.
    current[3] = 0x01;
    EXPECT_FALSE(s.compare_accounted(CRAM, base.data(), current.data(), "p1"));
    EXPECT_FALSE(s.compare_accounted(HIPI, base.data(), current.data(), "p1"));
}

// The merge ORs the mask in; with the check, a shared bit stops with its
// holders, a missing holder printed as -1.
TEST(SectorMaskAnalyzer, MergeWithOverlapCheck)
{
    auto db = make_db("varlo");
    PR_WORLD w(*db, "dev", 2);
    auto& owner = dynamic_cast<ASM2_REGIONS_ANALYZER&>(*w.analyzer);
    ASM2_SECTOR_MASK_ANALYZER s(SECTOR_ID(IASMMDB::CORE, 0, 0), core_type(*db), owner);
    std::vector<std::uint8_t> accumulator(20, 0);
    std::vector<std::uint8_t> mask(20, 0);
    accumulator[1] = 0x01;
    mask[1] = 0x03;
    mask[19] = 0x80;
    // Without the check an overlap is accepted: bit 8 is set on both sides and 0x01 | 0x03 gives
    // 0x03. The bit in byte 19 shows that the merge reaches the last byte.
    s.merge(CRAM, accumulator.data(), mask.data(), false);
    EXPECT_EQ(accumulator[1], 0x03);
    EXPECT_EQ(accumulator[19], 0x80);
    // The old mask bits are already in the accumulator, so leaving them set would make the checked
    // merge below fail on byte 1.
    mask.assign(20, 0);
    mask[2] = 0x10;
    s.merge(CRAM, accumulator.data(), mask.data(), true);
    EXPECT_EQ(accumulator[2], 0x10);
    // Merging the same mask again collides with what the previous call stored: byte 2, bit 4 is
    // flat bit 20, or data 2, add 4. The overlap is found from the two byte arrays; the regions
    // are looked up for the text, and none holds this bit yet.
    EXPECT_INTERNAL_ERROR(s.merge(CRAM, accumulator.data(), mask.data(), true),
                          "Found illegal overlapping bit address: CORE(0,0) CRAM <data=2 add=4> in regions -1 and -1");
    // Giving the bit to region 1 changes the holders named in the error and nothing else. The
    // second holder is still missing and stays -1.
    w.world.own(1, 0, 0, pos(CRAM, 20));
    EXPECT_INTERNAL_ERROR(s.merge(CRAM, accumulator.data(), mask.data(), true),
                          "Found illegal overlapping bit address: CORE(0,0) CRAM <data=2 add=4> in regions 1 and -1");
}
