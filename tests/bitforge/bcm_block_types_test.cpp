// BCM block assembly over a small database of its own: the hard-IP types
// "w8120a"/"w8120b" skipped on the device type "vl5u" unless
// "asm2_assemble_hssi" is on, "cs_c" assembled whatever its attributes
// say, and a type whose intent has no attributes.
#include "bitforge/asm2_assemble_control.h"
#include "bitforge/asm2_bcm_assemble.h"
#include "bitforge/asm2_statistics.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "fitbundle/dbcm_loader.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "typevault/asmmdb_loader.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>

namespace {

// One CORE sector with CRAM 16 x 8; w_0 (w8120a), c_0 (cs_c) and e_0
// (empty_t) at addresses 0, 1 and 2.
std::string database(const char* device)
{
    // The device name is spliced between two raw strings: the first stops just after the opening
    // quote of the name and the second begins with the closing quote, so the argument must be a
    // bare name. Each block covers one address and two data bits. A block's bit lands at data
    // first_data + a0 and address first_address + a1, so b1 of cs_c (a0: 1, a1: 0) sits at address
    // 1, data 1, which is where the tests look for it.
    return std::string(R"(family: "varlo"
block_type {
  name: "w8120a"
  attribute { name: "a0" value: "v0" value: "v1" }
  bit { name: "b0" nspace: "CRAM" a0: 0 a1: 0 }
  mapping { attribute: "a0" bit: "b0" pattern: "3" pattern: "4" }
}
block_type {
  name: "cs_c"
  attribute { name: "a0" value: "v0" value: "v1" }
  attribute { name: "a1" value: "v0" value: "v1" }
  bit { name: "b0" nspace: "CRAM" a0: 0 a1: 0 }
  bit { name: "b1" nspace: "CRAM" a0: 1 a1: 0 }
  mapping { attribute: "a0" bit: "b0" pattern: "3" pattern: "4" }
  mapping { attribute: "a1" bit: "b1" pattern: "3" pattern: "4" }
}
block_type {
  name: "empty_t"
  bit { name: "b0" nspace: "CRAM" a0: 0 a1: 0 }
}
sector_type {
  name: "core" kind: "CORE"
  nspace { nspace: "CRAM" data_width: 16 add_width: 8 }
  pblock { uid: "w_0" block_type: "w8120a" area { nspace: "CRAM" first_address: 0 num_addresses: 1 first_data: 0 num_data: 2 } }
  pblock { uid: "c_0" block_type: "cs_c" area { nspace: "CRAM" first_address: 1 num_addresses: 1 first_data: 0 num_data: 2 } }
  pblock { uid: "e_0" block_type: "empty_t" area { nspace: "CRAM" first_address: 2 num_addresses: 1 first_data: 0 num_data: 2 } }
}
device {
  name: ")") + device + R"(" icd_device: "x_icd" icd_version: "v1"
  sector { kind: "CORE" x0: 0 x1: 0 sector_type: "core" }
}
)";
}

// cs_c leaves a1 without a value; empty_t has no attributes.
const char* const kDesign = R"(device: "X"
intent {
  name: "w8120a"
  attribute { name: "a0" flat_name: "A0" rtl_name: "a0" kind: ENUMERATION value { name: "v0" } value { name: "v1" } default_value: "v0" }
}
intent {
  name: "cs_c"
  attribute { name: "a0" flat_name: "A0" rtl_name: "a0" kind: ENUMERATION value { name: "v0" } value { name: "v1" } default_value: "v0" }
  attribute { name: "a1" flat_name: "A1" rtl_name: "a1" kind: ENUMERATION value { name: "v0" } value { name: "v1" } default_value: "v0" }
}
intent { name: "empty_t" }
instance { name: "CORE_0_0.w_0" type: "w8120a" attr { name: "a0" sym: "v1" } }
instance { name: "CORE_0_0.c_0" type: "cs_c" attr { name: "a0" sym: "v1" } }
instance { name: "CORE_0_0.e_0" type: "empty_t" }
sector { name: "CORE_0_0" name2: "core" instance: "CORE_0_0.w_0" instance: "CORE_0_0.c_0" instance: "CORE_0_0.e_0" }
)";

// Both results are held by value, so they stay readable after assemble() has destroyed its
// factory, instance and device.
struct RUN {
    ASM2_ISTATISTICS::COUNTS counts;
    // 16 data bits by 8 addresses make 128 bits, hence 16 bytes; bit() below knows the layout.
    std::vector<std::uint8_t> cram;
};

// Assembles the design into a bit-model device of the database's type
// whose one sector keeps its CRAM in `cram`.
RUN assemble(const char* device_name)
{
    std::vector<std::string> errors;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> factory(
        asmmdb_parse_type_factory(database(device_name), "small.ddb", &errors));
    // Parse failures throw because gtest's fatal assertions need a void function and this one
    // returns a RUN. The exception fails the calling test with the parser's text.
    if (!factory) throw std::runtime_error(errors.empty() ? "small.ddb" : errors.front());
    std::string error;
    auto design = dbcm_parse_design(kDesign, "small.design", error);
    if (!design) throw std::runtime_error(error);
    // The instance is built on the factory, which is declared earlier and therefore destroyed
    // later.
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*factory));
    const ASMMDB_SYMBOLS* symbols = factory->get_symbols();
    // The device type is looked up by the name given to the database; the "X" in the design text
    // plays no part in this lookup.
    std::unique_ptr<ASMM_IDEVICE> device(
        instance->get_value_factory().create_device(symbols->get_symbol(device_name)));
    RUN run;
    // Both buffers get their full size before their raw pointers go to the sector, and must not be
    // resized afterwards. Starting from zero means that a bit found set was written by the run.
    run.cram.assign(16, 0);
    std::vector<std::uint8_t> defined(16, 0);
    device->get_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL())
        .attach_storage_2d(IASMMDB::CRAM, 16, 8, run.cram.data(), defined.data());

    std::unique_ptr<ASM2_ASSEMBLE_CONTROL> control(asm2_assemble_control_new(*instance, device_name));
    std::unique_ptr<ASM2_IBCM_ASSEMBLE> bcm(asm2_bcm_assemble_new(*instance, nullptr, 1));
    // The statistics object is shared between runs, so begin() must precede each assembly: row 0,
    // read below, is taken to be the row of this run.
    asm2_get_istatistics()->begin("small");
    bcm->assemble(*control, design->chip, design->device, *device, bitforge_get_empty_partitions(), nullptr);
    run.counts = static_cast<ASM2_STATISTICS*>(asm2_get_istatistics())->get_rows().at(0);
    return run;
}

bool bit(const RUN& run, std::uint32_t address, std::uint32_t data)
{
    // Positions run through the 8 addresses of one data line before moving to the next. Address 1,
    // data 1 gives 1 + 1 * 8 = 9, which is bit 1 of byte 1.
    const std::uint32_t p = address + data * 8;
    return (run.cram[p / 8] >> (p % 8)) & 1;
}

}  // namespace

TEST(BcmBlockTypes, HardIpSkippedOnlyOnVl5uWithoutTheKnob)
{
    struct CASE {
        const char* device;
        const char* knob;  // null: not set
        bool assembled;
    } cases[] = {{"vl5u", nullptr, false}, {"vl5u", "on", true}, {"vx9", nullptr, true}};
    for (const CASE& c : cases) {
        // Knobs outlive a case, so without this the "on" of the second case would still hold in
        // the third, where null means not set.
        cfg_clear_all();
        msg_clear_recorded();
        if (c.knob) cfg_set_value("asm2_assemble_hssi", c.knob);
        const RUN run = assemble(c.device);
        // w_0 has a0 = v1 and its bit lies at address 0, data 0, so this bit tells whether the
        // hard-IP block was assembled.
        EXPECT_EQ(bit(run, 0, 0), c.assembled) << c.device;
        // cs_c is always assembled; empty_t never.
        EXPECT_EQ(run.counts.blocks, c.assembled ? 2 : 1) << c.device;
        // w8120a brings 1 attribute and cs_c 2, giving 3, or 2 when the hard IP is skipped. The a1
        // of cs_c is counted although the design gives it no value.
        EXPECT_EQ(run.counts.attributes, c.assembled ? 3 : 2) << c.device;
    }
}

TEST(BcmBlockTypes, CsCIsAssembledWithMissingAttributes)
{
    // The missing-attribute report can go to standard output or to the debug stream, so the test
    // captures the one and searches the other.
    testing::internal::CaptureStdout();
    const RUN run = assemble("vx9");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bit(run, 1, 0));   // a0 = v1
    EXPECT_FALSE(bit(run, 1, 1));  // a1 undefined: skipped, never written
    for (const std::string& line : scratch::debug_lines()) EXPECT_THAT(line, testing::Not(testing::HasSubstr("INVALID SOF")));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("INVALID SOF")));
}

TEST(BcmBlockTypes, ATypeWithoutAttributesIsReportedAndSkipped)
{
    const RUN run = assemble("vx9");
    EXPECT_TRUE(scratch::has_debug_line("Missing all attributes for block: empty_t"));
    // Address 2, data 0 is position 2, the place of the only bit that empty_t has.
    EXPECT_FALSE(bit(run, 2, 0));
}
