// The invariants the database keeps, checked over every sector type and
// every sector of the sample device.
#include "typevault_fixture.h"

#include <sstream>
#include <thread>

namespace {

// Every (sector type, name) of the sample, for the messages.
struct EACH_SECTOR_TYPE {
    // Hands the sector types of the sample device to f one by one. A failed ASSERT inside f
    // returns from f alone, so the remaining sector types are still checked.
    template <class F>
    void operator()(F f) const
    {
        const ASMMDB_ITYPE_SECTORS& types = vx100_device().get_sector_types();
        for (std::uint32_t i = 0; i < types.get_count(); ++i) {
            const ASMMDB_ITYPE_SECTOR& st = types.get_sector(i);
            // The trace lives until the end of this iteration, so a failure anywhere in f is
            // reported with the name of the sector type it happened in.
            SCOPED_TRACE(vx100().get_symbols()->get_name(st.get_name()));
            f(st);
        }
    }
};

// True when pos lies in area a of namespace d. Ranges are half open: the first index belongs to
// the area, first plus count does not. A one-dimensional area compares the flat position. A
// two-dimensional one first splits it by the namespace's address width, so with a width of 8
// position 12 is address 4, data 1.
bool inside(const ASMMDB_TYPE_AREA& a, const ASMMDB_TYPE_NSPACE& d, ASMMDB_TYPE_DPOS pos)
{
    std::uint32_t flat = pos.get_position();
    if (a.size == 1) return flat >= a.offset && flat < a.offset + a.length;
    std::uint32_t x0 = 0, x1 = 0;
    pos.split_2d(d.get_add_width(), x0, x1);
    return x0 >= a.first_address && x0 < a.first_address + a.num_addresses && x1 >= a.first_data &&
           x1 < a.first_data + a.num_data;
}

}  // namespace

// Takes sampled cells from (data, address) to a position and back, then tries the first index
// beyond the end.
TEST(TypevaultInvariants, TwoDimensionalNamespacesFold)
{
    EACH_SECTOR_TYPE()([](const ASMMDB_ITYPE_SECTOR& st) {
        for (const auto& [ns, d] : st.get_nspaces()) {
            EXPECT_EQ(static_cast<int>(d.get_size()), IASMMDB::nspace_dimension(ns));
            // A namespace built from its number alone must already have the dimension that the
            // sector type reports.
            EXPECT_EQ(d.get_size(), ASMMDB_TYPE_NSPACE(ns).get_size());
            if (d.get_size() != 2) continue;
            // The steps of 3 and 5 sample the grid to keep the test short; cell (0, 0) is among
            // the samples.
            for (std::uint32_t bdata = 0; bdata < d.get_data_width(); bdata += 3)
                for (std::uint32_t badd = 0; badd < d.get_add_width(); badd += 5) {
                    ASMMDB_TYPE_DPOS pos = st.get_position_2d(ns, bdata, badd);
                    ASSERT_EQ(pos.get_nspace(), ns);
                    // The address runs fastest: with an address width of 8, data 2 and address 5
                    // give 5 + 2 * 8 = 21.
                    EXPECT_EQ(pos.get_position(), badd + bdata * d.get_add_width());
                    // Starting from 99, an output that the call leaves unwritten already fails at
                    // cell (0, 0).
                    std::uint32_t b = 99, a = 99;
                    ASSERT_TRUE(st.get_bdata_badd(pos, b, a));
                    EXPECT_EQ(b, bdata);
                    EXPECT_EQ(a, badd);
                    // The routing index (CRAM, 0, flat address) lands on the same position.
                    EXPECT_EQ(st.get_routing_position(ns, 0, pos.get_position()), pos);
                }
            // The bit count is the first flat address past the end, since valid ones run from 0 to
            // the count minus 1.
            EXPECT_FALSE(st.get_routing_position(ns, 0, static_cast<std::uint32_t>(d.get_bit_count())).is_valid());
            // For a two-dimensional namespace the middle routing index has to be 0.
            EXPECT_FALSE(st.get_routing_position(ns, 1, 0).is_valid());
            std::uint32_t b = 0, a = 0;
            // The position is made without the sector type's sizes, so get_bdata_badd has to do
            // the range check and return false.
            EXPECT_FALSE(st.get_bdata_badd(ASMMDB_TYPE_DPOS::make(ns, d.get_bit_count()), b, a));
        }
    });
}

// Follows the addressable bits of a block to their positions and back through the owner, the bit
// index and the bit name, then compares the areas pairwise.
TEST(TypevaultInvariants, PhysicalBlocksOwnTheirBitsAndDoNotOverlap)
{
    EACH_SECTOR_TYPE()([](const ASMMDB_ITYPE_SECTOR& st) {
        const ASMMDB_TYPE_PBLOCKS& pbs = st.get_pblocks();
        for (std::uint32_t i = 0; i < pbs.get_count(); ++i) {
            const ASMMDB_TYPE_PBLOCK& p = pbs.get_pblock(i);
            const ASMMDB_ITYPE_BLOCK& block = vx100().get_block_types().get_block(p.get_type_index());
            EXPECT_EQ(block.get_name(), p.get_type());
            const ASMMDB_ITYPE_ABITS& abits = block.get_abits();
            // There is one slot for each addressable bit, also for those in namespaces the block
            // has no area in. The loop indexes by u, hence the ASSERT.
            ASSERT_EQ(p.get_positions().size(), abits.get_count());
            for (std::uint32_t u = 0; u < abits.get_count(); ++u) {
                ASMMDB_TYPE_DPOS pos = p.get_position(u);
                std::uint32_t ns = abits.get_abit(u).get_nspace();
                // Bit ns of the mask tells whether the block has an area in that namespace.
                // Without one the slot must hold an invalid position, and there is nothing more to
                // check.
                if (!(p.get_nspace_mask() & (1u << ns))) {
                    EXPECT_FALSE(pos.is_valid());
                    continue;
                }
                ASSERT_TRUE(pos.is_valid());
                EXPECT_EQ(pos.get_nspace(), ns);
                EXPECT_LT(pos.get_position(), st.get_nspace(ns).get_bit_count());
                EXPECT_TRUE(inside(p.get_area(ns), st.get_nspace(ns), pos));
                // The layout counts in words of 32 bits: position 70 is in word 2, so offset <= 2
                // < offset + length must hold.
                ASMMDB_TYPE_LAYOUT l = p.get_layout(ns);
                EXPECT_GE(static_cast<std::int64_t>(pos.get_position() / 32), l.offset);
                EXPECT_LT(static_cast<std::int64_t>(pos.get_position() / 32), l.offset + l.length);
                EXPECT_EQ(pbs.get_owner(pos), static_cast<std::int32_t>(i));
                // -1 is no valid index, so an output left unwritten cannot match i or u.
                std::int32_t pb = -1, ab = -1;
                ASSERT_TRUE(pbs.get_abit_at(pos, pb, ab));
                EXPECT_EQ(pb, static_cast<std::int32_t>(i));
                EXPECT_EQ(ab, static_cast<std::int32_t>(u));
                EXPECT_EQ(st.get_bit_at(pos), abits.get_abit(u).get_name());
            }
            // No other block's area meets this one's.
            for (std::uint32_t j = i + 1; j < pbs.get_count(); ++j)
                for (std::uint32_t ns = 0; ns < IASMMDB::MAX_NSPACE; ++ns) {
                    const ASMMDB_TYPE_AREA& a = p.get_area(ns);
                    const ASMMDB_TYPE_AREA& b = pbs.get_pblock(j).get_area(ns);
                    // Size 0 means that the block has no area in this namespace.
                    if (a.size == 0 || b.size == 0) continue;
                    // Two half-open ranges meet when each starts before the other ends, and
                    // rectangles must meet in both directions. Addresses 0 to 2 and 3 to 5 only
                    // touch: 3 < 0 + 3 is false.
                    bool overlap = a.size == 1 ? (a.offset < b.offset + b.length && b.offset < a.offset + a.length)
                                               : (a.first_address < b.first_address + b.num_addresses &&
                                                  b.first_address < a.first_address + a.num_addresses &&
                                                  a.first_data < b.first_data + b.num_data &&
                                                  b.first_data < a.first_data + a.num_data);
                    EXPECT_FALSE(overlap) << "blocks " << i << " and " << j << " in " << asmmdb_nspace_name(ns);
                }
        }
    });
}

// Walks the layout cell by cell and checks that the uid found there leads back, through
// get_placement, to the same kind, row, column, druvel and sector type.
TEST(TypevaultInvariants, SectorUidPlacementAndLayoutCellAgree)
{
    const ASMMDB_ITYPE_DEVICE& d = vx100_device();
    const ASMMDB_ITYPE_SECTOR_LAYOUT& lay = d.get_sector_layout();
    const ASMMDB_SYMBOLS& t = *d.get_symbols();
    int sectors = 0;
    for (std::uint32_t k : lay.get_kinds()) {
        // Rows are packed in the low 32 bits and columns in the high 32 bits.
        std::uint64_t dims = lay.get_dimensions(k);
        for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(dims); ++r)
            for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(dims >> 32); ++c)
                for (ASMMDB_SYMBOL dr : lay.get_druvels(k, r, c)) {
                    ++sectors;
                    ASMMDB_SYMBOL uid = lay.get_uid(k, r, c, dr);
                    SCOPED_TRACE(t.get_name(uid));
                    // The SOF layout's identity of the sector: kind, x0, x1 and druvel text.
                    std::string druvel_text = dr.is_null() ? "N/A" : t.get_name(dr);
                    std::string expected = std::string(asmmdb_sector_type_name(static_cast<std::int32_t>(k))) + "_" +
                                           std::to_string(r) + "_" + std::to_string(c) +
                                           (dr.is_null() ? "" : "_" + druvel_text);
                    EXPECT_EQ(t.get_name(uid), expected);
                    ASMMDB_TYPE_PLACEMENT p;
                    ASSERT_TRUE(d.get_placement(uid, p));
                    EXPECT_EQ(p.sector_type, static_cast<std::int32_t>(k));
                    EXPECT_EQ(p.x0, r);
                    EXPECT_EQ(p.x1, c);
                    EXPECT_EQ(p.druvel, dr);
                    EXPECT_EQ(p.sector_uid, uid);
                    EXPECT_EQ(p.sector_type_index, lay.get_sector_type_index(k, r, c, dr));
                    // Index 0 is kept for "N/A", the text of a null druvel; a real druvel must get
                    // another index.
                    EXPECT_EQ(d.get_druvel_index(druvel_text.c_str()) == 0, dr.is_null());
                    // The addresses are compared: both ways must reach the same object, not merely
                    // an equal one.
                    EXPECT_EQ(d.get_type_sector(k, r, c, dr), &lay.get_sector_type(p.sector_type_index));
                    // Every block instance of the sector is placed in it.
                    ASMMDB_TYPE_SECTOR_ID id(k, r, c, dr);
                    const ASMMDB_TYPE_PBLOCKS& pbs = lay.get_sector_type(p.sector_type_index).get_pblocks();
                    for (std::uint32_t i = 0; i < pbs.get_count(); ++i) {
                        ASMMDB_SYMBOL inst = d.get_instance_uid(id, pbs.get_pblock(i).get_uid(), static_cast<std::int32_t>(i));
                        // Blocks with this instance name are left out, as no placement is expected
                        // of them.
                        if (inst == t.get_symbol("<DO NOT USE>")) continue;
                        ASMMDB_TYPE_PLACEMENT bp;
                        ASSERT_TRUE(d.get_placement(inst, bp));
                        // gpr_g names a block in both GPIO sectors: it is
                        // placed in the first.
                        if (t.get_name(inst) == std::string("gpr_g"))
                            EXPECT_EQ(t.get_name(bp.sector_uid), std::string("GPIO_0_0"));
                        else
                            EXPECT_EQ(bp.sector_uid, uid);
                        // An instance name may stand for several blocks, so i has to be among the
                        // indices rather than be the sole one.
                        const auto& list = pbs.get_indices(inst);
                        EXPECT_NE(std::find(list.begin(), list.end(), static_cast<std::int32_t>(i)), list.end());
                    }
                }
    }
    // Without the exact total, a layout that lists no sectors would pass the loops above
    // unnoticed.
    EXPECT_EQ(sectors, 18);
}

TEST(TypevaultInvariants, LookupsFromConcurrentThreadsAgree)
{
    // The owner and bit indexes are built on first use; concurrent first
    // uses must see one complete index.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> f(asmmdb_load_type_factory(vx100_path()));
    // A freshly loaded factory is needed, because queries of earlier tests may already have built
    // the indexes of the shared sample.
    ASSERT_TRUE(f);
    const ASMMDB_ITYPE_DEVICE& d = f->get_device_types().get_device(0);
    const ASMMDB_ITYPE_SECTOR& core = *d.get_type_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL());
    const ASMMDB_TYPE_NSPACE& cram = core.get_nspace(IASMMDB::CRAM);
    // Records two numbers per cell, the owner and the id of the bit name, in a fixed order, so
    // that two walks can be compared as plain vectors.
    auto walk = [&] {
        std::vector<std::int32_t> owners;
        for (std::uint32_t bdata = 0; bdata < cram.get_data_width(); ++bdata)
            for (std::uint32_t badd = 0; badd < cram.get_add_width(); ++badd) {
                ASMMDB_TYPE_DPOS pos = core.get_position_2d(IASMMDB::CRAM, bdata, badd);
                owners.push_back(core.get_pblocks().get_owner(pos));
                owners.push_back(static_cast<std::int32_t>(core.get_bit_at(pos).get_id()));
            }
        return owners;
    };
    std::vector<std::vector<std::int32_t>> results(6);
    std::vector<std::thread> threads;
    // The six result vectors exist before the first thread starts, and each thread writes its own.
    // Growing results here would move the elements the threads refer to.
    for (auto& r : results) threads.emplace_back([&r, &walk] { r = walk(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    // A last walk on this thread, after the joins, must read the same from the finished indexes.
    EXPECT_EQ(results[0], walk());
}
