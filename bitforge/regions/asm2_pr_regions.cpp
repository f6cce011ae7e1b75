/*
 * Holds which configuration bits belong to a partial-reconfiguration region and answers or changes
 * them bit by bit, as masks per CORE sector. The factory at the end picks a form by family: a grid
 * of sectors, or a single sector that also takes CRF routing addresses. A region starts empty and
 * must be bound to a device, either to the bit listener's masks or to masks of its own, before its
 * bits mean anything; PR masks are made during that binding. Security data comes after binding and
 * adds a vector store to the sectors. Reading and writing files is handed to the mask-file
 * functions, which call back into the region through a second interface.
 */
#include "bitforge/regions/asm2_pr_regions.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_static_initialisation.h"
#include "bitforge/regions/asm2_pr_mask_files.h"
#include "regionseal/regionseal.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "typevault/asmmdb.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// Indexed by the enum value, so the order must follow ASM2_PR_MASK_TYPE: 0 is "init_ram", 3 is
// "lutram", 10 is "bypass_high".
constexpr std::array<const char*, ASM2_PR_MASK_TYPE_COUNT> kMaskTypeNames{
    "init_ram", "freeze",  "freeze_ram", "lutram", "lutram_prev", "freeze_rowclk",
    "ram_power", "latchoff", "precfg",     "bypass", "bypass_high"};

// The shared range gate for type numbers that arrive as plain integers; callers index arrays and
// vectors with the type after it, so it has to run first.
void check_mask_type(std::int32_t type)
{
    if (type < 0 || type >= ASM2_PR_MASK_TYPE_COUNT) MODULE_INTERNAL_ERROR_F("Unknown PR mask type = %d", type);
}

bool defines(const ASMMDB_ITYPE_SECTOR& type, std::uint32_t nspace) { return type.get_nspaces().count(nspace) != 0; }

// One CORE sector of a PR region.
class ASM2_PR_REGION_SECTOR final : public ASM2_IPR_REGION_SECTOR, public ASM2_REGIONS_IVECTOR_LISTENER {
public:
    // Needed by the grid, which makes its sectors by resizing vectors and binds them afterwards.
    ASM2_PR_REGION_SECTOR() = default;
    // A copy would hold the same raw mask pointers, and both destructors would delete them when
    // the masks are owned.
    ASM2_PR_REGION_SECTOR(const ASM2_PR_REGION_SECTOR&) = delete;
    ASM2_PR_REGION_SECTOR& operator=(const ASM2_PR_REGION_SECTOR&) = delete;
    // Moves happen only while the grid is built, on unbound sectors.
    ASM2_PR_REGION_SECTOR(ASM2_PR_REGION_SECTOR&& other) noexcept
        : m_cram_mask(std::exchange(other.m_cram_mask, nullptr)),
          m_eram_mask(std::exchange(other.m_eram_mask, nullptr)),
          m_hipi_mask(std::exchange(other.m_hipi_mask, nullptr)),
          m_owns_masks(std::exchange(other.m_owns_masks, false)),
          m_pr_masks(std::move(other.m_pr_masks)),
          m_prsec_sector(std::exchange(other.m_prsec_sector, nullptr)),
          m_vector_recorder(std::exchange(other.m_vector_recorder, nullptr)),
          m_vectors_mask(std::move(other.m_vectors_mask)),
          m_type_sector(std::exchange(other.m_type_sector, nullptr))
    {
    }
    ASM2_PR_REGION_SECTOR& operator=(ASM2_PR_REGION_SECTOR&&) = delete;
    // Borrowed listener masks are left alone here. The PR masks and the vectors mask sit in
    // unique_ptrs and go in either case.
    ~ASM2_PR_REGION_SECTOR() override
    {
        if (m_owns_masks) {
            delete m_cram_mask;
            delete m_eram_mask;
            delete m_hipi_mask;
        }
    }

    // Binding: the type sector and the three masks, either the listener's
    // masks of a region (borrowed) or new ones of the bit-model sector
    // (owned); then the PR masks of the kinds.
    void bind(ASMM_ISECTOR& sector, const ASM2_IBIT_LISTENER::ISECTOR_MASKS* listener_masks, int region,
              bool with_hipi)
    {
        // The type sector doubles as the mark of a bound sector, so a second binding stops here
        // before it can overwrite masks.
        MODULE_ASSERT(m_type_sector == NULL);
        m_type_sector = sector.get_type_sector();
        take_mask(m_cram_mask, "m_cram_mask == NULL", IASMMDB::CRAM, sector, listener_masks, region);
        take_mask(m_eram_mask, "m_eram_mask == NULL", IASMMDB::ERAM, sector, listener_masks, region);
        // The grid form asks for the HIPI mask and the single-sector form does not; there the
        // member stays null, so HIPI bits read as false and writes to them are dropped.
        if (with_hipi) take_mask(m_hipi_mask, "m_hipi_mask == NULL", IASMMDB::HIPI, sector, listener_masks, region);
        // Ownership holds for the three masks together: with listener masks none is deleted here,
        // without them all are.
        m_owns_masks = listener_masks == nullptr;
    }

    void prepare_pr_masks(ASMM_ISECTOR& sector, const ASM2_PR_MASK_KINDS& kinds)
    {
        m_pr_masks.clear();
        // Either no slots or one for each of the 11 types, so that a type number indexes directly.
        // With kinds {init_ram}, slot 0 is filled and slots 1 to 10 stay null.
        m_pr_masks.resize(kinds.empty() ? 0 : ASM2_PR_MASK_TYPE_COUNT);
        // The masks below come from this sector but are judged by the bound type, so the two must
        // agree; bind() therefore has to come first.
        if (m_type_sector != sector.get_type_sector()) MODULE_INTERNAL_ERROR("m_type_sector == &sector.get_type()");
        for (ASM2_PR_MASK_TYPE type : kinds) {
            const IASMMDB::NSPACE_TYPE nspace = asm2_pr_mask_type_nspace(type);
            // PR masks are made new and owned even when the region masks are borrowed from the
            // listener. A namespace the sector type lacks leaves the slot null.
            if (defines(*m_type_sector, nspace))
                m_pr_masks[static_cast<std::size_t>(type)].reset(sector.get_owned_mask(nspace));
        }
    }

    // Forgets the security sector and its vector store (their set is
    // about to be replaced).
    void detach_security()
    {
        // The vectors mask stays, because it belongs to this sector and not to the security set.
        m_prsec_sector = nullptr;
        m_vector_recorder = nullptr;
    }

    void attach_security(PRSEC_SECTOR& prsec_sector, ASMM_ISECTOR* vectors_sector)
    {
        m_prsec_sector = &prsec_sector;
        // A vector is made of CRAM bits of the region, so a sector without a CRAM mask takes no
        // store. This also covers sectors that were never bound, and it means binding has to come
        // before attaching.
        if (!m_cram_mask) return;
        m_vector_recorder = prsec_sector.get_vector_store();
        // With a null vectors_sector the present vectors mask, if there is one, is kept as it is.
        if (vectors_sector) m_vectors_mask.reset(vectors_sector->get_owned_mask(IASMMDB::CRAM));
    }

    // ASM2_IREGION_SECTOR
    const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { return m_type_sector; }

    bool is_bit_set(ASMMDB_TYPE_DPOS position) const override
    {
        // The position itself carries its namespace, which selects the mask to ask.
        const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(position);
        // BEADBUS bits are not tracked by regions; without this line they would end in the
        // internal error of region_mask().
        if (nspace == IASMMDB::BEADBUS) return false;
        const ASMM_IMASK* mask = region_mask(nspace);
        return mask && mask->get_bit(position);
    }

    void set_bit(ASMMDB_TYPE_DPOS position, bool value) override
    {
        const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(position);
        if (nspace == IASMMDB::BEADBUS) return;
        // A write to a namespace the sector has no mask for is dropped without notice.
        if (ASMM_IMASK* mask = region_mask(nspace)) mask->set_bit(position, value);
    }

    int set_block_bits(ASMMDB_SYMBOL block_uid, const std::vector<ASMMDB_SYMBOL>& bits, bool value) override
    {
        const ASMMDB_ITYPE_SECTOR& type = bound_type();
        for (ASMMDB_SYMBOL bit : bits) set_bit(type.get_position(block_uid, bit), value);
        // Counts the bits asked for, including those that set_bit() dropped for want of a mask.
        return static_cast<int>(bits.size());
    }

    ASMM_IMASK* get_mask(std::uint32_t nspace) const override
    {
        // Takes a bare namespace number and is stricter than set_bit(): BEADBUS is an internal
        // error here. The answer is null where the sector type lacks the namespace.
        switch (nspace) {
        case IASMMDB::CRAM: return m_cram_mask;
        case IASMMDB::ERAM: return m_eram_mask;
        case IASMMDB::HIPI: return m_hipi_mask;
        default:
            MODULE_INTERNAL_ERROR_F("Unsupported PR Mask nspace %s",
                                    nspace_display_name(static_cast<std::int32_t>(nspace)));
        }
    }

    // ASM2_IPR_REGION_SECTOR
    bool is_mask_bit_set(std::int32_t type, ASMMDB_TYPE_DPOS position) const override
    {
        // A region without a mask of this type answers false, but a position outside the type's
        // namespace is an internal error.
        const ASMM_IMASK* mask = pr_mask_of(type, position);
        return mask && mask->get_bit(position);
    }

    void set_mask_bit(std::int32_t type, ASMMDB_TYPE_DPOS position, bool value) override
    {
        if (ASMM_IMASK* mask = pr_mask_of(type, position)) mask->set_bit(position, value);
    }

    int set_mask_bits(std::int32_t type, ASMMDB_SYMBOL block_uid, const std::vector<ASMMDB_SYMBOL>& bits,
                      IASMMDB::BIT_VALUE value) override
    {
        // Checked up front so that a bad type is reported even when the list of bits is empty.
        check_mask_type(type);
        const ASMMDB_ITYPE_SECTOR& sector_type = bound_type();
        // BIT_0 and BIT_1 demand that each bit already belongs to the region, while other values
        // skip foreign bits. Take three bits, the second outside the region: BIT_WEAK_1 sets the
        // first and third and returns 2, whereas BIT_1 raises the internal error at the second,
        // with the first already written.
        const bool definite = value == IASMMDB::BIT_0 || value == IASMMDB::BIT_1;
        // The strength decides how foreign bits are treated, not what is stored: BIT_1 and
        // BIT_WEAK_1 store true, other values store false.
        const bool mask_value = value == IASMMDB::BIT_WEAK_1 || value == IASMMDB::BIT_1;
        int count = 0;
        for (ASMMDB_SYMBOL bit : bits) {
            const ASMMDB_TYPE_DPOS bit_dpos = sector_type.get_position(block_uid, bit);
            if (!is_bit_set(bit_dpos)) {
                if (definite) MODULE_INTERNAL_ERROR("get_bit(bit_dpos)");
                continue;
            }
            // Counts real writes, unlike set_block_bits(): a region with no mask of this type
            // returns 0.
            if (ASMM_IMASK* mask = pr_mask_of(type, bit_dpos)) {
                mask->set_bit(bit_dpos, mask_value);
                ++count;
            }
        }
        return count;
    }

    int set_eram_init_bits(std::int32_t type, ASMMDB_SYMBOL block_uid, bool value) override
    {
        check_mask_type(type);
        const std::uint32_t nspace = asm2_pr_mask_type_nspace(type);
        const ASMMDB_ITYPE_SECTOR& sector_type = bound_type();
        const ASMMDB_TYPE_PBLOCKS& pblocks = sector_type.get_pblocks();
        const std::vector<std::int32_t>& indices = pblocks.get_indices(block_uid);
        // The indices are all checked before the first write, so an unknown block leaves the masks
        // unchanged.
        for (std::int32_t index : indices)
            if (index < 0) MODULE_INTERNAL_ERROR_F("Illegal uid = %d", static_cast<std::int32_t>(block_uid.get_id()));
        int count = 0;
        for (std::int32_t index : indices) {
            const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(index));
            // The mask holds one bit per namespace number; a physical block with nothing in the
            // type's namespace is passed over and adds nothing to the count.
            if ((pblock.get_nspace_mask() & (1u << nspace)) == 0) continue;
            const ASMMDB_TYPE_AREA& area = pblock.get_area(nspace);
            // The loops below step through addresses and data separately, so an area of another
            // size is refused.
            if (area.size != 2) MODULE_INTERNAL_ERROR_F("Illegal pr mask = %d", type);
            // Covers the whole rectangle of the area. With first_address 8, num_addresses 2,
            // first_data 4 and num_data 3 it visits addresses 8 and 9 with data 4 to 6, which is 6
            // positions.
            for (std::uint32_t a = 0; a < area.num_addresses; ++a)
                for (std::uint32_t d = 0; d < area.num_data; ++d) {
                    // The region mask is not consulted here, in contrast to set_mask_bits().
                    set_mask_bit(type,
                                 sector_type.get_position_2d(nspace, area.first_data + d, area.first_address + a),
                                 value);
                    // Counts positions visited, also when the region has no mask of this type and
                    // the write was dropped.
                    ++count;
                }
        }
        return count;
    }

    ASMM_IMASK* get_pr_mask(std::int32_t type) const override
    {
        // The lookup is bounds-checked by at(), not by check_mask_type(). A region without mask
        // kinds has no slots, so every type throws std::out_of_range there; -1 becomes 4294967295
        // through the unsigned cast and throws too. A valid type that the region does not carry
        // gives null.
        return m_pr_masks.at(static_cast<std::size_t>(static_cast<std::uint32_t>(type))).get();
    }

    PRSEC_VECTOR_STORE* get_vector_recorder() const override { return m_vector_recorder; }

    ASM2_REGIONS_IVECTOR_LISTENER* get_vector_listener() override
    {
        // The store may still be missing when attach_security() stopped early, so it is fetched on
        // demand. Without a security sector there is nowhere to record, and the caller gets null.
        if (!m_vector_recorder) {
            if (!m_prsec_sector) return nullptr;
            m_vector_recorder = m_prsec_sector->get_vector_store();
        }
        // The sector is its own listener; callers should come through here, since add_vector()
        // asserts that the store is present.
        return this;
    }

    const ASMM_IMASK* get_vectors_mask() const override { return m_vectors_mask.get(); }

    // ASM2_REGIONS_IVECTOR_LISTENER
    bool add_vector(const ASMMDB_TYPE_DPOS* positions, int count) override
    {
        // Accepts vectors of one or two CRAM positions. Namespace and region membership are
        // checked for the positions before anything is recorded, so a refused vector leaves the
        // store and the vectors mask unchanged.
        std::array<std::uint32_t, 2> flat{};
        if (count == 1) {
            const ASMMDB_TYPE_DPOS dpos = positions[0];
            check_vector_nspace(dpos);
            if (!m_cram_mask->get_bit(dpos)) MODULE_INTERNAL_ERROR("m_cram_mask->get_bit(dpos)");
            flat[0] = flat_part(dpos);
        } else if (count == 2) {
            const ASMMDB_TYPE_DPOS dpos1 = positions[0];
            const ASMMDB_TYPE_DPOS dpos2 = positions[1];
            check_vector_nspace(dpos1);
            // The check of the first position has already asserted that the CRAM mask exists, so
            // only the namespace remains to be tested here.
            if (asm2_dpos_nspace(dpos2) != IASMMDB::CRAM)
                MODULE_INTERNAL_ERROR("dpos2.get_nspace() == static_cast<int>(IASMMDB::NSPACE_TYPE::CRAM)");
            // Both bits must belong to this region; one foreign bit refuses the pair.
            if (!(m_cram_mask->get_bit(dpos1) && m_cram_mask->get_bit(dpos2)))
                MODULE_INTERNAL_ERROR("m_cram_mask->get_bit(dpos1) && m_cram_mask->get_bit(dpos2)");
            flat[0] = flat_part(dpos1);
            flat[1] = flat_part(dpos2);
        } else {
            MODULE_INTERNAL_ERROR_F("Unsupported vector size = %d", count);
        }
        MODULE_ASSERT(m_vector_recorder != NULL);
        const bool answer = m_vector_recorder->add_vector(flat.data(), count);
        // The positions are marked whatever the store answered, and only when a vectors sector was
        // given at attaching.
        if (m_vectors_mask)
            for (int i = 0; i < count; ++i) m_vectors_mask->set_bit(positions[i], true);
        return answer;
    }

private:
    // Drops the low five bits of the packed position: a value of 419 (13 * 32 + 3) gives 13.
    static std::uint32_t flat_part(ASMMDB_TYPE_DPOS dpos) { return static_cast<std::uint32_t>(dpos.value() >> 5); }

    void check_vector_nspace(ASMMDB_TYPE_DPOS dpos) const
    {
        const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(dpos);
        if (nspace != IASMMDB::CRAM) MODULE_INTERNAL_ERROR_F("Unsupported vectors nspace = %s", nspace_display_name(nspace));
        // Callers read the CRAM mask straight after this check without testing it for null.
        MODULE_ASSERT(m_cram_mask != NULL);
    }

    const ASMMDB_ITYPE_SECTOR& bound_type() const
    {
        // Block and bit symbols can be turned into positions only through the sector type, so the
        // calls that need it fail here on an unbound sector.
        MODULE_ASSERT(m_type_sector != NULL);
        return *m_type_sector;
    }

    // The region mask of a bit namespace (null where the sector type has
    // none); another namespace is an internal error.
    ASMM_IMASK* region_mask(IASMMDB::NSPACE_TYPE nspace) const
    {
        switch (nspace) {
        case IASMMDB::CRAM: return m_cram_mask;
        case IASMMDB::ERAM: return m_eram_mask;
        case IASMMDB::HIPI: return m_hipi_mask;
        default: MODULE_INTERNAL_ERROR_F("Unsupported PR Mask nspace = %s", nspace_display_name(nspace));
        }
    }

    // The PR mask of a type for a position of the type's namespace; null
    // where the region carries no mask of the type.
    ASMM_IMASK* pr_mask_of(std::int32_t type, ASMMDB_TYPE_DPOS position) const
    {
        // The range is checked before the type is used to look up its namespace or its slot.
        check_mask_type(type);
        const IASMMDB::NSPACE_TYPE nspace = asm2_dpos_nspace(position);
        // Slot and position must agree, since the mask was made for one namespace: type 0 takes
        // ERAM positions and types 1 to 10 take CRAM positions.
        if (nspace != asm2_pr_mask_type_nspace(type))
            MODULE_INTERNAL_ERROR_F("Incorrect nspace = %s for PR section = %d", nspace_display_name(nspace), type);
        const auto index = static_cast<std::size_t>(type);
        // The size test covers regions without mask kinds, whose vector is empty; they answer null
        // like a missing slot.
        return index < m_pr_masks.size() ? m_pr_masks[index].get() : nullptr;
    }

    static void take_mask(ASMM_IMASK*& member, const char* null_check, std::uint32_t nspace, ASMM_ISECTOR& sector,
                          const ASM2_IBIT_LISTENER::ISECTOR_MASKS* listener_masks, int region)
    {
        // An undefined namespace is no error: the member stays null and the bit calls treat it as
        // holding no bits.
        if (!defines(*sector.get_type_sector(), nspace)) return;
        if (member != NULL) MODULE_INTERNAL_ERROR(null_check);
        // The listener keeps one mask per region in each namespace, and `region` picks this one's;
        // otherwise the sector hands out a new mask, which the destructor must delete.
        member = listener_masks ? listener_masks->get_mask(nspace, region) : sector.get_owned_mask(nspace);
    }

    // These three are null before binding and wherever the sector type lacks the namespace, so
    // readers must test them.
    ASMM_IMASK* m_cram_mask = nullptr;
    ASMM_IMASK* m_eram_mask = nullptr;
    ASMM_IMASK* m_hipi_mask = nullptr;
    bool m_owns_masks = false;
    std::vector<std::unique_ptr<ASMM_IMASK>> m_pr_masks;
    // Points into the region's security set, as does the store below; both must be cleared before
    // that set is deleted.
    PRSEC_SECTOR* m_prsec_sector = nullptr;
    PRSEC_VECTOR_STORE* m_vector_recorder = nullptr;
    std::unique_ptr<ASMM_IMASK> m_vectors_mask;
    // Null until bound.
    const ASMMDB_ITYPE_SECTOR* m_type_sector = nullptr;
};

// What the two region forms share.
class ASM2_PR_REGION_BASE : public ASM2_IPR_REGION, public ASM2_PR_FILE_REGION {
public:
    ASM2_PR_REGION_BASE(const ASMMDB_ITYPE_DEVICE& type_device, std::string name)
        : m_name(std::move(name)), m_type_device(type_device)
    {
    }
    const ASMMDB_ITYPE_DEVICE& get_type_device() const override { return m_type_device; }
    const std::string& get_name() const override { return m_name; }

    // ASM2_PR_FILE_REGION
    ASM2_IPR_REGION& pr_region() override { return *this; }
    void set_region_name(const std::string& name) override { m_name = name; }
    const ASM2_BASE_REVISION* get_revision_data() const override { return m_revision_data; }
    // exchange() returns the old flag and sets it: the first call sees false and answers true,
    // later calls see true and answer false.
    bool take_dumps_turn() override { return !std::exchange(m_dumps_written, true); }

protected:
    std::string m_name;
    bool m_dumps_written = false;
    // Not owned; the revision must outlive its use through get_revision_data().
    const ASM2_BASE_REVISION* m_revision_data = nullptr;
    // Held by reference, so the device type must outlive the region.
    const ASMMDB_ITYPE_DEVICE& m_type_device;
};

// The region over the grid of CORE sectors (every family but Brenic).
class ASM2_PR_REGION2 final : public ASM2_PR_REGION_BASE {
public:
    ASM2_PR_REGION2(const ASMMDB_ITYPE_DEVICE& type_device, std::string name, ASM2_PR_MASK_KINDS kinds)
        : ASM2_PR_REGION_BASE(type_device, std::move(name)), m_mask_kinds(std::move(kinds))
    {
    }

    ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column) override
    {
        return get_pr_sector(kind, row, column);
    }
    const ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t row,
                                          std::uint32_t column) const override
    {
        check_kind(kind);
        // The grid has no size until it is bound, so before binding, and past its edges, at()
        // throws std::out_of_range.
        return &m_sectors.at(row).at(column);
    }
    ASM2_IREGION_CRF_ROUTING_LISTENER* get_crf_routing_listener() override
    {
        // CRF routing addresses are served by the single-sector form alone.
        MODULE_INTERNAL_ERROR("Should not reach here");
    }

    void create_masks(ASMM_IDEVICE& device) override { bind(device, nullptr, 0); }
    void bind_masks(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks, int region) override
    {
        bind(device, &masks, region);
    }

    void attach_security_sectors(ASMM_IDEVICE* device) override
    {
        // Makes an empty set and hands its sectors out over the whole grid, so the grid must have
        // been sized by binding first.
        m_prsec_sectors.reset(prsec_create_sectors());
        if (!m_prsec_sectors) MODULE_INTERNAL_ERROR("m_prsec_sectors");
        const std::uint32_t nx = m_type_device.get_num_x0();
        const std::uint32_t ny = m_type_device.get_num_x1();
        for (std::uint32_t x0 = 0; x0 < nx; ++x0)
            for (std::uint32_t x1 = 0; x1 < ny; ++x1) {
                PRSEC_SECTOR* prsec_sector = m_prsec_sectors->get_sector(
                    POF_SECTOR::CORE, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(x1));
                if (!prsec_sector) MODULE_INTERNAL_ERROR("prsec_sector");
                // Without a device the vectors are still recorded in the store, but no vectors
                // mask is made for them.
                ASMM_ISECTOR* vectors_sector =
                    device ? &device->get_sector(IASMMDB::CORE, x0, x1, ASMMDB_SYMBOL()) : nullptr;
                m_sectors.at(x0).at(x1).attach_security(*prsec_sector, vectors_sector);
            }
    }

    ASM2_IPR_REGION_SECTOR* get_pr_sector(std::uint32_t row, std::uint32_t column) override
    {
        return &m_sectors.at(row).at(column);
    }
    ASM2_IPR_REGION_SECTOR* get_pr_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column) override
    {
        check_kind(kind);
        return get_pr_sector(row, column);
    }
    const ASM2_PR_MASK_KINDS& get_mask_kinds() const override { return m_mask_kinds; }

    POF_ISECTORS* read_mask_file(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path) override
    {
        return asm2_pr_read_grid_file(*this, type_device, path, false);
    }
    bool write_mask_file(ASM2_IDEVICE& device, const FIO_PATH& path) override
    {
        return asm2_pr_write_grid_file(*this, device, path, false);
    }
    POF_ISECTORS* read_pmsf(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path) override
    {
        return asm2_pr_read_grid_file(*this, type_device, path, true);
    }
    bool write_pmsf(ASM2_IDEVICE& device, const FIO_PATH& path) override
    {
        return asm2_pr_write_grid_file(*this, device, path, true);
    }

    // ASM2_PR_FILE_REGION
    const PRSEC_SECTORS* get_security_data() const override { return m_prsec_sectors.get(); }

    void take_security_data(std::unique_ptr<PRSEC_SECTORS> data) override
    {
        MODULE_ASSERT(data != NULL);
        const std::uint32_t nx = m_type_device.get_num_x0();
        const std::uint32_t ny = m_type_device.get_num_x1();
        // The first pass only checks, so a sector of another type or outside the grid is refused
        // while the region still holds its old set.
        for (int i = 0; i < data->get_nsectors(); ++i) {
            const POF_ITYPE_SECTOR_ID& id = data->get_sector_at(i)->get_id();
            if (id.get_sector_type() != POF_SECTOR::CORE)
                MODULE_INTERNAL_ERROR("id.get_type() == POF_ITYPE_SECTOR_ID::SECTOR_TYPE::CORE");
            if (id.get_x0() < 0 || static_cast<std::uint32_t>(id.get_x0()) >= nx)
                MODULE_INTERNAL_ERROR("id.get_x0() < bounds.num_x0");
            if (id.get_x1() < 0 || static_cast<std::uint32_t>(id.get_x1()) >= ny)
                MODULE_INTERNAL_ERROR("id.get_x1() < bounds.num_x1");
        }
        // No sector keeps a pointer into the set that goes.
        for (auto& row : m_sectors)
            for (ASM2_PR_REGION_SECTOR& sector : row) sector.detach_security();
        // The old set is deleted by this assignment, hence the detaching just before it.
        m_prsec_sectors = std::move(data);
        for (int i = 0; i < m_prsec_sectors->get_nsectors(); ++i) {
            PRSEC_SECTOR& sector = *m_prsec_sectors->get_sector_at(i);
            const POF_ITYPE_SECTOR_ID& id = sector.get_id();
            // No vectors sector is passed, so vectors masks made earlier stay. Grid sectors that
            // the new set does not mention remain detached.
            m_sectors.at(static_cast<std::size_t>(id.get_x0()))
                .at(static_cast<std::size_t>(id.get_x1()))
                .attach_security(sector, nullptr);
        }
    }

    const ASMM_IMASK* get_vectors_mask(std::uint32_t row, std::uint32_t column) const override
    {
        return m_sectors.at(row).at(column).get_vectors_mask();
    }

    void set_revision_data(const ASM2_BASE_REVISION* revision) override
    {
        m_revision_data = revision;
        // Without security data any revision is accepted, null included. With it, the revision
        // must exist and carry a hash.
        if (!m_prsec_sectors) return;
        if (!m_revision_data) MODULE_INTERNAL_ERROR("m_revision_data");
        if (m_revision_data->prpof_hash.empty()) MODULE_INTERNAL_ERROR("m_revision_data->prpof_hash.length() > 0");
        // The hash goes to the set held now; attaching or taking another set later does not pass
        // it on, so this call belongs after them.
        m_prsec_sectors->set_prpof_hash(m_revision_data->prpof_hash);
    }

private:
    static void check_kind(std::uint32_t kind)
    {
        if (kind != IASMMDB::CORE) MODULE_INTERNAL_ERROR_F("Unsupported sector type = %d", static_cast<std::int32_t>(kind));
    }

    // Binds every CORE sector that has a sector type: to the listener's
    // masks of `region`, or (masks null) to masks of its own.
    void bind(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS* masks, int region)
    {
        const std::uint32_t nx = m_type_device.get_num_x0();
        const std::uint32_t ny = m_type_device.get_num_x1();
        m_sectors.resize(nx);
        // The grid gets its full size before pointers to its sectors are collected below, since a
        // later resize could move them.
        for (auto& row : m_sectors) row.resize(ny);
        std::vector<std::pair<ASM2_PR_REGION_SECTOR*, ASMM_ISECTOR*>> bound;
        for (std::uint32_t x0 = 0; x0 < nx; ++x0)
            for (std::uint32_t x1 = 0; x1 < ny; ++x1) {
                ASMM_ISECTOR& sector = device.get_sector(IASMMDB::CORE, x0, x1, ASMMDB_SYMBOL());
                const ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector_masks =
                    masks ? masks->get_sector_masks(IASMMDB::CORE, x0, x1) : nullptr;
                // A place without a sector type stays unbound, and this test comes before the next
                // so that missing listener masks matter only where there is a sector.
                if (!sector.get_sector_type()) continue;
                if (masks && !sector_masks) MODULE_INTERNAL_ERROR("sector");
                ASM2_PR_REGION_SECTOR& region_sector = m_sectors[x0][x1];
                if (region_sector.get_type_sector() != NULL) MODULE_INTERNAL_ERROR("m_type_sector==NULL");
                region_sector.bind(sector, sector_masks, region, true);
                bound.emplace_back(&region_sector, &sector);
            }
        // PR masks are made in a second pass, once every sector is bound, so a failed binding
        // leaves none behind.
        for (auto& [region_sector, sector] : bound) region_sector->prepare_pr_masks(*sector, m_mask_kinds);
    }

    // Indexed as [x0][x1]: the `row` of the public calls is x0 and the `column` is x1.
    std::vector<std::vector<ASM2_PR_REGION_SECTOR>> m_sectors;
    // Owns the sectors and stores that the grid sectors point to; null until security data is
    // attached or taken.
    std::unique_ptr<PRSEC_SECTORS> m_prsec_sectors;
    ASM2_PR_MASK_KINDS m_mask_kinds;
};

// The single-sector region of family Brenic, which also takes the CRF
// routing bits.
class ASM2_PR_REGION final : public ASM2_PR_REGION_BASE, public ASM2_IREGION_CRF_ROUTING_LISTENER {
public:
    ASM2_PR_REGION(const ASMMDB_ITYPE_DEVICE& type_device, std::string name, const ASM2_PR_MASK_KINDS& kinds)
        : ASM2_PR_REGION_BASE(type_device, std::move(name)), m_mask_kinds(kinds)
    {
    }

    // There is one sector, so kind, row and column are ignored and no value of them is refused.
    ASM2_IREGION_SECTOR* get_sector(std::uint32_t, std::uint32_t, std::uint32_t) override { return &m_region_sector; }
    const ASM2_IREGION_SECTOR* get_sector(std::uint32_t, std::uint32_t, std::uint32_t) const override
    {
        return &m_region_sector;
    }
    ASM2_IREGION_CRF_ROUTING_LISTENER* get_crf_routing_listener() override { return this; }

    void create_masks(ASMM_IDEVICE& device) override { bind(device, nullptr, 0); }
    void bind_masks(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks, int region) override
    {
        bind(device, &masks, region);
    }
    void attach_security_sectors(ASMM_IDEVICE*) override { MODULE_INTERNAL_ERROR("Should not reach here"); }

    ASM2_IPR_REGION_SECTOR* get_pr_sector(std::uint32_t, std::uint32_t) override { return &m_region_sector; }
    ASM2_IPR_REGION_SECTOR* get_pr_sector(std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        return &m_region_sector;
    }
    const ASM2_PR_MASK_KINDS& get_mask_kinds() const override { return m_mask_kinds; }
    // With no security set to pass a hash to, the pointer is stored unchecked and may be null.
    void set_revision_data(const ASM2_BASE_REVISION* revision) override { m_revision_data = revision; }

    POF_ISECTORS* read_mask_file(const ASM2_ITYPE_DEVICE&, const FIO_PATH& path) override
    {
        return asm2_pr_read_legacy_file(*this, path, false);
    }
    bool write_mask_file(ASM2_IDEVICE& device, const FIO_PATH& path) override
    {
        return asm2_pr_write_legacy_file(*this, device, path, false);
    }
    POF_ISECTORS* read_pmsf(const ASM2_ITYPE_DEVICE&, const FIO_PATH& path) override
    {
        return asm2_pr_read_legacy_file(*this, path, true);
    }
    bool write_pmsf(ASM2_IDEVICE& device, const FIO_PATH& path) override
    {
        return asm2_pr_write_legacy_file(*this, device, path, true);
    }

    // ASM2_PR_FILE_REGION: the single-sector region has no security data.
    const PRSEC_SECTORS* get_security_data() const override { return nullptr; }
    void take_security_data(std::unique_ptr<PRSEC_SECTORS>) override { MODULE_INTERNAL_ERROR("Should not reach here"); }
    const ASMM_IMASK* get_vectors_mask(std::uint32_t, std::uint32_t) const override { return nullptr; }

    // ASM2_IREGION_CRF_ROUTING_LISTENER
    void set_bit_routing(std::uint32_t address, bool value) override
    {
        m_region_sector.set_bit(routing_position(address), value);
    }
    bool is_bit_set_routing(std::uint32_t address) const override
    {
        return m_region_sector.is_bit_set(routing_position(address));
    }
    void set_mask_bit_routing(std::int32_t type, std::uint32_t address, bool value) override
    {
        // The position is worked out before the test for mask kinds, so an unbound region is an
        // internal error even when it carries no PR masks.
        const ASMMDB_TYPE_DPOS position = routing_position(address);
        // A region without mask kinds ignores the write, and the type number then goes unchecked.
        if (m_mask_kinds.empty()) return;
        m_region_sector.set_mask_bit(type, position, value);
    }
    bool is_mask_bit_set_routing(std::int32_t type, std::uint32_t address) const override
    {
        const ASMMDB_TYPE_DPOS position = routing_position(address);
        // Mirrors the setter: no mask kinds reads as false for whatever type is asked.
        if (m_mask_kinds.empty()) return false;
        return m_region_sector.is_mask_bit_set(type, position);
    }

private:
    ASMMDB_TYPE_DPOS routing_position(std::uint32_t address) const
    {
        const ASMMDB_ITYPE_SECTOR* type = m_region_sector.get_type_sector();
        // The address is translated by the sector type, so routing calls work only after binding
        // to a sector that has one.
        if (type == NULL) MODULE_INTERNAL_ERROR("&m_region_sector.get_type_sector() != NULL");
        return type->get_routing_position(IASMMDB::CRAM, 0, address);
    }

    void bind(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS* masks, int region)
    {
        ASMM_ISECTOR& sector = device.get_core_sector(0, 0, ASMMDB_SYMBOL());
        const ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector_masks =
            masks ? masks->get_sector_masks(IASMMDB::CORE, 0, 0) : nullptr;
        // Returns quietly and leaves the region unbound; bit reads then answer false, while
        // routing calls raise the internal error above.
        if (!sector.get_sector_type()) return;
        if (masks && !sector_masks) MODULE_INTERNAL_ERROR("sector");
        if (m_region_sector.get_type_sector() != NULL) MODULE_INTERNAL_ERROR("m_type_sector==NULL");
        // The last argument leaves out the HIPI mask.
        m_region_sector.bind(sector, sector_masks, region, false);
        m_region_sector.prepare_pr_masks(sector, m_mask_kinds);
    }

    ASM2_PR_REGION_SECTOR m_region_sector;
    // A reference, not a copy as in the grid form: the set given to the constructor must outlive
    // the region.
    const ASM2_PR_MASK_KINDS& m_mask_kinds;
};

}  // namespace

const char* asm2_pr_mask_type_name(std::int32_t type)
{
    check_mask_type(type);
    return kMaskTypeNames[static_cast<std::size_t>(type)];
}

IASMMDB::NSPACE_TYPE asm2_pr_mask_type_nspace(std::int32_t type)
{
    check_mask_type(type);
    // The one place that ties types to namespaces; allocation, the position check and
    // set_eram_init_bits() all rely on it.
    return type == ASM2_PR_MASK_INIT_RAM ? IASMMDB::ERAM : IASMMDB::CRAM;
}

// The caller owns the returned region, which still has to be bound through create_masks() or
// bind_masks().
ASM2_IPR_REGION* asm2_pr_region_new(const ASMMDB_ITYPE_DEVICE& type_device, const std::string& name, bool is_static)
{
    const ASMMDB_SYMBOLS* symbols = type_device.get_symbols();
    MODULE_ASSERT(symbols != NULL);
    const char* family_text = symbols->get_name(type_device.get_family());
    // A family without a name becomes the empty string and so takes the grid form, with init_ram
    // as its only kind when it is not static.
    const std::string family = family_text ? family_text : "";
    if (family == "brenic")
        return new ASM2_PR_REGION(type_device, name, is_static ? asm2_empty_mask_kinds() : asm2_brenic_mask_kinds());
    ASM2_PR_MASK_KINDS kinds;
    // A static region carries no PR masks, so its sectors keep no slots for them.
    if (!is_static) {
        kinds.insert(ASM2_PR_MASK_INIT_RAM);
        // Together with init_ram this gives ten of the eleven kinds; lutram_prev is left out and
        // its slot stays null.
        if (family == "varlo")
            kinds.insert({ASM2_PR_MASK_FREEZE, ASM2_PR_MASK_FREEZE_RAM, ASM2_PR_MASK_LUTRAM,
                          ASM2_PR_MASK_FREEZE_ROWCLK, ASM2_PR_MASK_RAM_POWER, ASM2_PR_MASK_LATCHOFF,
                          ASM2_PR_MASK_PRECFG, ASM2_PR_MASK_BYPASS, ASM2_PR_MASK_BYPASS_HIGH});
    }
    return new ASM2_PR_REGION2(type_device, name, std::move(kinds));
}

ASM2_PR_REGIONS* asm2_pr_regions_new(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                     const ASM2_IPARTITIONS& partitions)
{
    const int nregions = partitions.get_nregions();
    if (nregions == 0) MODULE_INTERNAL_ERROR("num_regions");
    const ASM2_IBIT_LISTENER::ISECTOR_MASKS* sector = masks.get_sector_masks(IASMMDB::CORE, 0, 0);
    if (!sector) MODULE_INTERNAL_ERROR("sector");
    // The region number serves as the mask index in the listener, so both counts must match. Only
    // the CRAM masks of sector (0, 0) are compared.
    if (static_cast<std::uint32_t>(nregions) != sector->get_nmasks(IASMMDB::CRAM))
        MODULE_INTERNAL_ERROR("DWORD(num_regions) == sector->get_n_masks(IASMMDB::NSPACE_TYPE::CRAM)");
    auto regions = std::make_unique<ASM2_PR_REGIONS>();
    const ASMMDB_ITYPE_DEVICE& type_device = device.get_type();
    for (int i = 0; i < nregions; ++i) {
        // Partition 0 is the static region. With three partitions, region 0 gets no PR masks while
        // regions 1 and 2 get the kinds of their family.
        std::unique_ptr<ASM2_IPR_REGION> region(
            asm2_pr_region_new(type_device, partitions.get_partition_name(i), i == 0));
        // Taken before the move, which leaves `region` null.
        ASM2_IPR_REGION& bound = *region;
        regions->add(std::move(region));
        // The regions borrow the listener's masks, so `masks` must stay alive as long as the
        // regions are used.
        bound.bind_masks(device, masks, i);
    }
    // Ownership passes to the caller; until here the unique_ptr would free the regions made so far
    // if an exception ended the loop.
    return regions.release();
}
