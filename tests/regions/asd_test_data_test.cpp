// The ASD test data ("asd_check_points.txt") of the region set of every
// family but Brenic, with the generators' seed fixed through the seam:
// over a builder-made device whose physical blocks hold one CRAM bit each
// (so every line is known whatever the draws) and over the sample TK6 with
// the Teskar ASD design (its coordinate converter, region order, two equal
// runs). Each case runs in its own temporary directory, which is also its
// working directory and, where it writes descriptions, its device
// database.
#include "bitforge/asm2_type_device.h"
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_asd_test_data.h"
#include "bitforge/regions/asm2_partitions.h"
#include "common/test_dir.h"
#include "knobfile/knobfile.h"
#include "regions/regions_fixture.h"
#include "sectionfile/sectionfile.pb.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using regions_test::DEVICE_WORLD;
using LINES = std::vector<std::string>;

constexpr std::uint32_t kCram = IASMMDB::CRAM;

// Family "varlo", device "tdx": block type "lab" (one CRAM bit); sector
// type "core" (CRAM 4 data bits by 8 addresses, ERAM) with
//   - "one": a single CRAM bit, data 2 at address 1;
//   - "tri": three physical blocks of one bit each (data 0 address 2,
//     data 0 address 3, data 1 address 4), one excluded (address 5) and one
//     with ERAM only;
//   - "sq": two data bits by two addresses from address 6;
//   - "bare": no area at all;
// and the HSSI sector type "hx" with "far" (a CRAM bit). Sectors CORE
// (0, 0), CORE (1, 0) and HSSI (0, 0).
std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db()
{
    ASMMDB_BUILDER b("varlo");
    b.block_type("lab").bit_at("c0", kCram, 0, 0);
    b.block_type("nil");
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(kCram, 4, 8).nspace_2d(IASMMDB::ERAM, 2, 4);
    core.pblock("one", "lab").area_2d(kCram, 1, 1, 2, 1);
    core.pblock("tri", "lab").area_2d(kCram, 2, 1, 0, 1);
    core.pblock("tri", "lab").area_2d(kCram, 3, 1, 0, 1);
    core.pblock("tri", "lab").area_2d(kCram, 5, 1, 0, 1).excluded();
    core.pblock("tri", "lab").area_2d(IASMMDB::ERAM, 0, 1, 0, 1);
    core.pblock("tri", "lab").area_2d(kCram, 4, 1, 1, 1);
    core.pblock("sq", "lab").area_2d(kCram, 6, 2, 0, 2);
    core.pblock("bare", "nil");
    auto hx = b.sector_type("hx", IASMMDB::HSSI);
    hx.nspace_2d(kCram, 2, 2);
    hx.pblock("far", "lab").area_2d(kCram, 0, 1, 0, 1);
    b.device("tdx").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 1, 0, "core").sector(IASMMDB::HSSI, 0,
                                                                                                    0, "hx");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// ASD partitions: per region its id (the name is the id) and its members.
class TEST_ASD_PARTITIONS final : public ASM2_IASD_PARTITIONS {
public:
    struct REGION {
        int id;
        LINES members;
    };
    explicit TEST_ASD_PARTITIONS(const std::vector<REGION>& regions)
    {
        for (const REGION& r : regions) {
            m_ids.push_back(r.id);
            m_names.push_back(r.id == 0 ? "root" : std::to_string(r.id));
            std::vector<VSYM>& blocks = m_blocks.emplace_back();
            for (const std::string& m : r.members) blocks.push_back(bcm(m.c_str()));
        }
    }
    int get_nregions() const override { return static_cast<int>(m_ids.size()); }
    int get_region_id(int p) const override { return m_ids.at(static_cast<std::size_t>(p)); }
    const std::vector<VSYM>& get_blocks(int p) const override { return m_blocks.at(static_cast<std::size_t>(p)); }
    const std::string& get_partition_name(int p) const override { return m_names.at(static_cast<std::size_t>(p)); }

    int get_partition_by_symbol(std::uint32_t) const override { unused(); }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t) const override { unused(); }
    const std::vector<std::uint32_t>& get_routing_elements(int) const override { unused(); }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int) const override { unused(); }
    const std::vector<std::uint32_t>& get_power_tiles(int) const override { unused(); }
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { unused(); }
    void add_report_line(const std::string&) override { unused(); }
    const char* get_output_directory() const override { unused(); }
    const char* get_output_name() const override { unused(); }
    const ASM2_BASE_REVISION& get_base_revision(std::size_t) const override { unused(); }
    std::vector<std::string>* get_report_lines() const override { unused(); }

private:
    [[noreturn]] static void unused() { throw std::logic_error("a partitions query the test data does not make"); }
    std::vector<int> m_ids;
    LINES m_names;
    std::vector<std::vector<VSYM>> m_blocks;
};

// A type device that answers its device name and family only.
class NAMED_TYPE_DEVICE final : public ASM2_ITYPE_DEVICE {
public:
    NAMED_TYPE_DEVICE(std::string device, std::string family) : m_device(std::move(device)), m_family(std::move(family))
    {
    }
    const std::string& get_device_name() const override { return m_device; }
    const std::string& get_family() const override { return m_family; }
    const std::string& get_part_name() const override { unused(); }
    const std::string& get_icd_device() const override { unused(); }
    const std::string& get_icd_version() const override { unused(); }
    const ASM2_NSPACES& get_core_nspaces() const override { unused(); }
    void get_core_nspaces(ASM2_NSPACES&) const override { unused(); }
    ASM2_IDEVICE* create_device() override { unused(); }
    void on_assembled() override {}

private:
    [[noreturn]] static void unused() { throw std::logic_error("a type-device query the test data does not make"); }
    std::string m_device;
    std::string m_family;
};

// The regions of a device with their listener masks and partitions.
struct ASD_SET {
    ASD_SET(ASMMDB_ITYPE_FACTORY& factory, const char* device, const std::vector<TEST_ASD_PARTITIONS::REGION>& r)
        : world(factory, device, static_cast<int>(r.size())), partitions(r)
    {
        regions.reset(asm2_asd_regions_new(*world.device, world.masks, partitions));
    }
    // Sets CRAM bit (data, address) of core sector (x, y) in region index i.
    void own(int i, std::uint32_t x, std::uint32_t y, std::uint32_t data, std::uint32_t address)
    {
        const ASMMDB_ITYPE_SECTOR& type = *world.device->get_sector(IASMMDB::CORE, x, y, {}).get_sector_type();
        world.own(i, x, y, type.get_position_2d(kCram, data, address));
    }
    DEVICE_WORLD world;
    TEST_ASD_PARTITIONS partitions;
    std::unique_ptr<ASM2_IASD_REGIONS> regions;
};

class AsdTestData : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous_dir = fs::current_path();
        m_previous_db = gen_get_device_db_fullpath();
        fs::current_path(test_dir::here());
        gen_set_device_db_fullpath(test_dir::here().string());
        asm2_asd_set_test_data_seed(20240611u);
        msg_clear_recorded();
    }
    void TearDown() override
    {
        asm2_asd_set_test_data_seed(std::nullopt);
        gen_set_device_db_fullpath(m_previous_db);
        fs::current_path(m_previous_dir);
    }

    // The SMH description of "tdx" in the case's device database: HSSI
    // (0, 0) first, so the CORE sectors (0, 0) and (1, 0) are sectors 1 and
    // 2; with a converter, their addresses gain 100 and 200 and their data
    // bits 10 and 20.
    static void write_tdx_description(bool converter)
    {
        sectionfile_pb::LAYOUT l;
        l.set_kind("smh");
        l.set_family("varlo");
        l.set_device("tdx");
        for (const char* name : {"core", "hx"}) {
            auto* t = l.add_sector_types();
            t->set_name(name);
            auto* s = t->add_sections();
            s->set_kind("CRAM");
            s->set_num_bytes(4);
        }
        const struct {
            const char* kind;
            int x0;
            const char* type;
        } sectors[] = {{"HSSI", 0, "hx"}, {"CORE", 0, "core"}, {"CORE", 1, "core"}};
        for (const auto& s : sectors) {
            auto* sector = l.add_sectors();
            sector->set_kind(s.kind);
            sector->set_x0(s.x0);
            sector->set_x1(0);
            sector->set_sector_type(s.type);
        }
        if (converter)
            for (unsigned i = 0; i < 3; ++i) {
                auto* c = l.add_smh_coordinates();
                c->set_address(100 * i);
                c->set_data_bit(10 * i);
            }
        fs::create_directories("14nm/tdx");
        std::ofstream("14nm/tdx/smh_meta.pb", std::ios::binary) << l.SerializeAsString();
    }

    static LINES file_lines(const std::string& path = "asd_check_points.txt")
    {
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << path;
        LINES lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::string file_text()
    {
        std::ifstream in("asd_check_points.txt", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The regions debug lines (level-0 stream) since the last call.
    static LINES debug_lines()
    {
        LINES lines;
        for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
            if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
        msg_clear_recorded();
        return lines;
    }

    fs::path m_previous_dir;
    std::string m_previous_db;
};

const NAMED_TYPE_DEVICE kTdx("tdx", "varlo");

}  // namespace

// Every qualifying physical block of a drawn member adds a line: one draw
// of "tri" (N = 1) writes its three one-bit blocks in order and passes N;
// the excluded block and the one without CRAM never count. Without a
// converter the file holds sector coordinates; S is the store's sector
// number of the core sector.
TEST_F(AsdTestData, OneDrawWritesEveryQualifyingBlockInSectorCoordinates)
{
    write_tdx_description(false);
    auto db = make_db();
    ASD_SET set(*db, "tdx", {{0, {"CORE_0_0.tri"}}, {3, {"CORE_1_0.one"}}});
    for (auto [data, address] : {std::pair{0u, 2u}, {0u, 3u}, {0u, 5u}, {1u, 4u}}) set.own(0, 0, 0, data, address);
    set.own(1, 1, 0, 2, 1);

    set.regions->generate_test_data(kTdx, set.partitions, 1);
    EXPECT_EQ(file_text(), "(1,2,0) 0\n(1,3,0) 0\n(1,4,1) 0\n(2,1,2) 3\n");
    const LINES debug = debug_lines();
    ASSERT_EQ(debug.size(), 12u);
    // Flat position: address + data x 8 addresses.
    EXPECT_EQ(LINES(debug.begin(), debug.begin() + 3),
              (LINES{"Random set bit for ASD Region 0:", "   SOF:  CORE(0, 0) CRAM add:2, data:0, offset:2",
                     "   device CRAM:  (1,2,0)"}));
    EXPECT_EQ(LINES(debug.end() - 3, debug.end()),
              (LINES{"Random set bit for ASD Region 3:", "   SOF:  CORE(1, 0) CRAM add:1, data:2, offset:17",
                     "   device CRAM:  (2,1,2)"}));
}

// With a converter the file holds device coordinates; the debug stream
// keeps the sector ones beside them. Regions come in partition order, N
// lines each when every draw hits, and a fixed seed gives the same file
// twice.
TEST_F(AsdTestData, ConverterRegionOrderAndRepeatableRuns)
{
    write_tdx_description(true);
    auto db = make_db();
    ASD_SET set(*db, "tdx", {{5, {"CORE_1_0.one"}}, {0, {"CORE_0_0.one", "CORE_1_0.one"}}});
    set.own(0, 1, 0, 2, 1);
    set.own(1, 0, 0, 2, 1);
    set.own(1, 1, 0, 2, 1);

    set.regions->generate_test_data(kTdx, set.partitions, 3);
    const LINES lines = file_lines();
    ASSERT_EQ(lines.size(), 6u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(lines[static_cast<std::size_t>(k)], "(2,201,22) 5");
    for (int k = 3; k < 6; ++k) {
        const std::string& line = lines[static_cast<std::size_t>(k)];
        EXPECT_TRUE(line == "(1,101,12) 0" || line == "(2,201,22) 0") << line;
    }
    const LINES debug = debug_lines();
    EXPECT_EQ(LINES(debug.begin(), debug.begin() + 3),
              (LINES{"Random set bit for ASD Region 5:", "   SOF:  CORE(1, 0) CRAM add:1, data:2, offset:17",
                     "   device CRAM:  (2,201,22)"}));

    const std::string first = file_text();
    set.regions->generate_test_data(kTdx, set.partitions, 3);
    EXPECT_EQ(file_text(), first);
}

// N = 0 and a negative N replace an earlier file with an empty one; no
// region is drawn from.
TEST_F(AsdTestData, NoCountEmptiesTheFile)
{
    write_tdx_description(false);
    auto db = make_db();
    ASD_SET set(*db, "tdx", {{0, {"CORE_0_0.one"}}, {2, {}}});
    set.own(0, 0, 0, 2, 1);
    for (int n : {0, -4}) {
        SCOPED_TRACE(n);
        std::ofstream("asd_check_points.txt") << "(1,1,2) 0\n";
        set.regions->generate_test_data(kTdx, set.partitions, n);
        EXPECT_EQ(file_text(), "");
        EXPECT_EQ(debug_lines(), LINES{});
    }
}

// Members outside CORE sectors are drawn again and never written; a
// region without members is passed over with a debug line, and the draws
// of a region are bounded (64 per check point asked for): a region whose
// members never give a point, or whose mask is empty, ends with the
// count it reached and the next region follows. The file stays whole.
TEST_F(AsdTestData, RegionsThatCannotGiveCheckPoints)
{
    write_tdx_description(false);
    auto db = make_db();
    ASD_SET set(*db, "tdx",
                {{0, {"HSSI_0_0.far"}},
                 {1, {}},
                 {2, {"CORE_0_0.sq", "CORE_0_0.bare"}},
                 {4, {"HSSI_0_0.far", "CORE_1_0.one"}}});
    set.own(3, 1, 0, 2, 1);

    set.regions->generate_test_data(kTdx, set.partitions, 2);
    EXPECT_EQ(file_text(), "(2,1,2) 4\n(2,1,2) 4\n");
    LINES summary;
    for (const std::string& line : debug_lines())
        if (line.rfind("ASD test data", 0) == 0) summary.push_back(line);
    EXPECT_EQ(summary, (LINES{"ASD test data - region 0: 0 of 2 check points after 128 draws",
                              "ASD test data - region 1 has no members",
                              "ASD test data - region 2: 0 of 2 check points after 128 draws"}));
}

// However large the count, a region whose draws find nothing stops after
// 1,024 draws in a row with a debug line saying so, and a count past what
// the file sensibly holds is bounded at 65,536 check points per region
// with a warning: the file then holds the check points of the regions that
// have them.
TEST_F(AsdTestData, LargeCountsAreBoundedAndBarrenRegionsStop)
{
    write_tdx_description(false);
    auto db = make_db();
    const int most = std::numeric_limits<int>::max();
    const std::string warning = "WARNING: asm2_asd_generate_test_data asks for 2147483647 check points per ASD "
                                "region; it is bounded at 65536";
    auto summary = [] {
        LINES lines;
        for (const std::string& line : debug_lines())
            if (line.rfind("ASD test data", 0) == 0 || line.rfind("WARNING", 0) == 0) lines.push_back(line);
        return lines;
    };
    ASD_SET barren(*db, "tdx", {{0, {"HSSI_0_0.far", "CORE_0_0.sq"}}});
    barren.regions->generate_test_data(kTdx, barren.partitions, most);
    EXPECT_EQ(file_text(), "");
    EXPECT_EQ(summary(), (LINES{warning, "ASD test data - region 0: no check point in 1024 draws in a row",
                                "ASD test data - region 0: 0 of 65536 check points after 1024 draws"}));

    // Three debug lines per check point: not printed here.
    cfg_set_value("host_debug_print_level", "-1");
    ASD_SET set(*db, "tdx", {{0, {"HSSI_0_0.far", "CORE_0_0.sq"}}, {4, {"CORE_1_0.one"}}});
    set.own(1, 1, 0, 2, 1);
    set.regions->generate_test_data(kTdx, set.partitions, most);
    const LINES lines = file_lines();
    EXPECT_EQ(lines.size(), 65536u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "(2,1,2) 4"), 65536);
}

// A member the symbol table does not hold, and a physical block whose
// area in the namespace is not two-dimensional, are internal errors.
TEST_F(AsdTestData, InternalErrors)
{
    write_tdx_description(false);
    auto db = make_db();
    ASD_SET set(*db, "tdx", {{0, {"CORE_0_0.one", "CORE_9_9.nowhere"}}});
    set.own(0, 0, 0, 2, 1);
    // The first draw takes one of the two members; enough draws reach both.
    EXPECT_INTERNAL_ERROR(set.regions->generate_test_data(kTdx, set.partitions, 50),
                          "Not able to retrieve a valid block uid from ASMMDB_SYMBOLS using CORE_9_9.nowhere");
    EXPECT_FALSE(fs::exists("asd_check_points.txt"));

    const auto& sector =
        static_cast<const ASM2_ASD_REGION_SECTOR&>(*set.regions->get_asd_region(0)->get_sector(IASMMDB::CORE, 0, 0));
    const ASMMDB_TYPE_PBLOCKS& pblocks = sector.get_type_sector()->get_pblocks();
    const ASMMDB_TYPE_PBLOCK& one =
        pblocks.get_pblock(static_cast<std::uint32_t>(pblocks.get_indices(db_sym(*db, "CORE_0_0.one"))[0]));
    EXPECT_EQ(sector.find_random_set_bit(one, kCram), (std::pair<std::int32_t, std::int32_t>{2, 1}));
    EXPECT_INTERNAL_ERROR(sector.find_random_set_bit(one, IASMMDB::ERAM),
                          "Random bits lookup is not supported for nspace 4");
}

// A set bit among unset ones may be missed (draws repeat), an empty mask
// never yields one.
TEST_F(AsdTestData, RandomSetBitOfAnArea)
{
    auto db = make_db();
    ASD_SET set(*db, "tdx", {{0, {}}});
    const auto& sector =
        static_cast<const ASM2_ASD_REGION_SECTOR&>(*set.regions->get_asd_region(0)->get_sector(IASMMDB::CORE, 0, 0));
    const ASMMDB_TYPE_PBLOCKS& pblocks = sector.get_type_sector()->get_pblocks();
    const ASMMDB_TYPE_PBLOCK& sq =
        pblocks.get_pblock(static_cast<std::uint32_t>(pblocks.get_indices(db_sym(*db, "CORE_0_0.sq"))[0]));
    EXPECT_EQ(sector.find_random_set_bit(sq, kCram), (std::pair<std::int32_t, std::int32_t>{-1, -1}));
    for (std::uint32_t data = 0; data < 2; ++data)
        for (std::uint32_t address = 6; address < 8; ++address) set.own(0, 0, 0, data, address);
    const auto [data, address] = sector.find_random_set_bit(sq, kCram);
    EXPECT_TRUE(data >= 0 && data < 2 && address >= 6 && address < 8) << data << ", " << address;
}

// Without a description nothing is written and an earlier file stays; a
// file that cannot be made is a debug line too.
TEST_F(AsdTestData, MissingDescriptionAndUnopenableFile)
{
    auto db = make_db();
    ASD_SET set(*db, "tdx", {{0, {"CORE_0_0.one"}}});
    set.own(0, 0, 0, 2, 1);
    std::ofstream("asd_check_points.txt") << "earlier\n";
    set.regions->generate_test_data(kTdx, set.partitions, 1);
    EXPECT_EQ(debug_lines(), LINES{"Missing SMH description file for tdx Fenwyx device"});
    EXPECT_EQ(file_text(), "earlier\n");

    write_tdx_description(false);
    fs::remove("asd_check_points.txt");
    fs::create_directory("asd_check_points.txt");
    set.regions->generate_test_data(kTdx, set.partitions, 1);
    EXPECT_EQ(debug_lines(),
              LINES{"Cannot open file " + (fs::current_path() / "asd_check_points.txt").string() + " for writing"});
    EXPECT_TRUE(fs::is_directory("asd_check_points.txt"));

    EXPECT_INTERNAL_ERROR(set.regions->generate_test_data(NAMED_TYPE_DEVICE("tdx", "pellix"), set.partitions, 1),
                          "Invalid family pellix");
}

// The sample TK6 with the Teskar ASD design (regions "root", "1", "7";
// CRAM-less members such as opt_0 and hipi_0 give no point): every line
// names a bit of a member of its region in device coordinates (the second
// core sector's addresses gain 32), regions in partition order, and the
// same file on two runs.
TEST_F(AsdTestData, SampleTeskarDesign)
{
    gen_set_device_db_fullpath(FW_SAMPLE_DDB);
    ASMMDB_ITYPE_FACTORY& factory = sample_factory("10nm/tk6/tk6_asmm.ddb");
    auto design = load_design("teskar_asd.design");
    ASM2_PROJECT_REVISION_INFO info;
    std::unique_ptr<ASM2_IASD_PARTITIONS> partitions(dynamic_cast<ASM2_IASD_PARTITIONS*>(
        bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info)));
    ASSERT_TRUE(partitions);
    DEVICE_WORLD world(factory, "tk6", 3);
    std::unique_ptr<ASM2_IASD_REGIONS> regions(asm2_asd_regions_new(*world.device, world.masks, *partitions));
    const ASMMDB_ITYPE_DEVICE& type = world.device->get_type();

    // Every CRAM bit of every member's physical blocks, in its region.
    for (int i = 0; i < 3; ++i)
        for (VSYM member : partitions->get_blocks(i)) {
            const ASMMDB_SYMBOL uid = db_sym(factory, member.cname());
            const ASMMDB_ITYPE_SECTOR_ID& id = *type.get_sector_id(uid);
            const ASMMDB_ITYPE_SECTOR& sector = *world.device->get_sector(0, id.get_x0(), id.get_x1(), {}).get_sector_type();
            for (std::int32_t p : sector.get_pblocks().get_indices(uid)) {
                const ASMMDB_TYPE_AREA& a = sector.get_pblocks().get_pblock(static_cast<std::uint32_t>(p)).get_area(kCram);
                for (std::uint32_t d = 0; d < a.num_data; ++d)
                    for (std::uint32_t ad = 0; ad < a.num_addresses; ++ad)
                        world.own(i, id.get_x0(), id.get_x1(),
                                  sector.get_position_2d(kCram, a.first_data + d, a.first_address + ad));
            }
        }

    const NAMED_TYPE_DEVICE tk6("tk6", "teskar");
    regions->generate_test_data(tk6, *partitions, 2);
    const LINES lines = file_lines();
    ASSERT_EQ(lines.size(), 6u);
    const std::regex form(R"(\((-?\d+),(-?\d+),(-?\d+)\) (-?\d+))");
    const int ids[] = {0, 0, 1, 1, 7, 7};
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[k], m, form));
        const int s = std::stoi(m[1]), address = std::stoi(m[2]), data = std::stoi(m[3]), id = std::stoi(m[4]);
        EXPECT_EQ(id, ids[k]);
        ASSERT_TRUE(s == 0 || s == 1);
        const ASMMDB_TYPE_DPOS position = world.device->get_sector(0, static_cast<std::uint32_t>(s), 0, {})
                                              .get_sector_type()
                                              ->get_position_2d(kCram, static_cast<std::uint32_t>(data),
                                                                static_cast<std::uint32_t>(address - 32 * s));
        EXPECT_TRUE(world.mask(static_cast<int>(k / 2), static_cast<std::uint32_t>(s), 0, kCram).get_bit(position));
    }
    const std::string first = file_text();
    regions->generate_test_data(tk6, *partitions, 2);
    EXPECT_EQ(file_text(), first);
}
