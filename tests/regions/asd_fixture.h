#pragma once
// Doubles of the ASD tests: a builder-made device database of a family
// (device "one": one core sector; "wide": core sectors (0, 0) and (1, 0);
// core CRAM 4 data bits by 8 addresses, 4 bytes), ASD partitions of an
// inline design over it, a type device and a device that answer what the
// sensitivity data asks, and SMH descriptions written into a device
// database of the test's own.
#include "bitforge/asm2_idevice.h"
#include "bitforge/asm2_type_device.h"
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/stub_device.h"
#include "device/device_fixture.h"
#include "common/test_dir.h"
#include "pathworks/pathworks.h"
#include "regions/regions_fixture.h"
#include "typevault/asmmdb_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace asd_test {

inline std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db(const std::string& family)
{
    ASMMDB_BUILDER b(family);
    b.block_type("lab").bit_at("c0", IASMMDB::CRAM, 0, 0).bit_at("c1", IASMMDB::CRAM, 1, 0);
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 4, 8);
    core.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 2, 0, 2);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    b.device("wide").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 1, 0, "core");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// An inline design over device `device` whose ASD regions have these names
// (region members given as text), and its ASD partitions with the output in
// `directory` / `name`.
struct ASD_DESIGN {
    ASD_DESIGN(const std::string& device, const std::vector<std::string>& names, const std::string& directory = "",
               const std::string& name = "top", const std::string& members = "")
    {
        std::string text = "device: \"" + device + "\" part: \"p\"\n" + members + "asd_regions {";
        for (const std::string& n : names) text += " region { name: \"" + n + "\" }";
        design = parse_design(text + " }\n");
        ASM2_PROJECT_REVISION_INFO info;
        info.output_directory = directory;
        info.output_name = name;
        partitions.reset(dynamic_cast<ASM2_IASD_PARTITIONS*>(
            bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info)));
    }
    std::unique_ptr<DBCM_DESIGN> design;
    std::unique_ptr<ASM2_IASD_PARTITIONS> partitions;
};

// A type device of these names; the core namespaces are CRAM 4 x 8.
inline std::unique_ptr<TEST_TYPE_DEVICE> type_device(const std::string& family, const std::string& device)
{
    auto type = std::make_unique<TEST_TYPE_DEVICE>();
    type->family = family;
    type->device = device;
    type->part = "P1";
    type->icd_device = "p1_icd";
    type->icd_version = "v2";
    type->nspaces[IASMMDB::CRAM] = ASMMDB_TYPE_NSPACE::make_2d(IASMMDB::CRAM, 4, 8);
    return type;
}

// A device that answers its type device, SOF sector set, POF2 data and
// bit-model device (each may be null).
class DEVICE final : public STUB_DEVICE {
public:
    explicit DEVICE(ASM2_ITYPE_DEVICE* type_device) : type(type_device) {}
    ASM2_ITYPE_DEVICE* get_type_device() const override { return type; }
    POF_ISECTORS* get_sectors() override { return sectors; }
    PGMIO_IPOF2_DATA* get_pof2_data() override { return pof2; }
    ASMM_IDEVICE* get_asmm_device(ASMM_IINSTANCE&) override { return asmm; }

    ASM2_ITYPE_DEVICE* type;
    POF_ISECTORS* sectors = nullptr;
    PGMIO_IPOF2_DATA* pof2 = nullptr;
    ASMM_IDEVICE* asmm = nullptr;
};

// An SMH description of the family's devices: CORE sectors of CRAM
// `cram_bytes` bytes at the given coordinates.
inline sectionfile_pb::LAYOUT smh_layout(const std::string& family, const std::string& device,
                                         const std::vector<std::pair<int, int>>& cores, unsigned cram_bytes = 4)
{
    sectionfile_pb::LAYOUT l = varlo_layout(device.c_str());
    l.set_kind("smh");
    l.set_family(family);
    add_section(add_sector_type(l, "core"), "CRAM", cram_bytes);
    for (auto [x, y] : cores) add_sector(l, "CORE", x, y, "core");
    return l;
}

// Writes the description as the device's "smh_meta.pb" under `ddb`.
inline void write_description(const std::string& ddb, const std::string& node, const std::string& device,
                              const sectionfile_pb::LAYOUT& layout)
{
    const std::filesystem::path dir = std::filesystem::path(ddb) / node / device;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "smh_meta.pb", std::ios::binary) << layout.SerializeAsString();
}

inline std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The level-0 ASM2 debug text recorded since the last clear, joined.
inline std::string debug_text()
{
    std::string text;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0) text += r.text + "\n";
    return text;
}

}  // namespace asd_test
