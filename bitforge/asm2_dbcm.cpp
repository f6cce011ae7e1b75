/*
 * Joins the chip's fitter data to the assembler database by name, so that the bit model can read a
 * block's fitter attributes by its own indexes. The constructor pairs each block type with its
 * flattened intent. get_sectors then groups the chip's sectors into work items, resolve_blocks
 * turns an item into block references, and fill_attributes points an ASM2_DBCM_ATTRIBUTES at one
 * of them. Its getters translate the index through the held entry and read the flat instance. The
 * references and views point into the block-type table, so the ASM2_DBCM must outlive them.
 */
#include "bitforge/asm2_dbcm.h"

#include "bitforge/asm2_util.h"
#include "support/module_support.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partnames/partnames.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace {

// The device family whose fitter names its core sector "CB_0_0" while the
// assembler database calls it "CORE_0_0".
constexpr std::int32_t kCbFamily = 44;
// Inclusive upper bound in asm2_device_family: 1344 still gets its family, 1345 gives 0.
constexpr std::int32_t kLastDeviceValue = 1344;

VSYM bcm_symbol(std::string_view text) { return VSYM::use(VSYM_BCM_NAMESPACE, text); }

}  // namespace

// ---------------------------------------------------------------- block-type table

ASM2_DBCM::BLOCK_TYPE_INFO::BLOCK_TYPE_INFO(const ASMMDB_SYMBOLS* symbols, const ASMMDB_ITYPE_BLOCK* block_type,
                                            DBCM_FLAT_INTENT intent)
    : m_symbols(symbols), m_block_type(block_type), m_intent(std::move(intent))
{
    const ASMMDB_ITYPE_ATTRIBUTES& attributes = m_block_type->get_attributes();
    const std::uint32_t n = attributes.get_count();
    // The -1 is a placeholder; the loop below replaces it for each attribute or raises the
    // internal error.
    m_attribute_index.assign(n, -1);
    m_enum_maps.assign(n, {});
    const char* block_name = m_symbols->get_name(m_block_type->get_name());
    const ASMMDB_ITYPE_NAME_CONVERT* convert = asmmdb_get_name_convert();
    for (std::uint32_t k = 0; k < n; ++k) {
        const ASMMDB_ITYPE_ATTRIBUTE& attribute = attributes.get_attribute(k);
        const std::string flat = convert->to_flat_name(block_name, m_symbols->get_name(attribute.get_name()));
        const int j = m_intent.get_attribute_index(flat);
        if (j == -1) MODULE_INTERNAL_ERROR_F("Unknown flat name %s for block %s", flat.c_str(), block_name);
        m_attribute_index[k] = j;

        const ASMMDB_ITYPE_VALUE& value_type = attribute.get_value_type();
        // A bit vector keeps its empty map, so find_enum answers null for it.
        if (value_type.get_kind() != ASMMDB_ITYPE_VALUE::ENUMERATION) continue;
        auto& map = m_enum_maps[k];
        for (std::uint32_t v = 0; v < value_type.get_num_values(); ++v) {
            ASMMDB_SYMBOL value = value_type.get_value(v);
            // The same text is looked up on both sides: the key is the fitter's symbol id, the
            // value the assembler database's symbol.
            map.emplace_back(bcm_symbol(m_symbols->get_name(value)).id(), value);
        }
        // find_enum searches the map by halving, and the span below takes front and back as the
        // smallest and largest id; both need this order.
        std::sort(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The slot arrays of the attributes whose value ids span at most a few
    // times their number.
    m_enum_ranges.assign(n, {});
    for (std::uint32_t k = 0; k < n; ++k) {
        const auto& map = m_enum_maps[k];
        if (map.empty()) continue;
        // Computed in 64 bits so that the + 1 cannot wrap. Ids 100, 101 and 105 give span 6, under
        // the limit 4 * 3 + 64 = 76, and get slots. Ids 10 and 200 give 191, over the limit 72,
        // and stay with the search.
        const std::uint64_t span = std::uint64_t(map.back().first) - map.front().first + 1;
        if (span > 4 * map.size() + 64) continue;
        ENUM_RANGE& range = m_enum_ranges[k];
        range.first = static_cast<std::uint32_t>(m_enum_slots.size());
        range.base = map.front().first;
        range.count = static_cast<std::uint32_t>(span);
        // New slots start null, so an id in a gap, such as 103 between 101 and 105, reads as a
        // missing value. Ranges store indexes, not pointers, because this array can move as later
        // attributes extend it.
        m_enum_slots.resize(m_enum_slots.size() + span);
        for (const auto& [id, value] : map) m_enum_slots[range.first + (id - range.base)] = value;
    }
}

ASMMDB_SYMBOL ASM2_DBCM::BLOCK_TYPE_INFO::find_enum(std::uint32_t attribute, VSYM value) const
{
    if (attribute < m_enum_ranges.size()) {
        const ENUM_RANGE& range = m_enum_ranges[attribute];
        if (range.count != 0) {
            const std::uint32_t offset = value.id() - range.base;  // ids below the base wrap to large offsets
            // With base 100 and count 6, id 105 reads slot first + 5, while id 98 wraps to offset
            // 4294967294 and gives null.
            return offset < range.count ? m_enum_slots[range.first + offset] : ASMMDB_SYMBOL();
        }
    }
    // Reached for sparse ids and bit vectors; at() throws for an attribute index beyond the block
    // type.
    const auto& map = m_enum_maps.at(attribute);
    auto it = std::lower_bound(map.begin(), map.end(), value.id(),
                               [](const auto& entry, std::uint32_t id) { return entry.first < id; });
    return it != map.end() && it->first == value.id() ? it->second : ASMMDB_SYMBOL();
}

ASM2_DBCM::ASM2_DBCM(const DBCM_CHIP* chip, const ASMMDB_ITYPE_FACTORY* type_factory)
    : m_type_factory(type_factory), m_symbols(type_factory->get_symbols()), m_chip(chip)
{
    MODULE_ASSERT(m_symbols != nullptr);
    // Makes the VSYM::use(name) below intern in the BCM namespace, so the table's keys match the
    // type symbols of the chip's instances.
    VSYM_MODIFY_NAMESPACE_SCOPE scope(VSYM_BCM_NAMESPACE);
    const ASMMDB_ITYPE_BLOCKS& blocks = m_type_factory->get_block_types();
    for (std::uint32_t i = 0; i < blocks.get_count(); ++i) {
        const ASMMDB_ITYPE_BLOCK& block_type = blocks.get_block(i);
        const char* name = m_symbols->get_name(block_type.get_name());
        VSYM type = VSYM::use(name);
        const DBCM_INTENT* intent = m_chip->get_intent(type);
        // A type without an intent only gets a message and no entry; its blocks later resolve with
        // a null info.
        if (!intent) {
            asm2_print_message(2, "Missing DBCM INTENT for %s", name);
            continue;
        }
        auto emplace_result =
            m_block_types.try_emplace(type.id(), m_symbols, &block_type, DBCM_FLATTENER().flatten(*intent));
        MODULE_ASSERT(emplace_result.second);
    }
}

// An override can refuse types; enabled_block_type then returns null for them, just as for types
// missing from the table.
bool ASM2_DBCM::is_block_type_enabled(ASMMDB_SYMBOL /*block_type*/) const { return true; }

const ASM2_DBCM::BLOCK_TYPE_INFO* ASM2_DBCM::find_block_type(VSYM block_type) const
{
    auto it = m_block_types.find(block_type.id());
    return it == m_block_types.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- sector listing

std::int32_t asm2_device_family(const char* device_name)
{
    // Tested before the conversion, so an unknown name ends as family 0, which never equals
    // kCbFamily.
    if (!dstr_exists_dev_device_enum_by_string(device_name)) return 0;
    const DEV_DEVICE_ENUM device = dstr_get_dev_device_enum_by_string(device_name);
    if (device < 1 || device > kLastDeviceValue) return 0;
    return DEV_PART_MANAGER::get_family_of(device);
}

bool ASM2_DBCM::is_tile_present(const DBCM_SECTOR& sector) const
{
    // A sector without instances has no fitted tile.
    if (sector.get_instances().empty()) return false;
    DBCM_INSTANCE first = m_chip->get_instance(bcm_symbol(sector.get_instances().front().cname()));
    const VSYM is_present = bcm_symbol("is_present");
    // The attribute's existence is tested first, so an instance without it counts as absent.
    return first.has_attribute(is_present) && first.get_symbol(is_present) == bcm_symbol("TRUE");
}

std::vector<ASM2_DBCM::SECTOR_ID_AND_UID> ASM2_DBCM::get_sectors(const ASMMDB_ITYPE_DEVICE& device) const
{
    const bool absent_tiles = cfg_is_on("asm2_hssi_assemble_absent_tile", true);
    const std::int32_t family = asm2_device_family(m_chip->get_device_name().c_str());

    // Items are keyed by the bit-model sector a name resolves to, not by
    // the name: a sector uid and the uids of the block instances it places
    // are different symbols of one sector.
    std::vector<SECTOR_ID_AND_UID> items;
    // Maps a bit-model sector's symbol id to its position in items; a position stays right when
    // push_back moves the elements.
    std::unordered_map<std::uint32_t, std::size_t> item_of_sector;
    auto list = [&](std::int32_t i, const DBCM_SECTOR& sector, ASMMDB_SYMBOL uid) {
        asm2_print_message(2, "DBCM Sector %d = %s (%s)", i, sector.get_name().c_str(), sector.get_name2().cname());
        ASMMDB_TYPE_PLACEMENT placement;
        // The uid of a placed block is replaced by its sector's uid; a uid that is not placed
        // stays its own key.
        const ASMMDB_SYMBOL key = device.get_placement(uid, placement) ? placement.sector_uid : uid;
        // items.size() is the position the new item is about to take. If chip sectors 3 and 7
        // resolve to one key, 3 creates the item and 7 joins its more_sector_ids.
        auto [it, added] = item_of_sector.try_emplace(key.get_id(), items.size());
        if (added)
            items.push_back(SECTOR_ID_AND_UID{i, static_cast<std::int32_t>(key.get_id()), {}});
        else
            items[it->second].more_sector_ids.push_back(i);
    };

    for (std::int32_t i = 0; i < m_chip->get_nsectors(); ++i) {
        const DBCM_SECTOR& sector = m_chip->get_sector(i);
        const std::string& name = sector.get_name();
        ASMMDB_SYMBOL uid = m_symbols->get_symbol(name.c_str());
        if (uid.is_null()) {
            // Tried only when the database lacks the sector's own name; other unknown names are
            // skipped without a message.
            if (family == kCbFamily && name == "CB_0_0") {
                ASMMDB_SYMBOL core = m_symbols->get_symbol("CORE_0_0");
                if (core.is_not_null()) list(i, sector, core);
            }
            continue;
        }
        // rfind from position 0 can match only at the start, so this is a prefix test. With the
        // knob on, tiles are listed without asking whether they are present.
        if (!absent_tiles && name.rfind("HSSI_", 0) == 0) {
            const char* first = sector.get_instances().empty() ? "" : sector.get_instances().front().cname();
            if (!is_tile_present(sector)) {
                asm2_print_message(2, "Skipping absent HSSI tile %s: hard-IP instance %s not assembled", name.c_str(),
                                   first);
                continue;
            }
            asm2_print_message(2, "Adding present HSSI tile %s: hard-IP instance %s is assembled", name.c_str(),
                               first);
        }
        list(i, sector, uid);
    }
    return items;
}

// ---------------------------------------------------------------- one instance

void ASM2_DBCM::fill_attributes(ASM2_DBCM_ATTRIBUTES& attributes, VSYM name) const
{
    const VSYM n = name.get_namespace() == VSYM_BCM_NAMESPACE ? name : bcm_symbol(name.cname());
    fill_attributes(attributes, n, m_chip->get_instance(n));
}

void ASM2_DBCM::fill_attributes(ASM2_DBCM_ATTRIBUTES& attributes, VSYM n, const DBCM_INSTANCE& instance) const
{
    BLOCK_REF block{n, instance, m_symbols->get_symbol(n.cname()), nullptr, false};
    const VSYM type = instance.get_type();
    // m_held_type is non-null only together with an entry, so a block of the same type reuses it
    // without a table lookup. This assumes that `attributes` was last filled by this same
    // ASM2_DBCM.
    if (!type.is_null() && type == attributes.m_held_type)
        block.info = attributes.m_info;
    else
        block.info = enabled_block_type(type);
    fill_attributes(attributes, block);
}

const ASM2_DBCM::BLOCK_TYPE_INFO* ASM2_DBCM::enabled_block_type(VSYM type) const
{
    const BLOCK_TYPE_INFO* info = type.is_null() ? nullptr : find_block_type(type);
    return info && is_block_type_enabled(m_symbols->get_symbol(type.cname())) ? info : nullptr;
}

void ASM2_DBCM::fill_attributes(ASM2_DBCM_ATTRIBUTES& attributes, const BLOCK_REF& block) const
{
    // Stored first because set_uid below is handed this member.
    attributes.m_instance = block.instance;
    const VSYM type = block.instance.get_type();
    // Blocks of types A, A, B build a flat instance, rebind it to the second name, then build a
    // new one for B.
    if (block.info && type == attributes.m_held_type && block.info == attributes.m_info) {
        attributes.m_flat.set_uid(block.name, attributes.m_instance);
    } else if (!block.info) {
        attributes.m_info = nullptr;
        attributes.m_flat = DBCM_FLAT_INSTANCE();
        // Clearing the held type forces a rebuild for the next block that has an entry, as the
        // flat instance has just been emptied.
        attributes.m_held_type = VSYM();
    } else {
        attributes.m_info = block.info;
        attributes.m_flat = DBCM_FLAT_INSTANCE(block.info->m_intent, *m_chip, block.name);
        attributes.m_held_type = type;
    }
    // Set in all three cases, so a block without an entry still reports its uid.
    attributes.m_uid = block.uid;
}

std::vector<ASM2_DBCM::BLOCK_REF> ASM2_DBCM::resolve_blocks(const SECTOR_ID_AND_UID& item,
                                                            const ASMMDB_ITYPE_SECTOR& sector_type) const
{
    std::vector<BLOCK_REF> blocks;
    VSYM last_type;
    const BLOCK_TYPE_INFO* last_info = nullptr;
    item.for_each_sector([&](std::int32_t sector_id) {
        const DBCM_SECTOR& chip_sector = m_chip->get_sector(sector_id);
        const std::vector<VSYM>& names = chip_sector.get_instances();
        const std::vector<std::int32_t>& ids = chip_sector.get_instance_ids();
        // The loader gives every sector instance its id; without them each
        // name is looked up.
        const bool by_id = ids.size() == names.size();
        blocks.reserve(blocks.size() + names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            BLOCK_REF b;
            if (by_id && names[k].get_namespace() == VSYM_BCM_NAMESPACE) {
                b.name = names[k];
                b.instance = m_chip->get_instance(ids[k]);
            } else {
                b.name = names[k].get_namespace() == VSYM_BCM_NAMESPACE ? names[k] : bcm_symbol(names[k].cname());
                b.instance = m_chip->get_instance(b.name);
            }
            // Both branches leave b.name in the BCM namespace; the uid is found by its symbol id,
            // not by its text.
            b.uid = m_symbols->get_symbol_of(b.name.id());
            const VSYM type = b.instance.get_type();
            // Neighbours of one type share a lookup: A, A, B needs two. A null type equals the
            // initial last_type, so it is tested separately and yields a null info.
            if (type != last_type || type.is_null()) {
                last_type = type;
                last_info = enabled_block_type(type);
            }
            b.info = last_info;
            if (b.info) {
                const std::vector<std::int32_t>& placement = sector_type.get_pblocks().get_indices(b.uid);
                // A single -1 among the indices marks the block as not placed: {2, 0} is placed,
                // {2, -1} is not. An empty list counts as placed.
                b.placed = std::find(placement.begin(), placement.end(), -1) == placement.end();
            }
            // Blocks without an entry stay in the list, with info null and placed false.
            blocks.push_back(b);
        }
    });
    return blocks;
}

std::int32_t ASM2_DBCM_ATTRIBUTES::intent_index(std::uint32_t index) const
{
    // Fails until fill_attributes has found an entry, and again after a block without one.
    MODULE_ASSERT(m_info != nullptr);
    if (index >= m_info->m_attribute_index.size()) throw std::out_of_range("invalid vector subscript");
    // With m_attribute_index {4, 0}, index 1 reads the intent's attribute 0, and index 2 has
    // already thrown.
    return m_info->m_attribute_index[index];
}

const ASMMDB_ITYPE_ATTRIBUTES& ASM2_DBCM_ATTRIBUTES::get_type() const
{
    MODULE_ASSERT(m_info != nullptr);
    return m_info->m_block_type->get_attributes();
}

bool ASM2_DBCM_ATTRIBUTES::is_attribute_defined(std::uint32_t index) const
{
    return m_flat.is_attribute_defined(intent_index(index));
}

ASMMDB_SYMBOL ASM2_DBCM_ATTRIBUTES::get_enum_value(std::uint32_t index) const
{
    const VSYM value = m_flat.get_custom_attribute_value(intent_index(index));
    if (value.is_null()) return ASMMDB_SYMBOL();
    // find_enum takes the untranslated index, because the enumeration maps follow the block type's
    // order; only m_flat uses the intent's.
    const ASMMDB_SYMBOL found = m_info->find_enum(index, value);
    if (found.is_null()) MODULE_INTERNAL_ERROR_F("Could not find enum for %s", value.cname());
    return found;
}

void ASM2_DBCM_ATTRIBUTES::set_enum_value(std::uint32_t /*index*/, ASMMDB_SYMBOL /*value*/)
{
    MODULE_INTERNAL_ERROR("Not available");
}

const VTL_BOOL_VECTOR& ASM2_DBCM_ATTRIBUTES::get_direct_attribute_value(std::uint32_t index) const
{
    // The reference comes from m_flat, which the next fill_attributes rebinds or replaces, so read
    // it before then.
    return m_flat.get_direct_attribute_value(intent_index(index));
}

void ASM2_DBCM_ATTRIBUTES::set_bitvec_value(std::uint32_t /*index*/, const VTL_BOOL_VECTOR& /*bits*/)
{
    MODULE_INTERNAL_ERROR("Not available");
}

bool ASM2_DBCM_ATTRIBUTES::is_symbol_used(std::uint32_t index) const
{
    return m_flat.is_symbol_used(intent_index(index));
}

VTL_BOOL_VECTOR ASM2_DBCM_ATTRIBUTES::get_bitvec_used_mask(std::uint32_t index) const
{
    return m_flat.get_bitvec_used_mask(intent_index(index));
}
