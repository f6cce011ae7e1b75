/*
 * Sector bits are read and written by translating the caller's coordinates through the sector type
 * into a namespace and position, which the inline paths of the header then use. Storage is
 * attached per namespace, and its dimensions are checked against the type before a block takes the
 * pointers; masks are afterwards sized from the attached blocks, not from the type. The device
 * builds its grid of sectors from the layout once. Both sector lookups then share one find routine
 * and differ only in how they treat a null druvel.
 */
#include "bitmodel/asmm_sector.h"

#include <cstddef>
#include <memory>

// ---------------------------------------------------------------- ASMM_SECTOR

ASMM_SECTOR::ASMM_SECTOR(const ASMMDB_ITYPE_SECTOR* type, ASMMDB_SYMBOL uid)
    : m_type(type), m_blocks_2d(kNspaceCount), m_blocks_1d(kNspaceCount), m_uid(uid)
{
}

void ASMM_SECTOR::fail(const char* text) { MODULE_INTERNAL_ERROR(text); }

bool ASMM_SECTOR::record_conflict(std::uint32_t nspace, std::uint32_t p, bool current, IASMMDB::BIT_VALUE value)
{
    // Each call appends a record, so repeated conflicts on one bit are all kept until
    // clear_conflicts. The existing bit goes through definite() because the arrays do not tell
    // whether a weak or a definite request stored it.
    ASMM_CONFLICT& conflict = m_conflicts.emplace_back();
    conflict.m_existing_value = static_cast<std::int32_t>(IASMMDB::definite(current));
    conflict.m_new_value = static_cast<std::int32_t>(value);
    conflict.m_nspace = static_cast<std::int32_t>(nspace);
    conflict.m_position = static_cast<std::int32_t>(p);
    return true;
}

const ASMMDB_ITYPE_SECTOR& ASMM_SECTOR::type() const
{
    // A sector made on demand has no type to map pairs, widths or physical
    // blocks with.
    MODULE_ASSERT(m_type != NULL);
    return *m_type;
}

ASMM_IMASK* ASMM_SECTOR::get_mask_1d(std::uint32_t nspace)
{
    // Every namespace ends in this internal error, whereas get_owned_mask answers a
    // one-dimensional namespace with null.
    MODULE_INTERNAL_ERROR_F("Memory type %s not supported", nspace_display_name(static_cast<std::int32_t>(nspace)));
}

ASMM_IMASK* ASMM_SECTOR::make_mask(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                                   std::uint8_t* data)
{
    MODULE_ASSERT(ASMMDB_TYPE_NSPACE(nspace).get_size() == 2);
    const ASMM_BITBLOCK2D& attached = asmm_at(m_blocks_2d, nspace).values();
    // The parameters arrive with the data width first, but the block keeps the address width as
    // width 0 and the data width as width 1, the order in which attach_storage_2d hands them to
    // init.
    if (add_width != attached.get_width0())
        MODULE_INTERNAL_ERROR_F("Mismatch in %s dimensions, expected %d add_bits, received %d",
                                nspace_display_name(static_cast<std::int32_t>(nspace)),
                                static_cast<std::int32_t>(attached.get_width0()), add_width);
    if (data_width != attached.get_width1())
        MODULE_INTERNAL_ERROR_F("Mismatch in %s dimensions, expected %d data_bits, received %d",
                                nspace_display_name(static_cast<std::int32_t>(nspace)),
                                static_cast<std::int32_t>(attached.get_width1()), data_width);
    // The last argument is false for the caller's array here and true for the array that
    // get_owned_mask allocates itself.
    return new ASMM_2DMASK(static_cast<std::int32_t>(nspace), add_width, data_width, data, false);
}

// Makes an all-zero mask with the dimensions of the attached block. A one-dimensional namespace
// gives null, so callers have to test the result.
ASMM_IMASK* ASMM_SECTOR::get_owned_mask(std::uint32_t nspace)
{
    switch (nspace_dimension(nspace)) {
    case 1:
        return nullptr;
    case 2: {
        const ASMM_BITBLOCK2D& attached = asmm_at(m_blocks_2d, nspace).values();
        const std::uint32_t add_width = attached.get_width0();
        const std::uint32_t data_width = attached.get_width1();
        // The product is taken in 64 bits so that two large widths cannot wrap, and the trailing
        // parentheses zero the array. With 5 address bits and 3 data bits, 15 bits need (15 + 7) /
        // 8 = 2 bytes.
        auto* data = new std::uint8_t[asmm_bytes_for_bits(static_cast<std::uint64_t>(add_width) * data_width)]();
        return new ASMM_2DMASK(static_cast<std::int32_t>(nspace), add_width, data_width, data, true);
    }
    default:
        fail("Should not reach here");
    }
}

// Both widths are compared before init runs, so a mismatch leaves the block as it was. The arrays
// remain the caller's and must live as long as the sector uses them. A sector made on demand
// cannot take storage, because type() stops it.
void ASMM_SECTOR::attach_storage_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                                    std::uint8_t* values, std::uint8_t* defined)
{
    MODULE_ASSERT(ASMMDB_TYPE_NSPACE(nspace).get_size() == 2);
    const ASMMDB_TYPE_NSPACE& descriptor = type().get_nspace(nspace);
    if (data_width != descriptor.get_data_width())
        MODULE_INTERNAL_ERROR_F("Mismatch in %s dimensions, expected %d, received %d",
                                nspace_display_name(static_cast<std::int32_t>(nspace)), descriptor.get_data_width(),
                                data_width);
    if (add_width != descriptor.get_add_width())
        MODULE_INTERNAL_ERROR_F("Mismatch in %s dimensions, expected %d, received %d",
                                nspace_display_name(static_cast<std::int32_t>(nspace)), descriptor.get_add_width(),
                                add_width);
    asmm_at(m_blocks_2d, nspace).init(add_width, data_width, values, defined);
}

void ASMM_SECTOR::attach_storage_1d(std::uint32_t nspace, std::uint32_t width, std::uint8_t* values,
                                    std::uint8_t* defined)
{
    MODULE_ASSERT(ASMMDB_TYPE_NSPACE(nspace).get_size() == 1);
    const ASMMDB_TYPE_NSPACE& descriptor = type().get_nspace(nspace);
    if (width != descriptor.get_width())
        MODULE_INTERNAL_ERROR_F("Mismatch in %s dimensions, expected %d, received %d",
                                nspace_display_name(static_cast<std::int32_t>(nspace)), descriptor.get_width(), width);
    // Both block tables have a slot for every namespace number, so the number is the index here
    // without any renumbering.
    asmm_at(m_blocks_1d, nspace).init(width, values, defined);
}

bool ASMM_SECTOR::get_bit_at(std::uint32_t a0, std::uint32_t a1, bool& out) const
{
    // The pair can only be mapped by a type, so the calls that take a pair stop on a sector made
    // on demand.
    return get_bit(type().get_position(a0, a1), out);
}

void ASMM_SECTOR::set_bit_at(std::uint32_t a0, std::uint32_t a1, bool b) { set_bit(type().get_position(a0, a1), b); }

bool ASMM_SECTOR::set_bit_checked_at(std::uint32_t a0, std::uint32_t a1, IASMMDB::BIT_VALUE value)
{
    return set_bit_checked(type().get_position(a0, a1), value);
}

void ASMM_SECTOR::set_from_abits(std::int32_t pblock_index, const ASMM_IABITS& abits)
{
    const ASMMDB_ITYPE_SECTOR& sector_type = type();
    const ASMMDB_TYPE_PBLOCK& pblock =
        sector_type.get_pblocks().get_pblock(static_cast<std::uint32_t>(pblock_index));
    const ASMMDB_ITYPE_ABITS& abits_type = abits.get_type();
    // Index i is used both to read the bit from abits and to find its place in the physical block,
    // so the two must be of the same block type.
    MODULE_ASSERT(abits_type.get_type() == pblock.get_type());
    const std::uint32_t count = abits_type.get_count();
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool b = abits.get_bit(i);
        // set_bit does not look for conflicts: zeros are written as well as ones, and a later
        // write to the same position replaces an earlier one. Positions in OPTION also mark
        // SHADOW_OPTION on this path.
        set_bit(pblock.get_position(sector_type, abits_type.get_abit(i), i), b);
    }
}

// ---------------------------------------------------------------- ASMM_DEVICE

ASMM_DEVICE::ASMM_DEVICE(const ASMMDB_ITYPE_DEVICE& type) : m_type(type), m_sectors(kKinds)
{
    const ASMMDB_ITYPE_SECTOR_LAYOUT& layout = type.get_sector_layout();
    for (std::uint32_t kind : layout.get_kinds()) {
        const std::uint64_t dimensions = layout.get_dimensions(kind);
        // Rows are in the low half of the packed value and columns in the high half:
        // 0x0000000300000005 means 5 rows and 3 columns.
        const auto rows = static_cast<std::uint32_t>(dimensions & 0xFFFFFFFFu);
        const auto columns = static_cast<std::uint32_t>(dimensions >> 32);
        auto& grid = asmm_at(m_sectors, kind);
        grid.assign(rows, std::vector<CELL>(columns));
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (std::uint32_t column = 0; column < columns; ++column) {
                CELL& cell = grid[row][column];
                for (ASMMDB_SYMBOL druvel : layout.get_druvels(kind, row, column)) {
                    // A druvel listed twice for a cell keeps the first sector made for it.
                    if (cell.count(druvel) != 0) continue;
                    const std::int32_t index = layout.get_sector_type_index(kind, row, column, druvel);
                    if (index < 0) MODULE_INTERNAL_ERROR("index cannot be negative");
                    // The sector keeps the address of the layout's sector type, so the device type
                    // has to outlive this device.
                    cell.emplace(druvel, ASMM_SECTOR(&layout.get_sector_type(index),
                                                     layout.get_uid(kind, row, column, druvel)));
                }
            }
        }
    }
}

// A kind, row or column outside the table throws std::out_of_range. The returned reference stays
// valid when the cell gains sectors, since an unordered_map does not move its elements.
ASMM_SECTOR& ASMM_DEVICE::find(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                               ASMMDB_SYMBOL druvel_type, bool only_sector_for_null)
{
    CELL& cell = asmm_at(asmm_at(asmm_at(m_sectors, kind), row), column);
    if (cell.empty()) {
        MODULE_ASSERT(druvel_type==ASMMDB_SYMBOL());
        // The index operator stores a default sector under key 0, so the next null request gets
        // the same sector back. A druvel other than null has nothing to match in an empty cell and
        // fails the assertion.
        return cell[0];
    }
    // A cell holding only druvel 7 answers a null request with that sector when it comes from
    // get_sector; from get_core_sector the search for 0 misses and throws. With two or more
    // sectors, null has to match a key 0 in both cases.
    if (only_sector_for_null && cell.size() == 1 && druvel_type.is_null()) return cell.begin()->second;
    auto it = cell.find(druvel_type);
    if (it == cell.end()) asmm_throw_out_of_range("invalid unordered_map<K, T> key");
    return it->second;
}

ASMM_ISECTOR& ASMM_DEVICE::get_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                      ASMMDB_SYMBOL druvel_type)
{
    return find(kind, row, column, druvel_type, true);
}

ASMM_ISECTOR& ASMM_DEVICE::get_core_sector(std::uint32_t row, std::uint32_t column, ASMMDB_SYMBOL druvel_type)
{
    return find(IASMMDB::CORE, row, column, druvel_type, false);
}
