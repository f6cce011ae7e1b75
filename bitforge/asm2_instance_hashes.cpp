// The configuration hashes of the assembly instance: the device seen as the
// hashes need it, and the hash step of "post_assemble".
#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_config_hash.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_type_device.h"

namespace {

class INSTANCE_HASH_DEVICE final : public ASM2_HASH_DEVICE {
public:
    INSTANCE_HASH_DEVICE(ASM2_INSTANCE& instance, ASM2_IDEVICE& device) : m_instance(instance), m_device(device) {}

    std::string get_family() const override { return m_device.get_type_device()->get_family(); }
    POF_ISECTORS* get_sectors() override { return m_device.get_sectors(); }
    ASM2_ICHIP* get_project() override { return m_device.get_project(); }
    // The bit-model device exists from "assemble_sof_bits" on; its type is
    // the device type of the instance's assembler database.
    const ASMMDB_ITYPE_DEVICE* get_asmmdb_device() override { return &m_instance.get_asmm_device(m_device).get_type(); }

private:
    ASM2_INSTANCE& m_instance;
    ASM2_IDEVICE& m_device;
};

}  // namespace

void ASM2_INSTANCE::do_cvp_hash(ASM2_IDEVICE& device, ASM2_ICHIP& chip)
{
    INSTANCE_HASH_DEVICE view(*this, device);
    asm2_do_cvp_hash(view, chip);
}

void ASM2_INSTANCE::do_io_hash(ASM2_IDEVICE& device)
{
    INSTANCE_HASH_DEVICE view(*this, device);
    asm2_do_io_hash(view);
}

void ASM2_INSTANCE::do_hpio_hash(ASM2_IDEVICE& device)
{
    INSTANCE_HASH_DEVICE view(*this, device);
    asm2_do_hpio_hash(view);
}

std::string ASM2_INSTANCE::do_cram_hash(ASM2_IDEVICE& device)
{
    INSTANCE_HASH_DEVICE view(*this, device);
    return asm2_do_cram_hash(view);
}

bool ASM2_INSTANCE::calculate_sha256_incremental_hash(const ASM2_HASH_CHUNKS& chunks, std::string& text)
{
    return asm2_calculate_sha256_incremental_hash(chunks, text);
}

void ASM2_INSTANCE::assemble_hashes(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    do_cvp_hash(device, chip);
    do_io_hash(device);
    do_hpio_hash(device);
    do_cram_hash(device);
}
