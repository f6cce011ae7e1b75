// The sensitivity data of the ASD region sets over builder-made devices
// with SMH descriptions in a device database of the test's own: the
// description's place per family, the images per non-root region, the
// region-id limit, the sensitivity report, the written SMH file and its
// SEU sensitivity ID, the Brenic header form, and the mends (a failed write
// reports no data size and answers no ID; masks are copied only when their
// byte count matches the section's; a device without CRAM bits reports 0%).
#include "bitforge/asm2_version.h"
#include "imagestore/imagestore_legacy.pb.h"
#include "imagestore/pgmio_pof2.h"
#include "regions/asd_fixture.h"
#include "sectionfile/pof_smh.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace asd_test;
using regions_test::DEVICE_WORLD;

constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

ASMMDB_TYPE_DPOS cram(std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, flat); }

// A region set of a family over a builder device, with the device
// database in the case's directory.
class AsdSmh : public ::testing::Test {
protected:
    struct SET {
        SET(ASMMDB_ITYPE_FACTORY& factory, const std::string& device, const std::vector<std::string>& names)
            : world(factory, device.c_str(), static_cast<int>(names.size())), design(device, names)
        {
            regions.reset(asm2_asd_regions_new(*world.device, world.masks, *design.partitions));
        }
        DEVICE_WORLD world;
        ASD_DESIGN design;
        std::unique_ptr<ASM2_IASD_REGIONS> regions;
    };

    void SetUp() override
    {
        m_previous_ddb = gen_get_device_db_fullpath();
        m_ddb = test_dir::path("ddb");
        gen_set_device_db_fullpath(m_ddb);
        msg_clear_recorded();
    }
    void TearDown() override { gen_set_device_db_fullpath(m_previous_ddb); }

    std::string m_ddb;
    std::string m_previous_ddb;
};

// A summary of the sensitivity infos as posted: "id:text" per message and
// sub-message.
std::vector<std::string> sensitivity_infos()
{
    std::vector<std::string> out;
    for (const MSG_RECORD& m : msg_recorded_messages()) {
        if (m.id < 19766 || m.id > 19769) continue;
        out.push_back(std::to_string(m.id) + ":" + m.text);
        for (const MSG_RECORD& s : m.subs) out.push_back("  " + std::to_string(s.id) + ":" + s.text);
    }
    return out;
}

// An SMH object of fixed counts.
class FIXED_SMH final : public POF_ISMH {
public:
    std::string get_data() const override { return {}; }
    std::uint64_t get_sensitive_bits(std::int32_t image) const override { return images.at(static_cast<std::size_t>(image)); }
    std::uint64_t get_design_sensitive_bits() const override { return design; }
    std::uint64_t get_device_cram_bits() const override { return device; }
    std::vector<std::uint64_t> images;
    std::uint64_t design = 0;
    std::uint64_t device = 0;
};

}  // namespace

TEST_F(AsdSmh, DescriptionPlacePerFamily)
{
    EXPECT_EQ(asm2_asd_smh_meta_path("vx100", "varlo"), m_ddb + "/14nm/vx100/smh_meta.pb");
    EXPECT_EQ(asm2_asd_smh_meta_path("tk6", "teskar"), m_ddb + "/10nm/tk6/smh_meta.pb");
    EXPECT_INTERNAL_ERROR(asm2_asd_smh_meta_path("px", "pellix"), "Invalid family pellix");
    std::string reason;
    EXPECT_EQ(asm2_asd_read_smh_description(m_ddb + "/none.pb", reason), nullptr);
    EXPECT_EQ(reason, m_ddb + "/none.pb: cannot be opened");

    // An unknown family stops before anything is read or written.
    auto db = make_db("pellix");
    SET set(*db, "one", {"root", "1"});
    auto type = type_device("pellix", "one");
    DEVICE device(type.get());
    EXPECT_INTERNAL_ERROR(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), "Invalid family pellix");
    EXPECT_EQ(debug_text(), "");
    EXPECT_TRUE(msg_recorded_messages().empty());
}

TEST_F(AsdSmh, MissingOrRefusedDescription)
{
    auto db = make_db("varlo");
    SET set(*db, "one", {"root", "1"});
    auto type = type_device("varlo", "one");
    DEVICE device(type.get());
    EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), kNoId);
    EXPECT_EQ(debug_text(), "Missing SMH description file for one Fenwyx device\n");
    EXPECT_TRUE(msg_recorded_messages().empty());
    EXPECT_FALSE(std::filesystem::exists(test_dir::path("top.smh")));

    // A link to a device is no description file either.
    std::filesystem::create_directories(m_ddb + "/14nm/one");
    std::filesystem::create_symlink("/dev/zero", m_ddb + "/14nm/one/smh_meta.pb");
    msg_clear_recorded();
    EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), kNoId);
    EXPECT_EQ(debug_text(), "Missing SMH description file for one Fenwyx device\n");
    EXPECT_TRUE(msg_recorded_messages().empty());
}

// A description that cannot be parsed, or that does not hold the device's
// core sectors as they are (a message dropped from the file), is refused
// before anything is written: the reason naming the file on the debug
// channel, 23732 with the file's path, no ID and no SMH file.
TEST_F(AsdSmh, DamagedDescriptionsAreRefusedByName)
{
    auto db = make_db("varlo");
    SET set(*db, "wide", {"root", "1"});
    set.world.own(1, 1, 0, cram(9));
    auto type = type_device("varlo", "wide");
    DEVICE device(type.get());
    const std::string path = m_ddb + "/14nm/wide/smh_meta.pb";
    sectionfile_pb::LAYOUT typeless = smh_layout("varlo", "wide", {{0, 0}, {1, 0}});
    typeless.mutable_sectors(1)->clear_sector_type();
    sectionfile_pb::LAYOUT extra = smh_layout("varlo", "wide", {{0, 0}, {1, 0}});
    add_section(extra.mutable_sector_types(0), "HIPI", 4);
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty", "", path + ": the bytes are not a layout"},
        {"not a description", "not a description", path + ": the bytes are not a layout"},
        {"a core sector dropped", smh_layout("varlo", "wide", {{0, 0}}).SerializeAsString(),
         path + ": no CRAM of sector CORE(1,0) of the device"},
        {"a sector's type dropped", typeless.SerializeAsString(), path + ": no CRAM of sector CORE(1,0) of the device"},
        {"a CRAM section of another size", smh_layout("varlo", "wide", {{0, 0}, {1, 0}}, 8).SerializeAsString(),
         path + ": sector CORE(0,0) holds 8 CRAM bytes, the device 4"},
        {"a section besides CRAM", extra.SerializeAsString(),
         path + ": sector CORE(0,0) holds a section hipi; SMH data hold CRAM only"},
        {"a sector outside the device", smh_layout("varlo", "wide", {{0, 0}, {1, 0}, {2, 0}}).SerializeAsString(),
         path + ": sector CORE(2,0) is not a core sector of the device"},
    };
    std::filesystem::create_directories(m_ddb + "/14nm/wide");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        msg_clear_recorded();
        EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), kNoId);
        EXPECT_EQ(debug_text(), c.reason + "\n");
        const std::vector<MSG_RECORD> refused = messages_named("EASM2_ASM2_FAILED_TO_READ_FILE");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].text.find("\"" + path + "\""), std::string::npos) << refused[0].text;
        EXPECT_EQ(msg_recorded_messages().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(test_dir::path("top.smh")));
    }

    // The whole description is taken.
    write_description(m_ddb, "14nm", "wide", smh_layout("varlo", "wide", {{0, 0}, {1, 0}}));
    msg_clear_recorded();
    EXPECT_NE(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), kNoId);
    EXPECT_TRUE(std::filesystem::exists(test_dir::path("top.smh")));
}

// Ids 0, 3 and 5: two images (region 3 image 0, region 5 image 1), the
// total info with a sub-message per region, the data size and the ID of
// the device's SOF sectors.
TEST_F(AsdSmh, ImagesPerNonRootRegion)
{
    auto db = make_db("teskar");
    SET set(*db, "wide", {"root", "3", "5"});
    write_description(m_ddb, "10nm", "wide", smh_layout("teskar", "wide", {{0, 0}, {1, 0}}));
    set.world.own(0, 0, 0, cram(0));
    set.world.own(1, 0, 0, cram(1));
    set.world.own(1, 1, 0, cram(31));
    set.world.own(2, 1, 0, cram(8));

    // The device's SOF sectors: one CRAM section with a byte set.
    sectionfile_pb::LAYOUT sof = smh_layout("teskar", "wide", {{0, 0}});
    sof.set_kind("sof");
    std::unique_ptr<POF_ILAYOUT> layout = parse_layout(sof);
    ASSERT_TRUE(layout);
    std::unique_ptr<POF_ISECTORS> sectors = fresh_sectors(*layout);
    sectors->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[2] = 0x5A;
    auto type = type_device("teskar", "wide");
    DEVICE device(type.get());
    device.sectors = sectors.get();

    const std::uint32_t id = set.regions->generate_smh(device, FIO_PATH(test_dir::path("top")));
    EXPECT_EQ(id, pof_sensitivity_record(*sectors)->id);

    sectionfile_pb::SMH_DATA data;
    ASSERT_TRUE(data.ParseFromString(read_bytes(test_dir::path("top.smh"))));
    ASSERT_EQ(data.images_size(), 2);
    EXPECT_EQ(data.images(0).region_id(), 3);
    EXPECT_EQ(data.images(1).region_id(), 5);
    ASSERT_EQ(data.images(0).cram_size(), 2);
    EXPECT_EQ(data.images(0).cram(0), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(data.images(0).cram(1), std::string("\x00\x00\x00\x80", 4));
    EXPECT_EQ(data.images(1).cram(0), std::string(4, '\0'));
    EXPECT_EQ(data.images(1).cram(1), std::string("\x00\x01\x00\x00", 4));

    const std::string size = std::to_string(read_bytes(test_dir::path("top.smh")).size());
    EXPECT_EQ(sensitivity_infos(),
              (std::vector<std::string>{
                  "19768:5% device bits are design critical bits, with some bits shared across the 2 Advanced SEU "
                  "Detection (ASD) regions.",
                  "  19769:3% device bits are critical for ASD region 3",
                  "  19769:2% device bits are critical for ASD region 5",
                  "19766:Advanced SEU Detection data size is " + size + " bytes"}));
    EXPECT_EQ(debug_text(), "The design has 3 sensitive bits out of 64 device CRAM bits, with some bits shared "
                            "across the 2 ASD regions:\n"
                            "   2 bits are sensitive for ASD region 3\n"
                            "   1 bits are sensitive for ASD region 5\n");

    // Without a sensitivity record (no SOF sectors) the ID is 0.
    device.sectors = nullptr;
    EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), 0u);
}

TEST_F(AsdSmh, SingleImageAndRegionIdLimit)
{
    auto db = make_db("varlo");
    write_description(m_ddb, "14nm", "one", smh_layout("varlo", "one", {{0, 0}}));
    auto type = type_device("varlo", "one");
    DEVICE device(type.get());
    {
        SET set(*db, "one", {"root", "4"});
        set.world.own(1, 0, 0, cram(5));
        EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))), 0u);
        EXPECT_EQ(sensitivity_infos(), (std::vector<std::string>{"19767:Device has 3% critical bits",
                                                                 "19766:Advanced SEU Detection data size is " +
                                                                     std::to_string(read_bytes(test_dir::path("top.smh")).size()) +
                                                                     " bytes"}));
        EXPECT_EQ(debug_text(), "The design has 1 sensitive bits out of 32 device CRAM bits\n");
    }
    msg_clear_recorded();
    SET set(*db, "one", {"1", "33"});
    EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(test_dir::path("big"))), kNoId);
    const std::vector<MSG_RECORD> errors = messages_named("EASM2_ASM2_UNSUPPORTED_ASD_REGION_ID");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text.rfind("Found ASD region ID 33 in the design. Maximum supported ASD region ID for "
                                   "selected device is 32. ",
                                   0),
              0u)
        << errors[0].text;
    EXPECT_EQ(errors[0].report, "");
    EXPECT_FALSE(std::filesystem::exists(test_dir::path("big.smh")));
}

// The percentages: 7 of 1,000,000 rounds to 0 and is raised to 1; no
// sensitive bits report 0; a device without CRAM bits reports 0 for every
// count.
TEST_F(AsdSmh, SensitivityPercentages)
{
    auto db = make_db("varlo");
    SET set(*db, "one", {"root", "2", "6"});
    auto& regions = dynamic_cast<ASM2_ASD_REGIONS2&>(*set.regions);
    struct CASE {
        std::uint64_t design, device;
        std::vector<std::uint64_t> images;
        std::vector<std::string> infos;
    } cases[] = {
        {7, 1000000, {7}, {"19767:Device has 1% critical bits"}},
        {0, 1000000, {0}, {"19767:Device has 0% critical bits"}},
        {7, 1000000, {7, 0},
         {"19768:1% device bits are design critical bits, with some bits shared across the 2 Advanced SEU "
          "Detection (ASD) regions.",
          "  19769:1% device bits are critical for ASD region 2", "  19769:1% device bits are critical for ASD region 6"}},
        {5, 0, {5}, {"19767:Device has 0% critical bits"}},
    };
    for (const CASE& c : cases) {
        msg_clear_recorded();
        FIXED_SMH smh;
        smh.design = c.design;
        smh.device = c.device;
        smh.images = c.images;
        regions.report_sensitivity(smh, static_cast<int>(c.images.size()));
        EXPECT_EQ(sensitivity_infos(), c.infos) << c.design << " of " << c.device;
    }
}

// Sectors not in use or not CORE get nothing; a section other than CRAM
// stops; a region sector without a CRAM mask leaves its section as made;
// a mask of another byte count stops before anything is read past it.
TEST_F(AsdSmh, FillingTheImages)
{
    auto db = make_db("varlo");
    SET set(*db, "wide", {"root", "1"});
    set.world.own(1, 0, 0, cram(0));
    set.world.own(1, 1, 0, cram(9));
    auto& regions = dynamic_cast<ASM2_ASD_REGIONS2&>(*set.regions);

    sectionfile_pb::LAYOUT l = smh_layout("varlo", "wide", {{0, 0}});
    add_section(add_sector_type(l, "io"), "CRAM", 4);
    add_sector(l, "IO", 1, 0, "io");
    add_sector(l, "CORE", 1, 0);  // a sector with no sections: not in use
    std::unique_ptr<POF_ISMH_DESCRIPTION> d(pof_get_io_factory()->parse_smh_description(l.SerializeAsString(), 1));
    ASSERT_TRUE(d);
    std::unique_ptr<POF_ISMH_SECTORS> store(pof_get_io_factory()->create_smh_sectors(*d, 1));
    regions.fill_smh_images(*store);
    auto bytes = [&](int sector) {
        const POF_ISECTION* section = store->get_sector(sector, 0)->get_section_by_kind(POF_SECTION::CRAM);
        return std::string(reinterpret_cast<const char*>(section->get_data()), 4);
    };
    EXPECT_EQ(bytes(0), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(bytes(1), std::string(4, '\0'));  // IO
    EXPECT_EQ(store->get_image_region(0), 1);

    // A region sector without a CRAM mask.
    SET bare(*db, "wide", {"root", "1"});
    bare.world.masks.sector(0, 0).masks.clear();
    std::unique_ptr<ASM2_IASD_REGIONS> maskless(asm2_asd_regions_new(*bare.world.device, bare.world.masks,
                                                                     *bare.design.partitions));
    std::unique_ptr<POF_ISMH_SECTORS> untouched(pof_get_io_factory()->create_smh_sectors(*d, 1));
    untouched->get_sector(0, 0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[3] = 0x77;
    dynamic_cast<ASM2_ASD_REGIONS2&>(*maskless).fill_smh_images(*untouched);
    EXPECT_EQ(untouched->get_sector(0, 0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[3], 0x77);

    // Another section kind; a section of another size.
    sectionfile_pb::LAYOUT hipi = smh_layout("varlo", "wide", {{0, 0}});
    hipi.mutable_sector_types(0)->mutable_sections(0)->set_kind("HIPI");
    std::unique_ptr<POF_ISMH_DESCRIPTION> dh(
        pof_get_io_factory()->parse_smh_description(hipi.SerializeAsString(), 1));
    std::unique_ptr<POF_ISMH_SECTORS> hs(pof_get_io_factory()->create_smh_sectors(*dh, 1));
    EXPECT_INTERNAL_ERROR(regions.fill_smh_images(*hs), "Unknown SMH section = hipi");

    std::unique_ptr<POF_ISMH_DESCRIPTION> dl(pof_get_io_factory()->parse_smh_description(
        smh_layout("varlo", "wide", {{1, 0}}, 8).SerializeAsString(), 1));
    std::unique_ptr<POF_ISMH_SECTORS> ls(pof_get_io_factory()->create_smh_sectors(*dl, 1));
    EXPECT_INTERNAL_ERROR(regions.fill_smh_images(*ls),
                          "Size mismatch in CRAM of CORE sector (1, 0): section 8 bytes, data 4 bytes");

    // A description sector outside the device's core grid.
    std::unique_ptr<POF_ISMH_DESCRIPTION> dx(pof_get_io_factory()->parse_smh_description(
        smh_layout("varlo", "wide", {{2, 0}}).SerializeAsString(), 1));
    std::unique_ptr<POF_ISMH_SECTORS> xs(pof_get_io_factory()->create_smh_sectors(*dx, 1));
    EXPECT_INTERNAL_ERROR(regions.fill_smh_images(*xs), "Unsupported SMH sector CORE(2,0)");

    // More images asked of a store than it has.
    std::unique_ptr<POF_ISMH_SECTORS> one(pof_get_io_factory()->create_smh_sectors(*d, 1));
    SET two(*db, "wide", {"1", "2"});
    EXPECT_INTERNAL_ERROR(dynamic_cast<ASM2_ASD_REGIONS2&>(*two.regions).fill_smh_images(*one),
                          "image < smh_sectors->get_n_images()");
}

// A write that fails: the file's path in 23734, no data size, no ID.
TEST_F(AsdSmh, FailedWriteReportsNoId)
{
    auto db = make_db("varlo");
    write_description(m_ddb, "14nm", "one", smh_layout("varlo", "one", {{0, 0}}));
    SET set(*db, "one", {"root", "1"});
    auto type = type_device("varlo", "one");
    DEVICE device(type.get());
    const std::string base = test_dir::path("no/such/folder/top");
    EXPECT_EQ(set.regions->generate_smh(device, FIO_PATH(base)), kNoId);
    const std::vector<MSG_RECORD> failed = messages_named("EASM2_ASM2_FAILED_TO_WRITE_FILE");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].text.find("\"" + base + ".smh\""), std::string::npos) << failed[0].text;
    EXPECT_TRUE(messages_named("IASM2_ASM2_ASD_DATA_SIZE").empty());
    EXPECT_EQ(messages_named("IASM2_ASM2_ASD_SENSITIVITY_PERCENT").size(), 1u);  // the report comes before the write

    // The Brenic form the same.
    auto bdb = make_db("brenic");
    SET brenic(*bdb, "one", {"root", "1"});
    auto btype = type_device("brenic", "one");
    DEVICE bdevice(btype.get());
    std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
    std::unique_ptr<PGMIO_IPOF2_DATA> image(pof2->create_data());
    bdevice.pof2 = image.get();
    msg_clear_recorded();
    EXPECT_EQ(brenic.regions->generate_smh(bdevice, FIO_PATH(base)), kNoId);
    EXPECT_EQ(messages_named("EASM2_ASM2_FAILED_TO_WRITE_FILE").size(), 1u);
}

// Brenic: the header in order, every region (id 0 too) with the CRAM mask
// of its single sector, the writer's ID, no infos; a mask of another size
// than the core CRAM and an empty part name stop.
TEST_F(AsdSmh, BrenicHeaderForm)
{
    auto db = make_db("brenic");
    SET set(*db, "one", {"root", "40"});
    set.world.own(0, 0, 0, cram(2));
    set.world.own(1, 0, 0, cram(31));
    auto type = type_device("brenic", "one");
    DEVICE device(type.get());
    std::unique_ptr<PGMIO_IPOF2> pof2(pgmio_pof2_get_factory()->create());
    std::unique_ptr<PGMIO_IPOF2_DATA> image(pof2->create_data());
    device.pof2 = image.get();
    GEN_PROFILE_BINS::clear();
    const std::uint32_t id = set.regions->generate_smh(device, FIO_PATH(test_dir::path("top")));
    EXPECT_NE(id, kNoId);

    imagestore_pb::SMH_FILE file;
    ASSERT_TRUE(file.ParseFromString(read_bytes(test_dir::path("top.smh"))));
    EXPECT_EQ(file.product(), asm2_get_iversion()->product_version_text());
    EXPECT_EQ(file.part(), "P1");
    EXPECT_EQ(file.icd_device(), "p1_icd");
    EXPECT_EQ(file.icd_version(), "v2");
    EXPECT_EQ(file.design(), "Untitled");
    ASSERT_EQ(file.region_size(), 2);
    EXPECT_EQ(file.region(0).region_id(), 0);
    EXPECT_EQ(file.region(0).data_bits(), 4u);
    EXPECT_EQ(file.region(0).addresses(), 8u);
    EXPECT_EQ(file.region(0).bytes(), std::string("\x04\x00\x00\x00", 4));
    EXPECT_EQ(file.region(1).region_id(), 40);  // no id limit
    EXPECT_EQ(file.region(1).bytes(), std::string("\x00\x00\x00\x80", 4));
    EXPECT_TRUE(sensitivity_infos().empty());
    bool bin = false;
    for (const GEN_PROFILE_RECORD& r : GEN_PROFILE_BINS::records())
        bin = bin || (r.name == "generate_smh" && r.tag == "ASM2" && r.closed && r.level_mask == 2147483391u);
    EXPECT_TRUE(bin);

    // A core CRAM of another size than the region masks'.
    type->nspaces[IASMMDB::CRAM] = ASMMDB_TYPE_NSPACE::make_2d(IASMMDB::CRAM, 8, 8);
    EXPECT_INTERNAL_ERROR(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))),
                          "Size mismatch in CRAM of CORE sector (0, 0): section 8 bytes, data 4 bytes");
    type->part.clear();
    EXPECT_INTERNAL_ERROR(set.regions->generate_smh(device, FIO_PATH(test_dir::path("top"))),
                          "Empty Part Name, cannot generate MSF");
}
