#pragma once
// A SOF sector set shaped like the sample device VX100's periphery, a device
// double over it, a host chip over an inline design, and an independent
// SHA-256 (OpenSSL's one-shot EVP_Digest) of the byte strings the hashes
// are defined over.
#include "assignbook/assignbook.h"
#include "basekit/basekit.h"
#include "bitforge/asm2_config_hash.h"
#include "common/test_support.h"
#include "fitbundle/dbcm_loader.h"
#include "hostprog/host_chip.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "partselect/partselect.h"
#include "sectionfile/layout_fixture.h"
#include "typevault/asmmdb_loader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline std::string samples_dir() { return FW_SAMPLES_DIR; }

// SHA-256 of the bytes, 64 hexadecimal digits.
inline std::string expected_sha256(const std::string& bytes, bool upper)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += (upper ? kUpper : kLower)[digest[i] >> 4];
        text += (upper ? kUpper : kLower)[digest[i] & 0x0F];
    }
    return text;
}

// ------------------------------------------------------------ the layout

struct IO_PART {
    std::uint32_t bits;
    std::uint32_t bytes;
};

// The split section of the IO sectors: five split parts (units of 3363,
// 3363, 2559, 3363, 3363 bits) and a sixth part, laid end to end, then 4
// bytes that belong to no part. With one unit for the HPIO hash the IO
// share of the split parts is 3363, 26904, 5118, 0 and 0 bits (boundary
// bytes at non-multiples of 8 in parts 0 and 2).
inline const std::vector<IO_PART>& io_parts()
{
    static const std::vector<IO_PART> parts{{6726, 841}, {30272, 3784}, {7677, 960},
                                              {3363, 421}, {3370, 422},   {64, 8}};
    return parts;
}

struct LAYOUT_OPTIONS {
    bool pctrl_0_0 = false;   // PCTRL (0, 0) with "beadbus", "avmm2" and an "options" section
    bool pctrl_1_1 = false;   // PCTRL (1, 1) only
    bool io_sectors = true;   // IO (0, 1), IO (0, 2), PIO (2, 0)
    std::uint32_t hnoc_avmm2_bytes = 256;
};

// Sector order (the order every hash walks): CORE (0,0), CORE (0,1), PCTRL,
// HNOC (0,0), HNOC (1,0), UIB (1,0), IO (0,0), IO (0,1), PIO (0,0), HSSI
// (0,0), HSSI (1,0), AIB (0,0), AIB (1,0), GPIO (0,0) (no sections).
inline sectionfile_pb::LAYOUT vx100_like_layout(const LAYOUT_OPTIONS& o)
{
    sectionfile_pb::LAYOUT l;
    l.set_kind("sof");
    l.set_family("varlo");
    l.set_device("vx100");
    auto* core = l.add_sector_types();
    core->set_name("core");
    add_section(core, "OPTIONS", 8);
    add_section(core, "CRAM", 128);
    add_section(core, "ERAM", 64);
    auto* pctrl = l.add_sector_types();
    pctrl->set_name("pctrl");
    add_section(pctrl, "OPTIONS", 4);
    add_section(pctrl, "BEADBUS", 16);
    add_section(pctrl, "AVMM2", 32);
    auto* hnoc = l.add_sector_types();
    hnoc->set_name("hnoc");
    add_section(hnoc, "AVMM2", o.hnoc_avmm2_bytes);
    add_section(hnoc, "AXI4LITE", 128);
    auto* uib = l.add_sector_types();
    uib->set_name("uib");
    add_section(uib, "OPTIONS", 4);
    add_section(uib, "AVMM2", 128);
    auto* io = l.add_sector_types();
    io->set_name("io");
    std::uint32_t offset = 0;
    auto* cff = add_section(io, "CFF", 0);
    for (const IO_PART& p : io_parts()) {
        auto* part = cff->add_parts();
        part->set_byte_offset(offset);
        part->set_num_bits(p.bits);
        part->set_num_bytes(p.bytes);
        offset += p.bytes;
    }
    cff->set_num_bytes(offset + 4);
    add_section(io, "OPTIONS", 8);
    auto* pio = l.add_sector_types();
    pio->set_name("pio");
    add_section(pio, "CFF", 16);
    auto* ftile = l.add_sector_types();
    ftile->set_name("hssi_f");
    add_section(ftile, "AVMM2", 48);
    auto* etile = l.add_sector_types();
    etile->set_name("hssi_e");
    add_section(etile, "BEADBUS", 16);
    add_section(etile, "AVMM2", 32);
    auto* aib = l.add_sector_types();
    aib->set_name("aib");
    add_section(aib, "BEADBUS", 8);

    add_sector(l, "CORE", 0, 0, "core");
    add_sector(l, "CORE", 0, 1, "core");
    if (o.pctrl_0_0) add_sector(l, "PCTRL", 0, 0, "pctrl");
    if (o.pctrl_1_1) add_sector(l, "PCTRL", 1, 1, "pctrl");
    add_sector(l, "HNOC", 0, 0, "hnoc");
    add_sector(l, "HNOC", 1, 0, "hnoc");
    add_sector(l, "UIB", 1, 0, "uib");
    if (o.io_sectors) {
        add_sector(l, "IO", 0, 1, "io");
        add_sector(l, "IO", 0, 2, "io");
        add_sector(l, "PIO", 2, 0, "pio");
    }
    for (int x0 : {0, 1}) {
        auto* s = add_sector(l, "HSSI", x0, 0);
        for (auto [druvel, type] : {std::pair{"ftile", "hssi_f"}, std::pair{"etile", "hssi_e"}}) {
            auto* option = s->add_druvel_options();
            option->set_druvel(druvel);
            option->set_sector_type(type);
        }
    }
    add_sector(l, "AIB", 0, 0, "aib");
    add_sector(l, "AIB", 1, 0, "aib");
    add_sector(l, "GPIO", 0, 0);
    return l;
}

// Fills every section of every sector with a byte pattern of its own.
inline void fill_sections(POF_ISECTORS& sectors)
{
    for (std::int32_t i = 0; i < sectors.get_sector_count(); ++i) {
        POF_ISECTIONS* sector = sectors.get_sector(i);
        for (std::int32_t j = 0; j < sector->get_section_count(); ++j) {
            POF_ISECTION* section = sector->get_section(j);
            for (std::uint32_t b = 0; b < section->get_num_bytes(); ++b)
                section->get_data()[b] = static_cast<std::uint8_t>(b * 131 + i * 37 + j * 11 + 5);
        }
    }
}

// A fresh sector set of the layout, HSSI (0,0) and (1,0) enabled as
// "ftile", every section filled.
inline std::unique_ptr<POF_ISECTORS> make_test_sectors(const LAYOUT_OPTIONS& options)
{
    std::string error;
    const std::unique_ptr<POF_ILAYOUT> layout = parse_layout(vx100_like_layout(options), &error);
    EXPECT_TRUE(layout) << error;
    if (!layout) return nullptr;
    std::unique_ptr<POF_ISECTORS> sectors = fresh_sectors(*layout);
    EXPECT_TRUE(sectors->enable_location(POF_SECTOR::HSSI, 0, 0, "ftile"));
    EXPECT_TRUE(sectors->enable_location(POF_SECTOR::HSSI, 1, 0, "ftile"));
    fill_sections(*sectors);
    return sectors;
}

// Every section of a sector, in order.
inline std::string sector_bytes(const POF_ISECTIONS& sector)
{
    std::string out;
    for (std::int32_t j = 0; j < sector.get_section_count(); ++j) {
        const POF_ISECTION& section = *sector.get_section(j);
        out.append(reinterpret_cast<const char*>(section.get_data()), section.get_num_bytes());
    }
    return out;
}

// ------------------------------------------------------------ the device double

// The assembler database of the sample device, loaded once per process.
inline const ASMMDB_ITYPE_DEVICE* vx100_type_device()
{
    static std::unique_ptr<ASMMDB_ITYPE_FACTORY> factory;
    if (!factory) {
        std::string error;
        factory.reset(asmmdb_load_type_factory(samples_dir() + "/ddb/14nm/vx100/vx100_asmm.ddb", &error));
        EXPECT_TRUE(factory) << error;
        if (!factory) return nullptr;
    }
    return factory->get_device_type(factory->get_symbols()->get_symbol("vx100"));
}

class TEST_HASH_DEVICE final : public ASM2_HASH_DEVICE {
public:
    std::string family = "varlo";
    POF_ISECTORS* sectors = nullptr;
    ASM2_ICHIP* project = nullptr;
    const ASMMDB_ITYPE_DEVICE* type = nullptr;

    std::string get_family() const override { return family; }
    POF_ISECTORS* get_sectors() override { return sectors; }
    ASM2_ICHIP* get_project() override { return project; }
    const ASMMDB_ITYPE_DEVICE* get_asmmdb_device() override { return type; }
};

// ------------------------------------------------------------ the fixture

class HASHES : public ::testing::Test {
protected:
    void SetUp() override
    {
        gen_set_device_db_fullpath(samples_dir() + "/ddb");
        DMGR_UTILITY::clear_current_device();
        msg_clear_recorded();
        acf_set_manager_available(true);
        make_sectors(LAYOUT_OPTIONS{});
        chip_from("");
    }
    void TearDown() override
    {
        cfg_clear_all();
        acf_clear_values();
        asm2_set_digest_ops(nullptr);
    }

    void make_sectors(const LAYOUT_OPTIONS& options)
    {
        m_sectors = make_test_sectors(options);
        m_device.sectors = m_sectors.get();
        m_device.type = vx100_type_device();
    }

    // A host chip over an inline design of the sample device.
    void chip_from(const std::string& body)
    {
        std::string error;
        auto design = dbcm_parse_design("device: \"VX100\"\n" + body, samples_dir() + "/designs/inline.design", error);
        ASSERT_TRUE(design) << error;
        m_device.project = nullptr;
        m_chip.reset();  // the chip is the process's current bundle while it lives
        m_chip = std::make_unique<HOST_CHIP>(std::move(design));
        m_device.project = m_chip.get();
    }

    const HOST_CHIP::RECEIVED& received() const { return m_chip->get_received(); }

    const POF_ISECTIONS& sector(POF_SECTOR_TYPE type, int x0, int x1, const char* druvel = "N/A")
    {
        POF_ISECTIONS* s = m_sectors->get_sector_by_id(type, x0, x1, druvel);
        EXPECT_NE(s, nullptr);
        return *s;
    }
    static std::string bytes(const POF_ISECTION& section)
    {
        return std::string(reinterpret_cast<const char*>(section.get_data()), section.get_num_bytes());
    }
    std::string bytes(POF_SECTOR_TYPE type, int x0, int x1, POF_SECTION_KIND kind, const char* druvel = "N/A")
    {
        return bytes(*sector(type, x0, x1, druvel).get_section_by_kind(kind));
    }
    // Every section of a sector, in order.
    std::string all_bytes(POF_SECTOR_TYPE type, int x0, int x1, const char* druvel = "N/A")
    {
        return sector_bytes(sector(type, x0, x1, druvel));
    }

    // Whether a debug line with exactly this text was printed.
    static bool debug_printed(const std::string& text)
    {
        const auto lines = msg_recorded_debug();
        return std::any_of(lines.begin(), lines.end(), [&](const MSG_DEBUG_RECORD& r) { return r.text == text; });
    }

    std::unique_ptr<POF_ISECTORS> m_sectors;
    std::unique_ptr<HOST_CHIP> m_chip;
    TEST_HASH_DEVICE m_device;
};
