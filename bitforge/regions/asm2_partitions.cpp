/*
 * Answers which region a block belongs to and what each region holds, on top of a DBCM_REGIONS
 * that is referenced, not copied. bitforge_create_ipartitions picks the PR or the ASD kind; its
 * constructor indexes the blocks by id for the symbol lookups, while queries about one region go
 * by index to the DBCM_REGIONS. A PR block has exactly one region and a PR region one revision
 * record, whereas an ASD block may lie in several regions. Both kinds also act as their own
 * revision info, working on a private copy of the info they are given. A shared empty object
 * stands for a run without regions.
 */
#include "bitforge/regions/asm2_partitions.h"

#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_map>

namespace {

// Being noreturn, it lets overrides that return a reference or a value consist of this call alone,
// without a return statement.
[[noreturn]] void should_not_reach_here() { MODULE_INTERNAL_ERROR("Should not reach here"); }

const std::vector<int>& no_regions()
{
    // One static vector, so that a lookup without a match can still return a reference that stays
    // valid after the call.
    static const std::vector<int> empty;
    return empty;
}

// Block uids of instance symbols in the type database's symbol table.
std::vector<std::uint32_t> block_uids_of(const std::vector<VSYM>& blocks, const ASMMDB_SYMBOLS& symbols)
{
    std::vector<std::uint32_t> uids;
    uids.reserve(blocks.size());
    for (VSYM block : blocks) {
        // The lookup goes by name, not by the VSYM's own id. A name without a symbol stops the run
        // instead of being skipped, so the result has one uid per block, in the order of the
        // blocks.
        const ASMMDB_SYMBOL uid = symbols.get_symbol(block.cname());
        if (uid.is_null())
            MODULE_INTERNAL_ERROR_F("Not able to retrieve a valid block uid from ASMMDB_SYMBOL using %s", block.cname());
        uids.push_back(uid.get_id());
    }
    return uids;
}

// Whether `name` lies under `parent` in the region hierarchy ("a.b" and
// "a.b.c" under "a"; "a10" is not).
bool is_descendant(const std::string& name, const std::string& parent)
{
    // The size test comes first: it keeps the index parent.size() inside the name and makes a
    // region no descendant of itself, which fold_child_ids() relies on.
    return name.size() > parent.size() && name.compare(0, parent.size(), parent) == 0 && name[parent.size()] == '.';
}

constexpr std::uint64_t kUpperHalf = 0xFFFFFFFF00000000ull;

// ---------------------------------------------------------------- PR

class ASM2_PR_DBCM_PARTITION_INFO final : public ASM2_IPR_PARTITIONS {
public:
    // The regions must outlive this object, which keeps a reference to them. The revision info is
    // copied into a member, so the folding below changes the identifiers of the copy and not those
    // in the caller's info.
    ASM2_PR_DBCM_PARTITION_INFO(const DBCM_REGIONS& regions, ASM2_PROJECT_REVISION_INFO& info)
        : m_pr_masks(regions), m_sof_and_rev_info(info)
    {
        // Region index and record index are used as the same number from here on, so three regions
        // need exactly three records.
        if (static_cast<std::size_t>(m_pr_masks.get_nregions()) != m_sof_and_rev_info.base_revisions.size())
            MODULE_INTERNAL_ERROR("m_pr_masks.get_nregions() == m_sof_and_rev_info.base_revisions.size()");
        for (int i = 0; i < m_pr_masks.get_nregions(); ++i)
            for (VSYM block : m_pr_masks.get_blocks(i)) {
                // emplace refuses a key that is already there, so a block listed in two regions,
                // or twice in one, stops the run.
                if (!m_region_of.emplace(block.id(), i).second)
                    MODULE_INTERNAL_ERROR_F("Mapping already exists for %s", block.cname());
            }
        // Must follow the size check, as it uses record indexes to ask for region names. It
        // appends to the lists, so a second call would add the child identifiers again.
        fold_child_ids();
    }

    int get_nregions() const override { return m_pr_masks.get_nregions(); }
    int get_partition_by_symbol(std::uint32_t symbol) const override
    {
        auto it = m_region_of.find(symbol);
        // A block outside the regions is a normal case and yields -1, not an error.
        return it == m_region_of.end() ? ASM2_PR_UNKNOWN_REGION : it->second;
    }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t) const override { should_not_reach_here(); }
    const std::string& get_partition_name(int p) const override { return m_pr_masks.get_name(checked(p)); }
    const std::vector<VSYM>& get_blocks(int p) const override { return m_pr_masks.get_blocks(checked(p)); }
    const std::vector<std::uint32_t>& get_routing_elements(int p) const override
    {
        return m_pr_masks.get_routing_elements(checked(p));
    }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int p) const override
    {
        return m_pr_masks.get_routing_blocks(checked(p));
    }
    const std::vector<std::uint32_t>& get_power_tiles(int p) const override
    {
        return m_pr_masks.get_power_tiles(checked(p));
    }
    // The object is its own revision info, so the reference is valid only as long as the
    // partitions object.
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { return *this; }

    std::vector<std::string> get_base_sof_files() const override
    {
        // The set leaves one entry for regions that share a base file and returns the names
        // sorted, not in region order.
        std::set<std::string> files;
        for (int i = 0; i < get_nregions(); ++i) {
            const std::string& file = get_base_revision(static_cast<std::size_t>(i)).base_sof_file;
            if (!file.empty()) files.insert(file);
        }
        return {files.begin(), files.end()};
    }
    const std::vector<DBCM_REGIONS::VECTOR>& get_vectors(int p) const override
    {
        return m_pr_masks.get_vectors(checked(p));
    }
    std::vector<std::uint32_t> get_eram_init_block_uids(const ASMMDB_SYMBOLS& symbols) const override
    {
        return block_uids_of(m_pr_masks.get_eram_init_blocks(), symbols);
    }
    std::vector<std::uint32_t> get_block_uids(int p, const ASMMDB_SYMBOLS& symbols) const override
    {
        if (p <= ASM2_PR_UNKNOWN_REGION) MODULE_INTERNAL_ERROR("partition>ASM2_PR_UNKNOWN_REGION");
        return block_uids_of(m_pr_masks.get_blocks(p), symbols);
    }
    std::vector<std::uint32_t> get_routing_block_uids(int p, const ASMMDB_SYMBOLS& symbols) const override
    {
        if (p <= ASM2_PR_UNKNOWN_REGION) MODULE_INTERNAL_ERROR("partition > ASM2_PR_UNKNOWN_REGION");
        std::vector<VSYM> blocks;
        // Only the instance of each routing block is needed for the uid lookup.
        for (const DBCM_REGIONS::ROUTING_BLOCK& b : m_pr_masks.get_routing_blocks(p)) blocks.push_back(b.instance);
        return block_uids_of(blocks, symbols);
    }
    void add_report_line(const std::string& line) override { asm2_add_report_line(m_sof_and_rev_info, line); }

    const char* get_output_directory() const override { return m_sof_and_rev_info.get_output_directory(); }
    const char* get_output_name() const override { return m_sof_and_rev_info.get_output_name(); }
    const ASM2_BASE_REVISION& get_base_revision(std::size_t i) const override
    {
        // The index is unsigned, so this one comparison also catches a negative number cast to
        // size_t, which becomes a huge value.
        if (i >= static_cast<std::size_t>(get_nregions()))
            MODULE_INTERNAL_ERROR("partition > ASM2_PR_UNKNOWN_REGION && partition < m_pr_masks.get_nregions()");
        return m_sof_and_rev_info.get_base_revision(i);
    }
    std::vector<std::string>* get_report_lines() const override { return m_sof_and_rev_info.get_report_lines(); }

private:
    int checked(int p) const
    {
        // Valid indexes run from 0, the static region, to get_nregions() - 1. Returning p lets
        // callers wrap the argument in place.
        if (p <= ASM2_PR_UNKNOWN_REGION || p >= m_pr_masks.get_nregions())
            MODULE_INTERNAL_ERROR("partition > ASM2_PR_UNKNOWN_REGION && partition < m_pr_masks.get_nregions()");
        return p;
    }

    // Folds the first identifier of every descendant region into its
    // ancestors' lists, which end sorted. Only with a static region and at
    // least one partition, and only when record 1's first identifier is a
    // 64-bit one (its upper half not all ones). A descendant without
    // identifiers adds none.
    void fold_child_ids()
    {
        std::vector<ASM2_BASE_REVISION>& records = m_sof_and_rev_info.base_revisions;
        const int n = static_cast<int>(records.size());
        // A single record is the static region alone, which has no partitions to fold.
        if (n < 2) return;
        const std::vector<std::uint64_t>& first = records[1].pr_bitstream_ids;
        // Record 1 decides for the whole set: if its first identifier is 0xFFFFFFFF12345678, no
        // list is folded or sorted, whatever the other records hold.
        if (first.empty() || (first[0] & kUpperHalf) == kUpperHalf) return;
        // Example with regions 1 "a", 2 "a.b", 3 "a.b.c" and identifiers 0x30, 0x20, 0x10: "a"
        // collects 0x20 and 0x10 and ends as 0x10, 0x20, 0x30; then "a.b" ends as 0x10, 0x20;
        // "a.b.c" keeps 0x10. Here "a" reads the first identifier of "a.b" before that list is
        // itself folded and sorted. Region 0 neither gives nor receives identifiers.
        for (int i = 1; i < n; ++i) {
            std::vector<std::uint64_t>& ids = records[static_cast<std::size_t>(i)].pr_bitstream_ids;
            for (int j = 1; j < n; ++j) {
                if (!is_descendant(m_pr_masks.get_name(j), m_pr_masks.get_name(i))) continue;
                const std::vector<std::uint64_t>& child = records[static_cast<std::size_t>(j)].pr_bitstream_ids;
                // The child is a different region from i, so this push_back cannot reallocate the
                // vector that child refers to.
                if (!child.empty()) ids.push_back(child[0]);
            }
            // Runs for regions without descendants too, so their own identifiers also end in
            // ascending order. Equal identifiers are kept.
            std::sort(ids.begin(), ids.end());
        }
    }

    const DBCM_REGIONS& m_pr_masks;
    ASM2_PROJECT_REVISION_INFO m_sof_and_rev_info;
    std::unordered_map<std::uint32_t, int> m_region_of;
};

// ---------------------------------------------------------------- ASD

class ASM2_ASD_DBCM_PARTITION_INFO final : public ASM2_IASD_PARTITIONS {
public:
    ASM2_ASD_DBCM_PARTITION_INFO(const DBCM_REGIONS& regions, ASM2_PROJECT_REVISION_INFO& info)
        : m_asd_regions(regions), m_sof_and_rev_info(info)
    {
        // Regions are visited in ascending order, so each block's list is ascending as well.
        // Unlike for PR, a block in several regions is accepted, and the number of revision
        // records is not compared, since get_base_revision() is not available for ASD.
        for (int i = 0; i < m_asd_regions.get_nregions(); ++i)
            for (VSYM block : m_asd_regions.get_blocks(i)) m_regions_of[block.id()].push_back(i);
    }

    int get_nregions() const override { return m_asd_regions.get_nregions(); }
    // With several regions possible per block there is no single answer; ASD callers use
    // get_partitions_by_symbol().
    int get_partition_by_symbol(std::uint32_t) const override { should_not_reach_here(); }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t symbol) const override
    {
        auto it = m_regions_of.find(symbol);
        return it == m_regions_of.end() ? no_regions() : it->second;
    }
    const std::string& get_partition_name(int p) const override { return m_asd_regions.get_name(checked(p)); }
    const std::vector<VSYM>& get_blocks(int p) const override
    {
        return m_asd_regions.get_blocks(checked(p, "partition>ASM2_ASD_UNKNOWN_REGION && partition < m_asd_regions.get_nregions()"));
    }
    const std::vector<std::uint32_t>& get_routing_elements(int p) const override
    {
        return m_asd_regions.get_routing_elements(checked(p));
    }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int p) const override
    {
        return m_asd_regions.get_routing_blocks(
            checked(p, "partition>ASM2_ASD_UNKNOWN_REGION && partition < m_asd_regions.get_nregions()"));
    }
    const std::vector<std::uint32_t>& get_power_tiles(int p) const override
    {
        return m_asd_regions.get_power_tiles(checked(p));
    }
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { return *this; }

    int get_region_id(int p) const override
    {
        const std::string& name = m_asd_regions.get_name(checked(p));
        // The id comes from the region's name, not from its index p: "root" gives 0, "7" gives 7,
        // and "12ab" gives 12 because the parser stops at the first character that is no digit.
        if (name == "root") return 0;
        int id = 0;
        if (!asm2_parse_region_number(name, id)) MODULE_INTERNAL_ERROR_F("Invalid ASD region name %s", name.c_str());
        return id;
    }
    void add_report_line(const std::string& line) override { asm2_add_report_line(m_sof_and_rev_info, line); }

    const char* get_output_directory() const override { return m_sof_and_rev_info.get_output_directory(); }
    const char* get_output_name() const override { return m_sof_and_rev_info.get_output_name(); }
    const ASM2_BASE_REVISION& get_base_revision(std::size_t) const override { should_not_reach_here(); }
    std::vector<std::string>* get_report_lines() const override { return m_sof_and_rev_info.get_report_lines(); }

private:
    // The text parameter changes only the wording of the internal error; the range tested is the
    // same for every caller.
    int checked(int p,
                const char* text = "partition>ASM2_ASD_UNKNOWN_REGION && partition<m_asd_regions.get_nregions()") const
    {
        if (p <= ASM2_ASD_UNKNOWN_REGION || p >= m_asd_regions.get_nregions()) MODULE_INTERNAL_ERROR(text);
        return p;
    }

    const DBCM_REGIONS& m_asd_regions;
    ASM2_PROJECT_REVISION_INFO m_sof_and_rev_info;
    std::unordered_map<std::uint32_t, std::vector<int>> m_regions_of;
};

// ---------------------------------------------------------------- empty

class EMPTY final : public ASM2_IPARTITIONS {
public:
    // With a count of 0 no region index is valid, so callers have to test the count before asking
    // anything else; the other members end in an internal error.
    int get_nregions() const override { return 0; }
    int get_partition_by_symbol(std::uint32_t) const override { should_not_reach_here(); }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t) const override { should_not_reach_here(); }
    const std::string& get_partition_name(int) const override { should_not_reach_here(); }
    const std::vector<VSYM>& get_blocks(int) const override { should_not_reach_here(); }
    const std::vector<std::uint32_t>& get_routing_elements(int) const override { should_not_reach_here(); }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int) const override
    {
        should_not_reach_here();
    }
    const std::vector<std::uint32_t>& get_power_tiles(int) const override { should_not_reach_here(); }
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { should_not_reach_here(); }
};

}  // namespace

void asm2_add_report_line(ASM2_PROJECT_REVISION_INFO& info, const std::string& line)
{
    // An info that comes without a list keeps a null pointer until the first line is added.
    if (!info.report_lines) info.report_lines = new std::vector<std::string>();
    info.report_lines->push_back(line);
}

bool asm2_parse_region_number(const std::string& text, int& value)
{
    // The range from '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage
    // return.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // The post-increment steps over the sign while the comparison still sees it. Only one sign is
    // taken, so "+-3" fails at the digit test below.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Every failing return leaves value unchanged, so callers must look at the result first.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    long long number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        // One more than INT_MAX is let through because the sign is applied later: "-2147483648"
        // has to pass here. Testing after each digit also keeps number far below the long long
        // limit, however long the text is.
        if (number > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) number = -number;
    // Rejects the one value the loop let through without a minus sign, 2147483648.
    if (number > INT_MAX || number < INT_MIN) return false;
    value = static_cast<int>(number);
    return true;
}

ASM2_IPARTITIONS* bitforge_create_ipartitions(const DBCM_REGIONS& regions, ASM2_IPARTITIONS::TYPE type,
                                              ASM2_PROJECT_REVISION_INFO& info)
{
    // Both cases return a new object that refers to regions, so regions must stay alive as long as
    // it does. A value outside the two enumerators falls through to the error.
    switch (type) {
    case ASM2_IPARTITIONS::PR: return new ASM2_PR_DBCM_PARTITION_INFO(regions, info);
    case ASM2_IPARTITIONS::ASD: return new ASM2_ASD_DBCM_PARTITION_INFO(regions, info);
    }
    MODULE_INTERNAL_ERROR("Unknown DBCM Regions Type");
}

ASM2_IPARTITIONS& bitforge_get_empty_partitions()
{
    // Built on the first call and shared by all later ones; callers get a reference and must not
    // delete it.
    static EMPTY empty;
    return empty;
}
