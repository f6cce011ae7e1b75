// The region routing passes. Routing blocks: a builder-made device (CORE
// (0, 0) and (1, 0) with CRAM, HIPI and OPTION, CORE (0, 1) without CRAM,
// an IO sector) whose routing block type rtb has CRAM bits under the
// prefixes ma and mb, and whose prc carries STATIC bits under ms; PR and
// ASD regions of inline designs. The path index of a prefix is its place
// among the intent's sorted RTL prefixes: rtb [ma, mb], prc ["", ms]. Routing elements (family "brenic"): a
// builder-made single-sector device with the route-info double.
#include "bitforge/assembly_fixture.h"
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_pr_mask_types.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "bitforge/regions/asm2_regions_crf_assemble.h"
#include "bitforge/regions/asm2_regions_crf_assemble2.h"
#include "knobfile/knobfile.h"
#include "regions/regions_fixture.h"
#include "regions/route_info_double.h"
#include "typevault/asmmdb_abits_mask.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using regions_test::DEVICE_WORLD;
constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t HIPI = IASMMDB::HIPI;
constexpr std::uint32_t OPTION = IASMMDB::OPTION;
constexpr std::uint32_t CORE = IASMMDB::CORE;

// The message of the stop after a block with illegal overlaps. The PR cases compare it in full
// through EXPECT_INTERNAL_ERROR.
const char* const kIllegalOverlaps = "Illegal routing bit overlaps. Refer to Assembler debug dump for more information";

// ---------------------------------------------------------------- doubles

// A region set forwarding to real regions, where a test may hide a
// region's sector (null), give a sector another CRAM mask or type sector,
// or take a region's routing listener away.
class WRAPPED_REGIONS final : public ASM2_IREGIONS {
public:
    class SECTOR final : public ASM2_IREGION_SECTOR {
    public:
        // The inner sector must not be null, as its type is read here. The type is kept in a
        // public pointer so that a test can swap it after wrapping without touching the real
        // sector.
        explicit SECTOR(ASM2_IREGION_SECTOR* inner) : type(inner->get_type_sector()), m_inner(inner) {}
        const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { return type; }
        bool is_bit_set(ASMMDB_TYPE_DPOS p) const override { return m_inner->is_bit_set(p); }
        void set_bit(ASMMDB_TYPE_DPOS p, bool v) override { m_inner->set_bit(p, v); }
        int set_block_bits(ASMMDB_SYMBOL uid, const std::vector<ASMMDB_SYMBOL>& bits, bool v) override
        {
            return m_inner->set_block_bits(uid, bits, v);
        }
        ASMM_IMASK* get_mask(std::uint32_t nspace) const override
        {
            // The flag is separate from the pointer so that null can be a replacement as well:
            // replace_cram with cram left null means a sector without a CRAM mask. Other
            // namespaces still go to the real sector.
            return nspace == CRAM && replace_cram ? cram : m_inner->get_mask(nspace);
        }

        const ASMMDB_ITYPE_SECTOR* type;
        bool replace_cram = false;
        ASMM_IMASK* cram = nullptr;

    private:
        ASM2_IREGION_SECTOR* m_inner;
    };

    class REGION final : public ASM2_IREGION {
    public:
        explicit REGION(ASM2_IREGION* inner) : m_inner(inner) {}
        const ASMMDB_ITYPE_DEVICE& get_type_device() const override { return m_inner->get_type_device(); }
        ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t x, std::uint32_t y) override
        {
            // Three outcomes: no entry forwards to the real region, an entry with a wrapper
            // returns it, and an entry holding null returns null. Entries are keyed by (x, y)
            // alone, so one answers for whichever sector kind is asked.
            auto it = sectors.find({x, y});
            return it == sectors.end() ? m_inner->get_sector(kind, x, y) : it->second.get();
        }
        const ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t x, std::uint32_t y) const override
        {
            return const_cast<REGION*>(this)->get_sector(kind, x, y);
        }
        ASM2_IREGION_CRF_ROUTING_LISTENER* get_crf_routing_listener() override
        {
            return no_listener ? nullptr : m_inner->get_crf_routing_listener();
        }
        // Replaces the sector at (x, y) by a wrapper (or by null).
        SECTOR& wrap(std::uint32_t x, std::uint32_t y)
        {
            auto& s = sectors[{x, y}];
            // Wrapping the same place again replaces the earlier wrapper, and a reference returned
            // for it before is then dangling.
            s = std::make_unique<SECTOR>(m_inner->get_sector(CORE, x, y));
            return *s;
        }
        // The subscript creates the entry when it is absent, and it is this null entry, not a
        // missing one, that makes get_sector return null.
        void hide(std::uint32_t x, std::uint32_t y) { sectors[{x, y}].reset(); }

        std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<SECTOR>> sectors;
        bool no_listener = false;

    private:
        ASM2_IREGION* m_inner;
    };

    explicit WRAPPED_REGIONS(const ASM2_IREGIONS& inner)
    {
        // The wrappers keep plain pointers to the inner regions, so the wrapped set must be used
        // while the world that owns those regions is alive.
        for (int i = 0; i < inner.get_nregions(); ++i) m_regions.push_back(std::make_unique<REGION>(inner.get_region(i)));
    }
    int get_nregions() const override { return static_cast<int>(m_regions.size()); }
    ASM2_IREGION* get_region(int i) const override { return region(i); }
    REGION* region(int i) const { return m_regions.at(static_cast<std::size_t>(i)).get(); }

private:
    std::vector<std::unique_ptr<REGION>> m_regions;
};

// A mask that only has a width.
class WIDTH_MASK final : public ASMM_IMASK {
public:
    explicit WIDTH_MASK(std::uint32_t width) : m_width(width) {}
    std::int32_t get_nspace() const override { return CRAM; }
    void set_bit(ASMMDB_TYPE_DPOS, bool) override {}
    bool get_bit(ASMMDB_TYPE_DPOS) const override { return false; }
    // There are no bytes behind the width, so this double suits code that asks for the size and
    // nothing more; reading the data would go through null.
    const std::uint8_t* get_data() const override { return nullptr; }
    std::uint32_t get_width() const override { return m_width; }

private:
    std::uint32_t m_width;
};

// A sector type answering as `base` except for its CRAM descriptor.
class CRAM_OVERRIDE final : public ASMMDB_ITYPE_SECTOR {
public:
    CRAM_OVERRIDE(const ASMMDB_ITYPE_SECTOR& base, ASMMDB_TYPE_NSPACE cram) : m_base(base), m_cram(cram) {}
    ASMMDB_SYMBOL get_name() const override { return m_base.get_name(); }
    std::int32_t get_kind() const override { return m_base.get_kind(); }
    const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const override
    {
        // The replaced descriptor is seen through get_nspace only. The map from get_nspaces is
        // still the base's, CRAM included, so a caller reading the size from there would get the
        // unmodified one.
        return nspace == CRAM ? m_cram : m_base.get_nspace(nspace);
    }
    const std::map<std::uint32_t, ASMMDB_TYPE_NSPACE>& get_nspaces() const override { return m_base.get_nspaces(); }
    ASMMDB_TYPE_DPOS get_position(std::uint32_t a0, std::uint32_t a1) const override { return m_base.get_position(a0, a1); }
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

// ---------------------------------------------------------------- routing blocks

std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_routing_db()
{
    // The names here have to agree with kRoutingIntents: the part of a bit name before the slash
    // is the RTL prefix that a sub-intent declares, and each block type name is an intent name. A
    // rename on one side leaves paths that no longer find their bits.
    ASMMDB_BUILDER b("varlo");
    b.block_type("rtb")
        .enum_attribute("route", {"off", "on"})
        .bit_at("ma/b0", CRAM, 0, 0)
        .bit_at("ma/b1", CRAM, 1, 0)
        .bit_at("mb/b0", CRAM, 2, 0)
        .bit_at("mh/h0", HIPI, 0, 0)
        .bit_at("mo/o0", OPTION, 0, 0)
        .map_enum("route", {"ma/b0", "ma/b1", "mb/b0", "mh/h0", "mo/o0"}, {{3, 3, 3, 3, 3}, {4, 4, 4, 4, 4}});
    b.block_type("prc")
        .enum_attribute("pr_mode", {"static", "freeze"})
        .bit_at("ms/s0", CRAM, 0, 0)
        .bit_at("ms/s1", CRAM, 1, 0)
        .map_enum("pr_mode", {"ms/s0", "ms/s1"}, {{4, 4}, {4, 3}});
    auto core = b.sector_type("core", CORE);
    core.nspace_1d(OPTION, 32).nspace_2d(CRAM, 8, 4).nspace_2d(HIPI, 2, 2);
    core.pblock("rtb_0", "rtb").area_2d(CRAM, 0, 1, 0, 3).area_2d(HIPI, 0, 1, 0, 1).area_1d(OPTION, 0, 8);
    // Placed beside rtb_0's CRAM area rather than over it, so bits of the two blocks never collide
    // in a sector and an overlap in a test comes from the regions alone.
    core.pblock("prc_0", "prc").area_2d(CRAM, 1, 1, 0, 2);
    auto nocram = b.sector_type("nocram", CORE);
    nocram.nspace_1d(OPTION, 32).nspace_2d(HIPI, 2, 2);
    nocram.pblock("rtb_0", "rtb").area_2d(HIPI, 0, 1, 0, 1).area_1d(OPTION, 0, 8);
    b.sector_type("io", IASMMDB::IO).nspace_2d(CRAM, 8, 1).pblock("rtb_0", "rtb").area_2d(CRAM, 0, 1, 0, 3);
    b.device("dev")
        .sector(CORE, 0, 0, "core")
        .sector(CORE, 0, 1, "nocram")
        .sector(CORE, 1, 0, "core")
        .sector(IASMMDB::IO, 0, 0, "io")
        .grid(CORE, 2, 2);
    // The builder hands out a raw pointer, and the unique_ptr takes over its ownership.
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// The design side of make_routing_db. Instance names are built from the sector and the physical
// block, as in CORE_0_0.rtb_0. The last instance names a bare sector, which has no physical block
// to look up and so serves the failed-lookup case. The STATIC value of pr_mode is what gives prc
// bits that belong to the static region.
const char* const kRoutingIntents = R"(
intent {
  name: "rtb"
  sub { name: "ma" attribute { name: "s" flat_name: "S" rtl_name: "s" kind: ENUMERATION value { name: "off" } default_value: "off" } }
  sub { name: "mb" attribute { name: "s" flat_name: "S" rtl_name: "s" kind: ENUMERATION value { name: "off" } default_value: "off" } }
}
intent {
  name: "prc"
  attribute {
    name: "pr_mode" flat_name: "PR_MODE" rtl_name: "pr_mode" kind: ENUMERATION pr_related: true
    value { name: "static" pr_symbol: "STATIC" } value { name: "freeze" pr_symbol: "FREEZE" } default_value: "static"
  }
  sub { name: "ms" attribute { name: "s" flat_name: "S" rtl_name: "s" kind: ENUMERATION value { name: "off" } default_value: "off" } }
}
instance { name: "CORE_0_0.rtb_0" type: "rtb" }
instance { name: "CORE_1_0.rtb_0" type: "rtb" }
instance { name: "CORE_0_0.prc_0" type: "prc" }
instance { name: "CORE_0_1.rtb_0" type: "rtb" }
instance { name: "IO_0_0.rtb_0" type: "rtb" }
instance { name: "CORE_0_0" type: "sector" }
)";

// A routing block record.
std::string block(const char* instance, std::vector<int> path)
{
    // Path numbers keep their order and are written one field each: block("CORE_0_0.rtb_0", {1,
    // 0}) ends in path: 1 path: 0, which selects mb and then ma.
    std::string text = " routing_block { instance: \"" + std::string(instance) + "\"";
    for (int p : path) text += " path: " + std::to_string(p);
    return text + " }";
}

// The regions of a design: region i named names[i] with routing blocks
// texts[i].
std::string region_set(const char* kind, const std::vector<std::pair<std::string, std::string>>& regions)
{
    // The order of the list is the region index, so the first entry has to be the static region,
    // named root in these tests. An empty block text gives a region with a name and no routing.
    std::string text = std::string(kind) + " {";
    for (const auto& [name, blocks] : regions) text += " region { name: \"" + name + "\"" + blocks + " }";
    return text + " }\n";
}

std::string routing_design(const std::string& regions)
{
    return "device: \"DEV\" part: \"DEV1\"\n" + std::string(kRoutingIntents) + regions;
}

// The CRAM, HIPI and other bits of a region's mask text: the set bits of a
// region's CRAM mask at (x, y), as flat positions.
std::vector<std::uint32_t> set_positions(const ASM2_IREGION& region, std::uint32_t x, std::uint32_t y,
                                         std::uint32_t nspace)
{
    std::vector<std::uint32_t> out;
    // The sector itself must exist, whereas a missing mask counts as having no bits. Positions
    // come out in ascending order, so an expected list has to be sorted the same way.
    const ASMM_IMASK* mask = region.get_sector(CORE, x, y)->get_mask(nspace);
    for (std::uint32_t i = 0; mask && i < mask->get_width(); ++i)
        if (mask->get_bit(ASMMDB_TYPE_DPOS::make(nspace, i))) out.push_back(i);
    return out;
}

// The two debug lines a region writes when its blocks are done. A region whose run is stopped
// writes neither, which is how the tests tell where a stop happened.
std::string lines(const std::string& name, int cram, int overlaps, int hipi)
{
    return "Regions CRF assemble sets " + std::to_string(cram) + " CRAM bits for " + name + " - " +
           std::to_string(overlaps) + " overlaps\nRegions CRF assemble sets " + std::to_string(hipi) +
           " HIPI bits for " + name + "\n";
}

// A PR or ASD run over the routing device: the regions, their analyzer,
// the region BCM bits and the pass, writing to `debug`.
struct ROUTING_WORLD {
    ROUTING_WORLD(ASMMDB_ITYPE_FACTORY& factory, const std::vector<std::pair<std::string, std::string>>& regions_plan,
                  bool asd = false)
        : world(factory, "dev", static_cast<int>(regions_plan.size())),
          design(parse_design(routing_design(region_set(asd ? "asd_regions" : "pr_regions", regions_plan))))
    {
        ASM2_PROJECT_REVISION_INFO info;
        // One base revision entry per region, the static one included, matching the number of
        // listener masks the device world was made with.
        info.base_revisions.resize(regions_plan.size());
        if (asd) {
            // Both partition kinds come from the same factory call. The dynamic_cast by reference
            // throws std::bad_cast if the ASD request ever yields partitions of another kind, so a
            // mix-up shows in the constructor.
            partitions.reset(bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info));
            asd_regions.reset(asm2_asd_regions_new(*world.device, world.masks,
                                                   dynamic_cast<const ASM2_IASD_PARTITIONS&>(*partitions)));
            analyzer.reset(asm2_asd_regions_analyzer_new(*asd_regions, analyzer_debug, ""));
            pass.reset(asm2_asd_routing_assemble2_new(design->device, *world.instance, debug));
        } else {
            partitions.reset(bitforge_create_ipartitions(*design->chip.get_pr_regions(), ASM2_IPARTITIONS::PR, info));
            pr_regions.reset(asm2_pr_regions_new(*world.device, world.masks, *partitions));
            analyzer.reset(asm2_pr_masks_analyzer_new(*world.instance, *pr_regions, analyzer_debug, ""));
            // Needed by the PR pass alone, which has a static step; the ASD branch leaves bcm_bits
            // null.
            bcm_bits.reset(asm2_regions_bcm_bits_new(design->device, *world.instance, 0));
            pass.reset(asm2_pr_routing_assemble2_new(design->device, *bcm_bits, *world.instance, debug));
        }
    }
    const ASM2_IREGIONS& regions() const
    {
        // Exactly one of the two region sets is created by the constructor, and pr_regions being
        // null is what marks an ASD world.
        return pr_regions ? static_cast<const ASM2_IREGIONS&>(*pr_regions) : *asd_regions;
    }
    // Good for one call per world, since the pass refuses to build its roster of claimed bits a
    // second time.
    void run() { pass->assemble(*partitions, regions(), analyzer.get()); }

    std::uint32_t sym(const char* name) const { return world.device->get_type().get_symbols()->get_symbol(name).get_id(); }
    // The flat position of a bit of a block instance in its CORE sector.
    std::uint32_t flat(std::uint32_t x, std::uint32_t y, const char* uid, const char* bit) const
    {
        const ASMMDB_ITYPE_SECTOR& type =
            *world.device->get_type().get_type_sector(CORE, x, y, ASMMDB_SYMBOL());
        // Resolves the block instance and bit name through the sector's type, so the expected
        // positions follow the layout of make_routing_db instead of being written down as numbers.
        return type.get_position(sym(uid), sym(bit)).get_position();
    }
    std::vector<std::uint32_t> cram(int region, std::uint32_t x = 0, std::uint32_t y = 0) const
    {
        return set_positions(*regions().get_region(region), x, y, CRAM);
    }

    // Replaces rtb's mask in the pass's cache by one over the named bits
    // (any namespace), chosen by path index 0.
    void inject_rtb_mask(const std::vector<const char*>& bits)
    {
        const ASMMDB_ITYPE_BLOCK& rtb = *world.instance->get_type_factory().get_block_types().find(ASMMDB_SYMBOL(sym("rtb")));
        // A single member list, so the mask has one group, and path index 0 reaches it through the
        // permutation {0} below. Bits are given as indices into the block type's own bit table,
        // not as positions in the sector.
        m_members.assign(1, {});
        for (const char* bit : bits)
            m_members[0].push_back(static_cast<std::uint32_t>(rtb.get_abits().get_index(ASMMDB_SYMBOL(sym(bit)))));
        // Must happen before run(): the pass then takes this entry instead of the mask derived
        // from the prefixes. The cast throws std::bad_cast if the pass is not of the routing-block
        // kind.
        ABITS_MASK_CACHE::ENTRY& entry =
            dynamic_cast<ASM2_REGIONS_ROUTING_ASSEMBLE2&>(*pass).mask_cache().create(sym("rtb"));
        entry.mask = std::make_unique<ASMMDB_ABITS_MASK>(m_members);
        entry.permutation = std::make_unique<std::vector<std::int32_t>>(std::vector<std::int32_t>{0});
    }

    // Declared first so that it is destroyed last. The members below follow the same rule: the
    // pass comes at the end because it was given the streams, BCM bits and device built above it.
    std::vector<std::vector<std::uint32_t>> m_members;  // outlives the pass's masks
    DEVICE_WORLD world;
    std::unique_ptr<DBCM_DESIGN> design;
    std::unique_ptr<ASM2_IPARTITIONS> partitions;
    std::unique_ptr<ASM2_PR_REGIONS> pr_regions;
    std::unique_ptr<ASM2_IASD_REGIONS> asd_regions;
    std::ostringstream analyzer_debug;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer;
    std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bcm_bits;
    std::ostringstream debug;
    std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> pass;
};

class RegionRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Knobs are process-wide, so they are cleared on both sides of a case; otherwise the
        // translation knob set by one test would add lines to the exact texts others compare.
        cfg_clear_all();
        m_db = make_routing_db();
    }
    void TearDown() override { cfg_clear_all(); }
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> m_db;
};

// The line of the static step when no block brings STATIC bits. It comes first in a PR run, before
// any region's own lines, and is absent from ASD runs.
const std::string kStaticLine = "Regions CRF assemble sets 0 static-only CRAM bits\n";

// Path 0 of rtb selects ma with two bits and path 1 selects mb with one, so the two blocks give p1
// a total of 3, split over two sectors. The regions report from the highest index down, hence p1
// before root.
TEST_F(RegionRouting, PrPathsBecomeRegionBits)
{
    ROUTING_WORLD w(*m_db, {{"root", ""}, {"p1", block("CORE_0_0.rtb_0", {0}) + block("CORE_1_0.rtb_0", {1})}});
    w.run();
    EXPECT_EQ(w.debug.str(), kStaticLine + lines("p1", 3, 0, 0) + lines("root", 0, 0, 0));
    EXPECT_EQ(w.cram(1), (std::vector<std::uint32_t>{w.flat(0, 0, "CORE_0_0.rtb_0", "ma/b0"),
                                                     w.flat(0, 0, "CORE_0_0.rtb_0", "ma/b1")}));
    // The count in the debug line covers the whole region, so the split is checked here: this
    // sector received the single bit of path 1.
    EXPECT_EQ(w.cram(1, 1, 0), std::vector<std::uint32_t>{w.flat(1, 0, "CORE_1_0.rtb_0", "mb/b0")});
    EXPECT_TRUE(w.cram(0).empty());
}

// Region 2 runs first and owns the bits; region 1's claim is an overlap
// that stops the run after the block, also when region 1 held the bit from
// its own blocks. With a bit lookup, each overlap is described first.
TEST_F(RegionRouting, HigherIndexOwnsAndPrOverlapStops)
{
    const std::vector<std::pair<std::string, std::string>> regions_plan = {
        {"root", ""}, {"p1", block("CORE_0_0.rtb_0", {0})}, {"p2", block("CORE_0_0.rtb_0", {0})}};
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        ROUTING_WORLD w(*m_db, regions_plan);
        const std::uint32_t b0 = w.flat(0, 0, "CORE_0_0.rtb_0", "ma/b0");
        // Gives p1 the bit in its listener mask before the pass runs, as if its own blocks had set
        // it. The outcome must not change, as the claim by p2 is what decides.
        if (held) w.world.own(1, 0, 0, ASMMDB_TYPE_DPOS::make(CRAM, b0));
        EXPECT_INTERNAL_ERROR(w.run(), kIllegalOverlaps);
        // No lines for p1 or root: the stop comes before p1's summary, and root is never reached.
        EXPECT_EQ(w.debug.str(), kStaticLine + lines("p2", 2, 0, 0));
        EXPECT_EQ(w.cram(2).size(), 2u);
        EXPECT_EQ(w.cram(1).size(), 2u);  // the overlapping bits were set before the stop
    }

    ROUTING_WORLD w(*m_db, regions_plan);
    std::unique_ptr<ASM2_IREGIONS_BIT_LOOKUP> lookup(
        asm2_regions_bit_lookup_new(*m_db, w.world.device->get_type(), nullptr));
    // The analyzer is given a bare pointer, so the lookup has to stay alive until the run is over.
    // Both ma bits are described although the first is already illegal, which shows that the block
    // is finished before the stop.
    w.analyzer->set_bit_lookup(lookup.get());
    EXPECT_INTERNAL_ERROR(w.run(), kIllegalOverlaps);
    EXPECT_EQ(w.debug.str(), kStaticLine + lines("p2", 2, 0, 0) +
                                 "PR CRF assemble - detected overlap in block UID CORE_0_0.rtb_0 - rtb, bit ma/b0 of \n"
                                 "route\n"
                                 "PR CRF assemble - detected overlap in block UID CORE_0_0.rtb_0 - rtb, bit ma/b1 of \n"
                                 "route\n");
}

// Two blocks of one region wanting a bit: set once, no overlap.
TEST_F(RegionRouting, SameRegionClaimsOnce)
{
    // The first block sets the two ma bits. The second adds mb/b0 and asks for the ma pair again,
    // which is neither counted nor reported: 2 + 1 + 0 = 3 bits.
    ROUTING_WORLD w(*m_db, {{"root", ""}, {"p1", block("CORE_0_0.rtb_0", {0}) + block("CORE_0_0.rtb_0", {1, 0})}});
    w.run();
    EXPECT_EQ(w.debug.str(), kStaticLine + lines("p1", 3, 0, 0) + lines("root", 0, 0, 0));
    EXPECT_EQ(w.cram(1).size(), 3u);
}

// The STATIC bits of a PR routing block go to the static region first; the
// PR region's claim of them is refused quietly. The static region's own
// routing bit that a PR region claimed before stops the run.
TEST_F(RegionRouting, StaticBitsClaimedFirst)
{
    // Path 1, because prc has an attribute of its own and its prefix list starts with the empty
    // one; ms is second.
    ROUTING_WORLD w(*m_db, {{"root", ""}, {"p1", block("CORE_0_0.prc_0", {1})}});
    w.run();
    // The two bits count in the static-only line and in no region's own line, so p1 and root both
    // report 0.
    EXPECT_EQ(w.debug.str(),
              "Regions CRF assemble sets 2 static-only CRAM bits\n" + lines("p1", 0, 0, 0) + lines("root", 0, 0, 0));
    // The static step wrote to region 0, although the block that brought the bits belongs to p1.
    EXPECT_EQ(w.cram(0), (std::vector<std::uint32_t>{w.flat(0, 0, "CORE_0_0.prc_0", "ms/s0"),
                                                     w.flat(0, 0, "CORE_0_0.prc_0", "ms/s1")}));
    EXPECT_TRUE(w.cram(1).empty());

    // Here both regions name an rtb block, which has no STATIC bits, so the early step reserves
    // nothing. The static region has the lowest index and runs last, so p1 already owns the two
    // bits when root claims them.
    ROUTING_WORLD s(*m_db, {{"root", block("CORE_0_0.rtb_0", {0})}, {"p1", block("CORE_0_0.rtb_0", {0})}});
    EXPECT_INTERNAL_ERROR(s.run(), kIllegalOverlaps);
    EXPECT_EQ(s.debug.str(), kStaticLine + lines("p1", 2, 0, 0));
}

// ASD: with regions debug output off both regions get the bit and nothing
// is counted; with it on, the overlap is counted and the run goes on.
TEST_F(RegionRouting, AsdOverlapsCountedOnlyWithDebugOutput)
{
    ASM2_REGIONS_VDEBUG& vdebug = asm2_regions_vdebug();
    // The debug switch is shared by the process, so its state is kept and put back for the cases
    // that follow.
    const bool was = vdebug.enabled();
    const std::vector<std::pair<std::string, std::string>> regions_plan = {
        {"root", ""}, {"1", block("CORE_0_0.rtb_0", {0})}, {"2", block("CORE_0_0.rtb_0", {0, 1})}};
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        vdebug.set_enabled(enabled);
        ROUTING_WORLD w(*m_db, regions_plan, true);
        w.run();
        // Region 2 runs first and takes all three bits. Region 1 asks for two of them: they are
        // set in its mask either way, and just the overlap count differs, 2 with the output on and
        // 0 with it off.
        EXPECT_EQ(w.debug.str(), lines("2", 3, 0, 0) + lines("1", 2, enabled ? 2 : 0, 0) + lines("root", 0, 0, 0));
        EXPECT_EQ(w.cram(2).size(), 3u);
        EXPECT_EQ(w.cram(1).size(), 2u);
    }
    vdebug.set_enabled(was);
}

// HIPI bits are set without a claim (never an overlap); bits of other
// namespaces are counted, never set; blocks outside a CORE sector or in a
// sector without CRAM add nothing; a physical-block lookup that fails
// writes its line.
TEST_F(RegionRouting, NamespacesSkippedBlocksAndBlockIndices)
{
    // Of p1's four blocks only the first can add bits. The second lies in an IO sector, the third
    // in a sector without CRAM, and the last names a sector instead of a block. p2 repeats the
    // first block to show that sharing is no overlap here.
    ROUTING_WORLD w(*m_db, {{"root", ""},
                            {"p1", block("CORE_0_0.rtb_0", {0}) + block("IO_0_0.rtb_0", {0}) +
                                       block("CORE_0_1.rtb_0", {0}) + block("CORE_0_0", {0})},
                            {"p2", block("CORE_0_0.rtb_0", {0})}});
    // The prefixes ma and mb cover CRAM bits alone, so the mask is replaced to bring a HIPI and an
    // OPTION bit through path 0.
    w.inject_rtb_mask({"mh/h0", "mo/o0"});
    // Must end normally, though p1 and p2 both want mh/h0: with a CRAM bit the same plan would
    // stop the PR run.
    w.run();
    // The static step looks at p1's blocks too.
    const std::string no_index = "Not able to retrieve a valid block index for UID CORE_0_0\n";
    EXPECT_EQ(w.debug.str(),
              no_index + kStaticLine + lines("p2", 0, 0, 1) + no_index + lines("p1", 0, 0, 1) + lines("root", 0, 0, 0));
    const std::vector<std::uint32_t> h0{w.flat(0, 0, "CORE_0_0.rtb_0", "mh/h0")};
    // Both regions hold the same single position, the sign that no owner was recorded for it.
    EXPECT_EQ(set_positions(*w.regions().get_region(1), 0, 0, HIPI), h0);
    EXPECT_EQ(set_positions(*w.regions().get_region(2), 0, 0, HIPI), h0);
    // This sector type does have HIPI and an rtb_0, so the empty mask comes from the missing CRAM
    // and not from a missing bit.
    EXPECT_TRUE(set_positions(*w.regions().get_region(1), 0, 1, HIPI).empty());
}

TEST_F(RegionRouting, KnobWritesProcessedBlocks)
{
    cfg_set_value("debug_regions_routing_translation", "on");
    ROUTING_WORLD w(*m_db, {{"root", ""}, {"p1", block("CORE_0_0.rtb_0", {1})}});
    w.run();
    const std::string text = w.debug.str();
    // Searched for as a part of the text, since the knob may add other lines around it. The block
    // line comes before the mask creation because the mask of a block type is made when a block
    // first needs it.
    EXPECT_NE(text.find("PR CRF assemble - process block CORE_0_0.rtb_0\n"
                        "PR CRF assemble ============ ABITS_MASK_CACHE::create rtb ==============\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(lines("p1", 1, 0, 0)), std::string::npos);
}

TEST_F(RegionRouting, InternalErrors)
{
    const std::vector<std::pair<std::string, std::string>> regions_plan = {{"root", ""}, {"p1", block("CORE_0_0.rtb_0", {0})}};
    {
        // Each scope builds its own world, as a pass that has run or has stopped midway cannot be
        // used again.
        ROUTING_WORLD w(*m_db, regions_plan);
        w.run();
        EXPECT_INTERNAL_ERROR(w.run(), "m_size == 0");  // the roster is built once
    }
    {
        ROUTING_WORLD w(*m_db, regions_plan);
        WRAPPED_REGIONS wrapped(w.regions());
        // The static region's CRAM masks give the roster its size. The only block lies in CORE (0,
        // 0), yet the missing mask in (1, 0) is enough to stop the run.
        wrapped.region(0)->wrap(1, 0).replace_cram = true;  // no CRAM mask
        EXPECT_INTERNAL_ERROR(w.pass->assemble(*w.partitions, wrapped, w.analyzer.get()), "m_size != 0");
    }
    {
        ROUTING_WORLD w(*m_db, {{"root", ""}, {"p1", block("CORE_0_0.rtb_0", {1})}});
        WRAPPED_REGIONS wrapped(w.regions());
        // A width of 4 bits rounds up to 1 byte, so byte 0 is the only valid one. Flat position 8
        // falls in byte 8 / 8 = 1, and 1 < 1 fails.
        WIDTH_MASK narrow(4);
        WRAPPED_REGIONS::SECTOR& s = wrapped.region(0)->wrap(0, 0);
        s.replace_cram = true;
        s.cram = &narrow;  // one byte: mb/b0 (flat 8) lies beyond it
        EXPECT_INTERNAL_ERROR(w.pass->assemble(*w.partitions, wrapped, w.analyzer.get()), "byte_address < m_size");
    }
    {
        ROUTING_WORLD w(*m_db, regions_plan);
        WRAPPED_REGIONS wrapped(w.regions());
        // Hides the sector from the claiming region, not from the static one, so the roster is
        // built normally and the failure comes when p1 has no sector to set bits in.
        wrapped.region(1)->hide(0, 0);
        EXPECT_INTERNAL_ERROR(w.pass->assemble(*w.partitions, wrapped, w.analyzer.get()), "m_listener");
    }
    {
        // The block is listed twice so that its second claim finds bits already taken. That is the
        // situation in which the pass turns to the analyzer, which is null in this call.
        ROUTING_WORLD w(*m_db, {{"root", ""}, {"p1", block("CORE_0_0.rtb_0", {0}) + block("CORE_0_0.rtb_0", {0})}});
        EXPECT_INTERNAL_ERROR(w.pass->assemble(*w.partitions, w.regions(), nullptr), "m_regions_analyzer");
    }
}

// The PR sample (varlo_pr.design): top.u1's routing block on prc_0 claims
// all four of prc's STATIC bits for the static region (the excluded
// prc_spare too: it has a place in the sector); lab blocks have no RTL prefixes (no mask), the IO block lies
// outside the core grid.
class SampleRouting : public SampleAssembly {};

TEST_F(SampleRouting, PrSampleClaimsStaticBitsOnly)
{
    load_chip("varlo_pr.design");
    ASM2_IPARTITIONS& partitions = m_chip->get_pr_partitions();
    // The masks are sized by the partitions of the loaded chip, so the region count here always
    // matches the design.
    DEVICE_WORLD world(*m_factory, "vx100", partitions.get_nregions());
    std::unique_ptr<ASM2_PR_REGIONS> regions(asm2_pr_regions_new(*world.device, world.masks, partitions));
    std::ostringstream sink;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer(asm2_pr_masks_analyzer_new(*world.instance, *regions, sink, ""));
    std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bits(
        asm2_regions_bcm_bits_new(m_chip->get_dbcm_device(), *world.instance, 0));
    std::ostringstream debug;
    std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> pass(
        asm2_pr_routing_assemble2_new(m_chip->get_dbcm_device(), *bits, *world.instance, debug));
    pass->assemble(partitions, *regions, analyzer.get());
    // Four partitions, written from the highest index down, so top.u1 is region 1 and root region
    // 0. The four bits appear in the static line alone.
    EXPECT_EQ(debug.str(), "Regions CRF assemble sets 4 static-only CRAM bits\n" + lines("top.u2", 0, 0, 0) +
                               lines("top.u1.u2", 0, 0, 0) + lines("top.u1", 0, 0, 0) + lines("root", 0, 0, 0));
    const ASMMDB_SYMBOLS& symbols = *m_factory->get_symbols();
    const ASMMDB_ITYPE_SECTOR& core = *world.device->get_type().get_type_sector(CORE, 0, 1, ASMMDB_SYMBOL());
    std::vector<std::uint32_t> expected;
    for (const char* bit : {"prc_frz", "prc_ram", "prc_pwr", "prc_spare"})
        expected.push_back(core.get_position(symbols.get_symbol("CORE_0_1.prc_0").get_id(), symbols.get_symbol(bit).get_id())
                               .get_position());
    // The bits are listed by name, while set_positions answers in ascending position, so the list
    // is sorted before the two are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(set_positions(*regions->get_region(0), 0, 1, CRAM), expected);
    // Region 1 is top.u1, whose block brought the bits, and it must end up with none of them.
    EXPECT_TRUE(set_positions(*regions->get_region(1), 0, 1, CRAM).empty());
}

// ---------------------------------------------------------------- routing elements

// Family "brenic", device "one": CORE (0, 0) with CRAM 20 data bits by 8
// addresses (20 bytes).
std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_brenic_db()
{
    ASMMDB_BUILDER b("brenic");
    b.block_type("lab").enum_attribute("mode", {"off", "on"}).bit_at("c0", CRAM, 0, 0).map_enum("mode", {"c0"}, {{3}, {4}});
    auto core = b.sector_type("core", CORE);
    // 20 by 8 makes 160 positions, so flat addresses 0 to 159 are valid for the route-info nodes
    // of the tests below.
    core.nspace_2d(CRAM, 20, 8);
    core.pblock("lab_0", "lab").area_2d(CRAM, 0, 2, 0, 2);
    b.device("one").sector(CORE, 0, 0, "core");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

std::string elements(const std::vector<std::uint32_t>& ids)
{
    // Ids are the gids of route-info nodes. An empty list yields no fields, which leaves the
    // region without routing.
    std::string text;
    for (std::uint32_t id : ids) text += " routing_element: " + std::to_string(id);
    return text;
}

// An answer of the routing view that names no region.
class EMPTY_VIEW final : public ASM2_IREGIONS_CRF_ROUTING_ANALYZER {
public:
    // Claims that no region holds the bit, even when the roster of the pass already has it as
    // taken. This contradiction is what the last check of PrRepeatedBitErrors needs.
    std::vector<std::int32_t> regions_with_routing_bit(std::uint32_t) const override { return {}; }
    bool region_has_routing_bit(std::uint32_t, std::int32_t) const override { return false; }
};

// PR or ASD regions of the Brenic device with routing elements per region.
struct CRF_WORLD {
    CRF_WORLD(ASMMDB_ITYPE_FACTORY& factory, const std::vector<std::vector<std::uint32_t>>& ids, bool asd = false)
        : world(factory, "one", static_cast<int>(ids.size()))
    {
        std::vector<std::pair<std::string, std::string>> regions_plan;
        // ids[i] belongs to region i, and index 0 is the static region. The others are named p1,
        // p2 in PR worlds and 1, 2 in ASD worlds, which is why the expected lines differ between
        // the two.
        for (std::size_t i = 0; i < ids.size(); ++i)
            regions_plan.emplace_back(i == 0 ? "root" : (asd ? "" : "p") + std::to_string(i), elements(ids[i]));
        design = parse_design("device: \"ONE\" part: \"ONE1\"\n" + region_set(asd ? "asd_regions" : "pr_regions", regions_plan));
        ASM2_PROJECT_REVISION_INFO info;
        info.base_revisions.resize(ids.size());
        if (asd) {
            partitions.reset(bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info));
            asd_regions.reset(asm2_asd_regions_new(*world.device, world.masks,
                                                   dynamic_cast<const ASM2_IASD_PARTITIONS&>(*partitions)));
            analyzer.reset(asm2_asd_regions_analyzer_new(*asd_regions, analyzer_debug, ""));
            // The pass receives the double while it is still empty. Tests add nodes afterwards and
            // before run(), which works because elements are looked up during the run.
            pass.reset(asm2_asd_crf_assemble_new(route_info, analyzer->routing_analyzer(), debug));
        } else {
            partitions.reset(bitforge_create_ipartitions(*design->chip.get_pr_regions(), ASM2_IPARTITIONS::PR, info));
            pr_regions.reset(asm2_pr_regions_new(*world.device, world.masks, *partitions));
            analyzer.reset(asm2_pr_masks_analyzer_new(*world.instance, *pr_regions, analyzer_debug, ""));
            pass.reset(asm2_pr_crf_assemble_new(route_info, analyzer->routing_analyzer(), debug));
        }
    }
    const ASM2_IREGIONS& regions() const
    {
        return pr_regions ? static_cast<const ASM2_IREGIONS&>(*pr_regions) : *asd_regions;
    }
    ASM2_IREGION_CRF_ROUTING_LISTENER& listener(int region) const
    {
        return *regions().get_region(region)->get_crf_routing_listener();
    }
    // A wrapped region set can stand in for the real one while the partitions stay the same. The
    // analyzer argument may be null here, because the passes got their routing view when they were
    // created.
    void run(const ASM2_IREGIONS* other = nullptr) { pass->assemble(*partitions, other ? *other : regions(), nullptr); }

    // Comes first so that it outlives the pass, which is declared last and keeps using the double.
    ROUTE_INFO_DOUBLE route_info;
    DEVICE_WORLD world;
    std::unique_ptr<DBCM_DESIGN> design;
    std::unique_ptr<ASM2_IPARTITIONS> partitions;
    std::unique_ptr<ASM2_PR_REGIONS> pr_regions;
    std::unique_ptr<ASM2_IASD_REGIONS> asd_regions;
    std::ostringstream analyzer_debug;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer;
    std::ostringstream debug;
    std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> pass;
};

std::string crf_line(const std::string& name, int bits, int overlaps)
{
    // One line per region, unlike lines() above: routing elements set bits by flat address and
    // have no separate HIPI count. Reused bits are in both numbers.
    return "Regions CRF assemble sets " + std::to_string(bits) + " bits for " + name + " - " + std::to_string(overlaps) +
           " overlaps\n";
}

class RegionCrfRouting : public ::testing::Test {
protected:
    void SetUp() override { m_db = make_brenic_db(); }
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> m_db;
};

// Region 1 reusing two bits of region 2 (one element): accepted, 2
// overlaps; one of region 2 and one of region 3: stopped.
TEST_F(RegionCrfRouting, PrRepeatedBitsOfOneOwner)
{
    // Region 2 goes first and takes 3 and 4. Region 1 then asks for 3, 4 and 5: all three are set
    // for it, and the two that were taken count as overlaps too, giving 3 bits and 2 overlaps.
    CRF_WORLD w(*m_db, {{}, {1}, {2}});
    w.route_info.add_node(1, "e1", {3, 4, 5});
    w.route_info.add_node(2, "e2", {3, 4});
    w.run();
    EXPECT_EQ(w.debug.str(), crf_line("p2", 2, 0) + crf_line("p1", 3, 2) + crf_line("root", 0, 0));
    for (std::uint32_t b : {3u, 4u}) {
        EXPECT_TRUE(w.listener(1).is_bit_set_routing(b));
        EXPECT_TRUE(w.listener(2).is_bit_set_routing(b));
    }
    // Sharing goes one way: region 1's extra bit must not appear in region 2.
    EXPECT_FALSE(w.listener(2).is_bit_set_routing(5));

    // Bit 3 is taken by region 3 and bit 4 by region 2 before region 1 runs. Its element then
    // meets region 3 as the owner of bit 3 and region 2 as that of bit 4, and the second differs
    // from the first.
    CRF_WORLD t(*m_db, {{}, {1}, {2}, {3}});
    t.route_info.add_node(1, "e1", {3, 4});
    t.route_info.add_node(2, "e2", {4});
    t.route_info.add_node(3, "e3", {3});
    EXPECT_INTERNAL_ERROR(t.run(), "(DWORD)overlapping_region == regions.at(0)");
}

TEST_F(RegionCrfRouting, PrRepeatedBitErrors)
{
    const struct {
        const char* name;
        int holder;  // the region that holds bit 3 before the run
        const char* error;
    } cases[] = {
        {"static", 0, "m_analyzer.is_routing_bit_set_for_region(flat_bit_address, ASM2_PR_STATIC_REGION) == false"},
        {"current", 1, "m_listener->is_bit_set_routing(flat_bit_address) == false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRF_WORLD w(*m_db, {{}, {1}, {2}});
        w.route_info.add_node(1, "e1", {3});
        w.route_info.add_node(2, "e2", {3});
        // Set directly in the listener, outside the pass, so the roster knows nothing of it.
        // Region 2 still claims bit 3 normally, and the holder is noticed when region 1 asks for
        // the same bit again.
        w.listener(c.holder).set_bit_routing(3, true);
        EXPECT_INTERNAL_ERROR(w.run(), c.error);
    }

    CRF_WORLD w(*m_db, {{}, {1}, {2}});
    w.route_info.add_node(1, "e1", {3});
    w.route_info.add_node(2, "e2", {3});
    EMPTY_VIEW view;
    // Built by hand because the pass inside the world is tied to the real routing view. Region 1
    // repeats bit 3, the view names no owner, and the check for at least one region fails.
    std::unique_ptr<ASM2_IREGIONS_CRF_ASSEMBLE> pass(asm2_pr_crf_assemble_new(w.route_info, view, w.debug));
    EXPECT_INTERNAL_ERROR(pass->assemble(*w.partitions, w.regions(), nullptr), "regions.size() != 0");
}

// BYPASS marks: only for elements of the element kind, by the encoding.
TEST_F(RegionCrfRouting, PrBypassMarks)
{
    CRF_WORLD w(*m_db, {{}, {1, 2}});
    for (std::uint32_t e : {1u, 2u}) {
        ROUTE_INFO_DOUBLE::NODE& node = w.route_info.add_node(e, "e", {});
        // Group 7 instead of the usual 0 makes sure that the pass goes through the exclusion
        // group's number and does not use the index as the group.
        node.exclusion_groups = {7};
        const std::int32_t base = e == 1 ? 0 : 10;
        // The three bits of an element are encoded high, encoded low, and not encoded with the
        // high flag set. Element 1 gets addresses 1 to 3 and element 2 gets 11 to 13, so both see
        // the same patterns.
        node.groups[7] = {{base + 1, true, true}, {base + 2, true, false}, {base + 3, false, true}};
        node.element_kind = e == 2;
    }
    w.run();
    // All six bits are set as routing whatever their encoding; the marks come on top and do not
    // change the count.
    EXPECT_EQ(w.debug.str(), crf_line("p1", 6, 0) + crf_line("root", 0, 0));
    const ASM2_IREGION_CRF_ROUTING_LISTENER& l = w.listener(1);
    // Bits 1 to 3 stay unmarked because element 1 is not of the element kind. Bit 13 stays
    // unmarked because it is not encoded, so its high flag has no effect.
    for (std::uint32_t b : {1u, 2u, 3u, 13u}) {
        EXPECT_FALSE(l.is_mask_bit_set_routing(ASM2_PR_MASK_BYPASS, b)) << b;
        EXPECT_FALSE(l.is_mask_bit_set_routing(ASM2_PR_MASK_BYPASS_HIGH, b)) << b;
    }
    EXPECT_TRUE(l.is_mask_bit_set_routing(ASM2_PR_MASK_BYPASS_HIGH, 11));
    EXPECT_FALSE(l.is_mask_bit_set_routing(ASM2_PR_MASK_BYPASS, 11));
    EXPECT_TRUE(l.is_mask_bit_set_routing(ASM2_PR_MASK_BYPASS, 12));
    EXPECT_FALSE(l.is_mask_bit_set_routing(ASM2_PR_MASK_BYPASS_HIGH, 12));
    for (std::uint32_t b : {1u, 2u, 3u, 11u, 12u, 13u}) EXPECT_TRUE(l.is_bit_set_routing(b)) << b;
}

TEST_F(RegionCrfRouting, AsdSetsRepeatedBitsInBoth)
{
    CRF_WORLD w(*m_db, {{}, {1}, {2}}, true);
    w.route_info.add_node(1, "e1", {3});
    w.route_info.add_node(2, "e2", {3, 9});
    // In a PR run, a bit already held by the current region can stop the pass. Here region 2 takes
    // bit 9 although region 1 holds it, and the run goes on.
    w.listener(1).set_bit_routing(9, true);  // no test of holders in ASD runs
    w.run();
    // Region 2 sets 3 and 9 with nothing taken yet. Region 1 then repeats bit 3, which is set for
    // it and counted as one overlap.
    EXPECT_EQ(w.debug.str(), crf_line("2", 2, 0) + crf_line("1", 1, 1) + crf_line("root", 0, 0));
    EXPECT_TRUE(w.listener(1).is_bit_set_routing(3));
    EXPECT_TRUE(w.listener(2).is_bit_set_routing(3));
}

// The CRAM bounds of the static region's sector, and a roster of no bytes.
TEST_F(RegionCrfRouting, CramBoundsAndRosterErrors)
{
    // The two dimensions must be both zero or both non-zero. A size of 0 by 0 therefore passes
    // that check and fails later, at the first bit, as a roster of no bytes.
    const struct {
        const char* name;
        bool hide;
        ASMMDB_TYPE_NSPACE cram;
        const char* error;
    } cases[] = {
        {"no sector", true, ASMMDB_TYPE_NSPACE::make_2d(CRAM, 20, 8), "Illegal CRAM bounds 0"},
        {"no data bits", false, ASMMDB_TYPE_NSPACE::make_2d(CRAM, 0, 8),
         "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))"},
        {"no addresses", false, ASMMDB_TYPE_NSPACE::make_2d(CRAM, 20, 0),
         "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))"},
        {"empty", false, ASMMDB_TYPE_NSPACE::make_2d(CRAM, 0, 0), "byte_address < m_size"},
        {"beyond", false, ASMMDB_TYPE_NSPACE::make_2d(CRAM, 1, 8), "byte_address < m_size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRF_WORLD w(*m_db, {{}, {1}});
        // Address 8 lies in byte 1. That is valid in the real 20-byte sector, but outside the 1 by
        // 8 bits of the last case, which fill just byte 0.
        w.route_info.add_node(1, "e1", {8});
        WRAPPED_REGIONS wrapped(w.regions());
        // Based on the static region's real sector type, so the CRAM descriptor is the one thing
        // that changes. It has to live through the run, since the wrapped sector refers to it.
        const CRAM_OVERRIDE type(*w.regions().get_region(0)->get_sector(CORE, 0, 0)->get_type_sector(), c.cram);
        if (c.hide)
            wrapped.region(0)->hide(0, 0);
        else
            wrapped.region(0)->wrap(0, 0).type = &type;
        EXPECT_INTERNAL_ERROR(w.run(&wrapped), c.error);
    }

    CRF_WORLD w(*m_db, {{}, {1}});
    // The real sector is used here. Taken as an unsigned address, -1 is the largest one and falls
    // far beyond the 20 bytes, so it meets the same bounds check.
    w.route_info.add_node(1, "e1", {-1});
    EXPECT_INTERNAL_ERROR(w.run(), "byte_address < m_size");
}

TEST_F(RegionCrfRouting, MissingListenerOrRoster)
{
    for (const bool asd : {false, true}) {
        SCOPED_TRACE(asd);
        CRF_WORLD w(*m_db, {{}, {1}}, asd);
        w.route_info.add_node(1, "e1", {3});
        WRAPPED_REGIONS wrapped(w.regions());
        // Region 1 keeps its sector and loses its routing listener. PR and ASD passes stop with
        // the same message, although the text speaks of pr.
        wrapped.region(1)->no_listener = true;
        EXPECT_INTERNAL_ERROR(w.run(&wrapped), "Unknown pr routing listener");

        std::unique_ptr<ASM2_REGIONS_CRF_ROUTING> routing;
        if (asd)
            routing = std::make_unique<ASM2_ASD_CRF_ROUTING>(w.route_info, w.analyzer->routing_analyzer());
        else
            routing = std::make_unique<ASM2_PR_CRF_ROUTING>(w.route_info, w.analyzer->routing_analyzer());
        // The routing object is driven without its pass here. It gets a listener but no roster, so
        // the check on the listener passes and the one on the roster is reached.
        routing->set_listener(&w.listener(1));
        EXPECT_INTERNAL_ERROR(routing->route_element(1), "Unknown defined bits roster");
    }
}

}  // namespace
