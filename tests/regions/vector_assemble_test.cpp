// The region vector pass: the identification vectors of the PR sample
// (varlo_pr.design) over the sample device's listener masks, and settings
// of builder-made block types (one to five bits set to 1, weak and definite
// 0 values, an unplaced bit) with inline intents, the intent attributes
// cache, and the records the pass leaves out.
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/assembly_fixture.h"
#include "regions/pr_sample_fixture.h"
#include "bitforge/regions/asm2_bit_listener.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_vector_assemble.h"
#include "bitmodel/asmm_instance.h"
#include "bitmodel/assembly_db.h"
#include "fitbundle/dbcm_loader.h"
#include "partselect/partselect.h"
#include "regionseal/regionseal.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;
using E = std::vector<std::uint64_t>;

constexpr std::uint32_t CRAM = IASMMDB::CRAM;

// The level-0 ASM2 debug lines recorded since the last call.
L debug_lines()
{
    L lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
    msg_clear_recorded();
    return lines;
}

std::size_t count_lines(const L& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line); }

L lines_starting(const L& lines, const std::string& prefix)
{
    L out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

std::string summary(int bits, int vectors, const std::string& region, int skipped)
{
    return "Regions Vectors assembler sets " + std::to_string(bits) + " CRAM bits to identify " +
           std::to_string(vectors) + " bit vectors for region " + region + ", skipping " + std::to_string(skipped) +
           " vectors with no high bits";
}

const char* const kCreateLab =
    "Region Vectors assemble ============ DBCM_INTENT_ATTRIBUTES_CACHE::create lab ==============";

// ---------------------------------------------------------------- the PR sample

// The PR sample assembled with the region listener, and its PR regions
// over the listener's masks.
class SampleVectors : public PrSampleRegions {
protected:
    // A new pass (reading the knobs as they are now) run over the regions.
    void run()
    {
        std::unique_ptr<ASM2_IREGIONS_VECTOR_ASSEMBLE> pass(asm2_regions_vector_assemble_new(
            m_chip->get_dbcm_device(), m_instance->get_asmm_instance(), asm2_regions_debug_stream()));
        pass->assemble(bits(), m_chip->get_pr_partitions(), *m_regions);
    }

    // CRAM flat position of a bit of a block instance in its sector.
    std::uint64_t flat(std::uint32_t x, std::uint32_t y, const char* uid, const char* bit)
    {
        const ASMMDB_SYMBOLS& symbols = *m_factory->get_symbols();
        const ASMMDB_ITYPE_SECTOR& type = *m_regions->get_pr_region(0)->get_pr_sector(x, y)->get_type_sector();
        return type.get_position(symbols.get_symbol(uid).get_id(), symbols.get_symbol(bit).get_id()).value() >> 5;
    }
};

// top.u1: power=low drives lab_en to a definite 0 (no vector). top.u1.u2:
// no vectors. top.u2: power=low again, mode=on sets lab_en, mode=bypass
// sets lab_en and lab_byp.
TEST_F(SampleVectors, SampleRegionsRegisterTheirVectors)
{
    build_regions();
    msg_clear_recorded();
    run();
    EXPECT_EQ(debug_lines(), (L{summary(0, 0, "top.u1", 1), summary(3, 2, "top.u2", 1)}));

    const PRSEC_VECTOR_STORE& u2 = *m_regions->get_pr_region(3)->get_pr_sector(1, 1)->get_vector_recorder();
    const std::uint64_t en = flat(1, 1, "CORE_1_1.lab_0", "lab_en");
    const std::uint64_t byp = flat(1, 1, "CORE_1_1.lab_0", "lab_byp");
    EXPECT_NE(en, byp);
    EXPECT_EQ(u2.get_entries(1), (E{en}));
    EXPECT_EQ(u2.get_entries(2), (E{en, byp}));
    // The knob is off: no vectors mask.
    EXPECT_EQ(m_regions->get_pr_region(3)->get_pr_sector(1, 1)->get_vectors_mask(), nullptr);

    // top.u1 has security sectors but no vector; the region without
    // vectors and the static region have none.
    const PRSEC_VECTOR_STORE* u1 = m_regions->get_pr_region(1)->get_pr_sector(0, 1)->get_vector_recorder();
    ASSERT_NE(u1, nullptr);
    EXPECT_TRUE(u1->get_entries(1).empty());
    EXPECT_TRUE(u1->get_entries(2).empty());
    for (int r : {0, 2})
        for (std::uint32_t x = 0; x < 2; ++x)
            for (std::uint32_t y = 0; y < 2; ++y) {
                EXPECT_EQ(m_regions->get_pr_region(r)->get_pr_sector(x, y)->get_vector_recorder(), nullptr);
                EXPECT_EQ(m_regions->get_pr_region(r)->get_pr_sector(x, y)->get_vector_listener(), nullptr);
            }
}

// The knob's lines: lab's entry is built once for the two regions that name
// lab blocks, and the region without vectors is reported.
TEST_F(SampleVectors, DebugLinesOfTheSample)
{
    build_regions();
    cfg_set_value("debug_regions_security_translation", "on");
    msg_clear_recorded();
    run();
    const L lines = debug_lines();
    EXPECT_EQ(count_lines(lines, kCreateLab), 1u);
    const L expected_entry = {
        // Sorted fitter names; clk_inv comes from the sub-intent sharing
        // the block's path.
        " dbcm attribute [0] = clk_inv",
        " dbcm attribute [1] = lut_mask",
        " dbcm attribute [2] = mode",
        " dbcm attribute [3] = power",
        " asmm attribute [0] = 2 clk_inv",
        " asmm attribute [1] = 3 lut_mask",
        " asmm attribute [2] = 0 mode",
        " asmm attribute [3] = 1 power",
    };
    const auto create = std::find(lines.begin(), lines.end(), kCreateLab);
    ASSERT_NE(create, lines.end());
    EXPECT_EQ(L(create + 1, create + 1 + static_cast<std::ptrdiff_t>(expected_entry.size())), expected_entry);

    L flow;
    for (const std::string& l : lines)
        if (l.rfind(" ", 0) != 0 && l != kCreateLab) flow.push_back(l);
    const std::string on_first = VSYM::find(VSYM_BCM_NAMESPACE, "on").id() < VSYM::find(VSYM_BCM_NAMESPACE, "bypass").id()
                                     ? "on"
                                     : "bypass";
    const std::string on_second = on_first == "on" ? "bypass" : "on";
    auto set_line = [](const std::string& v) {
        return "PR Vectors assemble - set " + std::to_string(v == "on" ? 1 : 2) + " bits for DBCM setting " + v;
    };
    const L expected = {
        "PR vectors assemble - process block CORE_0_1.lab_0",
        "PR Vectors assemble -  set dbcm attribute 3 to asmm attribute power",
        "PR Vectors assemble - no bits are set for DBCM setting low",
        summary(0, 0, "top.u1", 1),
        "Regions Vectors assembler skips region top.u1.u2 - no vectors to identify",
        "PR vectors assemble - process block CORE_1_1.lab_0",
        "PR Vectors assemble -  set dbcm attribute 3 to asmm attribute power",
        "PR Vectors assemble - no bits are set for DBCM setting low",
        "PR Vectors assemble -  set dbcm attribute 2 to asmm attribute mode",
        set_line(on_first),
        set_line(on_second),
        summary(3, 2, "top.u2", 1),
    };
    EXPECT_EQ(flow, expected);
    cfg_clear_all();
}

// With "asm2_pr_dump_masks" the regions attach their security sectors with
// the device, and each registered vector's bits enter the vectors mask.
TEST_F(SampleVectors, DumpKnobAddsTheVectorsMask)
{
    build_regions();
    cfg_set_value("asm2_pr_dump_masks", "on");
    run();
    const ASMM_IMASK* mask = m_regions->get_pr_region(3)->get_pr_sector(1, 1)->get_vectors_mask();
    ASSERT_NE(mask, nullptr);
    std::vector<std::uint32_t> set;
    for (std::uint32_t f = 0; f < mask->get_width(); ++f)
        if (mask->get_bit(ASMMDB_TYPE_DPOS::make(CRAM, f))) set.push_back(f);
    std::vector<std::uint32_t> expected{static_cast<std::uint32_t>(flat(1, 1, "CORE_1_1.lab_0", "lab_en")),
                                        static_cast<std::uint32_t>(flat(1, 1, "CORE_1_1.lab_0", "lab_byp"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(set, expected);
    // Every sector of a region with vectors gets one; top.u1's stays empty.
    const ASMM_IMASK* u1 = m_regions->get_pr_region(1)->get_pr_sector(0, 0)->get_vectors_mask();
    ASSERT_NE(u1, nullptr);
    for (std::uint32_t f = 0; f < u1->get_width(); ++f) EXPECT_FALSE(u1->get_bit(ASMMDB_TYPE_DPOS::make(CRAM, f)));
    EXPECT_EQ(m_regions->get_pr_region(2)->get_pr_sector(0, 0)->get_vectors_mask(), nullptr);
    cfg_clear_all();
}

// ---------------------------------------------------------------- builder-made block types

// Family varlo. Block type "vec": CRAM bits b0..b4 (data bits 0-4 of
// address 0) and the unplaced bx (data bit 5); enumeration "sel" with one
// value per case below, bit vector "mask" over b0 and b1. Block type "bad":
// attribute "lost", which its intent lacks. Block type "ram": an ERAM bit.
// Sector types: "core" (CRAM 8 data bits by 8 addresses) with vec_0
// (address 0), bad_0 (address 1) and vec_1 (address 2); "core_eram" (ERAM only) with ram_0;
// "hssi" (an HSSI sector with CRAM) with vec_0. Device "dev": CORE (0, 0)
// core, CORE (0, 1) core_eram, HSSI (0, 0) hssi.
const std::vector<std::string> kSelValues = {"none", "weak", "one", "two", "three", "four", "five", "unplaced"};

std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db()
{
    using V = std::vector<std::uint32_t>;
    ASMMDB_BUILDER b("varlo");
    auto vec = b.block_type("vec");
    vec.enum_attribute("sel", kSelValues);
    vec.bitvec_attribute("mask", 2);
    for (std::uint32_t i = 0; i < 5; ++i) vec.bit_at("b" + std::to_string(i), CRAM, i, 0);
    vec.bit_at("bx", CRAM, 5, 0, false, true);
    vec.map_enum("sel", {"b0", "b1", "b2", "b3", "b4", "bx"},
                 {
                     V{3, 3, 3, 3, 3, 3},  // none: definite 0s
                     V{2, 2, 1, 0, 2, 3},  // weak
                     V{4, 3, 2, 0, 0, 0},  // one
                     V{4, 0, 0, 0, 4, 0},  // two
                     V{4, 4, 4, 0, 0, 0},  // three
                     V{4, 4, 4, 4, 0, 0},  // four
                     V{4, 4, 4, 4, 4, 0},  // five
                     V{0, 4, 0, 0, 0, 4},  // unplaced: bx is not placed
                 });
    vec.map_bitvec("mask", {"b0", "b1"}, {0, 1});
    auto bad = b.block_type("bad");
    bad.enum_attribute("lost", {"x"});
    bad.bit_at("l0", CRAM, 0, 0);
    bad.map_enum("lost", {"l0"}, {V{4}});
    auto ram = b.block_type("ram");
    ram.enum_attribute("ram_mode", {"off", "on"});
    ram.bit_at("r0", IASMMDB::ERAM, 0, 0);
    ram.map_enum("ram_mode", {"r0"}, {V{3}, V{4}});

    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(CRAM, 8, 8);
    core.pblock("vec_0", "vec").area_2d(CRAM, 0, 1, 0, 8);
    core.pblock("bad_0", "bad").area_2d(CRAM, 1, 1, 0, 8);
    core.pblock("vec_1", "vec").area_2d(CRAM, 2, 1, 0, 8);
    auto core_eram = b.sector_type("core_eram", IASMMDB::CORE);
    core_eram.nspace_2d(IASMMDB::ERAM, 2, 4);
    core_eram.pblock("ram_0", "ram").area_2d(IASMMDB::ERAM, 0, 4, 0, 2);
    auto hssi = b.sector_type("hssi", IASMMDB::HSSI);
    hssi.nspace_2d(CRAM, 8, 8);
    hssi.pblock("vec_0", "vec").area_2d(CRAM, 0, 1, 0, 8);
    b.device("dev")
        .sector(IASMMDB::CORE, 0, 0, "core")
        .sector(IASMMDB::CORE, 0, 1, "core_eram")
        .sector(IASMMDB::HSSI, 0, 0, "hssi");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// The fitter's intents of the three block types. "vec" lists its
// attributes unsorted and has "ghost", which the bit model lacks.
const char* const kIntents = R"(
intent {
  name: "vec"
  attribute { name: "sel" flat_name: "SEL" kind: ENUMERATION
    value { name: "none" } value { name: "weak" } value { name: "one" } value { name: "two" }
    value { name: "three" } value { name: "four" } value { name: "five" } value { name: "unplaced" } }
  attribute { name: "mask" flat_name: "MASK" kind: BITVEC width: 2 }
  attribute { name: "ghost" flat_name: "GHOST" kind: ENUMERATION value { name: "boo" } }
}
intent { name: "bad" attribute { name: "found" flat_name: "FOUND" kind: ENUMERATION value { name: "x" } } }
intent { name: "ram" attribute { name: "ram_mode" flat_name: "RAM_MODE" kind: ENUMERATION value { name: "off" } value { name: "on" } } }
intent { name: "wide"
  attribute { name: "a" kind: ENUMERATION value { name: "v" } } attribute { name: "b" kind: ENUMERATION value { name: "v" } }
  attribute { name: "c" kind: ENUMERATION value { name: "v" } } attribute { name: "d" kind: ENUMERATION value { name: "v" } } }
)";

// The builder database in the bit model, a design of the intents above
// whose PR regions are "root" and the regions given, and the PR regions
// with masks of their own in which region i owns every CRAM bit of the
// CORE sectors.
struct WORLD {
    explicit WORLD(const std::string& regions_text, const std::string& instances = "")
        : db(make_db()),
          instance(bitmodel_create_iinstance(*db)),
          device(instance->get_value_factory().create_device(db->get_symbols()->get_symbol("dev"))),
          storage(make_storage(*device))
    {
        std::string error;
        design = dbcm_parse_design("device: \"dev\" part: \"p\"\n" + std::string(kIntents) +
                                       "instance { name: \"CORE_0_0.vec_0\" type: \"vec\" }\n" + instances +
                                       "pr_regions { region { name: \"root\" } " + regions_text + " }\n",
                                   "inline.design", error);
        if (!design) throw std::runtime_error(error);
        const DBCM_REGIONS& pr = *design->chip.get_pr_regions();
        ASM2_PROJECT_REVISION_INFO info;
        info.base_revisions.resize(static_cast<std::size_t>(pr.get_nregions()));
        partitions.reset(bitforge_create_ipartitions(pr, ASM2_IPARTITIONS::PR, info));
        regions = std::make_unique<ASM2_PR_REGIONS>();
        for (int i = 0; i < pr.get_nregions(); ++i) {
            std::unique_ptr<ASM2_IPR_REGION> region(asm2_pr_region_new(device->get_type(), pr.get_name(i), i == 0));
            region->create_masks(*device);
            for (std::uint32_t y = 0; y < 2; ++y) {
                ASM2_IPR_REGION_SECTOR& s = *region->get_pr_sector(0, y);
                if (ASMM_IMASK* mask = s.get_mask(CRAM))
                    for (std::uint32_t f = 0; f < mask->get_width(); ++f) mask->set_bit(pos(f), true);
            }
            regions->add(std::move(region));
        }
    }

    // Storage of the CORE sectors, so that they make masks of their size.
    static std::deque<SECTOR_STORAGE> make_storage(ASMM_IDEVICE& bits)
    {
        std::deque<SECTOR_STORAGE> out;
        for (std::uint32_t y = 0; y < 2; ++y) out.emplace_back(bits.get_sector(IASMMDB::CORE, 0, y, ASMMDB_SYMBOL()));
        return out;
    }

    static ASMMDB_TYPE_DPOS pos(std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(CRAM, flat); }

    void run()
    {
        std::unique_ptr<ASM2_IREGIONS_VECTOR_ASSEMBLE> pass(
            asm2_regions_vector_assemble_new(design->device, *instance, asm2_regions_debug_stream()));
        pass->assemble(*device, *partitions, *regions);
    }

    const PRSEC_VECTOR_STORE* store(int region, std::uint32_t y = 0)
    {
        return regions->get_pr_region(region)->get_pr_sector(0, y)->get_vector_recorder();
    }

    // The CRAM flat position of bit b<i> of CORE_0_0.vec_0.
    std::uint64_t b(int i) const
    {
        const ASMMDB_SYMBOLS& symbols = *db->get_symbols();
        return device->get_type()
                   .get_type_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL())
                   ->get_position(symbols.get_symbol("CORE_0_0.vec_0").get_id(),
                                  symbols.get_symbol(("b" + std::to_string(i)).c_str()).get_id())
                   .value() >>
               5;
    }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db;
    std::unique_ptr<ASMM_IINSTANCE> instance;
    std::unique_ptr<ASMM_IDEVICE> device;
    std::deque<SECTOR_STORAGE> storage;
    std::unique_ptr<DBCM_DESIGN> design;
    std::unique_ptr<ASM2_IPARTITIONS> partitions;
    std::unique_ptr<ASM2_PR_REGIONS> regions;
};

std::string vec_region(const std::string& settings)
{
    return "region { name: \"p1\" vector { instance: \"CORE_0_0.vec_0\" " + settings + " } }";
}

class BuilderVectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg_clear_all();
        msg_clear_recorded();
    }
    void TearDown() override { cfg_clear_all(); }
};

// One setting of "sel" per case: the vector registered, or the error.
TEST_F(BuilderVectors, SettingsByBitsSetToOne)
{
    const struct {
        const char* value;
        std::vector<int> bits;  // b<i> of the vector, in order
        const char* error;
    } cases[] = {
        {"none", {}, nullptr},
        {"weak", {}, nullptr},
        {"one", {0}, nullptr},
        {"two", {0, 4}, nullptr},
        {"unplaced", {1}, nullptr},
        {"three", {}, "Unsupported vector size = 3"},
        {"four", {}, "Unsupported vector size = 4"},
        {"five", {}, "nbits <= MAX_VECTOR_SIZE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WORLD w(vec_region(std::string("setting { attribute: \"sel\" value: \"") + c.value + "\" }"));
        msg_clear_recorded();
        if (c.error) {
            EXPECT_INTERNAL_ERROR(w.run(), c.error);
            // Nothing reached the store.
            EXPECT_TRUE(w.store(1)->get_entries(1).empty());
            EXPECT_TRUE(w.store(1)->get_entries(2).empty());
            continue;
        }
        w.run();
        const int n = static_cast<int>(c.bits.size());
        EXPECT_EQ(debug_lines(), (L{summary(n, n ? 1 : 0, "p1", n ? 0 : 1)}));
        E expected;
        for (int i : c.bits) expected.push_back(w.b(i));
        EXPECT_EQ(w.store(1)->get_entries(1), n == 1 ? expected : E{});
        EXPECT_EQ(w.store(1)->get_entries(2), n == 2 ? expected : E{});
    }
}

// Several settings and values: each value is one vector; a bit vector has
// no value list; an unknown value symbol gives its line and no vector.
TEST_F(BuilderVectors, ValuesOfSettingsAndUnknownSymbols)
{
    cfg_set_value("debug_regions_security_translation", "on");
    cfg_set_value("asm2_pr_dump_masks", "on");
    WORLD w(vec_region("setting { attribute: \"sel\" value: \"two\" value: \"nosuch\" value: \"one\" value: \"none\" } "
                       "setting { attribute: \"mask\" value: \"one\" }"));
    msg_clear_recorded();
    w.run();
    const L lines = lines_starting(debug_lines(), "PR ");
    const L expected_unknown = {"PR Vectors assemble - unable to map DBCM setting nosuch",
                                "PR Vectors assemble - unable to map DBCM setting one"};
    EXPECT_EQ(lines_starting(lines, "PR Vectors assemble - unable"), expected_unknown);
    EXPECT_EQ(count_lines(lines, "PR Vectors assemble -  set dbcm attribute 2 to asmm attribute sel"), 1u);
    EXPECT_EQ(count_lines(lines, "PR Vectors assemble -  set dbcm attribute 1 to asmm attribute mask"), 1u);
    EXPECT_EQ(count_lines(lines, "PR Vectors assemble - set 2 bits for DBCM setting two"), 1u);
    EXPECT_EQ(count_lines(lines, "PR Vectors assemble - set 1 bits for DBCM setting one"), 1u);
    EXPECT_EQ(count_lines(lines, "PR Vectors assemble - no bits are set for DBCM setting none"), 1u);
    EXPECT_EQ(w.store(1)->get_entries(1), (E{w.b(0)}));
    EXPECT_EQ(w.store(1)->get_entries(2), (E{w.b(0), w.b(4)}));
    const ASMM_IMASK* mask = w.regions->get_pr_region(1)->get_pr_sector(0, 0)->get_vectors_mask();
    ASSERT_NE(mask, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mask->get_bit(WORLD::pos(static_cast<std::uint32_t>(w.b(i)))), i == 0 || i == 4) << i;
}

// A fitter attribute without a bit-model counterpart (-1), and an index
// beyond the block type's attributes, write a line and pass the setting
// over instead of indexing outside the mapping.
TEST_F(BuilderVectors, UnmappedAttributeIndexIsPassedOver)
{
    // CORE_0_0.vec_1 is a "wide" block to the fitter: its index 3 ("d")
    // lies beyond the three names of vec, the type of its physical block.
    WORLD w(vec_region("setting { attribute: \"ghost\" value: \"boo\" } setting { attribute: \"sel\" value: \"one\" }") +
                " region { name: \"p2\" vector { instance: \"CORE_0_0.vec_1\" setting { attribute: \"d\" value: \"v\" } "
                "setting { attribute: \"a\" value: \"v\" } } }",
            "instance { name: \"CORE_0_0.vec_1\" type: \"wide\" }\n");
    msg_clear_recorded();
    w.run();
    // Index 0 of "wide" ("a") is vec's "ghost".
    const L expected = {
        "PR Vectors assemble - unable to map DBCM attribute 0",
        summary(1, 1, "p1", 0),
        "PR Vectors assemble - unable to map DBCM attribute 3",
        "PR Vectors assemble - unable to map DBCM attribute 0",
        summary(0, 0, "p2", 0),
    };
    EXPECT_EQ(debug_lines(), expected);
    EXPECT_EQ(w.store(1)->get_entries(1), (E{w.b(0)}));
    EXPECT_TRUE(w.store(2)->get_entries(1).empty());
}

// Records the pass leaves out: a sector uid (no physical block), a name the
// database does not know, a block of an HSSI sector and one of a CORE
// sector without CRAM.
TEST_F(BuilderVectors, RecordsWithoutAPlaceAreLeftOut)
{
    const std::string sel = "setting { attribute: \"sel\" value: \"one\" }";
    const std::string ram = "setting { attribute: \"ram_mode\" value: \"on\" }";
    WORLD w("region { name: \"p1\" vector { instance: \"CORE_0_0\" " + sel + " } vector { instance: \"ghost.vec_0\" " +
                sel + " } vector { instance: \"HSSI_0_0.vec_0\" " + sel + " } vector { instance: \"CORE_0_1.ram_0\" " +
                ram + " } }",
            "instance { name: \"CORE_0_0\" type: \"vec\" }\ninstance { name: \"ghost.vec_0\" type: \"vec\" }\n"
            "instance { name: \"HSSI_0_0.vec_0\" type: \"vec\" }\ninstance { name: \"CORE_0_1.ram_0\" type: \"ram\" }\n");
    ASSERT_FALSE(w.db->get_symbols()->get_symbol("HSSI_0_0.vec_0").is_null());
    ASSERT_FALSE(w.db->get_symbols()->get_symbol("CORE_0_1.ram_0").is_null());
    msg_clear_recorded();
    w.run();
    const L expected = {
        "Not able to retrieve a valid block index for UID CORE_0_0",
        "Not able to retrieve a valid block index for UID ghost.vec_0",
        summary(0, 0, "p1", 0),
    };
    EXPECT_EQ(debug_lines(), expected);
    EXPECT_TRUE(w.store(1)->get_entries(1).empty());
}

TEST_F(BuilderVectors, UnknownFlatNameOfABitModelAttribute)
{
    WORLD w("region { name: \"p1\" vector { instance: \"CORE_0_0.bad_0\" setting { attribute: \"found\" value: \"x\" } } }",
            "instance { name: \"CORE_0_0.bad_0\" type: \"bad\" }\n");
    EXPECT_INTERNAL_ERROR(w.run(), "Unknown flat name LOST for block bad");
}

// The cache on its own: sorted fitter names, the bit-model attribute of
// each index, the enumeration values by symbol, and one build per block
// type.
TEST_F(BuilderVectors, CacheMapsSortedNamesToTheBitModel)
{
    WORLD w("");
    const ASMMDB_SYMBOLS& symbols = *w.db->get_symbols();
    const std::uint32_t vec = symbols.get_symbol("vec").get_id();
    msg_clear_recorded();
    DBCM_INTENT_ATTRIBUTES_CACHE cache(w.db->get_block_types(), symbols, w.design->device, &asm2_regions_debug_stream());
    EXPECT_EQ(cache.find(vec), nullptr);
    const DBCM_INTENT_ATTRIBUTES_CACHE::ENTRY& entry = cache.get(vec);
    EXPECT_EQ(&cache.get(vec), &entry);
    EXPECT_EQ(cache.find(vec), &entry);
    EXPECT_EQ(entry.m_intent_indexes, (L{"ghost", "mask", "sel"}));
    EXPECT_EQ(entry.m_attributes_indexes, (std::vector<std::int32_t>{-1, 1, 0}));
    EXPECT_EQ(entry.positions.at("SEL"), 2);
    EXPECT_EQ(entry.positions.at("GHOST"), 0);
    ASSERT_EQ(entry.values.size(), 3u);
    EXPECT_TRUE(entry.values[0].empty());
    EXPECT_TRUE(entry.values[1].empty());  // a bit vector
    ASSERT_EQ(entry.values[2].size(), kSelValues.size());
    for (std::size_t j = 0; j < kSelValues.size(); ++j)
        EXPECT_EQ(entry.find_value(2, VSYM::use(VSYM_BCM_NAMESPACE, kSelValues[j].c_str()).id()),
                  static_cast<std::int32_t>(j))
            << kSelValues[j];
    EXPECT_TRUE(std::is_sorted(entry.values[2].begin(), entry.values[2].end()));
    EXPECT_EQ(entry.find_value(2, VSYM::use(VSYM_BCM_NAMESPACE, "boo").id()), -1);
    EXPECT_EQ(entry.find_value(1, VSYM::use(VSYM_BCM_NAMESPACE, "one").id()), -1);
    const L expected = {
        "Region Vectors assemble ============ DBCM_INTENT_ATTRIBUTES_CACHE::create vec ==============",
        " dbcm attribute [0] = ghost",
        " dbcm attribute [1] = mask",
        " dbcm attribute [2] = sel",
        " asmm attribute [0] = -1",
        " asmm attribute [1] = 1 mask",
        " asmm attribute [2] = 0 sel",
    };
    EXPECT_EQ(debug_lines(), expected);
    // create builds afresh, replacing the entry.
    cache.create(vec);
    EXPECT_EQ(debug_lines().size(), expected.size());

    // A block type without an intent maps nothing.
    const std::uint32_t ram = symbols.get_symbol("ram").get_id();
    DBCM_DESIGN empty;
    DBCM_INTENT_ATTRIBUTES_CACHE quiet(w.db->get_block_types(), symbols, empty.device, nullptr);
    EXPECT_INTERNAL_ERROR(quiet.get(ram), "Unknown flat name RAM_MODE for block ram");
    EXPECT_TRUE(debug_lines().empty());
}

}  // namespace
