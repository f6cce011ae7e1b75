// The file loader and the builder: equal databases for one small case,
// errors that name the file and line.
#include "typevault/asmmdb_builder.h"
#include "typevault/asmmdb_dump.h"
#include "typevault_fixture.h"

#include <sstream>

#include <sys/resource.h>

namespace {

// The file form of the database that build_small() makes by calls; a change to one needs the same
// change in the other. The ranges expand to numbered names: "v" gives v0 at a1 0 and v1 at a1 1,
// and "b" gives b0 at addresses 0 to 2 and b1 at 3 to 5, with IOCSR offsets 0 and 16. The family
// differs in case between the two forms, and the dumps must still be equal.
const char* const kSmall = R"(family: "Varlo"
nspace_rule { nspace: "IOCSR" chain_width: 8 }
block_type {
  name: "blk"
  attribute { name: "mode" value: "off" value: "on" }
  attribute { name: "vec" width: 2 }
  bit { name: "en" nspace: "CRAM" a0: 0 a1: 1 inverted: true }
  bit_range { prefix: "v" count: 2 nspace: "CRAM" a0: 1 a1: 0 a1_step: 1 }
  bit { name: "io" nspace: "IOCSR" a0: 1 a1: 2 }
  bit { name: "gone" nspace: "CRAM" a0: 0 a1: 0 excluded: true }
  bit { name: "loose" nspace: "CRAM" a0: 1 a1: 2 abit_only: true }
  mapping { attribute: "mode" bit: "en" bit: "io" pattern: "3 1" pattern: "4 2" }
  mapping { attribute: "vec" bits_from { prefix: "v" count: 2 } identity: true }
  rename { bitmodel: "vec" flat: "BLK__VECTOR" }
}
sector_type {
  name: "core" kind: "CORE"
  nspace { nspace: "CRAM" data_width: 4 add_width: 8 }
  nspace { nspace: "IOCSR" width: 32 }
  pblock_range {
    uid_prefix: "b" block_type: "blk" count: 2
    area { nspace: "CRAM" first_address: 0 num_addresses: 3 first_data: 0 num_data: 2 address_step: 3 }
    area { nspace: "IOCSR" offset: 0 length: 16 offset_step: 16 }
  }
}
device {
  name: "tiny" icd_device: "tiny_icd" icd_version: "1"
  sector_grid { kind: "CORE" rows: 1 columns: 2 sector_type: "core" }
}
)";

// Writes out by hand what the ranges in kSmall generate. The order of the calls matters, because
// it sets the indices of bits and blocks that the dump and the test rely on: en, v0, v1, io, gone,
// loose. The caller owns the returned factory.
ASMMDB_ITYPE_FACTORY* build_small()
{
    ASMMDB_BUILDER b("varlo");
    // The chain width of 8 scales a0 of an IOCSR bit: io with a0 1 and a1 2 is bit 1 * 8 + 2 = 10
    // of its area.
    b.nspace_rule(IASMMDB::IOCSR, 32, 8);
    auto blk = b.block_type("blk");
    blk.enum_attribute("mode", {"off", "on"}).bitvec_attribute("vec", 2);
    // The flags after the two address parts are inverted and then excluded, so en is inverted,
    // while gone below passes false, true to be excluded without being inverted.
    blk.bit_at("en", IASMMDB::CRAM, 0, 1, true).bit_at("v0", IASMMDB::CRAM, 1, 0).bit_at("v1", IASMMDB::CRAM, 1, 1);
    blk.bit_at("io", IASMMDB::IOCSR, 1, 2).bit_at("gone", IASMMDB::CRAM, 0, 0, false, true);
    // abit() adds an addressable bit with no entry among the block's bits, which is what abit_only
    // says in the file.
    blk.abit("loose", IASMMDB::CRAM, 1, 2);
    // Patterns follow the order of the attribute's values, and the entries of a pattern the order
    // of the bits: "off" gives en 3 and io 1, "on" gives en 4 and io 2. The list {0, 1} is the
    // file's identity mapping written out.
    blk.map_enum("mode", {"en", "io"}, {{3, 1}, {4, 2}}).map_bitvec("vec", {"v0", "v1"}, {0, 1});
    blk.rename("vec", "BLK__VECTOR");
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 4, 8).nspace_1d(IASMMDB::IOCSR, 32);
    core.pblock("b0", "blk").area_2d(IASMMDB::CRAM, 0, 3, 0, 2).area_1d(IASMMDB::IOCSR, 0, 16);
    // The second block starts where the first ends, at address 3 and at IOCSR bit 16; these are
    // the sums the file leaves to address_step and offset_step.
    core.pblock("b1", "blk").area_2d(IASMMDB::CRAM, 3, 3, 0, 2).area_1d(IASMMDB::IOCSR, 16, 16);
    b.device("tiny", "tiny_icd", "1").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 0, 1, "core");
    return b.build();
}

// Turns a database into text, so that two of them can be compared as strings and a mismatch shows
// up as readable output.
std::string dump(const ASMMDB_ITYPE_FACTORY& f)
{
    std::ostringstream os;
    asmmdb_dump(os, f, true);
    return os.str();
}

}  // namespace

TEST(TypevaultLoader, BuilderAndLoaderGiveEqualDatabases)
{
    std::vector<std::string> errors;
    // The text is parsed from memory; "small.ddb" is the name used in error messages and need not
    // exist on disk.
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> loaded(asmmdb_parse_type_factory(kSmall, "small.ddb", &errors));
    // On failure the first error is printed; the test for empty keeps front() from being called on
    // an empty vector.
    ASSERT_TRUE(loaded) << (errors.empty() ? "" : errors.front());
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> built(build_small());
    ASSERT_TRUE(built);
    EXPECT_EQ(dump(*loaded), dump(*built));
    // A few answers behind the dump.
    const ASMMDB_ITYPE_SECTOR& core = *built->get_device_types().get_device(0).get_type_sector(IASMMDB::CORE, 0, 1, 0);
    const ASMMDB_TYPE_PBLOCK& b1 = core.get_pblocks().get_pblock(1);
    // Here a0 counts data and a1 counts addresses from the corner of the area. The area of b1
    // starts at address 3, data 0, so the bit is at address 4, data 0, which is flat position 4 +
    // 0 * 8 = 4.
    EXPECT_EQ(b1.get_position(0), ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 3 + 1, 0, 8));  // en: a0 0, a1 1
    // Index 3 is io, after en, v0 and v1. The position is 26: 16 for the area of b1 and 10 within
    // it.
    EXPECT_EQ(b1.get_position(3), ASMMDB_TYPE_DPOS::make(IASMMDB::IOCSR, 16 + 8 + 2));     // io: chain 1 x 8 + 2
    // The six are en, v0, v1, io, gone and loose. The excluded bit gone counts here and among the
    // bits, too.
    EXPECT_EQ(built->get_block_types().get_block(0).get_abits().get_count(), 6u);
    EXPECT_EQ(built->get_block_types().get_block(0).get_bits().get_count(), 5u);  // "loose" is no bit
    EXPECT_TRUE(built->get_block_types().get_block(0).get_abits().get_abit(0).is_inverted());
}

// Runs a table of faulty texts through the parser. Each has to give no factory and a first error
// that starts with the file name and the line of the fault.
TEST(TypevaultLoader, MalformedFilesNameFileAndLine)
{
    struct CASE {
        // Label of the case, shown with a failure through SCOPED_TRACE.
        const char* what;
        // A std::string rather than a pointer, since the cases are put together from the shared
        // pieces below and must own the result.
        std::string text;
        int line;
        // A part of the expected message; the text around it is left open.
        const char* message;
    };
    // The shared pieces have fixed heights, on which the expected lines depend: head and blk take
    // one line each, sec takes two. A newline added to one of them shifts the expected line of the
    // cases that use it.
    const std::string head = "family: \"varlo\"\n";
    const std::string blk = "block_type { name: \"b\" bit { name: \"x\" nspace: \"CRAM\" a0: 0 a1: 3 } }\n";
    const std::string sec = "sector_type { name: \"s\" kind: \"CORE\"\n  nspace { nspace: \"CRAM\" data_width: 4 add_width: 4 }\n";
    // The size cases are chosen to cross one limit while keeping clear of others. A grid of 512 x
    // 512 makes exactly 262144 entries, which is still allowed, so the error falls on the 1 x 1
    // grid after it. 200000 names of over 1000 bytes stay below that count but pass 134217728
    // bytes. 5000 blocks of 1000 bits place 5000000 bits, above 1048576, and 4096 blocks in 1024
    // sectors make 4194304 instances, above 524288.
    const CASE cases[] = {
        {"syntax", head + "block_type { name: \"b\"\n  bit { nam: \"x\" }\n}\n", 3, "no field named \"nam\""},
        {"unterminated", head + "block_type {\n", 3, "Expected identifier"},
        {"unknown namespace", head + "block_type { name: \"b\"\n bit { name: \"x\" nspace: \"CRAMX\" } }\n", 3,
         "unknown namespace \"CRAMX\""},
        {"bad pattern", head + "block_type { name: \"b\" attribute { name: \"m\" value: \"a\" }\n bit { name: \"x\" }\n"
                               " mapping { attribute: \"m\" bit: \"x\" pattern: \"7\" } }\n", 4, "not a bit value 0..4"},
        {"pattern length", head + "block_type { name: \"b\" attribute { name: \"m\" value: \"a\" }\n bit { name: \"x\" }\n"
                                  " mapping { attribute: \"m\" bit: \"x\" pattern: \"33\" } }\n", 4, "has 2 entries for 1 bits"},
        {"bit without address", head + "block_type { name: \"b\"\n bit { name: \"x\" nspace: \"CRAM\" }\n bit { name: \"y\" } }\n",
         4, "bit y has no addressable bit"},
        {"unknown bit", head + "block_type { name: \"b\" attribute { name: \"w\" width: 2 }\n"
                               " mapping { attribute: \"w\" bit: \"nope\" identity: true } }\n", 3, "no such bit nope"},
        {"unknown kind", head + "sector_type { name: \"s\"\n kind: \"KORE\" }\n", 3, "unknown sector kind \"KORE\""},
        {"unknown block type", head + sec + "  pblock { uid: \"p\" block_type: \"zz\" }\n}\n", 4, "no such block type zz"},
        {"overlap", head + blk + sec +
                        "  pblock { uid: \"p\" block_type: \"b\" area { nspace: \"CRAM\" first_address: 0 num_addresses: 4 first_data: 0 num_data: 1 } }\n"
                        "  pblock { uid: \"q\" block_type: \"b\" area { nspace: \"CRAM\" first_address: 0 num_addresses: 4 first_data: 0 num_data: 2 } }\n}\n",
         6, "physical blocks p (#0) and q (#1) overlap in CRAM"},
        {"bit outside area", head + blk + sec +
                                 "  pblock { uid: \"p\" block_type: \"b\" area { nspace: \"CRAM\" first_address: 0 num_addresses: 2 first_data: 0 num_data: 1 } }\n}\n",
         5, "addressable bit x (data 0, address 3) lies outside the area"},
        {"area outside namespace", head + blk + sec + "  pblock { uid: \"p\" block_type: \"b\"\n"
                                                      "    area { nspace: \"CRAM\" first_address: 2 num_addresses: 4 first_data: 0 num_data: 1 } }\n}\n",
         6, "outside 4 x 4"},
        {"missing namespace", head + blk + sec + "  pblock { uid: \"p\" block_type: \"b\"\n    area { nspace: \"ERAM\" first_address: 0 num_addresses: 1 first_data: 0 num_data: 1 } }\n}\n",
         6, "the sector type lacks the namespace"},
        {"duplicate sector", head + sec + "}\ndevice { name: \"d\"\n sector { kind: \"CORE\" sector_type: \"s\" }\n"
                                          " sector { kind: \"CORE\" sector_type: \"s\" }\n}\n", 7, "given twice"},
        {"block type twice", head + "block_type { name: \"b\" }\nblock_type {\n name: \"b\" }\n", 4,
         "block type b given twice"},
        {"huge generator", head + "block_type { name: \"b\"\n bit_range { prefix: \"x\" count: 262145 } }\n", 3,
         "the file's generators make more than 262144 entries"},
        {"generators together", head + sec + "}\ndevice { name: \"d\"\n sector_grid { kind: \"CORE\" rows: 512 columns: 512 sector_type: \"s\" }\n"
                                          " sector_grid { kind: \"IO\" rows: 1 columns: 1 sector_type: \"s\" }\n}\n", 7,
         "the file's generators make more than 262144 entries"},
        {"long generated names", head + blk + sec + "  pblock_range { uid_prefix: \"" + std::string(1000, 'u') +
                                     "\" block_type: \"b\" count: 200000 }\n}\n", 5,
         "more than 134217728 bytes of names"},
        {"namespace beyond a device's", head + "sector_type { name: \"s\" kind: \"CORE\"\n"
                                              "  nspace { nspace: \"CRAM\" data_width: 2147483648 add_width: 1 } }\n",
         3, "namespace CRAM of 2147483648 bits is larger than 16777216"},
        {"large overlapping areas", head + "block_type { name: \"w\" }\n"
                                        "sector_type { name: \"s\" kind: \"CORE\"\n"
                                        "  nspace { nspace: \"CRAM\" data_width: 16777216 add_width: 1 }\n"
                                        "  pblock { uid: \"p\" block_type: \"w\" area { nspace: \"CRAM\" first_address: 0 "
                                        "num_addresses: 1 first_data: 0 num_data: 9000000 } }\n"
                                        "  pblock { uid: \"q\" block_type: \"w\" area { nspace: \"CRAM\" first_address: 0 "
                                        "num_addresses: 1 first_data: 8999999 num_data: 7000000 } }\n}\n",
         6, "physical blocks p (#0) and q (#1) overlap in CRAM"},
        {"too many positions", head + "block_type { name: \"b\"\n bit_range { prefix: \"x\" count: 1000 nspace: \"CRAM\" a0_step: 1 } }\n" +
                                   "sector_type { name: \"s\" kind: \"CORE\"\n"
                                   "  nspace { nspace: \"CRAM\" data_width: 1000 add_width: 5000 }\n"
                                   "  pblock_range { uid_prefix: \"p\" block_type: \"b\" count: 5000\n"
                                   "    area { nspace: \"CRAM\" first_address: 0 num_addresses: 1 first_data: 0 num_data: 1000 address_step: 1 } }\n}\n",
         6, "the database's physical blocks place more than 1048576 addressable bits"},
        {"too many block instances", head + "block_type { name: \"b\" }\n" + sec +
                                         "  pblock_range { uid_prefix: \"p\" block_type: \"b\" count: 4096 } }\n"
                                         "device { name: \"d\"\n sector_grid { kind: \"CORE\" rows: 512 columns: 2 sector_type: \"s\" }\n}\n",
         7, "the database's sectors hold more than 524288 block instances"},
        {"huge grid", head + sec + "}\ndevice { name: \"d\"\n sector { kind: \"CORE\" sector_type: \"s\" }\n"
                                  " grid { kind: \"CORE\" rows: 65536 columns: 32 }\n}\n", 5,
         "makes the database's grids larger than 65536 cells"},
        {"huge address", head + "block_type { name: \"b\"\n bit { name: \"x\" nspace: \"CRAM\" a0: 4000000000 a1: 4000000000 } }\n",
         3, "array too large"},
        {"far sector", head + sec + "}\ndevice { name: \"d\"\n sector { kind: \"CORE\" x0: 4294967295 sector_type: \"s\" }\n}\n", 6,
         "coordinates beyond"},
        {"wrong sector kind", head + sec + "}\ndevice { name: \"d\"\n sector { kind: \"IO\" sector_type: \"s\" }\n}\n", 6,
         "sector type s is of kind CORE"},
        {"image index outside", head + "block_type { name: \"b\"\n bit { name: \"x\" }\n bit { name: \"y\" image_index: 2 } }\n", 4,
         "bit y has image index 2, outside -1 .. 1"},
        {"image index twice", head + "block_type { name: \"b\"\n bit { name: \"x\" }\n bit { name: \"y\" image_index: 0 } }\n", 4,
         "bits x and y share image index 0"},
        {"image index of no bit", head + "block_type { name: \"b\"\n bit { name: \"x\" nspace: \"CRAM\" abit_only: true image_index: 0 } }\n",
         3, "addressable bit x has an image index but no bit"},
        {"mask bit 32", head + "block_type { name: \"b\"\n bit { name: \"x\" nspace: \"CRAM\"\n mask_bit: 32 } }\n", 3,
         "block type b: addressable bit x has bit number 32 in the used mask, outside 0 .. 31"},
        {"listing flag without an address", head + "block_type { name: \"b\"\n bit { name: \"x\" unlisted: true } }\n", 3,
         "bit x has a mask bit or a listing flag but no namespace"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        std::unique_ptr<ASMMDB_ITYPE_FACTORY> f(asmmdb_parse_type_factory(c.text, "bad.ddb", &errors));
        EXPECT_FALSE(f);
        // An ASSERT, because front() below must not be called on an empty vector.
        ASSERT_FALSE(errors.empty());
        std::string prefix = "bad.ddb:" + std::to_string(c.line) + ": ";
        // The first error alone is compared, so a case may cause further ones. The whole message
        // is printed on a mismatch.
        EXPECT_EQ(errors.front().substr(0, prefix.size()), prefix) << errors.front();
        EXPECT_NE(errors.front().find(c.message), std::string::npos) << errors.front();
    }
}

// A bit's image index is its index unless given; -1 gives it none.
TEST(TypevaultLoader, ImageIndices)
{
    // In block b the given indices 2, 0 and 1 reorder x, z and w, and y takes no part. They stay
    // within 0 to 3 and none is shared, as the loader demands. Block c gives no index at all and
    // so shows the default.
    const std::string text = "family: \"varlo\"\nblock_type { name: \"b\"\n bit { name: \"x\" image_index: 2 }\n"
                             " bit { name: \"y\" image_index: -1 }\n bit { name: \"z\" image_index: 0 }\n bit { name: \"w\" image_index: 1 } }\n"
                             "block_type { name: \"c\" bit { name: \"p\" } bit { name: \"q\" } }\n";
    std::vector<std::string> errors;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> f(asmmdb_parse_type_factory(text, "images.ddb", &errors));
    ASSERT_TRUE(f) << (errors.empty() ? "" : errors.front());
    const ASMMDB_ITYPE_BITS& b = f->get_block_types().get_block(0).get_bits();
    EXPECT_EQ(b.get_image_index(0), 2);
    EXPECT_EQ(b.get_image_index(1), -1);
    EXPECT_EQ(b.get_image_index(2), 0);
    EXPECT_EQ(b.get_image_index(3), 1);
    const ASMMDB_ITYPE_BITS& c = f->get_block_types().get_block(1).get_bits();
    // The default counts from 0 again in the second block; the four bits of the first do not shift
    // it.
    EXPECT_EQ(c.get_image_index(0), 0);
    EXPECT_EQ(c.get_image_index(1), 1);
}

// The used-mask fields: an addressable bit's bit number (by default its
// index modulo 32) and listing flag, a physical block's used mask (by
// default all ones), the same from a file and from the builder.
TEST(TypevaultLoader, UsedMaskFields)
{
    // The range makes 33 bits, one more than a mask has, so that the default wraps: r31 gets 31
    // and r32 gets 32 % 32 = 0. The bit u has index 33 and would get 1, but its mask_bit of 31
    // replaces that. Block p covers addresses 0 to 32, and q0 follows at 33.
    const std::string text = "family: \"varlo\"\nblock_type { name: \"b\"\n"
                             " bit_range { prefix: \"r\" count: 33 nspace: \"CRAM\" a1_step: 1 }\n"
                             " bit { name: \"u\" nspace: \"CRAM\" a0: 1 a1: 0 mask_bit: 31 unlisted: true } }\n"
                             "sector_type { name: \"s\" kind: \"CORE\"\n"
                             "  nspace { nspace: \"CRAM\" data_width: 2 add_width: 128 }\n"
                             "  pblock { uid: \"p\" block_type: \"b\" used_mask: 6\n"
                             "    area { nspace: \"CRAM\" first_address: 0 num_addresses: 33 first_data: 0 num_data: 2 } }\n"
                             "  pblock_range { uid_prefix: \"q\" block_type: \"b\" count: 1 used_mask: 0\n"
                             "    area { nspace: \"CRAM\" first_address: 33 num_addresses: 33 first_data: 0 num_data: 2 } } }\n"
                             "device { name: \"d\" sector { kind: \"CORE\" sector_type: \"s\" } }\n";
    std::vector<std::string> errors;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> loaded(asmmdb_parse_type_factory(text, "mask.ddb", &errors));
    ASSERT_TRUE(loaded) << (errors.empty() ? "" : errors.front());

    ASMMDB_BUILDER b("varlo");
    auto blk = b.block_type("b");
    // The bit_range of the text written out: r0 to r32 on data 0, with addresses 0 to 32.
    for (int k = 0; k < 33; ++k) blk.bit_at("r" + std::to_string(k), IASMMDB::CRAM, 0, static_cast<std::uint32_t>(k));
    blk.bit_at("u", IASMMDB::CRAM, 1, 0).mask_bit("u", 31).unlisted("u");
    auto s = b.sector_type("s", IASMMDB::CORE);
    s.nspace_2d(IASMMDB::CRAM, 2, 128);
    s.pblock("p", "b").used_mask(6).area_2d(IASMMDB::CRAM, 0, 33, 0, 2);
    // Unlike the file, which gives q a mask of 0, no used mask is set here, so that this block
    // shows the default.
    s.pblock("q0", "b").area_2d(IASMMDB::CRAM, 33, 33, 0, 2);
    b.device("d").sector(IASMMDB::CORE, 0, 0, "s");
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> built(b.build());

    // Both databases go through the same checks; they differ in the mask of the second block
    // alone.
    for (const ASMMDB_ITYPE_FACTORY* f : {loaded.get(), built.get()}) {
        const ASMMDB_ITYPE_ABITS& abits = f->get_block_types().get_block(0).get_abits();
        ASSERT_EQ(abits.get_count(), 34u);
        EXPECT_EQ(abits.get_abit(0).get_mask_bit(), 0u);
        EXPECT_EQ(abits.get_abit(31).get_mask_bit(), 31u);
        EXPECT_EQ(abits.get_abit(32).get_mask_bit(), 0u);
        EXPECT_FALSE(abits.get_abit(32).is_unlisted());
        // The number 31 is now held by r31 and by u: two addressable bits may share a bit number
        // of the used mask.
        EXPECT_EQ(abits.get_abit(33).get_mask_bit(), 31u);
        EXPECT_TRUE(abits.get_abit(33).is_unlisted());
        const ASMMDB_TYPE_PBLOCKS& pblocks =
            f->get_device_types().get_device(0).get_sector_types().get_sector(0).get_pblocks();
        EXPECT_EQ(pblocks.get_pblock(0).get_used_mask(), 6u);
        // A 0 given in the file has to stay 0 and must not be taken for a missing value, while the
        // builder's unset mask becomes all ones.
        EXPECT_EQ(pblocks.get_pblock(1).get_used_mask(), f == loaded.get() ? 0u : 0xFFFFFFFFu);
    }
}

// Covers errors that have no line of a parsed text to point at: a path that does not exist, and
// mistakes in builder calls, which are reported by build().
TEST(TypevaultLoader, MissingFileAndBuilderMistakes)
{
    std::string error;
    EXPECT_EQ(asmmdb_load_type_factory(samples_ddb() + "/nothing_asmm.ddb", &error), nullptr);
    // The message holds the path and no line number, because no text was read.
    EXPECT_EQ(error, samples_ddb() + "/nothing_asmm.ddb: no such file");

    ASMMDB_BUILDER b("varlo");
    // The second x is accepted by the call itself; the mistake comes out in build().
    b.block_type("blk").bit("x").bit("x");
    EXPECT_INTERNAL_ERROR(b.build(), "ASMMDB: <builder>:0: block type blk: bit x given twice");
    ASMMDB_BUILDER masks("varlo");
    // The origin takes the place of file name and line in the messages of this builder.
    masks.set_origin("code.cpp", 7);
    masks.block_type("blk").bit_at("x", IASMMDB::CRAM, 0, 0).mask_bit("x", 32).unlisted("y");
    // With false, build() returns null and leaves the messages in errors() for the caller to read.
    EXPECT_EQ(masks.build(false), nullptr);
    // The whole list is compared: both mistakes of the chain above are reported, in this order,
    // and the first does not hide the second.
    EXPECT_EQ(masks.errors(), (std::vector<std::string>{
                                  "code.cpp:7: block type blk: addressable bit x has bit number 32 in the used mask, "
                                  "outside 0 .. 31",
                                  "code.cpp:7: block type blk: listing flag of y, which is not an addressable bit"}));
    ASMMDB_BUILDER quiet("varlo");
    quiet.set_origin("code.cpp", 12);
    quiet.block_type("blk").map_enum("missing", {}, {});
    EXPECT_EQ(quiet.build(false), nullptr);
    // Naming an unknown attribute must give this one message and no further ones about the empty
    // bit and pattern lists.
    ASSERT_EQ(quiet.errors().size(), 1u);
    EXPECT_EQ(quiet.errors()[0], "code.cpp:12: block type blk: mapping of missing: no such attribute");
}

// A namespace of 2^24 data bits holding two blocks: the load and the
// owner and bit queries follow the two blocks, not the namespace's size.
TEST(TypevaultLoader, WideNamespaceCostsWhatItsBlocksPlace)
{
    // The areas split the 2^24 data bits at 2^23 = 8388608. Block p has data 0 to 8388607, and q
    // has 8388608 to 16777214, one bit short of the end, so that data 16777215 has no owner.
    const char* const text = R"(family: "varlo"
block_type { name: "b" bit { name: "x" nspace: "CRAM" a0: 0 a1: 0 } }
sector_type {
  name: "s" kind: "CORE"
  nspace { nspace: "CRAM" data_width: 16777216 add_width: 1 }
  pblock { uid: "p" block_type: "b"
    area { nspace: "CRAM" first_address: 0 num_addresses: 1 first_data: 0 num_data: 8388608 } }
  pblock { uid: "q" block_type: "b"
    area { nspace: "CRAM" first_address: 0 num_addresses: 1 first_data: 8388608 num_data: 8388607 } }
}
device { name: "d" sector { kind: "CORE" sector_type: "s" } }
)";
    // Reads the highest resident memory the process has reached so far, which Linux reports in
    // kilobytes. It never goes down, so the difference of two readings is the growth of the peak
    // between them.
    auto peak_kb = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    // Read before the parse, so that the memory used for loading is part of the difference.
    const long before = peak_kb();
    std::vector<std::string> errors;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> f(asmmdb_parse_type_factory(text, "wide.ddb", &errors));
    ASSERT_TRUE(f) << errors.front();
    const ASMMDB_ITYPE_SECTOR& s = f->get_device_types().get_device(0).get_sector_types().get_sector(0);
    const ASMMDB_TYPE_PBLOCKS& pbs = s.get_pblocks();
    // With address 0 and an address width of 1, the flat position equals the data index.
    auto at = [](std::uint32_t data) { return ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, 0, data, 1); };
    // This query has to come before the second memory reading, as the owner index is built on
    // first use. One 32-bit word for each of the 2^24 data bits would take 64 MiB, twice the limit
    // below.
    EXPECT_EQ(pbs.get_owner(at(0)), 0);
    // Nothing per data bit: the load and the owner index stay far below
    // one word per bit (a process's peak only grows, so this holds for the
    // test run alone and whole).
    EXPECT_LT(peak_kb() - before, 32 * 1024) << "kB of peak memory for two blocks";
    // Last position of p; the next one is the first of q, so an end that is off by one fails here
    // or in the next check.
    EXPECT_EQ(pbs.get_owner(at(8388607)), 0);
    EXPECT_EQ(pbs.get_owner(at(8388608)), 1);
    EXPECT_EQ(pbs.get_owner(at(16777214)), 1);
    // -1 is the answer for a position that lies in no area.
    EXPECT_EQ(pbs.get_owner(at(16777215)), -1);
    EXPECT_EQ(s.get_bit_at(at(0)), f->get_symbols()->get_symbol("x"));
    // Both blocks have their bit x at the corner of their area, which for q is data 8388608.
    EXPECT_EQ(s.get_bit_at(at(8388608)), f->get_symbols()->get_symbol("x"));
    // Data 1 belongs to p, yet no bit is placed there: an owned position can still have a null bit
    // name.
    EXPECT_TRUE(s.get_bit_at(at(1)).is_null());
}

// Owner queries on areas of many shapes (nested row ranges, one-row and
// one-column areas, a 1D namespace) agree with a search of every area.
TEST(TypevaultLoader, OwnersOfEveryPositionMatchTheAreas)
{
    ASMMDB_BUILDER b("varlo");
    // The block type has no bits, so owners can come from the areas alone.
    b.block_type("b");
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 16, 16).nspace_1d(IASMMDB::OPTION, 64);
    // A rectangle as first address, number of addresses, first data and number of data, in the
    // argument order of area_2d.
    struct RECT {
        std::uint32_t address, addresses, data, datas;
    };
    // No two rectangles overlap, which the build would reject, but many touch: at address 2, one
    // takes data 3 to 7 and the next data 8. The block on addresses 8 to 15 spans the address
    // ranges 8 to 10 and 12 to 15 of two others at different data. Gaps remain as well, such as
    // address 2 with data 0 to 2.
    const RECT rects[] = {{0, 2, 0, 16}, {2, 1, 3, 5}, {2, 1, 8, 1}, {3, 4, 0, 1}, {3, 4, 1, 15},
                          {7, 1, 2, 12}, {8, 8, 6, 2}, {8, 3, 9, 7}, {12, 4, 15, 1}, {15, 1, 0, 6}};
    // Blocks are added in table order, so rectangle i becomes block i, the number the owner query
    // has to return.
    for (std::size_t i = 0; i < std::size(rects); ++i) {
        const RECT& r = rects[i];
        core.pblock("r" + std::to_string(i), "b").area_2d(IASMMDB::CRAM, r.address, r.addresses, r.data, r.datas);
    }
    // Pairs of offset and length: bits 0 to 4, 5, 9 to 38 and 63. Bits 6 to 8 and 39 to 62 stay
    // without an owner.
    const std::uint32_t spans[][2] = {{0, 5}, {5, 1}, {9, 30}, {63, 1}};
    for (std::size_t i = 0; i < std::size(spans); ++i)
        core.pblock("o" + std::to_string(i), "b").area_1d(IASMMDB::OPTION, spans[i][0], spans[i][1]);
    b.device("d").sector(IASMMDB::CORE, 0, 0, "core");
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> f(b.build());
    ASSERT_TRUE(f);
    const ASMMDB_TYPE_PBLOCKS& pbs = f->get_device_types().get_device(0).get_sector_types().get_sector(0).get_pblocks();
    for (std::uint32_t data = 0; data < 16; ++data)
        for (std::uint32_t address = 0; address < 16; ++address) {
            // The expected owner comes from a plain search of the table, independent of the index
            // under test. As the rectangles do not overlap, at most one matches, and -1 stays
            // where none does.
            std::int32_t want = -1;
            for (std::size_t i = 0; i < std::size(rects); ++i) {
                const RECT& r = rects[i];
                if (address >= r.address && address < r.address + r.addresses && data >= r.data && data < r.data + r.datas)
                    want = static_cast<std::int32_t>(i);
            }
            EXPECT_EQ(pbs.get_owner(ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, address, data, 16)), want)
                << "data " << data << ", address " << address;
        }
    for (std::uint32_t bit = 0; bit < 64; ++bit) {
        // The spans were added after the ten rectangles, so their block numbers start at 10: bit
        // 20 lies in span 2, which is block 12.
        std::int32_t want = -1;
        for (std::size_t i = 0; i < std::size(spans); ++i)
            if (bit >= spans[i][0] && bit < spans[i][0] + spans[i][1]) want = static_cast<std::int32_t>(std::size(rects) + i);
        EXPECT_EQ(pbs.get_owner(ASMMDB_TYPE_DPOS::make(IASMMDB::OPTION, bit)), want) << "bit " << bit;
    }
}
