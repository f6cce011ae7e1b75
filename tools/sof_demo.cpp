// sof_demo [device database root] [output directory] [part]
//
// The part is VX100F25A1 unless given. A root that is no device database
// (missing, no folder, without a readable part catalogue) is refused
// saying so (exit 1). For a part of the SOF-layout device:
// sets a few bits through the bit model, writes <output>/demo.sof and a
// gzip <output>/demo.sof.gz, loads each back into a fresh device and prints
// the sector list, the metadata and the bits that are set. For a Brenic
// part (the POF-section device): sets a few bits through the bit model and
// the routing listener, writes <output>/demo.pof, loads it into a fresh
// device and prints the memories' set bits and the metadata.
#include "basekit/basekit.h"
#include "heapwatch/heapwatch.h"
#include "bitforge/asm2_device.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_type_device.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "knobfile/knobfile.h"
#include "partselect/partselect.h"
#include "pathworks/pathworks.h"
#include "tools/tool_support.h"

#include <iostream>
#include <memory>
#include <string>

namespace {

void print_device(ASM2_IDEVICE& device)
{
    POF_ISECTORS& set = *device.get_sectors();
    std::cout << "  metadata: creator \"" << set.get_creator() << "\", device " << set.get_device()
              << ", icd device " << set.get_icd_device() << ", comment \"" << set.get_comment() << "\", number "
              << set.get_number() << "\n";
    std::cout << "  sectors:\n";
    for (int i = 0; i < set.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *set.get_sector(i);
        const auto& id = sector.get_id();
        std::cout << "    " << pof_sector_type_name(id.get_sector_type()) << "(" << id.get_x0() << ","
                  << id.get_x1() << ") " << id.get_druvel_type() << ":";
        if (!sector.is_in_use()) std::cout << " (no sections)";
        for (int k = 0; k < sector.get_section_count(); ++k) {
            const POF_ISECTION& s = *sector.get_section(k);
            std::cout << " " << s.get_type().get_name() << "[" << s.get_num_bytes() << "]";
        }
        std::cout << "\n";
    }
    std::cout << "  set bits:\n";
    for (int i = 0; i < set.get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *set.get_sector(i);
        for (int k = 0; k < sector.get_section_count(); ++k) {
            const POF_ISECTION& s = *sector.get_section(k);
            std::string bits;
            for (std::uint32_t b = 0; b < s.get_num_bytes() * 8u; ++b)
                if ((s.get_data()[b / 8] >> (b % 8)) & 1) bits += " " + std::to_string(b);
            if (bits.empty()) continue;
            const auto& id = sector.get_id();
            std::cout << "    " << pof_sector_type_name(id.get_sector_type()) << "(" << id.get_x0() << ","
                      << id.get_x1() << ") " << s.get_type().get_name() << ":" << bits << "\n";
        }
    }
}

void print_pof_device(ASM2_DEVICE& device)
{
    const PGMIO_IPOF2_METADATA& m = device.get_metadata();
    std::cout << "  metadata: creator \"" << m.get_creator() << "\", device " << m.get_device() << ", icd device "
              << m.get_icd_device() << ", icd version " << m.get_icd_version() << ", comment \"" << m.get_comment()
              << "\", pof id " << m.get_pofid() << ", project hash \"" << m.get_project_hash() << "\"\n";
    std::cout << "  memories (set bits):\n";
    const PGMIO_IPOF2_DATA& data = *device.get_pof2_data();
    for (std::uint32_t nspace : data.get_nspaces()) {
        const PGMIO_IPOF2_MEMORY& memory = *data.get_memory(nspace);
        std::cout << "    " << memory.get_name() << " (" << memory.get_size_number() << " bits):";
        bool any = false;
        for (std::uint32_t b = 0; b < memory.get_byte_size() * 8u; ++b)
            if ((memory.get_bytes()[b / 8] >> (b % 8)) & 1) {
                std::cout << " " << b;
                any = true;
            }
        std::cout << (any ? "\n" : " none\n");
    }
}

// The POF-section device of a Brenic part: bits in, programming object
// file out and back.
int pof_demo(ASM2_TYPE_DEVICE& type_device, ASMM_IINSTANCE& instance, const std::string& out_dir)
{
    std::unique_ptr<ASM2_IDEVICE> device(type_device.create_device());
    ASMM_ISECTOR& core = device->get_asmm_device(instance)->get_core_sector(0, 0, ASMMDB_SYMBOL());
    const ASM2_NSPACES& nspaces = type_device.get_core_nspaces();
    // OPTION bit 5 (SHADOW_OPTION follows), CRAM (address 2, data bit 1),
    // ERAM (address 3, data bit 0), and routing bit 300 of the core CRAM.
    core.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::OPTION, 5), true);
    core.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 2, 1, nspaces.at(IASMMDB::CRAM).get_add_width()), true);
    core.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::ERAM, 3, 0, nspaces.at(IASMMDB::ERAM).get_add_width()), true);
    device->get_crf_routing_listener()->set_bit(300, true);

    FIO_FILE_SYSTEM::mkdir(out_dir);
    const std::string path = out_dir + "/demo.pof";
    device->write(path);
    std::cout << "POF-section device of " << type_device.get_part_name() << "\n";
    std::unique_ptr<ASM2_IDEVICE> back(type_device.create_device());
    back->load(path);
    std::cout << "Loaded " << path << "\n";
    print_pof_device(static_cast<ASM2_DEVICE&>(*back));
    // A write or load that failed posted its message.
    return msg_recorded_messages().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const TOOL_INFO tool = {"sof_demo", "sof_demo [device database root] [output directory] [part]"};
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(tool);
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') return tool_usage_error(tool, std::string("unknown option ") + argv[i]);
    if (argc > 4) return tool_usage_error(tool, "expected at most three arguments");
    // An empty path names no folder (the output's "" would put the files at
    // the file system's root).
    if (argc > 1 && argv[1][0] == '\0')
        return tool_usage_error(tool, tool_empty_path("the device database root", "folder"));
    if (argc > 2 && argv[2][0] == '\0')
        return tool_usage_error(tool, tool_empty_path("the output directory", "folder"));
    const std::string root = argc > 1 ? argv[1] : FW_SAMPLE_DDB;
    const std::string out_dir = argc > 2 ? argv[2] : "out";
    const std::string part = argc > 3 ? argv[3] : "VX100F25A1";
    // A root that is no database is said so, not as a part missing from it.
    if (const std::string refusal = tool_database_refusal(root); !refusal.empty()) return tool_fail(tool, refusal);
    gen_set_device_db_fullpath(root);

    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    std::unique_ptr<ASM2_IREGISTER>(bitforge_create_iregister(*registry))->register_all();
    if (!DMGR_UTILITY::set_current_part(part.c_str())) {
        std::cerr << "sof_demo: the part " << part << " is not in the device database at " << root << "\n";
        return 1;
    }
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, stl_tolower(part).c_str()));
    ASMMDB_ITYPE_FACTORY* types = registry->get_type_factory(type_device->get_device_name().c_str());
    if (types == nullptr) {
        std::cerr << "sof_demo: no assembler database for " << type_device->get_device_name() << "\n";
        return 1;
    }
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*types));

    std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
    if (dynamic_cast<ASM2_DEVICE*>(device.get()) != nullptr)
        return tool_finish(tool, pof_demo(*type_device, *instance, out_dir));
    device->setup_druvel();
    ASMM_IDEVICE* asmm = device->get_asmm_device(*instance);
    // A few bits through the bit model: core CRAM (address 3, data bit 2),
    // the HIPI of the F-tile at HSSI(0,0), IOCSR of IO(0,1), and a routing
    // bit of the core CRAM.
    ASMM_ISECTOR& core = asmm->get_core_sector(0, 0, ASMMDB_SYMBOL());
    core.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 3, 2, 64), true);
    asmm->get_sector(IASMMDB::IO, 0, 1, ASMMDB_SYMBOL()).set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::IOCSR, 77), true);
    ASMM_ISECTOR& tile = asmm->get_sector(IASMMDB::HSSI, 0, 0, types->get_symbols()->get_symbol("ftile"));
    tile.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::HIPI, 1, 1, 16), true);
    device->get_crf_routing_listener()->set_bit(700, true);

    FIO_FILE_SYSTEM::mkdir(out_dir);
    const std::string plain = out_dir + "/demo.sof";
    const std::string gzip = out_dir + "/demo.sof.gz";
    device->write(plain);
    cfg_set_value("PGMIO_GZ_COMPRESS_FILES", "on");
    device->write(gzip);
    cfg_clear_value("PGMIO_GZ_COMPRESS_FILES");
    // A SOF that was not written is not loaded back.
    if (msg_posted_error_count() > 0) return tool_finish(tool, 1);

    std::cout << "SOF-layout device of " << part << " (layout " << asm2_device2_sof_layout_path(*type_device) << ")\n";
    for (const std::string& path : {plain, gzip}) {
        std::unique_ptr<ASM2_IDEVICE> back(type_device->create_device());
        back->load(path);
        std::cout << "Loaded " << path << "\n";
        print_device(*back);
    }
    return tool_finish(tool, 0);
}
