#pragma once
// The assembly instance and its phase driver, and the small services the
// phases share: the formatted debug printer, the assignment read of the
// register XML file and the paths of device-level data files.
//
// An instance owns its bit-model instance and the converter from the
// fitter's data to bit-model attributes made over it. `assemble_to_bits` runs
// every phase of one assembly in a fixed order, each timed in a profiler
// bin of its name:
//
//   assemble_to_bits
//     pre_assemble                 (bit listener when the chip has partitions)
//     assemble_sof_bits
//       assemble_bcm_bits          (block attributes -> bits)
//       assemble_crf_bits, assemble_rpi_bits   ("brenic" only)
//       programming sequence       -> store "PROGRAMMING_SEQUENCE" (7, 63)
//       register configuration     -> store "ACR_CONFIGURATION" (8, 80)
//     chip.notify(0)
//     post_assemble
//       assemble_pr_bits, assemble_asd_bits   (with a bit listener)
//       configuration hashes       ("varlo", "teskar", "wyvor" with a project)
//       assemble_vsections_bits    (store -> device)
//
// The steps are protected virtual members, so tests can override them to
// run the driver around them.
#include "bitforge/asm2_config_hash.h"
#include "bitforge/bitforge_api.h"
#include "records/programming_sequence.pb.h"
#include "bitforge/asm2_util.h"
#include "bitmodel/asmm_instance.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ASMMDB_ITYPE_FACTORY;
class ASMM_IDEVICE;
class ASM2_ICHIP;
class ASM2_IDEVICE;
class ASM2_IASSEMBLE_CONTROL;
class DBCM_CHIP;
class DBCM_VSECTIONS;
class FIO_PATH;
// The converter from the fitter's configuration data to bit-model
// attributes.
class ASM2_ICONVERT_DBCM;

class ASM2_IINSTANCE {
public:
    virtual ~ASM2_IINSTANCE() = default;
    // The block types handed to the assemble control of every run.
    virtual void set_block_types(const std::vector<std::string>& types) = 0;
    // One assembly of the chip into the device.
    virtual void assemble_to_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device) = 0;
    virtual ASM2_ICONVERT_DBCM* get_converter() = 0;
    virtual ASMM_IINSTANCE& get_asmm_instance() = 0;
};

// Block names in byte-wise order. (A type of the library's own, so the
// map's code stays inside the library rather than being exported along
// with the record classes.)
struct ASM2_BLOCK_NAME_LESS {
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
};
// Programming-sequence blocks by block name.
using ASM2_PROGRAMMING_SEQUENCE_BLOCKS =
    std::map<std::string, PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK, ASM2_BLOCK_NAME_LESS>;

class ASM2_INSTANCE : public ASM2_IINSTANCE {
public:
    // Takes ownership of the bit-model instance and makes the converter
    // over it.
    ASM2_INSTANCE(ASMMDB_ITYPE_FACTORY& factory, ASMM_IINSTANCE* asmm_instance);
    ~ASM2_INSTANCE() override;
    ASM2_INSTANCE(const ASM2_INSTANCE&) = delete;
    ASM2_INSTANCE& operator=(const ASM2_INSTANCE&) = delete;

    void set_block_types(const std::vector<std::string>& types) override;
    void assemble_to_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device) override;
    ASM2_ICONVERT_DBCM* get_converter() override { return m_converter; }
    ASMM_IINSTANCE& get_asmm_instance() override { return *m_asmm_instance; }

    const std::vector<std::string>& get_block_types() const { return m_block_types; }
    ASMMDB_ITYPE_FACTORY& get_type_factory() const { return m_factory; }

    // The bit-model device of the device (made on the first call, with the
    // device's storage attached).
    ASMM_IDEVICE& get_asmm_device(ASM2_IDEVICE& device);

    // ---------------------------------------------------------------- phases
    void pre_assemble(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    void assemble_sof_bits(ASM2_IASSEMBLE_CONTROL& control, ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    void post_assemble(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    // Copies the chip's enabled store entries into the device.
    void assemble_vsections_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device);

    // ------------------------------------------------ programming sequence
    // Reads the device's "programming_sequence.pb.enc", keeps one block per
    // name (the last in the file), fills the hard-NoC block offsets and
    // stores the record as "PROGRAMMING_SEQUENCE" (group 7, type 63).
    void assemble_programming_sequence(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    ASM2_PROGRAMMING_SEQUENCE_BLOCKS read_programming_sequence(ASM2_IDEVICE& device, const std::string& path);
    // {bottom, top} of a hard-NoC block's section in the HNOC sectors at
    // x = 0 and x = 1 (-1 where none); empty for other blocks.
    std::vector<int> get_block_offset(ASM2_IDEVICE& device, std::string block_name, std::string section_type);
    // The whole decoded content of a file (plain or gzip); "" when it does
    // not exist.
    static std::string read_file(const FIO_PATH& path);

    // --------------------------------------------- register configuration
    // Builds the register-configuration record from the device's decoded
    // registers and the project's register XML file and stores it as
    // "ACR_CONFIGURATION" (group 8, type 80).
    void assemble_acr_configuration(ASM2_ICHIP& chip, ASM2_IDEVICE& device);

    // The full path of a device-level data file of the device's part (for a
    // generic part, the working directory).
    std::string get_device_level_file_path(ASM2_IDEVICE& device, const std::string& file_name);

    // ------------------------------------------------ configuration hashes
    // The hashes of asm2_config_hash.h over the device: its sector set, its
    // project and, for the hard-NoC blocks, the bit-model device's type
    // (asm2_instance_hashes.cpp).
    void do_cvp_hash(ASM2_IDEVICE& device, ASM2_ICHIP& chip);
    void do_io_hash(ASM2_IDEVICE& device);
    void do_hpio_hash(ASM2_IDEVICE& device);
    // The CRAM text (the placeholder when not computed).
    std::string do_cram_hash(ASM2_IDEVICE& device);
    static bool calculate_sha256_incremental_hash(const ASM2_HASH_CHUNKS& chunks, std::string& text);

protected:
    // ------------------------------------------------ the phases' steps
    // A new bit listener over the device and the chip's partitions
    // (asm2_bit_listener_new), owned by the instance until the region masks
    // are done.
    virtual ASMM_IBIT_LISTENER* create_bit_listener(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    // Block attributes into bits: mode 1 through the bit model's assembler;
    // modes 0 (deprecated) and 2 (compare) also through the external
    // attribute converter (an instance made without one stops in the bit
    // model with "m_attributes_to_bits != NULL").
    virtual void assemble_bcm_bits(int mode, ASM2_IASSEMBLE_CONTROL& control, ASM2_ICHIP& chip,
                                   ASMM_IDEVICE& asmm_device);
    // CRF routing and RPI bits of the "brenic" family (not built yet).
    virtual void assemble_crf_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    virtual void assemble_rpi_bits(ASM2_ICHIP& chip, ASMM_IDEVICE& asmm_device);
    // Region masks of the bit listener: the chip's route info (its CRF bits
    // loaded first, under "load_crf_bits", when the chip has not), the masks
    // assembler of the kind over it, given the chip's partitions of the kind
    // and the listener's masks of the kind.
    virtual void assemble_pr_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    virtual void assemble_asd_bits(ASM2_ICHIP& chip, ASM2_IDEVICE& device);
    // The CVP, IO, HPIO and CRAM hashes, in this order, stored on the
    // device's project.
    virtual void assemble_hashes(ASM2_ICHIP& chip, ASM2_IDEVICE& device);

    ASMM_IBIT_LISTENER* get_bit_listener() const { return m_bit_listener.get(); }

private:
    void assemble_bcm_phase(ASM2_IASSEMBLE_CONTROL& control, ASM2_ICHIP& chip, ASMM_IDEVICE& asmm_device);

    ASMMDB_ITYPE_FACTORY& m_factory;
    ASMM_IINSTANCE* m_asmm_instance;
    ASM2_ICONVERT_DBCM* m_converter;
    std::vector<std::string> m_block_types;
    std::unique_ptr<ASMM_IBIT_LISTENER> m_bit_listener;
};

// Adds the section to the chip's store, replacing the data of an entry with
// the same name, group and type (a second run of the same chip gives the
// same sections again); without a store nothing is added (a level-2 line).
void asm2_store_vsection(DBCM_CHIP& chip, const std::string& name, std::int32_t group, std::int32_t type,
                         std::string data);

// ---------------------------------------------------------------- services

// The value of the project assignment 101 ("ACR_CONFIGURATION_FILE"), read
// under the assignment database's read lock: the lock is taken only when it
// is not already held, and released only when taken here. Empty when the
// database is not read-locked. No assignment manager: internal error
// "acf_mgr != NULL".
std::string asm2_get_acr_file_assignment();

// The full path of the device's "programming_sequence.pb.enc"; empty for a
// generic part.
std::string asm2_get_programming_sequence_path(ASM2_IDEVICE& device);

// A profiler bin of the assembler (tag "ASM2") open for the object's life.
class ASM2_PROFILE_BIN {
public:
    // The level mask of the assembler's bins: bits 0 to 30 but bit 8.
    static constexpr std::uint32_t kLevelMask = 2147483391u;

    explicit ASM2_PROFILE_BIN(const char* name);
    ~ASM2_PROFILE_BIN();
    ASM2_PROFILE_BIN(const ASM2_PROFILE_BIN&) = delete;
    ASM2_PROFILE_BIN& operator=(const ASM2_PROFILE_BIN&) = delete;

private:
    const char* m_name;
};

// ---------------------------------------------------------------- exports

// A new assembly instance over the device's assembler type factory; the
// caller owns it.
BITFORGE_API ASM2_IINSTANCE* bitforge_create_iinstance(ASMMDB_ITYPE_FACTORY& factory);
// The same, with a bit model that converts attributes through the caller's
// converter (not owned).
BITFORGE_API ASM2_IINSTANCE* bitforge_create_iinstance_deprecated(ASMMDB_ITYPE_FACTORY& factory,
                                                                 ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS& a2b);
