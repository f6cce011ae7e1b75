// PR regions and their sectors over builder-made devices of several
// families: mask kinds, binding to listener masks or masks of their own,
// the bit and PR-mask operations, identification vectors and security
// sectors and the Brenic routing view (the mask files: pr_mask_files_test.cpp
// and pr_legacy_mask_files_test.cpp).
#include "bitforge/regions/asm2_pr_regions.h"
#include "regions/regions_fixture.h"
#include "bitmodel/asmm_instance.h"
#include "common/test_support.h"
#include "pathworks/pathworks.h"
#include "regions/mask_files_fixture.h"
#include "regionseal/regionseal.h"
#include "typevault/asmmdb_builder.h"
#include "typevault/asmmdb_loader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using regions_test::FAKE_MASKS;
using regions_test::FAKE_PARTITIONS;
using regions_test::STORAGE;

// Builds a small database, a device from it, listener masks over that device and a region set on
// top, then drives the region sectors through their interface and compares the results with the
// listener masks underneath. Because sectors made by binding share those masks, a bit written
// through one side can be read through the other. Most cases prepare the masks first and create
// the regions afterwards, since region creation checks and binds whatever masks it finds. The same
// operations run over several families to show where kinds, present masks and error checks differ.
// Refused calls are recognised by fragments of their error text, so rewording a check breaks tests
// here.
constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;
constexpr std::uint32_t HIPI = IASMMDB::HIPI;

// Packs a namespace and a flat index into one position. The flat index counts inside that
// namespace, so pos(CRAM, 1) and pos(ERAM, 1) are unrelated bits in different masks.
ASMMDB_TYPE_DPOS pos(std::uint32_t nspace, std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(nspace, flat); }

// Family `family`: block type "lab" with CRAM bits c0 (data 0, address 0),
// c1 (data 1, address 0) and c2 (data 0, address 1); block type "ram" with
// ERAM bit e0. Sector type "core": CRAM 4 data bits by 8 addresses, ERAM 2
// by 4, HIPI 2 by 2, physical blocks lab_0 (CRAM addresses 0-1, data 0-1)
// and ram_0 (ERAM addresses 0-3, data 0-1). Sector type "core_noeram":
// CRAM only, with lab_0. Device "dev": CORE (0, 0) core, (0, 1)
// core_noeram, (1, 0) core; (1, 1) has no sector. Device "one": CORE
// (0, 0) core only.
std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db(const std::string& family)
{
    ASMMDB_BUILDER b(family);
    auto lab = b.block_type("lab");
    // The arguments after the namespace are the data bit and then the address, relative to the
    // block. Block and sector coordinates coincide in these tests because lab_0 is placed at
    // address 0, data 0.
    lab.bit_at("c0", IASMMDB::CRAM, 0, 0);
    lab.bit_at("c1", IASMMDB::CRAM, 1, 0);
    lab.bit_at("c2", IASMMDB::CRAM, 0, 1);
    b.block_type("ram").bit_at("e0", IASMMDB::ERAM, 0, 0);

    auto core = b.sector_type("core", IASMMDB::CORE);
    // A flat position is data times the number of addresses plus address. With 8 addresses, c0 is
    // 0 * 8 + 0 = 0, c1 is 1 * 8 + 0 = 8 and c2 is 0 * 8 + 1 = 1. The flat numbers in the tests
    // below depend on this shape, so changing 4 by 8 changes them too.
    core.nspace_2d(IASMMDB::CRAM, 4, 8);
    core.nspace_2d(IASMMDB::ERAM, 2, 4);
    core.nspace_2d(IASMMDB::HIPI, 2, 2);
    // The first pair of numbers covers the addresses and the second the data bits. The area holds
    // 2 * 2 = 4 positions, one more than the three bits the block type names, which separates
    // area-wide operations from those that go through named bits.
    core.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 2, 0, 2);
    core.pblock("ram_0", "ram").area_2d(IASMMDB::ERAM, 0, 4, 0, 2);
    // This type has neither ERAM nor HIPI, so a sector of it shows what happens when a namespace
    // is missing: null region masks and no mask for the ERAM-based type 0.
    auto noeram = b.sector_type("core_noeram", IASMMDB::CORE);
    noeram.nspace_2d(IASMMDB::CRAM, 4, 8);
    noeram.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 2, 0, 2);

    // Place (1, 1) lies inside the 2 by 2 grid but gets no sector, which gives the tests a valid
    // coordinate with nothing to bind. It differs from (2, 0), which is outside the grid and
    // throws.
    b.device("dev").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 0, 1, "core_noeram")
        .sector(IASMMDB::CORE, 1, 0, "core").grid(IASMMDB::CORE, 2, 2);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    // The unique_ptr takes ownership of the raw pointer that build() returns.
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// A database of one family, its device "dev" (or "one") in the bit model,
// listener masks of `nregions` regions and the region set over them.
struct WORLD {
    // Delegates to the constructor below, so a built database and a loaded one go through the same
    // setup.
    WORLD(const std::string& family, int nregions, const char* device_name = "dev")
        : WORLD(make_db(family), nregions, device_name)
    {
    }
    // Takes over a ready database. The members are initialised in the order they are declared, and
    // each step reads earlier ones: the instance needs db, the device needs both, and storage and
    // masks need the device. Regions are not made here, so a test can still change the masks
    // first.
    WORLD(std::unique_ptr<ASMMDB_ITYPE_FACTORY> database, int nregions, const char* device_name)
        : db(std::move(database)),
          instance(bitmodel_create_iinstance(*db)),
          device(instance->get_value_factory().create_device(db->get_symbols()->get_symbol(device_name))),
          storage(*device),
          masks(*device, nregions),
          partitions(nregions)
    {
    }
    // Replaces any earlier region set with one over the current masks. Creation validates the
    // region count and the masks, so a test that wants a failure must damage them before this
    // call.
    void make_regions() { regions.reset(asm2_pr_regions_new(*device, masks, partitions)); }
    // Looks the name up in this world's own symbol table. Symbols belong to a database, so one
    // obtained from another WORLD must not be passed in.
    ASMMDB_SYMBOL sym(const char* name) const { return db->get_symbols()->get_symbol(name); }
    std::vector<ASMMDB_SYMBOL> syms(std::initializer_list<const char*> names) const
    {
        std::vector<ASMMDB_SYMBOL> list;
        for (const char* n : names) list.push_back(sym(n));
        return list;
    }
    // Marks a CRAM position as the region's in the listener's mask.
    void own(int region, std::uint32_t x, std::uint32_t y, ASMMDB_TYPE_DPOS p)
    {
        // The mask is picked by the namespace stored in p, and the region index selects among the
        // masks of that namespace in sector (x, y). A null mask would be dereferenced, so the
        // sector must have the namespace: (0, 1) of "dev" has no ERAM, for example.
        masks.sector(x, y).get_mask(asm2_dpos_nspace(p), region)->set_bit(p, true);
    }

    // The declaration order of these members is also their construction order, and destruction
    // runs backwards. The regions therefore go first, while the masks they borrow and the device
    // still exist. Moving a member can leave a reference to something not yet built or already
    // destroyed.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db;
    std::unique_ptr<ASMM_IINSTANCE> instance;
    std::unique_ptr<ASMM_IDEVICE> device;
    STORAGE storage;
    FAKE_MASKS masks;
    FAKE_PARTITIONS partitions;
    // Null until make_regions() has run, so tests that use it must call that first.
    std::unique_ptr<ASM2_PR_REGIONS> regions;
};

std::vector<int> kinds_of(const ASM2_IPR_REGION& region)
{
    // Keeps the order in which the region lists its kinds, so comparisons with the expected
    // vectors depend on order as well as content.
    return {region.get_mask_kinds().begin(), region.get_mask_kinds().end()};
}

// The types with a PR mask in a sector; {} when it has no entries.
std::vector<int> pr_mask_types(const ASM2_IPR_REGION_SECTOR& sector)
{
    std::vector<int> types;
    // A null entry is skipped, while out_of_range means the sector has no table at all. Both can
    // end in an empty result: a table of eleven null entries gives {} just as a missing table
    // does. Tests that care about the difference also call get_pr_mask() directly.
    for (int t = 0; t < ASM2_PR_MASK_TYPE_COUNT; ++t) {
        try {
            if (sector.get_pr_mask(t)) types.push_back(t);
        } catch (const std::out_of_range&) {
            return types;
        }
    }
    return types;
}

TEST(PrMaskTypes, NamesAndNamespaces)
{
    // Valid types run from 0 to 10. The two failing calls at the end sit just outside that range,
    // at 11 and -1.
    EXPECT_STREQ(asm2_pr_mask_type_name(0), "init_ram");
    EXPECT_STREQ(asm2_pr_mask_type_name(4), "lutram_prev");
    EXPECT_STREQ(asm2_pr_mask_type_name(10), "bypass_high");
    EXPECT_EQ(asm2_pr_mask_type_nspace(0), IASMMDB::ERAM);
    EXPECT_EQ(asm2_pr_mask_type_nspace(9), IASMMDB::CRAM);
    EXPECT_INTERNAL_ERROR(asm2_pr_mask_type_name(11), "Unknown PR mask type = 11");
    EXPECT_INTERNAL_ERROR(asm2_pr_mask_type_nspace(-1), "Unknown PR mask type = -1");
}

// The mask kinds of the static region and of a partition, and the PR mask
// entries of the sectors that follow from them.
TEST(PrRegions, MaskKindsAndEntriesPerFamily)
{
    // Varlo has every type except 4. In a sector without ERAM type 0 drops out as well, because
    // its namespace is ERAM, while the CRAM-based types stay.
    const std::vector<int> varlo{0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
    const std::vector<int> varlo_no_eram{1, 2, 3, 5, 6, 7, 8, 9, 10};
    const std::vector<int> brenic{0, 1, 2, 3, 4, 9, 10};
    // The kinds belong to the region, while the two type lists describe what its sectors really
    // carry. They can differ: Teskar keeps the kind {0}, yet its core_noeram sector has no mask
    // for it.
    const struct {
        const char* family;
        std::vector<int> kinds, core_types, noeram_types;
    } cases[] = {
        {"varlo", varlo, varlo, varlo_no_eram},
        {"teskar", {0}, {0}, {}},
        {"pellix", {0}, {0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // Two regions are the static one at index 0 and one partition at index 1, the smallest set
        // in which PR masks appear.
        WORLD w(c.family, 2);
        w.make_regions();
        ASSERT_EQ(w.regions->get_nregions(), 2);
        ASM2_IPR_REGION& root = *w.regions->get_pr_region(0);
        ASM2_IPR_REGION& p1 = *w.regions->get_pr_region(1);
        EXPECT_EQ(root.get_name(), "root");
        EXPECT_EQ(p1.get_name(), "p1");
        // The static region has no mask kinds, and it is from the kinds that the sector entries
        // follow, so its sectors get none.
        EXPECT_TRUE(kinds_of(root).empty());
        EXPECT_EQ(kinds_of(p1), c.kinds);
        EXPECT_TRUE(pr_mask_types(*root.get_pr_sector(0, 0)).empty());
        // The empty list above could also come from null entries. The exception shows that the
        // static region's sectors have no table, whereas a partition's sector returns null for an
        // absent mask.
        EXPECT_THROW(root.get_pr_sector(0, 0)->get_pr_mask(0), std::out_of_range);
        EXPECT_EQ(pr_mask_types(*p1.get_pr_sector(0, 0)), c.core_types);
        EXPECT_EQ(pr_mask_types(*p1.get_pr_sector(1, 0)), c.core_types);
        EXPECT_EQ(pr_mask_types(*p1.get_pr_sector(0, 1)), c.noeram_types);
        // A place without a sector stays unbound.
        EXPECT_EQ(p1.get_pr_sector(1, 1)->get_type_sector(), nullptr);
        EXPECT_TRUE(pr_mask_types(*p1.get_pr_sector(1, 1)).empty());
        // Two columns give x values 0 and 1, so 2 is the first value outside. The region set is
        // bounded the same way: with two regions, index 2 and index -1 are both refused.
        EXPECT_THROW(p1.get_pr_sector(2, 0), std::out_of_range);
        EXPECT_THROW(w.regions->get_pr_region(2), std::out_of_range);
        EXPECT_THROW(w.regions->get_region(-1), std::out_of_range);
        // Entries live in the type's namespace and are sized to the sector.
        if (c.core_types.size() > 1) {
            EXPECT_EQ(p1.get_pr_sector(0, 0)->get_pr_mask(9)->get_nspace(), IASMMDB::CRAM);
            // The width is the whole CRAM of the sector, 4 data bits times 8 addresses = 32, not
            // just the area of a block. For ERAM below it is 2 * 4 = 8.
            EXPECT_EQ(p1.get_pr_sector(0, 0)->get_pr_mask(9)->get_width(), 32u);
        }
        EXPECT_EQ(p1.get_pr_sector(0, 0)->get_pr_mask(0)->get_nspace(), IASMMDB::ERAM);
        EXPECT_EQ(p1.get_pr_sector(0, 0)->get_pr_mask(0)->get_width(), 8u);
    }
    // Brenic is checked apart from the loop because it uses the single-sector device "one", so the
    // (0, 1), (1, 0) and (1, 1) checks do not apply to it.
    WORLD w("brenic", 2, "one");
    w.make_regions();
    EXPECT_TRUE(kinds_of(*w.regions->get_pr_region(0)).empty());
    EXPECT_EQ(kinds_of(*w.regions->get_pr_region(1)), brenic);
    EXPECT_EQ(pr_mask_types(*w.regions->get_pr_region(1)->get_pr_sector(0, 0)), brenic);
    EXPECT_TRUE(pr_mask_types(*w.regions->get_pr_region(0)->get_pr_sector(0, 0)).empty());
}

// The Teskar sample device TK6 (2 x 1 core grid, no ERAM): a partition
// has the kind {0} but no mask of it, so its sectors carry eleven empty
// entries, and BYPASS marks nothing.
TEST(PrRegions, TeskarSampleCarriesNoInitRamMask)
{
    std::string error;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db(
        asmmdb_load_type_factory(std::string(FW_SAMPLES_DIR) + "/ddb/10nm/tk6/tk6_asmm.ddb", &error));
    // The loader reports failure by a null pointer and puts the reason in error. The assertion
    // must stop the test here, because WORLD dereferences the database at once.
    ASSERT_TRUE(db) << error;
    WORLD w(std::move(db), 2, "tk6");
    // The position is marked in the second sector, (1, 0), so the later read also shows that the
    // region looks at the right sector and not at the first one.
    w.own(1, 1, 0, pos(CRAM, 4));
    w.make_regions();
    ASM2_IPR_REGION& p1 = *w.regions->get_pr_region(1);
    EXPECT_EQ(kinds_of(p1), std::vector<int>{0});
    EXPECT_TRUE(kinds_of(*w.regions->get_pr_region(0)).empty());
    for (std::uint32_t x = 0; x < 2; ++x) {
        ASM2_IPR_REGION_SECTOR& s = *p1.get_pr_sector(x, 0);
        EXPECT_NE(s.get_type_sector(), nullptr);
        // Null rather than an exception: the table exists here, but its entries are empty. This is
        // the case that pr_mask_types() alone cannot tell from a missing table.
        EXPECT_EQ(s.get_pr_mask(0), nullptr);
        EXPECT_EQ(s.get_pr_mask(10), nullptr);
        EXPECT_EQ(s.get_mask(ERAM), nullptr);
    }
    EXPECT_NE(p1.get_pr_sector(0, 0)->get_mask(HIPI), nullptr);
    ASM2_IPR_REGION_SECTOR& s = *p1.get_pr_sector(1, 0);
    EXPECT_TRUE(s.is_bit_set(pos(CRAM, 4)));
    // Writing to an absent mask is accepted and has no effect, so callers can mark bits without
    // asking first whether the family has the type.
    s.set_mask_bit(9, pos(CRAM, 4), true);
    EXPECT_FALSE(s.is_mask_bit_set(9, pos(CRAM, 4)));
    EXPECT_THROW(p1.get_pr_sector(2, 0), std::out_of_range);
}

TEST(PrRegions, StaticOnlyDesignGivesOneRegionWithoutPrMasks)
{
    for (const char* family : {"varlo", "teskar", "pellix", "brenic"}) {
        SCOPED_TRACE(family);
        // With one region there is just the static one, and no family gives it kinds, not even
        // those whose partitions carry many.
        WORLD w(family, 1, "one");
        w.make_regions();
        ASSERT_EQ(w.regions->get_nregions(), 1);
        ASM2_IPR_REGION& root = *w.regions->get_pr_region(0);
        EXPECT_TRUE(root.get_mask_kinds().empty());
        EXPECT_TRUE(pr_mask_types(*root.get_pr_sector(0, 0)).empty());
        // Pointer equality, not equal content: the sector uses the listener's mask for region 0
        // itself, even in a design without partitions.
        EXPECT_EQ(root.get_pr_sector(0, 0)->get_mask(CRAM), w.masks.sector(0, 0).get_mask(CRAM, 0));
    }
}

// The region sectors borrow the listener's masks of their region; the
// Brenic sector takes no HIPI mask.
TEST(PrRegions, SectorsBorrowTheListenerMasksOfTheirRegion)
{
    WORLD w("varlo", 3);
    w.make_regions();
    for (int r = 0; r < 3; ++r) {
        ASM2_IREGION_SECTOR& s = *w.regions->get_region(r)->get_sector(IASMMDB::CORE, 0, 0);
        // The region number is the index into the listener's masks, so region r must get mask r in
        // every namespace. An offset of one between the two would show here with three regions.
        for (std::uint32_t nspace : {CRAM, ERAM, HIPI}) EXPECT_EQ(s.get_mask(nspace), w.masks.sector(0, 0).get_mask(nspace, r));
        // as_const selects the const overload of get_sector(), which is thereby checked together
        // with the non-const one used above.
        const ASM2_IREGION_SECTOR& noeram = *std::as_const(*w.regions->get_region(r)).get_sector(IASMMDB::CORE, 0, 1);
        EXPECT_EQ(noeram.get_mask(ERAM), nullptr);
        EXPECT_EQ(noeram.get_mask(HIPI), nullptr);
        EXPECT_EQ(noeram.get_mask(CRAM), w.masks.sector(0, 1).get_mask(CRAM, r));
    }
    WORLD b("brenic", 2, "one");
    b.make_regions();
    // Kind 7 and place (5, 5) do not exist on this device, yet the call returns the one sector.
    // The Varlo region, by contrast, raises an error for a kind other than CORE.
    ASM2_IREGION_SECTOR& s = *b.regions->get_region(1)->get_sector(7, 5, 5);  // arguments ignored
    EXPECT_EQ(s.get_mask(CRAM), b.masks.sector(0, 0).get_mask(CRAM, 1));
    EXPECT_EQ(s.get_mask(ERAM), b.masks.sector(0, 0).get_mask(ERAM, 1));
    EXPECT_EQ(s.get_mask(HIPI), nullptr);
}

TEST(PrRegions, BuildingAndBindingErrors)
{
    {
        // Even the static region has to be counted, so zero regions is refused.
        WORLD w("varlo", 0);
        EXPECT_INTERNAL_ERROR(w.make_regions(), "num_regions");
    }
    {
        WORLD w("varlo", 2);
        w.masks.without_sectors = true;
        EXPECT_INTERNAL_ERROR(w.make_regions(), "sector");
    }
    {
        WORLD w("varlo", 2);
        // The listener's mask count per sector must equal the number of regions, since region
        // indices are used as mask indices. Here the sector claims 3 masks against 2 regions, so
        // creation stops at the comparison.
        w.masks.sector(0, 0).nmasks = 3;
        EXPECT_INTERNAL_ERROR(w.make_regions(),
                              "DWORD(num_regions) == sector->get_n_masks(IASMMDB::NSPACE_TYPE::CRAM)");
    }
    for (const char* family : {"varlo", "brenic"}) {
        SCOPED_TRACE(family);
        WORLD w(family, 2, "one");
        w.make_regions();
        // make_regions() has already bound the sectors, and a sector may be given its masks once.
        // Both ways of providing them, borrowing and creating, are refused afterwards.
        EXPECT_INTERNAL_ERROR(w.regions->get_pr_region(1)->bind_masks(*w.device, w.masks, 1), "m_type_sector==NULL");
        EXPECT_INTERNAL_ERROR(w.regions->get_pr_region(1)->create_masks(*w.device), "m_type_sector==NULL");
    }
}

// Reference regions own their masks; they are fresh and zeroed.
TEST(PrRegions, CreateMasksMakesMasksOfItsOwn)
{
    for (const char* family : {"varlo", "brenic"}) {
        SCOPED_TRACE(family);
        WORLD w(family, 2, "one");
        // Made directly and not through make_regions(), so nothing is bound yet. The caller owns
        // the region, and its sectors become usable after create_masks() or bind_masks().
        std::unique_ptr<ASM2_IPR_REGION> region(asm2_pr_region_new(w.device->get_type(), "ref", false));
        EXPECT_EQ(region->get_name(), "ref");
        EXPECT_EQ(&region->get_type_device(), &w.device->get_type());
        EXPECT_EQ(region->get_revision_data(), nullptr);
        region->create_masks(*w.device);
        ASM2_IPR_REGION_SECTOR& s = *region->get_pr_sector(0, 0);
        ASSERT_NE(s.get_mask(CRAM), nullptr);
        EXPECT_NE(s.get_mask(CRAM), w.masks.sector(0, 0).get_mask(CRAM, 1));
        // HIPI stays absent for Brenic here too, so the rule holds for created masks as well as
        // for borrowed ones.
        EXPECT_EQ(s.get_mask(HIPI) != nullptr, std::string(family) != "brenic");
        s.set_bit(pos(CRAM, 5), true);
        EXPECT_TRUE(s.is_bit_set(pos(CRAM, 5)));
        // The write above must not reach the listener's mask for the same position; a region that
        // had borrowed its mask would fail here.
        EXPECT_FALSE(w.masks.sector(0, 0).get_mask(CRAM, 1)->get_bit(pos(CRAM, 5)));
        EXPECT_NE(s.get_pr_mask(0), nullptr);
    }
    WORLD w("teskar", 1);
    std::unique_ptr<ASM2_IPR_REGION> unbound(asm2_pr_region_new(w.device->get_type(), "unbound", true));
    // Before masks are bound or created the region has no sectors, so even (0, 0) is out of range.
    EXPECT_THROW(unbound->get_pr_sector(0, 0), std::out_of_range);
}

TEST(PrRegionSector, BitDispatchByNamespace)
{
    WORLD w("varlo", 2);
    w.make_regions();
    ASM2_IPR_REGION_SECTOR& s = *w.regions->get_pr_region(1)->get_pr_sector(0, 0);
    for (std::uint32_t nspace : {CRAM, ERAM, HIPI}) {
        // Index 1 is used in all three namespaces. Since every round starts from a clear bit and
        // ends by clearing it, a write that landed in the wrong namespace's mask would be noticed.
        EXPECT_FALSE(s.is_bit_set(pos(nspace, 1)));
        s.set_bit(pos(nspace, 1), true);
        EXPECT_TRUE(s.is_bit_set(pos(nspace, 1)));
        // Reads through the listener's mask to show that the sector wrote into the shared mask and
        // not into a copy.
        EXPECT_TRUE(w.masks.sector(0, 0).get_mask(nspace, 1)->get_bit(pos(nspace, 1)));
        s.set_bit(pos(nspace, 1), false);
        EXPECT_FALSE(s.is_bit_set(pos(nspace, 1)));
    }
    // BEADBUS positions are tolerated by the bit calls: the write is dropped and the read gives
    // false. Asking for the mask itself still raises an error, as shown below, and CFF is refused
    // by all three calls.
    s.set_bit(pos(IASMMDB::BEADBUS, 1), true);
    EXPECT_FALSE(s.is_bit_set(pos(IASMMDB::BEADBUS, 1)));
    EXPECT_INTERNAL_ERROR(s.is_bit_set(pos(IASMMDB::CFF, 1)), "Unsupported PR Mask nspace = CFF");
    EXPECT_INTERNAL_ERROR(s.set_bit(pos(IASMMDB::CFF, 1), true), "Unsupported PR Mask nspace = CFF");
    EXPECT_INTERNAL_ERROR(s.get_mask(IASMMDB::CFF), "Unsupported PR Mask nspace CFF");
    EXPECT_INTERNAL_ERROR(s.get_mask(IASMMDB::BEADBUS), "Unsupported PR Mask nspace BEADBUS");

    // set_block_bits goes through the sector type's positions of the bits.
    EXPECT_EQ(s.set_block_bits(w.sym("lab_0"), w.syms({"c0", "c2"}), true), 2);
    EXPECT_TRUE(s.is_bit_set(pos(CRAM, 0)));
    EXPECT_TRUE(s.is_bit_set(pos(CRAM, 1)));
    EXPECT_FALSE(s.is_bit_set(pos(CRAM, 8)));
}

TEST(PrRegionSector, MaskBitsAndTheirChecks)
{
    WORLD w("varlo", 2);
    w.make_regions();
    ASM2_IPR_REGION_SECTOR& s = *w.regions->get_pr_region(1)->get_pr_sector(0, 0);
    s.set_mask_bit(9, pos(CRAM, 3), true);
    EXPECT_TRUE(s.is_mask_bit_set(9, pos(CRAM, 3)));
    EXPECT_TRUE(s.get_pr_mask(9)->get_bit(pos(CRAM, 3)));
    // The same position in another CRAM type remains clear, so each type has storage of its own.
    EXPECT_FALSE(s.is_mask_bit_set(1, pos(CRAM, 3)));
    s.set_mask_bit(0, pos(ERAM, 2), true);
    EXPECT_TRUE(s.get_pr_mask(0)->get_bit(pos(ERAM, 2)));
    // Type 4 is not a Varlo kind: no entry, nothing set.
    s.set_mask_bit(4, pos(CRAM, 3), true);
    EXPECT_FALSE(s.is_mask_bit_set(4, pos(CRAM, 3)));
    // The type fixes the namespace: 0 takes ERAM positions and 3 takes CRAM positions. A mismatch
    // is an error, unlike an absent mask, which is silently ignored.
    EXPECT_INTERNAL_ERROR(s.set_mask_bit(0, pos(CRAM, 3), true), "Incorrect nspace = CRAM for PR section = 0");
    EXPECT_INTERNAL_ERROR(s.is_mask_bit_set(3, pos(ERAM, 3)), "Incorrect nspace = ERAM for PR section = 3");
    EXPECT_INTERNAL_ERROR(s.set_mask_bit(11, pos(CRAM, 3), true), "Unknown PR mask type = 11");
    EXPECT_INTERNAL_ERROR(s.is_mask_bit_set(12, pos(CRAM, 3)), "Unknown PR mask type = 12");
    // The bit list is empty, so the error shows that the type is checked even when there is no bit
    // to process.
    EXPECT_INTERNAL_ERROR(s.set_mask_bits(11, w.sym("lab_0"), {}, IASMMDB::BIT_1), "Unknown PR mask type = 11");
    EXPECT_THROW(s.get_pr_mask(11), std::out_of_range);
}

// set_mask_bits by bit value. The region holds c0 (CRAM 0) and c2 (CRAM 1),
// not c1 (CRAM 8); the mask bits start set so that clearing shows.
TEST(PrRegionSector, SetMaskBitsByBitValue)
{
    // The weak and unset values pass over bits the region does not hold, while BIT_0 and BIT_1
    // insist on holding every listed bit. With c0, c1 and c2 listed, BIT_WEAK_0 clears c0 and c2,
    // skips c1 and returns 2; BIT_0 with the same list raises an error. BIT_UNSET writes false,
    // like the zeros.
    const struct {
        IASMMDB::BIT_VALUE value;
        bool c1_in_list;
        int count;
        bool mask_value;
        // Null means the call should succeed, and count and mask_value are then compared.
        // Otherwise they are unused.
        const char* error;
    } cases[] = {
        {IASMMDB::BIT_WEAK_0, true, 2, false, nullptr},
        {IASMMDB::BIT_WEAK_1, true, 2, true, nullptr},
        {IASMMDB::BIT_UNSET, true, 2, false, nullptr},
        {IASMMDB::BIT_0, false, 2, false, nullptr},
        {IASMMDB::BIT_1, false, 2, true, nullptr},
        {IASMMDB::BIT_0, true, 0, false, "get_bit(bit_dpos)"},
        {IASMMDB::BIT_1, true, 0, false, "get_bit(bit_dpos)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << (c.c1_in_list ? " with c1" : ""));
        WORLD w("varlo", 2);
        w.own(1, 0, 0, pos(CRAM, 0));
        w.own(1, 0, 0, pos(CRAM, 1));
        w.make_regions();
        ASM2_IPR_REGION_SECTOR& s = *w.regions->get_pr_region(1)->get_pr_sector(0, 0);
        // These writes bypass the ownership test that set_mask_bits() makes: CRAM 8 is not the
        // region's, yet set_mask_bit() sets it. That makes it a marker which must survive the call
        // below.
        for (std::uint32_t flat : {0u, 1u, 8u}) s.set_mask_bit(3, pos(CRAM, flat), true);
        const std::vector<ASMMDB_SYMBOL> bits = c.c1_in_list ? w.syms({"c0", "c1", "c2"}) : w.syms({"c0", "c2"});
        if (c.error) {
            EXPECT_INTERNAL_ERROR(s.set_mask_bits(3, w.sym("lab_0"), bits, c.value), c.error);
            continue;
        }
        EXPECT_EQ(s.set_mask_bits(3, w.sym("lab_0"), bits, c.value), c.count);
        EXPECT_EQ(s.is_mask_bit_set(3, pos(CRAM, 0)), c.mask_value);
        EXPECT_EQ(s.is_mask_bit_set(3, pos(CRAM, 1)), c.mask_value);
        EXPECT_TRUE(s.is_mask_bit_set(3, pos(CRAM, 8)));  // skipped: not the region's
    }
    // A type whose namespace is not the bits' namespace.
    WORLD w("varlo", 2);
    // c0 is marked as the region's, so the ownership check cannot be the cause of the error; what
    // remains is a CRAM bit offered to type 0, which takes ERAM.
    w.own(1, 0, 0, pos(CRAM, 0));
    w.make_regions();
    EXPECT_INTERNAL_ERROR(
        w.regions->get_pr_region(1)->get_pr_sector(0, 0)->set_mask_bits(0, w.sym("lab_0"), w.syms({"c0"}),
                                                                           IASMMDB::BIT_1),
        "Incorrect nspace = CRAM for PR section = 0");
}

// A region of kinds {0} carries no BYPASS mask: marking it sets nothing,
// counts nothing and reads false; the namespace check still applies.
TEST(PrRegionSector, AbsentPrMaskIsIgnored)
{
    for (const char* family : {"teskar", "pellix"}) {
        SCOPED_TRACE(family);
        WORLD w(family, 2);
        w.own(1, 0, 0, pos(CRAM, 0));
        // The static region holds a different bit from the partition, CRAM 1 (c2) against CRAM 0
        // (c0), so each can be given a list it owns.
        w.own(0, 0, 0, pos(CRAM, 1));
        w.make_regions();
        // The two regions lack the mask in different ways: region 0 has no table, region 1 has a
        // table with a null entry for type 9. Both must behave the same.
        for (int r : {0, 1}) {
            ASM2_IPR_REGION_SECTOR& s = *w.regions->get_pr_region(r)->get_pr_sector(0, 0);
            s.set_mask_bit(9, pos(CRAM, 0), true);
            EXPECT_FALSE(s.is_mask_bit_set(9, pos(CRAM, 0)));
            // BIT_1 raises an error for a bit the region does not hold, so the list depends on r.
            // The lists are spelled out as initializer_list because a bare braced list cannot be
            // an operand of the conditional operator.
            EXPECT_EQ(s.set_mask_bits(9, w.sym("lab_0"), w.syms(r == 1 ? std::initializer_list<const char*>{"c0"}
                                                                         : std::initializer_list<const char*>{"c2"}),
                                      IASMMDB::BIT_1),
                      0);
            EXPECT_INTERNAL_ERROR(s.set_mask_bit(9, pos(ERAM, 0), true), "Incorrect nspace = ERAM for PR section = 9");
        }
    }
}

TEST(PrRegionSector, EramInitBitsCoverTheBlockArea)
{
    WORLD w("varlo", 2);
    w.make_regions();
    ASM2_IPR_REGION_SECTOR& s = *w.regions->get_pr_region(1)->get_pr_sector(0, 0);
    // Works on the placed area of the block, not on its named bits: ram_0 names just e0, but 4
    // addresses times 2 data bits give 8 positions, which here is the sector's whole ERAM.
    EXPECT_EQ(s.set_eram_init_bits(0, w.sym("ram_0"), true), 8);
    for (std::uint32_t flat = 0; flat < 8; ++flat) EXPECT_TRUE(s.get_pr_mask(0)->get_bit(pos(ERAM, flat))) << flat;
    // A CRAM type over the CRAM area of lab_0: addresses 0-1, data 0-1.
    EXPECT_EQ(s.set_eram_init_bits(2, w.sym("lab_0"), true), 4);
    EXPECT_TRUE(s.get_pr_mask(2)->get_bit(pos(CRAM, 0)));
    EXPECT_TRUE(s.get_pr_mask(2)->get_bit(pos(CRAM, 9)));
    EXPECT_FALSE(s.get_pr_mask(2)->get_bit(pos(CRAM, 2)));
    // No area of the type's namespace: nothing.
    EXPECT_EQ(s.set_eram_init_bits(0, w.sym("lab_0"), true), 0);
    // The sector type without ERAM: the block is not placed there.
    ASM2_IPR_REGION_SECTOR& noeram = *w.regions->get_pr_region(1)->get_pr_sector(0, 1);
    const ASMMDB_SYMBOL ram = w.sym("ram_0");
    // The message carries the symbol's numeric id, which is assigned by the database, so the
    // expected text is put together at run time.
    EXPECT_INTERNAL_ERROR(noeram.set_eram_init_bits(0, ram, true),
                          "Illegal uid = " + std::to_string(ram.get_id()));
    EXPECT_INTERNAL_ERROR(s.set_eram_init_bits(11, ram, true), "Unknown PR mask type = 11");
}

TEST(PrRegionSector, VectorsReachTheSecurityData)
{
    WORLD w("varlo", 2);
    // Vectors are accepted just for CRAM bits the region holds, so CRAM 0 and 1 are marked here
    // while CRAM 5, used further down, is left out.
    w.own(1, 0, 0, pos(CRAM, 0));
    w.own(1, 0, 0, pos(CRAM, 1));
    w.make_regions();
    ASM2_IPR_REGION& region = *w.regions->get_pr_region(1);
    ASM2_IPR_REGION_SECTOR& s = *region.get_pr_sector(0, 0);
    // Neither object exists until the security sectors are attached, so callers must expect null
    // before that.
    EXPECT_EQ(s.get_vector_listener(), nullptr);
    EXPECT_EQ(s.get_vector_recorder(), nullptr);

    region.attach_security_sectors(w.device.get());
    ASSERT_NE(s.get_vector_recorder(), nullptr);
    ASM2_REGIONS_IVECTOR_LISTENER* listener = s.get_vector_listener();
    ASSERT_NE(listener, nullptr);
    const ASMMDB_TYPE_DPOS one[] = {pos(CRAM, 1)};
    const ASMMDB_TYPE_DPOS two[] = {pos(CRAM, 1), pos(CRAM, 0)};
    EXPECT_TRUE(listener->add_vector(one, 1));
    EXPECT_TRUE(listener->add_vector(two, 2));
    // Vectors are stored apart by size, as flat CRAM positions in the order given. The pair (1, 0)
    // is kept as 1, 0 and is not sorted.
    EXPECT_EQ(s.get_vector_recorder()->get_entries(1), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(s.get_vector_recorder()->get_entries(2), (std::vector<std::uint64_t>{1, 0}));

    const ASMMDB_TYPE_DPOS three[] = {pos(CRAM, 0), pos(CRAM, 1), pos(CRAM, 0)};
    EXPECT_INTERNAL_ERROR(listener->add_vector(three, 3), "Unsupported vector size = 3");
    const ASMMDB_TYPE_DPOS eram[] = {pos(ERAM, 0), pos(CRAM, 0)};
    // With size 1 just the first element is read, and with size 2 the first element is still the
    // one that fails. The next case puts the ERAM position second, where a different check catches
    // it.
    EXPECT_INTERNAL_ERROR(listener->add_vector(eram, 1), "Unsupported vectors nspace = ERAM");
    EXPECT_INTERNAL_ERROR(listener->add_vector(eram, 2), "Unsupported vectors nspace = ERAM");
    const ASMMDB_TYPE_DPOS second_eram[] = {pos(CRAM, 0), pos(ERAM, 0)};
    EXPECT_INTERNAL_ERROR(listener->add_vector(second_eram, 2),
                          "dpos2.get_nspace() == static_cast<int>(IASMMDB::NSPACE_TYPE::CRAM)");
    // CRAM 5 has the right namespace but is not the region's. Size 1 tests that one position, and
    // size 2 requires both to be held, so the valid CRAM 0 does not help.
    const ASMMDB_TYPE_DPOS outside[] = {pos(CRAM, 5), pos(CRAM, 0)};
    EXPECT_INTERNAL_ERROR(listener->add_vector(outside, 1), "m_cram_mask->get_bit(dpos)");
    EXPECT_INTERNAL_ERROR(listener->add_vector(outside, 2),
                          "m_cram_mask->get_bit(dpos1) && m_cram_mask->get_bit(dpos2)");
    // Nothing more reached the store.
    EXPECT_EQ(s.get_vector_recorder()->get_entries(1).size(), 1u);
    EXPECT_EQ(s.get_vector_recorder()->get_entries(2).size(), 2u);

    // A sector without a CRAM mask gets no recorder until asked for the
    // listener, which takes it from the security sector.
    ASM2_IPR_REGION_SECTOR& empty = *region.get_pr_sector(1, 1);
    // This has to come before the listener is requested, because that request is what makes the
    // recorder appear.
    EXPECT_EQ(empty.get_vector_recorder(), nullptr);
    EXPECT_NE(empty.get_vector_listener(), nullptr);
    EXPECT_NE(empty.get_vector_recorder(), nullptr);
}

TEST(PrRegionSector, SecurityAttachErrors)
{
    WORLD w("varlo", 2);
    w.make_regions();
    // The switch is not part of this WORLD, so it must be turned on again below; otherwise later
    // attachments, in this test and in others, would fail too.
    prsec_set_available(false);
    EXPECT_INTERNAL_ERROR(w.regions->get_pr_region(1)->attach_security_sectors(nullptr), "m_prsec_sectors");
    prsec_set_available(true);
    // Attaching without a device works (no vector masks).
    w.regions->get_pr_region(1)->attach_security_sectors(nullptr);
    EXPECT_NE(w.regions->get_pr_region(1)->get_pr_sector(0, 0)->get_vector_listener(), nullptr);

    WORLD b("brenic", 2, "one");
    b.make_regions();
    // Brenic regions have no security sectors, and attaching them is an error even with a valid
    // device.
    EXPECT_INTERNAL_ERROR(b.regions->get_pr_region(1)->attach_security_sectors(b.device.get()), "Should not reach here");
}

TEST(PrRegions, SectorKindAndRoutingListener)
{
    WORLD w("varlo", 2);
    w.make_regions();
    ASM2_IPR_REGION& region = *w.regions->get_pr_region(1);
    // CORE is the one sector kind accepted in this test; 1, 2 and 3 are refused, through the const
    // and non-const lookups alike.
    EXPECT_INTERNAL_ERROR(region.get_sector(3, 0, 0), "Unsupported sector type = 3");
    EXPECT_INTERNAL_ERROR(std::as_const(region).get_sector(1, 0, 0), "Unsupported sector type = 1");
    EXPECT_INTERNAL_ERROR(region.get_pr_sector(2, 0, 0), "Unsupported sector type = 2");
    EXPECT_EQ(region.get_pr_sector(IASMMDB::CORE, 1, 0), region.get_pr_sector(1, 0));
    EXPECT_INTERNAL_ERROR(region.get_crf_routing_listener(), "Should not reach here");
}

TEST(PrRegions, BrenicRoutingListener)
{
    WORLD w("brenic", 2, "one");
    w.make_regions();
    ASM2_IREGION_CRF_ROUTING_LISTENER& p1 = *w.regions->get_pr_region(1)->get_crf_routing_listener();
    ASM2_IPR_REGION_SECTOR& s = *w.regions->get_pr_region(1)->get_pr_sector(0, 0);
    // Routing calls take a bare flat index and apply it to CRAM of the single sector, so index 9
    // here is the same bit as pos(CRAM, 9) read through the sector below.
    p1.set_bit_routing(9, true);
    EXPECT_TRUE(p1.is_bit_set_routing(9));
    EXPECT_TRUE(s.is_bit_set(pos(CRAM, 9)));
    EXPECT_FALSE(p1.is_bit_set_routing(8));
    // Type 4 is one of Brenic's kinds, so the mark is stored, whereas Varlo ignores the same type.
    p1.set_mask_bit_routing(4, 9, true);
    EXPECT_TRUE(p1.is_mask_bit_set_routing(4, 9));
    EXPECT_TRUE(s.get_pr_mask(4)->get_bit(pos(CRAM, 9)));
    // The index always stands for a CRAM position, so an ERAM type such as 0 can never be used
    // through this view.
    EXPECT_INTERNAL_ERROR(p1.set_mask_bit_routing(0, 9, true), "Incorrect nspace = CRAM for PR section = 0");

    ASM2_IREGION_CRF_ROUTING_LISTENER& root = *w.regions->get_pr_region(0)->get_crf_routing_listener();
    // The static region has no PR masks, so the mark is dropped without an error, while its
    // ordinary region bits, set just after, work as usual.
    root.set_mask_bit_routing(9, 9, true);
    EXPECT_FALSE(root.is_mask_bit_set_routing(9, 9));
    root.set_bit_routing(3, true);
    EXPECT_TRUE(root.is_bit_set_routing(3));

    std::unique_ptr<ASM2_IPR_REGION> unbound(asm2_pr_region_new(w.device->get_type(), "unbound", false));
    // The listener can be fetched before the region has masks, but using it is refused until the
    // sector is bound.
    EXPECT_INTERNAL_ERROR(unbound->get_crf_routing_listener()->set_bit_routing(0, true),
                          "&m_region_sector.get_type_sector() != NULL");
}

// A device type whose symbol table is missing; the rest from a real one.
class NO_SYMBOLS_DEVICE final : public ASMMDB_ITYPE_DEVICE {
public:
    // Keeps a reference to the wrapped type, which must outlive this object. Every other query is
    // forwarded, so a failure can be put down to the missing table alone.
    explicit NO_SYMBOLS_DEVICE(const ASMMDB_ITYPE_DEVICE& real) : m(real) {}
    ASMMDB_SYMBOL get_name() const override { return m.get_name(); }
    ASMMDB_SYMBOL get_family() const override { return m.get_family(); }
    ASMMDB_SYMBOL get_icd_device() const override { return m.get_icd_device(); }
    ASMMDB_SYMBOL get_icd_version() const override { return m.get_icd_version(); }
    // The one answer that differs from the wrapped type.
    const ASMMDB_SYMBOLS* get_symbols() const override { return nullptr; }
    const ASMMDB_ITYPE_SECTOR_LAYOUT& get_sector_layout() const override { return m.get_sector_layout(); }
    const ASMMDB_ITYPE_SECTORS& get_sector_types() const override { return m.get_sector_types(); }
    std::uint32_t get_num_x0() const override { return m.get_num_x0(); }
    std::uint32_t get_num_x1() const override { return m.get_num_x1(); }
    const ASMMDB_ITYPE_SECTOR* get_type_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                               ASMMDB_SYMBOL druvel) const override
    {
        return m.get_type_sector(kind, row, column, druvel);
    }
    std::int32_t get_druvel_index(const char* name) const override { return m.get_druvel_index(name); }
    ASMMDB_SYMBOL get_druvel_symbol(std::int32_t index) const override { return m.get_druvel_symbol(index); }
    const ASMMDB_ITYPE_SECTOR* get_type_sector_by_index(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                                        std::int32_t druvel_index) const override
    {
        return m.get_type_sector_by_index(kind, row, column, druvel_index);
    }
    bool get_placement(ASMMDB_SYMBOL uid, ASMMDB_TYPE_PLACEMENT& placement) const override
    {
        return m.get_placement(uid, placement);
    }
    const ASMMDB_ITYPE_SECTOR_ID* get_sector_id(ASMMDB_SYMBOL uid) const override { return m.get_sector_id(uid); }
    ASMMDB_ITYPE_SECTOR_ID* create_sector_id(std::uint32_t kind, std::uint32_t row,
                                             std::uint32_t column) const override
    {
        return m.create_sector_id(kind, row, column);
    }
    const std::vector<ASMMDB_TYPE_SECTOR_ID>& get_sector_ids(std::int32_t index) const override
    {
        return m.get_sector_ids(index);
    }
    ASMMDB_SYMBOL get_instance_uid(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_SYMBOL pblock_uid,
                                   std::int32_t pblock_index) const override
    {
        return m.get_instance_uid(sector, pblock_uid, pblock_index);
    }

private:
    const ASMMDB_ITYPE_DEVICE& m;
};

TEST(PrRegions, MissingSymbolTable)
{
    WORLD w("varlo", 1);
    const NO_SYMBOLS_DEVICE type(w.device->get_type());
    // The table is required when the region is made, so the error comes from the factory call and
    // no region is left to release.
    EXPECT_INTERNAL_ERROR(asm2_pr_region_new(type, "r", false), "symbols != NULL");
}

TEST(PrRegions, RevisionData)
{
    WORLD w("varlo", 2);
    w.make_regions();
    ASM2_IPR_REGION& region = *w.regions->get_pr_region(1);
    ASM2_BASE_REVISION revision;
    // Without a security set the record is only stored.
    region.set_revision_data(nullptr);
    region.set_revision_data(&revision);
    EXPECT_EQ(region.get_revision_data(), &revision);
    region.attach_security_sectors(nullptr);
    // Once security sectors are attached the record is validated: null is refused first, then a
    // record whose prpof_hash is empty. Any non-empty text passes, as "hash" does below.
    EXPECT_INTERNAL_ERROR(region.set_revision_data(nullptr), "m_revision_data");
    EXPECT_INTERNAL_ERROR(region.set_revision_data(&revision), "m_revision_data->prpof_hash.length() > 0");
    revision.prpof_hash = "hash";
    region.set_revision_data(&revision);
    EXPECT_EQ(region.get_revision_data(), &revision);

    WORLD b("brenic", 2, "one");
    b.make_regions();
    // A Brenic region cannot have a security set, so it simply stores the pointer it is given.
    b.regions->get_pr_region(1)->set_revision_data(&revision);
    EXPECT_EQ(b.regions->get_pr_region(1)->get_revision_data(), &revision);
}

}  // namespace
