/*
 * Assembles the sample PR design with a bit listener attached and turns the masks that listener
 * collected into PR regions. A test calls build_regions() once in its body; the regions and the
 * device behind bits() are then ready to inspect. The steps depend on each other: the chip
 * supplies the partitions, the listener has to exist before the assembler runs, and the masks are
 * read after assembly has filled them.
 */
#pragma once
// The PR sample (varlo_pr.design) assembled with the region listener, and
// its PR regions over the listener's masks.
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/assembly_fixture.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitmodel/asmm_instance.h"
#include "partselect/partselect.h"

#include <gtest/gtest.h>

#include <memory>

class PrSampleRegions : public SampleAssembly {
protected:
    void build_regions()
    {
        load_chip("varlo_pr.design");
        ASSERT_TRUE(DMGR_UTILITY::set_current_part("VX100F25A1"));
        m_device->setup_druvel();
        m_listener.reset(asm2_bit_listener_new(*m_device, m_instance->get_asmm_instance(),
                                               m_chip->get_pr_partitions(), m_chip->get_asd_partitions()));
        std::unique_ptr<ASM2_ASSEMBLE_CONTROL> control(
            asm2_assemble_control_new(m_instance->get_asmm_instance(), "vx100"));
        std::unique_ptr<ASM2_IBCM_ASSEMBLE> bcm(asm2_bcm_assemble_new(m_instance->get_asmm_instance(), nullptr, 1));
        asm2_get_istatistics()->begin("pr_sample_regions");
        bcm->assemble(*control, m_chip->get_dbcm_chip(), m_chip->get_dbcm_device(), bits(),
                      m_chip->get_pr_partitions(), m_listener.get());
        m_regions.reset(asm2_pr_regions_new(bits(), *m_listener->get_pr_masks(), m_chip->get_pr_partitions()));
    }

    ASMM_IDEVICE& bits() { return m_instance->get_asmm_device(*m_device); }

    // Declared before m_regions so that it is destroyed after the regions built from its masks.
    std::unique_ptr<ASM2_IBIT_LISTENER> m_listener;
    std::unique_ptr<ASM2_PR_REGIONS> m_regions;
};
