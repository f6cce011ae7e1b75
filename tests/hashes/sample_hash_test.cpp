// The hashes of "post_assemble" through the assembly instance: on the SOF of
// the sample device VX100 (its SOF-layout device), and for the Wyvor family,
// which has no SOF layout, on a device double.
#include "bitforge/assembly_fixture.h"
#include "bitforge/stub_device.h"
#include "hashes/hash_fixture.h"

#include <gtest/gtest.h>


namespace {

class SampleHashes : public SampleAssembly {
protected:
    std::string section(POF_SECTOR_TYPE type, int x0, int x1, POF_SECTION_KIND kind)
    {
        POF_ISECTIONS* sector = m_device->get_sectors()->get_sector_by_id(type, x0, x1, "N/A");
        EXPECT_NE(sector, nullptr);
        const POF_ISECTION* s = sector ? sector->get_section_by_kind(kind) : nullptr;
        EXPECT_NE(s, nullptr);
        return s ? std::string(reinterpret_cast<const char*>(s->get_data()), s->get_num_bytes()) : std::string();
    }
    std::string whole(POF_SECTOR_TYPE type, int x0, int x1)
    {
        return sector_bytes(*m_device->get_sectors()->get_sector_by_id(type, x0, x1, "N/A"));
    }
};

// A device of the Wyvor family over a sector set of the test layout: what
// the hash step and the rest of "post_assemble" ask of a device.
class WYVOR_DEVICE final : public STUB_DEVICE {
public:
    WYVOR_DEVICE(ASM2_ITYPE_DEVICE& type, POF_ISECTORS& sectors, ASM2_ICHIP& project)
        : m_type(type), m_sectors(sectors), m_project(project)
    {
    }
    ASM2_ITYPE_DEVICE* get_type_device() const override { return &m_type; }
    ASM2_ICHIP* get_project() const override { return &m_project; }
    POF_ISECTORS* get_sectors() override { return &m_sectors; }
    void add_vsections(const POF_IVSECTIONS&) override {}
    void clear_vsections() override {}

private:
    ASM2_ITYPE_DEVICE& m_type;
    POF_ISECTORS& m_sectors;
    ASM2_ICHIP& m_project;
};

}  // namespace

// IO (0,1) whole for the hard processor; CRAM asked for by the project.
TEST_F(SampleHashes, PostAssemblyStoresTheFourHashesOfTheSampleSof)
{
    parse_chip("device: \"VX100\"\nhpsio { sector { x0: 0 x1: 1 units: -1 } }\n");
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    fill_sections(*m_device->get_sectors());
    m_instance->post_assemble(*m_chip, *m_device);

    const HOST_CHIP::RECEIVED& r = m_chip->get_received();
    EXPECT_EQ(r.cvp_hash, expected_sha256(section(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::BEADBUS) +
                                              section(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::AVMM2),
                                          false));
    EXPECT_EQ(r.io_hash, expected_sha256(whole(POF_SECTOR::IO, 0, 0) + whole(POF_SECTOR::PIO, 0, 0), true));
    // nocjq8_hps_fn and nocssmpll of HNOC (1,0): AVMM2 words 0-3 and 4-7.
    EXPECT_EQ(r.hpio_hash,
              expected_sha256(section(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AVMM2).substr(0, 32) +
                                  whole(POF_SECTOR::IO, 0, 1),
                              true));
    std::string cram;
    for (auto [x0, x1] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}})
        cram += section(POF_SECTOR::CORE, x0, x1, POF_SECTION::CRAM);
    EXPECT_EQ(r.cram_hash, expected_sha256(cram, false));
}

// The sample design's HPS IO list names the hard-NoC sector (1, 0) and IO
// (0, 1): its two entries add nocjq8_io96b3_fn (AXI4LITE words 0-3) to the
// blocks of the HPIO hash.
TEST_F(SampleHashes, TheSampleDesignGetsItsFourHashes)
{
    load_chip();
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    fill_sections(*m_device->get_sectors());
    m_instance->post_assemble(*m_chip, *m_device);

    const HOST_CHIP::RECEIVED& r = m_chip->get_received();
    EXPECT_EQ(r.io_hash, expected_sha256(whole(POF_SECTOR::IO, 0, 0) + whole(POF_SECTOR::PIO, 0, 0), true));
    EXPECT_EQ(r.hpio_hash,
              expected_sha256(section(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AVMM2).substr(0, 32) +
                                  section(POF_SECTOR::HNOC, 1, 0, POF_SECTION::AXI4LITE).substr(0, 16) +
                                  whole(POF_SECTOR::IO, 0, 1),
                              true));
    EXPECT_TRUE(r.cvp_hash);
    EXPECT_TRUE(r.cram_hash);
}

// The instance's own entry points give the same texts as the step.
TEST_F(SampleHashes, InstanceMembersHashTheSameDevice)
{
    parse_chip("device: \"VX100\"\n");
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    fill_sections(*m_device->get_sectors());
    m_instance->do_cvp_hash(*m_device, *m_chip);
    EXPECT_EQ(m_instance->do_cram_hash(*m_device), m_chip->get_received().cram_hash);
    std::string text;
    const std::string bytes = section(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::BEADBUS) +
                              section(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::AVMM2);
    ASSERT_TRUE(ASM2_INSTANCE::calculate_sha256_incremental_hash(
        {{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}}, text));
    EXPECT_EQ(m_chip->get_received().cvp_hash, text);
}

// Wyvor: CVP, IO and CRAM, no HPIO hash (the list names IO (0,2), which
// would go to it).
TEST_F(SampleHashes, WyvorGetsCvpIoAndCramHashesButNoHpioHash)
{
    ASMMDB_ITYPE_FACTORY* factory = m_registry->get_type_factory("wy10");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<ASM2_TYPE_DEVICE> type(asm2_type_device_new(true, "wy10f16a"));
    ASSERT_EQ(type->get_family(), "wyvor");
    std::unique_ptr<ASM2_INSTANCE> instance(static_cast<ASM2_INSTANCE*>(bitforge_create_iinstance(*factory)));
    std::unique_ptr<POF_ISECTORS> sectors = make_test_sectors({.pctrl_0_0 = true});
    parse_chip("device: \"WY10\"\nhpsio { sector { x0: 0 x1: 2 units: -1 } }\n");
    acf_set_value(ASM2_CRAM_HASH_ASSIGNMENT, "ON");
    WYVOR_DEVICE device(*type, *sectors, *m_chip);

    instance->post_assemble(*m_chip, device);

    const auto bytes = [&](POF_SECTOR_TYPE t, int x0, int x1, POF_SECTION_KIND k) {
        const POF_ISECTION& s = *sectors->get_sector_by_id(t, x0, x1, "N/A")->get_section_by_kind(k);
        return std::string(reinterpret_cast<const char*>(s.get_data()), s.get_num_bytes());
    };
    const auto all = [&](POF_SECTOR_TYPE t, int x0, int x1) {
        return sector_bytes(*sectors->get_sector_by_id(t, x0, x1, "N/A"));
    };
    const HOST_CHIP::RECEIVED& r = m_chip->get_received();
    EXPECT_EQ(r.cvp_hash, expected_sha256(bytes(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::BEADBUS) +
                                              bytes(POF_SECTOR::PCTRL, 0, 0, POF_SECTION::AVMM2),
                                          false));
    EXPECT_EQ(r.io_hash, expected_sha256(all(POF_SECTOR::IO, 0, 1) + all(POF_SECTOR::PIO, 2, 0), true));
    EXPECT_FALSE(r.hpio_hash);
    EXPECT_EQ(r.cram_hash, expected_sha256(bytes(POF_SECTOR::CORE, 0, 0, POF_SECTION::CRAM) +
                                               bytes(POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM),
                                           false));
}
