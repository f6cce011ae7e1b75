// The POF-section device of the Brenic family and its sector view: memories
// laid out from the core namespaces, bits through the bit model and the
// routing listener, programming object files written and loaded, the
// project's metadata, and the view's answers.
#include "device/brt_fixture.h"

#include "bitforge/asm2_all_assemble.h"
#include "bitforge/asm2_device.h"
#include "bitforge/asm2_register.h"
#include "bitforge/asm2_version.h"
#include "imagestore/pof2_files.h"
#include "partcatalog/partcatalog.h"

#include <algorithm>

using pof2_test::IMAGE;
using pof2_test::TEMP_DIR;
using pof2_test::TEST_LEGACY;

namespace {

// Takes device objects from creation through bit setting, writing and loading, and checks them
// largely through raw memory bits, because the bit model, the routing listener, the sector view
// and the files all meet in those bytes. The fixture turns a type factory into a type device,
// makes devices from it and creates the bit model's instance on demand. Tests that set bits call
// get_asmm_device first, and failure tests compare a snapshot from before with one from after. The
// last two tests run outside the fixture and do their own setup. Bits count from the low end of a
// byte: bit 19 is bit 3 of byte 2.
bool bit_of(const PGMIO_IPOF2_MEMORY& memory, std::uint32_t i) { return (memory.get_bytes()[i / 8] >> (i % 8)) & 1; }

// The bits set in a memory.
std::vector<std::uint32_t> set_bits(const PGMIO_IPOF2_MEMORY& memory)
{
    std::vector<std::uint32_t> out;
    // The walk goes upwards over the whole memory, so the result is sorted and the lists the tests
    // expect must be in ascending order too.
    for (std::uint32_t i = 0; i < memory.get_byte_size() * 8; ++i)
        if (bit_of(memory, i)) out.push_back(i);
    return out;
}

bool all_bytes(const ASM2_DEVICE::DEFINED& r, std::uint8_t b)
{
    // std::all_of is true for an empty range, so without the size check a buffer of no bytes would
    // pass for any expected value.
    return r.m_size > 0 && std::all_of(r.m_bytes.get(), r.m_bytes.get() + r.m_size, [b](std::uint8_t x) { return x == b; });
}

// The device's memories and defined buffers as bytes, to show that a
// failed operation changed nothing.
std::vector<std::uint8_t> snapshot(ASM2_DEVICE& device)
{
    // For each namespace the memory's bytes come first, then its defined buffer, and four metadata
    // texts close the sequence. Numbers such as the pofid and the legacy values are not in it; a
    // test that cares about them has to check them separately.
    std::vector<std::uint8_t> out;
    for (std::uint32_t nspace : device.get_pof2_data()->get_nspaces()) {
        const PGMIO_IPOF2_MEMORY& m = *device.get_pof2_data()->get_memory(nspace);
        out.insert(out.end(), m.get_bytes(), m.get_bytes() + m.get_byte_size());
        const ASM2_DEVICE::DEFINED& r = device.get_defined(nspace);
        out.insert(out.end(), r.m_bytes.get(), r.m_bytes.get() + r.m_size);
    }
    const PGMIO_IPOF2_METADATA& md = device.get_metadata();
    for (const std::string* t : {&md.get_creator(), &md.get_device(), &md.get_comment(), &md.get_project_hash()})
        out.insert(out.end(), t->begin(), t->end());
    return out;
}

// Holds one type device, the type factory behind it and, once asked for, one bit model instance.
// Tests may edit m_type_device, but must do so before make_device, since the memories are laid out
// at creation.
class PofDevice : public ::testing::Test {
protected:
    // Configuration, recorded messages and registry flags are shared by the whole process, so they
    // are reset here. With both registry flags true, the two-dimensional memories of "brt" get the
    // second number 0x601, which the expectations and input files below rely on.
    void SetUp() override
    {
        cfg_clear_all();
        msg_clear_recorded();
        asmmdb_get_type_factory_registry()->setup(true, true);
        use_types(brt_types());
    }

    void use_types(ASMMDB_ITYPE_FACTORY* types)
    {
        // The instance was created from the current types, so it has to go before they are
        // replaced. The next call of instance() then builds one from the new types.
        m_instance.reset();
        m_types.reset(types);
        const ASMMDB_ITYPE_DEVICE& device = *m_types->get_device_type(m_types->get_symbols()->get_symbol("brt"));
        // The namespaces come from the sector type at (0, 0). Assigning them replaces earlier
        // edits a test made to the type device's namespaces.
        m_type_device.nspaces = device.get_sector_types().get_type_sector(0, 0)->get_nspaces();
    }

    std::unique_ptr<ASM2_DEVICE> make_device()
    {
        // The caller owns the new device. The static cast relies on this type device creating an
        // ASM2_DEVICE; the sample test further down checks that with a dynamic cast for a
        // registered part.
        return std::unique_ptr<ASM2_DEVICE>(static_cast<ASM2_DEVICE*>(m_type_device.create_device()));
    }

    ASMM_IINSTANCE& instance()
    {
        // Created on first use, so a test can still switch the types with use_types beforehand,
        // and a test without the bit model pays nothing for it.
        if (!m_instance) m_instance.reset(bitforge_create_iinstance(*m_types));
        return m_instance->get_asmm_instance();
    }

    // A file of the image library for this device's part, holding `memories`.
    std::string image_file(const std::string& name, const std::vector<pof2_test::MEMORY_SPEC>& memories,
                           const std::string& part = "BRT1")
    {
        // The values set here differ from what a new device holds, so a test can tell which fields
        // a load took over. The creator is left unset on purpose of the comparison: after a load
        // it reads as empty instead of the product text.
        IMAGE image(memories, part);
        image.metadata->set_comment("from the file");
        image.metadata->set_icd_version("vFile");
        image.metadata->set_pofid(31);
        image.metadata->set_project_hash("file hash");
        const std::string path = m_dir.file(name);
        image.write(path);
        return path;
    }

    TEMP_DIR m_dir;
    TEST_TYPE_DEVICE m_type_device = brenic_type_device();
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> m_types;
    // Declared after m_types and therefore destroyed before it, which keeps the types alive for as
    // long as the instance made from them.
    std::unique_ptr<ASM2_IINSTANCE> m_instance;
};

// The memories of "brt" as the device lays them out.
const std::vector<pof2_test::MEMORY_SPEC> kBrtMemories = {
    {IASMMDB::OPTION, 64, 0, 1, 0xFF}, {IASMMDB::SHADOW_OPTION, 64, 0, 1, 0xFF}, {IASMMDB::CRAM, 16, 8, 0x601, 0xFF},
    {IASMMDB::CFF, 32, 0, 1, 0xFF},    {IASMMDB::ERAM, 8, 4, 0x601, 0xFF},         {IASMMDB::MCU, 16, 0, 1, 0xFF}};

}  // namespace

// A new device has one defined buffer per memory, equal in size, and both start as zeros: no bit
// is set and none counts as defined. The metadata is already filled in from the type device at
// this point, although no project is bound and the legacy values are undefined.
TEST_F(PofDevice, CreationLaysOutTheCoreNamespaces)
{
    auto device = make_device();
    PGMIO_IPOF2_DATA& data = *device->get_pof2_data();
    EXPECT_EQ(data.get_nspaces(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(data.is_layout_finished());
    const PGMIO_IPOF2_MEMORY& cram = *data.get_memory(IASMMDB::CRAM);
    EXPECT_EQ(cram.get_data_width(), 16u);
    EXPECT_EQ(cram.get_add_width(), 8u);
    // For a two-dimensional memory the second number carries flags, here 0x601 from SetUp; the
    // one-dimensional CFF below has plain 1.
    EXPECT_EQ(cram.get_second_number(), 0x601);
    EXPECT_EQ(data.get_memory(IASMMDB::CFF)->get_width(), 32u);
    EXPECT_EQ(data.get_memory(IASMMDB::CFF)->get_second_number(), 1);
    for (std::uint32_t nspace : data.get_nspaces()) {
        SCOPED_TRACE(nspace);
        EXPECT_EQ(device->get_defined(nspace).m_size, data.get_memory(nspace)->get_byte_size());
        EXPECT_TRUE(all_bytes(device->get_defined(nspace), 0x00));
        EXPECT_TRUE(set_bits(*data.get_memory(nspace)).empty());
    }
    const PGMIO_IPOF2_METADATA& md = device->get_metadata();
    EXPECT_EQ(md.get_creator(), asm2_get_iversion()->product_version_text());
    EXPECT_EQ(md.get_device(), "BRT1");
    EXPECT_EQ(md.get_icd_device(), "brt_icd");
    EXPECT_EQ(md.get_icd_version(), "v7");
    EXPECT_EQ(md.get_comment(), "Untitled");
    EXPECT_EQ(device->get_project(), nullptr);
    EXPECT_EQ(device->get_type_device(), &m_type_device);
    EXPECT_FALSE(device->get_legacy().is_defined());
    // The device is its own routing listener, so the pointer handed out must not be deleted and is
    // valid only as long as the device.
    EXPECT_EQ(device->get_crf_routing_listener(), static_cast<ASM2_CRF_IROUTING_LISTENER*>(device.get()));
    // The metadata query: the image library's view over the device's metadata.
    EXPECT_EQ(device->query_metadata()->get_device(), "BRT1");
    EXPECT_EQ(device->query_metadata()->get_comment(), "Untitled");
}

// The base value is 1; the second flag adds 0x200 and the first adds 0x400, so both together give
// 0x1 + 0x200 + 0x400 = 0x601. The one-dimensional OPTION memory stays at 1 whatever the flags
// are.
TEST_F(PofDevice, TwoDimensionalFlagsFollowTheRegistryFlags)
{
    const struct {
        bool flag1, flag2;
        std::int32_t flags;
    } cases[] = {{false, false, 0x1}, {false, true, 0x201}, {true, false, 0x401}, {true, true, 0x601}};
    for (const auto& c : cases) {
        // The flags have to be set before the device is made, as its memories receive their second
        // numbers at creation.
        asmmdb_get_type_factory_registry()->setup(c.flag1, c.flag2);
        auto device = make_device();
        EXPECT_EQ(device->get_pof2_data()->get_memory(IASMMDB::ERAM)->get_second_number(), c.flags);
        EXPECT_EQ(device->get_pof2_data()->get_memory(IASMMDB::OPTION)->get_second_number(), 1);
    }
}

// The steps build on each other: each one undoes the previous bad value before it plants the next,
// as a leftover would stop the creation with the wrong message. An absent namespace and a
// one-dimensional one of width 0 stop at different points, the first on its size and the second
// when the data refuses the memory.
TEST_F(PofDevice, CreationStopsOnBadNamespacesAndAnEmptyPart)
{
    m_type_device.nspaces[IASMMDB::BEADBUS] = ASMMDB_TYPE_NSPACE::make_1d(IASMMDB::BEADBUS, 8);
    EXPECT_INTERNAL_ERROR(make_device(), "Unknown nspace = 6");
    m_type_device.nspaces.erase(IASMMDB::BEADBUS);
    m_type_device.nspaces[IASMMDB::MCU] = ASMMDB_TYPE_NSPACE::absent(IASMMDB::MCU);
    EXPECT_INTERNAL_ERROR(make_device(), "Unknown size 0");
    m_type_device.nspaces[IASMMDB::MCU] = ASMMDB_TYPE_NSPACE::make_1d(IASMMDB::MCU, 0);
    EXPECT_INTERNAL_ERROR(make_device(), "The POF2 data refuses the MCU memory");
    m_type_device.nspaces[IASMMDB::MCU] = ASMMDB_TYPE_NSPACE::make_1d(IASMMDB::MCU, 16);
    m_type_device.part.clear();
    EXPECT_INTERNAL_ERROR(make_device(), "Empty Part Name, cannot populate SOF");
}

// Separates the operations that stop with an internal error from those that are accepted and do
// nothing. For the second group the snapshot must be the same after the calls as before them.
TEST_F(PofDevice, FixedOperations)
{
    auto device = make_device();
    std::istringstream in;
    std::ostringstream out;
    EXPECT_INTERNAL_ERROR(device->load_stream(in), "Not Yet Implemented");
    EXPECT_INTERNAL_ERROR(device->write_stream(out), "Not Yet Implemented");
    EXPECT_INTERNAL_ERROR(device->reserved_operation_1(), "Not Yet Implemented");
    EXPECT_INTERNAL_ERROR(device->reserved_operation_2(), "Not Yet Implemented");
    const std::vector<std::uint8_t> before = snapshot(*device);
    device->setup_druvel();
    ASM2_VSECTIONS none;
    device->add_vsections(none);
    device->clear_vsections();
    EXPECT_EQ(snapshot(*device), before);
    // No project has been bound to this device, so its legacy values are undefined and reading one
    // stops.
    EXPECT_INTERNAL_ERROR(device->get_legacy().get_legacy_number(), "m_defined");
}

// The listener writes through the bit model, so its calls stop until get_asmm_device has been
// called once. That call creates the model's device on first use and returns the same pointer
// afterwards.
TEST_F(PofDevice, RoutingListenerOnTheCoreSector)
{
    auto device = make_device();
    ASM2_CRF_IROUTING_LISTENER& listener = *device->get_crf_routing_listener();
    EXPECT_INTERNAL_ERROR(listener.set_bit(5, true), "m_asmm_device != NULL");
    EXPECT_INTERNAL_ERROR(listener.set_bit_checked(5, IASMMDB::BIT_1), "m_asmm_device != NULL");
    EXPECT_INTERNAL_ERROR(listener.is_bit_set_routing(5), "m_asmm_device != NULL");

    ASMM_IDEVICE* asmm = device->get_asmm_device(instance());
    EXPECT_EQ(device->get_asmm_device(instance()), asmm);
    EXPECT_FALSE(listener.is_bit_set_routing(5));
    listener.set_bit(5, true);
    EXPECT_TRUE(listener.is_bit_set_routing(5));
    // The checked form returns true on a conflict with a bit that is already defined. Bit 6 was
    // undefined, so asking for 0 is no conflict; bit 5 was set to 1 above, so asking for 0 is one.
    EXPECT_FALSE(listener.set_bit_checked(6, IASMMDB::BIT_0));
    EXPECT_TRUE(listener.set_bit_checked(5, IASMMDB::BIT_0));  // a conflict
    const PGMIO_IPOF2_MEMORY& cram = *device->get_pof2_data()->get_memory(IASMMDB::CRAM);
    // Bit 5 keeps its 1 after the conflict: the checked call reports the clash and does not
    // overwrite.
    EXPECT_EQ(set_bits(cram), std::vector<std::uint32_t>{5});
    // Bit 6 is 0 in the memory but marked in the defined buffer, which is how a bit written as 0
    // differs from one that was not written.
    EXPECT_TRUE((device->get_defined(IASMMDB::CRAM).m_bytes[0] >> 6) & 1);
    // CRAM has 128 bits: 127 is the last one.
    listener.set_bit(127, true);
    for (std::int32_t outside : {128, 1000000, -1})
        EXPECT_INTERNAL_ERROR(listener.set_bit(outside, true),
                              "Routing bit " + std::to_string(outside) + " lies outside the core sector's CRAM");
    // The three refused numbers left the memory alone; just the two valid bits are there.
    EXPECT_EQ(set_bits(cram), (std::vector<std::uint32_t>{5, 127}));
}

// Sets bits through both the bit model and the routing listener, then reads the file back with the
// image library instead of the device's own load, so that a matching error in the device's write
// and load could not hide.
TEST_F(PofDevice, BitsThroughTheBitModelShowInTheWrittenFile)
{
    auto device = make_device();
    ASMM_ISECTOR& core = device->get_asmm_device(instance())->get_core_sector(0, 0, ASMMDB_SYMBOL());
    core.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::OPTION, 3), true);
    // The last argument is the row width: a position (x, y) becomes the flat bit x + y * width,
    // here 19, and 29 for the ERAM bit on the next line.
    core.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 3, 2, 8), true);  // flat 3 + 2 x 8
    core.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::ERAM, 1, 7, 4), true);  // flat 1 + 7 x 4
    core.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::MCU, 15), true);
    device->get_crf_routing_listener()->set_bit(100, true);
    const std::string path = m_dir.file("bits.pof");
    device->write(path);
    EXPECT_TRUE(msg_recorded_messages().empty());

    IMAGE back;
    ASSERT_EQ(back.read(path), "");
    EXPECT_EQ(set_bits(*back.data->get_memory(IASMMDB::OPTION)), std::vector<std::uint32_t>{3});
    // The test sets bit 3 in OPTION alone, yet the file has it in SHADOW_OPTION as well: the
    // shadow memory follows the option bits.
    EXPECT_EQ(set_bits(*back.data->get_memory(IASMMDB::SHADOW_OPTION)), std::vector<std::uint32_t>{3});
    // Bit 19 came from the bit model and bit 100 from the listener, so both write to the same CRAM
    // memory.
    EXPECT_EQ(set_bits(*back.data->get_memory(IASMMDB::CRAM)), (std::vector<std::uint32_t>{19, 100}));
    EXPECT_EQ(set_bits(*back.data->get_memory(IASMMDB::ERAM)), std::vector<std::uint32_t>{29});
    EXPECT_EQ(set_bits(*back.data->get_memory(IASMMDB::MCU)), std::vector<std::uint32_t>{15});
    EXPECT_TRUE(set_bits(*back.data->get_memory(IASMMDB::CFF)).empty());
    EXPECT_EQ(back.metadata->get_device(), "BRT1");
    EXPECT_EQ(back.metadata->get_comment(), "Untitled");
}

// Binds a project and follows its values into the metadata, the legacy object and the written
// file. The write before the binding gives the contrast: a file without legacy values.
TEST_F(PofDevice, ProjectDataGoesToTheMetadataAndTheLegacyValues)
{
    TEST_CHIP chip;
    chip.sof_file_name = nullptr;  // copied all the same
    chip.legacy_number = 9;
    chip.legacy_flag = 0x21;
    chip.debug.text = "debug text";
    chip.debug.debug_files = "a.stp,b.stp";
    chip.ip.present = true;
    chip.ip.text = "ip text";
    // Ends in two commas on purpose: one is stripped, so "core1,core2,," becomes "core1,core2,".
    // With a single trailing comma the test could not tell stripping one from stripping them all.
    chip.ip.core_strings = "core1,core2,,";
    chip.pofid = 1234;
    chip.project_hash = "project hash";
    chip.extra_number = 77;

    auto device = make_device();
    // Written before set_project: no legacy object, so the file has none.
    const std::string before = m_dir.file("before.pof");
    device->write(before);
    TEST_LEGACY legacy;
    IMAGE first;
    ASSERT_EQ(first.read(before, &legacy), "");
    EXPECT_FALSE(legacy.defined);

    device->set_project(&chip);
    EXPECT_EQ(device->get_project(), &chip);
    // This reference stays in use after the second set_project below, which works because the
    // device updates its metadata object in place.
    const PGMIO_IPOF2_METADATA& md = device->get_metadata();
    EXPECT_EQ(md.get_debug(), (PGMIO_POF2_TEXT_PAIR{"debug text", "a.stp,b.stp"}));
    EXPECT_EQ(md.get_encrypted_ip(), (PGMIO_POF2_TEXT_PAIR{"ip text", "core1,core2,"}));  // one comma goes
    EXPECT_EQ(md.get_pofid(), 1234);
    EXPECT_EQ(md.get_project_hash(), "project hash");
    EXPECT_EQ(md.get_extra_number(), 77);
    EXPECT_EQ(device->get_legacy().get_legacy_number(), 9);
    EXPECT_EQ(device->get_legacy().get_legacy_flag(), 0x21);

    const std::string after = m_dir.file("after.pof");
    device->write(after);
    IMAGE second;
    ASSERT_EQ(second.read(after, &legacy), "");
    EXPECT_EQ(legacy.number, 9);
    EXPECT_EQ(legacy.flag, 0x21);
    EXPECT_EQ(device->read_pofid(after), 1234);

    // Without encrypted IP and debug texts: empty pairs.
    TEST_CHIP plain;
    // A second binding must overwrite the texts of the first. If empty values were skipped, "ip
    // text" and "debug text" would still be there.
    device->set_project(&plain);
    EXPECT_EQ(md.get_encrypted_ip(), (PGMIO_POF2_TEXT_PAIR{"", ""}));
    EXPECT_EQ(md.get_debug(), (PGMIO_POF2_TEXT_PAIR{"", ""}));
}

// The file holds two of the six memories. A load marks the whole of those two as defined and
// leaves the other four, with their defined buffers, as they were.
TEST_F(PofDevice, LoadDefinesTheNamespacesTheFileHolds)
{
    auto device = make_device();
    ASMM_ISECTOR& core = device->get_asmm_device(instance())->get_core_sector(0, 0, ASMMDB_SYMBOL());
    // This bit lies in a namespace the file does not hold, so it shows whether the load touches
    // memories it has no data for.
    core.set_bit(ASMMDB_TYPE_DPOS::make(IASMMDB::CFF, 4), true);
    const std::string path =
        image_file("part.pof", {{IASMMDB::OPTION, 64, 0, 1, 0x00}, {IASMMDB::CRAM, 16, 8, 0x601, 0x5A}});
    device->load(path);
    EXPECT_TRUE(msg_recorded_messages().empty());

    PGMIO_IPOF2_DATA& data = *device->get_pof2_data();
    EXPECT_TRUE(all_bytes(device->get_defined(IASMMDB::OPTION), 0xFF));  // also for the bits the file holds as 0
    EXPECT_TRUE(all_bytes(device->get_defined(IASMMDB::CRAM), 0xFF));
    // CRAM has 16 x 8 = 128 bits, or 16 bytes, so index 15 is the last byte and the copy reached
    // the end.
    EXPECT_EQ(data.get_memory(IASMMDB::CRAM)->get_bytes()[15], 0x5A);
    // The others keep their bits: CFF bit 4 set and defined, the rest not.
    EXPECT_EQ(set_bits(*data.get_memory(IASMMDB::CFF)), std::vector<std::uint32_t>{4});
    // Bit 4 of byte 0 has the mask 1 << 4 = 0x10; the neighbouring bits remain undefined.
    EXPECT_EQ(device->get_defined(IASMMDB::CFF).m_bytes[0], 0x10);
    EXPECT_TRUE(all_bytes(device->get_defined(IASMMDB::ERAM), 0x00));
    // The bit model reads the loaded bytes (it points at the same memories).
    bool value = false;
    // Position (1, 0) is flat bit 1 + 0 * 8 = 1. The sector reference was taken before the load
    // and still works after it.
    EXPECT_TRUE(core.get_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 1, 0, 8), value));
    EXPECT_TRUE(value);  // 0x5A: bit 1 of byte 0

    const PGMIO_IPOF2_METADATA& md = device->get_metadata();
    EXPECT_EQ(md.get_comment(), "from the file");
    EXPECT_EQ(md.get_pofid(), 31);
    EXPECT_EQ(md.get_project_hash(), "file hash");
    // The file has no creator text, and the empty one replaces the product text the device started
    // with.
    EXPECT_EQ(md.get_creator(), "");
    EXPECT_EQ(md.get_icd_version(), "v7");  // the device's own
}

// Loads that fail keep nothing of the file: memories, defined buffers,
// metadata and legacy values as they were.
TEST_F(PofDevice, FailedLoadsChangeNothing)
{
    // Without MCU in the types, a file with an MCU memory names a namespace that the device lacks.
    use_types(brt_types(false));  // no MCU memory
    auto device = make_device();
    TEST_CHIP chip;
    device->set_project(&chip);
    // Gives the snapshot a set and defined bit, so a load that cleared the memories before
    // checking the file would be noticed.
    device->get_asmm_device(instance())->get_core_sector(0, 0, ASMMDB_SYMBOL()).set_bit(
        ASMMDB_TYPE_DPOS::make(IASMMDB::CFF, 1), true);
    const std::vector<std::uint8_t> before = snapshot(*device);

    const std::string garbage = m_dir.file("garbage.pof");
    std::ofstream(garbage, std::ios::binary) << "garbage";
    // The files with a bad section also hold a good one or more data filled with 0xFF, so a loader
    // that copied section by section would change the snapshot before it stopped. In the size case
    // OPTION matches the device, while CRAM has 16 x 4 = 64 bits against 128; the message gives
    // the second numbers in hexadecimal.
    const struct {
        const char* name;
        std::string path;
        std::string stop;
    } cases[] = {
        {"contents rejected", garbage,
         "Failed to read POF file: " + garbage + ": the contents are not a programming object file"},
        {"namespace the device lacks", image_file("mcu.pof", {{IASMMDB::CRAM, 16, 8, 1, 0xFF}, {IASMMDB::MCU, 16, 0, 1, 0xFF}}),
         "Unknown nspace = 5"},
        {"namespace above 5", image_file("hipi.pof", {{IASMMDB::CRAM, 16, 8, 1, 0xFF}, {IASMMDB::HIPI, 4, 4, 1, 0xFF}}),
         "Unknown nspace = 7"},
        {"size number", image_file("size.pof", {{IASMMDB::OPTION, 64, 0, 1, 0xFF}, {IASMMDB::CRAM, 16, 4, 0x201, 0xFF}}),
         "Inconsistent SOF section: Expected CRAM(128:601), Read CRAM(64:201)."},
        // A memory of the same size number whose first bytes passed: the
        // part check comes after, and nothing is copied.
        {"another part", image_file("part.pof", {{IASMMDB::CRAM, 16, 8, 0x601, 0xFF}}, "BRT2"),
         "Inconsistent Parts: Expected BRT1, Read BRT2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_INTERNAL_ERROR(device->load(c.path), c.stop);
        EXPECT_EQ(snapshot(*device), before);
        // The legacy number is not in the snapshot, so it is compared on its own.
        EXPECT_EQ(device->get_legacy().get_legacy_number(), chip.legacy_number);
    }

    const std::string missing = m_dir.file("missing.pof");
    // A file that cannot be read is reported by a message and the call returns, whereas bad
    // contents stop with an internal error.
    device->load(missing);
    EXPECT_EQ(snapshot(*device), before);
    const auto read_failures = messages_named("EASM2_ASM2_FAILED_TO_READ_FILE");
    ASSERT_EQ(read_failures.size(), 1u);
    EXPECT_NE(read_failures[0].text.find(missing), std::string::npos) << read_failures[0].text;
    EXPECT_EQ(read_failures[0].id, 23732);
    // The result -1 stands for a file that could not be read, and the call posts its own message,
    // which makes two. For contents that are rejected, read_pofid stops with the same text as
    // load.
    EXPECT_EQ(device->read_pofid(missing), -1);
    EXPECT_EQ(messages_named("EASM2_ASM2_FAILED_TO_READ_FILE").size(), 2u);
    EXPECT_INTERNAL_ERROR(device->read_pofid(garbage), cases[0].stop);
}

// The parent folders do not exist and write does not create them, so the file cannot be opened.
// The failure ends in one message and a normal return, which leaves the device usable.
TEST_F(PofDevice, FailedWritePostsTheMessageAndChangesNothing)
{
    auto device = make_device();
    const std::vector<std::uint8_t> before = snapshot(*device);
    const std::string path = m_dir.file("no/such/folder/x.pof");
    device->write(path);
    const auto failures = messages_named("EASM2_ASM2_FAILED_TO_WRITE_FILE");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, 23734);
    EXPECT_NE(failures[0].text.find(path), std::string::npos) << failures[0].text;
    EXPECT_EQ(snapshot(*device), before);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The view presents the device as a single core sector with four sections. Sector lookups ignore
// their arguments, so an index of -5 or an HSSI location gives the same sector; callers cannot use
// the lookup to test whether a sector exists.
TEST_F(PofDevice, SectorViewOfTheImage)
{
    TEST_CHIP chip;
    chip.extra_number = 12;
    chip.pofid = 5;
    auto device = make_device();
    device->set_project(&chip);
    POF_ISECTORS& view = *device->get_sectors();
    EXPECT_EQ(device->get_sectors(), &view);
    EXPECT_EQ(view.get_sector_count(), 1);
    POF_ISECTIONS* sector = view.get_sector(0);
    for (std::int32_t index : {-5, 1, 99}) EXPECT_EQ(view.get_sector(index), sector);
    EXPECT_EQ(view.get_sector_by_id(POF_SECTOR::HSSI, 3, 4, "ftile"), sector);
    const POF_ITYPE_SECTORS& ids = view.get_type_sectors();
    EXPECT_EQ(ids.get_count(), 1);
    EXPECT_EQ(ids.get_sector_id(7), &sector->get_id());
    // The value -1 is returned for the row and column counts, so they must not be used as loop
    // bounds or sizes without a check.
    EXPECT_EQ(ids.get_num_rows(POF_SECTOR::CORE), -1);
    EXPECT_EQ(ids.get_num_columns(POF_SECTOR::CORE), -1);
    const POF_ITYPE_SECTOR_ID& id = sector->get_id();
    EXPECT_EQ(id.get_sector_type(), POF_SECTOR::CORE);
    EXPECT_EQ(id.get_x0(), 0);
    EXPECT_EQ(id.get_x1(), 0);
    EXPECT_EQ(id.get_druvel_type(), "N/A");
    const std::vector<POF_SECTION_KIND> kinds{POF_SECTION::OPTIONS, POF_SECTION::CRAM, POF_SECTION::CFF,
                                              POF_SECTION::ERAM};
    EXPECT_EQ(sector->get_kinds(), kinds);
    EXPECT_EQ(sector->get_section_count(), 4);

    const ASM2_SECTORS::TSECTOR& tsector = static_cast<ASM2_SECTORS&>(view).get_tsector();
    EXPECT_EQ(tsector.get_kinds(), kinds);
    EXPECT_EQ(&tsector.get_id(), &id);
    const struct {
        POF_SECTION_KIND kind;
        std::uint32_t nspace;
        std::int32_t first_number;
    } sections[] = {{POF_SECTION::OPTIONS, IASMMDB::OPTION, 4},
                    {POF_SECTION::CRAM, IASMMDB::CRAM, 2},
                    {POF_SECTION::CFF, IASMMDB::CFF, 3},
                    {POF_SECTION::ERAM, IASMMDB::ERAM, 4}};
    for (const auto& s : sections) {
        SCOPED_TRACE(s.kind);
        PGMIO_IPOF2_MEMORY& memory = *device->get_pof2_data()->get_memory(s.nspace);
        POF_ISECTION& section = *sector->get_section_by_kind(s.kind);
        // The section hands out the memory's own bytes and not a copy. This is what lets a view
        // made earlier show bits set or loaded later.
        EXPECT_EQ(section.get_data(), memory.get_bytes());
        EXPECT_EQ(section.get_num_bytes(), memory.get_byte_size());
        const auto& type = static_cast<const ASM2_SECTORS::TSECTION&>(section.get_type());
        EXPECT_EQ(&type, tsector.get_type_section(s.kind));
        EXPECT_EQ(type.get_kind(), s.kind);
        EXPECT_EQ(type.get_first_number(), s.first_number);
        EXPECT_EQ(type.get_size_number(), memory.get_size_number());
        EXPECT_FALSE(type.get_flag());
        EXPECT_INTERNAL_ERROR(type.get_name(), "not implemented");
    }
    // SHADOW_OPTIONS and MCU stop here even though the device has both memories: the view covers
    // four kinds, and a caller should go by get_kinds before asking for a section.
    for (POF_SECTION_KIND kind : {POF_SECTION::SHADOW_OPTIONS, POF_SECTION::MCU, POF_SECTION::HIPI}) {
        SCOPED_TRACE(kind);
        EXPECT_INTERNAL_ERROR(sector->get_section_by_kind(kind), "not implemented");
        EXPECT_INTERNAL_ERROR(tsector.get_type_section(kind), "not implemented");
    }

    // The device's metadata.
    EXPECT_EQ(view.get_creator(), asm2_get_iversion()->product_version_text());
    EXPECT_EQ(view.get_device(), "BRT1");
    EXPECT_EQ(view.get_icd_device(), "brt_icd");
    EXPECT_EQ(view.get_icd_version(), "v7");
    EXPECT_EQ(view.get_comment(), "Untitled");
    EXPECT_EQ(view.get_pofid(), 5u);
    EXPECT_EQ(view.get_project_hash(), "hash-1");
    // The project's extra number, set to 12 above, appears in the view as the option number.
    EXPECT_EQ(view.get_option_number(), 12);
    // A later binding shows in the view made before it.
    chip.project_hash = "later";
    chip.pofid = 6;
    device->set_project(&chip);
    EXPECT_EQ(view.get_project_hash(), "later");
    EXPECT_EQ(view.get_pofid(), 6u);
    // The default classes' answers.
    EXPECT_INTERNAL_ERROR(view.get_tag(), "not implemented");
    EXPECT_INTERNAL_ERROR(view.get_vsections(), "not implemented");
    EXPECT_INTERNAL_ERROR(view.set_creator("x"), "not implemented");
    // Sections are reached by kind; the lookup by index is not available on this sector, although
    // get_section_count answers 4.
    EXPECT_INTERNAL_ERROR(sector->get_section(0), "not implemented");
    // Location calls return true even for a sector type the view does not contain, so the result
    // says nothing about whether the location exists.
    EXPECT_TRUE(view.enable_location(POF_SECTOR::HSSI, 0, 0, "ftile"));
    EXPECT_TRUE(view.mark_unused_location(POF_SECTOR::HSSI, 0, 0));
}

// A view asked for before a load shows the loaded file's metadata and
// bytes, and those of a second file loaded after it.
TEST_F(PofDevice, SectorViewFollowsLoads)
{
    auto device = make_device();
    POF_ISECTORS& view = *device->get_sectors();
    EXPECT_EQ(view.get_comment(), "Untitled");
    EXPECT_EQ(view.get_pofid(), 0u);

    device->load(image_file("first.pof", {{IASMMDB::CRAM, 16, 8, 0x601, 0x5A}}));
    // The load keeps the view object, so pointers and references to it remain valid across loads.
    EXPECT_EQ(device->get_sectors(), &view);
    EXPECT_EQ(view.get_comment(), "from the file");
    EXPECT_EQ(view.get_pofid(), 31u);
    EXPECT_EQ(view.get_project_hash(), "file hash");
    EXPECT_EQ(view.get_icd_version(), "v7");  // the device's own
    EXPECT_EQ(view.get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[15], 0x5A);

    // Built by hand instead of with image_file because its metadata has to differ from the first
    // file's in each field checked below. A value cached by the view at the first load would then
    // show up as a mismatch.
    IMAGE second({{IASMMDB::CRAM, 16, 8, 0x601, 0x33}}, "BRT1");
    second.metadata->set_comment("second file");
    second.metadata->set_creator("another tool");
    second.metadata->set_pofid(77);
    second.metadata->set_project_hash("second hash");
    second.metadata->set_extra_number(3);
    const std::string path = m_dir.file("second.pof");
    second.write(path);
    device->load(path);
    EXPECT_EQ(view.get_comment(), "second file");
    EXPECT_EQ(view.get_creator(), "another tool");
    EXPECT_EQ(view.get_pofid(), 77u);
    EXPECT_EQ(view.get_project_hash(), "second hash");
    EXPECT_EQ(view.get_option_number(), 3);
    EXPECT_EQ(view.get_device(), "BRT1");
    // Byte 15 goes from 0x5A to 0x33, so the second load overwrote the first one's data up to the
    // last byte.
    EXPECT_EQ(view.get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data()[15], 0x33);
}

// Leaves out one of the four memories per round and expects the view's construction to stop with
// that memory's name. SHADOW_OPTION and MCU are not tried, as the view has no section for them.
TEST_F(PofDevice, ViewNeedsTheFourMemories)
{
    for (const auto& [nspace, name] : {std::pair{IASMMDB::OPTION, "Option"}, std::pair{IASMMDB::CRAM, "CRAM"},
                                       std::pair{IASMMDB::CFF, "CFF"}, std::pair{IASMMDB::ERAM, "ERAM"}}) {
        SCOPED_TRACE(name);
        std::vector<pof2_test::MEMORY_SPEC> memories;
        for (const auto& m : kBrtMemories)
            if (m.nspace != static_cast<std::uint32_t>(nspace)) memories.push_back(m);
        IMAGE image(memories, "BRT1");
        // This form borrows its arguments, so the image still owns both objects afterwards. It has
        // to run before the owning form, whose release() calls leave the image empty.
        EXPECT_INTERNAL_ERROR(ASM2_SECTORS(image.data.get(), image.metadata.get()),
                              std::string("POF2 data has no ") + name + " memory");
        // The owning view frees what it was given, also when it stops.
        EXPECT_INTERNAL_ERROR(delete asm2_sectors_data_new(image.data.release(), image.metadata.release()),
                              std::string("POF2 data has no ") + name + " memory");
    }
    // Without metadata: empty texts, numbers 0.
    IMAGE image(kBrtMemories, "BRT1");
    // Null metadata is accepted, unlike a missing memory: the getters fall back to neutral values.
    ASM2_SECTORS bare(image.data.get(), nullptr);
    EXPECT_EQ(bare.get_device(), "");
    EXPECT_EQ(bare.get_pofid(), 0u);
    EXPECT_EQ(bare.get_option_number(), 0);
}

// The owning view deletes the data, then the metadata.
TEST(PofSectorsData, DeletingTheViewDeletesTheDataThenTheMetadata)
{
    // Static because member functions of a local struct cannot use the automatic variables of the
    // enclosing function. It keeps its contents between runs in the same process, hence the clear.
    static std::vector<std::string> deleted;
    deleted.clear();
    IMAGE image(kBrtMemories, "BRT1");
    // Forwards reads to a real data object and records its own destruction. The layout calls
    // return false because the wrapped layout is already complete and nothing here should extend
    // it.
    struct DATA final : PGMIO_IPOF2_DATA {
        std::unique_ptr<PGMIO_IPOF2_DATA> inner;
        ~DATA() override { deleted.push_back("data"); }
        PGMIO_IPOF2_MEMORY* get_memory(std::uint32_t n) override { return inner->get_memory(n); }
        const PGMIO_IPOF2_MEMORY* get_memory(std::uint32_t n) const override { return inner->get_memory(n); }
        bool add_memory_1d(std::uint32_t, std::uint32_t, std::uint32_t, int) override { return false; }
        bool add_memory_2d(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, int) override { return false; }
        bool finish_layout(int) override { return false; }
        bool is_layout_finished() const override { return true; }
        std::vector<std::uint32_t> get_nspaces() const override { return inner->get_nspaces(); }
    };
    // The same wrapper for the metadata: getters forward, setters do nothing, and the destructor
    // adds its name to the shared list, so the position in that list gives the order.
    struct METADATA final : PGMIO_IPOF2_METADATA {
        std::unique_ptr<PGMIO_IPOF2_METADATA> inner;
        ~METADATA() override { deleted.push_back("metadata"); }
        const std::string& get_creator() const override { return inner->get_creator(); }
        const std::string& get_device() const override { return inner->get_device(); }
        const std::string& get_icd_device() const override { return inner->get_icd_device(); }
        const std::string& get_icd_version() const override { return inner->get_icd_version(); }
        const std::string& get_comment() const override { return inner->get_comment(); }
        std::int32_t get_pofid() const override { return inner->get_pofid(); }
        const PGMIO_POF2_TEXT_PAIR& get_debug() const override { return inner->get_debug(); }
        const PGMIO_POF2_TEXT_PAIR& get_encrypted_ip() const override { return inner->get_encrypted_ip(); }
        const std::string& get_project_hash() const override { return inner->get_project_hash(); }
        std::int32_t get_extra_number() const override { return inner->get_extra_number(); }
        void set_creator(const std::string&) override {}
        void set_device(const std::string&) override {}
        void set_icd_device(const std::string&) override {}
        void set_icd_version(const std::string&) override {}
        void set_comment(const std::string&) override {}
        void set_pofid(std::int32_t) override {}
        void set_debug(const std::string&, const std::string&) override {}
        void set_encrypted_ip(const std::string&, const std::string&) override {}
        void set_project_hash(const std::string&) override {}
        void set_extra_number(std::int32_t) override {}
    };
    auto* data = new DATA;
    // The inner object has to be in place before the view is made, because the view looks up its
    // memories during construction and get_memory goes straight through this pointer.
    data->inner = std::move(image.data);
    auto* metadata = new METADATA;
    metadata->inner = std::move(image.metadata);
    // From here on the view owns both raw pointers. The test may still read through them until the
    // reset below, but must not delete them.
    std::unique_ptr<ASM2_SECTORS_DATA> view(asm2_sectors_data_new(data, metadata));
    EXPECT_EQ(view->get_device(), "BRT1");
    EXPECT_EQ(view->get_sector(0)->get_section_by_kind(POF_SECTION::CRAM)->get_data(),
              data->get_memory(IASMMDB::CRAM)->get_bytes());
    // Nothing may be deleted while the view is in use; without this check an early deletion in the
    // right order would pass the final comparison.
    EXPECT_TRUE(deleted.empty());
    view.reset();
    EXPECT_EQ(deleted, (std::vector<std::string>{"data", "metadata"}));
}

// The Brenic sample of the device database: registered through the
// assembler's registration, its part makes this device, whose memories
// take the bit model's bits and survive a write and a load.
TEST(PofDeviceSample, BrenicSamplePartRoundTrip)
{
    // This test has no fixture, so it clears the configuration and the messages itself; the later
    // check for an empty message record depends on it.
    cfg_clear_all();
    msg_clear_recorded();
    // The path has to be set before the reload, which reads the part database from it, and both
    // have to come before the part is looked up.
    gen_set_device_db_fullpath(FW_SAMPLE_DDB);
    DEV_PART_MANAGER::reload();
    ASMMDB_ITYPE_FACTORY_REGISTRY* registry = asmmdb_get_type_factory_registry();
    // The register object is a temporary that is gone after this statement; what it registered
    // stays in the registry, which the lookups below use.
    std::unique_ptr<ASM2_IREGISTER>(bitforge_create_iregister(*registry))->register_all();
    EXPECT_STREQ(registry->get_device_name("br20f17c"), "br20");
    std::unique_ptr<ASM2_TYPE_DEVICE> type_device(asm2_type_device_new(true, "br20f17a"));
    EXPECT_EQ(type_device->get_family(), "brenic");
    std::unique_ptr<ASM2_IDEVICE> device(type_device->create_device());
    // The type device returns the general interface, so the dynamic cast proves that this part
    // yields the POF-section device.
    auto* pof = dynamic_cast<ASM2_DEVICE*>(device.get());
    ASSERT_NE(pof, nullptr);
    EXPECT_EQ(pof->get_pof2_data()->get_nspaces(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(pof->get_pof2_data()->get_memory(IASMMDB::CRAM)->get_second_number(), 0x601);  // setup(true, true)

    std::unique_ptr<ASM2_IINSTANCE> instance(
        bitforge_create_iinstance(*registry->get_type_factory(type_device->get_device_name().c_str())));
    // Fetching the core sector also creates the bit model's device, which the listener call two
    // lines down needs.
    ASMM_ISECTOR& core = device->get_asmm_device(instance->get_asmm_instance())->get_core_sector(0, 0, ASMMDB_SYMBOL());
    // Position (1, 3) with a row width of 16 is flat bit 1 + 3 * 16 = 49, the value expected after
    // the load.
    core.set_bit(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::ERAM, 1, 3, 16), true);
    device->get_crf_routing_listener()->set_bit(511, true);
    TEMP_DIR dir;
    device->write(dir.file("sample.pof"));
    // A second device starts with zeroed memories, so the bits found in it can come from the file
    // alone.
    std::unique_ptr<ASM2_IDEVICE> back(type_device->create_device());
    back->load(dir.file("sample.pof"));
    EXPECT_TRUE(msg_recorded_messages().empty());
    EXPECT_EQ(set_bits(*back->get_pof2_data()->get_memory(IASMMDB::ERAM)), std::vector<std::uint32_t>{49});
    EXPECT_EQ(set_bits(*back->get_pof2_data()->get_memory(IASMMDB::CRAM)), std::vector<std::uint32_t>{511});
    EXPECT_EQ(back->get_sectors()->get_device(), "br20f17a");
}
