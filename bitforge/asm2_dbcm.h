#pragma once
// The bridge between the fitter's configuration database and the assembler
// database for the BCM block assembly:
// - a table with one entry per block type that both know (the flattened
//   intent, the map from bit-model attribute indexes to the intent's and
//   the enumeration maps), built once at construction;
// - the chip's sectors to assemble, as work items;
// - ASM2_DBCM_ATTRIBUTES, the bit model's view of one block instance's
//   fitter attributes, read on demand without copying.
//
// After construction the table is only read: sector tasks share one
// ASM2_DBCM; each task fills its own ASM2_DBCM_ATTRIBUTES.
#include "bitmodel/asmm.h"
#include "fitbundle/dbcm.h"
#include "typevault/asmmdb.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class ASM2_DBCM_ATTRIBUTES;

class ASM2_DBCM {
public:
    // One block type known to both databases.
    struct BLOCK_TYPE_INFO {
        // Maps every attribute of the block type to the intent; an attribute
        // whose flat name the intent lacks is the internal error "Unknown
        // flat name %s for block %s".
        BLOCK_TYPE_INFO(const ASMMDB_SYMBOLS* symbols, const ASMMDB_ITYPE_BLOCK* block_type,
                        DBCM_FLAT_INTENT intent);

        // The assembler database's value of a fitter enumeration value of
        // attribute i; 0 when the attribute has no such value.
        ASMMDB_SYMBOL find_enum(std::uint32_t attribute, VSYM value) const;

        const ASMMDB_SYMBOLS* m_symbols;
        const ASMMDB_ITYPE_BLOCK* m_block_type;
        DBCM_FLAT_INTENT m_intent;
        // Per attribute of the block type: its index in m_intent.
        std::vector<std::int32_t> m_attribute_index;
        // Per attribute of the block type: (fitter value symbol id, value),
        // sorted by the first; empty for a bit vector.
        std::vector<std::vector<std::pair<std::uint32_t, ASMMDB_SYMBOL>>> m_enum_maps;
        // The same as one array read per value where an attribute's value
        // ids lie close together (they are interned together): per
        // attribute the first index of its slots in m_enum_slots and the
        // smallest id; `count` 0 where the attribute reads m_enum_maps.
        struct ENUM_RANGE {
            std::uint32_t first = 0;
            std::uint32_t base = 0;
            std::uint32_t count = 0;
        };
        std::vector<ENUM_RANGE> m_enum_ranges;
        std::vector<ASMMDB_SYMBOL> m_enum_slots;
    };

    // A work item: the chip's sectors that name one bit-model sector, by
    // the sector's uid, by the uid of a block instance it places, or as
    // "CB_0_0" (see get_sectors). `sector_id` is the first one's index in
    // the chip's list, `more_sector_ids` the others' in listing order, and
    // `uid` the bit-model sector's uid in the assembler database. Each
    // bit-model sector is in one item at most, so the task of an item is
    // its sector's only writer.
    struct SECTOR_ID_AND_UID {
        std::int32_t sector_id = -1;
        std::int32_t uid = 0;
        std::vector<std::int32_t> more_sector_ids;

        // Calls f with every sector index of the item, in order.
        template <class F>
        void for_each_sector(F&& f) const
        {
            f(sector_id);
            for (std::int32_t s : more_sector_ids) f(s);
        }
    };

    // Builds the block-type table. Neither argument is owned.
    ASM2_DBCM(const DBCM_CHIP* chip, const ASMMDB_ITYPE_FACTORY* type_factory);
    ASM2_DBCM(const ASM2_DBCM&) = delete;
    ASM2_DBCM& operator=(const ASM2_DBCM&) = delete;
    virtual ~ASM2_DBCM() = default;

    // Whether blocks of the type are assembled; every type here.
    virtual bool is_block_type_enabled(ASMMDB_SYMBOL block_type) const;

    // The sectors to assemble into a bit-model device of type `device`, as
    // work items in the order of their first sector (knob
    // "asm2_hssi_assemble_absent_tile", default on). A sector name is looked
    // up in the assembler database and resolved to the sector that places
    // it (`get_placement`); a name the device does not place is an item of
    // its own, which the assembly refuses.
    std::vector<SECTOR_ID_AND_UID> get_sectors(const ASMMDB_ITYPE_DEVICE& device) const;

    // One block of a work item, resolved before the tasks start so a task
    // reads arrays only: the instance, its uid in the assembler database,
    // its block type's entry (null when the block is not assembled) and
    // whether the item's bit-model sector places it.
    struct BLOCK_REF {
        VSYM name;
        DBCM_INSTANCE instance;
        ASMMDB_SYMBOL uid;
        const BLOCK_TYPE_INFO* info = nullptr;
        bool placed = false;
    };
    // The blocks of the item's chip sectors in order, placed against the
    // bit-model sector type `sector_type`.
    std::vector<BLOCK_REF> resolve_blocks(const SECTOR_ID_AND_UID& item, const ASMMDB_ITYPE_SECTOR& sector_type) const;
    // Prepares `attributes` for a resolved block.
    void fill_attributes(ASM2_DBCM_ATTRIBUTES& attributes, const BLOCK_REF& block) const;

    // Prepares `attributes` for the instance named `name`.
    void fill_attributes(ASM2_DBCM_ATTRIBUTES& attributes, VSYM name) const;
    // The same with the chip's instance of `name` (BCM namespace) already
    // looked up, as the sector's instance ids give it.
    void fill_attributes(ASM2_DBCM_ATTRIBUTES& attributes, VSYM name, const DBCM_INSTANCE& instance) const;

    // The table: block-type symbol id (BCM namespace) to its entry.
    const std::map<std::uint32_t, BLOCK_TYPE_INFO>& get_block_types() const { return m_block_types; }
    const BLOCK_TYPE_INFO* find_block_type(VSYM block_type) const;
    const ASMMDB_SYMBOLS* get_symbols() const { return m_symbols; }
    const DBCM_CHIP& get_chip() const { return *m_chip; }

private:
    // Whether an "HSSI_" sector's tile is fitted: its first instance says
    // "is_present" = "TRUE".
    bool is_tile_present(const DBCM_SECTOR& sector) const;
    // The entry of a block type whose blocks are assembled; null otherwise.
    const BLOCK_TYPE_INFO* enabled_block_type(VSYM type) const;

    const ASMMDB_ITYPE_FACTORY* m_type_factory;
    const ASMMDB_SYMBOLS* m_symbols;
    const DBCM_CHIP* m_chip;
    std::map<std::uint32_t, BLOCK_TYPE_INFO> m_block_types;
};

// The device family value of a device name in the device database; 0 when
// the name is unknown or its value lies outside 1..1344.
std::int32_t asm2_device_family(const char* device_name);

// The bit model's view of one block instance's fitter attributes. Index i
// is the bit-model attribute index; an index outside the block type throws
// std::out_of_range ("invalid vector subscript").
class ASM2_DBCM_ATTRIBUTES final : public ASMM_IATTRIBUTES {
public:
    ASM2_DBCM_ATTRIBUTES() = default;

    const ASMMDB_ITYPE_ATTRIBUTES& get_type() const override;
    bool is_attribute_defined(std::uint32_t index) const override;
    // Null for a null fitter value; a value the block type lacks is the
    // internal error "Could not find enum for %s".
    ASMMDB_SYMBOL get_enum_value(std::uint32_t index) const override;
    // Not offered: the internal error "Not available".
    void set_enum_value(std::uint32_t index, ASMMDB_SYMBOL value) override;
    const VTL_BOOL_VECTOR& get_direct_attribute_value(std::uint32_t index) const override;
    // Not offered: the internal error "Not available".
    void set_bitvec_value(std::uint32_t index, const VTL_BOOL_VECTOR& bits) override;
    bool is_symbol_used(std::uint32_t index) const override;
    VTL_BOOL_VECTOR get_bitvec_used_mask(std::uint32_t index) const override;

    // The block type's entry; null when the block cannot be assembled.
    const ASM2_DBCM::BLOCK_TYPE_INFO* get_block_type_info() const { return m_info; }
    DBCM_FLAT_INSTANCE& get_flat_instance() { return m_flat; }
    const DBCM_FLAT_INSTANCE& get_flat_instance() const { return m_flat; }
    // The instance's uid in the assembler database (0 when it has none).
    ASMMDB_SYMBOL get_uid() const { return m_uid; }
    const DBCM_INSTANCE& get_instance() const { return m_instance; }
    // The block type whose entry and flat instance are held; null when none.
    VSYM get_held_type() const { return m_held_type; }

private:
    friend class ASM2_DBCM;
    std::int32_t intent_index(std::uint32_t index) const;

    const ASM2_DBCM::BLOCK_TYPE_INFO* m_info = nullptr;
    DBCM_FLAT_INSTANCE m_flat;
    ASMMDB_SYMBOL m_uid;
    DBCM_INSTANCE m_instance;
    VSYM m_held_type;
};
