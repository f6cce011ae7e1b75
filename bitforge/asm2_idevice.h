#pragma once
// The device model of the assembler: the in-memory programming image of one
// device that the bit model writes into, with its project, metadata and
// virtual sections, and the routing-bit requests of the CRF assembly.
//
// ASM2_IDEVICE is implemented by the SOF-layout device (asm2_device2.h) and
// by the older POF-section device of the Brenic family. MY_LEGACY carries
// the legacy values of older file versions for both.
#include "imagestore/pgmio_pof2.h"
#include "sectionfile/pof_sectors.h"
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <istream>
#include <ostream>

class ASM2_ITYPE_DEVICE;
class ASM2_ICHIP;
class ASMM_IDEVICE;
class ASMM_IINSTANCE;
class FIO_PATH;

// Routing-bit requests of the CRF assembly, by flat bit address of the core
// sector's CRAM.
class ASM2_CRF_IROUTING_LISTENER {
public:
    virtual ~ASM2_CRF_IROUTING_LISTENER() = default;
    // The checked set; true when a conflict was recorded.
    virtual bool set_bit_checked(std::int32_t address, IASMMDB::BIT_VALUE value) = 0;
    virtual void set_bit(std::int32_t address, bool value) = 0;
    // Whether the bit is defined.
    virtual bool is_bit_set_routing(std::int32_t address) = 0;
};

class ASM2_IDEVICE {
public:
    virtual ~ASM2_IDEVICE() = default;
    virtual ASM2_ITYPE_DEVICE* get_type_device() const = 0;
    // Binds the project (the host's chip; not owned) and copies its data.
    virtual void set_project(ASM2_ICHIP* project) = 0;
    // Null before set_project.
    virtual ASM2_ICHIP* get_project() const = 0;
    virtual void load_stream(std::istream& in) = 0;
    virtual void load(const FIO_PATH& path) = 0;
    // The programming-file layer's write result.
    virtual bool write_stream(std::ostream& out) = 0;
    // True when the whole file was written; false after the device posted
    // EASM2_ASM2_FAILED_TO_WRITE_FILE (the previous file is then untouched).
    virtual bool write(const FIO_PATH& path) = 0;
    virtual std::int32_t read_pofid(const FIO_PATH& path) = 0;
    virtual void reserved_operation_1() = 0;
    virtual void reserved_operation_2() = 0;
    // The bit-model device, made on the first call through the bit-model
    // instance (its type factory knows the device's name, its value factory
    // makes the device), with the device's storage attached; later calls
    // return it.
    virtual ASMM_IDEVICE* get_asmm_device(ASMM_IINSTANCE& instance) = 0;
    virtual POF_ISECTORS* get_sectors() = 0;
    virtual void setup_druvel() = 0;
    virtual void add_vsections(const POF_IVSECTIONS& sections) = 0;
    virtual void clear_vsections() = 0;
    virtual ASM2_CRF_IROUTING_LISTENER* get_crf_routing_listener() = 0;
    // The programming-object data of the POF-section device.
    virtual PGMIO_IPOF2_DATA* get_pof2_data() = 0;
    // The metadata of the image.
    virtual const POF_IMETADATA2* query_metadata() const = 0;
};

// The legacy values: a defined mark, the legacy number and the legacy flag.
// The getters stop with the internal error "m_defined" until a setter has
// run; the setters store the value and set the mark. The SOF-layout device
// hands it to the programming-file layer as a POF_ILEGACY (the number
// only), the POF-section device to the image library with all four.
class MY_LEGACY : public PGMIO_IPOF2_LEGACY {
public:
    std::int32_t get_legacy_number() const override;
    void set_legacy_number(std::int32_t number) override;
    std::uint8_t get_legacy_flag() const override;
    void set_legacy_flag(std::uint8_t flag) override;

    bool is_defined() const { return m_defined; }

private:
    bool m_defined = false;
    std::int32_t m_legacy_number = -1;
    std::uint8_t m_legacy_flag = 0;
};
