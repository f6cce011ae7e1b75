#include "bitforge/asm2_bcm_assemble.h"

#include "bitforge/asm2_bcm_assemble_deprecated.h"

#include "basekit/basekit.h"
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_tbb_loop.h"
#include "bitforge/asm2_test_hooks.h"
#include "support/module_support.h"
#include "coreshare/coreshare.h"
#include "fitbundle/dbcm.h"
#include "knobfile/knobfile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>

namespace {

constexpr std::uint32_t kProfileLevelMask = 2147483391u;
// At most this many " Missing attribute: " lines per process.
constexpr int kMissingAttributeLines = 30;

// Standard output and the once-per-process state of the missing-attribute
// report are shared by the sector tasks.
std::mutex s_report_mutex;
bool s_banner_written = false;
int s_missing_lines = 0;

// The "asm_max_threads" knob as read by the first thread count of the
// process; kKnobUnread until then (and after the test hook).
constexpr int kKnobUnread = INT_MIN;
std::atomic<int> s_max_threads_knob{kKnobUnread};

template <class T>
std::string to_text(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// Deletes bit-model values the factory made.
template <class T>
using OWNED = std::unique_ptr<T>;

using CLOCK = std::chrono::steady_clock;
// The profiler bins time one block in this many (the first of a task
// always), not every block: two clock reads per timed block.
constexpr std::int64_t kTimedEvery = 16;

}  // namespace

// ---------------------------------------------------------------- the control's table

ASM2_BCM_ASSEMBLE::ASM2_DBCM_CONTROL::ASM2_DBCM_CONTROL(const DBCM_CHIP* chip,
                                                       const ASMMDB_ITYPE_FACTORY* type_factory,
                                                       const ASM2_IASSEMBLE_CONTROL& control)
    : ASM2_DBCM(chip, type_factory), m_control(control)
{
}

bool ASM2_BCM_ASSEMBLE::ASM2_DBCM_CONTROL::is_block_type_enabled(ASMMDB_SYMBOL block_type) const
{
    return m_control.is_enabled(block_type.get_id());
}

// ---------------------------------------------------------------- creation

ASM2_BCM_ASSEMBLE::ASM2_BCM_ASSEMBLE(ASMM_IINSTANCE& instance, bool compare)
    : m_instance(&instance), m_symbols(instance.get_type_factory().get_symbols()), m_compare(compare)
{
    MODULE_ASSERT(m_symbols != NULL);
    m_statistics.name = "bcm";
}

ASM2_IBCM_ASSEMBLE* asm2_bcm_assemble_new(ASMM_IINSTANCE& instance, ASM2_ICONVERT_DBCM* converter, int mode)
{
    switch (mode) {
    case 0:
        return new ASM2_BCM_ASSEMBLE_DEPRECATED(instance, converter);
    case 1:
        return new ASM2_BCM_ASSEMBLE(instance, false);
    case 2:
        return new ASM2_BCM_ASSEMBLE(instance, true);
    default:
        MODULE_INTERNAL_ERROR("Should not reach here");
    }
}

// ---------------------------------------------------------------- threads

int asm2_bcm_thread_count(bool parallel_allowed)
{
    // Read once per process, on the first call.
    int knob = s_max_threads_knob.load();
    if (knob == kKnobUnread) {
        knob = cfg_get_int_value("asm_max_threads", 0);
        int unread = kKnobUnread;
        if (!s_max_threads_knob.compare_exchange_strong(unread, knob)) knob = unread;
    }
    if (!parallel_allowed) return 1;
    // The host's budget is the ceiling: the knob can only lower it.
    int n = PUT_PROCESSOR_MANAGER::get_max_threads(INT_MAX);
    if (n >= 1 && knob != 0) n = std::min(n, knob);
    return n;
}

void asm2_bcm_assemble_reset_once_state()
{
    std::lock_guard<std::mutex> lock(s_report_mutex);
    s_banner_written = false;
    s_missing_lines = 0;
    s_max_threads_knob = kKnobUnread;
    asm2_bcm_assemble_deprecated_reset_once_state();
}

void asm2_run_parallel(std::size_t count, int threads, const std::function<void(std::size_t)>& task)
{
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    // More threads than items would only idle (and a large knob value must
    // not ask oneTBB for an arena of that size).
    if (static_cast<std::size_t>(threads) > count) threads = static_cast<int>(count);
    PUT_SCOPED_PARALLEL_CLAIM claim(threads, 0, 0);
    asm2_tbb_for_each(count, threads, task);
}

// ---------------------------------------------------------------- one run

// Shared read-only by the sector tasks, apart from the three counters.
struct ASM2_BCM_ASSEMBLE::CONTEXT {
    const DBCM_CHIP* chip;
    ASMM_IDEVICE* asmm_device;
    ASMM_IBIT_LISTENER* listener;
    const ASM2_DBCM_CONTROL* dbcm;
    ASMM_IVALUE_FACTORY* value_factory;
    ASMM_IASSEMBLER* assembler;
    // The bit-model sector of each item, looked up before the tasks start
    // (a lookup may add a sector to the device).
    std::vector<ASMM_ISECTOR*> sectors;
    // Knobs, read once per run.
    bool assemble_hssi;
    bool populate_missing;
    bool conflict_debug;
    // Symbols of the special block and device types (0 when the database
    // lacks the name).
    ASMMDB_SYMBOL cs_c;
    ASMMDB_SYMBOL w8120a;
    ASMMDB_SYMBOL w8120b;
    bool hssi_device;
    mutable std::atomic<std::int64_t> attributes{0};
    mutable std::atomic<std::int64_t> bits{0};
    mutable std::atomic<std::int64_t> blocks{0};
};

void asm2_bcm_force_block_types(ASM2_IASSEMBLE_CONTROL& control)
{
    const std::string forced = cfg_get_value("asm2_force_assemble_block_types", "");
    if (!forced.empty()) {
        std::istringstream words(forced);
        std::vector<std::string> names;
        for (std::string name; words >> name;) names.push_back(name);
        control.add_types(names);
        for (const std::string& name : names) asm2_debug_stream_level0().write_line("Forcing block: " + name);
    }
    const auto* printable = dynamic_cast<const ASM2_ASSEMBLE_CONTROL*>(&control);
    asm2_debug_stream_level0().write_line("Suppressing blocks: " + (printable ? to_text(*printable) : std::string()));
}

void ASM2_BCM_ASSEMBLE::assemble(ASM2_IASSEMBLE_CONTROL& control, const DBCM_CHIP& chip,
                                 const DBCM_DEVICE& /*device*/, ASMM_IDEVICE& asmm_device,
                                 const ASM2_IPARTITIONS& /*partitions*/, ASMM_IBIT_LISTENER* listener)
{
    ASMM_IVALUE_FACTORY& value_factory = m_instance->get_value_factory();
    ASMM_IASSEMBLER& assembler = m_instance->get_assembler();
    // Always set, so a listener of an earlier run (deleted since) is never
    // called.
    assembler.set_bit_listener(listener);

    asm2_bcm_force_block_types(control);

    const ASMMDB_ITYPE_DEVICE& device_type = asmm_device.get_type();
    ASM2_DBCM_CONTROL dbcm(&chip, &m_instance->get_type_factory(), control);
    const std::vector<ASM2_DBCM::SECTOR_ID_AND_UID> items = dbcm.get_sectors(device_type);

    CONTEXT context;
    context.chip = &chip;
    context.asmm_device = &asmm_device;
    context.listener = listener;
    context.dbcm = &dbcm;
    context.value_factory = &value_factory;
    context.assembler = &assembler;
    context.assemble_hssi = cfg_is_on("asm2_assemble_hssi", false);
    context.populate_missing = cfg_is_on("asm2_populate_missing_attributes", true);
    context.conflict_debug = cfg_is_on("asm_conflict_debug", false);
    context.cs_c = m_symbols->get_symbol("cs_c");
    context.w8120a = m_symbols->get_symbol("w8120a");
    context.w8120b = m_symbols->get_symbol("w8120b");
    const ASMMDB_SYMBOL vl5u = m_symbols->get_symbol("vl5u");
    context.hssi_device = vl5u.is_not_null() && asmm_device.get_type().get_name() == vl5u;

    context.sectors.reserve(items.size());
    for (const ASM2_DBCM::SECTOR_ID_AND_UID& item : items) {
        const ASMMDB_ITYPE_SECTOR_ID* id = device_type.get_sector_id(ASMMDB_SYMBOL(item.uid));
        if (!id)
            MODULE_INTERNAL_ERROR_F("The device has no sector of uid %s",
                                    m_symbols->get_name(ASMMDB_SYMBOL(item.uid)));
        context.sectors.push_back(
            &asmm_device.get_sector(id->get_type(), id->get_x0(), id->get_x1(), ASMMDB_SYMBOL(id->get_druvel())));
    }
    // The tasks run unsynchronised: no two may write one bit-model sector.
    std::vector<const ASMM_ISECTOR*> written(context.sectors.begin(), context.sectors.end());
    std::sort(written.begin(), written.end());
    const auto shared = std::adjacent_find(written.begin(), written.end());
    if (shared != written.end())
        MODULE_INTERNAL_ERROR_F("Two BCM work items write the bit-model sector %s",
                                m_symbols->get_name((*shared)->get_uid()));

    context.attributes = m_statistics.attributes;
    context.bits = m_statistics.bits;
    context.blocks = m_statistics.blocks;
    // The compare mode's external converter makes one conversion at a time.
    asm2_run_parallel(items.size(), asm2_bcm_thread_count(listener == nullptr && !m_compare),
                      [&](std::size_t i) { assemble_sector(context, items[i], *context.sectors[i]); });
    // The record's counts are 32-bit: a larger total stays at the largest
    // value instead of wrapping to a wrong one.
    auto count = [](std::int64_t n) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
    };
    m_statistics.attributes = count(context.attributes.load());
    m_statistics.bits = count(context.bits.load());
    m_statistics.blocks = count(context.blocks.load());

    asm2_get_istatistics()->add(m_statistics);
}

void ASM2_BCM_ASSEMBLE::assemble_sector(const CONTEXT& context, const ASM2_DBCM::SECTOR_ID_AND_UID& item,
                                        ASMM_ISECTOR& sector) const
{
    const ASMMDB_SYMBOL sector_uid(static_cast<std::uint32_t>(item.uid));
    if (context.listener) context.listener->begin_sector(sector_uid);

    ASMM_IDEVICE& asmm_device = *context.asmm_device;
    ASMM_IASSEMBLER& assembler = *context.assembler;
    ASM2_DBCM_ATTRIBUTES attributes;
    ASMM_CONFLICTS conflicts;
    std::int64_t attribute_count = 0;
    std::int64_t bit_count = 0;
    std::int64_t block_count = 0;
    CLOCK::duration a2b_time{};
    CLOCK::duration add_time{};
    std::int64_t converted_count = 0;  // blocks converted, and of them timed
    std::int64_t timed_converted = 0;
    std::int64_t added_count = 0;  // blocks added to the sector, and of them timed
    std::int64_t timed_added = 0;
    // The task's bit values, one per block type, made on first use and
    // reset for every further block of the type (no allocation per block).
    std::vector<std::pair<ASMMDB_SYMBOL, OWNED<ASMM_IBITS>>> bits_by_type;
    std::size_t last_bits = 0;
    auto scratch_bits = [&](ASMMDB_SYMBOL type) -> ASMM_IBITS* {
        if (last_bits < bits_by_type.size() && bits_by_type[last_bits].first == type) {
            bits_by_type[last_bits].second->reset();
            return bits_by_type[last_bits].second.get();
        }
        for (std::size_t i = 0; i < bits_by_type.size(); ++i) {
            if (bits_by_type[i].first != type) continue;
            last_bits = i;
            bits_by_type[i].second->reset();
            return bits_by_type[i].second.get();
        }
        OWNED<ASMM_IBITS> made(context.value_factory->create_bits(type));
        MODULE_ASSERT(made != nullptr);
        last_bits = bits_by_type.size();
        bits_by_type.emplace_back(type, std::move(made));
        return bits_by_type.back().second.get();
    };

    const ASMMDB_ITYPE_SECTOR* sector_type = sector.get_type_sector();
    MODULE_ASSERT(sector_type != nullptr);
    for (const ASM2_DBCM::BLOCK_REF& block : context.dbcm->resolve_blocks(item, *sector_type)) {
        context.dbcm->fill_attributes(attributes, block);
        const ASMMDB_SYMBOL uid = block.uid;
        if (!block.info) {
            asm2_debug_stream_level4().write_line("Unassemblable uid : " + to_text(uid));
            continue;
        }
        const ASMMDB_ITYPE_ATTRIBUTES& attribute_type = attributes.get_type();
        const ASMMDB_SYMBOL type = attribute_type.get_type();
        if (!context.assemble_hssi && context.hssi_device && type.is_not_null() &&
            (type == context.w8120a || type == context.w8120b))
            continue;
        if (!check_attributes(context, attributes, type)) continue;

        ASMM_IBITS* bits = scratch_bits(type);
        conflicts.clear();
        // One block in kTimedEvery is timed; the bins get the timed blocks'
        // times scaled to all blocks of the task.
        const bool timed = converted_count++ % kTimedEvery == 0;
        CLOCK::time_point converted;
        if (timed) {
            const CLOCK::time_point start = CLOCK::now();
            assembler.attributes_to_bits(attributes, *bits, conflicts, type == context.cs_c);
            converted = CLOCK::now();
            a2b_time += converted - start;
            ++timed_converted;
        } else {
            assembler.attributes_to_bits(attributes, *bits, conflicts, type == context.cs_c);
        }
        if (!conflicts.empty()) report_conflicts(context, attributes, *bits, conflicts);
        attribute_count += attribute_type.get_count();
        if (m_compare) compare_external(attributes, *bits, uid, type);

        if (!block.placed) {
            asm2_debug_stream_level0().write_line("Unknown UID  = " + to_text(uid));
        } else {
            // Timed from the end of the conversion (one clock read less
            // per timed block): the placement check in between is small.
            assembler.assemble_sector(uid, *bits, conflicts, asmm_device, sector);
            ++added_count;
            if (timed) {
                add_time += CLOCK::now() - converted;
                ++timed_added;
            }
            if (!conflicts.empty()) report_conflicts(context, attributes, *bits, conflicts);
            bit_count += bits->get_type().get_count();
        }
        ++block_count;
    }

    if (context.listener) context.listener->end_sector(sector_uid);

    // The two steps of every block: one record per task, the sampled
    // times scaled to the task's blocks.
    auto scaled = [](CLOCK::duration t, std::int64_t timed, std::int64_t all) {
        return timed == 0 ? 0.0 : std::chrono::duration<double>(t).count() * double(all) / double(timed);
    };
    GEN_PROFILE_BINS::add_elapsed("ASM2", "attributes_to_bits", kProfileLevelMask, "assemble_bcm_bits",
                                  scaled(a2b_time, timed_converted, converted_count));
    GEN_PROFILE_BINS::add_elapsed("ASM2", "add_bits_to_device", kProfileLevelMask, "assemble_bcm_bits",
                                  scaled(add_time, timed_added, added_count));

    context.attributes.fetch_add(attribute_count);
    context.bits.fetch_add(bit_count);
    context.blocks.fetch_add(block_count);
}

void ASM2_BCM_ASSEMBLE::compare_external(ASM2_DBCM_ATTRIBUTES& attributes, const ASMM_IBITS& bits,
                                         ASMMDB_SYMBOL uid, ASMMDB_SYMBOL type) const
{
    OWNED<ASMM_IBITS> external(m_instance->get_value_factory().create_bits(type));
    MODULE_ASSERT(external != nullptr);
    m_instance->get_assembler().attributes_to_bits_external(attributes, *external);
    const ASMMDB_ITYPE_BITS& bit_type = bits.get_type();
    for (std::uint32_t i = 0; i < bit_type.get_count(); ++i) {
        const IASMMDB::BIT_VALUE bv = bits.get_bit_value(i);
        const IASMMDB::BIT_VALUE bv_deprecated = external->get_bit_value(i);
        if (bv == bv_deprecated) continue;
        {
            std::ostringstream line;
            line << uid << "(" << type << "):" << bit_type.get_bit(i).get_name() << ": bv = " << bv
                 << " bv_deprecated = " << bv_deprecated << "\n";
            std::lock_guard<std::mutex> lock(s_report_mutex);
            std::cout << line.str() << std::flush;
        }
        MODULE_INTERNAL_ERROR("COMPARE ERROR");
    }
}

bool ASM2_BCM_ASSEMBLE::check_attributes(const CONTEXT& context, ASM2_DBCM_ATTRIBUTES& attributes,
                                         ASMMDB_SYMBOL type) const
{
    if (type == context.cs_c && type.is_not_null()) return true;
    const DBCM_FLAT_INTENT& intent = attributes.get_block_type_info()->m_intent;
    if (intent.get_nattributes() == 0) {
        asm2_debug_stream_level0().write_line("Missing all attributes for block: " + to_text(type));
        return false;
    }
    DBCM_FLAT_INSTANCE& flat = attributes.get_flat_instance();
    const std::vector<int> missing = flat.get_missing_attributes();
    if (missing.empty()) return true;

    if (context.populate_missing) flat.set_use_default_values(true);
    auto write = [&](const std::string& line) {
        if (context.populate_missing)
            asm2_debug_stream_level0().write_line(line);
        else
            std::cout << line << '\n';
    };
    const std::string type_name = to_text(type);
    std::lock_guard<std::mutex> lock(s_report_mutex);
    if (!s_banner_written) {
        s_banner_written = true;
        write("============================");
        write("INVALID SOF                 ");
        write("============================");
        write("Missing attributes in block " + type_name);
        write("============================");
    }
    for (int h : missing) {
        if (s_missing_lines >= kMissingAttributeLines) break;
        ++s_missing_lines;
        write("Block: << " + type_name + " Missing attribute: " + intent.get_attribute_name(h));
    }
    if (!context.populate_missing) std::cout.flush();
    return true;
}

void ASM2_BCM_ASSEMBLE::report_conflicts(const CONTEXT& context, const ASM2_DBCM_ATTRIBUTES& attributes,
                                         const ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts) const
{
    const std::string report =
        context.assembler->get_conflict_report(attributes, bits, conflicts, *context.asmm_device);
    if (!context.conflict_debug) MODULE_INTERNAL_ERROR(report.c_str());
    {
        std::lock_guard<std::mutex> lock(s_report_mutex);
        std::cout << report << std::endl;
    }
    conflicts.clear();
}
