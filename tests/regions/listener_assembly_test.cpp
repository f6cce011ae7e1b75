// The bit listener behind the real bit model: the BCM block assembly run
// directly on the PR sample with the listener set. The PR regions' CRAM
// masks divide each core sector's defined CRAM bits between them, and a
// recording listener in front of it sees each sector bracketed and each
// block's bits between its begin and end, inverted bits with their stored
// value. The PR regions are built over the listener masks.
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "partselect/partselect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records the calls it forwards to the region listener.
class RECORDING_LISTENER final : public ASMM_IBIT_LISTENER {
public:
    explicit RECORDING_LISTENER(ASMM_IBIT_LISTENER& next) : m_next(next) {}
    struct CALL {
        char kind;  // 'S' begin sector, 's' end sector, 'B' begin block, 'b' end block, '.' bit
        std::uint32_t uid = 0;
        std::uint32_t bit_name = 0;
        IASMMDB::BIT_VALUE value = IASMMDB::BIT_UNSET;
    };
    std::vector<CALL> calls;
    std::uint32_t block = 0;

    void on_bit(ASMMDB_SYMBOL sector, ASMMDB_SYMBOL bit_name, IASMMDB::BIT_VALUE value, ASMMDB_TYPE_DPOS position,
                std::int32_t extra, bool used) override
    {
        calls.push_back({'.', block, bit_name.get_id(), value});
        m_next.on_bit(sector, bit_name, value, position, extra, used);
    }
    void begin_block(ASMMDB_SYMBOL sector, ASMMDB_SYMBOL uid, std::int32_t extra, bool flag) override
    {
        block = uid.get_id();
        calls.push_back({'B', block, 0, IASMMDB::BIT_UNSET});
        m_next.begin_block(sector, uid, extra, flag);
    }
    void end_block(ASMMDB_SYMBOL uid) override
    {
        calls.push_back({'b', uid.get_id(), 0, IASMMDB::BIT_UNSET});
        m_next.end_block(uid);
    }
    void begin_sector(ASMMDB_SYMBOL uid) override
    {
        calls.push_back({'S', uid.get_id(), 0, IASMMDB::BIT_UNSET});
        m_next.begin_sector(uid);
    }
    void end_sector(ASMMDB_SYMBOL uid) override
    {
        calls.push_back({'s', uid.get_id(), 0, IASMMDB::BIT_UNSET});
        m_next.end_sector(uid);
    }

private:
    ASMM_IBIT_LISTENER& m_next;
};

class ListenerAssembly : public SampleAssembly {
protected:
    // The PR sample bound to the device, and the region listener over it.
    std::unique_ptr<ASM2_IBIT_LISTENER> region_listener()
    {
        load_chip("varlo_pr.design");
        EXPECT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
        m_device->setup_druvel();
        return std::unique_ptr<ASM2_IBIT_LISTENER>(asm2_bit_listener_new(
            *m_device, m_instance->get_asmm_instance(), m_chip->get_pr_partitions(), m_chip->get_asd_partitions()));
    }

    // One BCM run with the listener set.
    void run(ASMM_IBIT_LISTENER& listener)
    {
        std::unique_ptr<ASM2_ASSEMBLE_CONTROL> control(
            asm2_assemble_control_new(m_instance->get_asmm_instance(), "vx100"));
        std::unique_ptr<ASM2_IBCM_ASSEMBLE> bcm(asm2_bcm_assemble_new(m_instance->get_asmm_instance(), nullptr, 1));
        asm2_get_istatistics()->begin("listener_test");
        bcm->assemble(*control, m_chip->get_dbcm_chip(), m_chip->get_dbcm_device(),
                      m_instance->get_asmm_device(*m_device), m_chip->get_pr_partitions(), &listener);
    }
};

}  // namespace

TEST_F(ListenerAssembly, PrCramMasksDivideEachCoreSectorsDefinedBits)
{
    std::unique_ptr<ASM2_IBIT_LISTENER> listener = region_listener();
    run(*listener);
    ASM2_IBIT_LISTENER::IMASKS& masks = *listener->get_pr_masks();
    EXPECT_EQ(listener->get_asd_masks(), nullptr);
    ASMM_IDEVICE& bits = m_instance->get_asmm_device(*m_device);
    std::size_t total = 0;
    for (std::uint32_t x = 0; x < 2; ++x)
        for (std::uint32_t y = 0; y < 2; ++y) {
            SCOPED_TRACE("CORE " + std::to_string(x) + "," + std::to_string(y));
            ASM2_IBIT_LISTENER::ISECTOR_MASKS& sector = *masks.get_sector_masks(IASMMDB::CORE, x, y);
            ASSERT_EQ(sector.get_nmasks(IASMMDB::CRAM), 4u);
            ASMM_ISECTOR& bit_sector = bits.get_sector(IASMMDB::CORE, x, y, ASMMDB_SYMBOL());
            const std::uint32_t width = sector.get_mask(IASMMDB::CRAM, 0)->get_width();
            for (std::uint32_t flat = 0; flat < width; ++flat) {
                const ASMMDB_TYPE_DPOS position = ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, flat);
                int owners = 0;
                for (int r = 0; r < 4; ++r) owners += sector.get_mask(IASMMDB::CRAM, r)->get_bit(position) ? 1 : 0;
                bool value = false;
                const bool defined = bit_sector.get_bit(position, value);
                EXPECT_LE(owners, 1) << flat;
                EXPECT_EQ(owners == 1, defined) << flat;
                total += static_cast<std::size_t>(owners);
            }
        }
    EXPECT_GT(total, 0u);
}

TEST_F(ListenerAssembly, RecordingListenerSeesBracketedSectorsAndBlocks)
{
    std::unique_ptr<ASM2_IBIT_LISTENER> listener = region_listener();
    RECORDING_LISTENER recording(*listener);
    run(recording);
    ASSERT_FALSE(recording.calls.empty());
    // S (B .* b)* s, repeated.
    bool in_sector = false, in_block = false;
    std::size_t sectors = 0, blocks = 0;
    for (const RECORDING_LISTENER::CALL& c : recording.calls) {
        switch (c.kind) {
        case 'S': EXPECT_FALSE(in_sector || in_block); in_sector = true; ++sectors; break;
        case 's': EXPECT_TRUE(in_sector && !in_block); in_sector = false; break;
        case 'B': EXPECT_TRUE(in_sector && !in_block); in_block = true; ++blocks; break;
        case 'b': EXPECT_TRUE(in_block); in_block = false; break;
        default: EXPECT_TRUE(in_block); break;
        }
    }
    EXPECT_FALSE(in_sector || in_block);
    EXPECT_GT(sectors, 0u);
    EXPECT_GT(blocks, 0u);
    // CORE_0_0.lab_0 has clk_inv "true": pattern 4 on the inverted
    // clk_inv_n, stored (and reported) as a definite 0.
    const std::uint32_t lab = m_factory->get_symbols()->get_symbol("CORE_0_0.lab_0").get_id();
    const std::uint32_t clk = m_factory->get_symbols()->get_symbol("clk_inv_n").get_id();
    int seen = 0;
    for (const RECORDING_LISTENER::CALL& c : recording.calls)
        if (c.kind == '.' && c.uid == lab && c.bit_name == clk) {
            EXPECT_EQ(c.value, IASMMDB::BIT_0);
            ++seen;
        }
    EXPECT_EQ(seen, 1);
}

// The PR regions over the sample's listener masks: one region per
// partition, each sector holding the listener's masks of its region, and
// the Varlo mask kinds without "lutram_prev".
TEST_F(ListenerAssembly, PrRegionsTakeTheSampleListenerMasks)
{
    std::unique_ptr<ASM2_IBIT_LISTENER> listener = region_listener();
    run(*listener);
    ASM2_IBIT_LISTENER::IMASKS& masks = *listener->get_pr_masks();
    ASMM_IDEVICE& bits = m_instance->get_asmm_device(*m_device);
    std::unique_ptr<ASM2_PR_REGIONS> regions(asm2_pr_regions_new(bits, masks, m_chip->get_pr_partitions()));
    ASSERT_EQ(regions->get_nregions(), 4);
    const std::vector<std::string> names{"root", "top.u1", "top.u1.u2", "top.u2"};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(names[static_cast<std::size_t>(r)]);
        ASM2_IPR_REGION& region = *regions->get_pr_region(r);
        EXPECT_EQ(region.get_name(), names[static_cast<std::size_t>(r)]);
        EXPECT_EQ(region.get_mask_kinds().size(), r == 0 ? 0u : 10u);
        EXPECT_EQ(region.get_mask_kinds().count(ASM2_PR_MASK_LUTRAM_PREV), 0u);
        for (std::uint32_t x = 0; x < 2; ++x)
            for (std::uint32_t y = 0; y < 2; ++y) {
                ASM2_IPR_REGION_SECTOR& sector = *region.get_pr_sector(x, y);
                ASM2_IBIT_LISTENER::ISECTOR_MASKS& listener_masks = *masks.get_sector_masks(IASMMDB::CORE, x, y);
                for (std::uint32_t nspace : {IASMMDB::CRAM, IASMMDB::ERAM, IASMMDB::HIPI})
                    EXPECT_EQ(sector.get_mask(nspace), listener_masks.get_mask(nspace, r));
                if (r != 0) {
                    EXPECT_EQ(sector.get_pr_mask(ASM2_PR_MASK_LUTRAM_PREV), nullptr);
                    EXPECT_NE(sector.get_pr_mask(ASM2_PR_MASK_BYPASS), nullptr);
                }
            }
    }
    // top.u1 holds bits of CORE (0, 1).
    ASMM_IMASK& u1 = *regions->get_pr_region(1)->get_pr_sector(0, 1)->get_mask(IASMMDB::CRAM);
    bool any = false;
    for (std::uint32_t flat = 0; flat < u1.get_width() && !any; ++flat)
        any = regions->get_pr_region(1)->get_pr_sector(0, 1)->is_bit_set(ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, flat));
    EXPECT_TRUE(any);
}
