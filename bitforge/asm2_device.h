#pragma once
// The POF-section device of the Brenic family: the configuration image in
// a POF2 object of the image library (imagestore), one memory per memory
// namespace of the core type sector (namespaces 0 to 5). Each memory, with
// a defined buffer of the same size, is lent to the bit model's core
// sector (0, 0) as storage, so assembled bits land in the image directly.
// It reads and writes programming object files, copies the project's data
// into the POF2 metadata, and offers the image as a sector set through
// its sector view (asm2_sectors.h).
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_sectors.h"

#include <array>
#include <cstdint>
#include <memory>

class ASM2_DEVICE final : public ASM2_IDEVICE, public ASM2_CRF_IROUTING_LISTENER {
public:
    // The defined buffers cover namespaces 0 to 5 (OPTION to MCU).
    static constexpr std::uint32_t kNspaces = 6;

    // A defined buffer: one bit per bit of its memory, 1 when known.
    struct DEFINED {
        std::uint32_t m_size = 0;
        std::unique_ptr<std::uint8_t[]> m_bytes;
    };

    explicit ASM2_DEVICE(ASM2_ITYPE_DEVICE* type_device);
    ~ASM2_DEVICE() override;
    ASM2_DEVICE(const ASM2_DEVICE&) = delete;
    ASM2_DEVICE& operator=(const ASM2_DEVICE&) = delete;

    ASM2_ITYPE_DEVICE* get_type_device() const override { return m_type_device; }
    void set_project(ASM2_ICHIP* project) override;
    ASM2_ICHIP* get_project() const override { return m_project; }
    void load_stream(std::istream& in) override;
    // Posts EASM2_ASM2_FAILED_TO_READ_FILE for a file that cannot be
    // opened; contents that the image library rejects, or that do not fit
    // this device, are internal errors. The device keeps nothing of a
    // failed load.
    void load(const FIO_PATH& path) override;
    bool write_stream(std::ostream& out) override;
    // Posts EASM2_ASM2_FAILED_TO_WRITE_FILE when the file cannot be written.
    bool write(const FIO_PATH& path) override;
    // -1 (with EASM2_ASM2_FAILED_TO_READ_FILE) for a file that cannot be
    // opened.
    std::int32_t read_pofid(const FIO_PATH& path) override;
    void reserved_operation_1() override;
    void reserved_operation_2() override;
    ASMM_IDEVICE* get_asmm_device(ASMM_IINSTANCE& instance) override;
    POF_ISECTORS* get_sectors() override;
    void setup_druvel() override {}
    void add_vsections(const POF_IVSECTIONS&) override {}
    void clear_vsections() override {}
    ASM2_CRF_IROUTING_LISTENER* get_crf_routing_listener() override { return this; }
    PGMIO_IPOF2_DATA* get_pof2_data() override { return m_data.get(); }
    // The image library's metadata view over the device's metadata.
    const POF_IMETADATA2* query_metadata() const override;

    bool set_bit_checked(std::int32_t address, IASMMDB::BIT_VALUE value) override;
    void set_bit(std::int32_t address, bool value) override;
    bool is_bit_set_routing(std::int32_t address) override;

    const DEFINED& get_defined(std::uint32_t nspace) const { return m_defined.at(nspace); }
    const PGMIO_IPOF2_METADATA& get_metadata() const { return *m_metadata; }
    const MY_LEGACY& get_legacy() const { return m_legacy; }

private:
    void populate();
    void attach_storage();
    // Reads the file into fresh objects of a second POF2 object; false
    // (with EASM2_ASM2_FAILED_TO_READ_FILE posted) when it cannot be
    // opened, internal error when the image library rejects it.
    bool read_file(const std::string& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                   MY_LEGACY& legacy) const;
    void check_loaded(const PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data) const;
    void copy_loaded(const PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data);

    ASM2_ITYPE_DEVICE* m_type_device;
    std::unique_ptr<ASMM_IDEVICE> m_asmm_device;
    std::unique_ptr<PGMIO_IPOF2> m_pof2;
    std::unique_ptr<PGMIO_IPOF2_DATA> m_data;
    std::array<DEFINED, kNspaces> m_defined;
    std::unique_ptr<PGMIO_IPOF2_METADATA> m_metadata;
    ASM2_ICHIP* m_project = nullptr;
    MY_LEGACY m_legacy;
    std::unique_ptr<ASM2_SECTORS> m_sectors;
};

// A new POF-section device for the type device; the caller owns it.
ASM2_IDEVICE* asm2_device_new(ASM2_ITYPE_DEVICE* type_device);
