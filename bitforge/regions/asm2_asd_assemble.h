#pragma once
// The ASD regions: one region per ASD partition, each a grid (x, y) of the
// device's core sectors pairing the sector's type with the region's CRAM
// mask of that sector from the bit listener's ASD masks. The region BCM and
// routing passes add bits through the region interfaces, the ASD analyzer
// reads them, and the set produces the sensitivity data and the test data.
// ASD regions know only CRAM (HIPI bits are ignored when set).
//
// Family "brenic" gets ASM2_ASD_REGIONS (a single core sector; its routing
// listener addresses that sector's CRAM by flat address), every other
// family ASM2_ASD_REGIONS2. The masks and sector types are borrowed from
// the bit listener and the bit-model device, which outlive the set.
//
// Every failure is an internal error; a region, x or y index outside its
// vector is std::out_of_range.
#include "bitforge/regions/asm2_masks_assemble.h"
#include "bitforge/regions/asm2_pr_regions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ASM2_IASD_PARTITIONS;
class ASM2_IREGIONS_ANALYZER;
class ASM2_ITYPE_DEVICE;
class ASMMDB_SYMBOLS;
class FIO_PATH;
class POF_ISMH;
class POF_ISMH_DESCRIPTION;
class POF_ISMH_SECTORS;

class ASM2_IASD_REGION : public ASM2_IREGION {
public:
    // The region's ASD region id (0 for "root").
    virtual int get_region_id() const = 0;
};

class ASM2_IASD_REGIONS : public ASM2_IREGIONS {
public:
    virtual ASM2_IASD_REGION* get_asd_region(int i) const = 0;
    // Writes the sensitivity data; the SEU sensitivity ID, all bits set
    // when there is none.
    virtual std::uint32_t generate_smh(ASM2_IDEVICE& device, const FIO_PATH& output) = 0;
    // Writes the test-data file.
    virtual void generate_test_data(const ASM2_ITYPE_DEVICE& type_device, const ASM2_IASD_PARTITIONS& partitions,
                                    int count) = 0;
};

// One core sector of a region: its sector type and the region's CRAM mask.
class ASM2_ASD_REGION_SECTOR final : public ASM2_IREGION_SECTOR {
public:
    const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { return m_type_sector; }
    bool is_bit_set(ASMMDB_TYPE_DPOS position) const override;
    // HIPI is ignored; another namespace than CRAM is an internal error.
    void set_bit(ASMMDB_TYPE_DPOS position, bool value) override;
    int set_block_bits(ASMMDB_SYMBOL block_uid, const std::vector<ASMMDB_SYMBOL>& bits, bool value) override;
    ASMM_IMASK* get_mask(std::uint32_t nspace) const override;

    // A set bit of the region drawn at random inside the physical block's
    // two-dimensional area of the namespace: (data bit, address), or
    // (-1, -1) when the draws found none (asm2_asd_test_data.cpp).
    std::pair<std::int32_t, std::int32_t> find_random_set_bit(const ASMMDB_TYPE_PBLOCK& pblock,
                                                              std::uint32_t nspace) const;

    // Binding, once each.
    void set_type_sector(const ASMMDB_ITYPE_SECTOR* type_sector);
    void set_cram_mask(ASMM_IMASK* mask);

private:
    const ASMMDB_ITYPE_SECTOR* m_type_sector = nullptr;  // borrowed
    ASMM_IMASK* m_cram_mask = nullptr;                   // borrowed (the listener's ASD masks)
};

class ASM2_ASD_REGION final : public ASM2_IASD_REGION, public ASM2_IREGION_CRF_ROUTING_LISTENER {
public:
    explicit ASM2_ASD_REGION(const ASMMDB_ITYPE_DEVICE& type_device) : m_type_device(&type_device) {}

    // Binds the region to its id and, per core sector, the sector's type
    // and the masks' CRAM mask of region index `region`.
    void init(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks, int region, int region_id);

    const ASMMDB_ITYPE_DEVICE& get_type_device() const override { return *m_type_device; }
    // Kind 0 only ("Unsupported sector type = %d").
    ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t x, std::uint32_t y) override;
    const ASM2_IREGION_SECTOR* get_sector(std::uint32_t kind, std::uint32_t x, std::uint32_t y) const override;
    ASM2_IREGION_CRF_ROUTING_LISTENER* get_crf_routing_listener() override { return this; }
    int get_region_id() const override { return m_region_id; }

    // The CRAM bit of flat address `address` of the single core sector.
    void set_bit_routing(std::uint32_t address, bool value) override;
    bool is_bit_set_routing(std::uint32_t address) const override;
    // ASD regions have no PR masks: "Should not reach here".
    void set_mask_bit_routing(std::int32_t type, std::uint32_t address, bool value) override;
    bool is_mask_bit_set_routing(std::int32_t type, std::uint32_t address) const override;

private:
    ASMMDB_TYPE_DPOS routing_position(std::uint32_t address) const;

    std::vector<std::vector<ASM2_ASD_REGION_SECTOR>> m_region_sectors;  // [x][y]
    int m_region_id = 1;
    const ASMMDB_ITYPE_DEVICE* m_type_device;  // borrowed
};

// The set of family "brenic"; its test data is nothing.
class ASM2_ASD_REGIONS : public ASM2_IASD_REGIONS {
public:
    ASM2_ASD_REGIONS(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                     const ASM2_IASD_PARTITIONS& partitions);

    int get_nregions() const override { return static_cast<int>(m_regions.size()); }
    ASM2_IREGION* get_region(int i) const override { return get_asd_region(i); }
    ASM2_IASD_REGION* get_asd_region(int i) const override;
    std::uint32_t generate_smh(ASM2_IDEVICE& device, const FIO_PATH& output) override;
    void generate_test_data(const ASM2_ITYPE_DEVICE&, const ASM2_IASD_PARTITIONS&, int) override {}

protected:
    // Mutable: the region interfaces hand out changeable regions from a
    // const set.
    mutable std::vector<ASM2_ASD_REGION> m_regions;
};

// The set of every other family.
class ASM2_ASD_REGIONS2 final : public ASM2_ASD_REGIONS {
public:
    using ASM2_ASD_REGIONS::ASM2_ASD_REGIONS;
    std::uint32_t generate_smh(ASM2_IDEVICE& device, const FIO_PATH& output) override;
    void generate_test_data(const ASM2_ITYPE_DEVICE& type_device, const ASM2_IASD_PARTITIONS& partitions,
                            int count) override;

    // The steps of generate_smh. The store's CORE sectors in use must be
    // those of the device that have a CRAM mask, each holding only a CRAM
    // section of the mask's size; false, with the reason, otherwise.
    bool check_smh_sectors(const POF_ISMH_SECTORS& smh_sectors, std::string& reason) const;
    // Image k of the store gets, in every CORE
    // sector in use, the CRAM mask of the k-th region whose id is not 0,
    // and is tagged with that id.
    void fill_smh_images(POF_ISMH_SECTORS& smh_sectors) const;
    // The sensitivity lines on the regions debug stream and the infos
    // (a total with one sub-message per region when there are two images
    // or more, else the single percentage).
    void report_sensitivity(const POF_ISMH& smh, int n_images) const;
};

// A new region set over the bit-model device of the run, the listener's ASD
// masks (one CRAM mask per region) and the ASD partitions; owned by the
// caller.
ASM2_IASD_REGIONS* asm2_asd_regions_new(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                        const ASM2_IASD_PARTITIONS& partitions);

// ---------------------------------------------------------------- sensitivity data
//
// The SMH description of the device ("smh_meta.pb" of the device database)
// places the sensitivity data of every family but Brenic; the test data of
// the regions read it too.
//
// Decisions:
//   - only a regular file of at most POF_IIO_FACTORY::kMaxLayoutBytes is
//     read as a description; a description that cannot be read or parsed,
//     or whose CORE sectors are not those of the device with a CRAM mask
//     (each with a CRAM section of the mask's size, and nothing else), is
//     refused before anything is written: the reason ("<path>: ...") on
//     the debug channel at level 0, EASM2_ASM2_FAILED_TO_READ_FILE with the
//     path, and the "none" id;
//   - a failed SMH write posts EASM2_ASM2_FAILED_TO_WRITE_FILE with the
//     file's path, posts no data-size message and answers the "none" id
//     (all bits set), so no report line names a file that is not there;
//   - a region sector without a CRAM mask leaves its SMH section as the
//     store made it; a mask whose byte count differs from the section's is
//     the internal error "Size mismatch in CRAM of CORE sector (x, y):
//     section N bytes, data M bytes"; nothing is read past a mask;
//   - a device with 0 CRAM bits reports 0% for every count.

// The path of the device's "smh_meta.pb": the device database path, "/14nm/"
// (family "varlo") or "/10nm/" (family "teskar"), the device name and
// "/smh_meta.pb". Any other family is the internal error "Invalid family %s".
std::string asm2_asd_smh_meta_path(const std::string& device_name, const std::string& family);
// The description read from the whole file; null, with the reason naming
// the file, when the file cannot be read or the programming-file layer
// refuses its bytes.
std::unique_ptr<POF_ISMH_DESCRIPTION> asm2_asd_read_smh_description(const std::string& path, std::string& reason);

// ---------------------------------------------------------------- masks assembler
//
// The ASD masks assembler of "post_assemble": from the bit listener's ASD
// masks it builds the ASD region set and analyzer, runs the region BCM pass
// (phase "assemble_bcm_bits") and routing pass (phase
// "assemble_routing_bits": routing elements for family "brenic", routing
// blocks otherwise), writes the sensitivity data and hands the line
// "SEU sensitivity ID = 0x<8 hex digits> ; <output base path>" to the
// partitions, and with knob "asm2_asd_generate_test_data" set (not empty)
// writes that many check points per region.
class ASM2_ASD_ASSEMBLE : public ASM2_IMASKS_ASSEMBLE {
public:
    // Internal error "m_symbols != NULL" when the instance's type factory
    // has no symbol table. The route info may be null (families without
    // routing elements).
    ASM2_ASD_ASSEMBLE(ASMM_IINSTANCE& instance, ASM2_IROUTE_INFO* route_info);

    // No regions: nothing at all (even without masks). Regions without
    // masks: internal error "masks != NULL".
    void assemble(DBCM_CHIP& chip, DBCM_DEVICE& dbcm_device, ASM2_IDEVICE& device, ASM2_IPARTITIONS& partitions,
                  ASM2_IBIT_LISTENER::IMASKS* masks) override;

    // "SEU sensitivity ID = 0x%08X ; <full path of output>".
    static std::string report_line(std::uint32_t id, const FIO_PATH& output);

protected:
    // The region set and its analyzer (tests wrap them).
    virtual ASM2_IASD_REGIONS* create_regions(ASMM_IDEVICE& device, const ASM2_IBIT_LISTENER::IMASKS& masks,
                                              const ASM2_IASD_PARTITIONS& partitions);
    virtual ASM2_IREGIONS_ANALYZER* create_analyzer(const ASM2_IASD_REGIONS& regions);

private:
    ASMM_IINSTANCE& m_instance;
    ASM2_IROUTE_INFO* m_route_info;
    const ASMMDB_SYMBOLS* m_symbols;
};
