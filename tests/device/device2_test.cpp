/*
 * Checks the SOF-layout device from creation to file, mainly on the small "tiny" database that the
 * fixture writes afresh for each fixture test. The usual path is create, place the druvel tiles,
 * ask for the bit-model device, set bits, write, and load into a second device. Creation reads the
 * layout file, so a test changes that file before it makes its device. The bit model writes
 * straight into the sections of the SOF image, which lets the tests compare single bytes. Knobs,
 * the chosen part and recorded messages are process-wide, and the fixture's setup resets them.
 */
#include "device_fixture.h"

#include "bitforge/asm2_version.h"
#include "support/tolvane_fstream.h"

#include <algorithm>
#include <iterator>

namespace {

// True for an empty vector too, so a caller that cares about the length has to check the size
// separately, as CreationPopulatesTheSectorSet does for CRAM.
bool all_of_bytes(const std::vector<std::uint8_t>& bytes, std::uint8_t b)
{
    return std::all_of(bytes.begin(), bytes.end(), [b](std::uint8_t x) { return x == b; });
}

// A file that cannot be opened gives an empty string and no error. Binary mode keeps the bytes as
// they are on disk, which the gzip check and the cut file depend on.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sector index of an identity in the device's sector set.
int index_of(POF_ISECTORS& set, POF_SECTOR_TYPE type, int x0, int x1)
{
    // The druvel type is not compared, so where several sectors share a kind and place the first
    // one wins. An identity that is not in the set gives -1, which is not a valid index for
    // get_sector.
    for (int i = 0; i < set.get_sector_count(); ++i) {
        const auto& id = set.get_sector(i)->get_id();
        if (id.get_sector_type() == type && id.get_x0() == x0 && id.get_x1() == x1) return i;
    }
    return -1;
}

}  // namespace

// Needs no files: the path is put together from the database root, a folder chosen by family, and
// the device name. The root set here is process-wide, and DEVICE_FIXTURE sets its own root before
// each of its tests.
TEST(SofLayoutDevice, LayoutPathPerFamily)
{
    gen_set_device_db_fullpath("/db");
    TEST_TYPE_DEVICE td;
    td.device = "vx100";
    const struct {
        const char* family;
        const char* path;
    } ok[] = {{"varlo", "/db/14nm/vx100/sof_meta.pb"},
              {"teskar", "/db/10nm/vx100/sof_meta.pb"},
              {"pellix", "/db/corvex16nm/vx100/sof_meta.pb"}};
    for (const auto& c : ok) {
        td.family = c.family;
        EXPECT_EQ(asm2_device2_sof_layout_path(td), c.path);
    }
    // "Varlo" is in the list of refused names because the match is case-sensitive: the type device
    // must say "varlo", although the part catalogue of the fixture spells the family "Varlo".
    for (const char* family : {"brenic", "wyvor", "ghelt", "Varlo"}) {
        td.family = family;
        EXPECT_INTERNAL_ERROR(asm2_device2_sof_layout_path(td), std::string("Invalid family ") + family);
    }
}

TEST_F(DEVICE_FIXTURE, LayoutThatCannotBeReadStopsCreation)
{
    std::filesystem::remove(layout_path());
    EXPECT_INTERNAL_ERROR(make_device(), "Failed to open file: " + layout_path());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before make_device reads it.
    std::ofstream(layout_path(), std::ios::binary) << "garbage";
    EXPECT_INTERNAL_ERROR(make_device(), "Invalid SOF layout " + layout_path() + ": the bytes are not a layout");
    // Leaves a file of zero bytes. Protobuf can take zero bytes as a message with no fields set,
    // so this case needs a refusal of its own beside the garbage one.
    std::ofstream(layout_path(), std::ios::binary | std::ios::trunc).close();
    EXPECT_INTERNAL_ERROR(make_device(), "Invalid SOF layout " + layout_path() + ": the bytes are not a layout");
}

// A layout that parses but does not hold what the assembler database
// places (a message dropped from the file) stops before any bit is
// assembled, naming the layout file: a core sector missing or without
// sections, a sector holding sections without the one of a namespace, a
// druvel tile that cannot be placed. A sector of another kind that the
// layout gives no sections is left without storage, as the GPIO sector
// is here. A layout file that is a device is refused unread.
TEST_F(DEVICE_FIXTURE, DamagedLayoutsAreRefusedByName)
{
    const std::string path = layout_path();
    // The index follows the order in which tiny_layout adds its sectors: 0 is CORE_0_0, 1 is
    // HSSI_0_0, 2 is HSSI_1_0, 3 is IO_0_0 and 4 is the GPIO sector. Each call starts from a new
    // layout, so the cases do not add up.
    auto without_sector = [](int index) {
        sectionfile_pb::LAYOUT l = tiny_layout();
        l.mutable_sectors()->DeleteSubrange(index, 1);
        return l;
    };
    // Works on sector type 0, "core", whose sections stand in the order OPTIONS, CRAM, ERAM. There
    // is no case for index 2, because the assembler database has no ERAM namespace that would miss
    // it.
    auto without_core_section = [](int index) {
        sectionfile_pb::LAYOUT l = tiny_layout();
        l.mutable_sector_types(0)->mutable_sections()->DeleteSubrange(index, 1);
        return l;
    };
    // The sector stays in the list but no longer points to a sector type, so it has no sections.
    // It must end in the same error as a core sector that is gone altogether.
    sectionfile_pb::LAYOUT typeless_core = tiny_layout();
    typeless_core.mutable_sectors(0)->clear_sector_type();
    sectionfile_pb::LAYOUT no_option = tiny_layout();
    no_option.mutable_sectors(1)->clear_druvel_options();
    const struct {
        const char* what;
        sectionfile_pb::LAYOUT layout;
        std::string error;
    } cases[] = {
        {"core sector dropped", without_sector(0),
         "SOF layout " + path + " gives the core sector CORE_0_0 of the assembler database no sections"},
        {"core sector's type dropped", typeless_core,
         "SOF layout " + path + " gives the core sector CORE_0_0 of the assembler database no sections"},
        {"core OPTIONS section dropped", without_core_section(0),
         "SOF layout " + path + " gives sector CORE_0_0 no section for its namespace Option"},
        {"core CRAM section dropped", without_core_section(1),
         "SOF layout " + path + " gives sector CORE_0_0 no section for its namespace CRAM"},
        {"druvel option dropped", no_option,
         "Fail to enable HSSI_0_0 druvel in SOF layout as type ftile (" + path + ")"},
        {"placed HSSI location dropped", without_sector(1),
         "Fail to enable HSSI_0_0 druvel in SOF layout as type ftile (" + path + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_layout(c.layout);
        // Made outside the error check on purpose of the order: creation accepts all these
        // layouts, since they parse. The error may come from either of the two calls that follow,
        // the druvel placement or the request for the bit-model device.
        std::unique_ptr<ASM2_DEVICE2> device = make_device();
        EXPECT_INTERNAL_ERROR(
            {
                device->setup_druvel();
                device->get_asmm_device(m_instance);
            },
            c.error);
    }

    // The old file has to go first, because create_symlink fails on an existing path. /dev/zero
    // never reaches an end of file, so a reader that tried to take in the whole file would not
    // return; the kind of file must be checked before reading.
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_INTERNAL_ERROR(make_device(), "Invalid SOF layout " + path + ": is not a regular file");
}

TEST_F(DEVICE_FIXTURE, CreationPopulatesTheSectorSet)
{
    auto device = make_device();
    POF_ISECTORS& set = *device->get_sectors();
    ASSERT_EQ(set.get_sector_count(), 5);
    EXPECT_EQ(set.get_creator(), asm2_get_iversion()->product_version_text());
    EXPECT_EQ(set.get_device(), "TINYF");
    EXPECT_EQ(set.get_icd_device(), "tiny_icd");
    EXPECT_EQ(set.get_icd_version(), "");
    EXPECT_EQ(set.get_comment(), "Untitled");
    // -1 is the number of a set that has no project behind it; WriteAndLoadRoundTrip shows the
    // project's legacy number taking its place.
    EXPECT_EQ(set.get_number(), -1);
    EXPECT_EQ(device->query_metadata(), &set);
    EXPECT_EQ(device->get_type_device(), &m_type_device);
    EXPECT_EQ(device->get_project(), nullptr);
    // The device is its own routing listener. The cast turns the device pointer into a pointer to
    // that base, which may have another address, so that like is compared with like.
    EXPECT_EQ(device->get_crf_routing_listener(), static_cast<ASM2_CRF_IROUTING_LISTENER*>(device.get()));
    bool announced = false;
    for (const auto& d : msg_recorded_debug())
        announced |= d.text == "Creating SOF protobuf from " + layout_path() && d.level == 2 && d.tag == "ASM2";
    EXPECT_TRUE(announced);
    // Defined buffers: the size of each held section, all 0; empty elsewhere.
    EXPECT_EQ(device->get_defined(0, POF_SECTION::CRAM).size(), 16u);
    EXPECT_TRUE(all_of_bytes(device->get_defined(0, POF_SECTION::CRAM), 0));
    // ERAM gets a defined buffer although the assembler database has no such namespace in the
    // core: the buffers follow the sections of the layout, not the namespaces of the database.
    EXPECT_EQ(device->get_defined(0, POF_SECTION::ERAM).size(), 4u);
    EXPECT_TRUE(device->get_defined(0, POF_SECTION::CFF).empty());
    EXPECT_TRUE(device->get_defined(4, POF_SECTION::OPTIONS).empty());  // the empty sector

    // The device made above keeps pointing to this same type device, so the change is visible to
    // it as well. The name is checked when a device is created, hence the new make_device call.
    m_type_device.part.clear();
    EXPECT_INTERNAL_ERROR(make_device(), "Empty Part Name, cannot populate SOF");
}

TEST_F(DEVICE_FIXTURE, FixedOperations)
{
    auto device = make_device();
    // No file of this name exists, yet the call returns 999 and raises no error.
    EXPECT_EQ(device->read_pofid("no/such/file.sof"), 999);
    EXPECT_INTERNAL_ERROR(device->reserved_operation_1(), "Not Yet Implemented");
    EXPECT_INTERNAL_ERROR(device->reserved_operation_2(), "Not Yet Implemented");
    EXPECT_INTERNAL_ERROR(device->get_pof2_data(), "Should not reach here");
}

TEST_F(DEVICE_FIXTURE, DruvelTilesFollowThePart)
{
    auto device = make_device();
    // Placement looks up the current part in the catalogue. TINYF names ftile for HSSI_0_0 and
    // nothing for HSSI_1_0, so one tile is enabled and the other is given up.
    device->setup_druvel();
    POF_ISECTORS& set = *device->get_sectors();
    const POF_ISECTIONS* tile = set.get_sector_by_id(POF_SECTOR::HSSI, 0, 0, "ftile");
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->is_in_use());
    // HSSI_1_0 has no druvel type in this part: marked unused.
    const POF_ISECTIONS* unused = set.get_sector_by_id(POF_SECTOR::HSSI, 1, 0, "N/A");
    ASSERT_NE(unused, nullptr);
    EXPECT_FALSE(unused->is_in_use());
    // The layout does offer ftile at HSSI_1_0, but once the location is marked unused it can no
    // longer be enabled.
    EXPECT_FALSE(set.enable_location(POF_SECTOR::HSSI, 1, 0, "ftile"));
}

TEST_F(DEVICE_FIXTURE, UnsupportedDruvelTypeStopsUnlessTheKnobIsOn)
{
    // TINYQ asks for qtile at HSSI_0_0, where the layout offers only ftile. The part must be
    // chosen before setup_druvel runs.
    ASSERT_TRUE(DMGR_UTILITY::set_current_part("TINYQ"));
    auto device = make_device();
    EXPECT_INTERNAL_ERROR(device->setup_druvel(),
                          "Fail to enable HSSI_0_0 druvel in SOF layout as type qtile (" + layout_path() + ")");

    cfg_set_value("asm_enable_advanced_hssi_support", "on");
    // A new device is made because the first one stopped part way through its placement. With the
    // knob on, the same mismatch marks the location unused and leaves a debug message instead of
    // stopping.
    auto lenient = make_device();
    lenient->setup_druvel();
    EXPECT_FALSE(lenient->get_sectors()->get_sector_by_id(POF_SECTOR::HSSI, 0, 0, "N/A")->is_in_use());
    bool seen = false;
    for (const auto& d : msg_recorded_debug())
        seen |= d.text == "The HSSI_0_0 druvel type qtile is not supported yet and will be disabled in SOF layout" &&
                d.level == 2 && d.tag == "ASM2";
    EXPECT_TRUE(seen);
}

TEST_F(DEVICE_FIXTURE, StorageIsLentToTheBitModel)
{
    auto device = make_device();
    device->setup_druvel();
    ASMM_IDEVICE* asmm = device->get_asmm_device(m_instance);
    ASSERT_NE(asmm, nullptr);
    EXPECT_EQ(device->get_asmm_device(m_instance), asmm);  // made once
    // create_device of the value factory fills in this pointer, so it can be followed only after
    // get_asmm_device has asked for the device.
    TEST_ASMM_DEVICE& made = *m_values.made;
    POF_ISECTORS& set = *device->get_sectors();

    const ASMMDB_SYMBOL ftile = m_types->get_symbols()->get_symbol("ftile");
    // Four sectors with storage: the core, the enabled tile, IO; not the
    // unused tile or the empty sector.
    ASSERT_EQ(made.sectors.size(), 3u);
    // The key is kind, row, column and druvel symbol id. Id 0 is that of an empty symbol, which is
    // what sectors without a druvel type are asked for with; the tile below needs the id of
    // "ftile".
    const TEST_SECTOR& core = made.sectors.at({IASMMDB::CORE, 0, 0, 0});
    ASSERT_EQ(core.storage.size(), 2u);  // ERAM has no namespace in the database
    const auto& option = core.storage.at(IASMMDB::OPTION);
    EXPECT_EQ(option.dims, 1u);
    EXPECT_EQ(option.width, 64u);
    // Equal pointers, not equal contents, are the point here: the bit model must work on the
    // section's own bytes, so that no copying back is needed before a write.
    EXPECT_EQ(option.values, set.get_sector(0)->get_section_by_kind(POF_SECTION::OPTIONS)->get_data());
    EXPECT_EQ(option.defined, device->get_defined(0, POF_SECTION::OPTIONS).data());
    const auto& cram = core.storage.at(IASMMDB::CRAM);
    EXPECT_EQ(cram.dims, 2u);
    // 8 data bits by 16 addresses are 128 bits, which fill the 16 bytes of the layout's CRAM
    // section exactly.
    EXPECT_EQ(cram.data_width, 8u);
    EXPECT_EQ(cram.add_width, 16u);
    EXPECT_EQ(cram.values, set.get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data());

    const TEST_SECTOR& tile = made.sectors.at({IASMMDB::HSSI, 0, 0, ftile.get_id()});
    EXPECT_EQ(tile.storage.at(IASMMDB::HIPI).dims, 2u);
    // CFF of a periphery sector holds IOCSR.
    const TEST_SECTOR& io = made.sectors.at({IASMMDB::IO, 0, 0, 0});
    const int io_index = index_of(set, POF_SECTOR::IO, 0, 0);
    EXPECT_EQ(io.storage.at(IASMMDB::IOCSR).values,
              set.get_sector(io_index)->get_section_by_kind(POF_SECTION::CFF)->get_data());

    // A bit set through the bit model is a bit of the SOF image.
    made.get_sector(IASMMDB::CORE, 0, 0, {}).set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::CRAM, 9), true);
    EXPECT_EQ(set.get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[1], 0x02);
    EXPECT_EQ(device->get_defined(0, POF_SECTION::CRAM)[1], 0x02);
}

TEST_F(DEVICE_FIXTURE, TheBitModelInstanceMakesTheDevice)
{
    // Declared before the device and therefore destroyed after it, so the instance is still there
    // for as long as the device lives.
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*m_types));
    auto device = make_device();
    device->setup_druvel();
    ASMM_IDEVICE* asmm = device->get_asmm_device(*instance);
    ASSERT_NE(asmm, nullptr);
    EXPECT_EQ(&asmm->get_type(), m_types->get_device_type(m_types->get_symbols()->get_symbol("tiny")));
    EXPECT_EQ(device->get_asmm_device(*instance), asmm);  // made once
    // The instance's own bit-model device writes into the SOF image.
    asmm->get_core_sector(0, 0, ASMMDB_SYMBOL()).set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 1, 1, 16), true);
    EXPECT_EQ(device->get_sectors()->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[2], 0x02);
    EXPECT_EQ(device->get_defined(0, POF_SECTION::CRAM)[2], 0x02);
}

TEST_F(DEVICE_FIXTURE, BitModelDeviceErrors)
{
    auto device = make_device();
    // The name is changed after creation and still takes effect, because the device asks its type
    // device for the name when the bit-model device is requested. The first failure does not
    // prevent a second try.
    m_type_device.device = "nosuch";
    EXPECT_INTERNAL_ERROR(device->get_asmm_device(m_instance), "nosuch is not a known symbol");
    m_type_device.device = "tiny";
    // Now the symbol is known but the value factory returns null, which has to end in an error of
    // its own rather than in a null device.
    m_values.no_device = true;
    EXPECT_INTERNAL_ERROR(device->get_asmm_device(m_instance), "tiny is not a known device name");
}

TEST_F(DEVICE_FIXTURE, DruvelTypeUnknownToTheDatabaseIsRefused)
{
    auto layout = tiny_layout();
    // With this option the layout can place a qtile, so setup_druvel succeeds. The assembler
    // database knows only "ftile", so the mismatch comes to light when the bit-model device is
    // built.
    add_option(layout.mutable_sectors(1), "qtile", "hssi");  // HSSI(0,0)
    write_layout(layout);
    ASSERT_TRUE(DMGR_UTILITY::set_current_part("TINYQ"));
    auto device = make_device();
    device->setup_druvel();
    EXPECT_INTERNAL_ERROR(device->get_asmm_device(m_instance), "qtile is not a known symbol");
}

TEST_F(DEVICE_FIXTURE, SectionSmallerThanItsNamespaceIsRefused)
{
    auto layout = tiny_layout();
    // The namespace has 8 * 16 = 128 bits, or 16 bytes. With 15 bytes the last bit, 127, would
    // fall in byte 15, just past the end of the section.
    layout.mutable_sector_types(0)->mutable_sections(1)->set_num_bytes(15);  // CRAM needs 16
    write_layout(layout);
    auto device = make_device();
    EXPECT_INTERNAL_ERROR(device->get_asmm_device(m_instance),
                          "SOF section CRAM of sector CORE_0_0 holds 15 bytes, its namespace needs 16 (SOF layout " +
                              layout_path() + ")");
}

TEST_F(DEVICE_FIXTURE, RoutingBitsGoToTheCoreCram)
{
    auto device = make_device();
    ASM2_CRF_IROUTING_LISTENER& routing = *device->get_crf_routing_listener();
    // The routing calls pass through the bit-model device, so get_asmm_device has to come first.
    // Both the writing and the reading calls stop without it.
    EXPECT_INTERNAL_ERROR(routing.set_bit(3, true), "m_asmm_device != NULL");
    EXPECT_INTERNAL_ERROR(routing.set_bit_checked(3, IASMMDB::BIT_1), "m_asmm_device != NULL");
    EXPECT_INTERNAL_ERROR(routing.is_bit_set_routing(3), "m_asmm_device != NULL");

    device->get_asmm_device(m_instance);
    EXPECT_FALSE(routing.is_bit_set_routing(3));
    // Bit 3 lies in byte 0 with mask 1 << 3 = 0x08, the value checked in the image below.
    routing.set_bit(3, true);
    EXPECT_TRUE(routing.is_bit_set_routing(3));
    EXPECT_EQ(device->get_sectors()->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[0], 0x08);
    // The bit already holds 1, so asking for 1 again is no conflict and gives false; true means
    // that the defined value differs from the one asked for.
    EXPECT_FALSE(routing.set_bit_checked(3, IASMMDB::BIT_1));
    EXPECT_TRUE(routing.set_bit_checked(3, IASMMDB::BIT_0));  // conflict
    // The core CRAM has 128 bits, so 0 to 127 are valid and 128 is the first one outside. Negative
    // numbers need the check too, since the bit model takes unsigned positions.
    EXPECT_INTERNAL_ERROR(routing.set_bit(128, true), "Routing bit 128 lies outside the core sector's CRAM");
    EXPECT_INTERNAL_ERROR(routing.set_bit(-1, true), "Routing bit -1 lies outside the core sector's CRAM");
}

TEST_F(DEVICE_FIXTURE, ProjectWithoutSofFileNameBindsOnlyTheLegacyNumber)
{
    auto device = make_device();
    TEST_CHIP chip;
    // A null name, unlike a set one, keeps the project's data out: the debug files and option
    // number given below must not show up in the set or the virtual sections, while the project
    // pointer and legacy number are still bound.
    chip.sof_file_name = nullptr;
    chip.debug.debug_files = "a.stp";
    chip.option_number = 4;
    device->set_project(&chip);
    EXPECT_EQ(device->get_project(), &chip);
    EXPECT_EQ(device->get_legacy().get_legacy_number(), 5);
    POF_ISECTORS& set = *device->get_sectors();
    EXPECT_EQ(set.get_project_hash(), "");
    EXPECT_EQ(set.get_option_number(), -1);
    EXPECT_EQ(device->get_vsections().size(), 0u);
}

TEST_F(DEVICE_FIXTURE, ProjectDataGoesToMetadataAndSections)
{
    auto device = make_device();
    TEST_CHIP chip;
    chip.option_number = 4;
    chip.debug.text = "debug text";
    chip.debug.debug_files = "a.stp,b.stp,";
    // The two trailing commas show how much is trimmed: one is removed from the IP core list and
    // the other stays. The debug-file list above keeps its single trailing comma.
    chip.ip = {true, "ip text", "core1,core2,,"};
    device->set_project(&chip);
    POF_ISECTORS& set = *device->get_sectors();
    EXPECT_EQ(set.get_project_hash(), "hash-1");
    EXPECT_EQ(set.get_option_number(), 4);
    EXPECT_EQ(set.get_debug_text(), "debug text");
    EXPECT_EQ(set.get_ip_text(), "ip text");

    const ASM2_VSECTIONS& vs = device->get_vsections();
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs.get(0).get_name(), "SCOPEWIRE_DEBUG_FILES");
    EXPECT_EQ(vs.get(0).get_group(), 2);
    EXPECT_EQ(vs.get(0).get_type(), 20);
    EXPECT_EQ(vs.get(0).get_flags(), 36);
    EXPECT_EQ(vs.get(0).get_data(), "a.stp,b.stp,");  // unchanged
    EXPECT_EQ(vs.get(1).get_name(), "ENCRYPTED_IP_CORE_STRINGS");
    EXPECT_EQ(vs.get(1).get_group(), 3);
    EXPECT_EQ(vs.get(1).get_type(), 30);
    EXPECT_EQ(vs.get(1).get_flags(), 0xFFFF);
    EXPECT_EQ(vs.get(1).get_data(), "core1,core2,");  // one trailing comma goes
    EXPECT_THROW(vs.get(2), std::out_of_range);
    EXPECT_INTERNAL_ERROR(vs.get_checksum(), "not implemented");

    // Binding again with a debug-file list: the device already holds one.
    EXPECT_INTERNAL_ERROR(device->set_project(&chip), "m_scopewire_debug_files.size() == 0");
    // This project has no debug-file list, so binding passes the first check and reaches the one
    // on the IP core strings that the device already holds.
    TEST_CHIP only_ip;
    only_ip.ip = {true, "x", "c"};
    EXPECT_INTERNAL_ERROR(device->set_project(&only_ip), "m_encrypted_ip_core_strings.size() == 0");
}

TEST_F(DEVICE_FIXTURE, VirtualSectionsAreAddedAndCleared)
{
    auto device = make_device();
    const std::string seq("\x01\x02", 2);
    POF_VSECTIONS list;
    // The section keeps the address of the string, so the string must stay alive and in place
    // while a list or the device still holds the section.
    list.add(POF_VSECTION("PROGRAMMING_SEQUENCE", POF_VGROUP::T_PROGRAMMING_SEQUENCE,
                          POF_VTYPE::PROGRAMMING_SEQUENCE, &seq, 7));
    device->add_vsections(list);
    const ASM2_VSECTIONS& held = device->get_vsections();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(&held.get(0).get_data(), &seq);  // a reference, not a copy
    EXPECT_EQ(held.get(0).get_flags(), 0xFFFF);
    const POF_IVSECTIONS& in_set = device->get_sectors()->get_vsections();
    ASSERT_EQ(in_set.size(), 1u);
    EXPECT_EQ(in_set.get(0).get_data(), seq);
    // The same section again (a second assembly run) replaces the held one;
    // another name, group or type is added.
    const std::string seq2("\x03", 1);
    POF_VSECTIONS again;
    again.add(POF_VSECTION("PROGRAMMING_SEQUENCE", POF_VGROUP::T_PROGRAMMING_SEQUENCE,
                           POF_VTYPE::PROGRAMMING_SEQUENCE, &seq2));
    again.add(POF_VSECTION("ACR_CONFIGURATION", POF_VGROUP::T_ACR, POF_VTYPE::ACR_CONFIGURATION, &seq));
    device->add_vsections(again);
    // Three sections were added in total but two are held: the one with equal name, group and type
    // took over place 0, and ACR_CONFIGURATION went behind it.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(&held.get(0).get_data(), &seq2);
    EXPECT_EQ(device->get_sectors()->get_vsections().size(), 2u);

    // Clears both the device's own list and the one in the sector set; if they drifted apart, a
    // later write could still carry old sections.
    device->clear_vsections();
    EXPECT_EQ(held.size(), 0u);
    EXPECT_EQ(device->get_sectors()->get_vsections().size(), 0u);
}

TEST_F(DEVICE_FIXTURE, WriteAndLoadRoundTrip)
{
    const struct {
        const char* what;
        bool knob;
        bool with_project;
        bool project_gzip;
        bool gzip;
    } cases[] = {
        {"no project", false, false, false, false},
        {"knob on", true, true, false, true},
        {"project wants gzip", false, true, true, true},
        {"project, plain", false, true, false, false},
    };
    for (const auto& c : cases) {
        // Knobs outlast an iteration. Without this the "on" of the second case would also compress
        // the last, plain one.
        cfg_clear_all();
        if (c.knob) cfg_set_value("PGMIO_GZ_COMPRESS_FILES", "on");
        auto device = make_device();
        TEST_CHIP chip;
        chip.gzip = c.project_gzip;
        chip.sof_tag = true;
        chip.legacy_number = 17;
        if (c.with_project) device->set_project(&chip);
        // The order matters: tiles are placed before the bit-model device takes their storage, and
        // the routing bit can be set only once that device exists.
        device->setup_druvel();
        device->get_asmm_device(m_instance);
        device->get_crf_routing_listener()->set_bit(5, true);
        const std::string cores = "c1";
        POF_VSECTIONS list;
        list.add(POF_VSECTION("ACR_CONFIGURATION", 8, 80, &cores));
        device->add_vsections(list);

        const std::string path = (m_root / "out.sof").string();
        device->write(path);
        EXPECT_TRUE(messages_named("EASM2_ASM2_FAILED_TO_WRITE_FILE").empty()) << c.what;
        // 1F 8B are the two bytes that every gzip file starts with. Either the knob or the
        // project's wish is enough to compress the file.
        EXPECT_EQ(slurp(path).substr(0, 2) == "\x1F\x8B", c.gzip) << c.what;
        EXPECT_EQ(device->get_sectors()->get_number(), c.with_project ? 17 : -1) << c.what;
        EXPECT_EQ(device->get_sectors()->get_tag(), c.with_project ? "SOF_1" : "") << c.what;

        // The second device gets no bit-model device, since a load is refused after that.
        auto back = make_device();
        back->load(path);
        POF_ISECTORS& set = *back->get_sectors();
        EXPECT_EQ(all_bytes(set), all_bytes(*device->get_sectors())) << c.what;
        EXPECT_EQ(set.get_creator(), device->get_sectors()->get_creator()) << c.what;
        EXPECT_EQ(set.get_tag(), device->get_sectors()->get_tag()) << c.what;
        ASSERT_EQ(set.get_vsections().size(), 1u) << c.what;
        EXPECT_EQ(set.get_vsections().get(0).get_data(), "c1") << c.what;
        // setup_druvel was not called on this device, so finding the tile as "ftile" shows that
        // the placement came in with the file.
        EXPECT_NE(set.get_sector_by_id(POF_SECTOR::HSSI, 0, 0, "ftile"), nullptr) << c.what;
        // The legacy number travels only when a project was bound.
        EXPECT_EQ(back->get_legacy().is_defined(), c.with_project) << c.what;
        // Every bit of every held section counts as defined after a load.
        for (int i = 0; i < set.get_sector_count(); ++i)
            for (POF_SECTION_KIND k : set.get_sector(i)->get_kinds())
                EXPECT_TRUE(all_of_bytes(back->get_defined(i, k), 0xFF)) << c.what << i << k;
    }
}

TEST_F(DEVICE_FIXTURE, WriteStreamAndLoadStream)
{
    auto device = make_device();
    std::ostringstream out;
    EXPECT_TRUE(device->write_stream(out));
    auto back = make_device();
    std::istringstream in(out.str());
    back->load_stream(in);
    EXPECT_EQ(back->get_sectors()->get_device(), "TINYF");
    // These 8 bytes are shorter than the 20-byte header, so the read stops there. A stream has no
    // path, and the message says "stream" in its place.
    std::istringstream bad("nonsense");
    EXPECT_INTERNAL_ERROR(back->load_stream(bad), "Failed to read SOF file: stream: the file is truncated inside its header");
}

TEST_F(DEVICE_FIXTURE, LoadFailuresKeepTheDevice)
{
    auto source = make_device();
    source->write((m_root / "good.sof").string());
    const std::string good = slurp((m_root / "good.sof").string());

    auto device = make_device();
    POF_ISECTORS* before = device->get_sectors();
    const std::string missing = (m_root / "missing.sof").string();
    // A file that cannot be opened posts a user message and the call returns, whereas a file with
    // bad contents raises an internal error.
    device->load(missing);
    const auto read_errors = messages_named("EASM2_ASM2_FAILED_TO_READ_FILE");
    ASSERT_EQ(read_errors.size(), 1u);
    EXPECT_NE(read_errors[0].text.find(missing), std::string::npos);
    EXPECT_EQ(device->get_sectors(), before);

    const std::string cut = (m_root / "cut.sof").string();
    // Three bytes are cut from the payload. The header takes 20, so a good file of 120 bytes would
    // be reported as 97 of 100 payload bytes.
    std::ofstream(cut, std::ios::binary) << good.substr(0, good.size() - 3);
    EXPECT_INTERNAL_ERROR(device->load(cut), "Failed to read SOF file: " + cut + ": the file is truncated: " +
                                                 std::to_string(good.size() - 23) + " of " +
                                                 std::to_string(good.size() - 20) + " payload bytes");
    EXPECT_EQ(device->get_sectors(), before);
    // A completed load marks every held bit as defined, so zeros here show that the failed one did
    // not get as far as changing the buffers.
    EXPECT_TRUE(all_of_bytes(device->get_defined(0, POF_SECTION::CRAM), 0));

    // Another device's file.
    auto layout = tiny_layout();
    // Only the name inside the layout changes; the file stays in the folder of "tiny", where the
    // type device looks for it. The device made earlier has already read its layout and remains a
    // "tiny" one.
    layout.set_device("tiny2");
    write_layout(layout);
    auto other = make_device();
    const std::string other_path = (m_root / "other.sof").string();
    other->write(other_path);
    EXPECT_INTERNAL_ERROR(device->load(other_path),
                          "Failed to read SOF file: " + other_path +
                              ": the file is a \"sof\" file of varlo tiny2, the layout is \"sof\" of varlo tiny");
}

TEST_F(DEVICE_FIXTURE, LoadAfterTheBitModelDeviceIsRefused)
{
    auto device = make_device();
    device->write((m_root / "good.sof").string());
    device->get_asmm_device(m_instance);
    // The bit-model device holds raw pointers into the section data and the defined buffers. A
    // load that exchanged those buffers would leave it writing to the old ones.
    EXPECT_INTERNAL_ERROR(device->load((m_root / "good.sof").string()),
                          "Cannot load a SOF once the bit-model device exists");
}

TEST_F(DEVICE_FIXTURE, WriteFailuresPostTheMessage)
{
    auto device = make_device();
    const std::string nowhere = (m_root / "no" / "dir" / "x.sof").string();
    device->write(nowhere);
    auto posted = messages_named("EASM2_ASM2_FAILED_TO_WRITE_FILE");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 23734);
    EXPECT_NE(posted[0].text.find(nowhere), std::string::npos);

    // /dev/full can be opened, and writing to it fails for lack of space, possibly not before
    // buffered bytes are flushed. So this half reaches failures that the missing folder above,
    // which already fails at opening, cannot.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (bool gzip : {false, true}) {
        // Starts the count again, so that one message is expected from each pass and not from both
        // together.
        msg_clear_recorded();
        if (gzip) cfg_set_value("PGMIO_GZ_COMPRESS_FILES", "on");
        device->write("/dev/full");
        posted = messages_named("EASM2_ASM2_FAILED_TO_WRITE_FILE");
        ASSERT_EQ(posted.size(), 1u) << gzip;
        EXPECT_NE(posted[0].text.find("/dev/full"), std::string::npos);
    }
}
