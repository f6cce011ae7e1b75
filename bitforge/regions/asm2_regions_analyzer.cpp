/*
 * Checks the region masks of a run for overlaps and compares them, with the device's sector data,
 * against files of a base run. For PR regions verify_masks leads: it compares each region's masks
 * with its base mask file, then the static region, then verify_preserved_logic compares whole base
 * images. Each comparison makes a sector analyzer per sector, which collects bit errors that one
 * summary message takes over and posts. verify_preserved_logic sets the list of changed regions,
 * which is_bit_accounted_for then reads. check_overlaps has to run before merge_child_regions,
 * since folding makes parent and child share bits. ASD regions may overlap, so there shared bits
 * are just counted.
 */
#include "bitforge/regions/asm2_regions_analyzer.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_util.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "knobfile/knobfile.h"
#include "outputset/outputset.h"
#include "regionseal/regionseal.h"
#include "sectionfile/pof_sectors.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "support/tolvane_fstream.h"

#include <algorithm>
#include <bit>
#include <sstream>
#include <thread>

ASM2_REGIONS_VDEBUG::~ASM2_REGIONS_VDEBUG()
{
    m_dump.reset();
    m_hint.clear();
}

// Brings the holder back to the state without a dump: text goes to the level 0 stream again and
// the hint is empty. m_enabled keeps its value, so a caller that wants debugging off has to set
// that too.
void ASM2_REGIONS_VDEBUG::close_dump_file()
{
    m_dump.reset();
    m_hint.clear();
    m_dump_path.clear();
    m_of_run = false;
}

// True when the dump was opened under an output set on this thread and that set is gone or no
// longer lists the path as pending. A dump written in place has m_of_run false and is thus never
// reported as ended.
bool ASM2_REGIONS_VDEBUG::dump_of_ended_run() const
{
    // Judged on the thread that opened it: output sets are a thread's own.
    if (!m_dump || !m_of_run || std::this_thread::get_id() != m_owner) return false;
    // A new run may already have its own set active, so an active set is no proof that the dump's
    // run goes on; the pending path decides.
    const FIO_OUTPUT_SET* set = FIO_OUTPUT_SET::active();
    return set == nullptr || set->pending_path(FIO_PATH(m_dump_path)).empty();
}

// Opens the dump in one of two ways: under an active output set through a replacing file that the
// set takes over, otherwise straight on the target after a check. Failure of either kind ends in
// the same branch below, which leaves no dump, so debug text falls back to the level 0 stream.
void ASM2_REGIONS_VDEBUG::open_dump_file(const FIO_PATH& path)
{
    if (m_dump) close_dump_file();
    m_enabled = false;
    std::string refusal;
    auto stream = std::make_unique<std::tolvane_ofstream>();
    bool of_run = false;
    if (FIO_OUTPUT_SET::active() != nullptr && !fio_is_written_in_place(path)) {
        // The run's diagnostic: a temporary file, handed to the set at
        // once. The stream goes on writing to it; the set puts it in place
        // whole when the run ends, failed or not (the stream's descriptor
        // follows it).
        FIO_REPLACING_FILE file(path);
        // When open refuses, refusal carries the reason and of_run stays false. When the hand-over
        // to the set fails, the failbit is set by hand so that the test after both branches sees
        // the failure in the stream itself.
        if (file.open(&refusal)) {
            stream->open(file.write_path(), std::ios_base::out);
            if (!stream->fail() && !file.keep_as_diagnostic(&asm2_regions_debug_flush, &refusal))
                stream->setstate(std::ios_base::failbit);
            of_run = true;
        }
    } else if (fio_check_output_target(path, &refusal)) {
        // Written in place. A path the run could not write (a pipe that no
        // process reads would make the open wait for ever) is not opened;
        // nor is a pipe opened in a way that waits, should its reader go
        // meanwhile; what is opened is what the check looked at.
        const FIO_OPEN_WITHOUT_WAITING without_waiting(path);
        stream->open(without_waiting.open_path(), std::ios_base::out);
    }
    // Both signs are needed: a refused path leaves a fresh stream that was never opened and so
    // reports no failure, while a failed open may leave the refusal text empty.
    if (!refusal.empty() || stream->fail()) {
        if (!refusal.empty()) asm2_debug_stream_level0() << refusal << "\n";
        asm2_debug_stream_level0() << "Unable to redirect regions assembler debug information to " << path.fullpath()
                                   << ". Fail to open the file.\n";
    } else {
        // The path, the run flag and the thread id are stored together with the stream because
        // dump_of_ended_run judges the dump by all of them.
        m_dump = std::move(stream);
        m_dump_path = path.fullpath();
        m_of_run = of_run;
        m_owner = std::this_thread::get_id();
        m_hint = safe_sprintf("Refer to \"%s\" file for more detailed information.", path.filename().c_str());
        asm2_debug_stream_level0() << "Dumping regions assembler debug information to " << path.fullpath() << "\n";
    }
    // Debugging ends up on even when the file could not be opened; the text then goes to the level
    // 0 stream.
    m_enabled = true;
}

ASM2_REGIONS_VDEBUG& asm2_regions_vdebug()
{
    // Built on the first call, so the holder exists whichever function here is used first.
    static ASM2_REGIONS_VDEBUG holder;
    return holder;
}

// Chooses the debug target at the start of a run. A dump that is still live is kept as it is;
// otherwise the message knobs win over the file knob, and with none of them on, debugging is off.
void asm2_regions_debug_setup(const std::string& output_path)
{
    ASM2_REGIONS_VDEBUG& holder = asm2_regions_vdebug();
    // The dump of an earlier run, put in place when that run ended, was
    // that run's: this run sets up its own.
    if (holder.dump_of_ended_run()) holder.close_dump_file();
    if (holder.dump_stream()) return;
    // With general debug messages on, no file is opened: the region text joins the level 0 stream
    // that asm2_regions_debug_stream falls back to.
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

// Also passed to the output set when the dump is kept as a diagnostic, so its answer tells whether
// all text so far was written. No open dump counts as success.
bool asm2_regions_debug_flush()
{
    std::ostream* dump = asm2_regions_vdebug().dump_stream();
    if (dump == nullptr) return true;
    dump->flush();
    return !dump->fail();
}

// Looks the target up on each call. A caller that stores the reference must drop it before the
// dump is closed, since closing destroys the stream.
std::ostream& asm2_regions_debug_stream()
{
    std::ostream* dump = asm2_regions_vdebug().dump_stream();
    return dump ? *dump : asm2_debug_stream_level0();
}

const std::string& asm2_regions_debug_hint() { return asm2_regions_vdebug().hint(); }

bool asm2_regions_debug_enabled() { return asm2_regions_vdebug().enabled(); }

// ---------------------------------------------------------------- regions analyzers

namespace {

// Rounds up to whole bytes: 0 bits give 0 bytes, 8 give 1 and 9 give 2. The parameter is 64 bits
// wide so that neither a product of two widths nor the added 7 wraps.
std::uint32_t bytes_of_bits(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 7) / 8); }

// Counts over whole bytes, so unused high bits in the last byte of a mask count too if they are
// set; mask data is expected to keep them zero.
std::int32_t count_bits(const std::uint8_t* data, std::uint32_t bytes)
{
    std::int32_t n = 0;
    for (std::uint32_t b = 0; b < bytes; ++b) n += std::popcount(static_cast<unsigned>(data[b]));
    return n;
}

// Bits are numbered from the lowest bit of each byte: bit 10 is bit 2 of byte 1. record_mismatch
// and merge use the same numbering when they turn a byte and a bit back into a number.
bool bit_of(const std::uint8_t* data, std::uint32_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }

// Calls `visit(row, column, sector)` for every CORE sector of the region's
// grid, rows outermost.
template <typename VISIT>
void for_each_core_sector(const ASM2_IREGION& region, VISIT&& visit)
{
    // The reference handed to the visitor comes from an unchecked pointer, so the region must have
    // a sector object at each grid place. An unbound sector is still visited, and the visitor has
    // to test its type or mask.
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
    // Null covers two cases, an unbound sector and a sector type without the namespace; callers
    // skip the sector in both.
    const ASMMDB_ITYPE_SECTOR* type = sector.get_type_sector();
    return type && type->get_nspace(nspace).is_defined() ? type : nullptr;
}

}  // namespace

// Returns region numbers in ascending order, which is why merge can name the first two holders of
// an overlapping bit. A bit of no region gives an empty list.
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
    // Region sectors have masks for these three namespaces; a query for another one is answered
    // with 0 and does not reach get_mask.
    if (nspace != IASMMDB::CRAM && nspace != IASMMDB::ERAM && nspace != IASMMDB::HIPI) return 0;
    std::int32_t count = 0;
    for_each_core_sector(*m_regions.get_region(region),
                         [&](std::uint32_t, std::uint32_t, const ASM2_IREGION_SECTOR& sector) {
                             // A sector without a mask adds nothing to the count.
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

// The listener is used without a null test, so this and regions_with_routing_bit are for regions
// of the family that has CRF routing bits.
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

// Deletes the messages that no summary took over. add_messages_to empties the list, so a message
// handed on is not deleted a second time.
ASM2_SECTOR_MASK_ANALYZER::~ASM2_SECTOR_MASK_ANALYZER()
{
    for (MSG_POST* message : m_messages) delete message;
}

// The size in bytes of a sector's data in the namespace, which bounds the comparison loops below.
// An undefined namespace gives 0, so those loops do nothing for it.
std::uint32_t ASM2_SECTOR_MASK_ANALYZER::get_num_bytes(IASMMDB::NSPACE_TYPE nspace) const
{
    const ASMMDB_TYPE_NSPACE& desc = m_sector_type.get_nspace(nspace);
    if (!desc.is_defined()) return 0;
    // The descriptor's size is its number of dimensions. In two dimensions the bits are data width
    // times address width: 100 by 3 gives 300 bits and thus 38 bytes.
    switch (desc.get_size()) {
    case 1: return bytes_of_bits(desc.get_width());
    case 2: return bytes_of_bits(static_cast<std::uint64_t>(desc.get_data_width()) * desc.get_add_width());
    default: MODULE_INTERNAL_ERROR_F("Illegal size %d", static_cast<std::int32_t>(desc.get_size()));
    }
}

// Turns a flat bit number, as counted through the mask bytes, into a position. Unlike
// get_num_bytes it treats an undefined namespace as an internal error, because no position could
// be made.
ASMMDB_TYPE_DPOS ASM2_SECTOR_MASK_ANALYZER::get_position(IASMMDB::NSPACE_TYPE nspace, std::uint32_t i) const
{
    const ASMMDB_TYPE_NSPACE& desc = m_sector_type.get_nspace(nspace);
    if (!desc.is_defined())
        MODULE_INTERNAL_ERROR_F("Illegal nspace %s for %s sector (%d, %d)", nspace_display_name(nspace),
                                m_id.get_name(), static_cast<std::int32_t>(m_id.get_x0()),
                                static_cast<std::int32_t>(m_id.get_x1()));
    switch (desc.get_size()) {
    case 1: return m_sector_type.get_position_1d(nspace, i);
    // The address runs fastest: with an address width of 32, bit 70 is data 2, address 6.
    case 2: return m_sector_type.get_position_2d(nspace, i / desc.get_add_width(), i % desc.get_add_width());
    default: MODULE_INTERNAL_ERROR_F("Illegal size %d", static_cast<std::int32_t>(desc.get_size()));
    }
}

std::string ASM2_SECTOR_MASK_ANALYZER::describe_bit(IASMMDB::NSPACE_TYPE nspace, std::uint32_t i) const
{
    return describe_position(get_position(nspace, i));
}

// Builds the text from two parts: what the optional bit lookup knows of the bit, and its address
// in the sector. Without a lookup, or when it returns an empty text, the address stands alone.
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
    // A flat namespace prints the position itself, while a two-dimensional one is turned back into
    // data and address. If that fails, or the namespace is undefined, the text says unknown and
    // raises no error, so a message can still be made.
    if (desc.is_defined() && desc.get_size() == 1) {
        text << position;
    } else if (desc.is_defined() && desc.get_size() == 2 && m_sector_type.get_bdata_badd(position, bdata, badd)) {
        text << desc << " <data=" << bdata << " add=" << badd << ">";
    } else {
        text << "<unknown>";
    }
    return text.str();
}

// Stores the error without posting it. It reaches the user when the comparison moves it into its
// summary with add_messages_to.
void ASM2_SECTOR_MASK_ANALYZER::add_bit_error(IASMMDB::NSPACE_TYPE nspace, std::uint32_t bit, bool base, bool current)
{
    m_messages.push_back(EASM2_ASM2_PR_BIT_ERROR_INFO(describe_bit(nspace, bit), base ? 1 : 0, current ? 1 : 0));
}

// Splits one differing byte into an error per differing bit. For byte 3 with base 0x05 and current
// 0x01 just bit 2 differs, so bit 26 is reported with base 1 and current 0. Masked callers pass
// bytes already cut by the mask, so bits outside it raise nothing.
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

// Returns true when the data is equal. It stops at the first differing byte, which limits the
// report to at most eight bit errors per sector. The data carries no length here, so the caller
// has to check the widths first.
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

// Compares two sections under a mask and returns true when they agree there. With mask 0xFC, base
// 0xF0 and current 0xF3 both reduce to 0xF0 and count as equal. It goes through the whole sector,
// so each differing byte is recorded.
bool ASM2_SECTOR_MASK_ANALYZER::compare_masked(IASMMDB::NSPACE_TYPE nspace, const ASMM_IMASK& mask,
                                               const POF_ISECTION& base, const POF_ISECTION& current,
                                               const std::string& label)
{
    if (!m_sector_type.get_nspace(nspace).is_defined())
        MODULE_INTERNAL_ERROR("m_sector_type.get_bounds().is_defined(nspace)");
    // The size from the sector type has to match both sections and the mask, since the loop reads
    // all three through raw pointers with this one bound.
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

// Returns true when a difference is left unexplained, the opposite sense of the two comparisons
// above. Each differing bit is offered to the owner, which for PR regions accepts it if a changed
// region holds it.
bool ASM2_SECTOR_MASK_ANALYZER::compare_accounted(IASMMDB::NSPACE_TYPE nspace, const std::uint8_t* base,
                                                  const std::uint8_t* current, const std::string&)
{
    bool unaccounted = false;
    const std::uint32_t n = get_num_bytes(nspace);
    for (std::uint32_t b = 0; b < n; ++b) {
        // Equal bytes are skipped whole, so positions are worked out just for bytes that differ.
        if (base[b] == current[b]) continue;
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t bit = 8 * b + j;
            // Needed because a differing byte usually has equal bits too, and those must not be
            // looked up or reported.
            if (bit_of(base, bit) == bit_of(current, bit)) continue;
            if (m_owner.is_bit_accounted_for(*this, get_position(nspace, bit))) continue;
            add_bit_error(nspace, bit, bit_of(base, bit), bit_of(current, bit));
            unaccounted = true;
        }
    }
    return unaccounted;
}

// Adds a mask to the accumulator and, with check on, makes a bit that is already there an internal
// error. As the accumulator holds the union of the masks merged so far, each new mask is tested
// against all earlier ones in one pass.
void ASM2_SECTOR_MASK_ANALYZER::merge(IASMMDB::NSPACE_TYPE nspace, std::uint8_t* accumulator,
                                      const std::uint8_t* mask, bool check)
{
    const std::uint32_t n = get_num_bytes(nspace);
    for (std::uint32_t b = 0; b < n; ++b) {
        const unsigned shared = accumulator[b] & mask[b];
        if (check && shared != 0) {
            // The lowest shared bit is the one reported: shared value 0x08 in byte 2 gives bit 8 *
            // 2 + 3 = 19.
            const auto bit = static_cast<std::uint32_t>(8 * b + static_cast<std::uint32_t>(std::countr_zero(shared)));
            const ASMMDB_TYPE_DPOS position = get_position(nspace, bit);
            // The accumulator does not remember which region set a bit, so the regions are asked
            // again to name the holders.
            const std::vector<std::int32_t> holders =
                m_owner.regions_with_bit(m_id.get_type(), m_id.get_x0(), m_id.get_x1(), position);
            // Fewer than two holders print the missing ones as -1.
            MODULE_INTERNAL_ERROR_F("Found illegal overlapping bit %s in regions %d and %d", describe_position(position),
                                    holders.size() > 0 ? holders[0] : -1, holders.size() > 1 ? holders[1] : -1);
        }
        accumulator[b] = static_cast<std::uint8_t>(accumulator[b] | mask[b]);
    }
}

// Moves the collected errors into the summary. Clearing the list gives up ownership, and without
// it the destructor would delete messages the summary still uses.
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

// A PR run demands that no CRAM or ERAM bit belongs to two regions; an overlap ends in an internal
// error from merge. Once child regions are folded into their parents the rule no longer holds, so
// this belongs before merge_child_regions.
void ASM2_PR_MASKS_ANALYZER::check_overlaps()
{
    check_overlaps(IASMMDB::CRAM);
    check_overlaps(IASMMDB::ERAM);
}

void ASM2_PR_MASKS_ANALYZER::check_overlaps(IASMMDB::NSPACE_TYPE nspace)
{
    const int n = m_pr_regions.get_nregions();
    // Region 0 is asked for next, and with an empty set that would be an index error.
    if (n == 0) return;
    for_each_core_sector(*m_pr_regions.get_region(0), [&](std::uint32_t row, std::uint32_t column,
                                                          const ASM2_IREGION_SECTOR& sector) {
        const ASMMDB_ITYPE_SECTOR* type = type_defining(sector, nspace);
        // Region 0 decides which sectors are looked at. Where it has the namespace, each other
        // region must have a mask too, of the same width, as the checks below demand.
        if (!type) return;
        ASM2_SECTOR_MASK_ANALYZER analyzer(ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(IASMMDB::CORE, row, column), *type,
                                           *this);
        const ASMM_IMASK* m = sector.get_mask(nspace);
        MODULE_ASSERT(m != NULL);
        const std::uint32_t num_bytes = analyzer.get_num_bytes(nspace);
        if (num_bytes != bytes_of_bits(m->get_width())) MODULE_INTERNAL_ERROR("num_bytes == BITS_TO_BYTES(m.get_width())");
        // A copy of region 0's mask, so merging leaves the region itself unchanged.
        std::vector<std::uint8_t> accumulator(m->get_data(), m->get_data() + num_bytes);
        for (int j = 1; j < n; ++j) {
            const ASM2_IREGION& other = *m_pr_regions.get_region(j);
            const ASMM_IMASK* sm = other.get_sector(IASMMDB::CORE, row, column)->get_mask(nspace);
            MODULE_ASSERT(sm != NULL);
            if (sm->get_width() != m->get_width()) MODULE_INTERNAL_ERROR("sm.get_width() == m.get_width()");
            // Goes on from the union so far: for regions 0, 1 and 2 it tests 1 against 0, and then
            // 2 against 0 and 1 together.
            analyzer.merge(nspace, accumulator.data(), sm->get_data(), true);
        }
    });
}

// ---------------------------------------------------------------- child merge

namespace {

// to |= from over the mask's width.
void or_mask(ASMM_IMASK* to, const ASMM_IMASK* from)
{
    // Both masks must exist and be equally wide. The bits are set through the mask's own
    // interface, with positions made for the target's namespace, and no bit is ever cleared.
    MODULE_ASSERT(to != NULL && from != NULL);
    if (to->get_width() != from->get_width()) MODULE_INTERNAL_ERROR("to.get_width() == from.get_width()");
    const std::uint8_t* data = from->get_data();
    for (std::uint32_t i = 0; i < from->get_width(); ++i)
        if (bit_of(data, i)) to->set_bit(ASMMDB_TYPE_DPOS::make(static_cast<std::uint32_t>(to->get_nspace()), i), true);
}

// Collects the bit errors of one comparison into one summary message (made
// by `make` at the first failing sector) and posts it.
class SUMMARY {
public:
    // Calls make for the first failing sector and reuses that message for later ones, so many bad
    // sectors still give a single posted message. The sector's errors move into it before the
    // sector analyzer is destroyed.
    template <typename MAKE>
    void add(ASM2_SECTOR_MASK_ANALYZER& sector, MAKE&& make)
    {
        if (!m_message) m_message.reset(make());
        sector.add_messages_to(*m_message);
    }
    // May be called only after at least one add; callers use their result flag to ensure that. The
    // release passes the message on, so this object does not delete it.
    void post()
    {
        if (!m_message) MODULE_INTERNAL_ERROR("msg!=nullptr");
        asm2_post_message(m_message.release(), nullptr);
    }

private:
    std::unique_ptr<MSG_POST> m_message;
};

}  // namespace

// Ors the child's masks into the parent's, sector by sector, and leaves the child as it was. It
// covers the CRAM and ERAM region masks and the PR masks of the parent's kinds; the child needs a
// mask wherever the parent's sector type defines the namespace, or or_mask fails.
void ASM2_PR_MASKS_ANALYZER::fold_region(ASM2_IPR_REGION& parent, ASM2_IPR_REGION& child)
{
    const ASMMDB_ITYPE_DEVICE& type = parent.get_type_device();
    for (std::uint32_t row = 0; row < type.get_num_x0(); ++row)
        for (std::uint32_t column = 0; column < type.get_num_x1(); ++column) {
            ASM2_IPR_REGION_SECTOR* to = parent.get_pr_sector(row, column);
            const ASMMDB_ITYPE_SECTOR* sector_type = to->get_type_sector();
            if (!sector_type) continue;
            const ASM2_IPR_REGION_SECTOR* from = child.get_pr_sector(row, column);
            for (IASMMDB::NSPACE_TYPE nspace : {IASMMDB::CRAM, IASMMDB::ERAM})
                if (sector_type->get_nspace(nspace).is_defined()) or_mask(to->get_mask(nspace), from->get_mask(nspace));
            for (ASM2_PR_MASK_TYPE kind : parent.get_mask_kinds())
                if (sector_type->get_nspace(asm2_pr_mask_type_nspace(kind)).is_defined())
                    or_mask(to->get_pr_mask(kind), from->get_pr_mask(kind));
        }
}

// Finds children by name: partition "a" takes in "a.b" and also "a.b.c", as both start with "a.".
// Since each ancestor folds in all its descendants directly, the order of the partitions does not
// change the result. The static region 0 takes no part.
void ASM2_PR_MASKS_ANALYZER::merge_child_regions(ASM2_IPARTITIONS& partitions)
{
    const int n = partitions.get_nregions();
    for (int e = 1; e < n; ++e) {
        // The dot belongs to the prefix so that "ab" is not taken for a child of "a".
        const std::string prefix = partitions.get_partition_name(e) + ".";
        for (int i = 1; i < n; ++i) {
            // Searching backwards from position 0 can match just at the start, so this is a
            // starts-with test.
            if (i == e || partitions.get_partition_name(i).rfind(prefix, 0) != 0) continue;
            fold_region(*m_pr_regions.get_pr_region(e), *m_pr_regions.get_pr_region(i));
        }
    }
}

// ---------------------------------------------------------------- region masks

struct ASM2_PR_MASKS_ANALYZER::REFERENCE {
    // A region with masks of its own, into which a base file is read, so that it can be compared
    // bit by bit with the region of this run.
    std::unique_ptr<ASM2_IPR_REGION> region;
    std::unique_ptr<POF_ISECTORS> sections;  // declared last: deleted before the region
};

// Finds the base mask file, or posts an error and returns an empty path. A PR region may fall back
// on the other format: with base.msf missing, base.pmsf is tried, and the other way round. The
// static region has no such fallback.
FIO_PATH ASM2_PR_MASKS_ANALYZER::locate_base_mask_file(const FIO_PATH& path, const std::string& name,
                                                       bool is_static)
{
    if (FIO_FILE_SYSTEM::exists(path)) return path;
    if (is_static) {
        asm2_post_message(EASM2_ASM2_PR_MISSING_STATIC_MSF_FILE(path.fullpath()), nullptr);
        return FIO_PATH();
    }
    // An extension other than pmsf, cmsf included, switches to msf's partner pmsf; pmsf itself
    // switches to msf.
    const FIO_PATH switched = path.extension(path.get_extension() == "pmsf" ? "msf" : "pmsf");
    if (FIO_FILE_SYSTEM::exists(switched)) return switched;
    asm2_post_message(EASM2_ASM2_PR_MISSING_REFERENCE_MSF_FILE(path.fullpath(), name), nullptr);
    return FIO_PATH();
}

// Makes an unbound region with the name and device type of the region under test, gives it masks
// and reads the file into it. The masks have to be created before the read, which works on a bound
// region. The sections object is null when the reader returned none.
ASM2_PR_MASKS_ANALYZER::REFERENCE ASM2_PR_MASKS_ANALYZER::read_reference(ASM2_IDEVICE& device,
                                                                         const ASM2_IPR_REGION& region,
                                                                         const FIO_PATH& path, bool is_static,
                                                                         bool pmsf)
{
    ASMM_IDEVICE& asmm = *device.get_asmm_device(m_instance);
    REFERENCE reference;
    reference.region.reset(asm2_pr_region_new(asmm.get_type(), region.get_name(), is_static));
    reference.region->create_masks(asmm);
    const ASM2_ITYPE_DEVICE& type_device = *device.get_type_device();
    reference.sections.reset(pmsf ? reference.region->read_pmsf(type_device, path)
                                  : reference.region->read_mask_file(type_device, path));
    return reference;
}

// Compares one kind of mask over all sectors and returns true when they agree. A negative mask
// type means the region's own mask of the namespace; any other value means the PR mask of that
// type.
bool ASM2_PR_MASKS_ANALYZER::compare_region_masks(IASMMDB::NSPACE_TYPE nspace, std::int32_t mask_type,
                                                  ASM2_IPR_REGION& reference, ASM2_IPR_REGION& region,
                                                  const std::string& name)
{
    const std::string label =
        name + " " + (mask_type < 0 ? nspace_display_name(nspace) : std::string(asm2_pr_mask_type_name(mask_type)));
    // A PR mask type fixes its own namespace, so whatever the caller passed is replaced. This must
    // happen before the sector loop, which picks sector types and sizes by it.
    if (mask_type >= 0) nspace = asm2_pr_mask_type_nspace(mask_type);
    SUMMARY summary;
    bool same = true;
    const ASMMDB_ITYPE_DEVICE& type = region.get_type_device();
    for (std::uint32_t row = 0; row < type.get_num_x0(); ++row)
        for (std::uint32_t column = 0; column < type.get_num_x1(); ++column) {
            ASM2_IPR_REGION_SECTOR& sector = *region.get_pr_sector(row, column);
            const ASMMDB_ITYPE_SECTOR* sector_type = type_defining(sector, nspace);
            // A sector without the namespace has nothing to compare and does not count as a
            // failure.
            if (!sector_type) continue;
            ASM2_IPR_REGION_SECTOR& ref_sector = *reference.get_pr_sector(row, column);
            const ASMM_IMASK* data = mask_type < 0 ? sector.get_mask(nspace) : sector.get_pr_mask(mask_type);
            const ASMM_IMASK* ref_data =
                mask_type < 0 ? ref_sector.get_mask(nspace) : ref_sector.get_pr_mask(mask_type);
            MODULE_ASSERT(data != NULL && ref_data != NULL);
            ASM2_SECTOR_MASK_ANALYZER analyzer(ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(IASMMDB::CORE, row, column),
                                               *sector_type, *this);
            // Together the two width tests tie the sector type's size to both masks, and
            // compare_first_difference, which gets bare pointers, relies on that.
            if (analyzer.get_num_bytes(nspace) != bytes_of_bits(ref_data->get_width()))
                MODULE_INTERNAL_ERROR("num_bytes == BITS_TO_BYTES(ref_data.get_width())");
            if (data->get_width() != ref_data->get_width())
                MODULE_INTERNAL_ERROR("data.get_width() == ref_data.get_width()");
            // The scan of one sector ends at its first differing byte, but the loop goes on, so
            // each failing sector appears in the summary.
            if (analyzer.compare_first_difference(nspace, ref_data->get_data(), data->get_data(), label)) continue;
            same = false;
            summary.add(analyzer, [&] { return EASM2_ASM2_PR_INVALID_MASK(label, hint()); });
        }
    if (same) {
        debug_stream() << "Compare " << label << " mask - looks good\n";
    } else {
        debug_stream() << "MASK comparison FAILED for " << label << " mask!\n";
        summary.post();
    }
    return same;
}

// Lists the sectors in which the region has CRAM bits, with their CRAM and ERAM counts. A sector
// with ERAM bits alone is left out.
void ASM2_PR_MASKS_ANALYZER::print_region_sectors(const ASM2_IREGION& region, const std::string& name)
{
    debug_stream() << "Regions Assembler identifies bits for " << name << " in sectors:\n";
    for_each_core_sector(region, [&](std::uint32_t row, std::uint32_t column, const ASM2_IREGION_SECTOR& sector) {
        const ASMM_IMASK* cram = sector.get_mask(IASMMDB::CRAM);
        const std::int32_t cram_bits = cram ? count_mask_bits(*cram) : 0;
        if (cram_bits == 0) return;
        const ASMM_IMASK* eram = sector.get_mask(IASMMDB::ERAM);
        debug_stream() << "    " << ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(IASMMDB::CORE, row, column) << ": "
                       << cram_bits << " CRAM, " << (eram ? count_mask_bits(*eram) : 0) << " ERAM bits\n";
    });
}

// Finds the base file, reads it into a reference region and compares all masks of the region with
// it. False means a missing file, a file that gave no sections or a difference.
bool ASM2_PR_MASKS_ANALYZER::verify_region_masks(ASM2_IDEVICE& device, ASM2_IPR_REGION& region,
                                                 const std::string& name, const FIO_PATH& path)
{
    // A region without PR mask kinds is treated as the static one, which affects the file search,
    // the message and the reference region.
    const bool is_static = region.get_mask_kinds().empty();
    const FIO_PATH located = locate_base_mask_file(path, name, is_static);
    if (located.empty()) return false;
    asm2_post_message(is_static ? static_cast<MSG_POST*>(IASM2_ASM2_PR_BASE_STATIC_MSF_FILE(located.fullpath()))
                                : IASM2_ASM2_PR_BASE_MSF_FILE(located.fullpath(), name),
                      nullptr);
    // The reader is chosen by the file that was found, not the one asked for, since the search may
    // have switched the format.
    const std::string ext = located.get_extension();
    REFERENCE reference = read_reference(device, region, located, is_static, ext == "pmsf" || ext == "cmsf");
    bool result = false;
    if (reference.sections) {
        result = compare_region_masks(IASMMDB::CRAM, -1, *reference.region, region, name);
        // The comparison stands before the && so that it runs even after an earlier failure, and
        // one run reports all differing masks. The same form is used throughout these checks.
        result = compare_region_masks(IASMMDB::ERAM, -1, *reference.region, region, name) && result;
        for (ASM2_PR_MASK_TYPE kind : region.get_mask_kinds())
            if (kind != ASM2_PR_MASK_INIT_RAM)
                result = compare_region_masks(IASMMDB::CRAM, kind, *reference.region, region, name) && result;
    }
    debug_stream() << "ASM2_PR_REGIONS_ANALYZER - " << name
                   << (result ? " mask looks good\n" : " mask verification FAILED\n");
    return result;
}

// Verifies the run against its base revisions in stages: the PR regions, then the static region,
// then the logic kept from the base images. Regions without a base mask file are passed over and
// do not fail.
bool ASM2_PR_MASKS_ANALYZER::verify_masks(ASM2_IDEVICE& device, ASM2_IPARTITIONS& partitions)
{
    // The base image list and the stored vectors used below exist just in the PR form of the
    // partitions.
    auto* pr_partitions = dynamic_cast<ASM2_IPR_PARTITIONS*>(&partitions);
    if (!pr_partitions) MODULE_INTERNAL_ERROR("partitions of partial reconfiguration");
    const ASM2_IPROJECT_REVISION_INFO& info = partitions.get_revision_info();
    const std::string ext = FIO_PATH(info.get_output_name()).get_extension();
    const int n = partitions.get_nregions();
    bool result = true;
    for (int i = 1; i < n; ++i) {
        const std::string& name = partitions.get_partition_name(i);
        const ASM2_BASE_REVISION& base = info.get_base_revision(static_cast<std::size_t>(i));
        ASM2_IPR_REGION& region = *m_pr_regions.get_pr_region(i);
        if (base.base_mask_file.empty()) {
            debug_stream() << "ASM2_PR_REGIONS_ANALYZER - nothing to do for region " << name
                           << " - going ahead with writing mask\n";
        } else {
            // The base name's extension is replaced: by cmsf if the base is marked so, otherwise
            // by the extension of this run's output name.
            const FIO_PATH path = FIO_PATH(base.base_mask_file).extension(base.cmsf ? "cmsf" : ext);
            result = verify_region_masks(device, region, name, path) && result;
        }
        if (cfg_is_on("asm2_sector_pr_debug")) print_region_sectors(region, name);
    }
    if (n > 0) {
        const ASM2_BASE_REVISION& base = info.get_base_revision(0);
        if (base.base_mask_file.empty()) {
            // Reached only if all PR regions matched, so an earlier failure skips the static
            // region and the base images.
            debug_stream() << "ASM2_PR_REGIONS_ANALYZER - nothing to do for static region - going ahead with "
                              "writing mask\n";
        } else if (result) {
            // The images are compared after the static mask has matched its base, because
            // compare_static_bits uses that mask to choose which bits must be equal.
            if (verify_region_masks(device, *m_pr_regions.get_pr_region(0), "static", FIO_PATH(base.base_mask_file))) {
                for (const std::string& sof : pr_partitions->get_base_sof_files())
                    result = verify_preserved_logic(device, *pr_partitions, sof) && result;
            } else {
                result = false;
            }
        }
    }
    // An extra check for debugging; the returned result stays as it is, whatever the check finds.
    if (cfg_is_on("debug_pr_security")) verify_secure_pr_masks(device, *pr_partitions);
    return result;
}

// ---------------------------------------------------------------- security masks

ASM2_ATTACK_VECTORS ASM2_ATTACK_VECTORS::of(const PRSEC_VECTOR_STORE& store)
{
    // Copies the store's lists so that two stores can be compared as plain data. Sizes count from
    // 1, so entry 0 stays empty: with num_sizes 3 the lists for 1 and 2 are filled.
    ASM2_ATTACK_VECTORS set;
    set.type = store.get_type();
    set.num_sizes = store.get_num_sizes();
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // length.
    set.entries.resize(static_cast<std::size_t>(std::max(set.num_sizes, 0)));
    for (int i = 1; i < set.num_sizes; ++i) set.entries[static_cast<std::size_t>(i)] = store.get_entries(i);
    return set;
}

const std::vector<std::uint64_t>& ASM2_ATTACK_VECTORS::get(int size) const
{
    // A size outside the stored range yields this shared empty list, so the returned reference is
    // valid for any argument.
    static const std::vector<std::uint64_t> none;
    return size > 0 && static_cast<std::size_t>(size) < entries.size() ? entries[static_cast<std::size_t>(size)]
                                                                        : none;
}

namespace {

// The description of a vector entry's CRAM bit; "<unknown>" past the
// sector's CRAM bits.
std::string describe_vector_bit(const ASM2_SECTOR_MASK_ANALYZER& sector, std::uint64_t entry)
{
    // The low 32 bits of an entry are its CRAM bit number; the upper half is not used for the
    // text.
    const auto bit = static_cast<std::uint32_t>(entry & 0xFFFFFFFFu);
    // Tested first because get_position does no range check of its own, and a bad entry should
    // still give readable text.
    if (bit >= 8u * sector.get_num_bytes(IASMMDB::CRAM)) {
        std::ostringstream text;
        text << "address: " << sector.get_id() << " <unknown>";
        return text.str();
    }
    return sector.describe_bit(IASMMDB::CRAM, bit);
}

}  // namespace

// Compares the lists size by size and entry by entry, writes the differences to the stream and
// returns true when there are none. The order of entries matters: the same entries in another
// order count as differences. Unequal types, sizes or list lengths are internal errors.
bool asm2_compare_attack_vectors(const ASM2_ATTACK_VECTORS& current, const ASM2_ATTACK_VECTORS& reference,
                                 const std::string& label, const ASM2_SECTOR_MASK_ANALYZER& sector,
                                 std::ostream& out)
{
    if (current.type != reference.type) MODULE_INTERNAL_ERROR("vectors.get_type() == ref_vectors.get_type()");
    if (current.num_sizes != reference.num_sizes)
        MODULE_INTERNAL_ERROR("vectors.get_vector_sizes() == ref_vectors.get_vector_sizes()");
    // Sizes start at 1, so a count below 2 leaves nothing to compare.
    if (current.num_sizes < 2) return true;
    int mismatches = 0;
    for (int i = 1; i < current.num_sizes; ++i) {
        const std::vector<std::uint64_t>& entries = current.get(i);
        const std::vector<std::uint64_t>& ref_entries = reference.get(i);
        // The walk below indexes both lists with the same j and is bounded by the first one's
        // length.
        if (entries.size() != ref_entries.size())
            MODULE_INTERNAL_ERROR_F("Number of %d-bit %s for CORE sector (%d, %d) doesn't match reference %s", i,
                                    label, static_cast<std::int32_t>(sector.get_id().get_x0()),
                                    static_cast<std::int32_t>(sector.get_id().get_x1()), label);
        for (std::size_t j = 0; j < entries.size();) {
            if (entries[j] == ref_entries[j]) {
                ++j;
            } else {
                out << "Expected " << label << ": " << describe_vector_bit(sector, ref_entries[j]) << ",\n"
                    << "                 got: " << describe_vector_bit(sector, entries[j]) << "\n";
                ++mismatches;
                j += static_cast<std::size_t>(i);
            }
            // Limits the output: the count runs on across the sizes, and the list being walked is
            // left once 16 mismatches are written.
            if (mismatches > 15) break;
        }
    }
    return mismatches == 0;
}

// Goes over the sectors with CRAM and compares the vector stores of the region and the reference.
// It returns true when no sector differs.
bool ASM2_PR_MASKS_ANALYZER::compare_attack_vectors(ASM2_IPR_REGION& reference, ASM2_IPR_REGION& region,
                                                    const std::string& name)
{
    bool result = true;
    const ASMMDB_ITYPE_DEVICE& type = region.get_type_device();
    for (std::uint32_t row = 0; row < type.get_num_x0(); ++row)
        for (std::uint32_t column = 0; column < type.get_num_x1(); ++column) {
            ASM2_IPR_REGION_SECTOR& sector = *region.get_pr_sector(row, column);
            const ASMMDB_ITYPE_SECTOR* sector_type = type_defining(sector, IASMMDB::CRAM);
            if (!sector_type) continue;
            const PRSEC_VECTOR_STORE* vectors = sector.get_vector_recorder();
            const PRSEC_VECTOR_STORE* ref_vectors = reference.get_pr_sector(row, column)->get_vector_recorder();
            // No store on either side means there is nothing to compare. A store on just one side
            // is an internal error, and the text says whether the reference lacks it.
            if (!vectors && !ref_vectors) continue;
            if (!vectors || !ref_vectors)
                MODULE_INTERNAL_ERROR_F("Missing attack vector information for CORE sector (%d, %d) in%s security "
                                        "masks",
                                        static_cast<std::int32_t>(row), static_cast<std::int32_t>(column),
                                        ref_vectors ? "" : " reference");
            ASM2_SECTOR_MASK_ANALYZER analyzer(ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(IASMMDB::CORE, row, column),
                                               *sector_type, *this);
            if (!asm2_compare_attack_vectors(ASM2_ATTACK_VECTORS::of(*vectors), ASM2_ATTACK_VECTORS::of(*ref_vectors),
                                             "peek vectors", analyzer, debug_stream())) {
                result = false;
                break;  // the rest of the row
            }
        }
    if (result)
        debug_stream() << "Compare " << name << " vectors - looks good\n";
    else
        debug_stream() << "VECTORS comparison FAILED for region " << name << " mask!\n";
    return result;
}

// Compares a region with its base security mask file: the CRAM mask, the ERAM mask and the
// vectors. A missing file is a posted error and gives false.
bool ASM2_PR_MASKS_ANALYZER::verify_security_masks(ASM2_IDEVICE& device, ASM2_IPR_REGION& region,
                                                   const std::string& name, const FIO_PATH& path)
{
    if (!FIO_FILE_SYSTEM::exists(path)) {
        asm2_post_message(EASM2_ASM2_PR_MISSING_REFERENCE_SMSF_FILE(path.fullpath(), name), nullptr);
        return false;
    }
    debug_stream() << "Using security mask " << path.fullpath() << " as base for " << name
                   << " security verification\n";
    // Read as a static region and with the mask file reader; the comparisons below use no PR mask
    // kinds.
    REFERENCE reference = read_reference(device, region, path, true, false);
    bool result = false;
    if (reference.sections) {
        result = compare_region_masks(IASMMDB::CRAM, -1, *reference.region, region, name);
        result = compare_region_masks(IASMMDB::ERAM, -1, *reference.region, region, name) && result;
        result = compare_attack_vectors(*reference.region, region, name) && result;
    }
    debug_stream() << "ASM2_PR_REGIONS_ANALYZER - " << name << " security mask "
                   << (result ? "looks good\n" : "verification FAILED\n");
    return result;
}

// Looks for a security mask file beside each PR region's base mask file and verifies the region
// against it. It returns true when all examined regions match or there is none to examine.
bool ASM2_PR_MASKS_ANALYZER::verify_secure_pr_masks(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions)
{
    const ASM2_IPROJECT_REVISION_INFO& info = partitions.get_revision_info();
    const int n = partitions.get_nregions();
    for (int i = 1; i < n; ++i) {
        // One region with any of these flags set ends the whole check with an error, and as this
        // loop comes first, nothing has been compared by then.
        const auto& flags = info.get_base_revision(static_cast<std::size_t>(i)).hierarchy_flags;
        if (flags[0] || flags[1] || flags[2]) {
            MSG_POST* message = EASM2_ASM2_HPR_NOT_SUPPORTED();
            message->set_report(nullptr);
            asm2_post_message(message, nullptr);
            return false;
        }
    }
    // Region 0 is the static region, so fewer than two regions means no PR region.
    if (n < 2) return true;
    bool result = true;
    for (int i = 1; i < n; ++i) {
        const std::string& name = partitions.get_partition_name(i);
        const ASM2_BASE_REVISION& base = info.get_base_revision(static_cast<std::size_t>(i));
        if (base.base_mask_file.empty() || base.cmsf) {
            debug_stream() << "ASM2_PR_REGIONS_ANALYZER - nothing to do for region " << name
                           << " security mask checks\n";
            continue;
        }
        // From here a base mask is known to exist, so vectors are expected for the region; an
        // empty set is an internal error, not a failed comparison.
        if (partitions.get_vectors(i).empty())
            MODULE_INTERNAL_ERROR_F("The attack vector information from previous compilation stage is missing for "
                                    "region %s",
                                    name);
        // The file is expected under the base mask's name: base.msf leads to base.smsf.
        const FIO_PATH path = FIO_PATH(base.base_mask_file).extension("smsf");
        result = verify_security_masks(device, *m_pr_regions.get_pr_region(i), name, path) && result;
    }
    if (!result) debug_stream() << "Secure PR masks verification FAILED! See debug information for more details\n";
    return result;
}

// ---------------------------------------------------------------- preserved logic

IASMMDB::NSPACE_TYPE asm2_pof_section_nspace(std::int32_t kind, std::int32_t sector_kind)
{
    switch (kind) {
    case POF_SECTION::OPTIONS: return IASMMDB::OPTION;
    case POF_SECTION::SHADOW_OPTIONS: return IASMMDB::SHADOW_OPTION;
    case POF_SECTION::CRAM: return IASMMDB::CRAM;
    case POF_SECTION::CFF: return sector_kind == POF_SECTOR::CORE ? IASMMDB::CFF : IASMMDB::IOCSR;
    case POF_SECTION::ERAM: return IASMMDB::ERAM;
    case POF_SECTION::MCU: return IASMMDB::MCU;
    case POF_SECTION::BEADBUS: return IASMMDB::BEADBUS;
    // These kinds have no namespace to map to, and MAX_NSPACE stands for that.
    case POF_SECTION::AVMM: return IASMMDB::MAX_NSPACE;
    case POF_SECTION::HIPI: return IASMMDB::HIPI;
    case POF_SECTION::AVMM2: return IASMMDB::MAX_NSPACE;
    default: MODULE_INTERNAL_ERROR_F("Unknown nspace = %d", kind);
    }
}

// A differing bit is explained when it lies in a region that select_changed_regions put on the
// list, so the answer depends on which base image was selected last.
bool ASM2_PR_MASKS_ANALYZER::is_bit_accounted_for(const ASM2_SECTOR_MASK_ANALYZER& sector, ASMMDB_TYPE_DPOS position)
{
    // With no changed region nothing explains a difference, whatever the
    // shared-place knob says.
    if (m_change_regions.empty()) return false;
    const ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID& id = sector.get_id();
    for (const ASM2_IPR_REGION* region : m_change_regions)
        if (region->get_sector(id.get_type(), id.get_x0(), id.get_x1())->is_bit_set(position)) return true;
    return false;
}

// Splits the regions by base image: those built on this one are preserved, and the others are
// changed, so their bits may differ from it. If regions 0 and 1 use a.sof and region 2 uses b.sof,
// then a.sof gives the changed list {2} and b.sof gives {0, 1}.
std::size_t ASM2_PR_MASKS_ANALYZER::select_changed_regions(ASM2_IPR_PARTITIONS& partitions, const FIO_PATH& sof)
{
    const ASM2_IPROJECT_REVISION_INFO& info = partitions.get_revision_info();
    const int n = partitions.get_nregions();
    // verify_masks calls this chain once per base image, so entries left from the previous one
    // would excuse the wrong differences.
    m_change_regions.clear();
    m_change_regions.reserve(static_cast<std::size_t>(std::max(n, 0)));
    std::string preserved_names;
    for (int i = 0; i < n; ++i) {
        if (FIO_PATH(info.get_base_revision(static_cast<std::size_t>(i)).base_sof_file) == sof)
            preserved_names += partitions.get_partition_name(i) + ", ";
        else
            m_change_regions.push_back(m_pr_regions.get_pr_region(i));
    }
    // No region has changed, so there is just a warning here; any difference found later counts as
    // unexplained.
    if (m_change_regions.empty()) {
        asm2_post_message(WASM2_ASM2_PR_MISSING_NEW_REVISIONS(sof.fullpath()), nullptr);
    } else {
        // An image that is nobody's base should not have been listed, and the trimming below needs
        // at least one name with its separator.
        if (preserved_names.empty()) MODULE_INTERNAL_ERROR("preserved_names.size()");
        // Drops the last ", ".
        preserved_names.resize(preserved_names.size() - 2);
        asm2_post_message(IASM2_ASM2_PR_BASE_SOF_FILE(sof.fullpath(), preserved_names), nullptr);
    }
    return m_change_regions.size();
}

// Finds the sector type for a sector of a programming file. The device type is taken from region
// 0, so the region set must not be empty.
const ASMMDB_ITYPE_SECTOR& ASM2_PR_MASKS_ANALYZER::sof_sector_type(const POF_ITYPE_SECTOR_ID& id) const
{
    const ASMMDB_ITYPE_DEVICE& type = m_pr_regions.get_region(0)->get_type_device();
    // Index 0 serves CORE sectors and those whose druvel type is "N/A"; others are looked up by
    // name. A negative index means the name is unknown and ends in the same internal error as a
    // missing type.
    std::int32_t index = 0;
    if (id.get_sector_type() != POF_SECTOR::CORE && id.get_druvel_type() != "N/A")
        index = type.get_druvel_index(id.get_druvel_type().c_str());
    const ASMMDB_ITYPE_SECTOR* sector_type =
        index < 0 ? nullptr
                  : type.get_type_sector_by_index(asm2_to_asmmdb_sector_type(id.get_sector_type()),
                                                  static_cast<std::uint32_t>(id.get_x0()),
                                                  static_cast<std::uint32_t>(id.get_x1()), index);
    if (!sector_type)
        MODULE_INTERNAL_ERROR_F("No sector type for %s sector (%d, %d)",
                                std::string(kPofSectorTypeNames.at(static_cast<std::size_t>(id.get_sector_type()))),
                                id.get_x0(), id.get_x1());
    return *sector_type;
}

namespace {

// The base sector's section of the kind; null when the base lacks it.
const POF_ISECTION* base_section(POF_ISECTORS& base, const POF_ITYPE_SECTOR_ID& id, POF_SECTION_KIND kind)
{
    // CORE sectors are asked for with "N/A" whatever their id says, so they pair by place alone;
    // other sectors must also agree in druvel type.
    const POF_ISECTIONS* sector = base.get_sector_by_id(id.get_sector_type(), id.get_x0(), id.get_x1(),
                                                        id.get_sector_type() == POF_SECTOR::CORE ? std::string("N/A")
                                                                                                  : id.get_druvel_type());
    // Null thus covers both a sector and a section that the base does not have, and callers treat
    // either as an internal error.
    return sector ? sector->get_section_by_kind(kind) : nullptr;
}

ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID analyzer_id(const POF_ITYPE_SECTOR_ID& id)
{
    // The programming file and the device database number the sector types differently, so the
    // type is converted before the regions can be asked about the sector.
    return ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID(asm2_to_asmmdb_sector_type(id.get_sector_type()),
                                                static_cast<std::uint32_t>(id.get_x0()),
                                                static_cast<std::uint32_t>(id.get_x1()));
}

}  // namespace

// Looks for differences from the base image that no changed region explains. Returns true on
// failure, unlike the two comparisons that follow. It walks the sections of the current image and
// needs a partner in the base for each.
bool ASM2_PR_MASKS_ANALYZER::compare_preserved_bits(POF_SECTION_KIND kind, POF_ISECTORS& base,
                                                    POF_ISECTORS& current, const std::string& label)
{
    SUMMARY summary;
    bool compared = false;
    bool failed = false;
    for (std::int32_t i = 0; i < current.get_sector_count(); ++i) {
        POF_ISECTIONS& sector = *current.get_sector(i);
        const POF_ITYPE_SECTOR_ID& id = sector.get_id();
        // The changed regions are asked by sector, and their grid holds CORE sectors only.
        if (id.get_sector_type() != POF_SECTOR::CORE) continue;
        const IASMMDB::NSPACE_TYPE nspace = asm2_pof_section_nspace(kind, id.get_sector_type());
        const POF_ISECTION* data = sector.get_section_by_kind(kind);
        if (!data) continue;
        // Remembers that a section of this kind was found; a device without any then prints no
        // verdict.
        compared = true;
        const ASMMDB_ITYPE_SECTOR& sector_type = sof_sector_type(id);
        ASM2_SECTOR_MASK_ANALYZER analyzer(analyzer_id(id), sector_type, *this);
        const POF_ISECTION* ref_data = base_section(base, id, kind);
        if (!ref_data) MODULE_INTERNAL_ERROR("ref_data");
        if (!sector_type.get_nspace(nspace).is_defined())
            MODULE_INTERNAL_ERROR("m_sector_type.get_bounds().is_defined(nspace)");
        // The section sizes are checked here because compare_accounted receives bare pointers and
        // takes its bound from the sector type.
        const std::uint32_t num_bytes = analyzer.get_num_bytes(nspace);
        if (num_bytes != ref_data->get_type().get_num_bytes())
            MODULE_INTERNAL_ERROR("num_bytes == ref_data.get_type().get_num_bytes()");
        if (num_bytes != data->get_type().get_num_bytes())
            MODULE_INTERNAL_ERROR("num_bytes == data.get_type().get_num_bytes()");
        if (!analyzer.compare_accounted(nspace, ref_data->get_data(), data->get_data(), label)) continue;
        summary.add(analyzer, [&] { return EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL(label, hint()); });
        failed = true;
    }
    if (compared) {
        if (failed) {
            debug_stream() << "Found invalid BIT DIFFERENCES in " << label << "!\n";
            summary.post();
        } else {
            debug_stream() << "All bit differences in " << label << " are accounted for\n";
        }
    }
    return failed;
}

// Demands that the bits of the static region equal those of the base image; all other bits are
// masked out. The list of changed regions plays no part, so nothing can excuse a difference here.
// Returns true when the bits agree.
bool ASM2_PR_MASKS_ANALYZER::compare_static_bits(POF_SECTION_KIND kind, POF_ISECTORS& base, POF_ISECTORS& current,
                                                 const ASM2_IREGION& static_region, const std::string& label)
{
    SUMMARY summary;
    bool same = true;
    for (std::int32_t i = 0; i < current.get_sector_count(); ++i) {
        POF_ISECTIONS& sector = *current.get_sector(i);
        const POF_ITYPE_SECTOR_ID& id = sector.get_id();
        if (id.get_sector_type() != POF_SECTOR::CORE) continue;
        const POF_ISECTION* data = sector.get_section_by_kind(kind);
        if (!data) continue;
        const IASMMDB::NSPACE_TYPE nspace = asm2_pof_section_nspace(kind, id.get_sector_type());
        ASM2_SECTOR_MASK_ANALYZER analyzer(analyzer_id(id), sof_sector_type(id), *this);
        const POF_ISECTION* ref_data = base_section(base, id, kind);
        if (!ref_data) MODULE_INTERNAL_ERROR("ref_data");
        // The file's sector coordinates are used directly as row and column of the region grid.
        const ASMM_IMASK* mask = static_region
                                     .get_sector(IASMMDB::CORE, static_cast<std::uint32_t>(id.get_x0()),
                                                 static_cast<std::uint32_t>(id.get_x1()))
                                     ->get_mask(nspace);
        MODULE_ASSERT(mask != NULL);
        if (analyzer.compare_masked(nspace, *mask, *ref_data, *data, label)) continue;
        summary.add(analyzer, [&] { return EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL(label, hint()); });
        same = false;
    }
    if (same) {
        debug_stream() << "Compare masked " << label << " bits - everything ok\n";
    } else {
        debug_stream() << "Found BIT DIFFERENCES in masked " << label << "bits!\n";
        summary.post();
    }
    return same;
}

// Compares whole sections without masks, for data that must equal the base image entirely. It
// covers sectors of all types, not just CORE, and so the CFF kind also checks the IOCSR data of
// the others. Returns true when there is no difference or no such section.
bool ASM2_PR_MASKS_ANALYZER::compare_sector_data(POF_SECTION_KIND kind, POF_ISECTORS& base, POF_ISECTORS& current,
                                                 const std::string& label)
{
    SUMMARY summary;
    bool compared = false;
    bool same = true;
    for (std::int32_t i = 0; i < current.get_sector_count(); ++i) {
        POF_ISECTIONS& sector = *current.get_sector(i);
        const POF_ITYPE_SECTOR_ID& id = sector.get_id();
        const POF_ISECTION* data = sector.get_section_by_kind(kind);
        if (!data) continue;
        const IASMMDB::NSPACE_TYPE nspace = asm2_pof_section_nspace(kind, id.get_sector_type());
        compared = true;
        const ASMMDB_ITYPE_SECTOR& sector_type = sof_sector_type(id);
        ASM2_SECTOR_MASK_ANALYZER analyzer(analyzer_id(id), sector_type, *this);
        const POF_ISECTION* ref_data = base_section(base, id, kind);
        if (!ref_data) MODULE_INTERNAL_ERROR("ref_data");
        if (!sector_type.get_nspace(nspace).is_defined())
            MODULE_INTERNAL_ERROR("m_sector_type.get_bounds().is_defined(nspace)");
        // Both sections are tied to the size from the sector type before the byte comparison runs
        // over them.
        if (analyzer.get_num_bytes(nspace) != ref_data->get_type().get_num_bytes())
            MODULE_INTERNAL_ERROR("num_bytes == ref_data.get_type().get_num_bytes()");
        if (data->get_type().get_num_bytes() != ref_data->get_type().get_num_bytes())
            MODULE_INTERNAL_ERROR("data.get_type().get_num_bytes() == ref_data.get_type().get_num_bytes()");
        if (analyzer.compare_first_difference(nspace, ref_data->get_data(), data->get_data(), label)) continue;
        summary.add(analyzer, [&] { return EASM2_ASM2_PR_LOGIC_VERIFICATION_FAIL(label, hint()); });
        same = false;
    }
    if (compared) {
        if (same) {
            debug_stream() << "No bit differences are found in " << label << "\n";
        } else {
            debug_stream() << "Found BIT DIFFERENCES in " << label << "!\n";
            summary.post();
        }
    }
    return same;
}

// Loads a base image and compares this run's sectors with it in three ways: differences in CRAM,
// ERAM and HIPI must lie in changed regions, static CRAM and ERAM must be equal under the static
// mask, and option, CFF and BEADBUS data must be equal as a whole.
bool ASM2_PR_MASKS_ANALYZER::verify_preserved_logic(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions,
                                                    const FIO_PATH& sof)
{
    if (!FIO_FILE_SYSTEM::exists(sof)) {
        asm2_post_message(EASM2_ASM2_PR_MISSING_BASE_SOF_FILE(sof.fullpath()), nullptr);
        return false;
    }
    // Must come before compare_preserved_bits, which reads the list that this call rebuilds for
    // the image.
    select_changed_regions(partitions, sof);
    // The base is loaded into a fresh device of the same type, so the current device is not
    // touched. It is held to the end of the method because the comparisons work on its sectors.
    std::unique_ptr<ASM2_IDEVICE> base_device(device.get_type_device()->create_device());
    base_device->load(sof);
    POF_ISECTORS* ref_sectors = base_device->get_sectors();
    if (!ref_sectors) MODULE_INTERNAL_ERROR("ref_sectors");
    POF_ISECTORS* sectors = device.get_sectors();
    if (!sectors) MODULE_INTERNAL_ERROR("sectors");
    const ASM2_IREGION& static_region = *m_pr_regions.get_region(0);
    // This flag is true on failure while passed below is true on success; the two are joined with
    // opposite signs at the end. Each call stands first in its expression so that all kinds are
    // checked and reported.
    bool unaccounted = compare_preserved_bits(POF_SECTION::CRAM, *ref_sectors, *sectors, "preserved CRAM");
    unaccounted = compare_preserved_bits(POF_SECTION::ERAM, *ref_sectors, *sectors, "preserved ERAM") || unaccounted;
    unaccounted = compare_preserved_bits(POF_SECTION::HIPI, *ref_sectors, *sectors, "preserved HIPI") || unaccounted;
    bool passed = compare_static_bits(POF_SECTION::CRAM, *ref_sectors, *sectors, static_region, "static CRAM");
    passed = compare_static_bits(POF_SECTION::ERAM, *ref_sectors, *sectors, static_region, "static ERAM") && passed;
    passed = compare_sector_data(POF_SECTION::OPTIONS, *ref_sectors, *sectors, "OPTIONS") && passed;
    passed = compare_sector_data(POF_SECTION::CFF, *ref_sectors, *sectors, "CFF") && passed;
    passed = compare_sector_data(POF_SECTION::BEADBUS, *ref_sectors, *sectors, "BEADBUS") && passed;
    const bool result = !unaccounted && passed;
    debug_stream() << "ASM2_PR_REGIONS_ANALYZER - " << "preserved logic"
                   << (result ? " looks good\n" : " verification FAILED\n");
    return result;
}

// ---------------------------------------------------------------- ASD analyzer

std::int32_t ASM2_ASD_REGIONS_ANALYZER::count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const
{
    // For ASD regions just CRAM bits are counted; any other namespace gives 0.
    return nspace == IASMMDB::CRAM ? ASM2_REGIONS_ANALYZER::count_region_bits(nspace, region) : 0;
}

// Counts the bits held by two or more regions, each once however many hold it. For three regions
// with bytes 0x03, 0x06 and 0x02 just bit 1 is shared, and the count is 1.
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
                // The shared bits have to be taken before the accumulator grows. The other way
                // round, the region's own bits would already be in it and all of them would count
                // as shared.
                shared[b] = static_cast<std::uint8_t>(shared[b] | (accumulator[b] & data[b]));
                accumulator[b] = static_cast<std::uint8_t>(accumulator[b] | data[b]);
            }
        }
        count += count_bits(shared.data(), num_bytes);
    });
    return count;
}

// Sharing bits is allowed for ASD regions, so this reports a number and raises no error. The early
// return saves the pass over all sectors when nobody would see the result.
void ASM2_ASD_REGIONS_ANALYZER::check_overlaps()
{
    if (!asm2_regions_debug_enabled()) return;
    debug_stream() << "  " << count_shared_bits(IASMMDB::CRAM) << " BCM bits are set for 2 or more regions"
                   << "\n";
}

// The analyzer is allocated here and belongs to the caller.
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
