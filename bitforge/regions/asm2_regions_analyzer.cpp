#include "bitforge/regions/asm2_regions_analyzer.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "knobfile/knobfile.h"
#include "sectionfile/pof_sectors.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "support/tolvane_fstream.h"

#include <bit>
#include <sstream>

ASM2_REGIONS_VDEBUG::~ASM2_REGIONS_VDEBUG()
{
    m_dump.reset();
    m_hint.clear();
}

void ASM2_REGIONS_VDEBUG::open_dump_file(const FIO_PATH& path)
{
    if (m_dump) {
        m_dump.reset();
        m_hint.clear();
    }
    m_enabled = false;
    auto stream = std::make_unique<std::tolvane_ofstream>();
    stream->open(path.fullpath(), std::ios_base::out);
    if (stream->fail()) {
        asm2_debug_stream_level0() << "Unable to redirect regions assembler debug information to " << path.fullpath()
                                   << ". Fail to open the file.\n";
    } else {
        m_dump = std::move(stream);
        m_hint = safe_sprintf("Refer to \"%s\" file for more detailed information.", path.filename().c_str());
        asm2_debug_stream_level0() << "Dumping regions assembler debug information to " << path.fullpath() << "\n";
    }
    m_enabled = true;
}

ASM2_REGIONS_VDEBUG& asm2_regions_vdebug()
{
    static ASM2_REGIONS_VDEBUG holder;
    return holder;
}

void asm2_regions_debug_setup(const std::string& output_path)
{
    ASM2_REGIONS_VDEBUG& holder = asm2_regions_vdebug();
    if (holder.dump_stream()) return;
    if (cfg_is_on("debug_msg") || cfg_is_on("asm2_debug_msg")) {
        holder.set_enabled(true);
        return;
    }
    if (!cfg_is_on("asm_debug_regions")) {
        holder.set_enabled(false);
        return;
    }
    holder.open_dump_file(FIO_PATH(output_path).extension("asm_debug_regions", "log"));
}

std::ostream& asm2_regions_debug_stream()
{
    std::ostream* dump = asm2_regions_vdebug().dump_stream();
    return dump ? *dump : asm2_debug_stream_level0();
}

const std::string& asm2_regions_debug_hint() { return asm2_regions_vdebug().hint(); }

bool asm2_regions_debug_enabled() { return asm2_regions_vdebug().enabled(); }

// ---------------------------------------------------------------- regions analyzers

namespace {

std::uint32_t bytes_of_bits(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 7) / 8); }

std::int32_t count_bits(const std::uint8_t* data, std::uint32_t bytes)
{
    std::int32_t n = 0;
    for (std::uint32_t b = 0; b < bytes; ++b) n += std::popcount(static_cast<unsigned>(data[b]));
    return n;
}

bool bit_of(const std::uint8_t* data, std::uint32_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }

// Calls `visit(row, column, sector)` for every CORE sector of the region's
// grid, rows outermost.
template <typename VISIT>
void for_each_core_sector(const ASM2_IREGION& region, VISIT&& visit)
{
    const ASMMDB_ITYPE_DEVICE& type = region.get_type_device();
    const std::uint32_t rows = type.get_num_x0();
    const std::uint32_t columns = type.get_num_x1();
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t column = 0; column < columns; ++column)
            visit(row, column, *region.get_sector(IASMMDB::CORE, row, column));
}

// The sector type of a region sector when it defines the namespace; null
// otherwise.
const ASMMDB_ITYPE_SECTOR* type_defining(const ASM2_IREGION_SECTOR& sector, IASMMDB::NSPACE_TYPE nspace)
{
    const ASMMDB_ITYPE_SECTOR* type = sector.get_type_sector();
    return type && type->get_nspace(nspace).is_defined() ? type : nullptr;
}

}  // namespace

std::vector<std::int32_t> ASM2_REGIONS_ANALYZER::regions_with_bit(std::uint32_t kind, std::uint32_t row,
                                                                  std::uint32_t column,
                                                                  ASMMDB_TYPE_DPOS position) const
{
    std::vector<std::int32_t> holders;
    const int n = m_regions.get_nregions();
    for (int i = 0; i < n; ++i) {
        const ASM2_IREGION& region = *m_regions.get_region(i);
        if (region.get_sector(kind, row, column)->is_bit_set(position)) holders.push_back(i);
    }
    return holders;
}

std::int32_t ASM2_REGIONS_ANALYZER::count_mask_bits(const ASMM_IMASK& mask)
{
    return count_bits(mask.get_data(), bytes_of_bits(mask.get_width()));
}

std::int32_t ASM2_REGIONS_ANALYZER::count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const
{
    if (nspace != IASMMDB::CRAM && nspace != IASMMDB::ERAM && nspace != IASMMDB::HIPI) return 0;
    std::int32_t count = 0;
    for_each_core_sector(*m_regions.get_region(region),
                         [&](std::uint32_t, std::uint32_t, const ASM2_IREGION_SECTOR& sector) {
                             if (const ASMM_IMASK* mask = sector.get_mask(nspace)) count += count_mask_bits(*mask);
                         });
    return count;
}

std::vector<std::int32_t> ASM2_REGIONS_ANALYZER::regions_with_routing_bit(std::uint32_t bit) const
{
    std::vector<std::int32_t> holders;
    const int n = m_regions.get_nregions();
    for (int i = 0; i < n; ++i)
        if (region_has_routing_bit(bit, i)) holders.push_back(i);
    return holders;
}

bool ASM2_REGIONS_ANALYZER::region_has_routing_bit(std::uint32_t bit, std::int32_t region) const
{
    return m_regions.get_region(region)->get_crf_routing_listener()->is_bit_set_routing(bit);
}

// ---------------------------------------------------------------- sector analyzer

std::string ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID::get_name() const
{
    // The programming-file layer has no sector of kinds HBM (6) and SDM (9).
    if (m_kind == IASMMDB::HBM || m_kind == IASMMDB::SDM || m_kind >= IASMMDB::MAX_TYPE) return "<UNDEFINED>";
    return asmmdb_sector_type_name(static_cast<std::int32_t>(m_kind));
}

std::ostream& operator<<(std::ostream& os, const ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID& id)
{
    return os << id.get_name() << "(" << id.get_x0() << "," << id.get_x1() << ")";
}

ASM2_SECTOR_MASK_ANALYZER::~ASM2_SECTOR_MASK_ANALYZER()
{
    for (MSG_POST* message : m_messages) delete message;
}

std::uint32_t ASM2_SECTOR_MASK_ANALYZER::get_num_bytes(IASMMDB::NSPACE_TYPE nspace) const
{
    const ASMMDB_TYPE_NSPACE& desc = m_sector_type.get_nspace(nspace);
    if (!desc.is_defined()) return 0;
    switch (desc.get_size()) {
    case 1: return bytes_of_bits(desc.get_width());
    case 2: return bytes_of_bits(static_cast<std::uint64_t>(desc.get_data_width()) * desc.get_add_width());
    default: MODULE_INTERNAL_ERROR_F("Illegal size %d", static_cast<std::int32_t>(desc.get_size()));
    }
}

ASMMDB_TYPE_DPOS ASM2_SECTOR_MASK_ANALYZER::get_position(IASMMDB::NSPACE_TYPE nspace, std::uint32_t i) const
{
    const ASMMDB_TYPE_NSPACE& desc = m_sector_type.get_nspace(nspace);
    if (!desc.is_defined())
        MODULE_INTERNAL_ERROR_F("Illegal nspace %s for %s sector (%d, %d)", nspace_display_name(nspace),
                                m_id.get_name(), static_cast<std::int32_t>(m_id.get_x0()),
                                static_cast<std::int32_t>(m_id.get_x1()));
    switch (desc.get_size()) {
    case 1: return m_sector_type.get_position_1d(nspace, i);
    case 2: return m_sector_type.get_position_2d(nspace, i / desc.get_add_width(), i % desc.get_add_width());
    default: MODULE_INTERNAL_ERROR_F("Illegal size %d", static_cast<std::int32_t>(desc.get_size()));
    }
}

std::string ASM2_SECTOR_MASK_ANALYZER::describe_bit(IASMMDB::NSPACE_TYPE nspace, std::uint32_t i) const
{
    return describe_position(get_position(nspace, i));
}

std::string ASM2_SECTOR_MASK_ANALYZER::describe_position(ASMMDB_TYPE_DPOS position) const
{
    std::ostringstream text;
    if (const ASM2_IREGIONS_BIT_LOOKUP* lookup = m_owner.get_bit_lookup()) {
        const std::string described = lookup->describe_bit(m_id, position);
        if (!described.empty()) text << described << ", ";
    }
    text << "address: " << m_id << " ";
    const ASMMDB_TYPE_NSPACE& desc = m_sector_type.get_nspace(position.get_nspace());
    std::uint32_t bdata = 0;
    std::uint32_t badd = 0;
    if (desc.is_defined() && desc.get_size() == 1) {
        text << position;
    } else if (desc.is_defined() && desc.get_size() == 2 && m_sector_type.get_bdata_badd(position, bdata, badd)) {
        text << desc << " <data=" << bdata << " add=" << badd << ">";
    } else {
        text << "<unknown>";
    }
    return text.str();
}

void ASM2_SECTOR_MASK_ANALYZER::add_bit_error(IASMMDB::NSPACE_TYPE nspace, std::uint32_t bit, bool base, bool current)
{
    m_messages.push_back(EASM2_ASM2_PR_BIT_ERROR_INFO(describe_bit(nspace, bit), base ? 1 : 0, current ? 1 : 0));
}

void ASM2_SECTOR_MASK_ANALYZER::record_mismatch(IASMMDB::NSPACE_TYPE nspace, std::uint32_t byte, std::uint8_t base,
                                                std::uint8_t current, const std::string& label)
{
    m_owner.debug_stream() << "Found a mismatch on byte " << byte << " in masked " << label << "\n";
    for (std::uint32_t j = 0; j < 8; ++j) {
        const bool b = (base >> j) & 1u;
        const bool c = (current >> j) & 1u;
        if (b != c) add_bit_error(nspace, 8 * byte + j, b, c);
    }
}

bool ASM2_SECTOR_MASK_ANALYZER::compare_first_difference(IASMMDB::NSPACE_TYPE nspace, const std::uint8_t* base,
                                                         const std::uint8_t* current, const std::string& label)
{
    const std::uint32_t n = get_num_bytes(nspace);
    for (std::uint32_t b = 0; b < n; ++b) {
        if (base[b] == current[b]) continue;
        record_mismatch(nspace, b, base[b], current[b], label);
        return false;
    }
    return true;
}

bool ASM2_SECTOR_MASK_ANALYZER::compare_masked(IASMMDB::NSPACE_TYPE nspace, const ASMM_IMASK& mask,
                                               const POF_ISECTION& base, const POF_ISECTION& current,
                                               const std::string& label)
{
    if (!m_sector_type.get_nspace(nspace).is_defined())
        MODULE_INTERNAL_ERROR("m_sector_type.get_bounds().is_defined(nspace)");
    const std::uint32_t num_bytes = get_num_bytes(nspace);
    if (num_bytes != base.get_type().get_num_bytes())
        MODULE_INTERNAL_ERROR("num_bytes == ref_data.get_type().get_num_bytes()");
    if (num_bytes != current.get_type().get_num_bytes())
        MODULE_INTERNAL_ERROR("num_bytes == data.get_type().get_num_bytes()");
    if (num_bytes != bytes_of_bits(mask.get_width())) MODULE_INTERNAL_ERROR("num_bytes == BITS_TO_BYTES(mask.get_width())");
    const std::uint8_t* m = mask.get_data();
    const std::uint8_t* r = base.get_data();
    const std::uint8_t* d = current.get_data();
    bool same = true;
    for (std::uint32_t b = 0; b < num_bytes; ++b) {
        const auto masked_base = static_cast<std::uint8_t>(r[b] & m[b]);
        const auto masked_current = static_cast<std::uint8_t>(d[b] & m[b]);
        if (masked_base == masked_current) continue;
        record_mismatch(nspace, b, masked_base, masked_current, label);
        same = false;
    }
    return same;
}

bool ASM2_SECTOR_MASK_ANALYZER::compare_accounted(IASMMDB::NSPACE_TYPE nspace, const std::uint8_t* base,
                                                  const std::uint8_t* current, const std::string&)
{
    bool unaccounted = false;
    const std::uint32_t n = get_num_bytes(nspace);
    for (std::uint32_t b = 0; b < n; ++b) {
        if (base[b] == current[b]) continue;
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t bit = 8 * b + j;
            if (bit_of(base, bit) == bit_of(current, bit)) continue;
            if (m_owner.is_bit_accounted_for(*this, get_position(nspace, bit))) continue;
            add_bit_error(nspace, bit, bit_of(base, bit), bit_of(current, bit));
            unaccounted = true;
        }
    }
    return unaccounted;
}

void ASM2_SECTOR_MASK_ANALYZER::merge(IASMMDB::NSPACE_TYPE nspace, std::uint8_t* accumulator,
                                      const std::uint8_t* mask, bool check)
{
    const std::uint32_t n = get_num_bytes(nspace);
    for (std::uint32_t b = 0; b < n; ++b) {
        const unsigned shared = accumulator[b] & mask[b];
        if (check && shared != 0) {
            const auto bit = static_cast<std::uint32_t>(8 * b + static_cast<std::uint32_t>(std::countr_zero(shared)));
            const ASMMDB_TYPE_DPOS position = get_position(nspace, bit);
            const std::vector<std::int32_t> holders =
                m_owner.regions_with_bit(m_id.get_type(), m_id.get_x0(), m_id.get_x1(), position);
            // Fewer than two holders print the missing ones as -1.
            MODULE_INTERNAL_ERROR_F("Found illegal overlapping bit %s in regions %d and %d", describe_position(position),
                                    holders.size() > 0 ? holders[0] : -1, holders.size() > 1 ? holders[1] : -1);
        }
        accumulator[b] = static_cast<std::uint8_t>(accumulator[b] | mask[b]);
    }
}

void ASM2_SECTOR_MASK_ANALYZER::add_messages_to(MSG_POST& summary)
{
    for (MSG_POST* message : m_messages) summary.add_msg(message);
    m_messages.clear();
}

// ---------------------------------------------------------------- PR analyzer

ASM2_PR_MASKS_ANALYZER::ASM2_PR_MASKS_ANALYZER(ASMM_IINSTANCE& instance, const ASM2_IPR_REGIONS& regions,
                                               std::ostream& debug, const char* hint)
    : ASM2_REGIONS_ANALYZER(regions, debug, hint), m_instance(instance), m_pr_regions(regions)
{
}

void ASM2_PR_MASKS_ANALYZER::check_overlaps()
{
    check_overlaps(IASMMDB::CRAM);
    check_overlaps(IASMMDB::ERAM);
}

void ASM2_PR_MASKS_ANALYZER::check_overlaps(IASMMDB::NSPACE_TYPE nspace)
{
    const int n = m_pr_regions.get_nregions();
    if (n == 0) return;
    for_each_core_sector(*m_pr_regions.get_region(0), [&](std::uint32_t row, std::uint32_t column,
                                                          const ASM2_IREGION_SECTOR& sector) {
        const ASMMDB_ITYPE_SECTOR* type = type_defining(sector, nspace);
        if (!type) return;
        ASM2_SECTOR_MASK_ANALYZER analyzer(ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(IASMMDB::CORE, row, column), *type,
                                           *this);
        const ASMM_IMASK* m = sector.get_mask(nspace);
        MODULE_ASSERT(m != NULL);
        const std::uint32_t num_bytes = analyzer.get_num_bytes(nspace);
        if (num_bytes != bytes_of_bits(m->get_width())) MODULE_INTERNAL_ERROR("num_bytes == BITS_TO_BYTES(m.get_width())");
        std::vector<std::uint8_t> accumulator(m->get_data(), m->get_data() + num_bytes);
        for (int j = 1; j < n; ++j) {
            const ASM2_IREGION& other = *m_pr_regions.get_region(j);
            const ASMM_IMASK* sm = other.get_sector(IASMMDB::CORE, row, column)->get_mask(nspace);
            MODULE_ASSERT(sm != NULL);
            if (sm->get_width() != m->get_width()) MODULE_INTERNAL_ERROR("sm.get_width() == m.get_width()");
            analyzer.merge(nspace, accumulator.data(), sm->get_data(), true);
        }
    });
}

bool ASM2_PR_MASKS_ANALYZER::verify_masks(ASM2_IDEVICE&, ASM2_IPARTITIONS&)
{
    asm2_step_not_available("PR mask verification");
}

void ASM2_PR_MASKS_ANALYZER::merge_child_regions(ASM2_IPARTITIONS&) { asm2_step_not_available("PR mask verification"); }

bool ASM2_PR_MASKS_ANALYZER::is_bit_accounted_for(const ASM2_SECTOR_MASK_ANALYZER&, ASMMDB_TYPE_DPOS)
{
    asm2_step_not_available("PR mask verification");
}

// ---------------------------------------------------------------- ASD analyzer

std::int32_t ASM2_ASD_REGIONS_ANALYZER::count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const
{
    return nspace == IASMMDB::CRAM ? ASM2_REGIONS_ANALYZER::count_region_bits(nspace, region) : 0;
}

std::int32_t ASM2_ASD_REGIONS_ANALYZER::count_shared_bits(IASMMDB::NSPACE_TYPE nspace) const
{
    const ASM2_IREGIONS& set = regions();
    const int n = set.get_nregions();
    if (n == 0) return 0;
    std::int32_t count = 0;
    for_each_core_sector(*set.get_region(0), [&](std::uint32_t row, std::uint32_t column,
                                                 const ASM2_IREGION_SECTOR& sector) {
        if (!type_defining(sector, nspace)) return;
        const ASMM_IMASK* m = sector.get_mask(nspace);
        MODULE_ASSERT(m != NULL);
        const std::uint32_t num_bytes = bytes_of_bits(m->get_width());
        std::vector<std::uint8_t> accumulator(m->get_data(), m->get_data() + num_bytes);
        std::vector<std::uint8_t> shared(num_bytes, 0);
        for (int u = 1; u < n; ++u) {
            const ASMM_IMASK* sm = set.get_region(u)->get_sector(IASMMDB::CORE, row, column)->get_mask(nspace);
            MODULE_ASSERT(sm != NULL);
            if (sm->get_width() != m->get_width()) MODULE_INTERNAL_ERROR("sm.get_width() == m.get_width()");
            const std::uint8_t* data = sm->get_data();
            for (std::uint32_t b = 0; b < num_bytes; ++b) {
                shared[b] = static_cast<std::uint8_t>(shared[b] | (accumulator[b] & data[b]));
                accumulator[b] = static_cast<std::uint8_t>(accumulator[b] | data[b]);
            }
        }
        count += count_bits(shared.data(), num_bytes);
    });
    return count;
}

void ASM2_ASD_REGIONS_ANALYZER::check_overlaps()
{
    if (!asm2_regions_debug_enabled()) return;
    debug_stream() << "  " << count_shared_bits(IASMMDB::CRAM) << " BCM bits are set for 2 or more regions"
                   << "\n";
}

ASM2_IREGIONS_ANALYZER* asm2_pr_masks_analyzer_new(ASMM_IINSTANCE& instance, const ASM2_IPR_REGIONS& regions,
                                                   std::ostream& debug, const char* hint)
{
    return new ASM2_PR_MASKS_ANALYZER(instance, regions, debug, hint);
}

ASM2_IREGIONS_ANALYZER* asm2_asd_regions_analyzer_new(const ASM2_IASD_REGIONS& regions, std::ostream& debug,
                                                      const char* hint)
{
    return new ASM2_ASD_REGIONS_ANALYZER(regions, debug, hint);
}
