#pragma once
// Sectors and the device of the bit model.
//
// A sector keeps, per namespace, a defined bit array over storage that the
// caller attaches (the SOF device lends its section buffers). Reading and
// writing by position is the inner loop of every assembly: these paths are
// inline, allocate nothing, take no lock and make no call into the type
// database; through an ASMM_SECTOR reference they are not virtual calls.
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_bitblock.h"
#include "support/nspace_names.h"

#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <vector>

class ASMM_SECTOR final : public ASMM_ISECTOR {
public:
    // A sector made on demand: no type, no blocks, uid 0.
    ASMM_SECTOR() = default;
    // A sector of a type with one empty block per namespace in each table.
    ASMM_SECTOR(const ASMMDB_ITYPE_SECTOR* type, ASMMDB_SYMBOL uid);

    const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { return m_type; }
    const ASMMDB_ITYPE_SECTOR* get_sector_type() const override { return m_type; }
    ASMM_CONFLICTS& get_conflicts() override { return m_conflicts; }
    void clear_conflicts() override { m_conflicts.clear(); }
    ASMM_IMASK* get_mask_1d(std::uint32_t nspace) override;
    ASMM_IMASK* make_mask(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                          std::uint8_t* data) override;
    ASMM_IMASK* get_owned_mask(std::uint32_t nspace) override;
    void attach_storage_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                           std::uint8_t* values, std::uint8_t* defined) override;
    void attach_storage_1d(std::uint32_t nspace, std::uint32_t width, std::uint8_t* values,
                           std::uint8_t* defined) override;
    bool get_bit_at(std::uint32_t a0, std::uint32_t a1, bool& out) const override;
    inline bool get_bit(ASMMDB_TYPE_DPOS position, bool& out) const override;
    void set_bit_at(std::uint32_t a0, std::uint32_t a1, bool b) override;
    inline void set_bit(ASMMDB_TYPE_DPOS position, bool b) override;
    bool set_bit_checked_at(std::uint32_t a0, std::uint32_t a1, IASMMDB::BIT_VALUE value) override;
    inline bool set_bit_checked(ASMMDB_TYPE_DPOS position, IASMMDB::BIT_VALUE value) override;
    void set_from_abits(std::int32_t pblock_index, const ASMM_IABITS& abits) override;
    ASMMDB_SYMBOL get_uid() const override { return m_uid; }

private:
    // The values and defined arrays of a namespace as flat arrays (const
    // for a const sector).
    template <class BLOCK>
    struct FLAT {
        BLOCK* values;
        BLOCK* defined;
    };
    // The flat arrays of a namespace of `self`; a namespace without a
    // dimension stops with the internal error `bad_dimension_text`.
    template <class SELF>
    static auto flat(SELF& self, std::uint32_t nspace, const char* bad_dimension_text);
    // SHADOW_OPTION records which OPTION positions were written.
    void mark_shadow(std::uint32_t p)
    {
        ASMM_DEFINED_BITBLOCK1D& shadow = asmm_at(m_blocks_1d, IASMMDB::SHADOW_OPTION);
        shadow.values().set(p, true);
        shadow.defined().set(p, true);
    }
    [[noreturn, gnu::cold]] static void fail(const char* text);
    [[gnu::cold]] bool record_conflict(std::uint32_t nspace, std::uint32_t p, bool current, IASMMDB::BIT_VALUE value);
    // The sector type, for the operations that need one.
    const ASMMDB_ITYPE_SECTOR& type() const;

    const ASMMDB_ITYPE_SECTOR* m_type = nullptr;
    ASMM_CONFLICTS m_conflicts;
    // Not owned storage: the blocks point into the caller's arrays.
    std::vector<ASMM_DEFINED_BITBLOCK2D> m_blocks_2d;
    std::vector<ASMM_DEFINED_BITBLOCK1D> m_blocks_1d;
    ASMMDB_SYMBOL m_uid;
};

template <class SELF>
inline auto ASMM_SECTOR::flat(SELF& self, std::uint32_t nspace, const char* bad_dimension_text)
{
    using BLOCK = std::conditional_t<std::is_const_v<SELF>, const ASMM_BITBLOCK1D, ASMM_BITBLOCK1D>;
    switch (nspace_dimension(nspace)) {
    case 1: {
        auto& block = asmm_at(self.m_blocks_1d, nspace);
        return FLAT<BLOCK>{&block.values(), &block.defined()};
    }
    case 2: {
        auto& block = asmm_at(self.m_blocks_2d, nspace);
        return FLAT<BLOCK>{&block.values().flat(), &block.defined().flat()};
    }
    default:
        fail(bad_dimension_text);
    }
}

inline bool ASMM_SECTOR::get_bit(ASMMDB_TYPE_DPOS position, bool& out) const
{
    const auto f = flat(*this, position.get_nspace(), "Illegal Usage");
    return asmm_flat::read(*f.values, *f.defined, position.get_position(), out);
}

inline void ASMM_SECTOR::set_bit(ASMMDB_TYPE_DPOS position, bool b)
{
    const std::uint32_t nspace = position.get_nspace();
    const std::uint32_t p = position.get_position();
    const auto f = flat(*this, nspace, "Illegal Usage");
    asmm_flat::write(*f.values, *f.defined, p, b);
    if (nspace == IASMMDB::OPTION) mark_shadow(p);
}

// Stores a requested value into a bit:
//   defined bit, value 0, 1 or 2 (unset, weak): nothing changes;
//   defined bit, value 3 or 4 (definite): the same bit is kept, the
//     opposite one is a conflict (recorded, the bit stays);
//   undefined bit: 0 leaves it undefined, 1 and 3 store 0, 2 and 4 store 1.
// Any other value is an internal error. A non-zero value on OPTION also
// marks SHADOW_OPTION, conflict or not.
inline bool ASMM_SECTOR::set_bit_checked(ASMMDB_TYPE_DPOS position, IASMMDB::BIT_VALUE value)
{
    const std::uint32_t nspace = position.get_nspace();
    const std::uint32_t p = position.get_position();
    const auto f = flat(*this, nspace, "Should not reach here");
    bool conflict = false;
    if (f.defined->get(p)) {
        if (value == IASMMDB::BIT_0 || value == IASMMDB::BIT_1) {
            const bool current = f.values->get(p);
            if (current != (value == IASMMDB::BIT_1)) conflict = record_conflict(nspace, p, current, value);
        } else if (value > IASMMDB::BIT_WEAK_1) {
            fail("Should not reach here");
        }
    } else {
        switch (value) {
        case IASMMDB::BIT_UNSET:
            break;
        case IASMMDB::BIT_WEAK_0:
        case IASMMDB::BIT_0:
            asmm_flat::write(*f.values, *f.defined, p, false);
            break;
        case IASMMDB::BIT_WEAK_1:
        case IASMMDB::BIT_1:
            asmm_flat::write(*f.values, *f.defined, p, true);
            break;
        default:
            fail("Should not reach here");
        }
    }
    if (nspace == IASMMDB::OPTION && value != IASMMDB::BIT_UNSET) mark_shadow(p);
    return conflict;
}

class ASMM_DEVICE final : public ASMM_IDEVICE {
public:
    // Every sector of the device type's layout, with its type and uid and no
    // storage yet.
    explicit ASMM_DEVICE(const ASMMDB_ITYPE_DEVICE& type);

    const ASMMDB_ITYPE_DEVICE& get_type() const override { return m_type; }
    // An empty cell asked for druvel 0 gets a sector made on demand; a cell
    // holding one sector answers it for druvel 0, whatever its druvel.
    ASMM_ISECTOR& get_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                             ASMMDB_SYMBOL druvel_type) override;
    // As get_sector for kind 0, but druvel 0 finds only a sector under 0.
    ASMM_ISECTOR& get_core_sector(std::uint32_t row, std::uint32_t column, ASMMDB_SYMBOL druvel_type) override;

    // Number of sector kinds of the table.
    static constexpr std::uint32_t kKinds = IASMMDB::MAX_TYPE;

private:
    using CELL = std::unordered_map<std::uint32_t, ASMM_SECTOR>;
    ASMM_SECTOR& find(std::uint32_t kind, std::uint32_t row, std::uint32_t column, ASMMDB_SYMBOL druvel_type,
                      bool only_sector_for_null);

    const ASMMDB_ITYPE_DEVICE& m_type;
    // kind -> row -> column -> druvel symbol -> sector.
    std::vector<std::vector<std::vector<CELL>>> m_sectors;
};
