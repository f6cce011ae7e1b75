#pragma once
// Fixtures of the SOF-layout device tests: a small device database on disk
// (catalogue and SOF layout), its assembler database, a type device, a
// project, and a recording stand-in of the bit model's device.
#include "common/test_dir.h"
#include "basekit/basekit.h"
#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_device2.h"
#include "bitforge/asm2_type_device.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "common/test_support.h"
#include "knobfile/knobfile.h"
#include "partselect/partselect.h"
#include "sectionfile/layout_fixture.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

// ---------------------------------------------------------------- type device

// A type device of given names; it makes the SOF-layout device unless told
// otherwise.
struct TEST_TYPE_DEVICE final : ASM2_ITYPE_DEVICE {
    // The getters return references to these fields, so a test can change a name after the device
    // is made and the next question about it gets the new text.
    std::string part = "TINYF", device = "tiny", icd_device = "tiny_icd", icd_version = "v1", family = "varlo";
    ASM2_NSPACES nspaces;
    // Decides which device class comes out of create_device. The device keeps the pointer to this
    // object that it is given, so the type device has to outlive it.
    ASM2_IDEVICE* (*make)(ASM2_ITYPE_DEVICE*) = asm2_device2_new;
    const std::string& get_part_name() const override { return part; }
    const std::string& get_device_name() const override { return device; }
    const std::string& get_icd_device() const override { return icd_device; }
    const std::string& get_icd_version() const override { return icd_version; }
    const std::string& get_family() const override { return family; }
    const ASM2_NSPACES& get_core_nspaces() const override { return nspaces; }
    void get_core_nspaces(ASM2_NSPACES& out) const override { out = nspaces; }
    ASM2_IDEVICE* create_device() override { return make(this); }
    void on_assembled() override {}
};

// The recorded user messages of one id name.
inline std::vector<MSG_RECORD> messages_named(const char* id_name)
{
    // Returns copies, so the result remains usable after msg_clear_recorded.
    std::vector<MSG_RECORD> out;
    for (const auto& m : msg_recorded_messages())
        if (m.id_name == id_name) out.push_back(m);
    return out;
}

// ---------------------------------------------------------------- project

struct TEST_CHIP final : ASM2_ICHIP {
    // Null stands for a project without a SOF file name; the device then binds just the project
    // pointer and the legacy number.
    const char* sof_file_name = "top.sof";
    std::int32_t legacy_number = 5;
    DEBUG_INFO debug;
    ENCRYPTED_IP ip;
    std::string project_hash = "hash-1";
    std::int32_t option_number = -1;
    std::uint8_t legacy_flag = 1;
    std::int32_t pofid = 0;
    std::int32_t extra_number = 0;
    bool sof_tag = false;
    bool gzip = false;

    // A call that the device is not expected to make throws and so fails the test. Being noreturn,
    // it also lets functions that return a reference do without a return statement.
    [[noreturn]] static void unused() { throw std::logic_error("not used by the device"); }
    const char* get_part_name() const override { return "TINYF"; }
    const char* get_sof_path() const override { return nullptr; }
    DBCM_CHIP& get_dbcm_chip() override { unused(); }
    DBCM_DEVICE& get_dbcm_device() override { unused(); }
    ASM2_IPARTITIONS& get_pr_partitions() override { unused(); }
    ASM2_IPARTITIONS& get_asd_partitions() override { unused(); }
    void notify(int) override {}
    const ASM2_CRF_NETWORK* get_crf_network() const override { return nullptr; }
    ASM2_IROUTE_INFO* get_route_info() override { return nullptr; }
    bool is_crf_loaded() const override { return false; }
    void load_crf_bits() override {}
    const char* get_sof_file_name() const override { return sof_file_name; }
    std::int32_t get_legacy_number() const override { return legacy_number; }
    std::uint8_t get_legacy_flag() const override { return legacy_flag; }
    void set_cvp_hash(const char*) override {}
    void set_io_hash(const char*) override {}
    void set_mask_hash(const char*) override {}
    void set_region_mask_hash(const char*, const char*) override {}
    void get_hpsio_sectors(std::vector<HPSIO_SECTOR>&, bool&) const override {}
    void set_hpio_hash(const char*) override {}
    void set_cram_hash(const char*) override {}
    DEBUG_INFO get_debug_info() const override { return debug; }
    ENCRYPTED_IP get_encrypted_ip() const override { return ip; }
    std::int32_t get_project_pofid() const override { return pofid; }
    const char* get_revision_name() const override { return "top"; }
    // The pointer refers to the field's own text and is good only until project_hash is changed or
    // the project is destroyed.
    const char* get_project_hash() const override { return project_hash.c_str(); }
    std::int32_t get_option_number() const override { return option_number; }
    std::int32_t get_extra_number() const override { return extra_number; }
    bool wants_sof_tag() const override { return sof_tag; }
    bool wants_gzip() const override { return gzip; }
};

// ---------------------------------------------------------------- bit model stand-in

// A sector that records the storage it is given and reads and writes bits
// through it (bit i of an array is bit i % 8 of byte i / 8).
struct TEST_SECTOR final : ASMM_ISECTOR {
    // dims tells which sizes count: with 1 it is width, with 2 data_width and add_width, and the
    // others stay 0. Both pointers are borrowed from the SOF device and are never freed here.
    struct STORAGE {
        std::uint32_t dims = 0, width = 0, data_width = 0, add_width = 0;
        std::uint8_t* values = nullptr;
        std::uint8_t* defined = nullptr;
    };
    // Keyed by namespace. The bit functions look it up with at(), so a namespace that was never
    // attached throws std::out_of_range instead of creating an empty entry with null pointers.
    std::map<std::uint32_t, STORAGE> storage;
    ASMM_CONFLICTS conflicts;

    [[noreturn]] static void unused() { throw std::logic_error("not used by the device"); }
    const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { return nullptr; }
    const ASMMDB_ITYPE_SECTOR* get_sector_type() const override { return nullptr; }
    ASMM_CONFLICTS& get_conflicts() override { return conflicts; }
    void clear_conflicts() override { conflicts.clear(); }
    ASMM_IMASK* get_mask_1d(std::uint32_t) override { unused(); }
    ASMM_IMASK* make_mask(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*) override { unused(); }
    ASMM_IMASK* get_owned_mask(std::uint32_t) override { unused(); }
    void attach_storage_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                           std::uint8_t* values, std::uint8_t* defined) override
    {
        // Attaching the same namespace again replaces the earlier entry. The two widths are
        // recorded but play no part in finding a bit, as positions arrive already flattened.
        storage[nspace] = {2, 0, data_width, add_width, values, defined};
    }
    void attach_storage_1d(std::uint32_t nspace, std::uint32_t width, std::uint8_t* values,
                           std::uint8_t* defined) override
    {
        storage[nspace] = {1, width, 0, 0, values, defined};
    }
    bool get_bit_at(std::uint32_t, std::uint32_t, bool&) const override { unused(); }
    // Gives two answers: out receives the stored value, and the return value says whether the bit
    // was ever defined. The position must lie inside the attached arrays, since it is not compared
    // with the widths.
    bool get_bit(ASMMDB_TYPE_DPOS p, bool& out) const override
    {
        const STORAGE& s = storage.at(p.get_nspace());
        const std::uint32_t i = p.get_position();
        out = (s.values[i / 8] >> (i % 8)) & 1;
        return (s.defined[i / 8] >> (i % 8)) & 1;
    }
    void set_bit_at(std::uint32_t, std::uint32_t, bool) override { unused(); }
    void set_bit(ASMMDB_TYPE_DPOS p, bool b) override
    {
        const STORAGE& s = storage.at(p.get_nspace());
        const std::uint32_t i = p.get_position();
        // For position 9 the byte is 1 and the mask 1 << 1 = 0x02. The casts bring the result back
        // to a byte after C++ has widened the operands to int.
        const auto mask = static_cast<std::uint8_t>(1u << (i % 8));
        s.values[i / 8] = static_cast<std::uint8_t>(b ? s.values[i / 8] | mask : s.values[i / 8] & ~mask);
        // Set for a 0 as well as for a 1: clearing a bit is also a definition, and a later checked
        // write of 1 must then count as a conflict.
        s.defined[i / 8] |= mask;
    }
    bool set_bit_checked_at(std::uint32_t, std::uint32_t, IASMMDB::BIT_VALUE) override { unused(); }
    bool set_bit_checked(ASMMDB_TYPE_DPOS p, IASMMDB::BIT_VALUE v) override
    {
        // True reports a conflict and leaves the old value in place. An undefined bit never
        // conflicts: a fresh bit 3 takes BIT_1 and gives false, BIT_1 again gives false, and BIT_0
        // after that gives true.
        bool old = false;
        if (get_bit(p, old) && old != IASMMDB::is_one(v)) return true;
        set_bit(p, IASMMDB::is_one(v));
        return false;
    }
    void set_from_abits(std::int32_t, const ASMM_IABITS&) override { unused(); }
    ASMMDB_SYMBOL get_uid() const override { return {}; }
};

// Makes sectors on demand. The type it refers to belongs to the type factory, which must therefore
// outlive it.
struct TEST_ASMM_DEVICE final : ASMM_IDEVICE {
    explicit TEST_ASMM_DEVICE(const ASMMDB_ITYPE_DEVICE& t) : type(t) {}
    const ASMMDB_ITYPE_DEVICE& type;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, TEST_SECTOR> sectors;
    const ASMMDB_ITYPE_DEVICE& get_type() const override { return type; }
    ASMM_ISECTOR& get_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                             ASMMDB_SYMBOL druvel) override
    {
        // operator[] creates the sector at the first request, so the size of the map is the number
        // of different sectors asked for, and a test should count them before asking for more.
        // References handed out stay valid, because std::map does not move its elements on
        // insertion.
        return sectors[{kind, row, column, druvel.get_id()}];
    }
    ASMM_ISECTOR& get_core_sector(std::uint32_t row, std::uint32_t column, ASMMDB_SYMBOL druvel) override
    {
        return get_sector(IASMMDB::CORE, row, column, druvel);
    }
};

struct TEST_VALUE_FACTORY final : ASMM_IVALUE_FACTORY {
    const ASMMDB_ITYPE_FACTORY* types = nullptr;
    bool no_device = false;
    // The latest device made, kept for the tests to look into and not owned here. It is mutable
    // because create_device is const.
    mutable TEST_ASMM_DEVICE* made = nullptr;
    ASMM_IATTRIBUTES* create_attributes(ASMMDB_SYMBOL) const override { return nullptr; }
    ASMM_IBITS* create_bits(ASMMDB_SYMBOL) const override { return nullptr; }
    ASMM_IABITS* create_abits(ASMMDB_SYMBOL) const override { return nullptr; }
    ASMM_IDEVICE* create_device(ASMMDB_SYMBOL device) const override
    {
        // Plays a factory that does not know the device. Otherwise types must be set and must know
        // the device, because the looked-up type is dereferenced straight away.
        if (no_device) return nullptr;
        made = new TEST_ASMM_DEVICE(*types->get_device_type(device));
        return made;
    }
    bool has_abits(ASMMDB_SYMBOL) const override { return false; }
};

// A bit-model instance over the test's type factory and value factory; the
// device asks it for nothing else.
struct TEST_INSTANCE final : ASMM_IINSTANCE {
    // Both pointers are borrowed and have to be set before the instance is used, as the getters
    // dereference them unchecked; the fixture does this in SetUp.
    ASMMDB_ITYPE_FACTORY* types = nullptr;
    ASMM_IVALUE_FACTORY* values = nullptr;
    ASMMDB_ITYPE_FACTORY& get_type_factory() override { return *types; }
    ASMM_IASSEMBLER& get_assembler() override { throw std::logic_error("the device needs no assembler"); }
    ASMM_IVALUE_FACTORY& get_value_factory() override { return *values; }
};

// ---------------------------------------------------------------- the database on disk

// The layout of device "tiny": CORE(0,0) with OPTIONS, CRAM and ERAM (the
// database has no ERAM there), two HSSI locations, IO(0,0) and an empty
// GPIO sector.
inline sectionfile_pb::LAYOUT tiny_layout()
{
    // The order of the calls matters, as tests address sector types, sections and sectors by
    // index: "core" is type 0, CRAM its section 1, and the sectors run from 0 for CORE to 4 for
    // GPIO.
    sectionfile_pb::LAYOUT l = varlo_layout("tiny");
    auto* core = add_sector_type(l, "core");
    add_section(core, "OPTIONS", 8);
    // Sizes here are in bytes and must cover the bits of the assembler database: CRAM has 8 * 16 =
    // 128 bits, hence 16. HIPI with 4 * 8 bits and IOCSR with 32 bits need 4 each.
    add_section(core, "CRAM", 16);
    add_section(core, "ERAM", 4);
    add_section(add_sector_type(l, "hssi"), "HIPI", 4);
    add_section(add_sector_type(l, "io"), "CFF", 4);
    add_sector(l, "CORE", 0, 0, "core");
    // These sectors have no fixed sector type but an option: only when "ftile" is enabled at the
    // location do the sections of "hssi" apply.
    for (int x0 : {0, 1}) add_option(add_sector(l, "HSSI", x0, 0), "ftile", "hssi");
    add_sector(l, "IO", 0, 0, "io");
    add_sector(l, "GPIO", 0, 0);
    return l;
}

// The assembler database of "tiny": OPTION 64 bits and CRAM 8 x 16 in the
// core, HIPI 4 x 8 in the "ftile" HSSI tiles, IOCSR 32 bits in IO(0,0).
inline ASMMDB_ITYPE_FACTORY* tiny_types()
{
    // The caller owns the factory that build() returns. "ftile" becomes a known symbol through the
    // two HSSI sectors, while "qtile" stays unknown, which one of the device tests relies on.
    ASMMDB_BUILDER b("varlo");
    b.sector_type("core", IASMMDB::CORE).nspace_1d(IASMMDB::OPTION, 64).nspace_2d(IASMMDB::CRAM, 8, 16);
    b.sector_type("hssi", IASMMDB::HSSI).nspace_2d(IASMMDB::HIPI, 4, 8);
    b.sector_type("io", IASMMDB::IO).nspace_1d(IASMMDB::IOCSR, 32);
    b.device("tiny", "tiny_icd", "v1")
        .sector(IASMMDB::CORE, 0, 0, "core")
        .sector(IASMMDB::HSSI, 0, 0, "hssi", "ftile")
        .sector(IASMMDB::HSSI, 1, 0, "hssi", "ftile")
        .sector(IASMMDB::IO, 0, 0, "io");
    return b.build();
}

class DEVICE_FIXTURE : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Knobs and recorded messages are kept for the whole process, so what an earlier test left
        // behind would otherwise change the results of this one.
        cfg_clear_all();
        msg_clear_recorded();
        m_root = test_dir::here() / "ddb";
        std::filesystem::create_directories(m_root / "14nm" / "tiny");
        write_layout(tiny_layout());
        // The stream is a temporary, so the catalogue is complete on disk before the database path
        // is set and the part looked up. Both parts share one device and differ only in the type
        // they ask for at HSSI_0_0; neither says anything about HSSI_1_0.
        std::ofstream(m_root / "partcatalog.txtpb") << R"(
family { name: "Varlo" value: 41 node_dir: "14nm" }
device { name: "TINY" value: 900 family: "Varlo" }
part { name: "TINYF" value: 9001 device: "TINY" druvel { location: "HSSI_0_0" type: "ftile" } }
part { name: "TINYQ" value: 9002 device: "TINY" druvel { location: "HSSI_0_0" type: "qtile" } }
)";
        gen_set_device_db_fullpath(m_root.string());
        // On failure this leaves SetUp at once, and the pointers below stay null. It can succeed
        // only after the catalogue is written and the database path is set.
        ASSERT_TRUE(DMGR_UTILITY::set_current_part("TINYF"));
        m_types.reset(tiny_types());
        m_values.types = m_types.get();
        m_instance.types = m_types.get();
        m_instance.values = &m_values;
    }

    void write_layout(const sectionfile_pb::LAYOUT& layout)
    {
        // Replaces the whole file. Call it before make_device: a device reads the layout when it
        // is created and does not notice later changes.
        std::ofstream(m_root / "14nm" / "tiny" / "sof_meta.pb", std::ios::binary) << layout.SerializeAsString();
    }

    std::unique_ptr<ASM2_DEVICE2> make_device()
    {
        // Takes ownership of the raw pointer. The cast is right only while the type device's make
        // function produces an ASM2_DEVICE2, as its default does.
        return std::unique_ptr<ASM2_DEVICE2>(static_cast<ASM2_DEVICE2*>(m_type_device.create_device()));
    }

    // Must name the same file as write_layout and follow the rule for family "varlo": database
    // root, "14nm", device name, file name. The expected error texts contain this path.
    std::string layout_path() const { return (m_root / "14nm" / "tiny" / "sof_meta.pb").string(); }

    std::filesystem::path m_root;
    TEST_TYPE_DEVICE m_type_device;
    // Owns the type factory. The value factory and the instance point to it and are declared after
    // it, so they are destroyed first.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> m_types;
    TEST_VALUE_FACTORY m_values;
    TEST_INSTANCE m_instance;
};
