// The bit listener driven by synthetic calls on the sample device VX100:
// which bits land in which region's masks of which core sector, for PR
// and ASD partitions made from an inline design's region sets.
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_ipartitions.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Regions: PR root {CORE_0_0.lab_0}, top.u1 {CORE_0_0.lab_1, CORE_0_1.lab_0,
// HSSI_0_0_ftile.xcvr}; ASD root {CORE_0_0.lab_0}, 1 {CORE_0_0.lab_1},
// 3 {CORE_0_0.lab_1}. CORE_0_0.lab_2 is in no region.
const char* const kDesign = R"(
device: "VX100" part: "VX100F25A1" intents_from: "varlo_intents.design"
instance { name: "CORE_0_0.lab_0" type: "lab" }
instance { name: "CORE_0_0.lab_1" type: "lab" }
instance { name: "CORE_0_0.lab_2" type: "lab" }
instance { name: "CORE_0_1.lab_0" type: "lab" }
instance { name: "HSSI_0_0_ftile.xcvr" type: "ftile_hip" }
sector { name: "CORE_0_0" name2: "core_hipi" instance: "CORE_0_0.lab_0" instance: "CORE_0_0.lab_1" instance: "CORE_0_0.lab_2" }
sector { name: "CORE_0_1" name2: "core" instance: "CORE_0_1.lab_0" }
sector { name: "HSSI_0_0_ftile" name2: "hssi_ftile" instance: "HSSI_0_0_ftile.xcvr" }
pr_regions {
  region { name: "root" block: "CORE_0_0.lab_0" }
  region { name: "top.u1" block: "CORE_0_0.lab_1" block: "CORE_0_1.lab_0" block: "HSSI_0_0_ftile.xcvr" }
}
asd_regions {
  region { name: "root" block: "CORE_0_0.lab_0" }
  region { name: "1" block: "CORE_0_0.lab_1" }
  region { name: "3" block: "CORE_0_0.lab_1" }
}
)";

// Scripts of these steps drive a listener, and the mask bits it sets are read back as a flat list
// to compare with the expected one. A begin selects the masks of the regions that hold the block,
// the bits that follow are recorded in them, and an end deselects them. Each script gets a new
// listener, while the two partition sets are built once per test and shared. The order in which
// the masks are read back is fixed, and expected lists must follow it.
struct STEP {
    enum OP { BEGIN, BIT, END } op;
    const char* block = nullptr;  // BEGIN
    std::uint32_t nspace = 0;     // BIT
    std::uint32_t flat = 0;
    // The defaults describe a used bit with a definite 1, so a script spells out a value or the
    // used flag only where the case is about them.
    IASMMDB::BIT_VALUE value = IASMMDB::BIT_1;
    bool used = true;
};
STEP begin(const char* block) { return {STEP::BEGIN, block, 0, 0, IASMMDB::BIT_1, true}; }
STEP bit(std::uint32_t nspace, std::uint32_t flat, IASMMDB::BIT_VALUE value = IASMMDB::BIT_1, bool used = true)
{
    return {STEP::BIT, nullptr, nspace, flat, value, used};
}
// Carries no block name; run supplies the one from the latest begin.
STEP end() { return {STEP::END, nullptr, 0, 0, IASMMDB::BIT_1, true}; }

// One mask bit expected set: kind (PR or ASD), core sector (x, y),
// namespace, region and flat position.
struct MARK {
    bool pr;
    std::uint32_t x, y, nspace;
    // Position of the region in its set, not its name. The ASD regions "root", "1" and "3" are 0,
    // 1 and 2, so a bit of lab_1 is expected in regions 1 and 2.
    int region;
    std::uint32_t flat;
    // Needed by the vector comparison in the table test, which matches marks one by one and in
    // order.
    bool operator==(const MARK& o) const
    {
        return pr == o.pr && x == o.x && y == o.y && nspace == o.nspace && region == o.region && flat == o.flat;
    }
};
// Lets a failed comparison print readable marks in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const MARK& m)
{
    return out << (m.pr ? "PR" : "ASD") << " (" << m.x << "," << m.y << ") ns " << m.nspace << " region "
               << m.region << " bit " << m.flat;
}

class BitListener : public SampleAssembly {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since the chip is parsed and the partitions are made on top
        // of it.
        SampleAssembly::SetUp();
        parse_chip(kDesign);
        ASM2_PROJECT_REVISION_INFO info;
        // Two entries, as many as the design has PR regions. The ASD set is made with a default
        // info instead.
        info.base_revisions.resize(2);
        m_pr.reset(bitforge_create_ipartitions(*m_chip->get_design().chip.get_pr_regions(), ASM2_IPARTITIONS::PR,
                                               info));
        ASM2_PROJECT_REVISION_INFO asd_info;
        m_asd.reset(bitforge_create_ipartitions(*m_chip->get_design().chip.get_asd_regions(), ASM2_IPARTITIONS::ASD,
                                                asd_info));
    }

    // Runs the steps on a new listener and answers every set mask bit.
    std::vector<MARK> run(const std::vector<STEP>& steps, bool with_pr, bool with_asd)
    {
        // A new listener per run starts with clear masks, so no case sees marks of an earlier one.
        // A kind that is switched off gets the empty partitions.
        std::unique_ptr<ASM2_IBIT_LISTENER> listener(
            asm2_bit_listener_new(*m_device, m_instance->get_asmm_instance(),
                                  with_pr ? *m_pr : bitforge_get_empty_partitions(),
                                  with_asd ? *m_asd : bitforge_get_empty_partitions()));
        // Empty partitions must give a null mask set, which collect then skips.
        EXPECT_EQ(listener->get_pr_masks() != nullptr, with_pr);
        EXPECT_EQ(listener->get_asd_masks() != nullptr, with_asd);
        // Remembered across steps because end_block wants the block that was begun.
        ASMMDB_SYMBOL block;
        for (const STEP& s : steps) {
            if (s.op == STEP::BEGIN) {
                block = m_factory->get_symbols()->get_symbol(s.block);
                listener->begin_block(ASMMDB_SYMBOL(), block, 0, true);
            } else if (s.op == STEP::BIT) {
                // The sector does not appear in this call: it follows from the block begun before,
                // and the position is the namespace plus the flat offset within that sector.
                listener->on_bit(ASMMDB_SYMBOL(), ASMMDB_SYMBOL(), s.value, ASMMDB_TYPE_DPOS::make(s.nspace, s.flat),
                                 -1, s.used);
            } else {
                listener->end_block(block);
            }
        }
        std::vector<MARK> marks;
        // PR marks go before ASD marks, and expected lists keep that order.
        collect(listener->get_pr_masks(), true, marks);
        collect(listener->get_asd_masks(), false, marks);
        return marks;
    }

    // Appends marks sorted by x, y, namespace, region and flat position. Namespaces other than the
    // three in the loop are not looked at, so a mark in OPTION would go unseen here.
    static void collect(ASM2_IBIT_LISTENER::IMASKS* masks, bool pr, std::vector<MARK>& marks)
    {
        if (!masks) return;
        // The HSSI sector has no masks even though its xcvr block belongs to region top.u1.
        EXPECT_EQ(masks->get_sector_masks(IASMMDB::HSSI, 0, 0), nullptr);
        for (std::uint32_t x = 0; x < 2; ++x)
            for (std::uint32_t y = 0; y < 2; ++y) {
                // Every sector of the 2 by 2 core grid must have masks, also those without a block
                // in any region, since the pointer is used unchecked.
                ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector = masks->get_sector_masks(IASMMDB::CORE, x, y);
                for (std::uint32_t nspace : {IASMMDB::CRAM, IASMMDB::ERAM, IASMMDB::HIPI}) {
                    for (std::uint32_t r = 0; r < sector->get_nmasks(nspace); ++r) {
                        ASMM_IMASK* mask = sector->get_mask(nspace, static_cast<int>(r));
                        // A null mask is normal: the sector may lack the namespace, as core lacks
                        // HIPI, or the kind may not record it, as ASD does with ERAM.
                        if (!mask) continue;
                        for (std::uint32_t flat = 0; flat < mask->get_width(); ++flat)
                            if (mask->get_bit(ASMMDB_TYPE_DPOS::make(nspace, flat)))
                                marks.push_back({pr, x, y, nspace, static_cast<int>(r), flat});
                    }
                }
            }
    }

    // Listeners are handed references to these sets. As members they outlive the listeners, which
    // are local to run or to a test.
    std::unique_ptr<ASM2_IPARTITIONS> m_pr;
    std::unique_ptr<ASM2_IPARTITIONS> m_asd;
};

constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;
constexpr std::uint32_t HIPI = IASMMDB::HIPI;

}  // namespace

TEST_F(BitListener, RecordsTheBitsOfEachRegionsBlocks)
{
    struct CASE {
        const char* name;
        bool pr, asd;
        // Scripts may break the usual begin, bits, end sequence on purpose. In the weak value case
        // BIT_UNSET alone leaves no mark, while BIT_0 does: a mask tells which bits were given a
        // value, not which value.
        std::vector<STEP> steps;
        // Written in the order in which run collects. For "stale masks" that is bit 1 in PR region
        // 1, then in ASD regions 1 and 2; bit 2 belongs to lab_2 and shows up nowhere.
        std::vector<MARK> expected;
    } cases[] = {
        {"ASD only: used CRAM bits in every region of the block; ERAM and HIPI ignored", false, true,
         {begin("CORE_0_0.lab_1"), bit(CRAM, 5), bit(ERAM, 1), bit(HIPI, 2), end()},
         {{false, 0, 0, CRAM, 1, 5}, {false, 0, 0, CRAM, 2, 5}}},
        {"value 0 records nothing; weak values count", true, false,
         {begin("CORE_0_0.lab_1"), bit(CRAM, 1, IASMMDB::BIT_UNSET), bit(CRAM, 2, IASMMDB::BIT_WEAK_0),
          bit(CRAM, 3, IASMMDB::BIT_WEAK_1), bit(CRAM, 4, IASMMDB::BIT_0), end()},
         {{true, 0, 0, CRAM, 1, 2}, {true, 0, 0, CRAM, 1, 3}, {true, 0, 0, CRAM, 1, 4}}},
        {"without the used flag: PR records, ASD does not", true, true,
         {begin("CORE_0_0.lab_0"), bit(CRAM, 9, IASMMDB::BIT_1, false), end()},
         {{true, 0, 0, CRAM, 0, 9}}},
        {"PR: CRAM, ERAM and HIPI of the block's region", true, false,
         {begin("CORE_0_0.lab_0"), bit(CRAM, 1), bit(ERAM, 2), bit(HIPI, 3), bit(IASMMDB::OPTION, 4), end()},
         {{true, 0, 0, CRAM, 0, 1}, {true, 0, 0, ERAM, 0, 2}, {true, 0, 0, HIPI, 0, 3}}},
        {"a block outside every region", true, true,
         {begin("CORE_0_0.lab_2"), bit(CRAM, 1), end()}, {}},
        {"on_bit after end_block", true, true,
         {begin("CORE_0_0.lab_0"), end(), bit(CRAM, 1)}, {}},
        {"a sector without HIPI", true, false,
         {begin("CORE_0_1.lab_0"), bit(HIPI, 1), bit(CRAM, 6), end()}, {{true, 0, 1, CRAM, 1, 6}}},
        {"a sector of another kind", true, true,
         {begin("HSSI_0_0_ftile.xcvr"), bit(HIPI, 1), bit(CRAM, 1), end()}, {}},
        // A begin without an end (a sector type without physical blocks)
        // must not leave the previous block's masks selected.
        {"stale masks", true, true,
         {begin("CORE_0_0.lab_1"), bit(CRAM, 1), begin("CORE_0_0.lab_2"), bit(CRAM, 2), end()},
         {{true, 0, 0, CRAM, 1, 1}, {false, 0, 0, CRAM, 1, 1}, {false, 0, 0, CRAM, 2, 1}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps, c.pr, c.asd), c.expected);
    }
}

TEST_F(BitListener, MasksOfEachSector)
{
    std::unique_ptr<ASM2_IBIT_LISTENER> listener(
        asm2_bit_listener_new(*m_device, m_instance->get_asmm_instance(), *m_pr, *m_asd));
    // Dereferenced without a check, which holds because both partition sets passed in have
    // regions.
    ASM2_IBIT_LISTENER::IMASKS& pr = *listener->get_pr_masks();
    EXPECT_EQ(&pr.get_device_type(), m_factory->get_device_type(m_factory->get_symbols()->get_symbol("vx100")));
    // core_hipi (0, 0) has all three, core (0, 1) no HIPI.
    ASM2_IBIT_LISTENER::ISECTOR_MASKS& hipi = *pr.get_sector_masks(IASMMDB::CORE, 0, 0);
    ASM2_IBIT_LISTENER::ISECTOR_MASKS& plain = *pr.get_sector_masks(IASMMDB::CORE, 0, 1);
    // One mask per PR region, root and top.u1.
    EXPECT_EQ(hipi.get_nmasks(HIPI), 2u);
    EXPECT_NE(hipi.get_mask(HIPI, 1), nullptr);
    // The absent HIPI shows as a null mask, whereas OPTION, which is not tracked, has a mask count
    // of 0.
    EXPECT_EQ(plain.get_mask(HIPI, 1), nullptr);
    EXPECT_EQ(plain.get_nmasks(IASMMDB::OPTION), 0u);
    // Regions do not share a mask, so a bit recorded for one cannot appear in another.
    EXPECT_NE(hipi.get_mask(CRAM, 0), hipi.get_mask(CRAM, 1));
    // No region has a block in sector (1, 1), yet it has a CRAM mask slot for each of the three
    // ASD regions.
    EXPECT_EQ(listener->get_asd_masks()->get_sector_masks(IASMMDB::CORE, 1, 1)->get_nmasks(CRAM), 3u);
    EXPECT_EQ(listener->get_asd_masks()->get_sector_masks(IASMMDB::CORE, 1, 1)->get_mask(ERAM, 0), nullptr);
}
