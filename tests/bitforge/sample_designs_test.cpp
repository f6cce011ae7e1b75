// The sample designs agree with the sample device: every block of every
// listed sector has a table entry and a physical block in its sector, and
// the bit model assembles it. The main samples assemble without a
// conflict; the conflict sample's two instances contradict on one bit.
#include "bitforge/asm2_dbcm.h"
#include "bitmodel/assembly_db.h"
#include "dbcm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Outcome of one walk: instance names in the order they were handled, split by whether the block
// had type information, and the conflicts gathered over all blocks.
struct RUN {
    std::vector<std::string> assembled;
    std::vector<std::string> unassembled;
    ASMM_CONFLICTS conflicts;
};

// Walks the work items as the BCM assembly does, serially, on the device
// of that name in the factory.
RUN assemble(const DBCM_DESIGN& design, ASMMDB_ITYPE_FACTORY& factory = vx100(), const char* device = "vx100")
{
    RUN run;
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(factory));
    ASMM_IVALUE_FACTORY& values = instance->get_value_factory();
    const ASMMDB_SYMBOL device_name = db_sym(factory, device);
    std::unique_ptr<ASMM_IDEVICE> bit_device(values.create_device(device_name));
    const ASMMDB_ITYPE_DEVICE& device_type = *factory.get_device_type(device_name);
    // Holds one storage object per work item until the function returns. Being declared after
    // bit_device, these are destroyed before the device whose sectors they were built on.
    std::vector<std::unique_ptr<SECTOR_STORAGE>> storage;

    ASM2_DBCM dbcm(&design.chip, &factory);
    ASM2_DBCM_ATTRIBUTES a;
    for (const ASM2_DBCM::SECTOR_ID_AND_UID& item : dbcm.get_sectors(device_type)) {
        ASMMDB_TYPE_PLACEMENT place;
        // The function returns a value, and the ASSERT macros work only in void functions, so
        // failures here are recorded and the walk goes on.
        EXPECT_TRUE(device_type.get_placement(ASMMDB_SYMBOL(item.uid), place)) << item.sector_id;
        ASMM_ISECTOR& sector = bit_device->get_sector(static_cast<std::uint32_t>(place.sector_type), place.x0, place.x1,
                                                  place.druvel);
        storage.push_back(std::make_unique<SECTOR_STORAGE>(sector));
        // One work item can stand for several design sectors. Their instances all go into the same
        // bit sector, which is how two instances can meet on one bit.
        item.for_each_sector([&](std::int32_t s) {
            for (VSYM name : design.chip.get_sector(s).get_instances()) {
                dbcm.fill_attributes(a, name);
                // Without type information there is no type to create bits from, so the name is
                // noted and the block skipped.
                if (!a.get_block_type_info()) {
                    run.unassembled.emplace_back(name.cname());
                    continue;
                }
                // An index of -1 marks a place where the sector has no physical block for this
                // uid.
                const std::vector<std::int32_t>& placed = sector.get_type_sector()->get_pblocks().get_indices(a.get_uid());
                EXPECT_TRUE(std::find(placed.begin(), placed.end(), -1) == placed.end()) << name.cname();
                // Attributes the design leaves out are taken from the defaults, so such a block
                // can be turned into bits as well.
                if (!a.get_flat_instance().get_missing_attributes().empty())
                    a.get_flat_instance().set_use_default_values(true);
                // The attributes first become the block's own bits, which are then placed in the
                // sector. Both steps add to the same conflict list.
                std::unique_ptr<ASMM_IBITS> bits(values.create_bits(a.get_type().get_type()));
                instance->get_assembler().attributes_to_bits(a, *bits, run.conflicts, false);
                instance->get_assembler().assemble_sector(a.get_uid(), *bits, run.conflicts, *bit_device, sector);
                run.assembled.emplace_back(name.cname());
            }
        });
    }
    return run;
}

TEST(SampleDesigns, AssembleWithoutConflicts)
{
    for (const char* name : {"varlo_sample.design", "varlo_missing_attribute.design", "varlo_regions.design",
                             "varlo_pr.design", "varlo_pr_rev2.design"}) {
        auto design = load_design(name);
        RUN run = assemble(*design);
        // Equal counts show that the walk reached as many blocks as the chip has instances; a
        // sector left out of the work items would make the number too small.
        EXPECT_EQ(static_cast<int>(run.assembled.size()), design->chip.get_ninstances()) << name;
        EXPECT_TRUE(run.unassembled.empty()) << name;
        EXPECT_TRUE(run.conflicts.empty()) << name << ": " << run.conflicts.size() << " conflicts";
    }
    struct OTHER {
        const char* design;
        const char* ddb;
        const char* device;
    } others[] = {{"teskar_asd.design", "10nm/tk6/tk6_asmm.ddb", "tk6"},
                  {"pellix_sample.design", "corvex16nm/px2/px2_asmm.ddb", "px2"}};
    // These designs belong to other devices, so each brings its own database and device name in
    // place of the vx100 defaults.
    for (const OTHER& o : others) {
        auto design = load_design(o.design);
        RUN run = assemble(*design, sample_factory(o.ddb), o.device);
        EXPECT_EQ(static_cast<int>(run.assembled.size()), design->chip.get_ninstances()) << o.design;
        EXPECT_TRUE(run.unassembled.empty()) << o.design;
        EXPECT_TRUE(run.conflicts.empty()) << o.design << ": " << run.conflicts.size() << " conflicts";
    }
}

TEST(SampleDesigns, ConflictSampleContradictsOnOneBit)
{
    auto design = load_design("varlo_conflict.design");
    RUN run = assemble(*design);
    // The order matters for the values below: CORE_0_0.lab_0 is assembled first and leaves 0 on
    // the bit, then lab_0 brings 1.
    EXPECT_EQ(run.assembled, (std::vector<std::string>{"CORE_0_0.lab_0", "lab_0"}));
    ASSERT_EQ(run.conflicts.size(), 1u);
    const ASMMDB_ITYPE_BLOCK& lab = *vx100().get_block_types().find(db_sym(vx100(), "lab"));
    // The bit is looked up by name in the lab block type, so the check does not depend on its
    // position in the table.
    EXPECT_EQ(run.conflicts[0].m_abit, lab.get_abits().get_index(db_sym(vx100(), "lab_byp")));
    EXPECT_EQ(run.conflicts[0].m_existing_value, IASMMDB::BIT_0);
    EXPECT_EQ(run.conflicts[0].m_new_value, IASMMDB::BIT_1);
}

}  // namespace
