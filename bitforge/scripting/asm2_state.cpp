#include "bitforge/scripting/asm2_state_impl.h"

#include "bitforge/asm2_bcm2bits.h"
#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/scripting/asm2_url.h"
#include "heapwatch/heapwatch.h"
#include "imagestore/pgmio_pof2.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "sectionfile/pof_sectors.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"
#include "typevault/asmmdb.h"

#include <atomic>
#include <iostream>
#include <utility>

namespace {

// Installed by the host; never deleted at unload. Constant-initialised, so
// it is valid before any start-up step.
VASM_ACCESSOR_PROXY* s_accessor = nullptr;

// Assemblies proper that run now (ASM2_ASSEMBLY_RUNNING).
std::atomic<int> s_assemblies_running{0};

// The debug line of a part name that could not be read.
void print_read_failure(const std::string& source, const std::string& reason)
{
    asm2_print_message(0, "%s",
                       safe_sprintf("Cannot read the part name of %s: %s", source.c_str(), reason.c_str()).c_str());
}

// The attribute-to-bit converter for a device of the factory.
ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* create_converter(ASMMDB_ITYPE_FACTORY_REGISTRY& registry,
                                                       ASMMDB_ITYPE_FACTORY& factory, const char* device)
{
    const ASMMDB_SYMBOL family = factory.get_family(device);
    if (family.is_null()) MODULE_INTERNAL_ERROR("Unknown family");
    const char* family_name = factory.get_symbols()->get_name(family);
    if (registry.is_generic_converter()) return bitforge_create_bcm2bits();
    return bitforge_create_bcm2bits(family_name, device);
}

}  // namespace

ASM2_STATE::ASM2_STATE() : m_registry(asmmdb_get_type_factory_registry()), m_printer(asm2_url_printer_new(*this)) {}

ASM2_STATE::~ASM2_STATE()
{
    m_printer.reset();
    close_all();
}

// ---------------------------------------------------------------- handles

ASM2_IDEVICE* ASM2_STATE::get_device(HANDLE handle)
{
    return handle < m_handles.size() ? m_handles[handle].get() : nullptr;
}

ASM2_IDEVICE& ASM2_STATE::device_of(HANDLE handle)
{
    ASM2_IDEVICE* device = get_device(handle);
    if (device == nullptr) MODULE_INTERNAL_ERROR_F("device %d not opened", static_cast<int>(handle));
    return *device;
}

ASM2_IINSTANCE& ASM2_STATE::instance_for(HANDLE handle)
{
    ASM2_IDEVICE& device = device_of(handle);
    if (!m_instance)
        MODULE_INTERNAL_ERROR_F("part %s is not built in assembler database (empty device)",
                                device.get_type_device()->get_part_name().c_str());
    return *m_instance;
}

ASM2_ITYPE_DEVICE* ASM2_STATE::get_type_device()
{
    return m_type_devices.empty() ? nullptr : m_type_devices.back().get();
}

void ASM2_STATE::close_handle(HANDLE handle)
{
    if (handle < m_handles.size()) m_handles[handle].reset();
}

void ASM2_STATE::close_all()
{
    // Devices point at their type device and at a bit-model device made
    // from the instance: they go first, then the instance, its converter and
    // the type devices.
    for (std::unique_ptr<ASM2_IDEVICE>& device : m_handles) device.reset();
    m_handles.clear();
    m_instance.reset();
    m_converter.reset();
    m_type_devices.clear();
    m_registry->reset();
}

// ---------------------------------------------------------------- binding

ASM2_STATE::BINDING ASM2_STATE::prepare_binding(const std::string& part)
{
    BINDING binding;
    if (m_instance) {
        const std::string& bound = m_type_devices.back()->get_part_name();
        if (bound != part) MODULE_INTERNAL_ERROR_F("Incompatible parts %s and %s", bound.c_str(), part.c_str());
        return binding;
    }
    const char* device = m_registry->get_device_name(part.c_str());
    if (device == nullptr)
        MODULE_INTERNAL_ERROR_F("Unknown part_name: %s\nUse:\n   fenwyx_asm --run print /parts\nto print known "
                                "devices and part names\n",
                                part.c_str());
    if (cfg_is_on("write_empty_sof", false)) {
        std::cout << "WARNING: part " << part << " is not built in assembler database, empty device is created\n";
    } else {
        ASMMDB_ITYPE_FACTORY* factory = m_registry->get_type_factory(device);
        if (factory == nullptr) MODULE_INTERNAL_ERROR_F("Unknown device_name = %s", device);
        binding.converter.reset(create_converter(*m_registry, *factory, device));
        binding.instance.reset(bitforge_create_iinstance_deprecated(*factory, *binding.converter));
    }
    binding.type_device.reset(asm2_type_device_new(true, part.c_str()));
    if (!binding.type_device) MODULE_INTERNAL_ERROR("m_type_device != NULL");
    return binding;
}

std::unique_ptr<ASM2_IDEVICE> ASM2_STATE::create_device(BINDING& binding)
{
    ASM2_ITYPE_DEVICE* type_device = binding.type_device ? binding.type_device.get() : get_type_device();
    if (type_device == nullptr) MODULE_INTERNAL_ERROR("m_type_device != NULL");
    return std::unique_ptr<ASM2_IDEVICE>(type_device->create_device());
}

ASM2_ISCRIPTING0::HANDLE ASM2_STATE::commit(BINDING binding, std::unique_ptr<ASM2_IDEVICE> device)
{
    if (binding.type_device) {
        m_type_devices.push_back(std::move(binding.type_device));
        if (binding.instance) {
            m_converter = std::move(binding.converter);
            m_instance = std::move(binding.instance);
        }
    }
    m_handles.push_back(std::move(device));
    return static_cast<HANDLE>(m_handles.size() - 1);
}

// ---------------------------------------------------------------- opening

ASM2_ISCRIPTING0::HANDLE ASM2_STATE::open_part(const char* part)
{
    BINDING binding = prepare_binding(part != nullptr ? part : "");
    std::unique_ptr<ASM2_IDEVICE> device = create_device(binding);
    return commit(std::move(binding), std::move(device));
}

// The part name in a SOF stream, read with the section-file reader; the
// stream is set back to its start. "" when none can be read.
std::string ASM2_STATE::read_stream_part_name(std::istream& in, const std::string& source)
{
    m_read_failure.clear();
    std::unique_ptr<POF_IINPUT_TRANSPORT> transport(pof_get_transport_factory()->create_input(in));
    POF_FILE_METADATA metadata;
    std::string reason;
    const bool read = pof_read_metadata(*transport, metadata, &reason);
    in.clear();
    in.seekg(0);
    if (!read) {
        print_read_failure(source, reason);
        m_read_failure = reason;
        return "";
    }
    return metadata.device;
}

std::string ASM2_STATE::read_sof_part_name(const std::string& path)
{
    m_read_failure.clear();
    std::tolvane_ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        asm2_post_message(EASM2_ASM2_FAILED_TO_READ_FILE(path), nullptr);
        return "";
    }
    if (cfg_is_on("write_empty_sof", false) || cfg_is_on("asm2_pof", false)) return read_stream_part_name(in, path);
    in.close();
    // The image library's reader knows both its own files and section files.
    std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
    std::string part;
    std::int32_t pofid = 0;
    std::string reason;
    if (!pof2->read_identity(fio_get_unc_full_path(path), part, pofid, &reason)) {
        print_read_failure(path, reason);
        m_read_failure = reason;
        return "";
    }
    return part;
}

ASM2_ISCRIPTING0::HANDLE ASM2_STATE::open_sof(const char* path)
{
    const std::string file = path != nullptr ? path : "";
    const std::string part = read_sof_part_name(file);
    if (part.empty()) return kInvalidHandle;
    BINDING binding = prepare_binding(part);
    std::unique_ptr<ASM2_IDEVICE> device = create_device(binding);
    device->load(FIO_PATH(file));
    return commit(std::move(binding), std::move(device));
}

ASM2_ISCRIPTING0::HANDLE ASM2_STATE::open_sof_stream(std::istream& in)
{
    const std::string part = read_stream_part_name(in, "the stream");
    if (part.empty()) return kInvalidHandle;
    BINDING binding = prepare_binding(part);
    std::unique_ptr<ASM2_IDEVICE> device = create_device(binding);
    device->load_stream(in);
    return commit(std::move(binding), std::move(device));
}

ASM2_ISCRIPTING0::HANDLE ASM2_STATE::open_chip(ASM2_ICHIP& chip)
{
    // The registry holds part names in lower case, as the assembler
    // registers them; the host's chip gives the catalogue's spelling.
    const char* name = chip.get_part_name();
    BINDING binding = prepare_binding(stl_tolower(name != nullptr ? name : ""));
    std::unique_ptr<ASM2_IDEVICE> device = create_device(binding);
    device->set_project(&chip);
    return commit(std::move(binding), std::move(device));
}

std::int32_t ASM2_STATE::get_pofid(const char* path)
{
    const std::string file = path != nullptr ? path : "";
    const std::string part = read_sof_part_name(file);
    if (part.empty()) return -1;
    BINDING binding = prepare_binding(part);
    std::unique_ptr<ASM2_IDEVICE> device = create_device(binding);
    // The file is read before the binding and the handle are kept: a read
    // that fails (a posted error, or a stop) leaves the state as it was.
    const int errors = msg_posted_error_count();
    const std::int32_t pofid = device->read_pofid(FIO_PATH(file));
    if (msg_posted_error_count() != errors) return pofid;
    close_handle(commit(std::move(binding), std::move(device)));
    return pofid;
}

// ---------------------------------------------------------------- assembling and writing

ASM2_ASSEMBLY_RUNNING::ASM2_ASSEMBLY_RUNNING() { s_assemblies_running.fetch_add(1); }

ASM2_ASSEMBLY_RUNNING::~ASM2_ASSEMBLY_RUNNING() { s_assemblies_running.fetch_sub(1); }

bool ASM2_ASSEMBLY_RUNNING::any() { return s_assemblies_running.load() != 0; }

void ASM2_STATE::assemble_handle(HANDLE handle)
{
    // The checks and the druvel set-up come before the assembly proper: a
    // script's mistake there (no project, no current device) stops nothing
    // but the command.
    ASM2_IINSTANCE& instance = instance_for(handle);
    ASM2_IDEVICE& device = device_of(handle);
    ASM2_ICHIP* project = device.get_project();
    if (project == nullptr) MODULE_INTERNAL_ERROR("project != NULL");
    device.setup_druvel();
    const ASM2_ASSEMBLY_RUNNING running;
    instance.assemble_to_bits(*project, device);
}

ASM2_ISCRIPTING0::HANDLE ASM2_STATE::assemble_chip(ASM2_ICHIP& chip)
{
    const HANDLE handle = open_chip(chip);
    try {
        assemble_handle(handle);
    } catch (...) {
        // A stop that returns (the tests' throwing stop): the half-assembled
        // device is not left open.
        close_handle(handle);
        throw;
    }
    if (const char* path = chip.get_sof_path()) write_sof(handle, path);
    // The run's regions debug dump, written in place when the host runs no
    // output set, is whole in the file when the assembly returns (a set
    // flushes it itself as it puts it in place).
    asm2_regions_debug_flush();
    return handle;
}

bool ASM2_STATE::write_sof(HANDLE handle, const char* path)
{
    m_write_failure.clear();
    asm2_take_write_failure();
    ASM2_IDEVICE& device = device_of(handle);
    // An empty path names no file (its full form is the working folder).
    if (path == nullptr || *path == '\0')
        asm2_post_write_failure("", "an empty path names no file");
    else if (device.write(FIO_PATH(path)))
        return true;
    m_write_failure = asm2_take_write_failure();
    return false;
}

bool ASM2_STATE::write_sof_stream(HANDLE handle, std::ostream& out) { return device_of(handle).write_stream(out); }

// ---------------------------------------------------------------- names and queries

std::string ASM2_STATE::get_part_name(HANDLE handle) { return device_of(handle).get_type_device()->get_part_name(); }

std::string ASM2_STATE::get_device_name(HANDLE handle)
{
    return device_of(handle).get_type_device()->get_device_name();
}

const POF_IMETADATA2* ASM2_STATE::query_device(HANDLE handle, int, int) { return device_of(handle).query_metadata(); }

void ASM2_STATE::print_to_stream(std::ostream& out, const char* url) { m_printer->print(out, url); }

// Flushed at once: under tclsh, Tcl's `puts` writes through a buffer of its
// own, and a script that flushes stdout before each print keeps the order.
void ASM2_STATE::print(const char* url)
{
    print_to_stream(std::cout, url);
    std::cout.flush();
}

// ---------------------------------------------------------------- the host's accessor

VASM_ACCESSOR_PROXY& ASM2_STATE::accessor()
{
    if (s_accessor == nullptr) MODULE_INTERNAL_ERROR("asm2_accessor != NULL");
    return *s_accessor;
}

void ASM2_STATE::load_devices() { accessor().load_devices(); }

int ASM2_STATE::assemble_project() { return accessor().assemble_project(); }

void ASM2_STATE::open_project_data(const char* project) { accessor().open_project_data(project); }

VASM_ACCESSOR_PROXY* set_and_get_asm2_vasm_accessor(VASM_ACCESSOR_PROXY* proxy, bool set)
{
    if (!set || proxy == s_accessor) return s_accessor;
    delete s_accessor;
    s_accessor = proxy;
    return s_accessor;
}

ASM2_ISTATE& asm2_get_istate() { return static_cast<ASM2_ISTATE&>(asm2_get_iscripting0()); }
