/*
 * Walks the top-level instances of the fitter's device tree one after another and sets the
 * configuration bits of each enabled block in core sector (0, 0). An instance's path becomes its
 * uid symbol and its type name the block type; the instance is then flattened, converted to
 * attributes, turned into bits and stored at the placements of the uid. Instances whose type or
 * uid can't be resolved are skipped with a line from a limited budget, whereas a block without
 * intent or with conflicting bits raises an internal error. Counts gather in m_statistics and are
 * handed over once the walk is done.
 */
#include "bitforge/asm2_bcm_assemble_deprecated.h"

#include "basekit/basekit.h"
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_convert_dbcm.h"
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_test_hooks.h"
#include "fitbundle/dbcm.h"
#include "knobfile/knobfile.h"
#include "support/module_support.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

constexpr std::uint32_t kProfileLevelMask = 2147483391u;
// Lines per process of each of the three reports.
constexpr int kReportLines = 10;

// The three budgets are process-wide and never reset (except by the test
// hook); lines are counted and written under one mutex.
std::mutex s_mutex;
int s_status_lines = 0;
int s_missing_block_lines = 0;
int s_unknown_uid_lines = 0;

// Writes a line when the budget allows it.
template <class WRITE>
void limited(int& budget, WRITE write)
{
    // The lock is held across write() too, so the count and its line stay together and lines of
    // concurrent runs don't mix. The callback must not call limited() again, because std::mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(s_mutex);
    // The budget counts upwards: the tenth call finds 9 and still writes, the eleventh finds 10
    // and returns.
    if (budget >= kReportLines) return;
    ++budget;
    write();
}

template <class T>
using OWNED = std::unique_ptr<T>;

}  // namespace

void asm2_bcm_assemble_deprecated_reset_once_state()
{
    // The same mutex as in limited(), so a reset waits for a line that is being written.
    std::lock_guard<std::mutex> lock(s_mutex);
    s_status_lines = 0;
    s_missing_block_lines = 0;
    s_unknown_uid_lines = 0;
}

// The converter is kept as a plain pointer that this class doesn't delete. It may be null here,
// since assemble() is where it is asserted; the symbol table is checked at once because assemble()
// uses it untested.
ASM2_BCM_ASSEMBLE_DEPRECATED::ASM2_BCM_ASSEMBLE_DEPRECATED(ASMM_IINSTANCE& instance, ASM2_ICONVERT_DBCM* converter)
    : m_instance(&instance), m_converter(converter), m_symbols(instance.get_type_factory().get_symbols())
{
    MODULE_ASSERT(m_symbols != NULL);
    m_statistics.name = "bcm";
}

void ASM2_BCM_ASSEMBLE_DEPRECATED::assemble(ASM2_IASSEMBLE_CONTROL& control, const DBCM_CHIP& chip,
                                            const DBCM_DEVICE& device, ASMM_IDEVICE& asmm_device,
                                            const ASM2_IPARTITIONS& /*partitions*/, ASMM_IBIT_LISTENER* listener)
{
    MODULE_ASSERT(m_converter != NULL);
    ASMM_IASSEMBLER& assembler = m_instance->get_assembler();
    // As in the normal mode: the run's listener (or none) hears the bits, and
    // a listener of an earlier run (deleted since) is never called. The walk
    // is serial anyway.
    assembler.set_bit_listener(listener);
    ASMM_IVALUE_FACTORY& value_factory = m_instance->get_value_factory();
    // Comes before the walk because the walk's is_enabled() test reads the same control object.
    asm2_bcm_force_block_types(control);

    const bool populate_missing = cfg_is_on("asm2_populate_missing_attributes", true);
    const ASMMDB_ITYPE_BLOCKS& block_types = m_instance->get_type_factory().get_block_types();
    const DBCM_TREE& tree = device.get_tree();
    ASMM_CONFLICTS conflicts;

    // INVALID as the parent asks for the top-level instances. The loop itself goes no deeper into
    // the tree.
    for (const int instance_id : tree.get_children(DBCM_TREE::INVALID)) {
        MODULE_ASSERT(instance_id != DBCM_TREE::INVALID);
        std::string path;
        // The elements are joined without a separator: "ab" and "cd" give "abcd". Any divider has
        // to be part of the elements, and the result must match the uid's spelling in the symbol
        // table exactly.
        for (const std::string& element : tree.get_path(instance_id, false)) path += element;
        const ASMMDB_SYMBOL uid = m_symbols->get_symbol(path.c_str());
        const DBCM_INSTANCE instance = chip.get_instance(instance_id);
        const std::string type_name = instance.is_null() ? std::string() : instance.get_type().cname();
        const ASMMDB_SYMBOL type = m_symbols->get_symbol(type_name.c_str());

        // Both lookups are tested together so that the line can show which one failed, as in
        // "<BLOCK OK>:<UID Unknown> type:path".
        if (type.is_null() || uid.is_null()) {
            limited(s_status_lines, [&] {
                asm2_debug_stream_level0().write_line(std::string(type.is_not_null() ? "<BLOCK OK>:" : "<BLOCK Unknown>:") +
                                                      (uid.is_not_null() ? "<UID OK>" : "<UID Unknown>") + " " +
                                                      type_name + ":" + path);
            });
            continue;
        }
        // Having a symbol is not enough: the type must also be listed among the block types.
        // Blocks skipped here or above are not counted in the statistics.
        if (block_types.get_index(type) == -1) {
            limited(s_missing_block_lines,
                    [&] { asm2_debug_stream_level0().write_line("Missing block: " + type_name); });
            continue;
        }
        // Disabled types are dropped without a line, and before the work of flattening and
        // converting.
        if (!control.is_enabled(type.get_id())) continue;

        // Declared outside the profiler's scope so that the bin times just the flattening while
        // the result lives on. It also precedes free_attributes, so the attributes are given back
        // before the flattened instance is destroyed.
        std::unique_ptr<DBCM_FLATTENED_INSTANCE> flattened;
        {
            GEN_PROFILER bin("ASM2", "DBCM flatten", kProfileLevelMask, "", "");
            flattened = chip.flatten(instance);
        }
        if (!flattened) MODULE_INTERNAL_ERROR_F("Block %s of type %s has no intent", path.c_str(), type_name.c_str());
        ASMM_IATTRIBUTES* attributes = nullptr;
        {
            GEN_PROFILER bin("ASM2", "DBCM convert to ASMM", kProfileLevelMask, "", "");
            attributes = m_converter->convert_flattened_instance(DBCM_SYMBOL(instance.get_type()), *flattened);
        }
        MODULE_ASSERT(attributes != NULL);
        // Handed back to the converter however the block ends (a stop of
        // the conversion or of the store included).
        struct FREE_ATTRIBUTES {
            ASM2_ICONVERT_DBCM* converter;
            ASMM_IATTRIBUTES* attributes;
            ~FREE_ATTRIBUTES() { converter->free_attributes(attributes); }
        } free_attributes{m_converter, attributes};

        // A block without attributes creates no bits but still counts as a block below.
        if (attributes->get_type().get_count() > 0) {
            OWNED<ASMM_IBITS> bits(value_factory.create_bits(type));
            OWNED<ASMM_IABITS> abits(value_factory.create_abits(type));  // not used
            MODULE_ASSERT(bits != nullptr);
            {
                GEN_PROFILER bin("ASM2", "attributes_to_bits", kProfileLevelMask, "", "");
                assembler.attributes_to_bits_external(*attributes, *bits);
            }
            m_statistics.attributes += static_cast<std::int32_t>(attributes->get_type().get_count());

            ASMM_ISECTOR& core = asmm_device.get_core_sector(0, 0, ASMMDB_SYMBOL());
            const ASMMDB_ITYPE_SECTOR* core_type = core.get_type_sector();
            MODULE_ASSERT(core_type != nullptr);
            const std::vector<std::int32_t>& placement = core_type->get_pblocks().get_indices(uid);
            // assemble_sector stores the bits at every physical block of the
            // uid: one call per block, however many entries the list holds.
            const bool unknown = std::find(placement.begin(), placement.end(), -1) != placement.end();
            // One -1 in the list marks the whole uid as unknown: with {12, -1} nothing is stored
            // at 12 either when populate_missing is on. With it off, the list doesn't stop the
            // block and assemble_sector is called.
            if (placement.empty()) {
                // Nothing to set.
            } else if (unknown && populate_missing) {
                limited(s_unknown_uid_lines, [&] {
                    std::cout << "== WARNING: UNKNOWN UID = " + path + " (Skipping)\n" << std::flush;
                });
            } else {
                GEN_PROFILER bin("ASM2", "add_bits_to_device", kProfileLevelMask, "", "");
                // The list is shared by all turns of the loop, and any entry found after the call
                // is fatal, so it has to start empty for each block.
                conflicts.clear();
                assembler.assemble_sector(uid, *bits, conflicts, asmm_device, core);
                if (!conflicts.empty())
                    MODULE_INTERNAL_ERROR(
                        assembler.get_conflict_report(*attributes, *bits, conflicts, asmm_device).c_str());
                // Adds the size of the block's bit set once, however many placements the uid has.
                m_statistics.bits += static_cast<std::int32_t>(bits->get_type().get_count());
            }
        }
        ++m_statistics.blocks;
    }
    asm2_get_istatistics()->add(m_statistics);
}
