/*
 * Builds a configuration image in memory, fills it from a file or through the bit model, and
 * writes it out again. The constructor lays the image out from the type device and pairs each
 * memory with a buffer that marks the known bits. The bit model is made on first request and then
 * holds raw pointers into both, which is why a load copies bytes into the existing buffers and
 * does not replace them. Routing bits pass through the bit model, so it has to exist first. A file
 * that cannot be opened or written is reported by a message; inconsistent data is an internal
 * error.
 */
#include "bitforge/asm2_device.h"

#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/asm2_version.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "pathworks/pathworks.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"

#include <cstring>

// ---------------------------------------------------------------- creation

ASM2_DEVICE::ASM2_DEVICE(ASM2_ITYPE_DEVICE* type_device)
    : m_type_device(type_device), m_pof2(pgmio_pof2_get_factory()->create())
{
    // Both objects come from m_pof2, which the initializer list has already made. populate() uses
    // all three, so it runs last.
    m_data.reset(m_pof2->create_data());
    m_metadata.reset(m_pof2->create_metadata());
    populate();
}

ASM2_DEVICE::~ASM2_DEVICE()
{
    // The bit model points into the memories: it goes first.
    m_asmm_device.reset();
    m_pof2.reset();
    m_data.reset();
    m_metadata.reset();
    m_sectors.reset();
}

// Adds one memory for each core namespace, closes the layout, and only then sizes the defined
// buffers from the memories that resulted. The metadata gets its starting values last.
void ASM2_DEVICE::populate()
{
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    // The two registry settings are added to the base flag, and the sum goes to two-dimensional
    // memories only. With both set it is 1 + 0x200 + 0x400 = 0x601.
    std::uint32_t flags = 1;
    if (registry->get_flag2()) flags |= 0x200;
    if (registry->get_flag1()) flags |= 0x400;
    for (const auto& [nspace, description] : m_type_device->get_core_nspaces()) {
        // The number is used as an index into m_defined, which has kNspaces = 6 entries, so 6 and
        // above must stop here.
        if (nspace >= kNspaces) MODULE_INTERNAL_ERROR_F("Unknown nspace = %d", static_cast<int>(nspace));
        bool added = false;
        if (description.get_size() == 1)
            added = m_data->add_memory_1d(nspace, description.get_width(), 1, 0);
        else if (description.get_size() == 2)
            added = m_data->add_memory_2d(nspace, description.get_data_width(), description.get_add_width(), flags, 0);
        else
            MODULE_INTERNAL_ERROR_F("Unknown size %d", static_cast<int>(description.get_size()));
        // The image library refuses a memory without bits or one too large.
        if (!added)
            MODULE_INTERNAL_ERROR_F("The POF2 data refuses the %s memory",
                                    asmmdb_nspace_name(static_cast<std::uint32_t>(nspace)));
    }
    MODULE_ASSERT(m_data->finish_layout(0));
    // Byte sizes are taken from the finished layout, not computed from the widths, so each defined
    // buffer matches its memory exactly.
    for (std::uint32_t nspace : m_data->get_nspaces()) {
        DEFINED& r = m_defined[nspace];
        r.m_size = m_data->get_memory(nspace)->get_byte_size();
        // The empty parentheses zero the array: no bit counts as known in a new device.
        r.m_bytes.reset(new std::uint8_t[r.m_size]());
    }
    m_metadata->set_creator(asm2_get_iversion()->product_version_text());
    const std::string& part = m_type_device->get_part_name();
    // check_loaded() compares this name with the one in a file, so a device without a part name is
    // not allowed to exist.
    if (part.empty()) MODULE_INTERNAL_ERROR("Empty Part Name, cannot populate SOF");
    m_metadata->set_device(part);
    m_metadata->set_icd_device(m_type_device->get_icd_device());
    m_metadata->set_icd_version(m_type_device->get_icd_version());
    m_metadata->set_comment("Untitled");
}

// ---------------------------------------------------------------- bit-model device

ASMM_IDEVICE* ASM2_DEVICE::get_asmm_device(ASMM_IINSTANCE& instance)
{
    // The bit model is made once. Later calls return the same device, whichever instance they
    // pass.
    if (m_asmm_device) return m_asmm_device.get();
    m_asmm_device.reset(asm2_create_asmm_device(instance, m_type_device->get_device_name()));
    // The storage is attached before the device is handed out for the first time, so a caller gets
    // it with its buffers in place.
    attach_storage();
    return m_asmm_device.get();
}

void ASM2_DEVICE::attach_storage()
{
    const ASMMDB_ITYPE_SECTOR* core = m_asmm_device->get_type().get_sector_types().get_type_sector(0, 0);
    MODULE_ASSERT(core != NULL);
    ASMM_ISECTOR& sector = m_asmm_device->get_core_sector(0, 0, ASMMDB_SYMBOL());
    // This loop follows the bit model's own description of the core sector, while populate()
    // followed the type device's. The two can disagree, so existence and size are checked before a
    // pointer is lent.
    for (const auto& [nspace, description] : core->get_nspaces()) {
        if (nspace >= kNspaces) MODULE_INTERNAL_ERROR_F("Unknown nspace = %d", static_cast<int>(nspace));
        DEFINED& r = m_defined[nspace];
        // A namespace that populate() did not lay out still has size 0 here and fails this assert.
        MODULE_ASSERT(r.m_size > 0);
        MODULE_ASSERT(r.m_bytes != NULL);
        // The size needed is rounded up to whole bytes: 13 bits need (13 + 7) / 8 = 2 bytes.
        PGMIO_IPOF2_MEMORY* memory = m_data->get_memory(nspace);
        // The bit model writes ceil(bits / 8) bytes into both buffers.
        if (memory == nullptr || memory->get_byte_size() < (description.get_bit_count() + 7) / 8)
            MODULE_INTERNAL_ERROR_F("The POF2 %s memory does not fit the core sector",
                                    asmmdb_nspace_name(static_cast<std::uint32_t>(nspace)));
        // The bit model keeps using these raw pointers, so neither buffer may be reallocated or
        // freed while it lives.
        if (description.get_size() == 1)
            sector.attach_storage_1d(nspace, description.get_width(), memory->get_bytes(), r.m_bytes.get());
        else if (description.get_size() == 2)
            sector.attach_storage_2d(nspace, description.get_data_width(), description.get_add_width(),
                                     memory->get_bytes(), r.m_bytes.get());
        else
            MODULE_INTERNAL_ERROR_F("Illegal size %d", static_cast<int>(description.get_size()));
    }
}

// ---------------------------------------------------------------- project

void ASM2_DEVICE::set_project(ASM2_ICHIP* project)
{
    MODULE_ASSERT(project != NULL);
    // The project is borrowed, not owned. Its values are copied into the metadata now, so a later
    // change in the project shows up only after another call.
    m_project = project;
    // Either setter marks m_legacy as defined, and from then on write() passes it to the image
    // library.
    m_legacy.set_legacy_number(project->get_legacy_number());
    m_legacy.set_legacy_flag(project->get_legacy_flag());
    const ASM2_ICHIP::DEBUG_INFO debug = project->get_debug_info();
    // Missing texts are stored as empty strings, here and below, so that nothing from an earlier
    // project or load stays behind.
    m_metadata->set_debug(debug.text.value_or(""), debug.debug_files.value_or(""));
    const ASM2_ICHIP::ENCRYPTED_IP ip = project->get_encrypted_ip();
    if (ip.present)
        m_metadata->set_encrypted_ip(ip.text, asm2_core_strings(ip));
    else
        m_metadata->set_encrypted_ip("", "");
    m_metadata->set_pofid(project->get_project_pofid());
    const char* hash = project->get_project_hash();
    m_metadata->set_project_hash(hash != nullptr ? hash : "");
    m_metadata->set_extra_number(project->get_extra_number());
}

// ---------------------------------------------------------------- load and write

bool ASM2_DEVICE::read_file(const std::string& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                            MY_LEGACY& legacy) const
{
    // This stream is only a probe and closes at once. It separates a file that cannot be opened,
    // which is a message and false, from contents the library rejects, which is an internal error.
    if (!std::tolvane_ifstream(path, std::ios::binary).is_open()) {
        asm2_post_message(EASM2_ASM2_FAILED_TO_READ_FILE(path), nullptr);
        return false;
    }
    std::unique_ptr<PGMIO_IPOF2> reader(pgmio_pof2_get_factory()->create());
    std::string error;
    if (!reader->read(path, metadata, data, &legacy, &error))
        MODULE_INTERNAL_ERROR_F("Failed to read POF file: %s", (path + ": " + error).c_str());
    return true;
}

void ASM2_DEVICE::load(const FIO_PATH& path)
{
    const std::string full = path.fullpath();
    std::unique_ptr<PGMIO_IPOF2> other(pgmio_pof2_get_factory()->create());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(other->create_data());
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(other->create_metadata());
    // The legacy values land in a copy, kept only when the whole load passes.
    MY_LEGACY legacy = m_legacy;
    // Up to this point the device is unchanged. check_loaded() must come before copy_loaded(),
    // which overwrites the image with no checks of its own on sizes.
    if (!read_file(full, *metadata, *data, legacy)) return;
    check_loaded(*metadata, *data);
    copy_loaded(*metadata, *data);
    m_legacy = legacy;
}

void ASM2_DEVICE::check_loaded(const PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data) const
{
    // The loop goes by the namespaces in the file: each must exist in this device with the same
    // numbers and byte size. That equality is what keeps the memcpy in copy_loaded() within
    // bounds.
    for (std::uint32_t nspace : data.get_nspaces()) {
        // The range test comes first, so a number outside the six namespaces is never looked up.
        const PGMIO_IPOF2_MEMORY* mine = nspace < kNspaces ? m_data->get_memory(nspace) : nullptr;
        if (mine == nullptr) MODULE_INTERNAL_ERROR_F("Unknown nspace = %d", static_cast<int>(nspace));
        const PGMIO_IPOF2_MEMORY& read = *data.get_memory(nspace);
        if (mine->get_first_number() != read.get_first_number() || mine->get_size_number() != read.get_size_number() ||
            mine->get_byte_size() != read.get_byte_size())
            MODULE_INTERNAL_ERROR_F("Inconsistent SOF section: Expected %s(%d:%x), Read %s(%d:%x).",
                                    mine->get_name().c_str(), mine->get_size_number(), mine->get_second_number(),
                                    read.get_name().c_str(), read.get_size_number(), read.get_second_number());
    }
    if (m_metadata->get_device() != metadata.get_device())
        MODULE_INTERNAL_ERROR_F("Inconsistent Parts: Expected %s, Read %s", m_metadata->get_device().c_str(),
                                metadata.get_device().c_str());
}

void ASM2_DEVICE::copy_loaded(const PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data)
{
    for (std::uint32_t nspace : data.get_nspaces()) {
        const PGMIO_IPOF2_MEMORY& read = *data.get_memory(nspace);
        // The bytes go into the existing memory because the bit model may already hold a pointer
        // to it.
        std::memcpy(m_data->get_memory(nspace)->get_bytes(), read.get_bytes(), read.get_byte_size());
        DEFINED& r = m_defined[nspace];
        MODULE_ASSERT(r.m_size > 0);
        // All eight bits of each byte are set: after a load a 0 bit counts as known just as a 1
        // bit does.
        std::memset(r.m_bytes.get(), 0xFF, r.m_size);
    }
    m_metadata->set_creator(metadata.get_creator());
    m_metadata->set_device(metadata.get_device());
    m_metadata->set_icd_device(metadata.get_icd_device());
    m_metadata->set_comment(metadata.get_comment());
    m_metadata->set_debug(metadata.get_debug().first, metadata.get_debug().second);
    m_metadata->set_encrypted_ip(metadata.get_encrypted_ip().first, metadata.get_encrypted_ip().second);
    m_metadata->set_pofid(metadata.get_pofid());
    m_metadata->set_project_hash(metadata.get_project_hash());
    m_metadata->set_extra_number(metadata.get_extra_number());
}

bool ASM2_DEVICE::write(const FIO_PATH& path)
{
    const std::string full = path.fullpath();
    std::string error;
    // Null tells the library that there are no legacy values; they are passed only after a setter
    // has marked them as defined.
    if (m_pof2->write(full, *m_metadata, *m_data, m_legacy.is_defined() ? &m_legacy : nullptr, &error)) return true;
    asm2_post_write_failure(full, error);
    return false;
}

std::int32_t ASM2_DEVICE::read_pofid(const FIO_PATH& path)
{
    std::unique_ptr<PGMIO_IPOF2> other(pgmio_pof2_get_factory()->create());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(other->create_data());
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(other->create_metadata());
    // A query: the legacy values it reads are not kept.
    MY_LEGACY legacy = m_legacy;
    // The file is read in full, but into the local objects above, so the query leaves the device's
    // image and metadata alone.
    if (!read_file(path.fullpath(), *metadata, *data, legacy)) return -1;
    return metadata->get_pofid();
}

void ASM2_DEVICE::load_stream(std::istream&) { MODULE_INTERNAL_ERROR("Not Yet Implemented"); }

bool ASM2_DEVICE::write_stream(std::ostream&) { MODULE_INTERNAL_ERROR("Not Yet Implemented"); }

void ASM2_DEVICE::reserved_operation_1() { MODULE_INTERNAL_ERROR("Not Yet Implemented"); }

void ASM2_DEVICE::reserved_operation_2() { MODULE_INTERNAL_ERROR("Not Yet Implemented"); }

// ---------------------------------------------------------------- views

POF_ISECTORS* ASM2_DEVICE::get_sectors()
{
    // The view is built on first use and kept. It receives pointers to m_data and m_metadata, and
    // a load keeps both objects, so the pointers remain valid.
    if (!m_sectors) m_sectors = std::make_unique<ASM2_SECTORS>(m_data.get(), m_metadata.get());
    return m_sectors.get();
}

const POF_IMETADATA2* ASM2_DEVICE::query_metadata() const { return m_pof2->query(*m_metadata, *m_data); }

// ---------------------------------------------------------------- routing listener

bool ASM2_DEVICE::set_bit_checked(std::int32_t address, IASMMDB::BIT_VALUE value)
{
    ASMMDB_TYPE_DPOS position;
    // The helper fills position before it is read as an argument, because C++17 evaluates the
    // object expression of a call first. It raises an internal error while no bit model exists.
    return asm2_core_routing_sector(m_asmm_device.get(), address, position).set_bit_checked(position, value);
}

void ASM2_DEVICE::set_bit(std::int32_t address, bool value)
{
    ASMMDB_TYPE_DPOS position;
    asm2_core_routing_sector(m_asmm_device.get(), address, position).set_bit(position, value);
}

bool ASM2_DEVICE::is_bit_set_routing(std::int32_t address)
{
    ASMMDB_TYPE_DPOS position;
    bool value = false;
    return asm2_core_routing_sector(m_asmm_device.get(), address, position).get_bit(position, value);
}

ASM2_IDEVICE* asm2_device_new(ASM2_ITYPE_DEVICE* type_device) { return new ASM2_DEVICE(type_device); }
