// SMH descriptions and SMH sector stores: images, in-use flags, tagging,
// the three counts, the sector map, the converter present and absent (and
// converting in place), a store without images, and
// descriptions that are refused.
#include "layout_fixture.h"
#include "sectionfile/pof_smh.h"

namespace {

// Two CORE sectors (CRAM 2 bytes, HIPI 1) and an HSSI location; with or
// without a coordinate converter.
sectionfile_pb::LAYOUT smh_layout(bool converter)
{
    sectionfile_pb::LAYOUT l = varlo_layout("tiny");
    l.set_kind("smh");
    auto* core = add_sector_type(l, "core");
    // HIPI is listed before CRAM on purpose useful to the order check: the store returns CRAM
    // first.
    add_section(core, "HIPI", 1);
    add_section(core, "CRAM", 2);
    add_section(add_sector_type(l, "hx"), "CRAM", 4);
    add_sector(l, "CORE", 0, 0, "core");
    add_sector(l, "CORE", 0, 1, "core");
    add_option(add_sector(l, "HSSI", 0, 0), "DX", "hx");
    if (converter)
        for (unsigned i = 0; i < 3; ++i) {
            // One entry is needed for each of the three sectors, the HSSI location included. The
            // address and bit pairs are 0 and 1, 100 and 9, 200 and 17, all different, so a
            // mixed-up index shows.
            auto* c = l.add_smh_coordinates();
            c->set_address(100 * i);
            c->set_data_bit(8 * i + 1);
        }
    return l;
}

// The caller owns the result, which is null when the bytes are refused. The 1 selects the form of
// the description.
std::unique_ptr<POF_ISMH_DESCRIPTION> description(const sectionfile_pb::LAYOUT& l, std::string* error = nullptr)
{
    return std::unique_ptr<POF_ISMH_DESCRIPTION>(
        pof_get_io_factory()->parse_smh_description(l.SerializeAsString(), 1, error));
}

// Points into the buffer of one sector in one image, so writing through it changes what the counts
// see. The sector must exist and have a CRAM section, as nothing is checked for null here.
std::uint8_t* cram(POF_ISMH_SECTORS& store, int sector, int image)
{
    return store.get_sector(sector, image)->get_section_by_kind(POF_SECTION::CRAM)->get_data();
}

}  // namespace

TEST(SmhStore, ImagesSectorsAndCounts)
{
    auto d = description(smh_layout(true));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->get_layout().get_kind(), "smh");
    std::unique_ptr<POF_ISMH_SECTORS> store(pof_get_io_factory()->create_smh_sectors(*d, 2));
    ASSERT_TRUE(store);
    d.reset();  // the store keeps what it needs
    EXPECT_EQ(store->get_n_images(), 2);
    ASSERT_EQ(store->get_sector_count(), 3);
    // The sector comes first and the image second: this call asks for a third image of two, the
    // next for a fourth sector of three.
    EXPECT_EQ(store->get_sector(0, 2), nullptr);
    EXPECT_EQ(store->get_sector(3, 0), nullptr);
    EXPECT_TRUE(store->get_sector(1, 1)->is_in_use());
    EXPECT_FALSE(store->get_sector(2, 0)->is_in_use());  // a location not enabled
    EXPECT_EQ(store->get_sector(0, 0)->get_kinds(), (std::vector<POF_SECTION_KIND>{POF_SECTION::CRAM, POF_SECTION::HIPI}));
    // Each image has its own sector objects, so bits set in one do not appear in another.
    EXPECT_NE(store->get_sector(0, 0), store->get_sector(0, 1));

    // Tagging.
    EXPECT_EQ(store->get_image_region(0), -1);
    EXPECT_TRUE(store->tag_image(1, 7));
    // With two images the valid numbers are 0 and 1, and tagging image 2 is refused.
    EXPECT_FALSE(store->tag_image(2, 7));
    EXPECT_EQ(store->get_image_region(1), 7);

    // Counts: image 0 has 2 bits, image 1 two (one shared with image 0),
    // so the design has 3; HIPI bits do not count.
    const POF_ISMH& smh = *store->get_smh();
    EXPECT_EQ(smh.get_sensitive_bits(0), 0u);
    // The design count is a union over the images, sector by sector: 0x03 | 0x01 leaves 2 bits in
    // sector 0, and 0x80 adds 1 in sector 1. Adding up the images' counts would give 4.
    cram(*store, 0, 0)[0] = 0x03;
    cram(*store, 0, 1)[0] = 0x01;
    cram(*store, 1, 1)[1] = 0x80;
    store->get_sector(1, 0)->get_section_by_kind(POF_SECTION::HIPI)->get_data()[0] = 0xFF;
    EXPECT_EQ(smh.get_sensitive_bits(0), 2u);
    EXPECT_EQ(smh.get_sensitive_bits(1), 2u);
    EXPECT_EQ(smh.get_design_sensitive_bits(), 3u);
    // Two CORE sectors of 2 bytes give 32 bits. Neither the number of images nor the 4-byte CRAM
    // of the HSSI option adds to it.
    EXPECT_EQ(smh.get_device_cram_bits(), 32u);

    sectionfile_pb::SMH_DATA data;
    ASSERT_TRUE(data.ParseFromString(smh.get_data()));
    ASSERT_EQ(data.images_size(), 2);
    EXPECT_EQ(data.images(1).region_id(), 7);
    // There is one entry for each CORE sector; the location that was not enabled contributes none.
    ASSERT_EQ(data.images(1).cram_size(), 2);
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once.
    EXPECT_EQ(data.images(1).cram(1), std::string("\x00\x80", 2));

    // The sector map.
    EXPECT_EQ(store->get_sector_number(POF_SECTOR::CORE, 0, 1, "N/A"), 1);
    // A location that is not enabled still has a number in the map, under "N/A".
    EXPECT_EQ(store->get_sector_number(POF_SECTOR::HSSI, 0, 0, "N/A"), 2);
    EXPECT_EQ(store->get_sector_number(POF_SECTOR::CORE, 1, 1, "N/A"), -1);
    EXPECT_EQ(store->get_sector_number(POF_SECTOR::CORE, 0, 1, "DX"), -1);

    // The converter.
    const POF_ISMH_COORDINATE_CONVERTER* converter = store->get_coordinate_converter();
    ASSERT_TRUE(converter);
    std::uint32_t address = 0, bit = 0;
    ASSERT_TRUE(converter->get_offsets(2, address, bit));
    EXPECT_EQ(address, 200u);
    EXPECT_EQ(bit, 17u);
    // There are three entries, so index 3 is the first one refused.
    EXPECT_FALSE(converter->get_offsets(3, address, bit));

    // Converting in place: CRAM bits of a sector the store holds gain its
    // offsets; another namespace or sector stays as it is.
    struct {
        // With 5 and 5 as input, sector 1 adds its offsets 100 and 9 to give 105 and 14, and
        // sector 0 adds 0 and 1 to give 5 and 6. The HIPI case is not converted but still reports
        // sector 1, whereas an unknown sector or druvel type reports -1.
        POF_SECTOR_TYPE kind;
        std::int32_t x, y;
        std::uint32_t nspace;
        std::string name;
        std::int32_t address, data_bit, sector;
        bool converted;
    } const cases[] = {
        {POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM, "N/A", 105, 14, 1, true},
        {POF_SECTOR::CORE, 0, 0, POF_SECTION::CRAM, "N/A", 5, 6, 0, true},
        {POF_SECTOR::CORE, 0, 1, POF_SECTION::HIPI, "N/A", 5, 5, 1, false},
        {POF_SECTOR::CORE, 1, 1, POF_SECTION::CRAM, "N/A", 5, 5, -1, false},
        {POF_SECTOR::CORE, 0, 1, POF_SECTION::CRAM, "DX", 5, 5, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + c.name);
        // The sector starts at 99, a value no case expects, and converted starts as the opposite
        // of the expected answer, so convert() must write both even when it converts nothing.
        std::int32_t address_in = 5, data_in = 5, sector = 99;
        bool converted = !c.converted;
        converter->convert(c.kind, c.x, c.y, c.nspace, address_in, data_in, c.name, sector, converted);
        EXPECT_EQ(address_in, c.address);
        EXPECT_EQ(data_in, c.data_bit);
        EXPECT_EQ(sector, c.sector);
        EXPECT_EQ(converted, c.converted);
    }
}

TEST(SmhStore, WithoutConverterAndImageBounds)
{
    auto d = description(smh_layout(false));
    ASSERT_TRUE(d);
    std::unique_ptr<POF_ISMH_SECTORS> store(pof_get_io_factory()->create_smh_sectors(*d, 1));
    ASSERT_TRUE(store);
    // A layout without coordinates gives a null converter, not one with zero offsets, so callers
    // have to test for it.
    EXPECT_EQ(store->get_coordinate_converter(), nullptr);
    // Image counts from 0 to kMaxSmhImages are the accepted range; one step outside at either end
    // gives no store.
    EXPECT_EQ(pof_get_io_factory()->create_smh_sectors(*d, -1), nullptr);
    EXPECT_EQ(pof_get_io_factory()->create_smh_sectors(*d, POF_IIO_FACTORY::kMaxSmhImages + 1), nullptr);

    // Without images: the sector map, the converter and the device's CRAM
    // bits (two CORE sectors of 2 bytes), and no sector.
    std::unique_ptr<POF_ISMH_SECTORS> bare(pof_get_io_factory()->create_smh_sectors(*description(smh_layout(true)), 0));
    // The description was a temporary and is already gone here, so the store has to hold its own
    // copy of the map and the offsets.
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->get_n_images(), 0);
    // The sector count comes from the layout and stays 3, although get_sector() has nothing to
    // return without an image.
    EXPECT_EQ(bare->get_sector_count(), 3);
    EXPECT_EQ(bare->get_sector(0, 0), nullptr);
    EXPECT_EQ(bare->get_sector_number(POF_SECTOR::CORE, 0, 1, "N/A"), 1);
    EXPECT_NE(bare->get_coordinate_converter(), nullptr);
    EXPECT_EQ(bare->get_smh()->get_device_cram_bits(), 32u);
    EXPECT_EQ(bare->get_smh()->get_design_sensitive_bits(), 0u);
    EXPECT_FALSE(bare->tag_image(0, 1));
}

TEST(SmhStore, MalformedDescriptionsAreRefused)
{
    // Applies one edit to a valid description and returns its bytes. The parameter is auto so that
    // each case can pass its own lambda.
    auto with = [](auto edit) {
        sectionfile_pb::LAYOUT l = smh_layout(true);
        edit(l);
        return l.SerializeAsString();
    };
    // The short converter case removes one of three entries, leaving 2 for 3 sectors. In the last
    // case, section 0 of core is the HIPI entry, and the error shows that SMH descriptions go
    // through the same section checks as plain layouts.
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"not a layout", "\x01\x02garbage", "the bytes are not a layout"},
        {"a SOF layout", with([](auto& l) { l.set_kind("sof"); }),
         "the layout is of kind \"sof\", not an SMH description"},
        {"short converter", with([](auto& l) { l.mutable_smh_coordinates()->RemoveLast(); }),
         "the coordinate converter has 2 entries for 3 sectors"},
        {"unknown section kind", with([](auto& l) { l.mutable_sector_types(0)->mutable_sections(0)->set_kind("X"); }),
         "sector type \"core\": unknown section kind \"X\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(pof_get_io_factory()->parse_smh_description(c.bytes, 1, &error), nullptr) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
    }
    std::string error;
    // The bytes are valid here, so the refusal is due to the form number alone.
    EXPECT_EQ(pof_get_io_factory()->parse_smh_description(smh_layout(true).SerializeAsString(), 2, &error), nullptr);
    EXPECT_EQ(error, "unknown SMH description form 2");
}
