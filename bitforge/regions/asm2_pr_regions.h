#pragma once
// The PR regions of a partial-reconfiguration run: one region per PR
// partition (region 0 is the static region), each keeping per CORE sector
// of the device a region sector with the partition's CRAM, ERAM and HIPI
// masks, the PR masks of the region's mask kinds and the hooks of PR
// security (the sector of the region's security data set and its store of
// identification vectors).
//
// Family "brenic" has single-sector regions that also take the family's
// CRF routing bits (ASM2_PR_REGION); every other family has regions over
// the grid of CORE sectors (ASM2_PR_REGION2). The region interfaces are
// also implemented by the ASD regions.
//
// Every failure is an internal error; index errors on the region set and
// the grid are std::out_of_range.
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_pr_mask_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ASM2_IDEVICE;
class ASM2_ITYPE_DEVICE;
class FIO_PATH;
class POF_ISECTORS;
class PRSEC_SECTOR;
class PRSEC_SECTORS;
class PRSEC_VECTOR_STORE;

// Receives identification vectors of one region sector.
class ASM2_REGIONS_IVECTOR_LISTENER {
public:
    virtual ~ASM2_REGIONS_IVECTOR_LISTENER() = default;
    // A vector of `count` (1 or 2) CRAM positions of the region; the answer
    // of the vector store.
    virtual bool add_vector(const ASMMDB_TYPE_DPOS* positions, int count) = 0;
};

// The CRF routing bits of a single-sector region, by flat CRAM address.
class ASM2_IREGION_CRF_ROUTING_LISTENER {
public:
    virtual ~ASM2_IREGION_CRF_ROUTING_LISTENER() = default;
    virtual void set_bit_routing(std::uint32_t address, bool value) = 0;
    virtual bool is_bit_set_routing(std::uint32_t address) const = 0;
    virtual void set_mask_bit_routing(std::int32_t type, std::uint32_t address, bool value) = 0;
    virtual bool is_mask_bit_set_routing(std::int32_t type, std::uint32_t address) const = 0;
};

class ASM2_IREGION_SECTOR {
public:
    virtual ~ASM2_IREGION_SECTOR() = default;
    // Null while unbound.
    virtual const ASMMDB_ITYPE_SECTOR* get_type_sector() const = 0;
    // Whether the position (CRAM, ERAM or HIPI; BEADBUS answers false)
    // belongs to the region.
    virtual bool is_bit_set(ASMMDB_TYPE_DPOS position) const = 0;
    virtual void set_bit(ASMMDB_TYPE_DPOS position, bool value) = 0;
    // set_bit at the sector type's position of each bit (name symbol) of
    // the block; the number of list entries.
    virtual int set_block_bits(ASMMDB_SYMBOL block_uid, const std::vector<ASMMDB_SYMBOL>& bits, bool value) = 0;
    // The CRAM, ERAM or HIPI mask.
    virtual ASMM_IMASK* get_mask(std::uint32_t nspace) const = 0;
};

class ASM2_IPR_REGION_SECTOR : public ASM2_IREGION_SECTOR {
public:
    // A PR mask bit; false where the region has no mask of the type.
    virtual bool is_mask_bit_set(std::int32_t type, ASMMDB_TYPE_DPOS position) const = 0;
    // Sets a PR mask bit; nothing where the region has no mask of the type.
    virtual void set_mask_bit(std::int32_t type, ASMMDB_TYPE_DPOS position, bool value) = 0;
    // For each bit of the block: with a definite value (BIT_0, BIT_1) the
    // bit must belong to the region, otherwise bits outside it are skipped;
    // the PR mask bit becomes (value is BIT_WEAK_1 or BIT_1). The number of
    // mask bits set.
    virtual int set_mask_bits(std::int32_t type, ASMMDB_SYMBOL block_uid, const std::vector<ASMMDB_SYMBOL>& bits,
                              IASMMDB::BIT_VALUE value) = 0;
    // Sets the PR mask bits of every cell of the block's areas in the
    // type's namespace; the number of cells.
    virtual int set_eram_init_bits(std::int32_t type, ASMMDB_SYMBOL block_uid, bool value) = 0;
    // The PR mask of a type; null where the region has none of it. A type
    // outside the sector's entries is std::out_of_range.
    virtual ASMM_IMASK* get_pr_mask(std::int32_t type) const = 0;
    virtual PRSEC_VECTOR_STORE* get_vector_recorder() const = 0;
    // Null before security sectors are attached.
    virtual ASM2_REGIONS_IVECTOR_LISTENER* get_vector_listener() = 0;
    // The CRAM mask of the vector bits, made for the mask dumps when the
    // security sectors were attached with a device; null otherwise.
    virtual const ASMM_IMASK* get_vectors_mask() const = 0;
};

class ASM2_IREGION {
public:
    virtual ~ASM2_IREGION() = default;
    virtual const ASMMDB_ITYPE_DEVICE& get_type_device() const = 0;
    // The sector of (kind, row, column); kind must be CORE.
    virtual ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column) = 0;
    virtual const ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t row,
                                                  std::uint32_t column) const = 0;
    // Family "brenic" only.
    virtual ASM2_IREGION_CRF_ROUTING_LISTENER* get_crf_routing_listener() = 0;
};

class ASM2_IPR_REGION : public ASM2_IREGION {
public:
    // Binds the region to masks of its own (a reference region).
    virtual void create_masks(ASMM_IDEVICE& device) = 0;
    // Attaches a new security data set; with a device, also vector masks
    // for the dumps.
    virtual void attach_security_sectors(ASMM_IDEVICE* device) = 0;
    // Binds the region to the listener's masks of region `region`.
    virtual void bind_masks(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks, int region) = 0;
    virtual ASM2_IPR_REGION_SECTOR* get_pr_sector(std::uint32_t row, std::uint32_t column) = 0;
    virtual ASM2_IPR_REGION_SECTOR* get_pr_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column) = 0;
    // The mask files (asm2_pr_mask_files.h). Writers: false when nothing
    // was written (a PR region of the grid form without security data gets
    // no SMSF; a failed write posted EASM2_ASM2_FAILED_TO_WRITE_FILE).
    // Readers: the file's sections object (null for a Brenic MSF, and
    // after EASM2_ASM2_FAILED_TO_READ_FILE for a file that cannot be
    // opened), owned by the caller.
    virtual POF_ISECTORS* read_mask_file(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path) = 0;
    virtual bool write_mask_file(ASM2_IDEVICE& device, const FIO_PATH& path) = 0;
    virtual POF_ISECTORS* read_pmsf(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path) = 0;
    virtual bool write_pmsf(ASM2_IDEVICE& device, const FIO_PATH& path) = 0;
    virtual const ASM2_PR_MASK_KINDS& get_mask_kinds() const = 0;
    virtual const std::string& get_name() const = 0;
    // Stores the record (borrowed); with a security data set, hands it the
    // record's PR POF hash.
    virtual void set_revision_data(const ASM2_BASE_REVISION* revision) = 0;
    virtual const ASM2_BASE_REVISION* get_revision_data() const = 0;
};

class ASM2_IREGIONS {
public:
    virtual ~ASM2_IREGIONS() = default;
    virtual int get_nregions() const = 0;
    virtual ASM2_IREGION* get_region(int i) const = 0;
};

class ASM2_IPR_REGIONS : public ASM2_IREGIONS {
public:
    virtual ASM2_IPR_REGION* get_pr_region(int i) const = 0;
};

// The regions of one PR run, indexed by partition; owns them.
class ASM2_PR_REGIONS final : public ASM2_IPR_REGIONS {
public:
    int get_nregions() const override { return static_cast<int>(m_regions.size()); }
    ASM2_IREGION* get_region(int i) const override { return get_pr_region(i); }
    ASM2_IPR_REGION* get_pr_region(int i) const override
    {
        return m_regions.at(static_cast<std::size_t>(static_cast<std::uint32_t>(i))).get();
    }
    void add(std::unique_ptr<ASM2_IPR_REGION> region) { m_regions.push_back(std::move(region)); }

private:
    std::vector<std::unique_ptr<ASM2_IPR_REGION>> m_regions;
};

// A region per partition, each bound to the listener's masks; owned by the
// caller.
ASM2_PR_REGIONS* asm2_pr_regions_new(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                     const ASM2_IPARTITIONS& partitions);

// A new unbound region of the device type's family; owned by the caller.
ASM2_IPR_REGION* asm2_pr_region_new(const ASMMDB_ITYPE_DEVICE& type_device, const std::string& name,
                                    bool is_static);
